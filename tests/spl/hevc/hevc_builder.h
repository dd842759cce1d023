// Hand-built HEVC NAL units for the tests: a bit writer with ue/se codes and
// emulation-prevention insertion, and writers for complete VPS, SPS, PPS and slice segment
// headers from a few settings. Complete means ffmpeg's own header parser reads the units
// too, so tests can check a crafted stream against its trace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/spl/base/nal_escape.h"

namespace hevctest {

// Packs syntax elements into bytes with the most significant bit first. Every Write function below
// fills one Bits from the NAL header on and returns its bytes without escaping; emulation
// prevention is added afterwards, in Escape.
class Bits {
 public:
  // Writes the low n bits of v, highest first, and drops the bits above them. A width of 0 writes
  // nothing, and WriteSlice relies on that for addressBits and extraBits. n must not exceed 64,
  // the width of v.
  void u(uint32_t n, uint64_t v) {
    for (uint32_t i = n; i-- > 0;) Bit((v >> i) & 1);
  }
  // Exp-Golomb code: with x = v + 1, as many zeros as x has bits after its leading 1, then x
  // itself. For v = 4, x is 101 in binary, len is 2 and the output is 00101. UINT64_MAX can't be
  // coded because v + 1 wraps to 0.
  void ue(uint64_t v) {
    uint64_t x = v + 1;
    uint32_t len = 0;
    while ((x >> len) > 1) ++len;
    u(len, 0);
    u(len + 1, x);
  }
  // Maps signed values onto ue codes: positive ones become odd numbers, zero and negative ones
  // even. So 1 becomes 1, -1 becomes 2 and 3 becomes 5.
  void se(int64_t v) {
    ue(v > 0 ? 2 * static_cast<uint64_t>(v) - 1 : 2 * static_cast<uint64_t>(-v));
  }
  void Bit(uint32_t b) {
    // A new byte starts as zero, so only 1 bits need storing, and a unit that ends in mid-byte is
    // already padded with zeros.
    if (nbits_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> (nbits_ % 8));
    ++nbits_;
  }
  // Writes the stop bit, then zeros up to the byte boundary. If the position is already aligned,
  // this adds a whole 0x80 byte.
  void Trailing() {
    Bit(1);
    while (nbits_ % 8) Bit(0);
  }
  void AlignZero() {
    while (nbits_ % 8) Bit(0);
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  uint64_t nbits() const { return nbits_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t nbits_ = 0;
};

// Start code plus the unit's bytes with emulation-prevention bytes inserted.
inline std::vector<uint8_t> Escape(const std::vector<uint8_t>& rbsp, bool fourByteStartCode) {
  std::vector<uint8_t> out;
  if (fourByteStartCode) out.push_back(0);
  // The start code goes in directly and not through AppendEscaped, because escaping would break up
  // the very 0 0 1 pattern that marks the start of a unit.
  out.insert(out.end(), {0, 0, 1});
  vektest::AppendEscaped(out, rbsp);
  return out;
}

// The header takes exactly 16 bits, so the payload starts byte aligned. Type 32 with the defaults
// gives 0x40 0x01.
inline void NalHeader(Bits& b, uint32_t type, uint32_t layer = 0, uint32_t tidPlus1 = 1) {
  b.u(1, 0);
  b.u(6, type);
  b.u(6, layer);
  b.u(3, tidPlus1);
}

struct Ptl {
  uint32_t profile_space = 0;
  uint32_t tier = 0;
  uint32_t profile_idc = 1;
  uint32_t compat = 0x60000000;  // flags 1 and 2
  uint32_t level_idc = 93;
  // Neither vector may hold more than 8 entries, since WritePtl copies them into arrays of that
  // size. Missing entries count as 0, and those at or past maxSubLayersMinus1 are ignored.
  std::vector<uint32_t> subProfilePresent;  // per sub-layer below the highest
  std::vector<uint32_t> subLevelPresent;
};

// The general part up to level_idc is 96 bits long. The sub-layer part follows only when
// maxSubLayersMinus1 is above 0.
inline void WritePtl(Bits& b, const Ptl& p, uint32_t maxSubLayersMinus1) {
  b.u(2, p.profile_space);
  b.u(1, p.tier);
  b.u(5, p.profile_idc);
  b.u(32, p.compat);
  b.u(4, 0x9);  // progressive 1, interlaced 0, non-packed 0, frame-only 1
  b.u(32, 0);
  b.u(12, 0);
  b.u(8, p.level_idc);
  std::vector<uint32_t> prof(8, 0), lev(8, 0);
  for (size_t i = 0; i < p.subProfilePresent.size(); ++i) prof[i] = p.subProfilePresent[i];
  for (size_t i = 0; i < p.subLevelPresent.size(); ++i) lev[i] = p.subLevelPresent[i];
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    b.u(1, prof[i]);
    b.u(1, lev[i]);
  }
  if (maxSubLayersMinus1 > 0) {
    // Pads the flag pairs to 8, so that they fill 16 bits whatever the number of sub-layers. With
    // maxSubLayersMinus1 = 2, two real pairs are followed by six of zeros.
    for (uint32_t i = maxSubLayersMinus1; i < 8; ++i) b.u(2, 0);
  }
  // This needs its own loop because the flags of all sub-layers come before the data of the first.
  // A present profile takes 88 bits and a present level 8.
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    if (prof[i]) {
      b.u(8, 1 | 0x60);  // space 0, tier 0, profile 1 ... (bits only walked over)
      b.u(32, 0x60000000);
      b.u(32, 0);
      b.u(16, 0);
    }
    if (lev[i]) b.u(8, 90);
  }
}

struct Hrd {
  bool nal = true;
  bool vcl = false;
  bool subPic = false;
  // Must be at least 1, because WriteHrd writes cpbCnt - 1 as an unsigned value.
  uint32_t cpbCnt = 1;  // cpb_cnt_minus1 + 1
  uint32_t bitRateMinus1 = 1999;
  uint32_t cpbSizeMinus1 = 2999;
};

// Without common information the flags read as 0, as a fresh record holds them.
inline void WriteHrd(Bits& b, const Hrd& given, bool common, uint32_t maxSubLayersMinus1) {
  // Works on a copy, so that clearing the flags doesn't touch the caller's settings. With nal and
  // vcl cleared, both passes below are skipped and no buffer entries are written.
  Hrd h = given;
  if (!common) h.nal = h.vcl = h.subPic = false;
  if (common) {
    b.u(1, h.nal);
    b.u(1, h.vcl);
    if (h.nal || h.vcl) {
      b.u(1, h.subPic);
      if (h.subPic) {
        b.u(8, 23);
        b.u(5, 4);
        b.u(1, 1);
        b.u(5, 6);
      }
      b.u(4, 3);
      b.u(4, 5);
      if (h.subPic) b.u(4, 2);
      b.u(5, 22);
      b.u(5, 20);
      b.u(5, 21);
    }
  }
  for (uint32_t i = 0; i <= maxSubLayersMinus1; ++i) {
    // These three zeros decide what follows. A 1 in the first would remove the second from the
    // syntax, a 1 in the second would put a duration in place of the third, and a 1 in the third
    // would drop the buffer count.
    b.u(1, 0);  // fixed_pic_rate_general_flag
    b.u(1, 0);  // fixed_pic_rate_within_cvs_flag
    b.u(1, 0);  // low_delay_hrd_flag
    b.ue(h.cpbCnt - 1);
    // Pass 0 writes the NAL entries and pass 1 the VCL entries, both from the same values.
    for (int pass = 0; pass < 2; ++pass) {
      if (!(pass == 0 ? h.nal : h.vcl)) continue;
      for (uint32_t k = 0; k < h.cpbCnt; ++k) {
        // Adding k makes the entries differ: with cpbCnt = 2 and the defaults, the bit rates are
        // written as 1999 and 2000.
        b.ue(h.bitRateMinus1 + k);
        b.ue(h.cpbSizeMinus1 + k);
        if (h.subPic) {
          b.ue(7);
          b.ue(8);
        }
        b.u(1, k & 1);
      }
    }
  }
}

struct Vps {
  uint32_t id = 0;
  uint32_t maxSubLayersMinus1 = 0;
  uint32_t nesting = 1;
  uint32_t reserved3 = 3;
  uint32_t reservedFfff = 0xFFFF;
  Ptl ptl;
  bool orderingAll = true;
  uint32_t maxLayerId = 0;
  uint32_t numLayerSetsMinus1 = 0;
  bool timing = false;
  // Written only when timing is set; otherwise numHrd and hrd have no effect.
  uint32_t numHrd = 0;
  Hrd hrd;
};

// With trailing false the unit lacks its stop bit, and its last byte is merely filled up with
// zeros. WriteSps and WritePps treat the flag the same way.
inline std::vector<uint8_t> WriteVps(const Vps& v, bool trailing = true) {
  Bits b;
  NalHeader(b, 32);
  b.u(4, v.id);
  b.u(2, v.reserved3);
  b.u(6, 0);
  b.u(3, v.maxSubLayersMinus1);
  b.u(1, v.nesting);
  b.u(16, v.reservedFfff);
  WritePtl(b, v.ptl, v.maxSubLayersMinus1);
  b.u(1, v.orderingAll);
  // Without orderingAll a single entry is written, for the highest sub-layer. With
  // maxSubLayersMinus1 = 2 that is 6, 4, 2, while orderingAll writes 4, 2, 0 and 5, 3, 1 before
  // it.
  for (uint32_t i = v.orderingAll ? 0 : v.maxSubLayersMinus1; i <= v.maxSubLayersMinus1; ++i) {
    b.ue(4 + i);
    b.ue(2 + i);
    b.ue(i);
  }
  b.u(6, v.maxLayerId);
  b.ue(v.numLayerSetsMinus1);
  // Layer set 0 is implied and not written. Each other set has one flag per layer id, and the
  // value 1 sets only the last: maxLayerId = 2 gives 001, which is layer 2 alone.
  for (uint32_t i = 1; i <= v.numLayerSetsMinus1; ++i) b.u(v.maxLayerId + 1, 1);
  b.u(1, v.timing);
  if (v.timing) {
    b.u(32, 1);
    b.u(32, 25);
    b.u(1, 1);
    b.ue(0);
    b.ue(v.numHrd);
    for (uint32_t i = 0; i < v.numHrd; ++i) {
      b.ue(0);
      // The first HRD has no flag, as its common information is implied. The condition passed to
      // WriteHrd must agree with this bit: entries 0, 1 and 3 carry common information, entry 2
      // doesn't.
      if (i > 0) b.u(1, i % 2);
      WriteHrd(b, v.hrd, i == 0 || i % 2, v.maxSubLayersMinus1);
    }
  }
  b.u(1, 0);  // vps_extension_flag
  if (trailing) b.Trailing();
  return b.bytes();
}

// The first set in an SPS must not be predicted, since it has no set before it and WriteSps writes
// no flag for it. A predicted set ignores neg and pos and needs one entry in flags more than its
// reference set has pictures: two for a reference with neg = 1, pos = 0.
struct StRps {
  bool predicted = false;
  // predicted: used_by_curr_pic_flag / use_delta_flag per entry of the reference set
  std::vector<std::pair<uint32_t, uint32_t>> flags;
  uint32_t neg = 1, pos = 0;
};

struct Sps {
  uint32_t vpsId = 0;
  uint32_t maxSubLayersMinus1 = 0;
  uint32_t nesting = 1;
  Ptl ptl;
  uint32_t id = 0;
  uint32_t chroma = 1;
  uint32_t separateColourPlane = 0;
  uint32_t width = 320, height = 240;
  bool conformance = false;
  uint32_t confBottom = 0;
  uint32_t bitDepthLumaMinus8 = 0, bitDepthChromaMinus8 = 0;
  uint32_t log2PocMinus4 = 4;
  uint32_t log2MinCbMinus3 = 0, log2DiffMaxMinCb = 1;  // 16x16 coding tree blocks
  uint32_t log2MinTbMinus2 = 0, log2DiffMaxMinTb = 2;
  bool scalingEnabled = false, scalingData = false;
  bool sao = false;
  bool pcm = false;
  std::vector<StRps> stRps;
  // UINT64_MAX means no override. Any other value replaces the written count only, while the sets
  // that follow still come from stRps. numNegOverride does the same for the negative count of each
  // set that isn't predicted.
  uint64_t numStRpsOverride = UINT64_MAX;
  bool longTerm = false;
  uint32_t numLongTerm = 0;
  uint64_t numNegOverride = UINT64_MAX;
  // VUI
  bool vui = false;
  bool aspect = false;
  uint32_t aspectIdc = 255, sarW = 16, sarH = 11;
  bool colour = false;
  bool chromaLoc = false;
  uint32_t chromaTop = 0, chromaBottom = 0;
  uint32_t fieldSeq = 0;
  bool defDisp = false;
  bool vuiTiming = false;
  uint32_t units = 1, scale = 25;
  // Takes effect only if vui and vuiTiming are set too, because the HRD sits inside the timing
  // block.
  bool vuiHrd = false;
  Hrd hrd;
  bool restriction = false;
};

inline void WriteScalingListData(Bits& b) {
  for (uint32_t sizeId = 0; sizeId < 4; ++sizeId) {
    // The largest size has only matrices 0 and 3, hence the step of 3. Even matrices are written
    // out and odd ones refer to the one before, so 3 refers to 0 here.
    for (uint32_t matrixId = 0; matrixId < 6; matrixId += (sizeId == 3) ? 3 : 1) {
      bool explicitList = (matrixId % 2) == 0;
      b.u(1, explicitList);
      if (!explicitList) {
        b.ue(1);  // predict from the matrix before
      } else {
        uint32_t coefNum = sizeId == 0 ? 16 : 64;
        // Sizes above 8x8 carry a separate DC value before the 64 coefficients.
        if (sizeId > 1) b.se(3);
        // Each code is the difference from the coefficient before, so the list rises by 1 at every
        // third position. The 16-entry list starts from 8 and ends at 14.
        for (uint32_t i = 0; i < coefNum; ++i) b.se(i % 3 == 0 ? 1 : 0);
      }
    }
  }
}

inline std::vector<uint8_t> WriteSps(const Sps& s, bool trailing = true) {
  Bits b;
  NalHeader(b, 33);
  b.u(4, s.vpsId);
  b.u(3, s.maxSubLayersMinus1);
  b.u(1, s.nesting);
  WritePtl(b, s.ptl, s.maxSubLayersMinus1);
  b.ue(s.id);
  b.ue(s.chroma);
  if (s.chroma == 3) b.u(1, s.separateColourPlane);
  b.ue(s.width);
  b.ue(s.height);
  b.u(1, s.conformance);
  // The offsets are left, right, top and bottom, in chroma units. With 4:2:0 a confBottom of 4
  // crops 8 luma rows.
  if (s.conformance) {
    b.ue(0);
    b.ue(0);
    b.ue(0);
    b.ue(s.confBottom);
  }
  b.ue(s.bitDepthLumaMinus8);
  b.ue(s.bitDepthChromaMinus8);
  b.ue(s.log2PocMinus4);
  b.u(1, 1);  // sps_sub_layer_ordering_info_present_flag
  // The flag above is 1, so there must be one entry for every sub-layer.
  for (uint32_t i = 0; i <= s.maxSubLayersMinus1; ++i) {
    b.ue(4);
    b.ue(2);
    b.ue(0);
  }
  b.ue(s.log2MinCbMinus3);
  b.ue(s.log2DiffMaxMinCb);
  b.ue(s.log2MinTbMinus2);
  b.ue(s.log2DiffMaxMinTb);
  b.ue(1);
  b.ue(1);
  b.u(1, s.scalingEnabled);
  if (s.scalingEnabled) {
    b.u(1, s.scalingData);
    if (s.scalingData) WriteScalingListData(b);
  }
  b.u(1, 0);  // amp
  b.u(1, s.sao);
  b.u(1, s.pcm);
  if (s.pcm) {
    b.u(4, 7);
    b.u(4, 7);
    b.ue(0);
    b.ue(1);
    b.u(1, 0);
  }
  b.ue(s.numStRpsOverride != UINT64_MAX ? s.numStRpsOverride : s.stRps.size());
  for (size_t idx = 0; idx < s.stRps.size(); ++idx) {
    const StRps& r = s.stRps[idx];
    if (idx > 0) b.u(1, r.predicted);
    if (r.predicted) {
      // Sign and size of the shift from the reference set, here +1. Inside an SPS the reference is
      // simply the set before, so no index is written.
      b.u(1, 0);
      b.ue(0);
      for (auto f : r.flags) {
        b.u(1, f.first);
        // The second flag exists only for entries that the current picture doesn't use.
        if (!f.first) b.u(1, f.second);
      }
    } else {
      b.ue(s.numNegOverride != UINT64_MAX ? s.numNegOverride : r.neg);
      b.ue(r.pos);
      // Negative entries come first, then positive ones, and i keeps counting across both. Each
      // code is the distance to the previous entry minus 1, so neg = 2, pos = 1 gives the offsets
      // -1, -3 and +3.
      for (uint32_t i = 0; i < r.neg + r.pos; ++i) {
        b.ue(i);
        b.u(1, 1);
      }
    }
  }
  b.u(1, s.longTerm);
  if (s.longTerm) {
    b.ue(s.numLongTerm);
    // The count above is written in full but at most 40 entries follow, so a huge numLongTerm
    // doesn't produce a huge unit.
    for (uint32_t i = 0; i < s.numLongTerm && i < 40; ++i) {
      b.u(s.log2PocMinus4 + 4, i);
      b.u(1, 1);
    }
  }
  b.u(1, 0);  // sps_temporal_mvp_enabled_flag
  b.u(1, 0);  // strong_intra_smoothing_enabled_flag
  b.u(1, s.vui);
  if (s.vui) {
    b.u(1, s.aspect);
    if (s.aspect) {
      b.u(8, s.aspectIdc);
      if (s.aspectIdc == 255) {
        b.u(16, s.sarW);
        b.u(16, s.sarH);
      }
    }
    b.u(1, 0);  // overscan
    b.u(1, s.colour);
    if (s.colour) {
      b.u(3, 5);
      b.u(1, 1);
      // This flag announces the three colour description bytes after it; they must go if it
      // becomes 0.
      b.u(1, 1);
      b.u(8, 1);
      b.u(8, 14);
      b.u(8, 9);
    }
    b.u(1, s.chromaLoc);
    if (s.chromaLoc) {
      b.ue(s.chromaTop);
      b.ue(s.chromaBottom);
    }
    b.u(1, 0);  // neutral chroma
    b.u(1, s.fieldSeq);
    b.u(1, s.fieldSeq);  // frame_field_info_present_flag
    b.u(1, s.defDisp);
    if (s.defDisp) {
      b.ue(2);
      b.ue(4);
      b.ue(6);
      b.ue(8);
    }
    b.u(1, s.vuiTiming);
    if (s.vuiTiming) {
      b.u(32, s.units);
      b.u(32, s.scale);
      // This flag is 0, so no tick count follows. In WriteVps the same flag is 1 and a ue value
      // comes after it.
      b.u(1, 0);
      b.u(1, s.vuiHrd);
      if (s.vuiHrd) WriteHrd(b, s.hrd, true, s.maxSubLayersMinus1);
    }
    b.u(1, s.restriction);
    if (s.restriction) {
      b.u(1, 1);
      b.u(1, 1);
      b.u(1, 1);
      b.ue(4);
      b.ue(2);
      b.ue(1);
      b.ue(15);
      b.ue(15);
    }
  }
  b.u(1, 0);  // sps_extension_present_flag
  if (trailing) b.Trailing();
  return b.bytes();
}

struct Pps {
  uint32_t id = 0, spsId = 0;
  uint32_t dependentSlices = 0, outputFlag = 0, extraBits = 0;
  uint32_t refL0 = 0, refL1 = 0;
  int32_t initQp = 0;
  int32_t cb = 0, cr = 0;
  bool cuQpDelta = false;
  bool tiles = false, wpp = false;
  uint32_t cols = 1, rows = 1;  // minus1 values
  bool uniform = true;
  // Used only when uniform is false, and written as they are. They need exactly cols and rows
  // entries, as the size of the last column and row is implied.
  std::vector<uint32_t> colWidthsMinus1, rowHeightsMinus1;
  uint32_t loopAcrossTiles = 1;
  bool deblockingControl = false;
  int32_t beta = 0, tc = 0;
};

inline std::vector<uint8_t> WritePps(const Pps& p, bool trailing = true) {
  Bits b;
  NalHeader(b, 34);
  b.ue(p.id);
  b.ue(p.spsId);
  b.u(1, p.dependentSlices);
  b.u(1, p.outputFlag);
  b.u(3, p.extraBits);
  b.u(1, 0);  // sign data hiding
  b.u(1, 0);  // cabac init present
  b.ue(p.refL0);
  b.ue(p.refL1);
  b.se(p.initQp);
  b.u(1, 0);
  b.u(1, 0);
  b.u(1, p.cuQpDelta);
  if (p.cuQpDelta) b.ue(1);
  b.se(p.cb);
  b.se(p.cr);
  b.u(1, 0);  // pps_slice_chroma_qp_offsets_present_flag
  b.u(1, 0);
  b.u(1, 0);
  b.u(1, 0);
  b.u(1, p.tiles);
  b.u(1, p.wpp);
  if (p.tiles) {
    b.ue(p.cols);
    b.ue(p.rows);
    b.u(1, p.uniform);
    if (!p.uniform) {
      for (uint32_t w : p.colWidthsMinus1) b.ue(w);
      for (uint32_t h : p.rowHeightsMinus1) b.ue(h);
    }
    b.u(1, p.loopAcrossTiles);
  }
  b.u(1, 0);  // pps_loop_filter_across_slices_enabled_flag
  b.u(1, p.deblockingControl);
  if (p.deblockingControl) {
    // Both flags must stay 0: the first keeps override fields out of the slice header, which
    // WriteSlice doesn't write, and the second is what makes the beta and tc offsets follow.
    b.u(1, 0);
    b.u(1, 0);
    b.se(p.beta);
    b.se(p.tc);
  }
  b.u(1, 0);  // pps_scaling_list_data_present_flag
  b.u(1, 0);  // lists_modification_present_flag
  b.ue(0);    // log2_parallel_merge_level_minus2
  b.u(1, 0);  // slice_segment_header_extension_present_flag
  b.u(1, 0);  // pps_extension_present_flag
  if (trailing) b.Trailing();
  return b.bytes();
}

// An I slice segment header written to its end (entry points 0, byte alignment), then a
// few bytes standing in for slice data. Matches the settings of WriteSps/WritePps defaults
// (no SAO, no deblocking override, no loop filter across slices).
struct Slice {
  uint32_t type = 19;  // IDR_W_RADL
  uint32_t first = 1;
  uint32_t ppsId = 0;
  uint32_t dependentEnabled = 0;  // the PPS allows dependent slice segments
  uint32_t dependent = 0;
  uint32_t address = 0;
  // Must be set when first is 0, to the bits needed to number all coding tree blocks. The default
  // 320x240 picture has 20 x 15 = 300 blocks of 16x16, which takes 9 bits.
  uint32_t addressBits = 0;
  uint32_t extraBits = 0;
  uint32_t sliceType = 2;
  uint32_t poc = 0;
  uint32_t pocBits = 8;
  bool entryPoints = false;  // the PPS has tiles or wavefronts
  uint32_t tidPlus1 = 1;
};

inline std::vector<uint8_t> WriteSlice(const Slice& s) {
  Bits b;
  NalHeader(b, s.type, 0, s.tidPlus1);
  b.u(1, s.first);
  // Types 16 to 23 are the random access range, whose headers carry one extra flag about output of
  // earlier pictures.
  if (s.type >= 16 && s.type <= 23) b.u(1, 0);
  b.ue(s.ppsId);
  if (!s.first) {
    if (s.dependentEnabled) b.u(1, s.dependent);
    b.u(s.addressBits, s.address);
  }
  // A dependent segment takes these fields from the slice segment before it. dependent should be 1
  // only with first = 0 and dependentEnabled = 1, or the fields vanish without the flag that says
  // so.
  if (!s.dependent) {
    b.u(s.extraBits, 0);
    b.ue(s.sliceType);
    // IDR pictures carry no picture order count or reference set. Other types need an SPS with
    // exactly one short-term set and longTerm off, and the default Sps has no set.
    if (s.type != 19 && s.type != 20) {
      b.u(s.pocBits, s.poc);
      b.u(1, 1);  // short_term_ref_pic_set_sps_flag (one set in the SPS: no index)
    }
    b.se(0);  // slice_qp_delta
  }
  if (s.entryPoints) b.ue(0);
  b.u(1, 1);  // byte_alignment
  b.AlignZero();
  std::vector<uint8_t> out = b.bytes();
  out.insert(out.end(), {0xAF, 0x12, 0x34, 0x80});
  return out;
}

// Takes the unescaped output of a Write function and adds the start code and escaping itself, so
// passing it a result of Escape would escape the unit twice.
inline void Append(std::vector<uint8_t>& stream, const std::vector<uint8_t>& rbsp,
                   bool fourByteStartCode = true) {
  std::vector<uint8_t> nal = Escape(rbsp, fourByteStartCode);
  stream.insert(stream.end(), nal.begin(), nal.end());
}

}  // namespace hevctest
