// Elementary streams multiplexed into Matroska through the exported API, in file mode and in
// stream mode, and checked against their inputs with the real tools.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "input/manager/parser_manager.h"
#include "tests/mux/e2e/checks.h"
#include "tests/mux/e2e/mux_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace vektest {
namespace {

// How a test wraps a fixture before muxing it: as a real-world MPEG audio file, with an
// ID3v2.4 tag in front (extended header, footer, bytes inside that look like frame headers),
// runs of junk between frames, and an APEv2 and an ID3v1 tag behind.
enum class Wrap { kNone, kTagsAndJunk };

struct Track {
  const char* fixture;
  const char* codec_id;
  bool video;
  Wrap wrap = Wrap::kNone;
};

struct Case {
  std::string name;
  std::vector<Track> tracks;
};

const Track kH264High = {"h264-high-320x240-25p.h264", "V_MPEG4/ISO/AVC", true};
const Track kAac = {"aac-lc-stereo-48k.aac", "A_AAC", false};
const Track kMp3 = {"mp3-cbr-stereo-44k-128k.mp3", "A_MPEG/L3", false};

std::vector<Case> Cases() {
  std::vector<Case> c = {
      {"aac_alone", {kAac}},
      {"aac_mono_alone", {{"aac-lc-mono-44k.aac", "A_AAC", false}}},
      {"aac_51_alone", {{"aac-lc-5.1-48k.aac", "A_AAC", false}}},
      {"ac3_alone", {{"ac3-5.1-48k-448k.ac3", "A_AC3", false}}},
      {"eac3_alone", {{"eac3-stereo-48k-192k.eac3", "A_EAC3", false}}},
      {"mp2_alone", {{"mp2-stereo-48k-192k.mp2", "A_MPEG/L2", false}}},
      // MPEG-2 layer II (1152 samples at 24 kHz), MPEG-2.5 layer III (576 at 8 kHz), layer I.
      {"mp2_mpeg2_24k_alone", {{"mp2-mpeg2-mono-24k-64k.mp2", "A_MPEG/L2", false}}},
      {"mp3_mpeg25_8k_alone", {{"mp3-mpeg25-mono-8k-16k.mp3", "A_MPEG/L3", false}}},
      {"mp1_alone", {{"mp1-layer1-silence-stereo-48k-384k.mp1", "A_MPEG/L1", false}}},
      {"mp3_alone", {kMp3}},
      {"mp3_vbr_id3_alone", {{"mp3-vbr-noxing-id3v2-id3v1-stereo-44k.mp3", "A_MPEG/L3", false}}},
      {"mp3_tags_and_junk_alone", {{kMp3.fixture, kMp3.codec_id, false, Wrap::kTagsAndJunk}}},
      {"dts_alone", {{"dts-5.1-48k-1509k.dts", "A_DTS", false}}},
      {"h264_aac", {kH264High, kAac}},
      {"h264_ac3", {kH264High, {"ac3-stereo-48k-192k.ac3", "A_AC3", false}}},
      {"h264_eac3", {kH264High, {"eac3-5.1-48k-640k.eac3", "A_EAC3", false}}},
      {"h264_mp2", {kH264High, {"mp2-stereo-48k-192k.mp2", "A_MPEG/L2", false}}},
      {"h264_mp3", {kH264High, kMp3}},
      {"h264_mp3_vbr_id3",
       {kH264High, {"mp3-vbr-noxing-id3v2-id3v1-stereo-44k.mp3", "A_MPEG/L3", false}}},
      {"h264_mp3_tags_and_junk", {kH264High, {kMp3.fixture, kMp3.codec_id, false, Wrap::kTagsAndJunk}}},
      {"h264_dts", {kH264High, {"dts-stereo-48k-768k.dts", "A_DTS", false}}},
      // Audio that outlasts the video by 3 s, and audio that ends 3 s before it.
      {"h264_aac_longer", {kH264High, {"aac-lc-stereo-48k-8s.aac", "A_AAC", false}}},
      {"h264_ac3_shorter", {kH264High, {"ac3-stereo-48k-192k-2s.ac3", "A_AC3", false}}},
      {"h264_23976_aac_44k",
       {{"h264-high-320x240-23.976p-10s.h264", "V_MPEG4/ISO/AVC", true},
        {"aac-lc-stereo-44k-10s.aac", "A_AAC", false}}},
      {"h264_two_audio", {kH264High, kAac, {"ac3-stereo-48k-192k.ac3", "A_AC3", false}}},
      {"h264_two_audio_longer_and_shorter",
       {kH264High, {"aac-lc-stereo-48k-8s.aac", "A_AAC", false},
        {"ac3-stereo-48k-192k-2s.ac3", "A_AC3", false}}},
      {"hevc_aac", {{"hevc-main-320x240-25p.hevc", "V_MPEGH/ISO/HEVC", true}, kAac}},
      {"mpeg4_mp3",
       {{"mpeg4-asp-bframes-320x240-25p.m4v", "V_MPEG4/ISO/ASP", true}, kMp3}},
      // Xvid's packed B-VOPs with the not-coded VOPs behind them, beside 8 s of audio.
      {"mpeg4_xvid_packed_aac",
       {{"mpeg4-xvid-bf2-8s-320x240-25p.m4v", "V_MPEG4/ISO/ASP", true},
        {"aac-lc-stereo-48k-8s.aac", "A_AAC", false}}},
  };
  for (const char* v : {"h264-baseline-aud-320x240-25p.h264", "h264-high10-320x240-25p.h264",
                        "h264-mbaff-tff-720x576-25i.h264", "h264-nalhrd-aud-720x576-25p.h264",
                        "h264-opengop-320x240-25p.h264", "h264-slices4-320x240-25p.h264",
                        "h264-pulldown32-720x480-23.976p.h264", "h264-high-1920x1080-25p.h264",
                        "mpeg4-xvid-320x240-25p.m4v", "mpeg4-xvid-gmc-qpel-320x240-25p.m4v"}) {
    std::string name = std::string("variant_") + v;
    for (char& ch : name) {
      if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    const bool h264 = std::string(v).rfind("h264", 0) == 0;
    c.push_back({name, {{v, h264 ? "V_MPEG4/ISO/AVC" : "V_MPEG4/ISO/ASP", true}, kAac}});
  }
  return c;
}

void PutSyncsafe(std::vector<uint8_t>* out, uint32_t n) {
  for (int shift = 21; shift >= 0; shift -= 7) out->push_back(static_cast<uint8_t>(n >> shift & 0x7F));
}

void PutLE32(std::vector<uint8_t>* out, uint32_t n) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(n >> (8 * i)));
}

