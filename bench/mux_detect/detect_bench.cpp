// Unidentifiable bytes pushed in stream mode through the exported API, in blocks of 16, 188 and
// 65,536 bytes, until the muxer gives up on identifying the stream (its 4 MiB buffer is
// full). The time per byte must not depend on the block size: detection is linear in the bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "vekmux/vekmux.h"

namespace {

// Measures how long the muxer takes to give up on a stream it cannot identify. Each iteration sets
// up a muxer whose output discards what it gets, appends blocks of noise to an Input and announces
// each block through bs.aux_info, until that call returns non-zero or the noise runs out. The
// stream callbacks find their Input through bs.driver and share its read position, which they keep
// at or below data.size().
struct Input {
  bufstream_tt bs{};
  std::vector<uint8_t> data;
  size_t read = 0;
};

uint32_t InCopy(bufstream_tt* bs, uint8_t* p, uint32_t n) {
  Input* i = static_cast<Input*>(bs->driver);
  // Cuts n to the unread bytes, so read cannot pass the end and the subtraction cannot wrap. With
  // 10 bytes left, a call for 16 copies 10 and returns 10.
  if (n > i->data.size() - i->read) n = static_cast<uint32_t>(i->data.size() - i->read);
  std::memcpy(p, i->data.data() + i->read, n);
  i->read += n;
  return n;
}
uint8_t* InRequest(bufstream_tt* bs, uint32_t n) {
  Input* i = static_cast<Input*>(bs->driver);
  // All or nothing, unlike InCopy: too few bytes give nullptr, not a short read. The position
  // stays put until InCommit moves it.
  return i->data.size() - i->read >= n ? i->data.data() + i->read : nullptr;
}
uint32_t InCommit(bufstream_tt* bs, uint32_t n) {
  Input* i = static_cast<Input*>(bs->driver);
  if (n > i->data.size() - i->read) n = static_cast<uint32_t>(i->data.size() - i->read);
  i->read += n;
  return n;
}
uint32_t InChunk(bufstream_tt*) {
  return 0x10000;
}
uint32_t NoAux(bufstream_tt*, uint32_t, uint32_t, void*, uint32_t) {
  return 0;
}
uint32_t OutCopy(bufstream_tt*, uint8_t*, uint32_t n) {
  // Reports all n bytes as taken without storing them, so output adds next to nothing to the time.
  return n;
}
uint32_t OutAvailable(bufstream_tt*) {
  return 0x7FFFFFFF;
}

void Quiet(void*, const char*, ...) {}
void* Lookup(void*, const char* name) {
  if (std::strcmp(name, "err_printf_ex") == 0 || std::strcmp(name, "wrn_printf_ex") == 0) {
    return reinterpret_cast<void*>(&Quiet);
  }
  return nullptr;
}

std::vector<uint8_t> Noise(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t seed = 12345;
  for (uint8_t& b : v) {
    // A fixed seed gives the same bytes in each run. The byte comes from bits 16 to 23, because
    // the low bits of such a generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return v;
}

void BM_DetectNoise(benchmark::State& state) {
  const uint32_t block = static_cast<uint32_t>(state.range(0));
  const std::vector<uint8_t> noise = Noise(5u << 20);
  size_t pushed = 0;
  for (auto _ : state) {
    vek_m_settings settings{};
    settings.module = VEK_MODULE_MKV;
    vek_mux_instance* m = vekMuxNewEx(Lookup, nullptr, &settings);
    bufstream_tt out{};
    out.copy_bytes = OutCopy;
    out.available = OutAvailable;
    out.chunk_size = InChunk;
    out.aux_info = NoAux;
    vekMuxInitStream(m, nullptr, &out);
    Input in;
    in.bs.request = InRequest;
    in.bs.commit = InCommit;
    in.bs.copy_bytes = InCopy;
    in.bs.chunk_size = InChunk;
    in.bs.aux_info = NoAux;
    in.bs.driver = &in;
    vek_stream_settings s{};
    vekMuxAddStream(m, &s, &in.bs);
    // Pushes whole blocks only: with 188-byte blocks, 27,887 fit in the 5,242,880 bytes and the
    // last 124 are left out.
    for (size_t at = 0; at + block <= noise.size(); at += block) {
      in.data.insert(in.data.end(), noise.begin() + at, noise.begin() + at + block);
      vek_block_info b{};
      b.size = static_cast<int32_t>(block);
      pushed += block;
      if (in.bs.aux_info(&in.bs, 0, AUXINFO_BLOCK_INFO, &b, sizeof b) != 0) break;
    }
    vekMuxDone(m, 1);
    vekMuxFree(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(pushed));
}
BENCHMARK(BM_DetectNoise)->Arg(16)->Arg(188)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace
