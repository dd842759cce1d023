#include "tests/mux/e2e/checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "input/parser_manager.h"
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

// The input with a leading ID3v2 tag removed, as the muxer's parsers skip it.
std::vector<uint8_t> WithoutId3(std::vector<uint8_t> b) {
  if (b.size() >= 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3') {
    const size_t n =
        10 + ((b[6] & 0x7F) << 21 | (b[7] & 0x7F) << 14 | (b[8] & 0x7F) << 7 | (b[9] & 0x7F));
    b.erase(b.begin(), b.begin() + std::min(n, b.size()));
  }
  return b;
}

// The decoded frames of a stream: each frame's checksum and its presentation time in ms
// (relative to the first), as ffmpeg's decoder gives them.
struct Decoded {
  std::vector<std::string> hashes;
  std::vector<int64_t> times;
};

Decoded DecodeFrames(const std::string& path, const std::string& map) {
  std::vector<std::string> args = {"-i", path};
  if (!map.empty()) args.insert(args.end(), {"-map", map});
  args.insert(args.end(), {"-f", "framemd5", "-"});
  RunResult r = Ffmpeg(args);
  Decoded d;
  unsigned tb_num = 1, tb_den = 1;
  size_t p = 0;
  while (p < r.out.size()) {
    size_t e = r.out.find('\n', p);
    if (e == std::string::npos) e = r.out.size();
    const std::string line = r.out.substr(p, e - p);
    p = e + 1;
    if (line.rfind("#tb 0:", 0) == 0) std::sscanf(line.c_str(), "#tb 0: %u/%u", &tb_num, &tb_den);
    if (line.empty() || line[0] == '#') continue;
    long long stream = 0, dts = 0, pts = 0;
    if (std::sscanf(line.c_str(), "%lld, %lld, %lld", &stream, &dts, &pts) == 3 && tb_den != 0) {
      d.times.push_back(std::llround(1000.0 * pts * tb_num / tb_den));
    }
    d.hashes.push_back(line.substr(line.rfind(',') + 1));
  }
  if (!d.times.empty()) {
    const int64_t first = d.times.front();
    for (int64_t& t : d.times) t -= first;
  }
  return d;
}

// Presentation times in ms of a stream's packets, sorted and made relative to the first.
std::vector<int64_t> Times(const std::string& path, const std::string& select) {
  nlohmann::json j = Ffprobe(path, {"-show_packets"},
                             {"-select_streams", select, "-show_entries", "packet=pts_time"});
  std::vector<int64_t> t;
  for (const auto& e : j["packets"]) {
    const double v = Num(e, "pts_time");
    if (v >= 0) t.push_back(std::llround(v * 1000));
  }
  std::sort(t.begin(), t.end());
  if (!t.empty()) {
    const int64_t first = t.front();
    for (int64_t& x : t) x -= first;
  }
  return t;
}

// The length of an audio input: the sum of its packets' durations (the container-less
// formats give no reliable duration of their own).
double PacketSeconds(const std::string& path) {
  nlohmann::json j = Ffprobe(path, {"-show_packets"},
                             {"-select_streams", "0", "-show_entries", "packet=duration_time"});
  double sum = 0;
  for (const auto& e : j["packets"]) sum += std::max(0.0, Num(e, "duration_time"));
  return sum;
}

}  // namespace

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

std::vector<uint32_t> DrainedUnits(const HostLog& log, size_t audio_streams) {
  std::vector<uint32_t> n(audio_streams, 0);
  std::vector<int> reports(audio_streams, 0);
  for (const std::string& w : log.warnings) {
    unsigned count = 0;
    int stream = 0;
    if (std::sscanf(w.c_str(), "%u access units of audio stream %d", &count, &stream) == 2 &&
        stream >= 0 && static_cast<size_t>(stream) < audio_streams) {
      n[stream] += count;
      ++reports[stream];
    }
  }
  // The loss is reported once per stream.
  for (size_t i = 0; i < audio_streams; ++i) EXPECT_LE(reports[i], 1) << "audio stream " << i;
  return n;
}

