// Several titles through the exported API, in file mode and in stream mode: each title is one
// Segment of the Matroska file, and each Segment, cut out with the file's EBML header into a
// file of its own, holds its title's tracks whole (audio that outlasts the video included),
// checked against the inputs with the real tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "input/manager/parser_manager.h"
#include "tests/mux/e2e/checks.h"
#include "tests/mux/e2e/mux_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace vektest {
namespace {

struct TitleTrack {
  int32_t title;
  const char* fixture;
  const char* codec_id;
  bool video;
};

// Video of 5 s in each title, with audio of 8 s and of 10 s beside it.
const TitleTrack kTracks[] = {
    {0, "h264-high-320x240-25p.h264", "V_MPEG4/ISO/AVC", true},
    {0, "aac-lc-stereo-48k-8s.aac", "A_AAC", false},
    {1, "h264-opengop-320x240-25p.h264", "V_MPEG4/ISO/AVC", true},
    {1, "aac-lc-stereo-44k-10s.aac", "A_AAC", false},
};

struct Element {
  uint32_t id = 0;
  size_t start = 0;  // first byte of the ID
  size_t data = 0;   // first byte of the body
  uint64_t size = 0;
};

// The top-level element at `at`; false when it is cut or of unknown size.
bool ReadElement(const std::vector<uint8_t>& f, size_t at, Element* e) {
  size_t p = at;
  if (p >= f.size() || f[p] == 0) return false;
  int n = 1;
  while (n <= 4 && (f[p] & (0x80 >> (n - 1))) == 0) ++n;
  if (n > 4 || p + n > f.size()) return false;
  e->id = 0;
  for (int i = 0; i < n; ++i) e->id = e->id << 8 | f[p + i];
  p += n;
  if (p >= f.size() || f[p] == 0) return false;
  int m = 1;
  while ((f[p] & (0x80 >> (m - 1))) == 0) ++m;
  if (p + m > f.size()) return false;
  uint64_t size = f[p] & (0xFF >> m);
  bool all_ones = size == (0xFFu >> m);
  for (int i = 1; i < m; ++i) {
    size = size << 8 | f[p + i];
    all_ones = all_ones && f[p + i] == 0xFF;
  }
  if (all_ones) return false;
  e->start = at;
  e->data = p + m;
  e->size = size;
  return e->data + size <= f.size();
}

// The elements of one level in [begin, end) of the file's bytes.
std::vector<Element> Children(const std::vector<uint8_t>& f, size_t begin, size_t end) {
  std::vector<Element> out;
  size_t at = begin;
  while (at < end) {
    Element e;
    if (!ReadElement(f, at, &e) || e.data + e.size > end) break;
    out.push_back(e);
    at = e.data + e.size;
  }
  return out;
}

uint64_t UInt(const std::vector<uint8_t>& f, const Element& e) {
  uint64_t v = 0;
  for (size_t i = 0; i < e.size; ++i) v = v << 8 | f[e.data + i];
  return v;
}

// One file per Segment: the file's EBML header followed by that Segment.
std::vector<std::string> SplitSegments(const std::string& path) {
  const std::vector<uint8_t> f = ReadFile(path);
  std::vector<std::string> out;
  Element header;
  if (!ReadElement(f, 0, &header) || header.id != 0x1A45DFA3) {
    ADD_FAILURE() << "no EBML header at the start of " << path;
    return out;
  }
  size_t at = header.data + header.size;
  while (at < f.size()) {
    Element e;
    if (!ReadElement(f, at, &e)) {
      ADD_FAILURE() << "a top-level element at " << at << " is cut or of unknown size";
      return out;
    }
    if (e.id == 0x18538067) {
      const std::string name = ScratchDir() + "/segment" + std::to_string(out.size()) + ".mkv";
      std::vector<uint8_t> bytes(f.begin(),
                                 f.begin() + static_cast<long>(header.data + header.size));
      bytes.insert(bytes.end(), f.begin() + static_cast<long>(e.start),
                   f.begin() + static_cast<long>(e.data + e.size));
      WriteFile(name, bytes);
      out.push_back(name);
    }
    at = e.data + e.size;
  }
  return out;
}

// The inputs of kTracks, in order; false (the test skipped) when a fixture is missing.
bool TitleInputs(std::vector<MuxInput>* inputs) {
  for (const TitleTrack& t : kTracks) {
    const std::string path = FixturePath(t.fixture);
    if (!FileExists(path)) return false;
    MuxInput in;
    in.path = path;
    in.flags = t.video ? VEK_STREAM_FLAG_VIDEO : VEK_STREAM_FLAG_AUDIO;
    in.title = t.title;
    inputs->push_back(in);
  }
  return true;
}

enum class Mode { kFile, kStream, kStreamHostTimes };

class TitlesE2E : public ::testing::TestWithParam<Mode> {};

TEST_P(TitlesE2E, EveryTitleHoldsItsTracksWhole) {
  if (!HaveTool("mkvmerge") || !HaveTool("ffprobe")) GTEST_SKIP() << "needs mkvmerge and ffprobe";
  std::vector<MuxInput> inputs;
  if (!TitleInputs(&inputs)) GTEST_SKIP() << "a fixture is missing";
  const std::string out = ScratchDir() + "/titles.mkv";
  const MuxRun r = GetParam() == Mode::kFile
                       ? MuxFiles(out, inputs)
                       : MuxStreams(out, inputs, 4096, GetParam() == Mode::kStreamHostTimes);
  ASSERT_EQ(r.init, 0) << r.log.All();
  for (int32_t a : r.add) ASSERT_EQ(a, 0) << r.log.All();
  ASSERT_EQ(r.mux, 0) << r.log.All();
  ASSERT_EQ(r.done, 0) << r.log.All();
  EXPECT_TRUE(r.log.errors.empty()) << r.log.All();
  EXPECT_TRUE(r.log.warnings.empty()) << r.log.All();

  std::vector<std::string> problems;
  Mkvinfo(out, &problems);
  EXPECT_TRUE(problems.empty()) << problems.front();
  const std::vector<std::string> segments = SplitSegments(out);
  ASSERT_EQ(segments.size(), 2u);
  for (int32_t title = 0; title < 2; ++title) {
    SCOPED_TRACE(testing::Message() << "title " << title);
    std::vector<MuxInput> own;
    std::vector<Expect> expect;
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (kTracks[i].title != title) continue;
      own.push_back(inputs[i]);
      expect.push_back({kTracks[i].codec_id, kTracks[i].video, true});
    }
    CheckOutput(segments[static_cast<size_t>(title)], own, expect, r.log);
  }
}

