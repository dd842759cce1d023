// Block payloads (header, lace header, frames) and the BlockGroups that carry them.
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "matroska/ebml/ebml_value.h"
#include "matroska/writer/mkv_writer.h"

namespace {

bool TimeInRange(int64_t t) {
  return t >= -MKV_MAX_BLOCK_TIME && t <= MKV_MAX_BLOCK_TIME;
}

// Within MKV_MAX_BLOCK_TIME, and with a cluster time the writer made from such times.
bool RelativeTimecode(int64_t time100ns, uint64_t clusterTimecode, uint64_t scale, int16_t* out) {
  const int64_t rel = (time100ns * 100 - static_cast<int64_t>(clusterTimecode * scale)) /
                      static_cast<int64_t>(scale);
  if (rel < MKV_RELATIVE_TIMECODE_MIN || rel > MKV_RELATIVE_TIMECODE_MAX) return false;
  *out = static_cast<int16_t>(rel);
  return true;
}

// ---- Element bytes -------------------------------------------------------------------------
// The BlockGroup of a block is written as bytes straight into the open Cluster's sink: its
// children in the schema's order (DrmInfo, ReferenceFrame, Block, BlockDuration,
// ReferenceBlock), numbers in their minimal widths, sizes as minimal vints, as the element
// tree writer would write the same group. Everything up to the frames is one write, the frames
// another (a large frame, to a file, leaves with what is held in one gathered write, without
// a copy), the tail a third.

// One BlockGroup: the Block's header bytes (track, time, flags, lace sizes) and its frames.
struct GroupParts {
  uint32_t track;
  uint64_t absolute;  // the block's timecode
  bool key;           // a key frame: the track's reference BlockGroup from now on
  const uint8_t* head;
  uint32_t headSize;
  const uint8_t* frames;
  uint64_t frameBytes;
  bool hasDuration;
  uint64_t duration;
  bool hasReference;
  int64_t reference;  // ReferenceBlock
  const uint8_t* drm;
  uint32_t drmSize;
};

// A Block header up to this size is copied beside the element heads (an unlaced one is 4
// bytes); a longer one (lace sizes) is written on its own.
constexpr uint32_t kCopiedBlockHead = 64;

// The common group, without ReferenceFrame or DrmInfo and with a short Block header (every
// audio and subtitle block, every video block but a key frame): its bytes go straight into the
// sink's buffer, the frames with one copy. False, with nothing written, when the sink has no
// room for it without a flush or the sizes are out of range; the general path then writes it.
static_assert(MKV_ID_BLOCKGROUP <= 0xFF && MKV_ID_BLOCK <= 0xFF, "one-byte ids");
static_assert(MKV_ID_BLOCKDURATION <= 0xFF && MKV_ID_REFERENCEBLOCK <= 0xFF, "one-byte ids");

bool PutSmallGroup(EbmlSink* sink, const GroupParts& g) {
  // BlockDuration and ReferenceBlock follow the Block, as the general path writes them: an id
  // byte, a size byte and the number.
  const uint64_t tailSize = (g.hasDuration ? 2 + EbmlUIntWidth(g.duration) : 0) +
                            (g.hasReference ? 2 + EbmlIntWidth(g.reference) : 0);
  const uint64_t blockData = uint64_t{g.headSize} + g.frameBytes;
  if (blockData > EBML_VINT_MAX) return false;
  const uint64_t data = 1 + EbmlSizeWidth(blockData) + blockData + tailSize;
  if (data > EBML_VINT_MAX) return false;
  const uint64_t total = 1 + EbmlSizeWidth(data) + data;
  if (total > SIZE_MAX) return false;
  uint8_t* p = sink->Reserve(static_cast<size_t>(total));
  if (!p) return false;
  *p++ = static_cast<uint8_t>(MKV_ID_BLOCKGROUP);
  p = EbmlPutSize(p, data);
  *p++ = static_cast<uint8_t>(MKV_ID_BLOCK);
  p = EbmlPutSize(p, blockData);
  if (g.headSize == 4) {
    std::memcpy(p, g.head, 4);
  } else {
    std::memcpy(p, g.head, g.headSize);
  }
  p += g.headSize;
  if (g.frameBytes != 0) std::memcpy(p, g.frames, static_cast<size_t>(g.frameBytes));
  p += g.frameBytes;
  if (g.hasDuration && g.duration <= 0xFF) {
    p[0] = static_cast<uint8_t>(MKV_ID_BLOCKDURATION);
    p[1] = 0x81;
    p[2] = static_cast<uint8_t>(g.duration);
    p += 3;
  } else if (g.hasDuration) {
    p = EbmlPutUIntElement(p, MKV_ID_BLOCKDURATION, g.duration);
  }
  if (g.hasReference) EbmlPutIntElement(p, MKV_ID_REFERENCEBLOCK, g.reference);
  return true;
}

// True when the group is the common one PutSmallGroup writes.
bool SmallGroup(const GroupParts& g) {
  return !g.key && g.drmSize == 0 && g.headSize <= kCopiedBlockHead;
}

// Writes any group at the end of the open Cluster, which holds `position` bytes before it, as
// the element tree writer would.
QuorError WriteGeneralGroup(MkvWriter* w, const GroupParts& g, uint64_t position) {
  EbmlSink* sink = &w->titles->clusterSink;
  MkvTreeTitles* tree = &w->titles->tree;
  const uint32_t t = tree->currentTitle;
  const bool slot = t < MKV_TREE_MAX_TITLES && g.track < MKV_TREE_TRACK_SLOTS;
  // ReferenceFrame: a key frame of a title with master flags names the previous one.
  uint8_t frame[40];
  uint8_t* frameEnd = frame;
  if (g.key && slot) {
    const MkvTreeTitle& tt = tree->titles[t];
    if (tt.refPosition[g.track] != ~uint64_t{0} && tree->masterFlags[t] == 1 && g.absolute != 0) {
      uint8_t inner[24];
      uint8_t* q =
          EbmlPutUIntElement(inner, MKV_ID_REFERENCEOFFSET, position - tt.refPosition[g.track]);
      q = EbmlPutUIntElement(q, MKV_ID_REFERENCETIMECODE, tt.refTime[g.track]);
      const size_t n = static_cast<size_t>(q - inner);
      frameEnd = EbmlPutSize(EbmlPutId(frame, MKV_ID_REFERENCEFRAME), n);
      std::memcpy(frameEnd, inner, n);
      frameEnd += n;
    }
  }
  uint8_t scratch[16];
  const uint64_t drmElement =
      g.drmSize != 0 ? static_cast<uint64_t>(
                           EbmlPutSize(EbmlPutId(scratch, MKV_ID_DRMINFO), g.drmSize) - scratch) +
                           g.drmSize
                     : 0;
  const uint64_t blockData = uint64_t{g.headSize} + g.frameBytes;
  uint8_t tail[32];
  uint8_t* tailEnd = tail;
  if (g.hasDuration) tailEnd = EbmlPutUIntElement(tailEnd, MKV_ID_BLOCKDURATION, g.duration);
  if (g.hasReference) tailEnd = EbmlPutIntElement(tailEnd, MKV_ID_REFERENCEBLOCK, g.reference);
  const uint64_t frameBytes = static_cast<uint64_t>(frameEnd - frame);
  if (blockData > EBML_VINT_MAX) return QUOR_ERR_OUT_OF_RANGE;
  const uint64_t blockHead =
      static_cast<uint64_t>(EbmlPutSize(EbmlPutId(scratch, MKV_ID_BLOCK), blockData) - scratch);
  const uint64_t data =
      drmElement + frameBytes + blockHead + blockData + static_cast<uint64_t>(tailEnd - tail);
  if (data > EBML_VINT_MAX) return QUOR_ERR_OUT_OF_RANGE;
  uint8_t head[16 + 16 + sizeof(frame) + 16 + kCopiedBlockHead];
  uint8_t* p = EbmlPutSize(EbmlPutId(head, MKV_ID_BLOCKGROUP), data);
  if (g.drmSize != 0) {
    p = EbmlPutSize(EbmlPutId(p, MKV_ID_DRMINFO), g.drmSize);
    sink->Write(head, static_cast<size_t>(p - head));
    sink->Write(g.drm, g.drmSize);
    p = head;
  }
  std::memcpy(p, frame, static_cast<size_t>(frameBytes));
  p = EbmlPutSize(EbmlPutId(p + frameBytes, MKV_ID_BLOCK), blockData);
  if (g.headSize <= kCopiedBlockHead) {
    std::memcpy(p, g.head, g.headSize);
    p += g.headSize;
    sink->Write(head, static_cast<size_t>(p - head));
  } else {
    sink->Write(head, static_cast<size_t>(p - head));
    sink->Write(g.head, g.headSize);
  }
  sink->WritePayload(g.frames, static_cast<size_t>(g.frameBytes));
  sink->Write(tail, static_cast<size_t>(tailEnd - tail));
  if (sink->status != QUOR_OK) return sink->status;
  if (g.key && slot) {
    tree->titles[t].refPosition[g.track] = position;
    tree->titles[t].refTime[g.track] = g.absolute;
  }
  return QUOR_OK;
}

// Writes the group at the end of the open Cluster; *start receives its position.
QuorError WriteGroup(MkvWriter* w, const GroupParts& g, uint64_t* start) {
  EbmlSink* sink = &w->titles->clusterSink;
  if (sink->status != QUOR_OK) return sink->status;
  const uint64_t position = sink->Tell();
  *start = position;
  // A frame the sink passes to the file uncopied goes the general way, which writes it alone.
  if (SmallGroup(g) && !sink->PassesThrough(g.frameBytes) && PutSmallGroup(sink, g)) {
    return QUOR_OK;
  }
  return WriteGeneralGroup(w, g, position);
}

// With block-group positions on, the cue point being filled records where the group starts
// (relative to its Cluster).
QuorError RecordGroupPosition(MkvWriter* w, MkvWriterTitle* title, uint64_t position) {
  const int32_t cue = w->document->currentCue;
  if (cue < 0 || static_cast<size_t>(cue) >= title->cueGroupPositions.size()) {
    return QUOR_ERR_INVALID_STATE;
  }
  EbmlNode* node = EbmlNodeCreate(MKV_ID_CUEBLOCKGROUPPOSITION, w->schema, w->iterator, w->pool);
  const uint64_t relative = position - w->titles->tree.clusterStart;
  if (!node || EbmlNodeInsert(node, &relative, w->schema, w->iterator, w->pool) != QUOR_OK) {
    if (node) EbmlTreeFree(node, w->schema, w->iterator, w->pool);
    return QUOR_ERR_NO_MEMORY;
  }
  try {
    title->cueGroupPositions[cue].push_back(node);
  } catch (const std::bad_alloc&) {
    EbmlTreeFree(node, w->schema, w->iterator, w->pool);
    return QUOR_ERR_NO_MEMORY;
  }
  return QUOR_OK;
}

// The track state of a TrackEntry of the current title, or null.
const MkvTrackState* StateOf(MkvWriterTitle* title, const EbmlNode* entry, uint32_t* number) {
  for (uint32_t n = 1; n <= title->trackCount && n < MKV_TRACK_SLOTS; ++n) {
    if (title->tracks[n].entry == entry) {
      *number = n;
      return &title->tracks[n];
    }
  }
  return nullptr;
}

// The open Cluster's Timecode, when the node is the open Cluster.
bool OpenClusterTimecode(MkvWriter* w, const EbmlNode* cluster, uint64_t* timecode) {
  if (!w->document || cluster != w->document->currentCluster) return false;
  *timecode = w->titles->clusterTimecode;
  return true;
}

}  // namespace

