// Text subtitles multiplexed beside H.264 and AAC, through the exported API in file mode and
// stream mode and through the command line: the Matroska text track must hold exactly the
// input's cues, whatever the line ends and the byte-order mark.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/mux/e2e/mux_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace vektest {
namespace {

struct Cue {
  int64_t start_ms;
  int64_t end_ms;
  std::string text;  // SRT: the text lines joined by LF; ASS: the fields after End
  bool operator==(const Cue& o) const {
    return start_ms == o.start_ms && end_ms == o.end_ms && text == o.text;
  }
};

std::ostream& operator<<(std::ostream& os, const Cue& c) {
  return os << "{" << c.start_ms << ", " << c.end_ms << ", \"" << c.text << "\"}";
}

const char kSrt[] =
    "1\n00:00:00,500 --> 00:00:02,000\nHello, world!\n\n"
    "2\n00:00:02,500 --> 00:00:03,250\n<i>Italic</i> and <b>bold</b>,\n"
    "on two lines: \xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC\n\n"
    "3\n00:00:03,000 --> 00:00:04,999\nOverlapping the one before\n\n"
    "4\n00:00:04,500 --> 00:00:04,900\nlast";

const std::vector<Cue> kSrtCues = {
    {500, 2000, "Hello, world!"},
    {2500, 3250, "<i>Italic</i> and <b>bold</b>,\non two lines: \xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC"},
    {3000, 4999, "Overlapping the one before"},
    {4500, 4900, "last"},
};

const char kAss[] =
    "[Script Info]\n; a comment\nTitle: subtitle test\nScriptType: v4.00+\nPlayResX: 320\n"
    "PlayResY: 240\n\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
    "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
    "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,DejaVu Sans,20,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,"
    "0,0,1,2,1,2,10,10,10,1\n\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:00.50,0:00:02.00,Default,,0,0,0,,Hello, world!\n"
    "Comment: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,not an event\n"
    "Dialogue: 2,0:00:02.50,0:00:04.25,Default,Sign,0,0,0,,{\\pos(160,20)}Layered\\Nsign\n"
    "Dialogue: 1,0:00:03.00,0:00:04.00,Default,,0,0,0,,\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC\n"
    "Dialogue: 0,0:00:04.50,0:00:04.90,Default,,0,0,0,,last";

// Layer and the fields after End, as the extracted script writes them.
const std::vector<Cue> kAssCues = {
    {500, 2000, "0|Default,,0,0,0,,Hello, world!"},
    {2500, 4250, "2|Default,Sign,0,0,0,,{\\pos(160,20)}Layered\\Nsign"},
    {3000, 4000, "1|Default,,0,0,0,,\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC"},
    {4500, 4900, "0|Default,,0,0,0,,last"},
};

// A script header with one style, for scripts whose events the test writes.
const char kPlainAssHeader[] =
    "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize\n"
    "Style: Default,DejaVu Sans,20\n\n[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) {
    s.replace(p, from.size(), to);
  }
  return s;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

int64_t Ms(int h, int m, int s, int frac, int fracMs) {
  return ((h * 60LL + m) * 60 + s) * 1000 + frac * fracMs;
}

std::string StripBom(std::string s) { return s.compare(0, 3, "\xEF\xBB\xBF") == 0 ? s.substr(3) : s; }

// The cues of an SRT file as mkvextract writes it.
std::vector<Cue> ParseSrt(const std::string& file) {
  std::vector<Cue> out;
  const std::vector<std::string> lines = Lines(StripBom(file));
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    int h1, m1, s1, f1, h2, m2, s2, f2;
    if (std::sscanf(lines[i + 1].c_str(), "%d:%d:%d,%d --> %d:%d:%d,%d", &h1, &m1, &s1, &f1, &h2,
                    &m2, &s2, &f2) != 8) {
      continue;
    }
    Cue c{Ms(h1, m1, s1, f1, 1), Ms(h2, m2, s2, f2, 1), ""};
    size_t k = i + 2;
    for (; k < lines.size() && !lines[k].empty(); ++k) {
      if (!c.text.empty()) c.text += "\n";
      c.text += lines[k];
    }
    out.push_back(c);
    i = k;
  }
  return out;
}

// The Dialogue lines of an SSA/ASS file as mkvextract writes it.
std::vector<Cue> ParseAss(const std::string& file) {
  std::vector<Cue> out;
  for (const std::string& l : Lines(StripBom(file))) {
    if (l.compare(0, 10, "Dialogue: ") != 0) continue;
    const std::string rest = l.substr(10);
    const size_t a = rest.find(','), b = rest.find(',', a + 1), c = rest.find(',', b + 1);
    int h1, m1, s1, f1, h2, m2, s2, f2;
    std::sscanf(rest.c_str() + a + 1, "%d:%d:%d.%d", &h1, &m1, &s1, &f1);
    std::sscanf(rest.c_str() + b + 1, "%d:%d:%d.%d", &h2, &m2, &s2, &f2);
    out.push_back({Ms(h1, m1, s1, f1, 10), Ms(h2, m2, s2, f2, 10),
                   rest.substr(0, a) + "|" + rest.substr(c + 1)});
  }
  return out;
}

enum class Mode { kFile, kStream, kCli };

