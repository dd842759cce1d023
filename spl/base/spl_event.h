// Events: where a unit lies in the scanned buffer, and what was parsed from it.
#pragma once

#include <cstdint>
#include <type_traits>
#include <typeinfo>

#include "spl/base/spl_alloc.h"

namespace SPL {

class BaseEvent : public HookAllocated {
 public:
  BaseEvent() = default;
  virtual ~BaseEvent() = default;

  void Set(uint64_t position, const uint8_t* data, uint32_t size, uint8_t first,
           uint8_t second = 0) {
    this->position = position;
    this->data = data;
    this->size = size;
    this->first = first;
    this->second = second;
  }

  // True only for NeedMoreDataEvent: asked once per sync point, where a failed type_info
  // comparison would cost a string comparison.
  virtual bool NeedsMoreData() const { return false; }

  uint64_t GetPosition() const { return position; }
  const uint8_t* GetData() const { return data; }
  uint32_t GetSize() const { return size; }
  bool IsFirst() const { return first != 0; }

  // Absolute input offset of the unit's first byte.
  uint64_t position = 0;
  // The unit's first byte inside the scanned buffer (not owned).
  const uint8_t* data = nullptr;
  // Bytes from `data` to the end of that buffer (not the unit's length).
  uint32_t size = 0;
  // Set on the first event of a scanning call made with its first flag.
  uint8_t first = 0;
  // Second flag of the event record; the codec consumers always leave it 0.
  uint8_t second = 0;
};

// Returned by a consumer when the header at a sync point runs past the buffer end.
// Recognised by its dynamic type.
class NeedMoreDataEvent final : public BaseEvent {
 public:
  bool NeedsMoreData() const override { return true; }
};

// An event that points at a parsed header record of type T (owned by the producer).
template <class T>
class BaseEventParser : public BaseEvent {
 public:
  T* header = nullptr;
};

// The event as a T, or null when it is none: what dynamic_cast gives, but an event whose
// dynamic type is T itself (the common case, once per unit) is recognised by its type_info
// alone, without the walk over the class hierarchy.
template <class T>
T* EventAs(BaseEvent* event) {
  if (event == nullptr) return nullptr;
  if constexpr (std::is_same_v<T, NeedMoreDataEvent>) {
    return event->NeedsMoreData() ? static_cast<T*>(event) : nullptr;
  }
  if (typeid(*event) == typeid(T)) return static_cast<T*>(event);
  if constexpr (std::is_final_v<T>) {
    return nullptr;
  } else {
    return dynamic_cast<T*>(event);
  }
}

}  // namespace SPL
