// Layer 2's exported entries: the queued write path through which the muxer writes every
// output file, and the direct entries that forward one call to the module behind a handle.
//
// Calling order of the queued write path: L2Init(null); L2CreateContainer (or
// L2CreateContainerOnStream); L2SetInfo for container properties; per title L2AddTitle,
// L2SetTitle, L2AddStream and the stream's L2SetInfo calls; L2InitContainer and L2InitTitle;
// then the loop L2GetNextStream / L2WriteNextBlock or L2EndStream / L2WriteQueuedBlock until
// L2WriteQueuedBlock answers -9; L2FinishTitle; L2CloseContainer.
//
// Every entry runs on the caller's thread. Different handles may be used on different threads
// at the same time; one handle is used by one thread at a time.
#ifndef FRAMEWORK_L2_API_H
#define FRAMEWORK_L2_API_H

#include <cstdint>

#include "framework/l1_module.h"
#include "framework/l2_registry.h"
#include "framework/quor_error.h"

// ---------------------------------------------------------------------- initialisation

// Fills the registry with the built-in module list (or the caller's list) once in the process
// and returns the registration's result; later calls return the same result. Defined with the
// built-in list in the module component (vek_framework_modules), so that linking L2Init brings
// the modules in.
QuorError L2Init(const L2ModuleList* list);

// ---------------------------------------------------------------------- queued write path

QuorError L2CreateContainerImpl(L2Container** out, uint32_t moduleId, const char* fileName,
                                QuorMemPool* memCtx);
QuorError L2CreateContainerOnStreamImpl(L2Container** out, uint32_t moduleId, bufstream_tt* stream,
                                        QuorMemPool* memCtx);
QuorError L2AddTitleImpl(L2Container* handle);
QuorError L2SetTitleImpl(L2Container* handle, int index);
QuorError L2AddStreamImpl(L2Container* handle, int blockType, void* format);
QuorError L2SetInfoImpl(L2Container* handle, uint32_t qid, L1QueryValue* value, int index,
                        uintptr_t extra);
QuorError L2InitContainerImpl(L2Container* handle);
QuorError L2InitTitleImpl(L2Container* handle);
QuorError L2GetNextStreamImpl(L2Container* handle, int* blockType, int* nStream);
QuorError L2WriteNextBlockImpl(L2Container* handle, int blockType, int nStream, L1Block* block);
QuorError L2WriteQueuedBlockImpl(L2Container* handle);
QuorError L2EndStreamImpl(L2Container* handle, int blockType, int nStream);
QuorError L2FinishTitleImpl(L2Container* handle);
QuorError L2CloseContainerImpl(L2Container* handle);
QuorError L2GetInfoImpl(L2Container* handle, uint32_t qid, L1QueryValue* value, int index);

// The entries the muxer calls; each forwards to its Impl unchanged.
QuorError L2CreateContainer(L2Container** out, uint32_t moduleId, const char* fileName,
                            QuorMemPool* memCtx);
QuorError L2CreateContainerOnStream(L2Container** out, uint32_t moduleId, bufstream_tt* stream,
                                    QuorMemPool* memCtx);
QuorError L2AddTitle(L2Container* handle);
QuorError L2SetTitle(L2Container* handle, int index);
QuorError L2AddStream(L2Container* handle, int blockType, void* format);
QuorError L2SetInfo(L2Container* handle, uint32_t qid, L1QueryValue* value, int index,
                    uintptr_t extra);
QuorError L2InitContainer(L2Container* handle);
QuorError L2InitTitle(L2Container* handle);
QuorError L2GetNextStream(L2Container* handle, int* blockType, int* nStream);
QuorError L2WriteNextBlock(L2Container* handle, int blockType, int nStream, L1Block* block);
QuorError L2WriteQueuedBlock(L2Container* handle);
QuorError L2EndStream(L2Container* handle, int blockType, int nStream);
QuorError L2FinishTitle(L2Container* handle);
QuorError L2CloseContainer(L2Container* handle);
QuorError L2GetInfo(L2Container* handle, uint32_t qid, L1QueryValue* value, int index);

// ---------------------------------------------------------------------- direct entries

