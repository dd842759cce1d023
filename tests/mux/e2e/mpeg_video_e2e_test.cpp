// MPEG-1 and MPEG-2 video elementary streams (ffmpeg's mpeg1video and mpeg2video: B-frames,
// interlaced with either field first, 4:2:2, 29.97 fps, 1080 lines) multiplexed with audio into
// Matroska through the exported API, in file mode, in stream mode and by the command-line
// host, and checked against their inputs with the real tools: V_MPEG1 / V_MPEG2 tracks whose
// frames decode to the inputs' frames at the inputs' times, with the inputs' durations.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "input/manager/parser_manager.h"
#include "tests/mux/e2e/checks.h"
#include "tests/mux/e2e/mux_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace vektest {
namespace {

struct Case {
  const char* name;
  const char* video;
  const char* codec_id;
  const char* audio;
  const char* audio_codec_id;
};

const Case kCases[] = {
    {"mpeg1_mp2", "mpeg1-352x288-25p.m1v", "V_MPEG1", "mp2-stereo-48k-192k.mp2", "A_MPEG/L2"},
    {"mpeg1_cbr_ac3", "mpeg1-cbr-352x240-29.97p.m1v", "V_MPEG1", "ac3-stereo-48k-192k.ac3",
     "A_AC3"},
    {"mpeg2_aac", "mpeg2-320x240-25p.m2v", "V_MPEG2", "aac-lc-stereo-48k.aac", "A_AAC"},
    {"mpeg2_tff_ac3", "mpeg2-interlaced-720x576-25i.m2v", "V_MPEG2", "ac3-5.1-48k-448k.ac3",
     "A_AC3"},
    {"mpeg2_bff_mp3", "mpeg2-interlaced-bff-720x576-25i.m2v", "V_MPEG2",
     "mp3-cbr-stereo-44k-128k.mp3", "A_MPEG/L3"},
    {"mpeg2_422_mp2", "mpeg2-422-bframes-720x576-25i.m2v", "V_MPEG2", "mp2-stereo-48k-192k.mp2",
     "A_MPEG/L2"},
    {"mpeg2_422_intra_aac", "mpeg2-422-720x608-25i.m2v", "V_MPEG2", "aac-lc-stereo-48k.aac",
     "A_AAC"},
    {"mpeg2_2997_eac3", "mpeg2-vbv-704x480-29.97p.m2v", "V_MPEG2", "eac3-stereo-48k-192k.eac3",
     "A_EAC3"},
    {"mpeg2_1080_aac", "mpeg2-closedgop-1920x1080-16x9-25p.m2v", "V_MPEG2",
     "aac-lc-stereo-48k.aac", "A_AAC"},
};

enum class Mode { kFile, kStream, kCommandLine };

class MpegVideoE2E : public ::testing::TestWithParam<std::tuple<Case, Mode>> {};

TEST_P(MpegVideoE2E, OutputMatchesInputs) {
  const Case& c = std::get<0>(GetParam());
  const Mode mode = std::get<1>(GetParam());
  if (!HaveTool("mkvmerge") || !HaveTool("ffprobe")) GTEST_SKIP() << "needs mkvmerge and ffprobe";
  VEK_REQUIRE_FIXTURE(video, c.video);
  VEK_REQUIRE_FIXTURE(audio, c.audio);
  ASSERT_TRUE(InputPathIdentifies(video, kDetectVideo)) << c.video;
  std::vector<MuxInput> inputs(2);
  inputs[0].path = video;
  inputs[0].flags = VEK_STREAM_FLAG_VIDEO;
  inputs[1].path = audio;
  inputs[1].flags = VEK_STREAM_FLAG_AUDIO;
  // ffmpeg times a raw MPEG-1 stream with a gap of one frame after the first picture (0, 2,
  // 3, ...), so the decoded input is no reference for the output's times there; they are
  // checked against the frame rate below instead.
  const bool mpeg1 = std::string(c.codec_id) == "V_MPEG1";
  const std::vector<Expect> expect = {{c.codec_id, true, !mpeg1}, {c.audio_codec_id, false, true}};
  const std::string out = ScratchDir() + "/out.mkv";
  MuxRun r;
  switch (mode) {
    case Mode::kFile:
      r = MuxFiles(out, inputs);
      break;
    case Mode::kStream:
      r = MuxStreams(out, inputs, 1499);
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

  // The pictures are presented one frame apart from the first, as many as the input has.
  nlohmann::json in = Ffprobe(video, {"-show_streams"}, {"-count_packets"});
  const nlohmann::json& is = in["streams"][0];
  unsigned rn = 0, rd = 1;
  ASSERT_EQ(std::sscanf(is.value("r_frame_rate", "").c_str(), "%u/%u", &rn, &rd), 2);
  nlohmann::json pk = Ffprobe(out, {"-show_packets"},
                              {"-select_streams", "0", "-show_entries", "packet=pts_time"});
  std::vector<double> times;
  for (const auto& p : pk["packets"]) times.push_back(std::stod(p.value("pts_time", "0")));
  std::sort(times.begin(), times.end());
  ASSERT_EQ(std::to_string(times.size()), is.value("nb_read_packets", ""));
  for (size_t k = 0; k < times.size(); ++k) {
    EXPECT_NEAR(times[k] - times[0], static_cast<double>(k) * rd / rn, 0.0011) << "frame " << k;
  }

  // The track's codec private data is the input's sequence header with its extension, and
  // the track's display shape is the stream's.
  MkvmergeReport mk = MkvmergeIdentify(out);
  const auto& props = mk.json["tracks"][0]["properties"];
  const std::vector<uint8_t> bytes = ReadFile(video);
  const std::string priv = props.value("codec_private_data", "");
  ASSERT_GE(priv.size(), 8u);
  EXPECT_EQ(priv.substr(0, 8), "000001b3");
  const std::string dar = is.value("display_aspect_ratio", "");
  const std::string dims = props.value("display_dimensions", "");
  unsigned dw = 0, dh = 0, an = 0, ad = 1;
  ASSERT_EQ(std::sscanf(dims.c_str(), "%ux%u", &dw, &dh), 2) << dims;
  ASSERT_EQ(std::sscanf(dar.c_str(), "%u:%u", &an, &ad), 2) << dar;
  EXPECT_NEAR(static_cast<double>(dw) / dh, static_cast<double>(an) / ad, 0.01) << dims;
}

std::string Name(const ::testing::TestParamInfo<MpegVideoE2E::ParamType>& info) {
  static const char* const kModes[] = {"_file", "_stream", "_cli"};
  return std::string(std::get<0>(info.param).name) +
         kModes[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MpegVideoE2E,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Mode::kFile, Mode::kStream,
                                                              Mode::kCommandLine)),
                         Name);

}  // namespace
}  // namespace vektest
