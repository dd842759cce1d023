// The exported functions: refusals in their order with their texts, callback lookup, presets,
// the settings check, the extended API and the instance's life (open, done, reopen, free).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mux/mux_instance.h"
#include "tests/mux/fake_container.h"
#include "tests/support/fixtures.h"
#include "vekmux/vekmux.h"

namespace {

using muxtest::FakeContainer;
using muxtest::Host;

// Calls the exported vekMux functions against a fake container and a host that records what it is
// told, and compares return codes, exact message texts, callback use and instance fields. The fake
// is registered before an instance is created, and its result fields are then set to make a chosen
// container call fail. Host serves vekMuxNewEx, whose callbacks receive a context; PlainHost
// serves vekMuxNew, whose callbacks do not, so its records are static and have to be reset by each
// test that counts them. Most refusals are rows of a table run by a single test, while the
// creation, preset and lifetime rules have tests of their own.
vek_m_settings Settings(uint32_t module) {
  vek_m_settings s;
  std::memset(&s, 0, sizeof s);
  s.module = module;
  return s;
}

uint32_t NoAux(bufstream_tt*, uint32_t, uint32_t, void*, uint32_t) {
  return 0;
}
// Answers that all n bytes were taken, so a caller sees a successful write although nothing is
// kept.
uint32_t NoCopy(bufstream_tt*, uint8_t*, uint32_t n) {
  return n;
}
uint32_t Chunk(bufstream_tt*) {
  return 4096;
}
// No buffer is ever handed out, so these streams serve for checks of arguments and state, not for
// carrying data.
uint8_t* NoRequest(bufstream_tt*, uint32_t) {
  return nullptr;
}
uint32_t NoCommit(bufstream_tt*, uint32_t) {
  return 0;
}

// Cleared first, so members not set below are zero or null. AddStreamWithoutCopyBytes starts from
// this and removes one function.
bufstream_tt Stream() {
  bufstream_tt bs;
  std::memset(&bs, 0, sizeof bs);
  bs.request = NoRequest;
  bs.commit = NoCommit;
  bs.copy_bytes = NoCopy;
  bs.chunk_size = Chunk;
  bs.aux_info = NoAux;
  return bs;
}

// Each test starts with a created but unopened instance. TearDown frees it and checks that each
// block taken from the host was given back, so leaks show up in whichever test causes them.
class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.Register();
    vek_m_settings s = Settings(VEK_MODULE_MKV);
    m_ = vekMuxNewEx(Host::Lookup, &host_, &s);
    ASSERT_NE(m_, nullptr);
  }
  void TearDown() override {
    // A test that frees the instance itself must set m_ to null, which vekMuxFree accepts.
    vekMuxFree(m_);
    EXPECT_EQ(host_.allocs, host_.frees);
  }

  FakeContainer fake_;
  Host host_;
  vek_mux_instance* m_ = nullptr;
};

// ------------------------------------------------------------------ refusals
struct Refusal {
  const char* name;
  // How far the instance is opened before the call: not at all, on a file, or on an output stream.
  enum Setup { kCreated, kFileMode, kStreamMode } setup;
  // Also receives the fake, so that a case can arrange a failure just before the call and after
  // the setup has succeeded.
  std::function<int32_t(vek_mux_instance*, FakeContainer&)> call;
  int32_t result;
  // The complete list the host must hold afterwards, in order; an additional message fails the
  // case.
  std::vector<std::string> messages;
};

vek_stream_settings g_stream_settings{};
bufstream_tt g_input = Stream();
bufstream_tt g_output = Stream();
// A negative name_kind marks a wide-character file name, which is refused in the cases below.
vek_output_settings g_wide{-1, {}};

