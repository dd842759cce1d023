// The AC-3 and MPEG audio read modules: fixture files read through layer 2 (the logging module,
// title selection, active stream, block by block) give ffprobe's frames, bytes and times;
// the audio format, the seeks and the bad-input cases; the faults mended in these readers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "framework/l2_api.h"
#include "framework/modules/ac3_read_module.h"
#include "framework/modules/mp3_read_module.h"
#include "framework/query_ids.h"
#include "tests/framework/modules/es_read_support.h"

namespace {

const L1ModuleFunctions& Ac3() {
  return *Ac3ReadModule.entry.functions;
}
const L1ModuleFunctions& Mp3() {
  return *Mp3ReadModule.entry.functions;
}

struct AudioCase {
  const char* file;
  uint16_t tag;
  uint16_t channels;
  uint32_t rate;
  uint32_t samplesPerFrame;
  uint16_t blockAlign;  // 1 for constant MPEG audio, 1152 for varying, 1536 for AC-3
};

const AudioCase kAudio[] = {
    {"ac3-stereo-48k-192k.ac3", 0x2000, 2, 48000, 1536, 1536},
    {"ac3-5.1-48k-448k.ac3", 0x2000, 6, 48000, 1536, 1536},
    {"ac3-mono-44k-96k.ac3", 0x2000, 1, 44100, 1536, 1536},
    {"mp3-cbr-stereo-44k-128k.mp3", 0x55, 2, 44100, 1152, 1},
    {"mp3-vbr-xing-id3v2-stereo-48k.mp3", 0x55, 2, 48000, 1152, 1152},
    {"mp3-vbr-xing-stereo-44k-25s.mp3", 0x55, 2, 44100, 1152, 1152},
    {"mp3-cbr-id3v1-stereo-44k-128k.mp3", 0x55, 2, 44100, 1152, 1},
    {"mp3-mpeg2-mono-22k-32k.mp3", 0x55, 1, 22050, 576, 1},
    {"mp3-mpeg25-mono-8k-16k.mp3", 0x55, 1, 8000, 576, 1},
    {"mp2-stereo-48k-192k.mp2", 0x50, 2, 48000, 1152, 1},
    {"mp2-mpeg2-mono-24k-64k.mp2", 0x50, 1, 24000, 1152, 1},
};

class AudioReadFixture : public ::testing::TestWithParam<AudioCase> {
 protected:
  void SetUp() override { ASSERT_EQ(L2Init(nullptr), 0); }
};

// Every frame ffprobe sees, with its bytes and its time; nothing else (no ID3 tag, no Xing
// frame, no ID3v1 tag). Times are exact sample counts: ffprobe's own times may be rounded to
// its time base once per frame (AC-3 at 44.1 kHz in 1/90000), hence the growing allowance.
TEST_P(AudioReadFixture, BlocksAreFfprobesFramesAndTimes) {
  const AudioCase& c = GetParam();
  VEK_REQUIRE_FIXTURE(path, c.file);
  const estest::Probe probe = estest::ProbeFile(path);
  const l2dump::Result r = l2dump::Dump(path, true);
  ASSERT_FALSE(r.error) << r.end;
  EXPECT_EQ(r.end, QUOR_ERR_EOF);
  ASSERT_EQ(r.blocks.size(), probe.packets.size());
  const std::vector<uint8_t> file = vektest::ReadFile(path);
  const double tick = estest::To100ns(probe, 1);
  const int64_t duration = static_cast<int64_t>(c.samplesPerFrame) * 10000000 / c.rate;
  for (size_t i = 0; i < r.blocks.size(); ++i) {
    const l2dump::Block& b = r.blocks[i];
    const estest::Packet& p = probe.packets[i];
    ASSERT_EQ(b.type, L1_BLOCK_AUDIO);
    ASSERT_EQ(b.stream, 0);
    ASSERT_EQ(b.data.size(), p.size) << i;
    ASSERT_TRUE(std::equal(b.data.begin(), b.data.end(), file.begin() + p.pos)) << i;
    const int64_t exact = static_cast<int64_t>(static_cast<uint64_t>(i) * c.samplesPerFrame *
                                               10000000 / c.rate);
    ASSERT_EQ(b.time, exact) << i;
    ASSERT_NEAR(static_cast<double>(b.time), estest::To100ns(probe, p.pts), 10 + (i + 1) * tick)
        << i;
    ASSERT_EQ(b.duration, duration) << i;
  }
}

// l2dump's reading as it goes (nothing kept per block) hands over the blocks Dump keeps, in
// order, each with its payload and the same line.
TEST_P(AudioReadFixture, ReadingAsItGoesHandsOverTheSameBlocks) {
  const AudioCase& c = GetParam();
  VEK_REQUIRE_FIXTURE(path, c.file);
  const l2dump::Result kept = l2dump::Dump(path, true);
  ASSERT_FALSE(kept.error);
  size_t i = 0;
  const l2dump::Result seen = l2dump::Each(path, [&](const l2dump::BlockView& v) {
    ASSERT_LT(i, kept.blocks.size());
    const l2dump::Block& b = kept.blocks[i++];
    char line[l2dump::kLineMax];
    EXPECT_EQ(std::string(line, l2dump::FormatLine(v, line)), l2dump::Line(b));
    ASSERT_EQ(v.size, b.data.size());
    EXPECT_TRUE(std::equal(b.data.begin(), b.data.end(), v.data));
  });
  EXPECT_EQ(i, kept.blocks.size());
  EXPECT_EQ(seen.end, kept.end);
  EXPECT_TRUE(seen.blocks.empty());
}

TEST_P(AudioReadFixture, FormatAnswersTheStream) {
  const AudioCase& c = GetParam();
  VEK_REQUIRE_FIXTURE(path, c.file);
  L2Container* h = nullptr;
  ASSERT_EQ(L2OpenContainer(&h, path.c_str(), nullptr), 0);
  L1AudioFormat f{};
  L1QueryValue v{};
  v.size = sizeof f;
  v.value.ptr = &f;
  ASSERT_EQ(L2DispatchGetInfo(h, VEK_QID_AUD_STREAM_FORMAT, &v, 0), 0);
  EXPECT_EQ(v.valueType, 0x0bu);
  EXPECT_EQ(f.recordType, 0x11);
  EXPECT_EQ(f.formatTag, c.tag);
  EXPECT_EQ(f.channels, c.channels);
  EXPECT_EQ(f.sampleRate, c.rate);
  EXPECT_EQ(f.blockAlign, c.blockAlign);
  const auto stream = estest::ProbeFile(path).stream;
  EXPECT_EQ(f.channels, stream["channels"].get<int>());
  EXPECT_EQ(std::to_string(f.sampleRate), stream["sample_rate"].get<std::string>());
  if (c.blockAlign != 1152) {
    // Constant bit rate: the average is the nominal rate (within a byte a second).
    EXPECT_NEAR(f.avgBytesPerSec, estest::Int(stream["bit_rate"]) / 8.0, 1.5);
  }
  EXPECT_EQ(f.extraSize, c.tag == 0x55 ? 12 : c.tag == 0x50 ? 22 : 0);
  // Reading after the format answer starts at the first frame.
  ASSERT_EQ(L2SetTitleDirect(h, 0), 0);
  ASSERT_EQ(L2SetTitleActiveStream(h, L1_BLOCK_AUDIO, 0, 1), 0);
  std::vector<uint8_t> buf(8192);
  L1Block block{};
  block.data = buf.data();
  block.bufferSize = static_cast<uint32_t>(buf.size());
  int type = 0;
  int stream_ = -1;
  ASSERT_EQ(L2ReadNextBlock(h, &type, &stream_, &block, 0), 0);
  EXPECT_EQ(block.time, 0);
  EXPECT_EQ(L2CloseContainerDirect(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AudioReadFixture, ::testing::ValuesIn(kAudio),
                         [](const ::testing::TestParamInfo<AudioCase>& info) {
                           return estest::TestName(info.param.file);
                         });

// Opens a file through layer 2 with its stream active.
L2Container* OpenActive(const std::string& path) {
  if (L2Init(nullptr) != 0) return nullptr;
  L2Container* h = nullptr;
  if (L2OpenContainer(&h, path.c_str(), nullptr) != 0) return nullptr;
  if (L2SetTitleDirect(h, 0) != 0 || L2SetTitleActiveStream(h, L1_BLOCK_AUDIO, 0, 1) != 0) {
    L2CloseContainerDirect(h);
    return nullptr;
  }
  return h;
}

struct Read {
  QuorError status;
  L1Block block;
  std::vector<uint8_t> data;
};

Read ReadOne(L2Container* h, uint32_t bufferSize = 8192) {
  Read r{};
  r.data.resize(bufferSize);
  std::memset(&r.block, 0, sizeof r.block);
  r.block.data = r.data.data();
  r.block.bufferSize = bufferSize;
  int type = 0;
  int stream = -1;
  r.status = L2ReadNextBlock(h, &type, &stream, &r.block, 0);
  r.data.resize(r.status == 0 ? r.block.size : 0);
  return r;
}

// The frame at index n of the file as ffprobe sees it.
std::vector<uint8_t> FrameBytes(const std::string& path, const estest::Probe& p, size_t n) {
  const std::vector<uint8_t> file = vektest::ReadFile(path);
  const auto start = file.begin() + p.packets[n].pos;
  return std::vector<uint8_t>(start, start + p.packets[n].size);
}

struct SeekCase {
  const char* file;
  int64_t target;
  size_t frame;
  int64_t reached;
};

class AudioSeek : public ::testing::TestWithParam<SeekCase> {
 protected:
  void SetUp() override { ASSERT_EQ(L2Init(nullptr), 0); }
};

// A seek reaches the frame and time given, and the next block is that frame of the file.
TEST_P(AudioSeek, ReachesTheFrameAndItsTime) {
  const SeekCase& c = GetParam();
  VEK_REQUIRE_FIXTURE(path, c.file);
  const estest::Probe probe = estest::ProbeFile(path);
  ASSERT_GT(probe.packets.size(), c.frame);
  L2Container* h = OpenActive(path);
  ASSERT_NE(h, nullptr);
  // Read a few frames first: a seek backwards works too.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(ReadOne(h).status, 0);
  int64_t t = c.target;
  ASSERT_EQ(L2SetPosition(h, L1_BLOCK_AUDIO, 0, &t), 0);
  EXPECT_EQ(t, c.reached);
  const Read r = ReadOne(h);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.block.time, c.reached);
  EXPECT_EQ(r.data, FrameBytes(path, probe, c.frame));
  // And back to the start.
  t = 0;
  ASSERT_EQ(L2SetPosition(h, L1_BLOCK_AUDIO, 0, &t), 0);
  EXPECT_EQ(t, 0);
  const Read first = ReadOne(h);
  EXPECT_EQ(first.data, FrameBytes(path, probe, 0));
  EXPECT_EQ(L2CloseContainerDirect(h), 0);
}

const SeekCase kSeeks[] = {
    // 448 kbit/s at 48 kHz: 1792-byte frames of 32 ms; 1 s is frame 31 at 0.992 s.
    {"ac3-5.1-48k-448k.ac3", 10000000, 31, 9920000},
    {"ac3-stereo-48k-192k.ac3", 25000000, 78, 24960000},
    {"ac3-mono-44k-96k.ac3", 30000000, 86, 29953741},
    // Varying bit rate at 44.1 kHz: 10 s is frame 382, 20 s frame 765.
    {"mp3-vbr-xing-stereo-44k-25s.mp3", 100000000, 382, 99787755},
    {"mp3-vbr-xing-stereo-44k-25s.mp3", 200000000, 765, 199836734},
    // Constant bit rate: the frame holding the time, found by its bytes.
    {"mp2-stereo-48k-192k.mp2", 20000000, 83, 19920000},
    {"mp3-cbr-stereo-44k-128k.mp3", 30000000, 114, 29779591},
    {"mp3-cbr-id3v1-stereo-44k-128k.mp3", 25000000, 95, 24816326},
};

INSTANTIATE_TEST_SUITE_P(Cases, AudioSeek, ::testing::ValuesIn(kSeeks),
                         [](const ::testing::TestParamInfo<SeekCase>& info) {
                           return estest::TestName(info.param.file) + "_" +
                                  std::to_string(info.param.target / 10000000) + "s";
                         });

// ------------------------------------------------------------------- hand-made files

std::string WriteScratch(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = vektest::ScratchDir() + "/" + name;
  vektest::WriteFile(path, bytes);
  return path;
}

// An MPEG-1 layer III frame of the given bit-rate index at 44.1 kHz, stereo, no CRC.
std::vector<uint8_t> Mp3Frame(uint8_t bitRateIndex, uint8_t fill, bool padding = false) {
  const uint8_t b2 = static_cast<uint8_t>(bitRateIndex << 4 | (padding ? 2 : 0));
  Mp3FrameHeader h;
  const uint8_t header[4] = {0xFF, 0xFB, b2, 0x00};
  EXPECT_EQ(Mp3ParseFrameHeader(header, &h), 0);
  std::vector<uint8_t> f(Mp3FrameSize(h), fill);
  std::memcpy(f.data(), header, 4);
  return f;
}

std::vector<uint8_t> Repeat(const std::vector<uint8_t>& frame, int n) {
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

TEST(Mp3ReadModule, AnId3v2TagIsSteppedOverWithItsFooter) {
  for (const bool footer : {false, true}) {
    // Tag size bytes 00 00 02 01: 257 bytes; the frame is at 267, or 277 with a footer.
    std::vector<uint8_t> bytes = {'I', 'D', '3', 4, 0, static_cast<uint8_t>(footer ? 0x10 : 0),
                                  0, 0, 2, 1};
    bytes.resize(footer ? 277 : 267, 0xFF);  // sync-like bytes inside the tag are not looked at
    const std::vector<uint8_t> frames = Repeat(Mp3Frame(9, 0x11), 5);
    bytes.insert(bytes.end(), frames.begin(), frames.end());
    L2Container* h = OpenActive(WriteScratch("tagged.mp3", bytes));
    ASSERT_NE(h, nullptr);
    const Read r = ReadOne(h);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.data, Mp3Frame(9, 0x11));
    EXPECT_EQ(static_cast<Mp3ReadInstance*>(*reinterpret_cast<L1Handle*>(h->instance))->firstOffset,
              footer ? 277 : 267);
    L2CloseContainerDirect(h);
  }
}

TEST(Mp3ReadModule, ConstantFramesOf128kAreMeasured) {
  // 128 kbit/s at 44.1 kHz: 417 bytes, 418 with padding; 261,224 each.
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 20; ++i) {
    const auto f = Mp3Frame(9, static_cast<uint8_t>(i), i % 3 == 1);
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  L2Container* h = OpenActive(WriteScratch("cbr.mp3", bytes));
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 20; ++i) {
    const Read r = ReadOne(h);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.block.size, i % 3 == 1 ? 418u : 417u);
    EXPECT_EQ(r.block.duration, 261224);
  }
  EXPECT_EQ(ReadOne(h).status, QUOR_ERR_EOF);
  L1AudioFormat f{};
  L1QueryValue v{0, sizeof f, {&f}};
  ASSERT_EQ(L2DispatchGetInfo(h, VEK_QID_AUD_STREAM_FORMAT, &v, 0), 0);
  EXPECT_EQ(f.formatTag, 0x55);
  EXPECT_EQ(f.blockAlign, 1);
  EXPECT_NEAR(f.avgBytesPerSec, 16000, 30);
  EXPECT_EQ(f.extraSize, 12);
  L2CloseContainerDirect(h);
}

