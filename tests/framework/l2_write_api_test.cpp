// The queued write API: argument checks, module dispatch and the failures it must report.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/l2_api.h"
#include "framework/l2_title.h"
#include "framework/query_ids.h"
#include "l2_test_modules.h"

namespace {

using l2test::RecordingModule;

constexpr int A = L1_BLOCK_AUDIO;
constexpr int V = L1_BLOCK_VIDEO;

class L2WriteApi : public ::testing::Test {
 protected:
  // If registration fails, this fatal assertion keeps the test body from running against an empty
  // registry.
  void SetUp() override { ASSERT_EQ(module.Register(), 0); }
  // Closes whatever the test left open and expects success. A test that closes the handle itself
  // must set h to null, and one that makes closing fail must not leave that to this method.
  void TearDown() override {
    if (h != nullptr) {
      EXPECT_EQ(L2CloseContainer(h), 0);
    }
  }
  // A failed assertion in here leaves only this helper and not the calling test, which would go on
  // with whatever h holds.
  void Create() {
    ASSERT_EQ(L2CreateContainer(&h, L1_MODULE_MKV_WRITE, "out.rec", nullptr), 0);
    ASSERT_NE(h, nullptr);
  }
  void CreateWithTitle() {
    Create();
    ASSERT_EQ(L2AddTitle(h), 0);
    ASSERT_EQ(L2SetTitle(h, 0), 0);
  }
  int Count(const std::string& prefix) const {
    int n = 0;
    // Counts calls that begin with the prefix, so a short one can match more than intended:
    // "CreateContainer" also counts "CreateContainerOnStream".
    for (const auto& c : module.calls) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  RecordingModule module;
  L2Container* h = nullptr;
};

TEST_F(L2WriteApi, NullHandlesGetTheirCodes) {
  int kind = 0;
  int number = 0;
  L1QueryValue value{};
  L1Block block{};
  L1VideoFormat f = l2test::VideoFormat();
  EXPECT_EQ(L2AddTitle(nullptr), QUOR_ERR_NULL_HANDLE);
  EXPECT_EQ(L2SetTitle(nullptr, 0), QUOR_ERR_NULL_HANDLE);
  // A null handle is an invalid argument here, unlike in the calls around it.
  EXPECT_EQ(L2AddStream(nullptr, V, &f), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(L2SetInfo(nullptr, VEK_QID_SET_TOOL_VERSION, &value, 0, 0), QUOR_ERR_NULL_HANDLE);
  EXPECT_EQ(L2InitContainer(nullptr), QUOR_ERR_NULL_HANDLE);
  EXPECT_EQ(L2InitTitle(nullptr), QUOR_ERR_NULL_HANDLE);
  EXPECT_EQ(L2GetNextStream(nullptr, &kind, &number), QUOR_ERR_NULL_HANDLE);
  EXPECT_EQ(L2WriteNextBlock(nullptr, V, 0, &block), QUOR_ERR_NULL_HANDLE);
  EXPECT_EQ(L2WriteQueuedBlock(nullptr), QUOR_ERR_NULL_HANDLE);
  EXPECT_EQ(L2EndStream(nullptr, V, 0), QUOR_ERR_NULL_HANDLE);
  EXPECT_EQ(L2FinishTitle(nullptr), QUOR_ERR_NULL_HANDLE);
  // Closing has its own code for null as well, different from QUOR_ERR_NULL_HANDLE.
  EXPECT_EQ(L2CloseContainer(nullptr), QUOR_ERR_INVALID_HANDLE);
  EXPECT_EQ(L2GetInfo(nullptr, VEK_QID_INTERLEAVER_HANDLE, &value, 0), QUOR_ERR_NULL_HANDLE);
  EXPECT_EQ(L2CreateContainer(nullptr, L1_MODULE_MKV_WRITE, "x", nullptr), QUOR_ERR_INVALID_ARG);
}

TEST_F(L2WriteApi, ModuleIdsAreChecked) {
  struct Case {
    uint32_t id;
    QuorError expected;
  };
  // Ids 0 and 17 lie just outside the range 1 to 16 and get the range code. Id 7 is inside but has
  // no entry, which gives the general error.
  const Case cases[] = {{0, QUOR_ERR_MODULE_ID_RANGE},
                        {17, QUOR_ERR_MODULE_ID_RANGE},
                        {7, QUOR_ERR_GENERAL},  // not registered
                        {L1_MODULE_MKV_WRITE, QUOR_OK}};
  for (const auto& c : cases) {
    L2Container* out = nullptr;
    EXPECT_EQ(L2CreateContainer(&out, c.id, "x.rec", nullptr), c.expected) << c.id;
    if (out != nullptr) {
      // Closed here because TearDown knows only h.
      EXPECT_EQ(L2CloseContainer(out), 0);
    }
  }
}

TEST_F(L2WriteApi, AReadModuleCannotBeCreatedOrGivenTitles) {
  // From here on this is the current recording module, and registering it empties the registry, so
  // the fixture's module is out of use for the rest of the test.
  RecordingModule reader(L1_MODULE_AC3_READ, ".ac3");
  reader.info = {1, 0, 1, 0, 0, 1, ".ac3", "reader."};
  reader.fns.CreateContainer = nullptr;
  reader.fns.CreateContainerOnStream = nullptr;
  ASSERT_EQ(reader.Register(), 0);
  L2Container* out = nullptr;
  EXPECT_EQ(L2CreateContainer(&out, L1_MODULE_AC3_READ, "x.ac3", nullptr), QUOR_ERR_NO_ENTRY_POINT);
  EXPECT_EQ(L2CreateContainerOnStream(&out, L1_MODULE_AC3_READ, nullptr, nullptr),
            QUOR_ERR_NO_ENTRY_POINT);
  EXPECT_EQ(out, nullptr);
  // A handle on the reader (as the direct open would make one).
  L2Container handle;
  L2InitContainerHandle(&handle);
  handle.moduleId = L1_MODULE_AC3_READ;
  // The reader still has its AddTitle slot, so the refusal does not come from that slot being
  // empty.
  EXPECT_EQ(L2AddTitle(&handle), QUOR_ERR_NO_ENTRY_POINT);
  handle.moduleId = 0;
  EXPECT_EQ(L2AddTitle(&handle), QUOR_ERR_HANDLE_NO_MODULE);
  EXPECT_EQ(L2InitContainer(&handle), QUOR_ERR_HANDLE_NO_MODULE);
  // With id 0 the close is refused before anything is released. That matters here, as this handle
  // is a local variable and must never be freed.
  EXPECT_EQ(L2CloseContainer(&handle), QUOR_ERR_MODULE_ID_RANGE);
}

TEST_F(L2WriteApi, CreateFailureIsReturnedAndNothingHandedOut) {
  module.createResult = -3;
  EXPECT_EQ(L2CreateContainer(&h, L1_MODULE_MKV_WRITE, "x.rec", nullptr), -3);
  // The output stays null, so TearDown has nothing to close.
  EXPECT_EQ(h, nullptr);
}

TEST_F(L2WriteApi, TheHundredAndFirstTitleIsRefused) {
  Create();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(L2AddTitle(h), 0) << i;
  // The valid titles are 0 to 99. The next one is turned away before the module is asked, which is
  // why the module's count stays at 100.
  EXPECT_EQ(L2AddTitle(h), QUOR_ERR_GENERAL);
  EXPECT_EQ(h->titleCount, 100);
  EXPECT_EQ(Count("AddTitle"), 100);
  EXPECT_EQ(L2SetTitle(h, 99), 0);
  EXPECT_EQ(L2SetTitle(h, 100), QUOR_ERR_GENERAL);
  EXPECT_EQ(L2SetTitle(h, -1), QUOR_ERR_GENERAL);
  // The two refused calls must not have changed the selection.
  EXPECT_EQ(h->currentTitle, 99);
}

TEST_F(L2WriteApi, EntriesAnswerMinusOnePastTitle99) {
  CreateWithTitle();
  L1VideoFormat f = l2test::VideoFormat();
  ASSERT_EQ(L2AddStream(h, V, &f), 0);
  // Set directly, because L2SetTitle would refuse such an index.
  h->currentTitle = 150;
  L1QueryValue value{};
  // Any non-null pointer will do; the failing query below must replace it with null.
  value.value.ptr = &value;
  int kind = 0;
  int number = 0;
  L1Block block{};
  EXPECT_EQ(L2GetInfo(h, VEK_QID_INTERLEAVER_HANDLE, &value, 0), QUOR_ERR_GENERAL);
  EXPECT_EQ(value.value.ptr, nullptr);
  EXPECT_EQ(L2AddStream(h, V, &f), QUOR_ERR_GENERAL);
  EXPECT_EQ(L2InitContainer(h), QUOR_ERR_GENERAL);
  EXPECT_EQ(L2GetNextStream(h, &kind, &number), QUOR_ERR_GENERAL);
  EXPECT_EQ(L2WriteNextBlock(h, V, 0, &block), QUOR_ERR_GENERAL);
  EXPECT_EQ(L2WriteQueuedBlock(h), QUOR_ERR_GENERAL);
  EXPECT_EQ(L2EndStream(h, V, 0), QUOR_ERR_GENERAL);
  EXPECT_EQ(L2FinishTitle(h), QUOR_ERR_GENERAL);
  // Back to a valid title before TearDown closes the container.
  h->currentTitle = 0;
}

TEST_F(L2WriteApi, TheInterleaverHandleIsAnsweredWithoutTheModule) {
  CreateWithTitle();
  L1QueryValue value{};
  ASSERT_EQ(L2GetInfo(h, VEK_QID_INTERLEAVER_HANDLE, &value, 0), 0);
  EXPECT_EQ(value.value.ptr, h->titles[0]);
  // No GetInfo call was logged: layer 2 gave the title object itself. The other query below does
  // reach the module, with its index unchanged.
  EXPECT_EQ(Count("GetInfo"), 0);
  EXPECT_EQ(L2GetInfo(h, VEK_QID_INTERLEAVER_HANDLE, nullptr, 0), QUOR_ERR_INVALID_ARG);
  ASSERT_EQ(L2GetInfo(h, VEK_QID_TITLE_DURATION, &value, 3), 0);
  EXPECT_EQ(Count("GetInfo " + std::to_string(VEK_QID_TITLE_DURATION) + " 3"), 1);
}

TEST_F(L2WriteApi, InterleaveSettingsAreTakenByLayer2AndOtherIdsGoToTheModule) {
  CreateWithTitle();
  L1AudioFormat a = l2test::AudioFormat(16000);
  ASSERT_EQ(L2AddStream(h, A, &a), 0);
  L1QueryValue value{};
  // 0 is a valid interval and is stored as it is, while -2 is refused.
  value.value.i32 = 0;
  EXPECT_EQ(L2SetInfo(h, VEK_QID_INTERLEAVE_INTERVAL, &value, 0, 0), 0);
  EXPECT_EQ(h->titles[0]->interleave, 0);
  value.value.i32 = -2;
  EXPECT_EQ(L2SetInfo(h, VEK_QID_INTERLEAVE_INTERVAL, &value, 0, 0), QUOR_ERR_INVALID_ARG);
  value.value.u64 = 1;
  EXPECT_EQ(L2SetInfo(h, VEK_QID_INTERLEAVE_AUD_STREAM_FIXED, &value, 0, 0), 0);
  EXPECT_EQ(L2TitleFindStream(h->titles[0], A, 0)->separate, 1u);
  // The index is the audio stream's number. Only stream 0 exists, so 1 finds nothing.
  EXPECT_EQ(L2SetInfo(h, VEK_QID_INTERLEAVE_AUD_STREAM_FIXED, &value, 1, 0), QUOR_ERR_GENERAL);
  EXPECT_EQ(L2SetInfo(h, VEK_QID_INTERLEAVE_INTERVAL, nullptr, 0, 0), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(Count("SetInfo"), 0);
  EXPECT_EQ(L2SetInfo(h, VEK_QID_SET_TOOL_VERSION, &value, 2, 0), 0);
  EXPECT_EQ(Count("SetInfo " + std::to_string(VEK_QID_SET_TOOL_VERSION) + " 2"), 1);
  // Without this slot even a setting that layer 2 would keep for itself is refused, so the slot is
  // checked before the query id.
  module.fns.SetInfo = nullptr;
  EXPECT_EQ(L2SetInfo(h, VEK_QID_INTERLEAVE_INTERVAL, &value, 0, 0), QUOR_ERR_NO_ENTRY_POINT);
}

// A stream the module refuses is not kept by layer 2 either, and a stream layer 2 refuses
// never reaches the module.
TEST_F(L2WriteApi, AddStreamReturnsTheModulesFailureAndAddsNothingHalfWay) {
  CreateWithTitle();
  L1VideoFormat f = l2test::VideoFormat();
  // An unusual number, so that seeing it again proves the module's code is passed on unchanged.
  module.addStreamResult = -14375;
  EXPECT_EQ(L2AddStream(h, V, &f), -14375);
  // Both counters must be back at 0, or the refused stream would still use up a number and a
  // place.
  EXPECT_EQ(h->titles[0]->streamCount, 0);
  EXPECT_EQ(h->titles[0]->kindCounts[V], 0);
  module.addStreamResult = 0;
  // The title takes 25 video streams. The 26th is refused before the module is called, so the
  // module cannot end up with a stream that layer 2 does not know.
  for (int i = 0; i < 25; ++i) ASSERT_EQ(L2AddStream(h, V, &f), 0);
  const int calls = module.addStreamCalls;
  EXPECT_EQ(L2AddStream(h, V, &f), QUOR_ERR_GENERAL);
  EXPECT_EQ(module.addStreamCalls, calls);
  EXPECT_EQ(L2AddStream(h, 8, &f), QUOR_ERR_GENERAL);
  EXPECT_EQ(L2AddStream(h, V, nullptr), QUOR_ERR_INVALID_ARG);
  module.fns.AddStream = nullptr;
  EXPECT_EQ(L2AddStream(h, V, &f), QUOR_ERR_NO_ENTRY_POINT);
}

TEST_F(L2WriteApi, FinishTitleReportsTheModulesFailure) {
  CreateWithTitle();
  L1VideoFormat f = l2test::VideoFormat();
  ASSERT_EQ(L2AddStream(h, V, &f), 0);
  ASSERT_EQ(L2InitTitle(h), 0);
  module.finishResult = -52;
  EXPECT_EQ(L2FinishTitle(h), -52);
  // The interleaver is renewed all the same.
  ASSERT_NE(h->titles[0], nullptr);
  EXPECT_EQ(h->titles[0]->streamCount, 0);
  module.finishResult = 0;
  // Works on the renewed, empty title and so needs no streams.
  EXPECT_EQ(L2FinishTitle(h), 0);
}

// Blocks still queued when the title finishes are written before the module finishes it.
TEST_F(L2WriteApi, FinishTitleWritesWhatIsStillQueued) {
  CreateWithTitle();
  L1VideoFormat v = l2test::VideoFormat();
  L1AudioFormat a = l2test::AudioFormat(16000);
  ASSERT_EQ(L2AddStream(h, V, &v), 0);
  ASSERT_EQ(L2AddStream(h, A, &a), 0);
  ASSERT_EQ(L2InitTitle(h), 0);
  // One buffer serves both streams, so each stream's recorded bytes can be compared with it.
  std::vector<uint8_t> bytes = l2test::Pattern(300, 3);
  L1Block block{};
  block.data = bytes.data();
  block.size = 300;
  block.duration = 400000;
  int kind = 0;
  int number = 0;
  // The order is part of the check: video is asked for first, and once it has a block queued,
  // audio is next.
  ASSERT_EQ(L2GetNextStream(h, &kind, &number), 0);
  ASSERT_EQ(kind, V);
  ASSERT_EQ(L2WriteNextBlock(h, V, 0, &block), 0);
  ASSERT_EQ(L2GetNextStream(h, &kind, &number), 0);
  ASSERT_EQ(kind, A);
  block.time = 0;
  ASSERT_EQ(L2WriteNextBlock(h, A, 0, &block), 0);
  // Up to here both blocks are only queued, so the two writes found later must come from finishing
  // the title.
  EXPECT_TRUE(module.writes.empty());
  EXPECT_EQ(L2FinishTitle(h), 0);
  ASSERT_EQ(module.writes.size(), 2u);
  EXPECT_EQ(module.calls.back(), "FinishTitle");
  EXPECT_EQ(module.Bytes(V), bytes);
  EXPECT_EQ(module.Bytes(A), bytes);
}

TEST_F(L2WriteApi, InitTitleAppliesTheWritersAnswers) {
  // Given before L2InitTitle, which is when the writer is asked. The first number of each answer
  // becomes the stream's startDelay.
  module.interleave[V] = {1000000, 1, 0};
  module.interleave[A] = {2500000, 1, 5};
  CreateWithTitle();
  L1VideoFormat v = l2test::VideoFormat();
  L1AudioFormat a = l2test::AudioFormat(16000);
  ASSERT_EQ(L2AddStream(h, V, &v), 0);
  ASSERT_EQ(L2AddStream(h, A, &a), 0);
  ASSERT_EQ(L2AddStream(h, A, &a), 0);
  ASSERT_EQ(L2InitTitle(h), 0);
  L2Title* t = h->titles[0];
  EXPECT_EQ(t->timingStream, 0);
  EXPECT_EQ(L2TitleFindStream(t, V, 0)->startDelay, 1000000);
  EXPECT_EQ(L2TitleFindStream(t, V, 0)->delayDone, 0u);
  EXPECT_EQ(L2TitleFindStream(t, A, 1)->startDelay, 2500000);
  EXPECT_EQ(L2TitleFindStream(t, A, 1)->separate, 1u);
  // The query index counts within the type: the second audio stream is asked for as 1, although it
  // is the third stream of the title.
  EXPECT_EQ(Count("GetInfo " + std::to_string(VEK_QID_INTERLEAVE_AUD_INFO) + " 1"), 1);
  // The start happens once; a second init changes nothing.
  EXPECT_EQ(L2InitContainer(h), 0);
}

TEST_F(L2WriteApi, InitTitleFailsWhenTheWriterCannotAnswer) {
  // The recorder now answers this code instead of 0 for a query without an entry. The init stops
  // on it but reports the general error, not the module's code.
  module.unansweredGetInfo = QUOR_ERR_QUERY_NOT_HANDLED;
  CreateWithTitle();
  L1VideoFormat v = l2test::VideoFormat();
  ASSERT_EQ(L2AddStream(h, V, &v), 0);
  EXPECT_EQ(L2InitTitle(h), QUOR_ERR_GENERAL);
}

TEST_F(L2WriteApi, InitWithoutStreamsFails) {
  CreateWithTitle();
  EXPECT_EQ(L2InitContainer(h), QUOR_ERR_GENERAL);
  EXPECT_EQ(L2InitTitle(h), QUOR_ERR_GENERAL);
}

// A writer without titles of its own (an elementary-stream file) keeps one implicit title,
// and without a GetInfo slot its streams keep the default interleave settings.
TEST_F(L2WriteApi, AWriterWithoutTitlesHasOneImplicitTitle) {
  // The entry points at this table, so clearing slots after SetUp has registered the module still
  // takes effect.
  module.fns.AddTitle = nullptr;
  module.fns.GetInfo = nullptr;
  Create();
  // The first title succeeds without an AddTitle slot and is the implicit one; a second would need
  // the module and is refused.
  EXPECT_EQ(L2AddTitle(h), 0);
  EXPECT_EQ(h->titleCount, 1);
  EXPECT_EQ(L2AddTitle(h), QUOR_ERR_NO_ENTRY_POINT);
  L1AudioFormat a = l2test::AudioFormat(16000);
  ASSERT_EQ(L2AddStream(h, A, &a), 0);
  EXPECT_EQ(L2InitContainer(h), 0);
  EXPECT_EQ(L2InitTitle(h), 0);
  // The start delay a stream has when no writer answer replaces it.
  EXPECT_EQ(L2TitleFindStream(h->titles[0], A, 0)->startDelay, 5000000);
}

TEST_F(L2WriteApi, CloseReportsTheModuleAndFreesTheHandle) {
  CreateWithTitle();
  // A second title, so that closing has more than one title object to release.
  ASSERT_EQ(L2AddTitle(h), 0);
  module.closeResult = -61;
  EXPECT_EQ(L2CloseContainer(h), -61);
  // Otherwise TearDown would close the freed handle again.
  h = nullptr;  // freed all the same (the sanitizer build checks that nothing leaks)
  EXPECT_EQ(module.calls.back(), "CloseContainer");
}

TEST_F(L2WriteApi, CreateOnStreamUsesTheStreamSlot) {
  // The recorder's slot never looks at the stream, so a zeroed object is enough.
  bufstream_tt stream{};
  ASSERT_EQ(L2CreateContainerOnStream(&h, L1_MODULE_MKV_WRITE, &stream, nullptr), 0);
  EXPECT_EQ(Count("CreateContainerOnStream"), 1);
  EXPECT_EQ(h->moduleId, static_cast<uint32_t>(L1_MODULE_MKV_WRITE));
}

TEST_F(L2WriteApi, SetBlockIsTheQueuedWrite) {
  CreateWithTitle();
  L1VideoFormat v = l2test::VideoFormat();
  ASSERT_EQ(L2AddStream(h, V, &v), 0);
  ASSERT_EQ(L2InitTitle(h), 0);
  uint8_t byte = 9;
  L1Block block{};
  block.data = &byte;
  block.size = 1;
  block.duration = 400000;
  EXPECT_EQ(L2SetBlock(h, V, 0, &block), 0);
  // The block is only queued at this point; the module gets it with the L2WriteQueuedBlock call
  // that follows.
  EXPECT_TRUE(module.writes.empty());
  EXPECT_EQ(L2WriteQueuedBlock(h), 0);
  EXPECT_EQ(module.writes.size(), 1u);
  EXPECT_EQ(L2WriteNextBlockDirect(h, V, 0, &block), 0);  // bypasses the queue
  EXPECT_EQ(module.writes.size(), 2u);
}

}  // namespace
