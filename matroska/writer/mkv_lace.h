// Audio lacing: an MkvLace collects one frame from each block of a laced audio stream and,
// once enough are waiting, hands them over as one block in the lacing with the smallest header.
#ifndef MATROSKA_WRITER_MKV_LACE_H
#define MATROSKA_WRITER_MKV_LACE_H

#include <cstdint>
#include <vector>

#include "framework/byte_fifo.h"
#include "framework/l1_module.h"
#include "framework/quor_error.h"
#include "framework/quor_mem.h"

// The failure of a frame given to a lace whose format tag it cannot take apart.
constexpr QuorError QUOR_ERR_MKV_LACE_FORMAT = QuorErrorFromBits(0xC000003Eu);

// The configured mode (the value of VEK_QID_LACEINFO).
enum MkvLacingMode : uint32_t {
  MKV_LACING_NONE = 0,
  MKV_LACING_FIXED = 1,
  MKV_LACING_XIPH = 2,
  MKV_LACING_EBML = 3,
  MKV_LACING_EBML_ALT = 4,
};

// The lacing a flush chose for the block it took.
enum MkvLaceChoice : uint32_t {
  MKV_LACE_CHOSEN_NONE = 0,
  MKV_LACE_CHOSEN_FIXED = 1,
  MKV_LACE_CHOSEN_XIPH = 2,
  MKV_LACE_CHOSEN_EBML = 3,
};

// The value record of VEK_QID_LACEINFO.
struct MkvLaceInfo {
  uint32_t mode;  // MkvLacingMode
  uint8_t maxFrames;
};
static_assert(sizeof(MkvLaceInfo) == 8, "MkvLaceInfo");

struct MkvLace {
  ByteFifo* fifo = nullptr;        // frame bytes waiting, in arrival order
  std::vector<uint8_t> blockData;  // the frame bytes of the block being written
  uint32_t frameSize = 0;          // size of the frame appended last
  uint32_t maxFrames = 0;          // frames per block, 1..255
  uint32_t fifoCapacity = 0;
  uint32_t laceFlags = 0;  // block flags of the configured mode
  uint32_t mode = 0;       // MkvLacingMode
  uint32_t chosen = 0;     // MkvLaceChoice of the last flush
  uint16_t formatTag = 0;
  uint32_t sized = 0;  // 1 once the first frame has sized the buffers
  uint16_t frameCount = 0;
  uint32_t dataSize = 0;
  int64_t startTime = 0;                  // time of the next block, 100 ns
  uint32_t startSeeded = 0;               // 1 once the first frame's block time set startTime
  int64_t frameDuration = 0;              // one frame, 100 ns
  uint32_t pending = 0;                   // frames waiting in the fifo
  std::vector<uint32_t> frameSizes;       // sizes of the waiting frames
  std::vector<uint32_t> blockFrameSizes;  // sizes of the frames of the block being written
  std::vector<uint8_t> headerBytes;       // the Block header of the block being written
  QuorMemPool* pool = nullptr;
};

// A new lace for 1..255 frames per block; null for 0 or when memory runs out.
MkvLace* MkvLaceCreate(uint32_t maxFrames, QuorMemPool* pool);
void MkvLaceDestroy(MkvLace* lace);
void MkvLaceSetMode(MkvLace* lace, uint32_t mode);
void MkvLaceSetFormatTag(MkvLace* lace, uint16_t formatTag);
// Sizes the lace (fifo, frame duration) from its first frame; nothing once it is sized. 0, -1
// for a block without a recognisable frame, -2, -10, or QUOR_ERR_MKV_LACE_FORMAT.
QuorError MkvLaceSizeFromFirstFrame(MkvLace* lace, const L1Block* block);
// Appends the block's one frame to a sized lace. 0, -1 (no frame, lace unsized or full), -2,
// -10, or QUOR_ERR_MKV_LACE_FORMAT.
QuorError MkvLaceAppendFrame(MkvLace* lace, const L1Block* block);
// Takes the one frame of the block into the lace (sizing it on its first frame): 0, -1 (no
// frame found, or the block ends before its frame), -2, -10 or QUOR_ERR_MKV_LACE_FORMAT.
QuorError MkvLacePutFrame(MkvLace* lace, const L1Block* block);
// Chooses the lacing and, when a block can be made, moves its frames into the block buffer and
// sets *ready to 1.
QuorError MkvLaceFlush(MkvLace* lace, int final, int* ready);

// Header lengths of the block being written; -1 (as u32) for a null lace.
uint32_t MkvLaceXiphHeaderSize(const MkvLace* lace);
uint32_t MkvLaceEbmlHeaderBound(const MkvLace* lace);

struct MkvMpegAudioHeader {
  uint32_t version;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
  uint32_t layer;    // 1..3, 0 none
  uint32_t protection;
  uint32_t bitrateIndex;
  int32_t bitrate;  // kbit/s; -1 for the free-format index 15
  uint32_t sampleRateIndex;
  uint32_t sampleRate;
  uint32_t padding;
  uint32_t privateBit;
  uint32_t channelMode;
  uint32_t modeExtension;
  uint32_t copyright;
  uint32_t original;
  uint32_t emphasis;
};

struct MkvAc3Sync {
  uint32_t crc1;
  uint32_t fscod;
  uint32_t frmsizecod;
  uint32_t bsid;
  uint32_t bsmod;
  uint32_t acmod;
  uint32_t channels;
  int32_t sampleRate;
  uint32_t bitrate;     // kbit/s
  uint32_t frameWords;  // 16-bit words
};

// 0 and the offset of the first MPEG audio sync, or -1.
QuorError MkvFindMpegAudioSync(const uint8_t* data, uint32_t size, uint32_t* offset);
// 0, or -1 when the sync bits are not set.
QuorError MkvParseMpegAudioHeader(const uint8_t* bytes, MkvMpegAudioHeader* out);
// The frame size of a header and its samples per frame; 0 when no size follows from it.
uint32_t MkvMpegAudioFrameSize(const MkvMpegAudioHeader* h, uint32_t* samplesPerFrame);
// 0, or -1 for a missing 0B 77 or a reserved or out-of-range field.
QuorError MkvParseAc3Sync(const uint8_t* bytes, MkvAc3Sync* out);

#endif  // MATROSKA_WRITER_MKV_LACE_H
