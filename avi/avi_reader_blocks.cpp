// Chunk and block reading: one stream's chunks through its own cursor, or every stream's in file
// order, across the RIFF segments of the title; payloads and side data into the caller's block.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "avi/avi_reader.h"

namespace {

constexpr QuorError kReadFailure = QUOR_ERR_READ;

// Positions the cursor in a segment that still has a chunk header before its end.
QuorError PositionSegment(AviReaderTitle* t, uint32_t* segment, uint64_t* cursor) {
  for (;;) {
    uint64_t movi = 0;
    uint32_t size = 0;
    if (AviTitleTableGetSegment(t->table, *segment, &movi, &size) != QUOR_OK)
      return QUOR_ERR_OUT_OF_RANGE;
    if (*cursor == 0 || *cursor == AVI_ALL_ONES) *cursor = movi + 12;
    if (*cursor + 8 <= movi + 8 + static_cast<uint64_t>(size)) {
      t->currentSegment = *segment;
      return QUOR_OK;
    }
    uint64_t next = 0;
    if (AviTitleTableGetSegment(t->table, *segment + 1u, &next, nullptr) != QUOR_OK)
      return QUOR_ERR_OUT_OF_RANGE;
    ++*segment;
    if (*cursor < next + 12) *cursor = next + 12;
  }
}

bool Digit(uint8_t c) {
  return c >= '0' && c <= '9';
}

// Whether the 8 bytes at p are the header of a chunk of this title that ends within the file
// when it starts at pos: a data chunk of one of its streams, a standard index ('ix' and two
// digits), a text or palette-change chunk (two digits and 'tx' or 'pc'), 'JUNK' or a 'LIST'.
bool PlausibleChunk(const AviReaderTitle* t, const uint8_t* p, uint64_t pos, uint64_t fileSize) {
  const uint64_t size = LoadLE32(p + 4);
  if (pos + 8 + size > fileSize) return false;
  uint32_t number = 0, type = 0;
  AviDecodeChunkId(p, &number, &type);
  if (type != 0) return AviReaderSlotOfChunkNumber(t, number, type) >= 0;
  const uint32_t id = LoadLE32(p);
  if (id == AviFcc(AVI_FCC_JUNK) || id == AviFcc(AVI_FCC_LIST)) return true;
  if (p[0] == 'i' && p[1] == 'x') return Digit(p[2]) && Digit(p[3]);
  return Digit(p[0]) && Digit(p[1]) &&
         ((p[2] == 't' && p[3] == 'x') || (p[2] == 'p' && p[3] == 'c'));
}

// The first position after `from` holding a plausible chunk header, or 0 when the file has
// none: the walk goes on there after a chunk whose size runs past the end of the file. The
// header is mostly near: the windows read start small and double up to 64 KiB, in one buffer
// of the context.
uint64_t Resync(AviReaderContext* c, const AviReaderTitle* t, uint64_t from, uint64_t fileSize) {
  constexpr uint32_t kWindow = 64 * 1024;
  if (c->s.resyncWindow == nullptr) {
    c->s.resyncWindow = static_cast<uint8_t*>(QuorMemAlloc(kWindow, c->s.pool));
    if (c->s.resyncWindow == nullptr) return 0;
  }
  uint8_t* w = c->s.resyncWindow;
  uint32_t window = 512;
  for (uint64_t at = from; at + 8 <= fileSize;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(window, fileSize - at));
    if (AviSourceReadAt(c->s.source, at, n, n, w, 0, AVI_READ_CHUNK) < 0) return 0;
    for (uint32_t i = 0; i + 8 <= n; ++i) {
      if (PlausibleChunk(t, &w[i], at + i, fileSize)) return at + i;
    }
    if (n < 8) break;
    at += n - 7;  // a header may straddle two windows
    window = std::min(kWindow, window * 2);
  }
  return 0;
}

