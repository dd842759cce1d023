// Track headers of the intra-frame video codecs (DV, VC-3, JPEG 2000): their frames travel
// whole, one per access unit, under a Video for Windows compression code.
#ifndef MUX_FORMAT_INTRA_H
#define MUX_FORMAT_INTRA_H

#include <cstdint>

#include "mux/format_video.h"

// True for the stream types this builder serves.
bool mux_is_intra_video(int32_t stream_type);
// The compression code of an intra-frame stream ('dvsd', 'dv50', 'dvhd', 'AVdn', 'MJ2C').
uint32_t mux_intra_fourcc(const init_struct& init);
// Fills the record from the stream description; leaves the compression code 0 when no frame
// rate is known (the caller then reports the stream as unknown).
void mux_setup_intra_format(const MuxVideoInput& in, MuxVideoOutput* out);

#endif  // MUX_FORMAT_INTRA_H
