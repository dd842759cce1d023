/*
 * Reads HEVC NAL units bit by bit into records: start code and two-byte unit header first, then
 * the payload of a parameter set, slice segment, SEI message or access unit delimiter. Most record
 * parsers chain the header parse, a type test and ParsePayload, and leave their verdict in valid
 * and needMoreData. Reads are not checked one by one; the code relies on the reader's error flag
 * staying set and tests it before a value bounds a loop or a record is accepted. A slice can be
 * parsed only after its picture and sequence sets are in the maps passed in, because they decide
 * which fields it has and how wide they are. Fields without a use here are still walked over,
 * since each later field's position depends on them.
 */
#include "spl/hevc/hevc_headers.h"

#include "spl/base/spl_startcode.h"

namespace SPL_HEVC {

namespace {

template <class R>
bool ReaderFailed(const R& r) {
  return r.HasError();
}

// Skips any number of bits in steps the reader accepts.
template <class R>
void SkipLong(R& r, uint32_t n) {
  // 88 bits go as 32, 32 and 24. The error test ends the loop early when the data runs out,
  // however large n is.
  while (n > 0 && !ReaderFailed(r)) {
    uint32_t step = n > 32 ? 32 : n;
    r.SkipBits(step);
    n -= step;
  }
}

template <class R>
uint8_t Flag(R& r) {
  return static_cast<uint8_t>(r.GetBits(1));
}

// Standard bounds of the structures walked by the sequence parameter set.
constexpr uint32_t kMaxShortTermRefPicSets = 64;
constexpr uint32_t kMaxLongTermRefPicsSps = 32;
// Applies to the negative and the positive pictures separately, so an explicitly coded set holds
// at most 32.
constexpr uint32_t kMaxPicsPerDirection = 16;

// Maps a parse that ran past the end of its bytes to the more-data verdict. A record cut off
// by the end of the buffer runs the reader out of bits (dropped emulation-prevention bytes
// carry none), which sets its error flag.
template <class H, class R>
bool Verdict(H& h, bool parsed, const R& r) {
  // Overrides a success or a plain rejection once the reader has run dry, because values read past
  // the end prove nothing. A startCodeLength of 0 means no start code was recognised, and that
  // rejection stands; a more-data verdict already set passes through unchanged.
  if ((parsed || !h.NeedsMoreData()) && h.startCodeLength != 0 && r.HasError()) {
    h.valid = 0;
    h.needMoreData = 1;
    return false;
  }
  return parsed;
}

// The three verdicts of a record parse: not this record (both flags clear), cut off before
// its end (more data), or parsed.
template <class H>
bool Reject(H& h) {
  h.valid = 0;
  h.needMoreData = 0;
  return false;
}

template <class H>
bool MoreData(H& h) {
  h.valid = 0;
  h.needMoreData = 1;
  return false;
}

template <class H>
bool Accept(H& h) {
  h.valid = 1;
  h.needMoreData = 0;
  return true;
}

// After the unit header: rejects a unit of a type the record does not describe, and
// otherwise clears the valid flag the header set, for the payload to decide.
template <class H>
bool WantedType(H& h, bool wanted) {
  if (!wanted) return Reject(h);
  h.valid = 0;
  return true;
}

// A record cut off by the end of its bits needs more data; any other failure rejects it.
template <class H, class R>
bool Fail(H& h, const R& r) {
  // Lets callers test a value straight after reading it: if the bits had run out, the bad value is
  // blamed on the cut and not on the stream.
  return ReaderFailed(r) ? MoreData(h) : Reject(h);
}

}  // namespace

// Smallest v with 2^v >= picSizeInCtbs, that is Ceil(Log2(n)): 510 gives 9, 512 gives 9, 513 gives
// 10, and both 0 and 1 give 0. The v < 64 test comes first because shifting a 64-bit value by 64
// is undefined.
uint32_t SliceAddressBits(uint64_t picSizeInCtbs) {
  uint32_t v = 0;
  while (v < 64 && (uint64_t{1} << v) < picSizeInCtbs) ++v;
  return v;
}

// ---------------------------------------------------------------------------------------
// Sub-records.

template <class R>
bool ParseProfileTierLevel(R& r, uint8_t maxNumSubLayersMinus1, HEVCProfileTierLevel& ptl) {
  ptl.general_profile_space = static_cast<uint8_t>(r.GetBits(2));
  ptl.general_tier_flag = Flag(r);
  ptl.general_profile_idc = static_cast<uint8_t>(r.GetBits(5));
  // False can mean an unsupported profile space or a lack of bits; callers tell the two apart
  // through Fail, which asks the reader.
  if (ReaderFailed(r) || ptl.general_profile_space != 0) return false;
  // Every profile of profile space 0 is accepted (range extensions and later profiles
  // change nothing this library reads); the compatibility flags are kept as read.
  ptl.general_profile_compatibility_flags = r.GetBits(32);
  ptl.general_progressive_source_flag = Flag(r);
  ptl.general_interlaced_source_flag = Flag(r);
  ptl.general_non_packed_constraint_flag = Flag(r);
  ptl.general_frame_only_constraint_flag = Flag(r);
  // Brings the general part to 96 bits with the level that follows: 8 + 32 + 4 + 44 + 8.
  SkipLong(r, 44);
  ptl.general_level_idc = static_cast<uint8_t>(r.GetBits(8));
  // With a single sub-layer neither presence flags nor their padding are coded, so reading on
  // would misplace all later fields.
  if (maxNumSubLayersMinus1 == 0) return !ReaderFailed(r);

  uint8_t sub_layer_profile_present_flag[8] = {};
  uint8_t sub_layer_level_present_flag[8] = {};
  for (uint32_t i = 0; i < maxNumSubLayersMinus1 && i < 8; ++i) {
    sub_layer_profile_present_flag[i] = Flag(r);
    sub_layer_level_present_flag[i] = Flag(r);
  }
  // Flags and padding together fill 16 bits whenever they are present: a value of 2 reads 4 flag
  // bits above and skips 6 * 2 = 12 here.
  for (uint32_t i = maxNumSubLayersMinus1; i < 8; ++i) r.SkipBits(2);
  // Sub-layer profiles (88 bits each) and levels (sub_layer_level_idc, 8 bits each) are
  // walked over.
  for (uint32_t i = 0; i < maxNumSubLayersMinus1 && i < 8; ++i) {
    if (sub_layer_profile_present_flag[i]) SkipLong(r, 88);
    if (sub_layer_level_present_flag[i]) r.SkipBits(8);
  }
  return !ReaderFailed(r);
}

// Reads one CPB list into `cpb`, which must have room for 32 entries. On false the entries read so
// far stay written.
template <class R>
bool ParseSubLayerHrd(R& r, uint32_t cpb_cnt_minus1, uint8_t sub_pic_hrd_params_present_flag,
                      HEVCCpbSpec* cpb) {
  // The count is coded minus one, so 0 still reads one entry. It comes from an unbounded
  // Exp-Golomb value, and k < 32 keeps the writes within the array.
  for (uint32_t k = 0; k <= cpb_cnt_minus1 && k < 32; ++k) {
    cpb[k].bit_rate_value_minus1 = r.GetUE();
    cpb[k].cpb_size_value_minus1 = r.GetUE();
    if (sub_pic_hrd_params_present_flag) {
      cpb[k].cpb_size_du_value_minus1 = r.GetUE();
      cpb[k].bit_rate_du_value_minus1 = r.GetUE();
    }
    cpb[k].cbr_flag = Flag(r);
    if (ReaderFailed(r)) return false;
  }
  return !ReaderFailed(r);
}

// Fills `hrd` in place and returns false only when the reader failed; no value is refused here. On
// false the record is partly filled.
template <class R>
bool ParseHrdParameters(R& r, uint8_t commonInfPresentFlag, uint8_t maxNumSubLayersMinus1,
                        HEVCHrdParameters& hrd) {
  if (commonInfPresentFlag) {
    hrd.nal_hrd_parameters_present_flag = Flag(r);
    hrd.vcl_hrd_parameters_present_flag = Flag(r);
    // When neither flag is set, the common part ends here and the scales and delay lengths keep
    // what the caller put there.
    if (hrd.nal_hrd_parameters_present_flag || hrd.vcl_hrd_parameters_present_flag) {
      hrd.sub_pic_hrd_params_present_flag = Flag(r);
      if (hrd.sub_pic_hrd_params_present_flag) {
        hrd.tick_divisor_minus2 = static_cast<uint8_t>(r.GetBits(8));
        hrd.du_cpb_removal_delay_increment_length_minus1 = static_cast<uint8_t>(r.GetBits(5));
        hrd.sub_pic_cpb_params_in_pic_timing_sei_flag = Flag(r);
        hrd.dpb_output_delay_du_length_minus1 = static_cast<uint8_t>(r.GetBits(5));
      }
      hrd.bit_rate_scale = static_cast<uint8_t>(r.GetBits(4));
      hrd.cpb_size_scale = static_cast<uint8_t>(r.GetBits(4));
      if (hrd.sub_pic_hrd_params_present_flag) {
        hrd.cpb_size_du_scale = static_cast<uint8_t>(r.GetBits(4));
      }
      hrd.initial_cpb_removal_delay_length_minus1 = static_cast<uint8_t>(r.GetBits(5));
      hrd.au_cpb_removal_delay_length_minus1 = static_cast<uint8_t>(r.GetBits(5));
      hrd.dpb_output_delay_length_minus1 = static_cast<uint8_t>(r.GetBits(5));
    }
  }
  for (uint32_t i = 0; i <= maxNumSubLayersMinus1 && i < 7; ++i) {
    HEVCSubLayerHrd& sl = hrd.subLayers[i];
    sl.fixed_pic_rate_general_flag = Flag(r);
    if (!sl.fixed_pic_rate_general_flag) {
      sl.fixed_pic_rate_within_cvs_flag = Flag(r);
    } else {
      // A rate fixed in general is also fixed within the coded video sequence, so the second flag
      // is not coded and is set by inference; the next test depends on it.
      sl.fixed_pic_rate_within_cvs_flag = 1;
    }
    if (sl.fixed_pic_rate_within_cvs_flag) {
      sl.elemental_duration_in_tc_minus1 = r.GetUE();
    } else {
      sl.low_delay_hrd_flag = Flag(r);
    }
    // In low-delay mode the count is not coded, and the lists below use the cpb_cnt_minus1 already
    // in the record.
    if (!sl.low_delay_hrd_flag) sl.cpb_cnt_minus1 = r.GetUE();
    if (ReaderFailed(r)) return false;
    // The NAL list comes before the VCL list in the bitstream, and both share the same count.
    if (hrd.nal_hrd_parameters_present_flag &&
        !ParseSubLayerHrd(r, sl.cpb_cnt_minus1, hrd.sub_pic_hrd_params_present_flag, sl.nalCpb)) {
      return false;
    }
    if (hrd.vcl_hrd_parameters_present_flag &&
        !ParseSubLayerHrd(r, sl.cpb_cnt_minus1, hrd.sub_pic_hrd_params_present_flag, sl.vclCpb)) {
      return false;
    }
  }
  return !ReaderFailed(r);
}

// ---------------------------------------------------------------------------------------
// NAL unit header.

template <class R>
bool THEVCHdrNU<R>::ParseStartCode(R& r) {
  startCodeLength = 0;
  // 40 bits are the 32 peeked below plus at least one byte after them.
  if (r.BitsLeft() < 40) {
    return MoreData(*this);
  }
  // Only peeks: the caller skips startCodeLength bytes. 00 00 00 01 matches the four-byte form,
  // while 00 00 01 42 is 0x00000142, whose upper 24 bits match the three-byte form.
  uint32_t w = r.PeekBits(32);
  if (w == 0x00000001u) {
    startCodeLength = 4;
  } else if ((w >> 8) == 0x000001u) {
    startCodeLength = 3;
  } else {
    return Reject(*this);
  }
  this->valid = 1;
  return true;
}

template <class R>
bool THEVCHdrNU<R>::IsSync(const uint8_t* p) {
  // When no start code is found, startCodeLength keeps its former value.
  const uint8_t n = SPL::StartCodeLength(p, 4);
  if (n) startCodeLength = n;
  return n != 0;
}

template <class R>
bool THEVCHdrNU<R>::Parse(R& r) {
  this->Reset();
  if (!this->ParseStartCode(r)) {
    // Also when the start-code test wanted more bits: a unit of fewer than five bytes is
    // rejected, not waited for.
    return Reject(*this);
  }
  // Takes back the flag that ParseStartCode set, so each early return below leaves the record
  // invalid.
  this->valid = 0;
  r.SkipBits(startCodeLength * 8u);
  if (r.BitsLeft() < 16) {
    this->needMoreData = 1;
    return false;
  }
  // The two header bytes split as 1 + 6 + 6 + 3 bits. For 42 01 that gives forbidden bit 0, type
  // 33, layer 0 and temporal id plus one 1, a sequence parameter set.
  uint32_t forbidden_zero_bit = r.GetBits(1);
  nal_unit_type = static_cast<uint8_t>(r.GetBits(6));
  nuh_layer_id = static_cast<uint8_t>(r.GetBits(6));
  nuh_temporal_id_plus1 = static_cast<uint8_t>(r.GetBits(3));
  if (ReaderFailed(r)) {
    this->needMoreData = 1;
    return false;
  }
  // Units of every temporal sub-layer are accepted; 0 is forbidden by H.265.
  if (forbidden_zero_bit != 0 || nuh_temporal_id_plus1 == 0) return false;
  this->valid = 1;
  return true;
}

template <class R>
bool THEVCHdrNU<R>::Parse(const uint8_t* data, uint32_t size) {
  R r(true);
  r.Init(data, size);
  bool parsed = this->Parse(r);
  // The reader is still at hand here, so running out of bits can be told from a real mismatch.
  return Verdict(*this, parsed, r);
}

// ---------------------------------------------------------------------------------------
// Video parameter set.

template <class R>
bool THEVCHdrVPS<R>::Parse(R& r) {
  // The order of the chain matters: the type is known only after the header parse, and WantedType
  // clears valid before the payload is read. Type 32 is the video parameter set.
  return THEVCHdrNU<R>::Parse(r) && WantedType(*this, this->nal_unit_type == 32) && ParsePayload(r);
}

template <class R>
bool THEVCHdrVPS<R>::ParsePayload(R& r) {
  vps_video_parameter_set_id = static_cast<uint8_t>(r.GetBits(4));
  // Both bits must be 1, hence 3.
  if (r.GetBits(2) != 3) return Fail(*this, r);
  vps_max_layers_minus1 = static_cast<uint8_t>(r.GetBits(6));
  // Only sets that describe a single layer are taken.
  if (vps_max_layers_minus1 != 0) return Fail(*this, r);
  vps_max_sub_layers_minus1 = static_cast<uint8_t>(r.GetBits(3));
  // The three bits could hold 7, but H.265 allows at most seven sub-layers, coded as 6.
  if (vps_max_sub_layers_minus1 > 6) return Fail(*this, r);
  vps_temporal_id_nesting_flag = Flag(r);
  if (vps_max_sub_layers_minus1 == 0 && vps_temporal_id_nesting_flag != 1) {
    return Fail(*this, r);
  }
  if (r.GetBits(16) != 0xFFFF) return Fail(*this, r);

  // Parsed into a local, so profileTierLevel changes only when the whole structure was read.
  HEVCProfileTierLevel ptl;
  if (!ParseProfileTierLevel(r, vps_max_sub_layers_minus1, ptl)) {
    return Fail(*this, r);
  }
  profileTierLevel = ptl;

  // Emptied first because both lists are filled by appending, and a second parse into the same
  // record would otherwise add to the first.
  subLayerOrdering.clear();
  hrdParameters.clear();
  vps_sub_layer_ordering_info_present_flag = Flag(r);
  // With the flag set there is one entry per sub-layer, otherwise a single one for the highest.
  // For a value of 2 that is three entries, or one at index 0 that describes sub-layer 2, so the
  // index is not always the sub-layer number.
  for (uint32_t i = vps_sub_layer_ordering_info_present_flag ? 0 : vps_max_sub_layers_minus1;
       i <= vps_max_sub_layers_minus1; ++i) {
    HEVCSubLayerOrdering o;
    o.max_dec_pic_buffering_minus1 = r.GetUE();
    o.max_num_reorder_pics = r.GetUE();
    o.max_latency_increase_plus1 = r.GetUE();
    subLayerOrdering.push_back(o);
  }

  vps_max_layer_id = static_cast<uint8_t>(r.GetBits(6));
  vps_num_layer_sets_minus1 = r.GetUE();
  // The reader is asked before the range test, so a count garbled by the end of the data gives
  // more-data and not a rejection.
  if (ReaderFailed(r)) return MoreData(*this);
  if (vps_num_layer_sets_minus1 > 1023) return Reject(*this);
  // The layer_id_included_flag bits of each layer set are walked over.
  for (uint32_t i = 1; i <= vps_num_layer_sets_minus1 && !ReaderFailed(r); ++i) {
    // Up to 63 + 1 = 64 bits per set, more than one skip step takes. Layer set 0 is not coded,
    // which is why the loop starts at 1.
    SkipLong(r, vps_max_layer_id + 1u);
  }

  vps_timing_info_present_flag = Flag(r);
  if (vps_timing_info_present_flag) {
    vps_num_units_in_tick = r.GetBits(32);
    vps_time_scale = r.GetBits(32);
    vps_poc_proportional_to_timing_flag = Flag(r);
    if (vps_poc_proportional_to_timing_flag) vps_num_ticks_poc_diff_one_minus1 = r.GetUE();
    vps_num_hrd_parameters = r.GetUE();
    if (ReaderFailed(r)) return MoreData(*this);
    if (vps_num_hrd_parameters > 1024) return Reject(*this);
    // Entries are appended one by one, so a unit that ends early costs no more memory
    // than the entries its bits really describe.
    for (uint32_t i = 0; i < vps_num_hrd_parameters && !ReaderFailed(r); ++i) {
      hrdParameters.emplace_back();
      HEVCHrdParameters& hrd = hrdParameters.back();
      // These zeros remain when the entry has no common part, or one with neither the NAL nor the
      // VCL flag set.
      hrd.initial_cpb_removal_delay_length_minus1 = 0;
      hrd.au_cpb_removal_delay_length_minus1 = 0;
      hrd.dpb_output_delay_length_minus1 = 0;
      hrd.hrd_layer_set_idx = r.GetUE();
      // The first entry has no predecessor to share common parameters with, so its flag is not
      // coded and counts as 1.
      hrd.cprms_present_flag = i > 0 ? Flag(r) : 1;
      // The result can be dropped: false means that the reader failed, which ends the loop and
      // becomes more-data below.
      ParseHrdParameters(r, hrd.cprms_present_flag, vps_max_sub_layers_minus1, hrd);
    }
  }
  // Parsing stops at this flag; extension data behind it is not read.
  vps_extension_flag = Flag(r);
  if (ReaderFailed(r)) return MoreData(*this);
  return Accept(*this);
}

// ---------------------------------------------------------------------------------------
// Sequence parameter set.

template <class R>
uint64_t THEVCHdrSPS<R>::PicSizeInCtbsY() const {
  uint32_t log2 = CtbLog2SizeY();
  // Keeps the shifts below in range for sizes not yet checked; 0 then stands for an unusable block
  // size.
  if (log2 > 31) return 0;
  uint64_t ctb = uint64_t{1} << log2;
  // Rounds up, since a partly covered block at the edge counts as a whole one. 1920x1080 with
  // 64x64 blocks gives 30 * 17 = 510. In 64 bits neither the addition nor the product can wrap.
  uint64_t w = (uint64_t{pic_width_in_luma_samples} + ctb - 1) >> log2;
  uint64_t h = (uint64_t{pic_height_in_luma_samples} + ctb - 1) >> log2;
  return w * h;
}

template <class R>
bool THEVCHdrSPS<R>::Parse(R& r) {
  return THEVCHdrNU<R>::Parse(r) && WantedType(*this, this->nal_unit_type == 33) && ParsePayload(r);
}

template <class R>
bool THEVCHdrSPS<R>::ParseScalingListData(R& r) {
  // Walks over the lists without keeping them, only to reach the fields behind. False means that
  // the reader ran out.
  for (uint32_t sizeId = 0; sizeId < 4; ++sizeId) {
    for (uint32_t matrixId = 0; matrixId < (sizeId == 3 ? 2u : 6u); ++matrixId) {
      const uint32_t scaling_list_pred_mode_flag = r.GetBits(1);
      if (!scaling_list_pred_mode_flag) {
        r.GetUE();  // scaling_list_pred_matrix_id_delta
      } else {
        // Sizes above 8x8 are also coded with 64 coefficients, and from sizeId 2 on a separate DC
        // value precedes them.
        uint32_t coefNum = sizeId == 0 ? 16 : 64;
        if (sizeId > 1) r.GetSE();  // scaling_list_dc_coef_minus8
        for (uint32_t i = 0; i < coefNum; ++i) r.GetSE();
      }
      if (ReaderFailed(r)) {
        this->needMoreData = 1;
        return false;
      }
    }
  }
  return true;
}

template <class R>
bool THEVCHdrSPS<R>::ParsePayload(R& r) {
  sps_video_parameter_set_id = static_cast<uint8_t>(r.GetBits(4));
  sps_max_sub_layers_minus1 = static_cast<uint8_t>(r.GetBits(3));
  if (sps_max_sub_layers_minus1 > 6) return Fail(*this, r);
  sps_temporal_id_nesting_flag = Flag(r);
  // H.265 requires the nesting flag to be 1 when there is only one sub-layer.
  if (sps_max_sub_layers_minus1 == 0 && sps_temporal_id_nesting_flag != 1) return Fail(*this, r);

  HEVCProfileTierLevel ptl;
  if (!ParseProfileTierLevel(r, sps_max_sub_layers_minus1, ptl)) return Fail(*this, r);
  profileTierLevel = ptl;

  sps_seq_parameter_set_id = r.GetUE();
  // The bound also makes the 16-bit map key used for this id lossless.
  if (sps_seq_parameter_set_id > 15) return Fail(*this, r);
  chroma_format_idc = r.GetUE();
  if (chroma_format_idc > 3) return Fail(*this, r);
  // Coded for 4:4:4 only. A slice later reads a colour plane id when this flag is 1, so a wrong
  // value here shifts the slice fields too.
  if (chroma_format_idc == 3) separate_colour_plane_flag = Flag(r);
  pic_width_in_luma_samples = r.GetUE();
  pic_height_in_luma_samples = r.GetUE();
  if (pic_width_in_luma_samples == 0 || pic_height_in_luma_samples == 0) return Fail(*this, r);
  conformance_window_flag = Flag(r);
  if (conformance_window_flag) {
    conf_win_left_offset = r.GetUE();
    conf_win_right_offset = r.GetUE();
    conf_win_top_offset = r.GetUE();
    conf_win_bottom_offset = r.GetUE();
  }
  bit_depth_luma_minus8 = r.GetUE();
  bit_depth_chroma_minus8 = r.GetUE();
  log2_max_pic_order_cnt_lsb_minus4 = r.GetUE();
  sps_sub_layer_ordering_info_present_flag = Flag(r);
  // Allows bit depths up to 14 and order count fields up to 12 + 4 = 16 bits. The second limit
  // bounds the field widths used for long-term pictures below and in slice headers.
  if (bit_depth_luma_minus8 > 6 || bit_depth_chroma_minus8 > 6 ||
      log2_max_pic_order_cnt_lsb_minus4 > 12) {
    return Fail(*this, r);
  }
  // Same rule as in the video parameter set, three values per entry, but here they are discarded.
  for (uint32_t i = sps_sub_layer_ordering_info_present_flag ? 0 : sps_max_sub_layers_minus1;
       i <= sps_max_sub_layers_minus1; ++i) {
    r.GetUE();
    r.GetUE();
    r.GetUE();
  }
  log2_min_luma_coding_block_size_minus3 = r.GetUE();
  log2_diff_max_min_luma_coding_block_size = r.GetUE();
  log2_min_luma_transform_block_size_minus2 = r.GetUE();
  log2_diff_max_min_luma_transform_block_size = r.GetUE();
  // Coding tree blocks are 16x16 to 64x64, and the slice segment address must fit 32 bits.
  if (log2_min_luma_coding_block_size_minus3 > 3 || log2_diff_max_min_luma_coding_block_size > 3)
    return Fail(*this, r);
  uint32_t ctbLog2 = CtbLog2SizeY();
  if (ctbLog2 < 4 || ctbLog2 > 6) return Fail(*this, r);
  // Slice headers read the address with one GetBits call of this width, so a picture that needs
  // more than 32 bits is refused here.
  if (SliceAddressBits(PicSizeInCtbsY()) > 32) return Fail(*this, r);
  r.GetUE();  // max_transform_hierarchy_depth_inter
  r.GetUE();  // max_transform_hierarchy_depth_intra

  if (Flag(r)) {    // scaling_list_enabled_flag
    if (Flag(r)) {  // sps_scaling_list_data_present_flag
      // ParseScalingListData fails only for lack of bits, so more-data is the right verdict
      // without asking the reader again.
      if (!ParseScalingListData(r)) return MoreData(*this);
    }
  }
  r.SkipBits(2);  // amp_enabled_flag, sample_adaptive_offset_enabled_flag
  if (Flag(r)) {  // pcm_enabled_flag
    r.SkipBits(4);
    r.SkipBits(4);
    r.GetUE();
    r.GetUE();
    r.SkipBits(1);
  }

  uint32_t num_short_term_ref_pic_sets = r.GetUE();
  if (ReaderFailed(r)) return MoreData(*this);
  if (num_short_term_ref_pic_sets > kMaxShortTermRefPicSets) return Reject(*this);
  // Pictures per set, kept because a predicted set is coded with one group of flags per picture of
  // the set before it. The count test above keeps idx inside the array.
  uint32_t NumDeltaPocs[kMaxShortTermRefPicSets] = {};
  for (uint32_t idx = 0; idx < num_short_term_ref_pic_sets; ++idx) {
    // Set 0 has no earlier set to predict from, so the flag is not coded for it; this also keeps
    // idx - 1 below from wrapping.
    const uint32_t inter_ref_pic_set_prediction_flag = idx > 0 ? r.GetBits(1) : 0;
    if (inter_ref_pic_set_prediction_flag) {
      // In a sequence parameter set delta_idx_minus1 is not coded (0): the reference set is
      // the previous one.
      r.SkipBits(1);  // delta_rps_sign
      r.GetUE();      // abs_delta_rps_minus1
      uint32_t count = 0;
      // Runs once more than the previous set has pictures, the extra turn standing for the
      // reference set itself. A set can thus be one picture larger than its predecessor.
      for (uint32_t j = 0; j <= NumDeltaPocs[idx - 1]; ++j) {
        const uint32_t used_by_curr_pic_flag = r.GetBits(1);
        // The second flag is coded only when the first is 0. If the previous set had 2 pictures,
        // the bits 1, 01, 00 cover its three turns and give a count of 2.
        const uint32_t use_delta_flag = used_by_curr_pic_flag ? 0 : r.GetBits(1);
        if (used_by_curr_pic_flag || use_delta_flag) ++count;
      }
      NumDeltaPocs[idx] = count;
    } else {
      const uint32_t num_negative_pics = r.GetUE();
      const uint32_t num_positive_pics = r.GetUE();
      // Both counts are tested before they are added or drive the loop, so the sum is at most 32.
      if (ReaderFailed(r)) return MoreData(*this);
      if (num_negative_pics > kMaxPicsPerDirection || num_positive_pics > kMaxPicsPerDirection) {
        return Reject(*this);
      }
      NumDeltaPocs[idx] = num_negative_pics + num_positive_pics;
      // delta_poc_s0_minus1 and used_by_curr_pic_s0_flag of each negative picture, then the
      // same pair of each positive one.
      for (uint32_t i = 0; i < num_negative_pics + num_positive_pics; ++i) {
        r.GetUE();
        r.SkipBits(1);
      }
    }
    if (ReaderFailed(r)) return MoreData(*this);
  }

  if (Flag(r)) {  // long_term_ref_pics_present_flag
    uint32_t num_long_term_ref_pics_sps = r.GetUE();
    if (ReaderFailed(r)) return MoreData(*this);
    if (num_long_term_ref_pics_sps > kMaxLongTermRefPicsSps) return Reject(*this);
    for (uint32_t i = 0; i < num_long_term_ref_pics_sps; ++i) {
      // The order count field is as wide as in slice headers: a coded 4 means 8 bits. One flag
      // follows it.
      r.SkipBits(log2_max_pic_order_cnt_lsb_minus4 + 4);
      r.SkipBits(1);
    }
  }
  r.SkipBits(2);  // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
  vui_parameters_present_flag = Flag(r);
  // The result is dropped on purpose of the flow: a VUI given up over a value does not reject the
  // set, which is accepted with the fields read so far. Nothing is read after it, so stopping
  // midway misplaces no field; only a reader failure changes the verdict.
  if (vui_parameters_present_flag && !ReaderFailed(r)) ParseVui(r);
  if (ReaderFailed(r)) return MoreData(*this);
  return Accept(*this);
}

template <class R>
bool THEVCHdrSPS<R>::ParseVui(R& r) {
  aspect_ratio_info_present_flag = Flag(r);
  if (aspect_ratio_info_present_flag) {
    aspect_ratio_idc = static_cast<uint8_t>(r.GetBits(8));
    // 255 announces an explicit sample aspect ratio. For other values sar_width and sar_height are
    // left alone, and users must go by aspect_ratio_idc.
    if (aspect_ratio_idc == 255) {
      sar_width = static_cast<uint16_t>(r.GetBits(16));
      sar_height = static_cast<uint16_t>(r.GetBits(16));
    }
  }
  overscan_info_present_flag = Flag(r);
  if (overscan_info_present_flag) overscan_appropriate_flag = Flag(r);
  video_signal_type_present_flag = Flag(r);
  if (video_signal_type_present_flag) {
    video_format = r.GetBits(3);
    video_full_range_flag = Flag(r);
    colour_description_present_flag = Flag(r);
    if (colour_description_present_flag) {
      colour_primaries = static_cast<uint8_t>(r.GetBits(8));
      transfer_characteristics = static_cast<uint8_t>(r.GetBits(8));
      matrix_coeffs = static_cast<uint8_t>(r.GetBits(8));
    }
  }
  chroma_loc_info_present_flag = Flag(r);
  if (chroma_loc_info_present_flag) {
    chroma_sample_loc_type_top_field = r.GetUE();
    chroma_sample_loc_type_bottom_field = r.GetUE();
    // Gives up on the VUI, leaving the out-of-range values and the present flag in the record.
    if (chroma_sample_loc_type_top_field > 5 || chroma_sample_loc_type_bottom_field > 5) {
      return false;
    }
  }
  neutral_chroma_indication_flag = Flag(r);
  field_seq_flag = Flag(r);
  frame_field_info_present_flag = Flag(r);
  default_display_window_flag = Flag(r);
  if (default_display_window_flag) {
    def_disp_win_left_offset = r.GetUE();
    def_disp_win_right_offset = r.GetUE();
    def_disp_win_top_offset = r.GetUE();
    def_disp_win_bottom_offset = r.GetUE();
  }
  vui_timing_info_present_flag = Flag(r);
  if (vui_timing_info_present_flag) {
    vui_num_units_in_tick = r.GetBits(32);
    vui_time_scale = r.GetBits(32);
    // The zero stays in the record with vui_timing_info_present_flag set, so code that divides by
    // either value has to test it first.
    if (vui_num_units_in_tick == 0 || vui_time_scale == 0) return false;
    vui_poc_proportional_to_timing_flag = Flag(r);
    if (vui_poc_proportional_to_timing_flag) vui_num_ticks_poc_diff_one_minus1 = r.GetUE();
    vui_hrd_parameters_present_flag = Flag(r);
    if (vui_hrd_parameters_present_flag) {
      // Read into a local, so hrdParameters is replaced only by a complete structure. In the VUI
      // the common part is always present, hence the 1.
      HEVCHrdParameters hrd;
      if (!ParseHrdParameters(r, 1, sps_max_sub_layers_minus1, hrd)) return false;
      hrdParameters = hrd;
    }
  }
  bitstream_restriction_flag = Flag(r);
  if (bitstream_restriction_flag) {
    tiles_fixed_structure_flag = Flag(r);
    motion_vectors_over_pic_boundaries_flag = Flag(r);
    restricted_ref_pic_lists_flag = Flag(r);
    min_spatial_segmentation_idc = r.GetUE();
    max_bytes_per_pic_denom = r.GetUE();
    max_bits_per_min_cu_denom = r.GetUE();
    log2_max_mv_length_horizontal = r.GetUE();
    log2_max_mv_length_vertical = r.GetUE();
  }
  return !ReaderFailed(r);
}

// ---------------------------------------------------------------------------------------
// Picture parameter set.

template <class R>
bool THEVCHdrPPS<R>::Parse(R& r) {
  return THEVCHdrNU<R>::Parse(r) && WantedType(*this, this->nal_unit_type == 34) && ParsePayload(r);
}

template <class R>
bool THEVCHdrPPS<R>::CheckRanges() const {
  // Ranges that hold without knowing the sequence set. The lowest QP start is -(26 + 36) = -62,
  // where 36 is six steps for each of the 6 extra bits a 14-bit depth has; at 8 bits the true
  // limit would be tighter. The id bounds keep the 16-bit map keys lossless.
  return pps_pic_parameter_set_id < 64 && pps_seq_parameter_set_id < 16 &&
         num_ref_idx_l0_default_active_minus1 < 15 && num_ref_idx_l1_default_active_minus1 < 15 &&
         init_qp_minus26 >= -62 && init_qp_minus26 <= 25 && pps_cb_qp_offset >= -12 &&
         pps_cb_qp_offset <= 12 && pps_cr_qp_offset >= -12 && pps_cr_qp_offset <= 12;
}

template <class R>
bool THEVCHdrPPS<R>::ParsePayload(R& r) {
  pps_pic_parameter_set_id = r.GetUE();
  pps_seq_parameter_set_id = r.GetUE();
  dependent_slice_segments_enabled_flag = Flag(r);
  output_flag_present_flag = Flag(r);
  num_extra_slice_header_bits = static_cast<uint8_t>(r.GetBits(3));
  sign_data_hiding_enabled_flag = Flag(r);
  cabac_init_present_flag = Flag(r);
  num_ref_idx_l0_default_active_minus1 = r.GetUE();
  num_ref_idx_l1_default_active_minus1 = r.GetUE();
  init_qp_minus26 = r.GetSE();
  constrained_intra_pred_flag = Flag(r);
  transform_skip_enabled_flag = Flag(r);
  cu_qp_delta_enabled_flag = Flag(r);
  // Coded only with the flag, as with the other conditional fields here; reading it regardless
  // would shift everything after it.
  if (cu_qp_delta_enabled_flag) diff_cu_qp_delta_depth = r.GetUE();
  pps_cb_qp_offset = r.GetSE();
  pps_cr_qp_offset = r.GetSE();
  pps_slice_chroma_qp_offsets_present_flag = Flag(r);
  weighted_pred_flag = Flag(r);
  weighted_bipred_flag = Flag(r);
  transquant_bypass_enabled_flag = Flag(r);
  tiles_enabled_flag = Flag(r);
  entropy_coding_sync_enabled_flag = Flag(r);
  if (tiles_enabled_flag) {
    num_tile_columns_minus1 = r.GetUE();
    num_tile_rows_minus1 = r.GetUE();
    if (ReaderFailed(r)) return MoreData(*this);
    // A picture is never more than kMaxCtbsPerDimension coding tree blocks wide or high,
    // and there is at most one tile per coding tree block.
    if (num_tile_columns_minus1 >= kMaxCtbsPerDimension ||
        num_tile_rows_minus1 >= kMaxCtbsPerDimension) {
      return Reject(*this);
    }
    uniform_spacing_flag = Flag(r);
    if (!uniform_spacing_flag) {
      // Filled by appending, so old entries must go first. The last column and the last row are
      // not coded, being what remains of the picture: three columns give two widths.
      column_width_minus1.clear();
      row_height_minus1.clear();
      for (uint32_t i = 0; i < num_tile_columns_minus1 && !ReaderFailed(r); ++i) {
        column_width_minus1.push_back(r.GetUE());
      }
      for (uint32_t i = 0; i < num_tile_rows_minus1 && !ReaderFailed(r); ++i) {
        row_height_minus1.push_back(r.GetUE());
      }
    }
    loop_filter_across_tiles_enabled_flag = Flag(r);
  }
  pps_loop_filter_across_slices_enabled_flag = Flag(r);
  deblocking_filter_control_present_flag = Flag(r);
  if (deblocking_filter_control_present_flag) {
    deblocking_filter_override_enabled_flag = Flag(r);
    pps_deblocking_filter_disabled_flag = Flag(r);
    if (!pps_deblocking_filter_disabled_flag) {
      pps_beta_offset_halved = r.GetSE();
      pps_tc_offset_halved = r.GetSE();
    }
  }
  pps_scaling_list_data_present_flag = Flag(r);
  // Must come before CheckRanges, or a set cut off by the end of the data could be rejected for
  // values that were not really read.
  if (ReaderFailed(r)) return MoreData(*this);
  if (!CheckRanges()) {
    return Reject(*this);
  }
  return Accept(*this);
}

// ---------------------------------------------------------------------------------------
// Slice segment header.

template <class R>
bool THEVCHdrSlice<R>::Parse(R& r, SpsMapT& spsMap, PpsMapT& ppsMap) {
  // Types 0 to 22 pass as slice segments; parameter sets and the other types above them do not.
  if (!THEVCHdrNU<R>::Parse(r) || this->nal_unit_type >= 23) return Reject(*this);
  this->valid = 0;

  first_slice_segment_in_pic_flag = Flag(r);
  // Types 16 to 22 are the random access pictures, the only ones that code this flag.
  if (this->nal_unit_type >= 16 && this->nal_unit_type <= 22) {
    no_output_of_prior_pics_flag = Flag(r);
  }
  slice_pic_parameter_set_id = r.GetUE();
  if (ReaderFailed(r)) {
    this->needMoreData = 1;
    return false;
  }
  // The cast can fold a large id onto a stored one: 65536 becomes 0. The comparison of the full
  // ids further down rejects that case.
  auto pps = ppsMap.find(static_cast<uint16_t>(slice_pic_parameter_set_id));
  if (pps == ppsMap.end()) return Reject(*this);
  auto sps = spsMap.find(static_cast<uint16_t>(pps->second.pps_seq_parameter_set_id));
  if (sps == spsMap.end()) return Reject(*this);
  if (pps->second.pps_pic_parameter_set_id != slice_pic_parameter_set_id ||
      pps->second.pps_seq_parameter_set_id != sps->second.sps_seq_parameter_set_id) {
    return Reject(*this);
  }
  const THEVCHdrPPS<R>& p = pps->second;
  const THEVCHdrSPS<R>& s = sps->second;

  dependent_slice_segment_flag = 0;
  if (!first_slice_segment_in_pic_flag) {
    if (p.dependent_slice_segments_enabled_flag) dependent_slice_segment_flag = Flag(r);
    // A picture of 510 blocks gives 9 bits, and one of a single block gives 0, in which case
    // nothing is read and the address is 0. The first segment of a picture carries no address at
    // all.
    uint32_t bits = SliceAddressBits(s.PicSizeInCtbsY());
    if (bits > 32) return Reject(*this);
    slice_segment_address = bits ? r.GetBits(bits) : 0;
  }
  // A dependent segment takes these fields from the slice segment before it. They are not filled
  // in here, so the caller has to carry them over.
  if (!dependent_slice_segment_flag) {
    if (p.num_extra_slice_header_bits) r.SkipBits(p.num_extra_slice_header_bits);
    // The full value is kept beside the narrowed one, because 256 would turn into 0 in eight bits
    // and look like a valid type.
    codedSliceType = r.GetUE();
    slice_type = static_cast<uint8_t>(codedSliceType);
    if (p.output_flag_present_flag) pic_output_flag = Flag(r);
    if (s.separate_colour_plane_flag == 1) colour_plane_id = static_cast<uint8_t>(r.GetBits(2));
    // Types 19 and 20 are IDR pictures, whose order count low bits are not coded and count as 0.
    if (this->nal_unit_type == 19 || this->nal_unit_type == 20) {
      slice_pic_order_cnt_lsb = 0;
    } else {
      // The width comes from the sequence set: a coded 4 means 8 bits. Reading stops after this
      // field, and the rest of the slice header is left alone.
      slice_pic_order_cnt_lsb = r.GetBits(s.log2_max_pic_order_cnt_lsb_minus4 + 4);
    }
  }
  if (ReaderFailed(r)) {
    this->needMoreData = 1;
    return false;
  }
  this->valid = 1;
  return true;
}

template <class R>
bool THEVCHdrSlice<R>::Parse(const uint8_t* data, uint32_t size, SpsMapT& spsMap, PpsMapT& ppsMap) {
  R r(true);
  r.Init(data, size);
  bool parsed = Parse(r, spsMap, ppsMap);
  return Verdict(*this, parsed, r);
}

// ---------------------------------------------------------------------------------------
// SEI and access unit delimiter.

template <class R>
bool THEVCHdrSEI<R>::Parse(R& r) {
  return THEVCHdrNU<R>::Parse(r) &&
         WantedType(*this, this->nal_unit_type == 39 || this->nal_unit_type == 40) &&
         ParsePayload(r);
}

template <class R>
bool THEVCHdrSEI<R>::ParsePayload(R& r) {
  // Type and size share one coding: each FF byte adds 255 and the first other byte ends the value,
  // so FF FF 05 is 515.
  auto readValue = [&r]() {
    uint32_t v = 0;
    while (!ReaderFailed(r) && r.PeekBits(8) == 0xFF) {
      r.SkipBits(8);
      v += 0xFF;
    }
    v += r.GetBits(8);
    return v;
  };
  payloadType = readValue();
  payloadSize = readValue();
  // Widened before the multiplication, since a size of 0x20000000 times 8 would wrap to 0 in 32
  // bits and pass. Only the first message's type and size are read; its payload stays in the
  // reader.
  if (ReaderFailed(r) || uint64_t{payloadSize} * 8 > static_cast<uint64_t>(r.BitsLeft())) {
    return MoreData(*this);
  }
  return Accept(*this);
}

template <class R>
bool THEVCHdrAUD<R>::Parse(R& r) {
  return THEVCHdrNU<R>::Parse(r) && WantedType(*this, this->nal_unit_type == 35) && ParsePayload(r);
}

template <class R>
bool THEVCHdrAUD<R>::ParsePayload(R& r) {
  pic_type = static_cast<uint8_t>(r.GetBits(3));
  if (ReaderFailed(r)) {
    return MoreData(*this);
  }
  return Accept(*this);
}

// The template bodies are defined in this source file, so other sources can link only against the
// instantiations listed here. A second reader type needs its own set of lines.
template class THEVCHdrNU<SPL::BitstreamReader>;
template class THEVCHdrVPS<SPL::BitstreamReader>;
template class THEVCHdrSPS<SPL::BitstreamReader>;
template class THEVCHdrPPS<SPL::BitstreamReader>;
template class THEVCHdrSlice<SPL::BitstreamReader>;
template class THEVCHdrSEI<SPL::BitstreamReader>;
template class THEVCHdrAUD<SPL::BitstreamReader>;
template bool ParseProfileTierLevel<SPL::BitstreamReader>(SPL::BitstreamReader&, uint8_t,
                                                          HEVCProfileTierLevel&);
template bool ParseHrdParameters<SPL::BitstreamReader>(SPL::BitstreamReader&, uint8_t, uint8_t,
                                                       HEVCHrdParameters&);
template bool ParseSubLayerHrd<SPL::BitstreamReader>(SPL::BitstreamReader&, uint32_t, uint8_t,
                                                     HEVCCpbSpec*);

}  // namespace SPL_HEVC
