// The SRT read module (layer-1 module 14): serves the cues of an SRT, SSA or ASS file as the
// blocks of one subtitle stream, either as ZSUB packets rendered from the cue text (the
// default) or, after VEK_QID_SET_SRT_OUTPUT_TEXT, as the cue text itself.
#ifndef SUBTITLES_SRT_READ_MODULE_H
#define SUBTITLES_SRT_READ_MODULE_H

#include "framework/l1_module.h"

extern const L1ModuleDescriptor SrtReadModule;

QuorError SrtRead_InitModule(const L2ModuleList* list);
const L1ModuleInfo* SrtRead_GetModuleInfo();
QuorError SrtRead_ProbeContainer(int* score, const char* fileName, QuorMemPool* memCtx);
QuorError SrtRead_OpenContainer(L1Handle* out, const char* fileName, QuorMemPool* memCtx);
QuorError SrtRead_CloseContainer(L1Handle handle);
QuorError SrtRead_SetTitle(L1Handle handle, int titleIndex);
QuorError SrtRead_GetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index);
QuorError SrtRead_SetPosition(L1Handle handle, int blockType, int nStream, int64_t* time);
QuorError SrtRead_SetTitleActiveStream(L1Handle handle, int blockType, int nStream, int active);
QuorError SrtRead_ReadNextBlock(L1Handle handle, int* blockType, int* nStream, L1Block* block);
QuorError SrtRead_ReadNextBlockByStream(L1Handle handle, int blockType, int nStream,
                                        L1Block* block);
QuorError SrtRead_SetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index,
                          uintptr_t extra);

struct SrtModuleInstance;
struct SubtitleCue;

// The shared bodies of the slots: GetInfo, SetInfo and both block reads.
QuorError SrtModuleGetInfo(SrtModuleInstance* s, uint32_t qid, L1QueryValue* value, int index);
QuorError SrtModuleSetInfo(SrtModuleInstance* s, uint32_t qid, L1QueryValue* value, int index,
                           uintptr_t extra);
// One cue as a block: its text (text mode) or its ZSUB packet (bitmap mode). A buffer too small
// for the cue is answered with 0xC0000009 and the cue waits for the next read.
QuorError SrtModuleReadBlock(SrtModuleInstance* s, L1Block* block);
// The instance's current cue, which each block read fills and uses.
SubtitleCue* SrtModuleCurrentCue(SrtModuleInstance* s);

// Opens a file with a renderer font (null: the default font).
QuorError SrtModuleOpen(L1Handle* out, const char* fileName, const char* fontFile,
                        QuorMemPool* memCtx);

// The text a cue of an SSA/ASS reader draws as: the Text column (the field after
// `textPosition` commas) without override blocks {...}, with \N and \n as line breaks and \h as
// a space.
void SrtModuleAssDrawText(const char* cueText, int32_t textPosition, char* out, size_t size);

#endif  // SUBTITLES_SRT_READ_MODULE_H
