// The block reader: MkvClusterReaderReadNextBlock and its steps, in the order a block meets
// them: a pending lace, where reading goes on, the next element (the Cluster's own elements
// and the bounds of the Segment), the block header, the block's time against the chapter and
// the seek target, its type, flags and duration, its frames (de-lacing and content decoding),
// the rest of its group, the wait for a key frame after a seek, field pairs, and the blocks a
// track delivered before a seek.
#include "matroska/reader/mkv_cluster_reader.h"

#include "matroska/reader/mkv_chapters.h"
#include "matroska/reader/mkv_ebml_read.h"
#include "matroska/reader/mkv_seek.h"
#include "matroska/reader/mkv_time.h"

namespace {

constexpr auto SeekTo = MkvStreamSeekTo;
constexpr auto TellOf = MkvStreamTell;

uint64_t& Word(MkvTrack* t, MkvTrackReadWord w) {
  return t->read.words[w];
}

QuorError ReadUIntValue(QuorStream* s, uint64_t size, uint64_t* v) {
  if (size > 8) return QUOR_ERR_MKV_BAD_BLOCK;
  const QuorError rc = EbmlReadUInt(s, size, v, 0);
  return rc == QUOR_ERR_READ ? QUOR_ERR_END_OF_DATA : rc;
}

// Default duration of a block in 100-ns units: the track's own DefaultDuration; a video
// track without one takes video track 0's.
int64_t DefaultDurationOf(MkvDocument* d, const MkvTrack* track) {
  uint64_t ns = track->defaultDuration;
  if (ns == 0 && track->blockType == L1_BLOCK_VIDEO) ns = MkvTrackGetDefaultDuration(d, 2, 0);
  return static_cast<int64_t>(ns / 100);
}

// Time of a block in 100-ns units: the Cluster's Timecode plus the block's relative timecode,
// stretched by the track's scale, times the Segment's TimecodeScale.
int64_t BlockTime(const MkvTitle* t, const MkvTrack* track, uint64_t clusterTimecode,
                  int16_t relative) {
  return MkvTrackTicksToTime(MkvTicks(clusterTimecode, relative), t->timecodeScale,
                             track->timecodeScale);
}

// A BlockDuration, ReferenceTimeCode or other tick count of the Segment in 100-ns units.
int64_t TicksTime(const MkvTitle* t, uint64_t ticks) {
  return MkvTicksToTime(MkvTicks(ticks), t->timecodeScale);
}

// What a step tells the read call: go on with the next step, go on with the next element,
// or return `ReadCall::result`.
enum class Step { kOn, kNextElement, kReturn };

// The state of one read call, and of the element in hand.
struct ReadCall {
  MkvClusterReader* r;
  MkvDocument* d;
  MkvTitle* title;
  QuorStream* s;
  L1Block* block;
  uint32_t* type;
  uint32_t* stream;
  bool byStream;
  MkvTrack* own;  // by stream: the track read
  uint64_t segmentEnd;
  uint64_t groupStart = 0;
  bool groupOpen = false;
  bool durationSeen = false, referenceSeen = false, secondField = false;
  int64_t blockDuration = 0;
  uint32_t appendOffset = 0;
  uint64_t fieldRewindPosition = 0;
  bool chapters = false;      // ordered chapter playback is active for this call
  int64_t chapterOffset = 0;  // the current chapter's timeline offset, 100-ns units
  uint32_t chapterStream = 0;  // the video stream whose position the chapter walk moves
  QuorError result = QUOR_OK;  // what the call returns on Step::kReturn
  // The element in hand.
  uint64_t elementStart = 0;
  MkvElementHeader h{};
  uint64_t end = 0;  // behind its data (the Segment's end for an unknown size)
  // The block in hand.
  uint64_t blockStart = 0;
  uint32_t headerBytes = 0;
  MkvTrack* track = nullptr;
  int64_t relative = 0;
  uint8_t flags = 0;
  int64_t time = 0;
  bool video = false, laced = false;
  int64_t defaultDuration = 0;
  uint32_t more = 0;

