// The AC-3 read module (id 5): opens a raw AC-3 elementary-stream file as a container with one
// title holding one audio stream (block type 1, stream 0) and delivers one syncframe per block
// with its time and duration. It answers the audio format and the title and container
// properties, and seeks by time.
#ifndef FRAMEWORK_MODULES_AC3_READ_MODULE_H
#define FRAMEWORK_MODULES_AC3_READ_MODULE_H

#include <cstdint>

#include "framework/l1_module.h"
#include "framework/modules/es_read_common.h"
#include "framework/quor_file.h"

extern const L1ModuleDescriptor Ac3ReadModule;

// The fields of the first 7 bytes of a syncframe.
struct Ac3SyncInfo {
  uint16_t crc1;
  uint8_t fscod;
  uint8_t frmsizecod;
  uint32_t frameWords;  // frame size in 16-bit words
  uint32_t bitRate;     // nominal, kbit/s
  uint32_t sampleRate;  // Hz
  uint8_t bsid;
  uint8_t bsmod;
  uint8_t acmod;
  uint8_t fullBandwidthChannels;
  uint8_t lfeon;
};

// Size modes of the scan.
constexpr uint8_t AC3_SIZE_UNSCANNED = 0;
constexpr uint8_t AC3_SIZE_CONSTANT = 1;
constexpr uint8_t AC3_SIZE_VARYING = 2;

// A syncframe holds at most 3840 bytes (1920 words at 32 kHz and 640 kbit/s).
constexpr uint32_t AC3_MAX_FRAME_BYTES = 3840;
constexpr uint32_t AC3_SAMPLES_PER_FRAME = 1536;

struct Ac3ReadInstance {
  QuorFile* file;
  uint32_t nextFrame;
  uint8_t header[7];  // of the last syncframe read
  uint8_t sizeMode;
  int64_t firstOffset;  // -1 until found
  uint32_t scannedFrames;
  uint64_t scannedBytes;
  Ac3SyncInfo sync;  // of the last header parsed
  uint32_t haveSync;
  QuorMemPool* memCtx;
  uint32_t active;
  EsSampleClock clock;  // the running time
};

// Parses the 7 header bytes: 0, or -1 without the sync word or for a reserved sample rate or
// frame-size code.
QuorError Ac3ParseSyncInfo(const uint8_t* bytes, Ac3SyncInfo* out);

QuorError Ac3Read_InitModule(const L2ModuleList* list);
const L1ModuleInfo* Ac3Read_GetModuleInfo();
QuorError Ac3Read_ProbeContainer(int* score, const char* fileName, QuorMemPool* memCtx);
QuorError Ac3Read_OpenContainer(L1Handle* out, const char* fileName, QuorMemPool* memCtx);
QuorError Ac3Read_CloseContainer(L1Handle handle);
QuorError Ac3Read_SetTitle(L1Handle handle, int titleIndex);
QuorError Ac3Read_GetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index);
QuorError Ac3Read_SetPosition(L1Handle handle, int blockType, int nStream, int64_t* time);
QuorError Ac3Read_SetTitleActiveStream(L1Handle handle, int blockType, int nStream, int active);
QuorError Ac3Read_ReadNextBlock(L1Handle handle, int* blockType, int* nStream, L1Block* block);
QuorError Ac3Read_ReadNextBlockByStream(L1Handle handle, int blockType, int nStream,
                                        L1Block* block);

#endif  // FRAMEWORK_MODULES_AC3_READ_MODULE_H
