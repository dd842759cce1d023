#include "spl/base/spl_bitstream.h"

#include <cstring>

namespace SPL {

uint32_t BitstreamReader::LoadWord() {
  uint32_t w = 0;
  for (int i = 0; i < 4; ++i) {
    w <<= 8;
    if (BytesLeft()) w |= *cur++;
  }
  return w;
}

// Rules that look only inside the word: 00 00 03 in its low or its high three bytes.
void BitstreamReader::ApplyInWordRules(uint32_t& w, bool& fired) {
  if (BytesLeft() && (w & 0x00FFFFFFu) == 0x00000003u) {  // B1 B2 B3 = 00 00 03
    w = (w & 0xFFFFFF00u) | TakeByte();
    fired = true;
  }
  if (BytesLeft() && (w >> 8) == 0x000003u) {  // B0 B1 B2 = 00 00 03
    w = (w & 0xFFFF0000u) | ((w & 0xFFu) << 8) | TakeByte();
    fired = true;
  }
}

// The full cascade over a freshly loaded `next`, with `cache` as the word in front of it.
void BitstreamReader::ApplyCascade(uint32_t& w) {
  bool fired = false;
  ApplyInWordRules(w, fired);
  const uint32_t p2 = (cache >> 8) & 0xFFu;
  const uint32_t p3 = cache & 0xFFu;
  if (BytesLeft() && (w >> 16) == 0x0003u && p3 == 0) {  // B0 B1 = 00 03, P3 = 00
    w = (w & 0xFF000000u) | ((w & 0x0000FFFFu) << 8) | TakeByte();
    fired = true;
  }
  if (BytesLeft() && (w >> 24) == 0x03u && p2 == 0 && p3 == 0) {  // B0 = 03, P2 P3 = 00 00
    w = (w << 8) | TakeByte();
    fired = true;
  }
  if (fired && BytesLeft() && w == 0x00000003u) w = TakeByte();
}

void BitstreamReader::Init(const uint8_t* data, uint32_t sz) {
  bitsLeft = 0;
  if (!data || sz < 1) return;
  start = data;
  size = sz;
  cur = data;
  bitPos = 0;
  error = 0;
  bitsLeft = static_cast<int32_t>(sz > 0x0FFFFFFFu ? 0x7FFFFFF8u : sz * 8u);
  cache = LoadWord();
  if (removeEmulationPrevention) {
    bool fired = false;
    ApplyInWordRules(cache, fired);
  }
  next = LoadWord();
  if (removeEmulationPrevention) ApplyCascade(next);
}

uint32_t BitstreamReader::PeekBits(uint32_t n) {
  if (n == 0) return 0;
  if (n > 32 || bitsLeft < static_cast<int32_t>(n)) {
    error = 1;
    return 1;
  }
  uint64_t w = (static_cast<uint64_t>(cache) << 32) | next;
  return static_cast<uint32_t>((w << bitPos) >> (64 - n));
}

void BitstreamReader::SkipBits(uint32_t n) {
  int64_t left = static_cast<int64_t>(bitsLeft) - n;
  if (left < 0) {
    bitsLeft = 0;
    error = 1;
  } else {
    bitsLeft = static_cast<int32_t>(left);
  }
  if (error) return;
  while (n > 0) {
    uint32_t step = n > 32 ? 32 : n;
    n -= step;
    bitPos += step;
    if (bitPos > 31) {
      bitPos -= 32;
      cache = next;
      next = BytesLeft() ? LoadWord() : 0;
      if (removeEmulationPrevention) ApplyCascade(next);
    }
  }
}

uint32_t BitstreamReader::GetUE() {
  uint32_t z = 0;
  while (GetBit() == 0) {
    if (++z > 31) {
      error = 1;
      bitsLeft = 0;
      return 0xFFFFFFFFu;
    }
  }
  if (z == 0) return 0;
  uint32_t v = GetBits(z);
  return static_cast<uint32_t>(static_cast<uint64_t>(v) + (1ull << z) - 1);
}

int32_t BitstreamReader::GetSE() {
  uint32_t k = GetUE();
  if (k & 1u) return static_cast<int32_t>((static_cast<uint64_t>(k) + 1) / 2);
  return -static_cast<int32_t>(k / 2);
}

int BitstreamWriter::Init(uint8_t* buf, uint32_t cap) {
  buffer = buf;
  capacity = cap;
  bytePos = 0;
  bitPos = 0;
  return 0;
}

int BitstreamWriter::Reset() {
  bytePos = 0;
  bitPos = 0;
  return 0;
}

int BitstreamWriter::PutByte(uint8_t b) {
  buffer[bytePos++] = b;
  bitPos = 0;
  return 0;
}

int BitstreamWriter::PutUInt16(uint16_t v) {
  buffer[bytePos] = static_cast<uint8_t>(v >> 8);
  buffer[bytePos + 1] = static_cast<uint8_t>(v);
  bytePos += 2;
  bitPos = 0;
  return 0;
}

int BitstreamWriter::PutBytes(const uint8_t* data, uint32_t n) {
  if (n) std::memcpy(buffer + bytePos, data, n);
  bytePos += n;
  bitPos = 0;
  return 0;
}

int BitstreamWriter::PutBits(uint64_t value, uint8_t n) {
  for (int i = n - 1; i >= 0; --i) {
    uint8_t mask = static_cast<uint8_t>(1u << (7 - bitPos));
    if (i < 64 && ((value >> i) & 1u)) {
      buffer[bytePos] |= mask;
    } else {
      buffer[bytePos] &= static_cast<uint8_t>(~mask);
    }
    if (++bitPos == 8) {
      bitPos = 0;
      ++bytePos;
    }
  }
  return 0;
}

int BitstreamWriter::SkipBytes(uint8_t n) {
  bytePos += n;
  return 0;
}

int BitstreamWriter::SkipBits(uint8_t n) {
  uint32_t total = bitPos + n;
  bytePos += total / 8;
  bitPos = total % 8;
  return 0;
}

int BitstreamWriter::SetBytePos(uint32_t p) {
  bytePos = p;
  bitPos = 0;
  return 0;
}

int BitstreamWriter::Fill(uint8_t value, uint32_t n) {
  uint32_t room = bytePos < capacity ? capacity - bytePos : 0;
  uint32_t count = n < room ? n : room;
  if (count) std::memset(buffer + bytePos, value, count);
  bytePos += count;
  bitPos = 0;
  return 0;
}

}  // namespace SPL
