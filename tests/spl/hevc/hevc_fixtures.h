// The generated x265 fixtures the HEVC tests read: main and main 10 profiles, access unit
// delimiters and closed GOPs, field coding, slices with wavefronts, HRD parameters, scaling
// lists and temporal sub-layers.
#pragma once

namespace hevctest {

inline const char* const kX265Fixtures[] = {
    "hevc-main-320x240-25p.hevc",
    "hevc-main10-aud-closedgop-320x240-25p.hevc",
    "hevc-fields-tff-720x576-25i.hevc",
    "hevc-slices4-wpp-320x240-25p.hevc",
    "hevc-hrd-320x240-25p.hevc",
    "hevc-scaling-320x240-25p.hevc",
    "hevc-temporal-layers-320x240-25p.hevc",
};

}  // namespace hevctest