// The chunk at the cursor ('LIST rec ' groups are entered, however deeply they nest: each
// one only moves the cursor past its list header). 1 when the segment's data ends here (a
// header or payload beyond the end of the file): the caller moves to the next segment.
QuorError ReadChunkAt(AviReaderContext* c, AviReaderTitle* t, uint32_t segment, uint64_t* cursor,
                      AviChunkLocator* loc) {
  (void)segment;
  AviSource* src = c->s.source;
  const uint64_t fileSize = AviSourceSize(src);
  RiffLocatedChunk h;
  for (;;) {
    QuorError rc = RiffReadChunkAt(src, *cursor, &h, AVI_READ_CHUNK);
    if (rc == QUOR_ERR_END_OF_DATA) return 1;
    if (rc < 0) return rc;
    if (h.id == AviFcc(AVI_FCC_LIST)) {
      uint8_t type[4];
      rc = AviSourceReadAt(src, *cursor + 8, 4, 4, type, 0, AVI_READ_CHUNK);
      if (rc == QUOR_ERR_END_OF_DATA) return 1;
      if (rc < 0) return rc;
      if (LoadLE32(type) == AviFcc(AVI_FCC_REC)) {
        *cursor += 12;
        continue;
      }
    }
    if (fileSize == 0 || *cursor + 8 + static_cast<uint64_t>(h.size) <= fileSize) break;
    // A size that lies (or a file cut short): the walk goes on at the next chunk header
    // behind it; when there is none, the segment's data ends here.
    const uint64_t next = Resync(c, t, *cursor + 8, fileSize);
    if (next == 0) return 1;
    ++c->s.resyncCount;
    c->s.resyncBytes += next - *cursor;
    *cursor = next;
  }
  loc->position = *cursor;
  loc->size = h.size;
  uint8_t id[4];
  std::memcpy(id, &h.id, 4);
  uint32_t number = 0, type = 0;
  AviDecodeChunkId(id, &number, &type);
  loc->blockType = type;
  const int slot = type ? AviReaderSlotOfChunkNumber(t, number, type) : -1;
  loc->slot = slot < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(slot);
  if (slot < 0) loc->blockType = 0;
  *cursor += 8 + static_cast<uint64_t>(h.size) + (h.size & 1u);
  return QUOR_OK;
}

// Moves to the start of the next segment after the data of the current one ended early.
QuorError SkipToNextSegment(AviReaderTitle* t, uint32_t* segment, uint64_t* cursor) {
  uint64_t next = 0;
  if (AviTitleTableGetSegment(t->table, *segment + 1u, &next, nullptr) != QUOR_OK)
    return QUOR_ERR_OUT_OF_RANGE;
  ++*segment;
  *cursor = next + 12;
  return QUOR_OK;
}

// The next chunk from the cursor, across segments; in incremental-index mode a chunk beyond
// the indexed part goes through the indexing step. 1 for a chunk without a stream slot.
QuorError NextChunk(AviReaderContext* c, AviReaderTitle* t, uint32_t* segment, uint64_t* cursor,
                    AviChunkLocator* loc, bool fileOrder, bool videoRequest) {
  for (;;) {
    QuorError rc = PositionSegment(t, segment, cursor);
    if (rc == QUOR_ERR_OUT_OF_RANGE && c->s.incrementalIndex && !t->legacyIndex) {
      // Every chunk has been met (and indexed) on the way here: the sync points are complete.
      t->indexComplete = 1;
    }
    if (rc != QUOR_OK) return rc;
    rc = ReadChunkAt(c, t, *segment, cursor, loc);
    if (rc < 0) return rc;
    if (rc == 0) break;
    rc = SkipToNextSegment(t, segment, cursor);
    if (rc != QUOR_OK) return rc;
  }
  if (loc->blockType == 0) return 1;
  if (c->s.incrementalIndex && loc->position > t->indexedUpTo) {
    const QuorError rc = AviSyncIndexChunk(c, t, loc, fileOrder, videoRequest);
    if (rc < 0) return rc;
  }
  return QUOR_OK;
}

