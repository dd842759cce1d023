// The PES packet header parse and the PES stream detector: hand-built headers at their size
// limits, and ffmpeg's program-stream fixtures.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "spl/ps/ps_pes_packet.h"
#include "tests/spl/base/scan_oracle.h"
#include "tests/support/fixtures.h"

using SPL_PS::PESParser;
using SPL_PS::PESStreamDescriptor;
using SPL_PS::PSPesPacket;

namespace {

enum Verdict { kValid, kRejected, kMoreData };

Verdict Parse(PSPesPacket& p, const std::vector<uint8_t>& b, uint8_t strict = 1) {
  if (p.Parse(b.data(), static_cast<uint32_t>(b.size()), strict)) return kValid;
  return p.NeedsMoreData() ? kMoreData : kRejected;
}

// An MPEG-2 video PES header with a PTS (flags2 0x80) and PES_header_data_length 5.
std::vector<uint8_t> VideoHeaderWithPts() {
  return {0, 0, 1, 0xE0, 0x07, 0xD0, 0x80, 0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01};
}

}  // namespace

TEST(PesPacket, SizesAndStreamIds) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint8_t strict;
    Verdict verdict;
  } cases[] = {
      {"8 bytes", {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80}, 1, kMoreData},
      {"9 bytes, no time stamps", {0, 0, 1, 0xE0, 0x07, 0xD0, 0x80, 0x00, 0x00}, 1, kValid},
      {"PTS cut at 13 bytes",
       {0, 0, 1, 0xE0, 0x07, 0xD0, 0x80, 0x80, 0x05, 0x21, 0x00, 0x01, 0x00},
       1,
       kMoreData},
      {"PTS in 14 bytes", VideoHeaderWithPts(), 1, kValid},
      {"PTS and DTS cut at 18 bytes",
       {0, 0, 1, 0xE0, 0, 0, 0x80, 0xC0, 0x0A, 0x31, 0, 1, 0, 1, 0x11, 0, 1, 0},
       1,
       kMoreData},
      {"declared header longer than the bytes",
       {0, 0, 1, 0xC0, 0, 0, 0x80, 0x00, 0x04, 0xFF, 0xFF},
       1,
       kMoreData},
      {"MPEG-1 style, strict", {0, 0, 1, 0xE0, 0x07, 0xD0, 0x00, 0x00, 0x00}, 1, kRejected},
      {"MPEG-1 style, not strict", {0, 0, 1, 0xE0, 0x07, 0xD0, 0x00, 0x00, 0x00}, 0, kValid},
      {"private_stream_2", {0, 0, 1, 0xBF, 0, 4, 0x42, 0, 0}, 1, kValid},
      {"padding", {0, 0, 1, 0xBE, 0, 4, 0xFF, 0xFF, 0xFF}, 1, kValid},
      {"stream id 0xFF", {0, 0, 1, 0xFF, 0, 0, 0x80, 0, 0}, 1, kRejected},
      {"stream id 0xBB", {0, 0, 1, 0xBB, 0, 0, 0x80, 0, 0}, 1, kRejected},
      {"stream id 0xBC", {0, 0, 1, 0xBC, 0, 0, 0x80, 0, 0}, 1, kValid},
      {"no start code", {0, 1, 1, 0xE0, 0, 0, 0x80, 0, 0}, 1, kRejected},
  };
  for (const auto& c : cases) {
    PSPesPacket p;
    EXPECT_EQ(Parse(p, c.bytes, c.strict), c.verdict) << c.what;
  }
}

