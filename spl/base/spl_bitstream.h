// MSB-first bit reader and writer.
//
// The reader keeps two 32-bit big-endian words in hand and can drop H.264/HEVC
// emulation-prevention bytes (a 03 after two zero bytes) while it loads them. It never
// reads outside its buffer: a read past the end sets a sticky error flag and returns 1.
#pragma once

#include <cstdint>

#include "spl/base/spl_alloc.h"

namespace SPL {

// The emulation-prevention rule of H.264 and HEVC over the raw bytes, one at a time: history
// holds the last three raw bytes in bits 31..8 (it starts at 0xFFFFFF00). True when b is the 03
// of 00 00 03, which the caller drops; the zeros before it then no longer count, so the byte
// that follows a dropped 03 is never dropped itself.
inline bool DropsEmulationPreventionByte(uint32_t* history, uint8_t b) {
  *history = (*history | b) << 8;
  if (*history != 0x00000300u) return false;
  *history = 0xFFFFFF00u;
  return true;
}

class BitstreamReader : public HookAllocated {
 public:
  explicit BitstreamReader(bool removeEmulationPrevention = false)
      : removeEmulationPrevention(removeEmulationPrevention ? 1 : 0) {}
  virtual ~BitstreamReader() = default;

  // A null buffer or a size below 1 leaves no bits to read.
  void Init(const uint8_t* data, uint32_t size);

  // n from 1 to 32. Too few bits: sets the error flag and returns 1, nothing moves.
  uint32_t PeekBits(uint32_t n);
  // Too few bits: sets the error flag and drops bitsLeft to 0; after an error nothing moves.
  void SkipBits(uint32_t n);
  uint32_t GetBits(uint32_t n) {
    uint32_t v = PeekBits(n);
    SkipBits(n);
    return v;
  }
  uint32_t ReadBits(uint32_t n) { return GetBits(n); }
  uint32_t GetBit() { return GetBits(1); }
  // Exp-Golomb ue(v) and se(v). A code longer than 32 bits sets the error flag.
  uint32_t GetUE();
  int32_t GetSE();

  int32_t BitsLeft() const { return bitsLeft; }
  // Bytes loaded from the buffer so far (includes the look-ahead and dropped bytes).
  uint32_t BytesConsumed() const { return static_cast<uint32_t>(cur - start); }
  bool HasError() const { return error != 0; }

  const uint8_t* cur = nullptr;
  const uint8_t* start = nullptr;
  uint32_t cache = 0;
  uint32_t next = 0;
  uint32_t bitPos = 0;
  uint32_t size = 0;
  uint32_t error = 0;
  int32_t bitsLeft = 0;
  uint8_t removeEmulationPrevention;

 private:
  bool BytesLeft() const { return cur < start + size; }
  uint32_t LoadWord();
  // The last raw bytes, for emulation-prevention removal (DropsEmulationPreventionByte).
  uint32_t emulationHistory = 0xFFFFFF00u;
};

class BitstreamWriter : public HookAllocated {
 public:
  BitstreamWriter() = default;
  virtual ~BitstreamWriter() = default;

  // The writer checks the capacity only in Fill: callers size the buffer first.
  int Init(uint8_t* buffer, uint32_t capacity);
  int Reset();
  int PutByte(uint8_t b);
  int PutUInt16(uint16_t v);
  int PutBytes(const uint8_t* data, uint32_t n);
  // Writes bits n-1 down to 0 of value, keeping the other bits of the bytes it touches.
  int PutBits(uint64_t value, uint8_t n);
  int SkipBytes(uint8_t n);
  int SkipBits(uint8_t n);
  uint32_t GetBytePos() const { return bytePos; }
  int SetBytePos(uint32_t p);
  // Writes value into the next n bytes, never past the capacity.
  int Fill(uint8_t value, uint32_t n);

  uint8_t* buffer = nullptr;
  uint32_t capacity = 0;
  uint32_t bytePos = 0;
  uint32_t bitPos = 0;
};

}  // namespace SPL
