// vekmux under hostile use: files the run reads are never overwritten, a failed run leaves no
// file behind, outputs that cannot be written in place are refused at once, errors name the
// file and the system's reason, and SIGHUP closes the output like SIGINT and SIGTERM.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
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

// The lines of `text` that report a warning.
int Warnings(const std::string& text) {
  int n = 0;
  for (size_t at = text.find("warning:"); at != std::string::npos;
       at = text.find("warning:", at + 1)) {
    ++n;
  }
  return n;
}

TEST(CliHostileArgs, ChapterTimesBeyondTheLimitAreNotTimes) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"2562047:47:16.854", true, 92233720368540000ull},
      {"2562047:47:16.8547758", true, vekcli::kMaxTime},
      {"2562047:47:16.8547759", false, 0},
      {"2562047:48:00.000", false, 0},
      {"512409558:00:00.000", false, 0},  // wrapped to 00:23:49.044 in 64 bits
      {"999999999:00:00.000", false, 0},
  };
  for (const Case& c : cases) {
    uint64_t v = 0;
    EXPECT_EQ(vekcli::ParseTime(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  for (const char* chapter : {"512409558:00:00.000=w", "00:00:01.000-999999999:00:00.000=w"}) {
    vektest::RunResult r = Vekmux({"-o", "a.mkv", "--chapter", chapter, "in"});
    EXPECT_EQ(r.exit_code, 2) << chapter;
    EXPECT_NE(r.err.find("up to 2562047:47:16.854"), std::string::npos) << r.err;
  }
}

TEST(CliHostileArgs, FontsOnlyForSubtitlesAndKeepParameterSets) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-o", "a.mkv", "--font", "f.ttf", "v.h264"},
        std::vector<std::string>{"-o", "a.mkv", "--font", "f.ttf", "--type", "h264", "v.h264"}}) {
    vektest::RunResult r = Vekmux(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("--font applies to subtitle inputs only"), std::string::npos) << r.err;
  }
  vekcli::Options o;
  std::string error;
  const char* argv[] = {"vekmux", "-o",    "a.mkv",  "--keep-parameter-sets",
                        "--type", "h264",  "a.h264", "b.h264",
                        "--font", "f.ttf", "--type", "ass",
                        "c.ass"};
  ASSERT_TRUE(vekcli::ParseArgs(13, argv, &o, &error)) << error;
  ASSERT_EQ(o.inputs.size(), 3u);
  EXPECT_EQ(o.inputs[0].flags, VEK_STREAM_FLAG_KEEP_PARAMETER_SETS);
  EXPECT_EQ(o.inputs[0].stream_type, VEK_STREAM_TYPE_H264);
  EXPECT_EQ(o.inputs[1].flags, 0u);
  EXPECT_EQ(o.inputs[2].flags, VEK_STREAM_FLAG_SUBTITLE);
  const std::string help = vekcli::HelpText();
  for (const char* text : {"--keep-parameter-sets", "removes\nOUTPUT", "SIGHUP", "regular"}) {
    EXPECT_NE(help.find(text), std::string::npos) << text;
  }
}

