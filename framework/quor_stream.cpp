/*
 * Puts files, raw files, caller-supplied memory and host objects behind one stream record whose
 * function slots are filled according to its type. Creation allocates the record, QuorStreamInit
 * fills the slots that do not depend on direction, and InstallTransfer then adds the reading or
 * writing one. The public calls check the record and the slot and go through it to a backend
 * function working on s->backend. That backend appears only after an open, an attach or a file
 * creation, so one of these must come before a transfer, seek or tell. Close drops the backend,
 * and free drops the record afterwards.
 */
#include "framework/quor_stream.h"

#include <cstring>

#include "framework/query_ids.h"
#include "framework/quor_string.h"

namespace {

// Valid for the two file types only; the other types keep a different kind of record in backend.
QuorFile* FileOf(QuorStream* s) {
  return static_cast<QuorFile*>(s->backend);
}

QuorError SeekOrigin(int origin) {
  return (origin >= 0 && origin <= 2) ? QUOR_OK : QUOR_ERR_FILE_SEEK_WHENCE;
}

// Replaces the stream's file with a new file `name` opened with `flags`.
QuorError CreateBackendFile(QuorStream* s, const char* name, QuorFileFlags flags) {
  if (s->backend) QuorFileClose(FileOf(s));
  // Cleared before the new file is tried, so a failed creation leaves the stream without a backend
  // and not with a closed file.
  s->backend = nullptr;
  QuorFile* f = nullptr;
  const QuorError rc = QuorFileCreateDefault(name, flags, 3, &f);
  if (rc == QUOR_OK) s->backend = f;
  return rc;
}

// Frees a backend record taken from the stream's pool (memory and host-object streams).
QuorError PoolBackendClose(QuorStream* s) {
  if (s->backend) QuorMemFree(s->backend, s->pool);
  s->backend = nullptr;
  return QUOR_OK;
}

// ------------------------------------------------------------------------ file backend (0)

// Closes the file of either file backend and forgets its name and size.
QuorError FileClose(QuorStream* s) {
  QuorMemFreeDefault(s->name);
  s->name = nullptr;
  s->size = 0;
  const QuorError rc = QuorFileClose(FileOf(s));
  // The backend is forgotten whatever the close returned, so the handle is not used again; the
  // caller still gets the close's result.
  s->backend = nullptr;
  return rc;
}

// Opens the file, keeps a copy of its name and measures it by seeking to the end and back to the
// start. A failed open is reported as QUOR_ERR_INPUT_OPEN for reading and writing alike, whereas
// RawOpen passes on the file layer's own code. A stream that is already open is closed first.
QuorError FileOpen(QuorStream* s, const char* name, int write) {
  if (s->backend) FileClose(s);
  QuorFile* f = nullptr;
  if (QuorFileOpenDefault(name, write ? QUOR_FILE_WRITE : QUOR_FILE_READ, &f) < 0)
    return QUOR_ERR_INPUT_OPEN;
  s->backend = f;
  s->name = QuorStrDupDefault(name);
  if (!s->name) {
    // The backend is already set at this point, so FileClose can undo the open.
    FileClose(s);
    return QUOR_ERR_NO_MEMORY;
  }
  int64_t end = 0;
  QuorFileSeek(f, 0, 2, &end);
  QuorFileSeek(f, 0, 0, nullptr);
  s->size = end > 0 ? static_cast<uint64_t>(end) : 0;
  return QUOR_OK;
}

// Writes the caller's position only on success, and accepts a null pointer for it.
QuorError FileTell(QuorStream* s, uint64_t* position) {
  int64_t pos = 0;
  const QuorError rc = QuorFileTell(FileOf(s), &pos);
  if (rc == QUOR_OK && position) *position = static_cast<uint64_t>(pos);
  return rc;
}

// The raw backend's seek, and the file backend's once the target is checked.
QuorError RawSeek(QuorStream* s, int64_t offset, int origin, uint64_t* position) {
  int64_t pos = 0;
  const QuorError rc = QuorFileSeek(FileOf(s), offset, origin, &pos);
  if (rc == QUOR_OK && position) *position = static_cast<uint64_t>(pos);
  return rc;
}

// Refuses to move past the known size, then leaves the move itself to RawSeek. With size 100 and
// position 40, an offset of 60 from origin 1 reaches 100 and is allowed, while 70 would reach 110
// and gives QUOR_ERR_EOF. Negative targets are not checked here but left to the file layer.
QuorError FileSeek(QuorStream* s, int64_t offset, int origin, uint64_t* position) {
  if (QuorError rc = SeekOrigin(origin)) return rc;
  // The target is compared as an absolute position, whatever the origin.
  int64_t base = 0;
  if (origin == 1) {
    if (QuorFileTell(FileOf(s), &base) < 0) return QUOR_ERR_INVALID_ARG;
  } else if (origin == 2) {
    base = static_cast<int64_t>(s->size);
  }
  const int64_t target = base + offset;
  if (target > static_cast<int64_t>(s->size)) return QUOR_ERR_EOF;
  // The original offset and origin are passed on; the absolute target served only for the check.
  return RawSeek(s, offset, origin, position);
}

QuorError FileRead(QuorStream* s, void* buffer, uint32_t size, uint32_t* count) {
  int64_t got = 0;
  const QuorError rc = QuorFileRead(FileOf(s), buffer, size, &got);
  // A negative result from the file layer must not turn into a huge unsigned count.
  if (count) *count = got > 0 ? static_cast<uint32_t>(got) : 0;
  return rc;
}

// Takes the position before writing so that the end of the written run can be worked out
// afterwards. The size only grows: with size 100, writing 20 bytes at 90 makes it 110, while
// writing 20 at 10 leaves it at 100. FileSeek relies on this size for its limit.
QuorError FileWrite(QuorStream* s, void* buffer, uint32_t size, uint32_t* count) {
  if (count) *count = 0;
  int64_t pos = 0;
  if (QuorFileTell(FileOf(s), &pos) < 0) return QUOR_ERR_GENERAL;
  int64_t put = 0;
  const QuorError rc = QuorFileWrite(FileOf(s), buffer, size, &put);
  if (rc < 0) {
    // The file layer's own code (a full disk, a bad descriptor, the write error), errno kept.
    if (count) *count = static_cast<uint32_t>(put);
    return rc;
  }
  if (count) *count = static_cast<uint32_t>(put);
  const uint64_t end = static_cast<uint64_t>(pos) + static_cast<uint64_t>(put);
  if (end > s->size) s->size = end;
  return QUOR_OK;
}

// Writes two runs through one call to the file layer, and tracks the size as FileWrite does, with
// put covering both runs together.
QuorError FileWriteGather(QuorStream* s, const void* a, uint32_t n, const void* b, uint32_t m,
                          uint32_t* count) {
  if (count) *count = 0;
  int64_t pos = 0;
  if (QuorFileTell(FileOf(s), &pos) < 0) return QUOR_ERR_GENERAL;
  int64_t put = 0;
  const QuorError rc = QuorFileWriteGather(FileOf(s), a, n, b, m, &put);
  if (count) *count = static_cast<uint32_t>(put);
  if (rc < 0) return rc;
  const uint64_t end = static_cast<uint64_t>(pos) + static_cast<uint64_t>(put);
  if (end > s->size) s->size = end;
  return QUOR_OK;
}

QuorError FileCreate(QuorStream* s, const char* name) {
  return CreateBackendFile(s, name, QUOR_FILE_READ | QUOR_FILE_WRITE | QUOR_FILE_APPEND);
}

// -------------------------------------------------------------------- raw file backend (1)

QuorError RawOpen(QuorStream* s, const char* name, int write) {
  // The raw backend shares FileClose, so reopening also releases the earlier name.
  if (s->backend) FileClose(s);
  QuorFile* f = nullptr;
  const QuorError rc = QuorFileOpenDefault(name, write ? QUOR_FILE_WRITE : QUOR_FILE_READ, &f);
  if (rc < 0) return rc;
  s->backend = f;
  s->name = QuorStrDupDefault(name);
  if (!s->name) {
    FileClose(s);
    return QUOR_ERR_NO_MEMORY;
  }
  uint64_t size = 0;
  // The size is looked up by name and not by seeking, and a failed lookup undoes the whole open.
  if (QuorError e = QuorFileSizeByName(name, &size)) {
    FileClose(s);
    return e;
  }
  s->size = size;
  return QUOR_OK;
}

// Passes the write straight through: unlike FileWrite it needs no position beforehand and leaves
// s->size alone.
QuorError RawWrite(QuorStream* s, void* buffer, uint32_t size, uint32_t* count) {
  int64_t put = 0;
  const QuorError rc = QuorFileWrite(FileOf(s), buffer, size, &put);
  if (count) *count = static_cast<uint32_t>(put);
  return rc;
}

QuorError RawWriteGather(QuorStream* s, const void* a, uint32_t n, const void* b, uint32_t m,
                         uint32_t* count) {
  int64_t put = 0;
  const QuorError rc = QuorFileWriteGather(FileOf(s), a, n, b, m, &put);
  if (count) *count = static_cast<uint32_t>(put);
  return rc;
}

QuorError RawCreate(QuorStream* s, const char* name) {
  return CreateBackendFile(s, name, QUOR_FILE_WRITE);
}

// ---------------------------------------------------------------------- memory backend (2)

QuorStreamMemState* MemOf(QuorStream* s) {
  return static_cast<QuorStreamMemState*>(s->backend);
}

// The bytes that may be read: the data size, never past the buffer's capacity.
uint64_t MemReadable(const QuorStreamMemState* m) {
  return m->dataSize < m->capacity ? m->dataSize : m->capacity;
}

// Ignores the name and direction, and does nothing if the state already exists, so a second open
// keeps the buffer and position. QuorMemAlloc returns zeroed memory, so a fresh state has no
// buffer, and MemSetInfo has to supply one before data can move.
QuorError MemOpen(QuorStream* s, const char*, int) {
  if (s->backend) return QUOR_OK;
  s->backend = QuorMemAlloc(sizeof(QuorStreamMemState), s->pool);
  return s->backend ? QUOR_OK : QUOR_ERR_NO_MEMORY;
}

// Clamps the target to the data instead of failing as FileSeek does. With 100 bytes of data and
// position 40, an offset of 80 from origin 1 gives 120 and stops at 100; an offset of -60 gives
// -20 and stops at 0.
QuorError MemSeek(QuorStream* s, int64_t offset, int origin, uint64_t* position) {
  QuorStreamMemState* m = MemOf(s);
  if (!m || !m->buffer) return QUOR_ERR_INVALID_STATE;
  const int64_t size = static_cast<int64_t>(m->dataSize);
  int64_t target;
  switch (origin) {
    case 0:
      target = offset;
      break;
    case 1:
      target = static_cast<int64_t>(m->position) + offset;
      break;
    case 2:
      // Any positive offset from the end means the end itself, so the sum is formed only for zero
      // or negative offsets.
      target = offset > 0 ? size : size + offset;
      break;
    default:
      return QUOR_OK;
  }
  if (target > size) target = size;
  if (target < 0) target = 0;
  m->position = static_cast<uint64_t>(target);
  if (position) *position = m->position;
  return QUOR_OK;
}

QuorError MemTell(QuorStream* s, uint64_t* position) {
  QuorStreamMemState* m = MemOf(s);
  if (!m || !m->buffer) return QUOR_ERR_INVALID_STATE;
  if (position) *position = m->position;
  return QUOR_OK;
}

// Writes all of the run or nothing. With capacity 64 and position 60, a run of 8 exceeds the 4
// bytes left and gives QUOR_ERR_NO_MEMORY with a count of 0.
QuorError MemWrite(QuorStream* s, void* buffer, uint32_t size, uint32_t* count) {
  QuorStreamMemState* m = MemOf(s);
  if (count) *count = 0;
  if (!m || !m->buffer) return QUOR_ERR_INVALID_STATE;
  // The position is compared first because it can lie past the capacity when the data size was set
  // larger; the unsigned subtraction would then wrap.
  if (m->position > m->capacity || size > m->capacity - m->position) return QUOR_ERR_NO_MEMORY;
  // A null buffer is allowed for size 0, and memcpy must not be given one.
  if (size) std::memcpy(m->buffer + m->position, buffer, size);
  m->position += size;
  // Overwriting earlier bytes leaves the data size alone; only a write past the old end extends
  // it.
  if (m->position > m->dataSize) m->dataSize = m->position;
  if (count) *count = size;
  return QUOR_OK;
}

// Reads up to the end of the data and reports a short read as success, so callers must look at the
// count; 0 means nothing is left. With data size 100, capacity 80 and position 70, a request for
// 20 returns 10.
QuorError MemRead(QuorStream* s, void* buffer, uint32_t size, uint32_t* count) {
  QuorStreamMemState* m = MemOf(s);
  if (count) *count = 0;
  if (!m || !m->buffer) return QUOR_ERR_INVALID_STATE;
  const uint64_t readable = MemReadable(m);
  const uint64_t left = m->position < readable ? readable - m->position : 0;
  const uint32_t n = left < size ? static_cast<uint32_t>(left) : size;
  if (n) std::memcpy(buffer, m->buffer + m->position, n);
  m->position += n;
  if (count) *count = n;
  return QUOR_OK;
}

// Needs a buffer to answer at all. A failure here is not final for the caller, since
// QuorStreamGetInfo goes on to its general answers.
QuorError MemGetInfo(QuorStream* s, uint32_t qid, L1QueryValue* value) {
  QuorStreamMemState* m = MemOf(s);
  if (!m || !m->buffer) return QUOR_ERR_INVALID_STATE;
  switch (qid) {
    case VEK_QID_STREAM_GET_BUFFER_MEM:
      value->value.ptr = m->buffer;
      return QUOR_OK;
    case VEK_QID_STREAM_GET_BUFFER_MEM_SIZE:
      value->value.u64 = m->capacity;
      return QUOR_OK;
    case VEK_QID_GET_FILE_SIZE:
      value->value.u64 = m->dataSize;
      return QUOR_OK;
    default:
      return QUOR_ERR_INVALID_ARG;
  }
}

// Setting the buffer is how the stream leaves the no-buffer state, so this one operation works
// before a buffer is set.
QuorError MemSetInfo(QuorStream* s, uint32_t qid, L1QueryValue value) {
  QuorStreamMemState* m = MemOf(s);
  if (!m) return QUOR_ERR_INVALID_STATE;
  switch (qid) {
    case VEK_QID_STREAM_SET_BUFFER_MEM:
      // Only the pointer is kept. Closing the stream frees the state record and not this buffer,
      // so the caller must keep it alive while the stream uses it and release it afterwards.
      m->buffer = static_cast<uint8_t*>(value.value.ptr);
      return QUOR_OK;
    case VEK_QID_STREAM_SET_BUFFER_MEM_SIZE:
      m->capacity = value.value.u64;
      return QUOR_OK;
    case VEK_QID_STREAM_SET_FILESIZE:
      m->dataSize = value.value.u64;
      return QUOR_OK;
    default:
      return QUOR_ERR_INVALID_ARG;
  }
}

// -------------------------------------------------------------------- host-object backend (3)

bufstream_tt* HostOf(QuorStream* s) {
  QuorStreamHostObject* h = static_cast<QuorStreamHostObject*>(s->backend);
  return h ? h->object : nullptr;
}

// Takes the place of an open for host objects. A second attach reuses the record and only swaps
// the object. The object remains the caller's: close frees the small record around it.
QuorError HostAttach(QuorStream* s, bufstream_tt* object) {
  if (!object) return QUOR_ERR_INVALID_ARG;
  if (!s->backend) {
    s->backend = QuorMemAlloc(sizeof(QuorStreamHostObject), s->pool);
    if (!s->backend) return QUOR_ERR_NO_MEMORY;
  }
  static_cast<QuorStreamHostObject*>(s->backend)->object = object;
  return QUOR_OK;
}

QuorError HostWrite(QuorStream* s, void* buffer, uint32_t size, uint32_t* count) {
  if (count) *count = 0;
  bufstream_tt* bs = HostOf(s);
  if (!bs || !bs->copy_bytes) return QUOR_ERR_WRITE;
  // A host may take a large run in several pieces; a call that takes nothing (or claims more
  // than it was offered) ends the write as a failure.
  uint8_t* p = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < size) {
    const uint32_t took = bs->copy_bytes(bs, p + done, size - done);
    // For a run of 100, a host that takes 60 is offered the remaining 40 next. Stopping at 0
    // prevents an endless loop, and refusing a larger claim keeps done from passing size.
    if (took == 0 || took > size - done) break;
    done += took;
  }
  if (count) *count = done;
  return done < size ? QUOR_ERR_WRITE : QUOR_OK;
}

