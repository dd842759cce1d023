// The cluster reader of one open Matroska file: the parse context's element callback (the
// first-Cluster duration probe and the skip over the clusters), the forwarders into the parse
// driver, and the block reader that turns the Clusters of the current title into L1Blocks,
// across tracks (the next block of any enabled track) or by stream (the next block of one
// track).
//
// Positioning (MkvClusterReaderSetTrackPosition, MkvClusterReaderSaveLaceState) arms the seek
// state the block reader honours: blocks before the target are dropped and video waits for a
// key frame; blocks a track already delivered before the seek are not delivered again.
#ifndef MATROSKA_READER_MKV_CLUSTER_READER_H
#define MATROSKA_READER_MKV_CLUSTER_READER_H

#include <cstdint>

#include "framework/l1_module.h"
#include "framework/quor_error.h"
#include "framework/quor_mem.h"
#include "framework/quor_stream.h"
#include "matroska/reader/mkv_document.h"
#include "matroska/reader/mkv_lace.h"
#include "matroska/reader/mkv_parse.h"

// Element ids the block reader handles.
constexpr uint32_t MKV_ID_TIMECODE = 0xE7;
constexpr uint32_t MKV_ID_BLOCK_GROUP = 0xA0;
constexpr uint32_t MKV_ID_BLOCK = 0xA1;
constexpr uint32_t MKV_ID_SIMPLE_BLOCK = 0xA3;
constexpr uint32_t MKV_ID_BLOCK_DURATION = 0x9B;
constexpr uint32_t MKV_ID_REFERENCE_BLOCK = 0xFB;
constexpr uint32_t MKV_ID_PREVIOUS_REF_FRAME = 0xC8;
constexpr uint32_t MKV_ID_PREVIOUS_REF_FRAME_OFFSET = 0xC9;
constexpr uint32_t MKV_ID_PREVIOUS_REF_FRAME_TIMECODE = 0xCA;
constexpr uint32_t MKV_ID_DRM_INFO = 0xDD;
constexpr uint32_t MKV_ID_POSITION = 0xA7;
constexpr uint32_t MKV_ID_PREV_SIZE = 0xAB;
constexpr uint32_t MKV_ID_TRACK_ENTRY = 0xAE;

// The words of MkvTrack::read.words the readers keep per track.
enum MkvTrackReadWord : uint32_t {
  MKV_TRACK_READ_POSITION = 0,     // where reading by stream goes on
  MKV_TRACK_CLUSTER_TIMECODE = 1,  // Timecode of the track's current Cluster (ticks)
  MKV_TRACK_CLUSTER_END = 2,
  MKV_TRACK_LAST_BLOCK = 3,  // data position of the last block delivered
  MKV_TRACK_SKIP = 4,        // 1 after a seek until a block lies beyond MKV_TRACK_LAST_BLOCK
  MKV_TRACK_TIME_SCALE = 5,  // the Segment's time unit at the last positioning
};

// Small stream steps of the cluster reader and the seek code (the reader's stream below).
inline QuorError MkvStreamSeekTo(QuorStream* s, uint64_t position) {
  return QuorInputStreamSeek(s, static_cast<int64_t>(position), 0, nullptr);
}
inline uint64_t MkvStreamTell(QuorStream* s) {
  uint64_t p = 0;
  QuorInputStreamTell(s, &p);
  return p;
}
// The end of the title's data: the Segment's end, or no end for a Segment of unknown size.
inline uint64_t MkvTitleDataEnd(const MkvTitle* t) {
  const uint64_t size = t->segmentSize;
  if (size == 127 || size >= (uint64_t{1} << 56) - 1) return UINT64_MAX;
  return size > UINT64_MAX - t->segmentDataPosition ? UINT64_MAX : t->segmentDataPosition + size;
}

// One element header; `unknown` is set for a size of all ones (the size is not known).
struct MkvElementHeader {
  uint32_t id;
  uint64_t size;
  bool unknown;
};
// QUOR_OK with the header; QUOR_ERR_END_OF_DATA when the data ends inside it or before it.
QuorError MkvClusterReaderReadHeader(QuorStream* s, MkvElementHeader* h);

