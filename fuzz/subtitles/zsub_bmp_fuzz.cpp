// The BMP reader on arbitrary images, and the encoder on what it accepts.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "subtitles/zsub.h"

// Decodes the input in two Bmp4Read calls, one for the size and one for the pixels, then encodes
// the result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  uint32_t w = 0, h = 0, need = 0;
  uint8_t palette[16];
  const uint32_t bytes = static_cast<uint32_t>(size);
  // With no pixel buffer, -1 is the answer that goes on; need is capped at 4 MiB before it sizes
  // the allocation.
  if (Bmp4Read(data, bytes, &w, &h, palette, &need, nullptr) != -1 || need > (1u << 22)) return 0;
  std::vector<uint8_t> pixels(need);
  if (Bmp4Read(data, bytes, &w, &h, palette, &need, pixels.data()) != 0) return 0;
  if (w > 2048 || h > 2048) return 0;
  uint8_t cue[ZSUB_HEADER_SIZE] = {};
  // Sizes go in low byte first: width 720 (0x02D0) stores 0xD0, then 0x02.
  cue[27] = static_cast<uint8_t>(w);
  cue[28] = static_cast<uint8_t>(w >> 8);
  cue[29] = static_cast<uint8_t>(h);
  cue[30] = static_cast<uint8_t>(h >> 8);
  const uint8_t alpha[4] = {0, 255, 255, 255};
  uint16_t out = 0;
  uint8_t* packet = nullptr;
  ZsubEncodeFor720(pixels.data(), cue, alpha, &out, &packet, 1);
  std::free(packet);
  return 0;
}
