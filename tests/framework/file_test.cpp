// Files and directories: open and create modes with their error codes, reads, writes, seeks,
// whole-file reads and the directory iterator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/quor_file.h"
#include "tests/support/fixtures.h"

namespace {

// Runs `write` on a file object over a pipe whose reader is gone (SIGPIPE ignored meanwhile);
// the close then reports the failed write.
void WriteToPipeWithoutReader(const std::function<void(QuorFile*)>& write) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  QuorFile* p = nullptr;
  const std::string name = "/proc/self/fd/" + std::to_string(fds[1]);
  EXPECT_EQ(QuorFileOpen(name.c_str(), QUOR_FILE_WRITE, &p, nullptr), 0);
  if (p) {
    write(p);
    EXPECT_EQ(QuorFileClose(p), -61);
  }
  close(fds[1]);
  sigaction(SIGPIPE, &old, nullptr);
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = vektest::ScratchDir(); }
  std::string Path(const std::string& name) { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(FileTest, OpenAndCreateRefusals) {
  vektest::WriteFile(Path("x"), std::string("abcd"));
  struct {
    const char* what;
    QuorError expected;
    QuorError (*call)(const std::string&, QuorFile**);
  } cases[] = {
      {"open write|append", -21,
       [](const std::string& p, QuorFile** f) {
         return QuorFileOpen(p.c_str(), QUOR_FILE_WRITE | QUOR_FILE_APPEND, f, nullptr);
       }},
      {"open no access", -23,
       [](const std::string& p, QuorFile** f) { return QuorFileOpen(p.c_str(), 0, f, nullptr); }},
      {"create read only", -12,
       [](const std::string& p, QuorFile** f) {
         return QuorFileCreate(p.c_str(), QUOR_FILE_READ, 3, f, nullptr);
       }},
      {"create neither", -19,
       [](const std::string& p, QuorFile** f) {
         return QuorFileCreate(p.c_str(), 0, 3, f, nullptr);
       }},
      {"open missing", -27,
       [](const std::string& p, QuorFile** f) {
         return QuorFileOpen((p + ".missing").c_str(), QUOR_FILE_READ, f, nullptr);
       }},
      {"create in missing dir", -18,
       [](const std::string& p, QuorFile** f) {
         return QuorFileCreate((p + ".d/new").c_str(), QUOR_FILE_WRITE, 3, f, nullptr);
       }},
      {"open null name", -11,
       [](const std::string&, QuorFile** f) {
         return QuorFileOpen(nullptr, QUOR_FILE_READ, f, nullptr);
       }},
  };
  for (const auto& c : cases) {
    QuorFile* f = reinterpret_cast<QuorFile*>(1);
    EXPECT_EQ(c.call(Path("x"), &f), c.expected) << c.what;
    EXPECT_EQ(f, nullptr) << c.what;
  }
  EXPECT_EQ(QuorFileOpen("x", QUOR_FILE_READ, nullptr, nullptr), -2);
  EXPECT_EQ(vektest::ReadFile(Path("x")).size(), 4u);  // the refused write|append left it alone
}

TEST_F(FileTest, ReadPastTheEndAndSeek) {
  vektest::WriteFile(Path("four"), std::string("abcd"));
  QuorFile* f = nullptr;
  ASSERT_EQ(QuorFileOpen(Path("four").c_str(), QUOR_FILE_READ, &f, nullptr), 0);
  char buf[10];
  int64_t count = -5;
  EXPECT_EQ(QuorFileRead(f, buf, 10, &count), 0);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(QuorFileRead(f, buf, 10, &count), 0);
  EXPECT_EQ(count, 0);
  int64_t pos = -1;
  EXPECT_EQ(QuorFileSeek(f, 0, 3, &pos), -31);
  EXPECT_EQ(QuorFileSeek(f, 1, 0, &pos), 0);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(QuorFileSeek(f, -1, 2, &pos), 0);
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(QuorFileSeek(f, -100, 1, &pos), 0);  // refused by the system: position stays
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(QuorFileTell(f, &pos), 0);
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(QuorFileRead(nullptr, buf, 1, &count), -41);
  EXPECT_EQ(QuorFileClose(f), 0);
  EXPECT_EQ(QuorFileClose(nullptr), -61);
  uint64_t size = 0;
  EXPECT_EQ(QuorFileSizeByName(Path("four").c_str(), &size), 0);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(QuorFileSizeByName(Path("none").c_str(), &size), -2);
}

TEST_F(FileTest, ConsoleObjectRefusesSeekAndClose) {
  QuorFile* c = nullptr;
  ASSERT_EQ(QuorFileOpen(nullptr, QUOR_FILE_CONSOLE, &c, nullptr), 0);
  EXPECT_EQ(c->console, 1u);
  int64_t pos;
  EXPECT_EQ(QuorFileSeek(c, 0, 0, &pos), -8);
  EXPECT_EQ(QuorFileSeekUnchecked(c, 0, 0, &pos), -8);
  EXPECT_EQ(QuorFileTell(c, &pos), -8);
  EXPECT_EQ(QuorFileClose(c), -61);  // stays allocated
  QuorMemFree(c, nullptr);
}

TEST_F(FileTest, CreateWriteSeekPatch) {
  QuorFile* f = nullptr;
  ASSERT_EQ(QuorFileCreate(Path("w").c_str(), QUOR_FILE_READ | QUOR_FILE_WRITE, 3, &f, nullptr), 0);
  EXPECT_EQ(f->flags, 0u);
  int64_t count = 0;
  EXPECT_EQ(QuorFileWrite(f, "hello world", 11, &count), 0);
  EXPECT_EQ(count, 11);
  EXPECT_EQ(QuorFileSeek(f, 0, 0, nullptr), 0);
  EXPECT_EQ(QuorFileWrite(f, "J", 1, nullptr), 0);
  EXPECT_EQ(QuorFileSeek(f, 0, 2, nullptr), 0);
  EXPECT_EQ(QuorFileWrite(f, "!", 1, nullptr), 0);
  EXPECT_EQ(QuorFileClose(f), 0);
  const auto bytes = vektest::ReadFile(Path("w"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "Jello world!");
}

// Small writes wait in the write buffer, large ones go straight out after them: the file keeps
// the order, tell counts the waiting bytes and a read sees what was written.
TEST_F(FileTest, BufferedAndDirectWritesKeepTheirOrder) {
  QuorFile* f = nullptr;
  ASSERT_EQ(QuorFileCreate(Path("o").c_str(), QUOR_FILE_READ | QUOR_FILE_WRITE, 3, &f, nullptr), 0);
  const std::string big(QUOR_FILE_WRITE_BUFFER / 2, 'b');
  int64_t count = 0, pos = -1;
  ASSERT_EQ(QuorFileWrite(f, "ab", 2, &count), 0);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(QuorFileTell(f, &pos), 0);
  EXPECT_EQ(pos, 2);
  ASSERT_EQ(QuorFileWrite(f, big.data(), big.size(), &count), 0);
  EXPECT_EQ(count, static_cast<int64_t>(big.size()));
  ASSERT_EQ(QuorFileWrite(f, "cd", 2, nullptr), 0);
  ASSERT_EQ(QuorFileTell(f, &pos), 0);
  EXPECT_EQ(pos, static_cast<int64_t>(big.size()) + 4);
  ASSERT_EQ(QuorFileSeek(f, 1, 0, &pos), 0);
  EXPECT_EQ(pos, 1);
  char got[3] = {};
  ASSERT_EQ(QuorFileRead(f, got, 3, &count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(std::string(got, 3), "bbb");
  EXPECT_EQ(QuorFileSeek(f, -1, 2, &pos), 0);
  ASSERT_EQ(QuorFileRead(f, got, 3, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(got[0], 'd');
  EXPECT_EQ(QuorFileClose(f), 0);
  EXPECT_EQ(vektest::ReadFile(Path("o")).size(), big.size() + 4);
  const auto bytes = vektest::ReadFile(Path("o"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "ab" + big + "cd");
}

// A gathered write puts the waiting bytes and both runs in the file in order, as two writes
// would; the position, a seek from the current position, a tell, a read and later writes all
// agree with what is in the file.
TEST_F(FileTest, GatheredWritesKeepOrderAndPosition) {
  QuorFile* f = nullptr;
  ASSERT_EQ(QuorFileCreate(Path("g").c_str(), QUOR_FILE_READ | QUOR_FILE_WRITE, 3, &f, nullptr), 0);
  std::string big(QUOR_FILE_WRITE_BUFFER / 3, 'b');
  big.back() = 'e';
  int64_t count = 0, pos = -1;
  ASSERT_EQ(QuorFileWrite(f, "ab", 2, &count), 0);
  ASSERT_EQ(QuorFileSeek(f, 0, 2, &pos), 0);  // stdio now knows its offset
  ASSERT_EQ(QuorFileWrite(f, "c", 1, &count), 0);  // waits in the buffer
  ASSERT_EQ(QuorFileWriteGather(f, "d", 1, big.data(), big.size(), &count), 0);
  EXPECT_EQ(count, static_cast<int64_t>(big.size()) + 1);
  ASSERT_EQ(QuorFileTell(f, &pos), 0);
  EXPECT_EQ(pos, static_cast<int64_t>(big.size()) + 4);
  ASSERT_EQ(QuorFileWrite(f, "fg", 2, nullptr), 0);
  ASSERT_EQ(QuorFileWriteGather(f, nullptr, 0, "hi", 2, &count), 0);  // one run only
  EXPECT_EQ(count, 2);
  // From the current position (the end) back over what the last writes put there.
  ASSERT_EQ(QuorFileSeek(f, -5, 1, &pos), 0);
  EXPECT_EQ(pos, static_cast<int64_t>(big.size()) + 3);
  char got[5] = {};
  ASSERT_EQ(QuorFileRead(f, got, 5, &count), 0);
  ASSERT_EQ(count, 5);
  EXPECT_EQ(std::string(got, 5), "efghi");
  // A patch of the bytes before the gathered runs, then on at the end.
  ASSERT_EQ(QuorFileSeek(f, 1, 0, nullptr), 0);
  ASSERT_EQ(QuorFileWriteGather(f, "B", 1, "C", 1, &count), 0);
  ASSERT_EQ(QuorFileSeek(f, 0, 2, &pos), 0);
  EXPECT_EQ(pos, static_cast<int64_t>(big.size()) + 8);
  ASSERT_EQ(QuorFileWriteGather(f, "j", 1, nullptr, 0, nullptr), 0);
  EXPECT_EQ(QuorFileClose(f), 0);
  const auto bytes = vektest::ReadFile(Path("g"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "aBCd" + big + "fghij");
}

// A gathered write that fails is reported as a plain write's failure would be, at once, with
// errno kept, what was written counted, and the close reporting the incomplete file.
TEST_F(FileTest, GatheredWriteFailuresAreReported) {
  const std::string big(QUOR_FILE_WRITE_BUFFER, 'z');
  int64_t count = 99;
  EXPECT_EQ(QuorFileWriteGather(nullptr, "x", 1, "y", 1, &count), -51);
  EXPECT_EQ(count, 0);
  QuorFile* full = nullptr;
  ASSERT_EQ(QuorFileOpen("/dev/full", QUOR_FILE_WRITE, &full, nullptr), 0);
  EXPECT_EQ(QuorFileWriteGather(full, nullptr, 1, "y", 1, &count), QUOR_ERR_INVALID_ARG);
  ASSERT_EQ(QuorFileWrite(full, "abc", 3, &count), 0);  // waits, fails with the runs
  count = 99;
  EXPECT_EQ(QuorFileWriteGather(full, "x", 1, big.data(), big.size(), &count), -52);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(count, 0);
  int64_t pos = -1;
  EXPECT_EQ(QuorFileTell(full, &pos), 0);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(QuorFileClose(full), -61);

  WriteToPipeWithoutReader([&](QuorFile* p) {
    EXPECT_EQ(QuorFileWriteGather(p, "x", 1, big.data(), big.size(), &count), QUOR_ERR_WRITE);
    EXPECT_EQ(count, 0);
  });
}

// A gathered write taken by the system in parts (a pipe takes at most what its reader leaves
// room for) still puts every byte out, in order.
TEST_F(FileTest, GatheredWriteTakenInPartsIsWhole) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<uint8_t> run(300000);
  for (size_t i = 0; i < run.size(); ++i) run[i] = static_cast<uint8_t>(i * 7 + i / 251);
  std::vector<uint8_t> got;
  std::thread reader([&] {
    uint8_t b[4096];
    for (;;) {
      const ssize_t n = read(fds[0], b, sizeof(b));
      if (n <= 0) break;
      got.insert(got.end(), b, b + n);
    }
  });
  QuorFile* p = nullptr;
  const std::string name = "/proc/self/fd/" + std::to_string(fds[1]);
  ASSERT_EQ(QuorFileOpen(name.c_str(), QUOR_FILE_WRITE, &p, nullptr), 0);
  int64_t count = 0;
  ASSERT_EQ(QuorFileWrite(p, "head", 4, nullptr), 0);
  EXPECT_EQ(QuorFileWriteGather(p, run.data(), 1000, run.data() + 1000, run.size() - 1000, &count),
            0);
  EXPECT_EQ(count, static_cast<int64_t>(run.size()));
  EXPECT_EQ(QuorFileClose(p), 0);
  close(fds[1]);
  reader.join();
  close(fds[0]);
  ASSERT_EQ(got.size(), run.size() + 4);
  EXPECT_EQ(std::string(got.begin(), got.begin() + 4), "head");
  EXPECT_TRUE(std::equal(run.begin(), run.end(), got.begin() + 4));
}

// Patching a few bytes of a file that may also be read costs no reads: stdio would refill its
// buffer after each seek of such a stream. Counted through the process's read byte total.
TEST_F(FileTest, PatchingAReadableFileReadsNothing) {
  auto readBytes = []() -> int64_t {
    FILE* io = std::fopen("/proc/self/io", "r");
    if (!io) return -1;
    char line[128];
    int64_t rchar = -1;
    while (std::fgets(line, sizeof line, io)) {
      if (std::strncmp(line, "rchar:", 6) == 0) rchar = std::strtoll(line + 6, nullptr, 10);
    }
    std::fclose(io);
    return rchar;
  };
  if (readBytes() < 0) GTEST_SKIP() << "no read byte count in /proc/self/io";
  QuorFile* f = nullptr;
  ASSERT_EQ(QuorFileCreate(Path("p").c_str(), QUOR_FILE_READ | QUOR_FILE_WRITE, 3, &f, nullptr), 0);
  const std::string body(3 * QUOR_FILE_WRITE_BUFFER, 'x');
  ASSERT_EQ(QuorFileWrite(f, body.data(), body.size(), nullptr), 0);
  const int64_t before = readBytes();
  for (int64_t at : {int64_t{7}, int64_t{QUOR_FILE_WRITE_BUFFER} + 3, int64_t{2000000}}) {
    int64_t end = 0;
    ASSERT_EQ(QuorFileTell(f, &end), 0);
    ASSERT_EQ(QuorFileSeek(f, at, 0, nullptr), 0);
    ASSERT_EQ(QuorFileWrite(f, "PATCH", 5, nullptr), 0);
    ASSERT_EQ(QuorFileSeek(f, end, 0, nullptr), 0);
    ASSERT_EQ(QuorFileWrite(f, "t", 1, nullptr), 0);
  }
  const int64_t after = readBytes();
  // Reading /proc/self/io itself counts a few hundred bytes.
  EXPECT_LT(after - before, 4096);
  EXPECT_EQ(QuorFileClose(f), 0);
  const auto bytes = vektest::ReadFile(Path("p"));
  ASSERT_EQ(bytes.size(), body.size() + 3);
  EXPECT_EQ(std::string(bytes.begin() + 7, bytes.begin() + 12), "PATCH");
  EXPECT_EQ(std::string(bytes.begin() + 2000000, bytes.begin() + 2000005), "PATCH");
  EXPECT_EQ(std::string(bytes.end() - 3, bytes.end()), "ttt");
}

// A file opened for reading is read through its own buffer: element-sized reads with seeks
// between them (forward, back, far away, past the end) give the file's bytes, cost a read
// system call per buffer rather than per seek, and bytes appended later are read too.
TEST_F(FileTest, ReadsThroughOneBufferWithFewSystemCalls) {
  auto readCalls = []() -> int64_t {
    FILE* io = std::fopen("/proc/self/io", "r");
    if (!io) return -1;
    char line[128];
    int64_t syscr = -1;
    while (std::fgets(line, sizeof line, io)) {
      if (std::strncmp(line, "syscr:", 6) == 0) syscr = std::strtoll(line + 6, nullptr, 10);
    }
    std::fclose(io);
    return syscr;
  };
  const size_t size = 16 * QUOR_FILE_READ_BUFFER + 123;
  std::vector<uint8_t> body(size);
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
  vektest::WriteFile(Path("r"), body);
  QuorFile* f = nullptr;
  ASSERT_EQ(QuorFileOpen(Path("r").c_str(), QUOR_FILE_READ, &f, nullptr), 0);
  auto expectAt = [&](int64_t at, size_t n) {
    SCOPED_TRACE(at);
    ASSERT_EQ(QuorFileSeek(f, at, 0, nullptr), 0);
    std::vector<uint8_t> got(n);
    int64_t count = 0;
    ASSERT_EQ(QuorFileRead(f, got.data(), n, &count), 0);
    const size_t want = at >= static_cast<int64_t>(size) ? 0 : std::min(n, size - at);
    ASSERT_EQ(count, static_cast<int64_t>(want));
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + want, body.begin() + at));
    int64_t pos = 0;
    ASSERT_EQ(QuorFileTell(f, &pos), 0);
    EXPECT_EQ(pos, at + static_cast<int64_t>(want));
  };
  // Sequential reads of small elements, each behind a seek: a few read calls in all.
  const int64_t before = readCalls();
  for (int64_t at = 0; at + 40 < static_cast<int64_t>(size); at += 53) expectAt(at, 11);
  const int64_t after = readCalls();
  if (before >= 0) {
    // /proc/self/io itself is read once; one read per buffer and one at the end.
    EXPECT_LE(after - before, 16 + 4);
  }
  // Back within the buffer, far back, across a buffer's end, larger than the buffer, at and
  // past the end of the file.
  for (int64_t at : {int64_t{size} - 1000, int64_t{5}, int64_t{QUOR_FILE_READ_BUFFER} - 3,
                     int64_t{size} - 200})
    expectAt(at, 300);
  expectAt(17, 3 * QUOR_FILE_READ_BUFFER + 5);
  expectAt(static_cast<int64_t>(size), 10);
  expectAt(static_cast<int64_t>(size) + 99, 10);
  // A seek before the start is refused and leaves the position.
  int64_t pos = 0;
  ASSERT_EQ(QuorFileSeek(f, 40, 0, nullptr), 0);
  ASSERT_EQ(QuorFileSeek(f, -100, 1, &pos), 0);
  EXPECT_EQ(pos, 40);
  ASSERT_EQ(QuorFileSeek(f, -10, 2, &pos), 0);
  EXPECT_EQ(pos, static_cast<int64_t>(size) - 10);
  // Bytes appended behind the end the buffer saw are read.
  FILE* more = std::fopen(Path("r").c_str(), "ab");
  ASSERT_NE(more, nullptr);
  std::fputs("tail", more);
  std::fclose(more);
  body.insert(body.end(), {'t', 'a', 'i', 'l'});
  ASSERT_EQ(QuorFileSeek(f, static_cast<int64_t>(size) - 2, 0, nullptr), 0);
  char tail[6] = {};
  int64_t count = 0;
  ASSERT_EQ(QuorFileRead(f, tail, 6, &count), 0);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(std::string(tail + 2, 4), "tail");
  EXPECT_EQ(QuorFileClose(f), 0);
}

TEST_F(FileTest, ReadAllAddsTerminator) {
  vektest::WriteFile(Path("t"), std::string("line1\nline2"));
  char* text = nullptr;
  ASSERT_EQ(QuorFileReadAll(Path("t").c_str(), &text, nullptr), 0);
  EXPECT_STREQ(text, "line1\nline2");
  QuorMemFree(text, nullptr);
  EXPECT_EQ(QuorFileReadAll(Path("missing").c_str(), &text, nullptr), -71);
  EXPECT_EQ(text, nullptr);
}

// Write failures are failures: a null object, a write to a read-only stream, a full disk and a
// broken pipe all report a negative code, and the count says what was written.
TEST_F(FileTest, EveryWriteFailureIsReported) {
  int64_t count = 99;
  EXPECT_EQ(QuorFileWrite(nullptr, "x", 1, &count), -51);
  EXPECT_EQ(count, 0);

  vektest::WriteFile(Path("ro"), std::string("abc"));
  QuorFile* ro = nullptr;
  ASSERT_EQ(QuorFileOpen(Path("ro").c_str(), QUOR_FILE_READ, &ro, nullptr), 0);
  EXPECT_EQ(QuorFileWrite(ro, "x", 1, &count), -51);
  EXPECT_EQ(count, 0);
  QuorFileClose(ro);

  // /dev/full: small writes are buffered and fail at the close, big ones at once.
  QuorFile* full = nullptr;
  ASSERT_EQ(QuorFileOpen("/dev/full", QUOR_FILE_WRITE, &full, nullptr), 0);
  EXPECT_EQ(QuorFileWrite(full, "x", 1, &count), 0);
  EXPECT_EQ(QuorFileClose(full), -61);
  ASSERT_EQ(QuorFileOpen("/dev/full", QUOR_FILE_WRITE, &full, nullptr), 0);
  std::string big(QUOR_FILE_WRITE_BUFFER * 2, 'z');
  EXPECT_EQ(QuorFileWrite(full, big.data(), big.size(), &count), -52);
  EXPECT_LT(count, static_cast<int64_t>(big.size()));
  EXPECT_EQ(QuorFileClose(full), -61);
  // A buffered write that fails when a seek flushes it.
  ASSERT_EQ(QuorFileOpen("/dev/full", QUOR_FILE_WRITE, &full, nullptr), 0);
  EXPECT_EQ(QuorFileWrite(full, "abc", 3, &count), 0);
  EXPECT_EQ(QuorFileSeek(full, 0, 0, nullptr), -52);
  QuorFileClose(full);

  // A pipe whose reader is gone: EPIPE, which is neither EBADF nor ENOSPC.
  WriteToPipeWithoutReader([&](QuorFile* p) {
    count = 99;
    EXPECT_EQ(QuorFileWrite(p, big.data(), big.size(), &count), QUOR_ERR_WRITE);
    EXPECT_EQ(count, 0);
  });
}

TEST_F(FileTest, DirectoryIteration) {
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  vektest::WriteFile(Path("a.txt"), std::string("a"));
  for (const std::string& path : {dir_, dir_ + "/"}) {
    QuorDir* d = nullptr;
    ASSERT_EQ(QuorDirOpen(path.c_str(), &d, nullptr), 0) << path;
    EXPECT_EQ(std::string(d->path), dir_);
    std::set<std::string> files, dirs;
    QuorDirEntry e;
    for (int guard = 0; guard < 100; ++guard) {
      ASSERT_EQ(QuorDirRead(d, &e), 0);
      if (e.name[0] == '\0') break;
      (e.is_directory ? dirs : files).insert(e.name);
    }
    EXPECT_EQ(files, (std::set<std::string>{"a.txt"}));
    EXPECT_EQ(dirs, (std::set<std::string>{".", "..", "sub"}));
    EXPECT_EQ(QuorDirRead(d, &e), 0);
    EXPECT_STREQ(e.name, "");
    EXPECT_EQ(QuorDirClose(d), 0);
  }
  QuorDir* d = nullptr;
  EXPECT_EQ(QuorDirOpen(Path("missing").c_str(), &d, nullptr), -1);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(QuorDirOpen(nullptr, &d, nullptr), -2);
  EXPECT_EQ(QuorDirRead(nullptr, nullptr), -2);
  EXPECT_EQ(QuorDirClose(nullptr), -2);
}

// A path that does not fit the record's 259 bytes is refused, not cut or copied past it.
TEST_F(FileTest, DirectoryPathLongerThanTheRecordIsRefused) {
  std::string deep = dir_;
  while (deep.size() <= QUOR_DIR_PATH_MAX) {
    deep += "/" + std::string(40, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  QuorDir* d = reinterpret_cast<QuorDir*>(1);
  EXPECT_EQ(QuorDirOpen(deep.c_str(), &d, nullptr), -2);
  EXPECT_EQ(d, nullptr);
  const std::string exact = std::string(QUOR_DIR_PATH_MAX, '/');  // "////...": root, 259 bytes
  ASSERT_EQ(QuorDirOpen(exact.c_str(), &d, nullptr), 0);
  QuorDirClose(d);
}

}  // namespace
