// Block-path throughput: the byte fifo and the file byte stream's sequential write.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/byte_fifo.h"
#include "framework/quor_stream.h"

namespace {

// Blocks of the given size written and read back through a fifo that wraps all the time.
void BM_ByteFifoWriteRead(benchmark::State& state) {
  const uint32_t block = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> in(block, 0x5A), out(block);
  ByteFifo* f = ByteFifoCreate(block * 4 + 123, nullptr);
  // Keep a few blocks queued so that reads and writes wrap at different places.
  for (int i = 0; i < 3; ++i) ByteFifoWrite(f, in.data(), block);
  for (auto _ : state) {
    ByteFifoWrite(f, in.data(), block);
    ByteFifoRead(f, out.data(), block);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * block * 2);
  ByteFifoFree(f);
}
BENCHMARK(BM_ByteFifoWriteRead)->Arg(188)->Arg(4096)->Arg(65536)->Arg(1 << 20);

std::string BenchPath() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/vekmux-bench-" + std::to_string(getpid()) + ".bin";
}

// Blocks written one after another to a file output stream, with an 8-byte size patch after
// every MiB as a container writer does at the end of a cluster.
void BM_FileStreamSequentialWrite(benchmark::State& state) {
  const uint32_t block = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> in(block, 0xA5);
  const std::string path = BenchPath();
  QuorStream* s = nullptr;
  QuorOutputStreamCreate(&s, QUOR_STREAM_FILE, nullptr);
  QuorOutputStreamOpen(s, path.c_str());
  uint64_t written = 0, nextPatch = 1u << 20;
  for (auto _ : state) {
    uint32_t count = 0;
    QuorOutputStreamWrite(s, in.data(), block, &count);
    written += count;
    if (written >= nextPatch) {
      nextPatch += 1u << 20;
      uint64_t pos = 0;
      QuorOutputStreamSeek(s, static_cast<int64_t>(written - 8), 0, &pos);
      QuorOutputStreamWrite(s, in.data(), 8, &count);
      QuorOutputStreamSeek(s, 0, 2, &pos);
    }
    if (written > (1ull << 30)) {  // keep the file at most 1 GiB
      state.PauseTiming();
      QuorOutputStreamOpen(s, path.c_str());
      written = 0;
      nextPatch = 1u << 20;
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * block);
  QuorOutputStreamClose(s);
  QuorOutputStreamFree(s);
  unlink(path.c_str());
}
BENCHMARK(BM_FileStreamSequentialWrite)->Arg(188)->Arg(4096)->Arg(65536)->Arg(1 << 20);

}  // namespace
