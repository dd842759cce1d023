#include "matroska/writer/mkv_write_module.h"

#include <cstring>
#include <mutex>
#include <new>

#include "framework/quor_guard.h"
#include "framework/quor_string.h"
#include "matroska/writer/mkv_tags.h"
#include "matroska/writer/mkv_writer.h"

namespace {

// The module's copy of the registration list it was initialised with.
L2ModuleList g_moduleList = {};
std::mutex g_moduleListMutex;

MkvWriter* W(L1Handle h) {
  return static_cast<MkvWriter*>(h);
}

QuorError CreateContainer(L1Handle* out, const char* name, QuorMemPool* pool) {
  return QuorGuard([&] {
    MkvWriter* w = nullptr;
    const QuorError r = MkvWriterCreateOnFile(&w, name, pool);
    if (r == QUOR_OK && out) *out = w;
    return r;
  });
}

QuorError CreateContainerOnStream(L1Handle* out, bufstream_tt* stream, QuorMemPool* pool) {
  return QuorGuard([&] {
    MkvWriter* w = nullptr;
    const QuorError r = MkvWriterCreateOnStream(&w, stream, pool);
    if (r == QUOR_OK && out) *out = w;
    return r;
  });
}

QuorError OpenContainerForWrite(L1Handle*, const char*, QuorMemPool*) {
  // Continuing an existing Matroska file is not offered.
  return QUOR_ERR_UNSUPPORTED;
}

QuorError CloseContainer(L1Handle h) {
  if (!h) return QUOR_ERR_GENERAL;
  return QuorGuard([&] { return MkvWriterClose(W(h)); });
}

QuorError SetTitle(L1Handle h, int index) {
  if (!h) return QUOR_ERR_INVALID_ARG;
  return QuorGuard([&] { return MkvWriterSetTitle(W(h), index); });
}

QuorError GetInfo(L1Handle h, uint32_t qid, L1QueryValue* value, int index) {
  return QuorGuard([&] { return MkvWrite_GetInfo(W(h), qid, value, index); });
}

QuorError WriteNextBlock(L1Handle h, int blockType, int stream, L1Block* block) {
  return QuorGuard([&] { return MkvWriterWriteNextBlock(W(h), blockType, stream, block); });
}

QuorError AddStream(L1Handle h, int blockType, void* format, int*) {
  if (!h) return QUOR_ERR_GENERAL;
  return QuorGuard([&] { return MkvWriterAddStream(W(h), blockType, format); });
}

QuorError SetInfo(L1Handle h, uint32_t qid, L1QueryValue* value, int index, uintptr_t extra) {
  return QuorGuard([&] {
    return MkvWriterSetInfo(W(h), qid, value, index, reinterpret_cast<L1QueryValue*>(extra));
  });
}

QuorError AddTitle(L1Handle h, int* titleId) {
  if (!h) return QUOR_ERR_GENERAL;
  return QuorGuard([&] { return MkvWriterAddTitle(W(h), titleId); });
}

QuorError FinishTitle(L1Handle h) {
  if (!h) return QUOR_ERR_GENERAL;
  return QuorGuard([&] { return MkvWriterFinishTitle(W(h)); });
}

// A Matroska output has no menu part.
QuorError AddMenu(L1Handle, uint32_t, const void*) {
  return QUOR_OK;
}
QuorError AddMenuMedia(L1Handle) {
  return QUOR_OK;
}
QuorError WriteNextMenuBlock(L1Handle, int, int, L1Block*) {
  return QUOR_OK;
}
QuorError AddMenuStream(L1Handle, int, void*, int*) {
  return QUOR_OK;
}
QuorError FinishMenuMedia(L1Handle) {
  return QUOR_OK;
}
QuorError FinishMenu(L1Handle) {
  return QUOR_OK;
}

}  // namespace

QuorError MkvWrite_InitModule(const L2ModuleList* list) {
  std::lock_guard<std::mutex> lock(g_moduleListMutex);
  g_moduleList = L2ModuleList{};
  if (list) g_moduleList = *list;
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

const L1ModuleInfo MkvWriteModuleInfo = {0, 1, 0, 0, 0, 0, ".mkv, mks, mka", "MKV write module."};

const L1ModuleFunctions MkvWriteModuleFunctions = {
    MkvWrite_InitModule,
    MkvWrite_GetModuleInfo,
    MkvWrite_ProbeContainer,
    nullptr,  // OpenContainer
    CreateContainer,
    nullptr,  // OpenContainerEx
    CreateContainerOnStream,
    OpenContainerForWrite,
    CloseContainer,
    SetTitle,
    nullptr,  // SetMenu
    GetInfo,
    nullptr,  // SetPosition
    nullptr,  // SetTitleActiveStream
    nullptr,  // ReadNextBlock
    nullptr,  // ReadNextBlockByStream
    WriteNextBlock,
    AddStream,
    SetInfo,
    AddTitle,
    AddMenu,
    AddMenuMedia,
    nullptr,  // SetMenuMedia
    nullptr,  // SetMenuPosition
    nullptr,  // SetMenuActiveStream
    nullptr,  // ReadNextMenuBlock
    nullptr,  // ReadNextMenuBlockByStream
    WriteNextMenuBlock,
    AddMenuStream,
    {nullptr, nullptr, nullptr},
    FinishTitle,
    FinishMenuMedia,
    FinishMenu,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const L1ModuleDescriptor MkvWriteModule = {
    {L1_MODULE_MKV_WRITE, const_cast<MkvWriteTagsExt*>(&MkvWriteTagsExtTable)},
    {L1_MODULE_MKV_WRITE, &MkvWriteModuleInfo, &MkvWriteModuleFunctions},
    {0, 0, 0},
};
