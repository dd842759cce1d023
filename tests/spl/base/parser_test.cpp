// Scanner position arithmetic, consumer answers and the scan cycle, over a fake codec.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/spl/base/fake_codec.h"
#include "tests/spl/base/scan_driver.h"

namespace {

// Checks the scan from single positions up to the whole cycle. The typed tests run once with
// SlowParser and once with FastParser, so both scans must leave the same state after a hit, a miss
// and an Advance. The later tests check what the consumer answers for a sync point, then push a
// generated stream through ScanDriver, where parser, consumer and stream work together, and
// compare the units with the list made alongside the bytes. The header minimum is 4 bytes
// throughout, which is where the expected offsets come from.
template <class P>
class ScannerTest : public ::testing::Test {};
using Parsers = ::testing::Types<fakecodec::SlowParser, fakecodec::FastParser>;
TYPED_TEST_SUITE(ScannerTest, Parsers);

// The bytes begin with a sync, but 3 is below the header minimum of 4, so IsSyncAt is not called
// and all 3 bytes stay unconsumed for a later, longer buffer.
TYPED_TEST(ScannerTest, ShortBufferIsNotTested) {
  TypeParam p;
  const uint8_t b[3] = {0xAB, 0xCD, 0};
  p.SetBuffer(b, 3);
  EXPECT_EQ(p.FindNextSync(), nullptr);
  EXPECT_EQ(p.GetPosition(), 0u);
  EXPECT_EQ(p.GetUnconsumedSize(), 3u);
  EXPECT_EQ(p.tests, 0);
}

// In 10 bytes the last offset that can be reported is 10 - 4 = 6.
TYPED_TEST(ScannerTest, SyncExactlyMinHeaderSizeBeforeTheEndIsFound) {
  std::vector<uint8_t> b(10, 0);
  b[6] = 0xAB;
  b[7] = 0xCD;
  TypeParam p;
  p.SetBuffer(b.data(), 10);
  EXPECT_EQ(p.FindNextSync(), b.data() + 6);
  EXPECT_EQ(p.pos, 10u);
  EXPECT_EQ(p.GetUnitSize(), 4u);
  // After a hit the unconsumed bytes start at the hit (6), not at pos (10). ScanDriver relies on
  // this to keep a cut-off header whole for the next push.
  auto rest = p.GetUnconsumed();
  EXPECT_EQ(rest.first, b.data() + 6);
  EXPECT_EQ(rest.second, 4u);

  // A sync at 7 has only 3 bytes behind it. The scan stops at 6, so the sync is still ahead of pos
  // and can be found once more bytes follow.
  std::vector<uint8_t> c(10, 0);
  c[7] = 0xAB;
  c[8] = 0xCD;
  p.SetBuffer(c.data(), 10);
  EXPECT_EQ(p.FindNextSync(), nullptr);
  EXPECT_EQ(p.pos, 6u);
}

TYPED_TEST(ScannerTest, NoSyncLeavesTheLastBytesUnscanned) {
  std::vector<uint8_t> b(100, 0x11);
  TypeParam p;
  p.SetBuffer(b.data(), 100);
  EXPECT_EQ(p.FindNextSync(), nullptr);
  // 100 - 4 = 96: a sync starting in the last three bytes is not lost, as those bytes remain to be
  // scanned.
  EXPECT_EQ(p.pos, 96u);
  EXPECT_EQ(p.syncFound, 0);
}

TYPED_TEST(ScannerTest, AdvancePastTheEndStopsAtTheEnd) {
  std::vector<uint8_t> b(200, 0);
  b[0] = 0xAB;
  b[1] = 0xCD;
  TypeParam p;
  p.SetBuffer(b.data(), 200);
  ASSERT_EQ(p.FindNextSync(), b.data());
  EXPECT_EQ(p.syncFound, 1);
  p.Advance(300);
  EXPECT_EQ(p.pos, 200u);
  EXPECT_EQ(p.syncFound, 0);
  EXPECT_EQ(p.FindNextSync(), nullptr);
}

TYPED_TEST(ScannerTest, AdvanceStepsFromTheHitItself) {
  std::vector<uint8_t> b(64, 0);
  b[5] = 0xAB;
  b[6] = 0xCD;
  b[25] = 0xAB;
  b[26] = 0xCD;
  TypeParam p;
  p.SetBuffer(b.data(), 64);
  ASSERT_EQ(p.FindNextSync(), b.data() + 5);
  // The hit at 5 has already moved pos to 9, yet the step counts from the hit: 5 + 20 = 25, not
  // 29. A unit length can therefore be passed as it is.
  p.Advance(20);
  EXPECT_EQ(p.pos, 25u);
  EXPECT_EQ(p.FindNextSync(), b.data() + 25);
}

TYPED_TEST(ScannerTest, ARejectedSyncHidesSyncsWithinMinHeaderSize) {
  std::vector<uint8_t> b(40, 0);
  b[10] = 0xAB;
  b[11] = 0xCD;
  b[12] = 0xAB;
  b[13] = 0xCD;
  b[20] = 0xAB;
  b[21] = 0xCD;
  TypeParam p;
  p.SetBuffer(b.data(), 40);
  // Searching again without Advance is how a sync gets rejected; the scan resumes at 10 + 4 = 14,
  // past the pair at 12.
  ASSERT_EQ(p.FindNextSync(), b.data() + 10);
  EXPECT_EQ(p.pos, 14u);
  EXPECT_EQ(p.FindNextSync(), b.data() + 20);  // offset 12 is not reported
}

TYPED_TEST(ScannerTest, ResetAndEmptyBuffer) {
  TypeParam p;
  p.SetBuffer(nullptr, 0);
  EXPECT_EQ(p.FindNextSync(), nullptr);
  const uint8_t b[8] = {0xAB, 0xCD, 8, 0, 0, 0, 0, 0};
  p.SetBuffer(b, 8);
  EXPECT_NE(p.FindNextSync(), nullptr);
  p.Reset();
  EXPECT_EQ(p.data, nullptr);
  EXPECT_EQ(p.size, 0u);
  EXPECT_EQ(p.pos, 0u);
  EXPECT_EQ(p.syncFound, 0);
}

TEST(Scanner, FastScanMatchesTheByteLoopOnRandomBytes) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> b(1 + rng() % 300);
    // About a quarter of the bytes are AB and a quarter CD, so real pairs, lone first bytes and
    // pairs close together all turn up often. Sizes from 1 to 300 include buffers too short to
    // scan.
    for (auto& x : b) x = (rng() % 4 == 0) ? 0xAB : (rng() % 3 == 0 ? 0xCD : rng() & 0xFF);
    fakecodec::SlowParser slow;
    fakecodec::FastParser fast;
    slow.SetBuffer(b.data(), static_cast<uint32_t>(b.size()));
    fast.SetBuffer(b.data(), static_cast<uint32_t>(b.size()));
    for (;;) {
      const uint8_t* a = slow.FindNextSync();
      const uint8_t* c = fast.FindNextSync();
      ASSERT_EQ(a, c);
      // pos is compared after the final miss too, so both parsers must keep the same tail.
      ASSERT_EQ(slow.pos, fast.pos);
      if (!a) break;
    }
  }
}

