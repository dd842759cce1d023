// DTS core fixtures through the scan cycle and the detectors, checked against ffprobe;
// detection rules over hand-made frames.
#include <gtest/gtest.h>

#include "spl/dts/dts_detector.h"
#include "spl/dts/dts_parser.h"
#include "spl/dts/dts_stream.h"
#include "tests/spl/dts/dts_test_frames.h"

using namespace vektest;
using SPL_DTS::DTSHdr;

namespace {

using Driver = ScanDriver<SPL_DTS::DTSParser, SPL_DTS::DTSParserConsumer, SPL_DTS::DTSStream>;
using HDDriver =
    ScanDriver<SPL_DTS::DTSHDParser, SPL_DTS::DTSHDParserConsumer, SPL_DTS::DTSHDStream>;

// Runs two DTS core files through the core scan chain and the DTS-HD one, and compares position,
// size, duration, rate and channels of the frames with what ffprobe reports. In both chains a
// ScanDriver is fed the bytes in pieces while a HeaderLog subscribed to its stream collects the
// published headers. The detectors are then tried on the same files, on foreign data and on frames
// built in memory, which pin down how many matching frames they ask for when more input may
// follow.
const char* const kOwn[] = {"dts-5.1-48k-1509k.dts", "dts-stereo-48k-768k.dts"};

// GetChannelCount leaves out the low-frequency channel, which LFF 1 or 2 signals. A 5.1 stream
// therefore gives 5 + 1 = 6, the count to compare with the probe.
uint32_t Channels(const DTSHdr& h) {
  return h.GetChannelCount() + ((h.LFF == 1 || h.LFF == 2) ? 1 : 0);
}

class DTSFixture : public testing::TestWithParam<const char*> {};

TEST_P(DTSFixture, ScanMatchesFfprobeInAnyPieces) {
  VEK_REQUIRE_FIXTURE(path, GetParam());
  auto bytes = LoadFile(path);
  const ProbedAudio& probe = ProbeCached(path);
  for (const auto& pieces : PiecePatterns()) {
    SCOPED_TRACE(PatternName(pieces));
    // A new driver and log for each pattern keep leftover bytes and positions of one split from
    // reaching the next. The expected frames stay the same however the input is cut.
    Driver d;
    HeaderLog<DTSHdr> log;
    d.stream().Subscribe(&log);
    PushInPieces(d, bytes, pieces);
    std::vector<FrameFacts> frames;
    // This has to stop the test on a mismatch, because the loop below uses one index for both
    // lists.
    ASSERT_EQ(log.headers.size(), d.units().size());
    for (size_t i = 0; i < log.headers.size(); ++i) {
      const DTSHdr& h = log.headers[i];
      // FSIZE stores the frame length less one, so a field of 2011 means 2012 bytes.
      EXPECT_EQ(d.units()[i].length, h.FSIZE + 1u);
      frames.push_back(
          {log.positions[i], h.FSIZE + 1u, h.GetDuration(), h.sampleRate, Channels(h)});
    }
    ExpectMatchesProbe(frames, probe);
    // The log is declared after the driver and so is destroyed first; unsubscribing keeps the
    // stream from holding a pointer to a dead subscriber.
    d.stream().Unsubscribe(&log);
  }
}

// The DTS-HD path frames a core-only stream the same way.
TEST_P(DTSFixture, HdScanOfCoreOnlyStreamMatchesFfprobe) {
  VEK_REQUIRE_FIXTURE(path, GetParam());
  auto bytes = LoadFile(path);
  const ProbedAudio& probe = ProbeCached(path);
  for (const auto& pieces : PiecePatterns()) {
    SCOPED_TRACE(PatternName(pieces));
    HDDriver d;
    HeaderLog<SPL_DTS::DTSHDFrame> log;
    d.stream().Subscribe(&log);
    PushInPieces(d, bytes, pieces);
    std::vector<FrameFacts> frames;
    for (size_t i = 0; i < log.headers.size(); ++i) {
      const auto& f = log.headers[i];
      // Size, duration and rate come from the whole HD frame, while the channel count is read from
      // its core.
      frames.push_back({log.positions[i], f.GetFrameSize(), f.GetDuration(), f.GetSampleRate(),
                        Channels(f.core)});
    }
    ExpectMatchesProbe(frames, probe);
    d.stream().Unsubscribe(&log);
  }
}

TEST_P(DTSFixture, DetectorsAcceptWithAndWithoutMoreInput) {
  VEK_REQUIRE_FIXTURE(path, GetParam());
  auto bytes = LoadFile(path);
  // The prefix usually ends in the middle of a frame, unlike the whole file. The min keeps the
  // range valid for files shorter than 65536 bytes.
  std::vector<uint8_t> head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 65536));
  for (const auto* buf : {&head, &bytes}) {
    // The flag says whether more input may follow. With true a detector wants a longer run of
    // matching frames; with false it settles for what the buffer holds.
    for (bool more : {true, false}) {
      SPL_DTS::DTSStreamDescriptor det;
      det.Reset();
      EXPECT_TRUE(det.Detect(buf->data(), static_cast<uint32_t>(buf->size()), more)) << more;
      EXPECT_EQ(det.header.sampleRate, 48000);
      SPL_DTS::DTSHDStreamDescriptor hd;
      EXPECT_TRUE(hd.Detect(buf->data(), static_cast<uint32_t>(buf->size()), more)) << more;
      EXPECT_TRUE(hd.frame.core.IsValid());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DTSFixture, testing::ValuesIn(kOwn),
                         [](const testing::TestParamInfo<const char*>& i) {
                           // Test names may hold only letters, digits and underscores, so the dots
                           // and dashes of the file names cannot be used as they are.
                           return FixtureTestName(i.param);
                         });

TEST(DTSDetector, RejectsOtherCodecsAndRandomBytes) {
  ExpectRejectsForeignAndRandom(
      {"dts"}, [](const std::vector<uint8_t>& bytes, bool more, const std::string& label) {
        SPL_DTS::DTSStreamDescriptor det;
        EXPECT_FALSE(det.Detect(bytes.data(), static_cast<uint32_t>(bytes.size()), more)) << label;
        SPL_DTS::DTSHDStreamDescriptor hd;
        EXPECT_FALSE(hd.Detect(bytes.data(), static_cast<uint32_t>(bytes.size()), more)) << label;
      });
}

// Builds n equal frames back to back. The fsize argument is the raw header field, so the default
// gives 2012 bytes per frame, and the padding puts the next sync exactly where the header says.
std::vector<uint8_t> Frames(int n, uint32_t fsize = 2011) {
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) {
    dtstest::CoreFields f;
    f.FSIZE = fsize;
    auto v = dtstest::Core(f);
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

bool Detect(const std::vector<uint8_t>& v, bool more) {
  SPL_DTS::DTSStreamDescriptor d;
  return d.Detect(v.data(), static_cast<uint32_t>(v.size()), more);
}

TEST(DTSDetector, SevenFramesInARowOrTheBufferEnd) {
  // Seven frames and a trailing sync: six matching pairs.
  auto v = Frames(10);
  SPL_DTS::DTSStreamDescriptor d;
  EXPECT_TRUE(d.Detect(v.data(), static_cast<uint32_t>(v.size()), true));
  // Seven frames then unrelated bytes: the sixth pair is never made.
  auto seven = Frames(6);
  // The zeros hold no sync and put the buffer end almost five frames of 2012 bytes away, out of
  // reach of the short-buffer case tested below.
  seven.resize(seven.size() + 10000, 0);
  EXPECT_FALSE(Detect(seven, true));
  // Two frames in a buffer that ends within two frames.
  EXPECT_TRUE(Detect(Frames(2), true));
  // A lone frame has no second header to match it, so it is not enough while more input may come.
  EXPECT_FALSE(Detect(Frames(1), true));
}

TEST(DTSDetector, SizeChangeFailsWithMoreInput) {
  auto v = Frames(3);
  // These frames are 1501 bytes long, so the run of 2012-byte frames breaks after the third. That
  // fails while more input is expected and passes when the buffer is all there is.
  auto w = Frames(7, 1500);
  v.insert(v.end(), w.begin(), w.end());
  EXPECT_FALSE(Detect(v, true));
  EXPECT_TRUE(Detect(v, false));
}

TEST(DTSStream, PublishesFrameLength) {
  auto v = Frames(1);
  SPL_DTS::DTSParserConsumer c;
  SPL_DTS::DTSStream s;
  HeaderLog<DTSHdr> log;
  s.Subscribe(&log);
  PayloadResult r;
  EXPECT_FALSE(s.OnEvent(nullptr, &r));
  // An event of another type must be refused with false, just like the null event before it.
  SPL::BaseEventParser<int> foreign;
  EXPECT_FALSE(s.OnEvent(&foreign, &r));
  // The 5 is the stream position of the sync. It has to reach the subscriber unchanged, while
  // consumed reports the frame length, 2011 + 1.
  SPL::BaseEvent* ev = c.OnSync(5, v.data(), static_cast<uint32_t>(v.size()));
  ASSERT_NE(ev, nullptr);
  EXPECT_TRUE(s.OnEvent(ev, &r));
  EXPECT_EQ(r.consumed, 2012u);
  EXPECT_EQ(log.positions.at(0), 5u);
  s.Unsubscribe(&log);
  // Core's header takes 13 bytes without a CRC, so 8 bytes cannot be judged and the consumer asks
  // for more instead of dropping the sync.
  EXPECT_NE(dynamic_cast<SPL::NeedMoreDataEvent*>(c.OnSync(0, v.data(), 8)), nullptr);
}

}  // namespace
