// The compactor's handle memory layer.
#include "fonts/sfnt_handles.h"

#include <cstdlib>
#include <cstring>

// Hands out zeroed blocks by address and keeps their sizes in a fixed slot table. A request passes
// through the pool budget, then calloc, then a free slot; a write that outgrows its block moves it
// to a new one. This initialisation has to come first, because lookups read the slots. Each handle
// call leaves its outcome in lastError, so test it before the next call overwrites it.
void SfntHandleLayer::HandleLayerInit() {
  for (Slot& s : slots) s = {nullptr, 0};
  budget[0] = kPool0Budget;
  budget[1] = kPool1Budget;
  lastError = 0;
}

uint8_t* SfntHandleLayer::PoolAlloc(uint16_t pool, uint32_t bytes) {
  if (pool > 1 || bytes > 0x7FFFFFF0u) return nullptr;
  // Adds the 4-byte prefix and rounds up to a multiple of 4: 5 bytes take a block of 12, and 0
  // bytes take 4, so even an empty handle has an address. The prefix holds this full size, which
  // lets PoolFree credit back exactly what was charged.
  const uint32_t block = (bytes + 7u) & ~3u;
  if (static_cast<int32_t>(block) > budget[pool]) return nullptr;
  uint8_t* p = static_cast<uint8_t*>(std::calloc(1, block));
  if (p == nullptr) return nullptr;
  budget[pool] -= static_cast<int32_t>(block);
  std::memcpy(p, &block, 4);
  return p + 4;
}

void SfntHandleLayer::PoolFree(uint16_t pool, uint8_t* address) {
  if (address == nullptr || pool > 1) return;
  uint8_t* p = address - 4;
  uint32_t block = 0;
  std::memcpy(&block, p, 4);
  budget[pool] += static_cast<int32_t>(block);
  std::free(p);
}

int SfntHandleLayer::Find(const uint8_t* address) const {
  if (address == nullptr) return -1;
  for (int i = 0; i < kSlots; ++i)
    if (slots[i].address == address) return i;
  return -1;
}

uint8_t* SfntHandleLayer::NewHandleClear(int32_t bytes) {
  if (bytes < 0) {
    lastError = MEM_ERR_HANDLE;
    return nullptr;
  }
  uint8_t* p = PoolAlloc(1, static_cast<uint32_t>(bytes));
  if (p == nullptr) {
    lastError = MEM_ERR_HANDLE;
    return nullptr;
  }
  for (Slot& s : slots) {
    if (s.address == nullptr) {
      s = {p, static_cast<uint32_t>(bytes)};
      lastError = 0;
      return p;
    }
  }
  // No slot is free: the block cannot be recorded. It is released rather than handed out
  // unrecorded, so that nothing leaks.
  PoolFree(1, p);
  lastError = MEM_ERR_HANDLE;
  return nullptr;
}

uint32_t SfntHandleLayer::GetHandleSize(const uint8_t* address) {
  if (address == nullptr) {
    lastError = 0;
    return 0;
  }
  const int i = Find(address);
  if (i < 0) {
    lastError = MEM_ERR_HANDLE;
    return 0;
  }
  lastError = 0;
  return slots[i].size;
}

void SfntHandleLayer::DisposeHandle(uint8_t* address) {
  const int i = Find(address);
  if (i < 0) {
    lastError = MEM_ERR_HANDLE;
    return;
  }
  PoolFree(1, address);
  // A stale entry would match a later block that calloc places at the same address.
  slots[i] = {nullptr, 0};
  lastError = 0;
}

int16_t SfntHandleLayer::DisposeHandleChecked(uint8_t* address) {
  DisposeHandle(address);
  return lastError;
}

uint8_t* SfntHandleLayer::ResizeHandle(uint8_t* address, uint32_t newSize) {
  if (newSize > 0x7FFFFFF0u) {
    lastError = MEM_ERR_HANDLE;
    return address;
  }
  if (address == nullptr) return NewHandleClear(static_cast<int32_t>(newSize));
  const int i = Find(address);
  if (i < 0) {
    lastError = MEM_ERR_HANDLE;
    return address;
  }
  const uint32_t oldSize = slots[i].size;
  if (oldSize == newSize) {
    lastError = 0;
    return address;
  }
  // Allocates before releasing, so a failure leaves the old block valid. Both blocks count against
  // the budget meanwhile, and each needs a slot.
  uint8_t* p = NewHandleClear(static_cast<int32_t>(newSize));
  if (p == nullptr) {
    lastError = MEM_ERR_HANDLE;
    return address;
  }
  std::memcpy(p, address, oldSize < newSize ? oldSize : newSize);
  DisposeHandle(address);
  lastError = GetHandleSize(p) == newSize ? 0 : MEM_ERR_HANDLE;
  return p;
}

int16_t SfntHandleLayer::HandleWrite(uint8_t** destination, const uint8_t* source, uint32_t offset,
                                     uint32_t count) {
  uint8_t* dst = *destination;
  // A null destination has size 0 without an error, so the first write allocates it.
  const uint32_t capacity = GetHandleSize(dst);
  if (lastError) return lastError;
  const uint32_t have = GetHandleSize(source);
  if (lastError) return lastError;
  if (have < count) return lastError = MEM_ERR_SIZE;
  // The 64-bit sum cannot wrap; a need of 10 grows the block to 12.
  const uint64_t need = static_cast<uint64_t>(offset) + count;
  if (need > capacity) {
    if (need > 0x7FFFFFF0u) return lastError = MEM_ERR_HANDLE;
    dst = ResizeHandle(dst, static_cast<uint32_t>((need + 3) & ~3ull));
    if (lastError) return lastError;
    *destination = dst;
  }
  if (count) std::memmove(dst + offset, source, count);
  return lastError = 0;
}

void SfntHandleLayer::ReleaseAll() {
  for (Slot& s : slots) {
    if (s.address != nullptr) PoolFree(1, s.address);
    s = {nullptr, 0};
  }
}
