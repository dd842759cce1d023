// The HEVC scanning chain (scanner, parser consumer, stream) over libx265 fixtures and
// hand-built streams: every parsed VPS, SPS, PPS, slice and AUD field equals ffmpeg's
// trace_headers, parameter sets are stored and updated in place, and cut-off units wait for
// more data.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "spl/hevc/hevc_parser.h"
#include "tests/spl/base/scan_driver.h"
#include "tests/spl/base/scan_oracle.h"
#include "tests/spl/hevc/hevc_builder.h"
#include "tests/spl/hevc/hevc_fixtures.h"
#include "tests/spl/hevc/hevc_trace.h"
#include "tests/support/fixtures.h"

using namespace SPL_HEVC;

namespace {

using Driver = vektest::ScanDriver<HEVCParser, HEVCParserConsumer, HEVCStream>;

struct Seen {
  _tagEventHEVCStreamState state;
  std::string kind;
  hevctest::Fields fields;
  uint64_t position;
  const void* header;
};

// Copies what it needs out of each event, as the front end's listeners do.
class Recorder : public SPL::BaseNotify {
 public:
  void OnNotify(SPL::StreamStateHelper* source) override {
    auto* s = static_cast<SPL::StreamState<_tagEventHEVCStreamState>*>(source);
    SPL::BaseEvent* ev = source->GetEvent();
    Seen x{s->GetState(), "", {}, ev->GetPosition(), nullptr};
    if (auto* e = dynamic_cast<VPSEvent*>(ev)) {
      x.kind = "VPS";
      x.fields = hevctest::FieldsOf(*e->header);
      x.header = e->header;
    } else if (auto* e = dynamic_cast<SPSEvent*>(ev)) {
      x.kind = "SPS";
      x.fields = hevctest::FieldsOf(*e->header);
      x.header = e->header;
    } else if (auto* e = dynamic_cast<PPSEvent*>(ev)) {
      x.kind = "PPS";
      x.fields = hevctest::FieldsOf(*e->header);
      x.header = e->header;
    } else if (auto* e = dynamic_cast<SliceEvent*>(ev)) {
      x.kind = "Slice";
      x.fields = hevctest::FieldsOf(*e->header);
      x.header = e->header;
    } else if (auto* e = dynamic_cast<AUDEvent*>(ev)) {
      x.kind = "AUD";
      x.fields = hevctest::FieldsOf(*e->header);
      x.header = e->header;
    } else if (auto* e = dynamic_cast<SEIEvent*>(ev)) {
      x.kind = "SEI";
      x.fields["payloadType"] = e->header->payloadType;
      x.header = e->header;
    }
    seen.push_back(x);
  }
  std::vector<Seen> seen;
};

std::vector<Seen> RunChain(const std::vector<uint8_t>& bytes, const std::vector<size_t>& pieces) {
  Driver d;
  Recorder rec;
  d.stream().Subscribe(&rec);
  vektest::PushInPieces(d, bytes, pieces);
  d.stream().Unsubscribe(&rec);
  return rec.seen;
}

// Compares the first `limit` units of the kinds both sides report (SEI left out).
void CompareWithTrace(const std::string& path, const std::vector<Seen>& ours, size_t limit) {
  std::vector<hevctest::TracedUnit> traced = hevctest::TraceHeaders(path);
  std::vector<const Seen*> mine;
  for (const Seen& s : ours) {
    if (s.kind != "SEI") mine.push_back(&s);
  }
  std::vector<const hevctest::TracedUnit*> theirs;
  for (const auto& t : traced) {
    if (t.kind != "SEI") theirs.push_back(&t);
  }
  ASSERT_FALSE(theirs.empty()) << "no trace for " << path;
  size_t n = std::min({limit, mine.size(), theirs.size()});
  EXPECT_GE(mine.size(), std::min(limit, theirs.size())) << path;
  size_t compared = 0;
  for (size_t i = 0; i < n; ++i) {
    ASSERT_EQ(mine[i]->kind, theirs[i]->kind) << path << " unit " << i;
    compared += hevctest::CompareFields(mine[i]->fields, theirs[i]->fields,
                                        path + " unit " + std::to_string(i) + " " + mine[i]->kind);
  }
  EXPECT_GT(compared, n * 4) << path;
}

}  // namespace

