/*
 * Turns H.264, AC-3, ADTS and SubRip files into lists of frames, pushes them through the layer 2
 * writer, and reads the resulting Matroska file back to check it. The loaders take packet
 * positions from ffprobe, cut the payloads out of the file's own bytes and stamp them in 100 ns
 * units, while subtitles are parsed directly. The write loop then lets the writer choose which
 * stream supplies the next frame. The checks at the end use a small EBML reader that walks
 * elements by offset in a copy of the file held in memory.
 */
#include "tests/matroska/writer/mkv_test_util.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace mkvtest {

namespace {

// Accepts a number stored either as JSON text or as a JSON number, since ffprobe prints fields
// such as pos and size as strings. A missing key gives 0.
uint64_t JsonU64(const nlohmann::json& j, const char* key) {
  if (!j.contains(key)) return 0;
  const auto& v = j[key];
  if (v.is_string()) return std::stoull(v.get<std::string>());
  return v.get<uint64_t>();
}

struct Packet {
  uint64_t pos;
  uint64_t size;
  bool key;
};

bool Packets(const std::string& path, std::vector<Packet>* out, nlohmann::json* stream,
             std::string* error) {
  nlohmann::json j;
  try {
    j = vektest::Ffprobe(path, {"-show_packets", "-show_streams"});
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
  // Callers that need no stream details pass null. Otherwise the first listed stream is copied
  // out, so the inputs are expected to be single-stream files.
  if (stream && j.contains("streams") && !j["streams"].empty()) *stream = j["streams"][0];
  for (const auto& p : j["packets"]) {
    Packet k{JsonU64(p, "pos"), JsonU64(p, "size"),
             p.value("flags", std::string()).find('K') != std::string::npos};
    out->push_back(k);
  }
  return !out->empty();
}

}  // namespace

bool LoadH264(const std::string& path, int fps, std::vector<Frame>* frames,
              std::vector<uint8_t>* avcc, std::string* error) {
  const std::vector<uint8_t> bytes = vektest::ReadFile(path);
  std::vector<Packet> packets;
  if (bytes.empty() || !Packets(path, &packets, nullptr, error)) return false;
  // Presentation times: the decoder's output order, in which each picture names the position
  // of the access unit it came from.
  nlohmann::json j;
  try {
    j = vektest::Ffprobe(path, {"-show_frames"}, {"-show_entries", "frame=pkt_pos"});
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
  // Maps an access unit's byte position to its rank in display order. If the packets lie at 0, 500
  // and 900 but the pictures come out as 0, 900, 500, the packet at 500 gets rank 2 and is shown
  // last.
  std::map<uint64_t, size_t> displayIndex;
  for (const auto& fr : j["frames"]) {
    // The rank is read before the insert, while the size still equals the number of earlier
    // pictures.
    const size_t n = displayIndex.size();
    displayIndex.emplace(JsonU64(fr, "pkt_pos"), n);
  }
  // Two pictures sharing a position collapse into one map entry, so this also catches streams
  // where packets and pictures do not pair one to one.
  if (displayIndex.size() != packets.size()) {
    *error = "frame and packet counts differ";
    return false;
  }
  std::vector<uint8_t> sps, pps;
  for (size_t i = 0; i < packets.size(); ++i) {
    const Packet& k = packets[i];
    if (k.pos + k.size > bytes.size()) {
      *error = "packet past the end";
      return false;
    }
    const uint8_t* au = bytes.data() + k.pos;
    const size_t n = k.size;
    // Start codes of the access unit.
    std::vector<size_t> starts;
    // Records the offset just after each 00 00 01. Writing the bound as p + 3 <= n avoids the
    // unsigned wrap that n - 3 would give for a very short packet.
    for (size_t p = 0; p + 3 <= n; ++p) {
      if (au[p] == 0 && au[p + 1] == 0 && au[p + 2] == 1) {
        starts.push_back(p + 3);
        p += 2;
      }
    }
    Frame f;
    for (size_t s = 0; s < starts.size(); ++s) {
      // A unit ends where the next start code begins, or at the end of the packet. The zeros
      // trimmed next are padding or the extra leading zero of a four-byte start code; a NAL unit
      // itself cannot end in a zero byte.
      size_t end = s + 1 < starts.size() ? starts[s + 1] - 3 : n;
      while (end > starts[s] && au[end - 1] == 0) --end;
      const uint8_t* nal = au + starts[s];
      const size_t len = end - starts[s];
      if (len == 0) continue;
      const int type = nal[0] & 0x1F;
      // The first SPS and PPS are kept for the avcC record built after the loop.
      if (type == 7 && sps.empty()) sps.assign(nal, nal + len);
      if (type == 8 && pps.empty()) pps.assign(nal, nal + len);
      // Parameter sets (7, 8) and access unit delimiters (9) stay out of the frame data, which
      // carries the remaining units.
      if (type == 7 || type == 8 || type == 9) continue;
      const uint32_t l = static_cast<uint32_t>(len);
      // Start codes are replaced by four-byte big-endian lengths: a 300-byte unit gets 00 00 01
      // 2C. The avcC record must announce the same length size.
      const uint8_t prefix[4] = {uint8_t(l >> 24), uint8_t(l >> 16), uint8_t(l >> 8), uint8_t(l)};
      f.data.insert(f.data.end(), prefix, prefix + 4);
      f.data.insert(f.data.end(), nal, nal + len);
    }
    const auto d = displayIndex.find(k.pos);
    if (d == displayIndex.end()) {
      *error = "an access unit without a picture";
      return false;
    }
    // Multiplying before dividing keeps truncation from adding up. At 30 fps rank 3 gives 1000000,
    // whereas three durations of 333333 would give 999999. fps must not be zero.
    f.time = static_cast<int64_t>(d->second) * 10000000 / fps;
    f.duration = 10000000 / fps;
    f.key = k.key;
    frames->push_back(std::move(f));
  }
  // The record copies bytes 1 to 3 of the SPS, so at least four bytes are required.
  if (sps.size() < 4 || pps.empty()) {
    *error = "no parameter sets";
    return false;
  }
  // Builds the avcC header: version 1, then profile, compatibility and level from the SPS. The low
  // two bits of 0xFF mean four-byte lengths, matching the prefixes written above, and the low five
  // bits of 0xE1 mean one SPS. Set sizes are stored as two big-endian bytes.
  avcc->assign(
      {1, sps[1], sps[2], sps[3], 0xFF, 0xE1, uint8_t(sps.size() >> 8), uint8_t(sps.size())});
  avcc->insert(avcc->end(), sps.begin(), sps.end());
  avcc->insert(avcc->end(), {1, uint8_t(pps.size() >> 8), uint8_t(pps.size())});
  avcc->insert(avcc->end(), pps.begin(), pps.end());
  return true;
}

bool LoadAc3(const std::string& path, std::vector<Frame>* frames, uint32_t* rate,
             uint32_t* channels, std::string* error) {
  const std::vector<uint8_t> bytes = vektest::ReadFile(path);
  std::vector<Packet> packets;
  nlohmann::json stream;
  if (bytes.empty() || !Packets(path, &packets, &stream, error)) return false;
  *rate = static_cast<uint32_t>(JsonU64(stream, "sample_rate"));
  *channels = static_cast<uint32_t>(stream.value("channels", 0));
  // The rate divides the timestamps below, so zero has to be refused first.
  if (*rate == 0) return false;
  for (size_t i = 0; i < packets.size(); ++i) {
    Frame f;
    f.data.assign(bytes.begin() + packets[i].pos, bytes.begin() + packets[i].pos + packets[i].size);
    // An AC-3 frame holds 1536 samples. Start and end are both rounded from the frame index, and
    // the duration is their difference, so frames meet without gaps or drift. At 44100 Hz the
    // first two durations are 348299 and 348300.
    f.time = std::llround(static_cast<double>(i) * 1536 * 1e7 / *rate);
    f.duration = std::llround(static_cast<double>(i + 1) * 1536 * 1e7 / *rate) - f.time;
    f.key = true;
    frames->push_back(std::move(f));
  }
  return true;
}

bool LoadAdts(const std::string& path, std::vector<Frame>* frames, std::vector<uint8_t>* asc,
              uint32_t* rate, uint32_t* channels, std::string* error) {
  const std::vector<uint8_t> bytes = vektest::ReadFile(path);
  std::vector<Packet> packets;
  nlohmann::json stream;
  if (bytes.empty() || !Packets(path, &packets, &stream, error)) return false;
  *rate = static_cast<uint32_t>(JsonU64(stream, "sample_rate"));
  *channels = static_cast<uint32_t>(stream.value("channels", 0));
  for (size_t i = 0; i < packets.size(); ++i) {
    const uint8_t* h = bytes.data() + packets[i].pos;
    // The low bit of the second byte says that no CRC is present: the header is then 7 bytes,
    // otherwise 9.
    const size_t header = (h[1] & 1) ? 7 : 9;
    // The two-byte AudioSpecificConfig comes from the first header alone, so later frames are
    // taken to share its settings. For AAC LC at 48 kHz stereo, object is 2, index 3 and config 2,
    // which packs to 11 90.
    if (i == 0) {
      const uint8_t object = static_cast<uint8_t>((h[2] >> 6) + 1);
      const uint8_t index = (h[2] >> 2) & 0x0F;
      const uint8_t config = static_cast<uint8_t>(((h[2] & 1) << 2) | (h[3] >> 6));
      asc->assign({uint8_t(object << 3 | index >> 1), uint8_t((index & 1) << 7 | config << 3)});
    }
    Frame f;
    // The ADTS header is dropped, because the decoder settings travel in asc instead.
    f.data.assign(h + header, h + packets[i].size);
    // Same rounding scheme as for AC-3, with 1024 samples per frame: at 48000 Hz the times run 0,
    // 213333, 426667.
    f.time = std::llround(static_cast<double>(i) * 1024 * 1e7 / *rate);
    f.duration = std::llround(static_cast<double>(i + 1) * 1024 * 1e7 / *rate) - f.time;
    f.key = true;
    frames->push_back(std::move(f));
  }
  return true;
}

bool LoadSrt(const std::string& path, std::vector<Frame>* frames, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::string line;
  auto strip = [](std::string s) {
    // Removes a UTF-8 byte order mark; the line endings are removed next, so that a blank line in
    // a CRLF file compares as empty.
    if (s.size() >= 3 && s.compare(0, 3, "\xEF\xBB\xBF") == 0) s.erase(0, 3);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
  };
  // Converts to 100 ns units, or gives -1 if the four numbers cannot be read. "00:01:02,500"
  // becomes 625000000.
  auto parseTime = [](const std::string& t) -> int64_t {
    int h = 0, m = 0, s = 0, ms = 0;
    if (std::sscanf(t.c_str(), "%d:%d:%d,%d", &h, &m, &s, &ms) != 4) return -1;
    return ((int64_t{h} * 3600 + m * 60 + s) * 1000 + ms) * 10000;
  };
  while (std::getline(in, line)) {
    line = strip(line);
    const size_t arrow = line.find(" --> ");
    // Cue numbers and stray lines have no arrow and are passed over.
    if (arrow == std::string::npos) continue;
    const int64_t start = parseTime(line.substr(0, arrow));
    // Parsing stops after the milliseconds, so position settings following the end time do no
    // harm.
    const int64_t end = parseTime(line.substr(arrow + 5));
    std::string text;
    // Gathers the text up to a blank line or the end of the file, joining lines with a newline and
    // adding none at the end.
    while (std::getline(in, line)) {
      line = strip(line);
      if (line.empty()) break;
      if (!text.empty()) text += "\n";
      text += line;
    }
    // An unreadable end time is -1 and so falls under end < start. A cue of zero length is kept.
    if (start < 0 || end < start || text.empty()) continue;
    Frame f;
    f.data.assign(text.begin(), text.end());
    f.time = start;
    f.duration = end - start;
    f.key = true;
    frames->push_back(std::move(f));
  }
  return !frames->empty();
}

// Runs the writer until it reports the end of its queue. An empty string means success; anything
// else describes the failure.
std::string RunWriteLoop(L2Container* h, std::vector<Stream>* streams) {
  // Finds a stream by its zero-based position among those of the same kind, so the order of the
  // vector must match the numbering the writer uses.
  auto find = [&](int kind, int number) -> Stream* {
    int seen = 0;
    for (Stream& s : *streams) {
      if (s.kind != kind) continue;
      if (seen++ == number) return &s;
    }
    return nullptr;
  };
  size_t total = 0;
  for (const Stream& s : *streams) total += s.frames.size();
  // The pass limit grows with the frame count and turns a writer that never finishes into a
  // reported failure instead of a hang.
  for (size_t guard = 0; guard < 4 * total + 1000; ++guard) {
    int kind = 0, number = -1;
    QuorError r = L2GetNextStream(h, &kind, &number);
    // When no stream is named, the pass goes straight on to writing queued blocks.
    if (r == QUOR_OK && kind > 0) {
      Stream* s = find(kind, number);
      if (!s) return "layer 2 asked for an unknown stream";
      if (s->next < s->frames.size()) {
        const Frame& f = s->frames[s->next++];
        L1Block b{};
        b.data = const_cast<uint8_t*>(f.data.data());
        b.size = static_cast<uint32_t>(f.data.size());
        b.bufferSize = b.size;
        b.flags = f.key ? L1_BLOCK_FLAG_KEYFRAME : 0;
        b.time = f.time;
        b.duration = f.duration;
        r = L2WriteNextBlock(h, kind, number, &b);
        // Unlike the other calls, which fail on negative results, this one accepts exactly 0 and
        // 1.
        if (r != 0 && r != 1) return "L2WriteNextBlock: " + std::to_string(r);
      } else if (!s->ended) {
        // The flag keeps L2EndStream to one call per stream, even if the writer asks for a drained
        // stream again.
        s->ended = true;
        r = L2EndStream(h, kind, number);
        if (r < 0) return "L2EndStream: " + std::to_string(r);
      }
    }
    // Runs on each pass that gets this far, also after a stream has ended, so that blocks still
    // queued are drained. End of file here is the normal way out.
    r = L2WriteQueuedBlock(h);
    if (r == QUOR_ERR_EOF) return "";
    if (r < 0) return "L2WriteQueuedBlock: " + std::to_string(r);
  }
  return "the write loop did not end";
}

// ---- EBML reading --------------------------------------------------------------------------

EbmlFile::EbmlFile(const std::string& path) : bytes_(vektest::ReadFile(path)) {}

namespace {

// Reads an EBML variable-length integer, whose width is one more than the number of leading zero
// bits in its first byte. IDs keep the marker bit and sizes drop it: 40 02 read as a size is 2,
// two bytes wide. A first byte of zero is rejected, as the width would exceed 8.
bool ReadVint(const std::vector<uint8_t>& b, uint64_t at, bool keepMarker, uint64_t* value,
              uint32_t* width) {
  if (at >= b.size()) return false;
  const uint8_t first = b[at];
  uint32_t w = 1;
  while (w <= 8 && !(first & (0x80 >> (w - 1)))) ++w;
  if (w > 8 || at + w > b.size()) return false;
  uint64_t v = keepMarker ? first : (first & (0xFF >> w));
  for (uint32_t i = 1; i < w; ++i) v = (v << 8) | b[at + i];
  *value = v;
  *width = w;
  return true;
}

}  // namespace

// The size field follows the ID directly, and the body follows the size. False is also returned
// when the body would run past the end of the file.
bool EbmlFile::ReadElement(uint64_t at, Element* out) const {
  uint64_t id = 0, size = 0;
  uint32_t wi = 0, ws = 0;
  if (!ReadVint(bytes_, at, true, &id, &wi) || !ReadVint(bytes_, at + wi, false, &size, &ws)) {
    return false;
  }
  out->id = id;
  out->offset = at;
  out->dataOffset = at + wi + ws;
  out->size = size;
  return out->dataOffset + size <= bytes_.size();
}

// Lists the elements lying side by side in a byte range. The walk stops at the first one that is
// unreadable or crosses the end, and returns those found before it.
std::vector<Element> EbmlFile::Children(uint64_t begin, uint64_t end) const {
  std::vector<Element> out;
  uint64_t at = begin;
  while (at < end) {
    Element e;
    if (!ReadElement(at, &e) || e.dataOffset + e.size > end) break;
    out.push_back(e);
    at = e.dataOffset + e.size;
  }
  return out;
}

// Big-endian, reading at most eight bytes; an element with no data gives 0.
uint64_t EbmlFile::UInt(const Element& e) const {
  uint64_t v = 0;
  for (uint64_t i = 0; i < e.size && i < 8; ++i) v = (v << 8) | bytes_[e.dataOffset + i];
  return v;
}

std::vector<Element> EbmlFile::Segments() const {
  std::vector<Element> out;
  for (const Element& e : Children(0, bytes_.size())) {
    if (e.id == 0x18538067) out.push_back(e);
  }
  return out;
}

bool EbmlFile::FirstSegment(Element* out) const {
  std::vector<Element> s = Segments();
  if (s.empty()) return false;
  *out = s[0];
  return true;
}

namespace {

// The result points into the list passed in, so callers keep that list in a named variable for as
// long as they use the pointer.
const Element* Find(const std::vector<Element>& list, uint64_t id) {
  for (const Element& e : list) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

}  // namespace

// Checks that each cue leads to a Cluster whose first key frame of the cued track has exactly the
// cue's time. Problems are collected and the walk goes on, so one bad cue does not hide the next.
CueCheck CheckCues(const std::string& path) {
  CueCheck out;
  EbmlFile f(path);
  Element segment;
  if (!f.FirstSegment(&segment)) {
    out.problems.push_back("no Segment");
    return out;
  }
  const std::vector<Element> top = f.Children(segment);
  const Element* cues = Find(top, 0x1C53BB6B);
  if (!cues) {
    out.problems.push_back("no Cues");
    return out;
  }
  for (const Element& point : f.Children(*cues)) {
    if (point.id != 0xBB) continue;
    // Counted before any validation, whereas cueTracks grows only for cues with complete
    // positions, so the two can differ.
    ++out.cues;
    const std::vector<Element> pc = f.Children(point);
    const Element* time = Find(pc, 0xB3);
    const Element* positions = Find(pc, 0xB7);
    if (!time || !positions) {
      out.problems.push_back("CuePoint without CueTime or CueTrackPositions");
      continue;
    }
    const std::vector<Element> tp = f.Children(*positions);
    const Element* track = Find(tp, 0xF7);
    const Element* cluster = Find(tp, 0xF1);
    if (!track || !cluster) {
      out.problems.push_back("CueTrackPositions without CueTrack or CueClusterPosition");
      continue;
    }
    const uint64_t cueTime = f.UInt(*time);
    const uint64_t cueTrack = f.UInt(*track);
    out.cueTracks.push_back(cueTrack);
    Element c;
    // Cluster positions count from the start of the Segment's data, not from the start of the
    // file: with data at 48, a position of 500 means offset 548.
    if (!f.ReadElement(segment.dataOffset + f.UInt(*cluster), &c) || c.id != 0x1F43B675) {
      out.problems.push_back("cue at " + std::to_string(cueTime) + " points at no Cluster");
      continue;
    }
    const std::vector<Element> cc = f.Children(c);
    const Element* tc = Find(cc, 0xE7);
    if (!tc) {
      out.problems.push_back("Cluster without Timecode");
      continue;
    }
    bool found = false;
    for (const Element& g : cc) {
      if (g.id != 0xA0) continue;
      const std::vector<Element> gc = f.Children(g);
      const Element* block = Find(gc, 0xA1);
      // The block header takes four bytes: a one-byte track number, two bytes of relative time and
      // the flags.
      if (!block || block->size < 4) continue;
      const uint8_t* b = f.Data(*block);
      // Masking strips the length marker, so 0x81 is track 1. This form covers track numbers that
      // fit in one byte.
      if ((b[0] & 0x7F) != cueTrack) continue;
      // A ReferenceBlock means the frame depends on another one.
      if (Find(gc, 0xFB)) continue;  // not a key frame
      // The offset from the Cluster time is signed: FF F6 is -10, so in a Cluster at 5000 the
      // block lies at 4990. Cue and Cluster times share the same tick, so they compare without
      // conversion.
      const int16_t rel = static_cast<int16_t>((b[1] << 8) | b[2]);
      const int64_t t = static_cast<int64_t>(f.UInt(*tc)) + rel;
      if (t != static_cast<int64_t>(cueTime)) {
        out.problems.push_back("cue at " + std::to_string(cueTime) +
                               " names a Cluster whose first key frame is at " + std::to_string(t));
      }
      // The first key frame of the track settles the matter. A wrong time still counts as found,
      // which avoids a second report for the same cue.
      found = true;
      break;
    }
    if (!found) {
      out.problems.push_back("cue at " + std::to_string(cueTime) +
                             ": no key frame of its track in the Cluster");
    }
  }
  return out;
}

// Groups track numbers by track type, in file order. A missing Segment or Tracks element gives an
// empty map, and entries lacking a number or a type are left out.
std::map<uint64_t, std::vector<uint64_t>> TrackNumbersByType(const std::string& path) {
  std::map<uint64_t, std::vector<uint64_t>> out;
  EbmlFile f(path);
  Element segment;
  if (!f.FirstSegment(&segment)) return out;
  const std::vector<Element> top = f.Children(segment);
  const Element* tracks = Find(top, 0x1654AE6B);
  if (!tracks) return out;
  for (const Element& entry : f.Children(*tracks)) {
    if (entry.id != 0xAE) continue;
    const std::vector<Element> ec = f.Children(entry);
    const Element* number = Find(ec, 0xD7);
    const Element* type = Find(ec, 0x83);
    if (number && type) out[f.UInt(*type)].push_back(f.UInt(*number));
  }
  return out;
}

}  // namespace mkvtest
