// The parameter-set search and the AVC and HEVC decoder configuration records over arbitrary
// bytes taken as a first access unit, complete or cut off, into buffers of every size.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "input/stream_private.h"
#include "mux/format_hevc.h"
#include "mux/format_video.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t capacity = data[0] * 4u;
  const bool complete = (data[0] & 1) != 0;
  const uint8_t* unit = data + 1;
  const uint32_t n = static_cast<uint32_t>(size - 1);
  std::vector<uint8_t> out(capacity + 1);

  const uint8_t* sps = nullptr;
  const uint8_t* pps = nullptr;
  uint32_t sps_size = 0, pps_size = 0;
  mux_find_nal_unit(unit, n, complete, MuxNalSyntax::kH264, 7, &sps, &sps_size);
  mux_find_nal_unit(unit, n, complete, MuxNalSyntax::kH264, 8, &pps, &pps_size);
  if (sps && (sps < unit || sps + sps_size > unit + n)) std::abort();
  avc_private parsed;
  uint32_t len = mux_build_avcc(parsed, sps, sps_size, pps, pps_size, out.data(), capacity);
  if (len > capacity) std::abort();

  hevc_private sets;
  sets.vps_nal_unit_type = 32;
  sets.sps_nal_unit_type = 33;
  sets.pps_nal_unit_type = 34;
  sets.pps_unit.assign(unit, unit + (n < 16 ? n : 16));
  len = mux_build_hvcc(unit, n, complete, sets, out.data(), capacity);
  if (len > capacity) std::abort();
  return 0;
}
