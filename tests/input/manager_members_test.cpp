// Parts of the parser manager that the muxer's own path does not reach: the PCM sample
// reordering with its scratch buffer, the PCM consumer's publishing of frames with times set
// by the caller, and the detectors and splitter slot the manager carries.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "input/consumers/consumer_pcm.h"
#include "input/input_records.h"
#include "input/manager/parser_manager.h"
#include "tests/input/input_test_util.h"
#include "tests/support/fixtures.h"

using namespace vektest;

namespace {

// What the manager keeps to itself, for the checks below.
class OpenManager : public CParserManager {
 public:
  using CParserManager::CParserManager;
  const uint8_t* ReorderBuffer() const { return reorderBuffer; }
  const SPL_H263::H263StreamDescriptor& H263() const { return h263Detector; }
  const MVCViewSplitter* Splitter() const { return mvcSplitter; }
};

// Channel-after-channel blocks: channel c's sample i holds bytes (c, i, k).
std::vector<uint8_t> Planar(uint32_t channels, uint32_t samples, uint32_t bytes) {
  std::vector<uint8_t> v;
  for (uint32_t c = 0; c < channels; ++c) {
    for (uint32_t i = 0; i < samples; ++i) {
      for (uint32_t k = 0; k < bytes; ++k) v.push_back(static_cast<uint8_t>(c * 64 + i * 4 + k));
    }
  }
  return v;
}

std::vector<uint8_t> Interleaved(uint32_t channels, uint32_t samples, uint32_t bytes) {
  std::vector<uint8_t> v;
  for (uint32_t i = 0; i < samples; ++i) {
    for (uint32_t c = 0; c < channels; ++c) {
      for (uint32_t k = 0; k < bytes; ++k) v.push_back(static_cast<uint8_t>(c * 64 + i * 4 + k));
    }
  }
  return v;
}

TEST(ReorderPCMSamples, InterleavesChannelBlocks) {
  struct Case {
    uint32_t channels;
    int32_t bits;
    uint32_t bytes;  // per sample
  };
  const Case cases[] = {{2, 16, 2}, {6, 16, 2}, {2, 24, 3}, {3, 20, 3}, {1, 24, 3}};
  Recorder rec;
  OpenManager m(4096, 128, &rec, Settings(), kAUQueueCapacity);
  EXPECT_EQ(m.ReorderBuffer(), nullptr);  // allocated on first use
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels * 100 + c.bits);
    std::vector<uint8_t> data = Planar(c.channels, 10, c.bytes);
    const uint32_t size = static_cast<uint32_t>(data.size());
    EXPECT_EQ(m.ReorderPCMSamples(data.data(), size, c.channels, c.bits), size);
    EXPECT_EQ(data, Interleaved(c.channels, 10, c.bytes));
  }
  EXPECT_NE(m.ReorderBuffer(), nullptr);
}

TEST(ReorderPCMSamples, SizesThatHoldNoWholeSamples) {
  Recorder rec;
  OpenManager m(4096, 128, &rec, Settings(), kAUQueueCapacity);
  // Two 24-bit channels of 3 samples and 1 byte left over each (blocks of 10 bytes), then a
  // trailing byte: the whole samples are interleaved, the rest stays where it was.
  std::vector<uint8_t> data;
  for (uint32_t c = 0; c < 2; ++c) {
    const std::vector<uint8_t> block = Planar(1, 3, 3);
    for (uint8_t b : block) data.push_back(static_cast<uint8_t>(b + c * 64));
    data.push_back(0xEE);
  }
  data.push_back(0xDD);
  const std::vector<uint8_t> before = data;
  ASSERT_EQ(m.ReorderPCMSamples(data.data(), 21, 2, 24), 18u);
  const std::vector<uint8_t> want = Interleaved(2, 3, 3);
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 18), want);
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 18, data.end()),
            std::vector<uint8_t>(before.begin() + 18, before.end()));

  // Refusals leave the bytes unchanged.
  std::vector<uint8_t> small = Planar(2, 4, 2);
  const std::vector<uint8_t> kept = small;
  EXPECT_EQ(m.ReorderPCMSamples(small.data(), 16, 0, 16), 0u);  // no channel
  EXPECT_EQ(m.ReorderPCMSamples(small.data(), 16, 2, 8), 0u);   // a depth it does not know
  EXPECT_EQ(m.ReorderPCMSamples(small.data(), 16, 2, 32), 0u);
  EXPECT_EQ(m.ReorderPCMSamples(small.data(), 3, 2, 16), 0u);  // less than one sample each
  EXPECT_EQ(m.ReorderPCMSamples(nullptr, 16, 2, 16), 0u);
  EXPECT_EQ(small, kept);
}

