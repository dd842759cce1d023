// Throughput from pushed bytes to published access units: a 1080p x264 stream
// (VEK_FIXTURE_DIR/h264-high-1920x1080-25p.h264, repeated to about 64 MB; each copy starts
// with an IDR picture) through the H.264 set-up, processor and consumer, pushed in 1 MiB
// pieces as the parser manager offers them; and the same stream through a parser manager
// as the muxer drives it (blocks of 4 KiB and of 64 KiB pushed, parsed, and every access
// unit's payload read out of the ring). Skipped when the fixture is missing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_streams.h"
#include "input/au_queue.h"
#include "input/consumers/consumer_h264.h"
#include "input/manager/setup_video.h"
#include "input/manager/parser_manager.h"

namespace {

struct Sink : SPL::BaseNotify {
  void OnNotify(SPL::StreamStateHelper* s) override {
    if (dynamic_cast<SPL::BaseEventParser<au_struct>*>(s->GetEvent())) ++units;
  }
  uint64_t units = 0;
};

const std::vector<uint8_t>& Stream1080p() {
  static const std::vector<uint8_t> v = [] {
    std::vector<uint8_t> out;
    const char* dir = std::getenv("VEK_FIXTURE_DIR");
    std::ifstream f(std::string(dir ? dir : "build/fixtures") + "/h264-high-1920x1080-25p.h264",
                    std::ios::binary);
    const std::vector<uint8_t> one((std::istreambuf_iterator<char>(f)), {});
    if (one.empty()) return out;
    while (out.size() < (64u << 20)) out.insert(out.end(), one.begin(), one.end());
    return out;
  }();
  return v;
}

void BM_H264PushedBytesToAccessUnits(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = Stream1080p();
  if (bytes.empty()) {
    state.SkipWithError("fixture h264-high-1920x1080-25p.h264 not found (VEK_FIXTURE_DIR)");
    return;
  }
  uint64_t units = 0;
  for (auto _ : state) {
    const int64_t n = vekbench::PushThroughVideoSetup(&CVideoSetups::CreateH264, bytes, 1u << 20);
    if (n < 0) {
      state.SkipWithError("the stream is not recognised");
      return;
    }
    units += static_cast<uint64_t>(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["units"] = static_cast<double>(units) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_H264PushedBytesToAccessUnits)->Unit(benchmark::kMillisecond);

struct SizeSink : SPL::BaseNotify {
  void OnNotify(SPL::StreamStateHelper* s) override {
    if (auto* a = dynamic_cast<SPL::BaseEventParser<au_struct>*>(s->GetEvent())) {
      sizes.push_back(a->header->size);
    } else if (dynamic_cast<SPL::BaseEventParser<init_struct>*>(s->GetEvent())) {
      described = true;
    }
  }
  std::vector<uint32_t> sizes;
  bool described = false;
};

void BM_H264ParserManager(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = Stream1080p();
  if (bytes.empty()) {
    state.SkipWithError("fixture h264-high-1920x1080-25p.h264 not found (VEK_FIXTURE_DIR)");
    return;
  }
  const size_t block = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> out;
  size_t units = 0;
  for (auto _ : state) {
    SizeSink sink;
    sink.sizes.reserve(4096);
    CParserManager m(kRingSizeVideo, kRingReserve, &sink, vek_stream_settings_head{},
                     kAUQueueCapacity);
    size_t read = 0;
    auto drain = [&] {
      for (; read < sink.sizes.size(); ++read) {
        if (out.size() < sink.sizes[read]) out.resize(sink.sizes[read]);
        m.ReadAUData(out.data(), sink.sizes[read], 0);
      }
    };
    for (size_t off = 0; off < bytes.size();) {
      vek_block_info b{};
      b.size = static_cast<int32_t>(std::min(block, bytes.size() - off));
      if (m.PushInputData(&b, bytes.data() + off) != b.size) {
        state.SkipWithError("push refused");
        return;
      }
      off += static_cast<size_t>(b.size);
      if (!sink.described) {
        m.Initialize(kDetectVideo);
      } else {
        m.ProcessInput(0);
      }
      drain();
    }
    m.EndOfStream();
    drain();
    units = read;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["units"] = static_cast<double>(units);
}
BENCHMARK(BM_H264ParserManager)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace
