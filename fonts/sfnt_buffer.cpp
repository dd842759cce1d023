// Bounds-checked big-endian buffers, record descriptors and the small helpers every table
// routine uses.
#include <cstdlib>
#include <cstring>

#include "fonts/sfnt.h"

namespace {

// The sum is taken in 64 bits so that an offset near 0xFFFFFFFF cannot wrap round to a small end:
// off 0xFFFFFFFF with width 2 gives 0x100000001 and is refused. A zero width is accepted even at
// off equal to size, but a null buffer fails for every width.
bool InRange(const SfntBuffer* b, uint32_t off, uint32_t width) {
  if (!b->data) return false;
  const uint64_t end = static_cast<uint64_t>(off) + width;
  return end <= 0xFFFFFFFFull && off <= b->size && end <= b->size;
}

uint16_t OpReadU8(const SfntBuffer* b, uint8_t* dst, uint32_t off) {
  if (!InRange(b, off, 1)) return SFNT_ERR_READ_BOUNDS;
  *dst = b->data[off];
  return 0;
}
uint16_t OpReadU16(const SfntBuffer* b, uint16_t* dst, uint32_t off) {
  if (!InRange(b, off, 2)) return SFNT_ERR_READ_BOUNDS;
  const uint8_t* p = b->data + off;
  *dst = static_cast<uint16_t>(p[0] << 8 | p[1]);
  return 0;
}
uint16_t OpReadU32(const SfntBuffer* b, uint32_t* dst, uint32_t off) {
  if (!InRange(b, off, 4)) return SFNT_ERR_READ_BOUNDS;
  const uint8_t* p = b->data + off;
  *dst = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
  return 0;
}
uint16_t OpReadBytes(const SfntBuffer* b, void* dst, uint32_t off, uint32_t len) {
  if (!InRange(b, off, len)) return SFNT_ERR_READ_BOUNDS;
  // A zero length skips memcpy, so dst is not touched and need not point at anything.
  if (len) memcpy(dst, b->data + off, len);
  return 0;
}

// Makes room for width bytes at off, growing a writer by at least a tenth.
uint16_t Reserve(SfntBuffer* b, uint32_t off, uint32_t width) {
  // Growth starts from an existing block; a writer without one gets an error here, not a first
  // allocation.
  if (!b->data) return SFNT_ERR_WRITE_BOUNDS;
  const uint64_t end = static_cast<uint64_t>(off) + width;
  if (end > 0xFFFFFFFFull) return SFNT_ERR_WRITE_BOUNDS;
  if (end <= b->size) return 0;
  if (!b->realloc) return SFNT_ERR_WRITE_BOUNDS;
  // After a growth, size is the room available and not the number of bytes written, so callers
  // must track the end of their data themselves. With size 1000, a 2-byte write at 1000 needs 1002
  // and grows to 1100, while a 4-byte write at 5000 grows to exactly 5004.
  uint64_t grown = static_cast<uint64_t>(b->size) * 11 / 10;
  uint64_t newSize = end > grown ? end : grown;
  // Near the 32-bit limit the extra tenth no longer fits in size, so the block grows only to what
  // this write needs.
  if (newSize > 0xFFFFFFFFull) newSize = end;
  void* p = b->realloc(b->data, static_cast<size_t>(newSize));
  // With size at 0, reads of one byte or more fail from here on, while data still names the old
  // block.
  if (!p) {
    // The old block stays where it is for its owner to release.
    b->size = 0;
    return SFNT_ERR_NO_MEMORY;
  }
  // The block may have moved, so a pointer taken from data before a write must be fetched again
  // after it.
  b->data = static_cast<uint8_t*>(p);
  b->size = static_cast<uint32_t>(newSize);
  return 0;
}

uint16_t OpWriteU8(SfntBuffer* b, uint8_t v, uint32_t off) {
  if (uint16_t e = Reserve(b, off, 1)) return e;
  b->data[off] = v;
  return 0;
}
uint16_t OpWriteU16(SfntBuffer* b, uint16_t v, uint32_t off) {
  if (uint16_t e = Reserve(b, off, 2)) return e;
  b->data[off] = static_cast<uint8_t>(v >> 8);
  b->data[off + 1] = static_cast<uint8_t>(v);
  return 0;
}
uint16_t OpWriteU32(SfntBuffer* b, uint32_t v, uint32_t off) {
  if (uint16_t e = Reserve(b, off, 4)) return e;
  uint8_t* p = b->data + off;
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
  return 0;
}
uint16_t OpWriteBytes(SfntBuffer* b, const void* src, uint32_t off, uint32_t len) {
  if (uint16_t e = Reserve(b, off, len)) return e;
  if (len) memmove(b->data + off, src, len);
  return 0;
}

// Readers and writers get the same eight operations; what tells them apart is the realloc pointer,
// which Reserve consults when a write runs past size.
void InstallOps(SfntBuffer* b) {
  b->readU8 = OpReadU8;
  b->readU16 = OpReadU16;
  b->readU32 = OpReadU32;
  b->readBytes = OpReadBytes;
  b->writeU8 = OpWriteU8;
  b->writeU16 = OpWriteU16;
  b->writeU32 = OpWriteU32;
  b->writeBytes = OpWriteBytes;
}

}  // namespace

