// vekmux's input options: --input-format, --pcm and the PCM type names, parsed and checked as
// use errors; a program stream is recognised from its pack header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"
#include "vekmux/vekmux.h"

namespace {

vektest::RunResult Vekmux(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VEKMUX_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  return vektest::Run(argv);
}

bool Parse(const std::vector<std::string>& args, vekcli::Options* o, std::string* error) {
  std::vector<const char*> argv = {"vekmux"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return vekcli::ParseArgs(static_cast<int>(argv.size()), argv.data(), o, error);
}

TEST(CliInputs, PcmFormatText) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t rate, channels, bits;
  } cases[] = {
      {"48000:2:16", true, 48000, 2, 16}, {"44100:1:24", true, 44100, 1, 24},
      {"8000:6:8", true, 8000, 6, 8},     {"768000:255:32", true, 768000, 255, 32},
      {"48000:2:12", false, 0, 0, 0},     {"48000:0:16", false, 0, 0, 0},
      {"48000:256:16", false, 0, 0, 0},   {"0:2:16", false, 0, 0, 0},
      {"48000:2", false, 0, 0, 0},        {"48000:2:16:1", false, 0, 0, 0},
      {"a:b:c", false, 0, 0, 0},          {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t r = 0, ch = 0, b = 0;
    EXPECT_EQ(vekcli::ParsePcmFormat(c.text, &r, &ch, &b), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(r, c.rate) << c.text;
      EXPECT_EQ(ch, c.channels) << c.text;
      EXPECT_EQ(b, c.bits) << c.text;
    }
  }
}

TEST(CliInputs, OptionsReachTheirInput) {
  vekcli::Options o;
  std::string error;
  ASSERT_TRUE(Parse({"-o", "out.mkv", "--input-format", "ps", "a.vob", "--type", "pcm", "--pcm",
                     "44100:2:16", "b.raw", "--input-format", "es", "c.bin", "d.h264"},
                    &o, &error))
      << error;
  ASSERT_EQ(o.inputs.size(), 4u);
  EXPECT_EQ(o.inputs[0].input_format, 1);
  EXPECT_EQ(o.inputs[1].stream_type, 201);
  EXPECT_EQ(o.inputs[1].pcm_rate, 44100u);
  EXPECT_EQ(o.inputs[1].pcm_channels, 2u);
  EXPECT_EQ(o.inputs[1].pcm_bits, 16u);
  EXPECT_EQ(o.inputs[1].input_format, -1);
  EXPECT_EQ(o.inputs[2].input_format, 0);
  EXPECT_EQ(o.inputs[3].input_format, -1);
  EXPECT_EQ(o.inputs[3].pcm_rate, 0u);
}

TEST(CliInputs, UseErrorsNameTheOption) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-o", "a.mkv", "--type", "pcm", "in.raw"}, "give its format with --pcm"},
      {{"-o", "a.mkv", "--type", "202", "in.raw"}, "give its format with --pcm"},
      {{"-o", "a.mkv", "--pcm", "48000:2:16", "in.h264"}, "--pcm applies to raw PCM inputs"},
      {{"-o", "a.mkv", "--type", "pcm", "--pcm", "48000:2", "in.raw"}, "--pcm needs RATE:CHANNELS:BITS"},
      {{"-o", "a.mkv", "--input-format", "ts", "in"}, "--input-format must be ps"},
      {{"-o", "a.mkv", "--input-format", "ps", "--type", "h264", "in"}, "give one"},
      {{"-o", "a.mkv", "in", "--input-format", "ps"}, "--input-format applies to the next input"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += " '" + a + "'";
    vektest::RunResult r = Vekmux(c.args);
    EXPECT_EQ(r.exit_code, 2) << line << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << line << "\n" << r.err;
  }
}

