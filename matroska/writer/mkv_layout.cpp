// Segment layout: the EBML header, each title's Segment with Info and SeekHead, Clusters, and
// the Cues and AdvancedIndex built from the compact cue entries when the title is finished.
#include <cstring>

#include "framework/quor_string.h"
#include "matroska/ebml/ebml_value.h"
#include "matroska/writer/mkv_writer.h"
#include "matroska/writer/mkv_writer_titles.h"

namespace {

const char kMuxingAppFormat[] = "libQuorMediaFormat %d.%d.%d.%04d";
const char kWritingAppFormat[] = "QuorMKVMux %d.%d.%d.%04d";

}  // namespace

EbmlNode* MkvBuildInfo(MkvWriter* w) {
  if (!w || !w->titles) return nullptr;
  EbmlNode* info = EbmlNodeCreate(MKV_ID_INFO, w->schema, w->iterator, w->pool);
  if (!info) return nullptr;
  bool ok = EbmlNodeSetFixup(info, MKV_FIXUP_SEEK_POSITION, MKV_ID_INFO, 0, w->pool) == QUOR_OK;
  ok = ok && MkvWriterAddUInt(w, info, MKV_ID_TIMECODESCALE, MKV_TIMECODE_SCALE);
  EbmlNode* duration = ok ? MkvWriterAddFloat(w, info, MKV_ID_DURATION, 0.0f) : nullptr;
  ok = duration &&
       EbmlQueueFixup(&w->titles->tree, duration, MKV_FIXUP_DURATION, MKV_FIXUP_DURATION_TARGET, 0,
                      w->titles->titleCount, w->pool) == QUOR_OK;
  uint8_t uid[16];
  ok = ok && QuorRandomId128(&w->random, uid) == QUOR_OK &&
       MkvWriterAddBinary(w, info, MKV_ID_SEGMENTUID, uid, sizeof(uid));
  char text[1024];
  ok = ok && QuorStrFormat(text, sizeof(text), kMuxingAppFormat, 4, 0, 0, 578) == QUOR_OK &&
       MkvWriterAddText(w, info, MKV_ID_MUXINGAPP, text);
  if (ok) {
    if (w->titles->hasToolVersion) {
      ok = MkvWriterAddText(w, info, MKV_ID_WRITINGAPP, w->titles->toolVersion.c_str()) != nullptr;
    } else {
      ok = QuorStrFormat(text, sizeof(text), kWritingAppFormat, 4, 0, 0, 578) == QUOR_OK &&
           MkvWriterAddText(w, info, MKV_ID_WRITINGAPP, text);
    }
  }
  if (!ok) {
    EbmlTreeFree(info, w->schema, w->iterator, w->pool);
    return nullptr;
  }
  return info;
}

EbmlNode* MkvNewTracksNode(MkvWriter* w) {
  return w ? EbmlNodeCreate(MKV_ID_TRACKS, w->schema, w->iterator, w->pool) : nullptr;
}

EbmlNode* MkvNewTrackEntryNode(MkvWriter* w) {
  return w ? EbmlNodeCreate(MKV_ID_TRACKENTRY, w->schema, w->iterator, w->pool) : nullptr;
}

EbmlNode* MkvBuildEbmlHeader(MkvWriter* w) {
  EbmlNode* h = EbmlNodeCreate(MKV_ID_EBML, w->schema, w->iterator, w->pool);
  if (!h) return nullptr;
  if (!MkvWriterAddUInt(w, h, MKV_ID_EBMLVERSION, 1) ||
      !MkvWriterAddUInt(w, h, MKV_ID_EBMLREADVERSION, 1) ||
      !MkvWriterAddText(w, h, MKV_ID_DOCTYPE, "matroska")) {
    EbmlTreeFree(h, w->schema, w->iterator, w->pool);
    return nullptr;
  }
  return h;
}

QuorError MkvWriterSetEbmlHeader(MkvWriter* w) {
  if (!w || !w->document) return QUOR_ERR_INVALID_ARG;
  EbmlNode* h = MkvBuildEbmlHeader(w);
  if (!h) return QUOR_ERR_NO_MEMORY;
  if (w->document->ebmlHeader) {
    EbmlTreeFree(w->document->ebmlHeader, w->schema, w->iterator, w->pool);
  }
  w->document->ebmlHeader = h;
  return QUOR_OK;
}

