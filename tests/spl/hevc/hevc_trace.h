// ffmpeg's trace_headers output as the reference for parsed HEVC headers: the units of a
// file (from its first packet on) with their syntax elements by name, and the same view of
// this library's records, so a test can compare every field both sides have.
#pragma once

#include <cstdint>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "spl/hevc/hevc_headers.h"
#include "tests/support/tools.h"

namespace hevctest {

using Fields = std::map<std::string, int64_t>;

// The kind tells a caller which FieldsOf overload builds the matching map for this unit. The keys
// are ffmpeg's own spellings, with any index kept in the name, so "cpb_cnt_minus1[0]" is one key.
struct TracedUnit {
  std::string kind;  // "VPS", "SPS", "PPS", "Slice", "AUD", "SEI"
  Fields fields;     // first occurrence of each syntax element name
};

// Returns an empty string for any title it does not know, and TraceHeaders relies on that to tell
// a known unit from other text. Five titles must match exactly.
inline std::string KindOfTraceTitle(const std::string& title) {
  if (title == "Video Parameter Set") return "VPS";
  if (title == "Sequence Parameter Set") return "SPS";
  if (title == "Picture Parameter Set") return "PPS";
  if (title == "Slice Segment Header") return "Slice";
  if (title == "Access Unit Delimiter") return "AUD";
  // A substring test, because SEI units come as prefix and suffix units and ffmpeg puts that word
  // in front of the common part of the title.
  if (title.find("Supplemental Enhancement Information") != std::string::npos) return "SEI";
  return "";
}

// The NAL units ffmpeg's header parser reads in the packets of `path` (the extradata copy of
// the first parameter sets is left out). Only units with a known title are kept.
inline std::vector<TracedUnit> TraceHeaders(const std::string& path) {
  // The stream is copied rather than decoded and the null muxer throws the output away, so the run
  // is only for the log lines the bitstream filter prints. With -nostdin ffmpeg does not wait for
  // or consume terminal input.
  vektest::RunResult r = vektest::Run({"ffmpeg", "-hide_banner", "-nostdin", "-i", path, "-c",
                                       "copy", "-bsf:v", "trace_headers", "-f", "null", "-"});
  std::vector<TracedUnit> units;
  // Strips the log prefix, whose bracketed part holds an address that changes from run to run, and
  // captures the text behind it. Lines from other parts of ffmpeg do not match and are dropped.
  // Both expressions are static so they are compiled once, not on each call.
  static const std::regex line_re(R"(\[trace_headers @ [^\]]+\] (.*)$)");
  // An element line holds a bit position, the name, the raw bits and the value. For example "89
  // pic_width_in_luma_samples  00000000101000001 = 320" gives the name and 320. The optional minus
  // is needed for signed elements such as QP offsets.
  static const std::regex field_re(R"(^\d+\s+(\S+)\s+[01]+\s+=\s+(-?\d+)\s*$)");
  // ffmpeg writes its log to standard error, so the trace is read from there and not from standard
  // output.
  std::istringstream in(r.err);
  std::string line;
  bool inPackets = false;
  bool inUnit = false;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, line_re)) continue;
    std::string text = m[1];
    // rfind with position 0 can match only at the start, so this is a prefix test. The flag is
    // never cleared: from the first packet line on, everything counts as packet data.
    if (text.rfind("Packet:", 0) == 0) {
      inPackets = true;
      continue;
    }
    // Parameter sets in the extradata are traced before the first packet line. Keeping them would
    // put extra units at the front of the list and shift it against the units found in the file.
    if (!inPackets) continue;
    std::smatch f;
    if (std::regex_match(text, f, field_re)) {
      // inUnit also guards back(), which must not be called while the list is empty. emplace
      // leaves an existing key alone, which is what keeps the first occurrence when a name repeats
      // within a unit. A 32-bit unsigned value such as 4294967295 still fits, since the values are
      // 64-bit.
      if (inUnit) units.back().fields.emplace(f[1], std::stoll(f[2]));
      continue;
    }
    // Text that is not an element line is taken as a possible title. A known one opens a new unit.
    // Any other closes the open unit unless that is an SEI, because an SEI unit prints further
    // headings for its messages between its elements.
    std::string kind = KindOfTraceTitle(text);
    if (!kind.empty()) {
      units.push_back({kind, {}});
      inUnit = true;
    } else if (inUnit && units.back().kind != "SEI") {
      // Until the next known title, element lines are now dropped. Otherwise emplace would add the
      // unknown unit's names to the unit before it, and they would be compared with the wrong
      // record.
      inUnit = false;  // a unit ffmpeg names but this comparison does not know
    }
  }
  return units;
}

