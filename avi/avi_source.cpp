/*
 * Reads bytes at absolute offsets from a file or network stream and turns them into fixed RIFF
 * records. A source must be opened first and closed last; between the two, the reads share its
 * cached stream position, which lets consecutive reads go without a seek. Each record reader hands
 * a table of field rows to a common helper, which clears the record, fetches the bytes through
 * AviSourceReadAt and decodes them with RiffDecode. Readers that are given a size fetch no more
 * than that and leave the remaining fields zero.
 */
#include "avi/avi_source.h"

#include <cstring>

#include "framework/query_ids.h"

QuorError AviSourceOpen(AviSource** out, uint32_t mode, const char* name, void* credentials,
                        QuorMemPool* pool, uintptr_t word1, uintptr_t word2) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  AviSource* s = static_cast<AviSource*>(QuorMemAlloc(sizeof(AviSource), pool));
  if (!s) return QUOR_ERR_NO_MEMORY;
  std::memset(s, 0, sizeof *s);
  *out = s;
  // pool is kept because AviSourceClose frees the record with it.
  s->mode = mode;
  s->pool = pool;
  if (mode == AVI_SOURCE_FILE || mode == AVI_SOURCE_NETWORK) {
    QuorStream* stream = nullptr;
    QuorError rc = QuorInputStreamCreate(
        &stream, mode == AVI_SOURCE_FILE ? QUOR_STREAM_FILE : QUOR_STREAM_NETWORK, pool, word1,
        word2);
    if (rc < 0) return rc;
    if (mode == AVI_SOURCE_FILE) {
      rc = QuorInputStreamOpen(stream, name);
    } else {
      // A network stream gets its credentials as an info value here, with no open call; its target
      // can only come from the two words given to the create call.
      L1QueryValue v{};
      v.valueType = VEK_QID_TYPE_RECORD;
      v.value.ptr = credentials;
      rc = QuorInputStreamSetInfo(stream, VEK_QID_SET_HTTP_AUTH, v);
    }
    // The stream is freed here and s->stream is still null, so a later AviSourceClose does not
    // free it a second time.
    if (rc < 0) {
      QuorInputStreamFree(stream);
      return rc;
    }
    s->stream = stream;
    return rc;
  }
  // In this mode name is not text but the caller's own handle, stored as it is. AviSourceClose
  // leaves it alone because the caller still owns it.
  if (mode == AVI_SOURCE_HANDLE) s->stream = reinterpret_cast<QuorStream*>(const_cast<char*>(name));
  return QUOR_OK;
}

// Frees the stream and the record even when closing the stream fails; the close result is only
// passed back. The source must not be used afterwards.
QuorError AviSourceClose(AviSource* s) {
  if (!s) return QUOR_ERR_INVALID_ARG;
  QuorError rc = QUOR_OK;
  if (s->mode != AVI_SOURCE_HANDLE && s->stream) {
    rc = QuorInputStreamClose(s->stream);
    QuorInputStreamFree(s->stream);
  }
  QuorMemFree(s, s->pool);
  return rc;
}

// Reads at an absolute offset and seeks only when the stream does not already stand there. After
// 50 bytes at 100 the position is 150, so a read at 150 goes straight on. The unnamed arguments
// have no effect, so buffer must hold length bytes. A length of 0 succeeds before the mode or the
// stream is looked at.
QuorError AviSourceReadAt(AviSource* s, uint64_t offset, uint32_t length, uint32_t, void* buffer,
                          uint32_t, int) {
  if (!s) return QUOR_ERR_INVALID_ARG;
  if (length == 0) return QUOR_OK;
  if (s->mode == AVI_SOURCE_HANDLE) return QUOR_ERR_GENERAL;
  if (!s->stream) return QUOR_ERR_INVALID_ARG;
  if (!s->positionValid || s->position != offset) {
    // The stream's seek takes a signed offset, and a larger value would turn negative in the cast.
    if (offset > INT64_MAX) return QUOR_ERR_END_OF_DATA;
    // The cached position is dropped before the seek, so a seek that fails cannot leave a stale
    // one behind.
    s->positionValid = 0;
    const QuorError rc = QuorInputStreamSeek(s->stream, static_cast<int64_t>(offset), 0, nullptr);
    if (rc < 0) return rc == QUOR_ERR_EOF ? QUOR_ERR_END_OF_DATA : rc;
  }
  uint32_t got = 0;
  const QuorError rc = QuorInputStreamRead(s->stream, buffer, length, &got);
  if (rc < 0) {
    s->positionValid = 0;
    return rc;
  }
  // After a short read the position is still known: 20 of 50 bytes at 100 leave it at 120. The
  // call fails all the same, with those 20 bytes in the buffer.
  s->position = offset + got;
  s->positionValid = 1;
  return got < length ? QUOR_ERR_END_OF_DATA : QUOR_OK;
}