// Several rows pass more than one bad argument on purpose, to pin which check comes first.
// InitFileNullNameBeforeWideName has both a null name and wide settings and must hear about the
// name; AddStreamInFileMode passes two nulls and must hear about the mode. Changing the order of
// the checks in the muxer breaks these rows.
const Refusal kRefusals[] = {
    {"InitStreamTwice",
     Refusal::kStreamMode,
     [](vek_mux_instance* m, FakeContainer&) { return vekMuxInitStream(m, nullptr, &g_output); },
     1,
     {"Muxer already initialized."}},
    {"InitStreamOnFileMode",
     Refusal::kFileMode,
     [](vek_mux_instance* m, FakeContainer&) { return vekMuxInitStream(m, nullptr, nullptr); },
     1,
     {"Muxer already initialized."}},
    {"InitStreamNullStream",
     Refusal::kCreated,
     [](vek_mux_instance* m, FakeContainer&) { return vekMuxInitStream(m, nullptr, nullptr); },
     1,
     {"Invalid output bufstream parameter."}},
    {"InitStreamContainerRefuses",
     Refusal::kCreated,
     [](vek_mux_instance* m, FakeContainer& f) {
       // Set inside the call because the test has already opened nothing but created the instance;
       // on a stream the message has no file to name, unlike the file case further down.
       f.createResult = -5;
       return vekMuxInitStream(m, nullptr, &g_output);
     },
     1,
     {"Could not create container."}},
    {"InitFileTwice",
     Refusal::kFileMode,
     [](vek_mux_instance* m, FakeContainer&) { return vekMuxInitFile(m, &g_wide, nullptr); },
     1,
     {"Muxer already initialized."}},
    {"InitFileNullNameBeforeWideName",
     Refusal::kCreated,
     [](vek_mux_instance* m, FakeContainer&) { return vekMuxInitFile(m, &g_wide, nullptr); },
     1,
     {"Invalid output filename."}},
    {"InitFileWideName",
     Refusal::kCreated,
     [](vek_mux_instance* m, FakeContainer&) { return vekMuxInitFile(m, &g_wide, "a.fake"); },
     1,
     {"Unicode not support on non-windows platforms (a negative vek_output_settings.name_kind "
      "marks a wide-character file name)."}},
    {"InitFileContainerRefuses",
     Refusal::kCreated,
     [](vek_mux_instance* m, FakeContainer& f) {
       f.createResult = -3;
       return vekMuxInitFile(m, nullptr, "a.fake");
     },
     1,
     {"Could not create container. Unable to create 'a.fake': no reason given."}},
    {"AddStreamNotOpen",
     Refusal::kCreated,
     [](vek_mux_instance* m, FakeContainer&) { return vekMuxAddStream(m, nullptr, nullptr); },
     1,
     {"Muxer has not been initialized."}},
    {"AddStreamInFileMode",
     Refusal::kFileMode,
     [](vek_mux_instance* m, FakeContainer&) { return vekMuxAddStream(m, nullptr, nullptr); },
     1,
     {"Muxer is in file mode."}},
    {"AddStreamNullSettings",
     Refusal::kStreamMode,
     [](vek_mux_instance* m, FakeContainer&) { return vekMuxAddStream(m, nullptr, nullptr); },
     1,
     {"Invalid vek_stream_settings parameter."}},
    {"AddStreamNullStream",
     Refusal::kStreamMode,
     [](vek_mux_instance* m, FakeContainer&) {
       return vekMuxAddStream(m, &g_stream_settings, nullptr);
     },
     1,
     {"Invalid bufstream_tt parameter."}},
    {"AddStreamWithoutCopyBytes",
     Refusal::kStreamMode,
     [](vek_mux_instance* m, FakeContainer&) {
       // Static, so its address stays valid after the lambda returns.
       static bufstream_tt bs = Stream();
       bs.copy_bytes = nullptr;
       return vekMuxAddStream(m, &g_stream_settings, &bs);
     },
     1,
     {"Invalid bufstream_tt parameter: its copy_bytes function is null."}},
    {"AddFileNotOpen",
     Refusal::kCreated,
     [](vek_mux_instance* m, FakeContainer&) { return vekMuxAddFile(m, nullptr, nullptr); },
     1,
     {"Muxer has not been initialized."}},
    {"AddFileInStreamMode",
     Refusal::kStreamMode,
     [](vek_mux_instance* m, FakeContainer&) { return vekMuxAddFile(m, nullptr, nullptr); },
     1,
     {"Muxer is in stream mode."}},
    {"AddFileNullNameBeforeNullSettings",
     Refusal::kFileMode,
     [](vek_mux_instance* m, FakeContainer&) { return vekMuxAddFile(m, nullptr, nullptr); },
     1,
     {"Invalid input filename"}},
    {"AddFileNullSettings",
     Refusal::kFileMode,
     [](vek_mux_instance* m, FakeContainer&) { return vekMuxAddFile(m, nullptr, "in.h264"); },
     1,
     {"Invalid settings parameter"}},
    {"AddTitleNotOpen",
     Refusal::kCreated,
     [](vek_mux_instance* m, FakeContainer&) { return vekMuxAddTitle(m, nullptr); },
     -1,
     {"Muxer has not been initialized."}},
    {"DoneFinishFails",
     Refusal::kFileMode,
     [](vek_mux_instance* m, FakeContainer& f) {
       // The title is added directly at the container because FinishTitle is called only if the
       // container has one; without this line finishResult would have no effect.
       L2AddTitle(m->container);
       f.finishResult = -1;
       return vekMuxDone(m, 0);
     },
     1,
     {"Could not finish title. Writing 'out.fake' failed: no reason given."}},
    {"DoneCloseFails",
     Refusal::kStreamMode,
     [](vek_mux_instance* m, FakeContainer& f) {
       // The container has no title here, so closing is the one step that can fail.
       f.closeResult = -1;
       return vekMuxDone(m, 1);
     },
     1,
     {"Could not close container. Writing the output stream failed."}},
    {"DoneFinishAndCloseFail",
     Refusal::kStreamMode,
     [](vek_mux_instance* m, FakeContainer& f) {
       L2AddTitle(m->container);
       f.finishResult = -1;
       // Both steps fail, yet a single message is expected, the one for the step that failed
       // first.
       f.closeResult = -1;
       return vekMuxDone(m, 1);
     },
     1,
     // One failure of the output is reported once.
     {"Could not finish title. Writing the output stream failed."}},
};

