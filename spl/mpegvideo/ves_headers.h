// MPEG-1 and MPEG-2 video (ISO/IEC 11172-2, ISO/IEC 13818-2) start-code units: sequence
// header (B3), sequence extension, sequence display extension and picture coding extension
// (B5 with identifiers 1, 2 and 8), group of pictures (B8), picture header (00), user data
// (B2) and sequence end (B7).
//
// Every parse takes `data` at the first byte of the start code and `size` bytes from there
// (the unit may run on past them). Reads are MSB first without emulation-prevention removal.
// Fewer bytes than a header's minimum, or a read past them, give false with needMoreData set;
// bytes that are not this header or break one of its rules give false with both flags clear.
// Records hold no pointers and copy as values.
#pragma once

#include <cstdint>

#include "spl/base/spl_header.h"

namespace SPL_VES {

constexpr uint32_t kPictureStartCode = 0x00000100;
constexpr uint32_t kUserDataStartCode = 0x000001B2;
constexpr uint32_t kSequenceHeaderCode = 0x000001B3;
constexpr uint32_t kExtensionStartCode = 0x000001B5;
constexpr uint32_t kSequenceEndCode = 0x000001B7;
constexpr uint32_t kGroupStartCode = 0x000001B8;

// extension_start_code_identifier values.
constexpr uint8_t kSequenceExtensionId = 1;
constexpr uint8_t kSequenceDisplayExtensionId = 2;
constexpr uint8_t kPictureCodingExtensionId = 8;

class VESSeqHdr : public SPL::BaseHeaderSimple {
 public:
  virtual bool Parse(const uint8_t* data, uint32_t size);

  uint16_t horizontal_size_value = 0;
  uint16_t vertical_size_value = 0;
  uint8_t aspect_ratio_information = 0;
  uint8_t frame_rate_code = 0;
  uint32_t bit_rate_value = 0;  // units of 400 bit/s
  uint16_t vbv_buffer_size_value = 0;
  uint8_t constrained_parameters_flag = 0;
  uint8_t marker_bit = 0;
  uint8_t load_intra_quantiser_matrix = 0;
  uint8_t load_non_intra_quantiser_matrix = 0;
  // Derived. width, height, pel_aspect_ratio and bit_rate are set only by a parse that
  // succeeds; frame_rate and frame_duration also by one that fails its aspect rule.
  uint16_t width = 0;
  uint16_t height = 0;
  double frame_rate = 0;         // frames per second (0 for frame_rate_code 0)
  double pel_aspect_ratio = 0;   // the MPEG-1 pel aspect ratio
  uint64_t frame_duration = 0;   // one frame in 100-ns units, rounded
  uint32_t bit_rate = 0;         // bit/s
};

class VESSeqExt : public SPL::BaseHeaderSimple {
 public:
  virtual bool Parse(const uint8_t* data, uint32_t size);

  // Codes from profile_and_level_indication: profile 0 none, 1 Simple, 2 Main, 3 SNR
  // scalable, 4 Spatially scalable, 5 High, 6 4:2:2, 7 Multi-view; level 0 none, 1 Low,
  // 2 Main, 3 High 1440, 4 High, 5 the fifth level.
  uint32_t profile = 0;
  uint32_t level = 0;
  uint32_t chroma = 0;  // 1 4:2:0, 2 4:2:2, 3 4:4:4 (a chroma_format of 0 leaves it)
  uint8_t progressive_sequence = 0;
  uint8_t profile_and_level_indication = 0;
  uint8_t chroma_format = 0;
  uint8_t horizontal_size_extension = 0;
  uint8_t vertical_size_extension = 0;
  uint16_t bit_rate_extension = 0;
  uint8_t vbv_buffer_size_extension = 0;
  uint8_t marker_bit = 0;
  uint8_t low_delay = 0;
  uint8_t frame_rate_extension_n = 0;
  uint8_t frame_rate_extension_d = 0;
};

class VESHdrSeqDisplayExt : public SPL::BaseHeaderSimple {
 public:
  // strict: a zero marker bit refuses the header.
  virtual bool Parse(const uint8_t* data, uint32_t size, bool strict);

  uint8_t video_format = 0;
  uint8_t colour_description = 0;
  uint8_t colour_primaries = 0;
  uint8_t transfer_characteristics = 0;
  uint8_t matrix_coefficients = 0;
  uint16_t display_horizontal_size = 0;
  uint16_t display_vertical_size = 0;
  uint8_t marker_bit = 0;
};

class VESGop : public SPL::BaseHeaderSimple {
 public:
  // strict: a zero marker bit or a time code out of range (hours 24 or more, minutes,
  // seconds or pictures 60 or more) refuses the header.
  virtual bool Parse(const uint8_t* data, uint32_t size, bool strict);
  // The time code in 100-ns units for a frame duration in 100-ns units (0: 0).
  uint64_t GetTimeCode(uint32_t frameDuration) const;

  uint8_t drop_frame_flag = 0;
  uint8_t time_code_hours = 0;
  uint8_t time_code_minutes = 0;
  uint8_t time_code_seconds = 0;
  uint8_t time_code_pictures = 0;
  uint8_t closed_gop = 0;
  uint8_t broken_link = 0;
};

class VESPictureHdr : public SPL::BaseHeaderSimple {
 public:
  virtual bool Parse(const uint8_t* data, uint32_t size);

  uint32_t picture_type = 0;  // 0 none, 1 I, 2 P, 3 B, 4 D
  uint16_t temporal_reference = 0;
  uint8_t picture_coding_type = 0;
  uint16_t vbv_delay = 0;
  uint8_t full_pel_forward_vector = 0;
  uint8_t full_pel_backward_vector = 0;
  uint8_t backward_f_code = 0;
  uint8_t forward_f_code = 0;
};

class VESPictureCodingExt : public SPL::BaseHeaderSimple {
 public:
  virtual bool Parse(const uint8_t* data, uint32_t size);

  uint8_t f_code_0_0 = 0;
  uint8_t f_code_0_1 = 0;
  uint8_t f_code_1_0 = 0;
  uint8_t f_code_1_1 = 0;
  uint8_t intra_dc_precision = 0;
  uint8_t picture_structure = 0;  // 1 top field, 2 bottom field, 3 frame
  uint8_t top_field_first = 0;
  uint8_t frame_pred_frame_dct = 0;
  uint8_t concealment_motion_vectors = 0;
  uint8_t q_scale_type = 0;
  uint8_t intra_vlc_format = 0;
  uint8_t alternate_scan = 0;
  uint8_t repeat_first_field = 0;
  uint8_t chroma_420_type = 0;
  uint8_t progressive_frame = 0;
  uint8_t composite_display_flag = 0;
  uint8_t v_axis = 0;
  uint8_t field_sequence = 0;
  uint8_t subcarrier = 0;
  uint8_t burst_amplitude = 0;
  uint8_t subcarrier_phase = 0;
};

// User data: valid as soon as the start code matches; nothing is read.
class VESHdrUserData : public SPL::BaseHeaderSimple {
 public:
  virtual bool Parse(const uint8_t* data, uint32_t size);
};

class VESSeqEnd : public SPL::BaseHeaderSimple {
 public:
  // True when the first four bytes are the sequence end code; sets neither flag.
  virtual bool Parse(const uint8_t* data, uint32_t size);
};

// Frames per second of frame_rate_code 0 to 15 (codes 9 to 15 read as 25).
extern const double kFrameRateTable[16];
// Pel aspect ratios of aspect_ratio_information 1 to 14 (entries 0 and 15 unused).
extern const double kPelAspectTable[16];

}  // namespace SPL_VES
