// The text subtitle readers: line ends and encodings, the SRT and SSA/ASS parsers, and the
// bad inputs they must survive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "subtitles/text_subtitle_read.h"
#include "tests/subtitles/subtitle_test_util.h"

using subtest::Encoding;

namespace {

// The line reader on its own: opens a file the way the readers do.
class LineReader : public ITextSubtitleRead {
 public:
  int32_t ReadNextSubtitle(SubtitleCue*) override { return -9; }
  int32_t SetPosition(uint64_t*) override { return -9; }
  int32_t GetStreamFormat(L1SubtitleFormat*) override { return -2; }
  int32_t Open(const char* name) override {
    encoding_ = DetectEncoding(name);
    return ITextSubtitleRead::Open(name);
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    char line[SUBTITLE_LINE_SIZE];
    while (ReadLine(line)) out.emplace_back(line);
    return out;
  }
};

std::vector<std::string> LinesOf(const std::vector<uint8_t>& bytes) {
  LineReader r;
  const std::string path = subtest::WriteScratch("lines.txt", bytes);
  EXPECT_EQ(r.Open(path.c_str()), 0);
  return r.Lines();
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

struct Cue {
  uint64_t start, end;
  std::string text;
  bool operator==(const Cue& o) const { return start == o.start && end == o.end && text == o.text; }
};

std::ostream& operator<<(std::ostream& os, const Cue& c) {
  return os << "{" << c.start << ", " << c.end << ", \"" << c.text << "\"}";
}

std::vector<Cue> CuesOf(ITextSubtitleRead* r) {
  std::vector<Cue> out;
  SubtitleCue c;
  while (r->ReadNextSubtitle(&c) == 0) out.push_back({c.start, c.end, c.text});
  return out;
}

std::vector<Cue> SrtCues(const std::vector<uint8_t>& bytes, int32_t* openResult = nullptr) {
  CSRTReader r;
  const std::string path = subtest::WriteScratch("cues.srt", bytes);
  const int32_t o = r.Open(path.c_str());
  if (openResult != nullptr) *openResult = o;
  return CuesOf(&r);
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) {
    s.replace(p, from.size(), to);
  }
  return s;
}

const char kSrt[] =
    "1\n00:00:01,000 --> 00:00:02,500\nHello\nWorld\n\n"
    "2\n00:01:00,250 --> 01:00:00,001\n\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80\n\n"
    "3\n10:00:00,000 --> 10:00:01,000\nlast";

const std::vector<Cue> kSrtCues = {
    {10000000, 25000000, "Hello\nWorld"},
    {600000000 + 2500000, 36000000000ull + 10000, "\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {360000000000ull, 360010000000ull, "last"},
};

}  // namespace

// Every line-end style and every encoding gives the same cues, with or without a final line end.
TEST(TextSubtitleRead, SameCuesForEveryLineEndAndEncoding) {
  const Encoding encodings[] = {Encoding::kUtf8, Encoding::kUtf8Bom, Encoding::kUtf16Le,
                                Encoding::kUtf16Be};
  const char* const ends[] = {"\n", "\r\n", "\r"};
  for (Encoding e : encodings) {
    for (const char* end : ends) {
      for (bool finalEnd : {false, true}) {
        std::string text = Replace(kSrt, "\n", end);
        if (finalEnd) text += end;
        SCOPED_TRACE(testing::Message() << "encoding " << static_cast<int>(e) << " end "
                                        << testing::PrintToString(std::string(end)) << " final "
                                        << finalEnd);
        int32_t open = 1;
        EXPECT_EQ(SrtCues(subtest::Encode(text, e), &open), kSrtCues);
        EXPECT_EQ(open, 0);
      }
    }
  }
}

TEST(TextSubtitleRead, LineReaderCases) {
  // The spec's own example, and a last line without a line end (kept).
  EXPECT_EQ(LinesOf(Bytes("one\r\ntwo\rthree\r\n")),
            (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(LinesOf(Bytes("one\ntwo")), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(LinesOf(Bytes("a\r")), (std::vector<std::string>{"a"}));
  // A mark with nothing after it, and an empty file.
  EXPECT_TRUE(LinesOf({0xEF, 0xBB, 0xBF}).empty());
  EXPECT_TRUE(LinesOf({0xFF, 0xFE}).empty());
  EXPECT_TRUE(LinesOf({}).empty());
  // A 2,500-byte line is cut into 999, 999 and 502 bytes.
  const std::vector<std::string> cut = LinesOf(Bytes(std::string(2500, 'x') + "\r\n"));
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(cut[0].size(), 999u);
  EXPECT_EQ(cut[1].size(), 999u);
  EXPECT_EQ(cut[2].size(), 502u);
  // Line ends at every place of a 16-byte step and of the steps around it, each kind.
  for (const char* end : {"\n", "\r", "\r\n"}) {
    std::string text;
    std::vector<std::string> lines;
    for (size_t n = 0; n < 40; ++n) {
      lines.push_back(std::string(n, static_cast<char>('a' + n % 26)) + "|");
      text += lines.back() + end;
    }
    EXPECT_EQ(LinesOf(Bytes(text)), lines) << testing::PrintToString(std::string(end));
  }
}

TEST(TextSubtitleRead, Utf16Lines) {
  for (Encoding e : {Encoding::kUtf16Le, Encoding::kUtf16Be}) {
    // U+0D00 and U+0A00 are characters, not line ends, in either byte order.
    EXPECT_EQ(LinesOf(subtest::Encode("a\xE0\xB4\x80" "b\xE0\xA8\x80" "c\nd", e)),
              (std::vector<std::string>{"a\xE0\xB4\x80" "b\xE0\xA8\x80" "c", "d"}));
    // A line whose UTF-8 form is longer than the line buffer is cut on a character boundary and
    // continues in the next line; nothing is lost.
    std::string wide;
    for (int i = 0; i < 700; ++i) wide += "\xC3\xA9";  // 1,400 bytes of UTF-8
    const std::vector<std::string> lines = LinesOf(subtest::Encode(wide + "\n", e));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_LE(lines[0].size(), 999u);
    EXPECT_EQ(lines[0].size() % 2, 0u);
    EXPECT_EQ(lines[0] + lines[1], wide);
  }
  // Lone surrogates become U+FFFD; the rest of the line stays.
  const std::vector<uint8_t> lone = {0xFF, 0xFE, 'a', 0, 0x00, 0xDC, 'b', 0, 0x00, 0xD8, 'c', 0,
                                     '\n', 0};
  EXPECT_EQ(LinesOf(lone), (std::vector<std::string>{"a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c"}));
  // An odd trailing byte is not a unit.
  EXPECT_EQ(LinesOf({0xFE, 0xFF, 0, 'x', 0}), (std::vector<std::string>{"x"}));
}

TEST(SrtReader, CueRules) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Cue> cues;
  };
  const std::vector<Case> cases = {
      {"end before start", "1\n01:00:00,000 --> 00:59:59,000\nx\n",
       {{36000000000ull, 36000000000ull, "x"}}},
      {"period for comma skipped, then resynchronised",
       "1\n00:00:01.000 --> 00:00:02.000\nbad\n\n2\n00:00:03,000 --> 00:00:04,000\ngood\n",
       {{30000000, 40000000, "good"}}},
      {"a cue without text is dropped",
       "1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:03,000 --> 00:00:04,000\nt\n",
       {{30000000, 40000000, "t"}}},
      {"twelve lines keep nine",
       "1\n00:00:01,000 --> 00:00:02,000\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n",
       {{10000000, 20000000, "1\n2\n3\n4\n5\n6\n7\n8\n9"}}},
      {"negative times are not a timing line",
       "1\n00:00:-1,000 --> 00:00:02,000\nneg\n\n2\n00:00:03,000 --> 00:00:04,000\nok\n",
       {{30000000, 40000000, "ok"}}},
      {"absurd hours are not a timing line",
       "1\n99999999999:00:00,000 --> 99999999999:00:01,000\nbig\n\n"
       "2\n00:00:03,000 --> 00:00:04,000\nok\n",
       {{30000000, 40000000, "ok"}}},
      {"cues out of order stay in file order",
       "1\n00:00:05,000 --> 00:00:06,000\nb\n\n2\n00:00:01,000 --> 00:00:07,000\na\n",
       {{50000000, 60000000, "b"}, {10000000, 70000000, "a"}}},
      {"blanks without spaces around the arrow",
       "1\n00:00:01,000-->00:00:02,000\nx\n", {{10000000, 20000000, "x"}}},
      {"hours of 100 and more", "1\n123:00:00,000 --> 123:00:00,500\nx\n",
       {{123ull * 36000000000ull, 123ull * 36000000000ull + 5000000, "x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SrtCues(Bytes(c.text)), c.cues);
  }
  // The text field holds 999 bytes; a longer text is cut on a character boundary.
  std::string longText;
  for (int i = 0; i < 400; ++i) longText += "\xE2\x82\xAC";  // 1,200 bytes
  const std::vector<Cue> cut = SrtCues(Bytes("1\n00:00:01,000 --> 00:00:02,000\n" + longText));
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].text.size(), 999u);
  EXPECT_EQ(cut[0].text, longText.substr(0, 999));
  // A file that ends right after a counter line: -1, with the cues before it.
  int32_t open = 0;
  EXPECT_EQ(SrtCues(Bytes("1\n00:00:01,000 --> 00:00:02,000\nx\n\n2\n"), &open).size(), 1u);
  EXPECT_EQ(open, -1);
  // No cue at all; an unreadable file.
  EXPECT_TRUE(SrtCues(Bytes("\n\n  \n"), &open).empty());
  EXPECT_EQ(open, 0);
  CSRTReader missing;
  EXPECT_EQ(missing.Open("/nonexistent/x.srt"), -3);
  // One endless line without any line end: read in pieces, no cue, no hang.
  EXPECT_TRUE(SrtCues(Bytes(std::string(300000, '7'))).empty());
}

TEST(SrtReader, SetPosition) {
  CSRTReader r;
  const std::string path = subtest::WriteScratch("pos.srt", Bytes(kSrt));
  ASSERT_EQ(r.Open(path.c_str()), 0);
  uint64_t t = 0;
  EXPECT_EQ(r.SetPosition(&t), 0);  // before the first cue
  EXPECT_EQ(t, 10000000u);
  t = 30000000;  // between the first two cues: the later one
  EXPECT_EQ(r.SetPosition(&t), 0);
  EXPECT_EQ(t, 602500000u);
  SubtitleCue c;
  ASSERT_EQ(r.ReadNextSubtitle(&c), 0);
  EXPECT_EQ(c.start, 602500000u);
  t = 360020000000ull;  // past the end
  EXPECT_EQ(r.SetPosition(&t), -9);
  EXPECT_EQ(t, ~uint64_t{0});
  EXPECT_EQ(r.SetPosition(nullptr), -2);
  CSRTReader empty;
  const std::string none = subtest::WriteScratch("none.srt", Bytes(""));
  ASSERT_EQ(empty.Open(none.c_str()), 0);
  t = 5;
  EXPECT_EQ(empty.SetPosition(&t), -9);
  EXPECT_EQ(empty.ReadNextSubtitle(&c), -9);
  L1SubtitleFormat f;
  ASSERT_EQ(r.GetStreamFormat(&f), 0);
  EXPECT_EQ(f.width, 640u);
  EXPECT_EQ(f.imageSize, 153600u);
  EXPECT_EQ(f.compressionFourCC, VekFourCC('K', 'W', 'T', 'X'));
}

// Reading on after a seek, seeking back after reading far, and a rewind give the cues the
// file holds from there, in UTF-16 too.
TEST(SrtReader, SeeksAndRewindsServeTheFilesCues) {
  std::string text;
  std::vector<Cue> all;
  for (int i = 0; i < 300; ++i) {
    const uint64_t start = 20000000ull * i;  // one cue every 2 s, 1 s long
    char timing[64];
    std::snprintf(timing, sizeof timing, "00:%02d:%02d,000 --> 00:%02d:%02d,000", i * 2 / 60,
                  i * 2 % 60, (i * 2 + 1) / 60, (i * 2 + 1) % 60);
    const std::string body = "cue " + std::to_string(i) + (i % 7 == 0 ? "\nsecond line" : "");
    text += std::to_string(i + 1) + "\n" + timing + "\n" + body + "\n\n";
    all.push_back({start, start + 10000000, body});
  }
  for (Encoding e : {Encoding::kUtf8, Encoding::kUtf16Le}) {
    SCOPED_TRACE(static_cast<int>(e));
    CSRTReader r;
    const std::string path = subtest::WriteScratch("seek.srt", subtest::Encode(text, e));
    ASSERT_EQ(r.Open(path.c_str()), 0);
    EXPECT_EQ(CuesOf(&r), all);
    r.Rewind();
    EXPECT_EQ(CuesOf(&r), all);
    struct Seek {
      uint64_t time;
      size_t first;  // the cue the position stands on
    };
    // Inside a cue, in the gap after one, back to the start, far ahead and back again.
    for (const Seek& k : {Seek{2500000000ull, 125}, Seek{2515000000ull, 126}, Seek{5, 0},
                          Seek{5960000000ull, 298}, Seek{40000000, 2}, Seek{40000000, 2}}) {
      SCOPED_TRACE(k.time);
      uint64_t t = k.time;
      ASSERT_EQ(r.SetPosition(&t), 0);
      EXPECT_EQ(t, all[k.first].start);
      SubtitleCue c;
      for (size_t i = k.first; i < k.first + 2 && i < all.size(); ++i) {
        ASSERT_EQ(r.ReadNextSubtitle(&c), 0);
        EXPECT_EQ((Cue{c.start, c.end, c.text}), all[i]);
      }
    }
    // Past the end: the position stands on the last cue.
    uint64_t t = 6000000000ull;
    EXPECT_EQ(r.SetPosition(&t), -9);
    EXPECT_EQ(CuesOf(&r), std::vector<Cue>{all.back()});
  }
}

namespace {

const char kAss[] =
    "[Script Info]\n; comment\nTitle: t\nScriptType: v4.00+\nPlayResX: 640\n\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize\n"
    "Style: Default,Arial Black,20\n\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:01.50,0:00:04.00,Default,,0,0,0,,Hello, world\n"
    "Comment: 0,0:00:02.00,0:00:03.00,Default,,0,0,0,,not kept\n"
    "Dialogue: 2,0:00:05.00,0:00:06.5,Default,,0,0,0,,{\\i1}Layered{\\i0}\\Nline\n";

const char kAssHeader[] =
    "[Script Info]\n; comment\nTitle: t\nScriptType: v4.00+\nPlayResX: 640\n\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize\n"
    "Style: Default,Arial Black,20\n\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

}  // namespace

TEST(AssReader, ScriptHeaderEventsAndFormat) {
  for (Encoding e : {Encoding::kUtf8, Encoding::kUtf8Bom, Encoding::kUtf16Le}) {
    for (const char* end : {"\n", "\r\n"}) {
      CASSReader r;
      const std::string path =
          subtest::WriteScratch("s.ass", subtest::Encode(Replace(kAss, "\n", end), e));
      ASSERT_EQ(r.Open(path.c_str()), 0);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.GetHeaderData()), r.GetHeaderSize()),
                kAssHeader);
      EXPECT_EQ(CuesOf(&r),
                (std::vector<Cue>{{15000000, 40000000, "0,0,Default,,0,0,0,,Hello, world"},
                                  {50000000, 60500000,
                                   "1,2,Default,,0,0,0,,{\\i1}Layered{\\i0}\\Nline"}}));
      L1SubtitleFormat f;
      ASSERT_EQ(r.GetStreamFormat(&f), 0);
      EXPECT_EQ(f.recordType, 0x21);
      EXPECT_EQ(f.handlerFourCC, VekFourCC('K', 'W', 'T', 'X'));
      EXPECT_EQ(f.compressionFourCC, ASS_TAG_ASS);
      ASSERT_EQ(r.styles().size(), 1u);
      EXPECT_EQ(r.styles()[0].columns[1], "ArialBlack");
      EXPECT_EQ(r.scriptInfo().fields[10], "640");
      EXPECT_EQ(r.TextFieldPosition(), 8);
    }
  }
}