// Shared by the FieldsOf overloads, which pass their whole record, so the unit header is compared
// for every kind they cover.
inline void PutNu(Fields& f, const SPL_HEVC::HEVCHdrNU& h) {
  f["nal_unit_type"] = h.nal_unit_type;
  f["nuh_layer_id"] = h.nuh_layer_id;
  f["nuh_temporal_id_plus1"] = h.nuh_temporal_id_plus1;
}

inline void PutPtl(Fields& f, const SPL_HEVC::HEVCProfileTierLevel& p) {
  f["general_profile_space"] = p.general_profile_space;
  f["general_tier_flag"] = p.general_tier_flag;
  f["general_profile_idc"] = p.general_profile_idc;
  // The record keeps the 32 flags in one word with flag 0 in the top bit, while ffmpeg prints each
  // flag by index. For 0x60000000, bits 30 and 29 are set, so j = 1 and j = 2 give 1 and the
  // others 0.
  for (int j = 0; j < 32; ++j) {
    f["general_profile_compatibility_flag[" + std::to_string(j) + "]"] =
        (p.general_profile_compatibility_flags >> (31 - j)) & 1;
  }
  f["general_progressive_source_flag"] = p.general_progressive_source_flag;
  f["general_interlaced_source_flag"] = p.general_interlaced_source_flag;
  f["general_non_packed_constraint_flag"] = p.general_non_packed_constraint_flag;
  f["general_frame_only_constraint_flag"] = p.general_frame_only_constraint_flag;
  f["general_level_idc"] = p.general_level_idc;
}

// Serves both the VPS and the SPS, since the structure and its element names are the same in both.
// Elements that were not coded are stored too, with whatever the record holds. That is harmless
// because CompareFields only looks at names found in the trace.
inline void PutHrd(Fields& f, const SPL_HEVC::HEVCHrdParameters& h, int subLayers) {
  f["nal_hrd_parameters_present_flag"] = h.nal_hrd_parameters_present_flag;
  f["vcl_hrd_parameters_present_flag"] = h.vcl_hrd_parameters_present_flag;
  f["sub_pic_hrd_params_present_flag"] = h.sub_pic_hrd_params_present_flag;
  f["tick_divisor_minus2"] = h.tick_divisor_minus2;
  f["du_cpb_removal_delay_increment_length_minus1"] =
      h.du_cpb_removal_delay_increment_length_minus1;
  f["sub_pic_cpb_params_in_pic_timing_sei_flag"] = h.sub_pic_cpb_params_in_pic_timing_sei_flag;
  f["dpb_output_delay_du_length_minus1"] = h.dpb_output_delay_du_length_minus1;
  f["bit_rate_scale"] = h.bit_rate_scale;
  f["cpb_size_scale"] = h.cpb_size_scale;
  f["cpb_size_du_scale"] = h.cpb_size_du_scale;
  f["initial_cpb_removal_delay_length_minus1"] = h.initial_cpb_removal_delay_length_minus1;
  f["au_cpb_removal_delay_length_minus1"] = h.au_cpb_removal_delay_length_minus1;
  f["dpb_output_delay_length_minus1"] = h.dpb_output_delay_length_minus1;
  // The first sub-layer and its first CPB entry (ffmpeg indexes these names by sub-layer,
  // then by entry, and the first occurrence of each name is what the trace map keeps).
  if (subLayers > 0) {
    // Both callers pass the "minus1" count plus one, so at least one sub-layer is expected here.
    const SPL_HEVC::HEVCSubLayerHrd& s = h.subLayers[0];
    f["fixed_pic_rate_general_flag[0]"] = s.fixed_pic_rate_general_flag;
    f["fixed_pic_rate_within_cvs_flag[0]"] = s.fixed_pic_rate_within_cvs_flag;
    f["elemental_duration_in_tc_minus1[0]"] = s.elemental_duration_in_tc_minus1;
    f["low_delay_hrd_flag[0]"] = s.low_delay_hrd_flag;
    f["cpb_cnt_minus1[0]"] = s.cpb_cnt_minus1;
    // The NAL entries come before the VCL entries in the bitstream and use the same names. When
    // both are coded the trace therefore keeps the NAL value, and the VCL entry is the right one
    // only if the NAL list is absent.
    const SPL_HEVC::HEVCCpbSpec& c = h.nal_hrd_parameters_present_flag ? s.nalCpb[0] : s.vclCpb[0];
    f["bit_rate_value_minus1[0]"] = c.bit_rate_value_minus1;
    f["cpb_size_value_minus1[0]"] = c.cpb_size_value_minus1;
    f["cpb_size_du_value_minus1[0]"] = c.cpb_size_du_value_minus1;
    f["bit_rate_du_value_minus1[0]"] = c.bit_rate_du_value_minus1;
    f["cbr_flag[0]"] = c.cbr_flag;
  }
}

