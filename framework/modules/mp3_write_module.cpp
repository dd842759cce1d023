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
  f.CreateContainerOnStream = Ac3Write_CreateContainerOnStream;
  f.CloseContainer = Mp3Write_CloseContainer;
  f.SetPosition = Ac3Write_SetPosition;
  f.WriteNextBlock = Ac3Write_WriteNextBlock;
  f.AddStream = Ac3Write_AddStream;
  f.SetInfo = Ac3Write_SetInfo;
  return f;
}

constexpr L1ModuleFunctions kFunctions = MakeFunctions();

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
  auto* instance = static_cast<Ac3WriteInstance*>(QuorMemAlloc(sizeof(Ac3WriteInstance), memCtx));
  if (instance == nullptr) return QUOR_ERR_NO_MEMORY;
  instance->memCtx = memCtx;
  const QuorError created = QuorFileCreate(
      fileName, QUOR_FILE_READ | QUOR_FILE_WRITE | QUOR_FILE_APPEND, 3, &instance->file, memCtx);
  if (created != QUOR_OK) {
    QuorMemFree(instance, memCtx);
    return created;
  }
  *out = instance;
  return QUOR_OK;
}

QuorError Mp3Write_CloseContainer(L1Handle handle) {
  auto* instance = static_cast<Ac3WriteInstance*>(handle);
  if (instance == nullptr) return QUOR_ERR_INVALID_ARG;
  if (instance->stream != nullptr) return Ac3Write_CloseContainer(instance);
  const QuorError closed = QuorFileClose(instance->file);
  QuorMemFree(instance, instance->memCtx);
  return closed;
}
