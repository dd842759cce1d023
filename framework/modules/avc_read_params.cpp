// Parameter sets and slice headers of the H.264 read module.
#include <cstring>

#include "framework/avc_bits.h"
#include "framework/modules/avc_read_module.h"

namespace {

// Walks an RBSP with the stateless readers; any code that runs past the end marks it bad.
struct RbspBits {
  const uint8_t* data;
  uint32_t size;
  uint64_t pos = 0;
  bool bad = false;

  uint64_t U(uint32_t n) {
    const uint64_t v = AvcReadU(data, size, static_cast<uint32_t>(pos), n);
    Advance(n);
    return v;
  }
  uint64_t Ue() {
    uint32_t used = 0;
    const uint64_t v = AvcReadUe(data, size, static_cast<uint32_t>(pos), &used);
    if (v == UINT64_MAX) bad = true;
    Advance(used);
    return v;
  }
  int64_t Se() {
    uint32_t used = 0;
    const int64_t v = AvcReadSe(data, size, static_cast<uint32_t>(pos), &used);
    if (v == INT64_MAX) bad = true;
    Advance(used);
    return v;
  }
  void Advance(uint32_t n) {
    pos += n;
    if (pos > static_cast<uint64_t>(size) * 8) bad = true;
  }
};

// The RBSP of the NAL unit after its header byte, at most cap bytes: each 00 00 03 becomes
// 00 00; the last two bytes are copied as they are.
uint32_t RbspCopy(const uint8_t* nal, uint32_t size, uint8_t* out, uint32_t cap) {
  uint32_t n = 0;
  uint32_t i = 1;
  while (i < size && n < cap) {
    if (i + 2 < size && nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] == 3) {
      out[n++] = 0;
      if (n < cap) out[n++] = 0;
      i += 3;
      continue;
    }
    out[n++] = nal[i++];
  }
  return n;
}

// The largest picture H.264's levels allow is 139,264 macroblocks (level 6.2); widths and
// heights in macroblocks beyond this bound are not pictures.
constexpr uint64_t kMaxMbsPerSide = 8192;

}  // namespace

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

QuorError AvcParseSps(AvcReadHandle* h, const uint8_t* nal, uint32_t size) {
  if (h == nullptr || nal == nullptr || size == 0) return QUOR_ERR_INVALID_ARG;
  // A sequence parameter set takes well under this (255 POC offsets and a VUI included); a
  // longer unit is read as far as this and no further.
  uint8_t rbsp[4096];
  const uint32_t n = RbspCopy(nal, size, rbsp, sizeof rbsp);
  AvcSpsInfo& s = h->sps;
  std::memset(&s, 0, sizeof s);
  RbspBits b{rbsp, n};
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
    if (s.seq_scaling_matrix_present_flag) return QUOR_ERR_SPS_UNSUPPORTED;
  }
  const uint64_t frameNumBits = b.Ue();
  const uint64_t pocType = b.Ue();
  // H.264 bounds: both lengths 0..12 (at most 16 bits), POC types 0..2.
  if (frameNumBits > 12 || pocType > 2) return QUOR_ERR_GENERAL;
  s.log2_max_frame_num_minus4 = static_cast<uint8_t>(frameNumBits);
  s.pic_order_cnt_type = static_cast<uint8_t>(pocType);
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
    for (uint64_t i = 0; i < cycle && !b.bad; ++i) {
      s.offset_for_ref_frame[i] = static_cast<int32_t>(b.Se());
    }
  }
  s.max_num_ref_frames = static_cast<uint8_t>(b.Ue());
  s.gaps_in_frame_num_value_allowed_flag = static_cast<uint8_t>(b.U(1));
  const uint64_t width = b.Ue();
  const uint64_t height = b.Ue();
  if (width >= kMaxMbsPerSide || height >= kMaxMbsPerSide) return QUOR_ERR_GENERAL;
  s.pic_width_in_mbs_minus1 = static_cast<uint32_t>(width);
  s.pic_height_in_map_units_minus1 = static_cast<uint32_t>(height);
  s.frame_mbs_only_flag = static_cast<uint8_t>(b.U(1));
  if (!s.frame_mbs_only_flag) s.mb_adaptive_frame_field_flag = static_cast<uint8_t>(b.U(1));
  s.direct_8x8_inference_flag = static_cast<uint8_t>(b.U(1));
  s.frame_cropping_flag = static_cast<uint8_t>(b.U(1));
  if (s.frame_cropping_flag) {
    uint64_t crop[4];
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
  if (s.vui_parameters_present_flag) {
    s.aspect_ratio_info_present_flag = static_cast<uint8_t>(b.U(1));
    if (s.aspect_ratio_info_present_flag) {
      s.aspect_ratio_idc = static_cast<uint8_t>(b.U(8));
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
      s.num_units_in_tick = static_cast<uint32_t>(b.U(32));
      s.time_scale = static_cast<uint32_t>(b.U(32));
      s.fixed_frame_rate_flag = static_cast<uint8_t>(b.U(1));
    }
  }
  if (b.bad) return QUOR_ERR_GENERAL;
  return QUOR_OK;
}

QuorError AvcParseSliceHeader(const AvcReadHandle* h, const uint8_t* nal, uint32_t size,
                              AvcSliceHeader* out, uint32_t nalUnitType) {
  if (h == nullptr || nal == nullptr || size == 0 || out == nullptr) return QUOR_ERR_INVALID_ARG;
  // The fields read here take at most about 200 bits.
  uint8_t rbsp[64];
  const uint32_t n = RbspCopy(nal, size, rbsp, sizeof rbsp);
  const AvcSpsInfo& s = h->sps;
  std::memset(out, 0, sizeof *out);
  RbspBits b{rbsp, n};
  out->first_mb_in_slice = static_cast<uint32_t>(b.Ue());
  out->slice_type = static_cast<uint32_t>(b.Ue());
  out->pic_parameter_set_id = static_cast<uint32_t>(b.Ue());
  if (s.separate_colour_plane_flag) out->colour_plane_id = static_cast<uint32_t>(b.U(2));
  out->frame_num = static_cast<uint32_t>(b.U(s.log2_max_frame_num_minus4 + 4u));
  if (!s.frame_mbs_only_flag) {
    out->field_pic_flag = static_cast<uint32_t>(b.U(1));
    if (out->field_pic_flag) out->bottom_field_flag = static_cast<uint32_t>(b.U(1));
  }
  if (nalUnitType == 5) out->idr_pic_id = static_cast<uint32_t>(b.Ue());
  if (s.pic_order_cnt_type == 0) {
    out->pic_order_cnt_lsb = static_cast<uint32_t>(b.U(s.log2_max_pic_order_cnt_lsb_minus4 + 4u));
  }
  return b.bad ? QUOR_ERR_GENERAL : QUOR_OK;
}
