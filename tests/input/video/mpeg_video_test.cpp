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
    if (d.aspect_ratio == 1) { EXPECT_EQ(st.value("sample_aspect_ratio", ""), "1:1"); }
    if (mpeg2 && d.aspect_ratio == 2) { EXPECT_EQ(dar, "4:3"); }
    if (mpeg2 && d.aspect_ratio == 3) { EXPECT_EQ(dar, "16:9"); }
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
      if (hasGop) { EXPECT_EQ((aus[i].flags & 4) != 0, (gop[7] & 0x40) != 0); }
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

// ---- Streams written unit by unit ------------------------------------------------------------

using vektest::CodingExtFields;
using vektest::SeqExtFields;
using vektest::SeqHdrFields;

// A coded picture: header, coding extension (MPEG-2) and two slices.
Bytes Coded(uint32_t tr, uint32_t type, const CodingExtFields* ext) {
  if (!ext) return Join({vektest::Picture(tr, type), vektest::Slice(1), vektest::Slice(2)});
  return Join({vektest::Picture(tr, type), vektest::CodingExt(*ext), vektest::Slice(1),
               vektest::Slice(2)});
}

Bytes Header(const SeqHdrFields& h = {}, const SeqExtFields* x = nullptr) {
  if (!x) return Join({vektest::SeqHdr(h), vektest::Gop()});
  return Join({vektest::SeqHdr(h), vektest::SeqExt(*x), vektest::Gop()});
}

using Ran = vektest::TiledRun;

Ran RunStream(const Bytes& s, size_t piece = 7) {
  return vektest::RunTiled(VideoCodec::kMPEGVideo, s, piece);
}

TEST(VESConsumer, BoundariesAtSequenceGopAndPictureHeaders) {
  const SeqExtFields x;
  const CodingExtFields frame;
  const Bytes head = Header({}, &x);
  const Bytes i = Coded(0, 1, &frame), p = Coded(1, 2, &frame);
  const Bytes s = Join({head, i, p, head, i, p});
  const Ran r = RunStream(s);
  ASSERT_EQ(r.aus.size(), 4u);
  EXPECT_EQ(r.aus[0].size, head.size() + i.size());
  EXPECT_EQ(r.aus[1].position, head.size() + i.size());
  EXPECT_EQ(r.aus[2].size, head.size() + i.size());
  const std::vector<int> types = {r.aus[0].picture_type, r.aus[1].picture_type,
                                  r.aus[2].picture_type, r.aus[3].picture_type};
  EXPECT_EQ(types, (std::vector<int>{1, 2, 1, 2}));
  // The sequence-level headers run from the sequence header to the GOP header.
  EXPECT_EQ(r.aus[0].flags, 3u);
  EXPECT_EQ(r.aus[0].header_offset, 0u);
  EXPECT_EQ(r.aus[0].header_size, vektest::SeqHdr().size() + vektest::SeqExt().size());
  EXPECT_EQ(r.aus[0].picture_offset, head.size());
  EXPECT_EQ(r.aus[1].flags, 0u);
  EXPECT_EQ(r.aus[0].vbv_delay, 0xFFFFu);
  EXPECT_EQ(r.init.vbv_delay, 0xFFFF);
  EXPECT_EQ(r.init.constant_bitrate, 0);
  for (size_t k = 0; k < r.aus.size(); ++k) EXPECT_NEAR(r.aus[k].pts, k * r.fd, 1.0) << k;
}

// Two field pictures of one frame are one access unit lasting a frame; a field without its
// pair lasts one field; a frame picture is never paired.
TEST(VESConsumer, FieldPairsAreOneAccessUnitOfOneFrame) {
  SeqExtFields x;
  x.progressive = 0;
  CodingExtFields top, bottom, frame;
  top.structure = 1;
  top.progressiveFrame = 0;
  bottom.structure = 2;
  bottom.progressiveFrame = 0;
  frame.progressiveFrame = 0;
  const Bytes head = Header({}, &x);
  const Bytes s = Join({head, Coded(0, 1, &top), Coded(0, 2, &bottom),  // I/P pair
                        Coded(1, 2, &top), Coded(1, 2, &bottom),        // P/P pair
                        Coded(2, 2, &frame), Coded(2, 2, &frame),       // two frames, same tr
                        Coded(3, 2, &top), Coded(4, 2, &bottom)});      // two lone fields
  const Ran r = RunStream(s);
  ASSERT_EQ(r.aus.size(), 6u);
  EXPECT_EQ(r.aus[0].second_field, 1);
  EXPECT_EQ(r.aus[1].second_field, 1);
  EXPECT_EQ(r.aus[2].second_field, 0);
  EXPECT_EQ(r.aus[4].second_field, 0);
  const double fd = r.fd;
  ASSERT_GT(fd, 0);
  // Presentation: pair, pair, frame, frame (all one frame long), then the fields a half each.
  const double want[6] = {0, fd, 2 * fd, 3 * fd, 4 * fd, 4.5 * fd};
  for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(r.aus[k].pts, want[k], 1.0) << k;
}

