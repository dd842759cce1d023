// The AVI reader's input: one small source object over the framework's byte streams (read a
// given number of bytes at a 64-bit offset, seek, tell, bytes ahead), the little-endian
// loaders, and the RIFF record readers that every part of the reader and the menu reader use.
//
// A read that delivers fewer bytes than asked is a failure (QUOR_ERR_END_OF_DATA): no caller
// ever works on bytes left over from an earlier read.
#ifndef AVI_AVI_SOURCE_H
#define AVI_AVI_SOURCE_H

#include <cstddef>
#include <cstdint>

#include "avi/avi_layout.h"
#include "framework/quor_error.h"
#include "framework/quor_mem.h"
#include "framework/quor_stream.h"

enum AviSourceMode : uint32_t {
  AVI_SOURCE_FILE = 1,
  AVI_SOURCE_NETWORK = 2,
  AVI_SOURCE_HANDLE = 3,  // a placeholder for a handle the caller holds; nothing is read
};

struct AviSource {
  uint32_t mode;
  QuorStream* stream;  // null until an open succeeds; the caller's handle for mode 3
  QuorMemPool* pool;
  uint64_t position;  // where the stream stands after the last read (known when valid)
  uint32_t positionValid;
};

// Read modes the callers pass through (they only select the stream read's flag word).
enum AviReadMode : int {
  AVI_READ_HEADER = 1,
  AVI_READ_INDEX = 5,
  AVI_READ_MENU_BLOB = 4,
  AVI_READ_CHUNK = 6,
  AVI_READ_TIMECODE = 7,
};

// The record is stored in *out right after allocation, also when the open fails.
QuorError AviSourceOpen(AviSource** out, uint32_t mode, const char* name, void* credentials,
                        QuorMemPool* pool, uintptr_t word1, uintptr_t word2);
QuorError AviSourceClose(AviSource* source);
// Reads length bytes at offset into buffer. 0; -2 null source; -1 mode 3; the stream's
// failure; QUOR_ERR_END_OF_DATA when the file holds fewer bytes there.
QuorError AviSourceReadAt(AviSource* source, uint64_t offset, uint32_t length, uint32_t capacity,
                          void* buffer, uint32_t ignored, int readMode);
QuorError AviSourceSeek(AviSource* source, uint64_t offset);
QuorError AviSourceTell(AviSource* source, uint64_t* position);
QuorError AviSourceBytesAhead(AviSource* source, uint64_t* out);
// The size of the file behind the source (0 when unknown).
uint64_t AviSourceSize(const AviSource* source);

inline uint16_t LoadLE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t LoadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t LoadLE64(const uint8_t* p) {
  return static_cast<uint64_t>(LoadLE32(p)) | static_cast<uint64_t>(LoadLE32(p + 4)) << 32;
}

// ------------------------------------------------------------------ record layouts
// One field of a fixed RIFF record: `width` bytes at `offset` of the record's bytes go into the
// record's member at `member`, as a little-endian number of that width (1, 2, 4 or 8), or as
// they stand in the file for a raw field (a FourCC kept as stored, a run of bytes).
struct RiffField {
  uint16_t offset;
  uint8_t width;
  uint8_t raw;
  uint16_t member;
};

// The row of a member of Record: its width from the member's type.
#define RIFF_FIELD(Record, member, at) \
  RiffField { at, sizeof(Record::member), 0, offsetof(Record, member) }
#define RIFF_RAW(Record, member, at) \
  RiffField { at, sizeof(Record::member), 1, offsetof(Record, member) }

// The bytes a layout reads: the end of its last field.
template <size_t N>
constexpr uint32_t RiffExtent(const RiffField (&rows)[N]) {
  uint32_t end = 0;
  for (const RiffField& r : rows) end = r.offset + r.width > end ? r.offset + r.width : end;
  return end;
}

// Stores every field of a layout from bytes (RiffExtent of it long) into record.
void RiffDecode(const uint8_t* bytes, const RiffField* rows, size_t count, void* record);
template <size_t N>
inline void RiffDecode(const uint8_t* bytes, const RiffField (&rows)[N], void* record) {
  RiffDecode(bytes, rows, N, record);
}

// ------------------------------------------------------------------ RIFF record readers
// Each clears its record first and reads at a file position; read failures are returned.

// {id, size, type}: for a plain chunk the type is its first four payload bytes.
QuorError RiffReadListHeader(AviSource* s, uint64_t pos, RiffListHeader* out, int readMode);
QuorError RiffReadChunkHeader(AviSource* s, uint64_t pos, RiffChunkHeader* out, int readMode);
// A chunk header and the first word of its data, for chunks whose leading word is wanted.
struct RiffChunkHeaderWord {
  uint32_t id;
  uint32_t size;
  uint32_t value;
};
// One 16-byte 'idx1' or '1idx' entry; the chunk id is kept as it stands in the file.
QuorError RiffReadIndexEntry(AviSource* s, uint64_t pos, AVIINDEXENTRY* out, int readMode);
// A chunk header located in the file: {id, size} and where its data starts (pos + 8).
struct RiffLocatedChunk {
  uint32_t id;
  uint32_t size;
  uint64_t dataPosition;
};
QuorError RiffReadChunkAt(AviSource* s, uint64_t pos, RiffLocatedChunk* out, int readMode);
// n bytes at pos into text, and a NUL at text[n] whatever the read gave (text holds n + 1).
QuorError RiffReadText(AviSource* s, uint64_t pos, char* text, uint32_t n, int readMode);
// 'avih' payload at pos (the chunk header's position + 8), at most size bytes of it.
QuorError RiffReadMainHeader(AviSource* s, uint64_t pos, uint32_t size, AVIMAINHEADER* out);
// 'strh' chunk at pos, chunk header included.
QuorError RiffReadStreamHeader(AviSource* s, uint64_t pos, uint32_t size, AVISTREAMHEADER* out);
QuorError RiffReadBitmapInfoHeader(AviSource* s, uint64_t pos, uint32_t size,
                                   BITMAPINFOHEADER* out);
// WAVEFORMATEX with as many extra bytes as fit the record.
QuorError RiffReadWaveFormat(AviSource* s, uint64_t pos, uint32_t size, AviWaveFormat* out);

// The first 32 bytes of an 'indx' or 'ix##' chunk.
struct AviIndexHeader {
  uint32_t chunkId;
  uint32_t chunkSize;
  uint16_t longsPerEntry;
  uint8_t indexSubType;
  uint8_t indexType;
  uint32_t entriesInUse;
  uint32_t streamChunkId;
  uint64_t baseOffset;
  uint32_t reserved;
};

struct AviSuperEntry {
  uint64_t position;
  uint32_t size;
  uint32_t duration;
};

struct AviStdEntry {
  uint32_t offset;
  uint32_t size;  // bit 31: not a key frame
};

QuorError RiffReadIndexHeader(AviSource* s, uint64_t pos, AviIndexHeader* out);

// ---- Part of the interface that no product path calls
QuorError RiffReadChunkHeaderWord(AviSource* s, uint64_t pos, RiffChunkHeaderWord* out,
                                  int readMode);
QuorError RiffReadSuperIndexEntry(AviSource* s, uint64_t pos, AviSuperEntry* out);
QuorError RiffReadStdIndexEntry(AviSource* s, uint64_t pos, AviStdEntry* out);

#endif  // AVI_AVI_SOURCE_H
