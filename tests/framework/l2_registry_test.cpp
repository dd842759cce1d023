// The module registry, container handles and the probe.
#include "framework/l2_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/log_module.h"
#include "l2_test_modules.h"

namespace {

using l2test::RegisterOnly;
using l2test::ResetRegistry;

// A module that counts its InitModule calls and scores names by one extension.
struct ProbeModule {
  ProbeModule(uint32_t i, const char* ext, bool r, bool w)
      : id(i), extension(ext), reads(r), writes(w) {}
  uint32_t id;
  const char* extension;
  bool reads;
  bool writes;
  // Atomic because L2InitImpl may run InitModule on whichever of several threads arrives first,
  // while the test thread reads the count afterwards.
  std::atomic<int> inits{0};
  L1ModuleInfo info;
  L1ModuleFunctions fns;
  L1ModuleEntry entry;
};

// The slots are plain function pointers, so their lambdas can capture nothing. Each finds its
// ProbeModule here, under the id fixed as a template argument. The pointers lead into the running
// test's fixture, and SetUp replaces them for the next test.
ProbeModule* g_modules[L2_MODULE_TABLE_SIZE];

// Being a template, it yields a separate set of lambdas for each Id, which is how modules 5, 6 and
// 13 count and score apart. Id must lie below L2_MODULE_TABLE_SIZE, since it indexes g_modules
// unchecked.
template <uint32_t Id>
void Build(ProbeModule& m) {
  g_modules[Id] = &m;
  m.info = {m.reads ? 1u : 0u, m.writes ? 1u : 0u, m.reads ? 1u : 0u, 0, 0, 1,
            m.extension,       "probe module."};
  // Clears the slots not assigned below, so that an absent entry point is a null pointer instead
  // of an indeterminate one.
  std::memset(&m.fns, 0, sizeof(m.fns));
  m.fns.InitModule = [](const L2ModuleList*) -> QuorError {
    g_modules[Id]->inits++;
    return 0;
  };
  m.fns.GetModuleInfo = []() -> const L1ModuleInfo* { return &g_modules[Id]->info; };
  m.fns.ProbeContainer = [](int* score, const char* name, QuorMemPool*) -> QuorError {
    if (score == nullptr || name == nullptr) return -1;
    // Only the text from the last dot counts, compared exactly and with case. "/dir.x/film.mkv"
    // gives ".mkv" and can score 100, "noextension" has no dot and scores 0, and "music.ac3 "
    // gives ".ac3 " with its space and scores 0.
    const char* dot = std::strrchr(name, '.');
    *score = dot != nullptr && std::strcmp(dot, g_modules[Id]->extension) == 0 ? 100 : 0;
    return 0;
  };
  // The entry points at m.info and m.fns and copies neither, so m must stay where it is while it
  // is registered.
  m.entry = {Id, &m.info, &m.fns};
}

// Modules 5 and 6 share the extension ".ac3" on purpose: one reads and the other writes, so only
// the probe mode can tell them apart.
class L2Registry : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture for each test, so the init counts start at 0. The registry
  // outlives the fixture and may still point into the previous one, hence the reset before a test
  // registers anything.
  void SetUp() override {
    Build<5>(ac3Read);
    Build<6>(ac3Write);
    Build<13>(mkvWrite);
    ResetRegistry();
  }
  ProbeModule ac3Read{5, ".ac3", true, false};
  ProbeModule ac3Write{6, ".ac3", false, true};
  ProbeModule mkvWrite{13, ".mkv", false, true};
};

TEST_F(L2Registry, RegisteringTwiceKeepsTheEntriesAndRunsEveryInitAgain) {
  // The null in the middle is counted in the list's 3 but skipped; module 6 after it must still be
  // registered.
  L1ModuleEntry* entries[] = {&ac3Read.entry, nullptr, &ac3Write.entry};
  const L2ModuleList list = {0, entries, nullptr, 3, 0};
  ASSERT_EQ(L2RegisterModules(&list), 0);
  ASSERT_EQ(L2RegisterModules(&list), 0);
  EXPECT_EQ(ac3Read.inits, 2);
  EXPECT_EQ(ac3Write.inits, 2);
  EXPECT_EQ(L2GetModuleEntry(5), &ac3Read.entry);
  EXPECT_EQ(L2GetModuleEntry(6), &ac3Write.entry);
  EXPECT_EQ(L2GetModuleEntry(13), nullptr);
  EXPECT_EQ(L2GetModuleInfo(6), &ac3Write.info);
  EXPECT_EQ(L2GetModuleEntry(50), nullptr);
  EXPECT_EQ(L2RegisterModules(nullptr), QUOR_ERR_INVALID_ARG);
}

