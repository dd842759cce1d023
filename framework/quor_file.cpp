#include "framework/quor_file.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "framework/quor_string.h"

namespace {

FILE* const kNoStream = reinterpret_cast<FILE*>(~static_cast<uintptr_t>(0));
// Writes of this size or more bypass the write buffer.
constexpr size_t kDirectWrite = QUOR_FILE_WRITE_BUFFER / 4;

bool HasStream(const QuorFile* f) {
  return f->stream && f->stream != kNoStream;
}

QuorError MapOpenErrno(int e) {
  switch (e) {
    case ENOENT:
      return QUOR_ERR_FILE_OPEN_NOT_FOUND;
    case EACCES:
      return QUOR_ERR_FILE_OPEN_ACCESS;
    case EEXIST:
      return QUOR_ERR_FILE_OPEN_EXISTS;
    case EINVAL:
      return QUOR_ERR_FILE_OPEN_INVALID;
    case EMFILE:
      return QUOR_ERR_FILE_OPEN_TOO_MANY;
    default:
      return QUOR_ERR_FILE_OPEN_FAILED;
  }
}

QuorError MapCreateErrno(int e) {
  switch (e) {
    case ENOENT:
      return QUOR_ERR_FILE_CREATE_NOT_FOUND;
    case EACCES:
      return QUOR_ERR_FILE_CREATE_ACCESS;
    case EEXIST:
      return QUOR_ERR_FILE_CREATE_EXISTS;
    case EINVAL:
      return QUOR_ERR_FILE_CREATE_INVALID;
    case EMFILE:
      return QUOR_ERR_FILE_CREATE_TOO_MANY;
    default:
      return QUOR_ERR_FILE_CREATE_FAILED;
  }
}

QuorError MapWriteErrno(int e) {
  switch (e) {
    case EBADF:
      return QUOR_ERR_FILE_WRITE_BADF;
    case ENOSPC:
      return QUOR_ERR_FILE_WRITE_NOSPACE;
    default:
      return QUOR_ERR_WRITE;
  }
}

// Hands the bytes waiting in the write buffer to the stream: 0, or the failure as a write error
// (the bytes are dropped then; the stream's error flag makes the close report it).
QuorError FlushHeld(QuorFile* f) {
  if (f->held == 0) return QUOR_OK;
  errno = 0;
  const size_t put = std::fwrite(f->ioBuffer, 1, f->held, f->stream);
  const bool ok = put == f->held;
  f->held = 0;
  if (ok) return QUOR_OK;
  f->positionKnown = 0;
  return MapWriteErrno(errno);
}

// After a gathered write the stdio stream's cached offset is behind the descriptor's: it is set
// to the descriptor's real offset before anything reads it (a relative seek, a tell). errno is
// left as it was, so a failure reported before stays readable.
void SyncStdio(QuorFile* f) {
  if (!f->stdioBehind) return;
  const int saved = errno;
  const off_t at = lseek(fileno(f->stream), 0, SEEK_CUR);
  if (at >= 0 && fseeko(f->stream, at, SEEK_SET) == 0) f->stdioBehind = 0;
  errno = saved;
}

void FreeObject(QuorFile* f) {
  if (f->name) QuorMemFree(f->name, f->pool);
  std::free(f->ioBuffer);
  std::free(f->readBuffer);
  f->self = nullptr;
  QuorMemFree(f, f->pool);
}

// Opens name with mode into a new object; writable files get the large write buffer.
QuorError OpenObject(const char* name, const char* mode, bool writes, QuorFileFlags flags,
                     QuorError (*mapErrno)(int), QuorFile** out, QuorMemPool* pool) {
  QuorFile* f = static_cast<QuorFile*>(QuorMemAlloc(sizeof(QuorFile), pool));
  if (!f) return QUOR_ERR_NO_MEMORY;
  f->pool = pool;
  f->name = QuorStrDup(name, pool);
  if (!f->name) {
    FreeObject(f);
    return QUOR_ERR_NO_MEMORY;
  }
  if (writes) {
    f->ioBuffer = static_cast<char*>(std::malloc(QUOR_FILE_WRITE_BUFFER));
    if (!f->ioBuffer) {
      FreeObject(f);
      return QUOR_ERR_NO_MEMORY;
    }
  } else {
    f->readBuffer = static_cast<uint8_t*>(std::malloc(QUOR_FILE_READ_BUFFER));
    if (!f->readBuffer) {
      FreeObject(f);
      return QUOR_ERR_NO_MEMORY;
    }
  }
  errno = 0;
  FILE* stream = std::fopen(name, mode);
  if (!stream) {
    const QuorError e = mapErrno(errno);
    FreeObject(f);
    return e;
  }
  // ioBuffer and readBuffer are ours, see the header.
  if (f->ioBuffer || f->readBuffer) std::setvbuf(stream, nullptr, _IONBF, 0);
  f->self = f;
  f->flags = flags;
  f->stream = stream;
  f->position = 0;  // no mode used here opens at the end
  f->positionKnown = 1;
  f->streamPosition = 0;
  *out = f;
  return QUOR_OK;
}

}  // namespace

