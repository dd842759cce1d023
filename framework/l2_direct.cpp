// Direct entries: each forwards one call to the module behind a handle, without queueing.
#include "framework/l2_api.h"
#include "framework/l2_internal.h"
#include "framework/query_ids.h"

namespace {

using l2::CurrentTitle;
using l2::HandleInfo;

// The common checks of a direct entry: 0xC0000006 for a null handle, 0xC000002E when the
// handle's module id cannot be read or is 0, 0xC0000030 when the module lacks the slot.
template <typename Slot>
QuorError DirectSlot(const L2Container* handle, Slot L1ModuleFunctions::*slot, Slot* out) {
  // The handle is tested first because the later steps read through it. On any failure the
  // caller's slot variable stays untouched, so each entry returns the code before it calls through
  // the pointer.
  if (handle == nullptr) return QUOR_ERR_NULL_HANDLE;
  uint32_t id = 0;
  // Id 0 marks a handle without a module, so it is refused even when reading the id succeeds.
  if (L2GetModuleId(&id, handle) != QUOR_OK || id == 0) return QUOR_ERR_HANDLE_MODULE_ID;
  const L1ModuleFunctions* fns = L2GetModuleFunctions(id);
  // The slot is picked by member pointer, which lets one check serve every entry. A module that is
  // not registered and one that leaves this slot empty give the same answer.
  if (fns == nullptr || fns->*slot == nullptr) return QUOR_ERR_NO_MODULE;
  *out = fns->*slot;
  return QUOR_OK;
}

// Used after DirectSlot has accepted the handle. A module without an info record counts as one
// that does not read containers.
bool InfoReads(const L2Container* handle) {
  const L1ModuleInfo* info = HandleInfo(handle);
  return info != nullptr && info->readsContainers != 0;
}

// The checks of the menu write entries: 0xC0000038 without a module; 0xC0000037 unless the
// module writes containers and menus and has the slot.
template <typename Slot>
QuorError MenuWriteSlot(const L2Container* handle, Slot L1ModuleFunctions::*slot, Slot* out) {
  if (handle == nullptr) return QUOR_ERR_NULL_HANDLE;
  const L1ModuleFunctions* fns = l2::HandleFunctions(handle);
  if (fns == nullptr) return QUOR_ERR_HANDLE_NO_MODULE;
  const L1ModuleInfo* info = HandleInfo(handle);
  // The info flags decide together with the slot: a module with writesContainers 1 and writesMenus
  // 0 is refused even if its menu slot is filled. The null test on info must stay first, since the
  // flags are read through it.
  if (info == nullptr || info->writesContainers == 0 || info->writesMenus == 0 ||
      fns->*slot == nullptr) {
    return QUOR_ERR_NO_ENTRY_POINT;
  }
  *out = fns->*slot;
  return QUOR_OK;
}

// Opens through one module and hands out a handle; nothing is handed out when the open fails.
QuorError OpenThrough(L2Container** out, uint32_t moduleId, const char* fileName,
                      QuorMemPool* memCtx, uintptr_t source, uintptr_t extra) {
  // The module's functions are looked up by id, since no handle exists yet. The handle is made
  // only after the module has opened the file, so a failed open has nothing to undo here.
  const L1ModuleFunctions* fns = L2GetModuleFunctions(moduleId);
  if (fns == nullptr) return QUOR_ERR_NO_MODULE;
  L1Handle instance = nullptr;
  QuorError r;
  // The extended slot needs both a nonzero source and a module that fills it. Otherwise the plain
  // open is used and source and extra are dropped without an error: source 5 on a module with only
  // OpenContainer opens by name alone.
  if (source != 0 && fns->OpenContainerEx != nullptr) {
    r = fns->OpenContainerEx(&instance, fileName, memCtx, source, extra);
  } else if (fns->OpenContainer != nullptr) {
    r = fns->OpenContainer(&instance, fileName, memCtx);
  } else {
    return QUOR_ERR_NO_MODULE;
  }
  // Only negative results are failures. A result of 1, say, still produces a handle and is passed
  // back to the caller, so callers should test the sign and not compare with QUOR_OK.
  if (r < 0) return r;
  L2Container* handle = l2::NewHandle(moduleId, instance, memCtx);
  if (handle == nullptr) {
    // Without a handle nobody could reach the open instance again, so it is closed here before the
    // memory error is returned.
    if (fns->CloseContainer != nullptr) fns->CloseContainer(instance);
    return QUOR_ERR_NO_MEMORY;
  }
  *out = handle;
  return r;
}

}  // namespace

