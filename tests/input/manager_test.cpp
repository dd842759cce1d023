// The parser manager with hand-made streams: input refusal and timestamp entries, host
// streams that run dry, queued units read out, failed set-ups, frames of several blocks,
// bytes of no codec, cut and changing streams, and host times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "spl/base/spl_alloc.h"
#include "tests/input/input_test_util.h"
#include "tests/spl/ac3/audio_test_util.h"
#include "tests/spl/dts/dts_test_frames.h"
#include "tests/support/fixtures.h"

using namespace vektest;

namespace {

// ADTS frame: MPEG-4 LC, with the given frame length and raw-block count, without a CRC
// unless asked for.
std::vector<uint8_t> AdtsFrame(uint32_t sfi, uint32_t channels, uint32_t length,
                               uint32_t raw_blocks, bool crc = false) {
  Bits b;
  b.Put(0xFFF, 12).Put(0, 1).Put(0, 2).Put(crc ? 0 : 1, 1).Put(1, 2).Put(sfi, 4).Put(0, 1);
  b.Put(channels, 3).Put(0, 4).Put(length, 13).Put(0x7FF, 11).Put(raw_blocks - 1, 2);
  return b.PadTo(length).bytes();
}

// E-AC-3 independent frame at 48 kHz, stereo, with numblkscod and frmsiz.
std::vector<uint8_t> Eac3Frame(uint32_t numblkscod, uint32_t frmsiz) {
  Bits b;
  b.Bytes({0x0B, 0x77}).Put(0, 2).Put(0, 3).Put(frmsiz, 11).Put(0, 2).Put(numblkscod, 2);
  b.Put(2, 3).Put(0, 1).Put(16, 5).Put(27, 5).Put(0, 1).Put(0, 1).Put(1, 1).Put(5, 3);
  return b.PadTo((frmsiz + 1) * 2).bytes();
}

std::vector<uint8_t> Repeat(const std::vector<uint8_t>& frame, int n) {
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

void ExpectSteadySteps(const PumpResult& r, size_t frames, uint32_t frame_bytes, double ticks) {
  ASSERT_EQ(r.rec.inits.size(), 1u);
  ASSERT_EQ(r.rec.aus.size(), frames);
  double t = 0;
  for (size_t i = 0; i < frames; ++i) {
    if (i) t += ticks;
    EXPECT_EQ(r.rec.aus[i].position, i * frame_bytes) << i;
    EXPECT_EQ(r.rec.aus[i].size, frame_bytes) << i;
    EXPECT_EQ(r.rec.aus[i].pts, static_cast<int64_t>(t)) << i;
  }
}

// Frames that carry several raw data blocks last as long as all of them.
TEST(ManagerTiming, AdtsFramesWithSeveralRawBlocks) {
  for (uint32_t blocks : {1u, 2u, 4u}) {
    SCOPED_TRACE(blocks);
    auto bytes = Repeat(AdtsFrame(3, 2, 300, blocks), 20);
    PumpOptions opt;
    opt.pieces = {1000};
    auto r = Pump(bytes, opt);
    ExpectSteadySteps(*r, 20, 300, 27000000.0 / 48000 * 1024 * blocks);
    ASSERT_EQ(r->rec.inits.size(), 1u);
    EXPECT_EQ(r->rec.inits[0].stream_type, 143);
    EXPECT_EQ(r->rec.inits[0].frame_duration, 1024 * 10000000LL / 48000 * blocks);
    EXPECT_EQ(r->rec.inits[0].frame_size, 300u);
    EXPECT_EQ(r->rec.inits[0].byte_rate_valid, 0);
  }
}

// Each ADTS unit marks its frame's header (7 bytes, 9 with a CRC) for the containers to leave
// out; the payload left is the frame's raw data.
TEST(ManagerTiming, AdtsHeadersAreMarkedForTheContainers) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 12; ++i) {
    const auto frame = AdtsFrame(3, 2, 200 + i, 1, i % 3 == 1);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  PumpOptions opt;
  opt.pieces = {700};
  auto r = Pump(bytes, opt);
  ASSERT_EQ(r->rec.aus.size(), 12u);
  for (size_t i = 0; i < r->rec.aus.size(); ++i) {
    SCOPED_TRACE(i);
    const au_struct& au = r->rec.aus[i];
    EXPECT_EQ(au.size, 200 + i);
    EXPECT_EQ(au.PayloadOffset(), 0u);
    EXPECT_EQ(au.PayloadSize(), au.size);
    EXPECT_EQ(au.frame_header_length, i % 3 == 1 ? 9u : 7u);
  }
}

// E-AC-3 frames of 1, 2 and 3 blocks carry 256, 512 and 768 samples, not 1536.
TEST(ManagerTiming, Eac3FramesOfFewerBlocks) {
  for (uint32_t code : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(code);
    const uint32_t blocks = code == 3 ? 6 : code + 1;
    auto bytes = Repeat(Eac3Frame(code, 99), 30);
    PumpOptions opt;
    opt.pieces = {512};
    auto r = Pump(bytes, opt);
    ExpectSteadySteps(*r, 30, 200, 27000000.0 / 48000 * 256 * blocks);
    ASSERT_EQ(r->rec.inits.size(), 1u);
    EXPECT_EQ(r->rec.inits[0].stream_type, 151);
    EXPECT_EQ(r->rec.inits[0].sample_rate, 48000u);
    EXPECT_EQ(r->rec.inits[0].frame_duration, 256LL * blocks * 10000000 / 48000);
  }
}

TEST(ManagerInput, BlockLargerThanTheFreeRoomIsRefusedWhole) {
  Recorder rec;
  CParserManager m(1000, 128, &rec, Settings(), kAUQueueCapacity);
  std::vector<uint8_t> data(900, 1);
  vek_block_info b = TimedBlock(900, 5);
  EXPECT_EQ(m.PushInputData(&b, data.data()), 0);
  EXPECT_EQ(m.GetUsed(), 0u);
  EXPECT_EQ(QueueCount(m.GetTimestampQueue()), 0u);
  EXPECT_EQ(m.Initialize(0), 0u);  // nothing readable yet: "initialised", nothing created
  EXPECT_EQ(m.GetConsumer(), nullptr);
  EXPECT_TRUE(rec.inits.empty());
}

TEST(ManagerInput, TimedBlocksLeaveEntriesAtTheirFirstByte) {
  for (uint32_t format : {0u, 1u}) {
    SCOPED_TRACE(format);
    Recorder rec;
    CParserManager m(1 << 16, 128, &rec, Settings(0, format), kAUQueueCapacity);
    std::vector<uint8_t> data(5000, 0);
    vek_block_info untimed = Block(5000);
    ASSERT_EQ(m.PushInputData(&untimed, data.data()), 5000);
    EXPECT_EQ(QueueCount(m.GetTimestampQueue()), 0u);
    vek_block_info timed = TimedBlock(100, 777, 900);
    timed.dts_valid = 1;
    timed.dts = 700;
    ASSERT_EQ(m.PushInputData(&timed, data.data()), 100);
    TimestampEntry e;
    ASSERT_TRUE(QueuePeek(m.GetTimestampQueue(), 0, &e));
    EXPECT_EQ(e.position, 5000u);
    EXPECT_EQ(e.start, 777);
    EXPECT_EQ(e.stop, 900);
    EXPECT_EQ(e.hasDts, 1);
    EXPECT_EQ(e.dts, 700);
  }
}

// A host stream object over a byte vector that holds fewer bytes than the block announces.
struct HostStream {
  bufstream_tt bs{};
  std::vector<uint8_t> bytes;
  size_t offset = 0;
  HostStream() {
    bs.driver = this;
    bs.chunk_size = [](bufstream_tt*) -> uint32_t { return 64; };
    bs.copy_bytes = [](bufstream_tt* s, uint8_t* dst, uint32_t n) -> uint32_t {
      auto* self = static_cast<HostStream*>(s->driver);
      uint32_t k = static_cast<uint32_t>(std::min<size_t>(n, self->bytes.size() - self->offset));
      std::memcpy(dst, self->bytes.data() + self->offset, k);
      self->offset += k;
      return k;
    };
  }
};

TEST(ManagerInput, HostStreamPushedInChunksAndInTwoPieces) {
  Recorder rec;
  CParserManager m(1000, 128, &rec, Settings(), kAUQueueCapacity);
  HostStream host;
  for (int i = 0; i < 800; ++i) host.bytes.push_back(static_cast<uint8_t>(i * 7));
  vek_block_info first = Block(800);
  EXPECT_EQ(m.PushInputBlock(&first, &host.bs), 800u);
  EXPECT_EQ(m.ReleaseBytes(600), 600u);
  // 300 bytes announced across the physical end (72 before it), but the host has 250: the
  // 178 bytes it gave for the second piece are committed too.
  for (int i = 0; i < 250; ++i) host.bytes.push_back(static_cast<uint8_t>(200 + i));
  vek_block_info second = TimedBlock(300, 10);
  EXPECT_EQ(m.PushInputBlock(&second, &host.bs), 250u);
  EXPECT_EQ(m.GetUsed(), 450u);
  std::vector<uint8_t> back(250);
  ASSERT_EQ(m.CopyAt(back.data(), 250, 800), 0u);
  EXPECT_EQ(0, std::memcmp(back.data(), host.bytes.data() + 800, 250));
  TimestampEntry e;
  ASSERT_TRUE(QueuePeek(m.GetTimestampQueue(), 0, &e));
  EXPECT_EQ(e.position, 800u);
  // Program-stream input keeps no block times.
  CParserManager ps(1000, 128, &rec, Settings(0, 1), kAUQueueCapacity);
  host.offset = 0;
  vek_block_info timed = TimedBlock(100, 10);
  EXPECT_EQ(ps.PushInputBlock(&timed, &host.bs), 100u);
  EXPECT_EQ(QueueCount(ps.GetTimestampQueue()), 0u);
}

TEST(ManagerOutput, ReadAUDataCountsAgainstQueuedUnits) {
  Recorder rec;
  CParserManager m(4096, 128, &rec, Settings(), kAUQueueCapacity);
  std::vector<uint8_t> data(600, 9);
  vek_block_info b = Block(600);
  ASSERT_EQ(m.PushInputData(&b, data.data()), 600);
  for (uint32_t size : {100u, 100u, 400u}) {
    au_struct a;
    a.valid = 1;
    a.size = size;
    ASSERT_EQ(m.Push(a), 1u);
  }
  std::vector<uint8_t> out(600);
  ASSERT_EQ(m.ReadAUData(out.data(), 300, 0), 0u);
  ASSERT_EQ(m.Count(), 1);
  EXPECT_EQ(m.Peek(0)->size, 300u);
  EXPECT_EQ(m.ReadAUData(out.data(), 301, 0), 1u);  // only 300 bytes are held
  EXPECT_EQ(m.Count(), 1);
}

// The allocation hooks fail the n-th library allocation from the moment they are armed.
int g_fail_at = -1;
void* FailingMalloc(size_t size) {
  if (g_fail_at >= 0 && g_fail_at-- == 0) return nullptr;
  return std::malloc(size);
}

// A set-up that cannot create its processor, consumer or their subscriptions leaves
// nothing behind: a later call finds the stream again and publishes it once.
TEST(ManagerSetUp, FailedCreationLeavesNoHalfMadePair) {
  auto bytes = Repeat(Eac3Frame(3, 99), 30);
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    Recorder rec;
    CParserManager m(kRingSizeAudio, kRingReserve, &rec, Settings(), kAUQueueCapacity);
    vek_block_info b = Block(static_cast<int32_t>(bytes.size()));
    ASSERT_EQ(m.PushInputData(&b, bytes.data()), b.size);
    SplMallocFn saved = MallocHook;
    g_fail_at = n;
    MallocHook = FailingMalloc;
    const uint32_t first = m.Initialize(kDetectAudio);
    MallocHook = saved;
    g_fail_at = -1;
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(m.GetProcessor(), nullptr);
    EXPECT_EQ(m.GetConsumer(), nullptr);
    EXPECT_TRUE(rec.inits.empty());
    EXPECT_EQ(m.Initialize(kDetectAudio), 0u);
    ASSERT_EQ(rec.inits.size(), 1u);
    EXPECT_EQ(rec.inits[0].stream_type, 151);
    EXPECT_EQ(m.EndOfStream(), 0u);
    EXPECT_EQ(rec.aus.size(), 30u);
  }
}

