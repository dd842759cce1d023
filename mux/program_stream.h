// Program-stream input: the input front end cuts a program stream into its PES packets (one
// access unit each, its payload marked, with the packet's time and stream ids); the muxer
// hands each packet's payload to a stream of its own per elementary stream (a child of the
// program stream), which is probed and parsed like any elementary-stream input and becomes a
// track. The program stream itself is no track.
#ifndef MUX_PROGRAM_STREAM_H
#define MUX_PROGRAM_STREAM_H

#include <cstdint>

#include "mux/ps_hooks.h"

struct vek_mux_instance;
struct vek_stream_instance;

// The program stream's bytes that are read before its set of elementary streams is taken as
// complete (its end completes it earlier).
constexpr uint64_t kProgramStreamSettleBytes = 1u << 20;

// Hands the PES packets that the program stream's parser manager has cut to its children,
// creating a child for each new elementary stream of a kind the muxer carries (MPEG video,
// MPEG audio, AC-3, DTS and DVD LPCM in private stream 1) until the output starts; other packets are
// read out and dropped. Stops at a packet whose child has no room (it waits in the ring).
// 0, or 1 after a reported failure.
int32_t mux_ps_route(vek_mux_instance* m, vek_stream_instance* ps);

// True once the program stream's elementary streams are all known (the container waits for
// that).
bool mux_ps_settled(const vek_stream_instance* ps);

// After the program stream's input ended and its last packet was cut: routes what is left and
// ends every child whose data all went in (a child with queued blocks ends once they are in).
// 0, or 1 after a reported failure.
int32_t mux_ps_end(vek_mux_instance* m, vek_stream_instance* ps);

// The table through which the intake and the write loop reach the functions above.
extern const MuxProgramStreamHooks kMuxProgramStreamHooks;

// When the output starts: the earliest presentation time among each program stream's tracks
// (over the access units parsed so far) becomes the output's time 0 (mux_output_time).
void mux_ps_take_zero(vek_mux_instance* m);

// When the output starts: gives each track of a program stream its language and name from
// the program stream's texts. Each text is a list of lines separated by '\n': a line "N:TEXT"
// is for the program stream's track N (from 1, in the order of the output's tracks), a line
// without a number for every track that has no line of its own. A line for a track the program
// stream does not have is reported and fails the start (`partial`: only the streams whose track
// header is ready become tracks). 0, or 1 after a reported failure.
int32_t mux_ps_label_tracks(vek_mux_instance* m, bool partial);

#endif  // MUX_PROGRAM_STREAM_H
