// MPEG audio fixtures (layers I to III, MPEG-1, 2 and 2.5, CBR and VBR) through the scan
// cycle and the detector, checked against ffprobe; detection rules over hand-made frames.
#include <gtest/gtest.h>

#include <algorithm>

#include "spl/mpa/aes_detector.h"
#include "spl/mpa/aes_parser.h"
#include "spl/mpa/aes_stream.h"
#include "tests/spl/ac3/audio_test_util.h"

using namespace vektest;
using SPL_AES::AESHdr;

namespace {

using Driver = ScanDriver<SPL_AES::AESParser, SPL_AES::AESParserConsumer, SPL_AES::AESStream>;

struct Own {
  const char* name;
  size_t extraFrames;  // frames ffprobe does not list (the VBR information frame)
};

const Own kOwn[] = {
    {"mp2-stereo-48k-192k.mp2", 0},
    {"mp2-mpeg2-mono-24k-64k.mp2", 0},
    {"mp3-cbr-stereo-44k-128k.mp3", 0},
    {"mp3-vbr-xing-id3v2-stereo-48k.mp3", 1},
    {"mp3-mpeg2-mono-22k-32k.mp3", 0},
    {"mp3-mpeg25-mono-8k-16k.mp3", 0},
    {"mp1-layer1-silence-stereo-48k-384k.mp1", 0},
};

std::vector<FrameFacts> Scan(const std::vector<uint8_t>& bytes, const std::vector<size_t>& pieces) {
  Driver d;
  HeaderLog<AESHdr> log;
  d.stream().Subscribe(&log);
  PushInPieces(d, bytes, pieces);
  std::vector<FrameFacts> out;
  // The units are the frames and the tags stepped over, which publish no header.
  std::vector<vektest::ScannedUnit> frames;
  for (const auto& u : d.units()) {
    if (std::find(log.positions.begin(), log.positions.end(), u.position) != log.positions.end()) {
      frames.push_back(u);
    }
  }
  EXPECT_EQ(log.headers.size(), frames.size());
  for (size_t i = 0; i < log.headers.size() && i < frames.size(); ++i) {
    const AESHdr& h = log.headers[i];
    EXPECT_EQ(frames[i].length, h.frameSize);
    out.push_back({log.positions[i], h.frameSize, h.duration, h.sampleRate, h.mode == 3 ? 1u : 2u});
  }
  d.stream().Unsubscribe(&log);
  return out;
}

class AESFixture : public testing::TestWithParam<Own> {};

TEST_P(AESFixture, ScanMatchesFfprobeInAnyPieces) {
  VEK_REQUIRE_FIXTURE(path, GetParam().name);
  auto bytes = LoadFile(path);
  const ProbedAudio& probe = ProbeCached(path);
  for (const auto& pieces : PiecePatterns()) {
    SCOPED_TRACE(PatternName(pieces));
    ExpectMatchesProbe(Scan(bytes, pieces), probe, GetParam().extraFrames);
  }
}

// With more input to come the first 64 KiB are enough; at the end of the input the
// buffer must begin with a frame, so a leading ID3v2 tag is stepped over as the front end
// does.
TEST_P(AESFixture, DetectorAcceptsWithAndWithoutMoreInput) {
  VEK_REQUIRE_FIXTURE(path, GetParam().name);
  auto bytes = LoadFile(path);
  const ProbedAudio& probe = ProbeCached(path);
  std::vector<uint8_t> head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 65536));
  SPL_AES::AESStreamDescriptor det;
  det.Reset();
  EXPECT_TRUE(det.Detect(head.data(), static_cast<uint32_t>(head.size()), true));
  EXPECT_TRUE(det.IsDetected());
  EXPECT_EQ(det.header.sampleRate, static_cast<uint32_t>(probe.sample_rate));

  size_t tag = Id3v2Size(bytes);
  std::vector<uint8_t> body(bytes.begin() + tag, bytes.end());
  det.Reset();
  EXPECT_TRUE(det.Detect(body.data(), static_cast<uint32_t>(body.size()), false));
  EXPECT_EQ(det.header.sampleRate, static_cast<uint32_t>(probe.sample_rate));
  det.Reset();
  EXPECT_TRUE(det.Detect(body.data(), static_cast<uint32_t>(body.size()), true));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AESFixture, testing::ValuesIn(kOwn),
                         [](const testing::TestParamInfo<Own>& i) {
                           return FixtureTestName(i.param.name);
                         });

