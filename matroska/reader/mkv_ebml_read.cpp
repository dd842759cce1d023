// EBML value readers over an input stream.
#include "matroska/reader/mkv_ebml_read.h"

#include <cmath>
#include <cstring>

namespace {

// Reads exactly n bytes: the read's own failure, QUOR_ERR_READ for fewer bytes.
QuorError ReadExact(QuorStream* s, void* buffer, uint32_t n) {
  uint32_t got = 0;
  const QuorError rc = QuorInputStreamRead(s, buffer, n, &got);
  if (rc != QUOR_OK) return rc;
  return got == n ? QUOR_OK : QUOR_ERR_READ;
}

// Half of the 7 * length value bits, so that stored values centre on zero. One byte gives 2^6 - 1
// = 63, mapping stored 0..127 to -63..64. Length must be 1 to 8.
uint64_t SignedBias(uint32_t length) {
  return (uint64_t{1} << (7 * length - 1)) - 1;
}

}  // namespace

uint32_t EbmlVintLength(uint8_t first) {
  uint32_t n = 1;
  // The 8-bit mask becomes 0 after eight shifts, which ends the loop for a zero byte with n at 9.
  for (uint8_t mask = 0x80; mask && !(first & mask); mask >>= 1) ++n;
  return n;
}

QuorError EbmlReadVint(QuorStream* s, uint64_t* value, int signedFlag, int strip, uint32_t* length,
                       uint32_t /*readFlags*/) {
  if (!s || !value) return QUOR_ERR_INVALID_ARG;
  uint8_t first = 0;
  uint32_t got = 0;
  const QuorError rc = QuorInputStreamRead(s, &first, 1, &got);
  if (rc != QUOR_OK) return rc;
  // Callers that must tell the end of the data from a value preset *value or *length, since the
  // return code is the same.
  if (got == 0) return QUOR_OK;
  const uint32_t n = EbmlVintLength(first);
  // Stored before the remaining bytes are read, so it is set even when the vint turns out to be
  // cut short.
  if (length) *length = n;
  // Stripping clears the marker bit: 0x42 0x86 gives 0x0286, unstripped 0x4286. From 8 bytes on,
  // the first byte holds no value bits, so it contributes 0.
  uint64_t v = strip ? (n >= 8 ? 0 : (first & (0xFFu >> n))) : first;
  if (n > 1) {
    uint8_t rest[8];
    if (QuorError e = ReadExact(s, rest, n - 1)) return e;
    for (uint32_t i = 0; i < n - 1; ++i) v = (v << 8) | rest[i];
  }
  if (signedFlag) {
    if (n > 8) return QUOR_ERR_INVALID_ARG;
    // The subtraction may wrap; the caller gets a negative result as two's complement in the
    // uint64_t and must cast it to int64_t.
    v -= SignedBias(n);
  }
  *value = v;
  return QUOR_OK;
}

QuorError EbmlReadId(QuorStream* s, uint32_t* id, uint32_t* length, uint32_t readFlags) {
  if (!id) return QUOR_ERR_INVALID_ARG;
  // Preset because the vint reader leaves the value alone at the end of the data and on failure;
  // *id is then stored as 0.
  uint64_t v = 0;
  const QuorError rc = EbmlReadVint(s, &v, 0, 0, length, readFlags);
  *id = static_cast<uint32_t>(v);
  return rc;
}

// A size with all value bits set gets no special treatment: 0xFF yields 127, as 0x40 0x7F does,
// and only the length tells them apart.
QuorError EbmlReadSize(QuorStream* s, uint64_t* size, uint32_t* length, uint32_t readFlags) {
  return EbmlReadVint(s, size, 0, 1, length, readFlags);
}

QuorError EbmlReadUnsignedVint(QuorStream* s, uint64_t* value, uint32_t* length,
                               uint32_t readFlags) {
  return EbmlReadVint(s, value, 0, 1, length, readFlags);
}

QuorError EbmlReadSignedVint(QuorStream* s, uint64_t* value, uint32_t* length, uint32_t readFlags) {
  return EbmlReadVint(s, value, 1, 1, length, readFlags);
}

namespace {

// The 0 to 8 payload bytes of an integer, big-endian; signed ones are sign-extended from their
// own width.
QuorError ReadInteger(QuorStream* s, uint64_t size, bool isSigned, uint64_t* value) {
  if (size == 0) {
    *value = 0;
    return QUOR_OK;
  }
  if (size > 8) return QUOR_ERR_INVALID_ARG;
  uint8_t b[8];
  if (QuorError e = ReadExact(s, b, static_cast<uint32_t>(size))) return e;
  // Starting from all ones carries the sign into the bytes the payload lacks: FF FE ends as -2.
  // With 8 bytes the seed is shifted out completely.
  uint64_t v = (isSigned && (b[0] & 0x80)) ? ~uint64_t{0} : 0;
  for (uint64_t i = 0; i < size; ++i) v = (v << 8) | b[i];
  *value = v;
  return QUOR_OK;
}

}  // namespace

QuorError EbmlReadUInt(QuorStream* s, uint64_t size, uint64_t* value, uint32_t) {
  if (!s || !value) return QUOR_ERR_INVALID_ARG;
  return ReadInteger(s, size, false, value);
}

QuorError EbmlReadInt(QuorStream* s, uint64_t size, int64_t* value, uint32_t) {
  if (!s || !value) return QUOR_ERR_INVALID_ARG;
  uint64_t v = 0;
  const QuorError rc = ReadInteger(s, size, true, &v);
  // On failure the caller's value stays as it was.
  if (rc == QUOR_OK) *value = static_cast<int64_t>(v);
  return rc;
}

