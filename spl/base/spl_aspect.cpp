// Display aspect ratio of a picture from its sample aspect ratio.
#include "spl/base/spl_aspect.h"

namespace SPL {

namespace {

// Greatest common divisor by Stein's algorithm; with one value 0 it is the other.
uint32_t BinaryGcd(uint32_t a, uint32_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  int shift = 0;
  while (((a | b) & 1u) == 0) {
    a >>= 1;
    b >>= 1;
    ++shift;
  }
  while ((a & 1u) == 0) a >>= 1;
  do {
    while ((b & 1u) == 0) b >>= 1;
    if (a > b) {
      uint32_t t = a;
      a = b;
      b = t;
    }
    b -= a;
  } while (b != 0);
  return a << shift;
}

void Reduced(uint32_t width, uint32_t height, uint32_t sw, uint32_t sh, uint32_t factor,
             uint32_t* num, uint32_t* den) {
  uint32_t n = width * factor * sw;
  uint32_t d = height * 45u * sh;
  uint32_t g = BinaryGcd(n, d);
  if (g > 1) {
    n /= g;
    d /= g;
  }
  *num = n;
  *den = d;
}

}  // namespace

// With factor 44 (720 x 44 / 45 = 704, the picture width that carries the 4:3 or 16:9
// picture in a 720-wide frame), a ratio that comes out exactly 16:9 or 4:3 is taken; any
// other is reported with factor 45, the plain ratio.
uint32_t CalcDisplayAspect(uint32_t width, uint32_t height, uint32_t sarWidth, uint32_t sarHeight,
                           uint32_t* outNumerator, uint32_t* outDenominator, uint8_t use44,
                           uint8_t fixedFactor) {
  if (!outNumerator || !outDenominator) return 1;
  uint32_t factor = fixedFactor ? (use44 ? 44u : 45u) : 44u;
  if (sarWidth == 0 || sarHeight == 0) {
    *outNumerator = 0;
    *outDenominator = 0;
    return 1;
  }
  Reduced(width, height, sarWidth, sarHeight, factor, outNumerator, outDenominator);
  if (fixedFactor) return 0;
  if ((*outNumerator == 16 && *outDenominator == 9) ||
      (*outNumerator == 4 && *outDenominator == 3)) {
    return 0;
  }
  Reduced(width, height, sarWidth, sarHeight, 45u, outNumerator, outDenominator);
  return 0;
}

}  // namespace SPL