QuorError QuorFileOpen(const char* name, QuorFileFlags flags, QuorFile** out, QuorMemPool* pool) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  *out = nullptr;
  if (flags & QUOR_FILE_CONSOLE) {
    QuorFile* f = static_cast<QuorFile*>(QuorMemAlloc(sizeof(QuorFile), pool));
    if (!f) return QUOR_ERR_NO_MEMORY;
    f->self = f;
    f->flags = flags;
    f->stream = kNoStream;
    f->pool = pool;
    f->console = 1;
    *out = f;
    return QUOR_OK;
  }
  if (!name) return QUOR_ERR_FILE_NO_NAME;
  const bool text = flags & QUOR_FILE_TEXT;
  const bool r = flags & QUOR_FILE_READ, w = flags & QUOR_FILE_WRITE;
  const char* mode;
  if (r && w)
    mode = text ? "r+" : "r+b";
  else if (w)
    mode = text ? "w" : "wb";
  else if (r)
    mode = text ? "r" : "rb";
  else
    return QUOR_ERR_FILE_OPEN_ACCESS;
  if (flags & QUOR_FILE_APPEND) return QUOR_ERR_FILE_OPEN_APPEND;
  return OpenObject(name, mode, w, flags, MapOpenErrno, out, pool);
}

QuorError QuorFileCreate(const char* name, QuorFileFlags flags, uint32_t /*mode*/, QuorFile** out,
                         QuorMemPool* pool) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  *out = nullptr;
  if (!name) return QUOR_ERR_FILE_NO_NAME;
  const bool text = flags & QUOR_FILE_TEXT;
  const bool r = flags & QUOR_FILE_READ, w = flags & QUOR_FILE_WRITE;
  if (r && !w) return QUOR_ERR_FILE_CREATE_READONLY;
  if (!w) return QUOR_ERR_FILE_CREATE_FAILED;
  const char* mode = r ? (text ? "w+" : "w+b") : (text ? "w" : "wb");
  return OpenObject(name, mode, true, 0, MapCreateErrno, out, pool);
}

QuorError QuorFileOpenDefault(const char* name, QuorFileFlags flags, QuorFile** out) {
  return QuorFileOpen(name, flags, out, QuorMemDefaultPool);
}

QuorError QuorFileCreateDefault(const char* name, QuorFileFlags flags, uint32_t mode,
                                QuorFile** out) {
  return QuorFileCreate(name, flags, mode, out, QuorMemDefaultPool);
}

QuorError QuorFileClose(QuorFile* file) {
  if (!file || !HasStream(file)) return QUOR_ERR_FILE_CLOSE;
  // A failed write that only a flush reported leaves the error flag; the file is incomplete.
  const bool flushed = FlushHeld(file) == QUOR_OK;
  const bool hadError = !flushed || file->gatherFailed || std::ferror(file->stream) != 0;
  const int rc = std::fclose(file->stream);
  file->stream = kNoStream;
  FreeObject(file);
  return (rc != 0 || hadError) ? QUOR_ERR_FILE_CLOSE : QUOR_OK;
}

