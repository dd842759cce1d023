// Writing blocks into the current title's Clusters, and finishing a title.
#include "matroska/writer/mkv_writer.h"
#include "matroska/writer/mkv_writer_titles.h"

namespace {

uint64_t TrackTypeOf(int blockType) {
  switch (blockType) {
    case L1_BLOCK_AUDIO:
      return MKV_TRACK_TYPE_AUDIO;
    case L1_BLOCK_VIDEO:
      return MKV_TRACK_TYPE_VIDEO;
    case L1_BLOCK_SUBTITLE:
      return MKV_TRACK_TYPE_SUBTITLE;
    default:
      return 0;
  }
}

// A time in 100 ns rounded to the millisecond, in milliseconds (the ticks of
// MKV_TIMECODE_SCALE).
int64_t RoundedMs(int64_t t) {
  return (t + 5000) / 10000;
}

// The Cluster rules, in ticks of 1 ms: a Cluster of a title with video ends at a key frame, or
// once it spans this much (a stream without key frames still gets Clusters of a size a reader
// can seek in)...
constexpr int64_t kVideoClusterSpan = 5000;
// ...and one of a title of subtitles alone once a block starts this much after it.
constexpr int64_t kSubtitleClusterSpan = 10000;

enum CueMode { kCueNone, kCueVideo, kCueAudio, kCueSubtitle };

QuorError WriteHeadIfNeeded(MkvWriter* w, MkvWriterTitle* title) {
  uint64_t written = 0;
  if (title->headerWritten && title->segmentWritten) return QUOR_OK;
  // Held Cluster bytes go out before anything else is written.
  if (const QuorError r = MkvWriterFlushClusters(w); r != QUOR_OK) return r;
  if (!title->headerWritten) {
    if (!w->titles->ebmlHeaderWritten) {
      const QuorError r = MkvWriteEbmlHeader(w, &written);
      if (r != QUOR_OK) return r;
      w->titles->ebmlHeaderWritten = 1;
    }
    title->headerWritten = 1;
  }
  if (!title->segmentWritten) {
    const QuorError r = MkvWriterWriteSegment(w, &written);
    if (r != QUOR_OK) return r;
    title->segmentWritten = 1;
  }
  return QUOR_OK;
}

// The title a block of the type goes to, the EBML header and the Segment head written before
// its first block; null with *failure set when the writer takes no block now. A title that
// took a block before is answered without the writer's readiness checks. The block record
// carries its type on to the block writers from a writer that is valid.
MkvWriterTitle* BlockTitle(MkvWriter* w, int blockType, int stream, L1Block* block,
                           QuorError* failure) {
  *failure = QUOR_ERR_GENERAL;
  MkvWriterTitles* const titles = w->titles;
  MkvWriterTitle* title = titles ? titles->blockTitle : nullptr;
  if (title) {
    block->extraKind = static_cast<uint32_t>(blockType);
    titles->newCluster = 0;
    if (TrackTypeOf(blockType) == 0 || stream < 0) return nullptr;
    titles->tree.currentSegment = titles->blockSegment;
    return title;
  }
  if (w->validity != -1 || !titles || !w->document) return nullptr;
  block->extraKind = static_cast<uint32_t>(blockType);
  titles->newCluster = 0;
  if (w->document->validity != -2) return nullptr;
  title = MkvWriterCurrentTitle(w);
  EbmlNode* const segment = MkvWriterCurrentSegment(w);
  if (!title || !segment || !w->output || title->finished) return nullptr;
  if (TrackTypeOf(blockType) == 0 || stream < 0) return nullptr;
  titles->tree.currentSegment = segment;
  if (!title->headerWritten || !title->segmentWritten) {
    *failure = WriteHeadIfNeeded(w, title);
    if (*failure != QUOR_OK) return nullptr;
  }
  titles->blockTitle = title;
  titles->blockSegment = segment;
  return title;
}

// What the title's kinds of tracks make of a block: whether the open Cluster (`cluster`, null
// when none is open) ends before it, and how the title places its cue points.
struct ClusterRule {
  CueMode mode = kCueNone;
  bool end = false;
};

ClusterRule ClusterRuleFor(const MkvWriterTitles* titles, const MkvWriterTitle* title,
                           const EbmlNode* cluster, bool key, int64_t blockMs, int64_t durationMs) {
  // The rules measure the open Cluster by the blocks it holds: a block written before it
  // opened (a subtitle cue far ahead of the audio) must not end every Cluster after it.
  const uint64_t latest = title->clusterLatest;
  const uint64_t clusterTime = cluster ? titles->clusterTimecode : 0;
  const int64_t sinceCluster = blockMs - static_cast<int64_t>(clusterTime);
  ClusterRule rule;
  if (title->videoCount > 0) {
    rule.mode = kCueVideo;
    const bool dsas = titles->dsasMode != 0;
    if (dsas && titles->clusterDuration != 0) {
      const uint64_t limit = titles->clusterDuration * 100 / MKV_TIMECODE_SCALE;
      const uint64_t since = static_cast<uint64_t>(sinceCluster);
      const uint64_t until = static_cast<uint64_t>(sinceCluster + durationMs);
      rule.end = cluster && key && (limit <= since || limit < until);
    } else if (dsas && titles->clusterBlockCount != 0) {
      rule.end = cluster && static_cast<int64_t>(title->blockElements) >=
                                static_cast<int64_t>(titles->clusterBlockCount);
    } else {
      // Every video key frame starts a Cluster, so that its cue point names the Cluster the
      // key frame opens.
      rule.end =
          cluster && (key || static_cast<int64_t>(latest - clusterTime) >= kVideoClusterSpan);
    }
  } else if (title->audioCount > 0) {
    // Audio with or without subtitles: Clusters of the two-second window the first opened in,
    // each indexed by its first audio block.
    rule.mode = kCueAudio;
    rule.end = cluster && (latest < titles->clusterWindowStart ||
                           latest - titles->clusterWindowStart >= MKV_AUDIO_CLUSTER_WINDOW);
  } else if (title->subtitleCount > 0) {
    rule.mode = kCueSubtitle;
    rule.end = cluster && static_cast<uint64_t>(sinceCluster) > kSubtitleClusterSpan;
  }
  // A Cluster must end before a block's relative timecode would leave its 16-bit range.
  if (cluster &&
      (sinceCluster > MKV_RELATIVE_TIMECODE_MAX || sinceCluster < MKV_RELATIVE_TIMECODE_MIN)) {
    rule.end = true;
  }
  return rule;
}

// Whether the block gets a cue point: every video key frame, or the first audio block (with
// subtitles alone, the first block) of each Cluster.
bool Cued(CueMode mode, const MkvWriterTitle* title, bool audio, bool key) {
  switch (mode) {
    case kCueVideo:
      return key;
    case kCueAudio:
      return audio && !title->clusterHasCue;
    case kCueSubtitle:
      return !title->clusterHasCue;
    default:
      return false;
  }
}

// Puts an audio frame into its track's lace, and writes the laced block when the lace has one
// ready. A laced track needs its DefaultDuration: the frames of a block share its time.
QuorError PutLacedFrame(MkvWriter* w, MkvWriterTitle* title, MkvLace* lace,
                        const MkvTrackState& state, int stream, EbmlNode* cluster,
                        const L1Block* block) {
  if (!state.hasDefaultDuration) return QUOR_ERR_INVALID_STATE;
  if (lace->mode == MKV_LACING_FIXED) {
    int64_t& fixed = title->fixedFrameSize[stream];
    if (fixed < 0) {
      fixed = block->size;
    } else if (block->size > fixed + 1 || block->size + 1 < fixed) {
      return QUOR_ERR_INVALID_ARG;
    }
  }
  QuorError r = MkvLacePutFrame(lace, block);
  if (r != QUOR_OK) return r;
  int ready = 0;
  r = MkvLaceFlush(lace, 0, &ready);
  if (r != QUOR_OK || !ready) return r;
  return MkvWriteBlockByLacing(w, lace, state.entry, cluster, MKV_TIMECODE_SCALE);
}

}  // namespace

