// PCM inputs multiplexed into Matroska in file mode and in stream mode: each framed type
// becomes a PCM track of its byte order whose samples decode as the plain samples the input
// frames carry (frame headers taken out), at the same times; the layouts no PCM track can
// hold are refused by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/mux/e2e/checks.h"
#include "tests/mux/e2e/mux_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace vektest {
namespace {

vek_audio_format Audio(uint16_t channels, uint32_t rate, uint32_t bits) {
  vek_audio_format f{};
  f.channels = channels;
  f.sample_rate = rate;
  f.bits_per_sample = bits;
  f.byte_rate = rate * channels * bits / 8;
  return f;
}

// A PCM input of `type`, after a video input of the same title when one is named.
std::vector<MuxInput> PcmInputs(const std::string& pcm, int32_t type,
                                const vek_audio_format* format, const char* video) {
  std::vector<MuxInput> inputs;
  if (video) {
    inputs.emplace_back();
    inputs.back().path = FixturePath(video);
    inputs.back().flags = VEK_STREAM_FLAG_VIDEO;
  }
  inputs.emplace_back();
  inputs.back().path = pcm;
  inputs.back().stream_type = type;
  inputs.back().flags = VEK_STREAM_FLAG_AUDIO;
  inputs.back().format = format;
  return inputs;
}

// How a case's input is made from its raw fixture.
enum class Framing {
  kPlain,         // the raw samples as they are
  kHeaders,       // a 4-byte header before every `frame_samples` samples
  kWideHeaders,   // 16-bit stereo widened to eight 32-bit channels, with 4-byte headers
};

struct PcmCase {
  const char* name;
  const char* fixture;  // raw samples
  const char* raw_format;
  uint16_t channels;
  uint32_t rate;
  uint32_t bits;
  int32_t type;
  Framing framing;
  uint32_t frame_samples;  // per frame, for the framings with headers
  const char* video;       // a video input of the same title (its rate locks the frames)
  bool stream_mode;
  // What the track must be.
  const char* codec_id;
  const char* decoder;
  uint32_t track_channels;
  uint32_t track_bits;
};

void PrintTo(const PcmCase& c, std::ostream* os) { *os << c.name; }

// Builds the case's input file and the raw samples the track must hold (the reference).
void MakeInput(const PcmCase& c, const std::string& input, const std::string& reference) {
  const std::vector<uint8_t> raw = ReadFile(FixturePath(c.fixture));
  if (c.framing == Framing::kPlain) {
    WriteFile(input, raw);
    WriteFile(reference, raw);
    return;
  }
  std::vector<uint8_t> samples = raw;
  if (c.framing == Framing::kWideHeaders) {
    // Each stereo 16-bit sample pair becomes eight 32-bit little-endian channels: the two
    // samples in the high halves of the first two, a distinct constant in the others.
    samples.clear();
    for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
      for (int ch = 0; ch < 8; ++ch) {
        uint8_t w[4] = {0, 0, 0, 0};
        if (ch < 2) {
          w[2] = raw[i + 2 * ch];
          w[3] = raw[i + 2 * ch + 1];
        } else {
          w[1] = static_cast<uint8_t>(ch);
        }
        samples.insert(samples.end(), w, w + 4);
      }
    }
  }
  const uint32_t group = c.framing == Framing::kWideHeaders ? 32 : c.channels * (c.bits / 8);
  const size_t frame = size_t{group} * c.frame_samples;
  std::vector<uint8_t> framed;
  for (size_t at = 0; at < samples.size(); at += frame) {
    const size_t n = std::min(frame, samples.size() - at);
    const uint8_t header[4] = {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0x31, 0x80};
    framed.insert(framed.end(), header, header + 4);
    framed.insert(framed.end(), samples.begin() + at, samples.begin() + at + n);
  }
  WriteFile(input, framed);
  WriteFile(reference, samples);
}

class PcmE2E : public ::testing::TestWithParam<PcmCase> {};

