// MPEG-4 visual headers, scanning chain and detection: hand-made layers and planes pin the
// field rules; ffmpeg's mpeg4 and Xvid streams give ffprobe's picture count, types and size.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "spl/mpeg4/mpeg4_headers.h"
#include "spl/mpeg4/mpeg4_parser.h"
#include "tests/spl/base/scan_cycle.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

using namespace SPL_MPEG4;
using Bytes = std::vector<uint8_t>;

// Keeps one entry per bit, so fields can be written without regard to byte borders. Each writer
// returns the object so that calls chain in field order, and packing waits until bytes() is
// called.
class BitW {
 public:
  // Appends the low n bits of v, highest first: u(3, 5) adds 1, 0, 1. Higher bits of v are dropped
  // silently, so the caller has to keep the value within its field.
  BitW& u(int n, uint32_t v) {
    for (int i = n; i-- > 0;) bits.push_back((v >> i) & 1);
    return *this;
  }
  // The prefix 00 00 01 is the number 1 in 24 bits. Nothing is aligned first, so the call belongs
  // at the start of a unit.
  BitW& code(uint8_t c) { return u(24, 1).u(8, c); }
  // Pads to a byte with the stuffing pattern 0 1...1 and appends `extra` zero-free bytes.
  Bytes bytes(size_t extra = 8) const {
    // The size is rounded up so that a partly filled last byte is kept: 98 bits take 13 bytes. Bit
    // 10, for example, lands in byte 1 under the mask 0x20.
    Bytes out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i) {
      if (bits[i]) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    // A run of 0x55 cannot form the prefix 00 00 01, so the next start code found after this unit
    // is that of the unit joined behind it.
    out.insert(out.end(), extra, 0x55);
    return out;
  }
  std::vector<int> bits;
};

// The defaults give a valid rectangular layer at 30000/1001 pictures a second, so a test sets only
// the fields it is about.
struct VolOpts {
  uint8_t code = 0x20;
  uint32_t verid = 1;  // 1: no layer identifier
  uint32_t shape = 0;
  uint32_t resolution = 30000;
  bool fixedRate = true;
  // Written in only TimeIncrementBits(resolution) bits, so it has to change together with the
  // resolution: 1001 does not fit into the single bit that resolution 1 allows.
  uint32_t fixedIncrement = 1001;
  uint32_t width = 320, height = 240;
  int widthMarker = 1;
  bool interlaced = false;
  // Gets one bit for verid 1 and two bits otherwise, so the value 2 can be coded only with another
  // verid.
  uint32_t sprite = 0;
  bool vbv = false;
  uint32_t bitRate = 0;  // in 400 bit/s units, 30 bits
  bool quantMatrices = false;
  bool cutAfterWidth = false;
  bool ownIdentifier = true;  // for verid 2: code it in the layer, else inherit it
};

