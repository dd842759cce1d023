// The library under hostile input through its exported API: more streams than a title takes,
// host times and chapter times the container cannot represent, and texts the container cannot
// store as they are. Each is refused with a message or written with a warning, never silently.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "vekmux/vekmux.h"
#include "tests/mux/e2e/checks.h"
#include "tests/mux/e2e/mux_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

using vektest::HostLog;
using vektest::MuxInput;

// The limit is a count of 100 ns units, INT64_MAX / 800, turned into 27 MHz ticks: 10 units of 100
// ns last as long as 27 ticks. Dividing INT64_MAX first keeps the constant inside int64_t;
// multiplying it by 27 first would overflow and not compile.
constexpr int64_t kMaxTicks = INT64_MAX / 800 / 10 * 27;  // about 36 years at 27 MHz
// Chapter times count 100 ns units, and the limit is the largest one whose nanosecond value still
// fits a signed 64-bit integer: 92233720368547758 * 100 is 7 below INT64_MAX, while one unit more
// passes it.
constexpr uint64_t kMaxChapterTime = INT64_MAX / 100;     // 2562047:47:16.854
// The answer a refused time must produce in stream mode, whether it comes from the announcing call
// or from the end of the input.
constexpr uint32_t kFailedAnswer = 0xFFFFFFFFu;

// Matches on a part of a line, so the tests can leave out the wording around the text they check.
// An empty log gives false.
bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

// File mode with one title of the given chapters.
struct TitledRun {
  HostLog log;
  int32_t title = 0;
  std::vector<int32_t> add;
  // Both results stay -1, and add stays empty, when the instance cannot be created or the output
  // cannot be opened, so a run that never started does not look like one that returned 0.
  int32_t mux = -1;
  int32_t done = -1;
};

// Runs the whole file mode sequence: create, open the output, add the title, add the files, mux,
// finish, free. A refused title or file does not stop it; the results are stored for the caller to
// judge. The paths are indexed along with the streams, so there must be at least as many of them.
TitledRun MuxWithChapters(const std::string& out, const std::vector<vek_chapter_entry>& chapters,
                          const std::vector<vek_stream_settings>& streams,
                          const std::vector<std::string>& paths) {
  TitledRun r;
  vek_m_settings settings;
  // The settings are plain C structs, so they are zeroed before use; a field that a test does not
  // set is then zero or null instead of stack garbage.
  std::memset(&settings, 0, sizeof settings);
  settings.module = VEK_MODULE_MKV;
  vek_mux_instance* m = vekMuxNewEx(vektest::HostLookup, &r.log, &settings);
  if (m == nullptr) return r;
  if (vekMuxInitFile(m, nullptr, out.c_str()) != 0) {
    vekMuxFree(m);
    return r;
  }
  vek_title_settings title;
  std::memset(&title, 0, sizeof title);
  title.chapter_count = static_cast<int32_t>(chapters.size());
  title.chapters = chapters.data();
  r.title = vekMuxAddTitle(m, &title);
  for (size_t i = 0; i < streams.size(); ++i) {
    r.add.push_back(vekMuxAddFile(m, &streams[i], paths[i].c_str()));
  }
  r.mux = vekMuxFileMux(m);
  r.done = vekMuxDone(m, 0);
  // The instance was given the address of r.log, so it is freed before r is returned and may move
  // to another address.
  vekMuxFree(m);
  return r;
}

// Times are in units of 100 ns, so 10000000 is one second. The entry keeps the title and language
// pointers without copying the texts, so these must outlive the call that takes the entry. Callers
// pass 0 as the end when they give none, and a null language when they name none.
vek_chapter_entry Chapter(uint64_t start, uint64_t end, const char* title,
                          const char* language = nullptr) {
  vek_chapter_entry c;
  std::memset(&c, 0, sizeof c);
  c.start_time = start;
  c.end_time = end;
  c.title = title;
  c.language = language;
  return c;
}

