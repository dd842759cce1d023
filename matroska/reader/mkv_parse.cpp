// The parse driver: context, child walker, top level, Segment children and the on-demand
// entry points.
#include "matroska/reader/mkv_parse.h"

#include <new>

#include "framework/query_ids.h"
#include "matroska/reader/mkv_chapters.h"
#include "matroska/reader/mkv_ebml_read.h"
#include "matroska/reader/mkv_tags.h"

namespace {

constexpr uint32_t kReadFlags = 1;
// A scan probes one byte position per try, starting at the unknown element's payload. Together
// with the limit of 64 scans this bounds a context to 64 * 1000 = 64000 header probes.
constexpr uint32_t kResyncTries = 1000;
// Top-level resynchronisation scans per file; later unknown elements are skipped by size.
constexpr uint32_t kResyncScans = 64;

// `stream` points at a handle variable and is not the handle itself, so the pointer and the handle
// behind it must both be set before StreamOf may be used.
bool Valid(const MkvParseContext* ctx) {
  return ctx && ctx->magic == MKV_PARSE_CONTEXT_MAGIC && ctx->stream && *ctx->stream &&
         ctx->document;
}

QuorStream* StreamOf(MkvParseContext* ctx) {
  return *ctx->stream;
}

QuorError Seek(QuorStream* s, uint64_t position) {
  uint64_t at = 0;
  return QuorInputStreamSeek(s, static_cast<int64_t>(position), 0, &at);
}

QuorError Tell(QuorStream* s, uint64_t* position) {
  return QuorInputStreamTell(s, position);
}

// Holds one level of ctx->depth while a walk runs and gives it back on every return path. A leaked
// level would bring later walks closer to MKV_PARSE_MAX_DEPTH, where elements are skipped without
// an error.
struct DepthGuard {
  explicit DepthGuard(MkvParseContext* c) : ctx(c) { ++ctx->depth; }
  ~DepthGuard() { --ctx->depth; }
  MkvParseContext* ctx;
};

// An end of file is not turned into the element's own error: the callers hand it up unchanged.
// MkvReadOk draws the same line for the element parsers.
bool Mapped(QuorError rc) {
  return rc != QUOR_OK && rc != QUOR_ERR_END_OF_FILE;
}

// Runs after a Chapters element and again at the end of MkvParseSegment, so it must work on a
// store that is already complete. The edition is chosen before the chapter, and the chapter before
// its display and track.
QuorError CompleteChapters(MkvDocument* d) {
  MkvChaptersCompleteEditions(d);
  MkvChaptersSelectDefaultEdition(d);
  MkvChaptersSelectChapter(d, 0);
  MkvChaptersSelectDisplay(d, 0);
  MkvChaptersSelectTrack(d, 0);
  return QUOR_OK;
}

// The Cluster met at the top level or found by the resynchronisation: recorded as the
// current title's first Cluster unless it has one.
bool TakeTopLevelCluster(MkvParseContext* ctx, uint64_t position) {
  // Position 0 can stand for "none yet" because MkvWalkChildren accepts nothing but the EBML
  // header there.
  if (MkvTitleFirstClusterPosition(ctx->document) != 0) return false;
  ctx->clusterSeen = 1;
  MkvTitleSetFirstClusterPosition(ctx->document, position);
  return true;
}

// Looks for a Cluster byte by byte and, on a hit, changes `*size` so that the walk lands on its
// id. With dataPosition 500 and a Cluster at 620, `*size` becomes 120. Without a hit `*size` is
// unchanged and the element is skipped by its own size.
QuorError Resync(MkvParseContext* ctx, uint64_t elementPosition, uint64_t dataPosition,
                 uint64_t* size) {
  QuorStream* s = StreamOf(ctx);
  uint64_t p = dataPosition;
  for (uint32_t i = 0; i < kResyncTries; ++i) {
    if (p >= ctx->fileSize) return QUOR_OK;
    QuorError rc = Seek(s, p);
    // `p` already points at the next try from here on, so the position being probed is p - 1
    // below.
    ++p;
    uint32_t id = 0;
    uint64_t sz = 0;
    if (rc == QUOR_OK) rc = EbmlReadId(s, &id, nullptr, kReadFlags);
    if (rc == QUOR_OK && id != 0) rc = EbmlReadSize(s, &sz, nullptr, kReadFlags);
    if (rc != QUOR_OK) {
      uint64_t at = 0;
      // A probe that fails with the stream at the end of the file only means that the data ran
      // out, and the scan ends quietly. A failure anywhere else goes up and ends the walk.
      if (Tell(s, &at) == QUOR_OK && at == ctx->fileSize) return QUOR_OK;
      return rc;
    }
    if (id == MKV_ID_CLUSTER) {
      if (!TakeTopLevelCluster(ctx, p - 1)) return QUOR_OK;
      // Resume the walk exactly at the Cluster.
      (void)elementPosition;
      *size = (p - 1) - dataPosition;
      return QUOR_OK;
    }
  }
  return QUOR_OK;
}

}  // namespace