TEST(AssReader, BadAndOddScripts) {
  auto open = [](const std::string& text, CASSReader* r) {
    const std::string path = subtest::WriteScratch("b.ass", text);
    ASSERT_EQ(r->Open(path.c_str()), 0);
  };
  {
    // An event with an empty Start column is skipped; the events after it are still served.
    CASSReader r;
    open("[Script Info]\n[V4 Styles]\n[Events]\nFormat: Layer, Start, End, Text\n"
         "Dialogue: 0,,0:00:02.00,lost\nDialogue: 0,0:00:03.00,,lost too\n"
         "Dialogue: 0,0:00:04.00,0:00:05.00,kept\n",
         &r);
    EXPECT_EQ(CuesOf(&r), (std::vector<Cue>{{40000000, 50000000, "2,0,kept"}}));
    L1SubtitleFormat f;
    ASSERT_EQ(r.GetStreamFormat(&f), 0);
    EXPECT_EQ(f.compressionFourCC, ASS_TAG_SSA);
  }
  {
    // An unknown column is skipped in the map; negative times skip the event.
    CASSReader r;
    open("[Script Info]\n[Events]\nFormat: Start, Bogus, End, Text\n"
         "Dialogue: 0:00:01.00,0:00:02.00,x,y\nDialogue: -1:00:01.00,0:00:02.00,x,y\n",
         &r);
    EXPECT_EQ(CuesOf(&r), (std::vector<Cue>{{10000000, 20000000, "0,x,y"}}));
    L1SubtitleFormat f;
    EXPECT_EQ(r.GetStreamFormat(&f), -1);  // no styles section
  }
  {
    // Not a script: nothing; Dialogue lines before any Format line are not kept.
    CASSReader r;
    open("hello\n[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,x\n", &r);
    EXPECT_TRUE(CuesOf(&r).empty());
    EXPECT_EQ(r.GetHeaderSize(), 0u);
    CASSReader r2;
    open("[Events]\nDialogue: 0:00:01.00,0:00:02.00,x\n", &r2);
    EXPECT_TRUE(CuesOf(&r2).empty());
    // A style line with missing fields, and one endless line.
    CASSReader r3;
    open("[V4+ Styles]\nFormat: Name, Fontname, Fontsize, Bold\nStyle: OnlyName\n" +
             std::string(200000, 'z'),
         &r3);
    ASSERT_EQ(r3.styles().size(), 1u);
    EXPECT_EQ(r3.styles()[0].columns[0], "OnlyName");
    EXPECT_EQ(r3.styles()[0].columns[8], "");
  }
  {
    CASSReader r;
    open(kAss, &r);
    uint64_t t = 55000000;
    EXPECT_EQ(r.SetPosition(&t), 0);
    EXPECT_EQ(t, 50000000u);
    SubtitleCue c;
    ASSERT_EQ(r.ReadNextSubtitle(&c), 0);
    EXPECT_EQ(c.text[0], '1');
    t = 45000000;  // in no event
    EXPECT_EQ(r.SetPosition(&t), -1);
    EXPECT_EQ(r.ReadNextSubtitle(nullptr), -1);
  }
  CASSReader missing;
  EXPECT_EQ(missing.Open("/nonexistent/x.ass"), -3);
}