TEST_F(L2Registry, IdsOutsideTheTableAreSkippedWithoutACall) {
  // Both copies keep ac3Read's functions, so a call through either of them would show up in
  // ac3Read.inits.
  L1ModuleEntry outside = ac3Read.entry;
  outside.moduleId = 50;
  L1ModuleEntry zero = ac3Read.entry;
  zero.moduleId = 0;
  L1ModuleEntry* entries[] = {&outside, &zero};
  const L2ModuleList list = {0, entries, nullptr, 2, 0};
  EXPECT_EQ(L2RegisterModules(&list), 0);
  EXPECT_EQ(ac3Read.inits, 0);
  EXPECT_EQ(L2GetModuleEntry(0), nullptr);
}

TEST_F(L2Registry, AModuleWithoutInitStopsRegistrationAndTheNextOneClearsTheTable) {
  L1ModuleFunctions noInit = ac3Write.fns;
  noInit.InitModule = nullptr;
  L1ModuleEntry broken = {6, &ac3Write.info, &noInit};
  // The broken entry sits in the middle: module 5 before it stays registered, and module 13 after
  // it is never reached.
  L1ModuleEntry* entries[] = {&ac3Read.entry, &broken, &mkvWrite.entry};
  const L2ModuleList list = {0, entries, nullptr, 3, 0};
  EXPECT_EQ(L2RegisterModules(&list), QUOR_ERR_MODULE_NO_INIT);
  EXPECT_EQ(L2GetModuleEntry(5), &ac3Read.entry);
  EXPECT_EQ(L2GetModuleEntry(13), nullptr);
  EXPECT_EQ(mkvWrite.inits, 0);
  // The table was left uninitialised: the next registration starts from an empty one.
  L1ModuleEntry* next[] = {&mkvWrite.entry};
  const L2ModuleList nextList = {0, next, nullptr, 1, 0};
  EXPECT_EQ(L2RegisterModules(&nextList), 0);
  // Module 5 is not in the second list, so its absence shows that the table was cleared and not
  // merely added to.
  EXPECT_EQ(L2GetModuleEntry(5), nullptr);
  EXPECT_EQ(L2GetModuleEntry(13), &mkvWrite.entry);
}

TEST_F(L2Registry, AFailingInitStopsRegistrationWithItsOwnCode) {
  L1ModuleFunctions failing = ac3Write.fns;
  // The module's own -4 does not reach the caller. Registration answers
  // QUOR_ERR_MODULE_INIT_FAILED, which differs from the code for an absent InitModule, and module
  // 6 is not left in the table.
  failing.InitModule = [](const L2ModuleList*) -> QuorError { return -4; };
  L1ModuleEntry broken = {6, &ac3Write.info, &failing};
  L1ModuleEntry* entries[] = {&broken, &mkvWrite.entry};
  const L2ModuleList list = {0, entries, nullptr, 2, 0};
  EXPECT_EQ(L2RegisterModules(&list), QUOR_ERR_MODULE_INIT_FAILED);
  EXPECT_EQ(L2GetModuleEntry(6), nullptr);
}

TEST_F(L2Registry, DataRecordsAreKeptById) {
  L1ModuleData data5 = {5, &ac3Read};
  L1ModuleEntry* entries[] = {&ac3Read.entry, &ac3Write.entry};
  // The data array runs beside the entries under the same count of 2. Its null leaves module 6
  // registered but without a data record.
  L1ModuleData* data[] = {&data5, nullptr};
  const L2ModuleList list = {L2_MODULE_LIST_BUILTIN, entries, data, 2, 0};
  ASSERT_EQ(L2RegisterModules(&list), 0);
  EXPECT_EQ(L2GetModuleData(5), &data5);
  EXPECT_EQ(L2GetModuleData(6), nullptr);
}

