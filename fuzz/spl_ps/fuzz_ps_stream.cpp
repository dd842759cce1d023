// Program-stream structures and the program-stream scanning chain over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "spl/ps/ps_headers.h"
#include "spl/ps/ps_stream.h"
#include "tests/spl/base/scan_cycle.h"

// Tries the pack header, system header, map and CRC check each at the input's first byte, ignoring
// their answers, then scans the same heap copy in pieces sized by that byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> buf(data, data + size);
  const uint8_t* p = buf.empty() ? nullptr : buf.data();
  const int32_t n = static_cast<int32_t>(size);
  SPL_PS::PSPackHeader pack;
  pack.Parse(p, n);
  SPL_PS::PSHdrSysPack sys;
  sys.Parse(p, n);
  SPL_PS::PSMap map;
  map.Parse(p, n);
  SPL_TS::CheckCRC32(p, n);
  if (size >= 4) {
    SPL_PS::PSProgramStreamParser parser;
    SPL_PS::PSProgramStreamParserConsumer consumer;
    SPL_PS::PSPESStream stream;
    // Sizes run from 1 to 1021 bytes; a first byte of 10 gives 41.
    vektest::RunScanCycle(parser, consumer, stream, buf.data(), buf.size(), 1 + data[0] * 4);
  }
  return 0;
}