QuorError MkvWriteEbmlHeader(MkvWriter* w, uint64_t* written) {
  if (!w || !w->document || !written) return QUOR_ERR_INVALID_ARG;
  EbmlNode* h = w->document->ebmlHeader;
  if (!h || !w->output) return QUOR_ERR_GENERAL;
  uint64_t total = 0;
  if (EbmlNodeComputeSize(&w->titles->tree, h, w->schema, w->iterator, &total, w->pool) !=
      QUOR_OK) {
    return QUOR_ERR_GENERAL;
  }
  return EbmlNodeWrite(&w->titles->tree, h, w->schema, w->iterator, w->output, written, w->pool);
}

QuorError MkvWriterWriteSegment(MkvWriter* w, uint64_t* written) {
  if (!w || !w->document || !written) return QUOR_ERR_INVALID_ARG;
  EbmlNode* segment = MkvWriterCurrentSegment(w);
  if (!segment || !w->output) return QUOR_ERR_GENERAL;
  w->titles->tree.currentSegment = segment;
  const QuorError r = MkvWriteSegmentTree(&w->titles->tree, segment, w->schema, w->iterator,
                                          w->output, written, w->pool);
  if (r != QUOR_OK) return r;
  // Until the title is finished the Segment's size is unknown: a file whose writing stops
  // early is still read up to its last Cluster. Finishing writes the size once.
  return MkvPatchSegmentSize(&w->titles->tree, w->output, true);
}

QuorError MkvBuildSeekEntry(MkvWriter* w, EbmlNode* seek, uint32_t target, uint32_t title) {
  if (!w || !seek) return QUOR_ERR_INVALID_ARG;
  uint8_t id[4] = {static_cast<uint8_t>(target >> 24), static_cast<uint8_t>(target >> 16),
                   static_cast<uint8_t>(target >> 8), static_cast<uint8_t>(target)};
  const bool three = (target >> 24) == 0;
  if (!MkvWriterAddBinary(w, seek, MKV_ID_SEEKID, three ? id + 1 : id, three ? 3 : 4)) {
    return QUOR_ERR_NO_MEMORY;
  }
  EbmlNode* position = EbmlNodeCreate(MKV_ID_SEEKPOSITION, w->schema, w->iterator, w->pool);
  const uint64_t placeholder = ~uint64_t{0};
  QuorError r = position ? EbmlNodeInsert(position, &placeholder, w->schema, w->iterator, w->pool)
                         : QUOR_ERR_NO_MEMORY;
  if (r == QUOR_OK) {
    r = EbmlQueueFixup(&w->titles->tree, position, MKV_FIXUP_SEEK_POSITION, target, 0, title,
                       w->pool);
  }
  if (r != QUOR_OK) {
    if (position) EbmlTreeFree(position, w->schema, w->iterator, w->pool);
    return r;
  }
  return MkvWriterInsert(w, seek, position);
}

QuorError MkvWriterRegisterSeek(MkvWriter* w, EbmlNode* segment, EbmlNode* element) {
  EbmlNode* seekHead = MkvWriterChild(w, segment, MKV_ID_SEEKHEAD);
  if (!seekHead || !element) return QUOR_ERR_GENERAL;
  EbmlNode* seek = EbmlNodeCreate(MKV_ID_SEEK, w->schema, w->iterator, w->pool);
  if (!seek) return QUOR_ERR_NO_MEMORY;
  QuorError r = MkvBuildSeekEntry(w, seek, element->id, w->titles->tree.currentTitle);
  if (r != QUOR_OK) {
    EbmlTreeFree(seek, w->schema, w->iterator, w->pool);
    return r;
  }
  r = MkvWriterInsert(w, seekHead, seek);
  if (r != QUOR_OK) return r;
  return EbmlNodeSetFixup(element, MKV_FIXUP_SEEK_POSITION, element->id, 0, w->pool);
}