// The value handed to the host works both ways: it carries the offset in, and afterwards its
// contents are reported as the new position.
QuorError HostSeek(QuorStream* s, int64_t offset, int origin, uint64_t* position) {
  if (origin < 0 || origin > 2) return QUOR_ERR_CODE_RANGE;
  bufstream_tt* bs = HostOf(s);
  if (!bs || !bs->aux_info) return QUOR_ERR_CODE_RANGE;
  uint64_t data = static_cast<uint64_t>(offset);
  if (bs->aux_info(bs, static_cast<uint32_t>(origin), AUXINFO_STREAM_SEEK, &data, 8) ==
      AUXINFO_FAILED)
    return QUOR_ERR_CODE_RANGE;
  if (position) *position = data;
  return QUOR_OK;
}

QuorError HostTell(QuorStream* s, uint64_t* position) {
  bufstream_tt* bs = HostOf(s);
  // Position is required here, unlike in the other tell functions, because the host writes
  // straight into it.
  if (!bs || !bs->aux_info || !position) return QUOR_ERR_CODE_RANGE;
  if (bs->aux_info(bs, 0, AUXINFO_STREAM_TELL, position, 8) == AUXINFO_FAILED)
    return QUOR_ERR_CODE_RANGE;
  return QUOR_OK;
}

