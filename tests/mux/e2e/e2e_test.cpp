// Elementary streams multiplexed into Matroska through the exported API, in file mode and in
// stream mode, and checked against their inputs with the real tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/parser_manager.h"
#include "tests/mux/e2e/checks.h"
#include "tests/mux/e2e/mux_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace vektest {
namespace {

struct Track {
  const char* fixture;
  const char* codec_id;
  bool video;
};

struct Case {
  std::string name;
  std::vector<Track> tracks;
};

const Track kH264High = {"h264-high-320x240-25p.h264", "V_MPEG4/ISO/AVC", true};
const Track kAac = {"aac-lc-stereo-48k.aac", "A_AAC", false};

std::vector<Case> Cases() {
  std::vector<Case> c = {
      {"aac_alone", {kAac}},
      {"aac_mono_alone", {{"aac-lc-mono-44k.aac", "A_AAC", false}}},
      {"aac_51_alone", {{"aac-lc-5.1-48k.aac", "A_AAC", false}}},
      {"ac3_alone", {{"ac3-5.1-48k-448k.ac3", "A_AC3", false}}},
      {"eac3_alone", {{"eac3-stereo-48k-192k.eac3", "A_EAC3", false}}},
      {"mp2_alone", {{"mp2-stereo-48k-192k.mp2", "A_MPEG/L2", false}}},
      {"mp3_alone", {{"mp3-cbr-stereo-44k-128k.mp3", "A_MPEG/L3", false}}},
      {"dts_alone", {{"dts-5.1-48k-1509k.dts", "A_DTS", false}}},
      {"h264_aac", {kH264High, kAac}},
      {"h264_ac3", {kH264High, {"ac3-stereo-48k-192k.ac3", "A_AC3", false}}},
      {"h264_eac3", {kH264High, {"eac3-5.1-48k-640k.eac3", "A_EAC3", false}}},
      {"h264_mp2", {kH264High, {"mp2-stereo-48k-192k.mp2", "A_MPEG/L2", false}}},
      {"h264_mp3", {kH264High, {"mp3-cbr-stereo-44k-128k.mp3", "A_MPEG/L3", false}}},
      {"h264_dts", {kH264High, {"dts-stereo-48k-768k.dts", "A_DTS", false}}},
      {"hevc_aac", {{"hevc-main-320x240-25p.hevc", "V_MPEGH/ISO/HEVC", true}, kAac}},
      {"mpeg4_mp3",
       {{"mpeg4-asp-bframes-320x240-25p.m4v", "V_MPEG4/ISO/ASP", true},
        {"mp3-cbr-stereo-44k-128k.mp3", "A_MPEG/L3", false}}},
  };
  for (const char* v : {"h264-baseline-aud-320x240-25p.h264", "h264-high10-320x240-25p.h264",
                        "h264-mbaff-tff-720x576-25i.h264", "h264-nalhrd-aud-720x576-25p.h264",
                        "h264-opengop-320x240-25p.h264", "h264-slices4-320x240-25p.h264",
                        "h264-pulldown32-720x480-23.976p.h264", "h264-high-1920x1080-25p.h264"}) {
    std::string name = std::string("h264_variant_") + v;
    for (char& ch : name) {
      if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    c.push_back({name, {{v, "V_MPEG4/ISO/AVC", true}, kAac}});
  }
  return c;
}

enum class Mode { kFile, kStream, kCommandLine };

class MuxE2E : public ::testing::TestWithParam<std::tuple<Case, Mode>> {};

TEST_P(MuxE2E, OutputMatchesInputs) {
  const Case& c = std::get<0>(GetParam());
  const Mode mode = std::get<1>(GetParam());
  if (!HaveTool("mkvmerge") || !HaveTool("ffprobe")) GTEST_SKIP() << "needs mkvmerge and ffprobe";
  std::vector<MuxInput> inputs;
  std::vector<Expect> expect;
  for (const Track& t : c.tracks) {
    VEK_REQUIRE_FIXTURE(path, t.fixture);
    if (t.video && !InputPathIdentifies(path, kDetectVideo)) {
      GTEST_SKIP() << "the input front end does not identify " << t.fixture << " yet";
    }
    MuxInput in;
    in.path = path;
    in.flags = t.video ? VEK_STREAM_FLAG_VIDEO : VEK_STREAM_FLAG_AUDIO;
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
  CheckOutput(out, inputs, expect, r.log);
}

std::string Name(const ::testing::TestParamInfo<MuxE2E::ParamType>& info) {
  static const char* const kModes[] = {"_file", "_stream", "_cli"};
  return std::get<0>(info.param).name + kModes[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MuxE2E,
                         ::testing::Combine(::testing::ValuesIn(Cases()),
                                            ::testing::Values(Mode::kFile, Mode::kStream,
                                                              Mode::kCommandLine)),
                         Name);

}  // namespace
}  // namespace vektest
