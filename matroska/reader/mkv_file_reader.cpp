// The segment file reader: open, close, title selection, streams, reading and SetInfo.
#include "matroska/reader/mkv_file_reader.h"

#include <cstring>

#include "framework/query_ids.h"
#include "matroska/reader/mkv_chapters.h"
#include "matroska/reader/mkv_ebml_read.h"
#include "matroska/reader/mkv_seek.h"
#include "matroska/reader/mkv_tags.h"
#include "matroska/reader/mkv_time.h"

namespace {

QuorError CopyUid(MkvFileReader* r, uint8_t* uid, QuorError (*get)(MkvDocument*, uint8_t*)) {
  if (!uid) return QUOR_ERR_INVALID_ARG;
  std::memset(uid, 0, 16);
  if (!r || !r->document) return QUOR_ERR_INVALID_ARG;
  get(r->document, uid);
  return QUOR_OK;
}

}  // namespace

QuorError MkvFileReaderOpen(MkvFileReader** out, const char* fileName, QuorMemPool* pool,
                            uintptr_t word1, uintptr_t word2) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  auto* r = static_cast<MkvFileReader*>(QuorMemAlloc(sizeof(MkvFileReader), pool));
  *out = r;
  if (!r) return QUOR_ERR_NO_MEMORY;
  r->pool = pool;
  if (QuorError rc = QuorInputStreamCreate(&r->input, QUOR_STREAM_FILE, pool, word1, word2))
    return rc;
  if (QuorError rc = MkvDocumentCreate(&r->document, pool)) return rc;
  if (QuorError rc = MkvClusterReaderCreate(&r->clusters, &r->input, r->document, pool)) return rc;
  if (QuorError rc = QuorInputStreamOpen(r->input, fileName)) return rc;
  return MkvClusterReaderParseFile(r->clusters);
}

QuorError MkvFileReaderClose(MkvFileReader* r) {
  if (!r) return QUOR_ERR_GENERAL;
  if (r->input) {
    QuorInputStreamClose(r->input);
    QuorInputStreamFree(r->input);
  }
  // The document's tracks own their lace states; the cluster reader goes first, then the
  // document.
  if (r->clusters) MkvClusterReaderDestroy(r->clusters);
  if (r->document) MkvDocumentDestroy(r->document);
  QuorMemFree(r, r->pool);
  return QUOR_OK;
}

QuorError MkvFileReaderSelectTitle(MkvFileReader* r, int32_t index) {
  if (!r || !r->document) return QUOR_ERR_GENERAL;
  if (index < 0 || index >= MkvDocumentTitleCount(r->document)) return QUOR_ERR_GENERAL;
  MkvTitle* title = MkvDocumentGetTitle(r->document, static_cast<uint32_t>(index));
  if (!title) return QUOR_ERR_GENERAL;
  MkvDocumentSelectTitle(r->document, title);
  r->clusters->perReadWord = 0;
  r->clusters->referenceOffsetSeen = 0;
  // A Segment is parsed once: parsing it again would add its chapters, tags and attachments
  // a second time.
  if (MkvTitleFirstClusterPosition(r->document) == 0 ||
      MkvParseContextClusterSeen(r->clusters->parse))
    return MkvClusterReaderParseSegment(r->clusters, index);
  return QUOR_OK;
}

QuorError MkvFileReaderSetStreamActive(MkvFileReader* r, int blockType, int stream, int active) {
  if (!r || blockType < 0 || stream < 0) return QUOR_ERR_INVALID_ARG;
  const uint32_t type = static_cast<uint32_t>(blockType);
  if (type >= MKV_BLOCK_TYPES) return QUOR_ERR_INVALID_ARG;
  if (static_cast<uint32_t>(stream) >= MkvTitleTrackCount(r->document, type))
    return QUOR_ERR_GENERAL;
  MkvTrack* track = MkvTitleTrackOfType(r->document, type, static_cast<uint32_t>(stream));
  if (!track) return QUOR_ERR_INVALID_ARG;
  if (QuorError rc =
          MkvTitleSetTrackActive(r->document, type, static_cast<uint32_t>(stream), active ? 1 : 0))
    return rc;
  if (active == 1) return MkvClusterReaderEnsureLaceState(r->clusters, track);
  return QUOR_OK;
}

QuorError MkvFileReaderReadNextBlock(MkvFileReader* r, int* blockType, int* stream,
                                     L1Block* block) {
  if (!r) return QUOR_ERR_INVALID_ARG;
  return MkvClusterReaderNextBlock(r->clusters, blockType, stream, block);
}