TEST(Mp3ReadModule, ASecondFrameOfAnotherRateMakesTheStreamVarying) {
  std::vector<uint8_t> bytes = Mp3Frame(9, 1);
  const auto rest = Repeat(Mp3Frame(11, 2), 6);
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  L2Container* h = OpenActive(WriteScratch("vbr.mp3", bytes));
  ASSERT_NE(h, nullptr);
  L1AudioFormat f{};
  L1QueryValue v{0, sizeof f, {&f}};
  ASSERT_EQ(L2DispatchGetInfo(h, VEK_QID_AUD_STREAM_FORMAT, &v, 0), 0);
  EXPECT_EQ(f.blockAlign, 1152);
  L2CloseContainerDirect(h);
}

// Review fault 8: headers no frame size follows from are refused, never measured.
TEST(Mp3ReadModule, HeadersWithoutAFrameSizeAreRefused) {
  const uint8_t cases[][4] = {
      {0xFF, 0xFB, 0x00, 0x00},  // free format (bit-rate index 0)
      {0xFF, 0xFB, 0xF0, 0x00},  // bit-rate index 15
      {0xFF, 0xFB, 0x9C, 0x00},  // sample-rate index 3
      {0xFF, 0xF9, 0x90, 0x00},  // layer bits 00
      {0xFF, 0xEB, 0x90, 0x00},  // reserved version
      {0xFE, 0xFB, 0x90, 0x00},  // no sync
  };
  for (const auto& c : cases) {
    Mp3FrameHeader h;
    EXPECT_EQ(Mp3ParseFrameHeader(c, &h), -1) << std::hex << int(c[1]) << " " << int(c[2]);
    std::vector<uint8_t> bytes(c, c + 4);
    bytes.resize(3000, 0x55);
    L2Container* l2 = OpenActive(WriteScratch("bad.mp3", bytes));
    ASSERT_NE(l2, nullptr);
    const Read r = ReadOne(l2);
    EXPECT_TRUE(r.status == -1 || r.status == QUOR_ERR_EOF) << r.status;
    L2CloseContainerDirect(l2);
  }
}

