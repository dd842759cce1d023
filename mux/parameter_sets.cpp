#include "mux/parameter_sets.h"

#include <cstring>

namespace {

uint32_t Be16(const uint8_t* p) {
  return uint32_t{p[0]} << 8 | p[1];
}

// Walks `count` units of a record, each a 16-bit length and its bytes, from *at; true when one
// equals nal[0, n). *at ends behind the last unit read; false with *at = size when cut short.
bool ListHolds(const uint8_t* c, uint32_t size, uint32_t* at, uint32_t count, const uint8_t* nal,
               uint32_t n, bool* found) {
  for (uint32_t i = 0; i < count; ++i) {
    if (*at + 2 > size) return false;
    const uint32_t len = Be16(c + *at);
    *at += 2;
    if (len > size - *at) return false;
    if (len == n && std::memcmp(c + *at, nal, n) == 0) *found = true;
    *at += len;
  }
  return true;
}

}  // namespace

bool mux_is_parameter_set(const uint8_t* nal, uint32_t n, bool hevc) {
  if (n == 0) return false;
  if (hevc) {
    const uint8_t type = (nal[0] >> 1) & 0x3F;
    return type >= 32 && type <= 34;
  }
  const uint8_t type = nal[0] & 0x1F;
  return type == 7 || type == 8;
}

bool mux_config_holds(const uint8_t* c, uint32_t size, bool hevc, const uint8_t* nal, uint32_t n) {
  bool found = false;
  if (hevc) {
    // 22 bytes of header, numOfArrays, then per array: type, numNalus, units.
    if (size < 23) return false;
    uint32_t at = 23;
    for (uint32_t a = 0; a < c[22] && !found; ++a) {
      if (at + 3 > size) return false;
      const uint32_t count = Be16(c + at + 1);
      at += 3;
      if (!ListHolds(c, size, &at, count, nal, n, &found)) return found;
    }
    return found;
  }
  // version, profile, compatibility, level, length size, SPS count, SPSs, PPS count, PPSs.
  if (size < 6 || c[0] != 1) return false;
  uint32_t at = 6;
  if (!ListHolds(c, size, &at, c[5] & 0x1F, nal, n, &found)) return found;
  if (at >= size) return found;
  const uint32_t pps = c[at++];
  ListHolds(c, size, &at, pps, nal, n, &found);
  return found;
}