QuorError MkvBuildSegmentLayout(MkvWriter* w) {
  if (!w || !w->titles || !w->document) return QUOR_ERR_INVALID_ARG;
  MkvWriterTitles* titles = w->titles;
  const uint32_t index = titles->titleCount;
  if (index >= MKV_MAX_TITLES) return QUOR_ERR_OUT_OF_RANGE;
  EbmlNode* segment = EbmlNodeCreate(MKV_ID_SEGMENT, w->schema, w->iterator, w->pool);
  if (!segment) return QUOR_ERR_NO_MEMORY;
  EbmlNode* info = MkvBuildInfo(w);
  EbmlNode* seekHead = EbmlNodeCreate(MKV_ID_SEEKHEAD, w->schema, w->iterator, w->pool);
  bool ok = info && MkvWriterInsert(w, segment, info) == QUOR_OK;
  ok = ok && seekHead && MkvWriterInsert(w, segment, seekHead) == QUOR_OK;
  if (!ok && seekHead && !info) EbmlTreeFree(seekHead, w->schema, w->iterator, w->pool);
  uint32_t targets[4] = {MKV_ID_INFO, MKV_ID_TRACKS, MKV_ID_CUES, MKV_ID_ADVANCEDINDEX};
  const int count = titles->noAdvancedIndex ? 3 : 4;
  for (int i = 0; ok && i < count; ++i) {
    EbmlNode* seek = EbmlNodeCreate(MKV_ID_SEEK, w->schema, w->iterator, w->pool);
    ok = seek && MkvBuildSeekEntry(w, seek, targets[i], index) == QUOR_OK;
    if (!ok) {
      if (seek) EbmlTreeFree(seek, w->schema, w->iterator, w->pool);
      break;
    }
    ok = MkvWriterInsert(w, seekHead, seek) == QUOR_OK;
  }
  if (ok) {
    ok = MkvWriterDocumentAddSegment(w->document, segment) == QUOR_OK;
  }
  if (!ok) {
    // The queued fix-ups of the failed layout stay behind on the title index and are
    // released with the writer; the next layout of that index queues its own.
    EbmlTreeFree(segment, w->schema, w->iterator, w->pool);
    MkvTreeTitle& t = titles->tree.titles[index];
    if (t.fixupQueue) {
      MkvTreeTitles scratch;
      MkvTreeTitlesInit(&scratch, nullptr, nullptr, w->pool);
      scratch.titles[0].fixupQueue = t.fixupQueue;
      MkvTreeTitlesRelease(&scratch);
      t.fixupQueue = nullptr;
    }
    // Every step of the layout makes nodes of the built-in schema: what fails is memory.
    return QUOR_ERR_NO_MEMORY;
  }
  ++titles->titleCount;
  return QUOR_OK;
}

// ---------------------------------------------------------------------------------- clusters

namespace {

constexpr size_t kClusterWriteBytes = size_t{1} << 18;

}  // namespace

