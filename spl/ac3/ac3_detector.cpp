/*
 * Detects AC-3 by following a run of frames, each located by the previous frame's size and
 * compared for format.
 */
#include "spl/ac3/ac3_detector.h"

#include "spl/ac3/ac3_parser.h"
#include "spl/base/spl_frame_run.h"

namespace SPL_AC3 {

bool AC3StreamDescriptor::Detect(const uint8_t* data, uint32_t size, bool moreInput) {
  try {
    // An exception from the scan counts as not detected.
    return DetectImpl(data, size, moreInput);
  } catch (...) {
    return false;
  }
}

bool AC3StreamDescriptor::DetectImpl(const uint8_t* data, uint32_t size, bool moreInput) {
  AC3Parser parser;
  parser.SetBuffer(data, size);
  if (!SPL::FollowFrameRun(
          parser, header, moreInput, [](const AC3Hdr& h) { return uint32_t{h.frameSize}; },
          [](const AC3Hdr& a, const AC3Hdr& b) { return AC3Hdr::FormatMatches(a, b); })) {
    return false;
  }
  // Set only once the run is accepted.
  detected = 1;
  return true;
}

}  // namespace SPL_AC3
