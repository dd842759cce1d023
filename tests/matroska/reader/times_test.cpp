// Block times exact for any TimestampScale (mkvmerge's audio-only files count in ticks of
// 20,832 ns), products of ticks and scales that saturate instead of overflowing, and reading
// that goes on past what does not fit: a fixed lace with bytes behind its frames, a Duration
// that is not a number, blocks shorter than their header.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "framework/l2_api.h"
#include "framework/query_ids.h"
#include "matroska/reader/mkv_lace.h"
#include "reader_test_util.h"
#include "tests/matroska/reader/block_read_util.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

using namespace mkvreadtest;

#define REQUIRE_TOOLS()                                                \
  if (!vektest::HaveTool("ffprobe") || !vektest::HaveTool("mkvmerge")) \
  GTEST_SKIP() << "ffprobe or mkvmerge not installed"

std::vector<ReadBlock> ReadFile(const std::string& path, int32_t* end, int delace = -1) {
  ReadOptions o;
  o.delace = delace;
  std::string error;
  std::vector<ReadBlock> blocks = ReadAllBlocks(path, o, end, &error);
  EXPECT_EQ(error, "") << path;
  return blocks;
}

std::string Write(const std::string& name, const Bytes& bytes) {
  const std::string path = vektest::ScratchDir() + "/" + name;
  vektest::WriteFile(path, bytes);
  return path;
}

// A file of one audio track (number 1) whose Segment holds `segment` behind its Tracks.
Bytes AudioFile(const Bytes& info, const Bytes& clusters, const Bytes& trackExtra = {}) {
  const Bytes track = TrackEntry(1, 5, 2, "A_AC3",
                                 Cat({El(0xE1, Cat({Float8(0xB5, 48000.0)})), trackExtra}));
  return Cat({EbmlHeader(), El(0x18538067, Cat({info, El(0x1654AE6B, track), clusters}))});
}

Bytes Cluster(uint64_t timecode, const Bytes& blocks) {
  return El(0x1F43B675, Cat({UInt(0xE7, timecode), blocks}));
}

// mkvmerge's audio-only files: ticks of 1e9 / 48000 ns rounded down, every block at
// ffprobe's time within 1 us (unlaced), laced ones as close as ffprobe spreads a lace.
TEST(ExactTimes, AudioOnlyTimestampScale) {
  REQUIRE_TOOLS();
  for (const char* name : {"ac3-stereo-48k-192k.ac3", "aac-lc-stereo-48k.aac"}) {
    SCOPED_TRACE(name);
    const std::string source = vektest::FixturePath(name);
    if (!vektest::FileExists(source)) continue;
    for (bool laced : {false, true}) {
      SCOPED_TRACE(laced ? "laced" : "unlaced");
      const std::string out =
          vektest::ScratchDir() + "/audio-only" + (laced ? "-laced" : "") + ".mka";
      std::vector<std::string> argv = {"mkvmerge", "-q", "-o", out};
      if (!laced) argv.push_back("--disable-lacing");
      argv.push_back(source);
      const vektest::RunResult r = vektest::Run(argv);
      ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.err << r.out;
      ASSERT_NE(vektest::Run({"mkvinfo", out}).out.find("Timestamp scale: 20832"),
                std::string::npos)
          << "mkvmerge's audio-only scale";
      const auto j = nlohmann::json::parse(vektest::Run({"mkvmerge", "-J", out}).out);
      int32_t end = 0;
      const auto blocks = ReadFile(out, &end, laced ? 1 : -1);
      EXPECT_EQ(end, QUOR_ERR_OUT_OF_RANGE);
      const auto packets = ProbePackets(out);
      ASSERT_FALSE(packets.empty());
      EXPECT_EQ(CompareWithProbe(blocks, packets, !laced), "");
      // The title's duration is the Segment's Duration in its own scale.
      L2Init(nullptr);
      L2Container* h = nullptr;
      ASSERT_EQ(L2OpenContainer(&h, out.c_str(), nullptr), QUOR_OK);
      ASSERT_EQ(L2SetTitleDirect(h, 0), QUOR_OK);
      L1QueryValue v{};
      ASSERT_EQ(L2GetInfoDirect(h, VEK_QID_TITLE_DURATION, &v, 0), QUOR_OK);
      L2CloseContainerDirect(h);
      const double ns = j["container"]["properties"]["duration"].get<double>();
      EXPECT_NEAR(static_cast<double>(v.value.u64), ns / 100, 10) << "within 1 us";
    }
  }
}

