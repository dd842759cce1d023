/*
 * Fits the shared raw writer to the module's slot table for AC-3 output. A container is created
 * either by file name, where CreateFile opens the output, or on a host stream; both paths pass the
 * size of Ac3WriteInstance and hand back a handle that the write, info and close calls then take.
 * Block type and stream number are dropped on the way, so nothing here checks them.
 */
#include "framework/modules/ac3_write_module.h"


namespace {

const L1ModuleInfo kInfo = {0, 1, 0, 0, 0, 1, ".ac3", "AC3 write module."};

// Value-initialisation covers the slots that are not assigned below, such as the read calls, which
// this write module does not offer.
constexpr L1ModuleFunctions MakeFunctions() {
  L1ModuleFunctions f{};
  f.InitModule = Ac3Write_InitModule;
  f.GetModuleInfo = Ac3Write_GetModuleInfo;
  f.ProbeContainer = Ac3Write_ProbeContainer;
  f.CreateContainer = Ac3Write_CreateContainer;
  f.CreateContainerOnStream = Ac3Write_CreateContainerOnStream;
  f.CloseContainer = Ac3Write_CloseContainer;
  f.SetPosition = Ac3Write_SetPosition;
  f.WriteNextBlock = Ac3Write_WriteNextBlock;
  f.AddStream = Ac3Write_AddStream;
  f.SetInfo = Ac3Write_SetInfo;
  return f;
}

constexpr L1ModuleFunctions kFunctions = MakeFunctions();

// The null entry marks the end of the list, as RawWriteProbe is given no count.
const char* const kExtensions[] = {".ac3", nullptr};

// Any failure of the file layer is reported as -3.
QuorError CreateFile(const char* fileName, QuorMemPool*, QuorFile** out) {
  return QuorFileCreateDefault(fileName, QUOR_FILE_READ | QUOR_FILE_WRITE | QUOR_FILE_APPEND, 3,
                               out) == QUOR_OK
             ? QUOR_OK
             : QUOR_ERR_OPEN;
}

}  // namespace

extern const L1ModuleDescriptor Ac3WriteModule = {
    {L1_MODULE_AC3_WRITE, nullptr}, {L1_MODULE_AC3_WRITE, &kInfo, &kFunctions}, {0, 0, 0}};

QuorError Ac3Write_InitModule(const L2ModuleList*) {
  return QUOR_OK;
}

const L1ModuleInfo* Ac3Write_GetModuleInfo() {
  return &kInfo;
}

QuorError Ac3Write_ProbeContainer(int* score, const char* fileName, QuorMemPool*) {
  return RawWriteProbe(score, fileName, kExtensions);
}

QuorError Ac3Write_CreateContainer(L1Handle* out, const char* fileName, QuorMemPool* memCtx) {
  return RawWriteCreate(out, fileName, memCtx, sizeof(Ac3WriteInstance), CreateFile);
}

QuorError Ac3Write_CreateContainerOnStream(L1Handle* out, bufstream_tt* stream,
                                           QuorMemPool* memCtx) {
  return RawWriteCreateOnStream(out, stream, memCtx, sizeof(Ac3WriteInstance));
}

QuorError Ac3Write_CloseContainer(L1Handle handle) {
  return RawWriteClose(handle);
}

// Output is only appended in order, so any seek is refused.
QuorError Ac3Write_SetPosition(L1Handle, int, int, int64_t*) {
  return QUOR_ERR_GENERAL;
}

QuorError Ac3Write_WriteNextBlock(L1Handle handle, int, int, L1Block* block) {
  return RawWriteNextBlock(handle, block);
}

// Accepts without reading its arguments, since a raw stream has no header in which a format could
// be stored.
QuorError Ac3Write_AddStream(L1Handle, int, void*, int*) {
  return QUOR_OK;
}

QuorError Ac3Write_SetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index,
                           uintptr_t extra) {
  return RawWriteSetInfo(handle, qid, value, index, extra);
}