// ------------------------------------------------------------------------------- creation

QuorError InstallTransfer(QuorStream* s, uint32_t type, bool output) {
  switch (type) {
    case QUOR_STREAM_FILE:
      s->transfer = output ? FileWrite : FileRead;
      if (output) s->createFile = FileCreate;
      if (output) s->writeGather = FileWriteGather;
      return QUOR_OK;
    case QUOR_STREAM_FILE_RAW:
      s->transfer = output ? RawWrite : FileRead;
      if (output) s->createFile = RawCreate;
      if (output) s->writeGather = RawWriteGather;
      return QUOR_OK;
    case QUOR_STREAM_MEMORY:
      s->transfer = output ? MemWrite : MemRead;
      return QUOR_OK;
    case QUOR_STREAM_EXTERNAL:
      if (!output) return QUOR_ERR_INVALID_ARG;
      s->transfer = HostWrite;
      return QUOR_OK;
    case QUOR_STREAM_NETWORK:
    case QUOR_STREAM_RESERVED5:
      return QUOR_ERR_UNSUPPORTED;
    default:
      return QUOR_ERR_INVALID_ARG;
  }
}

QuorError Create(QuorStream** out, uint32_t type, QuorMemPool* pool, uintptr_t w1, uintptr_t w2,
                 bool output) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  *out = nullptr;
  QuorStream* s = static_cast<QuorStream*>(QuorMemAlloc(sizeof(QuorStream), pool));
  if (!s) return QUOR_ERR_NO_MEMORY;
  // The order matters: QuorStreamInit clears the whole record, so a transfer slot installed
  // earlier would be lost.
  QuorError rc = QuorStreamInit(s, type, pool, w1, w2);
  if (rc == QUOR_OK) rc = InstallTransfer(s, type, output);
  if (rc != QUOR_OK) {
    // Nothing has been opened yet, so giving back the record is all the cleanup needed, and the
    // caller's pointer stays null.
    QuorMemFree(s, pool);
    return rc;
  }
  *out = s;
  return QUOR_OK;
}

