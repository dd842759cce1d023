/*
 * Keeps bounded rings of trivially copyable entries, filled at writeIndex and emptied at
 * readIndex, and wraps the access-unit ring in a class that also edits entries in place. Indices
 * and count change under the queue's mutex, with the count stored last. Readers may turn away an
 * empty queue from the count alone, but they test it again once they hold the lock, since another
 * thread may have removed the entry in between. The templates are defined here, so both entry
 * types are instantiated explicitly below.
 */
#include "input/au_queue.h"

#include <new>
#include <type_traits>

namespace {

// Needs a capacity of at least 1, because at 0 the subtraction wraps and the index would not
// return to 0. With 4 slots, 2 goes to 3 and 3 goes to 0.
uint32_t Advance(uint32_t index, uint32_t capacity) {
  return index < capacity - 1 ? index + 1 : 0;
}

}  // namespace

// A queue's slots are raw storage until an entry is appended to them: a stream that never
// queues anything (every stream in file mode) never touches the pages behind them.
template <class T>
BoundedQueue<T>* QueueCreate(uint32_t capacity) {
  static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
                "slots are constructed as entries are appended and never destroyed");
  auto* q = new (std::nothrow) BoundedQueue<T>();
  if (!q) return nullptr;
  // A capacity of 0 still yields a queue, with null entries, on which QueueAppend refuses
  // everything.
  if (capacity) {
    q->entries = static_cast<T*>(::operator new[](sizeof(T) * capacity, std::nothrow));
    if (!q->entries) {
      delete q;
      return nullptr;
    }
  }
  q->capacity = capacity;
  MutexInit(&q->mutex);
  return q;
}

template <class T>
void QueueDestroy(BoundedQueue<T>* q) {
  if (!q) return;
  MutexDestroy(&q->mutex);
  ::operator delete[](q->entries);
  delete q;
}

template <class T>
bool QueueAppend(BoundedQueue<T>* q, const T& entry) {
  if (!q) return false;
  MutexGuard lock(&q->mutex);
  const uint32_t count = q->count.load(std::memory_order_relaxed);
  // The first test also keeps capacity - 1 from wrapping at 0, which would let a write through
  // null entries. With 4 slots, an append at count 3 is refused.
  if (q->capacity < 2 || count >= q->capacity - 1) return false;
  new (&q->entries[q->writeIndex]) T(entry);
  q->writeIndex = Advance(q->writeIndex, q->capacity);
  ++q->pushed;
  QueueSetCount(q, count + 1);
  return true;
}

template <class T>
bool QueuePopFront(BoundedQueue<T>* q) {
  if (!q || q->count.load(std::memory_order_acquire) == 0) return false;
  MutexGuard lock(&q->mutex);
  const uint32_t count = q->count.load(std::memory_order_relaxed);
  if (count == 0) return false;
  T zero{};
  if constexpr (std::is_same<T, au_struct>::value) zero.Clear();
  q->entries[q->readIndex] = zero;
  q->readIndex = Advance(q->readIndex, q->capacity);
  ++q->popped;
  QueueSetCount(q, count - 1);
  return true;
}

template <class T>
bool QueuePeek(BoundedQueue<T>* q, uint32_t index, T* out) {
  if (!q || !out) return false;
  MutexGuard lock(&q->mutex);
  if (q->count <= index) return false;
  // Both terms are below capacity, so one subtraction is enough: with 4 slots, readIndex 3 and
  // index 2 give 5, which is slot 1.
  uint32_t slot = q->readIndex + index;
  if (slot >= q->capacity) slot -= q->capacity;
  *out = q->entries[slot];
  return true;
}

template <class T>
void QueueEmpty(BoundedQueue<T>* q) {
  if (!q) return;
  MutexGuard lock(&q->mutex);
  // The count must be added before it is reset. Old entries stay in their slots, merely
  // unreachable.
  q->popped += q->count.load(std::memory_order_relaxed);
  q->pushed = 0;
  q->writeIndex = 0;
  q->readIndex = 0;
  QueueSetCount(q, 0);
}

#define VEK_QUEUE_INSTANCE(T)                                 \
  template BoundedQueue<T>* QueueCreate<T>(uint32_t);         \
  template void QueueDestroy<T>(BoundedQueue<T>*);            \
  template bool QueueAppend<T>(BoundedQueue<T>*, const T&);   \
  template bool QueuePopFront<T>(BoundedQueue<T>*);           \
  template bool QueuePeek<T>(BoundedQueue<T>*, uint32_t, T*); \
  template void QueueEmpty<T>(BoundedQueue<T>*);
VEK_QUEUE_INSTANCE(au_struct)
VEK_QUEUE_INSTANCE(TimestampEntry)
#undef VEK_QUEUE_INSTANCE

CAUQueueManager::CAUQueueManager(uint32_t capacity) {
  queue = QueueCreate<au_struct>(capacity);
  emptyEntry.Clear();
}

CAUQueueManager::~CAUQueueManager() {
  QueueDestroy(queue);
  queue = nullptr;
}

uint32_t CAUQueueManager::Push(const au_struct& au) {
  return QueueAppend(queue, au) ? 1 : 0;
}

au_struct* CAUQueueManager::Peek(uint32_t index) {
  if (!queue || QueueCount(queue) <= index) return &emptyEntry;
  MutexGuard lock(&queue->mutex);
  if (queue->count <= index) return &emptyEntry;
  uint32_t slot = queue->readIndex + index;
  if (slot >= queue->capacity) slot -= queue->capacity;
  // This points into the live slot and the lock ends on return, so a later PopFront zeroes what
  // the caller holds.
  return &queue->entries[slot];
}

uint32_t CAUQueueManager::Replace(const au_struct& au, uint32_t index) {
  if (!queue || QueueCount(queue) <= index) return 0;
  MutexGuard lock(&queue->mutex);
  if (queue->count <= index) return 0;
  uint32_t slot = queue->readIndex + index;
  if (slot >= queue->capacity) slot -= queue->capacity;
  queue->entries[slot] = au;
  return 1;
}

int32_t CAUQueueManager::Count() {
  return static_cast<int32_t>(QueueCount(queue));
}

void CAUQueueManager::PopFront() {
  QueuePopFront(queue);
}

uint32_t CAUQueueManager::TakeFrontEntries(uint32_t n) {
  // No null test is needed when called through TakeFrontBytes, which comes here only for a nonzero
  // count.
  MutexGuard lock(&queue->mutex);
  uint32_t taken = 0;
  while (queue->count.load(std::memory_order_relaxed) > 0 && taken < n) {
    au_struct& front = queue->entries[queue->readIndex];
    if (!front.valid) break;
    // For n = 120 over sizes 100 and 50, the first entry is removed, the second keeps 30, and 120
    // is returned.
    const uint32_t part = n - taken < front.size ? n - taken : front.size;
    taken += part;
    front.size -= part;
    if (front.size != 0) break;
    front.Clear();
    queue->readIndex = queue->readIndex < queue->capacity - 1 ? queue->readIndex + 1 : 0;
    ++queue->popped;
    QueueSetCount(queue, queue->count.load(std::memory_order_relaxed) - 1);
  }
  return taken;
}