// Opens a file for reading through the logging module, which picks and wraps the best-scoring
// reading module. A leading "file://" is dropped from the name.
QuorError L2OpenContainerEx(L2Container** out, const char* fileName, QuorMemPool* memCtx,
                            uintptr_t source, uintptr_t extra);
QuorError L2OpenContainer(L2Container** out, const char* fileName, QuorMemPool* memCtx);
QuorError L2OpenContainerByIdEx(L2Container** out, uint32_t moduleId, const char* fileName,
                                QuorMemPool* memCtx, uintptr_t source, uintptr_t extra);
QuorError L2CloseContainerDirect(L2Container* handle);

QuorError L2SetTitleDirect(L2Container* handle, int index);
QuorError L2SetTitleActiveStream(L2Container* handle, int blockType, int nStream, int active);
QuorError L2ReadNextBlock(L2Container* handle, int* blockType, int* nStream, L1Block* block,
                          uintptr_t extra);
QuorError L2SetInfoDirect(L2Container* handle, uint32_t qid, L1QueryValue* value, int index,
                          uintptr_t extra);

// The interleaver that VEK_QID_INTERLEAVER_HANDLE answers for a writing container: room for the
// bytes of stream (kind, number)'s next block at the end of its queue, for a caller that writes
// them there itself; a block submitted with its data at this room (and at most `capacity`
// bytes) is queued without a copy. The room stays valid until the container's next call. Null
// for an unknown stream, a zero capacity, when memory runs out, and when the queue hands each
// block to the module at once (a title of one stream and no timing stream, holding nothing).
uint8_t* L2InterleaverBlockRoom(L2Title* interleaver, int kind, int number, uint32_t capacity);

// ---- Part of the interface that no product path calls
// As L2Init, for the built-in list of the reading modules (AVI read, Matroska read, H.264 read,
// SRT read, logging); 0xC0000036 when registration fails.
QuorError L2InitReadModules(const L2ModuleList* list);
// A second entry for L2WriteNextBlock (queued).
QuorError L2SetBlock(L2Container* handle, int blockType, int nStream, L1Block* block);
QuorError L2OpenContainerById(L2Container** out, uint32_t moduleId, const char* fileName,
                              QuorMemPool* memCtx);
QuorError L2OpenContainerForWrite(L2Container** out, const char* fileName, QuorMemPool* memCtx);
QuorError L2CreateContainerForFile(L2Container** out, const char* fileName, QuorMemPool* memCtx);
QuorError L2CloseModuleContainer(L2Container* handle);
QuorError L2SetMenu(L2Container* handle, int index);
QuorError L2SetPosition(L2Container* handle, int blockType, int nStream, int64_t* time);
QuorError L2ReadNextBlockByStream(L2Container* handle, int blockType, int nStream, L1Block* block);
QuorError L2SetMenuMedia(L2Container* handle, int index);
QuorError L2SetMenuPosition(L2Container* handle, int blockType, int nStream, int64_t* time);
QuorError L2SetMenuActiveStream(L2Container* handle, int blockType, int nStream, int active);
QuorError L2ReadNextMenuBlock(L2Container* handle, int* blockType, int* nStream, L1Block* block);
QuorError L2ReadNextMenuBlockByStream(L2Container* handle, int blockType, int nStream,
                                      L1Block* block);
QuorError L2DispatchGetInfo(L2Container* handle, uint32_t qid, L1QueryValue* value, int index);
QuorError L2GetInfoDirect(L2Container* handle, uint32_t qid, L1QueryValue* value, int index);
QuorError L2WriteNextBlockDirect(L2Container* handle, int blockType, int nStream, L1Block* block);
QuorError L2AddMenu(L2Container* handle, uint32_t size, const void* menuData);
QuorError L2AddMenuMedia(L2Container* handle);
QuorError L2WriteNextMenuBlockDirect(L2Container* handle, int blockType, int nStream,
                                     L1Block* block);
QuorError L2AddMenuStream(L2Container* handle, int blockType, void* format);
QuorError L2InitMenu(L2Container* handle);
QuorError L2FinishMenu(L2Container* handle);

#endif  // FRAMEWORK_L2_API_H
