// Titles, streams, chapters and fonts: limits, stream kinds, copies of the host's records and
// texts, input files and font files, and what reaches the container when a stream is
// registered and a title's chapters are sent.
#include "mux/titles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/l1_module.h"
#include "framework/query_ids.h"
#include "mux/mux_instance.h"
#include "mux/mux_pump.h"
#include "mux/mux_stages.h"
#include "tests/mux/fake_container.h"
#include "tests/support/fixtures.h"

namespace {

using muxtest::FakeContainer;
using muxtest::Host;

// A copy of a field of a byte-packed record (gtest would bind a misaligned reference).
template <typename T>
T Value(T v) {
  return v;
}

// These five callbacks move no data. Their addresses serve as markers: a test that still finds
// HostAux in a stream after a call knows that the muxer has not hooked that stream.
uint32_t HostAux(bufstream_tt*, uint32_t, uint32_t, void*, uint32_t) {
  return 0;
}
uint32_t HostCopy(bufstream_tt*, uint8_t*, uint32_t) {
  return 0;
}
// An arbitrary size that the stream mode test looks for again in input_chunk_size, which shows
// that the muxer asked the host's stream for it.
uint32_t HostChunk(bufstream_tt*) {
  return 1234;
}
uint8_t* HostRequest(bufstream_tt*, uint32_t) {
  return nullptr;
}
uint32_t HostCommit(bufstream_tt*, uint32_t) {
  return 0;
}

// Zeroing the record first leaves user_data null, which the refusal tests rely on when they check
// that the host's stream was not touched.
bufstream_tt HostStream() {
  bufstream_tt bs;
  std::memset(&bs, 0, sizeof bs);
  bs.request = HostRequest;
  bs.commit = HostCommit;
  bs.copy_bytes = HostCopy;
  bs.chunk_size = HostChunk;
  bs.aux_info = HostAux;
  return bs;
}

// All settings not named here are zero, which means no format record, no codec data, no texts, no
// font and the default font budget. Tests add what they need to the returned copy.
vek_stream_settings StreamSettings(int32_t type, uint32_t flags = 0, uint8_t title = 0) {
  vek_stream_settings s;
  std::memset(&s, 0, sizeof s);
  s.head.stream_type = type;
  s.flags = flags;
  s.title_index = title;
  return s;
}

// Fills the file with a repeatable pattern and returns its path. Seed 1 gives 1, 14, 27 and so on,
// modulo 256; since 13 is odd, all 256 byte values appear before the pattern repeats, so a shifted
// or shortened copy shows up in a comparison. A size of 0 makes an empty file.
std::string WriteTemp(const std::string& dir, const std::string& name, size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
  const std::string path = dir + "/" + name;
  vektest::WriteFile(path, bytes);
  return path;
}

// Gives each test a Matroska instance that allocates through a counting host and writes to a fake
// container. A test picks its mode first, with OpenStream or OpenFile, then adds titles and
// streams. Tests that register streams or send chapters also call StartContainerTitle, because
// those calls act on a title of the container.
class TitlesTest : public ::testing::Test {
 protected:
  // The fake container is registered before the instance is created, so that it is in place
  // whenever the library comes to look up its container module.
  void SetUp() override {
    fake_.Register();
    vek_m_settings s;
    std::memset(&s, 0, sizeof s);
    s.module = VEK_MODULE_MKV;
    m_ = vekMuxNewEx(Host::Lookup, &host_, &s);
    ASSERT_NE(m_, nullptr);
    dir_ = vektest::ScratchDir();
  }
  // Comparing the counts after the instance is freed makes every test of this fixture a leak test
  // as well, including those in which a stream or title was refused halfway.
  void TearDown() override {
    vekMuxFree(m_);
    EXPECT_EQ(host_.allocs, host_.frees);
  }
  void OpenStream() { ASSERT_EQ(vekMuxInitStream(m_, nullptr, &output_), 0); }
  void OpenFile() { ASSERT_EQ(vekMuxInitFile(m_, nullptr, "out.fake"), 0); }
  // Reads the instance's tables directly and checks no bounds, so it may be used just for a stream
  // whose addition has been asserted.
  vek_stream_instance* Stream(int title, int index) { return m_->titles[title]->streams[index]; }
  // Starts a title on the container the way the container start does.
  void StartContainerTitle() {
    ASSERT_EQ(L2AddTitle(m_->container), QUOR_OK);
    ASSERT_EQ(L2SetTitle(m_->container, 0), QUOR_OK);
  }