TEST(ParserConsumer, AnswersEventMarkerOrNull) {
  fakecodec::Consumer c;
  const uint8_t good[] = {0xAB, 0xCD, 6, 0, 1, 2};
  const uint8_t cut[] = {0xAB, 0xCD, 6};
  const uint8_t bad[] = {0xAB, 0xCD, 6, 1};
  SPL::BaseEvent* e = c.OnSync(77, good, 6);
  auto* ev = dynamic_cast<SPL::BaseEventParser<fakecodec::Hdr>*>(e);
  ASSERT_NE(ev, nullptr);
  // The event points at the consumer's own header, which the next OnSync parses over, so the event
  // is checked before the calls below.
  EXPECT_EQ(ev->header, &c.hdr);
  EXPECT_EQ(ev->GetPosition(), 77u);
  EXPECT_EQ(ev->GetData(), good);
  EXPECT_EQ(ev->GetSize(), 6u);
  EXPECT_FALSE(ev->IsFirst());
  EXPECT_NE(dynamic_cast<SPL::NeedMoreDataEvent*>(c.OnSync(0, cut, 3)), nullptr);
  EXPECT_EQ(c.OnSync(0, bad, 4), nullptr);
}

// Units of assorted lengths with junk (and false syncs) between some of them.
std::vector<uint8_t> MakeStream(std::vector<std::pair<uint64_t, uint32_t>>* units) {
  std::vector<uint8_t> s;
  std::mt19937 rng(3);
  for (int i = 0; i < 300; ++i) {
    if (i % 17 == 5) {
      // The false sync has 7 as its fourth byte, so Hdr::Parse rejects it. The scan then resumes 4
      // bytes on, at the 0x22, and the unit that follows is not hidden.
      s.insert(s.end(), {0x11, 0xAB, 0xCD, 9, 7, 0x22});  // junk with a false sync
    }
    // Lengths run from 4, a header alone, to 253, which still fits the one-byte length field.
    uint32_t len = 4 + rng() % 250;
    units->push_back({s.size(), len});
    s.insert(s.end(), {0xAB, 0xCD, static_cast<uint8_t>(len), 0});
    // Payload bytes are 0x10 to 0x16, never AB, so no sync can appear inside a unit.
    for (uint32_t k = 4; k < len; ++k) s.push_back(0x10 + k % 7);
  }
  return s;
}

