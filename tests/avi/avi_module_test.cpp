// Both AVI write modules through their function tables, on synthetic blocks: the layout of
// the file they write, walked back chunk by chunk.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "avi/avi1_write_module.h"
#include "avi/avi2_write_module.h"
#include "avi/odml_index.h"
#include "framework/query_ids.h"
#include "tests/avi/riff_walk.h"
#include "tests/support/fixtures.h"

namespace {

using avitest::Chunk;
using avitest::Find;
using avitest::Inside;
using avitest::Walk;

// Drives the AVI 1.0 and AVI 2.0 writers from creation to close and checks return codes, settings
// and the bytes that reach the disk. The usual order of calls is CreateContainer, settings,
// AddTitle, AddStream, blocks, FinishTitle, CloseContainer; the file is read back after the close.
// Walk, Inside and Find then turn the bytes into chunks, whose pos is the offset of the chunk
// header, so data starts at pos + 8 and the contents of a LIST at pos + 12. Fixed offsets added to
// pos reach single fields of the AVI and OpenDML structures.
const L1ModuleFunctions& Fns(const L1ModuleDescriptor& d) {
  return *d.entry.functions;
}

// Baseline picture format for these tests: 25 frames per second at 320x240. The record is cleared
// first, so a field not set here reaches the writer as zero.
L1VideoFormat Video() {
  L1VideoFormat v;
  std::memset(&v, 0, sizeof v);
  v.recordType = L1_VIDEO_FORMAT_TYPE;
  v.rate = 25;
  v.scale = 1;
  v.width = 320;
  v.height = 240;
  v.bitsPerPixel = 24;
  v.compressionFourCC = FOURCC_KW50;
  return v;
}

// The basis selects the codec as well as the block alignment: 1152 gives an MPEG tag, and other
// values, such as the 1536 used below, give AC-3.
L1AudioFormat Audio(uint16_t basis, uint32_t rate) {
  L1AudioFormat a;
  std::memset(&a, 0, sizeof a);
  a.recordType = L1_AUDIO_FORMAT_TYPE;
  a.formatTag = basis == 1152 ? WAVE_FORMAT_TAG_MPEG : WAVE_FORMAT_TAG_AC3;
  a.channels = 2;
  a.sampleRate = rate;
  a.avgBytesPerSec = 24000;
  a.blockAlign = basis;
  return a;
}

// The value type is derived from the query id, so a caller cannot pair an id with a mismatched
// type.
QuorError SetNumber(const L1ModuleFunctions& f, L1Handle h, uint32_t qid, uint32_t n) {
  L1QueryValue v{};
  v.valueType = VekQidType(qid);
  v.value.u32 = n;
  return f.SetInfo(h, qid, &v, 0, 0);
}

QuorError SetText(const L1ModuleFunctions& f, L1Handle h, uint32_t qid, const char* text) {
  L1QueryValue v{};
  v.valueType = VekQidType(qid);
  // The size counts the characters without the terminating NUL, so "Lounge" is passed with size 6.
  v.size = static_cast<uint32_t>(std::strlen(text));
  v.value.ptr = const_cast<char*>(text);
  return f.SetInfo(h, qid, &v, 0, 0);
}

QuorError Write(const L1ModuleFunctions& f, L1Handle h, int type, int index, uint32_t size,
                uint32_t flags, uint32_t side = 0) {
  // The fill byte depends on stream type and index, which makes blocks of different streams tell
  // apart in a dump. The buffers end with this call, so the writer has to be done with them when
  // WriteNextBlock returns.
  std::vector<uint8_t> data(size, static_cast<uint8_t>(type * 16 + index));
  std::vector<uint8_t> sd(side, 0xEE);
  L1Block b{};
  b.data = data.data();
  b.size = size;
  b.flags = flags;
  // Without side data the pointer stays null and the size zero, as the block was
  // value-initialised.
  if (side) {
    b.sideData = sd.data();
    b.sideSize = side;
  }
  return f.WriteNextBlock(h, type, index, &b);
}

std::string Path(const std::string& name) {
  return vektest::ScratchDir() + "/" + name;
}

// The data chunks of a movi list in order.
std::vector<Chunk> Movi(const std::vector<uint8_t>& b, const Chunk& riff) {
  // A form with no movi list gives an empty vector, so a caller that loops over the result needs
  // no check of its own.
  const auto movi = Find(Inside(b, riff), "LIST", "movi");
  return movi ? Inside(b, *movi) : std::vector<Chunk>{};
}

// A menu section whose write failed (the file may grow no further) is not finished as if it
// were whole: the failure comes back from FinishMenu, in both writers.
TEST(AviWrite, FinishMenuReportsAnEarlierFailedWrite) {
  // The old limit is kept because it applies to the whole process and is put back at the end,
  // where later tests need to write files again.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  ::signal(SIGXFSZ, SIG_IGN);
  // Starting from a copy leaves the hard limit as it was, so the soft limit can be raised again
  // afterwards. SIGXFSZ has to be ignored by then, since its default action would end the process
  // instead of letting the write fail.
  struct rlimit small = old;
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  for (const L1ModuleDescriptor* d : {&Avi1WriteModule, &Avi2WriteModule}) {
    SCOPED_TRACE(d == &Avi1WriteModule ? "AVI 1.0" : "AVI 2.0");
    const L1ModuleFunctions& f = Fns(*d);
    L1Handle h = nullptr;
    const std::string out = vektest::ScratchDir() + "/menu-failed.avi";
    ASSERT_EQ(f.CreateContainer(&h, out.c_str(), nullptr), QUOR_OK);
    const uint8_t data[4] = {1, 2, 3, 4};
    ASSERT_EQ(f.AddMenu(h, 4, data), QUOR_OK);
    ASSERT_EQ(f.AddMenuMedia(h), QUOR_OK);
    L1VideoFormat v = Video();
    int index = 0;
    ASSERT_EQ(f.AddMenuStream(h, L1_BLOCK_VIDEO, &v, &index), QUOR_OK);
    // Blocks far larger than any write buffer: the disk refuses them at once.
    std::vector<uint8_t> frame(4 << 20, 0x11);
    QuorError failed = QUOR_OK;
    // One frame is 4 MiB against a limit of 1 MiB, so a single unbuffered write is already too
    // large. The loop allows up to four in case a failure shows up late, and stops at the first
    // error.
    for (int i = 0; i < 4 && failed == QUOR_OK; ++i) {
      L1Block b{};
      b.data = frame.data();
      b.size = static_cast<uint32_t>(frame.size());
      b.flags = L1_BLOCK_FLAG_KEYFRAME;
      failed = f.WriteNextMenuBlock(h, L1_BLOCK_VIDEO, 0, &b);
    }
    ASSERT_NE(failed, QUOR_OK);
    // The failure may come from either call. FinishMenu runs only if FinishMenuMedia returned
    // QUOR_OK, and the test fails only when both report success.
    EXPECT_NE(f.FinishMenuMedia(h) == QUOR_OK && f.FinishMenu(h) == QUOR_OK, true);
    // The result is not checked: after a failed write the close serves to release the handle.
    f.CloseContainer(h);
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
}

// The match is on the exact lower-case extension at the end of the name, with trailing blanks
// ignored and at least one character needed before the dot. An unknown name is no error: the call
// returns QUOR_OK and the score of 0 carries the answer.
TEST(Avi1Write, ProbeByExtension) {
  struct Case {
    const char* name;
    int score;
  } cases[] = {{"movie.avi", 100}, {"clip.quor", 100}, {"MOVIE.AVI", 0},    {"movie.avi.bak", 0},
               {"movie", 0},       {".avi", 0},        {"movie.avi  ", 100}};
  for (const Case& c : cases) {
    // Starting from -1, which no case expects, exposes a probe that returns QUOR_OK without
    // setting the score.
    int score = -1;
    EXPECT_EQ(Fns(Avi1WriteModule).ProbeContainer(&score, c.name, nullptr), QUOR_OK);
    EXPECT_EQ(score, c.score) << c.name;
    score = -1;
    EXPECT_EQ(Fns(Avi2WriteModule).ProbeContainer(&score, c.name, nullptr), QUOR_OK);
    EXPECT_EQ(score, c.score) << c.name;
  }
}

// One title with two audio streams around a video stream, so that stream numbers, per-kind indexes
// and header order all differ from each other. The odd sizes 1001 and 577 bring pad bytes into
// play.
TEST(Avi1Write, TitleLayoutAndIndex) {
  const L1ModuleFunctions& f = Fns(Avi1WriteModule);
  const std::string out = Path("avi1_layout.avi");
  L1Handle h = nullptr;
  ASSERT_EQ(f.CreateContainer(&h, out.c_str(), nullptr), QUOR_OK);
  int title = -1;
  ASSERT_EQ(f.AddTitle(h, &title), QUOR_OK);
  EXPECT_EQ(title, 0);
  L1VideoFormat v = Video();
  L1AudioFormat mp2 = Audio(1152, 48000), ac3 = Audio(1536, 48000);
  int index = -1;
  ASSERT_EQ(f.AddStream(h, L1_BLOCK_AUDIO, &mp2, &index), QUOR_OK);  // number 0
  EXPECT_EQ(index, 0);
  ASSERT_EQ(f.AddStream(h, L1_BLOCK_VIDEO, &v, &index), QUOR_OK);  // number 1
  // A title takes one video stream. The refused call must not use up a stream number either: the
  // next audio stream still becomes number 2, as the chunk id 02wb shows further down.
  EXPECT_EQ(f.AddStream(h, L1_BLOCK_VIDEO, &v, &index), QUOR_ERR_GENERAL);
  ASSERT_EQ(f.AddStream(h, L1_BLOCK_AUDIO, &ac3, &index), QUOR_OK);  // number 2
  // The index counts within a kind, so the second audio stream gets 1 although its stream number
  // in the file is 2. Write takes this index, while the chunk ids carry the number.
  EXPECT_EQ(index, 1);
  L1StreamNameProp name;
  std::memset(&name, 0, sizeof name);
  std::memcpy(name.language, "eng", 3);
  L1QueryValue nv{};
  nv.size = sizeof name;
  nv.value.ptr = &name;
  EXPECT_EQ(f.SetInfo(h, VEK_QID_SET_VID_STREAMNAME_PROP, &nv, 0, 0), QUOR_OK);
  // The size has to fit the stream name record; 100 does not, and the property is refused.
  nv.size = 100;
  EXPECT_EQ(f.SetInfo(h, VEK_QID_SET_AUD_STREAMNAME_PROP, &nv, 0, 0), QUOR_ERR_GENERAL);

  L1QueryValue q{};
  // The last argument is the audio index, so 1 asks for the AC-3 stream. The answer is a pointer
  // to a record, which is why rec is taken from q again after each GetInfo.
  ASSERT_EQ(f.GetInfo(h, VEK_QID_INTERLEAVE_AUD_INFO, &q, 1), QUOR_OK);  // AC-3: bytes
  const auto* rec = static_cast<const L1InterleaveRecord*>(q.value.ptr);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->startDelay, 5000000);
  EXPECT_EQ(rec->separateBlocks, 0u);
  EXPECT_EQ(rec->interleaveClass, 5u);
  // MPEG audio counted in frames keeps one frame per chunk.
  ASSERT_EQ(f.GetInfo(h, VEK_QID_INTERLEAVE_AUD_INFO, &q, 0), QUOR_OK);
  rec = static_cast<const L1InterleaveRecord*>(q.value.ptr);
  EXPECT_EQ(rec->separateBlocks, 1u);
  EXPECT_EQ(rec->startDelay, 5000000);
  ASSERT_EQ(f.GetInfo(h, VEK_QID_INTERLEAVE_VID_INFO, &q, 0), QUOR_OK);
  rec = static_cast<const L1InterleaveRecord*>(q.value.ptr);
  EXPECT_EQ(rec->separateBlocks, 1u);

  // Five blocks make six chunks, because the side data of the first one becomes a chunk of its own
  // ahead of the frame. The order and sizes here are what the checks of movi, idx1 and the stream
  // lengths below count on.
  ASSERT_EQ(Write(f, h, L1_BLOCK_VIDEO, 0, 1001, 0x10, 10), QUOR_OK);
  ASSERT_EQ(Write(f, h, L1_BLOCK_AUDIO, 0, 576, 0x10), QUOR_OK);
  ASSERT_EQ(Write(f, h, L1_BLOCK_AUDIO, 1, 768, 0x10), QUOR_OK);
  ASSERT_EQ(Write(f, h, L1_BLOCK_VIDEO, 0, 300, 0), QUOR_OK);
  ASSERT_EQ(Write(f, h, L1_BLOCK_AUDIO, 0, 577, 0x10), QUOR_OK);
  ASSERT_EQ(f.FinishTitle(h), QUOR_OK);
  ASSERT_EQ(f.CloseContainer(h), QUOR_OK);

  const std::vector<uint8_t> b = vektest::ReadFile(out);
  const std::vector<Chunk> top = Walk(b, 0, b.size());
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].type, "AVI ");
  // A RIFF size leaves out its own 8-byte header, so adding 8 must give the whole file.
  EXPECT_EQ(top[0].size + 8, b.size());
  const std::vector<Chunk> in = Inside(b, top[0]);
  ASSERT_GE(in.size(), 4u);
  EXPECT_EQ(in[0].type, "hdrl");
  EXPECT_EQ(in[1].id, "JUNK");
  EXPECT_EQ(in[2].type, "movi");
  // The JUNK chunk before it fills the gap that brings the movi list to a multiple of 2048.
  EXPECT_EQ(in[2].pos % 2048, 0u);
  EXPECT_EQ(in[3].id, "idx1");
  // The strl lists in kind order: video, then the audio streams in the order added.
  const std::vector<Chunk> hdrl = Inside(b, in[0]);
  // The avih chunk comes first, then one strl for each of the three streams at 1 to 3, and one
  // more element after them.
  ASSERT_EQ(hdrl.size(), 5u);
  // 12 bytes skip the LIST header of the strl and 8 the header of its strh, whose first field is
  // the stream type.
  EXPECT_EQ(avitest::Fcc(b, hdrl[1].pos + 12 + 8), "vids");
  // Both video blocks count, but not the side data chunk; offset 16 is the total frame count in
  // the avih body.
  EXPECT_EQ(avitest::Le32(b, hdrl[0].pos + 8 + 16), 2u);     // avih total frames
  EXPECT_EQ(avitest::Le32(b, hdrl[0].pos + 8 + 24), 3u);     // streams
  // The largest block written sets this value: 1001 bytes, without the pad byte.
  EXPECT_EQ(avitest::Le32(b, hdrl[0].pos + 8 + 28), 1001u);  // suggested buffer
  const std::vector<Chunk> vstrl = Inside(b, hdrl[1]);
  const auto strn = Find(vstrl, "strn");
  ASSERT_NE(strn, nullptr);
  // "Video - eng" is 11 characters: the name is built from the language code set above, and the
  // size includes no terminating NUL.
  EXPECT_EQ(strn->size, 11u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[strn->pos + 8]), 11), "Video - eng");
  // Offset 16 in the bitmap header is the compression code. The stream was added as FOURCC_KW50,
  // so the writer puts a different code into the file.
  EXPECT_EQ(avitest::Fcc(b, Find(vstrl, "strf")->pos + 8 + 16), "FMP4");
  // MPEG audio at 48 kHz counts frames, AC-3 bytes.
  EXPECT_EQ(avitest::Le32(b, hdrl[2].pos + 12 + 8 + 32), 2u);
  // Offset 32 in strh is the stream length. The one AC-3 block of 768 bytes gives 768, whereas the
  // two MPEG blocks of 576 and 577 bytes give 2 and not 1153.
  EXPECT_EQ(avitest::Le32(b, hdrl[3].pos + 12 + 8 + 32), 768u);
  EXPECT_EQ(avitest::Le32(b, hdrl[1].pos + 12 + 8 + 32), 2u);  // video length

  const std::vector<Chunk> movi = Inside(b, in[2]);
  std::vector<std::string> ids;
  for (const Chunk& c : movi) ids.push_back(c.id);
  // The two digits are the stream number in the order of the AddStream calls: audio 00, video 01,
  // audio 02. The side data chunk 01dd stands directly before the frame it belongs to.
  EXPECT_EQ(ids, (std::vector<std::string>{"01dd", "01dc", "00wb", "02wb", "01dc", "00wb"}));
  EXPECT_EQ(movi[1].size, 1001u);
  EXPECT_EQ(b[movi[1].pos + 8 + 1001], 0);  // pad byte, not counted
  // An idx1 entry has 16 bytes: chunk id, flags, offset and size. Six chunks, side data included,
  // make 96 bytes.
  ASSERT_EQ(in[3].size, 16u * 6);
  for (size_t i = 0; i < movi.size(); ++i) {
    const uint64_t e = in[3].pos + 8 + 16 * i;
    EXPECT_EQ(avitest::Fcc(b, e), movi[i].id);
    // Offsets count from the 'movi' type code, which lies 8 bytes into the list, not from the
    // start of the file. The first chunk sits at in[2].pos + 12 and so has offset 4.
    EXPECT_EQ(avitest::Le32(b, e + 8), movi[i].pos - (in[2].pos + 8));
    // The size is that of the data alone, so the entry for the first frame says 1001 although 1002
    // bytes are stored.
    EXPECT_EQ(avitest::Le32(b, e + 12), movi[i].size);
  }
  EXPECT_EQ(avitest::Le32(b, in[3].pos + 8 + 4), 0x10u);        // side data: the block's flags
  EXPECT_EQ(avitest::Le32(b, in[3].pos + 8 + 16 * 4 + 4), 0u);  // a non-key frame
}