// Every row gets its own fake, host and instance, so results set by one case cannot reach the
// next.
class RefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusalTest, ReportsOnceInOrder) {
  const Refusal& c = GetParam();
  FakeContainer fake;
  fake.Register();
  Host host;
  vek_m_settings s = Settings(VEK_MODULE_MKV);
  vek_mux_instance* m = vekMuxNewEx(Host::Lookup, &host, &s);
  ASSERT_NE(m, nullptr);
  // A kCreated case enters neither branch and makes its call on an instance that was never opened.
  if (c.setup == Refusal::kFileMode) {
    ASSERT_EQ(vekMuxInitFile(m, nullptr, "out.fake"), 0);
  }
  if (c.setup == Refusal::kStreamMode) {
    ASSERT_EQ(vekMuxInitStream(m, nullptr, &g_output), 0);
  }
  // Proves that the setup was silent, so whatever is found below comes from the call under test.
  ASSERT_TRUE(host.errors.empty());
  EXPECT_EQ(c.call(m, fake), c.result);
  // Compares the whole list, so number, order and wording are all checked.
  EXPECT_EQ(host.errors, c.messages);
  // The instance stays usable: it can be finished, reopened and freed.
  fake.createResult = fake.finishResult = fake.closeResult = 0;
  // The result is not checked, since depending on the case the instance is open or already closed
  // here. Messages from this point on are not compared either.
  vekMuxDone(m, 0);
  EXPECT_EQ(vekMuxInitFile(m, nullptr, "again.fake"), 0);
  // The container opened just before is still open, so this also covers freeing without
  // vekMuxDone.
  vekMuxFree(m);
  EXPECT_EQ(host.allocs, host.frees);
}

// The row's name becomes the test's name, so names must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& i) { return i.param.name; });

