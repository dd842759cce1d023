// Cutting a TrueType font down to the characters of a subtitle file, within a byte budget, so
// that it can travel as a small attachment with the subtitle track.
#pragma once

#include <cstdint>

// Called once per collected block (index, then zeros) and once at the end (0, done 1, the
// font's size, the subset's length and the covered times in 100-ns units).
typedef void (*FontSubsetProgressFn)(void* context, uint32_t blockIndex, uint32_t done,
                                     uint32_t fontSize, uint32_t subsetLength, uint64_t firstTime,
                                     uint64_t lastTime);

constexpr uint32_t FONT_SUBSET_MAX_CODE_POINTS = 512000;
constexpr uint32_t FONT_SUBSET_BLOCK_BUFFER = 100000;
constexpr int FONT_SUBSET_MAX_ROUNDS = 12;

// Builds into outBuffer (capacity *outSize on entry) the subset of font holding the characters
// of the blocks of subtitle stream `stream` of subtitleFile from *startBlock onward; when the
// subset is larger than budget (0: no limit), fewer blocks are taken, in at most 12 rounds.
// Results: 0 fitted at once, 1 fitted after taking fewer blocks (*startBlock is then the first
// block not covered), -1 the subtitles cannot be read or the font cannot be subset (*outSize
// 0), -2 a null argument, -3 no round fitted the budget (*outSize 0).
int32_t FontSubsetForSubtitles(const char* subtitleFile, uint32_t stream, uint32_t budget,
                               uint32_t* startBlock, const uint8_t* font, uint32_t fontSize,
                               uint8_t* outBuffer, uint32_t* outSize, uint64_t* firstTime,
                               uint64_t* lastTime, void* context, FontSubsetProgressFn progress);

// Collects the distinct code points of blocks startBlock .. startBlock + *blockCount - 1 (all
// to the end with *blockCount 0) into codePoints, ascending; *blockCount becomes the number of
// blocks taken. 0, or the negative result of the framework call that failed.
int32_t FontSubsetCollectChars(const char* subtitleFile, uint32_t stream, uint32_t* codePoints,
                               uint32_t capacity, uint32_t* count, uint32_t startBlock,
                               uint32_t* blockCount, uint64_t* firstTime, uint64_t* lastTime,
                               void* context, FontSubsetProgressFn progress);

// One subset of font for count code points, subset and compacted. With *outBuffer null the
// result is allocated with malloc and handed back (*capacity its size); otherwise it is copied
// into *outBuffer when it fits *capacity. *length is the subset's length either way (also when
// it did not fit); 0 or -1 when the font cannot be subset.
int32_t FontSubsetBuild(const uint8_t* font, uint32_t fontSize, uint8_t** outBuffer,
                        uint32_t* capacity, uint32_t* length, const uint32_t* codePoints,
                        uint32_t count);

// ---- Part of the interface that no product path calls
// The same into a caller's buffer: *size holds its capacity on entry and the length on return.
int32_t FontSubsetBuildSized(const uint8_t* font, uint32_t fontSize, uint8_t* outBuffer,
                             uint32_t* size, const uint32_t* codePoints, uint32_t count);

