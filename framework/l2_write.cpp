// The queued write path: containers created with a write module, titles and streams declared,
// blocks queued and written through the title's interleaver.
#include <cstring>

#include "framework/l2_api.h"
#include "framework/l2_internal.h"
#include "framework/query_ids.h"

namespace l2 {

// Flushes the current title, ends it in the module and puts a fresh title in its slot. The queues
// are flushed and cleared before the module's finish slot runs, and the title is freed last. A
// failed flush does not stop the later steps, but a failed clear returns at once and leaves the
// title in place. The earliest failing step decides the result: if both flush and finish fail, the
// caller gets the flush's error.
QuorError FinishCurrentTitle(L2Container* handle,
                             QuorError (*L1ModuleFunctions::*finish)(L1Handle)) {
  L2Title* title = CurrentTitle(handle);
  if (title == nullptr) return QUOR_ERR_GENERAL;
  // Blocks handed to layer 2 are written, also those still queued when the title finishes.
  const QuorError flushed = L2TitleFlush(title);
  const QuorError cleared = L2TitleClearQueues(title);
  if (cleared < 0) return flushed < 0 ? flushed : cleared;
  QuorError finished = QUOR_OK;
  const L1ModuleFunctions* fns = HandleFunctions(handle);
  // The slot arrives as a member pointer, so the same sequence can serve different finish
  // functions. An empty slot counts as success, and the title is still replaced.
  if (fns != nullptr && fns->*finish != nullptr) finished = (fns->*finish)(handle->instance);
  L2TitleFree(title);
  // Nulled before the new title is created, so a failed creation cannot leave the freed address in
  // the array.
  handle->titles[handle->currentTitle] = nullptr;
  const QuorError renewed = L2TitleCreate(&handle->titles[handle->currentTitle]);
  if (flushed < 0) return flushed;
  if (finished < 0) return finished;
  return renewed;
}

}  // namespace l2

