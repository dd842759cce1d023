// The MPEG audio write module (id 4): writes a raw MPEG audio elementary-stream file, the
// payload of every block appended in order, with no container structure. The twin of the
// AC-3 write module: it shares that module's instance record and its block, stream, position
// and format operations, and differs in its records, probe, create and close.
#ifndef FRAMEWORK_MODULES_MP3_WRITE_MODULE_H
#define FRAMEWORK_MODULES_MP3_WRITE_MODULE_H

#include "framework/l1_module.h"
#include "framework/modules/ac3_write_module.h"

extern const L1ModuleDescriptor Mp3WriteModule;

// The instance is an Ac3WriteInstance.
QuorError Mp3Write_InitModule(const L2ModuleList* list);
const L1ModuleInfo* Mp3Write_GetModuleInfo();
QuorError Mp3Write_ProbeContainer(int* score, const char* fileName, QuorMemPool* memCtx);
// Creates or empties the file ("w+b"); the file layer's failure is returned as it is.
QuorError Mp3Write_CreateContainer(L1Handle* out, const char* fileName, QuorMemPool* memCtx);
// Closes the output and frees the instance in every case; the close's result.
QuorError Mp3Write_CloseContainer(L1Handle handle);

#endif  // FRAMEWORK_MODULES_MP3_WRITE_MODULE_H
