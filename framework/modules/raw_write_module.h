// The raw elementary-stream write module behind the AC-3 (id 6) and MPEG audio (id 4) slot
// tables: it appends the payload of every block to a file or to the host's stream, with no
// container structure, no titles, indexes or seeking. Each module keeps its own records,
// instance record and slot functions, which call these.
//
// One error rule for both: a failed create hands nothing out; a close frees the instance in
// every case (the file layer's close releases the file even when it fails) and returns the
// close's result.
#ifndef FRAMEWORK_MODULES_RAW_WRITE_MODULE_H
#define FRAMEWORK_MODULES_RAW_WRITE_MODULE_H

#include <cstdint>

#include "framework/l1_module.h"
#include "framework/quor_file.h"
#include "framework/quor_stream.h"

// One output: a file, or the host stream when created on a stream.
struct RawWriteInstance {
  QuorFile* file;
  uint32_t blocksWritten;
  QuorMemPool* memCtx;
  QuorStream* stream;  // set instead of file for an output on the host's stream
};

// How a module creates or empties its named file: the file layer's result.
using RawWriteFileCreate = QuorError (*)(const char* fileName, QuorMemPool* memCtx,
                                         QuorFile** out);

// The probe of a name for writing: score 100 when the text from the last '.' to the end equals
// one of the extensions exactly (a null-terminated list), else 0; -1 for a null score or name.
QuorError RawWriteProbe(int* score, const char* fileName, const char* const* extensions);
// A new instance of `size` bytes (the module's own record, which is a RawWriteInstance) on a
// named file: -2 for null arguments, -10 when memory runs out, the create's failure (nothing is
// handed out then).
QuorError RawWriteCreate(L1Handle* out, const char* fileName, QuorMemPool* memCtx, uint32_t size,
                         RawWriteFileCreate create);
// The same on the host's stream: -2, -10, or RawWriteOpenStream's failure.
QuorError RawWriteCreateOnStream(L1Handle* out, bufstream_tt* stream, QuorMemPool* memCtx,
                                 uint32_t size);
// Closes the output and frees the instance: -2 for a null instance, else the close's result.
QuorError RawWriteClose(L1Handle handle);
// Appends the block's payload and counts it: -2 for a null instance or block or a block
// without data, -1 for a short or failed write.
QuorError RawWriteNextBlock(L1Handle handle, const L1Block* block);
// SetInfo: -2 for a null instance, else RawWriteAnswerFormat's answer.
QuorError RawWriteSetInfo(L1Handle handle, uint32_t qid, const L1QueryValue* value, int index,
                          uintptr_t extra);

// An output record on the host's stream: 0, -10 when memory runs out, -3 when the stream cannot
// be attached (nothing is handed out then).
QuorError RawWriteOpenStream(QuorStream** out, bufstream_tt* stream, QuorMemPool* memCtx);
// Appends the block's payload to the file, or to the host's stream when there is one: 0, or -1
// for a short or failed write.
QuorError RawWriteBlock(QuorFile* file, QuorStream* stream, const L1Block* block);
// The answer to a SetInfo of VEK_QID_AUD_STREAM_FORMAT into `extra`, the record to answer into:
// -2 for a null record, -1 for another id, a value type other than 0x0b or a record that is not
// an audio format, 0xC0000008 for an index other than 0, 0xC0000021 for a short record.
QuorError RawWriteAnswerFormat(uint32_t qid, const L1QueryValue* value, int index,
                               uintptr_t extra);

#endif  // FRAMEWORK_MODULES_RAW_WRITE_MODULE_H
