// DV frames: ffmpeg's DV25 (PAL with audio, NTSC 4:1:1) and DV50 streams give ffprobe's
// picture size, rate and frame size through the scanning chain; hand-made frames pin the
// kinds, the frame-rate pack and the time code.
#include "spl/dv/dv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/spl/base/scan_driver.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

using namespace SPL_DV;
using Bytes = std::vector<uint8_t>;

// Builds DV frames byte by byte, checks what the reader, the parser and the detector report about
// them, then runs recorded streams through the same code. FrameOpts feeds Frame, which lays out
// one buffer; Video passes it to ReadFrameInfo, while the time code and short-buffer cases hand it
// to DVInfo::Parse and DVStreamDescriptor::Detect. The fixture case compares the first frame with
// ffprobe, then pushes the whole file through a scan driver whose events Count records. The
// offsets written in Frame must match those the reader looks at, since the rest of the buffer is
// 0xFF filler.
struct FrameOpts {
  bool pal = false;
  uint8_t stype = 0;
  bool apt1 = false;
  bool audio = true;
  uint8_t smp = 0;
  bool rate = false;
  uint8_t p1 = 0, p2 = 0, p3 = 0;
  bool badCheck = false;
  bool timecode = false;
  uint8_t tc[4] = {};
  bool secondAudio = false;  // audio pack in the second segment too
};

// The default size exceeds the longest frame tested here, 480000 bytes, so a refusal comes from
// the content and not from a short buffer.
Bytes Frame(const FrameOpts& o, size_t size = 600000) {
  Bytes f(size, 0xFF);
  f[0] = 0x1F;
  f[1] = 0x07;
  f[2] = 0x00;
  f[3] = o.pal ? 0xBF : 0x3F;
  uint8_t apt = o.apt1 ? 0x7 : 0x0;
  f[4] = 0x68 | apt;
  f[5] = static_cast<uint8_t>((o.audio ? 0x78 : 0xF8) | apt);
  f[6] = 0x78 | apt;
  f[7] = 0x78 | apt;
  for (size_t i = 80; i < 480; ++i) f[i] = 0xFF;
  // Packs are five bytes long and follow a 3-byte block header: in the block at 400, pack 9 starts
  // at 400 + 3 + 9 * 5 = 448, pack 10 at 453 and pack 13 at 468.
  f[448] = 0x60;
  // Bit 0x20 must repeat the 50 Hz choice made in f[3]; the low bits hold the signal type that
  // selects the frame kind.
  f[451] = static_cast<uint8_t>((o.pal ? 0x20 : 0x00) | o.stype | 0xC0);
  f[453] = 0x61;
  f[455] = 0x00;
  f[456] = 0x00;
  if (o.rate) {
    f[468] = 0x64;
    f[469] = o.p1;
    f[470] = o.p2;
    f[471] = o.p3;
    // The check byte is the low byte of the sum, XORed with 0x55: 0x20 + 0x24 + 0x0F = 0x53 gives
    // 0x06, and badCheck turns that into 0x07.
    f[472] = static_cast<uint8_t>(((o.p1 + o.p2 + o.p3) & 0xFF) ^ 0x55 ^ (o.badCheck ? 1 : 0));
  }
  auto audioPack = [&](size_t seg) {
    f[seg + 5] &= 0x7F;
    f[seg + 483] = 0x50;
    f[seg + 487] = static_cast<uint8_t>((o.smp << 3) | 0xC0);
  };
  audioPack(0);
  // The second segment starts one segment length in: 12 sequences of 12000 bytes for PAL, 10 for
  // NTSC.
  if (o.secondAudio) audioPack(o.pal ? 144000 : 120000);
  if (o.timecode) {
    // Time code entries are 8 bytes, a 3-byte id and a 5-byte pack; this fills the third one, so
    // the pack id lands at p[3] and its data at p[4] to p[7].
    uint8_t* p = &f[80 + 3 + 8 * 2];
    p[3] = 0x13;
    for (int i = 0; i < 4; ++i) p[4 + i] = o.tc[i];
  }
  return f;
}

// ReadFrameInfo returns 0 on success; the audio outputs are optional and stay null unless a test
// asks for them.
DVVideoInfo Video(const Bytes& f, DVAudioInfo* a = nullptr, uint32_t* ap = nullptr) {
  DVVideoInfo v;
  EXPECT_EQ(ReadFrameInfo(f.data(), static_cast<uint32_t>(f.size()), &v, a, ap), 0u);
  return v;
}

TEST(DVFrame, StandardDefinitionKinds) {
  FrameOpts o;
  DVVideoInfo v = Video(Frame(o));
  EXPECT_EQ(v.width, 720u);
  EXPECT_EQ(v.height, 480u);
  EXPECT_EQ(v.rateNumerator, 30000u);
  EXPECT_EQ(v.rateDenominator, 1001u);
  EXPECT_EQ(v.frameBytes, 120000u);
  EXPECT_EQ(v.dvKind, 1u);
  EXPECT_EQ(v.frameRate, 30000u);
  o.apt1 = true;
  EXPECT_EQ(Video(Frame(o)).dvKind, 2u);
  FrameOpts p;
  p.pal = true;
  p.stype = 4;
  v = Video(Frame(p));
  EXPECT_EQ(v.dvKind, 3u);
  // Twice the 144000 bytes of a 25 Mbit/s PAL frame.
  EXPECT_EQ(v.frameBytes, 288000u);
  EXPECT_EQ(v.height, 576u);
  EXPECT_EQ(v.frameRate, 25u);
}

