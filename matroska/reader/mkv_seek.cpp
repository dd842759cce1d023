// Seeking and chapter playback: seek-index lookups, the CuePoint walk, the Cluster scans and
// the chapter checks of ordered playback.
#include "matroska/reader/mkv_seek.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "matroska/reader/mkv_chapters.h"
#include "matroska/reader/mkv_ebml_read.h"
#include "matroska/reader/mkv_time.h"

namespace {

constexpr uint32_t kCuePoint = 0xBB;
constexpr uint32_t kCueTime = 0xB3;
constexpr uint32_t kCueTrackPositions = 0xB7;
constexpr uint32_t kCueTrack = 0xF7;
constexpr uint32_t kCueClusterPosition = 0xF1;
constexpr uint32_t kInfo = 0x1549A966;
constexpr uint32_t kSeekHead = 0x114D9B74;
constexpr uint32_t kTagsOrOther[] = {0x1254C367, 0x1043A770, 0x1941A469, 0x2AD1D3};

QuorStream* StreamOf(const MkvClusterReader* r) {
  return MkvClusterReaderStreamOf(r);
}
constexpr auto SeekTo = MkvStreamSeekTo;
constexpr auto TellOf = MkvStreamTell;
constexpr auto SegmentEnd = MkvTitleDataEnd;

// Time of a cue or cluster in a scan, as the block reader times a block: trunc(ticks x track
// scale) x TimecodeScale.
int64_t ScanTime(const MkvTitle* t, double trackScale, int64_t ticks) {
  return MkvTrackTicksToTime(ticks, t->timecodeScale, trackScale);
}

double TrackScaleOf(MkvDocument* d, uint32_t trackNumber) {
  MkvTrack* t = MkvTitleTrackByNumber(d, trackNumber);
  return t && t->timecodeScale > 0 ? t->timecodeScale : 1.0;
}

bool ReadUInt(QuorStream* s, uint64_t size, uint64_t* v) {
  return size <= 8 && EbmlReadUInt(s, size, v, 0) == QUOR_OK;
}

// A Block or SimpleBlock header: the track number, the relative timecode and the flag byte.
bool ReadBlockHeader(QuorStream* s, uint64_t* track, int64_t* relative, uint64_t* flags) {
  uint32_t len = 0;
  if (EbmlReadUnsignedVint(s, track, &len, 0) != QUOR_OK || len == 0) return false;
  if (EbmlReadInt(s, 2, relative, 0) != QUOR_OK) return false;
  return !flags || EbmlReadUInt(s, 1, flags, 0) == QUOR_OK;
}

// Elements the scans pass over at the Segment's top level.
bool TopLevelPassedOver(uint32_t id) {
  if (id == MKV_ID_VOID || id == MKV_ID_CRC32 || id == MKV_ID_PREV_SIZE || id == MKV_ID_POSITION ||
      id == kSeekHead || id == kInfo || id == MKV_ID_TRACKS || id == MKV_ID_CUES)
    return true;
  for (uint32_t other : kTagsOrOther)
    if (id == other) return true;
  return false;
}

// The Cluster at a position: its data start, data end and Timecode (ticks). False when the
// bytes there are not a Cluster with a Timecode before its first block.
struct ClusterHead {
  uint64_t data, end;
  uint64_t timecode;
  bool timecodeSeen;
};

bool ReadClusterHead(QuorStream* s, uint64_t position, uint64_t limit, ClusterHead* c) {
  if (SeekTo(s, position) != QUOR_OK) return false;
  MkvElementHeader h{};
  if (MkvClusterReaderReadHeader(s, &h) != QUOR_OK || h.id != MKV_ID_CLUSTER) return false;
  c->data = TellOf(s);
  c->end = h.unknown || h.size > limit - c->data ? limit : c->data + h.size;
  c->timecodeSeen = false;
  for (int i = 0; i < 8; ++i) {
    const uint64_t at = TellOf(s);
    if (at >= c->end) return false;
    MkvElementHeader k{};
    if (MkvClusterReaderReadHeader(s, &k) != QUOR_OK || k.unknown) return false;
    const uint64_t kd = TellOf(s);
    if (k.id == MKV_ID_TIMECODE) {
      if (!ReadUInt(s, k.size, &c->timecode)) return false;
      c->timecodeSeen = true;
      return true;
    }
    if (k.id != MKV_ID_CRC32 && k.id != MKV_ID_VOID && k.id != MKV_ID_POSITION &&
        k.id != MKV_ID_PREV_SIZE)
      return false;
    if (SeekTo(s, kd + k.size) != QUOR_OK) return false;
  }
  return false;
}

}  // namespace

// ---- title lookups ----------------------------------------------------------------------

