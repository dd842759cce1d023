// Files of our own Matroska write module for the reader tests: an H.264 video track (avcC
// given) and an AC-3 audio track, written through layer 2 (with Cues and the AdvancedIndex).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/matroska/writer/mkv_test_util.h"

namespace mkvreadtest {

// "" when the file was written, else what failed.
std::string WriteOwnMkv(const std::string& out, std::vector<mkvtest::Stream>* streams,
                        const std::vector<uint8_t>& avcc, uint32_t rate, uint32_t channels,
                        uint32_t laceMode, bool advancedIndex = false);

}  // namespace mkvreadtest