namespace {

// A read of a file opened for reading only, through its read buffer.
QuorError BufferedRead(QuorFile* f, uint8_t* out, size_t n, int64_t* count) {
  size_t done = 0;
  while (done < n) {
    const int64_t pos = f->position;
    if (pos >= f->readStart && pos - f->readStart < static_cast<int64_t>(f->readLength)) {
      const size_t at = static_cast<size_t>(pos - f->readStart);
      const size_t take = std::min(n - done, f->readLength - at);
      std::memcpy(out + done, f->readBuffer + at, take);
      done += take;
      f->position += static_cast<int64_t>(take);
      continue;
    }
    // Nothing held at the position: the stream goes there (a system call only when it
    // stands elsewhere) and reads either straight into the caller's buffer or a buffer full.
    if (f->streamPosition != pos) {
      if (fseeko(f->stream, static_cast<off_t>(pos), SEEK_SET) != 0) {
        f->streamPosition = -1;
        if (count) *count = -1;
        return QUOR_ERR_FILE_READ_FAILED;
      }
      f->streamPosition = pos;
    }
    const size_t want = n - done;
    const bool direct = want >= QUOR_FILE_READ_BUFFER;
    uint8_t* into = direct ? out + done : f->readBuffer;
    const size_t got = std::fread(into, 1, direct ? want : QUOR_FILE_READ_BUFFER, f->stream);
    if (std::ferror(f->stream)) {
      f->readLength = 0;
      f->streamPosition = -1;
      if (count) *count = -1;
      return QUOR_ERR_FILE_READ_FAILED;
    }
    f->streamPosition += static_cast<int64_t>(got);
    if (direct) {
      done += got;
      f->position += static_cast<int64_t>(got);
    } else {
      f->readStart = pos;
      f->readLength = got;
    }
    if (got == 0) break;  // the end of the file
  }
  if (count) *count = static_cast<int64_t>(done);
  return QUOR_OK;
}

}  // namespace

QuorError QuorFileRead(QuorFile* file, void* buffer, size_t n, int64_t* count) {
  if (count) *count = 0;
  if (!file) return QUOR_ERR_FILE_READ_NULL;
  if (n && !buffer) return QUOR_ERR_INVALID_ARG;
  if (file->console) {
    uint8_t* p = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    while (got < n) {
      const int c = std::fgetc(stdin);
      if (c == EOF) break;
      p[got++] = static_cast<uint8_t>(c);
    }
    if (count) *count = static_cast<int64_t>(got);
    return got < n ? QUOR_ERR_EOF : QUOR_OK;
  }
  if (!HasStream(file)) return QUOR_ERR_FILE_READ_NULL;
  if (file->readBuffer) return BufferedRead(file, static_cast<uint8_t*>(buffer), n, count);
  if (file->held != 0) {
    // Written bytes go out first: the read may cover them.
    const bool flushed = FlushHeld(file) == QUOR_OK;
    if (!flushed || std::fflush(file->stream) != 0) {
      if (count) *count = -1;
      return QUOR_ERR_FILE_READ_FAILED;
    }
  }
  const size_t got = std::fread(buffer, 1, n, file->stream);
  if (got < n && std::ferror(file->stream)) {
    file->positionKnown = 0;
    if (count) *count = -1;
    return QUOR_ERR_FILE_READ_FAILED;
  }
  file->position += static_cast<int64_t>(got);
  if (count) *count = static_cast<int64_t>(got);
  return QUOR_OK;
}

QuorError QuorFileWrite(QuorFile* file, const void* buffer, size_t n, int64_t* count) {
  if (count) *count = 0;
  if (!file) return QUOR_ERR_FILE_WRITE_BADF;
  if (n && !buffer) return QUOR_ERR_INVALID_ARG;
  FILE* stream = file->console ? stdout : file->stream;
  if (!stream || stream == kNoStream) return QUOR_ERR_FILE_WRITE_BADF;
  if (n == 0) return QUOR_OK;
  if (!file->console && file->ioBuffer) {
    // A large write goes straight to the stream after what is held: copying it into the
    // buffer first would only add a copy.
    const bool large = n >= kDirectWrite;
    if (large || file->held + n > QUOR_FILE_WRITE_BUFFER) {
      const QuorError e = FlushHeld(file);
      if (e != QUOR_OK) return e;
    }
    if (!large) {
      std::memcpy(file->ioBuffer + file->held, buffer, n);
      file->held += static_cast<uint32_t>(n);
      file->position += static_cast<int64_t>(n);
      if (count) *count = static_cast<int64_t>(n);
      return QUOR_OK;
    }
  }
  errno = 0;
  const size_t put = std::fwrite(buffer, 1, n, stream);
  if (count) *count = static_cast<int64_t>(put);
  if (put < n) {
    file->positionKnown = 0;
    return MapWriteErrno(errno);
  }
  file->position += static_cast<int64_t>(put);
  return QUOR_OK;
}