QuorError MkvBuildUnlacedBlockHeader(uint8_t* buffer, uint8_t** payload, uint64_t track,
                                     int16_t relative, uint8_t flags) {
  if (!buffer) return QUOR_ERR_INVALID_ARG;
  buffer[0] = static_cast<uint8_t>(0x80 | (track & 0x7F));
  buffer[1] = static_cast<uint8_t>(static_cast<uint16_t>(relative) >> 8);
  buffer[2] = static_cast<uint8_t>(relative);
  buffer[3] = flags;
  if (payload) *payload = buffer + 4;
  return QUOR_OK;
}

QuorError MkvBuildBlockHeader(uint8_t* buffer, uint8_t** payload, uint64_t track, int16_t relative,
                              uint8_t flags, uint8_t framesMinusOne) {
  if (!buffer) return QUOR_ERR_INVALID_ARG;
  MkvBuildUnlacedBlockHeader(buffer, nullptr, track, relative, flags);
  buffer[4] = framesMinusOne;
  if (payload) *payload = buffer + 5;
  return QUOR_OK;
}

QuorError MkvBuildXiphLaceHeader(uint8_t* buffer, uint8_t** payload, uint64_t track,
                                 int16_t relative, uint8_t flags, uint8_t framesMinusOne,
                                 const MkvLace* lace) {
  if (!lace) return QUOR_ERR_GENERAL;
  if (!buffer) return QUOR_ERR_INVALID_ARG;
  uint8_t* p = nullptr;
  MkvBuildBlockHeader(buffer, &p, track, relative, flags, framesMinusOne);
  for (uint32_t i = 0; i < framesMinusOne && i < lace->blockFrameSizes.size(); ++i) {
    uint32_t s = lace->blockFrameSizes[i];
    const uint32_t runs = s / 255;
    std::memset(p, 0xFF, runs);
    p += runs;
    *p++ = static_cast<uint8_t>(s % 255);
  }
  if (payload) *payload = p;
  return QUOR_OK;
}

