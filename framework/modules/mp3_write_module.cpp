/*
 * Fills a module function table whose create, probe, write, set-info and close slots forward to
 * the shared raw write functions, and publishes it in one record. A handle comes from either
 * create function, then goes to the write and set-info calls and last to close. No mutable state
 * is kept here.
 */
#include "framework/modules/mp3_write_module.h"

namespace {

const L1ModuleInfo kInfo = {0, 1, 0, 0, 0, 0, ".mp3, mp2", "MPEG audio write module."};

// Value initialisation leaves each slot not assigned below null, the reading ones among them.
constexpr L1ModuleFunctions MakeFunctions() {
  L1ModuleFunctions f{};
  f.InitModule = Mp3Write_InitModule;
  f.GetModuleInfo = Mp3Write_GetModuleInfo;
  f.ProbeContainer = Mp3Write_ProbeContainer;
  f.CreateContainer = Mp3Write_CreateContainer;
  f.CreateContainerOnStream = Mp3Write_CreateContainerOnStream;
  f.CloseContainer = Mp3Write_CloseContainer;
  f.SetPosition = Mp3Write_SetPosition;
  f.WriteNextBlock = Mp3Write_WriteNextBlock;
  f.AddStream = Mp3Write_AddStream;
  f.SetInfo = Mp3Write_SetInfo;
  return f;
}

constexpr L1ModuleFunctions kFunctions = MakeFunctions();

// The null entry marks the end, since RawWriteProbe is passed no count.
const char* const kExtensions[] = {".mp3", ".mp2", nullptr};

QuorError CreateFile(const char* fileName, QuorMemPool* memCtx, QuorFile** out) {
  return QuorFileCreate(fileName, QUOR_FILE_READ | QUOR_FILE_WRITE | QUOR_FILE_APPEND, 3, out,
                        memCtx);
}

}  // namespace

// A namespace-scope const has internal linkage by default; this record needs external linkage for
// the weak reference in the built-in list to find it.
extern const L1ModuleDescriptor Mp3WriteModule = {
    {L1_MODULE_MP3_WRITE, nullptr}, {L1_MODULE_MP3_WRITE, &kInfo, &kFunctions}, {0, 0, 0}};

QuorError Mp3Write_InitModule(const L2ModuleList*) {
  return QUOR_OK;
}

const L1ModuleInfo* Mp3Write_GetModuleInfo() {
  return &kInfo;
}

QuorError Mp3Write_ProbeContainer(int* score, const char* fileName, QuorMemPool*) {
  return RawWriteProbe(score, fileName, kExtensions);
}

QuorError Mp3Write_CreateContainer(L1Handle* out, const char* fileName, QuorMemPool* memCtx) {
  // The size is that of the derived record, so fields added to it are counted.
  return RawWriteCreate(out, fileName, memCtx, sizeof(Mp3WriteInstance), CreateFile);
}

QuorError Mp3Write_CreateContainerOnStream(L1Handle* out, bufstream_tt* stream,
                                           QuorMemPool* memCtx) {
  return RawWriteCreateOnStream(out, stream, memCtx, sizeof(Mp3WriteInstance));
}

QuorError Mp3Write_CloseContainer(L1Handle handle) {
  return RawWriteClose(handle);
}

QuorError Mp3Write_SetPosition(L1Handle, int, int, int64_t*) {
  return QUOR_ERR_GENERAL;
}

// Type and stream number are dropped, so blocks of different streams would land in one output in
// call order.
QuorError Mp3Write_WriteNextBlock(L1Handle handle, int, int, L1Block* block) {
  return RawWriteNextBlock(handle, block);
}

// The stream index is not written, so a caller must not rely on it.
QuorError Mp3Write_AddStream(L1Handle, int, void*, int*) {
  return QUOR_OK;
}

QuorError Mp3Write_SetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index,
                           uintptr_t extra) {
  return RawWriteSetInfo(handle, qid, value, index, extra);
}
