// Fast start-code scan shared by the NAL-unit parsers (H.264 and HEVC use this one, so
// that neither repeats it): finds the next 00 00 01 in a byte range.
//
// The search runs memchr (vectorised in the C library) for the 01 byte and checks the two
// bytes before each candidate, so it costs far less than a test per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace SPL {

// Offset of the first 00 00 01 that lies entirely inside [p, p + n), or n when there is
// none. A four-byte code 00 00 00 01 is reported at its last three bytes; look at the
// byte before the result to tell the two apart.
inline size_t FindStartCode(const uint8_t* p, size_t n) {
  if (n < 3) return n;
  size_t i = 2;
  while (i < n) {
    const void* q = std::memchr(p + i, 0x01, n - i);
    if (!q) return n;
    i = static_cast<size_t>(static_cast<const uint8_t*>(q) - p);
    if (p[i - 1] == 0 && p[i - 2] == 0) return i - 2;
    // The byte after a 01 cannot end a code that starts two bytes before it unless both
    // of its predecessors are zero; one of them is the 01 itself, so skip two more.
    i += 3;
  }
  return n;
}

// The first position q in [p, last] at which 00 00 01 begins, or null: the scan of the
// start-code scanners whose sync test is those three bytes (a four-byte code is reported at
// its last three bytes, as a test at every position would find it). Every position up to
// `last` has at least three readable bytes.
inline const uint8_t* ScanStartCode(const uint8_t* p, const uint8_t* last) {
  if (p > last) return nullptr;
  const size_t n = static_cast<size_t>(last - p) + 3;
  const size_t off = FindStartCode(p, n);
  return off < n ? p + off : nullptr;
}

// True when p (with at least 3 readable bytes) holds 00 00 01.
inline bool IsStartCode(const uint8_t* p) {
  return p[0] == 0 && p[1] == 0 && p[2] == 1;
}

}  // namespace SPL
