// Intra-frame video inputs (DV, VC-3, JPEG 2000) multiplexed into Matroska in file mode and
// in stream mode, and checked against their inputs with the real tools: same codec, size,
// rate, frame count, decoded frames and times.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/mux/e2e/checks.h"
#include "tests/mux/e2e/mux_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace vektest {
namespace {

struct IntraCase {
  const char* fixture;
  bool stream_mode;
};

class IntraE2E : public ::testing::TestWithParam<IntraCase> {};

TEST_P(IntraE2E, OutputMatchesInput) {
  const IntraCase& c = GetParam();
  const std::string in = FixturePath(c.fixture);
  if (!FileExists(in)) GTEST_SKIP() << "no fixture " << c.fixture;
  if (!HaveTool("mkvmerge") || !HaveTool("ffprobe")) GTEST_SKIP() << "needs mkvmerge and ffprobe";
  const std::string out = ScratchDir() + "/out.mkv";
  std::vector<MuxInput> inputs(1);
  inputs[0].path = in;
  inputs[0].flags = VEK_STREAM_FLAG_VIDEO;
  const MuxRun r = c.stream_mode ? MuxStreams(out, inputs, 20000) : MuxFiles(out, inputs);
  ASSERT_EQ(r.init, 0) << r.log.All();
  ASSERT_EQ(r.mux, 0) << r.log.All();
  ASSERT_EQ(r.done, 0) << r.log.All();
  EXPECT_TRUE(r.log.errors.empty()) << r.log.All();
  Expect e;
  e.codec_id = "V_MS/VFW/FOURCC";
  e.video = true;
  CheckOutput(out, inputs, {e}, r.log);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, IntraE2E,
    ::testing::Values(IntraCase{"dv25-ntsc-411-10frames.dv", false},
                      IntraCase{"dv50-pal-422-6frames.dv", true},
                      IntraCase{"vc3-dnxhd-1080p-36M-8frames.dnxhd", false},
                      IntraCase{"vc3-dnxhd-1080i-120M-2frames.dnxhd", true},
                      IntraCase{"j2k-codestream-yuv444p-320x240-25p.j2k", false},
                      IntraCase{"j2k-openjpeg-codestream-gray-320x240-25p.j2k", true}),
    [](const ::testing::TestParamInfo<IntraCase>& i) {
      return FixtureCaseName(i.param.fixture, i.param.stream_mode);
    });

// DV frames carry their sound inside: the frames go out whole, and the pictures decode as
// from the input.
TEST(IntraE2EAudio, DvWithSoundKeepsWholeFrames) {
  const std::string in = FixturePath("dv25-pal-420-audio-10frames.dv");
  if (!FileExists(in)) GTEST_SKIP() << "no fixture";
  if (!HaveTool("mkvmerge") || !HaveTool("ffprobe")) GTEST_SKIP() << "needs mkvmerge and ffprobe";
  const std::string out = ScratchDir() + "/out.mkv";
  std::vector<MuxInput> inputs(1);
  inputs[0].path = in;
  const MuxRun r = MuxFiles(out, inputs);
  ASSERT_EQ(r.mux, 0) << r.log.All();
  ASSERT_EQ(r.done, 0) << r.log.All();
  MkvmergeReport mk = MkvmergeIdentify(out);
  EXPECT_TRUE(mk.errors.empty() && mk.warnings.empty()) << mk.json.dump();
  EXPECT_EQ(DecodeErrors(out), "");
  const auto want = DecodedFrameHashes(in, "0:v:0");
  ASSERT_EQ(want.size(), 10u);
  EXPECT_EQ(DecodedFrameHashes(out, "0:v:0"), want);
  const std::string raw = ScratchDir() + "/track0";
  ASSERT_EQ(MkvextractTracks(out, {{0, raw}}).exit_code, 0);
  // mkvextract writes VFW tracks into an AVI file: the frames are its chunks, in order.
  const auto frames = ReadFile(in);
  const auto avi = ReadFile(raw);
  size_t found = 0;
  for (size_t k = 0; k < 10; ++k) {
    auto at = std::search(avi.begin(), avi.end(), frames.begin() + k * 144000,
                          frames.begin() + (k + 1) * 144000);
    if (at != avi.end()) ++found;
  }
  EXPECT_EQ(found, 10u);
}

}  // namespace
}  // namespace vektest
