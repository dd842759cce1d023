// H.264 picture parameter set (NAL unit type 8), read up to redundant_pic_cnt_present_flag;
// the optional extension after it is not read. The record holds no pointers.
#pragma once

#include <cstdint>

#include "spl/base/spl_header.h"
#include "spl/h264/h264_nal.h"

namespace SPL_H264 {

class H264HdrPictParSet : public SPL::BaseHeaderSimple {
 public:
  // `data` at the start code.
  virtual bool Parse(const uint8_t* data, uint32_t size);
  // `data` at the NAL header byte.
  bool ParseRbsp(const uint8_t* data, uint32_t size);

  uint8_t startCodeLength = 0;
  uint8_t nal_ref_idc = 0;
  uint8_t nal_unit_type = 0;
  uint32_t pic_parameter_set_id = 0;
  uint32_t seq_parameter_set_id = 0;
  uint8_t entropy_coding_mode_flag = 0;
  uint8_t bottom_field_pic_order_in_frame_present_flag = 0;
  int32_t num_slice_groups_minus1 = 0;
  uint8_t slice_group_map_type = 0;
  uint8_t slice_group_change_direction_flag = 0;
  uint32_t slice_group_change_rate_minus1 = 0;
  uint32_t pic_size_in_map_units_minus1 = 0;
  uint32_t num_ref_idx_l0_default_active_minus1 = 0;
  uint32_t num_ref_idx_l1_default_active_minus1 = 0;
  uint8_t weighted_pred_flag = 0;
  uint8_t weighted_bipred_idc = 0;
  int32_t pic_init_qp_minus26 = 0;
  int32_t pic_init_qs_minus26 = 0;
  int32_t chroma_qp_index_offset = 0;
  uint8_t deblocking_filter_control_present_flag = 0;
  uint8_t constrained_intra_pred_flag = 0;
  uint8_t redundant_pic_cnt_present_flag = 0;
};

}  // namespace SPL_H264
