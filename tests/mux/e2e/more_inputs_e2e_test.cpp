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

// A picture size that a container cannot hold (a JPEG 2000 SIZ stating 0 or more than
// 65,535 pixels) is refused with a message naming the stream, never written as a huge number.
TEST(IntraE2ESizes, PictureSizesOutOfRangeAreRefused) {
  const std::string in = FixturePath("j2k-codestream-yuv444p-320x240-25p.j2k");
  if (!FileExists(in)) GTEST_SKIP() << "no fixture";
  const std::vector<uint8_t> bytes = ReadFile(in);
  struct Row {
    uint32_t width;
    uint32_t height;
  };
  for (const Row& row : {Row{0xFFFFFFFF, 240}, Row{65536, 240}, Row{320, 70000}}) {
    SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
    // Xsiz and Ysiz of every SIZ (FF 51: Lsiz, Rsiz, then the two 32-bit sizes).
    std::vector<uint8_t> patched = bytes;
    size_t found = 0;
    for (size_t i = 0; i + 14 <= patched.size(); ++i) {
      if (patched[i] != 0xFF || patched[i + 1] != 0x51) continue;
      for (int k = 0; k < 4; ++k) {
        patched[i + 6 + k] = static_cast<uint8_t>(row.width >> (24 - 8 * k));
        patched[i + 10 + k] = static_cast<uint8_t>(row.height >> (24 - 8 * k));
      }
      ++found;
    }
    ASSERT_GT(found, 0u);
    const std::string path = ScratchDir() + "/sized.j2k";
    WriteFile(path, patched);
    std::vector<MuxInput> inputs(1);
    inputs[0].path = path;
    inputs[0].flags = VEK_STREAM_FLAG_VIDEO;
    const std::string out = ScratchDir() + "/out.mkv";
    const MuxRun r = MuxFiles(out, inputs);
    EXPECT_NE(r.mux == 0 && r.done == 0, true) << r.log.All();
    bool named = false;
    for (const std::string& e : r.log.errors) {
      named = named || (e.find("'" + inputs[0].path + "': a picture of") != std::string::npos &&
                        e.find("pixels") != std::string::npos);
    }
    EXPECT_TRUE(named) << r.log.All();
  }
}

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
