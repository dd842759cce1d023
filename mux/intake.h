// Input intake inside the library: the queue of described host blocks, the pump that moves
// them into each stream's parser manager, and the instance lock that guards both.
#ifndef MUX_INTAKE_H
#define MUX_INTAKE_H

#include <cstdint>

#include "mux/mux_instance.h"
#include "vekmux/vekmux.h"

struct vek_stream_instance;

// Holds the instance lock for its scope.
class MuxLock {
 public:
  explicit MuxLock(vek_mux_instance* m) : m_(m) { MutexLock(&m_->mutex); }
  ~MuxLock() { MutexUnlock(&m_->mutex); }
  MuxLock(const MuxLock&) = delete;
  MuxLock& operator=(const MuxLock&) = delete;

 private:
  vek_mux_instance* m_;
};

// The largest host time the muxer takes, in 100-ns units and in 27 MHz ticks (about 36 years):
// half of what the container takes (INT64_MAX / 400 x 100 ns, so that a time plus a duration
// in nanoseconds stays within 64 bits), leaving the other half for the times that follow.
constexpr int64_t VEK_MUX_MAX_TIME_100NS = INT64_MAX / 800;
constexpr int64_t VEK_MUX_MAX_TICKS = VEK_MUX_MAX_TIME_100NS / 10 * 27;

// Appends a copy of the block to the stream's queue and runs the pump, under the lock.
// 0, or 1 after a reported failure.
int32_t mux_queue_block(vek_mux_instance* m, vek_stream_instance* s, const vek_block_info* b);
// The text-subtitle path. 0, or 1 after a reported failure.
int32_t mux_queue_subtitle_block(vek_mux_instance* m, vek_stream_instance* s,
                                 const vek_block_info* b);
// The pump (lock held): creates the stream's parser manager on its first block, pushes queued
// blocks into the parser managers of all streams, registers identified streams, builds their
// track headers, starts the container when every stream is ready and runs one write step.
// 0, or 1 after a reported failure.
int32_t mux_pump_inputs(vek_mux_instance* m, vek_stream_instance* s);
// The pump's part for one stream, without the write step: pushes the stream's queued blocks
// into its parser manager as far as it has room (lock held). 0, or 1 after a reported failure.
int32_t mux_push_queued(vek_mux_instance* m, vek_stream_instance* s);
// After a stream's parser manager has published its last results (end of input): registers the
// stream if its description came only now, builds its track header and starts the container
// when that completes the set (lock held). 0, or 1 after a reported failure.
int32_t mux_settle_stream(vek_mux_instance* m, vek_stream_instance* s);

// One read of one input file in file mode, or the end of the file. 0, or 1 after a failure.
int32_t mux_file_read_step(vek_mux_instance* m, vek_stream_instance* s);
// File mode, for every stream but subtitles: reads up to `chunk` bytes of the stream's file
// straight into its parser manager's ring, takes them as one input block and runs a write step
// (lock taken). 1 when bytes were read, 0 at the end of the file, 2 when the ring has no room
// until the write loop drains it, -1 after a reported failure (the instance is then failed).
int mux_file_read_into_ring(vek_mux_instance* m, vek_stream_instance* s, uint32_t chunk);

// Ends the inputs whose end was announced while blocks were queued, once their queue is
// empty. Returns how many ended.
int mux_take_pending_ends(vek_mux_instance* m);

// Creates the stream's listener and parser manager, its ring sized by the stream's kind or at
// most ring_size bytes when that is not 0; 1 on failure (reported).
int32_t mux_create_parser(vek_mux_instance* m, vek_stream_instance* s, uint32_t ring_size = 0);

// The stream kind of a described stream type: video 1..128, audio 130..259, else subtitle.
int mux_kind_of_described(int32_t stream_type);

#endif  // MUX_INTAKE_H
