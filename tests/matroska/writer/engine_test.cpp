// The writer engine driven directly: tracks, query ids, limits, cluster and cue rules, lacing,
// chapters, attachments and tags.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "framework/l2_api.h"
#include "framework/l2_registry.h"
#include "framework/query_ids.h"
#include "matroska/writer/mkv_tags.h"
#include "matroska/writer/mkv_typed.h"
#include "matroska/writer/mkv_writer.h"
#include "matroska/writer/mkv_writer_titles.h"
#include "tests/matroska/writer/mkv_test_util.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

// Every operator new of the test binary is counted, so that a test can see that a stretch of
// writer calls allocates nothing. All the plain forms are replaced together, so that every
// block they hand out comes from malloc and goes back to free.
static std::atomic<uint64_t> g_allocations{0};
// Zero-byte requests become one byte because malloc(0) may return null, which the throwing forms
// would take for exhaustion. The counter is raised before the attempt, so a failed request counts
// too. The function never throws, which lets the nothrow forms share it.
static void* CountedAlloc(size_t n) noexcept {
  ++g_allocations;
  return std::malloc(n ? n : 1);
}
// The common end of the delete forms below. A null pointer passes through harmlessly, as delete
// requires and free allows. Frees are not counted: the counter only rises, so a test reads it
// before and after a stretch and compares the difference.
[[gnu::noinline]] static void CountedFree(void* p) noexcept {
  std::free(p);
}
// The language forbids this form to return null, so a null from malloc is turned into
// std::bad_alloc here.
void* operator new(size_t n) {
  if (void* p = CountedAlloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  if (void* p = CountedAlloc(n)) return p;
  throw std::bad_alloc();
}
// Failure stays a null return in this form, and the caller has to test for it.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return CountedAlloc(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return CountedAlloc(n);
}
void operator delete(void* p) noexcept {
  CountedFree(p);
}
void operator delete[](void* p) noexcept {
  CountedFree(p);
}
// The sized forms ignore the size, because free finds the block's length by itself. Forms that
// take an alignment are not replaced here, so over-aligned requests do not reach the counter.
void operator delete(void* p, size_t) noexcept {
  CountedFree(p);
}
void operator delete[](void* p, size_t) noexcept {
  CountedFree(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  CountedFree(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  CountedFree(p);
}

namespace {

// Matroska element ids are written with their length marker bits kept, so the value is exactly the
// bytes found in a file: 0x86 is a one-byte id, 0x536E two bytes and 0x23E383 three.
constexpr uint32_t kIdDefaultDuration = 0x23E383;
constexpr uint32_t kIdCodecId = 0x86;
constexpr uint32_t kIdCodecPrivate = 0x63A2;
constexpr uint32_t kIdCodecName = 0x258688;
constexpr uint32_t kIdLanguage = 0x22B59C;
constexpr uint32_t kIdName = 0x536E;
constexpr uint32_t kIdFlagDefault = 0x88;
constexpr uint32_t kIdFlagLacing = 0x9C;
constexpr uint32_t kIdAudio = 0xE1;

// The frame rate is the fraction rate / scale, so Video(25, 1) means 40 ms a frame and
// Video(30000, 1001) about 33.37 ms. Fields not set here stay zero through the empty initializer.
L1VideoFormat Video(uint32_t rate, uint32_t scale, uint32_t fourcc = FOURCC_AVC1) {
  L1VideoFormat f{};
  f.recordType = L1_VIDEO_FORMAT_TYPE;
  f.rate = rate;
  f.scale = scale;
  f.width = 320;
  f.height = 240;
  f.bitsPerPixel = 24;
  f.compressionFourCC = fourcc;
  return f;
}

// The layout is fixed at two channels. Leaving bits at 0 means the sample depth is not known, and
// the writer then leaves BitDepth out of the track. The extra bytes stay zero, with extraSize 0,
// unless a test fills them.
L1AudioFormat Audio(uint16_t tag, uint32_t rate, uint16_t blockAlign, uint16_t bits = 0) {
  L1AudioFormat f{};
  f.recordType = L1_AUDIO_FORMAT_TYPE;
  f.formatTag = tag;
  f.channels = 2;
  f.sampleRate = rate;
  f.blockAlign = blockAlign;
  f.bitsPerSample = bits;
  return f;
}

// Exactly four bytes are read from cc, so it needs at least four but no terminator. Shorter codes
// such as SSA are padded with a zero byte.
L1SubtitleFormat Subtitle(const char cc[4]) {
  L1SubtitleFormat f{};
  f.recordType = L1_SUBTITLE_FORMAT_TYPE;
  std::memcpy(&f.compressionFourCC, cc, 4);
  return f;
}

// The record holds the bare pointer, so the object behind p has to live through the call. The size
// is whatever the caller claims: several tests pass one that is too small to see the query
// refused.
L1QueryValue Record(void* p, uint32_t size) {
  L1QueryValue v{VEK_QID_TYPE_RECORD, size, {}};
  v.value.ptr = p;
  return v;
}

// The value is stored as a signed 64-bit number whatever type is named. That lets a test send the
// same number under a fitting and an unfitting type, such as 7 and 0x0c for a Cluster duration,
// and see the second refused.
L1QueryValue Number(uint32_t type, int64_t n) {
  L1QueryValue v{type, 8, {}};
  v.value.i64 = n;
  return v;
}

// A one-byte switch.
L1QueryValue Flag(uint8_t on) {
  L1QueryValue v{VEK_QID_TYPE_SMALL, 1, {}};
  v.value.u8 = on;
  return v;
}

// A writer on a scratch file with one title selected.
class Engine {
 public:
  // Non-fatal EXPECTs are used because a fatal assertion needs to return, which googletest does
  // not support in a constructor. If creation fails, w stays null and the rest is skipped. The
  // seed is set before the first title is added, so that identifiers drawn from then on repeat
  // from run to run.
  explicit Engine(const std::string& name = "engine.mkv") {
    path = vektest::ScratchDir() + "/" + name;
    EXPECT_EQ(MkvWriterCreateOnFile(&w, path.c_str(), nullptr), QUOR_OK);
    if (!w) return;
    MkvWriterSeedForTesting(w, 42);
    int count = 0;
    EXPECT_EQ(MkvWriterAddTitle(w, &count), QUOR_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(MkvWriterSetTitle(w, 0), QUOR_OK);
  }
  // Covers tests that never call Close and those that leave early through a failed ASSERT. The
  // result is not looked at here; tests that care about it call Close themselves.
  ~Engine() {
    if (w) MkvWriterClose(w);
  }
  // Has to run before the file is read back. The pointer is cleared even if the close fails, so
  // the destructor cannot close the writer a second time.
  void Close() {
    EXPECT_EQ(MkvWriterClose(w), QUOR_OK);
    w = nullptr;
  }
  // The type is Matroska's TrackType: 1 video, 2 audio, 17 subtitle. n counts from 0 within that
  // type in the order the tracks were added, so the second audio track is (2, 1) even when a video
  // track comes before it. The result is null when there is no such track.
  EbmlNode* Track(uint64_t type, uint32_t n) {
    return MkvWriterTrackByType(w, MkvWriterCurrentSegment(w), type, n);
  }
  // The index counts only children with the same id, from 0. Asking for one past the last is how
  // the tests prove that nothing extra was added, since the answer is then null.
  EbmlNode* Child(EbmlNode* n, uint32_t id, uint32_t index = 0) {
    return MkvWriterChild(w, n, id, index);
  }
  // All one-bits stand for a missing element. The getter's error is ignored on purpose: this
  // relies on it leaving v alone when the child is not there, so an absent value never looks like
  // a real 0.
  uint64_t UInt(EbmlNode* parent, uint32_t id) {
    uint64_t v = ~uint64_t{0};
    EbmlNodeGetUInt(Child(parent, id), &v);
    return v;
  }
  // Works like UInt, with -1 as the mark of a missing element. The values read through it are
  // rates and durations, which are not negative.
  float Float(EbmlNode* parent, uint32_t id) {
    float v = -1;
    EbmlNodeGetFloat(Child(parent, id), &v);
    return v;
  }
  // The string is built from the stored length and not up to a zero byte, so binary values with
  // zeros in them compare correctly. The text for a missing element keeps it apart from one that
  // is present but empty.
  std::string Text(EbmlNode* parent, uint32_t id) {
    const uint8_t* d = nullptr;
    uint32_t n = 0;
    if (EbmlNodeGetBytes(Child(parent, id), &d, &n) != QUOR_OK) return "<none>";
    return std::string(reinterpret_cast<const char*>(d), n);
  }
  // Times and durations are in units of 100 ns, so the default duration of 400000 is 40 ms. The
  // payload lives only until this returns, so the tests using it depend on the writer not reading
  // the caller's buffer later. A change the writer makes to the record's time is lost here.
  QuorError Block(int type, int stream, int64_t time, uint32_t flags = 0, uint32_t size = 100,
                  int64_t duration = 400000) {
    std::vector<uint8_t> data(size, 0x5A);
    L1Block b{};
    b.data = data.data();
    b.size = size;
    b.time = time;
    b.duration = duration;
    b.flags = flags;
    return MkvWriterWriteNextBlock(w, type, stream, &b);
  }
  // The value comes in as a copy, so a test can pass a temporary made by Record, Number or Flag.
  // The extra value is an output: a query that has something to give back, such as an attachment's
  // UID, puts it there.
  QuorError SetInfo(uint32_t qid, L1QueryValue v, int index = 0, L1QueryValue* extra = nullptr) {
    return MkvWriterSetInfo(w, qid, &v, index, extra);
  }

  std::string path;
  MkvWriter* w = nullptr;
};

// The findings are joined into one string, so that a comparison with "" prints each of them when
// it fails. The writer must be closed first, or mkvinfo would read an unfinished file.
std::string Problems(const std::string& path) {
  std::vector<std::string> problems;
  vektest::Mkvinfo(path, &problems);
  std::string s;
  for (const auto& p : problems) s += p + "\n";
  return s;
}

// ---- Tracks ----------------------------------------------------------------------------------

TEST(MkvWriterTracks, VideoCodecIdsNamesAndDefaultDurations) {
  Engine e;
  L1VideoFormat avc = Video(25, 1, FOURCC_AVC1);
  L1VideoFormat hevc = Video(30000, 1001, FOURCC_HEVC);
  // This code has no CodecID of its own in the writer, so it stands for the fallback: the generic
  // V_MS/VFW/FOURCC.
  L1VideoFormat other = Video(25, 1, VekFourCC('X', 'V', 'I', 'D'));
  L1VideoFormat asp = Video(25, 1, FOURCC_KW50);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_VIDEO, &avc), QUOR_OK);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_VIDEO, &hevc), QUOR_OK);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_VIDEO, &other), QUOR_OK);
  EbmlNode* t0 = e.Track(1, 0);
  EbmlNode* t1 = e.Track(1, 1);
  EbmlNode* t2 = e.Track(1, 2);
  EXPECT_EQ(e.Text(t0, kIdCodecId), "V_MPEG4/ISO/AVC");
  EXPECT_EQ(e.Text(t0, kIdCodecName), "QuorPlus");
  EXPECT_EQ(e.Child(t0, kIdCodecPrivate), nullptr);
  // DefaultDuration is in nanoseconds: 1e9 * scale / rate, here 1e9 / 25. The default flag is 1 on
  // the first video track and 0 on the second.
  EXPECT_EQ(e.UInt(t0, kIdDefaultDuration), 40000000u);
  EXPECT_EQ(e.UInt(t0, kIdFlagDefault), 1u);
  EXPECT_EQ(e.Text(t1, kIdCodecId), "V_MPEGH/ISO/HEVC");
  EXPECT_EQ(e.Text(t1, kIdCodecName), "QuorHEVC");
  EXPECT_NE(e.Child(t1, kIdCodecPrivate), nullptr);  // the bitmap header until replaced
  // 1e9 * 1001 / 30000 is 33366666.67, and the fraction is cut off, not rounded.
  EXPECT_EQ(e.UInt(t1, kIdDefaultDuration), 33366666u);
  EXPECT_EQ(e.UInt(t1, kIdFlagDefault), 0u);
  EXPECT_EQ(e.Text(t2, kIdCodecId), "V_MS/VFW/FOURCC");
  EXPECT_EQ(e.Text(t2, kIdLanguage), "eng");
  // MPEG-4 part 2 ('KW50') gets the CodecID decoders know, and no bitmap header.
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_VIDEO, &asp), QUOR_OK);
  EbmlNode* t3 = e.Track(1, 3);
  EXPECT_EQ(e.Text(t3, kIdCodecId), "V_MPEG4/ISO/ASP");
  EXPECT_EQ(e.Child(t3, kIdCodecPrivate), nullptr);
  // MPEG-1 and MPEG-2 video ('MPG1', 'MPG2') likewise; their sequence header comes as the
  // codec private data.
  L1VideoFormat mpeg1 = Video(25, 1, FOURCC_MPG1);
  L1VideoFormat mpeg2 = Video(30000, 1001, FOURCC_MPG2);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_VIDEO, &mpeg1), QUOR_OK);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_VIDEO, &mpeg2), QUOR_OK);
  EbmlNode* t4 = e.Track(1, 4);
  EbmlNode* t5 = e.Track(1, 5);
  EXPECT_EQ(e.Text(t4, kIdCodecId), "V_MPEG1");
  EXPECT_EQ(e.Child(t4, kIdCodecPrivate), nullptr);
  EXPECT_EQ(e.Text(t5, kIdCodecId), "V_MPEG2");
  EXPECT_EQ(e.Child(t5, kIdCodecPrivate), nullptr);
  EXPECT_EQ(e.UInt(t5, kIdDefaultDuration), 33366666u);
}

TEST(MkvWriterTracks, AudioCodecIdsAndDefaultDurations) {
  struct Case {
    uint16_t tag;
    uint32_t rate;
    uint16_t blockAlign;
    const char* codec;
    uint64_t defaultDuration;  // ~0: none
    uint16_t headLayer = 0;    // MPEG1WAVEFORMAT fwHeadLayer (1, 2 or 4); 0: no tail
  };
  // Equal to what Engine::UInt returns for a missing element, so the PCM case checks that no
  // DefaultDuration was written at all.
  const uint64_t none = ~uint64_t{0};
  for (const Case& c :
       {// Layer III: 1152 samples in MPEG-1, 576 in MPEG-2 (22.05 kHz) and 2.5 (8 kHz).
        Case{0x55, 44100, 0, "A_MPEG/L3", 26122448}, Case{0x55, 22050, 0, "A_MPEG/L3", 26122448},
        Case{0x55, 8000, 0, "A_MPEG/L3", 72000000},
        // The muxer's block align of 1 with the layer in the format's tail: MPEG-2 layer II
        // at 24 kHz has 1152 samples too, layer I 384.
        Case{0x50, 24000, 1, "A_MPEG/L2", 48000000, 2},
        Case{0x50, 48000, 1, "A_MPEG/L1", 8000000, 1},
        Case{0x50, 48000, 1152, "A_MPEG/L2", 24000000},
        Case{0x50, 48000, 384, "A_MPEG/L1", 8000000}, Case{0x2000, 48000, 1536, "A_AC3", 32000000},
        // An AAC frame is 1024 samples, not one block-align unit.
        Case{0xFF, 48000, 1, "A_AAC", 21333333},
        // PCM blocks have no fixed length.
        Case{0x0001, 48000, 4, "A_PCM/INT/LIT", none}}) {
    Engine e;
    L1AudioFormat f = Audio(c.tag, c.rate, c.blockAlign, c.tag == 1 ? 16 : 0);
    if (c.headLayer != 0) {
      // The tail is the 22 bytes that MPEG1WAVEFORMAT adds to WAVEFORMATEX. The layer is its first
      // field, a little-endian 16-bit word, and as the values go up to 4, setting the low byte is
      // enough.
      f.extraSize = 22;
      f.extra[0] = static_cast<uint8_t>(c.headLayer);
    }
    ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_AUDIO, &f), QUOR_OK) << c.codec;
    EbmlNode* t = e.Track(2, 0);
    EXPECT_EQ(e.Text(t, kIdCodecId), c.codec);
    EXPECT_EQ(e.UInt(t, kIdDefaultDuration), c.defaultDuration) << c.codec;
    EbmlNode* audio = e.Child(t, kIdAudio);
    // 0xB5 is SamplingFrequency, which holds the rate in Hz as a float, and 0x6264 below is
    // BitDepth.
    EXPECT_EQ(e.Float(audio, 0xB5), static_cast<float>(c.rate));
    EXPECT_EQ(e.Child(audio, 0x6264) != nullptr, c.tag == 1);  // BitDepth only when known
  }
}