TEST(Ac3ReadModule, ReservedSampleRateIsRefused) {
  // Review fault 5: fscod 3 has no rate and no column in the frame-size table.
  const uint8_t header[7] = {0x0B, 0x77, 0, 0, 0xC0 | 37, 0x40, 0x40};
  Ac3SyncInfo s;
  EXPECT_EQ(Ac3ParseSyncInfo(header, &s), -1);
  const uint8_t high[7] = {0x0B, 0x77, 0, 0, 38, 0x40, 0x40};
  EXPECT_EQ(Ac3ParseSyncInfo(high, &s), -1);
  const uint8_t good[7] = {0x0B, 0x77, 0, 0, 0x00 | 30, 0x40, 0xF9};  // 448k, 48 kHz, 3/2 + LFE
  ASSERT_EQ(Ac3ParseSyncInfo(good, &s), 0);
  EXPECT_EQ(s.frameWords * 2, 1792u);
  EXPECT_EQ(s.fullBandwidthChannels + s.lfeon, 6);
}

// Review fault 6: a file without a syncframe has no format, rather than a division by zero.
TEST(Ac3ReadModule, AFileWithoutSyncframesHasNoFormat) {
  L2Init(nullptr);
  L2Container* h = OpenActive(WriteScratch("none.ac3", std::vector<uint8_t>(5000, 0x42)));
  ASSERT_NE(h, nullptr);
  L1AudioFormat f{};
  L1QueryValue v{0, sizeof f, {&f}};
  EXPECT_EQ(L2DispatchGetInfo(h, VEK_QID_AUD_STREAM_FORMAT, &v, 0), -1);
  int64_t t = 10000000;
  EXPECT_EQ(L2SetPosition(h, L1_BLOCK_AUDIO, 0, &t), -1);
  EXPECT_NE(ReadOne(h).status, 0);
  L2CloseContainerDirect(h);
}

