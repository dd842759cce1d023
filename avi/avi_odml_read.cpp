// OpenDML indexes on the read side: super indexes, standard indexes turned into sync points,
// the entry searches and the seeks through the super indexes.
#include <algorithm>
#include <cstring>
#include <new>

#include "avi/avi_reader.h"

namespace {

// At 8 bytes an entry, a full batch takes 32768 bytes, all held inside StdReader.
constexpr uint32_t kBatch = 4096;  // standard index entries read at once
// Top bit of an entry's size word, set when the chunk is not a key frame. The low 31 bits are the
// chunk size, so the bit must be masked off before the word is used as a length.
constexpr uint32_t kNotKey = 0x80000000u;
// Ceiling on the key frame list AviOdmlBuildFull asks for, since its total is added up from counts
// stored in the file.
constexpr uint32_t kMaxKeyList = 1u << 24;

// Null when the title has no table yet; the callers test for that before they touch the private
// part.
AviTitleTablePrivate* Priv(AviReaderTitle* t) {
  return t->table ? t->table->priv : nullptr;
}

// Entries of an index chunk that its own size and the file can hold.
uint32_t EntriesThere(const AviIndexHeader& h, uint64_t pos, uint64_t fileSize, uint32_t bytesPer) {
  uint64_t n = h.entriesInUse;
  // The 24 bytes are the part of the index header that the chunk size counts; the entries follow
  // it. With 8-byte entries, a chunk size of 8024 leaves room for (8024 - 24) / 8 = 1000 entries,
  // whatever the header claims.
  const uint64_t room = h.chunkSize > 24 ? (h.chunkSize - 24) / bytesPer : 0;
  n = std::min<uint64_t>(n, room);
  // The entries start 32 bytes in: the 8 bytes of chunk id and size, then the 24 header bytes. A
  // file size of 0 leaves this limit out, so that only the chunk's own size bounds the count.
  if (fileSize) n = std::min<uint64_t>(n, fileSize > pos + 32 ? (fileSize - pos - 32) / bytesPer : 0);
  return static_cast<uint32_t>(n);
}

// Walks the entries of one standard index in batches.
struct StdReader {
  explicit StdReader(AviReaderContext* ctx) : c(ctx) {}
  AviReaderContext* c;
  uint64_t pos = 0;
  uint64_t base = 0;
  uint32_t count = 0;
  // Cursor for StreamEntries::Next, which advances it. Entry() takes its own number and leaves the
  // cursor alone.
  uint32_t next = 0;
  uint8_t batch[kBatch * 8];
  // The batch holds entries batchFirst up to, but not including, batchFirst + batchCount; a count
  // of 0 means that nothing is loaded.
  uint32_t batchFirst = 0, batchCount = 0;

  // Emptying the batch matters when one reader goes on to another index: entry 0 would otherwise
  // be served from the index before. When the header cannot be read, count is left at 0, so
  // Entry() reports the end at once.
  QuorError Open(uint64_t at) {
    pos = at;
    next = 0;
    batchCount = 0;
    uint32_t bytes = 0;
    uint64_t entries = 0;
    return AviOdmlReadIndexHeader(c, at, &count, &bytes, &entries, &base);
  }
  // 0 with the entry; 1 when the index is used up.
  QuorError Entry(uint32_t i, AviStdEntry* e) {
    // The end is a positive 1 and failures are negative, so callers can tell them apart with rc <
    // 0.
    if (i >= count) return 1;
    // A miss loads a batch that begins at i itself. Walking an index of 10000 entries forwards
    // reads at 0, 4096 and 8192, the last time only the 1808 entries that remain.
    if (i < batchFirst || i >= batchFirst + batchCount) {
      const uint32_t n = std::min(kBatch, count - i);
      const QuorError rc =
          AviSourceReadAt(c->s.source, pos + 32 + 8ull * i, n * 8, sizeof batch, batch, 0, AVI_READ_INDEX);
      if (rc < 0) return rc;
      batchFirst = i;
      batchCount = n;
    }
    const uint8_t* p = batch + 8 * (i - batchFirst);
    e->offset = LoadLE32(p);
    e->size = LoadLE32(p + 4);
    return QUOR_OK;
  }
  // Standard index offsets point at a chunk's data, so 8 is taken off to reach its header: base
  // 1000 and offset 508 give 1500.
  uint64_t ChunkPos(const AviStdEntry& e) const { return base + e.offset - 8; }
};

// The entries of a stream across the standard indexes its super index lists.
struct StreamEntries {
  // Borrows both the super entries and the reader. They must outlive this object, and the caller
  // deletes the reader.
  StreamEntries(AviReaderContext* ctx, const AviSuperEntry* s, uint32_t n, StdReader* r)
      : c(ctx), supers(s), superCount(n), reader(r) {}
  AviReaderContext* c;
  const AviSuperEntry* supers;
  uint32_t superCount;
  uint32_t superIndex = 0;
  // True while the reader stands inside a standard index that still has to be walked to its end.
  bool open = false;
  StdReader* reader;
  // Next entry; 1 when all are used up.
  QuorError Next(AviStdEntry* e, uint64_t* chunkPos) {
    for (;;) {
      if (!open) {
        while (superIndex < superCount && supers[superIndex].position == 0) ++superIndex;
        if (superIndex >= superCount) return 1;
        // The super entry is stepped past before the result is known, so after a failed open a
        // further call would go on with the following index.
        const QuorError rc = reader->Open(supers[superIndex++].position);
        if (rc < 0) return rc;
        open = true;
      }
      const QuorError rc = reader->Entry(reader->next, e);
      if (rc < 0) return rc;
      // The end of one standard index is not the end of the stream: loop round and open the next
      // one. An index without entries is passed over in the same way.
      if (rc == 1) {
        open = false;
        continue;
      }
      ++reader->next;
      *chunkPos = reader->ChunkPos(*e);
      return QUOR_OK;
    }
  }
};

// Loads a super index into `out`, which must have room for AVI_ODML_MAX_SUPER entries. Position 0
// means the stream has no index and gives success with a count of 0. The count is set only after
// the entries have been read, so a failure leaves it at 0.
QuorError LoadSuper(AviReaderContext* c, uint32_t indxPos, AviSuperEntry* out, uint32_t* count) {
  *count = 0;
  if (indxPos == 0) return QUOR_OK;
  AviIndexHeader h;
  QuorError rc = RiffReadIndexHeader(c->s.source, indxPos, &h);
  if (rc < 0) return rc;
  // Limited to AVI_ODML_MAX_SUPER because both the local buffer and the caller's array are that
  // long; super entries beyond it are dropped.
  const uint32_t n = std::min<uint32_t>(
      EntriesThere(h, indxPos, AviSourceSize(c->s.source), 16), AVI_ODML_MAX_SUPER);
  uint8_t b[AVI_ODML_MAX_SUPER * 16];
  rc = AviSourceReadAt(c->s.source, indxPos + 32ull, n * 16, sizeof b, b, 0, AVI_READ_INDEX);
  if (rc < 0) return rc;
  for (uint32_t i = 0; i < n; ++i) {
    // A super entry is 16 bytes, little-endian: the 8-byte position of a standard index, its
    // 4-byte size and its 4-byte duration.
    out[i].position = LoadLE64(b + 16 * i);
    out[i].size = LoadLE32(b + 16 * i + 8);
    out[i].duration = LoadLE32(b + 16 * i + 12);
  }
  *count = n;
  return QUOR_OK;
}

}  // namespace

