// The receiving half of a codec: relation graph, stream base, the event-consumer interface,
// the out record of a unit's length, and the stream detector base.
//
// A codec stream derives from BaseStream, BaseEventConsumer and StreamState<its state
// enumeration>, in that order. Its OnEvent tests the event's dynamic type against the
// BaseEventParser of each of its header types and calls the matching handler, which sets
// the current event and state, calls Notify and writes the unit length to `consumed`.
#pragma once

#include <cstdint>
#include <vector>

#include "spl/base/spl_alloc.h"
#include "spl/base/spl_event.h"
#include "spl/base/spl_notify.h"
#include "spl/base/spl_types.h"

namespace SPL {
class BaseEventConsumer;
}

// How far the current unit reaches; out record of OnEvent and OnPayload.
struct PayloadResult {
  // Bytes of the offered data that belong to the current unit (the unit length for OnEvent).
  uint32_t consumed = 0;
  // Bytes of the unit beyond the offered data; 0xFFFFFFFF while the end is unknown.
  uint32_t remaining = 0;
  // Who wants the remaining bytes through OnPayload.
  SPL::BaseEventConsumer* consumer = nullptr;
};

namespace SPL {

// A node of a graph of related objects. No object deletes itself.
class BaseRelation : public HookAllocated {
 public:
  BaseRelation() = default;
  BaseRelation(const BaseRelation&) = delete;
  BaseRelation& operator=(const BaseRelation&) = delete;
  virtual ~BaseRelation() = default;

  // Releases the related objects, most recently added first, then asks every subscriber to
  // drop this object from its relations.
  virtual void Release();
  virtual void RemoveRelation(BaseRelation* obj);
  virtual void AddRelation(BaseRelation* obj);
  virtual void AddSubscriber(BaseRelation* obj);

  std::vector<BaseRelation*> relations;
  std::vector<BaseRelation*> subscribers;
};

class BaseStream : public BaseRelation {
 public:
  BaseStream() { key.Init(); }
  BaseStream(const StreamKey& key, BaseRelation* owned) : key(key), owned(owned) {}
  // Deletes the owned object.
  ~BaseStream() override;

  virtual void ReservedHookA() {}
  virtual void ReservedHookB() {}
  // End of the stream; the default does nothing.
  virtual void Flush() {}

  StreamKey key;
  BaseRelation* owned = nullptr;
};

class BaseEventConsumer {
 public:
  virtual ~BaseEventConsumer() = default;
  virtual bool OnEvent(BaseEvent* event, PayloadResult* result) = 0;
  virtual bool OnPayload(uint64_t position, const uint8_t* data, uint32_t size,
                         PayloadResult* result, uint8_t first) = 0;
  virtual bool OnSkippedData(uint64_t /*position*/, const uint8_t* /*data*/, uint32_t /*size*/) {
    return true;
  }
  virtual void Reset() = 0;
};

// Base of every stream descriptor: decides whether raw bytes hold the codec.
class BaseStreamDetector : public HookAllocated {
 public:
  BaseStreamDetector() = default;
  BaseStreamDetector(const BaseStreamDetector& other) { *this = other; }
  // Frees its own copy; takes the source's private data and the detected flag only when
  // the source is detected (otherwise this flag is left as it was).
  BaseStreamDetector& operator=(const BaseStreamDetector& other);
  virtual ~BaseStreamDetector() { FreePrivateData(); }

  virtual bool IsDetected() const { return detected != 0; }
  // Frees the private data and clears the detected flag.
  virtual void Reset() {
    FreePrivateData();
    detected = 0;
  }
  // Replaces the private data with a copy of size bytes (left unset when data is null);
  // size 0 leaves it empty.
  virtual void SetPrivateData(const uint8_t* data, uint32_t size);
  void FreePrivateData() {
    delete[] privateData;
    privateData = nullptr;
    privateSize = 0;
  }

  uint8_t* privateData = nullptr;
  uint32_t privateSize = 0;
  uint8_t detected = 0;
};

}  // namespace SPL