// Review fault 7: a block buffer smaller than the frame is refused without taking the frame;
// a larger buffer then gets it.
TEST(AudioReadModules, ASmallBlockBufferGetsTheFrameOnTheRetry) {
  L2Init(nullptr);
  for (const char* name : {"ac3-5.1-48k-448k.ac3", "mp3-cbr-stereo-44k-128k.mp3"}) {
    VEK_REQUIRE_FIXTURE(path, name);
    const estest::Probe probe = estest::ProbeFile(path);
    L2Container* h = OpenActive(path);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(ReadOne(h).status, 0);
    const uint32_t size = probe.packets[1].size;
    Read small = ReadOne(h, size - 1);
    EXPECT_EQ(small.status, QUOR_ERR_BUFFER_SIZE);
    EXPECT_TRUE(std::all_of(small.data.begin(), small.data.end(), [](uint8_t b) { return b == 0; }));
    const Read r = ReadOne(h, size);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.data, FrameBytes(path, probe, 1));
    EXPECT_EQ(r.block.time, probe.packets.size() > 1 ? ReadOne(h).block.time - r.block.duration
                                                     : 0);
    L2CloseContainerDirect(h);
  }
}

TEST(AudioReadModules, ReadsNeedTheStreamActive) {
  L2Init(nullptr);
  for (const char* name : {"ac3-stereo-48k-192k.ac3", "mp2-stereo-48k-192k.mp2"}) {
    VEK_REQUIRE_FIXTURE(path, name);
    L2Container* h = nullptr;
    ASSERT_EQ(L2OpenContainer(&h, path.c_str(), nullptr), 0);
    L1Block block{};
    int type = 7;
    int stream = 7;
    EXPECT_EQ(L2ReadNextBlock(h, &type, &stream, &block, 0), QUOR_WARN_END_OF_STREAM);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(stream, -1);
    EXPECT_EQ(L2SetTitleActiveStream(h, L1_BLOCK_VIDEO, 0, 1), -1);
    EXPECT_EQ(L2SetTitleActiveStream(h, L1_BLOCK_AUDIO, 1, 1), -1);
    EXPECT_EQ(L2SetTitleDirect(h, 1), -1);
    EXPECT_EQ(L2SetTitleDirect(h, 0), 0);
    EXPECT_EQ(L2CloseContainerDirect(h), 0);
  }
}