// What a call through an operation slot of `stream` needs: a stream, the slot filled and an
// open backend.
QuorError SlotReady(const QuorStream* stream, bool slotFilled) {
  if (!stream) return QUOR_ERR_INVALID_ARG;
  if (!slotFilled) return QUOR_WARN_INVALID_HANDLE;
  if (!stream->backend) return QUOR_ERR_INVALID_STATE;
  return QUOR_OK;
}

// Reads or writes (by the stream's direction) through the transfer slot.
QuorError Transfer(QuorStream* stream, void* buffer, uint32_t size, uint32_t* count) {
  if (count) *count = 0;
  if (!stream || (!buffer && size)) return QUOR_ERR_INVALID_ARG;
  if (QuorError rc = SlotReady(stream, stream->transfer != nullptr)) return rc;
  return stream->transfer(stream, buffer, size, count);
}

}  // namespace

// Works on a record the caller supplies and wipes it first, so it must not be run on a stream that
// still has a backend or name. It leaves the transfer slot empty; a stream prepared by this call
// alone cannot read or write.
QuorError QuorStreamInit(QuorStream* s, uint32_t type, QuorMemPool* pool, uintptr_t word1,
                         uintptr_t word2) {
  if (!s) return QUOR_ERR_INVALID_ARG;
  std::memset(s, 0, sizeof(*s));
  s->type = static_cast<QuorStreamType>(type);
  s->pool = pool;
  s->word1 = word1;
  s->word2 = word2;
  switch (type) {
    case QUOR_STREAM_FILE:
      s->open = FileOpen;
      s->close = FileClose;
      s->seek = FileSeek;
      s->tell = FileTell;
      return QUOR_OK;
    case QUOR_STREAM_FILE_RAW:
      s->open = RawOpen;
      s->close = FileClose;
      s->seek = RawSeek;
      s->tell = FileTell;
      return QUOR_OK;
    case QUOR_STREAM_MEMORY:
      s->open = MemOpen;
      s->close = PoolBackendClose;
      s->seek = MemSeek;
      s->tell = MemTell;
      s->getInfo = MemGetInfo;
      s->setInfo = MemSetInfo;
      return QUOR_OK;
    case QUOR_STREAM_EXTERNAL:
      s->attach = HostAttach;
      s->close = PoolBackendClose;
      s->seek = HostSeek;
      s->tell = HostTell;
      return QUOR_OK;
    case QUOR_STREAM_NETWORK:
    // Known types without a backend answer differently from unknown type numbers, so callers can
    // tell the two apart.
    case QUOR_STREAM_RESERVED5:
      return QUOR_ERR_UNSUPPORTED;
    default:
      return QUOR_ERR_INVALID_ARG;
  }
}

