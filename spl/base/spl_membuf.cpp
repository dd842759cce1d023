/*
 * Carries a buffer assignment through two virtual calls: the destination's MMU calls the source's
 * MMU, whose override either hands its owner's pointer and size back to the destination or does
 * nothing.
 */
#include "spl/base/spl_membuf.h"

#include <cstring>

void LMMU::Assign(const uint8_t* data, uint32_t size) {
  owner->Assign(data, size);
}
void LMMU::AssignToLocal(MMU* dst) {
  dst->Assign(owner->data, owner->size);
}

void EMMU::Assign(const uint8_t* data, uint32_t size) {
  owner->Assign(data, size);
}
void EMMU::AssignToLocal(MMU* dst) {
  dst->Assign(owner->data, owner->size);
}
void EMMU::AssignToExternal(MMU* dst) {
  dst->Assign(owner->data, owner->size);
}

MemBuf* MemBuf::Create(const uint8_t* data, uint32_t size, bool copy) {
  MemBuf* b = copy ? static_cast<MemBuf*>(new IntMemBuf) : new ExtMemBuf;
  b->Assign(data, size);
  return b;
}

MemBuf& MemBuf::operator=(const MemBuf& other) {
  if (&other != this && mmu && other.mmu) mmu->AssignFrom(other.mmu);
  return *this;
}

bool MemBuf::IsInternal() const {
  return mmu && dynamic_cast<const IntMemBuf*>(this);
}

void IntMemBuf::Assign(const uint8_t* src, uint32_t n) {
  // Copy first: the source may be this buffer's own bytes.
  uint8_t* copy = nullptr;
  if (n && src) {
    copy = new uint8_t[n];
    std::memcpy(copy, src, n);
  } else if (n) {
    // A null source with a nonzero n yields n zero bytes.
    copy = new uint8_t[n]();
  }
  if (size != 0 || data) delete[] data;
  data = copy;
  // With n 0 the copy is null, so the buffer ends empty; the destructor frees its bytes this way.
  size = copy ? n : 0;
}
