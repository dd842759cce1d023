// Every field the header records keep equals what ffmpeg's trace_headers bitstream filter
// prints for the same NAL units, over x264-made streams of several kinds.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/spl/h264/h264_test_util.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

using Fields = std::map<std::string, int64_t>;

// One NAL unit as the filter printed it. Trace() opens a record at each forbidden_zero_bit and
// fills it from the lines that follow. Since fields is a map, a key that comes twice in a unit
// keeps its last value.
struct TracedUnit {
  std::string title;  // "Sequence Parameter Set", "Slice Header", ...
  // Stays -1 until the type line is read. The records' type is an unsigned byte, so a unit whose
  // type was not printed cannot match by chance.
  int nal_unit_type = -1;
  Fields fields;
  std::vector<int64_t> seiTypes;  // last_payload_type_byte of each message, in order
};

// An SPS can hold the HRD structure twice, once for NAL and once for VCL, with the same field
// names in both. Trace() asks here which names need a prefix to keep the two copies apart.
bool IsHrdField(const std::string& n) {
  static const char* names[] = {"cpb_cnt_minus1",
                                "bit_rate_scale",
                                "cpb_size_scale",
                                "bit_rate_value_minus1",
                                "cpb_size_value_minus1",
                                "cbr_flag",
                                "initial_cpb_removal_delay_length_minus1",
                                "cpb_removal_delay_length_minus1",
                                "dpb_output_delay_length_minus1",
                                "time_offset_length"};
  // The index is cut off before comparing, so cbr_flag[0] is looked up as cbr_flag. Without a
  // bracket find() gives npos and substr keeps the whole name.
  std::string base = n.substr(0, n.find('['));
  for (const char* x : names) {
    if (base == x) return true;
  }
  return false;
}

// Parses trace_headers output into units, skipping the extradata copy at the top. Field
// names are kept as printed, with three exceptions: HRD fields get "nal:" or "vcl:", SEI
// payload fields the name of their payload ("Buffering Period:..."), and the lists of
// reference-list and marking operations keep their last value under the bare name.
std::vector<TracedUnit> Trace(const std::string& path) {
  // With stream copy the filter sees the file's own NAL units, not re-encoded ones, and the null
  // output discards them. The trace goes to ffmpeg's log on stderr, which is why r.err is parsed
  // below.
  vektest::RunResult r = vektest::Run({"ffmpeg", "-nostdin", "-nostats", "-hide_banner", "-i", path,
                                       "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"});
  // Not fatal: whatever was printed is still parsed. The message is cut to 2000 characters because
  // a full trace runs to many lines for each unit.
  EXPECT_EQ(r.exit_code, 0) << r.err.substr(0, 2000);
  std::vector<TracedUnit> units;
  std::istringstream in(r.err);
  std::string line, pendingTitle, section, hrd;
  bool inPackets = false;
  while (std::getline(in, line)) {
    // The log prefix holds a pointer that changes from run to run, so only its fixed start is
    // searched. The text proper begins two characters after the closing bracket. Other log lines
    // are dropped.
    auto at = line.find("[trace_headers @ ");
    if (at == std::string::npos) continue;
    auto close = line.find("] ", at);
    if (close == std::string::npos) continue;
    std::string body = line.substr(close + 2);
    // The parameter sets of the extradata are traced before the first packet. Taking them in would
    // put units at the front that shift every index against the scanned file.
    if (body.rfind("Packet:", 0) == 0) {
      inPackets = true;
      continue;
    }
    if (!inPackets) continue;
    std::istringstream f(body);
    std::vector<std::string> tok;
    for (std::string t; f >> t;) tok.push_back(t);
    if (tok.empty()) continue;
    // A field line reads as position, name, bits, equals sign, value, for example "8 profile_idc
    // 01100100 = 100". The minimum of four tokens also keeps the reads of tok[1] and of the last
    // but one token in range.
    bool isField = tok.size() >= 4 && std::isdigit(static_cast<unsigned char>(tok[0][0])) &&
                   tok[tok.size() - 2] == "=";
    if (!isField) {
      // A unit title is followed by forbidden_zero_bit; anything else names an SEI payload.
      pendingTitle = body;
      // Only the next line tells whether this text was a unit title or a payload name, so it is
      // stored as both. If forbidden_zero_bit follows, section is cleared again.
      section = body;
      continue;
    }
    std::string name = tok[1];
    // 64 bits hold signed fields such as slice_qp_delta as well as unsigned 32-bit ones such as
    // time_scale.
    int64_t value = std::stoll(tok.back());
    // This is the first bit of every NAL header, so it marks a new unit. Clearing section and hrd
    // here keeps a prefix of the previous unit from reaching the keys of this one.
    if (name == "forbidden_zero_bit") {
      units.push_back(TracedUnit{});
      units.back().title = pendingTitle;
      section.clear();
      hrd.clear();
    }
    // A field printed before the first unit header has no record to go to.
    if (units.empty()) continue;
    TracedUnit& u = units.back();
    if (name == "nal_unit_type") u.nal_unit_type = static_cast<int>(value);
    // Collected in a list by the bare name, because the map would keep only the last message of a
    // unit that has several.
    if (name == "last_payload_type_byte") u.seiTypes.push_back(value);
    // The flag is printed just before the structure it announces, so it chooses the prefix for the
    // lines after it. If it is 0, no HRD field follows and the next flag replaces or clears the
    // prefix.
    if (name == "nal_hrd_parameters_present_flag") hrd = "nal:";
    if (name == "vcl_hrd_parameters_present_flag") hrd = "vcl:";
    // low_delay_hrd_flag is coded only when at least one HRD structure is present, while
    // pic_struct_present_flag comes in every VUI. Testing both ends the prefix in either case.
    if (name == "low_delay_hrd_flag" || name == "pic_struct_present_flag") hrd.clear();
    std::string key = name;
    if (u.nal_unit_type == 7 || u.nal_unit_type == 15) {
      if (!hrd.empty() && IsHrdField(name) && name.find("present_flag") == std::string::npos) {
        key = hrd + name;
      }
    } else if (u.nal_unit_type == 6 && !section.empty() &&
               section != "Supplemental Enhancement Information") {
      // Gives keys such as "Recovery Point:recovery_frame_cnt", the form that Dump() of the SEI
      // record writes. The NAL header fields come before any payload name and so stay bare.
      key = section + ":" + name;
    }
    if (name.rfind("modification_of_pic_nums_idc", 0) == 0 ||
        name.rfind("abs_diff_pic_num_minus1", 0) == 0 || name.rfind("long_term_pic_num", 0) == 0) {
      // The slice record has one field for each of these names, so the index is dropped and later
      // operations overwrite earlier ones.
      key = name.substr(0, name.find('['));
    }
    u.fields[key] = value;
  }
  return units;
}