struct MkvClusterReader {
  QuorMemPool* pool;
  QuorStream** stream;
  MkvDocument* document;
  MkvParseContext* parse;
  uint32_t laceMode;      // MkvLaceMode of reading across tracks
  uint32_t currentTrack;  // track number of the block last delivered across tracks
  uint32_t savedTrack;    // track number whose lace state was saved before a seek (0 = none)
  MkvLaceState* savedLaceState;
  uint64_t typeTimes[MKV_BLOCK_TYPES];
  uint64_t readPosition;
  uint64_t clusterEnd;
  uint32_t fieldRewind;
  uint32_t seekPending;
  uint64_t seekTarget;
  uint32_t timecodeRebasePending;
  uint32_t referenceOffsetSeen;
  uint64_t referenceFramePosition;
  uint64_t referenceFrameTime;  // all ones while unset
  uint64_t clusterTimecode;
  uint32_t perReadWord;   // zeroed by every block read (the previous-sync query count)
  uint32_t pendingFlags;  // flags of the laced block whose frames are pending
  uint64_t badBlocks;     // blocks of delivered tracks passed over because their sizes do not fit
};

inline QuorStream* MkvClusterReaderStreamOf(const MkvClusterReader* r) {
  return r->stream ? *r->stream : nullptr;
}

QuorError MkvClusterReaderCreate(MkvClusterReader** out, QuorStream** stream, MkvDocument* document,
                                 QuorMemPool* pool);
QuorError MkvClusterReaderDestroy(MkvClusterReader* r);
QuorError MkvClusterReaderParseFile(MkvClusterReader* r);
QuorError MkvClusterReaderParseSegment(MkvClusterReader* r, int32_t index);
QuorError MkvClusterReaderParseAdvancedIndex(MkvClusterReader* r, uint64_t position, uint64_t size);
QuorError MkvClusterReaderParseCues(MkvClusterReader* r, uint64_t position, uint64_t size);
QuorError MkvClusterReaderSetTrackPosition(MkvClusterReader* r, uint32_t type, uint32_t stream,
                                           uint64_t time, uint64_t position);
QuorError MkvClusterReaderSetLaceMode(MkvClusterReader* r, uint32_t mode, uint32_t byStream,
                                      uint32_t stream, uint32_t type);
QuorError MkvClusterReaderClearFieldRewind(MkvClusterReader* r);
QuorError MkvClusterReaderSaveLaceState(MkvClusterReader* r);
QuorError MkvClusterReaderNextBlock(MkvClusterReader* r, int* type, int* stream, L1Block* block);
QuorError MkvClusterReaderNextBlockByStream(MkvClusterReader* r, int* type, int* stream,
                                            L1Block* block);
// Reads the next block: across tracks (byStream 0) type and stream are outputs; by stream
// they name the track to read. 0 with a block; QUOR_ERR_OUT_OF_RANGE at the end of the
// title; QUOR_ERR_END_OF_DATA when the data ends inside a block header (a later call reads
// that element again); -1 for a missing track. A block whose sizes do not fit (shorter than
// its header, lace sizes beyond its payload) is passed over and counted in badBlocks; reading
// goes on behind it.
QuorError MkvClusterReaderReadNextBlock(MkvClusterReader* r, uint32_t* type, uint32_t* stream,
                                        L1Block* block, uint32_t byStream);
// The frames of the block at the stream position (the first frame, or the whole lace in the
// whole-block mode) through de-lacing and content decoding (MkvParseBlockLacing): the
// track's lace state takes `modeInUse` and the track's content decoding while it is unset.
// `more` is set while frames of the block are pending; the lace mode across tracks (byStream
// 0) then becomes MKV_LACE_PENDING, and a video key frame ends a pending seek. -2 for a null
// reader or `more`, -1 without a track, else MkvParseBlockLacing's result.
QuorError MkvClusterReaderReadBlockFrames(MkvClusterReader* r, MkvTrack* track,
                                          uint32_t modeInUse, uint32_t byStream, uint8_t flags,
                                          uint64_t remaining, L1Block* block,
                                          uint32_t appendOffset, uint32_t* more);
// The parse context's element callback.
QuorError MkvParseTrackEntryElement(void* reader, uint32_t id, uint64_t elementPosition,
                                    uint64_t dataPosition, uint64_t dataSize, uint64_t* skip);
// The lace state of a track, created for the reader's stream when it has none.
QuorError MkvClusterReaderEnsureLaceState(MkvClusterReader* r, MkvTrack* track);

// Whether an H.264 access unit of 4-byte length-prefixed NAL units holds a field picture: the
// first slice's field_pic_flag, read behind `sliceHeaderBits` further bits of its header. 0
// when no slice is found or a length or a field runs past the data.
uint32_t MkvAvcFieldPicture(const uint8_t* data, uint32_t size, uint32_t sliceHeaderBits);

#endif  // MATROSKA_READER_MKV_CLUSTER_READER_H