namespace {

using l2::CurrentTitle;
using l2::HandleFunctions;
using l2::HandleInfo;
using l2::HandleModule;

// The module behind a handle for the queued path: 0xC0000038 when the id is unusable, -1 when
// it has no registered entry.
QuorError WriteModule(const L2Container* handle, const L1ModuleEntry** entry) {
  uint32_t id = 0;
  if (L2GetModuleId(&id, handle) != QUOR_OK || id == 0) return QUOR_ERR_HANDLE_NO_MODULE;
  *entry = L2GetModuleEntry(id);
  // An entry without a function table is refused too, so callers may use entry->functions without
  // testing it again.
  if (*entry == nullptr || (*entry)->functions == nullptr) return QUOR_ERR_GENERAL;
  return QUOR_OK;
}

// Shared body of both create calls: onStream picks the module slot, and the argument for the other
// one is passed as null. Once out is known to be usable it is set to null, so every later failure
// leaves the caller with a null handle.
QuorError CreateCommon(L2Container** out, uint32_t moduleId, QuorMemPool* memCtx,
                       const char* fileName, bufstream_tt* stream, bool onStream) {
  if (out == nullptr) return QUOR_ERR_INVALID_ARG;
  *out = nullptr;
  if (moduleId < 1 || moduleId > L1_MODULE_ID_HANDLE_MAX) return QUOR_ERR_MODULE_ID_RANGE;
  const L1ModuleFunctions* fns = L2GetModuleFunctions(moduleId);
  if (fns == nullptr) return QUOR_ERR_GENERAL;
  L1Handle instance = nullptr;
  QuorError r;
  if (onStream) {
    // The slot is tested before anything is created, so this return has nothing to undo.
    if (fns->CreateContainerOnStream == nullptr) return QUOR_ERR_NO_ENTRY_POINT;
    r = fns->CreateContainerOnStream(&instance, stream, memCtx);
  } else {
    if (fns->CreateContainer == nullptr) return QUOR_ERR_NO_ENTRY_POINT;
    r = fns->CreateContainer(&instance, fileName, memCtx);
  }
  if (r != QUOR_OK) return r;
  L2Container* handle = l2::NewHandle(moduleId, instance, memCtx);
  if (handle == nullptr) {
    // The module instance already exists here but no handle owns it, so it must be closed now or
    // it would be lost.
    if (fns->CloseContainer != nullptr) fns->CloseContainer(instance);
    return QUOR_ERR_GENERAL;
  }
  *out = handle;
  return QUOR_OK;
}

// Looks up the writer's interleave answer for one stream: 0 with the record, 0 with null when
// the module has nothing to say (no GetInfo slot, or no record given), else the failure.
QuorError AskInterleave(L2Container* handle, int kind, int number,
                        const L1InterleaveInfo** info) {
  *info = nullptr;
  uint32_t qid = 0;
  // Kinds other than these three have no query id and return success with a null record. This lets
  // L2InitTitleImpl loop over all block kinds without special cases.
  if (kind == L1_BLOCK_VIDEO) {
    qid = VEK_QID_INTERLEAVE_VID_INFO;
  } else if (kind == L1_BLOCK_AUDIO) {
    qid = VEK_QID_INTERLEAVE_AUD_INFO;
  } else if (kind == L1_BLOCK_SUBTITLE) {
    qid = VEK_QID_INTERLEAVE_SUB_INFO;
  } else {
    return QUOR_OK;
  }
  const L1ModuleFunctions* fns = HandleFunctions(handle);
  if (fns == nullptr || fns->GetInfo == nullptr) return QUOR_OK;  // the defaults stay
  L1QueryValue value;
  // The zeroed value makes the pointer read below null if the module reports success without
  // filling it in, which the caller takes as "no record".
  std::memset(&value, 0, sizeof(value));
  value.valueType = VekQidType(qid);
  value.size = sizeof(L1InterleaveInfo);
  // The stream number travels as the query's index. The resulting record is only read by the
  // caller and is not freed on this path.
  const QuorError r = L2GetInfoImpl(handle, qid, &value, number);
  if (r != QUOR_OK) return r;
  *info = static_cast<const L1InterleaveInfo*>(value.value.ptr);
  return QUOR_OK;
}

QuorError AddStreamCommon(L2Container* handle, int blockType, void* format, bool menu) {
  if (handle == nullptr || format == nullptr) return QUOR_ERR_INVALID_ARG;
  const L1ModuleEntry* entry = nullptr;
  const QuorError m = WriteModule(handle, &entry);
  if (m != QUOR_OK) return m;
  // The menu flag only selects the module slot; the layer 2 steps are the same for both. The slot
  // is tested before the title is touched, so a module without it leaves the title unchanged.
  auto add = menu ? entry->functions->AddMenuStream : entry->functions->AddStream;
  if (add == nullptr) return QUOR_ERR_NO_ENTRY_POINT;
  L2Title* title = CurrentTitle(handle);
  if (title == nullptr) return QUOR_ERR_GENERAL;
  // Layer 2 takes the stream first, so that a stream it refuses never reaches the module; a
  // stream the module refuses is taken back.
  const QuorError r = L2TitleAddStream(title, blockType, format);
  if (r != QUOR_OK) return r;
  // The null last argument means the stream index the module may assign is not collected.
  const QuorError added = add(handle->instance, blockType, format, nullptr);
  // Only negative results count as a refusal. A positive one keeps the stream in the title and is
  // reported as QUOR_OK.
  if (added < 0) {
    L2TitleRemoveLastStream(title);
    return added;
  }
  return QUOR_OK;
}

}  // namespace

QuorError L2CreateContainerImpl(L2Container** out, uint32_t moduleId, const char* fileName,
                                QuorMemPool* memCtx) {
  return CreateCommon(out, moduleId, memCtx, fileName, nullptr, false);
}

QuorError L2CreateContainerOnStreamImpl(L2Container** out, uint32_t moduleId, bufstream_tt* stream,
                                        QuorMemPool* memCtx) {
  return CreateCommon(out, moduleId, memCtx, nullptr, stream, true);
}

