#include "tests/mux/e2e/checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "input/manager/parser_manager.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace vektest {

namespace {

class NoteInit : public SPL::BaseNotify {
 public:
  void OnNotify(SPL::StreamStateHelper* source) override {
    if (dynamic_cast<SPL::BaseEventParser<init_struct>*>(source->GetEvent())) seen = true;
  }
  bool seen = false;
};

double Num(const nlohmann::json& j, const char* key) {
  if (!j.contains(key)) return -1;
  const auto& v = j[key];
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return std::atof(v.get<std::string>().c_str());
  return -1;
}

double Rate(const std::string& r) {
  unsigned a = 0, b = 1;
  if (std::sscanf(r.c_str(), "%u/%u", &a, &b) != 2 || b == 0) return 0;
  return static_cast<double>(a) / b;
}

// The input without the tags around its frames, as the muxer's parsers step over them: a
// leading ID3v2 tag (its footer flag honoured) and a trailing ID3v1 tag.
std::vector<uint8_t> WithoutTags(std::vector<uint8_t> b) {
  if (b.size() >= 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3') {
    const size_t n = 10 + ((b[5] & 0x10) ? 10 : 0) +
                     ((b[6] & 0x7F) << 21 | (b[7] & 0x7F) << 14 | (b[8] & 0x7F) << 7 | (b[9] & 0x7F));
    b.erase(b.begin(), b.begin() + std::min(n, b.size()));
  }
  if (b.size() >= 128 && b[b.size() - 128] == 'T' && b[b.size() - 127] == 'A' &&
      b[b.size() - 126] == 'G') {
    b.resize(b.size() - 128);
  }
  return b;
}

// A stream's decoded frames: their checksums, their presentation times in seconds relative
// to the first, and the span from the first presentation to the end of the last frame.
struct Track {
  std::vector<std::string> hashes;
  std::vector<double> times;
  double span = 0;
  double frame = 0;  // the longest frame
};

// Presentation times in seconds of a stream's packets, sorted.
std::vector<double> PacketTimes(const std::string& path, const std::string& select) {
  nlohmann::json j = Ffprobe(path, {"-show_packets"},
                             {"-select_streams", select, "-show_entries", "packet=pts_time"});
  std::vector<double> t;
  for (const auto& e : j["packets"]) {
    const double v = Num(e, "pts_time");
    if (v >= 0) t.push_back(v);
  }
  std::sort(t.begin(), t.end());
  return t;
}

Track Decode(const std::string& path, const std::string& map) {
  const DecodedFrames d = FrameMd5(path, map);
  EXPECT_TRUE(d.ok) << path << " " << map;
  Track t;
  if (d.frames.empty()) return t;
  const int64_t first = d.frames.front().pts;
  int64_t end = first;
  for (const DecodedFrame& f : d.frames) {
    t.hashes.push_back(f.hash);
    t.times.push_back(static_cast<double>(f.pts - first) * d.time_base);
    end = std::max(end, f.pts + f.duration);
    t.frame = std::max(t.frame, static_cast<double>(f.duration) * d.time_base);
  }
  t.span = static_cast<double>(end - first) * d.time_base;
  return t;
}

}  // namespace

std::vector<std::string> DecodedFrameHashes(const std::string& path, const std::string& map) {
  return Decode(path, map).hashes;
}

std::vector<uint8_t> AdtsPayloads(const std::vector<uint8_t>& f) {
  std::vector<uint8_t> out;
  size_t p = 0;
  while (p + 7 <= f.size() && f[p] == 0xFF && (f[p + 1] & 0xF0) == 0xF0) {
    const size_t len = (size_t{f[p + 3]} & 3) << 11 | size_t{f[p + 4]} << 3 | f[p + 5] >> 5;
    const size_t header = (f[p + 1] & 1) ? 7 : 9;
    if (len < header || p + len > f.size()) break;
    out.insert(out.end(), f.begin() + p + header, f.begin() + p + len);
    p += len;
  }
  return out;
}

bool InputPathIdentifies(const std::string& path, uint32_t hint) {
  std::vector<uint8_t> bytes = ReadFile(path);
  bytes.resize(std::min<size_t>(bytes.size(), 256 * 1024));
  NoteInit note;
  vek_stream_settings_head head{};
  CParserManager pm(0x800000, 128, &note, head, 500);
  vek_block_info b{};
  b.size = static_cast<int32_t>(bytes.size());
  if (pm.PushInputData(&b, bytes.data()) != b.size) return false;
  pm.Initialize(hint);
  return note.seen;
}