// In this and the other overloads a key must be spelled exactly as ffmpeg prints it, index
// included. CompareFields passes over a traced name it cannot find here, so a misspelt key drops
// that field from the comparison without a failure.
inline Fields FieldsOf(const SPL_HEVC::HEVCHdrVPS& h) {
  Fields f;
  PutNu(f, h);
  f["vps_video_parameter_set_id"] = h.vps_video_parameter_set_id;
  f["vps_max_layers_minus1"] = h.vps_max_layers_minus1;
  f["vps_max_sub_layers_minus1"] = h.vps_max_sub_layers_minus1;
  f["vps_temporal_id_nesting_flag"] = h.vps_temporal_id_nesting_flag;
  PutPtl(f, h.profileTierLevel);
  f["vps_sub_layer_ordering_info_present_flag"] = h.vps_sub_layer_ordering_info_present_flag;
  // Without the flag only one entry is coded, and it belongs to the highest sub-layer. With
  // vps_max_sub_layers_minus1 = 2, flag 0 gives a single entry keyed [2], while flag 1 gives three
  // keyed [0] to [2].
  uint32_t first = h.vps_sub_layer_ordering_info_present_flag ? 0 : h.vps_max_sub_layers_minus1;
  for (size_t k = 0; k < h.subLayerOrdering.size(); ++k) {
    std::string i = "[" + std::to_string(first + k) + "]";
    f["vps_max_dec_pic_buffering_minus1" + i] = h.subLayerOrdering[k].max_dec_pic_buffering_minus1;
    f["vps_max_num_reorder_pics" + i] = h.subLayerOrdering[k].max_num_reorder_pics;
    f["vps_max_latency_increase_plus1" + i] = h.subLayerOrdering[k].max_latency_increase_plus1;
  }
  f["vps_max_layer_id"] = h.vps_max_layer_id;
  f["vps_num_layer_sets_minus1"] = h.vps_num_layer_sets_minus1;
  f["vps_timing_info_present_flag"] = h.vps_timing_info_present_flag;
  f["vps_num_units_in_tick"] = h.vps_num_units_in_tick;
  f["vps_time_scale"] = h.vps_time_scale;
  f["vps_poc_proportional_to_timing_flag"] = h.vps_poc_proportional_to_timing_flag;
  f["vps_num_ticks_poc_diff_one_minus1"] = h.vps_num_ticks_poc_diff_one_minus1;
  f["vps_num_hrd_parameters"] = h.vps_num_hrd_parameters;
  f["vps_extension_flag"] = h.vps_extension_flag;
  // Only the first HRD structure is stored. Later ones repeat the same names, and the trace map
  // keeps the first occurrence, so both sides describe structure 0.
  if (!h.hrdParameters.empty()) PutHrd(f, h.hrdParameters[0], h.vps_max_sub_layers_minus1 + 1);
  return f;
}

