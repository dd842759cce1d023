// HEVC detection: the NAL unit walker, the access-unit collector, the detector's state
// machine and parameter-set store, over hand-built streams and libx265 fixtures (the stored
// parameter sets equal the stream's NAL units; the collector cuts ffprobe's packet count).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "spl/hevc/hevc_detector.h"
#include "spl/hevc/hevc_nal.h"
#include "tests/spl/hevc/hevc_builder.h"
#include "tests/spl/hevc/hevc_fixtures.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

using namespace SPL_HEVC;

namespace {

// Returns the bare unit without a start code, as the other builders here do; Stream adds the start
// codes. Changing maxLayerId alters the stored bytes while the id stays, which is how the tests
// make a "changed" VPS.
std::vector<uint8_t> Vps(uint32_t maxLayerId = 0) {
  hevctest::Vps v;
  v.maxLayerId = maxLayerId;  // a different byte, same id
  return hevctest::WriteVps(v);
}
std::vector<uint8_t> Sps() {
  return hevctest::WriteSps(hevctest::Sps());
}
std::vector<uint8_t> SpsWide() {
  hevctest::Sps s;
  s.width = 640;
  return hevctest::WriteSps(s);
}
std::vector<uint8_t> Pps(int32_t initQp = 0) {
  hevctest::Pps p;
  p.initQp = initQp;
  return hevctest::WritePps(p);
}
// A first slice sits at address 0, a later one at block 150. Nine address bits fit pictures of 257
// to 512 coding tree blocks, so addressBits must change along with the picture size of the SPS the
// slice is read against.
std::vector<uint8_t> Slice(bool first = true, uint32_t type = 19) {
  hevctest::Slice s;
  s.type = type;
  s.first = first;
  s.addressBits = 9;
  s.address = first ? 0 : 150;
  return hevctest::WriteSlice(s);
}
// The NAL unit type is bits 1 to 6 of the first byte: 0x46 >> 1 is 35, the access unit delimiter.
std::vector<uint8_t> Aud() {
  return {0x46, 0x01, 0x50};
}
// 0x50 >> 1 gives type 40, a suffix SEI, which belongs to the picture before it and so must not
// end the access unit. It carries payload type 5 with one byte, then the trailing bits.
std::vector<uint8_t> SuffixSei() {
  return {0x50, 0x01, 0x05, 0x01, 0xAA, 0x80};
}
std::vector<uint8_t> Broken() {
  return {0x40, 0x01, 0x00};
}  // a VPS cut to nothing
// 0x48 >> 1 gives type 36, end of sequence. Placed last, it lets the walker report the unit before
// it.
std::vector<uint8_t> Eos() {
  return {0x48, 0x01};
}

// Replay finds unit borders by searching for 0, 0, 0, 1, so the units joined here have to carry
// four-byte start codes.
std::vector<uint8_t> Stream(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<uint8_t> s;
  for (const auto& u : units) hevctest::Append(s, u);
  return s;
}

// Replays units one by one into a machine, with the same walker a detection uses, and
// records the state after each unit.
struct Replay {
  HEVCStreamDescriptor descriptor;
  // The machine is given the addresses of the descriptor's maps, so it is declared after the
  // descriptor: the maps are built before it and destroyed after it.
  DetectorStateMachine machine{&descriptor.storedVps, &descriptor.storedSps, &descriptor.storedPps};
  std::vector<int32_t> states;
  // These point into bytes, so they hold good only until bytes is changed or Run is called again.
  std::vector<const uint8_t*> starts;
  std::vector<uint8_t> bytes;

