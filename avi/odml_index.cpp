// The OpenDML index builder.
#include "avi/odml_index.h"

#include <cstring>

#include "avi/avi2_write_module.h"
#include "framework/quor_mem.h"

namespace {

// Gives the address of the slot, not the index, so the slot itself may still hold null for a
// stream without a standard index. Side data shares the video slot. An unknown block type, or an
// index outside the fixed arrays, answers null, and callers must test both levels.
AVISTDINDEX** StdSlot(Avi2WriterContext* w, int blockType, int index) {
  if (blockType == L1_BLOCK_VIDEO || blockType == L1_BLOCK_SIDE_DATA) return &w->videoStd;
  if (blockType == L1_BLOCK_AUDIO && index >= 0 && index < AVI_MAX_AUDIO) {
    return &w->audioStd[index];
  }
  if (blockType == L1_BLOCK_SUBTITLE && index >= 0 && index < AVI_MAX_SUBTITLE) {
    return &w->subtitleStd[index];
  }
  return nullptr;
}

// Mirrors StdSlot for the super indexes, so a block's standard and super index are found by the
// same type and index.
AVISUPERINDEX** SuperSlot(Avi2WriterContext* w, int blockType, int index) {
  if (blockType == L1_BLOCK_VIDEO || blockType == L1_BLOCK_SIDE_DATA) return &w->videoSuper;
  if (blockType == L1_BLOCK_AUDIO && index >= 0 && index < AVI_MAX_AUDIO) {
    return &w->audioSuper[index];
  }
  if (blockType == L1_BLOCK_SUBTITLE && index >= 0 && index < AVI_MAX_SUBTITLE) {
    return &w->subtitleSuper[index];
  }
  return nullptr;
}

// Stores the low byte first whatever the host's byte order, and a byte at a time, so p needs no
// alignment.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The standard index headers store their base at byte 20 of a buffer, which is not a multiple of
// 8; byte-wise writing allows that.
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The 32-byte header of either index chunk.
void Header(uint8_t* b, uint32_t fcc, uint32_t cb, uint16_t longs, uint8_t sub, uint8_t type,
            uint32_t inUse, uint32_t chunkId) {
  // Clearing all 32 bytes matters for bytes 20 to 31, which are not set here: standard index
  // writers put the 64-bit base at 20 afterwards, while a super index leaves them zero.
  std::memset(b, 0, 32);
  std::memcpy(b, &fcc, 4);
  Put32(b + 4, cb);
  b[8] = static_cast<uint8_t>(longs);
  b[9] = static_cast<uint8_t>(longs >> 8);
  b[10] = sub;
  b[11] = type;
  Put32(b + 12, inUse);
  std::memcpy(b + 16, &chunkId, 4);
}

// Writes standard index entries in runs, each offset moved by delta.
QuorError WriteStdEntries(AviWriterContext* c, uint64_t* pos, const AVISTDINDEX* x,
                          uint32_t delta) {
  // Batches up to 512 entries into one 4096-byte write. 1000 entries go out as 4096 and then 3904
  // bytes; an empty index writes nothing. The entries themselves stay unchanged, because delta is
  // applied only to the copy in the buffer.
  uint8_t run[8 * 512];
  for (uint32_t i = 0; i < x->entriesInUse;) {
    uint32_t k = 0;
    for (; k < 512 && i < x->entriesInUse; ++k, ++i) {
      Put32(run + 8 * k, x->entries[i].offset - delta);
      Put32(run + 8 * k + 4, x->entries[i].size);
    }
    if (const QuorError e = AviWriterWriteAt(c, pos, run, 8 * k)) return e;
  }
  return QUOR_OK;
}

}  // namespace

// ---------------------------------------------------------------------------- objects