MuxRun RunMux(Mode mode, const std::string& out, const std::vector<MuxInput>& inputs) {
  switch (mode) {
    case Mode::kFile:
      return MuxFiles(out, inputs);
    case Mode::kStream:
      return MuxStreams(out, inputs, 1000);
    case Mode::kCli:
#ifdef VEKMUX_CLI
      return MuxCommandLine(VEKMUX_CLI, out, inputs);
#else
      break;
#endif
  }
  return MuxRun();
}

// The text track (track 1, behind the video) of `out`, muxed from the test's SRT or ASS script:
// checks its codec and that it holds the script's cues, and gives its text as mkvextract writes
// it to `extracted`. `note` goes with a wrong track count.
void CheckTextTrack(const std::string& out, const std::string& extracted, bool ass,
                    const std::string& note, std::string* text) {
  const MkvmergeReport id = MkvmergeIdentify(out);
  ASSERT_EQ(id.json["tracks"].size(), 2u) << id.json.dump() << note;
  EXPECT_EQ(id.json["tracks"][1]["properties"]["codec_id"], ass ? "S_TEXT/ASS" : "S_TEXT/UTF8");
  ASSERT_EQ(MkvextractTracks(out, {{1, extracted}}).exit_code, 0);
  const std::vector<uint8_t> x = ReadFile(extracted);
  text->assign(x.begin(), x.end());
  if (ass) {
    EXPECT_EQ(ParseAss(*text), kAssCues);
  } else {
    EXPECT_EQ(ParseSrt(*text), kSrtCues);
  }
}

struct Variant {
  const char* name;
  bool ass;
  std::string bytes;
};

std::vector<Variant> Variants() {
  std::vector<Variant> v;
  for (bool ass : {false, true}) {
    const std::string base = ass ? kAss : kSrt;
    v.push_back({ass ? "ass_lf" : "srt_lf", ass, base});
    v.push_back({ass ? "ass_lf_final_end" : "srt_lf_final_end", ass, base + "\n"});
    v.push_back({ass ? "ass_crlf_bom" : "srt_crlf_bom", ass,
                 "\xEF\xBB\xBF" + Replace(base, "\n", "\r\n") + "\r\n"});
    v.push_back({ass ? "ass_cr" : "srt_cr", ass, Replace(base, "\n", "\r")});
    v.push_back({ass ? "ass_bom" : "srt_bom", ass, "\xEF\xBB\xBF" + base});
  }
  return v;
}

class SubtitleMux : public ::testing::TestWithParam<std::tuple<Mode, size_t>> {};

TEST_P(SubtitleMux, TextTrackHoldsTheInputCues) {
  const Mode mode = std::get<0>(GetParam());
  const Variant v = Variants()[std::get<1>(GetParam())];
#ifndef VEKMUX_CLI
  if (mode == Mode::kCli) GTEST_SKIP() << "the command-line host is not built";
#endif
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(audio, "aac-lc-stereo-48k.aac");
  const std::string dir = ScratchDir();
  const std::string subs = dir + (v.ass ? "/subs.ass" : "/subs.srt");
  WriteFile(subs, v.bytes);
  const std::string out = dir + "/out.mkv";
  MuxInput sub{subs, 0, VEK_STREAM_FLAG_SUBTITLE};
  if (mode == Mode::kCli) sub.flags = 0;  // known by its extension
  const MuxRun r = RunMux(mode, out, {{video}, {audio}, sub});
  ASSERT_EQ(r.done, 0) << r.log.All();
  ASSERT_EQ(r.mux, 0) << r.log.All();
  EXPECT_TRUE(r.log.errors.empty()) << r.log.All();

  const MkvmergeReport id = MkvmergeIdentify(out);
  EXPECT_TRUE(id.errors.empty()) << id.json.dump();
  EXPECT_TRUE(id.warnings.empty()) << id.json.dump();
  ASSERT_EQ(id.json["tracks"].size(), 3u) << id.json.dump();
  EXPECT_EQ(id.json["tracks"][2]["properties"]["codec_id"], v.ass ? "S_TEXT/ASS" : "S_TEXT/UTF8");
  std::vector<std::string> problems;
  Mkvinfo(out, &problems);
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);

  const std::string extracted = dir + (v.ass ? "/x.ass" : "/x.srt");
  ASSERT_EQ(MkvextractTracks(out, {{2, extracted}}).exit_code, 0);
  const std::vector<uint8_t> x = ReadFile(extracted);
  const std::string text(x.begin(), x.end());
  if (v.ass) {
    EXPECT_EQ(ParseAss(text), kAssCues);
    // The script header travels as codec private data: the styles come back.
    EXPECT_NE(text.find("Style: Default,DejaVu Sans,20"), std::string::npos) << text;
    EXPECT_NE(text.find("Title: subtitle test"), std::string::npos) << text;
  } else {
    EXPECT_EQ(ParseSrt(text), kSrtCues);
  }

  // ffmpeg reads the track too: one packet per cue, at the cue's times.
  const nlohmann::json p =
      Ffprobe(out, {"-show_packets"}, {"-select_streams", "s"});
  const std::vector<Cue>& cues = v.ass ? kAssCues : kSrtCues;
  ASSERT_EQ(p["packets"].size(), cues.size()) << p.dump();
  for (size_t i = 0; i < cues.size(); ++i) {
    const nlohmann::json& k = p["packets"][i];
    EXPECT_EQ(k["pts"].get<int64_t>(), cues[i].start_ms);
    EXPECT_EQ(k["duration"].get<int64_t>(), cues[i].end_ms - cues[i].start_ms);
  }
  EXPECT_EQ(DecodeErrors(out), "");
}

