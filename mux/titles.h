// Titles, streams, chapters and fonts: what the host declares before any data flows (the
// records in mux/mux_records.h), kept until vekMuxDone, and the registration of one stream as
// a track of the container's current title when the container starts.
#ifndef MUX_TITLES_H
#define MUX_TITLES_H

#include <cstdint>
#include <cstdio>

#include "mux/mux_instance.h"
#include "mux/mux_records.h"
#include "vekmux/vekmux.h"

// Request record of mux_open_input_file.
struct vek_open_request {
  int32_t flags;  // negative: a wide-character name (refused)
  const char* name;
  char* name_copy;  // out
  std::FILE* file;  // out
  uint64_t size;    // out
};

// Body of vekMuxAddTitle: the title index (0..15) or -1.
int32_t mux_add_title(vek_mux_instance* m, const vek_title_settings* settings);
// Body of vekMuxAddStream (input given) and vekMuxAddFile (file name given).
int32_t mux_add_stream(vek_mux_instance* m, const vek_stream_settings* settings,
                       bufstream_tt* input, const char* file_name);
int32_t mux_open_input_file(vek_mux_instance* m, vek_open_request* request);
// The stream kind that settings imply: VEK_KIND_VIDEO, _AUDIO, _SUBTITLE or _NONE.
int mux_kind_of(int32_t stream_type, uint32_t flags);

#endif  // MUX_TITLES_H
