// What the elementary-stream reader tests share: ffprobe's packets of a file, and the blocks
// layer 2 reads from it (through tests/tools/l2dump).
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/tools.h"
#include "tests/tools/l2dump.h"

namespace estest {

struct Packet {
  int64_t pos = 0;
  uint32_t size = 0;
  int64_t pts = 0;       // in the stream's time base
  int64_t duration = 0;  // in the stream's time base
  bool key = false;
};

struct Probe {
  std::vector<Packet> packets;
  int64_t tbNum = 1;
  int64_t tbDen = 1;
  nlohmann::json stream;
};

inline int64_t Int(const nlohmann::json& v) {
  if (v.is_number()) return v.get<int64_t>();
  if (v.is_string()) return std::strtoll(v.get<std::string>().c_str(), nullptr, 10);
  return 0;
}

inline Probe ProbeFile(const std::string& path) {
  Probe p;
  const auto j = vektest::Ffprobe(path, {"-show_packets", "-show_streams"});
  p.stream = j["streams"][0];
  const std::string tb = p.stream["time_base"].get<std::string>();
  p.tbNum = std::strtoll(tb.c_str(), nullptr, 10);
  p.tbDen = std::strtoll(tb.c_str() + tb.find('/') + 1, nullptr, 10);
  for (const auto& k : j["packets"]) {
    Packet x;
    x.pos = Int(k["pos"]);
    x.size = static_cast<uint32_t>(Int(k["size"]));
    x.pts = k.contains("pts") ? Int(k["pts"]) : 0;
    x.duration = k.contains("duration") ? Int(k["duration"]) : 0;
    x.key = k["flags"].get<std::string>().find('K') != std::string::npos;
    p.packets.push_back(x);
  }
  return p;
}

// A time of the stream's time base in 100 ns.
inline double To100ns(const Probe& p, int64_t t) {
  return static_cast<double>(t) * p.tbNum * 1e7 / p.tbDen;
}

inline std::string TestName(const std::string& file) {
  std::string name = file;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

}  // namespace estest
