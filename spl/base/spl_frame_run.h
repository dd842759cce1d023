// Detection shared by the codecs whose frames carry their own length: the check that a
// run of frames of one format follows the first header found in a buffer.
#pragma once

#include <cstdint>

namespace SPL {

// Scans `parser` (already given its buffer) for the first sync point whose header parses
// into `header`, then follows the frames from there: each frame's length (frameLength of
// the header before it) must lead to the next sync point, and each next header must parse.
// True after six further frames of the same format (sameFormat) or when a frame of the same
// format is followed by less than two frame lengths. With moreInput set, a gap between
// frames or a change of format ends the check with false; without it both are followed.
// `header` holds the last header accepted when the check ends.
template <class Parser, class Hdr, class FrameLength, class SameFormat>
bool FollowFrameRun(Parser& parser, Hdr& header, bool moreInput, FrameLength frameLength,
                    SameFormat sameFormat) {
  const uint8_t* current = nullptr;
  for (;;) {
    current = parser.FindNextSync();
    if (!current) return false;
    if (header.Parse(current, static_cast<uint32_t>(parser.GetRemaining()))) break;
  }
  Hdr second;
  int matches = 0;
  for (;;) {
    const uint32_t length = frameLength(header);
    parser.Advance(length);
    const uint8_t* next = parser.FindNextSync();
    if (!next) return false;
    if (moreInput && next != current + length) return false;
    int32_t remaining = parser.GetRemaining();
    if (!second.Parse(next, static_cast<uint32_t>(remaining))) return false;
    if (sameFormat(header, second)) {
      ++matches;
      if (matches > 5 || remaining < 2 * static_cast<int32_t>(length)) return true;
    } else if (moreInput) {
      return false;
    }
    header = second;
    current = next;
  }
}

}  // namespace SPL
