#include "framework/modules/mp3_write_module.h"

#include <cstring>

#include "framework/quor_file.h"
#include "framework/quor_mem.h"

namespace {

const L1ModuleInfo kInfo = {0, 1, 0, 0, 0, 0, ".mp3, mp2", "MPEG audio write module."};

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

Mp3WriteInstance* NewInstance(QuorMemPool* memCtx) {
  auto* instance = static_cast<Mp3WriteInstance*>(QuorMemAlloc(sizeof(Mp3WriteInstance), memCtx));
  if (instance != nullptr) instance->memCtx = memCtx;
  return instance;
}

}  // namespace

extern const L1ModuleDescriptor Mp3WriteModule = {
    {L1_MODULE_MP3_WRITE, nullptr}, {L1_MODULE_MP3_WRITE, &kInfo, &kFunctions}, {0, 0, 0}};

QuorError Mp3Write_InitModule(const L2ModuleList*) {
  return QUOR_OK;
}

const L1ModuleInfo* Mp3Write_GetModuleInfo() {
  return &kInfo;
}

QuorError Mp3Write_ProbeContainer(int* score, const char* fileName, QuorMemPool*) {
  if (score == nullptr || fileName == nullptr) return QUOR_ERR_GENERAL;
  const char* dot = std::strrchr(fileName, '.');
  *score = dot != nullptr && (std::strcmp(dot, ".mp3") == 0 || std::strcmp(dot, ".mp2") == 0)
               ? 100
               : 0;
  return QUOR_OK;
}

QuorError Mp3Write_CreateContainer(L1Handle* out, const char* fileName, QuorMemPool* memCtx) {
  if (out == nullptr || fileName == nullptr) return QUOR_ERR_INVALID_ARG;
  Mp3WriteInstance* instance = NewInstance(memCtx);
  if (instance == nullptr) return QUOR_ERR_NO_MEMORY;
  const QuorError created = QuorFileCreate(
      fileName, QUOR_FILE_READ | QUOR_FILE_WRITE | QUOR_FILE_APPEND, 3, &instance->file, memCtx);
  if (created != QUOR_OK) {
    QuorMemFree(instance, memCtx);
    return created;
  }
  *out = instance;
  return QUOR_OK;
}

QuorError Mp3Write_CreateContainerOnStream(L1Handle* out, bufstream_tt* stream,
                                           QuorMemPool* memCtx) {
  if (out == nullptr || stream == nullptr) return QUOR_ERR_INVALID_ARG;
  Mp3WriteInstance* instance = NewInstance(memCtx);
  if (instance == nullptr) return QUOR_ERR_NO_MEMORY;
  const QuorError opened = RawWriteOpenStream(&instance->stream, stream, memCtx);
  if (opened != QUOR_OK) {
    QuorMemFree(instance, memCtx);
    return opened;
  }
  *out = instance;
  return QUOR_OK;
}

QuorError Mp3Write_CloseContainer(L1Handle handle) {
  auto* instance = static_cast<Mp3WriteInstance*>(handle);
  if (instance == nullptr) return QUOR_ERR_INVALID_ARG;
  QuorError closed = QUOR_OK;
  if (instance->stream != nullptr) {
    // The host owns its stream: only the byte stream's record goes.
    QuorOutputStreamClose(instance->stream);
    QuorOutputStreamFree(instance->stream);
  } else {
    closed = QuorFileClose(instance->file);
  }
  QuorMemFree(instance, instance->memCtx);
  return closed;
}

QuorError Mp3Write_SetPosition(L1Handle, int, int, int64_t*) {
  return QUOR_ERR_GENERAL;
}

QuorError Mp3Write_WriteNextBlock(L1Handle handle, int, int, L1Block* block) {
  auto* instance = static_cast<Mp3WriteInstance*>(handle);
  if (instance == nullptr || block == nullptr || block->data == nullptr) {
    return QUOR_ERR_INVALID_ARG;
  }
  const QuorError written = RawWriteBlock(instance->file, instance->stream, block);
  if (written != QUOR_OK) return written;
  instance->blocksWritten++;
  return QUOR_OK;
}

QuorError Mp3Write_AddStream(L1Handle, int, void*, int*) {
  return QUOR_OK;
}

QuorError Mp3Write_SetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index,
                           uintptr_t extra) {
  if (handle == nullptr) return QUOR_ERR_INVALID_ARG;
  return RawWriteAnswerFormat(qid, value, index, extra);
}
