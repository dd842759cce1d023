// A recording write module standing in for the output containers (ids 8, 11 and 13), and a
// host whose callbacks record every message, for the muxer's tests.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "framework/l1_module.h"
#include "framework/l2_api.h"
#include "framework/l2_registry.h"
#include "framework/query_ids.h"
#include "vekmux/vekmux.h"

namespace muxtest {

// Routes calls made through a table of plain function pointers to one recording object, found
// through the static current_, and keeps what each call passed for a test to read afterwards.
// Register puts that table in the registry under three module ids, so a single object answers for
// all of them. The result fields, set beforehand by the test, decide what the functions return.
// Host works apart from this: Lookup hands out its static callbacks by name, and each of them gets
// its Host back through the context pointer.
struct SetInfoCall {
  uint32_t qid;
  int index;
  uint32_t valueType;
  uint32_t size;
  uint64_t number;             // the value word as a number
  // Copied during the call, so it stays readable after the caller's record is gone; empty when the
  // pointer is null or the id is of another type.
  std::vector<uint8_t> bytes;  // the record the value points to (records and texts)
  uintptr_t extra;
};

struct AddStreamCall {
  int kind;
  // The raw bytes of the format structure, whose length depends on kind.
  std::vector<uint8_t> format;
};

// Every call that reaches the module, in order, by name; SetInfo and AddStream also in detail.
class FakeContainer {
 public:
  FakeContainer() {
    // Lambdas must capture nothing to become function pointers, so they reach the object through
    // current_. Building a second FakeContainer sends the calls of both to the newer one.
    current_ = this;
    info = {0, 1, 0, 0, 0, 0, ".fake", "fake write module."};
    // Functions not assigned below stay null.
    std::memset(&fns, 0, sizeof(fns));
    fns.InitModule = [](const L2ModuleList*) -> QuorError { return 0; };
    fns.GetModuleInfo = []() -> const L1ModuleInfo* { return &current_->info; };
    fns.ProbeContainer = [](int* score, const char*, QuorMemPool*) -> QuorError {
      if (score != nullptr) *score = 0;
      return 0;
    };
    fns.CreateContainer = [](L1Handle* out, const char* name, QuorMemPool*) -> QuorError {
      current_->Call(std::string("CreateContainer ") + (name ? name : "(null)"));
      // A failing create is still recorded, but returns before the caller's handle is written.
      if (current_->createResult != 0) return current_->createResult;
      *out = &current_->handle_;
      return 0;
    };
    fns.CreateContainerOnStream = [](L1Handle* out, bufstream_tt* bs, QuorMemPool*) -> QuorError {
      current_->Call("CreateContainerOnStream");
      current_->stream = bs;
      if (current_->createResult != 0) return current_->createResult;
      *out = &current_->handle_;
      return 0;
    };
    fns.CloseContainer = [](L1Handle) -> QuorError {
      current_->Call("CloseContainer");
      return current_->closeResult;
    };
    fns.SetTitle = [](L1Handle, int index) -> QuorError {
      current_->Call("SetTitle " + std::to_string(index));
      return current_->setTitleResult;
    };
    fns.GetInfo = [](L1Handle, uint32_t, L1QueryValue*, int) -> QuorError { return 0; };
    fns.WriteNextBlock = [](L1Handle, int kind, int number, L1Block*) -> QuorError {
      current_->Call("WriteNextBlock " + std::to_string(kind) + " " + std::to_string(number));
      // Set after Call, so that the recording itself cannot overwrite the errno the caller will
      // read. On success errno is left alone.
      if (current_->writeResult != 0) errno = current_->writeErrno;
      return current_->writeResult;
    };
    fns.AddStream = [](L1Handle, int kind, void* format, int* n) -> QuorError {
      current_->Call("AddStream " + std::to_string(kind));
      // Any kind other than video or audio is read as a subtitle format, and format must point to
      // a whole structure of the chosen type.
      size_t size = kind == L1_BLOCK_VIDEO   ? sizeof(L1VideoFormat)
                    : kind == L1_BLOCK_AUDIO ? sizeof(L1AudioFormat)
                                             : sizeof(L1SubtitleFormat);
      const uint8_t* p = static_cast<const uint8_t*>(format);
      current_->addStreams.push_back({kind, std::vector<uint8_t>(p, p + size)});
      // The number is the index of the entry just recorded: 0 for the first stream, 1 for the
      // second. Streams refused through addStreamResult use up a number too.
      if (n != nullptr) *n = static_cast<int>(current_->addStreams.size()) - 1;
      return current_->addStreamResult;
    };
    fns.SetInfo = [](L1Handle, uint32_t qid, L1QueryValue* v, int index,
                     uintptr_t extra) -> QuorError {
      return current_->RecordSetInfo(qid, v, index, extra);
    };
    fns.AddTitle = [](L1Handle, int* id) -> QuorError {
      current_->Call("AddTitle");
      if (id != nullptr) *id = current_->titles++;
      return 0;
    };
    fns.FinishTitle = [](L1Handle) -> QuorError {
      current_->Call("FinishTitle");
      return current_->finishResult;
    };
    // The three entries share info and fns of this object, so they are valid only while it lives.
    for (int i = 0; i < 3; ++i) entries[i] = {kIds[i], &info, &fns};
  }
  ~FakeContainer() {
    // An older object destroyed after a newer one was built leaves the newer one in place.
    if (current_ == this) current_ = nullptr;
  }
  // A copy's entries would still point at the info and fns of the object it was copied from.
  FakeContainer(const FakeContainer&) = delete;
  FakeContainer& operator=(const FakeContainer&) = delete;