void Count(AviReaderContext* c, AviReaderTitle* t, const AviChunkLocator& loc, AviReaderStream* s) {
  if (loc.blockType < 1 || loc.blockType > 3) return;
  int64_t time = 0, duration = 0;
  if (AviReaderChunkTime(c, t, &loc, &time, &duration) != QUOR_OK) return;
  s->byteCount += loc.size;
  // An empty audio chunk holds no frame: later chunks are not timed after it. (An empty video
  // chunk stands for a frame, as every reader takes it.)
  if (loc.size != 0 || loc.blockType != L1_BLOCK_AUDIO) ++s->chunkCount;
  s->blockTime = static_cast<uint64_t>(time);
  s->endTime = static_cast<uint64_t>(time + duration);
  s->runningTime += static_cast<uint64_t>(duration);
  s->durationWord = static_cast<uint32_t>(duration);
  s->lastChunkSize = loc.size;
}

bool IsMenuMedia(AviReaderContext* c, AviReaderTitle* t) {
  return t == &c->s.menuMedia;
}

// What a failed block read puts back.
struct Snapshot {
  AviReaderTitle title;
  uint64_t readPosition;
  void Take(AviReaderContext* c, AviReaderTitle* t) {
    std::memcpy(&title, t, sizeof title);
    readPosition = c->s.readPosition;
  }
  void Restore(AviReaderContext* c, AviReaderTitle* t) const {
    // Pointers the failed read may have replaced (queues freed when the index completed) stay.
    AviSyncQueue* aq[AVI_READER_MAX_AUDIO];
    AviSyncQueue* sq[AVI_READER_MAX_SUBTITLE];
    std::memcpy(aq, t->audioQueues, sizeof aq);
    std::memcpy(sq, t->subtitleQueues, sizeof sq);
    const uint32_t complete = t->indexComplete;
    std::memcpy(t, &title, sizeof title);
    std::memcpy(t->audioQueues, aq, sizeof aq);
    std::memcpy(t->subtitleQueues, sq, sizeof sq);
    if (complete) t->indexComplete = 1;
    c->s.readPosition = readPosition;
  }
};

int KeyFlag(AviReaderContext* c, AviReaderTitle* t, int type) {
  if (type != L1_BLOCK_VIDEO) return L1_BLOCK_FLAG_KEYFRAME;
  AviReaderEnsureIndex(c, t);
  uint32_t count = t->video.chunkCount;
  if (count == 0xFFFFFFFFu) count = 0;
  const uint32_t frame = count ? count - 1 : 0;
  return t->table && t->table->isKeyFrame(t->table, frame) ? L1_BLOCK_FLAG_KEYFRAME : 0;
}

QuorError ReadPayload(AviReaderContext* c, const AviChunkLocator& loc, uint8_t* into) {
  return AviSourceReadAt(c->s.source, loc.position + 8, loc.size, loc.size, into, 0, AVI_READ_CHUNK);
}

QuorError ReadSide(AviReaderContext* c, const AviChunkLocator& loc, L1Block* block) {
  if (!block->sideData) return AVI_ERR_NO_SIDE_BUFFER;
  if (block->sideBufferSize < loc.size) return AVI_ERR_BUFFER;
  const QuorError rc = ReadPayload(c, loc, block->sideData);
  if (rc < 0) return rc;
  block->sideSize = loc.size;
  block->extraKind = L1_BLOCK_EXTRA_SIDE_DATA;
  return QUOR_OK;
}

}  // namespace

// Where a block read that stopped for a short buffer had found its chunk (and the side data
// before it): the title as the read found it and as it left it, so that a retry from the same
// state starts there. Deep nesting and lying sizes make the walk to a chunk long; a caller
// that retries with a larger buffer must not pay for it again.
struct AviReaderRetry {
  uint32_t valid;
  uint32_t byStream;
  int type;
  int slot;
  AviReaderTitle* title;
  uint64_t readBefore;
  uint64_t readAfter;
  AviChunkLocator loc;
  AviChunkLocator sideLoc;
  uint32_t hasSide;
  AviReaderTitle before;
  AviReaderTitle after;
};

