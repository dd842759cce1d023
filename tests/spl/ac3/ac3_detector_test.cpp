// AC-3 detection rules over hand-made frames, the stream's dispatch, and the scanner's
// sync search in both byte orders.
#include "spl/ac3/ac3_detector.h"

#include <gtest/gtest.h>

#include "spl/ac3/ac3_parser.h"
#include "spl/ac3/ac3_stream.h"
#include "tests/spl/ac3/audio_test_util.h"

using vektest::Bits;

namespace {

// A 1536-byte AC-3 frame at 48 kHz (frmsizecod 28) or a 1672-byte frame at 44.1 kHz.
std::vector<uint8_t> Frame(uint32_t fscod = 0) {
  Bits b;
  b.Bytes({0x0B, 0x77}).Put(0, 16).Put(fscod, 2).Put(fscod == 1 ? 29 : 28, 6);
  b.Put(8, 5).Put(0, 3).Put(2, 3).Put(0, 2).Put(0, 1).Put(27, 5).Put(0, 2);
  return b.PadTo(fscod == 1 ? 1672 : 1536).bytes();
}

std::vector<uint8_t> Frames(int n, uint32_t fscod = 0) {
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) {
    auto f = Frame(fscod);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

bool Detect(const std::vector<uint8_t>& v, bool more) {
  SPL_AC3::AC3StreamDescriptor d;
  return d.Detect(v.data(), static_cast<uint32_t>(v.size()), more);
}

TEST(AC3Detector, TwoFramesAreEnoughWhenTheBufferEnds) {
  auto two = Frames(2);
  EXPECT_TRUE(Detect(two, true));
  EXPECT_TRUE(Detect(two, false));
}

TEST(AC3Detector, OneFrameAndUnrelatedBytesAreNot) {
  auto v = Frames(1);
  v.resize(v.size() + 3000, 0x55);
  EXPECT_FALSE(Detect(v, true));
  EXPECT_FALSE(Detect(v, false));
}

TEST(AC3Detector, SevenFramesInARow) {
  auto v = Frames(7);
  v.resize(v.size() + 5000, 0);
  EXPECT_TRUE(Detect(v, true));
  // Six frames followed by more than two frames of other bytes: the seventh sync is missing.
  auto six = Frames(6);
  six.resize(six.size() + 5000, 0);
  EXPECT_FALSE(Detect(six, true));
}

TEST(AC3Detector, SampleRateChangeOrGapFailsWithMoreInput) {
  auto change = Frames(3);
  auto other = Frames(3, 1);
  change.insert(change.end(), other.begin(), other.end());
  EXPECT_FALSE(Detect(change, true));
  // At the end of the input the format may change.
  change.resize(change.size() + 1000, 0);
  EXPECT_TRUE(Detect(change, false));

  auto gap = Frames(1);
  gap.push_back(0);
  auto rest = Frames(7);
  gap.insert(gap.end(), rest.begin(), rest.end());
  EXPECT_FALSE(Detect(gap, true));
  EXPECT_TRUE(Detect(gap, false));
}

TEST(AC3Detector, CopyKeepsHeaderAndFlag) {
  auto v = Frames(2);
  SPL_AC3::AC3StreamDescriptor a;
  ASSERT_TRUE(a.Detect(v.data(), static_cast<uint32_t>(v.size()), true));
  SPL_AC3::AC3StreamDescriptor b(a);
  EXPECT_TRUE(b.IsDetected());
  EXPECT_EQ(b.header.frameSize, 1536);
  SPL_AC3::AC3StreamDescriptor c;
  c = a;
  EXPECT_TRUE(c.IsDetected());
  EXPECT_EQ(c.header.sampleRate, 48000);
  a.Reset();
  EXPECT_FALSE(a.IsDetected());
}

TEST(AC3Parser, FindsSyncInBothOrdersWithoutPassingTheEnd) {
  struct Case {
    std::vector<uint8_t> bytes;
    int expected;  // offset of the first hit, -1 for none
  } cases[] = {
      {{0x00, 0x0B, 0x77, 0, 0, 0}, 1},
      {{0x77, 0x0B, 0, 0, 0}, 0},
      {{0x77, 0x77, 0x0B, 0, 0, 0}, 1},
      {{0x0B, 0x0B, 0x77, 0x0B, 0, 0}, 1},
      {{0x00, 0x77, 0x00, 0x0B, 0x00, 0x00}, -1},
      // A sync that starts fewer than four bytes before the end is not tested.
      {{0x00, 0x00, 0x00, 0x0B, 0x77, 0x00}, -1},
      {{0x00, 0x00, 0x0B, 0x77, 0x00, 0x00}, 2},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> exact(c.bytes);  // exact-size heap buffer
    SPL_AC3::AC3Parser p;
    p.SetBuffer(exact.data(), static_cast<uint32_t>(exact.size()));
    const uint8_t* hit = p.FindNextSync();
    EXPECT_EQ(hit ? static_cast<int>(hit - exact.data()) : -1, c.expected);
  }
}

TEST(AC3Stream, RefusesForeignAndNullEvents) {
  SPL_AC3::AC3Stream s;
  vektest::HeaderLog<SPL_AC3::AC3Hdr> log;
  s.Subscribe(&log);
  PayloadResult r;
  EXPECT_FALSE(s.OnEvent(nullptr, &r));
  SPL::BaseEventParser<int> foreign;
  EXPECT_FALSE(s.OnEvent(&foreign, &r));
  SPL::NeedMoreDataEvent more;
  EXPECT_FALSE(s.OnEvent(&more, &r));
  EXPECT_TRUE(log.headers.empty());

  auto f = Frame();
  SPL_AC3::AC3ParserConsumer c;
  SPL::BaseEvent* ev = c.OnSync(100, f.data(), static_cast<uint32_t>(f.size()));
  ASSERT_NE(ev, nullptr);
  EXPECT_TRUE(s.OnEvent(ev, &r));
  EXPECT_EQ(r.consumed, 1536u);
  ASSERT_EQ(log.headers.size(), 1u);
  EXPECT_EQ(log.positions[0], 100u);
  EXPECT_EQ(s.GetState(), SPL_AC3::AC3StreamState_Header);
  EXPECT_TRUE(s.OnPayload(0, f.data(), 4, &r, 0));
  s.Unsubscribe(&log);

  // A cut-off header gives the consumer's need-more-data marker; a false sync gives null.
  EXPECT_NE(dynamic_cast<SPL::NeedMoreDataEvent*>(c.OnSync(0, f.data(), 8)), nullptr);
  std::vector<uint8_t> bad = f;
  bad[5] = 0xA0;  // bsid 20
  EXPECT_EQ(c.OnSync(0, bad.data(), 64), nullptr);
}

}  // namespace