QuorError MkvTitleSeekLookup(MkvDocument* d, uint32_t type, uint32_t index, int64_t* time,
                             uint64_t* position) {
  MkvTitle* t = MkvDocumentCurrentTitle(d);
  if (!t || !time) return QUOR_ERR_INVALID_ARG;
  if (!t->seekIndex) return QUOR_OK;
  MkvTrack* track = MkvTitleTrackOfType(d, type, index);
  if (type != L1_BLOCK_VIDEO) {
    if (MkvTrack* video = MkvTitleSelectedTrack(d, L1_BLOCK_VIDEO)) track = video;
  }
  if (!track) return QUOR_ERR_GENERAL;
  uint64_t pos = 0;
  const QuorError rc = t->seekIndex->Lookup(t->seekIndex, time, track->number, &pos,
                                            t->timecodeScale, track->timecodeScale, MKV_SEEK_AT_OR_BEFORE);
  if (rc != QUOR_OK) return rc;
  const uint64_t base = MkvDocumentAdvancedIndexWanted(d) && MkvTitleHasAdvancedIndex(d)
                            ? t->cuesElementPosition
                            : t->segmentDataPosition;
  if (position) *position = pos > UINT64_MAX - base ? UINT64_MAX : pos + base;
  return QUOR_OK;
}

QuorError MkvTitleSyncTime(MkvDocument* d, uint32_t type, uint32_t mode, int64_t* time) {
  MkvTitle* t = MkvDocumentCurrentTitle(d);
  if (!t || !time) return QUOR_ERR_INVALID_ARG;
  const bool ordered = MkvChaptersOrderedActive(d) == 1;
  if (ordered) MkvChaptersToFileTime(d, time);
  t->scanMode = mode;
  if (!t->seekIndex) return QUOR_ERR_GENERAL;
  if (mode == 0 && !ordered && *time == 0) return QUOR_ERR_GENERAL;
  MkvTrack* track = MkvTitleSelectedTrack(d, type);
  if (!track) return QUOR_ERR_GENERAL;
  QuorError rc =
      t->seekIndex->Lookup(t->seekIndex, time, track->number, nullptr, t->timecodeScale,
                           track->timecodeScale, mode == 0 ? MKV_SEEK_BEFORE : MKV_SEEK_AFTER);
  if (rc != QUOR_OK && ordered) {
    MkvEdition* e = MkvChaptersCurrentEdition(d);
    MkvChapter* c = MkvChaptersCurrentChapter(d);
    if (!e || !c) return rc;
    if (mode == 0 && *time == 0 && e->currentChapter != 0) {
      *time = static_cast<int64_t>(c->timeEnd / 100);
      MkvChaptersGoPrevious(d);
      return MkvChaptersToEditionTime(d, time);
    }
    if (mode == 1) {
      if (e->currentChapter != 0 && e->currentChapter + 1 >= e->chapterCount) return rc;
      *time = static_cast<int64_t>(c->timeEnd / 100);
      rc = QUOR_OK;
    }
  }
  if (rc != QUOR_OK) return rc;
  return ordered ? MkvChaptersToEditionTime(d, time) : QUOR_OK;
}

QuorError MkvTitlePrevSyncTime(MkvDocument* d, uint32_t type, int64_t* time) {
  return MkvTitleSyncTime(d, type, 0, time);
}

QuorError MkvTitleNextSyncTime(MkvDocument* d, uint32_t type, int64_t* time) {
  return MkvTitleSyncTime(d, type, 1, time);
}

// ---- index build --------------------------------------------------------------------------

QuorError MkvClusterReaderBuildIndex(MkvClusterReader* r) {
  if (!r) return QUOR_ERR_GENERAL;
  MkvDocument* d = r->document;
  MkvTitle* t = MkvDocumentCurrentTitle(d);
  if (!t) return QUOR_ERR_GENERAL;
  QuorError rc = QUOR_OK;
  if (MkvTitleHasAdvancedIndex(d) == 1 && MkvDocumentAdvancedIndexWanted(d) != 0) {
    rc = MkvClusterReaderParseAdvancedIndex(r, t->advancedIndexPosition, t->advancedIndexSize);
  } else if (t->cuesPosition && t->cuesSize) {
    rc = MkvClusterReaderParseCues(r, t->cuesPosition, t->cuesSize);
    // Lookups walk the points in order: points stored out of time order are sorted.
    if (t->seekIndex && t->seekIndex->priv &&
        *static_cast<uint32_t*>(t->seekIndex->priv) == MKV_SEEK_INDEX_MAGIC &&
        t->seekIndex->Create == MkvSeekIndexList) {
      auto* l = static_cast<MkvSeekIndexListState*>(t->seekIndex->priv);
      auto before = [](const MkvSeekIndexListPoint& a, const MkvSeekIndexListPoint& b) {
        return a.time < b.time;
      };
      if (!std::is_sorted(l->points.begin(), l->points.end(), before))
        std::stable_sort(l->points.begin(), l->points.end(), before);
    }
  }
  if (t->cuesSize == 0) t->directScan = 0;
  return rc;
}

QuorError MkvClusterReaderEnsureClusterTable(MkvClusterReader* r) {
  MkvTitle* t = r ? MkvDocumentCurrentTitle(r->document) : nullptr;
  if (!t) return QUOR_ERR_GENERAL;
  if (t->clusterTable.size() == MKV_CLUSTER_TABLE_SIZE) return QUOR_OK;
  try {
    t->clusterTable.assign(MKV_CLUSTER_TABLE_SIZE, MkvClusterEntry{0, 0});
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  }
  t->clusterCount = 0;
  return QUOR_OK;
}

