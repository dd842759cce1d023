// The seek-point table object and its sync points: queues, the legacy index scan (in one pass
// or step by step up to a wanted time), the indexing step while reading, and the lookups.
#include <algorithm>
#include <cstring>

#include "avi/avi_reader.h"

namespace {

// Hard limits of the growing arrays: a hostile header cannot make them unbounded.
constexpr uint32_t kMaxRecords = 1u << 20;
// At 4 bytes a frame number this limit amounts to 64 MiB.
constexpr uint32_t kMaxKeyFrames = 1u << 24;
// The room the arrays start with: the capacity that the video length suggests (a record per
// 10 frames) is mostly more than a file uses (a key frame every 12 to 250 frames), and the
// arrays grow as they fill, so reading memory does not grow with the file's length up front.
constexpr uint32_t kFirstRecords = 1000;
constexpr uint32_t kFirstKeyFrames = 4096;
// The least room of the buffer a video chunk's payload is tested in: the test reads only the
// chunk's own bytes, so a buffer of the chunk's size serves, and a file of many small or empty
// chunks does not allocate and clear a large buffer for each of them.
constexpr uint32_t kProbeSize = 16;
constexpr uint32_t kIdx1Batch = 4096;  // entries read at once

// Doubles the array up to limit and zeroes the new part: 4096 becomes 8192, and an empty array
// starts at 1000 or at atLeast if that is larger. When it returns false, the old array and
// capacity are still valid. The elements are moved with memcpy, so T must be trivially copyable.
template <typename T>
bool Grow(T** array, uint32_t* capacity, uint32_t limit, QuorMemPool* pool, uint32_t atLeast = 0) {
  if (*capacity >= limit) return false;
  const uint32_t want =
      std::min<uint32_t>(limit, std::max(atLeast, *capacity ? *capacity * 2 : 1000));
  T* bigger = static_cast<T*>(QuorMemAlloc(sizeof(T) * static_cast<size_t>(want), pool));
  if (!bigger) return false;
  std::memset(bigger, 0, sizeof(T) * static_cast<size_t>(want));
  if (*array) {
    std::memcpy(bigger, *array, sizeof(T) * static_cast<size_t>(*capacity));
    QuorMemFree(*array, pool);
  }
  *array = bigger;
  *capacity = want;
  return true;
}

// ------------------------------------------------------------------ compact records

// A stored sync point: the video position, frame and segment, the carried audio, a flags word,
// then per audio stream of the title its position and time delta, per subtitle stream its
// position. The slots of streams the title does not have are not stored: they read back as 0
// (subtitle slots as all ones when the record came with them so).
constexpr uint32_t kRecordHead = 36;
// An 8-byte position and a 4-byte time delta.
constexpr uint32_t kAudioSlotBytes = 12;
constexpr uint32_t kSubtitleSlotBytes = 8;
// Stands in for the subtitle slots that are not stored, so that UnpackRecord can refill them with
// all ones instead of 0.
constexpr uint32_t kFlagSubtitleUnsetAllOnes = 1;

// Records have no alignment: 36 bytes of head already put the first 64-bit slot off an 8-byte
// boundary. memcpy makes such a store valid.
template <typename T>
void Put(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

// T must be the type that Put used at the same place, since the width is not stored.
template <typename T>
T Get(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The record layout for the streams the table's title has now; only set while the table holds
// no record, so the records stored keep one layout.
void SetRecordLayout(AviTitleTable* t) {
  AviTitleTablePrivate* p = t->priv;
  if (!p) return;
  const AviReaderTitle* title = p->title;
  // Without a title the layout has the maximum number of slots, so nothing of a sync point is
  // dropped.
  p->recordAudio = title ? std::min<uint32_t>(title->audioCount, AVI_READER_MAX_AUDIO) : AVI_READER_MAX_AUDIO;
  p->recordSubtitle =
      title ? std::min<uint32_t>(title->subtitleCount, AVI_READER_MAX_SUBTITLE) : AVI_READER_MAX_SUBTITLE;
  // Two audio streams and one subtitle stream give 36 + 24 + 8 = 68 bytes per record.
  p->recordBytes = kRecordHead + kAudioSlotBytes * p->recordAudio + kSubtitleSlotBytes * p->recordSubtitle;
  // The room in bytes stays the same while the record size may change, so the capacity in records
  // is worked out again: 68000 bytes hold 1000 records of 68.
  t->capacity = static_cast<uint32_t>(p->recordRoom / p->recordBytes);
}

// Does no range check; callers compare the index with count first. The address is good only until
// GrowRecords moves the array.
uint8_t* RecordAt(const AviTitleTable* t, uint32_t index) {
  return t->records + static_cast<size_t>(index) * t->priv->recordBytes;
}

// Reads the frame alone from its fixed place in the head, so the searches need not unpack whole
// records.
uint32_t FrameAt(const AviTitleTable* t, uint32_t index) {
  return Get<uint32_t>(RecordAt(t, index) + 8);
}

// Writes the layout that UnpackRecord reads back and FrameAt looks into, so an offset changed here
// has to change in both. Audio slots beyond recordAudio are not kept.
void PackRecord(const AviTitleTable* t, uint8_t* at, const AviSyncPoint& r) {
  const AviTitleTablePrivate* p = t->priv;
  Put<uint64_t>(at, r.position);
  Put<uint32_t>(at + 8, r.frame);
  Put<uint32_t>(at + 12, r.segment);
  Put<uint32_t>(at + 16, r.carriedAudioPosition);
  Put<uint32_t>(at + 20, r.carriedAudio);
  Put<uint64_t>(at + 24, r.carriedAudioTime);
  // Takes the first subtitle slot that will not be stored as the sign for all the rest. When every
  // slot is stored there is none to look at, and the comparison on the left keeps the index inside
  // the array.
  const bool allOnes = p->recordSubtitle < static_cast<uint32_t>(AVI_READER_MAX_SUBTITLE) &&
                       r.subtitlePosition[p->recordSubtitle] == AVI_ALL_ONES;
  Put<uint32_t>(at + 32, allOnes ? kFlagSubtitleUnsetAllOnes : 0);
  uint8_t* slot = at + kRecordHead;
  for (uint32_t s = 0; s < p->recordAudio; ++s, slot += kAudioSlotBytes) {
    Put<uint64_t>(slot, r.audioPosition[s]);
    Put<uint32_t>(slot + 8, r.audioDelta[s]);
  }
  for (uint32_t s = 0; s < p->recordSubtitle; ++s, slot += kSubtitleSlotBytes)
    Put<uint64_t>(slot, r.subtitlePosition[s]);
}

void UnpackRecord(const AviTitleTable* t, const uint8_t* at, AviSyncPoint* r) {
  const AviTitleTablePrivate* p = t->priv;
  // The clearing gives the audio slots beyond recordAudio their 0.
  std::memset(r, 0, sizeof *r);
  r->position = Get<uint64_t>(at);
  r->frame = Get<uint32_t>(at + 8);
  r->segment = Get<uint32_t>(at + 12);
  r->carriedAudioPosition = Get<uint32_t>(at + 16);
  r->carriedAudio = Get<uint32_t>(at + 20);
  r->carriedAudioTime = Get<uint64_t>(at + 24);
  const uint64_t unset = Get<uint32_t>(at + 32) & kFlagSubtitleUnsetAllOnes ? AVI_ALL_ONES : 0;
  const uint8_t* slot = at + kRecordHead;
  for (uint32_t s = 0; s < p->recordAudio; ++s, slot += kAudioSlotBytes) {
    r->audioPosition[s] = Get<uint64_t>(slot);
    r->audioDelta[s] = Get<uint32_t>(slot + 8);
  }
  // Goes over all slots of the sync point, not only the stored ones, because the others need the
  // unset value.
  for (int s = 0; s < AVI_READER_MAX_SUBTITLE; ++s) {
    if (static_cast<uint32_t>(s) < p->recordSubtitle) {
      r->subtitlePosition[s] = Get<uint64_t>(slot);
      slot += kSubtitleSlotBytes;
    } else {
      r->subtitlePosition[s] = unset;
    }
  }
}

// Room for at least `want` records (at most kMaxRecords), the stored ones kept.
bool GrowRecords(AviTitleTable* t, uint32_t want) {
  AviTitleTablePrivate* p = t->priv;
  if (t->count >= kMaxRecords) return false;
  // recordBytes must not be 0 here, so SetRecordLayout has to have run before.
  const uint32_t held = static_cast<uint32_t>(p->recordRoom / p->recordBytes);
  // The first call asks for at most 1000 records. With a suggestion of 21600 the next growth goes
  // from 1000 straight to 21600, and the one after that doubles to 43200.
  want = std::min(kMaxRecords, std::max({want, held ? held * 2 : 1000, t->count + 1}));
  const size_t bytes = static_cast<size_t>(want) * p->recordBytes;
  uint8_t* bigger = static_cast<uint8_t*>(QuorMemAlloc(bytes, t->pool));
  if (!bigger) return false;
  std::memset(bigger, 0, bytes);
  if (t->records) {
    // The records are copied as one block, which works because the layout does not change while
    // the table holds any.
    std::memcpy(bigger, t->records, static_cast<size_t>(t->count) * p->recordBytes);
    QuorMemFree(t->records, t->pool);
  }
  t->records = bigger;
  p->recordRoom = bytes;
  t->capacity = want;
  return true;
}

// ------------------------------------------------------------------ table slots

QuorError AviTitleTableBuildImpl(AviTitleTable* t) {
  AviTitleTablePrivate* p = t->priv;
  if (!p || !p->context || !p->title) return QUOR_ERR_INVALID_ARG;
  if (p->odml) {
    // Set before the build runs: AviSyncIndexChunk looks at this flag to keep the legacy index out
    // of an OpenDML title.
    p->title->odmlIndex = 1;
    if (p->indexKind == 1) return AviOdmlBuildDirect(p->context, p->title);
    if (p->indexKind == 0) {
      return AviOdmlUseSuperIndexSearch(p->context) == 0 ? AviOdmlBuildSuperOnly(p->context, p->title)
                                                          : AviOdmlBuildFull(p->context, p->title);
    }
    // Any other index kind builds nothing and still reports success.
    return QUOR_OK;
  }
  return AviSyncIndexBuildIdx1(p->context, p->title);
}

// Fills the nop1 and nop5 slots, so calling through them is valid.
QuorError TableNop(AviTitleTable*) {
  return QUOR_OK;
}

QuorError AviTitleTableGetSegmentImpl(AviTitleTable* t, uint32_t segment, uint64_t* pos, uint32_t* size) {
  if (!t || !pos || !t->priv) return QUOR_ERR_INVALID_ARG;
  AviTitleTablePrivate* p = t->priv;
  // Segment 0 is the title's own movi list and segment n is segments[n - 1], so segmentCount
  // itself is still in range: with a count of 2, the numbers 0, 1 and 2 are accepted.
  if (segment > p->segmentCount) return QUOR_ERR_OUT_OF_RANGE;
  if (segment == 0) {
    *pos = p->title->moviPosition;
    if (size) *size = p->title->moviSize;
  } else {
    *pos = p->segments[segment - 1].moviPosition;
    if (size) *size = p->segments[segment - 1].moviSize;
  }
  return QUOR_OK;
}

// Steps through the additional segments, one per call, and fails without moving once they are used
// up. The first call gives segments[0], which AviTitleTableGetSegment numbers as 1.
QuorError AviTitleTableNextSegment(AviTitleTable* t, uint64_t* pos) {
  if (!t || !pos || !t->priv) return QUOR_ERR_INVALID_ARG;
  AviTitleTablePrivate* p = t->priv;
  if (p->currentSegment >= p->segmentCount) return QUOR_ERR_GENERAL;
  *pos = p->segments[p->currentSegment].moviPosition;
  ++p->currentSegment;
  return QUOR_OK;
}

QuorError AviTitleTableStreamPosition(AviTitleTable* t, uint32_t index, int type, uint32_t slot,
                              uint64_t* pos) {
  if (!t || !pos) return QUOR_ERR_INVALID_ARG;
  if (index >= t->count) return QUOR_ERR_GENERAL;
  AviSyncPoint r;
  // A slot the title has no stream for is no error: it answers with the unset value, 0 or all
  // ones.
  UnpackRecord(t, RecordAt(t, index), &r);
  if (type == L1_BLOCK_VIDEO && slot == 0) {
    *pos = r.position;
  } else if (type == L1_BLOCK_AUDIO && slot < 8) {
    *pos = r.audioPosition[slot];
  } else if (type == L1_BLOCK_SUBTITLE && slot < 8) {
    *pos = r.subtitlePosition[slot];
  } else {
    return QUOR_ERR_GENERAL;
  }
  return QUOR_OK;
}

QuorError AviTitleTableFreeImpl(AviTitleTable* t) {
  if (!t) return QUOR_ERR_INVALID_ARG;
  // The pool is copied out because t itself is freed last. The context, title and segments belong
  // to others and are not freed here.
  QuorMemPool* pool = t->pool;
  if (t->priv) {
    if (t->records) QuorMemFree(t->records, pool);
    if (t->keyFrames) QuorMemFree(t->keyFrames, pool);
    t->records = nullptr;
    t->keyFrames = nullptr;
    QuorMemFree(t->priv, pool);
    t->priv = nullptr;
  }
  QuorMemFree(t, pool);
  return QUOR_OK;
}

int AviTitleTableIsKeyFrame(AviTitleTable* t, uint32_t frame) {
  // Without a key-frame list (the cacheless OpenDML search keeps only the super indexes) the
  // frame's own index entry answers.
  if (t && !t->keyFrames && t->priv && t->priv->odml) return AviOdmlIsKeyFrame(t->priv, frame);
  if (!t || !t->keyFrames || t->keyCount == 0) return 0;
  // The binary search needs an increasing list, which AviTitleTableAddKeyFrame maintains.
  return std::binary_search(t->keyFrames, t->keyFrames + t->keyCount, frame) ? 1 : 0;
}

QuorError AviTitleTableAppend(AviTitleTable* t, const AviSyncPoint* point) {
  // The room set from the video length is a first guess: a file with more sync points (an
  // all-intra stream) grows the array instead of losing the later ones.
  if (!t->priv) return QUOR_ERR_GENERAL;
  // An empty table takes its layout from the title's stream counts as they are now; from the first
  // record on, the layout stays fixed.
  if (t->count == 0 || t->priv->recordBytes == 0) SetRecordLayout(t);
  // The capacity word may have been set from a video length after the array was made: the
  // array's own room decides.
  const bool full = t->count >= t->capacity ||
                    static_cast<size_t>(t->count + 1) * t->priv->recordBytes > t->priv->recordRoom;
  // When the array cannot grow, the new point is refused and the stored ones stay as they are.
  if (full && !GrowRecords(t, t->priv->suggestedRecords)) return QUOR_ERR_GENERAL;
  PackRecord(t, RecordAt(t, t->count), *point);
  ++t->count;
  return QUOR_OK;
}

}  // namespace

QuorError AviTitleTableCreate(AviTitleTable** out, AviReaderContext* context,
                              AviReaderTitle* title, AviSegment* segments, uint32_t segmentCount,
                              uint32_t, QuorMemPool* pool) {
  *out = nullptr;
  AviTitleTable* t = static_cast<AviTitleTable*>(QuorMemAlloc(sizeof(AviTitleTable), pool));
  if (!t) return QUOR_ERR_NO_MEMORY;
  std::memset(t, 0, sizeof *t);
  t->priv = static_cast<AviTitleTablePrivate*>(QuorMemAlloc(sizeof(AviTitleTablePrivate), pool));
  if (!t->priv) {
    QuorMemFree(t, pool);
    return QUOR_ERR_NO_MEMORY;
  }
  // Zeroed record sizes and room mean that no array exists yet; one appears with
  // AviTitleTableAllocRecords or at the first append.
  std::memset(t->priv, 0, sizeof *t->priv);
  t->priv->context = context;
  t->priv->title = title;
  // Only the pointer is kept, so the segment array must outlive the table.
  t->priv->segments = segments;
  t->priv->segmentCount = segmentCount;
  t->pool = pool;
  t->build = AviTitleTableBuildImpl;
  t->nop1 = TableNop;
  t->getSegment = AviTitleTableGetSegmentImpl;
  t->nextSegment = AviTitleTableNextSegment;
  t->streamPosition = AviTitleTableStreamPosition;
  t->nop5 = TableNop;
  t->destroy = AviTitleTableFreeImpl;
  t->isKeyFrame = AviTitleTableIsKeyFrame;
  t->append = AviTitleTableAppend;
  *out = t;
  return QUOR_OK;
}

uint32_t AviTitleTableCount(const AviTitleTable* t) {
  return t ? t->count : 0;
}

// Unpacks into the caller's out and returns it, so changing the result does not change the table;
// AviTitleTableSetRecord writes it back.
const AviSyncPoint* AviTitleTableRecord(const AviTitleTable* t, uint32_t index, AviSyncPoint* out) {
  if (!t || !out || index >= t->count) return nullptr;
  UnpackRecord(t, RecordAt(t, index), out);
  return out;
}

// Replaces a record in place. The frame must still fit between its neighbours, or the bisection in
// FindFrame goes astray.
void AviTitleTableSetRecord(AviTitleTable* t, uint32_t index, const AviSyncPoint* point) {
  if (t && point && index < t->count) PackRecord(t, RecordAt(t, index), *point);
}

QuorError AviTitleTableBuild(AviTitleTable* t) {
  return t && t->build ? t->build(t) : QUOR_ERR_INVALID_ARG;
}

QuorError AviTitleTableGetSegment(AviTitleTable* t, uint32_t segment, uint64_t* pos,
                                  uint32_t* size) {
  return t && t->getSegment ? t->getSegment(t, segment, pos, size)
                            : QUOR_ERR_INVALID_ARG;
}

QuorError AviTitleTableFree(AviTitleTable* t) {
  return t && t->destroy ? t->destroy(t) : QUOR_ERR_INVALID_ARG;
}

// One record per 10 frames, held between 1000 and 21600: 90000 frames give 9000, 5000 give 1000,
// and 300000 give 21600. An unknown length takes the maximum.
uint32_t AviTitleTableCapacityFor(int64_t length) {
  if (length <= 0) return 21600;
  return static_cast<uint32_t>(std::min<int64_t>(21600, std::max<int64_t>(1000, length / 10)));
}

void AviTitleTableAddKeyFrame(AviTitleTable* t, uint32_t frame) {
  // Without a list from AviTitleTableAllocKeyFrames there is nowhere to add to, and the call does
  // nothing.
  if (!t || !t->keyFrames) return;
  if (t->keyCount >= t->keyCapacity &&
      !Grow(&t->keyFrames, &t->keyCapacity, kMaxKeyFrames, t->pool))
    return;
  // The list stays increasing: a frame met again (a read repeated after a failure) is kept once.
  if (t->keyCount && t->keyFrames[t->keyCount - 1] >= frame) return;
  t->keyFrames[t->keyCount++] = frame;
}

QuorError AviTitleTableAllocKeyFrames(AviTitleTable* t, uint32_t capacity) {
  if (!t) return QUOR_ERR_GENERAL;
  if (t->keyFrames) QuorMemFree(t->keyFrames, t->pool);
  t->keyFrames = nullptr;
  t->keyCount = t->keyCapacity = 0;
  if (capacity == 0) capacity = 1;
  // The array starts with no more than 4096 entries even for a capacity of 21600;
  // AviTitleTableAddKeyFrame doubles it as it fills.
  capacity = std::min(capacity, kFirstKeyFrames);
  t->keyFrames = static_cast<uint32_t*>(QuorMemAlloc(sizeof(uint32_t) * capacity, t->pool));
  if (!t->keyFrames) return QUOR_ERR_NO_MEMORY;
  std::memset(t->keyFrames, 0, sizeof(uint32_t) * capacity);
  t->keyCapacity = capacity;
  return QUOR_OK;
}

QuorError AviTitleTableAllocRecords(AviTitleTable* t, uint32_t capacity) {
  if (!t) return QUOR_ERR_GENERAL;
  if (!t->priv) return QUOR_ERR_GENERAL;
  if (t->records) QuorMemFree(t->records, t->pool);
  t->records = nullptr;
  // The count has to be 0 before SetRecordLayout runs, since a new layout would make stored
  // records unreadable.
  t->count = 0;
  t->capacity = 0;
  t->priv->recordRoom = 0;
  if (capacity == 0) capacity = 1;
  // The full suggestion is remembered for the first growth in AviTitleTableAppend, while only the
  // smaller first room is allocated now.
  t->priv->suggestedRecords = capacity;
  SetRecordLayout(t);
  return GrowRecords(t, std::min(capacity, kFirstRecords)) ? QUOR_OK : QUOR_ERR_NO_MEMORY;
}

// ------------------------------------------------------------------ queues

AviSyncQueue* AviSyncQueueCreate(uint32_t capacity, QuorMemPool* pool) {
  AviSyncQueue* q = static_cast<AviSyncQueue*>(QuorMemAlloc(sizeof(AviSyncQueue), pool));
  if (!q) return nullptr;
  std::memset(q, 0, sizeof *q);
  // One slot stays empty so that a full ring can be told from an empty one: read equal to write
  // means empty.
  q->slots = capacity + 1;
  q->entries = static_cast<AviSyncQueueEntry*>(
      QuorMemAlloc(sizeof(AviSyncQueueEntry) * static_cast<size_t>(q->slots), pool));
  if (!q->entries) {
    QuorMemFree(q, pool);
    return nullptr;
  }
  return q;
}

void AviSyncQueueFree(AviSyncQueue* q, QuorMemPool* pool) {
  if (!q) return;
  if (q->entries) QuorMemFree(q->entries, pool);
  QuorMemFree(q, pool);
}

QuorError AviSyncQueuePush(AviSyncQueue* q, const AviSyncQueueEntry* e) {
  if (!q || !q->entries) return QUOR_ERR_GENERAL;
  const uint32_t next = (q->write + 1) % q->slots;
  // Full: with a capacity of 3 there are 4 slots, and at read 0 and write 3 the next write would
  // land on read.
  if (next == q->read) return QUOR_ERR_GENERAL;
  q->entries[q->write] = *e;
  q->write = next;
  return QUOR_OK;
}

QuorError AviSyncQueuePop(AviSyncQueue* q, AviSyncQueueEntry* out) {
  if (!q || !out || !q->entries || q->read == q->write) return QUOR_ERR_GENERAL;
  *out = q->entries[q->read];
  q->read = (q->read + 1) % q->slots;
  return QUOR_OK;
}

namespace {
// Shows the oldest entry without taking it. The pointer leads into the ring, so use it before the
// next pop or push.
const AviSyncQueueEntry* Peek(const AviSyncQueue* q) {
  return q && q->entries && q->read != q->write ? &q->entries[q->read] : nullptr;
}
}  // namespace

// A write index that has wrapped is behind read: with 4 slots, read 3 and write 1, there are 1 + 4
// - 3 = 2 entries.
void AviSyncQueueCount(const AviSyncQueue* q, uint32_t* out) {
  if (!q || !out) return;
  *out = q->write >= q->read ? q->write - q->read : q->write + q->slots - q->read;
}

// On a full queue the oldest entry makes way for the new one. On a null queue the pop fails as
// well and its error is returned, so callers may pass a stream without a queue.
QuorError AviSyncQueuePushDropOldest(AviSyncQueue* q, const AviSyncQueueEntry* e) {
  if (AviSyncQueuePush(q, e) == QUOR_OK) return QUOR_OK;
  AviSyncQueueEntry old;
  const QuorError rc = AviSyncQueuePop(q, &old);
  if (rc != QUOR_OK) return rc;
  return AviSyncQueuePush(q, e);
}

QuorError AviSyncIndexQueuesCreate(AviReaderTitle* t, AviSyncQueue** audio, AviSyncQueue** sub,
                                   QuorMemPool* pool) {
  // Queues that exist already are kept, with their entries. After a failure those made so far stay
  // in the arrays for AviSyncIndexQueuesFree.
  for (int i = 0; i < t->audioCount; ++i)
    if (!audio[i] && !(audio[i] = AviSyncQueueCreate(AVI_SYNC_QUEUE_CAPACITY, pool)))
      return QUOR_ERR_NO_MEMORY;
  for (int i = 0; i < t->subtitleCount; ++i)
    if (!sub[i] && !(sub[i] = AviSyncQueueCreate(AVI_SYNC_QUEUE_CAPACITY, pool)))
      return QUOR_ERR_NO_MEMORY;
  return QUOR_OK;
}

QuorError AviSyncIndexQueuesFree(AviReaderTitle*, AviSyncQueue** audio, AviSyncQueue** sub,
                                 QuorMemPool* pool) {
  // Goes over the whole arrays rather than the title's stream counts, so both must have the
  // maximum length. Setting each pointer to null makes a second call harmless.
  for (int i = 0; i < AVI_READER_MAX_AUDIO; ++i) {
    AviSyncQueueFree(audio[i], pool);
    audio[i] = nullptr;
  }
  for (int i = 0; i < AVI_READER_MAX_SUBTITLE; ++i) {
    AviSyncQueueFree(sub[i], pool);
    sub[i] = nullptr;
  }
  return QUOR_OK;
}

// Judges by the first slot alone.
int AviSyncIndexQueuesPresent(AviSyncQueue* const* queues) {
  return queues && queues[0] ? 1 : 0;
}

// ------------------------------------------------------------------ sync points

QuorError AviSyncPointFillAudio(AviSyncPoint* p, AviReaderTitle* t, AviSyncQueue** audio,
                                int64_t videoTime, int64_t frameDuration, uint32_t videoRelative) {
  const AviTitleTable* table = t->table;
  AviSyncPoint lastRecord;
  // The last stored record serves as a fallback below, so this must run before the new point is
  // appended.
  const AviSyncPoint* last =
      table && table->count ? AviTitleTableRecord(table, table->count - 1, &lastRecord) : nullptr;
  for (int s = 0; s < t->audioCount; ++s) {
    AviSyncQueue* q = audio ? audio[s] : nullptr;
    // Chunks that start at least one frame before the video are passed over. With video at 1000
    // and a frame of 40 the limit is 960: of chunks at 900, 950 and 980 the first two are taken
    // out and 980 is used, with a delta of -20.
    const int64_t limit = videoTime - frameDuration;
    bool carried = false;
    AviSyncQueueEntry kept{};
    while (const AviSyncQueueEntry* e = Peek(q)) {
      if (static_cast<int64_t>(e->time) > limit) break;
      AviSyncQueuePop(q, &kept);
      carried = true;
    }
    // The chunk is only looked at and stays queued, because the next sync point may need it too.
    if (const AviSyncQueueEntry* e = Peek(q)) {
      p->audioPosition[s] = t->moviPosition + e->position + 8;
      // The difference may be negative and is stored wrapped in 32 unsigned bits; a reader has to
      // cast it back to a signed value first.
      p->audioDelta[s] = static_cast<uint32_t>(static_cast<int64_t>(e->time) - videoTime);
    } else if (carried) {
      // The queue ran out, so the newest chunk taken from it serves, although it starts early: 950
      // against a video time of 1000 gives -50.
      p->audioPosition[s] = t->moviPosition + kept.position + 8;
      p->audioDelta[s] = static_cast<uint32_t>(static_cast<int64_t>(kept.time) - videoTime);
      p->carriedAudioPosition = kept.position;
      p->carriedAudioTime = kept.time;
      p->carriedAudio = 1;
    } else if (last) {
      p->audioPosition[s] = last->audioPosition[s];
      // The old delta counts from the old record's video time and is moved to the new one: -20 at
      // 500 means audio at 480, which is -520 seen from 1000.
      p->audioDelta[s] = static_cast<uint32_t>(
          static_cast<int64_t>(static_cast<int32_t>(last->audioDelta[s])) +
          AviFrameToTime(t, last->frame) - videoTime);
      p->carriedAudioPosition = last->carriedAudioPosition;
      p->carriedAudioTime = last->carriedAudioTime;
      p->carriedAudio = last->carriedAudio;
    } else {
      // No audio has been met so far: reading starts at the video chunk itself, and the delta of
      // minus the video time stands for audio time 0.
      p->audioPosition[s] = t->moviPosition + videoRelative + 8;
      p->audioDelta[s] = static_cast<uint32_t>(-videoTime);
    }
  }
  return QUOR_OK;
}

QuorError AviSyncPointFillSubtitle(AviSyncPoint* p, AviReaderTitle* t, AviSyncQueue** sub,
                                   uint64_t videoPosition) {
  QuorError rc = QUOR_OK;
  for (int s = 0; s < t->subtitleCount; ++s) {
    AviSyncQueueEntry e{};
    bool any = false;
    while ((rc = AviSyncQueuePop(sub ? sub[s] : nullptr, &e)) == QUOR_OK) any = true;
    // The queue is emptied and e holds the newest chunk taken from it; a stream with nothing
    // queued points to the video chunk.
    p->subtitlePosition[s] = any ? t->moviPosition + e.position + 8 : videoPosition;
  }
  return rc;
}

namespace {

// The running state of one scan. lastSyncFrame is signed because it starts below 0. audioTime
// holds the bytes counted so far for streams timed by bytes, not a time.
struct ScanCursor {
  uint32_t frame;
  int64_t lastSyncFrame;
  bool haveSide = false;
  uint32_t sidePosition = 0;
  uint32_t audioCount[AVI_READER_MAX_AUDIO];
  uint64_t audioTime[AVI_READER_MAX_AUDIO];
};

QuorError MakeSyncPoint(AviReaderContext* c, AviReaderTitle* t, AviSyncQueue** aq,
                        AviSyncQueue** sq, uint32_t frame, uint32_t videoRelative,
                        int64_t frameDuration, uint32_t segment, bool incremental) {
  AviSyncPoint p;
  std::memset(&p, 0, sizeof p);
  const int64_t videoTime = AviFrameToTime(t, frame);
  // Offsets in the index paths are 8 less than the distance from moviPosition, so the 8 is added
  // back to get a file position.
  const uint64_t videoPos = t->moviPosition + videoRelative + 8;
  p.position = videoPos;
  AviSyncPointFillAudio(&p, t, aq, videoTime, frameDuration, videoRelative);
  AviSyncPointFillSubtitle(&p, t, sq, videoPos);
  p.frame = frame;
  p.segment = segment;
  // This is what ends a stepwise scan, which runs while lastSyncTime is below targetTime. In a
  // one-pass build the value does not move, so the target cannot stop that scan halfway.
  if (incremental) t->lastSyncTime = videoTime;
  (void)c;
  if (t->table) t->table->append(t->table, &p);
  return QUOR_OK;
}

// The time of an audio chunk of `size` bytes from its slot's counts, which move past it: by
// chunks when the stream is timed per chunk, else by the bytes before it (an empty chunk holds
// no frame and is not counted as one).
uint64_t AudioChunkTime(const AviReaderTitle* t, int slot, uint32_t size, uint32_t* chunks,
                        uint64_t* bytes) {
  // The counts are read before they move, so the result is the start of this chunk: after two
  // chunks of 1000 bytes, a stream timed by bytes gives the time of byte 2000.
  uint64_t time;
  if (AviAudioChunkTimed(t, slot)) {
    time = static_cast<uint64_t>(AviAudioChunkToTime(t, *chunks, slot));
  } else {
    time = static_cast<uint64_t>(AviAudioBytesToTime(t, *bytes, slot));
    *bytes += size;  // held as bytes so far; the time follows from them
  }
  if (size != 0) ++*chunks;
  return time;
}

// The legacy index of the title: where its entries start and how many bytes of them the file
// really holds; the first entry tells whether its offsets count from the movi list.
QuorError LocateIdx1(AviReaderContext* c, AviReaderTitle* t, uint64_t* entries, uint64_t* size) {
  AviSource* src = c->s.source;
  const uint64_t indexPos = t->legacyIndexPosition;
  RiffChunkHeader h;
  QuorError rc = RiffReadChunkHeader(src, indexPos, &h, 3);
  if (rc < 0 || (h.id != AviFcc(AVI_FCC_IDX1) && h.id != AviFcc(AVI_FCC_1IDX))) return AVI_ERR_NO_INDEX;
  // Only the entries that are really in the file count.
  *size = h.size;
  const uint64_t fileSize = AviSourceSize(src);
  // With a file of 1000 bytes and the index at 900, at most 92 bytes can be entries, whatever the
  // header claims. An unknown file size leaves the header's value as it is.
  if (fileSize) *size = std::min<uint64_t>(*size, fileSize > indexPos + 8 ? fileSize - indexPos - 8 : 0);
  *entries = indexPos + 8;
  if (!t->relativeOffsets) {
    // A size from 16 to 24 holds only one whole entry and is answered as no index.
    if (*size >= 16 && *size <= 24) return AVI_ERR_NO_INDEX;
    if (*size >= 16) {
      AVIINDEXENTRY first;
      rc = RiffReadIndexEntry(src, *entries, &first, 3);
      if (rc < 0) return rc;
      // The first chunk of a movi list stands 12 bytes after the list's start, behind the id, the
      // size and the list type. A first entry with just that position shows file offsets; anything
      // else is taken as counted from the list.
      if (first.offset != t->moviPosition + 12) t->relativeOffsets = 1;
    }
  }
  return QUOR_OK;
}

// One 16-byte legacy index entry at index offset `off`: a key frame of the video may make a
// sync point; audio and subtitle chunks wait in their queues for the next one.
void ScanIdx1Entry(AviReaderContext* c, AviReaderTitle* t, AviSyncQueue** aq, AviSyncQueue** sq,
                   ScanCursor* cur, const uint8_t* e, uint64_t off, int64_t frameDuration,
                   bool incremental) {
  const uint32_t flags = LoadLE32(e + 4);
  const uint32_t offset = LoadLE32(e + 8);
  const uint32_t esize = LoadLE32(e + 12);
  uint32_t number = 0, type = 0;
  AviDecodeChunkId(e, &number, &type);
  // Both kinds of offset are brought to the same base. With the list at 2000, a file offset of
  // 2012 becomes 4, the value a relative index holds, and filePos is 2012 either way.
  const uint32_t rel = t->relativeOffsets
                           ? offset
                           : static_cast<uint32_t>(offset - t->moviPosition - 8);
  const uint64_t filePos = t->moviPosition + static_cast<uint64_t>(rel) + 8;
  // An id that does not decode, or has no stream in the title, gives -1. The entry is then left
  // out of the streams but still counted in a stepwise scan.
  const int slot = type ? AviReaderSlotOfChunkNumber(t, number, type) : -1;
  if (slot >= 0) {
    // Remembered until the next video chunk, whose sync point then starts at the side data, so
    // that a reader starting there meets it first.
    if (type == L1_BLOCK_SIDE_DATA) {
      cur->haveSide = true;
      cur->sidePosition = rel;
    } else if (type == L1_BLOCK_VIDEO) {
      // The AVIIF_KEYFRAME bit of the entry.
      if (flags & 0x10) {
        if (!c->s.minimumMemory) AviTitleTableAddKeyFrame(t->table, cur->frame);
        // With a gap of 50, a key frame at 50 after a sync point at 0 makes none, and one at 51
        // does. Frame 0 needs its own test because lastSyncFrame starts at minus the gap, which
        // gives a distance of exactly 50.
        if (cur->frame == 0 ||
            static_cast<uint64_t>(cur->frame - cur->lastSyncFrame) > c->s.keyFrameGap) {
          MakeSyncPoint(c, t, aq, sq, cur->frame, cur->haveSide ? cur->sidePosition : rel,
                        frameDuration, 0, incremental);
          cur->lastSyncFrame = cur->frame;
        }
      }
      // Every video chunk counts as a frame, key frame or not, since the frame number is also its
      // time.
      ++cur->frame;
      cur->haveSide = false;
    } else if (type == L1_BLOCK_AUDIO) {
      AviSyncQueueEntry q{1, static_cast<uint32_t>(slot), rel, static_cast<uint32_t>(off), 0};
      q.time = AudioChunkTime(t, slot, esize, &cur->audioCount[slot], &cur->audioTime[slot]);
      AviSyncQueuePushDropOldest(aq ? aq[slot] : nullptr, &q);
    } else if (type == L1_BLOCK_SUBTITLE) {
      AviSyncQueueEntry q{3, static_cast<uint32_t>(slot), rel, static_cast<uint32_t>(off), 0};
      AviSyncQueuePushDropOldest(sq ? sq[slot] : nullptr, &q);
    }
  }
  // Counts the entries that were left out as well, because the next step resumes at entriesIndexed
  // * 16.
  if (incremental) {
    ++t->entriesIndexed;
    if (filePos > t->indexedUpTo || t->indexedUpTo == 0) t->indexedUpTo = filePos;
  }
}

}  // namespace

QuorError AviSyncIndexScanIdx1(AviReaderContext* c, AviReaderTitle* t, AviSyncQueue** aq,
                               AviSyncQueue** sq) {
  AviSource* src = c->s.source;
  uint64_t entries = 0, size = 0;
  QuorError rc = LocateIdx1(c, t, &entries, &size);
  if (rc != QUOR_OK) return rc;
  const bool incremental = c->s.incrementalIndex != 0;
  const int64_t frameDuration = AviVideoFrameDuration(t);
  ScanCursor cur;
  // A stepwise scan goes on with the counters the last step left in the title; a one-pass scan
  // starts from 0.
  cur.frame = incremental ? t->videoChunkCounter : 0;
  for (int s = 0; s < AVI_READER_MAX_AUDIO; ++s) {
    cur.audioCount[s] = incremental ? t->audioChunkCounter[s] : 0;
    cur.audioTime[s] = incremental ? t->audioRunningTime[s] : 0;
  }
  // Every scan counts the gap afresh, also one that goes on where the last one stopped: the
  // first key frame it meets is a sync point.
  cur.lastSyncFrame = -static_cast<int64_t>(c->s.keyFrameGap);
  uint64_t off = incremental ? static_cast<uint64_t>(t->entriesIndexed) * 16 : 0;
  uint8_t batch[kIdx1Batch * 16];
  uint64_t batchStart = 0, batchEnd = 0;
  while (off + 16 <= size && t->lastSyncTime < t->targetTime) {
    // Reads the next batch only when the entry is not in the one at hand. Rounding to whole
    // entries, 100 remaining bytes to 96 for example, keeps an entry from being split between two
    // batches.
    if (off < batchStart || off + 16 > batchEnd) {
      const uint64_t n = std::min<uint64_t>(sizeof batch, (size - off) / 16 * 16);
      rc = AviSourceReadAt(src, entries + off, static_cast<uint32_t>(n), sizeof batch, batch, 0, 3);
      if (rc < 0) return rc == QUOR_ERR_GENERAL ? AVI_ERR_NO_INDEX : rc;
      batchStart = off;
      batchEnd = off + n;
    }
    ScanIdx1Entry(c, t, aq, sq, &cur, batch + (off - batchStart), off, frameDuration,
                  incremental);
    off += 16;
  }
  if (incremental) {
    // Saved for the next step, which rebuilds its cursor from these fields.
    t->videoChunkCounter = cur.frame;
    for (int s = 0; s < AVI_READER_MAX_AUDIO; ++s) {
      t->audioChunkCounter[s] = cur.audioCount[s];
      t->audioRunningTime[s] = cur.audioTime[s];
    }
    // Complete only when no whole entry is left; stopping at the target time leaves the flag
    // alone.
    if (off + 16 > size) t->indexComplete = 1;
  }
  return QUOR_OK;
}

QuorError AviSyncIndexBuild(AviReaderContext* c, AviReaderTitle* t) {
  QuorMemPool* pool = c->s.pool;
  AviTitleTable* table = t->table;
  if (!table) return QUOR_ERR_GENERAL;
  // One pass: the whole index is scanned with queues that live only for this call, and the arrays
  // of the table are made anew.
  if (!c->s.incrementalIndex) {
    if (t->videoCount == 0) {
      t->indexComplete = 0;
      return QUOR_OK;
    }
    t->indexComplete = 1;
    AviSyncQueue* aq[AVI_READER_MAX_AUDIO] = {};
    AviSyncQueue* sq[AVI_READER_MAX_SUBTITLE] = {};
    QuorError rc = AviSyncIndexQueuesCreate(t, aq, sq, pool);
    // A length with its top bit set turns negative in the cast and so counts as unknown.
    const uint32_t capacity = AviTitleTableCapacityFor(static_cast<int32_t>(t->videoHeader.length));
    if (rc == QUOR_OK && !c->s.minimumMemory) rc = AviTitleTableAllocKeyFrames(table, capacity);
    if (rc == QUOR_OK) rc = AviTitleTableAllocRecords(table, capacity);
    // Queues already made are released here, and any failure of the setup is reported as lack of
    // memory.
    if (rc != QUOR_OK) {
      AviSyncIndexQueuesFree(t, aq, sq, pool);
      t->indexComplete = 0;
      return QUOR_ERR_NO_MEMORY;
    }
    rc = AviSyncIndexScanIdx1(c, t, aq, sq);
    AviSyncIndexQueuesFree(t, aq, sq, pool);
    if (rc < 0) {
      t->indexComplete = 0;
      c->s.buildOnDemand = 0;
    }
    return rc;
  }
  // Stepwise: the queues belong to the title, because audio and subtitle chunks from one step may
  // be needed by the first sync point of the next.
  const QuorError rc = AviSyncIndexScanIdx1(c, t, t->audioQueues, t->subtitleQueues);
  if (rc < 0) {
    t->indexComplete = 0;
    c->s.buildOnDemand = 1;
    return rc;
  }
  // No further step will come, so nothing can use the queued chunks any more.
  if (t->indexComplete) AviSyncIndexQueuesFree(t, t->audioQueues, t->subtitleQueues, pool);
  return QUOR_OK;
}

// ------------------------------------------------------------------ indexing while reading

namespace {

// A side-data chunk: its two words describe the video chunk that follows it.
QuorError IndexSideData(AviSource* src, AviReaderTitle* t, const AviChunkLocator* l, uint32_t rel) {
  t->sideData.position = rel;
  if (l->size > 10) return AVI_ERR_BUFFER;
  // The zeroed buffer makes the words of a chunk shorter than 8 bytes read as 0 where bytes are
  // lacking.
  uint8_t b[10] = {};
  const QuorError rc = AviSourceReadAt(src, l->position + 8, l->size, 10, b, 0, AVI_READ_CHUNK);
  if (rc < 0) return rc;
  t->sideData.wordA = LoadLE32(b);
  t->sideData.wordB = LoadLE32(b + 4);
  // Stays set until IndexVideoChunk has handled the next video chunk.
  t->sideData.pending = 1;
  return QUOR_OK;
}

// Whether a video chunk's payload (probe, `size` bytes) starts a key frame: the library's own
// MPEG-4 codes by their first byte, anything else by the coding type of its first VOP (one the
// pending side data places before its start does not count).
bool PayloadIsKeyFrame(const AviReaderTitle* t, const uint8_t* probe, uint32_t size) {
  bool key = false;
  const uint32_t comp = t->videoFormat.biCompression;
  const uint8_t* cc = reinterpret_cast<const uint8_t*>(&comp);
  if (cc[0] == 'Q' && cc[1] == 'U' && cc[2] == 'O' && (cc[3] == '3' || cc[3] == '4')) {
    // The top two bits of the first byte must be 0. Pending side data with a wordA of 0 and a
    // nonzero wordB rules the chunk out as a key frame.
    key = size >= 1 && (probe[0] & 0xC0) == 0 &&
          !(t->sideData.pending && t->sideData.wordA == 0 && t->sideData.wordB != 0);
  } else if (size > 5) {
    const uint32_t last = size - 5;
    for (uint32_t i = 0; i < 100 || i < last; ++i) {
      // This is what really ends the search, and it keeps probe[i + 4] inside the payload: with 12
      // bytes the last i tried is 7.
      if (i + 4 >= size) break;
      if (probe[i] == 0 && probe[i + 1] == 0 && probe[i + 2] == 1 && probe[i + 3] == 0xB6) {
        // With pending side data and a nonzero wordB, a VOP counts only while i + 4 is below
        // wordA: for 20, a start code at 15 counts and one at 16 is passed over.
        if (t->sideData.pending && t->sideData.wordB != 0 && !(i + 4 < t->sideData.wordA))
          continue;
        // The two bits after the start code 00 00 01 B6 are the coding type, and 0 means intra:
        // 0x10 is a key frame, 0x50 is not. The first VOP that counts decides.
        key = (probe[i + 4] & 0xC0) == 0;
        break;
      }
    }
  }
  return key;
}

// A video chunk: a key frame (or the first frame) becomes a sync point.
QuorError IndexVideoChunk(AviReaderContext* c, AviReaderTitle* t, const AviChunkLocator* l,
                          uint32_t rel, bool fileOrder, bool videoRequest) {
  AviSource* src = c->s.source;
  ++t->videoChunkCounter;
  const uint32_t want = std::max(kProbeSize, l->size);
  uint8_t* probe = static_cast<uint8_t*>(QuorMemAlloc(want, c->s.pool));
  if (!probe) return fileOrder ? QuorErrorFromBits(0xC000000Du) : QUOR_ERR_NO_MEMORY;
  std::memset(probe, 0, std::min<uint32_t>(want, l->size + 8));
  QuorError rc = AviSourceReadAt(src, l->position + 8, l->size, want, probe, 0, AVI_READ_CHUNK);
  if (rc < 0) {
    QuorMemFree(probe, c->s.pool);
    return rc;
  }
  const bool key = PayloadIsKeyFrame(t, probe, l->size);
  QuorMemFree(probe, c->s.pool);
  // The first chunk becomes a sync point whatever it holds, so a lookup has a record to fall back
  // on. Unlike the legacy scan, no minimum gap applies here.
  if (key || t->videoChunkCounter == 1) {
    const uint32_t frame = t->videoChunkCounter - 1;
    if (!c->s.minimumMemory) AviTitleTableAddKeyFrame(t->table, frame);
    int64_t duration = AviVideoFrameDuration(t);
    // A duration of 0 moves the limit in AviSyncPointFillAudio up to the video time itself, so
    // chunks of the last frame's length are passed over too.
    if (!fileOrder && !videoRequest) duration = 0;
    const uint32_t videoRel = t->sideData.pending ? t->sideData.position : rel;
    MakeSyncPoint(c, t, t->audioQueues, t->subtitleQueues, frame, videoRel, duration,
                  t->currentSegment, true);
  }
  // The side data belonged to this chunk alone and must not move the start of the next one.
  t->sideData.pending = 0;
  return QUOR_OK;
}

}  // namespace

QuorError AviSyncIndexChunk(AviReaderContext* c, AviReaderTitle* t, const AviChunkLocator* l,
                            bool fileOrder, bool videoRequest) {
  if (t->legacyIndex && !t->odmlIndex) {
    // The legacy index knows every key frame: it is scanned past this chunk instead of
    // guessing from the payload.
    if (!t->indexComplete && (l->blockType == L1_BLOCK_VIDEO || l->blockType == L1_BLOCK_SIDE_DATA)) {
      // One unit past the time of the frame reached, so the scan goes on until a sync point lies
      // later than that frame or the index ends.
      t->targetTime = AviFrameToTime(t, t->video.chunkCount) + 1;
      const QuorError rc = AviSyncIndexBuild(c, t);
      if (rc >= 0 || t->indexComplete) return QUOR_OK;
      // An unreadable index: from here on the payloads decide.
      t->legacyIndex = 0;
    } else {
      return QUOR_OK;
    }
  }
  ++t->entriesIndexed;
  // The same base as in the legacy scan, so the queues and MakeSyncPoint can treat both alike: a
  // chunk at 2012 in a list at 2000 gives 4.
  const uint32_t rel = static_cast<uint32_t>(l->position - t->moviPosition - 8);
  switch (l->blockType) {
    case L1_BLOCK_SIDE_DATA:
      if (const QuorError rc = IndexSideData(c->s.source, t, l, rel); rc < 0) return rc;
      break;
    case L1_BLOCK_VIDEO:
      if (const QuorError rc = IndexVideoChunk(c, t, l, rel, fileOrder, videoRequest); rc < 0)
        return rc;
      break;
    case L1_BLOCK_AUDIO: {
      const int s = static_cast<int>(l->slot);
      AviSyncQueueEntry q{1, l->slot, rel, 0, 0};
      q.time = AudioChunkTime(t, s, l->size, &t->audioChunkCounter[s], &t->audioRunningTime[s]);
      // The chunk waits here for the next sync point; when the queue is full the oldest one gives
      // way.
      AviSyncQueuePushDropOldest(t->audioQueues[s], &q);
      break;
    }
    case L1_BLOCK_SUBTITLE: {
      AviSyncQueueEntry q{3, l->slot, rel, 0, 0};
      AviSyncQueuePushDropOldest(t->subtitleQueues[l->slot], &q);
      break;
    }
    default:
      break;
  }
  // The early returns above skip this, so a chunk that failed does not count as indexed.
  t->indexedUpTo = l->position;
  return QUOR_OK;
}

// ------------------------------------------------------------------ lookups

const AviSyncPoint* AviSyncPointFindAfter(const AviTitleTable* t, uint32_t n, AviSyncPoint* out) {
  // Relies on increasing frames, as the first record above n is taken for the nearest. With
  // records at 0, 50 and 100, an n of 50 gives 100.
  if (!t) return nullptr;
  for (uint32_t i = 0; i < t->count; ++i)
    if (FrameAt(t, i) > n) return AviTitleTableRecord(t, i, out);
  return nullptr;
}

const AviSyncPoint* AviSyncPointFindBefore(const AviTitleTable* t, uint32_t n, AviSyncPoint* out) {
  if (!t || t->count == 0) return nullptr;
  // Nothing lies before frame 0, so the first record is given in its place, where
  // AviSyncPointBeforeFrame gives null. With records at 0, 50 and 100, an n of 50 finds 0 and 51
  // finds 50.
  if (n == 0) return AviTitleTableRecord(t, 0, out);
  uint32_t i = 0;
  while (i < t->count && FrameAt(t, i) < n) ++i;
  return i ? AviTitleTableRecord(t, i - 1, out) : nullptr;
}

// Looks at the sync points only, so key frames dropped because of the gap are not found. All ones
// means there is no later one.
uint32_t AviSyncIndexNextKeyFrame(const AviTitleTable* t, uint32_t n) {
  AviSyncPoint r;
  const AviSyncPoint* p = AviSyncPointFindAfter(t, n, &r);
  return p ? p->frame : 0xFFFFFFFFu;
}

uint32_t AviSyncIndexPrevKeyFrame(const AviTitleTable* t, uint32_t n) {
  AviSyncPoint r;
  const AviSyncPoint* p = AviSyncPointFindBefore(t, n, &r);
  // No record before n falls back to frame 0, the start of the title.
  return p ? p->frame : 0;
}

QuorError AviReaderPrevSyncTime(AviReaderContext* c, uint32_t, int64_t* time) {
  AviReaderTitle* t = &c->s.titles;
  if (*time == 0) return QUOR_ERR_GENERAL;
  // An index that was put off is built now, since the lookup needs its records.
  if (c->s.buildOnDemand == 1 && !t->indexComplete) {
    const QuorError rc = AviTitleTableBuild(t->table);
    if (rc < 0) return rc;
  }
  if (!t->legacyIndex) return AVI_WARN_NO_INDEX;
  const uint64_t frame = AviTimeToFrame(t, static_cast<uint64_t>(*time));
  AviSyncPoint r;
  // AviSyncPointFindBefore looks strictly below frame - 1: a time on frame 52 finds a sync point
  // at 50, while one on frame 51 goes further back. Without a result the time becomes that of
  // frame 0.
  const AviSyncPoint* p =
      frame >= 1 ? AviSyncPointFindBefore(t->table, static_cast<uint32_t>(frame - 1), &r) : nullptr;
  *time = AviFrameToTime(t, p ? p->frame : 0);
  return QUOR_OK;
}

QuorError AviReaderNextSyncTime(AviReaderContext* c, uint32_t, int64_t* time) {
  AviReaderTitle* t = &c->s.titles;
  if (c->s.buildOnDemand == 1 && !t->indexComplete) {
    const QuorError rc = AviTitleTableBuild(t->table);
    if (rc < 0) return rc;
  }
  if (!t->legacyIndex) return AVI_WARN_NO_INDEX;
  const uint64_t frame = AviTimeToFrame(t, static_cast<uint64_t>(*time)) + 1;
  AviSyncPoint r;
  const AviSyncPoint* p = AviSyncPointFindAfter(t->table, static_cast<uint32_t>(frame), &r);
  // *time is left as it was when no later sync point exists, so the caller can keep its position.
  if (!p) return QUOR_ERR_OUT_OF_RANGE;
  *time = AviFrameToTime(t, p->frame);
  return QUOR_OK;
}

// Bisection over the records by frame (they increase).
namespace {
// With records at 0, 50 and 100, frame 50 returns 1, while frame 60 returns -1 with *upper at 2.
// When all frames are smaller, *upper is count, so callers must check it before using it as an
// index.
int64_t FindFrame(const AviTitleTable* t, uint32_t frame, uint32_t* upper) {
  uint32_t lo = 0, hi = t->count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (FrameAt(t, mid) < frame) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  *upper = lo;  // first record at or above frame
  return lo < t->count && FrameAt(t, lo) == frame ? static_cast<int64_t>(lo) : -1;
}
}  // namespace

QuorError AviSyncPointAtTime(const AviReaderTitle* t, uint64_t time, AviSyncPoint* out) {
  const AviTitleTable* table = t->table;
  if (!table || table->count == 0) return QUOR_ERR_GENERAL;
  // Held to 32 bits because stored frames are; a plain cast would wrap a huge time to an early
  // frame.
  const uint32_t f = static_cast<uint32_t>(std::min<uint64_t>(AviTimeToFrame(t, time), 0xFFFFFFFFu));
  uint32_t upper = 0;
  const int64_t i = FindFrame(table, f, &upper);
  // Takes the exact record or else the last one before it: frame 60 among 0, 50 and 100 gives 50.
  // A frame before the first record gets the first.
  AviTitleTableRecord(table, i >= 0 ? static_cast<uint32_t>(i) : upper == 0 ? 0 : upper - 1, out);
  return QUOR_OK;
}

const AviSyncPoint* AviSyncPointAfterFrame(const AviTitleTable* t, uint32_t n, AviSyncPoint* out) {
  // The last value is refused because n + 1 would wrap to 0 and find the first record.
  if (!t || t->count == 0 || n == 0xFFFFFFFFu) return nullptr;
  uint32_t upper = 0;
  const int64_t i = FindFrame(t, n + 1, &upper);
  if (i >= 0) return AviTitleTableRecord(t, static_cast<uint32_t>(i), out);
  // upper is the first record above n, which is the result when n + 1 has no record of its own.
  return upper < t->count ? AviTitleTableRecord(t, upper, out) : nullptr;
}

QuorError AviSyncIndexBuildIdx1(AviReaderContext* c, AviReaderTitle* t) {
  return AviSyncIndexBuild(c, t);
}

QuorError AviSyncPointExact(const AviTitleTable*, uint32_t, AviSyncPoint*) {
  return QUOR_ERR_GENERAL;
}

const AviSyncPoint* AviSyncPointBeforeFrame(const AviTitleTable* t, uint32_t n, AviSyncPoint* out) {
  // n of 0 is refused because n - 1 would wrap to the largest frame and find the last record.
  if (!t || t->count == 0 || n == 0) return nullptr;
  uint32_t upper = 0;
  const int64_t i = FindFrame(t, n - 1, &upper);
  if (i >= 0) return AviTitleTableRecord(t, static_cast<uint32_t>(i), out);
  // The record just below upper is the last one before n: for 60 among 0, 50 and 100, upper is 2
  // and the result is 50.
  return upper > 0 ? AviTitleTableRecord(t, upper - 1, out) : nullptr;
}
