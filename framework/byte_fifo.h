// A growable ring buffer of bytes. Layer 2 keeps the payload of every queued block of a stream
// in one, and the Matroska writer's lacing collects frame bytes in others. It never shrinks; a
// write that does not fit grows the buffer first.
#ifndef FRAMEWORK_BYTE_FIFO_H
#define FRAMEWORK_BYTE_FIFO_H

#include <cstdint>

#include "framework/quor_error.h"
#include "framework/quor_mem.h"

struct ByteFifo {
  uint8_t* buffer;
  uint32_t capacity;
  uint32_t fill;        // bytes stored
  uint8_t* readPos;     // stored bytes run from here forward, wrapping at the buffer end,
  uint8_t* writePos;    // up to here
  QuorMemPool* memCtx;  // where buffer and record come from
};

// Bytes added beyond the immediate need when a write grows the buffer.
constexpr uint32_t BYTE_FIFO_GROWTH_SLACK = 10000;

// A fifo with a zero-filled buffer of capacity bytes; null when an allocation fails.
ByteFifo* ByteFifoCreate(uint32_t capacity, QuorMemPool* memCtx);
// Frees the buffer and the record; a null fifo is ignored.
void ByteFifoFree(ByteFifo* fifo);
// Appends length bytes: 0, -10 when the buffer had to grow and could not (the fifo is then
// unchanged), -2 for a null fifo or null data.
QuorError ByteFifoWrite(ByteFifo* fifo, const void* data, uint32_t length);
// Contiguous room for length bytes at the write end, for a caller that writes them in place and
// then appends them with ByteFifoCommit instead of copying them in with ByteFifoWrite. To keep
// the room in one piece an empty fifo starts over at its front, a short tail moves the stored
// bytes to the front when they are few, and otherwise the buffer grows (holding the stored
// bytes in one piece). Null for a null fifo, a zero length, or when the buffer cannot grow (the
// fifo is then unchanged).
uint8_t* ByteFifoReserve(ByteFifo* fifo, uint32_t length);
// Appends length bytes written at the write end, in the room ByteFifoReserve gave: 0, -2 for a
// null fifo or more bytes than the contiguous room at the write end holds (nothing is added).
QuorError ByteFifoCommit(ByteFifo* fifo, uint32_t length);
// Removes the first length bytes into out: 0, -2 for null arguments or more bytes than stored
// (nothing is removed then).
QuorError ByteFifoRead(ByteFifo* fifo, void* out, uint32_t length);
// The first length stored bytes in place when they lie in one piece (no wrap), else null; null
// also for a null fifo, a zero length or more bytes than stored. Nothing is removed.
const uint8_t* ByteFifoPeek(const ByteFifo* fifo, uint32_t length);
// Removes the first length bytes without copying them: 0, -2 for a null fifo or more bytes than
// stored (nothing is removed then).
QuorError ByteFifoSkip(ByteFifo* fifo, uint32_t length);
// Puts both positions of an empty fifo back at the buffer start, so that the next bytes land in
// memory already touched instead of walking on through the whole buffer; a fifo that holds
// bytes, or a null one, is left alone.
void ByteFifoRewind(ByteFifo* fifo);
// The bytes stored; 0 for a null fifo.
uint32_t ByteFifoGetSize(const ByteFifo* fifo);

#endif  // FRAMEWORK_BYTE_FIFO_H