// Each title becomes a RIFF form of its own in the same file. From the second one on the ids are
// turned round, 00dc to dc00 and idx1 to 1idx; within a title nothing else changes here.
TEST(Avi1Write, SecondTitleUsesTheAlternateForm) {
  const L1ModuleFunctions& f = Fns(Avi1WriteModule);
  const std::string out = Path("avi1_two_titles.avi");
  L1Handle h = nullptr;
  ASSERT_EQ(f.CreateContainer(&h, out.c_str(), nullptr), QUOR_OK);
  L1VideoFormat v = Video();
  for (int t = 0; t < 2; ++t) {
    int title = -1;
    ASSERT_EQ(f.AddTitle(h, &title), QUOR_OK);
    EXPECT_EQ(title, t);
    // The index pointer may be null when the caller has no use for the number.
    ASSERT_EQ(f.AddStream(h, L1_BLOCK_VIDEO, &v, nullptr), QUOR_OK);
    ASSERT_EQ(Write(f, h, L1_BLOCK_VIDEO, 0, 100, 0x10), QUOR_OK);
    ASSERT_EQ(f.FinishTitle(h), QUOR_OK);
  }
  ASSERT_EQ(f.CloseContainer(h), QUOR_OK);
  const std::vector<uint8_t> b = vektest::ReadFile(out);
  const std::vector<Chunk> top = Walk(b, 0, b.size());
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(Movi(b, top[0])[0].id, "00dc");
  EXPECT_NE(Find(Inside(b, top[0]), "idx1"), nullptr);
  EXPECT_EQ(Movi(b, top[1])[0].id, "dc00");
  EXPECT_NE(Find(Inside(b, top[1]), "1idx"), nullptr);
}

