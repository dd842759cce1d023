// Lacing and content decoding: the lace header of a Block or SimpleBlock payload, the frame
// table of a laced block kept per track in an MkvLaceState, and the content decoding every
// frame goes through on its way into the caller's block (zlib inflation, header stripping).
//
// Frames are read straight into the caller's L1Block at their final offset: `appendOffset`
// bytes already there (a first field a second one is combined with) come first, then the
// stripped header (header stripping only), then the frame. After a read `block->size` counts
// every byte in the buffer. A frame that does not fit the buffer answers QUOR_ERR_BUFFER_SIZE
// with `block->size` set to the bytes it needs; the state then stays at that frame, so the
// caller can offer a larger buffer and read it again.
#ifndef MATROSKA_READER_MKV_LACE_H
#define MATROSKA_READER_MKV_LACE_H

#include <cstdint>

#include "framework/l1_module.h"
#include "framework/quor_error.h"
#include "framework/quor_mem.h"
#include "framework/quor_stream.h"

enum MkvLaceMode : uint32_t {
  MKV_LACE_UNSET = 0,
  MKV_LACE_WHOLE_BLOCK = 1,  // a laced block is one block of all its frames
  MKV_LACE_SPLIT = 2,        // a laced block is delivered frame by frame; nothing pending
  MKV_LACE_PENDING = 3,      // frames of the last laced block are still to be delivered
};

enum MkvContentDecoding : uint32_t {
  MKV_CONTENT_NONE = 0,
  MKV_CONTENT_ZLIB = 1,
  MKV_CONTENT_BZLIB = 2,
  MKV_CONTENT_LZO1X = 3,
  MKV_CONTENT_HEADER_STRIP = 4,
};

constexpr uint32_t MKV_LACE_MAX_FRAMES = 256;
// A zlib frame inflating to more than this is refused (QUOR_ERR_INVALID_REQUEST): the scratch
// buffer grows with the output up to here and no further.
constexpr uint64_t MKV_INFLATE_LIMIT = 64u << 20;
// Refused blocks: an element shorter than its block header, lace sizes that do not fit the
// payload, an empty fixed-size lace.
constexpr QuorError QUOR_ERR_MKV_BAD_BLOCK = QUOR_ERR_INVALID_REQUEST;

struct MkvLaceState {
  uint32_t mode;
  uint32_t currentFrame;
  int64_t blockTime;
  uint64_t frameSizes[MKV_LACE_MAX_FRAMES];
  int64_t frameDuration;
  uint64_t frameCount;
  uint64_t nextFramePosition;
  QuorStream* stream;
  QuorMemPool* pool;
  uint32_t contentDecoding;
  const uint8_t* strippedHeader;  // owned by the track
  uint32_t strippedHeaderSize;
  // The position behind the laced block's payload, where reading goes on once its frames are
  // read or dropped (fixed lacing may leave bytes behind its last frame).
  uint64_t blockEndPosition;
};

QuorError MkvLaceStateCreate(MkvLaceState** out, QuorStream* stream, QuorMemPool* pool);
QuorError MkvLaceStateCopy(MkvLaceState** target, const MkvLaceState* source, QuorMemPool* pool);
QuorError MkvLaceStateFree(MkvLaceState* state);
// The free hook a track keeps for its lace state.
void MkvLaceStateRelease(MkvLaceState* state);
QuorError MkvLaceStateSetMode(MkvLaceState* state, uint32_t mode);
QuorError MkvLaceStateGetMode(const MkvLaceState* state, uint32_t* mode);
QuorError MkvLaceStateSetBlockDuration(MkvLaceState* state, int64_t duration);
int64_t MkvLaceStateFrameDuration(const MkvLaceState* state);
QuorError MkvLaceStateFrameTime(const MkvLaceState* state, L1Block* block, uint32_t appendOffset);
QuorError MkvSetContentDecoding(MkvLaceState* state, uint32_t decoding, const uint8_t* header,
                                uint32_t headerSize);

// Reads `block->size` frame bytes from the stream into the block behind `appendOffset` bytes
// and decodes them.
QuorError MkvDecodeFrame(MkvLaceState* state, L1Block* block, uint32_t appendOffset);
// Inflates the `size` bytes at block->data + offset in place; block->size becomes
// offset + the inflated size.
QuorError MkvInflateFrame(L1Block* block, uint32_t offset, uint32_t size);
// Reads the lace header at the stream position and the first frame. `remaining` is the
// payload behind the block header.
QuorError MkvParseBlockLacing(MkvLaceState* state, uint8_t flags, uint64_t remaining,
                              L1Block* block, uint32_t appendOffset, uint32_t* moreFrames);
QuorError MkvLaceStateReadNextFrame(MkvLaceState* state, L1Block* block, uint32_t appendOffset,
                                    uint64_t* position, uint32_t* moreFrames);
QuorError MkvLaceStateSkipRest(MkvLaceState* state, uint64_t* position);

// ---- Part of the interface that no product path calls
QuorError MkvLaceStateSetBlockTime(MkvLaceState* state, int64_t time);

#endif  // MATROSKA_READER_MKV_LACE_H
