// The MPEG audio read module (id 3): opens a raw MPEG-1, MPEG-2 or MPEG-2.5 audio file of
// layer I, II or III as a container with one title holding one audio stream (block type 1,
// stream 0) and delivers one frame per block with its time and duration. A leading ID3v2 tag
// and the Xing/Info/VBRI frame of an encoder are stepped over, a trailing ID3v1 tag ends the
// stream. A scan tells constant from varying bit rate; seeks go by time.
#ifndef FRAMEWORK_MODULES_MP3_READ_MODULE_H
#define FRAMEWORK_MODULES_MP3_READ_MODULE_H

#include <cstdint>

#include "framework/l1_module.h"
#include "framework/modules/es_read_common.h"
#include "framework/quor_file.h"

extern const L1ModuleDescriptor Mp3ReadModule;

// The fields of a 4-byte MPEG audio frame header.
struct Mp3FrameHeader {
  uint8_t version;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  uint8_t layer;    // 1, 2 or 3
  uint8_t protection;  // 0: a CRC follows the header
  uint8_t bitRateIndex;
  uint32_t bitRate;  // kbit/s
  uint8_t sampleRateIndex;
  uint32_t sampleRate;  // Hz
  uint8_t channelMode;  // 3: single channel
  uint8_t modeExtension;
  uint8_t padding;
  uint8_t privateBit;
  uint8_t copyright;
  uint8_t original;
  uint8_t emphasis;
};

constexpr uint8_t MP3_RATE_UNSCANNED = 0;
constexpr uint8_t MP3_RATE_CONSTANT = 1;
constexpr uint8_t MP3_RATE_VARYING = 2;

// At most 2881 bytes: MPEG-2.5 layer II at 8000 Hz and 160 kbit/s, with padding.
constexpr uint32_t MP3_MAX_FRAME_BYTES = 2881;

struct Mp3ReadInstance {
  QuorFile* file;
  uint32_t nextFrame;
  uint8_t header[4];  // of the last frame read
  uint8_t crc[2];     // of the last protected frame read
  uint8_t rateMode;
  int64_t firstOffset;  // -1 until found
  uint32_t samplesPerFrame;
  Mp3FrameHeader fields;  // of the last header parsed
  uint32_t haveFields;
  uint32_t frameSize;  // of the current format
  uint32_t active;
  EsSampleClock clock;  // the running time
  double averageFrameSize;
};

// Parses 4 header bytes: 0, or -1 without the sync bits or for a header no frame size follows
// from (reserved version, no layer, free-format or invalid bit rate, reserved sample rate).
QuorError Mp3ParseFrameHeader(const uint8_t* bytes, Mp3FrameHeader* out);
// The frame's bytes, header included.
uint32_t Mp3FrameSize(const Mp3FrameHeader& h);
uint32_t Mp3SamplesPerFrame(const Mp3FrameHeader& h);

QuorError Mp3Read_InitModule(const L2ModuleList* list);
const L1ModuleInfo* Mp3Read_GetModuleInfo();
QuorError Mp3Read_ProbeContainer(int* score, const char* fileName, QuorMemPool* memCtx);
QuorError Mp3Read_OpenContainer(L1Handle* out, const char* fileName, QuorMemPool* memCtx);
QuorError Mp3Read_CloseContainer(L1Handle handle);
QuorError Mp3Read_SetTitle(L1Handle handle, int titleIndex);
QuorError Mp3Read_GetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index);
QuorError Mp3Read_SetPosition(L1Handle handle, int blockType, int nStream, int64_t* time);
QuorError Mp3Read_SetTitleActiveStream(L1Handle handle, int blockType, int nStream, int active);
QuorError Mp3Read_ReadNextBlock(L1Handle handle, int* blockType, int* nStream, L1Block* block);
QuorError Mp3Read_ReadNextBlockByStream(L1Handle handle, int blockType, int nStream,
                                        L1Block* block);

#endif  // FRAMEWORK_MODULES_MP3_READ_MODULE_H