QuorError QuorInputStreamCreate(QuorStream** out, uint32_t type, QuorMemPool* pool, uintptr_t word1,
                                uintptr_t word2) {
  return Create(out, type, pool, word1, word2, false);
}

QuorError QuorOutputStreamCreate(QuorStream** out, uint32_t type, QuorMemPool* pool) {
  return Create(out, type, pool, 0, 0, true);
}

// Frees the record only. Close the stream first, because the backend and the name are reachable
// only through it.
QuorError QuorInputStreamFree(QuorStream* stream) {
  if (!stream) return QUOR_ERR_INVALID_ARG;
  return QuorMemFree(stream, stream->pool);
}

QuorError QuorOutputStreamFree(QuorStream* stream) {
  return QuorInputStreamFree(stream);
}

// A name is required for every type here, even for memory streams, whose open ignores it.
QuorError QuorInputStreamOpen(QuorStream* stream, const char* name) {
  if (!stream || !name) return QUOR_ERR_INVALID_ARG;
  return stream->open ? stream->open(stream, name, 0) : QUOR_WARN_INVALID_HANDLE;
}

QuorError QuorOutputStreamOpen(QuorStream* stream, const char* name) {
  if (!stream) return QUOR_ERR_INVALID_ARG;
  if (!stream->open) return QUOR_WARN_INVALID_HANDLE;
  // Memory streams may be opened for output without a name, since MemOpen does not look at it.
  if (!name && stream->type != QUOR_STREAM_MEMORY) return QUOR_ERR_INVALID_ARG;
  return stream->open(stream, name, 1);
}

