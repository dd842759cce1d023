// Hand-built H.264 units for the tests: sequence and picture parameter sets and slices
// with the few knobs the cases turn.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/spl/h264/h264_test_util.h"

namespace h264test {

// Writes H.264 sequence and picture parameter sets field by field and wraps them as NAL units. The
// options go to MakeSps or MakePps, which append to a Bits writer in syntax order, adding
// conditional fields only when the options that govern them call for it. Values are written as
// given, so a case can also ask for inconsistent or cut units. The defaults of both option structs
// fit together: 20 by 15 macroblocks are the 300 map units of the picture set.
struct SpsOpts {
  uint8_t type = 7;  // 15: subset
  uint8_t profile = 66;
  uint8_t reserved2 = 0;
  uint32_t id = 0;
  uint32_t chroma = 1;  // high profiles only
  uint32_t bitDepthLumaMinus8 = 0;
  bool scalingMatrix = false;  // high profiles: every list present, flat 16
  uint32_t log2FrameNumMinus4 = 0;
  uint32_t pocType = 0;
  // Gives a 6-bit order count, and the 0 above a 4-bit frame number; slices written by hand
  // against the defaults rely on both widths.
  uint32_t log2LsbMinus4 = 2;
  std::vector<int32_t> cycle;        // POC type 1 offsets
  // Another value makes the written count differ from the entries that follow.
  uint32_t cycleCount = 0xFFFFFFFF;  // written count (default: cycle.size())
  uint32_t widthMbs = 20, heightMapUnits = 15;
  uint8_t frameMbsOnly = 1;
  bool crop = false;
  uint32_t crop_l = 0, crop_r = 0, crop_t = 0, crop_b = 0;
  bool vui = false;
  bool timing = false;
  uint32_t units = 1, scale = 50;
  bool nalHrd = false;
  uint32_t cpbCntMinus1 = 0;
  bool picStruct = false;
  int mvcBit = 1;  // profiles 118/128: the bit after the VUI
  uint32_t numViewsMinus1 = 1;
  bool cutInVui = false;  // stop writing inside the VUI
};

inline bool HighProfile(uint8_t p) {
  switch (p) {
    case 100:
    case 110:
    case 122:
    case 144:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
      return true;
    default:
      return false;
  }
}

inline std::vector<uint8_t> MakeSps(const SpsOpts& o) {
  Bits b;
  b.u(8, o.profile).u(6, 0).u(2, o.reserved2).u(8, 30).ue(o.id);
  if (HighProfile(o.profile)) {
    b.ue(o.chroma);
    if (o.chroma == 3) b.u(1, 0);
    b.ue(o.bitDepthLumaMinus8).ue(0).u(1, 0).u(1, o.scalingMatrix ? 1 : 0);
    if (o.scalingMatrix) {
      // Only 4:4:4 has the four extra 8x8 lists.
      int lists = o.chroma == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        b.u(1, 1);
        int n = i < 6 ? 16 : 64;
        // Scales start from 8, so a first delta of 8 gives 16 and the zero deltas after it keep it
        // there.
        b.se(8);  // 8 -> 16
        for (int j = 1; j < n; ++j) b.se(0);
      }
    }
  }
  b.ue(o.log2FrameNumMinus4).ue(o.pocType);
  if (o.pocType == 0) b.ue(o.log2LsbMinus4);
  if (o.pocType == 1) {
    b.u(1, 0).se(-1).se(0);
    uint32_t n = o.cycleCount == 0xFFFFFFFF ? static_cast<uint32_t>(o.cycle.size()) : o.cycleCount;
    b.ue(n);
    for (int32_t v : o.cycle) b.se(v);
  }
  b.ue(1).u(1, 0).ue(o.widthMbs - 1).ue(o.heightMapUnits - 1).u(1, o.frameMbsOnly);
  if (!o.frameMbsOnly) b.u(1, 0);
  b.u(1, 1).u(1, o.crop ? 1 : 0);
  if (o.crop) b.ue(o.crop_l).ue(o.crop_r).ue(o.crop_t).ue(o.crop_b);
  b.u(1, o.vui ? 1 : 0);
  if (o.vui) {
    b.u(1, 1).u(8, 1);  // aspect_ratio_idc 1
    // Returns without trailing bits, so the unit ends in the middle of the VUI.
    if (o.cutInVui) return Nal(3, o.type, b.bytes());
    b.u(1, 0).u(1, 0).u(1, 0);
    b.u(1, o.timing ? 1 : 0);
    if (o.timing) b.u(32, o.units).u(32, o.scale).u(1, 1);
    b.u(1, o.nalHrd ? 1 : 0);
    if (o.nalHrd) {
      b.ue(o.cpbCntMinus1).u(4, 0).u(4, 1);
      // The cap keeps an absurd count from writing endless entries, while the count itself is
      // still written as asked.
      for (uint32_t i = 0; i <= o.cpbCntMinus1 && i < 40; ++i) b.ue(1000).ue(2000).u(1, 0);
      // Lengths are stored minus one: delays of 24, 10 and 7 bits, and no time offset.
      b.u(5, 23).u(5, 9).u(5, 6).u(5, 0);
    }
    b.u(1, 0);  // vcl
    if (o.nalHrd) b.u(1, 0);
    b.u(1, o.picStruct ? 1 : 0).u(1, 0);
  }
  if (o.profile == 118 || o.profile == 128) b.u(1, o.mvcBit).ue(o.numViewsMinus1);
  b.trailing();
  return Nal(3, o.type, b.bytes());
}

struct PpsOpts {
  uint32_t id = 0, spsId = 0;
  uint8_t cabac = 0;
  uint8_t bottomPoc = 0;
  uint32_t groupsMinus1 = 0;
  uint32_t mapType = 6;
  uint32_t mapUnitsMinus1 = 299;
  uint32_t l0 = 0, l1 = 0;
  uint8_t weighted = 0, bipred = 0;
  uint8_t deblock = 1;
  bool cutInQp = false;
};

inline std::vector<uint8_t> MakePps(const PpsOpts& o) {
  Bits b;
  b.ue(o.id).ue(o.spsId).u(1, o.cabac).u(1, o.bottomPoc).ue(o.groupsMinus1);
  if (o.groupsMinus1 > 0) {
    b.ue(o.mapType);
    if (o.mapType == 6) {
      b.ue(o.mapUnitsMinus1);
      // Finds the smallest width that holds a group number: three groups need 2 bits, and the ids
      // then run 0, 1, 2, 0 and so on.
      uint32_t bits = 0;
      while ((1u << bits) < o.groupsMinus1 + 1) ++bits;
      for (uint32_t i = 0; i <= o.mapUnitsMinus1 && i < 100000; ++i)
        b.u(bits, i % (o.groupsMinus1 + 1));
    }
  }
  b.ue(o.l0).ue(o.l1).u(1, o.weighted).u(2, o.bipred);
  if (o.cutInQp) return Nal(3, 8, b.bytes());
  b.se(0).se(0).se(0).u(1, o.deblock).u(1, 0).u(1, 0).trailing();
  return Nal(3, 8, b.bytes());
}

}  // namespace h264test
