// VC-1 (SMPTE 421M) start-code units: the sequence header (0F), in the advanced profile's
// layout or in the simple/main layout behind a sequence start code, the entry-point header
// (0E) and the frame header (0D). Entry points and frames are read against a valid
// sequence header.
//
// Every parse takes `data` at the first byte of the start code and `size` bytes from there.
// Reads are MSB first without emulation-prevention removal. Fewer bytes than a header's
// minimum, or a read past them, give false with needMoreData set; bytes that are not this
// header or break one of its rules give false with both flags clear. Records hold no
// pointers and copy as values.
#pragma once

#include <cstdint>

#include "spl/base/spl_header.h"

namespace SPL_VC1 {

constexpr uint32_t kFrameStartCode = 0x0000010D;
constexpr uint32_t kEntryPointStartCode = 0x0000010E;
constexpr uint32_t kSequenceStartCode = 0x0000010F;

constexpr uint32_t kMaxLeakyBuckets = 32;

class VC1HdrSequenceLayer : public SPL::BaseHeaderSimple {
 public:
  virtual bool Parse(const uint8_t* data, uint32_t size);
  // One frame in 100-ns units: from the frame-rate fields when the header is valid and
  // carries them with codes in range, else 400000 for 288- and 576-line pictures and 333666
  // otherwise.
  int32_t GetFrameDuration() const;

  // simple/main layout
  uint8_t res_sm = 0;
  uint8_t loopfilter = 0;
  uint8_t res_x8 = 0;
  uint8_t multires = 0;
  uint8_t res_fasttx = 0;
  uint8_t fastuvmc = 0;
  uint8_t extended_mv = 0;
  uint8_t dquant = 0;
  uint8_t vstransform = 0;
  uint8_t res_transtab = 0;
  uint8_t overlap = 0;
  uint8_t syncmarker = 0;
  uint8_t rangered = 0;
  uint8_t maxbframes = 0;
  uint8_t quantizer = 0;
  uint8_t res_rtm_flag = 0;
  // both layouts and the advanced profile
  uint8_t profile = 0;  // 0 simple, 1 main, 2 reserved, 3 advanced
  uint8_t level = 0;
  uint8_t colordiff_format = 0;
  uint8_t frmrtq_postproc = 0;
  uint8_t bitrtq_postproc = 0;
  uint8_t postprocflag = 0;
  uint16_t max_coded_width = 0;   // coded width / 2 - 1
  uint16_t max_coded_height = 0;  // coded height / 2 - 1
  uint8_t pulldown = 0;
  uint8_t interlace = 0;
  uint8_t tfcntrflag = 0;
  uint8_t finterpflag = 0;
  uint8_t psf = 0;
  uint8_t display_ext = 0;
  uint16_t disp_horiz_size = 0;
  uint16_t disp_vert_size = 0;
  uint8_t aspect_ratio_flag = 0;
  uint8_t aspect_ratio = 0;
  uint8_t aspect_horiz_size = 0;
  uint8_t aspect_vert_size = 0;
  uint8_t framerate_flag = 0;
  uint8_t framerateind = 0;
  uint8_t frameratenr = 0;
  uint8_t frameratedr = 0;
  uint16_t framerateexp = 0;
  uint8_t color_format_flag = 0;
  uint8_t color_prim = 0;
  uint8_t transfer_char = 0;
  uint8_t matrix_coef = 0;
  uint8_t hrd_param_flag = 0;
  uint8_t hrd_num_leaky_buckets = 0;
  uint8_t bit_rate_exponent = 0;
  uint8_t buffer_size_exponent = 0;
  uint16_t hrd_rate[kMaxLeakyBuckets] = {};
  uint16_t hrd_buffer[kMaxLeakyBuckets] = {};
};

class VC1HdrEntryPoint : public SPL::BaseHeaderSimple {
 public:
  // An entry point cannot be read without its sequence header: always refuses.
  virtual bool Parse(const uint8_t* /*data*/, uint32_t /*size*/) {
    Reset();
    return false;
  }
  virtual bool Parse(const uint8_t* data, uint32_t size, const VC1HdrSequenceLayer& seq);

  uint8_t broken_link = 0;
  uint8_t closed_entry = 0;
  uint8_t panscan_flag = 0;
  uint8_t refdist_flag = 0;
  uint8_t loopfilter = 0;
  uint8_t fastuvmc = 0;
  uint8_t extended_mv = 0;
  uint8_t dquant = 0;
  uint8_t vstransform = 0;
  uint8_t overlap = 0;
  uint8_t quantizer = 0;
  uint8_t hrd_full[kMaxLeakyBuckets] = {};
  uint8_t coded_size_flag = 0;
  uint16_t coded_width = 0;
  uint16_t coded_height = 0;
  uint8_t extended_dmv = 0;
  uint8_t range_mapy_flag = 0;
  uint8_t range_mapy = 0;
  uint8_t range_mapuv_flag = 0;
  uint8_t range_mapuv = 0;
};

class VC1HdrPictureLayer : public SPL::BaseHeaderSimple {
 public:
  // A frame header cannot be read without its sequence header: always refuses.
  virtual bool Parse(const uint8_t* /*data*/, uint32_t /*size*/) {
    Reset();
    return false;
  }
  virtual void ReservedHook() {}
  // Fields that this parse does not read keep their earlier values.
  virtual bool Parse(const uint8_t* data, uint32_t size, const VC1HdrSequenceLayer& seq);

  uint8_t interpfrm = 0;
  uint8_t frmcnt = 0;
  uint32_t fcm = 0;  // 0 progressive, 2 frame interlace, 3 field interlace
  uint8_t rangeredfrm = 0;
  // 0 none, 1 I, 2 P, 3 B, 4 BI, 5 skipped; for field-interlaced pictures the first field's
  uint32_t picture_type = 0;
  uint8_t tfcntr = 0;
  uint8_t rptfrm = 0;
  uint8_t tff = 0;
  uint8_t rff = 0;
};

// Sample aspect ratios of aspect_ratio 0 to 14 (15: the sizes follow explicitly).
struct VC1Aspect {
  uint8_t horiz;
  uint8_t vert;
};
extern const VC1Aspect kAspectTable[15];
// FRAMERATENR 1 to 7 and FRAMERATEDR 1 to 2 (entry 0 of each: 1, the value the stream
// descriptions and consumers take for the forbidden code 0).
extern const uint32_t kFrameRateNumerator[8];
extern const uint32_t kFrameRateDenominator[3];

// The frame rate a sequence header states: its frame-rate fields when display_ext and
// framerate_flag are set, framerateind 1 giving (framerateexp + 1) / 32 and 0 the table
// entries; false when it states none or a code lies outside the tables.
bool StatedFrameRate(const VC1HdrSequenceLayer& seq, double* fps);

// (value + 1) << shift in 64 bits, clamped to u32: the HRD rates and buffer sizes.
uint32_t HrdScaled(uint32_t value, uint32_t shift);

}  // namespace SPL_VC1
