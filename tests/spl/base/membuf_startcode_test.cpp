// Memory buffers and the start-code scanner.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "spl/base/spl_membuf.h"
#include "spl/base/spl_startcode.h"

namespace {

TEST(MemBuf, CreateKinds) {
  std::unique_ptr<MemBuf> empty(MemBuf::Create(nullptr, 0, true));
  EXPECT_TRUE(empty->IsInternal());
  EXPECT_EQ(empty->data, nullptr);
  EXPECT_EQ(empty->size, 0u);

  uint8_t bytes[5] = {1, 2, 3, 4, 5};
  std::unique_ptr<MemBuf> in(MemBuf::Create(bytes, 5, true));
  std::unique_ptr<MemBuf> ex(MemBuf::Create(bytes, 5, false));
  EXPECT_TRUE(in->IsInternal());
  EXPECT_FALSE(ex->IsInternal());
  EXPECT_NE(in->data, bytes);
  EXPECT_EQ(ex->data, bytes);
  EXPECT_EQ(std::memcmp(in->data, bytes, 5), 0);
}

TEST(MemBuf, AssignmentKeepsEachSidesKind) {
  uint8_t a[5] = {1, 2, 3, 4, 5};
  uint8_t b[3] = {7, 8, 9};
  std::unique_ptr<MemBuf> in1(MemBuf::Create(a, 5, true));
  std::unique_ptr<MemBuf> in2(MemBuf::Create(b, 3, true));
  *in2 = *in1;  // independent copy
  ASSERT_EQ(in2->size, 5u);
  in1->data[0] = 99;
  EXPECT_EQ(in2->data[0], 1);

  std::unique_ptr<MemBuf> ex1(MemBuf::Create(a, 5, false));
  std::unique_ptr<MemBuf> ex2(MemBuf::Create(b, 3, false));
  *ex2 = *ex1;  // shares the pointer
  EXPECT_EQ(ex2->data, a);
  EXPECT_EQ(ex2->size, 5u);

  std::unique_ptr<MemBuf> ex3(MemBuf::Create(b, 3, false));
  *ex3 = *in1;  // internal into external: unchanged
  EXPECT_EQ(ex3->data, b);
  EXPECT_EQ(ex3->size, 3u);

  *in2 = *ex3;  // external into internal: a private copy
  EXPECT_NE(in2->data, b);
  ASSERT_EQ(in2->size, 3u);
  EXPECT_EQ(in2->data[2], 9);

  *in2 = *in2;  // self: nothing
  EXPECT_EQ(in2->size, 3u);
  ex1.reset();  // frees nothing of the caller's
  EXPECT_EQ(a[4], 5);
}

size_t NaiveFind(const std::vector<uint8_t>& v) {
  for (size_t i = 0; i + 3 <= v.size(); ++i) {
    if (v[i] == 0 && v[i + 1] == 0 && v[i + 2] == 1) return i;
  }
  return v.size();
}

TEST(StartCode, FindsTheFirstCode) {
  struct Case {
    std::vector<uint8_t> in;
    size_t want;
  };
  const std::vector<Case> cases = {
      {{}, 0},
      {{0, 0}, 2},
      {{0, 0, 1}, 0},
      {{0, 0, 0, 1, 9}, 1},
      {{1, 0, 1, 0, 0, 1}, 3},
      {{0, 1, 0, 1, 1, 0, 0}, 7},
      {{5, 0, 0, 2, 0, 0, 1}, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SPL::FindStartCode(c.in.data(), c.in.size()), c.want);
  }
  std::mt19937 rng(11);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> v(rng() % 64);
    for (auto& x : v) x = static_cast<uint8_t>(rng() % 3);
    ASSERT_EQ(SPL::FindStartCode(v.data(), v.size()), NaiveFind(v));
  }
}

// The NAL-unit forms: the length of a code (only one that lies wholly inside the bytes), and the
// scan that reports a four-byte code at its leading zero, checked against a test at every
// position.
TEST(StartCode, NalUnitCodesAndTheirLength) {
  struct Case {
    std::vector<uint8_t> in;
    uint8_t length;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0, 1}, 4}, {{0, 0, 1, 9}, 3}, {{0, 0, 1}, 3},    {{0, 0, 0}, 0},
      {{0, 1, 0, 0}, 0}, {{0, 0, 2, 1}, 0}, {{1, 0, 0, 0}, 0}, {{0, 0}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SPL::StartCodeLength(c.in.data(), c.in.size()), c.length);
  }
  const uint8_t four[] = {0, 0, 0, 1};
  EXPECT_EQ(SPL::StartCodeLength(four, 3), 0);  // cut off by the end of the bytes
  EXPECT_EQ(SPL::StartCodeLength(nullptr, 4), 0);
  std::mt19937 rng(12);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> v(4 + rng() % 64);
    for (auto& x : v) x = static_cast<uint8_t>(rng() % 3);
    const uint8_t* last = v.data() + v.size() - 4;
    const uint8_t* want = nullptr;
    for (const uint8_t* q = v.data(); q <= last && !want; ++q) {
      if (SPL::IsNalStartCode(q)) want = q;
    }
    ASSERT_EQ(SPL::ScanNalStartCode(v.data(), last), want) << round;
  }
}

}  // namespace