  // Takes the place of the writers 8, 11 and 13 in the process's registry.
  void Register() {
    ASSERT_EQ(L2Init(nullptr), QUOR_OK);
    // The static array and list outlive this call, but the entries they lead to belong to the
    // object. A later Register refills both with its own object's entries.
    static L1ModuleEntry* list_entries[3];
    for (int i = 0; i < 3; ++i) list_entries[i] = &entries[i];
    static L2ModuleList list;
    list = {0, list_entries, nullptr, 3, 0};
    ASSERT_EQ(L2RegisterModules(&list), QUOR_OK);
  }

  // Records the call before looking up its result, so refused settings show up as well. v must not
  // be null.
  QuorError RecordSetInfo(uint32_t qid, const L1QueryValue* v, int index, uintptr_t extra) {
    Call("SetInfo " + Hex(qid) + " " + std::to_string(index));
    SetInfoCall c{qid, index, v->valueType, v->size, v->value.u64, {}, extra};
    // The id, not valueType, decides whether the value is followed as a pointer; size must then be
    // the number of readable bytes.
    if (VekQidType(qid) == VEK_QID_TYPE_RECORD || VekQidType(qid) == VEK_QID_TYPE_TEXT) {
      const uint8_t* p = static_cast<const uint8_t*>(v->value.ptr);
      if (p != nullptr) c.bytes.assign(p, p + v->size);
    }
    // The value points to three text pointers, so the texts themselves are copied here while they
    // are still alive.
    if (qid == VEK_QID_CHAPTERS_CHAPTER_NAME && v->value.ptr != nullptr) {
      const char* const* texts = static_cast<const char* const*>(v->value.ptr);
      chapterNames.push_back({texts[0] ? texts[0] : "(null)", texts[1] ? texts[1] : "(null)",
                              texts[2] ? texts[2] : "(null)"});
    }
    // Here extra is the address of a caller's record of at least 16 bytes, and the uid goes into
    // bytes 8 to 15.
    if (qid == VEK_QID_SET_ATTACHMENT && extra != 0) {
      std::memcpy(reinterpret_cast<uint8_t*>(extra) + 8, &attachmentUid, 8);
    }
    setInfos.push_back(std::move(c));
    // An id without an entry answers 0; find keeps the lookup from adding one.
    auto it = setInfoResults.find(qid);
    return it != setInfoResults.end() ? it->second : 0;
  }

  std::vector<SetInfoCall> SetInfosOf(uint32_t qid) const {
    std::vector<SetInfoCall> out;
    for (const auto& c : setInfos) {
      if (c.qid == qid) out.push_back(c);
    }
    return out;
  }

  void Call(const std::string& what) { calls.push_back(what); }
  static std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
  }

  static constexpr uint32_t kIds[3] = {L1_MODULE_AVI1_WRITE, L1_MODULE_AVI2_WRITE,
                                       L1_MODULE_MKV_WRITE};
  L1ModuleInfo info;
  L1ModuleFunctions fns;
  L1ModuleEntry entries[3];
  std::vector<std::string> calls;
  std::vector<SetInfoCall> setInfos;
  std::vector<AddStreamCall> addStreams;
  std::vector<std::vector<std::string>> chapterNames;
  std::map<uint32_t, QuorError> setInfoResults;
  uint64_t attachmentUid = 0x1122334455667788ull;
  bufstream_tt* stream = nullptr;
  QuorError createResult = 0;
  QuorError closeResult = 0;
  QuorError finishResult = 0;
  QuorError addStreamResult = 0;
  QuorError setTitleResult = 0;
  QuorError writeResult = 0;  // what every block write answers
  int writeErrno = 0;         // and the errno it leaves behind when it fails
  int titles = 0;

 private:
  // Inline, so that all test files including this header share one pointer.
  static inline FakeContainer* current_ = nullptr;
  // Only its address is used, as the handle given to the caller.
  int handle_ = 0;
};

// A host for vekMuxNewEx: its lookup answers the "_ex" callbacks, which record what they get.
// The printers format the message themselves, as a printf-style host would.
struct Host {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::vector<std::string> formats;  // the format argument of each error
  std::vector<std::string> lookups;
  long allocs = 0;
  long frees = 0;
  long failAllocAt = -1;  // this allocation (counted from 0) fails
  bool offerAllocator = true;

  static Host* Of(void* context) { return static_cast<Host*>(context); }

  static void* Lookup(void* context, const char* name) {
    Host* h = Of(context);
    // Names that get a null answer are recorded too.
    h->lookups.push_back(name);
    const std::string n = name;
    if (n == "err_printf_ex") return reinterpret_cast<void*>(&Err);
    if (n == "wrn_printf_ex") return reinterpret_cast<void*>(&Wrn);
    if (h->offerAllocator && n == "malloc_ex") return reinterpret_cast<void*>(&Malloc);
    if (h->offerAllocator && n == "free_ex") return reinterpret_cast<void*>(&Free);
    return nullptr;
  }
  static std::string Format(const char* format, va_list args) {
    // Longer messages are cut to 2047 characters.
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
    return text;
  }
  static void Err(void* context, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Of(context)->errors.push_back(Format(format, args));
    va_end(args);
    Of(context)->formats.push_back(format);
  }
  static void Wrn(void* context, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Of(context)->warnings.push_back(Format(format, args));
    va_end(args);
  }
  static void* Malloc(void* context, uint32_t size) {
    Host* h = Of(context);
    // The count goes up even for the request that fails: with failAllocAt 2 the third request
    // returns null and allocs becomes 3. The default of -1 matches no request.
    if (h->allocs++ == h->failAllocAt) return nullptr;
    return std::malloc(size);
  }
  static void Free(void* context, void* p) {
    // Freeing a null pointer counts as well.
    Of(context)->frees++;
    std::free(p);
  }

  std::string LastError() const { return errors.empty() ? "" : errors.back(); }
};

}  // namespace muxtest
