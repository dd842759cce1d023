// Elementary audio files made by ffmpeg, pushed through a parser manager as the muxer does:
// one description and one access unit per frame, checked against ffprobe.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "tests/input/input_test_util.h"
#include "tests/spl/base/scan_driver.h"
#include "tests/support/fixtures.h"

using namespace vektest;

namespace {

struct FixtureCase {
  const char* file;
  int32_t stream_type;
  int32_t declared;  // a stream type the host might declare (it does not select the codec)
};

const FixtureCase kCases[] = {
    {"aac-lc-mono-44k.aac", 143, 143},      {"aac-lc-stereo-48k.aac", 143, 140},
    {"aac-lc-5.1-48k.aac", 143, 0},         {"aac-lc-stereo-48k.latm", 142, 142},
    {"ac3-stereo-48k-192k.ac3", 150, 150},  {"ac3-5.1-48k-448k.ac3", 150, 0},
    {"ac3-mono-44k-96k.ac3", 150, 151},     {"eac3-stereo-48k-192k.eac3", 151, 151},
    {"eac3-5.1-48k-640k.eac3", 151, 0},     {"mp2-stereo-48k-192k.mp2", 131, 131},
    {"mp2-mpeg2-mono-24k-64k.mp2", 132, 0}, {"mp3-cbr-stereo-44k-128k.mp3", 131, 132},
    {"mp3-mpeg2-mono-22k-32k.mp3", 132, 0}, {"dts-5.1-48k-1509k.dts", 172, 172},
    {"dts-stereo-48k-768k.dts", 172, 0},
};

const ProbedAudio& Probe(const std::string& path) {
  static std::map<std::string, ProbedAudio> cache;
  auto it = cache.find(path);
  if (it == cache.end()) it = cache.emplace(path, ProbeAudio(path)).first;
  return it->second;
}

// What every run of a fixture must give, whatever the piece sizes, hint or ring size.
void ExpectMatchesProbe(const PumpResult& r, const FixtureCase& c, const ProbedAudio& probe,
                        const std::vector<uint8_t>& bytes, bool check_copied = true) {
  ASSERT_FALSE(r.stalled);
  ASSERT_EQ(r.rec.inits.size(), 1u);
  const init_struct& d = r.rec.inits[0];
  EXPECT_EQ(d.stream_type, c.stream_type);
  EXPECT_EQ(d.input_format, 0u);
  EXPECT_EQ(static_cast<int>(d.sample_rate), probe.sample_rate);
  EXPECT_EQ(static_cast<int>(d.channels), probe.channels);
  EXPECT_NE(d.header, nullptr);
  ASSERT_FALSE(probe.packets.empty());
  const double frame_s = probe.packets[0].duration_s;
  // ffprobe's raw-stream demuxers count in a 90 kHz time base: one of its ticks is 111 units.
  EXPECT_NEAR(static_cast<double>(d.frame_duration), frame_s * 1e7, 112.0);
  EXPECT_EQ(d.frame_duration_valid, c.stream_type == 142 ? 0 : 1);
  if (c.stream_type != 142) {
    bool size_seen = false;
    for (const auto& p : probe.packets) size_seen |= p.size == d.frame_size;
    EXPECT_TRUE(size_seen) << "frame size " << d.frame_size;
  }

  ASSERT_EQ(r.rec.aus.size(), probe.packets.size());
  const double ticks = 27000000.0 / probe.sample_rate * std::round(frame_s * probe.sample_rate);
  double expected_pts = 0;
  const int failures_before =
      testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  uint64_t end = r.rec.aus[0].position;
  for (size_t i = 0; i < r.rec.aus.size(); ++i) {
    SCOPED_TRACE(i);
    const au_struct& au = r.rec.aus[i];
    EXPECT_EQ(static_cast<int64_t>(au.position), probe.packets[i].pos);
    EXPECT_EQ(au.position, end);
    if (i + 1 < r.rec.aus.size()) {
      EXPECT_EQ(au.size, probe.packets[i].size);
    }
    EXPECT_EQ(au.payload_size, au.size);
    EXPECT_EQ(au.picture_type, 4);
    if (i > 0) expected_pts += ticks;
    EXPECT_EQ(au.pts, static_cast<int64_t>(expected_pts));
    EXPECT_EQ(au.dts, au.pts);
    EXPECT_EQ(au.source_dts, -1);
    end += au.size;
    if (testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() >
        failures_before + 3) {
      break;
    }
  }
  // The units tile the file from the first frame to its end; the last ends at the last byte.
  EXPECT_EQ(end, bytes.size());
  if (!check_copied) return;
  std::vector<uint8_t> tail(bytes.begin() + static_cast<long>(r.rec.aus[0].position), bytes.end());
  EXPECT_TRUE(r.copied == tail) << "payloads copied out of the ring differ from the file";
}

class ManagerFixture : public testing::TestWithParam<FixtureCase> {};

TEST_P(ManagerFixture, PiecesAndHintsGiveOneDescriptionAndOneUnitPerFrame) {
  const FixtureCase& c = GetParam();
  VEK_REQUIRE_FIXTURE(path, c.file);
  const auto bytes = ReadFile(path);
  const ProbedAudio& probe = Probe(path);
  const std::vector<std::vector<size_t>> patterns = {{4096}, {997}, {1, 7, 313, 4001, 2}};
  for (const auto& pieces : patterns) {
    for (uint32_t hint : {0u, kDetectAudio}) {
      SCOPED_TRACE(testing::Message() << "pieces " << pieces[0] << " hint " << hint);
      PumpOptions opt;
      opt.pieces = pieces;
      opt.hint = hint;
      opt.declared_type = c.declared;
      auto r = Pump(bytes, opt);
      ExpectMatchesProbe(*r, c, probe, bytes);
      if (HasFailure()) return;
    }
  }
}

// Small rings wrap many times; over a sweep of sizes frames (the last one included) straddle
// the physical end with tails shorter and longer than the wrap reserve.
TEST_P(ManagerFixture, SmallWrappingRingsGiveTheSameUnits) {
  const FixtureCase& c = GetParam();
  VEK_REQUIRE_FIXTURE(path, c.file);
  const auto bytes = ReadFile(path);
  const ProbedAudio& probe = Probe(path);
  for (uint32_t k = 0; k < 24; ++k) {
    const uint32_t ring = 65536 + k * 211;
    SCOPED_TRACE(testing::Message() << "ring " << ring);
    PumpOptions opt;
    opt.ring_size = ring;
    opt.pieces = {4096, 1500, 333};
    auto r = Pump(bytes, opt);
    ExpectMatchesProbe(*r, c, probe, bytes);
    if (HasFailure()) return;
  }
}

// The end of the stream parses every byte still waiting, also where they run across the
// physical end of the ring (only the part up to that end used to be taken).
TEST_P(ManagerFixture, EndOfStreamParsesAcrossThePhysicalEnd) {
  const FixtureCase& c = GetParam();
  VEK_REQUIRE_FIXTURE(path, c.file);
  const auto bytes = ReadFile(path);
  const ProbedAudio& probe = Probe(path);
  int wrapped = 0;
  for (uint32_t k = 0; k < 16; ++k) {
    const uint32_t ring = 40000 + k * 1009;
    SCOPED_TRACE(testing::Message() << "ring " << ring);
    PumpOptions opt;
    opt.ring_size = ring;
    opt.pieces = {4096};
    opt.last_piece = 15000;
    auto r = Pump(bytes, opt);
    ExpectMatchesProbe(*r, c, probe, bytes);
    wrapped += r->last_piece_wrapped ? 1 : 0;
    if (HasFailure()) return;
  }
  if (bytes.size() > 100000) {
    EXPECT_GT(wrapped, 0) << "no ring size put the last piece across the physical end";
  }
}

// Units dropped unwritten (ReleaseBytes) do not move the parse position: the units after
// them are the same as when every unit is copied out.
TEST_P(ManagerFixture, DroppedUnitsLeaveTheFollowingUnitsAlone) {
  const FixtureCase& c = GetParam();
  VEK_REQUIRE_FIXTURE(path, c.file);
  const auto bytes = ReadFile(path);
  const ProbedAudio& probe = Probe(path);
  for (uint32_t ring : {kRingSizeAudio, 70001u}) {
    SCOPED_TRACE(ring);
    PumpOptions opt;
    opt.ring_size = ring;
    opt.pieces = {4096, 777};
    opt.drop_every = 3;
    auto r = Pump(bytes, opt);
    ExpectMatchesProbe(*r, c, probe, bytes, false);
    if (HasFailure()) return;
  }
}

TEST_P(ManagerFixture, VideoHintDoesNotFindAudio) {
  const FixtureCase& c = GetParam();
  VEK_REQUIRE_FIXTURE(path, c.file);
  const auto bytes = ReadFile(path);
  Recorder rec;
  CParserManager m(kRingSizeAudio, kRingReserve, &rec, Settings(), kAUQueueCapacity);
  const size_t n = std::min<size_t>(bytes.size(), 65536);
  vek_block_info b = Block(static_cast<int32_t>(n));
  ASSERT_EQ(m.PushInputData(&b, bytes.data()), static_cast<int32_t>(n));
  EXPECT_EQ(m.Initialize(kDetectVideo), 1u);
  EXPECT_EQ(m.GetConsumer(), nullptr);
  EXPECT_EQ(m.Initialize(kDetectAudio), 0u);
  EXPECT_EQ(m.Initialize(kDetectAudio), 0u);  // a second call publishes nothing
  EXPECT_EQ(rec.inits.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Audio, ManagerFixture, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FixtureCase>& i) {
                           std::string s = i.param.file;
                           for (char& ch : s) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return s;
                         });

}  // namespace
