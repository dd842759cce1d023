/*
 * Reads the VC-1 sequence, entry-point and frame headers bit by bit into their records, and turns
 * stored codes into frame rates, durations and HRD values. Each header parse resets its record,
 * lets OpenHeader check the start and minimum size, reads the fields in stream order and ends in
 * CloseHeader. The sequence header has to be parsed first, because its flags decide which bits the
 * other two contain.
 */
#include "spl/vc1/vc1_headers.h"

#include "spl/base/spl_header_bits.h"

namespace SPL_VC1 {

const VC1Aspect kAspectTable[15] = {
    {1, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},  {24, 11}, {20, 11},
    {32, 11}, {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {0, 0},
};
const uint32_t kFrameRateNumerator[8] = {1, 24000, 25000, 30000, 50000, 60000, 48000, 72000};
const uint32_t kFrameRateDenominator[3] = {1, 1000, 1001};

namespace {

using SPL::U16;
using SPL::U8;

}  // namespace

uint32_t HrdScaled(uint32_t value, uint32_t shift) {
  // Widening before the addition keeps 0xFFFFFFFF from wrapping to 0, and the mask limits the
  // result to 2^63, which fits. Value 4 with shift 6 gives 5 * 64 = 320.
  const uint64_t v = (static_cast<uint64_t>(value) + 1) << (shift & 31);
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

bool StatedFrameRate(const VC1HdrSequenceLayer& seq, double* fps) {
  if (!seq.display_ext || !seq.framerate_flag) return false;
  if (seq.framerateind) {
    *fps = (static_cast<double>(seq.framerateexp) + 1) * 0.03125;
    return true;
  }
  // The codes are 8 and 4 bits wide, so they are bounded before indexing. Code 0 passes here,
  // unlike in GetFrameDuration; codes 1 and 2 give 24000 / 1001, about 23.976.
  if (seq.frameratenr > 7 || seq.frameratedr > 2) return false;
  *fps = static_cast<double>(kFrameRateNumerator[seq.frameratenr]) /
         kFrameRateDenominator[seq.frameratedr];
  return true;
}

bool VC1HdrSequenceLayer::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  SPL::BitstreamReader br(false);
  if (!SPL::OpenHeader(data, size, kSequenceStartCode, 8, this, &br)) return false;
  profile = U8(br, 2);
  // Each layout reads only some of these fields, so they are cleared before the branch; the aspect
  // values start at 1:1.
  res_sm = frmrtq_postproc = bitrtq_postproc = 0;
  loopfilter = res_x8 = multires = res_fasttx = fastuvmc = extended_mv = 0;
  dquant = vstransform = res_transtab = overlap = syncmarker = rangered = 0;
  maxbframes = quantizer = res_rtm_flag = 0;
  finterpflag = display_ext = aspect_ratio_flag = framerate_flag = color_format_flag = 0;
  aspect_ratio = aspect_horiz_size = aspect_vert_size = 1;
  if (profile == 0 || profile == 1) {
    res_sm = U8(br, 2);
    frmrtq_postproc = U8(br, 3);
    bitrtq_postproc = U8(br, 5);
    loopfilter = U8(br, 1);
    res_x8 = U8(br, 1);
    multires = U8(br, 1);
    res_fasttx = U8(br, 1);
    fastuvmc = U8(br, 1);
    extended_mv = U8(br, 1);
    dquant = U8(br, 2);
    vstransform = U8(br, 1);
    res_transtab = U8(br, 1);
    overlap = U8(br, 1);
    syncmarker = U8(br, 1);
    rangered = U8(br, 1);
    maxbframes = U8(br, 3);
    quantizer = U8(br, 2);
    finterpflag = U8(br, 1);
    res_rtm_flag = U8(br, 1);
    return SPL::CloseHeader(br, &needMoreData, &valid);
  }
  // Refused without needMoreData, so OnSync does not wait for more bytes on its account.
  if (profile == 2) return false;
  level = U8(br, 3);
  colordiff_format = U8(br, 2);
  if (br.HasError()) {
    needMoreData = 1;
    return false;
  }
  if (level > 4 || colordiff_format != 1) return false;
  // The fields up to display_ext take 47 bits and hrd_param_flag one more: 6 bytes after the
  // 4-byte start code, hence at least 10.
  if (size <= 9) {
    needMoreData = 1;
    return false;
  }
  frmrtq_postproc = U8(br, 3);
  bitrtq_postproc = U8(br, 5);
  postprocflag = U8(br, 1);
  max_coded_width = U16(br, 12);
  max_coded_height = U16(br, 12);
  pulldown = U8(br, 1);
  interlace = U8(br, 1);
  tfcntrflag = U8(br, 1);
  finterpflag = U8(br, 1);
  br.SkipBits(1);  // reserved
  psf = U8(br, 1);
  display_ext = U8(br, 1);
  if (display_ext) {
    if (size < 33) {
      needMoreData = 1;
      return false;
    }
    disp_horiz_size = U16(br, 14);
    disp_vert_size = U16(br, 14);
    aspect_ratio_flag = U8(br, 1);
    if (aspect_ratio_flag) {
      aspect_ratio = U8(br, 4);
      // The table ends at index 14, so code 15 must be handled before the lookup.
      if (aspect_ratio == 15) {
        aspect_horiz_size = U8(br, 8);
        aspect_vert_size = U8(br, 8);
      } else {
        aspect_horiz_size = kAspectTable[aspect_ratio].horiz;
        aspect_vert_size = kAspectTable[aspect_ratio].vert;
      }
    }
    framerate_flag = U8(br, 1);
    if (framerate_flag) {
      framerateind = U8(br, 1);
      if (framerateind == 0) {
        frameratenr = U8(br, 8);
        frameratedr = U8(br, 4);
      } else {
        framerateexp = U16(br, 16);
      }
    }
    color_format_flag = U8(br, 1);
    if (color_format_flag) {
      color_prim = U8(br, 8);
      transfer_char = U8(br, 8);
      matrix_coef = U8(br, 8);
    }
  }
  hrd_param_flag = U8(br, 1);
  if (hrd_param_flag) {
    hrd_num_leaky_buckets = U8(br, 5);
    bit_rate_exponent = U8(br, 4);
    buffer_size_exponent = U8(br, 4);
    // Each bucket takes 4 bytes; 12 covers the start code and the 61 bits before the buckets when
    // there is no display extension. Two buckets need 20 bytes. The 5-bit count stops at 31,
    // within the arrays.
    if (size < 4u * hrd_num_leaky_buckets + 12u) {
      needMoreData = 1;
      return false;
    }
    for (uint32_t i = 0; i < hrd_num_leaky_buckets; ++i) {
      hrd_rate[i] = U16(br, 16);
      hrd_buffer[i] = U16(br, 16);
    }
  }
  return SPL::CloseHeader(br, &needMoreData, &valid);
}

int32_t VC1HdrSequenceLayer::GetFrameDuration() const {
  // Stored heights are half the real height less one: (143 + 1) * 2 = 288 and (287 + 1) * 2 = 576.
  // The default stays in use for rate codes outside the tables or equal to 0.
  int32_t d = (max_coded_height == 143 || max_coded_height == 287) ? 400000 : 333666;
  if (!valid || !framerate_flag) return d;
  if (framerateind == 0) {
    if (frameratenr >= 1 && frameratenr <= 7 && frameratedr >= 1 && frameratedr <= 2) {
      d = static_cast<int32_t>(1e7 / (static_cast<double>(kFrameRateNumerator[frameratenr]) /
                                      kFrameRateDenominator[frameratedr]));
    }
  } else {
    // Exponent 799 gives 800 / 32 = 25 frames per second, or 400000. Exponent 0 gives the longest
    // duration, 320000000, which still fits int32_t.
    d = static_cast<int32_t>(1e7 / ((static_cast<double>(framerateexp) + 1) * 0.03125));
  }
  return d;
}

bool VC1HdrEntryPoint::Parse(const uint8_t* data, uint32_t size, const VC1HdrSequenceLayer& seq) {
  Reset();
  SPL::BitstreamReader br(false);
  if (!SPL::OpenHeader(data, size, kEntryPointStartCode, 6, this, &br)) return false;
  if (!seq.IsValid()) return false;
  broken_link = U8(br, 1);
  closed_entry = U8(br, 1);
  panscan_flag = U8(br, 1);
  refdist_flag = U8(br, 1);
  loopfilter = U8(br, 1);
  fastuvmc = U8(br, 1);
  extended_mv = U8(br, 1);
  dquant = U8(br, 2);
  vstransform = U8(br, 1);
  overlap = U8(br, 1);
  quantizer = U8(br, 2);
  if (seq.hrd_param_flag) {
    // The count comes from the sequence header, not from this unit; a mismatched one would
    // misalign the fields below. The clamp keeps writes inside hrd_full.
    const uint32_t n =
        seq.hrd_num_leaky_buckets < kMaxLeakyBuckets ? seq.hrd_num_leaky_buckets : kMaxLeakyBuckets;
    for (uint32_t i = 0; i < n; ++i) hrd_full[i] = U8(br, 8);
  }
  coded_size_flag = U8(br, 1);
  if (coded_size_flag) {
    coded_width = U16(br, 12);
    coded_height = U16(br, 12);
  }
  if (extended_mv) extended_dmv = U8(br, 1);
  range_mapy_flag = U8(br, 1);
  if (range_mapy_flag) range_mapy = U8(br, 3);
  range_mapuv_flag = U8(br, 1);
  if (range_mapuv_flag) range_mapuv = U8(br, 3);
  return SPL::CloseHeader(br, &needMoreData, &valid);
}

bool VC1HdrPictureLayer::Parse(const uint8_t* data, uint32_t size,
                               const VC1HdrSequenceLayer& seq) {
  Reset();
  SPL::BitstreamReader br(false);
  if (!SPL::OpenHeader(data, size, kFrameStartCode, 4, this, &br)) return false;
  if (!seq.IsValid()) return false;
  picture_type = 0;
  rptfrm = tff = rff = 0;
  if (seq.profile == 3) {
    fcm = 0;
    // The second bit is read only after a 1: 0 gives 0, 10 gives 2, 11 gives 3.
    if (seq.interlace && br.GetBit() == 1) fcm = 2 + br.GetBit();
    if (fcm == 3) {
      // The 3-bit code covers both fields, but only the first field's type is kept: code 5 gives 3
      // (B).
      static const uint32_t kFieldPairType[8] = {1, 1, 2, 2, 3, 3, 4, 4};
      picture_type = kFieldPairType[br.GetBits(3) & 7];
    } else if (br.GetBit() == 0) {
      picture_type = 2;
    } else if (br.GetBit() == 0) {
      picture_type = 3;
    } else if (br.GetBit() == 0) {
      picture_type = 1;
    } else {
      picture_type = br.GetBit() == 0 ? 4 : 5;
    }
    if (seq.tfcntrflag) tfcntr = U8(br, 8);
    if (seq.pulldown) {
      if (!seq.interlace || seq.psf) {
        rptfrm = U8(br, 2);
      } else {
        tff = U8(br, 1);
        rff = U8(br, 1);
      }
    }
  } else {
    if (seq.finterpflag) interpfrm = U8(br, 1);
    frmcnt = U8(br, 2);
    if (seq.rangered) rangeredfrm = U8(br, 1);
    if (seq.maxbframes == 0) {
      picture_type = br.GetBit() ? 2 : 1;
    } else if (br.GetBit()) {
      picture_type = 2;
    } else {
      picture_type = br.GetBit() ? 1 : 3;
    }
  }
  // The minimum of 4 bytes covers just the start code, so a frame header cut short after it is
  // caught here.
  return SPL::CloseHeader(br, &needMoreData, &valid);
}

}  // namespace SPL_VC1
