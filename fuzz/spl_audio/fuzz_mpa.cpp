// MPEG audio: header parse, scan cycle and detector over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/spl_audio/fuzz_driver.h"
#include "spl/mpa/aes_detector.h"
#include "spl/mpa/aes_parser.h"
#include "spl/mpa/aes_stream.h"

// Parses one header at the first byte of the input, then lets the detector and the scan chain each
// start afresh on the same bytes, whatever that parse answered.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  SPL_AES::AESHdr h;
  h.Parse(copy.data(), static_cast<uint32_t>(copy.size()));
  vekfuzz::DetectBoth<SPL_AES::AESStreamDescriptor>(data, size);
  // ScanInPieces builds new parser objects for each piece size.
  for (size_t piece : {size_t{4096}, size_t{7}}) {
    vekfuzz::ScanInPieces<SPL_AES::AESParser, SPL_AES::AESParserConsumer, SPL_AES::AESStream>(
        data, size, piece);
  }
  return 0;
}