// A failure deep in the writer or the file layer reaches the host with its own code and a
// message that names what failed: out of memory, a time out of range, a full disk (also when
// the failing call left no errno), and a failure without a code of its own, reported as
// before with the file and the system's reason. One message, once.
TEST(WriteFailureTest, TheHostGetsTheCodeAndTheCause) {
  VEK_REQUIRE_FIXTURE(audio, "aac-lc-stereo-48k.aac");
  // The code is what the fake's write returns and error_number the errno it leaves; together they
  // must produce the message.
  struct Case {
    QuorError code;
    int error_number;
    std::string message;
  };
  // The pairs show where the cause comes from. A full disk is named from the code alone, even with
  // errno 0, while the general error has no number in its text and depends on errno for its
  // reason. Out of memory does not mention the file at all.
  const Case cases[] = {
      {QUOR_ERR_NO_MEMORY, ENOMEM, "Could not write a block, error -10. Out of memory."},
      {QUOR_ERR_L1_NO_MEMORY, 0, "Could not write a block, error -14349. Out of memory."},
      {QUOR_ERR_OUT_OF_RANGE, 0,
       "Could not write a block, error 0xC000001A. A time or a size is out of the range the "
       "output can hold."},
      {QUOR_ERR_FILE_WRITE_NOSPACE, ENOSPC,
       "Could not write a block, error -52. Writing 'out.fake' failed: No space left on device."},
      {QUOR_ERR_FILE_WRITE_NOSPACE, 0,
       "Could not write a block, error -52. Writing 'out.fake' failed: No space left on device."},
      {QUOR_ERR_FILE_WRITE_BADF, EBADF,
       "Could not write a block, error -51. Writing 'out.fake' failed: Bad file descriptor."},
      {QUOR_ERR_GENERAL, EIO,
       "Could not write a block. Writing 'out.fake' failed: " + std::string(std::strerror(EIO)) +
           "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FakeContainer fake;
    fake.Register();
    // The failure waits for a block to be written, so opening and adding the file succeed first;
    // that is why a real audio file is needed as input.
    fake.writeResult = c.code;
    fake.writeErrno = c.error_number;
    Host host;
    vek_m_settings s = Settings(VEK_MODULE_MKV);
    vek_mux_instance* m = vekMuxNewEx(Host::Lookup, &host, &s);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(vekMuxInitFile(m, nullptr, "out.fake"), 0);
    vek_stream_settings st{};
    ASSERT_EQ(vekMuxAddFile(m, &st, audio.c_str()), 0);
    EXPECT_EQ(vekMuxFileMux(m), 1);
    // vekMuxDone still answers 1 after the failed run but must not report the failure a second
    // time.
    EXPECT_EQ(vekMuxDone(m, 0), 1);
    vekMuxFree(m);
    // Compared after the instance is freed, so neither finishing nor freeing may add a message.
    EXPECT_EQ(host.errors, std::vector<std::string>{c.message});
  }
}

TEST_F(ApiTest, NullInstanceIsRefusedWithoutAMessage) {
  vek_stream_settings s{};
  bufstream_tt bs = Stream();
  EXPECT_EQ(vekMuxInitStream(nullptr, nullptr, &bs), 1);
  EXPECT_EQ(vekMuxInitFile(nullptr, nullptr, "x"), 1);
  // This function answers 0 for the first title, so its failure value is -1 where the others use
  // 1.
  EXPECT_EQ(vekMuxAddTitle(nullptr, nullptr), -1);
  EXPECT_EQ(vekMuxAddStream(nullptr, &s, &bs), 1);
  EXPECT_EQ(vekMuxAddFile(nullptr, &s, "x"), 1);
  EXPECT_EQ(vekMuxFileMux(nullptr), 1);
  EXPECT_EQ(vekMuxDone(nullptr, 0), 1);
  vekMuxFree(nullptr);
  // Without an instance there are no printers to reach, so the return value is all a caller gets.
  EXPECT_TRUE(host_.errors.empty());
}

TEST_F(ApiTest, FailedOpenKeepsTheInstanceClosed) {
  fake_.createResult = -1;
  EXPECT_EQ(vekMuxInitFile(m_, nullptr, "a.fake"), 1);
  EXPECT_EQ(m_->initialized, 0);
  EXPECT_EQ(m_->container, nullptr);
  // Shows that the failed open left nothing half open: the next call is refused like on a new
  // instance.
  EXPECT_EQ(vekMuxAddTitle(m_, nullptr), -1);
  EXPECT_EQ(host_.LastError(), "Muxer has not been initialized.");
}

// ------------------------------------------------------------------ creation and callbacks
TEST(CreateTest, NullSettingsAndBadModule) {
  Host host;
  EXPECT_EQ(vekMuxNewEx(Host::Lookup, &host, nullptr), nullptr);
  EXPECT_EQ(host.errors, std::vector<std::string>{"Invalid vek_m_settings parameter"});
  // Null settings are refused before anything is allocated. The module id is checked later, after
  // the allocation, so that case below counts one block taken and one given back.
  EXPECT_EQ(host.allocs, 0);
  host.errors.clear();
  vek_m_settings s = Settings(4);
  EXPECT_EQ(vekMuxNewEx(Host::Lookup, &host, &s), nullptr);
  EXPECT_EQ(host.errors, std::vector<std::string>{"Invalid module id (4)"});
  // The host keeps the format strings as they arrived, so it must be given "%d" and the number
  // separately. This list was not cleared with the errors and holds both entries.
  EXPECT_EQ(host.formats, (std::vector<std::string>{"Invalid vek_m_settings parameter",
                                                    "Invalid module id (%d)"}));
  EXPECT_EQ(host.allocs, 1);
  EXPECT_EQ(host.frees, 1);  // the instance was freed again
}

TEST(CreateTest, AllocationFailureNamesTheSize) {
  Host host;
  // Makes the first allocation fail, the one for the instance. The message must still arrive, so
  // the printers have to be looked up before the instance exists.
  host.failAllocAt = 0;
  vek_m_settings s = Settings(VEK_MODULE_AVI1);
  EXPECT_EQ(vekMuxNewEx(Host::Lookup, &host, &s), nullptr);
  EXPECT_EQ(host.errors, std::vector<std::string>{"Unable to allocate " +
                                                  std::to_string(sizeof(vek_mux_instance)) +
                                                  " bytes for a muxer instance"});
}

TEST(CreateTest, ModuleIdsChooseTheContainerType) {
  // Indexed by module id: 0 gives type 8, 1 gives 11, and both 2 and 3 give 13.
  const uint32_t expected[4] = {8, 11, 13, 13};
  for (uint32_t module = 0; module < 4; ++module) {
    vek_m_settings s = Settings(module);
    // A byte set in the reserved part shows that the whole settings record is kept, not just the
    // module id.
    s.reserved[10] = 0x5A;
    vek_mux_instance* m = vekMuxNew(nullptr, &s);
    ASSERT_NE(m, nullptr) << module;
    EXPECT_EQ(m->container_type, expected[module]);
    EXPECT_EQ(0, std::memcmp(&m->settings, &s, sizeof s));
    vekMuxFree(m);
  }
}

TEST(CreateTest, ExInstanceUsesTheHostContextAndLeavesPlainSlotsEmpty) {
  Host host;
  vek_m_settings s = Settings(VEK_MODULE_MKV);
  vek_mux_instance* m = vekMuxNewEx(Host::Lookup, &host, &s);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->host_context, &host);
  // An instance made by vekMuxNewEx uses the callbacks with a context; the slots of the plain ones
  // stay null and must not be called directly.
  EXPECT_EQ(m->err_printf, nullptr);
  EXPECT_EQ(m->malloc, nullptr);
  EXPECT_EQ(m->yield, nullptr);
  EXPECT_EQ(m->yield_ex(m->host_context), 0);  // default: go on
  mux_warning(m, "%d%% done", 50);
  EXPECT_EQ(host.warnings, std::vector<std::string>{"50% done"});
  // Pins names and order, each asked for once, with the allocator first because the instance
  // itself is allocated through it.
  const std::vector<std::string> asked = {"malloc_ex",     "free_ex",       "err_printf_ex",
                                          "prg_printf_ex", "wrn_printf_ex", "inf_printf_ex",
                                          "yield_ex"};
  EXPECT_EQ(host.lookups, asked);
  vekMuxFree(m);
  EXPECT_EQ(host.allocs, 1);
  EXPECT_EQ(host.frees, 1);
}