QuorError L2OpenContainerEx(L2Container** out, const char* fileName, QuorMemPool* memCtx,
                            uintptr_t source, uintptr_t extra) {
  // Must come before the output is cleared through this pointer. After the clearing, every failure
  // leaves the caller with a null handle instead of a stale one.
  if (out == nullptr) return QUOR_ERR_NULL_HANDLE;
  *out = nullptr;
  if (fileName == nullptr) return QUOR_ERR_INVALID_ARG;
  // The new handle is bound to the logging module's id, so later direct calls on it go to the
  // logging module and not straight to the reader it wraps.
  return OpenThrough(out, L1_MODULE_LOGGING, L2SkipFileScheme(fileName), memCtx, source, extra);
}

QuorError L2OpenContainer(L2Container** out, const char* fileName, QuorMemPool* memCtx) {
  // With source 0 the plain OpenContainer slot is chosen even when the module also has the
  // extended one.
  return L2OpenContainerEx(out, fileName, memCtx, 0, 0);
}

QuorError L2OpenContainerByIdEx(L2Container** out, uint32_t moduleId, const char* fileName,
                                QuorMemPool* memCtx, uintptr_t source, uintptr_t extra) {
  if (out == nullptr) return QUOR_ERR_NULL_HANDLE;
  *out = nullptr;
  // Valid ids run from 1 to L1_MODULE_ID_HANDLE_MAX inclusive; 0 is kept for handles without a
  // module. The range is tested before the name, so a bad id together with a null name reports the
  // range error.
  if (moduleId < 1 || moduleId > L1_MODULE_ID_HANDLE_MAX) return QUOR_ERR_MODULE_ID_RANGE;
  if (fileName == nullptr) return QUOR_ERR_INVALID_ARG;
  return OpenThrough(out, moduleId, L2SkipFileScheme(fileName), memCtx, source, extra);
}

QuorError L2OpenContainerById(L2Container** out, uint32_t moduleId, const char* fileName,
                              QuorMemPool* memCtx) {
  return L2OpenContainerByIdEx(out, moduleId, fileName, memCtx, 0, 0);
}

QuorError L2OpenContainerForWrite(L2Container** out, const char* fileName, QuorMemPool* memCtx) {
  if (out == nullptr) return QUOR_ERR_NULL_HANDLE;
  *out = nullptr;
  if (fileName == nullptr) return QUOR_ERR_INVALID_ARG;
  uint32_t id = 0;
  // A failed probe and a probe that finds no module (id 0) are reported alike, and so is a module
  // found without an OpenContainerForWrite slot.
  if (L2FindModuleForFile(&id, fileName, L2_PROBE_WRITE, memCtx) != QUOR_OK || id == 0) {
    return QUOR_ERR_MODULE_ID_RANGE;
  }
  const L1ModuleFunctions* fns = L2GetModuleFunctions(id);
  if (fns == nullptr || fns->OpenContainerForWrite == nullptr) return QUOR_ERR_MODULE_ID_RANGE;
  L1Handle instance = nullptr;
  const QuorError r = fns->OpenContainerForWrite(&instance, fileName, memCtx);
  if (r < 0) return r;
  L2Container* handle = l2::NewHandle(id, instance, memCtx);
  if (handle == nullptr) {
    // The opened instance is given back when no handle can be made for it. A module may have
    // succeeded without setting an instance, in which case there is nothing to close.
    if (fns->CloseContainer != nullptr && instance != nullptr) fns->CloseContainer(instance);
    return QUOR_ERR_GENERAL;
  }
  *out = handle;
  return r;
}

QuorError L2CreateContainerForFile(L2Container** out, const char* fileName, QuorMemPool* memCtx) {
  if (out == nullptr) return QUOR_ERR_NULL_HANDLE;
  *out = nullptr;
  if (fileName == nullptr) return QUOR_ERR_INVALID_ARG;
  uint32_t id = 0;
  if (L2FindModuleForFile(&id, fileName, L2_PROBE_WRITE, memCtx) != QUOR_OK || id == 0) {
    return QUOR_ERR_MODULE_ID_RANGE;
  }
  // The probe only chooses the module. Creation goes through the queued path, so the handle is
  // then used with the queued entries like one from L2CreateContainer.
  return L2CreateContainerImpl(out, id, fileName, memCtx);
}

