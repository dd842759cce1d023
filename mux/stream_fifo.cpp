/*
 * Passes elements from a producer to a consumer through one block of memory, by copy or by a
 * pointer to fill or read in place. Both faces find the same ring through driver, so what one
 * commits the other sees at once. In-place use takes two steps: a request yields the pointer, then
 * a commit moves the index by the count really used. The ring remembers only where the latest
 * write request was placed, so a write commit must follow its own request with no other write
 * between. Requests that cannot be met give null, while commits cut the count down.
 */
#include "mux/stream_fifo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

uint8_t* At(const vek_fifo_ring* r, uint32_t index) {
  return r->data + static_cast<size_t>(index) * r->element_size;
}

size_t Bytes(const vek_fifo_ring* r, uint32_t count) {
  return static_cast<size_t>(count) * r->element_size;
}

vek_fifo_ring* RingOf(bufstream_tt* bs) {
  return static_cast<vek_stream_fifo*>(bs->driver)->ring;
}

// ------------------------------------------------------------------ writer face
uint32_t WriterAvailable(bufstream_tt* bs) {
  return fifo_ring_free_room(RingOf(bs));
}
uint8_t* WriterRequest(bufstream_tt* bs, uint32_t n) {
  return fifo_ring_request_write(RingOf(bs), n);
}
uint32_t WriterCommit(bufstream_tt* bs, uint32_t n) {
  return fifo_ring_commit_write(RingOf(bs), n);
}
uint32_t WriterCopy(bufstream_tt* bs, uint8_t* src, uint32_t n) {
  return fifo_ring_write_copy(RingOf(bs), src, n);
}
// A message sent into the writer reaches whatever handler the reader face holds now.
uint32_t WriterAux(bufstream_tt* bs, uint32_t offs, uint32_t id, void* data, uint32_t size) {
  bufstream_tt* reader = &static_cast<vek_stream_fifo*>(bs->driver)->reader;
  if (reader->aux_info == nullptr) return 0;
  return reader->aux_info(reader, offs, id, data, size);
}

// ------------------------------------------------------------------ reader face
uint32_t ReaderAvailable(bufstream_tt* bs) {
  return fifo_ring_readable(RingOf(bs));
}
uint8_t* ReaderRequest(bufstream_tt* bs, uint32_t n) {
  return fifo_ring_request_read(RingOf(bs), n);
}
uint32_t ReaderCommit(bufstream_tt* bs, uint32_t n) {
  return fifo_ring_commit_read(RingOf(bs), n);
}
// All or nothing: a reader that asks for more than is there gets 0.
uint32_t ReaderCopy(bufstream_tt* bs, uint8_t* dst, uint32_t n) {
  vek_fifo_ring* r = RingOf(bs);
  const uint8_t* p = fifo_ring_request_read(r, n);
  if (p == nullptr) return 0;
  if (n != 0) std::memcpy(dst, p, Bytes(r, n));
  return fifo_ring_commit_read(r, n);
}
uint32_t ReaderAux(bufstream_tt*, uint32_t, uint32_t, void*, uint32_t) {
  return 0;
}

// ------------------------------------------------------------------ both faces
uint32_t ChunkSize(bufstream_tt* bs) {
  // With a reserve of 0x10000 this is 0xFFFF, the longest wrapped tail the reserve area can hold.
  return RingOf(bs)->start;
}
void NoHook(bufstream_tt*) {}

void FillFace(bufstream_tt* face, vek_stream_fifo* fifo, bool writer) {
  std::memset(face, 0, sizeof(*face));
  face->available = writer ? WriterAvailable : ReaderAvailable;
  face->request = writer ? WriterRequest : ReaderRequest;
  face->commit = writer ? WriterCommit : ReaderCommit;
  face->copy_bytes = writer ? WriterCopy : ReaderCopy;
  face->chunk_size = ChunkSize;
  face->aux_info = writer ? WriterAux : ReaderAux;
  face->hook = NoHook;
  face->writer_face = writer ? 1 : 0;
  // Both faces point back to the fifo that contains them, so the object must stay at its address
  // while either face is in use.
  face->driver = fifo;
}

}  // namespace