// A format tag without a CodecID is turned down before any track is made, as the empty track
// lookup shows. The caller gets an error at once and not a file with a track that players cannot
// name.
TEST(MkvWriterTracks, AnAudioFormatWithoutCodecIdIsRefused) {
  Engine e;
  L1AudioFormat f = Audio(0x1234, 48000, 1);
  EXPECT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_AUDIO, &f), QUOR_ERR_UNSUPPORTED);
  EXPECT_EQ(e.Track(2, 0), nullptr);
  L1AudioFormat unknown = Audio(0xFFFF, 48000, 1);
  EXPECT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_AUDIO, &unknown), QUOR_ERR_UNSUPPORTED);
}

TEST(MkvWriterTracks, SubtitleCodecIdsAndDefaults) {
  Engine e;
  // The last code is one the writer does not know. It is still accepted and falls back to plain
  // UTF-8 text, unlike an unknown audio format, which is refused.
  for (const char* cc : {"UTF8", "SSA\0", "ASS\0", "BMP\0", "VSUB", "XYZW"}) {
    L1SubtitleFormat f = Subtitle(cc);
    ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_SUBTITLE, &f), QUOR_OK);
  }
  const char* want[] = {"S_TEXT/UTF8", "S_TEXT/SSA", "S_TEXT/ASS",
                        "S_IMAGE/BMP", "S_VOBSUB",   "S_TEXT/UTF8"};
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(e.Text(e.Track(17, i), kIdCodecId), want[i]);
    EXPECT_EQ(e.UInt(e.Track(17, i), kIdFlagDefault), i == 0 ? 1u : 0u);
    // Subtitle events have no regular length, so no default duration is written for them.
    EXPECT_EQ(e.Child(e.Track(17, i), kIdDefaultDuration), nullptr);
  }
  // The pointer is there only to be non-null: it does not point to a format record, and a stream
  // kind of 5 must be accepted without being read as one.
  EXPECT_EQ(MkvWriterAddStream(e.w, 5, &want), QUOR_OK);  // other kinds add nothing
}

// Filling the track table to its end and then going one over checks both sides of the limit. The
// refused call must not leave a track behind, so the lookup at MKV_MAX_TRACKS has to come back
// null.
TEST(MkvWriterLimits, TracksAndTitlesBeyondTheTablesAreRefused) {
  Engine e;
  L1SubtitleFormat f = Subtitle("UTF8");
  for (uint32_t i = 0; i < MKV_MAX_TRACKS; ++i) {
    ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_SUBTITLE, &f), QUOR_OK) << i;
  }
  EXPECT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_SUBTITLE, &f), QUOR_ERR_OUT_OF_RANGE);
  EXPECT_EQ(e.Track(17, MKV_MAX_TRACKS), nullptr);
  // The highest TrackNumber still carries its times.
  EXPECT_EQ(e.Block(L1_BLOCK_SUBTITLE, MKV_MAX_TRACKS - 1, 0), QUOR_OK);
  int count = 0;
  // Starts at 1 because Engine has already added the first title. Titles are numbered from 0, so
  // MKV_MAX_TITLES - 1 is the last that can be selected.
  for (uint32_t t = 1; t < MKV_MAX_TITLES; ++t) ASSERT_EQ(MkvWriterAddTitle(e.w, &count), QUOR_OK);
  EXPECT_EQ(count, static_cast<int>(MKV_MAX_TITLES));
  EXPECT_EQ(MkvWriterAddTitle(e.w, &count), QUOR_ERR_OUT_OF_RANGE);
  EXPECT_EQ(MkvWriterSetTitle(e.w, MKV_MAX_TITLES), QUOR_ERR_GENERAL);
  EXPECT_EQ(MkvWriterSetTitle(e.w, MKV_MAX_TITLES - 1), QUOR_OK);
}

// A writer may be created with no path at all; the output can be named later through a query.
// Selecting a title before one exists is an error, and the null-handle calls return their own
// codes, which differ between SetTitle and AddTitle.
TEST(MkvWriterLimits, SetTitleBeforeAnyTitleAndNullHandles) {
  MkvWriter* w = nullptr;
  ASSERT_EQ(MkvWriterCreateOnFile(&w, nullptr, nullptr), QUOR_OK);
  EXPECT_EQ(MkvWriterSetTitle(w, 0), QUOR_ERR_GENERAL);
  EXPECT_EQ(MkvWriterSetTitle(nullptr, 0), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(MkvWriterAddTitle(nullptr, nullptr), QUOR_ERR_GENERAL);
  // Never given a title, the writer never loaded its schema.
  EXPECT_EQ(w->schema, nullptr);
  EXPECT_EQ(MkvWriterClose(w), QUOR_OK);
}

// ---- Query ids ---------------------------------------------------------------------------------

TEST(MkvWriterQueries, InterleaveRecordsAndLacedAudio) {
  Engine e;
  L1AudioFormat f = Audio(WAVE_FORMAT_TAG_AC3, 48000, 1536);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_AUDIO, &f), QUOR_OK);
  // GetInfo puts a pointer to a record of the writer's own into v. Each record is read before the
  // next query goes out, so the test does not depend on an earlier one staying unchanged.
  L1QueryValue v{};
  ASSERT_EQ(MkvWrite_GetInfo(e.w, VEK_QID_INTERLEAVE_VID_INFO, &v, 0), QUOR_OK);
  const L1InterleaveInfo* video = static_cast<const L1InterleaveInfo*>(v.value.ptr);
  // In 100 ns units this is a head start of 100 ms for video. Audio without lacing asks for none.
  EXPECT_EQ(video->startDelay, 1000000);
  EXPECT_EQ(video->separateBlocks, 1u);
  EXPECT_EQ(video->interleaveClass, 0u);
  ASSERT_EQ(MkvWrite_GetInfo(e.w, VEK_QID_INTERLEAVE_AUD_INFO, &v, 0), QUOR_OK);
  EXPECT_EQ(static_cast<const L1InterleaveInfo*>(v.value.ptr)->startDelay, 0);
  EXPECT_EQ(static_cast<const L1InterleaveInfo*>(v.value.ptr)->interleaveClass, 5u);
  // Four frames to a block. The query takes effect at once in two places: the audio start delay
  // rises from 0 to 250 ms, and FlagLacing on the track becomes 1.
  MkvLaceInfo lace{MKV_LACING_FIXED, 4};
  ASSERT_EQ(e.SetInfo(VEK_QID_LACEINFO, Record(&lace, sizeof(lace)), 0), QUOR_OK);
  ASSERT_EQ(MkvWrite_GetInfo(e.w, VEK_QID_INTERLEAVE_AUD_INFO, &v, 0), QUOR_OK);
  EXPECT_EQ(static_cast<const L1InterleaveInfo*>(v.value.ptr)->startDelay, 2500000);
  EXPECT_EQ(e.UInt(e.Track(2, 0), kIdFlagLacing), 1u);
  ASSERT_EQ(MkvWrite_GetInfo(e.w, VEK_QID_INTERLEAVE_SUB_INFO, &v, 0), QUOR_OK);
  EXPECT_EQ(static_cast<const L1InterleaveInfo*>(v.value.ptr)->interleaveClass, 5u);
}

TEST(MkvWriterQueries, TrackVitalsAndUnknownIds) {
  Engine e;
  L1VideoFormat f = Video(25, 1);
  int count = 0;
  // A second title is added and selected before the stream is, so that the video track belongs to
  // title 1 and title 0 has none. The lookups below can then tell the two titles apart.
  ASSERT_EQ(MkvWriterAddTitle(e.w, &count), QUOR_OK);
  ASSERT_EQ(MkvWriterSetTitle(e.w, 1), QUOR_OK);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_VIDEO, &f), QUOR_OK);
  L1QueryValue size{};
  ASSERT_EQ(MkvWrite_GetInfo(e.w, VEK_QID_TRACK_VITALS_SIZE, &size, 0), QUOR_OK);
  EXPECT_EQ(size.value.u32, 32u);
  uint8_t buffer[32] = {};
  L1QueryValue v = Record(buffer, sizeof(buffer));
  // The index carries the title in its upper 16 bits and the track in its lower 16: 65536 is 1 <<
  // 16, title 1 and track 0. The title comes from the index and not from the current selection, so
  // index 0 fails below although title 1 is selected.
  ASSERT_EQ(MkvWrite_GetInfo(e.w, VEK_QID_TRACK_VITALS, &v, 65536), QUOR_OK);
  // The reply is copied into a real structure before it is read, because a plain byte array need
  // not have the alignment that the structure's 64-bit field wants.
  MkvTrackVitals vitals;
  std::memcpy(&vitals, buffer, sizeof(vitals));
  EXPECT_EQ(vitals.trackUid, e.UInt(e.Track(1, 0), 0x73C5));
  const uint8_t* uid = nullptr;
  uint32_t n = 0;
  // 0x73A4 is the SegmentUID, 16 bytes long. The vitals must hold the same bytes that the
  // Segment's Info carries, or another file linking to this track would point nowhere.
  ASSERT_EQ(EbmlNodeGetBytes(e.Child(e.Child(MkvWriterCurrentSegment(e.w), MKV_ID_INFO), 0x73A4),
                             &uid, &n),
            QUOR_OK);
  EXPECT_EQ(std::memcmp(vitals.segmentUid, uid, 16), 0);
  // Title 0 has no video track; a short buffer is refused before anything is written.
  EXPECT_EQ(MkvWrite_GetInfo(e.w, VEK_QID_TRACK_VITALS, &v, 0), QUOR_ERR_GENERAL);
  L1QueryValue shortBuffer = Record(buffer, 20);
  EXPECT_EQ(MkvWrite_GetInfo(e.w, VEK_QID_TRACK_VITALS, &shortBuffer, 65536), QUOR_ERR_BUFFER_SIZE);
  // Odd but recognizable contents: a query that the writer does not answer returns QUOR_OK on the
  // get side and must leave them as they were. Callers therefore cannot take QUOR_OK to mean that
  // a value came back. Setting the same id is refused.
  L1QueryValue untouched{7, 9, {}};
  untouched.value.u64 = 1234;
  EXPECT_EQ(MkvWrite_GetInfo(e.w, VEK_QID_GET_FORMAT_VERSION, &untouched, 0), QUOR_OK);
  EXPECT_EQ(untouched.value.u64, 1234u);
  EXPECT_EQ(untouched.valueType, 7u);
  EXPECT_EQ(e.SetInfo(VEK_QID_GET_FORMAT_VERSION, untouched), QUOR_ERR_INVALID_ARG);
}

// The codec private data overrides what AddStream took from the format record. The default
// duration follows the coded rate and not the output rate: in the case of 24000 Hz coded and 48000
// Hz output, 1024 samples last 42666666 ns.
TEST(MkvWriterQueries, AudioSpecificConfigSetsTheSamplingFrequencies) {
  struct Case {
    std::vector<uint8_t> asc;
    float rate;
    float output;  // 0: left as AddStream set it
  };
  for (const Case& c :
       {Case{{0x12, 0x10}, 44100, 44100}, Case{{0x13, 0x10, 0x56, 0xE5, 0x98}, 24000, 48000},
        Case{{0x17, 0x80, 0x00, 0xC0, 0x00}, 384, 0}}) {
    Engine e;
    // 32000 Hz is not among the rates expected below, so a value that the query failed to replace
    // shows up. The last case gives no output rate, and there 32000 must remain.
    L1AudioFormat f = Audio(WAVE_FORMAT_TAG_AAC, 32000, 1);
    ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_AUDIO, &f), QUOR_OK);
    // Record needs a pointer to non-const, so the case's bytes are copied. The untouched original
    // then serves as the reference when the stored private data is compared byte for byte.
    std::vector<uint8_t> asc = c.asc;
    ASSERT_EQ(e.SetInfo(VEK_QID_AUDIO_CODEC_PRIVATE_DATA, Record(asc.data(), asc.size())), QUOR_OK);
    EbmlNode* track = e.Track(2, 0);
    EbmlNode* audio = e.Child(track, kIdAudio);
    EXPECT_EQ(e.Float(audio, 0xB5), c.rate);
    EXPECT_EQ(e.Float(audio, 0x78B5), c.output != 0 ? c.output : 32000.0f);
    EXPECT_EQ(e.UInt(track, kIdDefaultDuration), static_cast<uint64_t>(1024.0 * 1e9 / c.rate));
    const uint8_t* d = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(EbmlNodeGetBytes(e.Child(track, kIdCodecPrivate), &d, &n), QUOR_OK);
    EXPECT_EQ(std::vector<uint8_t>(d, d + n), c.asc);
  }
}

