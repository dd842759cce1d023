// Text subtitles: reading a 10,000-cue SRT file; 1,000,000 cues through the SRT read module in
// text mode (with the 100,000-byte block buffer the font-subset driver reads with); rendering
// 100 cues to ZSUB packets through the module (the time per cue is a hundredth); cutting a font
// down to the characters of 2,000 cues (the part of a mux that a font adds).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fonts/font_subset_driver.h"
#include "framework/l2_api.h"
#include "framework/query_ids.h"
#include "subtitles/text_subtitle_read.h"

namespace {

// Times the SRT reader, the subtitle read module in its two output modes, and the font subsetter.
// Each benchmark writes its own SRT file with MakeSrt before the timed loop and deletes it
// afterwards. Those that go through the module open a container, configure it, activate the
// subtitle stream and read blocks until the call returns non-zero. Cue, packet and block counts
// are compared with the number of cues written, so a run that stops early is reported as an error,
// not as a fast result.
const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

std::string MakeSrt(int cues) {
  // The process number keeps runs at the same time apart, and the cue count does the same for the
  // benchmarks within one run.
  const std::string path = "/tmp/vekmux-bench-" + std::to_string(getpid()) + "-" +
                           std::to_string(cues) + ".srt";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  for (int i = 0; i < cues; ++i) {
    // A cue starts every 3 seconds and lasts 2, so cues never overlap. For i = 1234, s is 3702 and
    // the times are 01:01:42,234 to 01:01:44,234. The million-cue file reaches 833 hours, so its
    // hour field grows to three digits.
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
    // Starts again at zero in each iteration, because the check after the loop expects the cues of
    // one pass.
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
    // One buffer serves all the packets of all iterations, so its allocation stays out of the
    // measured time.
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

void BM_ModuleText1000000Cues(benchmark::State& state) {
  const std::string path = MakeSrt(1000000);
  L2Init(nullptr);
  std::vector<uint8_t> buffer(FONT_SUBSET_BLOCK_BUFFER);
  int n = 0;
  for (auto _ : state) {
    L2Container* c = nullptr;
    L2OpenContainer(&c, path.c_str(), nullptr);
    L2SetTitleActiveStream(c, 3, 0, 1);
    L1QueryValue v{};
    v.valueType = 3;
    v.size = 1;
    v.value.u8 = 1;
    L2SetInfoDirect(c, VEK_QID_SET_SRT_OUTPUT_TEXT, &v, 0, 0);
    L1Block b{};
    b.data = buffer.data();
    b.bufferSize = static_cast<uint32_t>(buffer.size());
    int type, stream;
    n = 0;
    while (L2ReadNextBlock(c, &type, &stream, &b, 0) == 0) ++n;
    L2CloseContainerDirect(c);
  }
  if (n != 1000000) state.SkipWithError("wrong block count");
  unlink(path.c_str());
}
// The fixed single iteration keeps the library from calling the function repeatedly to find an
// iteration count, which would also write the million-cue file each time.
BENCHMARK(BM_ModuleText1000000Cues)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FontSubsetFor2000Cues(benchmark::State& state) {
  std::FILE* f = std::fopen(kFont, "rb");
  if (f == nullptr) {
    state.SkipWithError("no DejaVu Sans Bold");
    return;
  }
  std::vector<uint8_t> font(1 << 20);
  // Shrinks the buffer to the bytes really read, since font.size() is passed on as the font's
  // length. The font has to fit in the 1 MiB allocated above.
  font.resize(std::fread(font.data(), 1, font.size(), f));
  std::fclose(f);
  const std::string path = MakeSrt(2000);
  std::vector<uint8_t> out(4096000);  // the muxer's default budget
  for (auto _ : state) {
    // Set anew in each iteration, because the call gets their addresses: a size changed by one
    // pass must not become the output capacity of the next.
    uint32_t start = 0, size = static_cast<uint32_t>(out.size());
    uint64_t first = 0, last = 0;
    const int32_t r = FontSubsetForSubtitles(path.c_str(), 0, size, &start, font.data(),
                                             static_cast<uint32_t>(font.size()), out.data(),
                                             &size, &first, &last, nullptr, nullptr);
    if (r != 0) state.SkipWithError("the font was not cut");
  }
  unlink(path.c_str());
}
BENCHMARK(BM_FontSubsetFor2000Cues)->Unit(benchmark::kMillisecond);

}  // namespace
