/*
 * Links objects in both directions, so that a released object can be dropped by those that refer
 * to it: AddRelation records the link on both sides, and Release first releases its own relations,
 * last added first, then has its subscribers forget it. The detector part holds a private byte
 * copy that is replaced whole.
 */
#include "spl/base/spl_stream.h"

#include <algorithm>
#include <cstring>

namespace SPL {

void BaseRelation::Release() {
  while (!relations.empty()) {
    BaseRelation* last = relations.back();
    // Popped before its Release, since that call can come back to this object's RemoveRelation,
    // which must then find nothing to erase.
    relations.pop_back();
    last->Release();
  }
  // Iterate over a copy: a subscriber's RemoveRelation must not disturb the walk.
  std::vector<BaseRelation*> subs = subscribers;
  for (BaseRelation* s : subs) s->RemoveRelation(this);
}

void BaseRelation::RemoveRelation(BaseRelation* obj) {
  auto it = std::find(relations.begin(), relations.end(), obj);
  if (it != relations.end()) relations.erase(it);
}

void BaseRelation::AddRelation(BaseRelation* obj) {
  if (!obj || std::find(relations.begin(), relations.end(), obj) != relations.end()) return;
  relations.push_back(obj);
  obj->AddSubscriber(this);
}

void BaseRelation::AddSubscriber(BaseRelation* obj) {
  if (!obj || std::find(subscribers.begin(), subscribers.end(), obj) != subscribers.end()) {
    return;
  }
  subscribers.push_back(obj);
}

BaseStream::~BaseStream() {
  delete owned;
}

BaseStreamDetector& BaseStreamDetector::operator=(const BaseStreamDetector& other) {
  // Without this test the free below would discard the very bytes to be copied.
  if (&other == this) return *this;
  FreePrivateData();
  if (other.IsDetected()) {
    if (other.privateSize) {
      privateData = new uint8_t[other.privateSize];
      privateSize = other.privateSize;
      if (other.privateData) std::memcpy(privateData, other.privateData, privateSize);
    }
    detected = 1;
  }
  return *this;
}

void BaseStreamDetector::SetPrivateData(const uint8_t* data, uint32_t size) {
  if (size == 0) {
    FreePrivateData();
    return;
  }
  // Copy before freeing: data may point into the current copy.
  uint8_t* copy = new uint8_t[size];
  if (data) std::memcpy(copy, data, size);
  FreePrivateData();
  privateData = copy;
  privateSize = size;
}

}  // namespace SPL
