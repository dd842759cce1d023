// Writing blocks into the current title's Clusters, and finishing a title.
#include "matroska/writer/mkv_writer.h"
#include "matroska/writer/mkv_writer_titles.h"

namespace {

constexpr uint32_t kIdDefaultDuration = 0x23E383;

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

int64_t RoundToMs(int64_t t) {
  return (t + 5000) / 10000 * 10000;
}

enum CueMode { kCueNone, kCueVideo, kCueAudio, kCueSubtitle };

QuorError WriteHeadIfNeeded(MkvWriter* w, MkvWriterTitle* title) {
  uint64_t written = 0;
  if (!title->headerWritten) {
    if (!w->titles->ebmlHeaderWritten) {
      if (MkvWriteEbmlHeader(w, &written) != QUOR_OK) return QUOR_ERR_GENERAL;
      w->titles->ebmlHeaderWritten = 1;
    }
    title->headerWritten = 1;
  }
  if (!title->segmentWritten) {
    if (MkvWriterWriteSegment(w, &written) != QUOR_OK) return QUOR_ERR_GENERAL;
    title->segmentWritten = 1;
  }
  return QUOR_OK;
}

}  // namespace

QuorError MkvWriterWriteNextBlock(MkvWriter* w, int blockType, int stream, L1Block* block) {
  if (!block) return QUOR_ERR_GENERAL;
  // Every product of a time or a duration with 100 below (and in the block writers) stays in
  // range for these.
  if (block->time < -MKV_MAX_BLOCK_TIME || block->time > MKV_MAX_BLOCK_TIME ||
      block->duration < -MKV_MAX_BLOCK_TIME || block->duration > MKV_MAX_BLOCK_TIME) {
    return QUOR_ERR_OUT_OF_RANGE;
  }
  block->time = RoundToMs(block->time);
  block->duration = RoundToMs(block->duration);
  if (!w || w->validity != -1 || !w->titles || !w->document) return QUOR_ERR_GENERAL;
  block->extraKind = static_cast<uint32_t>(blockType);
  w->titles->newCluster = 0;
  MkvWriterDocument* doc = w->document;
  if (doc->validity != -2) return QUOR_ERR_GENERAL;
  MkvWriterTitle* title = MkvWriterCurrentTitle(w);
  EbmlNode* segment = MkvWriterCurrentSegment(w);
  if (!title || !segment || !w->output || title->finished) return QUOR_ERR_GENERAL;
  const uint64_t trackType = TrackTypeOf(blockType);
  if (trackType == 0 || stream < 0) return QUOR_ERR_GENERAL;
  w->titles->tree.currentSegment = segment;
  if (WriteHeadIfNeeded(w, title) != QUOR_OK) return QUOR_ERR_GENERAL;

  EbmlNode* cluster = doc->currentCluster;
  uint64_t clusterTime = 0;
  if (cluster) EbmlNodeGetUInt(MkvWriterChild(w, cluster, MKV_ID_TIMECODE), &clusterTime);
  if (!MkvWriterTracks(w, segment)) return QUOR_ERR_GENERAL;
  const uint64_t scale = MkvWriterTimecodeScale(w, segment);
  if (scale == 0) return QUOR_ERR_GENERAL;
  EbmlNode* entry = MkvWriterTrackByType(w, segment, trackType, static_cast<uint32_t>(stream));
  uint64_t trackNumber = 0;
  if (!entry ||
      EbmlNodeGetUInt(MkvWriterChild(w, entry, MKV_ID_TRACKNUMBER), &trackNumber) != QUOR_OK ||
      trackNumber == 0 || trackNumber >= MKV_TRACK_SLOTS) {
    return QUOR_ERR_GENERAL;
  }

  uint64_t latest = 0;
  for (uint64_t t : title->lastBlockTimecode) latest = t > latest ? t : latest;
  const uint32_t V = title->videoCount;
  const uint32_t A = title->audioCount;
  const uint32_t S = title->subtitleCount;
  const bool video = blockType == L1_BLOCK_VIDEO;
  const bool key = video && (block->flags & L1_BLOCK_FLAG_KEYFRAME) != 0;
  const int64_t blockMs = block->time * 100 / static_cast<int64_t>(scale);
  CueMode mode = kCueNone;
  bool end = false;
  MkvWriterTitles* titles = w->titles;
  if (V > 0) {
    mode = kCueVideo;
    const bool dsas = titles->dsasMode != 0;
    if (dsas && titles->clusterDuration != 0) {
      const uint64_t limit = titles->clusterDuration * 100 / scale;
      const int64_t t = block->time / 10000;
      const int64_t d = block->duration / 10000;
      const uint64_t since = static_cast<uint64_t>(t - static_cast<int64_t>(clusterTime));
      const uint64_t until = static_cast<uint64_t>(t + d - static_cast<int64_t>(clusterTime));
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
    end = cluster && latest / 2000 != clusterTime / 2000;
  } else if (S > 0) {
    mode = kCueSubtitle;
    end = cluster && static_cast<uint64_t>(blockMs - static_cast<int64_t>(clusterTime)) > 10000;
  }
  // A Cluster must end before a block's relative timecode would leave its 16-bit range.
  if (cluster && (blockMs - static_cast<int64_t>(clusterTime) > 32767 ||
                  blockMs - static_cast<int64_t>(clusterTime) < -32768)) {
    end = true;
  }
  if (end) {
    if (MkvWriterCloseCluster(w) != QUOR_OK) return QUOR_ERR_GENERAL;
    cluster = nullptr;
  }
  if (blockType == L1_BLOCK_AUDIO || video || (S > 0 && V == 0 && A == 0)) {
    if (MkvWriterTitlesSetTrackTime(w->titles, block->time, static_cast<uint32_t>(trackNumber)) !=
        QUOR_OK) {
      return QUOR_ERR_GENERAL;
    }
  }
  if (!cluster) {
    cluster = MkvWriterOpenCluster(w, block->time);
    if (!cluster) return QUOR_ERR_GENERAL;
  }
  bool cue = false;
  switch (mode) {
    case kCueVideo:
      cue = key;
      break;
    case kCueAudio:
      cue = blockType == L1_BLOCK_AUDIO && !title->clusterHasCue;
      break;
    case kCueSubtitle:
      cue = !title->clusterHasCue;
      break;
    default:
      break;
  }
  if (cue && MkvBuildCuePoint(w, static_cast<uint32_t>(trackNumber), block, scale) != QUOR_OK) {
    return QUOR_ERR_GENERAL;
  }
  QuorError r = QUOR_OK;
  MkvLace* lace = blockType == L1_BLOCK_AUDIO && static_cast<uint32_t>(stream) < MKV_MAX_TRACKS
                      ? title->lace[stream]
                      : nullptr;
  if (lace && lace->mode != MKV_LACING_NONE) {
    uint64_t dd = 0;
    if (EbmlNodeGetUInt(MkvWriterChild(w, entry, kIdDefaultDuration), &dd) != QUOR_OK) {
      return QUOR_ERR_GENERAL;
    }
    if (lace->mode == MKV_LACING_FIXED) {
      int64_t& fixed = title->fixedFrameSize[stream];
      if (fixed < 0) {
        fixed = block->size;
      } else if (block->size > fixed + 1 || block->size + 1 < fixed) {
        return QUOR_ERR_GENERAL;
      }
    }
    if (MkvLacePutFrame(lace, block) != QUOR_OK) return QUOR_ERR_GENERAL;
    int ready = 0;
    if (MkvLaceFlush(lace, 0, &ready) != QUOR_OK) return QUOR_ERR_GENERAL;
    if (ready) r = MkvWriteBlockByLacing(w, lace, entry, cluster, scale);
  } else {
    r = MkvWriterPutBlock(w, entry, cluster, scale, block);
  }
  if (r != QUOR_OK) return QUOR_ERR_GENERAL;
  ++title->blocksInCluster;
  ++title->blocksWritten;
  return QUOR_OK;
}

QuorError MkvWriterFinishTitle(MkvWriter* w) {
  if (!w || w->validity != -1 || !w->titles || !w->document) return QUOR_ERR_GENERAL;
  MkvWriterTitle* title = MkvWriterCurrentTitle(w);
  EbmlNode* segment = MkvWriterCurrentSegment(w);
  if (!title || !segment || !w->output || title->finished) return QUOR_ERR_GENERAL;
  MkvTreeTitles* tree = &w->titles->tree;
  tree->currentSegment = segment;
  // A title without blocks still becomes a complete (empty) Segment.
  if (WriteHeadIfNeeded(w, title) != QUOR_OK) return QUOR_ERR_GENERAL;
  const uint64_t scale = MkvWriterTimecodeScale(w, segment);
  if (scale == 0) return QUOR_ERR_GENERAL;
  // Empty the laces into the open Cluster.
  uint32_t audio = 0;
  for (uint32_t s = 0; s < MKV_MAX_TRACKS && audio < title->audioCount; ++s) {
    EbmlNode* entry = MkvWriterTrackByType(w, segment, MKV_TRACK_TYPE_AUDIO, s);
    if (!entry) break;
    ++audio;
    MkvLace* lace = title->lace[s];
    if (!lace || lace->mode == MKV_LACING_NONE) continue;
    for (;;) {
      int ready = 0;
      if (MkvLaceFlush(lace, 1, &ready) != QUOR_OK) return QUOR_ERR_GENERAL;
      if (!ready) break;
      EbmlNode* cluster = w->document->currentCluster;
      if (!cluster) cluster = MkvWriterOpenCluster(w, lace->startTime);
      if (!cluster || MkvWriteBlockByLacing(w, lace, entry, cluster, scale) != QUOR_OK) {
        return QUOR_ERR_GENERAL;
      }
    }
  }
  if (MkvPatchDuration(tree, 0, w->output) != QUOR_OK) return QUOR_ERR_GENERAL;
  if (MkvPatchAttachmentEndTimes(tree, 0, w->output) != QUOR_OK) return QUOR_ERR_GENERAL;
  if (MkvWriterCloseCluster(w) != QUOR_OK) return QUOR_ERR_GENERAL;
  if (MkvWriterWriteIndexes(w, segment) != QUOR_OK) return QUOR_ERR_GENERAL;
  uint64_t written = 0;
  EbmlNode* tags = MkvWriterChild(w, segment, MKV_ID_TAGS);
  if (MkvWriteTags(tree, segment, 0, w->schema, w->iterator, w->output, &written, w->pool) !=
      QUOR_OK) {
    return QUOR_ERR_GENERAL;
  }
  if (tags && !MkvWriterChild(w, segment, MKV_ID_TAGS)) {
    EbmlTreeFree(tags, w->schema, w->iterator, w->pool);
  }
  title->finished = 1;
  return QUOR_OK;
}