QuorError QuorOutputStreamAttach(QuorStream* stream, bufstream_tt* object) {
  if (!stream) return QUOR_ERR_INVALID_ARG;
  return stream->attach ? stream->attach(stream, object) : QUOR_WARN_INVALID_HANDLE;
}

QuorError QuorInputStreamClose(QuorStream* stream) {
  if (!stream) return QUOR_ERR_INVALID_ARG;
  return stream->close ? stream->close(stream) : QUOR_WARN_INVALID_HANDLE;
}

QuorError QuorOutputStreamClose(QuorStream* stream) {
  return QuorInputStreamClose(stream);
}

QuorError QuorInputStreamSeek(QuorStream* stream, int64_t offset, int origin, uint64_t* position) {
  // The stream is tested inside the argument because it is evaluated before SlotReady can reject a
  // null one.
  if (QuorError rc = SlotReady(stream, stream && stream->seek)) return rc;
  return stream->seek(stream, offset, origin, position);
}

QuorError QuorOutputStreamSeek(QuorStream* stream, int64_t offset, int origin, uint64_t* position) {
  return QuorInputStreamSeek(stream, offset, origin, position);
}

QuorError QuorInputStreamTell(QuorStream* stream, uint64_t* position) {
  if (QuorError rc = SlotReady(stream, stream && stream->tell)) return rc;
  return stream->tell(stream, position);
}

