#include "subtitles/subtitle_text.h"

bool SubtitleScanInt(const char** p, int64_t* value) {
  const char* s = *p;
  while (SubtitleIsSpace(static_cast<uint8_t>(*s))) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  if (!SubtitleIsDigit(static_cast<uint8_t>(*s))) return false;
  constexpr int64_t kLimit = int64_t{1} << 62;
  int64_t v = 0;
  while (SubtitleIsDigit(static_cast<uint8_t>(*s))) {
    // Saturates at the limit: a longer run of digits is out of any range the callers take.
    v = v <= (kLimit - 9) / 10 ? v * 10 + (*s - '0') : kLimit;
    ++s;
  }
  *value = negative ? -v : v;
  *p = s;
  return true;
}

bool SubtitleTime100ns(int64_t hours, int64_t minutes, int64_t seconds, int64_t fraction,
                       int64_t fractionUnit, uint64_t* out) {
  if (hours < 0 || minutes < 0 || seconds < 0 || fraction < 0) return false;
  const unsigned __int128 t = static_cast<unsigned __int128>(hours) * 36000000000ull +
                              static_cast<unsigned __int128>(minutes) * 600000000ull +
                              static_cast<unsigned __int128>(seconds) * 10000000ull +
                              static_cast<unsigned __int128>(fraction) *
                                  static_cast<uint64_t>(fractionUnit);
  if (t > static_cast<unsigned __int128>(INT64_MAX)) return false;
  *out = static_cast<uint64_t>(t);
  return true;
}

size_t SubtitleUtf8Cut(const char* text, size_t length, size_t max) {
  if (length <= max) return length;
  size_t n = max;
  // Step back over continuation bytes to the lead byte of the sequence that would be split.
  size_t back = 0;
  while (n > 0 && back < 4 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) {
    --n;
    ++back;
  }
  return back < 4 ? n : max;
}

bool SubtitleScanClock(const char** p, char fractionSeparator, bool partial, int64_t v[4]) {
  const char separators[3] = {':', ':', fractionSeparator};
  v[0] = v[1] = v[2] = v[3] = 0;
  for (int i = 0; i < 4; ++i) {
    if (!SubtitleScanInt(p, &v[i])) return partial;
    if (i < 3) {
      if (**p != separators[i]) return partial;
      ++*p;
    }
  }
  return true;
}