QuorError EbmlReadBool(QuorStream* s, uint64_t size, uint32_t* flag, uint32_t) {
  if (!s || !flag) return QUOR_ERR_INVALID_ARG;
  *flag = 0;
  if (size == 0) return QUOR_OK;
  if (size > 8) return QUOR_ERR_INVALID_ARG;
  // Every byte is read even after a nonzero one, so that the stream ends up behind the payload.
  for (uint64_t i = 0; i < size; ++i) {
    uint8_t b = 0;
    if (QuorError e = ReadExact(s, &b, 1)) return e;
    if (b) *flag = 1;
  }
  return QUOR_OK;
}

QuorError EbmlReadBinary(QuorStream* s, uint64_t size, uint64_t capacity, void* buffer, uint32_t) {
  if (!s || (!buffer && size)) return QUOR_ERR_INVALID_ARG;
  if (size > capacity) return QUOR_ERR_NO_MEMORY;
  // ReadExact takes a 32-bit count; without this check the cast would cut a size of 2^32 + 4 down
  // to 4.
  if (size >> 32) return QUOR_ERR_READ;
  if (size == 0) return QUOR_OK;
  return ReadExact(s, buffer, static_cast<uint32_t>(size));
}

QuorError EbmlReadAscii(QuorStream* s, uint64_t size, uint64_t capacity, char* text, uint32_t) {
  if (!s || !text) return QUOR_ERR_INVALID_ARG;
  // Tested against the full element size, although no more than MKV_TEXT_PIECE + 1 bytes are ever
  // written.
  if (size >= capacity) return QUOR_ERR_NO_MEMORY;  // size + 1 > capacity
  const uint32_t n = size > MKV_TEXT_PIECE ? MKV_TEXT_PIECE : static_cast<uint32_t>(size);
  char scratch[MKV_TEXT_PIECE + 1];
  if (n) {
    if (QuorError e = ReadExact(s, scratch, n)) return e;
  }
  scratch[n] = 0;
  // The text ends at its first zero byte, so padding is dropped. Going through scratch leaves the
  // caller's buffer untouched when the read fails.
  const size_t len = std::strlen(scratch);
  std::memcpy(text, scratch, len + 1);
  return QUOR_OK;
}

QuorError EbmlReadUtf8(QuorStream* s, uint64_t size, uint64_t capacity, char* text, uint32_t) {
  if (!s || !text) return QUOR_ERR_INVALID_ARG;
  if (size >= capacity) return QUOR_ERR_NO_MEMORY;
  text[0] = 0;
  // Each piece is copied as a text to its own 2000-byte slot; a zero byte ends that piece.
  char scratch[MKV_TEXT_PIECE + 1];
  uint64_t left = size;
  uint64_t at = 0;
  while (left > 0) {
    const uint32_t n = left > MKV_TEXT_PIECE ? MKV_TEXT_PIECE : static_cast<uint32_t>(left);
    if (QuorError e = ReadExact(s, scratch, n)) return e;
    scratch[n] = 0;
    const size_t len = std::strlen(scratch);
    std::memcpy(text + at, scratch, len + 1);
    // Advances by the bytes read, not the text length: 4500 bytes go to offsets 0, 2000 and 4000.
    // Each piece's terminator at a full slot's end is overwritten by the next piece.
    at += n;
    left -= n;
  }
  return QUOR_OK;
}

QuorError EbmlReadFloat(QuorStream* s, uint64_t size, double* value, uint32_t) {
  if (!s || !value) return QUOR_ERR_INVALID_ARG;
  if (size == 0) {
    *value = 0.0;
    return QUOR_OK;
  }
  if (size != 4 && size != 8) return QUOR_ERR_INVALID_ARG;
  uint8_t b[8];
  if (QuorError e = ReadExact(s, b, static_cast<uint32_t>(size))) return e;
  uint64_t bits = 0;
  for (uint64_t i = 0; i < size; ++i) bits = (bits << 8) | b[i];
  const bool single = size == 4;
  const int expBits = single ? 8 : 11;
  const int mantBits = single ? 23 : 52;
  const bool negative = (bits >> (expBits + mantBits)) & 1;
  const uint32_t exponent = static_cast<uint32_t>((bits >> mantBits) & ((1u << expBits) - 1));
  const uint64_t mantissa = bits & ((uint64_t{1} << mantBits) - 1);
  if (exponent == 0 && mantissa == 0) {
    *value = negative ? -0.0 : 0.0;
    return QUOR_OK;
  }
  const uint32_t lo = single ? 119 : 1012;
  const uint32_t hi = single ? 181 : 1138;
  // Accepts magnitudes from 2^-8 to below 2^55 for 4 bytes and from 2^-11 to below 2^116 for 8.
  // Denormals, infinities and NaNs fall outside and are refused.
  if (exponent == 0 || exponent < lo || exponent > hi) return QUOR_ERR_INVALID_ARG;
  // Exponent bias plus mantissa width (127 + 23, 1023 + 52), because m is a whole number with the
  // implicit leading bit. For 0x3FC00000 the exponent is 127, m is 12582912 and the shift -23,
  // giving 1.5.
  const int shift = static_cast<int>(exponent) - (single ? 150 : 1075);
  const double m = static_cast<double>(mantissa | (uint64_t{1} << mantBits));
  const double v = std::ldexp(m, shift);
  *value = negative ? -v : v;
  return QUOR_OK;
}
