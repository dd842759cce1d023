// Program-stream input: the input front end cuts a program stream into its PES packets and its
// demultiplexer (input/manager/pes_demux.h) hands each payload to a parser manager of its own
// per elementary stream; the muxer makes each of those a stream of the program stream's title
// (a child), which is probed and parsed like any elementary-stream input and becomes a track.
// The program stream itself is no track.
#ifndef MUX_PROGRAM_STREAM_H
#define MUX_PROGRAM_STREAM_H

#include <cstdint>

#include "mux/ps_hooks.h"

struct vek_mux_instance;
struct vek_stream_instance;

// The program stream's bytes that are read before its set of elementary streams is taken as
// complete (its end completes it earlier).
constexpr uint64_t kProgramStreamSettleBytes = 1u << 20;

// Lets the program stream's demultiplexer hand on the PES packets its parser manager has cut
// to its children, each elementary stream of a kind the muxer carries (MPEG video, MPEG audio,
// AC-3, DTS and DVD LPCM in private stream 1) becoming a child until the output's tracks are
// set; other packets are read out and dropped, their streams reported as left out. Stops at a
// packet whose child has no room (it waits in the program stream's ring). After the program
// stream's end, its children end once all was handed on. The caller lets each child parse
// what it got. 0, or 1 after a reported failure.
int32_t mux_ps_route(vek_mux_instance* m, vek_stream_instance* ps);

// True once the program stream's elementary streams are all known (the container waits for
// that).
bool mux_ps_settled(const vek_stream_instance* ps);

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
