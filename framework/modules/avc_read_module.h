// The H.264 Annex-B read module (id 15): reads a raw H.264 byte stream (start-code-prefixed NAL
// units) as one title with one video stream (block type 2, stream 0), one access unit per
// block, each NAL unit of it prefixed by its length in four bytes, big-endian, with a
// presentation time from the picture order count, a duration and a key-frame flag. It answers
// the stream description and the AVC decoder configuration record built from the first
// sequence and picture parameter sets of the file.
#ifndef FRAMEWORK_MODULES_AVC_READ_MODULE_H
#define FRAMEWORK_MODULES_AVC_READ_MODULE_H

#include <cstdint>

#include "framework/avc_sps.h"
#include "framework/l1_module.h"
#include "framework/quor_file.h"

extern const L1ModuleDescriptor AvcReadModule;

// NAL units are found in a window of this many bytes of the file.
constexpr uint32_t AVC_READ_WINDOW = 10000000;

// The start of a slice header, as far as the picture order count.
struct AvcSliceHeader {
  uint32_t first_mb_in_slice;
  uint32_t slice_type;
  uint32_t pic_parameter_set_id;
  uint32_t colour_plane_id;
  uint32_t frame_num;
  uint32_t field_pic_flag;
  uint32_t bottom_field_flag;
  uint32_t idr_pic_id;
  uint32_t pic_order_cnt_lsb;
};

struct AvcReadHandle {
  QuorFile* file;
  uint32_t active;
  uint32_t titleSet;
  uint64_t fileSize;
  uint64_t windowOffset;
  uint8_t* window;  // AVC_READ_WINDOW bytes
  uint32_t fill;
  uint32_t cursor;
  uint32_t lastNalLength;
  // Picture-order state.
  uint32_t blockCounter;
  int64_t base;
  int32_t highestPoc;
  uint32_t maxPocLsb;
  uint32_t prevLsb;
  int32_t prevMsb;
  uint32_t idrPoc;  // the lsb of the last IDR picture
  uint32_t prevFrameNum;        // picture order count type 2
  int64_t prevFrameNumOffset;
  // From the parameter sets.
  uint32_t codedWidth;
  uint32_t codedHeight;
  uint32_t rate;
  uint32_t tickRate;
  uint32_t scale;
  AvcSpsInfo sps;
  uint8_t* spsData;
  uint32_t spsSize;
  uint8_t* ppsData;
  uint32_t ppsSize;
};

// Parses the sequence parameter set NAL unit (header byte first) into the handle's record, as
// far as the VUI's timing information: 0; -2 without a NAL unit; 0xC000003C for a scaling
// matrix; -1 for a set that is cut short or holds values outside H.264's ranges.
QuorError AvcParseSps(AvcReadHandle* handle, const uint8_t* nal, uint32_t size);
// Parses the start of a slice header with the handle's parameter set: 0, -2 without a NAL
// unit, -1 for a header cut short.
QuorError AvcParseSliceHeader(const AvcReadHandle* handle, const uint8_t* nal, uint32_t size,
                              AvcSliceHeader* out, uint32_t nalUnitType);
// Finds the next NAL unit from the cursor: 0 with its payload (header byte first) inside the
// window and its size; -1 for damaged data; 0xC0000021 for a NAL unit longer than the window;
// 1 when only zero bytes are left before the end of the file.
QuorError AvcFindNextNal(AvcReadHandle* handle, const uint8_t** nal, uint32_t* size);

QuorError AvcRead_InitModule(const L2ModuleList* list);
const L1ModuleInfo* AvcRead_GetModuleInfo();
QuorError AvcRead_ProbeContainer(int* score, const char* fileName, QuorMemPool* memCtx);
QuorError AvcRead_OpenContainer(L1Handle* out, const char* fileName, QuorMemPool* memCtx);
QuorError AvcRead_CloseContainer(L1Handle handle);
QuorError AvcRead_SetTitle(L1Handle handle, int titleIndex);
QuorError AvcRead_GetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index);
QuorError AvcRead_SetPosition(L1Handle handle, int blockType, int nStream, int64_t* time);
QuorError AvcRead_SetTitleActiveStream(L1Handle handle, int blockType, int nStream, int active);
QuorError AvcRead_ReadNextBlock(L1Handle handle, int* blockType, int* nStream, L1Block* block);
QuorError AvcRead_ReadNextBlockByStream(L1Handle handle, int blockType, int nStream,
                                        L1Block* block);

#endif  // FRAMEWORK_MODULES_AVC_READ_MODULE_H
