// HEVC (H.265 Annex B) header records: the NAL unit header base, profile/tier/level and HRD
// sub-records, and the video, sequence and picture parameter sets, slice segment header, SEI
// and access unit delimiter.
//
// Every record is a class template over the bit-reader type; the library instantiates each
// once, with SPL::BitstreamReader reading with emulation-prevention removal switched on. A
// parse takes its bytes at the first byte of a start code. Records are reused: a parse
// overwrites the fields it reads and leaves the others as they were.
//
// Field names are the syntax element names of ITU-T H.265.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "spl/base/spl_bitstream.h"
#include "spl/base/spl_header.h"

namespace SPL_HEVC {

// Largest picture dimension (in luma samples) that any H.265 level allows; bounds the tile
// grid of a picture parameter set, which is parsed without its sequence parameter set.
constexpr uint32_t kMaxPictureDimension = 16888;
// The same in coding tree blocks of the smallest size (16x16).
constexpr uint32_t kMaxCtbsPerDimension = (kMaxPictureDimension + 15) / 16;

// ---------------------------------------------------------------------------------------
// Shared sub-records.

struct HEVCProfileTierLevel {
  uint8_t general_profile_space = 0;
  uint8_t general_tier_flag = 0;
  uint8_t general_profile_idc = 0;
  // The 32 flags as read: flag j is bit 31 minus j.
  uint32_t general_profile_compatibility_flags = 0;
  uint8_t general_progressive_source_flag = 0;
  uint8_t general_interlaced_source_flag = 0;
  uint8_t general_non_packed_constraint_flag = 0;
  uint8_t general_frame_only_constraint_flag = 0;
  uint8_t general_level_idc = 0;
};

struct HEVCCpbSpec {
  uint32_t bit_rate_value_minus1 = 0;
  uint32_t cpb_size_value_minus1 = 0;
  uint32_t cpb_size_du_value_minus1 = 0;
  uint32_t bit_rate_du_value_minus1 = 0;
  uint8_t cbr_flag = 0;
};

struct HEVCSubLayerHrd {
  uint8_t fixed_pic_rate_general_flag = 0;
  uint8_t fixed_pic_rate_within_cvs_flag = 0;
  uint32_t elemental_duration_in_tc_minus1 = 0;
  uint8_t low_delay_hrd_flag = 0;
  uint32_t cpb_cnt_minus1 = 0;
  HEVCCpbSpec nalCpb[32];
  HEVCCpbSpec vclCpb[32];
};

struct HEVCHrdParameters {
  uint32_t hrd_layer_set_idx = 0;  // video parameter set entries only
  uint8_t cprms_present_flag = 0;  // video parameter set entries only
  uint8_t nal_hrd_parameters_present_flag = 0;
  uint8_t vcl_hrd_parameters_present_flag = 0;
  uint8_t sub_pic_hrd_params_present_flag = 0;
  uint8_t tick_divisor_minus2 = 0;
  uint8_t du_cpb_removal_delay_increment_length_minus1 = 0;
  uint8_t sub_pic_cpb_params_in_pic_timing_sei_flag = 0;
  uint8_t dpb_output_delay_du_length_minus1 = 0;
  uint8_t bit_rate_scale = 0;
  uint8_t cpb_size_scale = 0;
  uint8_t cpb_size_du_scale = 0;
  // H.265 infers 23 for the three when the common information is absent.
  uint8_t initial_cpb_removal_delay_length_minus1 = 23;
  uint8_t au_cpb_removal_delay_length_minus1 = 23;
  uint8_t dpb_output_delay_length_minus1 = 23;
  HEVCSubLayerHrd subLayers[7];
};

struct HEVCSubLayerOrdering {
  uint32_t max_dec_pic_buffering_minus1 = 0;
  uint32_t max_num_reorder_pics = 0;
  uint32_t max_latency_increase_plus1 = 0;
};

// Profile, tier and level. Accepts profile space 0 with any profile; sub-layer profile and
// level entries are walked over, none of them is stored. False when the bits are not
// acceptable or the reader ran out (the caller tells the two apart by the reader's error).
template <class R>
bool ParseProfileTierLevel(R& r, uint8_t maxNumSubLayersMinus1, HEVCProfileTierLevel& ptl);

// One hrd_parameters() structure into a record the caller prepared.
template <class R>
bool ParseHrdParameters(R& r, uint8_t commonInfPresentFlag, uint8_t maxNumSubLayersMinus1,
                        HEVCHrdParameters& hrd);

// One sub_layer_hrd_parameters() list (at most 32 entries).
template <class R>
bool ParseSubLayerHrd(R& r, uint32_t cpb_cnt_minus1, uint8_t sub_pic_hrd_params_present_flag,
                      HEVCCpbSpec* cpb);

// ---------------------------------------------------------------------------------------
// NAL unit header base.

template <class R>
class THEVCHdrNU : public SPL::BaseHeaderSimple {
 public:
  THEVCHdrNU() = default;
  ~THEVCHdrNU() override = default;