TEST_P(PcmE2E, TrackHoldsTheInputSamples) {
  const PcmCase& c = GetParam();
  if (!FileExists(FixturePath(c.fixture))) GTEST_SKIP() << "no fixture " << c.fixture;
  if (c.video && !FileExists(FixturePath(c.video))) GTEST_SKIP() << "no fixture " << c.video;
  if (!HaveTool("mkvmerge") || !HaveTool("ffprobe")) GTEST_SKIP() << "needs mkvmerge and ffprobe";
  const std::string dir = ScratchDir();
  const std::string input = dir + "/input.pcm";
  const std::string reference = dir + "/reference.raw";
  MakeInput(c, input, reference);
  const vek_audio_format format = Audio(c.channels, c.rate, c.bits);
  const std::vector<MuxInput> inputs = PcmInputs(input, c.type, &format, c.video);
  const std::string out = dir + "/out.mkv";
  const MuxRun r = c.stream_mode ? MuxStreams(out, inputs, 5000) : MuxFiles(out, inputs);
  ASSERT_EQ(r.init, 0) << r.log.All();
  ASSERT_EQ(r.mux, 0) << r.log.All();
  ASSERT_EQ(r.done, 0) << r.log.All();
  EXPECT_TRUE(r.log.errors.empty()) << r.log.All();
  EXPECT_TRUE(r.log.warnings.empty()) << r.log.All();

  MkvmergeReport mk = MkvmergeIdentify(out);
  EXPECT_TRUE(mk.errors.empty() && mk.warnings.empty()) << mk.json.dump();
  ASSERT_EQ(mk.json["tracks"].size(), inputs.size()) << mk.json.dump();
  const nlohmann::json& track = mk.json["tracks"][inputs.size() - 1];
  const nlohmann::json& props = track["properties"];
  EXPECT_EQ(props["codec_id"], c.codec_id);
  EXPECT_EQ(props["audio_sampling_frequency"], c.rate);
  EXPECT_EQ(props["audio_channels"], c.track_channels);
  EXPECT_EQ(props["audio_bits_per_sample"], c.track_bits);
  std::vector<std::string> problems;
  Mkvinfo(out, &problems);
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(DecodeErrors(out), "");

  const std::string map = "0:a:0";
  nlohmann::json o = Ffprobe(out, {"-show_streams"}, {"-select_streams", "a:0"});
  ASSERT_EQ(o["streams"].size(), 1u);
  const nlohmann::json& os = o["streams"][0];
  EXPECT_EQ(os["codec_name"], c.decoder);
  EXPECT_EQ(os["sample_rate"], std::to_string(c.rate));
  EXPECT_EQ(os["channels"], c.track_channels);

  // The track's samples and times are the reference's, to the last sample.
  const std::string rate = std::to_string(c.rate);
  const std::string channels = std::to_string(c.track_channels);
  const std::string ref_format = c.framing == Framing::kWideHeaders ? "s32le" : c.raw_format;
  const Samples want =
      DecodeChunks({"-f", ref_format, "-ar", rate, "-ac", channels, "-i", reference}, "");
  const Samples got = DecodeChunks({"-i", out}, map);
  ASSERT_GT(want.hashes.size(), 10u);
  EXPECT_EQ(got.hashes, want.hashes);
  ASSERT_EQ(got.times.size(), want.times.size());
  for (size_t k = 0; k < got.times.size(); ++k) {
    EXPECT_NEAR(got.times[k], want.times[k], 0.0011) << "chunk " << k;
  }
  // The track lasts as long as its samples.
  const double seconds = static_cast<double>(ReadFile(reference).size()) /
                         (c.framing == Framing::kWideHeaders ? 32 : c.channels * (c.bits / 8)) /
                         c.rate;
  if (!c.video) {
    nlohmann::json fm = Ffprobe(out, {"-show_format"}, {});
    EXPECT_NEAR(std::stod(fm["format"]["duration"].get<std::string>()), seconds, 0.0011);
  }
  const double span = got.times.empty() ? 0 : got.times.back() + 480.0 / c.rate;
  EXPECT_NEAR(span, seconds, 480.0 / c.rate + 0.0011);
}