QuorError MkvClusterReaderReadTimecode(MkvClusterReader* r, uint64_t size, uint64_t* value) {
  if (!r || !value) return QUOR_ERR_INVALID_ARG;
  *value = 0;
  uint64_t v = 0;
  if (ReadUInt(StreamOf(r), size, &v)) *value = v;
  return QUOR_OK;
}

// ---- cue walks ------------------------------------------------------------------------------

namespace {

// One CuePoint: its time (ticks) and the cluster position of the track's CueTrackPositions.
struct CueRead {
  bool timeSeen = false, match = false;
  uint64_t ticks = 0, position = 0;
};

// Reads the CuePoint whose data lies in [data, end). Every CueTrackPositions is looked at.
void ReadCuePoint(QuorStream* s, uint64_t data, uint64_t end, uint32_t track, CueRead* cue) {
  uint64_t at = data;
  while (at < end) {
    if (SeekTo(s, at) != QUOR_OK) return;
    MkvElementHeader h{};
    if (MkvClusterReaderReadHeader(s, &h) != QUOR_OK || h.unknown) return;
    const uint64_t d = TellOf(s);
    if (h.size > end - d) return;
    if (h.id == kCueTime) {
      cue->timeSeen = ReadUInt(s, h.size, &cue->ticks);
    } else if (h.id == kCueTrackPositions) {
      uint64_t k = d;
      bool mine = false, havePos = false;
      uint64_t pos = 0;
      while (k < d + h.size) {
        if (SeekTo(s, k) != QUOR_OK) break;
        MkvElementHeader c{};
        if (MkvClusterReaderReadHeader(s, &c) != QUOR_OK || c.unknown) break;
        const uint64_t cd = TellOf(s);
        if (c.size > d + h.size - cd) break;
        uint64_t v = 0;
        if (c.id == kCueTrack && ReadUInt(s, c.size, &v)) mine = v == track;
        if (c.id == kCueClusterPosition && ReadUInt(s, c.size, &v)) {
          pos = v;
          havePos = true;
        }
        k = cd + c.size;
      }
      if (mine && havePos && !cue->match) {
        cue->match = true;
        cue->position = pos;
      }
    }
    at = d + h.size;
  }
}

// Walks the CuePoints from a position to the end of the Cues, calling visit(time, position)
// for each one that names the track, until visit answers true.
template <typename Visit>
void WalkCues(MkvClusterReader* r, uint64_t from, uint32_t track, double trackScale, Visit visit) {
  QuorStream* s = StreamOf(r);
  MkvTitle* t = MkvDocumentCurrentTitle(r->document);
  uint64_t end = SegmentEnd(t);
  if (t->cuesPosition && t->cuesSize && t->cuesSize <= UINT64_MAX - t->cuesPosition &&
      from >= t->cuesPosition && from < t->cuesPosition + t->cuesSize)
    end = t->cuesPosition + t->cuesSize;
  uint64_t at = from;
  while (at < end) {
    if (SeekTo(s, at) != QUOR_OK) return;
    MkvElementHeader h{};
    if (MkvClusterReaderReadHeader(s, &h) != QUOR_OK || h.id != kCuePoint || h.unknown) return;
    const uint64_t data = TellOf(s);
    if (h.size > end - data) return;
    CueRead cue;
    ReadCuePoint(s, data, data + h.size, track, &cue);
    if (cue.timeSeen && cue.match) {
      const int64_t time = ScanTime(t, trackScale, MkvTicks(cue.ticks));
      const uint64_t base = t->segmentDataPosition;
      const uint64_t pos = cue.position > UINT64_MAX - base ? UINT64_MAX : cue.position + base;
      if (visit(time, pos)) return;
    }
    at = data + h.size;
  }
}

}  // namespace

QuorError MkvClusterReaderFindCue(MkvClusterReader* r, uint64_t cuesPosition, uint32_t,
                                  uint32_t trackNumber, uint64_t* time, uint64_t* position) {
  if (!r || !time || !position || !MkvDocumentCurrentTitle(r->document))
    return QUOR_ERR_INVALID_ARG;
  const int64_t target = static_cast<int64_t>(*time);
  int64_t best = -1;
  uint64_t bestPos = 0;
  bool found = false;
  WalkCues(r, cuesPosition, trackNumber, TrackScaleOf(r->document, trackNumber),
           [&](int64_t t, uint64_t pos) {
             found = true;
             if (best <= target && target < t) {
               if (best == -1) {
                 best = t;
                 bestPos = pos;
               }
               return true;
             }
             best = t;
             bestPos = pos;
             return false;
           });
  *time = static_cast<uint64_t>(best);
  *position = bestPos;
  return found ? QUOR_OK : QUOR_ERR_GENERAL;
}

