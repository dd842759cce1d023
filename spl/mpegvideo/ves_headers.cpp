/*
 * Parses the sequence, group, picture, extension, user data and end units of MPEG-1/2 video. The
 * parsers that fill fields reset the record, let Opens check the start code, size and extension
 * identifier, and read the fields in bitstream order; a read past the end is turned into
 * needMoreData at the end. Fields read before a failure stay in the record, so callers must go by
 * the result or the flags. Durations and time codes are in units of 100 ns.
 */
#include "spl/mpegvideo/ves_headers.h"

#include <cmath>

#include "spl/base/spl_header_bits.h"

namespace SPL_VES {

// Indexed by the 4-bit frame_rate_code. Code 0 has no rate, and codes 9 to 15 fall back to 25.
const double kFrameRateTable[16] = {
    0,  24000.0 / 1001.0, 24, 25, 30000.0 / 1001.0, 30, 50, 60000.0 / 1001.0, 60,
    25, 25,               25, 25, 25,               25, 25,
};

// VESSeqHdr::Parse refuses codes 0 and 15 before the lookup, so their zeros do not reach a record.
const double kPelAspectTable[16] = {
    0,      1.0,    0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
    0.9157, 0.9815, 1.0255, 1.0695, 1.095,  1.1575, 1.2015, 0,
};

namespace {

using SPL::U16;
using SPL::U8;

// The opening of every header; extensions (extensionId 0 or more) also carry their identifier
// in the high nibble of the fifth byte, which the reader then stands after.
bool Opens(const uint8_t* data, uint32_t size, uint32_t code, int extensionId, uint32_t minSize,
           SPL::BaseHeaderSimple* header, SPL::BitstreamReader* br) {
  if (!SPL::OpenHeader(data, size, code, minSize, header, br)) return false;
  if (extensionId < 0) return true;
  // Extensions share one start code, so this nibble alone tells them apart. Reading data[4] relies
  // on a minSize of at least 5; the extension parsers pass 8 or more.
  if ((data[4] >> 4) != extensionId) return false;
  br->SkipBits(4);
  return true;
}

}  // namespace

bool VESSeqHdr::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  SPL::BitstreamReader br(false);
  // Twelve bytes hold the start code and the 64 bits of a header without an intra matrix, so reads
  // can run out only when the matrix is present and pushes the last flag 64 bytes on.
  if (!Opens(data, size, kSequenceHeaderCode, -1, 12, this, &br)) return false;
  horizontal_size_value = U16(br, 12);
  vertical_size_value = U16(br, 12);
  aspect_ratio_information = U8(br, 4);
  frame_rate_code = U8(br, 4);
  bit_rate_value = br.GetBits(18);
  marker_bit = U8(br, 1);
  if (marker_bit == 0) return false;
  vbv_buffer_size_value = U16(br, 10);
  constrained_parameters_flag = U8(br, 1);
  load_intra_quantiser_matrix = U8(br, 1);
  // A matrix that the buffer cuts off is a header that needs more data (the read below
  // runs out), not one that is absent.
  if (load_intra_quantiser_matrix) br.SkipBits(512);
  load_non_intra_quantiser_matrix = U8(br, 1);
  frame_rate = kFrameRateTable[frame_rate_code & 15];
  // 25 frames per second gives 400000, and 30000/1001 gives 333667 after rounding. Rate 0 gives 0
  // instead of a division by zero.
  frame_duration = frame_rate > 0 ? static_cast<uint64_t>(1e7 / frame_rate + 0.5) : 0;
  // Tested before the shortage, so a header with an unusable code does not ask for more data.
  if (aspect_ratio_information < 1 || aspect_ratio_information > 14) return false;
  if (br.HasError()) {
    needMoreData = 1;
    return false;
  }
  pel_aspect_ratio = kPelAspectTable[aspect_ratio_information];
  // The field counts units of 400 bit/s; its 18-bit maximum gives 104857200, which fits 32 bits.
  bit_rate = bit_rate_value * 400u;
  // These are the low 12 bits only; the two further bits per dimension stay in VESSeqExt and are
  // not merged here.
  width = horizontal_size_value;
  height = vertical_size_value;
  valid = 1;
  return true;
}

