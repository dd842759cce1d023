#include "spl/h264/h264_pps.h"

#include "spl/base/spl_bitstream.h"

namespace SPL_H264 {

bool H264HdrPictParSet::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  uint8_t b = 0;
  const uint8_t sc = StartOfUnit(*this, data, size, &b);
  if (sc == 0) return false;
  if (NalUnitType(b) != 8 || ForbiddenBit(b)) return false;
  startCodeLength = sc;
  nal_ref_idc = NalRefIdc(b);
  return ParseRbsp(data + sc, size - sc);
}

bool H264HdrPictParSet::ParseRbsp(const uint8_t* data, uint32_t size) {
  Reset();
  if (!data || size < 1) {
    needMoreData = 1;
    return false;
  }
  uint8_t b = data[0];
  nal_unit_type = NalUnitType(b);
  if (nal_unit_type != 8 || ForbiddenBit(b)) return false;
  nal_ref_idc = NalRefIdc(b);
  if (size < 2) {
    needMoreData = 1;
    return false;
  }
  SPL::BitstreamReader br(true);
  br.Init(data + 1, size - 1);
  pic_parameter_set_id = br.GetUE();
  seq_parameter_set_id = br.GetUE();
  entropy_coding_mode_flag = static_cast<uint8_t>(br.GetBit());
  bottom_field_pic_order_in_frame_present_flag = static_cast<uint8_t>(br.GetBit());
  uint32_t groupsMinus1 = br.GetUE();
  if (br.HasError()) {
    needMoreData = 1;
    return false;
  }
  // H.264 allows at most 8 slice groups; the count drives the read loops below.
  if (groupsMinus1 >= kMaxSliceGroups) return false;
  num_slice_groups_minus1 = static_cast<int32_t>(groupsMinus1);
  if (num_slice_groups_minus1 > 0) {
    slice_group_map_type = static_cast<uint8_t>(br.GetUE());
    switch (slice_group_map_type) {
      case 0:
        for (int32_t i = 0; i <= num_slice_groups_minus1; ++i) br.GetUE();  // run_length_minus1
        break;
      case 2:
        for (int32_t i = 0; i < num_slice_groups_minus1; ++i) {
          br.GetUE();  // top_left
          br.GetUE();  // bottom_right
        }
        break;
      case 3:
      case 4:
      case 5:
        slice_group_change_direction_flag = static_cast<uint8_t>(br.GetBit());
        slice_group_change_rate_minus1 = br.GetUE();
        break;
      case 6: {
        pic_size_in_map_units_minus1 = br.GetUE();
        if (br.HasError()) {
          needMoreData = 1;
          return false;
        }
        // The map has one entry per map unit: no more than the largest frame holds.
        if (pic_size_in_map_units_minus1 >= kMaxFrameSizeInMbs) return false;
        uint32_t bits = 0;
        while ((1u << bits) < static_cast<uint32_t>(num_slice_groups_minus1) + 1) ++bits;
        // Skip the slice_group_id values in one go (at most 139264 x 3 bits).
        uint64_t total = static_cast<uint64_t>(pic_size_in_map_units_minus1 + 1) * bits;
        while (total > 0 && !br.HasError()) {
          uint32_t n = total > 32 ? 32 : static_cast<uint32_t>(total);
          br.SkipBits(n);
          total -= n;
        }
        break;
      }
      default:
        break;
    }
  }
  num_ref_idx_l0_default_active_minus1 = br.GetUE();
  num_ref_idx_l1_default_active_minus1 = br.GetUE();
  weighted_pred_flag = static_cast<uint8_t>(br.GetBit());
  weighted_bipred_idc = static_cast<uint8_t>(br.GetBits(2));
  pic_init_qp_minus26 = br.GetSE();
  pic_init_qs_minus26 = br.GetSE();
  chroma_qp_index_offset = br.GetSE();
  deblocking_filter_control_present_flag = static_cast<uint8_t>(br.GetBit());
  constrained_intra_pred_flag = static_cast<uint8_t>(br.GetBit());
  redundant_pic_cnt_present_flag = static_cast<uint8_t>(br.GetBit());
  // pic_parameter_set_rbsp ends here for this parse: the extension behind it
  // (transform_8x8_mode_flag, the picture scaling lists, second_chroma_qp_index_offset) is not
  // read, and nothing that follows depends on it.
  if (br.HasError()) {
    needMoreData = 1;
    return false;
  }
  valid = 1;
  return true;
}

}  // namespace SPL_H264
