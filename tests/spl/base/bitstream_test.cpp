// Bit reader (plain and with emulation-prevention removal, Exp-Golomb, end of buffer) and
// bit writer.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "spl/base/spl_bitstream.h"

namespace {

std::vector<uint8_t> ReadAllBytes(const std::vector<uint8_t>& in, bool ep, size_t count) {
  SPL::BitstreamReader r(ep);
  r.Init(in.data(), static_cast<uint32_t>(in.size()));
  std::vector<uint8_t> out;
  for (size_t i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(r.GetBits(8)));
  return out;
}

TEST(BitstreamReader, ReadsAndPeeksAcrossWords) {
  const uint8_t b[] = {0x01, 0x02, 0x03, 0x04, 0x05};
  SPL::BitstreamReader r;
  r.Init(b, 5);
  EXPECT_EQ(r.BitsLeft(), 40);
  EXPECT_EQ(r.GetBits(8), 0x01u);
  EXPECT_EQ(r.GetBits(12), 0x020u);
  EXPECT_EQ(r.PeekBits(12), 0x304u);
  EXPECT_EQ(r.BitsLeft(), 20);
  EXPECT_EQ(r.GetBits(20), 0x30405u);
  EXPECT_EQ(r.BitsLeft(), 0);
  EXPECT_FALSE(r.HasError());
}

TEST(BitstreamReader, ThirtyTwoBitReadsAtEveryOffset) {
  std::vector<uint8_t> b(16);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0x11 * i + 3);
  for (uint32_t off = 0; off < 32; ++off) {
    SPL::BitstreamReader r;
    r.Init(b.data(), 16);
    if (off) r.SkipBits(off);
    uint64_t want = 0;
    for (int k = 0; k < 8; ++k) want = (want << 8) | b[k];
    want = (want >> (32 - off)) & 0xFFFFFFFFu;
    EXPECT_EQ(r.GetBits(32), static_cast<uint32_t>(want)) << off;
  }
}

TEST(BitstreamReader, ReadPastTheEndSetsErrorAndNeverOverreads) {
  // A heap buffer of exactly two bytes: the sanitizer build catches any overread.
  std::vector<uint8_t>* v = new std::vector<uint8_t>{0xFF, 0xFF};
  SPL::BitstreamReader r;
  r.Init(v->data(), 2);
  EXPECT_EQ(r.GetBits(17), 1u);
  EXPECT_TRUE(r.HasError());
  EXPECT_EQ(r.BitsLeft(), 0);
  EXPECT_EQ(r.GetBits(1), 1u);
  EXPECT_EQ(r.GetBits(8), 1u);
  delete v;

  // A failed peek alone leaves the bits where they were.
  const uint8_t b[] = {0xA5};
  r.Init(b, 1);
  EXPECT_EQ(r.PeekBits(9), 1u);
  EXPECT_TRUE(r.HasError());
  EXPECT_EQ(r.BitsLeft(), 8);

  // Odd sizes: every byte read exactly, then errors.
  for (uint32_t n = 1; n < 12; ++n) {
    std::vector<uint8_t> buf(n, 0x5A);
    r.Init(buf.data(), n);
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(r.GetBits(8), 0x5Au);
    EXPECT_FALSE(r.HasError());
    EXPECT_EQ(r.GetBits(1), 1u);
    EXPECT_TRUE(r.HasError());
  }
}

// Random reads over exact-size heap buffers full of zero and 03 bytes, with and without
// removal: the sanitizer build catches any read outside the buffer.
TEST(BitstreamReader, RandomReadsStayInsideTheBuffer) {
  std::mt19937 rng(9);
  for (int round = 0; round < 3000; ++round) {
    const size_t n = 1 + rng() % 40;
    auto buf = std::make_unique<uint8_t[]>(n);
    for (size_t i = 0; i < n; ++i) buf[i] = (rng() % 3 == 0) ? 3 : (rng() % 2 ? 0 : rng());
    SPL::BitstreamReader r(round % 2 == 0);
    r.Init(buf.get(), static_cast<uint32_t>(n));
    for (int k = 0; k < 40 && !r.HasError(); ++k) {
      switch (rng() % 4) {
        case 0:
          r.GetBits(1 + rng() % 32);
          break;
        case 1:
          r.SkipBits(1 + rng() % 32);
          break;
        case 2:
          r.GetUE();
          break;
        default:
          r.PeekBits(1 + rng() % 32);
          break;
      }
      ASSERT_LE(r.BytesConsumed(), n);
      ASSERT_GE(r.BitsLeft(), 0);
    }
  }
}

