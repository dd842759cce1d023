// The muxer's per-stream queue: first in, first out across growth and the wrap of its buffer,
// and no allocation once it has held as many records as it holds now.
#include "mux/mux_queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

namespace {

TEST(MuxQueue, KeepsTheOrderAcrossGrowthAndWrap) {
  MuxQueue<int> q;
  std::deque<int> model;
  std::mt19937 rng(7);
  int next = 0;
  for (int step = 0; step < 20000; ++step) {
    if (model.empty() || rng() % 5 < 3) {
      q.push_back(next);
      model.push_back(next++);
    } else {
      ASSERT_EQ(q.front(), model.front());
      q.pop_front();
      model.pop_front();
    }
    ASSERT_EQ(q.size(), model.size());
    ASSERT_EQ(q.empty(), model.empty());
    if (step % 997 == 0) {
      const std::vector<int> seen(q.begin(), q.end());
      ASSERT_EQ(seen, std::vector<int>(model.begin(), model.end()));
    }
  }
}

// In steady state (as many records queued and taken as before) the records stay where the
// buffer already is: nothing is allocated per record.
TEST(MuxQueue, SteadyStateReusesItsBuffer) {
  MuxQueue<int> q;
  for (int i = 0; i < 40; ++i) q.push_back(i);
  for (int i = 0; i < 40; ++i) q.pop_front();
  q.push_back(0);
  const int* slot = &q.front();
  q.pop_front();
  std::vector<const int*> seen;
  for (int round = 0; round < 1000; ++round) {
    for (int i = 0; i < 30; ++i) q.push_back(round);
    seen.push_back(&q.front());
    for (int i = 0; i < 30; ++i) q.pop_front();
  }
  // Every front record lies within the one buffer the first 40 records made.
  for (const int* p : seen) {
    EXPECT_GE(p - slot, -64);
    EXPECT_LT(p - slot, 64);
  }
}

}  // namespace
