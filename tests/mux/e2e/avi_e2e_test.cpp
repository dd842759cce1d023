// AVI 1.0 and AVI 2.0 through the exported API (file mode, stream mode) and the command line,
// checked against the inputs by the real tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

// Audio whose chunks are counted one frame each, at every frame size: each layer of MPEG audio
// at its lowest and highest bit rate at 32, 44.1 and 48 kHz and at the MPEG-2 (and MPEG-2.5)
// rates, and AAC whose frames exceed 1,024 bytes. A frame larger than the samples per frame
// must still read as one frame (a reader counting ceil(bytes / block align) would see two).
struct Rate {
  const char* name;
  int layer;  // 1, 2, 3; 4 for AAC
  int sample_rate;
  int kbps;
  int channels;
};

const Rate kRates[] = {
    {"mp1_32k_32", 1, 32000, 32, 1},      {"mp1_32k_448", 1, 32000, 448, 2},
    {"mp1_44k_32", 1, 44100, 32, 1},      {"mp1_44k_448", 1, 44100, 448, 2},
    {"mp1_48k_32", 1, 48000, 32, 1},      {"mp1_48k_448", 1, 48000, 448, 2},
    {"mp1_16k_32", 1, 16000, 32, 1},      {"mp1_24k_256", 1, 24000, 256, 2},
    {"mp1_16k_256", 1, 16000, 256, 2},    {"mp2_32k_32", 2, 32000, 32, 1},
    {"mp2_32k_384", 2, 32000, 384, 2},    {"mp2_44k_32", 2, 44100, 32, 1},
    {"mp2_44k_384", 2, 44100, 384, 2},    {"mp2_48k_32", 2, 48000, 32, 1},
    {"mp2_48k_384", 2, 48000, 384, 2},    {"mp2_16k_8", 2, 16000, 8, 1},
    {"mp2_16k_160", 2, 16000, 160, 2},    {"mp2_22k_160", 2, 22050, 160, 2},
    {"mp2_24k_8", 2, 24000, 8, 1},        {"mp3_32k_32", 3, 32000, 32, 1},
    {"mp3_32k_320", 3, 32000, 320, 2},    {"mp3_44k_32", 3, 44100, 32, 1},
    {"mp3_44k_320", 3, 44100, 320, 2},    {"mp3_48k_32", 3, 48000, 32, 1},
    {"mp3_48k_320", 3, 48000, 320, 2},    {"mp3_16k_8", 3, 16000, 8, 1},
    {"mp3_16k_160", 3, 16000, 160, 2},    {"mp3_22k_160", 3, 22050, 160, 2},
    {"mp3_24k_8", 3, 24000, 8, 1},        {"mp3_8k_8", 3, 8000, 8, 1},
    {"mp3_8k_64", 3, 8000, 64, 2},        {"aac_51_48k_900", 4, 48000, 900, 6},
    {"aac_51_96k_1500", 4, 96000, 1500, 6},
};

