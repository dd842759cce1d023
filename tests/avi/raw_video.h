// Raw video for the AVI writer tests: the format of 24-bit pictures at 25 frames per second,
// and one block written to the title or to the menu section being written.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/l1_module.h"

namespace avitest {

inline L1VideoFormat RawVideo(uint32_t width, uint32_t height) {
  L1VideoFormat v{};
  v.recordType = L1_VIDEO_FORMAT_TYPE;
  v.rate = 25;
  v.scale = 1;
  v.width = width;
  v.height = height;
  v.bitsPerPixel = 24;
  v.imageSize = width * height * 3;
  return v;
}

inline QuorError WriteBlock(const L1ModuleFunctions& f, L1Handle h, bool menu, int type, int stream,
                            const std::vector<uint8_t>& data, uint32_t flags) {
  L1Block b{};
  b.data = const_cast<uint8_t*>(data.data());
  b.size = static_cast<uint32_t>(data.size());
  b.bufferSize = b.size;
  b.flags = flags;
  return menu ? f.WriteNextMenuBlock(h, type, stream, &b) : f.WriteNextBlock(h, type, stream, &b);
}

}  // namespace avitest