TEST(AudioReadModules, ProbesTakeTheirExtensions) {
  struct Case {
    const L1ModuleFunctions* module;
    const char* name;
    int score;
  };
  const Case cases[] = {
      {&Ac3(), "a.ac3", 100},  {&Ac3(), "a.ac3 ", 100}, {&Ac3(), "a.AC3", 0},
      {&Ac3(), ".ac3", 0},     {&Ac3(), "ac3", 0},      {&Ac3(), "a.ac3.mp3", 0},
      {&Mp3(), "a.mp3", 100},  {&Mp3(), "a.mp2 ", 100}, {&Mp3(), "a.MP3", 0},
      {&Mp3(), "x/a.mp2", 100}, {&Mp3(), ".mp3", 0},    {&Mp3(), "a.mp1", 0},
  };
  for (const Case& c : cases) {
    int score = -1;
    EXPECT_EQ(c.module->ProbeContainer(&score, c.name, nullptr), 0) << c.name;
    EXPECT_EQ(score, c.score) << c.name;
  }
  int score = 0;
  EXPECT_EQ(Ac3().ProbeContainer(nullptr, "a.ac3", nullptr), -1);
  EXPECT_EQ(Mp3().ProbeContainer(&score, nullptr, nullptr), -1);
  uint32_t id = 0;
  ASSERT_EQ(L2Init(nullptr), 0);
  ASSERT_EQ(L2FindModuleForFile(&id, "x.ac3", L2_PROBE_READ, nullptr), 0);
  EXPECT_EQ(id, static_cast<uint32_t>(L1_MODULE_AC3_READ));
  ASSERT_EQ(L2FindModuleForFile(&id, "x.mp2", L2_PROBE_READ, nullptr), 0);
  EXPECT_EQ(id, static_cast<uint32_t>(L1_MODULE_MP3_READ));
}