QuorError MkvWriterWriteNextBlock(MkvWriter* w, int blockType, int stream, L1Block* block) {
  if (!block) return QUOR_ERR_GENERAL;
  // Every product of a time or a duration with 100 below (and in the block writers) stays in
  // range for these.
  const int64_t time = block->time;
  const int64_t duration = block->duration;
  if (time < -MKV_MAX_BLOCK_TIME || time > MKV_MAX_BLOCK_TIME || duration < -MKV_MAX_BLOCK_TIME ||
      duration > MKV_MAX_BLOCK_TIME) {
    return QUOR_ERR_OUT_OF_RANGE;
  }
  // Times are written in ticks of the Info's TimecodeScale, which never changes (the writer sets
  // it when it lays the Segment out): milliseconds. The record carries the rounded times on to
  // the block writers.
  static_assert(MKV_TIMECODE_SCALE == 1000000, "ticks of 1 ms");
  const int64_t blockMs = RoundedMs(time);
  const int64_t durationMs = RoundedMs(duration);
  const int64_t blockTime = blockMs * 10000;
  block->time = blockTime;
  block->duration = durationMs * 10000;
  if (!w) return QUOR_ERR_GENERAL;
  QuorError r = QUOR_OK;
  MkvWriterTitle* const title = BlockTitle(w, blockType, stream, block, &r);
  if (!title) return r;
  MkvWriterTitles* const titles = w->titles;

  // The track of the stream, found without walking the tracks.
  const uint32_t trackNumber =
      static_cast<uint32_t>(stream) < MKV_TRACK_SLOTS ? title->streamTrack[blockType][stream] : 0;
  if (trackNumber == 0) return QUOR_ERR_INVALID_ARG;

  const bool audio = blockType == L1_BLOCK_AUDIO;
  const bool video = blockType == L1_BLOCK_VIDEO;
  const bool key = video && (block->flags & L1_BLOCK_FLAG_KEYFRAME) != 0;
  EbmlNode* cluster = w->document->currentCluster;
  const ClusterRule rule = ClusterRuleFor(titles, title, cluster, key, blockMs, durationMs);
  if (rule.end) {
    r = MkvWriterCloseCluster(w);
    if (r != QUOR_OK) return r;
    cluster = nullptr;
  }
  const bool timed = audio || video ||
                     (title->subtitleCount > 0 && title->videoCount == 0 && title->audioCount == 0);
  if (timed) title->lastBlockTime[trackNumber] = blockTime;  // the track's last block time
  if (!cluster) {
    cluster = MkvWriterOpenCluster(w, blockTime);
    if (!cluster) return titles->clusterFailure;
  }
  if (Cued(rule.mode, title, audio, key)) {
    r = MkvBuildCuePoint(w, trackNumber, block, MKV_TIMECODE_SCALE);
    if (r != QUOR_OK) return r;
  }
  MkvLace* lace =
      audio && static_cast<uint32_t>(stream) < MKV_MAX_TRACKS ? title->lace[stream] : nullptr;
  const MkvTrackState& state = title->tracks[trackNumber];
  if (lace && lace->mode != MKV_LACING_NONE) {
    r = PutLacedFrame(w, title, lace, state, stream, cluster, block);
  } else {
    if (block->size > 0 && !block->data) return QUOR_ERR_INVALID_ARG;
    const uint64_t timecode = titles->clusterTimecode;
    const int64_t rel = blockMs - static_cast<int64_t>(timecode);
    if (rel < MKV_RELATIVE_TIMECODE_MIN || rel > MKV_RELATIVE_TIMECODE_MAX) {
      return QUOR_ERR_OUT_OF_RANGE;
    }
    r = MkvWriterPutUnlacedBlock(w, title, trackNumber, timecode, static_cast<int16_t>(rel),
                                 durationMs, state.hasDefaultDuration ? state.defaultTicks : 0,
                                 block);
  }
  if (r != QUOR_OK) return r;
  if (timed && title->lastBlockTimecode[trackNumber] > title->clusterLatest) {
    title->clusterLatest = title->lastBlockTimecode[trackNumber];
  }
  ++title->blocksInCluster;
  ++title->blocksWritten;
  return QUOR_OK;
}

