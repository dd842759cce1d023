// The end of a video stream whose last bytes the parser cannot take: a stream cut inside a
// NAL unit that asks for more bytes than ever arrive (an SEI message longer than what is
// left). Its start code is never dispatched, so nothing but the end of the stream closes the
// access unit before it, and that unit must take every byte received, also when the cut
// unit runs across the physical end of the ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/input/input_test_util.h"
#include "tests/support/fixtures.h"

namespace {

// An SEI NAL unit holding one user_data_unregistered message that announces `declared`
// payload bytes of which only `present` follow: the stream ends inside it. The payload
// bytes hold no zero, so no start code and no emulation prevention are needed.
std::vector<uint8_t> CutSei(uint32_t declared, uint32_t present) {
  std::vector<uint8_t> n = {0x00, 0x00, 0x01, 0x06, 0x05};
  uint32_t size = declared;
  while (size >= 255) {
    n.push_back(0xFF);
    size -= 255;
  }
  n.push_back(static_cast<uint8_t>(size));
  for (uint32_t i = 0; i < present; ++i) n.push_back(static_cast<uint8_t>(0x51 + i % 0x2D));
  return n;
}

struct EosRun {
  vektest::Recorder rec;
  std::vector<uint8_t> copied;
  bool wrapped_at_end = false;  // the unparsed bytes ran across the physical end
  int32_t tail_at_end = 0;      // of which this many lay before it
};

// Pushes `bytes` in 4096-byte pieces into a manager with the given ring, parsing and copying
// out every published unit after each piece, then ends the stream and copies out the rest.
void Feed(const std::vector<uint8_t>& bytes, uint32_t ring, EosRun* r) {
  CParserManager m(ring, kRingReserve, &r->rec, vektest::Settings(10), kAUQueueCapacity);
  size_t read = 0;
  auto drain = [&] {
    for (; read < r->rec.aus.size(); ++read) {
      const au_struct& au = r->rec.aus[read];
      std::vector<uint8_t> buf(au.size);
      ASSERT_EQ(m.ReadAUData(buf.data(), au.size, au.position), 0u) << "unit " << read;
      r->copied.insert(r->copied.end(), buf.begin(), buf.end());
    }
  };
  for (size_t off = 0; off < bytes.size();) {
    const size_t n = std::min<size_t>(
        {4096, bytes.size() - off, static_cast<size_t>(std::max(m.GetFreeBytes(), 0))});
    ASSERT_GT(n, 0u) << "the ring filled up at " << off;
    vek_block_info b = vektest::Block(static_cast<int32_t>(n));
    ASSERT_EQ(m.PushInputData(&b, bytes.data() + off), static_cast<int32_t>(n));
    off += n;
    if (r->rec.inits.empty()) {
      m.Initialize(kDetectVideo);
    } else {
      ASSERT_EQ(m.ProcessInput(0), 0u);
    }
    drain();
    if (testing::Test::HasFatalFailure()) return;
  }
  ASSERT_EQ(m.ProcessInput(0), 0u);
  RingBlock rest;
  uint8_t wrapped = 0;
  ASSERT_EQ(m.GetReadBlock(&rest, &wrapped), 0u);
  r->wrapped_at_end = wrapped != 0;
  r->tail_at_end = rest.length;
  ASSERT_EQ(m.EndOfStream(), 0u);
  drain();
}

// A cut SEI at the end of an H.264 stream, its first bytes (at least the ring's reserve) in
// front of the physical end and the rest behind it: the last access unit ends at the end of
// the input, and the units copied out are the stream from the first unit on.
TEST(VideoEndOfStream, CutUnitAcrossThePhysicalEndJoinsTheLastAccessUnit) {
  VEK_REQUIRE_FIXTURE(path, "h264-high-320x240-25p.h264");
  const std::vector<uint8_t> stream = vektest::ReadFile(path);
  for (uint32_t present : {400u, 1500u}) {
    std::vector<uint8_t> bytes = stream;
    const std::vector<uint8_t> sei = CutSei(present + 900, present);
    bytes.insert(bytes.end(), sei.begin(), sei.end());
    const uint64_t cut = stream.size();  // where the cut unit begins
    // Rings whose physical end, after k turns, lies `before` bytes behind the cut unit's
    // first byte (bytes land at reserve + position modulo the ring's data size).
    for (uint32_t turns : {1u, 2u, 4u}) {
      for (uint32_t before : {kRingReserve, 2 * kRingReserve + 7, present - 40}) {
        const uint64_t data = (cut + before) / turns;
        const uint32_t ring = static_cast<uint32_t>(data) + kRingReserve;
        SCOPED_TRACE(testing::Message() << "present " << present << " ring " << ring << " turns "
                                        << turns << " before " << before);
        EosRun r;
        Feed(bytes, ring, &r);
        if (HasFatalFailure()) return;
        ASSERT_EQ(r.rec.inits.size(), 1u);
        ASSERT_FALSE(r.rec.aus.empty());
        // The case is the one meant: the cut unit waits across the physical end, at least a
        // reserve's worth of it in front (a shorter tail is joined in the reserve).
        EXPECT_TRUE(r.wrapped_at_end);
        EXPECT_GE(r.tail_at_end, static_cast<int32_t>(kRingReserve));
        EXPECT_LT(static_cast<uint64_t>(r.tail_at_end), sei.size());
        const au_struct& last = r.rec.aus.back();
        EXPECT_EQ(last.position + last.size, bytes.size());
        const std::vector<uint8_t> tail(bytes.begin() + static_cast<long>(r.rec.aus[0].position),
                                        bytes.end());
        EXPECT_TRUE(r.copied == tail) << "payloads copied out of the ring differ from the input";
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
