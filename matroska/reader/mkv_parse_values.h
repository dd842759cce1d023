// Payload helpers of the element parsers: each reads the payload of the element the walker
// just entered (the stream stands at its data position).
#ifndef MATROSKA_READER_MKV_PARSE_VALUES_H
#define MATROSKA_READER_MKV_PARSE_VALUES_H

#include <cstdint>
#include <string>
#include <vector>

#include "matroska/reader/mkv_parse.h"

// EbmlReadUInt with the parsers' read flags.
QuorError MkvReadUnsigned(MkvParseContext* ctx, uint64_t size, uint64_t* value);
QuorError MkvReadDouble(MkvParseContext* ctx, uint64_t size, double* value);
// A text read with EbmlReadAscii (at most 2000 bytes kept) or EbmlReadUtf8 (all of it) into a
// buffer of the payload size + 1; QUOR_ERR_NO_MEMORY when the buffer cannot be had.
QuorError MkvReadText(MkvParseContext* ctx, uint64_t size, bool ascii, std::string* text);
// The payload into a buffer of its size.
QuorError MkvReadBytes(MkvParseContext* ctx, uint64_t size, std::vector<uint8_t>* bytes);
// A UID payload into a zeroed 16-byte area; a longer payload is QUOR_ERR_NO_MEMORY.
QuorError MkvReadUid16(MkvParseContext* ctx, uint64_t size, uint8_t* uid);

// The trace hook with the element's record.
inline void MkvTraceElement(uint32_t id, uint64_t size) {
  MkvParseTrace(MkvElementInfoFor(id), size, 0);
}

// An unsigned (or float) payload handed to a setter; a reader failure becomes the family code.
template <typename Setter>
QuorError MkvParseUnsigned(MkvParseContext* ctx, uint64_t size, QuorError family, Setter set) {
  uint64_t v = 0;
  const QuorError rc = MkvReadUnsigned(ctx, size, &v);
  if (!MkvReadOk(rc)) return family;
  set(v);
  return rc;
}

template <typename Setter>
QuorError MkvParseFloat(MkvParseContext* ctx, uint64_t size, QuorError family, Setter set) {
  double v = 0.0;
  const QuorError rc = MkvReadDouble(ctx, size, &v);
  if (!MkvReadOk(rc)) return family;
  set(v);
  return rc;
}

// How a text element's results count: by default a reader result that MkvReadOk takes passes
// on as the answer and the store's result is ignored; MKV_TEXT_STRICT_READ fails on any reader
// result other than 0, MKV_TEXT_STORE_FAILS on a failing store.
enum MkvTextRule : uint32_t {
  MKV_TEXT_LENIENT = 0,
  MKV_TEXT_STRICT_READ = 1,
  MKV_TEXT_STORE_FAILS = 2,
  MKV_TEXT_STRICT = MKV_TEXT_STRICT_READ | MKV_TEXT_STORE_FAILS,
};

// A text payload (MkvReadText) handed to a setter; a failure by the rule becomes the family code,
// else the reader's result. The text stays in *kept when that is given.
QuorError MkvParseText(MkvParseContext* ctx, uint64_t size, bool ascii, QuorError family,
                       uint32_t rule, QuorError (*store)(MkvDocument*, const char*),
                       std::string* kept = nullptr);

// A 16-byte UID handed to a setter (a shorter payload is zero-filled; a longer one fails).
QuorError MkvParseUid16(MkvParseContext* ctx, uint64_t size, QuorError family,
                        QuorError (*store)(MkvDocument*, const uint8_t*));

// A nested walk whose failure becomes the family code.
QuorError MkvWalkFamily(MkvParseContext* ctx, uint64_t data, uint64_t size, MkvWalkCallback cb,
                        QuorError family);

#endif  // MATROSKA_READER_MKV_PARSE_VALUES_H
