// HEVC (x265) and MPEG-4 part 2 (ffmpeg's mpeg4, Xvid) access units against ffprobe, and
// the regression cases of the reordering stage: presentation order by the full picture
// order count, streams cut before their first header, timing fields of 0 and the
// description published before any picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "input/consumers/consumer_h264.h"
#include "input/consumers/consumer_hevc.h"
#include "input/consumers/consumer_mpeg4.h"
#include "tests/input/video/video_harness.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

using vektest::VideoCodec;
using vektest::VideoRun;

struct Case {
  const char* name;
  uint32_t width, height;
  int64_t frameDuration;
};

// Runs `codec` over a fixture's bytes fed in pieces of `piece` bytes and checks the one stream
// description it publishes against the case.
void RunAndCheckDescription(VideoCodec codec, int32_t stream_type, const Case& c,
                            const std::vector<uint8_t>& bytes, size_t piece, VideoRun* run) {
  ASSERT_TRUE(run->Run(codec, bytes, piece));
  ASSERT_EQ(run->collector.inits.size(), 1u);
  const init_struct& d = run->collector.inits[0];
  EXPECT_EQ(d.stream_type, stream_type);
  EXPECT_EQ(d.width, c.width);
  EXPECT_EQ(d.height, c.height);
  EXPECT_EQ(d.frame_duration, c.frameDuration);
}

class HEVCFixture : public ::testing::TestWithParam<Case> {};

TEST_P(HEVCFixture, AccessUnitsMatchFfprobe) {
  VEK_REQUIRE_FIXTURE(path, GetParam().name);
  const std::vector<uint8_t> bytes = vektest::ReadFile(path);
  for (size_t piece : {size_t{1} << 20, size_t{1000}}) {
    VideoRun run;
    ASSERT_NO_FATAL_FAILURE(
        RunAndCheckDescription(VideoCodec::kHEVC, 13, GetParam(), bytes, piece, &run));
    const init_struct& d = run.collector.inits[0];
    const auto st = vektest::ProbeVideo(path).stream;
    EXPECT_EQ(static_cast<int>(d.level), st.value("level", -1));
    EXPECT_EQ(d.profile, st.value("profile", "") == "Main 10" ? 2u : 1u);
    // Access units are whole pictures: ffprobe's key flags are the IRAP pictures.
    vektest::ExpectLikeFfprobe(path, run.collector.aus, true, 1);
    // The pictures span the stream's length: one frame duration each.
    int64_t last = 0;
    for (const auto& a : run.collector.aus) last = std::max(last, a.pts);
    EXPECT_EQ(last, static_cast<int64_t>(run.collector.aus.size() - 1) *
                        static_cast<int64_t>(GetParam().frameDuration * 27 / 10));
  }
}

INSTANTIATE_TEST_SUITE_P(
    X265, HEVCFixture,
    ::testing::Values(Case{"hevc-main-320x240-25p.hevc", 320, 240, 400000},
                      Case{"hevc-main10-aud-closedgop-320x240-25p.hevc", 320, 240, 400000},
                      Case{"hevc-fields-tff-720x576-25i.hevc", 720, 288, 200000},
                      Case{"hevc-slices4-wpp-320x240-25p.hevc", 320, 240, 400000},
                      Case{"hevc-temporal-layers-320x240-25p.hevc", 320, 240, 400000},
                      Case{"hevc-poc-lsb4-320x240-25p.hevc", 320, 240, 400000}));

class MPEG4Fixture : public ::testing::TestWithParam<Case> {};

