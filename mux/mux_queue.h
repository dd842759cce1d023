// A first-in-first-out queue of records in one growing circular buffer: the per-stream lists of
// the muxer (host blocks waiting for room, access units waiting to be written). Unlike a deque
// it allocates only when it holds more records than ever before, so a stream in steady state
// queues and takes its records without touching the heap.
#ifndef MUX_MUX_QUEUE_H
#define MUX_MUX_QUEUE_H

#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>

template <class T>
class MuxQueue {
 public:
  MuxQueue() = default;
  MuxQueue(const MuxQueue&) = delete;
  MuxQueue& operator=(const MuxQueue&) = delete;

  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  T& front() { return slots_[head_]; }
  const T& front() const { return slots_[head_]; }

  // Throws std::bad_alloc when the buffer cannot grow (the queue is then unchanged).
  void push_back(const T& value) {
    if (count_ == capacity_) Grow();
    slots_[Slot(count_)] = value;
    ++count_;
  }
  void pop_front() {
    head_ = head_ + 1 == capacity_ ? 0 : head_ + 1;
    --count_;
  }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;
    const_iterator(const MuxQueue* q, size_t i) : q_(q), i_(i) {}
    reference operator*() const { return q_->slots_[q_->Slot(i_)]; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }
    bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

   private:
    const MuxQueue* q_;
    size_t i_;
  };
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, count_); }

 private:
  size_t Slot(size_t i) const {
    const size_t s = head_ + i;
    return s >= capacity_ ? s - capacity_ : s;
  }
  void Grow() {
    const size_t capacity = capacity_ == 0 ? 16 : capacity_ * 2;
    std::unique_ptr<T[]> slots(new T[capacity]);
    for (size_t i = 0; i < count_; ++i) slots[i] = std::move(slots_[Slot(i)]);
    slots_ = std::move(slots);
    capacity_ = capacity;
    head_ = 0;
  }

  std::unique_ptr<T[]> slots_;
  size_t capacity_ = 0;
  size_t head_ = 0;
  size_t count_ = 0;
};

#endif  // MUX_MUX_QUEUE_H