QuorError QuorOutputStreamTell(QuorStream* stream, uint64_t* position) {
  return QuorInputStreamTell(stream, position);
}

QuorError QuorInputStreamRead(QuorStream* stream, void* buffer, uint32_t size, uint32_t* count) {
  return Transfer(stream, buffer, size, count);
}

// The stream must come from QuorOutputStreamCreate, since the installed transfer function alone
// decides the direction. The const is cast away because reads and writes share one slot signature.
QuorError QuorOutputStreamWrite(QuorStream* stream, const void* buffer, uint32_t size,
                                uint32_t* count) {
  return Transfer(stream, const_cast<void*>(buffer), size, count);
}

QuorError QuorOutputStreamWriteGather(QuorStream* stream, const void* a, uint32_t n, const void* b,
                                      uint32_t m, uint32_t* count) {
  if (count) *count = 0;
  if (!stream || (!a && n) || (!b && m)) return QUOR_ERR_INVALID_ARG;
  if (QuorError rc = SlotReady(stream, stream->writeGather != nullptr)) return rc;
  return stream->writeGather(stream, a, n, b, m, count);
}

// Lets a caller find out beforehand whether a gathered write is possible; it turns true only once
// a backend is there.
bool QuorOutputStreamGathers(const QuorStream* stream) {
  return stream && stream->writeGather && stream->backend;
}

