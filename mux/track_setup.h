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

// Before a PCM stream of a video-locked type (frames of one video frame each) is identified:
// gives its parser manager the video frame-rate code, the host's (a sequence-header message
// on the stream) or else that of the first video stream of its title that states one. 0 when
// the stream can be identified or has to wait for its title's video streams; 1 after a
// reported failure (a PCM type without framing rules, a format that cannot be framed, a
// title whose identified streams state no video rate).
uint32_t mux_pcm_prepare(vek_stream_instance* s);

// The video frame-rate code (1 to 9: 24000/1001, 24, 25, 30000/1001, 30, 50, 60000/1001, 60,
// 48) of a frame duration in 100-ns units; 0 when it is none of them.
uint32_t mux_rate_code_of_duration(int64_t duration);

#endif  // MUX_TRACK_SETUP_H
