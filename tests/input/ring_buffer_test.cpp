// The input ring: the documented layouts (tail moved into the wrap reserve, wrapped reads,
// growth of wrapped data) and a randomised run against a plain reference model.
#include "input/ring_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

namespace {

// Writes n bytes (value start, start + 1, ...) at the write point in up to two pieces, as
// the parser manager does; false when they do not fit.
bool Write(CRingBufferBase& r, uint32_t n, uint8_t start = 0) {
  if (r.GetFreeBytes() < static_cast<int32_t>(n)) return false;
  uint32_t done = 0;
  for (int piece = 0; piece < 2 && done < n; ++piece) {
    RingBlock w;
    r.GetWriteBlock(&w);
    uint32_t k = std::min<uint32_t>(n - done, static_cast<uint32_t>(w.length));
    for (uint32_t i = 0; i < k; ++i) w.data[i] = static_cast<uint8_t>(start + done + i);
    if (r.CommitWrite(static_cast<int32_t>(k)) != 0) return false;
    done += k;
  }
  return done == n;
}

TEST(RingBuffer, FreshRingIsEmptyAtPositionZero) {
  CRingBufferBase r(1000, 128);
  EXPECT_EQ(r.GetFreeBytes(), 872);
  RingBlock b;
  uint8_t wrapped = 7;
  ASSERT_EQ(r.GetReadBlock(&b, &wrapped), 0u);
  EXPECT_EQ(b.length, 0);
  EXPECT_EQ(b.position, 0u);
  EXPECT_EQ(wrapped, 0);
}

TEST(RingBuffer, DataAreaFillsToThePhysicalEnd) {
  CRingBufferBase r(1000, 128);
  RingBlock w;
  r.GetWriteBlock(&w);
  EXPECT_EQ(w.length, 872);
  EXPECT_EQ(r.CommitWrite(872), 0u);
  EXPECT_EQ(r.GetFreeBytes(), 0);
  EXPECT_EQ(r.CommitWrite(1), 1u);
  r.GetWriteBlock(&w);
  EXPECT_EQ(w.length, 0);
}

// releasePos 600, parsePos 950, writePos 300 in a 1000-byte ring with a 128-byte reserve.
void MakeWrappedTail(CRingBufferBase& r) {
  ASSERT_TRUE(Write(r, 872));
  ASSERT_EQ(r.Skip(822), 0u);
  ASSERT_EQ(r.Release(472), 472u);
  ASSERT_TRUE(Write(r, 172, 100));
}

TEST(RingBuffer, ShortTailMovesIntoTheReserve) {
  CRingBufferBase r(1000, 128);
  MakeWrappedTail(r);
  RingBlock b;
  uint8_t wrapped = 1;
  ASSERT_EQ(r.GetReadBlock(&b, &wrapped), 0u);
  EXPECT_EQ(wrapped, 0);
  EXPECT_EQ(b.length, 222);  // offsets 78 to 299
  EXPECT_EQ(b.position, r.GetBasePosition() + 350);
  // The 50 tail bytes (values 822..871) run straight on into the wrapped bytes (100..).
  for (int i = 0; i < 50; ++i) EXPECT_EQ(b.data[i], static_cast<uint8_t>(822 + i));
  for (int i = 50; i < 222; ++i) EXPECT_EQ(b.data[i], static_cast<uint8_t>(100 + i - 50));
}

TEST(RingBuffer, LongTailIsReadUpToThePhysicalEndThenFromTheReserve) {
  CRingBufferBase r(1000, 128);
  ASSERT_TRUE(Write(r, 872));
  ASSERT_EQ(r.Skip(672), 0u);  // parsePos 800: a tail of 200 bytes
  ASSERT_EQ(r.Release(472), 472u);
  ASSERT_TRUE(Write(r, 172));
  RingBlock b;
  uint8_t wrapped = 0;
  ASSERT_EQ(r.GetReadBlock(&b, &wrapped), 0u);
  EXPECT_EQ(wrapped, 1);
  EXPECT_EQ(b.length, 200);
  EXPECT_EQ(b.position, 672u);
  ASSERT_EQ(r.Skip(200), 0u);
  ASSERT_EQ(r.GetReadBlock(&b, &wrapped), 0u);
  EXPECT_EQ(wrapped, 0);
  EXPECT_EQ(b.length, 172);
  EXPECT_EQ(b.position, 872u);
}

TEST(RingBuffer, CopyAtReadsAcrossThePhysicalEndAndRefusesReleasedBytes) {
  CRingBufferBase r(1000, 128);
  MakeWrappedTail(r);
  std::vector<uint8_t> out(100);
  // Positions 822..921: 50 bytes before the physical end and 50 after it.
  ASSERT_EQ(r.CopyAt(out.data(), 100, 822), 0u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(out[i], static_cast<uint8_t>(822 + i));
  for (int i = 50; i < 100; ++i) EXPECT_EQ(out[i], static_cast<uint8_t>(100 + i - 50));
  EXPECT_EQ(r.CopyAt(out.data(), 10, r.GetBasePosition() - 1), 1u);
  EXPECT_EQ(r.CopyAt(out.data(), 0, r.GetBasePosition()), 1u);
  EXPECT_EQ(r.CopyAt(nullptr, 1, r.GetBasePosition()), 1u);
  EXPECT_EQ(r.CopyAt(out.data(), 1, r.GetBasePosition() + r.GetUsed()), 1u);
}

// Held bytes are given in place only while they lie in one piece; consuming them without a
// copy leaves the ring exactly as copying them out does.
TEST(RingBuffer, PeekHeldGivesOnePieceAndConsumeMatchesReadAndConsume) {
  CRingBufferBase a(1000, 128);
  CRingBufferBase b(1000, 128);
  for (CRingBufferBase* r : {&a, &b}) {
    ASSERT_TRUE(Write(*r, 872));
    ASSERT_EQ(r->Skip(872), 0u);
    ASSERT_EQ(r->Release(800), 800u);  // 72 bytes held before the physical end
    ASSERT_TRUE(Write(*r, 100, 200));  // and 100 after it
    ASSERT_EQ(r->Skip(100), 0u);
  }
  const uint8_t* p = a.PeekHeld(72);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 72; ++i) EXPECT_EQ(p[i], static_cast<uint8_t>(800 + i));
  EXPECT_EQ(a.PeekHeld(73), nullptr);   // runs across the physical end
  EXPECT_EQ(a.PeekHeld(173), nullptr);  // more than is held
  EXPECT_EQ(a.PeekHeld(0), nullptr);
  std::vector<uint8_t> out(72);
  ASSERT_EQ(a.Consume(72), 0u);
  ASSERT_EQ(b.ReadAndConsume(out.data(), 72), 0u);
  EXPECT_EQ(a.Consume(101), 1u);  // more than is held: nothing changes
  for (CRingBufferBase* r : {&a, &b}) {
    EXPECT_EQ(r->GetBasePosition(), 872u);
    EXPECT_EQ(r->GetUsed(), 100u);
    const uint8_t* rest = r->PeekHeld(100);  // now in one piece after the reserve
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(rest[0], 200);
    EXPECT_EQ(rest[99], static_cast<uint8_t>(299));
  }
}

TEST(RingBuffer, ReleaseIsBoundedByTheHeldBytesAndDragsTheParsePoint) {
  CRingBufferBase r(1000, 128);
  ASSERT_TRUE(Write(r, 100));
  ASSERT_EQ(r.Skip(10), 0u);
  EXPECT_EQ(r.Release(40), 40u);
  EXPECT_EQ(r.GetUnparsedBytes(), 60);
  EXPECT_EQ(r.Release(500), 60u);
  EXPECT_EQ(r.GetUsed(), 0u);
  EXPECT_EQ(r.GetBasePosition(), 100u);
  RingBlock b;
  ASSERT_EQ(r.GetReadBlock(&b), 0u);
  EXPECT_EQ(b.length, 0);
  EXPECT_EQ(b.position, 100u);
}

// Data that ends exactly at the physical end, parsed to its end, then released whole once the
// write point has wrapped: the parse point must move to the new release point with it (it used
// to stay at the physical end, the unparsed count went negative and reading stalled).
TEST(RingBuffer, ReleaseOfEverythingParsedToThePhysicalEndMovesTheParsePoint) {
  CRingBufferBase r(64, 8);
  ASSERT_TRUE(Write(r, 56));            // writePos at the physical end
  ASSERT_EQ(r.Skip(56), 0u);            // parsed to the end
  ASSERT_EQ(r.Release(10), 10u);        // releasePos 18
  RingBlock w;
  ASSERT_EQ(r.GetWriteBlock(&w), 0u);   // the write point wraps to the reserve
  ASSERT_EQ(r.Release(46), 46u);
  EXPECT_EQ(r.GetUsed(), 0u);
  EXPECT_EQ(r.GetUnparsedBytes(), 0);
  ASSERT_TRUE(Write(r, 20, 100));
  EXPECT_EQ(r.GetUnparsedBytes(), 20);
  RingBlock b;
  ASSERT_EQ(r.GetReadBlock(&b), 0u);
  ASSERT_EQ(b.length, 20);
  EXPECT_EQ(b.position, 56u);
  EXPECT_EQ(b.data[0], 100);
  EXPECT_EQ(b.data[19], 119);
}

// A parse point in the lower part of wrapped data has a smaller offset than the release
// point but lies after it: a short release must leave it where it is (it used to jump back
// to the release point, and the bytes in between were parsed twice).
TEST(RingBuffer, ReleaseInWrappedDataKeepsAParsePointThatLiesAhead) {
  CRingBufferBase r(1000, 128);
  ASSERT_TRUE(Write(r, 872));
  ASSERT_EQ(r.Release(472), 472u);   // releasePos 600
  ASSERT_TRUE(Write(r, 300));        // wraps: writePos 428
  ASSERT_EQ(r.Skip(400 + 200), 0u);  // parse point at offset 328, in the lower part
  ASSERT_EQ(r.GetUnparsedBytes(), 100);
  EXPECT_EQ(r.Release(10), 10u);
  EXPECT_EQ(r.GetUnparsedBytes(), 100);
  RingBlock b;
  ASSERT_EQ(r.GetReadBlock(&b), 0u);
  EXPECT_EQ(b.position, 472u + 600u);
  EXPECT_EQ(b.length, 100);
}

TEST(RingBuffer, GrowUnwrapsKeepingPositionsAndTheParsePoint) {
  CRingBufferBase r(1000, 128);
  MakeWrappedTail(r);
  RingBlock before;
  ASSERT_EQ(r.GetReadBlock(&before), 0u);  // moves the tail into the reserve
  const std::vector<uint8_t> unparsed(before.data, before.data + before.length);
  const uint64_t base = r.GetBasePosition();
  const uint32_t used = r.GetUsed();
  std::vector<uint8_t> all(used);
  ASSERT_EQ(r.CopyAt(all.data(), static_cast<int32_t>(used), base), 0u);
  EXPECT_EQ(r.Grow(500, 1400), 0u);  // over the limit
  ASSERT_EQ(r.Grow(400, 1400), 1u);
  EXPECT_EQ(r.GetSize(), 1400u);
  EXPECT_EQ(r.GetBasePosition(), base);
  EXPECT_EQ(r.GetUsed(), used);
  std::vector<uint8_t> again(used);
  ASSERT_EQ(r.CopyAt(again.data(), static_cast<int32_t>(used), base), 0u);
  EXPECT_EQ(again, all);
  RingBlock after;
  uint8_t wrapped = 1;
  ASSERT_EQ(r.GetReadBlock(&after, &wrapped), 0u);
  EXPECT_EQ(wrapped, 0);
  EXPECT_EQ(after.position, before.position);
  EXPECT_EQ(after.length, before.length);
  EXPECT_EQ(std::vector<uint8_t>(after.data, after.data + after.length), unparsed);
  EXPECT_EQ(r.GetFreeBytes(), 1400 - 128 - static_cast<int32_t>(used));
}

TEST(RingBuffer, ResetEmptiesTheRing) {
  CRingBufferBase r(1000, 128);
  MakeWrappedTail(r);
  EXPECT_EQ(r.Reset(), 1u);
  EXPECT_EQ(r.GetUsed(), 0u);
  EXPECT_EQ(r.GetBasePosition(), 0u);
  EXPECT_EQ(r.GetFreeBytes(), 872);
}

// Random writes, parses (reads and skips), releases, reads, copies and growth, each checked
// against a deque holding the same bytes.
TEST(RingBuffer, RandomisedOperationsMatchAReferenceModel) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t lo, uint32_t hi) {
      return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
    };
    // Whether a read goes out by copy, in place, or in place under one lock, drawn apart from
    // the operations.
    std::mt19937 way(seed + 1000);
    auto in_place = [&]() { return std::uniform_int_distribution<int>(0, 2)(way); };
    const uint32_t reserve = pick(0, 1) ? 128 : pick(1, 300);
    uint32_t size = reserve + pick(200, 3000);
    CRingBufferBase r(size, reserve);
    std::deque<uint8_t> held;
    uint64_t base = 0;
    uint32_t parsed = 0;  // held bytes before the parse point
    uint8_t next = 0;
    for (int step = 0; step < 3000; ++step) {
      switch (pick(0, 9)) {
        case 0:
        case 1:
        case 2: {  // write
          const int32_t free = r.GetFreeBytes();
          ASSERT_GE(free, 0);
          ASSERT_EQ(static_cast<uint64_t>(free) + held.size() + 1 >= size - reserve, true);
          if (free == 0) break;
          uint32_t n = pick(1, static_cast<uint32_t>(free));
          ASSERT_TRUE(Write(r, n, next));
          for (uint32_t i = 0; i < n; ++i) held.push_back(static_cast<uint8_t>(next + i));
          next = static_cast<uint8_t>(next + n);
          break;
        }
        case 3:
        case 4: {  // parse part of the read block, or more than it
          RingBlock b;
          uint8_t wrapped = 0;
          ASSERT_EQ(r.GetReadBlock(&b, &wrapped), 0u);
          ASSERT_EQ(b.position, base + parsed);
          const uint32_t unparsed = static_cast<uint32_t>(held.size()) - parsed;
          ASSERT_LE(static_cast<uint32_t>(b.length), unparsed);
          if (!wrapped) {
            ASSERT_EQ(static_cast<uint32_t>(b.length), unparsed);
          }
          for (int32_t i = 0; i < b.length; ++i) ASSERT_EQ(b.data[i], held[parsed + i]);
          uint32_t n =
              pick(0, 2) ? pick(0, static_cast<uint32_t>(b.length)) : pick(0, unparsed + 3);
          const bool fits = n <= unparsed;
          ASSERT_EQ(r.Skip(static_cast<int32_t>(n)), fits ? 0u : 1u);
          if (fits) parsed += n;
          break;
        }
        case 5: {  // release, sometimes more than is held
          uint32_t n = pick(0, static_cast<uint32_t>(held.size()) + 5);
          uint32_t k = std::min<uint32_t>(n, static_cast<uint32_t>(held.size()));
          ASSERT_EQ(r.Release(n), k);
          held.erase(held.begin(), held.begin() + k);
          base += k;
          parsed = parsed > k ? parsed - k : 0;
          break;
        }
        case 6: {  // read parsed bytes out, copied or in place
          if (parsed == 0) break;
          uint32_t n = pick(1, parsed);
          const int how = in_place();
          if (how == 0) {
            std::vector<uint8_t> out(n);
            ASSERT_EQ(r.ReadAndConsume(out.data(), static_cast<int32_t>(n)), 0u);
            for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(out[i], held[i]);
          } else if (how == 1) {
            const uint8_t* in = r.PeekHeld(n);
            if (in != nullptr) {
              for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(in[i], held[i]);
            }
            ASSERT_EQ(r.Consume(static_cast<int32_t>(n)), 0u);
          } else {
            const bool one_piece = r.PeekHeld(n) != nullptr;
            std::vector<uint8_t> out;
            const uint32_t done =
                r.ConsumeHeldWith(n, [&](const uint8_t* in) { out.assign(in, in + n); });
            ASSERT_EQ(done, one_piece ? 0u : 1u);
            if (!one_piece) {
              ASSERT_TRUE(out.empty());  // nothing handed, nothing released
              out.resize(n);
              ASSERT_EQ(r.ReadAndConsume(out.data(), static_cast<int32_t>(n)), 0u);
            }
            for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(out[i], held[i]);
          }
          held.erase(held.begin(), held.begin() + n);
          base += n;
          parsed -= n;
          break;
        }
        case 7:
        case 8: {  // copy any held range
          if (held.empty()) break;
          uint32_t off = pick(0, static_cast<uint32_t>(held.size()) - 1);
          uint32_t n = pick(1, static_cast<uint32_t>(held.size()) - off);
          std::vector<uint8_t> out(n + 1);
          ASSERT_EQ(r.CopyAt(out.data(), static_cast<int32_t>(n), base + off), 0u);
          for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(out[i], held[off + i]);
          ASSERT_EQ(r.CopyAt(out.data(), static_cast<int32_t>(n) + 1, base + off),
                    off + n + 1 > held.size() ? 1u : 0u);
          break;
        }
        case 9:  // grow now and then
          if (pick(0, 9) == 0 && size < 20000) {
            uint32_t step_bytes = pick(1, 500);
            ASSERT_EQ(r.Grow(step_bytes, 20000), 1u);
            size += step_bytes;
          }
          break;
      }
      ASSERT_EQ(r.GetUsed(), held.size());
      ASSERT_EQ(r.GetBasePosition(), base);
      ASSERT_EQ(r.GetUnparsedBytes(), static_cast<int32_t>(held.size() - parsed));
    }
  }
}

}  // namespace
