// Checks of an AVI file written by the muxer against its inputs, with the real tools.
#pragma once

#include <string>
#include <vector>

#include "tests/mux/e2e/mux_host.h"

namespace vektest {

// Every check of an AVI output made from the inputs (video first, then audio, in input
// order): clean decoding, the decoded frames and samples of each track equal the input's,
// key frames and durations equal, mkvmerge recognises it, mediainfo reads it as AVI.
void CheckAviOutput(const std::string& out, const std::vector<MuxInput>& inputs,
                    const std::vector<std::string>& codecs);

// The framemd5 hashes of what ffmpeg decodes from one stream ("0:1"), one per frame.
std::vector<std::string> FrameHashes(const std::string& path, const std::string& map);

// The packets of one stream of a file: count and the indices of the key packets.
struct PacketList {
  size_t count = 0;
  std::vector<size_t> keys;
};
PacketList Packets(const std::string& path, const std::string& stream);

}  // namespace vektest