// Ticks and scales at the edge of the 64-bit range: a TimecodeScale of 2^62 ns, a Cluster
// Timecode of 2^63 + 5, a BlockDuration of 2^64 - 1. Times and durations saturate; the
// blocks are all read (and the sanitizer build sees no overflow).
TEST(ExactTimes, HugeProductsSaturate) {
  struct Case {
    const char* what;
    uint64_t scale, timecode, blockDuration;
    int64_t time, duration;
  };
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  const Case cases[] = {
      {"huge scale", uint64_t{1} << 62, 1000, 0, kMax, 0},
      {"huge timecode", 1000000, (uint64_t{1} << 63) + 5, 0, kMax, 0},
      {"huge duration", 1000000, 2, ~uint64_t{0}, 20000, kMax},
      {"odd scale", 20832, 1000000000, 7, 208320000000, 1458},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes group = El(0xA1, Bytes{0x81, 0, 0, 0x00, 1, 2, 3});
    if (c.blockDuration) group = Cat({group, UInt(0x9B, c.blockDuration)});
    const Bytes clusters = Cluster(c.timecode, Cat({El(0xA0, group), El(0xA0, group)}));
    const std::string path = Write("huge.mkv", AudioFile(Info(1e300, c.scale), clusters));
    int32_t end = 0;
    const auto blocks = ReadFile(path, &end);
    EXPECT_EQ(end, QUOR_ERR_OUT_OF_RANGE);
    ASSERT_EQ(blocks.size(), 2u);
    for (const ReadBlock& b : blocks) {
      EXPECT_EQ(b.time, c.time);
      if (c.blockDuration) {
        EXPECT_EQ(b.duration, c.duration);
      }
    }
  }
}

// A Duration that is not a finite number, or one too large for any time, counts as unknown:
// the title opens, its blocks are read and its duration is 0.
TEST(KeepReading, DurationNotANumberIsUnknown) {
  for (double duration : {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(), 1e308, 5e18}) {
    SCOPED_TRACE(duration);
    const Bytes info = El(MKV_ID_INFO, Cat({UInt(0x2AD7B1, 1000000), Float8(0x4489, duration)}));
    const Bytes clusters = Cluster(0, El(0xA3, Bytes{0x81, 0, 0, 0x80, 1, 2, 3}));
    const std::string path = Write("nan.mkv", AudioFile(info, clusters));
    L2Init(nullptr);
    L2Container* h = nullptr;
    ASSERT_EQ(L2OpenContainer(&h, path.c_str(), nullptr), QUOR_OK);
    ASSERT_EQ(L2SetTitleDirect(h, 0), QUOR_OK);
    L1QueryValue v{};
    ASSERT_EQ(L2GetInfoDirect(h, VEK_QID_TITLE_DURATION, &v, 0), QUOR_OK);
    EXPECT_EQ(v.value.u64, 0u);
    L2CloseContainerDirect(h);
    int32_t end = 0;
    EXPECT_EQ(ReadFile(path, &end).size(), 1u);
    EXPECT_EQ(end, QUOR_ERR_OUT_OF_RANGE);
  }
}

// A fixed-size lace whose payload does not divide by its frame count: its frames are read,
// the bytes behind the last one are left, and reading goes on with the next block.
TEST(KeepReading, FixedLaceWithRemainder) {
  // 3 frames of 3 bytes and one byte left over, then an unlaced block of 2 bytes.
  const Bytes laced = El(0xA3, Bytes{0x81, 0, 0, 0x84, 2, 1, 1, 1, 2, 2, 2, 3, 3, 3, 9});
  const Bytes next = El(0xA3, Bytes{0x81, 0, 10, 0x80, 7, 7});
  const std::string path = Write(
      "fixed.mkv", AudioFile(Info(), Cluster(0, Cat({laced, next})), UInt(0x23E383, 1000000)));
  struct Case {
    int delace;
    std::vector<size_t> sizes;
  };
  for (const Case& c : {Case{1, {3, 3, 3, 2}}, Case{0, {9, 2}}}) {
    SCOPED_TRACE(c.delace);
    int32_t end = 0;
    const auto blocks = ReadFile(path, &end, c.delace);
    EXPECT_EQ(end, QUOR_ERR_OUT_OF_RANGE);
    std::vector<size_t> sizes;
    for (const ReadBlock& b : blocks) sizes.push_back(b.data.size());
    EXPECT_EQ(sizes, c.sizes);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.back().data, (std::vector<uint8_t>{7, 7}));
    EXPECT_EQ(blocks.back().time, 100000);
  }
}

// Blocks that cannot be what they say (shorter than a block header, lace sizes past the
// payload) are passed over; the blocks around them are read, and the title ends normally.
TEST(KeepReading, BlocksThatDoNotFitArePassedOver) {
  const Bytes good = El(0xA3, Bytes{0x81, 0, 0, 0x80, 1, 2, 3});
  const Bytes oneByte = El(0xA3, Bytes{0x81});
  const Bytes shortBlock = El(0xA3, Bytes{0x81, 0});
  const Bytes badLace = El(0xA3, Bytes{0x81, 0, 1, 0x82, 0x01, 0xFF, 0xFF, 0x30, 9});
  const Bytes clusters =
      Cluster(0, Cat({good, oneByte, good, shortBlock, badLace, good, oneByte}));
  const std::string path = Write("short.mkv", AudioFile(Info(), clusters));
  for (int delace : {0, 1}) {
    SCOPED_TRACE(delace);
    int32_t end = 0;
    const auto blocks = ReadFile(path, &end, delace);
    EXPECT_EQ(end, QUOR_ERR_OUT_OF_RANGE);
    ASSERT_EQ(blocks.size(), 3u);
    for (const ReadBlock& b : blocks) EXPECT_EQ(b.data, (std::vector<uint8_t>{1, 2, 3}));
  }
}

}  // namespace