QuorError MkvBuildEbmlLaceHeader(uint8_t* buffer, uint8_t** payload, uint64_t track,
                                 int16_t relative, uint8_t flags, uint8_t framesMinusOne,
                                 const MkvLace* lace) {
  if (!lace) return QUOR_ERR_GENERAL;
  if (!buffer) return QUOR_ERR_INVALID_ARG;
  uint8_t* p = nullptr;
  MkvBuildBlockHeader(buffer, &p, track, relative, flags, framesMinusOne);
  for (uint32_t i = 0; i < framesMinusOne && i < lace->blockFrameSizes.size(); ++i) {
    EbmlValue e;
    const QuorError r =
        i == 0 ? EbmlEncodeVint(lace->blockFrameSizes[0], &e, 8)
               : EbmlEncodeSignedVint(
                     int64_t{lace->blockFrameSizes[i]} - lace->blockFrameSizes[i - 1], &e, 8);
    if (r != QUOR_OK || e.width != 8) return QUOR_ERR_GENERAL;
    p += EbmlValueToBytes(&e, p);
  }
  if (payload) *payload = p;
  return QUOR_OK;
}

QuorError MkvAddDrmInfo(MkvWriter* w, EbmlNode* group, const uint8_t* data, uint32_t size) {
  if (!w || !group || !data || size == 0) return QUOR_ERR_GENERAL;
  return MkvWriterAddBinary(w, group, MKV_ID_DRMINFO, data, size) ? QUOR_OK : QUOR_ERR_GENERAL;
}