  void SavePosition(uint64_t p) {
    if (byStream)
      Word(own, MKV_TRACK_READ_POSITION) = p;
    else
      r->readPosition = p;
  }
  void SetClusterTimecode(uint64_t v) {
    r->clusterTimecode = v;
    if (byStream) Word(own, MKV_TRACK_CLUSTER_TIMECODE) = v;
  }
  uint32_t& Mode() { return byStream ? own->laceState->mode : r->laceMode; }
  Step Return(QuorError rc) {
    result = rc;
    return Step::kReturn;
  }
  // Ends the call at the element in hand: a later call reads it again.
  Step ReturnAtElement(QuorError rc) {
    SavePosition(elementStart);
    return Return(rc);
  }
  // Passes over the element in hand; a failing seek ends the title.
  Step SkipElement() {
    return SeekTo(s, end) ? Return(QUOR_ERR_OUT_OF_RANGE) : Step::kNextElement;
  }
};

// ---- a pending lace and where reading goes on

// The next frame of a pending lace: 1 with a frame in the block, 0 when none is left (the
// reading position is then behind the block), or a failure.
QuorError DeliverPending(ReadCall& c, MkvTrack* track, bool* delivered) {
  *delivered = false;
  if (!track || !track->laceState) return QUOR_ERR_GENERAL;
  MkvLaceState* ls = track->laceState;
  uint32_t more = 1;
  uint64_t behind = 0;
  const QuorError rc = MkvLaceStateReadNextFrame(ls, c.block, 0, &behind, &more);
  if (rc < 0) return rc;
  if (more) {
    *c.type = track->blockType;
    if (!c.byStream) *c.stream = track->index;
    MkvLaceStateFrameTime(ls, c.block, 0);
    const int64_t fd = MkvLaceStateFrameDuration(ls);
    c.block->duration = fd ? fd : DefaultDurationOf(c.d, track);
    c.block->flags = c.r->pendingFlags;
    *delivered = true;
    return QUOR_OK;
  }
  c.SavePosition(behind);
  c.Mode() = MKV_LACE_SPLIT;
  if (ls->mode == MKV_LACE_PENDING) ls->mode = MKV_LACE_SPLIT;
  return QUOR_OK;
}

// The lace mode in use, chosen on the first read; a pending lace delivers its next frame.
Step ChooseLaceMode(ReadCall& c) {
  uint32_t& mode = c.Mode();
  if (mode == MKV_LACE_UNSET) {
    mode = MkvDocumentGetDelaceBlocks(c.d) == 1 ? MKV_LACE_SPLIT : MKV_LACE_WHOLE_BLOCK;
    if (c.byStream)
      MkvSetContentDecoding(c.own->laceState, c.own->contentDecoding,
                            c.own->compressionSettings.data(),
                            static_cast<uint32_t>(c.own->compressionSettings.size()));
  }
  if (mode != MKV_LACE_PENDING) return Step::kOn;
  MkvTrack* track = c.byStream ? c.own : MkvTitleTrackByNumber(c.d, c.r->currentTrack);
  if (!track) {
    mode = MKV_LACE_SPLIT;
    return Step::kOn;
  }
  bool delivered = false;
  if (QuorError rc = DeliverPending(c, track, &delivered)) return c.Return(rc);
  return delivered ? c.Return(QUOR_OK) : Step::kOn;
}

// Seeks to where reading goes on (the first Cluster on the first read) and sets up chapter
// playback for the call.
Step GoToReadPosition(ReadCall& c) {
  MkvClusterReader* r = c.r;
  uint64_t position = 0;
  if (c.byStream) {
    if (Word(c.own, MKV_TRACK_READ_POSITION) == 0) {
      Word(c.own, MKV_TRACK_CLUSTER_TIMECODE) = 0;
      Word(c.own, MKV_TRACK_READ_POSITION) = MkvTitleFirstClusterPosition(c.d);
    }
    r->clusterTimecode = Word(c.own, MKV_TRACK_CLUSTER_TIMECODE);
    position = Word(c.own, MKV_TRACK_READ_POSITION);
  } else {
    if (r->readPosition == 0) {
      r->clusterTimecode = 0;
      r->readPosition = MkvTitleFirstClusterPosition(c.d);
    }
    position = r->readPosition;
  }
  if (position == 0) return c.Return(QUOR_ERR_OUT_OF_RANGE);  // a Segment without Clusters
  if (QuorError rc = SeekTo(c.s, position))
    return c.Return(rc == QUOR_ERR_EOF ? QUOR_ERR_OUT_OF_RANGE : rc);
  c.chapters = MkvChaptersOrderedActive(c.d) == 1;
  if (c.chapters) c.chapterOffset = MkvChaptersCurrentOffset(c.d);
  MkvTrack* chapterVideo = c.chapters ? MkvTitleSelectedTrack(c.d, L1_BLOCK_VIDEO) : nullptr;
  c.chapterStream = chapterVideo ? chapterVideo->index : 0;
  return Step::kOn;
}

// ---- the next element

// BlockDuration, ReferenceOffset, ReferenceTimeCode, ReferenceBlock and DrmInfo of a group.
Step ReadGroupElement(ReadCall& c) {
  const MkvElementHeader& h = c.h;
  if (h.id == MKV_ID_REFERENCE_BLOCK) {
    c.referenceSeen = true;
    return c.SkipElement();
  }
  if (h.id == MKV_ID_DRM_INFO) {
    // The block's side data; the host's hook may ask for bytes in front of the payload.
    L1Block* block = c.block;
    if (h.unknown || h.size > UINT32_MAX) return c.SkipElement();
    if (block->grow && h.size > block->sideBufferSize &&
        L1BlockGrow(block, true, static_cast<uint32_t>(h.size)) != QUOR_OK)
      return c.SkipElement();
    if (block->sideData && h.size <= block->sideBufferSize) {
      const QuorError rc = EbmlReadBinary(c.s, h.size, block->sideBufferSize, block->sideData, 0);
      if (rc == QUOR_ERR_READ) return c.ReturnAtElement(QUOR_ERR_END_OF_DATA);
      if (rc == QUOR_OK) {
        block->sideSize = static_cast<uint32_t>(h.size);
        block->extraKind = L1_BLOCK_EXTRA_SIDE_DATA;
        if (block->sideDataHook)
          block->dataPrefix = block->sideDataHook(block->sideData, block->sideBufferSize);
      }
    }
    return c.SkipElement();
  }
  uint64_t v = 0;
  if (ReadUIntValue(c.s, h.size, &v) == QUOR_OK) {
    if (h.id == MKV_ID_BLOCK_DURATION) {
      c.blockDuration = TicksTime(c.title, v);
      c.durationSeen = true;
    } else if (h.id == MKV_ID_PREVIOUS_REF_FRAME_OFFSET) {
      c.r->referenceOffsetSeen = 1;
      c.r->referenceFramePosition = c.groupStart > v ? c.groupStart - v : 0;
    } else {
      c.r->referenceFrameTime = static_cast<uint64_t>(TicksTime(c.title, v));
    }
  }
  return c.SkipElement();
}

// Any element that is not part of a Cluster ends the title's Clusters; ordered playback goes
// on with the next chapter, and an element inside the Segment is passed over.
Step ReadOtherElement(ReadCall& c) {
  if (c.chapters && MkvClusterReaderNextChapter(c.r, c.chapterStream, &c.chapterOffset) == 1) {
    if (c.byStream) SeekTo(c.s, Word(c.own, MKV_TRACK_READ_POSITION));
    return Step::kNextElement;
  }
  if (c.h.unknown || c.end >= c.segmentEnd || SeekTo(c.s, c.end) != QUOR_OK)
    return c.ReturnAtElement(QUOR_ERR_OUT_OF_RANGE);
  return Step::kNextElement;
}

bool InGroup(uint32_t id) {
  return id == MKV_ID_BLOCK || id == MKV_ID_BLOCK_DURATION || id == MKV_ID_REFERENCE_BLOCK ||
         id == MKV_ID_DRM_INFO || id == MKV_ID_PREVIOUS_REF_FRAME ||
         id == MKV_ID_PREVIOUS_REF_FRAME_OFFSET || id == MKV_ID_PREVIOUS_REF_FRAME_TIMECODE;
}

// Reads the next element header and acts on every element that is not a block; kOn with a
// Block or SimpleBlock in hand. The end of the Segment or of the data ends the title.
Step FindNextElement(ReadCall& c) {
  c.elementStart = TellOf(c.s);
  if (c.elementStart >= c.segmentEnd) return c.ReturnAtElement(QUOR_ERR_OUT_OF_RANGE);
  c.h = MkvElementHeader{};
  // The end of the data: a later call (the file may have grown) reads this element again.
  if (MkvClusterReaderReadHeader(c.s, &c.h) != QUOR_OK)
    return c.ReturnAtElement(QUOR_ERR_OUT_OF_RANGE);
  const MkvElementHeader& h = c.h;
  c.blockStart = TellOf(c.s);
  c.end = h.unknown ? c.segmentEnd : c.blockStart + h.size;
  if (c.groupOpen && c.elementStart >= c.groupStart && !InGroup(h.id)) c.groupOpen = false;
  switch (h.id) {
    case MKV_ID_CLUSTER:
      c.r->clusterEnd = c.end;
      if (c.byStream) Word(c.own, MKV_TRACK_CLUSTER_END) = c.end;
      return Step::kNextElement;
    case MKV_ID_TIMECODE: {
      uint64_t v = 0;
      const QuorError rc = ReadUIntValue(c.s, h.size, &v);
      if (rc == QUOR_ERR_END_OF_DATA) return c.ReturnAtElement(rc);
      if (rc == QUOR_OK) c.SetClusterTimecode(v);
      return c.SkipElement();
    }
    case MKV_ID_BLOCK_GROUP:
      c.groupStart = c.elementStart;
      c.groupOpen = true;
      c.durationSeen = c.referenceSeen = false;
      c.blockDuration = 0;
      if (!c.secondField) c.block->sideSize = 0;
      return Step::kNextElement;
    case MKV_ID_PREVIOUS_REF_FRAME:
      return Step::kNextElement;
    case MKV_ID_BLOCK_DURATION:
    case MKV_ID_PREVIOUS_REF_FRAME_OFFSET:
    case MKV_ID_PREVIOUS_REF_FRAME_TIMECODE:
    case MKV_ID_REFERENCE_BLOCK:
    case MKV_ID_DRM_INFO:
      return ReadGroupElement(c);
    case MKV_ID_POSITION:
    case MKV_ID_PREV_SIZE:
    case MKV_ID_CRC32:
      return c.SkipElement();
    case MKV_ID_BLOCK:
    case MKV_ID_SIMPLE_BLOCK:
      break;
    default:
      return ReadOtherElement(c);
  }
  if (h.unknown) return c.ReturnAtElement(QUOR_ERR_OUT_OF_RANGE);
  if (h.id == MKV_ID_SIMPLE_BLOCK) {
    // A SimpleBlock stands alone: nothing of an earlier BlockGroup applies to it.
    c.groupOpen = false;
    c.durationSeen = c.referenceSeen = false;
    c.blockDuration = 0;
  }
  return Step::kOn;
}

// ---- the block header

// Whether the block of `track` is one this call delivers.
bool Wanted(ReadCall& c, MkvTrack* track) {
  MkvClusterReader* r = c.r;
  if (c.byStream) return track == c.own;
  if (!track || !track->active) return false;
  if (track->blockType == L1_BLOCK_VIDEO) {
    if (r->fieldRewind && !c.secondField) {
      r->fieldRewind = 0;
      return false;
    }
    return true;
  }
  return !(c.secondField || r->seekPending);
}

// The track number, relative timecode and flag byte. A block shorter than its header is
// passed over (counted when it is one to deliver), as is a block of a track not delivered.
Step ReadBlockHeader(ReadCall& c) {
  uint64_t number = 0;
  c.headerBytes = 0;
  QuorError rc = EbmlReadUnsignedVint(c.s, &number, &c.headerBytes, 0);
  if (rc == QUOR_ERR_READ || (rc == QUOR_OK && c.headerBytes == 0))
    return c.ReturnAtElement(QUOR_ERR_END_OF_DATA);
  if (rc != QUOR_OK) return c.Return(rc);
  c.track = MkvTitleTrackByNumber(c.d, number);
  if (c.h.size < uint64_t{c.headerBytes} + 3) {
    if (c.byStream ? c.track == c.own : c.track && c.track->active) ++c.r->badBlocks;
    if (SeekTo(c.s, c.end)) {
      c.SavePosition(c.end);
      return c.Return(QUOR_ERR_OUT_OF_RANGE);
    }
    return Step::kNextElement;
  }
  if (!Wanted(c, c.track)) {
    if (!c.byStream && c.secondField) c.r->fieldRewind = 1;
    return SeekTo(c.s, c.end) ? c.ReturnAtElement(QUOR_ERR_OUT_OF_RANGE) : Step::kNextElement;
  }
  uint64_t flagByte = 0;
  rc = EbmlReadInt(c.s, 2, &c.relative, 0);
  if (rc == QUOR_OK) rc = EbmlReadUInt(c.s, 1, &flagByte, 0);
  if (rc == QUOR_ERR_READ) return c.ReturnAtElement(QUOR_ERR_END_OF_DATA);
  if (rc != QUOR_OK) return c.Return(rc);
  c.headerBytes += 3;
  c.flags = static_cast<uint8_t>(flagByte);
  return Step::kOn;
}

// ---- the block's time, against the chapter and the seek target

Step TimeBlock(ReadCall& c) {
  MkvClusterReader* r = c.r;
  MkvTrack* track = c.track;
  if (track->masterTrackUid && r->timecodeRebasePending) {
    // The Cluster's Timecode that puts this block at the seek target.
    r->timecodeRebasePending = 0;
    const int64_t target = MkvTimeToTicks(MkvTicks(r->seekTarget), c.title->timecodeScale);
    c.SetClusterTimecode(static_cast<uint64_t>(MkvSaturate(__int128{target} - c.relative)));
  }
  c.time = BlockTime(c.title, track, r->clusterTimecode, static_cast<int16_t>(c.relative));
  if (c.chapters && !r->seekPending && track->blockType == L1_BLOCK_VIDEO) {
    const int check =
        MkvClusterReaderCheckChapter(r, L1_BLOCK_VIDEO, track->index, c.time, &c.chapterOffset);
    if (check == 1) {
      if (c.byStream) SeekTo(c.s, Word(c.own, MKV_TRACK_READ_POSITION));
      return Step::kNextElement;
    }
    if (check == 2) return c.ReturnAtElement(QUOR_ERR_OUT_OF_RANGE);
  }
  if (r->seekPending && c.time < static_cast<int64_t>(r->seekTarget))
    return SeekTo(c.s, c.end) ? c.Return(QUOR_ERR_OUT_OF_RANGE) : Step::kNextElement;
  return Step::kOn;
}

// The block's type, key flag, duration and time.
Step DescribeBlock(ReadCall& c) {
  MkvTrack* track = c.track;
  L1Block* block = c.block;
  *c.type = track->blockType;
  if (!c.byStream) *c.stream = track->index;
  c.video = track->blockType == L1_BLOCK_VIDEO;
  if (c.video) {
    if (!c.secondField) block->flags = (c.flags & 0x80) ? L1_BLOCK_FLAG_KEYFRAME : 0;
  } else {
    block->flags = L1_BLOCK_FLAG_KEYFRAME;
  }
  c.laced = (c.flags & 0x06) != 0;
  c.defaultDuration = DefaultDurationOf(c.d, track);
  if (!c.durationSeen || (c.laced && track->blockType == L1_BLOCK_AUDIO))
    block->duration = c.defaultDuration + (c.secondField ? block->duration : 0);
  else
    block->duration = c.blockDuration;
  if (!c.secondField) block->time = MkvSaturate(__int128{c.time} + c.chapterOffset);
  return Step::kOn;
}

// ---- the frames

// Reads the frames of the block (its first frame, or the whole lace) through de-lacing and
// content decoding; a bad size passes the block over.
Step ReadFrames(ReadCall& c) {
  const uint32_t modeInUse = c.byStream ? c.own->laceState->mode : c.r->laceMode;
  const QuorError rc = MkvClusterReaderReadBlockFrames(
      c.r, c.track, modeInUse, c.byStream, c.flags, c.h.size - c.headerBytes, c.block,
      c.appendOffset, &c.more);
  if (rc == QUOR_ERR_END_OF_DATA) return c.ReturnAtElement(rc);
  if (rc == QUOR_ERR_MKV_BAD_BLOCK) {
    // Lace sizes that do not fit the block: the block is passed over and counted.
    ++c.r->badBlocks;
    c.block->size = c.appendOffset;
    if (SeekTo(c.s, c.end)) {
      c.SavePosition(c.end);
      return c.Return(QUOR_ERR_OUT_OF_RANGE);
    }
    return Step::kNextElement;
  }
  if (rc < 0) return c.Return(rc);
  if (c.laced && c.durationSeen) {
    MkvLaceStateSetBlockDuration(c.track->laceState, c.blockDuration);
    const int64_t fd = MkvLaceStateFrameDuration(c.track->laceState);
    c.block->duration = fd ? fd : c.defaultDuration;
  }
  c.result = rc;
  return Step::kOn;
}

// Reads the elements behind a block that belong to its group: BlockDuration and
// ReferenceBlock. The first other element is left for the element loop.
QuorError ReadGroupTail(ReadCall& c, MkvTrack* track, bool laced, int64_t defaultDuration) {
  QuorStream* s = c.s;
  while (!(c.durationSeen && c.referenceSeen)) {
    const uint64_t at = TellOf(s);
    if (!c.groupOpen || at >= c.segmentEnd) return QUOR_OK;
    MkvElementHeader h{};
    if (MkvClusterReaderReadHeader(s, &h) != QUOR_OK || h.unknown ||
        (h.id != MKV_ID_BLOCK_DURATION && h.id != MKV_ID_REFERENCE_BLOCK)) {
      SeekTo(s, at);
      return QUOR_OK;
    }
    const uint64_t data = TellOf(s);
    if (h.id == MKV_ID_REFERENCE_BLOCK) {
      c.referenceSeen = true;
      if (QuorError rc = SeekTo(s, data + h.size)) {
        c.SavePosition(at);
        return rc;
      }
      continue;
    }
    uint64_t v = 0;
    if (ReadUIntValue(s, h.size, &v) != QUOR_OK) {
      SeekTo(s, at);
      return QUOR_OK;
    }
    const int64_t dur = TicksTime(c.title, v);
    if (c.block->duration == 333333 && dur == 330000) {
      // A 1 ms BlockDuration rounding of a 30000/1001 frame: the exact default stays.
    } else if (c.secondField && track->blockType == L1_BLOCK_VIDEO) {
      c.block->duration = MkvSaturate(__int128{c.block->duration} + dur);
    } else if (laced && track->laceState) {
      MkvLaceStateSetBlockDuration(track->laceState, dur);
      const int64_t fd = MkvLaceStateFrameDuration(track->laceState);
      c.block->duration = fd ? fd : defaultDuration;
    } else {
      c.block->duration = dur;
    }
    c.durationSeen = true;
  }
  return QUOR_OK;
}

// Goes behind the block and reads the rest of its group; a Block without ReferenceBlock is
// a key frame.
Step FinishGroup(ReadCall& c) {
  if (QuorError e = SeekTo(c.s, c.end)) return c.Return(e);
  if (QuorError e = ReadGroupTail(c, c.track, c.laced, c.defaultDuration)) return c.Return(e);
  if (c.h.id == MKV_ID_BLOCK && !c.laced && !c.referenceSeen)
    c.block->flags = L1_BLOCK_FLAG_KEYFRAME;
  c.r->pendingFlags = c.block->flags;
  return Step::kOn;
}

// ---- after a seek, field pairs, blocks delivered before a seek

// Drops the block's pending frames (its lace is abandoned).
void DropLace(ReadCall& c) {
  if (!c.more) return;
  MkvLaceStateSkipRest(c.track->laceState, nullptr);
  if (!c.byStream) c.r->laceMode = MKV_LACE_SPLIT;
}

// While a seek waits for a video key frame, blocks that are not key frames are dropped. A
// seek point that names a frame which is not a key frame sends later seeks of the title to
// the cluster scan.
Step WaitForKeyFrame(ReadCall& c) {
  MkvClusterReader* r = c.r;
  if (!r->seekPending) return Step::kOn;
  const bool key = (c.block->flags & L1_BLOCK_FLAG_KEYFRAME) != 0;
  if (c.video && key) {
    r->seekPending = 0;
    return Step::kOn;
  }
  if (key) return Step::kOn;
  if (!c.chapters && c.time == static_cast<int64_t>(r->seekTarget)) {
    c.title->directScan = 0;
    if (QuorError e = MkvClusterReaderEnsureClusterTable(r)) return c.Return(e);
  }
  DropLace(c);
  c.block->size = c.appendOffset;
  return Step::kNextElement;
}

// H.264 field pictures of a track whose fields are combined: the first field waits for the
// second, which is appended behind it.
Step CombineFields(ReadCall& c) {
  MkvTrack* track = c.track;
  if (!c.video || !track->fieldCoded || !track->fieldHandling) return Step::kOn;
  if (!c.secondField) {
    const uint32_t prefix = c.block->size >= c.block->dataPrefix ? c.block->dataPrefix : 0;
    if (MkvAvcFieldPicture(c.block->data + prefix, c.block->size - prefix,
                           track->fieldFlagOffset) == 1) {
      c.appendOffset = c.block->size;
      c.secondField = true;
      c.fieldRewindPosition = TellOf(c.s);
      return Step::kNextElement;
    }
  } else if (!c.byStream && c.r->fieldRewind) {
    SeekTo(c.s, c.fieldRewindPosition);
  }
  return Step::kOn;
}

// Blocks a track delivered before a seek are not delivered again; the block at which a
// saved lace was left goes on with that lace.
Step SkipDeliveredBlocks(ReadCall& c) {
  MkvClusterReader* r = c.r;
  MkvTrack* track = c.track;
  uint64_t& last = Word(track, MKV_TRACK_LAST_BLOCK);
  uint64_t& skipFlag = Word(track, MKV_TRACK_SKIP);
  if (!skipFlag) return Step::kOn;
  if (r->savedTrack == track->number && last == c.blockStart && r->savedLaceState) {
    if (MkvLaceStateCopy(&track->laceState, r->savedLaceState, r->pool) == QUOR_OK) {
      MkvLaceStateFree(r->savedLaceState);
      r->savedLaceState = nullptr;
      r->savedTrack = 0;
    }
    skipFlag = 0;
    if (!c.byStream) {
      r->laceMode = track->laceState->mode;
      r->currentTrack = track->number;
    }
    bool delivered = false;
    if (QuorError e = DeliverPending(c, track, &delivered)) return c.Return(e);
    if (!delivered) c.block->size = 0;
    return c.Return(QUOR_OK);
  }
  if (last < c.blockStart) {
    skipFlag = 0;
    return Step::kOn;
  }
  DropLace(c);
  SeekTo(c.s, c.end);
  c.SavePosition(c.end);
  c.block->size = 0;
  return Step::kNextElement;
}

// Delivers the block: reading goes on behind it.
Step Deliver(ReadCall& c) {
  Word(c.track, MKV_TRACK_LAST_BLOCK) = c.blockStart;
  if (!c.byStream) c.r->currentTrack = c.track->number;
  c.SavePosition(TellOf(c.s));
  return c.Return(c.result);
}

// One block through its steps, from the element header on.
Step ReadElement(ReadCall& c) {
  using StepFn = Step (*)(ReadCall&);
  static constexpr StepFn kSteps[] = {
      FindNextElement, ReadBlockHeader, TimeBlock,     DescribeBlock,       ReadFrames,
      FinishGroup,     WaitForKeyFrame, CombineFields, SkipDeliveredBlocks, Deliver};
  for (StepFn step : kSteps) {
    const Step next = step(c);
    if (next != Step::kOn) return next;
  }
  return Step::kNextElement;
}

}  // namespace