TEST(ScanCycle, FindsEveryUnitWhateverThePieceSizes) {
  std::vector<std::pair<uint64_t, uint32_t>> expect;
  std::vector<uint8_t> s = MakeStream(&expect);
  // The sizes cover headers split across pushes, units that span many pushes, changing pieces and
  // the whole stream in one push.
  const std::vector<std::vector<size_t>> piecings = {{4096}, {1}, {3}, {7, 1, 250, 13}, {1000000}};
  for (const auto& pieces : piecings) {
    vektest::ScanDriver<fakecodec::FastParser, fakecodec::Consumer, fakecodec::Stream> d;
    vektest::PushInPieces(d, s, pieces);
    ASSERT_EQ(d.units().size(), expect.size()) << "piece " << pieces[0];
    EXPECT_EQ(d.units()[0].first, pieces[0] >= 4);  // the first piece holds a header
    for (size_t i = 0; i < expect.size(); ++i) {
      EXPECT_EQ(d.units()[i].position, expect[i].first);
      EXPECT_EQ(d.units()[i].length, expect[i].second);
      // Only an event of the first call is marked; tiny first pieces hold none.
      if (i > 0) {
        EXPECT_FALSE(d.units()[i].first);
      }
    }
  }
}

TEST(ScanCycle, ListenerSeesEventAndState) {
  struct L : SPL::BaseNotify {
    void OnNotify(SPL::StreamStateHelper* s) override {
      auto* st = static_cast<SPL::StreamState<fakecodec::E_FakeState>*>(s);
      auto* e = dynamic_cast<SPL::BaseEventParser<fakecodec::Hdr>*>(st->GetEvent());
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(st->state, fakecodec::FakeState_Unit);
      // The length is copied out because the header is reused for the next unit.
      lengths.push_back(e->header->length);
    }
    std::vector<uint32_t> lengths;
  } l;
  std::vector<std::pair<uint64_t, uint32_t>> expect;
  std::vector<uint8_t> s = MakeStream(&expect);
  vektest::ScanDriver<fakecodec::FastParser, fakecodec::Consumer, fakecodec::Stream> d;
  d.stream().Subscribe(&l);
  // Many units straddle a 333-byte boundary, and each must still be published exactly once.
  vektest::PushInPieces(d, s, {333});
  ASSERT_EQ(l.lengths.size(), expect.size());
  EXPECT_EQ(l.lengths[10], expect[10].second);
}

}  // namespace
