// Bounded texts, numbers and UTF conversions of the container side.
//
// Every function that measures a text treats a null pointer, and a text whose terminator is not
// within the first QUOR_STR_MAX bytes, as empty. Lengths are byte counts.
#ifndef FRAMEWORK_QUOR_STRING_H
#define FRAMEWORK_QUOR_STRING_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "framework/quor_error.h"
#include "framework/quor_mem.h"

constexpr size_t QUOR_STR_MAX = 512000;

size_t QuorStrLen(const char* text);
// strncpy: at most n bytes, zero fill; no terminator when src has n bytes or more. 0.
QuorError QuorStrNCopy(char* dst, const char* src, size_t n);
// QuorStrNCopy after a null test of both pointers (-2).
QuorError QuorStrNCopySafe(char* dst, const char* src, size_t n);
// A new copy from the pool; an empty text for a null, empty or too long src; null when the
// allocation fails.
char* QuorStrDup(const char* src, QuorMemPool* pool);
char* QuorStrDupDefault(const char* src);
// A copy; null for an empty or too long src or a failed allocation; an empty text for null.
char* QuorStrDupNonEmpty(const char* src, QuorMemPool* pool);
char* QuorStrDupNonEmptyDefault(const char* src);
// Removes trailing blanks (0x20) in place. 0, -2 for null.
QuorError QuorStrTrimRight(char* text);
// 0-based index of the first (last) occurrence of needle in haystack; -1 when absent, for a
// null needle or a null, empty or too long haystack. An empty needle gives 0 (the first) or the
// haystack length (the last).
int32_t QuorStrFind(const char* needle, const char* haystack);
int32_t QuorStrFindLast(const char* needle, const char* haystack);
// Length of the formatted text; 0 for a null format.
size_t QuorStrFormatLen(const char* format, va_list args);
// Zero-fills buf, then formats at most size - 2 characters (the last byte stays 0). 0, -1 when
// formatting fails, -2 for a null buffer, size 0 or a null format.
QuorError QuorStrFormatV(char* buf, size_t size, const char* format, va_list args);
QuorError QuorStrFormat(char* buf, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// One code point as one UTF-16 unit or a surrogate pair: the unit count, -1 for a negative
// value or one above 0x10FFFF.
int32_t QuorCodePointToUtf16(int32_t cp, uint16_t units[2]);
// One code point as 1 to 4 UTF-8 bytes: the byte count, -1 for a negative value or one above
// 0x10FFFF.
int32_t QuorCodePointToUtf8(int32_t cp, uint8_t bytes[4]);
// Decodes the bytes before the first zero byte into at most capacity code points; returns the
// count. A byte that cannot start a sequence, or a lead byte whose continuation bytes are not
// all there, repeats the previous code point (0 at the start) and advances one byte.
int32_t QuorUtf8ToCodePoints(const char* text, uint32_t* out, size_t capacity);
// The same decoding of the n bytes at p (up to a zero byte among them; past them the text ends),
// handing at most `limit` code points to take(code point) as they are read.
template <class Take>
void QuorUtf8ForEachCodePoint(const uint8_t* p, size_t n, size_t limit, Take take) {
  size_t count = 0;
  uint32_t previous = 0;
  size_t i = 0;
  while (i < n && p[i] != 0 && count < limit) {
    const uint8_t b = p[i];
    ++count;
    int follow = -1;
    uint32_t cp = 0;
    if (b < 0x80) {
      follow = 0;
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      follow = 1;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      follow = 2;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      follow = 3;
      cp = b & 0x07;
    }
    // Every continuation byte must be there (10xxxxxx): the end of the text is none.
    for (int k = 1; follow > 0 && k <= follow; ++k) {
      if (i + k >= n || (p[i + k] & 0xC0) != 0x80) follow = -1;
    }
    if (follow < 0) {
      take(previous);
      ++i;
      continue;
    }
    for (int k = 1; k <= follow; ++k) cp = cp << 6 | (p[i + k] & 0x3F);
    take(cp);
    previous = cp;
    i += 1 + static_cast<size_t>(follow);
  }
}

// ---- Part of the interface that no product path calls
// Copies src with its terminator; dst becomes empty for a null, empty or too long src. 0
// (-2 for a null dst).
QuorError QuorStrCopy(char* dst, const char* src);
// As QuorStrCopy, but -1 with dst untouched for a null, empty or too long src.
QuorError QuorStrCopyStrict(char* dst, const char* src);
// Copies src with its terminator into capacity bytes: the bytes written (length + 1), or -1
// when they do not fit. A null, empty or too long src writes only the terminator (1).
int32_t QuorStrCopyOut(const char* src, char* dst, size_t capacity);
// QuorStrCopyOut without the length bound (src must be a terminated text).
int32_t QuorStrCopyOutUnbounded(const char* src, char* dst, size_t capacity);

// Appends src after dst's measured length: 0, -1 for a null, empty or too long src.
QuorError QuorStrCat(char* dst, const char* src);

// A copy in the default pool; null for a null src or a failed allocation; an empty text for an
// empty or too long src.
char* QuorStrDupNullable(const char* src);

// strcmp, strncmp and strcasecmp; a null text sorts before every other.
int QuorStrCmp(const char* a, const char* b);
int QuorStrNCmp(const char* a, const char* b, size_t n);
int QuorStrCaseCmp(const char* a, const char* b);

// Decimal text of value with its terminator into buf (at least 12 bytes); the characters
// written, sign included.
int32_t QuorIntToStr(int32_t value, char* buf);
// Decimal conversions (atof, strtoll, strtol base 10). 0, -2 for null arguments or a failed
// allocation. QuorStrToInt32 saturates at the 32-bit range.
QuorError QuorStrToDouble(const char* text, double* out);
QuorError QuorStrToInt64(const char* text, int64_t* out);
QuorError QuorStrToInt32(const char* text, int32_t* out);
// Hexadecimal digits read from the end; x or X ends the number ("0x1F", "1F", "ab0x1F" give 31).
// 0, -1 for another character, -2 for null arguments or a failed allocation.
QuorError QuorHexStrToUInt64(const char* text, uint64_t* out);

// Decodes the units before the first zero unit into at most capacity code points; returns the
// count, or -1 for an unpaired surrogate.
int32_t QuorUtf16ToCodePoints(const uint16_t* units, uint32_t* out, size_t capacity);

#endif  // FRAMEWORK_QUOR_STRING_H
