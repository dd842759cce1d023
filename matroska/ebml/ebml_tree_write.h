// Sizing and writing element trees, position fix-ups, and the segment-level writers.
//
// Values whose content is a file position (SeekPosition, CueClusterPosition,
// CueBlockGroupPosition, the AdvancedIndex fields) or that are known only at the end (Duration,
// AttachmentEndTime) are written as placeholders and patched in place once known; container
// sizes are patched after their children. A write goes through an EbmlSink, which gathers the
// bytes of a whole element in memory, applies the patches that fall inside it there, and hands
// the stream one write per element (or per few MiB of a large one).
#ifndef MATROSKA_EBML_EBML_TREE_WRITE_H
#define MATROSKA_EBML_EBML_TREE_WRITE_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/quor_error.h"
#include "framework/quor_list.h"
#include "framework/quor_mem.h"
#include "matroska/ebml/ebml_node.h"
#include "matroska/ebml/ebml_schema.h"

struct QuorStream;

constexpr uint32_t MKV_TREE_MAX_TITLES = 20;
// Per-track slots, indexed by TrackNumber (1..25: layer 2's 25 streams per title).
constexpr uint32_t MKV_TREE_TRACK_SLOTS = 26;

// Fix-up kinds (by the id of the element involved).
constexpr uint32_t MKV_FIXUP_SEEK_POSITION = 0x53AC;
constexpr uint32_t MKV_FIXUP_DURATION = 0x4489;
constexpr uint32_t MKV_FIXUP_ATTACHMENT_END = 0x4662;
constexpr uint32_t MKV_FIXUP_CUE_CLUSTER_POSITION = 0xF1;
constexpr uint32_t MKV_FIXUP_CUE_BLOCKGROUP_POSITION = 0xF9;
constexpr uint32_t MKV_FIXUP_ADVANCED_INDEX = 0x2AD1D3;
// The target of the Duration fix-up: no element, the pseudo id the reader's tables call FIXUPS.
constexpr uint32_t MKV_FIXUP_DURATION_TARGET = 0x0C0B1213;

struct EbmlFixup {
  uint32_t fixupId;   // the element patched, or the kind of fix-up writer
  uint32_t targetId;  // queued: the element the value refers to; attached: the node's own id
  uint32_t extra;
  uint64_t valuePosition;     // file position of the value bytes (set when written)
  uint32_t valueWidth;        // the byte count of the value written there
  uint64_t relativePosition;  // element position minus the Segment data start
  QuorList* targets;          // nodes this attached fix-up fills (the CuePoints tied to a Cluster)
  QuorMemPool* pool;
};

// Frees a fix-up record and its list of targets (the target nodes stay); null is ignored.
void EbmlFixupFree(EbmlFixup* f);

// The tree writer's part of one title.
struct MkvTreeTitle {
  uint64_t segmentSizePosition;  // file position of the Segment's 8-byte size field
  uint64_t segmentSize;          // the size written there
  uint64_t segmentDataStart;     // first byte after that field; positions are relative to it
  uint64_t latestBlockEnd[MKV_TREE_TRACK_SLOTS];  // ns, by TrackNumber
  uint64_t refPosition[MKV_TREE_TRACK_SLOTS];     // previous reference BlockGroup, all ones: none
  uint64_t refTime[MKV_TREE_TRACK_SLOTS];         // its absolute time
  uint32_t fixupCounters[3];                      // [2]: the next AdvancedIndexPoint to fill
  QuorList* fixupQueue;                           // of EbmlFixup*, created on first use
};

// The part of the writer's title table that the tree and segment writers read and keep. One
// per writer instance: the Cluster being written is instance state, so several writers may run
// at once on different threads.
struct MkvTreeTitles {
  EbmlNode* currentSegment;
  uint32_t currentTitle;
  EbmlSchema* schema;
  EbmlSchemaIterator* iterator;
  QuorMemPool* pool;
  uint32_t masterFlags[MKV_TREE_MAX_TITLES];  // 1: key-frame BlockGroups get ReferenceFrames
  MkvTreeTitle titles[MKV_TREE_MAX_TITLES];
  uint64_t clusterStart;          // file position of the Cluster being written (before its id)
  uint64_t clusterTimecode;       // its Timecode
  std::vector<uint8_t>* scratch;  // the writes' byte buffer, kept from one element to the next
  uint32_t scratchInUse;          // a write holds the buffer
};

// Zero-fills the table, sets every reference slot to all ones and keeps the schema, iterator
// and pool. 0, -2 for a null table, -10 when the write buffer cannot be made.
QuorError MkvTreeTitlesInit(MkvTreeTitles* titles, EbmlSchema* schema, EbmlSchemaIterator* iter,
                            QuorMemPool* pool);
