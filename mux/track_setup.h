// The input pump's calls of the track-header builders: each reads what the stream's parser
// manager has reported (stream description, first access unit), hands it to the builder of its
// kind and files the result in the stream record.
#ifndef MUX_TRACK_SETUP_H
#define MUX_TRACK_SETUP_H

#include <cstdint>

struct vek_stream_instance;

// Each: 0 when nothing failed (the header is ready, format_ready set, or there is nothing to
// read yet), 1 after a reported failure.
uint32_t mux_setup_video_format(vek_stream_instance* s);
uint32_t mux_setup_audio_format(vek_stream_instance* s);
uint32_t mux_setup_subtitle_format(vek_stream_instance* s);

#endif  // MUX_TRACK_SETUP_H
