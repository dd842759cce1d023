// Memory of the container side: allocation through an optional pool (null means the C heap)
// and the pool allocator behind a non-null pool word.
#ifndef FRAMEWORK_QUOR_MEM_H
#define FRAMEWORK_QUOR_MEM_H

#include <cstddef>
#include <cstdint>

#include "framework/quor_error.h"

// One entry of a pool's block table: a block at offset (from the region base) of size bytes.
// Offset 0 marks an empty entry (the pool header sits there).
struct QuorMemPoolEntry {
  uint32_t offset;
  uint32_t size;
};

// A pool's header, at the start of its region (aligned up to the pool's alignment). Blocks are
// carved from the top of the region downwards; the table grows upwards after the header and
// stays in descending order of offset.
struct QuorMemPool {
  uintptr_t base;       // region base address
  uint32_t size;        // region bytes
  uint8_t alignment;    // 1..8
  uint8_t bookkeeping;  // bytes added to each block (0)
  QuorMemPoolEntry* table;
  uint32_t entries;     // table entries in use (used and empty)
  uint32_t freedBytes;  // bytes freed inside the used area (the holes)
  uint32_t emptyEntries;
};

// The caller-supplied region a pool is formatted in.
struct QuorMemRegion {
  void* base;
  uint32_t size;
  uint32_t alignment;
};

// The library's default pool word: null, so the default-pool functions use the C heap.
constexpr QuorMemPool* QuorMemDefaultPool = nullptr;

// A zero-filled block of size bytes from the pool (the C heap for a null pool); null for size 0
// or when the allocation fails.
void* QuorMemAlloc(size_t size, QuorMemPool* pool);
// Returns the block to the pool it came from: 0, -2 for a null block, -1 when the pool does not
// hold it.
QuorError QuorMemFree(void* block, QuorMemPool* pool);
// QuorMemFree that answers -1 for a null block or a failed free.
QuorError QuorMemRelease(void* block, QuorMemPool* pool);
void* QuorMemAllocDefault(size_t size);
// -1 for a null block or a failure, else 0.
QuorError QuorMemFreeDefault(void* block);

// Formats a region as a pool and returns the aligned header, or null when the base or size is
// 0, the alignment is not 1..8 or the region is too small to hold the header.
QuorMemPool* QuorMemPoolInit(const QuorMemRegion* region);
// Releases a pool made by QuorMemPoolCreate (its whole region).
void QuorMemPoolDestroy(QuorMemPool* pool);

void* QuorMemPoolAlloc(QuorMemPool* pool, size_t size);
// 0, or -1 when the pool holds no block at that address.
QuorError QuorMemPoolFree(QuorMemPool* pool, void* block);

// ---- Part of the interface that no product path calls
// A pool over size zeroed bytes of the C heap, alignment 4 (null on failure). Release it with
// QuorMemPoolDestroy.
QuorMemPool* QuorMemPoolCreate(uint32_t size);

// Finds room for size bytes: 0 with the block's offset, or -1 when there is none.
QuorError QuorMemPoolFindGap(QuorMemPool* pool, uint32_t size, uint32_t* offset);

#endif  // FRAMEWORK_QUOR_MEM_H