QuorError OdmlStdIndexCreate(AVISTDINDEX** out, uint32_t capacity, uint64_t moviPosition,
                             QuorMemPool* pool, uint32_t streamChunkId) {
  auto* x = static_cast<AVISTDINDEX*>(QuorMemAlloc(sizeof(AVISTDINDEX), pool));
  if (x == nullptr) return QUOR_ERR_NO_MEMORY;
  std::memset(x, 0, sizeof *x);
  // The entries are not cleared, since OdmlStdIndexAdd fills both fields of an entry before
  // counting it. If this allocation fails, the object is released and *out is left untouched.
  x->entries = static_cast<AviStdIndexEntry*>(
      QuorMemAlloc((static_cast<size_t>(capacity) + 4) * sizeof(AviStdIndexEntry), pool));
  if (x->entries == nullptr) {
    QuorMemFree(x, pool);
    return QUOR_ERR_NO_MEMORY;
  }
  x->fcc = AviFcc(AVI_FCC_INDX);
  // cb is the chunk size without its 8-byte id and size fields: 24 header bytes plus 8 per entry
  // of room, so 100 entries give 824. It describes capacity, not entries in use, until a flush
  // shrinks it for writing.
  x->cb = 24 + 8 * capacity;
  x->longsPerEntry = 2;
  x->type = 1;
  x->chunkId = streamChunkId;
  // Only a starting value: the first entry added after creation or a reset replaces both the base
  // and the chunk id.
  x->baseOffset = moviPosition;
  *out = x;
  return QUOR_OK;
}

QuorError OdmlSuperIndexCreate(AVISUPERINDEX** out, uint32_t capacity, QuorMemPool* pool,
                               uint32_t streamChunkId) {
  auto* x = static_cast<AVISUPERINDEX*>(QuorMemAlloc(sizeof(AVISUPERINDEX), pool));
  if (x == nullptr) return QUOR_ERR_NO_MEMORY;
  std::memset(x, 0, sizeof *x);
  // The room beyond capacity is needed because entries[entriesInUse] is touched even when the
  // index is full: OdmlSuperIndexAdd clears the duration there, and OdmlIndexUpdate may add to it.
  const size_t bytes = (static_cast<size_t>(capacity) + 2) * sizeof(AviSuperIndexEntry);
  x->entries = static_cast<AviSuperIndexEntry*>(QuorMemAlloc(bytes, pool));
  if (x->entries == nullptr) {
    QuorMemFree(x, pool);
    return QUOR_ERR_NO_MEMORY;
  }
  // Durations are built up with += before an entry is counted, so they must start at zero.
  std::memset(x->entries, 0, bytes);
  x->fcc = AviFcc(AVI_FCC_INDX);
  x->cb = 24 + 16 * capacity;
  x->longsPerEntry = 4;
  x->chunkId = streamChunkId;
  *out = x;
  return QUOR_OK;
}

void OdmlStdIndexFree(AVISTDINDEX* x, QuorMemPool* pool) {
  if (x == nullptr) return;
  QuorMemFree(x->entries, pool);
  QuorMemFree(x, pool);
}

void OdmlSuperIndexFree(AVISUPERINDEX* x, QuorMemPool* pool) {
  if (x == nullptr) return;
  QuorMemFree(x->entries, pool);
  QuorMemFree(x, pool);
}

