// What vekmux says when it refuses an input: one message per fault, naming the file and the
// reason, then one closing line; nothing about what a removed output would have held, and no
// word that the output "would hold no track" while another input was fine. Standard error is
// compared line by line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    const size_t end = text.find('\n', from);
    lines.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return lines;
}

TEST(CliMessages, EachRefusalIsSaidOnceWithItsFile) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(hevc, "hevc-main-320x240-25p.hevc");
  VEK_REQUIRE_FIXTURE(mpeg2, "mpeg2-320x240-25p.m2v");
  VEK_REQUIRE_FIXTURE(mkv, "mkv-ffmpeg-h264-aac-seek.mkv");
  VEK_REQUIRE_FIXTURE(srt, "subs-utf8.srt");
  VEK_REQUIRE_FIXTURE(ass, "subs-v4plus.ass");
  const std::string dir = vektest::ScratchDir();
  const std::string mp4 = dir + "/c.mp4";  // a Matroska file whatever its name
  vektest::WriteFile(mp4, vektest::ReadFile(mkv));
  const std::string empty = dir + "/empty.aac";
  vektest::WriteFile(empty, std::string());
  const std::string utf16 = dir + "/u16.srt";
  {
    std::string bytes = "\xFF\xFE";
    for (char c : std::string("1\n00:00:00,500 --> 00:00:01,000\nHi\n\n")) bytes += {c, '\0'};
    vektest::WriteFile(utf16, bytes);
  }
  const std::string mkv_out = dir + "/out.mkv";
  const std::string avi_out = dir + "/out.avi";
  const std::string removed = "vekmux: removed '" + mkv_out + "': the run failed";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      {"a container beside a fine input",
       {"-o", mkv_out, video, mp4},
       {"vekmux: error: '" + mp4 +
            "' is a Matroska file: vekmux muxes elementary streams (H.264, HEVC, MPEG video, AAC, "
            "AC-3, MPEG audio, DTS, PCM, ...) and MPEG program streams; extract its streams first.",
        "vekmux: failed: the input '" + mp4 + "' was refused; nothing was written."}},
      {"a stated type not carried as a track",
       {"-o", mkv_out, video, "--type", "270", srt},
       {"vekmux: error: '" + srt +
            "' holds text data (type 270), which this library does not carry as a track.",
        removed, "vekmux: failed."}},
      {"a stated text type the text contradicts",
       {"-o", mkv_out, video, "--type", "282", ass},
       {"vekmux: error: '" + ass + "' is stated as SRT text (type 282) but holds ASS text (type 284).",
        removed, "vekmux: failed."}},
      {"a stream type refused in file mode",
       {"-o", mkv_out, video, "--type", "281", srt},
       {"vekmux: error: KWSA and KWSB streams are not supported in file muxing mode.",
        "vekmux: failed: the input '" + srt + "' was refused; nothing was written."}},
      {"UTF-16 subtitles",
       {"-o", mkv_out, video, utf16},
       {"vekmux: error: '" + utf16 + "' is UTF-16 text; convert it to UTF-8.", removed,
        "vekmux: failed."}},
      {"HEVC into AVI",
       {"-o", avi_out, hevc},
       {"vekmux: error: '" + hevc +
            "' holds HEVC video, which AVI does not carry: write it into Matroska (.mkv) instead.",
        "vekmux: failed; nothing was written."}},
      {"MPEG-2 video into AVI beside a fine input",
       {"-o", avi_out, mpeg2, video},
       {"vekmux: error: '" + mpeg2 +
            "' holds MPEG-2 video, which AVI does not carry: write it into Matroska (.mkv) "
            "instead.",
        "vekmux: failed; nothing was written."}},
      {"an empty input beside a fine one",
       {"-o", mkv_out, video, empty},
       {"vekmux: error: '" + empty +
            "' could not be identified: it holds no data; it is left out of the output.",
        "vekmux: failed: 1 input is left out; '" + mkv_out + "' holds the other inputs' tracks."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {VEKMUX_CLI, "-q"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const vektest::RunResult r = vektest::Run(argv);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(Lines(r.err), c.lines) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// The summary of a subtitle track says what its figure is: the cues, from the first one's
// start to the last one's end.
TEST(CliMessages, TheSubtitleSummaryGivesTheCuesSpan) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  const std::string dir = vektest::ScratchDir();
  const std::string srt = dir + "/three.srt";
  vektest::WriteFile(srt, std::string("1\n00:00:00,500 --> 00:00:01,000\none\n\n"
                                      "2\n00:00:02,000 --> 00:00:03,000\ntwo\n\n"
                                      "3\n00:00:04,000 --> 00:00:05,800\nthree\n"));
  const vektest::RunResult r =
      vektest::Run({VEKMUX_CLI, "-o", dir + "/out.mkv", video, "--lang", "eng", srt});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Track 2: subtitles, SRT, language eng, no name, 3 cues, 0:00:00.500 to "
                       "0:00:05.800\n"),
            std::string::npos)
      << r.out;
}

}  // namespace