QuorError MkvClusterReaderFindCueTime(MkvClusterReader* r, uint32_t direction,
                                      uint64_t cuesPosition, uint32_t trackNumber, uint64_t time,
                                      uint64_t* out) {
  if (!r || !out || !MkvDocumentCurrentTitle(r->document)) return QUOR_ERR_INVALID_ARG;
  const int64_t target = static_cast<int64_t>(time);
  int64_t best = -1;
  bool found = false;
  WalkCues(r, cuesPosition, trackNumber, TrackScaleOf(r->document, trackNumber),
           [&](int64_t t, uint64_t) {
             if (direction == 1 ? (best <= target && target < t) : (best < target && target <= t)) {
               found = true;
               if (direction == 1 || best == -1) best = t;
               return true;
             }
             best = t;
             return false;
           });
  *out = static_cast<uint64_t>(best);
  return found ? QUOR_OK : QUOR_ERR_GENERAL;
}

// ---- cluster scans ------------------------------------------------------------------------

namespace {

// The first block of a Cluster whose Timecode was just read: its time, for the direct scan.
// The element of the block is left unread. -1 after an unexpected child.
QuorError FirstBlockTime(QuorStream* s, const MkvTitle* t, double scale, uint64_t end,
                         uint64_t timecode, int64_t* time) {
  *time = ScanTime(t, scale, MkvTicks(timecode));
  for (;;) {
    const uint64_t at = TellOf(s);
    if (at >= end) return QUOR_OK;
    MkvElementHeader h{};
    if (MkvClusterReaderReadHeader(s, &h) != QUOR_OK) return QUOR_OK;
    const uint64_t data = TellOf(s);
    if (h.id == MKV_ID_SIMPLE_BLOCK) return QUOR_OK;
    if (h.id == MKV_ID_BLOCK_GROUP) {
      // The group's children before its Block are passed over.
      uint64_t k = data;
      const uint64_t groupEnd = h.unknown ? end : std::min(end, data + h.size);
      while (k < groupEnd) {
        if (SeekTo(s, k) != QUOR_OK) return QUOR_OK;
        MkvElementHeader c{};
        if (MkvClusterReaderReadHeader(s, &c) != QUOR_OK || c.unknown) return QUOR_OK;
        if (c.id == MKV_ID_BLOCK) {
          uint64_t track = 0;
          int64_t rel = 0;
          if (ReadBlockHeader(s, &track, &rel, nullptr))
            *time = ScanTime(t, scale, MkvTicks(timecode, rel));
          return QUOR_OK;
        }
        k = TellOf(s) + c.size;
      }
      return QUOR_OK;
    }
    if (h.unknown) return QUOR_ERR_GENERAL;
    if (h.id == MKV_ID_PREV_SIZE || h.id == MKV_ID_POSITION || h.id == MKV_ID_VOID ||
        h.id == MKV_ID_CRC32 || h.id == MKV_ID_TIMECODE) {
      if (SeekTo(s, data + h.size) != QUOR_OK) return QUOR_OK;
      continue;
    }
    return QUOR_ERR_GENERAL;
  }
}

QuorError DirectScan(MkvClusterReader* r, MkvTitle* t, double scale, uint64_t* time,
                     uint64_t* position) {
  QuorStream* s = StreamOf(r);
  const int64_t target = static_cast<int64_t>(*time);
  const uint64_t end = SegmentEnd(t);
  int64_t prevTime = -1;
  uint64_t prevData = 0;
  bool havePrev = false;
  uint64_t at = t->firstClusterPosition;
  int64_t lastTime = 0;
  uint64_t lastData = 0;
  while (at < end) {
    if (SeekTo(s, at) != QUOR_OK) break;
    MkvElementHeader h{};
    if (MkvClusterReaderReadHeader(s, &h) != QUOR_OK || h.id != MKV_ID_CLUSTER) break;
    const uint64_t data = TellOf(s);
    const uint64_t clusterEnd = h.unknown || h.size > end - data ? end : data + h.size;
    uint64_t timecode = 0;
    // Children before the Timecode (CRC-32, Void, Position, PrevSize) are passed over.
    QuorError rc = QUOR_OK;
    for (;;) {
      MkvElementHeader c{};
      if (TellOf(s) >= clusterEnd || MkvClusterReaderReadHeader(s, &c) != QUOR_OK || c.unknown) {
        rc = QUOR_ERR_GENERAL;
        break;
      }
      const uint64_t cd = TellOf(s);
      if (c.id == MKV_ID_TIMECODE) {
        if (!ReadUInt(s, c.size, &timecode)) rc = QUOR_ERR_GENERAL;
        break;
      }
      if (c.id != MKV_ID_CRC32 && c.id != MKV_ID_VOID && c.id != MKV_ID_POSITION &&
          c.id != MKV_ID_PREV_SIZE) {
        rc = QUOR_ERR_GENERAL;
        break;
      }
      if (SeekTo(s, cd + c.size) != QUOR_OK) {
        rc = QUOR_ERR_GENERAL;
        break;
      }
    }
    const int64_t clusterTime = ScanTime(t, scale, MkvTicks(timecode));
    int64_t first = clusterTime;
    if (rc == QUOR_OK) rc = FirstBlockTime(s, t, scale, clusterEnd, timecode, &first);
    lastTime = clusterTime;
    lastData = data;
    if (rc != QUOR_OK) {
      *position = data;
      *time = static_cast<uint64_t>(clusterTime);
      return QUOR_ERR_GENERAL;
    }
    if (prevTime <= target && target < first) {
      *position = havePrev ? prevData : 0;
      *time = static_cast<uint64_t>(havePrev ? prevTime : clusterTime);
      return QUOR_OK;
    }
    prevTime = clusterTime;
    prevData = data;
    havePrev = true;
    if (clusterEnd <= at) break;
    at = clusterEnd;
  }
  *position = lastData;
  *time = static_cast<uint64_t>(lastTime);
  return QUOR_OK;
}

// A key frame a fine scan met: its Cluster's element position and its time.
struct KeyFrame {
  uint64_t position;
  int64_t time;
};

// BlockAdditionID: like a reference-frame element, it may stand in front of a group's Block.
constexpr uint32_t kBlockAdditionId = 0xCB;

// Whether a ReferenceBlock stands among a group's elements from `from` to the group's end.
bool ReferenceBlockFollows(QuorStream* s, uint64_t from, uint64_t groupEnd) {
  for (uint64_t at = from; at < groupEnd;) {
    MkvElementHeader sib{};
    if (SeekTo(s, at) != QUOR_OK || MkvClusterReaderReadHeader(s, &sib) != QUOR_OK || sib.unknown)
      return false;
    if (sib.id == MKV_ID_REFERENCE_BLOCK) return true;
    at = TellOf(s) + sib.size;
  }
  return false;
}

// Whether the BlockGroup with its data from `data` to `groupEnd` holds a key frame of the track:
// its Block (the first child, or the second behind one reference-frame or BlockAdditionID
// element) is of the track and no ReferenceBlock follows it in its group (a BlockDuration may
// stand between them). *relative receives the Block's relative time.
bool GroupKeyFrameOfTrack(QuorStream* s, uint64_t data, uint64_t groupEnd, uint32_t track,
                          int64_t* relative) {
  uint64_t k = data;
  MkvElementHeader c{};
  bool block = false;
  for (int i = 0; i < 2 && k < groupEnd; ++i) {
    if (SeekTo(s, k) != QUOR_OK || MkvClusterReaderReadHeader(s, &c) != QUOR_OK || c.unknown)
      break;
    if (c.id == MKV_ID_BLOCK) {
      block = true;
      break;
    }
    if (c.id != MKV_ID_PREVIOUS_REF_FRAME && c.id != kBlockAdditionId) break;
    k = TellOf(s) + c.size;
  }
  if (!block) return false;
  const uint64_t blockEnd = TellOf(s) + c.size;
  uint64_t number = 0;
  if (!ReadBlockHeader(s, &number, relative, nullptr) || number != track) return false;
  return !ReferenceBlockFollows(s, blockEnd, groupEnd);
}

// Whether the block element h (data from `data` to `next`) is a key frame of the track. Once a
// title has shown BlockGroups, its SimpleBlocks and bare Blocks are not taken for key frames.
bool KeyFrameOfTrack(QuorStream* s, MkvTitle* t, const MkvElementHeader& h, uint64_t data,
                     uint64_t next, uint32_t track, int64_t* relative) {
  if (h.id == MKV_ID_BLOCK_GROUP) {
    t->blockGroupSeen = 1;
    return GroupKeyFrameOfTrack(s, data, next, track, relative);
  }
  if (t->blockGroupSeen) return false;
  uint64_t number = 0;
  uint64_t flags = 0;
  return ReadBlockHeader(s, &number, relative, &flags) && number == track && (flags & 0x80);
}

// Where a fine scan stands: the element it reads next, the Cluster it is in (its table entry,
// position, end and Timecode) and the key frames it has met.
struct FineScanWalk {
  MkvTitle* t;
  QuorStream* s;
  uint32_t track;
  double scale;
  uint32_t mode;
  int64_t target;
  uint64_t end;
  uint64_t index;
  uint64_t at;
  KeyFrame best{0, -1};
  KeyFrame first{0, -1};
  bool haveBest = false;
  bool haveFirst = false;
  uint64_t clusterPos = 0;
  uint64_t clusterEnd = 0;
  uint64_t timecode = 0;
  bool inCluster = false;
};

enum class ScanStep {
  kOn,          // read the element at `at`
  kStepBack,    // a backward mode moved to the previous Cluster of the table
  kStop,        // the answer is the best key frame met (if any)
  kOutOfRange,  // no key frame answers
  kAnswered,    // the next key frame after the target is the answer
};

// Past the end of the current Cluster: the forward mode goes on into the next one; the
// backward modes stop at an answer, else step back one Cluster through the table (a target
// before the first key frame is answered by that frame at or before).
ScanStep LeaveCluster(FineScanWalk& w) {
  w.inCluster = false;
  if (w.mode == MKV_SEEK_NEXT_KEY) {
    ++w.index;
    return ScanStep::kOn;
  }
  if (w.haveBest) return ScanStep::kStop;
  if (w.index == 0) {
    if (w.mode == MKV_SEEK_KEY_AT_OR_BEFORE && w.haveFirst) {
      w.best = w.first;
      w.haveBest = true;
      return ScanStep::kStop;
    }
    return ScanStep::kOutOfRange;
  }
  --w.index;
  w.at = w.t->clusterTable[w.index].position;
  return ScanStep::kStepBack;
}

// A Cluster header at w.at: the scan enters it; the forward mode enters it in the title's
// cluster table as it goes.
void EnterCluster(FineScanWalk& w, uint64_t data, uint64_t next) {
  MkvTitle* t = w.t;
  if (w.inCluster && w.mode == MKV_SEEK_NEXT_KEY) ++w.index;
  w.clusterPos = w.at;
  w.clusterEnd = next;
  w.inCluster = true;
  w.timecode = 0;
  if (w.mode == MKV_SEEK_NEXT_KEY && w.index < MKV_CLUSTER_TABLE_SIZE) {
    if (w.index == t->clusterCount) t->clusterTable[w.index].time = INT64_MIN;
    if (w.index <= t->clusterCount) t->clusterTable[w.index].position = w.at;
  }
  w.at = data;
}

// The Cluster's Timecode; the forward mode completes the table entry of a new Cluster with it.
void ReadClusterTimecode(FineScanWalk& w, uint64_t size) {
  MkvTitle* t = w.t;
  if (!ReadUInt(w.s, size, &w.timecode)) w.timecode = 0;
  if (w.mode == MKV_SEEK_NEXT_KEY && w.index == t->clusterCount &&
      t->clusterCount < MKV_CLUSTER_TABLE_SIZE &&
      t->clusterTable[w.index].position == w.clusterPos) {
    t->clusterTable[w.index].time = ScanTime(t, w.scale, MkvTicks(w.timecode));
    ++t->clusterCount;
  }
}

// A key frame at time bt in the current Cluster, weighed by the seek mode: true when it is the
// answer of the forward mode (the first key frame after the target).
bool OfferKeyFrame(FineScanWalk& w, int64_t bt) {
  if (!w.haveFirst) {
    w.first = {w.clusterPos, bt};
    w.haveFirst = true;
  }
  if (w.mode == MKV_SEEK_NEXT_KEY && bt > w.target) {
    w.best = {w.clusterPos, bt};
    w.haveBest = true;
    return true;
  }
  if ((w.mode == MKV_SEEK_PREVIOUS_KEY && bt < w.target) ||
      (w.mode == MKV_SEEK_KEY_AT_OR_BEFORE && bt <= w.target)) {
    if (!w.haveBest || bt >= w.best.time) w.best = {w.clusterPos, bt};
    w.haveBest = true;
  }
  return false;
}

// Reads the element at w.at and moves on past it (into it, for a Cluster).
ScanStep ScanElement(FineScanWalk& w) {
  QuorStream* s = w.s;
  if (w.at >= w.end || SeekTo(s, w.at) != QUOR_OK) return ScanStep::kStop;
  MkvElementHeader h{};
  if (MkvClusterReaderReadHeader(s, &h) != QUOR_OK) return ScanStep::kStop;
  const uint64_t data = TellOf(s);
  const uint64_t next = h.unknown || h.size > w.end - data ? w.end : data + h.size;
  switch (h.id) {
    case MKV_ID_CLUSTER:
      EnterCluster(w, data, next);
      return ScanStep::kOn;
    case MKV_ID_TIMECODE:
      ReadClusterTimecode(w, h.size);
      w.at = next;
      return ScanStep::kOn;
    case MKV_ID_SIMPLE_BLOCK:
    case MKV_ID_BLOCK:
    case MKV_ID_BLOCK_GROUP: {
      int64_t rel = 0;
      const bool key = KeyFrameOfTrack(s, w.t, h, data, next, w.track, &rel);
      if (key && w.inCluster &&
          OfferKeyFrame(w, ScanTime(w.t, w.scale, MkvTicks(w.timecode, rel)))) {
        return ScanStep::kAnswered;
      }
      w.at = next;
      return ScanStep::kOn;
    }
    default:
      if (h.id == MKV_ID_BLOCK_DURATION || h.id == MKV_ID_REFERENCE_BLOCK ||
          TopLevelPassedOver(h.id)) {
        w.at = next;
        return ScanStep::kOn;
      }
      return ScanStep::kStop;  // an element the scan does not know
  }
}

// Walks the Clusters from table entry `index` on for the key frames of one track, with the
// title's seek mode.
QuorError FineScan(MkvClusterReader* r, MkvTitle* t, uint32_t track, double scale, uint64_t index,
                   int64_t target, uint64_t* time, uint64_t* position) {
  FineScanWalk w{t, StreamOf(r), track, scale, t->scanMode, target, SegmentEnd(t), index,
                 t->clusterTable[index].position};
  // Each Cluster is entered once per scan; stepping back is bounded by the table index.
  for (uint64_t steps = 0; steps < (uint64_t{1} << 40); ++steps) {
    if (w.inCluster && w.at >= w.clusterEnd) {
      const ScanStep left = LeaveCluster(w);
      if (left == ScanStep::kOutOfRange) return QUOR_ERR_OUT_OF_RANGE;
      if (left == ScanStep::kStop) break;
      if (left == ScanStep::kStepBack) continue;
    }
    // Anything but kOn ends the walk: an answer, or an element the scan cannot go past.
    if (ScanElement(w) != ScanStep::kOn) break;
  }
  if (!w.haveBest) return QUOR_ERR_OUT_OF_RANGE;
  *position = w.best.position;
  *time = static_cast<uint64_t>(w.best.time);
  return QUOR_OK;
}

QuorError TableScan(MkvClusterReader* r, MkvTitle* t, uint32_t track, double scale, uint64_t* time,
                    uint64_t* position) {
  if (t->clusterTable.size() != MKV_CLUSTER_TABLE_SIZE) return QUOR_ERR_GENERAL;
  if (t->clusterCount > MKV_CLUSTER_TABLE_SIZE) return QUOR_ERR_GENERAL;
  const int64_t target = static_cast<int64_t>(*time);
  std::vector<MkvClusterEntry>& table = t->clusterTable;
  const uint64_t count = t->clusterCount;
  for (uint64_t i = 0; i + 1 < count; ++i)
    if (table[i].time <= target && target < table[i + 1].time)
      return FineScan(r, t, track, scale, i, target, time, position);
  // Extend the table from the last known Cluster.
  QuorStream* s = StreamOf(r);
  const uint64_t end = SegmentEnd(t);
  uint64_t index = count ? count - 1 : 0;
  uint64_t at = count ? table[count - 1].position : t->firstClusterPosition;
  while (at < end) {
    if (SeekTo(s, at) != QUOR_OK) break;
    MkvElementHeader h{};
    if (MkvClusterReaderReadHeader(s, &h) != QUOR_OK) break;
    const uint64_t data = TellOf(s);
    if (h.unknown && h.id != MKV_ID_CLUSTER) break;
    const uint64_t next = h.unknown || h.size > end - data ? end : data + h.size;
    if (h.id == MKV_ID_CLUSTER) {
      ClusterHead c{};
      if (!ReadClusterHead(s, at, end, &c)) break;
      const int64_t ct = ScanTime(t, scale, MkvTicks(c.timecode));
      if (index == t->clusterCount) {
        if (target < ct) return FineScan(r, t, track, scale, index ? index - 1 : 0, target, time,
                                         position);
        if (t->clusterCount >= MKV_CLUSTER_TABLE_SIZE) {
          // A full table: the rest of the Segment is scanned from its last entry.
          break;
        }
        table[index] = {ct, at};
        ++t->clusterCount;
      }
      index = t->clusterCount;
      if (next <= at) break;
      at = next;
      continue;
    }
    if (!TopLevelPassedOver(h.id) || next <= at) break;
    at = next;
  }
  // The target lies in or after the last Cluster: its key frames answer.
  if (t->clusterCount == 0) return QUOR_ERR_OUT_OF_RANGE;
  return FineScan(r, t, track, scale, t->clusterCount - 1, target, time, position);
}

}  // namespace