EbmlNode* MkvWriterOpenCluster(MkvWriter* w, int64_t blockTime) {
  if (!w || !w->titles || !w->document) return nullptr;
  MkvWriterTitles* titles = w->titles;
  titles->clusterFailure = QUOR_ERR_INVALID_STATE;
  EbmlNode* segment = MkvWriterCurrentSegment(w);
  MkvWriterTitle* title = MkvWriterCurrentTitle(w);
  const uint64_t scale = MkvWriterTimecodeScale(w, segment);
  if (!segment || !title || scale == 0 || !w->output) return nullptr;
  if (w->document->currentCluster) return w->document->currentCluster;
  int64_t start = 0;
  MkvWriterTitlesMinTrackTime(titles, &start);
  // A track that stopped delivering must not hold the Cluster's timecode back so far that the
  // block opening it is out of reach of a block's 16-bit relative timecode.
  const int64_t kMaxLag = 50000000;  // 5 s
  if (blockTime - start > kMaxLag) start = blockTime;
  if (start < 0) start = 0;
  const uint64_t timecode =
      static_cast<uint64_t>(static_cast<double>(start) * 100.0 / static_cast<double>(scale));
  // The node stands for the open Cluster in the block writers' calls; its blocks never enter a
  // tree. One serves every Cluster of the writer.
  EbmlNode* cluster = w->document->clusterNode;
  if (!cluster) {
    cluster = EbmlNodeCreate(MKV_ID_CLUSTER, w->schema, w->iterator, w->pool);
    if (!cluster) {
      titles->clusterFailure = QUOR_ERR_NO_MEMORY;
      return nullptr;
    }
    w->document->clusterNode = cluster;
  }
  EbmlSink* sink = &titles->clusterSink;
  MkvTreeTitles* tree = &titles->tree;
  QuorError r = sink->status;
  if (!titles->clusterSinkOpen) {
    r = sink->Begin(w->output, tree);
    titles->clusterSinkOpen = 1;
  }
  const uint64_t position = sink->Tell();
  // The id, the 8-byte "unknown" size (patched when the Cluster closes, so that a file whose
  // writing stops is still read up to its last block) and the Timecode.
  uint8_t head[4 + 8 + 2 + 8];
  EbmlValue e;
  EbmlEncodeUInt(MKV_ID_CLUSTER, &e, 0);
  uint8_t* p = head + EbmlValueToBytes(&e, head);
  e.value = 0x01FFFFFFFFFFFFFFull;
  e.width = 8;
  p += EbmlValueToBytes(&e, p);
  *p++ = static_cast<uint8_t>(MKV_ID_TIMECODE);
  EbmlEncodeUInt(timecode, &e, 0);
  *p++ = static_cast<uint8_t>(0x80 | e.width);
  p += EbmlValueToBytes(&e, p);
  if (r == QUOR_OK) r = sink->Write(head, static_cast<size_t>(p - head));
  if (r != QUOR_OK) {
    titles->clusterFailure = r;
    return nullptr;
  }
  titles->clusterSizePosition = position + 4;
  titles->clusterTimecode = timecode;
  titles->clusterWindowStart = timecode / MKV_AUDIO_CLUSTER_WINDOW * MKV_AUDIO_CLUSTER_WINDOW;
  title->clusterLatest = timecode;
  tree->clusterStart = position;
  tree->clusterTimecode = timecode;
  titles->newCluster = 1;
  titles->clusterFailure = QUOR_OK;
  w->document->currentCluster = cluster;
  ++title->clusterSerial;
  title->clusterHasCue = 0;
  title->blocksInCluster = 0;
  title->blockElements = 0;
  return cluster;
}

QuorError MkvWriterCloseCluster(MkvWriter* w) {
  MkvWriterDocument* doc = w->document;
  EbmlNode* cluster = doc->currentCluster;
  doc->currentCue = -1;
  MkvWriterTitle* title = MkvWriterCurrentTitle(w);
  if (!cluster || !title) return QUOR_OK;
  doc->currentCluster = nullptr;
  title->blocksInCluster = 0;
  // A Cluster node set from outside is the writer's to free; its own one is kept.
  if (cluster != doc->clusterNode) EbmlTreeFree(cluster, w->schema, w->iterator, w->pool);
  MkvTreeTitles* tree = &w->titles->tree;
  tree->currentSegment = MkvWriterCurrentSegment(w);
  EbmlSink* sink = &w->titles->clusterSink;
  const uint64_t dataStart = w->titles->clusterSizePosition + 8;
  const uint64_t end = sink->Tell();
  EbmlValue e;
  uint8_t size[8];
  QuorError r = EbmlEncodeVint(end - dataStart, &e, 8);
  if (r == QUOR_OK && e.width != 8) r = QUOR_ERR_OUT_OF_RANGE;
  if (r == QUOR_OK) {
    r = sink->Patch(w->titles->clusterSizePosition, size, EbmlValueToBytes(&e, size));
  }
  // Small Clusters (audio alone) are gathered into writes of a quarter MiB: large enough for
  // the file layer to take them without copying, small enough that a host stream gets its
  // bytes soon.
  if (r == QUOR_OK && sink->Held() >= kClusterWriteBytes) r = sink->Flush();
  if (r != QUOR_OK) return r;
  MkvTreeTitle* t = MkvTreeCurrentTitle(tree);
  if (!t) return QUOR_ERR_INVALID_STATE;
  t->segmentSize += end - tree->clusterStart;
  const uint64_t position = tree->clusterStart - t->segmentDataStart;
  // Every cue made while this Cluster was open points at it.
  for (size_t i = title->cues.size(); i > 0; --i) {
    MkvCueEntry& cue = title->cues[i - 1];
    if (cue.clusterSerial != title->clusterSerial) break;
    cue.clusterPosition = position;
  }
  return QUOR_OK;
}