// Builds the same keys as Trace(): the prefix, the name and, for the values of each buffer, the
// index, as in "nal:cbr_flag[0]".
void PutHrd(Fields& m, const std::string& p, const SPL_H264::H264HrdParams& h) {
  m[p + "cpb_cnt_minus1"] = h.cpb_cnt_minus1;
  m[p + "bit_rate_scale"] = h.bit_rate_scale;
  m[p + "cpb_size_scale"] = h.cpb_size_scale;
  // The count is coded minus one, so the loop includes it: 0 gives one entry. The second condition
  // stops at 32, the most H.264 allows.
  for (uint32_t i = 0; i <= h.cpb_cnt_minus1 && i < 32; ++i) {
    std::string x = "[" + std::to_string(i) + "]";
    m[p + "bit_rate_value_minus1" + x] = h.bit_rate_value_minus1[i];
    m[p + "cpb_size_value_minus1" + x] = h.cpb_size_value_minus1[i];
    m[p + "cbr_flag" + x] = h.cbr_flag[i];
  }
  m[p + "initial_cpb_removal_delay_length_minus1"] = h.initial_cpb_removal_delay_length_minus1;
  m[p + "cpb_removal_delay_length_minus1"] = h.cpb_removal_delay_length_minus1;
  m[p + "dpb_output_delay_length_minus1"] = h.dpb_output_delay_length_minus1;
  m[p + "time_offset_length"] = h.time_offset_length;
}

