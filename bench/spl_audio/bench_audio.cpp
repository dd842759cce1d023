// Throughput of the audio parsers over 100 MB in memory:
//  - SyncScan: the sync search alone over bytes that hold no sync word;
//  - ScanRandom: the scan cycle over random bytes (every false sync is parsed and refused);
//  - ScanFrames: the scan cycle over a stream of back-to-back frames (one header parse and
//    one event per frame).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "spl/ac3/ac3_parser.h"
#include "spl/ac3/ac3_stream.h"
#include "spl/dts/dts_parser.h"
#include "spl/dts/dts_stream.h"
#include "spl/mpa/aes_parser.h"
#include "spl/mpa/aes_stream.h"
#include "tests/spl/base/scan_cycle.h"

namespace {

// Times the AC-3, MPEG audio, DTS and DTS-HD parsers on three kinds of generated input: bytes
// without a sync, random bytes and back-to-back frames. Each input is a function-local static,
// built on first use, before the timed loop, and kept until the program ends, so benchmarks that
// use the same one also share its memory. The generators have fixed seeds, which makes the bytes
// the same in each run. The size is a decimal 100 MB and fits the 32-bit length that SetBuffer is
// given.
constexpr size_t kSize = 100u * 1000 * 1000;

const std::vector<uint8_t>& NoSyncBytes() {
  // Random bytes without the first bytes of any sync word of these codecs.
  static const std::vector<uint8_t> v = [] {
    std::vector<uint8_t> b(kSize);
    std::mt19937 gen(7);
    for (auto& x : b) {
      uint8_t c;
      // Draws again until the byte is none of the five values, which leaves the other 251 equally
      // likely. 0x0B may stay, since the AC-3 sync word 0x0B77 cannot be completed without 0x77.
      do {
        c = static_cast<uint8_t>(gen());
      } while (c == 0x77 || c == 0xFF || c == 0x7F || c == 0x1F || c == 0x64);
      x = c;
    }
    return b;
  }();
  return v;
}

const std::vector<uint8_t>& RandomBytes() {
  static const std::vector<uint8_t> v = [] {
    std::vector<uint8_t> b(kSize);
    std::mt19937 gen(11);
    for (auto& x : b) x = static_cast<uint8_t>(gen());
    return b;
  }();
  return v;
}

// Repeats `frame` (its header bytes) with random payload to 100 MB.
std::vector<uint8_t> FrameStream(const std::vector<uint8_t>& header, size_t frameSize) {
  std::vector<uint8_t> b;
  // The last frame starts below kSize and ends less than one frame past it, so this reserve covers
  // the whole stream without a reallocation.
  b.reserve(kSize + frameSize);
  std::mt19937 gen(3);
  while (b.size() < kSize) {
    // frameSize includes the header: an MP3 frame of 417 bytes is 4 header bytes and 413 random
    // ones. It must equal the size the header encodes, or the next header would not lie where a
    // parser expects it.
    size_t start = b.size();
    b.insert(b.end(), header.begin(), header.end());
    while (b.size() < start + frameSize) b.push_back(static_cast<uint8_t>(gen()));
  }
  return b;
}

// The size follows from the header: 1536 samples at 48 kHz last 32 ms, and 448 kbit/s over 32 ms
// are 14,336 bits, or 1792 bytes.
const std::vector<uint8_t>& Ac3Frames() {
  // 48 kHz, 448 kbit/s, 3/2 with LFE: 1792 bytes.
  static const std::vector<uint8_t> v =
      FrameStream({0x0B, 0x77, 0x00, 0x00, 0x1E, 0x40, 0xE1, 0xFF, 0x00, 0x00, 0x00}, 1792);
  return v;
}

// 144 * 128000 / 44100 is 417.96. The header's padding bit is clear, so each frame has the
// rounded-down 417 bytes.
const std::vector<uint8_t>& Mp3Frames() {
  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417 bytes.
  static const std::vector<uint8_t> v = FrameStream({0xFF, 0xFB, 0x90, 0x44}, 417);
  return v;
}

// The header stores both values less one: its block field holds 15 for 16 blocks, and its 14-bit
// size field holds 2011 for 2012 bytes.
const std::vector<uint8_t>& DtsFrames() {
  // 48 kHz, 16 blocks, 2012 bytes.
  static const std::vector<uint8_t> v =
      FrameStream({0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x7D, 0xB2, 0x77, 0x00, 0x05, 0x38, 0x00,
                   0x09, 0xEF, 0x7B, 0xDE},
                  2012);
  return v;
}

template <class Parser>
void SyncScan(benchmark::State& state) {
  const auto& data = NoSyncBytes();
  for (auto _ : state) {
    // A new parser in each iteration carries no position or state over from the previous search.
    Parser p;
    p.SetBuffer(data.data(), static_cast<uint32_t>(data.size()));
    benchmark::DoNotOptimize(p.FindNextSync());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * data.size());
}

template <class Parser, class Consumer, class Stream>
void ScanRandom(benchmark::State& state) {
  const auto& data = RandomBytes();
  for (auto _ : state)
    benchmark::DoNotOptimize(vektest::CountUnits<Parser, Consumer, Stream>(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * data.size());
}

template <class Parser, class Consumer, class Stream>
void ScanFrames(benchmark::State& state, const std::vector<uint8_t>& (*make)()) {
  // The stream comes through a function pointer, so it is built only when its benchmark runs, and
  // here, outside the timed loop.
  const auto& data = make();
  size_t units = 0;
  for (auto _ : state) {
    units = vektest::CountUnits<Parser, Consumer, Stream>(data);
    benchmark::DoNotOptimize(units);
  }
  // This is the count of the last pass, not a sum over the iterations. The AC-3 stream holds
  // 55,804 frames (100,000,000 / 1792, rounded up), a number to hold the counter against.
  state.counters["frames"] = static_cast<double>(units);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * data.size());
}

using namespace SPL_AC3;
using namespace SPL_AES;
using namespace SPL_DTS;

BENCHMARK_TEMPLATE(SyncScan, AC3Parser)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(SyncScan, AESParser)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(SyncScan, DTSParser)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(SyncScan, DTSHDParser)->Unit(benchmark::kMillisecond);

BENCHMARK_TEMPLATE(ScanRandom, AC3Parser, AC3ParserConsumer, AC3Stream)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(ScanRandom, AESParser, AESParserConsumer, AESStream)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(ScanRandom, DTSParser, DTSParserConsumer, DTSStream)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(ScanRandom, DTSHDParser, DTSHDParserConsumer, DTSHDStream)
    ->Unit(benchmark::kMillisecond);

void ScanFramesAc3(benchmark::State& st) {
  ScanFrames<AC3Parser, AC3ParserConsumer, AC3Stream>(st, &Ac3Frames);
}
void ScanFramesMp3(benchmark::State& st) {
  ScanFrames<AESParser, AESParserConsumer, AESStream>(st, &Mp3Frames);
}
void ScanFramesDts(benchmark::State& st) {
  ScanFrames<DTSParser, DTSParserConsumer, DTSStream>(st, &DtsFrames);
}
// Runs the DTS-HD parser over the same core frames as ScanFramesDts, so the two times can be
// compared directly.
void ScanFramesDtsHd(benchmark::State& st) {
  ScanFrames<DTSHDParser, DTSHDParserConsumer, DTSHDStream>(st, &DtsFrames);
}
BENCHMARK(ScanFramesAc3)->Unit(benchmark::kMillisecond);
BENCHMARK(ScanFramesMp3)->Unit(benchmark::kMillisecond);
BENCHMARK(ScanFramesDts)->Unit(benchmark::kMillisecond);
BENCHMARK(ScanFramesDtsHd)->Unit(benchmark::kMillisecond);

}  // namespace
