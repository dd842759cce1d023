// The text cutter of the muxer's subtitle intake: cue boundaries, times in 27 MHz ticks,
// payloads, and what waits for more text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mux/mux_stages.h"
#include "mux/text_intake.h"

namespace {

// One cue as the cutter should return it. Both times are absolute positions in 27 MHz ticks, so
// stop is an end and not a duration: 00:00:01,500 is 1.5 * 27000000 = 40500000, and 00:00:03,000
// is 81000000.
struct Expected {
  int64_t pts, stop;
  std::string payload;
};

// One call of the cutter with its whole outcome. With ended false, more text may follow, so an
// unfinished cue has to stay unconsumed; with ended true, the same tail has to be cut as the last
// cue.
struct Case {
  const char* name;
  MuxTextFormat format;
  std::string text;
  bool ended;
  std::vector<Expected> cues;
  uint32_t consumed;  // npos: the whole text
};

// Larger than the length of any text in the tables, so it cannot be mistaken for a real offset.
constexpr uint32_t kAll = 0xFFFFFFFF;

// Runs one case as a single window and compares the cues first, then the consumed count. The count
// matters as much as the cues: it tells where the next window has to begin, so one that is too
// high would lose text and one that is too low would cut a cue twice.
void Check(const Case& c) {
  SCOPED_TRACE(c.name);
  std::vector<MuxTextCue> cues;
  uint32_t consumed = 0;
  mux_text_cut(c.format, reinterpret_cast<const uint8_t*>(c.text.data()),
               static_cast<uint32_t>(c.text.size()), c.ended, 0, &cues, &consumed);
  // The loop below indexes both lists with the same i, so a wrong count has to end this case here.
  // The return leaves Check alone, and the caller's loop goes on with the next case.
  ASSERT_EQ(cues.size(), c.cues.size());
  for (size_t i = 0; i < cues.size(); ++i) {
    EXPECT_EQ(cues[i].pts, c.cues[i].pts) << i;
    EXPECT_EQ(cues[i].stop, c.cues[i].stop) << i;
    EXPECT_EQ(std::string(cues[i].payload.begin(), cues[i].payload.end()), c.cues[i].payload)
        << i;
  }
  EXPECT_EQ(consumed, c.consumed == kAll ? c.text.size() : c.consumed);
}

// An SRT cue is complete once its blank line has come. In the waiting case the first cue takes 2
// bytes for its number line, 30 for the timing line, 2 for "A" and 1 for the blank line, so 35
// bytes are consumed and the second cue stays for the next window. Skipped cues still count as
// consumed, and line ends inside a payload become a single LF.
TEST(TextIntake, SrtCues) {
  const std::vector<Case> cases = {
      {"the Part's example", MuxTextFormat::kSrt, "1\n00:00:01,500 --> 00:00:03,000\nHello\n\n",
       false, {{40500000, 81000000, "Hello"}}, kAll},
      {"without the cue number", MuxTextFormat::kSrt, "00:00:01,500 --> 00:00:03,000\nHello\n\n",
       false, {{40500000, 81000000, "Hello"}}, kAll},
      {"CRLF lines are LF lines", MuxTextFormat::kSrt,
       "1\r\n00:00:01,000 --> 00:00:02,000\r\nA\r\nB\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nC\r\n\r\n",
       false, {{27000000, 54000000, "A\nB"}, {81000000, 108000000, "C"}}, kAll},
      {"CR lines", MuxTextFormat::kSrt, "1\r00:00:01,000 --> 00:00:02,000\rA\rB\r\r", false,
       {{27000000, 54000000, "A\nB"}}, kAll},
      {"a cue whose blank line has not come waits", MuxTextFormat::kSrt,
       "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n", false,
       {{27000000, 54000000, "A"}}, 35},
      {"after the end it is taken", MuxTextFormat::kSrt,
       "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB", true,
       {{27000000, 54000000, "A"}, {81000000, 108000000, "B"}}, kAll},
      {"a cue without text is not a cue", MuxTextFormat::kSrt,
       "1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n\n", false,
       {{81000000, 108000000, "B"}}, kAll},
      {"a broken timing line is skipped", MuxTextFormat::kSrt,
       "1\n00:00:01.000 --> 00:00:02.000\nX\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n\n", false,
       {{81000000, 108000000, "B"}}, kAll},
      {"negative and absurd times are skipped", MuxTextFormat::kSrt,
       "1\n-1:00:01,000 --> 00:00:02,000\nX\n\n2\n9999999999999:00:00,000 --> 0:0:1,0\nY\n\n"
       "3\n00:00:03,000 --> 00:00:04,000\nB\n\n",
       false, {{81000000, 108000000, "B"}}, kAll},
      {"a timing line longer than the scratch buffer", MuxTextFormat::kSrt,
       "1\n00:00:01,000 --> 00:00:02,000" + std::string(5000, ' ') + "x\nA\n\n", false,
       {{27000000, 54000000, "A"}}, kAll},
      {"no digit at all", MuxTextFormat::kSrt, "just words\n", false, {}, kAll},
      {"an empty window", MuxTextFormat::kSrt, "", true, {}, 0},
  };
  for (const Case& c : cases) Check(c);
}

// An ASS payload is the event's number, its layer and then the fields from the style onwards; the
// two times leave the text and become pts and stop. Numbers start at 1 and count accepted events
// alone, so a Comment line or a line without its fields uses none up. A line is complete at its
// line end: the first event of the waiting case is 45 characters plus LF, hence 46.
TEST(TextIntake, AssEvents) {
  const std::vector<Case> cases = {
      {"the layer is kept", MuxTextFormat::kSsaAss,
       "Dialogue: 0,0:00:02.50,0:00:04.00,Default,,0,0,0,,Hi\n", false,
       {{67500000, 108000000, "1,0,Default,,0,0,0,,Hi"}}, kAll},
      {"layers other than 0 and commas in the text", MuxTextFormat::kSsaAss,
       "Dialogue: 3,0:00:01.00,0:00:02.00,Sign,,0,0,0,,a, b\n"
       "Comment: 0,0:00:01.00,0:00:02.00,Sign,,0,0,0,,dialogue: not one\n"
       "dialogue: 1,0:00:03.00,0:00:04.00,Default,,0,0,0,,c\r\n",
       false,
       {{27000000, 54000000, "1,3,Sign,,0,0,0,,a, b"},
        {81000000, 108000000, "2,1,Default,,0,0,0,,c"}},
       kAll},
      {"a last line without a line end waits, then is taken", MuxTextFormat::kSsaAss,
       "Dialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,0,,a\nDialogue: 0,0:00:03.00,0:00:04.00,D,,0,0,0,,b",
       false, {{27000000, 54000000, "1,0,D,,0,0,0,,a"}}, 46},
      {"after the end", MuxTextFormat::kSsaAss,
       "Dialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,0,,a\nDialogue: 0,0:00:03.00,0:00:04.00,D,,0,0,0,,b",
       true,
       {{27000000, 54000000, "1,0,D,,0,0,0,,a"}, {81000000, 108000000, "2,0,D,,0,0,0,,b"}},
       kAll},
      {"no dialogue: whole lines are consumed, a partial one waits", MuxTextFormat::kSsaAss,
       "[Fonts]\nfontname: x\nabc", false, {}, 20},
      {"a line without its fields is not an event", MuxTextFormat::kSsaAss,
       "Dialogue: 0,0:00:01.00\nDialogue: 0,0:00:03.00,0:00:04.00,D,,0,0,0,,b\n", false,
       {{81000000, 108000000, "1,0,D,,0,0,0,,b"}}, kAll},
  };
  // Cases do not depend on each other: Check makes a new cue list per call, and event numbers
  // start at 1 again.
  for (const Case& c : cases) Check(c);
}

// What the cutter finds wrong is reported at its position in the text: a cue with a time out of
// range is skipped whole (never taken silently or in part), bytes that are not UTF-8 become
// U+FFFD so that the track decodes.
TEST(TextIntake, ProblemsAreFoundWhereTheyAre) {
  using P = MuxTextProblem;
  // The problems are pairs of kind and byte offset in the text, in the order in which the cutter
  // reports them.
  struct ProblemCase {
    const char* name;
    MuxTextFormat format;
    std::string text;
    std::vector<std::string> payloads;
    std::vector<std::pair<P::Kind, uint32_t>> problems;
  };
  // Twenty digits do not fit into 64 bits, so the hour cannot be held in an integer of that size.
  // The number line takes 2 bytes, which puts the timing line, and with it the reported position,
  // at 2.
  const std::string hour20 = "1\n99999999999999999999:00:00,000 --> 00:00:02,000\nlost\n\n";
  // A time problem is placed at the start of its timing line or event, a text problem at the first
  // bad byte. In the Latin-1 cue the text starts at 2 + 30 = 32 and the bad byte follows "d",
  // giving 33. A cue with several bad bytes yields one problem, yet every bad byte gets its own
  // U+FFFD: the cut sequence becomes two, the overlong form two and the surrogate three, while the
  // valid three-byte character after them is kept.
  const std::vector<ProblemCase> cases = {
      {"an hour of 20 digits", MuxTextFormat::kSrt,
       hour20 + "2\n00:00:03,000 --> 00:00:04,000\nkept\n\n", {"kept"},
       {{P::kTimeOutOfRange, 2}}},
      {"an end time out of range", MuxTextFormat::kSrt,
       "00:00:01,000 --> 00:00:02,000\na\n\n00:00:03,000 --> 99999999999999999999:0:0,0\nb\n\n",
       {"a"}, {{P::kTimeOutOfRange, 33}}},
      {"Latin-1 bytes", MuxTextFormat::kSrt,
       "1\n00:00:01,000 --> 00:00:02,000\nd\xE9j\xE0 vu\n\n",
       {"d\xEF\xBF\xBDj\xEF\xBF\xBD vu"}, {{P::kNotUtf8, 33}}},
      {"a cut sequence, an overlong form and a surrogate", MuxTextFormat::kSrt,
       "00:00:01,000 --> 00:00:02,000\n\xE2\x82 \xC0\xAF \xED\xA0\x80 \xE2\x82\xAC\n\n",
       {"\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD "
        "\xE2\x82\xAC"},
       {{P::kNotUtf8, 30}}},
      {"an ASS event out of range", MuxTextFormat::kSsaAss,
       "Dialogue: 0,99999999999999999999:00:00.00,0:00:02.00,D,,0,0,0,,lost\n"
       "Dialogue: 0,0:00:03.00,0:00:04.00,D,,0,0,0,,kept\n",
       {"1,0,D,,0,0,0,,kept"}, {{P::kTimeOutOfRange, 0}}},
      {"an ASS line longer than the muxer takes", MuxTextFormat::kSsaAss,
       "Dialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,0,," + std::string(200000, 'x') + "\n"
       "Dialogue: 0,0:00:03.00,0:00:04.00,D,,0,0,0,,kept\n",
       {"1,0,D,,0,0,0,,kept"}, {{P::kTooLong, 0}}},
      {"an SRT cue longer than the muxer takes", MuxTextFormat::kSrt,
       "1\n00:00:01,000 --> 00:00:02,000\n" + std::string(200000, 'x') + "\n\n"
       "2\n00:00:03,000 --> 00:00:04,000\nkept\n\n",
       {"kept"}, {{P::kTooLong, 0}}},
      {"an ASS event in Latin-1", MuxTextFormat::kSsaAss,
       "Dialogue: 0,0:00:03.00,0:00:04.00,D,,0,0,0,,\xC4rger\n",
       {"1,0,D,,0,0,0,,\xEF\xBF\xBDrger"}, {{P::kNotUtf8, 44}}},
  };
  for (const ProblemCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MuxTextCue> cues;
    std::vector<MuxTextProblem> problems;
    uint32_t consumed = 0;
    // The text is declared ended, so nothing may wait: consumed has to reach the end of the text
    // even where a cue was dropped.
    mux_text_cut(c.format, reinterpret_cast<const uint8_t*>(c.text.data()),
                 static_cast<uint32_t>(c.text.size()), true, 0, &cues, &consumed, &problems);
    std::vector<std::string> payloads;
    for (const MuxTextCue& q : cues) payloads.emplace_back(q.payload.begin(), q.payload.end());
    EXPECT_EQ(payloads, c.payloads);
    std::vector<std::pair<P::Kind, uint32_t>> found;
    for (const MuxTextProblem& q : problems) found.emplace_back(q.kind, q.at);
    EXPECT_EQ(found, c.problems);
    EXPECT_EQ(consumed, c.text.size());
  }
}

// In file mode a subtitle file is known from its first bytes, whatever its name.
TEST(TextIntake, TextSubtitlesAreRecognised) {
  // SRT needs a timing line, either first or after a line that holds just a number; an arrow
  // between words or a number followed by words is not enough. A byte order mark, blank lines, a
  // leading space and the case of the ASS header make no difference. The binary case gives its
  // length because its zero bytes would otherwise end the string at once.
  const struct {
    std::string text;
    bool subtitle;
  } cases[] = {
      {"1\n00:00:01,000 --> 00:00:02,000\nA\n\n", true},
      {"\xEF\xBB\xBF\r\n\r\n12\r\n00:00:01,000 --> 00:00:02,000\r\nA\r\n", true},
      {"00:00:01,000 --> 00:00:02,000\nA\n", true},
      {"[Script Info]\nScriptType: v4.00+\n", true},
      {"\n [script info]\n", true},
      {"1\nhello --> there\n", false},
      {"12 monkeys\n00:00:01,000 --> 00:00:02,000\n", false},
      {std::string("\x00\x00\x00\x01\xB3", 5), false},
      {"\xFF\xF1\x50\x80", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mux_text_recognise(reinterpret_cast<const uint8_t*>(c.text.data()),
                                 static_cast<uint32_t>(c.text.size())),
              c.subtitle)
        << c.text;
  }
}

}  // namespace
