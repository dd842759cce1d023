// VC-1 units for tests (no VC-1 encoder exists here): sequence headers in the advanced and
// the simple/main layouts, entry points and frame headers, field by field as SMPTE 421M lays
// them out. Each unit is followed by a few bytes that hold no start code, so that the
// parses' size rules are met as in a real stream.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/spl/base/unit_writer.h"

namespace vektest {

struct VC1SeqFields {
  uint32_t profile = 3;
  uint32_t level = 2;
  uint32_t colordiff = 1;
  uint32_t maxCodedWidth = 959, maxCodedHeight = 539;  // 1920 x 1080
  uint32_t pulldown = 0, interlace = 0, tfcntrflag = 0, finterpflag = 0, psf = 0;
  uint32_t displayExt = 1;
  uint32_t dispWidth = 1919, dispHeight = 1079;
  uint32_t aspectFlag = 1, aspect = 1, aspectWidth = 0, aspectHeight = 0;
  uint32_t framerateFlag = 1, framerateInd = 0, frameRateNr = 2, frameRateDr = 1,
           frameRateExp = 0;
  uint32_t colorFlag = 0;
  uint32_t hrdFlag = 0;
  std::vector<uint32_t> hrdRates, hrdBuffers;  // one entry per leaky bucket
  uint32_t bitRateExponent = 4, bufferSizeExponent = 3;
  // simple/main layout
  uint32_t rangered = 0, maxbframes = 0;
  size_t tail = 24;  // a real header has the entry point behind it
};

inline Bytes VC1Sequence(const VC1SeqFields& f = {}) {
  UnitWriter w(0x0000010F);
  w.u(2, f.profile);
  if (f.profile != 3) {
    w.u(2, 0).u(3, 7).u(5, 31);                      // res_sm, frmrtq, bitrtq
    w.u(1, 1).u(1, 0).u(1, 0).u(1, 0).u(1, 1).u(1, 0);  // loopfilter .. extended_mv
    w.u(2, 0).u(1, 1).u(1, 0).u(1, 1).u(1, 0);          // dquant .. syncmarker
    w.u(1, f.rangered).u(3, f.maxbframes).u(2, 0);
    w.u(1, f.finterpflag).u(1, 1);
    return w.bytes(f.tail);
  }
  w.u(3, f.level).u(2, f.colordiff).u(3, 7).u(5, 31).u(1, 0);
  w.u(12, f.maxCodedWidth).u(12, f.maxCodedHeight);
  w.u(1, f.pulldown).u(1, f.interlace).u(1, f.tfcntrflag).u(1, f.finterpflag);
  w.u(1, 1).u(1, f.psf).u(1, f.displayExt);
  if (f.displayExt) {
    w.u(14, f.dispWidth).u(14, f.dispHeight).u(1, f.aspectFlag);
    if (f.aspectFlag) {
      w.u(4, f.aspect);
      if (f.aspect == 15) w.u(8, f.aspectWidth).u(8, f.aspectHeight);
    }
    w.u(1, f.framerateFlag);
    if (f.framerateFlag) {
      w.u(1, f.framerateInd);
      if (f.framerateInd == 0) {
        w.u(8, f.frameRateNr).u(4, f.frameRateDr);
      } else {
        w.u(16, f.frameRateExp);
      }
    }
    w.u(1, f.colorFlag);
    if (f.colorFlag) w.u(8, 1).u(8, 1).u(8, 1);
  }
  w.u(1, f.hrdFlag);
  if (f.hrdFlag) {
    w.u(5, f.hrdRates.size()).u(4, f.bitRateExponent).u(4, f.bufferSizeExponent);
    for (size_t i = 0; i < f.hrdRates.size(); ++i) w.u(16, f.hrdRates[i]).u(16, f.hrdBuffers[i]);
  }
  return w.bytes(f.tail);
}

struct VC1EntryFields {
  uint32_t extendedMv = 0;
  std::vector<uint32_t> hrdFull;  // as many as the sequence header's buckets
  uint32_t codedSize = 0, codedWidth = 0, codedHeight = 0;
  uint32_t rangeMapY = 0, rangeMapYValue = 0, rangeMapUV = 0, rangeMapUVValue = 0;
};

inline Bytes VC1EntryPoint(const VC1EntryFields& f = {}) {
  UnitWriter w(0x0000010E);
  w.u(1, 0).u(1, 1).u(1, 0).u(1, 0).u(1, 1).u(1, 0).u(1, f.extendedMv).u(2, 0);
  w.u(1, 1).u(1, 0).u(2, 0);
  for (uint32_t v : f.hrdFull) w.u(8, v);
  w.u(1, f.codedSize);
  if (f.codedSize) w.u(12, f.codedWidth).u(12, f.codedHeight);
  if (f.extendedMv) w.u(1, 1);
  w.u(1, f.rangeMapY);
  if (f.rangeMapY) w.u(3, f.rangeMapYValue);
  w.u(1, f.rangeMapUV);
  if (f.rangeMapUV) w.u(3, f.rangeMapUVValue);
  return w.bytes(8);
}

// Frame types as the parser reports them: 1 I, 2 P, 3 B, 4 BI, 5 skipped.
struct VC1FrameFields {
  uint32_t type = 1;
  // advanced profile
  bool interlace = false;   // the sequence header's: the frame coding mode is coded
  uint32_t fcm = 0;         // 0 progressive, 2 frame interlace, 3 field interlace
  uint32_t fieldPair = 0;   // FPTYPE of a field-interlaced frame
  bool tfcntr = false;      // the sequence header's tfcntrflag
  uint32_t tfcntrValue = 0;
  bool pulldown = false;    // the sequence header's
  bool repeatFrame = false;  // pulldown read as RPTFRM (progressive or psf), else TFF/RFF
  uint32_t rptfrm = 0, tff = 1, rff = 0;
  // simple/main layout: the sequence header's finterpflag, rangered and maxbframes
  bool simple = false;
  bool finterp = false, rangered = false;
  uint32_t maxbframes = 0;
};

inline Bytes VC1Frame(const VC1FrameFields& f) {
  UnitWriter w(0x0000010D);
  if (f.simple) {
    if (f.finterp) w.u(1, 0);
    w.u(2, 1);
    if (f.rangered) w.u(1, 0);
    if (f.maxbframes == 0) {
      w.u(1, f.type == 2 ? 1 : 0);
    } else if (f.type == 2) {
      w.u(1, 1);
    } else {
      w.u(2, f.type == 1 ? 1 : 0);
    }
    return w.bytes(24);
  }
  if (f.interlace) {
    if (f.fcm == 0) {
      w.u(1, 0);
    } else {
      w.u(2, f.fcm == 2 ? 2 : 3);
    }
  }
  if (f.fcm == 3) {
    w.u(3, f.fieldPair);
  } else {
    static const uint32_t kCode[6] = {0, 6, 0, 2, 14, 15};
    static const uint8_t kBits[6] = {0, 3, 1, 2, 4, 4};
    w.u(kBits[f.type], kCode[f.type]);
  }
  if (f.tfcntr) w.u(8, f.tfcntrValue);
  if (f.pulldown) {
    if (f.repeatFrame) {
      w.u(2, f.rptfrm);
    } else {
      w.u(1, f.tff).u(1, f.rff);
    }
  }
  return w.bytes(24);
}

inline Bytes VC1UserData() {
  return UnitWriter(0x0000011F).bytes(8);
}

}  // namespace vektest