// Many fields exist only for certain values of earlier ones, so the conditions here have to match
// the syntax exactly: one bit too many shifts everything behind it. The verid option shapes the
// layout even when ownIdentifier is false; the parser can then learn it only from the visual
// object.
Bytes MakeVol(const VolOpts& o) {
  BitW w;
  w.code(o.code);
  w.u(1, 0).u(8, 1);  // random_accessible_vol, simple object type
  if (o.verid != 1 && o.ownIdentifier) {
    w.u(1, 1).u(4, o.verid).u(3, 1);
  } else {
    w.u(1, 0);
  }
  w.u(4, 1);  // square pixels
  if (o.vbv) {
    w.u(1, 1).u(2, 1).u(1, 0).u(1, 1);
    // The rate is split into two 15-bit halves, each closed by a marker bit that breaks up long
    // runs of zeros. (3 << 15) | 123 goes out as 3 and then 123.
    w.u(15, o.bitRate >> 15).u(1, 1).u(15, o.bitRate & 0x7FFF).u(1, 1);
    w.u(15, 10).u(1, 1).u(3, 2).u(11, 3).u(1, 1).u(15, 4).u(1, 1);
  } else {
    w.u(1, 0);
  }
  w.u(2, o.shape);
  w.u(1, 1).u(16, o.resolution).u(1, 1);
  w.u(1, o.fixedRate ? 1 : 0);
  // The width of this field follows from the resolution written just before it: 30000 gives 15
  // bits.
  if (o.fixedRate) w.u(static_cast<int>(TimeIncrementBits(o.resolution)), o.fixedIncrement);
  // A binary-only layer codes no picture size, sprite or quantiser fields, so o.width and o.height
  // have no effect on it.
  if (o.shape == 2) {
    if (o.verid != 1) w.u(1, 0);
    w.u(1, 1);  // resync_marker_disable
    return w.bytes();
  }
  if (o.shape == 0) {
    w.u(1, 1).u(13, o.width).u(1, static_cast<uint32_t>(o.widthMarker));
    // No filler here: those bytes would be read as the height and hide the cut.
    if (o.cutAfterWidth) return w.bytes(0);
    w.u(13, o.height).u(1, 1);
  }
  w.u(1, o.interlaced).u(1, 1).u(o.verid == 1 ? 1 : 2, o.sprite);
  if (o.sprite == 2) w.u(6, 1).u(2, 0).u(1, 0);
  if (o.verid != 1 && o.shape != 0) w.u(1, 1);
  w.u(1, 0);  // not_8_bit
  if (o.quantMatrices) {
    w.u(1, 1).u(1, 1);
    // The values run from 16 to 79, so none is zero. A zero ends a matrix early, which the
    // non-intra matrix below uses: one value, then 0.
    for (int i = 0; i < 64; ++i) w.u(8, 16 + i);  // a full intra matrix
    w.u(1, 1).u(8, 20).u(8, 0);                   // a short non-intra matrix
  } else {
    w.u(1, 0);
  }
  if (o.verid != 1) w.u(1, 1);  // quarter_sample
  w.u(1, 1);                    // complexity_estimation_disable
  w.u(1, 1).u(1, 0);            // resync_marker_disable, data_partitioned
  // newpred_enable and reduced_resolution_vop_enable, both off; a layer of verid 1 does not have
  // them.
  if (o.verid != 1) w.u(1, 0).u(1, 0);
  w.u(1, 0);  // scalability
  return w.bytes();
}