// Appends one chunk to a standard index. A full index either doubles its room or, with grow false,
// answers 1, a positive result that means "not entered" rather than an error. The chunk id is
// formatted first, so a bad type or number leaves the index unchanged.
QuorError OdmlStdIndexAdd(AVISTDINDEX* x, int blockType, uint32_t streamNumber, uint64_t base,
                          uint64_t chunkPosition, uint32_t size, uint32_t flags, int alternate,
                          QuorMemPool* pool, bool grow) {
  if (x == nullptr) return QUOR_ERR_INVALID_ARG;
  uint32_t id = 0;
  if (const QuorError e = AviChunkIdFormat(blockType, streamNumber, &id, alternate)) return e;
  const uint32_t capacity = OdmlStdIndexCapacity(x);
  if (capacity == 0) return QUOR_ERR_GENERAL;
  if (x->entriesInUse >= capacity) {
    // An index held in a strl has only the room reserved when the headers were written.
    if (!grow) return 1;
    // The new block is obtained before the old one is freed, so running out of memory leaves the
    // index usable as it was.
    auto* block = static_cast<AviStdIndexEntry*>(
        QuorMemAlloc((2 * static_cast<size_t>(capacity) + 4) * sizeof(AviStdIndexEntry), pool));
    if (block == nullptr) return QUOR_ERR_NO_MEMORY;
    std::memcpy(block, x->entries, static_cast<size_t>(x->entriesInUse) * sizeof *block);
    QuorMemFree(x->entries, pool);
    x->entries = block;
    // Equals 24 + 8 * (2 * capacity), the size for the doubled room: at capacity 100, cb goes from
    // 824 to 1624.
    x->cb = 16 * capacity + 24;
  }
  // The base is fixed by the first entry and the base argument of later calls is ignored until a
  // reset. Changing it midway would shift the meaning of the offsets already held.
  if (x->entriesInUse == 0) {
    x->baseOffset = base;
    x->chunkId = id;
  }
  // The top bit of the size marks a chunk that is not a keyframe, which leaves 31 bits for the
  // size itself.
  const uint32_t key = (flags & L1_BLOCK_FLAG_KEYFRAME) ? 0 : 0x80000000u;
  // The offset points at the chunk's data, past its 8-byte header: base 2000 and chunk 5012 give
  // 3020. It is held in 32 bits, so a chunk must start its data less than 4 GiB after the base.
  x->entries[x->entriesInUse++] = {static_cast<uint32_t>(chunkPosition + 8 - x->baseOffset),
                                   size | key};
  return QUOR_OK;
}

// Counts the pending entry at entries[entriesInUse] by giving it the position and total size of a
// standard index chunk. The limit comes from the caller and must not exceed the capacity the index
// was created with.
QuorError OdmlSuperIndexAdd(AVISUPERINDEX* x, int blockType, uint32_t streamNumber,
                            uint64_t chunkPosition, int alternate, uint32_t chunkTotalSize,
                            uint32_t capacity) {
  if (x == nullptr) return QUOR_ERR_INVALID_ARG;
  uint32_t id = 0;
  if (const QuorError e = AviChunkIdFormat(blockType, streamNumber, &id, alternate)) return e;
  if (x->entriesInUse >= capacity) return QUOR_ERR_GENERAL;
  AviSuperIndexEntry& cur = x->entries[x->entriesInUse];
  // The duration is deliberately not set: when indexes are written after their chunks,
  // OdmlIndexUpdate has already summed it in this slot.
  cur.offset = chunkPosition;
  cur.size = chunkTotalSize;
  x->entriesInUse++;
  // Opens the next pending entry, so its duration starts from zero.
  x->entries[x->entriesInUse].duration = 0;
  return QUOR_OK;
}

int32_t OdmlIndexEntriesInUse(const AVISUPERINDEX* x) {
  return x ? static_cast<int32_t>(x->entriesInUse) : QUOR_ERR_INVALID_ARG;
}

int32_t OdmlStdIndexCountOf(const AVISTDINDEX* x) {
  return x ? static_cast<int32_t>(x->entriesInUse) : QUOR_ERR_INVALID_ARG;
}

QuorError OdmlStdIndexGetEntry(const AVISTDINDEX* x, uint32_t i, AviStdIndexEntry* out) {
  if (x == nullptr || out == nullptr) return QUOR_ERR_INVALID_ARG;
  if (i >= x->entriesInUse) return QUOR_ERR_GENERAL;
  *out = x->entries[i];
  return QUOR_OK;
}

QuorError OdmlSuperIndexGetEntry(const AVISUPERINDEX* x, uint32_t i, AviSuperIndexEntry* out) {
  if (x == nullptr || out == nullptr) return QUOR_ERR_INVALID_ARG;
  // The pending entry, whose duration may still be growing, lies at entriesInUse and is therefore
  // refused.
  if (i >= x->entriesInUse) return QUOR_ERR_GENERAL;
  *out = x->entries[i];
  return QUOR_OK;
}

// ----------------------------------------------------------------------- chunk writers

