// Video elementary streams pushed through a parser manager as the muxer does (blocks of
// 4096 and of odd sizes, detection with the video hint and by probing every codec): one
// description with the stream's geometry and frame duration, then access units that equal
// ffprobe's packets and are presented in its order, their payloads read out of the ring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/consumers/consumer_video_timing.h"
#include "tests/input/input_test_util.h"
#include "tests/input/video/video_harness.h"
#include "tests/support/fixtures.h"

namespace {

struct ManagerVideoCase {
  const char* name;
  int32_t streamType;
  uint32_t width, height;
  int64_t frameDuration;    // 100-ns units
  bool fieldOrder = false;  // H.264: the field order of every picture is known
};

const ManagerVideoCase kCases[] = {
    {"h264-high-320x240-25p.h264", 10, 320, 240, 400000},
    {"h264-baseline-aud-320x240-25p.h264", 10, 320, 240, 400000},
    {"h264-opengop-320x240-25p.h264", 10, 320, 240, 400000},
    {"h264-mbaff-tff-720x576-25i.h264", 10, 720, 576, 400000},
    // time_scale 60000 / num_units_in_tick 1001: the field rate, 29.97 frames.
    {"h264-pulldown32-720x480-23.976p.h264", 10, 720, 480, 333666, true},
    // Coded as 1920x1088 with a cropping rectangle.
    {"h264-high-1920x1080-25p.h264", 10, 1920, 1080, 400000},
    {"hevc-main-320x240-25p.hevc", 13, 320, 240, 400000},
    {"hevc-fields-tff-720x576-25i.hevc", 13, 720, 288, 200000},
    {"mpeg4-asp-bframes-320x240-25p.m4v", 4, 320, 240, 400000},
    {"mpeg4-xvid-320x240-25p.m4v", 4, 320, 240, 400000},
    {"mpeg1-352x288-25p.m1v", 2, 352, 288, 400000},
    {"mpeg1-cbr-352x240-29.97p.m1v", 2, 352, 240, 333667},
    {"mpeg2-320x240-25p.m2v", 3, 320, 240, 400000},
    {"mpeg2-interlaced-bff-720x576-25i.m2v", 3, 720, 576, 400000},
    {"mpeg2-422-bframes-720x576-25i.m2v", 3, 720, 576, 400000},
};

class ManagerVideo : public testing::TestWithParam<ManagerVideoCase> {};

TEST_P(ManagerVideo, PiecesAndHintsGiveOneDescriptionAndFfprobesPackets) {
  const ManagerVideoCase& c = GetParam();
  VEK_REQUIRE_FIXTURE(path, c.name);
  const std::vector<uint8_t> bytes = vektest::ReadFile(path);
  // 901-byte blocks cut an SEI of the pulldown stream right after its header byte, before
  // the picture timing of a three-field picture.
  const std::vector<std::vector<size_t>> patterns = {
      {4096}, {1000}, {901}, {997}, {1, 7, 313, 4001, 2}};
  for (const auto& pieces : patterns) {
    for (uint32_t hint : {kDetectVideo, 0u}) {
      SCOPED_TRACE(testing::Message() << "pieces " << pieces[0] << " hint " << hint);
      vektest::PumpOptions opt;
      opt.pieces = pieces;
      opt.hint = hint;
      opt.ring_size = kRingSizeVideo;
      opt.declared_type = hint ? c.streamType : 0;
      double fd = 0;
      opt.at_end = [&](CParserManager& m) {
        auto* v = dynamic_cast<CEventConsumerVideo*>(m.GetConsumer());
        ASSERT_NE(v, nullptr);
        fd = static_cast<CEventConsumerBase*>(v)->GetFrameDuration();
      };
      auto r = vektest::Pump(bytes, opt);
      ASSERT_FALSE(r->stalled);
      ASSERT_EQ(r->rec.inits.size(), 1u);
      EXPECT_EQ(r->rec.init_after_aus[0], 0u);
      const init_struct& d = r->rec.inits[0];
      EXPECT_EQ(d.stream_type, c.streamType);
      EXPECT_EQ(d.width, c.width);
      EXPECT_EQ(d.height, c.height);
      EXPECT_EQ(d.frame_duration, c.frameDuration);
      ASSERT_FALSE(r->rec.aus.empty());
      if (c.streamType == 10) {
        vektest::ExpectH264LikeFfprobe(path, r->rec.aus, fd, c.fieldOrder);
      } else {
        // HEVC access units own the whole four-byte start code, ffprobe's packets do not.
        vektest::ExpectLikeFfprobe(path, r->rec.aus, true, c.streamType == 13 ? 1 : 0);
      }
      // The payloads read out of the ring are the stream from the first unit on.
      const std::vector<uint8_t> tail(bytes.begin() + static_cast<long>(r->rec.aus[0].position),
                                      bytes.end());
      EXPECT_TRUE(r->copied == tail) << "payloads copied out of the ring differ from the file";
      if (HasFailure()) return;
    }
  }
}

// Rings smaller than the stream wrap several times: units (and the scan for the next start
// code) run across the physical end, and the units stay ffprobe's.
TEST_P(ManagerVideo, SmallWrappingRingsGiveTheSameUnits) {
  const ManagerVideoCase& c = GetParam();
  VEK_REQUIRE_FIXTURE(path, c.name);
  const std::vector<uint8_t> bytes = vektest::ReadFile(path);
  for (uint32_t k = 0; k < 6; ++k) {
    const uint32_t ring = static_cast<uint32_t>(bytes.size() / 3) + 65536 + k * 4099;
    SCOPED_TRACE(testing::Message() << "ring " << ring);
    vektest::PumpOptions opt;
    opt.pieces = {4096, 1500, 333};
    opt.hint = kDetectVideo;
    opt.ring_size = ring;
    auto r = vektest::Pump(bytes, opt);
    ASSERT_FALSE(r->stalled);
    ASSERT_EQ(r->rec.inits.size(), 1u);
    ASSERT_FALSE(r->rec.aus.empty());
    vektest::ExpectLikeFfprobe(path, r->rec.aus, true, c.streamType == 13 ? 1 : 0);
    const std::vector<uint8_t> tail(bytes.begin() + static_cast<long>(r->rec.aus[0].position),
                                    bytes.end());
    EXPECT_TRUE(r->copied == tail) << "payloads copied out of the ring differ from the file";
    if (HasFailure()) return;
  }
}

// The end of the stream closes the last access unit at the end of all bytes received, also
// when that unit runs across the physical end of the ring: a video parser leaves its last unit
// open (no start code follows it), so only the end of the stream cuts it.
TEST_P(ManagerVideo, EndOfStreamClosesTheLastUnitAcrossThePhysicalEnd) {
  const ManagerVideoCase& c = GetParam();
  VEK_REQUIRE_FIXTURE(path, c.name);
  const std::vector<uint8_t> bytes = vektest::ReadFile(path);
  const uint64_t last_size = vektest::ProbeVideo(path).packets.back().size;
  for (uint32_t k = 0; k < 40; ++k) {
    const uint32_t ring = static_cast<uint32_t>(bytes.size() / 3) + 65536 + k * 1709;
    SCOPED_TRACE(testing::Message() << "ring " << ring);
    vektest::PumpOptions opt;
    opt.pieces = {4096};
    opt.hint = kDetectVideo;
    opt.ring_size = ring;
    opt.last_piece = static_cast<size_t>(last_size) + 2000;
    auto r = vektest::Pump(bytes, opt);
    ASSERT_FALSE(r->stalled);
    ASSERT_FALSE(r->rec.aus.empty());
    const au_struct& last = r->rec.aus.back();
    EXPECT_EQ(last.position + last.size, bytes.size());
    const std::vector<uint8_t> tail(bytes.begin() + static_cast<long>(r->rec.aus[0].position),
                                    bytes.end());
    EXPECT_TRUE(r->copied == tail) << "payloads copied out of the ring differ from the file";
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Video, ManagerVideo, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ManagerVideoCase>& i) {
                           std::string s = i.param.name;
                           for (char& ch : s) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return s;
                         });

}  // namespace