// A title with a stream but no blocks still gets its movi list and its index, both empty, and the
// RIFF size still covers the file.
TEST(Avi1Write, EmptyTitleIsWellFormed) {
  const L1ModuleFunctions& f = Fns(Avi1WriteModule);
  const std::string out = Path("avi1_empty.avi");
  L1Handle h = nullptr;
  ASSERT_EQ(f.CreateContainer(&h, out.c_str(), nullptr), QUOR_OK);
  ASSERT_EQ(f.AddTitle(h, nullptr), QUOR_OK);
  L1VideoFormat v = Video();
  ASSERT_EQ(f.AddStream(h, L1_BLOCK_VIDEO, &v, nullptr), QUOR_OK);
  ASSERT_EQ(f.FinishTitle(h), QUOR_OK);
  ASSERT_EQ(f.CloseContainer(h), QUOR_OK);
  const std::vector<uint8_t> b = vektest::ReadFile(out);
  const std::vector<Chunk> top = Walk(b, 0, b.size());
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].size + 8, b.size());
  const std::vector<Chunk> in = Inside(b, top[0]);
  ASSERT_NE(Find(in, "LIST", "movi"), nullptr);
  // The size of an empty list is 4, since the type code 'movi' counts as content.
  EXPECT_EQ(Find(in, "LIST", "movi")->size, 4u);
  EXPECT_EQ(Find(in, "idx1")->size, 0u);
}

