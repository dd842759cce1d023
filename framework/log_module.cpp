/*
 * Provides a module that stands in front of another one: opening a file picks the real module, and
 * later calls are passed on to it through a wrapper handle. OpenContainer can attach a log file to
 * that handle, and the main calls then write a line before and after the inner call. The other
 * open calls and the menu stream calls forward without lines of their own. A process-wide switch
 * holds the log path and is read only at open time, so it must be set before the container is
 * opened.
 */
#include "framework/log_module.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "framework/crc32.h"
#include "framework/l2_registry.h"
#include "framework/query_ids.h"
#include "framework/quor_guard.h"
#include "framework/quor_mem.h"

namespace {

// Counts the terminating zero, so the longest accepted path has 4095 characters.
constexpr size_t kMaxLogPath = 4096;

// The mutex guards path. The enabled flag is atomic because opens and L1LogIsEnabled read it
// without the lock.
struct LogSwitch {
  std::mutex mutex;
  std::atomic<bool> enabled{false};
  std::string path = L1_LOG_DEFAULT_FILE;
};

LogSwitch& Switch() {
  // Allocated once and never deleted, so the switch remains usable by code that runs while static
  // objects are being destroyed at exit.
  static LogSwitch* s = new LogSwitch();
  return *s;
}

// The name as it may be written: the user name and password of a URL are masked.
std::string MaskedName(const char* name) {
  if (name == nullptr) return "(null)";
  std::string text(name);
  const size_t scheme = text.find("://");
  if (scheme == std::string::npos) return text;
  const size_t hostStart = scheme + 3;
  const size_t pathStart = text.find('/', hostStart);
  const size_t at = text.rfind('@', pathStart == std::string::npos ? text.size() : pathStart);
  if (at == std::string::npos || at < hostStart) return text;
  return text.substr(0, hostStart) + "***" + text.substr(at);
}

// Must not throw, because it runs after the open has already stored its handle in *out. If memory
// runs out, the log line simply shows an empty name.
std::string PrintableName(const char* name) noexcept {
  try {
    return MaskedName(name);
  } catch (...) {
    return std::string();
  }
}

L1LogHandle* AsLog(L1Handle handle) {
  return static_cast<L1LogHandle*>(handle);
}

// The table is looked up by id on every call rather than kept in the handle. A null handle yields
// null, which makes the slot check return QUOR_ERR_NO_MODULE before anything reads the handle.
const L1ModuleFunctions* Wrapped(const L1LogHandle* h) {
  return h != nullptr ? L2GetModuleFunctions(h->moduleId) : nullptr;
}

// The arguments are evaluated only when a log is attached, so without one no block checksum is
// computed. The do/while form makes the macro a single statement.
#define LOG_LINE(h, ...)                                              \
  do {                                                                \
    if ((h)->log != nullptr) QuorLogFilePrint((h)->log, __VA_ARGS__); \
  } while (0)

// The logged form of a slot: empty slot -> 0xC0000030 and no line; else entry line, call,
// exit line.
#define WRAPPED_SLOT(h, slot)                                              \
  const L1ModuleFunctions* fns_ = Wrapped(h);                              \
  if (fns_ == nullptr || fns_->slot == nullptr) return QUOR_ERR_NO_MODULE; \
  auto slot_ = fns_->slot

int32_t BlockCrc(const L1LogHandle* h, const L1Block* block) {
  // A missing or empty block is logged as 0 instead of being read.
  if (block == nullptr || block->data == nullptr || block->size == 0) return 0;
  // The cast matches the %d in the log lines, so a checksum with its top bit set appears as a
  // negative number.
  return static_cast<int32_t>(Crc32Compute(h->crcTable, block->data, block->size));
}

// Picks the module for a file; 0 with its functions, or the open's failure.
QuorError ChooseModule(const char* name, int mode, QuorMemPool* memCtx, uint32_t* id,
                       const L1ModuleFunctions** fns) {
  // Every failure to find a module, including an id of 0, becomes the same error code; the cause
  // is not passed on.
  if (L2FindModuleForFile(id, name, mode, memCtx) != QUOR_OK || *id == 0) {
    return QUOR_ERR_MODULE_ID_RANGE;
  }
  *fns = L2GetModuleFunctions(*id);
  if (*fns == nullptr) return QUOR_ERR_MODULE_ID_RANGE;
  return QUOR_OK;
}

// Sets only the module id and the pool. The inner handle and the log are filled in by the open
// functions, and the later null tests on log depend on the allocation arriving zeroed.
L1LogHandle* NewLogHandle(uint32_t id, QuorMemPool* memCtx) {
  auto* h = static_cast<L1LogHandle*>(QuorMemAlloc(sizeof(L1LogHandle), memCtx));
  if (h == nullptr) return nullptr;
  h->moduleId = id;
  h->memCtx = memCtx;
  return h;
}

// The log is closed first because the handle holds the only pointer to it. The inner handle is not
// closed here; that has to be done before, or never have been opened.
void ReleaseLogHandle(L1LogHandle* h) {
  if (h->log != nullptr) QuorLogFileClose(&h->log);
  QuorMemFree(h, h->memCtx);
}

QuorError Log_InitModule(const L2ModuleList*) {
  return QUOR_OK;
}

const L1ModuleInfo kInfo = {1, 1, 1, 1, 1, 1, "logging", "logging module."};

const L1ModuleInfo* Log_GetModuleInfo() {
  return &kInfo;
}

// Gives the same score for every name without looking at the file.
QuorError Log_ProbeContainer(int* score, const char*, QuorMemPool*) {
  if (score == nullptr) return QUOR_ERR_GENERAL;
  *score = 100;
  return QUOR_OK;
}

// Opens the real container first and the log second, so a file that fails to open does not empty
// the log of an earlier session.
QuorError OpenContainerLogged(L1Handle* out, const char* name, QuorMemPool* memCtx) {
  if (out == nullptr) return QUOR_ERR_INVALID_ARG;
  uint32_t id = 0;
  const L1ModuleFunctions* fns = nullptr;
  const QuorError chosen = ChooseModule(name, L2_PROBE_READ, memCtx, &id, &fns);
  if (chosen != QUOR_OK) return chosen;
  // Tested before the handle is allocated, so this return has nothing to release.
  if (fns->OpenContainer == nullptr) return QUOR_ERR_NO_MODULE;
  L1LogHandle* h = NewLogHandle(id, memCtx);
  if (h == nullptr) return QUOR_ERR_NO_MEMORY;
  const QuorError r = fns->OpenContainer(&h->inner, name, memCtx);
  // Only negative results are failures. A positive one still hands out the handle and is returned
  // as it is.
  if (r < 0) {
    // Nothing is handed out for a failed open, so nothing may stay allocated either.
    ReleaseLogHandle(h);
    *out = nullptr;
    return r;
  }
  LogSwitch& sw = Switch();
  // The flag is read without the lock; the path is then read under it, so a simultaneous
  // L1LogEnable cannot change the string during the open.
  if (sw.enabled.load(std::memory_order_acquire)) {
    // The log is emptied by each open that writes it; the file layer has no appending mode.
    const QuorLogFileOptions options = {1, 1};
    std::lock_guard<std::mutex> lock(sw.mutex);
    // A log that cannot be opened does not fail the container: with a null log the handle works on
    // silently.
    if (QuorLogFileOpen(sw.path.c_str(), &options, &h->log) != QUOR_OK) h->log = nullptr;
  }
  // Must be ready before the first logged block, since BlockCrc reads it. Handles from
  // OpenUnlogged have no table built, but they have no log either, so their checksum is never
  // asked for.
  Crc32BuildTable(h->crcTable);
  *out = h;
  LOG_LINE(h, "OpenContainer:\nFile: %s\n", PrintableName(name).c_str());
  return r;
}

// The guard encloses the whole open because locking the mutex may throw, and exceptions should not
// pass through the module's function table.
QuorError Log_OpenContainer(L1Handle* out, const char* name, QuorMemPool* memCtx) {
  return QuorGuard([&] { return OpenContainerLogged(out, name, memCtx); });
}

// CreateContainer, OpenContainerEx and OpenContainerForWrite wrap without a log.
template <typename Open>
QuorError OpenUnlogged(L1Handle* out, const char* name, QuorMemPool* memCtx, int mode, Open open) {
  if (out == nullptr) return QUOR_ERR_INVALID_ARG;
  uint32_t id = 0;
  const L1ModuleFunctions* fns = nullptr;
  const QuorError chosen = ChooseModule(name, mode, memCtx, &id, &fns);
  if (chosen != QUOR_OK) return chosen;
  // The callback is used twice. With a null inner handle it only tells whether the slot exists, as
  // 1 or 0, so a module without it is refused before a handle is allocated.
  if (!open(fns, nullptr)) return QUOR_ERR_NO_MODULE;
  L1LogHandle* h = NewLogHandle(id, memCtx);
  if (h == nullptr) return QUOR_ERR_NO_MEMORY;
  // This second call does the real open, with the inner handle's address as its target.
  const QuorError r = open(fns, &h->inner);
  if (r < 0) {
    ReleaseLogHandle(h);
    *out = nullptr;
    return r;
  }
  *out = h;
  return r;
}

QuorError Log_CreateContainer(L1Handle* out, const char* name, QuorMemPool* memCtx) {
  return OpenUnlogged(out, name, memCtx, L2_PROBE_WRITE,
                      [&](const L1ModuleFunctions* f, L1Handle* inner) -> QuorError {
                        // The comparison result is returned as a number here and is not an error
                        // code: 1 means the slot is present.
                        if (inner == nullptr) return f->CreateContainer != nullptr;
                        return f->CreateContainer(inner, name, memCtx);
                      });
}

QuorError Log_OpenContainerEx(L1Handle* out, const char* name, QuorMemPool* memCtx,
                              uintptr_t source, uintptr_t extra) {
  return OpenUnlogged(out, name, memCtx, L2_PROBE_READ,
                      [&](const L1ModuleFunctions* f, L1Handle* inner) -> QuorError {
                        if (inner == nullptr) return f->OpenContainerEx != nullptr;
                        return f->OpenContainerEx(inner, name, memCtx, source, extra);
                      });
}

QuorError Log_OpenContainerForWrite(L1Handle* out, const char* name, QuorMemPool* memCtx) {
  return OpenUnlogged(out, name, memCtx, L2_PROBE_WRITE,
                      [&](const L1ModuleFunctions* f, L1Handle* inner) -> QuorError {
                        if (inner == nullptr) return f->OpenContainerForWrite != nullptr;
                        return f->OpenContainerForWrite(inner, name, memCtx);
                      });
}

// Closes the inner container, then releases the wrapper together with its log.
QuorError Log_CloseContainer(L1Handle handle) {
  L1LogHandle* h = AsLog(handle);
  // The macro declares fns_ and slot_ in the surrounding function, so it can be used only once per
  // function and must come before the first log line.
  WRAPPED_SLOT(h, CloseContainer);
  LOG_LINE(h, "CloseContainer Entry:\n");
  const QuorError r = slot_(h->inner);
  LOG_LINE(h, "CloseContainer Exit:\nQuorError: %d\n", r);
  // Has to follow the exit line, which still needs the log. The wrapper is released whatever the
  // inner close returned, so the handle must not be used again even after an error.
  ReleaseLogHandle(h);
  return r;
}

QuorError Log_SetTitle(L1Handle handle, int index) {
  L1LogHandle* h = AsLog(handle);
  WRAPPED_SLOT(h, SetTitle);
  LOG_LINE(h, "SetTitle Entry:\nTitleIndex %d\n", index);
  const QuorError r = slot_(h->inner, index);
  LOG_LINE(h, "SetTitle Exit:\nQuorError: %d\n", r);
  return r;
}

QuorError Log_SetMenu(L1Handle handle, int index) {
  L1LogHandle* h = AsLog(handle);
  WRAPPED_SLOT(h, SetMenu);
  LOG_LINE(h, "SetMenu Entry:\nMenuIndex %d\n", index);
  const QuorError r = slot_(h->inner, index);
  LOG_LINE(h, "SetMenu Exit:\nQuorError: %d\n", r);
  return r;
}

QuorError Log_GetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index) {
  L1LogHandle* h = AsLog(handle);
  WRAPPED_SLOT(h, GetInfo);
  LOG_LINE(h, "GetInfo Entry:\nQID: %s\nIndex: %d\n", L1LogQueryIdName(qid), index);
  const QuorError r = slot_(h->inner, qid, value, index);
  LOG_LINE(h, "GetInfo Exit:\nQuorError: %d\n", r);
  return r;
}