TEST(ReorderPCMSamples, AtMostTheScratchBuffer) {
  Recorder rec;
  OpenManager m(4096, 128, &rec, Settings(), kAUQueueCapacity);
  // Two 16-bit channels of 24,024 samples (half the buffer), then eight 24-bit channels of
  // 8,008 samples: the buffer exactly.
  std::vector<uint8_t> whole = Planar(2, 24024, 2);
  for (size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<uint8_t>(i * 13 + i / 7);
  const std::vector<uint8_t> planar = whole;
  ASSERT_EQ(whole.size(), kReorderBufferSize / 2);
  ASSERT_EQ(m.ReorderPCMSamples(whole.data(), kReorderBufferSize / 2, 2, 16),
            kReorderBufferSize / 2);
  const uint32_t per = kReorderBufferSize / 4;
  for (uint32_t i = 0; i < per / 2; ++i) {
    ASSERT_EQ(whole[i * 4 + 0], planar[i * 2]);
    ASSERT_EQ(whole[i * 4 + 1], planar[i * 2 + 1]);
    ASSERT_EQ(whole[i * 4 + 2], planar[per + i * 2]);
    ASSERT_EQ(whole[i * 4 + 3], planar[per + i * 2 + 1]);
  }
  std::vector<uint8_t> full(kReorderBufferSize, 1);
  EXPECT_EQ(m.ReorderPCMSamples(full.data(), kReorderBufferSize, 8, 24), kReorderBufferSize);
  // One sample more than the buffer holds: refused, nothing rewritten.
  std::vector<uint8_t> big = Planar(2, 10, 2);
  big.resize(kReorderBufferSize + 4, 7);
  big[0] = 9;
  const std::vector<uint8_t> kept = big;
  EXPECT_EQ(m.ReorderPCMSamples(big.data(), kReorderBufferSize + 4, 2, 16), 0u);
  EXPECT_EQ(big, kept);
}

TEST(PcmConsumer, PushFrameWithTimesSetByTheCaller) {
  TimestampQueue* queue = QueueCreate<TimestampEntry>(16);
  ASSERT_NE(queue, nullptr);
  {
    Recorder rec;
    CEventConsumerPCM pcm(queue);
    pcm.Subscribe(&rec);
    PcmFraming f;
    f.groupBytes = 4;
    f.format.sample_rate = 48000;
    pcm.SetFraming(f);
    // The caller's pts stays; no lookup in the (empty) queue moves it.
    au_struct au;
    au.Clear();
    au.size = 320;
    au.position = 1000;
    au.pts = 777;
    au.duration = 55;
    au.pic_order_cnt = 12;
    pcm.PushFrame(&au);
    ASSERT_EQ(rec.aus.size(), 1u);
    const au_struct& got = rec.aus[0];
    EXPECT_EQ(got.pts, 777);
    EXPECT_EQ(got.dts, 777);
    EXPECT_EQ(got.size, 320u);
    EXPECT_EQ(got.payload_size, 320u);
    EXPECT_EQ(got.position, 1000u);
    EXPECT_EQ(got.picture_type, 4);
    EXPECT_EQ(got.flags, 0u);
    EXPECT_EQ(got.pic_order_cnt, 0u);  // cleared with everything else
    // The framing stays the consumer's; the next unit starts behind this one.
    EXPECT_EQ(pcm.GetFraming().groupBytes, 4u);
    pcm.FlushTo(1400);
    ASSERT_EQ(rec.aus.size(), 2u);
    EXPECT_EQ(rec.aus[1].position, 1320u);
    EXPECT_EQ(rec.aus[1].size, 80u);
    pcm.Unsubscribe(&rec);
  }
  QueueDestroy(queue);
}

// The H.263 detector lives with the manager but no set-up uses it: an H.263 stream is not
// recognised as any input, and the detector has seen nothing. No two-view splitter is made
// for an H.264 stream.
TEST(ManagerMembers, H263DetectorAndSplitterSlot) {
  VEK_REQUIRE_FIXTURE(h263, "h263-qcif-176x144-15p.h263");
  const std::vector<uint8_t> bytes = ReadFile(h263);
  Recorder rec;
  OpenManager m(kRingSizeVideo, kRingReserve, &rec, Settings(), kAUQueueCapacity);
  EXPECT_FALSE(m.H263().IsDetected());
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(bytes.size(), 200000));
  vek_block_info b = Block(static_cast<int32_t>(n));
  ASSERT_EQ(m.PushInputData(&b, bytes.data()), static_cast<int32_t>(n));
  m.Initialize(kDetectVideo);
  m.EndOfStream();
  EXPECT_TRUE(rec.inits.empty());
  EXPECT_FALSE(m.H263().IsDetected());
  EXPECT_EQ(m.H263().privateSize, 0u);
  EXPECT_EQ(m.Splitter(), nullptr);

  VEK_REQUIRE_FIXTURE(h264, "h264-high-320x240-25p.h264");
  const std::vector<uint8_t> avc = ReadFile(h264);
  Recorder rec2;
  OpenManager v(kRingSizeVideo, kRingReserve, &rec2, Settings(), kAUQueueCapacity);
  const uint32_t an = static_cast<uint32_t>(std::min<size_t>(avc.size(), 200000));
  vek_block_info ab = Block(static_cast<int32_t>(an));
  ASSERT_EQ(v.PushInputData(&ab, avc.data()), static_cast<int32_t>(an));
  ASSERT_EQ(v.Initialize(kDetectVideo), 0u);
  ASSERT_EQ(rec2.inits.size(), 1u);
  EXPECT_EQ(v.IsMVC(), 0u);
  EXPECT_EQ(v.Splitter(), nullptr);
}

}  // namespace