QuorError MkvWriterFlushClusters(MkvWriter* w) {
  if (!w || !w->titles) return QUOR_ERR_INVALID_ARG;
  MkvWriterTitles* titles = w->titles;
  if (!titles->clusterSinkOpen) return QUOR_OK;
  const QuorError r = titles->clusterSink.Flush();
  titles->clusterSink.End();
  titles->clusterSinkOpen = 0;
  return r;
}

QuorError MkvBuildCuePoint(MkvWriter* w, uint32_t trackNumber, const L1Block* block,
                           uint64_t scale) {
  MkvWriterTitle* title = MkvWriterCurrentTitle(w);
  if (!title || !block || scale == 0) return QUOR_ERR_GENERAL;
  MkvCueEntry cue;
  cue.time = static_cast<uint64_t>(block->time) * 100 / scale;
  cue.clusterPosition = 0;
  cue.track = trackNumber;
  cue.clusterSerial = title->clusterSerial;
  try {
    title->cues.push_back(cue);
    if (w->titles->blockGroupPositions == 1) title->cueGroupPositions.emplace_back();
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  }
  title->clusterHasCue = 1;
  w->document->currentCue = static_cast<int32_t>(title->cues.size() - 1);
  return QUOR_OK;
}

// ---------------------------------------------------------------------------------- indexes

