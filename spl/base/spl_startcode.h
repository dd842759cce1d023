// The start-code scans and tests shared by every scanner of start-code streams (MPEG video,
// MPEG-4 part 2, program streams, and the NAL units of H.264 and HEVC), so that none repeats
// them: the next 00 00 01 in a byte range, and the NAL-unit forms with their length.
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

// The NAL-unit start codes of H.264 and HEVC: 00 00 01 or 00 00 00 01.

// Length of the start code at data: 4 for 00 00 00 01, 3 for 00 00 01, 0 for none or for a
// code that does not lie wholly inside the size bytes. Reads at most min(size, 4) bytes.
inline uint8_t StartCodeLength(const uint8_t* data, size_t size) {
  if (!data || size < 3) return 0;
  if (size >= 4) {
    uint32_t w;
    std::memcpy(&w, data, 4);
    if (w == 0x01000000u) return 4;
    return (w & 0x00FFFFFFu) == 0x010000u ? 3 : 0;
  }
  return IsStartCode(data) ? 3 : 0;
}

// True when p (with at least 4 readable bytes) holds 00 00 01 or 00 00 00 01.
inline bool IsNalStartCode(const uint8_t* p) {
  return p[0] == 0 && p[1] == 0 && (p[2] == 1 || (p[2] == 0 && p[3] == 1));
}

// The first position q in [p, last] at which IsNalStartCode holds, or null. Every position up
// to `last` has at least four readable bytes; a 00 before a 00 00 01 makes the hit the
// four-byte code, reported at its leading zero as a test at every position would find it.
inline const uint8_t* ScanNalStartCode(const uint8_t* p, const uint8_t* last) {
  if (p > last) return nullptr;
  const size_t n = static_cast<size_t>(last - p) + 4;
  const size_t i = FindStartCode(p, n);
  if (i >= n) return nullptr;
  if (i > 0 && p[i - 1] == 0) return p + i - 1;
  return p + i <= last ? p + i : nullptr;
}

}  // namespace SPL