TEST(MkvWriterQueries, SettingsNamesLanguagesAndEndOfStream) {
  Engine e;
  L1VideoFormat v = Video(25, 1);
  L1AudioFormat a = Audio(WAVE_FORMAT_TAG_AC3, 48000, 1536);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_VIDEO, &v), QUOR_OK);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_AUDIO, &a), QUOR_OK);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_AUDIO, &a), QUOR_OK);
  // Two seconds in 100 ns units. A duration in time and one in frames exclude each other: while
  // the time is set, frames are refused, and setting the time to 0 releases it so that 25 frames
  // are accepted.
  EXPECT_EQ(e.SetInfo(VEK_QID_MKV_SET_CLUSTER_DURATION_QUORTIME, Number(7, 20000000)), QUOR_OK);
  EXPECT_EQ(e.SetInfo(VEK_QID_MKV_SET_CLUSTER_DURATION_FRAMES, Number(7, 25)), QUOR_ERR_GENERAL);
  EXPECT_EQ(e.SetInfo(VEK_QID_MKV_SET_CLUSTER_DURATION_QUORTIME, Number(7, 0)), QUOR_OK);
  EXPECT_EQ(e.SetInfo(VEK_QID_MKV_SET_CLUSTER_DURATION_FRAMES, Number(7, 25)), QUOR_OK);
  EXPECT_EQ(e.SetInfo(VEK_QID_MKV_SET_CLUSTER_DURATION_FRAMES, Number(0x0c, 25)),
            QUOR_ERR_INVALID_ARG);

  // The record is zeroed first, so the language field is an empty string. That makes the track's
  // language "und" and not the "eng" a new track starts with.
  MkvStreamNameProp prop{};
  std::strcpy(prop.name, "Commentary");
  ASSERT_EQ(e.SetInfo(VEK_QID_SET_AUD_STREAMNAME_PROP, Record(&prop, sizeof(prop)), 1), QUOR_OK);
  EXPECT_EQ(e.Text(e.Track(2, 1), kIdName), "Commentary");
  EXPECT_EQ(e.Text(e.Track(2, 1), kIdLanguage), "und");
  // Fields that fill their whole room without a terminator are read no further.
  std::memset(&prop, 'a', MKV_STREAM_LANGUAGE_SIZE);
  std::memset(prop.name, 'n', sizeof(prop.name));
  ASSERT_EQ(e.SetInfo(VEK_QID_SET_AUD_STREAMNAME_PROP, Record(&prop, sizeof(prop)), 0), QUOR_OK);
  EXPECT_EQ(e.Text(e.Track(2, 0), kIdLanguage), std::string(12, 'a'));
  EXPECT_EQ(e.Text(e.Track(2, 0), kIdName), std::string(512, 'n'));
  // A record one byte short is refused whole. The next call uses index 2, where the two audio
  // tracks have indexes 0 and 1.
  EXPECT_EQ(e.SetInfo(VEK_QID_SET_AUD_STREAMNAME_PROP, Record(&prop, sizeof(prop) - 1), 0),
            QUOR_ERR_GENERAL);
  EXPECT_EQ(e.SetInfo(VEK_QID_SET_AUD_STREAMNAME_PROP, Record(&prop, sizeof(prop)), 2),
            QUOR_ERR_GENERAL);

  char codec[] = "A_EAC3";
  // sizeof counts the terminator as part of the size, yet the stored CodecID must not contain it.
  L1QueryValue text{VEK_QID_TYPE_TEXT, sizeof(codec), {}};
  text.value.ptr = codec;
  ASSERT_EQ(e.SetInfo(VEK_QID_AUD_CODEC_ID, text, 1), QUOR_OK);
  EXPECT_EQ(e.Text(e.Track(2, 1), kIdCodecId), "A_EAC3");
  // A text is read no further than the record's size.
  char unterminated[4] = {'A', '_', 'D', 'X'};
  L1QueryValue cut{VEK_QID_TYPE_TEXT, 3, {}};
  cut.value.ptr = unterminated;
  ASSERT_EQ(e.SetInfo(VEK_QID_AUD_CODEC_ID, cut, 1), QUOR_OK);
  EXPECT_EQ(e.Text(e.Track(2, 1), kIdCodecId), "A_D");

  // A named schema file is never loaded.
  char schema[] = "my.schema";
  L1QueryValue edtd{VEK_QID_TYPE_TEXT, sizeof(schema), {}};
  edtd.value.ptr = schema;
  EXPECT_EQ(e.SetInfo(VEK_QID_EDTD, edtd), QUOR_ERR_INVALID_ARG);

  // Here the stream kind sits in the value itself and not behind a pointer, although the type is a
  // record. The index then counts within that kind.
  L1QueryValue eos{VEK_QID_TYPE_RECORD, 1, {}};
  eos.value.u8 = L1_BLOCK_AUDIO;
  ASSERT_EQ(e.SetInfo(VEK_QID_SET_STREAM_EOS, eos, 0), QUOR_OK);
  EXPECT_EQ(MkvWriterCurrentTitle(e.w)->endOfStream[2], 1u);  // audio 0 is TrackNumber 2
  // There is no third audio track, so no end-of-stream mark can be set for it.
  EXPECT_EQ(e.SetInfo(VEK_QID_SET_STREAM_EOS, eos, 2), QUOR_ERR_GENERAL);
  EXPECT_EQ(MkvWriterSetInfo(e.w, VEK_QID_SET_STREAM_EOS, nullptr, 0, nullptr),
            QUOR_ERR_INVALID_ARG);
}

// Index -1 addresses the subtitle track added last, so the first of the two must stay without a
// link. Sending the query again adds a second AttachmentLink (0x7446) next to the first and
// replaces nothing.
TEST(MkvWriterQueries, SubtitleAttachmentLinkOfTheLastSubtitle) {
  Engine e;
  L1SubtitleFormat f = Subtitle("UTF8");
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_SUBTITLE, &f), QUOR_OK);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_SUBTITLE, &f), QUOR_OK);
  ASSERT_EQ(e.SetInfo(VEK_QID_SET_SUB_ATTACHMENT_LINK, Number(8, 77), -1), QUOR_OK);
  ASSERT_EQ(e.SetInfo(VEK_QID_SET_SUB_ATTACHMENT_LINK, Number(8, 78), -1), QUOR_OK);
  EXPECT_EQ(e.Child(e.Track(17, 0), 0x7446), nullptr);
  EXPECT_EQ(e.UInt(e.Track(17, 1), 0x7446), 77u);
  uint64_t second = 0;
  EbmlNodeGetUInt(e.Child(e.Track(17, 1), 0x7446, 1), &second);
  EXPECT_EQ(second, 78u);
}

// ---- Blocks, clusters and cues -----------------------------------------------------------------

TEST(MkvWriterBlocks, TimesAreRoundedToMillisecondsInTheRecord) {
  Engine e;
  L1SubtitleFormat f = Subtitle("UTF8");
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_SUBTITLE, &f), QUOR_OK);
  std::vector<uint8_t> data(4, 'x');
  // The writer rounds to the nearest millisecond and writes the result back into the caller's
  // record: 1234.5678 ms becomes 1235 ms, and 1234.4999 ms becomes 1234 ms. The record is built
  // here and not by Engine::Block, which would discard the change.
  for (const auto& c : {std::pair<int64_t, int64_t>{12345678, 12350000},
                        std::pair<int64_t, int64_t>{12344999, 12340000}}) {
    L1Block b{};
    b.data = data.data();
    b.size = 4;
    b.time = c.first;
    ASSERT_EQ(MkvWriterWriteNextBlock(e.w, L1_BLOCK_SUBTITLE, 0, &b), QUOR_OK);
    EXPECT_EQ(b.time, c.second);
  }
}

TEST(MkvWriterBlocks, RelativeTimecodeRange) {
  Engine e;
  L1SubtitleFormat f = Subtitle("UTF8");
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_SUBTITLE, &f), QUOR_OK);
  std::vector<uint8_t> data(8, 1);
  L1Block b{};
  b.data = data.data();
  b.size = 8;
  // The first block opens a Cluster at 40 s.
  b.time = 400000000;
  ASSERT_EQ(MkvWriterWriteNextBlock(e.w, L1_BLOCK_SUBTITLE, 0, &b), QUOR_OK);
  EbmlNode* cluster = e.w->document->currentCluster;
  ASSERT_NE(cluster, nullptr);
  EbmlNode* track = e.Track(17, 0);
  // A block stores its time as a signed 16-bit offset from its Cluster, so with 40000 ms as origin
  // the reachable times run from 7232 to 72767 ms. One millisecond beyond either end must be
  // refused, since the offset would wrap round to the other sign.
  for (const auto& c : {std::pair<int64_t, QuorError>{40000 + 32767, QUOR_OK},
                        std::pair<int64_t, QuorError>{40000 + 32768, QUOR_ERR_OUT_OF_RANGE},
                        std::pair<int64_t, QuorError>{40000 - 32768, QUOR_OK},
                        std::pair<int64_t, QuorError>{40000 - 32769, QUOR_ERR_OUT_OF_RANGE}}) {
    b.time = c.first * 10000;
    // The block is put straight into the chosen Cluster. Going through MkvWriterWriteNextBlock
    // would leave the choice of Cluster to the writer, and the out-of-range cases might never come
    // up.
    EXPECT_EQ(MkvWriterPutBlock(e.w, track, cluster, 1000000, &b), c.second) << c.first;
  }
  EXPECT_EQ(MkvWriterPutBlock(e.w, nullptr, cluster, 1000000, &b), QUOR_ERR_INVALID_ARG);
  // Blocks go only into the open Cluster.
  EbmlNode* other = EbmlNodeCreate(MKV_ID_CLUSTER, e.w->schema, e.w->iterator, nullptr);
  ASSERT_NE(MkvWriterAddUInt(e.w, other, MKV_ID_TIMECODE, 40000), nullptr);
  b.time = 400000000;
  EXPECT_EQ(MkvWriterPutBlock(e.w, track, other, 1000000, &b), QUOR_ERR_INVALID_ARG);
  EbmlTreeFree(other, e.w->schema, e.w->iterator, nullptr);
}

// The blocks of the first Segment as {track, absolute time, flags, has ReferenceBlock,
// BlockDuration or -1}, with the Cluster index.
struct SeenBlock {
  uint64_t track;
  int64_t time;
  int flags;
  bool reference;
  // Stays -1 when the group has no BlockDuration, which is different from a duration that was
  // written as 0.
  int64_t duration;
  size_t cluster;
};

std::vector<SeenBlock> Blocks(const std::string& path) {
  std::vector<SeenBlock> out;
  mkvtest::EbmlFile f(path);
  mkvtest::Element segment;
  // A file without a Segment gives an empty list, so callers check the size before they index into
  // it.
  if (!f.FirstSegment(&segment)) return out;
  size_t index = 0;
  // Two levels are walked: the Segment's Clusters (0x1F43B675) and in them the BlockGroups (0xA0).
  // SimpleBlocks are not collected, so a test that counts entries counts BlockGroups.
  for (const mkvtest::Element& c : f.Children(segment)) {
    if (c.id != 0x1F43B675) continue;
    uint64_t tc = 0;
    for (const mkvtest::Element& g : f.Children(c)) {
      // The Cluster's timecode (0xE7) is picked up in passing, so it has to come before the
      // groups. With the order reversed, the times would be counted from 0.
      if (g.id == 0xE7) tc = f.UInt(g);
      if (g.id != 0xA0) continue;
      SeenBlock s{0, 0, 0, false, -1, index};
      for (const mkvtest::Element& x : f.Children(g)) {
        if (x.id == 0xA1) {
          const uint8_t* b = f.Data(x);
          // The track number is a one-byte EBML number, and the mask takes off its marker bit.
          // This covers numbers up to 126; a longer form would be misread here.
          s.track = b[0] & 0x7F;
          // Two big-endian bytes that must be read as signed. With a Cluster at 2000 ms and the
          // bytes FF F6, the offset is -10 and the block's time 1990 ms; without the cast it would
          // be 67526.
          s.time = static_cast<int64_t>(tc) + static_cast<int16_t>((b[1] << 8) | b[2]);
          s.flags = b[3];
        }
        if (x.id == 0xFB) s.reference = true;
        if (x.id == 0x9B) s.duration = static_cast<int64_t>(f.UInt(x));
      }
      out.push_back(s);
    }
    // Counts each Cluster, even one that holds no group, so the index is the Cluster's true
    // position in the Segment.
    ++index;
  }
  return out;
}

// 0x10 is the key frame flag of the input record and 0x80 the key bit in the written block. Two
// video key frames at 0 and 80 ms give two Clusters with a cue each. A video block without the
// flag refers back to an earlier one; audio blocks neither refer back nor carry the bit.
TEST(MkvWriterBlocks, KeyFramesStartClustersAndReferenceTheirPredecessors) {
  Engine e("keys.mkv");
  L1VideoFormat v = Video(25, 1);
  L1AudioFormat a = Audio(WAVE_FORMAT_TAG_AC3, 48000, 1536);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_VIDEO, &v), QUOR_OK);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_AUDIO, &a), QUOR_OK);
  ASSERT_EQ(e.Block(L1_BLOCK_VIDEO, 0, 0, 0x10), QUOR_OK);
  ASSERT_EQ(e.Block(L1_BLOCK_AUDIO, 0, 0, 0x10), QUOR_OK);  // audio key flags split nothing
  ASSERT_EQ(e.Block(L1_BLOCK_VIDEO, 0, 400000, 0), QUOR_OK);
  ASSERT_EQ(e.Block(L1_BLOCK_VIDEO, 0, 800000, 0x11), QUOR_OK);  // key bit with other flags
  ASSERT_EQ(e.Block(L1_BLOCK_VIDEO, 0, 1200000, 0), QUOR_OK);
  // Finishing writes out what is still held, and the cues with it; the file is readable only after
  // this and the close.
  ASSERT_EQ(MkvWriterFinishTitle(e.w), QUOR_OK);
  e.Close();
  EXPECT_EQ(Problems(e.path), "");
  const std::vector<SeenBlock> b = Blocks(e.path);
  ASSERT_EQ(b.size(), 5u);
  EXPECT_EQ(b[0].flags, 0x80);
  EXPECT_FALSE(b[0].reference);
  EXPECT_EQ(b[1].flags, 0x00);  // audio never carries the key bit
  EXPECT_FALSE(b[1].reference);
  EXPECT_TRUE(b[2].reference);
  EXPECT_EQ(b[3].cluster, 1u);
  EXPECT_EQ(b[3].flags, 0x80);
  EXPECT_EQ(b[4].cluster, 1u);
  EXPECT_EQ(b[4].duration, 40);
  const mkvtest::CueCheck cues = mkvtest::CheckCues(e.path);
  EXPECT_EQ(cues.cues, 2u);
  EXPECT_TRUE(cues.problems.empty());
}

// The track's default is 40 ms. With writing of durations switched off, the first block matches it
// and is written without one (-1). The second has 80 ms and the third 0, and since a reader would
// wrongly assume 40 ms for them, both are written out.
TEST(MkvWriterBlocks, DurationsLeftOutOnlyWhenAskedAndEqualToTheDefault) {
  Engine e("durations.mkv");
  L1VideoFormat v = Video(25, 1);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_VIDEO, &v), QUOR_OK);
  ASSERT_EQ(e.SetInfo(VEK_QID_MKV_SET_WRITE_BLOCK_DURATIONS, Flag(0)), QUOR_OK);
  ASSERT_EQ(e.Block(L1_BLOCK_VIDEO, 0, 0, 0x10, 100, 400000), QUOR_OK);
  ASSERT_EQ(e.Block(L1_BLOCK_VIDEO, 0, 400000, 0, 100, 800000), QUOR_OK);
  ASSERT_EQ(e.Block(L1_BLOCK_VIDEO, 0, 1200000, 0, 100, 0), QUOR_OK);
  ASSERT_EQ(MkvWriterFinishTitle(e.w), QUOR_OK);
  e.Close();
  const std::vector<SeenBlock> b = Blocks(e.path);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].duration, -1);
  EXPECT_EQ(b[1].duration, 80);
  EXPECT_EQ(b[2].duration, 0);
}

// AC-3 frames of 32 ms up to 8992 ms. No video means no key frames to split at, so Clusters follow
// windows of two seconds: 8992 / 2000 is 4, the index of the last one, which makes five Clusters
// and five cues.
TEST(MkvWriterClusters, AudioOnlyTwoSecondWindowsEachWithACue) {
  Engine e("audio.mkv");
  L1AudioFormat a = Audio(WAVE_FORMAT_TAG_AC3, 48000, 1536);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_AUDIO, &a), QUOR_OK);
  for (int64_t ms = 0; ms < 9000; ms += 32) {
    ASSERT_EQ(e.Block(L1_BLOCK_AUDIO, 0, ms * 10000, 0, 100, 320000), QUOR_OK);
  }
  ASSERT_EQ(MkvWriterFinishTitle(e.w), QUOR_OK);
  e.Close();
  EXPECT_EQ(Problems(e.path), "");
  const std::vector<SeenBlock> b = Blocks(e.path);
  EXPECT_EQ(b.back().cluster, 4u);
  const mkvtest::CueCheck cues = mkvtest::CheckCues(e.path);
  EXPECT_EQ(cues.cues, 5u);
  EXPECT_TRUE(cues.problems.empty());
  for (uint64_t t : cues.cueTracks) EXPECT_EQ(t, 1u);
}

