/*
 * Turns the bytes of a slice NAL unit into the fields of the slice record, taking field widths and
 * the presence of optional fields from a sequence and a picture parameter set. The public entries
 * check the NAL header byte, set up a bit reader and lead to ParseBodyWith, either after a lookup
 * by id or with the pair the caller gave. The helper parsers share that one reader, so each must
 * consume exactly its own syntax or the fields after it are misread. Their three-way result goes
 * through Finish, which sets the flags the caller sees.
 */
#include "spl/h264/h264_slice.h"

namespace SPL_H264 {

namespace {

// Loop bounds for the lists of operations in a slice header: a conforming slice has at
// most one modification per reference index (plus the end mark), and a bounded number of
// marking operations; more can only come from damaged or hostile bytes.
constexpr int kMaxModifications = kMaxRefIdxActive + 1;
constexpr int kMaxMarkingOperations = 4 * kMaxRefIdxActive;

}  // namespace

// The reader's error state outranks `result`: a body parser that ran past the end may have refused
// a meaningless id with 0, or even returned 1, and both must be reported as missing bytes. A plain
// 0 sets no flag, which is how a caller tells a bad slice from a truncated one.
bool H264HdrSlice::Finish(SPL::BitstreamReader& br, int result) {
  if (br.HasError() || result < 0 || needMoreData) {
    valid = 0;
    needMoreData = 1;
    return false;
  }
  if (result == 0) return false;
  valid = 1;
  return true;
}

bool H264HdrSlice::ParseWithMaps(const uint8_t* data, uint32_t size, const SPSMap& spsMap,
                                 const PPSMap& ppsMap) {
  Reset();
  uint8_t b = 0;
  const uint8_t sc = StartOfUnit(*this, data, size, &b);
  if (sc == 0) return false;
  uint8_t type = NalUnitType(b);
  if (type != 1 && type != 5 && type != 20) return false;
  startCodeLength = sc;
  nal_ref_idc = NalRefIdc(b);
  nal_unit_type = type;
  if (ForbiddenBit(b)) return false;

  // 0xFFFF marks a slice without a view id. A real id is 10 bits wide, at most 1023, so the two
  // cannot collide.
  view_id = 0xFFFF;
  SPL::BitstreamReader br(true);
  br.Init(data + sc + 1, size - sc - 1);
  if (type == 20) {
    svc_extension_flag = static_cast<uint8_t>(br.GetBit());
    // A set flag means the scalable-coding layout, which this parser does not read. The error test
    // lets a truncated unit go on to the check below and be reported as short instead of refused.
    if (svc_extension_flag == 1 && !br.HasError()) return false;
    non_idr_flag = static_cast<uint8_t>(br.GetBit());
    // With the two flags already read, the skips and view_id complete the extension: 1 + 1 + 6 +
    // 10 + 6 = 24 bits, three bytes, after which the ordinary slice header starts.
    br.SkipBits(6);  // priority_id
    view_id = static_cast<uint16_t>(br.GetBits(10));
    br.SkipBits(6);  // temporal_id, anchor_pic_flag, inter_view_flag, reserved_one_bit
    if (br.HasError()) return Finish(br, -1);
  }
  return Finish(br, ParseBody(br, spsMap, ppsMap));
}

// Wraps the pair in one-entry maps, which copies both sets on each call, so that the id checks of
// ParseBody apply here too: a slice that names another picture parameter set is refused.
bool H264HdrSlice::ParseWithParameterSets(const uint8_t* data, uint32_t size,
                                          const H264HdrSeqParSet& sps,
                                          const H264HdrPictParSet& pps) {
  if (!sps.IsValid() || !pps.IsValid()) {
    Reset();
    return false;
  }
  SPSMap spsMap;
  PPSMap ppsMap;
  spsMap.emplace(static_cast<uint16_t>(sps.seq_parameter_set_id), sps);
  ppsMap.emplace(static_cast<uint16_t>(pps.pic_parameter_set_id), pps);
  return ParseWithMaps(data, size, spsMap, ppsMap);
}

bool H264HdrSlice::ParseRbspWithParameterSets(const uint8_t* data, uint32_t size,
                                              const H264HdrSeqParSet& sps,
                                              const H264HdrPictParSet& pps) {
  // These first two refusals come before Reset, so the record still holds the result of the
  // previous parse; the later ones come after the flags were cleared.
  if (!data || size < 1) return false;
  uint8_t b = data[0];
  uint8_t type = NalUnitType(b);
  if (type != 1 && type != 5) return false;
  Reset();
  if (ForbiddenBit(b)) return false;
  if (!sps.IsValid() || !pps.IsValid()) return false;
  startCodeLength = 0;
  nal_ref_idc = NalRefIdc(b);
  nal_unit_type = type;
  view_id = 0xFFFF;
  SPL::BitstreamReader br(true);
  br.Init(data + 1, size - 1);
  // A lone header byte counts as truncated, not as malformed.
  if (size < 2) return Finish(br, -1);
  // The same checks as a lookup in one-entry maps.
  first_mb_in_slice = br.GetUE();
  uint32_t st = br.GetUE();
  slice_type = static_cast<uint8_t>(st);
  if (slice_type > 10) return Finish(br, 0);
  pic_parameter_set_id = br.GetUE();
  if (static_cast<uint16_t>(pic_parameter_set_id) !=
          static_cast<uint16_t>(pps.pic_parameter_set_id) ||
      static_cast<uint16_t>(pps.seq_parameter_set_id) !=
          static_cast<uint16_t>(sps.seq_parameter_set_id) ||
      pps.pic_parameter_set_id != pic_parameter_set_id ||
      sps.seq_parameter_set_id != pps.seq_parameter_set_id) {
    return Finish(br, 0);
  }
  return Finish(br, ParseBodyWith(br, sps, pps));
}

// Reads just enough to find the parameter sets, since the width of the next fields depends on
// them. There is no error check between the reads: Finish catches an overrun whatever is returned
// here.
int H264HdrSlice::ParseBody(SPL::BitstreamReader& br, const SPSMap& spsMap, const PPSMap& ppsMap) {
  first_mb_in_slice = br.GetUE();
  uint32_t st = br.GetUE();
  slice_type = static_cast<uint8_t>(st);
  if (slice_type > 10) return 0;
  pic_parameter_set_id = br.GetUE();
  auto pp = ppsMap.find(static_cast<uint16_t>(pic_parameter_set_id));
  // An unknown set is a refusal, not a request for more bytes. The caller has to collect the
  // parameter sets before the slices that use them.
  if (pp == ppsMap.end()) return 0;
  const H264HdrPictParSet& pps = pp->second;
  auto sp = spsMap.find(static_cast<uint16_t>(pps.seq_parameter_set_id));
  if (sp == spsMap.end()) return 0;
  const H264HdrSeqParSet& sps = sp->second;
  // The map key is the low 16 bits of the id, so a slice naming id 65536 would find set 0.
  // Comparing the full values refuses it.
  if (pps.pic_parameter_set_id != pic_parameter_set_id) return 0;
  if (sps.seq_parameter_set_id != pps.seq_parameter_set_id) return 0;
  return ParseBodyWith(br, sps, pps);
}

// Follows the syntax order of the standard. Each condition decides whether bits are present at
// all, so a wrong or moved test shifts every later field.
int H264HdrSlice::ParseBodyWith(SPL::BitstreamReader& br, const H264HdrSeqParSet& sps,
                                const H264HdrPictParSet& pps) {
  // Four-plane 4:4:4 slices name their colour plane before frame_num.
  colour_plane_id = 0;
  if (sps.separate_colour_plane_flag) colour_plane_id = static_cast<uint8_t>(br.GetBits(2));
  // The parameter-set parse keeps both widths within 4..16 bits.
  frame_num = br.GetBits(sps.log2_max_frame_num_minus4 + 4);
  field_pic_flag = 0;
  bottom_field_flag = 0;
  if (!sps.frame_mbs_only_flag) {
    field_pic_flag = static_cast<uint8_t>(br.GetBit());
    if (field_pic_flag) bottom_field_flag = static_cast<uint8_t>(br.GetBit());
  }
  idr_pic_id = 0;
  if (IsIDR()) {
    idr_pic_id = br.GetUE();
    // Gives IDR slices a zero for count types 1 and 2, which do not send this field; for type 0
    // the read below replaces it.
    pic_order_cnt_lsb = 0;
  }
  // A field slice has no second field to offset, so the bottom delta is sent for frames alone.
  const bool bottomDelta = pps.bottom_field_pic_order_in_frame_present_flag && !field_pic_flag;
  if (sps.pic_order_cnt_type == 0) {
    pic_order_cnt_lsb = br.GetBits(sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
    delta_pic_order_cnt_bottom = bottomDelta ? br.GetSE() : 0;
  } else if (sps.pic_order_cnt_type == 1) {
    // The deltas are zeroed first because the order count calculation for type 1 adds them whether
    // or not they were sent.
    delta_pic_order_cnt[0] = 0;
    delta_pic_order_cnt[1] = 0;
    if (!sps.delta_pic_order_always_zero_flag) {
      delta_pic_order_cnt[0] = br.GetSE();
      if (bottomDelta) delta_pic_order_cnt[1] = br.GetSE();
    }
  }
  if (pps.redundant_pic_cnt_present_flag) redundant_pic_cnt = br.GetUE();
  if (IsB()) direct_spatial_mv_pred_flag = static_cast<uint8_t>(br.GetBit());
  num_ref_idx_l0_active_minus1 = pps.num_ref_idx_l0_default_active_minus1;
  num_ref_idx_l1_active_minus1 = pps.num_ref_idx_l1_default_active_minus1;
  if (IsP() || IsSP() || IsB()) {
    num_ref_idx_active_override_flag = static_cast<uint8_t>(br.GetBit());
    if (num_ref_idx_active_override_flag) {
      num_ref_idx_l0_active_minus1 = br.GetUE();
      if (IsB()) num_ref_idx_l1_active_minus1 = br.GetUE();
    }
  }
  if (br.HasError()) return -1;
  // The counts size the weight-table loops: no more than 32 references per list.
  if (num_ref_idx_l0_active_minus1 >= kMaxRefIdxActive ||
      num_ref_idx_l1_active_minus1 >= kMaxRefIdxActive) {
    return 0;
  }
  int r = ParseRefPicListModification(br, nal_unit_type == 20);
  if (r <= 0) return r;
  // For B slices only mode 1 sends explicit weights. Mode 2 derives them from picture distances,
  // so there is no table to read.
  if ((pps.weighted_pred_flag && (IsP() || IsSP())) || (pps.weighted_bipred_idc == 1 && IsB())) {
    r = ParsePredWeightTable(br, sps);
    if (r <= 0) return r;
  }
  if (nal_ref_idc != 0) {
    r = ParseDecRefPicMarking(br);
    if (r <= 0) return r;
  }
  if (pps.entropy_coding_mode_flag && !IsI() && !IsSI()) cabac_init_idc = br.GetUE();
  slice_qp_delta = br.GetSE();
  if (IsSP()) sp_for_switch_flag = static_cast<uint8_t>(br.GetBit());
  if (IsSP() || IsSI()) slice_qs_delta = static_cast<int8_t>(br.GetSE());
  if (pps.deblocking_filter_control_present_flag) {
    disable_deblocking_filter_idc = br.GetUE();
    // 1 switches the filter off, and then no offsets follow.
    if (disable_deblocking_filter_idc != 1) {
      slice_alpha_c0_offset_half = br.GetSE();
      slice_beta_offset_half = br.GetSE();
    }
  }
  // slice_group_change_cycle and the slice data are not read: nothing here depends on them.
  return 1;
}

// Walks the operations of one list, or of two for B slices, up to the end mark 3. The members keep
// just the last operation read, so they cannot be used to rebuild the list; the aim is to reach
// the fields that follow.
int H264HdrSlice::ParseRefPicListModification(SPL::BitstreamReader& br, bool mvc) {
  if (IsI() || IsSI()) return 1;
  for (int list = 0; list < (IsB() ? 2 : 1); ++list) {
    uint8_t flag = static_cast<uint8_t>(br.GetBit());
    if (list == 0)
      ref_pic_list_modification_flag_l0 = flag;
    else
      ref_pic_list_modification_flag_l1 = flag;
    if (!flag) continue;
    for (int n = 0;; ++n) {
      // The end mark 3 is coded as 00100, five bits, so with fewer than four left the list cannot
      // be completed.
      if (br.BitsLeft() < 4) return -1;
      if (n >= kMaxModifications) return 0;
      modification_of_pic_nums_idc = static_cast<uint8_t>(br.GetUE());
      if (modification_of_pic_nums_idc == 3) break;
      if (modification_of_pic_nums_idc <= 1) {
        abs_diff_pic_num_minus1 = static_cast<uint8_t>(br.GetUE());
      } else if (modification_of_pic_nums_idc == 2) {
        long_term_pic_num = static_cast<uint8_t>(br.GetUE());
      } else if (mvc && (modification_of_pic_nums_idc == 4 || modification_of_pic_nums_idc == 5)) {
        // Codes 4 and 5 have an operand in type 20 slices only. In other slices they are passed
        // over without one, like larger codes, and the loop goes on to the end mark or the limit.
        br.GetUE();  // abs_diff_view_idx_minus1
      }
    }
  }
  return 1;
}

// Relies on ParseBodyWith having limited both counts. The denominators are stored; the weights and
// offsets are read and dropped to keep the bit position.
int H264HdrSlice::ParsePredWeightTable(SPL::BitstreamReader& br, const H264HdrSeqParSet& sps) {
  const bool chroma = sps.ChromaArrayType() != 0;
  luma_log2_weight_denom = static_cast<uint8_t>(br.GetUE());
  if (chroma) chroma_log2_weight_denom = static_cast<uint8_t>(br.GetUE());
  for (int list = 0; list < (IsB() ? 2 : 1); ++list) {
    uint32_t count = (list == 0 ? num_ref_idx_l0_active_minus1 : num_ref_idx_l1_active_minus1) + 1;
    if (list == 1 && br.BitsLeft() < 4) return -1;
    for (uint32_t i = 0; i < count; ++i) {
      if (list == 0 && br.BitsLeft() < 4) return -1;
      // luma_weight_l0_flag or luma_weight_l1_flag, then weight and offset.
      const uint32_t luma_weight_l0_flag = br.GetBit();
      if (luma_weight_l0_flag) {
        br.GetSE();
        br.GetSE();
      }
      // chroma_weight_l0_flag or chroma_weight_l1_flag, then both components' pairs.
      const uint32_t chroma_weight_l0_flag = chroma ? br.GetBit() : 0;
      if (chroma_weight_l0_flag) {
        for (int j = 0; j < 4; ++j) br.GetSE();
      }
      if (br.HasError()) return -1;
    }
  }
  return 1;
}

// An IDR picture sends two flags in place of a list of operations, because it drops all earlier
// reference pictures anyway.
int H264HdrSlice::ParseDecRefPicMarking(SPL::BitstreamReader& br) {
  hasMmco5 = 0;
  if (IsIDR()) {
    no_output_of_prior_pics_flag = static_cast<uint8_t>(br.GetBit());
    long_term_reference_flag = static_cast<uint8_t>(br.GetBit());
    return 1;
  }
  adaptive_ref_pic_marking_mode_flag = static_cast<uint8_t>(br.GetBit());
  // Without the adaptive flag the decoder uses its sliding window and no operations follow.
  if (!adaptive_ref_pic_marking_mode_flag) return 1;
  for (int n = 0;; ++n) {
    if (br.BitsLeft() < 4) return -1;
    if (n >= kMaxMarkingOperations) return 0;
    uint8_t op = static_cast<uint8_t>(br.GetUE());
    switch (op) {
      case 0:
        return 1;
      case 1:
        br.GetUE();  // difference_of_pic_nums_minus1
        break;
      case 2:
        br.GetUE();  // long_term_pic_num
        break;
      case 6:
        br.GetUE();  // long_term_frame_idx
        break;
      case 4: {
        const uint32_t max_long_term_frame_idx_plus1 = br.GetUE();
        (void)max_long_term_frame_idx_plus1;  // read to keep the bit position
        break;
      }
      case 3:
        br.GetUE();  // difference_of_pic_nums_minus1
        br.GetUE();  // long_term_frame_idx
        break;
      case 5:
        // Operation 5 has no operand. It is the one operation whose presence is recorded.
        hasMmco5 = 1;
        break;
      default:
        // Unknown operations take no operand; the loop continues to the end mark 0, the limit or
        // the end of the bytes.
        break;
    }
    if (br.HasError()) return -1;
  }
}

}  // namespace SPL_H264
