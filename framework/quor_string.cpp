/*
 * Measures, copies, searches, compares, formats and converts texts held in plain char pointers.
 * Much of it rests on QuorStrLen, which folds null, empty and over-long texts into length 0, so
 * callers test one number instead of three cases. The duplicating functions funnel into
 * QuorStrDup, and the decimal parsers go through it to get a bounded private copy that they free
 * before returning. The UTF conversions stand apart: they work on single code points or
 * zero-terminated units and do not use the length bound. No state is kept between calls.
 */
#include "framework/quor_string.h"

#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// strnlen answers QUOR_STR_MAX when it meets no terminator in range, and that becomes 0. The
// longest length reported is therefore 511999, and a nonzero result proves that text[n] is the
// terminator.
size_t QuorStrLen(const char* text) {
  if (!text) return 0;
  const size_t n = strnlen(text, QUOR_STR_MAX);
  return n >= QUOR_STR_MAX ? 0 : n;
}

QuorError QuorStrCopy(char* dst, const char* src) {
  if (!dst) return QUOR_ERR_INVALID_ARG;
  const size_t n = QuorStrLen(src);
  // A null src has length 0, so memcpy never sees the null pointer.
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
  return QUOR_OK;
}

QuorError QuorStrCopyStrict(char* dst, const char* src) {
  const size_t n = QuorStrLen(src);
  if (!dst || n == 0) return QUOR_ERR_GENERAL;
  // n is nonzero here, so src[n] is known to be the terminator and copying n + 1 bytes brings it
  // along.
  std::memcpy(dst, src, n + 1);
  return QUOR_OK;
}

namespace {

// Shared tail of the two copy-out functions, which differ only in how they measure src. The
// terminator counts: "abc" needs a capacity of 4 and returns 4, while a capacity of 3 fails with
// dst untouched. The INT32_MAX test keeps the returned count representable.
int32_t CopyOut(const char* src, size_t n, char* dst, size_t capacity) {
  if (!dst || capacity < n + 1 || n + 1 > INT32_MAX) return QUOR_ERR_GENERAL;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
  return static_cast<int32_t>(n + 1);
}

}  // namespace

int32_t QuorStrCopyOut(const char* src, char* dst, size_t capacity) {
  return CopyOut(src, QuorStrLen(src), dst, capacity);
}

int32_t QuorStrCopyOutUnbounded(const char* src, char* dst, size_t capacity) {
  return CopyOut(src, src ? std::strlen(src) : 0, dst, capacity);
}

// The length is measured against n rather than by QuorStrLen, so the QUOR_STR_MAX limit does not
// apply. With n = 4, "ab" gives 'a', 'b', 0, 0, while "abcd" fills dst and leaves it unterminated.
// A null src clears all n bytes.
QuorError QuorStrNCopy(char* dst, const char* src, size_t n) {
  if (!dst) return QUOR_ERR_INVALID_ARG;
  if (!src) {
    std::memset(dst, 0, n);
    return QUOR_OK;
  }
  const size_t len = strnlen(src, n);
  std::memcpy(dst, src, len);
  std::memset(dst + len, 0, n - len);
  return QUOR_OK;
}

QuorError QuorStrNCopySafe(char* dst, const char* src, size_t n) {
  if (!dst || !src) return QUOR_ERR_INVALID_ARG;
  return QuorStrNCopy(dst, src, n);
}

// dst must have room for both texts and one terminator, since no capacity is passed. A dst that
// measures as 0, even because it is too long, is overwritten from its start.
QuorError QuorStrCat(char* dst, const char* src) {
  if (!dst) return QUOR_ERR_INVALID_ARG;
  const size_t n = QuorStrLen(src);
  if (n == 0) return QUOR_ERR_GENERAL;
  std::memcpy(dst + QuorStrLen(dst), src, n + 1);
  return QUOR_OK;
}

