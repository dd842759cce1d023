// VC-3 frame headers, the scanning chain over whole frames and the detector.
#include "spl/vc3/vc3.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/spl/base/scan_cycle.h"

namespace {

// A frame of one compression id: a valid 640-byte header, then its picture bytes (filled
// with the prefix's first four bytes and a zero, which must never be taken for a header).
// fieldId in byte 5.
std::vector<uint8_t> Frame(uint32_t id, uint8_t field = 1, size_t picture = 0) {
  std::vector<uint8_t> f(640, 0);
  const uint8_t prefix[5] = {0x00, 0x00, 0x02, 0x80, 0x01};
  std::copy(prefix, prefix + 5, f.begin());
  f[5] = field;
  f[6] = 0x80;
  f[7] = 0xA0;
  f[24] = 0x04;  // 1080 active lines
  f[25] = 0x38;
  f[26] = 0x07;  // 1920 samples
  f[27] = 0x80;
  f[33] = 0x38;  // bit depth code 1, then 11000
  f[34] = 0x88;  // 10001, progressive
  f[40] = static_cast<uint8_t>(id >> 24);
  f[41] = static_cast<uint8_t>(id >> 16);
  f[42] = static_cast<uint8_t>(id >> 8);
  f[43] = static_cast<uint8_t>(id);
  const size_t body = picture ? picture : SPL_VC3::VC3Hdr::FrameSizeOf(id) + 4;
  for (size_t i = 0; i < body; ++i) f.push_back(i % 5 == 4 ? 0 : prefix[i % 5]);
  return f;
}

TEST(VC3Header, FixedFieldsAndLength) {
  auto f = Frame(1235);
  SPL_VC3::VC3Hdr h;
  EXPECT_FALSE(h.Parse(f.data(), 639));
  EXPECT_TRUE(h.NeedsMoreData());
  ASSERT_TRUE(h.Parse(f.data(), 640));
  EXPECT_EQ(h.compressionId, 1235u);
  EXPECT_EQ(h.frameSize, 916860u);
  EXPECT_EQ(h.bitDepthCode, 1);
  EXPECT_EQ(h.interlaced, 0);
  EXPECT_EQ(h.valueBytes24, 1080);
  EXPECT_EQ(h.valueBytes26, 1920);
  // Each fixed field, broken, makes the bytes no header.
  const std::pair<size_t, uint8_t> broken[] = {{4, 0x03},  {5, 0x05},  {6, 0xA0},  {6, 0x81},
                                               {7, 0xA1},  {28, 1},    {31, 1},    {33, 0x39},
                                               {34, 0x90}, {34, 0x89}, {44, 0x01}, {47, 1}};
  for (const auto& b : broken) {
    SCOPED_TRACE(b.first);
    auto g = f;
    g[b.first] = b.second;
    EXPECT_FALSE(h.Parse(g.data(), 640));
    EXPECT_FALSE(h.IsValid());
    EXPECT_FALSE(h.NeedsMoreData());
  }
}

TEST(VC3Header, TimeCodeAndKeptFrameSize) {
  auto f = Frame(1237);
  const uint8_t tc[8] = {0x05, 0x02, 0x09, 0x04, 0x07, 0x05, 0x03, 0x01};
  std::copy(tc, tc + 8, f.begin() + 49);
  SPL_VC3::VC3Hdr h;
  ASSERT_TRUE(h.Parse(f.data(), 640));
  EXPECT_EQ(h.frameUnits + h.frameTens, 25);
  EXPECT_EQ(h.secondUnits + h.secondTens, 49);
  EXPECT_EQ(h.minuteUnits + h.minuteTens, 57);
  EXPECT_EQ(h.hourUnits + h.hourTens, 13);
  EXPECT_EQ(h.userBits1 | h.userBits4 | h.userBits8, 0);
  EXPECT_EQ(h.colorFrameFlag | h.dropFrameFlag, 0);
  EXPECT_EQ(h.frameSize, 605564u);
  auto g = Frame(1236, 1, 10);
  ASSERT_TRUE(h.Parse(g.data(), 640));
  EXPECT_EQ(h.compressionId, 1236u);
  EXPECT_EQ(h.frameSize, 605564u);
}

TEST(VC3Detector, TwoHeadersOfOneId) {
  auto one = Frame(1253);
  auto two = one;
  auto second = Frame(1253);
  two.insert(two.end(), second.begin(), second.end());
  SPL_VC3::VC3StreamDescriptor d;
  EXPECT_FALSE(d.Detect(one.data(), static_cast<uint32_t>(one.size()), 1));
  d.Reset();
  EXPECT_TRUE(d.Detect(one.data(), static_cast<uint32_t>(one.size()), 0));
  EXPECT_EQ(d.privateSize, 0u);
  d.Reset();
  ASSERT_TRUE(d.Detect(two.data(), static_cast<uint32_t>(two.size()), 1));
  EXPECT_EQ(d.privateSize, one.size());
  EXPECT_EQ(d.start, two.data());
  auto mixed = Frame(1237);
  auto other = Frame(1238);
  mixed.insert(mixed.end(), other.begin(), other.end());
  d.Reset();
  EXPECT_FALSE(d.Detect(mixed.data(), static_cast<uint32_t>(mixed.size()), 1));
  // A header needs 644 bytes after its prefix in a probe block.
  d.Reset();
  EXPECT_FALSE(d.Detect(one.data(), 643, 0));
  EXPECT_TRUE(d.Detect(one.data(), 644, 0));
}

TEST(VC3Chain, OneEventPerFrameWhateverThePieces) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 3; ++i) {
    auto f = Frame(1253);
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  // A frame of an id outside the table: the length of the last known id stays.
  for (const std::vector<size_t>& pieces :
       std::vector<std::vector<size_t>>{{4096}, {1, 7, 313}, {1000000}}) {
    vektest::ScanDriver<SPL_VC3::VC3Parser, SPL_VC3::VC3ParserConsumer, SPL_VC3::VC3Stream> d;
    vektest::PushInPieces(d, bytes, pieces);
    ASSERT_EQ(d.units().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(d.units()[i].position, i * 188416);
      EXPECT_EQ(d.units()[i].length, 188416u);
    }
  }
}

}  // namespace