QuorError QuorFileWriteGather(QuorFile* file, const void* a, size_t n, const void* b, size_t m,
                              int64_t* count) {
  if (count) *count = 0;
  if (!file) return QUOR_ERR_FILE_WRITE_BADF;
  if ((n && !a) || (m && !b)) return QUOR_ERR_INVALID_ARG;
  if (file->console || !file->ioBuffer || !HasStream(file)) {
    // No write buffer of ours under this object: the two writes one after the other.
    int64_t first = 0, second = 0;
    QuorError e = QuorFileWrite(file, a, n, &first);
    if (e == QUOR_OK) e = QuorFileWrite(file, b, m, &second);
    if (count) *count = first + second;
    return e;
  }
  if (n + m == 0) return QUOR_OK;
  struct iovec parts[3];
  int k = 0;
  const size_t held = file->held;
  if (held != 0) parts[k++] = {file->ioBuffer, held};
  if (n != 0) parts[k++] = {const_cast<void*>(a), n};
  if (m != 0) parts[k++] = {const_cast<void*>(b), m};
  // The held bytes go out with the runs or are dropped with them, as a flush drops them.
  file->held = 0;
  file->stdioBehind = 1;
  const int fd = fileno(file->stream);
  const size_t total = held + n + m;
  size_t done = 0;
  struct iovec* next = parts;
  errno = 0;
  while (done < total) {
    const ssize_t put = writev(fd, next, k - static_cast<int>(next - parts));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<size_t>(put);
    // Past the parts written whole; into the one written in part.
    size_t left = static_cast<size_t>(put);
    while (left != 0 && left >= next->iov_len) left -= (next++)->iov_len;
    if (left != 0) {
      next->iov_base = static_cast<uint8_t*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
  if (count) *count = static_cast<int64_t>(done > held ? done - held : 0);
  if (done < total) {
    file->positionKnown = 0;
    file->gatherFailed = 1;
    return MapWriteErrno(errno);
  }
  file->position += static_cast<int64_t>(n + m);
  return QUOR_OK;
}

namespace {

QuorError Seek(QuorFile* file, int64_t offset, int origin, int64_t* position) {
  if (!file) return QUOR_ERR_INVALID_ARG;
  if (file->console || !HasStream(file)) return QUOR_ERR_INVALID_REQUEST;
  int whence;
  switch (origin) {
    case 0:
      whence = SEEK_SET;
      break;
    case 1:
      whence = SEEK_CUR;
      break;
    case 2:
      whence = SEEK_END;
      break;
    default:
      return QUOR_ERR_FILE_SEEK_WHENCE;
  }
  if (file->readBuffer) {
    // A file read through its buffer: the seek is a new position; the system is asked only
    // when a read needs bytes the buffer does not hold (or for the end of the file). A
    // position before the start is refused, as the system would refuse it.
    if (origin == 2) {
      if (fseeko(file->stream, static_cast<off_t>(offset), SEEK_END) == 0)
        file->position = static_cast<int64_t>(ftello(file->stream));
      file->streamPosition = static_cast<int64_t>(ftello(file->stream));
    } else {
      const __int128 target = __int128{origin == 0 ? 0 : file->position} + offset;
      if (target >= 0 && target <= INT64_MAX) file->position = static_cast<int64_t>(target);
    }
    if (position) *position = file->position;
    return QUOR_OK;
  }
  // A seek flushes the write buffer; a failure there is a failed write, not a refused seek.
  if (const QuorError e = FlushHeld(file)) return e;
  if (file->stdioBehind && whence == SEEK_CUR) {
    // A seek from the current position would start from the stdio stream's stale offset.
    int64_t target = 0;
    if (file->positionKnown && !__builtin_add_overflow(file->position, offset, &target)) {
      offset = target;
      whence = SEEK_SET;
    } else {
      SyncStdio(file);
    }
  }
  errno = 0;
  const bool failed = fseeko(file->stream, static_cast<off_t>(offset), whence) != 0;
  // A seek that is done sets the stream's offset; one refused leaves it as it was.
  if (!failed) {
    file->stdioBehind = 0;
  } else {
    SyncStdio(file);
  }
  // A refused seek leaves the position; one that sets the error flag is a failed write.
  if (failed && std::ferror(file->stream)) {
    file->positionKnown = 0;
    return MapWriteErrno(errno);
  }
  file->position = static_cast<int64_t>(ftello(file->stream));
  file->positionKnown = file->position >= 0 ? 1 : 0;
  file->streamPosition = file->position;
  if (position) *position = file->position;
  return QUOR_OK;
}

}  // namespace

QuorError QuorFileSeek(QuorFile* file, int64_t offset, int origin, int64_t* position) {
  if (file && file->console) return QUOR_ERR_INVALID_REQUEST;
  return Seek(file, offset, origin, position);
}

QuorError QuorFileSeekUnchecked(QuorFile* file, int64_t offset, int origin, int64_t* position) {
  // A console object has no stream to seek, so it is refused here as well.
  return Seek(file, offset, origin, position);
}

QuorError QuorFileTell(QuorFile* file, int64_t* position) {
  if (!file || !position) return QUOR_ERR_INVALID_ARG;
  if (file->console || !HasStream(file)) return QUOR_ERR_INVALID_REQUEST;
  if (!file->positionKnown) {
    SyncStdio(file);
    file->position = static_cast<int64_t>(ftello(file->stream));
    if (file->position >= 0) file->position += file->held;
    file->positionKnown = file->position >= 0 ? 1 : 0;
  }
  *position = file->position;
  return QUOR_OK;
}

QuorError QuorFileSizeByName(const char* path, uint64_t* size) {
  if (!path || !size) return QUOR_ERR_INVALID_ARG;
  struct stat st;
  if (stat(path, &st) != 0) return QUOR_ERR_INVALID_ARG;
  *size = static_cast<uint64_t>(st.st_size);
  return QUOR_OK;
}

QuorError QuorFileReadAll(const char* name, char** out, QuorMemPool* pool) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  *out = nullptr;
  QuorFile* f = nullptr;
  if (QuorFileOpen(name, QUOR_FILE_READ | QUOR_FILE_TEXT, &f, QuorMemDefaultPool) < 0)
    return QUOR_ERR_FILE_READALL_OPEN;
  int64_t size = 0;
  QuorFileSeek(f, 0, 2, &size);
  QuorFileSeek(f, 0, 0, nullptr);
  if (size < 0) size = 0;
  char* result = static_cast<char*>(QuorMemAlloc(static_cast<size_t>(size) + 1, pool));
  if (!result) {
    QuorFileClose(f);
    return QUOR_ERR_NO_MEMORY;
  }
  int64_t got = 0;
  QuorFileRead(f, result, static_cast<size_t>(size), &got);
  QuorFileClose(f);
  if (got < 0) got = 0;
  result[got] = '\0';
  *out = result;
  return QUOR_OK;
}

QuorError QuorDirOpen(const char* path, QuorDir** out, QuorMemPool* pool) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  *out = nullptr;
  if (!path) return QUOR_ERR_INVALID_ARG;
  size_t n = strnlen(path, QUOR_DIR_PATH_MAX + 2);
  if (n > 1 && path[n - 1] == '/') --n;
  // The record holds the path, and entry paths are built from it: refuse what does not fit.
  if (n == 0 || n > QUOR_DIR_PATH_MAX) return QUOR_ERR_INVALID_ARG;
  QuorDir* d = static_cast<QuorDir*>(QuorMemAlloc(sizeof(QuorDir), pool));
  if (!d) return QUOR_ERR_NO_MEMORY;
  std::memcpy(d->path, path, n);
  d->path[n] = '\0';
  d->pool = pool;
  d->dir = opendir(d->path);
  if (!d->dir) {
    QuorMemFree(d, pool);
    return QUOR_ERR_GENERAL;
  }
  d->self = d;
  *out = d;
  return QUOR_OK;
}