bool VESSeqExt::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  SPL::BitstreamReader br(false);
  // Nine bytes reach past the marker bit, so its test sees real data, but low_delay and the frame
  // rate fields lie in the tenth.
  if (!Opens(data, size, kExtensionStartCode, kSequenceExtensionId, 9, this, &br)) {
    return false;
  }
  profile_and_level_indication = U8(br, 8);
  progressive_sequence = U8(br, 1);
  chroma_format = U8(br, 2);
  horizontal_size_extension = U8(br, 2);
  vertical_size_extension = U8(br, 2);
  bit_rate_extension = U16(br, 12);
  marker_bit = U8(br, 1);
  if (marker_bit == 0) return false;
  vbv_buffer_size_extension = U8(br, 8);
  low_delay = U8(br, 1);
  frame_rate_extension_n = U8(br, 2);
  frame_rate_extension_d = U8(br, 5);

  const uint8_t pli = profile_and_level_indication;
  // With the top bit set the byte is matched as a whole, because its nibbles do not follow the
  // scheme below.
  if (pli & 0x80) {
    switch (pli) {
      case 0x80:
        profile = 6, level = 0;
        break;
      case 0x82:
        profile = 6, level = 4;
        break;
      case 0x85:
        profile = 6, level = 2;
        break;
      case 0x8A:
        profile = 7, level = 4;
        break;
      case 0x8B:
        profile = 7, level = 3;
        break;
      case 0x8D:
        profile = 7, level = 2;
        break;
      case 0x8E:
        profile = 7, level = 1;
        break;
      default:
        profile = 0, level = 0;
        break;
    }
  } else {
    // Bits 4 to 6 choose the profile and the low nibble the level, both renumbered so that a
    // smaller code gives a larger number: 0x48 gives profile 2, level 2.
    static const uint32_t kProfile[8] = {0, 5, 4, 3, 2, 1, 0, 0};
    profile = kProfile[(pli >> 4) & 7];
    switch (pli & 15) {
      case 4:
        level = 4;
        break;
      case 6:
        level = 3;
        break;
      case 8:
        level = 2;
        break;
      case 10:
        level = 1;
        break;
      // This level code sets the profile to 2 whatever bits 4 to 6 say.
      case 5:
        level = 5;
        profile = 2;
        break;
      default:
        level = 0;
        break;
    }
  }
  if (chroma_format >= 1 && chroma_format <= 3) chroma = chroma_format;
  return SPL::CloseHeader(br, &needMoreData, &valid);
}

bool VESHdrSeqDisplayExt::Parse(const uint8_t* data, uint32_t size, bool strict) {
  Reset();
  SPL::BitstreamReader br(false);
  // Twelve bytes cover the longer form, with colour description (61 bits after the start code), so
  // neither form can run out.
  if (!Opens(data, size, kExtensionStartCode, kSequenceDisplayExtensionId, 12, this, &br)) {
    return false;
  }
  video_format = U8(br, 3);
  colour_description = U8(br, 1);
  if (colour_description == 1) {
    colour_primaries = U8(br, 8);
    transfer_characteristics = U8(br, 8);
    matrix_coefficients = U8(br, 8);
  }
  display_horizontal_size = U16(br, 14);
  marker_bit = U8(br, 1);
  if (strict && marker_bit == 0) return false;
  display_vertical_size = U16(br, 14);
  return SPL::CloseHeader(br, &needMoreData, &valid);
}

bool VESGop::Parse(const uint8_t* data, uint32_t size, bool strict) {
  Reset();
  SPL::BitstreamReader br(false);
  if (!Opens(data, size, kGroupStartCode, -1, 8, this, &br)) return false;
  drop_frame_flag = U8(br, 1);
  time_code_hours = U8(br, 5);
  time_code_minutes = U8(br, 6);
  const uint8_t marker = U8(br, 1);
  if (strict && marker == 0) return false;
  time_code_seconds = U8(br, 6);
  time_code_pictures = U8(br, 6);
  closed_gop = U8(br, 1);
  broken_link = U8(br, 1);
  // The fields can hold up to 31 hours and 63 in the others; without strict such values are kept.
  if (strict && (time_code_hours >= 24 || time_code_minutes >= 60 || time_code_seconds >= 60 ||
                 time_code_pictures >= 60)) {
    return false;
  }
  return SPL::CloseHeader(br, &needMoreData, &valid);
}

