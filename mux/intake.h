// Input intake inside the library: the queue of described host blocks and the pump that moves
// them into each stream's parser manager (its calls for the other stages are in
// mux/mux_stages.h).
#ifndef MUX_INTAKE_H
#define MUX_INTAKE_H

#include <cstdint>

#include "mux/mux_instance.h"
#include "vekmux/vekmux.h"

struct vek_stream_instance;

// The largest host time the muxer takes, in 100-ns units and in 27 MHz ticks (about 36 years):
// half of what the container takes (INT64_MAX / 400 x 100 ns, so that a time plus a duration
// in nanoseconds stays within 64 bits), leaving the other half for the times that follow.
constexpr int64_t VEK_MUX_MAX_TIME_100NS = INT64_MAX / 800;
constexpr int64_t VEK_MUX_MAX_TICKS = VEK_MUX_MAX_TIME_100NS / 10 * 27;

// Appends a copy of the block to the stream's queue and runs the pump, under the lock.
// 0, or 1 after a reported failure.
int32_t mux_queue_block(vek_mux_instance* m, vek_stream_instance* s, const vek_block_info* b);
// The pump's part for one stream, without the write step: pushes the stream's queued blocks
// into its parser manager as far as it has room (lock held). 0, or 1 after a reported failure.
int32_t mux_push_queued(vek_mux_instance* m, vek_stream_instance* s);
// After a stream's parser manager has published its last results (end of input): registers the
// stream if its description came only now, builds its track header and starts the container
// when that completes the set (lock held). 0, or 1 after a reported failure.
int32_t mux_settle_stream(vek_mux_instance* m, vek_stream_instance* s);
// vekMuxDone without abort, before the flush: pushes every block that the host announced and
// that still waits for room in its stream's buffer, ending the streams that have nothing queued
// so that the write loop can make that room. 0, or 1 when queued bytes could not be taken
// (reported).
int32_t mux_take_queued_input(vek_mux_instance* m);

#endif  // MUX_INTAKE_H
