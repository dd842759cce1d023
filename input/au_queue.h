// Bounded first-in-first-out queues beside each parser manager's ring: whole access units
// (AUQueue, behind CAUQueueManager) and the times of the input blocks (TimestampQueue),
// each guarded by its own mutex, taken for one step at a time. The entry count is changed
// only under the mutex but may be read without it: asking how many entries wait, or whether
// any do, takes no lock (the answer is a snapshot either way).
//
// A queue of `capacity` slots holds at most capacity - 1 entries. The entry at logical index
// i (0 = oldest) lives in slot readIndex + i, less capacity when that reaches capacity.
#pragma once

#include <atomic>
#include <cstdint>

#include "input/input_records.h"
#include "spl/base/spl_alloc.h"
#include "spl/base/spl_mutex.h"

// The times of one input block, keyed by the absolute position of its first byte.
struct TimestampEntry {
  uint64_t position = 0;
  int64_t start = 0;  // presentation time, 27 MHz
  int64_t stop = 0;
  uint8_t hasDts = 0;
  int64_t dts = 0;  // 0 when hasDts is 0
};

template <class T>
struct BoundedQueue {
  uint32_t pushed = 0;
  uint32_t popped = 0;
  uint32_t writeIndex = 0;
  uint32_t readIndex = 0;
  T* entries = nullptr;
  uint32_t capacity = 0;
  std::atomic<uint32_t> count{0};
  Mutex mutex;
};

// Sets a queue's count while its mutex is held.
template <class T>
inline void QueueSetCount(BoundedQueue<T>* q, uint32_t n) {
  q->count.store(n, std::memory_order_release);
}

using AUQueue = BoundedQueue<au_struct>;
using TimestampQueue = BoundedQueue<TimestampEntry>;

// Creates a queue with `capacity` slots (none holds an entry); null when memory is short.
template <class T>
BoundedQueue<T>* QueueCreate(uint32_t capacity);
template <class T>
void QueueDestroy(BoundedQueue<T>* q);
// Appends a copy; false (nothing changes) when the queue is full or missing.
template <class T>
bool QueueAppend(BoundedQueue<T>* q, const T& entry);
// Removes the oldest entry (its slot is zeroed); false when the queue is empty.
template <class T>
bool QueuePopFront(BoundedQueue<T>* q);
// Copies the entry at a logical index; false when there is none.
template <class T>
bool QueuePeek(BoundedQueue<T>* q, uint32_t index, T* out);
// Takes no lock (a snapshot, asked once per access unit).
template <class T>
inline uint32_t QueueCount(BoundedQueue<T>* q) {
  return q ? q->count.load(std::memory_order_acquire) : 0;
}
// Drops every entry: popped += count; pushed, the indices and count become 0.
template <class T>
void QueueEmpty(BoundedQueue<T>* q);

// The access-unit queue of a parser manager (filled by the two-view splitter; empty for
// every other stream).
class CAUQueueManager : public SPL::HookAllocated {
 public:
  explicit CAUQueueManager(uint32_t capacity);
  virtual ~CAUQueueManager();
  CAUQueueManager(const CAUQueueManager&) = delete;
  CAUQueueManager& operator=(const CAUQueueManager&) = delete;

  // 1 when appended, 0 when the queue is full (or missing).
  uint32_t Push(const au_struct& au);
  // The entry at a logical index, or the all-zero emptyEntry when there is none. The pointer
  // stays valid until the entry is removed.
  au_struct* Peek(uint32_t index);
  // Overwrites the entry at a logical index; 0 when there is none.
  uint32_t Replace(const au_struct& au, uint32_t index);
  int32_t Count();
  // Removes the oldest entry.
  void PopFront();
  // Takes n bytes off the front of the queue under one lock: entries wholly taken are removed,
  // one taken in part keeps the rest of its size. Stops at an entry whose valid is 0. Returns
  // the bytes taken. Asked once per access unit read, of a queue that is empty for every
  // stream but a two-view one: that is answered here.
  uint32_t TakeFrontBytes(uint32_t n) { return QueueCount(queue) == 0 ? 0 : TakeFrontEntries(n); }

 protected:
  // TakeFrontBytes on a queue that holds entries.
  uint32_t TakeFrontEntries(uint32_t n);

  AUQueue* queue = nullptr;
  au_struct emptyEntry;
};