std::string Name(const ::testing::TestParamInfo<SubtitleMux::ParamType>& info) {
  static const char* const kModes[] = {"file", "stream", "cli"};
  return std::string(Variants()[std::get<1>(info.param)].name) + "_" +
         kModes[static_cast<int>(std::get<0>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(All, SubtitleMux,
                         ::testing::Combine(::testing::Values(Mode::kFile, Mode::kStream,
                                                              Mode::kCli),
                                            ::testing::Range<size_t>(0, 10)),
                         Name);

// The text types the header lists work as stated in every mode (an SSA/ASS script's header
// still becomes the codec private data); a stated type the text contradicts is refused with
// both named.
TEST(SubtitleMuxStatedType, TextTypesAreTakenInEveryMode) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  const std::string dir = ScratchDir();
  for (Mode mode : {Mode::kFile, Mode::kStream, Mode::kCli}) {
#ifndef VEKMUX_CLI
    if (mode == Mode::kCli) continue;
#endif
    for (bool ass : {false, true}) {
      SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode) << (ass ? " ASS" : " SRT"));
      const std::string subs = dir + (ass ? "/stated.ass" : "/stated.srt");
      WriteFile(subs, std::string(ass ? kAss : kSrt));
      const std::string out = dir + "/stated.mkv";
      const int32_t type = ass ? VEK_STREAM_TYPE_ASS : VEK_STREAM_TYPE_UTF8;
      const MuxRun r = RunMux(mode, out, {{video}, {subs, type, 0}});
      ASSERT_EQ(r.mux, 0) << r.log.All();
      ASSERT_EQ(r.done, 0) << r.log.All();
      EXPECT_TRUE(r.log.errors.empty()) << r.log.All();
      std::string text;
      CheckTextTrack(out, dir + (ass ? "/stated-x.ass" : "/stated-x.srt"), ass, "", &text);
      if (ass) {
        EXPECT_NE(text.find("Style: Default,DejaVu Sans,20"), std::string::npos) << text;
      }
      // The other text type stated for the same text.
      const MuxRun wrong = RunMux(mode, dir + "/wrong.mkv",
                                  {{video}, {subs, ass ? VEK_STREAM_TYPE_UTF8 : VEK_STREAM_TYPE_ASS, 0}});
      EXPECT_NE(wrong.mux == 0 ? 0 : 1, 0) << wrong.log.All();
      const std::string said = ass ? " is stated as SRT text (type 282) but holds ASS text (type 284)."
                                   : " is stated as ASS text (type 284) but holds SRT text (type 282).";
      ASSERT_FALSE(wrong.log.errors.empty());
      EXPECT_NE(wrong.log.errors[0].find(said), std::string::npos) << wrong.log.All();
    }
  }
}

// An SSA (v4) script's events start with their Marked field, not a layer: they are stored as
// Matroska's SSA track wants them, so that mkvextract gives back the script's own lines, and
// ffmpeg reads the same lines from the output.
TEST(SubtitleMuxSsa, V4EventsComeBackLineForLine) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  const std::string dir = ScratchDir();
  const std::string script =
      "[Script Info]\nTitle: v4\nScriptType: v4.00\n\n[V4 Styles]\n"
      "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, TertiaryColour, "
      "BackColour, Bold, Italic, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, "
      "MarginV, AlphaLevel, Encoding\n"
      "Style: Default,DejaVu Sans,20,16777215,255,0,0,0,0,1,2,1,2,10,10,10,0,0\n\n[Events]\n"
      "Format: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
      "Dialogue: Marked=0,0:00:00.50,0:00:02.00,Default,,0000,0000,0000,,Hello, world!\n"
      "Dialogue: Marked=1,0:00:02.50,0:00:04.25,Default,Sign,0010,0000,0000,,Second\\Nline\n"
      "Dialogue: Marked=0,0:00:04.30,0:00:04.90,Default,,0000,0000,0000,,last\n";
  const std::string subs = dir + "/v4.ssa";
  WriteFile(subs, script);
  auto dialogue = [](const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& l : Lines(StripBom(text))) {
      if (l.compare(0, 9, "Dialogue:") == 0) out.push_back(l);
    }
    return out;
  };
  const std::vector<std::string> want = dialogue(script);
  ASSERT_EQ(want.size(), 3u);
  for (Mode mode : {Mode::kFile, Mode::kStream, Mode::kCli}) {
#ifndef VEKMUX_CLI
    if (mode == Mode::kCli) continue;
#endif
    SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode));
    const std::string out = dir + "/v4.mkv";
    const MuxRun r = RunMux(mode, out, {{video}, {subs, 0, VEK_STREAM_FLAG_SUBTITLE}});
    ASSERT_EQ(r.mux, 0) << r.log.All();
    ASSERT_EQ(r.done, 0) << r.log.All();
    const MkvmergeReport id = MkvmergeIdentify(out);
    ASSERT_EQ(id.json["tracks"].size(), 2u) << id.json.dump();
    EXPECT_EQ(id.json["tracks"][1]["properties"]["codec_id"], "S_TEXT/SSA");
    const std::string extracted = dir + "/v4-x.ssa";
    ASSERT_EQ(MkvextractTracks(out, {{1, extracted}}).exit_code, 0);
    const std::vector<uint8_t> x = ReadFile(extracted);
    EXPECT_EQ(dialogue(std::string(x.begin(), x.end())), want);
    const RunResult ff_out =
        vektest::Run({"ffmpeg", "-v", "error", "-i", out, "-map", "0:s", "-c", "copy", "-f", "ass", "-"});
    ASSERT_EQ(ff_out.exit_code, 0) << ff_out.err;
    EXPECT_EQ(dialogue(ff_out.out), want);
    EXPECT_EQ(DecodeErrors(out), "");
  }
}

