// Subsetting DejaVu Sans (Debian's fonts-dejavu-core) to 200 characters of Latin, Cyrillic
// and Greek text, in the three subset formats; for comparison run
//   pyftsubset DejaVuSans.ttf --text-file=FILE --output-file=OUT
// on the same characters (bench/fonts/pyftsubset-compare.sh).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fonts/sfnt_subset.h"

namespace {

const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::vector<uint8_t> ReadFont() {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(kFont, "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  return bytes;
}

// 200 distinct characters: ASCII letters, digits and punctuation, Latin-1 letters,
// Cyrillic and Greek.
std::vector<uint16_t> TwoHundredCharacters() {
  std::vector<uint16_t> list;
  for (uint16_t c = 0x21; c <= 0x7E && list.size() < 94; ++c) list.push_back(c);
  for (uint16_t c = 0xC0; c <= 0xFF && list.size() < 150; ++c) list.push_back(c);
  for (uint16_t c = 0x410; c <= 0x44F && list.size() < 180; ++c) list.push_back(c);
  for (uint16_t c = 0x3B1; c <= 0x3C9 && list.size() < 200; ++c) list.push_back(c);
  return list;
}

void BM_SubsetDejaVuSans200(benchmark::State& state) {
  const std::vector<uint8_t> font = ReadFont();
  if (font.empty()) {
    state.SkipWithError("DejaVuSans.ttf not installed (apt-get install fonts-dejavu-core)");
    return;
  }
  const std::vector<uint16_t> list = TwoHundredCharacters();
  const uint16_t format = static_cast<uint16_t>(state.range(0));
  const uint16_t layout = static_cast<uint16_t>(state.range(1));
  uint32_t length = 0;
  for (auto _ : state) {
    uint8_t* out = nullptr;
    uint32_t size = 0;
    uint8_t* keep = nullptr;
    uint16_t count = 0;
    const uint16_t code = SfntSubset(font.data(), static_cast<uint32_t>(font.size()), &out, &size,
                                     &length, format, 1033, 3, 0xFFFF, 0, list.data(),
                                     static_cast<uint16_t>(list.size()), realloc, free, 0, 0, &keep,
                                     &count, layout);
    if (code != 0) state.SkipWithError(("SfntSubset failed: " + std::to_string(code)).c_str());
    benchmark::DoNotOptimize(out);
    std::free(out);
    std::free(keep);
  }
  state.counters["subset_bytes"] = length;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(font.size()));
}
// {format, layoutOption}: the plain format with the layout tables, the subtitle path's
// compact format without them, and the reduced format.
BENCHMARK(BM_SubsetDejaVuSans200)->Args({0, 0})->Args({1, 3})->Args({2, 3})->Unit(benchmark::kMillisecond);

}  // namespace