TEST(BitstreamReader, NullOrEmptyBufferHasNoBits) {
  SPL::BitstreamReader r;
  r.Init(nullptr, 4);
  EXPECT_EQ(r.BitsLeft(), 0);
  EXPECT_EQ(r.GetBits(1), 1u);
  EXPECT_TRUE(r.HasError());
  const uint8_t b[1] = {0};
  SPL::BitstreamReader s;
  s.Init(b, 0);
  EXPECT_EQ(s.GetBits(3), 1u);
  EXPECT_TRUE(s.HasError());
}

struct EpCase {
  const char* name;
  std::vector<uint8_t> in;
  std::vector<uint8_t> with_removal;
};

TEST(BitstreamReader, EmulationPreventionRemoval) {
  const std::vector<EpCase> cases = {
      {"leading 00 00 03", {0x00, 0x00, 0x03, 0x01, 0xAA, 0xBB}, {0x00, 0x00, 0x01, 0xAA, 0xBB}},
      {"03 at the end of the first word", {0x12, 0x00, 0x00, 0x03, 0x04}, {0x12, 0x00, 0x00, 0x04}},
      {"zeros in the previous word, 03 first in the next",
       {0x11, 0x22, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03, 0x04},
       {0x11, 0x22, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04}},
      {"one zero in the previous word",
       {0x11, 0x22, 0x33, 0x00, 0x00, 0x03, 0x02, 0x03, 0x04},
       {0x11, 0x22, 0x33, 0x00, 0x00, 0x02, 0x03, 0x04}},
      {"inside the second word",
       {0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x00, 0x03, 0x01, 0x09},
       {0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x00, 0x01, 0x09}},
      {"two in a row",
       {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x01, 0x47, 0x11, 0x22},
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x47, 0x11, 0x22}},
      {"a removal does not start a new zero run",
       {0x11, 0x00, 0x00, 0x03, 0x00, 0x03, 0xAA, 0xBB},
       {0x11, 0x00, 0x00, 0x00, 0x03, 0xAA, 0xBB}},
      {"03 not after two zeros stays",
       {0x00, 0x03, 0x00, 0x03, 0x05, 0x06},
       {0x00, 0x03, 0x00, 0x03, 0x05, 0x06}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadAllBytes(c.in, true, c.with_removal.size()), c.with_removal) << c.name;
    EXPECT_EQ(ReadAllBytes(c.in, false, c.in.size()), c.in) << c.name;
  }
}

// Removal over random runs of 00 and 03 bytes agrees with a plain byte-by-byte reference,
// wherever the 03 falls relative to the reader's word boundaries.
TEST(BitstreamReader, EmulationPreventionMatchesByteReference) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> in(4 + rng() % 40);
    for (auto& b : in) {
      const uint32_t r = rng() % 8;
      b = r < 4 ? 0x00 : r < 7 ? 0x03 : static_cast<uint8_t>(rng());
    }
    std::vector<uint8_t> ref;
    int zeros = 0;
    for (uint8_t b : in) {
      if (zeros >= 2 && b == 0x03) {
        zeros = 0;
        continue;
      }
      zeros = b == 0 ? zeros + 1 : 0;
      ref.push_back(b);
    }
    ASSERT_EQ(ReadAllBytes(in, true, ref.size()), ref) << "round " << round;
  }
}

// A dropped emulation-prevention byte carries no bits: a record cut off by the end of the
// buffer runs out of bits instead of reading zero fill as valid values.
TEST(BitstreamReader, DroppedBytesCarryNoBits) {
  const std::vector<uint8_t> in = {0x00, 0x00, 0x03, 0x01, 0xAA, 0xBB};
  SPL::BitstreamReader r(true);
  r.Init(in.data(), 6);
  EXPECT_EQ(r.BitsLeft(), 40);
  for (int i = 0; i < 5; ++i) r.GetBits(8);
  EXPECT_FALSE(r.HasError());
  EXPECT_EQ(r.BitsLeft(), 0);
  r.GetBits(8);
  EXPECT_TRUE(r.HasError());
  EXPECT_EQ(r.BytesConsumed(), 6u);
}

