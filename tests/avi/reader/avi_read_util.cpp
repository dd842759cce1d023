/*
 * Turns an AVI file into two comparable lists, the blocks our reader returns and the packets
 * ffprobe reports, and describes the first difference between them. Compare groups both lists by
 * type and stream number, then checks each stream block by block, or as joined bytes when audio is
 * cut up differently. A separate builder assembles small AVI files in memory, with fields a test
 * can set to odd values. Nothing is shared between calls.
 */
#include "tests/avi/reader/avi_read_util.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "tests/support/tools.h"

namespace avireadtest {

// Runs ffprobe a second time for the raw JSON, because the missing pts has to be told apart from a
// real one before the dts can stand in for it.
std::vector<ProbePacket> Probe(const std::string& path) {
  std::vector<ProbePacket> out = mkvreadtest::ProbePackets(path);
  const nlohmann::json j = vektest::Ffprobe(path, {"-show_packets"});
  const auto& packets = j["packets"];
  // The two lists are paired by index, so with unequal counts a dts could land on the wrong
  // packet; the packets then go back unchanged.
  if (packets.size() != out.size()) return out;
  for (size_t i = 0; i < out.size(); ++i)
    if (!packets[i].contains("pts") && packets[i].contains("dts"))
      out[i].pts = packets[i]["dts"].get<int64_t>();
  return out;
}

// A reported error gives an empty list even if some blocks were read; `end` still receives the
// status.
std::vector<ReadBlock> Read(const std::string& path, bool byStream, int32_t* end) {
  mkvreadtest::ReadOptions options;
  options.byStream = byStream;
  int32_t e = 0;
  std::string error;
  std::vector<ReadBlock> out = mkvreadtest::ReadAllBlocks(path, options, &e, &error);
  if (end) *end = e;
  return error.empty() ? out : std::vector<ReadBlock>{};
}

namespace {

using Key = std::pair<int, int>;

// Needs `got` and `want` of equal length, since it indexes both with one counter; Compare checks
// this first.
std::string CompareFramed(const Key& k, const std::vector<const ReadBlock*>& got,
                          const std::vector<const ProbePacket*>& want, bool audioDurations) {
  const std::string at = "stream " + std::to_string(k.first) + "/" + std::to_string(k.second) + " ";
  for (size_t i = 0; i < got.size(); ++i) {
    const ReadBlock& b = *got[i];
    const ProbePacket& p = *want[i];
    const std::string where = at + "block " + std::to_string(i) + ": ";
    if (b.data != p.data) return where + "payload differs";
    if (k.first == 2 && b.key != p.key) return where + "key flag differs";
    // Ticks of 100 ns per time base unit: a time base of 1/25 gives 400000, so pts 3 becomes
    // 1200000. The product can be fractional, hence the tolerance of one tick below.
    const double unit = p.timeBase * 1e7;
    const double t = static_cast<double>(p.pts) * unit;
    if (std::fabs(static_cast<double>(b.time) - t) > 1.0)
      return where + "time " + std::to_string(b.time) + " against " + std::to_string(t);
    const bool durations = k.first == 2 || audioDurations;
    if (durations && p.hasDuration && p.duration &&
        std::fabs(static_cast<double>(b.duration) - static_cast<double>(p.duration) * unit) > 1.0)
      return where + "duration " + std::to_string(b.duration) + " against " +
             std::to_string(static_cast<double>(p.duration) * unit);
  }
  return "";
}

// Joins each side into one byte string, so block and packet boundaries may differ. Times are
// compared where a block and a packet start at the same byte offset.
std::string CompareBytes(const Key& k, const std::vector<const ReadBlock*>& got,
                         const std::vector<const ProbePacket*>& want) {
  const std::string at = "stream " + std::to_string(k.first) + "/" + std::to_string(k.second) + " ";
  std::vector<uint8_t> a, b;
  std::map<uint64_t, double> starts;  // byte offset -> packet time (100 ns)
  for (const ProbePacket* p : want) {
    starts[b.size()] = static_cast<double>(p->pts) * p->timeBase * 1e7;
    b.insert(b.end(), p->data.begin(), p->data.end());
  }
  // Times may differ by one time base unit, but by no less than one tick: 1/48000 allows about 208
  // ticks.
  const double unit = want.empty() ? 1 : want[0]->timeBase * 1e7;
  int matched = 0;
  for (const ReadBlock* r : got) {
    // `a` holds the blocks before this one, so its size is this block's start offset.
    auto it = starts.find(a.size());
    if (it != starts.end()) {
      ++matched;
      if (std::fabs(static_cast<double>(r->time) - it->second) > std::max(1.0, unit))
        return at + "time at byte " + std::to_string(a.size()) + ": " + std::to_string(r->time) +
               " against " + std::to_string(it->second);
    }
    a.insert(a.end(), r->data.begin(), r->data.end());
  }
  if (a != b) return at + "bytes differ";
  // Without a shared start no time was compared, and equal bytes alone would pass.
  if (matched == 0) return at + "no block starts where a packet starts";
  return "";
}

}  // namespace

std::string Compare(const std::vector<ReadBlock>& blocks, const std::vector<ProbePacket>& packets,
                    bool audioDurations) {
  std::map<Key, std::vector<const ReadBlock*>> got;
  std::map<Key, std::vector<const ProbePacket*>> want;
  // Empty chunks (ffmpeg's fillers for held-back frames and for gaps in audio times) are no
  // packets to ffprobe: the reader may hand them over or step over them.
  for (const ReadBlock& b : blocks)
    if (!b.data.empty()) got[{b.type, b.stream}].push_back(&b);
  for (const ProbePacket& p : packets) want[{p.type, p.stream}].push_back(&p);
  if (got.size() != want.size())
    return "streams " + std::to_string(got.size()) + " against " + std::to_string(want.size());
  for (const auto& [k, w] : want) {
    // A stream missing from the blocks becomes an empty list here, which the checks below report
    // as a difference.
    const auto& g = got[k];
    bool framed = g.size() == w.size();
    for (size_t i = 0; framed && i < g.size(); ++i) framed = g[i]->data.size() == w[i]->data.size();
    const std::string r = framed ? CompareFramed(k, g, w, audioDurations)
                          : k.first == 1 ? CompareBytes(k, g, w)
                                         : "stream " + std::to_string(k.first) + " blocks " +
                                               std::to_string(g.size()) + " against " +
                                               std::to_string(w.size());
    if (!r.empty()) return r;
  }
  return "";
}

// Each Open writes a zero size that its Close fills in, so inner chunks must be closed before the
// lists around them.
std::vector<uint8_t> BuildAvi(const std::vector<HandMadeStream>& streams,
                              const std::vector<HandMadeChunk>& chunks, bool idx1, bool relative) {
  Riff r;
  const size_t riff = r.Open("RIFF", "AVI ");
  const size_t hdrl = r.Open("LIST", "hdrl");
  const size_t avih = r.Open("avih");
  for (int i = 0; i < 6; ++i) r.U32(0);
  r.U32(static_cast<uint32_t>(streams.size()));
  for (int i = 0; i < 7; ++i) r.U32(0);
  r.Close(avih);
  for (const HandMadeStream& s : streams) {
    const size_t strl = r.Open("LIST", "strl");
    const size_t strh = r.Open("strh");
    r.Fcc(s.type);
    r.Fcc("    ");
    r.U32(0);
    r.U16(0);
    r.U16(0);
    r.U32(0);
    r.U32(s.scale);
    r.U32(s.rate);
    r.U32(0);
    r.U32(100);  // length
    r.U32(0);
    r.U32(0);
    r.U32(s.sampleSize);
    r.U32(0);
    r.U32(0);
    r.Close(strh);
    const size_t strf = r.Open("strf");
    if (std::string(s.type) == "vids") {
      // The fields up to the five zero words add up to the 40 bytes stated here.
      r.U32(40);
      r.U32(160);
      r.U32(120);
      r.U16(1);
      r.U16(24);
      r.Fcc(s.compression);
      for (int i = 0; i < 5; ++i) r.U32(0);
    } else {
      r.U16(s.formatTag);
      r.U16(2);
      r.U32(48000);
      r.U32(s.avgBytesPerSec);
      r.U16(s.blockAlign);
      r.U16(16);
      r.U16(0);
    }
    r.Close(strf);
    if (!s.strd.empty()) r.Chunk("strd", s.strd);
    if (!s.name.empty()) {
      const size_t strn = r.Open("strn");
      r.b.insert(r.b.end(), s.name.begin(), s.name.end());
      r.U8(0);
      r.Close(strn);
      if (s.strnSizeOverride) {
        // Runs after Close, so it replaces the real size while the text and padding stay as
        // written.
        for (int i = 0; i < 4; ++i) r.b[strn + i] = static_cast<uint8_t>(s.strnSizeOverride >> (8 * i));
      }
    }
    r.Close(strl);
  }
  r.Close(hdrl);
  const size_t movi = r.Open("LIST", "movi");
  const size_t moviPos = movi - 4;
  std::vector<uint32_t> offsets;
  for (const HandMadeChunk& c : chunks) {
    // Taken before the chunk is written, so it points at the chunk id, not at its data.
    offsets.push_back(static_cast<uint32_t>(r.b.size()));
    r.Chunk(c.id.c_str(), c.data);
  }
  r.Close(movi);
  if (idx1) {
    const size_t idx = r.Open("idx1");
    for (size_t i = 0; i < chunks.size(); ++i) {
      r.Fcc(chunks[i].id.c_str());
      r.U32(chunks[i].key ? 0x10 : 0);
      // Relative offsets count from the 'movi' type word, 8 bytes after the LIST id, so the first
      // chunk gets 4.
      r.U32(relative ? static_cast<uint32_t>(offsets[i] - moviPos - 8) : offsets[i]);
      r.U32(static_cast<uint32_t>(chunks[i].data.size()));
    }
    r.Close(idx);
  }
  r.Close(riff);
  return r.b;
}

}  // namespace avireadtest
