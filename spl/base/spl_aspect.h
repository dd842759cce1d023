// Display aspect ratio of a picture of width x height with a sample aspect ratio, as the
// H.264 parser names it (SPL_H264::CalcDisplayAspect) and the muxer uses it for every codec
// whose headers give a sample aspect ratio.
#pragma once

#include <cstdint>

namespace SPL {

// 0 when the outputs were written, 1 otherwise (see the factor rule in the source).
uint32_t CalcDisplayAspect(uint32_t width, uint32_t height, uint32_t sarWidth, uint32_t sarHeight,
                           uint32_t* outNumerator, uint32_t* outDenominator, uint8_t use44,
                           uint8_t fixedFactor);

}  // namespace SPL