const MkvElementInfo* MkvElementInfoFor(uint32_t id) {
  static const MkvElementInfo kUnknown = {0, 0, "UNKNOWN"};
  for (const MkvElementInfo& e : MkvElementInfoTable)
    if (e.id == id) return &e;
  return &kUnknown;
}

void MkvParseTrace(const MkvElementInfo*, uint64_t, uint32_t) {}

QuorError MkvParseContextCreate(MkvParseContext** out, QuorStream** stream, MkvDocument* document,
                                MkvClusterCallback clusterCallback, void* callbackContext,
                                QuorMemPool* pool) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  *out = new (std::nothrow) MkvParseContext{};
  if (!*out) return QUOR_ERR_NO_MEMORY;
  MkvParseContext* c = *out;
  c->magic = MKV_PARSE_CONTEXT_MAGIC;
  c->pool = pool;
  c->stream = stream;
  c->document = document;
  c->clusterCallback = clusterCallback;
  c->callbackContext = callbackContext;
  // Walks go past Clusters unless MkvParseFile gets an answer other than 1 to its byte range
  // query.
  c->continuePastClusters = 1;
  c->walkContinue = 1;
  return QUOR_OK;
}

QuorError MkvParseContextDestroy(MkvParseContext* ctx) {
  if (!ctx || ctx->magic != MKV_PARSE_CONTEXT_MAGIC) return QUOR_ERR_INVALID_ARG;
  ctx->magic = 0;
  delete ctx;
  return QUOR_OK;
}

uint32_t MkvParseContextClusterSeen(const MkvParseContext* ctx) {
  return ctx && ctx->magic == MKV_PARSE_CONTEXT_MAGIC ? ctx->clusterSeen : 0;
}

// An id of 0 comes back with QUOR_OK and leaves `*size` unwritten, so callers must test the id
// before they use the size.
QuorError MkvReadElementHeader(MkvParseContext* ctx, uint32_t* id, uint64_t* size) {
  if (!Valid(ctx) || !id || !size) return QUOR_ERR_INVALID_ARG;
  *id = 0;
  if (QuorError rc = EbmlReadId(StreamOf(ctx), id, nullptr, kReadFlags)) return rc;
  if (*id == 0) return QUOR_OK;
  return EbmlReadSize(StreamOf(ctx), size, nullptr, kReadFlags);
}

// Each turn seeks to an absolute position, so a callback may leave the stream anywhere, nested
// walks included. A callback that clears walkContinue ends this walk and the walks around it,
// until some caller sets it back to 1.
QuorError MkvWalkChildren(MkvParseContext* ctx, uint64_t start, uint64_t size,
                          MkvWalkCallback callback) {
  if (!Valid(ctx) || !callback) return QUOR_ERR_INVALID_ARG;
  // The sum saturates instead of wrapping, so a huge declared size still gives an end behind the
  // start. The file size then cuts it; a fileSize of 0 means unknown and cuts nothing.
  uint64_t end = size > UINT64_MAX - start ? UINT64_MAX : start + size;
  if (ctx->fileSize && end > ctx->fileSize) end = ctx->fileSize;
  if (start >= end || ctx->walkContinue != 1) return QUOR_OK;
  // Answering QUOR_OK lets the parent walk step over the too deeply nested element by its size and
  // go on.
  if (ctx->depth >= MKV_PARSE_MAX_DEPTH) return QUOR_OK;
  DepthGuard guard(ctx);
  QuorStream* s = StreamOf(ctx);
  uint64_t pos = start;
  for (;;) {
    if (QuorError rc = Seek(s, pos)) return rc;
    uint32_t id = 0;
    uint64_t childSize = 0;
    QuorError rc = MkvReadElementHeader(ctx, &id, &childSize);
    if (rc == QUOR_ERR_READ) return QUOR_OK;  // the data ends inside the header
    if (rc != QUOR_OK) return rc;
    if (id == 0) return QUOR_OK;  // no id at the end of the data: nothing more to walk
    if (pos == 0 && id != MKV_ID_EBML) return QUOR_ERR_GENERAL;
    uint64_t dataPosition = 0;
    if (QuorError e = Tell(s, &dataPosition)) return e;
    if (dataPosition > end) return QUOR_OK;  // a header that runs past its parent
    // With a parent ending at 1000, a child at data position 900 that declares 300 bytes is handed
    // on with 100.
    if (childSize > end - dataPosition) childSize = end - dataPosition;
    if (QuorError e = callback(ctx, id, pos, dataPosition, &childSize)) return e;
    const uint64_t next =
        childSize > UINT64_MAX - dataPosition ? UINT64_MAX : dataPosition + childSize;
    if (next >= end || ctx->walkContinue != 1) return QUOR_OK;
    pos = next;
  }
}