// A title holds at most eight audio streams. The title is left unfinished on purpose of the flow:
// CloseContainer has to succeed without a FinishTitle before it.
TEST(Avi1Write, NinthAudioStreamRefused) {
  const L1ModuleFunctions& f = Fns(Avi1WriteModule);
  L1Handle h = nullptr;
  ASSERT_EQ(f.CreateContainer(&h, Path("avi1_nine.avi").c_str(), nullptr), QUOR_OK);
  ASSERT_EQ(f.AddTitle(h, nullptr), QUOR_OK);
  L1AudioFormat a = Audio(1536, 48000);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(f.AddStream(h, L1_BLOCK_AUDIO, &a, nullptr), QUOR_OK);
  EXPECT_EQ(f.AddStream(h, L1_BLOCK_AUDIO, &a, nullptr), QUOR_ERR_GENERAL);
  ASSERT_EQ(f.CloseContainer(h), QUOR_OK);
}

// The chunks in top hold positions into b, so the two are kept together.
struct Avi2File {
  std::vector<uint8_t> b;
  std::vector<Chunk> top;
};

// One video and one audio stream, n video blocks each followed by an audio block.
Avi2File WriteAvi2(const std::string& name, int n, uint32_t riff, uint32_t std_capacity,
                   uint32_t index_type, const char* profile = nullptr, int titles = 1) {
  const L1ModuleFunctions& f = Fns(Avi2WriteModule);
  const std::string out = Path(name);
  L1Handle h = nullptr;
  // EXPECT is used throughout because the ASSERT macros return without a value and do not compile
  // in a function that returns one.
  EXPECT_EQ(f.CreateContainer(&h, out.c_str(), nullptr), QUOR_OK);
  // A zero for riff or std_capacity leaves the writer's default in place. One value serves both
  // the first RIFF and the AVIX segments after it.
  if (riff) {
    EXPECT_EQ(SetNumber(f, h, VEK_QID_SET_AVI_RIFF_SIZE, riff), QUOR_OK);
    EXPECT_EQ(SetNumber(f, h, VEK_QID_SET_AVIX_STEP_SIZE, riff), QUOR_OK);
  }
  if (std_capacity) {
    EXPECT_EQ(SetNumber(f, h, VEK_QID_SET_STD_INDEX_NUM_ENTRIES, std_capacity), QUOR_OK);
  }
  // Settings go in before the first AddTitle. In the tests below, type 2 gives super indexes
  // without idx1, type 4 standard index chunks together with idx1, and type 1 a standard index
  // inside the strl.
  EXPECT_EQ(SetNumber(f, h, VEK_QID_SET_INDX_TYPE, index_type), QUOR_OK);
  if (profile) {
    EXPECT_EQ(SetText(f, h, VEK_QID_PROFILE_NAME, profile), QUOR_OK);
  }
  L1VideoFormat v = Video();
  L1AudioFormat a = Audio(1536, 48000);
  for (int t = 0; t < titles; ++t) {
    EXPECT_EQ(f.AddTitle(h, nullptr), QUOR_OK);
    EXPECT_EQ(f.AddStream(h, L1_BLOCK_VIDEO, &v, nullptr), QUOR_OK);
    EXPECT_EQ(f.AddStream(h, L1_BLOCK_AUDIO, &a, nullptr), QUOR_OK);
    for (int i = 0; i < n; ++i) {
      // The sizes run 1000, 1001, 1002 and so on, so every second video chunk needs a pad byte.
      // Blocks 0, 10, 20 and so on carry the key frame flag.
      EXPECT_EQ(Write(f, h, L1_BLOCK_VIDEO, 0, 1000 + i, i % 10 == 0 ? 0x10 : 0), QUOR_OK);
      EXPECT_EQ(Write(f, h, L1_BLOCK_AUDIO, 0, 768, 0x10), QUOR_OK);
    }
    EXPECT_EQ(f.FinishTitle(h), QUOR_OK);
  }
  EXPECT_EQ(f.CloseContainer(h), QUOR_OK);
  Avi2File r;
  r.b = vektest::ReadFile(out);
  r.top = Walk(r.b, 0, r.b.size());
  return r;
}