QuorError MkvClusterReaderReadBlockFrames(MkvClusterReader* r, MkvTrack* track,
                                          uint32_t modeInUse, uint32_t byStream, uint8_t flags,
                                          uint64_t remaining, L1Block* block,
                                          uint32_t appendOffset, uint32_t* more) {
  if (!r || !more) return QUOR_ERR_INVALID_ARG;
  *more = 0;
  if (!track || !block) return QUOR_ERR_GENERAL;
  if (QuorError rc = MkvClusterReaderEnsureLaceState(r, track)) return rc;
  MkvLaceState* ls = track->laceState;
  if (ls->mode == MKV_LACE_UNSET) {
    ls->mode = modeInUse;
    MkvSetContentDecoding(ls, track->contentDecoding, track->compressionSettings.data(),
                          static_cast<uint32_t>(track->compressionSettings.size()));
  }
  const QuorError rc = MkvParseBlockLacing(ls, flags, remaining, block, appendOffset, more);
  if (rc < 0) return rc;
  if (*more) {
    if (byStream != 1) r->laceMode = MKV_LACE_PENDING;
    ls->blockTime = block->time;
    if (track->blockType == L1_BLOCK_VIDEO && (block->flags & L1_BLOCK_FLAG_KEYFRAME))
      r->seekPending = 0;
  }
  return rc;
}

QuorError MkvClusterReaderReadNextBlock(MkvClusterReader* r, uint32_t* type, uint32_t* stream,
                                        L1Block* block, uint32_t byStream) {
  if (!r || !type || !stream || !block) return QUOR_ERR_INVALID_ARG;
  MkvDocument* d = r->document;
  MkvTitle* title = MkvDocumentCurrentTitle(d);
  QuorStream* s = MkvClusterReaderStreamOf(r);
  if (!title || !s) return QUOR_ERR_GENERAL;
  block->size = 0;
  r->perReadWord = 0;
  ReadCall c{r, d, title, s, block, type, stream, byStream == 1, nullptr, MkvTitleDataEnd(title)};
  if (c.byStream) {
    c.own = MkvTitleTrackOfType(d, *type, *stream);
    if (!c.own) return QUOR_ERR_GENERAL;
    if (QuorError rc = MkvClusterReaderEnsureLaceState(r, c.own)) return rc;
  }
  if (ChooseLaceMode(c) == Step::kReturn || GoToReadPosition(c) == Step::kReturn)
    return c.result;
  while (ReadElement(c) != Step::kReturn) {
  }
  return c.result;
}