// If the host does not supply its allocator, creation must still succeed with another one, and the
// host's counters stay at zero.
TEST(CreateTest, ExAllocatorIsTakenOnlyAsAPair) {
  Host host;
  host.offerAllocator = false;
  vek_m_settings s = Settings(VEK_MODULE_MKV);
  vek_mux_instance* m = vekMuxNewEx(Host::Lookup, &host, &s);
  ASSERT_NE(m, nullptr);
  vekMuxFree(m);
  EXPECT_EQ(host.allocs, 0);
  EXPECT_EQ(host.frees, 0);
}

// The plain host of vekMuxNew: printers that keep their first argument as it came.
struct PlainHost {
  // Static because plain callbacks get no context argument through which to find an object. The
  // values outlive a test, so Reset must be called before relying on them.
  static inline std::vector<std::string> errors, warnings, progress;
  static inline long allocs = 0, frees = 0;
  static inline bool offerFree = true;
  static inline int yieldAnswer = 0;
  static void Reset() {
    errors.clear();
    warnings.clear();
    progress.clear();
    allocs = frees = 0;
    offerFree = true;
    yieldAnswer = 0;
  }
  // Stores the first argument and ignores the rest. An unformatted message would therefore show
  // its "%d" here, which is how the tests see that the text was finished before the call.
  static void Err(const char* text, ...) { errors.push_back(text); }
  static void Wrn(const char* text, ...) { warnings.push_back(text); }
  static void Prg(int32_t percent, const char* text, ...) {
    progress.push_back(std::to_string(percent) + ":" + text);
  }
  static void* Malloc(uint32_t size) {
    allocs++;
    return std::malloc(size);
  }
  static void Free(void* p) {
    frees++;
    std::free(p);
  }
  static int32_t Yield() { return yieldAnswer; }
  static void* Lookup(const char* name) {
    const std::string n = name;
    if (n == "err_printf") return reinterpret_cast<void*>(&Err);
    if (n == "wrn_printf") return reinterpret_cast<void*>(&Wrn);
    if (n == "prg_printf") return reinterpret_cast<void*>(&Prg);
    if (n == "malloc") return reinterpret_cast<void*>(&Malloc);
    // Withheld when offerFree is off, to present a host that has malloc but no free.
    if (n == "free" && offerFree) return reinterpret_cast<void*>(&Free);
    if (n == "yield") return reinterpret_cast<void*>(&Yield);
    return nullptr;
  }
};

TEST(PlainCallbackTest, PrintersReceiveFinishedText) {
  PlainHost::Reset();
  vek_m_settings bad = Settings(9);
  EXPECT_EQ(vekMuxNew(PlainHost::Lookup, &bad), nullptr);
  EXPECT_EQ(PlainHost::errors, std::vector<std::string>{"Invalid module id (9)"});
  EXPECT_EQ(PlainHost::allocs, PlainHost::frees);

  vek_m_settings s = Settings(VEK_MODULE_MKV);
  vek_mux_instance* m = vekMuxNew(PlainHost::Lookup, &s);
  ASSERT_NE(m, nullptr);
  // A plain instance is its own context: the functions with a context need it to find the host's
  // plain callbacks.
  EXPECT_EQ(m->host_context, m);
  // A percent sign in a message reaches the host unchanged.
  mux_error(m, "%s", "100% of 5%d");
  mux_warning(m, "a %d%% warning", 7);
  // The percentage stays a separate argument and only the text is formatted, giving "42:1 of 2".
  m->prg_printf_ex(m->host_context, 42, "%d of %d", 1, 2);
  EXPECT_EQ(PlainHost::errors.back(), "100% of 5%d");
  EXPECT_EQ(PlainHost::warnings, std::vector<std::string>{"a 7% warning"});
  EXPECT_EQ(PlainHost::progress, std::vector<std::string>{"42:1 of 2"});
  // Longer text is cut to 1,023 characters.
  mux_error(m, "%s", std::string(3000, 'x').c_str());
  EXPECT_EQ(PlainHost::errors.back().size(), 1023u);
  PlainHost::yieldAnswer = 3;
  // The host's answer is passed on unchanged; with a null context, as in the next check, there is
  // no host to ask and the answer is 0.
  EXPECT_EQ(m->yield_ex(m->host_context), 3);
  EXPECT_EQ(m->yield_ex(nullptr), 0);
  void* p = m->malloc_ex(nullptr, 16);  // no context: the C library
  m->free_ex(nullptr, p);
  vekMuxFree(m);
  // Equal counts alone would also hold if the host's allocator had never been used, so at least
  // one allocation is required.
  EXPECT_GE(PlainHost::allocs, 1);
  EXPECT_EQ(PlainHost::allocs, PlainHost::frees);
}