// The fixture's frames inside the tags and junk of Wrap::kTagsAndJunk, written to the scratch
// directory.
std::string WrapInTagsAndJunk(const std::string& path) {
  const std::vector<uint8_t> frames = ReadFile(path);
  std::vector<uint8_t> out;
  // ID3v2.4: extended header (6 bytes: size, one flag byte, no flags), a private frame whose
  // bytes look like MPEG audio headers, and a footer.
  std::vector<uint8_t> body = {0, 0, 0, 6, 1, 0};
  const std::vector<uint8_t> bait = {0xFF, 0xFB, 0x90, 0x64, 0xFF, 0xFB, 0x90, 0x64, 0xFF, 0xF3};
  for (const char* id : {"PRIV"}) body.insert(body.end(), id, id + 4);
  PutSyncsafe(&body, static_cast<uint32_t>(bait.size() + 2));
  body.insert(body.end(), {0, 0, 'x', 0});
  body.insert(body.end(), bait.begin(), bait.end());
  const std::vector<uint8_t> head = {'I', 'D', '3', 4, 0, 0x50};
  out.insert(out.end(), head.begin(), head.end());
  PutSyncsafe(&out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), {'3', 'D', 'I', 4, 0, 0x50});
  PutSyncsafe(&out, static_cast<uint32_t>(body.size()));
  // The frames, with 100 junk bytes (zeros) after every 40th and a short run of text.
  nlohmann::json j = Ffprobe(path, {"-show_packets"},
                             {"-select_streams", "0", "-show_entries", "packet=pos,size"});
  int n = 0;
  for (const auto& p : j["packets"]) {
    const size_t pos = std::stoull(p["pos"].get<std::string>());
    const size_t size = std::stoull(p["size"].get<std::string>());
    out.insert(out.end(), frames.begin() + pos, frames.begin() + pos + size);
    if (++n % 40 == 0) out.insert(out.end(), 100, 0);
    if (n % 57 == 0) {
      const char junk[] = "junk between frames";
      out.insert(out.end(), junk, junk + sizeof junk - 1);
    }
  }
  // APEv2 with header and footer around one item, then ID3v1.
  std::vector<uint8_t> item;
  PutLE32(&item, 7);
  PutLE32(&item, 0);
  const char key[] = "Title";
  item.insert(item.end(), key, key + sizeof key);
  const char value[] = "fixture";
  item.insert(item.end(), value, value + 7);
  for (uint32_t flags : {0xA0000000u, 0x80000000u}) {
    const char ape[] = "APETAGEX";
    std::vector<uint8_t> h(ape, ape + 8);
    PutLE32(&h, 2000);
    PutLE32(&h, static_cast<uint32_t>(item.size() + 32));
    PutLE32(&h, 1);
    PutLE32(&h, flags);
    h.insert(h.end(), 8, 0);
    out.insert(out.end(), h.begin(), h.end());
    if (flags & 0x20000000u) out.insert(out.end(), item.begin(), item.end());
  }
  std::vector<uint8_t> v1(128, 0);
  v1[0] = 'T';
  v1[1] = 'A';
  v1[2] = 'G';
  std::memcpy(&v1[3], "fixture", 7);
  out.insert(out.end(), v1.begin(), v1.end());
  const std::string wrapped = ScratchDir() + "/wrapped-" + std::string(path.substr(path.rfind('/') + 1));
  WriteFile(wrapped, out);
  return wrapped;
}

enum class Mode { kFile, kStream, kStreamHostTimes, kCommandLine };