// L2InitImpl reports what registration gave, where the original answered 0 whatever
// happened.
TEST_F(L2Registry, InitReportsAFailedRegistration) {
  L1ModuleFunctions failing = ac3Write.fns;
  failing.InitModule = [](const L2ModuleList*) -> QuorError { return -1; };
  static L1ModuleEntry broken;
  // Assigned apart from the declaration because a static's initialiser runs only once; this way
  // the entry holds the addresses of the current run.
  broken = {6, &ac3Write.info, &failing};
  static L1ModuleEntry* entries[] = {&broken};
  static const L2ModuleList list = {0, entries, nullptr, 1, 0};
  EXPECT_EQ(L2InitImpl(&list), QUOR_ERR_MODULE_INIT_FAILED);
  EXPECT_EQ(L2InitImpl(&list), QUOR_ERR_MODULE_INIT_FAILED);  // the same answer again
}

// Several muxer instances start on several threads at once: the list is registered once and
// every caller gets the same result.
TEST_F(L2Registry, InitIsRegisteredOnceForManyThreads) {
  static L1ModuleEntry* entries[] = {&ac3Read.entry, &mkvWrite.entry};
  static L2ModuleList list;
  list = {0, entries, nullptr, 2, 0};
  std::vector<std::thread> threads;
  // The threads only count their failures here, and the expectation is checked once, after they
  // have all ended.
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    // Eight threads make 100 calls each, so 800 calls compete for one registration. The lambda
    // holds references to locals of the test, which therefore must not return before the join.
    threads.emplace_back([&] {
      for (int k = 0; k < 100; ++k) {
        if (L2InitImpl(&list) != 0) failures++;
        // A successful L2InitImpl must mean that the table is already filled, also for a thread
        // that did not do the registering itself.
        if (L2GetModuleEntry(13) != &mkvWrite.entry) failures++;
      }
    });
  }
  // Joining comes before the counts are read, and destroying a thread that is still joinable would
  // end the process.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(ac3Read.inits, 1);
  EXPECT_EQ(mkvWrite.inits, 1);
}