  // Start-code test at the reader's position; sets startCodeLength.
  virtual bool ParseStartCode(R& r);
  // True when the four bytes at p are 00 00 00 01 or begin with 00 00 01.
  virtual bool IsSync(const uint8_t* p);
  // The start code and the two-byte NAL unit header.
  virtual bool Parse(R& r);
  // Sets up a reader with emulation-prevention removal over the bytes and parses.
  virtual bool Parse(const uint8_t* data, uint32_t size);
  virtual bool IsVCL() const { return nal_unit_type < 32; }

  // 3 for 00 00 01, 4 for 00 00 00 01, 0 before a start code was recognised.
  uint8_t startCodeLength = 0;
  uint8_t nuh_layer_id = 0;
  uint8_t nal_unit_type = 0;
  // 1 for temporal sub-layer 0; units of higher sub-layers are accepted too.
  uint8_t nuh_temporal_id_plus1 = 0;
};

// ---------------------------------------------------------------------------------------
// Video parameter set (type 32).

template <class R>
class THEVCHdrVPS : public THEVCHdrNU<R> {
 public:
  using THEVCHdrNU<R>::Parse;
  THEVCHdrVPS() = default;
  THEVCHdrVPS(const THEVCHdrVPS&) = default;
  THEVCHdrVPS(THEVCHdrVPS&&) = default;
  THEVCHdrVPS& operator=(const THEVCHdrVPS&) = default;
  THEVCHdrVPS& operator=(THEVCHdrVPS&&) = default;
  ~THEVCHdrVPS() override = default;

  bool Parse(R& r) override;
  virtual bool ParsePayload(R& r);

  uint8_t vps_video_parameter_set_id = 0;
  uint8_t vps_max_layers_minus1 = 0;
  uint8_t vps_max_sub_layers_minus1 = 0;
  uint8_t vps_temporal_id_nesting_flag = 0;
  uint8_t vps_sub_layer_ordering_info_present_flag = 0;
  uint8_t vps_max_layer_id = 0;
  uint32_t vps_num_layer_sets_minus1 = 0;
  uint8_t vps_timing_info_present_flag = 0;
  uint32_t vps_num_units_in_tick = 0;
  uint32_t vps_time_scale = 0;
  uint8_t vps_poc_proportional_to_timing_flag = 0;
  uint32_t vps_num_ticks_poc_diff_one_minus1 = 0;
  uint32_t vps_num_hrd_parameters = 0;
  uint8_t vps_extension_flag = 0;
  HEVCProfileTierLevel profileTierLevel;
  std::vector<HEVCSubLayerOrdering> subLayerOrdering;
  std::vector<HEVCHrdParameters> hrdParameters;
};

// ---------------------------------------------------------------------------------------
// Sequence parameter set (type 33) with its VUI.

template <class R>
class THEVCHdrSPS : public THEVCHdrNU<R> {
 public:
  using THEVCHdrNU<R>::Parse;
  THEVCHdrSPS() = default;
  THEVCHdrSPS(const THEVCHdrSPS&) = default;
  THEVCHdrSPS& operator=(const THEVCHdrSPS&) = default;
  ~THEVCHdrSPS() override = default;