QuorError MkvParseFile(MkvParseContext* ctx) {
  if (!Valid(ctx)) return QUOR_ERR_INVALID_ARG;
  QuorStream* s = StreamOf(ctx);
  L1QueryValue v{};
  v.size = 8;
  if (QuorError rc = QuorInputStreamGetInfo(s, VEK_QID_GET_FILE_SIZE, &v)) return rc;
  ctx->fileSize = v.value.u64;
  L1QueryValue r{};
  r.size = 4;
  // The query may fail without harm: continuePastClusters then keeps the 1 set at creation.
  if (QuorInputStreamGetInfo(s, VEK_QID_STREAM_BYTE_RANGE_REQUESTS, &r) == QUOR_OK)
    ctx->continuePastClusters = r.value.u32 == 1 ? 1 : 0;
  const QuorError rc = MkvWalkChildren(ctx, 0, ctx->fileSize, MkvParseTopLevelChild);
  // A Cluster may have ended the walk by clearing walkContinue. Left at 0, it would make the next
  // MkvWalkChildren return at once.
  if (rc == QUOR_OK) ctx->walkContinue = 1;
  return rc;
}

QuorError MkvParseEbmlHeaderChild(MkvParseContext*, uint32_t id, uint64_t, uint64_t,
                                  uint64_t* size) {
  MkvParseTrace(MkvElementInfoFor(id), *size, 0);
  return QUOR_OK;
}

QuorError MkvParseTopLevelChild(MkvParseContext* ctx, uint32_t id, uint64_t elementPosition,
                                uint64_t dataPosition, uint64_t* size) {
  MkvParseTrace(MkvElementInfoFor(id), *size, 0);
  MkvDocument* d = ctx->document;
  switch (id) {
    case MKV_ID_EBML:
      return MkvWalkChildren(ctx, dataPosition, *size, MkvParseEbmlHeaderChild);
    case MKV_ID_SEGMENT:
      return MkvDocumentAddSegment(d, elementPosition, dataPosition);
    case MKV_ID_CLUSTER:
      if (!TakeTopLevelCluster(ctx, elementPosition)) return QUOR_OK;
      if (ctx->continuePastClusters == 1) {
        if (ctx->clusterCallback) {
          uint64_t replacement = 0;
          // The callback's result is not looked at. Only a non-zero replacement counts, and the
          // walk then resumes at dataPosition + replacement.
          ctx->clusterCallback(ctx->callbackContext, id, elementPosition, dataPosition, *size,
                               &replacement);
          if (replacement) *size = replacement;
        }
      } else {
        ctx->walkContinue = 0;
      }
      return QUOR_OK;
    case MKV_ID_VOID:
    case MKV_ID_CRC32:
      return QUOR_OK;
    default:
      if (ctx->resyncs >= kResyncScans) return QUOR_OK;
      ++ctx->resyncs;
      return Resync(ctx, elementPosition, dataPosition, size);
  }
}

