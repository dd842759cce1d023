// Files of our own Matroska write module for the reader tests: an H.264 video track (avcC
// given) and an AC-3 audio track, written through layer 2 (with Cues and the AdvancedIndex).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/matroska/writer/mkv_test_util.h"

namespace mkvreadtest {

// The frames of an H.264 and an AC-3 elementary stream, the audio cut to the video's span so
// that layer 2 takes all of it. False with `error` when a stream cannot be loaded.
bool LoadOwnFrames(const std::string& video, const std::string& audio,
                   std::vector<mkvtest::Frame>* vf, std::vector<mkvtest::Frame>* af,
                   std::vector<uint8_t>* avcc, uint32_t* rate, uint32_t* channels,
                   std::string* error);

// "" when the file was written, else what failed. Without a second stream the file holds the
// video alone; `trickTrack` names a master track for the video (MasterTrackUID), so that its
// key frames carry ReferenceFrames.
std::string WriteOwnMkv(const std::string& out, std::vector<mkvtest::Stream>* streams,
                        const std::vector<uint8_t>& avcc, uint32_t rate, uint32_t channels,
                        uint32_t laceMode, bool advancedIndex = false, bool trickTrack = false);

}  // namespace mkvreadtest
