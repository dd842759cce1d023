// The bounded access-unit and timestamp queues.
#include <gtest/gtest.h>

#include <cstring>

#include "input/au_queue.h"
#include "input/input_records.h"
#include "input/stream_private.h"

namespace {

// Checks that both bounded queues keep one slot fewer than their capacity, refuse further entries
// and hand entries out in order. The access-unit tests go through a CAUQueueManager, whose indices
// count from the oldest held entry; the timestamp test calls the Queue functions on a raw queue,
// which it must destroy itself.
au_struct Unit(uint32_t size, uint64_t position) {
  au_struct a;
  a.size = size;
  a.position = position;
  return a;
}

// Exposes the protected queue so a test can read its raw indices and counters.
class TestQueueManager : public CAUQueueManager {
 public:
  using CAUQueueManager::CAUQueueManager;
  AUQueue* raw() { return queue; }
};

TEST(Records, DefaultsClearAndCopies) {
  au_struct a;
  EXPECT_EQ(a.picture_type, 4);
  EXPECT_EQ(a.second_field_type, 4);
  EXPECT_EQ(a.size, 0u);
  a.Clear();
  EXPECT_EQ(a.picture_type, 0);
  EXPECT_EQ(a.second_field_type, 0);
  a.size = 7;
  a.pts = 99;
  au_struct b = a;
  // Compares padding too, so a copy has to reproduce the whole object byte for byte.
  EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
  init_struct i;
  i.sample_rate = 48000;
  stream_private headers;
  i.header = &headers;
  init_struct j = i;
  EXPECT_EQ(j.sample_rate, 48000u);
  EXPECT_EQ(j.header, i.header);
  // The header is a stack object here, so Clear may only drop the pointer, not free it.
  j.Clear();
  EXPECT_EQ(j.header, nullptr);
  EXPECT_EQ(j.sample_rate, 0u);
}

TEST(AUQueue, HoldsCapacityLessOne) {
  TestQueueManager q(3);
  EXPECT_EQ(q.Push(Unit(1, 0)), 1u);
  EXPECT_EQ(q.Push(Unit(2, 1)), 1u);
  EXPECT_EQ(q.Push(Unit(3, 3)), 0u);
  EXPECT_EQ(q.Count(), 2);
  EXPECT_EQ(q.Peek(1)->size, 2u);
}

TEST(AUQueue, PeekAfterRemovalAndTheEmptyEntry) {
  TestQueueManager q(3);
  q.Push(Unit(1, 0));
  q.Push(Unit(2, 1));
  q.PopFront();
  EXPECT_EQ(q.Peek(0)->size, 2u);
  const au_struct* empty = q.Peek(1);
  EXPECT_EQ(empty->size, 0u);
  // A default-constructed unit would give 4; the entry returned past the end is a cleared one.
  EXPECT_EQ(empty->picture_type, 0);
}

TEST(AUQueue, IndicesWrap) {
  TestQueueManager q(3);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(q.Push(Unit(10 + i, i)), 1u);
    EXPECT_EQ(q.Peek(0)->size, 10u + i);
    q.PopFront();
  }
  // Five pushes over three slots: 5 mod 3 = 2, while pushed and popped keep counting without
  // wrapping.
  EXPECT_EQ(q.raw()->readIndex, 2u);
  EXPECT_EQ(q.raw()->writeIndex, 2u);
  EXPECT_EQ(q.raw()->pushed, 5u);
  EXPECT_EQ(q.raw()->popped, 5u);
  EXPECT_EQ(q.Count(), 0);
}

TEST(AUQueue, ReplaceOnlyHeldEntries) {
  TestQueueManager q(4);
  q.Push(Unit(1, 0));
  // Index 1 is within capacity but not held, so the call is refused and entry 0 stays as it was.
  EXPECT_EQ(q.Replace(Unit(9, 0), 1), 0u);
  EXPECT_EQ(q.Peek(0)->size, 1u);
  EXPECT_EQ(q.Replace(Unit(9, 0), 0), 1u);
  EXPECT_EQ(q.Peek(0)->size, 9u);
}

TEST(TimestampQueue, AppendPeekPopAndEmpty) {
  TimestampQueue* q = QueueCreate<TimestampEntry>(3);
  ASSERT_NE(q, nullptr);
  TimestampEntry e;
  e.position = 5;
  EXPECT_TRUE(QueueAppend(q, e));
  e.position = 6;
  EXPECT_TRUE(QueueAppend(q, e));
  EXPECT_FALSE(QueueAppend(q, e));  // full: dropped
  TimestampEntry out;
  ASSERT_TRUE(QueuePeek(q, 1, &out));
  EXPECT_EQ(out.position, 6u);
  EXPECT_FALSE(QueuePeek(q, 2, &out));
  EXPECT_TRUE(QueuePopFront(q));
  QueueEmpty(q);
  EXPECT_EQ(QueueCount(q), 0u);
  // One from QueuePopFront and one for the entry that QueueEmpty dropped.
  EXPECT_EQ(q->popped, 2u);
  EXPECT_EQ(q->pushed, 0u);
  EXPECT_FALSE(QueuePopFront(q));
  QueueDestroy(q);
}

}  // namespace