TEST(BitstreamReader, ExpGolomb) {
  struct Case {
    std::vector<uint8_t> bits;
    uint32_t ue;
    int32_t se;
  };
  const std::vector<Case> cases = {
      {{0x80}, 0, 0},         // 1
      {{0x40}, 1, 1},         // 010
      {{0x60}, 2, -1},        // 011
      {{0x38}, 6, -3},        // 00111
      {{0x08, 0x00}, 15, 8},  // 000010000
  };
  for (const auto& c : cases) {
    SPL::BitstreamReader r;
    r.Init(c.bits.data(), static_cast<uint32_t>(c.bits.size()));
    EXPECT_EQ(r.GetUE(), c.ue);
    r.Init(c.bits.data(), static_cast<uint32_t>(c.bits.size()));
    EXPECT_EQ(r.GetSE(), c.se);
    EXPECT_FALSE(r.HasError());
  }
  // 31 zeros, a one, then 31 ones: the largest code, 2^32 - 2.
  std::vector<uint8_t> big = {0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE};
  SPL::BitstreamReader r;
  r.Init(big.data(), 8);
  EXPECT_EQ(r.GetUE(), 0xFFFFFFFEu);
  // Too many zeros: an error, not an overflow.
  std::vector<uint8_t> zeros(8, 0);
  r.Init(zeros.data(), 8);
  r.GetUE();
  EXPECT_TRUE(r.HasError());
  // A code cut off by the end of the buffer.
  const uint8_t cut[] = {0x00};
  r.Init(cut, 1);
  r.GetUE();
  EXPECT_TRUE(r.HasError());
}

TEST(BitstreamWriter, BitsBytesAndFill) {
  uint8_t buf[8] = {0};
  SPL::BitstreamWriter w;
  w.Init(buf, 8);
  w.PutBits(5, 3);
  EXPECT_EQ(buf[0], 0xA0);
  EXPECT_EQ(w.bitPos, 3u);
  EXPECT_EQ(w.GetBytePos(), 0u);
  w.PutByte(0x42);  // overwrites that same byte
  EXPECT_EQ(buf[0], 0x42);
  EXPECT_EQ(w.bitPos, 0u);
  EXPECT_EQ(w.GetBytePos(), 1u);

  w.PutUInt16(0xBEEF);
  EXPECT_EQ(buf[1], 0xBE);
  EXPECT_EQ(buf[2], 0xEF);
  w.SkipBits(3);
  w.PutBits(0x1F, 5);
  EXPECT_EQ(buf[3], 0x1F);
  EXPECT_EQ(w.GetBytePos(), 4u);
  buf[4] = 0xFF;
  w.PutBits(0, 2);  // clears bits, keeps the others
  EXPECT_EQ(buf[4], 0x3F);
  w.SkipBits(11);
  EXPECT_EQ(w.GetBytePos(), 5u);
  EXPECT_EQ(w.bitPos, 5u);
  w.SetBytePos(4);
  w.Fill(0xEE, 10);  // only 4 bytes of capacity left
  EXPECT_EQ(w.GetBytePos(), 8u);
  EXPECT_EQ(buf[7], 0xEE);
  w.Fill(0x00, 3);  // at capacity: nothing
  EXPECT_EQ(w.GetBytePos(), 8u);
  w.Reset();
  const uint8_t src[2] = {9, 8};
  w.PutBytes(src, 2);
  w.SkipBytes(1);
  EXPECT_EQ(w.GetBytePos(), 3u);
  EXPECT_EQ(buf[1], 8);
}

TEST(BitstreamWriterReader, RoundTrip) {
  uint8_t buf[66] = {0};  // 1 + 2 + ... + 32 bits
  SPL::BitstreamWriter w;
  w.Init(buf, 66);
  for (uint32_t n = 1; n <= 32; ++n) w.PutBits((0x9E3779B9ull * n) & ((1ull << n) - 1), n);
  SPL::BitstreamReader r;
  r.Init(buf, 66);
  for (uint32_t n = 1; n <= 32; ++n) {
    EXPECT_EQ(r.GetBits(n), static_cast<uint32_t>((0x9E3779B9ull * n) & ((1ull << n) - 1)));
  }
  EXPECT_FALSE(r.HasError());
}

}  // namespace