// Sub-layer ordering values, scaling lists, PCM settings and reference picture sets get no keys,
// so their traced elements are skipped. The VUI fields come after them in the bitstream, so a
// wrong walk over those structures tends to show up as differences there.
inline Fields FieldsOf(const SPL_HEVC::HEVCHdrSPS& h) {
  Fields f;
  PutNu(f, h);
  f["sps_video_parameter_set_id"] = h.sps_video_parameter_set_id;
  f["sps_max_sub_layers_minus1"] = h.sps_max_sub_layers_minus1;
  f["sps_temporal_id_nesting_flag"] = h.sps_temporal_id_nesting_flag;
  PutPtl(f, h.profileTierLevel);
  f["sps_seq_parameter_set_id"] = h.sps_seq_parameter_set_id;
  f["chroma_format_idc"] = h.chroma_format_idc;
  f["separate_colour_plane_flag"] = h.separate_colour_plane_flag;
  f["pic_width_in_luma_samples"] = h.pic_width_in_luma_samples;
  f["pic_height_in_luma_samples"] = h.pic_height_in_luma_samples;
  f["conformance_window_flag"] = h.conformance_window_flag;
  f["conf_win_left_offset"] = h.conf_win_left_offset;
  f["conf_win_right_offset"] = h.conf_win_right_offset;
  f["conf_win_top_offset"] = h.conf_win_top_offset;
  f["conf_win_bottom_offset"] = h.conf_win_bottom_offset;
  f["bit_depth_luma_minus8"] = h.bit_depth_luma_minus8;
  f["bit_depth_chroma_minus8"] = h.bit_depth_chroma_minus8;
  f["log2_max_pic_order_cnt_lsb_minus4"] = h.log2_max_pic_order_cnt_lsb_minus4;
  f["sps_sub_layer_ordering_info_present_flag"] = h.sps_sub_layer_ordering_info_present_flag;
  f["log2_min_luma_coding_block_size_minus3"] = h.log2_min_luma_coding_block_size_minus3;
  f["log2_diff_max_min_luma_coding_block_size"] = h.log2_diff_max_min_luma_coding_block_size;
  f["log2_min_luma_transform_block_size_minus2"] = h.log2_min_luma_transform_block_size_minus2;
  f["log2_diff_max_min_luma_transform_block_size"] = h.log2_diff_max_min_luma_transform_block_size;
  f["vui_parameters_present_flag"] = h.vui_parameters_present_flag;
  f["aspect_ratio_info_present_flag"] = h.aspect_ratio_info_present_flag;
  f["aspect_ratio_idc"] = h.aspect_ratio_idc;
  f["sar_width"] = h.sar_width;
  f["sar_height"] = h.sar_height;
  f["overscan_info_present_flag"] = h.overscan_info_present_flag;
  f["overscan_appropriate_flag"] = h.overscan_appropriate_flag;
  f["video_signal_type_present_flag"] = h.video_signal_type_present_flag;
  f["video_format"] = h.video_format;
  f["video_full_range_flag"] = h.video_full_range_flag;
  f["colour_description_present_flag"] = h.colour_description_present_flag;
  f["colour_primaries"] = h.colour_primaries;
  f["transfer_characteristics"] = h.transfer_characteristics;
  // The key follows ffmpeg's spelling, which differs from the record's field name.
  f["matrix_coefficients"] = h.matrix_coeffs;
  f["chroma_loc_info_present_flag"] = h.chroma_loc_info_present_flag;
  f["chroma_sample_loc_type_top_field"] = h.chroma_sample_loc_type_top_field;
  f["chroma_sample_loc_type_bottom_field"] = h.chroma_sample_loc_type_bottom_field;
  f["neutral_chroma_indication_flag"] = h.neutral_chroma_indication_flag;
  f["field_seq_flag"] = h.field_seq_flag;
  f["frame_field_info_present_flag"] = h.frame_field_info_present_flag;
  f["default_display_window_flag"] = h.default_display_window_flag;
  f["def_disp_win_left_offset"] = h.def_disp_win_left_offset;
  f["def_disp_win_right_offset"] = h.def_disp_win_right_offset;
  f["def_disp_win_top_offset"] = h.def_disp_win_top_offset;
  f["def_disp_win_bottom_offset"] = h.def_disp_win_bottom_offset;
  f["vui_timing_info_present_flag"] = h.vui_timing_info_present_flag;
  f["vui_num_units_in_tick"] = h.vui_num_units_in_tick;
  f["vui_time_scale"] = h.vui_time_scale;
  f["vui_poc_proportional_to_timing_flag"] = h.vui_poc_proportional_to_timing_flag;
  f["vui_num_ticks_poc_diff_one_minus1"] = h.vui_num_ticks_poc_diff_one_minus1;
  f["vui_hrd_parameters_present_flag"] = h.vui_hrd_parameters_present_flag;
  f["bitstream_restriction_flag"] = h.bitstream_restriction_flag;
  f["tiles_fixed_structure_flag"] = h.tiles_fixed_structure_flag;
  f["motion_vectors_over_pic_boundaries_flag"] = h.motion_vectors_over_pic_boundaries_flag;
  f["restricted_ref_pic_lists_flag"] = h.restricted_ref_pic_lists_flag;
  f["min_spatial_segmentation_idc"] = h.min_spatial_segmentation_idc;
  f["max_bytes_per_pic_denom"] = h.max_bytes_per_pic_denom;
  f["max_bits_per_min_cu_denom"] = h.max_bits_per_min_cu_denom;
  f["log2_max_mv_length_horizontal"] = h.log2_max_mv_length_horizontal;
  f["log2_max_mv_length_vertical"] = h.log2_max_mv_length_vertical;
  // Without a coded HRD the member holds only defaults, such as 23 for
  // au_cpb_removal_delay_length_minus1. The flag also stays 0 when the VUI parse stops early, for
  // instance at a zero time scale.
  if (h.vui_hrd_parameters_present_flag)
    PutHrd(f, h.hrdParameters, h.sps_max_sub_layers_minus1 + 1);
  return f;
}

