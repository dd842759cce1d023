// The ranges and groups of stream type codes (vek_stream_type) that the input front end and
// the muxer decide by. Two sets of kind ranges exist side by side: the ranges a host's
// declared type falls in (video 2-127, audio 131-258, subtitles and data 261-511), and the
// wider ones by which a stream description or a host format record is read (video 1-128,
// audio 130-259).
#ifndef VEKMUX_INPUT_STREAM_TYPES_H_
#define VEKMUX_INPUT_STREAM_TYPES_H_

#include <cstdint>

#include "vekmux/vekmux.h"

// PCM stream types with framing rules: 201 and 202 (frames of 80 or 160 samples), 203 (a
// 4-byte header in front of each frame), and the video-locked ones, whose frames follow the
// frame rate of a video stream: 210, 212, 213 (32-byte groups of eight 32-bit channels), 214.
constexpr int32_t kStreamTypePcm201 = 201;
constexpr int32_t kStreamTypePcm202 = 202;
constexpr int32_t kStreamTypePcm203 = 203;
constexpr int32_t kStreamTypePcm210 = 210;
constexpr int32_t kStreamTypePcm212 = 212;
constexpr int32_t kStreamTypePcm213 = 213;
constexpr int32_t kStreamTypePcm214 = 214;

// A declared type of the video range (2-127).
constexpr bool StreamTypeIsVideo(int32_t type) { return type >= 2 && type <= 127; }

// A declared type of the audio range (131-258).
constexpr bool StreamTypeIsAudio(int32_t type) { return type >= 131 && type <= 258; }

// A type of the subtitle and data range (261-511).
constexpr bool StreamTypeIsData(int32_t type) { return type >= 261 && type <= 511; }

// A described or host-format type read as video (1-128).
constexpr bool StreamTypeDescribesVideo(int32_t type) { return type >= 1 && type <= 128; }

// A described or host-format type read as audio (130-259).
constexpr bool StreamTypeDescribesAudio(int32_t type) { return type >= 130 && type <= 259; }

// PCM of any layout (200-259).
constexpr bool StreamTypeIsPcm(int32_t type) {
  return type >= VEK_STREAM_TYPE_PCM_FIRST && type <= VEK_STREAM_TYPE_PCM_LAST;
}

// Binary streams: no parser, every block one unit (260-512).
constexpr bool StreamTypeIsBinary(int32_t type) {
  return type >= VEK_STREAM_TYPE_BINARY_FIRST && type <= VEK_STREAM_TYPE_BINARY_LAST;
}

// The text subtitles the muxer cuts into cues itself: SRT, SSA and ASS (282-284).
constexpr bool StreamTypeIsText(int32_t type) {
  return type >= VEK_STREAM_TYPE_UTF8 && type <= VEK_STREAM_TYPE_ASS;
}

// PCM whose frames follow a video stream's frame rate.
constexpr bool StreamTypeIsPcmVideoLocked(int32_t type) {
  return type == kStreamTypePcm210 || type == kStreamTypePcm212 || type == kStreamTypePcm213 ||
         type == kStreamTypePcm214;
}

// PCM with framing rules: 201-203 and the video-locked types.
constexpr bool StreamTypeIsPcmFramed(int32_t type) {
  return (type >= kStreamTypePcm201 && type <= kStreamTypePcm203) ||
         StreamTypeIsPcmVideoLocked(type);
}

#endif  // VEKMUX_INPUT_STREAM_TYPES_H_