QuorError L2AddTitleImpl(L2Container* handle) {
  if (handle == nullptr) return QUOR_ERR_NULL_HANDLE;
  const L1ModuleEntry* entry = HandleModule(handle);
  if (entry == nullptr || entry->functions == nullptr) return QUOR_ERR_HANDLE_NO_MODULE;
  const L1ModuleInfo* info = HandleInfo(handle);
  if (info == nullptr || info->writesContainers == 0) return QUOR_ERR_NO_ENTRY_POINT;
  // A writer without titles of its own (an elementary-stream file) holds one implicit title.
  const bool implicit = entry->functions->AddTitle == nullptr;
  // With an implicit title the first call succeeds at count 0, and a second call at count 1 is
  // turned away here.
  if (implicit && handle->titleCount != 0) return QUOR_ERR_NO_ENTRY_POINT;
  // Keeps the index below inside the titles array: with titleCount equal to L2_MAX_TITLES there is
  // no slot left.
  if (handle->titleCount < 0 || handle->titleCount >= L2_MAX_TITLES) return QUOR_ERR_GENERAL;
  // A reference to the array entry, so that freeing, nulling and creating below all act on the
  // handle itself.
  L2Title*& slot = handle->titles[handle->titleCount];
  // The slot can already hold a title. It is freed first because L2TitleCreate stores a new
  // pointer over it, and nulled so that a failed creation leaves no stale address.
  if (slot != nullptr) {
    L2TitleFree(slot);
    slot = nullptr;
  }
  const QuorError created = L2TitleCreate(&slot);
  if (created != QUOR_OK) return created;
  // Receives the module's own title id, which is not kept; layer 2 addresses titles by their
  // position in the array.
  int titleId = 0;
  const QuorError r = implicit ? QUOR_OK : entry->functions->AddTitle(handle->instance, &titleId);
  handle->titleCount++;
  return r;
}

QuorError L2SetTitleImpl(L2Container* handle, int index) {
  if (handle == nullptr) return QUOR_ERR_NULL_HANDLE;
  const L1ModuleFunctions* fns = HandleFunctions(handle);
  if (fns == nullptr) return QUOR_ERR_GENERAL;
  if (fns->SetTitle == nullptr) return QUOR_ERR_NO_ENTRY_POINT;
  if (index < 0 || index >= L2_MAX_TITLES) return QUOR_ERR_GENERAL;
  // The module switches first and currentTitle follows only on success, so both layers keep
  // pointing at the same title. Any failure of the module is reported as QUOR_ERR_GENERAL.
  if (fns->SetTitle(handle->instance, index) != QUOR_OK) return QUOR_ERR_GENERAL;
  handle->currentTitle = index;
  return QUOR_OK;
}

QuorError L2AddStreamImpl(L2Container* handle, int blockType, void* format) {
  return AddStreamCommon(handle, blockType, format, false);
}

QuorError L2SetInfoImpl(L2Container* handle, uint32_t qid, L1QueryValue* value, int index,
                        uintptr_t extra) {
  if (handle == nullptr) return QUOR_ERR_NULL_HANDLE;
  const L1ModuleFunctions* fns = HandleFunctions(handle);
  if (fns == nullptr) return QUOR_ERR_HANDLE_NO_MODULE;
  if (fns->SetInfo == nullptr) return QUOR_ERR_NO_ENTRY_POINT;
  // These two settings belong to the layer 2 title and are not passed on to the module; all other
  // ids go to its SetInfo unchanged. The module still needs a SetInfo slot, since that test comes
  // first.
  if (qid == VEK_QID_INTERLEAVE_INTERVAL || qid == VEK_QID_INTERLEAVE_AUD_STREAM_FIXED) {
    if (value == nullptr) return QUOR_ERR_INVALID_ARG;
    L2Title* title = CurrentTitle(handle);
    if (title == nullptr) return QUOR_ERR_GENERAL;
    if (qid == VEK_QID_INTERLEAVE_INTERVAL) return L2TitleSetInterleave(title, value->value.i32);
    // Here index is the number of the stream among the audio streams, and the flag is read from
    // the u8 member, whereas the interval above uses i32.
    return L2TitleSetStreamSeparate(title, L1_BLOCK_AUDIO, index, value->value.u8);
  }
  return fns->SetInfo(handle->instance, qid, value, index, extra);
}

// Starts the current title on the module instance. It needs a registered module and a current
// title, and it asks for no interleave settings; L2InitTitleImpl adds those.
QuorError L2InitContainerImpl(L2Container* handle) {
  if (handle == nullptr) return QUOR_ERR_NULL_HANDLE;
  const L1ModuleEntry* entry = HandleModule(handle);
  if (entry == nullptr) return QUOR_ERR_HANDLE_NO_MODULE;
  L2Title* title = CurrentTitle(handle);
  if (title == nullptr) return QUOR_ERR_GENERAL;
  return L2TitleStart(title, handle->instance, entry, 0);
}

