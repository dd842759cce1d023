// Text subtitles: reading a 10,000-cue SRT file, and rendering 100 cues to ZSUB packets through
// the SRT read module.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/l2_api.h"
#include "framework/query_ids.h"
#include "subtitles/text_subtitle_read.h"

namespace {

const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

std::string MakeSrt(int cues) {
  const std::string path = "/tmp/vekmux-bench-" + std::to_string(getpid()) + "-" +
                           std::to_string(cues) + ".srt";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  for (int i = 0; i < cues; ++i) {
    const int s = i * 3, e = s + 2;
    std::fprintf(f,
                 "%d\r\n%02d:%02d:%02d,%03d --> %02d:%02d:%02d,%03d\r\nCue number %d, with some "
                 "words\r\nand a second line: \xC3\xA4\xC3\xB6\xC3\xBC\r\n\r\n",
                 i + 1, s / 3600, s / 60 % 60, s % 60, i % 1000, e / 3600, e / 60 % 60, e % 60,
                 i % 1000, i + 1);
  }
  std::fclose(f);
  return path;
}

void BM_ReadSrt10000(benchmark::State& state) {
  const std::string path = MakeSrt(10000);
  size_t cues = 0;
  for (auto _ : state) {
    CSRTReader r;
    r.Open(path.c_str());
    SubtitleCue c;
    cues = 0;
    while (r.ReadNextSubtitle(&c) == 0) ++cues;
    benchmark::DoNotOptimize(cues);
  }
  if (cues != 10000) state.SkipWithError("wrong cue count");
  unlink(path.c_str());
}
BENCHMARK(BM_ReadSrt10000)->Unit(benchmark::kMillisecond);

void BM_Render100CuesToZsub(benchmark::State& state) {
  struct stat st;
  if (stat(kFont, &st) != 0) {
    state.SkipWithError("no DejaVu Sans Bold");
    return;
  }
  const std::string path = MakeSrt(100);
  L2Init(nullptr);
  std::vector<uint8_t> buffer(65536);
  for (auto _ : state) {
    L2Container* c = nullptr;
    L2OpenContainer(&c, path.c_str(), nullptr);
    L1QueryValue v{};
    v.value.ptr = const_cast<char*>(kFont);
    L2SetInfoDirect(c, VEK_QID_SET_DSC_FONTFILE, &v, 0, 0);
    L2SetTitleActiveStream(c, 3, 0, 1);
    L1Block b{};
    b.data = buffer.data();
    b.bufferSize = static_cast<uint32_t>(buffer.size());
    int type, stream, n = 0;
    while (L2ReadNextBlock(c, &type, &stream, &b, 0) == 0) ++n;
    L2CloseContainerDirect(c);
    if (n != 100) state.SkipWithError("wrong packet count");
  }
  unlink(path.c_str());
}
BENCHMARK(BM_Render100CuesToZsub)->Unit(benchmark::kMillisecond);

}  // namespace