TEST(AudioReadModules, RecordsAndTitleAnswers) {
  for (const L1ModuleDescriptor* d : {&Ac3ReadModule, &Mp3ReadModule}) {
    const L1ModuleInfo* info = d->entry.functions->GetModuleInfo();
    EXPECT_EQ(info->readsContainers, 1u);
    EXPECT_EQ(info->writesContainers, 0u);
    EXPECT_EQ(info->elementaryStream, 1u);
    EXPECT_EQ(d->entry.functions->WriteNextBlock, nullptr);
    EXPECT_EQ(d->entry.functions->AddStream, nullptr);
  }
  EXPECT_STREQ(Ac3ReadModule.entry.info->name, "AC3 read module.");
  EXPECT_STREQ(Mp3ReadModule.entry.info->extensions, ".mp3, mp2");
  EXPECT_STREQ(Mp3ReadModule.entry.info->name, "MPEG Layer 1/2 Layer 2/3 read module.");

  VEK_REQUIRE_FIXTURE(path, "ac3-stereo-48k-192k.ac3");
  L1Handle h = nullptr;
  ASSERT_EQ(Ac3().OpenContainer(&h, path.c_str(), nullptr), 0);
  uint8_t rec[536];
  std::memset(rec, 0xAA, sizeof rec);
  L1QueryValue v{0, 24, {rec}};
  ASSERT_EQ(Ac3().GetInfo(h, VEK_QID_GET_TITLE_PROP, &v, 0), 0);
  EXPECT_EQ(rec[0], 0xAA);  // the leading word stays
  EXPECT_EQ(rec[12], 1);
  EXPECT_EQ(rec[23], 0);
  v = {0, 8, {rec}};
  ASSERT_EQ(Ac3().GetInfo(h, VEK_QID_GET_TITLE_MEDIA_PROP, &v, 0), 0);
  EXPECT_EQ(rec[2] | rec[3] << 8, 0);
  EXPECT_EQ(rec[4] | rec[5] << 8, 1);
  v = {0, 11, {rec}};
  EXPECT_EQ(Ac3().GetInfo(h, VEK_QID_GET_CONTAINER_PROP, &v, 0), QUOR_ERR_BUFFER_SIZE);
  v = {0, 12, {rec}};
  EXPECT_EQ(Ac3().GetInfo(h, VEK_QID_GET_CONTAINER_PROP, &v, 1), QUOR_ERR_QUERY_INDEX);
  v = {0, 0, {nullptr}};
  ASSERT_EQ(Ac3().GetInfo(h, VEK_QID_NUM_TITLE_STREAMS, &v, 0), 0);
  EXPECT_EQ(v.value.u16, 1);
  EXPECT_EQ(Ac3().GetInfo(h, VEK_QID_VID_STREAM_FORMAT, &v, 0), QUOR_ERR_QUERY_INVALID);
  v = {0, 287, {rec}};
  EXPECT_EQ(Ac3().GetInfo(h, VEK_QID_AUD_STREAM_FORMAT, &v, 0), QUOR_ERR_BUFFER_SIZE);
  EXPECT_EQ(Ac3().CloseContainer(h), 0);
}