// The time is passed by pointer and logged on both sides of the call, so the exit line shows any
// change the module made to it. A null pointer is logged as 0.
QuorError Log_SetPosition(L1Handle handle, int blockType, int nStream, int64_t* time) {
  L1LogHandle* h = AsLog(handle);
  WRAPPED_SLOT(h, SetPosition);
  LOG_LINE(h, "SetPosition Entry:\nblockType: %d\nnStream: %d\nTime: %" PRId64 "\n", blockType,
           nStream, time != nullptr ? *time : 0);
  const QuorError r = slot_(h->inner, blockType, nStream, time);
  LOG_LINE(h, "SetPosition Exit:\nTime: %" PRId64 "\nQuorError: %d\n", time != nullptr ? *time : 0,
           r);
  return r;
}

QuorError Log_SetTitleActiveStream(L1Handle handle, int blockType, int nStream, int active) {
  L1LogHandle* h = AsLog(handle);
  WRAPPED_SLOT(h, SetTitleActiveStream);
  LOG_LINE(h, "SetTitleActiveStream Entry:\nblockType: %d\nnStream: %d\nbActive: %d\n", blockType,
           nStream, active);
  const QuorError r = slot_(h->inner, blockType, nStream, active);
  LOG_LINE(h, "SetTitleActiveStream Exit:\nQuorError: %d\n", r);
  return r;
}