QuorError MkvClusterReaderSeekScan(MkvClusterReader* r, uint32_t, uint32_t trackNumber,
                                   uint64_t* time, uint64_t* position) {
  if (!r || !time || !position) return QUOR_ERR_INVALID_ARG;
  MkvTitle* t = MkvDocumentCurrentTitle(r->document);
  if (!t || !StreamOf(r)) return QUOR_ERR_GENERAL;
  const double scale = TrackScaleOf(r->document, trackNumber);
  if (t->directScan == 1) return DirectScan(r, t, scale, time, position);
  return TableScan(r, t, trackNumber, scale, time, position);
}

// ---- positions for a time ---------------------------------------------------------------------

QuorError MkvClusterReaderFindPosition(MkvClusterReader* r, uint32_t type, uint32_t index,
                                       int64_t* time, uint64_t* position) {
  if (!r || !time || !position) return QUOR_ERR_INVALID_ARG;
  MkvDocument* d = r->document;
  MkvTitle* t = MkvDocumentCurrentTitle(d);
  MkvTrack* track = MkvTitleTrackOfType(d, type, index);
  if (!t || !track) return QUOR_ERR_GENERAL;
  const int64_t requested = *time;
  uint64_t pos = 0;
  if (t->directScan == 1 && MkvDocumentHasSeekIndex(d) && requested != 0) {
    int64_t found = requested;
    QuorError rc = MkvTitleSeekLookup(d, type, index, &found, &pos);
    if (rc == QUOR_OK && MkvTitleHasAdvancedIndex(d) == 1 &&
        MkvDocumentAdvancedIndexWanted(d) == 1) {
      // The index point names a CuePoint: the walk from there gives the Cluster.
      MkvTrack* cueTrack = track;
      if (type != L1_BLOCK_VIDEO)
        if (MkvTrack* v = MkvTitleSelectedTrack(d, L1_BLOCK_VIDEO)) cueTrack = v;
      uint64_t ct = static_cast<uint64_t>(requested);
      rc = MkvClusterReaderFindCue(r, pos, type, cueTrack->number, &ct, &pos);
      found = static_cast<int64_t>(ct);
    }
    // The answer is used when it leads to a Cluster whose time is not after the point's and
    // the point is not after the target (unless the target lies before every point).
    ClusterHead c{};
    if (rc == QUOR_OK && ReadClusterHead(StreamOf(r), pos, SegmentEnd(t), &c)) {
      const int64_t clusterTime = ScanTime(t, track->timecodeScale, MkvTicks(c.timecode));
      if (clusterTime <= found && (found <= requested || pos == t->firstClusterPosition)) {
        *time = found;
        *position = pos;
        return QUOR_OK;
      }
    }
    // The index does not agree with the Clusters: they are scanned.
    if (QuorError e = MkvClusterReaderEnsureClusterTable(r)) return e;
    t->directScan = 0;
  }
  if (t->directScan != 1) {
    t->scanMode = MKV_SEEK_KEY_AT_OR_BEFORE;
    if (QuorError e = MkvClusterReaderEnsureClusterTable(r)) return e;
  }
  uint64_t ut = static_cast<uint64_t>(requested);
  const QuorError rc = MkvClusterReaderSeekScan(r, type, track->number, &ut, &pos);
  *time = static_cast<int64_t>(ut);
  *position = pos;
  return rc;
}

