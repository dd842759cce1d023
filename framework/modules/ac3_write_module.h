// The AC-3 write module (id 6): writes a raw AC-3 elementary-stream file, the payload of every
// block it is given appended in order, with no container structure. It accepts one audio
// stream and has no titles, indexes or seeking. Besides a named file it can write through the
// host's stream object.
#ifndef FRAMEWORK_MODULES_AC3_WRITE_MODULE_H
#define FRAMEWORK_MODULES_AC3_WRITE_MODULE_H

#include <cstdint>

#include "framework/l1_module.h"
#include "framework/quor_file.h"
#include "framework/quor_stream.h"

// The module's records: its data record and its registry entry.
extern const L1ModuleDescriptor Ac3WriteModule;

// One output: a file, or the host stream when created on a stream.
struct Ac3WriteInstance {
  QuorFile* file;
  uint32_t blocksWritten;
  QuorMemPool* memCtx;
  QuorStream* stream;  // set instead of file for an output on the host's stream
};

QuorError Ac3Write_InitModule(const L2ModuleList* list);
const L1ModuleInfo* Ac3Write_GetModuleInfo();
QuorError Ac3Write_ProbeContainer(int* score, const char* fileName, QuorMemPool* memCtx);
QuorError Ac3Write_CreateContainer(L1Handle* out, const char* fileName, QuorMemPool* memCtx);
QuorError Ac3Write_CreateContainerOnStream(L1Handle* out, bufstream_tt* stream,
                                           QuorMemPool* memCtx);
QuorError Ac3Write_CloseContainer(L1Handle handle);
QuorError Ac3Write_SetPosition(L1Handle handle, int blockType, int nStream, int64_t* time);
QuorError Ac3Write_WriteNextBlock(L1Handle handle, int blockType, int nStream, L1Block* block);
QuorError Ac3Write_AddStream(L1Handle handle, int blockType, void* format, int* nStreamOfType);
// The extra word is the record to answer into.
QuorError Ac3Write_SetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index,
                           uintptr_t extra);

// What the raw elementary-stream write modules (this one and its MPEG audio twin) share.
//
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

#endif  // FRAMEWORK_MODULES_AC3_WRITE_MODULE_H
