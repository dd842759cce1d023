// DTS core and DTS-HD: header, substream and frame parses, scan cycles and detectors over
// arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/spl_audio/fuzz_driver.h"
#include "spl/dts/dts_detector.h"
#include "spl/dts/dts_parser.h"
#include "spl/dts/dts_stream.h"

// Parses the input from its first byte as three kinds of header, then runs the detector and scan
// chain of both the core and the HD classes. Each check builds its own objects, so a rejected
// parse does not stop the later ones.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  const uint32_t n = static_cast<uint32_t>(copy.size());
  SPL_DTS::DTSHdr h;
  h.Parse(copy.data(), n);
  SPL_DTS::DTSHDSubStreamHeader s;
  s.Parse(copy.data(), n);
  SPL_DTS::DTSHDFrame f;
  // The getters run only on a frame whose parse succeeded, and their results are dropped.
  if (f.Parse(copy.data(), n)) {
    (void)f.GetDuration();
    (void)f.GetSampleRate();
    (void)f.GetFrameSize();
  }
  vekfuzz::DetectBoth<SPL_DTS::DTSStreamDescriptor>(data, size);
  vekfuzz::DetectBoth<SPL_DTS::DTSHDStreamDescriptor>(data, size);
  for (size_t piece : {size_t{4096}, size_t{7}}) {
    vekfuzz::ScanInPieces<SPL_DTS::DTSParser, SPL_DTS::DTSParserConsumer, SPL_DTS::DTSStream>(
        data, size, piece);
    vekfuzz::ScanInPieces<SPL_DTS::DTSHDParser, SPL_DTS::DTSHDParserConsumer, SPL_DTS::DTSHDStream>(
        data, size, piece);
  }
  return 0;
}