QuorError MkvFileReaderReadNextBlockByStream(MkvFileReader* r, int blockType, int stream,
                                             L1Block* block) {
  if (!r) return QUOR_ERR_INVALID_ARG;
  return MkvClusterReaderNextBlockByStream(r->clusters, &blockType, &stream, block);
}

QuorError MkvFileReaderBuildIndex(MkvFileReader* r) {
  if (!r) return QUOR_ERR_GENERAL;
  return MkvClusterReaderBuildIndex(r->clusters);
}

namespace {

// A trick track (one that names a master track) seeking to the key frame that the
// ReferenceFrame of its last key frame named: reading goes on at that frame's BlockGroup, the
// block reader puts the Cluster's Timecode where that frame lands on the target (the timecode
// rebase), and the track's blocks before it are not waited for.
QuorError ReferenceFrameShortcut(MkvFileReader* r, MkvTrack* track, uint32_t type) {
  MkvClusterReader* c = r->clusters;
  MkvTitle* title = MkvDocumentCurrentTitle(r->document);
  const uint64_t pos = c->referenceFramePosition;
  const uint64_t time = c->referenceFrameTime;
  c->readPosition = pos;
  c->typeTimes[type] = time;
  c->seekPending = 1;
  c->seekTarget = time;
  c->timecodeRebasePending = 1;
  c->referenceOffsetSeen = 0;
  c->referenceFrameTime = UINT64_MAX;
  c->perReadWord = 0;
  for (auto& list : title->tracks)
    for (auto& t : list) {
      if (!t) continue;
      t->read.words[MKV_TRACK_READ_POSITION] = pos;
      t->read.words[MKV_TRACK_LAST_BLOCK] = pos;
      t->read.words[MKV_TRACK_SKIP] = 1;
      t->read.words[MKV_TRACK_TIME_SCALE] = MkvTitleTimeUnit(r->document);
    }
  track->read.savedPosition = pos;
  track->read.positionTime = time;
  track->read.timeUnit = MkvTitleTimeUnit(r->document);
  return QUOR_OK;
}

void DropSavedLace(MkvClusterReader* c) {
  if (c->savedLaceState) MkvLaceStateFree(c->savedLaceState);
  c->savedLaceState = nullptr;
  c->savedTrack = 0;
}

// Whether the saved lace's block lies in the Cluster at `position`, at or behind it.
bool SavedLaceResumes(MkvFileReader* r, uint64_t position) {
  MkvClusterReader* c = r->clusters;
  MkvTrack* track = c->savedLaceState ? MkvTitleTrackByNumber(r->document, c->savedTrack) : nullptr;
  if (!track) return false;
  const uint64_t block = track->read.words[MKV_TRACK_LAST_BLOCK];
  MkvElementHeader h{};
  if (block < position || MkvStreamSeekTo(r->input, position) ||
      MkvClusterReaderReadHeader(r->input, &h) != QUOR_OK || h.id != MKV_ID_CLUSTER)
    return false;
  const uint64_t data = MkvStreamTell(r->input);
  return h.unknown || block - data < h.size;
}

}  // namespace

