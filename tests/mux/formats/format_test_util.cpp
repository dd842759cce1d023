/*
 * Runs the video track-header builder for the tests and supplies what they feed it and compare it
 * with. A test describes a stream, attaches its first access unit and builds into a VideoBuilt,
 * then compares the hex of the result with the extradata that ffprobe prints for an ffmpeg copy.
 * The inputs are linked by pointer, not copied, so the byte vector and parsed headers must outlive
 * the build.
 */
#include "tests/mux/formats/format_test_util.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/support/tools.h"

namespace muxtest {

void BuildVideo(const MuxVideoInput& in, VideoBuilt* b) {
  // Only the pointers and capacity are set; format fields the caller filled in beforehand reach
  // the builder as the host's record.
  b->out.format = &b->format;
  b->out.decoder_config = b->config.data();
  b->out.decoder_config_capacity = static_cast<uint32_t>(b->config.size());
  b->result = mux_build_video_format(in, &b->out);
}

void SetFirstUnit(const std::vector<uint8_t>& unit, MuxVideoInput* in, size_t limit) {
  in->first_unit = unit.data();
  // The limit is applied before the size narrows to 32 bits.
  in->first_unit_size = static_cast<uint32_t>(std::min(unit.size(), limit));
}

void DescribeFixture(int32_t stream_type, uint32_t width, uint32_t height,
                     const stream_private* header, init_struct* init) {
  init->stream_type = stream_type;
  init->width = width;
  init->height = height;
  init->frame_duration = 400000;
  init->frame_duration_valid = 1;
  init->header = header;
}

std::vector<uint8_t> FfmpegExtradata(const std::string& input, const std::string& dir) {
  const std::string out = dir + "/copy.mp4";
  // The raw stream is read at 25 fps. The output name is fixed, so concurrent calls need different
  // directories.
  vektest::RunResult r = vektest::Ffmpeg({"-r", "25", "-i", input, "-c", "copy", out});
  if (r.exit_code != 0) return {};
  vektest::RunResult p = vektest::Run(
      {"ffprobe", "-v", "error", "-show_streams", "-show_data", "-select_streams", "0", out});
  if (p.exit_code != 0) return {};
  // "extradata=" is followed by hexdump lines "00000000: 0164 000d ...  text".
  std::vector<uint8_t> bytes;
  std::istringstream lines(p.out);
  std::string line;
  bool in_dump = false;
  while (std::getline(lines, line)) {
    if (line == "extradata=") {
      in_dump = true;
      continue;
    }
    if (!in_dump) continue;
    // The colon after the eight-digit offset marks a dump line; the first line without it ends the
    // extradata.
    if (line.size() < 10 || line[8] != ':') break;
    // Up to eight groups of four hex digits after the offset.
    std::string groups = line.substr(10, 40);
    for (size_t i = 0; i + 1 < groups.size(); ++i) {
      if (groups[i] == ' ') continue;
      if (!isxdigit(static_cast<unsigned char>(groups[i])) ||
          !isxdigit(static_cast<unsigned char>(groups[i + 1]))) {
        break;
      }
      // Two digits make one byte, so "0164" gives 0x01 and 0x64; the extra step below skips the
      // second digit.
      bytes.push_back(static_cast<uint8_t>(std::stoi(groups.substr(i, 2), nullptr, 16)));
      ++i;
    }
  }
  return bytes;
}

std::string TestDataPath(const std::string& name) {
  const char* dir = std::getenv("VEK_TEST_DATA");
  return std::string(dir && *dir ? dir : MUX_TEST_DATA_DIR) + "/" + name;
}

std::string Hex(const uint8_t* data, size_t size) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(b, sizeof b, "%02x", data[i]);
    s += b;
  }
  return s;
}

std::vector<uint8_t> BitWriter::Bytes() const {
  std::vector<uint8_t> out((bits_.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits_.size(); ++i) {
    // Bit 9 lands in byte 1 as 0x40; unused low bits of the last byte stay 0.
    if (bits_[i]) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  return out;
}

void BitWriter::PutBitsOf(const std::vector<uint8_t>& data, uint64_t from, uint64_t to) {
  // The caller keeps to within data.size() * 8.
  for (uint64_t i = from; i < to; ++i) bits_.push_back((data[i / 8] >> (7 - i % 8)) & 1);
}

}  // namespace muxtest