// Type, stream and block are outputs, so they are logged only after the call. The inner result is
// returned unchanged, whether or not a log is attached.
QuorError Log_ReadNextBlock(L1Handle handle, int* blockType, int* nStream, L1Block* block) {
  L1LogHandle* h = AsLog(handle);
  WRAPPED_SLOT(h, ReadNextBlock);
  LOG_LINE(h, "ReadNextBlock Entry:\n");
  const QuorError r = slot_(h->inner, blockType, nStream, block);
  LOG_LINE(h,
           "ReadNextBlock Exit:\n*pBlockType: %d\n*pnStream: %d\nBlock Data CRC: %d\n"
           "Block Time: %" PRId64 "\nQuorError: %d\n",
           blockType != nullptr ? *blockType : 0, nStream != nullptr ? *nStream : 0,
           BlockCrc(h, block), block != nullptr ? block->time : 0, r);
  return r;
}

QuorError Log_ReadNextBlockByStream(L1Handle handle, int blockType, int nStream, L1Block* block) {
  L1LogHandle* h = AsLog(handle);
  WRAPPED_SLOT(h, ReadNextBlockByStream);
  LOG_LINE(h, "ReadNextBlockByStream Entry:\nblockType: %d\nnStream: %d\n", blockType, nStream);
  const QuorError r = slot_(h->inner, blockType, nStream, block);
  LOG_LINE(h,
           "ReadNextBlockByStream Exit:\nBlock Data CRC: %d\nBlock Time: %" PRId64
           "\nQuorError: %d\n",
           BlockCrc(h, block), block != nullptr ? block->time : 0, r);
  return r;
}

