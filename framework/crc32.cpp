/*
 * Computes CRC-32 with a register that shifts left, while the standard checksum is defined on
 * reflected bits. Each input byte is therefore bit-reversed on entry and the final register on
 * exit. Crc32Compute needs a table filled by Crc32BuildTable.
 */
#include "framework/crc32.h"

namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7u;

// Swaps nibbles, then bit pairs, then neighbouring bits: 0x01 becomes 0x10, 0x40 and finally 0x80.
constexpr uint8_t ReverseByte(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  b = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
  return b;
}

struct ReversedBytes {
  uint8_t v[256];
  constexpr ReversedBytes() : v() {
    for (int i = 0; i < 256; ++i) v[i] = ReverseByte(static_cast<uint8_t>(i));
  }
};

constexpr ReversedBytes kReversed;

uint32_t Reverse32(uint32_t x) {
  return static_cast<uint32_t>(kReversed.v[x & 0xff]) << 24 |
         static_cast<uint32_t>(kReversed.v[(x >> 8) & 0xff]) << 16 |
         static_cast<uint32_t>(kReversed.v[(x >> 16) & 0xff]) << 8 | kReversed.v[x >> 24];
}

}  // namespace

void Crc32BuildTable(uint32_t table[256]) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    // For i = 1 the bit leaves on the eighth shift, so entry 1 is the polynomial itself.
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ kPolynomial : r << 1;
    table[i] = r;
  }
}

uint32_t Crc32Compute(const uint32_t table[256], const void* data, size_t length) {
  if (!table || !data || length == 0) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t reg = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) reg = (reg << 8) ^ table[(reg >> 24) ^ kReversed.v[p[i]]];
  return ~Reverse32(reg);
}