// Every file the run reads keeps its bytes, whatever name or link the output uses for it.
TEST(CliHostileProgram, FilesTheRunReadsAreNeverTheOutput) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(subs, "subs-utf8.srt");
  const std::string dir = vektest::ScratchDir();
  const std::string input = dir + "/v.h264";
  const std::string font = dir + "/f.ttf";
  const std::string sub = dir + "/s.srt";
  const std::vector<uint8_t> bytes = vektest::ReadFile(video);
  vektest::WriteFile(input, bytes);
  vektest::WriteFile(font, bytes);
  vektest::WriteFile(sub, vektest::ReadFile(subs));
  ASSERT_EQ(::symlink(input.c_str(), (dir + "/in-link.mkv").c_str()), 0);
  ASSERT_EQ(::symlink(font.c_str(), (dir + "/font-link.mkv").c_str()), 0);
  ASSERT_EQ(::link(input.c_str(), (dir + "/in-hard.mkv").c_str()), 0);
  ASSERT_EQ(::link(font.c_str(), (dir + "/font-hard.mkv").c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {{"-q", "-o", font, "--type", "srt", "--font", font, sub}, 2},
      {{"-q", "-o", dir + "/in-link.mkv", input}, 1},
      {{"-q", "-o", dir + "/in-hard.mkv", input}, 1},
      {{"-q", "-o", dir + "/font-link.mkv", input, "--type", "srt", "--font", font, sub}, 1},
      {{"-q", "-o", dir + "/font-hard.mkv", input, "--type", "srt", "--font", font, sub}, 1},
  };
  for (const Case& c : cases) {
    vektest::RunResult r = Vekmux(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[2] << "\n" << r.err;
    EXPECT_NE(r.err.find("the output '" + c.args[2] + "' is"), std::string::npos) << r.err;
    EXPECT_EQ(vektest::ReadFile(input), bytes) << c.args[2];
    EXPECT_EQ(vektest::ReadFile(font), bytes) << c.args[2];
  }
}

// An input that gives nothing leaves no file; the message says so.
TEST(CliHostileProgram, NothingMuxedLeavesNoFile) {
  const std::string dir = vektest::ScratchDir();
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty.h264", ""},
      {"garbage.h264", std::string(100000, '\x5a')},
      {"text.aac", "this is not an audio stream at all\n"},
  };
  for (const Case& c : cases) {
    const std::string input = dir + "/" + c.name;
    const std::string out = dir + "/" + c.name + ".mkv";
    vektest::WriteFile(input, c.bytes);
    vektest::RunResult r = Vekmux({"-q", "-o", out, input});
    EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.err;
    EXPECT_FALSE(vektest::FileExists(out)) << c.name;
    // The library removes an output that holds no track, and says so.
    EXPECT_NE(r.err.find("'" + out + "' would hold no track and is removed"), std::string::npos)
        << r.err;
    // The closing line is the last and says no reason again.
    const std::string closing = "vekmux: failed; nothing was written.\n";
    EXPECT_EQ(r.err.size() - r.err.rfind(closing), closing.size()) << r.err;
  }
}

// An input that gives no stream is left out: the run fails (exit 1) naming it and why, and the
// output is kept, holding every frame of the other inputs. A left-out input beside any other
// failure (here a container refused) still leaves no file.
TEST(CliHostileProgram, ALeftOutInputKeepsTheOtherTracks) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(audio, "aac-lc-stereo-48k.aac");
  VEK_REQUIRE_FIXTURE(avi, "avi-ffmpeg-mpeg4-mp3.avi");
  const std::string dir = vektest::ScratchDir();
  const std::string empty = dir + "/empty.aac";
  const std::string garbage = dir + "/garbage.mp3";
  vektest::WriteFile(empty, std::string());
  vektest::WriteFile(garbage, std::string(50000, '\x5a'));
  struct Case {
    const char* what;
    std::vector<std::string> inputs;
    std::string left_out;              // the input named as left out
    std::vector<std::string> kept;     // the inputs whose tracks the file holds, in order
    std::vector<std::string> codec_ids;
  } cases[] = {
      {"empty after", {video, empty}, empty, {video}, {"V_MPEG4/ISO/AVC"}},
      {"garbage first", {garbage, video, audio}, garbage, {video, audio},
       {"V_MPEG4/ISO/AVC", "A_AAC"}},
      {"garbage between", {video, garbage, audio}, garbage, {video, audio},
       {"V_MPEG4/ISO/AVC", "A_AAC"}},
      {"with a refused container", {video, empty, avi}, "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir + "/out.mkv";
    std::vector<std::string> args = {"-q", "-o", out};
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    vektest::RunResult r = Vekmux(args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    if (c.kept.empty()) {
      EXPECT_FALSE(vektest::FileExists(out));
      EXPECT_NE(r.err.find("vekmux: failed: the input '" + c.inputs.back() + "' was refused; nothing was written.\n"),
                std::string::npos)
          << r.err;
      // The inputs added before it were never read: they are not named as left out.
      EXPECT_EQ(r.err.find("left out"), std::string::npos) << r.err;
      continue;
    }
    ASSERT_TRUE(vektest::FileExists(out)) << r.err;
    EXPECT_EQ(r.err.find("removed"), std::string::npos) << r.err;
    EXPECT_EQ(Warnings(r.err), 0) << r.err;
    // One error names the left-out input and why; the closing line, the last, the file kept.
    const std::string error = "vekmux: error: '" + c.left_out + "' could not be identified";
    const size_t at = r.err.find(error);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(error, at + 1), std::string::npos) << r.err;
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_NE(line.find("it is left out of the output"), std::string::npos) << line;
    const std::string closing =
        "vekmux: failed: 1 input is left out; '" + out + "' holds the other inputs' tracks.\n";
    EXPECT_EQ(r.err.size() - r.err.rfind(closing), closing.size()) << r.err;
    if (c.left_out == empty) {
      EXPECT_NE(line.find("it holds no data"), std::string::npos) << line;
    } else {
      EXPECT_NE(line.find("hold no stream this library reads"), std::string::npos) << line;
    }
    if (!vektest::HaveTool("mkvmerge") || !vektest::HaveTool("ffprobe")) continue;
    vektest::MkvmergeReport mk = vektest::MkvmergeIdentify(out);
    EXPECT_TRUE(mk.errors.empty() && mk.warnings.empty()) << mk.json.dump();
    ASSERT_EQ(mk.json["tracks"].size(), c.codec_ids.size()) << mk.json.dump();
    for (size_t k = 0; k < c.codec_ids.size(); ++k) {
      EXPECT_EQ(mk.json["tracks"][k]["properties"]["codec_id"], c.codec_ids[k]) << k;
    }
    EXPECT_EQ(vektest::DecodeErrors(out), "");
    const nlohmann::json probe = vektest::Ffprobe(out, {"-show_streams"});
    ASSERT_EQ(probe["streams"].size(), c.kept.size()) << probe.dump();
    // Every frame of each kept input, decoded, is the input's.
    for (size_t k = 0; k < c.kept.size(); ++k) {
      SCOPED_TRACE("track " + std::to_string(k));
      const vektest::DecodedFrames want = vektest::FrameMd5(c.kept[k], "0:0");
      const vektest::DecodedFrames got = vektest::FrameMd5(out, "0:" + std::to_string(k));
      ASSERT_TRUE(want.ok && got.ok);
      ASSERT_GT(want.frames.size(), 10u);
      ASSERT_EQ(got.frames.size(), want.frames.size());
      for (size_t f = 0; f < got.frames.size(); ++f) {
        EXPECT_EQ(got.frames[f].hash, want.frames[f].hash) << "frame " << f;
      }
    }
  }
}