TEST_F(L2Registry, ProbePicksTheReaderOrTheWriterByMode) {
  // The logging module takes part although it scores 100 for any name; it must not win, even where
  // no other module matches.
  ASSERT_EQ(RegisterOnly({&ac3Read.entry, &ac3Write.entry, &mkvWrite.entry, &L1LogModule}), 0);
  struct Case {
    const char* name;
    int mode;
    // The expected id; 0 means that no module was found, which the probe still reports as success.
    uint32_t id;
  };
  const Case cases[] = {
      {"music.ac3", L2_PROBE_READ, 5},
      {"music.ac3", L2_PROBE_WRITE, 6},
      {"music.ac3", 7, 5},  // any module; equal scores keep the lower id
      {"/dir.x/film.mkv", L2_PROBE_WRITE, 13},
      {"film.mkv", L2_PROBE_READ, 0},
      {"noextension", L2_PROBE_READ, 0},
      {".ac3", L2_PROBE_READ, 5},
      {"music.ac3 ", L2_PROBE_WRITE, 0},
      {"music.AC3", L2_PROBE_WRITE, 0},
  };
  for (const auto& c : cases) {
    // Starts at a value no case expects, so an expected 0 proves that the probe wrote it.
    uint32_t id = 99;
    EXPECT_EQ(L2FindModuleForFile(&id, c.name, c.mode, nullptr), 0) << c.name;
    EXPECT_EQ(id, c.id) << c.name << " mode " << c.mode;
  }
  uint32_t id = 0;
  EXPECT_EQ(L2FindModuleForFile(nullptr, "a.ac3", 0, nullptr), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(L2FindModuleForFile(&id, nullptr, 0, nullptr), QUOR_ERR_INVALID_ARG);
}

TEST_F(L2Registry, TheLoggingModuleScoresEveryNameButIsNeverChosen) {
  ASSERT_EQ(RegisterOnly({&L1LogModule}), 0);
  int score = 0;
  // Called straight through the slot to show that the full score is really given, so the 0 from
  // the probe below cannot come from a low score.
  ASSERT_EQ(L1LogModule.functions->ProbeContainer(&score, "anything.xyz", nullptr), 0);
  EXPECT_EQ(score, 100);
  uint32_t id = 99;
  EXPECT_EQ(L2FindModuleForFile(&id, "anything.xyz", 9, nullptr), 0);
  EXPECT_EQ(id, 0u);
}

TEST_F(L2Registry, AModuleWithoutAProbeEndsTheProbe) {
  L1ModuleFunctions noProbe = mkvWrite.fns;
  noProbe.ProbeContainer = nullptr;
  L1ModuleEntry entry = {13, &mkvWrite.info, &noProbe};
  // Module 5 would score 100 for "a.ac3", yet the empty probe slot of module 13 makes the whole
  // search fail with QUOR_ERR_NO_MODULE.
  ASSERT_EQ(RegisterOnly({&ac3Read.entry, &entry}), 0);
  uint32_t id = 0;
  EXPECT_EQ(L2FindModuleForFile(&id, "a.ac3", 0, nullptr), QUOR_ERR_NO_MODULE);
}

// Without the module component linked in, the built-in list is the framework's own: the
// logging module.
TEST(L2RegistryBuiltin, WithoutTheModuleComponentTheFrameworksOwnListIsRegistered) {
  ResetRegistry();
  EXPECT_EQ(L2InitImpl(nullptr), 0);
  EXPECT_EQ(L2GetModuleEntry(L1_MODULE_LOGGING), &L1LogModule);
  EXPECT_EQ(L2InitImpl(nullptr), 0);
  const L2ModuleList* own = L2FrameworkModuleList();
  EXPECT_EQ(own->count, 1);
  EXPECT_EQ(own->entries[0], &L1LogModule);
}

TEST(L2Handle, ModuleIdAndInitialisation) {
  L2Container h;
  // Fills the handle with a non-zero pattern, so every field checked below must have been written
  // by the init and cannot be zero by luck.
  std::memset(static_cast<void*>(&h), 0xAB, sizeof(h));
  ASSERT_EQ(L2InitContainerHandle(&h), 0);
  EXPECT_EQ(h.moduleId, 0u);
  EXPECT_EQ(h.instance, nullptr);
  EXPECT_EQ(h.titleCount, 0);
  EXPECT_EQ(h.currentTitle, 0);
  // The last of the hundred title slots, which shows that the array is cleared to its end.
  EXPECT_EQ(h.titles[99], nullptr);
  // This one starts at -1, so simply zeroing the handle would not be a valid initialisation.
  EXPECT_EQ(h.menuState, -1);
  EXPECT_EQ(h.menuCounter, 0);
  EXPECT_EQ(L2InitContainerHandle(nullptr), QUOR_ERR_NULL_HANDLE);

  // A handle without a module (id 0) has no valid id, as one beyond 16.
  uint32_t id = 77;
  EXPECT_EQ(L2GetModuleId(&id, &h), QUOR_ERR_INVALID_HANDLE);
  // On failure the output is left as it was.
  EXPECT_EQ(id, 77u);
  // The accepted ids run from 1 to 16 inclusive; both ends are tried here, and 17 is the first one
  // refused above them.
  h.moduleId = 1;
  EXPECT_EQ(L2GetModuleId(&id, &h), 0);
  EXPECT_EQ(id, 1u);
  h.moduleId = 16;
  EXPECT_EQ(L2GetModuleId(&id, &h), 0);
  EXPECT_EQ(id, 16u);
  h.moduleId = 17;
  EXPECT_EQ(L2GetModuleId(&id, &h), QUOR_ERR_INVALID_HANDLE);
  EXPECT_EQ(L2GetModuleId(&id, nullptr), QUOR_ERR_NULL_HANDLE);
  EXPECT_EQ(L2GetModuleId(nullptr, &h), QUOR_ERR_INVALID_ARG);
}

TEST(L2Handle, FileSchemeIsSkipped) {
  EXPECT_STREQ(L2SkipFileScheme("file:///home/a/b.ac3"), "/home/a/b.ac3");
  EXPECT_STREQ(L2SkipFileScheme("/home/a/b.ac3"), "/home/a/b.ac3");
  EXPECT_STREQ(L2SkipFileScheme("file:/x"), "file:/x");
  EXPECT_EQ(L2SkipFileScheme(nullptr), nullptr);
}

}  // namespace
