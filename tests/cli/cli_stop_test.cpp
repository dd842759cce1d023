// vekmux stopped by a signal: Ctrl-C, SIGTERM and SIGHUP end a long run of one elementary
// stream, or of the last stream left, at once, with a valid file of what was muxed, the exit
// status shells expect and one closing line that says how far the run went.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

struct Stopped {
  int exit_code = -1;
  double seconds = 0;  // from the signal to the end of the program
  std::string err;
};

// Starts `vekmux -q -o OUT INPUTS...`, sends `signal_number` `delay` after the output appears
// and waits for the program's end.
Stopped RunAndSignal(const std::string& out, const std::vector<std::string>& inputs,
                     int signal_number, std::chrono::milliseconds delay) {
  Stopped r;
  const std::string err_path = out + ".err";
  const pid_t pid = ::fork();
  if (pid < 0) return r;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(null, 1);
    ::dup2(err, 2);
    std::vector<const char*> argv = {VEKMUX_CLI, "-q", "-o", out.c_str()};
    for (const std::string& in : inputs) argv.push_back(in.c_str());
    argv.push_back(nullptr);
    ::execv(VEKMUX_CLI, const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  // The output exists once the signal handlers are in place.
  int status = 0;
  bool ended = false;
  while (!vektest::FileExists(out)) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (!ended) {
    std::this_thread::sleep_for(delay);
    ::kill(pid, signal_number);
    const auto sent = std::chrono::steady_clock::now();
    ::waitpid(pid, &status, 0);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  }
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const std::vector<uint8_t> err = vektest::ReadFile(err_path);
  r.err.assign(err.begin(), err.end());
  return r;
}

TEST(CliStop, ASignalStopsALongRunAtOnce) {
  VEK_REQUIRE_FIXTURE(video, "h264-baseline-aud-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(audio, "aac-lc-stereo-48k.aac");
  const std::string dir = vektest::ScratchDir();
  // About 400 MB of one H.264 stream: several times what is muxed before the signal comes.
  const std::string input = dir + "/long.h264";
  {
    const std::vector<uint8_t> bytes = vektest::ReadFile(video);
    std::ofstream f(input, std::ios::binary);
    for (int i = 0; i < 1900; ++i) {
      f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
  struct stat st;
  ASSERT_EQ(::stat(input.c_str(), &st), 0);
  const uint64_t input_size = static_cast<uint64_t>(st.st_size);
  struct Case {
    int signal_number;
    const char* name;
    std::vector<std::string> inputs;  // the AAC ends after its first seconds: the video is
                                      // then the last stream left
    size_t tracks;
  } cases[] = {
      {SIGINT, "SIGINT", {input}, 1},
      {SIGINT, "SIGINT", {input, audio}, 2},
      {SIGTERM, "SIGTERM", {input, audio}, 2},
      {SIGHUP, "SIGHUP", {input}, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(c.inputs.size()) + " inputs");
    const std::string out = dir + "/out" + std::to_string(n++) + ".mkv";
    const Stopped r = RunAndSignal(out, c.inputs, c.signal_number, std::chrono::milliseconds(60));
    ASSERT_EQ(r.exit_code, 128 + c.signal_number) << r.err;
    // The stop is prompt (the whole run takes seconds). A loaded machine gets some leeway.
    EXPECT_LT(r.seconds, 1.0) << r.err;
    // One line: the signal, how far the run went, and what the file holds.
    const std::string head = std::string("vekmux: interrupted by ") + c.name + " after ";
    ASSERT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    const unsigned long long read = std::stoull(r.err.substr(head.size()));
    const uint64_t total = input_size + (c.inputs.size() > 1 ? vektest::ReadFile(audio).size() : 0);
    EXPECT_NE(r.err.find(" of " + std::to_string(total) + " bytes of input; '" + out +
                         "' holds what was muxed so far\n"),
              std::string::npos)
        << r.err;
    EXPECT_LT(read, total * 9 / 10) << r.err;
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_LT(static_cast<uint64_t>(st.st_size), input_size * 9 / 10);
    if (vektest::HaveTool("mkvmerge")) {
      vektest::MkvmergeReport report = vektest::MkvmergeIdentify(out);
      EXPECT_TRUE(report.recognized);
      EXPECT_TRUE(report.errors.empty()) << report.json.dump();
      EXPECT_TRUE(report.warnings.empty()) << report.json.dump();
      EXPECT_EQ(report.json["tracks"].size(), c.tracks);
      std::vector<std::string> problems;
      vektest::Mkvinfo(out, &problems);
      EXPECT_TRUE(problems.empty()) << problems.front();
    }
    if (vektest::HaveTool("ffprobe")) {
      const vektest::RunResult probe =
          vektest::Run({"ffprobe", "-v", "error", "-show_format", "-show_streams", out});
      EXPECT_EQ(probe.exit_code, 0);
      EXPECT_EQ(probe.err, "");
    }
    ::unlink(out.c_str());
  }
  ::unlink(input.c_str());
}

}  // namespace