void CheckOutput(const std::string& out, const std::vector<MuxInput>& inputs,
                 const std::vector<Expect>& expect, const HostLog& log) {
  // Nothing the muxer was given is left unwritten, so it has nothing to warn about.
  EXPECT_TRUE(log.warnings.empty()) << log.All();
  // mkvmerge: a clean Matroska file with the right codecs.
  MkvmergeReport mk = MkvmergeIdentify(out);
  EXPECT_TRUE(mk.recognized) << out;
  EXPECT_TRUE(mk.errors.empty()) << mk.json.dump();
  EXPECT_TRUE(mk.warnings.empty()) << mk.json.dump();
  std::vector<std::string> problems;
  Mkvinfo(out, &problems);
  EXPECT_TRUE(problems.empty()) << problems.front();
  ASSERT_EQ(mk.json["tracks"].size(), inputs.size()) << mk.json.dump();
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(mk.json["tracks"][i]["properties"]["codec_id"], expect[i].codec_id) << i;
  }
  bool even = true;
  for (const Expect& e : expect) even = even && e.even_times;
  std::string decode = DecodeErrors(out);
  if (!even) {
    std::string kept;
    size_t p = 0;
    while (p < decode.size()) {
      size_t e = decode.find('\n', p);
      if (e == std::string::npos) e = decode.size();
      const std::string line = decode.substr(p, e - p);
      if (line.find("non monotonically increasing dts") == std::string::npos) kept += line + "\n";
      p = e + 1;
    }
    decode = kept;
  }
  EXPECT_EQ(decode, "");

  nlohmann::json o = Ffprobe(out, {"-show_streams", "-show_format"}, {"-count_packets"});
  ASSERT_EQ(o["streams"].size(), inputs.size());
  double longest = 0;
  double frame = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i].path);
    nlohmann::json in =
        Ffprobe(inputs[i].path, {"-show_streams", "-show_format"}, {"-count_packets"});
    const nlohmann::json& is = in["streams"][0];
    const nlohmann::json& os = o["streams"][i];
    EXPECT_EQ(os["codec_name"], is["codec_name"]);
    if (expect[i].video) {
      EXPECT_EQ(os["width"], is["width"]);
      EXPECT_EQ(os["height"], is["height"]);
      // A raw MPEG-4 part 2 stream has no average rate for ffprobe; its stated rate stands.
      double in_rate = Rate(is["avg_frame_rate"]);
      if (in_rate == 0) in_rate = Rate(is["r_frame_rate"]);
      EXPECT_NEAR(Rate(os["avg_frame_rate"]), in_rate, 0.01);
    } else {
      EXPECT_EQ(os["sample_rate"], is["sample_rate"]);
      EXPECT_EQ(os["channels"], is["channels"]);
    }
    // The decoder gets the same frames out of the track as out of the input, one block per
    // frame, presented at the same times, and the track lasts as long as the input.
    const Track want = Decode(inputs[i].path, "");
    const Track got = Decode(out, "0:" + std::to_string(i));
    EXPECT_EQ(got.hashes, want.hashes);
    EXPECT_EQ(Num(os, "nb_read_packets"), static_cast<double>(want.hashes.size()));
    ASSERT_EQ(got.times.size(), want.times.size());
    if (expect[i].even_times) {
      // Matroska keeps milliseconds.
      for (size_t k = 0; k < got.times.size(); ++k) {
        EXPECT_NEAR(got.times[k], want.times[k], 0.0011) << "frame " << k;
      }
      EXPECT_NEAR(got.span, want.span, std::max(want.frame, 0.001)) << "span";
    } else {
      // Pictures of two and three fields: each block at its own, later time.
      const std::vector<double> times = PacketTimes(out, std::to_string(i));
      ASSERT_EQ(times.size(), want.times.size());
      for (size_t k = 1; k < times.size(); ++k) EXPECT_GT(times[k], times[k - 1]) << k;
    }
    // An audio track's default duration is its frames' length.
    const nlohmann::json& props = mk.json["tracks"][i]["properties"];
    if (!expect[i].video && props.contains("default_duration") && !want.hashes.empty()) {
      EXPECT_NEAR(props["default_duration"].get<double>(), want.frame * 1e9, 1000.0);
    }
    longest = std::max(longest, want.span);
    frame = std::max(frame, want.frame);
    if (!expect[i].video) {
      // Every frame comes back byte for byte.
      const std::string raw = ScratchDir() + "/track" + std::to_string(i);
      std::vector<uint8_t> bytes = ReadFile(inputs[i].path);
      std::vector<uint8_t> back;
      if (expect[i].codec_id == "A_AAC") {
        RunResult r =
            Ffmpeg({"-i", out, "-map", "0:" + std::to_string(i), "-c", "copy", "-f", "data", raw});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        back = ReadFile(raw);
        bytes = AdtsPayloads(bytes);
      } else {
        RunResult r = MkvextractTracks(out, {{static_cast<int>(i), raw}});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        back = ReadFile(raw);
        bytes = WithoutTags(bytes);
      }
      EXPECT_TRUE(back == bytes) << "payload differs";
    }
  }
  // The file lasts as long as its longest track.
  const double duration = Num(o["format"], "duration");
  EXPECT_NEAR(duration, longest, frame + 0.002) << "frame " << frame;
}

Samples DecodeChunks(std::vector<std::string> input_args, const std::string& map) {
  std::vector<std::string> args = std::move(input_args);
  if (!map.empty()) args.insert(args.end(), {"-map", map});
  args.insert(args.end(), {"-af", "asetnsamples=n=480:p=0"});
  const DecodedFrames d = FrameMd5Of(args);
  EXPECT_TRUE(d.ok);
  Samples s;
  for (const DecodedFrame& f : d.frames) {
    s.hashes.push_back(f.hash);
    s.times.push_back(static_cast<double>(f.pts) * d.time_base);
  }
  return s;
}

std::string FixtureCaseName(const std::string& fixture, bool stream_mode) {
  std::string n = fixture + (stream_mode ? "_stream" : "_file");
  for (char& ch : n) {
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return n;
}

}  // namespace vektest