// A UTF-16 subtitle file is refused with a message that says why; the other tracks are kept.
TEST(SubtitleMuxBadInput, Utf16IsRefusedClearly) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  const std::string dir = ScratchDir();
  for (const std::string& bom : {std::string("\xFF\xFE"), std::string("\xFE\xFF")}) {
    std::string utf16 = bom;
    for (char c : std::string(kSrt)) {
      utf16 += bom[0] == '\xFF' ? std::string{c, '\0'} : std::string{'\0', c};
    }
    const std::string subs = dir + "/utf16.srt";
    WriteFile(subs, utf16);
    const MuxRun r =
        MuxFiles(dir + "/out16.mkv", {{video}, {subs, 0, VEK_STREAM_FLAG_SUBTITLE}});
    // Said once, not again when the input ends.
    size_t said = 0;
    for (const std::string& e : r.log.errors) said += e.find("UTF-16") != std::string::npos;
    EXPECT_EQ(said, 1u) << r.log.All();
  }
}

// Cues the muxer cannot take as they are: a time out of range is reported with the file and its
// line and the cue is skipped; bytes that are not UTF-8 (a Latin-1 file) become U+FFFD with one
// warning naming the file and the first line, and ffmpeg decodes the track.
TEST(SubtitleMuxBadInput, CuesAreMendedOrSkippedWithAWord) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  const std::string dir = ScratchDir();
  const struct {
    const char* name;
    std::string srt;
    std::vector<Cue> cues;
    std::string warning;  // after the file name
  } cases[] = {
      {"latin1",
       "1\n00:00:00,500 --> 00:00:01,000\nplain\n\n2\n00:00:01,500 --> 00:00:02,000\n"
       "d\xE9j\xE0 vu\n\n3\n00:00:02,500 --> 00:00:03,000\n\xC4rger\n\n",
       {{500, 1000, "plain"},
        {1500, 2000, "d\xEF\xBF\xBDj\xEF\xBF\xBD vu"},
        {2500, 3000, "\xEF\xBF\xBDrger"}},
       ", line 7: bytes that are not UTF-8 are written as U+FFFD"},
      {"hour_of_20_digits",
       "1\n00:00:00,500 --> 00:00:01,000\nfirst\n\n"
       "2\n99999999999999999999:00:01,500 --> 00:00:02,000\nlost\n\n"
       "3\n00:00:02,500 --> 00:00:03,000\nlast\n\n",
       {{500, 1000, "first"}, {2500, 3000, "last"}},
       ", line 6: a cue time is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string subs = dir + "/" + c.name + ".srt", out = dir + "/" + c.name + ".mkv";
    WriteFile(subs, c.srt);
    const MuxRun r = MuxFiles(out, {{video}, {subs, 0, VEK_STREAM_FLAG_SUBTITLE}});
    ASSERT_EQ(r.mux, 0) << r.log.All();
    ASSERT_EQ(r.done, 0) << r.log.All();
    EXPECT_TRUE(r.log.errors.empty()) << r.log.All();
    ASSERT_EQ(r.log.warnings.size(), 1u) << r.log.All();
    EXPECT_NE(r.log.warnings[0].find(subs + c.warning), std::string::npos) << r.log.All();
    const std::string extracted = dir + "/" + c.name + "-x.srt";
    ASSERT_EQ(MkvextractTracks(out, {{1, extracted}}).exit_code, 0);
    const std::vector<uint8_t> x = ReadFile(extracted);
    EXPECT_EQ(ParseSrt(std::string(x.begin(), x.end())), c.cues);
    EXPECT_EQ(DecodeErrors(out), "");
  }
}

// In file mode a subtitle file is known from its text, whatever its name: SRT and ASS scripts
// named .txt and without a name's extension, added with no type and no kind.
TEST(SubtitleMuxDetect, TextSubtitlesAreKnownByTheirText) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  const std::string dir = ScratchDir();
  for (bool ass : {false, true}) {
    for (const char* name : {"/subs.txt", "/subs"}) {
      SCOPED_TRACE(std::string(name) + (ass ? " ass" : " srt"));
      const std::string subs = dir + name, out = dir + "/detect.mkv";
      WriteFile(subs, std::string(ass ? kAss : kSrt));
      const MuxRun r = MuxFiles(out, {{video}, {subs}});
      ASSERT_EQ(r.mux, 0) << r.log.All();
      ASSERT_EQ(r.done, 0) << r.log.All();
      std::string text;
      ASSERT_NO_FATAL_FAILURE(
          CheckTextTrack(out, dir + (ass ? "/d.ass" : "/d.srt"), ass, "", &text));
    }
  }
}

