// H.264 access units from x264 streams against ffprobe (count, positions, sizes, key flags
// and presentation times), the description, and the pulldown stream's length.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "input/consumers/consumer_h264.h"
#include "tests/input/video/video_harness.h"
#include "tests/support/fixtures.h"

namespace {

using vektest::VideoCodec;
using vektest::VideoRun;

// Runs H.264 elementary streams through a VideoRun and compares what its collector gathered with
// ffprobe and with fixed numbers. The parameterized test pushes each fixture through the whole
// path and checks the one published description before the access units. The pulldown test adds up
// unit durations from a full run, while the last two stop after SetUp and read the description and
// parsed parameter set it leaves behind.
struct H264Case {
  const char* name;
  uint32_t width, height;
  uint32_t profile, level;
  int64_t frameDuration;  // 100-ns units
  uint32_t progressive;
};

class H264Fixture : public ::testing::TestWithParam<H264Case> {};

TEST_P(H264Fixture, AccessUnitsMatchFfprobe) {
  const H264Case& c = GetParam();
  VEK_REQUIRE_FIXTURE(path, c.name);
  const std::vector<uint8_t> bytes = vektest::ReadFile(path);
  // Smaller pieces split units at other places, and the results must not depend on that. A fresh
  // VideoRun for each size keeps state from carrying over.
  for (size_t piece : {size_t{1} << 20, size_t{4096}, size_t{1000}}) {
    VideoRun run;
    ASSERT_TRUE(run.Run(VideoCodec::kH264, bytes, piece));
    // Fatal on a mismatch, because inits[0] is read next.
    ASSERT_EQ(run.collector.inits.size(), 1u);
    const init_struct& d = run.collector.inits[0];
    EXPECT_EQ(d.stream_type, 10);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.profile, c.profile);
    EXPECT_EQ(d.level, c.level);
    EXPECT_EQ(d.frame_duration, c.frameDuration);
    EXPECT_EQ(d.frame_duration_valid, 1);
    EXPECT_EQ(d.progressive, c.progressive);
    // The description points into run, so it must not be used after run is gone.
    EXPECT_EQ(d.header, &run.headers);
    EXPECT_EQ(run.headers.avc.profile_idc, c.profile);
    const double fd = run.consumer->GetFrameDuration();
    vektest::ExpectH264LikeFfprobe(path, run.collector.aus, fd);
    EXPECT_GT(run.collector.codecEvents, run.collector.aus.size());
  }
}

// Expected durations are 10000000 / 25 = 400000 at 25 frames/s, and 2 * 1001 / 60000 s =
// 333666.67, cut to 333666, for the pulldown stream.
INSTANTIATE_TEST_SUITE_P(
    X264, H264Fixture,
    ::testing::Values(H264Case{"h264-high-320x240-25p.h264", 320, 240, 100, 13, 400000, 1},
                      H264Case{"h264-baseline-aud-320x240-25p.h264", 320, 240, 66, 13, 400000, 1},
                      H264Case{"h264-high10-320x240-25p.h264", 320, 240, 110, 13, 400000, 1},
                      H264Case{"h264-mbaff-tff-720x576-25i.h264", 720, 576, 100, 30, 400000, 0},
                      H264Case{"h264-nalhrd-aud-720x576-25p.h264", 720, 576, 100, 30, 400000, 1},
                      H264Case{"h264-opengop-320x240-25p.h264", 320, 240, 100, 13, 400000, 1},
                      H264Case{"h264-slices4-320x240-25p.h264", 320, 240, 100, 13, 400000, 1},
                      H264Case{"h264-high-1920x1080-25p.h264", 1920, 1080, 100, 40, 400000, 1},
                      // time_scale 60000 / num_units_in_tick 1001: the field rate, 29.97 frames.
                      H264Case{"h264-pulldown32-720x480-23.976p.h264", 720, 480, 100, 30, 333666,
                               1}),
    [](const ::testing::TestParamInfo<H264Case>& i) {
      // gtest accepts only letters, digits and underscores in test names, so the dashes and dots
      // of the file name are replaced.
      std::string n = i.param.name;
      for (char& ch : n) {
        // The cast matters because isalnum is undefined for negative char values.
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

TEST(H264Consumer, PulldownStreamLastsItsThreeSeconds) {
  VEK_REQUIRE_FIXTURE(path, "h264-pulldown32-720x480-23.976p.h264");
  VideoRun run;
  ASSERT_TRUE(run.Run(VideoCodec::kH264, vektest::ReadFile(path)));
  auto* c = static_cast<CEventConsumerH264*>(run.consumer);
  int64_t end = 0;
  int repeated = 0;
  for (const auto& a : run.collector.aus) {
    // Units arrive in decode order, so the last one need not be shown last; the maximum finds the
    // true end.
    end = std::max<int64_t>(end, a.pts + static_cast<int64_t>(c->GetFrameDuration(&a)));
    repeated += a.repeat_first_field;
  }
  EXPECT_EQ(run.collector.aus.size(), 72u);
  // 72 frames of two fields plus 36 repeated fields make 180 fields, the 90 pairs below.
  EXPECT_EQ(repeated, 36);
  // 90 field pairs of 1001/30000 s: 3.003 s.
  EXPECT_NEAR(static_cast<double>(end), 3.003 * 27000000, 2.0);
}

TEST(H264Consumer, CroppedDescriptionAndAspect) {
  VEK_REQUIRE_FIXTURE(path, "h264-high-1920x1080-25p.h264");
  VideoRun run;
  const std::vector<uint8_t> bytes = vektest::ReadFile(path);
  ASSERT_EQ(run.SetUp(VideoCodec::kH264, bytes.data(), bytes.size()), 0u);
  const SPL_H264::H264HdrSeqParSet& s = run.setups.h264Detector.sps;
  // 68 map units of 16 lines give the coded 1088, which cropping reduces to 1080.
  EXPECT_EQ((s.pic_height_in_map_units_minus1 + 1) * 16, 1088u);
  EXPECT_EQ(run.description.height, 1080u);
  const std::string dar = vektest::ProbeVideo(path).stream.value("display_aspect_ratio", "");
  // Without this flag the stream codes no aspect ratio to compare.
  if (s.aspect_ratio_info_present_flag) {
    EXPECT_EQ(dar, "16:9");
    EXPECT_EQ(run.description.aspect_ratio, 3u);
  }
}

TEST(H264Consumer, NalHrdDescription) {
  VEK_REQUIRE_FIXTURE(path, "h264-nalhrd-aud-720x576-25p.h264");
  VideoRun run;
  const std::vector<uint8_t> bytes = vektest::ReadFile(path);
  ASSERT_EQ(run.SetUp(VideoCodec::kH264, bytes.data(), bytes.size()), 0u);
  EXPECT_EQ(run.description.byte_rate_valid, 1);
  EXPECT_EQ(run.description.buffer_size_valid, 1);
  // 2500 kbit/s max rate and 2500 kbit buffer as x264 codes them.
  EXPECT_NEAR(run.description.byte_rate * 8.0, 2500000, 2500000 * 0.02);
  // The size is in bytes, hence the 8; two percent allows 50000 bits of rounding.
  EXPECT_NEAR(run.description.buffer_size * 8.0, 2500000, 2500000 * 0.02);
}

}  // namespace
