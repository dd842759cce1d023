// VC-1 headers, parser consumer, stream and detection, on units written field by field (no
// VC-1 encoder exists here): the sequence layouts and their size rules, entry points and
// frame headers read against the sequence header, the frame duration, and detection.
#include <gtest/gtest.h>

#include <vector>

#include "spl/mpegvideo/ves_parser.h"
#include "spl/vc1/vc1_headers.h"
#include "spl/vc1/vc1_parser.h"
#include "tests/spl/base/scan_cycle.h"
#include "tests/spl/vc1/vc1_units.h"

namespace {

using namespace SPL_VC1;
using vektest::Bytes;
using vektest::Join;
using vektest::VC1EntryFields;
using vektest::VC1FrameFields;
using vektest::VC1SeqFields;

// Exercises the VC-1 code from single headers up to stream detection, using units built from field
// structs. A sequence header is parsed first, because entry points and frame headers are read
// against it: its flags decide which fields they contain. The consumer test keeps that header
// between calls and turns later units into events, which the stream reports as states. Detection
// runs over a joined buffer and must find a sequence header, an entry point and a frame, keeping
// the first two as private data.
uint32_t Size(const Bytes& b) {
  return static_cast<uint32_t>(b.size());
}

// Builds and parses in one step for tests that need a valid header. The check is non-fatal, so
// after a failed parse the caller still gets the header and its own checks fail as well.
VC1HdrSequenceLayer Seq(const VC1SeqFields& f) {
  const Bytes b = vektest::VC1Sequence(f);
  VC1HdrSequenceLayer s;
  EXPECT_TRUE(s.Parse(b.data(), Size(b)));
  return s;
}

TEST(VC1Headers, AdvancedSequenceFields) {
  VC1SeqFields f;
  f.aspect = 3;
  f.colorFlag = 1;
  f.hrdFlag = 1;
  f.hrdRates = {999, 5};
  f.hrdBuffers = {100, 7};
  f.interlace = 1;
  f.pulldown = 1;
  const VC1HdrSequenceLayer s = Seq(f);
  EXPECT_EQ(s.profile, 3);
  EXPECT_EQ(s.level, 2);
  // Sizes are kept as coded, not converted: the coded width counts pairs of samples less one, so
  // 959 means (959 + 1) * 2 = 1920. The display size below is only less one, so 1919 also means
  // 1920.
  EXPECT_EQ(s.max_coded_width, 959);
  EXPECT_EQ(s.max_coded_height, 539);
  EXPECT_EQ(s.interlace, 1);
  EXPECT_EQ(s.pulldown, 1);
  EXPECT_EQ(s.display_ext, 1);
  EXPECT_EQ(s.disp_horiz_size, 1919);
  EXPECT_EQ(s.disp_vert_size, 1079);
  // Aspect code 3 is looked up in a table and gives 10:11; no explicit width and height are read
  // for it.
  EXPECT_EQ(s.aspect_horiz_size, 10);
  EXPECT_EQ(s.aspect_vert_size, 11);
  EXPECT_EQ(s.frameratenr, 2);
  EXPECT_EQ(s.frameratedr, 1);
  EXPECT_EQ(s.color_prim, 1);
  EXPECT_EQ(s.hrd_num_leaky_buckets, 2);
  EXPECT_EQ(s.hrd_rate[0], 999);
  EXPECT_EQ(s.hrd_buffer[1], 7);
  EXPECT_EQ(s.bit_rate_exponent, 4);
  // An explicit aspect ratio; none at all keeps 1:1.
  f.aspect = 15;
  // Code 15 makes the explicit pair part of the unit, so 64:45 comes from the bits and not from
  // the table.
  f.aspectWidth = 64;
  f.aspectHeight = 45;
  VC1HdrSequenceLayer e = Seq(f);
  EXPECT_EQ(e.aspect_horiz_size, 64);
  EXPECT_EQ(e.aspect_vert_size, 45);
  // Without the display extension neither aspect nor frame rate is present, so the defaults must
  // hold even though the field struct still carries code 15.
  f.displayExt = 0;
  e = Seq(f);
  EXPECT_EQ(e.aspect_ratio, 1);
  EXPECT_EQ(e.aspect_horiz_size, 1);
  EXPECT_EQ(e.framerate_flag, 0);
}

// Separates two kinds of failure: a forbidden value is final, while a unit that ends too early
// also asks for more data. A caller that mixed them up would wait for bytes that cannot help, or
// drop a header that is only cut off.
TEST(VC1Headers, SequenceRefusalsAndShortUnits) {
  struct Case {
    const char* what;
    VC1SeqFields f;
    size_t size;  // 0: the whole unit
    bool valid, needMore;
  };
  VC1SeqFields level5, colordiff2, reserved, simple, main;
  level5.level = 5;
  colordiff2.colordiff = 2;
  reserved.profile = 2;
  simple.profile = 0;
  main.profile = 1;
  // Six buckets without a display extension, and no tail bytes, so that the bucket list is what
  // needs the length.
  VC1SeqFields hrd;
  hrd.displayExt = 0;
  hrd.hrdFlag = 1;
  hrd.hrdRates = {1, 2, 3, 4, 5, 6};
  hrd.hrdBuffers = {1, 2, 3, 4, 5, 6};
  hrd.tail = 0;
  const Case cases[] = {
      {"advanced", {}, 0, true, false},
      {"level 5", level5, 0, false, false},
      {"colordiff 2", colordiff2, 0, false, false},
      {"profile 2", reserved, 0, false, false},
      {"nine bytes", {}, 9, false, true},
      {"seven bytes", {}, 7, false, true},
      {"display extension in 32 bytes", {}, 32, false, true},
      {"display extension in 33 bytes", {}, 33, true, false},
      {"simple", simple, 0, true, false},
      {"main", main, 0, true, false},
      {"main cut short", main, 7, false, true},
      {"six buckets in fewer than 36 bytes", hrd, 35, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = vektest::VC1Sequence(c.f);
    // Cuts the unit or pads it with 0x55 to the exact size, so the 32 and 33 byte cases differ by
    // one byte and pin the limit for a header with a display extension.
    if (c.size) b.resize(c.size, 0x55);
    VC1HdrSequenceLayer s;
    EXPECT_EQ(s.Parse(b.data(), Size(b)), c.valid);
    EXPECT_EQ(s.NeedsMoreData(), c.needMore);
  }
  // The main profile has another layout, so its flags are set to values other than zero to show
  // that each is read from its own position. The 7 and 31 below are the highest values of a 3-bit
  // and a 5-bit field.
  VC1SeqFields m;
  m.profile = 1;
  m.rangered = 1;
  m.maxbframes = 3;
  m.finterpflag = 1;
  const VC1HdrSequenceLayer s = Seq(m);
  EXPECT_EQ(s.rangered, 1);
  EXPECT_EQ(s.maxbframes, 3);
  EXPECT_EQ(s.finterpflag, 1);
  EXPECT_EQ(s.frmrtq_postproc, 7);
  EXPECT_EQ(s.bitrtq_postproc, 31);
  EXPECT_EQ(s.loopfilter, 1);
  EXPECT_EQ(s.res_rtm_flag, 1);
}

// Durations are in units of 100 ns, cut to whole numbers. Film is 24000/1001 frames per second:
// 10000000 * 1001 / 24000 = 417083.3, giving 417083. In the same way 30000/1001 gives 333666, not
// 333667.
TEST(VC1Headers, FrameDuration) {
  struct Case {
    VC1SeqFields f;
    int32_t duration;
  };
  VC1SeqFields film, ntsc, exp25, noRate, pal, outOfTable;
  film.frameRateNr = 1;
  film.frameRateDr = 2;
  ntsc.frameRateNr = 3;
  ntsc.frameRateDr = 2;
  exp25.framerateInd = 1;
  // The explicit rate is coded in steps of 1/32 less one: (799 + 1) / 32 = 25 frames per second,
  // so 400000.
  exp25.frameRateExp = 799;
  noRate.framerateFlag = 0;
  pal = noRate;
  // With no rate given, the coded height chooses the fallback: (287 + 1) * 2 = 576 lines gives the
  // 25 Hz duration, while the default height gives 333666.
  pal.maxCodedHeight = 287;
  // A rate number outside the table falls back as well, and must not be used as an index.
  outOfTable.frameRateNr = 9;
  const Case cases[] = {{{}, 400000},       {film, 417083},   {ntsc, 333666}, {exp25, 400000},
                        {noRate, 333666},   {pal, 400000},    {outOfTable, 333666}};
  for (const Case& c : cases) {
    EXPECT_EQ(Seq(c.f).GetFrameDuration(), c.duration);
  }
  // A header that was never parsed still gives a usable duration, not zero.
  EXPECT_EQ(VC1HdrSequenceLayer().GetFrameDuration(), 333666);
}

TEST(VC1Headers, EntryPointAgainstItsSequence) {
  VC1SeqFields sf;
  sf.hrdFlag = 1;
  sf.hrdRates = {10, 20, 30};
  sf.hrdBuffers = {1, 2, 3};
  const VC1HdrSequenceLayer seq = Seq(sf);
  VC1EntryFields ef;
  // One fullness value for each of the three buckets in the sequence header. The entry point does
  // not carry this count itself, so reading it against another sequence would shift the fields
  // that follow.
  ef.hrdFull = {0x11, 0x22, 0x33};
  ef.codedSize = 1;
  ef.codedWidth = 719;
  ef.codedHeight = 287;
  ef.extendedMv = 1;
  ef.rangeMapUV = 1;
  ef.rangeMapUVValue = 5;
  const Bytes b = vektest::VC1EntryPoint(ef);
  VC1HdrEntryPoint e;
  ASSERT_TRUE(e.Parse(b.data(), Size(b), seq));
  EXPECT_EQ(e.closed_entry, 1);
  EXPECT_EQ(e.hrd_full[0], 0x11);
  EXPECT_EQ(e.hrd_full[2], 0x33);
  EXPECT_EQ(e.coded_width, 719);
  EXPECT_EQ(e.coded_height, 287);
  EXPECT_EQ(e.extended_dmv, 1);
  // Only the second range map is present; its value 5 must not end up in the first.
  EXPECT_EQ(e.range_mapy_flag, 0);
  EXPECT_EQ(e.range_mapuv_flag, 1);
  EXPECT_EQ(e.range_mapuv, 5);
  // Not without a valid sequence header, not through the plain slot, and five bytes are short.
  EXPECT_FALSE(e.Parse(b.data(), Size(b), VC1HdrSequenceLayer()));
  // A missing sequence header is a refusal, not a shortage: more bytes of this unit would not make
  // it readable.
  EXPECT_FALSE(e.NeedsMoreData());
  EXPECT_FALSE(e.Parse(b.data(), Size(b)));
  EXPECT_FALSE(e.Parse(b.data(), 5, seq));
  EXPECT_TRUE(e.NeedsMoreData());
}

// Each case pairs a sequence header with a frame written to match it, since the sequence flags
// decide whether the interlace, counter and pull-down fields exist. If the pair disagreed, the
// reader would take later bits for the wrong fields.
TEST(VC1Headers, FrameTypesAndPulldownFields) {
  struct Case {
    const char* what;
    VC1SeqFields seq;
    VC1FrameFields frame;
    uint32_t type, fcm, tfcntr, rptfrm, tff, rff;
  };
  VC1SeqFields progressive, interlaced, counted, simple, simpleB;
  interlaced.interlace = 1;
  counted.tfcntrflag = 1;
  counted.pulldown = 1;
  simple.profile = 0;
  simpleB.profile = 1;
  simpleB.maxbframes = 2;
  simpleB.rangered = 1;
  simpleB.finterpflag = 1;
  auto frame = [](uint32_t type) {
    VC1FrameFields f;
    f.type = type;
    return f;
  };
  VC1FrameFields fieldPair = frame(3);
  fieldPair.interlace = true;
  fieldPair.fcm = 3;
  fieldPair.fieldPair = 5;  // 101: B/BI
  VC1FrameFields frameInterlace = frame(1);
  frameInterlace.interlace = true;
  frameInterlace.fcm = 2;
  VC1FrameFields pulled = frame(2);
  pulled.tfcntr = true;
  pulled.tfcntrValue = 77;
  pulled.pulldown = true;
  // In progressive content pull-down is a repeat count, so this case expects rptfrm 2 and both
  // field flags 0.
  pulled.repeatFrame = true;
  pulled.rptfrm = 2;
  // With interlace on, pull-down is coded as two field flags instead of a count. They are given
  // different values, 0 and 1, so reading them in the wrong order would show.
  VC1SeqFields interlacedPulldown = interlaced;
  interlacedPulldown.pulldown = 1;
  VC1FrameFields fieldsPulled = frame(3);
  fieldsPulled.interlace = true;
  fieldsPulled.pulldown = true;
  fieldsPulled.tff = 0;
  fieldsPulled.rff = 1;
  auto simpleFrame = [](uint32_t type, uint32_t maxb, bool extras) {
    VC1FrameFields f;
    f.simple = true;
    f.type = type;
    f.maxbframes = maxb;
    f.finterp = f.rangered = extras;
    return f;
  };
  const Case cases[] = {
      {"I", progressive, frame(1), 1, 0, 0, 0, 0, 0},
      {"P", progressive, frame(2), 2, 0, 0, 0, 0, 0},
      {"B", progressive, frame(3), 3, 0, 0, 0, 0, 0},
      {"BI", progressive, frame(4), 4, 0, 0, 0, 0, 0},
      {"skipped", progressive, frame(5), 5, 0, 0, 0, 0, 0},
      {"field pair 101", interlaced, fieldPair, 3, 3, 0, 0, 0, 0},
      {"frame interlace", interlaced, frameInterlace, 1, 2, 0, 0, 0, 0},
      {"counter and repeat count", counted, pulled, 2, 0, 77, 2, 0, 0},
      {"interlaced pull-down", interlacedPulldown, fieldsPulled, 3, 0, 0, 0, 0, 1},
      {"simple P", simple, simpleFrame(2, 0, false), 2, 0, 0, 0, 0, 0},
      {"simple I", simple, simpleFrame(1, 0, false), 1, 0, 0, 0, 0, 0},
      {"main I with B frames", simpleB, simpleFrame(1, 2, true), 1, 0, 0, 0, 0, 0},
      {"main B", simpleB, simpleFrame(3, 2, true), 3, 0, 0, 0, 0, 0},
      {"main P", simpleB, simpleFrame(2, 2, true), 2, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const VC1HdrSequenceLayer seq = Seq(c.seq);
    const Bytes b = vektest::VC1Frame(c.frame);
    VC1HdrPictureLayer p;
    ASSERT_TRUE(p.Parse(b.data(), Size(b), seq));
    EXPECT_EQ(p.picture_type, c.type);
    EXPECT_EQ(p.fcm, c.fcm);
    EXPECT_EQ(p.tfcntr, c.tfcntr);
    EXPECT_EQ(p.rptfrm, c.rptfrm);
    EXPECT_EQ(p.tff, c.tff);
    EXPECT_EQ(p.rff, c.rff);
  }
  // Four bytes hold only the start code: the frame type runs past them.
  const VC1HdrSequenceLayer seq = Seq({});
  const Bytes b = vektest::VC1Frame(frame(1));
  VC1HdrPictureLayer p;
  EXPECT_FALSE(p.Parse(b.data(), 4, seq));
  EXPECT_TRUE(p.NeedsMoreData());
  // Even an incomplete start code counts as a shortage rather than as a bad header.
  EXPECT_FALSE(p.Parse(b.data(), 3, seq));
  EXPECT_TRUE(p.NeedsMoreData());
}

// Records the state at each notification. The cast is unchecked, so this observer may only be
// subscribed to a stream with this state type.
struct States : SPL::BaseNotify {
  void OnNotify(SPL::StreamStateHelper* s) override {
    states.push_back(static_cast<SPL::StreamState<E_VC1StreamState>*>(s)->GetState());
  }
  std::vector<int> states;
};

using Driver = vektest::ScanDriver<SPL_VES::VESParser, VC1ParserConsumer, VC1Stream>;

TEST(VC1Chain, FramesBeforeTheFirstSequenceHeaderAreSkipped) {
  VC1ParserConsumer c;
  const Bytes frame = vektest::VC1Frame({});
  EXPECT_EQ(c.OnSync(0, frame.data(), Size(frame)), nullptr);
  const Bytes seq = vektest::VC1Sequence();
  SPL::BaseEvent* e = c.OnSync(10, seq.data(), Size(seq));
  ASSERT_NE(dynamic_cast<SPL::BaseEventParser<VC1HdrSequenceLayer>*>(e), nullptr);
  EXPECT_EQ(e->GetPosition(), 10u);
  // The bytes refused at the start now give a picture event, because the consumer has kept the
  // sequence header in between.
  EXPECT_NE(dynamic_cast<SPL::BaseEventParser<VC1HdrPictureLayer>*>(
                c.OnSync(20, frame.data(), Size(frame))),
            nullptr);
  // A cut-off sequence header needs more data; a failed one keeps the kept header.
  EXPECT_NE(dynamic_cast<SPL::NeedMoreDataEvent*>(c.OnSync(0, seq.data(), 7)), nullptr);
  VC1SeqFields bad;
  bad.level = 6;
  const Bytes badSeq = vektest::VC1Sequence(bad);
  EXPECT_EQ(c.OnSync(0, badSeq.data(), Size(badSeq)), nullptr);
  EXPECT_TRUE(c.sequence.IsValid());

  // Expected states, in order: the leading frame gives nothing, then sequence 2, entry point 0,
  // two frames 1 and 1, nothing for the user data, then 2, 0 and 1 for the second group.
  const Bytes s = Join({frame, vektest::VC1Sequence(), vektest::VC1EntryPoint(), frame,
                        vektest::VC1Frame({}), vektest::VC1UserData(), vektest::VC1Sequence(),
                        vektest::VC1EntryPoint(), frame});
  // Feeding the stream whole, byte by byte and in fives must give the same states, so start codes
  // and headers split between buffers have to be joined again.
  for (size_t piece : {s.size(), size_t{1}, size_t{5}}) {
    Driver d;
    States r;
    d.stream().Subscribe(&r);
    vektest::PushInPieces(d, s, {piece});
    EXPECT_EQ(r.states, (std::vector<int>{2, 0, 1, 1, 2, 0, 1})) << piece;
    for (const auto& u : d.units()) EXPECT_EQ(u.length, 1u);
  }
}

TEST(VC1Detect, SequenceEntryPointThenFrame) {
  const Bytes seq = vektest::VC1Sequence(), ep = vektest::VC1EntryPoint();
  const Bytes ud = vektest::VC1UserData(), frame = vektest::VC1Frame({});
  const Bytes s = Join({seq, ep, ud, frame});
  VC1StreamDescriptor d;
  ASSERT_TRUE(d.Detect(s.data(), Size(s)));
  EXPECT_TRUE(d.IsDetected());
  // The private data ends with the entry point; the user data and the frame after it are not
  // included.
  ASSERT_EQ(d.privateSize, seq.size() + ep.size());
  EXPECT_EQ(Bytes(d.privateData, d.privateData + d.privateSize),
            Bytes(s.begin(), s.begin() + static_cast<long>(d.privateSize)));
  EXPECT_TRUE(d.entryPoint.IsValid());
  EXPECT_EQ(d.picture.picture_type, 1u);
  VC1StreamDescriptor copy(d);
  EXPECT_TRUE(copy.sequence.IsValid());
  EXPECT_EQ(copy.privateSize, d.privateSize);

  struct Case {
    const char* what;
    Bytes stream;
  };
  VC1SeqFields level7;
  level7.level = 7;
  // Each stream lacks one required unit or has it in an unusable form; an invalid sequence header
  // counts as none, even with a good entry point and frame behind it.
  const Case refused[] = {
      {"no entry point", Join({seq, ud, frame, frame})},
      {"no frame", Join({seq, ep, ud})},
      {"nothing after the entry point", Join({seq, ep})},
      {"no valid sequence header", Join({vektest::VC1Sequence(level7), ep, frame})},
      {"frames only", Join({frame, frame, frame})},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    VC1StreamDescriptor r;
    EXPECT_FALSE(r.Detect(c.stream.data(), Size(c.stream)));
  }
  // Any frame type is accepted, after leading bytes.
  VC1FrameFields b;
  b.type = 3;
  // A run of 0x55 cannot contain a start code, so detection has to search past all 100 bytes.
  const Bytes lead(100, 0x55);
  const Bytes t = Join({lead, seq, ep, vektest::VC1Frame(b)});
  VC1StreamDescriptor r;
  ASSERT_TRUE(r.Detect(t.data(), Size(t)));
  EXPECT_EQ(r.picture.picture_type, 3u);
  // Byte 3 follows the 00 00 01 prefix and is the sequence header's code, which shows that the
  // private data begins at that unit and not at the leading bytes.
  EXPECT_EQ(r.privateData[3], 0x0F);
}

}  // namespace