QuorError OdmlWriteStdIndex(Avi2WriterContext* w, int blockType, int index, uint64_t* pos,
                            AVISTDINDEX* x) {
  // The chunk carries the stream number in its own id, so a stream not registered in the title is
  // refused before anything is written.
  const int32_t number = AviStreamNumber(&w->writer->title, blockType, index);
  if (number < 0) return QUOR_ERR_GENERAL;
  uint8_t b[32];
  // cb is written as the caller left it. A flush sets it to the entries in use; a reservation sets
  // it to the full capacity, so the header then covers more bytes than this function writes.
  Header(b, AviIxChunkId(static_cast<uint32_t>(number)), x->cb, 2, 0, 1, x->entriesInUse,
         x->chunkId);
  // Base and offsets as held: moving 20 bytes from every offset into the base would wrap the
  // offset of a chunk that starts an AVIX segment (its data lie 16 bytes after the base).
  Put64(b + 20, x->baseOffset);
  if (const QuorError e = AviWriterWriteAt(w->writer, pos, b, 32)) return e;
  return WriteStdEntries(w->writer, pos, x, 0);
}

// Writes a standard index into its reserved place in a stream header and fills the rest with
// zeros, so that what follows keeps its position. With 10 entries and 1000 bytes reserved, 112
// bytes are used and 888 zeros follow.
QuorError OdmlWriteStrlStdIndex(AviWriterContext* c, uint64_t* pos, const AVISTDINDEX* x,
                                uint32_t reservedBytes) {
  uint8_t b[32];
  Header(b, x->fcc, x->cb, 2, 0, 1, x->entriesInUse, x->chunkId);
  Put64(b + 20, x->baseOffset);
  const uint64_t start = *pos;
  if (const QuorError e = AviWriterWriteAt(c, pos, b, 32)) return e;
  if (const QuorError e = WriteStdEntries(c, pos, x, 0)) return e;
  const uint64_t used = *pos - start;
  return used < reservedBytes
             ? AviWriterWriteZeros(c, pos, static_cast<uint32_t>(reservedBytes - used))
             : QUOR_OK;
}

QuorError OdmlWriteSuperIndex(AviWriterContext* c, uint64_t* pos, const AVISUPERINDEX* x,
                              uint32_t reservedBytes) {
  uint8_t b[32];
  // cb still states the whole capacity while the entry count states what is filled. At capacity
  // 100 and 3 entries, cb is 1624 but only 80 bytes carry content; with 1632 bytes reserved, 1552
  // zeros follow.
  Header(b, x->fcc, x->cb, 4, 0, 0, x->entriesInUse, x->chunkId);
  const uint64_t start = *pos;
  if (const QuorError e = AviWriterWriteAt(c, pos, b, 32)) return e;
  uint8_t run[16 * 64];
  // Stops at entriesInUse, so the pending entry is not written. Each entry takes 16 bytes: the
  // absolute position of the index chunk, its total size and its duration.
  for (uint32_t i = 0; i < x->entriesInUse;) {
    uint32_t k = 0;
    for (; k < 64 && i < x->entriesInUse; ++k, ++i) {
      Put64(run + 16 * k, x->entries[i].offset);
      Put32(run + 16 * k + 8, x->entries[i].size);
      Put32(run + 16 * k + 12, x->entries[i].duration);
    }
    if (const QuorError e = AviWriterWriteAt(c, pos, run, 16 * k)) return e;
  }
  const uint64_t used = *pos - start;
  return used < reservedBytes
             ? AviWriterWriteZeros(c, pos, static_cast<uint32_t>(reservedBytes - used))
             : QUOR_OK;
}

// ------------------------------------------------------------------- entering a chunk

