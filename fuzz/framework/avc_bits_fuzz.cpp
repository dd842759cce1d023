// The H.264 bit readers over arbitrary bytes: a parameter-set-like walk of ue, se and u reads
// that advances by the reported bits until the buffer is used up; then the same bytes as a
// sequence parameter set, parsed both as far as the timing and whole.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/avc_bits.h"
#include "framework/avc_sps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  // An exact-size copy, so that any read past the end is caught.
  std::vector<uint8_t> buf(data, data + size);
  const uint32_t n = static_cast<uint32_t>(size);
  const uint64_t total = static_cast<uint64_t>(n) * 8;
  uint64_t pos = 0;
  for (int step = 0; pos < total && step < 4096; ++step) {
    uint32_t used = 0;
    switch (step % 3) {
      case 0:
        AvcReadUe(buf.data(), n, static_cast<uint32_t>(pos), &used);
        break;
      case 1:
        AvcReadSe(buf.data(), n, static_cast<uint32_t>(pos), &used);
        break;
      default:
        used = buf[step % n] % 65;
        AvcReadU(buf.data(), n, static_cast<uint32_t>(pos), used);
        if (used == 0) used = 1;
    }
    if (used == 0) __builtin_trap();
    pos += used;
  }
  // Reads that start past the end are harmless too.
  uint32_t used;
  AvcReadUe(buf.data(), n, static_cast<uint32_t>(total + 5), &used);
  AvcReadU(buf.data(), n, UINT32_MAX - 3, 64);
  AvcSpsInfo info;
  uint32_t vui = 0;
  AvcParseSpsUnit(buf.data(), n, AvcSpsExtent::kThroughTiming, &info, &vui);
  AvcParseSpsUnit(buf.data(), n, AvcSpsExtent::kWhole, &info, &vui);
  if (vui > n * 8u) __builtin_trap();
  return 0;
}
