// Where tests find their inputs: generated fixtures (VEK_FIXTURE_DIR) and the small
// hand-made files of tests/data (VEK_TEST_DATA), plus scratch folders and file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vektest {

// Path of a generated fixture, e.g. FixturePath("aac-lc-stereo-48k.aac").
std::string FixturePath(const std::string& name);
// Path of a file under tests/data.
std::string DataPath(const std::string& name);
bool FileExists(const std::string& path);

// A fresh empty folder for the running test (removed by nobody: it lives under the
// build tree's Testing folder or under TMPDIR).
std::string ScratchDir();

std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteFile(const std::string& path, const std::string& text);

// Runs `work` beside the named pipe `fifo` (made here). True when it ends within `seconds`
// without a writer ever coming to the pipe; otherwise the pipe is opened and closed for
// writing, so that a reader waiting on it goes on, and the answer is false.
bool EndsWithoutWaitingOnPipe(const std::string& fifo, const std::function<void()>& work,
                              int seconds = 10);

}  // namespace vektest

// Skips the current test when a fixture was not made (the installed ffmpeg lacks its
// encoder); the generator says which and why.
#define VEK_REQUIRE_FIXTURE(var, name)            \
  std::string var = ::vektest::FixturePath(name); \
  if (!::vektest::FileExists(var)) GTEST_SKIP() << "fixture not made: " << var