  FakeContainer fake_;
  Host host_;
  vek_mux_instance* m_ = nullptr;
  // A member rather than a local of OpenStream, so the record outlives the instance, which
  // TearDown frees before the members are destroyed.
  bufstream_tt output_ = HostStream();
  std::string dir_;
};

// ------------------------------------------------------------------ titles
TEST_F(TitlesTest, SixteenTitlesAtMost) {
  OpenStream();
  // vekMuxAddTitle returns the index of the new title, so its failure value is -1. The calls that
  // add streams return 0 for success and 1 for failure instead.
  for (int i = 0; i < 16; ++i) ASSERT_EQ(vekMuxAddTitle(m_, nullptr), i);
  EXPECT_EQ(vekMuxAddTitle(m_, nullptr), -1);
  EXPECT_EQ(host_.LastError(), "Maximum number of titles (16) reached.");
  EXPECT_EQ(m_->titles[15]->title_number, 15u);
}

TEST_F(TitlesTest, ChaptersAreCopiedWithTheirNames) {
  OpenStream();
  vek_chapter_entry ch[2];
  std::memset(ch, 0, sizeof ch);
  ch[0] = {7, 0, 50000000, "eng", "x", "Opening", {}};
  ch[1] = {8, 50000000, 50000000, nullptr, "", "Second", {}};
  // Set after the assignment above, which has cleared the reserved bytes. A mark in the last byte
  // that the test touches shows that the entry's tail is copied too and not just its named fields.
  ch[1].reserved[19] = 0x42;
  vek_title_settings t;
  std::memset(&t, 0, sizeof t);
  t.chapter_count = 2;
  t.chapters = ch;
  ASSERT_EQ(vekMuxAddTitle(m_, &t), 0);
  const vek_title_instance* title = m_->titles[0];
  ASSERT_EQ(title->chapter_count, 2u);
  EXPECT_EQ(title->settings.chapter_count, 2);
  // The entry is copied whole, except that its texts are the library's copies (the host may
  // free its own when the call returns).
  const vek_chapter_entry& e1 = title->chapters[1].entry;
  // (Copied out of the byte-packed entry before they are compared.)
  EXPECT_EQ(static_cast<uint32_t>(e1.word0), 8u);
  EXPECT_EQ(static_cast<uint64_t>(e1.start_time), 50000000u);
  EXPECT_EQ(static_cast<uint64_t>(e1.end_time), 50000000u);
  EXPECT_EQ(0, std::memcmp(e1.reserved, ch[1].reserved, sizeof e1.reserved));
  EXPECT_EQ(static_cast<const char*>(e1.language), nullptr);
  EXPECT_EQ(static_cast<const char*>(e1.second_text), nullptr);  // an empty text is no text
  // The entry's text pointers lead into the names record of the same chapter, so the two share one
  // copy of each text and are valid for the same time. The title is text 3, the language text 0
  // and the second text 1; a chapter entry has no source for text 2, which stays null.
  EXPECT_EQ(static_cast<const char*>(e1.title), title->chapters[1].names.texts[3].text);
  EXPECT_NE(static_cast<const char*>(e1.title), static_cast<const char*>(ch[1].title));
  // The host's array pointer is not kept in the settings copy; the chapters are reached through
  // the title's own list.
  EXPECT_EQ(title->settings.chapters, nullptr);
  const vek_names_record& n0 = title->chapters[0].names;
  EXPECT_EQ(n0.word, 7u);
  // Lengths are counted as two bytes per character: "eng" has 3 characters, so the length is 6 and
  // the buffer has 2 * 3 + 2 = 8 bytes, of which index 7 is the last.
  EXPECT_EQ(n0.texts[0].length, 6);
  EXPECT_STREQ(n0.texts[0].text, "eng");
  EXPECT_EQ(n0.texts[0].text[7], 0);  // 2n + 2 bytes, zero-filled
  EXPECT_STREQ(n0.texts[1].text, "x");
  EXPECT_EQ(n0.texts[2].text, nullptr);
  EXPECT_STREQ(n0.texts[3].text, "Opening");
  const vek_names_record& n1 = title->chapters[1].names;
  EXPECT_EQ(n1.texts[0].text, nullptr);
  EXPECT_EQ(n1.texts[1].text, nullptr);  // an empty text is treated like a missing one
  EXPECT_EQ(n1.texts[1].length, 0);
}

// A list needs both a positive count and an array. A count of 3 with a null array and a count of
// -4 with a valid one both yield a title without chapters, and neither is an error.
TEST_F(TitlesTest, ChapterCountWithoutChaptersMakesNoList) {
  OpenStream();
  vek_title_settings t;
  std::memset(&t, 0, sizeof t);
  t.chapter_count = 3;
  ASSERT_EQ(vekMuxAddTitle(m_, &t), 0);
  EXPECT_EQ(m_->titles[0]->chapters, nullptr);
  t.chapter_count = -4;
  vek_chapter_entry one{};
  t.chapters = &one;
  ASSERT_EQ(vekMuxAddTitle(m_, &t), 1);
  EXPECT_EQ(m_->titles[1]->chapters, nullptr);
}

// ------------------------------------------------------------------ streams
TEST_F(TitlesTest, FirstStreamCreatesTitleZero) {
  OpenStream();
  bufstream_tt in = HostStream();
  vek_stream_settings s = StreamSettings(VEK_STREAM_TYPE_H264);
  ASSERT_EQ(vekMuxAddStream(m_, &s, &in), 0);
  ASSERT_EQ(m_->title_count, 1);
  EXPECT_EQ(m_->titles[0]->stream_count, 1);
  vek_stream_settings other = StreamSettings(VEK_STREAM_TYPE_AAC, 0, 1);
  bufstream_tt in2 = HostStream();
  EXPECT_EQ(vekMuxAddStream(m_, &other, &in2), 1);
  EXPECT_EQ(host_.LastError(),
            "Invalid title number. vek_stream_settings.title_index is 1; only title 0 exists.");
  EXPECT_EQ(in2.aux_info, HostAux);  // a refused stream leaves the host's stream alone
  // Here 1 is the index of the second title, not an error.
  ASSERT_EQ(vekMuxAddTitle(m_, nullptr), 1);
  other.title_index = 4;
  EXPECT_EQ(vekMuxAddStream(m_, &other, &in2), 1);
  EXPECT_EQ(host_.LastError(),
            "Invalid title number. vek_stream_settings.title_index is 4; titles 0 to 1 exist.");
}

// A first stream that names a title other than 0 creates none: the message says that none
// exists.
TEST_F(TitlesTest, AFirstStreamOfAnotherTitleFindsNone) {
  OpenStream();
  bufstream_tt in = HostStream();
  vek_stream_settings s = StreamSettings(VEK_STREAM_TYPE_H264, 0, 2);
  EXPECT_EQ(vekMuxAddStream(m_, &s, &in), 1);
  EXPECT_EQ(m_->title_count, 0);
  EXPECT_NE(host_.LastError().find("title_index is 2; no title exists"), std::string::npos)
      << host_.LastError();
}

// A container title takes 25 tracks: the 26th stream is refused where it is added, with the
// limit in the message, and never reaches the container.
TEST_F(TitlesTest, TwentyFiveStreamsPerTitle) {
  OpenStream();
  std::vector<bufstream_tt> inputs(26, HostStream());
  // Type 0 with no flags has no kind, so these streams take no place in the per-kind tables and
  // the limit of 25 is tested by itself.
  vek_stream_settings s = StreamSettings(0);  // no kind yet: only the title's limit applies
  for (int i = 0; i < 25; ++i) ASSERT_EQ(vekMuxAddStream(m_, &s, &inputs[i]), 0) << i;
  EXPECT_EQ(vekMuxAddStream(m_, &s, &inputs[25]), 1);
  EXPECT_EQ(host_.LastError(), "Stream 26 is refused: an output title holds at most 25 streams.");
  EXPECT_EQ(Stream(0, 24)->index_in_title, 24u);
}

// The instance's per-kind tables hold 32 streams over all titles together: the 33rd video
// stream is refused even when its title has room.
TEST_F(TitlesTest, ThirtyThirdStreamOfAKindAcrossTitlesIsRefused) {
  OpenStream();
  ASSERT_EQ(vekMuxAddTitle(m_, nullptr), 0);
  ASSERT_EQ(vekMuxAddTitle(m_, nullptr), 1);
  std::vector<bufstream_tt> inputs(34, HostStream());
  // Twenty streams go to title 0 and twelve to title 1. Both stay below the limit of 25 per title,
  // so the refusal that follows can come from the shared video table alone.
  for (int i = 0; i < 32; ++i) {
    vek_stream_settings s = StreamSettings(VEK_STREAM_TYPE_H264, 0, i < 20 ? 0 : 1);
    ASSERT_EQ(vekMuxAddStream(m_, &s, &inputs[i]), 0) << i;
  }
  // Another video type on purpose: the table counts by kind and not by type. The audio stream
  // after it is accepted into the same title, which shows that the title itself still has room.
  vek_stream_settings video = StreamSettings(VEK_STREAM_TYPE_MPEG2_VIDEO, 0, 1);
  EXPECT_EQ(vekMuxAddStream(m_, &video, &inputs[32]), 1);
  EXPECT_EQ(host_.LastError(), "Maximum number of streams (32) reached.");
  vek_stream_settings audio = StreamSettings(VEK_STREAM_TYPE_AC3, 0, 1);
  EXPECT_EQ(vekMuxAddStream(m_, &audio, &inputs[33]), 0);
}

// A stream type with its flags and the kind expected from the pair.
struct KindCase {
  int32_t type;
  uint32_t flags;
  int kind;
};
// The flags matter where the type does not settle the kind: 127 stays video although flag 4 is
// set, and 258 stays audio although flag 1 is set. Type 300 has no kind with flags 0 and is audio
// with flags 2 and also with 6, so flag 2 is taken before flag 4. Type 259 without flags has no
// kind, though its neighbour 258 is audio.
const KindCase kKinds[] = {
    {2, 0, VEK_KIND_VIDEO},      {127, 4, VEK_KIND_VIDEO},    {131, 0, VEK_KIND_AUDIO},
    {258, 1, VEK_KIND_AUDIO},    {282, 0, VEK_KIND_SUBTITLE}, {284, 0, VEK_KIND_SUBTITLE},
    {281, 0, VEK_KIND_SUBTITLE}, {291, 0, VEK_KIND_SUBTITLE}, {300, 2, VEK_KIND_AUDIO},
    {300, 0, VEK_KIND_NONE},     {300, 6, VEK_KIND_AUDIO},    {1, 5, VEK_KIND_VIDEO},
    {128, 4, VEK_KIND_SUBTITLE}, {259, 0, VEK_KIND_NONE},     {0, 0, VEK_KIND_NONE},
};

// Checks the kind twice, from mux_kind_of and from the marks on the added stream, since the two
// have to agree. A stream without a kind is still accepted and has none of the three marks.
TEST_F(TitlesTest, StreamKinds) {
  OpenStream();
  std::vector<bufstream_tt> inputs(sizeof kKinds / sizeof kKinds[0], HostStream());
  for (size_t i = 0; i < inputs.size(); ++i) {
    const KindCase& c = kKinds[i];
    EXPECT_EQ(mux_kind_of(c.type, c.flags), c.kind) << c.type << " " << c.flags;
    vek_stream_settings s = StreamSettings(c.type, c.flags);
    ASSERT_EQ(vekMuxAddStream(m_, &s, &inputs[i]), 0);
    const vek_stream_instance* st = Stream(0, static_cast<int>(i));
    EXPECT_EQ(st->is_video, c.kind == VEK_KIND_VIDEO) << c.type;
    EXPECT_EQ(st->is_audio, c.kind == VEK_KIND_AUDIO) << c.type;
    EXPECT_EQ(st->is_subtitle, c.kind == VEK_KIND_SUBTITLE) << c.type;
    // Text and bitmap subtitles carry their type into the stream description in stream mode.
    const bool described = c.type == 282 || c.type == 284 || c.type == 281 || c.type == 291;
    // A subtitle by flag alone, such as type 128 with flag 4, leaves the description at 0, because
    // its type says nothing about the subtitle format.
    EXPECT_EQ(st->init.stream_type, described ? c.type : 0) << c.type;
  }
}

TEST_F(TitlesTest, BitmapSubtitlesAreRefusedInFileMode) {
  OpenFile();
  const std::string in = WriteTemp(dir_, "sub.bin", 10, 1);
  for (int32_t type : {VEK_STREAM_TYPE_KWSB, VEK_STREAM_TYPE_KWSA}) {
    vek_stream_settings s = StreamSettings(type);
    EXPECT_EQ(vekMuxAddFile(m_, &s, in.c_str()), 1);
    EXPECT_EQ(host_.LastError(), "KWSA and KWSB streams are not supported in file muxing mode.");
  }
  vek_stream_settings text = StreamSettings(VEK_STREAM_TYPE_UTF8);
  ASSERT_EQ(vekMuxAddFile(m_, &text, in.c_str()), 0);
  // A stated text type is binding in file mode too: the text is checked against it.
  EXPECT_EQ(Stream(0, 0)->init.stream_type, VEK_STREAM_TYPE_UTF8);
  // The two refused bitmap streams have taken no place, so the text stream is number 0.
  EXPECT_EQ(m_->titles[0]->stream_count, 1);
}

TEST_F(TitlesTest, HostRecordsAreCopied) {
  OpenStream();
  vek_video_format video;
  // Each record gets its own fill byte, so a copy taken from the wrong record or cut short fails
  // the comparison.
  std::memset(&video, 0x21, sizeof video);
  vek_audio_format audio;
  std::memset(&audio, 0x22, sizeof audio);
  vek_subtitle_format sub;
  std::memset(&sub, 0x23, sizeof sub);
  vek_data_format data;
  std::memset(&data, 0x24, sizeof data);
  uint8_t other[8] = {};
  const uint8_t config[5] = {1, 2, 3, 4, 5};
  // Pairs a type with the record its format pointer leads to. The type alone decides which record
  // is read: all seven streams carry the subtitle flag, yet type 10 is copied as video and type
  // 300 as data.
  struct Case {
    int32_t type;
    void* format;
  } cases[] = {{10, &video}, {140, &audio}, {199, &audio}, {283, &sub},
               {300, &data}, {600, other},  {10, nullptr}};
  std::vector<bufstream_tt> inputs(7, HostStream());
  for (int i = 0; i < 7; ++i) {
    vek_stream_settings s = StreamSettings(cases[i].type, VEK_STREAM_FLAG_SUBTITLE);
    s.head.format = cases[i].format;
    // Every stream gets the config pointer but just the first gets a size, so the second one shows
    // that a size of 0 copies nothing even when the pointer is set.
    s.head.decoder_config_size = i == 0 ? 5 : 0;
    s.head.decoder_config = config;
    ASSERT_EQ(vekMuxAddStream(m_, &s, &inputs[i]), 0);
  }
  // The format pointer in the settings copy is redirected to the stream's own record, so the
  // host's record is not needed after the call.
  EXPECT_EQ(Value(Stream(0, 0)->settings.head.format), &Stream(0, 0)->host_video_format);
  EXPECT_EQ(0, std::memcmp(&Stream(0, 0)->host_video_format, &video, sizeof video));
  EXPECT_EQ(Value(Stream(0, 1)->settings.head.format), &Stream(0, 1)->host_audio_format);
  EXPECT_EQ(0, std::memcmp(&Stream(0, 1)->host_audio_format, &audio, sizeof audio));
  // 199 is read as audio by the input front end: copied too.
  EXPECT_EQ(Value(Stream(0, 2)->settings.head.format), &Stream(0, 2)->host_audio_format);
  EXPECT_EQ(0, std::memcmp(&Stream(0, 2)->host_audio_format, &audio, sizeof audio));
  EXPECT_EQ(0, std::memcmp(&Stream(0, 3)->host_subtitle_format, &sub, sizeof sub));
  EXPECT_EQ(0, std::memcmp(&Stream(0, 4)->host_data_format, &data, sizeof data));
  // No record is read for 600: the host's pointer is not kept.
  EXPECT_EQ(Value(Stream(0, 5)->settings.head.format), nullptr);
  EXPECT_EQ(Value(Stream(0, 6)->settings.head.format), nullptr);
  // Codec private data is copied; the settings copy points at the stream's own bytes.
  EXPECT_EQ(Stream(0, 0)->decoder_config_size, 5u);
  EXPECT_EQ(Value(Stream(0, 0)->settings.head.decoder_config), Stream(0, 0)->decoder_config);
  EXPECT_EQ(0, std::memcmp(Stream(0, 0)->decoder_config, config, 5));
  EXPECT_EQ(Stream(0, 1)->decoder_config_size, 0u);
}

// In stream mode the muxer puts itself into the host's stream record: it replaces aux_info and
// user_data, and st->input points at the very record the host passed. That record must therefore
// stay alive as long as the stream uses it. The host's own user_data is set beforehand to show
// that it really is replaced.
TEST_F(TitlesTest, StreamModeHooksTheHostsInput) {
  OpenStream();
  bufstream_tt in = HostStream();
  int owner = 0;
  in.user_data = &owner;
  vek_stream_settings s = StreamSettings(VEK_STREAM_TYPE_AAC);
  s.language = "de";
  s.track_name = "Kommentar";
  ASSERT_EQ(vekMuxAddStream(m_, &s, &in), 0);
  vek_stream_instance* st = Stream(0, 0);
  EXPECT_EQ(in.aux_info, mux_input_aux_info);
  EXPECT_EQ(in.user_data, st);
  EXPECT_EQ(st->input, &in);
  EXPECT_EQ(st->input_chunk_size, 1234u);
  EXPECT_EQ(st->mux, m_);
  EXPECT_NE(st->block_list, nullptr);
  EXPECT_NE(st->au_list, nullptr);
  EXPECT_EQ(st->names.word, 0u);
  EXPECT_STREQ(st->names.texts[0].text, "de");
  EXPECT_STREQ(st->names.texts[3].text, "Kommentar");
  // Nine characters at two bytes each.
  EXPECT_EQ(st->names.texts[3].length, 18);
  // Finishing has to succeed even though no input data was ever sent.
  ASSERT_EQ(vekMuxDone(m_, 0), 0);
}

// In file mode there is no host stream to hook, so the stream gets a FIFO of its own and the same
// hook is placed on the reader side. The chunk size is then fixed at 0xFFFF instead of being asked
// for, and file_remaining still equals the file size because adding the file reads none of its
// data.
TEST_F(TitlesTest, FileModeReadsThroughAFifo) {
  OpenFile();
  const std::string in = WriteTemp(dir_, "in.h264", 5000, 3);
  vek_stream_settings s = StreamSettings(VEK_STREAM_TYPE_H264);
  ASSERT_EQ(vekMuxAddFile(m_, &s, in.c_str()), 0);
  vek_stream_instance* st = Stream(0, 0);
  ASSERT_NE(st->file_fifo, nullptr);
  EXPECT_EQ(st->input, &st->file_fifo->reader);
  EXPECT_EQ(st->input->aux_info, mux_input_aux_info);
  EXPECT_EQ(st->input->user_data, st);
  EXPECT_EQ(st->input_chunk_size, 0xFFFFu);
  EXPECT_EQ(st->file_size, 5000u);
  EXPECT_EQ(st->file_remaining, 5000u);
  ASSERT_NE(st->file, nullptr);
  EXPECT_STREQ(st->file_name, in.c_str());
}

// The message is a printf format; its %s, where it has one, stands for the full path of the input.
struct BadInput {
  const char* name;
  uint32_t flags;
  const char* message;
};

TEST_F(TitlesTest, BadInputFilesAreRefusedAndTheInstanceStaysUsable) {
  OpenFile();
  const std::string good = WriteTemp(dir_, "good.ac3", 100, 9);
  // An empty name leaves the path ending in a slash, which is the folder. The third case names a
  // file that exists and can be read, so its refusal comes from the flag alone.
  const BadInput cases[] = {
      {"missing.ac3", 0, "Unable to open the input file '%s': No such file or directory"},
      {"", 0, "Unable to open the input file '%s': Is a directory"},  // the folder itself
      {"good.ac3", VEK_STREAM_FLAG_WIDE_NAMES,
       "Unicode not support on non-windows platforms (bit 31 of vek_stream_settings.flags marks "
       "wide-character file names)."},
  };
  for (const BadInput& c : cases) {
    vek_stream_settings s = StreamSettings(VEK_STREAM_TYPE_AC3, c.flags);
    const std::string path = dir_ + "/" + c.name;
    EXPECT_EQ(vekMuxAddFile(m_, &s, path.c_str()), 1) << c.name;
    char expected[1024];
    // The last message has no %s. The extra argument is then evaluated and ignored, so one call
    // serves all cases.
    std::snprintf(expected, sizeof expected, c.message, path.c_str());
    EXPECT_EQ(host_.LastError(), expected) << c.name;
  }
  // The failed calls have created title 0 but left it without streams, and a good file can still
  // be added to it.
  ASSERT_EQ(m_->title_count, 1);
  EXPECT_EQ(m_->titles[0]->stream_count, 0);
  vek_stream_settings s = StreamSettings(VEK_STREAM_TYPE_AC3);
  EXPECT_EQ(vekMuxAddFile(m_, &s, good.c_str()), 0);
}

// ------------------------------------------------------------------ fonts
TEST_F(TitlesTest, FontLargerThanTheSubsetBudgetIsKeptWhole) {
  OpenStream();
  // 5000000 bytes is above the default budget of 4096000, which the muxer fills in because
  // font_subset_size was left at 0. The font must still arrive complete, without being cut at the
  // budget.
  const std::string font = WriteTemp(dir_, "big.ttf", 5000000, 4);
  bufstream_tt in = HostStream();
  vek_stream_settings s = StreamSettings(VEK_STREAM_TYPE_UTF8);
  s.font_file = font.c_str();
  ASSERT_EQ(vekMuxAddStream(m_, &s, &in), 0);
  const vek_stream_instance* st = Stream(0, 0);
  EXPECT_EQ(Value(st->settings.font_subset_size), 4096000u);  // the default budget
  ASSERT_EQ(st->font_size, 5000000u);
  ASSERT_NE(st->font_data, nullptr);
  const std::vector<uint8_t> bytes = vektest::ReadFile(font);
  EXPECT_EQ(0, std::memcmp(st->font_data, bytes.data(), bytes.size()));
  EXPECT_STREQ(st->font_file_name, font.c_str());
}

// In file mode the font is cut down to the subtitles' characters (the subsetter's own tests
// cover real fonts); one that cannot be cut down is attached whole when it is within the
// budget, and dropped with a warning when it is not.
TEST_F(TitlesTest, FontInFileModeThatCannotBeSubsetFallsBackToTheBudget) {
  VEK_REQUIRE_FIXTURE(real, "font-DejaVuSans.ttf");
  OpenFile();
  const uint32_t realSize = static_cast<uint32_t>(vektest::ReadFile(real).size());
  const std::string junk = WriteTemp(dir_, "f.ttf", 3000, 5);
  // A file the subtitle reader does not open: the characters cannot be collected.
  const std::string sub = WriteTemp(dir_, "s.txt", 30, 6);
  // The budget is inclusive: a font of exactly realSize bytes is attached and one byte less of
  // budget drops it. The junk file of 3000 bytes is within its budget of 4000, so it is refused
  // for its content and not for its size.
  const struct {
    const char* what;
    std::string font;
    uint32_t budget;
    uint32_t attached;  // 0: nothing
    std::string warning;
  } cases[] = {
      {"a sound font within the budget is attached whole", real, realSize, realSize,
       "The font '" + real + "' could not be cut down to the characters of the subtitles: it "
       "is attached whole."},
      {"a sound font above the budget is not", real, realSize - 1, 0,
       "Unable to create a font subset for the specified font."},
      {"bytes that are not a font are not attached", junk, 4000, 0,
       "The font '" + junk + "' is not attached: a table or offset lies past the end of the file."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The host is shared by all cases, and the check at the end compares the whole list, so
    // warnings of the case before have to go first.
    host_.warnings.clear();
    // Without a type, the flag makes this a subtitle stream, which it has to be for the font to be
    // looked at.
    vek_stream_settings s = StreamSettings(0, VEK_STREAM_FLAG_SUBTITLE);
    s.font_file = c.font.c_str();
    s.font_subset_size = c.budget;
    // None of the font problems here refuses the stream; they lead to a warning and, at worst, a
    // stream without a font.
    ASSERT_EQ(vekMuxAddFile(m_, &s, sub.c_str()), 0);
    vek_stream_instance* st = Stream(0, n++);
    EXPECT_EQ(st->font_size, c.attached);
    EXPECT_EQ(st->font_data != nullptr, c.attached != 0);
    EXPECT_EQ(host_.warnings, std::vector<std::string>{c.warning});
  }
}

// Stream mode has no file to take the characters from: the whole font is attached, in a
// buffer of the font's size even when that is above the subset budget.
TEST_F(TitlesTest, FontInStreamModeIsAttachedWholeWhateverTheBudget) {
  OpenStream();
  const std::string font = WriteTemp(dir_, "f.ttf", 5000, 7);
  bufstream_tt in = HostStream();
  vek_stream_settings s = StreamSettings(VEK_STREAM_TYPE_SSA);
  s.font_file = font.c_str();
  s.font_subset_size = 1000;
  ASSERT_EQ(vekMuxAddStream(m_, &s, &in), 0);
  ASSERT_NE(Stream(0, 0)->font_data, nullptr);
  EXPECT_EQ(Stream(0, 0)->font_size, 5000u);
  std::FILE* f = std::fopen(font.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> bytes(5000);
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  // The file is read back and compared in full: with a budget of 1000, a font cut at the budget
  // would match in its first fifth and fail here.
  EXPECT_EQ(std::vector<uint8_t>(Stream(0, 0)->font_data, Stream(0, 0)->font_data + 5000), bytes);
}

// A font given for an audio stream is ignored without an error: the stream is accepted and no font
// is loaded.
TEST_F(TitlesTest, FontOnlyForSubtitleStreams) {
  OpenStream();
  const std::string font = WriteTemp(dir_, "f.ttf", 300, 5);
  bufstream_tt in = HostStream();
  vek_stream_settings s = StreamSettings(VEK_STREAM_TYPE_AAC);
  s.font_file = font.c_str();
  ASSERT_EQ(vekMuxAddStream(m_, &s, &in), 0);
  EXPECT_EQ(Stream(0, 0)->font_data, nullptr);
}

// A font name that is a pipe is refused at once: the look-up opens regular files only and
// never waits for a writer.
TEST_F(TitlesTest, FontThatIsAPipeIsRefusedWithoutWaiting) {
  OpenStream();
  const std::string fifo = dir_ + "/pipe.ttf";
  bufstream_tt in = HostStream();
  vek_stream_settings s = StreamSettings(VEK_STREAM_TYPE_SSA);
  s.font_file = fifo.c_str();
  // Neither of the values that vekMuxAddStream returns here, so a call that did not come back is
  // not taken for a refusal.
  int32_t added = -1;
  EXPECT_TRUE(vektest::EndsWithoutWaitingOnPipe(fifo, [&] { added = vekMuxAddStream(m_, &s, &in); }))
      << "the font look-up waited on a pipe";
  EXPECT_EQ(added, 1);
  EXPECT_EQ(host_.LastError(),
            "Unable to get the file size of the input file '" + fifo + "': not a regular file");
}

// An empty font file is a warning and not an error, unlike a font that cannot be opened: the
// stream is accepted and simply has no font.
TEST_F(TitlesTest, EmptyFontOnlyWarns) {
  OpenStream();
  const std::string font = WriteTemp(dir_, "empty.ttf", 0, 0);
  bufstream_tt in = HostStream();
  vek_stream_settings s = StreamSettings(VEK_STREAM_TYPE_SSA);
  s.font_file = font.c_str();
  ASSERT_EQ(vekMuxAddStream(m_, &s, &in), 0);
  EXPECT_EQ(host_.warnings,
            std::vector<std::string>{"Unable to create a font subset for the specified font."});
  EXPECT_EQ(Stream(0, 0)->font_data, nullptr);
  EXPECT_EQ(Stream(0, 0)->font_size, 0u);
}

TEST_F(TitlesTest, UnreadableFontsRefuseTheStream) {
  OpenStream();
  const std::string missing = dir_ + "/none.ttf";
  // A sparse file above the size the muxer loads.
  const std::string huge = dir_ + "/huge.ttf";
  const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Extending the file sets its size to 300 * 1024 * 1024 = 314572800 bytes, the number in the
  // expected message, without writing that much data.
  ASSERT_EQ(::ftruncate(fd, 300 * 1024 * 1024), 0);
  ::close(fd);
  struct Case {
    std::string font;
    std::string message;
  } cases[] = {{missing, "Unable to open the input file '" + missing +
                             "': No such file or directory"},
               {dir_, "Unable to open the input file '" + dir_ + "': Is a directory"},
               {huge, "Unable to allocate 314572800 bytes for a font buffer"}};
  // All three fonts refuse the whole stream. The refusal has to come before the host's stream is
  // hooked, so aux_info and user_data must be as HostStream left them; otherwise the host would
  // hold a record that points at a stream which does not exist.
  for (const Case& c : cases) {
    bufstream_tt in = HostStream();
    vek_stream_settings s = StreamSettings(VEK_STREAM_TYPE_UTF8);
    s.font_file = c.font.c_str();
    EXPECT_EQ(vekMuxAddStream(m_, &s, &in), 1) << c.font;
    EXPECT_EQ(host_.LastError(), c.message);
    EXPECT_EQ(in.aux_info, HostAux);
    EXPECT_EQ(in.user_data, nullptr);
  }
  EXPECT_EQ(m_->titles[0]->stream_count, 0);
  // A stream without a font is accepted afterwards, so the refusals have left the title usable.
  bufstream_tt in = HostStream();
  vek_stream_settings s = StreamSettings(VEK_STREAM_TYPE_UTF8);
  EXPECT_EQ(vekMuxAddStream(m_, &s, &in), 0);
}

// Every allocation of a title or stream declaration failing in turn: each failure is reported
// and leaves nothing behind.
TEST(TitlesAllocationTest, EachFailingAllocationIsReported) {
  FakeContainer fake;
  fake.Register();
  const std::string dir = vektest::ScratchDir();
  const std::string font = WriteTemp(dir, "f.ttf", 64, 1);
  vek_chapter_entry ch[2] = {{0, 0, 10, "eng", nullptr, "One", {}},
                             {0, 10, 20, "fra", "b", "Deux", {}}};
  vek_title_settings t;
  std::memset(&t, 0, sizeof t);
  t.chapter_count = 2;
  t.chapters = ch;
  bool completed = false;
  // Moves the failing allocation one step further in each round, with a new host and instance
  // every time, until a round passes without a failure. The bound of 40 just keeps the loop
  // finite, and completed, checked at the end, shows that the whole sequence was covered before
  // the bound was reached.
  for (long fail = 1; fail < 40 && !completed; ++fail) {
    Host host;
    vek_m_settings ms;
    std::memset(&ms, 0, sizeof ms);
    ms.module = VEK_MODULE_MKV;
    vek_mux_instance* m = vekMuxNewEx(Host::Lookup, &host, &ms);
    ASSERT_NE(m, nullptr);
    // Set after the instance has been created, so that creation itself succeeds and the failure
    // falls on what follows.
    host.failAllocAt = fail;
    bufstream_tt out = HostStream();
    ASSERT_EQ(vekMuxInitStream(m, nullptr, &out), 0);
    const int32_t title = vekMuxAddTitle(m, &t);
    bufstream_tt in = HostStream();
    vek_stream_settings s = StreamSettings(VEK_STREAM_TYPE_UTF8);
    s.language = "eng";
    s.track_name = "Subs";
    s.font_file = font.c_str();
    // After a failed title no stream is added, and the round is treated as if the stream had been
    // refused.
    const int32_t stream = title == 0 ? vekMuxAddStream(m, &s, &in) : 1;
    if (host.allocs <= fail) {
      completed = true;  // nothing failed any more
      EXPECT_EQ(title, 0);
      EXPECT_EQ(stream, 0);
    } else {
      // Exactly one error per failure: it must be neither silent nor reported again by the callers
      // further up. The stream may still have been accepted, so the host's record is checked just
      // when it was refused.
      ASSERT_EQ(host.errors.size(), 1u) << fail;
      if (stream != 0) {
        EXPECT_EQ(in.aux_info, HostAux);
      }
    }
    vekMuxFree(m);
    // The host counts the failed attempt in allocs although there is nothing to free for it, so it
    // is taken off before the two counts are compared.
    EXPECT_EQ(host.allocs - (host.allocs > fail ? 1 : 0), host.frees) << fail;
  }
  EXPECT_TRUE(completed);
}

// ------------------------------------------------------------------ registration
TEST_F(TitlesTest, RegisteredStreamCarriesConfigNamesAndFont) {
  OpenStream();
  const std::string font = WriteTemp(dir_, "font.ttf", 777, 8);
  bufstream_tt in = HostStream();
  vek_stream_settings s = StreamSettings(VEK_STREAM_TYPE_UTF8);
  const uint8_t config[3] = {9, 8, 7};
  s.head.decoder_config = config;
  s.head.decoder_config_size = 3;
  s.language = "en";
  s.second_code = "xx";
  s.track_name = "Dialogue";
  s.font_file = font.c_str();
  ASSERT_EQ(vekMuxAddStream(m_, &s, &in), 0);
  StartContainerTitle();
  vek_stream_instance* st = Stream(0, 0);
  // The format record is filled in by hand because no subtitle data is read in this test. The
  // container has to receive it byte for byte.
  st->subtitle_format.recordType = L1_SUBTITLE_FORMAT_TYPE;
  st->subtitle_format.compressionFourCC = VekFourCC('U', 'T', 'F', '8');
  ASSERT_EQ(mux_add_stream_to_container(m_, st, VEK_KIND_SUBTITLE, 0), 0);

  ASSERT_EQ(fake_.addStreams.size(), 1u);
  EXPECT_EQ(fake_.addStreams[0].kind, VEK_KIND_SUBTITLE);
  EXPECT_EQ(0, std::memcmp(fake_.addStreams[0].format.data(), &st->subtitle_format,
                           sizeof st->subtitle_format));
  const auto configs = fake_.SetInfosOf(VEK_QID_SUBTITLE_CODEC_PRIVATE_DATA);
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].index, 0);
  EXPECT_EQ(configs[0].bytes, std::vector<uint8_t>({9, 8, 7}));

  const auto names = fake_.SetInfosOf(VEK_QID_SET_SUB_STREAMNAME_PROP);
  ASSERT_EQ(names.size(), 1u);
  // Three codes of 4 bytes each come first, 12 bytes in all, which leaves 512 for the name.
  ASSERT_EQ(names[0].bytes.size(), 524u);
  L1StreamNameProp prop;
  std::memcpy(&prop, names[0].bytes.data(), sizeof prop);
  EXPECT_EQ(0, std::memcmp(prop.language, "en\0\0", 4));
  EXPECT_EQ(0, std::memcmp(prop.second_code, "\0\0\0\0", 4));  // Matroska has no codes
  EXPECT_STREQ(prop.name, "Dialogue");

  const auto attachments = fake_.SetInfosOf(VEK_QID_SET_ATTACHMENT);
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments[0].index, 0);
  EXPECT_NE(attachments[0].extra, 0u);
  L1AttachmentInfo info;
  ASSERT_EQ(attachments[0].bytes.size(), sizeof info);
  std::memcpy(&info, attachments[0].bytes.data(), sizeof info);
  EXPECT_STREQ(info.file_name, "font.ttf");  // its file name alone, no folder of this machine
  EXPECT_STREQ(info.mime_type, "application/x-truetype-font");
  EXPECT_STREQ(info.description, "true type font");
  EXPECT_EQ(info.size, 777u);
  // The attachment record carries a pointer to the stream's font and not the bytes, so the font
  // buffer has to remain valid while the container uses it.
  EXPECT_EQ(info.data, st->font_data);
  EXPECT_EQ(info.uid_given, 0u);
  const auto links = fake_.SetInfosOf(VEK_QID_SET_SUB_ATTACHMENT_LINK);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].index, -1);
  // The link repeats the id that the fake container holds for the attachment, so the attachment
  // has to be sent first; uid_given is 0 because the muxer proposes no id itself.
  EXPECT_EQ(links[0].number, fake_.attachmentUid);
}