void CheckOutput(const std::string& out, const std::vector<MuxInput>& inputs,
                 const std::vector<Expect>& expect, const HostLog& log) {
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
  size_t audio_index = 0;
  size_t audio_count = 0;
  for (const Expect& e : expect) audio_count += e.video ? 0 : 1;
  const std::vector<uint32_t> drained = DrainedUnits(log, audio_count);
  double video_seconds = 0;
  double audio_seconds = 0;
  double frame = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i].path);
    nlohmann::json in =
        Ffprobe(inputs[i].path, {"-show_streams", "-show_format"}, {"-count_packets"});
    const nlohmann::json& is = in["streams"][0];
    const nlohmann::json& os = o["streams"][i];
    EXPECT_EQ(os["codec_name"], is["codec_name"]);
    const double in_packets = Num(is, "nb_read_packets");
    const double out_packets = Num(os, "nb_read_packets");
    if (expect[i].video) {
      EXPECT_EQ(os["width"], is["width"]);
      EXPECT_EQ(os["height"], is["height"]);
      // A raw MPEG-4 part 2 stream has no average rate for ffprobe; its stated rate stands.
      double in_rate = Rate(is["avg_frame_rate"]);
      if (in_rate == 0) in_rate = Rate(is["r_frame_rate"]);
      EXPECT_NEAR(Rate(os["avg_frame_rate"]), in_rate, 0.01);
      frame = std::max(frame, 1.0 / std::max(1.0, in_rate));
      EXPECT_EQ(out_packets, in_packets);
      // The presentation times of the packets are those of the input's frames, and the
      // frames decode to the same pictures.
      const Decoded want = DecodeFrames(inputs[i].path, "");
      const Decoded got = DecodeFrames(out, "0:" + std::to_string(i));
      EXPECT_EQ(got.hashes, want.hashes);
      const std::vector<int64_t> times = Times(out, std::to_string(i));
      ASSERT_EQ(times.size(), want.times.size());
      for (size_t k = 0; k < times.size(); ++k) {
        if (expect[i].even_times) {
          EXPECT_NEAR(times[k], want.times[k], 1) << "frame " << k;
        } else if (k > 0) {
          EXPECT_GT(times[k], times[k - 1]) << "frame " << k;
        }
      }
      // Evenly spaced frames last the frame count at the frame rate; others last from the
      // first to the last frame and one average frame more.
      const double spread =
          times.size() > 1 ? (times.back() / 1000.0) * times.size() / (times.size() - 1) : 0;
      video_seconds = std::max(video_seconds, expect[i].even_times ? in_packets * frame : spread);
    } else {
      EXPECT_EQ(os["sample_rate"], is["sample_rate"]);
      EXPECT_EQ(os["channels"], is["channels"]);
      const uint32_t lost = drained[audio_index++];
      EXPECT_EQ(out_packets + lost, in_packets);
      // What the muxer did not write is the audio beyond the end of the video, and a little
      // more that the interleaver had not asked for yet when the video ended.
      const double seconds = PacketSeconds(inputs[i].path);
      const double audio_frame = in_packets > 0 ? seconds / in_packets : 0;
      EXPECT_LE(lost * audio_frame, std::max(0.0, seconds - video_seconds) + 0.25)
          << lost << " units not written";
      audio_seconds = std::max(audio_seconds, seconds);
      // Every written frame comes back byte for byte.
      const std::string raw = ScratchDir() + "/track" + std::to_string(i);
      std::vector<uint8_t> want = ReadFile(inputs[i].path);
      std::vector<uint8_t> got;
      if (expect[i].codec_id == "A_AAC") {
        RunResult r =
            Ffmpeg({"-i", out, "-map", "0:" + std::to_string(i), "-c", "copy", "-f", "data", raw});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        got = ReadFile(raw);
        want = AdtsPayloads(want);
      } else {
        RunResult r = MkvextractTracks(out, {{static_cast<int>(i), raw}});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        got = ReadFile(raw);
        want = WithoutId3(want);
      }
      ASSERT_LE(got.size(), want.size());
      if (lost == 0) {
        EXPECT_EQ(got.size(), want.size());
      }
      EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin())) << "payload differs";
      if (video_seconds == 0) frame = std::max(frame, audio_frame);
    }
  }
  // The file lasts as long as its video (audio after the video's end is not written), or as
  // its audio when there is no video, within a frame or two.
  const double duration = Num(o["format"], "duration");
  const double want = video_seconds > 0 ? video_seconds : audio_seconds;
  EXPECT_NEAR(duration, want, 2 * frame + 0.002) << "frame " << frame;
}

}  // namespace vektest
