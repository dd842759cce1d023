// Test driver for the parser library's scan cycle, shared by the codec tests (AAC, AC-3,
// MPEG audio, DTS, ...): include "tests/spl/base/scan_driver.h".
//
// ScanDriver<Parser, Consumer, Stream> and PushInPieces are in scan_cycle.h: the driver runs
// pushed bytes through a codec's parser, consumer and stream as the stream input front end
// does, and a listener subscribed to stream() reads each published header. ProbeAudio gives
// ffprobe's packets and stream parameters of a file, as the reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/spl/base/scan_cycle.h"
#include "tests/support/tools.h"

namespace vektest {

struct ProbedPacket {
  int64_t pos;
  uint32_t size;
  double duration_s;  // duration x time base
};

struct ProbedAudio {
  std::vector<ProbedPacket> packets;
  int sample_rate = 0;
  int channels = 0;
  std::string codec_name;
};

// ffprobe -show_streams -show_packets of the file's first audio stream.
inline ProbedAudio ProbeAudio(const std::string& path, const std::vector<std::string>& extra = {}) {
  ProbedAudio r;
  nlohmann::json j = Ffprobe(path, {"-show_streams", "-show_packets"}, extra);
  double tb = 0;
  for (const auto& s : j["streams"]) {
    if (s.value("codec_type", "") != "audio") continue;
    r.sample_rate = std::stoi(s.value("sample_rate", "0"));
    r.channels = s.value("channels", 0);
    r.codec_name = s.value("codec_name", "");
    std::string t = s.value("time_base", "1/1");
    auto slash = t.find('/');
    tb = std::stod(t.substr(0, slash)) / std::stod(t.substr(slash + 1));
    break;
  }
  for (const auto& p : j["packets"]) {
    ProbedPacket q;
    q.pos = std::stoll(p.value("pos", "-1"));
    q.size = static_cast<uint32_t>(std::stoul(p.value("size", "0")));
    q.duration_s = static_cast<double>(p.value("duration", 0LL)) * tb;
    r.packets.push_back(q);
  }
  return r;
}

}  // namespace vektest