// The buffer borrows data and does not copy it, so the bytes must outlive b. base goes back to 0,
// so a font whose directory starts elsewhere needs base set after this call.
void SfntBufferInitReader(SfntBuffer* b, const uint8_t* data, uint32_t size) {
  b->data = const_cast<uint8_t*>(data);  // a reader is never written through
  b->size = size;
  b->base = 0;
  b->realloc = nullptr;
  InstallOps(b);
}

// data must not be null, because Reserve refuses to grow from nothing. realloc has to leave the
// old block intact when it returns null, and passing a null realloc fixes the buffer at its first
// size.
void SfntBufferInitWriter(SfntBuffer* b, uint8_t* data, uint32_t size, SfntReallocFn realloc) {
  b->data = data;
  b->size = size;
  b->base = 0;
  b->realloc = realloc;
  InstallOps(b);
}

// These wrappers go through the pointers in the buffer, so one of the two init functions must have
// run on it first.
uint16_t SfntReadU8(const SfntBuffer* b, uint8_t* d, uint32_t o) { return b->readU8(b, d, o); }
uint16_t SfntReadU16(const SfntBuffer* b, uint16_t* d, uint32_t o) { return b->readU16(b, d, o); }
uint16_t SfntReadU32(const SfntBuffer* b, uint32_t* d, uint32_t o) { return b->readU32(b, d, o); }
uint16_t SfntReadBytes(const SfntBuffer* b, void* d, uint32_t o, uint32_t n) {
  return b->readBytes(b, d, o, n);
}
uint16_t SfntWriteU8(SfntBuffer* b, uint8_t v, uint32_t o) { return b->writeU8(b, v, o); }
uint16_t SfntWriteU16(SfntBuffer* b, uint16_t v, uint32_t o) { return b->writeU16(b, v, o); }
uint16_t SfntWriteU32(SfntBuffer* b, uint32_t v, uint32_t o) { return b->writeU32(b, v, o); }
uint16_t SfntWriteBytes(SfntBuffer* b, const void* s, uint32_t o, uint32_t n) {
  return b->writeBytes(b, s, o, n);
}

// ------------------------------------------------------------------------ descriptors

const uint8_t kSfntDescOffsetTable[] = {5, 4, 2, 2, 2, 2};
// A descriptor starts with its field count, followed by one code per field whose low three bits
// are the width in bytes. This one is four 4-byte fields, 16 bytes in all, which is why directory
// positions step by 16.
const uint8_t kSfntDescDirEntry[] = {4, 4, 4, 4, 4};
// Same 16-byte layout, but the flag above the width sends each field through the byte copy, so
// values keep the file's byte order in memory.
const uint8_t kSfntDescDirEntryRaw[] = {4, 0x24, 0x24, 0x24, 0x24};
const uint8_t kSfntDescU32[] = {1, 4};
const uint8_t kSfntDescU16[] = {1, 2};
const uint8_t kSfntDescU8[] = {1, 1};

