// Video track headers: frame-rate sources, display sizes, the parameter-set search, the AVC
// decoder configuration record (checked against ffmpeg's for every H.264 fixture) and the
// rules that decide whether a stream's track header is ready, waits or fails.
#include "mux/format_video.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "input/stream_private.h"
#include "spl/h264/h264_detect.h"
#include "tests/mux/formats/format_test_util.h"
#include "tests/support/fixtures.h"

namespace {

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const std::vector<uint8_t> kSc4 = {0, 0, 0, 1};
const std::vector<uint8_t> kSc3 = {0, 0, 1};

TEST(FrameRateRule, SourcesInOrder) {
  struct Case {
    const char* what;
    MuxFrameRateSources sources;
    bool found;
    uint32_t rate, scale;
  } cases[] = {
      {"code 1", {1, 0, 0, 0}, true, 24000, 1001},
      {"code 8", {8, 400000, 1, 0}, true, 60000, 1000},
      {"stream duration", {0, 400000, 1, 0}, true, 10000000, 400000},
      {"stream duration not valid", {0, 400000, 0, 333667}, true, 10000000, 333667},
      {"host duration", {0, 0, 1, 333667}, true, 10000000, 333667},
      // A code past the table names no rate: the next source is used.
      {"code 9 falls through", {9, 400000, 1, 0}, true, 10000000, 400000},
      {"negative code", {-1, 0, 0, 400000}, true, 10000000, 400000},
      {"nothing", {0, 0, 0, 0}, false, 0, 0},
      {"code 200 and nothing else", {200, 0, 0, 0}, false, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t rate = 0, scale = 0;
    EXPECT_EQ(mux_frame_rate_rule(c.sources, &rate, &scale), c.found) << c.what;
    EXPECT_EQ(rate, c.rate) << c.what;
    EXPECT_EQ(scale, c.scale) << c.what;
  }
}

TEST(DisplayWidth, FromSampleAspect) {
  struct Case {
    uint32_t width;
    bool present;
    uint32_t idc, sar_w, sar_h;
    uint32_t expected;
  } cases[] = {
      {720, true, 4, 0, 0, 1047},      // 16:11
      {720, true, 0, 0, 0, 720},       // unspecified
      {720, true, 17, 0, 0, 720},      // reserved
      {720, true, 16, 0, 0, 1440},     // 2:1
      {720, false, 4, 0, 0, 720},      // no aspect information
      {1920, true, 1, 0, 0, 1920},     // square
      {720, true, 255, 64, 45, 1024},  // extended
      {720, true, 255, 0, 1, 720},     // extended with a zero component: square
      {720, true, 255, 1, 0, 720},    {4000000000u, true, 16, 0, 0, 4294967295u},  // clamped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mux_display_width(c.width, c.present, c.idc, c.sar_w, c.sar_h), c.expected)
        << c.width << " idc " << c.idc << " sar " << c.sar_w << ":" << c.sar_h;
  }
}

TEST(NalUnitSearch, UnitsRunToTheNextStartCode) {
  // AUD, SPS, PPS behind four-byte start codes, a slice behind a three-byte one.
  const std::vector<uint8_t> sps = {0x67, 0x42, 0xC0, 0x1E, 0xAA, 0x00, 0x00, 0x03, 0x01};
  const std::vector<uint8_t> pps = {0x68, 0xCE, 0x3C, 0x80};
  const std::vector<uint8_t> au =
      Cat({kSc4, {0x09, 0xF0}, kSc4, sps, kSc4, pps, kSc3, {0x65, 0x88, 0x84}});
  const uint8_t* unit = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(mux_find_nal_unit(au.data(), au.size(), false, MuxNalSyntax::kH264, 7, &unit, &size));
  EXPECT_EQ(std::vector<uint8_t>(unit, unit + size), sps);
  ASSERT_TRUE(mux_find_nal_unit(au.data(), au.size(), false, MuxNalSyntax::kH264, 8, &unit, &size));
  EXPECT_EQ(std::vector<uint8_t>(unit, unit + size), pps);
  // The slice is the last unit: taken only when the bytes are the whole access unit.
  EXPECT_FALSE(
      mux_find_nal_unit(au.data(), au.size(), false, MuxNalSyntax::kH264, 5, &unit, &size));
  ASSERT_TRUE(mux_find_nal_unit(au.data(), au.size(), true, MuxNalSyntax::kH264, 5, &unit, &size));
  EXPECT_EQ(size, 3u);
  EXPECT_FALSE(mux_find_nal_unit(au.data(), au.size(), true, MuxNalSyntax::kH264, 6, &unit, &size));
  // A start code cut by the end of the bytes is none.
  const std::vector<uint8_t> cut = {0x00, 0x00};
  EXPECT_FALSE(
      mux_find_nal_unit(cut.data(), cut.size(), true, MuxNalSyntax::kH264, 0, &unit, &size));
  EXPECT_FALSE(mux_find_nal_unit(nullptr, 0, true, MuxNalSyntax::kH264, 7, &unit, &size));
}

TEST(StartCodes, StartCodeLength) {
  uint32_t n = 0;
  const uint8_t four[] = {0, 0, 0, 1};
  const uint8_t three[] = {0, 0, 1, 9};
  const uint8_t none[] = {0, 1, 0, 0};
  EXPECT_EQ(mux_start_code_length(four, 4, &n), 1);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(mux_start_code_length(three, 4, &n), 1);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(mux_start_code_length(none, 4, &n), 0);
  EXPECT_EQ(mux_start_code_length(four, 3, &n), 0);  // cut off: not inside the bytes
}

TEST(AvcConfiguration, LayoutFromParameterSets) {
  // The SPS values as the set-up copies them out of the detector.
  SPL_H264::H264StreamDescriptor detector;
  detector.sps.profile_idc = 77;
  detector.sps.constraint_set0_flag = 1;
  detector.sps.constraint_set2_flag = 1;
  detector.sps.constraint_set4_flag = 1;  // not carried: the low four bits stay 0
  detector.sps.level_idc = 31;
  stream_private headers;
  DescribeH264Private(detector, &headers);
  const avc_private& sps = headers.avc;
  const uint8_t s[] = {0x67, 1, 2, 3, 4};
  const uint8_t p[] = {0x68, 9};
  uint8_t out[64];
  ASSERT_EQ(mux_build_avcc(sps, s, sizeof s, p, sizeof p, out, sizeof out), 11u + 5 + 2);
  EXPECT_EQ(muxtest::Hex(out, 18),
            "014da01fffe10005670102030401000268"
            "09");
  // Zero-length parameter sets still give the counts.
  ASSERT_EQ(mux_build_avcc(sps, nullptr, 0, nullptr, 0, out, sizeof out), 11u);
  EXPECT_EQ(muxtest::Hex(out, 11),
            "014da01fffe1000001"
            "0000");
  // Too small a buffer: nothing.
  EXPECT_EQ(mux_build_avcc(sps, s, sizeof s, p, sizeof p, out, 17), 0u);
}

// The stream as the input front end would describe it, from the fixture's own bytes.
struct H264Stream {
  std::vector<uint8_t> bytes;
  SPL_H264::H264StreamDescriptor desc;
  stream_private headers;
  init_struct init;
};

bool DescribeH264(const std::string& path, uint32_t width, uint32_t height, H264Stream* s) {
  s->bytes = vektest::ReadFile(path);
  if (!s->desc.Detect(s->bytes.data(), static_cast<uint32_t>(s->bytes.size()), 1)) return false;
  DescribeH264Private(s->desc, &s->headers);
  muxtest::DescribeFixture(10, width, height, &s->headers, &s->init);
  return true;
}

using Built = muxtest::VideoBuilt;
using muxtest::BuildVideo;

// The AVC record of every H.264 fixture equals the one ffmpeg writes, up to ffmpeg's
// extension bytes for the High profiles (chroma format and bit depths after the PPS).
TEST(AvcConfiguration, MatchesFfmpegForEveryFixture) {
  struct Case {
    const char* name;
    uint32_t width, height;
    uint32_t interlaced;
  } cases[] = {
      {"h264-baseline-aud-320x240-25p.h264", 320, 240, 0},
      {"h264-high-320x240-25p.h264", 320, 240, 0},
      {"h264-high-1920x1080-25p.h264", 1920, 1080, 0},
      {"h264-high10-320x240-25p.h264", 320, 240, 0},
      {"h264-mbaff-tff-720x576-25i.h264", 720, 576, 1},
      {"h264-nalhrd-aud-720x576-25p.h264", 720, 576, 0},
      {"h264-opengop-320x240-25p.h264", 320, 240, 0},
      {"h264-pulldown32-720x480-23.976p.h264", 720, 480, 0},
      {"h264-slices4-320x240-25p.h264", 320, 240, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = vektest::FixturePath(c.name);
    if (!vektest::FileExists(path)) continue;
    H264Stream s;
    ASSERT_TRUE(DescribeH264(path, c.width, c.height, &s));
    MuxVideoInput in;
    in.init = &s.init;
    muxtest::SetFirstUnit(s.bytes, &in, 200000);
    in.first_unit_complete = false;
    Built b;
    BuildVideo(in, &b);
    ASSERT_EQ(b.result, MuxFormatResult::kReady) << (b.out.message ? b.out.message : "");
    EXPECT_EQ(b.format.compressionFourCC, MUX_FOURCC_H264);
    EXPECT_EQ(b.format.width, c.width);
    EXPECT_EQ(b.format.height, c.height);
    EXPECT_EQ(b.format.interlaced, c.interlaced);
    EXPECT_EQ(b.format.rate, 10000000u);
    EXPECT_EQ(b.format.scale, 400000u);
    EXPECT_DOUBLE_EQ(b.out.frame_duration, 1080000.0);
    EXPECT_EQ(b.out.rewrite_payload, 1);
    std::vector<uint8_t> ours(b.config.begin(), b.config.begin() + b.out.decoder_config_size);
    std::vector<uint8_t> theirs = muxtest::FfmpegExtradata(path, vektest::ScratchDir());
    ASSERT_GE(theirs.size(), ours.size());
    theirs.resize(ours.size());
    EXPECT_EQ(muxtest::Hex(ours), muxtest::Hex(theirs));
  }
}

// The parameter sets are looked for in the whole first access unit, not in its first 2,048
// bytes: an access unit that starts with a large SEI still gets them into the record.
TEST(AvcConfiguration, ParameterSetsBehindALargeSeiAreFound) {
  VEK_REQUIRE_FIXTURE(path, "h264-high-320x240-25p.h264");
  H264Stream s;
  ASSERT_TRUE(DescribeH264(path, 320, 240, &s));
  std::vector<uint8_t> sei = {0x06, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x12};
  sei.resize(4000, 0x55);
  sei.push_back(0x80);
  std::vector<uint8_t> unit = Cat({kSc4, sei, s.bytes});
  MuxVideoInput in;
  in.init = &s.init;
  muxtest::SetFirstUnit(unit, &in);
  Built b;
  BuildVideo(in, &b);
  ASSERT_EQ(b.result, MuxFormatResult::kReady);
  const uint8_t* sps = nullptr;
  uint32_t sps_size = 0;
  ASSERT_TRUE(mux_find_nal_unit(s.bytes.data(), s.bytes.size(), false, MuxNalSyntax::kH264, 7, &sps,
                                &sps_size));
  ASSERT_GT(sps_size, 0u);
  EXPECT_EQ(b.config[6] << 8 | b.config[7], static_cast<int>(sps_size));
  EXPECT_EQ(0, std::memcmp(&b.config[8], sps, sps_size));
}

// A first access unit without parameter sets takes those that identified the stream.
TEST(AvcConfiguration, MissingParameterSetsComeFromTheStreamDescription) {
  VEK_REQUIRE_FIXTURE(path, "h264-high-320x240-25p.h264");
  H264Stream s;
  ASSERT_TRUE(DescribeH264(path, 320, 240, &s));
  const std::vector<uint8_t> slice_only = Cat({kSc4, {0x65, 0x88, 0x84, 0x00, 0x10}});
  MuxVideoInput in;
  in.init = &s.init;
  muxtest::SetFirstUnit(slice_only, &in);
  Built with_desc;
  BuildVideo(in, &with_desc);
  ASSERT_EQ(with_desc.result, MuxFormatResult::kReady);

  muxtest::SetFirstUnit(s.bytes, &in);
  Built from_unit;
  BuildVideo(in, &from_unit);
  ASSERT_EQ(from_unit.result, MuxFormatResult::kReady);
  EXPECT_EQ(muxtest::Hex(with_desc.config.data(), with_desc.out.decoder_config_size),
            muxtest::Hex(from_unit.config.data(), from_unit.out.decoder_config_size));

  // With neither, the stream fails instead of going out without parameter sets.
  s.headers.codec_private.clear();
  muxtest::SetFirstUnit(slice_only, &in);
  Built none;
  BuildVideo(in, &none);
  EXPECT_EQ(none.result, MuxFormatResult::kFailed);
  ASSERT_NE(none.out.message, nullptr);
  EXPECT_NE(std::string(none.out.message).find("parameter set"), std::string::npos);
  EXPECT_EQ(none.format.compressionFourCC, 0u);
}

TEST(VideoFormat, EntryRulesAndContainerCheck) {
  VEK_REQUIRE_FIXTURE(path, "h264-high-320x240-25p.h264");
  H264Stream s;
  ASSERT_TRUE(DescribeH264(path, 320, 240, &s));
  MuxVideoInput in;
  in.init = &s.init;

  {  // Nothing queued yet: wait, and nothing is written.
    Built b;
    BuildVideo(in, &b);
    EXPECT_EQ(b.result, MuxFormatResult::kWait);
    EXPECT_EQ(b.format.compressionFourCC, 0u);
  }
  {  // A host record with 'H264' and a display size stands, without any unit.
    Built b;
    b.format.compressionFourCC = MUX_FOURCC_H264;
    b.format.rate = 25;
    b.format.scale = 1;
    b.format.displayWidth = 1024;
    b.format.displayHeight = 576;
    BuildVideo(in, &b);
    EXPECT_EQ(b.result, MuxFormatResult::kReady);
    EXPECT_DOUBLE_EQ(b.out.frame_duration, 1080000.0);
    EXPECT_EQ(b.out.decoder_config_size, 0u);
    EXPECT_EQ(b.out.rewrite_payload, 0);
  }
  {  // 'XVID' stands whatever the stream type.
    init_struct other = s.init;
    other.stream_type = 2;
    MuxVideoInput o = in;
    o.init = &other;
    Built b;
    b.format.compressionFourCC = MuxFourCC('X', 'V', 'I', 'D');
    b.format.rate = 30000;
    b.format.scale = 1001;
    BuildVideo(o, &b);
    EXPECT_EQ(b.result, MuxFormatResult::kReady);
    EXPECT_NEAR(b.out.frame_duration, 900900.0, 1e-6);
  }
  {  // A host record that stands with rate 0 names no frame rate.
    Built b;
    b.format.compressionFourCC = MuxFourCC('X', 'V', 'I', 'D');
    BuildVideo(in, &b);
    EXPECT_EQ(b.result, MuxFormatResult::kFailed);
    EXPECT_STREQ(b.out.message, "Unknown video input stream.");
  }
  {  // No code and a stream type the builder does not take: fails at once.
    init_struct vc1 = s.init;
    vc1.stream_type = 15;
    MuxVideoInput o = in;
    o.init = &vc1;
    Built b;
    BuildVideo(o, &b);
    EXPECT_EQ(b.result, MuxFormatResult::kFailed);
    EXPECT_STREQ(b.out.message, "Unknown video input stream.");
  }
  muxtest::SetFirstUnit(s.bytes, &in);
  {  // An access unit of size 0 cannot be read.
    MuxVideoInput o = in;
    o.first_unit_size = 0;
    Built b;
    BuildVideo(o, &b);
    EXPECT_EQ(b.result, MuxFormatResult::kFailed);
    EXPECT_STREQ(b.out.message, "Unable to read block from parser manager");
  }
  {  // No frame rate from any source: the build leaves no code and fails.
    init_struct no_rate = s.init;
    no_rate.frame_duration = 0;
    MuxVideoInput o = in;
    o.init = &no_rate;
    Built b;
    BuildVideo(o, &b);
    EXPECT_EQ(b.result, MuxFormatResult::kFailed);
    EXPECT_STREQ(b.out.message, "Unknown video input stream.");
  }
  {  // A frame_rate_code wins over the stream's own duration.
    MuxVideoInput o = in;
    o.rate_sources.frame_rate_code = 1;
    Built b;
    BuildVideo(o, &b);
    ASSERT_EQ(b.result, MuxFormatResult::kReady);
    EXPECT_EQ(b.format.rate, 24000u);
    EXPECT_EQ(b.format.scale, 1001u);
    EXPECT_DOUBLE_EQ(b.out.frame_duration, 1126125.0);
    EXPECT_EQ(b.format.displayWidth, 320u);
    EXPECT_EQ(b.format.displayHeight, 240u);
    EXPECT_EQ(b.format.bitsPerPixel, 24);
    EXPECT_EQ(b.format.handlerFourCC, MUX_FOURCC_QUOR);
    EXPECT_EQ(b.out.avi_video, 0);
  }
  for (uint32_t module : {0u, 1u}) {  // AVI: Annex B with the parameter sets in band.
    MuxVideoInput o = in;
    o.module_id = module;
    Built b;
    BuildVideo(o, &b);
    ASSERT_EQ(b.result, MuxFormatResult::kReady);
    EXPECT_EQ(b.format.compressionFourCC, MUX_FOURCC_H264);
    EXPECT_EQ(b.out.rewrite_payload, 0);
    EXPECT_EQ(b.out.decoder_config_size, 0u);
    EXPECT_EQ(b.out.avi_video, 1);
  }
}

TEST(VideoFormat, Mpeg4Part2DisplayAspect) {
  struct Case {
    uint32_t width, height;
    MuxMpeg4VolInfo vol;
    uint32_t display_w, display_h;
  } cases[] = {
      {720, 576, {2, 0, 0, 0}, 4, 3},    // 12:11
      {640, 480, {15, 1, 1, 0}, 4, 3},   // extended 1:1
      {640, 480, {15, 0, 1, 0}, 0, 0},   // extended with a zero component
      {640, 480, {0, 0, 0, 1}, 4, 3},    // forbidden code: square
      {640, 480, {2, 0, 0, 0}, 16, 11},  // 12:11 at 640 x 480: the plain ratio
  };
  for (const Case& c : cases) {
    init_struct init;
    init.stream_type = 4;
    init.width = c.width;
    init.height = c.height;
    init.frame_duration = 400000;
    init.frame_duration_valid = 1;
    const uint8_t unit[] = {0, 0, 1, 0xB6, 0x10};
    MuxVideoInput in;
    in.init = &init;
    in.mpeg4_vol = &c.vol;
    in.first_unit = unit;
    in.first_unit_size = sizeof unit;
    in.module_id = 0;  // accepted for AVI
    Built b;
    b.config[0] = 0xAB;
    b.out.decoder_config_size = 1;
    BuildVideo(in, &b);
    ASSERT_EQ(b.result, MuxFormatResult::kReady);
    EXPECT_EQ(b.format.compressionFourCC, MUX_FOURCC_KW50);
    EXPECT_EQ(b.format.displayWidth, c.display_w) << c.width << "x" << c.height;
    EXPECT_EQ(b.format.displayHeight, c.display_h) << c.width << "x" << c.height;
    EXPECT_EQ(b.format.interlaced, c.vol.interlaced);
    EXPECT_EQ(b.out.avi_video, 1);
    // The host's codec private data stands.
    EXPECT_EQ(b.out.decoder_config_size, 1u);
    EXPECT_EQ(b.config[0], 0xAB);
    EXPECT_EQ(b.out.rewrite_payload, 0);
  }
  // Without the video object layer the branch writes nothing.
  init_struct init;
  init.stream_type = 4;
  init.frame_duration = 400000;
  init.frame_duration_valid = 1;
  const uint8_t unit[] = {0, 0, 1, 0xB6};
  MuxVideoInput in;
  in.init = &init;
  in.first_unit = unit;
  in.first_unit_size = sizeof unit;
  Built b;
  BuildVideo(in, &b);
  EXPECT_EQ(b.result, MuxFormatResult::kFailed);
  EXPECT_STREQ(b.out.message, "Unknown video input stream.");
}

}  // namespace