  bool Parse(R& r) override;
  virtual bool ParsePayload(R& r);
  // The VUI into this record; false when it stopped early.
  bool ParseVui(R& r);
  // Walks over one scaling_list_data(); false only when the reader ran out.
  bool ParseScalingListData(R& r);

  // Derived sizes (not stored): log2 of the coding tree block size and the picture size in
  // coding tree blocks.
  uint32_t CtbLog2SizeY() const {
    return log2_min_luma_coding_block_size_minus3 + 3 + log2_diff_max_min_luma_coding_block_size;
  }
  uint64_t PicSizeInCtbsY() const;

  uint8_t sps_video_parameter_set_id = 0;
  uint8_t sps_max_sub_layers_minus1 = 0;
  uint8_t sps_temporal_id_nesting_flag = 0;
  uint32_t sps_seq_parameter_set_id = 0;
  uint32_t chroma_format_idc = 0;
  uint8_t separate_colour_plane_flag = 0;
  uint32_t pic_width_in_luma_samples = 0;
  uint32_t pic_height_in_luma_samples = 0;
  uint8_t conformance_window_flag = 0;
  uint32_t conf_win_left_offset = 0;
  uint32_t conf_win_right_offset = 0;
  uint32_t conf_win_top_offset = 0;
  uint32_t conf_win_bottom_offset = 0;
  uint32_t bit_depth_luma_minus8 = 0;
  uint32_t bit_depth_chroma_minus8 = 0;
  uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  uint8_t sps_sub_layer_ordering_info_present_flag = 0;
  uint32_t log2_min_luma_coding_block_size_minus3 = 0;
  uint32_t log2_diff_max_min_luma_coding_block_size = 0;
  uint32_t log2_min_luma_transform_block_size_minus2 = 0;
  uint32_t log2_diff_max_min_luma_transform_block_size = 0;
  uint8_t vui_parameters_present_flag = 0;
  uint8_t aspect_ratio_info_present_flag = 0;
  uint8_t aspect_ratio_idc = 0;
  uint16_t sar_width = 0;
  uint16_t sar_height = 0;
  uint8_t overscan_info_present_flag = 0;
  uint8_t overscan_appropriate_flag = 0;
  uint8_t video_signal_type_present_flag = 0;
  uint32_t video_format = 0;
  uint8_t video_full_range_flag = 0;
  uint8_t colour_description_present_flag = 0;
  uint8_t colour_primaries = 2;
  uint8_t transfer_characteristics = 2;
  uint8_t matrix_coeffs = 2;
  uint8_t chroma_loc_info_present_flag = 0;
  uint32_t chroma_sample_loc_type_top_field = 0;
  uint32_t chroma_sample_loc_type_bottom_field = 0;
  uint8_t neutral_chroma_indication_flag = 0;
  uint8_t field_seq_flag = 0;
  uint8_t frame_field_info_present_flag = 0;
  uint8_t default_display_window_flag = 0;
  uint32_t def_disp_win_left_offset = 0;
  uint32_t def_disp_win_right_offset = 0;
  uint32_t def_disp_win_top_offset = 0;
  uint32_t def_disp_win_bottom_offset = 0;
  uint8_t vui_timing_info_present_flag = 0;
  uint32_t vui_num_units_in_tick = 0;
  uint32_t vui_time_scale = 0;
  uint8_t vui_poc_proportional_to_timing_flag = 0;
  uint32_t vui_num_ticks_poc_diff_one_minus1 = 0;
  uint8_t vui_hrd_parameters_present_flag = 0;
  uint8_t bitstream_restriction_flag = 0;
  uint8_t tiles_fixed_structure_flag = 0;
  uint8_t motion_vectors_over_pic_boundaries_flag = 0;
  uint8_t restricted_ref_pic_lists_flag = 0;
  uint32_t min_spatial_segmentation_idc = 0;
  uint32_t max_bytes_per_pic_denom = 0;
  uint32_t max_bits_per_min_cu_denom = 0;
  uint32_t log2_max_mv_length_horizontal = 15;
  uint32_t log2_max_mv_length_vertical = 15;
  HEVCProfileTierLevel profileTierLevel;
  HEVCHrdParameters hrdParameters;
};

// ---------------------------------------------------------------------------------------
// Picture parameter set (type 34).

template <class R>
class THEVCHdrPPS : public THEVCHdrNU<R> {
 public:
  using THEVCHdrNU<R>::Parse;
  THEVCHdrPPS() = default;
  THEVCHdrPPS(const THEVCHdrPPS&) = default;
  THEVCHdrPPS(THEVCHdrPPS&&) = default;
  THEVCHdrPPS& operator=(const THEVCHdrPPS&) = default;
  THEVCHdrPPS& operator=(THEVCHdrPPS&&) = default;
  ~THEVCHdrPPS() override = default;