// Starts the title, then asks the module about each declared stream and copies its answers into
// the title. Streams must therefore be added before this call, because the loops cover only those
// counted in kindCounts at this point.
QuorError L2InitTitleImpl(L2Container* handle) {
  const QuorError started = L2InitContainerImpl(handle);
  if (started != QUOR_OK) return started;
  // Needs no null test: L2InitContainerImpl has already failed if there is no current title.
  L2Title* title = CurrentTitle(handle);
  for (int kind = 0; kind < L2_BLOCK_TYPE_COUNT; ++kind) {
    for (int number = 0; number < title->kindCounts[kind]; ++number) {
      const L1InterleaveInfo* info = nullptr;
      if (AskInterleave(handle, kind, number, &info) != QUOR_OK) return QUOR_ERR_GENERAL;
      // No record means the module has no wishes for this stream, so the title's own settings
      // stay.
      if (info == nullptr) continue;
      if (L2TitleSetStreamDelay(title, kind, number, info->startDelay) != QUOR_OK ||
          L2TitleSetStreamClass(title, kind, number, info->interleaveClass) != QUOR_OK) {
        return QUOR_ERR_GENERAL;
      }
      // Only the value 1 switches separation on. Any other value leaves the title's setting alone,
      // including one made earlier through VEK_QID_INTERLEAVE_AUD_STREAM_FIXED.
      if (info->separateBlocks == 1 &&
          L2TitleSetStreamSeparate(title, kind, number, 1) != QUOR_OK) {
        return QUOR_ERR_GENERAL;
      }
    }
  }
  return QUOR_OK;
}

// The choice of stream is left to the title's interleaver; the module is not consulted here.
QuorError L2GetNextStreamImpl(L2Container* handle, int* blockType, int* nStream) {
  if (handle == nullptr) return QUOR_ERR_NULL_HANDLE;
  L2Title* title = CurrentTitle(handle);
  if (title == nullptr) return QUOR_ERR_GENERAL;
  return L2TitlePickStream(title, blockType, nStream);
}

// Only queues the block in the title. The writing is requested separately through
// L2WriteQueuedBlockImpl, or happens in the flush when the title finishes.
QuorError L2WriteNextBlockImpl(L2Container* handle, int blockType, int nStream, L1Block* block) {
  if (handle == nullptr) return QUOR_ERR_NULL_HANDLE;
  if (HandleModule(handle) == nullptr) return QUOR_ERR_HANDLE_NO_MODULE;
  L2Title* title = CurrentTitle(handle);
  if (title == nullptr) return QUOR_ERR_GENERAL;
  return L2TitleQueueBlock(title, blockType, nStream, block);
}

QuorError L2WriteQueuedBlockImpl(L2Container* handle) {
  if (handle == nullptr) return QUOR_ERR_NULL_HANDLE;
  L2Title* title = CurrentTitle(handle);
  if (title == nullptr) return QUOR_ERR_GENERAL;
  return L2TitleWriteNext(title);
}

QuorError L2EndStreamImpl(L2Container* handle, int blockType, int nStream) {
  if (handle == nullptr) return QUOR_ERR_NULL_HANDLE;
  L2Title* title = CurrentTitle(handle);
  if (title == nullptr) return QUOR_ERR_GENERAL;
  return L2TitleEndStream(title, blockType, nStream);
}

// A module with an empty FinishTitle slot still gets its queued blocks flushed and a fresh title,
// because FinishCurrentTitle skips only the slot call.
QuorError L2FinishTitleImpl(L2Container* handle) {
  if (handle == nullptr) return QUOR_ERR_NULL_HANDLE;
  if (HandleModule(handle) == nullptr) return QUOR_ERR_HANDLE_NO_MODULE;
  return l2::FinishCurrentTitle(handle, &L1ModuleFunctions::FinishTitle);
}

// Closes the module instance first, then frees the titles and the handle. There is no flush here,
// so blocks still queued have to be written by L2FinishTitle beforehand.
QuorError L2CloseContainerImpl(L2Container* handle) {
  if (handle != nullptr && handle->moduleId == 0) return QUOR_ERR_MODULE_ID_RANGE;
  uint32_t id = 0;
  if (L2GetModuleId(&id, handle) != QUOR_OK) return QUOR_ERR_INVALID_HANDLE;
  const L1ModuleFunctions* fns = L2GetModuleFunctions(id);
  if (fns == nullptr || fns->CloseContainer == nullptr) return QUOR_ERR_NO_ENTRY_POINT;
  const QuorError r = fns->CloseContainer(handle->instance);
  l2::FreeTitles(handle);
  // The free must stay the left operand: it then runs even when the module's close failed, and its
  // own failure is reported only if the close succeeded. The handle is gone after this line,
  // whatever is returned.
  if (QuorMemFree(handle, handle->memCtx) != QUOR_OK && r == QUOR_OK) return QUOR_ERR_GENERAL;
  return r;
}