QuorError MkvParseSegment(MkvParseContext* ctx, int32_t index) {
  if (!Valid(ctx)) return QUOR_ERR_INVALID_ARG;
  MkvDocument* d = ctx->document;
  if (index < 0 || static_cast<uint32_t>(index) >= MkvDocumentCountTitles(d))
    return QUOR_ERR_GENERAL;
  MkvTitle* title = MkvDocumentGetTitle(d, static_cast<uint32_t>(index));
  // Must come before the walk: the element parsers are given only the document and store into its
  // current title.
  d->current = title;
  QuorStream* s = StreamOf(ctx);
  // The size is still 0 if MkvParseFile has not filled it in. A failing query is tolerated here,
  // and the walks are then not cut to the file.
  if (!ctx->fileSize) {
    L1QueryValue v{};
    v.size = 8;
    if (QuorInputStreamGetInfo(s, VEK_QID_GET_FILE_SIZE, &v) == QUOR_OK)
      ctx->fileSize = v.value.u64;
  }
  if (QuorError rc = Seek(s, title->segmentElementPosition)) return rc;
  uint32_t id = 0;
  uint64_t size = 0;
  if (QuorError rc = MkvReadElementHeader(ctx, &id, &size)) return rc;
  if (id != MKV_ID_SEGMENT) return QUOR_ERR_GENERAL;
  // Keeps the size as the header declares it; the cut to the file size happens inside the walk
  // only.
  title->segmentSize = size;
  uint64_t dataPosition = 0;
  if (QuorError rc = Tell(s, &dataPosition)) return rc;
  const QuorError rc = MkvWalkChildren(ctx, dataPosition, size, MkvParseSegmentChild);
  // The chapter store is completed again now that the whole Segment is known: an Info
  // (Duration, TimecodeScale) after the Chapters changes the ends of the last chapters.
  if (!title->editions.empty()) CompleteChapters(d);
  if (rc != QUOR_OK) return rc;
  ctx->walkContinue = 1;
  return QUOR_OK;
}

QuorError MkvParseSegmentChild(MkvParseContext* ctx, uint32_t id, uint64_t elementPosition,
                               uint64_t dataPosition, uint64_t* size) {
  MkvParseTrace(MkvElementInfoFor(id), *size, 0);
  MkvDocument* d = ctx->document;
  QuorError rc = QUOR_OK;
  switch (id) {
    case MKV_ID_TRACKS:
      rc = MkvWalkChildren(ctx, dataPosition, *size, MkvParseTracksChild);
      return Mapped(rc) ? QUOR_ERR_MKV_TRACKS : rc;
    case MKV_ID_CLUSTER:
      if (MkvTitleFirstClusterPosition(d) == 0) {
        MkvTitleSetFirstClusterPosition(d, elementPosition);
        if (ctx->clusterCallback) {
          uint64_t replacement = 0;
          ctx->clusterCallback(ctx->callbackContext, id, elementPosition, dataPosition, *size,
                               &replacement);
          if (replacement) *size = replacement;
        }
      }
      // The elements behind the Cluster are left unparsed in this walk; MkvParseSegment sets
      // walkContinue back afterwards.
      if (ctx->continuePastClusters == 0) ctx->walkContinue = 0;
      return QUOR_OK;
    case MKV_ID_SEEKHEAD:
      ++ctx->seekHeadCount;
      rc = MkvWalkChildren(ctx, dataPosition, *size, MkvParseSeekHeadChild);
      if (Mapped(rc)) return QUOR_ERR_MKV_SEEKHEAD;
      // SeekChild clears walkContinue to break off a SeekHead that lists Clusters. Setting it back
      // here confines the stop to that SeekHead, and the Segment's walk goes on with the next
      // child.
      ctx->walkContinue = 1;
      return rc;
    case MKV_ID_CUES:
      if (MkvTitleSetCuesElementPosition(d, elementPosition) ||
          MkvTitleSetCuesPosition(d, dataPosition) || MkvTitleSetCuesSize(d, *size))
        return QUOR_ERR_MKV_CUES;
      return QUOR_OK;
    case MKV_ID_ADVANCED_INDEX:
      if (MkvTitleSetAdvancedIndexPosition(d, dataPosition) ||
          MkvTitleSetAdvancedIndexSize(d, *size))
        return QUOR_ERR_MKV_ADVANCED_INDEX;
      return QUOR_OK;
    case MKV_ID_TAGS:
      // The tag set has to exist before the walk fills it. A failure to create it goes up as it
      // is, not as QUOR_ERR_MKV_TAGS.
      if (QuorError e = MkvTitleCreateTagSet(d)) return e;
      rc = MkvWalkChildren(ctx, dataPosition, *size, MkvParseTagsChild);
      return Mapped(rc) ? QUOR_ERR_MKV_TAGS : rc;
    case MKV_ID_INFO:
      rc = MkvWalkChildren(ctx, dataPosition, *size, MkvParseInfoChild);
      return Mapped(rc) ? QUOR_ERR_MKV_INFO : rc;
    case MKV_ID_ATTACHMENTS:
      rc = MkvWalkChildren(ctx, dataPosition, *size, MkvParseAttachmentsChild);
      return Mapped(rc) ? QUOR_ERR_MKV_ATTACHMENTS : rc;
    case MKV_ID_CHAPTERS:
      rc = MkvWalkChildren(ctx, dataPosition, *size, MkvParseChaptersChild);
      if (Mapped(rc)) return QUOR_ERR_MKV_CHAPTERS;
      CompleteChapters(d);
      return rc;
    default:
      return QUOR_OK;
  }
}

