// MPEG-1/2 video track header: the L1VideoFormat of an MPEG-1 or MPEG-2 video track (FourCC
// 'MPG1' or 'MPG2', the frame rate of its frame_rate_code, the display size of its aspect
// code) and its codec private data, the sequence header with its extension as the stream
// description's headers hold them. The payload keeps its start codes.
#ifndef MUX_FORMAT_MPEG_VIDEO_H
#define MUX_FORMAT_MPEG_VIDEO_H

#include <cstdint>

#include "mux/format_video.h"

// Display size of a width x height picture from its aspect_ratio_information: for MPEG-2 the
// display shape (2 4:3, 3 16:9, 4 2.21:1), for MPEG-1 the code's pel aspect ratio (height of a
// pixel over its width, as the sequence header's parse gives it); square pixels for code 1 and
// any code without a shape.
void mux_mpeg_video_display_size(bool mpeg2, uint32_t aspect_code, double pel_aspect_ratio,
                                 uint32_t width, uint32_t height, uint32_t* display_width,
                                 uint32_t* display_height);

// The MPEG-1/2 video branch of mux_build_video_format: 0 when the format and the codec
// private data were written, 1 when the stream description has no MPEG video sequence
// header, the picture has no size, no frame rate is known or the private data do not
// fit (nothing written).
uint32_t mux_setup_mpeg_video_format(const MuxVideoInput& in, MuxVideoOutput* out);

#endif  // MUX_FORMAT_MPEG_VIDEO_H
