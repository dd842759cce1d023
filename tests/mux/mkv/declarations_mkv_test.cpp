// A title with two chapters and a named subtitle stream with a font, declared through the
// exported API and registered on a real Matroska writer, shows up in the file as mkvmerge,
// mkvinfo and mkvextract read it.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/font_subset_driver.h"
#include "framework/l2_api.h"
#include "framework/l2_registry.h"
#include "mux/mux_instance.h"
#include "mux/mux_records.h"
#include "mux/mux_stages.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

// Declares a title, two chapters and a subtitle stream with a font through the exported muxer
// calls, then does the container's part by hand with the L2 calls. StartContainer registers title
// and stream and sends the chapters, WriteCue hands over the cues, and the test ends the stream
// and drains the queue before vekMuxDone. The finished file is read back with the Matroska tools
// and compared with what was declared. Messages the muxer prints on the way gather in g_errors,
// which must still be empty once the instance is freed.
std::vector<std::string> g_errors;
// A message longer than 1023 characters is cut, since vsnprintf keeps to the buffer and ends it
// with a zero.
void Err(void*, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_errors.push_back(text);
}
// The error printer is the one callback offered; a lookup of another name gets null.
void* Lookup(void*, const char* name) {
  return std::strcmp(name, "err_printf_ex") == 0 ? reinterpret_cast<void*>(&Err) : nullptr;
}

// What the container start does for one title with one subtitle stream.
void StartContainer(vek_mux_instance* m, vek_stream_instance* s) {
  // The ASSERT macros return from the function they stand in, so this helper and WriteCue have to
  // return void.
  ASSERT_EQ(L2AddTitle(m->container), QUOR_OK);
  ASSERT_EQ(L2SetTitle(m->container, 0), QUOR_OK);
  // Cleared first, so that fields not set below reach the writer as zero.
  std::memset(&s->subtitle_format, 0, sizeof s->subtitle_format);
  s->subtitle_format.recordType = L1_SUBTITLE_FORMAT_TYPE;
  // Rate and scale are equal, a ratio of 1.
  s->subtitle_format.rate = 10000000;
  s->subtitle_format.scale = 10000000;
  s->subtitle_format.compressionFourCC = VekFourCC('U', 'T', 'F', '8');
  ASSERT_EQ(mux_add_stream_to_container(m, s, VEK_KIND_SUBTITLE, 0), 0);
  ASSERT_EQ(L2InitContainer(m->container), QUOR_OK);
  ASSERT_EQ(L2InitTitle(m->container), QUOR_OK);
  ASSERT_EQ(mux_send_chapters(m, 0), 0);
  // Set by hand, because the test has done the start steps in the muxer's place.
  m->started = 1;
}

void WriteCue(vek_mux_instance* m, const char* text, int64_t time, int64_t duration) {
  L1Block b;
  std::memset(&b, 0, sizeof b);
  // The block's data pointer is not const, so the cast is needed to pass a literal.
  b.data = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
  // The terminating zero is not counted: "Hello" gives a size of 5.
  b.size = b.bufferSize = static_cast<uint32_t>(std::strlen(text));
  b.time = time;
  b.duration = duration;
  b.extraKind = L1_BLOCK_SUBTITLE;
  const QuorError r = L2WriteNextBlock(m->container, L1_BLOCK_SUBTITLE, 0, &b);
  // Both 0 and 1 are accepted as a written block; another result fails with its value.
  ASSERT_TRUE(r == 0 || r == 1) << r;
}