TEST(MkvWriterClusters, AudioWithSubtitlesTwoSecondWindowsByTheirOwnBlocks) {
  // 50 s of AC-3 and three cues: at 1 s and 40 s, each handed over a second ahead of the
  // audio, and at 20 s handed over with the first audio block (far ahead, still within a
  // Cluster's reach). The Clusters are measured by the audio they hold, not by a cue ahead.
  Engine e("audio-subs.mkv");
  L1AudioFormat a = Audio(WAVE_FORMAT_TAG_AC3, 48000, 1536);
  L1SubtitleFormat f = Subtitle("UTF8");
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_AUDIO, &a), QUOR_OK);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_SUBTITLE, &f), QUOR_OK);
  // Both subtitles are handed over before any audio, the second 20 s ahead of it. If it set the
  // pace, the audio that follows would lie far behind the Cluster's time.
  ASSERT_EQ(e.Block(L1_BLOCK_SUBTITLE, 0, 10000000, 0, 20, 10000000), QUOR_OK);
  ASSERT_EQ(e.Block(L1_BLOCK_SUBTITLE, 0, 200000000, 0, 20, 10000000), QUOR_OK);
  // Makes sure the last subtitle is written once, just before the first audio block at or after 39
  // s, which is the one at 39008 ms.
  bool late = false;
  for (int64_t ms = 0; ms < 50000; ms += 32) {
    if (!late && ms >= 39000) {
      ASSERT_EQ(e.Block(L1_BLOCK_SUBTITLE, 0, 400000000, 0, 20, 10000000), QUOR_OK);
      late = true;
    }
    ASSERT_EQ(e.Block(L1_BLOCK_AUDIO, 0, ms * 10000, 0, 100, 320000), QUOR_OK) << ms;
  }
  ASSERT_EQ(MkvWriterFinishTitle(e.w), QUOR_OK);
  e.Close();
  EXPECT_EQ(Problems(e.path), "");
  mkvtest::EbmlFile file(e.path);
  mkvtest::Element segment;
  ASSERT_TRUE(file.FirstSegment(&segment));
  std::vector<uint64_t> timecodes;
  for (const mkvtest::Element& c : file.Children(segment)) {
    if (c.id != 0x1F43B675) continue;
    for (const mkvtest::Element& g : file.Children(c)) {
      if (g.id == 0xE7) timecodes.push_back(file.UInt(g));
    }
  }
  // At most one Cluster per two seconds, their timecodes rising.
  ASSERT_FALSE(timecodes.empty());
  // 50 s hold 25 windows of two seconds, with one more allowed for. Dividing two neighbouring
  // timecodes by 2000 then shows that each Cluster starts in a later window than the one before.
  EXPECT_LE(timecodes.size(), 26u);
  for (size_t i = 1; i < timecodes.size(); ++i) {
    EXPECT_GT(timecodes[i], timecodes[i - 1]) << i;
    EXPECT_GE(timecodes[i] / 2000, timecodes[i - 1] / 2000 + 1) << i;
  }
  const std::vector<SeenBlock> b = Blocks(e.path);
  // Frames start at multiples of 32 ms below 50000, the last at 49984 ms, which is 1563 frames,
  // plus the three subtitles. A block lost or written twice at a Cluster border would change the
  // sum.
  EXPECT_EQ(b.size(), 1563u + 3u);
  // One cue per Cluster, at its first audio block.
  const mkvtest::CueCheck cues = mkvtest::CheckCues(e.path);
  EXPECT_EQ(cues.cues, timecodes.size());
  EXPECT_TRUE(cues.problems.empty());
  // The audio track was added first and is number 1; a cue on track 2 would mean that a subtitle
  // was indexed.
  for (uint64_t t : cues.cueTracks) EXPECT_EQ(t, 1u);
}

// With subtitles alone, a Cluster reaches up to and including 10 s from its start. The times are
// in 100 ns units, so the second and third blocks lie one millisecond apart on the two sides of
// that limit. Each Cluster gets its own cue.
TEST(MkvWriterClusters, SubtitleOnlyTenSecondRule) {
  Engine e("subs.mkv");
  L1SubtitleFormat f = Subtitle("UTF8");
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_SUBTITLE, &f), QUOR_OK);
  ASSERT_EQ(e.Block(L1_BLOCK_SUBTITLE, 0, 0), QUOR_OK);
  ASSERT_EQ(e.Block(L1_BLOCK_SUBTITLE, 0, 100000000), QUOR_OK);  // 10 000 ms: same Cluster
  ASSERT_EQ(e.Block(L1_BLOCK_SUBTITLE, 0, 100010000), QUOR_OK);  // 10 001 ms: a new one
  ASSERT_EQ(MkvWriterFinishTitle(e.w), QUOR_OK);
  e.Close();
  const std::vector<SeenBlock> b = Blocks(e.path);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[1].cluster, 0u);
  EXPECT_EQ(b[2].cluster, 1u);
  EXPECT_EQ(mkvtest::CheckCues(e.path).cues, 2u);
}

TEST(MkvWriterClusters, LongClustersEndBeforeTheRelativeTimecodeOverflows) {
  // Cluster durations of a minute asked for, but a block's timecode reaches only 32.767 s.
  Engine e("dsas.mkv");
  L1VideoFormat v = Video(25, 1);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_VIDEO, &v), QUOR_OK);
  ASSERT_EQ(e.SetInfo(VEK_QID_MKV_SET_DSAS_MODE, Flag(1)), QUOR_OK);
  // 600000000 units are 60 s, well past what a block's 16-bit offset can express.
  ASSERT_EQ(e.SetInfo(VEK_QID_MKV_SET_CLUSTER_DURATION_QUORTIME, Number(7, 600000000)), QUOR_OK);
  // 1125 frames make 45 s with a single key frame at the start, so the split has to come without
  // one. The first Cluster must end by 32.767 s and the rest fits in a second, which is why the
  // last index is 1.
  for (int i = 0; i < 25 * 45; ++i) {
    ASSERT_EQ(e.Block(L1_BLOCK_VIDEO, 0, int64_t{i} * 400000, i == 0 ? 0x10 : 0), QUOR_OK) << i;
  }
  ASSERT_EQ(MkvWriterFinishTitle(e.w), QUOR_OK);
  e.Close();
  EXPECT_EQ(Problems(e.path), "");
  EXPECT_EQ(Blocks(e.path).back().cluster, 1u);
}

TEST(MkvWriterClusters, AStoppedTrackDoesNotHoldClustersBack) {
  // The second audio track stops after a second without an end-of-stream mark; the
  // Clusters' timecodes follow the track that goes on.
  Engine e("stale.mkv");
  L1AudioFormat a = Audio(WAVE_FORMAT_TAG_AC3, 48000, 1536);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_AUDIO, &a), QUOR_OK);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_AUDIO, &a), QUOR_OK);
  // 45 s is longer than a block's reach. If the Clusters waited for the second track, whose last
  // block is at 992 ms, blocks after 33759 ms would be out of range and the ASSERT in the loop
  // would fail.
  for (int64_t ms = 0; ms < 45000; ms += 32) {
    ASSERT_EQ(e.Block(L1_BLOCK_AUDIO, 0, ms * 10000, 0, 100, 320000), QUOR_OK) << ms;
    if (ms < 1000) {
      ASSERT_EQ(e.Block(L1_BLOCK_AUDIO, 1, ms * 10000, 0, 100, 320000), QUOR_OK);
    }
  }
  ASSERT_EQ(MkvWriterFinishTitle(e.w), QUOR_OK);
  e.Close();
  EXPECT_EQ(Problems(e.path), "");
}

// A title can be finished with no data at all and still has to pass mkvinfo. The second call to
// finish must fail, or it would write the closing parts of the Segment again.
TEST(MkvWriterFinish, ATitleWithoutBlocksIsAValidEmptySegment) {
  Engine e("empty.mkv");
  L1VideoFormat v = Video(25, 1);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_VIDEO, &v), QUOR_OK);
  ASSERT_EQ(MkvWriterFinishTitle(e.w), QUOR_OK);
  EXPECT_EQ(MkvWriterFinishTitle(e.w), QUOR_ERR_GENERAL);  // once only
  e.Close();
  EXPECT_EQ(Problems(e.path), "");
  mkvtest::EbmlFile f(e.path);
  EXPECT_EQ(f.Segments().size(), 1u);
}

// Video cues are made at key frames, so ten frames without one leave nothing to index. The file
// must still be well formed, with no cue points in it.
TEST(MkvWriterFinish, ATitleWithoutKeyFramesHasEmptyCues) {
  Engine e("nokeys.mkv");
  L1VideoFormat v = Video(25, 1);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_VIDEO, &v), QUOR_OK);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(e.Block(L1_BLOCK_VIDEO, 0, i * 400000, 0), QUOR_OK);
  ASSERT_EQ(MkvWriterFinishTitle(e.w), QUOR_OK);
  e.Close();
  EXPECT_EQ(Problems(e.path), "");
  EXPECT_EQ(mkvtest::CheckCues(e.path).cues, 0u);
}

TEST(MkvWriterFinish, TwoTitlesAreTwoSegments) {
  Engine e("titles.mkv");
  L1AudioFormat a = Audio(WAVE_FORMAT_TAG_AC3, 48000, 1536);
  int count = 0;
  // Engine has already added a first title, so the count comes back as 2.
  ASSERT_EQ(MkvWriterAddTitle(e.w, &count), QUOR_OK);
  EXPECT_EQ(count, 2);
  for (int t = 0; t < 2; ++t) {
    // Streams belong to the selected title, so the selection has to come before the stream and the
    // blocks in each round, and the audio track is added anew for each title.
    ASSERT_EQ(MkvWriterSetTitle(e.w, t), QUOR_OK);
    ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_AUDIO, &a), QUOR_OK);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(e.Block(L1_BLOCK_AUDIO, 0, i * 320000, 0), QUOR_OK);
    ASSERT_EQ(MkvWriterFinishTitle(e.w), QUOR_OK);
    // A finished title takes no more blocks, though the writer took the last one unchecked.
    EXPECT_EQ(e.Block(L1_BLOCK_AUDIO, 0, 50 * 320000, 0), QUOR_ERR_GENERAL);
  }
  e.Close();
  EXPECT_EQ(Problems(e.path), "");
  mkvtest::EbmlFile f(e.path);
  ASSERT_EQ(f.Segments().size(), 2u);
  size_t headers = 0;
  // Counts the EBML headers at the top level by adding up true comparisons. One header serves both
  // Segments.
  for (const auto& top : f.Children(0, f.Size())) headers += top.id == 0x1A45DFA3;
  EXPECT_EQ(headers, 1u);
  // The second Segment's stated size must lead exactly to the end of the file, which shows that
  // its final size was filled in and that nothing trails it.
  EXPECT_EQ(f.Segments()[1].dataOffset + f.Segments()[1].size, f.Size());
}

// ---- Lacing through the engine -----------------------------------------------------------------

// An AC-3 syncframe of 48 kHz at 192 kbit/s (768 bytes).
std::vector<uint8_t> Ac3Frame() {
  // At 192 kbit/s, 32 ms of sound are 6144 bits, or 768 bytes. The filler after the first seven
  // bytes carries no meaning.
  std::vector<uint8_t> f(768, 0x11);
  const uint8_t head[7] = {0x0B, 0x77, 0, 0, 0x14, 0x40, 0x40};
  std::memcpy(f.data(), head, 7);
  return f;
}

// Ten frames at four to a block make blocks of 4, 4 and 2, so the incomplete last lace has to be
// written when the title is finished. With mode none, the same count of 4 must have no effect and
// ten blocks come out.
TEST(MkvWriterLacing, LacedBlocksStartAtTheFirstFrameAndModeZeroStaysUnlaced) {
  for (uint32_t mode : {MKV_LACING_FIXED, MKV_LACING_NONE}) {
    Engine e("lace.mkv");
    L1AudioFormat a = Audio(WAVE_FORMAT_TAG_AC3, 48000, 1536);
    ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_AUDIO, &a), QUOR_OK);
    MkvLaceInfo lace{mode, 4};
    ASSERT_EQ(e.SetInfo(VEK_QID_LACEINFO, Record(&lace, sizeof(lace))), QUOR_OK);
    std::vector<uint8_t> frame = Ac3Frame();
    for (int i = 0; i < 10; ++i) {
      L1Block b{};
      b.data = frame.data();
      b.size = static_cast<uint32_t>(frame.size());
      b.time = 5000000 + i * 320000;  // the stream starts at 500 ms
      b.duration = 320000;
      ASSERT_EQ(MkvWriterWriteNextBlock(e.w, L1_BLOCK_AUDIO, 0, &b), QUOR_OK);
    }
    ASSERT_EQ(MkvWriterFinishTitle(e.w), QUOR_OK);
    e.Close();
    EXPECT_EQ(Problems(e.path), "");
    const std::vector<SeenBlock> b = Blocks(e.path);
    ASSERT_EQ(b.size(), mode == MKV_LACING_NONE ? 10u : 3u);
    EXPECT_EQ(b[0].time, 500);
    // The mask picks the two lacing bits of the block's flags; 0x04 in them is fixed-size lacing.
    EXPECT_EQ(b[0].flags & 0x06, mode == MKV_LACING_NONE ? 0 : 0x04);
    if (mode != MKV_LACING_NONE) {
      // A laced block carries the time of its first frame. The second block starts with the fifth
      // frame, four frames of 32 ms after 500 ms: 628 ms.
      EXPECT_EQ(b[1].time, 500 + 4 * 32);
    }
  }
}

// Sizes 417, 418 and 417 may share a lace, as they differ by one byte at most. 420 is at least two
// bytes from both and is refused as the call is made, so the caller learns which frame does not
// fit. Up to eight frames are gathered, so the lace is still open at that point.
TEST(MkvWriterLacing, FixedSizeLacingAcceptsOneByteOfDifference) {
  Engine e;
  L1AudioFormat a = Audio(WAVE_FORMAT_TAG_AAC, 48000, 1);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_AUDIO, &a), QUOR_OK);
  MkvLaceInfo lace{MKV_LACING_FIXED, 8};
  ASSERT_EQ(e.SetInfo(VEK_QID_LACEINFO, Record(&lace, sizeof(lace))), QUOR_OK);
  EXPECT_EQ(e.Block(L1_BLOCK_AUDIO, 0, 0, 0, 417), QUOR_OK);
  EXPECT_EQ(e.Block(L1_BLOCK_AUDIO, 0, 213333, 0, 418), QUOR_OK);
  EXPECT_EQ(e.Block(L1_BLOCK_AUDIO, 0, 426666, 0, 417), QUOR_OK);
  EXPECT_EQ(e.Block(L1_BLOCK_AUDIO, 0, 640000, 0, 420), QUOR_ERR_INVALID_ARG);
  // A lace of zero frames could never be filled, so the setting itself is refused.
  MkvLaceInfo none{MKV_LACING_FIXED, 0};
  EXPECT_EQ(e.SetInfo(VEK_QID_LACEINFO, Record(&none, sizeof(none))), QUOR_ERR_GENERAL);
}

// ---- Chapters, attachments and tags -------------------------------------------------------------