QuorError MkvWriterPutUnlacedBlock(MkvWriter* w, MkvWriterTitle* title, uint32_t track,
                                   uint64_t clusterTimecode, int16_t rel, int64_t duration,
                                   uint64_t defaultDuration, const L1Block* block) {
  MkvWriterTitles* titles = w->titles;
  const bool video = block->extraKind == static_cast<uint32_t>(L1_BLOCK_VIDEO);
  const bool key = video && (block->flags & L1_BLOCK_FLAG_KEYFRAME) != 0;
  const uint64_t absolute = clusterTimecode + static_cast<uint64_t>(int64_t{rel});

  uint8_t head[4];
  MkvBuildUnlacedBlockHeader(head, nullptr, track, rel, key ? 0x80 : 0x00);
  GroupParts g;
  g.track = track;
  g.absolute = absolute;
  g.key = key;
  g.head = head;
  g.headSize = sizeof(head);
  g.frames = block->data;
  g.frameBytes = block->size;
  g.hasDuration = !(titles->noBlockDurations && duration >= 0 &&
                    static_cast<uint64_t>(duration) == defaultDuration);
  g.duration = static_cast<uint64_t>(duration);
  g.hasReference = video && !key;
  g.reference = static_cast<int64_t>(title->lastBlockTimecode[track] - absolute);
  g.drm = nullptr;
  g.drmSize = 0;
  if (block->sideSize != 0 && block->sideData) {
    g.drm = block->sideData;
    g.drmSize = block->sideSize;
  }
  uint64_t position = 0;
  const QuorError r = WriteGroup(w, g, &position);
  if (r != QUOR_OK) return r;
  ++title->blockElements;
  title->lastBlockTimecode[track] = absolute;
  const int64_t end = (block->time + block->duration) * 100;
  if (end > 0) MkvTreeSetBlockEnd(&titles->tree, track, static_cast<uint64_t>(end));
  if (titles->blockGroupPositions == 1) return RecordGroupPosition(w, title, position);
  return QUOR_OK;
}

