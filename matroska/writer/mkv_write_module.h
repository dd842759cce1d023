// The Matroska write module (module id 13): the layer-1 records through which layer 2 reaches
// the writer engine.
#ifndef MATROSKA_WRITER_MKV_WRITE_MODULE_H
#define MATROSKA_WRITER_MKV_WRITE_MODULE_H

#include "framework/l1_module.h"

extern const L1ModuleDescriptor MkvWriteModule;
extern const L1ModuleFunctions MkvWriteModuleFunctions;
extern const L1ModuleInfo MkvWriteModuleInfo;

// The slots of the operation table; the handle is the MkvWriter.
QuorError MkvWrite_InitModule(const L2ModuleList* list);
const L1ModuleInfo* MkvWrite_GetModuleInfo();
QuorError MkvWrite_ProbeContainer(int* score, const char* fileName, QuorMemPool* memCtx);
QuorError MkvWrite_CreateContainer(L1Handle* out, const char* fileName, QuorMemPool* memCtx);
QuorError MkvWrite_CreateContainerOnStream(L1Handle* out, bufstream_tt* stream,
                                           QuorMemPool* memCtx);
QuorError MkvWrite_OpenContainerForWrite(L1Handle* out, const char* fileName,
                                         QuorMemPool* memCtx);
QuorError MkvWrite_CloseContainer(L1Handle handle);
QuorError MkvWrite_SetTitle(L1Handle handle, int titleIndex);
QuorError MkvWrite_WriteNextBlock(L1Handle handle, int blockType, int nStream, L1Block* block);
QuorError MkvWrite_AddStream(L1Handle handle, int blockType, void* format, int* nStreamOfType);
QuorError MkvWrite_SetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index,
                           uintptr_t extra);
QuorError MkvWrite_AddTitle(L1Handle handle, int* titleId);
QuorError MkvWrite_FinishTitle(L1Handle handle);
QuorError MkvWrite_AddMenu(L1Handle handle, uint32_t size, const void* menuData);
QuorError MkvWrite_AddMenuMedia(L1Handle handle);
QuorError MkvWrite_WriteNextMenuBlock(L1Handle handle, int blockType, int nStream,
                                      L1Block* block);
QuorError MkvWrite_AddMenuStream(L1Handle handle, int blockType, void* format,
                                 int* nStreamOfType);
QuorError MkvWrite_FinishMenuMedia(L1Handle handle);
QuorError MkvWrite_FinishMenu(L1Handle handle);

#endif  // MATROSKA_WRITER_MKV_WRITE_MODULE_H
