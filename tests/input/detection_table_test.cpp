// Codec detection never takes one kind for another: every audio fixture is identified as its
// own codec, also when start codes of video headers are written into its frames' payloads,
// and long random payloads full of start codes are no video stream. A stated type is binding.
#include <gtest/gtest.h>

#include <dirent.h>

#include <random>
#include <string>
#include <vector>

#include "input/manager/parser_manager.h"
#include "tests/input/input_test_util.h"
#include "tests/support/fixtures.h"

namespace vektest {
namespace {

using Bytes = std::vector<uint8_t>;

// The stream type a fixture is, by its extension (0: not an audio elementary stream).
int32_t AudioTypeOf(const std::string& name) {
  auto ends = [&](const char* ext) {
    const std::string e = ext;
    return name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
  };
  if (ends(".mp3") || ends(".mp2") || ends(".mp1")) return -1;  // MPEG-1 or MPEG-2 audio
  if (ends(".aac")) return VEK_STREAM_TYPE_AAC_ADTS;
  if (ends(".ac3")) return VEK_STREAM_TYPE_AC3;
  if (ends(".eac3")) return VEK_STREAM_TYPE_EAC3;
  if (ends(".dts")) return VEK_STREAM_TYPE_DTS;
  return 0;
}

bool SameFamily(int32_t want, int32_t got) {
  if (want == -1) return got == VEK_STREAM_TYPE_MPEG1_AUDIO || got == VEK_STREAM_TYPE_MPEG2_AUDIO;
  return want == got;
}

std::vector<std::string> AudioFixtures() {
  std::vector<std::string> names;
  const std::string any = FixturePath("x");
  const std::string dir = any.substr(0, any.rfind('/'));
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (AudioTypeOf(e->d_name) != 0) names.push_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}

// The description a manager publishes for the bytes (probing, or the stated type).
std::vector<init_struct> Detect(const Bytes& bytes, int32_t stated = 0) {
  PumpOptions opt;
  opt.pieces = {65536};
  opt.declared_type = stated;
  return Pump(bytes, opt)->rec.inits;
}

// Start codes of video headers, with bytes behind them that parse (an MPEG-2 sequence header
// of 720x576 at 25 Hz, a GOP, an I picture; a VC-1 advanced-profile sequence start, entry
// point and frame start; an H.264 SPS start).
const std::vector<Bytes> kVideoLikeCodes = {
    {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0xFF, 0xFF, 0xE0, 0x18},
    {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00},
    {0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8},
    {0, 0, 1, 0x0F, 0xCA, 0x00, 0xA1, 0x30, 0x6E, 0x00},
    {0, 0, 1, 0x0E, 0x5B, 0xF7, 0xA1, 0x30},
    {0, 0, 1, 0x0D, 0x10, 0x00},
    {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1E},
};

// Writes the video start codes into the payload of every frame of an audio stream, between
// its first 16 bytes and its last 16, one after another: the frame headers stay as they are.
Bytes WithStartCodesInPayloads(Bytes b) {
  std::mt19937 rng(7);
  size_t code = 0;
  for (size_t p = 64; p + 64 < b.size(); p += 97 + rng() % 300) {
    const Bytes& c = kVideoLikeCodes[code++ % kVideoLikeCodes.size()];
    // Keep clear of frame sync words: no 0xFF 0xEx, 0x0B 0x77 or 0x7F 0xFE in the reach.
    bool sync_near = false;
    for (size_t k = p - 16; k < p + c.size() + 16 && k + 1 < b.size(); ++k) {
      if ((b[k] == 0xFF && (b[k + 1] & 0xE0) == 0xE0) || (b[k] == 0x0B && b[k + 1] == 0x77) ||
          (b[k] == 0x7F && b[k + 1] == 0xFE)) {
        sync_near = true;
      }
    }
    if (sync_near) continue;
    std::copy(c.begin(), c.end(), b.begin() + static_cast<long>(p));
  }
  return b;
}

TEST(DetectionTable, EveryAudioFixtureIsItsOwnCodecAlsoWithStartCodesInItsPayloads) {
  const std::vector<std::string> names = AudioFixtures();
  if (names.empty()) GTEST_SKIP() << "no fixtures";
  int checked = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Bytes bytes = ReadFile(FixturePath(name));
    if (bytes.size() < 4096) continue;
    const int32_t want = AudioTypeOf(name);
    for (bool codes : {false, true}) {
      SCOPED_TRACE(codes ? "start codes in the payloads" : "as made");
      const std::vector<init_struct> got = Detect(codes ? WithStartCodesInPayloads(bytes) : bytes);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_TRUE(SameFamily(want, got[0].stream_type)) << "detected as " << got[0].stream_type;
    }
    ++checked;
  }
  EXPECT_GE(checked, 15);
}

// Random bytes with start codes of every value strewn through them are no stream at all: a
// start code that happens to be a sequence header is not followed by what must follow it.
TEST(DetectionTable, RandomPayloadsWithStartCodesAreNoStream) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Bytes b(1u << 20);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng() & 0xFE);  // no 0xFF: no audio sync
    for (size_t p = 0; p + 16 < b.size(); p += 200 + rng() % 3000) {
      const uint8_t code[4] = {0, 0, 1, static_cast<uint8_t>(rng())};
      std::copy(code, code + 4, b.begin() + static_cast<long>(p));
    }
    const std::vector<init_struct> got = Detect(b);
    EXPECT_TRUE(got.empty()) << "detected as " << got[0].stream_type;
  }
}

// A stated type is set up alone: the bytes of another codec give no description, and the
// probe of the data (for the message) still names what they are.
TEST(DetectionTable, AStatedTypeIsBinding) {
  const std::string h264 = FixturePath("h264-high-320x240-25p.h264");
  const std::string aac = FixturePath("aac-lc-stereo-48k.aac");
  if (!FileExists(h264) || !FileExists(aac)) GTEST_SKIP() << "no fixtures";
  const Bytes video = ReadFile(h264), audio = ReadFile(aac);
  struct Case {
    const Bytes* bytes;
    int32_t stated;
    int32_t described;  // 0: none
  } cases[] = {
      {&video, VEK_STREAM_TYPE_H264, VEK_STREAM_TYPE_H264},
      {&video, VEK_STREAM_TYPE_AAC_ADTS, 0},
      {&video, VEK_STREAM_TYPE_MPEG2_VIDEO, 0},
      {&audio, VEK_STREAM_TYPE_AAC_ADTS, VEK_STREAM_TYPE_AAC_ADTS},
      {&audio, VEK_STREAM_TYPE_AC3, 0},
      {&audio, VEK_STREAM_TYPE_H264, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stated);
    const std::vector<init_struct> got = Detect(*c.bytes, c.stated);
    if (c.described == 0) {
      EXPECT_TRUE(got.empty());
    } else {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].stream_type, c.described);
    }
  }
  Recorder rec;
  CParserManager m(kRingSizeVideo, kRingReserve, &rec, Settings(VEK_STREAM_TYPE_AAC_ADTS),
                   kAUQueueCapacity);
  vek_block_info b = Block(static_cast<int32_t>(std::min<size_t>(video.size(), 200000)));
  ASSERT_EQ(m.PushInputData(&b, video.data()), b.size);
  EXPECT_EQ(m.Initialize(0), 1u);
  EXPECT_EQ(m.ProbeStreamType(), VEK_STREAM_TYPE_H264);
}

}  // namespace
}  // namespace vektest