TEST(AESDetector, RejectsOtherCodecsAndRandomBytes) {
  ExpectRejectsForeignAndRandom(
      {"mp"}, [](const std::vector<uint8_t>& bytes, bool more, const std::string& label) {
        SPL_AES::AESStreamDescriptor det;
        EXPECT_FALSE(det.Detect(bytes.data(), static_cast<uint32_t>(bytes.size()), more)) << label;
      });
}

// MPEG-1 layer III, 128 kbit/s, 44.1 kHz, no padding: 417 bytes.
std::vector<uint8_t> Frames(int n) {
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) {
    std::vector<uint8_t> f(417, 0);
    f[0] = 0xFF;
    f[1] = 0xFB;
    f[2] = 0x90;
    f[3] = 0x44;
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

bool Detect(const std::vector<uint8_t>& v, bool more) {
  SPL_AES::AESStreamDescriptor d;
  return d.Detect(v.data(), static_cast<uint32_t>(v.size()), more);
}

TEST(AESDetector, SevenContiguousFramesOrTheEndOfInput) {
  auto seven = Frames(7);
  EXPECT_TRUE(Detect(seven, true));
  auto six = Frames(6);
  EXPECT_FALSE(Detect(six, true));
  EXPECT_TRUE(Detect(six, false));
  // At the end of the input the buffer must begin with the frame.
  std::vector<uint8_t> shifted(1, 0);
  shifted.insert(shifted.end(), six.begin(), six.end());
  EXPECT_FALSE(Detect(shifted, false));
  // A frame that reaches past the end of the buffer is enough at the end of the input.
  std::vector<uint8_t> cut(seven.begin(), seven.begin() + 100);
  EXPECT_TRUE(Detect(cut, false));
  EXPECT_FALSE(Detect(cut, true));
}

// A format change (here the original bit, as between a VBR information frame and the
// audio frames) restarts the run at the frame that brings the new format.
TEST(AESDetector, FormatChangeIsFollowedFromTheNewFrame) {
  auto v = Frames(1);
  v[3] = 0x00;  // original 0
  auto rest = Frames(7);
  v.insert(v.end(), rest.begin(), rest.end());
  EXPECT_TRUE(Detect(v, true));
  SPL_AES::AESStreamDescriptor d;
  ASSERT_TRUE(d.Detect(v.data(), static_cast<uint32_t>(v.size()), true));
  EXPECT_EQ(d.header.original, 1);
}

TEST(AESDetector, GapFailsWithMoreInput) {
  auto v = Frames(2);
  v.push_back(0);
  auto rest = Frames(7);
  v.insert(v.end(), rest.begin(), rest.end());
  EXPECT_FALSE(Detect(v, true));
}

TEST(AESStream, PublishesFrameSizeAsUnitLength) {
  auto f = Frames(1);
  SPL_AES::AESParserConsumer c;
  SPL_AES::AESStream s;
  HeaderLog<AESHdr> log;
  s.Subscribe(&log);
  PayloadResult r;
  EXPECT_FALSE(s.OnEvent(nullptr, &r));
  SPL::BaseEventParser<int> foreign;
  EXPECT_FALSE(s.OnEvent(&foreign, &r));
  SPL::BaseEvent* ev = c.OnSync(7, f.data(), static_cast<uint32_t>(f.size()));
  ASSERT_NE(ev, nullptr);
  EXPECT_TRUE(s.OnEvent(ev, &r));
  EXPECT_EQ(r.consumed, 417u);
  ASSERT_EQ(log.headers.size(), 1u);
  EXPECT_EQ(log.positions[0], 7u);
  s.Unsubscribe(&log);
  EXPECT_NE(dynamic_cast<SPL::NeedMoreDataEvent*>(c.OnSync(0, f.data(), 3)), nullptr);
}

TEST(AESParser, FindsSyncWithMinimumHeaderOfTwo) {
  std::vector<uint8_t> v = {0x00, 0xFF, 0x00, 0xFF, 0xE0};
  SPL_AES::AESParser p;
  p.SetBuffer(v.data(), static_cast<uint32_t>(v.size()));
  const uint8_t* hit = p.FindNextSync();
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit - v.data(), 3);
  EXPECT_EQ(p.GetPosition(), 5u);
  EXPECT_EQ(p.FindNextSync(), nullptr);
}

}  // namespace
