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

}  // namespace

QuorError ByteFifoWrite(ByteFifo* fifo, const void* data, uint32_t length) {
  if (!fifo || (!data && length)) return QUOR_ERR_INVALID_ARG;
  if (length == 0) return QUOR_OK;
  const uint64_t need = static_cast<uint64_t>(fifo->fill) + length;
  if (need > fifo->capacity) {
    const uint64_t grown = need + BYTE_FIFO_GROWTH_SLACK;
    if (grown > UINT32_MAX) return QUOR_ERR_NO_MEMORY;
    uint8_t* nb = static_cast<uint8_t*>(QuorMemAlloc(static_cast<size_t>(grown), fifo->memCtx));
    if (!nb) return QUOR_ERR_NO_MEMORY;  // the fifo keeps its bytes and its buffer
    if (fifo->fill) CopyStored(fifo, nb, fifo->fill);
    if (fifo->buffer) QuorMemFree(fifo->buffer, fifo->memCtx);
    fifo->buffer = nb;
    fifo->capacity = static_cast<uint32_t>(grown);
    fifo->readPos = nb;
    fifo->writePos = nb + fifo->fill;
  }
  const uint8_t* src = static_cast<const uint8_t*>(data);
  const uint32_t room = static_cast<uint32_t>(fifo->buffer + fifo->capacity - fifo->writePos);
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

QuorError ByteFifoRead(ByteFifo* fifo, void* out, uint32_t length) {
  if (!fifo || (!out && length) || length > fifo->fill) return QUOR_ERR_INVALID_ARG;
  if (length == 0) return QUOR_OK;
  CopyStored(fifo, static_cast<uint8_t*>(out), length);
  return ByteFifoSkip(fifo, length);
}

const uint8_t* ByteFifoPeek(const ByteFifo* fifo, uint32_t length) {
  if (!fifo || length == 0 || length > fifo->fill) return nullptr;
  const uint32_t room = static_cast<uint32_t>(fifo->buffer + fifo->capacity - fifo->readPos);
  return length <= room ? fifo->readPos : nullptr;
}

QuorError ByteFifoSkip(ByteFifo* fifo, uint32_t length) {
  if (!fifo || length > fifo->fill) return QUOR_ERR_INVALID_ARG;
  if (length == 0) return QUOR_OK;
  const uint32_t room = static_cast<uint32_t>(fifo->buffer + fifo->capacity - fifo->readPos);
  fifo->readPos = room <= length ? fifo->buffer + (length - room) : fifo->readPos + length;
  fifo->fill -= length;
  return QUOR_OK;
}

void ByteFifoRewind(ByteFifo* fifo) {
  if (fifo && fifo->fill == 0) fifo->readPos = fifo->writePos = fifo->buffer;
}

uint32_t ByteFifoGetSize(const ByteFifo* fifo) {
  return fifo ? fifo->fill : 0;
}
