// Test modules for layer 2: a recording write module whose every slot can be switched off or
// made to fail, a fake reading module, and helpers that reset the process-wide registry and
// drive the queued write path the way the muxer does.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/l1_module.h"
#include "framework/l2_api.h"
#include "framework/l2_registry.h"
#include "framework/query_ids.h"

namespace l2test {

// Empties the registry: a failed registration marks it uninitialised, so the next one clears
// the table first.
inline void ResetRegistry() {
  // Value-initialised, so InitModule is null and registering an entry with this table fails with
  // QUOR_ERR_MODULE_NO_INIT.
  static const L1ModuleFunctions noInit{};
  // The id must be one the table accepts, because an id outside it is skipped without an error and
  // the registry would not be marked uninitialised.
  static L1ModuleEntry broken = {1, nullptr, &noInit};
  static L1ModuleEntry* brokenEntries[] = {&broken};
  static const L2ModuleList brokenList = {0, brokenEntries, nullptr, 1, 0};
  // The failure is the purpose of this call, so its result is dropped.
  L2RegisterModules(&brokenList);
  static const L2ModuleList empty = {0, nullptr, nullptr, 0, 0};
  // With a count of 0 this clears the old entries and adds none. Without it the table would keep
  // what was registered before the failure until some later registration.
  L2RegisterModules(&empty);
}

// Registers the entries (after emptying the registry).
inline QuorError RegisterOnly(std::vector<const L1ModuleEntry*> entries) {
  // Comes before the static storage is refilled, so the old entries are gone from the registry by
  // the time their array is overwritten.
  ResetRegistry();
  // Static so that the array and the list outlive the call. There is one of each, so every call
  // replaces the list of the one before.
  static std::vector<L1ModuleEntry*> storage;
  static L2ModuleList list;
  storage.clear();
  // The list type wants pointers to non-const entries, while callers may pass const ones; the cast
  // bridges the two.
  for (const L1ModuleEntry* e : entries) storage.push_back(const_cast<L1ModuleEntry*>(e));
  list = {0, storage.data(), nullptr, static_cast<int32_t>(storage.size()), 0};
  return L2RegisterModules(&list);
}

// One write as the module saw it. The payload and side data are copied, since the block's buffers
// belong to the caller and may change or vanish after the call; `where` keeps the bare address,
// for comparing and not for reading.
struct WriteRecord {
  int kind;
  int number;
  int64_t time;
  int64_t duration;
  uint32_t flags;
  uint32_t extraKind;
  std::vector<uint8_t> data;
  std::vector<uint8_t> side;
  const uint8_t* where = nullptr;  // the block's data pointer as the module got it
};

// A write module that records what reaches it. One instance is current at a time; its slots
// are trampolines to it.
class RecordingModule {
 public:
  // The newest instance becomes the current one, and from then on the slots of an older one act on
  // the newer too. The knobs and the info can still be changed after construction.
  explicit RecordingModule(uint32_t id = L1_MODULE_MKV_WRITE, const char* extension = ".rec") {
    current_ = this;
    info = {0, 1, 0, 1, 0, 0, extension, "recording write module."};
    // Slots not assigned below stay null, which stands for an entry point the module does not
    // have.
    std::memset(&fns, 0, sizeof(fns));
    fns.InitModule = [](const L2ModuleList*) { return current_->initResult; };
    fns.GetModuleInfo = []() -> const L1ModuleInfo* { return &current_->info; };
    fns.ProbeContainer = [](int* score, const char* name, QuorMemPool*) -> QuorError {
      if (score == nullptr || name == nullptr) return -1;
      const char* dot = std::strrchr(name, '.');
      *score = dot != nullptr && std::strcmp(dot, current_->info.extensions) == 0 ? 100 : 0;
      return 0;
    };
    fns.CreateContainer = [](L1Handle* out, const char* name, QuorMemPool*) -> QuorError {
      current_->calls.push_back(std::string("CreateContainer ") + (name ? name : "(null)"));
      // Checked before the handle is written, so a failing create leaves the caller's output
      // untouched.
      if (current_->createResult != 0) return current_->createResult;
      *out = &current_->instance_;
      return 0;
    };
    fns.CreateContainerOnStream = [](L1Handle* out, bufstream_tt*, QuorMemPool*) -> QuorError {
      current_->calls.push_back("CreateContainerOnStream");
      *out = &current_->instance_;
      return 0;
    };
    fns.CloseContainer = [](L1Handle h) -> QuorError {
      current_->calls.push_back("CloseContainer");
      current_->lastHandle = h;
      return current_->closeResult;
    };
    fns.SetTitle = [](L1Handle, int index) -> QuorError {
      current_->calls.push_back("SetTitle " + std::to_string(index));
      return 0;
    };
    fns.GetInfo = [](L1Handle, uint32_t qid, L1QueryValue* value, int index) -> QuorError {
      current_->calls.push_back("GetInfo " + std::to_string(qid) + " " + std::to_string(index));
      // Turns the query into the block type that keys `interleave`. The index is only logged, so
      // every stream of a type gets the same answer. Other queries become 0 and normally find
      // nothing.
      int kind = qid == VEK_QID_INTERLEAVE_VID_INFO   ? L1_BLOCK_VIDEO
                 : qid == VEK_QID_INTERLEAVE_AUD_INFO ? L1_BLOCK_AUDIO
                 : qid == VEK_QID_INTERLEAVE_SUB_INFO ? L1_BLOCK_SUBTITLE
                                                      : 0;
      auto it = current_->interleave.find(kind);
      // With the default of 0 an unanswered query counts as success and leaves the value as it
      // was; a test sets an error to model a writer that cannot answer.
      if (it == current_->interleave.end()) return current_->unansweredGetInfo;
      value->valueType = 0x0b;
      // Hands out a pointer into the map. Map nodes do not move when others are inserted, so it
      // holds until that entry is erased or the module goes away.
      value->value.ptr = &it->second;
      return 0;
    };
    fns.WriteNextBlock = [](L1Handle, int kind, int number, L1Block* b) -> QuorError {
      return current_->Record(kind, number, b);
    };
    // Menu blocks land in the same `writes` list, and nothing in a record tells them from title
    // blocks.
    fns.WriteNextMenuBlock = fns.WriteNextBlock;
    fns.AddStream = [](L1Handle, int kind, void*, int* n) -> QuorError {
      current_->calls.push_back("AddStream " + std::to_string(kind));
      current_->addStreamCalls++;
      // Numbers run across all types: a video stream added first gets 0 and an audio stream after
      // it gets 1. The counter also rises when addStreamResult is a failure, and menu streams
      // share it.
      if (n != nullptr) *n = current_->addStreamCalls - 1;
      return current_->addStreamResult;
    };
    fns.AddMenuStream = fns.AddStream;
    fns.SetInfo = [](L1Handle, uint32_t qid, L1QueryValue*, int index, uintptr_t) -> QuorError {
      current_->calls.push_back("SetInfo " + std::to_string(qid) + " " + std::to_string(index));
      return 0;
    };
    fns.AddTitle = [](L1Handle, int* id) -> QuorError {
      current_->calls.push_back("AddTitle");
      if (id != nullptr) *id = current_->titles++;
      return 0;
    };
    fns.FinishTitle = [](L1Handle) -> QuorError {
      current_->calls.push_back("FinishTitle");
      return current_->finishResult;
    };
    fns.FinishMenu = [](L1Handle) -> QuorError {
      current_->calls.push_back("FinishMenu");
      return 0;
    };
    // Holds pointers to the members, so a test can null a slot or change the info even after
    // registering, and the registry sees it.
    entry = {id, &info, &fns};
  }
  ~RecordingModule() {
    // Only the current instance clears the pointer, so destroying an older one does not disturb a
    // newer. The older one is not restored when the newer goes, and its slots must not be called
    // after that.
    if (current_ == this) current_ = nullptr;
  }
  // A copy's entry would still point at the info and functions of the original, so copying is
  // ruled out.
  RecordingModule(const RecordingModule&) = delete;
  RecordingModule& operator=(const RecordingModule&) = delete;