// A file-mode run stopped by the host at any of its yields, while it writes the first title or
// the second, still closes a file the tools read without complaint.
TEST(TitlesStopped, AStoppedRunLeavesAReadableFile) {
  if (!HaveTool("mkvinfo")) GTEST_SKIP() << "needs mkvinfo";
  std::vector<MuxInput> inputs;
  if (!TitleInputs(&inputs)) GTEST_SKIP() << "a fixture is missing";
  const int total = MuxFiles(ScratchDir() + "/whole.mkv", inputs).log.yield_calls;
  ASSERT_GT(total, 2);
  // Every point at which the host can stop the run.
  for (int yields = 0; yields < total; ++yields) {
    SCOPED_TRACE(testing::Message() << "stopped after " << yields << " yields");
    const std::string out = ScratchDir() + "/stopped.mkv";
    const MuxRun r = MuxFiles(out, inputs, VEK_MODULE_MKV, yields);
    EXPECT_EQ(r.mux, 1) << r.log.All();
    std::vector<std::string> problems;
    Mkvinfo(out, &problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
  }
}

std::string ModeName(const ::testing::TestParamInfo<Mode>& i) {
  static const char* const kNames[] = {"file", "stream", "stream_host_times"};
  return kNames[static_cast<int>(i.param)];
}

// Chapters handed over out of order come out sorted by their start times, as the readers
// list them; one that starts after the title's end is kept and named in a warning.
TEST(ChaptersE2E, SortedByStartAndOnePastTheEndNamed) {
  VEK_REQUIRE_FIXTURE(audio, "aac-lc-stereo-48k-8s.aac");
  if (!HaveTool("mkvmerge") || !HaveTool("ffprobe")) GTEST_SKIP() << "needs mkvmerge and ffprobe";
  const std::string out = ScratchDir() + "/chapters.mkv";
  HostLog log;
  vek_mux_instance* m = NewInstance(&log);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(vekMuxInitFile(m, nullptr, out.c_str()), 0);
  vek_chapter_entry chapters[4];
  std::memset(chapters, 0, sizeof chapters);
  chapters[0] = {0, 30000000, 0, "eng", nullptr, "Three", {}};
  chapters[1] = {0, 0, 0, "eng", nullptr, "Zero", {}};
  chapters[2] = {0, 15000000, 0, "eng", nullptr, "One and a half", {}};
  chapters[3] = {0, 600000000, 0, "eng", nullptr, "Late", {}};
  vek_title_settings title{};
  title.chapter_count = 4;
  title.chapters = chapters;
  ASSERT_EQ(vekMuxAddTitle(m, &title), 0);
  vek_stream_settings s{};
  s.flags = VEK_STREAM_FLAG_AUDIO;
  ASSERT_EQ(vekMuxAddFile(m, &s, audio.c_str()), 0) << log.All();
  ASSERT_EQ(vekMuxFileMux(m), 0) << log.All();
  ASSERT_EQ(vekMuxDone(m, 0), 0) << log.All();
  vekMuxFree(m);
  EXPECT_TRUE(log.errors.empty()) << log.All();
  ASSERT_EQ(log.warnings.size(), 1u) << log.All();
  EXPECT_NE(log.warnings[0].find("Chapter 4 (\"Late\")"), std::string::npos) << log.warnings[0];
  EXPECT_NE(log.warnings[0].find("60.000 s"), std::string::npos) << log.warnings[0];

  const MkvmergeReport report = MkvmergeIdentify(out);
  EXPECT_TRUE(report.errors.empty() && report.warnings.empty()) << report.json.dump();
  const nlohmann::json j = Ffprobe(out, {"-show_chapters"});
  ASSERT_EQ(j["chapters"].size(), 4u) << j.dump();
  const char* const titles[] = {"Zero", "One and a half", "Three", "Late"};
  const char* const starts[] = {"0.000000", "1.500000", "3.000000", "60.000000"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(j["chapters"][i]["tags"]["title"], titles[i]) << i;
    EXPECT_EQ(j["chapters"][i]["start_time"], starts[i]) << i;
  }
}

// Each title's chapters, exactly as the host gave them, in its own Segment: the Segment cut
// out on its own and read by mkvextract and ffprobe holds the title's chapters and no other,
// and a title that was given none has none.
struct TitleChapters {
  const char* name;
  std::vector<int> chapters;  // per title, how many
};

class TitleChaptersE2E : public ::testing::TestWithParam<TitleChapters> {};

TEST_P(TitleChaptersE2E, EachSegmentHoldsItsTitlesChapters) {
  VEK_REQUIRE_FIXTURE(audio, "ac3-stereo-48k-192k-2s.ac3");
  if (!HaveTool("mkvextract") || !HaveTool("ffprobe")) {
    GTEST_SKIP() << "needs mkvextract and ffprobe";
  }
  const std::vector<int>& counts = GetParam().chapters;
  const std::string out = ScratchDir() + "/chapters.mkv";
  HostLog log;
  vek_mux_instance* m = NewInstance(&log);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(vekMuxInitFile(m, nullptr, out.c_str()), 0) << log.All();
  // Chapter k of title t starts at k x 0.5 s + t x 10 ms and is named "Title t, chapter k".
  auto name = [](int t, int k) {
    return "Title " + std::to_string(t) + ", chapter " + std::to_string(k);
  };
  auto start = [](int t, int k) { return static_cast<uint64_t>(k) * 5000000 + t * 100000; };
  for (size_t t = 0; t < counts.size(); ++t) {
    const int ti = static_cast<int>(t);
    std::vector<std::string> names;
    for (int k = 0; k < counts[t]; ++k) names.push_back(name(ti, k));
    std::vector<vek_chapter_entry> entries(static_cast<size_t>(counts[t]));
    for (int k = 0; k < counts[t]; ++k) {
      vek_chapter_entry& c = entries[static_cast<size_t>(k)];
      std::memset(&c, 0, sizeof c);
      c.start_time = start(ti, k);
      c.language = "eng";
      c.title = names[static_cast<size_t>(k)].c_str();
    }
    vek_title_settings title{};
    title.chapter_count = counts[t];
    title.chapters = entries.empty() ? nullptr : entries.data();
    ASSERT_EQ(vekMuxAddTitle(m, &title), ti) << log.All();
    vek_stream_settings s{};
    s.flags = VEK_STREAM_FLAG_AUDIO;
    s.title_index = static_cast<uint8_t>(t);
    ASSERT_EQ(vekMuxAddFile(m, &s, audio.c_str()), 0) << log.All();
  }
  ASSERT_EQ(vekMuxFileMux(m), 0) << log.All();
  ASSERT_EQ(vekMuxDone(m, 0), 0) << log.All();
  vekMuxFree(m);
  EXPECT_TRUE(log.errors.empty()) << log.All();

  const std::vector<std::string> segments = SplitSegments(out);
  ASSERT_EQ(segments.size(), counts.size());
  for (size_t t = 0; t < counts.size(); ++t) {
    SCOPED_TRACE(testing::Message() << "title " << t);
    const int ti = static_cast<int>(t);
    std::vector<std::string> problems;
    Mkvinfo(segments[t], &problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    // mkvextract's simple chapter format: CHAPTERnn=start and CHAPTERnnNAME=name per chapter.
    const std::string listed = ScratchDir() + "/chapters" + std::to_string(t) + ".txt";
    std::remove(listed.c_str());
    const RunResult x = vektest::Run({"mkvextract", segments[t], "chapters", "--simple", listed});
    ASSERT_EQ(x.exit_code, 0) << x.out << x.err;
    const std::vector<uint8_t> text =
        FileExists(listed) ? ReadFile(listed) : std::vector<uint8_t>{};
    std::string want;
    for (int k = 0; k < counts[t]; ++k) {
      char number[16];
      std::snprintf(number, sizeof number, "%02d", k + 1);
      const uint64_t ms = start(ti, k) / 10000;
      char time[32];
      std::snprintf(time, sizeof time, "00:00:%02u.%03u", static_cast<unsigned>(ms / 1000),
                    static_cast<unsigned>(ms % 1000));
      want += std::string("CHAPTER") + number + "=" + time + "\n";
      want += std::string("CHAPTER") + number + "NAME=" + name(ti, k) + "\n";
    }
    EXPECT_EQ(std::string(text.begin(), text.end()), want);
    const nlohmann::json j = Ffprobe(segments[t], {"-show_chapters"});
    ASSERT_EQ(j["chapters"].size(), static_cast<size_t>(counts[t])) << j.dump();
    for (int k = 0; k < counts[t]; ++k) {
      const nlohmann::json& c = j["chapters"][static_cast<size_t>(k)];
      EXPECT_EQ(c["tags"]["title"], name(ti, k)) << k;
      EXPECT_NEAR(std::stod(c["start_time"].get<std::string>()),
                  static_cast<double>(start(ti, k)) / 1e7, 1e-6)
          << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Titles, TitleChaptersE2E,
    ::testing::Values(TitleChapters{"two", {2, 2}}, TitleChapters{"three", {2, 0, 3}},
                      TitleChapters{"three_all", {1, 2, 3}}),
    [](const ::testing::TestParamInfo<TitleChapters>& i) { return std::string(i.param.name); });

// Audio and text subtitles without video: Clusters of about two seconds whose timecodes rise,
// one cue point each, however far apart the subtitle cues are.
TEST(ClustersE2E, AudioAndFarApartSubtitleCues) {
  VEK_REQUIRE_FIXTURE(audio, "ac3-stereo-48k-96k-50s.ac3");
  if (!HaveTool("mkvmerge") || !HaveTool("ffprobe")) GTEST_SKIP() << "needs mkvmerge and ffprobe";
  const std::string dir = ScratchDir();
  const std::string subs = dir + "/far.srt";
  const std::string srt =
      "1\n00:00:01,000 --> 00:00:02,000\nfirst\n\n2\n00:00:40,000 --> 00:00:41,000\nlast\n";
  WriteFile(subs, srt);
  const std::string out = dir + "/out.mkv";
  const MuxRun r = MuxFiles(out, {{audio}, {subs, 0, VEK_STREAM_FLAG_SUBTITLE}});
  ASSERT_EQ(r.mux, 0) << r.log.All();
  ASSERT_EQ(r.done, 0) << r.log.All();
  EXPECT_TRUE(r.log.errors.empty()) << r.log.All();
  const MkvmergeReport id = MkvmergeIdentify(out);
  EXPECT_TRUE(id.errors.empty() && id.warnings.empty()) << id.json.dump();
  if (HaveTool("mkvinfo")) {
    std::vector<std::string> problems;
    Mkvinfo(out, &problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
  }
  // The Clusters' timecodes, from the file's top level.
  const std::vector<uint8_t> bytes = ReadFile(out);
  std::vector<Element> top = Children(bytes, 0, bytes.size());
  std::vector<uint64_t> timecodes;
  size_t cues = 0;
  for (const Element& s : top) {
    if (s.id != 0x18538067) continue;
    for (const Element& c : Children(bytes, s.data, s.data + s.size)) {
      if (c.id == 0x1C53BB6B) {
        for (const Element& p : Children(bytes, c.data, c.data + c.size)) cues += p.id == 0xBB;
      }
      if (c.id != 0x1F43B675) continue;
      for (const Element& t : Children(bytes, c.data, c.data + c.size)) {
        if (t.id == 0xE7) timecodes.push_back(UInt(bytes, t));
      }
    }
  }
  ASSERT_FALSE(timecodes.empty());
  EXPECT_LE(timecodes.size(), 26u);
  for (size_t i = 1; i < timecodes.size(); ++i) {
    EXPECT_GE(timecodes[i], timecodes[i - 1] + 1000) << i;
    EXPECT_GT(timecodes[i] / 2000, timecodes[i - 1] / 2000) << i;
  }
  EXPECT_EQ(cues, timecodes.size());
  // Both tracks whole and timed as their inputs.
  const nlohmann::json j =
      Ffprobe(out, {"-show_packets"}, {"-show_entries", "packet=stream_index,pts_time"});
  std::vector<std::string> cueTimes;
  for (const auto& p : j["packets"]) {
    if (p["stream_index"] == 1) cueTimes.push_back(p["pts_time"]);
  }
  EXPECT_EQ(cueTimes, (std::vector<std::string>{"1.000000", "40.000000"}));
  if (HaveTool("mkvextract")) {
    const std::string back = dir + "/back.srt";
    ASSERT_EQ(MkvextractTracks(out, {{1, back}}).exit_code, 0);
    const std::vector<uint8_t> text = ReadFile(back);
    // mkvextract writes its SRT with a byte-order mark and a blank line after the last cue.
    EXPECT_EQ(std::string(text.begin(), text.end()), "\xEF\xBB\xBF" + srt + "\n")
        << "both cues, text and times";
  }
  // Every AC-3 frame decodes as from the input, at the input's time.
  const DecodedFrames want = FrameMd5(audio);
  const DecodedFrames got = FrameMd5(out, "0:a:0");
  ASSERT_TRUE(want.ok && got.ok);
  ASSERT_EQ(got.frames.size(), want.frames.size());
  for (size_t i = 0; i < want.frames.size(); ++i) {
    EXPECT_EQ(got.frames[i].hash, want.frames[i].hash) << "frame " << i;
    const double wantTime = static_cast<double>(want.frames[i].pts) * want.time_base;
    const double gotTime = static_cast<double>(got.frames[i].pts) * got.time_base;
    EXPECT_NEAR(gotTime, wantTime, 0.0005) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, TitlesE2E,
                         ::testing::Values(Mode::kFile, Mode::kStream, Mode::kStreamHostTimes),
                         ModeName);

}  // namespace
}  // namespace vektest
