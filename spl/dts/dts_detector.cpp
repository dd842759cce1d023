/*
 * Decides whether raw bytes hold a DTS core or a DTS-HD stream by parsing frames from the first
 * sync on. Each Detect wraps its DetectImpl and turns an exception into "not detected". The core
 * detector leaves the walk to FollowFrameRun, while the DTS-HD one checks the frame spacing
 * itself.
 */
#include "spl/dts/dts_detector.h"

#include "spl/base/spl_frame_run.h"
#include "spl/dts/dts_parser.h"

namespace SPL_DTS {

bool DTSStreamDescriptor::Detect(const uint8_t* data, uint32_t size, bool moreInput) {
  try {
    return DetectImpl(data, size, moreInput);
  } catch (...) {
    return false;
  }
}

bool DTSStreamDescriptor::DetectImpl(const uint8_t* data, uint32_t size, bool moreInput) {
  DTSParser parser;
  parser.SetBuffer(data, size);
  if (!SPL::FollowFrameRun(
          parser, header, moreInput, [](const DTSHdr& h) { return h.GetFrameLength(); },
          [](const DTSHdr& a, const DTSHdr& b) { return !DTSHdr::FormatDiffers(a, b); })) {
    return false;
  }
  detected = 1;
  return true;
}

bool DTSHDStreamDescriptor::Detect(const uint8_t* data, uint32_t size, bool moreInput) {
  try {
    return DetectImpl(data, size, moreInput);
  } catch (...) {
    return false;
  }
}

bool DTSHDStreamDescriptor::DetectImpl(const uint8_t* data, uint32_t size, bool moreInput) {
  DTSHDParser parser;
  parser.SetBuffer(data, size);
  DTSHDFrame scratch;
  const uint8_t* first = nullptr;
  for (;;) {
    first = parser.FindNextSync();
    if (!first) return false;
    if (scratch.Parse(first, static_cast<uint32_t>(parser.GetRemaining()))) break;
    // A frame cut off by the end of the buffer ends the search; a malformed one only moves it on
    // to the next sync.
    if (scratch.NeedsMoreData()) return false;
  }
  bool anySubstream = false;
  for (const DTSHDSubStreamHeader& s : scratch.substreams) anySubstream |= s.IsValid();
  if (scratch.core.IsValid() && !anySubstream && moreInput) {
    for (uint32_t k = 1; k <= 4; ++k) {
      const uint32_t frameSize = scratch.GetFrameSize();
      // Measured from the first frame: with 1000-byte frames the syncs must lie at 1000, 2000,
      // 3000 and 4000. The size is read anew each round, so a second frame of 1200 bytes fails at
      // 2200 against 2400.
      parser.Advance(frameSize);
      const uint8_t* next = parser.FindNextSync();
      if (!next) return false;
      if (static_cast<uint64_t>(next - first) != uint64_t{frameSize} * k) return false;
      if (!scratch.Parse(next, static_cast<uint32_t>(parser.GetRemaining()))) return false;
    }
  }
  frame = scratch;
  detected = 1;
  return true;
}

}  // namespace SPL_DTS