QuorError AviSourceSeek(AviSource* s, uint64_t offset) {
  if (!s) return QUOR_ERR_INVALID_ARG;
  if (s->mode == AVI_SOURCE_HANDLE) return QUOR_OK;
  if (!s->stream) return QUOR_ERR_INVALID_ARG;
  // The cached position stays invalid even when the seek works, so the next AviSourceReadAt seeks
  // to its own offset again.
  s->positionValid = 0;
  if (offset > INT64_MAX) return QUOR_ERR_END_OF_DATA;
  return QuorInputStreamSeek(s->stream, static_cast<int64_t>(offset), 0, nullptr);
}

QuorError AviSourceTell(AviSource* s, uint64_t* position) {
  if (!s) return QUOR_ERR_INVALID_ARG;
  // A handle source reports success without writing *position, so the caller must have set it
  // beforehand.
  if (s->mode == AVI_SOURCE_HANDLE) return QUOR_OK;
  if (!s->stream || !position) return QUOR_ERR_INVALID_ARG;
  return QuorInputStreamTell(s->stream, position);
}

// *out is set to 0 before the query, so a failed query leaves 0 there; refused arguments leave it
// untouched.
QuorError AviSourceBytesAhead(AviSource* s, uint64_t* out) {
  if (!s || !out || !s->stream || s->mode == AVI_SOURCE_HANDLE) return QUOR_ERR_INVALID_ARG;
  *out = 0;
  L1QueryValue v{};
  const QuorError rc = QuorInputStreamGetInfo(s->stream, VEK_QID_BYTES_AVAILABLE_AHEAD, &v);
  if (rc < 0) return rc;
  *out = v.value.u64;
  return QUOR_OK;
}

uint64_t AviSourceSize(const AviSource* s) {
  return s && s->stream && s->mode != AVI_SOURCE_HANDLE ? s->stream->size : 0;
}

// ---------------------------------------------------------------------- record readers

void RiffDecode(const uint8_t* bytes, const RiffField* rows, size_t count, void* record) {
  // Each number is assembled from its little-endian bytes and then stored in host order with
  // memcpy, which needs no alignment. A row that is not raw and has a width other than 1, 2, 4 or
  // 8 stores nothing, and its member keeps what it held.
  auto* base = static_cast<uint8_t*>(record);
  for (size_t i = 0; i < count; ++i) {
    const RiffField& r = rows[i];
    const uint8_t* from = bytes + r.offset;
    uint8_t* to = base + r.member;
    if (r.raw || r.width == 1) {
      std::memcpy(to, from, r.width);
    } else if (r.width == 2) {
      const uint16_t v = LoadLE16(from);
      std::memcpy(to, &v, 2);
    } else if (r.width == 4) {
      const uint32_t v = LoadLE32(from);
      std::memcpy(to, &v, 4);
    } else if (r.width == 8) {
      const uint64_t v = LoadLE64(from);
      std::memcpy(to, &v, 8);
    }
  }
}

