// The cluster reader: the element callback of the parse context and the block reader.
#include "matroska/reader/mkv_cluster_reader.h"

#include <cmath>
#include <cstring>

#include "framework/avc_bits.h"
#include "matroska/reader/mkv_chapters.h"
#include "matroska/reader/mkv_ebml_read.h"
#include "matroska/reader/mkv_seek.h"
#include "matroska/reader/mkv_time.h"

namespace {

QuorStream* StreamOf(const MkvClusterReader* r) {
  return MkvClusterReaderStreamOf(r);
}
constexpr auto SeekTo = MkvStreamSeekTo;
constexpr auto TellOf = MkvStreamTell;
constexpr auto SegmentEnd = MkvTitleDataEnd;

using Header = MkvElementHeader;

QuorError ReadHeader(QuorStream* s, Header* h) {
  return MkvClusterReaderReadHeader(s, h);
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

uint64_t& Word(MkvTrack* t, MkvTrackReadWord w) {
  return t->read.words[w];
}

// Every track of the current title, each type in turn.
template <typename F>
void ForEachTrack(MkvTitle* t, F f) {
  for (auto& list : t->tracks)
    for (auto& track : list)
      if (track) f(track.get());
}

}  // namespace

QuorError MkvClusterReaderReadHeader(QuorStream* s, MkvElementHeader* h) {
  h->id = 0;
  h->size = 0;
  h->unknown = false;
  uint32_t n = 0;
  QuorError rc = EbmlReadId(s, &h->id, &n, 0);
  if (rc == QUOR_ERR_READ) return QUOR_ERR_END_OF_DATA;
  if (rc != QUOR_OK) return rc;
  if (h->id == 0 || n > 4) return QUOR_ERR_END_OF_DATA;
  n = 0;
  rc = EbmlReadSize(s, &h->size, &n, 0);
  if (rc == QUOR_ERR_READ || (rc == QUOR_OK && n == 0)) return QUOR_ERR_END_OF_DATA;
  if (rc != QUOR_OK) return rc;
  if (n > 8) return QUOR_ERR_END_OF_DATA;
  h->unknown = h->size == (uint64_t{1} << (7 * n)) - 1;
  return QUOR_OK;
}

uint32_t MkvAvcFieldPicture(const uint8_t* data, uint32_t size, uint32_t sliceHeaderBits) {
  if (!data) return 0;
  uint32_t off = 0;
  while (size >= 4 && off < size - 4) {
    const uint32_t len = static_cast<uint32_t>(data[off]) << 24 |
                         static_cast<uint32_t>(data[off + 1]) << 16 |
                         static_cast<uint32_t>(data[off + 2]) << 8 | data[off + 3];
    if (len == 0 || len > size - off - 4) return 0;
    const uint8_t* nal = data + off + 4;
    const uint32_t type = nal[0] & 0x1F;
    if (type == 1 || type == 5) {
      AvcBitCursor b{nal + 1, len - 1};
      b.Ue();  // first_mb_in_slice, slice_type, pic_parameter_set_id
      b.Ue();
      b.Ue();
      const uint32_t bits = (len - 1) * 8;
      if (b.failed || sliceHeaderBits >= bits - b.pos) return 0;
      b.pos += sliceHeaderBits;
      return static_cast<uint32_t>(b.U(1));
    }
    off += 4 + len;
  }
  return 0;
}

QuorError MkvClusterReaderCreate(MkvClusterReader** out, QuorStream** stream, MkvDocument* document,
                                 QuorMemPool* pool) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  auto* r = static_cast<MkvClusterReader*>(QuorMemAlloc(sizeof(MkvClusterReader), pool));
  if (!r) return QUOR_ERR_NO_MEMORY;
  r->pool = pool;
  r->stream = stream;
  r->document = document;
  r->referenceFrameTime = UINT64_MAX;
  *out = r;
  return MkvParseContextCreate(&r->parse, stream, document, MkvParseTrackEntryElement, r, pool);
}