QuorError L2CloseContainerDirect(L2Container* handle) {
  if (handle == nullptr) return QUOR_ERR_NULL_HANDLE;
  // A handle without a module (id 0) is told apart from an unreadable id.
  if (handle->moduleId == 0) return QUOR_ERR_MODULE_ID_RANGE;
  uint32_t id = 0;
  // The returns from here up to the missing slot check happen before anything is released, so
  // after those errors the handle and its titles still exist.
  if (L2GetModuleId(&id, handle) != QUOR_OK) return QUOR_ERR_HANDLE_MODULE_ID;
  const L1ModuleFunctions* fns = L2GetModuleFunctions(id);
  if (fns == nullptr) return QUOR_ERR_GENERAL;
  if (fns->CloseContainer == nullptr) return QUOR_ERR_NO_MODULE;
  // The module closes first because its instance is reached through the handle. Its result is kept
  // while the titles and the handle are freed, so a failing close still ends the handle's life and
  // the caller must not use it again.
  const QuorError r = fns->CloseContainer(handle->instance);
  l2::FreeTitles(handle);
  // A failure to free the handle replaces the module's own close result.
  if (QuorMemFree(handle, handle->memCtx) != QUOR_OK) return QUOR_ERR_HANDLE_FREE;
  return r;
}

QuorError L2CloseModuleContainer(L2Container* handle) {
  // The null test guards the field read; a null handle goes on to L2GetModuleId.
  if (handle != nullptr && handle->moduleId == 0) return QUOR_ERR_MODULE_ID_RANGE;
  uint32_t id = 0;
  if (L2GetModuleId(&id, handle) != QUOR_OK) return QUOR_ERR_INVALID_HANDLE;
  const L1ModuleFunctions* fns = L2GetModuleFunctions(id);
  if (fns == nullptr || fns->CloseContainer == nullptr) return QUOR_ERR_NO_ENTRY_POINT;
  // Closes the module's instance only. The handle and its titles are not freed here, unlike in
  // L2CloseContainerDirect, and the handle keeps its old instance pointer.
  return fns->CloseContainer(handle->instance);
}

QuorError L2SetTitleDirect(L2Container* handle, int index) {
  // Id 0 is answered here with the range error, because DirectSlot would report it as an
  // unreadable module id.
  if (handle != nullptr && handle->moduleId == 0) return QUOR_ERR_MODULE_ID_RANGE;
  decltype(L1ModuleFunctions::SetTitle) fn = nullptr;
  const QuorError c = DirectSlot(handle, &L1ModuleFunctions::SetTitle, &fn);
  if (c != QUOR_OK) return c;
  return fn(handle->instance, index);
}

QuorError L2SetMenu(L2Container* handle, int index) {
  decltype(L1ModuleFunctions::SetMenu) fn = nullptr;
  const QuorError c = DirectSlot(handle, &L1ModuleFunctions::SetMenu, &fn);
  if (c != QUOR_OK) return c;
  return fn(handle->instance, index);
}

QuorError L2SetTitleActiveStream(L2Container* handle, int blockType, int nStream, int active) {
  decltype(L1ModuleFunctions::SetTitleActiveStream) fn = nullptr;
  const QuorError c = DirectSlot(handle, &L1ModuleFunctions::SetTitleActiveStream, &fn);
  if (c != QUOR_OK) return c;
  return fn(handle->instance, blockType, nStream, active);
}

QuorError L2SetPosition(L2Container* handle, int blockType, int nStream, int64_t* time) {
  decltype(L1ModuleFunctions::SetPosition) fn = nullptr;
  const QuorError c = DirectSlot(handle, &L1ModuleFunctions::SetPosition, &fn);
  if (c != QUOR_OK) return c;
  // Tested after the slot, so a null time on a module that cannot seek reports the missing slot
  // and not the bad argument.
  if (time == nullptr) return QUOR_ERR_INVALID_ARG;
  return fn(handle->instance, blockType, nStream, time);
}

QuorError L2ReadNextBlock(L2Container* handle, int* blockType, int* nStream, L1Block* block,
                          uintptr_t /*extra*/) {
  // The extra argument is ignored: the module's slot has no parameter for it, so its value changes
  // nothing.
  decltype(L1ModuleFunctions::ReadNextBlock) fn = nullptr;
  const QuorError c = DirectSlot(handle, &L1ModuleFunctions::ReadNextBlock, &fn);
  if (c != QUOR_OK) return c;
  return fn(handle->instance, blockType, nStream, block);
}

QuorError L2ReadNextBlockByStream(L2Container* handle, int blockType, int nStream, L1Block* block) {
  decltype(L1ModuleFunctions::ReadNextBlockByStream) fn = nullptr;
  const QuorError c = DirectSlot(handle, &L1ModuleFunctions::ReadNextBlockByStream, &fn);
  if (c != QUOR_OK) return c;
  // The caller names the stream here, and the block is required before the module is called.
  if (block == nullptr) return QUOR_ERR_INVALID_ARG;
  return fn(handle->instance, blockType, nStream, block);
}