// Logs the time and stream before the call but no checksum, unlike the read functions.
QuorError Log_WriteNextBlock(L1Handle handle, int blockType, int nStream, L1Block* block) {
  L1LogHandle* h = AsLog(handle);
  WRAPPED_SLOT(h, WriteNextBlock);
  LOG_LINE(h, "WriteNextBlock Entry:\nblockType: %d\nBlock Time: %" PRId64 "\nnStream: %d\n",
           blockType, block != nullptr ? block->time : 0, nStream);
  const QuorError r = slot_(h->inner, blockType, nStream, block);
  LOG_LINE(h, "WriteNextBlock Exit:\nQuorError: %d\n", r);
  return r;
}

// The stream index is logged after the call, and a null pointer shows as -1. Layer 2's
// AddStreamCommon passes null, so its calls appear that way.
QuorError Log_AddStream(L1Handle handle, int blockType, void* format, int* nStreamOfType) {
  L1LogHandle* h = AsLog(handle);
  WRAPPED_SLOT(h, AddStream);
  LOG_LINE(h, "AddStream Entry:\nblockType: %d\n", blockType);
  const QuorError r = slot_(h->inner, blockType, format, nStreamOfType);
  LOG_LINE(h, "AddStream Exit:\n*nStreamOfType: %d\nQuorError: %d\n",
           nStreamOfType != nullptr ? *nStreamOfType : -1, r);
  return r;
}

