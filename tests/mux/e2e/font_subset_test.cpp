// A subtitle stream with a font, muxed in file mode through the command line: the attachment
// is the font cut down to the subtitles' characters within the subset budget, fontTools finds
// every character of the subtitles in it, and ffmpeg draws the subtitles over the video with
// the attached font.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace vektest {
namespace {

const char kSrt[] =
    "1\n00:00:00,200 --> 00:00:01,000\nHello, world!\n\n"
    "2\n00:00:01,000 --> 00:00:01,600\n<i>Привет</i>, мир — Γειά σου\n\n"
    "3\n00:00:01,500 --> 00:00:01,900\nÄÖÜ ß € «ёлка» ½\n";

std::set<uint32_t> CodePoints(const std::string& utf8) {
  std::set<uint32_t> out;
  for (size_t i = 0; i < utf8.size();) {
    const uint8_t b = static_cast<uint8_t>(utf8[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t c = n == 1 ? b : b & (0x3F >> (n - 1));
    for (int k = 1; k < n; ++k) c = c << 6 | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
    if (c > 0x20) out.insert(c);
    i += n;
  }
  return out;
}

TEST(FontSubsetMux, AttachmentHoldsTheSubtitlesCharactersAndRenders) {
#ifndef VEKMUX_CLI
  GTEST_SKIP() << "the command-line host is not built";
#else
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(fontPath, "font-DejaVuSans.ttf");
  const std::string dir = ScratchDir();
  const std::string subs = dir + "/subs.srt", out = dir + "/out.mkv";
  WriteFile(subs, std::string(kSrt));
  const RunResult run = vektest::Run({VEKMUX_CLI, "-q", "-o", out, video, "--font", fontPath, subs});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");

  const MkvmergeReport id = MkvmergeIdentify(out);
  EXPECT_TRUE(id.errors.empty()) << id.json.dump();
  EXPECT_TRUE(id.warnings.empty()) << id.json.dump();
  ASSERT_EQ(id.json["attachments"].size(), 1u) << id.json.dump();
  const auto& a = id.json["attachments"][0];
  EXPECT_EQ(a["content_type"], "application/x-truetype-font");
  const uint64_t size = a["size"].get<uint64_t>();
  const std::vector<uint8_t> whole = ReadFile(fontPath);
  EXPECT_LE(size, 4096000u);
  EXPECT_LT(size, whole.size() / 5);
  // The writer links the attachment to its track and stamps its time span with elements that
  // mkvinfo does not know (TrackAttachmentLink, FileUsedStartTime, FileUsedEndTime): those
  // three are the only notes allowed.
  std::vector<std::string> problems;
  Mkvinfo(out, &problems);
  for (const std::string& p : problems) {
    const bool known = p.find("TrackAttachmentLink") != std::string::npos ||
                       p.find("FileUsedStartTime") != std::string::npos ||
                       p.find("FileUsedEndTime") != std::string::npos;
    EXPECT_TRUE(known) << p;
  }

  const std::string font = dir + "/attached.ttf";
  ASSERT_EQ(MkvextractAttachments(out, {{1, font}}).exit_code, 0);
  ASSERT_EQ(ReadFile(font).size(), size);
  const RunResult cmap = vektest::Run(
      {"/usr/bin/python3", "-c",
       "import io, sys\nfrom fontTools.ttLib import TTFont\nf = TTFont(sys.argv[1])\n"
       "f.saveXML(io.StringIO())\nprint(' '.join(str(c) for c in f.getBestCmap()))\n",
       font});
  ASSERT_EQ(cmap.exit_code, 0) << cmap.err;
  std::set<uint32_t> mapped;
  std::istringstream in(cmap.out);
  for (uint32_t c; in >> c;) mapped.insert(c);
  std::string text;
  for (const char* line : {"Hello, world!", "Привет, мир — Γειά σου", "ÄÖÜ ß € «ёлка» ½"})
    text += line;
  for (uint32_t c : CodePoints(text)) EXPECT_TRUE(mapped.count(c)) << "U+" << std::hex << c;

  // ffmpeg draws the subtitles onto the video, and libass takes the glyphs from the attached
  // font (a font loaded from memory is named without a path).
  const std::string filter = "subtitles=" + out + ":force_style='FontName=DejaVu Sans'";
  const RunResult draw =
      vektest::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", out, "-vf", filter, "-f", "null", "-"});
  EXPECT_EQ(draw.exit_code, 0) << draw.err;
  EXPECT_EQ(draw.err, "");
  const RunResult debug =
      vektest::Run({"ffmpeg", "-nostdin", "-v", "debug", "-i", out, "-vf", filter, "-f", "null", "-"});
  EXPECT_NE(debug.err.find("Loading attached font"), std::string::npos);
  EXPECT_NE(debug.err.find("fontselect: (DejaVu Sans, 400, 0) -> DejaVuSans, 0"), std::string::npos)
      << debug.err.substr(0, 2000);
#endif
}

#ifdef VEKMUX_CLI
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& with) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.compare(0, with.size(), with) == 0) out.push_back(l);
  }
  return out;
}

