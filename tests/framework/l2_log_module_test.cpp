// The logging module: it wraps the module that serves a file, forwards every slot unchanged
// and, when the log is switched on, writes an entry and an exit text per logged call.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "framework/l2_registry.h"
#include "framework/log_module.h"
#include "l2_test_modules.h"
#include "tests/support/fixtures.h"

namespace {

using l2test::RegisterOnly;
using l2test::SlotModule;

const L1ModuleFunctions& Log() {
  return *L1LogModule.functions;
}

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = vektest::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

class L2LogModule : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegisterOnly({&reader.entry, &L1LogModule}), 0);
    logPath = vektest::ScratchDir() + "/L1log.txt";
  }
  void TearDown() override { L1LogDisable(); }
  SlotModule reader;
  std::string logPath;
};

// Runs first in its own process under ctest; the log is off until a caller switches it on.
TEST_F(L2LogModule, TheLogIsOffByDefault) {
  EXPECT_FALSE(L1LogIsEnabled());
}

TEST_F(L2LogModule, ModuleRecords) {
  EXPECT_EQ(L1LogModule.moduleId, static_cast<uint32_t>(L1_MODULE_LOGGING));
  const L1ModuleInfo* info = Log().GetModuleInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->extensions, "logging");
  EXPECT_STREQ(info->name, "logging module.");
  EXPECT_EQ(info->readsContainers + info->writesContainers + info->reads + info->writesMenus +
                info->readsTitlesAndMenus + info->elementaryStream,
            6u);
  EXPECT_EQ(Log().CreateContainerOnStream, nullptr);
  EXPECT_EQ(Log().InitModule(nullptr), 0);
}

