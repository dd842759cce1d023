// VC-1 through the set-up, processor and consumer, on streams written unit by unit (no VC-1
// encoder exists here): access units from frame and sequence headers, picture types,
// pull-down durations, frame rates, HRD bit-rate changes and the stream description, with
// frame-rate codes outside the tables and HRD values that overflow 32 bits.
#include <gtest/gtest.h>

#include <vector>

#include "input/consumers/consumer_vc1.h"
#include "tests/input/input_test_util.h"
#include "tests/input/video/video_harness.h"
#include "tests/spl/vc1/vc1_units.h"

namespace {

using vektest::Bytes;
using vektest::Join;
using vektest::VC1FrameFields;
using vektest::VC1SeqFields;
using vektest::VideoCodec;
using vektest::VideoRun;

using Ran = vektest::TiledRun;

Ran RunStream(const Bytes& s, size_t piece = 5) {
  return vektest::RunTiled(VideoCodec::kVC1, s, piece);
}

VC1FrameFields Frame(uint32_t type) {
  VC1FrameFields f;
  f.type = type;
  return f;
}

TEST(VC1Consumer, AccessUnitsFromFrameAndSequenceHeaders) {
  const Bytes seq = vektest::VC1Sequence(), ep = vektest::VC1EntryPoint();
  const Bytes i = vektest::VC1Frame(Frame(1)), p = vektest::VC1Frame(Frame(2));
  const Bytes s = Join({seq, ep, i, p, seq, ep, i});
  for (size_t piece : {size_t{1}, size_t{5}, s.size()}) {
    SCOPED_TRACE(piece);
    const Ran r = RunStream(s, piece);
    ASSERT_EQ(r.aus.size(), 3u);
    EXPECT_EQ(r.aus[0].size, seq.size() + ep.size() + i.size());
    EXPECT_EQ(r.aus[1].size, p.size());
    EXPECT_EQ(r.aus[2].size, seq.size() + ep.size() + i.size());
    EXPECT_EQ(r.aus[0].flags & 1, 1u);
    EXPECT_EQ(r.aus[0].header_size, seq.size() + ep.size());
    EXPECT_EQ(r.aus[0].picture_offset, seq.size() + ep.size());
    EXPECT_EQ(r.aus[1].flags & 1, 0u);
    EXPECT_EQ(r.aus[2].flags & 1, 1u);
    EXPECT_EQ(r.aus[0].picture_type, 1);
    EXPECT_EQ(r.aus[1].picture_type, 2);
    EXPECT_EQ(r.aus[0].top_field_first, 1);
    // 25000/1000: one frame is 1,080,000 ticks.
    EXPECT_DOUBLE_EQ(r.fd, 1080000.0);
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(r.aus[k].pts, k * r.fd, 1.0) << k;
  }
}

TEST(VC1Consumer, PictureTypesAndBFramesInPresentationOrder) {
  // Decode order I P B P B: presented I B P B P.
  const Bytes s = Join({vektest::VC1Sequence(), vektest::VC1EntryPoint(),
                        vektest::VC1Frame(Frame(1)), vektest::VC1Frame(Frame(2)),
                        vektest::VC1Frame(Frame(4)), vektest::VC1Frame(Frame(5)),
                        vektest::VC1Frame(Frame(3))});
  const Ran r = RunStream(s);
  ASSERT_EQ(r.aus.size(), 5u);
  // BI counts as B, a skipped frame as P.
  const int types[5] = {1, 2, 3, 2, 3};
  const int order[5] = {0, 2, 1, 4, 3};
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(r.aus[k].picture_type, types[k]) << k;
    EXPECT_NEAR(r.aus[k].pts, order[k] * r.fd, 1.0) << k;
  }
}