// The texts of one stream and the bytes they should become. field covers the three codes of 4
// bytes; sent is false where no names record may reach the container at all.
struct NameCase {
  uint32_t module;
  const char* language;
  const char* second;
  const char* third;
  const char* name;
  bool sent;
  const char field[12];
};
// Matroska fills all 4 bytes of the language, so "english" becomes "engl" without a terminator,
// while AVI stops at "eng" and a zero. The second and third codes do not count for Matroska: with
// those two alone nothing is sent, whereas a third code alone is enough for AVI. Empty texts count
// as absent.
const NameCase kNameCases[] = {
    {VEK_MODULE_MKV, "de", nullptr, nullptr, nullptr, true, {'d', 'e', 0, 0}},
    {VEK_MODULE_MKV, "english", nullptr, nullptr, nullptr, true, {'e', 'n', 'g', 'l'}},
    {VEK_MODULE_MKV_ALT, nullptr, "ab", "cd", nullptr, false, {}},
    {VEK_MODULE_MKV, "", "", "", "", false, {}},
    // AVI keeps each code a terminated text of at most three characters.
    {VEK_MODULE_AVI1,
     "english",
     "ab",
     "cdefg",
     "not for avi",
     true,
     {'e', 'n', 'g', 0, 'a', 'b', 0, 0, 'c', 'd', 'e', 0}},
    {VEK_MODULE_AVI2, nullptr, nullptr, "x", nullptr, true, {0, 0, 0, 0, 0, 0, 0, 0, 'x'}},
};