  QuorError Register() { return RegisterOnly({&entry}); }

  // Copies the block first and then decides whether the write fails; a failed write leaves no
  // record, only a higher `failed`.
  QuorError Record(int kind, int number, const L1Block* b) {
    WriteRecord r;
    r.kind = kind;
    r.number = number;
    r.time = b->time;
    r.duration = b->duration;
    r.flags = b->flags;
    r.extraKind = b->extraKind;
    r.where = b->data;
    // An empty block may carry a null pointer, so its data is not touched.
    if (b->size != 0) r.data.assign(b->data, b->data + b->size);
    if (b->sideSize != 0) r.side.assign(b->sideData, b->sideData + b->sideSize);
    // The index of this attempt is the number of recorded writes plus the failed ones. With
    // failWritesFrom 2 and failWrites 3, attempts 0 and 1 are recorded, attempts 2, 3 and 4 fail,
    // and attempt 5 is recorded again because failWrites has reached 0. A negative failWritesFrom
    // turns this off.
    if (failWritesFrom >= 0 && static_cast<int>(writes.size() + failed) >= failWritesFrom &&
        failWrites > 0) {
      failWrites--;
      failed++;
      if (writeErrno != 0) errno = writeErrno;
      return writeFailure;
    }
    writes.push_back(std::move(r));
    return 0;
  }