TEST(VC1Consumer, PulldownDurations) {
  struct Case {
    const char* what;
    VC1SeqFields seq;
    std::vector<VC1FrameFields> frames;
    std::vector<double> steps;  // frame durations between successive presentations
    std::vector<int> topFieldFirst;
  };
  VC1SeqFields progressive;
  progressive.pulldown = 1;
  progressive.frameRateNr = 1;  // 24000/1000
  VC1SeqFields interlaced = progressive;
  interlaced.interlace = 1;
  auto repeat = [](uint32_t type, uint32_t rptfrm) {
    VC1FrameFields f;
    f.type = type;
    f.pulldown = true;
    f.repeatFrame = true;
    f.rptfrm = rptfrm;
    return f;
  };
  auto fields = [](uint32_t type, uint32_t tff, uint32_t rff) {
    VC1FrameFields f;
    f.type = type;
    f.interlace = true;
    f.pulldown = true;
    f.tff = tff;
    f.rff = rff;
    return f;
  };
  const Case cases[] = {
      {"progressive repeat counts", progressive,
       {repeat(1, 0), repeat(2, 2), repeat(2, 1), repeat(2, 0)}, {1, 3, 2}, {1, 1, 1, 1}},
      {"interlaced repeated fields", interlaced,
       {fields(1, 1, 0), fields(2, 0, 1), fields(2, 1, 1), fields(2, 0, 0)}, {1, 1.5, 1.5},
       {1, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes s = Join({vektest::VC1Sequence(c.seq), vektest::VC1EntryPoint()});
    for (const VC1FrameFields& f : c.frames) s = Join({s, vektest::VC1Frame(f)});
    const Ran r = RunStream(s);
    ASSERT_EQ(r.aus.size(), c.frames.size());
    EXPECT_DOUBLE_EQ(r.fd, 27000000.0 / 24);
    double t = 0;
    for (size_t k = 0; k < r.aus.size(); ++k) {
      EXPECT_NEAR(r.aus[k].pts, t, 1.0) << k;
      EXPECT_EQ(r.aus[k].top_field_first, c.topFieldFirst[k]) << k;
      if (k < c.steps.size()) t += c.steps[k] * r.fd;
    }
  }
}

TEST(VC1Consumer, FrameRatesAndCounter) {
  struct Case {
    VC1SeqFields seq;
    double fd;           // ticks
    int64_t duration;    // of the description, 100-ns units
    uint8_t durationValid;
  };
  VC1SeqFields exp25, film, none, outOfTable, badDenominator;
  exp25.framerateInd = 1;
  exp25.frameRateExp = 799;
  film.frameRateNr = 1;
  film.frameRateDr = 2;
  none.framerateFlag = 0;
  outOfTable.frameRateNr = 200;  // no table entry: no rate, no read outside the table
  badDenominator.frameRateDr = 9;
  const Case cases[] = {
      {exp25, 1080000.0, 400000, 1},
      {film, 1126125.0, 417083, 1},
      // Without a stated rate the stream is timed at the description's 25 frames a second.
      {none, 1080000.0, 400000, 0},
      {outOfTable, 1080000.0, 400000, 0},
      {badDenominator, 1080000.0, 400000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seq.frameRateNr);
    const Bytes s = Join({vektest::VC1Sequence(c.seq), vektest::VC1EntryPoint(),
                          vektest::VC1Frame(Frame(1)), vektest::VC1Frame(Frame(2))});
    const Ran r = RunStream(s);
    EXPECT_NEAR(r.fd, c.fd, 1e-6);
    EXPECT_EQ(r.init.frame_duration, c.duration);
    EXPECT_EQ(r.init.frame_duration_valid, c.durationValid);
    ASSERT_EQ(r.aus.size(), 2u);
    EXPECT_NEAR(r.aus[1].pts, c.fd, 1.0);
  }
  VC1SeqFields counted;
  counted.tfcntrflag = 1;
  VC1FrameFields f = Frame(1);
  f.tfcntr = true;
  f.tfcntrValue = 42;
  const Bytes s = Join({vektest::VC1Sequence(counted), vektest::VC1EntryPoint(),
                        vektest::VC1Frame(f), vektest::VC1Frame(Frame(2))});
  const Ran r = RunStream(s);
  EXPECT_EQ(r.aus[0].temporal_reference, 42);
}

TEST(VC1Consumer, HrdBitRateChanges) {
  VC1SeqFields a, b, none;
  a.hrdFlag = b.hrdFlag = 1;
  a.hrdRates = {999};
  a.hrdBuffers = {10};
  b.hrdRates = {1999};
  b.hrdBuffers = {10};
  const Bytes ep = vektest::VC1EntryPoint({{}, {0x40}});
  const Bytes i = vektest::VC1Frame(Frame(1));
  const Bytes s = Join({vektest::VC1Sequence(a), ep, i, vektest::VC1Sequence(a), ep, i,
                        vektest::VC1Sequence(b), ep, i, vektest::VC1Sequence(b), ep, i});
  const Ran r = RunStream(s);
  EXPECT_EQ(r.bitrates, (std::vector<uint32_t>{2048000u}));
  EXPECT_EQ(r.init.byte_rate, 1000u * 1024u / 8u);
  EXPECT_EQ(r.init.buffer_size, 11u * 128u / 8u);
  EXPECT_EQ(r.init.byte_rate_valid, 1);
  // No change is reported from a header without HRD parameters to one with them.
  const Bytes t = Join({vektest::VC1Sequence(none), vektest::VC1EntryPoint(), i,
                        vektest::VC1Sequence(b), ep, i});
  EXPECT_TRUE(RunStream(t).bitrates.empty());
}

TEST(VC1Consumer, Description) {
  struct Case {
    const char* what;
    VC1SeqFields seq;
    uint32_t width, height, byteRate, bufferSize;
    uint8_t valid;
    uint32_t progressive;
  };
  VC1SeqFields advanced2, noDisplay, main3, mainSimple, interlaced, overflow;
  noDisplay.displayExt = 0;
  main3.profile = 1;
  main3.level = 3;  // not read in the simple/main layout: level stays 0
  mainSimple.profile = 0;
  interlaced.interlace = 1;
  interlaced.level = 4;
  overflow.hrdFlag = 1;
  overflow.hrdRates = {0xFFFF};
  overflow.hrdBuffers = {0xFFFF};
  overflow.bitRateExponent = 15;
  overflow.bufferSizeExponent = 15;
  const Case cases[] = {
      {"advanced level 2", advanced2, 1920, 1080, 2500000, 5120000, 1, 1},
      {"coded size", noDisplay, 1920, 1080, 2500000, 5120000, 1, 1},
      {"main", main3, 2, 2, 250000, 626688, 1, 1},
      {"simple", mainSimple, 2, 2, 12000, 40960, 1, 1},
      {"advanced level 4 interlaced", interlaced, 1920, 1080, 16875000, 33792000, 1, 0},
      // (65535 + 1) << 21 and << 19 exceed 32 bits: clamped, not wrapped.
      {"HRD overflow", overflow, 1920, 1080, 0xFFFFFFFFu / 8, 0xFFFFFFFFu / 8, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes ep = vektest::VC1EntryPoint({{}, c.seq.hrdFlag ? std::vector<uint32_t>{1}
                                                               : std::vector<uint32_t>{}});
    const Bytes s = Join({vektest::VC1Sequence(c.seq), ep, vektest::VC1Frame(Frame(1))});
    const Ran r = RunStream(s);
    EXPECT_EQ(r.init.stream_type, 15);
    EXPECT_EQ(r.init.width, c.width);
    EXPECT_EQ(r.init.height, c.height);
    EXPECT_EQ(r.init.byte_rate, c.byteRate);
    EXPECT_EQ(r.init.buffer_size, c.bufferSize);
    EXPECT_EQ(r.init.byte_rate_valid, c.valid);
    EXPECT_EQ(r.init.progressive, c.progressive);
    EXPECT_NE(r.init.header, nullptr);
  }
  // The description points to the set-up's headers; the detector's private data are the
  // sequence header and the entry point.
  VideoRun run;
  const Bytes seq = vektest::VC1Sequence(), ep = vektest::VC1EntryPoint();
  const Bytes s = Join({seq, ep, vektest::VC1Frame(Frame(1))});
  ASSERT_EQ(run.SetUp(VideoCodec::kVC1, s.data(), s.size()), 0u);
  ASSERT_EQ(run.description.header, &run.headers);
  EXPECT_EQ(run.setups.vc1Detector.privateSize, seq.size() + ep.size());
}

// Through a parser manager, probing every codec: VC-1 is found by its own set-up (fifth in
// the order), and its units are read out of the ring as they lie in the stream.
TEST(VC1Consumer, DetectedThroughTheParserManager) {
  Bytes s = Join({vektest::VC1Sequence(), vektest::VC1EntryPoint()});
  for (int k = 0; k < 40; ++k) s = Join({s, vektest::VC1Frame(Frame(k % 10 == 0 ? 1 : 2))});
  for (uint32_t hint : {kDetectVideo, 0u}) {
    vektest::PumpOptions opt;
    opt.pieces = {333};
    opt.hint = hint;
    opt.ring_size = kRingSizeVideo;
    auto r = vektest::Pump(s, opt);
    ASSERT_FALSE(r->stalled);
    ASSERT_EQ(r->rec.inits.size(), 1u);
    EXPECT_EQ(r->rec.inits[0].stream_type, 15);
    EXPECT_EQ(r->rec.aus.size(), 40u);
    EXPECT_TRUE(r->copied == s);
  }
}

}  // namespace
