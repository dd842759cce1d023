// The subsetter over arbitrary font bytes and keep lists. Input: one byte of options
// (format, list kind, layout option, cmap encoding, caller buffer), one byte n, n
// big-endian 16-bit keep-list entries, then the font.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fonts/sfnt_subset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t options = data[0];
  const size_t n = data[1] % 64;
  if (size < 2 + 2 * n) return 0;
  std::vector<uint16_t> list(n);
  for (size_t i = 0; i < n; ++i) list[i] = static_cast<uint16_t>(data[2 + 2 * i] << 8 | data[3 + 2 * i]);
  // An exact-size copy, so that any read past the end is caught.
  const size_t fontSize = size - 2 - 2 * n;
  if (fontSize == 0) return 0;
  std::vector<uint8_t> font(data + 2 + 2 * n, data + size);
  const uint16_t format = options % 3;
  const uint16_t listKind = (options & 0x04) ? SFNT_LIST_GLYPHS : 0;
  const uint16_t layout = (options & 0x08) ? SFNT_LAYOUT_DROP : 0;
  const uint16_t encoding = (options & 0x10) ? 10 : 0xFFFF;
  // Half the runs write into a caller buffer, which must never be grown or freed.
  std::vector<uint8_t> mine((options & 0x20) ? fontSize : 0);
  uint8_t* out = mine.empty() ? nullptr : mine.data();
  uint32_t outSize = static_cast<uint32_t>(mine.size()), length = 0;
  uint8_t* keep = nullptr;
  uint16_t glyphCount = 0;
  const uint16_t code = SfntSubset(font.data(), static_cast<uint32_t>(fontSize), &out, &outSize,
                                   &length, format, 1033, 3, encoding, listKind, list.data(),
                                   static_cast<uint16_t>(n), realloc, (options & 0x40) ? nullptr : free,
                                   0, 0, &keep, &glyphCount, layout);
  if (code == 0) {
    if (length > fontSize) __builtin_trap();
    if (!mine.empty() && out != mine.data()) __builtin_trap();
    if (keep == nullptr || glyphCount == 0) __builtin_trap();
    // Every byte reported is there to read.
    uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum ^= out[i];
    for (uint32_t i = 0; i < glyphCount; ++i) sum ^= keep[i];
    if (sum == 0x5A && length == 1) __builtin_trap();  // never true: keeps the reads
  }
  if (mine.empty() || out != mine.data()) free(out);
  free(keep);
  return 0;
}