uint64_t VESGop::GetTimeCode(uint32_t frameDuration) const {
  if (frameDuration == 0) return 0;
  double rate = 1e7 / static_cast<double>(frameDuration);
  // Without drop-frame, seconds are counted at the nominal whole rate: a duration of 333667 gives
  // 29.97, and adding 0.95 before the floor gives 30, while 25 stays 25. Drop-frame keeps the
  // fraction, so one minute is 1798.2 frames, raised to 1799.
  if (drop_frame_flag == 0) rate = std::floor(rate + 0.95);
  const uint64_t seconds = static_cast<uint64_t>(time_code_hours) * 3600 +
                           static_cast<uint64_t>(time_code_minutes) * 60 + time_code_seconds;
  const uint64_t frames =
      static_cast<uint64_t>(std::ceil(rate * static_cast<double>(seconds))) + time_code_pictures;
  // At a duration of 400000, one second and 5 pictures make 30 frames, or 12000000.
  return frames * frameDuration;
}

bool VESPictureHdr::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  picture_type = 0;
  SPL::BitstreamReader br(false);
  // Seven bytes hold the coding type but not all of vbv_delay, so the type test below works on
  // real bits even in a short header.
  if (!Opens(data, size, kPictureStartCode, -1, 7, this, &br)) return false;
  temporal_reference = U16(br, 10);
  picture_coding_type = U8(br, 3);
  vbv_delay = U16(br, 16);
  // Types 2 and 3 carry a forward vector code; type 3 adds a backward one.
  if (picture_coding_type == 2 || picture_coding_type == 3) {
    full_pel_forward_vector = U8(br, 1);
    forward_f_code = U8(br, 3);
  }
  if (picture_coding_type == 3) {
    full_pel_backward_vector = U8(br, 1);
    backward_f_code = U8(br, 3);
  }
  // An unknown coding type is not a picture, whether or not the header was cut short.
  if (picture_coding_type < 1 || picture_coding_type > 4) return false;
  picture_type = picture_coding_type;
  return SPL::CloseHeader(br, &needMoreData, &valid);
}

bool VESPictureCodingExt::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  SPL::BitstreamReader br(false);
  // Eight bytes end after chroma_420_type. The full header takes 9 bytes, or 11 with the composite
  // display fields, so the shortage is settled at the end.
  if (!Opens(data, size, kExtensionStartCode, kPictureCodingExtensionId, 8, this, &br)) {
    return false;
  }
  f_code_0_0 = U8(br, 4);
  f_code_0_1 = U8(br, 4);
  f_code_1_0 = U8(br, 4);
  f_code_1_1 = U8(br, 4);
  intra_dc_precision = U8(br, 2);
  picture_structure = U8(br, 2);
  top_field_first = U8(br, 1);
  frame_pred_frame_dct = U8(br, 1);
  concealment_motion_vectors = U8(br, 1);
  q_scale_type = U8(br, 1);
  intra_vlc_format = U8(br, 1);
  alternate_scan = U8(br, 1);
  repeat_first_field = U8(br, 1);
  chroma_420_type = U8(br, 1);
  progressive_frame = U8(br, 1);
  composite_display_flag = U8(br, 1);
  if (composite_display_flag) {
    v_axis = U8(br, 1);
    field_sequence = U8(br, 3);
    subcarrier = U8(br, 1);
    burst_amplitude = U8(br, 7);
    subcarrier_phase = U8(br, 8);
  }
  return SPL::CloseHeader(br, &needMoreData, &valid);
}

bool VESHdrUserData::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  SPL::BitstreamReader br(false);
  if (!Opens(data, size, kUserDataStartCode, -1, 4, this, &br)) return false;
  valid = 1;
  return true;
}

bool VESSeqEnd::Parse(const uint8_t* data, uint32_t size) {
  // Nothing in the record is set; the return value alone gives the result.
  return data && size >= 4 && SPL::StartCodeValue(data) == kSequenceEndCode;
}

}  // namespace SPL_VES
