#include "tests/support/fixtures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <vector>

#ifndef VEK_DEFAULT_FIXTURE_DIR
#define VEK_DEFAULT_FIXTURE_DIR "fixtures"
#endif
#ifndef VEK_DEFAULT_TEST_DATA
#define VEK_DEFAULT_TEST_DATA "tests/data"
#endif

namespace vektest {

static std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : std::string(fallback);
}

std::string FixturePath(const std::string& name) {
  return EnvOr("VEK_FIXTURE_DIR", VEK_DEFAULT_FIXTURE_DIR) + "/" + name;
}

std::string DataPath(const std::string& name) {
  return EnvOr("VEK_TEST_DATA", VEK_DEFAULT_TEST_DATA) + "/" + name;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// Scratch folders are removed once they are no longer needed: a test's own when it passes
// (a failed test keeps them to look at), those made outside a test when the program ends.
// VEKMUX_KEEP_SCRATCH=1 keeps them all.
class ScratchCleaner : public ::testing::EmptyTestEventListener {
 public:
  void Add(const std::string& dir, bool inTest) {
    std::lock_guard<std::mutex> lock(mutex_);
    (inTest ? test_ : program_).push_back(dir);
  }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    std::vector<std::string> dirs;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dirs.swap(test_);
    }
    if (info.result() != nullptr && !info.result()->Failed()) Remove(dirs);
  }
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    if (unit.Passed()) Remove(program_);
  }

 private:
  static void Remove(const std::vector<std::string>& dirs) {
    const char* keep = std::getenv("VEKMUX_KEEP_SCRATCH");
    if (keep != nullptr && *keep != '\0' && *keep != '0') return;
    for (const std::string& d : dirs) {
      std::error_code ec;
      std::filesystem::remove_all(d, ec);
    }
  }
  std::mutex mutex_;
  std::vector<std::string> test_;
  std::vector<std::string> program_;
};

ScratchCleaner* Cleaner() {
  // Owned by gtest's listener list once appended.
  static ScratchCleaner* cleaner = [] {
    auto* c = new ScratchCleaner;
    ::testing::UnitTest::GetInstance()->listeners().Append(c);
    return c;
  }();
  return cleaner;
}

}  // namespace

std::string ScratchDir() {
  static std::atomic<int> counter{0};
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string base = EnvOr("TMPDIR", "/tmp");
  std::string name = "vektest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  if (info) {
    name += "-";
    for (const char* p = info->name(); *p; ++p) name += (isalnum((unsigned char)*p) ? *p : '_');
  }
  // mkdtemp makes the folder new even when a process id comes round again and an earlier
  // run left its folders behind.
  std::string templ = base + "/" + name + "-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) {
    throw std::runtime_error("cannot make a scratch folder under " + base);
  }
  Cleaner()->Add(templ, info != nullptr);
  return templ;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteFile(const std::string& path, const std::string& text) {
  WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool EndsWithoutWaitingOnPipe(const std::string& fifo, const std::function<void()>& work,
                              int seconds) {
  if (::mkfifo(fifo.c_str(), 0600) != 0) {
    ADD_FAILURE() << "cannot make the pipe " << fifo;
    return false;
  }
  std::future<void> done = std::async(std::launch::async, work);
  if (done.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready) return true;
  // Open and close the writing end until the work ends: each reader blocked in open goes on.
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  return false;
}

}  // namespace vektest