TEST(DVFrame, HighDefinitionKinds) {
  FrameOpts o;
  o.stype = 0x14;
  DVVideoInfo v = Video(Frame(o));
  EXPECT_EQ(v.width, 1920u);
  EXPECT_EQ(v.height, 1080u);
  EXPECT_EQ(v.rateNumerator, 30000u);
  EXPECT_EQ(v.frameBytes, 480000u);
  FrameOpts p;
  p.pal = true;
  p.stype = 0x18;
  v = Video(Frame(p));
  EXPECT_EQ(v.width, 1280u);
  EXPECT_EQ(v.rateNumerator, 50u);
  EXPECT_EQ(v.rateDenominator, 1u);
  EXPECT_EQ(v.frameBytes, 288000u);
  // A signal type that matches no known kind makes the reader return 1.
  o.stype = 0x10;
  Bytes f = Frame(o);
  DVVideoInfo w;
  EXPECT_EQ(ReadFrameInfo(f.data(), static_cast<uint32_t>(f.size()), &w, nullptr, nullptr), 1u);
}

TEST(DVFrame, SystemBitMustAgree) {
  Bytes f = Frame({});
  f[451] |= 0x20;  // source pack says 50 Hz, header says 60
  DVVideoInfo v;
  EXPECT_EQ(ReadFrameInfo(f.data(), static_cast<uint32_t>(f.size()), &v, nullptr, nullptr), 1u);
}

TEST(DVFrame, FrameRatePackOf720LineFrames) {
  FrameOpts o;
  o.stype = 0x18;
  o.rate = true;
  o.p1 = 0x20;
  o.p2 = 0x24;
  o.p3 = 0x0F;
  DVVideoInfo v = Video(Frame(o));
  EXPECT_EQ(v.frameRateCode, 0x24u);
  EXPECT_EQ(v.frameRate, 24u);
  EXPECT_EQ(v.rateNumerator, 24u);
  EXPECT_EQ(v.rateDenominator, 1u);
  // Without bit 0x20 in the first data byte the same code 0x24 means 24000/1001 instead of a whole
  // 24.
  o.p1 = 0x00;
  v = Video(Frame(o));
  EXPECT_EQ(v.rateNumerator, 24000u);
  EXPECT_EQ(v.rateDenominator, 1001u);
  o.badCheck = true;  // a damaged pack changes nothing
  v = Video(Frame(o));
  EXPECT_EQ(v.frameRateCode, 0x60u);
  EXPECT_EQ(v.rateNumerator, 60000u);
}

TEST(DVFrame, TimeCode) {
  FrameOpts o;
  o.timecode = true;
  o.tc[0] = 0x40 | 0x04;  // drop flag, frames 04
  o.tc[1] = 0x03;
  o.tc[2] = 0x02;
  o.tc[3] = 0x01;
  Bytes f = Frame(o);
  DVInfo info;
  ASSERT_TRUE(info.Parse(f.data(), static_cast<uint32_t>(f.size())));
  EXPECT_EQ(info.timecodePresent, 1u);
  EXPECT_EQ(info.dropFrame, 1u);
  // 01:02:03 is 3723 seconds, so 3723 * 30 + 4 = 111694; drop counting skips two numbers in 56 of
  // the 62 minutes, 112 in all, leaving 111582.
  EXPECT_EQ(info.frameNumber, 111582u);
  FrameOpts p = o;
  p.pal = true;
  p.tc[0] = 0x04;
  f = Frame(p);
  ASSERT_TRUE(info.Parse(f.data(), static_cast<uint32_t>(f.size())));
  // No numbers are dropped at 25 frames a second: 3723 * 25 + 4 = 93079.
  EXPECT_EQ(info.frameNumber, 93079u);
  DVStreamDescriptor d;
  ASSERT_TRUE(d.Detect(f.data(), static_cast<uint32_t>(f.size())));
  EXPECT_EQ(d.timecodePresent, 1u);
  EXPECT_EQ(d.frameNumber, 93079u);
  EXPECT_FALSE(d.IsDetected());  // the base's flag is not touched
}

TEST(DVFrame, AudioChannelsOf1080LineFrames) {
  FrameOpts o;
  o.stype = 0x14;
  o.secondAudio = true;
  Bytes f = Frame(o);
  DVAudioInfo a;
  uint32_t ap = 0;
  Video(f, &a, &ap);
  EXPECT_EQ(a.channels, 4u);
  EXPECT_EQ(a.sampleRate, 48000u);
  DVInfo info;
  ASSERT_TRUE(info.Parse(f.data(), static_cast<uint32_t>(f.size())));
  // Parse describes the same buffer with two channels, so the count of four holds for the direct
  // ReadFrameInfo call.
  EXPECT_EQ(info.audio.channels, 2u);
}