INSTANTIATE_TEST_SUITE_P(
    Types, PcmE2E,
    ::testing::Values(
        // Packets of 80 samples (160 at 96 kHz), little-endian.
        PcmCase{"t201_s16le_file", "pcm-s16le-stereo-48k.raw", "s16le", 2, 48000, 16, 201,
                Framing::kPlain, 0, nullptr, false, "A_PCM/INT/LIT", "pcm_s16le", 2, 16},
        PcmCase{"t201_s24le_stream", "pcm-s24le-stereo-48k.raw", "s24le", 2, 48000, 24, 201,
                Framing::kPlain, 0, nullptr, true, "A_PCM/INT/LIT", "pcm_s24le", 2, 24},
        // The same packets, most significant byte first.
        PcmCase{"t202_s16be_stream", "pcm-s16be-stereo-48k.raw", "s16be", 2, 48000, 16, 202,
                Framing::kPlain, 0, nullptr, true, "A_PCM/INT/BIG", "pcm_s16be", 2, 16},
        PcmCase{"t202_s24be_51_file", "pcm-s24be-5.1-48k.raw", "s24be", 6, 48000, 24, 202,
                Framing::kPlain, 0, nullptr, false, "A_PCM/INT/BIG", "pcm_s24be", 6, 24},
        // 240-sample packets behind 4-byte headers: the headers leave the track.
        PcmCase{"t203_s24be_51_headers_file", "pcm-s24be-5.1-48k.raw", "s24be", 6, 48000, 24, 203,
                Framing::kHeaders, 240, nullptr, false, "A_PCM/INT/BIG", "pcm_s24be", 6, 24},
        PcmCase{"t203_s16be_headers_stream", "pcm-s16be-stereo-48k.raw", "s16be", 2, 48000, 16,
                203, Framing::kHeaders, 240, nullptr, true, "A_PCM/INT/BIG", "pcm_s16be", 2, 16},
        // One frame per picture of the title's video: 25 fps (1920 samples), 29.97 fps (the
        // 1602/1601 cadence).
        PcmCase{"t212_s16le_25p_file", "pcm-s16le-stereo-48k.raw", "s16le", 2, 48000, 16, 212,
                Framing::kPlain, 0, "mpeg2-320x240-25p.m2v", false, "A_PCM/INT/LIT", "pcm_s16le",
                2, 16},
        PcmCase{"t214_s16be_2997p_stream", "pcm-s16be-stereo-48k.raw", "s16be", 2, 48000, 16, 214,
                Framing::kPlain, 0, "mpeg2-vbv-704x480-29.97p.m2v", true, "A_PCM/INT/BIG",
                "pcm_s16be", 2, 16},
        PcmCase{"t214_s24be_51_2997p_file", "pcm-s24be-5.1-48k.raw", "s24be", 6, 48000, 24, 214,
                Framing::kPlain, 0, "mpeg1-cbr-352x240-29.97p.m1v", false, "A_PCM/INT/BIG",
                "pcm_s24be", 6, 24},
        // Eight 32-bit channels in 32-byte groups behind 4-byte headers, one frame per
        // picture (1920 samples at 25 fps).
        PcmCase{"t213_8ch_headers_25p_file", "pcm-s16le-stereo-48k.raw", "s16le", 8, 48000, 32,
                213, Framing::kWideHeaders, 1920, "mpeg2-320x240-25p.m2v", false,
                "A_PCM/INT/LIT", "pcm_s32le", 8, 32}),
    [](const ::testing::TestParamInfo<PcmCase>& i) { return std::string(i.param.name); });

// A video-locked type in a title without video takes its frame rate from the host's
// sequence-header message on its own stream: 30000/1001 (code 4) gives frames of 1602 and
// 1601 samples, and the track holds every sample.
TEST(PcmE2EHostRate, SequenceHeaderMessageLocksTheFrames) {
  const std::string raw = FixturePath("pcm-s16le-stereo-48k.raw");
  if (!FileExists(raw)) GTEST_SKIP() << "no fixture";
  if (!HaveTool("mkvmerge")) GTEST_SKIP() << "needs mkvmerge";
  const std::vector<uint8_t> bytes = ReadFile(raw);
  const std::string out = ScratchDir() + "/out.mkv";
  HostLog log;
  vek_m_settings settings;
  std::memset(&settings, 0, sizeof settings);
  settings.module = VEK_MODULE_MKV;
  vek_mux_instance* m = vekMuxNewEx(HostLookup, &log, &settings);
  ASSERT_NE(m, nullptr);
  {
    FileOutput output(out);
    ASSERT_EQ(vekMuxInitStream(m, nullptr, &output.bs), 0);
    const vek_audio_format format = Audio(2, 48000, 16);
    vek_stream_settings s;
    std::memset(&s, 0, sizeof s);
    s.head.stream_type = 212;
    s.head.format = const_cast<vek_audio_format*>(&format);
    s.flags = VEK_STREAM_FLAG_AUDIO;
    MemoryInput in;
    ASSERT_EQ(vekMuxAddStream(m, &s, &in.bs), 0);
    vek_aux_sequence_header h;
    std::memset(&h, 0, sizeof h);
    h.frame_rate_code = 4;
    EXPECT_EQ(in.bs.aux_info(&in.bs, 0, AUXINFO_SEQUENCE_HEADER, &h, sizeof h), 0u);
    for (size_t at = 0; at < bytes.size(); at += 5000) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(5000, bytes.size() - at));
      ASSERT_EQ(in.Announce(bytes.data() + at, n), 0u) << log.All();
    }
    ASSERT_EQ(in.End(), 0u) << log.All();
    EXPECT_EQ(vekMuxDone(m, 0), 0) << log.All();
  }
  vekMuxFree(m);
  EXPECT_TRUE(log.errors.empty()) << log.All();
  MkvmergeReport mk = MkvmergeIdentify(out);
  ASSERT_EQ(mk.json["tracks"].size(), 1u) << mk.json.dump();
  EXPECT_EQ(mk.json["tracks"][0]["properties"]["codec_id"], "A_PCM/INT/LIT");
  const Samples want =
      DecodeChunks({"-f", "s16le", "-ar", "48000", "-ac", "2", "-i", raw}, "");
  EXPECT_EQ(DecodeChunks({"-i", out}, "0:a:0").hashes, want.hashes);
  // The blocks follow the 1602/1601 cadence: 1602 x 4 bytes, then 1601 x 4.
  const nlohmann::json p = Ffprobe(out, {"-show_packets"}, {});
  ASSERT_GT(p["packets"].size(), 3u);
  EXPECT_EQ(p["packets"][0]["size"], "6408");
  EXPECT_EQ(p["packets"][1]["size"], "6404");
  EXPECT_EQ(p["packets"][2]["size"], "6408");
}