namespace {

// An SRT in Windows-1252: without --sub-charset its accented letters become U+FFFD and the
// warning says what to do; with it they arrive as the letters they are. The converted copy the
// run makes is gone afterwards, and messages name the file the user gave.
TEST(CliSubCharset, AnEightBitSubtitleFileIsConverted) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  const std::string dir = vektest::ScratchDir();
  const std::string tmp = dir + "/tmp";
  ASSERT_EQ(vektest::Run({"mkdir", tmp}).exit_code, 0);
  const std::string srt = dir + "/cafe.srt";
  vektest::WriteFile(srt, std::string("1\n00:00:00,500 --> 00:00:01,000\nplain\n\n"
                                      "2\n00:00:01,500 --> 00:00:02,000\nCaf\xE9 d\xE9j\xE0 vu\n\n"));
  const std::string out = dir + "/out.mkv";
  auto vekmux = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"env", "TMPDIR=" + tmp, VEKMUX_CLI, "-q", "-o", out, video};
    argv.insert(argv.end(), args.begin(), args.end());
    return vektest::Run(argv);
  };
  auto cues = [&]() {
    const std::string x = dir + "/x.srt";
    EXPECT_EQ(vektest::MkvextractTracks(out, {{1, x}}).exit_code, 0);
    const std::vector<uint8_t> b = vektest::ReadFile(x);
    return std::string(b.begin(), b.end());
  };

  vektest::RunResult r = vekmux({srt});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Lines(r.err), std::vector<std::string>{
                              "vekmux: warning: " + srt +
                              ", line 7: bytes that are not UTF-8 are written as U+FFFD (this is "
                              "the first; others are not reported). If the file is in an 8-bit "
                              "character set, give it with --sub-charset NAME before the file "
                              "(e.g. --sub-charset CP1252)."});
  EXPECT_NE(cues().find("Caf\xEF\xBF\xBD"), std::string::npos);

  for (const char* name : {"CP1252", "cp1252", "WINDOWS-1252", "ISO-8859-1"}) {
    r = vekmux({"--sub-charset", name, srt});
    ASSERT_EQ(r.exit_code, 0) << name << ": " << r.err;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_NE(cues().find("Caf\xC3\xA9 d\xC3\xA9j\xC3\xA0 vu"), std::string::npos) << name;
  }

  // Bytes that are not of the character set named: the file and the line.
  r = vekmux({"--sub-charset", "UTF-8", srt});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Lines(r.err),
            std::vector<std::string>{"vekmux: error: '" + srt +
                                     "', line 7: its bytes are not UTF-8 text (--sub-charset names "
                                     "the character set of the file's bytes)"});
  EXPECT_EQ(vektest::Run({"find", tmp, "-mindepth", "1"}).out, "");  // nothing left behind

  // Use errors: a name iconv does not know, an input that is no subtitle.
  r = vektest::Run({VEKMUX_CLI, "-o", out, "--sub-charset", "NO-SUCH-SET", srt});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("--sub-charset: 'NO-SUCH-SET' is not a character set"), std::string::npos)
      << r.err;
  r = vektest::Run({VEKMUX_CLI, "-o", out, "--sub-charset", "CP1252", video});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("--sub-charset applies to subtitle inputs only"), std::string::npos)
      << r.err;
}

}  // namespace