namespace {

// The CuePoint of an entry, made the document's CuePoint being filled while its block-group
// positions are attached.
EbmlNode* BuildCuePoint(MkvWriter* w, const MkvCueEntry& cue, std::vector<EbmlNode*>* groups) {
  EbmlNode* point = EbmlNodeCreate(MKV_ID_CUEPOINT, w->schema, w->iterator, w->pool);
  EbmlNode* positions = EbmlNodeCreate(MKV_ID_CUETRACKPOSITIONS, w->schema, w->iterator, w->pool);
  bool ok = point && positions &&
            MkvWriterDocumentSetCuePoint(w->document, point) == QUOR_OK &&
            MkvWriterAddUInt(w, point, MKV_ID_CUETIME, cue.time) &&
            MkvWriterAddUInt(w, positions, MKV_ID_CUETRACK, cue.track) &&
            MkvWriterAddUInt(w, positions, MKV_ID_CUECLUSTERPOSITION, cue.clusterPosition);
  if (ok && groups && !groups->empty()) {
    EbmlNode* list = EbmlNodeCreate(MKV_ID_CUEBLOCKGROUPPOSITIONS, w->schema, w->iterator, w->pool);
    ok = list != nullptr;
    // The entries move into the tree; one that cannot be linked is freed by the insert.
    for (size_t i = 0; ok && i < groups->size(); ++i) {
      EbmlNode* g = (*groups)[i];
      (*groups)[i] = nullptr;
      ok = MkvWriterInsert(w, list, g) == QUOR_OK;
    }
    if (ok) {
      ok = MkvWriterInsert(w, positions, list) == QUOR_OK;
    } else if (list) {
      EbmlTreeFree(list, w->schema, w->iterator, w->pool);
    }
  }
  if (ok) {
    ok = MkvWriterInsert(w, point, positions) == QUOR_OK;
    positions = nullptr;
  }
  MkvWriterDocumentSetCuePoint(w->document, nullptr);
  if (!ok) {
    if (positions) EbmlTreeFree(positions, w->schema, w->iterator, w->pool);
    if (point) EbmlTreeFree(point, w->schema, w->iterator, w->pool);
    return nullptr;
  }
  return point;
}

// One CuePoint as bytes: CueTime, then CueTrackPositions with CueTrack and CueClusterPosition.
size_t CuePointBytes(const MkvCueEntry& cue, uint8_t* out) {
  uint8_t positions[32];
  uint8_t* q = EbmlPutUIntElement(positions, MKV_ID_CUETRACK, cue.track);
  q = EbmlPutUIntElement(q, MKV_ID_CUECLUSTERPOSITION, cue.clusterPosition);
  uint8_t data[48];
  uint8_t* d = EbmlPutUIntElement(data, MKV_ID_CUETIME, cue.time);
  d = EbmlPutSize(EbmlPutId(d, MKV_ID_CUETRACKPOSITIONS), static_cast<uint64_t>(q - positions));
  std::memcpy(d, positions, static_cast<size_t>(q - positions));
  d += q - positions;
  uint8_t* p = EbmlPutSize(EbmlPutId(out, MKV_ID_CUEPOINT), static_cast<uint64_t>(d - data));
  std::memcpy(p, data, static_cast<size_t>(d - data));
  return static_cast<size_t>(p - out) + static_cast<size_t>(d - data);
}

// The Cues of a title without AdvancedIndex and block-group positions, written from the
// compact cue entries as bytes (the bytes the element tree would give), with the SeekHead's
// Cues entry patched and the Segment size brought up to date.
QuorError WriteCuesAsBytes(MkvWriter* w, MkvWriterTitle* title) {
  MkvTreeTitles* tree = &w->titles->tree;
  MkvTreeTitle* t = MkvTreeCurrentTitle(tree);
  if (!t || !w->output) return QUOR_ERR_INVALID_STATE;
  uint8_t point[64];
  uint64_t data = 0;
  for (const MkvCueEntry& cue : title->cues) data += CuePointBytes(cue, point);
  // The Cues node only carries the SeekHead fix-up.
  EbmlNode* cues = EbmlNodeCreate(MKV_ID_CUES, w->schema, w->iterator, w->pool);
  if (!cues) return QUOR_ERR_NO_MEMORY;
  QuorError r = EbmlNodeSetFixup(cues, MKV_FIXUP_SEEK_POSITION, MKV_ID_CUES, 0, w->pool);
  EbmlSink sink;
  if (r == QUOR_OK) r = sink.Begin(w->output, tree);
  const uint64_t start = sink.Tell();
  if (r == QUOR_OK) {
    cues->ownFixup->relativePosition = start - t->segmentDataStart;
    cues->fixupWriter(tree, cues, &sink);  // a failing fix-up leaves its placeholder
    r = sink.status;
  }
  EbmlTreeFree(cues, w->schema, w->iterator, w->pool);
  uint8_t head[16];
  uint8_t* h = EbmlPutId(head, MKV_ID_CUES);
  if (data != 0) {
    h = EbmlPutSize(h, data);
  } else {
    // An empty container's size is written in 8 bytes, as the tree writer writes it.
    EbmlValue e;
    EbmlEncodeVint(0, &e, 8);
    h += EbmlValueToBytes(&e, h);
  }
  if (r == QUOR_OK) r = sink.Write(head, static_cast<size_t>(h - head));
  for (size_t i = 0; r == QUOR_OK && i < title->cues.size(); ++i) {
    r = sink.Write(point, CuePointBytes(title->cues[i], point));
  }
  if (r == QUOR_OK) r = sink.Flush();
  if (r != QUOR_OK) return r;
  t->segmentSize += sink.Tell() - start;
  return MkvPatchSegmentSize(tree, w->output, false);
}

}  // namespace

QuorError MkvBuildAdvancedIndexPoint(MkvWriter* w, EbmlNode* index, EbmlNode* cuePoint) {
  if (!w || !index || !cuePoint || index->id != MKV_ID_ADVANCEDINDEX ||
      cuePoint->id != MKV_ID_CUEPOINT) {
    return QUOR_ERR_GENERAL;
  }
  // Writing the cue point fills the index point in the same position of the index.
  if (EbmlNodeSetFixup(cuePoint, MKV_FIXUP_ADVANCED_INDEX, MKV_ID_CUEPOINT, 0, w->pool) !=
      QUOR_OK) {
    return QUOR_ERR_GENERAL;
  }
  EbmlNode* point = EbmlNodeCreate(MKV_ID_ADVANCEDINDEXPOINT, w->schema, w->iterator, w->pool);
  EbmlNode* tp =
      EbmlNodeCreate(MKV_ID_ADVANCEDINDEXTRACKPOSITIONS, w->schema, w->iterator, w->pool);
  bool ok = point && tp && MkvWriterAddUInt(w, point, MKV_ID_ADVANCEDINDEXTIME, 0) &&
            MkvWriterAddUInt(w, tp, MKV_ID_ADVANCEDINDEXTRACK, 1) &&
            MkvWriterAddUInt(w, tp, MKV_ID_ADVANCEDINDEXCUEPOS, 0);
  if (ok) {
    ok = MkvWriterInsert(w, point, tp) == QUOR_OK;
    tp = nullptr;
  }
  if (!ok) {
    if (tp) EbmlTreeFree(tp, w->schema, w->iterator, w->pool);
    if (point) EbmlTreeFree(point, w->schema, w->iterator, w->pool);
    return QUOR_ERR_GENERAL;
  }
  return MkvWriterInsert(w, index, point) == QUOR_OK ? QUOR_OK : QUOR_ERR_GENERAL;
}