// The Dump() overloads turn a record into the map form of Trace(). They write every listed member,
// also those the unit did not code; this does no harm, as the test looks up only names that were
// traced.
Fields Dump(const SPL_H264::H264HdrSeqParSet& s) {
  Fields m;
// The member name becomes the key as well, so a field is compared only while its spelling equals
// the one ffmpeg prints. Renaming a member silently drops it from the comparison.
#define F(x) m[#x] = s.x
  F(nal_ref_idc);
  F(nal_unit_type);
  F(profile_idc);
  F(constraint_set0_flag);
  F(constraint_set1_flag);
  F(constraint_set2_flag);
  F(constraint_set3_flag);
  F(constraint_set4_flag);
  F(constraint_set5_flag);
  F(reserved_zero_2bits);
  F(level_idc);
  F(seq_parameter_set_id);
  F(chroma_format_idc);
  F(separate_colour_plane_flag);
  F(bit_depth_luma_minus8);
  F(bit_depth_chroma_minus8);
  F(qpprime_y_zero_transform_bypass_flag);
  F(seq_scaling_matrix_present_flag);
  F(log2_max_frame_num_minus4);
  F(pic_order_cnt_type);
  F(log2_max_pic_order_cnt_lsb_minus4);
  F(delta_pic_order_always_zero_flag);
  F(offset_for_non_ref_pic);
  F(offset_for_top_to_bottom_field);
  F(num_ref_frames_in_pic_order_cnt_cycle);
  F(max_num_ref_frames);
  F(pic_width_in_mbs_minus1);
  F(pic_height_in_map_units_minus1);
  F(frame_mbs_only_flag);
  F(mb_adaptive_frame_field_flag);
  F(direct_8x8_inference_flag);
  F(frame_cropping_flag);
  F(frame_crop_left_offset);
  F(frame_crop_right_offset);
  F(frame_crop_top_offset);
  F(frame_crop_bottom_offset);
  F(vui_parameters_present_flag);
  F(aspect_ratio_info_present_flag);
  F(aspect_ratio_idc);
  F(sar_width);
  F(sar_height);
  F(overscan_info_present_flag);
  F(overscan_appropriate_flag);
  F(video_signal_type_present_flag);
  F(video_format);
  F(video_full_range_flag);
  F(colour_description_present_flag);
  F(colour_primaries);
  F(transfer_characteristics);
  F(matrix_coefficients);
  F(chroma_loc_info_present_flag);
  F(chroma_sample_loc_type_top_field);
  F(chroma_sample_loc_type_bottom_field);
  F(timing_info_present_flag);
  F(num_units_in_tick);
  F(time_scale);
  F(fixed_frame_rate_flag);
  F(nal_hrd_parameters_present_flag);
  F(vcl_hrd_parameters_present_flag);
  F(low_delay_hrd_flag);
  F(pic_struct_present_flag);
  F(bitstream_restriction_flag);
  F(motion_vectors_over_pic_boundaries_flag);
  F(max_bytes_per_pic_denom);
  F(max_bits_per_mb_denom);
  F(log2_max_mv_length_horizontal);
  F(log2_max_mv_length_vertical);
  F(max_num_reorder_frames);
  F(max_dec_frame_buffering);
#undef F
  // Written by hand because the record's name for this flag is longer than the traced one.
  m["gaps_in_frame_num_allowed_flag"] = s.gaps_in_frame_num_value_allowed_flag;
  for (int i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle; ++i) {
    m["offset_for_ref_frame[" + std::to_string(i) + "]"] = s.offset_for_ref_frame[i];
  }
  // Twelve flags are coded only for 4:4:4; the other chroma formats have eight. The surplus
  // entries then find no partner in the trace and are not compared.
  for (int i = 0; i < 12; ++i) {
    m["seq_scaling_list_present_flag[" + std::to_string(i) + "]"] =
        s.seq_scaling_list_present_flag[i];
  }
  // The trace has these lines only when the flag is set, and the prefix must be the one Trace()
  // picked for the same structure.
  if (s.nal_hrd_parameters_present_flag) PutHrd(m, "nal:", s.nalHrd);
  if (s.vcl_hrd_parameters_present_flag) PutHrd(m, "vcl:", s.vclHrd);
  return m;
}

// Fields that are not listed here, such as the scaling lists, are passed over by the comparison.
Fields Dump(const SPL_H264::H264HdrPictParSet& p) {
  Fields m;
#define F(x) m[#x] = p.x
  F(nal_ref_idc);
  F(nal_unit_type);
  F(pic_parameter_set_id);
  F(seq_parameter_set_id);
  F(entropy_coding_mode_flag);
  F(bottom_field_pic_order_in_frame_present_flag);
  F(num_slice_groups_minus1);
  F(slice_group_map_type);
  F(slice_group_change_direction_flag);
  F(slice_group_change_rate_minus1);
  F(pic_size_in_map_units_minus1);
  F(num_ref_idx_l0_default_active_minus1);
  F(num_ref_idx_l1_default_active_minus1);
  F(weighted_pred_flag);
  F(weighted_bipred_idc);
  F(pic_init_qp_minus26);
  F(pic_init_qs_minus26);
  F(chroma_qp_index_offset);
  F(deblocking_filter_control_present_flag);
  F(constrained_intra_pred_flag);
  F(redundant_pic_cnt_present_flag);
#undef F
  return m;
}