class MuxE2E : public ::testing::TestWithParam<std::tuple<Case, Mode>> {};

TEST_P(MuxE2E, OutputMatchesInputs) {
  const Case& c = std::get<0>(GetParam());
  const Mode mode = std::get<1>(GetParam());
  if (!HaveTool("mkvmerge") || !HaveTool("ffprobe")) GTEST_SKIP() << "needs mkvmerge and ffprobe";
  std::vector<MuxInput> inputs;
  std::vector<MuxInput> references;  // what the tracks must hold: the fixtures themselves
  std::vector<Expect> expect;
  for (const Track& t : c.tracks) {
    VEK_REQUIRE_FIXTURE(path, t.fixture);
    if (t.video) {
      ASSERT_TRUE(InputPathIdentifies(path, kDetectVideo))
          << "the input front end does not identify " << t.fixture;
    }
    MuxInput in;
    in.path = path;
    in.flags = t.video ? VEK_STREAM_FLAG_VIDEO : VEK_STREAM_FLAG_AUDIO;
    references.push_back(in);
    if (t.wrap == Wrap::kTagsAndJunk) in.path = WrapInTagsAndJunk(path);
    inputs.push_back(in);
    expect.push_back(
        {t.codec_id, t.video, std::string(t.fixture).find("pulldown") == std::string::npos});
  }
  const std::string out = ScratchDir() + "/out.mkv";
  MuxRun r;
  switch (mode) {
    case Mode::kFile:
      r = MuxFiles(out, inputs);
      break;
    case Mode::kStream:
      r = MuxStreams(out, inputs);
      break;
    case Mode::kStreamHostTimes:
      r = MuxStreams(out, inputs, 4096, true);
      break;
    case Mode::kCommandLine:
#ifdef VEKMUX_CLI
      r = MuxCommandLine(VEKMUX_CLI, out, inputs);
      break;
#else
      GTEST_SKIP() << "the command-line host is not built";
#endif
  }
  ASSERT_EQ(r.init, 0) << r.log.All();
  for (int32_t a : r.add) ASSERT_EQ(a, 0) << r.log.All();
  ASSERT_EQ(r.mux, 0) << r.log.All();
  ASSERT_EQ(r.done, 0) << r.log.All();
  EXPECT_TRUE(r.log.errors.empty()) << r.log.All();
  CheckOutput(out, references, expect, r.log);
}

// Each track's DefaultDuration in nanoseconds is one frame at the stream's exact rate
// (never a duration rounded to 100-ns units on the way), and ffprobe reads the frame rate
// from it.
TEST(TrackDefaultDurations, OneFrameAtTheExactRate) {
  if (!HaveTool("mkvmerge") || !HaveTool("ffprobe")) GTEST_SKIP() << "needs mkvmerge and ffprobe";
  struct Row {
    const char* fixture;
    bool video;
    uint64_t ns;
    const char* rate;  // ffprobe's r_frame_rate of a video track
  };
  const Row rows[] = {
      {"h264-high-320x240-23.976p-10s.h264", true, 41708333, "24000/1001"},
      {"h264-high-320x240-25p.h264", true, 40000000, "25/1"},
      {"ac3-5.1-48k-448k.ac3", false, 32000000, nullptr},
      {"eac3-stereo-48k-192k.eac3", false, 32000000, nullptr},
      {"dts-5.1-48k-1509k.dts", false, 10666666, nullptr},
      {"mp2-stereo-48k-192k.mp2", false, 24000000, nullptr},
      {"mp3-cbr-stereo-44k-128k.mp3", false, 26122448, nullptr},
      {"aac-lc-stereo-48k.aac", false, 21333333, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fixture);
    VEK_REQUIRE_FIXTURE(path, row.fixture);
    MuxInput in;
    in.path = path;
    in.flags = row.video ? VEK_STREAM_FLAG_VIDEO : VEK_STREAM_FLAG_AUDIO;
    const std::string out = ScratchDir() + "/out.mkv";
    const MuxRun r = MuxFiles(out, {in});
    ASSERT_EQ(r.mux, 0) << r.log.All();
    ASSERT_EQ(r.done, 0) << r.log.All();
    const MkvmergeReport report = MkvmergeIdentify(out);
    ASSERT_EQ(report.json["tracks"].size(), 1u);
    EXPECT_EQ(report.json["tracks"][0]["properties"]["default_duration"], row.ns);
    if (row.rate) {
      const nlohmann::json j = Ffprobe(out, {"-show_streams"});
      EXPECT_EQ(j["streams"][0]["r_frame_rate"], row.rate);
    }
  }
}

std::string Name(const ::testing::TestParamInfo<MuxE2E::ParamType>& info) {
  static const char* const kModes[] = {"_file", "_stream", "_stream_host_times", "_cli"};
  return std::get<0>(info.param).name + kModes[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MuxE2E,
                         ::testing::Combine(::testing::ValuesIn(Cases()),
                                            ::testing::Values(Mode::kFile, Mode::kStream,
                                                              Mode::kStreamHostTimes,
                                                              Mode::kCommandLine)),
                         Name);

}  // namespace
}  // namespace vektest