  // Bytes written for one stream, in order.
  std::vector<uint8_t> Bytes(int kind, int number = 0) const {
    std::vector<uint8_t> out;
    for (const auto& w : writes) {
      // Joins the payloads regardless of how they were split into writes, so a test can compare
      // the whole stream with what it fed in.
      if (w.kind == kind && w.number == number) out.insert(out.end(), w.data.begin(), w.data.end());
    }
    return out;
  }

  L1ModuleInfo info;
  L1ModuleFunctions fns;
  L1ModuleEntry entry;
  std::vector<WriteRecord> writes;
  std::vector<std::string> calls;
  std::map<int, L1InterleaveInfo> interleave;  // by block type
  QuorError unansweredGetInfo = 0;             // result of an interleave query without an answer
  QuorError initResult = 0;
  QuorError createResult = 0;
  QuorError closeResult = 0;
  QuorError addStreamResult = 0;
  QuorError finishResult = 0;
  int addStreamCalls = 0;
  int titles = 0;
  // Failing writes: from the write with this index on (counting failed ones), `failWrites`
  // times.
  int failWritesFrom = -1;
  int failWrites = 0;
  int failed = 0;
  QuorError writeFailure = -5;
  int writeErrno = 0;  // errno a failing write leaves behind (0: untouched)
  L1Handle lastHandle = nullptr;