// Only the payloads with a parsed record, types 0, 1 and 6, give keys of their own. Other messages
// are checked by the test through their type alone.
Fields Dump(const SPL_H264::H264HdrSEI& s) {
  Fields m;
  m["nal_ref_idc"] = s.nal_ref_idc;
  m["nal_unit_type"] = s.nal_unit_type;
  if (s.HasPayloadType(0)) {
    const auto& b = s.bufferingPeriod;
    m["Buffering Period:seq_parameter_set_id"] = b.seq_parameter_set_id;
    for (uint32_t i = 0; i < b.nal.count; ++i) {
      std::string x = "[" + std::to_string(i) + "]";
      m["Buffering Period:initial_cpb_removal_delay" + x] = b.nal.initial_cpb_removal_delay[i];
      m["Buffering Period:initial_cpb_removal_delay_offset" + x] =
          b.nal.initial_cpb_removal_delay_offset[i];
    }
  }
  if (s.HasPayloadType(1)) {
    const auto& t = s.picTiming;
    m["Picture Timing:cpb_removal_delay"] = t.cpb_removal_delay;
    m["Picture Timing:dpb_output_delay"] = t.dpb_output_delay;
    m["Picture Timing:pic_struct"] = t.pic_struct;
    // The number of flags depends on pic_struct: a value of 5 has three timestamps, so three keys
    // are written.
    for (int i = 0; i < t.NumClockTS; ++i) {
      m["Picture Timing:clock_timestamp_flag[" + std::to_string(i) + "]"] =
          t.clock[i].clock_timestamp_flag;
    }
  }
  if (s.HasPayloadType(6)) {
    const auto& r = s.recoveryPoint;
    m["Recovery Point:recovery_frame_cnt"] = r.recovery_frame_cnt;
    m["Recovery Point:exact_match_flag"] = r.exact_match_flag;
    m["Recovery Point:broken_link_flag"] = r.broken_link_flag;
    m["Recovery Point:changing_slice_group_idc"] = r.changing_slice_group_idc;
  }
  return m;
}

Fields Dump(const SPL_H264::H264HdrSlice& s) {
  Fields m;
#define F(x) m[#x] = s.x
  F(nal_ref_idc);
  F(nal_unit_type);
  F(first_mb_in_slice);
  F(slice_type);
  F(pic_parameter_set_id);
  F(frame_num);
  F(field_pic_flag);
  F(bottom_field_flag);
  F(idr_pic_id);
  F(pic_order_cnt_lsb);
  F(delta_pic_order_cnt_bottom);
  F(redundant_pic_cnt);
  F(direct_spatial_mv_pred_flag);
  F(num_ref_idx_active_override_flag);
  // Without the override flag the record holds the default count of the picture parameter set
  // here, while the slice header does not code the field.
  F(num_ref_idx_l0_active_minus1);
  F(num_ref_idx_l1_active_minus1);
  F(ref_pic_list_modification_flag_l0);
  F(modification_of_pic_nums_idc);
  F(abs_diff_pic_num_minus1);
  F(long_term_pic_num);
  F(ref_pic_list_modification_flag_l1);
  F(luma_log2_weight_denom);
  F(chroma_log2_weight_denom);
  F(no_output_of_prior_pics_flag);
  F(long_term_reference_flag);
  F(adaptive_ref_pic_marking_mode_flag);
  F(cabac_init_idc);
  F(slice_qp_delta);
  F(sp_for_switch_flag);
  F(slice_qs_delta);
  F(disable_deblocking_filter_idc);
#undef F
  m["delta_pic_order_cnt[0]"] = s.delta_pic_order_cnt[0];
  m["delta_pic_order_cnt[1]"] = s.delta_pic_order_cnt[1];
  // The record names these two offsets differently from the trace, so their keys are spelled out.
  m["slice_alpha_c0_offset_div2"] = s.slice_alpha_c0_offset_half;
  m["slice_beta_offset_div2"] = s.slice_beta_offset_half;
  return m;
}

