// MPEG-1/2 video track header and codec private data.
#include "mux/format_mpeg_video.h"

#include <cmath>
#include <cstring>

#include "input/stream_private.h"

// Writes the track header and codec private data of MPEG-1 and MPEG-2 video.
// mux_setup_mpeg_video_format checks the sequence header, picture size, frame rate and private
// data before it writes anything, so a return of 1 leaves the output untouched. The display size
// comes last, from the width and height just filled in; the height stays as coded and the width
// alone is stretched.
void mux_mpeg_video_display_size(bool mpeg2, uint32_t aspect_code, double pel_aspect_ratio,
                                 uint32_t width, uint32_t height, uint32_t* display_width,
                                 uint32_t* display_height) {
  *display_width = width;
  *display_height = height;
  double w = width;
  if (mpeg2) {
    static const double kShapes[5] = {0, 0, 4.0 / 3.0, 16.0 / 9.0, 2.21};
    // A height of 576 with code 3 gives 576 * 16 / 9 = 1024.
    if (aspect_code >= 2 && aspect_code <= 4) w = height * kShapes[aspect_code];
  } else if (aspect_code >= 2 && aspect_code <= 14 && pel_aspect_ratio > 0) {
    w = width / pel_aspect_ratio;
  }
  // A result below 1 or too large for 32 bits leaves the coded width in place.
  if (w >= 1 && w < 4294967295.0) *display_width = static_cast<uint32_t>(std::lround(w));
}

uint32_t mux_setup_mpeg_video_format(const MuxVideoInput& in, MuxVideoOutput* out) {
  if (!in.init->header || !in.init->header->mpeg_video.valid) return 1;
  const stream_private& desc = *in.init->header;
  const mpeg_video_private& seq = desc.mpeg_video;
  // A picture without a size is no track a player can show.
  if (in.init->width == 0 || in.init->height == 0) return 1;
  MuxFrameRateSources sources = in.rate_sources;
  // A code given by the caller wins over the stream's own.
  if (sources.frame_rate_code == 0) sources.frame_rate_code = in.init->frame_rate_code;
  sources.stream_frame_duration = in.init->frame_duration;
  sources.stream_frame_duration_valid = in.init->frame_duration_valid;
  uint32_t rate = 0, scale = 0;
  if (!mux_frame_rate_rule(sources, &rate, &scale)) return 1;
  const uint32_t size = static_cast<uint32_t>(desc.codec_private.size());
  if (size == 0 || size > out->decoder_config_capacity || !out->decoder_config) return 1;
  std::memcpy(out->decoder_config, desc.codec_private.data(), size);
  out->decoder_config_size = size;
  out->rewrite_payload = 0;

  const bool mpeg2 = in.init->stream_type == 3;
  L1VideoFormat* f = out->format;
  mux_fill_video_format(rate, scale, *in.init, mpeg2 ? MUX_FOURCC_MPG2 : MUX_FOURCC_MPG1, f);
  // Without a valid sequence extension the track counts as progressive, as MPEG-1 does.
  f->interlaced = mpeg2 && seq.extension_valid && !seq.progressive_sequence ? 1 : 0;
  mux_mpeg_video_display_size(mpeg2, seq.aspect_ratio_information, seq.pel_aspect_ratio,
                              f->width, f->height, &f->displayWidth, &f->displayHeight);
  return 0;
}
