// The linked-segment reader behind a handle of the Matroska read module: it reads a title that
// may be split over several files linked by their Segment UIDs (every Segment names the UIDs of
// the Segments before and after it). When a title is selected the other files of the chain
// are found in the opened file's directory; reading moves to the next file when one is
// exhausted. Queries it does not answer itself go to the file the host opened.
#ifndef MATROSKA_READER_MKV_READER_H
#define MATROSKA_READER_MKV_READER_H

#include <cstdint>

#include "framework/l1_module.h"
#include "framework/quor_error.h"
#include "framework/quor_mem.h"
#include "matroska/reader/mkv_file_reader.h"

constexpr uint32_t MKV_MAX_LINKED_FILES = 100;
constexpr uint32_t MKV_MAX_EDITIONS = 100;

struct MkvLinkedFile {
  MkvFileReader* reader;
  int64_t editionDurations[MKV_MAX_EDITIONS];  // 100 ns
  uint8_t segmentUid[16];
};

struct MkvReader {
  uint32_t current;
  MkvFileReader* first;
  QuorMemPool* pool;
  uint32_t count;
  MkvLinkedFile files[MKV_MAX_LINKED_FILES];
};

QuorError MkvReaderOpen(L1Handle* out, const char* fileName, QuorMemPool* pool, uintptr_t word1,
                        uintptr_t word2);
QuorError MkvReaderClose(L1Handle handle);
QuorError MkvReaderSetTitle(L1Handle handle, int index);
QuorError MkvReaderSetTitleActiveStream(L1Handle handle, int blockType, int stream, int active);
QuorError MkvReaderReadNextBlock(L1Handle handle, int* blockType, int* stream, L1Block* block);
QuorError MkvReaderReadNextBlockByStream(L1Handle handle, int blockType, int stream,
                                         L1Block* block);
QuorError MkvReaderSetPosition(L1Handle handle, int blockType, int stream, int64_t* time);
QuorError MkvReaderSetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index);
QuorError MkvReaderGetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index);
QuorError MkvReaderAddLinkedFile(MkvReader* r, MkvFileReader* file, const uint8_t* uid);

#endif  // MATROSKA_READER_MKV_READER_H