TEST(ManagerBadInput, BytesOfNoCodecAreNeverDetected) {
  std::mt19937 rng(7);
  std::vector<uint8_t> junk(300000);
  for (auto& v : junk) v = static_cast<uint8_t>(rng());
  for (uint32_t hint : {0u, kDetectAudio}) {
    Recorder rec;
    CParserManager m(kRingSizeAudio, kRingReserve, &rec, Settings(), kAUQueueCapacity);
    for (size_t off = 0; off < junk.size(); off += 4096) {
      const size_t n = std::min<size_t>(4096, junk.size() - off);
      vek_block_info b = Block(static_cast<int32_t>(n));
      ASSERT_EQ(m.PushInputData(&b, junk.data() + off), static_cast<int32_t>(n));
      EXPECT_EQ(m.Initialize(hint), 1u);
    }
    EXPECT_EQ(m.EndOfStream(), 0u);
    EXPECT_EQ(m.GetConsumer(), nullptr);
    EXPECT_EQ(m.GetUsed(), 0u);  // the ring was reset
    EXPECT_TRUE(rec.inits.empty());
    EXPECT_TRUE(rec.aus.empty());
  }
}

// A short stream that the strict detectors never accept is found leniently at its end.
TEST(ManagerBadInput, ShortStreamIsFoundAtTheEnd) {
  auto bytes = AdtsFrame(3, 2, 300, 1);
  Recorder rec;
  CParserManager m(kRingSizeAudio, kRingReserve, &rec, Settings(), kAUQueueCapacity);
  vek_block_info b = Block(static_cast<int32_t>(bytes.size()));
  ASSERT_EQ(m.PushInputData(&b, bytes.data()), b.size);
  EXPECT_EQ(m.Initialize(kDetectAudio), 1u);
  EXPECT_EQ(m.EndOfStream(), 0u);
  ASSERT_EQ(rec.inits.size(), 1u);
  ASSERT_EQ(rec.aus.size(), 1u);
  EXPECT_EQ(rec.aus[0].size, 300u);
}

