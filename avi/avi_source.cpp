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
      L1QueryValue v{};
      v.valueType = VEK_QID_TYPE_RECORD;
      v.value.ptr = credentials;
      rc = QuorInputStreamSetInfo(stream, VEK_QID_SET_HTTP_AUTH, v);
    }
    if (rc < 0) {
      QuorInputStreamFree(stream);
      return rc;
    }
    s->stream = stream;
    return rc;
  }
  if (mode == AVI_SOURCE_HANDLE) s->stream = reinterpret_cast<QuorStream*>(const_cast<char*>(name));
  return QUOR_OK;
}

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

QuorError AviSourceReadAt(AviSource* s, uint64_t offset, uint32_t length, uint32_t, void* buffer,
                          uint32_t, int) {
  if (!s) return QUOR_ERR_INVALID_ARG;
  if (length == 0) return QUOR_OK;
  if (s->mode == AVI_SOURCE_HANDLE) return QUOR_ERR_GENERAL;
  if (!s->stream) return QUOR_ERR_INVALID_ARG;
  if (!s->positionValid || s->position != offset) {
    if (offset > INT64_MAX) return QUOR_ERR_END_OF_DATA;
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
  s->position = offset + got;
  s->positionValid = 1;
  return got < length ? QUOR_ERR_END_OF_DATA : QUOR_OK;
}

QuorError AviSourceSeek(AviSource* s, uint64_t offset) {
  if (!s) return QUOR_ERR_INVALID_ARG;
  if (s->mode == AVI_SOURCE_HANDLE) return QUOR_OK;
  if (!s->stream) return QUOR_ERR_INVALID_ARG;
  s->positionValid = 0;
  if (offset > INT64_MAX) return QUOR_ERR_END_OF_DATA;
  return QuorInputStreamSeek(s->stream, static_cast<int64_t>(offset), 0, nullptr);
}

QuorError AviSourceTell(AviSource* s, uint64_t* position) {
  if (!s) return QUOR_ERR_INVALID_ARG;
  if (s->mode == AVI_SOURCE_HANDLE) return QUOR_OK;
  if (!s->stream || !position) return QUOR_ERR_INVALID_ARG;
  return QuorInputStreamTell(s->stream, position);
}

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

QuorError RiffReadChunkHeaderWord(AviSource* s, uint64_t pos, RiffChunkHeaderWord* out, int mode) {
  std::memset(out, 0, sizeof *out);
  uint8_t b[12];
  const QuorError rc = AviSourceReadAt(s, pos, 12, 12, b, 0, mode);
  if (rc < 0) return rc;
  out->id = LoadLE32(b);
  out->size = LoadLE32(b + 4);
  out->value = LoadLE32(b + 8);
  return QUOR_OK;
}

QuorError RiffReadListHeader(AviSource* s, uint64_t pos, RiffListHeader* out, int mode) {
  std::memset(out, 0, sizeof *out);
  RiffChunkHeaderWord w;
  const QuorError rc = RiffReadChunkHeaderWord(s, pos, &w, mode);
  if (rc < 0) return rc;
  out->id = w.id;
  out->size = w.size;
  out->type = w.value;
  return QUOR_OK;
}

QuorError RiffReadIndexEntry(AviSource* s, uint64_t pos, AVIINDEXENTRY* out, int mode) {
  std::memset(out, 0, sizeof *out);
  uint8_t b[16];
  const QuorError rc = AviSourceReadAt(s, pos, 16, 16, b, 0, mode);
  if (rc < 0) return rc;
  out->chunkId = LoadLE32(b);
  out->flags = LoadLE32(b + 4);
  out->offset = LoadLE32(b + 8);
  out->size = LoadLE32(b + 12);
  return QUOR_OK;
}

QuorError RiffReadChunkHeader(AviSource* s, uint64_t pos, RiffChunkHeader* out, int mode) {
  std::memset(out, 0, sizeof *out);
  uint8_t b[8];
  const QuorError rc = AviSourceReadAt(s, pos, 8, 8, b, 0, mode);
  if (rc < 0) return rc;
  out->id = LoadLE32(b);
  out->size = LoadLE32(b + 4);
  return QUOR_OK;
}

QuorError RiffReadChunkAt(AviSource* s, uint64_t pos, RiffLocatedChunk* out, int mode) {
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

namespace {

// Reads min(size, room) bytes at pos into a zeroed scratch of room bytes.
QuorError ReadRecord(AviSource* s, uint64_t pos, uint32_t size, uint8_t* scratch, uint32_t room) {
  std::memset(scratch, 0, room);
  return AviSourceReadAt(s, pos, size < room ? size : room, room, scratch, 0, AVI_READ_HEADER);
}

}  // namespace

QuorError RiffReadMainHeader(AviSource* s, uint64_t pos, uint32_t size, AVIMAINHEADER* out) {
  uint8_t b[56];
  std::memset(out, 0, sizeof *out);
  const QuorError rc = ReadRecord(s, pos, size, b, sizeof b);
  if (rc < 0) return rc;
  uint32_t* w = reinterpret_cast<uint32_t*>(out);
  for (int i = 0; i < 14; ++i) w[i] = LoadLE32(b + 4 * i);
  return QUOR_OK;
}

QuorError RiffReadStreamHeader(AviSource* s, uint64_t pos, uint32_t size, AVISTREAMHEADER* out) {
  uint8_t b[64];
  std::memset(out, 0, sizeof *out);
  const QuorError rc = ReadRecord(s, pos, size > 56 ? 64 : size + 8, b, sizeof b);
  if (rc < 0) return rc;
  out->fcc = LoadLE32(b);
  out->cb = LoadLE32(b + 4);
  out->fccType = LoadLE32(b + 8);
  out->fccHandler = LoadLE32(b + 12);
  out->flags = LoadLE32(b + 16);
  out->priority = LoadLE16(b + 20);
  out->language = LoadLE16(b + 22);
  out->initialFrames = LoadLE32(b + 24);
  out->scale = LoadLE32(b + 28);
  out->rate = LoadLE32(b + 32);
  out->start = LoadLE32(b + 36);
  out->length = LoadLE32(b + 40);
  out->suggestedBufferSize = LoadLE32(b + 44);
  out->quality = LoadLE32(b + 48);
  out->sampleSize = LoadLE32(b + 52);
  out->frameLeft = LoadLE16(b + 56);
  out->frameTop = LoadLE16(b + 58);
  out->frameRight = LoadLE16(b + 60);
  out->frameBottom = LoadLE16(b + 62);
  return QUOR_OK;
}

QuorError RiffReadBitmapInfoHeader(AviSource* s, uint64_t pos, uint32_t size,
                                   BITMAPINFOHEADER* out) {
  uint8_t b[40];
  std::memset(out, 0, sizeof *out);
  const QuorError rc = ReadRecord(s, pos, size, b, sizeof b);
  if (rc < 0) return rc;
  out->biSize = LoadLE32(b);
  out->biWidth = static_cast<int32_t>(LoadLE32(b + 4));
  out->biHeight = static_cast<int32_t>(LoadLE32(b + 8));
  out->biPlanes = LoadLE16(b + 12);
  out->biBitCount = LoadLE16(b + 14);
  out->biCompression = LoadLE32(b + 16);
  out->biSizeImage = LoadLE32(b + 20);
  out->biXPelsPerMeter = static_cast<int32_t>(LoadLE32(b + 24));
  out->biYPelsPerMeter = static_cast<int32_t>(LoadLE32(b + 28));
  out->biClrUsed = LoadLE32(b + 32);
  out->biClrImportant = LoadLE32(b + 36);
  return QUOR_OK;
}

QuorError RiffReadWaveFormat(AviSource* s, uint64_t pos, uint32_t size, AviWaveFormat* out) {
  uint8_t b[40];
  std::memset(out, 0, sizeof *out);
  const QuorError rc = ReadRecord(s, pos, size, b, sizeof b);
  if (rc < 0) return rc;
  out->formatTag = LoadLE16(b);
  out->channels = LoadLE16(b + 2);
  out->samplesPerSec = LoadLE32(b + 4);
  out->avgBytesPerSec = LoadLE32(b + 8);
  out->blockAlign = LoadLE16(b + 12);
  out->bitsPerSample = LoadLE16(b + 14);
  if (size >= 18) {
    out->extraSize = LoadLE16(b + 16);
    // Only the extra bytes that are really in the chunk and fit the record.
    const uint32_t there = size - 18;
    if (out->extraSize > there) out->extraSize = static_cast<uint16_t>(there);
    if (out->extraSize > AVI_WAVE_EXTRA_MAX) out->extraSize = AVI_WAVE_EXTRA_MAX;
    std::memcpy(out->extra, b + 18, out->extraSize);
    std::memset(out->extra + out->extraSize, 0, AVI_WAVE_EXTRA_MAX - out->extraSize);
  }
  return QUOR_OK;
}

QuorError RiffReadIndexHeader(AviSource* s, uint64_t pos, AviIndexHeader* out) {
  std::memset(out, 0, sizeof *out);
  uint8_t b[32];
  const QuorError rc = AviSourceReadAt(s, pos, 32, 32, b, 0, AVI_READ_INDEX);
  if (rc < 0) return rc;
  out->chunkId = LoadLE32(b);
  out->chunkSize = LoadLE32(b + 4);
  out->longsPerEntry = LoadLE16(b + 8);
  out->indexSubType = b[10];
  out->indexType = b[11];
  out->entriesInUse = LoadLE32(b + 12);
  out->streamChunkId = LoadLE32(b + 16);
  out->baseOffset = LoadLE64(b + 20);
  out->reserved = LoadLE32(b + 28);
  return QUOR_OK;
}

QuorError RiffReadSuperIndexEntry(AviSource* s, uint64_t pos, AviSuperEntry* out) {
  std::memset(out, 0, sizeof *out);
  uint8_t b[16];
  const QuorError rc = AviSourceReadAt(s, pos, 16, 16, b, 0, AVI_READ_INDEX);
  if (rc < 0) return rc;
  out->position = LoadLE64(b);
  out->size = LoadLE32(b + 8);
  out->duration = LoadLE32(b + 12);
  return QUOR_OK;
}

QuorError RiffReadStdIndexEntry(AviSource* s, uint64_t pos, AviStdEntry* out) {
  std::memset(out, 0, sizeof *out);
  uint8_t b[8];
  const QuorError rc = AviSourceReadAt(s, pos, 8, 8, b, 0, AVI_READ_INDEX);
  if (rc < 0) return rc;
  out->offset = LoadLE32(b);
  out->size = LoadLE32(b + 4);
  return QUOR_OK;
}
