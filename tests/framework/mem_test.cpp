// Allocation through the heap and through a pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "framework/quor_mem.h"

namespace {

// Checks an allocator that uses the heap when the pool argument is null and otherwise carves
// blocks out of a fixed region. AllZero backs the rule that fresh and reused memory alike arrives
// cleared. The pool tests fix where blocks are placed, how holes are reused and what happens when
// space runs out, and a random run then checks the same rules over many steps. Several of them end
// by requiring pool->entries to be 0, which holds once every block has been freed.
bool AllZero(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return std::all_of(b, b + n, [](uint8_t v) { return v == 0; });
}

TEST(Mem, HeapAllocationIsZeroedAndSizeZeroIsNull) {
  EXPECT_EQ(QuorMemAlloc(0, nullptr), nullptr);
  void* p = QuorMemAlloc(100, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(AllZero(p, 100));
  EXPECT_EQ(QuorMemFree(p, nullptr), 0);
  // The code for a null pointer depends on the call: -2 from QuorMemFree, -1 from the other two.
  EXPECT_EQ(QuorMemFree(nullptr, nullptr), -2);
  EXPECT_EQ(QuorMemRelease(nullptr, nullptr), -1);
  EXPECT_EQ(QuorMemFreeDefault(nullptr), -1);
  void* d = QuorMemAllocDefault(8);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(QuorMemFreeDefault(d), 0);
}

TEST(MemPool, InitRefusesBadRegions) {
  alignas(8) static uint8_t region[256];
  // Each row departs from the accepted {region, 256, 4} in a single field.
  const QuorMemRegion bad[] = {
      {nullptr, 256, 4}, {region, 0, 4}, {region, 256, 0}, {region, 256, 9}, {region, 20, 4}};
  for (const auto& r : bad) EXPECT_EQ(QuorMemPoolInit(&r), nullptr);
  const QuorMemRegion good{region, 256, 4};
  QuorMemPool* pool = QuorMemPoolInit(&good);
  ASSERT_NE(pool, nullptr);
  // The pool's own record sits at the start of the region, so it uses up part of the space handed
  // in.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(pool), region);
  EXPECT_EQ(pool->entries, 0u);
}

TEST(MemPool, BlocksComeFromTheTopDownAndAreZeroed) {
  QuorMemPool* pool = QuorMemPoolCreate(4096);
  ASSERT_NE(pool, nullptr);
  uint8_t* a = static_cast<uint8_t*>(QuorMemAlloc(10, pool));
  uint8_t* b = static_cast<uint8_t*>(QuorMemAlloc(10, pool));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a - b, 12);  // 10 rounded up to the alignment 4; b sits just below a
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 4, 0u);
  EXPECT_TRUE(AllZero(a, 10));
  // Dirties the block so that the zero check on c means something: c covers a+4 to a+11, and its
  // first six bytes were set here.
  std::memset(a, 0xAB, 10);
  EXPECT_EQ(QuorMemFree(a, pool), 0);
  // The hole left by a is reused, and the reused block is zeroed again.
  uint8_t* c = static_cast<uint8_t*>(QuorMemAlloc(8, pool));
  // The hole is 12 bytes long, so an 8-byte block at its top starts at 12 - 8 = 4.
  EXPECT_EQ(c, a + 4);  // placed at the top of the hole
  EXPECT_TRUE(AllZero(c, 8));
  EXPECT_EQ(QuorMemFree(b, pool), 0);
  EXPECT_EQ(QuorMemFree(c, pool), 0);
  EXPECT_EQ(pool->entries, 0u);
  EXPECT_EQ(pool->freedBytes, 0u);
  EXPECT_EQ(QuorMemFree(c, pool), -1);  // no longer held
  EXPECT_EQ(QuorMemRelease(c, pool), -1);
  QuorMemPoolDestroy(pool);
}

