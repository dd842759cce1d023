// Program streams (ffmpeg -f vob, -f dvd, -f mpeg) as inputs: every elementary stream that the
// muxer carries becomes a track, and each track decodes to the frames that ffmpeg decodes from
// that stream of the program stream, at the same times.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/mux/e2e/checks.h"
#include "tests/mux/e2e/mux_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace vektest {
namespace {

struct PsTrack {
  std::string codec;     // ffprobe's codec of the track
  std::string source;    // ffprobe's codec of the program stream's stream it comes from
  std::string codec_id;  // its Matroska CodecID
};

struct PsCase {
  const char* fixture;
  bool stream_mode;
  // The input's streams that become tracks.
  std::vector<PsTrack> tracks;
};

void PrintTo(const PsCase& c, std::ostream* os) { *os << c.fixture; }

// Where each stream of a file begins and ends, in seconds, from its packets' times (the end of
// the packet that ends last), by stream index.
struct Span {
  double start = 1e30;
  double end = -1e30;
};
std::map<int, Span> Spans(const std::string& path) {
  std::map<int, Span> spans;
  const nlohmann::json j = Ffprobe(path, {"-show_packets"});
  for (const auto& p : j["packets"]) {
    if (!p.contains("pts_time")) continue;
    const double t = std::stod(p["pts_time"].get<std::string>());
    const double d = p.contains("duration_time") ? std::stod(p["duration_time"].get<std::string>()) : 0;
    Span& s = spans[p["stream_index"].get<int>()];
    s.start = std::min(s.start, t);
    s.end = std::max(s.end, t + d);
  }
  return spans;
}

double FormatDuration(const std::string& path) {
  const nlohmann::json j = Ffprobe(path, {"-show_format"});
  return std::stod(j["format"]["duration"].get<std::string>());
}

// The longest frame of the program streams' tracks (a video frame at 23.976 Hz, an AC-3 frame
// is 32 ms).
constexpr double kOneFrame = 0.0418;
// Matroska keeps times in milliseconds.
constexpr double kMs = 0.0011;

// Muxes the program stream `in` into `out` in file mode or in stream mode.
MuxRun MuxProgramStream(const std::string& in, const std::string& out, bool stream_mode) {
  std::vector<MuxInput> inputs(1);
  inputs[0].path = in;
  inputs[0].input_format = 1;
  return stream_mode ? MuxStreams(out, inputs, 6000) : MuxFiles(out, inputs);
}

class ProgramStreamE2E : public ::testing::TestWithParam<PsCase> {};

TEST_P(ProgramStreamE2E, EveryElementaryStreamBecomesATrack) {
  const PsCase& c = GetParam();
  const std::string in = FixturePath(c.fixture);
  if (!FileExists(in)) GTEST_SKIP() << "no fixture " << c.fixture;
  if (!HaveTool("mkvmerge") || !HaveTool("ffprobe")) GTEST_SKIP() << "needs mkvmerge and ffprobe";
  const std::string out = ScratchDir() + "/out.mkv";
  std::vector<MuxInput> inputs(1);
  inputs[0].path = in;
  inputs[0].input_format = 1;
  const MuxRun r = c.stream_mode ? MuxStreams(out, inputs, 6000) : MuxFiles(out, inputs);
  ASSERT_EQ(r.init, 0) << r.log.All();
  ASSERT_EQ(r.mux, 0) << r.log.All();
  ASSERT_EQ(r.done, 0) << r.log.All();
  EXPECT_TRUE(r.log.errors.empty()) << r.log.All();
  EXPECT_TRUE(r.log.warnings.empty()) << r.log.All();

  MkvmergeReport mk = MkvmergeIdentify(out);
  EXPECT_TRUE(mk.errors.empty() && mk.warnings.empty()) << mk.json.dump();
  std::vector<std::string> problems;
  Mkvinfo(out, &problems);
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(DecodeErrors(out), "");

  const nlohmann::json is = Ffprobe(in, {"-show_streams"}, {"-count_frames"});
  const nlohmann::json os = Ffprobe(out, {"-show_streams"}, {"-count_frames"});
  ASSERT_EQ(os["streams"].size(), c.tracks.size()) << os.dump();
  ASSERT_EQ(mk.json["tracks"].size(), c.tracks.size());
  // The output's time 0 is the earliest start among the streams that become tracks; each
  // track keeps its offset to the others, and the file lasts as long as its longest track.
  const std::map<int, Span> in_spans = Spans(in);
  const std::map<int, Span> out_spans = Spans(out);
  double in_zero = 1e30;
  double out_zero = 1e30;
  double out_end = 0;
  for (const PsTrack& e : c.tracks) {
    for (const auto& st : is["streams"]) {
      if (st["codec_name"] == e.source) {
        in_zero = std::min(in_zero, std::stod(st["start_time"].get<std::string>()));
      }
    }
  }
  for (const auto& [index, span] : out_spans) {
    out_zero = std::min(out_zero, span.start);
    out_end = std::max(out_end, span.end);
  }
  EXPECT_NEAR(out_zero, 0, kMs);
  EXPECT_NEAR(FormatDuration(out), out_end, kOneFrame);
  for (size_t k = 0; k < os["streams"].size(); ++k) {
    const std::string codec = os["streams"][k]["codec_name"];
    SCOPED_TRACE(codec);
    const PsTrack* t = nullptr;
    for (const PsTrack& e : c.tracks) {
      if (e.codec == codec) t = &e;
    }
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(mk.json["tracks"][k]["properties"]["codec_id"], t->codec_id);
    int source = -1;
    for (const auto& st : is["streams"]) {
      if (st["codec_name"] == t->source) source = st["index"].get<int>();
    }
    ASSERT_GE(source, 0);
    const nlohmann::json& ist = is["streams"][source];
    const bool pcm = codec.rfind("pcm", 0) == 0;
    if (pcm) {
      // PCM: the same samples at the same times, however they are packed.
      const Samples want = DecodeChunks({"-i", in}, "0:" + std::to_string(source));
      const Samples got = DecodeChunks({"-i", out}, "0:" + std::to_string(k));
      ASSERT_GT(want.hashes.size(), 10u);
      EXPECT_EQ(got.hashes, want.hashes);
      EXPECT_NEAR(std::stod(os["streams"][k]["start_time"].get<std::string>()),
                  std::stod(ist["start_time"].get<std::string>()) - in_zero, kMs);
      continue;
    }
    EXPECT_EQ(os["streams"][k]["nb_read_frames"], ist["nb_read_frames"]);
    if (ist["codec_type"] == "video") {
      EXPECT_EQ(os["streams"][k]["width"], ist["width"]);
      EXPECT_EQ(os["streams"][k]["height"], ist["height"]);
    } else {
      EXPECT_EQ(os["streams"][k]["sample_rate"], ist["sample_rate"]);
      EXPECT_EQ(os["streams"][k]["channels"], ist["channels"]);
    }
    // The track starts where the stream does, counted from the earliest stream ...
    EXPECT_NEAR(std::stod(os["streams"][k]["start_time"].get<std::string>()),
                std::stod(ist["start_time"].get<std::string>()) - in_zero, kMs);
    // ... ends where it does ...
    EXPECT_NEAR(out_spans.at(static_cast<int>(k)).end, in_spans.at(source).end - in_zero,
                kOneFrame);
    // ... and decodes to the same frames, spaced as in the stream. (ffmpeg starts the frames of
    // one stream of a program stream at 0, those of a Matroska track at the file's start.)
    const DecodedFrames want = FrameMd5(in, "0:" + std::to_string(source));
    const DecodedFrames got = FrameMd5(out, "0:" + std::to_string(k));
    ASSERT_TRUE(want.ok && got.ok);
    ASSERT_EQ(got.frames.size(), want.frames.size());
    ASSERT_FALSE(got.frames.empty());
    const double got0 = got.frames[0].pts * got.time_base;
    const double want0 = want.frames[0].pts * want.time_base;
    for (size_t f = 0; f < got.frames.size(); ++f) {
      EXPECT_EQ(got.frames[f].hash, want.frames[f].hash) << "frame " << f;
      // A packet that ffmpeg's own program-stream reading leaves without a time gives the
      // frame its predecessor's: no time to compare with.
      if (f > 0 && want.frames[f].pts <= want.frames[f - 1].pts) continue;
      EXPECT_NEAR(got.frames[f].pts * got.time_base - got0,
                  want.frames[f].pts * want.time_base - want0, 0.0011)
          << "frame " << f;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ProgramStreamE2E,
    ::testing::Values(
        PsCase{"ps-mpeg2-ac3-720x576.vob", false, {{"mpeg2video", "mpeg2video", "V_MPEG2"}, {"ac3", "ac3", "A_AC3"}}},
        PsCase{"ps-mpeg2-ac3-720x576.vob", true, {{"mpeg2video", "mpeg2video", "V_MPEG2"}, {"ac3", "ac3", "A_AC3"}}},
        PsCase{"ps-mpeg1-mp2-352x288.mpg", false, {{"mpeg1video", "mpeg1video", "V_MPEG1"}, {"mp2", "mp2", "A_MPEG/L2"}}},
        PsCase{"ps-mpeg1-mp2-352x288.mpg", true, {{"mpeg1video", "mpeg1video", "V_MPEG1"}, {"mp2", "mp2", "A_MPEG/L2"}}},
        PsCase{"ps-mpeg1-ac3-320x240.mpg",
               false,
               {{"mpeg1video", "mpeg1video", "V_MPEG1"}, {"ac3", "ac3", "A_AC3"}}},
        PsCase{"ps-mpeg2-dts-mp2-720x576.vob",
               false,
               {{"mpeg2video", "mpeg2video", "V_MPEG2"},
                {"dts", "dts", "A_DTS"},
                {"mp2", "mp2", "A_MPEG/L2"}}},
        PsCase{"ps-dvd-mpeg2-lpcm-720x576.vob",
               true,
               {{"mpeg2video", "mpeg2video", "V_MPEG2"}, {"pcm_s16be", "pcm_dvd", "A_PCM/INT/BIG"}}},
        // 24-bit DVD LPCM, whose samples come packed in units of four, as plain 24-bit samples.
        PsCase{"ps-dvd-mpeg2-lpcm24-320x240.vob",
               false,
               {{"mpeg2video", "mpeg2video", "V_MPEG2"}, {"pcm_s24be", "pcm_dvd", "A_PCM/INT/BIG"}}},
        PsCase{"ps-dvd-mpeg2-lpcm24-320x240.vob",
               true,
               {{"mpeg2video", "mpeg2video", "V_MPEG2"}, {"pcm_s24be", "pcm_dvd", "A_PCM/INT/BIG"}}},
        PsCase{"ps-dvd-mpeg2-lpcm24-5.1-320x240.vob",
               false,
               {{"mpeg2video", "mpeg2video", "V_MPEG2"}, {"pcm_s24be", "pcm_dvd", "A_PCM/INT/BIG"}}},
        PsCase{"ps-h264-mp2-320x240.vob", true, {{"h264", "h264", "V_MPEG4/ISO/AVC"}, {"mp2", "mp2", "A_MPEG/L2"}}},
        PsCase{"ps-dvd-mpeg2-ac3-mp2-720x576.vob",
               false,
               {{"mpeg2video", "mpeg2video", "V_MPEG2"}, {"ac3", "ac3", "A_AC3"}, {"mp2", "mp2", "A_MPEG/L2"}}},
        PsCase{"ps-ntsc-dvd-ac3-5.1-mp2-720x480.vob",
               false,
               {{"mpeg2video", "mpeg2video", "V_MPEG2"}, {"ac3", "ac3", "A_AC3"}, {"mp2", "mp2", "A_MPEG/L2"}}},
        PsCase{"ps-ntsc-dvd-ac3-5.1-mp2-720x480.vob",
               true,
               {{"mpeg2video", "mpeg2video", "V_MPEG2"}, {"ac3", "ac3", "A_AC3"}, {"mp2", "mp2", "A_MPEG/L2"}}},
        PsCase{"ps-ntsc-vcd-352x240.mpg", false, {{"mpeg1video", "mpeg1video", "V_MPEG1"}, {"mp2", "mp2", "A_MPEG/L2"}}},
        PsCase{"ps-pal-svcd-480x576.mpg", true, {{"mpeg2video", "mpeg2video", "V_MPEG2"}, {"mp2", "mp2", "A_MPEG/L2"}}},
        PsCase{"ps-mpeg2-mp2-offset600-320x240.vob",
               false,
               {{"mpeg2video", "mpeg2video", "V_MPEG2"}, {"mp2", "mp2", "A_MPEG/L2"}}},
        PsCase{"ps-mpeg2-mp2-offset600-320x240.vob",
               true,
               {{"mpeg2video", "mpeg2video", "V_MPEG2"}, {"mp2", "mp2", "A_MPEG/L2"}}},
        PsCase{"ps-mpeg2-mp2-wrap-320x240.vob",
               false,
               {{"mpeg2video", "mpeg2video", "V_MPEG2"}, {"mp2", "mp2", "A_MPEG/L2"}}}),
    [](const ::testing::TestParamInfo<PsCase>& i) {
      return FixtureCaseName(i.param.fixture, i.param.stream_mode);
    });

// Three VOBs joined as a disc title's VOB files are (their times start again in each): the
// tracks run on without going back, last as long as the three parts together, and decode to
// what ffmpeg decodes from the joined file; the jump is noted once, naming the file and where.
TEST(ProgramStreamE2EOut, JoinedVobsPlayOneAfterTheOther) {
  const char* const parts[] = {"ps-part-5s-mpeg2-ac3-320x240.vob", "ps-part-4s-mpeg2-ac3-320x240.vob",
                               "ps-part-6s-mpeg2-ac3-320x240.vob"};
  std::vector<uint8_t> joined;
  double parts_span = 0;
  for (const char* part : parts) {
    const std::string path = FixturePath(part);
    if (!FileExists(path)) GTEST_SKIP() << "no fixture " << part;
    const std::vector<uint8_t> bytes = ReadFile(path);
    joined.insert(joined.end(), bytes.begin(), bytes.end());
    double start = 1e30, end = 0;
    for (const auto& [index, span] : Spans(path)) {
      start = std::min(start, span.start);
      end = std::max(end, span.end);
    }
    parts_span += end - start;
  }
  if (!HaveTool("mkvmerge") || !HaveTool("ffprobe")) GTEST_SKIP() << "needs mkvmerge and ffprobe";
  const std::string dir = ScratchDir();
  const std::string in = dir + "/joined.vob";
  WriteFile(in, joined);
  for (bool stream_mode : {false, true}) {
    SCOPED_TRACE(stream_mode ? "stream mode" : "file mode");
    const std::string out = dir + (stream_mode ? "/stream.mkv" : "/file.mkv");
    std::vector<MuxInput> inputs(1);
    inputs[0].path = in;
    inputs[0].input_format = 1;
    const MuxRun r = stream_mode ? MuxStreams(out, inputs, 6000) : MuxFiles(out, inputs);
    ASSERT_EQ(r.mux, 0) << r.log.All();
    ASSERT_EQ(r.done, 0) << r.log.All();
    EXPECT_TRUE(r.log.errors.empty()) << r.log.All();
    ASSERT_EQ(r.log.warnings.size(), 1u) << r.log.All();
    const std::string& note = r.log.warnings[0];
    if (!stream_mode) {
      EXPECT_NE(note.find("joined.vob"), std::string::npos) << note;
    }
    // The first packet of the second part, behind its pack header.
    const size_t at = note.find("at byte ");
    ASSERT_NE(at, std::string::npos) << note;
    const uint64_t byte = std::stoull(note.substr(at + 8));
    const uint64_t first_part = ReadFile(FixturePath(parts[0])).size();
    EXPECT_TRUE(byte >= first_part && byte < first_part + 2048) << note;
    EXPECT_EQ(DecodeErrors(out), "");
    MkvmergeReport mk = MkvmergeIdentify(out);
    EXPECT_TRUE(mk.errors.empty() && mk.warnings.empty()) << mk.json.dump();
    ASSERT_EQ(mk.json["tracks"].size(), 2u);
    EXPECT_NEAR(FormatDuration(out), parts_span, 0.1);
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(k);
      const DecodedFrames want = FrameMd5(in, k == 0 ? "0:v:0" : "0:a:0");
      const DecodedFrames got = FrameMd5(out, "0:" + std::to_string(k));
      ASSERT_TRUE(want.ok && got.ok);
      ASSERT_EQ(got.frames.size(), want.frames.size());
      for (size_t f = 0; f < got.frames.size(); ++f) {
        EXPECT_EQ(got.frames[f].hash, want.frames[f].hash) << "frame " << f;
        if (f > 0) {
          EXPECT_GT(got.frames[f].pts, got.frames[f - 1].pts) << "frame " << f;
        }
      }
    }
  }
}

// An elementary stream that no track can hold (here AC-3 packets relabelled as a DVD
// sub-picture stream, 0xBD/0x20) is left out with an error naming the file and the stream, the
// run fails, and the output holds the other tracks in full.
TEST(ProgramStreamE2EOut, StreamNoTrackHoldsIsLeftOut) {
  const std::string path = FixturePath("ps-mpeg2-ac3-720x576.vob");
  if (!FileExists(path)) GTEST_SKIP() << "no fixture";
  if (!HaveTool("mkvmerge")) GTEST_SKIP() << "needs mkvmerge";
  std::vector<uint8_t> bytes = ReadFile(path);
  for (size_t p = 0; p + 9 < bytes.size(); ++p) {
    if (bytes[p] != 0 || bytes[p + 1] != 0 || bytes[p + 2] != 1 || bytes[p + 3] != 0xBD) continue;
    const size_t sub = p + 9 + bytes[p + 8];
    if (sub < bytes.size() && bytes[sub] == 0x80) bytes[sub] = 0x20;
  }
  const std::string dir = ScratchDir();
  const std::string in = dir + "/relabelled.vob";
  WriteFile(in, bytes);
  for (bool stream_mode : {false, true}) {
    SCOPED_TRACE(stream_mode ? "stream mode" : "file mode");
    const std::string out = dir + "/out.mkv";
    const MuxRun r = MuxProgramStream(in, out, stream_mode);
    if (!stream_mode) {
      EXPECT_EQ(r.mux, 1) << r.log.All();
    }
    ASSERT_EQ(r.done, 0) << r.log.All();
    ASSERT_EQ(r.log.errors.size(), 1u) << r.log.All();
    EXPECT_NE(r.log.errors[0].find("0xBD/0x20 is left out of the output"), std::string::npos)
        << r.log.errors[0];
    if (!stream_mode) {
      EXPECT_NE(r.log.errors[0].find("relabelled.vob"), std::string::npos);
    }
    MkvmergeReport mk = MkvmergeIdentify(out);
    ASSERT_EQ(mk.json["tracks"].size(), 1u) << mk.json.dump();
    EXPECT_EQ(mk.json["tracks"][0]["properties"]["codec_id"], "V_MPEG2");
    EXPECT_EQ(DecodedFrameHashes(out, "0:0"), DecodedFrameHashes(path, "0:v:0"));
  }
}

// A stream id whose codec and rate change in mid-stream (MP2 at 48 kHz, then MP3 at 44.1 kHz
// on 0xC0, two VOBs joined): its track holds the frames before the change, those after it are
// left out with an error naming the stream and the time, and the run fails.
TEST(ProgramStreamE2EOut, FramesAfterAFormatChangeAreLeftOut) {
  const std::string first = FixturePath("ps-part-3s-mpeg2-mp2-48k-320x240.vob");
  const std::string second = FixturePath("ps-part-3s-mpeg2-mp3-44k-320x240.vob");
  if (!FileExists(first) || !FileExists(second)) GTEST_SKIP() << "no fixtures";
  if (!HaveTool("mkvmerge")) GTEST_SKIP() << "needs mkvmerge";
  std::vector<uint8_t> joined = ReadFile(first);
  const std::vector<uint8_t> tail = ReadFile(second);
  joined.insert(joined.end(), tail.begin(), tail.end());
  const std::string dir = ScratchDir();
  const std::string in = dir + "/changing.vob";
  WriteFile(in, joined);
  const std::string out = dir + "/out.mkv";
  std::vector<MuxInput> inputs(1);
  inputs[0].path = in;
  inputs[0].input_format = 1;
  const MuxRun r = MuxFiles(out, inputs);
  EXPECT_EQ(r.mux, 1) << r.log.All();
  ASSERT_EQ(r.done, 0) << r.log.All();
  ASSERT_EQ(r.log.errors.size(), 1u) << r.log.All();
  const std::string& e = r.log.errors[0];
  EXPECT_NE(e.find("changing.vob' (its elementary stream 0xC0)"), std::string::npos) << e;
  // The change comes with the second part, placed after the first (3 s and a frame).
  const size_t at = e.find("changes at ");
  ASSERT_NE(at, std::string::npos) << e;
  EXPECT_NEAR(std::stod(e.substr(at + 11)), 3.0, 0.1) << e;
  EXPECT_EQ(DecodeErrors(out), "");
  MkvmergeReport mk = MkvmergeIdentify(out);
  ASSERT_EQ(mk.json["tracks"].size(), 2u) << mk.json.dump();
  EXPECT_EQ(mk.json["tracks"][1]["properties"]["audio_sampling_frequency"], 48000);
  EXPECT_EQ(DecodeChunks({"-i", out}, "0:1").hashes, DecodeChunks({"-i", first}, "0:a:0").hashes);
  EXPECT_EQ(DecodedFrameHashes(out, "0:0"), DecodedFrameHashes(in, "0:v:0"));
}

// A DVD LPCM stream whose packet headers state 96 kHz from the middle of the file on (the
// first ones 48 kHz): its track holds the samples before the change, the packets from the
// change on are left out with an error naming the stream and the time, and the run fails.
TEST(ProgramStreamE2EOut, LpcmPacketsOfAnotherFormatAreLeftOut) {
  const std::string path = FixturePath("ps-dvd-mpeg2-lpcm-720x576.vob");
  if (!FileExists(path)) GTEST_SKIP() << "no fixture";
  if (!HaveTool("mkvmerge")) GTEST_SKIP() << "needs mkvmerge";
  std::vector<uint8_t> bytes = ReadFile(path);
  size_t pack = 0;
  size_t cut = 0;
  for (size_t p = 0; p + 9 < bytes.size(); ++p) {
    if (bytes[p] != 0 || bytes[p + 1] != 0 || bytes[p + 2] != 1) continue;
    if (bytes[p + 3] == 0xBA) pack = p;
    if (bytes[p + 3] != 0xBD || p < bytes.size() / 2) continue;
    const size_t sub = p + 9 + bytes[p + 8];
    if (sub + 5 >= bytes.size() || bytes[sub] != 0xA0) continue;
    bytes[sub + 5] = static_cast<uint8_t>((bytes[sub + 5] & 0xCF) | 0x10);
    if (cut == 0) cut = pack;
  }
  ASSERT_GT(cut, 0u);
  const std::string dir = ScratchDir();
  const std::string in = dir + "/rate-change.vob";
  const std::string head = dir + "/head.vob";
  WriteFile(in, bytes);
  WriteFile(head, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
  const Samples before = DecodeChunks({"-i", head}, "0:a:0");
  ASSERT_GT(before.hashes.size(), 10u);
  for (bool stream_mode : {false, true}) {
    SCOPED_TRACE(stream_mode ? "stream mode" : "file mode");
    const std::string out = dir + (stream_mode ? "/stream.mkv" : "/file.mkv");
    const MuxRun r = MuxProgramStream(in, out, stream_mode);
    if (!stream_mode) {
      EXPECT_EQ(r.mux, 1) << r.log.All();
    }
    ASSERT_EQ(r.done, 0) << r.log.All();
    ASSERT_EQ(r.log.errors.size(), 1u) << r.log.All();
    const std::string& e = r.log.errors[0];
    EXPECT_NE(e.find("(its elementary stream 0xBD/0xA0)"), std::string::npos) << e;
    if (!stream_mode) {
      EXPECT_NE(e.find("rate-change.vob"), std::string::npos) << e;
    }
    EXPECT_EQ(DecodeErrors(out), "");
    MkvmergeReport mk = MkvmergeIdentify(out);
    ASSERT_EQ(mk.json["tracks"].size(), 2u) << mk.json.dump();
    EXPECT_EQ(mk.json["tracks"][1]["properties"]["audio_sampling_frequency"], 48000);
    const Samples got = DecodeChunks({"-i", out}, "0:1");
    EXPECT_EQ(got.hashes, before.hashes);
    // The change is where the samples kept end.
    const size_t at = e.find("changes at ");
    ASSERT_NE(at, std::string::npos) << e;
    ASSERT_FALSE(got.times.empty());
    EXPECT_NEAR(std::stod(e.substr(at + 11)), got.times.back() + 0.01, 0.03) << e;
    EXPECT_EQ(DecodedFrameHashes(out, "0:0"), DecodedFrameHashes(in, "0:v:0"));
  }
}

// PES packets of a header alone (no payload bytes) among the video packets: they carry
// nothing, so the run succeeds without a message and both tracks decode as ffmpeg decodes
// the input.
TEST(ProgramStreamE2EOut, PacketsOfAHeaderAloneArePassedOver) {
  const std::string path = FixturePath("ps-mpeg2-ac3-720x576.vob");
  if (!FileExists(path)) GTEST_SKIP() << "no fixture";
  if (!HaveTool("mkvmerge")) GTEST_SKIP() << "needs mkvmerge";
  const std::vector<uint8_t> good = ReadFile(path);
  static const uint8_t kEmpty[] = {0, 0, 1, 0xE0, 0, 3, 0x80, 0, 0};
  std::vector<uint8_t> bytes;
  size_t inserted = 0;
  for (size_t p = 0; p < good.size(); ++p) {
    if (p + 4 <= good.size() && good[p] == 0 && good[p + 1] == 0 && good[p + 2] == 1 &&
        good[p + 3] == 0xE0 && p > good.size() / 4 && inserted < 8 && p % 7 == 0) {
      bytes.insert(bytes.end(), std::begin(kEmpty), std::end(kEmpty));
      ++inserted;
    }
    bytes.push_back(good[p]);
  }
  ASSERT_GT(inserted, 0u);
  const std::string dir = ScratchDir();
  const std::string in = dir + "/empty-packets.vob";
  WriteFile(in, bytes);
  for (bool stream_mode : {false, true}) {
    SCOPED_TRACE(stream_mode ? "stream mode" : "file mode");
    const std::string out = dir + (stream_mode ? "/stream.mkv" : "/file.mkv");
    const MuxRun r = MuxProgramStream(in, out, stream_mode);
    if (!stream_mode) {
      EXPECT_EQ(r.mux, 0) << r.log.All();
    }
    ASSERT_EQ(r.done, 0) << r.log.All();
    EXPECT_TRUE(r.log.errors.empty()) << r.log.All();
    EXPECT_EQ(DecodeErrors(out), "");
    MkvmergeReport mk = MkvmergeIdentify(out);
    ASSERT_EQ(mk.json["tracks"].size(), 2u) << mk.json.dump();
    EXPECT_EQ(DecodedFrameHashes(out, "0:0"), DecodedFrameHashes(in, "0:v:0"));
    EXPECT_EQ(DecodedFrameHashes(out, "0:1"), DecodedFrameHashes(in, "0:a:0"));
  }
}

// Damaged program streams: packet lengths past their packets, impossible stuffing, a cut end
// and bytes that are no program stream at all. The muxer ends (with clean errors or an output
// that the tools read), in both host modes.
TEST(ProgramStreamE2EOut, DamagedInputEndsCleanly) {
  const std::string path = FixturePath("ps-mpeg1-mp2-352x288.mpg");
  if (!FileExists(path)) GTEST_SKIP() << "no fixture";
  if (!HaveTool("mkvmerge")) GTEST_SKIP() << "needs mkvmerge";
  const std::vector<uint8_t> good = ReadFile(path);
  auto packets = [](const std::vector<uint8_t>& b, auto f) {
    std::vector<uint8_t> d = b;
    for (size_t p = 0; p + 24 < d.size(); ++p) {
      if (d[p] == 0 && d[p + 1] == 0 && d[p + 2] == 1 && d[p + 3] >= 0xC0 && d[p + 3] <= 0xEF) {
        f(d, p);
      }
    }
    return d;
  };
  struct Damage {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"lengths past the packets",
       packets(good, [](std::vector<uint8_t>& d, size_t p) { d[p + 4] = d[p + 5] = 0xFF; })},
      {"packets without lengths",
       packets(good, [](std::vector<uint8_t>& d, size_t p) { d[p + 4] = d[p + 5] = 0; })},
      {"impossible stuffing",
       packets(good, [](std::vector<uint8_t>& d, size_t p) {
         for (size_t k = 6; k < 6 + 17; ++k) d[p + k] = 0xFF;
       })},
      {"cut end", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 3 + 7)},
      {"no program stream", std::vector<uint8_t>(200000, 0x47)},
  };
  for (const Damage& c : cases) {
    for (bool stream_mode : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (stream_mode ? " stream" : " file"));
      const std::string dir = ScratchDir();
      const std::string in = dir + "/in.mpg";
      WriteFile(in, c.bytes);
      const std::string out = dir + "/out.mkv";
      std::vector<MuxInput> inputs(1);
      inputs[0].path = in;
      inputs[0].input_format = 1;
      const MuxRun r = stream_mode ? MuxStreams(out, inputs, 6000) : MuxFiles(out, inputs);
      if (r.mux == 0 && r.done == 0 && r.log.errors.empty()) {
        MkvmergeReport mk = MkvmergeIdentify(out);
        EXPECT_TRUE(mk.recognized);
        EXPECT_TRUE(mk.errors.empty()) << mk.json.dump();
      } else {
        EXPECT_FALSE(r.log.errors.empty()) << "a failure without a message";
      }
    }
  }
}

}  // namespace
}  // namespace vektest