QuorError MkvFileReaderSetPosition(MkvFileReader* r, int blockType, int stream, int64_t* time) {
  if (!r || !time || blockType < 0 || stream < 0) return QUOR_ERR_INVALID_ARG;
  const uint32_t type = static_cast<uint32_t>(blockType);
  const uint32_t index = static_cast<uint32_t>(stream);
  MkvDocument* d = r->document;
  MkvTrack* track = MkvTitleTrackOfType(d, type, index);
  MkvTitle* title = MkvDocumentCurrentTitle(d);
  if (!track || !title || type >= MKV_BLOCK_TYPES) return QUOR_ERR_GENERAL;
  MkvClusterReader* c = r->clusters;
  const int64_t requested = *time;
  MkvClusterReaderClearFieldRewind(c);
  const bool ordered = MkvChaptersOrderedActive(d) == 1;
  if (ordered) MkvChaptersToFileTime(d, time);
  // A lace pending across tracks is saved with its track's state: when the seek lands in the
  // Cluster of that block, reading goes on with its remaining frames there (below).
  DropSavedLace(c);
  if (c->laceMode == MKV_LACE_PENDING) {
    const QuorError saved = MkvClusterReaderSaveLaceState(c);
    if (saved < 0) return saved;
    const QuorError split = MkvClusterReaderSetLaceMode(c, MKV_LACE_SPLIT, 0, 0, 0);
    if (split < 0) return split;
  }
  if (track->linkRole == 1 && c->referenceFrameTime != UINT64_MAX &&
      static_cast<int64_t>(c->referenceFrameTime) == *time) {
    DropSavedLace(c);
    return ReferenceFrameShortcut(r, track, type);
  }
  if (!MkvDocumentHasSeekIndex(d) && *time != 0) {
    const QuorError rc = MkvFileReaderBuildIndex(r);
    if (rc == QUOR_ERR_END_OF_FILE) return rc;
  }
  uint64_t pos = 0;
  QuorError rc = QUOR_OK;
  if (*time == 0 && title->directScan == 1) {
    uint64_t t = 0;
    rc = MkvClusterReaderSeekScan(c, type, track->number, &t, &pos);
    *time = static_cast<int64_t>(t);
  } else {
    rc = MkvClusterReaderFindPosition(c, type, index, time, &pos);
    if (rc == QUOR_ERR_NO_MEMORY) return rc;
  }
  // Every track reads on from the position; blocks before it are not held back. The track of
  // a saved lace whose block lies in the Cluster at the position passes over its blocks up to
  // that one (they were delivered) and goes on with the lace's remaining frames.
  MkvTrack* resumed = SavedLaceResumes(r, pos) ? MkvTitleTrackByNumber(d, c->savedTrack) : nullptr;
  if (!resumed) DropSavedLace(c);
  c->readPosition = pos;
  c->clusterTimecode = 0;
  c->typeTimes[type] = static_cast<uint64_t>(*time);
  for (auto& list : title->tracks)
    for (auto& t : list) {
      if (!t) continue;
      const uint64_t last = t->read.words[MKV_TRACK_LAST_BLOCK];
      if (t->laceState) {
        MkvLaceStateSkipRest(t->laceState, nullptr);
        if (t->laceState->mode == MKV_LACE_PENDING) t->laceState->mode = MKV_LACE_SPLIT;
      }
      t->read.savedPosition = pos;
      t->read.positionTime = static_cast<uint64_t>(*time);
      t->read.timeUnit = MkvTitleTimeUnit(d);
      t->read.words[MKV_TRACK_READ_POSITION] = pos;
      t->read.words[MKV_TRACK_CLUSTER_TIMECODE] = 0;
      t->read.words[MKV_TRACK_LAST_BLOCK] = t.get() == resumed ? last : pos;
      t->read.words[MKV_TRACK_SKIP] = 1;
      t->read.words[MKV_TRACK_TIME_SCALE] = MkvTitleTimeUnit(d);
    }
  c->seekPending = type == L1_BLOCK_VIDEO ? 1 : 0;
  c->seekTarget = static_cast<uint64_t>(*time);
  if (ordered) {
    MkvChaptersSelectChapterAt(d, requested);
    MkvChaptersToEditionTime(d, time);
  }
  return rc;
}