// The plane does not carry the width of its time increment, so `bits` has to equal
// vop_time_increment_bits of the layer it is parsed with; 15 fits the default resolution of 30000.
// The single 0 after the type ends modulo_time_base at once, meaning no whole seconds. A plane
// that is not coded stops after its coded flag.
Bytes MakeVop(uint32_t type, uint32_t bits, uint32_t increment, bool coded = true,
              bool interlaced = false) {
  BitW w;
  w.code(0xB6).u(2, type).u(1, 0).u(1, 1).u(static_cast<int>(bits), increment).u(1, 1);
  w.u(1, coded ? 1 : 0);
  if (coded) {
    // An intra plane has no rounding bit; writing one for type 0 would shift the three threshold
    // bits that follow.
    if (type == 1) w.u(1, 1);
    w.u(3, 0);
    if (interlaced) w.u(1, 1).u(1, 0);
  }
  return w.bytes();
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

uint32_t Size(const Bytes& b) {
  return static_cast<uint32_t>(b.size());
}

TEST(MPEG4Headers, LayerTiming) {
  MPEG4HdrVidObjLayer vol;
  Bytes b = MakeVol({});
  ASSERT_TRUE(vol.Parse(b.data(), Size(b), nullptr));
  EXPECT_EQ(vol.vop_time_increment_resolution, 30000);
  EXPECT_EQ(vol.vop_time_increment_bits, 15u);
  EXPECT_EQ(vol.fixed_vop_rate, 1);
  EXPECT_EQ(vol.fixed_vop_time_increment, 1001u);
  EXPECT_EQ(vol.video_object_layer_width, 320u);
  EXPECT_EQ(vol.video_object_layer_height, 240u);

  // The expected widths are the bits needed for resolution - 1, with at least one: 24 needs 5 bits
  // and 29999 needs 15. For 0 the subtraction wraps round to 32 one bits.
  const struct {
    uint32_t resolution, bits;
  } cases[] = {{1, 1}, {2, 1}, {25, 5}, {30000, 15}, {0, 32}, {65535, 16}};
  for (const auto& c : cases) EXPECT_EQ(TimeIncrementBits(c.resolution), c.bits) << c.resolution;
  VolOpts one;
  one.resolution = 1;
  one.fixedIncrement = 1;
  b = MakeVol(one);
  ASSERT_TRUE(vol.Parse(b.data(), Size(b), nullptr));
  EXPECT_EQ(vol.vop_time_increment_bits, 1u);
}

TEST(MPEG4Headers, LayerShapesMarkersAndCodes) {
  MPEG4HdrVidObjLayer vol;
  VolOpts mask;
  // MakeVol never writes the 640 for this shape, so the 320x240 expected below cannot come from
  // the buffer: it is what the parser reports when no size is coded.
  mask.shape = 2;
  mask.width = 640;
  Bytes b = MakeVol(mask);
  ASSERT_TRUE(vol.Parse(b.data(), Size(b), nullptr));
  EXPECT_EQ(vol.video_object_layer_width, 320u);
  EXPECT_EQ(vol.video_object_layer_height, 240u);

  VolOpts badMarker;
  badMarker.widthMarker = 0;
  b = MakeVol(badMarker);
  EXPECT_FALSE(vol.Parse(b.data(), Size(b), nullptr));
  // A wrong marker is final. Asking for more data here would make a caller wait for bytes that
  // cannot mend the header.
  EXPECT_FALSE(vol.NeedsMoreData());

  VolOpts cut;
  cut.cutAfterWidth = true;
  b = MakeVol(cut);
  // The 98 bits written fill 13 bytes, and bits 84 to 96 hold the width. Twelve bytes end at bit
  // 95, so the reader runs out of data inside the field and has to report that instead of a bad
  // marker.
  b.resize(b.size() - 1);  // the marker after the width is gone
  EXPECT_FALSE(vol.Parse(b.data(), Size(b), nullptr));
  EXPECT_TRUE(vol.NeedsMoreData());

  // Layer start codes run from 0x20 to 0x2F; 0x1F and 0x30 are the neighbours on either side.
  for (uint8_t code : {0x20, 0x2F, 0x30, 0x1F}) {
    VolOpts o;
    o.code = code;
    b = MakeVol(o);
    EXPECT_EQ(vol.Parse(b.data(), Size(b), nullptr), code <= 0x2F && code >= 0x20) << int(code);
  }
}

TEST(MPEG4Headers, LayerQuantMatricesAreSteppedOver) {
  VolOpts o;
  o.quantMatrices = true;
  o.verid = 2;  // quarter_sample follows the matrices
  Bytes b = MakeVol(o);
  MPEG4HdrVidObjLayer vol;
  // The flags behind the matrices read correctly only if the parser consumes exactly 64 bytes for
  // the first matrix and stops at the zero in the second.
  ASSERT_TRUE(vol.Parse(b.data(), Size(b), nullptr));
  EXPECT_EQ(vol.quant_type, 1);
  EXPECT_EQ(vol.load_intra_quant_mat, 1);
  EXPECT_EQ(vol.load_nonintra_quant_mat, 1);
  EXPECT_EQ(vol.quarter_sample, 1);
  EXPECT_EQ(vol.complexity_estimation_disable, 1);
  EXPECT_EQ(vol.resync_marker_disable, 1);
}

TEST(MPEG4Headers, LayerVbvAndVerid) {
  VolOpts o;
  o.vbv = true;
  o.bitRate = (3u << 15) | 123u;
  Bytes b = MakeVol(o);
  MPEG4HdrVidObjLayer vol;
  ASSERT_TRUE(vol.Parse(b.data(), Size(b), nullptr));
  EXPECT_EQ(vol.vbv_parameters, 1);
  EXPECT_EQ(vol.first_half_bit_rate, 3);
  EXPECT_EQ(vol.latter_half_bit_rate, 123);
  EXPECT_EQ(vol.first_half_vbv_buffer_size, 10);
  EXPECT_EQ(vol.latter_half_vbv_buffer_size, 2);
  EXPECT_EQ(vol.video_object_layer_verid, 1);
  // Without its own identifier the layer takes the visual object's verid.
  MPEG4HdrVisObjStart vobj;
  vobj.visual_object_verid = 2;
  VolOpts v2 = o;
  v2.verid = 2;
  v2.ownIdentifier = false;
  b = MakeVol(v2);
  // The layer is written with the fields of verid 2 but without saying so, which leaves the visual
  // object passed here as the only source of the value.
  ASSERT_TRUE(vol.Parse(b.data(), Size(b), &vobj));
  EXPECT_EQ(vol.video_object_layer_verid, 2);
}

TEST(MPEG4Headers, PlaneFields) {
  MPEG4HdrVidObjLayer vol;
  MPEG4HdrVidObjPlane vop;
  Bytes p = MakeVop(1, 15, 1001);
  // The layer has not been parsed yet, so the width of the time increment is unknown. More plane
  // data would not help, hence no request for it.
  EXPECT_FALSE(vop.Parse(p.data(), Size(p), vol));  // no valid layer
  EXPECT_FALSE(vop.NeedsMoreData());
  Bytes b = MakeVol({});
  ASSERT_TRUE(vol.Parse(b.data(), Size(b), nullptr));

  ASSERT_TRUE(vop.Parse(p.data(), Size(p), vol));
  EXPECT_EQ(vop.coding_type, 1u);
  EXPECT_EQ(vop.vop_time_increment, 1001u);
  EXPECT_EQ(vop.vop_rounding_type, 1);
  EXPECT_EQ(vop.intra_dc_vlc_thr, 0);

  p = MakeVop(0, 15, 7);
  ASSERT_TRUE(vop.Parse(p.data(), Size(p), vol));
  EXPECT_EQ(vop.coding_type, 0u);
  // 0xFF means that no rounding bit was coded. The same object held 1 from the plane before, so
  // this also shows that each parse resets the field.
  EXPECT_EQ(vop.vop_rounding_type, 0xFF);

  p = MakeVop(2, 15, 9, false);
  ASSERT_TRUE(vop.Parse(p.data(), Size(p), vol));
  EXPECT_EQ(vop.vop_coded, 0);

  p = MakeVop(1, 15, 1001);
  // Six bytes leave 16 bits after the start code. Type, time base and marker take four, so only 12
  // of the 15 increment bits are there.
  Bytes cut(p.begin(), p.begin() + 6);
  EXPECT_FALSE(vop.Parse(cut.data(), Size(cut), vol));
  EXPECT_TRUE(vop.NeedsMoreData());

  // A run of modulo_time_base 1 bits far beyond any real stream is refused, not walked.
  Bytes ones = {0, 0, 1, 0xB6};
  // The first two bits are the type, which leaves 32766 ones without the closing 0. The parser has
  // to give up on its own limit and not ask for more data.
  ones.insert(ones.end(), 4096, 0xFF);
  EXPECT_FALSE(vop.Parse(ones.data(), Size(ones), vol));
  EXPECT_FALSE(vop.NeedsMoreData());

  // The type sits directly behind the start code, so it can be read without a layer.
  ASSERT_TRUE(vop.ParseCodingType(p.data(), Size(p)));
  EXPECT_EQ(vop.coding_type, 1u);
}

TEST(MPEG4Headers, GroupAndSequenceHeaders) {
  BitW w;
  w.code(0xB3).u(5, 1).u(6, 2).u(1, 1).u(6, 3).u(1, 1).u(1, 0);
  Bytes g = w.bytes();
  MPEG4HdrGOV gov;
  ASSERT_TRUE(gov.Parse(g.data(), Size(g)));
  EXPECT_EQ(gov.time_code_hours, 1);
  EXPECT_EQ(gov.time_code_minutes, 2);
  EXPECT_EQ(gov.time_code_seconds, 3);
  EXPECT_EQ(gov.closed_gov, 1);
  BitW bad;
  // Hours and minutes are good but the marker after them is 0; the ones behind it make sure the
  // refusal is not due to missing data.
  bad.code(0xB3).u(5, 1).u(6, 2).u(1, 0).u(8, 0xFF);
  g = bad.bytes();
  EXPECT_FALSE(gov.Parse(g.data(), Size(g)));
  EXPECT_FALSE(gov.NeedsMoreData());
  // Only 8 of the 11 bits for hours and minutes remain, so the bad marker is never reached and the
  // answer changes to needing more data.
  g.resize(5);
  EXPECT_FALSE(gov.Parse(g.data(), Size(g)));
  EXPECT_TRUE(gov.NeedsMoreData());

  const Bytes vosBytes = {0, 0, 1, 0xB0, 0xF5};
  MPEG4HdrVisObjSeqStart vos;
  ASSERT_TRUE(vos.Parse(vosBytes.data(), 5));
  EXPECT_EQ(vos.profile_and_level_indication, 0xF5);
  EXPECT_FALSE(vos.Parse(vosBytes.data(), 4));
  EXPECT_TRUE(vos.NeedsMoreData());

  BitW v;
  // Identifier present with verid 2 and priority 1, type 1, then the signal type with format 5 and
  // a colour description, whose three bytes follow.
  v.code(0xB5).u(1, 1).u(4, 2).u(3, 1).u(4, 1).u(1, 1).u(3, 5).u(1, 0).u(1, 1);
  v.u(8, 1).u(8, 1).u(8, 1);
  Bytes vb = v.bytes();
  MPEG4HdrVisObjStart vobj;
  ASSERT_TRUE(vobj.Parse(vb.data(), Size(vb)));
  EXPECT_EQ(vobj.visual_object_verid, 2);
  EXPECT_EQ(vobj.video_format, 5);
  EXPECT_EQ(vobj.colour_primaries, 1);
}

const Bytes kVos = {0, 0, 1, 0xB0, 0x01};
// 0x09 is 0, 0001, 0, 01 in bits: no identifier, type 1, no signal type, then stuffing.
const Bytes kVisObj = {0, 0, 1, 0xB5, 0x09, 0x55};
const Bytes kVo = {0, 0, 1, 0x00};

TEST(MPEG4Detect, FromSequenceStart) {
  Bytes vol = MakeVol({});
  Bytes s = Cat({kVos, kVisObj, kVo, vol, MakeVop(0, 15, 0), MakeVop(1, 15, 1001)});
  MPEG4StreamDescriptor d;
  ASSERT_TRUE(d.Detect(s.data(), Size(s)));
  EXPECT_TRUE(d.IsDetected());
  EXPECT_TRUE(d.vos.IsValid());
  EXPECT_EQ(d.vol.video_object_layer_width, 320u);
  size_t volEnd = kVos.size() + kVisObj.size() + kVo.size() + vol.size();
  // The private data runs from the sequence start up to the first plane's start code, so it
  // includes the layer's filler bytes. Without a sequence start, as below, it begins at the layer.
  ASSERT_EQ(d.privateSize, volEnd);
  EXPECT_EQ(Bytes(d.privateData, d.privateData + d.privateSize),
            Bytes(s.begin(), s.begin() + volEnd));

  Bytes noSeq = Cat({vol, MakeVop(0, 15, 0), MakeVop(1, 15, 1001)});
  MPEG4StreamDescriptor d2;
  ASSERT_TRUE(d2.Detect(noSeq.data(), Size(noSeq)));
  EXPECT_FALSE(d2.vos.IsValid());
  EXPECT_EQ(d2.privateSize, vol.size());
}

TEST(MPEG4Detect, NeedsAnIntraPlane) {
  Bytes vol = MakeVol({});
  Bytes pThenI = Cat({vol, MakeVop(1, 15, 1), MakeVop(0, 15, 2), MakeVop(1, 15, 3)});
  MPEG4StreamDescriptor d;
  EXPECT_TRUE(d.Detect(pThenI.data(), Size(pThenI)));
  Bytes onlyP = Cat({vol, MakeVop(1, 15, 1), MakeVop(1, 15, 2), MakeVop(1, 15, 3)});
  // The descriptor has just detected a stream, so this also requires that the earlier success does
  // not carry over into a new call.
  EXPECT_FALSE(d.Detect(onlyP.data(), Size(onlyP)));
  Bytes noLayer = Cat({kVos, MakeVop(0, 15, 0), MakeVop(1, 15, 1)});
  EXPECT_FALSE(d.Detect(noLayer.data(), Size(noLayer)));
}

// Copies the header values during the notification, so that the tests compare plain vectors and do
// not depend on how long an event lives. The dynamic casts pick out planes and layers; the state
// is stored for every notification.
struct Recorder : SPL::BaseNotify {
  void OnNotify(SPL::StreamStateHelper* s) override {
    states.push_back(static_cast<SPL::StreamState<E_MPEG4StreamState>*>(s)->GetState());
    if (auto* e = dynamic_cast<SPL::BaseEventParser<MPEG4HdrVidObjPlane>*>(s->GetEvent())) {
      types.push_back(e->header->coding_type);
      coded.push_back(e->header->vop_coded);
      positions.push_back(e->GetPosition());
    }
    if (auto* e = dynamic_cast<SPL::BaseEventParser<MPEG4HdrVidObjLayer>*>(s->GetEvent())) {
      width = e->header->video_object_layer_width;
      height = e->header->video_object_layer_height;
    }
  }
  std::vector<int> states;
  std::vector<uint32_t> types;
  std::vector<uint8_t> coded;
  std::vector<uint64_t> positions;
  uint32_t width = 0, height = 0;
};

// The scan driver constructs its parser without arguments; the processor's values.
struct ParserAdapter : MPEG4Parser {
  ParserAdapter() : MPEG4Parser(4, 7) {}
};
using Driver = vektest::ScanDriver<ParserAdapter, MPEG4ParserConsumer, MPEG4Stream>;

TEST(MPEG4Chain, EventsAndStates) {
  MPEG4ParserConsumer c;
  Bytes vop = MakeVop(0, 15, 0);
  // Without a layer the plane's fields cannot be read, so the consumer gives no event, not even a
  // request for more data.
  EXPECT_EQ(c.OnSync(0, vop.data(), Size(vop)), nullptr);  // no layer yet

  Bytes s = Cat({kVos,
                 kVisObj,
                 kVo,
                 MakeVol({}),
                 {0, 0, 1, 0xB2, 'x', 'y'},
                 vop,
                 MakeVop(1, 15, 1001),
                 Bytes(8, 0)});
  Driver d;
  Recorder r;
  d.stream().Subscribe(&r);
  d.Push(s.data(), s.size(), true);
  // One state for each unit in stream order: sequence 6, visual object 5, video object 2, layer 3,
  // user data 0, and 4 for both planes.
  EXPECT_EQ(r.states, (std::vector<int>{6, 5, 2, 3, 0, 4, 4}));
  EXPECT_EQ(r.types, (std::vector<uint32_t>{0, 1}));
  for (const auto& u : d.units()) EXPECT_EQ(u.length, 1u);
}

// Picture count and types against ffprobe, whole and in small pieces.
class MPEG4Fixture : public ::testing::TestWithParam<const char*> {};

TEST_P(MPEG4Fixture, PlanesMatchFfprobe) {
  VEK_REQUIRE_FIXTURE(path, GetParam());
  Bytes bytes = vektest::ReadFile(path);
  nlohmann::json j = vektest::Ffprobe(path, {"-show_streams", "-show_packets"});
  size_t packets = j["packets"].size();
  std::map<std::string, int> frameTypes;
  const nlohmann::json frames = vektest::Ffprobe(path, {"-show_frames"});
  for (const auto& f : frames["frames"]) {
    frameTypes[f.value("pict_type", "?")]++;
  }
  const auto& st = j["streams"][0];

  MPEG4StreamDescriptor det;
  ASSERT_TRUE(det.Detect(bytes.data(), Size(bytes)));
  EXPECT_EQ(det.vol.video_object_layer_width, st.value("width", 0u));
  EXPECT_EQ(det.vol.video_object_layer_height, st.value("height", 0u));

  // Each round starts with a new driver and recorder. The small sizes make start codes and headers
  // straddle two pushes.
  for (std::vector<size_t> pieces : {std::vector<size_t>{1 << 20}, {1, 7, 313, 4096}}) {
    Driver d;
    Recorder r;
    d.stream().Subscribe(&r);
    vektest::PushInPieces(d, bytes, pieces);
    EXPECT_EQ(r.types.size(), packets);
    std::map<std::string, int> ours;
    // Not-coded planes (Xvid's placeholders) are packets for ffprobe, but not frames.
    for (size_t i = 0; i < r.types.size(); ++i) {
      if (r.coded[i]) ours[std::string(1, "IPBS"[r.types[i] & 3])]++;
    }
    // Looking up a type that never occurred inserts 0, so a stream without S or B planes compares
    // 0 with 0.
    EXPECT_EQ(ours["I"], frameTypes["I"]);
    EXPECT_EQ(ours["S"], frameTypes["S"]);
    EXPECT_EQ(ours["P"], frameTypes["P"]);
    EXPECT_EQ(ours["B"], frameTypes["B"]);
    EXPECT_EQ(r.width, st.value("width", 0u));
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, MPEG4Fixture,
                         ::testing::Values("mpeg4-asp-bframes-320x240-25p.m4v",
                                           "mpeg4-sp-176x144-15p.m4v", "mpeg4-qpel-320x240-25p.m4v",
                                           "mpeg4-xvid-320x240-25p.m4v",
                                           "mpeg4-xvid-gmc-qpel-320x240-25p.m4v",
                                           "mpeg4-quantmat-320x240-25p.m4v",
                                           "mpeg4-interlaced-720x576-25i.m4v"));

TEST(MPEG4FixtureLayer, MatricesInterlaceAndSprites) {
  const struct {
    const char* name;
    uint8_t quantType, interlaced, sprite;
  } cases[] = {{"mpeg4-quantmat-320x240-25p.m4v", 1, 0, 0},
               {"mpeg4-interlaced-720x576-25i.m4v", 0, 1, 0},
               {"mpeg4-xvid-gmc-qpel-320x240-25p.m4v", 0, 0, 2}};
  for (const auto& c : cases) {
    std::string path = vektest::FixturePath(c.name);
    // A missing fixture is passed over, so the remaining streams are still checked.
    if (!vektest::FileExists(path)) continue;
    Bytes bytes = vektest::ReadFile(path);
    MPEG4StreamDescriptor det;
    ASSERT_TRUE(det.Detect(bytes.data(), Size(bytes))) << c.name;
    EXPECT_EQ(det.vol.quant_type, c.quantType) << c.name;
    // The same expected value serves both fields: the load flag is coded only when quant_type is
    // 1, and the one stream that sets it brings its own intra matrix.
    EXPECT_EQ(det.vol.load_intra_quant_mat, c.quantType) << c.name;
    EXPECT_EQ(det.vol.interlaced, c.interlaced) << c.name;
    EXPECT_EQ(det.vol.sprite_enable, c.sprite) << c.name;
  }
}

}  // namespace
