/*
 * Scans numbers and clock times from cue text, converts them to 100-ns units and finds where UTF-8
 * text can be cut. SubtitleScanClock reads its fields through SubtitleScanInt, and its result is
 * meant for SubtitleTime100ns, as the SRT reader uses it. Nothing is kept between calls; the
 * scanners advance the caller's pointer.
 */
#include "subtitles/subtitle_text.h"

// The pointer and the value change only on success.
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
  // Saturated fields can reach 2^62, so the sum needs 128 bits for the range check to see its true
  // size.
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
  // Cutting the three bytes of "aé" at 2 finds a continuation byte there, steps back to 1 and
  // keeps "a".
  while (n > 0 && back < 4 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) {
    --n;
    ++back;
  }
  // Four continuation bytes in a row are not UTF-8, so the cut stays at max.
  return back < 4 ? n : max;
}

bool SubtitleScanClock(const char** p, char fractionSeparator, bool partial, int64_t v[4]) {
  const char separators[3] = {':', ':', fractionSeparator};
  v[0] = v[1] = v[2] = v[3] = 0;
  for (int i = 0; i < 4; ++i) {
    // With partial set, "1:30" succeeds as 1 hour 30 minutes and the other fields stay 0.
    if (!SubtitleScanInt(p, &v[i])) return partial;
    if (i < 3) {
      if (**p != separators[i]) return partial;
      ++*p;
    }
  }
  return true;
}

size_t SubtitleUtf8Length(const uint8_t* p, size_t n) {
  const uint8_t c = p[0];
  if (c < 0x80) return 1;
  size_t len = 0;
  uint32_t min = 0;
  uint32_t cp = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2, min = 0x80, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  if (len > n) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[i] & 0x3F);
  }
  // Rejects overlong forms, surrogates and values past the Unicode range: C0 80 decodes to 0,
  // below the two-byte minimum of 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}
