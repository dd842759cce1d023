// Helpers of the track-header tests: the decoder configuration that ffmpeg writes for an
// elementary stream, and bit writing for hand-made frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mux/format_video.h"

namespace muxtest {

// The video track-header builder's output over a 64 KiB codec private buffer.
struct VideoBuilt {
  L1VideoFormat format = {};
  std::vector<uint8_t> config = std::vector<uint8_t>(65536);
  MuxVideoOutput out;
  MuxFormatResult result = MuxFormatResult::kFailed;
  std::vector<uint8_t> Config() const {
    return std::vector<uint8_t>(config.begin(), config.begin() + out.decoder_config_size);
  }
};

// mux_build_video_format of `in` into `b`.
void BuildVideo(const MuxVideoInput& in, VideoBuilt* b);

// Gives `in` the first `limit` bytes of `unit` as its first access unit.
void SetFirstUnit(const std::vector<uint8_t>& unit, MuxVideoInput* in, size_t limit = SIZE_MAX);

// The description the input front end gives a 25 fps fixture of the given picture size, with
// `header` its parsed headers.
void DescribeFixture(int32_t stream_type, uint32_t width, uint32_t height,
                     const stream_private* header, init_struct* init);

// ffmpeg -c copy of the elementary stream into an MP4 file (which carries the same avcC, hvcC
// and AudioSpecificConfig records as Matroska's CodecPrivate), and the stream's extradata as
// ffprobe reports it. Empty when ffmpeg or ffprobe failed.
std::vector<uint8_t> FfmpegExtradata(const std::string& input, const std::string& dir);

// A file of tests/data (VEK_TEST_DATA when set, else the source tree's folder).
std::string TestDataPath(const std::string& name);

std::string Hex(const uint8_t* data, size_t size);
inline std::string Hex(const std::vector<uint8_t>& v) {
  return Hex(v.data(), v.size());
}

// Most significant bit first.
class BitWriter {
 public:
  void Put(uint64_t value, uint32_t bits) {
    for (uint32_t i = bits; i-- > 0;) bits_.push_back(static_cast<uint8_t>((value >> i) & 1));
  }
  void Align() {
    while (bits_.size() % 8) bits_.push_back(0);
  }
  size_t BitCount() const { return bits_.size(); }
  std::vector<uint8_t> Bytes() const;
  // Appends the bits [from, to) of a byte buffer.
  void PutBitsOf(const std::vector<uint8_t>& data, uint64_t from, uint64_t to);

 private:
  std::vector<uint8_t> bits_;
};

}  // namespace muxtest