vek_fifo_ring* fifo_ring_create(uint32_t count, uint32_t reserve, uint32_t element_size) {
  if (count < reserve || element_size == 0) return nullptr;
  const uint32_t start = reserve != 0 ? reserve - 1 : 0;
  const uint64_t end = static_cast<uint64_t>(start) + count;
  const uint64_t bytes = end * element_size;
  // The sums are made in 64 bits so that an oversized ring is refused here instead of wrapping to
  // a small allocation. A count and reserve of 0 give bytes == 0 and are refused too.
  if (end > UINT32_MAX || bytes > UINT32_MAX || bytes == 0) return nullptr;
  vek_fifo_ring* ring = static_cast<vek_fifo_ring*>(std::calloc(1, sizeof(vek_fifo_ring)));
  if (ring == nullptr) return nullptr;
  ring->data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
  if (ring->data == nullptr) {
    std::free(ring);
    return nullptr;
  }
  ring->byte_size = static_cast<uint32_t>(bytes);
  ring->element_size = element_size;
  ring->start = start;
  ring->end = static_cast<uint32_t>(end);
  ring->read = ring->write = start;
  ring->staged = 0;
  return ring;
}

void fifo_ring_free(vek_fifo_ring* ring) {
  if (ring == nullptr) return;
  std::free(ring->data);
  std::free(ring);
}

uint32_t fifo_ring_readable(const vek_fifo_ring* r) {
  if (r->write >= r->read) return r->write - r->read;
  return (r->end - r->read) + (r->write - r->start);
}

// Includes the element that must stay free: with start 3, end 11, read 5 and write 9 it gives 2 +
// 2 = 4, while fifo_ring_writable gives 3.
uint32_t fifo_ring_free_room(const vek_fifo_ring* r) {
  if (r->read > r->write) return r->read - r->write;
  return (r->end - r->write) + (r->read > r->start ? r->read - r->start : 0);
}

uint32_t fifo_ring_writable(const vek_fifo_ring* r) {
  if (r->read > r->write) return r->read - r->write - 1;
  // While read is still at start, write may run up to end: a full ring then has write == end,
  // which cannot be mistaken for the empty read == write.
  return (r->end - r->write) + (r->read > r->start ? r->read - r->start - 1 : 0);
}

// Takes what fits and returns that count, which can be less than n. The copy is split in two when
// it passes end.
uint32_t fifo_ring_write_copy(vek_fifo_ring* r, const uint8_t* src, uint32_t n) {
  const uint32_t total = std::min(n, fifo_ring_writable(r));
  const uint32_t tail = r->end - r->write;
  if (r->read > r->write || total <= tail) {
    if (total != 0) std::memcpy(At(r, r->write), src, Bytes(r, total));
    r->write += total;
    return total;
  }
  if (tail != 0) std::memcpy(At(r, r->write), src, Bytes(r, tail));
  std::memcpy(At(r, r->start), src + Bytes(r, tail), Bytes(r, total - tail));
  r->write = r->start + (total - tail);
  return total;
}

uint8_t* fifo_ring_request_write(vek_fifo_ring* r, uint32_t n) {
  if (r->read > r->write) {
    if (n >= r->read - r->write) return nullptr;
    r->staged = r->write;
    return At(r, r->write);
  }
  const uint32_t tail = r->end - r->write;
  if (n <= tail) {
    r->staged = r->write;
    return At(r, r->write);
  }
  // The request wraps: stage it so that its first tail elements lie in the reserve area and
  // the rest at the beginning of the circular area; one element stays free before read.
  if (r->read > r->start && tail < r->start &&
      static_cast<uint64_t>(r->read - r->start - 1) + tail >= n) {
    // With start 3, end 11, read 8 and write 9, a request for 4 has a tail of 2 and is staged at
    // 1: elements 1 and 2 belong at 9 and 10, while 3 and 4 are already in place.
    r->staged = r->start - tail;
    return At(r, r->staged);
  }
  r->staged = 0;
  return nullptr;
}

