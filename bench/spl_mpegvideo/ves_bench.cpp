// MPEG-2 video over about 100 MB of a 1080-line ffmpeg mpeg2video stream held in memory, fed
// in 1 MiB pieces as the front end does: through the scanning chain alone (the start-code
// scan of spl/base, the header parses at every start code, publishing), and through the
// set-up, processor and consumer to published access units. Slice data is skipped, not
// parsed, so the first figure is mostly the start-code scan.
//
// The stream is made once with ffmpeg and cached as $VEK_BENCH_DIR/mpeg2-1080-25p-bench.m2v
// (default: the system's temporary folder).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "input/au_queue.h"
#include "input/consumers/consumer_ves.h"
#include "input/consumers/setup_video.h"
#include "spl/mpegvideo/ves_parser.h"
#include "tests/spl/base/scan_cycle.h"

namespace {

std::string StreamPath() {
  const char* dir = std::getenv("VEK_BENCH_DIR");
  if (!dir || !*dir) dir = std::getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  return std::string(dir) + "/mpeg2-1080-25p-bench.m2v";
}

const std::vector<uint8_t>& Input() {
  static std::vector<uint8_t> data = [] {
    std::string path = StreamPath();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::string cmd =
          "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=8 "
          "-c:v mpeg2video -b:v 15M -maxrate 20M -bufsize 9781248 -g 12 -bf 2 -f mpeg2video '" +
          path + ".tmp' && mv '" + path + ".tmp' '" + path + "'";
      if (std::system(cmd.c_str()) != 0) return std::vector<uint8_t>();
      in.open(path, std::ios::binary);
    }
    std::vector<uint8_t> one((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    std::vector<uint8_t> all;
    if (one.empty()) return all;
    all.reserve(100u << 20);
    while (all.size() + one.size() <= (100u << 20)) all.insert(all.end(), one.begin(), one.end());
    return all;
  }();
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

struct Sink : SPL::BaseNotify {
  void OnNotify(SPL::StreamStateHelper* s) override {
    if (dynamic_cast<SPL::BaseEventParser<au_struct>*>(s->GetEvent())) ++units;
  }
  uint64_t units = 0;
};

void BM_MPEG2PushedBytesToAccessUnits(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = Input();
  if (bytes.empty()) {
    state.SkipWithError("could not make the 1080-line stream (ffmpeg with mpeg2video)");
    return;
  }
  const size_t piece = 1u << 20;
  uint64_t units = 0;
  for (auto _ : state) {
    TimestampQueue* q = QueueCreate<TimestampEntry>(1000);
    CVideoSetups setups;
    SPL::ParserProcessorBase* processor = nullptr;
    CEventConsumerBase* consumer = nullptr;
    init_struct description;
    Sink sink;
    VideoSetupTarget t{&processor, &consumer, &description, q, &sink, 0};
    if (setups.CreateMPEGVideo(t, bytes.data(), 1 << 20) != 0) {
      state.SkipWithError("the stream is not recognised");
      QueueDestroy(q);
      return;
    }
    init_struct copy = description;
    consumer->NotifyInit(&copy);
    uint64_t parsed = 0;
    for (uint64_t end = piece; parsed < bytes.size(); end += piece) {
      if (end > bytes.size()) end = bytes.size();
      processor->Process(parsed, bytes.data() + parsed, static_cast<int32_t>(end - parsed),
                         parsed == 0);
      parsed += processor->GetConsumedBytes();
      if (end == bytes.size()) break;
    }
    consumer->FlushTo(bytes.size());
    units = sink.units;
    delete processor;
    delete consumer;
    QueueDestroy(q);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["units"] = static_cast<double>(units);
}
BENCHMARK(BM_MPEG2PushedBytesToAccessUnits)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