char* QuorStrDup(const char* src, QuorMemPool* pool) {
  const size_t n = QuorStrLen(src);
  // The extra byte is for the terminator, which is not stored here: the copy relies on the pool
  // handing out zeroed memory.
  char* p = static_cast<char*>(QuorMemAlloc(n + 1, pool));
  if (p && n) std::memcpy(p, src, n);
  return p;
}

char* QuorStrDupDefault(const char* src) {
  return QuorStrDup(src, QuorMemDefaultPool);
}

char* QuorStrDupNonEmpty(const char* src, QuorMemPool* pool) {
  // Null is let through on purpose, as QuorStrDup turns it into an empty text; only a non-null src
  // that measures 0 yields null.
  if (src && QuorStrLen(src) == 0) return nullptr;
  return QuorStrDup(src, pool);
}

char* QuorStrDupNonEmptyDefault(const char* src) {
  return QuorStrDupNonEmpty(src, QuorMemDefaultPool);
}

char* QuorStrDupNullable(const char* src) {
  if (!src) return nullptr;
  return QuorStrDup(src, QuorMemDefaultPool);
}

QuorError QuorStrTrimRight(char* text) {
  if (!text) return QUOR_ERR_INVALID_ARG;
  // An over-long text measures 0 and is left unchanged; one made only of blanks becomes empty.
  size_t n = QuorStrLen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
  return QUOR_OK;
}

int32_t QuorStrFind(const char* needle, const char* haystack) {
  const size_t hn = QuorStrLen(haystack);
  if (!needle || hn == 0) return QUOR_ERR_GENERAL;
  const size_t nn = QuorStrLen(needle);
  if (nn == 0) return 0;
  // Both lengths are already bounded by QUOR_STR_MAX, so the offset fits an int32_t.
  const void* hit = memmem(haystack, hn, needle, nn);
  return hit ? static_cast<int32_t>(static_cast<const char*>(hit) - haystack) : QUOR_ERR_GENERAL;
}

int32_t QuorStrFindLast(const char* needle, const char* haystack) {
  const size_t hn = QuorStrLen(haystack);
  if (!needle || hn == 0) return QUOR_ERR_GENERAL;
  const size_t nn = QuorStrLen(needle);
  if (nn == 0) return static_cast<int32_t>(hn);
  if (nn > hn) return QUOR_ERR_GENERAL;
  // Walks the start positions from hn - nn down to 0; the test before the decrement keeps the
  // unsigned index from wrapping. For "b" in "abcb" it begins at 3 and matches there. The nn > hn
  // check above must come first, or the subtraction would underflow.
  for (size_t i = hn - nn + 1; i-- > 0;) {
    if (std::memcmp(haystack + i, needle, nn) == 0) return static_cast<int32_t>(i);
  }
  return QUOR_ERR_GENERAL;
}

namespace {

// Settles a comparison that involves a null and returns true; r is then 0 for two nulls, -1 when
// only a is null and 1 when only b is. With two real texts it returns false and leaves r unset, so
// callers must read r only after true.
bool NullOrder(const char* a, const char* b, int* r) {
  if (a && b) return false;
  *r = (a ? 1 : 0) - (b ? 1 : 0);
  return true;
}

}  // namespace

int QuorStrCmp(const char* a, const char* b) {
  int r;
  return NullOrder(a, b, &r) ? r : std::strcmp(a, b);
}

int QuorStrNCmp(const char* a, const char* b, size_t n) {
  int r;
  return NullOrder(a, b, &r) ? r : std::strncmp(a, b, n);
}

int QuorStrCaseCmp(const char* a, const char* b) {
  int r;
  return NullOrder(a, b, &r) ? r : strcasecmp(a, b);
}

