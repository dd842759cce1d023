// The UTF-8 and UTF-16 decoders over arbitrary bytes, and the encoders over what they decode.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/quor_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // UTF-8: the bytes as a terminated text; at most one code point per byte.
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  std::vector<uint32_t> cps(size + 1);
  const int32_t n = QuorUtf8ToCodePoints(text.data(), cps.data(), cps.size());
  if (n < 0 || static_cast<size_t>(n) > size) __builtin_trap();
  for (int32_t i = 0; i < n; ++i) {
    uint8_t bytes[4];
    uint16_t units[2];
    QuorCodePointToUtf8(static_cast<int32_t>(cps[i]), bytes);
    QuorCodePointToUtf16(static_cast<int32_t>(cps[i]), units);
  }
  // A small capacity stops early without writing past it.
  uint32_t two[2];
  if (QuorUtf8ToCodePoints(text.data(), two, 2) > 2) __builtin_trap();

  // UTF-16: the bytes as terminated 16-bit units.
  std::vector<uint16_t> units(size / 2 + 1, 0);
  if (size >= 2) std::memcpy(units.data(), data, (size / 2) * 2);
  std::vector<uint32_t> out(units.size());
  const int32_t m = QuorUtf16ToCodePoints(units.data(), out.data(), out.size());
  if (m > static_cast<int32_t>(units.size())) __builtin_trap();
  return 0;
}