  void Run(const std::vector<std::vector<uint8_t>>& units) {
    bytes = Stream(units);
    bytes.insert(bytes.end(), {0, 0, 0, 1, 0x48, 0x01});  // closes the last unit
    // Walk unit by unit so the state can be read after each.
    HEVCParser scanner;
    // One walker serves all units of a run. Each Run call below sees just two units, so a slice
    // can be parsed only because the walker still holds the parameter sets from earlier calls.
    HEVCParserNAL walker(&machine, &scanner);
    NUCreator creator;
    std::vector<size_t> offsets;
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
      if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == 1) {
        offsets.push_back(i);
      }
    }
    // The last offset is the closing unit, which gets no state of its own. With three units there
    // are four offsets and k runs from 0 to 2; at k = 2 there is no offsets[4], so the buffer
    // reaches to the end of bytes.
    for (size_t k = 0; k + 1 < offsets.size(); ++k) {
      // A two-unit buffer: the walk reports the first unit only.
      size_t end = k + 2 < offsets.size() ? offsets[k + 2] : bytes.size();
      // The false keeps the second unit of the buffer unreported. With true it would be handed
      // over here and again in the next round, and states would no longer match the units one to
      // one.
      walker.Run(bytes.data() + offsets[k], static_cast<uint32_t>(end - offsets[k]), creator,
                 false);
      states.push_back(machine.state);
      starts.push_back(machine.start);
    }
  }
  // Finds the start code of the unit with the given zero-based index: Offset(3) passes over three
  // start codes and returns the fourth. SIZE_MAX means there are too few units.
  size_t Offset(size_t unitIndex) const {
    size_t seen = 0;
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
      if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == 1) {
        if (seen++ == unitIndex) return i;
      }
    }
    return SIZE_MAX;
  }
};

}  // namespace

// ------------------------------------------------------------------ state machine

TEST(HevcDetectorMachine, TransitionTable) {
  // A row is the current state, a column the input. The sequences below pin some columns down: 3,
  // 4 and 5 are a changed VPS, SPS and PPS, 7 a completed access unit, 8 an unparsable unit. Row 5
  // holds nothing but 5, so a finished detection is final, while column 8 drops all the other
  // states to 0.
  const int32_t rows[6][9] = {
      {1, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 1, 1, 1, 1, 1, 1, 0}, {2, 2, 3, 1, 2, 2, 2, 2, 0},
      {3, 3, 3, 1, 2, 3, 4, 3, 0}, {4, 4, 4, 1, 2, 3, 4, 5, 0}, {5, 5, 5, 5, 5, 5, 5, 5, 5},
  };
  for (int s = 0; s < 6; ++s) {
    for (int i = 0; i < 9; ++i) EXPECT_EQ(DetectorStateMachine::kTable[s][i], rows[s][i]);
  }
}

// Each case lists the state expected after each unit. In the first, three parameter sets climb
// from 1 to 3, the first slice gives 4, the second slice stays in the picture, and the AUD
// completes the access unit and gives 5.
TEST(HevcDetectorMachine, Sequences) {
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> units;
    // One entry per unit in units; the closing unit that Replay appends has none.
    std::vector<int32_t> states;
  } cases[] = {
      {"parameter sets, a picture, the next access unit",
       {Vps(), Sps(), Pps(), Slice(), Slice(false), Aud()},
       {1, 2, 3, 4, 4, 5}},
      {"a new first slice completes the access unit",
       {Vps(), Sps(), Pps(), Slice(), Slice()},
       {1, 2, 3, 4, 5}},
      {"a repeated identical VPS changes nothing",
       {Vps(), Sps(), Pps(), Vps(), Slice(), Aud()},
       {1, 2, 3, 4, 4, 5}},
      {"wrong order", {Sps(), Pps(), Vps(), Slice(), Aud()}, {0, 0, 1, 1, 1}},
      {"a slice before any VPS", {Slice(), Vps()}, {0, 1}},
      {"a changed VPS starts over",
       {Vps(), Sps(), Pps(), Vps(1), Slice(), Aud()},
       {1, 2, 3, 1, 1, 1}},
      {"a changed PPS in state 4",
       {Vps(), Sps(), Pps(), Slice(), Pps(5), Slice(false), Aud()},
       {1, 2, 3, 4, 3, 4, 5}},
      {"an identical SPS moves 3 to 4", {Vps(), Sps(), Pps(), Sps()}, {1, 2, 3, 4}},
      {"a changed SPS, then a changed PPS",
       {Vps(), Sps(), Pps(), SpsWide(), Pps(3)},
       {1, 2, 3, 2, 2}},
      {"an unparsable unit in state 4",
       {Vps(), Sps(), Pps(), Slice(), Broken(), Aud()},
       {1, 2, 3, 4, 0, 0}},
      {"unparsable, then the same VPS", {Vps(), Sps(), Broken(), Vps()}, {1, 2, 0, 1}},
      {"unparsable, then a changed VPS", {Vps(), Sps(), Broken(), Vps(1)}, {1, 2, 0, 0}},
      {"suffix SEI stays inside the picture",
       {Vps(), Sps(), Pps(), Slice(), SuffixSei(), Eos()},
       {1, 2, 3, 4, 4, 5}},
  };
  for (const auto& c : cases) {
    // A fresh Replay per case, because stored parameter sets decide whether a later one counts as
    // new, repeated or changed.
    Replay r;
    r.Run(c.units);
    EXPECT_EQ(r.states, c.states) << c.what;
  }
}