namespace {
const uint8_t kDescHead[] = {19, 4, 4, 4, 4, 2, 2, 4, 4, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2};
const uint8_t kDescHhea[] = {17, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
const uint8_t kDescMaxp[] = {15, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
const uint8_t kDescPost[] = {9, 4, 4, 2, 2, 4, 4, 4, 4, 4};
// The fields shared by the three OS/2 layouts. Sixteen 2-byte and ten 1-byte fields come to 42
// bytes, and the 0x12 entry adds two bytes of padding in memory so that the next 4-byte field
// starts at 44. That makes 78 bytes in the file and 80 in memory.
#define SFNT_OS2_V0_FIELDS                                                                  \
  2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0x12, 4, 4, \
      4, 4, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2
const uint8_t kDescOS2v0[] = {43, SFNT_OS2_V0_FIELDS};
const uint8_t kDescOS2v1[] = {45, SFNT_OS2_V0_FIELDS, 4, 4};
const uint8_t kDescOS2v2[] = {50, SFNT_OS2_V0_FIELDS, 4, 4, 2, 2, 2, 2, 2};
#undef SFNT_OS2_V0_FIELDS
const uint8_t kDescHdmx[] = {3, 2, 2, 4};
const uint8_t kDescLtsh[] = {2, 2, 2};
}  // namespace

// The order is fixed, since the read functions below pass positions in this array as indexes. The
// size is the in-memory one and has to equal the sum of the descriptor's widths, padding included,
// or SfntReadRecord reports an error. vhea reuses the hhea layout, and OS/2 appears once per
// layout.
const SfntStdRecord kSfntStdRecords[10] = {
    {"head", 54, kDescHead}, {"hhea", 36, kDescHhea}, {"vhea", 36, kDescHhea},
    {"maxp", 32, kDescMaxp}, {"post", 32, kDescPost}, {"OS/2", 80, kDescOS2v0},
    {"OS/2", 88, kDescOS2v1}, {"OS/2", 98, kDescOS2v2}, {"hdmx", 8, kDescHdmx},
    {"LTSH", 4, kDescLtsh},
};

// Padding is left out because it takes no space in the file: the first OS/2 layout gives 78 here
// and 80 from SfntRecordNativeSize.
uint16_t SfntRecordFileSize(SfntRecordDescriptor d) {
  uint32_t n = 0;
  for (uint8_t i = 1; i <= d[0]; ++i)
    if (!(d[i] & SFNT_FIELD_PAD)) n += d[i] & 7;
  return static_cast<uint16_t>(n);
}

uint16_t SfntRecordNativeSize(SfntRecordDescriptor d) {
  uint32_t n = 0;
  for (uint8_t i = 1; i <= d[0]; ++i) n += d[i] & 7;
  return static_cast<uint16_t>(n);
}

// Walks the descriptor with two positions, npos in memory and fpos in the file, which drift apart
// at padding. The widths must fill nativeSize exactly; too few or too many bytes is an error. A
// failure part way leaves the earlier fields already stored in native and consumed untouched.
uint16_t SfntReadRecord(const SfntBuffer* b, void* native, uint16_t nativeSize,
                        SfntRecordDescriptor d, uint32_t off, uint16_t* consumed) {
  uint8_t* rec = static_cast<uint8_t*>(native);
  uint32_t npos = 0, fpos = 0;
  for (uint8_t i = 1; i <= d[0]; ++i) {
    const uint8_t code = d[i], w = code & 7;
    if (w != 1 && w != 2 && w != 4) return SFNT_ERR_READ_RECORD;
    if (npos + w > nativeSize) return SFNT_ERR_READ_RECORD;
    if (code & SFNT_FIELD_PAD) {
      // Padding is cleared and only npos moves on, so the next field is read from the file right
      // behind the previous one.
      memset(rec + npos, 0, w);
      npos += w;
      continue;
    }
    const uint64_t at = static_cast<uint64_t>(off) + fpos;
    if (at > 0xFFFFFFFFull) return SFNT_ERR_READ_BOUNDS;
    uint16_t e;
    if (code & SFNT_FIELD_RAW) {
      e = b->readBytes(b, rec + npos, static_cast<uint32_t>(at), w);
    } else if (w == 1) {
      e = b->readU8(b, rec + npos, static_cast<uint32_t>(at));
    } else if (w == 2) {
      uint16_t v = 0;
      e = b->readU16(b, &v, static_cast<uint32_t>(at));
      // memcpy puts the value in place without requiring rec + npos to be aligned for its type.
      memcpy(rec + npos, &v, 2);
    } else {
      uint32_t v = 0;
      e = b->readU32(b, &v, static_cast<uint32_t>(at));
      memcpy(rec + npos, &v, 4);
    }
    if (e) return e;
    npos += w;
    fpos += w;
  }
  if (nativeSize > npos) return SFNT_ERR_READ_RECORD;
  if (consumed) *consumed = static_cast<uint16_t>(fpos);
  return 0;
}

// The mirror of SfntReadRecord: padding is stepped over in memory and nothing is written for it.
// Each field can grow the buffer by itself, and an error leaves the fields before it already
// written.
uint16_t SfntWriteRecord(SfntBuffer* b, const void* native, uint16_t nativeSize,
                         SfntRecordDescriptor d, uint32_t off, uint16_t* written) {
  const uint8_t* rec = static_cast<const uint8_t*>(native);
  uint32_t npos = 0, fpos = 0;
  for (uint8_t i = 1; i <= d[0]; ++i) {
    const uint8_t code = d[i], w = code & 7;
    if (w != 1 && w != 2 && w != 4) return SFNT_ERR_WRITE_RECORD;
    if (npos + w > nativeSize) return SFNT_ERR_WRITE_RECORD;
    if (code & SFNT_FIELD_PAD) {
      npos += w;
      continue;
    }
    const uint64_t at = static_cast<uint64_t>(off) + fpos;
    if (at > 0xFFFFFFFFull) return SFNT_ERR_WRITE_BOUNDS;
    uint16_t e;
    if (code & SFNT_FIELD_RAW) {
      e = b->writeBytes(b, rec + npos, static_cast<uint32_t>(at), w);
    } else if (w == 1) {
      e = b->writeU8(b, rec[npos], static_cast<uint32_t>(at));
    } else if (w == 2) {
      uint16_t v;
      memcpy(&v, rec + npos, 2);
      e = b->writeU16(b, v, static_cast<uint32_t>(at));
    } else {
      uint32_t v;
      memcpy(&v, rec + npos, 4);
      e = b->writeU32(b, v, static_cast<uint32_t>(at));
    }
    if (e) return e;
    npos += w;
    fpos += w;
  }
  if (nativeSize > npos) return SFNT_ERR_WRITE_RECORD;
  if (written) *written = static_cast<uint16_t>(fpos);
  if (fpos > 0xFFFF) return SFNT_ERR_TABLE_MISSING;
  return 0;
}

namespace {
// Records one after another in the file, each into the native record a stride further on.
template <class Buffer, class Byte, class One>
uint16_t RecordArray(Buffer* b, Byte* first, SfntRecordDescriptor d, uint32_t off, uint32_t* total,
                     uint16_t count, uint16_t stride, uint16_t overflow, One one) {
  // These sizes come from the descriptor alone. native goes to each call as the record size, so
  // the exact-fit check in the record functions holds; stride is separate and may be larger when
  // the record sits inside a bigger struct.
  const uint16_t native = SfntRecordNativeSize(d), file = SfntRecordFileSize(d);
  uint64_t at = off;
  for (uint16_t i = 0; i < count; ++i) {
    // at is 64 bits wide and is tested before it is narrowed, so a long array stops with the
    // caller's error code and does not wrap to the start of the buffer.
    if (at > 0xFFFFFFFFull) return overflow;
    uint16_t used = 0;
    if (uint16_t e = one(b, first + static_cast<size_t>(i) * stride, native, d,
                         static_cast<uint32_t>(at), &used))
      return e;
    at += used;
  }
  // Set only once all records went through. Ten directory entries give 16 * 10 = 160, and a count
  // of 0 gives 0.
  if (total) *total = static_cast<uint32_t>(file) * count;
  return 0;
}
}  // namespace

uint16_t SfntReadRecordArray(const SfntBuffer* b, void* first, SfntRecordDescriptor d,
                             uint32_t off, uint32_t* total, uint16_t count, uint16_t stride) {
  return RecordArray(b, static_cast<uint8_t*>(first), d, off, total, count, stride,
                     SFNT_ERR_READ_BOUNDS, SfntReadRecord);
}

uint16_t SfntWriteRecordArray(SfntBuffer* b, const void* first, SfntRecordDescriptor d,
                              uint32_t off, uint32_t* total, uint16_t count, uint16_t stride) {
  return RecordArray(b, static_cast<const uint8_t*>(first), d, off, total, count, stride,
                     SFNT_ERR_WRITE_BOUNDS, SfntWriteRecord);
}

// ---------------------------------------------------------------------- standard records

uint32_t SfntReadStdRecord(const SfntBuffer* b, void* native, uint16_t index) {
  // The result is the table's file offset, with 0 standing for every kind of failure: index out of
  // range, table not listed, offset 0 or a record that could not be read. native may be partly
  // filled when the read fails.
  if (index > 9) return 0;
  const SfntStdRecord& r = kSfntStdRecords[index];
  SfntDirEntry e{};
  if (SfntFindDirEntry(b, r.tag, &e) == 0 || e.offset == 0) return 0;
  if (SfntReadRecord(b, native, r.nativeSize, r.desc, e.offset, nullptr)) return 0;
  return e.offset;
}

uint32_t SfntReadHead(const SfntBuffer* b, SfntHead* r) { return SfntReadStdRecord(b, r, 0); }
uint32_t SfntReadHhea(const SfntBuffer* b, SfntHhea* r) { return SfntReadStdRecord(b, r, 1); }
uint32_t SfntReadVhea(const SfntBuffer* b, SfntHhea* r) { return SfntReadStdRecord(b, r, 2); }
uint32_t SfntReadMaxp(const SfntBuffer* b, SfntMaxp* r) { return SfntReadStdRecord(b, r, 3); }
uint32_t SfntReadPost(const SfntBuffer* b, SfntPost* r) { return SfntReadStdRecord(b, r, 4); }
uint32_t SfntReadHdmxHeader(const SfntBuffer* b, SfntHdmxHeader* r) {
  return SfntReadStdRecord(b, r, 8);
}
uint32_t SfntReadLtshHeader(const SfntBuffer* b, SfntLtshHeader* r) {
  return SfntReadStdRecord(b, r, 9);
}

// Returns 0 when maxp cannot be read, so callers can't tell that apart from a font that declares
// no glyphs.
uint16_t SfntGetNumGlyphs(const SfntBuffer* b) {
  SfntMaxp m{};
  return SfntReadMaxp(b, &m) ? m.numGlyphs : 0;
}

uint32_t SfntReadOS2(const SfntBuffer* b, SfntOS2* r) {
  // The layout is picked from the table length in the directory, not from a version field. 78 and
  // 86 must match exactly, 96 or more uses the longest layout, and other lengths such as 80 or 90
  // return 0.
  const uint32_t len = SfntTableLength(b, "OS/2");
  uint16_t index;
  if (len == 78) index = SFNT_STD_OS2_V0;
  else if (len == 86) index = SFNT_STD_OS2_V1;
  else if (len < 96) return 0;
  else index = SFNT_STD_OS2_V2;
  return SfntReadStdRecord(b, r, index);
}

// Reads at most the fields of the second layout, so a table of 96 bytes is accepted but its last
// five fields are not filled in. version1 is set before the record is read, so it is meaningful
// only if the result is not 0.
uint32_t SfntReadOS2Short(const SfntBuffer* b, SfntOS2* r, uint8_t* version1) {
  const uint32_t len = SfntTableLength(b, "OS/2");
  if (len == 78) {
    if (version1) *version1 = 0;
    return SfntReadStdRecord(b, r, SFNT_STD_OS2_V0);
  }
  if (len < 86) return 0;
  if (version1) *version1 = 1;
  return SfntReadStdRecord(b, r, SFNT_STD_OS2_V1);
}

// ------------------------------------------------------------------------------ helpers

uint16_t SfntMoveBytes(SfntBuffer* b, uint32_t dst, uint32_t src, uint32_t len) {
  // Works inside the current size and never grows the buffer. memmove allows the two ranges to
  // overlap, which SfntCompactDirectory relies on when a table moves by less than its own length.
  if (dst == src || len == 0) return 0;
  if (!b->data || static_cast<uint64_t>(src) + len > b->size) return SFNT_ERR_READ_BOUNDS;
  if (static_cast<uint64_t>(dst) + len > b->size) return SFNT_ERR_WRITE_BOUNDS;
  memmove(b->data + dst, b->data + src, len);
  return 0;
}

uint16_t SfntCopyBytes(SfntBuffer* dst, const SfntBuffer* src, uint32_t dstOff, uint32_t srcOff,
                       uint32_t len) {
  if (len == 0) return 0;
  if (src->data && dst->data && src->data + srcOff == dst->data + dstOff) return 0;
  if (!src->data || static_cast<uint64_t>(srcOff) + len > src->size) return SFNT_ERR_READ_BOUNDS;
  if (static_cast<uint64_t>(dstOff) + len > 0xFFFFFFFFull) return SFNT_ERR_WRITE_BOUNDS;
  // One growth of the writer first; the source may live in the same block.
  const bool same = src->data == dst->data;
  // Writing the last byte of the target makes the buffer grow at most once for the whole copy. The
  // check above keeps dstOff + len - 1 from wrapping.
  if (uint16_t e = dst->writeU8(dst, 0, dstOff + len - 1)) return e;
  // If both buffers used one block, the growth may have moved it and src->data would still hold
  // the old address, so the source is taken from dst->data. That is why the comparison has to
  // happen before the write.
  const uint8_t* from = (same ? dst->data : src->data) + srcOff;
  memmove(dst->data + dstOff, from, len);
  return 0;
}

// Rounds up to a multiple of 4: 5 becomes 8 and 8 stays 8.
uint32_t SfntAlign4(uint32_t v) { return (v + 3u) & ~3u; }

// The pad depends on len alone, so the end is aligned only if start already is; len 10 adds 2 zero
// bytes. The result is the number of bytes written, and a count below the expected pad is how
// callers notice a failed write.
uint32_t SfntPadAfter(SfntBuffer* b, uint32_t start, uint32_t len) {
  const uint32_t pad = (4 - (len & 3)) & 3;
  for (uint32_t i = 0; i < pad; ++i)
    if (b->writeU8(b, 0, start + len + i)) return i;
  return pad;
}

// Here the pad follows from the offset itself: off 13 writes 3 zeros and leaves 16 as the next
// position.
uint32_t SfntPadTo4(SfntBuffer* b, uint32_t off) {
  const uint32_t pad = (4 - (off & 3)) & 3;
  for (uint32_t i = 0; i < pad; ++i)
    if (b->writeU8(b, 0, off + i)) return i;
  return pad;
}

// Adds big-endian words, wrapping at 32 bits, over len rounded up to 4. The bytes after the table
// therefore count too and must be zeroed first, as the finishing functions do with SfntPadAfter.
// If the rounded range does not fit the buffer, the sum is 0.
uint16_t SfntTableChecksum(const SfntBuffer* b, uint32_t off, uint32_t len, uint32_t* sum) {
  uint32_t s = 0;
  const uint64_t end = static_cast<uint64_t>(off) + SfntAlign4(len);
  if (b->data && end <= b->size) {
    const uint8_t* p = b->data + off;
    for (uint32_t i = 0; i < SfntAlign4(len); i += 4)
      s += static_cast<uint32_t>(p[i]) << 24 | static_cast<uint32_t>(p[i + 1]) << 16 |
           static_cast<uint32_t>(p[i + 2]) << 8 | p[i + 3];
  }
  *sum = s;
  return 0;
}

uint32_t SfntFontChecksum(const SfntBuffer* b, uint32_t len) {
  if (!b->data || b->size < 4) return 0;
  // Full words are summed first and the rest is treated as a word filled up with zeros. For len
  // 10, whole is 8, and bytes 8 and 9 go into the top two bytes of the last word.
  const uint32_t whole = len & ~3u;
  if (whole < 4 || whole > b->size || len > b->size) return 0;
  const uint8_t* p = b->data;
  uint32_t s = 0;
  for (uint32_t i = 0; i < whole; i += 4)
    s += static_cast<uint32_t>(p[i]) << 24 | static_cast<uint32_t>(p[i + 1]) << 16 |
         static_cast<uint32_t>(p[i + 2]) << 8 | p[i + 3];
  uint32_t last = 0;
  for (uint32_t i = whole; i < len; ++i) last |= static_cast<uint32_t>(p[i]) << (24 - 8 * (i - whole));
  return s + last;
}

uint16_t SfntUtf16ToCodePoints(const uint16_t* units, uint16_t count, uint32_t* out,
                               uint16_t capacity, uint16_t* outCount) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count) {
      const uint32_t lo = units[i + 1];
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // Each half of the pair carries ten bits. 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600, and the extra step of i consumes the second unit.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      } else {
        continue;  // a high surrogate before anything else is skipped
      }
    }
    // Counting continues after out is full, so the end of the function can tell that code points
    // were lost. The caller then gets capacity as the count together with an error, and the first
    // capacity values are usable.
    if (n < capacity) out[n] = cp;
    ++n;
  }
  *outCount = static_cast<uint16_t>(n > capacity ? capacity : n);
  return n > capacity ? SFNT_ERR_NO_MEMORY : 0;
}