namespace {

// The chunks a read has located: the block's own and the side data before it.
struct Located {
  AviChunkLocator loc{};
  AviChunkLocator sideLoc{};
  bool hasSide = false;
};

// Called before a short-buffer failure is put back: keeps what the read found.
void KeepForRetry(AviReaderContext* c, AviReaderTitle* t, const Snapshot& snap, bool byStream,
                  int type, int slot, const Located& found) {
  if (c->s.retry == nullptr) {
    c->s.retry = static_cast<AviReaderRetry*>(QuorMemAlloc(sizeof(AviReaderRetry), c->s.pool));
    if (c->s.retry == nullptr) return;
  }
  AviReaderRetry* r = c->s.retry;
  r->valid = 1;
  r->byStream = byStream ? 1 : 0;
  r->type = type;
  r->slot = slot;
  r->title = t;
  r->readBefore = snap.readPosition;
  r->readAfter = c->s.readPosition;
  r->loc = found.loc;
  r->sideLoc = found.sideLoc;
  r->hasSide = found.hasSide ? 1 : 0;
  std::memcpy(&r->before, &snap.title, sizeof r->before);
  std::memcpy(&r->after, t, sizeof r->after);
}

// True when this read retries the one kept, from the very state it started in: the title
// takes the state that read reached, and `found` what it had found.
bool ResumeRetry(AviReaderContext* c, AviReaderTitle* t, bool byStream, int type, int slot,
                 Located* found) {
  AviReaderRetry* r = c->s.retry;
  if (r == nullptr || !r->valid) return false;
  r->valid = 0;
  if (r->title != t || r->byStream != (byStream ? 1u : 0u) || r->type != type || r->slot != slot ||
      r->readBefore != c->s.readPosition || std::memcmp(&r->before, t, sizeof *t) != 0) {
    return false;
  }
  std::memcpy(t, &r->after, sizeof *t);
  c->s.readPosition = r->readAfter;
  found->loc = r->loc;
  found->sideLoc = r->sideLoc;
  found->hasSide = r->hasSide != 0;
  return true;
}

}  // namespace

QuorError AviReaderEnsureIndex(AviReaderContext* c, AviReaderTitle* t) {
  if (c->s.incrementalIndex || t->indexComplete || c->s.buildOnDemand != 1 || !t->table)
    return QUOR_OK;
  if (!t->legacyIndex && !t->odmlIndex) return QUOR_OK;
  t->targetTime = INT64_MAX;
  const QuorError rc = AviTitleTableBuild(t->table);
  if (rc < 0) c->s.buildOnDemand = 0;  // no second attempt on every block
  return rc;
}

QuorError AviReaderReadStreamChunk(AviReaderContext* c, AviReaderTitle* t, AviChunkLocator* out,
                                   int type, L1Block* block, int slot) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  if (!t || !out) return QUOR_ERR_INVALID_ARG;
  if (type < L1_BLOCK_AUDIO || type > L1_BLOCK_SIDE_DATA || type == L1_BLOCK_MENU)
    return QUOR_ERR_NOT_PRESENT;
  if (!AviReaderStreamExists(t, type, slot)) return QUOR_ERR_QUERY_INDEX;
  AviReaderStream* s = AviReaderStreamByType(t, type, slot);
  uint32_t chunkIndex = s->chunkIndex == 0xFFFFFFFFu ? 0 : s->chunkIndex;
  uint64_t cursor = s->cursor;
  uint32_t segment = s->segment;
  AviChunkLocator loc{};
  for (;;) {
    // The stream's own position moves with every chunk walked, also one that ends the read.
    const uint64_t before = cursor;
    const QuorError rc = NextChunk(c, t, &segment, &cursor, &loc, false, type == L1_BLOCK_VIDEO);
    if (cursor != before) {
      ++chunkIndex;
      s->cursor = cursor;
      s->segment = segment;
      c->s.readPosition = cursor;
    }
    if (rc < 0 || rc == QUOR_ERR_OUT_OF_RANGE) return rc;
    if (rc == 1) continue;
    if (loc.slot == static_cast<uint32_t>(slot) && AviBlockTypeMatches(type, loc.blockType)) break;
    if (type == L1_BLOCK_SUBTITLE && IsMenuMedia(c, t)) return QUOR_ERR_OUT_OF_RANGE;
  }
  *out = loc;
  AviReaderStream* owner = AviReaderStreamByType(t, static_cast<int>(loc.blockType), slot);
  if (owner && loc.blockType != L1_BLOCK_SIDE_DATA) Count(c, t, loc, owner);
  s->chunkIndex = chunkIndex;
  if (block && block->bufferSize < loc.size && loc.blockType != L1_BLOCK_SIDE_DATA)
    return AVI_ERR_BUFFER;
  return QUOR_OK;
}