// Each case needs an instance of its own because the container module is chosen when the instance
// is created. The fake and the host are new as well, so the list of sent records starts empty.
TEST(StreamNamesTest, Table) {
  for (const NameCase& c : kNameCases) {
    FakeContainer fake;
    fake.Register();
    Host host;
    vek_m_settings ms;
    std::memset(&ms, 0, sizeof ms);
    ms.module = c.module;
    vek_mux_instance* m = vekMuxNewEx(Host::Lookup, &host, &ms);
    bufstream_tt out = HostStream(), in = HostStream();
    ASSERT_EQ(vekMuxInitStream(m, nullptr, &out), 0);
    vek_stream_settings s = StreamSettings(VEK_STREAM_TYPE_AC3);
    s.language = c.language;
    s.second_code = c.second;
    s.third_code = c.third;
    s.track_name = c.name;
    ASSERT_EQ(vekMuxAddStream(m, &s, &in), 0);
    ASSERT_EQ(L2AddTitle(m->container), QUOR_OK);
    ASSERT_EQ(mux_add_stream_to_container(m, m->titles[0]->streams[0], VEK_KIND_AUDIO, 2), 0);
    const auto sent = fake.SetInfosOf(VEK_QID_SET_AUD_STREAMNAME_PROP);
    ASSERT_EQ(sent.size(), c.sent ? 1u : 0u) << c.module;
    if (c.sent) {
      EXPECT_EQ(sent[0].index, 2);
      // Bytes that the table does not list are zero, so this also checks that unused codes are
      // cleared.
      EXPECT_EQ(0, std::memcmp(sent[0].bytes.data(), c.field, 12)) << c.module;
      const char* name = reinterpret_cast<const char*>(sent[0].bytes.data() + 12);
      // AVI has no place for the track name, so the field must be empty even if the host gave one.
      // The comparison relies on the AVI module numbers being lower than the Matroska ones.
      EXPECT_STREQ(name, c.module >= VEK_MODULE_MKV && c.name ? c.name : "");
    }
    vekMuxFree(m);
  }
}