// out needs count entries and must not overlap in, since each 4-byte store would cover input not
// read yet.
uint16_t SfntWidenList(const uint16_t* in, uint16_t count, uint32_t* out) {
  for (uint16_t i = 0; i < count; ++i) out[i] = in[i];
  return 0;
}

// Both 0 and 1 give 0; 10 goes 5, 2, 1 and gives 3.
uint16_t SfntFloorLog2(uint16_t v) {
  uint16_t r = 0;
  while (v >= 2) {
    v >>= 1;
    ++r;
  }
  return r;
}

// Memory comes back zeroed. A size of 0 still asks for one byte, so a null result means the
// allocation failed.
void* SfntAlloc(size_t size) { return calloc(1, size ? size : 1); }
void SfntFree(void* p) { free(p); }
void* SfntReallocOrAlloc(void* p, size_t oldSize, size_t newSize) {
  if (!p) return SfntAlloc(newSize);
  // On failure q is null and p is still allocated, so the caller must keep p until it has checked
  // the result.
  void* q = realloc(p, newSize ? newSize : 1);
  // oldSize must be the true former size: only the bytes after it are cleared, to match what
  // SfntAlloc gives.
  if (q && newSize > oldSize) memset(static_cast<uint8_t*>(q) + oldSize, 0, newSize - oldSize);
  return q;
}

