// The AVI 2.0 write module (layer-1 module 11): the AVI 1.0 structure with OpenDML indexes,
// 'AVIX' RIFF segments, the INFO list with the device profile, and the trailing metadata.
#ifndef AVI_AVI2_WRITE_MODULE_H
#define AVI_AVI2_WRITE_MODULE_H

#include "avi/avi_writer.h"
#include "avi/odml_index.h"
#include "framework/l1_module.h"

extern const L1ModuleDescriptor Avi2WriteModule;

struct Avi2WriterContext {
  uint32_t riffSizeLimit;  // the first RIFF closes before it would reach this position
  uint32_t avixStep;       // an AVIX segment closes before it would reach its start + this
  uint32_t indexType;
  uint32_t indexPosition;
  uint32_t stdIndexCapacity;
  uint32_t indexGap;
  uint32_t zero;
  uint32_t avixSegments;
  uint64_t segmentStart;
  uint64_t firstMoviPosition;
  uint64_t avixStart;
  uint32_t chunksInSegment;
  QuorMemPool* pool;
  AviWriterContext* writer;
  uint32_t superIndexCapacity;
  AVISTDINDEX* videoStd;
  AVISTDINDEX* audioStd[AVI_MAX_AUDIO];
  AVISTDINDEX* subtitleStd[AVI_MAX_SUBTITLE];
  AVISUPERINDEX* videoSuper;
  AVISUPERINDEX* audioSuper[AVI_MAX_AUDIO];
  AVISUPERINDEX* subtitleSuper[AVI_MAX_SUBTITLE];
  uint64_t videoIndexPos;
  uint64_t audioIndexPos[AVI_MAX_AUDIO];
  uint64_t subtitleIndexPos[AVI_MAX_SUBTITLE];
  char software[256];
  char profile[256];
  uint64_t lastFlushEnd;  // where the last ix## chunks written end (0 before any)
};

// The device profile names a title may carry, compared exactly.
extern const char* const DeviceProfileNames[5];

QuorError Avi2WriterCreate(Avi2WriterContext** out, QuorMemPool* pool);

QuorError Avi2Write_InitModule(const L2ModuleList* list);
const L1ModuleInfo* Avi2Write_GetModuleInfo();
QuorError Avi2Write_ProbeContainer(int* score, const char* fileName, QuorMemPool* pool);
QuorError Avi2Write_CreateContainer(L1Handle* out, const char* fileName, QuorMemPool* pool);
QuorError Avi2Write_CreateContainerOnStream(L1Handle* out, bufstream_tt* stream, QuorMemPool* pool);
QuorError Avi2Write_OpenContainerForWrite(L1Handle* out, const char* fileName, QuorMemPool* pool);
QuorError Avi2Write_CloseContainer(L1Handle handle);
QuorError Avi2Write_SetTitle(L1Handle handle, int index);
QuorError Avi2Write_GetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index);
QuorError Avi2Write_WriteNextBlock(L1Handle handle, int blockType, int index, L1Block* block);
QuorError Avi2Write_AddStream(L1Handle handle, int blockType, void* format, int* out);
QuorError Avi2Write_SetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index,
                            uintptr_t extra);
QuorError Avi2Write_AddTitle(L1Handle handle, int* titleIndex);
QuorError Avi2Write_AddMenu(L1Handle handle, uint32_t n, const void* menuData);
QuorError Avi2Write_AddMenuMedia(L1Handle handle);
QuorError Avi2Write_WriteNextMenuBlock(L1Handle handle, int blockType, int index, L1Block* block);
QuorError Avi2Write_AddMenuStream(L1Handle handle, int blockType, void* format, int* out);
QuorError Avi2Write_FinishTitle(L1Handle handle);
QuorError Avi2Write_FinishMenuMedia(L1Handle handle);
QuorError Avi2Write_FinishMenu(L1Handle handle);

#endif  // AVI_AVI2_WRITE_MODULE_H
