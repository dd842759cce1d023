// The glyph compactor and the font-subset driver over arbitrary bytes. Input: one byte of
// options, one byte n, n bytes of subtitle text (an SRT file the driver reads), then the
// font. The compactor runs on the font as it is (keep map from the options) and on the
// driver's path (plain subset, then compaction); nothing may read or write outside the
// buffers, and a refused font must be left as it was.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/font_subset_driver.h"
#include "fonts/sfnt_compact.h"

namespace {

const std::string& ScratchSrt() {
  static const std::string path = "/tmp/vek_font_compact_fuzz_" + std::to_string(getpid()) + ".srt";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t options = data[0];
  const size_t n = data[1];
  if (size < 2 + n + 12) return 0;
  const uint8_t* text = data + 2;
  std::vector<uint8_t> font(data + 2 + n, data + size);

  // The compactor straight on the bytes: glyph count from the options or from maxp.
  {
    std::vector<uint8_t> work = font;
    uint16_t glyphs = static_cast<uint16_t>(1 + (options & 0x3F));
    const uint16_t numTables = static_cast<uint16_t>(work[4] << 8 | work[5]);
    for (uint32_t i = 0; i < numTables && 12 + 16 * (i + 1) <= work.size(); ++i) {
      const uint8_t* e = work.data() + 12 + 16 * i;
      if (std::memcmp(e, "maxp", 4) != 0) continue;
      const uint32_t off = static_cast<uint32_t>(e[8] << 24 | e[9] << 16 | e[10] << 8 | e[11]);
      if (off + 6ull <= work.size() && (options & 0x40))
        glyphs = static_cast<uint16_t>(work[off + 4] << 8 | work[off + 5]);
    }
    std::vector<uint8_t> keep(glyphs ? glyphs : 1);
    for (size_t g = 0; g < keep.size(); ++g) keep[g] = (g < 3 || ((g * 7 + options) & 3) == 0);
    uint32_t length = static_cast<uint32_t>(work.size());
    const int16_t r = SfntCompactGlyphs(work.data(), &length, keep.data(), 0, glyphs);
    if (r != 0 && (length != font.size() || work != font)) __builtin_trap();
    if (length > font.size()) __builtin_trap();
  }

  // The driver: the text as a subtitle file, the font, a budget from the options.
  FILE* f = std::fopen(ScratchSrt().c_str(), "wb");
  if (!f) return 0;
  std::fwrite(text, 1, n, f);
  std::fclose(f);
  const uint32_t capacity = (options & 0x80) ? static_cast<uint32_t>(font.size()) : 4096;
  std::vector<uint8_t> out(capacity);
  uint32_t outSize = capacity, start = 0;
  uint64_t first = 0, last = 0;
  const uint32_t budget = (options & 0x20) ? capacity / 2 : 0;
  const int32_t r = FontSubsetForSubtitles(ScratchSrt().c_str(), 0, budget, &start, font.data(),
                                           static_cast<uint32_t>(font.size()), out.data(), &outSize,
                                           &first, &last, nullptr, nullptr);
  if (r >= 0 && (outSize == 0 || outSize > capacity || (budget && outSize > budget))) __builtin_trap();
  if (r < 0 && outSize != 0) __builtin_trap();
  std::remove(ScratchSrt().c_str());
  return 0;
}
