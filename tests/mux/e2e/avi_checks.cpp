#include "tests/mux/e2e/avi_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tests/support/tools.h"

namespace vektest {

namespace {

std::vector<std::string> Hashes(const std::string& path, const std::string& map) {
  RunResult r = Ffmpeg({"-i", path, "-map", map, "-f", "framemd5", "-"});
  std::vector<std::string> out;
  size_t p = 0;
  while (p < r.out.size()) {
    size_t e = r.out.find('\n', p);
    if (e == std::string::npos) e = r.out.size();
    const std::string line = r.out.substr(p, e - p);
    p = e + 1;
    if (!line.empty() && line[0] != '#') out.push_back(line.substr(line.rfind(',') + 1));
  }
  return out;
}

double Seconds(const nlohmann::json& j, const char* key) {
  if (!j.contains(key)) return -1;
  if (j[key].is_string()) return std::atof(j[key].get<std::string>().c_str());
  return j[key].is_number() ? j[key].get<double>() : -1;
}

// The length of a stream as its packets give it.
double PacketSeconds(const std::string& path, const std::string& stream) {
  nlohmann::json j = Ffprobe(path, {"-show_packets"},
                             {"-select_streams", stream, "-show_entries", "packet=duration_time"});
  double sum = 0;
  for (const auto& e : j["packets"]) sum += std::max(0.0, Seconds(e, "duration_time"));
  return sum;
}

// Where a stream ends: the largest packet time plus that packet's duration.
double SpanSeconds(const std::string& path, const std::string& stream) {
  nlohmann::json j =
      Ffprobe(path, {"-show_packets"},
              {"-select_streams", stream, "-show_entries", "packet=pts_time,duration_time"});
  double end = 0;
  for (const auto& e : j["packets"]) {
    end = std::max(end, Seconds(e, "pts_time") + std::max(0.0, Seconds(e, "duration_time")));
  }
  return end;
}

// A field of mediainfo's n-th track of a kind ("Audio", "Video"; field "Duration" in ms,
// "BitRate" in bits per second); -1 when it gives none.
double Mediainfo(const std::string& path, const char* kind, const char* field, size_t n) {
  RunResult r = Run({"mediainfo", std::string("--Inform=") + kind + ";%" + field + "%\\n", path});
  size_t p = 0;
  for (size_t i = 0; i < n && p != std::string::npos; ++i) {
    p = r.out.find('\n', p);
    if (p != std::string::npos) ++p;
  }
  if (p == std::string::npos || p >= r.out.size() || r.out[p] == '\n') return -1;
  return std::atof(r.out.c_str() + p);
}

// A stream's data rate in bits per second: its packets' bytes over the span they cover.
double PacketBitRate(const std::string& path, const std::string& stream) {
  nlohmann::json j =
      Ffprobe(path, {"-show_packets"}, {"-select_streams", stream, "-show_entries", "packet=size"});
  double bytes = 0;
  for (const auto& e : j["packets"]) bytes += std::max(0.0, Seconds(e, "size"));
  const double span = SpanSeconds(path, stream);
  return span > 0 ? bytes * 8 / span : 0;
}

// The picture types of a stream's decoded frames, with a '*' on key frames.
std::vector<std::string> PictureTypes(const std::string& path, const std::string& stream) {
  nlohmann::json j =
      Ffprobe(path, {"-show_frames"},
              {"-select_streams", stream, "-show_entries", "frame=pict_type,key_frame"});
  std::vector<std::string> out;
  for (const auto& f : j["frames"]) {
    std::string t = f.contains("pict_type") ? f["pict_type"].get<std::string>() : "?";
    if (f.contains("key_frame") && f["key_frame"].get<int>() == 1) t += "*";
    out.push_back(t);
  }
  return out;
}

}  // namespace

std::vector<std::string> FrameHashes(const std::string& path, const std::string& map) {
  return Hashes(path, map);
}

PacketList Packets(const std::string& path, const std::string& stream) {
  nlohmann::json j = Ffprobe(path, {"-show_packets"},
                             {"-select_streams", stream, "-show_entries", "packet=flags,size"});
  PacketList l;
  for (const auto& e : j["packets"]) {
    const bool key =
        e.contains("flags") && e["flags"].get<std::string>().find('K') != std::string::npos;
    // A not-coded placeholder picture of a packed bitstream is no frame of its own.
    if (!key && Seconds(e, "size") >= 0 && Seconds(e, "size") <= 8) continue;
    if (key) l.keys.push_back(l.count);
    ++l.count;
  }
  return l;
}

void CheckAviOutput(const std::string& out, const std::vector<MuxInput>& inputs,
                    const std::vector<std::string>& codecs) {
  EXPECT_EQ(DecodeErrors(out), "");
  nlohmann::json probe = Ffprobe(out, {"-show_streams", "-show_format"});
  ASSERT_EQ(probe["streams"].size(), inputs.size());
  EXPECT_EQ(probe["format"]["format_name"], "avi");
  size_t audio_tracks = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string track = std::to_string(i);
    SCOPED_TRACE(inputs[i].path + " as track " + track);
    const auto& s = probe["streams"][i];
    EXPECT_EQ(s["codec_name"], codecs[i]);
    const std::vector<std::string> in = Hashes(inputs[i].path, "0:0");
    const std::vector<std::string> got = Hashes(out, "0:" + track);
    ASSERT_FALSE(in.empty());
    EXPECT_EQ(got.size(), in.size());
    EXPECT_TRUE(got == in) << "decoded frames or samples differ";
    if (s["codec_type"] == "video") {
      const PacketList b = Packets(out, track);
      EXPECT_EQ(b.count, in.size());
      // Key frames: the decoded pictures' types match, and every I picture's chunk is marked
      // as a key chunk in the index.
      const std::vector<std::string> types = PictureTypes(out, track);
      EXPECT_EQ(types, PictureTypes(inputs[i].path, "v:0"));
      const size_t intra = static_cast<size_t>(std::count(types.begin(), types.end(), "I*"));
      EXPECT_EQ(b.keys.size(), intra);
      // Frame count times frame period: the track lasts as long as the input.
      const double fps = [&] {
        unsigned n = 0, d = 1;
        std::sscanf(s["r_frame_rate"].get<std::string>().c_str(), "%u/%u", &n, &d);
        return d ? static_cast<double>(n) / d : 0.0;
      }();
      ASSERT_GT(fps, 0);
      nlohmann::json ip = Ffprobe(inputs[i].path, {"-show_streams"});
      const std::string ir = ip["streams"][0]["r_frame_rate"];
      EXPECT_EQ(s["r_frame_rate"].get<std::string>(), ir);
      EXPECT_NEAR(Seconds(s, "duration"), in.size() / fps, 0.0011);
      // mediainfo reads the same length from the stream headers, within one frame.
      if (HaveTool("mediainfo")) {
        EXPECT_NEAR(Mediainfo(out, "Video", "Duration", 0) / 1000, in.size() / fps,
                    1 / fps + 0.0011);
      }
    } else {
      // Byte-counted audio (AC-3) is timed by its byte position: frames of varying size (AC-3
      // at 44.1 kHz) move a packet's time by less than one frame.
      const double frame = Seconds(s, "sample_rate") > 0 ? 1536.0 / Seconds(s, "sample_rate") : 0;
      EXPECT_NEAR(PacketSeconds(out, track), PacketSeconds(inputs[i].path, "a:0"), frame);
      // The track ends where the input ends, as the packets' times give it and as mediainfo
      // reads the stream headers.
      const double span = SpanSeconds(inputs[i].path, "a:0");
      EXPECT_NEAR(SpanSeconds(out, track), span, frame);
      if (HaveTool("mediainfo")) {
        EXPECT_NEAR(Mediainfo(out, "Audio", "Duration", audio_tracks) / 1000, span, frame + 0.0011);
      }
      // The stated data rate is the stream's, also for frames of varying size (both tools
      // read it from the stream's format header).
      const double rate = PacketBitRate(out, track);
      EXPECT_NEAR(Seconds(s, "bit_rate"), rate, rate * 0.01);
      if (HaveTool("mediainfo")) {
        EXPECT_NEAR(Mediainfo(out, "Audio", "BitRate", audio_tracks), rate, rate * 0.01);
      }
      ++audio_tracks;
    }
  }
  const MkvmergeReport mk = MkvmergeIdentify(out);
  EXPECT_TRUE(mk.recognized);
  EXPECT_TRUE(mk.errors.empty());
  EXPECT_EQ(mk.json["container"]["type"], "AVI");
  EXPECT_EQ(mk.json["tracks"].size(), inputs.size());
  if (HaveTool("mediainfo")) {
    RunResult mi = Run({"mediainfo", out});
    EXPECT_EQ(mi.exit_code, 0);
    EXPECT_NE(mi.out.find("Audio Video Interleave"), std::string::npos) << mi.out;
  }
}

}  // namespace vektest