TEST(PlainCallbackTest, AllocatorWithoutFreeFallsBackToTheCLibrary) {
  PlainHost::Reset();
  PlainHost::offerFree = false;
  vek_m_settings s = Settings(VEK_MODULE_AVI2);
  vek_mux_instance* m = vekMuxNew(PlainHost::Lookup, &s);
  ASSERT_NE(m, nullptr);
  vekMuxFree(m);
  // The host's malloc is not used either. Using it without the matching free would release its
  // memory through another allocator.
  EXPECT_EQ(PlainHost::allocs, 0);
}

TEST(PlainCallbackTest, NoLookupGivesSilentDefaults) {
  vek_m_settings s = Settings(VEK_MODULE_MKV);
  vek_mux_instance* m = vekMuxNew(nullptr, &s);
  ASSERT_NE(m, nullptr);
  // No printer was supplied, so the call must simply return.
  mux_error(m, "nobody hears this %d", 1);
  EXPECT_EQ(m->yield_ex(m->host_context), 0);
  vekMuxFree(m);
  EXPECT_EQ(vekMuxNew(nullptr, nullptr), nullptr);
  EXPECT_EQ(vekMuxNewEx(nullptr, nullptr, nullptr), nullptr);
}

// ------------------------------------------------------------------ presets and checks
struct PresetCase {
  // A null name means that vekMuxDefaults returns null, although it still sets the module.
  int32_t preset;
  uint32_t module;
  const char* name;
};
// Neighbouring values mark the limits of the known presets: 0x8040 is AVI-2 but 0x8041 is not, and
// 0x8609 gives module 3 but 0x860A does not. What is not recognised, such as 0, -1 or 0x8001,
// falls back to module 2 with the MKV name. The presets of module 3 have no name.
const PresetCase kPresets[] = {
    {0x8000, 0, "AVI-1, VEK Muxer"},
    {0x8010, 0, "AVI-1, VEK Muxer"},
    {0x8020, 0, "AVI-1, VEK Muxer"},
    {0x8030, 0, "AVI-1, VEK Muxer"},
    {0x8040, 1, "AVI-2, VEK Muxer"},
    {0x8600, 3, nullptr},
    {0x8609, 3, nullptr},
    {0x8640, 3, nullptr},
    {0x8661, 3, nullptr},
    {0x866B, 3, nullptr},
    {0x8671, 3, nullptr},
    {0x8673, 3, nullptr},
    {0x8680, 3, nullptr},
    {0x8681, 3, nullptr},
    {0x8690, 3, nullptr},
    {0x8041, 2, "MKV, VEK Muxer"},
    {0x860A, 2, "MKV, VEK Muxer"},
    {0x8660, 2, "MKV, VEK Muxer"},
    {0x866C, 2, "MKV, VEK Muxer"},
    {0x8674, 2, "MKV, VEK Muxer"},
    {0x8682, 2, "MKV, VEK Muxer"},
    {0, 2, "MKV, VEK Muxer"},
    {-1, 2, "MKV, VEK Muxer"},
    {0x8001, 2, "MKV, VEK Muxer"},
};

TEST(PresetTest, Table) {
  for (const PresetCase& c : kPresets) {
    vek_m_settings s;
    // Filled with a pattern so that a write to the reserved bytes shows up in the check below.
    std::memset(&s, 0xEE, sizeof s);
    const char* name = vekMuxDefaults(&s, c.preset);
    EXPECT_EQ(s.module, c.module) << std::hex << c.preset;
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr) << std::hex << c.preset;
    } else {
      EXPECT_STREQ(name, c.name) << std::hex << c.preset;
    }
    for (uint8_t b : s.reserved) ASSERT_EQ(b, 0xEE);  // no other byte is touched
  }
  EXPECT_EQ(vekMuxDefaults(nullptr, 0x8000), nullptr);
}