// The start pointer has to follow each restart, since the units before it no longer belong to the
// attempt.
TEST(HevcDetectorMachine, StartMarksWhereTheAttemptBegan) {
  Replay changed;
  changed.Run({Vps(), Sps(), Pps(), Vps(1)});
  EXPECT_EQ(changed.starts[0], changed.bytes.data() + changed.Offset(0));
  EXPECT_EQ(changed.starts[3], changed.bytes.data() + changed.Offset(3));
  // The new attempt has no slice yet, so the collector is in its empty state.
  EXPECT_EQ(changed.machine.collector.state, 0);

  Replay broken;
  broken.Run({Vps(), Sps(), Pps(), Slice(), Broken()});
  // An unparsable unit drops the state to 0 and moves start to that unit itself, not to the one
  // behind it.
  EXPECT_EQ(broken.starts[4], broken.bytes.data() + broken.Offset(4));

  Replay after;  // unparsable, then a changed VPS: the state stays 0 but start moves
  after.Run({Vps(), Sps(), Broken(), Vps(1)});
  EXPECT_EQ(after.starts[3], after.bytes.data() + after.Offset(3));
}

// ------------------------------------------------------------------ parameter-set store

TEST(HevcDetectorStore, AddReportsOnlyChanges) {
  HEVCStreamDescriptor d;
  HEVCHdrVPS vps;
  const uint8_t a[] = {1, 2, 3}, b[] = {1, 2, 4}, c[] = {1, 2, 3, 4};
  EXPECT_FALSE(d.AddVPS(0, vps, a, 3));  // first: never a change
  EXPECT_FALSE(d.AddVPS(0, vps, a, 3));  // repeated
  EXPECT_TRUE(d.AddVPS(0, vps, b, 3));   // one byte differs
  // A change also replaces the stored copy, so the next comparison is made against the new bytes.
  EXPECT_EQ(d.storedVps.at(0).rawBytes[2], 4);
  EXPECT_TRUE(d.AddVPS(0, vps, c, 4));  // longer
  EXPECT_EQ(d.storedVps.at(0).rawSize, 4u);
  // The same bytes under another id are a first entry, not a change.
  EXPECT_FALSE(d.AddVPS(1, vps, a, 3));
  HEVCHdrSPS sps;
  // The store uses the id as a plain key and checks no range: HEVC allows SPS ids up to 15, yet
  // 300 is kept, as the change reported on the next line shows.
  EXPECT_FALSE(d.AddSPS(300, sps, a, 3));
  EXPECT_TRUE(d.AddSPS(300, sps, b, 3));
  HEVCHdrPPS pps;
  EXPECT_FALSE(d.AddPPS(63, pps, a, 3));
  EXPECT_FALSE(d.AddPPS(63, pps, a, 3));
  d.Reset();
  EXPECT_TRUE(d.storedVps.empty() && d.storedSps.empty() && d.storedPps.empty());
}

