// JPEG 2000 SIZ parse, detector and scanning chain over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "spl/j2k/j2k.h"
#include "tests/spl/base/scan_cycle.h"

// Parses and detects on an exact-size heap copy, whatever its length, but runs the scan chain only
// on four bytes or more.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> buf(data, data + size);
  const uint8_t* p = buf.empty() ? nullptr : buf.data();
  const uint32_t n = static_cast<uint32_t>(size);
  SPL_J2K::J2kHdrSIZ h;
  h.Parse(p, static_cast<int32_t>(n));
  SPL_J2K::J2kStreamDescriptor d;
  d.Detect(p, n, true);
  d.Reset();
  d.Detect(p, n, false);
  if (size >= 4) {
    SPL_J2K::J2kParser parser;
    SPL_J2K::J2kParserConsumer consumer;
    SPL_J2K::J2kStream stream;
    // The added 1 keeps the piece above zero: a first byte of 0 gives 1, and 255 gives 2041.
    vektest::RunScanCycle(parser, consumer, stream, buf.data(), buf.size(), 1 + data[0] * 8);
  }
  return 0;
}