TEST(MkvWriterChapters, ChaptersBeforeAnyBeginShareOneEdition) {
  Engine e("chapters.mkv");
  L1AudioFormat a = Audio(WAVE_FORMAT_TAG_AC3, 48000, 1536);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_AUDIO, &a), QUOR_OK);
  char name[] = "First";
  MkvChapterName n{nullptr, nullptr, name};
  // The last argument is the chapter's number. Naming a chapter that does not exist yet creates
  // it, and the edition around it too, as no begin query was sent.
  ASSERT_EQ(e.SetInfo(VEK_QID_CHAPTERS_CHAPTER_NAME, Record(&n, sizeof(n)), 0), QUOR_OK);
  ASSERT_EQ(e.SetInfo(VEK_QID_CHAPTERS_CHAPTER_STARTTIME, Number(7, 600000000), 0), QUOR_OK);
  // An end time of -1 means that none is given, so the chapter must have no ChapterTimeEnd (0x92).
  ASSERT_EQ(e.SetInfo(VEK_QID_CHAPTERS_CHAPTER_ENDTIME, Number(7, -1), 0), QUOR_OK);
  ASSERT_EQ(e.SetInfo(VEK_QID_CHAPTERS_CHAPTER_NAME, Record(&n, sizeof(n)), 1), QUOR_OK);
  // The same chapter is named twice: the second name is added as another display and does not
  // replace the first.
  ASSERT_EQ(e.SetInfo(VEK_QID_CHAPTERS_CHAPTER_NAME, Record(&n, sizeof(n)), 1), QUOR_OK);
  EXPECT_EQ(e.SetInfo(VEK_QID_CHAPTERS_CHAPTER_STARTTIME, Number(0x0a, 1), 0),
            QUOR_ERR_INVALID_ARG);
  // The count follows from the chapters themselves and cannot be set.
  EXPECT_EQ(e.SetInfo(VEK_QID_CHAPTERS_CHAPTER_COUNT, Number(6, 2), 0), QUOR_ERR_GENERAL);
  MkvChapterName empty{nullptr, nullptr, nullptr};
  EXPECT_EQ(e.SetInfo(VEK_QID_CHAPTERS_CHAPTER_NAME, Record(&empty, sizeof(empty)), 0),
            QUOR_ERR_GENERAL);
  EbmlNode* chapters = e.Child(MkvWriterCurrentSegment(e.w), MKV_ID_CHAPTERS);
  ASSERT_NE(chapters, nullptr);
  EbmlNode* edition = e.Child(chapters, 0x45B9);
  ASSERT_NE(edition, nullptr);
  EXPECT_EQ(e.Child(chapters, 0x45B9, 1), nullptr);
  EbmlNode* first = e.Child(edition, 0xB6, 0);
  EbmlNode* second = e.Child(edition, 0xB6, 1);
  ASSERT_NE(second, nullptr);
  // 600000000 units of 100 ns are 60 s, stored in nanoseconds as 60000000000.
  EXPECT_EQ(e.UInt(first, 0x91), 60000000000u);
  EXPECT_EQ(e.Child(first, 0x92), nullptr);
  EXPECT_NE(e.Child(second, 0x80, 1), nullptr);  // two displays
  EXPECT_NE(e.UInt(first, 0x73C4), e.UInt(second, 0x73C4));
  ASSERT_EQ(e.SetInfo(VEK_QID_EDITION_ORDERED, Number(1, 1), 0), QUOR_OK);
  EXPECT_EQ(e.UInt(edition, 0x45DD), 1u);
  // There is no sixth edition. The query still returns QUOR_OK, so a caller cannot learn from the
  // result whether an edition was changed.
  EXPECT_EQ(e.SetInfo(VEK_QID_EDITION_ORDERED, Number(1, 1), 5), QUOR_OK);
  ASSERT_EQ(e.Block(L1_BLOCK_AUDIO, 0, 0), QUOR_OK);
  ASSERT_EQ(MkvWriterFinishTitle(e.w), QUOR_OK);
  e.Close();
  EXPECT_EQ(Problems(e.path), "");
}

// Each title's chapters go into its own Segment's edition, counted from that title's first
// begin: the second and third titles get no edition or chapter they did not ask for, and a
// title that asked for none gets no Chapters.
TEST(MkvWriterChapters, EachTitleBeginsItsOwnEditions) {
  Engine e("titles-chapters.mkv");
  int count = 0;
  ASSERT_EQ(MkvWriterAddTitle(e.w, &count), QUOR_OK);
  ASSERT_EQ(MkvWriterAddTitle(e.w, &count), QUOR_OK);
  ASSERT_EQ(count, 3);
  // The title in the middle has no chapters, so anything left over from title 0, or added early
  // for title 2, would show in it.
  const int chaptersOf[] = {2, 0, 3};
  char name[] = "Chapter";
  for (int t = 0; t < 3; ++t) {
    ASSERT_EQ(MkvWriterSetTitle(e.w, t), QUOR_OK);
    L1AudioFormat a = Audio(WAVE_FORMAT_TAG_AC3, 48000, 1536);
    ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_AUDIO, &a), QUOR_OK);
    if (chaptersOf[t] == 0) continue;
    ASSERT_EQ(e.SetInfo(VEK_QID_CHAPTERS_BEGIN, Number(1, 1)), QUOR_OK);
    for (int k = 0; k < chaptersOf[t]; ++k) {
      MkvChapterName n{nullptr, nullptr, name};
      // Chapter k starts at k seconds: 10000000 * k in 100 ns units, which must be found again as
      // 1000000000 * k nanoseconds.
      ASSERT_EQ(e.SetInfo(VEK_QID_CHAPTERS_CHAPTER_STARTTIME, Number(7, 10000000 * k), k),
                QUOR_OK);
      ASSERT_EQ(e.SetInfo(VEK_QID_CHAPTERS_CHAPTER_NAME, Record(&n, sizeof(n)), k), QUOR_OK);
    }
  }
  // The check is a second pass, made after all three titles are built. Chapters that a later title
  // put into an earlier Segment by mistake are then seen as well.
  for (int t = 0; t < 3; ++t) {
    SCOPED_TRACE(testing::Message() << "title " << t);
    ASSERT_EQ(MkvWriterSetTitle(e.w, t), QUOR_OK);
    EbmlNode* chapters = e.Child(MkvWriterCurrentSegment(e.w), MKV_ID_CHAPTERS);
    if (chaptersOf[t] == 0) {
      EXPECT_EQ(chapters, nullptr);
      continue;
    }
    ASSERT_NE(chapters, nullptr);
    EbmlNode* edition = e.Child(chapters, 0x45B9);
    ASSERT_NE(edition, nullptr);
    EXPECT_EQ(e.Child(chapters, 0x45B9, 1), nullptr) << "one edition";
    for (int k = 0; k < chaptersOf[t]; ++k) {
      EbmlNode* atom = e.Child(edition, 0xB6, static_cast<uint32_t>(k));
      ASSERT_NE(atom, nullptr) << k;
      EXPECT_EQ(e.UInt(atom, 0x91), 1000000000u * static_cast<uint64_t>(k)) << k;
      EXPECT_EQ(e.Text(e.Child(atom, 0x80), 0x85), "Chapter") << k;
    }
    // One past the last chapter must be empty, so a surplus chapter fails the test and not only a
    // missing one.
    EXPECT_EQ(e.Child(edition, 0xB6, static_cast<uint32_t>(chaptersOf[t])), nullptr);
  }
}

TEST(MkvWriterAttachments, BoundedFieldsEmptyDataAndEndTimes) {
  Engine e("attach.mkv");
  L1AudioFormat a = Audio(WAVE_FORMAT_TAG_AC3, 48000, 1536);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_AUDIO, &a), QUOR_OK);
  // A static record stays off the stack, and the assignment below clears it before use.
  static MkvAttachmentInfo info;
  info = MkvAttachmentInfo{};
  std::memset(info.file_name, 'f', sizeof(info.file_name));  // no terminator in the field
  std::strcpy(info.mime_type, "application/octet-stream");
  // Zero bytes in the middle make sure the data is handled by its size and not as text.
  std::vector<uint8_t> data = {1, 0, 2, 0, 3};
  info.data = data.data();
  info.size = 0;
  // An attachment without data is refused, and so is a record whose stated size is too small for
  // the structure. Neither call asks for a UID back.
  EXPECT_EQ(e.SetInfo(VEK_QID_SET_ATTACHMENT, Record(&info, sizeof(info))), QUOR_ERR_GENERAL);
  info.size = static_cast<uint32_t>(data.size());
  EXPECT_EQ(e.SetInfo(VEK_QID_SET_ATTACHMENT, Record(&info, sizeof(info) - 8)), QUOR_ERR_GENERAL);
  // With uid_given set, the writer takes the caller's UID instead of making one, and returns the
  // one in use through the extra value.
  info.uid_given = 1;
  info.uid = 4242;
  info.end_time = 900000000;  // 90 s in a 2-second title
  L1QueryValue uid{};
  ASSERT_EQ(e.SetInfo(VEK_QID_SET_ATTACHMENT, Record(&info, sizeof(info)), 0, &uid), QUOR_OK);
  EXPECT_EQ(uid.value.u64, 4242u);
  EbmlNode* file = e.Child(e.Child(MkvWriterCurrentSegment(e.w), MKV_ID_ATTACHMENTS), 0x61A7);
  // The name must stop at the field's 256 bytes; reading on for a terminator would run into the
  // next field.
  EXPECT_EQ(e.Text(file, 0x466E), std::string(256, 'f'));
  for (int i = 0; i < 63; ++i) ASSERT_EQ(e.Block(L1_BLOCK_AUDIO, 0, i * 320000, 0), QUOR_OK);
  ASSERT_EQ(MkvWriterFinishTitle(e.w), QUOR_OK);
  e.Close();
  mkvtest::EbmlFile f(e.path);
  mkvtest::Element segment;
  ASSERT_TRUE(f.FirstSegment(&segment));
  uint64_t end = 0;
  for (const auto& top : f.Children(segment)) {
    if (top.id != 0x1941A469) continue;
    for (const auto& af : f.Children(top)) {
      for (const auto& x : f.Children(af)) {
        if (x.id == 0x4662) end = f.UInt(x);
      }
    }
  }
  // The last of 63 blocks starts at 62 * 32 = 1984 ms and lasts the helper's default of 40 ms, so
  // the title is 2024 ms long. The requested 90 s are cut to that, which can be done only once the
  // title is finished.
  EXPECT_EQ(end, 62u * 32 + 40);  // the title's duration in ms
}

TEST(MkvWriterTags, SimpleTagsTargetsAndPicturesKeepEveryByte) {
  Engine e("tags.mkv");
  L1AudioFormat a = Audio(WAVE_FORMAT_TAG_AC3, 48000, 1536);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_AUDIO, &a), QUOR_OK);
  const MkvWriteTagsExt& x = MkvWriteTagsExtTable;
  MkvWriterTagSet* set = nullptr;
  // The order matters from here on: a set for the writer, a tag in the set, then targets and
  // simple tags in the tag. BuildTags turns the set into elements and has to come before the title
  // is finished.
  ASSERT_EQ(x.CreateTagSet(&set, e.w, nullptr), QUOR_OK);
  MkvWriterTag* tag = nullptr;
  ASSERT_EQ(x.AddTag(&tag, set, nullptr), QUOR_OK);
  ASSERT_EQ(x.AddTagTrackTarget(tag, 0, 1, nullptr), QUOR_OK);
  ASSERT_EQ(x.AddTagTrackTarget(tag, 0, 9, nullptr), QUOR_OK);  // no such track: skipped
  MkvWriterSimpleTag* title = nullptr;
  ASSERT_EQ(x.AddSimpleTag(tag, nullptr, &title, "TITLE"), QUOR_OK);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->name, "TITLE");
  ASSERT_EQ(x.SetSimpleTagString(tag, title, "A title"), QUOR_OK);
  MkvWriterSimpleTag* cover = nullptr;
  // The title is passed as the parent, so the cover is nested in it and does not stand beside it.
  ASSERT_EQ(x.AddSimpleTag(tag, title, &cover, "COVER"), QUOR_OK);
  const uint8_t picture[6] = {0xFF, 0xD8, 0x00, 0x00, 0xFF, 0xD9};
  ASSERT_EQ(x.SetSimpleTagPicture(set, cover, picture, sizeof(picture)), QUOR_OK);
  EXPECT_EQ(x.SetSimpleTagString(nullptr, title, "x"), QUOR_ERR_INVALID_ARG);
  ASSERT_EQ(x.BuildTags(set), QUOR_OK);
  ASSERT_EQ(e.Block(L1_BLOCK_AUDIO, 0, 0), QUOR_OK);
  ASSERT_EQ(MkvWriterFinishTitle(e.w), QUOR_OK);
  e.Close();
  // The set belongs to the test and not to the writer, so closing the writer does not free it.
  delete set;
  EXPECT_EQ(Problems(e.path), "");
  const std::vector<uint8_t> bytes = vektest::ReadFile(e.path);
  const std::vector<uint8_t> needle(picture, picture + 6);
  // The picture has zero bytes in its middle, so finding all six bytes in a row in the file proves
  // that it was not cut short like a string.
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()), bytes.end());
  const vektest::MkvmergeReport report = vektest::MkvmergeIdentify(e.path);
  EXPECT_TRUE(report.errors.empty());
}

}  // namespace

namespace {

// A seekable host stream over a memory buffer.
struct MemoryHost {
  bufstream_tt bs{};
  std::vector<uint8_t> bytes;
  uint64_t position = 0;

  // The stream's user data points back at the host object, so a host must not be copied or moved
  // once it is made: the copy's callbacks would still work on the original.
  static MemoryHost* Of(bufstream_tt* bs) { return static_cast<MemoryHost*>(bs->user_data); }
  // Writes at the current position: inside the buffer it overwrites, which is what the writer
  // needs to patch sizes afterwards, and past the end it grows the buffer. A gap left by a seek
  // beyond the end is filled with zeros.
  static uint32_t Copy(bufstream_tt* bs, uint8_t* p, uint32_t n) {
    MemoryHost* m = Of(bs);
    if (m->position + n > m->bytes.size()) m->bytes.resize(m->position + n);
    std::memcpy(m->bytes.data() + m->position, p, n);
    m->position += n;
    return n;
  }
  // One 64-bit number serves as input and output. A seek reads its distance from it, and both seek
  // and tell put the resulting position back. Any other size, or no data, is a failure.
  static uint32_t Aux(bufstream_tt* bs, uint32_t origin, uint32_t id, void* data, uint32_t size) {
    MemoryHost* m = Of(bs);
    if (size != 8 || !data) return AUXINFO_FAILED;
    int64_t v = 0;
    std::memcpy(&v, data, 8);
    if (id == AUXINFO_STREAM_TELL) {
      v = static_cast<int64_t>(m->position);
    } else if (id == AUXINFO_STREAM_SEEK) {
      // Origin 0 counts from the start, 1 from the current position and any other value from the
      // end. A target before the start is refused and leaves the position where it was.
      const int64_t base = origin == 0   ? 0
                           : origin == 1 ? static_cast<int64_t>(m->position)
                                         : static_cast<int64_t>(m->bytes.size());
      if (base + v < 0) return AUXINFO_FAILED;
      m->position = static_cast<uint64_t>(base + v);
      v = static_cast<int64_t>(m->position);
    } else {
      // Requests that are not known here report 0 and leave the caller's data untouched.
      return 0;
    }
    std::memcpy(data, &v, 8);
    return 0;
  }
  MemoryHost() {
    bs.copy_bytes = Copy;
    bs.aux_info = Aux;
    bs.user_data = this;
    bs.writer_face = 1;
  }
};

// Adds a title to a new writer, selects it and gives it a 25 fps video track.
void StartVideoTitle(MkvWriter* w) {
  // A failed ASSERT in this helper, or in WriteSmallTitle, leaves only the helper and not the test
  // that called it. The failure is still recorded, but the caller goes on.
  int count = 0;
  ASSERT_EQ(MkvWriterAddTitle(w, &count), QUOR_OK);
  ASSERT_EQ(MkvWriterSetTitle(w, 0), QUOR_OK);
  L1VideoFormat v = Video(25, 1);
  ASSERT_EQ(MkvWriterAddStream(w, L1_BLOCK_VIDEO, &v), QUOR_OK);
}

// 100 frames of 40 ms make 4 s with a key frame at every 25th, so four Clusters and four cues are
// to be expected. The title is finished here, while closing the writer is left to the caller.
void WriteSmallTitle(MkvWriter* w) {
  StartVideoTitle(w);
  std::vector<uint8_t> data(500, 0x33);
  for (int i = 0; i < 100; ++i) {
    L1Block b{};
    b.data = data.data();
    b.size = 500;
    b.time = i * 400000;
    b.duration = 400000;
    b.flags = i % 25 == 0 ? L1_BLOCK_FLAG_KEYFRAME : 0;
    ASSERT_EQ(MkvWriterWriteNextBlock(w, L1_BLOCK_VIDEO, 0, &b), QUOR_OK);
  }
  ASSERT_EQ(MkvWriterFinishTitle(w), QUOR_OK);
}

TEST(MkvWriterOutputs, HostStreamThroughLayerTwo) {
  // The modules have to be registered before a container can be created through this layer.
  ASSERT_EQ(L2Init(nullptr), QUOR_OK);
  // The tag extension is published in the module's registered data.
  const L1ModuleData* data = L2GetModuleData(L1_MODULE_MKV_WRITE);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->moduleData, &MkvWriteTagsExtTable);
  MemoryHost host;
  L2Container* h = nullptr;
  ASSERT_EQ(L2CreateContainerOnStream(&h, L1_MODULE_MKV_WRITE, &host.bs, nullptr), QUOR_OK);
  // The layer's handle carries the writer itself, so the same helpers can drive it. It is closed
  // through the layer and must not be closed directly as well.
  MkvWriter* w = static_cast<MkvWriter*>(h->instance);
  WriteSmallTitle(w);
  ASSERT_EQ(L2CloseContainer(h), QUOR_OK);
  const std::string path = vektest::ScratchDir() + "/host.mkv";
  // The bytes are taken from the host after the close, when sizes and cues have been patched in.
  // They go to a file because the tools read by path.
  vektest::WriteFile(path, host.bytes);
  EXPECT_EQ(Problems(path), "");
  EXPECT_EQ(mkvtest::CheckCues(path).cues, 4u);
}