// The field maps of the two Format lines: the known column names in the line's order, each
// with its column slot and linked to the next; other names (and empty ones) are skipped.
TEST(AssReader, FormatLinesMapTheirColumns) {
  struct Case {
    const char* what;
    bool styles;
    std::string text;
    std::vector<std::pair<std::string, int32_t>> map;
  };
  const std::vector<Case> cases = {
      {"events in another order", false, " Start, End,Layer, Text",
       {{"Start", ASS_EVENT_START}, {"End", ASS_EVENT_END}, {"Layer", 10}, {"Text", ASS_EVENT_TEXT}}},
      {"unknown and empty names are skipped", false, "Start,, Bogus , End",
       {{"Start", ASS_EVENT_START}, {"End", ASS_EVENT_END}}},
      {"a style's name and size", true, "Name, Fontname, Fontsize", {{"Name", 0}, {"Fontname", 1}, {"Fontsize", 2}}},
      {"an event name in a styles line is not a style column", true, "Name, Text", {{"Name", 0}}},
      {"nothing", true, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<AssFieldNode> map;
    if (c.styles) {
      CASSReader::MapStyleField(c.text, &map);
    } else {
      CASSReader::MapEventField(c.text, &map);
    }
    ASSERT_EQ(map.size(), c.map.size());
    for (size_t i = 0; i < map.size(); ++i) {
      EXPECT_EQ(map[i].name, c.map[i].first);
      EXPECT_EQ(map[i].index, c.map[i].second);
      EXPECT_EQ(map[i].next, i + 1 < map.size() ? &map[i + 1] : nullptr);
    }
  }
}
