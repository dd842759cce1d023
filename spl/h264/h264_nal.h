// H.264 Annex B NAL units: the start-code test every header class shares, the small header
// classes that carry no payload worth parsing (generic NAL header, access unit delimiter,
// filler, MVC prefix), and the RBSP byte reader that walks SEI messages byte by byte.
//
// Input convention of every H.264 header parse: `data` points at the first byte of a start
// code and `size` counts the bytes from there to the end of the scanned buffer (the unit may
// run on past the buffer; otherwise it ends where the next start code begins).
#pragma once

#include <cstdint>
#include <cstring>

#include "spl/base/spl_bitstream.h"
#include "spl/base/spl_header.h"
#include "spl/base/spl_startcode.h"

namespace SPL_H264 {

// Largest values the H.264 syntax allows for the values that size loops and tables.
constexpr uint32_t kMaxSeqParameterSetId = 31;
constexpr uint32_t kMaxLog2MaxMinus4 = 12;  // log2_max_frame_num / _pic_order_cnt_lsb, minus 4
constexpr uint32_t kMaxRefFramesInPocCycle = 255;
constexpr uint32_t kMaxCpbCnt = 32;
constexpr uint32_t kMaxSliceGroups = 8;
constexpr uint32_t kMaxRefIdxActive = 32;  // num_ref_idx_lX_active_minus1 + 1 (fields)
// Largest frame of any level (level 6.2), in macroblocks; bounds the slice-group map, which
// is parsed without its sequence parameter set.
constexpr uint32_t kMaxFrameSizeInMbs = 139264;

// Length of the start code at data: 4 for 00 00 00 01, 3 for 00 00 01, 0 for none.
using SPL::StartCodeLength;

// The NAL header byte split into its fields.
inline uint8_t ForbiddenBit(uint8_t b) {
  return b >> 7;
}
inline uint8_t NalRefIdc(uint8_t b) {
  return (b >> 5) & 3;
}
inline uint8_t NalUnitType(uint8_t b) {
  return b & 0x1F;
}

// How a header parse begins: the length of the start code at data, with the NAL header byte
// behind it in *b. 0 for bytes without a start code, and 0 with needMoreData set on `hdr`
// when the header byte is not there yet.
inline uint8_t StartOfUnit(SPL::BaseHeaderSimple& hdr, const uint8_t* data, uint32_t size,
                           uint8_t* b) {
  const uint8_t sc = StartCodeLength(data, size);
  if (sc == 0) return 0;
  if (static_cast<uint32_t>(sc) + 1 > size) {
    hdr.needMoreData = 1;
    return 0;
  }
  *b = data[sc];
  return sc;
}

// Generic NAL header: types 1 to 20 except 16, 17 and 18.
class H264HdrNU : public SPL::BaseHeaderSimple {
 public:
  virtual bool Parse(const uint8_t* data, uint32_t size);

  uint8_t startCodeLength = 0;
  uint8_t nal_ref_idc = 0;
  uint8_t nal_unit_type = 0;
};

// Access unit delimiter: type 9, and type 24 beside it.
class H264HdrAccessUD : public SPL::BaseHeaderSimple {
 public:
  bool Parse(const uint8_t* data, uint32_t size);

  uint8_t startCodeLength = 0;
  uint8_t nal_unit_type = 0;
};

// Filler data: type 12.
class H264HdrFiller : public SPL::BaseHeaderSimple {
 public:
  bool Parse(const uint8_t* data, uint32_t size);

  uint8_t startCodeLength = 0;
};

// MVC prefix NAL unit: type 14 (SVC prefix units are refused).
class H264HdrPrefix : public SPL::BaseHeaderSimple {
 public:
  bool Parse(const uint8_t* data, uint32_t size);

  uint8_t startCodeLength = 0;
  uint16_t view_id = 0xFFFF;
};

// Reads the RBSP bytes of a NAL unit payload, dropping emulation-prevention bytes (the 03
// of 00 00 03). Never reads past `remaining`; reads at the end deliver 0.
struct H264RbspByteReader {
  H264RbspByteReader(const uint8_t* p, int32_t n) : cursor(p), remaining(n < 0 ? 0 : n) {}

  void NextByte() {
    for (;;) {
      if (remaining <= 0) {
        current = 0;
        return;
      }
      current = *cursor++;
      --remaining;
      // A dropped 03 is replaced by the next raw byte, which is never dropped itself.
      if (!SPL::DropsEmulationPreventionByte(&history, current)) return;
    }
  }
  int32_t RemainingBytes() const { return remaining; }
  void Skip(uint32_t n) {
    for (; n > 0 && remaining > 0; --n) NextByte();
  }

  const uint8_t* cursor;
  int32_t remaining;
  uint32_t history = 0xFFFFFF00u;
  uint8_t current = 0;
};

}  // namespace SPL_H264
