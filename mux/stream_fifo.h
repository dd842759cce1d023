// The library's own bufstream_tt: one object with a writer face and a reader face over a ring
// of fixed-size elements.
//
// The ring's circular area is [start, end) and holds end - start elements; read == write means
// empty and the writer never lets write catch up with read from behind, so one element stays
// free once read has left start. The indices below start form a reserve area: a read that would
// wrap is made contiguous by moving the tail of the data just below start, and a write that
// would wrap is staged there and moved into place at commit. Because a face's chunk size is
// start, every request of at most the chunk size can be made contiguous when the data (or the
// room) is there.
//
// No lock: the writer and the reader run on the same thread.
#ifndef MUX_STREAM_FIFO_H
#define MUX_STREAM_FIFO_H

#include <cstdint>

#include "vekmux/vek_bufstream.h"

// The ring; every index counts elements.
struct vek_fifo_ring {
  uint8_t* data;          // end elements of storage
  uint32_t byte_size;     // bytes at data
  uint32_t element_size;  // bytes per element
  uint32_t start;         // first index of the circular area
  uint32_t read;          // next element to read
  uint32_t write;         // next element to write
  uint32_t end;           // one past the last index of the circular area
  uint32_t staged;        // where the data of the last writer request was placed
};

struct vek_stream_fifo {
  bufstream_tt writer;  // writer_face = 1
  bufstream_tt reader;  // writer_face = 0
  vek_fifo_ring* ring;
};

// The sizes the muxer uses for its file and text fifos.
constexpr uint32_t VEK_FIFO_COUNT = 0x40000;
constexpr uint32_t VEK_FIFO_RESERVE = 0x10000;

// A fifo of count 1-byte elements with a reserve area of reserve - 1 elements (none for 0);
// null when count < reserve or memory is lacking.
vek_stream_fifo* stream_fifo_create(uint32_t count, uint32_t reserve);
// Null is ignored.
void stream_fifo_free(vek_stream_fifo* fifo);

// Ring operations (also reachable through the faces).
vek_fifo_ring* fifo_ring_create(uint32_t count, uint32_t reserve, uint32_t element_size);
void fifo_ring_free(vek_fifo_ring* ring);
uint32_t fifo_ring_readable(const vek_fifo_ring* ring);
uint32_t fifo_ring_free_room(const vek_fifo_ring* ring);
// The most a write fills now: the free room less the element kept free before read once read
// has left start. A writer that must place n elements whole checks this, not the free room.
uint32_t fifo_ring_writable(const vek_fifo_ring* ring);
uint32_t fifo_ring_write_copy(vek_fifo_ring* ring, const uint8_t* src, uint32_t n);
uint8_t* fifo_ring_request_write(vek_fifo_ring* ring, uint32_t n);
uint32_t fifo_ring_commit_write(vek_fifo_ring* ring, uint32_t m);
uint8_t* fifo_ring_request_read(vek_fifo_ring* ring, uint32_t n);
uint32_t fifo_ring_commit_read(vek_fifo_ring* ring, uint32_t n);

#endif  // MUX_STREAM_FIFO_H
