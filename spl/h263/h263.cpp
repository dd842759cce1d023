/*
 * Decodes an H.263 picture header bit by bit and uses it to recognise a stream.
 * H263HdrPicture::Parse fills the fields in bitstream order, and the getters derive size and
 * duration from them later, so they mean something only after a successful Parse. Detect walks the
 * start codes found by H263Parser, takes the first header that parses, keeps the bytes up to the
 * next start code as private data, and confirms with a later picture when there is one.
 */
#include "spl/h263/h263.h"

#include "spl/base/spl_bitstream.h"

namespace SPL_H263 {

namespace {

// Indexed by source format 1 to 5, in step with kHeights: format 2 is 176 x 144 and format 3 is
// 352 x 288. Entry 0 only fills the slot.
const uint32_t kWidths[6] = {0, 128, 176, 352, 704, 1408};
const uint32_t kHeights[6] = {0, 96, 144, 288, 576, 1152};

}  // namespace

bool H263HdrPicture::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (!data || size < 3 || !IsSync(data)) return false;
  // Five bytes hold the 38 bits up to and including the source format; with fewer, the caller is
  // asked for more data instead of getting a plain rejection.
  if (size < 5) {
    needMoreData = 1;
    return false;
  }
  SPL::BitstreamReader br(false);
  br.Init(data, size);
  // A fixed bit that does not match rejects, unless the reader ran out first.
  auto fail = [&]() {
    if (br.HasError()) needMoreData = 1;
    return false;
  };
  // The start code is 22 bits long, so the temporal reference begins inside the third byte, at its
  // lowest two bits.
  br.SkipBits(22);
  temporal_reference = static_cast<uint8_t>(br.GetBits(8));
  if (br.GetBit() != 1 || br.GetBit() != 0) return fail();
  split_screen_indicator = static_cast<uint8_t>(br.GetBit());
  document_camera_indicator = static_cast<uint8_t>(br.GetBit());
  full_picture_freeze_release = static_cast<uint8_t>(br.GetBit());
  source_format = static_cast<uint8_t>(br.GetBits(3));
  if (br.HasError()) return fail();
  if (source_format == 0 || source_format == 6) return false;
  // Format 7 announces the extended picture type. Its optional part, with the real source format,
  // is read only when ufep is 1; otherwise those fields stay as Reset left them and the getters
  // report size 0.
  if (source_format == 7) {
    ufep = static_cast<uint8_t>(br.GetBits(3));
    if (ufep == 1) {
      opptype_source_format = static_cast<uint8_t>(br.GetBits(3));
      custom_pcf = static_cast<uint8_t>(br.GetBit());
      opptype_umv = static_cast<uint8_t>(br.GetBit());
      opptype_sac = static_cast<uint8_t>(br.GetBit());
      opptype_ap = static_cast<uint8_t>(br.GetBit());
      opptype_aic = static_cast<uint8_t>(br.GetBit());
      opptype_df = static_cast<uint8_t>(br.GetBit());
      opptype_ss = static_cast<uint8_t>(br.GetBit());
      opptype_rps = static_cast<uint8_t>(br.GetBit());
      opptype_isd = static_cast<uint8_t>(br.GetBit());
      opptype_aiv = static_cast<uint8_t>(br.GetBit());
      opptype_mq = static_cast<uint8_t>(br.GetBit());
      if (br.GetBit() != 1 || br.GetBits(3) != 0) return fail();
    }
    mpptype_picture_coding_type = static_cast<uint8_t>(br.GetBits(3));
    reference_picture_resampling = static_cast<uint8_t>(br.GetBit());
    reduced_resolution_update = static_cast<uint8_t>(br.GetBit());
    rounding_type = static_cast<uint8_t>(br.GetBit());
    // Shifted by one so that 0 can stand for a reserved type: codes 0 to 5 become 1 to 6, and 6
    // and 7 become 0. The short header below uses the same numbering.
    pictureType = mpptype_picture_coding_type <= 5 ? mpptype_picture_coding_type + 1u : 0u;
    if (br.GetBits(3) != 1) return fail();  // bits 0, 0, 1
  } else {
    picture_coding_type = static_cast<uint8_t>(br.GetBit());
    unrestricted_motion_vector = static_cast<uint8_t>(br.GetBit());
    syntax_based_arithmetic_coding = static_cast<uint8_t>(br.GetBit());
    advanced_prediction = static_cast<uint8_t>(br.GetBit());
    pb_frames = static_cast<uint8_t>(br.GetBit());
    pictureType = picture_coding_type + 1u;
    // The quantiser comes before the CPM bit only in the short header, so it is skipped in this
    // branch to bring both layouts to the same point.
    br.SkipBits(5);  // PQUANT
  }
  if (br.GetBit()) br.SkipBits(2);  // CPM, PSBI
  if (source_format == 7 && ufep == 1) {
    if (opptype_source_format == 6) {
      pixel_aspect_ratio_code = static_cast<uint8_t>(br.GetBits(4));
      picture_width_indication = static_cast<uint16_t>(br.GetBits(9));
      if (br.GetBit() != 1) return fail();
      picture_height_indication = static_cast<uint16_t>(br.GetBits(9));
      if (pixel_aspect_ratio_code == 15) {
        epar_width = static_cast<uint8_t>(br.GetBits(8));
        epar_height = static_cast<uint8_t>(br.GetBits(8));
      }
    }
    if (custom_pcf) {
      clock_conversion_code = static_cast<uint8_t>(br.GetBit());
      clock_divisor = static_cast<uint8_t>(br.GetBits(7));
    }
  }
  // Reads past the end are caught here as well, so a header cut off in its last fields is reported
  // as incomplete and not marked valid.
  if (br.HasError()) {
    needMoreData = 1;
    return false;
  }
  valid = 1;
  return true;
}