QuorError Log_SetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index,
                      uintptr_t extra) {
  L1LogHandle* h = AsLog(handle);
  WRAPPED_SLOT(h, SetInfo);
  LOG_LINE(h, "SetInfo Entry:\nQID: %s\nIndex: %d\n", L1LogQueryIdName(qid), index);
  const QuorError r = slot_(h->inner, qid, value, index, extra);
  LOG_LINE(h, "SetInfo Exit:\nQuorError: %d\n", r);
  return r;
}

QuorError Log_AddTitle(L1Handle handle, int* titleId) {
  L1LogHandle* h = AsLog(handle);
  WRAPPED_SLOT(h, AddTitle);
  LOG_LINE(h, "AddTitle Entry:\n");
  const QuorError r = slot_(h->inner, titleId);
  LOG_LINE(h, "AddTitle Exit:\n*TitleID: %d\nQuorError: %d\n", titleId != nullptr ? *titleId : -1,
           r);
  return r;
}

QuorError Log_FinishTitle(L1Handle handle) {
  L1LogHandle* h = AsLog(handle);
  WRAPPED_SLOT(h, FinishTitle);
  LOG_LINE(h, "FinishTitle Entry:\n");
  const QuorError r = slot_(h->inner);
  LOG_LINE(h, "FinishTitle Exit:\nQuorError: %d\n", r);
  return r;
}

// Plain forwarding, without lines.
#define PLAIN_SLOT(name, params, args) \
  QuorError Log_##name params {        \
    L1LogHandle* h = AsLog(handle);    \
    WRAPPED_SLOT(h, name);             \
    return slot_ args;                 \
  }

// Each use expands to a complete function named Log_ plus the slot's name, which is why no
// semicolon follows. The argument list names h->inner first, so the module receives its own handle
// and not the wrapper.
PLAIN_SLOT(AddMenu, (L1Handle handle, uint32_t size, const void* data), (h->inner, size, data))
PLAIN_SLOT(AddMenuMedia, (L1Handle handle), (h->inner))
PLAIN_SLOT(SetMenuMedia, (L1Handle handle, int index), (h->inner, index))
PLAIN_SLOT(SetMenuPosition, (L1Handle handle, int blockType, int nStream, int64_t* time),
           (h->inner, blockType, nStream, time))
PLAIN_SLOT(SetMenuActiveStream, (L1Handle handle, int blockType, int nStream, int active),
           (h->inner, blockType, nStream, active))
PLAIN_SLOT(ReadNextMenuBlock, (L1Handle handle, int* blockType, int* nStream, L1Block* block),
           (h->inner, blockType, nStream, block))
PLAIN_SLOT(ReadNextMenuBlockByStream, (L1Handle handle, int blockType, int nStream, L1Block* block),
           (h->inner, blockType, nStream, block))
PLAIN_SLOT(WriteNextMenuBlock, (L1Handle handle, int blockType, int nStream, L1Block* block),
           (h->inner, blockType, nStream, block))
PLAIN_SLOT(AddMenuStream, (L1Handle handle, int blockType, void* format, int* nStreamOfType),
           (h->inner, blockType, format, nStreamOfType))
PLAIN_SLOT(FinishMenuMedia, (L1Handle handle), (h->inner))
PLAIN_SLOT(FinishMenu, (L1Handle handle), (h->inner))

#undef PLAIN_SLOT
#undef WRAPPED_SLOT
#undef LOG_LINE