// Settings are written and read through separate query ids, and the value set has to come back
// unchanged.
TEST(Avi2Write, SettingsAndProfiles) {
  const L1ModuleFunctions& f = Fns(Avi2WriteModule);
  L1Handle h = nullptr;
  ASSERT_EQ(f.CreateContainer(&h, Path("avi2_settings.avi").c_str(), nullptr), QUOR_OK);
  L1QueryValue q{};
  ASSERT_EQ(f.GetInfo(h, VEK_QID_GET_AVIX_STEP_SIZE, &q, 0), QUOR_OK);
  EXPECT_EQ(q.value.u32, 0x80000000u);
  ASSERT_EQ(SetNumber(f, h, VEK_QID_SET_AVIX_STEP_SIZE, 0x40000000u), QUOR_OK);
  ASSERT_EQ(f.GetInfo(h, VEK_QID_GET_AVIX_STEP_SIZE, &q, 0), QUOR_OK);
  EXPECT_EQ(q.value.u32, 0x40000000u);
  ASSERT_EQ(f.GetInfo(h, VEK_QID_GET_SUPER_INDEX_NUM_ENTRIES, &q, 0), QUOR_OK);
  EXPECT_EQ(q.value.u32, 256u);
  for (const char* name : {"Pocket", "Handheld", "Lounge", "Wide720", "Wide1080"}) {
    EXPECT_EQ(SetText(f, h, VEK_QID_PROFILE_NAME, name), QUOR_OK) << name;
  }
  // Profile names match exactly: a different case, a trailing blank, a bare prefix or an extra
  // digit is refused. The refusal leaves the container usable, as the close below shows.
  for (const char* name : {"lounge", "Lounge ", "Wide", "", "Wide10800"}) {
    EXPECT_EQ(SetText(f, h, VEK_QID_PROFILE_NAME, name), QUOR_ERR_GENERAL) << name;
  }
  ASSERT_EQ(f.CloseContainer(h), QUOR_OK);
}

