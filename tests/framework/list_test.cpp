// The doubly linked list: links after every operation, empty-list answers and iteration.
#include <gtest/gtest.h>

#include <vector>

#include "framework/quor_list.h"

namespace {

// Exercises a doubly linked list through a fixture that gives each of its tests a fresh list
// created without a pool. Add pushes nodes whose payload is a pointer to one of the fixture's
// integers, and Values reads the payloads back while checking every link. A node that a test takes
// out belongs to that test, which has to destroy it, because teardown frees just the nodes still
// linked before it destroys the list. The last test stands outside the fixture and draws its
// records from a pool.
class ListTest : public ::testing::Test {
 protected:
  void SetUp() override { list_ = QuorListCreate(nullptr); }
  void TearDown() override {
    QuorListNode* n;
    while (QuorListPopFront(list_, &n) == 0) QuorListNodeDestroy(n, nullptr);
    QuorListDestroy(list_);
  }
  QuorListNode* Add(int* value, bool back = true) {
    QuorListNode* n = QuorListNodeCreate(nullptr);
    QuorListNodeSetData(n, value);
    // EXPECT rather than ASSERT, because an ASSERT returns without a value and does not compile in
    // a function that returns one.
    EXPECT_EQ(back ? QuorListPushBack(list_, n) : QuorListPushFront(list_, n), 0);
    return n;
  }
  // The payloads head to tail, checking every back link on the way.
  std::vector<int> Values() {
    std::vector<int> v;
    const QuorListNode* prev = nullptr;
    for (const QuorListNode* p = list_->head; p; p = p->next) {
      // prev trails p by one node and starts as null, so the first pass also requires the head to
      // have no predecessor.
      EXPECT_EQ(p->prev, prev);
      v.push_back(*static_cast<int*>(p->data));
      prev = p;
    }
    // After the walk prev is the last node reached, or null for an empty list, so this covers the
    // tail in both cases.
    EXPECT_EQ(list_->tail, prev);
    return v;
  }
  QuorList* list_ = nullptr;
  int a_ = 1, b_ = 2, c_ = 3;
};

TEST_F(ListTest, EmptyListAnswers) {
  // Starts at 7 so that a 0 afterwards shows the call wrote its answer.
  uint32_t count = 7;
  EXPECT_EQ(QuorListCount(list_, &count), 0);
  EXPECT_EQ(count, 0u);
  // A non-null marker that is never dereferenced: finding null after the failed call proves the
  // output was cleared.
  QuorListNode* n = reinterpret_cast<QuorListNode*>(1);
  EXPECT_EQ(QuorListGetAt(list_, 0, &n), -1);
  EXPECT_EQ(n, nullptr);
  n = reinterpret_cast<QuorListNode*>(1);
  EXPECT_EQ(QuorListPopFront(list_, &n), -1);
  EXPECT_EQ(n, nullptr);
  EXPECT_EQ(QuorListPopBack(list_, &n), -1);
  EXPECT_EQ(QuorListGetHead(list_, &n), -1);
  EXPECT_EQ(QuorListGetTail(list_, &n), -1);
  EXPECT_EQ(QuorListRemoveAt(list_, 0, &n), -1);
  int empty = 0;
  EXPECT_EQ(QuorListIsEmpty(list_, &empty), 0);
  EXPECT_EQ(empty, 1);
  EXPECT_EQ(QuorListCount(nullptr, &count), -1);
  EXPECT_EQ(QuorListPushBack(list_, nullptr), -1);
}

TEST_F(ListTest, RemovingTheMiddleJoinsNeighbours) {
  QuorListNode* a = Add(&a_);
  QuorListNode* b = Add(&b_);
  QuorListNode* c = Add(&c_);
  QuorListNode* out = nullptr;
  // The removed node comes back unlinked but still allocated, so the test destroys it at the end.
  EXPECT_EQ(QuorListRemove(list_, b, &out), 0);
  EXPECT_EQ(out, b);
  EXPECT_EQ(a->next, c);
  EXPECT_EQ(c->prev, a);
  EXPECT_EQ(Values(), (std::vector<int>{1, 3}));
  QuorListNodeDestroy(b, nullptr);
}

TEST_F(ListTest, PushPopAtBothEnds) {
  Add(&b_);
  // Pushed in front of 2, and then 3 goes to the back, which gives 1, 2, 3.
  Add(&a_, false);
  Add(&c_);
  EXPECT_EQ(Values(), (std::vector<int>{1, 2, 3}));
  QuorListNode* n;
  ASSERT_EQ(QuorListPopBack(list_, &n), 0);
  EXPECT_EQ(n->data, &c_);
  QuorListNodeDestroy(n, nullptr);
  ASSERT_EQ(QuorListPopFront(list_, &n), 0);
  EXPECT_EQ(n->data, &a_);
  QuorListNodeDestroy(n, nullptr);
  EXPECT_EQ(Values(), (std::vector<int>{2}));
  ASSERT_EQ(QuorListRemove(list_, list_->head, &n), 0);  // the only node empties the list
  EXPECT_EQ(list_->head, nullptr);
  EXPECT_EQ(list_->tail, nullptr);
  QuorListNodeDestroy(n, nullptr);
}

TEST_F(ListTest, IndexedAccessAndRemoval) {
  Add(&a_);
  Add(&b_);
  Add(&c_);
  QuorListNode* n;
  // Three nodes have indexes 0 to 2, so 3 is the first one out of range; the list must be
  // unchanged after the refusal.
  EXPECT_EQ(QuorListRemoveAt(list_, 3, &n), -1);
  EXPECT_EQ(Values(), (std::vector<int>{1, 2, 3}));
  ASSERT_EQ(QuorListGetAt(list_, 2, &n), 0);
  EXPECT_EQ(n->data, &c_);
  ASSERT_EQ(QuorListRemoveAt(list_, 0, &n), 0);
  EXPECT_EQ(n->data, &a_);
  QuorListNodeDestroy(n, nullptr);
  // Indexes shift after a removal: with 1 gone the list is 2, 3, so index 1 is now c_.
  ASSERT_EQ(QuorListRemoveAt(list_, 1, &n), 0);
  EXPECT_EQ(n->data, &c_);
  QuorListNodeDestroy(n, nullptr);
  EXPECT_EQ(Values(), (std::vector<int>{2}));
  uint32_t count = 0;
  EXPECT_EQ(QuorListCount(list_, &count), 0);
  EXPECT_EQ(count, 1u);
}

TEST_F(ListTest, IteratorWalksHeadToTail) {
  QuorListNode* a = Add(&a_);
  QuorListNode* b = Add(&b_);
  QuorListIter* it = QuorListIterCreate(nullptr);
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(QuorListIterFirst(it), -1);  // no list yet
  ASSERT_EQ(QuorListIterAttach(list_, it), 0);
  QuorListNode* n;
  // Attaching has already placed the iterator on the head, with no call to First.
  QuorListIterGet(it, &n);
  EXPECT_EQ(n, a);
  QuorListIterNext(it);
  QuorListIterGet(it, &n);
  EXPECT_EQ(n, b);
  // Stepping off the last node leaves the iterator on null, yet Last and First can still
  // reposition it.
  QuorListIterNext(it);
  QuorListIterGet(it, &n);
  EXPECT_EQ(n, nullptr);
  EXPECT_EQ(QuorListIterLast(it), 0);
  QuorListIterGet(it, &n);
  EXPECT_EQ(n, b);
  EXPECT_EQ(QuorListIterFirst(it), 0);
  QuorListIterGet(it, &n);
  EXPECT_EQ(n, a);
  EXPECT_EQ(QuorListIterDestroy(it), 0);
}

TEST(List, RecordsComeFromTheirPool) {
  QuorMemPool* pool = QuorMemPoolCreate(4096);
  QuorList* list = QuorListCreate(pool);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->pool, pool);
  QuorListNode* n = QuorListNodeCreate(pool);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(QuorListPushBack(list, n), 0);
  EXPECT_EQ(QuorListPopBack(list, &n), 0);
  EXPECT_EQ(QuorListNodeDestroy(n, pool), 0);
  EXPECT_EQ(QuorListDestroy(list), 0);
  // Zero entries shows that both the node and the list record went back; it has to be read before
  // the pool is destroyed.
  EXPECT_EQ(pool->entries, 0u);
  QuorMemPoolDestroy(pool);
}

}  // namespace
