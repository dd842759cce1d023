#include "spl/base/spl_bitstream.h"

#include <cstring>

namespace SPL {

// Loads the next four bytes of the stream, big-endian; past the end the word is padded
// with zeros. With emulation prevention on, a 03 that follows two zero bytes of the raw
// stream is dropped. The zeros are counted over the raw bytes, so a 03 that merely lands
// after bytes produced by an earlier removal is kept.
uint32_t BitstreamReader::LoadWord() {
  uint32_t w = 0;
  for (int i = 0; i < 4; ++i) {
    w <<= 8;
    while (BytesLeft()) {
      const uint8_t b = *cur++;
      if (removeEmulationPrevention && DropsEmulationPreventionByte(&emulationHistory, b)) {
        // The dropped byte carries no bits: a record cut off by the end of the buffer must
        // run out of bits, not read the zero fill as valid values.
        bitsLeft = bitsLeft >= 8 ? bitsLeft - 8 : 0;
        continue;
      }
      w |= b;
      break;
    }
  }
  return w;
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
  emulationHistory = 0xFFFFFF00u;
  cache = LoadWord();
  next = LoadWord();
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
