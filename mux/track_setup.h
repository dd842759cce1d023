// Track setup: the calls of the track-header builders (declared in mux/mux_stages.h) read what
// the stream's parser manager has reported (stream description, first access unit), hand it
// to the builder of its kind and file the result in the stream record.
#ifndef MUX_TRACK_SETUP_H
#define MUX_TRACK_SETUP_H

#include <cstdint>

struct vek_stream_instance;

// The video frame-rate code (1 to 9: 24000/1001, 24, 25, 30000/1001, 30, 50, 60000/1001, 60,
// 48) of a frame duration in 100-ns units; 0 when it is none of them.
uint32_t mux_rate_code_of_duration(int64_t duration);

#endif  // MUX_TRACK_SETUP_H
