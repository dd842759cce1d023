// HEVC track header: the hvcC record (checked against ffmpeg's for every HEVC fixture), its
// arrays and fixed fields, and the parameter sets taken from the stream description when the
// first access unit lacks them.
#include "mux/format_hevc.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "input/stream_private.h"
#include "spl/hevc/hevc_detector.h"
#include "tests/mux/formats/format_test_util.h"
#include "tests/support/fixtures.h"

namespace {

// The NAL units of an hvcC's arrays by type.
std::map<int, std::vector<uint8_t>> Arrays(const std::vector<uint8_t>& hvcc) {
  std::map<int, std::vector<uint8_t>> out;
  if (hvcc.size() < 23) return out;
  size_t at = 23;
  for (int a = 0; a < hvcc[22] && at + 3 <= hvcc.size(); ++a) {
    const int type = hvcc[at] & 0x3F;
    const int count = hvcc[at + 1] << 8 | hvcc[at + 2];
    at += 3;
    for (int i = 0; i < count && at + 2 <= hvcc.size(); ++i) {
      const size_t len = static_cast<size_t>(hvcc[at] << 8 | hvcc[at + 1]);
      at += 2;
      if (at + len > hvcc.size()) return out;
      if (!out.count(type)) out[type].assign(hvcc.begin() + at, hvcc.begin() + at + len);
      at += len;
    }
  }
  return out;
}

struct HevcStream {
  std::vector<uint8_t> bytes;
  SPL_HEVC::HEVCStreamDescriptor desc;
  stream_private headers;
  init_struct init;
};

bool DescribeHevc(const std::string& path, uint32_t width, uint32_t height, HevcStream* s) {
  s->bytes = vektest::ReadFile(path);
  if (!s->desc.Detect(s->bytes.data(), static_cast<uint32_t>(s->bytes.size()))) return false;
  DescribeHEVCPrivate(s->desc, &s->headers);
  muxtest::DescribeFixture(13, width, height, &s->headers, &s->init);
  return true;
}

using Built = muxtest::VideoBuilt;
using muxtest::BuildVideo;

// Every fixture's record agrees with ffmpeg's in the fields both derive from the parameter sets
// and carries the same VPS, SPS and PPS; only configurationVersion is 1 in both (ffmpeg writes
// parallelismType from the PPS and adds SEI arrays, which this record does not).
TEST(HevcConfiguration, MatchesFfmpegForEveryFixture) {
  struct Case {
    const char* name;
    uint32_t width, height;
  } cases[] = {
      {"hevc-main-320x240-25p.hevc", 320, 240},
      {"hevc-main10-aud-closedgop-320x240-25p.hevc", 320, 240},
      {"hevc-fields-tff-720x576-25i.hevc", 720, 288},
      {"hevc-hrd-320x240-25p.hevc", 320, 240},
      {"hevc-scaling-320x240-25p.hevc", 320, 240},
      {"hevc-slices4-wpp-320x240-25p.hevc", 320, 240},
      {"hevc-temporal-layers-320x240-25p.hevc", 320, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = vektest::FixturePath(c.name);
    if (!vektest::FileExists(path)) continue;
    HevcStream s;
    ASSERT_TRUE(DescribeHevc(path, c.width, c.height, &s));
    MuxVideoInput in;
    in.init = &s.init;
    muxtest::SetFirstUnit(s.bytes, &in, 100000);
    in.first_unit_complete = false;
    Built b;
    BuildVideo(in, &b);
    ASSERT_EQ(b.result, MuxFormatResult::kReady) << (b.out.message ? b.out.message : "");
    EXPECT_EQ(b.format.compressionFourCC, MUX_FOURCC_HEVC);
    EXPECT_EQ(b.format.width, c.width);
    EXPECT_EQ(b.format.displayWidth, c.width);
    EXPECT_EQ(b.out.rewrite_payload, 1);
    const std::vector<uint8_t> ours = b.Config();
    std::map<int, std::vector<uint8_t>> ours_arrays = Arrays(ours);
    ASSERT_EQ(ours.size(),
              38 + ours_arrays[32].size() + ours_arrays[33].size() + ours_arrays[34].size());
    EXPECT_EQ(ours[0], 1);  // configurationVersion
    EXPECT_EQ(ours[22], 3);
    const std::vector<uint8_t> theirs = muxtest::FfmpegExtradata(path, vektest::ScratchDir());
    ASSERT_GE(theirs.size(), 23u);
    EXPECT_EQ(muxtest::Hex(ours.data(), 15), muxtest::Hex(theirs.data(), 15));
    EXPECT_EQ(muxtest::Hex(ours.data() + 16, 6), muxtest::Hex(theirs.data() + 16, 6));
    std::map<int, std::vector<uint8_t>> theirs_arrays = Arrays(theirs);
    for (int type : {32, 33, 34}) {
      ASSERT_FALSE(ours_arrays[type].empty()) << type;
      EXPECT_EQ(muxtest::Hex(ours_arrays[type]), muxtest::Hex(theirs_arrays[type])) << type;
    }
  }
}

TEST(HevcConfiguration, FixedFieldsFromTheParameterSets) {
  hevc_private sets;
  sets.vps_nal_unit_type = 32;
  sets.general_profile_idc = 1;
  sets.general_profile_compatibility_flags = 0x60000000;  // flags 1 and 2
  sets.general_progressive_source_flag = 1;
  sets.general_frame_only_constraint_flag = 1;
  sets.general_level_idc = 123;
  sets.sps_nal_unit_type = 33;
  sets.chroma_format_idc = 1;
  sets.sps_max_sub_layers_minus1 = 0;
  sets.sps_temporal_id_nesting_flag = 1;
  sets.pps_nal_unit_type = 34;
  uint8_t out[256];
  ASSERT_EQ(mux_build_hvcc(nullptr, 0, true, sets, out, sizeof out), 38u);
  EXPECT_EQ(muxtest::Hex(out, 23),
            "010160000000900000000000"
            "7bf000fcfdf8f800000f03");
  EXPECT_EQ(muxtest::Hex(out + 23, 15),
            "e000010000"
            "e100010000"
            "e200010000");
  // Too small a buffer gives nothing.
  EXPECT_EQ(mux_build_hvcc(nullptr, 0, true, sets, out, 37), 0u);

  sets.min_spatial_segmentation_idc = 0xABC;
  sets.bit_depth_luma_minus8 = 2;
  sets.bit_depth_chroma_minus8 = 2;
  sets.sps_max_sub_layers_minus1 = 2;
  sets.sps_temporal_id_nesting_flag = 0;
  sets.general_profile_space = 1;
  sets.general_tier_flag = 1;
  sets.general_profile_idc = 2;
  ASSERT_EQ(mux_build_hvcc(nullptr, 0, true, sets, out, sizeof out), 38u);
  EXPECT_EQ(out[1], 0x62);
  EXPECT_EQ(out[13], 0xFA);
  EXPECT_EQ(out[14], 0xBC);
  EXPECT_EQ(out[17], 0xFA);
  EXPECT_EQ(out[18], 0xFA);
  EXPECT_EQ(out[21], 0x1B);
}

TEST(HevcConfiguration, ArraysFromTheFirstUnitOrTheFallback) {
  const std::vector<uint8_t> unit = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0x01,  // VPS
                                     0, 0, 0, 1, 0x42, 0x01, 0x01,        // SPS
                                     0, 0, 0, 1, 0x44, 0x01, 0xC1};       // PPS, last
  uint8_t out[64];
  EXPECT_EQ(mux_write_hvcc_array(out, sizeof out, unit.data(), unit.size(), false, 32, nullptr, 0),
            9u);
  EXPECT_EQ(muxtest::Hex(out, 9), "e00001000440010c01");
  // The PPS is the last unit of cut-off bytes: not taken, the array is empty...
  EXPECT_EQ(mux_write_hvcc_array(out, sizeof out, unit.data(), unit.size(), false, 34, nullptr, 0),
            5u);
  EXPECT_EQ(muxtest::Hex(out, 5), "e200010000");
  // ...unless the bytes are the whole unit, or the stream description has the set.
  EXPECT_EQ(mux_write_hvcc_array(out, sizeof out, unit.data(), unit.size(), true, 34, nullptr, 0),
            8u);
  const uint8_t stored[] = {0x44, 0x01, 0xC1, 0x72};
  EXPECT_EQ(mux_write_hvcc_array(out, sizeof out, unit.data(), unit.size(), false, 34, stored,
                                 sizeof stored),
            9u);
  EXPECT_EQ(muxtest::Hex(out, 9),
            "e20001000444"
            "01c172");
  EXPECT_EQ(
      mux_write_hvcc_array(out, 8, unit.data(), unit.size(), false, 34, stored, sizeof stored), 0u);
}

TEST(HevcConfiguration, ParameterSetsMissingFromTheFirstUnitComeFromTheDescription) {
  VEK_REQUIRE_FIXTURE(path, "hevc-main-320x240-25p.hevc");
  HevcStream s;
  ASSERT_TRUE(DescribeHevc(path, 320, 240, &s));
  MuxVideoInput in;
  in.init = &s.init;
  muxtest::SetFirstUnit(s.bytes, &in);
  Built full;
  BuildVideo(in, &full);
  ASSERT_EQ(full.result, MuxFormatResult::kReady);

  const std::vector<uint8_t> slice = {0, 0, 0, 1, 0x26, 0x01, 0xAF, 0x00};
  muxtest::SetFirstUnit(slice, &in);
  Built from_desc;
  BuildVideo(in, &from_desc);
  ASSERT_EQ(from_desc.result, MuxFormatResult::kReady);
  EXPECT_EQ(muxtest::Hex(from_desc.Config()), muxtest::Hex(full.Config()));
}

TEST(HevcFormat, RefusalsAndDisplayAspect) {
  VEK_REQUIRE_FIXTURE(path, "hevc-main-320x240-25p.hevc");
  HevcStream s;
  ASSERT_TRUE(DescribeHevc(path, 320, 240, &s));
  MuxVideoInput in;
  in.init = &s.init;
  muxtest::SetFirstUnit(s.bytes, &in);
  // AVI: neither the record nor length-prefixed units have a place there.
  for (uint32_t module : {0u, 1u}) {
    MuxVideoInput o = in;
    o.module_id = module;
    Built b;
    BuildVideo(o, &b);
    EXPECT_EQ(b.result, MuxFormatResult::kFailed);
    EXPECT_STREQ(b.out.message, "Invalid video stream type for AVI container.");
  }
  {  // No frame rate: nothing written, the stream is unknown.
    init_struct no_rate = s.init;
    no_rate.frame_duration_valid = 0;
    MuxVideoInput o = in;
    o.init = &no_rate;
    Built b;
    EXPECT_EQ(mux_setup_hevc_format(o, &b.out), 1u);
    BuildVideo(o, &b);
    EXPECT_EQ(b.result, MuxFormatResult::kFailed);
    EXPECT_STREQ(b.out.message, "Unknown video input stream.");
    EXPECT_EQ(b.out.decoder_config_size, 0u);
  }
  {  // A 16:11 sample aspect ratio widens the display.
    s.headers.hevc.aspect_ratio_info_present_flag = 1;
    s.headers.hevc.aspect_ratio_idc = 4;
    Built b;
    BuildVideo(in, &b);
    ASSERT_EQ(b.result, MuxFormatResult::kReady);
    EXPECT_EQ(b.format.displayWidth, 465u);
    EXPECT_EQ(b.format.displayHeight, 240u);
  }
  {  // Without the parameter sets the branch writes nothing.
    init_struct bare = s.init;
    bare.header = nullptr;
    MuxVideoInput o = in;
    o.init = &bare;
    Built b;
    BuildVideo(o, &b);
    EXPECT_EQ(b.result, MuxFormatResult::kFailed);
    EXPECT_EQ(b.format.compressionFourCC, 0u);
  }
}

}  // namespace
