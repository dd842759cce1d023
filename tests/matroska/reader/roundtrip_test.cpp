// Round trip: access units written by our Matroska write module through layer 2 come back from
// our reader exactly (payload, time, key flag), with and without lacing of the audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/l2_api.h"
#include "framework/query_ids.h"
#include "matroska/writer/mkv_lace.h"
#include "tests/matroska/reader/block_read_util.h"
#include "tests/matroska/reader/own_writer_util.h"
#include "tests/matroska/writer/mkv_test_util.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

using mkvtest::Frame;
using mkvtest::Stream;

// Loads the source frames once, then for each lacing mode writes them to a file, reads it back and
// compares each stream frame by frame in its own order, so how audio and video interleave in the
// file is not checked.
TEST(RoundTrip, OwnWriterAccessUnitsComeBack) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(audio, "ac3-stereo-48k-192k.ac3");
  std::vector<Frame> vf, af;
  std::vector<uint8_t> avcc;
  uint32_t rate = 0, channels = 0;
  std::string error;
  ASSERT_TRUE(mkvreadtest::LoadOwnFrames(video, audio, &vf, &af, &avcc, &rate, &channels, &error))
      << error;
  for (uint32_t lace : {uint32_t{MKV_LACING_NONE}, uint32_t{MKV_LACING_XIPH},
                        uint32_t{MKV_LACING_EBML}, uint32_t{MKV_LACING_FIXED}}) {
    SCOPED_TRACE("lacing " + std::to_string(lace));
    // Built anew for each lacing mode, because the writer helper gets the streams by pointer and
    // vf and af must stay as the reference.
    std::vector<Stream> streams(2);
    streams[0].kind = L1_BLOCK_VIDEO;
    streams[0].frames = vf;
    streams[1].kind = L1_BLOCK_AUDIO;
    streams[1].frames = af;
    const std::string out = vektest::ScratchDir() + "/own.mkv";
    ASSERT_EQ(mkvreadtest::WriteOwnMkv(out, &streams, avcc, rate, channels, lace), "");
    int32_t end = 0;
    const auto blocks = mkvreadtest::ReadAllBlocks(out, {}, &end, &error);
    ASSERT_EQ(error, "");
    // Out of range is how the reader reports the normal end of the title.
    EXPECT_EQ(end, QUOR_ERR_OUT_OF_RANGE);
    // Indexed by block type, 1 for audio and 2 for video. The pointers refer into blocks, which
    // must stay unchanged while they are used.
    std::vector<const mkvreadtest::ReadBlock*> got[3];
    for (const auto& b : blocks) got[b.type].push_back(&b);
    const std::vector<Frame>* want[3] = {nullptr, &af, &vf};
    for (int type = 1; type <= 2; ++type) {
      SCOPED_TRACE(type == 2 ? "video" : "audio");
      // Must stop here on a mismatch, since the loop indexes both lists with the same i.
      ASSERT_EQ(got[type].size(), want[type]->size());
      // Times count 100 ns, 10000 to the millisecond, so a frame at 333667 is expected back at
      // 330000.
      for (size_t i = 0; i < got[type].size(); ++i) {
        const Frame& f = (*want[type])[i];
        const mkvreadtest::ReadBlock& b = *got[type][i];
        ASSERT_EQ(b.data, f.data) << i;
        // The file keeps milliseconds.
        EXPECT_EQ(b.time, f.time / 10000 * 10000) << i;
        if (type == 2) { EXPECT_EQ(b.key, f.key) << i; }
      }
    }
  }
}

}  // namespace