TEST_F(TitlesTest, RegistrationFailuresAreReported) {
  OpenStream();
  bufstream_tt in = HostStream();
  vek_stream_settings s = StreamSettings(VEK_STREAM_TYPE_H264);
  const uint8_t config[2] = {1, 2};
  s.head.decoder_config = config;
  s.head.decoder_config_size = 2;
  ASSERT_EQ(vekMuxAddStream(m_, &s, &in), 0);
  StartContainerTitle();
  fake_.addStreamResult = -5;
  // The message shows the number passed by the caller, 3, and not the stream's place in its title,
  // which is 0.
  EXPECT_EQ(mux_add_stream_to_container(m_, Stream(0, 0), VEK_KIND_VIDEO, 3), 1);
  EXPECT_EQ(host_.LastError(), "Could not add stream 3 to title, error -5.");
  // The first step has to succeed again, or the second call would stop there and not reach the
  // codec data.
  fake_.addStreamResult = 0;
  fake_.setInfoResults[VEK_QID_VIDEO_CODEC_PRIVATE_DATA] = -2;
  EXPECT_EQ(mux_add_stream_to_container(m_, Stream(0, 0), VEK_KIND_VIDEO, 1), 1);
  EXPECT_EQ(host_.LastError(), "Could not set decoder config data for stream 1, error -2.");
}