QuorError Avi2WriterIndexChunk(Avi2WriterContext* w, int blockType, int index, uint32_t number,
                               uint64_t chunkPosition, uint32_t size, uint32_t flags,
                               int alternate) {
  // Enters one written chunk into both index systems: the legacy idx1 list, created at the first
  // chunk, and the stream's standard index. An idx1 failure returns before the standard index is
  // touched.
  AviWriterTitleState* t = &w->writer->title;
  if (t->idx1 == nullptr) {
    if (const QuorError e = AviIdx1ListCreate(&t->idx1, w->pool)) return e;
  }
  // idx1 covers the first RIFF segment only; once an AVIX segment exists, chunks go to the
  // standard indexes alone.
  if (w->avixSegments == 0) {
    // Unlike a standard index entry, this offset names the chunk header and counts from 8 bytes
    // after moviPosition: with moviPosition 2000, a chunk at 5012 gives 3004.
    const uint32_t offset = static_cast<uint32_t>(chunkPosition - t->moviPosition - 8);
    if (const QuorError e =
            AviIdx1ListAdd(t->idx1, blockType, number, offset, size, flags, alternate, w->pool)) {
      return e;
    }
  }
  AVISTDINDEX** slot = StdSlot(w, blockType, index);
  // A stream without a standard index is no error; its chunk may still be in idx1.
  if (slot == nullptr || *slot == nullptr) return QUOR_OK;
  // Index types 1 and 3 keep the index in the stream header, where it cannot grow.
  const bool inStrl = w->indexType == 1 || w->indexType == 3;
  const QuorError e = OdmlStdIndexAdd(*slot, blockType, number, t->moviPosition, chunkPosition,
                                      size, flags, alternate, w->pool, !inStrl);
  // The positive answer for a full fixed index is turned into success: the chunk stays in the file
  // and is merely absent from that index.
  return e < 0 ? e : QUOR_OK;
}

// -------------------------------------------------------------------------- flushing

QuorError OdmlFlushStdIndexes(Avi2WriterContext* w, uint64_t* pos, int alternate) {
  AviWriterTitleState* t = &w->writer->title;
  auto flushOne = [&](int blockType, int index, AVISTDINDEX* x, AVISUPERINDEX* s) -> QuorError {
    // Shrinks the chunk to the entries held before it is written: 3 entries give cb 48 and a total
    // of 56 bytes with the chunk header. The position is saved first, because writing advances
    // *pos and the super index needs the start.
    x->cb = 24 + 8 * x->entriesInUse;
    const uint64_t at = *pos;
    const uint32_t total = x->cb + 8;
    if (const QuorError e = OdmlWriteStdIndex(w, blockType, index, pos, x)) return e;
    if (s != nullptr) {
      const int32_t number = AviStreamNumber(t, blockType, index);
      // A full super index takes no further entry; the chunk stands all the same.
      OdmlSuperIndexAdd(s, blockType, static_cast<uint32_t>(number), at, alternate, total,
                        w->superIndexCapacity);
    }
    // Emptying the index and restoring cb to the full capacity readies it for the next run of
    // chunks; left shrunk, cb would no longer describe the room.
    OdmlStdIndexReset(w, blockType, index);
    x->cb = 24 + 8 * w->stdIndexCapacity;
    return QUOR_OK;
  };
  // Subtitle entries take the duration gathered for video. This must happen before video is
  // flushed, because that flush counts the pending video entry and moves on to a cleared one.
  // Video is written even when its index is empty; empty audio and subtitle indexes are skipped.
  if (t->videoCount && w->videoStd != nullptr) {
    for (int i = 0; i < t->subtitleCount; ++i) {
      if (w->subtitleSuper[i] != nullptr && w->videoSuper != nullptr) {
        w->subtitleSuper[i]->entries[w->subtitleSuper[i]->entriesInUse].duration =
            w->videoSuper->entries[w->videoSuper->entriesInUse].duration;
      }
    }
    if (const QuorError e = flushOne(L1_BLOCK_VIDEO, 0, w->videoStd, w->videoSuper)) return e;
  }
  for (int i = 0; i < t->audioCount; ++i) {
    if (w->audioStd[i] == nullptr || w->audioStd[i]->entriesInUse == 0) continue;
    if (const QuorError e = flushOne(L1_BLOCK_AUDIO, i, w->audioStd[i], w->audioSuper[i])) return e;
  }
  for (int i = 0; i < t->subtitleCount; ++i) {
    if (w->subtitleStd[i] == nullptr || w->subtitleStd[i]->entriesInUse == 0) continue;
    if (const QuorError e =
            flushOne(L1_BLOCK_SUBTITLE, i, w->subtitleStd[i], w->subtitleSuper[i])) {
      return e;
    }
  }
  w->lastFlushEnd = *pos;
  return QUOR_OK;
}