TEST(PesPacket, Fields) {
  PSPesPacket p;
  ASSERT_EQ(Parse(p, {0, 0, 1, 0xE0, 0x07, 0xD0, 0x80, 0x00, 0x00}), kValid);
  EXPECT_EQ(p.PES_packet_length, 2000);
  EXPECT_EQ(p.GetHeaderLength(), 9);
  EXPECT_EQ(p.stream_id, 0xE0);

  ASSERT_EQ(Parse(p, VideoHeaderWithPts()), kValid);
  EXPECT_EQ(p.flags2, 0x80);
  EXPECT_EQ(p.pts_bytes[0], 0x21);
  EXPECT_EQ(p.pts_bytes[4], 0x01);

  ASSERT_EQ(Parse(p, {0, 0, 1, 0xBF, 0, 4, 0x42, 0, 0}), kValid);
  EXPECT_EQ(p.substream_id, 0x42);
  EXPECT_EQ(p.GetHeaderLength(), 6);

  // private_stream_1: the sub-stream id is the first payload byte when it is there.
  ASSERT_EQ(Parse(p, {0, 0, 1, 0xBD, 0, 8, 0x81, 0x00, 0x00, 0x80}), kValid);
  EXPECT_EQ(p.substream_id, 0x80);
  ASSERT_EQ(Parse(p, {0, 0, 1, 0xBD, 0, 8, 0x81, 0x00, 0x00}), kValid);  // header fills it
  EXPECT_EQ(p.substream_id, 0);

  // Reset clears the header fields and the flags, and keeps the ids.
  p.Reset();
  EXPECT_FALSE(p.IsValid());
  EXPECT_EQ(p.flags1, 0);
  EXPECT_EQ(p.PES_packet_length, 0);
  EXPECT_EQ(p.stream_id, 0xBD);
}

TEST(PesScanner, SameSyncPointsAsAByteByByteTest) {
  std::mt19937 rng(3);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> buf(32 + rng() % 200);
    for (auto& b : buf) {
      uint32_t r = rng() % 8;
      b = r < 4 ? 0 : r < 6 ? 1 : static_cast<uint8_t>(0xB0 + rng() % 0x50);
    }
    const auto [got, want] = vektest::ScanAndByteTest<PESParser>(buf, 4);
    ASSERT_EQ(got, want) << round;
  }
}

TEST(PesDetector, HandBuiltBuffers) {
  PESStreamDescriptor d;
  // A complete header and nothing after it: the whole header is there, so it is detected.
  std::vector<uint8_t> exact = VideoHeaderWithPts();
  EXPECT_TRUE(d.Detect(exact.data(), static_cast<uint32_t>(exact.size())));
  EXPECT_TRUE(d.IsDetected());
  EXPECT_EQ(d.packet.stream_id, 0xE0);
  EXPECT_EQ(d.packet.pts_bytes[0], 0x21);

  // A pack header only (stream id 0xBA is no PES stream id).
  std::vector<uint8_t> pack = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
  PESStreamDescriptor e;
  EXPECT_FALSE(e.Detect(pack.data(), static_cast<uint32_t>(pack.size())));
  EXPECT_FALSE(e.IsDetected());

  // A header cut off by the end of the buffer.
  std::vector<uint8_t> cut(exact.begin(), exact.end() - 1);
  EXPECT_FALSE(e.Detect(cut.data(), static_cast<uint32_t>(cut.size())));

  // Junk, a pack header, then a PES header: found behind them.
  std::vector<uint8_t> mixed = {0x12, 0, 0, 1, 0xE0, 0x55};
  mixed.insert(mixed.end(), pack.begin(), pack.end());
  mixed.insert(mixed.end(), exact.begin(), exact.end());
  mixed.insert(mixed.end(), {0xAA, 0xBB});
  EXPECT_TRUE(e.Detect(mixed.data(), static_cast<uint32_t>(mixed.size())));

  PESStreamDescriptor copy;
  copy = d;
  EXPECT_TRUE(copy.IsDetected());
  EXPECT_EQ(copy.packet.stream_id, 0xE0);
}

TEST(PesDetector, ProgramStreamFixtures) {
  const char* mpeg2[] = {"ps-mpeg2-ac3-720x576.vob", "ps-dvd-mpeg2-lpcm-720x576.vob",
                         "ps-mpeg2-dts-mp2-720x576.vob", "ps-h264-mp2-320x240.vob"};
  for (const char* name : mpeg2) {
    VEK_REQUIRE_FIXTURE(path, name);
    std::vector<uint8_t> bytes = vektest::ReadFile(path);
    PESStreamDescriptor d;
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(bytes.size(), 4096));
    EXPECT_TRUE(d.Detect(bytes.data(), n)) << name;
    EXPECT_TRUE(d.packet.IsValid()) << name;
  }
}

