// Time conversions, the clock, random identifiers, date texts and the log-file object.
#include <gtest/gtest.h>
#include <time.h>

#include <cstring>
#include <set>
#include <string>

#include "framework/quor_logfile.h"
#include "framework/quor_time.h"
#include "tests/support/fixtures.h"

namespace {

// Each test calls the functions directly and pins exact results, with 0 as success and a distinct
// negative code for each kind of refusal. The random generator keeps its state in an object the
// caller seeds or initialises first. The date call takes its size through a pointer that is both
// input and output. A log handle is made by open, passed to each print and cleared by close, and
// the tests read the file back only after the close.
TEST(Time, Conversions) {
  // The division truncates toward zero on both sides: -15000 / 10000 gives -1, where rounding down
  // would give -2.
  struct {
    int64_t in, ms;
  } toMs[] = {{-15000, -1}, {15000, 1}, {9999, 0}, {-9999, 0}, {0, 0}};
  for (const auto& c : toMs) EXPECT_EQ(QuorTime100nsToMs(c.in), c.ms) << c.in;
  EXPECT_EQ(QuorTimeSecTo100ns(3), 30000000);
  EXPECT_EQ(QuorTimeMsTo100ns(-2), -20000);
  // The argument fits in 32 bits but the product, 5 * 10^15, does not, so the multiplication has
  // to be done in 64 bits.
  EXPECT_EQ(QuorTimeSecTo100ns(500000000), 5000000000000000);
}

TEST(Time, ClockIsMonotonicMilliseconds) {
  const uint64_t a = QuorClockMs();
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Whole milliseconds, rounded down: 5 s and 1,999,999 ns give 5001. The bracketing by a and b
  // holds only if QuorClockMs reads the same clock and rounds the same way.
  const uint64_t direct = static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  const uint64_t b = QuorClockMs();
  EXPECT_LE(a, b);
  EXPECT_LE(a, direct);
  EXPECT_LE(direct, b);
}

TEST(RandomId, FixedSeedRepeatsAndInstancesAreIndependent) {
  QuorRandom r1, r2;
  QuorRandomSeedForTesting(&r1, 42);
  QuorRandomSeedForTesting(&r2, 42);
  uint8_t a[16], b[16], c[16];
  ASSERT_EQ(QuorRandomId128(&r1, a), 0);
  ASSERT_EQ(QuorRandomId128(&r2, b), 0);
  EXPECT_EQ(std::memcmp(a, b, 16), 0);
  // A second draw from the same generator must advance its state; r2 matched above although r1 had
  // already drawn, so no state is shared.
  ASSERT_EQ(QuorRandomId128(&r1, c), 0);
  EXPECT_NE(std::memcmp(a, c, 16), 0);
  EXPECT_EQ(QuorRandomId128(nullptr, a), -2);
  EXPECT_EQ(QuorRandomId128(&r1, nullptr), -2);
}

TEST(RandomId, SeededGeneratorsDiffer) {
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    QuorRandom r;
    QuorRandomInit(&r);
    uint8_t id[16];
    QuorRandomId128(&r, id);
    // The length is given explicitly because an identifier may contain zero bytes, which would cut
    // a C string short.
    ids.insert(std::string(reinterpret_cast<char*>(id), 16));
  }
  EXPECT_EQ(ids.size(), 50u);
}

TEST(Date, SizeRulesAndFormat) {
  char buf[16];
  // The text needs 10 characters plus the terminator, so 10 is one byte short; the refused call
  // writes the needed 11 back.
  uint32_t size = 10;
  EXPECT_EQ(QuorDateString(buf, &size), -1);
  EXPECT_EQ(size, 11u);
  size = 20;
  EXPECT_EQ(QuorDateString(nullptr, &size), -1);
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(QuorDateString(buf, nullptr), -1);
  size = 11;
  // The filler makes the strlen check below prove that the call wrote its own terminator.
  std::memset(buf, 'x', sizeof(buf));
  ASSERT_EQ(QuorDateString(buf, &size), 0);
  EXPECT_EQ(std::strlen(buf), 10u);
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char expect[16];
  strftime(expect, sizeof(expect), "%Y-%m-%d", &local);
  EXPECT_STREQ(buf, expect);
}

TEST(LogFile, OpensOnlyWithTruncate) {
  const std::string path = vektest::ScratchDir() + "/log.txt";
  QuorLogFile* log = nullptr;
  // The second field asks for truncation, the first for the byte order mark. Without truncation
  // the open is refused before a file is created.
  QuorLogFileOptions append{1, 0};
  EXPECT_EQ(QuorLogFileOpen(path.c_str(), &append, &log), -21);
  EXPECT_EQ(log, nullptr);
  EXPECT_FALSE(vektest::FileExists(path));
  // These options alone would give -21, so -2 shows that the missing output pointer is checked
  // first.
  EXPECT_EQ(QuorLogFileOpen(path.c_str(), &append, nullptr), -2);
}

TEST(LogFile, BomAndLines) {
  const std::string path = vektest::ScratchDir() + "/log.txt";
  QuorLogFile* log = nullptr;
  QuorLogFileOptions opts{1, 1};
  ASSERT_EQ(QuorLogFileOpen(path.c_str(), &opts, &log), 0);
  EXPECT_EQ(QuorLogFilePrint(log, "QuorError: %d", -9), 0);
  // Print adds a newline even when the text already ends in one, which leaves a blank line in the
  // expected bytes; an empty text gives a bare newline.
  EXPECT_EQ(QuorLogFilePrint(log, "ends in newline\n"), 0);
  EXPECT_EQ(QuorLogFilePrint(log, "%s", std::string(300, 'L').c_str()), 0);  // grows the buffer
  EXPECT_EQ(QuorLogFilePrint(log, "%s", ""), 0);
  EXPECT_EQ(QuorLogFilePrint(nullptr, "x"), -2);
  EXPECT_EQ(QuorLogFilePrint(log, nullptr), -2);
  EXPECT_EQ(QuorLogFileClose(&log), 0);
  EXPECT_EQ(log, nullptr);
  // The first close set the handle to null, so closing again is reported as a null argument and
  // not as a second release.
  EXPECT_EQ(QuorLogFileClose(&log), -2);
  const auto bytes = vektest::ReadFile(path);
  const std::string expect =
      "\xEF\xBB\xBFQuorError: -9\nends in newline\n\n" + std::string(300, 'L') + "\n\n";
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expect);
}

TEST(LogFile, NoBomWhenNotAsked) {
  const std::string path = vektest::ScratchDir() + "/log.txt";
  QuorLogFile* log = nullptr;
  QuorLogFileOptions opts{0, 1};
  ASSERT_EQ(QuorLogFileOpen(path.c_str(), &opts, &log), 0);
  QuorLogFilePrint(log, "a");
  QuorLogFileClose(&log);
  const auto bytes = vektest::ReadFile(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "a\n");
}

}  // namespace