// ------------------------------------------------------------------ scanner

TEST(HevcScanner, FindsTheSameSyncPointsAsAByteByByteTest) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> buf(64 + rng() % 200);
    for (auto& b : buf) {
      uint32_t r = rng() % 10;
      b = r < 6 ? 0 : r < 8 ? 1 : static_cast<uint8_t>(rng());
    }
    const auto [got, want] = vektest::ScanAndByteTest<HEVCParser>(buf, 4);
    ASSERT_EQ(got, want) << "round " << round;
  }
}

TEST(HevcScanner, FourByteStartCodeReportedAtItsLeadingZero) {
  const uint8_t buf[] = {0x55, 0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 1, 0x42, 0x01, 0x99};
  HEVCParser p;
  p.SetBuffer(buf, sizeof(buf));
  EXPECT_EQ(p.FindNextSync(), buf + 1);
  EXPECT_EQ(p.FindNextSync(), buf + 8);
  EXPECT_EQ(p.FindNextSync(), nullptr);
}

// ------------------------------------------------------------------ against ffmpeg

TEST(HevcChain, FieldsEqualFfmpegTraceOnX265Fixtures) {
  for (const char* name : hevctest::kX265Fixtures) {
    SCOPED_TRACE(name);
    VEK_REQUIRE_FIXTURE(path, name);
    std::vector<uint8_t> bytes = vektest::ReadFile(path);
    std::vector<Seen> seen = RunChain(bytes, {65536});
    CompareWithTrace(path, seen, 120);
  }
}

TEST(HevcChain, SameEventsWhateverThePieceSizes) {
  VEK_REQUIRE_FIXTURE(path, "hevc-main10-aud-closedgop-320x240-25p.hevc");
  std::vector<uint8_t> bytes = vektest::ReadFile(path);
  std::vector<Seen> whole = RunChain(bytes, {bytes.size()});
  std::vector<Seen> small = RunChain(bytes, {1, 7, 313, 4096});
  ASSERT_EQ(whole.size(), small.size());
  for (size_t i = 0; i < whole.size(); ++i) {
    EXPECT_EQ(whole[i].position, small[i].position) << i;
    EXPECT_EQ(whole[i].kind, small[i].kind) << i;
    EXPECT_EQ(whole[i].fields, small[i].fields) << i;
  }
}