// Assignment carries over the detected flag from the base but leaves the parameter-set maps of the
// target empty.
TEST(HevcDetectorStore, CopyTakesTheBaseOnly) {
  HEVCStreamDescriptor a;
  std::vector<uint8_t> s = Stream({Vps(), Sps(), Pps(), Slice(), Aud(), Eos()});
  ASSERT_TRUE(a.Detect(s.data(), static_cast<uint32_t>(s.size())));
  // Set by hand because Detect returns its result without touching this flag.
  a.detected = 1;
  HEVCStreamDescriptor b;
  b = a;
  EXPECT_TRUE(b.IsDetected());
  EXPECT_TRUE(b.storedVps.empty());
}

// ------------------------------------------------------------------ detection

TEST(HevcDetect, NeedsTheUnitAfterTheAccessUnit) {
  HEVCStreamDescriptor d;
  std::vector<uint8_t> s = Stream({Vps(), Sps(), Pps(), Slice(), Aud()});
  // The AUD is the last unit: the walk never hands it over.
  EXPECT_FALSE(d.Detect(s.data(), static_cast<uint32_t>(s.size())));
  // With one more unit behind it, the AUD is reported, the collector sees the access unit end and
  // the machine reaches state 5.
  hevctest::Append(s, Eos());
  EXPECT_TRUE(d.Detect(s.data(), static_cast<uint32_t>(s.size())));
  EXPECT_FALSE(d.IsDetected());  // Detect leaves the base flag alone
}

TEST(HevcDetect, StoresTheParameterSetsWithTheirBytes) {
  HEVCStreamDescriptor d;
  std::vector<std::vector<uint8_t>> units = {Vps(), Sps(), Pps(), Slice(), Aud(), Eos()};
  std::vector<uint8_t> s = Stream(units);
  ASSERT_TRUE(d.Detect(s.data(), static_cast<uint32_t>(s.size())));
  ASSERT_EQ(d.storedVps.size(), 1u);
  ASSERT_EQ(d.storedSps.size(), 1u);
  ASSERT_EQ(d.storedPps.size(), 1u);
  // The stored bytes include the four-byte start code and the emulation prevention bytes, so the
  // expected unit is escaped with its start code rather than compared as built.
  std::vector<uint8_t> vpsNal = hevctest::Escape(units[0], true);
  const HEVCStoredVPS& v = d.storedVps.begin()->second;
  ASSERT_EQ(v.rawSize, vpsNal.size());
  EXPECT_EQ(std::memcmp(v.rawBytes.get(), vpsNal.data(), vpsNal.size()), 0);
  EXPECT_EQ(d.storedSps.begin()->second.header.pic_width_in_luma_samples, 320u);

  // A second detection over other bytes starts from empty maps.
  std::vector<uint8_t> other = Stream({Aud(), Slice(), Eos()});
  EXPECT_FALSE(d.Detect(other.data(), static_cast<uint32_t>(other.size())));
  EXPECT_TRUE(d.storedVps.empty());
  EXPECT_TRUE(d.storedSps.empty());
  EXPECT_TRUE(d.storedPps.empty());
}

// None of these inputs holds a start code: the zeros never reach the 1 that has to follow them.
TEST(HevcDetect, NothingToFind) {
  HEVCStreamDescriptor d;
  EXPECT_FALSE(d.Detect(nullptr, 0));
  std::vector<uint8_t> noise(1000, 0x55);
  EXPECT_FALSE(d.Detect(noise.data(), static_cast<uint32_t>(noise.size())));
  std::vector<uint8_t> zeros(1000, 0);
  EXPECT_FALSE(d.Detect(zeros.data(), static_cast<uint32_t>(zeros.size())));
}