TEST_F(L2LogModule, EverySlotIsForwardedWithTheInnerHandle) {
  L1Handle w = nullptr;
  ASSERT_EQ(Log().OpenContainer(&w, "film.ac3", nullptr), 0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(reader.last(), "OpenContainer film.ac3");
  int64_t time = 5;
  int kind = 0;
  int number = 0;
  int n = 0;
  int titleId = 0;
  L1Block block{};
  L1QueryValue value{};
  struct Case {
    std::function<QuorError()> call;
    QuorError result;
    std::string seen;
  };
  const Case cases[] = {
      {[&] { return Log().SetTitle(w, 3); }, 102, "SetTitle 3"},
      {[&] { return Log().SetMenu(w, 2); }, 103, "SetMenu 2"},
      {[&] { return Log().GetInfo(w, 0x85600b, &value, 1); }, 104, "GetInfo 8740875 1"},
      {[&] { return Log().SetPosition(w, 1, 0, &time); }, 105, "SetPosition 1 0 5"},
      {[&] { return Log().SetTitleActiveStream(w, 2, 1, 1); }, 106, "SetTitleActiveStream 2 1 1"},
      {[&] { return Log().ReadNextBlock(w, &kind, &number, &block); }, 107, "ReadNextBlock"},
      {[&] { return Log().ReadNextBlockByStream(w, 1, 0, &block); }, 108,
       "ReadNextBlockByStream 1 0"},
      {[&] { return Log().WriteNextBlock(w, 2, 0, &block); }, 109, "WriteNextBlock 2 0 42"},
      {[&] { return Log().AddStream(w, 1, &value, &n); }, 110, "AddStream 1"},
      {[&] { return Log().SetInfo(w, 0x85750a, &value, 0, 77); }, 111, "SetInfo 8746250 0 77"},
      {[&] { return Log().AddTitle(w, &titleId); }, 112, "AddTitle"},
      {[&] { return Log().AddMenu(w, 12, nullptr); }, 113, "AddMenu 12"},
      {[&] { return Log().AddMenuMedia(w); }, 114, "AddMenuMedia"},
      {[&] { return Log().SetMenuMedia(w, 4); }, 115, "SetMenuMedia 4"},
      {[&] { return Log().SetMenuPosition(w, 1, 2, &time); }, 116, "SetMenuPosition 1 2"},
      {[&] { return Log().SetMenuActiveStream(w, 3, 0, 0); }, 117, "SetMenuActiveStream 3 0 0"},
      {[&] { return Log().ReadNextMenuBlock(w, &kind, &number, &block); }, 118,
       "ReadNextMenuBlock"},
      {[&] { return Log().ReadNextMenuBlockByStream(w, 3, 1, &block); }, 119,
       "ReadNextMenuBlockByStream 3 1"},
      {[&] { return Log().WriteNextMenuBlock(w, 4, 0, &block); }, 120, "WriteNextMenuBlock 4 0"},
      {[&] { return Log().AddMenuStream(w, 4, &value, &n); }, 121, "AddMenuStream 4"},
      {[&] { return Log().FinishTitle(w); }, 122, "FinishTitle"},
      {[&] { return Log().FinishMenuMedia(w); }, 123, "FinishMenuMedia"},
      {[&] { return Log().FinishMenu(w); }, 124, "FinishMenu"},
      {[&] { return Log().CloseContainer(w); }, 101, "CloseContainer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.result) << c.seen;
    EXPECT_EQ(reader.last(), c.seen);
  }
  EXPECT_EQ(time, 6);  // the wrapped SetPosition's answer reaches the caller
  EXPECT_EQ(n, 4);
  EXPECT_EQ(titleId, 7);
}

TEST_F(L2LogModule, OtherOpensChooseTheirModuleAndForwardTheirArguments) {
  SlotModule writer(L1_MODULE_AC3_WRITE, ".ac3", false);
  ASSERT_EQ(RegisterOnly({&writer.entry, &L1LogModule}), 0);
  L1Handle w = nullptr;
  ASSERT_EQ(Log().CreateContainer(&w, "out.ac3", nullptr), 0);
  EXPECT_EQ(writer.last(), "CreateContainer out.ac3");
  ASSERT_EQ(Log().CloseContainer(w), 101);
  ASSERT_EQ(Log().OpenContainerForWrite(&w, "out.ac3", nullptr), 0);
  EXPECT_EQ(writer.last(), "OpenContainerForWrite out.ac3");
  ASSERT_EQ(Log().CloseContainer(w), 101);
  // No reader serves the name.
  EXPECT_EQ(Log().OpenContainerEx(&w, "out.ac3", nullptr, 1, 2), QUOR_ERR_MODULE_ID_RANGE);
}

TEST_F(L2LogModule, OpenContainerExPassesBothWords) {
  L1Handle w = nullptr;
  ASSERT_EQ(Log().OpenContainerEx(&w, "a.ac3", nullptr, 11, 22), 0);
  EXPECT_EQ(reader.last(), "OpenContainerEx a.ac3 11 22");
  EXPECT_EQ(Log().CloseContainer(w), 101);
}

TEST_F(L2LogModule, NoModuleOrNoOpenSlotCreatesNothing) {
  L1Handle w = &w;
  EXPECT_EQ(Log().OpenContainer(&w, "film.unknown", nullptr), QUOR_ERR_MODULE_ID_RANGE);
  reader.fns.OpenContainerEx = nullptr;
  EXPECT_EQ(Log().OpenContainerEx(&w, "film.ac3", nullptr, 1, 0), QUOR_ERR_NO_MODULE);
  EXPECT_EQ(Log().OpenContainer(nullptr, "film.ac3", nullptr), QUOR_ERR_INVALID_ARG);
}

// A failed wrapped open leaves nothing allocated and hands nothing out (the sanitizer build
// checks for the leak).
TEST_F(L2LogModule, AFailedOpenFreesTheWrapper) {
  L1LogEnable(logPath.c_str());
  reader.openResult = -3;
  L1Handle w = &w;
  EXPECT_EQ(Log().OpenContainer(&w, "film.ac3", nullptr), -3);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(Log().CreateContainer(&w, "film.ac3", nullptr), QUOR_ERR_MODULE_ID_RANGE);
  reader.info.writesContainers = 1;
  EXPECT_EQ(Log().CreateContainer(&w, "film.ac3", nullptr), -3);
  EXPECT_EQ(w, nullptr);
}

TEST_F(L2LogModule, EmptySlotsAnswerNoModuleAndWriteNoLine) {
  ASSERT_EQ(L1LogEnable(logPath.c_str()), 0);
  reader.fns.SetMenu = nullptr;
  reader.fns.AddMenuMedia = nullptr;
  L1Handle w = nullptr;
  ASSERT_EQ(Log().OpenContainer(&w, "film.ac3", nullptr), 0);
  const std::string before = ReadText(logPath);
  EXPECT_EQ(Log().SetMenu(w, 1), QUOR_ERR_NO_MODULE);
  EXPECT_EQ(Log().AddMenuMedia(w), QUOR_ERR_NO_MODULE);
  EXPECT_EQ(ReadText(logPath), before);
  EXPECT_EQ(Log().CloseContainer(w), 101);
}

TEST_F(L2LogModule, LoggedCallsWriteTheirEntryAndExitTexts) {
  ASSERT_EQ(L1LogEnable(logPath.c_str()), 0);
  EXPECT_TRUE(L1LogIsEnabled());
  L1Handle w = nullptr;
  ASSERT_EQ(Log().OpenContainer(&w, "film.ac3", nullptr), 0);
  int64_t time = 5;
  int kind = 0;
  int number = 0;
  L1Block block{};
  L1QueryValue value{};
  EXPECT_EQ(Log().SetTitle(w, 3), 102);
  EXPECT_EQ(Log().GetInfo(w, 0x85600b, &value, 2), 104);
  EXPECT_EQ(Log().SetInfo(w, 0xFFFFFFFFu, &value, 0, 0), 111);
  EXPECT_EQ(Log().SetPosition(w, 1, 0, &time), 105);
  EXPECT_EQ(Log().ReadNextBlock(w, &kind, &number, &block), 107);
  reader.blockData.clear();
  EXPECT_EQ(Log().ReadNextBlockByStream(w, 1, 0, &block), 108);
  block.time = -20000;
  EXPECT_EQ(Log().WriteNextBlock(w, 2, 1, &block), 109);
  EXPECT_EQ(Log().AddStream(w, 1, &value, nullptr), 110);
  EXPECT_EQ(Log().AddMenuMedia(w), 114);  // forwarded without lines
  EXPECT_EQ(Log().CloseContainer(w), 101);
  const std::string expected =
      "\xEF\xBB\xBF"
      "OpenContainer:\nFile: film.ac3\n\n"
      "SetTitle Entry:\nTitleIndex 3\n\n"
      "SetTitle Exit:\nQuorError: 102\n\n"
      "GetInfo Entry:\nQID: VEK_QID_GET_TITLE_PROP\nIndex: 2\n\n"
      "GetInfo Exit:\nQuorError: 104\n\n"
      "SetInfo Entry:\nQID: -1\nIndex: 0\n\n"
      "SetInfo Exit:\nQuorError: 111\n\n"
      "SetPosition Entry:\nblockType: 1\nnStream: 0\nTime: 5\n\n"
      "SetPosition Exit:\nTime: 6\nQuorError: 105\n\n"
      "ReadNextBlock Entry:\n\n"
      "ReadNextBlock Exit:\n*pBlockType: 1\n*pnStream: 0\nBlock Data CRC: -873187034\n"
      "Block Time: 42\nQuorError: 107\n\n"
      "ReadNextBlockByStream Entry:\nblockType: 1\nnStream: 0\n\n"
      "ReadNextBlockByStream Exit:\nBlock Data CRC: 0\nBlock Time: 42\nQuorError: 108\n\n"
      "WriteNextBlock Entry:\nblockType: 2\nBlock Time: -20000\nnStream: 1\n\n"
      "WriteNextBlock Exit:\nQuorError: 109\n\n"
      "AddStream Entry:\nblockType: 1\n\n"
      "AddStream Exit:\n*nStreamOfType: -1\nQuorError: 110\n\n"
      "CloseContainer Entry:\n\n"
      "CloseContainer Exit:\nQuorError: 101\n\n";
  EXPECT_EQ(ReadText(logPath), expected);
}

TEST_F(L2LogModule, CreateAndOpenExWriteNoLog) {
  SlotModule writer(L1_MODULE_AC3_WRITE, ".ac3", false);
  ASSERT_EQ(RegisterOnly({&writer.entry, &L1LogModule}), 0);
  ASSERT_EQ(L1LogEnable(logPath.c_str()), 0);
  L1Handle w = nullptr;
  ASSERT_EQ(Log().CreateContainer(&w, "out.ac3", nullptr), 0);
  L1Block block{};
  EXPECT_EQ(Log().WriteNextBlock(w, 1, 0, &block), 109);
  EXPECT_EQ(Log().CloseContainer(w), 101);
  EXPECT_FALSE(vektest::FileExists(logPath));
}

TEST_F(L2LogModule, FileNamesAreWrittenWithoutCredentials) {
  ASSERT_EQ(L1LogEnable(logPath.c_str()), 0);
  L1Handle w = nullptr;
  ASSERT_EQ(Log().OpenContainer(&w, "http://user:secret@example.net/a/film.ac3", nullptr), 0);
  EXPECT_EQ(Log().CloseContainer(w), 101);
  const std::string text = ReadText(logPath);
  EXPECT_NE(text.find("File: http://***@example.net/a/film.ac3\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(text.find("user"), std::string::npos);
}

TEST_F(L2LogModule, DisabledLogWritesNothing) {
  L1LogDisable();
  L1Handle w = nullptr;
  ASSERT_EQ(Log().OpenContainer(&w, "film.ac3", nullptr), 0);
  EXPECT_EQ(Log().SetTitle(w, 0), 102);
  EXPECT_EQ(Log().CloseContainer(w), 101);
  EXPECT_FALSE(vektest::FileExists(logPath));
  EXPECT_EQ(L1LogEnable(""), QUOR_ERR_INVALID_ARG);
  EXPECT_FALSE(L1LogIsEnabled());
}

TEST(L2LogQueryIdName, NamesAndNumbers) {
  EXPECT_STREQ(L1LogQueryIdName(0x85600b), "VEK_QID_GET_TITLE_PROP");
  EXPECT_STREQ(L1LogQueryIdName(0x800005), "VEK_QID_INTERLEAVER_HANDLE");
  EXPECT_STREQ(L1LogQueryIdName(0xFFFFFFFFu), "-1");
  EXPECT_STREQ(L1LogQueryIdName(0x10070b), "1050379");
}

}  // namespace