namespace {

// Key frames a previous-sync walk along the ReferenceFrames of a trick track may step back.
constexpr uint32_t MKV_TRICK_WALK_LIMIT = 100000;

// The key frame named by the ReferenceFrame of the BlockGroup at `position`: the position of
// its group and its time. False when there is no BlockGroup with a ReferenceTimeCode.
bool ReadReferenceFrame(MkvFileReader* r, uint64_t position, uint64_t* refPosition,
                        uint64_t* refTime) {
  QuorStream* s = r->input;
  MkvTitle* title = MkvDocumentCurrentTitle(r->document);
  MkvElementHeader g{};
  if (MkvStreamSeekTo(s, position) || MkvClusterReaderReadHeader(s, &g) != QUOR_OK ||
      g.id != MKV_ID_BLOCK_GROUP || g.size == 0 || g.unknown)
    return false;
  uint64_t at = MkvStreamTell(s);
  const uint64_t end = g.size > UINT64_MAX - at ? UINT64_MAX : at + g.size;
  uint64_t offset = 0, ticks = 0;
  bool timeSeen = false;
  while (at < end && !timeSeen) {
    MkvElementHeader h{};
    if (MkvClusterReaderReadHeader(s, &h) != QUOR_OK || h.size == 0 || h.unknown) return false;
    const uint64_t data = MkvStreamTell(s);
    at = data;
    if (h.id == MKV_ID_PREVIOUS_REF_FRAME) continue;  // its children follow
    if (h.id == MKV_ID_PREVIOUS_REF_FRAME_OFFSET || h.id == MKV_ID_PREVIOUS_REF_FRAME_TIMECODE) {
      uint64_t v = 0;
      if (h.size > 8 || EbmlReadUInt(s, h.size, &v, 0) != QUOR_OK) return false;
      if (h.id == MKV_ID_PREVIOUS_REF_FRAME_OFFSET) {
        offset = v;
      } else {
        ticks = v;
        timeSeen = true;
      }
    }
    if (h.size > UINT64_MAX - data) return false;
    at = data + h.size;
    if (MkvStreamSeekTo(s, at)) return false;
  }
  if (!timeSeen) return false;
  *refPosition = offset && offset < position ? position - offset : 0;
  *refTime = static_cast<uint64_t>(MkvTicksToTime(MkvTicks(ticks), title->timecodeScale));
  return true;
}

// The previous-sync step of a trick track: the key frame that the last key frame's
// ReferenceFrame named, or, for an earlier time, the one before it along the chain of
// ReferenceFrames. 0 with the time; 1 when the step does not apply and the seek index
// answers instead.
QuorError TrickPrevSync(MkvFileReader* r, MkvTrack* track, L1QueryValue* value) {
  MkvClusterReader* c = r->clusters;
  uint64_t time = c->referenceFrameTime, position = c->referenceFramePosition;
  for (uint32_t steps = 0; value->value.i64 < static_cast<int64_t>(time); ++steps) {
    if (position == 0 || steps == MKV_TRICK_WALK_LIMIT) return 1;
    if (!ReadReferenceFrame(r, position, &position, &time)) return 1;
  }
  value->value.i64 = static_cast<int64_t>(time);
  c->referenceFrameTime = time;
  c->referenceFramePosition = position;
  track->read.savedPosition = position;
  return QUOR_OK;
}

// The key-frame time before (previous) or after (next) the value's time on the selected video
// track: through the seek index, then, for titles without Cues, by the cluster scan.
QuorError SyncTime(MkvFileReader* r, L1QueryValue* value, bool next) {
  MkvDocument* d = r->document;
  MkvClusterReader* c = r->clusters;
  MkvTitle* title = MkvDocumentCurrentTitle(d);
  if (!title) return QUOR_ERR_GENERAL;
  MkvClusterReaderClearFieldRewind(c);
  if (!next && ++c->perReadWord == 1) {
    // The first query since a block was read: a trick track answers from its ReferenceFrames.
    MkvTrack* track = MkvTitleCurrentTrack(d);
    if (track && track->linkRole == 1 && c->referenceOffsetSeen == 1 &&
        c->referenceFrameTime != UINT64_MAX) {
      const QuorError rc = TrickPrevSync(r, track, value);
      if (rc != 1) return rc;
    }
  }
  if (!MkvDocumentHasSeekIndex(d)) {
    if (QuorError rc = MkvFileReaderBuildIndex(r)) return rc;
  }
  MkvTrack* video = MkvTitleSelectedTrack(d, L1_BLOCK_VIDEO);
  int64_t& t = value->value.i64;
  QuorError rc = QUOR_OK;
  if (MkvTitleHasAdvancedIndex(d) == 1 && MkvDocumentAdvancedIndexWanted(d) == 1) {
    if (!video) return QUOR_ERR_OUT_OF_RANGE;
    if (!next && t <= 0) return QUOR_ERR_OUT_OF_RANGE;
    const bool ordered = MkvChaptersOrderedActive(d) == 1;
    int64_t lookup = t;
    if (ordered) MkvChaptersToFileTime(d, &lookup);
    int64_t fileTime = lookup;
    if (lookup > 0) --lookup;
    uint64_t pos = 0;
    rc = MkvTitleSeekLookup(d, L1_BLOCK_VIDEO, video->index, &lookup, &pos);
    if (rc == QUOR_OK) {
      uint64_t out = 0;
      rc = MkvClusterReaderFindCueTime(c, next ? 1 : 0, pos, video->number,
                                       static_cast<uint64_t>(fileTime), &out);
      if (rc == QUOR_OK) t = static_cast<int64_t>(out);
    }
    if (rc == QUOR_OK && ordered) {
      MkvChaptersSelectChapterAt(d, t);
      MkvChaptersToEditionTime(d, &t);
    }
  } else {
    rc = next ? MkvTitleNextSyncTime(d, L1_BLOCK_VIDEO, &t) : MkvTitlePrevSyncTime(d, L1_BLOCK_VIDEO, &t);
  }
  if (title->directScan != 0) return rc;
  if (!video) return QUOR_ERR_OUT_OF_RANGE;
  title->scanMode = next ? MKV_SEEK_NEXT_KEY : MKV_SEEK_PREVIOUS_KEY;
  if (QuorError e = MkvClusterReaderEnsureClusterTable(c)) return e;
  uint64_t ut = static_cast<uint64_t>(t), pos = 0;
  rc = MkvClusterReaderSeekScan(c, L1_BLOCK_VIDEO, video->number, &ut, &pos);
  if (rc == QUOR_OK) t = static_cast<int64_t>(ut);
  return rc;
}

// The next-sync step of a trick track (a track that names a master track): counting frames
// of its DefaultDuration from the block at its saved position. 0 with the time; 1 when the
// step does not apply and the seek index answers instead; QUOR_ERR_OUT_OF_RANGE on an
// unreadable header.
QuorError TrickNextSync(MkvFileReader* r, MkvTrack* track, L1QueryValue* value) {
  MkvDocument* d = r->document;
  QuorStream* s = r->input;
  // Without a DefaultDuration there are no frames to count.
  if (track->defaultDuration == 0) return 1;
  if (QuorInputStreamSeek(s, static_cast<int64_t>(track->read.savedPosition), 0, nullptr))
    return QUOR_ERR_OUT_OF_RANGE;
  for (int guard = 0; guard < 64; ++guard) {
    MkvElementHeader h{};
    if (MkvClusterReaderReadHeader(s, &h) != QUOR_OK || h.size == 0) return QUOR_ERR_OUT_OF_RANGE;
    if (h.id == MKV_ID_PREVIOUS_REF_FRAME) {
      if (QuorInputStreamSeek(s, static_cast<int64_t>(h.size), 1, nullptr))
        return QUOR_ERR_OUT_OF_RANGE;
      continue;
    }
    if (h.id == MKV_ID_TIMECODE) {
      MkvClusterReaderReadTimecode(r->clusters, h.size, &track->read.positionTime);
      continue;
    }
    if (h.id != MKV_ID_BLOCK) continue;
    uint64_t number = 0;
    uint32_t len = 0;
    int64_t rel = 0;
    if (EbmlReadUnsignedVint(s, &number, &len, 0) != QUOR_OK ||
        EbmlReadInt(s, 2, &rel, 0) != QUOR_OK)
      return QUOR_ERR_OUT_OF_RANGE;
    const int64_t blockTime =
        MkvTicksToTime(MkvTicks(track->read.positionTime, rel), MkvDocumentCurrentTitle(d)->timecodeScale);
    const uint64_t dist = static_cast<uint64_t>(value->value.i64) - static_cast<uint64_t>(blockTime);
    if (dist > 9999999) return 1;
    uint64_t n = dist * 100 / track->defaultDuration;
    if (n == 0) n = 1;
    if (QuorInputStreamSeek(s, static_cast<int64_t>(track->read.savedPosition), 0, nullptr))
      return QUOR_ERR_OUT_OF_RANGE;
    for (uint64_t i = 0; i < n; ++i) {
      MkvElementHeader e{};
      if (MkvClusterReaderReadHeader(s, &e) != QUOR_OK || e.unknown) return 1;
      if (e.id == MKV_ID_CLUSTER) {
        if (MkvClusterReaderReadHeader(s, &e) != QUOR_OK || e.unknown) return 1;
        if (e.id == MKV_ID_TIMECODE) {
          MkvClusterReaderReadTimecode(r->clusters, e.size, &track->read.positionTime);
          if (MkvClusterReaderReadHeader(s, &e) != QUOR_OK || e.unknown) return 1;
        }
      }
      if (e.id != MKV_ID_BLOCK_GROUP && e.id != MKV_ID_SIMPLE_BLOCK) return 1;
      if (QuorInputStreamSeek(s, static_cast<int64_t>(e.size), 1, nullptr)) return 1;
    }
    uint64_t at = 0;
    QuorInputStreamTell(s, &at);
    track->read.savedPosition = at;
    value->value.i64 = blockTime + static_cast<int64_t>(n * (track->defaultDuration / 100));
    return QUOR_OK;
  }
  return 1;
}

}  // namespace