// Signed elements such as init_qp_minus26 and the chroma QP offsets keep their sign in the 64-bit
// values, to match the minus sign the trace reader accepts.
inline Fields FieldsOf(const SPL_HEVC::HEVCHdrPPS& h) {
  Fields f;
  PutNu(f, h);
  f["pps_pic_parameter_set_id"] = h.pps_pic_parameter_set_id;
  f["pps_seq_parameter_set_id"] = h.pps_seq_parameter_set_id;
  f["dependent_slice_segments_enabled_flag"] = h.dependent_slice_segments_enabled_flag;
  f["output_flag_present_flag"] = h.output_flag_present_flag;
  f["num_extra_slice_header_bits"] = h.num_extra_slice_header_bits;
  f["sign_data_hiding_enabled_flag"] = h.sign_data_hiding_enabled_flag;
  f["cabac_init_present_flag"] = h.cabac_init_present_flag;
  f["num_ref_idx_l0_default_active_minus1"] = h.num_ref_idx_l0_default_active_minus1;
  f["num_ref_idx_l1_default_active_minus1"] = h.num_ref_idx_l1_default_active_minus1;
  f["init_qp_minus26"] = h.init_qp_minus26;
  f["constrained_intra_pred_flag"] = h.constrained_intra_pred_flag;
  f["transform_skip_enabled_flag"] = h.transform_skip_enabled_flag;
  f["cu_qp_delta_enabled_flag"] = h.cu_qp_delta_enabled_flag;
  f["diff_cu_qp_delta_depth"] = h.diff_cu_qp_delta_depth;
  f["pps_cb_qp_offset"] = h.pps_cb_qp_offset;
  f["pps_cr_qp_offset"] = h.pps_cr_qp_offset;
  f["pps_slice_chroma_qp_offsets_present_flag"] = h.pps_slice_chroma_qp_offsets_present_flag;
  f["weighted_pred_flag"] = h.weighted_pred_flag;
  f["weighted_bipred_flag"] = h.weighted_bipred_flag;
  f["transquant_bypass_enabled_flag"] = h.transquant_bypass_enabled_flag;
  f["tiles_enabled_flag"] = h.tiles_enabled_flag;
  f["entropy_coding_sync_enabled_flag"] = h.entropy_coding_sync_enabled_flag;
  f["num_tile_columns_minus1"] = h.num_tile_columns_minus1;
  f["num_tile_rows_minus1"] = h.num_tile_rows_minus1;
  f["uniform_spacing_flag"] = h.uniform_spacing_flag;
  // The size of the last column is not coded, so num_tile_columns_minus1 = 3 means four columns
  // but only keys [0] to [2]. Looping over the vector adds no keys when it is empty. The rows
  // below work the same way.
  for (size_t i = 0; i < h.column_width_minus1.size(); ++i) {
    f["column_width_minus1[" + std::to_string(i) + "]"] = h.column_width_minus1[i];
  }
  for (size_t i = 0; i < h.row_height_minus1.size(); ++i) {
    f["row_height_minus1[" + std::to_string(i) + "]"] = h.row_height_minus1[i];
  }
  f["loop_filter_across_tiles_enabled_flag"] = h.loop_filter_across_tiles_enabled_flag;
  f["pps_loop_filter_across_slices_enabled_flag"] = h.pps_loop_filter_across_slices_enabled_flag;
  f["deblocking_filter_control_present_flag"] = h.deblocking_filter_control_present_flag;
  f["deblocking_filter_override_enabled_flag"] = h.deblocking_filter_override_enabled_flag;
  f["pps_deblocking_filter_disabled_flag"] = h.pps_deblocking_filter_disabled_flag;
  // Here too the key is ffmpeg's name and differs from the field's. The value is stored as coded,
  // without doubling: a coded -3 stays -3.
  f["pps_beta_offset_div2"] = h.pps_beta_offset_halved;
  f["pps_tc_offset_div2"] = h.pps_tc_offset_halved;
  f["pps_scaling_list_data_present_flag"] = h.pps_scaling_list_data_present_flag;
  return f;
}