QuorError MkvClusterReaderDestroy(MkvClusterReader* r) {
  if (!r) return QUOR_ERR_INVALID_ARG;
  if (r->parse && MkvParseContextDestroy(r->parse) != QUOR_OK) return QUOR_ERR_GENERAL;
  if (r->savedLaceState) MkvLaceStateFree(r->savedLaceState);
  return QuorMemFree(r, r->pool);
}

QuorError MkvClusterReaderParseFile(MkvClusterReader* r) {
  return r ? MkvParseFile(r->parse) : QUOR_ERR_INVALID_ARG;
}

QuorError MkvClusterReaderParseSegment(MkvClusterReader* r, int32_t index) {
  return r ? MkvParseSegment(r->parse, index) : QUOR_ERR_INVALID_ARG;
}

QuorError MkvClusterReaderParseAdvancedIndex(MkvClusterReader* r, uint64_t position,
                                             uint64_t size) {
  return r ? MkvParseAdvancedIndex(r->parse, position, size) : QUOR_ERR_INVALID_ARG;
}

QuorError MkvClusterReaderParseCues(MkvClusterReader* r, uint64_t position, uint64_t size) {
  return r ? MkvParseCues(r->parse, position, size) : QUOR_ERR_INVALID_ARG;
}

QuorError MkvClusterReaderEnsureLaceState(MkvClusterReader* r, MkvTrack* track) {
  if (!r || !track) return QUOR_ERR_INVALID_ARG;
  if (track->laceState) return QUOR_OK;
  if (QuorError rc = MkvLaceStateCreate(&track->laceState, StreamOf(r), r->pool)) return rc;
  track->laceStateFree = MkvLaceStateRelease;
  return QUOR_OK;
}

QuorError MkvClusterReaderSetTrackPosition(MkvClusterReader* r, uint32_t type, uint32_t stream,
                                           uint64_t time, uint64_t position) {
  if (!r || type >= MKV_BLOCK_TYPES) return QUOR_ERR_INVALID_ARG;
  r->readPosition = position;
  if (QuorError rc = SeekTo(StreamOf(r), position)) return rc;
  r->typeTimes[type] = time;
  MkvDocument* d = r->document;
  MkvTitle* t = MkvDocumentCurrentTitle(d);
  auto place = [&](MkvTrack* track) {
    if (!track) return;
    Word(track, MKV_TRACK_READ_POSITION) = position;
    Word(track, MKV_TRACK_CLUSTER_TIMECODE) = time;
    Word(track, MKV_TRACK_TIME_SCALE) = t ? t->timeUnit : 0;
  };
  place(MkvTitleTrackOfType(d, type, stream));
  for (uint32_t i = 0; i < 8; ++i) {
    place(MkvTitleTrackOfType(d, L1_BLOCK_AUDIO, i));
    place(MkvTitleTrackOfType(d, L1_BLOCK_SUBTITLE, i));
  }
  r->seekPending = 1;
  r->seekTarget = time;
  return QUOR_OK;
}

QuorError MkvClusterReaderSetLaceMode(MkvClusterReader* r, uint32_t mode, uint32_t byStream,
                                      uint32_t stream, uint32_t type) {
  if (!r) return QUOR_ERR_INVALID_ARG;
  if (byStream == 1) {
    MkvTrack* track = MkvTitleTrackOfType(r->document, type, stream);
    if (!track) return QUOR_ERR_GENERAL;
    if (QuorError rc = MkvClusterReaderEnsureLaceState(r, track)) return rc;
    const QuorError rc = MkvLaceStateSetMode(track->laceState, mode);
    return rc < 0 ? rc : QUOR_OK;
  }
  r->laceMode = mode;
  return QUOR_OK;
}

QuorError MkvClusterReaderClearFieldRewind(MkvClusterReader* r) {
  if (!r) return QUOR_ERR_GENERAL;
  r->fieldRewind = 0;
  return QUOR_OK;
}

QuorError MkvClusterReaderSaveLaceState(MkvClusterReader* r) {
  if (!r) return QUOR_ERR_INVALID_ARG;
  MkvTrack* track = MkvTitleTrackByNumber(r->document, r->currentTrack);
  if (!track || !track->laceState) return QUOR_ERR_GENERAL;
  const QuorError rc = MkvLaceStateCopy(&r->savedLaceState, track->laceState, r->pool);
  if (rc < 0) return rc;
  r->savedTrack = r->currentTrack;
  return QUOR_OK;
}

