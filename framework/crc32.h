// The standard CRC-32 (the one of zlib, PNG and IEEE 802.3) over a table built for the
// polynomial 0x04C11DB7 processed most significant bit first.
#ifndef FRAMEWORK_CRC32_H
#define FRAMEWORK_CRC32_H

#include <cstddef>
#include <cstdint>

// Entry i is i << 24 shifted left 8 times, XORed with the polynomial after each shift whose
// outgoing bit was 1.
void Crc32BuildTable(uint32_t table[256]);
// The CRC-32 of length bytes; 0 for an empty input.
uint32_t Crc32Compute(const uint32_t table[256], const void* data, size_t length);

#endif  // FRAMEWORK_CRC32_H
