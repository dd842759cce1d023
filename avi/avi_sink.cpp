// The output sink of the AVI writers and the legacy index list.
#include <cstring>

#include "avi/avi_writer.h"
#include "framework/quor_mem.h"

namespace {

// Takes the low n bytes of v, lowest first, whatever the byte order of the host: 0x1234 with n of
// 2 gives 34 12. p must have room for n bytes.
void PutLe(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Sends the bytes to the caller's stream or to the file, and a short write counts as a failure.
// outPos moves only after a full write. A write that failed or fell short may have left the output
// anywhere, so outKnown is cleared and the next AviWriterSeek has to do a real seek.
QuorError AviWriterWrite(AviWriterContext* c, const void* bytes, uint32_t n) {
  if (c == nullptr) return QUOR_ERR_INVALID_ARG;
  if (n == 0) return QUOR_OK;
  if (c->external) {
    if (c->stream == nullptr || c->stream->copy_bytes == nullptr) return QUOR_ERR_WRITE;
    const uint32_t put = c->stream->copy_bytes(
        c->stream, const_cast<uint8_t*>(static_cast<const uint8_t*>(bytes)), n);
    if (put != n) {
      c->outKnown = 0;
      return QUOR_ERR_WRITE;
    }
  } else {
    int64_t count = 0;
    const QuorError e = QuorFileWrite(c->file, bytes, n, &count);
    if (e != QUOR_OK) {
      c->outKnown = 0;
      return e;
    }
    if (count != static_cast<int64_t>(n)) {
      c->outKnown = 0;
      return QUOR_ERR_WRITE;
    }
  }
  c->outPos += n;
  return QUOR_OK;
}

QuorError AviWriterWriteU16(AviWriterContext* c, uint16_t v) {
  uint8_t b[2];
  PutLe(b, v, 2);
  return AviWriterWrite(c, b, 2);
}

QuorError AviWriterWriteU32(AviWriterContext* c, uint32_t v) {
  uint8_t b[4];
  PutLe(b, v, 4);
  return AviWriterWrite(c, b, 4);
}

QuorError AviWriterWriteU64(AviWriterContext* c, uint64_t v) {
  uint8_t b[8];
  PutLe(b, v, 8);
  return AviWriterWrite(c, b, 8);
}

// Stops at the first word that fails; the words before it are already in the output.
QuorError AviWriterWriteU32Array(AviWriterContext* c, const uint32_t* values, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (const QuorError e = AviWriterWriteU32(c, values[i])) return e;
  }
  return QUOR_OK;
}

// Moves the output and brings outPos and outKnown back in step with it. The position reached goes
// to *position when the caller wants it, so offset 0 with origin 1 asks where the output stands.
QuorError AviWriterSeek(AviWriterContext* c, uint64_t offset, int origin, uint64_t* position) {
  if (c == nullptr) return QUOR_ERR_INVALID_ARG;
  // Writing on where the output already stands needs no seek (and keeps the buffer).
  if (origin == 0 && c->outKnown && offset == c->outPos) {
    if (position) *position = offset;
    return QUOR_OK;
  }
  uint64_t at = 0;
  if (c->external) {
    if (origin < 0 || origin > 2 || c->stream == nullptr || c->stream->aux_info == nullptr) {
      return QUOR_ERR_CODE_RANGE;
    }
    uint64_t target = offset;
    const uint32_t r = c->stream->aux_info(c->stream, static_cast<uint32_t>(origin),
                                           AUXINFO_STREAM_SEEK, &target, sizeof target);
    if (r == 0xFFFFFFFFu) {
      c->outKnown = 0;
      return QUOR_ERR_CODE_RANGE;
    }
    // For origin 0 the wanted offset is itself the new position; for origins 1 and 2 it is what
    // aux_info left in target.
    at = origin == 0 ? offset : target;
  } else {
    int64_t p = 0;
    const QuorError e = QuorFileSeek(c->file, static_cast<int64_t>(offset), origin, &p);
    if (e != QUOR_OK) {
      c->outKnown = 0;
      return e;
    }
    at = static_cast<uint64_t>(p);
  }
  c->outPos = at;
  c->outKnown = 1;
  if (position) *position = at;
  return QUOR_OK;
}

QuorError AviWriterReadListHeaderAt(AviWriterContext* c, uint8_t out[12], uint64_t position) {
  if (const QuorError e = AviWriterSeek(c, position, 0, nullptr)) return e;
  if (c->external) return QUOR_ERR_READ;
  int64_t count = 0;
  const QuorError e = QuorFileRead(c->file, out, 12, &count);
  // The read has moved the file, and how far is certain only when all 12 bytes arrived, so the
  // position counts as unknown until that is checked.
  c->outKnown = 0;
  if (e != QUOR_OK) return e;
  if (count < 12) return QUOR_ERR_READ;
  c->outPos = position + 12;
  c->outKnown = 1;
  return QUOR_OK;
}

// Seeks to the end to learn the size, then back to the kept position so that writing can go on
// there. A failure comes back as its error code in place of a size.
int64_t AviWriterFileSize(AviWriterContext* c) {
  uint64_t kept = 0;
  if (const QuorError e = AviWriterSeek(c, 0, 1, &kept)) return e;
  uint64_t size = 0;
  if (const QuorError e = AviWriterSeek(c, 0, 2, &size)) return e;
  if (const QuorError e = AviWriterSeek(c, kept, 0, nullptr)) return e;
  return static_cast<int64_t>(size);
}

// Walks the top-level chunks from offset 0 until one carries META as its list type. A header that
// cannot be read, as at the end of the file, ends the walk with 0.
int64_t AviWriterFindMetaRiff(AviWriterContext* c) {
  if (c == nullptr) return QUOR_ERR_INVALID_ARG;
  if (c->external) return 0;
  uint64_t at = 0;
  uint8_t h[12];
  while (AviWriterReadListHeaderAt(c, h, at) == QUOR_OK) {
    if (std::memcmp(h + 8, "META", 4) == 0) return static_cast<int64_t>(at);
    const uint32_t size = static_cast<uint32_t>(h[4]) | static_cast<uint32_t>(h[5]) << 8 |
                          static_cast<uint32_t>(h[6]) << 16 | static_cast<uint32_t>(h[7]) << 24;
    // The size field leaves out the 8 bytes of id and size: a chunk at 0 with size 100 is followed
    // by one at 108. The sum is made in 64 bits, so it can pass 4 GiB.
    at += static_cast<uint64_t>(size) + 8;
  }
  return 0;
}

// *pos moves only when both the seek and the write succeeded. Calls that share one pos lay their
// pieces end to end, and AviWriterSeek then finds the output already in place.
QuorError AviWriterWriteAt(AviWriterContext* c, uint64_t* pos, const void* bytes, uint32_t n) {
  if (const QuorError e = AviWriterSeek(c, *pos, 0, nullptr)) return e;
  if (const QuorError e = AviWriterWrite(c, bytes, n)) return e;
  *pos += n;
  return QUOR_OK;
}

// The id and the type are FourCCs and are copied as they lie in memory; only the size is a number
// and needs PutLe.
QuorError AviWriterWriteListHeader(AviWriterContext* c, uint64_t* pos, const RiffListHeader& h) {
  uint8_t b[12];
  std::memcpy(b, &h.id, 4);
  PutLe(b + 4, h.size, 4);
  std::memcpy(b + 8, &h.type, 4);
  return AviWriterWriteAt(c, pos, b, 12);
}

QuorError AviWriterWriteChunkHeader(AviWriterContext* c, uint64_t* pos, const RiffChunkHeader& h) {
  uint8_t b[8];
  std::memcpy(b, &h.id, 4);
  PutLe(b + 4, h.size, 4);
  return AviWriterWriteAt(c, pos, b, 8);
}

// RIFF chunks are padded to an even length: a 5-byte body gets one zero byte, a 6-byte body none.
QuorError AviWriterWritePadByte(AviWriterContext* c, uint64_t* pos, uint32_t n) {
  if ((n & 1) == 0) return QUOR_OK;
  const uint8_t zero = 0;
  return AviWriterWriteAt(c, pos, &zero, 1);
}

QuorError AviWriterWriteChunkBody(AviWriterContext* c, uint64_t* pos, uint32_t n,
                                  const void* bytes) {
  if (n == 0) return QUOR_OK;
  if (const QuorError e = AviWriterWriteAt(c, pos, bytes, n)) return e;
  return AviWriterWritePadByte(c, pos, n);
}

QuorError AviWriterWriteZeros(AviWriterContext* c, uint64_t* pos, uint32_t n) {
  // The zeros go out where the output stands, without a seek, so *pos must agree with it on entry.
  // 10000 zeros go out as 4096, 4096 and 1808, and *pos counts each finished step even if a later
  // one fails.
  static const uint8_t kZeros[4096] = {};
  while (n > 0) {
    const uint32_t step = n < sizeof kZeros ? n : static_cast<uint32_t>(sizeof kZeros);
    if (const QuorError e = AviWriterWrite(c, kZeros, step)) return e;
    *pos += step;
    n -= step;
  }
  return QUOR_OK;
}

// -------------------------------------------------------------------------------- idx1 list

QuorError AviIdx1ListCreate(AviIdx1List** out, QuorMemPool* pool) {
  if (out == nullptr) return QUOR_ERR_INVALID_ARG;
  auto* list = static_cast<AviIdx1List*>(QuorMemAlloc(sizeof(AviIdx1List), pool));
  if (list == nullptr) return QUOR_ERR_NO_MEMORY;
  // A null entries pointer with a count of 0 is the state that AviIdx1ListAdd takes for the first
  // add.
  std::memset(list, 0, sizeof *list);
  *out = list;
  return QUOR_OK;
}

// The list does not record its pool when it is created, so the caller has to pass the pool again.
void AviIdx1ListFree(AviIdx1List* list, QuorMemPool* pool) {
  if (list == nullptr) return;
  if (list->entries != nullptr) QuorMemFree(list->entries, pool);
  QuorMemFree(list, pool);
}

QuorError AviIdx1ListAdd(AviIdx1List* list, int blockType, uint32_t streamNumber, uint32_t offset,
                         uint32_t size, uint32_t flags, int alternate, QuorMemPool* pool) {
  // The id is formatted before anything is allocated, so a type or stream number it refuses leaves
  // the list as it was.
  if (list == nullptr) return QUOR_ERR_INVALID_ARG;
  uint32_t id = 0;
  if (const QuorError e = AviChunkIdFormat(blockType, streamNumber, &id, alternate)) return e;
  if (list->count == 0 && list->entries == nullptr) {
    const size_t bytes = static_cast<size_t>(AVI_IDX1_STEP) * sizeof(AVIINDEXENTRY);
    auto* block = static_cast<AVIINDEXENTRY*>(QuorMemAlloc(bytes, pool));
    if (block == nullptr) return QUOR_ERR_NO_MEMORY;
    list->entries = block;
    // capacity is held in bytes, not in entries.
    list->capacity = static_cast<uint32_t>(bytes);
  } else if (list->count != 0 && list->count % AVI_IDX1_STEP == 0) {
    // A block is full when count reaches a multiple of the step: at two steps a block for three is
    // made. The old block is freed only after the copy, so a failed allocation loses no entry.
    const size_t bytes = static_cast<size_t>(list->count / AVI_IDX1_STEP + 1) * AVI_IDX1_STEP *
                         sizeof(AVIINDEXENTRY);
    auto* block = static_cast<AVIINDEXENTRY*>(QuorMemAlloc(bytes, pool));
    if (block == nullptr) return QUOR_ERR_NO_MEMORY;
    std::memcpy(block, list->entries, static_cast<size_t>(list->count) * sizeof(AVIINDEXENTRY));
    QuorMemFree(list->entries, pool);
    list->entries = block;
    list->capacity = static_cast<uint32_t>(bytes);
  }
  list->entries[list->count++] = AVIINDEXENTRY{id, flags, offset, size};
  return QUOR_OK;
}

QuorError AviIdx1ListGet(const AviIdx1List* list, uint32_t index, AVIINDEXENTRY* out) {
  if (list == nullptr || out == nullptr || index >= list->count) return QUOR_ERR_GENERAL;
  *out = list->entries[index];
  return QUOR_OK;
}

uint32_t AviIdx1ListCount(const AviIdx1List* list) {
  return list ? list->count : 0;
}

// An entry takes 16 bytes in the file, four 32-bit words, so 10 entries give 160.
uint32_t AviIdx1ListBytes(const AviIdx1List* list) {
  return list ? list->count * 16 : 0;
}
