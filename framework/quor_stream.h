// Byte streams of the container side: one handle type with interchangeable backends over a
// file, a file without size bookkeeping, a caller-supplied memory buffer and a host stream
// object. Input streams are read, output streams written; both seek, tell and answer a few
// query ids.
//
// Calls answer 2 (QUOR_WARN_INVALID_HANDLE) when the stream's backend lacks the operation.
#ifndef FRAMEWORK_QUOR_STREAM_H
#define FRAMEWORK_QUOR_STREAM_H

#include <cstdint>

#include "framework/l1_module.h"
#include "framework/quor_error.h"
#include "framework/quor_file.h"
#include "framework/quor_mem.h"
#include "vekmux/vek_bufstream.h"

enum QuorStreamType : uint32_t {
  QUOR_STREAM_FILE = 0,       // a file; its size is kept in the handle and bounds seeks
  QUOR_STREAM_FILE_RAW = 1,   // a file whose size comes from stat at open; seeks unbounded
  QUOR_STREAM_MEMORY = 2,     // a caller-supplied memory buffer
  QUOR_STREAM_EXTERNAL = 3,   // the host's bufstream_tt object; output streams only
  QUOR_STREAM_NETWORK = 4,    // refused (QUOR_ERR_UNSUPPORTED)
  QUOR_STREAM_RESERVED5 = 5,  // refused (QUOR_ERR_UNSUPPORTED)
};

struct QuorStreamMemState {
  uint64_t capacity;
  uint64_t dataSize;
  uint64_t position;
  uint8_t* buffer;  // null until set
};

// The backend record of QUOR_STREAM_EXTERNAL.
struct QuorStreamHostObject {
  bufstream_tt* object;
  uintptr_t reserved[2];
};

struct QuorStream;

struct QuorStream {
  QuorStreamType type;
  QuorMemPool* pool;
  void* backend;  // QuorFile*, QuorStreamMemState* or QuorStreamHostObject*
  char* name;     // owned copy (file backends)
  uint64_t size;  // file backends
  uintptr_t word1, word2;
  QuorError (*open)(QuorStream* s, const char* name, int write);
  QuorError (*attach)(QuorStream* s, bufstream_tt* object);
  QuorError (*close)(QuorStream* s);
  QuorError (*seek)(QuorStream* s, int64_t offset, int origin, uint64_t* position);
  QuorError (*tell)(QuorStream* s, uint64_t* position);
  QuorError (*getInfo)(QuorStream* s, uint32_t qid, L1QueryValue* value);
  QuorError (*setInfo)(QuorStream* s, uint32_t qid, L1QueryValue value);
  // Read in input streams, write in output streams.
  QuorError (*transfer)(QuorStream* s, void* buffer, uint32_t size, uint32_t* count);
  QuorError (*createFile)(QuorStream* s, const char* name);  // output streams only
  // Output file streams: the two runs written as one gathered write (QuorFileWriteGather).
  QuorError (*writeGather)(QuorStream* s, const void* a, uint32_t n, const void* b, uint32_t m,
                           uint32_t* count);
};

// Creation. Input streams take types 0, 1 and 2 (3 is refused with -2); output streams 0..3.
// Types 4 and 5 give QUOR_ERR_UNSUPPORTED, others -2; a refused handle is freed.
QuorError QuorInputStreamCreate(QuorStream** out, uint32_t type, QuorMemPool* pool, uintptr_t word1,
                                uintptr_t word2);
QuorError QuorOutputStreamCreate(QuorStream** out, uint32_t type, QuorMemPool* pool);
QuorError QuorStreamInit(QuorStream* stream, uint32_t type, QuorMemPool* pool, uintptr_t word1,
                         uintptr_t word2);
// Free the handle into its pool (without closing it).
QuorError QuorInputStreamFree(QuorStream* stream);
QuorError QuorOutputStreamFree(QuorStream* stream);

QuorError QuorInputStreamOpen(QuorStream* stream, const char* name);
// Opens (creates or empties) the named file for writing.
QuorError QuorOutputStreamOpen(QuorStream* stream, const char* name);
QuorError QuorOutputStreamAttach(QuorStream* stream, bufstream_tt* object);
QuorError QuorInputStreamClose(QuorStream* stream);
QuorError QuorOutputStreamClose(QuorStream* stream);
QuorError QuorInputStreamSeek(QuorStream* stream, int64_t offset, int origin, uint64_t* position);
QuorError QuorOutputStreamSeek(QuorStream* stream, int64_t offset, int origin, uint64_t* position);
QuorError QuorInputStreamTell(QuorStream* stream, uint64_t* position);
QuorError QuorOutputStreamTell(QuorStream* stream, uint64_t* position);
QuorError QuorInputStreamRead(QuorStream* stream, void* buffer, uint32_t size, uint32_t* count);
QuorError QuorOutputStreamWrite(QuorStream* stream, const void* buffer, uint32_t size,
                                uint32_t* count);
// Writes n bytes at a and then m bytes at b, as two writes would, in one gathered write of the
// file under the stream, neither run copied on the way. count (may be null) is what was
// written of the two. 2 (QUOR_WARN_INVALID_HANDLE), with nothing written, for a stream that
// cannot gather (memory and host streams): see QuorOutputStreamGathers.
QuorError QuorOutputStreamWriteGather(QuorStream* stream, const void* a, uint32_t n, const void* b,
                                      uint32_t m, uint32_t* count);
// True when the stream writes gathered runs itself (an open output file).
bool QuorOutputStreamGathers(const QuorStream* stream);
// 0 when the backend has no create-file operation.
QuorError QuorOutputStreamCreateFile(QuorStream* stream, const char* name);
QuorError QuorInputStreamGetInfo(QuorStream* stream, uint32_t qid, L1QueryValue* value);
QuorError QuorOutputStreamGetInfo(QuorStream* stream, uint32_t qid, L1QueryValue* value);
QuorError QuorInputStreamSetInfo(QuorStream* stream, uint32_t qid, L1QueryValue value);
QuorError QuorOutputStreamSetInfo(QuorStream* stream, uint32_t qid, L1QueryValue value);

// The backend's answer first; otherwise the stream's own: file size, bytes ahead, stream type,
// file name and its length, byte-range requests; -2 for other ids.
QuorError QuorStreamGetInfo(QuorStream* stream, uint32_t qid, L1QueryValue* value);
// Passed to the backend; -1 for VEK_QID_SET_HTTP_AUTH when the backend lacks or refuses it.
QuorError QuorStreamSetInfo(QuorStream* stream, uint32_t qid, L1QueryValue value);

#endif  // FRAMEWORK_QUOR_STREAM_H