QuorError L2SetMenuMedia(L2Container* handle, int index) {
  decltype(L1ModuleFunctions::SetMenuMedia) fn = nullptr;
  const QuorError c = DirectSlot(handle, &L1ModuleFunctions::SetMenuMedia, &fn);
  if (c != QUOR_OK) return c;
  // A filled slot is not enough: the module must also declare that it reads containers. Both
  // failures give the same code.
  if (!InfoReads(handle)) return QUOR_ERR_NO_MODULE;
  return fn(handle->instance, index);
}

QuorError L2SetMenuPosition(L2Container* handle, int blockType, int nStream, int64_t* time) {
  decltype(L1ModuleFunctions::SetMenuPosition) fn = nullptr;
  const QuorError c = DirectSlot(handle, &L1ModuleFunctions::SetMenuPosition, &fn);
  if (c != QUOR_OK) return c;
  if (!InfoReads(handle)) return QUOR_ERR_NO_MODULE;
  return fn(handle->instance, blockType, nStream, time);
}

QuorError L2SetMenuActiveStream(L2Container* handle, int blockType, int nStream, int active) {
  decltype(L1ModuleFunctions::SetMenuActiveStream) fn = nullptr;
  const QuorError c = DirectSlot(handle, &L1ModuleFunctions::SetMenuActiveStream, &fn);
  if (c != QUOR_OK) return c;
  return fn(handle->instance, blockType, nStream, active);
}

QuorError L2ReadNextMenuBlock(L2Container* handle, int* blockType, int* nStream, L1Block* block) {
  decltype(L1ModuleFunctions::ReadNextMenuBlock) fn = nullptr;
  const QuorError c = DirectSlot(handle, &L1ModuleFunctions::ReadNextMenuBlock, &fn);
  if (c != QUOR_OK) return c;
  return fn(handle->instance, blockType, nStream, block);
}

QuorError L2ReadNextMenuBlockByStream(L2Container* handle, int blockType, int nStream,
                                      L1Block* block) {
  decltype(L1ModuleFunctions::ReadNextMenuBlockByStream) fn = nullptr;
  const QuorError c = DirectSlot(handle, &L1ModuleFunctions::ReadNextMenuBlockByStream, &fn);
  if (c != QUOR_OK) return c;
  if (!InfoReads(handle)) return QUOR_ERR_NO_MODULE;
  return fn(handle->instance, blockType, nStream, block);
}

QuorError L2SetInfoDirect(L2Container* handle, uint32_t qid, L1QueryValue* value, int index,
                          uintptr_t extra) {
  if (handle == nullptr) return QUOR_ERR_NULL_HANDLE;
  uint32_t id = 0;
  // This entry does its own checks instead of using DirectSlot, because a bad or zero module id is
  // reported as an invalid handle here.
  if (L2GetModuleId(&id, handle) != QUOR_OK || id == 0) return QUOR_ERR_INVALID_HANDLE;
  const L1ModuleFunctions* fns = L2GetModuleFunctions(id);
  if (fns == nullptr || fns->SetInfo == nullptr) return QUOR_ERR_NO_MODULE;
  return fns->SetInfo(handle->instance, qid, value, index, extra);
}

QuorError L2DispatchGetInfo(L2Container* handle, uint32_t qid, L1QueryValue* value, int index) {
  if (handle == nullptr) return QUOR_ERR_NULL_HANDLE;
  if (value == nullptr) return QUOR_ERR_INVALID_ARG;
  uint32_t id = 0;
  if (L2GetModuleId(&id, handle) != QUOR_OK || id == 0) return QUOR_ERR_HANDLE_MODULE_ID;
  const L1ModuleFunctions* fns = L2GetModuleFunctions(id);
  // An unregistered module and a registered one without GetInfo get different codes here, which
  // DirectSlot would merge into one.
  if (fns == nullptr) return QUOR_ERR_GENERAL;
  if (fns->GetInfo == nullptr) return QUOR_ERR_NO_MODULE;
  return fns->GetInfo(handle->instance, qid, value, index);
}

QuorError L2GetInfoDirect(L2Container* handle, uint32_t qid, L1QueryValue* value, int index) {
  // Shares the queued path's query code, so both entries give the same answers, whereas
  // L2DispatchGetInfo asks the module's slot directly.
  return L2GetInfoImpl(handle, qid, value, index);
}

