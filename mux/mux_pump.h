// The pump's entry points: what the public calls, the instance and the stream declarations
// need of the input intake, the write loop and file mode. (The stages call each other through
// mux/mux_stages.h.)
#ifndef MUX_MUX_PUMP_H
#define MUX_MUX_PUMP_H

#include <cstdint>

#include "vekmux/vek_bufstream.h"

struct vek_mux_instance;
struct vek_stream_instance;

// The muxer's message handler, installed in every input stream's aux_info (user_data holds the
// stream record).
uint32_t mux_input_aux_info(bufstream_tt* bs, uint32_t offs, uint32_t id, void* data,
                            uint32_t size);
// Ends the input of a stream whose input was still open at vekMuxDone: the parser manager
// parses what is left and publishes its last access units.
void mux_stream_end_input(vek_stream_instance* s);
// One write step under the instance lock: 0 when the container has not started, else the
// step's result (0 waiting, 1 failure, 2 everything written).
int32_t mux_write_step_locked(vek_mux_instance* m);
// The file-mode loop of vekMuxFileMux: 0 or 1.
int32_t mux_file_mux(vek_mux_instance* m);
// Deletes the stream's parser manager and event subscriber (null members are skipped).
void mux_stream_release_parser(vek_stream_instance* s);

#endif  // MUX_MUX_PUMP_H