TEST(Avi2Write, DefaultsOneRiffWithSuperIndexesAndInfo) {
  const Avi2File r = WriteAvi2("avi2_defaults.avi", 30, 0, 0, 2, "Lounge");
  ASSERT_EQ(r.top.size(), 1u);
  EXPECT_EQ(r.top[0].size + 8, r.b.size());
  const std::vector<Chunk> in = Inside(r.b, r.top[0]);
  EXPECT_EQ(Find(in, "idx1"), nullptr);  // index type 2
  const auto info = Find(in, "LIST", "INFO");
  ASSERT_NE(info, nullptr);
  const std::vector<Chunk> infos = Inside(r.b, *info);
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[0].id, "IQFV");
  EXPECT_EQ(infos[0].size, 10u);
  EXPECT_EQ(infos[1].id, "ISFT");
  // The text has 15 characters, and its NUL is counted here. The profile name in IQPN has none:
  // "Lounge" gives 6.
  EXPECT_EQ(infos[1].size, 16u);
  EXPECT_EQ(r.b[infos[1].pos + 8 + 15], 0);  // "Quor 4.0.0.0578" and its NUL
  EXPECT_EQ(infos[2].id, "IQPN");
  EXPECT_EQ(infos[2].size, 6u);
  const std::vector<Chunk> hdrl = Inside(r.b, *Find(in, "LIST", "hdrl"));
  int supers = 0;
  for (const Chunk& strl : hdrl) {
    // The hdrl list also holds elements that are not streams, such as avih, and these have no
    // index.
    if (strl.type != "strl") continue;
    const auto indx = Find(Inside(r.b, strl), "indx");
    ASSERT_NE(indx, nullptr);
    // A super index reserves its full room from the start: 32 bytes of header plus 256 default
    // entries of 16 bytes make 4128, with one entry in use.
    EXPECT_EQ(indx->size + 8, 4128u);
    EXPECT_EQ(avitest::Le32(r.b, indx->pos + 12), 1u);  // one ix## chunk per stream
    ++supers;
  }
  EXPECT_EQ(supers, 2);
  // One flush at the end: ix00 (30 entries) and ix01 after the last data chunk.
  const std::vector<Chunk> movi = Movi(r.b, r.top[0]);
  // 30 video and 30 audio chunks take places 0 to 59, so the two index chunks are at 60 and 61.
  ASSERT_GE(movi.size(), 62u);
  EXPECT_EQ(movi[60].id, "ix00");
  // 24 bytes of index header follow the chunk header, then 8 bytes per entry: 24 + 240 = 264.
  EXPECT_EQ(movi[60].size, 24u + 8 * 30);
  EXPECT_EQ(movi[61].id, "ix01");
}

