/*
 * Keeps the process-wide table from module id to registered entry and data pointer. L2InitImpl
 * goes through InitOnce, which picks a list and remembers its result; L2RegisterModules runs each
 * module's InitModule and only then publishes its entry. The lookups read the atomics without a
 * lock, and L2FindModuleForFile walks them to score a file name. Until a registration has run,
 * lookups answer null. The handle functions work on the caller's container alone.
 */
#include "framework/l2_registry.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "framework/log_module.h"
#include "framework/quor_guard.h"

// The built-in registration list lives with the modules (framework/modules): linking the entry
// L2Init brings it in. Without it, L2InitImpl(null) registers the framework's own list.
extern const L2ModuleList* L2BuiltinModuleList() __attribute__((weak));

namespace {

// The module table: the registered entries (and their data records) indexed by module id,
// process-wide, cleared on the first registration.
struct L2ModuleTable {
  std::mutex mutex;  // serialises registrations; lookups read the atomics without it
  std::atomic<const L1ModuleEntry*> entries[L2_MODULE_TABLE_SIZE] = {};
  std::atomic<L1ModuleData*> data[L2_MODULE_TABLE_SIZE] = {};
  // Read and written only under the mutex; while false, the next registration empties both arrays
  // first.
  bool initialised = false;
};

L2ModuleTable& TheModuleTable() {
  static L2ModuleTable table;
  return table;
}

}  // namespace

QuorError L2RegisterModules(const L2ModuleList* list) {
  if (list == nullptr || (list->count > 0 && list->entries == nullptr)) return QUOR_ERR_INVALID_ARG;
  L2ModuleTable& reg = TheModuleTable();
  std::lock_guard<std::mutex> lock(reg.mutex);
  // After a successful registration the table is not cleared again: a further list adds its
  // entries and replaces those with the same id.
  if (!reg.initialised) {
    for (int i = 0; i < L2_MODULE_TABLE_SIZE; ++i) {
      reg.entries[i].store(nullptr, std::memory_order_release);
      reg.data[i].store(nullptr, std::memory_order_release);
    }
  }
  for (int32_t i = 0; i < list->count; ++i) {
    const L1ModuleEntry* entry = list->entries[i];
    if (entry == nullptr) continue;
    const uint32_t id = entry->moduleId;
    if (id < 1 || id > L1_MODULE_ID_REGISTRY_MAX) continue;
    if (entry->functions == nullptr || entry->functions->InitModule == nullptr) {
      reg.initialised = false;
      return QUOR_ERR_MODULE_NO_INIT;
    }
    // The mutex is held here, so an InitModule must not register modules itself. Its own entry is
    // not visible yet, and results of zero or above count as success.
    if (entry->functions->InitModule(list) < 0) {
      reg.initialised = false;
      return QUOR_ERR_MODULE_INIT_FAILED;
    }
    // The release store pairs with the acquire load in L2GetModuleEntry: a thread that sees the
    // entry also sees what InitModule wrote before it.
    reg.entries[id].store(entry, std::memory_order_release);
    // The data array runs parallel to the entries, so it is read at list position i but stored
    // under the module id.
    if (list->data != nullptr) reg.data[id].store(list->data[i], std::memory_order_release);
  }
  reg.initialised = true;
  return QUOR_OK;
}

const L2ModuleList* L2FrameworkModuleList() {
  static L1ModuleEntry* entries[] = {const_cast<L1ModuleEntry*>(&L1LogModule)};
  static const L2ModuleList list = {L2_MODULE_LIST_BUILTIN, entries, nullptr, 1, 0};
  return &list;
}

namespace {

QuorError InitOnce(const L2ModuleList* list) {
  if (list == nullptr) {
    static std::once_flag once;
    static QuorError result = QUOR_OK;
    std::call_once(once, [] {
      // An unlinked weak function has a null address, so it is tested before the call.
      const L2ModuleList* builtin =
          L2BuiltinModuleList != nullptr ? L2BuiltinModuleList() : L2FrameworkModuleList();
      result = L2RegisterModules(builtin);
    });
    return result;
  }
  // A caller's list is registered once as well; the first result is kept for it.
  static std::mutex mutex;
  // Allocated once and never deleted, so it stays usable while static objects are destroyed. Lists
  // are matched by address, not by content.
  static std::vector<std::pair<const L2ModuleList*, QuorError>>* done =
      new std::vector<std::pair<const L2ModuleList*, QuorError>>();
  // Held across the registration too, so two threads passing the same list cannot both run it.
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& d : *done) {
    if (d.first == list) return d.second;
  }
  const QuorError result = L2RegisterModules(list);
  try {
    done->emplace_back(list, result);
  } catch (...) {
    // Out of memory: the list is registered again on the next call, which is harmless.
  }
  return result;
}

}  // namespace