// Far more cue text than the text fifo (256 KiB) and the read window (64 KiB) hold, and cues
// longer than a file read: every cue arrives, in order, at its time.
TEST(SubtitleMuxLarge, EveryCueArrives) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  const std::string dir = ScratchDir();
  // Cues every 100 ms, all within the 5 s of video; or every 700 ms, most of them after the
  // video's end, so that in stream mode they wait in the text fifo until it is full.
  for (const int64_t every : {100, 700}) {
    SCOPED_TRACE("a cue every " + std::to_string(every) + " ms");
    std::string srt;
    std::vector<Cue> cues;
    const int n = 45;
    for (int i = 0; i < n; ++i) {
      const int64_t start = i * every;  // 2 ms long
      char line[160];
      std::snprintf(line, sizeof line, "%d\r\n00:00:%02d,%03d --> 00:00:%02d,%03d\r\n", i + 1,
                    static_cast<int>(start / 1000), static_cast<int>(start % 1000),
                    static_cast<int>((start + 2) / 1000), static_cast<int>((start + 2) % 1000));
      const std::string text = "cue " + std::to_string(i) + std::string(8000 + 97 * i, 'x');
      srt += line + text + "\r\n\r\n";
      cues.push_back({start, start + 2, text});
    }
    for (Mode mode : {Mode::kFile, Mode::kStream}) {
      const std::string subs = dir + "/many.srt";
      WriteFile(subs, srt);
      const std::string out = dir + "/many.mkv";
      const MuxRun r = RunMux(mode, out, {{video}, {subs, 0, VEK_STREAM_FLAG_SUBTITLE}});
      ASSERT_EQ(r.done, 0) << r.log.All();
      ASSERT_EQ(r.mux, 0) << r.log.All();
      const std::string extracted = dir + "/many-x.srt";
      ASSERT_EQ(MkvextractTracks(out, {{1, extracted}}).exit_code, 0);
      const std::vector<uint8_t> x = ReadFile(extracted);
      EXPECT_EQ(ParseSrt(std::string(x.begin(), x.end())), cues);
    }
  }
}

// SSA/ASS events longer than the read window (64 KiB), among events out of time order in the
// script, and scripts that end right after such an event: every event arrives whole, at its
// times, in time order (events of one start in script order), in file and stream mode.
TEST(SubtitleMuxLarge, LongAssEventsArriveWholeInTimeOrder) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  const std::string dir = ScratchDir();
  const std::string header = kPlainAssHeader;
  struct Event {
    int64_t start_ms, end_ms;
    std::string text;
  };
  auto line = [](const Event& e) {
    char times[64];
    std::snprintf(times, sizeof times, "0:00:%02d.%02d,0:00:%02d.%02d",
                  static_cast<int>(e.start_ms / 1000), static_cast<int>(e.start_ms % 1000 / 10),
                  static_cast<int>(e.end_ms / 1000), static_cast<int>(e.end_ms % 1000 / 10));
    return std::string("Dialogue: 0,") + times + ",Default,,0,0,0,," + e.text;
  };
  auto longText = [](char c, size_t n) { return std::string("long ") + std::string(n, c); };
  const std::vector<Event> middle = {
      {3000, 3500, "third"},
      {1000, 1500, "first"},
      {2000, 4000, longText('a', 100000)},
      {500, 900, "earliest"},
      {2000, 2100, "same start as the long one, later in the script"},
      {1500, 1800, "second"},
      {4500, 4900, longText('b', 70000)},
      {200, 300, "after two long ones"},
  };
  const std::vector<Event> lastLong = {
      {3000, 3500, "late"},
      {1000, 1200, "early"},
      {2000, 2500, longText('c', 150000)},
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
    bool final_line_end;
    bool crlf;
  };
  const std::vector<Case> cases = {
      {"long events among others", middle, true, false},
      {"the script ends with a long event and its line end", lastLong, true, false},
      {"the script ends inside a long event's line", lastLong, false, false},
      {"CRLF lines", middle, true, true},
  };
  for (const Case& c : cases) {
    std::string script = header;
    for (size_t i = 0; i < c.events.size(); ++i) {
      script += line(c.events[i]) + (i + 1 < c.events.size() || c.final_line_end ? "\n" : "");
    }
    if (c.crlf) script = Replace(script, "\n", "\r\n");
    std::vector<Cue> want;
    std::vector<size_t> order(c.events.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return c.events[a].start_ms < c.events[b].start_ms;
    });
    for (size_t i : order) {
      const Event& e = c.events[i];
      want.push_back({e.start_ms, e.end_ms, "0|Default,,0,0,0,," + e.text});
    }
    for (Mode mode : {Mode::kFile, Mode::kStream}) {
      SCOPED_TRACE(std::string(c.name) + (mode == Mode::kFile ? " (file)" : " (stream)"));
      const std::string subs = dir + "/long.ass", out = dir + "/long.mkv";
      WriteFile(subs, script);
      const MuxRun r = RunMux(mode, out, {{video}, {subs, 0, VEK_STREAM_FLAG_SUBTITLE}});
      ASSERT_EQ(r.mux, 0) << r.log.All();
      ASSERT_EQ(r.done, 0) << r.log.All();
      EXPECT_TRUE(r.log.errors.empty() && r.log.warnings.empty()) << r.log.All();
      const MkvmergeReport id = MkvmergeIdentify(out);
      EXPECT_TRUE(id.errors.empty() && id.warnings.empty()) << id.json.dump();
      std::vector<std::string> problems;
      Mkvinfo(out, &problems);
      EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
      // The blocks, in file order, at their times.
      const nlohmann::json p = Ffprobe(out, {"-show_packets"}, {"-select_streams", "s"});
      ASSERT_EQ(p["packets"].size(), want.size()) << r.log.All();
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(p["packets"][i]["pts"].get<int64_t>(), want[i].start_ms) << i;
        EXPECT_EQ(p["packets"][i]["duration"].get<int64_t>(), want[i].end_ms - want[i].start_ms)
            << i;
      }
      const std::string extracted = dir + "/long-x.ass";
      ASSERT_EQ(MkvextractTracks(out, {{1, extracted}}).exit_code, 0);
      const std::vector<uint8_t> x = ReadFile(extracted);
      // mkvextract writes the events back in their read order: the script's.
      const std::vector<Cue> back = ParseAss(std::string(x.begin(), x.end()));
      ASSERT_EQ(back.size(), c.events.size());
      for (size_t i = 0; i < back.size(); ++i) {
        const Event& e = c.events[i];
        EXPECT_TRUE(back[i] == (Cue{e.start_ms, e.end_ms, "0|Default,,0,0,0,," + e.text}))
            << i << ": " << back[i].start_ms << ", " << back[i].text.size() << " bytes";
      }
      EXPECT_EQ(DecodeErrors(out), "");
    }
  }
}