size_t QuorStrFormatLen(const char* format, va_list args) {
  if (!format) return 0;
  va_list copy;
  // Formatting consumes a va_list, so a copy is used and the caller can still format with args
  // after measuring.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

QuorError QuorStrFormatV(char* buf, size_t size, const char* format, va_list args) {
  if (!buf || size == 0 || !format) return QUOR_ERR_INVALID_ARG;
  std::memset(buf, 0, size);
  va_list copy;
  va_copy(copy, args);
  // Passing size - 1 makes vsnprintf end the text one byte early: a size of 10 holds 8 characters.
  // Truncated output still counts as QUOR_OK, because only a negative result is an error.
  const int n = std::vsnprintf(buf, size - 1, format, copy);
  va_end(copy);
  return n < 0 ? QUOR_ERR_GENERAL : QUOR_OK;
}

QuorError QuorStrFormat(char* buf, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const QuorError r = QuorStrFormatV(buf, size, format, args);
  va_end(args);
  return r;
}

int32_t QuorIntToStr(int32_t value, char* buf) {
  if (!buf) return QUOR_ERR_INVALID_ARG;
  static const char kDigits[] = "0123456789";
  // The 64-bit copy lets INT32_MIN be negated without overflow.
  int64_t v = value;
  int32_t n = 0;
  const bool negative = v < 0;
  if (negative) v = -v;
  // Digits come out lowest first, and the sign goes last: -120 is built as "021-" and reversed
  // below to "-120". Testing after the body makes 0 produce one digit.
  do {
    buf[n++] = kDigits[v % 10];
    v /= 10;
  } while (v);
  if (negative) buf[n++] = '-';
  buf[n] = '\0';
  for (int32_t i = 0, j = n - 1; i < j; ++i, --j) {
    const char t = buf[i];
    buf[i] = buf[j];
    buf[j] = t;
  }
  return n;
}

QuorError QuorStrToDouble(const char* text, double* out) {
  if (!text || !out) return QUOR_ERR_INVALID_ARG;
  // The copy applies the length bound, so an over-long text converts as an empty one and gives 0.
  // Text without a leading number also gives 0 with QUOR_OK.
  char* copy = QuorStrDupDefault(text);
  if (!copy) return QUOR_ERR_INVALID_ARG;
  *out = std::atof(copy);
  QuorMemFreeDefault(copy);
  return QUOR_OK;
}

// Conversion stops at the first character that is not part of the number, so "12ab" gives 12;
// values outside the 64-bit range saturate as strtoll does.
QuorError QuorStrToInt64(const char* text, int64_t* out) {
  if (!text || !out) return QUOR_ERR_INVALID_ARG;
  char* copy = QuorStrDupDefault(text);
  if (!copy) return QUOR_ERR_INVALID_ARG;
  *out = std::strtoll(copy, nullptr, 10);
  QuorMemFreeDefault(copy);
  return QUOR_OK;
}

QuorError QuorStrToInt32(const char* text, int32_t* out) {
  if (!text || !out) return QUOR_ERR_INVALID_ARG;
  char* copy = QuorStrDupDefault(text);
  if (!copy) return QUOR_ERR_INVALID_ARG;
  // A 32-bit long saturates; keep that on a 64-bit long instead of wrapping.
  const long v = std::strtol(copy, nullptr, 10);
  *out = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
  QuorMemFreeDefault(copy);
  return QUOR_OK;
}

QuorError QuorHexStrToUInt64(const char* text, uint64_t* out) {
  if (!text || !out) return QUOR_ERR_INVALID_ARG;
  const size_t n = QuorStrLen(text);
  uint64_t value = 0;
  uint64_t weight = 1;
  // Going backwards lets weight start at 1 and grow by 16: "1F" adds 15 * 1, then 1 * 16, for 31.
  // An empty text skips the loop and succeeds with 0.
  for (size_t i = n; i-- > 0;) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else if (c == 'x' || c == 'X') {
      break;
    } else {
      return QUOR_ERR_GENERAL;
    }
    value += digit * weight;  // digits past the sixteenth weigh 16^16 = 0 modulo 2^64
    weight *= 16;
  }
  *out = value;
  return QUOR_OK;
}