// ------------------------------------------------------------------ walker and collector

namespace {

// Writes down the name and size of each callback, so that a test can check the order and the
// classification together.
struct Log : NALConsumer {
  std::vector<std::string> calls;
  std::vector<uint32_t> sizes;
  void OnOtherNAL(const HEVCHdrNU& nu, const uint8_t*, uint32_t size) override {
    calls.push_back("other" + std::to_string(nu.nal_unit_type));
    sizes.push_back(size);
  }
  void OnVPS(const HEVCHdrVPS&, const uint8_t*, uint32_t size) override {
    calls.push_back("vps");
    sizes.push_back(size);
  }
  void OnSPS(const HEVCHdrSPS&, const uint8_t*, uint32_t size) override {
    calls.push_back("sps");
    sizes.push_back(size);
  }
  void OnPPS(const HEVCHdrPPS&, const uint8_t*, uint32_t size) override {
    calls.push_back("pps");
    sizes.push_back(size);
  }
  void OnSlice(const HEVCHdrSlice&, const uint8_t*, uint32_t size) override {
    calls.push_back("slice");
    sizes.push_back(size);
  }
  // Logged as "invalid" because the walker calls OnEnd for a unit it could not parse; reaching the
  // end of the buffer causes no call.
  void OnEnd(const uint8_t*, uint32_t size) override {
    calls.push_back("invalid");
    sizes.push_back(size);
  }
};

}  // namespace

// Run returns the start of a last unit it held back, or null when nothing is pending. Null
// therefore covers both a buffer without start codes and one whose last unit was handed over
// because the final argument was true.
TEST(HevcWalker, EndsAndLastUnit) {
  Log log;
  HEVCParser scanner;
  NUCreator creator;
  HEVCParserNAL walker(&log, &scanner);
  std::vector<uint8_t> noise(100, 0x77);
  EXPECT_EQ(walker.Run(noise.data(), 100, creator, false), nullptr);
  EXPECT_TRUE(log.calls.empty());

  std::vector<uint8_t> one = Stream({Vps()});
  EXPECT_EQ(walker.Run(one.data(), static_cast<uint32_t>(one.size()), creator, false), one.data());
  EXPECT_TRUE(log.calls.empty());
  EXPECT_EQ(walker.Run(one.data(), static_cast<uint32_t>(one.size()), creator, true), nullptr);
  ASSERT_EQ(log.calls, std::vector<std::string>{"vps"});
  // The reported size counts the start code as well as the unit.
  EXPECT_EQ(log.sizes[0], one.size());
}

// The same slice appears twice: before the parameter sets it cannot be parsed and is invalid,
// after them it is a slice. The broken VPS at the end is reported as invalid and adds nothing to
// vpsMap.
TEST(HevcWalker, Classification) {
  Log log;
  HEVCParser scanner;
  NUCreator creator;
  HEVCParserNAL walker(&log, &scanner);
  std::vector<uint8_t> type22 = {0x2C, 0x01, 0x80, 0x00};  // reserved IRAP type 22
  std::vector<uint8_t> s = Stream({Slice(), Vps(), Sps(), Pps(), Slice(), type22, Aud(), Broken()});
  walker.Run(s.data(), static_cast<uint32_t>(s.size()), creator, true);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"invalid", "vps", "sps", "pps", "slice", "other22",
                                                 "other35", "invalid"}));
  EXPECT_EQ(walker.vpsMap.size(), 1u);
  EXPECT_EQ(walker.spsMap.size(), 1u);
  EXPECT_EQ(walker.ppsMap.size(), 1u);
}

