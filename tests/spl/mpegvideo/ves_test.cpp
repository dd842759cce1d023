// MPEG-1/2 video headers, scanning chain and detection: units written field by field pin the
// header rules; ffmpeg's mpeg1video and mpeg2video streams give ffprobe's picture count and
// types through the chain, whole and in small pieces.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "spl/mpegvideo/ves_headers.h"
#include "spl/mpegvideo/ves_parser.h"
#include "tests/spl/base/scan_cycle.h"
#include "tests/spl/mpegvideo/ves_units.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

using namespace SPL_VES;
using vektest::Bytes;
using vektest::Join;

uint32_t Size(const Bytes& b) {
  return static_cast<uint32_t>(b.size());
}

// A unit cut to its first n bytes (or padded with bytes that hold no start code).
Bytes Cut(Bytes b, size_t n) {
  // Works both ways: a longer unit loses its tail, a shorter one grows to n bytes.
  b.resize(n, 0x55);
  return b;
}

// Each case builds a header from fields, optionally cuts it, and checks three answers: valid,
// refused for good, or too short to tell. The last two both return false and differ only in
// NeedsMoreData().
TEST(VESHeaders, SequenceHeader) {
  struct Case {
    const char* what;
    vektest::SeqHdrFields f;
    size_t size;  // 0: the whole unit
    bool valid, needMore;
    double frameRate;
    // In units of 100 ns, rounded to the nearest: 25 pictures a second give 10000000 / 25 =
    // 400000, and 30000/1001 gives 333666.67, hence 333667.
    uint64_t frameDuration;
  };
  vektest::SeqHdrFields pal;
  vektest::SeqHdrFields aspect0 = pal, aspect15 = pal, code12 = pal, code0 = pal, film = pal,
                        ntsc = pal, fields = pal, marker = pal, matrix = pal, zero = pal;
  aspect0.aspect = 0;
  aspect15.aspect = 15;
  code12.frameRateCode = 12;
  code0.frameRateCode = 0;
  film.frameRateCode = 1;
  ntsc.frameRateCode = 4;
  fields.frameRateCode = 7;
  marker.marker = 0;
  matrix.intraMatrix = true;
  matrix.nonIntraMatrix = true;
  zero.width = zero.height = 0;
  // The fixed part takes 12 bytes, start code included. An intra matrix adds 64, which makes 76,
  // and the non-intra flag is the last bit of byte 76. A cut to 75 bytes is therefore the longest
  // one that still lacks data for the intra matrix.
  const Case cases[] = {
      {"pal", pal, 0, true, false, 25, 400000},
      {"11 bytes", pal, 11, false, true, 0, 0},
      {"aspect 0", aspect0, 12, false, false, 25, 400000},
      {"aspect 15", aspect15, 12, false, false, 25, 400000},
      {"code 12 reads 25", code12, 0, true, false, 25, 400000},
      {"code 0: no rate, still valid", code0, 0, true, false, 0, 0},
      {"24000/1001", film, 0, true, false, 24000.0 / 1001, 417083},
      {"30000/1001", ntsc, 0, true, false, 30000.0 / 1001, 333667},
      {"60000/1001", fields, 0, true, false, 60000.0 / 1001, 166833},
      {"zero marker", marker, 0, false, false, 0, 0},
      {"both matrices", matrix, 0, true, false, 25, 400000},
      // A matrix cut off by the end of the buffer needs more data: it is not absent.
      {"intra matrix cut short", matrix, 40, false, true, 25, 400000},
      {"intra matrix one byte short", matrix, 75, false, true, 25, 400000},
      {"zero size", zero, 0, true, false, 25, 400000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = vektest::SeqHdr(c.f);
    if (c.size) b = Cut(b, c.size);
    VESSeqHdr h;
    EXPECT_EQ(h.Parse(b.data(), Size(b)), c.valid);
    EXPECT_EQ(h.IsValid(), c.valid);
    EXPECT_EQ(h.NeedsMoreData(), c.needMore);
    // The rate is also checked for refused headers that name a duration, such as the bad aspect
    // codes: the parser has filled it in by then. A valid header with rate code 0 has to show 0
    // for both values.
    if (c.frameDuration || c.valid) {
      EXPECT_DOUBLE_EQ(h.frame_rate, c.frameRate);
      EXPECT_EQ(h.frame_duration, c.frameDuration);
    }
    if (!c.valid) continue;
    EXPECT_EQ(h.width, c.f.width);
    EXPECT_EQ(h.height, c.f.height);
    // The 18-bit rate field is all ones, and its unit is 400 bit/s.
    EXPECT_EQ(h.bit_rate, 0x3FFFFu * 400u);
    EXPECT_EQ(h.vbv_buffer_size_value, 112);
    EXPECT_DOUBLE_EQ(h.pel_aspect_ratio, 0.6735);
    EXPECT_EQ(h.load_intra_quantiser_matrix, c.f.intraMatrix ? 1 : 0);
    // The non-intra flag comes after the intra matrix.
    EXPECT_EQ(h.load_non_intra_quantiser_matrix, c.f.nonIntraMatrix ? 1 : 0);
  }
  // Not a sequence header at all.
  Bytes gop = Cut(vektest::Gop(), 12);
  VESSeqHdr h;
  EXPECT_FALSE(h.Parse(gop.data(), Size(gop)));
  EXPECT_FALSE(h.NeedsMoreData());
}

TEST(VESHeaders, SequenceExtensionProfileAndLevel) {
  struct Case {
    uint32_t indication, profile, level;
  };
  // The byte normally splits into profile and level nibbles, which are mapped to numbers rising
  // with capability: 0x48 has profile 4 and level 8, giving 2 and 2. Values with the top bit set
  // are looked up whole: 0x85 gives 6 and 2. Unknown values such as 0x6F and 0x81 give 0 and 0.
  const Case cases[] = {
      {0x48, 2, 2}, {0x45, 2, 5}, {0x85, 6, 2}, {0x81, 0, 0}, {0x80, 6, 0}, {0x82, 6, 4},
      {0x8A, 7, 4}, {0x8B, 7, 3}, {0x8D, 7, 2}, {0x8E, 7, 1}, {0x14, 5, 4}, {0x26, 4, 3},
      {0x3A, 3, 1}, {0x58, 1, 2}, {0x6F, 0, 0}, {0x44, 2, 4}, {0x46, 2, 3}, {0x4A, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.indication);
    vektest::SeqExtFields f;
    f.profileAndLevel = c.indication;
    Bytes b = vektest::SeqExt(f);
    VESSeqExt x;
    ASSERT_TRUE(x.Parse(b.data(), Size(b)));
    EXPECT_EQ(x.profile, c.profile);
    EXPECT_EQ(x.level, c.level);
  }
  vektest::SeqExtFields f;
  // Every field gets a value of its own or one that fills several bits, so reading at a wrong
  // offset shows up in the checks below.
  f.chroma = 2;
  f.hExt = 1;
  f.vExt = 2;
  f.bitRateExt = 0xABC;
  f.vbvExt = 0x5A;
  f.frN = 1;
  f.frD = 17;
  f.progressive = 0;
  Bytes b = vektest::SeqExt(f);
  VESSeqExt x;
  ASSERT_TRUE(x.Parse(b.data(), Size(b)));
  EXPECT_EQ(x.chroma, 2u);
  EXPECT_EQ(x.horizontal_size_extension, 1);
  EXPECT_EQ(x.vertical_size_extension, 2);
  EXPECT_EQ(x.bit_rate_extension, 0xABC);
  EXPECT_EQ(x.vbv_buffer_size_extension, 0x5A);
  EXPECT_EQ(x.frame_rate_extension_n, 1);
  EXPECT_EQ(x.frame_rate_extension_d, 17);
  EXPECT_EQ(x.progressive_sequence, 0);
  // chroma_format 0 leaves the chroma code as it was.
  f.chroma = 0;
  b = vektest::SeqExt(f);
  // The same object is parsed again on purpose: its chroma is still 2 from the extension before,
  // and that value has to survive.
  ASSERT_TRUE(x.Parse(b.data(), Size(b)));
  EXPECT_EQ(x.chroma, 2u);
  // A zero marker refuses the extension; nine bytes are one short.
  f.marker = 0;
  b = vektest::SeqExt(f);
  EXPECT_FALSE(x.Parse(b.data(), Size(b)));
  EXPECT_FALSE(x.NeedsMoreData());
  // Start code and fields take 4 + 6 = 10 bytes.
  b = Cut(vektest::SeqExt(), 9);
  EXPECT_FALSE(x.Parse(b.data(), Size(b)));
  EXPECT_TRUE(x.NeedsMoreData());
}

TEST(VESHeaders, PictureHeaderTypes) {
  struct Case {
    uint32_t type;
    size_t size;  // 0: whole unit
    bool valid, needMore;
  };
  // The type lies in bits 42 to 44 counted from the start code, and vbv_delay in bits 45 to 60.
  // Seven bytes hold 56 bits, so the type can be judged while the delay is cut. That is why type 1
  // asks for more data at this length and type 5 is refused outright.
  const Case cases[] = {
      {1, 0, true, false},  {2, 0, true, false},   {3, 0, true, false}, {4, 0, true, false},
      {0, 0, false, false}, {5, 0, false, false},  {7, 0, false, false},
      {1, 7, false, true},  // vbv_delay runs past the end
      {5, 7, false, false},  // an unknown type is refused even when cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " size " << c.size);
    Bytes b = vektest::Picture(321, c.type, 0x1234);
    if (c.size) b.resize(c.size);
    VESPictureHdr h;
    EXPECT_EQ(h.Parse(b.data(), Size(b)), c.valid);
    EXPECT_EQ(h.NeedsMoreData(), c.needMore);
    // The type is kept even when the header is cut behind it, while a refused type reads as 0.
    EXPECT_EQ(h.picture_type, (c.type >= 1 && c.type <= 4) ? c.type : 0u);
    if (!c.valid) continue;
    EXPECT_EQ(h.temporal_reference, 321);
    EXPECT_EQ(h.vbv_delay, 0x1234);
    // Forward codes belong to types 2 and 3 and backward codes to type 3 alone; for the other
    // types the fields have to be 0.
    EXPECT_EQ(h.forward_f_code, (c.type == 2 || c.type == 3) ? 7 : 0);
    EXPECT_EQ(h.backward_f_code, c.type == 3 ? 7 : 0);
  }
}

TEST(VESHeaders, GroupStrictnessAndTimeCode) {
  vektest::GopFields late;
  late.hours = 24;
  vektest::GopFields noMarker;
  noMarker.marker = 0;
  // Both headers are complete, so strict parsing refuses them without asking for data. Lenient
  // parsing accepts the same bytes, hour 24 and zero marker included.
  for (const auto& f : {late, noMarker}) {
    Bytes b = vektest::Gop(f);
    VESGop g;
    EXPECT_FALSE(g.Parse(b.data(), Size(b), true));
    EXPECT_FALSE(g.NeedsMoreData());
    EXPECT_TRUE(g.Parse(b.data(), Size(b), false));
  }
  vektest::GopFields one;
  one.seconds = 1;
  one.pictures = 5;
  one.closed = 1;
  Bytes b = vektest::Gop(one);
  VESGop g;
  ASSERT_TRUE(g.Parse(b.data(), Size(b), true));
  EXPECT_EQ(g.closed_gop, 1);
  // One second at 25 pictures plus 5 pictures makes 30 picture durations.
  EXPECT_EQ(g.GetTimeCode(400000), 30u * 400000u);
  // 29.97 without drop frame counts 30 frames a second; with drop frame 29.97.
  vektest::GopFields ten;
  ten.seconds = 10;
  b = vektest::Gop(ten);
  ASSERT_TRUE(g.Parse(b.data(), Size(b), true));
  // The nominal rate of 30 applies: 10 seconds are 300 pictures, and 300 * 333667 is 100100100,
  // the number also expected with drop frame below.
  EXPECT_EQ(g.GetTimeCode(333667), 300u * 333667u);
  ten.drop = 1;
  b = vektest::Gop(ten);
  ASSERT_TRUE(g.Parse(b.data(), Size(b), true));
  EXPECT_EQ(g.GetTimeCode(333667), 100100100u);
  // A duration of 0 is what a header with frame rate code 0 yields, so the time code has to cope
  // with it and return 0.
  EXPECT_EQ(g.GetTimeCode(0), 0u);
  // The time code and its two flags take 27 bits, so a whole group header needs 8 bytes.
  b = Cut(vektest::Gop(), 7);
  EXPECT_FALSE(g.Parse(b.data(), Size(b), true));
  EXPECT_TRUE(g.NeedsMoreData());
}

// The extensions share one start code and differ in the four bits behind it. Each parser is
// therefore given the units of the others as well and has to turn them down, as the consumer and
// the detector see them mixed in one stream.
TEST(VESHeaders, ExtensionsAreToldApartByTheirIdentifier) {
  const Bytes display = vektest::SeqDisplayExt(1920, 1080);
  vektest::CodingExtFields cf;
  cf.structure = 1;
  cf.topFieldFirst = 0;
  cf.composite = 1;
  const Bytes coding = vektest::CodingExt(cf);
  const Bytes sequence = vektest::SeqExt();
  VESHdrSeqDisplayExt d;
  VESPictureCodingExt p;
  VESSeqExt s;
  EXPECT_TRUE(d.Parse(display.data(), Size(display), true));
  EXPECT_EQ(d.display_horizontal_size, 1920);
  EXPECT_EQ(d.display_vertical_size, 1080);
  EXPECT_EQ(d.colour_primaries, 1);
  EXPECT_FALSE(p.Parse(display.data(), Size(display)));
  EXPECT_FALSE(s.Parse(display.data(), Size(display)));
  EXPECT_TRUE(p.Parse(coding.data(), Size(coding)));
  // A composite display flag adds further fields at the end of the coding extension, which the
  // burst and subcarrier checks below read.
  EXPECT_EQ(p.picture_structure, 1);
  EXPECT_EQ(p.burst_amplitude, 9);
  EXPECT_EQ(p.subcarrier_phase, 3);
  EXPECT_FALSE(d.Parse(coding.data(), Size(coding), true));
  EXPECT_FALSE(s.Parse(coding.data(), Size(coding)));
  EXPECT_FALSE(p.Parse(sequence.data(), Size(sequence)));
  // The display extension's marker counts only when strict.
  const Bytes noMarker = vektest::SeqDisplayExt(720, 576, 0);
  // The marker stands between the two display sizes.
  EXPECT_FALSE(d.Parse(noMarker.data(), Size(noMarker), true));
  EXPECT_TRUE(d.Parse(noMarker.data(), Size(noMarker), false));

  const Bytes user = vektest::UserData(0);
  VESHdrUserData u;
  EXPECT_TRUE(u.Parse(user.data(), Size(user)));
  const Bytes end = vektest::SeqEnd();
  VESSeqEnd e;
  EXPECT_TRUE(e.Parse(end.data(), Size(end)));
  // Parse() reports that the end code was found, yet IsValid() stays false; callers have to use
  // the return value for this unit.
  EXPECT_FALSE(e.IsValid());
  EXPECT_FALSE(e.Parse(user.data(), Size(user)));
}

// Stores the state of every notification, but a type only for picture headers, so `types` can be
// shorter than `states`.
struct Recorder : SPL::BaseNotify {
  void OnNotify(SPL::StreamStateHelper* s) override {
    states.push_back(static_cast<SPL::StreamState<E_VESStreamState>*>(s)->GetState());
    if (auto* e = dynamic_cast<SPL::BaseEventParser<VESPictureHdr>*>(s->GetEvent())) {
      types.push_back(e->header->picture_type);
    }
  }
  std::vector<int> states;
  std::vector<uint32_t> types;
};

using Driver = vektest::ScanDriver<VESParser, VESParserConsumer, VESStream>;

// Calls the consumer without a driver to tell its answers apart: an event, a request for more
// data, or nullptr for a unit that gives no event.
TEST(VESChain, OnSyncAnswers) {
  VESParserConsumer c;
  const Bytes slice = vektest::Slice(1, 16);  // 20 bytes
  EXPECT_EQ(c.OnSync(0, slice.data(), 20), nullptr);
  // The same slice with 10 bytes in view is answered differently: the consumer wants a longer view
  // before it passes over the unit.
  SPL::BaseEvent* e = c.OnSync(0, slice.data(), 10);
  EXPECT_NE(dynamic_cast<SPL::NeedMoreDataEvent*>(e), nullptr);
  const Bytes display = vektest::SeqDisplayExt(720, 576);
  e = c.OnSync(7, display.data(), Size(display));
  ASSERT_NE(dynamic_cast<SPL::BaseEventParser<VESHdrSeqDisplayExt>*>(e), nullptr);
  // The position given to OnSync comes back unchanged in the event.
  EXPECT_EQ(e->GetPosition(), 7u);
  EXPECT_EQ(e->GetSize(), Size(display));
  const Bytes coding = vektest::CodingExt();
  EXPECT_NE(dynamic_cast<SPL::BaseEventParser<VESPictureCodingExt>*>(
                c.OnSync(0, coding.data(), Size(coding))),
            nullptr);
  // The filler gives the end code enough bytes behind it, so nullptr means that the unit itself
  // yields no event and not that data was short.
  const Bytes end = Join({vektest::SeqEnd(), Bytes(16, 0x55)});
  EXPECT_EQ(c.OnSync(0, end.data(), Size(end)), nullptr);
}

TEST(VESChain, EventsStatesAndUnitLengths) {
  const Bytes s = Join({vektest::SeqHdr(), vektest::SeqExt(), vektest::SeqDisplayExt(720, 576),
                        vektest::Gop(), vektest::UserData(), vektest::Picture(0, 1),
                        vektest::CodingExt(), vektest::Slice(1), vektest::Slice(2),
                        vektest::Picture(1, 2), vektest::CodingExt(), vektest::Slice(1),
                        vektest::SeqEnd(), Bytes(16, 0x55)});
  Driver d;
  Recorder r;
  d.stream().Subscribe(&r);
  d.Push(s.data(), s.size(), true);
  // Slices and the sequence end add no state. The order is sequence 0, extension 1, display
  // extension 5, group 2, user data 6, then picture 3 and coding extension 4 twice.
  EXPECT_EQ(r.states, (std::vector<int>{0, 1, 5, 2, 6, 3, 4, 3, 4}));
  EXPECT_EQ(r.types, (std::vector<uint32_t>{1, 2}));
  for (const auto& u : d.units()) EXPECT_EQ(u.length, 1u);
  // Byte by byte: the same events.
  Driver bytewise;
  Recorder r2;
  bytewise.stream().Subscribe(&r2);
  // Only the first push carries the start flag; the others continue the same stream, so every
  // start code and header has to be put together across calls.
  for (size_t i = 0; i < s.size(); ++i) bytewise.Push(s.data() + i, 1, i == 0);
  EXPECT_EQ(r2.states, r.states);
}

// A sequence header whose intra matrix a push cuts off still gives its event once the rest
// arrives (it is not passed over as a false sync).
TEST(VESChain, SequenceHeaderWithMatrixCutByAPush) {
  vektest::SeqHdrFields f;
  f.intraMatrix = true;
  const Bytes s = Join({vektest::SeqHdr(f), vektest::Gop(), vektest::Picture(0, 1),
                        vektest::Slice(1), vektest::SeqHdr(f), vektest::Gop(),
                        vektest::Picture(0, 1), vektest::Slice(1), Bytes(16, 0x55)});
  // Offset of the second sequence header, used to place cuts inside it as well.
  const size_t second = vektest::SeqHdr(f).size() + vektest::Gop().size() +
                        vektest::Picture(0, 1).size() + vektest::Slice(1).size();
  // With its intra matrix a header is 76 bytes long, so 30, 60, +20 and +75 all fall inside one,
  // the last a single byte before its end. If a header were lost, a 0 would be missing from the
  // states.
  for (size_t cut : {size_t{30}, size_t{60}, second + 20, second + 75}) {
    SCOPED_TRACE(cut);
    Driver d;
    Recorder r;
    d.stream().Subscribe(&r);
    d.Push(s.data(), cut, true);
    d.Push(s.data() + cut, s.size() - cut);
    EXPECT_EQ(r.states, (std::vector<int>{0, 2, 3, 0, 2, 3}));
  }
}

// One layout with the expected outcome. The last three fields are read only when `detected` is
// true.
struct DetectCase {
  const char* what;
  Bytes stream;
  bool strict;
  bool detected;
  // Where the private data starts in `stream` and how long it is; the test compares the bytes
  // themselves, not just the size.
  size_t privateFrom, privateSize;  // when detected
  uint32_t pictureType;
};

// Builds the layouts from the same few units, so expected offsets can be added up from unit sizes.
std::vector<DetectCase> DetectCases() {
  const Bytes seq = vektest::SeqHdr(), ext = vektest::SeqExt(), gop = vektest::Gop();
  // Private data is the sequence header plus its extension; groups, user data and display
  // extensions are not part of it.
  const size_t privateSize = seq.size() + ext.size();
  vektest::GopFields late;
  late.hours = 25;
  Bytes userRun;
  for (int i = 0; i < 2000; ++i) userRun = Join({userRun, vektest::UserData(3)});
  Bytes extRun;
  for (int i = 0; i < 500; ++i) extRun = Join({extRun, vektest::SeqExt()});
  // A first picture of type 1 or 2 is accepted, while type 3 sends the search on to a later
  // sequence header. In the fourth case the private data therefore starts behind the first header
  // pair, group, picture and slice. The 44 there is the size of one default slice, and the 88
  // further down is two of them. Changing the default slice means changing both numbers.
  return {
      {"sequence, extension, GOP, I",
       Join({seq, ext, gop, vektest::Picture(2, 1), vektest::Slice()}), true, true, 0,
       privateSize, 1},
      {"MPEG-1: sequence then picture", Join({seq, vektest::Picture(0, 2), vektest::Slice()}),
       true, true, 0, seq.size(), 2},
      {"first picture B only", Join({seq, ext, gop, vektest::Picture(0, 3), vektest::Slice()}),
       true, false, 0, 0, 0},
      {"B, then a later sequence with an I",
       Join({seq, ext, gop, vektest::Picture(0, 3), vektest::Slice(), seq, ext, gop,
             vektest::Picture(2, 1), vektest::Slice()}),
       true, true, privateSize + gop.size() + vektest::Picture(0, 3).size() + 44, privateSize, 1},
      {"GOP hours 25, strict: searches on",
       Join({seq, ext, vektest::Gop(late), vektest::Picture(0, 1), vektest::Slice()}), true, false,
       0, 0, 0},
      {"GOP hours 25, lenient",
       Join({seq, ext, vektest::Gop(late), vektest::Picture(0, 1), vektest::Slice()}), false,
       true, 0, privateSize, 1},
      {"headers between", Join({seq, ext, seq, ext, vektest::SeqDisplayExt(720, 576),
                                vektest::UserData(), gop, vektest::Picture(0, 1), Bytes(8, 0x55)}),
       true, true, 0, privateSize, 1},
      {"pictures before any sequence header",
       Join({vektest::Picture(0, 1), vektest::Slice(), vektest::Picture(1, 2), vektest::Slice(),
             seq, vektest::Picture(0, 1), vektest::Slice()}),
       true, true, vektest::Picture(0, 1).size() + vektest::Picture(1, 2).size() + 88, seq.size(),
       1},
      // Runs of units that never reach a picture end with the buffer.
      {"user data without end", Join({seq, ext, userRun}), true, false, 0, 0, 0},
      {"extensions without end", Join({seq, extRun}), true, false, 0, 0, 0},
      {"no sequence header", Join({gop, vektest::Picture(0, 1), vektest::Slice()}), true, false,
       0, 0, 0},
      {"sequence header at the very end", Join({vektest::Slice(), seq}), true, false, 0, 0, 0},
  };
}

TEST(VESDetect, Layouts) {
  for (const DetectCase& c : DetectCases()) {
    SCOPED_TRACE(c.what);
    VESStreamDetector d;
    EXPECT_EQ(d.Detect(c.stream.data(), Size(c.stream), c.strict), c.detected);
    EXPECT_EQ(d.IsDetected(), c.detected);
    // After a failed detection the other members are not looked at, so the test sets no rule for
    // what they hold.
    if (!c.detected) continue;
    ASSERT_EQ(d.privateSize, c.privateSize);
    EXPECT_EQ(Bytes(d.privateData, d.privateData + d.privateSize),
              Bytes(c.stream.begin() + static_cast<long>(c.privateFrom),
                    c.stream.begin() + static_cast<long>(c.privateFrom + c.privateSize)));
    EXPECT_EQ(d.pictureHdr.picture_type, c.pictureType);
    EXPECT_TRUE(d.seqHdr.IsValid());
    // No picture coding extension follows in these layouts; detection does not need one.
    EXPECT_FALSE(d.pictureCodingExt.IsValid());
  }
  // With the extension after the picture it is kept.
  const Bytes s = Join({vektest::SeqHdr(), vektest::SeqExt(), vektest::Picture(0, 1),
                        vektest::CodingExt(), vektest::Slice()});
  VESStreamDetector d;
  ASSERT_TRUE(d.Detect(s.data(), Size(s), true));
  EXPECT_TRUE(d.seqExt.IsValid());
  EXPECT_TRUE(d.pictureCodingExt.IsValid());
  // A copy has to bring along the detected state, the size of the private data and the parsed
  // headers.
  VESStreamDetector copy(d);
  EXPECT_TRUE(copy.IsDetected());
  EXPECT_EQ(copy.privateSize, d.privateSize);
  EXPECT_EQ(copy.seqHdr.width, 720);
}

// Picture count and types against ffprobe, whole and in small pieces.
class VESFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(VESFixture, PicturesMatchFfprobe) {
  VEK_REQUIRE_FIXTURE(path, GetParam());
  const Bytes bytes = vektest::ReadFile(path);
  const nlohmann::json j = vektest::Ffprobe(path, {"-show_streams"});
  const auto& st = j["streams"][0];
  std::map<std::string, int> want;
  const nlohmann::json frames = vektest::Ffprobe(path, {"-show_frames"});
  // Counts pictures by type letter. Only types that occur get an entry, which matters for
  // comparing whole maps below.
  for (const auto& f : frames["frames"]) want[f.value("pict_type", "?")]++;

  VESStreamDetector det;
  ASSERT_TRUE(det.Detect(bytes.data(), Size(bytes), true));
  EXPECT_EQ(det.seqHdr.width, st.value("width", 0u));
  EXPECT_EQ(det.seqHdr.height, st.value("height", 0u));
  // The sequence extension is what separates MPEG-2 from MPEG-1 video, so it has to be found in
  // the former and be absent in the latter.
  EXPECT_EQ(det.seqExt.IsValid(), st.value("codec_name", "") == "mpeg2video");
  // Private data has to begin with the sequence header's own start code, whatever comes before it
  // in the stream.
  EXPECT_EQ(Bytes(det.privateData, det.privateData + 4), (Bytes{0, 0, 1, 0xB3}));

  // The whole stream in one push sets the plain case; the mix of 1, 7 and 313 bytes cuts through
  // start codes and headers.
  for (const std::vector<size_t>& pieces :
       std::vector<std::vector<size_t>>{{bytes.size()}, {4096}, {1, 7, 313}}) {
    Driver d;
    struct Count : SPL::BaseNotify {
      void OnNotify(SPL::StreamStateHelper* s) override {
        if (auto* e = dynamic_cast<SPL::BaseEventParser<VESPictureHdr>*>(s->GetEvent())) {
          // Indexed by picture_type, which the header parser limits to 0 through 4. The order of
          // the letters has to follow the codes: 1 is I, 2 is P, 3 is B and 4 is D.
          static const char* const kNames[] = {"?", "I", "P", "B", "D"};
          got[kNames[e->header->picture_type]]++;
        }
      }
      std::map<std::string, int> got;
    } count;
    d.stream().Subscribe(&count);
    vektest::PushInPieces(d, bytes, pieces);
    // Field pictures are counted per field; these streams code frames.
    EXPECT_EQ(count.got, want) << "pieces " << pieces[0];
  }
}

// GoogleTest allows only letters, digits and underscores in parameter names, so the generator
// replaces everything else: "mpeg2-320x240-25p.m2v" becomes "mpeg2_320x240_25p_m2v". File names
// have to stay distinct after this replacement.
INSTANTIATE_TEST_SUITE_P(Ffmpeg, VESFixture,
                         ::testing::Values("mpeg1-352x288-25p.m1v", "mpeg1-cbr-352x240-29.97p.m1v",
                                           "mpeg2-320x240-25p.m2v",
                                           "mpeg2-interlaced-720x576-25i.m2v",
                                           "mpeg2-422-720x608-25i.m2v",
                                           "mpeg2-closedgop-1920x1080-16x9-25p.m2v"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           std::string s = i.param;
                           for (char& ch : s) {
                             // The cast matters because isalnum() is undefined for negative
                             // values, which a plain char can hold.
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return s;
                         });

}  // namespace