namespace {

// The offsets of this table count from the chunk header, so the first payload word is at 8.
constexpr RiffField kChunkHeaderWord[] = {
    RIFF_FIELD(RiffChunkHeaderWord, id, 0),
    RIFF_FIELD(RiffChunkHeaderWord, size, 4),
    RIFF_FIELD(RiffChunkHeaderWord, value, 8),
};
constexpr RiffField kListHeader[] = {
    RIFF_FIELD(RiffListHeader, id, 0),
    RIFF_FIELD(RiffListHeader, size, 4),
    RIFF_FIELD(RiffListHeader, type, 8),
};
constexpr RiffField kChunkHeader[] = {
    RIFF_FIELD(RiffChunkHeader, id, 0),
    RIFF_FIELD(RiffChunkHeader, size, 4),
};
constexpr RiffField kIndexEntry[] = {
    RIFF_FIELD(AVIINDEXENTRY, chunkId, 0),
    RIFF_FIELD(AVIINDEXENTRY, flags, 4),
    RIFF_FIELD(AVIINDEXENTRY, offset, 8),
    RIFF_FIELD(AVIINDEXENTRY, size, 12),
};
// The offsets count from the payload, since the caller gives a position behind the chunk header.
constexpr RiffField kMainHeader[] = {
    RIFF_FIELD(AVIMAINHEADER, microSecPerFrame, 0),
    RIFF_FIELD(AVIMAINHEADER, maxBytesPerSec, 4),
    RIFF_FIELD(AVIMAINHEADER, paddingGranularity, 8),
    RIFF_FIELD(AVIMAINHEADER, flags, 12),
    RIFF_FIELD(AVIMAINHEADER, totalFrames, 16),
    RIFF_FIELD(AVIMAINHEADER, initialFrames, 20),
    RIFF_FIELD(AVIMAINHEADER, streams, 24),
    RIFF_FIELD(AVIMAINHEADER, suggestedBufferSize, 28),
    RIFF_FIELD(AVIMAINHEADER, width, 32),
    RIFF_FIELD(AVIMAINHEADER, height, 36),
    RIFF_FIELD(AVIMAINHEADER, reserved[0], 40),
    RIFF_FIELD(AVIMAINHEADER, reserved[1], 44),
    RIFF_FIELD(AVIMAINHEADER, reserved[2], 48),
    RIFF_FIELD(AVIMAINHEADER, reserved[3], 52),
};
// The first two rows are the chunk header, so this layout covers 8 + 56 = 64 bytes. That is
// exactly the size of the stack buffers in the helpers below.
constexpr RiffField kStreamHeader[] = {
    RIFF_FIELD(AVISTREAMHEADER, fcc, 0),
    RIFF_FIELD(AVISTREAMHEADER, cb, 4),
    RIFF_FIELD(AVISTREAMHEADER, fccType, 8),
    RIFF_FIELD(AVISTREAMHEADER, fccHandler, 12),
    RIFF_FIELD(AVISTREAMHEADER, flags, 16),
    RIFF_FIELD(AVISTREAMHEADER, priority, 20),
    RIFF_FIELD(AVISTREAMHEADER, language, 22),
    RIFF_FIELD(AVISTREAMHEADER, initialFrames, 24),
    RIFF_FIELD(AVISTREAMHEADER, scale, 28),
    RIFF_FIELD(AVISTREAMHEADER, rate, 32),
    RIFF_FIELD(AVISTREAMHEADER, start, 36),
    RIFF_FIELD(AVISTREAMHEADER, length, 40),
    RIFF_FIELD(AVISTREAMHEADER, suggestedBufferSize, 44),
    RIFF_FIELD(AVISTREAMHEADER, quality, 48),
    RIFF_FIELD(AVISTREAMHEADER, sampleSize, 52),
    RIFF_FIELD(AVISTREAMHEADER, frameLeft, 56),
    RIFF_FIELD(AVISTREAMHEADER, frameTop, 58),
    RIFF_FIELD(AVISTREAMHEADER, frameRight, 60),
    RIFF_FIELD(AVISTREAMHEADER, frameBottom, 62),
};
constexpr RiffField kBitmapInfoHeader[] = {
    RIFF_FIELD(BITMAPINFOHEADER, biSize, 0),
    RIFF_FIELD(BITMAPINFOHEADER, biWidth, 4),
    RIFF_FIELD(BITMAPINFOHEADER, biHeight, 8),
    RIFF_FIELD(BITMAPINFOHEADER, biPlanes, 12),
    RIFF_FIELD(BITMAPINFOHEADER, biBitCount, 14),
    RIFF_FIELD(BITMAPINFOHEADER, biCompression, 16),
    RIFF_FIELD(BITMAPINFOHEADER, biSizeImage, 20),
    RIFF_FIELD(BITMAPINFOHEADER, biXPelsPerMeter, 24),
    RIFF_FIELD(BITMAPINFOHEADER, biYPelsPerMeter, 28),
    RIFF_FIELD(BITMAPINFOHEADER, biClrUsed, 32),
    RIFF_FIELD(BITMAPINFOHEADER, biClrImportant, 36),
};
// Covers the 16 bytes common to wave formats; the extra-size word at 16 is not in every chunk and
// is read by RiffReadWaveFormat.
constexpr RiffField kWaveFormat[] = {
    RIFF_FIELD(AviWaveFormat, formatTag, 0),
    RIFF_FIELD(AviWaveFormat, channels, 2),
    RIFF_FIELD(AviWaveFormat, samplesPerSec, 4),
    RIFF_FIELD(AviWaveFormat, avgBytesPerSec, 8),
    RIFF_FIELD(AviWaveFormat, blockAlign, 12),
    RIFF_FIELD(AviWaveFormat, bitsPerSample, 14),
};
// baseOffset is at byte 20 in the file, while a compiler that aligns 64-bit members to 8 puts it
// at 24 in the struct. Copying the bytes over the struct would therefore misplace it, and the rows
// prevent that.
constexpr RiffField kIndexHeader[] = {
    RIFF_FIELD(AviIndexHeader, chunkId, 0),
    RIFF_FIELD(AviIndexHeader, chunkSize, 4),
    RIFF_FIELD(AviIndexHeader, longsPerEntry, 8),
    RIFF_FIELD(AviIndexHeader, indexSubType, 10),
    RIFF_FIELD(AviIndexHeader, indexType, 11),
    RIFF_FIELD(AviIndexHeader, entriesInUse, 12),
    RIFF_FIELD(AviIndexHeader, streamChunkId, 16),
    RIFF_FIELD(AviIndexHeader, baseOffset, 20),
    RIFF_FIELD(AviIndexHeader, reserved, 28),
};
constexpr RiffField kSuperEntry[] = {
    RIFF_FIELD(AviSuperEntry, position, 0),
    RIFF_FIELD(AviSuperEntry, size, 8),
    RIFF_FIELD(AviSuperEntry, duration, 12),
};
constexpr RiffField kStdEntry[] = {
    RIFF_FIELD(AviStdEntry, offset, 0),
    RIFF_FIELD(AviStdEntry, size, 4),
};

// Clears the record, reads the layout's bytes at pos and decodes them.
template <class Record, size_t N>
QuorError ReadLayout(AviSource* s, uint64_t pos, const RiffField (&rows)[N], Record* out,
                     int mode) {
  constexpr uint32_t kMaxExtent = 64;
  const uint32_t n = RiffExtent(rows);
  std::memset(out, 0, sizeof *out);
  uint8_t b[kMaxExtent];
  // Keeps a table longer than the stack buffer from overrunning it; a larger layout needs a larger
  // kMaxExtent here and in ReadSizedLayout.
  if (n > kMaxExtent) return QUOR_ERR_GENERAL;
  const QuorError rc = AviSourceReadAt(s, pos, n, n, b, 0, mode);
  if (rc < 0) return rc;
  RiffDecode(b, rows, out);
  return QUOR_OK;
}

// Reads min(size, room) bytes at pos into a zeroed scratch of room bytes.
QuorError ReadRecord(AviSource* s, uint64_t pos, uint32_t size, uint8_t* scratch, uint32_t room) {
  // The zero fill is what makes the fields past a short chunk read as 0. A size of 0 reads nothing
  // and still succeeds.
  std::memset(scratch, 0, room);
  return AviSourceReadAt(s, pos, size < room ? size : room, room, scratch, 0, AVI_READ_HEADER);
}

// Clears the record and decodes the layout from the first `size` bytes at pos (as many of the
// layout's as there are; the rest read as zero).
template <class Record, size_t N>
QuorError ReadSizedLayout(AviSource* s, uint64_t pos, uint32_t size, const RiffField (&rows)[N],
                          Record* out) {
  constexpr uint32_t kMaxExtent = 64;
  const uint32_t n = RiffExtent(rows);
  uint8_t b[kMaxExtent];
  std::memset(out, 0, sizeof *out);
  if (n > kMaxExtent) return QUOR_ERR_GENERAL;
  const QuorError rc = ReadRecord(s, pos, size, b, n);
  if (rc < 0) return rc;
  RiffDecode(b, rows, out);
  return QUOR_OK;
}

}  // namespace