// Outputs that cannot be written in place are refused before anything is read; failures to
// create name the file and the system's reason. Nothing that was not made by the run is
// removed.
TEST(CliHostileProgram, OutputsThatCannotBeWrittenAreRefusedAtOnce) {
  VEK_REQUIRE_FIXTURE(input, "h264-high-320x240-25p.h264");
  const std::string dir = vektest::ScratchDir();
  const std::string fifo = dir + "/pipe.mkv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string too_long = dir + "/" + std::string(300, 'n') + ".mkv";
  // An output that is not a regular file is a use error (2); one that cannot be created fails
  // (1).
  struct Case {
    std::string out;
    int exit_code;
    std::vector<const char*> messages;
  } cases[] = {
      {"/dev/null", 2, {"'/dev/null' is not a regular file", "pipe or a device", "--help"}},
      {"/dev/full", 2, {"'/dev/full' is not a regular file"}},
      {fifo, 2, {"pipe.mkv' is not a regular file"}},
      {dir, 2, {"is not a regular file but a folder"}},
      {dir + "/no/such/out.mkv", 1, {"/no/such/out.mkv'", "No such file or directory"}},
      {too_long, 1, {"File name too long"}},
  };
  for (const Case& c : cases) {
    vektest::RunResult r = Vekmux({"-q", "-o", c.out, input});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.out << "\n" << r.err;
    for (const char* m : c.messages) {
      EXPECT_NE(r.err.find(m), std::string::npos) << c.out << "\n" << r.err;
    }
    EXPECT_EQ(r.err.find("Could not create container.\n"), std::string::npos) << r.err;
  }
  struct stat st;
  EXPECT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Runs vekmux as an unprivileged user (nobody) in `dir`; false when this process can neither be
// nor become one.
bool RunUnprivileged(const std::string& dir, const std::vector<std::string>& args,
                     vektest::RunResult* result, std::string* why) {
  const uid_t nobody = 65534;
  if (::geteuid() == 0 && ::chown(dir.c_str(), nobody, nobody) != 0) {
    *why = std::string("cannot give the folder to nobody: ") + std::strerror(errno);
    return false;
  }
  const std::string err_path = dir + "/stderr.txt";
  const pid_t pid = ::fork();
  if (pid < 0) {
    *why = "fork failed";
    return false;
  }
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 ||
                             ::setuid(nobody) != 0)) {
      ::_exit(125);
    }
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_WRONLY);
    if (err < 0 || null < 0) ::_exit(126);
    ::dup2(null, 1);
    ::dup2(err, 2);
    std::vector<char*> argv = {const_cast<char*>(VEKMUX_CLI)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(VEKMUX_CLI, argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    *why = "the child did not exit";
    return false;
  }
  if (WEXITSTATUS(status) >= 125) {
    *why = "cannot run vekmux as nobody here (status " + std::to_string(WEXITSTATUS(status)) + ")";
    return false;
  }
  result->exit_code = WEXITSTATUS(status);
  const std::vector<uint8_t> err = vektest::ReadFile(err_path);
  result->err.assign(err.begin(), err.end());
  return true;
}

