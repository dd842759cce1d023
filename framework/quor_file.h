// Files and directories of the container side: a thin layer over stdio and the POSIX
// directory calls. Every function returns a QuorError; out pointers are cleared first.
#ifndef FRAMEWORK_QUOR_FILE_H
#define FRAMEWORK_QUOR_FILE_H

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "framework/quor_error.h"
#include "framework/quor_mem.h"

// How a file is opened: a bit set of the values below (callers combine them with |).
typedef uint32_t QuorFileFlags;
constexpr QuorFileFlags QUOR_FILE_READ = 0x01;
constexpr QuorFileFlags QUOR_FILE_WRITE = 0x02;
constexpr QuorFileFlags QUOR_FILE_TEXT = 0x04;  // the same modes without the letter b
constexpr QuorFileFlags QUOR_FILE_APPEND = 0x10;
constexpr QuorFileFlags QUOR_FILE_CONSOLE = 0x80;

// Files written through this layer go through a write buffer of this size; seeks, reads and
// the close flush it. The buffer is the layer's own and the stdio stream under it is unbuffered:
// a seek on a stdio stream that may also read would refill the stdio buffer with a read of up
// to its whole size, which for a patch of a few bytes (seek, write, seek back) means two reads
// of a MiB.
constexpr size_t QUOR_FILE_WRITE_BUFFER = 1u << 20;
// Files opened for reading only are read through a buffer of this size (the stdio stream under
// it unbuffered): small reads are served from it, reads of its size or more go straight to the
// file, and a seek is only a new position until a read needs bytes that the buffer does not
// hold, so reading a file element by element costs a system call per buffer, not per seek.
constexpr size_t QUOR_FILE_READ_BUFFER = 256u << 10;

struct QuorFile {
  QuorFile* self;     // identifies a live object
  uint32_t reserved;  // 0
  QuorFileFlags flags;  // as given to open (0 for an object made by create)
  FILE* stream;       // all bits set once closed, and for a console object
  QuorMemPool* pool;
  char* name;              // owned copy
  uint32_t console;        // 1: reads standard input and writes standard output
  char* ioBuffer;          // the write buffer of a file opened for writing (C heap)
  int64_t position;        // the stream position, while positionKnown is 1 (saves a system call
  uint32_t positionKnown;  // per tell on the block path)
  uint32_t held;           // bytes waiting in ioBuffer; they go to the stream position - held
  // Files opened for reading only: the bytes read ahead (QUOR_FILE_READ_BUFFER, C heap), the
  // file offset of their first byte and their count, and where the stdio stream under them
  // stands (-1 when not known). position is then the reading position.
  uint8_t* readBuffer;
  int64_t readStart;
  size_t readLength;
  int64_t streamPosition;
  // A gathered write went to the descriptor under the stdio stream: the stream's own idea of
  // its offset is behind until the next seek sets it again.
  uint32_t stdioBehind;
  uint32_t gatherFailed;  // a gathered write failed (the stdio error flag does not know)
};

// Opens an existing file (read "rb", write "wb" which creates or empties, both "r+b"; text
// mode drops the b). QUOR_FILE_APPEND is refused with -21; QUOR_FILE_CONSOLE makes a console
// object and needs no name.
QuorError QuorFileOpen(const char* name, QuorFileFlags flags, QuorFile** out, QuorMemPool* pool);
// Creates or empties a file ("w+b" for read and write, "wb" for write). The mode word has no
// effect.
QuorError QuorFileCreate(const char* name, QuorFileFlags flags, uint32_t mode, QuorFile** out,
                         QuorMemPool* pool);
QuorError QuorFileOpenDefault(const char* name, QuorFileFlags flags, QuorFile** out);
QuorError QuorFileCreateDefault(const char* name, QuorFileFlags flags, uint32_t mode,
                                QuorFile** out);
// Flushes and closes the file and frees the object. -61 for a null, closed or console object,
// and when any write of the file failed (also one that only a flush could report).
QuorError QuorFileClose(QuorFile* file);
// Reads up to n bytes: 0 with the count (fewer at the end of the file), -41 for a null object,
// -42 with count -1 when the read failed. A console object reads standard input until n bytes
// came (0) or the input ends (-9).
QuorError QuorFileRead(QuorFile* file, void* buffer, size_t n, int64_t* count);
// Writes n bytes; count (may be null) is always what was written. Any failure is negative:
// -51 for a null object or EBADF, -52 for ENOSPC, -5 for every other failure or a short write.
QuorError QuorFileWrite(QuorFile* file, const void* buffer, size_t n, int64_t* count);
// Writes the n bytes at a and then the m bytes at b, as two QuorFileWrite calls would, but in one
// gathered system call after what the write buffer holds (more calls only when the system takes
// part of the bytes), without copying either run into the buffer. count (may be null) is what
// was written of the two runs; the failures are those of QuorFileWrite.
QuorError QuorFileWriteGather(QuorFile* file, const void* a, size_t n, const void* b, size_t m,
                              int64_t* count);
// Seeks (origin 0 start, 1 current, 2 end; else -31) with 64-bit offsets and reports the new
// position when asked. -8 on a console object. A seek the system refuses leaves the position
// (reported as it is) and succeeds, unless it failed to flush written bytes (-5).
QuorError QuorFileSeek(QuorFile* file, int64_t offset, int origin, int64_t* position);
QuorError QuorFileSeekUnchecked(QuorFile* file, int64_t offset, int origin, int64_t* position);
QuorError QuorFileTell(QuorFile* file, int64_t* position);
// Size from stat; -2 for a null path or a failed stat.
QuorError QuorFileSizeByName(const char* path, uint64_t* size);
// The whole file, read in text mode, with a terminating zero, in a block of the pool; -71 when
// the file cannot be opened, -10 when the block cannot be allocated. The caller frees the block
// into the pool.
QuorError QuorFileReadAll(const char* name, char** out, QuorMemPool* pool);

// Directories.
constexpr size_t QUOR_DIR_PATH_MAX = 259;

struct QuorDir {
  QuorDir* self;
  DIR* dir;
  QuorMemPool* pool;
  char path[QUOR_DIR_PATH_MAX + 1];
};

struct QuorDirEntry {
  char name[260];
  uint32_t is_directory;
};

// Opens a directory; one trailing slash is removed. -2 for null arguments or a path longer than
// 259 bytes, -10 when the record cannot be allocated, -1 when opendir fails.
QuorError QuorDirOpen(const char* path, QuorDir** out, QuorMemPool* pool);
QuorError QuorDirOpenDefault(const char* path, QuorDir** out);
// The next entry; at the end its name is empty and the result 0. -2 for a null or closed object.
QuorError QuorDirRead(QuorDir* dir, QuorDirEntry* entry);
QuorError QuorDirClose(QuorDir* dir);

#endif  // FRAMEWORK_QUOR_FILE_H