// Values the record keeps in 8 bits.
const char* const kEightBit[] = {"modification_of_pic_nums_idc", "abs_diff_pic_num_minus1",
                                 "long_term_pic_num"};

struct TraceCase {
  const char* fixture;
  size_t units;  // how many units from the start to compare (0: all)
};

class H264Trace : public ::testing::TestWithParam<TraceCase> {};

// Reads one file along two ways, ffmpeg's trace and the parser chain, and pairs the units by their
// index. The chain gets pieces of 7919 bytes, a prime, so that the buffer ends fall at varied
// places in the units.
TEST_P(H264Trace, RecordsMatchTraceHeaders) {
  VEK_REQUIRE_FIXTURE(path, GetParam().fixture);
  if (!vektest::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  std::vector<TracedUnit> traced = Trace(path);
  // Units the chain publishes: everything but unregistered kinds (trace_headers prints
  // those too, with a title and header fields).
  std::vector<h264test::Unit> ours = h264test::Scan(vektest::ReadFile(path), 7919);
  // An empty trace would leave the loop with nothing to do.
  ASSERT_FALSE(traced.empty());
  size_t n = GetParam().units ? std::min(GetParam().units, traced.size()) : traced.size();
  // The chain may publish more units than are compared but not fewer; the loop indexes ours up to
  // n.
  ASSERT_GE(ours.size(), n);
  size_t compared = 0;
  for (size_t i = 0; i < n; ++i) {
    const TracedUnit& t = traced[i];
    const h264test::Unit& u = ours[i];
    // Fatal, because once the two lists are out of step every later pair would be wrong too.
    ASSERT_EQ(t.nal_unit_type, u.nal_unit_type) << "unit " << i << " (" << t.title << ")";
    Fields mine;
    // Recorder sets at most one of the four pointers. For a delimiter, filler or prefix unit the
    // map stays empty and only the type is compared.
    if (u.sps) mine = Dump(*u.sps);
    if (u.pps) mine = Dump(*u.pps);
    if (u.slice) mine = Dump(*u.slice);
    if (u.sei) {
      mine = Dump(*u.sei);
      std::vector<int64_t> want;
      for (int64_t x : t.seiTypes) {
        // The expected list ends at the first type above 38, together with all that follows it:
        // traced types 0, 45, 5 leave just 0.
        if (x > 38) break;
        want.push_back(x);
      }
      std::vector<int64_t> got(u.sei->payloadTypes.begin(), u.sei->payloadTypes.end());
      EXPECT_EQ(want, got) << "SEI unit " << i;
    }
    for (const auto& [name, value] : t.fields) {
      auto it = mine.find(name);
      // Names that only the trace knows are skipped, not failed.
      if (it == mine.end()) continue;
      int64_t want = value;
      for (const char* e : kEightBit) {
        // The record has kept only the low byte, so the traced value is cut in the same way: 300
        // becomes 44.
        if (name == e) want = value & 0xFF;
      }
      EXPECT_EQ(want, it->second) << "unit " << i << " (" << t.title << "), field " << name;
      ++compared;
    }
  }
  // If the two sides no longer shared key names, every lookup would miss and the loop would pass.
  // Asking for more compared fields than units catches that.
  EXPECT_GT(compared, n);  // the names did meet
}

INSTANTIATE_TEST_SUITE_P(X264, H264Trace,
                         ::testing::Values(TraceCase{"h264-baseline-aud-320x240-25p.h264", 0},
                                           TraceCase{"h264-high-320x240-25p.h264", 0},
                                           TraceCase{"h264-high10-320x240-25p.h264", 0},
                                           TraceCase{"h264-mbaff-tff-720x576-25i.h264", 0},
                                           TraceCase{"h264-nalhrd-aud-720x576-25p.h264", 0},
                                           TraceCase{"h264-pulldown32-720x480-23.976p.h264", 0},
                                           TraceCase{"h264-opengop-320x240-25p.h264", 0},
                                           TraceCase{"h264-slices4-320x240-25p.h264", 0}),
                         [](const ::testing::TestParamInfo<TraceCase>& info) {
                           std::string s = info.param.fixture;
                           // Test names may hold only letters, digits and underscores, and must
                           // differ within the suite. The cut is at the first dot, so the 23.976p
                           // fixture becomes h264_pulldown32_720x480_23.
                           s = s.substr(0, s.find('.'));
                           for (char& c : s) {
                             // isalnum is undefined for negative values other than EOF, which a
                             // plain char can have.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return s;
                         });

}  // namespace