// Summarises the streams that have both index kinds: full as soon as one has reached capacity,
// empty only while none holds an entry. Video at 100 of 100 with audio at 3 gives full and not
// empty, so all streams change index together.
OdmlStdIndexStatus OdmlStdIndexState(const Avi2WriterContext* w) {
  const AviWriterTitleState* t = &w->writer->title;
  OdmlStdIndexStatus state{false, true};
  auto look = [&](const AVISTDINDEX* x, const AVISUPERINDEX* s) {
    if (x == nullptr || s == nullptr) return;
    if (x->entriesInUse >= w->stdIndexCapacity) state.full = true;
    if (x->entriesInUse != 0) state.empty = false;
  };
  if (t->videoCount) look(w->videoStd, w->videoSuper);
  for (int i = 0; i < t->audioCount; ++i) look(w->audioStd[i], w->audioSuper[i]);
  for (int i = 0; i < t->subtitleCount; ++i) look(w->subtitleStd[i], w->subtitleSuper[i]);
  return state;
}

void OdmlStdIndexReset(Avi2WriterContext* w, int blockType, int index) {
  AVISTDINDEX* x = blockType == L1_BLOCK_VIDEO                            ? w->videoStd
                   : blockType == L1_BLOCK_AUDIO && index < AVI_MAX_AUDIO ? w->audioStd[index]
                   : blockType == L1_BLOCK_SUBTITLE && index < AVI_MAX_SUBTITLE
                       ? w->subtitleStd[index]
                       : nullptr;
  // Only the count is cleared. Memory, cb and the old base stay, and the next entry added sets a
  // new base.
  if (x != nullptr) x->entriesInUse = 0;
}

// Every stream with a super index, in the order its standard index chunks are laid down.
template <typename Visit>
QuorError ForEachIndexedStream(Avi2WriterContext* w, Visit&& visit) {
  const AviWriterTitleState* t = &w->writer->title;
  // A stream is visited only when it has both indexes. Any nonzero result from visit, positive
  // ones included, ends the walk and is returned.
  if (t->videoCount && w->videoStd != nullptr && w->videoSuper != nullptr) {
    if (const QuorError e = visit(L1_BLOCK_VIDEO, 0, w->videoStd, w->videoSuper)) return e;
  }
  for (int i = 0; i < t->audioCount && i < AVI_MAX_AUDIO; ++i) {
    if (w->audioStd[i] == nullptr || w->audioSuper[i] == nullptr) continue;
    if (const QuorError e = visit(L1_BLOCK_AUDIO, i, w->audioStd[i], w->audioSuper[i])) return e;
  }
  for (int i = 0; i < t->subtitleCount && i < AVI_MAX_SUBTITLE; ++i) {
    if (w->subtitleStd[i] == nullptr || w->subtitleSuper[i] == nullptr) continue;
    if (const QuorError e =
            visit(L1_BLOCK_SUBTITLE, i, w->subtitleStd[i], w->subtitleSuper[i])) {
      return e;
    }
  }
  return QUOR_OK;
}

QuorError OdmlReserveStdIndexes(Avi2WriterContext* w, uint64_t* pos, int alternate) {
  AviWriterTitleState* t = &w->writer->title;
  const uint32_t capacity = w->stdIndexCapacity;
  // Each stream takes a new super entry; refused before anything is written when one is full.
  const QuorError room = ForEachIndexedStream(
      w, [&](int, int, AVISTDINDEX*, AVISUPERINDEX* s) -> QuorError {
        return s->entriesInUse >= w->superIndexCapacity ? QUOR_ERR_OUT_OF_RANGE : QUOR_OK;
      });
  if (room) return room;
  const QuorError e = ForEachIndexedStream(
      w, [&](int blockType, int index, AVISTDINDEX* x, AVISUPERINDEX* s) -> QuorError {
        // Dropping the entries makes the header state zero in use. Whatever the index held must
        // already be on the output, which is why OdmlIndexUpdate rewrites the previous reservation
        // first.
        OdmlStdIndexReset(w, blockType, index);
        x->cb = 24 + 8 * capacity;
        const uint64_t at = *pos;
        if (const QuorError r = OdmlWriteStdIndex(w, blockType, index, pos, x)) return r;
        // Lays down the room the entries will fill later: at capacity 100, 32 header bytes and 800
        // zeros, 832 in all, the size given to the super index. The entry is counted now, before
        // its chunks exist, so durations go to entriesInUse - 1 in this mode.
        if (const QuorError r = AviWriterWriteZeros(w->writer, pos, 8 * capacity)) return r;
        const int32_t number = AviStreamNumber(t, blockType, index);
        const QuorError r = OdmlSuperIndexAdd(s, blockType, static_cast<uint32_t>(number), at,
                                              alternate, 32 + 8 * capacity, w->superIndexCapacity);
        return r < 0 ? r : QUOR_OK;
      });
  if (e) return e;
  w->lastFlushEnd = *pos;
  return QUOR_OK;
}

