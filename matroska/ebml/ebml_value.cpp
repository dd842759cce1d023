/*
 * Turns numbers into the bit patterns that EBML stores and then into bytes. Each encoder clears
 * the caller's EbmlValue, picks a width and leaves finished bits, width and type in it;
 * EbmlValueToBytes then writes those bits out without knowing the type. A null output or an
 * unsupported width is refused with QUOR_ERR_INVALID_ARG.
 */
#include "matroska/ebml/ebml_value.h"

#include <cstring>

// Largest value per width w, 2^(7w) - 2. The pattern with all value bits set is left out because
// EBML reserves it for an unknown size, so 126 fits one byte and 127 needs two.
const uint64_t kEbmlVintThresholds[9] = {
    0ull,           126ull,           16382ull,           2097150ull,           268435454ull,
    34359738366ull, 4398046511102ull, 562949953421310ull, 72057594037927934ull,
};

// Bias per width w, 2^(7w-1) - 1, which is also the largest magnitude that width holds.
const int64_t kEbmlSvintBiases[9] = {
    0ll,
    63ll,
    8191ll,
    1048575ll,
    134217727ll,
    17179869183ll,
    2199023255551ll,
    4503599627370495ll,
    36028797018963967ll,
};

uint32_t EbmlVintWidth(uint64_t value) {
  for (uint32_t w = 1; w <= 8; ++w) {
    if (value <= kEbmlVintThresholds[w]) return w;
  }
  // Nine means that no vint can hold the value; callers must test for it before using it as a
  // width.
  return 9;
}

uint32_t EbmlIdWidth(uint64_t id) {
  return EbmlUIntWidth(id);
}

QuorError EbmlEncodeVint(uint64_t value, EbmlValue* out, uint32_t minWidth) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  std::memset(out, 0, sizeof(*out));
  if (minWidth > 8) return QUOR_ERR_INVALID_ARG;
  const uint32_t need = EbmlVintWidth(value);
  if (need > 8) return QUOR_ERR_INVALID_ARG;  // no vint form
  const uint32_t width = need > minWidth ? need : minWidth;
  // The marker bit sits just above the 7 * width value bits: 127 in two bytes becomes 0x407F.
  out->value = value | (uint64_t{1} << (7 * width));
  out->width = width;
  out->type = EBML_TYPE_VINT;
  return QUOR_OK;
}

QuorError EbmlEncodeUInt(uint64_t value, EbmlValue* out, uint32_t minWidth) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  std::memset(out, 0, sizeof(*out));
  if (minWidth > 8) return QUOR_ERR_INVALID_ARG;
  const uint32_t need = EbmlUIntWidth(value);
  out->value = value;
  out->width = need > minWidth ? need : minWidth;
  out->type = EBML_TYPE_UINT;
  return QUOR_OK;
}

QuorError EbmlEncodeInt(int64_t value, EbmlValue* out, uint32_t minWidth) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  std::memset(out, 0, sizeof(*out));
  if (minWidth > 8) return QUOR_ERR_INVALID_ARG;
  const uint32_t need = EbmlIntWidth(value);
  const uint32_t width = need > minWidth ? need : minWidth;
  uint64_t bits = static_cast<uint64_t>(value);
  // Drops the sign extension above the stored bytes, so -2 in two bytes is 0xFFFE. Width 8 skips
  // this, as a shift by 64 is undefined.
  if (width < 8) bits &= (uint64_t{1} << (8 * width)) - 1;
  out->value = bits;
  out->width = width;
  out->type = EBML_TYPE_INT;
  return QUOR_OK;
}

QuorError EbmlEncodeFloat(double value, EbmlValue* out, uint32_t width) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  std::memset(out, 0, sizeof(*out));
  // Here width is exact, not a minimum: 0 selects 4, and only 4 and 8 are accepted.
  if (width == 0) width = 4;
  if (width == 4) {
    const float single = static_cast<float>(value);
    uint32_t bits;
    std::memcpy(&bits, &single, 4);
    out->value = bits;
  } else if (width == 8) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    out->value = bits;
  } else {
    return QUOR_ERR_INVALID_ARG;
  }
  out->width = width;
  out->type = EBML_TYPE_FLOAT;
  return QUOR_OK;
}

QuorError EbmlEncodeSignedVint(int64_t value, EbmlValue* out, uint32_t minWidth) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  std::memset(out, 0, sizeof(*out));
  out->type = EBML_TYPE_SVINT;
  if (minWidth > 8) return QUOR_ERR_INVALID_ARG;
  // Compare magnitudes without negating the most negative number.
  const uint64_t magnitude =
      value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  uint32_t width = 0;
  for (uint32_t w = 1; w <= 8; ++w) {
    if (magnitude <= static_cast<uint64_t>(kEbmlSvintBiases[w])) {
      width = w;
      break;
    }
  }
  if (width == 0) return QUOR_ERR_INVALID_ARG;
  if (width < minWidth) width = minWidth;
  // The bias must match the final width, so this follows the widening to minWidth. -1 in one byte
  // gives 62, stored as 0xBE; in two bytes 8190, stored as 0x5FFE.
  const uint64_t stored = static_cast<uint64_t>(value + kEbmlSvintBiases[width]);
  out->value = stored | (uint64_t{1} << (7 * width));
  out->width = width;
  return QUOR_OK;
}

uint32_t EbmlValueToBytes(const EbmlValue* value, uint8_t* dst) {
  const uint32_t width = value->width > 8 ? 8 : value->width;
  for (uint32_t i = 0; i < width; ++i) {
    // Most significant byte first; dst needs room for width bytes, at most 8.
    dst[i] = static_cast<uint8_t>(value->value >> (8 * (width - 1 - i)));
  }
  return width;
}
