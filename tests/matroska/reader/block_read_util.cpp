/*
 * Reads a whole Matroska file through the layer-2 calls, has ffprobe list the same file's packets,
 * and finds the first difference between the two lists. Both sides name a stream by type (1 audio,
 * 2 video, 3 subtitle) and by its index within that type, so that they can be matched. The reading
 * side opens the file, sets up delacing, selects the title and enables the streams before it reads
 * until a result other than QUOR_OK.
 */
#include "tests/matroska/reader/block_read_util.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "framework/l1_module.h"
#include "framework/l2_api.h"
#include "framework/query_ids.h"
#include "framework/quor_error.h"
#include "tests/support/tools.h"

namespace mkvreadtest {

namespace {

// One buffer of 8 MiB serves all reads of a file; ToReadBlock copies each payload out before the
// next read reuses it.
constexpr uint32_t kBufferSize = 8u << 20;

// A failed query counts as no streams, so the loops over that type do not run.
int CountOf(L2Container* h, uint32_t qid) {
  L1QueryValue v{};
  if (L2GetInfoDirect(h, qid, &v, 0) != QUOR_OK) return 0;
  return v.value.u16;
}

// Turns ffprobe's hex dump back into bytes. "00000000: 0b77 1c", then blanks and the text column,
// gives 0B 77 1C: the single space after 77 is skipped, the double one after 1c ends the line.
// Lines without ": " are passed over.
std::vector<uint8_t> HexData(const std::string& dump) {
  std::vector<uint8_t> out;
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    // Sixteen bytes print as eight groups of four digits, each with a space after it: 40
    // characters, which leaves out the text column of a full line.
    const std::string hex = line.substr(colon + 2, 40);
    for (size_t i = 0; i + 1 < hex.size();) {
      if (hex[i] == ' ') {
        if (i + 1 < hex.size() && hex[i + 1] == ' ') break;  // the text column
        ++i;
        continue;
      }
      out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

}  // namespace

ReadBlock ToReadBlock(int type, int stream, const L1Block& b) {
  ReadBlock r;
  r.type = type;
  r.stream = stream;
  r.time = b.time;
  r.duration = b.duration;
  r.key = (b.flags & L1_BLOCK_FLAG_KEYFRAME) != 0;
  r.data.assign(b.data, b.data + b.size);
  return r;
}

// On an early return `end` stays 0 and the list is empty; `error` names the step that failed, and
// an opened container is closed first.
std::vector<ReadBlock> ReadAllBlocks(const std::string& path, const ReadOptions& options,
                                     int32_t* end, std::string* error) {
  std::vector<ReadBlock> out;
  *end = 0;
  error->clear();
  if (L2Init(nullptr) != QUOR_OK) {
    *error = "L2Init";
    return out;
  }
  L2Container* h = nullptr;
  QuorError rc = L2OpenContainer(&h, path.c_str(), nullptr);
  if (rc != QUOR_OK || !h) {
    *error = "open " + std::to_string(rc);
    if (h) L2CloseContainerDirect(h);
    return out;
  }
  // A negative value leaves the reader's default in force; 0 is a real setting and asks for laced
  // blocks whole.
  if (options.delace >= 0) {
    L1QueryValue v{};
    v.value.u32 = static_cast<uint32_t>(options.delace);
    L2SetInfoDirect(h, VEK_QID_DELACE_BLOCKS, &v, 0, 0);
  }
  if ((rc = L2SetTitleDirect(h, 0)) != QUOR_OK) {
    *error = "title " + std::to_string(rc);
    L2CloseContainerDirect(h);
    return out;
  }
  const int counts[4] = {0, CountOf(h, VEK_QID_NUM_TITLEMEDIA_AUDIOMEDIA),
                         CountOf(h, VEK_QID_NUM_TITLEMEDIA_VIDEOMEDIA),
                         CountOf(h, VEK_QID_NUM_TITLEMEDIA_SUBTITLEMEDIA)};
  for (int type = 1; type <= 3; ++type)
    for (int i = 0; i < counts[type]; ++i)
      if ((rc = L2SetTitleActiveStream(h, type, i, 1)) != QUOR_OK) {
        *error = "active " + std::to_string(rc);
        L2CloseContainerDirect(h);
        return out;
      }
  std::vector<uint8_t> buffer(kBufferSize);
  auto take = [&](int type, int stream, const L1Block& b) {
    out.push_back(ToReadBlock(type, stream, b));
  };
  if (!options.byStream) {
    for (;;) {
      L1Block b{};
      b.data = buffer.data();
      b.bufferSize = kBufferSize;
      int type = 0, stream = 0;
      rc = L2ReadNextBlock(h, &type, &stream, &b, 0);
      if (rc != QUOR_OK) break;
      take(type, stream, b);
    }
    *end = rc;
  } else {
    // Each stream is read to its end before the next begins, so `end` finally holds the result of
    // the last stream read.
    for (int type = 1; type <= 3; ++type)
      for (int i = 0; i < counts[type]; ++i) {
        for (;;) {
          L1Block b{};
          b.data = buffer.data();
          b.bufferSize = kBufferSize;
          rc = L2ReadNextBlockByStream(h, type, i, &b);
          if (rc != QUOR_OK) break;
          take(type, i, b);
        }
        *end = rc;
      }
  }
  L2CloseContainerDirect(h);
  return out;
}

std::vector<ProbePacket> ProbePackets(const std::string& path) {
  nlohmann::json j = vektest::Ffprobe(path, {"-show_streams", "-show_packets"}, {"-show_data"});
  std::map<int, std::pair<int, int>> kinds;  // stream index -> (type, index within type)
  std::map<int, double> bases;
  int perType[4] = {};
  for (const auto& s : j["streams"]) {
    const std::string kind = s.value("codec_type", "");
    const int type = kind == "video" ? 2 : kind == "audio" ? 1 : kind == "subtitle" ? 3 : 0;
    const int index = s["index"].get<int>();
    // Other kinds of stream get type 0 and advance no counter. Streams in the order video, audio,
    // audio become (2,0), (1,0), (1,1).
    kinds[index] = {type, type ? perType[type]++ : 0};
    const std::string tb = s.value("time_base", "1/1000");
    const size_t slash = tb.find('/');
    bases[index] = std::stod(tb.substr(0, slash)) / std::stod(tb.substr(slash + 1));
  }
  std::vector<ProbePacket> out;
  for (const auto& p : j["packets"]) {
    const int index = p["stream_index"].get<int>();
    ProbePacket q;
    q.type = kinds[index].first;
    q.stream = kinds[index].second;
    q.timeBase = bases[index];
    q.pts = p.contains("pts") ? p["pts"].get<int64_t>() : 0;
    q.hasDuration = p.contains("duration");
    q.duration = q.hasDuration ? p["duration"].get<int64_t>() : 0;
    q.key = p.value("flags", "").find('K') != std::string::npos;
    q.data = HexData(p.value("data", ""));
    out.push_back(std::move(q));
  }
  return out;
}

std::string CompareWithProbe(const std::vector<ReadBlock>& read,
                             const std::vector<ProbePacket>& packets, bool exactTimes) {
  // ffprobe's packets of different streams come out in the order its parsers release them,
  // not in file order: each stream is compared on its own.
  std::vector<ProbePacket> want = packets;
  // The sort is stable so that the packets of one stream keep their order, and a block read out of
  // order still shows up as a difference.
  std::stable_sort(want.begin(), want.end(), [](const ProbePacket& a, const ProbePacket& b) {
    return a.type != b.type ? a.type < b.type : a.stream < b.stream;
  });
  std::vector<ReadBlock> blocks = read;
  std::stable_sort(blocks.begin(), blocks.end(), [](const ReadBlock& a, const ReadBlock& b) {
    return a.type != b.type ? a.type < b.type : a.stream < b.stream;
  });
  if (blocks.size() != want.size())
    return "blocks " + std::to_string(blocks.size()) + ", packets " + std::to_string(want.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    const ReadBlock& b = blocks[i];
    const ProbePacket& p = want[i];
    const std::string at = "block " + std::to_string(i) + ": ";
    if (b.type != p.type || b.stream != p.stream)
      return at + "stream " + std::to_string(b.type) + "/" + std::to_string(b.stream) +
             " against " + std::to_string(p.type) + "/" + std::to_string(p.stream);
    if (b.data.size() != p.data.size())
      return at + "size " + std::to_string(b.data.size()) + " against " +
             std::to_string(p.data.size());
    if (b.data != p.data) return at + "payload differs";
    if (b.type == 2 && b.key != p.key) return at + "key flag differs";
    // A time base of 1/1000 gives 10000 here, so a pts of 32 becomes 320000.
    const double unit = p.timeBase * 1e7;  // 100-ns units per time-base unit
    const double want_time = static_cast<double>(p.pts) * unit;
    const double diff = static_cast<double>(b.time) - want_time;
    // ffmpeg spreads the frames of a lace over the block's duration in whole time-base
    // units: up to a few units off the exact frame times.
    const double slack = b.type != 1 ? 0.5 : exactTimes ? 10 : 8 * unit;
    // With that time base the audio slack of 8 units is 80000, or 8 ms.
    if (diff < -slack || diff > slack)
      return at + "time " + std::to_string(b.time) + " against " + std::to_string(want_time);
    // A duration of 0 on either side counts as unknown. An AAC frame of 1024 samples at 48 kHz
    // lasts 213333; against 21 ms, or 210000, the remaining 3333 is less than one unit of 10000
    // and passes.
    if (b.duration && p.hasDuration && p.duration) {
      const double d = static_cast<double>(b.duration) - static_cast<double>(p.duration) * unit;
      if (d <= -unit || d >= unit)
        return at + "duration " + std::to_string(b.duration) + " against " +
               std::to_string(p.duration * unit);
    }
  }
  return "";
}

}  // namespace mkvreadtest