// Tiles with explicit column widths and row heights, dependent slice segments, explicit
// scaling-list data and a VUI with sub-picture HRD parameters: x265 writes none of them, so
// the stream is built here and ffmpeg's trace of it is the reference.
TEST(HevcChain, CraftedTilesDependentSlicesScalingListsAndHrdEqualFfmpegTrace) {
  hevctest::Vps vps;
  vps.timing = true;
  vps.numHrd = 1;
  hevctest::Sps sps;
  sps.scalingEnabled = true;
  sps.scalingData = true;
  sps.stRps.assign(1, hevctest::StRps());
  sps.conformance = true;
  sps.confBottom = 4;
  sps.height = 248;
  sps.vui = true;
  sps.aspect = true;
  sps.colour = true;
  sps.defDisp = true;
  sps.vuiTiming = true;
  sps.vuiHrd = true;
  sps.hrd.subPic = true;
  sps.hrd.vcl = true;
  sps.restriction = true;
  hevctest::Pps pps;
  pps.dependentSlices = 1;
  pps.tiles = true;
  pps.cols = 3;
  pps.rows = 2;
  pps.uniform = false;
  pps.colWidthsMinus1 = {3, 5, 4};
  pps.rowHeightsMinus1 = {3, 4};
  pps.initQp = -4;
  pps.cb = 2;
  pps.cr = -3;
  pps.cuQpDelta = true;
  pps.deblockingControl = true;
  pps.beta = -2;
  pps.tc = 3;

  std::vector<uint8_t> stream;
  for (int pic = 0; pic < 3; ++pic) {
    hevctest::Append(stream, hevctest::WriteVps(vps));
    hevctest::Append(stream, hevctest::WriteSps(sps));
    hevctest::Append(stream, hevctest::WritePps(pps));
    hevctest::Slice s;
    s.type = pic == 0 ? 19 : 21;
    s.poc = static_cast<uint32_t>(pic * 8);
    s.entryPoints = true;
    s.dependentEnabled = 1;
    s.addressBits = 9;  // 20 x 16 blocks of 16x16
    hevctest::Append(stream, hevctest::WriteSlice(s));
    for (uint32_t addr : {40u, 100u, 200u}) {
      hevctest::Slice d = s;
      d.first = 0;
      d.dependent = addr != 100;
      d.address = addr;
      hevctest::Append(stream, hevctest::WriteSlice(d), false);
    }
  }
  std::string path = vektest::ScratchDir() + "/crafted.hevc";
  vektest::WriteFile(path, stream);
  std::vector<Seen> seen = RunChain(stream, {100});
  ASSERT_EQ(seen.size(), 21u);
  CompareWithTrace(path, seen, 100);
  // The dependent segments keep the slice type of the segment before them.
  EXPECT_EQ(seen[4].fields.at("dependent_slice_segment_flag"), 1);
  EXPECT_EQ(seen[4].fields.count("slice_type"), 0u);
}

// ------------------------------------------------------------------ consumer and stream

namespace {

std::vector<uint8_t> ParamSets(const hevctest::Sps& sps = hevctest::Sps()) {
  std::vector<uint8_t> s;
  hevctest::Append(s, hevctest::WriteVps(hevctest::Vps()));
  hevctest::Append(s, hevctest::WriteSps(sps));
  hevctest::Append(s, hevctest::WritePps(hevctest::Pps()));
  return s;
}

SPL::BaseEvent* Sync(HEVCParserConsumer& c, const std::vector<uint8_t>& nal) {
  return c.OnSync(0, nal.data(), static_cast<uint32_t>(nal.size()));
}

}  // namespace

TEST(HevcConsumer, SlicesAndSeiWaitForAllThreeParameterSets) {
  HEVCParserConsumer c;
  std::vector<uint8_t> slice = hevctest::Escape(hevctest::WriteSlice(hevctest::Slice()), true);
  std::vector<uint8_t> sei = {0, 0, 1, 0x4E, 0x01, 0x05, 0x01, 0xAA, 0x80};
  EXPECT_EQ(Sync(c, slice), nullptr);
  EXPECT_EQ(Sync(c, sei), nullptr);
  EXPECT_EQ(Sync(c, hevctest::Escape(hevctest::WriteVps(hevctest::Vps()), true)), &c.vpsEvent);
  EXPECT_EQ(Sync(c, hevctest::Escape(hevctest::WriteSps(hevctest::Sps()), true)), &c.spsEvent);
  EXPECT_EQ(Sync(c, slice), nullptr);
  EXPECT_EQ(Sync(c, hevctest::Escape(hevctest::WritePps(hevctest::Pps()), true)), &c.ppsEvent);
  EXPECT_EQ(Sync(c, slice), &c.sliceEvent);
  EXPECT_EQ(Sync(c, sei), &c.seiEvent);
  // The access unit delimiter needs no parameter set.
  HEVCParserConsumer fresh;
  std::vector<uint8_t> aud = {0, 0, 0, 1, 0x46, 0x01, 0x50};
  EXPECT_EQ(Sync(fresh, aud), &fresh.audEvent);
}

