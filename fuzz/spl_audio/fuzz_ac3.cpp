// AC-3 and E-AC-3: header parse, scan cycle and detector over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/spl_audio/fuzz_driver.h"
#include "spl/ac3/ac3_detector.h"
#include "spl/ac3/ac3_parser.h"
#include "spl/ac3/ac3_stream.h"

// Gives one input to three separate checks that share no parser state, with the header parse
// working on a heap copy of exactly the input's length.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  SPL_AC3::AC3Hdr h;
  h.Parse(copy.data(), static_cast<uint32_t>(copy.size()));
  vekfuzz::DetectBoth<SPL_AC3::AC3StreamDescriptor>(data, size);
  // Seven-byte pieces cut a 20-byte input into 7, 7 and 6.
  for (size_t piece : {size_t{4096}, size_t{7}}) {
    vekfuzz::ScanInPieces<SPL_AC3::AC3Parser, SPL_AC3::AC3ParserConsumer, SPL_AC3::AC3Stream>(
        data, size, piece);
  }
  return 0;
}
