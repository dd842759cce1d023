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

#include "input/parser_manager.h"
#include "mux/titles.h"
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
    Host host;
    vek_m_settings settings{};
    settings.module = VEK_MODULE_MKV;
    vek_mux_instance* m = vekMuxNewEx(Lookup, &host, &settings);
    ASSERT_NE(m, nullptr);
    vektest::FileOutput out(vektest::ScratchDir() + "/sizes.mkv");
    ASSERT_EQ(vekMuxInitStream(m, nullptr, &out.bs), 0);
    vektest::MemoryInput in;
    vek_stream_settings s{};
    s.head.stream_type = VEK_STREAM_TYPE_AC3;
    ASSERT_EQ(vekMuxAddStream(m, &s, &in.bs), 0);
    ASSERT_EQ(in.Announce(bytes.data(), 20000), 0u) << host.log.All();
    vek_stream_instance* stream = static_cast<vek_stream_instance*>(in.bs.user_data);
    ASSERT_NE(stream->parser_manager, nullptr);
    const uint32_t held = stream->parser_manager->GetUsed();
    au_struct au{};
    au.position = stream->parser_manager->GetBasePosition();
    au.size = c.size != 0 ? c.size : held + 1;
    L1Block block{};
    block.size = block.bufferSize = au.size;
    block.extraKind = 1;
    host.largest = 0;
    EXPECT_EQ(mux_write_au(stream, &block, 0, &au, 1), 1) << c.name;
    EXPECT_LT(host.largest, 1u << 24) << c.name;
    ASSERT_FALSE(host.log.errors.empty()) << c.name;
    EXPECT_NE(host.log.errors.back().find("does not fit the " + std::to_string(held) +
                                          " bytes held for it"),
              std::string::npos)
        << host.log.All();
    vekMuxDone(m, 1);
    vekMuxFree(m);
  }
}

// A unit that does not begin where the stream's held bytes begin would read other bytes.
TEST(HostileSizes, UnitsOutOfPlaceAreRefused) {
  VEK_REQUIRE_FIXTURE(path, "ac3-stereo-48k-192k.ac3");
  const std::vector<uint8_t> bytes = vektest::ReadFile(path);
  Host host;
  vek_m_settings settings{};
  settings.module = VEK_MODULE_MKV;
  vek_mux_instance* m = vekMuxNewEx(Lookup, &host, &settings);
  ASSERT_NE(m, nullptr);
  vektest::FileOutput out(vektest::ScratchDir() + "/place.mkv");
  ASSERT_EQ(vekMuxInitStream(m, nullptr, &out.bs), 0);
  vektest::MemoryInput in;
  vek_stream_settings s{};
  s.head.stream_type = VEK_STREAM_TYPE_AC3;
  ASSERT_EQ(vekMuxAddStream(m, &s, &in.bs), 0);
  ASSERT_EQ(in.Announce(bytes.data(), 20000), 0u) << host.log.All();
  vek_stream_instance* stream = static_cast<vek_stream_instance*>(in.bs.user_data);
  au_struct aus[2] = {};
  aus[0].position = stream->parser_manager->GetBasePosition();
  aus[0].size = 100;
  aus[1].position = aus[0].position + 101;  // one byte left out
  aus[1].size = 100;
  L1Block block{};
  block.size = block.bufferSize = 200;
  block.extraKind = 1;
  EXPECT_EQ(mux_write_au(stream, &block, 0, aus, 2), 1);
  ASSERT_FALSE(host.log.errors.empty());
  EXPECT_NE(host.log.errors.back().find("is not where its bytes are held"), std::string::npos)
      << host.log.All();
  vekMuxDone(m, 1);
  vekMuxFree(m);
}

TEST(HostileSizes, TickConversionOfValuesBeyondRangeIsDefined) {
  EXPECT_EQ(mux_ticks_to_100ns(2.7e19), INT64_MAX);
  EXPECT_EQ(mux_ticks_to_100ns(-2.7e19), INT64_MAX);
  EXPECT_EQ(mux_ticks_to_100ns(__builtin_nan("")), INT64_MAX);
  EXPECT_EQ(mux_ticks_to_100ns(__builtin_inf()), INT64_MAX);
  EXPECT_EQ(mux_ticks_to_100ns(27.0), 10);
}

}  // namespace
