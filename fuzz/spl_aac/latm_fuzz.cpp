// LOAS/LATM over arbitrary bytes: the record parses, both detector modes and the scan cycle
// in two piece sizes must neither crash, overread nor hang.
#include <cstddef>
#include <cstdint>

#include "spl/aac/aac_detector.h"
#include "spl/aac/aac_parser.h"
#include "spl/aac/aac_stream.h"
#include "tests/spl/base/scan_cycle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const uint32_t n = static_cast<uint32_t>(size);
  SPL_AAC::AACAudioSpecificConfig asc;
  asc.Parse(data, n);
  SPL_AAC::AACLATMStreamMuxConfig mux;
  mux.Parse(data, n);
  SPL_AAC::AACPayloadLengthInfo pli;
  pli.Parse(data, n, mux);
  SPL_AAC::AACStreamDescriptor d;
  d.Reset();
  d.DetectLOAS(data, n, true);
  d.Reset();
  d.DetectLOAS(data, n, false);
  std::vector<uint8_t> bytes(data, data + size);
  for (size_t piece : {size_t{4096}, size_t{13}}) {
    vektest::ScanDriver<SPL_AAC::LOASParser, SPL_AAC::LOASParserConsumer, SPL_AAC::LOASStream> drv;
    vektest::PushInPieces(drv, bytes, {piece});
  }
  return 0;
}
