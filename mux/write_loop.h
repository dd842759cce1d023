// Container start and write loop: registers every ready stream as a track and starts the
// container's interleaver, then, step by step, hands the container the access units of the
// stream it asks for, rewritten into the form it carries.
#ifndef MUX_WRITE_LOOP_H
#define MUX_WRITE_LOOP_H

#include <cstdint>

#include "framework/l1_module.h"
#include "input/input_records.h"
#include "mux/mux_instance.h"

struct vek_stream_instance;

// Reads the count consecutive access units of a block out of the stream's ring, rewrites them
// and submits them as stream `number`. 0, or 1 after a reported failure.
int32_t mux_write_au(vek_stream_instance* s, L1Block* block, int number, const au_struct* aus,
                     int count);

// The largest output the start-code conversions can give for `size` input bytes: every NAL
// unit behind a three-byte start code grows by one byte.
uint64_t mux_length_output_bound(uint32_t size);
// Start codes to 4-byte big-endian lengths over data[0, size) into out (capacity bytes). H.264
// drops SPS and PPS units unless keep_parameter_sets; the general form keeps every unit. False
// when the output would not fit (nothing more is written).
bool mux_h264_annexb_to_length(const uint8_t* data, uint32_t size, bool keep_parameter_sets,
                               uint8_t* out, uint64_t capacity, uint32_t* out_length);
bool mux_annexb_to_length(const uint8_t* data, uint32_t size, uint8_t* out, uint64_t capacity,
                          uint32_t* out_length);

// 27 MHz ticks to 100-ns units (t / 2.7, truncated toward zero); INT64_MAX for a value that is
// not a number or does not fit 64 bits.
int64_t mux_ticks_to_100ns(double t);

#endif  // MUX_WRITE_LOOP_H
