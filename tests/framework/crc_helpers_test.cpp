// CRC-32 against zlib, block buffers, the AAC helpers and the byte-order-mark probe.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "framework/crc32.h"
#include "framework/format_helpers.h"
#include "tests/support/fixtures.h"

namespace {

// The table is in the high-bit-first form: entry 1 is the polynomial 0x04C11DB7 itself, where
// zlib's reflected table holds 0x77073096. The results must still be zlib's, so Crc32Compute has
// to make up for the bit order, and 0xCBF43926 is the standard CRC-32 check value for these nine
// digits.
TEST(Crc32, CheckValueAndTable) {
  uint32_t table[256];
  Crc32BuildTable(table);
  EXPECT_EQ(table[0], 0u);
  EXPECT_EQ(table[1], 0x04C11DB7u);
  EXPECT_EQ(table[255], 0xB1F740B4u);
  EXPECT_EQ(Crc32Compute(table, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32Compute(table, "", 0), 0u);
}

TEST(Crc32, EqualsZlibOnRandomBuffers) {
  uint32_t table[256];
  Crc32BuildTable(table);
  std::mt19937 rng(11);
  // The sizes run from 0 to 4999, so an empty buffer can come up too. The fixed seed makes a
  // failing round, printed as i, repeatable.
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8_t> data(rng() % 5000);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    const uLong z = crc32(crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(data.size()));
    ASSERT_EQ(Crc32Compute(table, data.data(), data.size()), static_cast<uint32_t>(z)) << i;
  }
}

TEST(L1BlockBuffers, AllocAndFree) {
  L1Block b;
  // The record starts as garbage, so the zeros checked below must have been written by
  // L1BlockAlloc.
  std::memset(&b, 0xAB, sizeof(b));
  uint8_t* side = L1BlockAlloc(&b, 1000);
  ASSERT_NE(side, nullptr);
  EXPECT_EQ(side, b.sideData);
  EXPECT_EQ(b.bufferSize, 1000u);
  EXPECT_EQ(b.sideBufferSize, 5000u);
  EXPECT_EQ(b.size, 0u);
  EXPECT_EQ(b.sideSize, 0u);
  EXPECT_EQ(b.time, 0);
  ASSERT_NE(b.data, nullptr);
  // Touching the last byte of each buffer lets a memory checker catch an allocation shorter than
  // the size reported.
  b.data[999] = 1;
  side[4999] = 1;
  L1BlockFree(&b);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.sideData, nullptr);
  EXPECT_EQ(b.bufferSize, 0u);
  L1BlockFree(&b);  // twice is harmless
}

// Success does not promise a usable rate: 13 and 15 return 0 with a rate of 0, while 16 and -1 are
// refused.
TEST(Aac, SampleRateTable) {
  struct {
    int32_t index;
    QuorError rc;
    uint32_t rate;
  } cases[] = {{0, 0, 96000}, {3, 0, 48000}, {4, 0, 44100}, {11, 0, 8000}, {12, 0, 7350},
               {13, 0, 0},    {15, 0, 0},    {16, -1, 0},   {-1, -1, 0}};
  for (const auto& c : cases) {
    uint32_t rate = 1;
    EXPECT_EQ(AacSampleRateFromIndex(c.index, &rate), c.rc) << c.index;
    if (c.rc == 0) {
      EXPECT_EQ(rate, c.rate) << c.index;
    }
  }
}

TEST(Aac, SbrConfig) {
  struct Case {
    AacSbrDescription d;
    QuorError rc;
    std::vector<uint8_t> bytes;
  };
  // Each refused row changes one value of the first row, so its -1 comes from that value alone.
  const Case cases[] = {
      {{42, 2, 24000, 48000, 0}, 0, {0x13, 0x10, 0x56, 0xE5, 0x98}},
      {{44, 1, 22050, 44100, 0}, 0, {0x0B, 0x88, 0x56, 0xE5, 0xA0}},
      {{48, 2, 24000, 48000, 0}, 0, {0x23, 0x10, 0x56, 0xE5, 0x98}},
      {{43, 2, 24000, 48000, 0}, 0, {0x1B, 0x10, 0x56, 0xE5, 0x98}},
      {{42, 2, 24001, 48000, 0}, -1, {}},
      {{42, 2, 24000, 0, 0}, -1, {}},
      {{42, 16, 24000, 48000, 0}, -1, {}},
  };
  for (const auto& c : cases) {
    uint8_t out[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The size goes in as the room in out and comes back as the bytes used, 8 in and 5 out, so it
    // is set afresh for each case.
    uint32_t size = 8;
    ASSERT_EQ(AacBuildSbrConfig(out, &size, 0, &c.d, 20), c.rc) << c.d.codecCode;
    if (c.rc == 0) {
      EXPECT_EQ(size, 5u);
      EXPECT_EQ(std::vector<uint8_t>(out, out + 5), c.bytes) << c.d.codecCode;
      EXPECT_EQ(out[5], 0);  // the whole given size was cleared
    } else {
      // A refused description must be found before the buffer is cleared.
      EXPECT_EQ(out[0], 0xFF);
    }
  }
  const AacSbrDescription d{42, 2, 24000, 48000, 0};
  uint8_t out[5] = {};
  // One byte less than the five a config takes.
  uint32_t size = 4;
  EXPECT_EQ(AacBuildSbrConfig(out, &size, 0, &d, 20), -2);
  size = 5;
  EXPECT_EQ(AacBuildSbrConfig(out, &size, 0, &d, 16), -2);
  EXPECT_EQ(AacBuildSbrConfig(nullptr, &size, 0, &d, 20), -2);
  // With 1 as the third argument the call succeeds, but the first byte is 0 and not the 0x13 that
  // the same description gives above.
  EXPECT_EQ(AacBuildSbrConfig(out, &size, 1, &d, 20), 0);
  EXPECT_EQ(out[0], 0);
}

TEST(TextBom, Kinds) {
  const std::string dir = vektest::ScratchDir();
  // The result is the mark's bytes read as one number in file order, so FF FE gives 0xFFFE. Both
  // two-byte marks have kind 2, and only the result tells them apart. An incomplete mark such as
  // EF BB counts as none.
  struct {
    std::string bytes;
    int32_t rc;
    uint32_t kind;
  } cases[] = {{"\xEF\xBB\xBF"
                "A",
                0xEFBBBF, 3},
               {"\xFF\xFE", 0xFFFE, 2},
               {"\xFE\xFF\x00\x41", 0xFEFF, 2},
               {"\xEF\xBB", 0, 0},
               {"", 0, 0},
               {"plain", 0, 0}};
  int i = 0;
  for (const auto& c : cases) {
    // The counter moves on here, so a failed check prints one more than the file's number: bom0 is
    // reported as 1.
    const std::string path = dir + "/bom" + std::to_string(i++);
    vektest::WriteFile(path, c.bytes);
    uint32_t kind = 99;
    EXPECT_EQ(DetectTextBom(path.c_str(), &kind), c.rc) << i;
    EXPECT_EQ(kind, c.kind) << i;
  }
  // A file that cannot be opened leaves kind as it was, unlike a file without a mark, which sets
  // it to 0.
  uint32_t kind = 99;
  EXPECT_EQ(DetectTextBom((dir + "/missing").c_str(), &kind), -1);
  EXPECT_EQ(kind, 99u);
}

}  // namespace
