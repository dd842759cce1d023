// A title's interleaver: one queue per stream, the choice of the stream the muxer should feed
// next, and the choice of the queued data that is due to be written to the write module.
//
// The pace is set by the timing stream (the last video stream): every step writes one
// timing-stream frame (M of them with an interleave multiplier M) and, for every other stream,
// the data that covers the same span of time; merged audio is cut at the exact byte count for
// that span. Audio starts with a 500 ms preload and subtitles are written 500 ms ahead of the
// video position unless the write module answers other settings. All times are signed 64-bit
// counts of 100 ns.
//
// Choosing the stream to feed and the stream to write costs O(log n) in the number of streams:
// the title keeps bit sets of the streams in each state that the choice asks about (in table or
// in visiting order) and a heap of the interleaved streams by write count, and every change to
// a stream's queues, counts or flags updates them.
//
// Without a timing stream (a title of audio and subtitles), the streams are written in time
// order: once every open stream holds its next block, the block that starts first is written,
// a subtitle block counting from its lead before its time.
//
// Queued bytes live in one ByteFifo per stream, each block in one piece, and are handed to the
// module in place. A caller that writes a block's bytes straight into the room the fifo offers
// (L2TitleBlockRoom) queues it without any copy; other blocks are copied in once. A title of one
// stream and no timing stream has nothing to interleave: its blocks go to the module as they are
// queued, from the caller's bytes.
#ifndef FRAMEWORK_L2_TITLE_H
#define FRAMEWORK_L2_TITLE_H

#include <cstdint>

#include "framework/l1_module.h"
#include "framework/l2_registry.h"
#include "framework/quor_error.h"

struct ByteFifo;

constexpr int L2_STREAM_NODES = 100;
constexpr int L2_BLOCK_TYPE_COUNT = 7;

// Interleave classes; the visiting order is 5, 1, 2, 3, 4, then 0.
constexpr uint32_t L2_CLASS_VIDEO = 0;
constexpr uint32_t L2_CLASS_SUBTITLE = 4;
constexpr uint32_t L2_CLASS_AUDIO = 5;

constexpr int64_t L2_AUDIO_START_DELAY = 5000000;  // 500 ms
constexpr int64_t L2_SUBTITLE_LEAD = 5000000;      // 500 ms
constexpr int64_t L2_DELAY_FIXED = -1;             // start delay that marks a fixed stream

// One queued block; its bytes (payload, then side data) are in the stream's fifo.
struct L2QueueNode {
  uint32_t size;
  uint32_t bufferSize;
  uint32_t flags;
  int64_t time;
  int64_t duration;
  uint32_t extraKind;
  uint32_t sideSize;
  L2QueueNode* next;
};

struct L2NodeList {
  L2QueueNode* head;
  L2QueueNode* tail;
  uint32_t count;
  uint64_t bytes;    // payload bytes
  int64_t duration;  // 100 ns
};

union L2StreamFormat {
  L1VideoFormat video;
  L1AudioFormat audio;
  L1SubtitleFormat subtitle;
};

struct L2Stream {
  int32_t number;            // among the streams of its kind, 0-based
  uint32_t interleaveClass;  // decides the visiting order
  int32_t kind;              // block type 1..4
  uint32_t separate;         // 1: each block is its own queue entry; 0: merged audio
  uint32_t interleaved;      // 1 for video and audio
  uint32_t delayDone;        // 0 while the start delay is pending
  uint32_t ended;
  uint32_t wroteSinceTiming;
  uint64_t writeCount;  // K
  int64_t credit;       // C: what the stream is ahead (negative) or behind of its due time
  int64_t startDelay;   // D; -1 marks a fixed stream
  int64_t written;      // W: total duration written
  int64_t lead;         // S: how far ahead of the timing stream's position it is written
  L2NodeList freeList;
  L2NodeList queued;
  L2NodeList ready;
  double byteFraction;  // fractional bytes carried between cuts of merged audio
  L2StreamFormat format;
  ByteFifo* fifo;
  L2QueueNode* nodes;  // the stream's preallocated queue entries
  int32_t tableIndex;  // position in the stream table
  int32_t drainPos;    // position in the visiting order, then the unvisited streams in table order
  int32_t heapIndex;   // position in the title's write-count heap; -1 outside it
  uint64_t heapCount;  // the write count the heap last placed the stream by
};

