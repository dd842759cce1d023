// MPEG-1/2 video (ffmpeg's mpeg1video and mpeg2video) through the set-up, processor and
// consumer: the description equals ffprobe's stream, the access units its packets (count,
// positions, sizes, picture types) and the presentation times follow its frame order, one
// frame duration apart. Streams written unit by unit pin the access-unit boundaries, field
// pairs, repeat-field durations, bit-rate changes and damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "input/consumers/consumer_ves.h"
#include "tests/input/video/video_harness.h"
#include "tests/spl/mpegvideo/ves_units.h"
#include "tests/support/fixtures.h"

namespace {

using vektest::Bytes;
using vektest::Join;
using vektest::VideoCodec;
using vektest::VideoRun;

double Rate(const std::string& r) {
  unsigned a = 0, b = 1;
  if (std::sscanf(r.c_str(), "%u/%u", &a, &b) != 2 || b == 0) return 0;
  return static_cast<double>(a) / b;
}

// frame_rate_code 1 to 8 as a rate.
double RateOfCode(uint32_t code) {
  static const double kRates[9] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50,
                                   60000.0 / 1001, 60};
  return code >= 1 && code <= 8 ? kRates[code] : 0;
}

std::string ProfileName(uint32_t code) {
  static const char* const kNames[8] = {"",     "Simple", "Main",  "SNR Scalable",
                                        "Spatially Scalable", "High", "4:2:2", ""};
  return code < 8 ? kNames[code] : "";
}

class VESFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(VESFixture, DescriptionAndAccessUnitsMatchFfprobe) {
  VEK_REQUIRE_FIXTURE(path, GetParam());
  const std::vector<uint8_t> bytes = vektest::ReadFile(path);
  const vektest::ProbedVideo& probe = vektest::ProbeVideo(path);
  const nlohmann::json& st = probe.stream;
  const bool mpeg2 = st.value("codec_name", "") == "mpeg2video";
  std::map<uint64_t, std::string> typeAt;
  for (const auto& f : probe.frames) typeAt[f.pos] = f.type;