// An SRT cue longer than the read window arrives whole; a cue (SRT) or line (SSA/ASS) longer
// than the 192 KiB the muxer takes is skipped with a warning naming its line, and every other
// cue arrives.
TEST(SubtitleMuxLarge, CuesLongerThanTheWindowOrTooLongToTake) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  const std::string dir = ScratchDir();
  const std::string assHeader = kPlainAssHeader;
  const std::string big(100000, 'w'), huge(250000, 'h');
  struct Case {
    const char* name;
    bool ass;
    std::string text;
    std::vector<Cue> cues;  // SRT: in order; ASS: in read order
    std::string warning;    // after the file name; empty: none
  };
  const std::vector<Case> cases = {
      {"an SRT cue longer than the window", false,
       "1\n00:00:01,000 --> 00:00:02,000\nbefore\n\n2\n00:00:02,000 --> 00:00:03,000\n" + big +
           "\nsecond line\n\n3\n00:00:03,000 --> 00:00:04,000\nafter\n\n",
       {{1000, 2000, "before"}, {2000, 3000, big + "\nsecond line"}, {3000, 4000, "after"}}, ""},
      {"an SRT cue too long to take", false,
       "1\n00:00:01,000 --> 00:00:02,000\nbefore\n\n2\n00:00:02,000 --> 00:00:03,000\n" + huge +
           "\n" + huge + "\n\n3\n00:00:03,000 --> 00:00:04,000\nafter\n\n",
       {{1000, 2000, "before"}, {3000, 4000, "after"}},
       ", line 5: a cue longer than 196608 bytes is skipped."},
      {"an ASS line too long to take", true,
       assHeader + "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,late\n"
                   "Dialogue: 0,0:00:02.00,0:00:03.00,Default,,0,0,0,," + huge + "\n"
                   "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,early\n",
       {{3000, 4000, "0|Default,,0,0,0,,late"}, {1000, 2000, "0|Default,,0,0,0,,early"}},
       ", line 11: a line longer than 196608 bytes is skipped."},
  };
  for (const Case& c : cases) {
    for (Mode mode : {Mode::kFile, Mode::kStream}) {
      SCOPED_TRACE(std::string(c.name) + (mode == Mode::kFile ? " (file)" : " (stream)"));
      const std::string subs = dir + (c.ass ? "/long.ass" : "/long.srt"), out = dir + "/long.mkv";
      WriteFile(subs, c.text);
      const MuxRun r = RunMux(mode, out, {{video}, {subs, 0, VEK_STREAM_FLAG_SUBTITLE}});
      ASSERT_EQ(r.mux, 0) << r.log.All();
      ASSERT_EQ(r.done, 0) << r.log.All();
      EXPECT_TRUE(r.log.errors.empty()) << r.log.All();
      if (c.warning.empty()) {
        EXPECT_TRUE(r.log.warnings.empty()) << r.log.All();
      } else {
        const std::string name = mode == Mode::kFile ? subs : "subtitle input stream 2";
        EXPECT_EQ(r.log.warnings, std::vector<std::string>{name + c.warning}) << r.log.All();
      }
      const MkvmergeReport id = MkvmergeIdentify(out);
      EXPECT_TRUE(id.errors.empty() && id.warnings.empty()) << id.json.dump();
      const std::string extracted = dir + (c.ass ? "/long-x.ass" : "/long-x.srt");
      ASSERT_EQ(MkvextractTracks(out, {{1, extracted}}).exit_code, 0);
      const std::vector<uint8_t> x = ReadFile(extracted);
      const std::string text(x.begin(), x.end());
      const std::vector<Cue> back = c.ass ? ParseAss(text) : ParseSrt(text);
      EXPECT_TRUE(back == c.cues) << back.size() << " cues";
      EXPECT_EQ(DecodeErrors(out), "");
    }
  }
}

// The bytes of the process's heap in use (arena and mapped blocks): this test runs alone on
// its thread, so what the muxer holds between two announcements shows here.
size_t HeapInUse() {
  const struct mallinfo2 i = mallinfo2();
  return i.uordblks + i.hblkhd;
}

