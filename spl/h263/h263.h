// H.263 picture header (up to the fields that describe the picture format), the picture
// start-code scanner, and the stream detector that keeps the first picture as private data.
#pragma once

#include <cstdint>

#include "spl/base/spl_header.h"
#include "spl/base/spl_parser.h"
#include "spl/base/spl_stream.h"

namespace SPL_H263 {

class H263HdrPicture : public SPL::BaseHeaderSimple {
 public:
  // The 22-bit picture start code: 00, 00 and a byte whose upper six bits are 100000.
  static bool IsSync(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && (p[2] & 0xFC) == 0x80; }
  virtual bool Parse(const uint8_t* data, uint32_t size);

  uint32_t GetWidth() const;
  uint32_t GetHeight() const;
  // 100-ns units: 333666 unless a custom picture clock frequency is given.
  uint32_t GetFrameDuration() const;

  uint8_t temporal_reference = 0;
  uint8_t split_screen_indicator = 0;
  uint8_t document_camera_indicator = 0;
  uint8_t full_picture_freeze_release = 0;
  uint8_t source_format = 0;
  uint8_t picture_coding_type = 0;
  uint8_t unrestricted_motion_vector = 0;
  uint8_t syntax_based_arithmetic_coding = 0;
  uint8_t advanced_prediction = 0;
  uint8_t pb_frames = 0;
  uint8_t ufep = 0;
  uint8_t opptype_source_format = 0;
  uint8_t custom_pcf = 0;
  uint8_t opptype_umv = 0;
  uint8_t opptype_sac = 0;
  uint8_t opptype_ap = 0;
  uint8_t opptype_aic = 0;
  uint8_t opptype_df = 0;
  uint8_t opptype_ss = 0;
  uint8_t opptype_rps = 0;
  uint8_t opptype_isd = 0;
  uint8_t opptype_aiv = 0;
  uint8_t opptype_mq = 0;
  uint8_t mpptype_picture_coding_type = 0;
  uint8_t reference_picture_resampling = 0;
  uint8_t reduced_resolution_update = 0;
  uint8_t rounding_type = 0;
  uint8_t pixel_aspect_ratio_code = 0;
  uint16_t picture_width_indication = 0;
  uint16_t picture_height_indication = 0;
  uint8_t epar_width = 0;
  uint8_t epar_height = 0;
  uint8_t clock_conversion_code = 0;
  uint8_t clock_divisor = 0;
  uint32_t pictureType = 0;
};

class H263Parser : public SPL::BaseParserSimple {
 public:
  H263Parser() : BaseParserSimple(4) {}
  bool IsSyncAt(const uint8_t* p) const override { return H263HdrPicture::IsSync(p); }
  const uint8_t* ScanForSync(const uint8_t* p, const uint8_t* last) const override {
    return ScanFirstByte(p, last, 0x00, H263HdrPicture::IsSync);
  }
};

class H263StreamDescriptor : public SPL::BaseStreamDetector {
 public:
  H263StreamDescriptor() = default;
  H263StreamDescriptor(const H263StreamDescriptor& o)
      : SPL::BaseStreamDetector(o), picture(o.picture) {}
  H263StreamDescriptor& operator=(const H263StreamDescriptor& o) {
    if (this != &o) {
      SPL::BaseStreamDetector::operator=(o);
      picture = o.picture;
    }
    return *this;
  }
  bool Detect(const uint8_t* data, uint32_t size, uint8_t moreInput);

  H263HdrPicture picture;
};

}  // namespace SPL_H263
