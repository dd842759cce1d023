// Pieces the elementary-stream read modules (AC-3, MPEG audio, H.264) share: the extension
// probe, the title and container answers of a file that holds one title with one stream, the
// check of a caller's block buffer, and exact block times from a sample count.
#ifndef FRAMEWORK_MODULES_ES_READ_COMMON_H
#define FRAMEWORK_MODULES_ES_READ_COMMON_H

#include <cstddef>
#include <cstdint>

#include "framework/l1_module.h"
#include "framework/quor_error.h"

// Scores 100 when the text from the last "." of the name to its end, with trailing blanks
// removed, equals one of the extensions (caseless when asked), else 0; a name without "." or
// whose last "." is its first character scores 0. -1 for a null score or name (the score is
// then 0 when it can be written).
QuorError EsProbeExtension(int* score, const char* fileName, const char* const* extensions,
                           size_t count, bool caseless);

// The media kind of the one stream, for the title answers.
enum EsMediaKind { ES_MEDIA_AUDIO, ES_MEDIA_VIDEO };

// Answers the title, stream-count and container ids that every elementary-stream reader
// answers alike (VEK_QID_NUM_CONTAINER_TITLE, VEK_QID_CONTAINER_TITLE_ID,
// VEK_QID_NUM_TITLE_STREAMS, the media count of the kind, VEK_QID_GET_TITLE_PROP,
// VEK_QID_GET_TITLE_MEDIA_PROP, VEK_QID_GET_CONTAINER_PROP and the media property record of
// the kind). Sets *handled and returns the answer's status; *handled is false for any other id.
QuorError EsAnswerTitleQuery(uint32_t qid, L1QueryValue* value, int index, EsMediaKind kind,
                             bool* handled);

// SetTitle of a file with one title: 0 for an index below 1, else -1; -2 without a handle.
QuorError EsSetSingleTitle(L1Handle handle, int titleIndex);

// SetTitleActiveStream of a file with one stream of type streamType: stores the flag for
// stream 0 of that type (0), -1 for any other stream.
QuorError EsSetActiveStream(uint32_t* active, int streamType, int blockType, int nStream,
                            int flag);

// What ReadNextBlock reports before it reads: the one stream when it can be read (true), else
// no stream (type 0, stream -1; false, and the read answers 0x40000004).
bool EsReportStream(bool readable, int streamType, int* blockType, int* nStream);

// The audio readers' GetInfo: VEK_QID_AUD_STREAM_FORMAT from the format builder (after the
// index and buffer checks), the rest as EsAnswerTitleQuery answers.
QuorError EsAnswerAudioQuery(uint32_t qid, L1QueryValue* value, int index, void* instance,
                             QuorError (*buildFormat)(void* instance, L1AudioFormat* format));

// 0 when the caller's record buffer holds at least size bytes and has a pointer, else
// 0xC0000021.
QuorError EsCheckRecord(const L1QueryValue* value, uint32_t size);

// 0 when the block's data buffer can take size bytes, else 0xC0000021 (nothing is written).
QuorError EsCheckBlockRoom(const L1Block* block, uint32_t size);

// A running time kept exactly in samples: each frame adds its samples, the time is the
// samples' span in 100 ns (truncated), so that truncation never accumulates.
struct EsSampleClock {
  uint64_t samples;  // at the rate below
  uint32_t rate;     // Hz; a change of rate carries the time over
  int64_t base;      // 100 ns at the last change of rate
};
// The clock at frame `frames` of `samplesPerFrame` samples at rate (from time 0).
void EsClockSet(EsSampleClock* clock, uint64_t frames, uint32_t samplesPerFrame, uint32_t rate);
int64_t EsClockTime(const EsSampleClock* clock);
// Adds one frame; a new rate starts from the time reached.
void EsClockAdvance(EsSampleClock* clock, uint32_t samplesPerFrame, uint32_t rate);

struct QuorFile;
// Reads up to n bytes at the file's position: the count, or -1 when the read failed.
int64_t EsReadUpTo(QuorFile* file, void* buffer, size_t n);
// The file position, or -1.
int64_t EsTell(QuorFile* file);
// Seeks to an absolute position: 0, or the seek's failure.
QuorError EsSeekTo(QuorFile* file, int64_t position);

#endif  // FRAMEWORK_MODULES_ES_READ_COMMON_H