TEST(CheckSettingsTest, Table) {
  PlainHost::Reset();
  for (uint32_t module = 0; module < 4; ++module) {
    vek_m_settings s = Settings(module);
    EXPECT_EQ(vekMuxChkSettings(PlainHost::Lookup, &s), 0);
  }
  EXPECT_TRUE(PlainHost::errors.empty());
  EXPECT_EQ(vekMuxChkSettings(PlainHost::Lookup, nullptr), 0x95000);
  vek_m_settings seven = Settings(7);
  // The check has codes of its own: 0x95000 for null settings and 0x95001 for an unknown module
  // id, while 0 means accepted.
  EXPECT_EQ(vekMuxChkSettings(PlainHost::Lookup, &seven), 0x95001);
  EXPECT_EQ(PlainHost::errors, (std::vector<std::string>{"Invalid vek_m_settings parameter",
                                                         "Invalid module id (7)"}));
  // Without a lookup or an error printer the check is silent.
  EXPECT_EQ(vekMuxChkSettings(nullptr, &seven), 0x95001);
  // Here a lookup exists but finds nothing, a different path from having no lookup, and it must be
  // just as quiet.
  EXPECT_EQ(vekMuxChkSettings([](const char*) -> void* { return nullptr; }, nullptr), 0x95000);

  Host host;
  EXPECT_EQ(vekMuxChkSettingsEx(Host::Lookup, &host, &seven), 0x95001);
  EXPECT_EQ(vekMuxChkSettingsEx(Host::Lookup, &host, nullptr), 0x95000);
  vek_m_settings three = Settings(3);
  EXPECT_EQ(vekMuxChkSettingsEx(Host::Lookup, &host, &three), 0);
  EXPECT_EQ(host.errors, (std::vector<std::string>{"Invalid module id (7)",
                                                   "Invalid vek_m_settings parameter"}));
  EXPECT_EQ(vekMuxChkSettingsEx(nullptr, nullptr, &seven), 0x95001);
}

TEST(ApiExtTest, QueryAnswers) {
  // Only extension 1 yields a function; the numbers on either side of it give null.
  EXPECT_EQ(vekMuxGetAPIExt(0), nullptr);
  EXPECT_EQ(vekMuxGetAPIExt(2), nullptr);
  vek_api_ext_query_fn q = vekMuxGetAPIExt(1);
  ASSERT_NE(q, nullptr);
  uint8_t buf[32];
  // The pattern shows where an answer ends: the first byte after it must still be 0xAA.
  std::memset(buf, 0xAA, sizeof buf);
  EXPECT_EQ(q(3, buf), 0);
  uint32_t v;
  std::memcpy(&v, buf, 4);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(buf[4], 0xAA);
  std::memset(buf, 0xAA, sizeof buf);
  EXPECT_EQ(q(VEK_APIEXT_VERSION, buf), 0);
  EXPECT_EQ(0, std::memcmp(buf, "4.0.10.2513", 11));
  // The text is 11 bytes long and no terminating zero follows, so a caller has to know the length
  // or clear the buffer first. The platform name, 15 bytes, behaves the same way.
  EXPECT_EQ(buf[11], 0xAA);
  std::memset(buf, 0xAA, sizeof buf);
  EXPECT_EQ(q(VEK_APIEXT_PLATFORM, buf), 0);
  EXPECT_EQ(0, std::memcmp(buf, "TZPLATFORM_IA32", 15));
  EXPECT_EQ(buf[15], 0xAA);
  EXPECT_EQ(q(6, buf), 1);
  EXPECT_EQ(q(0, buf), 1);
  EXPECT_EQ(q(4, nullptr), 1);
}