// The outputs are set before the read, so a failure leaves an empty index behind. The count handed
// out is the one EntriesThere allows, which may be lower than the header's.
QuorError AviOdmlReadIndexHeader(AviReaderContext* c, uint64_t pos, uint32_t* entriesInUse,
                                 uint32_t* entryBytes, uint64_t* entriesPosition,
                                 uint64_t* baseOffset) {
  *entriesInUse = 0;
  *entryBytes = 0;
  *entriesPosition = pos + 32;
  *baseOffset = 0;
  AviIndexHeader h;
  const QuorError rc = RiffReadIndexHeader(c->s.source, pos, &h);
  if (rc < 0) return rc;
  *entriesInUse = EntriesThere(h, pos, AviSourceSize(c->s.source), 8);
  *entryBytes = *entriesInUse * 8;
  *baseOffset = h.baseOffset;
  return QUOR_OK;
}

// Answers 0 for yes and -1 for no, so the result must not be tested as a boolean.
int AviOdmlUseSuperIndexSearch(const AviReaderContext* c) {
  return c->s.cachelessIndex && c->s.titles.odmlIndex ? 0 : -1;
}

QuorError AviOdmlLoadSuperIndexes(AviReaderContext* c, AviReaderTitle* t, AviTitleTablePrivate* p) {
  QuorError rc = QUOR_OK;
  // The key window was filled through the previous super indexes, so it is dropped before they are
  // replaced.
  p->keyWindowCount = 0;
  if (t->videoCount) rc = LoadSuper(c, p->videoIndexPosition, p->videoSuper, &p->videoSuperCount);
  // The rc test in the loop condition ends the loading at the first failure, and the subtitle loop
  // is then skipped as well.
  for (int s = 0; rc >= 0 && s < t->audioCount; ++s)
    rc = LoadSuper(c, p->audioIndexPosition[s], p->audioSuper[s], &p->audioSuperCount[s]);
  for (int s = 0; rc >= 0 && s < t->subtitleCount; ++s)
    rc = LoadSuper(c, p->subtitleIndexPosition[s], p->subtitleSuper[s], &p->subtitleSuperCount[s]);
  return rc < 0 ? rc : QUOR_OK;
}

// Marks the index complete without making any sync points; SeekKey and AviOdmlIsKeyFrame work from
// the super entries and read the standard indexes when they need them.
QuorError AviOdmlBuildSuperOnly(AviReaderContext* c, AviReaderTitle* t) {
  AviTitleTablePrivate* p = Priv(t);
  if (!p) return QUOR_ERR_GENERAL;
  const QuorError rc = AviOdmlLoadSuperIndexes(c, t, p);
  if (rc < 0) return rc;
  t->indexComplete = 1;
  return QUOR_OK;
}

