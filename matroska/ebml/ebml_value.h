// EBML value encoding: element ids, data sizes, variable-length numbers, integers, floats and the
// typed payloads of elements, as numbers ready to write and as bytes on an output stream.
//
// All multi-byte numbers are written most significant byte first. Element ids are handled with
// their marker bits included (0x1A45DFA3, 0x4286, 0xE7 ...).
#ifndef MATROSKA_EBML_EBML_VALUE_H
#define MATROSKA_EBML_EBML_VALUE_H

#include <cstddef>
#include <cstdint>

#include "framework/quor_error.h"

struct QuorStream;

// Value kinds shared by the encoders, the writers, the schema and the element records.
enum EbmlType : uint32_t {
  EBML_TYPE_CONTAINER = 1,
  EBML_TYPE_VINT = 3,   // unsigned variable-length number with its length marker
  EBML_TYPE_SVINT = 4,  // signed variable-length number (lace size differences)
  EBML_TYPE_UINT = 5,
  EBML_TYPE_INT = 6,
  EBML_TYPE_FLOAT = 7,  // IEEE single (4 bytes) or double (8 bytes)
  EBML_TYPE_STRING = 8,
  EBML_TYPE_ASCII = 9,  // written like a string
  EBML_TYPE_BOOL = 10,
  EBML_TYPE_BINARY = 11,
  EBML_TYPE_DATE = 12,  // signed nanoseconds relative to 2001-01-01T00:00:00 UTC, 8 bytes
};

// A number as it will be written: the low `width` bytes of `value`, most significant first. A
// vint carries its marker bit inside `value`; a 4-byte float carries its IEEE single bit pattern
// in the low 32 bits.
struct EbmlValue {
  uint64_t value;
  uint32_t width;  // 1..8
  uint32_t type;   // EbmlType 3, 4, 5, 6 or 7
};

// The largest number a vint of w bytes carries (2^(7w) - 2), indexed by w = 1..8 (entry 0 is 0).
extern const uint64_t kEbmlVintThresholds[9];
// The bias of a signed vint of w bytes (2^(7w-1) - 1), indexed by w = 1..8 (entry 0 is 0).
extern const int64_t kEbmlSvintBiases[9];
// The largest number a vint can carry at all (8 bytes): 2^56 - 2.
constexpr uint64_t EBML_VINT_MAX = 72057594037927934ull;

// The smallest w (1..8) with value <= 2^(7w) - 2; 9 for a number that has no vint form.
uint32_t EbmlVintWidth(uint64_t value);
// The number of significant bytes of an id (at least 1).
uint32_t EbmlIdWidth(uint64_t id);
// The minimal byte counts of an unsigned and of a signed integer payload (at least 1; a signed
// one in the symmetric range of its width). Inline, below: every block's elements ask.
inline uint32_t EbmlUIntWidth(uint64_t value);
inline uint32_t EbmlIntWidth(int64_t value);

// Encoders: each clears *out first, then fills it; 0, or -2 for a null out, a minimum width
// above 8, or a number that has no form of that kind (a vint above EBML_VINT_MAX, a signed vint
// magnitude above 2^55 - 1, a float width other than 0, 4 or 8).
QuorError EbmlEncodeVint(uint64_t value, EbmlValue* out, uint32_t minWidth);
QuorError EbmlEncodeUInt(uint64_t value, EbmlValue* out, uint32_t minWidth);
QuorError EbmlEncodeInt(int64_t value, EbmlValue* out, uint32_t minWidth);
// Width 0 means 4.
QuorError EbmlEncodeFloat(double value, EbmlValue* out, uint32_t width);
QuorError EbmlEncodeSignedVint(int64_t value, EbmlValue* out, uint32_t minWidth);

// Puts the low `width` bytes of value->value at dst, most significant first; returns the width.
uint32_t EbmlValueToBytes(const EbmlValue* value, uint8_t* dst);

