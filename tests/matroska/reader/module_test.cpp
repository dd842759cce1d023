// The read module's probe and menu slots, the stream formats built from tracks, the query
// answers' bounds, tracks numbered beyond the old 50-entry tables and the first-Cluster
// duration probe.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/l2_api.h"
#include "framework/query_ids.h"
#include "matroska/reader/mkv_formats.h"
#include "tests/matroska/reader/block_read_util.h"
#include "tests/matroska/reader/reader_test_util.h"
#include "tests/support/fixtures.h"

// A const variable has internal linkage unless declared extern. The declaration stands outside the
// unnamed namespace, since inside it would name a different object.
extern const L1ModuleDescriptor MkvReadModule;

namespace {

using namespace mkvreadtest;

const L1ModuleFunctions* Fns() {
  return MkvReadModule.entry.functions;
}

TEST(ReadModule, ProbeByContentAndByName) {
  const std::string dir = vektest::ScratchDir();
  vektest::WriteFile(dir + "/short.mkv", Bytes{0x1A, 0x45, 0xDF, 0xA3, 1, 2});
  Bytes notEbml(100, 0x20);
  vektest::WriteFile(dir + "/plain.mkv", notEbml);
  Bytes ebml(100, 0);
  ebml[0] = 0x1A, ebml[1] = 0x45, ebml[2] = 0xDF, ebml[3] = 0xA3;
  vektest::WriteFile(dir + "/real.bin", ebml);
  struct Case {
    std::string name;
    QuorError result;
    int score;
  };
  // A file that can be opened is judged by content: plain.mkv scores 0 despite its name, real.bin
  // 100, and 6 bytes are too few to tell, which is an error. If it cannot be opened the name
  // decides, case-sensitively: .mkv and .kb3 count, .MKV does not, a bare .mkv has no stem, and a
  // trailing space is ignored.
  const Case cases[] = {
      {dir + "/short.mkv", QUOR_ERR_GENERAL, 0}, {dir + "/plain.mkv", QUOR_OK, 0},
      {dir + "/real.bin", QUOR_OK, 100},         {dir + "/none/movie.mkv", QUOR_OK, 100},
      {dir + "/none/movie.kb3", QUOR_OK, 100},   {dir + "/none/movie.MKV", QUOR_OK, 0},
      {dir + "/none/movie", QUOR_OK, 0},         {".mkv", QUOR_OK, 0},
      {dir + "/none/movie.mkv ", QUOR_OK, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // -5 is no possible answer, so a 0 next to an error shows that the probe wrote the score
    // before failing.
    int score = -5;
    EXPECT_EQ(Fns()->ProbeContainer(&score, c.name.c_str(), nullptr), c.result);
    EXPECT_EQ(score, c.score);
  }
  int score = 0;
  EXPECT_EQ(Fns()->ProbeContainer(nullptr, "a.mkv", nullptr), QUOR_ERR_GENERAL);
  EXPECT_EQ(Fns()->ProbeContainer(&score, nullptr, nullptr), QUOR_ERR_GENERAL);
  const L1ModuleInfo* info = Fns()->GetModuleInfo();
  EXPECT_STREQ(info->name, "MKV read module.");
  EXPECT_STREQ(info->extensions, ".mkv");
  EXPECT_EQ(MkvReadModule.entry.moduleId, 12u);
  // The write slot is null in a read module, so a caller has to test it before use. The menu slots
  // are filled but do nothing, and accept a null handle.
  EXPECT_EQ(Fns()->WriteNextBlock, nullptr);
  EXPECT_EQ(Fns()->SetMenu(nullptr, 3), QUOR_OK);
  EXPECT_EQ(Fns()->ReadNextMenuBlockByStream(nullptr, 1, 0, nullptr), QUOR_OK);
}

// Every track needs its own TrackUID, because an entry that repeats one is dropped and later
// indexes would shift.
uint64_t g_uid = 100;

// Width and height go inside the Video element, extra beside it in the TrackEntry. Track number 0
// leaves the numbering to the position.
Bytes Video(const std::string& codec, uint64_t w, uint64_t h, const Bytes& extra = {}) {
  return TrackEntry(0, ++g_uid, 1, codec,
                    Cat({El(0xE0, Cat({UInt(0xB0, w), UInt(0xBA, h)})), extra}));
}
// An empty audio leaves out the Audio element altogether, which is how a test gets at the default
// values.
Bytes Audio(const std::string& codec, const Bytes& audio, const Bytes& extra = {}) {
  return TrackEntry(0, ++g_uid, 2, codec, Cat({audio.empty() ? Bytes{} : El(0xE1, audio), extra}));
}
std::unique_ptr<Opened> FileWith(const Bytes& tracks, const Bytes& more = {}) {
  return OpenBytes(
      Cat({EbmlHeader(), El(0x18538067, Cat({Info(), El(0x1654AE6B, tracks), more}))}));
}

TEST(StreamFormats, VideoFromTracks) {
  const Bytes avcc100 = {1, 100, 0, 40};
  auto o = FileWith(Cat(
      {Video("V_MPEG4/ISO/AVC", 1920, 1080, Cat({El(0x63A2, avcc100), UInt(0x23E383, 40000000)})),
       Video("V_MPEG4/ISO/AVC", 320, 240, El(0x63A2, Bytes{1, 244, 0, 30})),
       Video("V_MPEG2", 720, 576), Video("V_THEORA", 320, 240)}));
  // The format calls read the selected title, so the selection comes first.
  MkvDocumentSelectTitle(o->doc, MkvDocumentGetTitle(o->doc, 0));
  L1VideoFormat f{};
  ASSERT_EQ(MkvTrackToVideoFormat(o->doc, 0, &f), QUOR_OK);
  EXPECT_EQ(f.width, 1920u);
  EXPECT_EQ(f.height, 1080u);
  EXPECT_EQ(f.bitsPerPixel, 24);
  // 1920 * 1080 * 3 bytes. The frame rate is kept as a fraction, 1000000000 / 40000000 = 25 per
  // second, straight from the DefaultDuration in ns.
  EXPECT_EQ(f.imageSize, 6220800u);
  EXPECT_EQ(f.rate, 1000000000u);
  EXPECT_EQ(f.scale, 40000000u);
  EXPECT_EQ(f.compressionFourCC, FOURCC_H264);
  EXPECT_EQ(MkvTrackToVideoFormat(o->doc, 1, &f), QUOR_ERR_GENERAL) << "profile 244";
  ASSERT_EQ(MkvTrackToVideoFormat(o->doc, 2, &f), QUOR_OK);
  EXPECT_EQ(f.imageSize, 9953280u);
  EXPECT_EQ(MkvTrackToVideoFormat(o->doc, 3, &f), QUOR_ERR_MKV_CODEC_NOT_SUPPORTED);
  EXPECT_EQ(MkvTrackToVideoFormat(o->doc, 4, &f), QUOR_ERR_GENERAL) << "past the count";
}

TEST(StreamFormats, AudioFromTracks) {
  auto o = FileWith(
      Cat({Audio("A_MPEG/L3", Float8(0xB5, 48000.0), UInt(0x23E383, 24000000)),
           Audio("A_PCM/INT/LIT", Cat({Float8(0xB5, 48000.0), UInt(0x9F, 2), UInt(0x6264, 16)})),
           Audio("A_AC3", {})}));
  MkvDocumentSelectTitle(o->doc, MkvDocumentGetTitle(o->doc, 0));
  L1AudioFormat f{};
  ASSERT_EQ(MkvTrackToAudioFormat(o->doc, 0, &f), QUOR_OK);
  EXPECT_EQ(f.formatTag, 0x55);
  // For MP3 the block is the number of samples in a frame: 24 ms at 48000 Hz is 1152. PCM below
  // follows from its fields: 2 channels of 16 bits are 4 bytes, times 48000 gives 192000 a second.
  EXPECT_EQ(f.blockAlign, 1152);
  ASSERT_EQ(MkvTrackToAudioFormat(o->doc, 1, &f), QUOR_OK);
  EXPECT_EQ(f.avgBytesPerSec, 192000u);
  EXPECT_EQ(f.blockAlign, 4);
  ASSERT_EQ(MkvTrackToAudioFormat(o->doc, 2, &f), QUOR_OK);
  // Without an Audio element the Matroska defaults apply: one channel at 8000 Hz.
  EXPECT_EQ(f.channels, 1);
  EXPECT_EQ(f.sampleRate, 8000u);
}

TEST(StreamFormats, AttachmentLinks) {
  const Bytes attachments =
      El(0x1941A469, El(0x61A7, Cat({Str(0x466E, "a.ttf"), Str(0x4660, "font/ttf"),
                                     El(0x465C, Bytes{1, 2, 3}), UInt(0x46AE, 500)})));
  auto o =
      FileWith(Audio("A_AC3", Float8(0xB5, 48000.0), Cat({UInt(0x7446, 500), UInt(0x7446, 501)})),
               attachments);
  MkvDocumentSelectTitle(o->doc, MkvDocumentGetTitle(o->doc, 0));
  // The 7s mark entries not written. UID 500 resolves to attachment 0, while 501 names none, so
  // the call fails with the first link already stored and the second untouched.
  uint32_t links[2] = {7, 7};
  EXPECT_EQ(MkvTrackResolveAttachmentLinks(o->doc, 1, 0, links), QUOR_ERR_MKV_ATTACHMENT_LINK);
  EXPECT_EQ(links[0], 0u);
  EXPECT_EQ(links[1], 7u);
}

// A file of the hand-made tracks and clusters, opened through layer 2.
struct L2File {
  L2Container* h = nullptr;
  explicit L2File(const Bytes& file) {
    const std::string path = vektest::ScratchDir() + "/f.mkv";
    vektest::WriteFile(path, file);
    EXPECT_EQ(L2Init(nullptr), QUOR_OK);
    EXPECT_EQ(L2OpenContainer(&h, path.c_str(), nullptr), QUOR_OK);
    EXPECT_EQ(L2SetTitleDirect(h, 0), QUOR_OK);
  }
  ~L2File() {
    // The constructor goes on after a failed open, so h can still be null here.
    if (h) L2CloseContainerDirect(h);
  }
  QuorError Info(uint32_t qid, L1QueryValue* v, int index = 0) {
    return L2GetInfoDirect(h, qid, v, index);
  }
};

TEST(ReadInfo, RecordBoundsAndIndexes) {
  L2File f(Cat(
      {EbmlHeader(), El(0x18538067, Cat({Info(), El(0x1654AE6B, Video("V_MPEG2", 720, 576))}))}));
  uint8_t record[64] = {};
  L1QueryValue v{};
  // size goes in as the room in the caller's buffer and must reach the record's length, 12 here
  // and 56 for the video format. It comes back as the length used: 60 goes in below and 56 comes
  // out.
  v.size = 12;
  v.value.ptr = record;
  EXPECT_EQ(f.Info(VEK_QID_GET_CONTAINER_PROP, &v, 1), QUOR_ERR_QUERY_INDEX);
  v.size = 11;
  EXPECT_EQ(f.Info(VEK_QID_GET_CONTAINER_PROP, &v), QUOR_ERR_BUFFER_SIZE);
  v.size = 12;
  ASSERT_EQ(f.Info(VEK_QID_GET_CONTAINER_PROP, &v), QUOR_OK);
  EXPECT_EQ(record[0], 16);
  EXPECT_EQ(record[4], 1) << "one title";
  v.size = 56;
  EXPECT_EQ(f.Info(VEK_QID_VID_STREAM_FORMAT, &v, 1), QUOR_ERR_QUERY_INDEX);
  v.size = 55;
  EXPECT_EQ(f.Info(VEK_QID_VID_STREAM_FORMAT, &v), QUOR_ERR_BUFFER_SIZE);
  v.size = 60;
  ASSERT_EQ(f.Info(VEK_QID_VID_STREAM_FORMAT, &v), QUOR_OK);
  EXPECT_EQ(v.size, 56u);
  v = L1QueryValue{};
  v.size = 64;
  v.value.ptr = record;
  ASSERT_EQ(f.Info(VEK_QID_VIDEO_CODEC_PRIVATE_DATA, &v), QUOR_OK);
  // A missing CodecPrivate is not an error. The pointer is cleared, so a caller must test it and
  // not read the buffer it passed in.
  EXPECT_EQ(v.value.ptr, nullptr) << "no CodecPrivate";
  v = L1QueryValue{};
  EXPECT_EQ(f.Info(0x12345678u, &v), QUOR_ERR_QUERY_NOT_HANDLED);
  EXPECT_EQ(v.value.u64, 0u);
  EXPECT_EQ(v.size, 0u);
}

// Track numbers beyond 50 are read (the per-track reading state lives in the track), and the
// first Cluster's BlockGroups give an audio track without DefaultDuration its frame duration.
TEST(ReadBlocksHandMade, HighTrackNumbersAndTheDurationProbe) {
  const Bytes tracks =
      Cat({TrackEntry(77, 1, 2, "A_AC3", El(0xE1, Float8(0xB5, 48000.0))),
           TrackEntry(
               300, 2, 1, "V_MPEG2",
               Cat({El(0xE0, Cat({UInt(0xB0, 16), UInt(0xBA, 16)})), UInt(0x23E383, 40000000)}))});
  // number is the finished one-byte vint, 0x80 plus the track number: 0xCD is track 77. The
  // timecode follows as two bytes, high byte first, then the flags and two bytes of data.
  auto group = [](uint8_t number, uint16_t tc, uint8_t fill) {
    Bytes b = {number, static_cast<uint8_t>(tc >> 8), static_cast<uint8_t>(tc), 0x00, fill, fill};
    return El(0xA0, El(0xA1, b));
  };
  // 300 is 0x12C, and with the two-byte marker 0x4000 it becomes 0x41 0x2C. Flag 0x80 marks a key
  // frame.
  const Bytes video =
      El(0xA3, Bytes{0x41, 0x2C, 0, 0, 0x80, 9, 9, 9});  // track 300 as a 2-byte vint
  // The probe walks BlockGroups only: the SimpleBlock comes after the first two.
  const Bytes cluster =
      El(0x1F43B675,
         Cat({UInt(0xE7, 0), group(0xCD, 0, 1), group(0xCD, 24, 2), video, group(0xCD, 48, 3)}));
  const std::string path = vektest::ScratchDir() + "/high.mkv";
  vektest::WriteFile(
      path, Cat({EbmlHeader(), El(0x18538067, Cat({Info(), El(0x1654AE6B, tracks), cluster}))}));
  int32_t end = 0;
  std::string error;
  const auto blocks = ReadAllBlocks(path, {}, &end, &error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0].type, 1);
  // The audio track states no duration, so it comes from the timecodes: 24 - 0 ms is 240000 units
  // of 100 ns. Video uses its DefaultDuration, 40 ms or 400000.
  EXPECT_EQ(blocks[0].duration, 240000) << "24 ms between the first two blocks";
  EXPECT_EQ(blocks[2].type, 2);
  EXPECT_TRUE(blocks[2].key);
  EXPECT_EQ(blocks[2].duration, 400000);
  EXPECT_EQ(blocks[3].time, 480000);
  // Reading past the last block ends with this code, which is the normal end and leaves error
  // empty.
  EXPECT_EQ(end, QUOR_ERR_OUT_OF_RANGE);
}

}  // namespace
