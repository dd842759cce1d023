// AVI 1.0 and AVI 2.0 through the exported API (file mode, stream mode) and the command line,
// checked against the inputs by the real tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/mux/e2e/avi_checks.h"
#include "tests/mux/e2e/mux_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace vektest {
namespace {

enum class Host { kFile, kStream, kCli };

struct Pair {
  const char* name;
  const char* video;
  const char* audio;
  const char* video_codec;
  const char* audio_codec;
  const char* audio2 = nullptr;  // a second audio track, if any
  const char* audio2_codec = nullptr;
};

const Pair kPairs[] = {
    {"mpeg4_mp3", "mpeg4-asp-bframes-320x240-25p.m4v", "mp3-cbr-stereo-44k-128k.mp3", "mpeg4",
     "mp3"},
    {"mpeg4_ac3", "mpeg4-qpel-320x240-25p.m4v", "ac3-5.1-48k-448k.ac3", "mpeg4", "ac3"},
    {"mpeg4_mp2", "mpeg4-xvid-320x240-25p.m4v", "mp2-stereo-48k-192k.mp2", "mpeg4", "mp2"},
    {"mpeg4_mp2_24k", "mpeg4-asp-bframes-320x240-25p.m4v", "mp2-mpeg2-mono-24k-64k.mp2", "mpeg4",
     "mp2"},
    {"h264_ac3", "h264-high-320x240-25p.h264", "ac3-stereo-48k-192k.ac3", "h264", "ac3"},
    // Raw AAC has no framing of its own: each frame must stay a chunk of its own.
    {"h264_aac", "h264-high-320x240-25p.h264", "aac-lc-stereo-48k.aac", "h264", "aac"},
    // 48 kHz AAC longer than the video, with video at 24000/1001 frames per second.
    {"h264_aac_48k", "h264-high-320x240-23.976p-10s.h264", "aac-lc-stereo-48k-8s.aac", "h264",
     "aac"},
    {"h264_open_gop_ac3", "h264-opengop-320x240-25p.h264", "ac3-mono-44k-96k.ac3", "h264", "ac3"},
    // Frames of varying size are counted in frames, never timed by a byte rate.
    {"mpeg4_aac_44k", "mpeg4-asp-bframes-320x240-25p.m4v", "aac-lc-stereo-44k-10s.aac", "mpeg4",
     "aac"},
    {"mpeg4_mp3_vbr", "mpeg4-xvid-320x240-25p.m4v", "mp3-vbr-noxing-id3v2-id3v1-stereo-44k.mp3",
     "mpeg4", "mp3"},
    {"h264_ac3_aac", "h264-high-320x240-25p.h264", "ac3-stereo-48k-192k.ac3", "h264", "ac3",
     "aac-lc-stereo-48k.aac", "aac"},
};

using Param = std::tuple<Pair, uint32_t, Host>;

class AviE2E : public ::testing::TestWithParam<Param> {};

TEST_P(AviE2E, OutputMatchesInputs) {
  const Pair& pair = std::get<0>(GetParam());
  const uint32_t module = std::get<1>(GetParam());
  const Host host = std::get<2>(GetParam());
  VEK_REQUIRE_FIXTURE(video, pair.video);
  VEK_REQUIRE_FIXTURE(audio, pair.audio);
  std::vector<MuxInput> inputs = {{video}, {audio}};
  std::vector<std::string> codecs = {pair.video_codec, pair.audio_codec};
  if (pair.audio2 != nullptr) {
    VEK_REQUIRE_FIXTURE(audio2, pair.audio2);
    inputs.push_back({audio2});
    codecs.push_back(pair.audio2_codec);
  }
  const std::string out = ScratchDir() + "/out.avi";
  if (host == Host::kCli) {
    std::vector<std::string> args = {
        VEKMUX_CLI, "-q", "--format", module == VEK_MODULE_AVI1 ? "avi1" : "avi2", "-o", out};
    for (const MuxInput& in : inputs) args.push_back(in.path);
    RunResult r = vektest::Run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
  } else {
    const MuxRun r = host == Host::kFile ? MuxFiles(out, inputs, module)
                                         : MuxStreams(out, inputs, 4096, false, module);
    ASSERT_EQ(r.init, 0) << r.log.All();
    EXPECT_EQ(r.mux, 0) << r.log.All();
    EXPECT_EQ(r.done, 0) << r.log.All();
    EXPECT_TRUE(r.log.errors.empty()) << r.log.All();
    EXPECT_TRUE(r.log.warnings.empty()) << r.log.All();
  }
  CheckAviOutput(out, inputs, codecs);
  if (module == VEK_MODULE_AVI2 && HaveTool("mediainfo")) {
    RunResult mi = vektest::Run({"mediainfo", "--Details=1", out});
    EXPECT_NE(mi.out.find("OpenDML"), std::string::npos);
  }
}

std::string Name(const ::testing::TestParamInfo<Param>& info) {
  static const char* hosts[] = {"file", "stream", "cli"};
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) == VEK_MODULE_AVI1 ? "_avi1_" : "_avi2_") +
         hosts[static_cast<int>(std::get<2>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, AviE2E,
    ::testing::Combine(::testing::ValuesIn(kPairs),
                       ::testing::Values(uint32_t{VEK_MODULE_AVI1}, uint32_t{VEK_MODULE_AVI2}),
                       ::testing::Values(Host::kFile, Host::kStream, Host::kCli)),
    Name);

// HEVC has no AVI form: refused with one message naming the file and the codec, for both
// writers.
TEST(AviRefusals, HevcIsRefused) {
  VEK_REQUIRE_FIXTURE(video, "hevc-main-320x240-25p.hevc");
  VEK_REQUIRE_FIXTURE(audio, "ac3-stereo-48k-192k.ac3");
  for (uint32_t module : {uint32_t{VEK_MODULE_AVI1}, uint32_t{VEK_MODULE_AVI2}}) {
    const std::string out = ScratchDir() + "/hevc.avi";
    const MuxRun r = MuxFiles(out, {{video}, {audio}}, module);
    EXPECT_EQ(r.mux, 1);
    ASSERT_FALSE(r.log.errors.empty());
    EXPECT_EQ(r.log.All().find("would hold no track"), std::string::npos) << r.log.All();
    EXPECT_EQ(r.log.errors[0], "'" + video +
                                   "' holds HEVC video, which AVI does not carry: write it into "
                                   "Matroska (.mkv) instead.")
        << r.log.All();
  }
}

}  // namespace
}  // namespace vektest