QuorError MkvClusterReaderNextBlock(MkvClusterReader* r, int* type, int* stream, L1Block* block) {
  if (!type || !stream) return QUOR_ERR_INVALID_ARG;
  uint32_t t = 0, n = 0;
  const QuorError rc = MkvClusterReaderReadNextBlock(r, &t, &n, block, 0);
  if (rc == QUOR_OK) {
    *type = static_cast<int>(t);
    *stream = static_cast<int>(n);
  }
  return rc;
}

QuorError MkvClusterReaderNextBlockByStream(MkvClusterReader* r, int* type, int* stream,
                                            L1Block* block) {
  if (!type || !stream || *type < 0 || *stream < 0) return QUOR_ERR_INVALID_ARG;
  uint32_t t = static_cast<uint32_t>(*type), n = static_cast<uint32_t>(*stream);
  const QuorError rc = MkvClusterReaderReadNextBlock(r, &t, &n, block, 1);
  *type = static_cast<int>(t);
  return rc;
}

// ---- element callback ---------------------------------------------------------------------

namespace {

// One pass over the first Cluster's BlockGroups: the relative timecodes of their Blocks give
// the frame duration of tracks that declare none (audio tracks, and video tracks without a
// DefaultDuration).
void ProbeDurations(MkvClusterReader* r, MkvTitle* title, uint64_t end) {
  QuorStream* s = StreamOf(r);
  MkvDocument* d = r->document;
  struct Probe {
    MkvTrack* track;
    int64_t times[4];
    uint32_t count;
  };
  Probe probes[16] = {};
  uint32_t probeCount = 0;
  uint64_t groupEnd = 0;
  for (;;) {
    const uint64_t at = TellOf(s);
    if (at >= end) return;
    Header h{};
    if (ReadHeader(s, &h) != QUOR_OK) return;
    const uint64_t data = TellOf(s);
    const bool inGroup = at < groupEnd;
    if (h.id == MKV_ID_BLOCK_GROUP && !h.unknown) {
      groupEnd = data + h.size;
      continue;
    }
    if (h.unknown) return;
    const uint64_t next = data + h.size;
    if (h.id == MKV_ID_CRC32 || h.id == MKV_ID_TIMECODE || h.id == MKV_ID_REFERENCE_BLOCK ||
        (inGroup && h.id == MKV_ID_BLOCK_DURATION)) {
      if (SeekTo(s, next)) return;
      continue;
    }
    if (!inGroup || h.id != MKV_ID_BLOCK) return;
    uint64_t number = 0;
    uint32_t len = 0;
    if (EbmlReadUnsignedVint(s, &number, &len, 0) != QUOR_OK || len == 0) return;
    int64_t relative = 0;
    uint64_t flags = 0;
    if (EbmlReadInt(s, 2, &relative, 0) != QUOR_OK || EbmlReadUInt(s, 1, &flags, 0) != QUOR_OK)
      return;
    uint64_t frames = 1;
    if (flags & 0x06) {
      uint64_t count = 0;
      if (EbmlReadUInt(s, 1, &count, 0) != QUOR_OK) return;
      frames = count + 1;
    }
    if (SeekTo(s, next)) return;
    MkvTrack* track = MkvTitleTrackByNumber(d, number);
    if (!track) continue;
    const bool measured = track->audioPresent || track->blockType == L1_BLOCK_AUDIO ||
                          (track->blockType == L1_BLOCK_VIDEO && !track->defaultDurationPresent);
    if (!measured || (track->defaultDurationPresent && track->defaultDuration)) continue;
    Probe* p = nullptr;
    for (uint32_t i = 0; i < probeCount; ++i)
      if (probes[i].track == track) p = &probes[i];
    if (!p) {
      if (probeCount == 16) continue;
      p = &probes[probeCount++];
      p->track = track;
    }
    if (p->count < 4) p->times[p->count++] = relative;
    if (p->count >= 2 && p->times[1] > p->times[0]) {
      const uint64_t delta = static_cast<uint64_t>(p->times[1] - p->times[0]);
      track->defaultDurationPresent = 1;
      const unsigned __int128 ns =
          static_cast<unsigned __int128>(delta * 1000000 / frames) * title->timecodeScale / 1000000;
      track->defaultDuration = ns > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(ns);
    }
  }
}

}  // namespace

