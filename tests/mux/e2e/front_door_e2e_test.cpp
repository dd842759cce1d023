// Files as users have them, through the command line and the library: program streams from
// DVD tools and MPEG-1 system streams of any size become one track per elementary stream,
// decoding to what ffmpeg decodes from them; containers and contradicted stream types are
// refused before anything is written, with a message that names the file and what it is.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "tests/mux/e2e/checks.h"
#include "tests/mux/e2e/mux_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace vektest {
namespace {

enum class Mode { kFile, kStream, kCommandLine };

const char* ModeName(Mode m) {
  return m == Mode::kFile ? "file" : m == Mode::kStream ? "stream" : "cli";
}

MuxRun Mux(Mode mode, const std::string& out, const std::vector<MuxInput>& inputs,
           uint32_t module = VEK_MODULE_MKV) {
  switch (mode) {
    case Mode::kFile:
      return MuxFiles(out, inputs, module);
    case Mode::kStream:
      return MuxStreams(out, inputs, 6000, false, module);
    case Mode::kCommandLine:
      break;
  }
  return MuxCommandLine(VEKMUX_CLI, out, inputs);
}

// One track of the output and the stream of an input that it must decode like.
struct Source {
  std::string path;
  int stream;  // ffmpeg's index of the stream in that file
  // ffmpeg's options before -i for decoding it (raw PCM: its format; MP3 with an information
  // frame: keep the encoder delay the frame names, which no track header carries).
  std::vector<std::string> input_options = {};
};

// The output holds exactly these tracks, in order, each decoding to the frames (video) or
// samples (audio) that ffmpeg decodes from its source, starting when the source starts,
// counted from `zero` (a program stream's earliest start among its tracks).
void ExpectTracksDecodeLike(const std::string& out, const std::vector<Source>& tracks,
                            double zero = 0) {
  MkvmergeReport mk = MkvmergeIdentify(out);
  EXPECT_TRUE(mk.errors.empty() && mk.warnings.empty()) << mk.json.dump();
  EXPECT_EQ(DecodeErrors(out), "");
  const nlohmann::json os = Ffprobe(out, {"-show_streams"});
  ASSERT_EQ(os["streams"].size(), tracks.size()) << os.dump();
  for (size_t k = 0; k < tracks.size(); ++k) {
    const Source& src = tracks[k];
    SCOPED_TRACE("track " + std::to_string(k));
    std::vector<std::string> in_args = src.input_options;
    in_args.insert(in_args.end(), {"-i", src.path});
    const nlohmann::json is = Ffprobe(src.path, {"-show_streams"}, src.input_options);
    const nlohmann::json& ist = is["streams"][src.stream];
    const nlohmann::json& ost = os["streams"][k];
    EXPECT_EQ(ost["codec_type"], ist["codec_type"]);
    const std::string in_map = "0:" + std::to_string(src.stream);
    const std::string out_map = "0:" + std::to_string(k);
    if (ist["codec_type"] == "audio") {
      EXPECT_EQ(ost["sample_rate"], ist["sample_rate"]);
      EXPECT_EQ(ost["channels"], ist["channels"]);
      const Samples want = DecodeChunks(in_args, in_map);
      const Samples got = DecodeChunks({"-i", out}, out_map);
      ASSERT_GT(want.hashes.size(), 10u);
      EXPECT_EQ(got.hashes, want.hashes);
      ASSERT_FALSE(got.times.empty());
      EXPECT_NEAR(got.times.back() - got.times.front(), want.times.back() - want.times.front(),
                  0.0011);
    } else {
      EXPECT_EQ(ost["width"], ist["width"]);
      EXPECT_EQ(ost["height"], ist["height"]);
      const DecodedFrames want = FrameMd5(src.path, in_map);
      const DecodedFrames got = FrameMd5(out, out_map);
      ASSERT_TRUE(want.ok && got.ok);
      ASSERT_FALSE(want.frames.empty());
      ASSERT_EQ(got.frames.size(), want.frames.size());
      for (size_t f = 0; f < got.frames.size(); ++f) {
        EXPECT_EQ(got.frames[f].hash, want.frames[f].hash) << "frame " << f;
      }
    }
    // The track starts when its stream does (Matroska keeps milliseconds). (An MP3's encoder
    // delay, which its information frame names and ffmpeg then skips, is kept in the track:
    // it starts with those samples.)
    if (src.input_options.empty() && ist.contains("start_time") && ost.contains("start_time")) {
      EXPECT_NEAR(std::stod(ost["start_time"].get<std::string>()),
                  std::stod(ist["start_time"].get<std::string>()) - zero, 0.0011);
    }
  }
}

// ffprobe's index of the first stream of a codec in a file.
int StreamOf(const std::string& path, const std::string& codec) {
  const nlohmann::json is = Ffprobe(path, {"-show_streams"});
  for (const auto& st : is["streams"]) {
    if (st["codec_name"] == codec) return st["index"].get<int>();
  }
  return -1;
}

struct PsCase {
  const char* what;
  std::string fixture;  // a fixture, or empty for the large stream made by the test
  std::vector<std::string> codecs;  // the tracks, by the source codec, in output order
};

// A program stream of more than 20 MB (MPEG-2 video at a high rate with MP2 audio), made in the
// test's scratch folder; empty when ffmpeg could not make it.
std::string LargeProgramStream() {
  std::string path;
  const std::string p = ScratchDir() + "/large.mpg";
  const RunResult r =
      Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=352x288:rate=25:duration=10", "-f", "lavfi",
              "-i", "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "mpeg2video",
              "-b:v", "18000k", "-minrate", "18000k", "-maxrate", "18000k", "-bufsize", "1835k",
              "-g", "12", "-bf", "2", "-c:a", "mp2", "-b:a", "192k", "-fflags", "+bitexact",
              "-f", "vob", p});
  if (r.exit_code == 0) path = p;
  return path;
}

