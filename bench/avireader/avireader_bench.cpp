// Reading a 1 GB AVI file block by block through layer 2 (the AVI read module), and the same
// file through ffprobe -show_packets for comparison. Two files are made when the benchmark
// starts (in TMPDIR) and removed at exit, both by our writers: AVI 2.0 with OpenDML indexes
// and AVIX segments, and AVI 1.0 with idx1 (read with the incremental index). 40 KiB video
// frames at 25 per second, a key frame every 12, and one 768-byte AC-3 frame per video frame.
// The first iteration brings the file into the page cache; the figures are of cached reads.
// Argument 2 reads the file named by VEKMUX_AVI_BENCH_FILE instead (any AVI, for example one
// of ffmpeg's), and is skipped when the variable is not set.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "avi/avi1_write_module.h"
#include "avi/avi2_write_module.h"
#include "framework/l2_api.h"
#include "framework/query_ids.h"

namespace {

constexpr uint64_t kTotalBytes = 1ull << 30;
constexpr uint32_t kVideoFrame = 40 * 1024;
constexpr uint32_t kAudioFrame = 768;

struct BenchFile {
  std::string path;
  bool made = false;
};

BenchFile g_files[2];

void RemoveFiles() {
  for (const BenchFile& f : g_files)
    if (!f.path.empty()) std::remove(f.path.c_str());
}

std::string g_external;

const std::string& File(int which) {
  if (which == 2) {
    const char* name = std::getenv("VEKMUX_AVI_BENCH_FILE");
    g_external = name ? name : "";
    return g_external;
  }
  BenchFile& file = g_files[which];
  if (file.made) return file.path;
  file.made = true;
  const char* tmp = std::getenv("TMPDIR");
  file.path = std::string(tmp ? tmp : "/tmp") + (which ? "/vekmux-avireader-bench-avi1.avi"
                                                       : "/vekmux-avireader-bench-avi2.avi");
  static bool registered = false;
  if (!registered) std::atexit(RemoveFiles);
  registered = true;
  const L1ModuleFunctions& f =
      which ? *Avi1WriteModule.entry.functions : *Avi2WriteModule.entry.functions;
  L1Handle h = nullptr;
  if (f.CreateContainer(&h, file.path.c_str(), nullptr) != QUOR_OK) return file.path;
  L1VideoFormat v{};
  v.recordType = L1_VIDEO_FORMAT_TYPE;
  v.rate = 25;
  v.scale = 1;
  v.width = 1920;
  v.height = 1080;
  v.compressionFourCC = FOURCC_KW50;
  L1AudioFormat a{};
  a.recordType = L1_AUDIO_FORMAT_TYPE;
  a.formatTag = WAVE_FORMAT_TAG_AC3;
  a.channels = 2;
  a.sampleRate = 48000;
  a.avgBytesPerSec = kAudioFrame * 25;
  a.blockAlign = 1536;
  f.AddTitle(h, nullptr);
  f.AddStream(h, L1_BLOCK_VIDEO, &v, nullptr);
  f.AddStream(h, L1_BLOCK_AUDIO, &a, nullptr);
  std::vector<uint8_t> video(kVideoFrame, 0x11), audio(kAudioFrame, 0x22);
  for (uint64_t written = 0, i = 0; written < kTotalBytes; ++i) {
    L1Block b{};
    b.data = video.data();
    b.size = kVideoFrame;
    b.flags = i % 12 == 0 ? L1_BLOCK_FLAG_KEYFRAME : 0;
    b.time = static_cast<int64_t>(i) * 400000;
    b.duration = 400000;
    if (f.WriteNextBlock(h, L1_BLOCK_VIDEO, 0, &b) != QUOR_OK) break;
    L1Block c{};
    c.data = audio.data();
    c.size = kAudioFrame;
    c.flags = L1_BLOCK_FLAG_KEYFRAME;
    c.time = b.time;
    c.duration = 400000;
    if (f.WriteNextBlock(h, L1_BLOCK_AUDIO, 0, &c) != QUOR_OK) break;
    written += kVideoFrame + kAudioFrame + 16;
  }
  f.FinishTitle(h);
  f.CloseContainer(h);
  return file.path;
}

uint64_t SizeOf(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fclose(f);
  return n > 0 ? static_cast<uint64_t>(n) : 0;
}

void ReadThroughLayer2(benchmark::State& state) {
  const std::string& path = File(static_cast<int>(state.range(0)));
  if (path.empty()) {
    state.SkipWithError("VEKMUX_AVI_BENCH_FILE not set");
    return;
  }
  std::vector<uint8_t> buffer(1 << 20);
  uint64_t blocks = 0;
  for (auto _ : state) {
    if (L2Init(nullptr) != QUOR_OK) state.SkipWithError("L2Init");
    L2Container* h = nullptr;
    if (L2OpenContainer(&h, path.c_str(), nullptr) < 0 || L2SetTitleDirect(h, 0) < 0) {
      state.SkipWithError("open");
      break;
    }
    L2SetTitleActiveStream(h, 1, 0, 1);
    L2SetTitleActiveStream(h, 2, 0, 1);
    for (;;) {
      L1Block b{};
      b.data = buffer.data();
      b.bufferSize = static_cast<uint32_t>(buffer.size());
      int type = 0, stream = 0;
      if (L2ReadNextBlock(h, &type, &stream, &b, 0) != QUOR_OK) break;
      ++blocks;
      benchmark::DoNotOptimize(b.data[0]);
    }
    L2CloseContainerDirect(h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(SizeOf(path)) * state.iterations());
  state.counters["blocks"] = static_cast<double>(blocks) / state.iterations();
}

void Ffprobe(benchmark::State& state) {
  const std::string& path = File(static_cast<int>(state.range(0)));
  if (path.empty()) {
    state.SkipWithError("VEKMUX_AVI_BENCH_FILE not set");
    return;
  }
  if (std::system("command -v ffprobe >/dev/null") != 0) {
    state.SkipWithError("ffprobe not installed");
    return;
  }
  const std::string cmd = "ffprobe -v error -show_packets -of compact " + path + " >/dev/null";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = std::system(cmd.c_str());
    const auto t1 = std::chrono::steady_clock::now();
    if (rc != 0) state.SkipWithError("ffprobe failed");
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(SizeOf(path)) * state.iterations());
}

}  // namespace

// Argument 0: the AVI 2.0 file; 1: the AVI 1.0 file; 2: VEKMUX_AVI_BENCH_FILE.
BENCHMARK(ReadThroughLayer2)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(Ffprobe)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);
