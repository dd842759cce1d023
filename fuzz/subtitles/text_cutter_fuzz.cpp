// The muxer's text cutter on arbitrary windows, open and ended, in both formats.
#include <vector>

#include "mux/text_intake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const MuxTextFormat format = (data[0] & 1) ? MuxTextFormat::kSrt : MuxTextFormat::kSsaAss;
  const bool ended = (data[0] & 2) != 0;
  std::vector<MuxTextCue> cues;
  uint32_t consumed = 0;
  mux_text_cut(format, data + 1, static_cast<uint32_t>(size - 1), ended, 0, &cues, &consumed);
  if (consumed > size - 1) __builtin_trap();
  uint32_t last = 0;
  for (const MuxTextCue& c : cues) {
    if (c.end < last || c.end > consumed) __builtin_trap();
    last = c.end;
  }
  return 0;
}