TEST(DeclarationsMkvTest, TitleChaptersNamedStreamAndFontReachTheFile) {
  VEK_REQUIRE_FIXTURE(font, "font-DejaVuSans.ttf");
  VEK_REQUIRE_FIXTURE(srt, "subs-utf8.srt");
  if (!vektest::HaveTool("mkvmerge") || !vektest::HaveTool("mkvinfo")) {
    GTEST_SKIP() << "mkvmerge/mkvinfo not installed";
  }
  // Comes before the registry lookup below, which decides whether the test can run in this build.
  ASSERT_EQ(L2Init(nullptr), QUOR_OK);
  if (L2GetModuleEntry(L1_MODULE_MKV_WRITE) == nullptr) {
    GTEST_SKIP() << "the Matroska write module (13) is not registered in this build";
  }
  // The list is global, so messages left from an earlier run in the same process must go.
  g_errors.clear();
  vek_m_settings ms{};
  ms.module = VEK_MODULE_MKV;
  vek_mux_instance* m = vekMuxNewEx(Lookup, nullptr, &ms);
  ASSERT_NE(m, nullptr);
  const std::string out = vektest::ScratchDir() + "/declared.mkv";
  ASSERT_EQ(vekMuxInitFile(m, nullptr, out.c_str()), 0);

  vek_chapter_entry chapters[2];
  std::memset(chapters, 0, sizeof chapters);
  // Times are in units of 100 ns: the chapters cover 0 to 2 s and 2 to 4 s. The null is
  // second_text, which is left out.
  chapters[0] = {0, 0, 20000000, "eng", nullptr, "Opening", {}};
  chapters[1] = {0, 20000000, 40000000, "ger", nullptr, "Schluss", {}};
  vek_title_settings title{};
  title.chapter_count = 2;
  title.chapters = chapters;
  ASSERT_EQ(vekMuxAddTitle(m, &title), 0);

  vek_stream_settings s{};
  s.head.stream_type = VEK_STREAM_TYPE_UTF8;
  s.language = "fre";
  s.track_name = "Dialogue";
  s.font_file = font.c_str();
  ASSERT_EQ(vekMuxAddFile(m, &s, srt.c_str()), 0) << (g_errors.empty() ? "" : g_errors.back());
  vek_stream_instance* stream = m->titles[0]->streams[0];

  StartContainer(m, stream);
  WriteCue(m, "Hello", 0, 10000000);
  // Starts at 2.5 s and lasts 1 s, which leaves a gap after the first cue's end at 1 s.
  WriteCue(m, "World", 25000000, 10000000);
  ASSERT_EQ(L2EndStream(m->container, L1_BLOCK_SUBTITLE, 0), QUOR_OK);
  QuorError r = 0;
  // Zero or more means the writer goes on, end of file stops the loop, and another negative value
  // fails. The bound of 100 keeps a writer that does not reach the end from hanging the test.
  for (int i = 0; i < 100 && r != QUOR_ERR_EOF; ++i) {
    r = L2WriteQueuedBlock(m->container);
    ASSERT_TRUE(r >= 0 || r == QUOR_ERR_EOF) << r;
  }
  stream->end_state = MuxEndState::kContainerEnded;  // ended on the container
  ASSERT_EQ(vekMuxDone(m, 0), 0) << (g_errors.empty() ? "" : g_errors.back());
  vekMuxFree(m);
  // The streamed message is evaluated just on failure, so front() is not called on an empty list.
  EXPECT_TRUE(g_errors.empty()) << g_errors.front();

  const vektest::MkvmergeReport report = vektest::MkvmergeIdentify(out);
  ASSERT_TRUE(report.recognized);
  EXPECT_TRUE(report.errors.empty()) << report.errors.front();
  EXPECT_TRUE(report.warnings.empty()) << report.warnings.front();
  const auto& tracks = report.json["tracks"];
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0]["type"], "subtitles");
  EXPECT_EQ(tracks[0]["properties"]["codec_id"], "S_TEXT/UTF8");
  EXPECT_EQ(tracks[0]["properties"]["language"], "fre");
  EXPECT_EQ(tracks[0]["properties"]["track_name"], "Dialogue");
  // The one element stands for the chapter edition; the two chapters are counted inside it.
  ASSERT_EQ(report.json["chapters"].size(), 1u);
  EXPECT_EQ(report.json["chapters"][0]["num_entries"], 2);
  const auto& attachments = report.json["attachments"];
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments[0]["content_type"], "application/x-truetype-font");
  EXPECT_EQ(attachments[0]["description"], "true type font");
  // The attachment is the font cut down to the subtitle file's characters.
  const std::vector<uint8_t> whole = vektest::ReadFile(font);
  std::vector<uint8_t> font_bytes(4096000);
  // Goes in as the buffer's capacity and comes back as the length of the subset, to which the
  // buffer is then cut.
  uint32_t subset_size = static_cast<uint32_t>(font_bytes.size()), start = 0;
  uint64_t first = 0, last = 0;
  ASSERT_EQ(FontSubsetForSubtitles(srt.c_str(), 0, 4096000, &start, whole.data(),
                                   static_cast<uint32_t>(whole.size()), font_bytes.data(),
                                   &subset_size, &first, &last, nullptr, nullptr),
            0);
  font_bytes.resize(subset_size);
  // Shows that characters were really dropped; a font passed through whole would have the same
  // size.
  EXPECT_LT(font_bytes.size(), whole.size());
  EXPECT_EQ(attachments[0]["size"], font_bytes.size());

  std::vector<std::string> reported;
  const std::string info = vektest::Mkvinfo(out, &reported);
  // The track's link to its font is the TrackEntry's AttachmentLink (0x7446), an element of
  // the format that this mkvinfo no longer names; it is there, and nothing else is reported
  // but the time span the subset covers (FileUsedStartTime, FileUsedEndTime), elements of the
  // same kind.
  std::vector<std::string> problems;
  bool link = false;
  for (const std::string& p : reported) {
    if (p.find("ID: 0x7446") != std::string::npos) {
      link = true;
    } else if (p.find("ID: 0x4661") == std::string::npos &&
               p.find("ID: 0x4662") == std::string::npos) {
      problems.push_back(p);
    }
  }
  // Either form will do: the raw ID among the reported elements, or the name in the listing when
  // mkvinfo knows it.
  EXPECT_TRUE(link || info.find("Attachment link") != std::string::npos) << info;
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_NE(info.find("Opening"), std::string::npos);
  EXPECT_NE(info.find("Schluss"), std::string::npos);
  // The second chapter's end: 40,000,000 units of 100 ns are 4 s.
  EXPECT_NE(info.find("Chapter time end: 00:00:04.000000000"), std::string::npos) << info;

  const std::string extracted = vektest::ScratchDir() + "/font.ttf";
  // Attachment IDs count from 1, so this takes the one font out to its own file.
  const vektest::RunResult x = vektest::MkvextractAttachments(out, {{1, extracted}});
  ASSERT_EQ(x.exit_code, 0) << x.err;
  // Compares byte for byte, where the check of the attachment above compared just the size.
  EXPECT_EQ(vektest::ReadFile(extracted), font_bytes);
}

}  // namespace