// A frame cut by the end of the input: its bytes form the last unit, up to the last byte.
TEST(ManagerBadInput, FrameCutByTheEndOfTheInput) {
  VEK_REQUIRE_FIXTURE(path, "ac3-5.1-48k-448k.ac3");
  auto bytes = ReadFile(path);
  const size_t frame = 1792;
  ASSERT_EQ(bytes.size() % frame, 0u);
  for (size_t cut : {size_t{700}, frame - 5, size_t{3}}) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> part(bytes.begin(), bytes.end() - static_cast<long>(cut));
    auto r = Pump(part, PumpOptions());
    const size_t whole = part.size() / frame;
    const size_t rest = part.size() % frame;
    ASSERT_EQ(r->rec.aus.size(), whole + (rest >= 10 ? 1 : 0));
    uint64_t end = 0;
    for (const au_struct& au : r->rec.aus) {
      EXPECT_EQ(au.position, end);
      end += au.size;
    }
    EXPECT_EQ(end, part.size());
    EXPECT_TRUE(r->copied == part);
  }
}

// A stream whose sample rate and channels change part way: the description stays the first
// one, the units tile the input and the times follow each part's frame duration.
TEST(ManagerBadInput, ParametersChangingMidStream) {
  VEK_REQUIRE_FIXTURE(a, "aac-lc-mono-44k.aac");
  VEK_REQUIRE_FIXTURE(b, "aac-lc-stereo-48k.aac");
  auto bytes = ReadFile(a);
  const size_t first_part = bytes.size();
  auto more = ReadFile(b);
  bytes.insert(bytes.end(), more.begin(), more.end());
  const auto pa = ProbeAudio(a), pb = ProbeAudio(b);
  auto r = Pump(bytes, PumpOptions());
  ASSERT_EQ(r->rec.inits.size(), 1u);
  EXPECT_EQ(r->rec.inits[0].sample_rate, 44100u);
  ASSERT_EQ(r->rec.aus.size(), pa.packets.size() + pb.packets.size());
  uint64_t end = 0;
  for (size_t i = 0; i < r->rec.aus.size(); ++i) {
    const au_struct& au = r->rec.aus[i];
    EXPECT_EQ(au.position, end);
    end += au.size;
    if (i == 0) continue;
    const int64_t step = au.pts - r->rec.aus[i - 1].pts;
    // A unit's time is the previous one's plus the duration known when it is cut, which is
    // already its own frame's.
    const bool second = au.position >= first_part;
    EXPECT_NEAR(static_cast<double>(step), second ? 576000.0 : 27e6 / 44100 * 1024, 1.0) << i;
  }
  EXPECT_EQ(end, bytes.size());
}