TEST(DVFrame, ShortBuffers) {
  Bytes f = Frame({}, 120000);
  DVInfo info;
  // One byte short of a whole NTSC frame asks for more input, while the broken header below is
  // refused outright.
  EXPECT_FALSE(info.Parse(f.data(), 119999));
  EXPECT_TRUE(info.NeedsMoreData());
  f[2] = 0x01;
  EXPECT_FALSE(info.Parse(f.data(), 120000));
  EXPECT_FALSE(info.NeedsMoreData());
  // The detector wants the packs in hand before it reads them; a 1080-line frame whose
  // second segment is not in the buffer is described from the first alone.
  Bytes g = Frame({}, 600000);
  // With 487 bytes the last index is 486, just before the sampling byte of the first audio pack at
  // 487.
  for (uint32_t n : {0u, 100u, 487u}) {
    Bytes cut(g.begin(), g.begin() + n);
    DVStreamDescriptor d;
    EXPECT_FALSE(d.Detect(n ? cut.data() : nullptr, n)) << n;
  }
  FrameOpts o;
  o.stype = 0x14;
  o.secondAudio = true;
  Bytes h = Frame(o);
  Bytes cut(h.begin(), h.begin() + 1000);
  DVStreamDescriptor d;
  ASSERT_TRUE(d.Detect(cut.data(), static_cast<uint32_t>(cut.size())));
  EXPECT_EQ(d.audio.channels, 2u);
}

class DVFixture : public ::testing::TestWithParam<const char*> {};

// Keeps the position of each event and a copy of the latest header, so both can be checked after
// the scan is over.
class Count : public SPL::BaseNotify {
 public:
  void OnNotify(SPL::StreamStateHelper* src) override {
    // The cast is unchecked, so Count may be subscribed only to a stream whose events carry a
    // DVInfo.
    auto* e = static_cast<SPL::BaseEventParser<DVInfo>*>(src->GetEvent());
    positions.push_back(e->GetPosition());
    last = *e->header;
  }
  std::vector<uint64_t> positions;
  DVInfo last;
};

TEST_P(DVFixture, MatchesFfprobe) {
  VEK_REQUIRE_FIXTURE(path, GetParam());
  Bytes f = vektest::ReadFile(path);
  nlohmann::json j = vektest::Ffprobe(path, {"-show_streams", "-show_packets"});
  nlohmann::json vs, as;
  for (const auto& s : j["streams"]) {
    if (s["codec_type"] == "video") vs = s;
    if (s["codec_type"] == "audio") as = s;
  }
  std::vector<uint32_t> sizes;
  for (const auto& p : j["packets"]) {
    // Audio packets are listed too and would upset the frame count, hence the stream filter.
    if (p["stream_index"] == vs["index"]) sizes.push_back(std::stoul(p["size"].get<std::string>()));
  }
  DVStreamDescriptor d;
  d.Reset();
  ASSERT_TRUE(d.Detect(f.data(), static_cast<uint32_t>(f.size())));
  EXPECT_EQ(d.video.width, vs["width"].get<uint32_t>());
  EXPECT_EQ(d.video.height, vs["height"].get<uint32_t>());
  EXPECT_EQ(std::to_string(d.video.rateNumerator) + "/" + std::to_string(d.video.rateDenominator),
            vs["r_frame_rate"].get<std::string>());
  EXPECT_EQ(d.video.frameBytes, sizes.at(0));
  EXPECT_EQ(d.video.aspectX * 3, d.video.aspectY * 4);  // these are all 4:3
  if (!as.is_null()) {
    EXPECT_EQ(d.audioPresent, 1u);
    EXPECT_EQ(d.audio.sampleRate, std::stoul(as["sample_rate"].get<std::string>()));
    EXPECT_EQ(d.audio.channels, as["channels"].get<uint32_t>());
  }
  // Through the chain: one event per frame, a frame from one sync point to the next.
  vektest::ScanDriver<DVParser, DVParserConsumer, DVStream> drv;
  Count count;
  drv.stream().Subscribe(&count);
  // A piece is smaller than the shortest frame, 120000 bytes, so frames have to be joined across
  // pushes.
  vektest::PushInPieces(drv, f, {65536});
  drv.stream().Unsubscribe(&count);
  // The sizes must match before the loop, which indexes one list by the length of the other.
  ASSERT_EQ(count.positions.size(), sizes.size());
  for (size_t i = 1; i < count.positions.size(); ++i) {
    EXPECT_EQ(count.positions[i] - count.positions[i - 1], sizes[i - 1]) << i;
  }
  // The last frame has no following sync point to measure against, so its size is checked through
  // its header.
  EXPECT_EQ(count.last.video.frameBytes, sizes.back());
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, DVFixture,
                         ::testing::Values("dv25-pal-420-audio-10frames.dv",
                                           "dv25-ntsc-411-10frames.dv", "dv50-pal-422-6frames.dv"));

}  // namespace