// ---------------------------------------------------------------------- table directory

uint32_t SfntFindDirEntry(const SfntBuffer* b, const char* tag, SfntDirEntry* out) {
  // Returns the position of the directory entry, not of the table. An entry lies at least 12 bytes
  // in, so 0 is free to mean not found or not readable. out is written only on a match and may be
  // null.
  SfntOffsetTable ot{};
  if (SfntReadRecord(b, &ot, sizeof ot, kSfntDescOffsetTable, b->base, nullptr)) return 0;
  if (ot.numTables == 0) return 0;
  for (uint32_t i = 0; i < ot.numTables; ++i) {
    // The offset table takes 12 bytes and each entry 16, so with base 0 the third entry is at 12 +
    // 32 = 44.
    const uint64_t pos = static_cast<uint64_t>(b->base) + 12 + 16ull * i;
    if (pos > 0xFFFFFFFFull) return 0;
    uint8_t raw[4];
    if (b->readBytes(b, raw, static_cast<uint32_t>(pos), 4)) return 0;
    // The tag is compared as raw file bytes, so tag must supply four characters in file order and
    // the machine's byte order plays no part.
    if (memcmp(raw, tag, 4) != 0) continue;
    SfntDirEntry e{};
    if (SfntReadRecord(b, &e, sizeof e, kSfntDescDirEntry, static_cast<uint32_t>(pos), nullptr))
      return 0;
    if (out) *out = e;
    return static_cast<uint32_t>(pos);
  }
  return 0;
}