// DTS-HD frames (extension substreams without a core) parse only when the whole frame is
// in view. Frames that straddle the physical end of small rings, with tails longer than the
// wrap reserve, are offered joined with the bytes after the wrap instead of stalling.
TEST(ManagerWrap, WholeFrameCodecAcrossThePhysicalEnd) {
  dtstest::SubstreamFields f;
  f.fsize = 2000;
  const auto bytes = Repeat(dtstest::Substream(f), 80);
  for (uint32_t k = 0; k < 24; ++k) {
    const uint32_t ring = 20000 + k * 613;
    SCOPED_TRACE(ring);
    PumpOptions opt;
    opt.ring_size = ring;
    opt.pieces = {4096, 1000};
    auto r = Pump(bytes, opt);
    ASSERT_FALSE(r->stalled);
    ASSERT_EQ(r->rec.inits.size(), 1u);
    const init_struct& d = r->rec.inits[0];
    EXPECT_EQ(d.stream_type, 172);
    EXPECT_EQ(d.profile, 1u);
    EXPECT_EQ(d.frame_size, 2000u);
    EXPECT_EQ(d.channels, 6u);
    EXPECT_EQ(d.bits_per_sample, 24);
    ExpectSteadySteps(*r, 80, 2000, static_cast<double>(d.frame_duration) * 2.7);
    EXPECT_TRUE(r->copied == bytes);
    if (HasFailure()) return;
  }
}

