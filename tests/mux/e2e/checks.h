// Checks of a multiplexed file against its inputs with the real tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/mux/e2e/mux_host.h"

namespace vektest {

struct Expect {
  std::string codec_id;  // Matroska CodecID of the track made from the input
  bool video = false;
  // False for soft-telecined video: its frames last two or three fields, which the Matroska
  // file keeps, while ffmpeg's raw-stream reading spaces them evenly (and its guess of decode
  // times from such presentation times trips its own null muxer's order check).
  bool even_times = true;
};

// Every check of an output made from the inputs (one track per input, in input order, video
// first as the muxer orders them): clean for the tools, and per track the same decoded
// frames at the same times and the same span as its input, no unit lost. Failures are
// reported with ADD_FAILURE.
void CheckOutput(const std::string& out, const std::vector<MuxInput>& inputs,
                 const std::vector<Expect>& expect, const HostLog& log);

// The checksums of the frames that ffmpeg decodes from a file (`map` selects the stream, as
// ffmpeg's -map; empty: every stream), in order.
std::vector<std::string> DecodedFrameHashes(const std::string& path, const std::string& map);

// The payloads of the ADTS frames of a file, headers removed.
std::vector<uint8_t> AdtsPayloads(const std::vector<uint8_t>& file);

// True when the stream input front end identifies the file's first bytes as a stream.
bool InputPathIdentifies(const std::string& path, uint32_t hint);

// Decoded audio in chunks of 480 samples (ffmpeg's asetnsamples), whatever the packets: the
// chunks' checksums and times in seconds. `input_args` are ffmpeg's input options and -i.
struct Samples {
  std::vector<std::string> hashes;
  std::vector<double> times;
};
Samples DecodeChunks(std::vector<std::string> input_args, const std::string& map);

// A test case name from a fixture's name and the host mode.
std::string FixtureCaseName(const std::string& fixture, bool stream_mode);

}  // namespace vektest
