// The byte fifo: growth of a wrapped buffer, the wrap at the exact end, room reserved in one
// piece and committed in place, randomised model tests and allocation failure.
#include "framework/byte_fifo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

namespace {

TEST(ByteFifo, GrowingAWrappedBufferKeepsTheOrder) {
  ByteFifo* f = ByteFifoCreate(8, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->capacity, 8u);
  // 5 bytes in and out put the read position at offset 5; then 6 bytes wrap.
  const uint8_t five[5] = {0, 0, 0, 0, 0};
  uint8_t sink[16];
  ASSERT_EQ(ByteFifoWrite(f, five, 5), 0);
  ASSERT_EQ(ByteFifoRead(f, sink, 5), 0);
  const uint8_t old[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(ByteFifoWrite(f, old, 6), 0);
  EXPECT_EQ(f->readPos - f->buffer, 5);
  EXPECT_EQ(f->writePos - f->buffer, 3);
  const uint8_t fresh[5] = {7, 8, 9, 10, 11};
  ASSERT_EQ(ByteFifoWrite(f, fresh, 5), 0);
  EXPECT_EQ(f->capacity, 10011u);
  EXPECT_EQ(ByteFifoGetSize(f), 11u);
  uint8_t out[11];
  ASSERT_EQ(ByteFifoRead(f, out, 11), 0);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(out[i], i + 1);
  ByteFifoFree(f);
}

TEST(ByteFifo, WriteFillingToTheEndWrapsTheWritePosition) {
  ByteFifo* f = ByteFifoCreate(8, nullptr);
  const uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(ByteFifoWrite(f, b, 3), 0);
  ASSERT_EQ(ByteFifoWrite(f, b, 5), 0);
  EXPECT_EQ(f->writePos, f->buffer);
  EXPECT_EQ(f->capacity, 8u);
  uint8_t out[8];
  ASSERT_EQ(ByteFifoRead(f, out, 8), 0);
  EXPECT_EQ(f->readPos, f->buffer);
  ByteFifoFree(f);
}

TEST(ByteFifo, RewindStartsAnEmptyFifoOverAndLeavesAHeldOneAlone) {
  ByteFifo* f = ByteFifoCreate(8, nullptr);
  ASSERT_NE(f, nullptr);
  const uint8_t b[6] = {1, 2, 3, 4, 5, 6};
  uint8_t out[6] = {};
  ASSERT_EQ(ByteFifoWrite(f, b, 5), 0);
  ASSERT_EQ(ByteFifoRead(f, out, 3), 0);
  ByteFifoRewind(f);  // two bytes held: nothing moves
  EXPECT_EQ(f->readPos - f->buffer, 3);
  EXPECT_EQ(f->writePos - f->buffer, 5);
  ASSERT_EQ(ByteFifoRead(f, out, 2), 0);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[1], 5);
  ByteFifoRewind(f);
  EXPECT_EQ(f->readPos, f->buffer);
  EXPECT_EQ(f->writePos, f->buffer);
  // Six bytes now fit without a wrap or a growth and come back in order.
  ASSERT_EQ(ByteFifoWrite(f, b, 6), 0);
  EXPECT_EQ(f->capacity, 8u);
  EXPECT_EQ(f->writePos - f->buffer, 6);
  ASSERT_EQ(ByteFifoRead(f, out, 6), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], i + 1);
  ByteFifoRewind(nullptr);
  ByteFifoFree(f);
}

TEST(ByteFifo, PeekGivesOnlyUnwrappedBytesAndSkipRemovesWithoutCopying) {
  ByteFifo* f = ByteFifoCreate(8, nullptr);
  ASSERT_NE(f, nullptr);
  const uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(ByteFifoWrite(f, b, 6), 0);
  const uint8_t* p = ByteFifoPeek(f, 4);
  ASSERT_EQ(p, f->buffer);
  EXPECT_EQ(p[3], 4);
  EXPECT_EQ(ByteFifoGetSize(f), 6u);       // a peek removes nothing
  EXPECT_EQ(ByteFifoPeek(f, 7), nullptr);  // more than stored
  EXPECT_EQ(ByteFifoPeek(f, 0), nullptr);
  EXPECT_EQ(ByteFifoPeek(nullptr, 1), nullptr);
  EXPECT_EQ(ByteFifoSkip(f, 7), -2);
  EXPECT_EQ(ByteFifoSkip(nullptr, 1), -2);
  ASSERT_EQ(ByteFifoSkip(f, 5), 0);
  EXPECT_EQ(ByteFifoGetSize(f), 1u);
  // 6 held after this write: 6, then 1..5 wrapping at the end of the buffer.
  ASSERT_EQ(ByteFifoWrite(f, b, 5), 0);
  EXPECT_EQ(ByteFifoPeek(f, 3), f->buffer + 5);
  EXPECT_EQ(ByteFifoPeek(f, 4), nullptr);  // runs past the buffer end
  ASSERT_EQ(ByteFifoSkip(f, 4), 0);        // the skip wraps the read position
  EXPECT_EQ(f->readPos, f->buffer + 1);
  const uint8_t* rest = ByteFifoPeek(f, 2);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(rest[0], 4);
  EXPECT_EQ(rest[1], 5);
  ASSERT_EQ(ByteFifoSkip(f, 2), 0);
  EXPECT_EQ(ByteFifoGetSize(f), 0u);
  ByteFifoFree(f);
}

