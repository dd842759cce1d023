// The AC-3 write module (id 6): writes a raw AC-3 elementary-stream file, the payload of every
// block it is given appended in order, with no container structure. It accepts one audio
// stream and has no titles, indexes or seeking. Besides a named file it can write through the
// host's stream object. Its slot functions are the raw write module's (raw_write_module.h).
#ifndef FRAMEWORK_MODULES_AC3_WRITE_MODULE_H
#define FRAMEWORK_MODULES_AC3_WRITE_MODULE_H

#include <cstdint>

#include "framework/l1_module.h"
#include "framework/modules/raw_write_module.h"

// The module's records: its data record and its registry entry.
extern const L1ModuleDescriptor Ac3WriteModule;

// One output: a file, or the host stream when created on a stream (the raw write module's
// record).
struct Ac3WriteInstance : RawWriteInstance {};

QuorError Ac3Write_InitModule(const L2ModuleList* list);
const L1ModuleInfo* Ac3Write_GetModuleInfo();
QuorError Ac3Write_ProbeContainer(int* score, const char* fileName, QuorMemPool* memCtx);
// Creates or empties the file ("w+b"); any failure of the file layer is -3.
QuorError Ac3Write_CreateContainer(L1Handle* out, const char* fileName, QuorMemPool* memCtx);
QuorError Ac3Write_CreateContainerOnStream(L1Handle* out, bufstream_tt* stream,
                                           QuorMemPool* memCtx);
// Closes the output and frees the instance in every case; the close's result.
QuorError Ac3Write_CloseContainer(L1Handle handle);
QuorError Ac3Write_SetPosition(L1Handle handle, int blockType, int nStream, int64_t* time);
QuorError Ac3Write_WriteNextBlock(L1Handle handle, int blockType, int nStream, L1Block* block);
QuorError Ac3Write_AddStream(L1Handle handle, int blockType, void* format, int* nStreamOfType);
// The extra word is the record to answer into.
QuorError Ac3Write_SetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index,
                           uintptr_t extra);

#endif  // FRAMEWORK_MODULES_AC3_WRITE_MODULE_H