QuorError L2WriteNextBlockDirect(L2Container* handle, int blockType, int nStream, L1Block* block) {
  if (handle == nullptr) return QUOR_ERR_NULL_HANDLE;
  if (block == nullptr) return QUOR_ERR_INVALID_ARG;
  // The block goes straight to the module without passing the title's queue, so blocks still
  // waiting there are not written ahead of it.
  const L1ModuleFunctions* fns = l2::HandleFunctions(handle);
  if (fns == nullptr) return QUOR_ERR_HANDLE_NO_MODULE;
  if (fns->WriteNextBlock == nullptr) return QUOR_ERR_NO_ENTRY_POINT;
  return fns->WriteNextBlock(handle->instance, blockType, nStream, block);
}

QuorError L2AddMenu(L2Container* handle, uint32_t size, const void* menuData) {
  decltype(L1ModuleFunctions::AddMenu) fn = nullptr;
  // Size and data are handed on as given; only the handle and the module's abilities are checked
  // before the call.
  const QuorError c = MenuWriteSlot(handle, &L1ModuleFunctions::AddMenu, &fn);
  if (c != QUOR_OK) return c;
  return fn(handle->instance, size, menuData);
}

QuorError L2AddMenuMedia(L2Container* handle) {
  decltype(L1ModuleFunctions::AddMenuMedia) fn = nullptr;
  const QuorError c = MenuWriteSlot(handle, &L1ModuleFunctions::AddMenuMedia, &fn);
  if (c != QUOR_OK) return c;
  return fn(handle->instance);
}

QuorError L2WriteNextMenuBlockDirect(L2Container* handle, int blockType, int nStream,
                                     L1Block* block) {
  decltype(L1ModuleFunctions::WriteNextMenuBlock) fn = nullptr;
  const QuorError c = MenuWriteSlot(handle, &L1ModuleFunctions::WriteNextMenuBlock, &fn);
  if (c != QUOR_OK) return c;
  // The module's abilities are checked first, so a null block on a module that writes no menus
  // reports the missing entry point.
  if (block == nullptr) return QUOR_ERR_INVALID_ARG;
  return fn(handle->instance, blockType, nStream, block);
}

QuorError L2AddMenuStream(L2Container* handle, int blockType, void* format) {
  if (handle == nullptr || format == nullptr) return QUOR_ERR_INVALID_ARG;
  const L1ModuleFunctions* fns = l2::HandleFunctions(handle);
  if (fns == nullptr) return QUOR_ERR_HANDLE_NO_MODULE;
  if (fns->AddMenuStream == nullptr) return QUOR_ERR_NO_ENTRY_POINT;
  L2Title* title = CurrentTitle(handle);
  if (title == nullptr) return QUOR_ERR_GENERAL;
  // The stream is added to the title before the module hears of it, so a refusal by the title
  // leaves the module unchanged.
  const QuorError r = L2TitleAddStream(title, blockType, format);
  if (r != QUOR_OK) return r;
  const QuorError added = fns->AddMenuStream(handle->instance, blockType, format, nullptr);
  if (added < 0) {
    // The module refused the stream, so the one just added is taken off again. Otherwise the title
    // would hold a stream the module does not know, and the stream numbers of the two would drift
    // apart.
    L2TitleRemoveLastStream(title);
    return added;
  }
  return QUOR_OK;
}

QuorError L2InitMenu(L2Container* handle) {
  if (handle == nullptr) return QUOR_ERR_NULL_HANDLE;
  const L1ModuleEntry* entry = l2::HandleModule(handle);
  if (entry == nullptr) return QUOR_ERR_HANDLE_NO_MODULE;
  L2Title* title = CurrentTitle(handle);
  if (title == nullptr) return QUOR_ERR_GENERAL;
  // The first subtitle stream of a menu part is fixed: its blocks are written as they come.
  L2TitleSetStreamDelay(title, L1_BLOCK_SUBTITLE, 0, L2_DELAY_FIXED);
  // The title receives the module's instance and entry here. The fixed delay is set before this
  // call so that it is in force when the title starts.
  return L2TitleStart(title, handle->instance, entry, 1);
}

QuorError L2FinishMenu(L2Container* handle) {
  if (handle == nullptr) return QUOR_ERR_NULL_HANDLE;
  if (l2::HandleModule(handle) == nullptr) return QUOR_ERR_HANDLE_NO_MODULE;
  // The finishing code is shared, and the member pointer selects the module's FinishMenu slot for
  // it.
  return l2::FinishCurrentTitle(handle, &L1ModuleFunctions::FinishMenu);
}
