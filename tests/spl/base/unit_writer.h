// Start-code units for tests, written with the library's bit writer: a 32-bit start code,
// then fields of any width, MSB first; the last byte is padded with zero bits.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "spl/base/spl_bitstream.h"

namespace vektest {

using Bytes = std::vector<uint8_t>;

class UnitWriter {
 public:
  explicit UnitWriter(uint32_t startCode) : buf_(1 << 16, 0) {
    w_.Init(buf_.data(), static_cast<uint32_t>(buf_.size()));
    w_.PutBits(startCode, 32);
  }
  // Appends the low n bits of v (n up to 32).
  UnitWriter& u(uint8_t n, uint64_t v) {
    w_.PutBits(v, n);
    return *this;
  }
  // The unit, followed by `tail` bytes of 0x55 (which hold no start code).
  Bytes bytes(size_t tail = 0) const {
    Bytes out(buf_.begin(), buf_.begin() + w_.bytePos + (w_.bitPos ? 1 : 0));
    out.insert(out.end(), tail, 0x55);
    return out;
  }

 private:
  Bytes buf_;
  SPL::BitstreamWriter w_;
};

// The units one after another.
inline Bytes Join(std::initializer_list<Bytes> units) {
  Bytes out;
  for (const Bytes& u : units) out.insert(out.end(), u.begin(), u.end());
  return out;
}

}  // namespace vektest
