// The test-support wrappers themselves: running commands without a shell and reading
// the tools' verdicts.
#include "tests/support/tools.h"

#include <gtest/gtest.h>

#include "tests/support/fixtures.h"

namespace {

TEST(RunTest, CollectsOutputAndExitCode) {
  // The shell is itself the program being run, to get known text on both streams and a distinct
  // exit code.
  vektest::RunResult r = vektest::Run({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
}

TEST(RunTest, ArgumentsAreNotInterpretedByAShell) {
  // A shell would have run both substitutions; echo printing them unchanged shows that the
  // argument arrived as it was.
  vektest::RunResult r = vektest::Run({"echo", "$(touch /nonexistent-x); `id`"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "$(touch /nonexistent-x); `id`\n");
}

TEST(RunTest, MissingProgramIsReported) {
  vektest::RunResult r = vektest::Run({"no-such-program-vekmux"});
  EXPECT_NE(r.exit_code, 0);
}

TEST(FilesTest, ScratchDirRoundTrip) {
  std::string dir = vektest::ScratchDir();
  std::string path = dir + "/a.bin";
  // Includes 0 and 255, so text-style handling of the data would show.
  std::vector<uint8_t> bytes = {0, 1, 2, 255};
  vektest::WriteFile(path, bytes);
  EXPECT_EQ(vektest::ReadFile(path), bytes);
  EXPECT_TRUE(vektest::FileExists(path));
  EXPECT_FALSE(vektest::FileExists(dir + "/missing"));
}

}  // namespace
