// vekmux's command line: times, stream-type names and container defaults as units; every use
// error of the built program exits with 2 and says what is wrong; help, version and refused
// inputs; nothing is created for an input that cannot be read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "vekmux/vekmux.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

vektest::RunResult Vekmux(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VEKMUX_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  return vektest::Run(argv);
}

TEST(CliTime, HoursMinutesSecondsFraction) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"00:00:00.000", true, 0},
      {"00:00:01", true, 10000000},
      {"1:02:03.5", true, (3723ull * 10000000) + 5000000},
      {"00:00:00.1234567", true, 1234567},
      {"00:00:00.123456789", true, 1234567},  // below 100 ns is dropped
      {"100:00:00.000", true, 360000ull * 10000000},
      {"00:59:59.999", true, 3599ull * 10000000 + 9990000},
      {"00:60:00.000", false, 0},
      {"00:00:60.000", false, 0},
      {"0:0:0", false, 0},
      {"00:00:00.", false, 0},
      {"00:00:00.1234567890", false, 0},
      {"-1:00:00.000", false, 0},
      {"00:00", false, 0},
      {"", false, 0},
      {"aa:bb:cc.ddd", false, 0},
      {"00:00:00,000", false, 0},
      {"00:00:00.000x", false, 0},
  };
  for (const Case& c : cases) {
    uint64_t v = 0;
    EXPECT_EQ(vekcli::ParseTime(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(CliStreamType, NamesAndCodes) {
  struct Case {
    const char* text;
    bool ok;
    int32_t type;
    uint32_t flags;
  } cases[] = {
      {"h264", true, VEK_STREAM_TYPE_H264, 0},
      {"AVC", true, VEK_STREAM_TYPE_H264, 0},
      {"hevc", true, VEK_STREAM_TYPE_HEVC, 0},
      {"aac", true, VEK_STREAM_TYPE_AAC_ADTS, 0},
      {"eac3", true, VEK_STREAM_TYPE_EAC3, 0},
      {"srt", true, 0, VEK_STREAM_FLAG_SUBTITLE},
      {"auto", true, 0, 0},
      {"143", true, 143, 0},
      {"0x96", true, 150, 0},
      {"511", true, 511, 0},
      {"512", false, 0, 0},
      {"-1", false, 0, 0},
      {"mp4", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t type = -5;
    uint32_t flags = 99;
    EXPECT_EQ(vekcli::ParseStreamType(c.text, &type, &flags), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(type, c.type) << c.text;
      EXPECT_EQ(flags, c.flags) << c.text;
    }
  }
}

TEST(CliFormat, ContainerFromOptionsAndExtension) {
  struct Case {
    std::vector<const char*> args;
    uint32_t module;
  } cases[] = {
      {{"-o", "a.mkv", "in"}, VEK_MODULE_MKV},
      {{"-o", "a.MKA", "in"}, VEK_MODULE_MKV},
      {{"-o", "a.avi", "in"}, VEK_MODULE_AVI2},
      {{"-o", "dir.avi/out", "in"}, VEK_MODULE_MKV},
      {{"-o", "noext", "in"}, VEK_MODULE_MKV},
      {{"--format", "avi1", "-o", "a.mkv", "in"}, VEK_MODULE_AVI1},
      {{"-o", "a.mkv", "--format=avi2", "in"}, VEK_MODULE_AVI2},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"vekmux"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    vekcli::Options o;
    std::string error;
    ASSERT_TRUE(vekcli::ParseArgs(static_cast<int>(argv.size()), argv.data(), &o, &error)) << error;
    EXPECT_EQ(o.module, c.module) << c.args[1];
  }
}

TEST(CliArgs, PerInputOptionsApplyToTheNextInputOnly) {
  const char* argv[] = {"vekmux",       "-q",
                        "-o",           "out.mkv",
                        "--chapter",    "00:00:00.000=One",
                        "--chapter",    "00:01:00.000-00:02:00.500=Two",
                        "--type",       "h264",
                        "v.264",        "--lang",
                        "eng",          "--name",
                        "Main",         "a.aac",
                        "--font=f.ttf", "--type",
                        "srt",          "s.srt",
                        "--",           "-odd-name"};
  vekcli::Options o;
  std::string error;
  ASSERT_TRUE(vekcli::ParseArgs(sizeof argv / sizeof *argv, argv, &o, &error)) << error;
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.output, "out.mkv");
  ASSERT_EQ(o.chapters.size(), 2u);
  EXPECT_EQ(o.chapters[0].title, "One");
  EXPECT_EQ(o.chapters[0].end, 0u);
  EXPECT_EQ(o.chapters[1].start, 600000000u);
  EXPECT_EQ(o.chapters[1].end, 1205000000u);
  ASSERT_EQ(o.inputs.size(), 4u);
  EXPECT_EQ(o.inputs[0].stream_type, VEK_STREAM_TYPE_H264);
  EXPECT_EQ(o.inputs[0].language, "");
  EXPECT_EQ(o.inputs[1].stream_type, 0);
  EXPECT_EQ(o.inputs[1].language, "eng");
  EXPECT_EQ(o.inputs[1].name, "Main");
  EXPECT_EQ(o.inputs[2].font, "f.ttf");
  EXPECT_EQ(o.inputs[2].flags, VEK_STREAM_FLAG_SUBTITLE);
  EXPECT_EQ(o.inputs[2].name, "");
  EXPECT_EQ(o.inputs[3].path, "-odd-name");
}

// Every use error: exit status 2, a message naming the problem, and the pointer to --help.
TEST(CliProgram, UseErrorsExitWithTwo) {
  std::vector<std::string> many = {"-o", "out.mkv"};
  for (int i = 0; i < 26; ++i) many.push_back("in" + std::to_string(i));
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "no output named"},
      {{"-o"}, "-o needs a value"},
      {{"-o", "out.mkv"}, "no input named"},
      {{"in.h264", "-o", "out.mkv"}, "must be named with -o before the first input"},
      {{"-o", "a.mkv", "-o", "b.mkv", "in"}, "named twice"},
      {{"-o", "", "in"}, "output name is empty"},
      {{"--format", "mp4", "-o", "a.mkv", "in"}, "--format must be mkv, avi1 or avi2"},
      {{"--format"}, "--format needs a value"},
      {{"--preset", "abc", "-o", "a.mkv", "in"}, "--preset needs a number"},
      {{"--format", "mkv", "--preset", "0x8000", "-o", "a.mkv", "in"}, "both choose"},
      {{"--chapter", "00:00:10.000", "-o", "a.mkv", "in"}, "START[-END]=TITLE"},
      {{"--chapter", "0:61:00.000=A", "-o", "a.mkv", "in"}, "is not a time"},
      {{"--chapter", "00:00:10.000-00:00:05.000=A", "-o", "a.mkv", "in"}, "is not after"},
      {{"--chapter", "00:00:10.000-00:00:10.000=A", "-o", "a.mkv", "in"}, "is not after"},
      {{"--chapter", "00:00:01.000-x=A", "-o", "a.mkv", "in"}, "'x' is not a time"},
      {{"-o", "a.mkv", "in", "--lang"}, "--lang needs a value"},
      {{"-o", "a.mkv", "in", "--lang", "eng"}, "--lang applies to the next input"},
      {{"-o", "a.mkv", "in", "--font", "f.ttf"}, "--font applies to the next input"},
      {{"-o", "a.mkv", "--type", "foo", "in"}, "--type: 'foo'"},
      {{"-o", "a.mkv", "--type", "512", "in"}, "code from 0 to 511"},
      {{"-o", "a.mkv", "--lang", "", "in"}, "--lang needs a language code"},
      {{"-o", "a.mkv", "--font", "", "in"}, "--font needs a file name"},
      {{"-o", "a.mkv", "--type", "srt", "--font", "a.ttf", "--font", "b.ttf", "in.srt"},
       "--font is given twice for one input ('a.ttf' first)"},
      {{"--bogus", "-o", "a.mkv", "in"}, "unknown option '--bogus'"},
      {{"-x", "-o", "a.mkv", "in"}, "unknown option '-x'"},
      {{"--quiet=yes", "-o", "a.mkv", "in"}, "--quiet takes no value"},
      {{"-o", "a.mkv", "a.mkv"}, "also named as an input"},
      {many, "at most 25 inputs"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += " '" + a + "'";
    vektest::RunResult r = Vekmux(c.args);
    EXPECT_EQ(r.exit_code, 2) << line << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << line << "\n" << r.err;
    EXPECT_NE(r.err.find("Try 'vekmux --help'"), std::string::npos) << line;
    EXPECT_EQ(r.out, "") << line;
  }
}

TEST(CliProgram, HelpDescribesEveryOption) {
  vektest::RunResult r = Vekmux({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  for (const char* option :
       {"-o, --output", "--format", "mkv", "avi1", "avi2", "--preset",
        "--chapter START[-END]=TITLE", "hh:mm:ss.mmm", "--title-name", "-q, --quiet", "-h, --help",
        "--version", "--type", "--lang", "--name", "--font", "Exit status", "Ctrl-C"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(Vekmux({"-h", "whatever"}).exit_code, 0);
}

TEST(CliProgram, VersionFromTheLibrary) {
  vektest::RunResult r = Vekmux({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "vekmux 4.0.10.2513\n");
}

TEST(CliProgram, UnreadableInputsFailBeforeTheOutputIsMade) {
  const std::string dir = vektest::ScratchDir();
  const std::string out = dir + "/out.mkv";
  const std::string input = dir + "/in.aac";
  vektest::WriteFile(input, std::string("not really audio"));
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-o", out, dir + "/missing.h264"}, "cannot open"},
      {{"-o", out, dir}, "is not a regular file"},
      {{"-o", out, "--type", "srt", "--font", dir + "/missing.ttf", input}, "cannot open"},
      {{"-o", out, "/dev/null"}, "is not a regular file"},
  };
  for (const Case& c : cases) {
    vektest::RunResult r = Vekmux(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(vektest::FileExists(out)) << c.message;
  }
}

TEST(CliProgram, AnOutputThatCannotBeCreatedFails) {
  VEK_REQUIRE_FIXTURE(input, "aac-lc-stereo-48k.aac");
  const std::string out = vektest::ScratchDir() + "/no/such/dir/out.mkv";
  vektest::RunResult r = Vekmux({"-q", "-o", out, input});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("vekmux: error: "), std::string::npos) << r.err;
}

}  // namespace