// Takes the title pointer that L2GetInfo gives for VEK_QID_INTERLEAVER_HANDLE. Finishing a title
// frees it and creates another, so the pointer has to be fetched again afterwards.
uint8_t* L2InterleaverBlockRoom(L2Title* interleaver, int kind, int number, uint32_t capacity) {
  return L2TitleBlockRoom(interleaver, kind, number, capacity);
}

QuorError L2GetInfoImpl(L2Container* handle, uint32_t qid, L1QueryValue* value, int index) {
  if (handle == nullptr) return QUOR_ERR_NULL_HANDLE;
  if (value == nullptr) return QUOR_ERR_INVALID_ARG;
  uint32_t id = 0;
  if (L2GetModuleId(&id, handle) != QUOR_OK || id == 0) return QUOR_ERR_HANDLE_MODULE_ID;
  if (qid == VEK_QID_INTERLEAVER_HANDLE) {
    // Layer 2 answers this itself; the module is not asked.
    L2Title* title = CurrentTitle(handle);
    // Stored even when there is no current title, so the caller then sees a null pointer together
    // with the error.
    value->value.ptr = title;
    return title != nullptr ? QUOR_OK : QUOR_ERR_GENERAL;
  }
  const L1ModuleFunctions* fns = L2GetModuleFunctions(id);
  if (fns == nullptr) return QUOR_ERR_GENERAL;
  if (fns->GetInfo == nullptr) return QUOR_ERR_NO_MODULE;
  return fns->GetInfo(handle->instance, qid, value, index);
}

// From here on the public functions forward to their Impl counterparts with unchanged arguments;
// checks and error codes belong in the Impl versions.
QuorError L2CreateContainer(L2Container** out, uint32_t moduleId, const char* fileName,
                            QuorMemPool* memCtx) {
  return L2CreateContainerImpl(out, moduleId, fileName, memCtx);
}
QuorError L2CreateContainerOnStream(L2Container** out, uint32_t moduleId, bufstream_tt* stream,
                                    QuorMemPool* memCtx) {
  return L2CreateContainerOnStreamImpl(out, moduleId, stream, memCtx);
}
QuorError L2AddTitle(L2Container* handle) {
  return L2AddTitleImpl(handle);
}
QuorError L2SetTitle(L2Container* handle, int index) {
  return L2SetTitleImpl(handle, index);
}
QuorError L2AddStream(L2Container* handle, int blockType, void* format) {
  return L2AddStreamImpl(handle, blockType, format);
}
QuorError L2SetInfo(L2Container* handle, uint32_t qid, L1QueryValue* value, int index,
                    uintptr_t extra) {
  return L2SetInfoImpl(handle, qid, value, index, extra);
}
QuorError L2InitContainer(L2Container* handle) {
  return L2InitContainerImpl(handle);
}
QuorError L2InitTitle(L2Container* handle) {
  return L2InitTitleImpl(handle);
}
QuorError L2GetNextStream(L2Container* handle, int* blockType, int* nStream) {
  return L2GetNextStreamImpl(handle, blockType, nStream);
}
QuorError L2WriteNextBlock(L2Container* handle, int blockType, int nStream, L1Block* block) {
  return L2WriteNextBlockImpl(handle, blockType, nStream, block);
}
QuorError L2WriteQueuedBlock(L2Container* handle) {
  return L2WriteQueuedBlockImpl(handle);
}
QuorError L2EndStream(L2Container* handle, int blockType, int nStream) {
  return L2EndStreamImpl(handle, blockType, nStream);
}
QuorError L2FinishTitle(L2Container* handle) {
  return L2FinishTitleImpl(handle);
}
QuorError L2CloseContainer(L2Container* handle) {
  return L2CloseContainerImpl(handle);
}
QuorError L2GetInfo(L2Container* handle, uint32_t qid, L1QueryValue* value, int index) {
  return L2GetInfoImpl(handle, qid, value, index);
}
// Does exactly what L2WriteNextBlock does: the block joins the title's queue.
QuorError L2SetBlock(L2Container* handle, int blockType, int nStream, L1Block* block) {
  return L2WriteNextBlockImpl(handle, blockType, nStream, block);
}