// ------------------------------------------------------------------------- bad input

// Reads of damaged files end with an error or the end of the stream, in a bounded number of
// calls.
void ExpectReadsEnd(const std::string& path, size_t maxBlocks) {
  const l2dump::Result r = l2dump::Dump(path, false, maxBlocks + 1);
  EXPECT_LE(r.blocks.size(), maxBlocks) << path;
  EXPECT_NE(r.end, 0) << path;
}

TEST(AudioReadModules, DamagedFilesEndTheStream) {
  L2Init(nullptr);
  std::mt19937 gen(5);
  for (const char* name : {"ac3-5.1-48k-448k.ac3", "mp3-vbr-xing-id3v2-stereo-48k.mp3",
                           "mp2-stereo-48k-192k.mp2"}) {
    VEK_REQUIRE_FIXTURE(path, name);
    const std::vector<uint8_t> bytes = vektest::ReadFile(path);
    const std::string ext = std::string(name).substr(std::string(name).rfind('.'));
    const size_t frames = estest::ProbeFile(path).packets.size();
    // Cut short in the middle of a frame, and after one header byte.
    for (size_t cut : {bytes.size() / 2 + 3, size_t{1}, size_t{50}}) {
      ExpectReadsEnd(WriteScratch("cut" + ext, {bytes.begin(), bytes.begin() + cut}), frames);
    }
    // A valid first frame, then random bytes.
    std::vector<uint8_t> noise(bytes.begin(), bytes.begin() + 2000);
    for (int i = 0; i < 200000; ++i) noise.push_back(static_cast<uint8_t>(gen()));
    ExpectReadsEnd(WriteScratch("noise" + ext, noise), 200000 / 24);
  }
  // An ID3v2 tag whose size runs past the end of the file.
  const std::vector<uint8_t> tag = {'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F, 0xFF, 0xFB};
  const l2dump::Result r = l2dump::Dump(WriteScratch("bigtag.mp3", tag), false, 10);
  EXPECT_TRUE(r.blocks.empty());
  EXPECT_EQ(r.end, QUOR_ERR_EOF);
  ExpectReadsEnd(WriteScratch("empty.mp3", {}), 0);
  ExpectReadsEnd(WriteScratch("empty.ac3", {}), 0);
}

}  // namespace