// The characters of each code point that fontTools maps in `font` whose outline differs from
// the outline of the same character in `source` (or that is not mapped): empty when every
// character of `text` draws as in the source.
std::string OutlineDifferences(const std::string& source, const std::string& font,
                               const std::string& text) {
  std::string codes;
  for (uint32_t c : CodePoints(text)) codes += std::to_string(c) + " ";
  const RunResult r = vektest::Run(
      {"/usr/bin/python3", "-c",
       "import io, sys\n"
       "from fontTools.ttLib import TTFont\n"
       "from fontTools.pens.recordingPen import DecomposingRecordingPen\n"
       "src, sub = TTFont(sys.argv[1]), TTFont(sys.argv[2])\n"
       "sub.saveXML(io.StringIO())\n"
       "def outline(f, c):\n"
       "    name = f.getBestCmap().get(c)\n"
       "    if name is None: return None\n"
       "    gs = f.getGlyphSet(); pen = DecomposingRecordingPen(gs)\n"
       "    gs[name].draw(pen); return pen.value\n"
       "bad = [c for c in map(int, sys.argv[3].split()) if outline(sub, c) is None or "
       "outline(sub, c) != outline(src, c)]\n"
       "print(' '.join('U+%04X' % c for c in bad))\n",
       source, font, codes});
  if (r.exit_code != 0) return "fontTools: " + r.err;
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}
#endif

// An ASS script with two styles whose events are not in time order, muxed with a font given by
// a path with folders: the blocks go out in time order, mkvextract gives back the input's Style
// and Dialogue lines and its events' Format line once, the attachment is named by the font's
// file name alone, and the subset draws every character of the events as the source does.
TEST(FontSubsetMux, AssScriptComesBackWholeWithItsFont) {
#ifndef VEKMUX_CLI
  GTEST_SKIP() << "the command-line host is not built";
#else
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(fontPath, "font-DejaVuSans.ttf");
  const std::string dir = ScratchDir();
  const std::string format = "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
                             "Effect, Text";
  const std::vector<std::string> dialogue = {
      "Dialogue: 0,0:00:03.00,0:00:04.00,Default,Anna,0,0,0,,Третий",
      "Dialogue: 1,0:00:00.50,0:00:01.50,Sign,,0,0,0,,{\\pos(10,10)}Первый",
      "Dialogue: 0,0:00:02.00,0:00:02.50,Default,Ben,0,0,0,,Zweiter Ä",
      "Dialogue: 0,0:00:00.50,0:00:01.00,Default,,0,0,0,,Same start, later in the script",
  };
  const std::vector<std::string> styles = {
      "Style: Default,DejaVu Sans,20,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,"
      "100,0,0,1,2,1,2,10,10,10,1",
      "Style: Sign,DejaVu Sans,14,&H0000FFFF,&H000000FF,&H00000000,&H80000000,1,0,0,0,100,100,"
      "0,0,1,1,0,8,10,10,10,1",
  };
  std::string script = "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n"
                       "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
                       "SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, "
                       "StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
                       "Alignment, MarginL, MarginR, MarginV, Encoding\n";
  for (const std::string& l : styles) script += l + "\n";
  script += "\n[Events]\n" + format + "\n";
  for (const std::string& l : dialogue) script += l + "\n";
  const std::string subs = dir + "/script.ass", out = dir + "/script.mkv";
  WriteFile(subs, script);
  const RunResult run =
      vektest::Run({VEKMUX_CLI, "-q", "-o", out, video, "--font", fontPath, subs});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");

  const MkvmergeReport id = MkvmergeIdentify(out);
  EXPECT_TRUE(id.errors.empty()) << id.json.dump();
  ASSERT_EQ(id.json["attachments"].size(), 1u) << id.json.dump();
  EXPECT_EQ(id.json["attachments"][0]["file_name"], "font-DejaVuSans.ttf");

  // Blocks in time order; two events of one start keep their script order.
  const nlohmann::json p = Ffprobe(out, {"-show_packets"}, {"-select_streams", "s"});
  std::vector<int64_t> pts;
  for (const auto& k : p["packets"]) pts.push_back(k["pts"].get<int64_t>());
  EXPECT_EQ(pts, (std::vector<int64_t>{500, 500, 2000, 3000})) << p.dump();
  EXPECT_EQ(DecodeErrors(out), "");

  const std::string extracted = dir + "/x.ass";
  ASSERT_EQ(MkvextractTracks(out, {{1, extracted}}).exit_code, 0);
  const std::vector<uint8_t> x = ReadFile(extracted);
  const std::vector<std::string> lines = LinesOf(std::string(x.begin(), x.end()));
  EXPECT_EQ(Starting(lines, "Style:"), styles);
  std::vector<std::string> back = Starting(lines, "Dialogue:");
  std::vector<std::string> given = dialogue;
  std::sort(back.begin(), back.end());
  std::sort(given.begin(), given.end());
  EXPECT_EQ(back, given);
  const std::vector<std::string> formats = Starting(lines, "Format: Layer");
  EXPECT_EQ(formats, std::vector<std::string>{format});

  const std::string font = dir + "/attached.ttf";
  ASSERT_EQ(MkvextractAttachments(out, {{1, font}}).exit_code, 0);
  EXPECT_EQ(OutlineDifferences(fontPath, font, "ТретийПервыйZweiter ÄSame start, later in the script"),
            "");
#endif
}