// ---- chapters -------------------------------------------------------------------------------

namespace {

// The next chapter with the playback flag, advancing past disabled ones: 0 with it, 2 when
// none follows, 3 when an advance fails.
int NextPlayable(MkvDocument* d, MkvChapter** out) {
  MkvChapter* c = MkvChaptersNextChapter(d);
  if (!c) return 2;
  while (!(c->flags & MKV_CHAPTER_ENABLED)) {
    if (MkvChaptersGoNext(d) != QUOR_OK) return 3;
    c = MkvChaptersNextChapter(d);
    if (!c) return 2;
  }
  *out = c;
  return 0;
}

// Positions every reading state of the title at a Cluster for a time.
QuorError Reposition(MkvClusterReader* r, uint32_t type, uint32_t stream, uint64_t time,
                     uint64_t position) {
  // Position 0 stands for the title's first Cluster.
  if (position == 0) position = MkvTitleFirstClusterPosition(r->document);
  return MkvClusterReaderSetTrackPosition(r, type, stream, time, position);
}

}  // namespace

int MkvClusterReaderNextChapter(MkvClusterReader* r, uint32_t stream, int64_t* offset) {
  if (!r) return 3;
  MkvDocument* d = r->document;
  MkvChapter* c = nullptr;
  if (int rc = NextPlayable(d, &c)) return rc;
  int64_t t = static_cast<int64_t>(c->timeStart / 100);
  uint64_t pos = 0;
  if (MkvClusterReaderFindPosition(r, L1_BLOCK_VIDEO, stream, &t, &pos) != QUOR_OK) return 3;
  if (Reposition(r, L1_BLOCK_VIDEO, stream, static_cast<uint64_t>(t), pos) != QUOR_OK) return 3;
  if (MkvChaptersGoNext(d) != QUOR_OK) return 3;
  if (offset) *offset = MkvChaptersCurrentOffset(d);
  return 1;
}

