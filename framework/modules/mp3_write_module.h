// The MPEG audio write module (id 4): writes a raw MPEG audio elementary-stream file, the
// payload of every block appended in order, with no container structure. Its slot functions
// are the raw write module's (raw_write_module.h), as the AC-3 write module's are; it has its
// own records, instance record and slot names.
#ifndef FRAMEWORK_MODULES_MP3_WRITE_MODULE_H
#define FRAMEWORK_MODULES_MP3_WRITE_MODULE_H

#include <cstdint>

#include "framework/l1_module.h"
#include "framework/modules/raw_write_module.h"

extern const L1ModuleDescriptor Mp3WriteModule;

// One output: a file, or the host stream when created on a stream (the raw write module's
// record).
struct Mp3WriteInstance : RawWriteInstance {};

QuorError Mp3Write_InitModule(const L2ModuleList* list);
const L1ModuleInfo* Mp3Write_GetModuleInfo();
QuorError Mp3Write_ProbeContainer(int* score, const char* fileName, QuorMemPool* memCtx);
// Creates or empties the file ("w+b"); the file layer's failure is returned as it is.
QuorError Mp3Write_CreateContainer(L1Handle* out, const char* fileName, QuorMemPool* memCtx);
QuorError Mp3Write_CreateContainerOnStream(L1Handle* out, bufstream_tt* stream,
                                           QuorMemPool* memCtx);
// Closes the output and frees the instance in every case; the close's result.
QuorError Mp3Write_CloseContainer(L1Handle handle);
// Always -1: the output cannot seek.
QuorError Mp3Write_SetPosition(L1Handle handle, int blockType, int nStream, int64_t* time);
// Appends the block's payload: -2 for a null instance or block or a block without data.
QuorError Mp3Write_WriteNextBlock(L1Handle handle, int blockType, int nStream, L1Block* block);
// Accepts any stream; 0.
QuorError Mp3Write_AddStream(L1Handle handle, int blockType, void* format, int* nStreamOfType);
// Takes only VEK_QID_AUD_STREAM_FORMAT, answering into the record in the extra word.
QuorError Mp3Write_SetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index,
                           uintptr_t extra);

#endif  // FRAMEWORK_MODULES_MP3_WRITE_MODULE_H
