#include "framework/avc_bits.h"

namespace {

// Reads count (<= 64) bits at a 64-bit position; bits at or past the end read as 0.
uint64_t ReadBits(const uint8_t* data, uint32_t size, uint64_t pos, uint32_t count) {
  uint64_t v = 0;
  const uint64_t total = static_cast<uint64_t>(size) * 8;
  while (count > 0) {
    const uint32_t inByte = 8 - static_cast<uint32_t>(pos & 7);
    const uint32_t take = count < inByte ? count : inByte;
    uint32_t bits = 0;
    if (data && pos < total) bits = (data[pos >> 3] >> (inByte - take)) & ((1u << take) - 1);
    v = (take == 64 ? 0 : v << take) | bits;
    pos += take;
    count -= take;
  }
  return v;
}

constexpr uint32_t kMaxLeadingZeros = 64;

}  // namespace

uint64_t AvcReadU(const uint8_t* data, uint32_t size, uint32_t bitPos, uint32_t bitCount) {
  return ReadBits(data, size, bitPos, bitCount > 64 ? 64 : bitCount);
}

uint64_t AvcReadUe(const uint8_t* data, uint32_t size, uint32_t bitPos, uint32_t* bitsUsed) {
  const uint64_t total = data ? static_cast<uint64_t>(size) * 8 : 0;
  uint64_t p = bitPos;
  uint32_t zeros = 0;
  // Skip whole zero bytes at once, then single bits; the run is counted up to 64.
  while (p < total && zeros < kMaxLeadingZeros) {
    if ((p & 7) == 0 && data[p >> 3] == 0 && zeros + 8 <= kMaxLeadingZeros) {
      zeros += 8;
      p += 8;
      continue;
    }
    if ((data[p >> 3] >> (7 - (p & 7))) & 1) break;
    ++zeros;
    ++p;
  }
  const uint32_t used = 2 * zeros + 1;
  if (bitsUsed) *bitsUsed = used;
  if (p >= total || zeros >= kMaxLeadingZeros) return UINT64_MAX;
  if (zeros == 0) return 0;
  const uint64_t suffix = ReadBits(data, size, p + 1, zeros);
  return ((uint64_t{1} << zeros) - 1) + suffix;
}

int64_t AvcReadSe(const uint8_t* data, uint32_t size, uint32_t bitPos, uint32_t* bitsUsed) {
  const uint64_t k = AvcReadUe(data, size, bitPos, bitsUsed);
  if (k == UINT64_MAX) return INT64_MAX;
  if (k & 1) return static_cast<int64_t>((k >> 1) + 1);
  return -static_cast<int64_t>(k >> 1);
}

uint32_t AvcRbspCopy(const uint8_t* payload, uint32_t size, uint8_t* out, uint32_t cap) {
  if (!payload || !out) return 0;
  uint32_t n = 0;
  uint32_t i = 0;
  while (i < size && n < cap) {
    if (i + 2 < size && payload[i] == 0 && payload[i + 1] == 0 && payload[i + 2] == 3) {
      out[n++] = 0;
      if (n < cap) out[n++] = 0;
      i += 3;
      continue;
    }
    out[n++] = payload[i++];
  }
  return n;
}

namespace {

// Whether `used` more bits from pos end inside a buffer of size bytes (and inside the 32-bit
// positions of the readers).
bool Fits(uint32_t pos, uint64_t used, uint32_t size) {
  const uint64_t end = pos + used;
  return end <= static_cast<uint64_t>(size) * 8 && end <= UINT32_MAX;
}

}  // namespace

uint64_t AvcBitCursor::U(uint32_t n) {
  if (failed || !Fits(pos, n, size)) {
    failed = true;
    return 0;
  }
  const uint64_t v = AvcReadU(data, size, pos, n);
  pos += n;
  return v;
}

uint64_t AvcBitCursor::Ue() {
  if (failed) return 0;
  uint32_t used = 0;
  const uint64_t v = AvcReadUe(data, size, pos, &used);
  if (v == UINT64_MAX || !Fits(pos, used, size)) {
    failed = true;
    return 0;
  }
  pos += used;
  return v;
}

int64_t AvcBitCursor::Se() {
  // se(v) from the ue(v) value k, as AvcReadSe maps it; a failed read gives 0.
  const uint64_t k = Ue();
  if (k & 1) return static_cast<int64_t>((k >> 1) + 1);
  return -static_cast<int64_t>(k >> 1);
}
