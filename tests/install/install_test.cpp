// The installed library as a host developer meets it. The build tree is installed into a
// scratch prefix; the example hosts (examples/file_mode.c, examples/stream_mode.c) are built
// against that prefix alone, once through CMake's find_package and once through pkg-config,
// and each muxes an H.264 + AAC pair whose decoded frames and samples must equal the inputs'.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

using vektest::RunResult;

std::string Describe(const RunResult& r) {
  return "exit " + std::to_string(r.exit_code) + "\n" + r.out + r.err;
}

std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

// One installation for the whole suite.
class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = vektest::ScratchDir() + "/prefix";
    install_ = vektest::Run({"cmake", "--install", VEKMUX_BUILD_DIR, "--prefix", prefix_});
  }
  void SetUp() override { ASSERT_EQ(install_.exit_code, 0) << Describe(install_); }

  static std::string prefix_;
  static RunResult install_;
};
std::string Installed::prefix_;
RunResult Installed::install_;

// The per-stream decoded content of a file: one line per frame, "stream hash".
std::vector<std::string> DecodedFrames(const std::string& path, const std::string& map) {
  RunResult r = vektest::Ffmpeg({"-i", path, "-map", map, "-f", "framemd5", "-"});
  EXPECT_EQ(r.exit_code, 0) << path << ": " << r.err;
  std::vector<std::string> frames;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
    if (f.size() >= 6) frames.push_back(f.back());  // the frame's hash
  }
  return frames;
}

// Muxes the fixture pair with one example host and checks the output with the real tools.
void MuxAndCheck(const std::string& host, const std::string& out) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(audio, "aac-lc-stereo-48k.aac");
  RunResult r = vektest::Run({host, out, video, audio});
  ASSERT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(r.err, "") << "the host printed errors or warnings";

  vektest::MkvmergeReport id = vektest::MkvmergeIdentify(out);
  ASSERT_TRUE(id.recognized) << out;
  EXPECT_TRUE(id.errors.empty() && id.warnings.empty()) << id.json.dump(1);
  ASSERT_EQ(id.json["tracks"].size(), 2u) << id.json.dump(1);
  EXPECT_EQ(id.json["tracks"][0]["codec"], "AVC/H.264/MPEG-4p10");
  EXPECT_EQ(id.json["tracks"][1]["codec"], "AAC");
  EXPECT_EQ(vektest::DecodeErrors(out), "");

  const std::vector<std::string> in_video = DecodedFrames(video, "0:v");
  ASSERT_FALSE(in_video.empty());
  EXPECT_EQ(DecodedFrames(out, "0:v"), in_video);
  const std::vector<std::string> in_audio = DecodedFrames(audio, "0:a");
  ASSERT_FALSE(in_audio.empty());
  EXPECT_EQ(DecodedFrames(out, "0:a"), in_audio);
}

// Both examples take a text subtitle file by its name's ending: the output holds its cues;
// an input that is no stream at all fails the file-mode run, which leaves no file behind.
void MuxSubtitlesAndCheck(const std::string& host, const std::string& out) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(srt, "subs-utf8.srt");
  RunResult r = vektest::Run({host, out, video, srt});
  ASSERT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(r.err, "") << "the host printed errors or warnings";
  vektest::MkvmergeReport id = vektest::MkvmergeIdentify(out);
  ASSERT_TRUE(id.recognized) << out;
  ASSERT_EQ(id.json["tracks"].size(), 2u) << id.json.dump(1);
  EXPECT_EQ(id.json["tracks"][1]["properties"]["codec_id"], "S_TEXT/UTF8");
  // The cues as ffmpeg reads them, from the input and from the output.
  RunResult in_cues = vektest::Ffmpeg({"-i", srt, "-map", "0:s", "-f", "srt", "-"});
  RunResult out_cues = vektest::Ffmpeg({"-i", out, "-map", "0:s", "-f", "srt", "-"});
  ASSERT_EQ(in_cues.exit_code, 0) << in_cues.err;
  ASSERT_EQ(out_cues.exit_code, 0) << out_cues.err;
  EXPECT_FALSE(in_cues.out.empty());
  EXPECT_EQ(out_cues.out, in_cues.out);
}

TEST_F(Installed, LaysOutLibraryHeadersAndPackageFiles) {
  for (const char* f : {"/include/vekmux/vekmux.h", "/include/vekmux/vek_bufstream.h",
                        "/include/vekmux/vekmux_version.h",
                        "/lib/cmake/vekmux/vekmuxConfig.cmake",
                        "/lib/cmake/vekmux/vekmuxConfigVersion.cmake",
                        "/lib/pkgconfig/vekmux.pc", "/bin/vekmux", "/lib/libvekmux.so"}) {
    EXPECT_TRUE(vektest::FileExists(prefix_ + f)) << f;
  }
  // The library carries a versioned SONAME, and the unversioned name links to it.
  RunResult soname = vektest::Run({"readelf", "-d", prefix_ + "/lib/libvekmux.so"});
  ASSERT_EQ(soname.exit_code, 0) << Describe(soname);
  EXPECT_NE(soname.out.find("Library soname: [libvekmux.so.0]"), std::string::npos) << soname.out;
  EXPECT_TRUE(vektest::FileExists(prefix_ + "/lib/libvekmux.so.0"));
}