uint32_t SfntTableOffset(const SfntBuffer* b, const char* tag) {
  SfntDirEntry e{};
  return SfntFindDirEntry(b, tag, &e) ? e.offset : 0;
}

uint32_t SfntTableLength(const SfntBuffer* b, const char* tag) {
  SfntDirEntry e{};
  return SfntFindDirEntry(b, tag, &e) ? e.length : 0;
}

// The highest byte comes first: 0x68656164 becomes "head".
void SfntTagToString(uint32_t tag, char out[5]) {
  out[0] = static_cast<char>(tag >> 24);
  out[1] = static_cast<char>(tag >> 16);
  out[2] = static_cast<char>(tag >> 8);
  out[3] = static_cast<char>(tag);
  out[4] = 0;
}

// For a table whose data is already at the offset in its entry. The order matters: padding is
// written first because the checksum reads it, and the entry goes last because it holds the
// checksum. A tag that isn't in the directory is no error here, unlike in SfntFinishTableAt.
uint16_t SfntFinishTable(SfntBuffer* b, const char* tag, uint32_t len) {
  SfntDirEntry e{};
  const uint32_t pos = SfntFindDirEntry(b, tag, &e);
  if (!pos) return 0;
  if (static_cast<uint64_t>(e.offset) + SfntAlign4(len) > 0xFFFFFFFFull)
    return SFNT_ERR_WRITE_BOUNDS;
  if (SfntPadAfter(b, e.offset, len) != ((4 - (len & 3)) & 3)) return SFNT_ERR_WRITE_BOUNDS;
  SfntTableChecksum(b, e.offset, len, &e.checksum);
  e.length = len;
  return SfntWriteRecord(b, &e, sizeof e, kSfntDescDirEntry, pos, nullptr);
}