// Frees every queued fix-up of every title and the write buffer. 0, -2 for a null table.
QuorError MkvTreeTitlesRelease(MkvTreeTitles* titles);
// The current title's record, or null.
MkvTreeTitle* MkvTreeCurrentTitle(MkvTreeTitles* titles);
// Raises the latest block end (ns) of a TrackNumber: 0, -2 for a null table or a TrackNumber
// outside 1..25. Inline: every block written raises it.
inline QuorError MkvTreeSetBlockEnd(MkvTreeTitles* titles, uint32_t trackNumber, uint64_t endNs) {
  if (!titles || titles->currentTitle >= MKV_TREE_MAX_TITLES || trackNumber == 0 ||
      trackNumber >= MKV_TREE_TRACK_SLOTS) {
    return QUOR_ERR_INVALID_ARG;
  }
  uint64_t& latest = titles->titles[titles->currentTitle].latestBlockEnd[trackNumber];
  if (endNs > latest) latest = endNs;
  return QUOR_OK;
}
// The title duration: the latest block end over all tracks of the current title (ns).
uint64_t MkvTreeTitleEnd(const MkvTreeTitles* titles);

// Gathers written bytes in memory from a known file position and patches earlier bytes, in
// memory while they are still held, through seek, write and seek back otherwise.
struct EbmlSink {
  // What is held goes to the stream once it would pass this size.
  static constexpr size_t kFlushBytes = size_t{1} << 20;
  // A payload of this size or more goes to a stream that gathers (a file) in one gathered write
  // after what is held, instead of being copied in. Below it the copy costs less than the
  // system call it would add (each write that extends a file has a large fixed cost in the
  // kernel), the same reckoning as the file layer's own buffer.
  static constexpr size_t kGatherBytes = size_t{256} << 10;

  QuorStream* stream = nullptr;
  uint64_t base = 0;  // file position of the first held byte
  std::vector<uint8_t> own;
  // The held bytes are the first `used` of buf (own, or a buffer lent by the caller). The
  // buffer keeps its size between flushes, so that bytes are copied into it without first
  // being zeroed by a resize.
  std::vector<uint8_t>* buf = &own;
  size_t used = 0;
  QuorError status = QUOR_OK;  // the first failure; every later call is refused with it
  bool gathers = false;        // the stream writes gathered runs

  uint32_t* busy = nullptr;  // the lender's in-use flag, cleared when the sink ends

  EbmlSink() = default;
  ~EbmlSink() {
    if (busy) *busy = 0;
  }
  EbmlSink(const EbmlSink&) = delete;
  EbmlSink& operator=(const EbmlSink&) = delete;
  // Takes the stream's position as the base and holds bytes in reuse when given (its earlier
  // content is dropped). 0 or the tell's failure (as -1).
  QuorError Begin(QuorStream* s, std::vector<uint8_t>* reuse = nullptr);
  // Begin with the title table's buffer when no other write holds it.
  QuorError Begin(QuorStream* s, MkvTreeTitles* titles);
  uint64_t Tell() const { return base + used; }
  size_t Held() const { return used; }
  QuorError Write(const void* data, size_t n) {
    // The common case, a few bytes or a frame that fit what the buffer already holds room for.
    if (status == QUOR_OK && n <= buf->size() - used && used + n <= kFlushBytes) {
      if (n != 0) std::memcpy(buf->data() + used, data, n);
      used += n;
      return QUOR_OK;
    }
    return WriteSlow(data, n);
  }
  QuorError WriteSlow(const void* data, size_t n);
  // True when a payload of n bytes would not be copied (see WritePayload).
  bool PassesThrough(size_t n) const { return gathers && n >= kGatherBytes; }
  // Writes a payload: to a stream that gathers, a large one, or one that would make the held
  // bytes go out first anyway, goes out at once after what is held, one gathered write and no
  // copy; any other is written as Write writes it.
  QuorError WritePayload(const void* data, size_t n) {
    const bool flushing = gathers && used != 0 && n > kFlushBytes - used;
    return PassesThrough(n) || flushing ? WriteGathered(data, n) : Write(data, n);
  }
  // What is held and then n bytes, in one gathered write of the stream.
  QuorError WriteGathered(const void* data, size_t n);
  // Room for n bytes at the end of what is held, counted as written: the caller fills it at
  // once. Null when the bytes would not fit without a flush (or after a failure); nothing is
  // counted then.
  uint8_t* Reserve(size_t n) {
    if (status != QUOR_OK || n > buf->size() - used || used + n > kFlushBytes) return nullptr;
    uint8_t* p = buf->data() + used;
    used += n;
    return p;
  }
  // Overwrites n bytes at an absolute position that has been written before.
  QuorError Patch(uint64_t position, const void* data, size_t n);
  // Hands the held bytes to the stream in one write.
  QuorError Flush();

  // Gives a lent buffer back (what it still holds is dropped); the sink may Begin again.
  void End();
};

// Sizes. Stores the node's data size in its size field (and those of the containers below it)
// and puts the whole element's size in *total: 0, -1 (a missing mandatory child), -2.
QuorError EbmlNodeComputeSize(MkvTreeTitles* titles, EbmlNode* node, EbmlSchema* schema,
                              EbmlSchemaIterator* iter, uint64_t* total, QuorMemPool* pool);
