#include "spl/h264/h264_nal.h"

#include "spl/base/spl_bitstream.h"

namespace SPL_H264 {

bool H264HdrNU::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  uint8_t sc = StartCodeLength(data, size);
  if (sc == 0) return false;
  startCodeLength = sc;
  if (static_cast<uint32_t>(sc) + 1 > size) {
    needMoreData = 1;
    return false;
  }
  uint8_t b = data[sc];
  const uint8_t forbidden_zero_bit = ForbiddenBit(b);
  nal_ref_idc = NalRefIdc(b);
  nal_unit_type = NalUnitType(b);
  if (forbidden_zero_bit || nal_unit_type == 0 || nal_unit_type > 20 ||
      (nal_unit_type >= 16 && nal_unit_type <= 18)) {
    return false;
  }
  valid = 1;
  return true;
}

bool H264HdrAccessUD::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  uint8_t sc = StartCodeLength(data, size);
  if (sc == 0 || static_cast<uint32_t>(sc) + 1 > size) return false;
  uint8_t type = NalUnitType(data[sc]);
  if (type != 9 && type != 24) return false;
  startCodeLength = sc;
  nal_unit_type = type;
  valid = 1;
  return true;
}

bool H264HdrFiller::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  uint8_t sc = StartCodeLength(data, size);
  if (sc == 0 || static_cast<uint32_t>(sc) + 1 > size) return false;
  if (NalUnitType(data[sc]) != 12) return false;
  startCodeLength = sc;
  valid = 1;
  return true;
}

bool H264HdrPrefix::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  // The type test needs the header byte; a start code alone at the end asks for more.
  uint8_t b = 0;
  const uint8_t sc = StartOfUnit(*this, data, size, &b);
  if (sc == 0) return false;
  if (NalUnitType(b) != 14) return false;
  startCodeLength = sc;
  // A prefix unit behind a four-byte start code is 8 bytes long, whatever this one's code.
  if (size <= 7) {
    needMoreData = 1;
    return false;
  }
  view_id = 0xFFFF;
  SPL::BitstreamReader br(true);
  br.Init(data + sc + 1, size - sc - 1);
  if (br.GetBit() == 1) return false;  // svc_extension_flag: SVC is not accepted
  br.SkipBits(7);                      // non_idr_flag, priority_id
  uint32_t v = br.GetBits(10);
  if (br.HasError()) {
    needMoreData = 1;
    return false;
  }
  view_id = static_cast<uint16_t>(v);
  valid = 1;
  return true;
}

}  // namespace SPL_H264