QuorError QuorOutputStreamCreateFile(QuorStream* stream, const char* name) {
  if (!stream) return QUOR_ERR_INVALID_ARG;
  // A missing slot counts as success, so callers can ask for a new file without knowing whether
  // the stream type uses files.
  return stream->createFile ? stream->createFile(stream, name) : QUOR_OK;
}

// Asks the backend first and falls back to what the stream record knows if the backend has no
// answer. Memory streams therefore report their own data size, while file streams report the
// stored size.
QuorError QuorStreamGetInfo(QuorStream* stream, uint32_t qid, L1QueryValue* value) {
  if (!stream || !value) return QUOR_ERR_INVALID_ARG;
  if (stream->getInfo && stream->getInfo(stream, qid, value) == QUOR_OK) return QUOR_OK;
  switch (qid) {
    case VEK_QID_GET_FILE_SIZE:
      value->value.u64 = stream->size;
      return QUOR_OK;
    case VEK_QID_BYTES_AVAILABLE_AHEAD: {
      uint64_t pos = 0;
      // A size of 0 is treated as unknown and gives an error instead of 0 bytes ahead.
      if (stream->size == 0 || !stream->tell || !stream->backend ||
          stream->tell(stream, &pos) != QUOR_OK)
        return QUOR_ERR_GENERAL;
      // Size 100 at position 30 leaves 70. A raw stream can seek past its size, and the comparison
      // keeps the unsigned difference from wrapping.
      value->value.u64 = pos < stream->size ? stream->size - pos : 0;
      return QUOR_OK;
    }
    case VEK_QID_STREAM_GET_STREAMTYPE:
      value->value.u32 = stream->type;
      return QUOR_OK;
    case VEK_QID_STREAM_GET_FILENAME_LENGTH:
      value->value.u32 = static_cast<uint32_t>(QuorStrLen(stream->name));
      return QUOR_OK;
    case VEK_QID_STREAM_GET_FILENAME:
      // For this query the value is also an input: the caller puts its own buffer in ptr and the
      // buffer's size in size.
      if (!value->value.ptr) return QUOR_ERR_INVALID_ARG;
      return QuorStrNCopy(static_cast<char*>(value->value.ptr), stream->name, value->size);
    case VEK_QID_STREAM_BYTE_RANGE_REQUESTS:
      value->value.u32 = 1;
      return QUOR_OK;
    default:
      return QUOR_ERR_INVALID_ARG;
  }
}

// Unlike the getter, this has no general fallback: without a backend setter every request fails.
// The HTTP authentication request always fails with QUOR_ERR_GENERAL, whichever code the backend
// gave.
QuorError QuorStreamSetInfo(QuorStream* stream, uint32_t qid, L1QueryValue value) {
  if (!stream) return QUOR_ERR_INVALID_ARG;
  if (!stream->setInfo)
    return qid == VEK_QID_SET_HTTP_AUTH ? QUOR_ERR_GENERAL : QUOR_ERR_INVALID_ARG;
  const QuorError rc = stream->setInfo(stream, qid, value);
  if (rc != QUOR_OK && qid == VEK_QID_SET_HTTP_AUTH) return QUOR_ERR_GENERAL;
  return rc;
}

QuorError QuorInputStreamGetInfo(QuorStream* stream, uint32_t qid, L1QueryValue* value) {
  return QuorStreamGetInfo(stream, qid, value);
}

QuorError QuorOutputStreamGetInfo(QuorStream* stream, uint32_t qid, L1QueryValue* value) {
  return QuorStreamGetInfo(stream, qid, value);
}

QuorError QuorInputStreamSetInfo(QuorStream* stream, uint32_t qid, L1QueryValue value) {
  return QuorStreamSetInfo(stream, qid, value);
}

QuorError QuorOutputStreamSetInfo(QuorStream* stream, uint32_t qid, L1QueryValue value) {
  return QuorStreamSetInfo(stream, qid, value);
}
