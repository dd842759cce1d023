// The reader of one Matroska file: its input stream, the document model the parser fills and
// the cluster reader that delivers blocks. It opens and closes the file, selects a title (a
// Segment), enables streams, reads blocks, answers and takes information queries.
//
// SetPosition moves reading to the key frame at or before a time (the time reached is handed
// back); the previous/next sync-point queries answer the neighbouring key-frame times. Both
// build the title's seek index on first need.
#ifndef MATROSKA_READER_MKV_FILE_READER_H
#define MATROSKA_READER_MKV_FILE_READER_H

#include <cstdint>

#include "framework/l1_module.h"
#include "framework/quor_error.h"
#include "framework/quor_mem.h"
#include "framework/quor_stream.h"
#include "matroska/reader/mkv_cluster_reader.h"
#include "matroska/reader/mkv_document.h"

struct MkvFileReader {
  QuorStream* input;
  MkvClusterReader* clusters;
  MkvDocument* document;
  QuorMemPool* pool;
};

QuorError MkvFileReaderOpen(MkvFileReader** out, const char* fileName, QuorMemPool* pool,
                            uintptr_t word1, uintptr_t word2);
QuorError MkvFileReaderClose(MkvFileReader* r);
QuorError MkvFileReaderSelectTitle(MkvFileReader* r, int32_t index);
QuorError MkvFileReaderSetStreamActive(MkvFileReader* r, int blockType, int stream, int active);
QuorError MkvFileReaderReadNextBlock(MkvFileReader* r, int* blockType, int* stream, L1Block* block);
QuorError MkvFileReaderReadNextBlockByStream(MkvFileReader* r, int blockType, int stream,
                                             L1Block* block);
QuorError MkvFileReaderBuildIndex(MkvFileReader* r);
QuorError MkvFileReaderSetPosition(MkvFileReader* r, int blockType, int stream, int64_t* time);
QuorError MkvFileReaderPrevSyncTime(MkvFileReader* r, L1QueryValue* value);
QuorError MkvFileReaderNextSyncTime(MkvFileReader* r, L1QueryValue* value);
QuorError MkvFileReaderSetInfo(MkvFileReader* r, uint32_t qid, L1QueryValue* value, int index);
QuorError MkvFileReaderGetInfo(MkvFileReader* r, uint32_t qid, L1QueryValue* value, int index);

QuorError MkvFileReaderCurrentEditionIndex(MkvFileReader* r, uint32_t* index);
// The duration of MkvFileReaderGetDuration in 100-ns units, exact for any TimecodeScale; 0
// when it is not known.
int64_t MkvFileReaderGetDurationTime(MkvFileReader* r);
QuorError MkvFileReaderGetSegmentUid(MkvFileReader* r, uint8_t* uid);
QuorError MkvFileReaderGetPrevUid(MkvFileReader* r, uint8_t* uid);
QuorError MkvFileReaderGetNextUid(MkvFileReader* r, uint8_t* uid);
QuorError MkvFileReaderGetFileName(MkvFileReader* r, char* buffer, uint32_t capacity);

// ---- Part of the interface that no product path calls
double MkvFileReaderGetDuration(MkvFileReader* r);
int64_t MkvFileReaderGetTimecodeScale(MkvFileReader* r);

#endif  // MATROSKA_READER_MKV_FILE_READER_H
