// The OpenDML two-level index of the AVI 2.0 writer: per stream a standard index ('ix##'
// chunks in movi, or one 'indx' chunk in the strl) and a super index listing the 'ix##' chunks.
#ifndef AVI_ODML_INDEX_H
#define AVI_ODML_INDEX_H

#include <cstdint>

#include "avi/avi_writer.h"

struct AviStdIndexEntry {
  uint32_t offset;  // of the chunk's data from the index base
  uint32_t size;    // data size, bit 31 set for a non-key chunk
};

struct AVISTDINDEX {
  uint32_t fcc;
  uint32_t cb;  // 24 + 8 x capacity while entries accumulate
  uint16_t longsPerEntry;
  uint8_t subType;
  uint8_t type;
  uint32_t entriesInUse;
  uint32_t chunkId;
  uint64_t baseOffset;
  uint32_t reserved;
  AviStdIndexEntry* entries;  // capacity + 4 entries
};

struct AviSuperIndexEntry {
  uint64_t offset;
  uint32_t size;
  uint32_t duration;
};

struct AVISUPERINDEX {
  uint32_t fcc;
  uint32_t cb;
  uint16_t longsPerEntry;
  uint8_t subType;
  uint8_t type;
  uint32_t entriesInUse;
  uint32_t chunkId;
  uint32_t reserved[3];
  AviSuperIndexEntry* entries;  // capacity + 2 entries; [entriesInUse] is the current one
};

struct Avi2WriterContext;

inline uint32_t OdmlStdIndexChunkSize(uint32_t n) {
  return 8 * n + 32;
}
inline uint32_t OdmlSuperIndexChunkSize(uint32_t n) {
  return 16 * n + 32;
}
inline uint32_t OdmlStdIndexCapacity(const AVISTDINDEX* x) {
  return (x->cb + 8 - 32) / 8;
}

QuorError OdmlStdIndexCreate(AVISTDINDEX** out, uint32_t capacity, uint64_t moviPosition,
                             QuorMemPool* pool, uint32_t streamChunkId);
QuorError OdmlSuperIndexCreate(AVISUPERINDEX** out, uint32_t capacity, QuorMemPool* pool,
                               uint32_t streamChunkId);
void OdmlStdIndexFree(AVISTDINDEX* x, QuorMemPool* pool);
void OdmlSuperIndexFree(AVISUPERINDEX* x, QuorMemPool* pool);
// grow: 0 keeps the index at its capacity (an entry past it is not taken, 1 is answered).
QuorError OdmlStdIndexAdd(AVISTDINDEX* x, int blockType, uint32_t streamNumber, uint64_t base,
                          uint64_t chunkPosition, uint32_t size, uint32_t flags, int alternate,
                          QuorMemPool* pool, bool grow);
QuorError OdmlSuperIndexAdd(AVISUPERINDEX* x, int blockType, uint32_t streamNumber,
                            uint64_t chunkPosition, int alternate, uint32_t chunkTotalSize,
                            uint32_t capacity);

QuorError OdmlWriteStdIndex(Avi2WriterContext* w, int blockType, int index, uint64_t* pos,
                            AVISTDINDEX* x);
QuorError OdmlWriteStrlStdIndex(AviWriterContext* c, uint64_t* pos, const AVISTDINDEX* x,
                                uint32_t reservedBytes);
QuorError OdmlWriteSuperIndex(AviWriterContext* c, uint64_t* pos, const AVISUPERINDEX* x,
                              uint32_t reservedBytes);

// Enters one chunk in idx1 (first segment only) and in its stream's standard index.
QuorError Avi2WriterIndexChunk(Avi2WriterContext* w, int blockType, int index, uint32_t number,
                               uint64_t chunkPosition, uint32_t size, uint32_t flags,
                               int alternate);
// Before each chunk (final false) and once per stream at the end of a title (final true).
QuorError OdmlIndexUpdate(Avi2WriterContext* w, int blockType, int index, uint64_t* pos,
                          uint32_t duration, bool final, int alternate);
QuorError OdmlFlushStdIndexes(Avi2WriterContext* w, uint64_t* pos, int alternate);
// Index position 1: every indexed stream's standard index emptied and laid down at *pos with
// room for the full capacity (its super index gains that chunk), and later written again in
// place at its super index's last entry with the entries it then holds.
QuorError OdmlReserveStdIndexes(Avi2WriterContext* w, uint64_t* pos, int alternate);
QuorError OdmlRewriteReservedIndexes(Avi2WriterContext* w, int alternate);

// Over the streams that have a super index: full when some standard index holds as many
// entries as the capacity setting, empty when all hold none.
struct OdmlStdIndexStatus {
  bool full;
  bool empty;
};
OdmlStdIndexStatus OdmlStdIndexState(const Avi2WriterContext* w);
// Empties one stream's standard index (block type, index within its kind).
void OdmlStdIndexReset(Avi2WriterContext* w, int blockType, int index);

// ---- Part of the interface that no product path calls
inline uint32_t OdmlStdIndexCapacityOf(uint32_t bytes) {
  return (bytes - 32) / 8;
}
int32_t OdmlIndexEntriesInUse(const AVISUPERINDEX* x);
int32_t OdmlStdIndexCountOf(const AVISTDINDEX* x);
QuorError OdmlStdIndexGetEntry(const AVISTDINDEX* x, uint32_t i, AviStdIndexEntry* out);
QuorError OdmlSuperIndexGetEntry(const AVISUPERINDEX* x, uint32_t i, AviSuperIndexEntry* out);

#endif  // AVI_ODML_INDEX_H