QuorError MkvParseTrackEntryElement(void* reader, uint32_t id, uint64_t /*elementPosition*/,
                                    uint64_t dataPosition, uint64_t dataSize, uint64_t* skip) {
  auto* r = static_cast<MkvClusterReader*>(reader);
  if (!r) return QUOR_ERR_INVALID_ARG;
  MkvTitle* title = MkvDocumentCurrentTitle(r->document);
  if (!title) return QUOR_ERR_INVALID_ARG;
  // The track tables grow as entries are parsed, so a TrackEntry needs nothing here.
  if (id != MKV_ID_CLUSTER) return QUOR_OK;
  QuorStream* s = StreamOf(r);
  r->clusterEnd = dataPosition + dataSize;
  bool complete = true;
  ForEachTrack(title, [&](MkvTrack* t) {
    if (t->blockType == L1_BLOCK_AUDIO && !t->defaultDurationPresent) complete = false;
  });
  if (!complete && SeekTo(s, dataPosition) == QUOR_OK) {
    // One pass: a first Cluster of SimpleBlocks cannot complete the durations.
    ProbeDurations(r, title, r->clusterEnd);
  }
  SeekTo(s, dataPosition);
  if (!skip) return QUOR_OK;
  if (title->seekHead.empty()) {
    *skip = dataSize;
    return QUOR_OK;
  }
  uint64_t best = UINT64_MAX;
  for (const MkvSeekEntry& e : title->seekHead) {
    const uint64_t absolute = e.position + title->segmentDataPosition;
    if (absolute > dataPosition && absolute < best) best = absolute;
  }
  *skip = best == UINT64_MAX ? 0 : best - dataPosition;
  return QUOR_OK;
}

// ---- block reading ------------------------------------------------------------------------

namespace {

// The state of one read call.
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
};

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