// The 26th stream of a title is refused where it is added, with the limit; the 25 before it
// are written.
TEST(HostileStreams, TheTwentySixthStreamIsRefusedWhereItIsAdded) {
  VEK_REQUIRE_FIXTURE(audio, "ac3-stereo-48k-192k.ac3");
  const std::string out = vektest::ScratchDir() + "/many.mkv";
  // One more than the limit of 25, all reading the same file, so the position in the list is the
  // one thing that sets the last stream apart.
  std::vector<MuxInput> inputs(26);
  for (MuxInput& in : inputs) in.path = audio;
  vektest::MuxRun r = vektest::MuxFiles(out, inputs);
  ASSERT_EQ(r.add.size(), 26u);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(r.add[i], 0) << i;
  // The refusal shows in the result of this add and in a single error line; the run itself must
  // still return 0 and leave a file with 25 tracks.
  EXPECT_EQ(r.add[25], 1);
  EXPECT_TRUE(Contains(r.log.errors, "Stream 26 is refused: an output title holds at most 25"))
      << r.log.All();
  EXPECT_EQ(r.log.errors.size(), 1u) << r.log.All();
  EXPECT_EQ(r.mux, 0) << r.log.All();
  vektest::MkvmergeReport report = vektest::MkvmergeIdentify(out);
  ASSERT_TRUE(report.recognized);
  EXPECT_TRUE(report.errors.empty());
  EXPECT_EQ(report.json["tracks"].size(), 25u);
  EXPECT_EQ(vektest::DecodeErrors(out), "");
}

// Stream mode: host times beyond what the container can represent end the run with a message
// at the message that brings them (UBSan checks that nothing overflows on the way).
TEST(HostileTimes, HostTimesOutOfRangeAreRefused) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  const std::vector<uint8_t> bytes = vektest::ReadFile(video);
  struct Case {
    const char* name;
    uint32_t id;     // the message that carries the time
    int64_t time;    // pts, or override start
    // The cases use 1 for ticks. The field has no effect on the block and video unit cases, whose
    // times go straight into pts.
    uint32_t units;  // override: 0 for 100 ns
    bool refused;
  } cases[] = {
      {"block pts INT64_MAX", AUXINFO_BLOCK_INFO, INT64_MAX, 0, true},
      {"block pts INT64_MIN", AUXINFO_BLOCK_INFO, INT64_MIN, 0, true},
      {"block pts past the limit", AUXINFO_BLOCK_INFO, kMaxTicks + 1, 0, true},
      {"block pts at the limit", AUXINFO_BLOCK_INFO, kMaxTicks, 0, false},
      {"override 100 ns INT64_MAX", AUXINFO_TIMESTAMP_OVERRIDE, INT64_MAX, 0, true},
      {"override ticks INT64_MAX", AUXINFO_TIMESTAMP_OVERRIDE, INT64_MAX, 1, true},
      {"override 100 ns -INT64_MAX", AUXINFO_TIMESTAMP_OVERRIDE, -INT64_MAX, 0, true},
      {"video unit pts INT64_MAX", AUXINFO_VIDEO_AU_INFO, INT64_MAX, 0, true},
  };
  // A case has its own log and instance, so an error left by one cannot satisfy the check of
  // another.
  for (const Case& c : cases) {
    HostLog log;
    vek_m_settings settings;
    std::memset(&settings, 0, sizeof settings);
    settings.module = VEK_MODULE_MKV;
    vek_mux_instance* m = vekMuxNewEx(vektest::HostLookup, &log, &settings);
    ASSERT_NE(m, nullptr);
    const std::string out = vektest::ScratchDir() + "/times.mkv";
    // The instance gets pointers to the bs members of output and input. Both objects live until
    // the end of the loop body, past vekMuxFree, so the pointers stay valid while the run is being
    // finished.
    vektest::FileOutput output(out);
    ASSERT_EQ(vekMuxInitStream(m, nullptr, &output.bs), 0);
    vektest::MemoryInput input;
    vek_stream_settings s;
    std::memset(&s, 0, sizeof s);
    s.head.stream_type = VEK_STREAM_TYPE_H264;
    ASSERT_EQ(vekMuxAddStream(m, &s, &input.bs), 0);
    uint32_t answer = 0;
    if (c.id == AUXINFO_BLOCK_INFO) {
      // The whole elementary stream goes in as one block, so its pts is the single host time in
      // the run.
      answer = input.Announce(bytes.data(), static_cast<uint32_t>(bytes.size()), true, c.time);
    } else if (c.id == AUXINFO_TIMESTAMP_OVERRIDE) {
      vek_aux_timestamp_override o;
      std::memset(&o, 0, sizeof o);
      o.start = c.time;
      o.units = c.units;
      answer = input.bs.aux_info(&input.bs, 0, AUXINFO_TIMESTAMP_OVERRIDE, &o, sizeof o);
    } else {
      // The bytes are put into the input before the message that describes them; count then covers
      // all of them as one unit.
      input.data.assign(bytes.begin(), bytes.end());
      vek_aux_video_au_info a;
      std::memset(&a, 0, sizeof a);
      a.count = static_cast<uint32_t>(bytes.size());
      a.pts = c.time;
      answer = input.bs.aux_info(&input.bs, 0, AUXINFO_VIDEO_AU_INFO, &a, sizeof a);
    }
    // A failure answered by the message is kept as it is. When the message is accepted, the input
    // is ended, so the case at the limit must also get through the writing of its block with the
    // answer 0.
    if (answer == 0) answer = input.End();
    vekMuxDone(m, 0);
    vekMuxFree(m);
    if (c.refused) {
      EXPECT_EQ(answer, kFailedAnswer) << c.name;
      EXPECT_TRUE(Contains(log.errors, "out of range")) << c.name << "\n" << log.All();
    } else {
      EXPECT_EQ(answer, 0u) << c.name << "\n" << log.All();
      EXPECT_TRUE(log.errors.empty()) << c.name << "\n" << log.All();
    }
  }
}

