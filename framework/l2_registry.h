// Layer 2's module registry, its container handle and the probe that picks a module for a
// file name.
//
// The registry is process-wide and indexed by module id. L2InitImpl fills it once (the
// built-in list through std::call_once, a caller's list once per list) and lookups only read
// it afterwards, so several muxer instances on several threads can share it.
// L2RegisterModules is the raw registration step; it is meant for start-up and tests, not for
// use while containers are open on other threads.
#ifndef FRAMEWORK_L2_REGISTRY_H
#define FRAMEWORK_L2_REGISTRY_H

#include <cstdint>

#include "framework/l1_module.h"
#include "framework/quor_error.h"

struct L2Title;

constexpr int L2_MODULE_TABLE_SIZE = 50;
constexpr int L2_MAX_TITLES = 100;
// Streams of one title.
constexpr int L2_TITLE_MAX_STREAMS = 25;

// The layer-2 handle of an open container (opaque to the muxer).
struct L2Container {
  uint32_t moduleId;  // 1..16
  L1Handle instance;  // the module's own container instance
  int32_t titleCount;
  int32_t currentTitle;  // valid 0..99
  L2Title* titles[L2_MAX_TITLES];
  uintptr_t hostHandle;  // 0
  int32_t menuState;     // -1 at creation
  int32_t menuCounter;   // 0
  uintptr_t reserved[5];
  QuorMemPool* memCtx;  // the context the handle came from
};

// Probe modes of L2FindModuleForFile.
constexpr int L2_PROBE_READ = 0;
constexpr int L2_PROBE_WRITE = 1;

// Registers every entry of the list (null entries and ids outside 1..49 are skipped), calling
// each module's InitModule first. -2 for a null list; 0xC0000033 for a module without
// InitModule and 0xC0000036 for a negative InitModule result (both stop the registration and
// leave the table marked uninitialised, so the next registration clears it again).
QuorError L2RegisterModules(const L2ModuleList* list);

// Registers the caller's list, or the built-in list when given null, once per list in the
// process; later calls return the first call's result without registering again. The result
// is the registration's.
QuorError L2InitImpl(const L2ModuleList* list);

// The framework's own registration list, used by L2InitImpl(null) when the built-in list of
// the module component is not linked in: it holds the logging module only.
const L2ModuleList* L2FrameworkModuleList();

// Registered entry of an id (null for an id outside 0..49 or one without an entry).
const L1ModuleEntry* L2GetModuleEntry(uint32_t moduleId);
// Its operation table (null when there is none).
const L1ModuleFunctions* L2GetModuleFunctions(uint32_t moduleId);
// Its info record: the entry's, else what GetModuleInfo answers (null when neither exists).
const L1ModuleInfo* L2GetModuleInfo(uint32_t moduleId);
// The data pointer registered with the id (kept, never read by the framework).
L1ModuleData* L2GetModuleData(uint32_t moduleId);

// 0xC0000006 for a null handle, -2 for a null out pointer, 0xC0000034 when the handle's id is
// outside 1..16 (0: a handle without a module); else the id and 0.
QuorError L2GetModuleId(uint32_t* moduleId, const L2Container* handle);

// Clears a handle: no module, no instance, no titles, menu state -1. 0xC0000006 for null.
QuorError L2InitContainerHandle(L2Container* handle);

// The name past a leading "file://"; null stays null.
const char* L2SkipFileScheme(const char* name);

// Asks every registered module 1..16 to score the name and gives the id of the best eligible
// one (0 when none scored; equal scores keep the lower id). Mode 1 wants a writer, 0 a reader,
// any other mode either. The logging module is never chosen. -2 for a null out pointer or
// name, 0xC0000030 when a registered module has no ProbeContainer.
QuorError L2FindModuleForFile(uint32_t* moduleId, const char* fileName, int mode,
                              QuorMemPool* memCtx);

#endif  // FRAMEWORK_L2_REGISTRY_H