// A font that cannot be cut: with tables that do not hold together (loca running backwards)
// nothing is attached, with a warning naming the font and why; a sound font whose subtitles the
// subsetter cannot read (a file not named as a subtitle file) is attached whole, with a warning.
TEST(FontSubsetMux, FontThatCannotBeCutIsWholeOrNothing) {
#ifndef VEKMUX_CLI
  GTEST_SKIP() << "the command-line host is not built";
#else
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(fontPath, "font-DejaVuSans.ttf");
  const std::string dir = ScratchDir();
  const std::vector<uint8_t> whole = ReadFile(fontPath);
  // The loca entry of glyph 5 moved past that of glyph 6.
  std::vector<uint8_t> backwards = whole;
  {
    const uint16_t tables = static_cast<uint16_t>(backwards[4] << 8 | backwards[5]);
    uint32_t loca = 0, head = 0;
    for (uint16_t t = 0; t < tables; ++t) {
      const uint8_t* e = backwards.data() + 12 + 16 * t;
      const uint32_t off = static_cast<uint32_t>(e[8] << 24 | e[9] << 16 | e[10] << 8 | e[11]);
      if (std::string(e, e + 4) == "loca") loca = off;
      if (std::string(e, e + 4) == "head") head = off;
    }
    ASSERT_NE(loca, 0u);
    ASSERT_EQ(backwards[head + 51], 1) << "the fixture has a long loca";
    const uint8_t* next = backwards.data() + loca + 4 * 7;
    const uint32_t past = static_cast<uint32_t>(next[0] << 24 | next[1] << 16 | next[2] << 8 | next[3]) + 4;
    for (int k = 0; k < 4; ++k) backwards[loca + 4 * 6 + k] = static_cast<uint8_t>(past >> (24 - 8 * k));
  }
  const std::string broken = dir + "/backwards.ttf";
  WriteFile(broken, std::string(backwards.begin(), backwards.end()));
  const std::string srt = dir + "/subs.srt", txt = dir + "/subs.txt";
  const std::string cues = "1\n00:00:00,500 --> 00:00:01,000\nHello\n\n";
  WriteFile(srt, cues);
  WriteFile(txt, cues);
  const struct {
    const char* name;
    std::string font;
    std::string subs;
    std::string warning;
    size_t attached;  // bytes; 0: none
  } cases[] = {
      {"backwards loca", broken, srt, "is not attached: its loca table", 0},
      {"unreadable subtitles", fontPath, txt, "it is attached whole", whole.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir + "/font.mkv";
    const RunResult run = vektest::Run(
        {VEKMUX_CLI, "-q", "-o", out, video, "--type", "srt", "--font", c.font, c.subs});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.font), std::string::npos) << run.err;
    const MkvmergeReport id = MkvmergeIdentify(out);
    EXPECT_TRUE(id.errors.empty()) << id.json.dump();
    if (c.attached == 0) {
      EXPECT_TRUE(!id.json.contains("attachments") || id.json["attachments"].empty())
          << id.json.dump();
    } else {
      ASSERT_EQ(id.json["attachments"].size(), 1u) << id.json.dump();
      EXPECT_EQ(id.json["attachments"][0]["size"].get<uint64_t>(), c.attached);
    }
  }
#endif
}

}  // namespace
}  // namespace vektest