TEST(VESConsumer, RepeatFirstFieldDurations) {
  struct Case {
    const char* what;
    uint32_t progressiveSequence;
    CodingExtFields ext[4];
    double steps[3];  // in frame durations
  };
  CodingExtFields plain, rff, rffTff, interlacedRff;
  rff.repeatFirstField = 1;
  rffTff.repeatFirstField = 1;
  rffTff.topFieldFirst = 1;
  interlacedRff.repeatFirstField = 1;
  interlacedRff.topFieldFirst = 1;
  const Case cases[] = {
      // Film in a progressive sequence: two or three frame periods.
      {"progressive sequence", 1, {plain, rff, rffTff, plain}, {1, 2, 3}},
      // A progressive frame in an interlaced sequence repeats one field.
      {"interlaced sequence", 0, {plain, interlacedRff, rffTff, plain}, {1, 1.5, 1.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SeqHdrFields h;
    h.frameRateCode = 1;
    SeqExtFields x;
    x.progressive = c.progressiveSequence;
    Bytes s = Header(h, &x);
    for (uint32_t k = 0; k < 4; ++k) s = Join({s, Coded(k, k == 0 ? 1 : 2, &c.ext[k])});
    const Ran r = RunStream(s, 4096);
    ASSERT_EQ(r.aus.size(), 4u);
    EXPECT_NEAR(r.fd, 27000000.0 * 1001 / 24000, 1e-6);
    double t = 0;
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_NEAR(r.aus[k].pts, t, 1.0) << k;
      if (k < 3) t += c.steps[k] * r.fd;
    }
    EXPECT_EQ(r.aus[1].repeat_first_field, 1);
  }
}

TEST(VESConsumer, Mpeg1PicturesLastOneFrame) {
  SeqHdrFields h;
  h.frameRateCode = 5;  // 30
  h.bitRateValue = 2875;
  const Bytes s = Join({Header(h), Coded(2, 1, nullptr), Coded(0, 3, nullptr),
                        Coded(1, 3, nullptr), Coded(5, 2, nullptr), Coded(3, 3, nullptr),
                        Coded(4, 3, nullptr)});
  const Ran r = RunStream(s);
  EXPECT_EQ(r.init.stream_type, 2);
  EXPECT_EQ(r.init.bitrate, 2875u * 400u);
  EXPECT_EQ(r.init.constant_bitrate, 1);
  EXPECT_EQ(r.init.byte_rate_valid, 1);
  EXPECT_EQ(r.init.frame_duration, 333333);
  ASSERT_EQ(r.aus.size(), 6u);
  // Presented by temporal reference: I2 B0 B1 P5 B3 B4 shows B0 B1 I2 B3 B4 P5.
  const int64_t order[6] = {2, 0, 1, 5, 3, 4};
  for (size_t k = 0; k < 6; ++k) {
    EXPECT_NEAR(r.aus[k].pts, order[k] * r.fd, 1.0) << k;
    EXPECT_EQ(r.aus[k].progressive_frame, 1);
    EXPECT_EQ(r.aus[k].picture_structure, 0);
  }
}

TEST(VESConsumer, BitRateChangesAreReportedOnce) {
  SeqHdrFields a, b;
  a.bitRateValue = 10000;
  b.bitRateValue = 12500;
  const SeqExtFields x;
  const CodingExtFields frame;
  const Bytes s = Join({Header(a, &x), Coded(0, 1, &frame), Header(a, &x), Coded(0, 1, &frame),
                        Header(b, &x), Coded(0, 1, &frame), Header(b, &x), Coded(0, 1, &frame)});
  const Ran r = RunStream(s);
  EXPECT_EQ(r.bitrates, (std::vector<uint32_t>{12500u * 400u}));
  EXPECT_EQ(r.aus.size(), 4u);
}

// A sequence header without a frame rate (code 0) or without a picture size parses; the
// stream gets no frame duration, and nothing breaks.
TEST(VESConsumer, ZeroRateAndSize) {
  SeqHdrFields h;
  h.frameRateCode = 0;
  h.width = 0;
  h.height = 0;
  const SeqExtFields x;
  const CodingExtFields frame;
  const Bytes s = Join({Header(h, &x), Coded(0, 1, &frame), Coded(1, 2, &frame)});
  const Ran r = RunStream(s);
  EXPECT_EQ(r.fd, 0);
  EXPECT_EQ(r.init.frame_duration, 0);
  EXPECT_EQ(r.init.width, 0u);
  EXPECT_EQ(r.aus.size(), 2u);
}

// Pictures before the first sequence header, damaged units, and a run of extensions that
// never reaches a picture: every byte still lands in an access unit, in order.
TEST(VESConsumer, DamagedInputKeepsEveryByte) {
  const SeqExtFields x;
  const CodingExtFields frame;
  Bytes extensions;
  for (int k = 0; k < 3000; ++k) extensions = Join({extensions, vektest::SeqExt()});
  const Bytes garbage = {0, 0, 1, 0xB3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xB5, 0x10, 0, 0, 1};
  const Bytes s = Join({Coded(1, 2, &frame), Coded(0, 3, &frame), Header({}, &x),
                        Coded(0, 1, &frame), extensions, garbage, Coded(1, 2, &frame),
                        vektest::Picture(2, 0), vektest::Slice(1), Coded(3, 2, &frame),
                        vektest::SeqEnd()});
  for (size_t piece : {size_t{1}, size_t{13}, size_t{4096}}) {
    SCOPED_TRACE(piece);
    const Ran r = RunStream(s, piece);
    ASSERT_GE(r.aus.size(), 4u);
    EXPECT_EQ(r.aus[0].picture_type, 2);
  }
  // Without a picture after its sequence header the stream is not MPEG video.
  const Bytes endless = Join({vektest::SeqHdr(), extensions});
  VideoRun run;
  EXPECT_EQ(run.SetUp(VideoCodec::kMPEGVideo, endless.data(), endless.size()), 1u);
}

}  // namespace
