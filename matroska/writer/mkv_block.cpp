// Block payloads (header, lace header, frames) and the BlockGroups that carry them.
#include <cstdlib>
#include <cstring>

#include "matroska/ebml/ebml_value.h"
#include "matroska/writer/mkv_writer.h"

namespace {

constexpr uint32_t kIdDefaultDuration = 0x23E383;
constexpr uint32_t kIdBlockDuration = 0x9B;
constexpr uint32_t kIdReferenceBlock = 0xFB;
constexpr uint32_t kIdDrmInfo = 0xDD;
constexpr uint32_t kIdCueBlockGroupPosition = 0xF9;

// Gives a Block node a payload buffer of size bytes that it owns; null when memory runs out.
uint8_t* BlockPayload(MkvWriter* w, EbmlNode* block, uint64_t size) {
  if (!block || !block->value || size == 0 || size > 0xFFFFFFFFu) return nullptr;
  // Every byte is written over at once, so the buffer needs no zero fill; a null pool is the
  // C heap, which QuorMemFree returns it to.
  uint8_t* data = static_cast<uint8_t*>(w->pool ? QuorMemAlloc(static_cast<size_t>(size), w->pool)
                                                : std::malloc(static_cast<size_t>(size)));
  if (!data) return nullptr;
  QuorMemFree(block->value->data, w->pool);
  block->value->data = data;
  block->value->length = static_cast<uint32_t>(size);
  block->content = 1;
  return data;
}

bool TimeInRange(int64_t t) {
  return t >= -MKV_MAX_BLOCK_TIME && t <= MKV_MAX_BLOCK_TIME;
}

// Within MKV_MAX_BLOCK_TIME, and with a cluster time the writer made from such times.
bool RelativeTimecode(int64_t time100ns, uint64_t clusterTimecode, uint64_t scale, int16_t* out) {
  const int64_t rel = (time100ns * 100 - static_cast<int64_t>(clusterTimecode * scale)) /
                      static_cast<int64_t>(scale);
  if (rel < -32768 || rel > 32767) return false;
  *out = static_cast<int16_t>(rel);
  return true;
}

void Free(MkvWriter* w, EbmlNode* n) {
  if (n) EbmlTreeFree(n, w->schema, w->iterator, w->pool);
}

// Sizes a finished BlockGroup so that it is written with a minimal size field.
void SizeGroup(MkvWriter* w, EbmlNode* group) {
  uint64_t total = 0;
  EbmlNodeComputeSize(&w->titles->tree, group, w->schema, w->iterator, &total, w->pool);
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
  return MkvWriterAddBinary(w, group, kIdDrmInfo, data, size) ? QUOR_OK : QUOR_ERR_GENERAL;
}

QuorError MkvWriterPutBlock(MkvWriter* w, EbmlNode* trackEntry, EbmlNode* cluster, uint64_t scale,
                            const L1Block* block) {
  if (!w || !w->titles || !trackEntry || !cluster || !block || !w->schema || scale == 0) {
    return QUOR_ERR_INVALID_ARG;
  }
  // The products with 100 below stay in range for these.
  if (!TimeInRange(block->time) || !TimeInRange(block->duration)) return QUOR_ERR_OUT_OF_RANGE;
  MkvWriterTitle* title = MkvWriterCurrentTitle(w);
  uint64_t track = 0;
  uint64_t clusterTimecode = 0;
  if (!title ||
      EbmlNodeGetUInt(MkvWriterChild(w, trackEntry, MKV_ID_TRACKNUMBER), &track) != QUOR_OK ||
      track == 0 || track >= MKV_TRACK_SLOTS ||
      EbmlNodeGetUInt(MkvWriterChild(w, cluster, MKV_ID_TIMECODE), &clusterTimecode) != QUOR_OK) {
    return QUOR_ERR_GENERAL;
  }
  uint64_t defaultDuration = 0;
  if (EbmlNodeGetUInt(MkvWriterChild(w, trackEntry, kIdDefaultDuration), &defaultDuration) ==
      QUOR_OK) {
    defaultDuration =
        static_cast<uint64_t>(static_cast<double>(defaultDuration) / static_cast<double>(scale));
  }
  const int64_t duration =
      static_cast<int64_t>(static_cast<double>(block->duration * 100) / static_cast<double>(scale));
  int16_t rel = 0;
  if (!RelativeTimecode(block->time, clusterTimecode, scale, &rel)) return QUOR_ERR_GENERAL;
  const uint32_t kind = block->extraKind;
  const bool video = kind == static_cast<uint32_t>(L1_BLOCK_VIDEO);
  const bool key = video && (block->flags & L1_BLOCK_FLAG_KEYFRAME) != 0;
  const uint64_t absolute = clusterTimecode + static_cast<uint64_t>(int64_t{rel});

  EbmlNode* group = EbmlNodeCreate(MKV_ID_BLOCKGROUP, w->schema, w->iterator, w->pool);
  EbmlNode* node = EbmlNodeCreate(MKV_ID_BLOCK, w->schema, w->iterator, w->pool);
  uint8_t* payload = node ? BlockPayload(w, node, uint64_t{block->size} + 4) : nullptr;
  if (!group || !payload || (block->size > 0 && !block->data)) {
    Free(w, group);
    Free(w, node);
    return payload || !node ? QUOR_ERR_GENERAL : QUOR_ERR_NO_MEMORY;
  }
  uint8_t* frames = nullptr;
  MkvBuildUnlacedBlockHeader(payload, &frames, track, rel, key ? 0x80 : 0x00);
  if (block->size > 0) std::memcpy(frames, block->data, block->size);
  bool ok = MkvWriterInsert(w, group, node) == QUOR_OK;
  if (ok && !(w->titles->noBlockDurations && duration >= 0 &&
              static_cast<uint64_t>(duration) == defaultDuration)) {
    ok = MkvWriterAddUInt(w, group, kIdBlockDuration, static_cast<uint64_t>(duration)) != nullptr;
  }
  if (ok && video && !key) {
    const int64_t delta = static_cast<int64_t>(title->lastBlockTimecode[track] - absolute);
    ok = MkvWriterAddInt(w, group, kIdReferenceBlock, delta) != nullptr;
  }
  if (ok && block->sideSize != 0 && block->sideData) {
    ok = MkvAddDrmInfo(w, group, block->sideData, block->sideSize) == QUOR_OK;
  }
  if (!ok) {
    Free(w, group);
    return QUOR_ERR_GENERAL;
  }
  if (key) group->referenceFlag = 1;
  SizeGroup(w, group);
  if (MkvWriterInsert(w, cluster, group) != QUOR_OK) return QUOR_ERR_GENERAL;
  ++title->blockElements;
  title->lastBlockTimecode[track] = absolute;
  const int64_t end = (block->time + block->duration) * 100;
  if (end > 0) MkvTreeSetBlockEnd(&w->titles->tree, static_cast<uint32_t>(track), end);

  if (w->titles->blockGroupPositions == 1) {
    const int32_t cue = w->document->currentCue;
    if (cue < 0 || static_cast<size_t>(cue) >= title->cueGroupPositions.size()) {
      return QUOR_ERR_GENERAL;
    }
    EbmlNode* position = EbmlNodeCreate(kIdCueBlockGroupPosition, w->schema, w->iterator, w->pool);
    const uint64_t placeholder = ~uint64_t{0};
    if (!position ||
        EbmlNodeInsert(position, &placeholder, w->schema, w->iterator, w->pool) != QUOR_OK) {
      Free(w, position);
      return QUOR_ERR_GENERAL;
    }
    try {
      title->cueGroupPositions[cue].push_back(position);
    } catch (const std::bad_alloc&) {
      Free(w, position);
      return QUOR_ERR_NO_MEMORY;
    }
    group->cueLink = position;
    if (EbmlNodeSetFixup(group, MKV_FIXUP_CUE_BLOCKGROUP_POSITION, MKV_ID_BLOCKGROUP, 0, w->pool) !=
        QUOR_OK) {
      return QUOR_ERR_GENERAL;
    }
  }
  return QUOR_OK;
}

QuorError MkvWriteBlockByLacing(MkvWriter* w, MkvLace* lace, EbmlNode* trackEntry,
                                EbmlNode* cluster, uint64_t scale) {
  if (!lace) return QUOR_ERR_GENERAL;
  if (lace->chosen == MKV_LACE_CHOSEN_NONE) return QUOR_OK;
  if (lace->chosen > MKV_LACE_CHOSEN_EBML || lace->frameCount == 0) return QUOR_ERR_GENERAL;
  if (!w || !trackEntry || !cluster || scale == 0) return QUOR_ERR_INVALID_ARG;
  if (!TimeInRange(lace->startTime) || !TimeInRange(lace->frameDuration)) {
    return QUOR_ERR_OUT_OF_RANGE;
  }
  uint64_t track = 0;
  uint64_t clusterTimecode = 0;
  if (EbmlNodeGetUInt(MkvWriterChild(w, trackEntry, MKV_ID_TRACKNUMBER), &track) != QUOR_OK ||
      track == 0 || track >= MKV_TRACK_SLOTS ||
      EbmlNodeGetUInt(MkvWriterChild(w, cluster, MKV_ID_TIMECODE), &clusterTimecode) != QUOR_OK) {
    return QUOR_ERR_GENERAL;
  }
  int16_t rel = 0;
  if (!RelativeTimecode(lace->startTime, clusterTimecode, scale, &rel)) return QUOR_ERR_GENERAL;
  uint64_t header = 5;
  uint8_t flags = 0x04;
  if (lace->chosen == MKV_LACE_CHOSEN_XIPH) {
    header += MkvLaceXiphHeaderSize(lace);
    flags = 0x02;
  } else if (lace->chosen == MKV_LACE_CHOSEN_EBML) {
    header += MkvLaceEbmlHeaderBound(lace);
    flags = 0x06;
  }
  EbmlNode* group = EbmlNodeCreate(MKV_ID_BLOCKGROUP, w->schema, w->iterator, w->pool);
  EbmlNode* node = EbmlNodeCreate(MKV_ID_BLOCK, w->schema, w->iterator, w->pool);
  uint8_t* payload = node ? BlockPayload(w, node, header + lace->dataSize) : nullptr;
  if (!group || !payload) {
    Free(w, group);
    Free(w, node);
    return QUOR_ERR_NO_MEMORY;
  }
  uint8_t* frames = nullptr;
  const uint8_t count = static_cast<uint8_t>(lace->frameCount - 1);
  QuorError r = QUOR_OK;
  if (lace->chosen == MKV_LACE_CHOSEN_XIPH) {
    r = MkvBuildXiphLaceHeader(payload, &frames, track, rel, flags, count, lace);
  } else if (lace->chosen == MKV_LACE_CHOSEN_EBML) {
    r = MkvBuildEbmlLaceHeader(payload, &frames, track, rel, flags, count, lace);
  } else {
    r = MkvBuildBlockHeader(payload, &frames, track, rel, flags, count);
  }
  if (r != QUOR_OK || static_cast<uint64_t>(frames - payload) != header) {
    Free(w, group);
    Free(w, node);
    return QUOR_ERR_GENERAL;
  }
  std::memcpy(frames, lace->blockData.data(), lace->dataSize);
  if (MkvWriterInsert(w, group, node) != QUOR_OK) {
    Free(w, group);
    return QUOR_ERR_GENERAL;
  }
  SizeGroup(w, group);
  if (MkvWriterInsert(w, cluster, group) != QUOR_OK) return QUOR_ERR_GENERAL;
  const int64_t end = lace->startTime + lace->frameDuration * lace->frameCount;
  if (end > 0) MkvTreeSetBlockEnd(&w->titles->tree, static_cast<uint32_t>(track), end * 100);
  MkvWriterTitle* title = MkvWriterCurrentTitle(w);
  if (title) {
    title->lastBlockTimecode[track] = clusterTimecode + static_cast<uint64_t>(int64_t{rel});
    ++title->blockElements;
  }
  lace->startTime = end;
  return QUOR_OK;
}
