// H.264 sequence parameter set (NAL unit type 7) with its VUI and HRD parameters, and the
// subset sequence parameter set of two-view (MVC) streams (type 15, same record).
//
// The record holds no pointers: a member-wise copy is a complete copy.
#pragma once

#include <cstdint>

#include "spl/base/spl_aspect.h"
#include "spl/base/spl_bitstream.h"
#include "spl/base/spl_header.h"
#include "spl/h264/h264_nal.h"

namespace SPL_H264 {

// HRD parameters (H.264 E.1.2).
struct H264HrdParams {
  uint32_t cpb_cnt_minus1 = 0;
  uint32_t bit_rate_scale = 0;
  uint32_t cpb_size_scale = 0;
  uint32_t bit_rate_value_minus1[kMaxCpbCnt] = {};
  uint32_t cpb_size_value_minus1[kMaxCpbCnt] = {};
  uint8_t cbr_flag[kMaxCpbCnt] = {};
  uint32_t initial_cpb_removal_delay_length_minus1 = 0;
  uint32_t cpb_removal_delay_length_minus1 = 0;
  uint32_t dpb_output_delay_length_minus1 = 0;
  uint32_t time_offset_length = 0;
};

// Rectangle in luma samples; bottom and right are exclusive.
struct H264Rect {
  uint32_t top = 0;
  uint32_t left = 0;
  uint32_t bottom = 0;
  uint32_t right = 0;
};

// Scan position -> storage index of the 4x4 and 8x8 scaling lists (column-major storage).
extern const uint8_t kScan4x4[16];
extern const uint8_t kScan8x8[64];

class H264HdrSeqParSet : public SPL::BaseHeaderSimple {
 public:
  H264HdrSeqParSet() = default;

  // `data` at the start code.
  virtual bool Parse(const uint8_t* data, uint32_t size);
  // `data` at the NAL header byte, `size` bytes from there.
  bool ParseRbsp(const uint8_t* data, uint32_t size);
  bool ParseVui(SPL::BitstreamReader& br);
  bool ParseHrd(SPL::BitstreamReader& br, H264HrdParams& hrd);

  H264Rect GetCropRect(H264Rect* out = nullptr) const;
  // Default frame duration in 100-ns units.
  uint32_t GetFrameDuration() const;
  // 0 when chroma is coded with the luma plane (4:0:0 or separate colour planes).
  uint32_t ChromaArrayType() const {
    if (separate_colour_plane_flag && chroma_format_idc == 3) return 0;
    return chroma_format_idc > 3 ? 0 : chroma_format_idc;
  }