uint32_t fifo_ring_commit_write(vek_fifo_ring* r, uint32_t m) {
  // Equality means the data was written in place. A staged request lies at or below start while
  // write is above it, so the two cases cannot be confused.
  if (r->staged == r->write) {
    // Never publish past the room the request could have granted.
    const uint32_t room = r->read > r->write ? r->read - r->write - 1 : r->end - r->write;
    m = std::min(m, room);
    r->write += m;
    return m;
  }
  const uint32_t reserve_part = r->start - r->staged;  // the tail elements staged below start
  if (r->read > r->start) {
    m = std::min(m, (r->read - r->start - 1) + reserve_part);
  } else {
    m = std::min(m, reserve_part);
  }
  // In the example of the request, committing 4 copies two elements to 9 and 10 and sets write to
  // 1 + 4 = 5. Committing 1 stays short of start, so one element goes to 9 and write becomes 10.
  if (r->staged + m >= r->start) {
    std::memcpy(At(r, r->write), At(r, r->staged), Bytes(r, reserve_part));
    r->write = r->staged + m;
  } else {
    if (m != 0) std::memcpy(At(r, r->write), At(r, r->staged), Bytes(r, m));
    r->write += m;
  }
  return m;
}

// Consumes nothing, but may relocate data and read. With start 3, end 11, read 9 and write 5, a
// request for 4 moves elements 9 and 10 to 1 and 2 and returns index 1, with four elements in a
// row up to write.
uint8_t* fifo_ring_request_read(vek_fifo_ring* r, uint32_t n) {
  if (r->write < r->read) {
    const uint32_t tail = r->end - r->read;
    if (n <= tail) return At(r, r->read);
    if (tail > r->start) return nullptr;
    // Make the wrapped data contiguous: move the tail just below start.
    if (tail != 0) std::memcpy(At(r, r->start - tail), At(r, r->read), Bytes(r, tail));
    // From here read is below write and the data no longer wraps. This holds even if the request
    // is then refused for lack of data, since the moved tail remains readable.
    r->read = r->start - tail;
  }
  if (r->write - r->read < n) return nullptr;
  return At(r, r->read);
}

uint32_t fifo_ring_commit_read(vek_fifo_ring* r, uint32_t n) {
  if (r->write >= r->read) {
    const uint32_t consumed = std::min(n, r->write - r->read);
    r->read += consumed;
    return consumed;
  }
  const uint32_t tail = r->end - r->read;
  const uint32_t consumed = std::min(n, (r->write - r->start) + tail);
  // Taking exactly the tail leaves read at end, a valid position that the next read treats as an
  // empty tail. With start 3, end 11, read 9 and write 5, consuming 3 passes the tail of 2 and
  // sets read to 4.
  if (consumed > tail) {
    r->read = r->start + (consumed - tail);
  } else {
    r->read += consumed;
  }
  return consumed;
}

vek_stream_fifo* stream_fifo_create(uint32_t count, uint32_t reserve) {
  vek_stream_fifo* fifo = static_cast<vek_stream_fifo*>(std::calloc(1, sizeof(vek_stream_fifo)));
  if (fifo == nullptr) return nullptr;
  // Elements of size 1 make every count on the faces a byte count.
  fifo->ring = fifo_ring_create(count, reserve, 1);
  if (fifo->ring == nullptr) {
    std::free(fifo);
    return nullptr;
  }
  FillFace(&fifo->writer, fifo, true);
  FillFace(&fifo->reader, fifo, false);
  return fifo;
}

void stream_fifo_free(vek_stream_fifo* fifo) {
  if (fifo == nullptr) return;
  fifo_ring_free(fifo->ring);
  std::free(fifo);
}