TEST(ByteFifo, SizesAndRefusals) {
  EXPECT_EQ(ByteFifoGetSize(nullptr), 0u);
  ByteFifoFree(nullptr);
  ByteFifo* f = ByteFifoCreate(0, nullptr);  // grows on the first write
  ASSERT_NE(f, nullptr);
  uint8_t b[10] = {};
  ASSERT_EQ(ByteFifoWrite(f, b, 10), 0);
  ASSERT_EQ(ByteFifoRead(f, b, 4), 0);
  EXPECT_EQ(ByteFifoGetSize(f), 6u);
  EXPECT_EQ(ByteFifoRead(f, b, 7), -2);  // more than stored: nothing is taken
  EXPECT_EQ(ByteFifoGetSize(f), 6u);
  EXPECT_EQ(ByteFifoWrite(nullptr, b, 1), -2);
  EXPECT_EQ(ByteFifoWrite(f, nullptr, 1), -2);
  EXPECT_EQ(ByteFifoWrite(f, nullptr, 0), 0);
  ByteFifoFree(f);
}

// A write that must grow the buffer and cannot allocate reports it and loses nothing.
TEST(ByteFifo, GrowthFailureLeavesTheFifoUnchanged) {
  QuorMemPool* pool = QuorMemPoolCreate(2048);
  ASSERT_NE(pool, nullptr);
  ByteFifo* f = ByteFifoCreate(64, pool);
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> data(50);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(ByteFifoWrite(f, data.data(), 50), 0);
  const ByteFifo before = *f;
  EXPECT_EQ(ByteFifoWrite(f, data.data(), 50), -10);  // needs 10100 bytes from a 2 KiB pool
  EXPECT_EQ(f->buffer, before.buffer);
  EXPECT_EQ(f->capacity, before.capacity);
  EXPECT_EQ(f->fill, 50u);
  EXPECT_EQ(f->readPos, before.readPos);
  EXPECT_EQ(f->writePos, before.writePos);
  std::vector<uint8_t> out(50);
  ASSERT_EQ(ByteFifoRead(f, out.data(), 50), 0);
  EXPECT_EQ(out, data);
  ByteFifoFree(f);
  EXPECT_EQ(pool->entries, 0u);
  QuorMemPoolDestroy(pool);
}

TEST(ByteFifo, CreateFailsWhenTheBufferCannotBeAllocated) {
  QuorMemPool* pool = QuorMemPoolCreate(1024);
  EXPECT_EQ(ByteFifoCreate(100000, pool), nullptr);
  EXPECT_EQ(pool->entries, 0u);  // the record was given back
  QuorMemPoolDestroy(pool);
}

// Random writes (copied in, or written into reserved room and committed) and partial reads
// (copied out, or peeked and skipped) against a deque: wraps, growth, every byte in order, and
// reserved room always in one piece.
TEST(ByteFifo, RandomisedModel) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    std::mt19937 rng(seed);
    ByteFifo* f = ByteFifoCreate(1 + rng() % 64, nullptr);
    ASSERT_NE(f, nullptr);
    std::deque<uint8_t> model;
    uint8_t next = 0;
    uint32_t grows = 0, lastCap = f->capacity;
    std::vector<uint8_t> buf;
    for (int step = 0; step < 20000; ++step) {
      const uint32_t op = rng() % 4;
      const uint32_t n = rng() % (rng() % 8 == 0 ? 30000 : 300);
      if (op == 0) {
        buf.resize(n);
        for (auto& b : buf) model.push_back(b = next++);
        ASSERT_EQ(ByteFifoWrite(f, buf.data(), n), 0);
      } else if (op == 1 && n != 0) {
        uint8_t* room = ByteFifoReserve(f, n);
        ASSERT_NE(room, nullptr);
        ASSERT_LE(room + n, f->buffer + f->capacity);
        for (uint32_t i = 0; i < n; ++i) model.push_back(room[i] = next++);
        ASSERT_EQ(ByteFifoCommit(f, n), 0);
      } else {
        const uint32_t take = model.empty() ? 0 : n % (model.size() + 1);
        const uint8_t* in_place = op == 3 ? ByteFifoPeek(f, take) : nullptr;
        if (in_place != nullptr) {
          for (uint32_t i = 0; i < take; ++i) ASSERT_EQ(in_place[i], model[i]) << "step " << step;
          ASSERT_EQ(ByteFifoSkip(f, take), 0);
        } else {
          buf.resize(take);
          ASSERT_EQ(ByteFifoRead(f, buf.data(), take), 0);
          for (uint32_t i = 0; i < take; ++i) ASSERT_EQ(buf[i], model[i]) << "step " << step;
        }
        model.erase(model.begin(), model.begin() + take);
      }
      ASSERT_EQ(ByteFifoGetSize(f), model.size());
      ASSERT_LE(f->fill, f->capacity);
      if (f->capacity != lastCap) {
        ++grows;
        lastCap = f->capacity;
      }
    }
    EXPECT_GT(grows, 0u);
    ByteFifoFree(f);
  }
}