QuorError MkvParseCues(MkvParseContext* ctx, uint64_t dataPosition, uint64_t size) {
  return MkvWalkChildren(ctx, dataPosition, size, MkvParseCuesChild);
}

QuorError MkvParseAdvancedIndex(MkvParseContext* ctx, uint64_t dataPosition, uint64_t size) {
  return MkvWalkChildren(ctx, dataPosition, size, MkvParseAdvancedIndexChild);
}

namespace {

QuorError ReadHeader(QuorStream* s, uint32_t* id, uint64_t* size) {
  *id = 0;
  if (QuorError rc = EbmlReadId(s, id, nullptr, kReadFlags)) return rc;
  if (*id == 0) return QUOR_OK;
  return EbmlReadSize(s, size, nullptr, kReadFlags);
}

QuorError Skip(QuorStream* s, uint64_t size) {
  // A larger size would turn negative in the cast and move the stream backwards.
  if (size > static_cast<uint64_t>(INT64_MAX)) return QUOR_ERR_GENERAL;
  uint64_t at = 0;
  return QuorInputStreamSeek(s, static_cast<int64_t>(size), 1, &at);
}

// Reads headers and skips payloads until the id is `want` or 0.
QuorError SkipTo(QuorStream* s, uint32_t want, uint64_t* size) {
  for (;;) {
    uint32_t id = 0;
    if (QuorError rc = ReadHeader(s, &id, size)) return rc;
    // Running out of data is a failure here, unlike in MkvWalkChildren, because the wanted element
    // was not found.
    if (id == 0) return QUOR_ERR_GENERAL;
    if (id == want) return QUOR_OK;
    if (QuorError rc = Skip(s, *size)) return rc;
  }
}

}  // namespace

// Works on a bare stream without context or document, moving forward with relative skips. Not
// skipping a payload is how it descends: after the wanted Segment's header the next header read is
// that of its first child, and likewise for Info.
QuorError MkvReadSegmentUid(QuorStream* s, int32_t index, uint64_t capacity, uint8_t* buffer) {
  if (!s || !buffer || index < 0) return QUOR_ERR_INVALID_ARG;
  if (QuorError rc = Seek(s, 0)) return rc;
  uint32_t id = 0;
  uint64_t size = 0;
  if (QuorError rc = ReadHeader(s, &id, &size)) return rc;
  if (id != MKV_ID_EBML) return QUOR_ERR_GENERAL;
  if (QuorError rc = Skip(s, size)) return rc;
  // The elements before the wanted Segment are taken to be Segments; the EBML header of a
  // Segment appended to the file is not counted.
  for (int32_t i = 0;;) {
    if (QuorError rc = ReadHeader(s, &id, &size)) return rc;
    if (id == 0) return QUOR_ERR_GENERAL;
    // The order of the two tests matters, since an EBML header must not advance `i`. For index 1
    // the first Segment compares 0 and is skipped, an EBML header behind it leaves `i` at 1, and
    // the second Segment matches.
    if (id != MKV_ID_EBML && i++ == index) break;
    if (QuorError rc = Skip(s, size)) return rc;
  }
  if (id != MKV_ID_SEGMENT) return QUOR_ERR_GENERAL;
  if (QuorError rc = SkipTo(s, MKV_ID_INFO, &size)) return rc;
  if (QuorError rc = SkipTo(s, MKV_ID_SEGMENT_UID, &size)) return rc;
  return EbmlReadBinary(s, size, capacity, buffer, kReadFlags);
}
