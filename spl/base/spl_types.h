// Small value types shared by every codec of the parser library.
#pragma once

#include <cstdint>

namespace SPL {

// Times and durations of the parser library are counted in 100-ns units.
using Time100ns = int64_t;

// Identity of an elementary stream inside a multiplex.
struct StreamKey {
  uint32_t program = 0;
  uint8_t streamId = 0;
  uint8_t subStreamId = 0;
  uint32_t pid = 0;
  uint8_t isTS = 0;

  void Init() {
    program = 0;
    streamId = 0;
    subStreamId = 0;
    pid = 0;
    isTS = 0;
  }
};

}  // namespace SPL
