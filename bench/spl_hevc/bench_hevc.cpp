// Speed of the HEVC parser chain (scanner, consumer, stream with one listener) over a 100 MB
// stream held in memory, fed in 1 MiB windows as the stream input front end does, and of
// detection over the stream's first megabyte.
//
// The stream is built here: parameter sets every 25 pictures, four slice segments per
// picture, slice data of pseudo-random bytes that hold no start code.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "spl/hevc/hevc_detector.h"
#include "spl/hevc/hevc_parser.h"
#include "tests/spl/base/scan_cycle.h"
#include "tests/spl/hevc/hevc_builder.h"

namespace {

using hevctest::Bits;

void Emit(std::vector<uint8_t>& out, const std::vector<uint8_t>& rbsp) {
  const std::vector<uint8_t> nal = hevctest::Escape(rbsp, true);
  out.insert(out.end(), nal.begin(), nal.end());
}

void Ptl(Bits& b) {
  b.u(8, 0x01);
  b.u(32, 0x60000000);
  b.u(4, 0x9);
  b.u(32, 0);
  b.u(12, 0);
  b.u(8, 120);
}

std::vector<uint8_t> MakeStream(size_t target, size_t minPayload, size_t spread) {
  Bits vps;
  vps.u(16, 0x4001);
  vps.u(4, 0);
  vps.u(2, 3);
  vps.u(6, 0);
  vps.u(3, 0);
  vps.u(1, 1);
  vps.u(16, 0xFFFF);
  Ptl(vps);
  vps.u(1, 1);
  vps.ue(4);
  vps.ue(2);
  vps.ue(0);
  vps.u(6, 0);
  vps.ue(0);
  vps.u(1, 0);
  vps.u(1, 0);
  vps.Trailing();
  Bits sps;
  sps.u(16, 0x4201);
  sps.u(4, 0);
  sps.u(3, 0);
  sps.u(1, 1);
  Ptl(sps);
  sps.ue(0);
  sps.ue(1);
  sps.ue(1920);
  sps.ue(1080);
  sps.u(1, 0);
  sps.ue(0);
  sps.ue(0);
  sps.ue(4);
  sps.u(1, 1);
  sps.ue(4);
  sps.ue(2);
  sps.ue(0);
  sps.ue(0);
  sps.ue(3);
  sps.ue(0);
  sps.ue(3);
  sps.ue(1);
  sps.ue(1);
  sps.u(1, 0);
  sps.u(2, 1);
  sps.u(1, 0);
  sps.ue(1);
  sps.ue(1);
  sps.ue(0);
  sps.ue(0);
  sps.u(1, 1);
  sps.u(1, 0);
  sps.u(2, 0);
  sps.u(1, 0);
  sps.u(1, 0);
  sps.Trailing();
  Bits pps;
  pps.u(16, 0x4401);
  pps.ue(0);
  pps.ue(0);
  pps.u(7, 0);
  pps.ue(0);
  pps.ue(0);
  pps.u(1, 1);  // se(0)
  pps.u(3, 0);
  pps.u(1, 1);
  pps.u(1, 1);
  pps.u(10, 0);
  pps.Trailing();

  std::mt19937 rng(1);
  std::vector<uint8_t> out;
  out.reserve(target + 65536);
  for (uint32_t pic = 0; out.size() < target; ++pic) {
    if (pic % 25 == 0) {
      Emit(out, vps.bytes());
      Emit(out, sps.bytes());
      Emit(out, pps.bytes());
    }
    for (uint32_t s = 0; s < 4; ++s) {
      Bits h;
      bool idr = pic % 25 == 0;
      h.u(1, 0);
      h.u(6, idr ? 19 : 1);
      h.u(6, 0);
      h.u(3, 1);
      h.u(1, s == 0);
      if (idr) h.u(1, 0);
      h.ue(0);
      if (s) h.u(9, s * 120);
      h.ue(idr ? 2 : 1);
      if (!idr) {
        h.u(8, pic & 0xFF);
        h.u(1, 1);
      }
      h.Trailing();
      std::vector<uint8_t> nal = h.bytes();
      size_t payload = minPayload + rng() % spread;
      for (size_t i = 0; i < payload; ++i) nal.push_back(static_cast<uint8_t>(1 + rng() % 255));
      Emit(out, nal);
    }
  }
  return out;
}

// Slices of 2 to 14 KB (a few Mbit/s of 1080p) and of 200 to 600 bytes (many small units).
const std::vector<uint8_t>& Stream() {
  static const std::vector<uint8_t> s = MakeStream(100u << 20, 2000, 12000);
  return s;
}
const std::vector<uint8_t>& SmallUnitStream() {
  static const std::vector<uint8_t> s = MakeStream(100u << 20, 200, 400);
  return s;
}

struct Counter : SPL::BaseNotify {
  uint64_t slices = 0;
  void OnNotify(SPL::StreamStateHelper* source) override {
    if (static_cast<SPL::StreamState<SPL_HEVC::_tagEventHEVCStreamState>*>(source)->GetState() ==
        SPL_HEVC::HEVCStreamState_Slice) {
      ++slices;
    }
  }
};

// The scan cycle over windows of the one big buffer: the unconsumed tail of a window is
// simply the start of the next one, so nothing is copied.
uint64_t RunChain(const std::vector<uint8_t>& s, size_t window) {
  SPL_HEVC::HEVCParser parser;
  SPL_HEVC::HEVCParserConsumer consumer;
  SPL_HEVC::HEVCStream stream;
  Counter counter;
  stream.Subscribe(&counter);
  vektest::RunScanCycle(parser, consumer, stream, s.data(), s.size(), window);
  stream.Unsubscribe(&counter);
  return counter.slices;
}

void BM_HevcParserChain(benchmark::State& state) {
  const std::vector<uint8_t>& s = state.range(0) ? SmallUnitStream() : Stream();
  uint64_t slices = 0;
  for (auto _ : state) {
    slices = RunChain(s, 1u << 20);
    benchmark::DoNotOptimize(slices);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(s.size()));
  state.counters["slices"] = static_cast<double>(slices);
}
BENCHMARK(BM_HevcParserChain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Detection stops at the first complete access unit, so its rate is that of the bytes it
// is offered, not of the bytes it reads.
void BM_HevcDetect(benchmark::State& state) {
  const std::vector<uint8_t>& s = Stream();
  SPL_HEVC::HEVCStreamDescriptor d;
  for (auto _ : state) {
    bool ok = d.Detect(s.data(), 1u << 20);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) << 20);
}
BENCHMARK(BM_HevcDetect)->Unit(benchmark::kMicrosecond);

}  // namespace