QuorError L2InitImpl(const L2ModuleList* list) {
  return QuorGuard([&] { return InitOnce(list); });
}

const L1ModuleEntry* L2GetModuleEntry(uint32_t moduleId) {
  if (moduleId >= static_cast<uint32_t>(L2_MODULE_TABLE_SIZE)) return nullptr;
  return TheModuleTable().entries[moduleId].load(std::memory_order_acquire);
}

const L1ModuleFunctions* L2GetModuleFunctions(uint32_t moduleId) {
  const L1ModuleEntry* entry = L2GetModuleEntry(moduleId);
  return entry != nullptr ? entry->functions : nullptr;
}

const L1ModuleInfo* L2GetModuleInfo(uint32_t moduleId) {
  const L1ModuleEntry* entry = L2GetModuleEntry(moduleId);
  if (entry == nullptr) return nullptr;
  if (entry->info != nullptr) return entry->info;
  if (entry->functions != nullptr && entry->functions->GetModuleInfo != nullptr) {
    return entry->functions->GetModuleInfo();
  }
  return nullptr;
}

L1ModuleData* L2GetModuleData(uint32_t moduleId) {
  if (moduleId >= static_cast<uint32_t>(L2_MODULE_TABLE_SIZE)) return nullptr;
  return TheModuleTable().data[moduleId].load(std::memory_order_acquire);
}

QuorError L2GetModuleId(uint32_t* moduleId, const L2Container* handle) {
  if (handle == nullptr) return QUOR_ERR_NULL_HANDLE;
  if (moduleId == nullptr) return QUOR_ERR_INVALID_ARG;
  if (handle->moduleId == 0 || handle->moduleId > L1_MODULE_ID_HANDLE_MAX) {
    return QUOR_ERR_INVALID_HANDLE;
  }
  *moduleId = handle->moduleId;
  return QUOR_OK;
}

QuorError L2InitContainerHandle(L2Container* handle) {
  if (handle == nullptr) return QUOR_ERR_NULL_HANDLE;
  // The context is read before the clear, so the field must already hold a valid value or null.
  // Title pointers are zeroed without being freed; release them first.
  QuorMemPool* memCtx = handle->memCtx;
  std::memset(static_cast<void*>(handle), 0, sizeof(*handle));
  handle->menuState = -1;
  handle->memCtx = memCtx;
  return QUOR_OK;
}

const char* L2SkipFileScheme(const char* name) {
  if (name != nullptr && std::strncmp(name, "file://", 7) == 0) return name + 7;
  return name;
}

QuorError L2FindModuleForFile(uint32_t* moduleId, const char* fileName, int mode,
                              QuorMemPool* memCtx) {
  if (moduleId == nullptr || fileName == nullptr) return QUOR_ERR_INVALID_ARG;
  *moduleId = 0;
  // Starting at 0 with a strict comparison means a score must be positive to win. With scores 50,
  // 80 and 80 for ids 2, 5 and 9, id 5 is chosen.
  int best = 0;
  for (uint32_t id = 1; id <= L1_MODULE_ID_HANDLE_MAX; ++id) {
    const L1ModuleEntry* entry = L2GetModuleEntry(id);
    if (entry == nullptr || entry->functions == nullptr) continue;
    const L1ModuleFunctions* fns = entry->functions;
    // This return can leave an earlier candidate in *moduleId, so the id counts only when the
    // result is QUOR_OK.
    if (fns->ProbeContainer == nullptr) return QUOR_ERR_NO_MODULE;
    int score = 0;
    if (fns->ProbeContainer(&score, fileName, memCtx) != QUOR_OK) continue;
    // GetModuleInfo is asked first here and the entry's record is the fallback, the opposite order
    // to L2GetModuleInfo.
    const L1ModuleInfo* info = fns->GetModuleInfo != nullptr ? fns->GetModuleInfo() : entry->info;
    if (info == nullptr) continue;
    if (info->extensions != nullptr && std::strcmp(info->extensions, "logging") == 0) continue;
    const bool eligible = (mode == L2_PROBE_WRITE)  ? info->writesContainers != 0
                          : (mode == L2_PROBE_READ) ? info->readsContainers != 0
                                                    : true;
    if (eligible && score > best) {
      best = score;
      *moduleId = id;
    }
  }
  return QUOR_OK;
}
