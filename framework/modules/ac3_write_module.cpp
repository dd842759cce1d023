#include "framework/modules/ac3_write_module.h"

#include <cstring>

#include "framework/query_ids.h"
#include "framework/quor_mem.h"

namespace {

const L1ModuleInfo kInfo = {0, 1, 0, 0, 0, 1, ".ac3", "AC3 write module."};

constexpr uint32_t kFormatRecordType = 0x0b;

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

Ac3WriteInstance* NewInstance(QuorMemPool* memCtx) {
  auto* instance = static_cast<Ac3WriteInstance*>(QuorMemAlloc(sizeof(Ac3WriteInstance), memCtx));
  if (instance != nullptr) instance->memCtx = memCtx;
  return instance;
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
  if (score == nullptr || fileName == nullptr) return QUOR_ERR_GENERAL;
  const char* dot = std::strrchr(fileName, '.');
  *score = (dot != nullptr && std::strcmp(dot, ".ac3") == 0) ? 100 : 0;
  return QUOR_OK;
}

QuorError Ac3Write_CreateContainer(L1Handle* out, const char* fileName, QuorMemPool* memCtx) {
  if (out == nullptr || fileName == nullptr) return QUOR_ERR_INVALID_ARG;
  Ac3WriteInstance* instance = NewInstance(memCtx);
  if (instance == nullptr) return QUOR_ERR_NO_MEMORY;
  if (QuorFileCreateDefault(fileName, QUOR_FILE_READ | QUOR_FILE_WRITE | QUOR_FILE_APPEND, 3,
                            &instance->file) != QUOR_OK) {
    QuorMemFree(instance, memCtx);
    return QUOR_ERR_OPEN;
  }
  *out = instance;
  return QUOR_OK;
}

QuorError RawWriteOpenStream(QuorStream** out, bufstream_tt* stream, QuorMemPool* memCtx) {
  if (QuorOutputStreamCreate(out, QUOR_STREAM_EXTERNAL, memCtx) != QUOR_OK) {
    return QUOR_ERR_NO_MEMORY;
  }
  if (QuorOutputStreamAttach(*out, stream) != QUOR_OK) {
    QuorOutputStreamFree(*out);
    *out = nullptr;
    return QUOR_ERR_OPEN;
  }
  return QUOR_OK;
}

QuorError Ac3Write_CreateContainerOnStream(L1Handle* out, bufstream_tt* stream,
                                           QuorMemPool* memCtx) {
  if (out == nullptr || stream == nullptr) return QUOR_ERR_INVALID_ARG;
  Ac3WriteInstance* instance = NewInstance(memCtx);
  if (instance == nullptr) return QUOR_ERR_NO_MEMORY;
  const QuorError opened = RawWriteOpenStream(&instance->stream, stream, memCtx);
  if (opened != QUOR_OK) {
    QuorMemFree(instance, memCtx);
    return opened;
  }
  *out = instance;
  return QUOR_OK;
}

QuorError Ac3Write_CloseContainer(L1Handle handle) {
  auto* instance = static_cast<Ac3WriteInstance*>(handle);
  if (instance == nullptr) return QUOR_ERR_INVALID_ARG;
  if (instance->stream != nullptr) {
    // The host owns its stream: only the byte stream's record goes.
    QuorOutputStreamClose(instance->stream);
    QuorOutputStreamFree(instance->stream);
    instance->stream = nullptr;
  } else {
    const QuorError closed = QuorFileClose(instance->file);
    if (closed != QUOR_OK) return closed;  // the instance is kept
    instance->file = nullptr;
  }
  QuorMemFree(instance, instance->memCtx);
  return QUOR_OK;
}

QuorError Ac3Write_SetPosition(L1Handle, int, int, int64_t*) {
  return QUOR_ERR_GENERAL;
}

QuorError RawWriteBlock(QuorFile* file, QuorStream* stream, const L1Block* block) {
  if (stream != nullptr) {
    uint32_t count = 0;
    if (QuorOutputStreamWrite(stream, block->data, block->size, &count) != QUOR_OK ||
        count != block->size) {
      return QUOR_ERR_GENERAL;
    }
    return QUOR_OK;
  }
  int64_t count = 0;
  if (QuorFileWrite(file, block->data, block->size, &count) != QUOR_OK ||
      count != static_cast<int64_t>(block->size)) {
    return QUOR_ERR_GENERAL;
  }
  return QUOR_OK;
}

QuorError Ac3Write_WriteNextBlock(L1Handle handle, int, int, L1Block* block) {
  auto* instance = static_cast<Ac3WriteInstance*>(handle);
  if (instance == nullptr || block == nullptr || block->data == nullptr) {
    return QUOR_ERR_INVALID_ARG;
  }
  const QuorError written = RawWriteBlock(instance->file, instance->stream, block);
  if (written != QUOR_OK) return written;
  instance->blocksWritten++;
  return QUOR_OK;
}

QuorError Ac3Write_AddStream(L1Handle, int, void*, int*) {
  return QUOR_OK;
}

QuorError RawWriteAnswerFormat(uint32_t qid, const L1QueryValue* value, int index,
                               uintptr_t extra) {
  auto* answer = reinterpret_cast<L1QueryValue*>(extra);
  if (value == nullptr || answer == nullptr) return QUOR_ERR_INVALID_ARG;
  if (qid != VEK_QID_AUD_STREAM_FORMAT) return QUOR_ERR_GENERAL;
  if (index != 0) return QUOR_ERR_QUERY_INDEX;
  if (value->valueType != kFormatRecordType) return QUOR_ERR_GENERAL;
  if (value->size < sizeof(L1AudioFormat) || value->value.ptr == nullptr) {
    return QUOR_ERR_BUFFER_SIZE;
  }
  if (*static_cast<const uint8_t*>(value->value.ptr) != L1_AUDIO_FORMAT_TYPE) {
    return QUOR_ERR_GENERAL;
  }
  *reinterpret_cast<uint8_t*>(answer) = 5;
  answer->value.u64 = 0;
  return QUOR_OK;
}

QuorError Ac3Write_SetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index,
                           uintptr_t extra) {
  if (handle == nullptr) return QUOR_ERR_INVALID_ARG;
  return RawWriteAnswerFormat(qid, value, index, extra);
}
