/*
 * Decodes an H.264 sequence parameter set NAL unit into an AvcSpsInfo. The unit is first unescaped
 * into a stack buffer, then one AvcBitCursor walks it in bitstream order; the fields carry no
 * tags, so a skipped or extra read shifts everything after it. Values that bound loops or picture
 * sizes are range checked before they are stored. Running out of data is not checked at each read:
 * the cursor stays failed and gives zeros, and the failure is picked up at a few later points. The
 * VUI is read up to its timing fields, and its tail only on request.
 */
#include "framework/avc_sps.h"

#include <cstring>

#include "framework/avc_bits.h"

namespace {

// The largest picture H.264's levels allow is 139,264 macroblocks (level 6.2); widths and
// heights in macroblocks beyond this bound are not pictures.
constexpr uint64_t kMaxMbsPerSide = 8192;

// A sequence parameter set takes well under this (255 POC offsets, two HRD sets and the rest
// of the VUI included); a longer unit is read as far as this and no further.
constexpr uint32_t kMaxRbsp = 4096;

// Reads one HRD parameter set. The count is checked first because it indexes the arrays; it is
// stored minus one, so 0 still means one entry and 31 means 32. A cursor that fails midway gives
// zeros for the rest of this bounded loop, and the return value reports it.
bool ReadHrd(AvcBitCursor* b, AvcHrdInfo* h) {
  const uint64_t count = b->Ue();
  if (count > 31) return false;
  h->cpb_cnt_minus1 = static_cast<uint32_t>(count);
  h->bit_rate_scale = static_cast<uint8_t>(b->U(4));
  h->cpb_size_scale = static_cast<uint8_t>(b->U(4));
  for (uint32_t i = 0; i <= h->cpb_cnt_minus1; ++i) {
    h->bit_rate_value_minus1[i] = static_cast<uint32_t>(b->Ue());
    h->cpb_size_value_minus1[i] = static_cast<uint32_t>(b->Ue());
    h->cbr_flag[i] = static_cast<uint8_t>(b->U(1));
  }
  h->initial_cpb_removal_delay_length_minus1 = static_cast<uint8_t>(b->U(5));
  h->cpb_removal_delay_length_minus1 = static_cast<uint8_t>(b->U(5));
  h->dpb_output_delay_length_minus1 = static_cast<uint8_t>(b->U(5));
  h->time_offset_length = static_cast<uint8_t>(b->U(5));
  return !b->failed;
}

// The VUI after its timing information: the HRD parameters and the bitstream restriction.
bool ReadVuiTail(AvcBitCursor* b, AvcSpsInfo* s) {
  s->nal_hrd_parameters_present_flag = static_cast<uint8_t>(b->U(1));
  if (s->nal_hrd_parameters_present_flag && !ReadHrd(b, &s->nal_hrd)) return false;
  s->vcl_hrd_parameters_present_flag = static_cast<uint8_t>(b->U(1));
  if (s->vcl_hrd_parameters_present_flag && !ReadHrd(b, &s->vcl_hrd)) return false;
  // The flag is in the stream only when at least one HRD set is. Its value is not kept, but the
  // bit must be consumed or the fields below would be read one bit off.
  if (s->nal_hrd_parameters_present_flag || s->vcl_hrd_parameters_present_flag) {
    b->U(1);  // low_delay_hrd_flag
  }
  s->pic_struct_present_flag = static_cast<uint8_t>(b->U(1));
  s->bitstream_restriction_flag = static_cast<uint8_t>(b->U(1));
  // Without the restriction block these fields stay 0, so a caller must look at the flag to tell
  // an absent value from a coded 0.
  if (s->bitstream_restriction_flag) {
    s->motion_vectors_over_pic_boundaries_flag = static_cast<uint8_t>(b->U(1));
    s->max_bytes_per_pic_denom = static_cast<uint8_t>(b->Ue());
    s->max_bits_per_mb_denom = static_cast<uint8_t>(b->Ue());
    s->log2_max_mv_length_horizontal = static_cast<uint8_t>(b->Ue());
    s->log2_max_mv_length_vertical = static_cast<uint8_t>(b->Ue());
    s->max_num_reorder_frames = static_cast<uint8_t>(b->Ue());
    s->max_dec_frame_buffering = static_cast<uint8_t>(b->Ue());
  }
  return !b->failed;
}

}  // namespace

// Decides whether the parser expects the chroma format, bit depth and scaling fields after the
// parameter set id. For other profiles those fields stay 0 in the info, so chroma_format_idc 0
// alone does not mean monochrome.
bool AvcIsHighProfile(uint8_t profile) {
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
      return true;
    default:
      return false;
  }
}