// Reads the elements behind a block that belong to its group: BlockDuration and
// ReferenceBlock. The first other element is left for the element loop.
QuorError ReadGroupTail(ReadCall& c, MkvTrack* track, bool laced, int64_t defaultDuration) {
  QuorStream* s = c.s;
  while (!(c.durationSeen && c.referenceSeen)) {
    const uint64_t at = TellOf(s);
    if (!c.groupOpen || at >= c.segmentEnd) return QUOR_OK;
    Header h{};
    if (ReadHeader(s, &h) != QUOR_OK || h.unknown ||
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
      c.block->duration += dur;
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

}  // namespace

QuorError MkvClusterReaderReadNextBlock(MkvClusterReader* r, uint32_t* type, uint32_t* stream,
                                        L1Block* block, uint32_t byStream) {
  if (!r || !type || !stream || !block) return QUOR_ERR_INVALID_ARG;
  MkvDocument* d = r->document;
  MkvTitle* title = MkvDocumentCurrentTitle(d);
  QuorStream* s = StreamOf(r);
  if (!title || !s) return QUOR_ERR_GENERAL;
  block->size = 0;
  r->perReadWord = 0;
  ReadCall c{r, d, title, s, block, type, stream, byStream == 1, nullptr, SegmentEnd(title)};
  if (c.byStream) {
    c.own = MkvTitleTrackOfType(d, *type, *stream);
    if (!c.own) return QUOR_ERR_GENERAL;
    if (QuorError rc = MkvClusterReaderEnsureLaceState(r, c.own)) return rc;
  }
  // The lace mode in use.
  uint32_t& mode = c.Mode();
  if (mode == MKV_LACE_UNSET) {
    mode = MkvDocumentGetDelaceBlocks(d) == 1 ? MKV_LACE_SPLIT : MKV_LACE_WHOLE_BLOCK;
    if (c.byStream)
      MkvSetContentDecoding(c.own->laceState, c.own->contentDecoding,
                            c.own->compressionSettings.data(),
                            static_cast<uint32_t>(c.own->compressionSettings.size()));
  }
  if (mode == MKV_LACE_PENDING) {
    MkvTrack* track = c.byStream ? c.own : MkvTitleTrackByNumber(d, r->currentTrack);
    bool delivered = false;
    if (!track) {
      mode = MKV_LACE_SPLIT;
    } else {
      if (QuorError rc = DeliverPending(c, track, &delivered)) return rc;
      if (delivered) return QUOR_OK;
    }
  }
  // Where reading goes on.
  uint64_t position = 0;
  if (c.byStream) {
    if (Word(c.own, MKV_TRACK_READ_POSITION) == 0) {
      Word(c.own, MKV_TRACK_CLUSTER_TIMECODE) = 0;
      Word(c.own, MKV_TRACK_READ_POSITION) = MkvTitleFirstClusterPosition(d);
    }
    r->clusterTimecode = Word(c.own, MKV_TRACK_CLUSTER_TIMECODE);
    position = Word(c.own, MKV_TRACK_READ_POSITION);
  } else {
    if (r->readPosition == 0) {
      r->clusterTimecode = 0;
      r->readPosition = MkvTitleFirstClusterPosition(d);
    }
    position = r->readPosition;
  }
  if (position == 0) return QUOR_ERR_OUT_OF_RANGE;  // a Segment without Clusters
  if (QuorError rc = SeekTo(s, position)) {
    return rc == QUOR_ERR_EOF ? QUOR_ERR_OUT_OF_RANGE : rc;
  }
  c.chapters = MkvChaptersOrderedActive(d) == 1;
  if (c.chapters) c.chapterOffset = MkvChaptersCurrentOffset(d);
  // The video stream whose position the chapter walk moves.
  MkvTrack* chapterVideo = c.chapters ? MkvTitleSelectedTrack(d, L1_BLOCK_VIDEO) : nullptr;
  const uint32_t chapterStream = chapterVideo ? chapterVideo->index : 0;

  for (;;) {
    const uint64_t elementStart = TellOf(s);
    if (elementStart >= c.segmentEnd) {
      c.SavePosition(elementStart);
      return QUOR_ERR_OUT_OF_RANGE;
    }
    Header h{};
    const QuorError hr = ReadHeader(s, &h);
    if (hr != QUOR_OK) {
      // The end of the data: a later call (the file may have grown) reads this element again.
      c.SavePosition(elementStart);
      return QUOR_ERR_OUT_OF_RANGE;
    }
    const uint64_t data = TellOf(s);
    const uint64_t end = h.unknown ? c.segmentEnd : data + h.size;
    if (c.groupOpen && elementStart >= c.groupStart && h.id != MKV_ID_BLOCK &&
        h.id != MKV_ID_BLOCK_DURATION && h.id != MKV_ID_REFERENCE_BLOCK &&
        h.id != MKV_ID_DRM_INFO && h.id != MKV_ID_PREVIOUS_REF_FRAME &&
        h.id != MKV_ID_PREVIOUS_REF_FRAME_OFFSET && h.id != MKV_ID_PREVIOUS_REF_FRAME_TIMECODE)
      c.groupOpen = false;
    switch (h.id) {
      case MKV_ID_CLUSTER:
        r->clusterEnd = end;
        if (c.byStream) Word(c.own, MKV_TRACK_CLUSTER_END) = end;
        continue;
      case MKV_ID_TIMECODE: {
        uint64_t v = 0;
        const QuorError rc = ReadUIntValue(s, h.size, &v);
        if (rc == QUOR_ERR_END_OF_DATA) {
          c.SavePosition(elementStart);
          return rc;
        }
        if (rc == QUOR_OK) c.SetClusterTimecode(v);
        if (SeekTo(s, end)) return QUOR_ERR_OUT_OF_RANGE;
        continue;
      }
      case MKV_ID_BLOCK_GROUP:
        c.groupStart = elementStart;
        c.groupOpen = true;
        c.durationSeen = c.referenceSeen = false;
        c.blockDuration = 0;
        if (!c.secondField) block->sideSize = 0;
        continue;
      case MKV_ID_PREVIOUS_REF_FRAME:
        continue;
      case MKV_ID_BLOCK_DURATION:
      case MKV_ID_PREVIOUS_REF_FRAME_OFFSET:
      case MKV_ID_PREVIOUS_REF_FRAME_TIMECODE: {
        uint64_t v = 0;
        if (ReadUIntValue(s, h.size, &v) == QUOR_OK) {
          if (h.id == MKV_ID_BLOCK_DURATION) {
            c.blockDuration = TicksTime(title, v);
            c.durationSeen = true;
          } else if (h.id == MKV_ID_PREVIOUS_REF_FRAME_OFFSET) {
            r->referenceOffsetSeen = 1;
            r->referenceFramePosition = c.groupStart > v ? c.groupStart - v : 0;
          } else {
            r->referenceFrameTime = static_cast<uint64_t>(TicksTime(title, v));
          }
        }
        if (SeekTo(s, end)) return QUOR_ERR_OUT_OF_RANGE;
        continue;
      }
      case MKV_ID_REFERENCE_BLOCK:
        c.referenceSeen = true;
        if (SeekTo(s, end)) return QUOR_ERR_OUT_OF_RANGE;
        continue;
      case MKV_ID_DRM_INFO: {
        if (!h.unknown && block->sideData && h.size <= block->sideBufferSize) {
          const QuorError rc = EbmlReadBinary(s, h.size, block->sideBufferSize, block->sideData, 0);
          if (rc == QUOR_ERR_READ) {
            c.SavePosition(elementStart);
            return QUOR_ERR_END_OF_DATA;
          }
          if (rc == QUOR_OK) {
            block->sideSize = static_cast<uint32_t>(h.size);
            block->extraKind = L1_BLOCK_EXTRA_SIDE_DATA;
          }
        }
        if (SeekTo(s, end)) return QUOR_ERR_OUT_OF_RANGE;
        continue;
      }
      case MKV_ID_POSITION:
      case MKV_ID_PREV_SIZE:
      case MKV_ID_CRC32:
        if (SeekTo(s, end)) return QUOR_ERR_OUT_OF_RANGE;
        continue;
      case MKV_ID_BLOCK:
      case MKV_ID_SIMPLE_BLOCK:
        break;
      default:
        // Any other element ends the title's Clusters; ordered playback goes on with the next
        // chapter.
        if (c.chapters &&
            MkvClusterReaderNextChapter(r, chapterStream, &c.chapterOffset) == 1) {
          if (c.byStream) SeekTo(s, Word(c.own, MKV_TRACK_READ_POSITION));
          continue;
        }
        // Passed over while it lies inside the Segment.
        if (h.unknown || end >= c.segmentEnd || SeekTo(s, end) != QUOR_OK) {
          c.SavePosition(elementStart);
          return QUOR_ERR_OUT_OF_RANGE;
        }
        continue;
    }
    if (h.unknown) {
      c.SavePosition(elementStart);
      return QUOR_ERR_OUT_OF_RANGE;
    }
    if (h.id == MKV_ID_SIMPLE_BLOCK) {
      // A SimpleBlock stands alone: nothing of an earlier BlockGroup applies to it.
      c.groupOpen = false;
      c.durationSeen = c.referenceSeen = false;
      c.blockDuration = 0;
    }

    // ---- a Block or SimpleBlock
    const uint64_t blockStart = data;
    const uint64_t blockEnd = end;
    uint64_t number = 0;
    uint32_t headerBytes = 0;
    {
      const QuorError rc = EbmlReadUnsignedVint(s, &number, &headerBytes, 0);
      if (rc == QUOR_ERR_READ || (rc == QUOR_OK && headerBytes == 0)) {
        c.SavePosition(elementStart);
        return QUOR_ERR_END_OF_DATA;
      }
      if (rc != QUOR_OK) return rc;
    }
    if (h.size < uint64_t{headerBytes} + 3) {
      // Shorter than its own header: passed over (and counted when it is one to deliver);
      // reading goes on behind it.
      MkvTrack* owner = MkvTitleTrackByNumber(d, number);
      if (c.byStream ? owner == c.own : owner && owner->active) ++r->badBlocks;
      if (SeekTo(s, blockEnd)) {
        c.SavePosition(blockEnd);
        return QUOR_ERR_OUT_OF_RANGE;
      }
      continue;
    }
    MkvTrack* track = MkvTitleTrackByNumber(d, number);
    bool take = false;
    if (c.byStream) {
      take = track == c.own;
    } else if (track && track->active) {
      take = true;
      if (track->blockType == L1_BLOCK_VIDEO) {
        if (r->fieldRewind && !c.secondField) {
          take = false;
          r->fieldRewind = 0;
        }
      } else if (c.secondField || r->seekPending) {
        take = false;
      }
    }
    if (!take) {
      if (!c.byStream && c.secondField) r->fieldRewind = 1;
      if (SeekTo(s, blockEnd)) {
        c.SavePosition(elementStart);
        return QUOR_ERR_OUT_OF_RANGE;
      }
      continue;
    }
    int64_t relative = 0;
    uint64_t flagByte = 0;
    {
      QuorError rc = EbmlReadInt(s, 2, &relative, 0);
      if (rc == QUOR_OK) rc = EbmlReadUInt(s, 1, &flagByte, 0);
      if (rc == QUOR_ERR_READ) {
        c.SavePosition(elementStart);
        return QUOR_ERR_END_OF_DATA;
      }
      if (rc != QUOR_OK) return rc;
    }
    headerBytes += 3;
    const uint8_t flags = static_cast<uint8_t>(flagByte);
    if (track->masterTrackUid && r->timecodeRebasePending) {
      r->timecodeRebasePending = 0;
      // The Cluster's Timecode that puts this block at the seek target.
      const int64_t target = MkvTimeToTicks(MkvTicks(r->seekTarget), title->timecodeScale);
      c.SetClusterTimecode(static_cast<uint64_t>(MkvSaturate(__int128{target} - relative)));
    }
    const int64_t time =
        BlockTime(title, track, r->clusterTimecode, static_cast<int16_t>(relative));
    if (c.chapters && !r->seekPending && track->blockType == L1_BLOCK_VIDEO) {
      const int check =
          MkvClusterReaderCheckChapter(r, L1_BLOCK_VIDEO, track->index, time, &c.chapterOffset);
      if (check == 1) {
        if (c.byStream) SeekTo(s, Word(c.own, MKV_TRACK_READ_POSITION));
        continue;
      }
      if (check == 2) {
        c.SavePosition(elementStart);
        return QUOR_ERR_OUT_OF_RANGE;
      }
    }
    if (r->seekPending && time < static_cast<int64_t>(r->seekTarget)) {
      if (SeekTo(s, blockEnd)) return QUOR_ERR_OUT_OF_RANGE;
      continue;
    }
    *type = track->blockType;
    if (!c.byStream) *stream = track->index;
    const bool video = track->blockType == L1_BLOCK_VIDEO;
    if (video) {
      if (!c.secondField) block->flags = (flags & 0x80) ? L1_BLOCK_FLAG_KEYFRAME : 0;
    } else {
      block->flags = L1_BLOCK_FLAG_KEYFRAME;
    }
    const bool laced = (flags & 0x06) != 0;
    const int64_t defaultDuration = DefaultDurationOf(d, track);
    if (!c.durationSeen || (laced && track->blockType == L1_BLOCK_AUDIO))
      block->duration = defaultDuration + (c.secondField ? block->duration : 0);
    else
      block->duration = c.blockDuration;
    if (!c.secondField) block->time = time + c.chapterOffset;

    // The frames.
    if (QuorError rc = MkvClusterReaderEnsureLaceState(r, track)) return rc;
    MkvLaceState* ls = track->laceState;
    if (ls->mode == MKV_LACE_UNSET) {
      ls->mode = c.byStream ? c.own->laceState->mode : r->laceMode;
      MkvSetContentDecoding(ls, track->contentDecoding, track->compressionSettings.data(),
                            static_cast<uint32_t>(track->compressionSettings.size()));
    }
    uint32_t more = 0;
    QuorError rc =
        MkvParseBlockLacing(ls, flags, h.size - headerBytes, block, c.appendOffset, &more);
    if (rc == QUOR_ERR_END_OF_DATA) {
      c.SavePosition(elementStart);
      return rc;
    }
    if (rc == QUOR_ERR_MKV_BAD_BLOCK) {
      // Lace sizes that do not fit the block: the block is passed over and counted.
      ++r->badBlocks;
      block->size = c.appendOffset;
      if (SeekTo(s, blockEnd)) {
        c.SavePosition(blockEnd);
        return QUOR_ERR_OUT_OF_RANGE;
      }
      continue;
    }
    if (rc < 0) return rc;
    if (more) {
      if (!c.byStream) r->laceMode = MKV_LACE_PENDING;
      ls->blockTime = block->time;
      if (video && (block->flags & L1_BLOCK_FLAG_KEYFRAME)) r->seekPending = 0;
    }
    if (laced && c.durationSeen) {
      MkvLaceStateSetBlockDuration(ls, c.blockDuration);
      const int64_t fd = MkvLaceStateFrameDuration(ls);
      block->duration = fd ? fd : defaultDuration;
    }
    if (QuorError e = SeekTo(s, blockEnd)) return e;
    if (QuorError e = ReadGroupTail(c, track, laced, defaultDuration)) return e;
    if (h.id == MKV_ID_BLOCK && !laced && !c.referenceSeen) block->flags = L1_BLOCK_FLAG_KEYFRAME;
    r->pendingFlags = block->flags;
    if (r->seekPending) {
      if (video && (block->flags & L1_BLOCK_FLAG_KEYFRAME)) {
        r->seekPending = 0;
      } else if (!(block->flags & L1_BLOCK_FLAG_KEYFRAME)) {
        // Not a key frame: dropped while a seek waits for one. A seek point that names a
        // frame which is not a key frame sends later seeks of the title to the cluster scan.
        if (!c.chapters && time == static_cast<int64_t>(r->seekTarget)) {
          title->directScan = 0;
          if (QuorError e = MkvClusterReaderEnsureClusterTable(r)) return e;
        }
        if (more) {
          MkvLaceStateSkipRest(ls, nullptr);
          if (!c.byStream) r->laceMode = MKV_LACE_SPLIT;
        }
        block->size = c.appendOffset;
        continue;
      }
    }
    if (video && track->fieldCoded && track->fieldHandling) {
      if (!c.secondField) {
        if (MkvAvcFieldPicture(block->data, block->size, track->fieldFlagOffset) == 1) {
          c.appendOffset = block->size;
          c.secondField = true;
          c.fieldRewindPosition = TellOf(s);
          continue;
        }
      } else if (!c.byStream && r->fieldRewind) {
        SeekTo(s, c.fieldRewindPosition);
      }
    }
    // Blocks a track delivered before a seek are not delivered again.
    uint64_t& last = Word(track, MKV_TRACK_LAST_BLOCK);
    uint64_t& skipFlag = Word(track, MKV_TRACK_SKIP);
    if (skipFlag) {
      if (r->savedTrack == track->number && last == blockStart && r->savedLaceState) {
        if (MkvLaceStateCopy(&track->laceState, r->savedLaceState, r->pool) == QUOR_OK) {
          MkvLaceStateFree(r->savedLaceState);
          r->savedLaceState = nullptr;
          r->savedTrack = 0;
        }
        skipFlag = 0;
        bool delivered = false;
        if (!c.byStream) {
          r->laceMode = track->laceState->mode;
          r->currentTrack = track->number;
        }
        if (QuorError e = DeliverPending(c, track, &delivered)) return e;
        if (!delivered) block->size = 0;
        return QUOR_OK;
      }
      if (last < blockStart) {
        skipFlag = 0;
      } else {
        if (more) {
          MkvLaceStateSkipRest(ls, nullptr);
          if (!c.byStream) r->laceMode = MKV_LACE_SPLIT;
        }
        SeekTo(s, blockEnd);
        c.SavePosition(blockEnd);
        block->size = 0;
        continue;
      }
    }
    last = blockStart;
    if (!c.byStream) r->currentTrack = track->number;
    c.SavePosition(TellOf(s));
    return rc;
  }
}