class FrontDoorProgramStream : public ::testing::TestWithParam<std::tuple<PsCase, Mode>> {};

TEST_P(FrontDoorProgramStream, EveryElementaryStreamBecomesItsTrack) {
  const PsCase& c = std::get<0>(GetParam());
  const Mode mode = std::get<1>(GetParam());
  if (!HaveTool("mkvmerge") || !HaveTool("ffprobe")) GTEST_SKIP() << "needs mkvmerge and ffprobe";
  const std::string in = c.fixture.empty() ? LargeProgramStream() : FixturePath(c.fixture);
  if (in.empty() || !FileExists(in)) GTEST_SKIP() << "no input for " << c.what;
  if (c.fixture.empty()) {
    ASSERT_GT(ReadFile(in).size(), 20u << 20);
  }
  const std::string out = ScratchDir() + "/out.mkv";
  std::vector<MuxInput> inputs(1);
  inputs[0].path = in;
  // The command line finds the pack header itself; the library is told.
  inputs[0].input_format = mode == Mode::kCommandLine ? 0 : 1;
  const MuxRun r = Mux(mode, out, inputs);
  ASSERT_EQ(r.mux, 0) << r.log.All();
  ASSERT_EQ(r.done, 0) << r.log.All();
  EXPECT_TRUE(r.log.errors.empty()) << r.log.All();
  EXPECT_TRUE(r.log.warnings.empty()) << r.log.All();
  std::vector<Source> tracks;
  // The output's time 0 is where the earliest of the streams that become tracks starts.
  const nlohmann::json is = Ffprobe(in, {"-show_streams"});
  double zero = 1e30;
  for (const std::string& codec : c.codecs) {
    const int stream = StreamOf(in, codec);
    ASSERT_GE(stream, 0) << codec;
    tracks.push_back({in, stream});
    zero = std::min(zero, std::stod(is["streams"][stream]["start_time"].get<std::string>()));
  }
  ExpectTracksDecodeLike(out, tracks, zero);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, FrontDoorProgramStream,
    ::testing::Combine(
        ::testing::Values(
            PsCase{"dvd", "ps-dvd-mpeg2-ac3-mp2-720x576.vob", {"mpeg2video", "ac3", "mp2"}},
            PsCase{"mpeg1 system", "ps-mpeg1-mp2-352x288.mpg", {"mpeg1video", "mp2"}},
            PsCase{"large", "", {"mpeg2video", "mp2"}}),
        ::testing::Values(Mode::kFile, Mode::kStream, Mode::kCommandLine)),
    [](const ::testing::TestParamInfo<std::tuple<PsCase, Mode>>& i) {
      std::string name = std::get<0>(i.param).what;
      for (char& ch : name) {
        if (ch == ' ') ch = '_';
      }
      return name + "_" + ModeName(std::get<1>(i.param));
    });

