// Emulation prevention for hand-built H.264 and H.265 NAL units in tests and benchmarks.
#pragma once

#include <cstdint>
#include <vector>

namespace vektest {

// Appends rbsp to out with an emulation-prevention byte (03) inserted wherever two zero
// bytes would be followed by a byte of 00 to 03.
inline void AppendEscaped(std::vector<uint8_t>& out, const std::vector<uint8_t>& rbsp) {
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
}

}  // namespace vektest
