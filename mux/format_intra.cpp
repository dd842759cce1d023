/*
 * Describes intra-frame video tracks: a type test, a compression code chosen by stream type, and a
 * record filled from the stream description once a frame rate is known. A code of 0 stands for a
 * type not served here. mux_setup_intra_format returns early without touching the record when the
 * rate rule fails.
 */
#include "mux/format_intra.h"

#include "vekmux/vekmux.h"

bool mux_is_intra_video(int32_t type) {
  return type == VEK_STREAM_TYPE_DV || type == VEK_STREAM_TYPE_VC3 || type == VEK_STREAM_TYPE_J2K;
}

uint32_t mux_intra_fourcc(const init_struct& init) {
  switch (init.stream_type) {
    case VEK_STREAM_TYPE_DV:
      // Format kinds: 1 and 2 25 Mb/s, 3 50 Mb/s, 4 and 5 high definition.
      return init.dv_format >= 4   ? MuxFourCC('d', 'v', 'h', 'd')
             : init.dv_format == 3 ? MuxFourCC('d', 'v', '5', '0')
                                   : MuxFourCC('d', 'v', 's', 'd');
    case VEK_STREAM_TYPE_VC3:
      return MuxFourCC('A', 'V', 'd', 'n');
    case VEK_STREAM_TYPE_J2K:
      return MuxFourCC('M', 'J', '2', 'C');
    default:
      return 0;
  }
}

// in.init must not be null: it is read without a check.
void mux_setup_intra_format(const MuxVideoInput& in, MuxVideoOutput* out) {
  const init_struct& init = *in.init;
  MuxFrameRateSources sources = in.rate_sources;
  // DV states its rate as one of the frame-rate codes.
  if (sources.frame_rate_code == 0) sources.frame_rate_code = init.frame_rate_code;
  sources.stream_frame_duration = init.frame_duration;
  sources.stream_frame_duration_valid = init.frame_duration_valid;
  uint32_t rate = 0, scale = 0;
  if (!mux_frame_rate_rule(sources, &rate, &scale)) return;
  L1VideoFormat* f = out->format;
  mux_fill_video_format(rate, scale, init, mux_intra_fourcc(init), f);
  f->interlaced = init.stream_type == VEK_STREAM_TYPE_VC3 && !init.progressive ? 1 : 0;
  // Display aspect: 2 is 4:3, 3 is 16:9; otherwise square pixels.
  f->displayHeight = init.height;
  // The product comes before the division, so integers suffice: 576 lines at 4:3 give 768, and 480
  // lines at 16:9 give 853 with the fraction dropped.
  f->displayWidth = init.aspect_ratio == 2   ? init.height * 4 / 3
                    : init.aspect_ratio == 3 ? init.height * 16 / 9
                                             : init.width;
}