// For a table whose data was written at the next multiple of 4 from start. Only the gap before it
// and the tail after it are filled; the data isn't moved. With start 13 the entry gets offset 16,
// so the data must already be there.
uint16_t SfntFinishTableAt(SfntBuffer* b, const char* tag, uint32_t len, uint32_t start) {
  SfntDirEntry e{};
  const uint32_t pos = SfntFindDirEntry(b, tag, &e);
  if (!pos) return SFNT_ERR_TABLE_MISSING;
  const uint32_t pad = (4 - (start & 3)) & 3;
  if (SfntPadTo4(b, start) != pad) return SFNT_ERR_WRITE_BOUNDS;
  e.offset = start + pad;
  e.length = len;
  if (SfntPadAfter(b, e.offset, len) != ((4 - (len & 3)) & 3)) return SFNT_ERR_WRITE_BOUNDS;
  SfntTableChecksum(b, e.offset, len, &e.checksum);
  return SfntWriteRecord(b, &e, sizeof e, kSfntDescDirEntry, pos, nullptr);
}

// The output directory must already hold an entry for the tag. *end is the end of the output data
// so far and moves on only on success, to the unpadded end of the copy; the next call adds the
// gap. The entry's checksum is left as it was, and SfntCompactDirectory computes it anew.
uint16_t SfntCopyTable(SfntBuffer* out, const SfntBuffer* src, const char* tag, uint32_t* end) {
  SfntDirEntry oe{}, se{};
  const uint32_t pos = SfntFindDirEntry(out, tag, &oe);
  if (!pos) return SFNT_ERR_TABLE_MISSING;
  if (!SfntFindDirEntry(src, tag, &se) || se.offset == 0) return SFNT_ERR_TABLE_MISSING;
  const uint32_t pad = (4 - (*end & 3)) & 3;
  if (SfntPadTo4(out, *end) != pad) return SFNT_ERR_WRITE_BOUNDS;
  const uint32_t start = *end + pad;
  if (se.length) {
    if (uint16_t e = SfntCopyBytes(out, src, start, se.offset, se.length)) return e;
  }
  oe.offset = start;
  oe.length = se.length;
  if (uint16_t e = SfntWriteRecord(out, &oe, sizeof oe, kSfntDescDirEntry, pos, nullptr))
    return e;
  *end = start + se.length;
  return 0;
}

// Only the tag in the entry changes, so lookups no longer find the table while its bytes and
// directory slot remain. SfntCompactDirectory later leaves such entries out.
uint32_t SfntDropTable(SfntBuffer* b, const char* tag) {
  SfntDirEntry e{};
  const uint32_t pos = SfntFindDirEntry(b, tag, &e);
  if (!pos) return 0;
  e.tag = SFNT_TAG_DROPPED;
  if (SfntWriteRecord(b, &e, sizeof e, kSfntDescDirEntry, pos, nullptr)) return 0;
  return pos;
}

namespace {
template <class Key>
void InsertionSort(SfntDirEntry* e, uint16_t n, Key key) {
  if (!e) return;
  for (uint16_t i = 1; i < n; ++i) {
    SfntDirEntry v = e[i];
    int j = i - 1;
    // The strict comparison keeps entries with equal keys in their old order, and j is signed so
    // that it can reach -1 when v belongs in front.
    while (j >= 0 && key(e[j]) > key(v)) {
      e[j + 1] = e[j];
      --j;
    }
    e[j + 1] = v;
  }
}
}  // namespace

void SfntSortEntriesByTag(SfntDirEntry* e, uint16_t n) {
  InsertionSort(e, n, [](const SfntDirEntry& x) { return x.tag; });
}
void SfntSortEntriesByOffset(SfntDirEntry* e, uint16_t n) {
  InsertionSort(e, n, [](const SfntDirEntry& x) { return x.offset; });
}