TEST(MkvWriterOutputs, OutputNamedAfterCreation) {
  MkvWriter* w = nullptr;
  ASSERT_EQ(MkvWriterCreateOnFile(&w, nullptr, nullptr), QUOR_OK);
  const std::string first = vektest::ScratchDir() + "/first.mkv";
  const std::string second = vektest::ScratchDir() + "/second.mkv";
  // The name is set twice before anything is written. The second replaces the first, and no data
  // may reach the first file.
  for (const std::string* name : {&first, &second}) {
    L1QueryValue v{VEK_QID_TYPE_TEXT, static_cast<uint32_t>(name->size() + 1), {}};
    v.value.ptr = const_cast<char*>(name->c_str());
    ASSERT_EQ(MkvWriterSetInfo(w, VEK_QID_SET_FILE_NAME, &v, 0, nullptr), QUOR_OK);
  }
  WriteSmallTitle(w);
  ASSERT_EQ(MkvWriterClose(w), QUOR_OK);
  EXPECT_TRUE(vektest::ReadFile(first).empty());
  EXPECT_EQ(Problems(second), "");
}

}  // namespace

namespace {

TEST(MkvWriterRecords, TitleTableAndDocumentEdges) {
  MkvWriterTitles* t = MkvWriterTitlesCreate(nullptr);
  ASSERT_NE(t, nullptr);
  // A value that the call could not produce, so that the 0 below is known to have been written by
  // it.
  int64_t min = -5;
  ASSERT_EQ(MkvWriterTitlesMinTrackTime(t, &min), QUOR_OK);
  EXPECT_EQ(min, 0);  // every entry still -1
  // The arguments are the time and then the track's slot. The smallest time over the tracks still
  // running is what comes back: first 49000000 from slot 2, and 50000000 from slot 1 once slot 2
  // has ended.
  EXPECT_EQ(MkvWriterTitlesSetTrackTime(t, 50000000, 1), QUOR_OK);
  EXPECT_EQ(MkvWriterTitlesSetTrackTime(t, 49000000, 2), QUOR_OK);
  EXPECT_EQ(MkvWriterTitlesSetTrackTime(t, 1, MKV_TRACK_SLOTS), QUOR_ERR_INVALID_ARG);
  ASSERT_EQ(MkvWriterTitlesMinTrackTime(t, &min), QUOR_OK);
  EXPECT_EQ(min, 49000000);
  t->titles[0].endOfStream[2] = 1;  // an ended track no longer counts
  ASSERT_EQ(MkvWriterTitlesMinTrackTime(t, &min), QUOR_OK);
  EXPECT_EQ(min, 50000000);
  EXPECT_EQ(MkvWriterTitlesMinTrackTime(nullptr, &min), QUOR_ERR_INVALID_ARG);
  // A bad index gives -1, which is different from the 0 of a valid slot that was never set.
  EXPECT_EQ(MkvWriterTitlesGetFormatTag(t, MKV_MAX_TRACKS), -1);
  EXPECT_EQ(MkvWriterTitlesGetLace(t, MKV_MAX_TRACKS), nullptr);
  EXPECT_EQ(MkvWriterTitlesSetLace(t, MKV_MAX_TRACKS, nullptr), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(MkvWriterTitlesDestroy(t, nullptr), QUOR_OK);
  EXPECT_EQ(MkvWriterTitlesDestroy(nullptr, nullptr), QUOR_ERR_INVALID_ARG);

  Engine e;
  MkvWriterDocument* doc = nullptr;
  ASSERT_EQ(MkvWriterGetDocument(e.w, &doc), QUOR_OK);
  EXPECT_EQ(MkvWriterDocumentSelectTitle(doc, 1), QUOR_ERR_GENERAL);
  uint32_t current = 9;
  ASSERT_EQ(MkvWriterDocumentGetCurrentTitle(doc, &current), QUOR_OK);
  EXPECT_EQ(current, 0u);
  EbmlNode* cluster = EbmlNodeCreate(MKV_ID_CLUSTER, e.w->schema, e.w->iterator, nullptr);
  EbmlNode* other = EbmlNodeCreate(MKV_ID_CUEPOINT, e.w->schema, e.w->iterator, nullptr);
  // The document checks what kind of node it is given: the cue point is refused and the Cluster
  // set before it stays in place.
  ASSERT_EQ(MkvWriterDocumentSetCluster(doc, cluster), QUOR_OK);
  EXPECT_EQ(MkvWriterDocumentSetCluster(doc, other), QUOR_ERR_GENERAL);
  EXPECT_EQ(MkvWriterDocumentGetCluster(doc), cluster);
  // Cleared before the node is freed, or the writer's document would still point at it when the
  // Engine closes.
  ASSERT_EQ(MkvWriterDocumentSetCluster(doc, nullptr), QUOR_OK);
  EbmlTreeFree(cluster, e.w->schema, e.w->iterator, nullptr);
  EbmlTreeFree(other, e.w->schema, e.w->iterator, nullptr);
  EXPECT_EQ(MkvWriterGetSchema(e.w), e.w->schema);
  EXPECT_EQ(MkvWriterGetSchema(nullptr), nullptr);
  // A pointer that is clearly not null to begin with, so the test sees the call store the null
  // pool that the Engine was created with.
  QuorMemPool* pool = reinterpret_cast<QuorMemPool*>(1);
  ASSERT_EQ(MkvWriterGetMemoryContext(e.w, &pool), QUOR_OK);
  EXPECT_EQ(pool, nullptr);
}

// The title table's flags, counts and format tags belong to the current title: another title
// starts from zero and the first keeps its own.
TEST(MkvWriterRecords, TitleAccessorsArePerTitle) {
  MkvWriterTitles* t = MkvWriterTitlesCreate(nullptr);
  ASSERT_NE(t, nullptr);
  // Pairs each setter with its getter, so that the same three checks run on all five: zero at
  // first, changed by the setter, and separate for each title.
  struct Counter {
    const char* name;
    void (*set)(MkvWriterTitles*, uint32_t);
    uint32_t (*get)(MkvWriterTitles*);
    uint32_t value;
  } counters[] = {
      {"segment written", MkvWriterTitlesSetSegmentWritten, MkvWriterTitlesGetSegmentWritten, 1},
      {"header written", MkvWriterTitlesSetHeaderWritten, MkvWriterTitlesGetHeaderWritten, 1},
      {"video count", MkvWriterTitlesSetVideoCount, MkvWriterTitlesGetVideoCount, 1},
      {"audio count", MkvWriterTitlesSetAudioCount, MkvWriterTitlesGetAudioCount, 5},
      {"subtitle count", MkvWriterTitlesSetSubtitleCount, MkvWriterTitlesGetSubtitleCount, 3},
  };
  for (const Counter& c : counters) {
    EXPECT_EQ(c.get(t), 0u) << c.name;
    c.set(t, c.value);
    EXPECT_EQ(c.get(t), c.value) << c.name;
  }
  // Streams are video, audio and subtitle together, 1 + 5 + 3. The two written flags are not part
  // of the sum.
  EXPECT_EQ(MkvWriterTitlesStreamCount(t), 9u);
  ASSERT_EQ(MkvWriterTitlesSetFormatTag(t, 0, 0x2000), QUOR_OK);
  ASSERT_EQ(MkvWriterTitlesSetFormatTag(t, MKV_MAX_TRACKS - 1, 0xFF), QUOR_OK);
  EXPECT_EQ(MkvWriterTitlesGetFormatTag(t, 0), 0x2000);
  EXPECT_EQ(MkvWriterTitlesGetFormatTag(t, MKV_MAX_TRACKS - 1), 0xFF);
  EXPECT_EQ(MkvWriterTitlesSetFormatTag(t, MKV_MAX_TRACKS, 1), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(MkvWriterTitlesGetFormatTag(nullptr, 0), -1);

  // The current title is switched directly in the table without adding one, since the table has
  // room for its titles from the start. A title that was never used reads as zeros, its format tag
  // as 0 and not as -1.
  t->tree.currentTitle = 1;
  for (const Counter& c : counters) EXPECT_EQ(c.get(t), 0u) << c.name << " of another title";
  EXPECT_EQ(MkvWriterTitlesStreamCount(t), 0u);
  EXPECT_EQ(MkvWriterTitlesGetFormatTag(t, 0), 0);
  t->tree.currentTitle = 0;
  for (const Counter& c : counters) EXPECT_EQ(c.get(t), c.value) << c.name << " kept";
  EXPECT_EQ(MkvWriterTitlesGetFormatTag(t, 0), 0x2000);
  EXPECT_EQ(MkvWriterTitlesDestroy(t, nullptr), QUOR_OK);
}

// The document's EBML header, its Segment of the current title and its edition counter.
TEST(MkvWriterRecords, DocumentHeaderSegmentsAndEditions) {
  Engine e;
  // A document of its own, apart from the Engine's. The Engine is there to lend its schema and
  // iterator, which the nodes are created with.
  MkvWriterDocument* doc = MkvWriterDocumentCreate(nullptr);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(MkvWriterDocumentGetEbmlHeader(doc), nullptr);
  EXPECT_EQ(MkvWriterDocumentSetEbmlHeader(doc, nullptr), QUOR_ERR_INVALID_ARG);
  EbmlNode* header = EbmlNodeCreate(MKV_ID_EBML, e.w->schema, e.w->iterator, nullptr);
  ASSERT_EQ(MkvWriterDocumentSetEbmlHeader(doc, header), QUOR_OK);
  EXPECT_EQ(MkvWriterDocumentGetEbmlHeader(doc), header);

  EXPECT_EQ(MkvWriterDocumentCurrentSegment(doc), nullptr) << "no Segment yet";
  EbmlNode* first = EbmlNodeCreate(MKV_ID_SEGMENT, e.w->schema, e.w->iterator, nullptr);
  EbmlNode* second = EbmlNodeCreate(MKV_ID_SEGMENT, e.w->schema, e.w->iterator, nullptr);
  // Segments are numbered in the order they are added, and that number is the title. Title 0 is
  // current from the start, so the first Segment is found without a selection.
  ASSERT_EQ(MkvWriterDocumentAddSegment(doc, first), QUOR_OK);
  ASSERT_EQ(MkvWriterDocumentAddSegment(doc, second), QUOR_OK);
  EXPECT_EQ(MkvWriterDocumentCurrentSegment(doc), first);
  ASSERT_EQ(MkvWriterDocumentSelectTitle(doc, 1), QUOR_OK);
  EXPECT_EQ(MkvWriterDocumentCurrentSegment(doc), second);
  uint32_t current = 0;
  ASSERT_EQ(MkvWriterDocumentGetCurrentTitle(doc, &current), QUOR_OK);
  EXPECT_EQ(current, 1u);
  EXPECT_EQ(MkvWriterDocumentCurrentSegment(nullptr), nullptr);

  uint32_t editions = 9;
  ASSERT_EQ(MkvWriterDocumentGetEditionCount(doc, &editions), QUOR_OK);
  EXPECT_EQ(editions, 0u);
  ASSERT_EQ(MkvWriterDocumentSetEditionCount(doc, 4), QUOR_OK);
  ASSERT_EQ(MkvWriterDocumentGetEditionCount(doc, &editions), QUOR_OK);
  EXPECT_EQ(editions, 4u);
  // A missing output is refused just like a missing document, with the same code.
  EXPECT_EQ(MkvWriterDocumentGetEditionCount(doc, nullptr), QUOR_ERR_GENERAL);
  EXPECT_EQ(MkvWriterDocumentGetEditionCount(nullptr, &editions), QUOR_ERR_GENERAL);
  EXPECT_EQ(MkvWriterDocumentSetEditionCount(nullptr, 1), QUOR_ERR_GENERAL);
  EXPECT_EQ(MkvWriterDocumentGetCurrentTitle(nullptr, &current), QUOR_ERR_GENERAL);
  EXPECT_EQ(MkvWriterDocumentSetEbmlHeader(nullptr, header), QUOR_ERR_INVALID_ARG);

  MkvWriterDocument* writers = nullptr;
  ASSERT_EQ(MkvWriterGetDocument(e.w, &writers), QUOR_OK);
  EXPECT_EQ(MkvWriterGetSchemaIterator(e.w), e.w->iterator);
  EXPECT_EQ(MkvWriterGetSchemaIterator(nullptr), nullptr);
  // The header and both Segments were handed to the document, so the test does not free them
  // itself. It has to happen while the Engine still exists, because the schema and iterator belong
  // to its writer.
  EXPECT_EQ(MkvWriterDocumentDestroy(doc, e.w->schema, e.w->iterator, nullptr), QUOR_OK);
}

// A BlockGroup's DrmInfo holds a copy of the bytes given; nothing is attached for missing
// arguments or no bytes.
TEST(MkvWriterRecords, DrmInfoHoldsACopyOfTheSideData) {
  Engine e;
  EbmlNode* group = EbmlNodeCreate(MKV_ID_BLOCKGROUP, e.w->schema, e.w->iterator, nullptr);
  ASSERT_NE(group, nullptr);
  std::vector<uint8_t> side = {1, 2, 3, 0, 0xFF};
  ASSERT_EQ(MkvAddDrmInfo(e.w, group, side.data(), static_cast<uint32_t>(side.size())), QUOR_OK);
  // The expected bytes are saved before the source is changed. The length is given explicitly, as
  // one of the bytes is zero.
  const std::string want(reinterpret_cast<const char*>(side.data()), side.size());
  side[0] = 99;  // the group keeps its own copy
  EXPECT_EQ(e.Text(group, MKV_ID_DRMINFO), want);
  // A separate group for the calls that must fail, so that the check for no DrmInfo is not
  // disturbed by the good one.
  EbmlNode* empty = EbmlNodeCreate(MKV_ID_BLOCKGROUP, e.w->schema, e.w->iterator, nullptr);
  EXPECT_EQ(MkvAddDrmInfo(e.w, empty, side.data(), 0), QUOR_ERR_GENERAL);
  EXPECT_EQ(MkvAddDrmInfo(e.w, empty, nullptr, 5), QUOR_ERR_GENERAL);
  EXPECT_EQ(MkvAddDrmInfo(e.w, nullptr, side.data(), 5), QUOR_ERR_GENERAL);
  EXPECT_EQ(MkvAddDrmInfo(nullptr, empty, side.data(), 5), QUOR_ERR_GENERAL);
  EXPECT_EQ(e.Text(empty, MKV_ID_DRMINFO), "<none>");
  EbmlTreeFree(group, e.w->schema, e.w->iterator, nullptr);
  EbmlTreeFree(empty, e.w->schema, e.w->iterator, nullptr);
}

TEST(MkvWriterRecords, BuildersAndTypedRecords) {
  Engine e;
  // The Segment layout's builders.
  EbmlNode* tracks = MkvNewTracksNode(e.w);
  EbmlNode* entry = MkvNewTrackEntryNode(e.w);
  ASSERT_NE(tracks, nullptr);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(tracks->id, MKV_ID_TRACKS);
  EXPECT_EQ(entry->id, MKV_ID_TRACKENTRY);
  EXPECT_EQ(MkvNewTracksNode(nullptr), nullptr);
  EbmlTreeFree(tracks, e.w->schema, e.w->iterator, nullptr);
  EbmlTreeFree(entry, e.w->schema, e.w->iterator, nullptr);
  EbmlNode* info = MkvBuildInfo(e.w);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(e.UInt(info, MKV_ID_TIMECODESCALE), MKV_TIMECODE_SCALE);
  // The length is not known while the Info is built, so it starts as 0.
  EXPECT_EQ(e.Float(info, MKV_ID_DURATION), 0.0f);
  EXPECT_EQ(e.Text(info, MKV_ID_MUXINGAPP), "libQuorMediaFormat 4.0.0.0578");
  EXPECT_EQ(e.Text(info, MKV_ID_WRITINGAPP), "QuorMKVMux 4.0.0.0578");
  EXPECT_EQ(e.Text(info, MKV_ID_SEGMENTUID).size(), 16u);
  EbmlTreeFree(info, e.w->schema, e.w->iterator, nullptr);
  EXPECT_EQ(MkvBuildInfo(nullptr), nullptr);

  // The advanced index point of a cue point, and the document's cue point being filled.
  EbmlNode* index = EbmlNodeCreate(MKV_ID_ADVANCEDINDEX, e.w->schema, e.w->iterator, nullptr);
  EbmlNode* cue = EbmlNodeCreate(MKV_ID_CUEPOINT, e.w->schema, e.w->iterator, nullptr);
  EbmlNode* cluster = EbmlNodeCreate(MKV_ID_CLUSTER, e.w->schema, e.w->iterator, nullptr);
  // The kinds of both nodes are checked, so arguments in the wrong order are refused and nothing
  // is added. That is why there are exactly two points after the two good calls.
  EXPECT_EQ(MkvBuildAdvancedIndexPoint(e.w, cue, index), QUOR_ERR_GENERAL);  // swapped
  ASSERT_EQ(MkvBuildAdvancedIndexPoint(e.w, index, cue), QUOR_OK);
  ASSERT_EQ(MkvBuildAdvancedIndexPoint(e.w, index, cue), QUOR_OK);
  EbmlNode* second = e.Child(index, MKV_ID_ADVANCEDINDEXPOINT, 1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(e.UInt(second, MKV_ID_ADVANCEDINDEXTIME), 0u);
  EXPECT_EQ(e.Child(index, MKV_ID_ADVANCEDINDEXPOINT, 2), nullptr);
  MkvWriterDocument* doc = e.w->document;
  ASSERT_EQ(MkvWriterDocumentSetCuePoint(doc, cue), QUOR_OK);
  EXPECT_EQ(MkvWriterDocumentSetCuePoint(doc, cluster), QUOR_ERR_GENERAL);
  EXPECT_EQ(doc->currentCuePoint, cue);
  // Null clears the cue point being filled. It has to be done before the nodes are freed below, so
  // the document does not keep a dead pointer.
  EXPECT_EQ(MkvWriterDocumentSetCuePoint(doc, nullptr), QUOR_OK);
  EXPECT_EQ(doc->currentCuePoint, nullptr);
  EXPECT_EQ(MkvWriterDocumentSetCuePoint(nullptr, cue), QUOR_ERR_INVALID_ARG);
  for (EbmlNode* n : {index, cue, cluster}) EbmlTreeFree(n, e.w->schema, e.w->iterator, nullptr);

  // Typed records: unsigned sizes, and the children they hold.
  MkvVideoElement* video = MkvVideoElementCreate(e.w->schema, e.w->iterator, nullptr);
  ASSERT_NE(video, nullptr);
  // A typed record keeps a mark for each child saying whether it was given a value. It is 0 until
  // the record is filled, and a child that does not belong to the record gives null instead.
  EXPECT_EQ(MkvTypedElementGetChild(&video->header, MKV_ID_PIXELWIDTH)->set, 0u);
  L1VideoFormat f = Video(25, 1);
  // Both sizes are beyond the range of a signed 32-bit number and must come through unchanged, as
  // would not happen if they passed through an int.
  f.width = 0xFFFFFFFF;
  f.height = 0x80000000;
  MkvVideoElementFill(&f, video);
  EXPECT_EQ(video->pixelWidth, 0xFFFFFFFFu);
  EXPECT_EQ(video->pixelHeight, 0x80000000u);
  EXPECT_EQ(video->displayWidth, 0xFFFFFFFFu);
  EXPECT_EQ(MkvTypedElementGetChild(&video->header, MKV_ID_PIXELWIDTH)->set, 1u);
  EXPECT_EQ(MkvTypedElementGetChild(&video->header, MKV_ID_DISPLAYUNIT)->set, 1u);
  EXPECT_EQ(MkvTypedElementGetChild(&video->header, MKV_ID_CHANNELS), nullptr);  // not a child
  EXPECT_EQ(MkvTypedElementGetChild(nullptr, MKV_ID_PIXELWIDTH), nullptr);
  MkvVideoElementFree(video, nullptr);
  MkvAudioElement* audio = MkvAudioElementCreate(e.w->schema, e.w->iterator, nullptr);
  ASSERT_NE(audio, nullptr);
  // With 0 bits the fill leaves the depth unmarked. The same record is then filled again with 16
  // bits, which marks it.
  L1AudioFormat a = Audio(WAVE_FORMAT_TAG_AC3, 48000, 1536, 0);
  MkvAudioElementFill(&a, audio);
  EXPECT_EQ(MkvTypedElementGetChild(&audio->header, MKV_ID_CHANNELS)->set, 1u);
  EXPECT_EQ(MkvTypedElementGetChild(&audio->header, MKV_ID_BITDEPTH)->set, 0u);
  a.bitsPerSample = 16;
  MkvAudioElementFill(&a, audio);
  EXPECT_EQ(MkvTypedElementGetChild(&audio->header, MKV_ID_BITDEPTH)->set, 1u);
  MkvAudioElementFree(audio, nullptr);
}

TEST(MkvWriterTags, TagBuildersOnTheirOwn) {
  Engine e("tag-builders.mkv");
  L1AudioFormat a = Audio(WAVE_FORMAT_TAG_AC3, 48000, 1536);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_AUDIO, &a), QUOR_OK);
  const MkvWriteTagsExt& x = MkvWriteTagsExtTable;
  MkvWriterTagSet* set = nullptr;
  ASSERT_EQ(x.CreateTagSet(&set, e.w, nullptr), QUOR_OK);
  MkvWriterTag* tag = nullptr;
  ASSERT_EQ(x.AddTag(&tag, set, nullptr), QUOR_OK);
  // Targets: the track's UID; a TrackNumber no track has ends the track targets.
  ASSERT_EQ(x.AddTagTrackTarget(tag, 0, 1, nullptr), QUOR_OK);
  ASSERT_EQ(x.AddTagTrackTarget(tag, 0, 7, nullptr), QUOR_OK);
  EbmlNode* targets = MkvBuildTagTargets(tag);
  ASSERT_NE(targets, nullptr);
  // The target names the track by its UID, not by the TrackNumber 1 that was passed in. The UID is
  // therefore compared with the one the audio track carries.
  EXPECT_EQ(e.UInt(targets, MKV_ID_TARGETTRACKUID), e.UInt(e.Track(MKV_TRACK_TYPE_AUDIO, 0),
                                                           MKV_ID_TRACKUID));
  EXPECT_EQ(e.Child(targets, MKV_ID_TARGETTRACKUID, 1), nullptr);
  EbmlTreeFree(targets, e.w->schema, e.w->iterator, nullptr);
  // A chapter target without Chapters gives no Targets.
  ASSERT_EQ(x.AddTagChapterTarget(tag, 0, 0, nullptr), QUOR_OK);
  // This target stays in the tag. The tag can still be written further down, but without Targets.
  EXPECT_EQ(MkvBuildTagTargets(tag), nullptr);
  EXPECT_EQ(MkvBuildTagTargets(nullptr), nullptr);
  // A tag without SimpleTags.
  EXPECT_EQ(MkvBuildTag(tag), QUOR_ERR_INVALID_ARG);
  MkvWriterSimpleTag* simple = nullptr;
  ASSERT_EQ(x.AddSimpleTag(tag, nullptr, &simple, "ARTIST"), QUOR_OK);
  ASSERT_EQ(x.SetSimpleTagString(tag, simple, "Someone"), QUOR_OK);
  MkvWriterSimpleTag* inner = nullptr;
  // The second tag is given the first as its parent, so building the first has to build it too, as
  // a child.
  ASSERT_EQ(x.AddSimpleTag(tag, simple, &inner, "SORT_WITH"), QUOR_OK);
  // A parent outside the writer's tree, to look at the result of the builder alone. It is freed
  // before the whole set is built, so nothing from it reaches the file.
  EbmlNode* parent = EbmlNodeCreate(MKV_ID_TAG, e.w->schema, e.w->iterator, nullptr);
  ASSERT_EQ(MkvBuildSimpleTag(tag, parent, &tag->simpleTags), QUOR_OK);
  EbmlNode* built = e.Child(parent, MKV_ID_SIMPLETAG);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(e.Text(built, MKV_ID_TAGNAME), "ARTIST");
  EXPECT_EQ(e.Text(e.Child(built, MKV_ID_SIMPLETAG), MKV_ID_TAGNAME), "SORT_WITH");
  EXPECT_EQ(MkvBuildSimpleTag(tag, nullptr, &tag->simpleTags), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(MkvBuildSimpleTag(tag, parent, nullptr), QUOR_ERR_INVALID_ARG);
  EbmlTreeFree(parent, e.w->schema, e.w->iterator, nullptr);
  // The whole set: the tag is written, without Targets.
  ASSERT_EQ(MkvBuildTags(set), QUOR_OK);
  EXPECT_EQ(MkvBuildTags(nullptr), QUOR_ERR_INVALID_ARG);
  ASSERT_EQ(e.Block(L1_BLOCK_AUDIO, 0, 0), QUOR_OK);
  ASSERT_EQ(MkvWriterFinishTitle(e.w), QUOR_OK);
  e.Close();
  delete set;
  EXPECT_EQ(Problems(e.path), "");
  const nlohmann::json j = vektest::Ffprobe(e.path, {"-show_format"});
  // In Matroska, a tag without Targets applies to the whole Segment, so ffprobe lists it with the
  // format and not with a stream.
  EXPECT_EQ(j["format"]["tags"]["ARTIST"], "Someone") << j.dump();
}

TEST(MkvWriterClusters, ClusterBlockCountCountsBlockElements) {
  Engine e("count.mkv");
  L1VideoFormat v = Video(25, 1);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_VIDEO, &v), QUOR_OK);
  ASSERT_EQ(e.SetInfo(VEK_QID_MKV_SET_DSAS_MODE, Flag(1)), QUOR_OK);
  // Ten frames to a Cluster, so 35 frames fill Clusters of 10, 10, 10 and 5. Key frames come at
  // every fifth frame, but the one at frame 5 must not start a Cluster: frame 9 is still in the
  // first.
  ASSERT_EQ(e.SetInfo(VEK_QID_MKV_SET_CLUSTER_DURATION_FRAMES, Number(7, 10)), QUOR_OK);
  for (int i = 0; i < 35; ++i) {
    ASSERT_EQ(e.Block(L1_BLOCK_VIDEO, 0, i * 400000, i % 5 == 0 ? 0x10 : 0), QUOR_OK);
  }
  ASSERT_EQ(MkvWriterFinishTitle(e.w), QUOR_OK);
  e.Close();
  const std::vector<SeenBlock> b = Blocks(e.path);
  ASSERT_EQ(b.size(), 35u);
  EXPECT_EQ(b[9].cluster, 0u);
  EXPECT_EQ(b[10].cluster, 1u);
  EXPECT_EQ(b[34].cluster, 3u);
  EXPECT_EQ(Problems(e.path), "");
}

}  // namespace