constexpr L1ModuleFunctions MakeFunctions() {
  // Value-initialised, so a slot that is not assigned below is null and callers that test slots
  // see it as absent.
  L1ModuleFunctions f{};
  f.InitModule = Log_InitModule;
  f.GetModuleInfo = Log_GetModuleInfo;
  f.ProbeContainer = Log_ProbeContainer;
  f.OpenContainer = Log_OpenContainer;
  f.CreateContainer = Log_CreateContainer;
  f.OpenContainerEx = Log_OpenContainerEx;
  f.OpenContainerForWrite = Log_OpenContainerForWrite;
  f.CloseContainer = Log_CloseContainer;
  f.SetTitle = Log_SetTitle;
  f.SetMenu = Log_SetMenu;
  f.GetInfo = Log_GetInfo;
  f.SetPosition = Log_SetPosition;
  f.SetTitleActiveStream = Log_SetTitleActiveStream;
  f.ReadNextBlock = Log_ReadNextBlock;
  f.ReadNextBlockByStream = Log_ReadNextBlockByStream;
  f.WriteNextBlock = Log_WriteNextBlock;
  f.AddStream = Log_AddStream;
  f.SetInfo = Log_SetInfo;
  f.AddTitle = Log_AddTitle;
  f.AddMenu = Log_AddMenu;
  f.AddMenuMedia = Log_AddMenuMedia;
  f.SetMenuMedia = Log_SetMenuMedia;
  f.SetMenuPosition = Log_SetMenuPosition;
  f.SetMenuActiveStream = Log_SetMenuActiveStream;
  f.ReadNextMenuBlock = Log_ReadNextMenuBlock;
  f.ReadNextMenuBlockByStream = Log_ReadNextMenuBlockByStream;
  f.WriteNextMenuBlock = Log_WriteNextMenuBlock;
  f.AddMenuStream = Log_AddMenuStream;
  f.FinishTitle = Log_FinishTitle;
  f.FinishMenuMedia = Log_FinishMenuMedia;
  f.FinishMenu = Log_FinishMenu;
  return f;
}

// Evaluated at compile time, so the table is complete before any static initialiser runs.
constexpr L1ModuleFunctions kFunctions = MakeFunctions();

}  // namespace

// The extern is needed because a const object at namespace scope is otherwise visible only inside
// its own source file.
extern const L1ModuleEntry L1LogModule = {L1_MODULE_LOGGING, &kInfo, &kFunctions};

// Stores the path and turns logging on for containers opened from now on; handles that are already
// open do not gain a log. A null path selects the default file, while an empty one is refused.
QuorError L1LogEnable(const char* path) {
  const char* p = path != nullptr ? path : L1_LOG_DEFAULT_FILE;
  // The bounded length stops at 4096 characters, so an overlong or unterminated string is refused
  // without reading further.
  const size_t length = strnlen(p, kMaxLogPath);
  if (length == 0 || length >= kMaxLogPath) return QUOR_ERR_INVALID_ARG;
  LogSwitch& sw = Switch();
  std::lock_guard<std::mutex> lock(sw.mutex);
  try {
    sw.path.assign(p, length);
  } catch (...) {
    return QUOR_ERR_NO_MEMORY;
  }
  // Set only after the path is in place, so a thread that sees the flag finds the new path. If
  // storing the path fails, the flag keeps its earlier value.
  sw.enabled.store(true, std::memory_order_release);
  return QUOR_OK;
}

// Affects later opens only. A handle that already has a log goes on writing to it until it is
// closed, because the log lines test the handle and not this flag.
void L1LogDisable() {
  Switch().enabled.store(false, std::memory_order_release);
}

bool L1LogIsEnabled() {
  return Switch().enabled.load(std::memory_order_acquire);
}

// Returns the known name, or the id as a signed decimal number if it has none; 0xFFFFFFFF becomes
// "-1".
const char* L1LogQueryIdName(uint32_t qid) {
  const char* name = VekQueryIdName(qid);
  if (name != nullptr) return name;
  // One buffer per thread, so the text lasts only until the same thread asks for another unnamed
  // id. The longest number, -2147483648, takes 12 bytes with its terminator and fits.
  thread_local char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "%d", static_cast<int32_t>(qid));
  return buffer;
}
