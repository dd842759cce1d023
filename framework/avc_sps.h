// The H.264 sequence parameter set as one record, and its parse, shared by the H.264 read
// module and the Matroska codec helpers.
#ifndef FRAMEWORK_AVC_SPS_H
#define FRAMEWORK_AVC_SPS_H

#include <cstdint>

#include "framework/quor_error.h"

// One set of HRD parameters (names of the H.264 syntax).
struct AvcHrdInfo {
  uint32_t cpb_cnt_minus1;
  uint8_t bit_rate_scale;
  uint8_t cpb_size_scale;
  uint32_t bit_rate_value_minus1[32];
  uint32_t cpb_size_value_minus1[32];
  uint8_t cbr_flag[32];
  uint8_t initial_cpb_removal_delay_length_minus1;
  uint8_t cpb_removal_delay_length_minus1;
  uint8_t dpb_output_delay_length_minus1;
  uint8_t time_offset_length;
};

// The sequence parameter set fields in syntax order (H.264 syntax element names). Every field
// is 0 when its syntax element is absent; a ue(v) value in a narrower field keeps its low bits.
struct AvcSpsInfo {
  uint8_t profile_idc;
  uint8_t constraint_byte;  // the constraint_set flags and reserved bits as one byte
  uint8_t level_idc;
  uint8_t seq_parameter_set_id;
  uint8_t chroma_format_idc;  // as coded; 0 when the profile does not code it
  uint8_t separate_colour_plane_flag;
  uint8_t bit_depth_luma_minus8;
  uint8_t bit_depth_chroma_minus8;
  uint8_t qpprime_y_zero_transform_bypass_flag;
  uint8_t seq_scaling_matrix_present_flag;
  uint8_t log2_max_frame_num_minus4;
  uint8_t pic_order_cnt_type;
  uint8_t log2_max_pic_order_cnt_lsb_minus4;
  uint8_t delta_pic_order_always_zero_flag;
  int32_t offset_for_non_ref_pic;
  int32_t offset_for_top_to_bottom_field;
  uint8_t num_ref_frames_in_pic_order_cnt_cycle;
  int32_t offset_for_ref_frame[255];
  uint8_t max_num_ref_frames;
  uint8_t gaps_in_frame_num_value_allowed_flag;
  uint32_t pic_width_in_mbs_minus1;
  uint32_t pic_height_in_map_units_minus1;
  uint8_t frame_mbs_only_flag;
  uint8_t mb_adaptive_frame_field_flag;
  uint8_t direct_8x8_inference_flag;
  uint8_t frame_cropping_flag;
  uint16_t frame_crop_left_offset;
  uint16_t frame_crop_right_offset;
  uint16_t frame_crop_top_offset;
  uint16_t frame_crop_bottom_offset;
  uint8_t vui_parameters_present_flag;
  uint8_t aspect_ratio_info_present_flag;
  uint8_t aspect_ratio_idc;
  uint16_t sar_width;
  uint16_t sar_height;
  uint8_t overscan_info_present_flag;
  uint8_t overscan_appropriate_flag;
  uint8_t video_signal_type_present_flag;
  uint8_t video_format;
  uint8_t video_full_range_flag;
  uint8_t colour_description_present_flag;
  uint8_t colour_primaries;
  uint8_t transfer_characteristics;
  uint8_t matrix_coefficients;
  uint8_t chroma_loc_info_present_flag;
  uint8_t chroma_sample_loc_type_top_field;
  uint8_t chroma_sample_loc_type_bottom_field;
  uint8_t timing_info_present_flag;
  uint32_t num_units_in_tick;
  uint32_t time_scale;
  uint8_t fixed_frame_rate_flag;
  // The rest of the VUI: read only by a whole parse (AvcSpsExtent::kWhole).
  uint8_t nal_hrd_parameters_present_flag;
  AvcHrdInfo nal_hrd;
  uint8_t vcl_hrd_parameters_present_flag;
  AvcHrdInfo vcl_hrd;
  uint8_t pic_struct_present_flag;
  uint8_t bitstream_restriction_flag;
  uint8_t motion_vectors_over_pic_boundaries_flag;
  uint8_t max_bytes_per_pic_denom;
  uint8_t max_bits_per_mb_denom;
  uint8_t log2_max_mv_length_horizontal;
  uint8_t log2_max_mv_length_vertical;
  uint8_t max_num_reorder_frames;
  uint8_t max_dec_frame_buffering;
};

// True for the profiles whose sequence parameter set codes chroma_format_idc, the bit depths
// and the scaling-matrix flag (100, 110, 122, 244, 44, 83, 86).
bool AvcIsHighProfile(uint8_t profile);

// How far a parse reads: through fixed_frame_rate_flag (sizes, cropping, aspect and timing),
// or on through the HRD parameters and the bitstream restriction.
enum class AvcSpsExtent { kThroughTiming, kWhole };

// Parses a sequence parameter set NAL unit (its first byte is the NAL unit header) into *info,
// which is zeroed first; the RBSP (emulation-prevention bytes removed) is read as far as its
// first 4096 bytes, which no conforming set exceeds. Answers 0; QUOR_ERR_SPS_UNSUPPORTED when
// seq_scaling_matrix_present_flag is 1 (the scaling lists are not parsed); QUOR_ERR_GENERAL
// for a set that ends before its syntax does or holds a value outside H.264's ranges; the
// fields read before a failure stay. vuiBitPosition, when given, receives the bit offset in
// the RBSP of aspect_ratio_info_present_flag (left alone without a VUI).
QuorError AvcParseSpsUnit(const uint8_t* nal, uint32_t size, AvcSpsExtent extent, AvcSpsInfo* info,
                          uint32_t* vuiBitPosition);

#endif  // FRAMEWORK_AVC_SPS_H