// ------------------------------------------------------------------ life of an instance
TEST_F(ApiTest, OpenDoneAndReopen) {
  vek_output_settings o;
  // A pattern in the whole record lets the comparison below prove that all of it is kept. The kind
  // is then set to a value that is not negative, because a negative one would be refused as a wide
  // name.
  std::memset(&o, 0x11, sizeof o);
  o.name_kind = 5;
  ASSERT_EQ(vekMuxInitFile(m_, &o, "first.fake"), 0);
  EXPECT_EQ(0, std::memcmp(&m_->output_settings, &o, sizeof o));
  EXPECT_EQ(m_->file_mode, 1);
  EXPECT_EQ(m_->initialized, 1);
  EXPECT_EQ(m_->last_percent, -1);
  EXPECT_EQ(m_->container_type, 13u);
  // The refused open must leave the first one alone: no container for "second.fake" appears among
  // the calls checked at the end.
  EXPECT_EQ(vekMuxInitFile(m_, nullptr, "second.fake"), 1);
  EXPECT_EQ(host_.LastError(), "Muxer already initialized.");
  ASSERT_EQ(vekMuxAddTitle(m_, nullptr), 0);
  // Succeeds although no track was written; the host is told so by a message, not by the result.
  EXPECT_EQ(vekMuxDone(m_, 0), 0);
  EXPECT_EQ(m_->initialized, 0);
  EXPECT_EQ(m_->file_mode, 0);
  EXPECT_EQ(m_->title_count, 0);
  EXPECT_EQ(m_->container, nullptr);

  // A stop request of the last run does not outlive it.
  m_->aborted = 1;
  m_->draining = 1;
  // A local is enough because the output is closed by vekMuxDone before the test returns.
  bufstream_tt out = Stream();
  ASSERT_EQ(vekMuxInitStream(m_, nullptr, &out), 0);
  EXPECT_EQ(m_->aborted, 0);
  EXPECT_EQ(m_->draining, 0);
  EXPECT_EQ(m_->file_mode, 0);
  EXPECT_EQ(m_->output_stream, &out);
  // The container writes through the instance's relay, which hands every call on to `out`.
  ASSERT_NE(fake_.stream, nullptr);
  EXPECT_EQ(fake_.stream, &m_->output_relay);
  ASSERT_EQ(vekMuxAddTitle(m_, nullptr), 0);
  EXPECT_EQ(vekMuxDone(m_, 0), 0);
  // FinishTitle is absent in both runs: vekMuxAddTitle alone gives the container no title, so
  // there is none to finish.
  const std::vector<std::string> expected = {"CreateContainer first.fake", "CloseContainer",
                                             "CreateContainerOnStream", "CloseContainer"};
  std::vector<std::string> lifecycle;
  // The fake records other calls too; the filter keeps those that create, finish or close.
  for (const auto& c : fake_.calls) {
    if (c.rfind("Create", 0) == 0 || c == "FinishTitle" || c == "CloseContainer") {
      lifecycle.push_back(c);
    }
  }
  EXPECT_EQ(lifecycle, expected);
  // The refused second open, then each output's word that it holds no track.
  ASSERT_EQ(host_.errors.size(), 3u);
  EXPECT_EQ(host_.errors[1], "No stream was written: 'first.fake' would hold no track and is removed.");
  EXPECT_EQ(host_.errors[2], "No stream was written: the output holds no track.");
}

TEST_F(ApiTest, DoneWithAbortStillFinishesAndCloses) {
  ASSERT_EQ(vekMuxInitFile(m_, nullptr, "a.fake"), 0);
  ASSERT_EQ(vekMuxAddTitle(m_, nullptr), 0);
  ASSERT_EQ(L2AddTitle(m_->container), QUOR_OK);  // as the container start does
  EXPECT_EQ(vekMuxDone(m_, 1), 0);
  // Needed before the subtraction below, which would wrap around on a shorter list.
  ASSERT_GE(fake_.calls.size(), 2u);
  EXPECT_EQ(fake_.calls[fake_.calls.size() - 2], "FinishTitle");
  EXPECT_EQ(fake_.calls.back(), "CloseContainer");
}

TEST_F(ApiTest, DoneOnAClosedInstanceDoesNothing) {
  // An instance that exists but is closed answers 0, while a null instance answers 1.
  EXPECT_EQ(vekMuxDone(m_, 0), 0);
  EXPECT_TRUE(fake_.calls.empty());
  EXPECT_TRUE(host_.errors.empty());
}

TEST_F(ApiTest, FreeClosesAnOpenContainer) {
  ASSERT_EQ(vekMuxInitFile(m_, nullptr, "a.fake"), 0);
  ASSERT_EQ(vekMuxAddTitle(m_, nullptr), 0);
  vekMuxFree(m_);
  // TearDown frees m_ again, so it must be null by then; the check of allocations against frees
  // still runs.
  m_ = nullptr;
  EXPECT_EQ(fake_.calls.back(), "CloseContainer");
}

TEST_F(ApiTest, KindTablesHoldThirtyTwoStreams) {
  // Only the addresses matter: they stand in for stream instances, which the table stores without
  // looking inside. There is one more than the table holds.
  int dummy[33];
  for (int i = 0; i < 32; ++i) {
    ASSERT_EQ(
        mux_add_kind_stream(m_, VEK_KIND_AUDIO, reinterpret_cast<vek_stream_instance*>(&dummy[i])),
        0);
  }
  EXPECT_EQ(
      mux_add_kind_stream(m_, VEK_KIND_AUDIO, reinterpret_cast<vek_stream_instance*>(&dummy[32])),
      1);
  EXPECT_EQ(host_.LastError(), "Maximum number of streams (32) reached.");
  // The refused 33rd entry must not move the count.
  EXPECT_EQ(m_->audio_count, 32);
  // Each kind has its own table, so a full audio table does not stop a video stream.
  EXPECT_EQ(
      mux_add_kind_stream(m_, VEK_KIND_VIDEO, reinterpret_cast<vek_stream_instance*>(&dummy[0])),
      0);
  EXPECT_EQ(mux_add_kind_stream(m_, 7, nullptr), 1);
  // Empties the tables before TearDown frees the instance, because the stored pointers lead to
  // plain integers and not to streams.
  m_->audio_count = m_->video_count = 0;
}

}  // namespace