uint16_t SfntCompactDirectory(SfntBuffer* out, uint32_t* end) {
  SfntOffsetTable ot{};
  if (SfntReadRecord(out, &ot, sizeof ot, kSfntDescOffsetTable, out->base, nullptr))
    return SFNT_ERR_NO_MEMORY;
  // The directory is held in memory throughout, because moved tables may land on bytes where the
  // longer old directory stood. The extra element keeps the request above zero when there are no
  // tables.
  SfntDirEntry* all = static_cast<SfntDirEntry*>(SfntAlloc(sizeof(SfntDirEntry) * (ot.numTables + 1u)));
  uint8_t* shared = static_cast<uint8_t*>(SfntAlloc(ot.numTables + 1u));
  if (!all || !shared) {
    SfntFree(all);
    SfntFree(shared);
    return SFNT_ERR_NO_MEMORY;
  }
  uint16_t n = 0, err = 0;
  for (uint32_t i = 0; i < ot.numTables && !err; ++i) {
    SfntDirEntry e{};
    err = SfntReadRecord(out, &e, sizeof e, kSfntDescDirEntry, out->base + 12 + 16 * i, nullptr);
    // Dropped entries and those with no offset or no length vanish from the new directory.
    if (!err && e.tag != SFNT_TAG_DROPPED && e.offset != 0 && e.length != 0) all[n++] = e;
  }
  if (!err) {
    // Going by rising offset, each table slides towards the start into room already given up. This
    // keeps tables still waiting intact as long as they begin on multiples of 4, after the
    // directory, without overlapping. It also puts entries that share an offset side by side.
    SfntSortEntriesByOffset(all, n);
    uint32_t p = out->base + 12 + 16u * n;
    const uint32_t pad = (4 - (p & 3)) & 3;
    if (SfntPadTo4(out, p) != pad) err = SFNT_ERR_WRITE_BOUNDS;
    p += pad;
    for (uint16_t i = 0; i < n && !err; ++i) {
      if (shared[i]) {
        shared[i] = 0;
        continue;
      }
      const uint32_t oldOff = all[i].offset;
      err = SfntMoveBytes(out, p, oldOff, all[i].length);
      if (err) break;
      // Entries pointing at the same data are moved once. If two entries both have offset 400, the
      // first moves the bytes, the second takes over its new offset and length, and the mark makes
      // the outer loop skip it.
      for (uint16_t j = i + 1; j < n && all[j].offset == oldOff; ++j) {
        all[j].offset = p;
        all[j].length = all[i].length;
        shared[j] = 1;
      }
      all[i].offset = p;
      if (SfntPadAfter(out, p, all[i].length) != ((4 - (all[i].length & 3)) & 3))
        err = SFNT_ERR_WRITE_BOUNDS;
      p += SfntAlign4(all[i].length);
    }
    for (uint16_t i = 0; i < n && !err; ++i)
      SfntTableChecksum(out, all[i].offset, all[i].length, &all[i].checksum);
    if (!err) {
      // Data order no longer matters once offsets and checksums are settled, and the directory is
      // written in tag order, as the sfnt format requires for binary search.
      SfntSortEntriesByTag(all, n);
      const uint16_t log = SfntFloorLog2(n);
      ot.numTables = n;
      // For 10 tables log is 3, so searchRange is 16 * 8 = 128 and rangeShift is 160 - 128 = 32.
      ot.searchRange = static_cast<uint16_t>(16u << log);
      ot.entrySelector = log;
      ot.rangeShift = static_cast<uint16_t>(16u * n - ot.searchRange);
      err = SfntWriteRecord(out, &ot, sizeof ot, kSfntDescOffsetTable, out->base, nullptr);
      for (uint16_t i = 0; i < n && !err; ++i)
        err = SfntWriteRecord(out, &all[i], sizeof all[i], kSfntDescDirEntry,
                              out->base + 12 + 16u * i, nullptr);
      // p is a multiple of 4 just after the last table's padding. On an error *end keeps its old
      // value, though tables may already have moved.
      if (!err) *end = p;
    }
  }
  SfntFree(all);
  SfntFree(shared);
  return err;
}

// Must run last, after every table and directory entry is final, since any later change alters the
// sum. len is the length of the whole font, and the sum starts at the beginning of the buffer.
void SfntSetChecksumAdjustment(SfntBuffer* b, uint32_t len) {
  SfntDirEntry e{};
  if (!SfntFindDirEntry(b, "head", &e) || e.offset == 0) return;
  SfntHead h{};
  if (SfntReadRecord(b, &h, sizeof h, kSfntStdRecords[0].desc, e.offset, nullptr)) return;
  // The field is part of the bytes being summed, so it has to be 0 in the buffer before
  // SfntFontChecksum runs; otherwise the old value would leak into the new one.
  h.checkSumAdjustment = 0;
  if (SfntWriteRecord(b, &h, sizeof h, kSfntStdRecords[0].desc, e.offset, nullptr)) return;
  h.checkSumAdjustment = 0xB1B0AFBAu - SfntFontChecksum(b, len);
  SfntWriteRecord(b, &h, sizeof h, kSfntStdRecords[0].desc, e.offset, nullptr);
}
