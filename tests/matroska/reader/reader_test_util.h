// Shared helpers of the Matroska reader tests: EBML bytes built by hand, and a file (or a
// memory buffer) opened and parsed through the parse driver into a document.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/query_ids.h"
#include "framework/quor_stream.h"
#include "matroska/reader/mkv_document.h"
#include "matroska/reader/mkv_parse.h"

namespace mkvreadtest {

using Bytes = std::vector<uint8_t>;

inline Bytes IdBytes(uint32_t id) {
  Bytes b;
  for (int shift = 24; shift >= 0; shift -= 8)
    if ((id >> shift) || !b.empty()) b.push_back(static_cast<uint8_t>(id >> shift));
  return b;
}

// A size in the shortest vint that is not all ones (or in `width` bytes when given).
inline Bytes SizeBytes(uint64_t size, int width = 0) {
  int n = 1;
  while (n < 8 && size >= (uint64_t{1} << (7 * n)) - 1) ++n;
  if (width) n = width;
  Bytes b(n);
  uint64_t v = size;
  for (int i = n - 1; i >= 0; --i) {
    b[i] = static_cast<uint8_t>(v & 0xFF);
    v >>= 8;
  }
  b[0] |= static_cast<uint8_t>(0x80 >> (n - 1));
  return b;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes El(uint32_t id, const Bytes& payload) {
  return Cat({IdBytes(id), SizeBytes(payload.size()), payload});
}
// An element whose size field says `claimed` whatever the payload holds.
inline Bytes ElSized(uint32_t id, uint64_t claimed, const Bytes& payload, int width = 0) {
  return Cat({IdBytes(id), SizeBytes(claimed, width), payload});
}

inline Bytes UIntPayload(uint64_t v) {
  Bytes b;
  do {
    b.insert(b.begin(), static_cast<uint8_t>(v & 0xFF));
    v >>= 8;
  } while (v);
  return b;
}
inline Bytes UInt(uint32_t id, uint64_t v) {
  return El(id, UIntPayload(v));
}
inline Bytes Str(uint32_t id, const std::string& s) {
  return El(id, Bytes(s.begin(), s.end()));
}
inline Bytes Float8(uint32_t id, double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, 8);
  Bytes b(8);
  for (int i = 7; i >= 0; --i, bits >>= 8) b[i] = static_cast<uint8_t>(bits);
  return El(id, b);
}

inline Bytes EbmlHeader() {
  return El(MKV_ID_EBML, Cat({UInt(0x4286, 1), UInt(0x42F7, 1), UInt(0x42F2, 4), UInt(0x42F3, 8),
                              Str(0x4282, "matroska"), UInt(0x4287, 4), UInt(0x4285, 2)}));
}

inline Bytes Info(double duration = 0.0, uint64_t scale = 1000000) {
  Bytes b = Cat({UInt(0x2AD7B1, scale), Str(0x4D80, "test"), Str(0x5741, "test")});
  if (duration > 0) b = Cat({b, Float8(0x4489, duration)});
  return El(MKV_ID_INFO, b);
}

inline Bytes TrackEntry(uint64_t number, uint64_t uid, uint64_t type, const std::string& codec,
                        const Bytes& extra = {}) {
  Bytes b;
  if (number) b = UInt(0xD7, number);
  b = Cat({b, UInt(0x73C5, uid), UInt(0x83, type), Str(0x86, codec), extra});
  return El(0xAE, b);
}

// A parsed file: the stream, the document and the context, released together.
struct Opened {
  QuorStream* stream = nullptr;
  MkvDocument* doc = nullptr;
  MkvParseContext* ctx = nullptr;
  Bytes bytes;  // the memory stream's buffer
  QuorError fileResult = 0;
  std::vector<QuorError> segmentResults;
  Opened() = default;
  Opened(const Opened&) = delete;
  ~Opened() {
    if (ctx) MkvParseContextDestroy(ctx);
    if (doc) MkvDocumentDestroy(doc);
    if (stream) {
      QuorInputStreamClose(stream);
      QuorInputStreamFree(stream);
    }
  }
  MkvTitle* Title(uint32_t i) {
    MkvTitle* t = MkvDocumentGetTitle(doc, i);
    if (t) MkvDocumentSelectTitle(doc, t);
    return t;
  }
};

inline L1QueryValue PtrValue(void* p) {
  L1QueryValue v{};
  v.value.ptr = p;
  return v;
}
inline L1QueryValue U64Value(uint64_t n) {
  L1QueryValue v{};
  v.value.u64 = n;
  return v;
}

// Parses the top level and then every Segment (each after selecting its title).
inline void ParseAll(Opened* o) {
  MkvDocumentCreate(&o->doc, nullptr);
  MkvParseContextCreate(&o->ctx, &o->stream, o->doc, nullptr, nullptr, nullptr);
  o->fileResult = MkvParseFile(o->ctx);
  for (uint32_t i = 0; i < MkvDocumentCountTitles(o->doc); ++i) {
    MkvDocumentSelectTitle(o->doc, MkvDocumentGetTitle(o->doc, i));
    o->segmentResults.push_back(MkvParseSegment(o->ctx, static_cast<int32_t>(i)));
  }
}

inline std::unique_ptr<Opened> OpenBytes(const Bytes& bytes, bool parse = true) {
  auto o = std::make_unique<Opened>();
  o->bytes = bytes;
  if (o->bytes.empty()) o->bytes.reserve(1);
  QuorInputStreamCreate(&o->stream, QUOR_STREAM_MEMORY, nullptr, 0, 0);
  QuorInputStreamOpen(o->stream, "mem");
  QuorStreamSetInfo(o->stream, VEK_QID_STREAM_SET_BUFFER_MEM, PtrValue(o->bytes.data()));
  QuorStreamSetInfo(o->stream, VEK_QID_STREAM_SET_BUFFER_MEM_SIZE, U64Value(o->bytes.size()));
  QuorStreamSetInfo(o->stream, VEK_QID_STREAM_SET_FILESIZE, U64Value(o->bytes.size()));
  if (parse) ParseAll(o.get());
  return o;
}

inline std::unique_ptr<Opened> OpenPath(const std::string& path) {
  auto o = std::make_unique<Opened>();
  QuorInputStreamCreate(&o->stream, QUOR_STREAM_FILE, nullptr, 0, 0);
  if (QuorInputStreamOpen(o->stream, path.c_str()) != 0) {
    o->fileResult = QUOR_ERR_OPEN;
    return o;
  }
  ParseAll(o.get());
  return o;
}

// A document with one Segment (element at 40, data at 52), its current title.
struct Doc {
  Doc() {
    MkvDocumentCreate(&d, nullptr);
    MkvDocumentAddSegment(d, 40, 52);
  }
  ~Doc() { MkvDocumentDestroy(d); }
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;
  MkvDocument* d = nullptr;
};

// One finished TrackEntry of a Matroska track type, TrackUID and CodecID; TrackNumber 0 gives
// none.
inline void AddTrack(MkvDocument* d, uint32_t type, uint64_t uid, uint64_t number,
                     const char* codec) {
  MkvTrackSetType(d, 0);
  if (number) MkvTrackSetNumber(d, number);
  MkvTrackSetType(d, type);
  MkvTrackSetUid(d, uid);
  MkvTrackSetCodecId(d, codec);
  MkvFinishTrackEntry(d);
}

}  // namespace mkvreadtest