uint32_t H263HdrPicture::GetWidth() const {
  if (source_format >= 1 && source_format <= 5) return kWidths[source_format];
  if (source_format == 7 && ufep == 1) {
    if (opptype_source_format >= 1 && opptype_source_format <= 5) {
      return kWidths[opptype_source_format];
    }
    // Custom width is coded in units of four pixels, less one: 79 gives 320. Height has no such
    // offset, so 60 gives 240.
    if (opptype_source_format == 6) return (picture_width_indication + 1u) * 4u;
  }
  return 0;
}

uint32_t H263HdrPicture::GetHeight() const {
  if (source_format >= 1 && source_format <= 5) return kHeights[source_format];
  if (source_format == 7 && ufep == 1) {
    if (opptype_source_format >= 1 && opptype_source_format <= 5) {
      return kHeights[opptype_source_format];
    }
    if (opptype_source_format == 6) return picture_height_indication * 4u;
  }
  return 0;
}

uint32_t H263HdrPicture::GetFrameDuration() const {
  if (source_format == 7 && ufep == 1 && custom_pcf) {
    // A divisor of 0, or one that leaves no whole picture clock, falls back to the default.
    if (clock_divisor == 0) return 333666;
    // Whole hertz by integer division: conversion code 0 and divisor 72 give 1800000 / 72000 = 25,
    // hence a duration of 400000.
    uint32_t pcf = 1800000u / ((1000u + clock_conversion_code) * clock_divisor);
    if (pcf == 0) return 333666;
    return 10000000u / pcf;
  }
  return 333666;
}

bool H263StreamDescriptor::Detect(const uint8_t* data, uint32_t size, uint8_t moreInput) {
  picture.Reset();
  if (!data) return false;
  H263Parser scanner;
  scanner.SetBuffer(data, size);
  const uint8_t* first = nullptr;
  for (;;) {
    first = scanner.FindNextSync();
    if (!first) return false;
    // A start code whose header does not parse is passed over, and the search goes on from the
    // next one.
    if (picture.Parse(first, static_cast<uint32_t>(scanner.GetRemaining()))) break;
  }
  // When no more input will come, the buffer must begin with the picture itself; leading bytes are
  // tolerated only while moreInput is 1.
  if (moreInput != 1 && first != data) return false;
  const uint8_t* next = scanner.FindNextSync();
  // A single picture suffices at the end of input, but no private data is set then, because
  // nothing marks where the picture ends.
  if (!next) {
    if (moreInput == 1) return false;
    detected = 1;
    return true;
  }
  SetPrivateData(first, static_cast<uint32_t>(next - first));
  const uint8_t* third = scanner.FindNextSync();
  if (!third) {
    if (moreInput == 1) return false;
    detected = 1;
    return true;
  }
  H263HdrPicture second;
  // The later header must parse and repeat the source format, which guards against start codes
  // that turn up by chance in other data.
  if (second.Parse(third, static_cast<uint32_t>(scanner.GetRemaining())) &&
      second.source_format == picture.source_format) {
    detected = 1;
    return true;
  }
  return false;
}

}  // namespace SPL_H263