QuorError MkvFileReaderPrevSyncTime(MkvFileReader* r, L1QueryValue* value) {
  if (!r || !value || !r->clusters || !r->document) return QUOR_ERR_GENERAL;
  return SyncTime(r, value, false);
}

QuorError MkvFileReaderNextSyncTime(MkvFileReader* r, L1QueryValue* value) {
  if (!r || !value || !r->clusters || !r->document) return QUOR_ERR_GENERAL;
  MkvTrack* track = MkvTitleCurrentTrack(r->document);
  if (track && track->linkRole == 1 && track->read.savedPosition != 0) {
    const QuorError rc = TrickNextSync(r, track, value);
    if (rc != 1) return rc;
  }
  return SyncTime(r, value, true);
}

QuorError MkvFileReaderSetInfo(MkvFileReader* r, uint32_t qid, L1QueryValue* value, int index) {
  if (!r || !value) return QUOR_ERR_INVALID_ARG;
  MkvDocument* d = r->document;
  const uint32_t ui = static_cast<uint32_t>(index);
  switch (qid) {
    case VEK_QID_SET_HTTP_AUTH:
      return QuorInputStreamSetInfo(r->input, qid, *value);
    case VEK_QID_SET_INDX_GAP:
      return MkvDocumentSetIndexGap(d, value->value.u64);
    case VEK_QID_USE_HIERARCHICAL_INDEX:
      return MkvDocumentSetAdvancedIndexWanted(d, value->value.u8);
    case VEK_QID_DELACE_BLOCKS:
      return MkvDocumentSetDelaceBlocks(d, value->value.u32);
    case VEK_QID_MKV_COMBINE_FIELDS:
      return MkvTitleSetFieldHandling(d, value->value.u32 != 0);
    case VEK_QID_TAGS_SET_CURRENTTAGIDX:
      return MkvTitleSelectTag(d, value->value.u32);
    case VEK_QID_TAGS_SET_SIMPLETAGID:
      return MkvTitleSelectSimpleTag(d, value->value.u64);
    case VEK_QID_EDITIONENTRY_SET_PLAYLIST_IDX:
      return MkvChaptersSelectEdition(d, ui);
    case VEK_QID_PLAYLISTS_SET_PLAYLIST_IDX:
      return MkvChaptersSelectOrderedEdition(d, ui);
    case VEK_QID_CHAPTERS_SET_CHAPTER_IDX:
      return MkvChaptersSelectChapter(d, ui);
    case VEK_QID_PLAYLISTS_SET_ALLOW_ORDERED_FLAG:
      if (!MkvDocumentHasSeekIndex(d)) {
        if (QuorError rc = MkvFileReaderBuildIndex(r)) return rc;
      }
      return MkvTitleSetOrderedPlayback(d, ui);
    default:
      return QUOR_OK;
  }
}