QuorError AviReaderReadNextChunk(AviReaderContext* c, AviReaderTitle* t, AviChunkLocator* out) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  if (!t || !out) return QUOR_ERR_INVALID_ARG;
  uint32_t segment = t->currentSegment;
  uint64_t cursor = c->s.readPosition;
  AviChunkLocator loc{};
  for (;;) {
    const QuorError rc = NextChunk(c, t, &segment, &cursor, &loc, true, true);
    if (rc < 0 || rc == QUOR_ERR_OUT_OF_RANGE) return rc;
    c->s.readPosition = cursor;
    if (rc == 1) continue;
    AviReaderStream* s = AviReaderStreamByType(t, static_cast<int>(loc.blockType), static_cast<int>(loc.slot));
    if (!s) continue;
    bool deliver = s->active == 0 || s->segment > segment;
    if (!deliver) {
      const uint64_t at = s->cursor == AVI_ALL_ONES ? 0 : s->cursor;
      const uint64_t slack = loc.blockType == L1_BLOCK_SIDE_DATA ? 26 : 8;
      deliver = at == 0 || at <= loc.position + slack;
    }
    if (!deliver) continue;
    s->segment = segment;
    if (loc.blockType != L1_BLOCK_SIDE_DATA) Count(c, t, loc, s);
    s->cursor = cursor;
    *out = loc;
    return QUOR_OK;
  }
}

QuorError AviReaderReadBlockByStream(AviReaderContext* c, AviReaderTitle* t, int type, int slot,
                                     L1Block* block) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  if (!t || !block) return QUOR_ERR_INVALID_ARG;
  // The state a failed read puts back; a few KiB, kept on the stack rather than allocated for
  // every block.
  Snapshot snap;
  snap.Take(c, t);
  auto fail = [&](QuorError rc) {
    snap.Restore(c, t);
    return rc;
  };
  Located found;
  AviChunkLocator& loc = found.loc;
  auto failShort = [&]() {
    KeepForRetry(c, t, snap, true, type, slot, found);
    return fail(AVI_ERR_BUFFER);
  };
  block->extraKind = 0;
  block->sideSize = 0;
  if (!ResumeRetry(c, t, true, type, slot, &found)) {
    QuorError rc = AviReaderReadStreamChunk(c, t, &loc, type, block, slot);
    if (rc == AVI_ERR_BUFFER) return failShort();
    if (rc != QUOR_OK) return fail(rc);
    if (loc.blockType == L1_BLOCK_SIDE_DATA) {
      found.sideLoc = loc;
      found.hasSide = true;
      rc = AviReaderReadStreamChunk(c, t, &loc, L1_BLOCK_VIDEO, block, slot);
      loc.blockType = L1_BLOCK_VIDEO;
      if (rc == AVI_ERR_BUFFER) return failShort();
      if (rc != QUOR_OK) return fail(rc == QUOR_ERR_END_OF_DATA ? rc : kReadFailure);
    }
  }
  QuorError rc = QUOR_OK;
  if (found.hasSide) {
    rc = ReadSide(c, found.sideLoc, block);
    if (rc == AVI_ERR_BUFFER) return failShort();
    if (rc < 0) return fail(rc);
  }
  if (loc.size) {
    if (!block->data) return fail(kReadFailure);
    if (block->bufferSize < loc.size) return failShort();
    rc = ReadPayload(c, loc, block->data);
    if (rc < 0) return fail(rc == AVI_ERR_BUFFER || rc == QUOR_ERR_END_OF_DATA ? rc : kReadFailure);
  }
  block->size = loc.size;
  AviReaderStream* s = AviReaderStreamByType(t, static_cast<int>(loc.blockType), slot);
  if (loc.blockType == L1_BLOCK_SUBTITLE && loc.size >= 28) {
    // The time code is parsed on a private copy; the block keeps its text.
    char scratch[32] = {};
    std::memcpy(scratch, block->data, loc.size < 32 ? loc.size : 32);
    int64_t start = 0, end = 0;
    AviParseZsubTimeCode(scratch, &start, &end);
    block->time = start;
    block->duration = end - start;
  } else {
    block->time = static_cast<int64_t>(s->blockTime);
    block->duration = static_cast<int64_t>(s->durationWord);
  }
  block->flags = static_cast<uint32_t>(KeyFlag(c, t, static_cast<int>(loc.blockType)));
  return QUOR_OK;
}