int32_t QuorCodePointToUtf16(int32_t cp, uint16_t units[2]) {
  if (!units || cp < 0 || cp > 0x10FFFF) return QUOR_ERR_GENERAL;
  if (cp < 0x10000) {
    units[0] = static_cast<uint16_t>(cp);
    return 1;
  }
  const uint32_t v = static_cast<uint32_t>(cp) - 0x10000;
  units[0] = static_cast<uint16_t>(0xD800 | ((v >> 10) & 0x3FF));
  // The low ten bits can come from cp directly, since subtracting 0x10000 does not alter them. For
  // 0x1F600, v is 0xF600 and the pair is 0xD83D, 0xDE00.
  units[1] = static_cast<uint16_t>(0xDC00 | (cp & 0x3FF));
  return 2;
}

int32_t QuorCodePointToUtf8(int32_t cp, uint8_t bytes[4]) {
  if (!bytes || cp < 0 || cp > 0x10FFFF) return QUOR_ERR_GENERAL;
  const uint32_t v = static_cast<uint32_t>(cp);
  if (v < 0x80) {
    bytes[0] = static_cast<uint8_t>(v);
    return 1;
  }
  if (v < 0x800) {
    bytes[0] = static_cast<uint8_t>(0xC0 | (v >> 6));
    bytes[1] = static_cast<uint8_t>(0x80 | (v & 0x3F));
    return 2;
  }
  if (v < 0x10000) {
    // Four bits go in the lead byte and six in each of the next two: 0x20AC becomes E2 82 AC.
    bytes[0] = static_cast<uint8_t>(0xE0 | (v >> 12));
    bytes[1] = static_cast<uint8_t>(0x80 | ((v >> 6) & 0x3F));
    bytes[2] = static_cast<uint8_t>(0x80 | (v & 0x3F));
    return 3;
  }
  bytes[0] = static_cast<uint8_t>(0xF0 | (v >> 18));
  bytes[1] = static_cast<uint8_t>(0x80 | ((v >> 12) & 0x3F));
  bytes[2] = static_cast<uint8_t>(0x80 | ((v >> 6) & 0x3F));
  bytes[3] = static_cast<uint8_t>(0x80 | (v & 0x3F));
  return 4;
}

int32_t QuorUtf8ToCodePoints(const char* text, uint32_t* out, size_t capacity) {
  if (!text || !out) return 0;
  size_t count = 0;
  const size_t limit = capacity < size_t{INT32_MAX} ? capacity : size_t{INT32_MAX};
  // SIZE_MAX leaves the zero byte as the only end of the text. It is not a continuation byte, so a
  // sequence cut short by it is rejected before anything beyond is read. The limit keeps count
  // within the int32_t result.
  QuorUtf8ForEachCodePoint(reinterpret_cast<const uint8_t*>(text), SIZE_MAX, limit,
                           [&](uint32_t cp) { out[count++] = cp; });
  return static_cast<int32_t>(count);
}

int32_t QuorUtf16ToCodePoints(const uint16_t* units, uint32_t* out, size_t capacity) {
  if (!units || !out) return 0;
  size_t count = 0;
  const uint16_t* p = units;
  while (*p && count < capacity && count < INT32_MAX) {
    const uint16_t u = *p;
    // A low surrogate is legal only after a high one, and those are consumed in pairs below. On
    // failure, code points already stored stay in out.
    if (u >= 0xDC00 && u <= 0xDFFF) return QUOR_ERR_GENERAL;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // The pair's second unit must be a low surrogate; the terminator is not one.
      const uint16_t low = p[1];
      if (low < 0xDC00 || low > 0xDFFF) return QUOR_ERR_GENERAL;
      // Reverses QuorCodePointToUtf16: 0xD83D, 0xDE00 gives 0xF400 + 0x200 + 0x10000 = 0x1F600.
      out[count++] = ((static_cast<uint32_t>(u) & 0x3FF) << 10) + (low & 0x3FF) + 0x10000;
      p += 2;
      continue;
    }
    out[count++] = u;
    ++p;
  }
  return static_cast<int32_t>(count);
}
