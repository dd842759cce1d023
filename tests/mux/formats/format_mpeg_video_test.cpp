// MPEG-1/2 video track header: FourCC, frame rate, display size and the codec private data
// (the sequence header and its extension, checked against ffmpeg's for every fixture), and
// the streams it refuses.
#include "mux/format_mpeg_video.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/stream_private.h"
#include "spl/mpegvideo/ves_headers.h"
#include "spl/mpegvideo/ves_parser.h"
#include "tests/mux/formats/format_test_util.h"
#include "tests/support/fixtures.h"

namespace {

using Built = muxtest::VideoBuilt;
using muxtest::BuildVideo;

// DescribeMpeg leaves init.header pointing at this object's own headers, so fill the struct in
// place and keep it alive while a MuxVideoInput refers to init; a copy would still point into the
// original.
struct MpegStream {
  std::vector<uint8_t> bytes;
  SPL_VES::VESStreamDetector desc;
  stream_private headers;
  init_struct init;
};

// The description the input front end gives the stream (the fields the builder reads).
bool DescribeMpeg(const std::string& path, MpegStream* s) {
  s->bytes = vektest::ReadFile(path);
  if (!s->desc.Detect(s->bytes.data(), static_cast<uint32_t>(s->bytes.size()), true)) {
    return false;
  }
  const SPL_VES::VESSeqHdr& h = s->desc.seqHdr;
  DescribeMPEGVideoPrivate(s->desc, &s->headers);
  // A valid sequence extension tells MPEG-2 (type 3) from MPEG-1 (type 2), which has none.
  muxtest::DescribeFixture(s->desc.seqExt.IsValid() ? 3 : 2, h.horizontal_size_value,
                           h.vertical_size_value, &s->headers, &s->init);
  // This has to follow DescribeFixture, which stores a fixed duration of 400000; in the other
  // order the 29.97 fps fixtures would end up with a 25 fps duration.
  s->init.frame_rate_code = h.frame_rate_code;
  s->init.frame_duration = static_cast<int64_t>(h.frame_duration);
  s->init.frame_duration_valid = 1;
  return true;
}

TEST(MpegVideoFormat, FixturesGiveTheirRateDisplayAndFfmpegsPrivateData) {
  struct Case {
    const char* name;
    // rate / scale counts whole frames per second, so 25i material is 25000 / 1000 too. The
    // 704x480 fixture is shown at 4:3, hence a display width of 480 * 4 / 3 = 640.
    uint32_t fourcc, rate, scale, displayWidth, displayHeight;
    uint8_t interlaced;
  };
  const Case cases[] = {
      {"mpeg1-352x288-25p.m1v", MUX_FOURCC_MPG1, 25000, 1000, 352, 288, 0},
      {"mpeg1-cbr-352x240-29.97p.m1v", MUX_FOURCC_MPG1, 30000, 1001, 352, 240, 0},
      {"mpeg2-320x240-25p.m2v", MUX_FOURCC_MPG2, 25000, 1000, 320, 240, 0},
      {"mpeg2-interlaced-720x576-25i.m2v", MUX_FOURCC_MPG2, 25000, 1000, 720, 576, 1},
      {"mpeg2-vbv-704x480-29.97p.m2v", MUX_FOURCC_MPG2, 30000, 1001, 640, 480, 0},
      {"mpeg2-closedgop-1920x1080-16x9-25p.m2v", MUX_FOURCC_MPG2, 25000, 1000, 1920, 1080, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VEK_REQUIRE_FIXTURE(path, c.name);
    MpegStream s;
    ASSERT_TRUE(DescribeMpeg(path, &s));
    MuxVideoInput in;
    in.init = &s.init;
    muxtest::SetFirstUnit(s.bytes, &in, 4096);
    Built b;
    BuildVideo(in, &b);
    ASSERT_EQ(b.result, MuxFormatResult::kReady) << (b.out.message ? b.out.message : "");
    EXPECT_EQ(b.format.compressionFourCC, c.fourcc);
    EXPECT_EQ(b.format.rate, c.rate);
    EXPECT_EQ(b.format.scale, c.scale);
    EXPECT_EQ(b.format.width, s.init.width);
    EXPECT_EQ(b.format.displayWidth, c.displayWidth);
    EXPECT_EQ(b.format.displayHeight, c.displayHeight);
    EXPECT_EQ(b.format.interlaced, c.interlaced);
    EXPECT_EQ(b.out.rewrite_payload, 0);
    // The duration is in ticks of 1/27000000 second: 25000 / 1000 gives 1080000, and 30000 / 1001
    // gives 900900.
    EXPECT_NEAR(b.out.frame_duration, 27000000.0 * c.scale / c.rate, 1e-6);
    const std::vector<uint8_t> want = muxtest::FfmpegExtradata(path, vektest::ScratchDir());
    // Empty means that ffmpeg or ffprobe failed; stopping here keeps that apart from a real
    // difference in the private data.
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(muxtest::Hex(b.Config()), muxtest::Hex(want));
  }
}

TEST(MpegVideoFormat, DisplaySizeOfAspectCodes) {
  struct Case {
    bool mpeg2;
    uint32_t code, width, height, displayWidth;
  };
  // For MPEG-2 the code names the shape of the whole display, so the width comes from the height:
  // 576 * 16 / 9 = 1024 for code 3, 576 * 2.21 = 1272.96, rounded to 1273, for code 4. Codes 1 and
  // 9 keep the coded width. For MPEG-1 the table holds the pel's height over its width, so the
  // width is divided by it: 352 / 0.7031 = 500.6, rounded to 501.
  const Case cases[] = {
      {true, 1, 720, 576, 720},   {true, 2, 720, 576, 768},   {true, 3, 720, 576, 1024},
      {true, 4, 720, 576, 1273},  {true, 9, 720, 576, 720},   {false, 1, 352, 288, 352},
      {false, 3, 352, 288, 501},  // 0.7031: 16:9 PAL pels
      {false, 12, 352, 240, 321},  // 1.095: CCIR 601 NTSC pels
  };
  for (const Case& c : cases) {
    uint32_t w = 0, h = 0;
    mux_mpeg_video_display_size(c.mpeg2, c.code, SPL_VES::kPelAspectTable[c.code], c.width,
                                c.height, &w, &h);
    EXPECT_EQ(w, c.displayWidth) << c.code;
    EXPECT_EQ(h, c.height);
  }
}

TEST(MpegVideoFormat, Refusals) {
  VEK_REQUIRE_FIXTURE(path, "mpeg2-320x240-25p.m2v");
  MpegStream s;
  ASSERT_TRUE(DescribeMpeg(path, &s));
  MuxVideoInput in;
  in.init = &s.init;
  muxtest::SetFirstUnit(s.bytes, &in, 4096);
  {  // AVI packs P and B pictures together, which MPEG-1/2 video in AVI must not be.
    // The cases work on copies of in and init, so one case's change can't reach the next.
    MuxVideoInput o = in;
    o.module_id = 1;
    Built b;
    BuildVideo(o, &b);
    EXPECT_EQ(b.result, MuxFormatResult::kFailed);
    EXPECT_STREQ(b.out.message, "Invalid video stream type for AVI container.");
  }
  {  // A picture of no size.
    init_struct zero = s.init;
    zero.width = 0;
    MuxVideoInput o = in;
    o.init = &zero;
    Built b;
    BuildVideo(o, &b);
    EXPECT_EQ(b.result, MuxFormatResult::kFailed);
    EXPECT_STREQ(b.out.message, "Unknown video input stream.");
  }
  {  // frame_rate_code 0 with no other rate.
    init_struct noRate = s.init;
    noRate.frame_rate_code = 0;
    // The duration has to go as well, since it is the next source after the code.
    // frame_duration_valid stays 1, so this also checks that a zero duration marked valid gives no
    // rate.
    noRate.frame_duration = 0;
    MuxVideoInput o = in;
    o.init = &noRate;
    Built b;
    BuildVideo(o, &b);
    EXPECT_EQ(b.result, MuxFormatResult::kFailed);
    EXPECT_STREQ(b.out.message, "Unknown video input stream.");
  }
  {  // The host's frame_rate_code wins over the stream's.
    MuxVideoInput o = in;
    // The fixture itself is 25 fps, so 30000 / 1001 can only come from this code.
    o.rate_sources.frame_rate_code = 4;
    Built b;
    BuildVideo(o, &b);
    ASSERT_EQ(b.result, MuxFormatResult::kReady);
    EXPECT_EQ(b.format.rate, 30000u);
    EXPECT_EQ(b.format.scale, 1001u);
  }
  {  // A description without the MPEG video headers.
    init_struct other = s.init;
    other.header = nullptr;
    MuxVideoInput o = in;
    o.init = &other;
    Built b;
    BuildVideo(o, &b);
    EXPECT_EQ(b.result, MuxFormatResult::kFailed);
  }
}

}  // namespace
