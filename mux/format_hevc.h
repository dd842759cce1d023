// HEVC track header: the L1VideoFormat of an HEVC track and its HEVC decoder configuration
// record ('hvcC': a fixed header from the parsed parameter sets and one array each for the
// video, sequence and picture parameter set).
#ifndef MUX_FORMAT_HEVC_H
#define MUX_FORMAT_HEVC_H

#include <cstdint>

#include "mux/format_video.h"

struct hevc_private;

// One array of the record: 0xC0 + type (array_completeness 1), numNalus 1, the unit's length
// and the unit (from its two-byte header to the byte before the next start code). The unit is
// looked for in `data` (see mux_find_nal_unit); when it is not there, `fallback` (a unit from
// its header byte on, or null) is used; without either the array has length 0. Returns the
// array's size (5 + the unit's length), or 0 when it does not fit `capacity`.
uint32_t mux_write_hvcc_array(uint8_t* out, uint32_t capacity, const uint8_t* data, uint32_t size,
                              bool complete, uint8_t nal_unit_type, const uint8_t* fallback,
                              uint32_t fallback_size);

// The whole record (configurationVersion 1, lengthSizeMinusOne 3, three arrays) from the
// parsed parameter sets; each array's unit is looked for in `data` first, and taken from the
// parameter sets' own units when it is not there. Returns its length, 38 + V + S + P, or 0 when
// it does not fit `capacity`.
uint32_t mux_build_hvcc(const uint8_t* data, uint32_t size, bool complete,
                        const hevc_private& sets, uint8_t* out, uint32_t capacity);

// The HEVC branch of mux_build_video_format: 0 when the record was built (format, decoder
// configuration and rewrite flag written), 1 when the stream description has no HEVC
// parameter sets, no frame rate is known or the record does not fit (nothing written).
uint32_t mux_setup_hevc_format(const MuxVideoInput& in, MuxVideoOutput* out);

#endif  // MUX_FORMAT_HEVC_H