// Host times override the counted ones: a unit takes the times of the last block that
// began at or before its first byte; units without a new block continue by frame duration.
TEST(ManagerTiming, HostTimesOfTheBlocks) {
  VEK_REQUIRE_FIXTURE(path, "ac3-stereo-48k-192k.ac3");
  auto bytes = ReadFile(path);
  for (size_t piece : {size_t{4096}, size_t{333}}) {
    SCOPED_TRACE(piece);
    PumpOptions opt;
    opt.pieces = {piece};
    opt.block = [](size_t off, size_t n) {
      vek_block_info b =
          TimedBlock(static_cast<int32_t>(n), 1000000 + static_cast<int64_t>(off) * 100,
                     1000000 + static_cast<int64_t>(off) * 100 + 5000);
      b.dts_valid = 1;
      b.dts = b.pts - 10;
      return b;
    };
    auto r = Pump(bytes, opt);
    ASSERT_FALSE(r->rec.aus.empty());
    const double ticks = 27000000.0 / 48000 * 1536;
    double last = -1;
    uint64_t prev_start = 0;
    for (size_t i = 0; i < r->rec.aus.size(); ++i) {
      const au_struct& au = r->rec.aus[i];
      // The last block start at or before the unit, if it lies after the previous unit's.
      const uint64_t block = au.position / piece * piece;
      const bool fresh = i == 0 || block > prev_start;
      int64_t want;
      if (fresh) {
        last = 1000000.0 + static_cast<double>(block) * 100;
        want = static_cast<int64_t>(last);
        EXPECT_EQ(au.duration, 5000) << i;
        EXPECT_EQ(au.source_dts, want - 10) << i;
      } else {
        last += ticks;
        want = static_cast<int64_t>(last);
      }
      EXPECT_EQ(au.pts, want) << i;
      EXPECT_EQ(au.dts, au.pts);
      prev_start = au.position;
      if (HasFailure()) break;
    }
  }
}

}  // namespace