QuorError QuorDirOpenDefault(const char* path, QuorDir** out) {
  return QuorDirOpen(path, out, QuorMemDefaultPool);
}

QuorError QuorDirRead(QuorDir* dir, QuorDirEntry* entry) {
  if (!dir || !dir->dir || !entry) return QUOR_ERR_INVALID_ARG;
  std::memset(entry, 0, sizeof(*entry));
  struct dirent* e = readdir(dir->dir);
  if (!e) return QUOR_OK;
  const size_t n = strnlen(e->d_name, sizeof(entry->name) - 1);
  std::memcpy(entry->name, e->d_name, n);
  char full[QUOR_DIR_PATH_MAX + 1 + sizeof(entry->name) + 1];
  std::snprintf(full, sizeof(full), "%s/%s", dir->path, entry->name);
  struct stat st;
  entry->is_directory = (stat(full, &st) == 0 && S_ISDIR(st.st_mode)) ? 1 : 0;
  return QUOR_OK;
}

QuorError QuorDirClose(QuorDir* dir) {
  if (!dir) return QUOR_ERR_INVALID_ARG;
  if (dir->dir) closedir(dir->dir);
  dir->dir = nullptr;
  dir->self = nullptr;
  QuorMemFree(dir, dir->pool);
  return QUOR_OK;
}