QuorError MkvFileReaderCurrentEditionIndex(MkvFileReader* r, uint32_t* index) {
  if (!r || !index) return QUOR_ERR_INVALID_ARG;
  *index = MkvTitleCurrentEditionIndex(r->document);
  return QUOR_OK;
}

double MkvFileReaderGetDuration(MkvFileReader* r) {
  return r ? MkvTitleGetDuration(r->document) : 0.0;
}

int64_t MkvFileReaderGetTimecodeScale(MkvFileReader* r) {
  return r ? static_cast<int64_t>(MkvTitleTimeUnit(r->document)) : 0;
}

int64_t MkvFileReaderGetDurationTime(MkvFileReader* r) {
  MkvTitle* t = r ? MkvDocumentCurrentTitle(r->document) : nullptr;
  return t ? MkvDurationToTime(MkvTitleGetDuration(r->document), t->timecodeScale) : 0;
}

QuorError MkvFileReaderGetSegmentUid(MkvFileReader* r, uint8_t* uid) {
  return CopyUid(r, uid, MkvTitleGetSegmentUid);
}
QuorError MkvFileReaderGetPrevUid(MkvFileReader* r, uint8_t* uid) {
  return CopyUid(r, uid, MkvTitleGetPrevUid);
}
QuorError MkvFileReaderGetNextUid(MkvFileReader* r, uint8_t* uid) {
  return CopyUid(r, uid, MkvTitleGetNextUid);
}

QuorError MkvFileReaderGetFileName(MkvFileReader* r, char* buffer, uint32_t capacity) {
  if (!r || !buffer || capacity == 0) return QUOR_ERR_INVALID_ARG;
  buffer[0] = 0;
  L1QueryValue v{};
  v.valueType = 10;
  v.size = capacity;
  v.value.ptr = buffer;
  return QuorInputStreamGetInfo(r->input, VEK_QID_STREAM_GET_FILENAME, &v);
}