QuorError MkvWriterWriteIndexes(MkvWriter* w, EbmlNode* segment) {
  MkvWriterTitle* title = MkvWriterCurrentTitle(w);
  if (!title || !segment) return QUOR_ERR_GENERAL;
  MkvTreeTitles* tree = &w->titles->tree;
  const bool advanced = !w->titles->noAdvancedIndex;
  if (!advanced && w->titles->blockGroupPositions != 1) {
    tree->currentSegment = segment;
    const QuorError r = WriteCuesAsBytes(w, title);
    title->cues.clear();
    title->cues.shrink_to_fit();
    return r;
  }
  EbmlNode* cues = EbmlNodeCreate(MKV_ID_CUES, w->schema, w->iterator, w->pool);
  EbmlNode* index =
      advanced ? EbmlNodeCreate(MKV_ID_ADVANCEDINDEX, w->schema, w->iterator, w->pool) : nullptr;
  bool ok = cues && (!advanced || index) &&
            EbmlNodeSetFixup(cues, MKV_FIXUP_SEEK_POSITION, MKV_ID_CUES, 0, w->pool) == QUOR_OK &&
            (!advanced || EbmlNodeSetFixup(index, MKV_FIXUP_SEEK_POSITION, MKV_ID_ADVANCEDINDEX, 0,
                                           w->pool) == QUOR_OK);
  for (size_t i = 0; ok && i < title->cues.size(); ++i) {
    std::vector<EbmlNode*>* groups =
        i < title->cueGroupPositions.size() ? &title->cueGroupPositions[i] : nullptr;
    EbmlNode* point = BuildCuePoint(w, title->cues[i], groups);
    ok = point != nullptr;
    if (ok && advanced) ok = MkvBuildAdvancedIndexPoint(w, index, point) == QUOR_OK;
    ok = ok && MkvWriterInsert(w, cues, point) == QUOR_OK;
  }
  // The entries now live in the trees (or are gone with a failure).
  title->cues.clear();
  title->cues.shrink_to_fit();
  if (ok) {
    ok = MkvWriterInsert(w, segment, cues) == QUOR_OK;
    if (!ok) cues = nullptr;
  }
  if (ok && advanced) {
    ok = MkvWriterInsert(w, segment, index) == QUOR_OK;
    if (!ok) index = nullptr;
  }
  // What failed so far was making or linking nodes: memory. Then the writes' own failures.
  QuorError r = ok ? QUOR_OK : QUOR_ERR_NO_MEMORY;
  uint64_t written = 0;
  tree->currentSegment = segment;
  if (r == QUOR_OK) {
    r = MkvWriteCues(tree, segment, 0, w->schema, w->iterator, w->output, &written, w->pool);
  }
  if (r == QUOR_OK && advanced) {
    r = MkvWriteAdvancedIndex(tree, segment, 0, w->schema, w->iterator, w->output, &written,
                              w->pool);
  }
  // The writers took both elements out of the Segment; they are not needed any more.
  if (cues && !MkvWriterChild(w, segment, MKV_ID_CUES)) {
    EbmlTreeFree(cues, w->schema, w->iterator, w->pool);
  }
  if (index && !MkvWriterChild(w, segment, MKV_ID_ADVANCEDINDEX)) {
    EbmlTreeFree(index, w->schema, w->iterator, w->pool);
  }
  return r;
}