TEST(HostileTimes, ChapterTimesOutOfRangeAreRefused) {
  VEK_REQUIRE_FIXTURE(audio, "ac3-stereo-48k-192k.ac3");
  vek_stream_settings s;
  std::memset(&s, 0, sizeof s);
  // The first and third refused cases are one unit past the limit. The fourth, 999999999 hours,
  // does not fit 64 bits: the product 35999999964000000000 wraps, as unsigned arithmetic defines,
  // to 17553255890290448384, which is still far above the limit. The accepted case ends exactly on
  // the limit and starts one second earlier.
  struct Case {
    uint64_t start;
    uint64_t end;
    bool refused;
  } cases[] = {
      {kMaxChapterTime + 1, 0, true},
      {UINT64_MAX, 0, true},
      {0, kMaxChapterTime + 1, true},
      {uint64_t{999999999} * 36000000000ull, 0, true},
      {kMaxChapterTime - 10000000, kMaxChapterTime, false},
  };
  for (const Case& c : cases) {
    const std::string out = vektest::ScratchDir() + "/chapters.mkv";
    TitledRun r = MuxWithChapters(out, {Chapter(c.start, c.end, "c")}, {s}, {audio});
    if (c.refused) {
      // A refused title returns -1, and the error counts chapters from 1. MuxWithChapters goes on
      // to the files after that, so the mux results are not checked here.
      EXPECT_EQ(r.title, -1) << c.start << " " << c.end;
      EXPECT_TRUE(Contains(r.log.errors, "Chapter 1 has a time out of range")) << r.log.All();
    } else {
      EXPECT_EQ(r.title, 0) << r.log.All();
      EXPECT_TRUE(r.log.errors.empty()) << r.log.All();
      std::vector<std::string> problems;
      const std::string dump = vektest::Mkvinfo(out, &problems);
      // The streamed message is evaluated only when the expectation fails, so front() is not
      // called on an empty list.
      EXPECT_TRUE(problems.empty()) << problems.front();
      // The start is one second before 2562047:47:16.854, so the seconds read 15; the fraction is
      // left out of the match.
      EXPECT_NE(dump.find("Chapter time start: 2562047:47:15"), std::string::npos) << dump;
    }
  }
}