// The public header compiles alone as C, from the installed copy and from the checkout's
// include/ without a build, and both give the package's version.
TEST_F(Installed, PublicHeaderCompilesAloneAsC) {
  const std::string dir = vektest::ScratchDir();
  vektest::WriteFile(dir + "/only_header.c",
                     "#include <stdio.h>\n"
                     "#include <vekmux/vekmux.h>\n"
                     "int main(void) {\n"
                     "  vek_block_info b; (void)b;\n"
                     "  printf(\"%d.%d.%d %s\\n\", VEKMUX_VERSION_MAJOR, VEKMUX_VERSION_MINOR,\n"
                     "         VEKMUX_VERSION_PATCH, VEKMUX_VERSION_TEXT);\n"
                     "  return 0;\n"
                     "}\n");
  for (const std::string& include : {prefix_ + "/include", std::string(VEKMUX_SOURCE_DIR) + "/include"}) {
    SCOPED_TRACE(include);
    const std::string program = dir + "/only_header";
    RunResult r = vektest::Run({VEKMUX_C_COMPILER, "-std=c99", "-Wall", "-Wextra", "-Werror",
                                "-pedantic", "-I" + include, dir + "/only_header.c", "-o", program});
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
    r = vektest::Run({program});
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_EQ(r.out, std::string(VEKMUX_PROJECT_VERSION) + " " + VEKMUX_PROJECT_VERSION + "\n");
  }
}

TEST_F(Installed, ExamplesBuildWithFindPackageAndMux) {
  const std::string dir = vektest::ScratchDir();
  const std::string flags = VEKMUX_SANITIZE_FLAGS;
  RunResult cfg = vektest::Run({"cmake", "-S", std::string(VEKMUX_SOURCE_DIR) + "/examples",
                       "-B", dir + "/build", "-G", "Ninja", "-DCMAKE_PREFIX_PATH=" + prefix_,
                       "-DCMAKE_C_COMPILER=" + std::string(VEKMUX_C_COMPILER),
                       "-DCMAKE_C_FLAGS=" + flags, "-DCMAKE_EXE_LINKER_FLAGS=" + flags});
  ASSERT_EQ(cfg.exit_code, 0) << Describe(cfg);
  RunResult build = vektest::Run({"cmake", "--build", dir + "/build"});
  ASSERT_EQ(build.exit_code, 0) << Describe(build);
  MuxAndCheck(dir + "/build/file_mode", dir + "/file_mode.mkv");
  MuxAndCheck(dir + "/build/stream_mode", dir + "/stream_mode.mkv");
  MuxSubtitlesAndCheck(dir + "/build/file_mode", dir + "/file_mode_srt.mkv");
  MuxSubtitlesAndCheck(dir + "/build/stream_mode", dir + "/stream_mode_srt.mkv");
  const std::string text = dir + "/notes.txt";
  vektest::WriteFile(text, std::string("not a stream\n"));
  RunResult refused = vektest::Run({dir + "/build/file_mode", dir + "/refused.mkv", text});
  EXPECT_EQ(refused.exit_code, 1) << Describe(refused);
  EXPECT_NE(refused.err.find("error: "), std::string::npos) << Describe(refused);
  EXPECT_FALSE(vektest::FileExists(dir + "/refused.mkv"));
}

TEST_F(Installed, ExamplesBuildWithPkgConfigAndMux) {
  const std::string dir = vektest::ScratchDir();
  RunResult pc = vektest::Run({"env", "PKG_CONFIG_PATH=" + prefix_ + "/lib/pkgconfig", "pkg-config",
                      "--cflags", "--libs", "vekmux"});
  ASSERT_EQ(pc.exit_code, 0) << Describe(pc);
  for (const char* example : {"file_mode", "stream_mode"}) {
    std::vector<std::string> cc = {VEKMUX_C_COMPILER, "-std=c99", "-Wall", "-Wextra", "-Wpedantic",
                                   "-Werror",
                                   std::string(VEKMUX_SOURCE_DIR) + "/examples/" + example + ".c",
                                   "-o", dir + "/" + example};
    for (const std::string& w : Words(pc.out)) cc.push_back(w);
    for (const std::string& w : Words(VEKMUX_SANITIZE_FLAGS)) cc.push_back(w);
    cc.push_back("-Wl,-rpath," + prefix_ + "/lib");
    RunResult r = vektest::Run(cc);
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
    MuxAndCheck(dir + "/" + example, dir + "/" + example + ".mkv");
  }
}

TEST_F(Installed, CommandLineHostRunsFromThePrefix) {
  RunResult r = vektest::Run({prefix_ + "/bin/vekmux", "--help"});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
}

}  // namespace