// Little-endian PCM into AVI 1.0 and AVI 2.0: the same samples; big-endian PCM is refused
// there by name (WAVE PCM is little-endian).
TEST(PcmE2EAvi, LittleEndianSamplesGoIntoAvi) {
  const std::string le = FixturePath("pcm-s16le-stereo-48k.raw");
  const std::string be = FixturePath("pcm-s16be-stereo-48k.raw");
  if (!FileExists(le) || !FileExists(be)) GTEST_SKIP() << "no fixture";
  if (!HaveTool("ffprobe")) GTEST_SKIP() << "needs ffprobe";
  const vek_audio_format format = Audio(2, 48000, 16);
  const Samples want =
      DecodeChunks({"-f", "s16le", "-ar", "48000", "-ac", "2", "-i", le}, "");
  for (uint32_t module : {uint32_t{VEK_MODULE_AVI1}, uint32_t{1}}) {
    SCOPED_TRACE(module);
    const std::string out = ScratchDir() + "/out.avi";
    const MuxRun r = MuxFiles(out, PcmInputs(le, 201, &format, "mpeg4-xvid-320x240-25p.m4v"), module);
    ASSERT_EQ(r.mux, 0) << r.log.All();
    ASSERT_EQ(r.done, 0) << r.log.All();
    EXPECT_TRUE(r.log.errors.empty()) << r.log.All();
    EXPECT_EQ(DecodeErrors(out), "");
    const nlohmann::json o = Ffprobe(out, {"-show_streams"}, {"-select_streams", "a:0"});
    ASSERT_EQ(o["streams"].size(), 1u);
    EXPECT_EQ(o["streams"][0]["codec_name"], "pcm_s16le");
    EXPECT_EQ(DecodeChunks({"-i", out}, "0:a:0").hashes, want.hashes);
    const MuxRun refused = MuxFiles(out, PcmInputs(be, 202, &format, nullptr), module);
    bool named = false;
    for (const std::string& e : refused.log.errors) {
      named = named || e.find("Big-endian PCM cannot be stored in AVI") != std::string::npos;
    }
    EXPECT_TRUE(named) << refused.log.All();
  }
}

// The layouts and settings that give no PCM track: each is refused with its reason, and
// nothing is written for it.
TEST(PcmE2ERefused, NamesTheReason) {
  const std::string raw = FixturePath("pcm-s16le-stereo-48k.raw");
  if (!FileExists(raw)) GTEST_SKIP() << "no fixture";
  struct Refused {
    int32_t type;
    vek_audio_format format;
    const char* video;
    const char* message;
  } cases[] = {
      {201, Audio(2, 48000, 20), nullptr, "two samples into 5 bytes"},
      {210, Audio(2, 48000, 16), "mpeg2-320x240-25p.m2v", "type 210"},
      {204, Audio(2, 48000, 16), nullptr, "no framing rules"},
      {201, Audio(0, 48000, 16), nullptr, "cannot be cut into frames"},
      {203, Audio(2, 0, 16), nullptr, "cannot be cut into frames"},
      {201, Audio(2, 48000, 8), nullptr, "cannot be cut into frames"},
      {212, Audio(2, 48000, 16), nullptr, "states a frame rate"},
  };
  for (const Refused& c : cases) {
    for (bool stream_mode : {false, true}) {
      SCOPED_TRACE(std::to_string(c.type) + (stream_mode ? " stream" : " file"));
      const std::vector<MuxInput> inputs = PcmInputs(raw, c.type, &c.format, c.video);
      const std::string out = ScratchDir() + "/out.mkv";
      const MuxRun r = stream_mode ? MuxStreams(out, inputs, 5000) : MuxFiles(out, inputs);
      bool named = false;
      for (const std::string& e : r.log.errors) named = named || e.find(c.message) != std::string::npos;
      EXPECT_TRUE(named) << r.log.All();
      EXPECT_NE(r.mux == 0 && r.done == 0, true) << r.log.All();
    }
  }
}

}  // namespace
}  // namespace vektest
