/*
 * Serves memory either from the C heap or from a pool laid out inside one region. In a pool, the
 * header and block table sit at the bottom while blocks are placed from the top down, so the two
 * grow towards each other. Allocation looks for a gap, records the block in the table and adjusts
 * the count of freed bytes; freeing looks the block up by its offset and marks the entry empty.
 * Both depend on the table staying sorted by descending offset and on its last entry being a used
 * one.
 */
#include "framework/quor_mem.h"

#include <cstdlib>
#include <cstring>

namespace {

// The header and table need their natural alignment whatever the pool's block alignment is.
constexpr uintptr_t kHeaderAlign = alignof(QuorMemPool);
constexpr uint32_t kCompactThreshold = 2049;

// Divides instead of masking, so alignments that are not powers of two work too: 13 becomes 16 for
// an alignment of 4 and 15 for 5.
uintptr_t AlignUp(uintptr_t x, uintptr_t a) {
  return (x + a - 1) / a * a;
}
uintptr_t AlignDown(uintptr_t x, uintptr_t a) {
  return x / a * a;
}

// Aligns the end address and not the size, because the base itself may be unaligned. Blocks are
// measured down from here in rounded sizes, which keeps their addresses aligned.
uint32_t PoolTop(const QuorMemPool* pool) {
  return static_cast<uint32_t>(AlignDown(pool->base + pool->size, pool->alignment) - pool->base);
}

// The lowest offset a block may start at: past the table with room for one more entry.
uint32_t PoolLowestUsable(const QuorMemPool* pool) {
  const uintptr_t tableEnd = reinterpret_cast<uintptr_t>(pool->table + pool->entries);
  return static_cast<uint32_t>(AlignUp(tableEnd + sizeof(QuorMemPoolEntry), pool->alignment) -
                               pool->base);
}

// Squeezes the empty entries out and keeps the order of the rest. No block moves and the holes
// remain, so freedBytes is left as it is; what is gained is table space at the low end.
void PoolCompact(QuorMemPool* pool) {
  uint32_t out = 0;
  for (uint32_t i = 0; i < pool->entries; ++i) {
    if (pool->table[i].offset != 0) pool->table[out++] = pool->table[i];
  }
  pool->entries = out;
  pool->emptyEntries = 0;
}

// Tries the holes between blocks first, from the top down, and then the free space below the
// lowest block. Either way the new block is put flush against the one above it. With the top at
// 1000, a block at 900 of size 100 and one at 800 of size 50, a request for 20 lands at 880.
QuorError PoolFindGap(QuorMemPool* pool, uint32_t size, uint32_t* offset, bool* inHole) {
  const uint64_t need = static_cast<uint64_t>(size) + pool->bookkeeping;
  const uint32_t lowUse = PoolLowestUsable(pool);
  const uint32_t top = PoolTop(pool);
  // Trailing empty entries are always dropped, so the last entry is the lowest block.
  const uint32_t lowest = pool->entries ? pool->table[pool->entries - 1].offset : top;
  *inHole = false;
  // Even a block placed in a hole needs a new table entry, so without room for one the search
  // fails at once.
  if (lowest < lowUse) return QUOR_ERR_GENERAL;
  // freedBytes is the sum of the holes, not the largest one: a smaller sum rules out a fit, but a
  // larger one still needs the scan.
  if (pool->freedBytes >= need) {
    uint32_t prev = top;
    for (uint32_t i = 0; i < pool->entries; ++i) {
      const QuorMemPoolEntry& e = pool->table[i];
      if (e.offset == 0) continue;
      const uint64_t end = static_cast<uint64_t>(e.offset) + e.size;
      if (prev >= end && prev - end >= need) {
        *offset = static_cast<uint32_t>(prev - need);
        *inHole = true;
        return QUOR_OK;
      }
      prev = e.offset;
    }
  }
  if (lowest - lowUse >= need) {
    *offset = static_cast<uint32_t>(lowest - need);
    return QUOR_OK;
  }
  return QUOR_ERR_GENERAL;
}

}  // namespace

void* QuorMemAlloc(size_t size, QuorMemPool* pool) {
  if (size == 0) return nullptr;
  if (!pool) return std::calloc(1, size);
  void* p = QuorMemPoolAlloc(pool, size);
  // A pool block may be reused memory with old contents, so it is cleared here.
  if (p) std::memset(p, 0, size);
  return p;
}

QuorError QuorMemFree(void* block, QuorMemPool* pool) {
  if (!block) return QUOR_ERR_INVALID_ARG;
  if (!pool) {
    std::free(block);
    return QUOR_OK;
  }
  return QuorMemPoolFree(pool, block);
}

QuorError QuorMemRelease(void* block, QuorMemPool* pool) {
  if (!block) return QUOR_ERR_GENERAL;
  return QuorMemFree(block, pool) < 0 ? QUOR_ERR_GENERAL : QUOR_OK;
}

void* QuorMemAllocDefault(size_t size) {
  return QuorMemAlloc(size, QuorMemDefaultPool);
}

QuorError QuorMemFreeDefault(void* block) {
  return QuorMemRelease(block, QuorMemDefaultPool);
}