// Containers given as inputs: refused before anything is written, in the library (file mode)
// and on the command line, with a message naming the file and what it is; no output is left by
// the command line.
TEST(FrontDoorRefusal, ContainersAreRefusedNamingTheFileAndItsKind) {
  const std::string dir = ScratchDir();
  struct Case {
    const char* name;
    std::vector<std::string> ffmpeg;  // output options and format
    const char* kind;
  } cases[] = {
      {"movie.avi", {"-c:v", "mpeg4", "-c:a", "mp2", "-f", "avi"}, "is an AVI file"},
      {"movie.mkv", {"-c:v", "mpeg4", "-c:a", "mp2", "-f", "matroska"}, "is a Matroska file"},
      {"movie.webm", {"-c:v", "libvpx", "-an", "-f", "webm"}, "is a WebM file"},
      {"movie.mp4", {"-c:v", "mpeg4", "-c:a", "aac", "-f", "mp4"}, "is an MP4/QuickTime file"},
      {"movie.ts", {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"}, "is an MPEG transport stream"},
      {"sound.wav", {"-vn", "-c:a", "pcm_s16le", "-f", "wav"}, "is a WAV file"},
      {"sound.ogg", {"-vn", "-c:a", "flac", "-f", "ogg"}, "is an Ogg file"},
      {"sound.flac", {"-vn", "-c:a", "flac", "-f", "flac"}, "is a FLAC file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir + "/" + c.name;
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1",
                                     "-f", "lavfi", "-i", "sine=duration=1"};
    args.insert(args.end(), c.ffmpeg.begin(), c.ffmpeg.end());
    args.push_back(in);
    if (Ffmpeg(args).exit_code != 0) {
      ADD_FAILURE() << "ffmpeg could not write " << c.name;
      continue;
    }
    for (Mode mode : {Mode::kFile, Mode::kCommandLine, Mode::kStream}) {
      SCOPED_TRACE(ModeName(mode));
      const std::string out = dir + "/out.mkv";
      std::vector<MuxInput> inputs(1);
      inputs[0].path = in;
      const MuxRun r = Mux(mode, out, inputs);
      if (mode == Mode::kFile) {
        EXPECT_NE(r.add.empty() ? 1 : r.add[0], 0) << r.log.All();
      } else if (mode == Mode::kCommandLine) {
        EXPECT_EQ(r.mux, 1);
      } else {
        // The host's stream is refused once its first bytes show what it is.
        EXPECT_NE(r.failed_answer, 0u) << r.log.All();
      }
      ASSERT_FALSE(r.log.errors.empty());
      const std::string& message = r.log.errors.front();
      const std::string named =
          mode == Mode::kStream ? std::string("Input stream 1 of title 1 could not be identified: it ")
                                : "'" + in + "' ";
      EXPECT_NE(message.find(named + c.kind), std::string::npos) << message;
      EXPECT_NE(message.find("elementary streams"), std::string::npos) << message;
      if (std::string(c.name) == "sound.wav") {
        EXPECT_NE(message.find("--pcm"), std::string::npos) << message;
      }
      if (mode == Mode::kCommandLine) {
        EXPECT_FALSE(FileExists(out));
      }
    }
  }
}

// A stated stream type is binding: bytes of another codec are refused, naming the stated type
// and what the bytes look like, on the command line (no output left) and in stream mode.
TEST(FrontDoorRefusal, AContradictedStatedTypeIsRefused) {
  VEK_REQUIRE_FIXTURE(h264, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(aac, "aac-lc-stereo-48k.aac");
  struct Case {
    std::string path;
    int32_t type;
    const char* stated;
    const char* looks;
  } cases[] = {
      {h264, VEK_STREAM_TYPE_AAC_ADTS, "stated as AAC audio in ADTS", "look like H.264 video"},
      {aac, VEK_STREAM_TYPE_H264, "stated as H.264 video", "look like AAC audio in ADTS"},
      {aac, VEK_STREAM_TYPE_AC3, "stated as AC-3 audio", "look like AAC audio in ADTS"},
  };
  for (const Case& c : cases) {
    for (Mode mode : {Mode::kCommandLine, Mode::kFile, Mode::kStream}) {
      SCOPED_TRACE(std::string(c.stated) + " " + ModeName(mode));
      const std::string out = ScratchDir() + "/out.mkv";
      std::vector<MuxInput> inputs(1);
      inputs[0].path = c.path;
      inputs[0].stream_type = c.type;
      const MuxRun r = Mux(mode, out, inputs);
      ASSERT_FALSE(r.log.errors.empty());
      const std::string& message = r.log.errors.front();
      if (mode != Mode::kStream) {
        EXPECT_NE(message.find("'" + c.path + "'"), std::string::npos) << message;
      }
      EXPECT_NE(message.find(c.stated), std::string::npos) << message;
      EXPECT_NE(message.find(c.looks), std::string::npos) << message;
      if (mode == Mode::kCommandLine) {
        EXPECT_EQ(r.mux, 1);
        EXPECT_FALSE(FileExists(out));
      }
    }
  }
}

// A stated type that the bytes hold is set up without probing: the track is the same as when
// the type is probed (H.264 and HEVC video, each beside AAC).
TEST(FrontDoorStatedType, AMatchingStatedTypeGivesTheSameTrack) {
  VEK_REQUIRE_FIXTURE(h264, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(hevc, "hevc-main-320x240-25p.hevc");
  VEK_REQUIRE_FIXTURE(aac, "aac-lc-stereo-48k.aac");
  if (!HaveTool("mkvmerge")) GTEST_SKIP() << "needs mkvmerge";
  for (const auto& [video, type] : {std::pair<std::string, int32_t>{h264, VEK_STREAM_TYPE_H264},
                                    {hevc, VEK_STREAM_TYPE_HEVC}}) {
    for (Mode mode : {Mode::kCommandLine, Mode::kFile, Mode::kStream}) {
      SCOPED_TRACE(video + " " + ModeName(mode));
      const std::string out = ScratchDir() + "/out.mkv";
      std::vector<MuxInput> inputs(2);
      inputs[0].path = video;
      inputs[0].stream_type = type;
      inputs[1].path = aac;
      inputs[1].stream_type = VEK_STREAM_TYPE_AAC_ADTS;
      const MuxRun r = Mux(mode, out, inputs);
      ASSERT_EQ(r.mux, 0) << r.log.All();
      EXPECT_TRUE(r.log.errors.empty() && r.log.warnings.empty()) << r.log.All();
      ExpectTracksDecodeLike(out, {{video, 0}, {aac, 0}});
    }
  }
}

// Audio as users have it beside H.264, in Matroska: VBR MP3 whose
// frames hold start codes, MP3 with an ID3v2 tag and a LAME information frame, raw PCM
// described by the host (--pcm on the command line), AAC at 7,350 Hz; and MPEG-4 part 2 at
// 15 fps. Every decoded frame and sample equals the input's.
struct AvInput {
  const char* fixture;
  int32_t type = 0;
  std::vector<std::string> input_options = {};
};
struct AvCase {
  const char* what;
  std::vector<AvInput> inputs;
};

class FrontDoorAudio : public ::testing::TestWithParam<std::tuple<AvCase, Mode>> {};

TEST_P(FrontDoorAudio, EveryDecodedSampleIsTheInputs) {
  const AvCase& c = std::get<0>(GetParam());
  const Mode mode = std::get<1>(GetParam());
  if (!HaveTool("mkvmerge") || !HaveTool("ffprobe")) GTEST_SKIP() << "needs mkvmerge and ffprobe";
  vek_audio_format pcm{};
  pcm.sample_rate = 48000;
  pcm.channels = 2;
  pcm.bits_per_sample = 16;
  pcm.byte_rate = 48000 * 4;
  std::vector<MuxInput> inputs;
  std::vector<Source> tracks;
  for (const AvInput& a : c.inputs) {
    const std::string path = FixturePath(a.fixture);
    if (!FileExists(path)) GTEST_SKIP() << "no fixture " << a.fixture;
    MuxInput in;
    in.path = path;
    in.stream_type = a.type;
    if (a.type >= 200 && a.type <= 259) in.format = &pcm;
    inputs.push_back(in);
    tracks.push_back({path, 0, a.input_options});
  }
  const std::string out = ScratchDir() + "/out.mkv";
  const MuxRun r = Mux(mode, out, inputs);
  ASSERT_EQ(r.mux, 0) << r.log.All();
  ASSERT_EQ(r.done, 0) << r.log.All();
  EXPECT_TRUE(r.log.errors.empty()) << r.log.All();
  EXPECT_TRUE(r.log.warnings.empty()) << r.log.All();
  ExpectTracksDecodeLike(out, tracks);
}

const std::vector<std::string> kKeepDelay = {"-flags2", "+skip_manual"};

INSTANTIATE_TEST_SUITE_P(
    Inputs, FrontDoorAudio,
    ::testing::Combine(
        ::testing::Values(
            AvCase{"vbr_mp3",
                   {{"h264-high-320x240-25p.h264"},
                    {"mp3-vbr-q3-info-id3v2-stereo-44k.mp3", 0, kKeepDelay}}},
            AvCase{"mp3_id3v2_info",
                   {{"h264-high-320x240-25p.h264"},
                    {"mp3-vbr-xing-id3v2-stereo-48k.mp3", 0, kKeepDelay}}},
            AvCase{"mp3_stated",
                   {{"h264-high-320x240-25p.h264"},
                    {"mp3-vbr-q3-info-id3v2-stereo-44k.mp3", VEK_STREAM_TYPE_MPEG1_AUDIO,
                     kKeepDelay}}},
            AvCase{"raw_pcm",
                   {{"h264-high-320x240-25p.h264"},
                    {"pcm-s16le-stereo-48k.raw", 201, {"-f", "s16le", "-ar", "48000", "-ac", "2"}}}},
            AvCase{"aac_7350",
                   {{"h264-high-320x240-25p.h264"}, {"aac-lc-mono-7350.aac"}}},
            AvCase{"mpeg4_15fps",
                   {{"mpeg4-sp-176x144-15p.m4v"}, {"aac-lc-mono-44k.aac"}}}),
        ::testing::Values(Mode::kFile, Mode::kStream, Mode::kCommandLine)),
    [](const ::testing::TestParamInfo<std::tuple<AvCase, Mode>>& i) {
      return std::string(std::get<0>(i.param).what) + "_" + ModeName(std::get<1>(i.param));
    });

// MP3 as users have it beside H.264, in AVI 2.0 (where its frames, of varying size, are timed
// by chunk): VBR MP3 of libmp3lame -q:a 3 with an ID3v2 tag and an information frame, and VBR
// MP3 with an ID3v2 tag and a Xing frame. Every decoded frame and sample equals the input's.
class FrontDoorAviMp3 : public ::testing::TestWithParam<std::tuple<AvCase, Mode>> {};

TEST_P(FrontDoorAviMp3, EveryDecodedSampleIsTheInputs) {
  const AvCase& c = std::get<0>(GetParam());
  const Mode mode = std::get<1>(GetParam());
  if (!HaveTool("mkvmerge") || !HaveTool("ffprobe")) GTEST_SKIP() << "needs mkvmerge and ffprobe";
  std::vector<MuxInput> inputs;
  std::vector<Source> tracks;
  for (const AvInput& a : c.inputs) {
    const std::string path = FixturePath(a.fixture);
    if (!FileExists(path)) GTEST_SKIP() << "no fixture " << a.fixture;
    MuxInput in;
    in.path = path;
    in.stream_type = a.type;
    inputs.push_back(in);
    tracks.push_back({path, 0, a.input_options});
  }
  const std::string out = ScratchDir() + "/out.avi";
  const MuxRun r = Mux(mode, out, inputs, VEK_MODULE_AVI2);
  ASSERT_EQ(r.mux, 0) << r.log.All();
  ASSERT_EQ(r.done, 0) << r.log.All();
  EXPECT_TRUE(r.log.errors.empty()) << r.log.All();
  EXPECT_TRUE(r.log.warnings.empty()) << r.log.All();
  ExpectTracksDecodeLike(out, tracks);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, FrontDoorAviMp3,
    ::testing::Combine(
        ::testing::Values(
            AvCase{"vbr_mp3_q3_id3v2_info",
                   {{"h264-high-320x240-25p.h264"},
                    {"mp3-vbr-q3-info-id3v2-stereo-44k.mp3", 0, kKeepDelay}}},
            AvCase{"vbr_mp3_id3v2_xing",
                   {{"h264-high-320x240-25p.h264"},
                    {"mp3-vbr-xing-id3v2-stereo-48k.mp3", 0, kKeepDelay}}}),
        ::testing::Values(Mode::kFile, Mode::kStream)),
    [](const ::testing::TestParamInfo<std::tuple<AvCase, Mode>>& i) {
      return std::string(std::get<0>(i.param).what) + "_" + ModeName(std::get<1>(i.param));
    });

// MPEG-4 part 2 without a fixed VOP rate: the track's frame duration comes from the VOP time
// increments (15 fps here, not a default of 25).
TEST(FrontDoorVideoRate, Mpeg4FrameDurationFromTheVops) {
  VEK_REQUIRE_FIXTURE(in, "mpeg4-sp-176x144-15p.m4v");
  if (!HaveTool("mkvmerge")) GTEST_SKIP() << "needs mkvmerge";
  const std::string out = ScratchDir() + "/out.mkv";
  std::vector<MuxInput> inputs(1);
  inputs[0].path = in;
  const MuxRun r = MuxFiles(out, inputs);
  ASSERT_EQ(r.mux, 0) << r.log.All();
  MkvmergeReport mk = MkvmergeIdentify(out);
  ASSERT_EQ(mk.json["tracks"].size(), 1u);
  // Matroska keeps the duration in whole nanoseconds; 15 fps is 66,666,666.7.
  EXPECT_NEAR(mk.json["tracks"][0]["properties"]["default_duration"].get<double>(), 66666667.0,
              100.0)
      << mk.json.dump();
}

}  // namespace
}  // namespace vektest