TEST_F(TitlesTest, ChaptersReachTheContainer) {
  OpenStream();
  // The three chapters differ in what may be sent. The first has an end after its start and a
  // title; the second ends where it starts; the third ends before it starts and has a second text
  // but no title.
  vek_chapter_entry ch[3] = {{0, 0, 40000000, "eng", nullptr, "Intro", {}},
                             {0, 40000000, 40000000, nullptr, nullptr, "Middle", {}},
                             {0, 90000000, 20000000, nullptr, "z", nullptr, {}}};
  vek_title_settings t;
  std::memset(&t, 0, sizeof t);
  t.chapter_count = 3;
  t.chapters = ch;
  ASSERT_EQ(vekMuxAddTitle(m_, &t), 0);
  StartContainerTitle();
  // Starting the title has already been recorded, and the list below is compared as a whole.
  fake_.calls.clear();
  ASSERT_EQ(mux_send_chapters(m_, 0), 0);
  // The title is selected and the chapter list begun once, then each chapter follows in order.
  // Every chapter sends its start (504c07). The end (504d07) goes out for chapter 0 alone, the one
  // whose end lies after its start. Names (404b0b) are sent for chapters 0 and 1; chapter 2 has no
  // title, so its second text is not sent either.
  const std::vector<std::string> expected = {
      "SetTitle 0",       "SetInfo 404b01 0", "SetInfo 504c07 0", "SetInfo 504d07 0",
      "SetInfo 404b0b 0", "SetInfo 504c07 1", "SetInfo 404b0b 1", "SetInfo 504c07 2"};
  EXPECT_EQ(fake_.calls, expected);
  const auto starts = fake_.SetInfosOf(VEK_QID_CHAPTERS_CHAPTER_STARTTIME);
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[1].number, 40000000u);
  EXPECT_EQ(starts[1].valueType, 7u);
  EXPECT_EQ(starts[1].size, 8u);
  EXPECT_EQ(fake_.SetInfosOf(VEK_QID_CHAPTERS_CHAPTER_ENDTIME)[0].number, 40000000u);
  EXPECT_EQ(fake_.SetInfosOf(VEK_QID_CHAPTERS_BEGIN)[0].number & 0xff, 1u);
  const std::vector<std::vector<std::string>> names = {{"eng", "(null)", "Intro"},
                                                       {"(null)", "(null)", "Middle"}};
  EXPECT_EQ(fake_.chapterNames, names);

  fake_.setTitleResult = -1;
  EXPECT_EQ(mux_send_chapters(m_, 0), 1);
  // Compares the beginning of the message, up to the error number, which is left open here.
  EXPECT_EQ(host_.LastError().rfind("Could not select title 0, error ", 0), 0u);
  // The fake still refuses to select a title, so a result of 0 shows that the check for the title
  // comes before the container is called.
  EXPECT_EQ(mux_send_chapters(m_, 5), 0);  // no such title: nothing to send
}

}  // namespace