QuorMemPool* QuorMemPoolInit(const QuorMemRegion* region) {
  if (!region || !region->base || region->size == 0 || region->alignment == 0 ||
      region->alignment > 8)
    return nullptr;
  const uintptr_t base = reinterpret_cast<uintptr_t>(region->base);
  const uintptr_t align = region->alignment > kHeaderAlign ? region->alignment : kHeaderAlign;
  if (region->size < 2 * align + sizeof(QuorMemPool) + sizeof(QuorMemPoolEntry)) return nullptr;
  const uintptr_t header = AlignUp(base, align);
  const uintptr_t table = AlignUp(header + sizeof(QuorMemPool), align);
  if (table + sizeof(QuorMemPoolEntry) > base + region->size) return nullptr;
  QuorMemPool* pool = reinterpret_cast<QuorMemPool*>(header);
  pool->base = base;
  pool->size = region->size;
  pool->alignment = static_cast<uint8_t>(region->alignment);
  pool->bookkeeping = 0;
  pool->table = reinterpret_cast<QuorMemPoolEntry*>(table);
  pool->entries = 0;
  pool->freedBytes = 0;
  pool->emptyEntries = 0;
  return pool;
}

QuorMemPool* QuorMemPoolCreate(uint32_t size) {
  void* region = size ? std::calloc(1, size) : nullptr;
  if (!region) return nullptr;
  const QuorMemRegion r{region, size, 4};
  QuorMemPool* pool = QuorMemPoolInit(&r);
  if (!pool) std::free(region);
  return pool;
}

void QuorMemPoolDestroy(QuorMemPool* pool) {
  // The header may have been aligned up from the start of the region, so the heap block is freed
  // through the saved base.
  if (pool) std::free(reinterpret_cast<void*>(pool->base));
}

QuorError QuorMemPoolFindGap(QuorMemPool* pool, uint32_t size, uint32_t* offset) {
  if (!pool || !offset) return QUOR_ERR_INVALID_ARG;
  bool inHole = false;
  return PoolFindGap(pool, size, offset, &inHole);
}

void* QuorMemPoolAlloc(QuorMemPool* pool, size_t size) {
  // Checking against the pool size first keeps the size within 32 bits for the cast below.
  if (!pool || size == 0 || size > pool->size) return nullptr;
  const uint32_t rounded = static_cast<uint32_t>(AlignUp(size, pool->alignment));
  uint32_t offset = 0;
  bool inHole = false;
  if (PoolFindGap(pool, rounded, &offset, &inHole) < 0) {
    // Dropping empty entries lowers the end of the table, which can open enough room for a second
    // try.
    PoolCompact(pool);
    if (PoolFindGap(pool, rounded, &offset, &inHole) < 0) return nullptr;
  }
  // Insert before the first used entry below the new block, keeping the descending order.
  uint32_t at = pool->entries;
  for (uint32_t i = 0; i < pool->entries; ++i) {
    if (pool->table[i].offset != 0 && pool->table[i].offset < offset) {
      at = i;
      break;
    }
  }
  std::memmove(pool->table + at + 1, pool->table + at,
               (pool->entries - at) * sizeof(QuorMemPoolEntry));
  pool->table[at] = QuorMemPoolEntry{offset, rounded};
  ++pool->entries;
  if (inHole) {
    const uint32_t used = rounded + pool->bookkeeping;
    pool->freedBytes = pool->freedBytes > used ? pool->freedBytes - used : 0;
  }
  return reinterpret_cast<void*>(pool->base + offset);
}

QuorError QuorMemPoolFree(QuorMemPool* pool, void* block) {
  if (!pool || !block) return QUOR_ERR_INVALID_ARG;
  const uintptr_t addr = reinterpret_cast<uintptr_t>(block);
  // The base address itself is refused because its offset would be 0, which would match an empty
  // entry.
  if (addr <= pool->base || addr >= pool->base + pool->size) return QUOR_ERR_GENERAL;
  const uint32_t offset = static_cast<uint32_t>(addr - pool->base);
  uint32_t idx = pool->entries;
  for (uint32_t i = 0; i < pool->entries; ++i) {
    if (pool->table[i].offset == offset) {
      idx = i;
      break;
    }
  }
  if (idx == pool->entries) return QUOR_ERR_GENERAL;
  QuorMemPoolEntry& e = pool->table[idx];
  if (idx + 1 < pool->entries) {
    pool->freedBytes += e.size + pool->bookkeeping;
  } else {
    // The lowest block: the hole above it joins the free space below the blocks.
    uint32_t above = PoolTop(pool);
    bool only = true;
    for (uint32_t i = idx; i-- > 0;) {
      if (pool->table[i].offset != 0) {
        above = pool->table[i].offset;
        only = false;
        break;
      }
    }
    // With blocks at 900 (size 100) and 800 (size 50) and a hole of 50 between them, freeing the
    // lower one gives 900 - 850 = 50. That hole is no longer inside the used area, so it leaves
    // freedBytes.
    const uint32_t hole = above - (e.offset + e.size);
    pool->freedBytes = (only || pool->freedBytes < hole) ? 0 : pool->freedBytes - hole;
  }
  e.offset = 0;
  ++pool->emptyEntries;
  // PoolFindGap reads the last entry as the lowest block, so empty entries may not stay at the
  // end.
  while (pool->entries > 0 && pool->table[pool->entries - 1].offset == 0) {
    --pool->entries;
    --pool->emptyEntries;
  }
  if (pool->emptyEntries >= kCompactThreshold) PoolCompact(pool);
  return QUOR_OK;
}