// A run that cannot create its output leaves the file already at the path as it was: a
// read-only file in a folder the user may write is neither removed nor changed.
TEST(CliHostileProgram, AFailedCreateLeavesTheFileThere) {
  VEK_REQUIRE_FIXTURE(subs, "subs-utf8.srt");
  const std::string dir = vektest::ScratchDir();
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  vektest::WriteFile(dir + "/a.srt", vektest::ReadFile(subs));
  const std::string out = dir + "/o.mkv";
  const std::string kept = "the user's own file, not written by this run\n";
  vektest::WriteFile(out, kept);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((dir + "/a.srt").c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod(out.c_str(), 0444), 0);
  vektest::RunResult r;
  std::string why;
  if (!RunUnprivileged(dir, {"-o", "o.mkv", "a.srt"}, &r, &why)) GTEST_SKIP() << why;
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("Unable to create 'o.mkv': Permission denied"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("removed"), std::string::npos) << r.err;
  ASSERT_TRUE(vektest::FileExists(out));
  const std::vector<uint8_t> bytes = vektest::ReadFile(out);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kept);
}

// A full small file system: the failure names the file and ENOSPC, is the only message, and
// the partial output is removed.
TEST(CliHostileProgram, AFullDiskFailsAndRemovesTheOutput) {
  VEK_REQUIRE_FIXTURE(input, "h264-high-1920x1080-25p.h264");
  const std::string dir = vektest::ScratchDir() + "/small";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  for (const char* size : {"size=64k", "size=1m"}) {
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, size) != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    const std::string out = dir + "/out.mkv";
    std::vector<std::string> args = {"-q", "-o", out};
    for (int i = 0; i < 8; ++i) args.push_back(input);  // about 1.9 MB of output
    vektest::RunResult r = Vekmux(args);
    const bool left = vektest::FileExists(out);
    ::umount(dir.c_str());
    EXPECT_EQ(r.exit_code, 1) << size << "\n" << r.err;
    EXPECT_NE(r.err.find("Writing '" + out + "' failed: No space left on device."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Warnings(r.err), 0) << r.err;
    size_t errors = 0;
    for (size_t at = r.err.find("error:"); at != std::string::npos;
         at = r.err.find("error:", at + 1)) {
      ++errors;
    }
    EXPECT_EQ(errors, 1u) << r.err;
    EXPECT_FALSE(left) << size;
    EXPECT_NE(r.err.find("removed '" + out + "'"), std::string::npos) << r.err;
  }
}

// SIGHUP, like SIGINT and SIGTERM, stops the run and leaves a finished file.
TEST(CliHostileProgram, HangUpClosesTheOutputCleanly) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-1920x1080-25p.h264");
  const std::string dir = vektest::ScratchDir();
  const std::string input = dir + "/long.h264";
  {
    const std::vector<uint8_t> bytes = vektest::ReadFile(video);
    std::ofstream f(input, std::ios::binary);
    for (int i = 0; i < 200; ++i)
      f.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  for (int signal_number : {SIGHUP, SIGTERM, SIGINT}) {
    const std::string out = dir + "/out" + std::to_string(signal_number) + ".mkv";
    bool interrupted = false;
    for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
      ::unlink(out.c_str());
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(VEKMUX_CLI, VEKMUX_CLI, "-q", "-o", out.c_str(), input.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
      }
      // The output exists once the signal handlers are in place.
      while (!vektest::FileExists(out)) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::kill(pid, signal_number);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status)) << "signal " << signal_number << " killed vekmux";
      interrupted = WEXITSTATUS(status) == 128 + signal_number;
      if (!interrupted) {
        EXPECT_EQ(WEXITSTATUS(status), 0);  // done before the signal came
      }
    }
    ASSERT_TRUE(interrupted) << signal_number;
    vektest::MkvmergeReport report = vektest::MkvmergeIdentify(out);
    EXPECT_TRUE(report.recognized);
    EXPECT_TRUE(report.errors.empty());
    EXPECT_TRUE(report.warnings.empty());
    const nlohmann::json probe = vektest::Ffprobe(out, {"-show_format"});
    EXPECT_GT(std::stod(probe["format"]["duration"].get<std::string>()), 0.0);
    std::vector<std::string> problems;
    const std::string dump = vektest::Mkvinfo(out, &problems);
    EXPECT_NE(dump.find("Cues"), std::string::npos) << signal_number;
  }
}

}  // namespace
