// H.264 slice header (NAL unit types 1 and 5, and 20, the slice extension of the non-base
// views of a two-view stream), read against the parameter sets collected so far, up to the
// deblocking fields. The record holds no pointers.
#pragma once

#include <cstdint>
#include <map>

#include "spl/base/spl_header.h"
#include "spl/h264/h264_nal.h"
#include "spl/h264/h264_pps.h"
#include "spl/h264/h264_sps.h"

namespace SPL_H264 {

// Parameter sets by the low 16 bits of their id, held by value.
using SPSMap = std::map<uint16_t, H264HdrSeqParSet>;
using PPSMap = std::map<uint16_t, H264HdrPictParSet>;

class H264HdrSlice : public SPL::BaseHeaderSimple {
 public:
  // Always refuses: a slice header cannot be read without parameter sets.
  virtual bool Parse(const uint8_t* /*data*/, uint32_t /*size*/) {
    Reset();
    return false;
  }
  // `data` at the start code.
  bool ParseWithMaps(const uint8_t* data, uint32_t size, const SPSMap& spsMap,
                     const PPSMap& ppsMap);
  bool ParseWithParameterSets(const uint8_t* data, uint32_t size, const H264HdrSeqParSet& sps,
                              const H264HdrPictParSet& pps);
  // `data` at the NAL header byte; types 1 and 5 only.
  bool ParseRbspWithParameterSets(const uint8_t* data, uint32_t size, const H264HdrSeqParSet& sps,
                                  const H264HdrPictParSet& pps);
  bool IsIDR() const { return nal_unit_type == 5 || (nal_unit_type == 20 && non_idr_flag == 0); }

  // Slice kinds by slice_type (10 is none of them).
  bool IsP() const { return slice_type == 0 || slice_type == 5; }
  bool IsB() const { return slice_type == 1 || slice_type == 6; }
  bool IsI() const { return slice_type == 2 || slice_type == 7; }
  bool IsSP() const { return slice_type == 3 || slice_type == 8; }
  bool IsSI() const { return slice_type == 4 || slice_type == 9; }

  uint8_t startCodeLength = 0;
  uint8_t nal_ref_idc = 0;
  uint8_t nal_unit_type = 0;
  uint32_t first_mb_in_slice = 0;
  uint8_t slice_type = 0;
  uint32_t pic_parameter_set_id = 0;
  uint32_t frame_num = 0;
  uint8_t field_pic_flag = 0;
  uint8_t bottom_field_flag = 0;
  uint32_t idr_pic_id = 0;
  uint32_t pic_order_cnt_lsb = 0;
  int32_t delta_pic_order_cnt_bottom = 0;
  int32_t delta_pic_order_cnt[2] = {};
  uint32_t redundant_pic_cnt = 0;
  uint8_t direct_spatial_mv_pred_flag = 0;
  uint8_t num_ref_idx_active_override_flag = 0;
  uint32_t num_ref_idx_l0_active_minus1 = 0;
  uint32_t num_ref_idx_l1_active_minus1 = 0;
  uint8_t ref_pic_list_modification_flag_l0 = 0;
  uint8_t modification_of_pic_nums_idc = 0;
  uint8_t abs_diff_pic_num_minus1 = 0;
  uint8_t long_term_pic_num = 0;
  uint8_t ref_pic_list_modification_flag_l1 = 0;
  uint8_t luma_log2_weight_denom = 0;
  uint8_t chroma_log2_weight_denom = 0;
  uint8_t no_output_of_prior_pics_flag = 0;
  uint8_t long_term_reference_flag = 0;
  uint8_t adaptive_ref_pic_marking_mode_flag = 0;
  uint32_t cabac_init_idc = 0;
  int32_t slice_qp_delta = 0;
  uint8_t sp_for_switch_flag = 0;
  int8_t slice_qs_delta = 0;
  uint32_t disable_deblocking_filter_idc = 0;
  int32_t slice_alpha_c0_offset_half = 0;
  int32_t slice_beta_offset_half = 0;
  uint8_t hasMmco5 = 0;
  uint8_t svc_extension_flag = 0;
  uint8_t non_idr_flag = 0;
  uint16_t view_id = 0xFFFF;
  // colour_plane_id of 4:4:4 streams coded as separate planes (0 otherwise).
  uint8_t colour_plane_id = 0;

 private:
  // 1 success, 0 rejected, -1 the bytes ended (needMoreData).
  int ParseBody(SPL::BitstreamReader& br, const SPSMap& spsMap, const PPSMap& ppsMap);
  int ParseBodyWith(SPL::BitstreamReader& br, const H264HdrSeqParSet& sps,
                    const H264HdrPictParSet& pps);
  int ParseRefPicListModification(SPL::BitstreamReader& br, bool mvc);
  int ParsePredWeightTable(SPL::BitstreamReader& br, const H264HdrSeqParSet& sps);
  int ParseDecRefPicMarking(SPL::BitstreamReader& br);
  bool Finish(SPL::BitstreamReader& br, int result);
};

}  // namespace SPL_H264