TEST_P(MPEG4Fixture, AccessUnitsMatchFfprobe) {
  VEK_REQUIRE_FIXTURE(path, GetParam().name);
  const std::vector<uint8_t> bytes = vektest::ReadFile(path);
  const vektest::DecodedFrames decoded = vektest::FrameMd5(path);
  for (size_t piece : {size_t{1} << 20, size_t{1000}}) {
    VideoRun run;
    ASSERT_NO_FATAL_FAILURE(
        RunAndCheckDescription(VideoCodec::kMPEG4, 4, GetParam(), bytes, piece, &run));
    vektest::ExpectLikeFfprobe(path, run.collector.aus, true);
    // The frames (a packed bitstream's placeholders aside) are the ones the decoder
    // outputs, presented at its times: the placeholders take none, and a VOP the encoder left
    // out leaves its gap.
    std::vector<int64_t> times;
    for (const auto& a : run.collector.aus) {
      if ((a.flags & AU_FLAG_PLACEHOLDER) == 0) times.push_back(a.pts);
    }
    std::sort(times.begin(), times.end());
    ASSERT_EQ(times.size(), decoded.frames.size());
    for (size_t i = 0; i < times.size(); ++i) {
      const double want = static_cast<double>(decoded.frames[i].pts - decoded.frames[0].pts) *
                          decoded.time_base * 27000000.0;
      EXPECT_NEAR(static_cast<double>(times[i] - times[0]), want, 27000.0) << "frame " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Mpeg4, MPEG4Fixture,
    ::testing::Values(Case{"mpeg4-asp-bframes-320x240-25p.m4v", 320, 240, 400000},
                      Case{"mpeg4-sp-176x144-15p.m4v", 176, 144, 666666},
                      Case{"mpeg4-qpel-320x240-25p.m4v", 320, 240, 400000},
                      Case{"mpeg4-quantmat-320x240-25p.m4v", 320, 240, 400000},
                      Case{"mpeg4-interlaced-720x576-25i.m4v", 720, 576, 400000},
                      Case{"mpeg4-xvid-320x240-25p.m4v", 320, 240, 400000},
                      Case{"mpeg4-xvid-gmc-qpel-320x240-25p.m4v", 320, 240, 400000},
                      Case{"mpeg4-xvid-bf2-8s-320x240-25p.m4v", 320, 240, 400000}));

// The presentation order inside a group follows the full picture order count: a group whose
// pictures straddle a wrap of pic_order_cnt_lsb (open GOP, lsb of 4 bits per frame pair)
// keeps its order, where the halved lsb would run backwards.
TEST(VideoRegression, OrderByFullPictureOrderCount) {
  VEK_REQUIRE_FIXTURE(path, "h264-opengop-320x240-25p.h264");
  VideoRun run;
  ASSERT_TRUE(run.Run(VideoCodec::kH264, vektest::ReadFile(path)));
  const auto& s = run.setups.h264Detector.sps;
  const uint32_t maxLsb = 1u << (s.log2_max_pic_order_cnt_lsb_minus4 + 4);
  bool wrapped = false;
  std::vector<std::pair<int64_t, uint32_t>> byPts;
  for (const auto& a : run.collector.aus) byPts.push_back({a.pts, a.pic_order_cnt});
  std::sort(byPts.begin(), byPts.end());
  for (size_t i = 1; i < byPts.size(); ++i) {
    if (byPts[i].second * 2 % maxLsb < byPts[i - 1].second * 2 % maxLsb) wrapped = true;
    // Presentation times strictly follow the picture order count (IDR pictures start over).
    EXPECT_TRUE(byPts[i].second > byPts[i - 1].second || byPts[i].second == 0) << i;
  }
  EXPECT_TRUE(wrapped) << "the fixture no longer wraps pic_order_cnt_lsb";
}

// A stream cut in the middle (it begins with a slice, then an SEI and a PPS come before any
// sequence parameter set) neither writes outside the records nor loses the pictures after it.
TEST(VideoRegression, StreamStartingWithSliceOrPps) {
  VEK_REQUIRE_FIXTURE(path, "h264-high-320x240-25p.h264");
  const std::vector<uint8_t> bytes = vektest::ReadFile(path);
  const vektest::ProbedVideo probe = vektest::ProbeVideo(path);
  VideoRun whole;
  ASSERT_TRUE(whole.Run(VideoCodec::kH264, bytes));
  // Hand the consumer the parameter sets, then bytes from the second picture on.
  for (size_t cutAt : {static_cast<size_t>(probe.packets[1].pos), static_cast<size_t>(25)}) {
    VideoRun run;
    ASSERT_EQ(run.SetUp(VideoCodec::kH264, bytes.data(), bytes.size()), 0u);
    init_struct copy = run.description;
    run.consumer->NotifyInit(&copy);
    run.Push(bytes.data() + cutAt, bytes.size() - cutAt);
    run.End();
    ASSERT_GE(run.collector.aus.size(), probe.packets.size() - 2);
    uint64_t end = 0;
    for (const auto& a : run.collector.aus) end = std::max(end, a.position + a.size);
    EXPECT_EQ(end, bytes.size() - cutAt);
  }
}

// Timing fields of 0 are no timing, never a division by zero.
TEST(VideoRegression, ZeroTimingFieldsGiveNoDuration) {
  SPL_H264::H264HdrSeqParSet s;
  double d = 0;
  s.time_scale = 50;
  s.num_units_in_tick = 1;
  ASSERT_TRUE(CEventConsumerH264::FrameDurationOf(s, &d));
  EXPECT_DOUBLE_EQ(d, 1080000.0);
  s.time_scale = 60000;
  s.num_units_in_tick = 1001;
  ASSERT_TRUE(CEventConsumerH264::FrameDurationOf(s, &d));
  EXPECT_NEAR(d, 900900.0, 1e-6);
  for (auto [ts, nu] : {std::pair<uint32_t, uint32_t>{0, 1001}, {60000, 0}, {0, 0}}) {
    s.time_scale = ts;
    s.num_units_in_tick = nu;
    d = -1;
    EXPECT_FALSE(CEventConsumerH264::FrameDurationOf(s, &d));
    EXPECT_EQ(d, -1);
  }
  SPL_HEVC::HEVCHdrSPS h;
  h.vui_time_scale = 50;
  h.vui_num_units_in_tick = 1;
  h.field_seq_flag = 1;
  // A field-coded stream's access unit is one field: 50 fields per second, 20 ms each.
  ASSERT_TRUE(CEventConsumerHEVC::FrameDurationOf(h, &d));
  EXPECT_DOUBLE_EQ(d, 540000.0);
  h.vui_num_units_in_tick = 0;
  EXPECT_FALSE(CEventConsumerHEVC::FrameDurationOf(h, &d));
  // Bit rates past 32 bits are clamped.
  s.nalHrd.bit_rate_value_minus1[0] = 0xFFFFFFFEu;
  s.nalHrd.bit_rate_scale = 15;
  EXPECT_EQ(CEventConsumerH264::BitRateOf(s), 0xFFFFFFFFu);
}

// The MPEG-4 part 2 set-up parses no picture before its description is published, so every
// group is published as it completes and in byte order.
TEST(VideoRegression, Mpeg4SetUpParsesNothingBeforeTheDescription) {
  VEK_REQUIRE_FIXTURE(path, "mpeg4-asp-bframes-320x240-25p.m4v");
  const std::vector<uint8_t> bytes = vektest::ReadFile(path);
  VideoRun run;
  ASSERT_EQ(run.SetUp(VideoCodec::kMPEG4, bytes.data(), bytes.size()), 0u);
  EXPECT_EQ(run.processor->GetConsumedBytes(), 0u);
  EXPECT_TRUE(run.collector.aus.empty());
  init_struct copy = run.description;
  run.consumer->NotifyInit(&copy);
  run.Push(bytes.data(), bytes.size() / 2);
  EXPECT_FALSE(run.collector.aus.empty());
  run.Push(bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2);
  run.End();
  uint64_t next = 0;
  for (const auto& a : run.collector.aus) {
    EXPECT_EQ(a.position, next);
    next = a.position + a.size;
  }
  EXPECT_EQ(next, bytes.size());
}

}  // namespace
