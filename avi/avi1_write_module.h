// The AVI 1.0 write module (layer-1 module 8): one AVI RIFF per title with an idx1 index, a
// menu part with media sections, and the trailing metadata segments.
#ifndef AVI_AVI1_WRITE_MODULE_H
#define AVI_AVI1_WRITE_MODULE_H

#include "avi/avi_writer.h"
#include "framework/l1_module.h"

extern const L1ModuleDescriptor Avi1WriteModule;

QuorError Avi1Write_InitModule(const L2ModuleList* list);
const L1ModuleInfo* Avi1Write_GetModuleInfo();
QuorError Avi1Write_ProbeContainer(int* score, const char* fileName, QuorMemPool* pool);
QuorError Avi1Write_CreateContainer(L1Handle* out, const char* fileName, QuorMemPool* pool);
QuorError Avi1Write_CreateContainerOnStream(L1Handle* out, bufstream_tt* stream, QuorMemPool* pool);
QuorError Avi1Write_OpenContainerForWrite(L1Handle* out, const char* fileName, QuorMemPool* pool);
QuorError Avi1Write_CloseContainer(L1Handle handle);
QuorError Avi1Write_SetTitle(L1Handle handle, int index);
QuorError Avi1Write_GetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index);
QuorError Avi1Write_WriteNextBlock(L1Handle handle, int blockType, int index, L1Block* block);
QuorError Avi1Write_AddStream(L1Handle handle, int blockType, void* format, int* out);
QuorError Avi1Write_SetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index,
                            uintptr_t extra);
QuorError Avi1Write_AddTitle(L1Handle handle, int* titleIndex);
QuorError Avi1Write_AddMenu(L1Handle handle, uint32_t n, const void* menuData);
QuorError Avi1Write_AddMenuMedia(L1Handle handle);
QuorError Avi1Write_WriteNextMenuBlock(L1Handle handle, int blockType, int index, L1Block* block);
QuorError Avi1Write_AddMenuStream(L1Handle handle, int blockType, void* format, int* out);
QuorError Avi1Write_FinishTitle(L1Handle handle);
QuorError Avi1Write_FinishMenuMedia(L1Handle handle);
QuorError Avi1Write_FinishMenu(L1Handle handle);

// Query ids this writer serves that the shared vocabulary does not name.
constexpr uint32_t VEK_QID_MENU_SEGMENT_DATA = 0x10070bu;
constexpr uint32_t VEK_QID_SET_TITLE_DRM1_ALT = 0x85830bu;

// The record of VEK_QID_METADATA_BITSTREAM.
struct AviMetadataBitstream {
  const void* first;
  uint32_t firstSize;
  const void* second;
  uint32_t secondSize;
};

// Extension test shared by both AVI writers: ".avi" or ".quor" after the last dot.
QuorError AviWriteProbeName(int* score, const char* fileName);

#endif  // AVI_AVI1_WRITE_MODULE_H