TEST(MemPool, ExhaustionReturnsNull) {
  QuorMemPool* pool = QuorMemPoolCreate(512);
  ASSERT_NE(pool, nullptr);
  std::vector<void*> blocks;
  while (void* p = QuorMemAlloc(32, pool)) blocks.push_back(p);
  EXPECT_GT(blocks.size(), 5u);
  // 512 / 32 = 16 blocks would fill the whole region, but the pool's bookkeeping takes a share, so
  // fewer must fit.
  EXPECT_LT(blocks.size(), 512u / 32);
  EXPECT_EQ(QuorMemAlloc(32, pool), nullptr);
  ASSERT_EQ(QuorMemFree(blocks[2], pool), 0);
  EXPECT_EQ(QuorMemAlloc(32, pool), blocks[2]);  // the hole fits exactly
  EXPECT_EQ(QuorMemAlloc(10000, pool), nullptr);
  QuorMemPoolDestroy(pool);
}

// A random model: live blocks never overlap, stay inside the region and keep their bytes.
TEST(MemPool, RandomAllocFreeKeepsBlocksDisjoint) {
  constexpr uint32_t kSize = 64 * 1024;
  QuorMemPool* pool = QuorMemPoolCreate(kSize);
  ASSERT_NE(pool, nullptr);
  const uintptr_t lo = pool->base, hi = pool->base + kSize;
  // The fixed seed makes every run repeat the same sequence, so a failure can be reproduced.
  std::mt19937 rng(7);
  struct Live {
    uint8_t* p;
    size_t n;
    uint8_t fill;
  };
  std::vector<Live> live;
  for (int step = 0; step < 20000; ++step) {
    // About two steps in three allocate, so live blocks pile up until the pool is full and the
    // failure path runs too.
    if (live.empty() || rng() % 3 != 0) {
      const size_t n = 1 + rng() % 200;
      uint8_t* p = static_cast<uint8_t*>(QuorMemAlloc(n, pool));
      if (!p) {
        // Running out is acceptable just while blocks are held; an empty pool must have room for
        // the largest request, 200 bytes.
        ASSERT_FALSE(live.empty());
        continue;
      }
      ASSERT_TRUE(AllZero(p, n));
      ASSERT_GE(reinterpret_cast<uintptr_t>(p), lo);
      // hi is one past the region, so a block may end exactly there.
      ASSERT_LE(reinterpret_cast<uintptr_t>(p) + n, hi);
      const uint8_t fill = static_cast<uint8_t>(rng());
      std::memset(p, fill, n);
      live.push_back({p, n, fill});
    } else {
      const size_t i = rng() % live.size();
      const Live l = live[i];
      for (size_t k = 0; k < l.n; ++k) ASSERT_EQ(l.p[k], l.fill) << "block overwritten";
      ASSERT_EQ(QuorMemFree(l.p, pool), 0);
      live.erase(live.begin() + static_cast<long>(i));
    }
  }
  for (const Live& l : live) {
    for (size_t k = 0; k < l.n; ++k) ASSERT_EQ(l.p[k], l.fill);
    ASSERT_EQ(QuorMemFree(l.p, pool), 0);
  }
  EXPECT_EQ(pool->entries, 0u);
  QuorMemPoolDestroy(pool);
}

TEST(MemPool, FindGapReportsRoom) {
  QuorMemPool* pool = QuorMemPoolCreate(1024);
  ASSERT_NE(pool, nullptr);
  uint32_t off = 0;
  EXPECT_EQ(QuorMemPoolFindGap(pool, 16, &off), 0);
  // The offset counts from the start of the region: in an empty pool a 16-byte gap is found at the
  // very top, at 1008.
  EXPECT_EQ(off, 1024u - 16);
  EXPECT_EQ(QuorMemPoolFindGap(pool, 5000, &off), -1);
  EXPECT_EQ(QuorMemPoolFindGap(nullptr, 16, &off), -2);
  QuorMemPoolDestroy(pool);
}

}  // namespace
