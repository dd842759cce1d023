// The SBR probe over arbitrary bytes taken as an ADTS frame: it must end, read nothing past the
// bytes and answer 0 or 1. The sampling frequency index is forced to the walked range half of
// the time, so that most inputs reach the element walk.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mux/sbr_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) size = 4096;
  std::vector<uint8_t> frame(data, data + size);
  if (size >= 3 && (data[0] & 1)) {
    frame[2] = static_cast<uint8_t>((frame[2] & 0xC3) | (6 + (data[0] >> 1) % 10) << 2);
  }
  uint64_t end = 0;
  uint32_t found = aac_sbr_probe_walk(frame.data(), static_cast<uint32_t>(frame.size()), &end);
  if (found > 1 || aac_sbr_probe(frame.data(), static_cast<uint32_t>(frame.size())) != found) {
    std::abort();
  }
  return 0;
}
