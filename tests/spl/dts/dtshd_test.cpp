// DTS-HD frames built here (core plus extension substreams, header CRCs computed here):
// substream header checks, frame grouping, sizes, rates, durations and detection.
#include <gtest/gtest.h>

#include "spl/dts/dts_detector.h"
#include "spl/dts/dts_parser.h"
#include "spl/dts/dts_stream.h"
#include "tests/spl/dts/dts_test_frames.h"

using namespace dtstest;
using SPL_DTS::DTSHDFrame;
using SPL_DTS::DTSHDSubStreamHeader;

namespace {

// Builds DTS-HD frames from a 1000-byte core and extension substreams and follows them through
// header parsing, frame grouping, detection and the scan cycle. A frame is an optional core
// followed by substreams of rising index, and it ends where the next core or a repeated index
// begins. Because of that, the tests often append the start of another frame and check that it is
// not counted. They also separate frames that are malformed from frames that are cut off and must
// wait for more bytes.
std::vector<uint8_t> SmallCore() {
  CoreFields f;
  f.FSIZE = 999;  // 1000 bytes
  return Core(f);
}

TEST(DTSHDSubstream, HeaderFieldsAndAsset) {
  SubstreamFields f;
  f.index = 1;
  f.mixMetadata = true;
  auto v = Substream(f);
  DTSHDSubStreamHeader h;
  ASSERT_TRUE(h.Parse(v.data(), static_cast<uint32_t>(v.size())));
  EXPECT_EQ(h.nExtSSIndex, 1);
  // Sizes are stored less one: the builder writes 31 and 599, and the parser must give back 32 and
  // 600. The 32 bytes include the CRC at the end of the header.
  EXPECT_EQ(h.nuExtSSHeaderSize, 32u);
  EXPECT_EQ(h.nuExtSSFsize, 600u);
  EXPECT_EQ(h.refClock, 48000);
  EXPECT_EQ(h.nuNumAssets, 1);
  EXPECT_EQ(h.nuNumAudioPresnt, 1);
  EXPECT_EQ(h.bMixMetadataEnbl, 1);
  EXPECT_EQ(h.nuNumMixOutConfigs, 1u);
  // The mix mask 0x3F has six bits set but stands for nine channels, because three of those bits
  // each name a pair of speakers.
  EXPECT_EQ(h.nNumMixOutCh[0], 9u);
  const auto& a = h.assets[0];
  EXPECT_EQ(a.nuAssetDescriptFsize, 12);
  EXPECT_EQ(a.nuBitResolution, 24);
  EXPECT_EQ(a.nuMaxSampleRate, 48000u);
  EXPECT_EQ(a.nuTotalNumChs, 6);
  EXPECT_EQ(a.nuSpkrActivityMask, 0x000F);
  EXPECT_EQ(a.nuCodingMode, 1);
  EXPECT_EQ(a.nuCoreExtensionMask, 0);
  EXPECT_EQ(a.nuRepresentationType, 4);
}

TEST(DTSHDSubstream, Rejections) {
  DTSHDSubStreamHeader h;
  // A rejection takes all three checks: the parse fails, nothing valid is left behind in the
  // reused header, and no more data is asked for, since more bytes could not repair these headers.
  auto rejected = [&](std::vector<uint8_t> v, const char* what) {
    EXPECT_FALSE(h.Parse(v.data(), static_cast<uint32_t>(v.size()))) << what;
    EXPECT_FALSE(h.IsValid()) << what;
    EXPECT_FALSE(h.NeedsMoreData()) << what;
  };
  SubstreamFields f;
  f.breakCrc = true;
  rejected(Substream(f), "CRC");
  f = SubstreamFields();
  f.clockCode = 3;
  rejected(Substream(f), "reference clock code 3");
  f = SubstreamFields();
  // The asset descriptor claims 40 bytes inside a 32-byte header. The CRC is still correct, so it
  // cannot be the reason for the rejection.
  f.assetRunsPastHeader = true;
  rejected(Substream(f), "asset descriptor past the header");
  // A 5-byte header cannot hold its CRC.
  auto v = Substream(SubstreamFields());
  v[6] = 0x00;  // header size field: low bits
  v[5] = 0x00;
  // index 0, short sizes, header size 4 + 1 = 5.
  vektest::Bits b;
  // The last field, 99, means a substream of 100 bytes, and the padding supplies all of them. The
  // rejection therefore cannot come from missing input.
  b.Bytes({0x64, 0x58, 0x20, 0x25}).Put(0, 8).Put(0, 2).Put(0, 1).Put(4, 8).Put(99, 16);
  rejected(b.PadTo(100).bytes(), "5-byte header");
  std::vector<uint8_t> wrong = Substream(SubstreamFields());
  wrong[3] = 0x26;
  rejected(wrong, "sync");
}

// A substream header cut off by the end of the bytes needs more data.
TEST(DTSHDSubstream, CutOffHeaderNeedsMoreData) {
  auto v = Substream(SubstreamFields());
  DTSHDSubStreamHeader h;
  // The header is 32 bytes long: 4 holds just the sync, 7 ends inside the size fields, and 31
  // lacks only the last CRC byte.
  for (uint32_t n : {4u, 7u, 20u, 31u}) {
    std::vector<uint8_t> cut(v.begin(), v.begin() + n);
    EXPECT_FALSE(h.Parse(cut.data(), n)) << n;
    EXPECT_TRUE(h.NeedsMoreData()) << n;
  }
}

TEST(DTSHDFrame, CoreAndSubstreamUpToTheNextCore) {
  auto core = SmallCore();
  auto ss = Substream(SubstreamFields());
  auto v = Cat({core, ss, core, ss});
  DTSHDFrame f;
  ASSERT_TRUE(f.Parse(v.data(), static_cast<uint32_t>(v.size())));
  EXPECT_TRUE(f.core.IsValid());
  EXPECT_TRUE(f.substreams[0].IsValid());
  EXPECT_FALSE(f.substreams[1].IsValid());
  // 1000 bytes of core plus 600 of substream. The second core starts a new frame and adds nothing
  // to this one.
  EXPECT_EQ(f.GetFrameSize(), 1600u);
  EXPECT_EQ(f.GetSampleRate(), 48000u);
  // The core gives the duration, 512 samples at 48000 Hz; the substream covers the same period and
  // does not add to it.
  EXPECT_EQ(f.GetDuration(), 106667);
}

TEST(DTSHDFrame, SubstreamsWithoutCore) {
  SubstreamFields s0, s1;
  s1.index = 1;
  s1.fsize = 300;
  auto v = Cat({Substream(s0), Substream(s1), Substream(s0)});
  DTSHDFrame f;
  ASSERT_TRUE(f.Parse(v.data(), static_cast<uint32_t>(v.size())));
  EXPECT_FALSE(f.core.IsValid());
  EXPECT_TRUE(f.substreams[0].IsValid());
  EXPECT_TRUE(f.substreams[1].IsValid());
  // 600 + 300 bytes. The third substream has index 0 again, which opens the next frame.
  EXPECT_EQ(f.GetFrameSize(), 900u);

  // Index 1 followed by index 0 in one frame.
  auto bad = Cat({Substream(s1), Substream(s0)});
  EXPECT_FALSE(f.Parse(bad.data(), static_cast<uint32_t>(bad.size())));
  // The order is wrong whatever follows, so the frame must be refused rather than held back for
  // more bytes.
  EXPECT_FALSE(f.NeedsMoreData());
  // A core after substreams.
  auto late = Cat({Substream(s0), SmallCore()});
  EXPECT_FALSE(f.Parse(late.data(), static_cast<uint32_t>(late.size())));
}

TEST(DTSHDFrame, SubstreamOnlyDurationAndRate) {
  struct Case {
    uint32_t clockCode, durationCode;
    uint32_t rate;
    int64_t duration;
  } cases[] = {
      {2, 0, 48000, 106667}, {1, 0, 44100, 116100}, {0, 3, 32000, 640000}, {2, 7, 48000, 853333}};
  // With no core the duration is 512 * (code + 1) clock periods. Code 3 at 32000 Hz is 2048
  // periods, 64 ms or 640000 units of 100 ns; code 7 at 48000 Hz is 4096 periods, 853333 units. At
  // 44100 Hz, 512 periods round to 116100.
  for (const Case& c : cases) {
    SubstreamFields s;
    s.clockCode = c.clockCode;
    s.durationCode = c.durationCode;
    auto v = Substream(s);
    DTSHDFrame f;
    ASSERT_TRUE(f.Parse(v.data(), static_cast<uint32_t>(v.size())));
    EXPECT_EQ(f.GetSampleRate(), c.rate);
    EXPECT_EQ(f.GetDuration(), c.duration);
    EXPECT_EQ(f.GetFrameSize(), 600u);
  }
  // Without static fields there is no reference clock: no duration, the default rate.
  SubstreamFields s;
  s.staticFields = false;
  auto v = Substream(s);
  DTSHDFrame f;
  ASSERT_TRUE(f.Parse(v.data(), static_cast<uint32_t>(v.size())));
  EXPECT_EQ(f.GetDuration(), 0);
  EXPECT_EQ(f.GetSampleRate(), 48000u);
}

TEST(DTSHDFrame, EmptyFrameDefaults) {
  DTSHDFrame f;
  EXPECT_EQ(f.GetSampleRate(), 48000u);
  EXPECT_EQ(f.GetFrameSize(), 0u);
  EXPECT_EQ(f.GetDuration(), 0);
}

// A frame cut off anywhere by the end of the buffer waits for more bytes instead of being
// thrown away.
TEST(DTSHDFrame, CutOffFrameNeedsMoreData) {
  auto v = Cat({SmallCore(), Substream(SubstreamFields()), SmallCore()});
  DTSHDFrame f;
  // The cuts fall in the core header, one byte short of the core's end, in the substream's sync,
  // in its header, in its payload, and five bytes into the next core. The last one must wait too:
  // those five bytes cannot yet be told to start a new frame.
  for (uint32_t n : {10u, 999u, 1002u, 1020u, 1500u, 1605u}) {
    std::vector<uint8_t> cut(v.begin(), v.begin() + n);
    EXPECT_FALSE(f.Parse(cut.data(), n)) << n;
    EXPECT_TRUE(f.NeedsMoreData()) << n;
  }
  // Core, substream and nothing after: complete.
  std::vector<uint8_t> whole(v.begin(), v.begin() + 1600);
  EXPECT_TRUE(f.Parse(whole.data(), 1600));
}

// Frames are 1000 bytes long, except the one at index otherAt, which is 1500. The default of -1
// matches no index and keeps them all equal.
std::vector<uint8_t> CoreFrames(int n, int otherAt = -1) {
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) {
    CoreFields f;
    f.FSIZE = i == otherAt ? 1499 : 999;
    auto c = Core(f);
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

bool DetectHD(const std::vector<uint8_t>& v, bool more, SPL_DTS::DTSHDStreamDescriptor* d) {
  return d->Detect(v.data(), static_cast<uint32_t>(v.size()), more);
}

TEST(DTSHDDetector, CoreOnlyNeedsFiveEqualFramesWithMoreInput) {
  SPL_DTS::DTSHDStreamDescriptor d;
  EXPECT_TRUE(DetectHD(CoreFrames(7), true, &d));
  EXPECT_TRUE(d.frame.core.IsValid());
  EXPECT_EQ(d.frame.GetFrameSize(), 1000u);
  // A frame stepped over with another size breaks the run.
  for (int other : {0, 1, 3}) {
    SPL_DTS::DTSHDStreamDescriptor e;
    // With the odd frame first, six equal frames follow and the result is still false: a later run
    // does not make up for the mismatch. The same bytes pass when no more input is expected.
    EXPECT_FALSE(DetectHD(CoreFrames(7, other), true, &e)) << other;
    // A failed attempt must not leave the descriptor looking detected.
    EXPECT_FALSE(e.IsDetected());
    SPL_DTS::DTSHDStreamDescriptor g;
    EXPECT_TRUE(DetectHD(CoreFrames(7, other), false, &g)) << other;
  }
}

TEST(DTSHDDetector, FrameWithSubstreamIsDetectedAtOnce) {
  auto v = Cat({Substream(SubstreamFields()), SmallCore()});
  // The 37 filler bytes hold no sync, so the detector has to search for the frame. The closing
  // core shows where the frame of 1000 + 600 bytes ends.
  v = Cat({std::vector<uint8_t>(37, 0x11), SmallCore(), Substream(SubstreamFields()), SmallCore()});
  SPL_DTS::DTSHDStreamDescriptor d;
  // One frame is enough even though more input may follow: a substream with a valid header is
  // stronger evidence than a core alone, which needs a run.
  ASSERT_TRUE(DetectHD(v, true, &d));
  EXPECT_TRUE(d.frame.substreams[0].IsValid());
  EXPECT_EQ(d.frame.substreams[0].assets[0].nuTotalNumChs, 6);
  EXPECT_EQ(d.frame.GetFrameSize(), 1600u);
  // Copying must carry over both the detected state and the parsed frame.
  SPL_DTS::DTSHDStreamDescriptor copy(d);
  EXPECT_TRUE(copy.IsDetected());
  EXPECT_EQ(copy.frame.GetFrameSize(), 1600u);
  // A frame that needs more data ends detection.
  std::vector<uint8_t> cut(v.begin(), v.begin() + 37 + 1200);
  SPL_DTS::DTSHDStreamDescriptor e;
  EXPECT_FALSE(DetectHD(cut, true, &e));
}

// Core-plus-substream frames through the scan cycle, in pieces of any size.
TEST(DTSHDStream, ScanCycleGivesFrameSizesAndDurations) {
  SubstreamFields s1;
  s1.index = 1;
  s1.fsize = 250;
  // One frame is 1000 + 600 + 250 = 1850 bytes, so unit i must start at i * 1850 however the
  // stream is cut.
  auto frame = Cat({SmallCore(), Substream(SubstreamFields()), Substream(s1)});
  std::vector<uint8_t> stream;
  for (int i = 0; i < 20; ++i) stream.insert(stream.end(), frame.begin(), frame.end());
  for (const auto& pieces : vektest::PiecePatterns()) {
    SCOPED_TRACE(vektest::PatternName(pieces));
    vektest::ScanDriver<SPL_DTS::DTSHDParser, SPL_DTS::DTSHDParserConsumer, SPL_DTS::DTSHDStream> d;
    vektest::HeaderLog<DTSHDFrame> log;
    d.stream().Subscribe(&log);
    vektest::PushInPieces(d, stream, pieces);
    // The twentieth frame has no core after it and must still come out. A wrong count stops the
    // test here, before the loop indexes the units.
    ASSERT_EQ(d.units().size(), 20u);
    for (size_t i = 0; i < 20; ++i) {
      EXPECT_EQ(d.units()[i].position, i * frame.size());
      EXPECT_EQ(d.units()[i].length, frame.size());
      // The core alone sets the duration; two substreams in the frame leave it at 512 samples.
      EXPECT_EQ(log.headers[i].GetDuration(), 106667);
      EXPECT_EQ(log.headers[i].GetSampleRate(), 48000u);
      EXPECT_TRUE(log.headers[i].substreams[1].IsValid());
    }
    // The log goes out of scope before the driver, so it has to be detached first.
    d.stream().Unsubscribe(&log);
  }
}

}  // namespace