// nal starts at the NAL header byte, without a start code; that byte is skipped, not checked. info
// is cleared first and filled as the parse goes, so after an error it may hold part of the fields.
// vuiBitPosition may be null and is written only when a VUI is present.
QuorError AvcParseSpsUnit(const uint8_t* nal, uint32_t size, AvcSpsExtent extent, AvcSpsInfo* info,
                          uint32_t* vuiBitPosition) {
  if (!info || (!nal && size > 0)) return QUOR_ERR_INVALID_ARG;
  std::memset(info, 0, sizeof *info);
  uint8_t rbsp[kMaxRbsp];
  // A unit of 0 or 1 bytes gives an empty RBSP: the first read fails, the zeros pass the range
  // checks, and the parse ends with QUOR_ERR_GENERAL at the check before the VUI.
  const uint32_t n = size > 1 ? AvcRbspCopy(nal + 1, size - 1, rbsp, sizeof rbsp) : 0;
  AvcBitCursor b{rbsp, n};
  AvcSpsInfo& s = *info;
  s.profile_idc = static_cast<uint8_t>(b.U(8));
  s.constraint_byte = static_cast<uint8_t>(b.U(8));
  s.level_idc = static_cast<uint8_t>(b.U(8));
  const uint64_t id = b.Ue();
  if (id > 31) return QUOR_ERR_GENERAL;
  s.seq_parameter_set_id = static_cast<uint8_t>(id);
  if (AvcIsHighProfile(s.profile_idc)) {
    const uint64_t chroma = b.Ue();
    if (chroma > 3) return QUOR_ERR_GENERAL;
    s.chroma_format_idc = static_cast<uint8_t>(chroma);
    if (chroma == 3) s.separate_colour_plane_flag = static_cast<uint8_t>(b.U(1));
    const uint64_t luma = b.Ue();
    const uint64_t chromaDepth = b.Ue();
    if (luma > 6 || chromaDepth > 6) return QUOR_ERR_GENERAL;
    s.bit_depth_luma_minus8 = static_cast<uint8_t>(luma);
    s.bit_depth_chroma_minus8 = static_cast<uint8_t>(chromaDepth);
    s.qpprime_y_zero_transform_bypass_flag = static_cast<uint8_t>(b.U(1));
    s.seq_scaling_matrix_present_flag = static_cast<uint8_t>(b.U(1));
    // The scaling lists are not decoded, and without their length the following fields cannot be
    // found, so the parse stops with an error code of its own.
    if (s.seq_scaling_matrix_present_flag) return QUOR_ERR_SPS_UNSUPPORTED;
  }
  const uint64_t frameNumBits = b.Ue();
  const uint64_t pocType = b.Ue();
  // H.264 bounds: both lengths 0..12 (at most 16 bits), POC types 0..2.
  if (frameNumBits > 12 || pocType > 2) return QUOR_ERR_GENERAL;
  s.log2_max_frame_num_minus4 = static_cast<uint8_t>(frameNumBits);
  s.pic_order_cnt_type = static_cast<uint8_t>(pocType);
  // Type 2 has no further fields, so neither branch runs for it.
  if (pocType == 0) {
    const uint64_t lsbBits = b.Ue();
    if (lsbBits > 12) return QUOR_ERR_GENERAL;
    s.log2_max_pic_order_cnt_lsb_minus4 = static_cast<uint8_t>(lsbBits);
  } else if (pocType == 1) {
    s.delta_pic_order_always_zero_flag = static_cast<uint8_t>(b.U(1));
    s.offset_for_non_ref_pic = static_cast<int32_t>(b.Se());
    s.offset_for_top_to_bottom_field = static_cast<int32_t>(b.Se());
    const uint64_t cycle = b.Ue();
    if (cycle > 255) return QUOR_ERR_GENERAL;
    s.num_ref_frames_in_pic_order_cnt_cycle = static_cast<uint8_t>(cycle);
    // The bound of 255 limits the table of offsets, and the failed test ends the loop early on a
    // truncated unit.
    for (uint64_t i = 0; i < cycle && !b.failed; ++i) {
      s.offset_for_ref_frame[i] = static_cast<int32_t>(b.Se());
    }
  }
  const uint64_t refs = b.Ue();
  if (refs > 16) return QUOR_ERR_GENERAL;
  s.max_num_ref_frames = static_cast<uint8_t>(refs);
  s.gaps_in_frame_num_value_allowed_flag = static_cast<uint8_t>(b.U(1));
  const uint64_t width = b.Ue();
  const uint64_t height = b.Ue();
  if (width >= kMaxMbsPerSide || height >= kMaxMbsPerSide) return QUOR_ERR_GENERAL;
  s.pic_width_in_mbs_minus1 = static_cast<uint32_t>(width);
  // Counted in map units, which cover two macroblock rows when frame_mbs_only_flag is 0. A height
  // of 1088 is coded as 67 for frame-only video but as 33 otherwise.
  s.pic_height_in_map_units_minus1 = static_cast<uint32_t>(height);
  s.frame_mbs_only_flag = static_cast<uint8_t>(b.U(1));
  if (!s.frame_mbs_only_flag) s.mb_adaptive_frame_field_flag = static_cast<uint8_t>(b.U(1));
  s.direct_8x8_inference_flag = static_cast<uint8_t>(b.U(1));
  s.frame_cropping_flag = static_cast<uint8_t>(b.U(1));
  if (s.frame_cropping_flag) {
    uint64_t crop[4];
    // The order is left, right, top, bottom, in crop units and not in pixels. Progressive 4:2:0
    // video of 1080 lines is coded as 1088 with a bottom offset of 4, each unit being two lines.
    for (uint64_t& c : crop) {
      c = b.Ue();
      if (c > 0xFFFF) return QUOR_ERR_GENERAL;
    }
    s.frame_crop_left_offset = static_cast<uint16_t>(crop[0]);
    s.frame_crop_right_offset = static_cast<uint16_t>(crop[1]);
    s.frame_crop_top_offset = static_cast<uint16_t>(crop[2]);
    s.frame_crop_bottom_offset = static_cast<uint16_t>(crop[3]);
  }
  s.vui_parameters_present_flag = static_cast<uint8_t>(b.U(1));
  // The first look at the cursor's state: a read past the end anywhere above surfaces here, before
  // the zeros it produced can pass as a valid set.
  if (b.failed) return QUOR_ERR_GENERAL;
  if (!s.vui_parameters_present_flag) return QUOR_OK;
  // This position counts bits of the unescaped RBSP, not of nal. With one 03 byte removed before
  // it, position 80 lies at bit 80 + 8 + 8 = 96 of the unit, header byte included.
  if (vuiBitPosition) *vuiBitPosition = b.pos;
  s.aspect_ratio_info_present_flag = static_cast<uint8_t>(b.U(1));
  if (s.aspect_ratio_info_present_flag) {
    s.aspect_ratio_idc = static_cast<uint8_t>(b.U(8));
    // Only the value 255 is followed by an explicit ratio; for the others sar_width and sar_height
    // stay 0.
    if (s.aspect_ratio_idc == 255) {
      s.sar_width = static_cast<uint16_t>(b.U(16));
      s.sar_height = static_cast<uint16_t>(b.U(16));
    }
  }
  s.overscan_info_present_flag = static_cast<uint8_t>(b.U(1));
  if (s.overscan_info_present_flag) s.overscan_appropriate_flag = static_cast<uint8_t>(b.U(1));
  s.video_signal_type_present_flag = static_cast<uint8_t>(b.U(1));
  if (s.video_signal_type_present_flag) {
    s.video_format = static_cast<uint8_t>(b.U(3));
    s.video_full_range_flag = static_cast<uint8_t>(b.U(1));
    s.colour_description_present_flag = static_cast<uint8_t>(b.U(1));
    if (s.colour_description_present_flag) {
      s.colour_primaries = static_cast<uint8_t>(b.U(8));
      s.transfer_characteristics = static_cast<uint8_t>(b.U(8));
      s.matrix_coefficients = static_cast<uint8_t>(b.U(8));
    }
  }
  s.chroma_loc_info_present_flag = static_cast<uint8_t>(b.U(1));
  if (s.chroma_loc_info_present_flag) {
    s.chroma_sample_loc_type_top_field = static_cast<uint8_t>(b.Ue());
    s.chroma_sample_loc_type_bottom_field = static_cast<uint8_t>(b.Ue());
  }
  s.timing_info_present_flag = static_cast<uint8_t>(b.U(1));
  if (s.timing_info_present_flag) {
    // Stored as coded. A tick counts fields, so 1001 and 60000 stand for 29.97 frames per second,
    // not 59.94.
    s.num_units_in_tick = static_cast<uint32_t>(b.U(32));
    s.time_scale = static_cast<uint32_t>(b.U(32));
    s.fixed_frame_rate_flag = static_cast<uint8_t>(b.U(1));
  }
  // With any other extent the parse ends after the timing fields: the tail fields stay 0 and
  // damage in the tail goes unreported.
  if (extent == AvcSpsExtent::kWhole && !ReadVuiTail(&b, &s)) return QUOR_ERR_GENERAL;
  return b.failed ? QUOR_ERR_GENERAL : QUOR_OK;
}