 private:
  // An inline static needs no definition in a source file, and every test file that includes this
  // header shares the one pointer.
  static inline RecordingModule* current_ = nullptr;
  // Its value is never used; its address serves as the module's handle.
  int instance_ = 0;
};

// A module with every slot filled: each records its name and arguments (and whether it got its
// own handle) and answers a result of its own, so that forwarding can be checked slot by slot.
class SlotModule {
 public:
  // As in RecordingModule, the newest instance receives all calls. The stream, title and menu
  // slots each return a number of their own from 101 to 124, so a call forwarded to the wrong slot
  // shows both in the log and in the result.
  explicit SlotModule(uint32_t id = L1_MODULE_AC3_READ, const char* extension = ".ac3",
                      bool reads = true) {
    current_ = this;
    info = {reads ? 1u : 0u, reads ? 0u : 1u, reads ? 1u : 0u, 1, 1, 1, extension, "slot module."};
    std::memset(&fns, 0, sizeof(fns));
    fns.InitModule = [](const L2ModuleList*) -> QuorError { return 0; };
    fns.GetModuleInfo = []() -> const L1ModuleInfo* { return &current_->info; };
    fns.ProbeContainer = [](int* score, const char* name, QuorMemPool*) -> QuorError {
      if (score == nullptr || name == nullptr) return -1;
      const char* dot = std::strrchr(name, '.');
      *score = dot != nullptr && std::strcmp(dot, current_->info.extensions) == 0 ? 100 : 0;
      return 0;
    };
    fns.OpenContainer = [](L1Handle* out, const char* name, QuorMemPool*) -> QuorError {
      // The name goes straight into a std::string and must not be null, here and in the other open
      // and create slots. The handle is handed out even when openResult is a failure.
      current_->Call("OpenContainer " + std::string(name));
      *out = current_->Own();
      return current_->openResult;
    };
    fns.CreateContainer = [](L1Handle* out, const char* name, QuorMemPool*) -> QuorError {
      current_->Call("CreateContainer " + std::string(name));
      *out = current_->Own();
      return current_->openResult;
    };
    fns.OpenContainerEx = [](L1Handle* out, const char* name, QuorMemPool*, uintptr_t a,
                             uintptr_t b) -> QuorError {
      current_->Call("OpenContainerEx " + std::string(name) + " " + std::to_string(a) + " " +
                     std::to_string(b));
      *out = current_->Own();
      return current_->openResult;
    };
    fns.OpenContainerForWrite = [](L1Handle* out, const char* name, QuorMemPool*) -> QuorError {
      current_->Call("OpenContainerForWrite " + std::string(name));
      *out = current_->Own();
      return current_->openResult;
    };
    fns.CloseContainer = [](L1Handle h) { return current_->Slot(h, "CloseContainer", 101); };
    fns.SetTitle = [](L1Handle h, int i) {
      return current_->Slot(h, "SetTitle " + std::to_string(i), 102);
    };
    fns.SetMenu = [](L1Handle h, int i) {
      return current_->Slot(h, "SetMenu " + std::to_string(i), 103);
    };
    fns.GetInfo = [](L1Handle h, uint32_t qid, L1QueryValue*, int i) {
      return current_->Slot(h, "GetInfo " + std::to_string(qid) + " " + std::to_string(i), 104);
    };
    fns.SetPosition = [](L1Handle h, int t, int n, int64_t* time) {
      // Logs the incoming time and hands back one more: 10 is logged as 10 and returned as 11.
      // This checks that the pointer is passed on in both directions. A null pointer is logged as
      // -1.
      const int64_t before = time != nullptr ? *time : -1;
      if (time != nullptr) *time = before + 1;
      return current_->Slot(h, "SetPosition " + Args(t, n) + " " + std::to_string(before), 105);
    };
    fns.SetTitleActiveStream = [](L1Handle h, int t, int n, int a) {
      return current_->Slot(h, "SetTitleActiveStream " + Args(t, n) + " " + std::to_string(a), 106);
    };
    fns.ReadNextBlock = [](L1Handle h, int* t, int* n, L1Block* b) {
      if (t != nullptr) *t = 1;
      if (n != nullptr) *n = 0;
      current_->FillBlock(b);
      // The result comes from readResult, 107 unless a test changes it, so that reading can also
      // be made to succeed or end.
      return current_->Slot(h, "ReadNextBlock", current_->readResult);
    };
    fns.ReadNextBlockByStream = [](L1Handle h, int t, int n, L1Block* b) {
      current_->FillBlock(b);
      return current_->Slot(h, "ReadNextBlockByStream " + Args(t, n), 108);
    };
    fns.WriteNextBlock = [](L1Handle h, int t, int n, L1Block* b) {
      // Reads the time through the block, which must not be null here; the menu write slot below
      // ignores its block.
      return current_->Slot(h, "WriteNextBlock " + Args(t, n) + " " + std::to_string(b->time), 109);
    };
    fns.AddStream = [](L1Handle h, int t, void*, int* n) {
      // A fixed number that differs from a usual first stream number, so the caller can see that
      // the module's answer came through.
      if (n != nullptr) *n = 4;
      return current_->Slot(h, "AddStream " + std::to_string(t), 110);
    };
    fns.SetInfo = [](L1Handle h, uint32_t qid, L1QueryValue*, int i, uintptr_t extra) {
      return current_->Slot(
          h,
          "SetInfo " + std::to_string(qid) + " " + std::to_string(i) + " " + std::to_string(extra),
          111);
    };
    fns.AddTitle = [](L1Handle h, int* id) {
      if (id != nullptr) *id = 7;
      return current_->Slot(h, "AddTitle", 112);
    };
    fns.AddMenu = [](L1Handle h, uint32_t size, const void*) {
      return current_->Slot(h, "AddMenu " + std::to_string(size), 113);
    };
    fns.AddMenuMedia = [](L1Handle h) { return current_->Slot(h, "AddMenuMedia", 114); };
    fns.SetMenuMedia = [](L1Handle h, int i) {
      return current_->Slot(h, "SetMenuMedia " + std::to_string(i), 115);
    };
    fns.SetMenuPosition = [](L1Handle h, int t, int n, int64_t*) {
      // The time pointer is neither read nor changed, unlike in SetPosition.
      return current_->Slot(h, "SetMenuPosition " + Args(t, n), 116);
    };
    fns.SetMenuActiveStream = [](L1Handle h, int t, int n, int a) {
      return current_->Slot(h, "SetMenuActiveStream " + Args(t, n) + " " + std::to_string(a), 117);
    };
    fns.ReadNextMenuBlock = [](L1Handle h, int*, int*, L1Block*) {
      return current_->Slot(h, "ReadNextMenuBlock", 118);
    };
    fns.ReadNextMenuBlockByStream = [](L1Handle h, int t, int n, L1Block*) {
      return current_->Slot(h, "ReadNextMenuBlockByStream " + Args(t, n), 119);
    };
    fns.WriteNextMenuBlock = [](L1Handle h, int t, int n, L1Block*) {
      return current_->Slot(h, "WriteNextMenuBlock " + Args(t, n), 120);
    };
    fns.AddMenuStream = [](L1Handle h, int t, void*, int*) {
      return current_->Slot(h, "AddMenuStream " + std::to_string(t), 121);
    };
    fns.FinishTitle = [](L1Handle h) { return current_->Slot(h, "FinishTitle", 122); };
    fns.FinishMenuMedia = [](L1Handle h) { return current_->Slot(h, "FinishMenuMedia", 123); };
    fns.FinishMenu = [](L1Handle h) { return current_->Slot(h, "FinishMenu", 124); };
    entry = {id, &info, &fns};
  }
  ~SlotModule() {
    if (current_ == this) current_ = nullptr;
  }
  SlotModule(const SlotModule&) = delete;
  SlotModule& operator=(const SlotModule&) = delete;