  uint32_t expectedNalUnitType = 7;
  uint8_t startCodeLength = 0;
  uint8_t nal_ref_idc = 0;
  uint8_t nal_unit_type = 0;
  uint8_t profile_idc = 0;
  uint8_t constraint_set0_flag = 0;
  uint8_t constraint_set1_flag = 0;
  uint8_t constraint_set2_flag = 0;
  uint8_t constraint_set3_flag = 0;
  uint8_t constraint_set4_flag = 0;
  uint8_t constraint_set5_flag = 0;
  uint8_t reserved_zero_2bits = 0;
  uint8_t level_idc = 0;
  uint32_t seq_parameter_set_id = 0;
  uint32_t log2_max_frame_num_minus4 = 0;
  uint8_t pic_order_cnt_type = 0;
  uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  uint8_t delta_pic_order_always_zero_flag = 0;
  int32_t offset_for_non_ref_pic = 0;
  int32_t offset_for_top_to_bottom_field = 0;
  int32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
  int32_t offset_for_ref_frame[kMaxRefFramesInPocCycle] = {};
  uint32_t max_num_ref_frames = 0;
  uint8_t gaps_in_frame_num_value_allowed_flag = 0;
  uint32_t pic_width_in_mbs_minus1 = 0;
  uint32_t pic_height_in_map_units_minus1 = 0;
  uint8_t frame_mbs_only_flag = 0;
  uint8_t mb_adaptive_frame_field_flag = 0;
  uint8_t direct_8x8_inference_flag = 0;
  uint8_t frame_cropping_flag = 0;
  uint32_t frame_crop_left_offset = 0;
  uint32_t frame_crop_right_offset = 0;
  uint32_t frame_crop_top_offset = 0;
  uint32_t frame_crop_bottom_offset = 0;
  uint8_t vui_parameters_present_flag = 0;
  uint32_t chroma_format_idc = 0;
  uint32_t bit_depth_luma_minus8 = 0;
  uint32_t bit_depth_chroma_minus8 = 0;
  uint8_t qpprime_y_zero_transform_bypass_flag = 0;
  uint8_t separate_colour_plane_flag = 0;
  uint8_t seq_scaling_matrix_present_flag = 0;
  // Twelve lists with 4:4:4 chroma (six 4x4, six 8x8), eight otherwise.
  uint8_t seq_scaling_list_present_flag[12] = {};
  uint16_t ScalingList4x4[6][16] = {};
  uint16_t ScalingList8x8[6][64] = {};
  uint8_t UseDefaultScalingMatrixFlag[12] = {};
  // VUI
  uint8_t aspect_ratio_info_present_flag = 0;
  uint32_t aspect_ratio_idc = 0;
  uint32_t sar_width = 0;
  uint32_t sar_height = 0;
  uint8_t overscan_info_present_flag = 0;
  uint8_t overscan_appropriate_flag = 0;
  uint8_t video_signal_type_present_flag = 0;
  uint32_t video_format = 0;
  uint8_t video_full_range_flag = 0;
  uint8_t colour_description_present_flag = 0;
  uint32_t colour_primaries = 0;
  uint32_t transfer_characteristics = 0;
  uint32_t matrix_coefficients = 0;
  uint8_t chroma_loc_info_present_flag = 0;
  uint32_t chroma_sample_loc_type_top_field = 0;
  uint32_t chroma_sample_loc_type_bottom_field = 0;
  uint8_t timing_info_present_flag = 0;
  uint32_t num_units_in_tick = 0;
  uint32_t time_scale = 0;
  uint8_t fixed_frame_rate_flag = 0;
  uint8_t nal_hrd_parameters_present_flag = 0;
  uint8_t vcl_hrd_parameters_present_flag = 0;
  uint8_t low_delay_hrd_flag = 0;
  uint8_t pic_struct_present_flag = 0;
  uint8_t bitstream_restriction_flag = 0;
  uint8_t motion_vectors_over_pic_boundaries_flag = 0;
  uint32_t max_bytes_per_pic_denom = 0;
  uint32_t max_bits_per_mb_denom = 0;
  uint32_t log2_max_mv_length_horizontal = 0;
  uint32_t log2_max_mv_length_vertical = 0;
  uint32_t max_num_reorder_frames = 0;
  uint32_t max_dec_frame_buffering = 0;
  H264HrdParams nalHrd;
  H264HrdParams vclHrd;
  uint32_t num_views_minus1 = 0;

 private:
  // Sets needMoreData when the reader ran out (or it is already set); true then.
  bool Short(const SPL::BitstreamReader& br);
};

class H264HdrSubSetSeqParSet : public H264HdrSeqParSet {
 public:
  H264HdrSubSetSeqParSet() { expectedNalUnitType = 15; }
};

// Reads one scaling list of `count` entries (16: the 4x4 scan, otherwise the 8x8 scan) into
// `list`; returns the use-default flag. A count below 1 (or above 64) returns false at once.
bool ParseScalingList(SPL::BitstreamReader& br, uint16_t* list, int count);

// Display aspect ratio of a picture of width x height with sample aspect sarWidth:sarHeight
// (spl/base/spl_aspect.h).
using SPL::CalcDisplayAspect;

}  // namespace SPL_H264
