// Metadata tags that container-less audio streams carry around their frames: an ID3v2 tag
// (usually in front, its footer flag honoured; an extended header lies inside its size), an
// ID3v1 tag ("TAG", 128 bytes, at the end) and an APEv2 tag ("APETAGEX" header or footer). A
// parser that meets one steps over it whole, so that no byte of it is taken for a frame.
#pragma once

#include <cstdint>

namespace SPL {

// A tag found at a sync point: its length in bytes from the sync point. The length may run
// past the end of the input (a damaged tag); the reader then stops at the end.
struct MetadataTag {
  uint64_t size = 0;
};

enum class TagScan { kNone, kNeedMore, kTag };

// True when the two bytes at p may begin a tag (the first test of a scan).
inline bool MayStartTag(const uint8_t* p) {
  return (p[0] == 'I' && p[1] == 'D') || (p[0] == 'T' && p[1] == 'A') ||
         (p[0] == 'A' && p[1] == 'P');
}

// Reads the tag that begins at p, with `avail` bytes readable: kTag with its size, kNeedMore
// when its header is cut off by the end of the bytes, kNone when no tag begins there.
TagScan ReadTagAt(const uint8_t* p, uint32_t avail, MetadataTag* tag);

}  // namespace SPL