// Small limits: several AVIX segments, ix## chunks whenever a standard index fills, every
// chunk listed once, each entry pointing at its chunk's data.
TEST(Avi2Write, SegmentsAndStandardIndexes) {
  // 400 pairs hold about 787,000 bytes of data, so a step of 100000 forces several segments, and
  // 50 entries per standard index fill up eight times per stream.
  const Avi2File r = WriteAvi2("avi2_segments.avi", 400, 100000, 50, 4);
  ASSERT_GE(r.top.size(), 4u);
  EXPECT_EQ(r.top[0].type, "AVI ");
  uint64_t total = 0;
  for (size_t i = 1; i < r.top.size(); ++i) EXPECT_EQ(r.top[i].type, "AVIX");
  for (const Chunk& t : r.top) total += t.size + 8;
  // The top-level forms have to add up to the file size, which shows that no bytes lie between or
  // after them.
  EXPECT_EQ(total, r.b.size());
  // idx1 lists the first RIFF's chunks only; the last AVIX ends with an empty one.
  const auto idx1 = Find(Inside(r.b, r.top[0]), "idx1");
  ASSERT_NE(idx1, nullptr);
  EXPECT_GT(idx1->size, 0u);
  const auto last = Find(Inside(r.b, r.top.back()), "idx1");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->size, 0u);
  // Every ix## entry points at a data chunk of its stream; together they list every chunk.
  std::vector<uint64_t> indexed[2];
  std::vector<uint64_t> written[2];
  for (const Chunk& t : r.top) {
    for (const Chunk& c : Movi(r.b, t)) {
      if (c.id == "00dc") written[0].push_back(c.pos + 8);
      if (c.id == "01wb") written[1].push_back(c.pos + 8);
      // A search limited to position 0 is a test for the prefix, which skips the data chunks
      // gathered above.
      if (c.id.rfind("ix", 0) != 0) continue;
      const int s = c.id == "ix00" ? 0 : 1;
      const uint32_t n = avitest::Le32(r.b, c.pos + 12);
      // The entry count is at 12, the 64-bit base offset at 20 and the first entry at 32, all from
      // the chunk header. An entry's 32-bit offset is added to the base to give a file position.
      const uint64_t base = avitest::Le64(r.b, c.pos + 20);
      for (uint32_t e = 0; e < n; ++e) {
        indexed[s].push_back(base + avitest::Le32(r.b, c.pos + 32 + 8 * e));
      }
    }
  }
  EXPECT_EQ(written[0].size(), 400u);
  EXPECT_EQ(indexed[0].size(), written[0].size());
  EXPECT_EQ(indexed[1].size(), written[1].size());
  for (int s = 0; s < 2; ++s) {
    // The shorter length bounds the loop, so a count mismatch reported above does not lead to a
    // read past the end. One wrong entry is reported per stream, since a shift would make the rest
    // wrong too.
    for (size_t i = 0; i < std::min(indexed[s].size(), written[s].size()); ++i) {
      if (indexed[s][i] != written[s][i]) {
        ADD_FAILURE() << "stream " << s << " entry " << i << ": " << indexed[s][i] << " vs "
                      << written[s][i];
        break;
      }
    }
  }
}

// A standard index held in the strl keeps to the room its strl reserved.
TEST(Avi2Write, StrlStandardIndexStaysInItsRoom) {
  // 100 blocks per stream meet an index with room for 20, so 80 of them cannot be entered.
  const Avi2File r = WriteAvi2("avi2_strl_index.avi", 100, 0, 20, 1);
  ASSERT_EQ(r.top.size(), 1u);
  const std::vector<Chunk> in = Inside(r.b, r.top[0]);
  const std::vector<Chunk> hdrl = Inside(r.b, *Find(in, "LIST", "hdrl"));
  ASSERT_EQ(hdrl.size(), 4u);  // avih, two strl, odml: nothing overwritten
  EXPECT_EQ(hdrl[3].type, "odml");
  const auto indx = Find(Inside(r.b, hdrl[1]), "indx");
  ASSERT_NE(indx, nullptr);
  // The size stays at 24 + 160 = 184 bytes; more entries would run into the header elements that
  // follow.
  EXPECT_EQ(indx->size, 24u + 8 * 20);
  EXPECT_EQ(avitest::Le32(r.b, indx->pos + 12), 20u);
  EXPECT_NE(Find(in, "LIST", "INFO"), nullptr);
}