TEST(HevcConsumer, SameIdReplacesTheStoredSetInPlace) {
  Driver d;
  Recorder rec;
  d.stream().Subscribe(&rec);
  std::vector<uint8_t> s = ParamSets();
  hevctest::Sps wide;
  wide.width = 640;
  wide.height = 480;
  hevctest::Append(s, hevctest::WriteSps(wide));
  hevctest::Slice sl;
  sl.first = 0;
  sl.address = 1199;
  sl.addressBits = 11;  // 40 x 30 blocks: read against the new set
  hevctest::Append(s, hevctest::WriteSlice(sl));
  s.insert(s.end(), {0, 0, 0, 1});
  d.Push(s.data(), s.size());
  d.stream().Unsubscribe(&rec);
  ASSERT_EQ(rec.seen.size(), 5u);
  EXPECT_EQ(rec.seen[1].header, rec.seen[3].header);  // the same map entry
  const auto* entry = static_cast<const HEVCHdrSPS*>(rec.seen[1].header);
  EXPECT_EQ(entry->pic_width_in_luma_samples, 640u);
  EXPECT_EQ(rec.seen[4].fields.at("slice_segment_address"), 1199);
  EXPECT_EQ(d.consumer().spsMap.size(), 1u);
}

TEST(HevcConsumer, BrokenParameterSetLeavesTheStoredOne) {
  HEVCParserConsumer c;
  for (auto& nal : {hevctest::WriteVps(hevctest::Vps()), hevctest::WriteSps(hevctest::Sps()),
                    hevctest::WritePps(hevctest::Pps())}) {
    ASSERT_NE(Sync(c, hevctest::Escape(nal, true)), nullptr);
  }
  hevctest::Pps bad;
  bad.initQp = -63;
  EXPECT_EQ(Sync(c, hevctest::Escape(hevctest::WritePps(bad), true)), nullptr);
  EXPECT_EQ(c.ppsMap.at(0).init_qp_minus26, 0);
  hevctest::Pps other;
  other.initQp = 7;
  std::vector<uint8_t> cut = hevctest::Escape(hevctest::WritePps(other), true);
  cut.resize(7);
  SPL::BaseEvent* ev = Sync(c, cut);
  ASSERT_NE(ev, nullptr);
  EXPECT_NE(dynamic_cast<SPL::NeedMoreDataEvent*>(ev), nullptr);
  EXPECT_EQ(c.ppsMap.at(0).init_qp_minus26, 0);
}

// A start code whose NAL unit header lies past the end of the scanned buffer waits for the
// next buffer: the bytes are the buffer's tail, not a short unit, and skipping them would
// lose the unit whenever a buffer ends right behind a start code.
TEST(HevcConsumer, StartCodeAtTheBufferEndWaitsForMoreData) {
  HEVCParserConsumer c;
  for (std::vector<uint8_t> tail :
       {std::vector<uint8_t>{0, 0, 1, 0x40}, std::vector<uint8_t>{0, 0, 0, 1},
        std::vector<uint8_t>{0, 0, 0, 1, 0x40}}) {
    SPL::BaseEvent* ev = Sync(c, tail);
    ASSERT_NE(ev, nullptr) << tail.size();
    EXPECT_NE(dynamic_cast<SPL::NeedMoreDataEvent*>(ev), nullptr) << tail.size();
  }
  // Through the driver: buffers that end 4 bytes after a start code lose no unit.
  std::vector<uint8_t> s = ParamSets();
  hevctest::Append(s, hevctest::WriteSlice(hevctest::Slice()), false);
  size_t at = 0;  // the slice's three-byte start code
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) at = i;
  }
  for (size_t end : {at + 3, at + 4, at + 5}) {
    std::vector<Seen> seen = RunChain(s, {end, 1000});
    ASSERT_EQ(seen.size(), 4u) << end - at;
    EXPECT_EQ(seen[3].kind, "Slice");
  }
}