struct L2Title {
  int32_t streamCount;
  int32_t streamCapacity;  // 25
  int32_t nodesPerStream;  // 100
  int32_t timingStream;    // table index; -1 until the title starts (or without video)
  int32_t interleave;      // M; 0 switches interleaving off
  int32_t kindCounts[L2_BLOCK_TYPE_COUNT];
  int32_t state;  // 0 created, 1 started
  L2Stream* streams[L2_TITLE_MAX_STREAMS];
  L1Handle handle;
  L1ModuleEntry module;
  QuorMemPool* memCtx;  // null: the title and its streams come from the C heap
  int32_t menu;         // 1: blocks go to WriteNextMenuBlock
  // The visiting order (table indexes), rebuilt when a stream or a class changes.
  int32_t order[L2_TITLE_MAX_STREAMS];
  int32_t orderCount;
  // Every stream: the visiting order followed by the streams no class visits, in table order.
  int32_t drain[L2_TITLE_MAX_STREAMS];
  // The streams of each kind in table order (table indexes) and their counts.
  int32_t byKind[L2_BLOCK_TYPE_COUNT][L2_TITLE_MAX_STREAMS];
  int32_t byKindCount[L2_BLOCK_TYPE_COUNT];
  // Bit sets by table index: streams to feed first (not interleaved, nothing queued, not
  // ended); streams holding ready nodes.
  uint32_t hungryMask;
  uint32_t readyMask;
  // Bit sets by drain position: not ended; start delay pending; holding queued nodes; holding
  // queued or ready nodes; interleaved; visited by the visiting order.
  uint32_t openMask;
  uint32_t pendingMask;
  uint32_t queuedMask;
  uint32_t heldMask;
  uint32_t interleavedMask;
  uint32_t visitedMask;
  // The visited interleaved streams not ended (table indexes), a binary heap by write count and
  // then visiting order.
  int32_t heap[L2_TITLE_MAX_STREAMS];
  int32_t heapCount;
  // Write buffers, grown as needed and reused for every block.
  uint8_t* writeBuffer;
  uint32_t writeBufferSize;
  uint8_t* sideBuffer;
  uint32_t sideBufferSize;
  // The failure of a block written straight through (and errno then), until a write answers it.
  QuorError deferredError;
  int deferredErrno;
  L2Stream* through;  // the stream whose blocks may skip the queue; null for most titles
  // The last L2TitlePickStream's answer, while pickValid says that nothing changed since.
  L2Stream* picked;
  int32_t pickValid;
};

constexpr int32_t L2_TITLE_CREATED = 0;
constexpr int32_t L2_TITLE_STARTED = 1;

// -2 for a null out pointer, -10 when memory runs out.
QuorError L2TitleCreate(L2Title** title);
// Frees the streams (nodes, fifos), the write buffers and the title; -2 for null.
QuorError L2TitleFree(L2Title* title);

// Adds a stream of kind 1..4 with a copy of its format record. -1 for another kind or when 25
// streams exist, -2 for a null title or format, -10 when memory runs out.
QuorError L2TitleAddStream(L2Title* title, int kind, const void* format);
// Takes back the stream added last (before any block was queued for it); -1 when none.
QuorError L2TitleRemoveLastStream(L2Title* title);

// Starts the title (ignored once started): numbers the streams per kind, makes the last video
// stream the timing stream and adds every menu stream to the module. -2 for null arguments,
// -1 without streams or when the module refuses a menu stream.
QuorError L2TitleStart(L2Title* title, L1Handle handle, const L1ModuleEntry* module, int menu);

// The stream to feed next: 0, or 0x40000004 with kind 0 and number -1 when no stream needs
// data. -2 for null arguments.
QuorError L2TitlePickStream(L2Title* title, int* kind, int* number);