// The second title indexes its own chunks only.
TEST(Avi2Write, SecondTitleStartsFreshIndexes) {
  const Avi2File r = WriteAvi2("avi2_two_titles.avi", 10, 0, 0, 2, nullptr, 2);
  ASSERT_EQ(r.top.size(), 2u);
  const std::vector<Chunk> hdrl = Inside(r.b, *Find(Inside(r.b, r.top[1]), "LIST", "hdrl"));
  const auto indx = Find(Inside(r.b, hdrl[1]), "indx");
  ASSERT_NE(indx, nullptr);
  ASSERT_EQ(avitest::Le32(r.b, indx->pos + 12), 1u);
  // A super index entry starts with the absolute file position of its ix## chunk, so it has to lie
  // beyond the start of the second RIFF. The duration follows 12 bytes into the entry.
  const uint64_t ix = avitest::Le64(r.b, indx->pos + 32);
  EXPECT_GT(ix, r.top[1].pos);
  EXPECT_EQ(avitest::Le32(r.b, indx->pos + 32 + 12), 10u);  // duration: this title's frames
}

// Standard indexes reserved in place (index position 1) with room for two super entries: the
// block writer refuses blocks well before a super index fills, and a reservation that would
// need a third entry all the same is refused before anything of it is written, so every
// 'ix##' chunk in the file is one that its stream's super index lists.
TEST(Avi2Write, FullSuperIndexRefusesTheReservation) {
  const L1ModuleFunctions& f = Fns(Avi2WriteModule);
  const std::string out = Path("avi2_full_super.avi");
  L1Handle h = nullptr;
  ASSERT_EQ(f.CreateContainer(&h, out.c_str(), nullptr), QUOR_OK);
  // Small limits bring the end of the super index within reach: four entries per standard index
  // and two standard indexes per stream.
  ASSERT_EQ(SetNumber(f, h, VEK_QID_SET_STD_INDEX_NUM_ENTRIES, 4), QUOR_OK);
  ASSERT_EQ(SetNumber(f, h, VEK_QID_SET_SUPER_INDEX_NUM_ENTRIES, 2), QUOR_OK);
  ASSERT_EQ(SetNumber(f, h, VEK_QID_SET_INDEX_POS, 1), QUOR_OK);
  L1VideoFormat v = Video();
  L1AudioFormat a = Audio(1536, 48000);
  ASSERT_EQ(f.AddTitle(h, nullptr), QUOR_OK);
  ASSERT_EQ(f.AddStream(h, L1_BLOCK_VIDEO, &v, nullptr), QUOR_OK);
  ASSERT_EQ(f.AddStream(h, L1_BLOCK_AUDIO, &a, nullptr), QUOR_OK);
  ASSERT_EQ(Write(f, h, L1_BLOCK_VIDEO, 0, 1000, 0x10), QUOR_OK);  // the first reservation
  EXPECT_EQ(Write(f, h, L1_BLOCK_VIDEO, 0, 1001, 0x10), QUOR_ERR_OUT_OF_RANGE);
  // The handle is the writer's own context, which lets the test call the reservation step directly
  // and get past the earlier refusal in the block writer.
  Avi2WriterContext* w = static_cast<Avi2WriterContext*>(h);
  ASSERT_EQ(OdmlReserveStdIndexes(w, &w->writer->position, 0), QUOR_OK);  // the second
  const uint64_t at = w->writer->position;
  EXPECT_EQ(OdmlReserveStdIndexes(w, &w->writer->position, 0), QUOR_ERR_OUT_OF_RANGE);
  EXPECT_EQ(w->writer->position, at) << "nothing of the refused reservation is written";
  // Both streams are checked because one reservation adds an entry for each of them.
  EXPECT_EQ(w->videoSuper->entriesInUse, 2u);
  EXPECT_EQ(w->audioSuper[0]->entriesInUse, 2u);
  // After the refusal the title must still finish, and the file is then read back as usual.
  EXPECT_EQ(f.FinishTitle(h), QUOR_OK);
  EXPECT_EQ(f.CloseContainer(h), QUOR_OK);
  const std::vector<uint8_t> b = vektest::ReadFile(out);
  const std::vector<Chunk> top = Walk(b, 0, b.size());
  ASSERT_EQ(top.size(), 1u);
  const std::vector<Chunk> hdrl = Inside(b, *Find(Inside(b, top[0]), "LIST", "hdrl"));
  for (int s = 0; s < 2; ++s) {
    SCOPED_TRACE(s);
    const auto indx = Find(Inside(b, hdrl[1 + s]), "indx");
    ASSERT_NE(indx, nullptr);
    const uint32_t listed = avitest::Le32(b, indx->pos + 12);
    EXPECT_EQ(listed, 2u);
    std::vector<uint64_t> chunks;
    for (const Chunk& c : Movi(b, top[0])) {
      // The position of the chunk header is kept here, not that of its data: super index entries
      // point at the header, while the entries of a standard index point at the data.
      if (c.id == (s == 0 ? "ix00" : "ix01")) chunks.push_back(c.pos);
    }
    ASSERT_EQ(chunks.size(), listed);
    for (uint32_t e = 0; e < listed; ++e) {
      // Super index entries are 16 bytes each and start at 32; the order in the file and the order
      // in the index must agree.
      EXPECT_EQ(avitest::Le64(b, indx->pos + 32 + 16 * e), chunks[e]) << e;
    }
  }
}

}  // namespace
