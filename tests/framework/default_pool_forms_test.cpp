// The framework's forms that stand for another call: the directory opened in the default
// pool, a list node's data read back, and the output stream's queries answered as a stream's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <string>

#include "framework/query_ids.h"
#include "framework/quor_file.h"
#include "framework/quor_list.h"
#include "framework/quor_stream.h"
#include "tests/support/fixtures.h"

namespace {

TEST(DefaultPoolForms, DirectoryOpenedInTheDefaultPoolListsItsEntries) {
  const std::string dir = vektest::ScratchDir() + "/listing";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/inner").c_str(), 0755), 0);
  vektest::WriteFile(dir + "/one.srt", std::string("1"));
  vektest::WriteFile(dir + "/two.ttf", std::string("2"));
  // Both spellings must give the same stored path and the same entries.
  for (const std::string& path : {dir, dir + "/"}) {
    QuorDir* d = nullptr;
    ASSERT_EQ(QuorDirOpenDefault(path.c_str(), &d), QUOR_OK) << path;
    EXPECT_EQ(std::string(d->path), dir) << "one trailing slash is removed";
    std::set<std::string> files, dirs;
    QuorDirEntry e;
    // The end of the listing is an empty name returned with QUOR_OK, not an error code. The five
    // entries here take six reads, and the bound keeps a listing that never ends from hanging the
    // test.
    for (int guard = 0; guard < 100; ++guard) {
      ASSERT_EQ(QuorDirRead(d, &e), QUOR_OK);
      if (e.name[0] == '\0') break;
      (e.is_directory ? dirs : files).insert(e.name);
    }
    EXPECT_EQ(files, (std::set<std::string>{"one.srt", "two.ttf"}));
    // The iterator passes "." and ".." on, so a caller that walks into subdirectories has to skip
    // them itself. Sets are compared because the system gives entries in no fixed order.
    EXPECT_EQ(dirs, (std::set<std::string>{".", "..", "inner"}));
    EXPECT_EQ(QuorDirClose(d), QUOR_OK);
  }
  QuorDir* d = nullptr;
  EXPECT_EQ(QuorDirOpenDefault((dir + "/missing").c_str(), &d), QUOR_ERR_GENERAL);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(QuorDirOpenDefault(nullptr, &d), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(QuorDirOpenDefault(dir.c_str(), nullptr), QUOR_ERR_INVALID_ARG);
}

TEST(DefaultPoolForms, ListNodeDataReadsBackWhatWasSet) {
  QuorListNode* n = QuorListNodeCreate(nullptr);
  ASSERT_NE(n, nullptr);
  int value = 7;
  // A non-null start value shows that the call itself writes the null for a new node.
  void* got = reinterpret_cast<void*>(1);
  ASSERT_EQ(QuorListNodeGetData(n, &got), QUOR_OK);
  EXPECT_EQ(got, nullptr) << "a new node holds no data";
  ASSERT_EQ(QuorListNodeSetData(n, &value), QUOR_OK);
  ASSERT_EQ(QuorListNodeGetData(n, &got), QUOR_OK);
  // The node hands back the same pointer, not a copy of the int, so what it points to must live as
  // long as it is used through the node.
  EXPECT_EQ(got, &value);
  got = nullptr;
  // A null argument gives the general error here, not the QUOR_ERR_INVALID_ARG that opening a
  // directory gives.
  EXPECT_EQ(QuorListNodeGetData(n, nullptr), QUOR_ERR_GENERAL);
  EXPECT_EQ(QuorListNodeGetData(nullptr, &got), QUOR_ERR_GENERAL);
  EXPECT_EQ(got, nullptr);
  QuorListNodeDestroy(n, nullptr);
}

// The output stream's queries are the stream's: the same answers, a written file's size and
// its name among them.
TEST(DefaultPoolForms, OutputStreamQueriesAnswerAsTheStreams) {
  const std::string path = vektest::ScratchDir() + "/queried.out";
  QuorStream* s = nullptr;
  ASSERT_EQ(QuorOutputStreamCreate(&s, QUOR_STREAM_FILE, nullptr), QUOR_OK);
  ASSERT_EQ(QuorOutputStreamOpen(s, path.c_str()), QUOR_OK);
  uint32_t count = 0;
  ASSERT_EQ(QuorOutputStreamWrite(s, "0123456789", 10, &count), QUOR_OK);

  L1QueryValue size{};
  // The stream is still open, so the ten bytes must be counted whether or not they have reached
  // the disk.
  ASSERT_EQ(QuorOutputStreamGetInfo(s, VEK_QID_GET_FILE_SIZE, &size), QUOR_OK);
  EXPECT_EQ(size.value.u64, 10u);
  char name[512] = {};
  L1QueryValue named{};
  // For a record the caller supplies the buffer: type, room and pointer go in, and the name is
  // written through the pointer.
  named.valueType = VEK_QID_TYPE_RECORD;
  named.size = sizeof name;
  named.value.ptr = name;
  ASSERT_EQ(QuorOutputStreamGetInfo(s, VEK_QID_STREAM_GET_FILENAME, &named), QUOR_OK);
  EXPECT_EQ(std::string(name), path);

  // The codes need not be QUOR_OK, only equal. Both values start zeroed, so a query that writes
  // nothing still compares equal.
  for (uint32_t qid : {VEK_QID_GET_FILE_SIZE, VEK_QID_STREAM_GET_FILENAME_LENGTH,
                       VEK_QID_STREAM_GET_STREAMTYPE, VEK_QID_MASTERTRACK}) {
    L1QueryValue a{}, b{};
    EXPECT_EQ(QuorOutputStreamGetInfo(s, qid, &a), QuorStreamGetInfo(s, qid, &b)) << std::hex << qid;
    EXPECT_EQ(a.value.u64, b.value.u64) << std::hex << qid;
  }
  L1QueryValue v{};
  v.valueType = VEK_QID_TYPE_U64;
  v.size = 8;
  v.value.u64 = 5;
  // Only the return codes are compared; whether a setting took effect is not checked here. Both
  // calls act on the same stream with the same value.
  for (uint32_t qid : {VEK_QID_STREAM_SET_FILESIZE, VEK_QID_SET_HTTP_AUTH, VEK_QID_MASTERTRACK}) {
    EXPECT_EQ(QuorOutputStreamSetInfo(s, qid, v), QuorStreamSetInfo(s, qid, v)) << std::hex << qid;
  }
  // Closing does not release the stream object, which takes the separate free after it.
  ASSERT_EQ(QuorOutputStreamClose(s), QUOR_OK);
  QuorOutputStreamFree(s);
}

}  // namespace
