/*
 * Reads a sequence parameter set into its record and derives the cropped picture rectangle and the
 * frame duration from it. Parse removes the start code and ParseRbsp does the reading in syntax
 * order, passing the optional parts to the scaling list, VUI and HRD readers. After a group of
 * reads Short separates missing bytes from bad values, and range checks follow it. `valid` is set
 * at the very end, so a valid record has passed the limits that the slice parser and the order
 * count code depend on.
 */
#include "spl/h264/h264_sps.h"

namespace SPL_H264 {

// Maps scan position to storage index for lists of 16. It holds each of 0 to 15 once, so
// ParseScalingList fills the whole list.
const uint8_t kScan4x4[16] = {0, 4, 1, 2, 5, 8, 12, 9, 6, 3, 7, 10, 13, 14, 11, 15};

// 8 x column + row of each position of the 8x8 frame zig-zag scan.
const uint8_t kScan8x8[64] = {0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40,
                              33, 26, 19, 12, 5,  6,  13, 20, 27, 34, 41, 48, 56, 49, 42, 35,
                              28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58, 51, 44, 37, 30,
                              23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

// Returns true when the list asks for the default matrix, which it does by making the very first
// scale 0. The list is then filled with 8, so the caller must heed the flag rather than the
// values. A count out of range returns false and leaves the list untouched.
bool ParseScalingList(SPL::BitstreamReader& br, uint16_t* list, int count) {
  if (count < 1 || count > 64) return false;
  const uint8_t* scan = count == 16 ? kScan4x4 : kScan8x8;
  int32_t lastScale = 8, nextScale = 8;
  bool useDefault = false;
  for (int j = 0; j < count; ++j) {
    if (nextScale != 0) {
      // From scale 8, a delta of 2 gives 266 % 256 = 10, and a delta of -8 gives 256 % 256 = 0,
      // which ends the coded values.
      int32_t delta = br.GetSE();
      // Remainder with the sign of the dividend, as the standard's arithmetic gives it.
      nextScale = static_cast<int32_t>((static_cast<int64_t>(lastScale) + delta + 256) % 256);
      useDefault = (scan[j] == 0 && nextScale == 0);
    }
    // After a 0 no more bits are read and the last scale is repeated to the end of the list.
    int32_t value = nextScale != 0 ? nextScale : lastScale;
    list[scan[j]] = static_cast<uint16_t>(value);
    lastScale = value;
  }
  return useDefault;
}

// Call it after a group of reads and before judging their values; otherwise the leftovers of an
// overrun would be refused as malformed and the caller would not learn that more bytes could help.
bool H264HdrSeqParSet::Short(const SPL::BitstreamReader& br) {
  if (br.HasError() || needMoreData) {
    valid = 0;
    needMoreData = 1;
    return true;
  }
  return false;
}

bool H264HdrSeqParSet::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  uint8_t b = 0;
  const uint8_t sc = StartOfUnit(*this, data, size, &b);
  if (sc == 0) return false;
  if (NalUnitType(b) != expectedNalUnitType || ForbiddenBit(b)) return false;
  startCodeLength = sc;
  nal_ref_idc = NalRefIdc(b);
  nal_unit_type = NalUnitType(b);
  // Passes the unit on from its header byte, which ParseRbsp reads and checks again because it can
  // also be called directly.
  return ParseRbsp(data + sc, size - sc);
}

bool H264HdrSeqParSet::ParseRbsp(const uint8_t* data, uint32_t size) {
  Reset();
  if (!data || size < 1) {
    needMoreData = 1;
    return false;
  }
  uint8_t b = data[0];
  if (NalUnitType(b) != expectedNalUnitType || ForbiddenBit(b)) return false;
  nal_ref_idc = NalRefIdc(b);
  nal_unit_type = NalUnitType(b);
  if (size < 2) {
    needMoreData = 1;
    return false;
  }
  SPL::BitstreamReader br(true);
  br.Init(data + 1, size - 1);

  // Profiles outside the switch below do not send the chroma format; 4:2:0 is implied for them.
  chroma_format_idc = 1;
  profile_idc = static_cast<uint8_t>(br.GetBits(8));
  constraint_set0_flag = static_cast<uint8_t>(br.GetBit());
  constraint_set1_flag = static_cast<uint8_t>(br.GetBit());
  constraint_set2_flag = static_cast<uint8_t>(br.GetBit());
  constraint_set3_flag = static_cast<uint8_t>(br.GetBit());
  constraint_set4_flag = static_cast<uint8_t>(br.GetBit());
  constraint_set5_flag = static_cast<uint8_t>(br.GetBit());
  reserved_zero_2bits = static_cast<uint8_t>(br.GetBits(2));
  if (Short(br)) return false;
  if (reserved_zero_2bits != 0) return false;

  level_idc = static_cast<uint8_t>(br.GetBits(8));
  seq_parameter_set_id = br.GetUE();
  if (Short(br)) return false;
  if (seq_parameter_set_id > kMaxSeqParameterSetId) return false;

  // These profiles alone carry the chroma, bit depth and scaling fields. A profile missing from
  // the list would have those bits read as frame_num and order count parameters.
  switch (profile_idc) {
    case 100:
    case 110:
    case 122:
    case 144:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128: {
      separate_colour_plane_flag = 0;
      chroma_format_idc = br.GetUE();
      if (chroma_format_idc == 3) separate_colour_plane_flag = static_cast<uint8_t>(br.GetBit());
      bit_depth_luma_minus8 = br.GetUE();
      bit_depth_chroma_minus8 = br.GetUE();
      qpprime_y_zero_transform_bypass_flag = static_cast<uint8_t>(br.GetBit());
      seq_scaling_matrix_present_flag = static_cast<uint8_t>(br.GetBit());
      if (Short(br)) return false;
      // The limit of 4 admits sample depths up to 12 bits.
      if (chroma_format_idc > 3 || bit_depth_chroma_minus8 > 4 || bit_depth_luma_minus8 > 4) {
        return false;
      }
      if (seq_scaling_matrix_present_flag) {
        // Twelve lists with 4:4:4 chroma; the record has room for all of them.
        int lists = chroma_format_idc == 3 ? 12 : 8;
        for (int i = 0; i < lists; ++i) {
          seq_scaling_list_present_flag[i] = static_cast<uint8_t>(br.GetBit());
          // An absent list is not filled in here; its present flag stays 0 for whoever uses the
          // matrices.
          if (!seq_scaling_list_present_flag[i]) continue;
          // Lists 0 to 5 are 4x4 and the rest 8x8, hence the index shift by 6.
          bool def = i < 6 ? ParseScalingList(br, ScalingList4x4[i], 16)
                           : ParseScalingList(br, ScalingList8x8[i - 6], 64);
          UseDefaultScalingMatrixFlag[i] = def ? 1 : 0;
          // Leaves the loop only; the next Short call reports the shortage.
          if (br.HasError()) break;
        }
      }
      break;
    }
    default:
      break;
  }

  log2_max_frame_num_minus4 = br.GetUE();
  uint32_t pocType = br.GetUE();
  pic_order_cnt_type = static_cast<uint8_t>(pocType);
  if (Short(br)) return false;
  // The standard allows 0 to 12: larger widths would need more than 16 bits per field.
  if (log2_max_frame_num_minus4 > kMaxLog2MaxMinus4) return false;
  if (pic_order_cnt_type > 2) return false;

  // Type 2 has no fields of its own, since its count follows from frame_num.
  if (pic_order_cnt_type == 0) {
    log2_max_pic_order_cnt_lsb_minus4 = br.GetUE();
    if (Short(br)) return false;
    if (log2_max_pic_order_cnt_lsb_minus4 > kMaxLog2MaxMinus4) return false;
  } else if (pic_order_cnt_type == 1) {
    delta_pic_order_always_zero_flag = static_cast<uint8_t>(br.GetBit());
    offset_for_non_ref_pic = br.GetSE();
    offset_for_top_to_bottom_field = br.GetSE();
    uint32_t cycle = br.GetUE();
    if (Short(br)) return false;
    // A longer cycle is not H.264; it would drive a read loop of up to 2^32 values.
    if (cycle > kMaxRefFramesInPocCycle) return false;
    num_ref_frames_in_pic_order_cnt_cycle = static_cast<int32_t>(cycle);
    for (uint32_t i = 0; i < cycle; ++i) offset_for_ref_frame[i] = br.GetSE();
    if (Short(br)) return false;
  }

  max_num_ref_frames = br.GetUE();
  gaps_in_frame_num_value_allowed_flag = static_cast<uint8_t>(br.GetBit());
  // The dimensions get no range check, so code that multiplies them has to allow for very large
  // values.
  pic_width_in_mbs_minus1 = br.GetUE();
  pic_height_in_map_units_minus1 = br.GetUE();
  frame_mbs_only_flag = static_cast<uint8_t>(br.GetBit());
  if (!frame_mbs_only_flag) mb_adaptive_frame_field_flag = static_cast<uint8_t>(br.GetBit());
  direct_8x8_inference_flag = static_cast<uint8_t>(br.GetBit());
  frame_cropping_flag = static_cast<uint8_t>(br.GetBit());
  if (frame_cropping_flag) {
    frame_crop_left_offset = br.GetUE();
    frame_crop_right_offset = br.GetUE();
    frame_crop_top_offset = br.GetUE();
    frame_crop_bottom_offset = br.GetUE();
  }
  vui_parameters_present_flag = static_cast<uint8_t>(br.GetBit());
  bool vuiOk = true;
  if (vui_parameters_present_flag && !br.HasError()) vuiOk = ParseVui(br);
  // Short has to come before the vuiOk test, because ParseHrd returns false both for missing bytes
  // and for a bad schedule count. In the second case needMoreData is 0 and the set is refused as
  // malformed.
  if (Short(br)) return false;
  if (!vuiOk) return false;

  // The multiview profiles continue with a bit that must be 1 and then the view count. What
  // follows the count is not read.
  if (profile_idc == 118 || profile_idc == 128) {
    if (br.GetBit() != 1) {
      if (Short(br)) return false;
      return false;
    }
    num_views_minus1 = br.GetUE();
    if (Short(br)) return false;
  }
  valid = 1;
  return true;
}

// Returns false only when an HRD part fails. Other shortages stay recorded in the reader for the
// caller's Short, and the values are stored without range checks.
bool H264HdrSeqParSet::ParseVui(SPL::BitstreamReader& br) {
  aspect_ratio_info_present_flag = static_cast<uint8_t>(br.GetBit());
  if (aspect_ratio_info_present_flag) {
    aspect_ratio_idc = br.GetBits(8);
    // 255 means that the sample aspect ratio is written out as width and height instead of chosen
    // from the standard's table.
    if (aspect_ratio_idc == 255) {
      sar_width = br.GetBits(16);
      sar_height = br.GetBits(16);
    }
  }
  overscan_info_present_flag = static_cast<uint8_t>(br.GetBit());
  if (overscan_info_present_flag) overscan_appropriate_flag = static_cast<uint8_t>(br.GetBit());
  video_signal_type_present_flag = static_cast<uint8_t>(br.GetBit());
  if (video_signal_type_present_flag) {
    video_format = br.GetBits(3);
    video_full_range_flag = static_cast<uint8_t>(br.GetBit());
    colour_description_present_flag = static_cast<uint8_t>(br.GetBit());
    if (colour_description_present_flag) {
      colour_primaries = br.GetBits(8);
      transfer_characteristics = br.GetBits(8);
      matrix_coefficients = br.GetBits(8);
    }
  }
  chroma_loc_info_present_flag = static_cast<uint8_t>(br.GetBit());
  if (chroma_loc_info_present_flag) {
    chroma_sample_loc_type_top_field = br.GetUE();
    chroma_sample_loc_type_bottom_field = br.GetUE();
  }
  timing_info_present_flag = static_cast<uint8_t>(br.GetBit());
  if (timing_info_present_flag) {
    num_units_in_tick = br.GetBits(32);
    time_scale = br.GetBits(32);
    fixed_frame_rate_flag = static_cast<uint8_t>(br.GetBit());
  }
  nal_hrd_parameters_present_flag = static_cast<uint8_t>(br.GetBit());
  if (nal_hrd_parameters_present_flag) {
    // Read into a temporary so that nalHrd is replaced only once ParseHrd has succeeded; vclHrd
    // below works the same way.
    H264HrdParams tmp;
    if (!ParseHrd(br, tmp)) return false;
    nalHrd = tmp;
  }
  vcl_hrd_parameters_present_flag = static_cast<uint8_t>(br.GetBit());
  if (vcl_hrd_parameters_present_flag) {
    H264HrdParams tmp;
    if (!ParseHrd(br, tmp)) return false;
    vclHrd = tmp;
  }
  // The flag is sent once, when at least one of the two HRD sets is present.
  if (nal_hrd_parameters_present_flag || vcl_hrd_parameters_present_flag) {
    low_delay_hrd_flag = static_cast<uint8_t>(br.GetBit());
  }
  pic_struct_present_flag = static_cast<uint8_t>(br.GetBit());
  bitstream_restriction_flag = static_cast<uint8_t>(br.GetBit());
  if (bitstream_restriction_flag) {
    motion_vectors_over_pic_boundaries_flag = static_cast<uint8_t>(br.GetBit());
    max_bytes_per_pic_denom = br.GetUE();
    max_bits_per_mb_denom = br.GetUE();
    log2_max_mv_length_horizontal = br.GetUE();
    log2_max_mv_length_vertical = br.GetUE();
    max_num_reorder_frames = br.GetUE();
    max_dec_frame_buffering = br.GetUE();
  }
  return true;
}

bool H264HdrSeqParSet::ParseHrd(SPL::BitstreamReader& br, H264HrdParams& hrd) {
  hrd.cpb_cnt_minus1 = br.GetUE();
  if (br.HasError() || needMoreData) {
    valid = 0;
    needMoreData = 1;
    return false;
  }
  // Must precede the loop, which runs up to and including cpb_cnt_minus1 and writes to arrays of
  // kMaxCpbCnt entries.
  if (hrd.cpb_cnt_minus1 >= kMaxCpbCnt) {
    valid = 0;
    needMoreData = 0;
    return false;
  }
  hrd.bit_rate_scale = br.GetBits(4);
  hrd.cpb_size_scale = br.GetBits(4);
  for (uint32_t i = 0; i <= hrd.cpb_cnt_minus1; ++i) {
    hrd.bit_rate_value_minus1[i] = br.GetUE();
    hrd.cpb_size_value_minus1[i] = br.GetUE();
    hrd.cbr_flag[i] = static_cast<uint8_t>(br.GetBit());
  }
  // These lengths give the bit widths of the delays in the timing SEI payloads, so a misread here
  // would garble those messages too.
  hrd.initial_cpb_removal_delay_length_minus1 = br.GetBits(5);
  hrd.cpb_removal_delay_length_minus1 = br.GetBits(5);
  hrd.dpb_output_delay_length_minus1 = br.GetBits(5);
  hrd.time_offset_length = br.GetBits(5);
  return true;
}

// Returns the visible area in luma samples, with right and bottom exclusive. For 120 x 68
// macroblocks of 4:2:0 frames the full size is 1920 x 1088; a bottom offset of 4 in units of 2
// removes 8 rows and leaves 1080.
H264Rect H264HdrSeqParSet::GetCropRect(H264Rect* out) const {
  H264Rect r;
  // When field coding is allowed, a map unit covers two macroblock rows of the frame, so heights
  // and vertical crop units double.
  const uint64_t f = frame_mbs_only_flag ? 1 : 2;
  // 64-bit intermediates: sizes from a hostile unit must not wrap.
  uint64_t right = 16ull * (static_cast<uint64_t>(pic_width_in_mbs_minus1) + 1);
  uint64_t bottom = 16ull * (static_cast<uint64_t>(pic_height_in_map_units_minus1) + 1) * f;
  uint64_t left = 0, top = 0;
  if (frame_cropping_flag) {
    uint64_t cx = 1, cy = f;
    // Crop offsets count chroma samples, so the luma step is 2 in each direction where chroma is
    // subsampled.
    switch (ChromaArrayType()) {
      case 1:
        cx = 2;
        cy = 2 * f;
        break;
      case 2:
        cx = 2;
        cy = f;
        break;
      default:
        break;  // 0 and 3: (1, f)
    }
    uint64_t v = cx * frame_crop_left_offset;
    // An offset is applied only if at least one column or row remains; a larger one is ignored by
    // itself and the others still count. Left is taken off before right is tested, and top before
    // bottom.
    if (v < right - left) left += v;
    v = cx * frame_crop_right_offset;
    if (v < right - left) right -= v;
    v = cy * frame_crop_top_offset;
    if (v < bottom - top) top += v;
    v = cy * frame_crop_bottom_offset;
    if (v < bottom - top) bottom -= v;
  }
  r.top = static_cast<uint32_t>(top);
  r.left = static_cast<uint32_t>(left);
  r.bottom = static_cast<uint32_t>(bottom > 0xFFFFFFFFu ? 0xFFFFFFFFu : bottom);
  r.right = static_cast<uint32_t>(right > 0xFFFFFFFFu ? 0xFFFFFFFFu : right);
  if (out) *out = r;
  return r;
}

// The result is in units of 100 ns, with 333333 (30 frames per second) when nothing better is
// known.
uint32_t H264HdrSeqParSet::GetFrameDuration() const {
  if (!valid) return 333333;
  if (vui_parameters_present_flag && timing_info_present_flag && time_scale != 0 &&
      num_units_in_tick != 0) {
    if (static_cast<uint32_t>(time_scale * 20u) / num_units_in_tick == 0) return 333333;
    // A frame lasts two ticks, hence 20000000 and not 10000000. With num_units_in_tick 1001 and
    // time_scale 60000 this gives 333666, with 1 and 50 it gives 400000. The 64-bit product cannot
    // overflow.
    return static_cast<uint32_t>(20000000ull * num_units_in_tick / time_scale);
  }
  // Without timing information the uncropped height decides: 576 and 288 lines are taken as 25
  // frames per second. For example, 18 map units with field coding give 18 x 16 x 2 = 576.
  uint64_t h = 16ull * (static_cast<uint64_t>(pic_height_in_map_units_minus1) + 1);
  if (!frame_mbs_only_flag) h *= 2;
  return (h == 576 || h == 288) ? 400000 : 333333;
}

}  // namespace SPL_H264
