// DV frame readers, the detector and the scanning chain over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "spl/dv/dv.h"
#include "tests/spl/base/scan_cycle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> buf(data, data + size);
  const uint8_t* p = buf.empty() ? nullptr : buf.data();
  const uint32_t n = static_cast<uint32_t>(size);
  DVVideoInfo v;
  DVAudioInfo a;
  uint32_t ap = 0;
  SPL_DV::ReadFrameInfo(p, n, &v, &a, &ap);
  SPL_DV::DVStreamDescriptor d;
  d.Detect(p, n);
  SPL_DV::DVInfo info;
  info.Parse(p, n);
  // Frames are 120000 bytes or more: repeat the input so that the chain sees several.
  if (size >= 8) {
    std::vector<uint8_t> big;
    while (big.size() < 260000) big.insert(big.end(), buf.begin(), buf.end());
    big[0] = 0x1F;
    big[1] = 0x07;
    big[2] = 0x00;
    SPL_DV::DVParser parser;
    SPL_DV::DVParserConsumer consumer;
    SPL_DV::DVStream stream;
    vektest::RunScanCycle(parser, consumer, stream, big.data(), big.size(), 1 + data[3] * 300);
  }
  return 0;
}