QuorError MkvWriterPutBlock(MkvWriter* w, EbmlNode* trackEntry, EbmlNode* cluster, uint64_t scale,
                            const L1Block* block) {
  if (!w || !w->titles || !trackEntry || !cluster || !block || !w->schema || scale == 0) {
    return QUOR_ERR_INVALID_ARG;
  }
  // The products with 100 below stay in range for these.
  if (!TimeInRange(block->time) || !TimeInRange(block->duration)) return QUOR_ERR_OUT_OF_RANGE;
  MkvWriterTitle* title = MkvWriterCurrentTitle(w);
  uint32_t track = 0;
  const MkvTrackState* state = title ? StateOf(title, trackEntry, &track) : nullptr;
  uint64_t clusterTimecode = 0;
  // Blocks go into the open Cluster of the current title, for one of its tracks.
  if (!state || !OpenClusterTimecode(w, cluster, &clusterTimecode)) return QUOR_ERR_INVALID_ARG;
  if (block->size > 0 && !block->data) return QUOR_ERR_INVALID_ARG;
  uint64_t defaultDuration = 0;
  if (state->hasDefaultDuration) {
    defaultDuration = scale == MKV_TIMECODE_SCALE
                          ? state->defaultTicks
                          : static_cast<uint64_t>(static_cast<double>(state->defaultDuration) /
                                                  static_cast<double>(scale));
  }
  // In timecode units, truncated toward zero: exact for every duration in range.
  const int64_t duration = block->duration * 100 / static_cast<int64_t>(scale);
  int16_t rel = 0;
  if (!RelativeTimecode(block->time, clusterTimecode, scale, &rel)) return QUOR_ERR_OUT_OF_RANGE;
  return MkvWriterPutUnlacedBlock(w, title, track, clusterTimecode, rel, duration, defaultDuration,
                                  block);
}

