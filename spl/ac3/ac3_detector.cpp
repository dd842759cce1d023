#include "spl/ac3/ac3_detector.h"

#include "spl/ac3/ac3_parser.h"

namespace SPL_AC3 {

bool AC3StreamDescriptor::Detect(const uint8_t* data, uint32_t size, bool moreInput) {
  try {
    return DetectImpl(data, size, moreInput);
  } catch (...) {
    return false;
  }
}

bool AC3StreamDescriptor::DetectImpl(const uint8_t* data, uint32_t size, bool moreInput) {
  AC3Parser parser;
  parser.SetBuffer(data, size);
  const uint8_t* current = nullptr;
  for (;;) {
    current = parser.FindNextSync();
    if (!current) return false;
    if (header.Parse(current, static_cast<uint32_t>(parser.GetRemaining()))) break;
  }
  AC3Hdr second;
  int matches = 0;
  for (;;) {
    parser.Advance(header.frameSize);
    const uint8_t* next = parser.FindNextSync();
    if (!next) return false;
    if (moreInput && next != current + header.frameSize) return false;
    int32_t remaining = parser.GetRemaining();
    if (!second.Parse(next, static_cast<uint32_t>(remaining))) return false;
    if (!AC3Hdr::FormatMatches(header, second)) {
      if (moreInput) return false;
    } else {
      ++matches;
      if (matches > 5 || remaining < 2 * static_cast<int32_t>(header.frameSize)) {
        detected = 1;
        return true;
      }
    }
    header = second;
    current = next;
  }
}

}  // namespace SPL_AC3
