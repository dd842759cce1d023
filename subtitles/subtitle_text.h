// Small text helpers shared by the subtitle readers and the muxer's text intake: ASCII-only
// classification (no locale), scanf-like number scanning that cannot overflow, checked cue
// times, and cutting UTF-8 text on a character boundary.
#ifndef SUBTITLES_SUBTITLE_TEXT_H
#define SUBTITLES_SUBTITLE_TEXT_H

#include <cstddef>
#include <cstdint>

// White space as the C locale has it: space, tab, LF, VT, FF, CR.
inline bool SubtitleIsSpace(uint8_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
inline bool SubtitleIsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// As "%d" / "%lld": skips white space, takes an optional sign and at least one digit. The value
// saturates at +-2^62. False (p unchanged) when no number is there.
bool SubtitleScanInt(const char** p, int64_t* value);

// Scans "h:m:s<separator>fraction" into v. With partial set, scanning stops at the first number
// that is missing and the rest count as 0 (true); otherwise all four must be there.
bool SubtitleScanClock(const char** p, char fractionSeparator, bool partial, int64_t v[4]);

// h:m:s plus a fraction of fractionUnit 100-ns units into 100-ns units. False for a negative
// part or a time that does not fit a signed 64-bit count.
bool SubtitleTime100ns(int64_t hours, int64_t minutes, int64_t seconds, int64_t fraction,
                       int64_t fractionUnit, uint64_t* out);

// The largest length <= max at which text[0..length) does not end inside a UTF-8 sequence.
size_t SubtitleUtf8Cut(const char* text, size_t length, size_t max);

// The length of the UTF-8 character at p (at most n bytes there); 0 when the bytes do not
// form one (a stray or missing continuation byte, an overlong form, a surrogate, beyond
// U+10FFFF).
size_t SubtitleUtf8Length(const uint8_t* p, size_t n);

#endif  // SUBTITLES_SUBTITLE_TEXT_H