inline Fields FieldsOf(const SPL_HEVC::HEVCHdrSlice& h) {
  Fields f;
  PutNu(f, h);
  f["first_slice_segment_in_pic_flag"] = h.first_slice_segment_in_pic_flag;
  f["no_output_of_prior_pics_flag"] = h.no_output_of_prior_pics_flag;
  f["slice_pic_parameter_set_id"] = h.slice_pic_parameter_set_id;
  f["dependent_slice_segment_flag"] = h.dependent_slice_segment_flag;
  f["slice_segment_address"] = h.slice_segment_address;
  // A dependent segment does not code these elements, and the record still holds those of the
  // segment before it. After a slice with order count 200, a dependent segment would show 200 as
  // if it were its own.
  if (!h.dependent_slice_segment_flag) {
    f["slice_type"] = h.slice_type;
    f["pic_output_flag"] = h.pic_output_flag;
    f["colour_plane_id"] = h.colour_plane_id;
    f["slice_pic_order_cnt_lsb"] = h.slice_pic_order_cnt_lsb;
  }
  return f;
}

inline Fields FieldsOf(const SPL_HEVC::HEVCHdrAUD& h) {
  Fields f;
  PutNu(f, h);
  f["pic_type"] = h.pic_type;
  return f;
}

// Compares the fields both maps hold; returns how many were compared and adds a failure
// for each difference.
inline size_t CompareFields(const Fields& ours, const Fields& traced, const std::string& where) {
  // Counts names present on both sides, whether or not their values agree. A caller can check the
  // result to notice a comparison that matched few names or none, which would otherwise pass.
  size_t n = 0;
  for (const auto& kv : traced) {
    auto it = ours.find(kv.first);
    // Walking the traced side means a field only the record has is never looked at, for example
    // tick_divisor_minus2 when no sub-picture parameters were coded. Names only ffmpeg prints are
    // skipped here.
    if (it == ours.end()) continue;
    ++n;
    // EXPECT_EQ does not stop the test, so one run reports every differing field of the unit, each
    // with the caller's label and the element name.
    EXPECT_EQ(it->second, kv.second) << where << ": " << kv.first;
  }
  return n;
}

}  // namespace hevctest
