#include "matroska/writer/mkv_write_module.h"

#include <cstring>
#include <new>

#include "framework/quor_guard.h"
#include "framework/quor_string.h"
#include "matroska/writer/mkv_tags.h"
#include "matroska/writer/mkv_writer.h"

namespace {

MkvWriter* W(L1Handle h) {
  return static_cast<MkvWriter*>(h);
}

constexpr L1ModuleFunctions MakeFunctions() {
  L1ModuleFunctions f{};
  f.InitModule = MkvWrite_InitModule;
  f.GetModuleInfo = MkvWrite_GetModuleInfo;
  f.ProbeContainer = MkvWrite_ProbeContainer;
  f.CreateContainer = MkvWrite_CreateContainer;
  f.CreateContainerOnStream = MkvWrite_CreateContainerOnStream;
  f.OpenContainerForWrite = MkvWrite_OpenContainerForWrite;
  f.CloseContainer = MkvWrite_CloseContainer;
  f.SetTitle = MkvWrite_SetTitle;
  f.GetInfo = MkvWrite_GetInfo;
  f.WriteNextBlock = MkvWrite_WriteNextBlock;
  f.AddStream = MkvWrite_AddStream;
  f.SetInfo = MkvWrite_SetInfo;
  f.AddTitle = MkvWrite_AddTitle;
  f.AddMenu = MkvWrite_AddMenu;
  f.AddMenuMedia = MkvWrite_AddMenuMedia;
  f.WriteNextMenuBlock = MkvWrite_WriteNextMenuBlock;
  f.AddMenuStream = MkvWrite_AddMenuStream;
  f.FinishTitle = MkvWrite_FinishTitle;
  f.FinishMenuMedia = MkvWrite_FinishMenuMedia;
  f.FinishMenu = MkvWrite_FinishMenu;
  return f;
}

}  // namespace

// The writer keeps no module-wide state: every output lives in its own MkvWriter.
QuorError MkvWrite_InitModule(const L2ModuleList*) {
  return QUOR_OK;
}

const L1ModuleInfo* MkvWrite_GetModuleInfo() {
  return &MkvWriteModuleInfo;
}

QuorError MkvWrite_ProbeContainer(int* score, const char* fileName, QuorMemPool*) {
  if (!score) return QUOR_ERR_GENERAL;
  *score = 0;
  if (!fileName) return QUOR_ERR_GENERAL;
  const size_t len = strnlen(fileName, QUOR_STR_MAX);
  const char* dot = nullptr;
  for (size_t i = len; i > 0; --i) {
    if (fileName[i - 1] == '.') {
      dot = fileName + i - 1;
      break;
    }
  }
  if (!dot || dot == fileName) return QUOR_OK;
  std::string ext(dot, fileName + len);
  while (!ext.empty() && (ext.back() == ' ' || ext.back() == '\t')) ext.pop_back();
  if (ext == ".mkv") *score = 100;
  return QUOR_OK;
}

QuorError MkvWrite_CreateContainer(L1Handle* out, const char* name, QuorMemPool* pool) {
  return QuorGuard([&] {
    MkvWriter* w = nullptr;
    const QuorError r = MkvWriterCreateOnFile(&w, name, pool);
    if (r == QUOR_OK && out) *out = w;
    return r;
  });
}

QuorError MkvWrite_CreateContainerOnStream(L1Handle* out, bufstream_tt* stream,
                                           QuorMemPool* pool) {
  return QuorGuard([&] {
    MkvWriter* w = nullptr;
    const QuorError r = MkvWriterCreateOnStream(&w, stream, pool);
    if (r == QUOR_OK && out) *out = w;
    return r;
  });
}

QuorError MkvWrite_OpenContainerForWrite(L1Handle*, const char*, QuorMemPool*) {
  // Continuing an existing Matroska file is not offered.
  return QUOR_ERR_UNSUPPORTED;
}

QuorError MkvWrite_CloseContainer(L1Handle h) {
  if (!h) return QUOR_ERR_GENERAL;
  return QuorGuard([&] { return MkvWriterClose(W(h)); });
}

QuorError MkvWrite_SetTitle(L1Handle h, int index) {
  if (!h) return QUOR_ERR_INVALID_ARG;
  return QuorGuard([&] { return MkvWriterSetTitle(W(h), index); });
}

QuorError MkvWrite_WriteNextBlock(L1Handle h, int blockType, int stream, L1Block* block) {
  return QuorGuard([&] { return MkvWriterWriteNextBlock(W(h), blockType, stream, block); });
}

QuorError MkvWrite_AddStream(L1Handle h, int blockType, void* format, int*) {
  if (!h) return QUOR_ERR_GENERAL;
  return QuorGuard([&] { return MkvWriterAddStream(W(h), blockType, format); });
}

QuorError MkvWrite_SetInfo(L1Handle h, uint32_t qid, L1QueryValue* value, int index,
                           uintptr_t extra) {
  return QuorGuard([&] {
    return MkvWriterSetInfo(W(h), qid, value, index, reinterpret_cast<L1QueryValue*>(extra));
  });
}

QuorError MkvWrite_AddTitle(L1Handle h, int* titleId) {
  if (!h) return QUOR_ERR_GENERAL;
  return QuorGuard([&] { return MkvWriterAddTitle(W(h), titleId); });
}

QuorError MkvWrite_FinishTitle(L1Handle h) {
  if (!h) return QUOR_ERR_GENERAL;
  return QuorGuard([&] { return MkvWriterFinishTitle(W(h)); });
}

// A Matroska output has no menu part.
QuorError MkvWrite_AddMenu(L1Handle, uint32_t, const void*) {
  return QUOR_OK;
}
QuorError MkvWrite_AddMenuMedia(L1Handle) {
  return QUOR_OK;
}
QuorError MkvWrite_WriteNextMenuBlock(L1Handle, int, int, L1Block*) {
  return QUOR_OK;
}
QuorError MkvWrite_AddMenuStream(L1Handle, int, void*, int*) {
  return QUOR_OK;
}
QuorError MkvWrite_FinishMenuMedia(L1Handle) {
  return QUOR_OK;
}
QuorError MkvWrite_FinishMenu(L1Handle) {
  return QUOR_OK;
}

const L1ModuleInfo MkvWriteModuleInfo = {0, 1, 0, 0, 0, 0, ".mkv, mks, mka", "MKV write module."};

const L1ModuleFunctions MkvWriteModuleFunctions = MakeFunctions();

const L1ModuleDescriptor MkvWriteModule = {
    {L1_MODULE_MKV_WRITE, const_cast<MkvWriteTagsExt*>(&MkvWriteTagsExtTable)},
    {L1_MODULE_MKV_WRITE, &MkvWriteModuleInfo, &MkvWriteModuleFunctions},
    {0, 0, 0},
};