// Texts the container cannot store as given are changed with a warning for each change.
TEST(HostileTexts, ChangedTextsAreReported) {
  VEK_REQUIRE_FIXTURE(audio, "ac3-stereo-48k-192k.ac3");
  VEK_REQUIRE_FIXTURE(font, "font-LiberationSans-subset-ref.ttf");
  const std::string long_title(70000, 't');
  // The two bytes of the accented letter are the 511th and 512th, so a plain cut at 511 bytes
  // would leave half a character. The name must end before it, with 510 bytes kept.
  const std::string long_name = std::string(510, 'n') + "\xc3\xa9" + "xyz";  // é across byte 511
  vek_stream_settings named;
  std::memset(&named, 0, sizeof named);
  named.track_name = long_name.c_str();
  named.language = "english";
  vek_stream_settings with_font;
  std::memset(&with_font, 0, sizeof with_font);
  with_font.font_file = font.c_str();
  with_font.track_name = "ok \xe2\x82\xac";  // valid UTF-8 stays as it is
  with_font.language = "fre";
  // The first title is split into two literals because a hex escape takes all the hex digits that
  // follow: written as one, the c and d would become part of \xff. The third title holds the first
  // two bytes of a three-byte character. Its null language must not bring a warning.
  const std::vector<vek_chapter_entry> chapters = {
      Chapter(0, 0,
              "ab\xff"
              "cd",
              "eng"),
      Chapter(10000000, 0, long_title.c_str(), "EN"),
      Chapter(20000000, 0, "\xe2\x82", nullptr),  // a character cut short
  };
  const std::string out = vektest::ScratchDir() + "/texts.mkv";
  TitledRun r = MuxWithChapters(out, chapters, {named, with_font}, {audio, audio});
  EXPECT_EQ(r.title, 0);
  EXPECT_TRUE(r.log.errors.empty()) << r.log.All();
  const std::vector<std::string> expected = {
      "Chapter 1: bytes of its title that are not UTF-8 are written as '?'.",
      "Chapter 2: its title is cut to 65536 bytes.",
      "The language 'EN' of chapter 2 is not a three-letter ISO 639-2 code",
      "Chapter 3: bytes of its title that are not UTF-8 are written as '?'.",
      "'" + audio + "': its name is cut to 511 bytes.",
      "The language 'english' of '" + audio + "' is not a three-letter ISO 639-2 code",
      "The font file '" + font + "' of '" + audio + "' is not attached: it is not a subtitle stream.",
  };
  for (const std::string& w : expected) {
    EXPECT_TRUE(Contains(r.log.warnings, w)) << w << "\n" << r.log.All();
  }
  // With the loop above finding all seven texts, the equal count shows that nothing else was
  // reported: no second warning for the two bad bytes of chapter 3, and none for the valid name or
  // for "fre".
  EXPECT_EQ(r.log.warnings.size(), expected.size()) << r.log.All();
  std::vector<std::string> problems;
  const std::string dump = vektest::Mkvinfo(out, &problems);
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_NE(dump.find("Chapter string: ab?cd"), std::string::npos);
  // The newline in the pattern pins the end of the text: two stray bytes become exactly two
  // question marks. The name checks below use it the same way, so a name longer than 510 bytes
  // would not match.
  EXPECT_NE(dump.find("Chapter string: ??\n"), std::string::npos);
  EXPECT_NE(dump.find("Name: " + std::string(510, 'n') + "\n"), std::string::npos);
  EXPECT_NE(dump.find("Name: ok \xe2\x82\xac\n"), std::string::npos);
  // The font must be absent from the file too, not just reported as refused.
  EXPECT_EQ(dump.find("Attached"), std::string::npos);
}

// Encodes `seconds` of a lavfi source with the given encoder arguments into `path`.
bool Encode(const std::string& path, const std::string& source, const std::string& frames,
            const std::vector<std::string>& codec) {
  // The source has no end of its own, so the frame count, passed as text, sets the length of the
  // result.
  std::vector<std::string> args = {"-f", "lavfi", "-i", source, "-frames:v", frames};
  args.insert(args.end(), codec.begin(), codec.end());
  args.push_back(path);
  return vektest::Ffmpeg(args).exit_code == 0;
}