// Writes one value element: 0, -1.
QuorError EbmlNodeWriteValue(MkvTreeTitles* titles, EbmlNode* node, QuorStream* stream,
                             uint32_t* count);
// Writes a node and everything below it: 0, -1, -2. The count receives the bytes written.
QuorError EbmlNodeWrite(MkvTreeTitles* titles, EbmlNode* node, EbmlSchema* schema,
                        EbmlSchemaIterator* iter, QuorStream* stream, uint64_t* count,
                        QuorMemPool* pool);

// Fix-ups.
// Queues a record {fixupId, targetId, extra} on a title for a uint or float value node; the
// node records where its value bytes land when it is written. 0, -2, -10, -1.
QuorError EbmlQueueFixup(MkvTreeTitles* titles, EbmlNode* node, uint32_t fixupId, uint32_t targetId,
                         uint32_t extra, uint32_t titleIndex, QuorMemPool* pool);
void EbmlNodeRecordPosition(EbmlNode* node, uint64_t position);
// Attaches a record {fixupId, the node's own id, extra} and, by the fix-up id, the node's
// fix-up writer (0x53AC, 0xF1, 0xF9, 0x2AD1D3). 0, -2, -10.
QuorError EbmlNodeSetFixup(EbmlNode* node, uint32_t fixupId, uint32_t targetId, uint32_t extra,
                           QuorMemPool* pool);
// Ties a CuePoint to the Cluster that is open while the cue is made: when that Cluster is
// written, the CueClusterPosition of the CuePoint's first CueTrackPositions gets the Cluster's
// position. A Cluster may carry several cues; a Cluster without cues fills none. The Cluster
// gets its CueClusterPosition fix-up writer when it has none. 0, -2, -10.
QuorError MkvTieCuePointToCluster(EbmlNode* cluster, EbmlNode* cuePoint, QuorMemPool* pool);

QuorError MkvFixupSeekPosition(MkvTreeTitles* titles, EbmlNode* node, EbmlSink* sink);
QuorError MkvFixupCueClusterPosition(MkvTreeTitles* titles, EbmlNode* node, EbmlSink* sink);
QuorError MkvFixupCueBlockGroupPosition(MkvTreeTitles* titles, EbmlNode* node, EbmlSink* sink);
QuorError MkvFixupAdvancedIndex(MkvTreeTitles* titles, EbmlNode* node, EbmlSink* sink);

// Finish patches: the Segment Duration from the latest block end over all tracks, and the
// AttachmentEndTimes clamped to it. 0 or -1.
QuorError MkvPatchDuration(MkvTreeTitles* titles, uint32_t ignored, QuorStream* stream);
QuorError MkvPatchAttachmentEndTimes(MkvTreeTitles* titles, uint32_t ignored, QuorStream* stream);

// Rewrites the current title's Segment size field: the size it has so far, or with unknown 1
// the reserved "unknown" size, which lets a reader take every element up to the end of the
// file while the Segment is still being written. 0 or the stream's failure.
QuorError MkvPatchSegmentSize(MkvTreeTitles* titles, QuorStream* stream, bool unknown);

// Segment-level writers.
QuorError MkvWriteSegmentTree(MkvTreeTitles* titles, EbmlNode* segment, EbmlSchema* schema,
                              EbmlSchemaIterator* iter, QuorStream* stream, uint64_t* count,
                              QuorMemPool* pool);
QuorError MkvWriteCues(MkvTreeTitles* titles, EbmlNode* segment, uint32_t ignored,
                       EbmlSchema* schema, EbmlSchemaIterator* iter, QuorStream* stream,
                       uint64_t* count, QuorMemPool* pool);
QuorError MkvWriteAdvancedIndex(MkvTreeTitles* titles, EbmlNode* segment, uint32_t ignored,
                                EbmlSchema* schema, EbmlSchemaIterator* iter, QuorStream* stream,
                                uint64_t* count, QuorMemPool* pool);
QuorError MkvWriteTags(MkvTreeTitles* titles, EbmlNode* segment, uint32_t ignored,
                       EbmlSchema* schema, EbmlSchemaIterator* iter, QuorStream* stream,
                       uint64_t* count, QuorMemPool* pool);
QuorError MkvWriteCluster(MkvTreeTitles* titles, EbmlNode* segment, EbmlSchema* schema,
                          EbmlSchemaIterator* iter, QuorStream* stream, uint64_t* count,
                          QuorMemPool* pool);
// MkvWriteCluster, then EbmlTreeFree of the given tree (the Cluster just written).
QuorError MkvFlushCluster(MkvTreeTitles* titles, EbmlNode* segment, EbmlNode* tree,
                          EbmlSchema* schema, EbmlSchemaIterator* iter, QuorStream* stream,
                          uint64_t* count, QuorMemPool* pool);

#endif  // MATROSKA_EBML_EBML_TREE_WRITE_H