// State 0 is empty, 1 is inside a picture, 2 means a new first slice ended it and 3 that another
// kind of unit did. Both 2 and 3 count as complete.
TEST(HevcCollector, States) {
  HEVCHdrSlice first, other;
  HEVCHdrNU suffix, vps, bad;
  // Nothing is parsed here, so the valid flags are set by hand; the collector refuses headers
  // without them.
  first.valid = other.valid = suffix.valid = vps.valid = 1;
  first.first_slice_segment_in_pic_flag = 1;
  suffix.nal_unit_type = 40;
  vps.nal_unit_type = 32;
  HEVCAUCollector c;
  std::vector<int32_t> seen;
  c.AddSlice(first);
  seen.push_back(c.state);
  c.AddSlice(other);
  seen.push_back(c.state);
  c.AddNAL(suffix);
  seen.push_back(c.state);
  EXPECT_FALSE(c.IsComplete());
  c.AddNAL(vps);
  seen.push_back(c.state);
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 1, 1, 3}));
  EXPECT_TRUE(c.IsComplete());

  c.Reset();
  c.AddSlice(first);
  c.AddSlice(first);
  EXPECT_EQ(c.state, 2);
  EXPECT_TRUE(c.IsComplete());

  c.Reset();
  // Before any slice there is no picture to end, so neither unit moves the state from 0.
  c.AddNAL(suffix);
  EXPECT_EQ(c.state, 0);
  c.AddNAL(vps);
  EXPECT_EQ(c.state, 0);
  EXPECT_FALSE(c.AddNAL(bad));  // not valid: refused, no change
  EXPECT_FALSE(c.AddSlice(HEVCHdrSlice()));
  EXPECT_EQ(c.state, 0);
}

// ------------------------------------------------------------------ fixtures

namespace {

// Counts the access units the collector closes over a whole file: after each complete one
// it starts afresh, and a first slice that completed the unit also opens the next one.
struct AUCounter : NALConsumer {
  HEVCAUCollector collector;
  uint64_t closed = 0;
  uint64_t invalid = 0;
  void OnOtherNAL(const HEVCHdrNU& nu, const uint8_t*, uint32_t) override {
    collector.AddNAL(nu);
    if (collector.IsComplete()) {
      ++closed;
      // The unit that closed the picture belongs to the next access unit, but that one is not
      // counted until a slice arrives, so starting empty is enough.
      collector.Reset();
    }
  }
  // A parameter set ends a picture just as other units do, so the three callbacks share that path.
  void OnVPS(const HEVCHdrVPS& h, const uint8_t* d, uint32_t s) override { OnOtherNAL(h, d, s); }
  void OnSPS(const HEVCHdrSPS& h, const uint8_t* d, uint32_t s) override { OnOtherNAL(h, d, s); }
  void OnPPS(const HEVCHdrPPS& h, const uint8_t* d, uint32_t s) override { OnOtherNAL(h, d, s); }
  void OnSlice(const HEVCHdrSlice& h, const uint8_t*, uint32_t) override {
    collector.AddSlice(h);
    if (collector.IsComplete()) {
      ++closed;
      collector.Reset();
      // Without this the slice that closed one picture would be lost as the start of the next.
      // Three single-slice pictures in a row give closed = 2 and state 1, so Total returns 3.
      collector.AddSlice(h);
    }
  }
  void OnEnd(const uint8_t*, uint32_t) override { ++invalid; }
  // Nothing follows the last picture to close it, so an open one is added here.
  uint64_t Total() const { return closed + (collector.state == 1 ? 1 : 0); }
};

// The NAL unit of the given type that starts first in the stream, from its start code to the
// next one.
std::vector<uint8_t> FirstUnit(const std::vector<uint8_t>& s, uint32_t type) {
  HEVCParser p;
  p.SetBuffer(s.data(), static_cast<uint32_t>(s.size()));
  const uint8_t* cur = p.FindNextSync();
  while (cur) {
    const uint8_t* next = p.FindNextSync();
    const uint8_t* end = next ? next : s.data() + s.size();
    // The scanner reports a four-byte start code at its leading zero, where cur[2] is 0; in a
    // three-byte code cur[2] is already the 1.
    size_t sc = cur[2] == 1 ? 3 : 4;
    if (((cur[sc] >> 1) & 0x3F) == type) return std::vector<uint8_t>(cur, end);
    cur = next;
  }
  // An empty result means that the stream has no unit of this type.
  return {};
}

}  // namespace