TEST(CliInputs, HelpNamesTheInputOptions) {
  vektest::RunResult r = Vekmux({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  for (const char* option : {"--input-format", "--pcm RATE:CHANNELS:BITS", "pcm-be", "program",
                             "refused"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
}

// --lang and --name label a program stream's tracks, each N: for the input's track that the
// summary lists N-th among the input's tracks, the others from the unnumbered value; a track
// without a language is und, in the file and in the summary, from any input. What cannot
// apply is a use error.
TEST(CliInputs, ProgramStreamTracksTakeTheirLabels) {
  const std::string vob = vektest::FixturePath("ps-dvd-mpeg2-ac3-mp2-720x576.vob");
  const std::string h264 = vektest::FixturePath("h264-high-320x240-25p.h264");
  if (!vektest::FileExists(vob) || !vektest::FileExists(h264)) GTEST_SKIP() << "no fixtures";
  if (!vektest::HaveTool("mkvmerge")) GTEST_SKIP() << "needs mkvmerge";
  const std::string dir = vektest::ScratchDir();
  const std::string out = dir + "/out.mkv";
  vektest::RunResult r = Vekmux({"-o", out, "--lang", "2:fre", "--name", "DVD", "--lang", "3:ger",
                                 "--name", "2:Commentaire", vob, h264});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const vektest::MkvmergeReport mk = vektest::MkvmergeIdentify(out);
  ASSERT_EQ(mk.json["tracks"].size(), 4u) << mk.json.dump();
  // The output's tracks: the program stream's video, the H.264 video, then its AC-3 (its
  // second track) and MP2 (its third).
  const char* const languages[] = {"und", "und", "fre", "ger"};
  const char* const names[] = {"DVD", nullptr, "Commentaire", "DVD"};
  for (size_t k = 0; k < 4; ++k) {
    const auto& props = mk.json["tracks"][k]["properties"];
    EXPECT_EQ(props["language"], languages[k]) << k;
    if (names[k] != nullptr) {
      EXPECT_EQ(props["track_name"], names[k]) << k;
    } else {
      EXPECT_FALSE(props.contains("track_name")) << k;
    }
  }
  EXPECT_NE(r.out.find("Track 3: audio, AC-3, language fre, name \"Commentaire\""), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Track 2: video, H.264, language und, no name"), std::string::npos) << r.out;

  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--lang", "2:fre", h264}, "has one track"},
      {{"--name", "3:x", h264}, "has one track"},
      {{"--lang", "0:fre", vob}, "numbered from 1"},
      {{"--lang", "2:fre", "--lang", "2:ger", vob}, "given twice for track 2"},
      {{"--lang", "2:xx9", vob}, "--lang"},
      {{"--lang", "5:fre", vob}, "its track 5, but it has 3 tracks"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-q", "-o", dir + "/refused.mkv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string line;
    for (const auto& a : c.args) line += " '" + a + "'";
    const vektest::RunResult u = Vekmux(args);
    EXPECT_EQ(u.exit_code, 2) << line << "\n" << u.err;
    EXPECT_NE(u.err.find(c.message), std::string::npos) << line << "\n" << u.err;
    EXPECT_FALSE(vektest::FileExists(dir + "/refused.mkv")) << line;
  }
}

}  // namespace

namespace {

// Raw PCM: bytes after the last whole sample are reported once, naming the file and the count,
// and left out; an input without one whole sample is a left-out input; a stated type binds over
// what the bytes look like (0x47 every 188 bytes looks like a transport stream).
TEST(CliInputs, PcmKeepsWholeSamplesAndSaysWhatIsLeftOut) {
  if (!vektest::HaveTool("mkvextract") || !vektest::HaveTool("mkvmerge"))
    GTEST_SKIP() << "mkvtoolnix not installed";
  const std::string dir = vektest::ScratchDir();
  struct Case {
    const char* format;
    size_t bytes;
    uint8_t fill;      // 0: counting bytes
    size_t kept;       // bytes the track holds; 0: the input is left out
    const char* said;  // the warning or error about the input
  } cases[] = {
      {"48000:2:16", 1001, 0, 1000, "The last 1 byte of '%s' makes no whole sample and is left out."},
      {"8000:255:24", 1000, 0, 765, "The last 235 bytes of '%s' make no whole sample and are left out."},
      {"8000:255:24", 100, 0, 0,
       "'%s' holds 100 bytes, not one whole sample of its 255 channels (765 bytes); it is left out"},
      {"48000:2:16", 4000, 0x47, 4000, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string in = dir + "/in" + std::to_string(n) + ".raw";
    const std::string out = dir + "/out" + std::to_string(n++) + ".mkv";
    SCOPED_TRACE(in);
    std::vector<uint8_t> bytes(c.bytes, c.fill);
    if (c.fill == 0)
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 13);
    vektest::WriteFile(in, bytes);
    vektest::RunResult r = Vekmux({"-q", "-o", out, "--type", "pcm", "--pcm", c.format, in});
    if (c.said != nullptr) {
      char said[512];
      std::snprintf(said, sizeof said, c.said, in.c_str());
      const size_t at = r.err.find(said);
      EXPECT_NE(at, std::string::npos) << r.err;
      // A warning is said once (an error comes back in the closing line).
      if (c.kept != 0) {
        EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << "said once\n" << r.err;
      }
    } else {
      EXPECT_EQ(r.err, "");
    }
    if (c.kept == 0) {
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_FALSE(vektest::FileExists(out));
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const vektest::MkvmergeReport mk = vektest::MkvmergeIdentify(out);
    EXPECT_TRUE(mk.errors.empty() && mk.warnings.empty()) << mk.json.dump();
    const std::string track = dir + "/track.raw";
    ASSERT_EQ(vektest::MkvextractTracks(out, {{0, track}}).exit_code, 0);
    // mkvextract writes a WAV file: the samples are its data chunk.
    const std::vector<uint8_t> wav = vektest::ReadFile(track);
    const std::string text(wav.begin(), wav.end());
    const size_t data = text.find("data");
    ASSERT_NE(data, std::string::npos);
    EXPECT_EQ(std::vector<uint8_t>(wav.begin() + data + 8, wav.end()),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.kept));
  }
}

}  // namespace