// A unit that wants more bytes than it has while the next start code is already in the
// buffer is broken, not cut short: it is skipped instead of holding the buffer.
TEST(HevcConsumer, CompleteUnitThatWantsMoreIsSkipped) {
  HEVCParserConsumer c;
  for (auto& nal : {hevctest::WriteVps(hevctest::Vps()), hevctest::WriteSps(hevctest::Sps()),
                    hevctest::WritePps(hevctest::Pps())}) {
    ASSERT_NE(Sync(c, hevctest::Escape(nal, true)), nullptr);
  }
  // SEI declaring a payload of about 4 GB.
  std::vector<uint8_t> sei = {0, 0, 1, 0x4E, 0x01, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x80};
  SPL::BaseEvent* ev = Sync(c, sei);
  ASSERT_NE(ev, nullptr);
  EXPECT_NE(dynamic_cast<SPL::NeedMoreDataEvent*>(ev), nullptr);  // may go on
  sei.insert(sei.end(), {0, 0, 1, 0x46, 0x01, 0x50});
  EXPECT_EQ(Sync(c, sei), nullptr);  // ends before the next start code
}

TEST(HevcConsumer, ShortUnits) {
  HEVCParserConsumer c;
  // Types no record takes (end of sequence, filler data) are skipped.
  EXPECT_EQ(Sync(c, {0, 0, 1, 0x48, 0x01, 0x80}), nullptr);
  EXPECT_EQ(Sync(c, {0, 0, 1, 0x4C, 0x01, 0xFF, 0x80}), nullptr);
}

TEST(HevcStream, UnitLengthIsTheStartCodeLength) {
  Driver d;
  std::vector<uint8_t> s;
  hevctest::Append(s, hevctest::WriteVps(hevctest::Vps()), true);
  hevctest::Append(s, hevctest::WriteSps(hevctest::Sps()), false);
  s.insert(s.end(), {0, 0, 0, 1});
  d.Push(s.data(), s.size());
  ASSERT_EQ(d.units().size(), 2u);
  EXPECT_EQ(d.units()[0].length, 4u);
  EXPECT_EQ(d.units()[1].length, 3u);
}

TEST(HevcStream, RefusesForeignEventsAndNotifiesEachListener) {
  HEVCStream stream;
  Recorder a, b;
  stream.Subscribe(&a);
  stream.Subscribe(&b);
  PayloadResult r;
  EXPECT_FALSE(stream.OnEvent(nullptr, &r));
  SPL::BaseEventParser<int> foreign;
  EXPECT_FALSE(stream.OnEvent(&foreign, &r));
  SPL::NeedMoreDataEvent more;
  EXPECT_FALSE(stream.OnEvent(&more, &r));
  EXPECT_TRUE(a.seen.empty());

  HEVCHdrAUD aud;
  std::vector<uint8_t> bytes = {0, 0, 1, 0x46, 0x01, 0x50};
  ASSERT_TRUE(aud.Parse(bytes.data(), static_cast<uint32_t>(bytes.size())));
  AUDEvent ev;
  ev.header = &aud;
  EXPECT_TRUE(stream.OnEvent(&ev, &r));
  EXPECT_EQ(r.consumed, 3u);
  ASSERT_EQ(a.seen.size(), 1u);
  ASSERT_EQ(b.seen.size(), 1u);
  EXPECT_EQ(a.seen[0].state, HEVCStreamState_AUD);
  EXPECT_FALSE(stream.OnPayload(0, bytes.data(), 1, &r, 0));
  stream.Unsubscribe(&a);
  stream.Unsubscribe(&b);
}

TEST(HevcConsumer, ShiftedSyncReadsFromSixBytesBefore) {
  HEVCParserConsumer c;
  std::vector<uint8_t> vps = hevctest::Escape(hevctest::WriteVps(hevctest::Vps()), true);
  SPL::BaseEvent* ev = c.OnSyncShifted(0, vps.data() + 6, static_cast<uint32_t>(vps.size() - 6));
  EXPECT_EQ(ev, &c.vpsEvent);
  EXPECT_EQ(c.vpsEvent.GetData(), vps.data());
  EXPECT_EQ(c.vpsMap.size(), 1u);
  // Cut short: null, never the need-more-data event.
  EXPECT_EQ(c.OnSyncShifted(0, vps.data() + 6, 4), nullptr);
  c.ClearMaps();
  EXPECT_TRUE(c.vpsMap.empty());
}