// A cue far longer than the 192 KiB the muxer takes (8 MiB, announced in 64 KiB pieces) is
// passed over as it arrives: what the muxer holds of it stays within that limit, not the cue's
// size, and the cues around it arrive.
TEST(SubtitleMuxLarge, ACueTooLongToTakeIsNotHeld) {
  const std::string dir = ScratchDir();
  const std::string text =
      "1\n00:00:01,000 --> 00:00:02,000\nbefore\n\n2\n00:00:02,000 --> "
      "00:00:03,000\n" +
      std::string(8u << 20, 'h') + "\n\n3\n00:00:03,000 --> 00:00:04,000\nafter\n\n";
  HostLog log;
  vek_mux_instance* m = NewInstance(&log);
  ASSERT_NE(m, nullptr);
  const std::string out = dir + "/huge-cue.mkv";
  {
    FileOutput output(out);
    ASSERT_EQ(vekMuxInitStream(m, nullptr, &output.bs), 0) << log.All();
    MemoryInput in;
    in.data.reserve(text.size());  // the host's own copy is counted before the muxer starts
    vek_stream_settings s;
    std::memset(&s, 0, sizeof s);
    s.flags = VEK_STREAM_FLAG_SUBTITLE;
    ASSERT_EQ(vekMuxAddStream(m, &s, &in.bs), 0) << log.All();
    const size_t before = HeapInUse();
    size_t most = before;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t at = 0; at < text.size(); at += 65536) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(65536, text.size() - at));
      ASSERT_EQ(in.Announce(bytes + at, n), 0u) << log.All();
      most = std::max(most, HeapInUse());
    }
    ASSERT_EQ(in.End(), 0u) << log.All();
    EXPECT_LT(most - before, size_t{4} << 20) << "held while the cue arrived";
    EXPECT_EQ(vekMuxDone(m, 0), 0) << log.All();
  }
  vekMuxFree(m);
  EXPECT_EQ(log.warnings, std::vector<std::string>{"subtitle input stream 1, line 5: a cue "
                                                   "longer than 196608 bytes is skipped."})
      << log.All();
  const std::string extracted = dir + "/huge-cue-x.srt";
  ASSERT_EQ(MkvextractTracks(out, {{0, extracted}}).exit_code, 0);
  const std::vector<uint8_t> x = ReadFile(extracted);
  EXPECT_TRUE(ParseSrt(std::string(x.begin(), x.end())) ==
              (std::vector<Cue>{{1000, 2000, "before"}, {3000, 4000, "after"}}));
}

// An SSA/ASS script whose events hold far more text than the text fifo and the track's buffer
// together (1.2 MB against 768 KiB), out of time order: every event arrives, at its times, in
// time order, whichever way the muxer is fed.
TEST(SubtitleMuxLarge, EveryEventOfALargeScriptArrives) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-23.976p-10s.h264");
  const std::string dir = ScratchDir();
  std::string script = kPlainAssHeader;
  struct Event {
    int64_t start_ms;
    int index;
  };
  std::vector<Event> events;
  const int n = 9000;
  for (int i = 0; i < n; ++i) {
    const int64_t start = (i * 37) % 990 * 10;  // 0 to 9.89 s, out of order
    char line[96];
    std::snprintf(line, sizeof line, "Dialogue: 0,0:00:%02d.%02d,0:00:%02d.%02d,Default,,0,0,0,,",
                  static_cast<int>(start / 1000), static_cast<int>(start % 1000 / 10),
                  static_cast<int>((start + 50) / 1000),
                  static_cast<int>((start + 50) % 1000 / 10));
    script += line + ("event " + std::to_string(i) + " ") + std::string(100, 'x') + "\n";
    events.push_back({start, i});
  }
  std::vector<Event> ordered = events;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Event& a, const Event& b) { return a.start_ms < b.start_ms; });
  const std::string subs = dir + "/large.ass";
  WriteFile(subs, script);
  for (Mode mode : {Mode::kFile, Mode::kStream}) {
    SCOPED_TRACE(mode == Mode::kFile ? "file" : "stream");
    const std::string out = dir + "/large.mkv";
    const MuxRun r = RunMux(mode, out, {{video}, {subs, 0, VEK_STREAM_FLAG_SUBTITLE}});
    ASSERT_EQ(r.mux, 0) << r.log.All();
    ASSERT_EQ(r.done, 0) << r.log.All();
    EXPECT_TRUE(r.log.errors.empty() && r.log.warnings.empty()) << r.log.All();
    const MkvmergeReport id = MkvmergeIdentify(out);
    EXPECT_TRUE(id.errors.empty() && id.warnings.empty()) << id.json.dump();
    const nlohmann::json p = Ffprobe(out, {"-show_packets"}, {"-select_streams", "s"});
    ASSERT_EQ(p["packets"].size(), ordered.size());
    for (size_t i = 0; i < ordered.size(); ++i) {
      ASSERT_EQ(p["packets"][i]["pts"].get<int64_t>(), ordered[i].start_ms) << i;
      ASSERT_EQ(p["packets"][i]["duration"].get<int64_t>(), 50) << i;
    }
    // Back in read order, each event whole.
    const std::string extracted = dir + "/large-x.ass";
    ASSERT_EQ(MkvextractTracks(out, {{1, extracted}}).exit_code, 0);
    const std::vector<uint8_t> x = ReadFile(extracted);
    const std::vector<Cue> back = ParseAss(std::string(x.begin(), x.end()));
    ASSERT_EQ(back.size(), events.size());
    for (size_t i = 0; i < back.size(); ++i) {
      ASSERT_EQ(back[i], (Cue{events[i].start_ms, events[i].start_ms + 50,
                              "0|Default,,0,0,0,,event " + std::to_string(i) + " " +
                                  std::string(100, 'x')}))
          << i;
    }
  }
}

