// Helpers shared by layer 2's entry files: handle checks, the module behind a handle and the
// current title.
#ifndef FRAMEWORK_L2_INTERNAL_H
#define FRAMEWORK_L2_INTERNAL_H

#include "framework/l1_module.h"
#include "framework/l2_registry.h"
#include "framework/l2_title.h"
#include "framework/quor_error.h"
#include "framework/quor_mem.h"

namespace l2 {

// The registered entry of the handle's module: null when the handle is null, its id is 0 or
// above 16, or the id has no entry.
inline const L1ModuleEntry* HandleModule(const L2Container* handle) {
  // The id L2GetModuleId accepts, checked in place: every queued block asks.
  if (handle == nullptr || handle->moduleId == 0 || handle->moduleId > L1_MODULE_ID_HANDLE_MAX) {
    return nullptr;
  }
  return L2GetModuleEntry(handle->moduleId);
}

inline const L1ModuleFunctions* HandleFunctions(const L2Container* handle) {
  const L1ModuleEntry* entry = HandleModule(handle);
  return entry != nullptr ? entry->functions : nullptr;
}

inline const L1ModuleInfo* HandleInfo(const L2Container* handle) {
  const L1ModuleEntry* entry = HandleModule(handle);
  return entry != nullptr ? L2GetModuleInfo(entry->moduleId) : nullptr;
}

// The interleaver of the current title; null past title 99 or when the slot is empty.
inline L2Title* CurrentTitle(const L2Container* handle) {
  if (handle == nullptr || handle->currentTitle < 0 || handle->currentTitle >= L2_MAX_TITLES) {
    return nullptr;
  }
  return handle->titles[handle->currentTitle];
}

// A new zeroed handle from the memory context for an open instance (null when memory runs
// out).
inline L2Container* NewHandle(uint32_t moduleId, L1Handle instance, QuorMemPool* memCtx) {
  auto* handle = static_cast<L2Container*>(QuorMemAlloc(sizeof(L2Container), memCtx));
  if (handle == nullptr) return nullptr;
  L2InitContainerHandle(handle);
  handle->moduleId = moduleId;
  handle->instance = instance;
  handle->memCtx = memCtx;
  return handle;
}

// Frees every title interleaver of the handle.
inline void FreeTitles(L2Container* handle) {
  for (int i = 0; i < L2_MAX_TITLES; ++i) {
    if (handle->titles[i] != nullptr) {
      L2TitleFree(handle->titles[i]);
      handle->titles[i] = nullptr;
    }
  }
}

// Writes what is still queued for the current title, then drops whatever could not be
// written; then the finish step runs and the title's interleaver is renewed in its slot. The
// first failure is returned.
QuorError FinishCurrentTitle(L2Container* handle,
                             QuorError (*L1ModuleFunctions::*finish)(L1Handle));

}  // namespace l2

#endif  // FRAMEWORK_L2_INTERNAL_H
