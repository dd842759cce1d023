// Single NAL units into each H.264 header parser (with and without a start code): the
// sequence and picture parameter sets, SEI, slice headers (against the sets parsed from
// the same input), the small headers and the RBSP byte reader.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "spl/h264/h264_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // Exactly the input bytes on the heap, so that any overread is seen.
  std::vector<uint8_t> buf(data, data + size);
  const uint8_t* p = buf.empty() ? nullptr : buf.data();
  const uint32_t n = static_cast<uint32_t>(size);
  using namespace SPL_H264;
  H264HdrSeqParSet sps;
  sps.Parse(p, n);
  sps.ParseRbsp(p, n);
  sps.GetCropRect();
  sps.GetFrameDuration();
  H264HdrSubSetSeqParSet sub;
  sub.Parse(p, n);
  H264HdrPictParSet pps;
  pps.Parse(p, n);
  pps.ParseRbsp(p, n);
  H264HdrSEI sei;
  sei.ParseWithSps(p, n, sps);
  H264HdrNU nu;
  nu.Parse(p, n);
  H264HdrAccessUD aud;
  aud.Parse(p, n);
  H264HdrFiller filler;
  filler.Parse(p, n);
  H264HdrPrefix prefix;
  prefix.Parse(p, n);
  // Slice headers against permissive parameter sets built from the first bytes.
  H264HdrSeqParSet s;
  s.valid = 1;
  H264HdrPictParSet q;
  q.valid = 1;
  if (size >= 4) {
    s.frame_mbs_only_flag = data[0] & 1;
    s.pic_order_cnt_type = data[0] % 3;
    s.log2_max_frame_num_minus4 = data[1] % 13;
    s.log2_max_pic_order_cnt_lsb_minus4 = data[2] % 13;
    s.separate_colour_plane_flag = (data[0] >> 2) & 1;
    s.chroma_format_idc = (data[0] >> 3) & 3;
    q.entropy_coding_mode_flag = data[3] & 1;
    q.weighted_pred_flag = (data[3] >> 1) & 1;
    q.weighted_bipred_idc = (data[3] >> 2) & 3;
    q.num_ref_idx_l0_default_active_minus1 = (data[3] >> 4) & 0xF;
    q.redundant_pic_cnt_present_flag = (data[2] >> 7) & 1;
    q.deblocking_filter_control_present_flag = (data[1] >> 7) & 1;
    q.bottom_field_pic_order_in_frame_present_flag = (data[1] >> 6) & 1;
  }
  H264HdrSlice slice;
  slice.ParseWithParameterSets(p, n, s, q);
  slice.ParseRbspWithParameterSets(p, n, s, q);
  if (sps.IsValid() && pps.IsValid()) slice.ParseWithParameterSets(p, n, sps, pps);
  H264RbspByteReader r(p, static_cast<int32_t>(n));
  while (r.RemainingBytes() > 0) r.NextByte();
  H264ParserConsumer c;
  c.OnSync(0, p, n);
  c.OnNALUnit(0, p, n);
  return 0;
}