// A host whose input stream hands out small windows (chunk sizes below a cue, and below the
// SSA/ASS script header): the header is still found whole and every cue arrives.
TEST(SubtitleMuxSmallWindows, HeaderAndCuesLongerThanTheWindow) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  const std::string dir = ScratchDir();
  for (bool ass : {false, true}) {
    for (uint32_t chunk : {16u, 256u, 1000u}) {
      SCOPED_TRACE(std::string(ass ? "ass" : "srt") + " chunk " + std::to_string(chunk));
      const std::string subs = dir + (ass ? "/small.ass" : "/small.srt"), out = dir + "/small.mkv";
      WriteFile(subs, std::string(ass ? kAss : kSrt));
      MuxInput sub{subs, 0, VEK_STREAM_FLAG_SUBTITLE};
      sub.chunk_size = chunk;
      const MuxRun r = MuxStreams(out, {{video}, sub}, 1000);
      ASSERT_EQ(r.mux, 0) << r.log.All();
      ASSERT_EQ(r.done, 0) << r.log.All();
      EXPECT_TRUE(r.log.errors.empty() && r.log.warnings.empty()) << r.log.All();
      std::string text;
      ASSERT_NO_FATAL_FAILURE(CheckTextTrack(out, dir + (ass ? "/small-x.ass" : "/small-x.srt"),
                                             ass, r.log.All(), &text));
      if (ass) {
        EXPECT_NE(text.find("Style: Default,DejaVu Sans,20"), std::string::npos) << text;
      }
    }
  }
}

// A script header longer than the codec private data can hold (65,535 bytes; here fonts
// embedded before the events) is refused with a message that says so, however the input's
// windows cut it.
TEST(SubtitleMuxBadInput, AScriptHeaderTooLongIsRefusedClearly) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  const std::string dir = ScratchDir();
  std::string script = "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname\n"
                       "Style: Default,DejaVu Sans\n\n[Fonts]\nfontname: x.ttf\n";
  for (int i = 0; i < 1000; ++i) script += std::string(80, 'M') + "\n";
  script += "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
            "Effect, Text\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,hi\n";
  const std::string subs = dir + "/fonts.ass";
  WriteFile(subs, script);
  for (Mode mode : {Mode::kFile, Mode::kStream}) {
    SCOPED_TRACE(mode == Mode::kFile ? "file" : "stream");
    const MuxRun r = RunMux(mode, dir + "/fonts.mkv", {{video}, {subs, 0, VEK_STREAM_FLAG_SUBTITLE}});
    EXPECT_NE(r.mux, 0) << r.log.All();
    ASSERT_FALSE(r.log.errors.empty()) << r.log.All();
    // Named by its file, or by its number from 1 as the summary counts tracks.
    EXPECT_EQ(r.log.errors[0], (mode == Mode::kFile ? "'" + subs + "'" : "Input stream 2 of title 1") +
                                   ": its script header is longer than 65535 bytes, the most a "
                                   "subtitle track's codec private data holds here.")
        << r.log.All();
  }
}

// The script header at the limit: 65,535 bytes are the track's CodecPrivate, whole; one byte
// more is refused as too long (its size would not fit the header record's 16-bit count).
TEST(SubtitleMuxBadInput, AScriptHeaderAtTheLimit) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  const std::string dir = ScratchDir();
  const std::string head =
      "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname\n"
      "Style: Default,DejaVu Sans\n\n[Fonts]\nfontname: x.ttf\n";
  const std::string events =
      "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, "
      "MarginR, MarginV, Effect, Text\n";
  for (const size_t size : {size_t{65535}, size_t{65536}}) {
    SCOPED_TRACE(size);
    std::string header = head;
    while (header.size() + events.size() + 81 < size) header += std::string(80, 'M') + "\n";
    header += std::string(size - header.size() - events.size() - 1, 'M') + "\n" + events;
    ASSERT_EQ(header.size(), size);
    const std::string subs = dir + "/limit.ass", out = dir + "/limit.mkv";
    WriteFile(subs, header + "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,hi\n");
    for (Mode mode : {Mode::kFile, Mode::kStream}) {
      SCOPED_TRACE(mode == Mode::kFile ? "file" : "stream");
      const MuxRun r = RunMux(mode, out, {{video}, {subs, 0, VEK_STREAM_FLAG_SUBTITLE}});
      if (size > 65535) {
        EXPECT_NE(r.mux, 0) << r.log.All();
        ASSERT_FALSE(r.log.errors.empty()) << r.log.All();
        EXPECT_EQ(r.log.errors[0],
                  (mode == Mode::kFile ? "'" + subs + "'" : "Input stream 2 of title 1") +
                      ": its script header is longer than 65535 bytes, the most a subtitle "
                      "track's codec private data holds here.");
        continue;
      }
      ASSERT_EQ(r.mux, 0) << r.log.All();
      ASSERT_EQ(r.done, 0) << r.log.All();
      const MkvmergeReport id = MkvmergeIdentify(out);
      EXPECT_TRUE(id.errors.empty() && id.warnings.empty()) << id.json.dump();
      ASSERT_EQ(id.json["tracks"].size(), 2u) << id.json.dump();
      EXPECT_EQ(id.json["tracks"][1]["properties"]["codec_private_length"], 65535)
          << id.json.dump();
    }
  }
}

}  // namespace
}  // namespace vektest