// Reserved room is one piece at the write end: an empty fifo starts at its front, a short
// tail moves a few stored bytes to the front, room between a wrapped write and read position
// is used as it is, and otherwise the buffer grows with the bytes in one piece.
TEST(ByteFifo, ReserveGivesRoomInOnePieceAndCommitAppendsIt) {
  struct Case {
    const char* name;
    uint32_t write, read, write2;  // bytes written, read, written again before the reserve
    uint32_t reserve;
    long at;        // expected offset of the room from the buffer start; -1: a new buffer
    uint32_t held;  // bytes held when the room is given
  };
  const Case cases[] = {
      {"empty fifo starts at its front", 70, 70, 0, 90, 0, 0},
      {"room at the tail", 10, 0, 0, 50, 10, 10},
      {"few held bytes move to the front", 90, 70, 0, 40, 20, 20},
      {"room between a wrapped write position and the read position", 90, 60, 20, 30, 10, 50},
      {"many held bytes: the buffer grows", 90, 10, 0, 40, -1, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteFifo* f = ByteFifoCreate(100, nullptr);
    ASSERT_NE(f, nullptr);
    std::deque<uint8_t> model;
    uint8_t next = 0;
    std::vector<uint8_t> buf;
    auto write = [&](uint32_t n) {
      buf.resize(n);
      for (auto& b : buf) model.push_back(b = next++);
      ASSERT_EQ(ByteFifoWrite(f, buf.data(), n), 0);
    };
    write(c.write);
    buf.resize(c.read);
    ASSERT_EQ(ByteFifoRead(f, buf.data(), c.read), 0);
    model.erase(model.begin(), model.begin() + c.read);
    if (c.write2 != 0) write(c.write2);
    const uint8_t* old = f->buffer;
    uint8_t* room = ByteFifoReserve(f, c.reserve);
    ASSERT_NE(room, nullptr);
    if (c.at >= 0) {
      EXPECT_EQ(f->buffer, old);
      EXPECT_EQ(room - f->buffer, c.at);
    }
    EXPECT_LE(room + c.reserve, f->buffer + f->capacity);
    EXPECT_EQ(ByteFifoGetSize(f), c.held);
    for (uint32_t i = 0; i < c.reserve; ++i) model.push_back(room[i] = next++);
    ASSERT_EQ(ByteFifoCommit(f, c.reserve), 0);
    ASSERT_EQ(ByteFifoGetSize(f), model.size());
    buf.resize(model.size());
    ASSERT_EQ(ByteFifoRead(f, buf.data(), static_cast<uint32_t>(buf.size())), 0);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), model.begin()));
    ByteFifoFree(f);
  }
}

TEST(ByteFifo, ReserveAndCommitRefusals) {
  EXPECT_EQ(ByteFifoReserve(nullptr, 1), nullptr);
  EXPECT_EQ(ByteFifoCommit(nullptr, 1), -2);
  ByteFifo* f = ByteFifoCreate(16, nullptr);
  EXPECT_EQ(ByteFifoReserve(f, 0), nullptr);
  EXPECT_EQ(ByteFifoCommit(f, 0), 0);
  EXPECT_EQ(ByteFifoCommit(f, 17), -2);  // more than the room at the write end
  EXPECT_EQ(ByteFifoGetSize(f), 0u);
  ByteFifoFree(f);
  // Growth that cannot allocate leaves the fifo as it was.
  QuorMemPool* pool = QuorMemPoolCreate(2048);
  f = ByteFifoCreate(64, pool);
  const uint8_t data[50] = {1, 2, 3};
  ASSERT_EQ(ByteFifoWrite(f, data, 50), 0);
  const ByteFifo before = *f;
  EXPECT_EQ(ByteFifoReserve(f, 50), nullptr);
  EXPECT_EQ(f->buffer, before.buffer);
  EXPECT_EQ(f->fill, 50u);
  EXPECT_EQ(f->readPos, before.readPos);
  EXPECT_EQ(f->writePos, before.writePos);
  ByteFifoFree(f);
  QuorMemPoolDestroy(pool);
}

}  // namespace
