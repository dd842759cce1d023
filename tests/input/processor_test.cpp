// The parser processor over a tiny test codec (unit: AB CD LEN 00 and LEN - 4 payload
// bytes): consumed and pending counts, units longer than the buffer, refused sync points,
// the first flag and a payload that runs on beyond the buffer; a start-code codec's payload
// scanned once however many calls it takes to reach the next start code.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "input/parser_processor.h"
#include "spl/h264/h264_parser.h"
#include "tests/spl/base/fake_codec.h"

namespace {

using Processor =
    SPL::ParserProcessor<fakecodec::FastParser, fakecodec::Consumer, fakecodec::Stream>;

struct Seen {
  uint64_t position;
  bool first;
};

class Log : public SPL::BaseNotify {
 public:
  void OnNotify(SPL::StreamStateHelper* s) override {
    seen.push_back({s->GetEvent()->GetPosition(), s->GetEvent()->IsFirst()});
  }
  std::vector<Seen> seen;
};

std::vector<uint8_t> Unit(uint8_t len, uint8_t fill = 0x11) {
  std::vector<uint8_t> u(len, fill);
  u[0] = 0xAB;
  u[1] = 0xCD;
  u[2] = len;
  u[3] = 0;
  return u;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct ProcessorTest : testing::Test {
  void SetUp() override { p.stream.Subscribe(&log); }
  void TearDown() override { p.stream.Unsubscribe(&log); }
  Processor p;
  Log log;
};

TEST_F(ProcessorTest, BufferWithoutSyncKeepsItsLastHeaderBytes) {
  std::vector<uint8_t> junk(50, 0x22);
  p.Process(1000, junk.data(), 50, 0);
  EXPECT_EQ(p.GetConsumedBytes(), 46u);
  EXPECT_EQ(p.GetPendingBytes(), 0);
  EXPECT_TRUE(log.seen.empty());
  EXPECT_EQ(p.stream.skipped, 46u);
  p.Process(1046, junk.data(), 3, 0);
  EXPECT_EQ(p.GetConsumedBytes(), 0u);
}

TEST_F(ProcessorTest, UnitLongerThanTheBufferLeavesPendingBytes) {
  const auto unit = Unit(200);
  p.Process(1000, unit.data(), 120, 0);
  ASSERT_EQ(log.seen.size(), 1u);
  EXPECT_EQ(log.seen[0].position, 1000u);
  EXPECT_EQ(p.GetConsumedBytes(), 120u);
  EXPECT_EQ(p.GetPendingBytes(), 80);
  EXPECT_EQ(p.unitEnd, 1200u);
  // A call of size 0 changes nothing.
  p.Process(1120, unit.data(), 0, 0);
  EXPECT_EQ(p.GetConsumedBytes(), 0u);
  EXPECT_EQ(p.GetPendingBytes(), 80);
}

TEST_F(ProcessorTest, CallerThatPassedOverThePendingBytesOffersFromTheUnitEnd) {
  const auto unit = Unit(200);
  p.Process(1000, unit.data(), 120, 0);
  const auto next = Unit(16);
  p.Process(1200, next.data(), 16, 0);
  ASSERT_EQ(log.seen.size(), 2u);
  EXPECT_EQ(log.seen[1].position, 1200u);
  EXPECT_EQ(p.GetConsumedBytes(), 16u);
  EXPECT_EQ(p.GetPendingBytes(), 0);
}

TEST_F(ProcessorTest, CallerThatOffersFromTheConsumedPositionHasThePendingBytesSkipped) {
  const auto all = Cat({Unit(200), Unit(16)});
  p.Process(1000, all.data(), 120, 0);
  p.Process(1120, all.data() + 120, 96, 0);
  ASSERT_EQ(log.seen.size(), 2u);
  EXPECT_EQ(log.seen[1].position, 1200u);
  EXPECT_EQ(p.GetConsumedBytes(), 96u);
}

TEST_F(ProcessorTest, RefusedSyncPointEndsTheConsumedBytes) {
  std::vector<uint8_t> bad = {0xAB, 0xCD, 0x05, 0x01};  // fourth byte not 00: no unit
  const auto all = Cat({Unit(8), bad, std::vector<uint8_t>(10, 0x33)});
  p.Process(0, all.data(), static_cast<int32_t>(all.size()), 0);
  EXPECT_EQ(log.seen.size(), 1u);
  EXPECT_EQ(p.GetConsumedBytes(), 8u);
}

TEST_F(ProcessorTest, OnlyTheFirstEventOfACallIsMarkedFirst) {
  const auto all = Cat({Unit(8), Unit(8), Unit(8)});
  p.Process(0, all.data(), static_cast<int32_t>(all.size()), 1);
  ASSERT_EQ(log.seen.size(), 3u);
  EXPECT_TRUE(log.seen[0].first);
  EXPECT_FALSE(log.seen[1].first);
  EXPECT_FALSE(log.seen[2].first);
  p.Process(24, all.data(), 8, 0);
  ASSERT_EQ(log.seen.size(), 4u);
  EXPECT_FALSE(log.seen[3].first);
}

// A stream whose units carry a payload of known length beyond the 8-byte header, taken
// through OnPayload, as program-stream packets do.
class PayloadStream : public fakecodec::Stream {
 public:
  bool OnHdr(SPL::BaseEventParser<fakecodec::Hdr>* e, PayloadResult* r) override {
    Publish(e, fakecodec::FakeState_Unit);
    const uint32_t inBuffer = e->GetSize() - 8;
    const uint32_t take = inBuffer < payload ? inBuffer : payload;
    r->consumed = 8 + take;
    r->remaining = payload - take;
    r->consumer = r->remaining ? this : nullptr;
    return true;
  }
  bool OnPayload(uint64_t, const uint8_t*, uint32_t size, PayloadResult* r, uint8_t) override {
    const uint32_t take = size < r->remaining ? size : r->remaining;
    payloadCalls.push_back(take);
    r->consumed = take;
    r->remaining -= take;
    if (!r->remaining) r->consumer = nullptr;
    return true;
  }
  uint32_t payload = 0;
  std::vector<uint32_t> payloadCalls;
};

TEST(ProcessorPayload, PayloadBeyondTheBufferGoesToTheStreamBeforeAnyScan) {
  SPL::ParserProcessor<fakecodec::FastParser, fakecodec::Consumer, PayloadStream> p;
  Log log;
  p.stream.Subscribe(&log);
  p.stream.payload = 3000 + 92;
  std::vector<uint8_t> first = Unit(8);
  first.resize(100, 0x44);
  p.Process(0, first.data(), 100, 0);
  EXPECT_EQ(p.GetConsumedBytes(), 100u);
  EXPECT_EQ(p.payloadResult.remaining, 3000u);
  std::vector<uint8_t> more(2000, 0xAB);  // sync-like bytes that are payload
  p.Process(100, more.data(), 2000, 0);
  EXPECT_EQ(p.GetConsumedBytes(), 2000u);
  EXPECT_EQ(log.seen.size(), 1u);
  auto last = Cat({std::vector<uint8_t>(1000, 0xAB), Unit(8)});
  p.Process(2100, last.data(), static_cast<int32_t>(last.size()), 0);
  ASSERT_EQ(log.seen.size(), 2u);
  EXPECT_EQ(log.seen[1].position, 3100u);
  EXPECT_EQ(p.stream.payloadCalls, (std::vector<uint32_t>{2000, 1000}));
  p.stream.Unsubscribe(&log);
}

// Counts the bytes its scans test (up to the hit, or the whole range without one).
struct CountingH264Parser : SPL_H264::H264Parser {
  const uint8_t* ScanForSync(const uint8_t* p, const uint8_t* last) const override {
    const uint8_t* hit = SPL_H264::H264Parser::ScanForSync(p, last);
    scanned += static_cast<uint64_t>((hit ? hit : last) - p) + 1;
    return hit;
  }
  mutable uint64_t scanned = 0;
};

// A start-code codec's unit length is its start code, so what follows a header comes back
// with every call until the next start code arrives; it is scanned once all the same, and
// the units found are those of one call over the whole stream.
TEST(ProcessorRescan, PayloadUpToTheNextStartCodeIsScannedOnce) {
  std::vector<uint8_t> stream;
  const std::vector<uint8_t> aud = {0, 0, 1, 9, 0xF0};
  for (int k = 0; k < 10; ++k) {
    stream.insert(stream.end(), aud.begin(), aud.end());
    stream.insert(stream.end(), 100000 + 37 * k, 0xFF);
  }
  stream.insert(stream.end(), aud.begin(), aud.end());
  for (size_t piece : {size_t{4096}, size_t{1000}, size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    SPL::ParserProcessor<CountingH264Parser, SPL_H264::H264ParserConsumer, SPL_H264::H264Stream> p;
    Log log;
    p.stream.Subscribe(&log);
    // Offered as the parser manager does: from the parse point to the end of the bytes in.
    uint64_t parsed = 0;
    for (size_t end = piece;; end += piece) {
      end = std::min(end, stream.size());
      p.Process(parsed, stream.data() + parsed, static_cast<int32_t>(end - parsed), 0);
      parsed += p.GetConsumedBytes();
      if (end == stream.size()) break;
    }
    ASSERT_EQ(log.seen.size(), 11u);
    for (size_t k = 0, at = 0; k < 11; ++k) {
      EXPECT_EQ(log.seen[k].position, at);
      at += aud.size() + 100000 + 37 * k;
    }
    EXPECT_LE(p.parser.scanned, stream.size() + 4 * (stream.size() / piece + 1));
    p.stream.Unsubscribe(&log);
  }
}

}  // namespace