// Position 0 and positions before the first segment's movi list both count as segment 0.
QuorError AviTitleTableSegmentOf(AviTitleTable* t, uint64_t position, uint32_t* segment) {
  *segment = 0;
  if (position == 0) return QUOR_OK;
  uint64_t first = 0;
  if (AviTitleTableGetSegment(t, 0, &first, nullptr) != QUOR_OK) return QUOR_ERR_GENERAL;
  if (position < first) return QUOR_OK;
  // The last segment whose movi list starts before the position (segments lie in file order;
  // however many the file has).
  const uint32_t count = t->priv ? t->priv->segmentCount : 0;
  uint32_t lo = 0, hi = count;  // segment lo starts before the position; find the last such
  while (lo < hi) {
    // The middle is rounded up because lo may be set to mid: rounded down, lo = 1 and hi = 2 would
    // give mid = 1 for ever. With movi lists at 100, 1000 and 2000, position 1500 tries segment 1
    // (lo = 1), then segment 2 (hi = 1), and ends at 1.
    const uint32_t mid = lo + (hi - lo + 1) / 2;
    uint64_t movi = 0;
    if (AviTitleTableGetSegment(t, mid, &movi, nullptr) != QUOR_OK) return QUOR_ERR_GENERAL;
    if (movi < position) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  *segment = static_cast<uint32_t>(lo);
  return QUOR_OK;
}

namespace {

// The video standard index at stdPos into sync points and key frames.
QuorError AviOdmlVideoIndexToSyncPoints(AviReaderContext* c, AviReaderTitle*,
                                        AviTitleTable* table, uint64_t stdPos) {
  // The frame number lives in p->runningFrame so that it carries on from one standard index to the
  // next. The caller sets it to 0 before the first index and passes the indexes in stream order.
  AviTitleTablePrivate* p = table->priv;
  StdReader* r = new (std::nothrow) StdReader(c);
  if (!r) return QUOR_ERR_NO_MEMORY;
  QuorError rc = r->Open(stdPos);
  // Entry number of the last sync point made from this index. It starts afresh with each index, so
  // the first key entry of every standard index gets a sync point.
  int64_t lastK = -1;
  for (uint32_t k = 0; rc >= 0 && k < r->count; ++k) {
    AviStdEntry e;
    rc = r->Entry(k, &e);
    if (rc != QUOR_OK) break;
    const uint64_t pos = r->ChunkPos(e);
    AviSyncPoint sp;
    std::memset(&sp, 0, sizeof sp);
    // All ones marks a subtitle position as not yet filled; AviOdmlSubtitleIndexToSyncPoints
    // writes only to points still marked so.
    for (auto& s : sp.subtitlePosition) s = AVI_ALL_ONES;
    uint32_t seg = 0;
    if (AviTitleTableSegmentOf(table, pos, &seg) != QUOR_OK) {
      rc = QUOR_ERR_GENERAL;
      break;
    }
    sp.position = pos;
    sp.frame = p->runningFrame;
    sp.segment = seg;
    if (!(e.size & kNotKey)) {
      // Sync points are thinned out by keyFrameGap. With a gap of 10 and key entries 0, 5, 10, 11
      // and 22, points are made for 0, 11 and 22, as 5 and 10 are not more than 10 entries after
      // 0.
      if (k == 0 || lastK < 0 || static_cast<uint64_t>(k - lastK) > c->s.keyFrameGap) {
        table->append(table, &sp);
        lastK = k;
      }
      // The key frame list takes in every key entry, including those too close together for a sync
      // point.
      if (table->keyFrames) {
        const uint32_t before = table->keyCount;
        AviTitleTableAddKeyFrame(table, p->runningFrame);
        // A count that did not grow is a failure only if the frame should have been added: the
        // list was empty or ended before this frame. A frame the list already reaches is no error.
        if (table->keyCount == before && (before == 0 || table->keyFrames[before - 1] < p->runningFrame)) {
          rc = QUOR_ERR_GENERAL;
          break;
        }
      }
    }
    // Every entry counts as one frame, key or not, so that frame numbers stay in step with entry
    // numbers.
    ++p->runningFrame;
  }
  delete r;
  return rc < 0 ? rc : QUOR_OK;
}

int64_t EntryDuration(const AviReaderTitle* t, int s, const AviStdEntry& e) {
  // An empty chunk holds no frame: it adds no time, whichever way the stream is counted.
  if ((e.size & ~kNotKey) == 0) return 0;
  // Streams counted by chunk give each non-empty chunk the same duration; for the others it
  // follows from the chunk's size without the key bit.
  if (AviAudioChunkTimed(t, s)) return AviAudioChunkDuration(t, s);
  return AviAudioBytesToTime(t, e.size & ~kNotKey, s);
}

// Gives each sync point the last audio chunk that starts at or before the point's time, and the
// distance between the two. The sync points must already be there, in rising time order, because
// the entries are walked only once alongside them.
QuorError AviOdmlAudioIndexToSyncPoints(AviReaderContext* c, AviReaderTitle* t, int s,
                                        uint64_t fallback) {
  AviTitleTable* table = t->table;
  AviTitleTablePrivate* p = table->priv;
  // Lets a lone standard index be walked as a super index with one entry. It must live as long as
  // `entries`, which may point at it.
  AviSuperEntry single{fallback, 0, 0};
  const AviSuperEntry* supers = p->audioSuper[s];
  uint32_t superCount = p->audioSuperCount[s];
  if (superCount == 0 || supers[0].position == 0) {
    if (fallback == 0) {
      // No index for this stream: it resumes with the video.
      for (uint32_t i = 0; i < table->count; ++i) {
        AviSyncPoint sp;
        AviTitleTableRecord(table, i, &sp);
        sp.audioPosition[s] = sp.position;
        sp.audioDelta[s] = 0;
        AviTitleTableSetRecord(table, i, &sp);
      }
      return QUOR_OK;
    }
    supers = &single;
    superCount = 1;
  }
  StdReader* r = new (std::nothrow) StdReader(c);
  if (!r) return QUOR_ERR_NO_MEMORY;
  StreamEntries entries(c, supers, superCount, r);
  int64_t T = 0;
  bool have = false, done = false;
  uint64_t lastPos = 0;
  int64_t lastStart = 0;
  QuorError rc = QUOR_OK;
  for (uint32_t i = 0; i < table->count; ++i) {
    AviSyncPoint sp;
    AviTitleTableRecord(table, i, &sp);
    const int64_t V = AviFrameToTime(t, sp.frame);
    // T is the start time of the next unread chunk and carries over between sync points. With
    // chunks of 400 and V = 1000, the chunks starting at 0, 400 and 800 are taken and T stops at
    // 1200, so the chunk at 800 is kept.
    while (!done && T <= V) {
      AviStdEntry e;
      uint64_t pos = 0;
      rc = entries.Next(&e, &pos);
      if (rc != QUOR_OK) {
        done = true;  // every entry used: the last chunk stands for the rest
        break;
      }
      lastPos = pos;
      lastStart = T;
      have = true;
      T += EntryDuration(t, s, e);
    }
    // The end of the entries also leaves the inner loop, with rc = 1; only a negative code ends
    // the whole walk.
    if (rc < 0) break;
    if (have) {
      sp.audioPosition[s] = lastPos;
      // The chunk starts at or before V, so the delta is zero or negative and is stored as its
      // unsigned 32-bit form: start 800 and V = 1000 store -200.
      sp.audioDelta[s] = static_cast<uint32_t>(lastStart - V);
    } else {
      // Reached only when the indexes held no entry at all, since the first chunk starts at time
      // 0. The point's own position stands in, with a delta that leads back to time 0.
      sp.audioPosition[s] = sp.position;
      sp.audioDelta[s] = static_cast<uint32_t>(-V);
    }
    AviTitleTableSetRecord(table, i, &sp);
  }
  delete r;
  return rc < 0 ? rc : QUOR_OK;
}

// Matches by file position, not by time: each point gets the last subtitle chunk lying before it,
// or 0 when there is none. With chunks at 100, 500 and 900, points at 600 and 950 get 500 and 900.
QuorError AviOdmlSubtitleIndexToSyncPoints(AviReaderContext* c, AviReaderTitle* t, int s) {
  AviTitleTable* table = t->table;
  AviTitleTablePrivate* p = table->priv;
  // Without an index the points keep their all-ones mark.
  if (p->subtitleSuperCount[s] == 0) return QUOR_OK;
  StdReader* r = new (std::nothrow) StdReader(c);
  if (!r) return QUOR_ERR_NO_MEMORY;
  StreamEntries entries(c, p->subtitleSuper[s], p->subtitleSuperCount[s], r);
  uint64_t previous = 0;
  bool pending = false;
  uint64_t pendingPos = 0;
  QuorError rc = QUOR_OK;
  for (uint32_t i = 0; i < table->count; ++i) {
    AviSyncPoint sp;
    AviTitleTableRecord(table, i, &sp);
    if (sp.subtitlePosition[s] != AVI_ALL_ONES) continue;
    for (;;) {
      uint64_t pos = 0;
      if (!pending) {
        AviStdEntry e;
        rc = entries.Next(&e, &pos);
        if (rc != QUOR_OK) break;
      } else {
        pos = pendingPos;
        pending = false;
      }
      // The chunk read here lies at or past this point but may come before the next one. It is
      // held back because StreamEntries cannot step backwards.
      if (pos >= sp.position) {
        pending = true;  // this chunk may also end the next sync point's walk
        pendingPos = pos;
        break;
      }
      previous = pos;
    }
    if (rc < 0) break;
    sp.subtitlePosition[s] = previous;
    AviTitleTableSetRecord(table, i, &sp);
  }
  delete r;
  return rc < 0 ? rc : QUOR_OK;
}

QuorError PrepareRecords(AviReaderContext* c, AviReaderTitle* t, uint32_t capacity) {
  AviTitleTable* table = t->table;
  (void)c;
  return AviTitleTableAllocRecords(table, capacity);
}

}  // namespace

// The order matters: the super indexes come first, then the room for keys and records, then the
// video pass that appends the sync points. The audio and subtitle passes only fill in points that
// exist.
QuorError AviOdmlBuildFull(AviReaderContext* c, AviReaderTitle* t) {
  if (!c) return QUOR_ERR_GENERAL;
  AviTitleTablePrivate* p = Priv(t);
  if (!p) return QUOR_ERR_GENERAL;
  QuorError rc = AviOdmlLoadSuperIndexes(c, t, p);
  if (rc < 0) return rc;
  uint64_t total = 0;
  // An index whose header cannot be read is counted like the one before it, as the total only
  // sizes the key frame list: counts of 1000, unreadable and 500 give 2500.
  uint32_t previous = 0;
  for (uint32_t i = 0; i < p->videoSuperCount; ++i) {
    uint32_t n = 0, bytes = 0;
    uint64_t entries = 0, base = 0;
    if (AviOdmlReadIndexHeader(c, p->videoSuper[i].position, &n, &bytes, &entries, &base) >= 0)
      previous = n;
    total += previous;
  }
  AviTitleTable* table = t->table;
  if (!c->s.minimumMemory) {
    rc = AviTitleTableAllocKeyFrames(table, static_cast<uint32_t>(std::min<uint64_t>(total, kMaxKeyList)));
    if (rc < 0) return QUOR_ERR_NO_MEMORY;
  }
  rc = PrepareRecords(c, t, AviTitleTableCapacityFor(static_cast<int32_t>(t->videoHeader.length)));
  if (rc < 0) return QUOR_ERR_NO_MEMORY;
  p->runningFrame = 0;
  for (uint32_t i = 0; i < p->videoSuperCount; ++i) {
    // A super entry with position 0 points at no index and adds no frames to runningFrame.
    if (p->videoSuper[i].position == 0) continue;
    rc = AviOdmlVideoIndexToSyncPoints(c, t, table, p->videoSuper[i].position);
    if (rc < 0) return rc;
  }
  for (int s = 0; s < t->audioCount; ++s) {
    rc = AviOdmlAudioIndexToSyncPoints(c, t, s,
                                       p->audioSuperCount[s] ? p->audioSuper[s][0].position : 0);
    if (rc < 0) return rc;
  }
  for (int s = 0; s < t->subtitleCount; ++s) {
    rc = AviOdmlSubtitleIndexToSyncPoints(c, t, s);
    if (rc < 0) return rc;
  }
  t->indexComplete = 1;
  return QUOR_OK;
}

// Builds from stream positions that lead straight to standard indexes, with no super index
// between. Whatever goes wrong in the video, audio or subtitle passes is reported as
// QUOR_ERR_GENERAL.
QuorError AviOdmlBuildDirect(AviReaderContext* c, AviReaderTitle* t) {
  AviTitleTablePrivate* p = Priv(t);
  if (!p) return QUOR_ERR_GENERAL;
  AviTitleTable* table = t->table;
  uint32_t capacity = p->kind1Capacity ? p->kind1Capacity
                                       : AviTitleTableCapacityFor(static_cast<int32_t>(t->videoHeader.length));
  if (PrepareRecords(c, t, capacity) < 0) return QUOR_ERR_NO_MEMORY;
  if (!c->s.minimumMemory && !table->keyFrames && AviTitleTableAllocKeyFrames(table, capacity) < 0)
    return QUOR_ERR_NO_MEMORY;
  p->runningFrame = 0;
  if (AviOdmlVideoIndexToSyncPoints(c, t, table, p->videoIndexPosition) < 0) {
    return QUOR_ERR_GENERAL;
  }
  for (int s = 0; s < t->audioCount; ++s)
    if (p->audioIndexPosition[s] &&
        AviOdmlAudioIndexToSyncPoints(c, t, s, p->audioIndexPosition[s]) < 0)
      return QUOR_ERR_GENERAL;
  for (int s = 0; s < t->subtitleCount; ++s) {
    if (!p->subtitleIndexPosition[s]) continue;
    // The subtitle pass reads only the super list, so the lone standard index is put there as its
    // single entry. Audio needs no such step, as its pass takes the position as an argument.
    p->subtitleSuper[s][0] = {p->subtitleIndexPosition[s], 0, 0};
    p->subtitleSuperCount[s] = 1;
    if (AviOdmlSubtitleIndexToSyncPoints(c, t, s) < 0) return QUOR_ERR_GENERAL;
  }
  t->indexComplete = 1;
  return QUOR_OK;
}

// ------------------------------------------------------------------ searches

namespace {

// The kinds differ in where they begin: kBackward at entry n itself, kForward after it and
// kBackwardFrom before it.
enum SearchKind { kBackward, kForward, kBackwardFrom };

// One standard index: from entry n, the first key entry in the search direction (mode 1) or
// entry n itself (mode 0). Out count: entries walked.
QuorError EntrySearch(AviReaderContext* c, SearchKind kind, int mode,
                      uint64_t stdPos, int64_t n, uint64_t* chunkPos, int64_t* count) {
  *chunkPos = AVI_ALL_ONES;
  StdReader* r = new (std::nothrow) StdReader(c);
  if (!r) return QUOR_ERR_NO_MEMORY;
  QuorError rc = r->Open(stdPos);
  QuorError result = QUOR_ERR_GENERAL;
  int64_t start = n;
  // *count is an input too. 0 means that n is where the search began, so these two kinds must
  // leave it out; any other value means the search came over from a neighbouring index, where n
  // itself may be the answer.
  if (kind == kForward && *count == 0) start = n + 1;
  if (kind == kBackwardFrom && *count == 0) start = n - 1;
  if (rc >= 0 && start >= 0 && (kind != kForward || start < r->count)) {
    const int64_t step = kind == kForward ? 1 : -1;
    // A backward search may start past the entries the index holds and is brought down to the last
    // one: n = 500 in an index of 500 entries starts at 499. A forward start that far out was
    // turned away above.
    for (int64_t i = std::min<int64_t>(start, static_cast<int64_t>(r->count) - 1); i >= 0 && i < r->count;
         i += step) {
      AviStdEntry e;
      rc = r->Entry(static_cast<uint32_t>(i), &e);
      if (rc != QUOR_OK) {
        // Only QUOR_ERR_END_OF_FILE keeps its own code. Other read failures come out as
        // QUOR_ERR_GENERAL, just like an index without a key entry, and SeekKey then moves on to
        // the neighbouring index.
        if (rc == QUOR_ERR_END_OF_FILE) result = rc;
        break;
      }
      if (mode == 0 || !(e.size & kNotKey)) {
        if (mode != 0 && mode != 1) break;
        *chunkPos = r->ChunkPos(e);
        *count = kind == kForward ? i - n : n - i;
        result = QUOR_OK;
        break;
      }
      if (mode == 0) break;
    }
  }
  // Without a hit the count covers the entries from n to the edge of the index: n = 9 going back
  // gives 10.
  if (result != QUOR_OK && kind == kBackward) *count = n + 1;
  if (result != QUOR_OK && kind != kBackward) *count = kind == kForward ? r->count - n : n + 1;
  delete r;
  return result;
}

// The three searches of one standard index, each from entry n: the first key entry at or
// before it, after it, and before it (mode 0: entry n itself).
QuorError AviOdmlEntryBackward(AviReaderContext* c, int mode, uint64_t stdPos, int64_t n,
                               uint64_t* chunkPos, int64_t* count) {
  return EntrySearch(c, kBackward, mode, stdPos, n, chunkPos, count);
}
QuorError AviOdmlEntryForward(AviReaderContext* c, int mode, uint64_t stdPos, int64_t n,
                              uint64_t* chunkPos, int64_t* count) {
  return EntrySearch(c, kForward, mode, stdPos, n, chunkPos, count);
}
QuorError AviOdmlEntryBackwardFrom(AviReaderContext* c, int mode, uint64_t stdPos, int64_t n,
                                   uint64_t* chunkPos, int64_t* count) {
  return EntrySearch(c, kBackwardFrom, mode, stdPos, n, chunkPos, count);
}
QuorError AviOdmlEntrySearch(AviReaderContext* c, SearchKind kind, int mode, uint64_t stdPos,
                             int64_t n, uint64_t* chunkPos, int64_t* count) {
  return kind == kForward    ? AviOdmlEntryForward(c, mode, stdPos, n, chunkPos, count)
         : kind == kBackward ? AviOdmlEntryBackward(c, mode, stdPos, n, chunkPos, count)
                             : AviOdmlEntryBackwardFrom(c, mode, stdPos, n, chunkPos, count);
}

// The video super entry whose frame range holds f: its index and the range start.
bool SuperRange(const AviTitleTablePrivate* p, uint64_t f, uint32_t* index, uint64_t* start) {
  // Ranges are built by adding up the durations, and each excludes its end, except that the last
  // also takes the frame just past it. With durations 100 and 50, frame 100 is in entry 1 with
  // start 100, frame 150 is too, and 151 is refused.
  uint64_t s = 0;
  for (uint32_t i = 0; i < p->videoSuperCount; ++i) {
    const uint64_t e = s + p->videoSuper[i].duration;
    if (f < e || (i + 1 == p->videoSuperCount && f == e)) {
      *index = i;
      *start = s;
      return true;
    }
    s = e;
  }
  return false;
}

// Turns the time into a frame, finds the super entry that covers it and searches that standard
// index, moving to the neighbouring index while no key turns up. The outputs, *time among them,
// are written only on success.
QuorError SeekKey(AviReaderContext* c, AviReaderTitle* t, SearchKind kind, int64_t* time,
                  uint64_t* position, uint32_t* frameOut) {
  AviTitleTablePrivate* p = Priv(t);
  if (!p || p->videoSuperCount == 0) return QUOR_ERR_GENERAL;
  uint64_t wanted = AviTimeToFrame(t, static_cast<uint64_t>(*time));
  if (kind != kForward) {
    // A time past the last frame searches back from the end, as the sync points do.
    uint64_t frames = 0;
    for (uint32_t i = 0; i < p->videoSuperCount; ++i) frames += p->videoSuper[i].duration;
    wanted = std::min(wanted, frames);
  }
  int64_t f = static_cast<int64_t>(wanted);
  uint32_t index = 0;
  uint64_t rangeStart = 0;
  if (!SuperRange(p, static_cast<uint64_t>(f), &index, &rangeStart)) return QUOR_ERR_GENERAL;
  bool first = true;
  for (;;) {
    // 0 only in the first index searched. Later rounds pass 1 so that EntrySearch also considers
    // the edge entry f was moved to; otherwise a forward search would miss a key at entry 0 of the
    // next index.
    int64_t count = first ? 0 : 1;
    uint64_t pos = 0;
    const int64_t n = f - static_cast<int64_t>(rangeStart);
    const QuorError rc =
        AviOdmlEntrySearch(c, kind, 1, p->videoSuper[index].position, n, &pos, &count);
    if (rc == QUOR_OK) {
      // The count is the distance from n to the hit. Going back from frame 120 over durations 100
      // and 50, with no key in the second index, leads to n = 99 in the first; a key at entry 60
      // gives a count of 39 and frame 60.
      const int64_t found = kind == kForward ? n + count : n - count;
      const uint64_t frame = rangeStart + static_cast<uint64_t>(found);
      *frameOut = static_cast<uint32_t>(frame);
      *time = AviFrameToTime(t, frame);
      *position = pos;
      return QUOR_OK;
    }
    if (rc == QUOR_ERR_END_OF_FILE) return rc;
    first = false;
    if (kind == kForward) {
      if (index + 1 >= p->videoSuperCount) return QUOR_ERR_GENERAL;
      rangeStart += p->videoSuper[index].duration;
      ++index;
      f = static_cast<int64_t>(rangeStart);
    } else {
      if (index == 0) return QUOR_ERR_GENERAL;
      --index;
      rangeStart -= p->videoSuper[index].duration;
      // The last frame of the previous range. A range of duration 0 makes n = -1, for which
      // EntrySearch finds nothing, and the search goes on to the index before.
      f = static_cast<int64_t>(rangeStart + p->videoSuper[index].duration) - 1;
      if (f < static_cast<int64_t>(rangeStart)) continue;
    }
  }
}

}  // namespace

// Answers from a cached bitmap of key flags and refills it when the frame lies outside. A 0 means
// not a key frame, but also that the answer could not be read.
int AviOdmlIsKeyFrame(AviTitleTablePrivate* p, uint32_t frame) {
  if (!p || !p->context || p->videoSuperCount == 0) return 0;
  if (frame < p->keyWindowFirst || frame - p->keyWindowFirst >= p->keyWindowCount) {
    uint32_t index = 0;
    uint64_t rangeStart = 0;
    // Emptied first, so that any early return below leaves no window rather than an outdated one.
    p->keyWindowCount = 0;
    if (!SuperRange(p, frame, &index, &rangeStart) || p->videoSuper[index].position == 0) return 0;
    uint32_t count = 0, bytes = 0;
    uint64_t entries = 0, base = 0;
    if (AviOdmlReadIndexHeader(p->context, p->videoSuper[index].position, &count, &bytes, &entries,
                               &base) < 0)
      return 0;
    const uint64_t n = frame - rangeStart;
    // The duration in the super entry may promise more frames than the standard index really
    // lists.
    if (n >= count) return 0;
    // The window starts a little before the frame, so that a step back stays inside it.
    const uint64_t first = n > AVI_ODML_KEY_WINDOW / 4 ? n - AVI_ODML_KEY_WINDOW / 4 : 0;
    // For a window of 400 entries, entry 500 of an index of 700 gives first = 400 and take = 300,
    // so entries 400 to 699 are loaded.
    const uint32_t take =
        static_cast<uint32_t>(std::min<uint64_t>(AVI_ODML_KEY_WINDOW, count - first));
    uint8_t raw[AVI_ODML_KEY_WINDOW * 8];
    if (AviSourceReadAt(p->context->s.source, entries + 8 * first, take * 8, sizeof raw, raw, 0,
                        AVI_READ_INDEX) < 0)
      return 0;
    // The loop below only sets bits, so the flags of the old window have to be cleared.
    std::memset(p->keyWindow, 0, sizeof p->keyWindow);
    for (uint32_t i = 0; i < take; ++i)
      if (!(LoadLE32(raw + 8 * i + 4) & kNotKey))
        p->keyWindow[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    // Kept as a frame number of the whole title, not of the index, so that the test at the top
    // works across indexes.
    p->keyWindowFirst = static_cast<uint32_t>(rangeStart + first);
    p->keyWindowCount = take;
    if (frame < p->keyWindowFirst || frame - p->keyWindowFirst >= take) return 0;
  }
  const uint32_t i = frame - p->keyWindowFirst;
  // One bit per frame, lowest bit first: frame 13 of the window is bit 5 of byte 1.
  return (p->keyWindow[i / 8] >> (i % 8)) & 1;
}

QuorError AviOdmlSeekKeyAtOrBefore(AviReaderContext* c, AviReaderTitle* t, int64_t* time,
                                   uint64_t* position, uint32_t* frame) {
  return SeekKey(c, t, kBackward, time, position, frame);
}

QuorError AviOdmlSeekKeyBefore(AviReaderContext* c, AviReaderTitle* t, int64_t* time,
                               uint64_t* position, uint32_t* frame) {
  // Of the three key seeks, this is the one that has the table built first when the index is not
  // complete.
  if (!t->indexComplete) {
    const QuorError rc = AviTitleTableBuild(t->table);
    if (rc < 0) return rc;
  }
  return SeekKey(c, t, kBackwardFrom, time, position, frame);
}

QuorError AviOdmlSeekKeyAfter(AviReaderContext* c, AviReaderTitle* t, int64_t* time,
                              uint64_t* position, uint32_t* frame) {
  return SeekKey(c, t, kForward, time, position, frame);
}

QuorError AviOdmlSeekKeyAfterEarlier(AviReaderContext* c, AviReaderTitle* t, int64_t* time,
                                     uint32_t, uint64_t* position) {
  *time = *time <= 5000000 ? 0 : *time - 5010000;
  // The frame number found is not passed on. *time has already been moved back here, and stays so
  // when the seek fails.
  uint32_t frame = 0;
  return AviOdmlSeekKeyAfter(c, t, time, position, &frame);
}

// Adds up the entry sizes until one reaches past the target. On success `remainder` is the offset
// inside the chunk found, otherwise the bytes the entries cover. With sizes 100, 200 and 50,
// target 250 gives the second chunk and 150; target 400 fails with 350.
QuorError AviOdmlEntryAtByte(AviReaderContext* c, AviReaderTitle*, uint64_t stdPos,
                             uint64_t target, uint64_t* chunkPos, uint64_t* remainder) {
  *chunkPos = AVI_ALL_ONES;
  *remainder = 0;
  StdReader* r = new (std::nothrow) StdReader(c);
  if (!r) return QUOR_ERR_NO_MEMORY;
  QuorError result = QUOR_ERR_GENERAL;
  uint64_t sum = 0;
  if (r->Open(stdPos) >= 0) {
    for (uint32_t k = 0; k < r->count; ++k) {
      AviStdEntry se;
      if (r->Entry(k, &se) != QUOR_OK) break;
      const uint32_t size = se.size & ~kNotKey;
      // Strictly greater, so an empty chunk is never the answer and a target on a boundary belongs
      // to the chunk that starts there.
      if (sum + size > target) {
        *chunkPos = r->ChunkPos(se);
        result = QUOR_OK;
        break;
      }
      sum += size;
    }
  }
  *remainder = result == QUOR_OK ? target - sum : sum;
  delete r;
  return result;
}

namespace {

// Where a search through a stream's standard indexes begins: the super entry and the units
// before it. A search that ran past the end leaves the last index that lists units here, so
// that the search for the last unit reads that index only.
struct UnitSearch {
  uint32_t first = 0;
  uint64_t firstStart = 0;
};

// The chunk of audio slot s that holds unit `target` of the stream (a chunk number for streams
// stored one frame per chunk, else a byte of the data): its position and the units before
// it. -1 when the indexes end first; `covered` then holds the units they list.
QuorError StreamUnitAt(AviReaderContext* c, AviReaderTitle* t, int s, bool perChunk,
                       uint64_t target, uint64_t* position, uint64_t* start, uint64_t* covered,
                       UnitSearch* from) {
  AviTitleTablePrivate* p = Priv(t);
  // Units before index i. It never passes the target, so the subtraction below cannot wrap: a byte
  // search that misses covers no more than it was asked for.
  uint64_t rangeStart = from->firstStart;
  UnitSearch last = *from;
  for (uint32_t i = from->first; i < p->audioSuperCount[s]; ++i) {
    const AviSuperEntry& e = p->audioSuper[s][i];
    // Ranges: chunks for per-chunk streams, bytes (the entry sizes) for the others.
    uint64_t length = perChunk ? e.duration : 0;
    if (!perChunk) {
      uint64_t remainder = 0, at = 0;
      const QuorError rc =
          AviOdmlEntryAtByte(c, t, e.position, target - rangeStart, &at, &remainder);
      // Running out of memory ends the search; any other failure counts as the target not being in
      // this index.
      if (rc == QUOR_ERR_NO_MEMORY) return rc;
      if (rc == QUOR_OK) {
        *position = at;
        *start = target - remainder;
        return QUOR_OK;
      }
      length = remainder;  // not in this index: the bytes it covers
    } else if (target < rangeStart + length) {
      int64_t count = 0;
      const QuorError rc = AviOdmlEntryBackward(
          c, 0, e.position, static_cast<int64_t>(target - rangeStart), position, &count);
      // Mode 0 takes the entry itself. On failure `covered` is left untouched, still 0 on the
      // first call, which keeps AviOdmlSeekStream from searching again as though the stream had
      // ended.
      if (rc == QUOR_OK) *start = target;
      return rc;
    }
    // Indexes that list nothing are not remembered, so the follow-up search for the last unit
    // starts in the index that holds it.
    if (length != 0) last = {i, rangeStart};
    rangeStart += length;
  }
  *covered = rangeStart;
  *from = last;
  return QUOR_ERR_GENERAL;
}

}  // namespace

// On success *time becomes the start time of the chunk found, which may be earlier than the time
// asked for.
QuorError AviOdmlSeekStream(AviReaderContext* c, AviReaderTitle* t, int64_t* time, int s,
                            uint64_t* position) {
  AviTitleTablePrivate* p = Priv(t);
  if (!p || s < 0 || s >= t->audioCount || p->audioSuperCount[s] == 0) return QUOR_ERR_GENERAL;
  const bool perChunk = AviAudioChunkTimed(t, s) != 0;
  const uint64_t target = perChunk ? AviAudioTimeToChunk(t, static_cast<uint64_t>(*time), s)
                                   : AviAudioTimeToBytes(t, static_cast<uint64_t>(*time), s);
  uint64_t start = 0, covered = 0;
  UnitSearch from;
  QuorError rc = StreamUnitAt(c, t, s, perChunk, target, position, &start, &covered, &from);
  if (rc == QUOR_OK) {
    // The time the chunk starts at, which its block will carry.
    if (perChunk) {
      *time = AviAudioChunkToTime(t, target, s);
    } else {
      *time -= AviAudioBytesToTime(t, target - start, s);
    }
    return QUOR_OK;
  }
  // Search again only if the indexes really ended at or before the target and listed something;
  // other failures go back to the caller.
  if (rc != QUOR_ERR_GENERAL || covered == 0 || covered > target) return rc;
  // A time past the stream's end: its last chunk, at its own time (not the video's, whose
  // position would give the audio chunk after it a time that is not its own).
  rc = StreamUnitAt(c, t, s, perChunk, covered - 1, position, &start, &covered, &from);
  // With 100 and 50 chunks in two indexes and target 400, the first search leaves covered = 150
  // and `from` at index 1 with 100 units before it. Chunk 149 is then looked up there as entry 49.
  if (rc == QUOR_OK)
    *time = perChunk ? AviAudioChunkToTime(t, start, s) : AviAudioBytesToTime(t, start, s);
  return rc;
}
