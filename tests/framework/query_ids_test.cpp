// Query ids: the vocabulary is complete, unique and well formed, and each id has its name.
#include "framework/query_ids.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Checks VekQueryIdTable from three sides: the table as a whole, the fields packed into an id, and
// a list of ids pinned to literal values. The first two tests and the lookup test walk the table
// by index up to VekQueryIdCount, so the count is asserted before anything else relies on it. The
// lookup test feeds the ids back through VekQueryIdName, and the pinned list then ties constant,
// number and name together, so renumbering or renaming one of those entries fails here.
TEST(QueryIds, VocabularyHas244UniqueIdsAndNames) {
  ASSERT_EQ(VekQueryIdCount, 244);
  // Sets drop repeats, so a size of 244 proves that no id or name occurs twice. Names are stored
  // as std::string and so compare by text, not by pointer.
  std::set<uint32_t> ids;
  std::set<std::string> names;
  for (int i = 0; i < VekQueryIdCount; ++i) {
    ids.insert(VekQueryIdTable[i].id);
    names.insert(VekQueryIdTable[i].name);
  }
  EXPECT_EQ(ids.size(), 244u);
  EXPECT_EQ(names.size(), 244u);
}

TEST(QueryIds, TypeAndMediaNibblesAreValid) {
  // The gaps matter: 0, 4, 9 and values above 0xb are not accepted as types.
  const std::set<uint32_t> types = {1, 2, 3, 5, 6, 7, 8, 0xa, 0xb};
  for (int i = 0; i < VekQueryIdCount; ++i) {
    const uint32_t id = VekQueryIdTable[i].id;
    EXPECT_TRUE(types.count(VekQidType(id))) << VekQueryIdTable[i].name;
    EXPECT_LE(VekQidMedia(id), 3u) << VekQueryIdTable[i].name;
    // An id uses the low 24 bits, so the top byte must stay zero.
    EXPECT_EQ(id >> 24, 0u) << VekQueryIdTable[i].name;
  }
}

TEST(QueryIds, EachIdResolvesToItsName) {
  for (int i = 0; i < VekQueryIdCount; ++i)
    EXPECT_STREQ(VekQueryIdName(VekQueryIdTable[i].id), VekQueryIdTable[i].name);
  // An id outside the table yields null, so a caller must test the result before printing it.
  EXPECT_EQ(VekQueryIdName(0), nullptr);
  EXPECT_EQ(VekQueryIdName(0x123456), nullptr);
}

struct IdCase {
  uint32_t id;
  uint32_t value;
  const char* name;
};

TEST(QueryIds, FrameworkIdsHaveTheirValues) {
  const IdCase cases[] = {
      {VEK_QID_INTERLEAVER_HANDLE, 0x800005, "VEK_QID_INTERLEAVER_HANDLE"},
      {VEK_QID_INTERLEAVE_INTERVAL, 0x800105, "VEK_QID_INTERLEAVE_INTERVAL"},
      {VEK_QID_INTERLEAVE_AUD_STREAM_FIXED, 0x800221, "VEK_QID_INTERLEAVE_AUD_STREAM_FIXED"},
      {VEK_QID_INTERLEAVE_VID_INFO, 0x800311, "VEK_QID_INTERLEAVE_VID_INFO"},
      {VEK_QID_INTERLEAVE_AUD_INFO, 0x800321, "VEK_QID_INTERLEAVE_AUD_INFO"},
      {VEK_QID_INTERLEAVE_SUB_INFO, 0x800331, "VEK_QID_INTERLEAVE_SUB_INFO"},
      {VEK_QID_VID_STREAM_FORMAT, 0x80101b, "VEK_QID_VID_STREAM_FORMAT"},
      {VEK_QID_AUD_STREAM_FORMAT, 0x80112b, "VEK_QID_AUD_STREAM_FORMAT"},
      {VEK_QID_SUB_STREAM_FORMAT, 0x80123b, "VEK_QID_SUB_STREAM_FORMAT"},
      {VEK_QID_GET_FILE_SIZE, 0x240208, "VEK_QID_GET_FILE_SIZE"},
      {VEK_QID_BYTES_AVAILABLE_AHEAD, 0x250208, "VEK_QID_BYTES_AVAILABLE_AHEAD"},
      {VEK_QID_STREAM_GET_STREAMTYPE, 0xa00206, "VEK_QID_STREAM_GET_STREAMTYPE"},
      {VEK_QID_STREAM_BYTE_RANGE_REQUESTS, 0xa00a06, "VEK_QID_STREAM_BYTE_RANGE_REQUESTS"},
      {VEK_QID_SET_HTTP_AUTH, 0x21010b, "VEK_QID_SET_HTTP_AUTH"},
      {VEK_QID_GET_TOOL_VERSION, 0x85760a, "VEK_QID_GET_TOOL_VERSION"},
      {VEK_QID_SET_TITLE_DRMICP, 0x85760b, "VEK_QID_SET_TITLE_DRMICP"},
      {VEK_QID_SET_STD_INDEX_NUM_ENTRIES, 0x410806, "VEK_QID_SET_STD_INDEX_NUM_ENTRIES"},
      {VEK_QID_NUM_TITLEMEDIA_AUDIOMEDIA, 0x410823, "VEK_QID_NUM_TITLEMEDIA_AUDIOMEDIA"},
      {VEK_QID_MASTERTRACK, 0xe1001b, "VEK_QID_MASTERTRACK"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.id, c.value) << c.name;
    EXPECT_STREQ(VekQueryIdName(c.value), c.name);
  }
  // 0x80112b splits from the top into group 0x80, item 0x11, media 2 and type 0xb.
  EXPECT_EQ(VekQidGroup(VEK_QID_AUD_STREAM_FORMAT), 0x80u);
  EXPECT_EQ(VekQidItem(VEK_QID_AUD_STREAM_FORMAT), 0x11u);
  EXPECT_EQ(VekQidMedia(VEK_QID_AUD_STREAM_FORMAT), VEK_QID_MEDIA_AUDIO);
  EXPECT_EQ(VekQidType(VEK_QID_AUD_STREAM_FORMAT), VEK_QID_TYPE_RECORD);
}

}  // namespace
