// MPEG-1/2 video units for tests, field by field as the standard lays them out.
#pragma once

#include <cstdint>

#include "tests/spl/base/unit_writer.h"

namespace vektest {

// Builds MPEG-1/2 video units as byte strings. Each builder gives a UnitWriter its 32-bit start
// code, appends the fields as width and value pairs in bitstream order, and returns the bytes. The
// field structs carry defaults, so a test names just the values it changes, marker bits included.
// Sequence, display and coding extensions share start code 0x1B5 and are told apart by their first
// four bits: 1, 2 and 8.
struct SeqHdrFields {
  uint32_t width = 720, height = 576;
  uint32_t aspect = 2, frameRateCode = 3;
  uint32_t bitRateValue = 0x3FFFF;
  uint32_t marker = 1;
  uint32_t vbv = 112;
  bool intraMatrix = false;
  bool nonIntraMatrix = false;
};

inline Bytes SeqHdr(const SeqHdrFields& f = {}) {
  UnitWriter w(0x000001B3);
  w.u(12, f.width).u(12, f.height).u(4, f.aspect).u(4, f.frameRateCode);
  w.u(18, f.bitRateValue).u(1, f.marker).u(10, f.vbv).u(1, 0);
  w.u(1, f.intraMatrix ? 1 : 0);
  if (f.intraMatrix) {
    // 63 bits precede this matrix, so its entries straddle byte boundaries; the flag after it
    // completes the last byte.
    for (int i = 0; i < 64; ++i) w.u(8, 16 + i);
  }
  w.u(1, f.nonIntraMatrix ? 1 : 0);
  if (f.nonIntraMatrix) {
    for (int i = 0; i < 64; ++i) w.u(8, 16 + i);
  }
  return w.bytes();
}

struct SeqExtFields {
  uint32_t profileAndLevel = 0x48;
  uint32_t progressive = 1;
  uint32_t chroma = 1;
  // These extend the 12-bit sizes of the sequence header at the top: hExt = 1 adds 4096 to the
  // width.
  uint32_t hExt = 0, vExt = 0;
  uint32_t bitRateExt = 0;
  uint32_t marker = 1;
  uint32_t vbvExt = 0;
  uint32_t lowDelay = 0;
  uint32_t frN = 0, frD = 0;
};

inline Bytes SeqExt(const SeqExtFields& f = {}) {
  UnitWriter w(0x000001B5);
  w.u(4, 1).u(8, f.profileAndLevel).u(1, f.progressive).u(2, f.chroma);
  w.u(2, f.hExt).u(2, f.vExt).u(12, f.bitRateExt).u(1, f.marker).u(8, f.vbvExt);
  w.u(1, f.lowDelay).u(2, f.frN).u(5, f.frD);
  return w.bytes();
}

inline Bytes SeqDisplayExt(uint32_t width, uint32_t height, uint32_t marker = 1) {
  UnitWriter w(0x000001B5);
  w.u(4, 2).u(3, 5).u(1, 1).u(8, 1).u(8, 1).u(8, 1);
  w.u(14, width).u(1, marker).u(14, height);
  return w.bytes();
}

struct GopFields {
  uint32_t drop = 0, hours = 0, minutes = 0, marker = 1, seconds = 0, pictures = 0;
  uint32_t closed = 0, broken = 0;
};

inline Bytes Gop(const GopFields& f = {}) {
  UnitWriter w(0x000001B8);
  w.u(1, f.drop).u(5, f.hours).u(6, f.minutes).u(1, f.marker).u(6, f.seconds);
  w.u(6, f.pictures).u(1, f.closed).u(1, f.broken);
  return w.bytes();
}

// A picture header: temporal reference, coding type (1 I, 2 P, 3 B) and vbv_delay.
inline Bytes Picture(uint32_t temporalReference, uint32_t type, uint32_t vbvDelay = 0xFFFF) {
  UnitWriter w(0x00000100);
  w.u(10, temporalReference).u(3, type).u(16, vbvDelay);
  // P and B pictures carry a full-pel flag and a 3-bit f_code; MPEG-2 wants 7 here and takes the
  // real codes from the coding extension.
  if (type == 2 || type == 3) w.u(1, 0).u(3, 7);
  if (type == 3) w.u(1, 0).u(3, 7);
  w.u(1, 0);  // extra_bit_picture
  return w.bytes();
}

struct CodingExtFields {
  uint32_t structure = 3;  // 1 top field, 2 bottom field, 3 frame
  uint32_t topFieldFirst = 0;
  uint32_t repeatFirstField = 0;
  uint32_t progressiveFrame = 1;
  uint32_t composite = 0;
};

inline Bytes CodingExt(const CodingExtFields& f = {}) {
  UnitWriter w(0x000001B5);
  w.u(4, 8).u(4, 1).u(4, 1).u(4, 1).u(4, 1).u(2, 0).u(2, f.structure);
  w.u(1, f.topFieldFirst).u(1, 1).u(1, 0).u(1, 0).u(1, 0).u(1, 0);
  // The first of the two equal bits is chroma_420_type, which must match progressive_frame in
  // 4:2:0 video.
  w.u(1, f.repeatFirstField).u(1, f.progressiveFrame).u(1, f.progressiveFrame);
  w.u(1, f.composite);
  // The flag announces 20 more bits, so they are written only when it is set.
  if (f.composite) w.u(1, 0).u(3, 1).u(1, 0).u(7, 9).u(8, 3);
  return w.bytes();
}

// A slice start code and `payload` bytes that hold no start code.
inline Bytes Slice(uint32_t row = 1, size_t payload = 40) {
  // The mask keeps the prefix intact, but row 0 or 256 yields 0x100, the picture start code.
  return UnitWriter(0x00000100 | (row & 0xFF)).bytes(payload);
}

inline Bytes UserData(size_t payload = 8) {
  return UnitWriter(0x000001B2).bytes(payload);
}

inline Bytes SeqEnd() {
  return UnitWriter(0x000001B7).bytes();
}

}  // namespace vektest
