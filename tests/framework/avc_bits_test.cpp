// H.264 u(n), ue(v) and se(v) readers.
#include "framework/avc_bits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Packs a text of 0 and 1 into bytes, most significant bit first, padding with 0.
std::vector<uint8_t> Bits(const std::string& s) {
  std::vector<uint8_t> v((s.size() + 7) / 8 + 1, 0);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '1') v[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  return v;
}

TEST(AvcBits, ReadU) {
  const uint8_t d[9] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFF};
  EXPECT_EQ(AvcReadU(d, 9, 0, 0), 0u);
  EXPECT_EQ(AvcReadU(nullptr, 0, 5, 0), 0u);  // reads no byte
  EXPECT_EQ(AvcReadU(d, 9, 0, 64), 0x0123456789ABCDEFull);
  EXPECT_EQ(AvcReadU(d, 9, 4, 8), 0x12u);  // crosses into the next byte
  EXPECT_EQ(AvcReadU(d, 9, 7, 2), 0x2u);
  EXPECT_EQ(AvcReadU(d, 9, 52, 8), 0xDEu);
  EXPECT_EQ(AvcReadU(d, 9, 4, 64), 0x123456789ABCDEFFull);
  // Bits past the end read as zero.
  EXPECT_EQ(AvcReadU(d, 9, 68, 8), 0xF0u);
  EXPECT_EQ(AvcReadU(d, 2, 12, 8), 0x30u);
  EXPECT_EQ(AvcReadU(d, 2, 0xFFFFFFF0u, 16), 0u);
}

struct GolombCase {
  const char* bits;
  uint64_t ue;
  int64_t se;
  uint32_t used;
};

TEST(AvcBits, ExpGolombTable) {
  const GolombCase cases[] = {
      {"1", 0, 0, 1},
      {"010", 1, 1, 3},
      {"011", 2, -1, 3},
      {"00100", 3, 2, 5},
      {"00101", 4, -2, 5},
      {"0001000", 7, 4, 7},
      {"0000000011111111", 510, -255, 17},
      {"0000000000000000000000000000000"
       "1"
       "1111111111111111111111111111111",
       0xFFFFFFFEull, -0x7FFFFFFFll, 63},
      {"00000000000000000000000000000000"
       "1"
       "11111111111111111111111111111111",
       0x1FFFFFFFEull, -0xFFFFFFFFll, 65},
  };
  for (const auto& c : cases) {
    for (uint32_t shift : {0u, 3u, 13u}) {
      // The same code at a position that is not a multiple of 8 gives the same value.
      const std::string padded = std::string(shift, '1') + c.bits + "1";
      const auto d = Bits(padded);
      const uint32_t size = static_cast<uint32_t>(d.size());
      uint32_t used = 0;
      EXPECT_EQ(AvcReadUe(d.data(), size, shift, &used), c.ue) << c.bits << " +" << shift;
      EXPECT_EQ(used, c.used);
      used = 0;
      EXPECT_EQ(AvcReadSe(d.data(), size, shift, &used), c.se) << c.bits << " +" << shift;
      EXPECT_EQ(used, c.used);
    }
  }
}

// A zero run that reaches the end of the data ends there: the reader reports a code longer than
// what remains and reads nothing past the buffer.
TEST(AvcBits, UnterminatedCodesStopAtTheEnd) {
  const std::vector<uint8_t> zeros(3, 0);
  uint32_t used = 0;
  EXPECT_EQ(AvcReadUe(zeros.data(), 3, 4, &used), UINT64_MAX);
  EXPECT_GT(4 + used, 24u);
  EXPECT_EQ(AvcReadSe(zeros.data(), 3, 0, &used), INT64_MAX);
  EXPECT_EQ(AvcReadUe(zeros.data(), 3, 100, &used), UINT64_MAX);  // starts past the end
  EXPECT_GT(100 + used, 24u);
  // A 1 inside the buffer with its suffix running past it: suffix bits read as zero.
  const uint8_t tail[1] = {0x01};
  EXPECT_EQ(AvcReadUe(tail, 1, 0, &used), 127u);
  EXPECT_EQ(used, 15u);
  // 64 leading zeros have no value in 64 bits.
  const std::vector<uint8_t> long0 = Bits(std::string(64, '0') + "1");
  EXPECT_EQ(AvcReadUe(long0.data(), static_cast<uint32_t>(long0.size()), 0, &used), UINT64_MAX);
  const std::vector<uint8_t> z63 = Bits(std::string(63, '0') + "1" + std::string(63, '1'));
  EXPECT_EQ(AvcReadUe(z63.data(), static_cast<uint32_t>(z63.size()), 0, &used), UINT64_MAX - 1);
  EXPECT_EQ(used, 127u);
}

}  // namespace