// Queues one block. -2 for a null title or block, -1 before the start, for a stream other than
// the one to feed while interleaving is on, for an unknown stream or when its 100 entries are
// all queued; -10 when the fifo cannot hold the bytes. The block's bytes are copied into the
// stream's fifo, unless they already lie in the room L2TitleBlockRoom gave (then they are only
// committed there). A title of one stream and no timing stream, holding nothing, hands the block
// to the module at once from the caller's bytes (unless the stream's audio is merged); a failure
// of that write is answered, with its errno, by the next L2TitleWriteNext, L2TitleEndStream or
// L2TitleFlush.
QuorError L2TitleQueueBlock(L2Title* title, int kind, int number, const L1Block* block);

// Room for the bytes of the stream's next block at the end of its fifo, for a caller that writes
// them there itself: a block queued with its data at this room (and at most `capacity` bytes)
// is taken without a copy. The room stays valid until the title's next call. Null for an
// unknown stream, a zero capacity or when memory runs out, and when the block would be written
// straight from the caller's bytes (a started title of one stream and no timing stream, with
// nothing held, writes each block as it is queued).
uint8_t* L2TitleBlockRoom(L2Title* title, int kind, int number, uint32_t capacity);

// Writes the data that is due: 0 (also when nothing is due), -9 when the title is complete, or
// the failure of the step. Once the timing stream has ended and emptied, the data still queued
// for the other streams is written without interleaving before the title counts as complete.
QuorError L2TitleWriteNext(L2Title* title);

// Writes everything queued for the stream and marks it ended: 0, -1 when there is no such
// stream, or the first write failure (the stream is marked ended all the same).
QuorError L2TitleEndStream(L2Title* title, int kind, int number);

// Writes every block still queued, oldest first across the streams: 0 or the first write
// failure (the writing stops there).
QuorError L2TitleFlush(L2Title* title);

// Drops every block still queued (nothing is written). -2 for a null title, -1 when blocks are
// queued and the module has no write slot.
QuorError L2TitleClearQueues(L2Title* title);

// M: -2 for a null title or a negative value.
QuorError L2TitleSetInterleave(L2Title* title, int32_t value);
// Each -1 when the stream does not exist (-2 for a null title).
QuorError L2TitleSetStreamDelay(L2Title* title, int kind, int number, int64_t delay);
QuorError L2TitleSetStreamClass(L2Title* title, int kind, int number, uint32_t interleaveClass);
QuorError L2TitleSetStreamSeparate(L2Title* title, int kind, int number, uint32_t separate);

// The number-th stream of a kind in table order (null when absent).
L2Stream* L2TitleFindStream(L2Title* title, int kind, int number);

// The steps of the interleaver, each on a started title and one of its streams.
//
// Moves the queued blocks that cover the due time to the ready list and keeps the rest of the
// span as credit (a separate stream). 0, or -1 when nothing could be moved.
QuorError L2StreamTakeDueBlocks(L2Title* title, L2Stream* stream);
// Cuts the due time's bytes off the first queued entry into the ready list (merged audio). 0, or
// -1 when the bytes are not there.
QuorError L2StreamTakeDueBytes(L2Title* title, L2Stream* stream);
// Writes the ready blocks to the module, then updates the stream's counts: 0, -1 with nothing
// ready or no write slot, -10, or the module's failure.
QuorError L2StreamWriteReady(L2Title* title, L2Stream* stream);

// Bytes of merged audio for a span of T (100 ns) at the format's average byte rate, computed
// on the full signed 64-bit value: 0 for T <= 0, clamped to 4294967295.
uint32_t L2StreamBytesFor(const L2Stream* stream, int64_t span);

// ---- Part of the interface that no product path calls
// The i-th stream in visiting order (null past the end).
L2Stream* L2TitleLookupStream(L2Title* title, int i);
// The due time of the stream: its start delay while that is pending, else M times the duration
// of the timing stream's first queued block plus the stream's credit. -1 without a timing stream,
// or when M > 0 and the timing stream holds nothing.
QuorError L2StreamDueTime(L2Title* title, L2Stream* stream, int64_t* due);
// True when the stream holds its due time's worth (and, merged, its bytes).
bool L2StreamHasEnough(L2Title* title, L2Stream* stream);
// Chooses the stream to write and moves its due blocks to its ready list: 0 with *stream null
// when nothing is due, -1 when no stream can be chosen.
QuorError L2TitleChooseWrite(L2Title* title, L2Stream** stream);

#endif  // FRAMEWORK_L2_TITLE_H