// Streams of two or three sizes joined end to end: the parameter sets of each later part stay in
// band, so every frame decodes as from the input, and the change is reported once.
TEST(HostileInputs, JoinedStreamsKeepTheirNewParameterSets) {
  // Sizes lists the parts in the order they are joined, and flags go to the muxer unchanged, so
  // one case runs with the parameter sets kept.
  struct Case {
    const char* name;
    std::vector<std::string> codec;
    const char* extension;
    const char* codec_id;
    std::vector<const char*> sizes;
    uint32_t flags;
  } cases[] = {
      {"h264",
       {"-c:v", "libx264", "-bf", "0"},
       "h264",
       "V_MPEG4/ISO/AVC",
       {"320x240", "640x480"},
       0},
      {"h264 b-frames",
       {"-c:v", "libx264", "-preset", "fast"},
       "h264",
       "V_MPEG4/ISO/AVC",
       {"640x480", "320x240", "640x480"},
       0},
      {"h264 kept",
       {"-c:v", "libx264", "-bf", "0"},
       "h264",
       "V_MPEG4/ISO/AVC",
       {"320x240", "640x480"},
       VEK_STREAM_FLAG_KEEP_PARAMETER_SETS},
      {"hevc",
       {"-c:v", "libx265", "-x265-params", "log-level=error:bframes=0"},
       "hevc",
       "V_MPEGH/ISO/HEVC",
       {"320x240", "640x480"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = vektest::ScratchDir();
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      const std::string part = dir + "/part" + std::to_string(i) + "." + c.extension;
      const std::string source = std::string("testsrc2=r=25:s=") + c.sizes[i];
      // Twenty frames a part put the first frame of the second part at block 20, counting from 0,
      // which is the number the warning must name. Changing this count means changing the expected
      // text.
      ASSERT_TRUE(Encode(part, source, "20", c.codec)) << part;
      const std::vector<uint8_t> bytes = vektest::ReadFile(part);
      joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    MuxInput in;
    in.path = dir + "/joined." + c.extension;
    in.flags = c.flags;
    vektest::WriteFile(in.path, joined);
    const std::string out = dir + "/joined.mkv";
    vektest::MuxRun r = vektest::MuxFiles(out, {in});
    EXPECT_EQ(r.mux, 0) << r.log.All();
    EXPECT_TRUE(r.log.errors.empty()) << r.log.All();
    // The case with three parts changes size again at block 40, yet still gets one warning. This
    // is an ASSERT because the next check reads the first element.
    ASSERT_EQ(r.log.warnings.size(), 1u) << r.log.All();
    EXPECT_NE(r.log.warnings[0].find("Video stream 0 changes its parameter sets at block 20"),
              std::string::npos)
        << r.log.All();
    vektest::HostLog clean;  // the warning is expected; the checks see no other
    vektest::Expect e;
    e.codec_id = c.codec_id;
    e.video = true;
    vektest::CheckOutput(out, {in}, {e}, clean);
  }
}

// Access units far larger than the buffers a stream starts with are written whole in file
// mode, also when the stream type is detected.
TEST(HostileInputs, LargeFramesInFileModeAreWrittenWhole) {
  const std::string dir = vektest::ScratchDir();
  MuxInput in;
  in.path = dir + "/noise.h264";
  // Lossless noise: about 5 MB a frame, more than half of a video stream's first buffer.
  ASSERT_TRUE(Encode(in.path, "nullsrc=s=2192x1152:r=25,geq=random(1)*255:random(1)*255:128", "4",
                     {"-c:v", "libx264", "-qp", "0", "-preset", "ultrafast", "-bf", "0"}));
  // Type 0 leaves the type to detection, the other value states it. The number goes into the
  // output name, so the two runs write separate files.
  for (int32_t type : {0, static_cast<int32_t>(VEK_STREAM_TYPE_H264)}) {
    in.stream_type = type;
    const std::string out = dir + "/noise" + std::to_string(type) + ".mkv";
    vektest::MuxRun r = vektest::MuxFiles(out, {in});
    EXPECT_EQ(r.mux, 0) << r.log.All();
    EXPECT_TRUE(r.log.errors.empty() && r.log.warnings.empty()) << r.log.All();
    const nlohmann::json packets = vektest::Ffprobe(out, {"-show_packets"});
    ASSERT_EQ(packets["packets"].size(), 4u);
    // ffprobe gives the size as a JSON string, hence the conversion. The second packet is
    // measured, and the bound shows that a frame of several megabytes came through without being
    // cut short.
    EXPECT_GT(std::stoll(packets["packets"][1]["size"].get<std::string>()), 4500000);
    vektest::Expect e;
    e.codec_id = "V_MPEG4/ISO/AVC";
    e.video = true;
    vektest::CheckOutput(out, {in}, {e}, r.log);
  }
}

// An output whose folder is removed while the run writes it is gone: the run fails, naming it,
// and says nothing of success.
TEST(HostileOutputs, AnOutputThatLostItsNameFailsTheRun) {
  VEK_REQUIRE_FIXTURE(audio, "aac-lc-stereo-48k.aac");
  const std::string dir = vektest::ScratchDir() + "/out";
  // The output gets a folder of its own inside the scratch directory, so it can be removed without
  // touching the scratch directory itself.
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string out = dir + "/o.mkv";
  HostLog log;
  vek_m_settings settings;
  std::memset(&settings, 0, sizeof settings);
  settings.module = VEK_MODULE_MKV;
  vek_mux_instance* m = vekMuxNewEx(vektest::HostLookup, &log, &settings);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(vekMuxInitFile(m, nullptr, out.c_str()), 0) << log.All();
  vek_stream_settings s;
  std::memset(&s, 0, sizeof s);
  ASSERT_EQ(vekMuxAddFile(m, &s, audio.c_str()), 0) << log.All();
  // The file goes first because rmdir takes only an empty folder. Both calls must succeed, which
  // also proves that vekMuxInitFile had already created the file and that nothing else lies beside
  // it.
  ASSERT_EQ(::unlink(out.c_str()), 0);
  ASSERT_EQ(::rmdir(dir.c_str()), 0);
  // On POSIX systems an open file can still be written after its name is gone, so muxing itself
  // returns 0. The loss must come out in vekMuxDone, which returns 1 and logs the path.
  EXPECT_EQ(vekMuxFileMux(m), 0) << log.All();
  EXPECT_EQ(vekMuxDone(m, 0), 1) << log.All();
  vekMuxFree(m);
  EXPECT_TRUE(Contains(log.errors, "The output '" + out + "' no longer exists")) << log.All();
}

}  // namespace