  static std::string Args(int t, int n) { return std::to_string(t) + " " + std::to_string(n); }
  L1Handle Own() { return &instance_; }
  void Call(const std::string& what) { calls.push_back(what); }
  QuorError Slot(L1Handle h, const std::string& what, QuorError result) {
    // The handle must be the one given out by Own. If the caller passes anything else, such as its
    // own container handle, the log entry gets a suffix and the text comparison in the test fails.
    calls.push_back(h == &instance_ ? what : what + " (foreign handle)");
    return result;
  }
  void FillBlock(L1Block* b) {
    if (b == nullptr) return;
    // Lends the module's own buffer, which stays valid until blockData changes or the module is
    // destroyed. Only data, size and time are set; the other fields keep what the caller had
    // there.
    b->data = blockData.data();
    b->size = static_cast<uint32_t>(blockData.size());
    b->time = blockTime;
  }
  std::string last() const { return calls.empty() ? "" : calls.back(); }

  L1ModuleInfo info;
  L1ModuleFunctions fns;
  L1ModuleEntry entry;
  std::vector<std::string> calls;
  QuorError openResult = 0;
  QuorError readResult = 107;
  std::vector<uint8_t> blockData = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  int64_t blockTime = 42;

 private:
  static inline SlotModule* current_ = nullptr;
  int instance_ = 0;
};

// Stream formats.
inline L1VideoFormat VideoFormat(uint32_t width = 16, uint32_t height = 16) {
  L1VideoFormat f;
  // Zeroes the fields not named below, so two formats made with the same arguments hold the same
  // values.
  std::memset(&f, 0, sizeof(f));
  f.recordType = L1_VIDEO_FORMAT_TYPE;
  // Rate over scale gives the frame rate: 10000000 / 400000 is 25 frames a second, which fits
  // blocks with a duration of 400000.
  f.rate = 10000000;
  f.scale = 400000;
  f.width = width;
  f.height = height;
  f.bitsPerPixel = 24;
  return f;
}

inline L1AudioFormat AudioFormat(uint32_t avgBytesPerSec, uint16_t blockAlign = 1,
                                 uint16_t tag = WAVE_FORMAT_TAG_AAC) {
  L1AudioFormat f;
  std::memset(&f, 0, sizeof(f));
  f.recordType = L1_AUDIO_FORMAT_TYPE;
  f.formatTag = tag;
  f.channels = 2;
  f.sampleRate = 48000;
  // Given by the caller without a default, and not derived from the channels or the sample rate.
  f.avgBytesPerSec = avgBytesPerSec;
  f.blockAlign = blockAlign;
  return f;
}

inline L1SubtitleFormat SubtitleFormat() {
  L1SubtitleFormat f;
  std::memset(&f, 0, sizeof(f));
  f.recordType = L1_SUBTITLE_FORMAT_TYPE;
  // Rate and scale are equal, so one unit lasts one second.
  f.rate = 10000000;
  f.scale = 10000000;
  return f;
}

// One block of a source stream; its bytes are a recognisable pattern.
struct SourceBlock {
  // The first three members have no default and are meant to be given in braces, as Blocks does;
  // flags and side data can be left out.
  uint32_t size;
  int64_t time;
  int64_t duration;
  uint32_t flags = 0;
  std::vector<uint8_t> side = {};
};

// The same size and seed always give the same bytes, so a test can rebuild a block to compare it.
// The unsigned arithmetic wraps around by definition.
inline std::vector<uint8_t> Pattern(uint32_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    // Takes the top byte, because the low bits of such a generator repeat after very few steps.
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

// Blocks of equal size and duration from time `start` on.
inline std::vector<SourceBlock> Blocks(int count, uint32_t size, int64_t duration,
                                       int64_t start = 0) {
  std::vector<SourceBlock> out;
  // Block i starts where the one before ends: three blocks of 400000 from 0 start at 0, 400000 and
  // 800000. The product is computed in 64 bits because duration is.
  for (int i = 0; i < count; ++i) out.push_back({size, start + i * duration, duration});
  return out;
}

// One input stream for Drive. Kind and number must match a stream added to the title, and each
// pair should occur once, since Drive looks the source up by them.
struct Source {
  Source(int k, int n, std::vector<SourceBlock> b) : kind(k), number(n), blocks(std::move(b)) {}
  int kind;
  int number;
  std::vector<SourceBlock> blocks;
  // Index of the next block to feed; once it equals the number of blocks, Drive ends the stream.
  size_t next = 0;
  std::vector<uint8_t> accepted;  // bytes layer 2 took
};

struct DriveResult {
  // Stays 0 when the loop stops for another reason than the result of L2WriteQueuedBlock, so a
  // test should look at `failures` too.
  QuorError end = 0;  // -9 when the title completed
  int steps = 0;
  std::vector<std::string> failures;
};

// The muxer's write loop: ask which stream to feed, feed it (or end it when its source is
// exhausted), then let layer 2 write what is due; until -9.
inline DriveResult Drive(L2Container* h, std::vector<Source>& sources, int maxSteps = 100000) {
  DriveResult result;
  // The bound keeps a title that never completes from hanging the test. Reaching it leaves end at
  // 0, no failures, and steps equal to maxSteps.
  for (; result.steps < maxSteps; ++result.steps) {
    int kind = 0;
    int number = -1;
    const QuorError pick = L2GetNextStream(h, &kind, &number);
    if (pick < 0) {
      result.failures.push_back("GetNextStream " + std::to_string(pick));
      break;
    }
    // Only 0 names a stream to feed. A positive answer skips the feeding and goes straight to the
    // queued write below.
    if (pick == 0) {
      Source* src = nullptr;
      for (auto& s : sources) {
        if (s.kind == kind && s.number == number) src = &s;
      }
      if (src == nullptr) {
        result.failures.push_back("asked for an unknown stream");
        break;
      }
      if (src->next < src->blocks.size()) {
        const SourceBlock& sb = src->blocks[src->next];
        // The seed mixes kind, number and block index, so blocks differ from each other and a
        // swapped, lost or repeated one shows in the bytes.
        std::vector<uint8_t> bytes =
            Pattern(sb.size, static_cast<uint32_t>(src->kind * 1000003 + src->number * 7919 +
                                                   static_cast<int>(src->next)));
        L1Block block;
        // Zeroed first, so that a block without side data carries a null side pointer and a size
        // of 0.
        std::memset(&block, 0, sizeof(block));
        block.data = bytes.data();
        block.size = sb.size;
        block.bufferSize = sb.size;
        block.time = sb.time;
        block.duration = sb.duration;
        block.flags = sb.flags;
        // The side data, like `bytes`, lives only for this pass of the loop, while the block may
        // be written in a later one. Layer 2 must therefore have taken its own copy by the time
        // the call returns.
        std::vector<uint8_t> side = sb.side;
        if (!side.empty()) {
          block.extraKind = L1_BLOCK_EXTRA_SIDE_DATA;
          block.sideData = side.data();
          block.sideSize = static_cast<uint32_t>(side.size());
        }
        const QuorError q = L2WriteNextBlock(h, kind, number, &block);
        // Both 0 and 1 mean that the block was taken; anything else, positive or negative, stops
        // the loop.
        if (q != 0 && q != 1) {
          result.failures.push_back("WriteNextBlock " + std::to_string(q));
          break;
        }
        // Recorded only after layer 2 took the block, so `accepted` is what the module's Bytes
        // should hold once the title is complete.
        src->accepted.insert(src->accepted.end(), bytes.begin(), bytes.end());
        src->next++;
      } else {
        // A source without blocks is ended the first time it is asked for, and nothing is ever fed
        // to it.
        const QuorError e = L2EndStream(h, kind, number);
        if (e < 0) {
          result.failures.push_back("EndStream " + std::to_string(e));
          break;
        }
      }
    }
    // Runs in every pass, whether or not something was fed, so the queue can drain while no stream
    // needs input.
    const QuorError w = L2WriteQueuedBlock(h);
    // Tested before the general check, since the end code is negative itself and would be taken
    // for a failure.
    if (w == QUOR_ERR_EOF) {
      result.end = w;
      break;
    }
    if (w < 0) {
      result.failures.push_back("WriteQueuedBlock " + std::to_string(w));
      result.end = w;
      break;
    }
  }
  return result;
}

// Kinds of the writes as runs, e.g. "A1 V12 A1": one letter per block type and the run length.
inline std::string Runs(const std::vector<WriteRecord>& writes) {
  // Stream numbers are ignored, so neighbouring writes of two audio streams form one run. The
  // writes A, V, V, A give "A1 V2 A1".
  std::string out;
  char last = 0;
  int run = 0;
  auto flush = [&] {
    // Nothing is pending before the first write, whose letter differs from the initial 0, or when
    // there are no writes at all; the latter gives an empty string.
    if (run == 0) return;
    if (!out.empty()) out += ' ';
    out += last;
    out += std::to_string(run);
  };
  for (const auto& w : writes) {
    const char c = w.kind == L1_BLOCK_AUDIO      ? 'A'
                   : w.kind == L1_BLOCK_VIDEO    ? 'V'
                   : w.kind == L1_BLOCK_SUBTITLE ? 'S'
                                                 : 'M';
    if (c != last) {
      flush();
      last = c;
      run = 0;
    }
    run++;
  }
  // The loop flushes only when the letter changes, so the last run is still pending here.
  flush();
  return out;
}

}  // namespace l2test