// Layer I has no encoder in ffmpeg: frames of silence (every bit allocation 0), each frame
// of 12 * bit rate / sample rate slots of 4 bytes, padded as the rate asks.
void WriteLayerOne(const std::string& path, const Rate& r, int frames) {
  static const int kMpeg1[] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
  static const int kMpeg2[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
  const bool lsf = r.sample_rate < 32000;
  const int* table = lsf ? kMpeg2 : kMpeg1;
  int index = 0;
  while (index < 15 && table[index] != r.kbps) ++index;
  ASSERT_LT(index, 15);
  const int base = lsf ? 16000 : 32000;
  const int rate_index = r.sample_rate % 11025 == 0 ? 0 : r.sample_rate == base ? 2 : 1;
  std::vector<uint8_t> out;
  int64_t slots = 0;  // slots written so far, against slots due
  for (int i = 0; i < frames; ++i) {
    const int64_t due = int64_t{12} * r.kbps * 1000 * (i + 1) / r.sample_rate;
    const int pad = due - slots > int64_t{12} * r.kbps * 1000 / r.sample_rate ? 1 : 0;
    const int n = static_cast<int>(int64_t{12} * r.kbps * 1000 / r.sample_rate) + pad;
    slots += n;
    out.push_back(0xFF);
    out.push_back(lsf ? 0xF7 : 0xFF);  // version, layer I, no CRC
    out.push_back(static_cast<uint8_t>(index << 4 | rate_index << 2 | pad << 1));
    out.push_back(r.channels == 1 ? 0xC0 : 0x00);
    out.insert(out.end(), static_cast<size_t>(n) * 4 - 4, 0);
  }
  WriteFile(path, out);
}

// The input of a case: 3 s of noise, encoded by ffmpeg (layer I written here).
std::string RateInput(const Rate& r) {
  const std::string dir = ScratchDir();
  static const char* ext[] = {"", "mp1", "mp2", "mp3", "aac"};
  const std::string path = dir + "/in." + ext[r.layer];
  const int seconds = 3;
  if (r.layer == 1) {
    WriteLayerOne(path, r, seconds * r.sample_rate / 384);
    return path;
  }
  const std::string sr = std::to_string(r.sample_rate);
  // Noise, a channel of its own each, so that the encoder fills its frames.
  std::string exprs;
  for (int c = 0; c < r.channels; ++c) {
    exprs += (c ? "|random(" : "random(") + std::to_string(c) + ")-0.5";
  }
  std::vector<std::string> args = {
      "-f", "lavfi", "-i",
      "aevalsrc=exprs=" + exprs + ":s=" + sr + ":d=" + std::to_string(seconds) +
          ":channel_layout=" + (r.channels == 6 ? "5.1" : r.channels == 2 ? "stereo" : "mono"),
      "-b:a", std::to_string(r.kbps) + "k", "-fflags", "+bitexact", "-flags", "+bitexact"};
  if (r.layer == 2) args.insert(args.end(), {"-c:a", "mp2", "-f", "mp2"});
  if (r.layer == 3) {
    args.insert(args.end(), {"-c:a", "libmp3lame", "-write_xing", "0", "-id3v2_version", "0",
                             "-f", "mp3"});
  }
  if (r.layer == 4) args.insert(args.end(), {"-c:a", "aac", "-f", "adts"});
  args.push_back(path);
  const RunResult e = Ffmpeg(args);
  EXPECT_EQ(e.exit_code, 0) << e.err;
  return path;
}

// The largest frame of the input, as ffprobe reads its packets.
int LargestPacket(const std::string& path) {
  nlohmann::json j =
      Ffprobe(path, {"-show_packets"}, {"-select_streams", "a:0", "-show_entries", "packet=size"});
  int largest = 0;
  for (const auto& p : j["packets"]) largest = std::max(largest, std::atoi(p["size"].get<std::string>().c_str()));
  return largest;
}

using RateParam = std::tuple<Rate, uint32_t, Host>;
class AviAudioRates : public ::testing::TestWithParam<RateParam> {};

TEST_P(AviAudioRates, EveryFrameSizeIsTimedAsOneFrame) {
  const Rate& rate = std::get<0>(GetParam());
  const uint32_t module = std::get<1>(GetParam());
  const Host host = std::get<2>(GetParam());
  if (!HaveTool("ffprobe") || !HaveTool("mkvmerge")) GTEST_SKIP() << "needs ffprobe and mkvmerge";
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  const std::string in = RateInput(rate);
  ASSERT_TRUE(FileExists(in));
  // AVI keeps an AAC frame without its 7-byte ADTS header.
  const int largest = LargestPacket(in) - (rate.layer == 4 ? 7 : 0);
  ASSERT_GT(largest, rate.layer == 4 ? 1024 : 0);
  const std::vector<MuxInput> inputs = {{video}, {in}};
  const std::string out = ScratchDir() + "/out.avi";
  if (host == Host::kCli) {
    RunResult r = vektest::Run({VEKMUX_CLI, "-q", "--format",
                                module == VEK_MODULE_AVI1 ? "avi1" : "avi2", "-o", out, video, in});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  } else {
    const MuxRun r = host == Host::kFile ? MuxFiles(out, inputs, module)
                                         : MuxStreams(out, inputs, 4096, false, module);
    ASSERT_EQ(r.mux, 0) << r.log.All();
    ASSERT_EQ(r.done, 0) << r.log.All();
    EXPECT_TRUE(r.log.errors.empty() && r.log.warnings.empty()) << r.log.All();
  }
  static const char* codec[] = {"", "mp1", "mp2", "mp3", "aac"};
  CheckAviOutput(out, inputs, {"h264", codec[rate.layer]});
  // The stated block size holds every frame, and is never below the samples per frame.
  nlohmann::json s = Ffprobe(out, {"-show_streams"})["streams"][1];
  const int samples = rate.layer == 1 ? 384 : rate.layer == 4 ? 1024
                      : rate.layer == 3 && rate.sample_rate < 32000 ? 576 : 1152;
  const std::vector<uint8_t> file = ReadFile(out);
  const std::string bytes(file.begin(), file.end());
  const size_t strf = bytes.find("strf", bytes.find("auds"));
  ASSERT_NE(strf, std::string::npos);
  const int block_align = file[strf + 8 + 12] | file[strf + 8 + 13] << 8;
  EXPECT_GE(block_align, largest);
  EXPECT_GE(block_align, samples);
  EXPECT_EQ(s["nb_frames"].get<std::string>(), std::to_string(Packets(in, "a:0").count));
}

std::string RateName(const ::testing::TestParamInfo<RateParam>& info) {
  static const char* hosts[] = {"file", "stream", "cli"};
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) == VEK_MODULE_AVI1 ? "_avi1_" : "_avi2_") +
         hosts[static_cast<int>(std::get<2>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    Table, AviAudioRates,
    ::testing::Combine(::testing::ValuesIn(kRates),
                       ::testing::Values(uint32_t{VEK_MODULE_AVI1}, uint32_t{VEK_MODULE_AVI2}),
                       ::testing::Values(Host::kFile, Host::kStream, Host::kCli)),
    RateName);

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
