// What the intake and the write loop ask of the program-stream splitter
// (mux/program_stream.cpp): they reach it through the instance's table, so that the splitter,
// which builds on them, is not part of what they build on.
#ifndef MUX_PS_HOOKS_H
#define MUX_PS_HOOKS_H

#include <cstdint>

struct vek_mux_instance;
struct vek_stream_instance;

struct MuxProgramStreamHooks {
  // mux_ps_route, mux_ps_take_zero and mux_ps_label_tracks.
  int32_t (*route)(vek_mux_instance* m, vek_stream_instance* ps);
  void (*take_zero)(vek_mux_instance* m);
  int32_t (*label_tracks)(vek_mux_instance* m, bool partial);
};

#endif  // MUX_PS_HOOKS_H