QuorError MkvWriterFinishTitle(MkvWriter* w) {
  MkvWriterClearBlockTarget(w);
  if (!w || w->validity != -1 || !w->titles || !w->document) return QUOR_ERR_GENERAL;
  MkvWriterTitle* title = MkvWriterCurrentTitle(w);
  EbmlNode* segment = MkvWriterCurrentSegment(w);
  if (!title || !segment || !w->output || title->finished) return QUOR_ERR_GENERAL;
  MkvTreeTitles* tree = &w->titles->tree;
  tree->currentSegment = segment;
  // A title without blocks still becomes a complete (empty) Segment.
  QuorError r = WriteHeadIfNeeded(w, title);
  if (r != QUOR_OK) return r;
  const uint64_t scale = MKV_TIMECODE_SCALE;
  // Empty the laces into the open Cluster.
  for (uint32_t s = 0; s < MKV_MAX_TRACKS && s < title->audioCount; ++s) {
    const uint32_t number = MkvWriterTrackNumber(w, MKV_TRACK_TYPE_AUDIO, s);
    if (number == 0) break;
    EbmlNode* entry = title->tracks[number].entry;
    MkvLace* lace = title->lace[s];
    if (!lace || lace->mode == MKV_LACING_NONE) continue;
    for (;;) {
      int ready = 0;
      r = MkvLaceFlush(lace, 1, &ready);
      if (r != QUOR_OK) return r;
      if (!ready) break;
      EbmlNode* cluster = w->document->currentCluster;
      if (!cluster) cluster = MkvWriterOpenCluster(w, lace->startTime);
      if (!cluster) return w->titles->clusterFailure;
      r = MkvWriteBlockByLacing(w, lace, entry, cluster, scale);
      if (r != QUOR_OK) return r;
    }
  }
  r = MkvPatchDuration(tree, 0, w->output);
  if (r == QUOR_OK) r = MkvPatchAttachmentEndTimes(tree, 0, w->output);
  if (r == QUOR_OK) r = MkvWriterCloseCluster(w);
  if (r == QUOR_OK) r = MkvWriterFlushClusters(w);
  if (r == QUOR_OK) r = MkvWriterWriteIndexes(w, segment);
  if (r != QUOR_OK) return r;
  uint64_t written = 0;
  EbmlNode* tags = MkvWriterChild(w, segment, MKV_ID_TAGS);
  r = MkvWriteTags(tree, segment, 0, w->schema, w->iterator, w->output, &written, w->pool);
  if (r != QUOR_OK) return r;
  if (tags && !MkvWriterChild(w, segment, MKV_ID_TAGS)) {
    EbmlTreeFree(tags, w->schema, w->iterator, w->pool);
  }
  title->finished = 1;
  return QUOR_OK;
}
