// Stand-ins for the input intake, the write loop and file mode until they are part of the
// library: no data is taken, nothing is written, and file mode refuses to run.
#include "mux/mux_instance.h"
#include "mux/mux_pump.h"
#include "mux/titles.h"

uint32_t mux_input_aux_info(bufstream_tt*, uint32_t, uint32_t, void*, uint32_t) {
  return 0;
}

void mux_stream_end_input(vek_stream_instance*) {}

int32_t mux_write_step_locked(vek_mux_instance* m) {
  if (!m->started) return 0;
  return 0;
}

int32_t mux_file_mux(vek_mux_instance* m) {
  mux_error(m, "File muxing is not available in this build.");
  return 1;
}

void mux_stream_release_parser(vek_stream_instance* s) {
  // No parser manager or subscriber is ever made here.
  s->parser_manager = nullptr;
  s->subscriber = nullptr;
}
