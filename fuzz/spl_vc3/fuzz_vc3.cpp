// VC-3 header, detector and scanning chain over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "spl/vc3/vc3.h"
#include "tests/spl/base/scan_cycle.h"

// Parses each input as a header, runs one detector over it twice with a Reset between, then scans
// inputs of four bytes or more in pieces.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> buf(data, data + size);
  const uint8_t* p = buf.empty() ? nullptr : buf.data();
  const uint32_t n = static_cast<uint32_t>(size);
  SPL_VC3::VC3Hdr h;
  h.Parse(p, static_cast<int32_t>(n));
  SPL_VC3::VC3StreamDescriptor d;
  d.Detect(p, n, 1);
  d.Reset();
  d.Detect(p, n, 0);
  if (size >= 4) {
    SPL_VC3::VC3Parser parser;
    SPL_VC3::VC3ParserConsumer consumer;
    SPL_VC3::VC3Stream stream;
    // The first byte sets the piece size, 1 to 2041 bytes: 16 gives 129.
    vektest::RunScanCycle(parser, consumer, stream, buf.data(), buf.size(), 1 + data[0] * 8);
  }
  return 0;
}