namespace {

// The one sequence of the three lace writers: the block of the lace's last flush, in the given
// lacing (fixed-size, Xiph or EBML), at the lace's start time, which then advances.
QuorError WriteLacedBlock(MkvWriter* w, MkvLace* lace, EbmlNode* trackEntry, EbmlNode* cluster,
                          uint64_t scale, uint32_t lacing) {
  if (!lace || lace->frameCount == 0) return QUOR_ERR_GENERAL;
  if (!w || !w->titles || !trackEntry || !cluster || scale == 0) return QUOR_ERR_INVALID_ARG;
  if (!TimeInRange(lace->startTime) || !TimeInRange(lace->frameDuration)) {
    return QUOR_ERR_OUT_OF_RANGE;
  }
  MkvWriterTitle* title = MkvWriterCurrentTitle(w);
  uint32_t track = 0;
  uint64_t clusterTimecode = 0;
  if (!title || !StateOf(title, trackEntry, &track) ||
      !OpenClusterTimecode(w, cluster, &clusterTimecode)) {
    return QUOR_ERR_INVALID_ARG;
  }
  int16_t rel = 0;
  if (!RelativeTimecode(lace->startTime, clusterTimecode, scale, &rel)) {
    return QUOR_ERR_OUT_OF_RANGE;
  }
  uint64_t header = 5;
  uint8_t flags = 0x04;
  if (lacing == MKV_LACE_CHOSEN_XIPH) {
    header += MkvLaceXiphHeaderSize(lace);
    flags = 0x02;
  } else if (lacing == MKV_LACE_CHOSEN_EBML) {
    header += MkvLaceEbmlHeaderBound(lace);
    flags = 0x06;
  }
  // At most 255 frames: a Xiph size takes at most size / 255 + 1 bytes, an EBML size 8.
  std::vector<uint8_t>& bytes = lace->headerBytes;
  try {
    bytes.resize(static_cast<size_t>(header));
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  }
  uint8_t* payload = bytes.data();
  uint8_t* frames = nullptr;
  const uint8_t count = static_cast<uint8_t>(lace->frameCount - 1);
  QuorError r = QUOR_OK;
  if (lacing == MKV_LACE_CHOSEN_XIPH) {
    r = MkvBuildXiphLaceHeader(payload, &frames, track, rel, flags, count, lace);
  } else if (lacing == MKV_LACE_CHOSEN_EBML) {
    r = MkvBuildEbmlLaceHeader(payload, &frames, track, rel, flags, count, lace);
  } else {
    r = MkvBuildBlockHeader(payload, &frames, track, rel, flags, count);
  }
  if (r != QUOR_OK || static_cast<uint64_t>(frames - payload) != header ||
      lace->dataSize > lace->blockData.size()) {
    return QUOR_ERR_GENERAL;
  }
  GroupParts g{};
  g.track = track;
  g.absolute = clusterTimecode + static_cast<uint64_t>(int64_t{rel});
  g.head = payload;
  g.headSize = static_cast<uint32_t>(header);
  g.frames = lace->blockData.data();
  g.frameBytes = lace->dataSize;
  uint64_t position = 0;
  r = WriteGroup(w, g, &position);
  if (r != QUOR_OK) return r;
  const int64_t end = lace->startTime + lace->frameDuration * lace->frameCount;
  if (end > 0) MkvTreeSetBlockEnd(&w->titles->tree, track, static_cast<uint64_t>(end * 100));
  title->lastBlockTimecode[track] = g.absolute;
  ++title->blockElements;
  lace->startTime = end;
  return QUOR_OK;
}

}  // namespace

QuorError MkvWriteFixedLacedBlock(MkvWriter* w, MkvLace* lace, EbmlNode* trackEntry,
                                  EbmlNode* cluster, uint64_t scale) {
  return WriteLacedBlock(w, lace, trackEntry, cluster, scale, MKV_LACE_CHOSEN_FIXED);
}

QuorError MkvWriteXiphLacedBlock(MkvWriter* w, MkvLace* lace, EbmlNode* trackEntry,
                                 EbmlNode* cluster, uint64_t scale) {
  return WriteLacedBlock(w, lace, trackEntry, cluster, scale, MKV_LACE_CHOSEN_XIPH);
}

QuorError MkvWriteEbmlLacedBlock(MkvWriter* w, MkvLace* lace, EbmlNode* trackEntry,
                                 EbmlNode* cluster, uint64_t scale) {
  return WriteLacedBlock(w, lace, trackEntry, cluster, scale, MKV_LACE_CHOSEN_EBML);
}

QuorError MkvWriteBlockByLacing(MkvWriter* w, MkvLace* lace, EbmlNode* trackEntry,
                                EbmlNode* cluster, uint64_t scale) {
  if (!lace) return QUOR_ERR_GENERAL;
  switch (lace->chosen) {
    case MKV_LACE_CHOSEN_NONE:
      return QUOR_OK;
    case MKV_LACE_CHOSEN_FIXED:
      return MkvWriteFixedLacedBlock(w, lace, trackEntry, cluster, scale);
    case MKV_LACE_CHOSEN_XIPH:
      return MkvWriteXiphLacedBlock(w, lace, trackEntry, cluster, scale);
    case MKV_LACE_CHOSEN_EBML:
      return MkvWriteEbmlLacedBlock(w, lace, trackEntry, cluster, scale);
    default:
      return QUOR_ERR_GENERAL;
  }
}