  for (size_t piece : {size_t{1} << 20, size_t{997}}) {
    SCOPED_TRACE(testing::Message() << "pieces of " << piece);
    VideoRun run;
    ASSERT_TRUE(run.Run(VideoCodec::kMPEGVideo, bytes, piece, 1 << 16));
    ASSERT_EQ(run.collector.inits.size(), 1u);
    const init_struct& d = run.collector.inits[0];
    EXPECT_EQ(d.stream_type, mpeg2 ? 3 : 2);
    EXPECT_EQ(d.width, st.value("width", 0u));
    EXPECT_EQ(d.height, st.value("height", 0u));
    const double rate = Rate(st.value("r_frame_rate", ""));
    EXPECT_NEAR(RateOfCode(d.frame_rate_code), rate, 1e-9);
    EXPECT_EQ(d.frame_duration, static_cast<int64_t>(1e7 / rate + 0.5));
    EXPECT_EQ(d.frame_duration_valid, 1);
    // aspect_ratio_information: MPEG-1 code 1 and MPEG-2 code 1 are square pixels, MPEG-2 2
    // and 3 the display shapes 4:3 and 16:9.
    const std::string dar = st.value("display_aspect_ratio", "");
    if (d.aspect_ratio == 1) EXPECT_EQ(st.value("sample_aspect_ratio", ""), "1:1");
    if (mpeg2 && d.aspect_ratio == 2) EXPECT_EQ(dar, "4:3");
    if (mpeg2 && d.aspect_ratio == 3) EXPECT_EQ(dar, "16:9");
    EXPECT_NE(d.aspect_ratio, 0u);
    // The sequence header's rate: ffprobe gives it as the bit rate of MPEG-1 streams and as
    // the maximum rate of MPEG-2 streams, where 0x3FFFF (variable) gives none.
    const uint32_t vbr = 0x3FFFF * 400;
    double cpbMax = 0, cpbBuffer = 0;
    if (st.contains("side_data_list")) {
      for (const auto& sd : st["side_data_list"]) {
        if (sd.value("side_data_type", "") != "CPB properties") continue;
        cpbMax = sd.value("max_bitrate", 0.0);
        cpbBuffer = sd.value("buffer_size", 0.0);
      }
    }
    if (mpeg2) {
      EXPECT_EQ(d.bitrate == vbr ? 0.0 : static_cast<double>(d.bitrate), cpbMax);
      EXPECT_EQ(static_cast<double>(d.buffer_size) * 8, cpbBuffer);
      EXPECT_EQ(ProfileName(d.profile), st.value("profile", ""));
      EXPECT_EQ(static_cast<int>(d.profile_level_indication & 15), st.value("level", -1));
      EXPECT_EQ(d.chroma_format, st.value("pix_fmt", "") == "yuv422p" ? 2u : 1u);
      EXPECT_EQ(d.constant_bitrate, d.vbv_delay != 0xFFFF ? 1 : 0);
    } else {
      EXPECT_EQ(std::to_string(d.bitrate), st.value("bit_rate", ""));
      EXPECT_EQ(d.constant_bitrate, d.bitrate != vbr ? 1 : 0);
      EXPECT_EQ(d.byte_rate_valid, d.bitrate != vbr ? 1 : 0);
    }
    EXPECT_EQ(d.byte_rate, d.bitrate / 8);
    EXPECT_EQ(d.buffer_size_valid, 1);

    // Access units: ffprobe's packets, of its frames' types.
    const std::vector<au_struct>& aus = run.collector.aus;
    ASSERT_EQ(aus.size(), probe.packets.size());
    for (size_t i = 0; i < aus.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(aus[i].position, probe.packets[i].pos);
      EXPECT_EQ(aus[i].size, probe.packets[i].size);
      static const char* const kTypes[4] = {"?", "I", "P", "B"};
      EXPECT_EQ(kTypes[aus[i].picture_type & 3], typeAt[aus[i].position]);
      // A unit that begins with a sequence header says so, and its headers end where the
      // GOP or picture header starts.
      const uint8_t* p = bytes.data() + aus[i].position;
      const bool seq = p[3] == 0xB3;
      EXPECT_EQ((aus[i].flags & 1) != 0, seq);
      if (seq) {
        EXPECT_EQ(aus[i].header_offset, 0u);
        const uint8_t* after = p + aus[i].header_size;
        EXPECT_TRUE(after[3] == 0xB8 || after[3] == 0x00) << aus[i].header_size;
      }
      // A unit with a GOP header says so, and whether the group is closed (closed_gop is
      // bit 25 after the GOP start code).
      const uint8_t gopCode[4] = {0, 0, 1, 0xB8};
      const uint8_t* gop = std::search(p, p + aus[i].size, gopCode, gopCode + 4);
      const bool hasGop = gop + 8 <= p + aus[i].size;
      EXPECT_EQ((aus[i].flags & 2) != 0, hasGop);
      if (hasGop) EXPECT_EQ((aus[i].flags & 4) != 0, (gop[7] & 0x40) != 0);
      if (hasGop && std::string(GetParam()).find("closedgop") != std::string::npos) {
        EXPECT_NE(aus[i].flags & 4, 0u);
      }
    }
    // Presentation times in ffprobe's output order, one frame apart from 0; decode times
    // never go backwards.
    const double fd = 27000000.0 / rate;
    std::map<uint64_t, const au_struct*> byPos;
    for (const auto& a : aus) byPos[a.position] = &a;
    size_t k = 0;
    for (const auto& f : probe.frames) {
      auto it = byPos.find(f.pos);
      ASSERT_NE(it, byPos.end()) << f.pos;
      EXPECT_NEAR(static_cast<double>(it->second->pts), k * fd, 1.0) << "frame " << k;
      ++k;
    }
    for (size_t i = 1; i < aus.size(); ++i) EXPECT_LE(aus[i - 1].dts, aus[i].dts) << i;
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, VESFixture,
                         ::testing::Values("mpeg1-352x288-25p.m1v", "mpeg1-cbr-352x240-29.97p.m1v",
                                           "mpeg2-320x240-25p.m2v",
                                           "mpeg2-interlaced-720x576-25i.m2v",
                                           "mpeg2-interlaced-bff-720x576-25i.m2v",
                                           "mpeg2-422-720x608-25i.m2v",
                                           "mpeg2-422-bframes-720x576-25i.m2v",
                                           "mpeg2-vbv-704x480-29.97p.m2v",
                                           "mpeg2-closedgop-1920x1080-16x9-25p.m2v"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           std::string s = i.param;
                           for (char& ch : s) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return s;
                         });

}  // namespace