  bool Parse(R& r) override;
  virtual bool ParsePayload(R& r);
  bool CheckRanges() const;

  uint32_t pps_pic_parameter_set_id = 0;
  uint32_t pps_seq_parameter_set_id = 0;
  uint8_t dependent_slice_segments_enabled_flag = 0;
  uint8_t output_flag_present_flag = 0;
  uint8_t num_extra_slice_header_bits = 0;
  uint8_t sign_data_hiding_enabled_flag = 0;
  uint8_t cabac_init_present_flag = 0;
  uint32_t num_ref_idx_l0_default_active_minus1 = 0;
  uint32_t num_ref_idx_l1_default_active_minus1 = 0;
  int32_t init_qp_minus26 = 0;
  uint8_t constrained_intra_pred_flag = 0;
  uint8_t transform_skip_enabled_flag = 0;
  uint8_t cu_qp_delta_enabled_flag = 0;
  uint32_t diff_cu_qp_delta_depth = 0;
  int32_t pps_cb_qp_offset = 0;
  int32_t pps_cr_qp_offset = 0;
  uint8_t pps_slice_chroma_qp_offsets_present_flag = 0;
  uint8_t weighted_pred_flag = 0;
  uint8_t weighted_bipred_flag = 0;
  uint8_t transquant_bypass_enabled_flag = 0;
  uint8_t tiles_enabled_flag = 0;
  uint8_t entropy_coding_sync_enabled_flag = 0;
  uint32_t num_tile_columns_minus1 = 0;
  uint32_t num_tile_rows_minus1 = 0;
  uint8_t uniform_spacing_flag = 0;
  std::vector<uint32_t> column_width_minus1;
  std::vector<uint32_t> row_height_minus1;
  uint8_t loop_filter_across_tiles_enabled_flag = 1;
  uint8_t pps_loop_filter_across_slices_enabled_flag = 0;
  uint8_t deblocking_filter_control_present_flag = 0;
  uint8_t deblocking_filter_override_enabled_flag = 0;
  uint8_t pps_deblocking_filter_disabled_flag = 0;
  // The coded deblocking offsets: half the beta and tc offsets.
  int32_t pps_beta_offset_halved = 0;
  int32_t pps_tc_offset_halved = 0;
  uint8_t pps_scaling_list_data_present_flag = 0;
};

// The id maps: copies owned by the map, keyed by the low 8 or 16 bits of the id.
using VPSMap = std::map<uint8_t, THEVCHdrVPS<SPL::BitstreamReader>>;
using SPSMap = std::map<uint16_t, THEVCHdrSPS<SPL::BitstreamReader>>;
using PPSMap = std::map<uint16_t, THEVCHdrPPS<SPL::BitstreamReader>>;

// ---------------------------------------------------------------------------------------
// Slice segment header (types 0 to 22), read up to the picture order count. A dependent
// slice segment keeps the fields from slice_type on of the segment parsed before it, so the
// record is reused for the slices of one stream.

template <class R>
class THEVCHdrSlice : public THEVCHdrNU<R> {
 public:
  using SpsMapT = std::map<uint16_t, THEVCHdrSPS<R>>;
  using PpsMapT = std::map<uint16_t, THEVCHdrPPS<R>>;
  using THEVCHdrNU<R>::Parse;
  THEVCHdrSlice() = default;
  ~THEVCHdrSlice() override = default;

