// What the bit-read header parsers of the start-code codecs share: the 32-bit start code of a
// unit, field reads of up to 8 and 16 bits, and the opening and closing checks of a parse
// (fewer bytes than the header's minimum or a read past the end: the header needs more data).
#pragma once

#include <cstdint>

#include "spl/base/spl_bitstream.h"
#include "spl/base/spl_header.h"

namespace SPL {

// The first four bytes as one big-endian value (00 00 01 B3 is 0x000001B3).
inline uint32_t StartCodeValue(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline uint8_t U8(BitstreamReader& br, uint32_t n) {
  return static_cast<uint8_t>(br.GetBits(n));
}
inline uint16_t U16(BitstreamReader& br, uint32_t n) {
  return static_cast<uint16_t>(br.GetBits(n));
}

// Fewer than `minSize` bytes: needMoreData, false. Otherwise true when the unit begins with
// `code`, the reader then standing after the start code.
inline bool OpenHeader(const uint8_t* data, uint32_t size, uint32_t code, uint32_t minSize,
                       BaseHeaderSimple* header, BitstreamReader* br) {
  if (!data || size < minSize || size < 4) {
    header->needMoreData = 1;
    return false;
  }
  if (StartCodeValue(data) != code) return false;
  br->Init(data + 4, size - 4);
  return true;
}

// A read past the bytes there are: needMoreData, false; otherwise the header is valid.
inline bool CloseHeader(const BitstreamReader& br, uint8_t* needMoreData, uint8_t* valid) {
  if (br.HasError()) {
    *needMoreData = 1;
    return false;
  }
  *valid = 1;
  return true;
}

}  // namespace SPL