// An MPEG-1 system stream's first packet is found in its first bytes: a packet header of
// its own syntax, with its time stamp.
TEST(PesDetector, MpegOneSystemStream) {
  VEK_REQUIRE_FIXTURE(path, "ps-mpeg1-mp2-352x288.mpg");
  std::vector<uint8_t> bytes = vektest::ReadFile(path);
  PESStreamDescriptor d;
  ASSERT_TRUE(d.Detect(bytes.data(), 4096));
  EXPECT_TRUE(d.packet.stream_id == 0xE0 || d.packet.stream_id == 0xC0) << +d.packet.stream_id;
  EXPECT_NE(d.packet.mpeg1_header_length, 0);
  EXPECT_TRUE(d.packet.AreTimestampsValid());
}

// MPEG-1 packet headers (strict parse): stuffing, STD buffer size and the three time-stamp
// forms; more than 16 stuffing bytes, an unknown form, a DTS without its prefix and a header
// longer than its packet are no header; cut ones need more data.
TEST(PesPacket, MpegOneHeaders) {
  const uint8_t pts[5] = {0x21, 0x00, 0x05, 0xBF, 0x21};  // 90000 ticks
  auto make = [&](int stuffing, bool std_buffer, int form, uint16_t length) {
    std::vector<uint8_t> b = {0, 0, 1, 0xC0, static_cast<uint8_t>(length >> 8),
                              static_cast<uint8_t>(length)};
    b.insert(b.end(), static_cast<size_t>(stuffing), 0xFF);
    if (std_buffer) b.insert(b.end(), {0x40, 0x20});
    const size_t at = b.size();
    if (form == 0) b.push_back(0x0F);
    if (form >= 1) b.insert(b.end(), pts, pts + 5);
    // A PTS and DTS: prefix '0011', then the DTS with '0001' (form 3: with '0010').
    if (form == 2 || form == 3) {
      b[at] = 0x31;
      b.insert(b.end(), {static_cast<uint8_t>(form == 2 ? 0x11 : 0x21), 0x00, 0x05, 0xBF, 0x21});
    }
    if (form == 4) b[at] = 0x1F;  // neither a time stamp nor 0x0F
    b.insert(b.end(), 8, 0x55);   // payload
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    Verdict verdict;
    int header_length;
    bool timed;
  } cases[] = {
      {"no time stamp", make(0, false, 0, 100), kValid, 7, false},
      {"PTS", make(0, false, 1, 100), kValid, 11, true},
      {"stuffing, STD buffer, PTS and DTS", make(16, true, 2, 100), kValid, 34, true},
      {"17 stuffing bytes", make(17, false, 1, 100), kRejected, 0, false},
      {"DTS without its prefix", make(0, false, 3, 100), kRejected, 0, false},
      {"unknown form", make(0, false, 4, 100), kRejected, 0, false},
      {"header past the packet", make(4, true, 2, 10), kRejected, 0, false},
      {"cut in the stuffing", make(12, false, 1, 100), kMoreData, 0, false},
  };
  cases[7].bytes.resize(6 + 8);
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    PSPesPacket p;
    EXPECT_EQ(Parse(p, c.bytes), c.verdict);
    if (c.verdict != kValid) continue;
    EXPECT_EQ(p.GetHeaderLength(), c.header_length);
    EXPECT_EQ(p.AreTimestampsValid(), c.timed);
    if (c.timed) { EXPECT_EQ(p.GetPTS(), 90000u); }
  }
  // An MPEG-2 header is read as before, with no MPEG-1 length.
  PSPesPacket p;
  ASSERT_EQ(Parse(p, VideoHeaderWithPts()), kValid);
  EXPECT_EQ(p.mpeg1_header_length, 0);
  EXPECT_EQ(p.GetHeaderLength(), 14);
}