  virtual bool Parse(R& r, SpsMapT& spsMap, PpsMapT& ppsMap);
  virtual bool Parse(const uint8_t* data, uint32_t size, SpsMapT& spsMap, PpsMapT& ppsMap);

  uint8_t first_slice_segment_in_pic_flag = 0;
  uint8_t no_output_of_prior_pics_flag = 0;
  uint32_t slice_pic_parameter_set_id = 0;
  uint8_t dependent_slice_segment_flag = 0;
  uint32_t slice_segment_address = 0;
  uint8_t slice_type = 0;  // 0 B, 1 P, 2 I
  uint8_t pic_output_flag = 0;
  uint8_t colour_plane_id = 0;
  uint32_t slice_pic_order_cnt_lsb = 0;
  // slice_type 32 bits wide; 2 (I) until a slice type was read.
  uint32_t codedSliceType = 2;
};

// Number of bits of slice_segment_address: Ceil(Log2(PicSizeInCtbsY)).
uint32_t SliceAddressBits(uint64_t picSizeInCtbs);

// ---------------------------------------------------------------------------------------
// SEI (types 39 and 40): the type and size of the first message only.

template <class R>
class THEVCHdrSEI : public THEVCHdrNU<R> {
 public:
  using THEVCHdrNU<R>::Parse;
  ~THEVCHdrSEI() override = default;
  bool Parse(R& r) override;
  virtual bool ParsePayload(R& r);

  uint32_t payloadType = 0;
  uint32_t payloadSize = 0;
};

// ---------------------------------------------------------------------------------------
// Access unit delimiter (type 35).

template <class R>
class THEVCHdrAUD : public THEVCHdrNU<R> {
 public:
  using THEVCHdrNU<R>::Parse;
  ~THEVCHdrAUD() override = default;
  bool Parse(R& r) override;
  virtual bool ParsePayload(R& r);

  uint8_t pic_type = 0;
};

// The instances the library uses.
using HEVCHdrNU = THEVCHdrNU<SPL::BitstreamReader>;
using HEVCHdrVPS = THEVCHdrVPS<SPL::BitstreamReader>;
using HEVCHdrSPS = THEVCHdrSPS<SPL::BitstreamReader>;
using HEVCHdrPPS = THEVCHdrPPS<SPL::BitstreamReader>;
using HEVCHdrSlice = THEVCHdrSlice<SPL::BitstreamReader>;
using HEVCHdrSEI = THEVCHdrSEI<SPL::BitstreamReader>;
using HEVCHdrAUD = THEVCHdrAUD<SPL::BitstreamReader>;

extern template class THEVCHdrNU<SPL::BitstreamReader>;
extern template class THEVCHdrVPS<SPL::BitstreamReader>;
extern template class THEVCHdrSPS<SPL::BitstreamReader>;
extern template class THEVCHdrPPS<SPL::BitstreamReader>;
extern template class THEVCHdrSlice<SPL::BitstreamReader>;
extern template class THEVCHdrSEI<SPL::BitstreamReader>;
extern template class THEVCHdrAUD<SPL::BitstreamReader>;
extern template bool ParseProfileTierLevel<SPL::BitstreamReader>(SPL::BitstreamReader&, uint8_t,
                                                                 HEVCProfileTierLevel&);
extern template bool ParseHrdParameters<SPL::BitstreamReader>(SPL::BitstreamReader&, uint8_t,
                                                              uint8_t, HEVCHrdParameters&);
extern template bool ParseSubLayerHrd<SPL::BitstreamReader>(SPL::BitstreamReader&, uint32_t,
                                                            uint8_t, HEVCCpbSpec*);

}  // namespace SPL_HEVC
