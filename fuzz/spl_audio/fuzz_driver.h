// Runs a codec's scan cycle over fuzzer input cut into pieces, the way the stream input
// front end does (straight over the input, so that a read past its end is seen), and its
// detector with and without more input to come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/spl/base/scan_cycle.h"

namespace vekfuzz {

template <class Parser, class Consumer, class Stream>
void ScanInPieces(const uint8_t* data, size_t size, size_t piece) {
  Parser parser;
  Consumer consumer;
  Stream stream;
  vektest::RunScanCycle(parser, consumer, stream, data, size, piece);
}

template <class Detector>
void DetectBoth(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any read past the end is seen.
  std::vector<uint8_t> copy(data, data + size);
  for (bool more : {true, false}) {
    Detector d;
    d.Reset();
    d.Detect(copy.data(), static_cast<uint32_t>(copy.size()), more);
    Detector e(d);
    (void)e.IsDetected();
  }
}

}  // namespace vekfuzz
