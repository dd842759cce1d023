// Reading every block of a Matroska file through the layer-2 read calls, and ffprobe's packets
// of the same file, for the block-reader tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct L1Block;

namespace mkvreadtest {

struct ReadBlock {
  int type = 0;
  int stream = 0;
  int64_t time = 0;      // 100 ns
  int64_t duration = 0;  // 100 ns
  bool key = false;
  std::vector<uint8_t> data;
};

// The block the reader delivered into `b`, as a ReadBlock of the stream.
ReadBlock ToReadBlock(int type, int stream, const L1Block& b);

struct ReadOptions {
  bool byStream = false;  // stream by stream instead of across tracks
  int delace = -1;        // VEK_QID_DELACE_BLOCKS when set
};

// Every block, in the order the reader delivers it; `end` receives the result that ended
// reading (QUOR_ERR_OUT_OF_RANGE at the end of the title). An empty `error` when opening,
// selecting the title and enabling the streams worked.
std::vector<ReadBlock> ReadAllBlocks(const std::string& path, const ReadOptions& options,
                                     int32_t* end, std::string* error);

struct ProbePacket {
  int type = 0;                   // L1BlockType of its stream
  int stream = 0;                 // index within the type
  int64_t pts = 0, duration = 0;  // time base units
  double timeBase = 0;            // seconds per unit
  bool hasDuration = false;
  bool key = false;
  std::vector<uint8_t> data;
};

// ffprobe -show_packets -show_data, in file order.
std::vector<ProbePacket> ProbePackets(const std::string& path);

// Compares the blocks of each stream with ffprobe's packets of that stream: their order,
// sizes, payloads and, for video, key flags; times exactly for video and subtitles and within
// a few time-base units for audio (ffmpeg spreads the frames of a lace in whole units);
// durations within a unit where the reader knows one. "" or the first difference. With
// `exactTimes` every block's time (audio too: a file without lacing) is within 1 us of the
// packet's.
std::string CompareWithProbe(const std::vector<ReadBlock>& blocks,
                             const std::vector<ProbePacket>& packets, bool exactTimes = false);

}  // namespace mkvreadtest
