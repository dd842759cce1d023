// MPEG-2 video over about 100 MB of a 1080-line ffmpeg mpeg2video stream held in memory, fed
// in 1 MiB pieces as the front end does: through the scanning chain alone (the start-code
// scan of spl/base, the header parses at every start code, publishing), and through the
// set-up, processor and consumer to published access units. Slice data is skipped, not
// parsed, so the first figure is mostly the start-code scan.
//
// The stream is made once with ffmpeg and cached as $VEK_BENCH_DIR/mpeg2-1080-25p-bench.m2v
// (default: the system's temporary folder).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_streams.h"
#include "input/manager/setup_video.h"
#include "spl/mpegvideo/ves_parser.h"
#include "tests/spl/base/scan_cycle.h"

namespace {

const std::vector<uint8_t>& Input() {
  static const std::vector<uint8_t> data = vekbench::CachedStream(
      "mpeg2-1080-25p-bench.m2v",
      "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=8 -c:v mpeg2video -b:v 15M "
      "-maxrate 20M -bufsize 9781248 -g 12 -bf 2",
      "mpeg2video", 100u << 20);
  return data;
}

class Pictures : public SPL::BaseNotify {
 public:
  void OnNotify(SPL::StreamStateHelper* src) override {
    auto* st = static_cast<SPL::StreamState<SPL_VES::E_VESStreamState>*>(src);
    pictures += st->GetState() == SPL_VES::VESStreamState_PictureHdr;
  }
  uint64_t pictures = 0;
};

void BM_MPEG2Chain1080(benchmark::State& state) {
  const std::vector<uint8_t>& in = Input();
  if (in.empty()) {
    state.SkipWithError("could not make the 1080-line stream (ffmpeg with mpeg2video)");
    return;
  }
  uint64_t events = 0, pictures = 0;
  for (auto _ : state) {
    SPL_VES::VESParser parser;
    SPL_VES::VESParserConsumer consumer;
    SPL_VES::VESStream stream;
    Pictures p;
    stream.Subscribe(&p);
    events = vektest::RunScanCycle(parser, consumer, stream, in.data(), in.size(), 1u << 20);
    stream.Unsubscribe(&p);
    pictures = p.pictures;
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(in.size()));
  state.counters["units"] = static_cast<double>(events);
  state.counters["pictures"] = static_cast<double>(pictures);
}
BENCHMARK(BM_MPEG2Chain1080)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_MPEG2PushedBytesToAccessUnits(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = Input();
  if (bytes.empty()) {
    state.SkipWithError("could not make the 1080-line stream (ffmpeg with mpeg2video)");
    return;
  }
  int64_t units = 0;
  for (auto _ : state) {
    units = vekbench::PushThroughVideoSetup(&CVideoSetups::CreateMPEGVideo, bytes, 1u << 20);
    if (units < 0) {
      state.SkipWithError("the stream is not recognised");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["units"] = static_cast<double>(units);
}
BENCHMARK(BM_MPEG2PushedBytesToAccessUnits)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
