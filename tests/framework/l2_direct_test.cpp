// Direct entries: one call forwarded to the module behind a handle, no queueing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/l2_api.h"
#include "framework/l2_title.h"
#include "framework/log_module.h"
#include "framework/query_ids.h"
#include "l2_test_modules.h"

namespace {

using l2test::RegisterOnly;
using l2test::SlotModule;

// Drives the direct layer-2 calls against a fake module whose slots answer with distinct numbers,
// such as 101 for a close or 107 for a block read, so the returned value shows which slot was
// reached. A case opens a handle, calls through it, compares the answer and often the fake's last
// recorded call, then closes it. Several cases edit the fake's function table or info record
// between calls to see an entry refused. The final case leaves the fixture and follows a menu
// title through the queued path.
class L2Direct : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(RegisterOnly({&reader.entry, &L1LogModule}), 0); }
  SlotModule reader;
};

TEST_F(L2Direct, OpenGoesThroughTheLoggingModule) {
  L2Container* h = nullptr;
  ASSERT_EQ(L2OpenContainer(&h, "file:///media/film.ac3", nullptr), 0);
  ASSERT_NE(h, nullptr);
  // The handle carries the logging module's id although the reader is the one that records the
  // open, which shows that the call passed through the one to the other.
  EXPECT_EQ(h->moduleId, static_cast<uint32_t>(L1_MODULE_LOGGING));
  EXPECT_EQ(reader.last(), "OpenContainer /media/film.ac3");

  EXPECT_EQ(L2SetTitleDirect(h, 0), 102);
  EXPECT_EQ(reader.last(), "SetTitle 0");
  EXPECT_EQ(L2SetTitleActiveStream(h, 1, 0, 1), 106);
  EXPECT_EQ(reader.last(), "SetTitleActiveStream 1 0 1");
  int kind = 0;
  int number = -1;
  L1Block block{};
  EXPECT_EQ(L2ReadNextBlock(h, &kind, &number, &block, 0), 107);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(block.size, 9u);
  // Layer 2 takes no id itself here, unlike the queued path's SetInfo.
  L1QueryValue value{};
  EXPECT_EQ(L2SetInfoDirect(h, VEK_QID_INTERLEAVE_INTERVAL, &value, 0, 5), 111);
  EXPECT_EQ(reader.last(), "SetInfo " + std::to_string(VEK_QID_INTERLEAVE_INTERVAL) + " 0 5");
  EXPECT_EQ(L2DispatchGetInfo(h, VEK_QID_INTERLEAVER_HANDLE, &value, 0), 104);
  // The time is passed by address and may be changed by the module: the fake turns 10 into 11, and
  // the caller's variable must show it. That is why a null pointer is refused below.
  int64_t time = 10;
  EXPECT_EQ(L2SetPosition(h, 1, 0, &time), 105);
  EXPECT_EQ(time, 11);
  EXPECT_EQ(L2SetPosition(h, 1, 0, nullptr), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(L2ReadNextBlockByStream(h, 1, 0, &block), 108);
  EXPECT_EQ(L2ReadNextBlockByStream(h, 1, 0, nullptr), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(L2SetMenu(h, 1), 103);
  EXPECT_EQ(L2SetMenuMedia(h, 2), 115);
  EXPECT_EQ(L2SetMenuPosition(h, 1, 0, &time), 116);
  EXPECT_EQ(L2SetMenuActiveStream(h, 1, 0, 0), 117);
  EXPECT_EQ(L2ReadNextMenuBlock(h, &kind, &number, &block), 118);
  EXPECT_EQ(L2ReadNextMenuBlockByStream(h, 1, 0, &block), 119);
  EXPECT_EQ(L2CloseContainerDirect(h), 101);
  EXPECT_EQ(reader.last(), "CloseContainer");
}

TEST_F(L2Direct, OpenWithASourceUsesTheExtendedOpen) {
  L2Container* h = nullptr;
  ASSERT_EQ(L2OpenContainerEx(&h, "film.ac3", nullptr, 3, 4), 0);
  EXPECT_EQ(reader.last(), "OpenContainerEx film.ac3 3 4");
  EXPECT_EQ(L2CloseContainerDirect(h), 101);
}

TEST_F(L2Direct, AFileNoReaderAcceptsHandsOutNothing) {
  // A non-null value is planted first, so the null check after the failed open proves that the
  // handle was cleared rather than left alone.
  L2Container* h = reinterpret_cast<L2Container*>(&h);
  EXPECT_EQ(L2OpenContainer(&h, "film.unknown", nullptr), QUOR_ERR_MODULE_ID_RANGE);
  EXPECT_EQ(h, nullptr);
  // The extension is accepted this time, but the reader's own open fails; its -3 must come back
  // unchanged instead of a layer-2 code.
  reader.openResult = -3;
  EXPECT_EQ(L2OpenContainer(&h, "film.ac3", nullptr), -3);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(L2OpenContainer(nullptr, "film.ac3", nullptr), QUOR_ERR_NULL_HANDLE);
  EXPECT_EQ(L2OpenContainer(&h, nullptr, nullptr), QUOR_ERR_INVALID_ARG);
}

TEST_F(L2Direct, OpenByIdSkipsTheLoggingModule) {
  L2Container* h = nullptr;
  // Ids 17 and 0 are refused as out of range, whereas 9 is within the range but has nothing
  // registered under it, hence the different code.
  EXPECT_EQ(L2OpenContainerById(&h, 17, "film.ac3", nullptr), QUOR_ERR_MODULE_ID_RANGE);
  EXPECT_EQ(L2OpenContainerById(&h, 0, "film.ac3", nullptr), QUOR_ERR_MODULE_ID_RANGE);
  EXPECT_EQ(L2OpenContainerById(&h, 9, "film.ac3", nullptr), QUOR_ERR_NO_MODULE);
  ASSERT_EQ(L2OpenContainerByIdEx(&h, L1_MODULE_AC3_READ, "film.ac3", nullptr, 1, 2), 0);
  EXPECT_EQ(h->moduleId, static_cast<uint32_t>(L1_MODULE_AC3_READ));
  EXPECT_EQ(reader.last(), "OpenContainerEx film.ac3 1 2");
  EXPECT_EQ(L2CloseModuleContainer(h), 101);  // the handle stays
  // The close before this one reached the module but kept the handle, so the same pointer can be
  // used once more and the fake answers 101 again.
  EXPECT_EQ(L2CloseContainerDirect(h), 101);
}

TEST_F(L2Direct, HandlesWithoutAModuleGetTheirCodes) {
  L2Container h;
  L2InitContainerHandle(&h);
  L1QueryValue value{};
  L1Block block{};
  int64_t time = 0;
  // One handle without a module gets different codes depending on the entry called, so a caller
  // cannot test for a single value. The expectations pin the code of each entry separately.
  EXPECT_EQ(L2SetTitleDirect(&h, 0), QUOR_ERR_MODULE_ID_RANGE);
  EXPECT_EQ(L2SetTitleActiveStream(&h, 1, 0, 1), QUOR_ERR_HANDLE_MODULE_ID);
  EXPECT_EQ(L2SetPosition(&h, 1, 0, &time), QUOR_ERR_HANDLE_MODULE_ID);
  EXPECT_EQ(L2SetInfoDirect(&h, 1, &value, 0, 0), QUOR_ERR_INVALID_HANDLE);
  EXPECT_EQ(L2DispatchGetInfo(&h, 1, &value, 0), QUOR_ERR_HANDLE_MODULE_ID);
  EXPECT_EQ(L2GetInfoDirect(&h, 1, &value, 0), QUOR_ERR_HANDLE_MODULE_ID);
  EXPECT_EQ(L2WriteNextBlockDirect(&h, 1, 0, &block), QUOR_ERR_HANDLE_NO_MODULE);
  EXPECT_EQ(L2CloseContainerDirect(&h), QUOR_ERR_MODULE_ID_RANGE);
  EXPECT_EQ(L2CloseModuleContainer(&h), QUOR_ERR_MODULE_ID_RANGE);
  EXPECT_EQ(L2AddMenu(&h, 0, nullptr), QUOR_ERR_HANDLE_NO_MODULE);
  // An id that is set but too large takes another branch than the freshly initialised handle:
  // L2SetTitleDirect moves from QUOR_ERR_MODULE_ID_RANGE to QUOR_ERR_HANDLE_MODULE_ID, and
  // L2CloseModuleContainer to QUOR_ERR_INVALID_HANDLE.
  h.moduleId = 20;
  EXPECT_EQ(L2SetTitleDirect(&h, 0), QUOR_ERR_HANDLE_MODULE_ID);
  EXPECT_EQ(L2CloseModuleContainer(&h), QUOR_ERR_INVALID_HANDLE);
  EXPECT_EQ(L2SetMenu(nullptr, 0), QUOR_ERR_NULL_HANDLE);
  EXPECT_EQ(L2ReadNextBlock(nullptr, nullptr, nullptr, nullptr, 0), QUOR_ERR_NULL_HANDLE);
  EXPECT_EQ(L2CloseContainerDirect(nullptr), QUOR_ERR_NULL_HANDLE);
}

TEST_F(L2Direct, SlotsTheModuleLacksAnswerNoModule) {
  // SetUp has already registered the reader, so these edits take effect only because its table is
  // consulted later and not copied at registration.
  reader.fns.SetMenu = nullptr;
  reader.fns.ReadNextBlockByStream = nullptr;
  L2Container* h = nullptr;
  ASSERT_EQ(L2OpenContainerById(&h, L1_MODULE_AC3_READ, "film.ac3", nullptr), 0);
  L1Block block{};
  EXPECT_EQ(L2SetMenu(h, 0), QUOR_ERR_NO_MODULE);
  EXPECT_EQ(L2ReadNextBlockByStream(h, 1, 0, &block), QUOR_ERR_NO_MODULE);
  // The menu reads need the reads flag as well.
  reader.info.readsContainers = 0;
  int64_t time = 0;
  // The slots behind these three calls are still filled, so the cleared flag alone makes them
  // fail. The close at the end does not depend on it and still answers 101.
  EXPECT_EQ(L2SetMenuMedia(h, 0), QUOR_ERR_NO_MODULE);
  EXPECT_EQ(L2SetMenuPosition(h, 1, 0, &time), QUOR_ERR_NO_MODULE);
  EXPECT_EQ(L2ReadNextMenuBlockByStream(h, 1, 0, &block), QUOR_ERR_NO_MODULE);
  EXPECT_EQ(L2CloseContainerDirect(h), 101);
}

TEST_F(L2Direct, MenuWritesNeedAWriterOfMenus) {
  L2Container* h = nullptr;
  ASSERT_EQ(L2OpenContainerById(&h, L1_MODULE_AC3_READ, "film.ac3", nullptr), 0);
  L1Block block{};
  EXPECT_EQ(L2AddMenu(h, 4, "menu"), QUOR_ERR_NO_ENTRY_POINT);  // a reader
  // Raising this flag alone opens the menu writes, so the fake already has writesMenus set;
  // clearing that one later shuts them again with the same code. Both flags are therefore
  // required.
  reader.info.writesContainers = 1;
  EXPECT_EQ(L2AddMenu(h, 4, "menu"), 113);
  EXPECT_EQ(L2AddMenuMedia(h), 114);
  EXPECT_EQ(L2WriteNextMenuBlockDirect(h, 4, 0, &block), 120);
  EXPECT_EQ(L2WriteNextMenuBlockDirect(h, 4, 0, nullptr), QUOR_ERR_INVALID_ARG);
  reader.info.writesMenus = 0;
  EXPECT_EQ(L2AddMenuMedia(h), QUOR_ERR_NO_ENTRY_POINT);
  EXPECT_EQ(L2CloseContainerDirect(h), 101);
}

TEST_F(L2Direct, WriterChosenByProbe) {
  SlotModule writer(L1_MODULE_AC3_WRITE, ".ac3", false);
  ASSERT_EQ(RegisterOnly({&writer.entry, &L1LogModule}), 0);
  L2Container* h = nullptr;
  ASSERT_EQ(L2CreateContainerForFile(&h, "out.ac3", nullptr), 0);
  EXPECT_EQ(h->moduleId, static_cast<uint32_t>(L1_MODULE_AC3_WRITE));
  EXPECT_EQ(writer.last(), "CreateContainer out.ac3");
  // Both kinds of close are used in this case, and each ends in the module's own close, as the 101
  // shows.
  EXPECT_EQ(L2CloseContainer(h), 101);
  ASSERT_EQ(L2OpenContainerForWrite(&h, "out.ac3", nullptr), 0);
  EXPECT_EQ(writer.last(), "OpenContainerForWrite out.ac3");
  EXPECT_EQ(L2CloseContainerDirect(h), 101);
  EXPECT_EQ(L2CreateContainerForFile(&h, "out.xyz", nullptr), QUOR_ERR_MODULE_ID_RANGE);
  EXPECT_EQ(L2OpenContainerForWrite(&h, "out.xyz", nullptr), QUOR_ERR_MODULE_ID_RANGE);
  // A writer without this slot is passed over while a module is being chosen. The answer is
  // therefore the one for an unknown extension, not the QUOR_ERR_NO_MODULE that an open handle
  // gives for an empty slot.
  writer.fns.OpenContainerForWrite = nullptr;
  EXPECT_EQ(L2OpenContainerForWrite(&h, "out.ac3", nullptr), QUOR_ERR_MODULE_ID_RANGE);
}

// A menu part: its first subtitle stream is fixed, streams are added with AddMenuStream and
// blocks go to WriteNextMenuBlock.
TEST(L2DirectMenu, MenuTitlesWriteThroughTheMenuSlots) {
  l2test::RecordingModule module;
  ASSERT_EQ(module.Register(), 0);
  L2Container* h = nullptr;
  ASSERT_EQ(L2CreateContainer(&h, module.entry.moduleId, "menu.rec", nullptr), 0);
  ASSERT_EQ(L2AddTitle(h), 0);
  L1SubtitleFormat s = l2test::SubtitleFormat();
  ASSERT_EQ(L2AddMenuStream(h, L1_BLOCK_SUBTITLE, &s), 0);
  ASSERT_EQ(L2AddMenuStream(h, L1_BLOCK_MENU, &s), 0);
  ASSERT_EQ(L2InitMenu(h), 0);
  L2Title* t = h->titles[0];
  EXPECT_EQ(t->menu, 1);
  EXPECT_EQ(L2TitleFindStream(t, L1_BLOCK_SUBTITLE, 0)->startDelay, L2_DELAY_FIXED);
  // The menu stream reached the module once more at the start, and got its number from it.
  EXPECT_EQ(module.addStreamCalls, 3);
  uint8_t byte = 3;
  L1Block block{};
  block.data = &byte;
  block.size = 1;
  int kind = 0;
  int number = -1;
  ASSERT_EQ(L2GetNextStream(h, &kind, &number), 0);
  EXPECT_EQ(kind, L1_BLOCK_SUBTITLE);
  // The block goes to the stream just picked, because the queued path can refuse a block for any
  // stream other than the one it wants next.
  ASSERT_EQ(L2WriteNextBlock(h, kind, number, &block), 0);
  ASSERT_EQ(L2WriteQueuedBlock(h), 0);
  EXPECT_EQ(module.writes.size(), 1u);
  EXPECT_EQ(L2FinishMenu(h), 0);
  // Looked at before the container is closed, so that nothing the close may record can hide the
  // last call.
  EXPECT_EQ(module.calls.back(), "FinishMenu");
  EXPECT_EQ(L2CloseContainer(h), 0);
}

}  // namespace
