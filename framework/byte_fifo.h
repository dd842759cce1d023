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
inline uint8_t* ByteFifoReserve(ByteFifo* fifo, uint32_t length);
// Appends length bytes written at the write end, in the room ByteFifoReserve gave: 0, -2 for a
// null fifo or more bytes than the contiguous room at the write end holds (nothing is added).
inline QuorError ByteFifoCommit(ByteFifo* fifo, uint32_t length);
// Removes the first length bytes into out: 0, -2 for null arguments or more bytes than stored
// (nothing is removed then).
QuorError ByteFifoRead(ByteFifo* fifo, void* out, uint32_t length);
// The first length stored bytes in place when they lie in one piece (no wrap), else null; null
// also for a null fifo, a zero length or more bytes than stored. Nothing is removed.
inline const uint8_t* ByteFifoPeek(const ByteFifo* fifo, uint32_t length);
// Removes the first length bytes without copying them: 0, -2 for a null fifo or more bytes than
// stored (nothing is removed then).
inline QuorError ByteFifoSkip(ByteFifo* fifo, uint32_t length);
// Puts both positions of an empty fifo back at the buffer start, so that the next bytes land in
// memory already touched instead of walking on through the whole buffer; a fifo that holds
// bytes, or a null one, is left alone.
inline void ByteFifoRewind(ByteFifo* fifo);
// The bytes stored; 0 for a null fifo.
inline uint32_t ByteFifoGetSize(const ByteFifo* fifo);

// ---- The calls made for every queued block, inline.

// The free bytes that follow the write position in one piece.
inline uint32_t ByteFifoTailRoom(const ByteFifo* f) {
  if (f->fill == f->capacity) return 0;
  const bool wrapped = f->fill != 0 && f->writePos <= f->readPos;
  if (wrapped) return static_cast<uint32_t>(f->readPos - f->writePos);
  return static_cast<uint32_t>(f->buffer + f->capacity - f->writePos);
}

// ByteFifoReserve when the room is not already there: moves or grows the buffer.
uint8_t* ByteFifoReserveMore(ByteFifo* fifo, uint32_t length);

inline uint8_t* ByteFifoReserve(ByteFifo* fifo, uint32_t length) {
  if (!fifo || length == 0) return nullptr;
  ByteFifoRewind(fifo);
  if (fifo->buffer && ByteFifoTailRoom(fifo) >= length) return fifo->writePos;
  return ByteFifoReserveMore(fifo, length);
}

inline QuorError ByteFifoCommit(ByteFifo* fifo, uint32_t length) {
  if (!fifo) return QUOR_ERR_INVALID_ARG;
  if (length == 0) return QUOR_OK;
  if (!fifo->buffer || ByteFifoTailRoom(fifo) < length) return QUOR_ERR_INVALID_ARG;
  fifo->writePos += length;
  if (fifo->writePos == fifo->buffer + fifo->capacity) fifo->writePos = fifo->buffer;
  fifo->fill += length;
  return QUOR_OK;
}

inline const uint8_t* ByteFifoPeek(const ByteFifo* fifo, uint32_t length) {
  if (!fifo || length == 0 || length > fifo->fill) return nullptr;
  const uint32_t room = static_cast<uint32_t>(fifo->buffer + fifo->capacity - fifo->readPos);
  return length <= room ? fifo->readPos : nullptr;
}

inline QuorError ByteFifoSkip(ByteFifo* fifo, uint32_t length) {
  if (!fifo || length > fifo->fill) return QUOR_ERR_INVALID_ARG;
  if (length == 0) return QUOR_OK;
  const uint32_t room = static_cast<uint32_t>(fifo->buffer + fifo->capacity - fifo->readPos);
  fifo->readPos = room <= length ? fifo->buffer + (length - room) : fifo->readPos + length;
  fifo->fill -= length;
  return QUOR_OK;
}

inline void ByteFifoRewind(ByteFifo* fifo) {
  if (fifo && fifo->fill == 0) fifo->readPos = fifo->writePos = fifo->buffer;
}

inline uint32_t ByteFifoGetSize(const ByteFifo* fifo) {
  return fifo ? fifo->fill : 0;
}

#endif  // FRAMEWORK_BYTE_FIFO_H
