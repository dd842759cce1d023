/*
 * Appends block payloads to a single output, either a named file or a stream passed in by the
 * host, and tells the two apart by whether the instance's stream pointer is null. Both create
 * functions allocate the instance from the caller's pool, open the output, and store the out
 * handle only as the last step. Block writes and close then work through that handle, and close
 * returns the memory to the pool remembered in the instance. The format query uses the handle only
 * for a null check.
 */
#include "framework/modules/raw_write_module.h"

#include <cstring>

#include "framework/query_ids.h"
#include "framework/quor_mem.h"

namespace {

constexpr uint32_t kFormatRecordType = 0x0b;

// `size` must cover at least a RawWriteInstance, because memCtx is written through that type. The
// pool is stored since close receives nothing but the handle.
RawWriteInstance* NewInstance(QuorMemPool* memCtx, uint32_t size) {
  auto* instance = static_cast<RawWriteInstance*>(QuorMemAlloc(size, memCtx));
  if (instance != nullptr) instance->memCtx = memCtx;
  return instance;
}

}  // namespace

QuorError RawWriteProbe(int* score, const char* fileName, const char* const* extensions) {
  if (score == nullptr || fileName == nullptr) return QUOR_ERR_GENERAL;
  const char* dot = std::strrchr(fileName, '.');
  *score = 0;
  // A name without a dot skips the loop before the list is read. The compared text includes the
  // dot and is case-sensitive: "a.b.ac3" yields ".ac3", which matches ".ac3" but not "ac3" or
  // ".AC3".
  for (const char* const* e = extensions; dot != nullptr && *e != nullptr; ++e) {
    if (std::strcmp(dot, *e) == 0) *score = 100;
  }
  return QUOR_OK;
}

QuorError RawWriteCreate(L1Handle* out, const char* fileName, QuorMemPool* memCtx, uint32_t size,
                         RawWriteFileCreate create) {
  if (out == nullptr || fileName == nullptr) return QUOR_ERR_INVALID_ARG;
  RawWriteInstance* instance = NewInstance(memCtx, size);
  if (instance == nullptr) return QUOR_ERR_NO_MEMORY;
  const QuorError created = create(fileName, memCtx, &instance->file);
  if (created != QUOR_OK) {
    QuorMemFree(instance, memCtx);
    return created;
  }
  *out = instance;
  return QUOR_OK;
}

QuorError RawWriteOpenStream(QuorStream** out, bufstream_tt* stream, QuorMemPool* memCtx) {
  if (QuorOutputStreamCreate(out, QUOR_STREAM_EXTERNAL, memCtx) != QUOR_OK) {
    return QUOR_ERR_NO_MEMORY;
  }
  if (QuorOutputStreamAttach(*out, stream) != QUOR_OK) {
    // The record exists by now although the attach failed, so it is freed here; the caller frees
    // only the instance.
    QuorOutputStreamFree(*out);
    *out = nullptr;
    return QUOR_ERR_OPEN;
  }
  return QUOR_OK;
}

QuorError RawWriteCreateOnStream(L1Handle* out, bufstream_tt* stream, QuorMemPool* memCtx,
                                 uint32_t size) {
  if (out == nullptr || stream == nullptr) return QUOR_ERR_INVALID_ARG;
  RawWriteInstance* instance = NewInstance(memCtx, size);
  if (instance == nullptr) return QUOR_ERR_NO_MEMORY;
  const QuorError opened = RawWriteOpenStream(&instance->stream, stream, memCtx);
  if (opened != QUOR_OK) {
    QuorMemFree(instance, memCtx);
    return opened;
  }
  *out = instance;
  return QUOR_OK;
}

QuorError RawWriteClose(L1Handle handle) {
  auto* instance = static_cast<RawWriteInstance*>(handle);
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

QuorError RawWriteBlock(QuorFile* file, QuorStream* stream, const L1Block* block) {
  if (stream != nullptr) {
    uint32_t count = 0;
    // A write can report success and still be short, so the count is compared too.
    if (QuorOutputStreamWrite(stream, block->data, block->size, &count) != QUOR_OK ||
        count != block->size) {
      return QUOR_ERR_GENERAL;
    }
    return QUOR_OK;
  }
  // The file layer counts in 64 bits and the stream layer in 32, hence the separate counter and
  // the cast.
  int64_t count = 0;
  if (QuorFileWrite(file, block->data, block->size, &count) != QUOR_OK ||
      count != static_cast<int64_t>(block->size)) {
    return QUOR_ERR_GENERAL;
  }
  return QUOR_OK;
}

QuorError RawWriteNextBlock(L1Handle handle, const L1Block* block) {
  auto* instance = static_cast<RawWriteInstance*>(handle);
  if (instance == nullptr || block == nullptr || block->data == nullptr) {
    return QUOR_ERR_INVALID_ARG;
  }
  const QuorError written = RawWriteBlock(instance->file, instance->stream, block);
  if (written != QUOR_OK) return written;
  // Reached only after a complete write, so a failed block is not counted even if part of it went
  // out.
  instance->blocksWritten++;
  return QUOR_OK;
}

QuorError RawWriteAnswerFormat(uint32_t qid, const L1QueryValue* value, int index,
                               uintptr_t extra) {
  // `extra` carries a pointer as an integer; 0 becomes the null rejected below.
  auto* answer = reinterpret_cast<L1QueryValue*>(extra);
  if (value == nullptr || answer == nullptr) return QUOR_ERR_INVALID_ARG;
  if (qid != VEK_QID_AUD_STREAM_FORMAT) return QUOR_ERR_GENERAL;
  if (index != 0) return QUOR_ERR_QUERY_INDEX;
  if (value->valueType != kFormatRecordType) return QUOR_ERR_GENERAL;
  // The size and pointer checks must come before the type byte is read through the pointer.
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

QuorError RawWriteSetInfo(L1Handle handle, uint32_t qid, const L1QueryValue* value, int index,
                          uintptr_t extra) {
  if (handle == nullptr) return QUOR_ERR_INVALID_ARG;
  return RawWriteAnswerFormat(qid, value, index, extra);
}