QuorError RiffReadChunkHeaderWord(AviSource* s, uint64_t pos, RiffChunkHeaderWord* out, int mode) {
  return ReadLayout(s, pos, kChunkHeaderWord, out, mode);
}

QuorError RiffReadListHeader(AviSource* s, uint64_t pos, RiffListHeader* out, int mode) {
  return ReadLayout(s, pos, kListHeader, out, mode);
}

QuorError RiffReadIndexEntry(AviSource* s, uint64_t pos, AVIINDEXENTRY* out, int mode) {
  return ReadLayout(s, pos, kIndexEntry, out, mode);
}

QuorError RiffReadChunkHeader(AviSource* s, uint64_t pos, RiffChunkHeader* out, int mode) {
  return ReadLayout(s, pos, kChunkHeader, out, mode);
}

QuorError RiffReadChunkAt(AviSource* s, uint64_t pos, RiffLocatedChunk* out, int mode) {
  // Cleared first, so after a failed read the id, size and dataPosition are all 0.
  std::memset(out, 0, sizeof *out);
  RiffChunkHeader h;
  const QuorError rc = RiffReadChunkHeader(s, pos, &h, mode);
  if (rc < 0) return rc;
  out->id = h.id;
  out->size = h.size;
  out->dataPosition = pos + 8;
  return QUOR_OK;
}