QuorError AviReaderReadBlock(AviReaderContext* c, AviReaderTitle* t, int* type, int* slot,
                             L1Block* block) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  if (!t || !block || !type || !slot) return QUOR_ERR_INVALID_ARG;
  block->size = 0;
  block->sideSize = 0;
  block->extraKind = 0;
  // The state a failed read puts back; a few KiB, kept on the stack rather than allocated for
  // every block.
  Snapshot snap;
  snap.Take(c, t);
  auto fail = [&](QuorError rc) {
    snap.Restore(c, t);
    return rc;
  };
  Located found;
  AviChunkLocator& loc = found.loc;
  auto failShort = [&]() {
    KeepForRetry(c, t, snap, false, 0, 0, found);
    return fail(AVI_ERR_BUFFER);
  };
  QuorError rc = QUOR_OK;
  if (!ResumeRetry(c, t, false, 0, 0, &found)) {
    rc = AviReaderReadNextChunk(c, t, &loc);
    if (rc != QUOR_OK) return fail(rc);
    if (loc.blockType == L1_BLOCK_SIDE_DATA) {
      found.sideLoc = loc;
      found.hasSide = true;
      rc = AviReaderReadNextChunk(c, t, &loc);
      if (rc != QUOR_OK) return fail(rc);
      loc.blockType = L1_BLOCK_VIDEO;
    }
  }
  if (found.hasSide) {
    rc = ReadSide(c, found.sideLoc, block);
    if (rc == AVI_ERR_BUFFER) return failShort();
    if (rc < 0) return fail(rc);
  }
  *type = static_cast<int>(loc.blockType);
  *slot = static_cast<int>(loc.slot);
  if (loc.size) {
    if (!block->data) return fail(QUOR_ERR_NO_BLOCK);
    if (block->bufferSize < loc.size) return failShort();
    rc = ReadPayload(c, loc, block->data);
    if (rc < 0) return fail(rc);
  }
  block->size = loc.size;
  AviReaderStream* s = AviReaderStreamByType(t, *type, *slot);
  if (!s || *type < L1_BLOCK_AUDIO || *type > L1_BLOCK_SUBTITLE) return fail(QUOR_ERR_NOT_PRESENT);
  block->time = static_cast<int64_t>(s->blockTime);
  block->duration = static_cast<int64_t>(s->durationWord);
  block->flags = static_cast<uint32_t>(KeyFlag(c, t, *type));
  return QUOR_OK;
}

QuorError AviReaderReadTitleBlockByStream(AviReaderContext* c, int type, int slot, L1Block* b) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  return AviReaderReadBlockByStream(c, &c->s.titles, type, slot, b);
}

QuorError AviReaderReadTitleBlock(AviReaderContext* c, int* type, int* slot, L1Block* b) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  if (!type || !slot) return QUOR_ERR_INVALID_ARG;
  return AviReaderReadBlock(c, &c->s.titles, type, slot, b);
}

QuorError AviReaderReadMenuBlock(AviReaderContext* c, int* type, int* slot, L1Block* b) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  if (!type || !slot) return QUOR_ERR_INVALID_ARG;
  return AviReaderReadBlock(c, &c->s.menuMedia, type, slot, b);
}

QuorError AviReaderReadMenuBlockByStream(AviReaderContext* c, int type, int slot, L1Block* b) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  const QuorError rc = AviReaderReadBlockByStream(c, &c->s.menuMedia, type, slot, b);
  if (rc == QUOR_OK || rc == QUOR_ERR_OUT_OF_RANGE || rc == AVI_ERR_BUFFER) return rc;
  return QuorErrorFromBits(0xC0000009u);
}
