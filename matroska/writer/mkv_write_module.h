// The Matroska write module (module id 13): the layer-1 records through which layer 2 reaches
// the writer engine.
#ifndef MATROSKA_WRITER_MKV_WRITE_MODULE_H
#define MATROSKA_WRITER_MKV_WRITE_MODULE_H

#include "framework/l1_module.h"

extern const L1ModuleDescriptor MkvWriteModule;
extern const L1ModuleFunctions MkvWriteModuleFunctions;
extern const L1ModuleInfo MkvWriteModuleInfo;

QuorError MkvWrite_InitModule(const L2ModuleList* list);
const L1ModuleInfo* MkvWrite_GetModuleInfo();
QuorError MkvWrite_ProbeContainer(int* score, const char* fileName, QuorMemPool* memCtx);

#endif  // MATROSKA_WRITER_MKV_WRITE_MODULE_H