QuorError OdmlRewriteReservedIndexes(Avi2WriterContext* w, int) {
  // Subtitles take the video duration here too, but from the last counted entry, since a reserved
  // index is counted when it is laid down.
  if (w->videoSuper != nullptr && w->videoSuper->entriesInUse > 0) {
    const uint32_t d = w->videoSuper->entries[w->videoSuper->entriesInUse - 1].duration;
    for (int i = 0; i < w->writer->title.subtitleCount && i < AVI_MAX_SUBTITLE; ++i) {
      AVISUPERINDEX* s = w->subtitleSuper[i];
      if (s != nullptr && s->entriesInUse > 0) s->entries[s->entriesInUse - 1].duration = d;
    }
  }
  return ForEachIndexedStream(
      w, [&](int blockType, int index, AVISTDINDEX* x, AVISUPERINDEX* s) -> QuorError {
        if (s->entriesInUse == 0) return QUOR_OK;
        // Writes through a local position, so the caller's append position does not move. The
        // entries must fit stdIndexCapacity, or they would run over the chunks behind the
        // reservation; bytes after the last entry keep their zeros.
        uint64_t at = s->entries[s->entriesInUse - 1].offset;
        x->cb = 24 + 8 * w->stdIndexCapacity;  // the chunk keeps the room it reserved
        return OdmlWriteStdIndex(w, blockType, index, &at, x);
      });
}

// Moves the indexes on around a chunk and adds its duration to the super index. It must run before
// the chunk is entered, because a reservation empties the standard indexes. With final set it
// writes out what is left and adds no duration.
QuorError OdmlIndexUpdate(Avi2WriterContext* w, int blockType, int index, uint64_t* pos,
                          uint32_t duration, bool final, int alternate) {
  // Only index types 2 and 4 place standard indexes among the chunks; for the others there is
  // nothing to do.
  if ((w->indexType != 2 && w->indexType != 4) || w->stdIndexCapacity == 0) return QUOR_OK;
  const OdmlStdIndexStatus state = OdmlStdIndexState(w);
  const bool full = state.full;
  const bool empty = state.empty;
  AVISUPERINDEX** super = SuperSlot(w, blockType, index);
  if (super == nullptr || *super == nullptr) return QUOR_ERR_GENERAL;
  // In this mode an index chunk stands ahead of the chunks it lists: reserved empty, then
  // rewritten in place once full or at the end.
  if (w->indexPosition == 1) {
    if (full || (final && !empty)) {
      if (const QuorError e = OdmlRewriteReservedIndexes(w, alternate)) return e;
    }
    if (final) return QUOR_OK;
    // Tests the state taken before the rewrite. Empty covers the very first call, when nothing is
    // reserved yet; full means the reservation just rewritten needs a successor.
    if (full || empty) {
      if (const QuorError e = OdmlReserveStdIndexes(w, pos, alternate)) return e;
    }
    if ((*super)->entriesInUse == 0) return QUOR_ERR_GENERAL;
    (*super)->entries[(*super)->entriesInUse - 1].duration += duration;
    return QUOR_OK;
  }
  if (full || (final && !empty)) {
    if (const QuorError e = OdmlFlushStdIndexes(w, pos, alternate)) return e;
  }
  // Comes after the flush, so the duration counts toward the index that will hold the coming
  // chunk. With 2 entries counted it gathers in entries[2], which the next flush completes.
  if (!final) (*super)->entries[(*super)->entriesInUse].duration += duration;
  return QUOR_OK;
}
