// The H.264 scanning chain (start-code scan, header parses, publishing) over about 100 MB
// of a 1080p x264 stream held in memory, fed in 1 MiB pieces as the front end does. Slice
// data is skipped, not parsed, so the figure is mostly the start-code scan.
//
// The 1080p stream is made once with ffmpeg (libx264) and cached as
// $VEK_BENCH_DIR/h264-1080p-25p-bench.h264 (default: the system's temporary folder).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_streams.h"
#include "spl/h264/h264_parser.h"
#include "spl/h264/h264_slices_state.h"
#include "tests/spl/base/scan_cycle.h"

namespace {

const std::vector<uint8_t>& Input() {
  static const std::vector<uint8_t> data = vekbench::CachedStream(
      "h264-1080p-25p-bench.h264",
      "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=8 -c:v libx264 -preset veryfast "
      "-b:v 12M -g 50 -bf 3 -pix_fmt yuv420p",
      "h264", 100u << 20);
  return data;
}

// Counts slices and frames as a listener of the stream would.
class Frames : public SPL::BaseNotify {
 public:
  explicit Frames(SPL_H264::H264ParserConsumer& c) : consumer(c) {}
  void OnNotify(SPL::StreamStateHelper* src) override {
    auto* st = static_cast<SPL::StreamState<SPL_H264::E_H264StreamState>*>(src);
    if (st->GetState() != SPL_H264::H264StreamState_Slice) return;
    auto* e = static_cast<SPL::BaseEventParser<SPL_H264::H264HdrSlice>*>(st->GetEvent());
    state.Update(*e->header, consumer.sps);
    frames += state.IsNewFrame();
  }
  SPL_H264::H264ParserConsumer& consumer;
  SPL_H264::H264StateSlices state;
  uint64_t frames = 0;
};

void BM_H264Chain1080p(benchmark::State& state) {
  const std::vector<uint8_t>& in = Input();
  if (in.empty()) {
    state.SkipWithError("could not make the 1080p stream (ffmpeg with libx264)");
    return;
  }
  uint64_t events = 0, frames = 0;
  for (auto _ : state) {
    SPL_H264::H264Parser parser;
    SPL_H264::H264ParserConsumer consumer;
    SPL_H264::H264Stream stream;
    Frames f(consumer);
    stream.Subscribe(&f);
    events = vektest::RunScanCycle(parser, consumer, stream, in.data(), in.size(), 1u << 20);
    stream.Unsubscribe(&f);
    frames = f.frames;
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(in.size()));
  state.counters["units"] = static_cast<double>(events);
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_H264Chain1080p)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
