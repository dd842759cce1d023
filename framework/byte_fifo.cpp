/*
 * Implements the out-of-line part of a ring buffer of bytes: wrapped writes, copying reads and
 * growth. The two positions are equal both when the ring is empty and when it is full, so fill
 * alone tells these states apart. A write or reservation that lacks room goes through Relocate,
 * which lays the stored bytes out unwrapped in a new buffer, so pointers into the old one become
 * invalid.
 */
#include "framework/byte_fifo.h"

#include <cstring>

ByteFifo* ByteFifoCreate(uint32_t capacity, QuorMemPool* memCtx) {
  ByteFifo* f = static_cast<ByteFifo*>(QuorMemAlloc(sizeof(ByteFifo), memCtx));
  if (!f) return nullptr;
  f->memCtx = memCtx;
  if (capacity) {
    f->buffer = static_cast<uint8_t*>(QuorMemAlloc(capacity, memCtx));
    if (!f->buffer) {
      QuorMemFree(f, memCtx);
      return nullptr;
    }
  }
  f->capacity = capacity;
  f->readPos = f->writePos = f->buffer;
  return f;
}

void ByteFifoFree(ByteFifo* fifo) {
  if (!fifo) return;
  QuorMemPool* ctx = fifo->memCtx;
  if (fifo->buffer) QuorMemFree(fifo->buffer, ctx);
  QuorMemFree(fifo, ctx);
}

namespace {

// Copies the stored bytes, in reading order, to out.
void CopyStored(const ByteFifo* f, uint8_t* out, uint32_t length) {
  const uint32_t room = static_cast<uint32_t>(f->buffer + f->capacity - f->readPos);
  if (room <= length) {
    std::memcpy(out, f->readPos, room);
    std::memcpy(out + room, f->buffer, length - room);
  } else {
    std::memcpy(out, f->readPos, length);
  }
}

// Moves the stored bytes, in order, into a new buffer of `capacity` bytes, at its front.
bool Relocate(ByteFifo* f, uint64_t capacity) {
  // Checked before the casts below narrow capacity to 32 bits. Nothing in the fifo changes until
  // the allocation has succeeded.
  if (capacity > UINT32_MAX) return false;
  uint8_t* nb = static_cast<uint8_t*>(QuorMemAlloc(static_cast<size_t>(capacity), f->memCtx));
  if (!nb) return false;
  if (f->fill) CopyStored(f, nb, f->fill);
  if (f->buffer) QuorMemFree(f->buffer, f->memCtx);
  f->buffer = nb;
  f->capacity = static_cast<uint32_t>(capacity);
  f->readPos = nb;
  f->writePos = nb + f->fill;
  return true;
}

}  // namespace

QuorError ByteFifoWrite(ByteFifo* fifo, const void* data, uint32_t length) {
  if (!fifo || (!data && length)) return QUOR_ERR_INVALID_ARG;
  if (length == 0) return QUOR_OK;
  const uint64_t need = static_cast<uint64_t>(fifo->fill) + length;
  if (need > fifo->capacity) {
    const uint64_t grown = need + BYTE_FIFO_GROWTH_SLACK;
    if (grown > UINT32_MAX) return QUOR_ERR_NO_MEMORY;
    if (!Relocate(fifo, grown)) return QUOR_ERR_NO_MEMORY;  // the fifo keeps its bytes
  }
  const uint8_t* src = static_cast<const uint8_t*>(data);
  const uint32_t room = static_cast<uint32_t>(fifo->buffer + fifo->capacity - fifo->writePos);
  // An exact fit takes this branch too, so writePos returns to the front instead of resting at the
  // buffer end. With capacity 10 and writePos at offset 7, 5 bytes split into 3 and 2, leaving
  // writePos at offset 2.
  if (length >= room) {
    std::memcpy(fifo->writePos, src, room);
    std::memcpy(fifo->buffer, src + room, length - room);
    fifo->writePos = fifo->buffer + (length - room);
  } else {
    std::memcpy(fifo->writePos, src, length);
    fifo->writePos += length;
  }
  fifo->fill += length;
  return QUOR_OK;
}

uint8_t* ByteFifoReserveMore(ByteFifo* fifo, uint32_t length) {
  const uint64_t need = static_cast<uint64_t>(fifo->fill) + length;
  // Bytes that end exactly at the buffer end have writePos at the front and count as wrapped here,
  // so they are relocated rather than moved.
  const bool inOnePiece = fifo->fill == 0 || fifo->writePos > fifo->readPos;
  if (fifo->buffer && inOnePiece && need <= fifo->capacity && fifo->fill <= fifo->capacity / 4) {
    // A few stored bytes move to the front; the room after them is then in one piece.
    std::memmove(fifo->buffer, fifo->readPos, fifo->fill);
    fifo->readPos = fifo->buffer;
    fifo->writePos = fifo->buffer + fifo->fill;
    return fifo->writePos;
  }
  // At least doubling keeps repeated reservations from copying everything each time: capacity
  // 40000 and need 41000 give 80000, not 51000. If doubling passes 32 bits, the smaller size is
  // tried.
  uint64_t grown = need + BYTE_FIFO_GROWTH_SLACK;
  if (grown < 2ull * fifo->capacity) grown = 2ull * fifo->capacity;
  if (grown > UINT32_MAX) grown = need + BYTE_FIFO_GROWTH_SLACK;
  if (!Relocate(fifo, grown)) return nullptr;
  return fifo->writePos;
}

QuorError ByteFifoRead(ByteFifo* fifo, void* out, uint32_t length) {
  if (!fifo || (!out && length) || length > fifo->fill) return QUOR_ERR_INVALID_ARG;
  if (length == 0) return QUOR_OK;
  CopyStored(fifo, static_cast<uint8_t*>(out), length);
  return ByteFifoSkip(fifo, length);
}
