// Throughput of the ADTS and LOAS parsers over a 100 MB stream built in memory from a
// generated fixture (repeated), and of the sync search alone over bytes without a frame.
// Run with VEK_FIXTURE_DIR set to the fixture folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "spl/aac/aac_detector.h"
#include "spl/aac/aac_parser.h"
#include "spl/aac/aac_stream.h"
#include "spl/base/spl_startcode.h"
#include "tests/spl/base/scan_cycle.h"

namespace {

// Times the ADTS and LOAS parsers, their sync searches, ADTS detection and the start-code scan on
// real frames held in memory. Each benchmark gets its input from Repeat before its timed loop, so
// file reading and copying are not measured. An empty vector from Repeat means that the fixture
// could not be read, and the benchmark then skips with an error.
constexpr size_t kTarget = 100u << 20;

std::vector<uint8_t> Repeat(const char* name) {
  const char* dir = std::getenv("VEK_FIXTURE_DIR");
  std::string path = std::string(dir ? dir : "build/fixtures") + "/" + name;
  std::vector<uint8_t> one;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) one.insert(one.end(), buf, buf + n);
    std::fclose(f);
  }
  std::vector<uint8_t> out;
  // Has to come before the loop below: appending an empty fixture would never bring out up to
  // kTarget.
  if (one.empty()) return out;
  // Whole copies are appended, so the last one can run past kTarget by less than one fixture. The
  // extra room keeps the vector from reallocating.
  out.reserve(kTarget + one.size());
  while (out.size() < kTarget) out.insert(out.end(), one.begin(), one.end());
  return out;
}

template <class Parser, class Consumer, class Stream>
void BM_Parse(benchmark::State& state, const char* fixture) {
  static std::vector<uint8_t> s;
  // The static vector belongs to the template instantiation, so both ADTS fixtures use the same
  // one. It must be filled again on each call, or the second benchmark would parse the first one's
  // stream.
  s = Repeat(fixture);
  if (s.empty()) {
    state.SkipWithError("fixture not found (set VEK_FIXTURE_DIR)");
    return;
  }
  size_t units = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(units = vektest::CountUnits<Parser, Consumer, Stream>(s));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
  state.counters["frames"] = static_cast<double>(units);
}

// The sync search alone: the fixture with every sync byte changed, so the scanner walks
// all of it (its payload still holds plenty of candidate first bytes).
template <class Parser>
void BM_SyncScan(benchmark::State& state, const char* fixture, uint8_t syncByte) {
  std::vector<uint8_t> s = Repeat(fixture);
  if (s.empty()) {
    state.SkipWithError("fixture not found (set VEK_FIXTURE_DIR)");
    return;
  }
  Parser p;
  // The bound keeps four bytes readable at each tested position. Flipping the lowest bit breaks
  // the sync there: 0xFF becomes 0xFE for ADTS and 0x56 becomes 0x57 for LOAS.
  for (size_t i = 0; i + 4 <= s.size(); ++i) {
    if (p.IsSyncAt(&s[i])) s[i] = static_cast<uint8_t>(syncByte ^ 0x01);
  }
  for (auto _ : state) {
    // Hands the buffer over again in each iteration, so that the search starts from the first byte
    // and not from where the last one ended.
    p.SetBuffer(s.data(), static_cast<uint32_t>(s.size()));
    benchmark::DoNotOptimize(p.FindNextSync());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

void BM_DetectAdts(benchmark::State& state) {
  std::vector<uint8_t> s = Repeat("aac-lc-stereo-48k.aac");
  if (s.empty()) return state.SkipWithError("fixture not found");
  SPL_AAC::AACStreamDescriptor d;
  for (auto _ : state) {
    d.Reset();
    // Offers only the first 64 KiB. Repeat returns at least kTarget bytes when it returns any, so
    // the length is in range.
    benchmark::DoNotOptimize(d.Detect(s.data(), 65536, true));
  }
}

void BM_StartCodeScan(benchmark::State& state) {
  std::vector<uint8_t> s = Repeat("aac-lc-stereo-48k.aac");
  if (s.empty()) return state.SkipWithError("fixture not found");
  for (auto _ : state) {
    size_t off = 0, n = 0;
    while (off < s.size()) {
      size_t k = SPL::FindStartCode(s.data() + off, s.size() - off);
      // A result equal to the remaining length means that no start code was found. Otherwise the
      // scan resumes behind the three-byte code: a hit at k = 10 from offset 0 continues at 13.
      if (k == s.size() - off) break;
      off += k + 3;
      ++n;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

// The wrappers give BENCHMARK_CAPTURE a plain function name, since the preprocessor would split a
// template argument list at its commas.
void BM_ParseAdts(benchmark::State& state, const char* fixture) {
  BM_Parse<SPL_AAC::AACParser, SPL_AAC::AACParserConsumer, SPL_AAC::AACStream>(state, fixture);
}
void BM_ParseLoas(benchmark::State& state, const char* fixture) {
  BM_Parse<SPL_AAC::LOASParser, SPL_AAC::LOASParserConsumer, SPL_AAC::LOASStream>(state, fixture);
}
void BM_SyncScanAdts(benchmark::State& state) {
  BM_SyncScan<SPL_AAC::AACParser>(state, "aac-lc-stereo-48k.aac", 0xFF);
}
void BM_SyncScanLoas(benchmark::State& state) {
  BM_SyncScan<SPL_AAC::LOASParser>(state, "aac-lc-stereo-48k.latm", 0x56);
}

}  // namespace

BENCHMARK_CAPTURE(BM_ParseAdts, stereo_48k, "aac-lc-stereo-48k.aac")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseAdts, surround_48k, "aac-lc-5.1-48k.aac")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseLoas, stereo_48k, "aac-lc-stereo-48k.latm")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseLoas, mono_22k_smc1, "aac-lc-mono-22k-smc1.latm")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncScanAdts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncScanLoas)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectAdts);
BENCHMARK(BM_StartCodeScan)->Unit(benchmark::kMillisecond);
