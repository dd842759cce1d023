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
  // it when it lays the Segment out): milliseconds.
  const uint64_t scale = MKV_TIMECODE_SCALE;
  static_assert(MKV_TIMECODE_SCALE == 1000000, "ticks of 1 ms");
  const int64_t blockMs = RoundedMs(time);
  const int64_t durationMs = RoundedMs(duration);
  const int64_t blockTime = blockMs * 10000;
  block->time = blockTime;
  block->duration = durationMs * 10000;
  if (!w) return QUOR_ERR_GENERAL;
  MkvWriterTitles* const titles = w->titles;
  MkvWriterDocument* const doc = w->document;
  MkvWriterTitle* title = titles ? titles->blockTitle : nullptr;
  if (title) {
    // Ready since an earlier block: only what this block brings is checked.
    block->extraKind = static_cast<uint32_t>(blockType);
    titles->newCluster = 0;
    if (TrackTypeOf(blockType) == 0 || stream < 0) return QUOR_ERR_GENERAL;
    titles->tree.currentSegment = titles->blockSegment;
  } else {
    if (w->validity != -1 || !titles || !doc) return QUOR_ERR_GENERAL;
    block->extraKind = static_cast<uint32_t>(blockType);
    titles->newCluster = 0;
    if (doc->validity != -2) return QUOR_ERR_GENERAL;
    title = MkvWriterCurrentTitle(w);
    EbmlNode* const segment = MkvWriterCurrentSegment(w);
    if (!title || !segment || !w->output || title->finished) return QUOR_ERR_GENERAL;
    const uint64_t trackType = TrackTypeOf(blockType);
    if (trackType == 0 || stream < 0) return QUOR_ERR_GENERAL;
    titles->tree.currentSegment = segment;
    if (!title->headerWritten || !title->segmentWritten) {
      const QuorError r = WriteHeadIfNeeded(w, title);
      if (r != QUOR_OK) return r;
    }
    titles->blockTitle = title;
    titles->blockSegment = segment;
  }

  EbmlNode* cluster = doc->currentCluster;
  const uint64_t clusterTime = cluster ? titles->clusterTimecode : 0;
  // The track of the stream, found without walking the tracks.
  const uint32_t trackNumber = static_cast<uint32_t>(stream) < MKV_TRACK_SLOTS
                                   ? title->streamTrack[blockType][stream]
                                   : 0;
  if (trackNumber == 0) return QUOR_ERR_INVALID_ARG;

  // The rules measure the open Cluster by the blocks it holds: a block written before it
  // opened (a subtitle cue far ahead of the audio) must not end every Cluster after it.
  const uint64_t latest = title->clusterLatest;
  const uint32_t V = title->videoCount;
  const uint32_t A = title->audioCount;
  const uint32_t S = title->subtitleCount;
  const bool audio = blockType == L1_BLOCK_AUDIO;
  const bool video = blockType == L1_BLOCK_VIDEO;
  const bool key = video && (block->flags & L1_BLOCK_FLAG_KEYFRAME) != 0;
  const int64_t sinceCluster = blockMs - static_cast<int64_t>(clusterTime);
  CueMode mode = kCueNone;
  bool end = false;
  if (V > 0) {
    mode = kCueVideo;
    const bool dsas = titles->dsasMode != 0;
    if (dsas && titles->clusterDuration != 0) {
      const uint64_t limit = titles->clusterDuration * 100 / scale;
      const uint64_t since = static_cast<uint64_t>(sinceCluster);
      const uint64_t until = static_cast<uint64_t>(sinceCluster + durationMs);
      end = cluster && key && (limit <= since || limit < until);
    } else if (dsas && titles->clusterBlockCount != 0) {
      end = cluster && static_cast<int64_t>(title->blockElements) >=
                           static_cast<int64_t>(titles->clusterBlockCount);
    } else {
      // Every video key frame starts a Cluster, so that its cue point names the Cluster the
      // key frame opens.
      end = cluster && (key || static_cast<int64_t>(latest - clusterTime) >= 5000);
    }
  } else if (A > 0) {
    // Audio with or without subtitles: two-second Clusters, each indexed by its first audio
    // block.
    mode = kCueAudio;
    end = cluster && (latest < titles->clusterWindowStart ||
                      latest - titles->clusterWindowStart >= 2000);
  } else if (S > 0) {
    mode = kCueSubtitle;
    end = cluster && static_cast<uint64_t>(sinceCluster) > 10000;
  }
  // A Cluster must end before a block's relative timecode would leave its 16-bit range.
  if (cluster && (sinceCluster > 32767 || sinceCluster < -32768)) end = true;
  if (end) {
    const QuorError r = MkvWriterCloseCluster(w);
    if (r != QUOR_OK) return r;
    cluster = nullptr;
  }
  const bool timed = audio || video || (S > 0 && V == 0 && A == 0);
  if (timed) title->lastBlockTime[trackNumber] = blockTime;  // the track's last block time
  if (!cluster) {
    cluster = MkvWriterOpenCluster(w, blockTime);
    if (!cluster) return titles->clusterFailure;
  }
  bool cue = false;
  switch (mode) {
    case kCueVideo:
      cue = key;
      break;
    case kCueAudio:
      cue = audio && !title->clusterHasCue;
      break;
    case kCueSubtitle:
      cue = !title->clusterHasCue;
      break;
    default:
      break;
  }
  QuorError r = QUOR_OK;
  if (cue) {
    r = MkvBuildCuePoint(w, trackNumber, block, scale);
    if (r != QUOR_OK) return r;
  }
  MkvLace* lace =
      audio && static_cast<uint32_t>(stream) < MKV_MAX_TRACKS ? title->lace[stream] : nullptr;
  const MkvTrackState& state = title->tracks[trackNumber];
  if (lace && lace->mode != MKV_LACING_NONE) {
    // A laced track needs its DefaultDuration: the frames of a block share its time.
    if (!state.hasDefaultDuration) return QUOR_ERR_INVALID_STATE;
    if (lace->mode == MKV_LACING_FIXED) {
      int64_t& fixed = title->fixedFrameSize[stream];
      if (fixed < 0) {
        fixed = block->size;
      } else if (block->size > fixed + 1 || block->size + 1 < fixed) {
        return QUOR_ERR_INVALID_ARG;
      }
    }
    r = MkvLacePutFrame(lace, block);
    if (r != QUOR_OK) return r;
    int ready = 0;
    r = MkvLaceFlush(lace, 0, &ready);
    if (r != QUOR_OK) return r;
    if (ready) r = MkvWriteBlockByLacing(w, lace, state.entry, cluster, scale);
  } else {
    if (block->size > 0 && !block->data) return QUOR_ERR_INVALID_ARG;
    const uint64_t timecode = titles->clusterTimecode;
    const int64_t rel = blockMs - static_cast<int64_t>(timecode);
    if (rel < -32768 || rel > 32767) return QUOR_ERR_OUT_OF_RANGE;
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
