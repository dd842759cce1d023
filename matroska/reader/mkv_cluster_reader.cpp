// The cluster reader: the element callback of the parse context (the first-Cluster duration
// probe), positioning and the lace mode; the block reader is in mkv_block_reader.cpp.
#include "matroska/reader/mkv_cluster_reader.h"

#include <cstring>

#include "framework/avc_bits.h"
#include "matroska/reader/mkv_ebml_read.h"
#include "matroska/reader/mkv_seek.h"

namespace {

// The reader keeps a pointer to the stream pointer, so the stream is looked up again on each call.
// The answer is null when no stream slot was given.
QuorStream* StreamOf(const MkvClusterReader* r) {
  return MkvClusterReaderStreamOf(r);
}
constexpr auto SeekTo = MkvStreamSeekTo;
constexpr auto TellOf = MkvStreamTell;

using Header = MkvElementHeader;

QuorError ReadHeader(QuorStream* s, Header* h) {
  return MkvClusterReaderReadHeader(s, h);
}

// Returns a reference, so an assignment through it writes straight into the track's read state.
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

// The read helpers' QUOR_ERR_READ becomes QUOR_ERR_END_OF_DATA, so callers see a cut-off header as
// the end of the data; other errors pass through unchanged. The stream is left at the first data
// byte on success, which is why callers take the data position right after this call.
QuorError MkvClusterReaderReadHeader(QuorStream* s, MkvElementHeader* h) {
  h->id = 0;
  h->size = 0;
  h->unknown = false;
  uint32_t n = 0;
  QuorError rc = EbmlReadId(s, &h->id, &n, 0);
  if (rc == QUOR_ERR_READ) return QUOR_ERR_END_OF_DATA;
  if (rc != QUOR_OK) return rc;
  // Matroska ids are at most 4 bytes long, so a longer or zero id is treated like the end of the
  // data.
  if (h->id == 0 || n > 4) return QUOR_ERR_END_OF_DATA;
  n = 0;
  rc = EbmlReadSize(s, &h->size, &n, 0);
  if (rc == QUOR_ERR_READ || (rc == QUOR_OK && n == 0)) return QUOR_ERR_END_OF_DATA;
  if (rc != QUOR_OK) return rc;
  if (n > 8) return QUOR_ERR_END_OF_DATA;
  // A size of n bytes carries 7 * n value bits, and all of them set means unknown. One byte gives
  // 127, eight bytes give 2^56 - 1. The check for n above 8 comes first and keeps the shift at 56
  // or less.
  h->unknown = h->size == (uint64_t{1} << (7 * n)) - 1;
  return QUOR_OK;
}

uint32_t MkvAvcFieldPicture(const uint8_t* data, uint32_t size, uint32_t sliceHeaderBits) {
  if (!data) return 0;
  uint32_t off = 0;
  // Testing size >= 4 first keeps size - 4 from wrapping around. The strict comparison leaves at
  // least one byte behind the length prefix.
  while (size >= 4 && off < size - 4) {
    const uint32_t len = static_cast<uint32_t>(data[off]) << 24 |
                         static_cast<uint32_t>(data[off + 1]) << 16 |
                         static_cast<uint32_t>(data[off + 2]) << 8 | data[off + 3];
    // With size 10 and off 0, the largest length accepted is 6. An empty NAL unit ends the search
    // too, so nal[0] below always exists.
    if (len == 0 || len > size - off - 4) return 0;
    const uint8_t* nal = data + off + 4;
    const uint32_t type = nal[0] & 0x1F;
    // Types 1 and 5 are the slices of non-IDR and IDR pictures. Other units, such as parameter
    // sets, are stepped over: a 2-byte unit at 0 puts the next prefix at 6.
    if (type == 1 || type == 5) {
      AvcBitCursor b{nal + 1, len - 1};
      b.Ue();  // first_mb_in_slice, slice_type, pic_parameter_set_id
      b.Ue();
      b.Ue();
      const uint32_t bits = (len - 1) * 8;
      // At least one bit must remain behind the skipped ones for the flag itself, hence >= and not
      // >. The failed test comes first because b.pos means nothing useful after a failed read.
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
  // Zero is a valid time, so all ones marks the reference time as unset.
  r->referenceFrameTime = UINT64_MAX;
  *out = r;
  // The reader was already handed out through out, so when this call fails the caller still holds
  // it and has to destroy it. The reader itself is passed as the callback's first argument.
  return MkvParseContextCreate(&r->parse, stream, document, MkvParseTrackEntryElement, r, pool);
}

QuorError MkvClusterReaderDestroy(MkvClusterReader* r) {
  if (!r) return QUOR_ERR_INVALID_ARG;
  // When the parse context cannot be destroyed, nothing else is released and the reader stays
  // allocated.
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

// Can be called repeatedly: an existing state is kept with its mode. The release function is
// stored beside the new state, on the track that holds it.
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
  // Set before the seek, so a failed seek leaves readPosition changed while the tracks keep their
  // old words.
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
  // Audio and subtitle tracks 0 to 7 are placed along with the requested track, so that reading
  // them by stream goes on from the same Cluster. Indexes without a track are ignored by place.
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
  // By stream, the mode goes to the track's own lace state, created here if needed. Otherwise only
  // the reader-wide mode changes and the tracks' states are untouched.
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
  // Recorded only after the copy succeeded, so the number belongs to the state held in
  // savedLaceState.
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
  // Negative values are refused because the casts below would turn them into huge indexes.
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
    // Groups are not parsed recursively: their header is read, then their children come through
    // the same loop. An element belongs to the group when its header starts before groupEnd.
    const bool inGroup = at < groupEnd;
    if (h.id == MKV_ID_BLOCK_GROUP && !h.unknown) {
      groupEnd = data + h.size;
      continue;
    }
    // Without a size the next element cannot be found. This also ends the pass at a BlockGroup of
    // unknown size.
    if (h.unknown) return;
    const uint64_t next = data + h.size;
    if (h.id == MKV_ID_CRC32 || h.id == MKV_ID_TIMECODE || h.id == MKV_ID_REFERENCE_BLOCK ||
        (inGroup && h.id == MKV_ID_BLOCK_DURATION)) {
      if (SeekTo(s, next)) return;
      continue;
    }
    // Any other element ends the probe, a SimpleBlock among them; durations found so far stay set.
    if (!inGroup || h.id != MKV_ID_BLOCK) return;
    uint64_t number = 0;
    uint32_t len = 0;
    if (EbmlReadUnsignedVint(s, &number, &len, 0) != QUOR_OK || len == 0) return;
    int64_t relative = 0;
    uint64_t flags = 0;
    if (EbmlReadInt(s, 2, &relative, 0) != QUOR_OK || EbmlReadUInt(s, 1, &flags, 0) != QUOR_OK)
      return;
    uint64_t frames = 1;
    // These two flag bits select the lacing. A laced block stores its frame count minus one, so a
    // byte of 7 means 8 frames.
    if (flags & 0x06) {
      uint64_t count = 0;
      if (EbmlReadUInt(s, 1, &count, 0) != QUOR_OK) return;
      frames = count + 1;
    }
    // Moving on before the track is looked up lets every continue below leave the stream at the
    // next element.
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
      // At most 16 tracks are measured; further ones keep their duration unset.
      if (probeCount == 16) continue;
      p = &probes[probeCount++];
      p->track = track;
    }
    if (p->count < 4) p->times[p->count++] = relative;
    if (p->count >= 2 && p->times[1] > p->times[0]) {
      const uint64_t delta = static_cast<uint64_t>(p->times[1] - p->times[0]);
      track->defaultDurationPresent = 1;
      // Two blocks of 8 frames each, 24 ticks apart at a timecodeScale of 1000000, give 24 *
      // 1000000 / 8 = 3000000, hence 3000000 ns per frame. The 128-bit product keeps a large
      // timecodeScale from overflowing before the clamp.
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
  // Only an audio track without a duration starts the probe. Video tracks are measured along the
  // way but never trigger it.
  ForEachTrack(title, [&](MkvTrack* t) {
    if (t->blockType == L1_BLOCK_AUDIO && !t->defaultDurationPresent) complete = false;
  });
  if (!complete && SeekTo(s, dataPosition) == QUOR_OK) {
    // One pass: a first Cluster of SimpleBlocks cannot complete the durations.
    ProbeDurations(r, title, r->clusterEnd);
  }
  // The probe moves the stream, so it is put back to the start of the Cluster's data.
  SeekTo(s, dataPosition);
  if (!skip) return QUOR_OK;
  if (!title->seekHead || title->seekHead->empty()) {
    *skip = dataSize;
    return QUOR_OK;
  }
  uint64_t best = UINT64_MAX;
  // Finds the nearest SeekHead target behind this position, which lets the parse jump over all
  // Clusters before it. With segmentDataPosition 100, dataPosition 5000 and entries 200 and 9900,
  // the targets are 300 and 10000: the first lies behind us, so skip becomes 5000. It is 0 when no
  // target lies ahead.
  for (const MkvSeekEntry& e : *title->seekHead) {
    const uint64_t absolute = e.position + title->segmentDataPosition;
    if (absolute > dataPosition && absolute < best) best = absolute;
  }
  *skip = best == UINT64_MAX ? 0 : best - dataPosition;
  return QUOR_OK;
}
