// Parameter sets and slice headers of the H.264 read module.
#include <cstring>

#include "framework/avc_bits.h"
#include "framework/modules/avc_read_module.h"

// The parsed fields go straight into the handle's sps record, which AvcParseSliceHeader reads, so
// a sequence parameter set has to be parsed before any slice header.
QuorError AvcParseSps(AvcReadHandle* h, const uint8_t* nal, uint32_t size) {
  if (h == nullptr || nal == nullptr || size == 0) return QUOR_ERR_INVALID_ARG;
  return AvcParseSpsUnit(nal, size, AvcSpsExtent::kThroughTiming, &h->sps, nullptr);
}

QuorError AvcParseSliceHeader(const AvcReadHandle* h, const uint8_t* nal, uint32_t size,
                              AvcSliceHeader* out, uint32_t nalUnitType) {
  if (h == nullptr || nal == nullptr || size == 0 || out == nullptr) return QUOR_ERR_INVALID_ARG;
  // The fields read here take at most about 200 bits.
  uint8_t rbsp[64];
  // The copy starts after the NAL header byte and is bounded by the 64-byte buffer, so only the
  // start of a long slice is taken.
  const uint32_t n = AvcRbspCopy(nal + 1, size - 1, rbsp, sizeof rbsp);
  const AvcSpsInfo& s = h->sps;
  // Fields the stream leaves out keep this zero, for example field_pic_flag when
  // frame_mbs_only_flag is set.
  std::memset(out, 0, sizeof *out);
  AvcBitCursor b{rbsp, n};
  out->first_mb_in_slice = static_cast<uint32_t>(b.Ue());
  out->slice_type = static_cast<uint32_t>(b.Ue());
  out->pic_parameter_set_id = static_cast<uint32_t>(b.Ue());
  if (s.separate_colour_plane_flag) out->colour_plane_id = static_cast<uint32_t>(b.U(2));
  // The width comes from the parameter set: a stored 0 means 4 bits. A mismatched set would shift
  // every later field.
  out->frame_num = static_cast<uint32_t>(b.U(s.log2_max_frame_num_minus4 + 4u));
  if (!s.frame_mbs_only_flag) {
    out->field_pic_flag = static_cast<uint32_t>(b.U(1));
    if (out->field_pic_flag) out->bottom_field_flag = static_cast<uint32_t>(b.U(1));
  }
  if (nalUnitType == 5) out->idr_pic_id = static_cast<uint32_t>(b.Ue());
  if (s.pic_order_cnt_type == 0) {
    out->pic_order_cnt_lsb = static_cast<uint32_t>(b.U(s.log2_max_pic_order_cnt_lsb_minus4 + 4u));
  }
  // Running out of bits is tested once, here, so on failure out may already hold partly read
  // values.
  return b.failed ? QUOR_ERR_GENERAL : QUOR_OK;
}