namespace {

TEST(MkvWriterQueries, InterlacingDrmTitleNamesAndTrackLinks) {
  Engine e;
  L1VideoFormat v = Video(25, 1);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_VIDEO, &v), QUOR_OK);
  // The setting holds for tracks added after it. The same format is added before and after, and
  // the first track's FlagInterlaced (0x9A) must stay 0.
  ASSERT_EQ(e.SetInfo(VEK_QID_MKV_SET_INTERLACED, Number(2, 1)), QUOR_OK);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_VIDEO, &v), QUOR_OK);
  EXPECT_EQ(e.UInt(e.Child(e.Track(1, 0), 0xE0), 0x9A), 0u);
  EXPECT_EQ(e.UInt(e.Child(e.Track(1, 1), 0xE0), 0x9A), 1u);

  char title[] = "A title";
  L1QueryValue text{VEK_QID_TYPE_TEXT, sizeof(title), {}};
  text.value.ptr = title;
  ASSERT_EQ(e.SetInfo(VEK_QID_CONTAINER_TITLE_NAME, text), QUOR_OK);
  EbmlNode* segment = MkvWriterCurrentSegment(e.w);
  EXPECT_EQ(e.Text(e.Child(segment, MKV_ID_INFO), 0x7BA9), "A title");
  ASSERT_EQ(e.SetInfo(VEK_QID_STREAM_NAME, text, 1), QUOR_OK);
  EXPECT_EQ(e.Text(e.Track(1, 1), kIdName), "A title");
  // There are two video tracks, so index 2 names none.
  EXPECT_EQ(e.SetInfo(VEK_QID_STREAM_NAME, text, 2), QUOR_ERR_GENERAL);

  uint8_t drm[3] = {1, 2, 3};
  // Both queries fill children of one element under Tracks, each kept at the length its record
  // gives. A record with no bytes is refused.
  ASSERT_EQ(e.SetInfo(VEK_QID_SET_TITLE_DRM1, Record(drm, 3)), QUOR_OK);
  ASSERT_EQ(e.SetInfo(VEK_QID_SET_TITLE_DRMICP, Record(drm, 2)), QUOR_OK);
  EbmlNode* data = e.Child(MkvWriterTracks(e.w, segment), 0xDA);
  EXPECT_EQ(e.Text(data, 0xDE), std::string("\x01\x02\x03"));
  EXPECT_EQ(e.Text(data, 0x5757), std::string("\x01\x02"));
  EXPECT_EQ(e.SetInfo(VEK_QID_SET_TITLE_DRM1, Record(drm, 0)), QUOR_ERR_GENERAL);

  // The vitals describe a track in another file. The enhanced track stores the given UID in 0xC0,
  // while the master query uses 0xC7, sets the flag 0xC6 and also marks the title in the writer's
  // own table.
  MkvTrackVitals vitals{};
  std::memset(vitals.segmentUid, 0xAB, 16);
  vitals.trackUid = 99;
  ASSERT_EQ(e.SetInfo(VEK_QID_ENHANCEDTRACK, Record(&vitals, sizeof(vitals)), 1), QUOR_OK);
  EXPECT_EQ(e.UInt(e.Track(1, 1), 0xC0), 99u);
  ASSERT_EQ(e.SetInfo(VEK_QID_MASTERTRACK, Record(&vitals, sizeof(vitals)), 0), QUOR_OK);
  EXPECT_EQ(e.UInt(e.Track(1, 0), 0xC7), 99u);
  EXPECT_EQ(e.UInt(e.Track(1, 0), 0xC6), 1u);
  EXPECT_EQ(e.w->titles->tree.masterFlags[0], 1u);
  // The upper 16 bits of the index hold the title, as in the vitals query, and this writer has no
  // title 20. The last call fails because a record of 10 bytes is too short.
  EXPECT_EQ(e.SetInfo(VEK_QID_MASTERTRACK, Record(&vitals, sizeof(vitals)), 20 << 16),
            QUOR_ERR_GENERAL);
  EXPECT_EQ(e.SetInfo(VEK_QID_MASTERTRACK, Record(&vitals, 10), 0), QUOR_ERR_GENERAL);
}