// Byte writers for elements built in memory. Each puts its bytes at p, most significant first,
// and returns the end; the encodings are those of the encoders above with no minimum width.
// The widths are worked out inline here: these run for every block.
inline uint32_t EbmlBitLength(uint64_t v) {
  return v == 0 ? 0 : 64 - static_cast<uint32_t>(__builtin_clzll(v));
}
inline uint32_t EbmlUIntWidth(uint64_t value) {
  const uint32_t bits = EbmlBitLength(value);
  return bits == 0 ? 1 : (bits + 7) / 8;
}
inline uint32_t EbmlIntWidth(int64_t value) {
  // The symmetric range of n bytes is -(2^(8n-1) - 1) .. 2^(8n-1) - 1.
  const uint64_t magnitude =
      value >= 0 ? static_cast<uint64_t>(value) : uint64_t{0} - static_cast<uint64_t>(value);
  const uint32_t w = (EbmlBitLength(magnitude) + 8) / 8;
  return w > 8 ? 8 : w;
}
inline uint8_t* EbmlPutBytes(uint8_t* p, uint64_t v, uint32_t width) {
  // Straight stores, most significant byte first: no loop per byte.
  switch (width) {
    case 8:
      *p++ = static_cast<uint8_t>(v >> 56);
      [[fallthrough]];
    case 7:
      *p++ = static_cast<uint8_t>(v >> 48);
      [[fallthrough]];
    case 6:
      *p++ = static_cast<uint8_t>(v >> 40);
      [[fallthrough]];
    case 5:
      *p++ = static_cast<uint8_t>(v >> 32);
      [[fallthrough]];
    case 4:
      *p++ = static_cast<uint8_t>(v >> 24);
      [[fallthrough]];
    case 3:
      *p++ = static_cast<uint8_t>(v >> 16);
      [[fallthrough]];
    case 2:
      *p++ = static_cast<uint8_t>(v >> 8);
      [[fallthrough]];
    case 1:
      *p++ = static_cast<uint8_t>(v);
      [[fallthrough]];
    default:
      break;
  }
  return p;
}
inline uint8_t* EbmlPutId(uint8_t* p, uint32_t id) {
  return EbmlPutBytes(p, id, id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1);
}
// A data size as a minimal vint (the smallest w with size <= 2^(7w) - 2); the size must have
// a vint form (at most EBML_VINT_MAX). The one- and two-byte forms, which most sizes take
// (those of every small block's elements), are worked out without a bit count.
inline uint32_t EbmlSizeWidth(uint64_t size) {
  if (size < 0x7F) return 1;
  if (size < 0x3FFF) return 2;
  return (EbmlBitLength(size + 1) + 6) / 7;
}
inline uint8_t* EbmlPutSize(uint8_t* p, uint64_t size) {
  if (size < 0x7F) {
    *p = static_cast<uint8_t>(0x80 | size);
    return p + 1;
  }
  if (size < 0x3FFF) {
    p[0] = static_cast<uint8_t>(0x40 | (size >> 8));
    p[1] = static_cast<uint8_t>(size);
    return p + 2;
  }
  const uint32_t w = EbmlSizeWidth(size);
  return EbmlPutBytes(p, size | (uint64_t{1} << (7 * w)), w);
}
// Whole unsigned and signed integer elements: id, size, minimal payload (EbmlUIntWidth,
// EbmlIntWidth).
inline uint8_t* EbmlPutUIntElement(uint8_t* p, uint32_t id, uint64_t v) {
  const uint32_t w = EbmlUIntWidth(v);
  p = EbmlPutSize(EbmlPutId(p, id), w);
  return EbmlPutBytes(p, v, w);
}
inline uint8_t* EbmlPutIntElement(uint8_t* p, uint32_t id, int64_t v) {
  const uint32_t w = EbmlIntWidth(v);
  p = EbmlPutSize(EbmlPutId(p, id), w);
  return EbmlPutBytes(p, static_cast<uint64_t>(v), w);
}

// The value arguments of one typed element payload; which field is read depends on the type.
struct EbmlTypedArg {
  uint64_t u = 0;              // uint
  int64_t i = 0;               // int, date
  double f = 0.0;              // float
  const void* data = nullptr;  // string, ascii (terminated text) and binary
  uint32_t length = 0;         // binary length
  uint32_t flag = 0;           // bool

  static EbmlTypedArg UInt(uint64_t v) {
    EbmlTypedArg a;
    a.u = v;
    return a;
  }
  static EbmlTypedArg Int(int64_t v) {
    EbmlTypedArg a;
    a.i = v;
    return a;
  }
  static EbmlTypedArg Float(double v) {
    EbmlTypedArg a;
    a.f = v;
    return a;
  }
  static EbmlTypedArg Text(const char* t) {
    EbmlTypedArg a;
    a.data = t;
    return a;
  }
  static EbmlTypedArg Bool(bool v) {
    EbmlTypedArg a;
    a.flag = v ? 1 : 0;
    return a;
  }
  static EbmlTypedArg Binary(const void* d, uint32_t n) {
    EbmlTypedArg a;
    a.data = d;
    a.length = n;
    return a;
  }
  static EbmlTypedArg Date(int64_t ns) {
    EbmlTypedArg a;
    a.i = ns;
    return a;
  }
};

// Writers on an output stream. Each sets *count to the bytes written (also when a write fails)
// and returns 0 or the stream's failure.
QuorError EbmlWriteValue(QuorStream* stream, const EbmlValue* value, uint32_t* count);
QuorError EbmlWriteId(QuorStream* stream, uint64_t id, uint32_t* count);
// -2 for a width above 8 or a size without vint form.
QuorError EbmlWriteSize(QuorStream* stream, uint64_t size, uint32_t width, uint32_t* count);
QuorError EbmlWriteVint(QuorStream* stream, uint64_t value, uint32_t* count);
// The data size (minimal vint) and the payload of one element of type 5..12; -1 for any other
// type (nothing written). The first failing write ends the call with its status.
QuorError EbmlWriteTypedValue(QuorStream* stream, uint32_t type, uint32_t* count,
                              const EbmlTypedArg& arg);

// ---- Part of the interface that no product path calls
// Id, then EbmlWriteTypedValue; the count covers id, size and payload.
QuorError EbmlWriteElement(QuorStream* stream, uint64_t id, uint32_t type, uint32_t* count,
                           const EbmlTypedArg& arg);

#endif  // MATROSKA_EBML_EBML_VALUE_H
