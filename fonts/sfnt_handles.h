// The handle memory layer of the glyph compactor: zeroed heap blocks whose sizes the layer
// records, so that a table can be asked for its size, grown, shrunk and released by its
// address alone, with a last-error word and two byte budgets. One layer belongs to one
// compaction run (it is a value the run owns, never process-wide state), so runs on
// different threads do not meet.
#pragma once

#include <cstdint>

enum : int16_t {
  MEM_ERR_HANDLE = 11000,
  MEM_ERR_SIZE = 17071,
};

struct SfntHandleLayer {
  static constexpr int kSlots = 256;
  static constexpr int32_t kPool0Budget = 70000;
  static constexpr int32_t kPool1Budget = 40000000;

  struct Slot {
    uint8_t* address;
    uint32_t size;
  };
  Slot slots[kSlots];
  int32_t budget[2];
  int16_t lastError;

  // Clears every slot (what they held is forgotten, not freed) and resets both budgets.
  void HandleLayerInit();
  // A block of bytes from a pool's budget (4-byte size prefix), or null.
  uint8_t* PoolAlloc(uint16_t pool, uint32_t bytes);
  void PoolFree(uint16_t pool, uint8_t* address);

  uint8_t* NewHandleClear(int32_t bytes);
  uint32_t GetHandleSize(const uint8_t* address);
  void DisposeHandle(uint8_t* address);
  int16_t DisposeHandleChecked(uint8_t* address);
  uint8_t* ResizeHandle(uint8_t* address, uint32_t newSize);
  // Copies count bytes of source to *destination + offset, growing the destination.
  int16_t HandleWrite(uint8_t** destination, const uint8_t* source, uint32_t offset,
                      uint32_t count);
  int16_t MemError() const { return lastError; }

  // Releases every block still recorded (the end of a run that failed half-way).
  void ReleaseAll();

 private:
  int Find(const uint8_t* address) const;
};