TEST(HevcDetect, X265FixturesAreDetectedWithTheirParameterSets) {
  for (const char* name : hevctest::kX265Fixtures) {
    SCOPED_TRACE(name);
    VEK_REQUIRE_FIXTURE(path, name);
    std::vector<uint8_t> bytes = vektest::ReadFile(path);
    HEVCStreamDescriptor d;
    // The first 32 KiB hold the parameter sets and the first pictures.
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(bytes.size(), 32768));
    ASSERT_TRUE(d.Detect(bytes.data(), n));
    ASSERT_FALSE(d.storedVps.empty());
    ASSERT_FALSE(d.storedSps.empty());
    ASSERT_FALSE(d.storedPps.empty());
    const std::pair<uint32_t, std::vector<uint8_t>> want[] = {
        {32, FirstUnit(bytes, 32)}, {33, FirstUnit(bytes, 33)}, {34, FirstUnit(bytes, 34)}};
    std::vector<uint8_t> got[] = {
        {d.storedVps.begin()->second.rawBytes.get(),
         d.storedVps.begin()->second.rawBytes.get() + d.storedVps.begin()->second.rawSize},
        {d.storedSps.begin()->second.rawBytes.get(),
         d.storedSps.begin()->second.rawBytes.get() + d.storedSps.begin()->second.rawSize},
        {d.storedPps.begin()->second.rawBytes.get(),
         d.storedPps.begin()->second.rawBytes.get() + d.storedPps.begin()->second.rawSize}};
    for (int k = 0; k < 3; ++k) {
      // Rules out a pass in which both sides are empty.
      EXPECT_FALSE(want[k].second.empty());
      EXPECT_EQ(got[k], want[k].second) << "type " << want[k].first;
    }
    // Not before the first picture is complete: the parameter sets alone are not enough.
    size_t firstSlice = 0;
    for (size_t i = 0; i + 5 < bytes.size(); ++i) {
      // Types below 32 are slice data. The three-byte pattern also matches the tail of a four-byte
      // start code, so both forms are found.
      if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 &&
          ((bytes[i + 3] >> 1) & 0x3F) < 32) {
        firstSlice = i;
        break;
      }
    }
    // The buffer ends a few bytes into the first slice. As the last unit it is held back, so the
    // machine has seen the parameter sets but no picture.
    EXPECT_FALSE(d.Detect(bytes.data(), static_cast<uint32_t>(firstSlice + 8)));
  }
}

// ffprobe delivers one packet per access unit for these raw streams, which makes its count an
// independent reference for the collector.
TEST(HevcCollector, CutsFfprobesPacketCount) {
  for (const char* name : hevctest::kX265Fixtures) {
    SCOPED_TRACE(name);
    VEK_REQUIRE_FIXTURE(path, name);
    std::vector<uint8_t> bytes = vektest::ReadFile(path);
    AUCounter counter;
    HEVCParser scanner;
    NUCreator creator;
    HEVCParserNAL walker(&counter, &scanner);
    // The true hands over the last unit too; otherwise a final picture made of one slice would be
    // missing from the count.
    walker.Run(bytes.data(), static_cast<uint32_t>(bytes.size()), creator, true);
    nlohmann::json j = vektest::Ffprobe(path, {"-show_streams"}, {"-count_packets"});
    uint64_t packets = std::stoull(j["streams"][0].value("nb_read_packets", "0"));
    // A missing field is read as "0", so this check keeps an absent count from matching a counter
    // that found nothing.
    EXPECT_GT(packets, 0u);
    EXPECT_EQ(counter.Total(), packets);
    EXPECT_EQ(counter.invalid, 0u);
  }
}
