// Access-unit sizes checked against the bytes really held for the stream before anything is
// allocated or read: a unit that claims more (a size that wrapped below zero, or a count from
// the host that was never handed over) is an error with a message, never an allocation of its
// claimed size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "input/manager/parser_manager.h"
#include "mux/mux_records.h"
#include "mux/write_loop.h"
#include "tests/mux/e2e/mux_host.h"
#include "tests/support/fixtures.h"

namespace {

using vektest::HostLog;

// The test host's callbacks, with an allocator that remembers its largest request.
struct Host {
  HostLog log;
  uint32_t largest = 0;
};

void* Malloc(void* c, uint32_t size) {
  Host* h = static_cast<Host*>(c);
  h->largest = std::max(h->largest, size);
  return std::malloc(size);
}

void Free(void*, void* p) {
  std::free(p);
}

void* Lookup(void* c, const char* name) {
  if (std::strcmp(name, "malloc_ex") == 0) return reinterpret_cast<void*>(&Malloc);
  if (std::strcmp(name, "free_ex") == 0) return reinterpret_cast<void*>(&Free);
  return vektest::HostLookup(&static_cast<Host*>(c)->log, name);
}

// The printers of HostLookup take the log as their context; the allocator takes the host.
// Both are reached with the host as the context, so the log must come first in Host.
static_assert(offsetof(Host, log) == 0, "the log is the host's first member");

// A stream-mode instance with one AC-3 input that holds 20,000 bytes in its ring.
class HeldBytes {
 public:
  explicit HeldBytes(const std::vector<uint8_t>& bytes) {
    vek_m_settings settings{};
    settings.module = VEK_MODULE_MKV;
    m_ = vekMuxNewEx(Lookup, &host, &settings);
    if (m_ == nullptr || vekMuxInitStream(m_, nullptr, &out_.bs) != 0) return;
    vek_stream_settings s{};
    s.head.stream_type = VEK_STREAM_TYPE_AC3;
    if (vekMuxAddStream(m_, &s, &in_.bs) != 0 || in_.Announce(bytes.data(), 20000) != 0) return;
    stream = static_cast<vek_stream_instance*>(in_.bs.user_data);
    if (stream->parser_manager == nullptr) stream = nullptr;
  }
  ~HeldBytes() {
    vekMuxDone(m_, 1);
    vekMuxFree(m_);
  }
  // Writes the units as one audio block; the last error, or "" when it was written.
  std::string Write(const au_struct* aus, int count) {
    L1Block block{};
    for (int i = 0; i < count; ++i) block.size += aus[i].size;
    block.bufferSize = block.size;
    block.extraKind = 1;
    host.largest = 0;
    if (mux_write_au(stream, &block, 0, aus, count) == 0) return "";
    return host.log.errors.empty() ? "(no message)" : host.log.errors.back();
  }

  Host host;
  vek_stream_instance* stream = nullptr;

 private:
  vek_mux_instance* m_ = nullptr;
  vektest::FileOutput out_{vektest::ScratchDir() + "/held.mkv"};
  vektest::MemoryInput in_;
};

TEST(HostileSizes, UnitsLargerThanTheBytesHeldAreRefusedBeforeAnyAllocation) {
  VEK_REQUIRE_FIXTURE(path, "ac3-stereo-48k-192k.ac3");
  const std::vector<uint8_t> bytes = vektest::ReadFile(path);
  struct Case {
    const char* name;
    uint32_t size;  // 0: the bytes held plus one
  } cases[] = {
      {"wrapped below zero", 0xFFFFFFE4u},
      {"one byte more than held", 0},
      {"2 GiB", 0x80000000u},
  };
  for (const Case& c : cases) {
    HeldBytes h(bytes);
    ASSERT_NE(h.stream, nullptr) << h.host.log.All();
    const uint32_t held = h.stream->parser_manager->GetUsed();
    au_struct au{};
    au.position = h.stream->parser_manager->GetBasePosition();
    au.size = c.size != 0 ? c.size : held + 1;
    const std::string error = h.Write(&au, 1);
    EXPECT_NE(error.find("does not fit the " + std::to_string(held) + " bytes held for it"),
              std::string::npos)
        << c.name << ": " << error;
    EXPECT_LT(h.host.largest, 1u << 24) << c.name;
  }
}

// A unit that does not begin where the stream's held bytes begin would read other bytes.
TEST(HostileSizes, UnitsOutOfPlaceAreRefused) {
  VEK_REQUIRE_FIXTURE(path, "ac3-stereo-48k-192k.ac3");
  HeldBytes h(vektest::ReadFile(path));
  ASSERT_NE(h.stream, nullptr) << h.host.log.All();
  au_struct aus[2] = {};
  aus[0].position = h.stream->parser_manager->GetBasePosition();
  aus[0].size = 100;
  aus[1].position = aus[0].position + 101;  // one byte left out
  aus[1].size = 100;
  EXPECT_NE(h.Write(aus, 2).find("is not where its bytes are held"), std::string::npos);
}

TEST(HostileSizes, TickConversionOfValuesBeyondRangeIsDefined) {
  EXPECT_EQ(mux_ticks_to_100ns(2.7e19), INT64_MAX);
  EXPECT_EQ(mux_ticks_to_100ns(-2.7e19), INT64_MAX);
  EXPECT_EQ(mux_ticks_to_100ns(__builtin_nan("")), INT64_MAX);
  EXPECT_EQ(mux_ticks_to_100ns(__builtin_inf()), INT64_MAX);
  EXPECT_EQ(mux_ticks_to_100ns(27.0), 10);
}

}  // namespace