QuorError RiffReadText(AviSource* s, uint64_t pos, char* text, uint32_t n, int mode) {
  const QuorError rc = n ? AviSourceReadAt(s, pos, n, n, text, 0, mode) : QUOR_OK;
  text[n] = 0;
  return rc;
}

QuorError RiffReadMainHeader(AviSource* s, uint64_t pos, uint32_t size, AVIMAINHEADER* out) {
  return ReadSizedLayout(s, pos, size, kMainHeader, out);
}

QuorError RiffReadStreamHeader(AviSource* s, uint64_t pos, uint32_t size, AVISTREAMHEADER* out) {
  // size counts the payload only, and the 8 header bytes are added: 48 reads 56 bytes. Testing
  // against 56 before adding keeps a size near the 32-bit limit from wrapping to a tiny one.
  return ReadSizedLayout(s, pos, size > 56 ? 64 : size + 8, kStreamHeader, out);
}

QuorError RiffReadBitmapInfoHeader(AviSource* s, uint64_t pos, uint32_t size,
                                   BITMAPINFOHEADER* out) {
  return ReadSizedLayout(s, pos, size, kBitmapInfoHeader, out);
}

QuorError RiffReadWaveFormat(AviSource* s, uint64_t pos, uint32_t size, AviWaveFormat* out) {
  // 18 bytes of fixed fields leave room for 22 extra bytes, so AVI_WAVE_EXTRA_MAX must not exceed
  // 22 while this buffer has 40.
  uint8_t b[40];
  std::memset(out, 0, sizeof *out);
  const QuorError rc = ReadRecord(s, pos, size, b, sizeof b);
  if (rc < 0) return rc;
  RiffDecode(b, kWaveFormat, out);
  // A shorter chunk has no complete extra-size word, so extraSize keeps the 0 from the clearing.
  if (size >= 18) {
    out->extraSize = LoadLE16(b + 16);
    // Only the extra bytes that are really in the chunk and fit the record.
    const uint32_t there = size - 18;
    // A chunk of 20 bytes that claims 22 extra bytes gets an extraSize of 2. The cast loses
    // nothing, because there is below a 16-bit value here.
    if (out->extraSize > there) out->extraSize = static_cast<uint16_t>(there);
    if (out->extraSize > AVI_WAVE_EXTRA_MAX) out->extraSize = AVI_WAVE_EXTRA_MAX;
    std::memcpy(out->extra, b + 18, out->extraSize);
    std::memset(out->extra + out->extraSize, 0, AVI_WAVE_EXTRA_MAX - out->extraSize);
  }
  return QUOR_OK;
}

QuorError RiffReadIndexHeader(AviSource* s, uint64_t pos, AviIndexHeader* out) {
  return ReadLayout(s, pos, kIndexHeader, out, AVI_READ_INDEX);
}

QuorError RiffReadSuperIndexEntry(AviSource* s, uint64_t pos, AviSuperEntry* out) {
  return ReadLayout(s, pos, kSuperEntry, out, AVI_READ_INDEX);
}

QuorError RiffReadStdIndexEntry(AviSource* s, uint64_t pos, AviStdEntry* out) {
  return ReadLayout(s, pos, kStdEntry, out, AVI_READ_INDEX);
}