TEST(MkvWriterBlocks, BlockGroupPositionsAreFilledFromTheWrittenGroups) {
  Engine e("positions.mkv");
  L1VideoFormat v = Video(25, 1);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_VIDEO, &v), QUOR_OK);
  ASSERT_EQ(e.SetInfo(VEK_QID_MKV_SET_WRITE_BLOCK_GROUP_POSITIONS, Number(1, 1)), QUOR_OK);
  // Without a cue point the block is written but the call reports the missing entry.
  EXPECT_EQ(e.Block(L1_BLOCK_VIDEO, 0, 0, 0), QUOR_ERR_INVALID_STATE);
  for (int i = 1; i < 6; ++i)
    ASSERT_EQ(e.Block(L1_BLOCK_VIDEO, 0, i * 400000, i == 1 ? 0x10 : 0), QUOR_OK);
  ASSERT_EQ(MkvWriterFinishTitle(e.w), QUOR_OK);
  e.Close();
  mkvtest::EbmlFile f(e.path);
  mkvtest::Element segment;
  ASSERT_TRUE(f.FirstSegment(&segment));
  std::vector<uint64_t> positions;
  std::vector<uint64_t> groupOffsets;  // of the second Cluster's groups, from its start
  size_t cluster = 0;
  for (const auto& top : f.Children(segment)) {
    // The counter moves on for Clusters only, as the id is tested first, and the condition holds
    // for the second one.
    if (top.id == 0x1F43B675 && cluster++ == 1) {
      for (const auto& g : f.Children(top)) {
        // Measured from the Cluster's first byte, with its id and size included, and not from the
        // start of its data.
        if (g.id == 0xA0) groupOffsets.push_back(g.offset - top.offset);
      }
    }
    // The way down from the Cues (0x1C53BB6B) is cue point, track positions (0xB7) and then 0xF8,
    // whose children are the numbers wanted.
    if (top.id != 0x1C53BB6B) continue;
    for (const auto& point : f.Children(top)) {
      for (const auto& tp : f.Children(point)) {
        if (tp.id != 0xB7) continue;
        for (const auto& x : f.Children(tp)) {
          if (x.id != 0xF8) continue;
          for (const auto& p : f.Children(x)) positions.push_back(f.UInt(p));
        }
      }
    }
  }
  ASSERT_EQ(positions.size(), 5u);
  ASSERT_EQ(groupOffsets.size(), 5u);
  // Each entry is where its group starts, counted from the start of the Cluster.
  EXPECT_EQ(positions, groupOffsets);
}

}  // namespace

namespace {

TEST(MkvWriterFinish, SwitchingTitlesWritesTheOpenClusterWhereItBelongs) {
  Engine e("switch.mkv");
  L1AudioFormat a = Audio(WAVE_FORMAT_TAG_AC3, 48000, 1536);
  int count = 0;
  ASSERT_EQ(MkvWriterAddTitle(e.w, &count), QUOR_OK);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_AUDIO, &a), QUOR_OK);
  ASSERT_EQ(MkvWriterSetTitle(e.w, 1), QUOR_OK);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_AUDIO, &a), QUOR_OK);
  ASSERT_EQ(MkvWriterSetTitle(e.w, 0), QUOR_OK);
  ASSERT_EQ(e.Block(L1_BLOCK_AUDIO, 0, 0), QUOR_OK);
  ASSERT_EQ(MkvWriterSetTitle(e.w, 1), QUOR_OK);  // title 0's Cluster is written now
  ASSERT_EQ(MkvWriterSetTitle(e.w, 0), QUOR_OK);
  // Title 0 goes on after the switch back and away, so this block goes into a new Cluster of its
  // Segment.
  ASSERT_EQ(e.Block(L1_BLOCK_AUDIO, 0, 320000), QUOR_OK);
  ASSERT_EQ(MkvWriterFinishTitle(e.w), QUOR_OK);
  ASSERT_EQ(MkvWriterSetTitle(e.w, 1), QUOR_OK);
  ASSERT_EQ(e.Block(L1_BLOCK_AUDIO, 0, 0), QUOR_OK);
  ASSERT_EQ(MkvWriterFinishTitle(e.w), QUOR_OK);
  e.Close();
  EXPECT_EQ(Problems(e.path), "");
  // Blocks reads the first Segment only. Title 0's two blocks must be there, and title 1's block
  // must not have slipped in between them.
  EXPECT_EQ(Blocks(e.path).size(), 2u);
}

}  // namespace

namespace {

// The Clusters go to the file as they are written; the Segment's size is the "unknown" size
// until the title is finished and then the exact size, written once. Clusters larger than the
// writer's 1 MiB of held bytes get their size patched in the file.
TEST(MkvWriterClusters, ClustersStreamAndTheSegmentSizeIsWrittenWhenFinished) {
  for (const bool finish : {false, true}) {
    SCOPED_TRACE(finish);
    Engine e(finish ? "finished.mkv" : "stopped.mkv");
    L1VideoFormat v = Video(25, 1);
    ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_VIDEO, &v), QUOR_OK);
    // Three Clusters of 10 frames: 1.2 MB key frames and 30 kB others (1.47 MB per Cluster).
    for (int i = 0; i < 30; ++i) {
      const bool key = i % 10 == 0;
      // One Cluster holds 1200000 + 9 * 30000 = 1470000 bytes of payload, which is more than the
      // writer holds back.
      ASSERT_EQ(e.Block(L1_BLOCK_VIDEO, 0, i * 400000, key ? 0x10 : 0, key ? 1200000 : 30000),
                QUOR_OK);
    }
    if (finish) {
      ASSERT_EQ(MkvWriterFinishTitle(e.w), QUOR_OK);
    }
    e.Close();
    const std::vector<uint8_t> bytes = vektest::ReadFile(e.path);
    mkvtest::EbmlFile f(e.path);
    mkvtest::Element ebml;
    ASSERT_TRUE(f.ReadElement(0, &ebml));
    const uint64_t segment = ebml.dataOffset + ebml.size;
    // The Segment's head is a four-byte id and an eight-byte size. The leading 0x01 of the size
    // says that it is eight bytes long, and the seven bytes after it hold the value, most
    // significant first.
    ASSERT_GT(bytes.size(), segment + 12);
    ASSERT_EQ(std::vector<uint8_t>(bytes.begin() + segment, bytes.begin() + segment + 5),
              (std::vector<uint8_t>{0x18, 0x53, 0x80, 0x67, 0x01}));
    uint64_t size = 0;
    for (int i = 5; i < 12; ++i) size = size << 8 | bytes[segment + i];
    const uint64_t dataStart = segment + 12;
    if (finish) {
      EXPECT_EQ(size, bytes.size() - dataStart);
      EXPECT_EQ(Problems(e.path), "");
      EXPECT_EQ(Blocks(e.path).size(), 30u);
    } else {
      // All 56 value bits set is EBML's way of saying that the size is not known, which lets a
      // reader use the file although the title was never finished.
      EXPECT_EQ(size, 0xFFFFFFFFFFFFFFull);  // unknown
    }
    // Element by element: the Segment head, then three Clusters whose sizes lead from one to
    // the next; a stopped run ends after its last Cluster.
    std::vector<uint64_t> clusters;
    // The elements are walked by hand, because the Segment's own size is of no use in the stopped
    // run. Each Cluster's size has to lead to the next element and may not pass the end of the
    // file, so a size that was never patched in is caught.
    for (uint64_t at = dataStart; at < bytes.size();) {
      mkvtest::Element el;
      ASSERT_TRUE(f.ReadElement(at, &el)) << at;
      if (el.id == 0x1F43B675) clusters.push_back(el.size);
      at = el.dataOffset + el.size;
      ASSERT_LE(at, bytes.size());
    }
    ASSERT_EQ(clusters.size(), 3u);
    // More than the payload alone, as the headers of the blocks add to it.
    for (uint64_t c : clusters) EXPECT_GT(c, 1470000u);
  }
}

// A title without blocks ends in an empty Cues element, its size written in 8 bytes, which
// the SeekHead names.
TEST(MkvWriterClusters, ATitleWithoutBlocksHasAnEmptyCues) {
  Engine e("empty.mkv");
  L1AudioFormat a = Audio(WAVE_FORMAT_TAG_AAC, 48000, 1);
  ASSERT_EQ(MkvWriterAddStream(e.w, L1_BLOCK_AUDIO, &a), QUOR_OK);
  ASSERT_EQ(MkvWriterFinishTitle(e.w), QUOR_OK);
  e.Close();
  const std::vector<uint8_t> bytes = vektest::ReadFile(e.path);
  mkvtest::EbmlFile f(e.path);
  mkvtest::Element segment;
  ASSERT_TRUE(f.FirstSegment(&segment));
  uint64_t cuesAt = 0;
  uint64_t seekTarget = 0;
  for (const mkvtest::Element& c : f.Children(segment)) {
    if (c.id == 0x1C53BB6B) cuesAt = c.offset;
    if (c.id != 0x114D9B74) continue;
    for (const mkvtest::Element& s : f.Children(c)) {
      const std::vector<mkvtest::Element> parts = f.Children(s);
      // A Seek entry has an id and a position. Its id is four bytes long, and the first of them,
      // 0x1C, is enough to pick out the Cues among the elements the SeekHead names.
      if (parts.size() == 2 && parts[0].size == 4 && f.Data(parts[0])[0] == 0x1C) {
        // Seek positions count from the start of the Segment's data and not from the start of the
        // file.
        seekTarget = segment.dataOffset + f.UInt(parts[1]);
      }
    }
  }
  // Offset 0 is the EBML header's place, so 0 here means that no Cues element was found.
  ASSERT_NE(cuesAt, 0u);
  EXPECT_EQ(seekTarget, cuesAt);
  // Four bytes of id and eight of size, with nothing after them: the Cues are empty and are the
  // last thing in the file.
  ASSERT_EQ(cuesAt + 12, bytes.size());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + cuesAt, bytes.end()),
            (std::vector<uint8_t>{0x1C, 0x53, 0xBB, 0x6B, 0x01, 0, 0, 0, 0, 0, 0, 0}));
}

// A full disk reaches the caller as the file layer's own code, with errno kept: the host can
// name the cause ("No space left on device"), not a general failure.
TEST(MkvWriterFailures, AFullDiskIsReportedAsSuch) {
  MkvWriter* w = nullptr;
  // This Linux device can be opened, but writes to it fail with ENOSPC, so creation succeeds and
  // the error comes up later.
  ASSERT_EQ(MkvWriterCreateOnFile(&w, "/dev/full", nullptr), QUOR_OK);
  StartVideoTitle(w);
  // Larger than the 1 MiB the writer holds back, so the data is forced out to the device while
  // blocks are being written and not first at the close.
  std::vector<uint8_t> data(1200000, 0x5A);
  QuorError r = QUOR_OK;
  // The error may not come with the first block, so several are tried. The loop stops at the first
  // failure, which keeps r and errno from being overwritten by a later call.
  for (int i = 0; i < 8 && r == QUOR_OK; ++i) {
    L1Block b{};
    b.data = data.data();
    b.size = static_cast<uint32_t>(data.size());
    b.time = i * 400000;
    b.duration = 400000;
    b.flags = 0x10;
    // Cleared before each call, so the value checked afterwards comes from the call that failed.
    errno = 0;
    r = MkvWriterWriteNextBlock(w, L1_BLOCK_VIDEO, 0, &b);
  }
  EXPECT_EQ(r, QUOR_ERR_FILE_WRITE_NOSPACE);
  EXPECT_EQ(errno, ENOSPC);
  // The close may fail as well; the writer is freed either way (the leak checker of the
  // sanitizer build sees to it).
  MkvWriterClose(w);
}

// In steady state a block costs the writer no allocation: no node, no payload buffer, no list
// entry, neither from its memory pool nor from the heap.
TEST(MkvWriterBlocks, BlocksAllocateNothingInSteadyState) {
  // A pool with 8-byte alignment, as the writer's records need.
  std::vector<uint64_t> region((64u << 20) / 8);
  QuorMemRegion r{region.data(), static_cast<uint32_t>(region.size() * 8), 8};
  QuorMemPool* pool = QuorMemPoolInit(&r);
  ASSERT_NE(pool, nullptr);
  const std::string path = vektest::ScratchDir() + "/steady.mkv";
  MkvWriter* w = nullptr;
  ASSERT_EQ(MkvWriterCreateOnFile(&w, path.c_str(), pool), QUOR_OK);
  StartVideoTitle(w);
  L1AudioFormat a = Audio(WAVE_FORMAT_TAG_AAC, 48000, 1);
  ASSERT_EQ(MkvWriterAddStream(w, L1_BLOCK_AUDIO, &a), QUOR_OK);
  std::vector<uint8_t> data(3000, 0x5A);
  auto block = [&](int type, int i) {
    L1Block b{};
    b.data = data.data();
    b.size = type == L1_BLOCK_VIDEO ? 3000 : 400;
    b.time = i * 400000;
    b.duration = 400000;
    b.flags = type == L1_BLOCK_VIDEO && i == 0 ? 0x10 : 0;
    return MkvWriterWriteNextBlock(w, type, 0, &b);
  };
  // One key frame, then frames of one Cluster (4 s in all).
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(block(L1_BLOCK_VIDEO, i), QUOR_OK);
    ASSERT_EQ(block(L1_BLOCK_AUDIO, i), QUOR_OK);
  }
  // The pool does not go through operator new, so it is measured separately: entries in use are
  // all entries less the empty ones.
  const uint32_t inUse = pool->entries - pool->emptyEntries;
  const uint64_t allocations = g_allocations;
  // 160 calls are measured. The assertions run within the stretch too, so the count of 0 holds for
  // them as well as long as they pass.
  for (int i = 20; i < 100; ++i) {
    ASSERT_EQ(block(L1_BLOCK_VIDEO, i), QUOR_OK);
    ASSERT_EQ(block(L1_BLOCK_AUDIO, i), QUOR_OK);
  }
  EXPECT_EQ(g_allocations - allocations, 0u);
  EXPECT_EQ(pool->entries - pool->emptyEntries, inUse);
  // Left until after the measurement, because the demand for no allocation concerns the blocks and
  // not the finishing of a title.
  ASSERT_EQ(MkvWriterFinishTitle(w), QUOR_OK);
  EXPECT_EQ(MkvWriterClose(w), QUOR_OK);
  EXPECT_EQ(Problems(path), "");
}

TEST(MkvWriterIdentifiers, ASeededWriterRepeatsItsFileAndUnseededOnesDiffer) {
  // EXPECT is used in the lambda because it returns a value, and a fatal assertion can only leave
  // a function that returns void.
  auto write = [](const std::string& name, bool seed) {
    const std::string path = vektest::ScratchDir() + "/" + name;
    MkvWriter* w = nullptr;
    EXPECT_EQ(MkvWriterCreateOnFile(&w, path.c_str(), nullptr), QUOR_OK);
    // Set before the title is added, so that the identifiers of the title and its track come from
    // the seed.
    if (seed) MkvWriterSeedForTesting(w, 7);
    WriteSmallTitle(w);
    EXPECT_EQ(MkvWriterClose(w), QUOR_OK);
    return vektest::ReadFile(path);
  };
  const std::vector<uint8_t> a = write("a.mkv", true);
  // Two files with the same seed and input are compared as whole files, so a time of writing or
  // any other changing value would fail the test. Without a seed the random identifiers have to
  // differ.
  EXPECT_EQ(a, write("b.mkv", true));
  EXPECT_NE(a, write("c.mkv", false));
}

}  // namespace