int MkvClusterReaderCheckChapter(MkvClusterReader* r, uint32_t type, uint32_t stream,
                                 int64_t blockTime, int64_t* offset) {
  if (!r) return 3;
  MkvDocument* d = r->document;
  MkvChapter* cur = MkvChaptersCurrentChapter(d);
  if (!cur) return 3;
  const int64_t start = static_cast<int64_t>(cur->timeStart / 100);
  const int64_t end = static_cast<int64_t>(cur->timeEnd / 100);
  if (start <= blockTime && blockTime < end) return 0;
  int64_t t = start;
  uint64_t pos = 0;
  if (blockTime >= end) {
    MkvChapter* next = nullptr;
    if (int rc = NextPlayable(d, &next)) return rc;
    const int64_t nextStart = static_cast<int64_t>(next->timeStart / 100);
    const bool stay = nextStart == blockTime;
    t = nextStart;
    if (!stay && MkvClusterReaderFindPosition(r, type, stream, &t, &pos) != QUOR_OK) return 3;
    if (MkvChaptersGoNext(d) != QUOR_OK) return 3;
    if (offset) *offset = MkvChaptersCurrentOffset(d);
    if (stay) return 0;
  } else if (MkvClusterReaderFindPosition(r, type, stream, &t, &pos) != QUOR_OK) {
    return 3;
  }
  // The chapter now starts at the key frame reading goes to.
  if (MkvChapter* c = MkvChaptersCurrentChapter(d)) c->timeStart = static_cast<uint64_t>(t) * 100;
  if (Reposition(r, type, stream, static_cast<uint64_t>(t), pos) != QUOR_OK) return 3;
  return 1;
}
