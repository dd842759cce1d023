// Throughput of the Matroska write module: 1 GiB of video and audio blocks written through the
// module's table into a file, cues and all.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/l1_module.h"
#include "framework/query_ids.h"
#include "matroska/writer/mkv_write_module.h"

namespace {

// The process id keeps runs at the same time from writing to one file. An empty TMPDIR is treated
// like an unset one.
std::string TempPath() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/mkvwriter-bench-" + std::to_string(getpid()) +
         ".mkv";
}

// A new output with one title selected; null (the benchmark skipped) when it cannot be made.
L1Handle OpenTitle(benchmark::State& state, const std::string& path) {
  const L1ModuleFunctions& f = MkvWriteModuleFunctions;
  L1Handle h = nullptr;
  if (f.CreateContainer(&h, path.c_str(), nullptr) != QUOR_OK) {
    state.SkipWithError("cannot create the output");
    return nullptr;
  }
  int titles = 0;
  // The title has to exist before SetTitle can select it by index 0.
  f.AddTitle(h, &titles);
  f.SetTitle(h, 0);
  return h;
}

// Interleaves video of the given block size with 768-byte audio blocks until 1 GiB of payload is
// written. Bigger video blocks mean fewer calls for the same number of bytes, so the two sizes
// show the cost per block against the cost per byte.
void WriteBlocks(benchmark::State& state) {
  const uint64_t total = uint64_t{1} << 30;
  const uint32_t videoSize = static_cast<uint32_t>(state.range(0));
  const uint32_t audioSize = 768;
  std::vector<uint8_t> video(videoSize, 0x42);
  std::vector<uint8_t> audio(audioSize, 0x0B);
  const L1ModuleFunctions& f = MkvWriteModuleFunctions;
  const std::string path = TempPath();
  for (auto _ : state) {
    L1Handle h = OpenTitle(state, path);
    if (h == nullptr) return;
    L1VideoFormat vf{};
    vf.recordType = L1_VIDEO_FORMAT_TYPE;
    // 10000000 / 400000 gives 25 frames a second, in step with the 400000 added to videoTime for
    // each frame.
    vf.rate = 10000000;
    vf.scale = 400000;
    vf.width = 1920;
    vf.height = 1080;
    vf.compressionFourCC = FOURCC_AVC1;
    L1AudioFormat af{};
    af.recordType = L1_AUDIO_FORMAT_TYPE;
    af.formatTag = WAVE_FORMAT_TAG_AC3;
    af.channels = 2;
    af.sampleRate = 48000;
    af.blockAlign = 1536;
    f.AddStream(h, L1_BLOCK_VIDEO, &vf, nullptr);
    f.AddStream(h, L1_BLOCK_AUDIO, &af, nullptr);
    uint64_t written = 0;
    int64_t videoTime = 0;
    int64_t audioTime = 0;
    uint64_t frame = 0;
    while (written < total) {
      // Audio is written until it is ahead of the next video frame. Most frames get one audio
      // block, but the frame at 1600000 gets two, at 1280000 and 1600000, because equal times also
      // count.
      while (audioTime <= videoTime) {
        L1Block b{};
        b.data = audio.data();
        b.size = audioSize;
        b.time = audioTime;
        // 32 ms in 100 ns units, the length of 1536 samples at 48 kHz.
        b.duration = 320000;
        if (f.WriteNextBlock(h, L1_BLOCK_AUDIO, 0, &b) != QUOR_OK) {
          state.SkipWithError("audio block refused");
          return;
        }
        audioTime += 320000;
        written += audioSize;
      }
      L1Block b{};
      b.data = video.data();
      b.size = videoSize;
      b.time = videoTime;
      b.duration = 400000;
      // One key frame every two seconds, starting with the very first frame.
      b.flags = frame % 50 == 0 ? L1_BLOCK_FLAG_KEYFRAME : 0;
      if (f.WriteNextBlock(h, L1_BLOCK_VIDEO, 0, &b) != QUOR_OK) {
        state.SkipWithError("video block refused");
        return;
      }
      videoTime += 400000;
      written += videoSize;
      ++frame;
    }
    // Finishing and closing stay inside the timed loop, so the work left to the end of a title is
    // measured as well.
    f.FinishTitle(h);
    f.CloseContainer(h);
    state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(written));
  }
  // Every iteration uses the same path, so one removal at the end is enough.
  std::remove(path.c_str());
}

BENCHMARK(WriteBlocks)
    ->Arg(16 * 1024)
    ->Arg(256 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// A title of N chapters (a start time each) added through the module's SetInfo, as the
// muxer sends them, and written: the time per chapter must not grow with N.
void AddChapters(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const L1ModuleFunctions& f = MkvWriteModuleFunctions;
  const std::string path = TempPath();
  for (auto _ : state) {
    L1Handle h = OpenTitle(state, path);
    if (h == nullptr) return;
    L1QueryValue v{};
    // Announces the chapters before the first start time is sent. size matches the member of value
    // that is filled: 1 for u8 here, 8 for u64 below.
    v.valueType = VekQidType(VEK_QID_CHAPTERS_BEGIN);
    v.size = 1;
    v.value.u8 = 1;
    f.SetInfo(h, VEK_QID_CHAPTERS_BEGIN, &v, 0, 0);
    for (int k = 0; k < count; ++k) {
      L1QueryValue t{};
      t.valueType = VekQidType(VEK_QID_CHAPTERS_CHAPTER_STARTTIME);
      t.size = 8;
      // One chapter per second in 100 ns units, so start times are distinct and rising: chapter 3
      // starts at 30000000.
      t.value.u64 = static_cast<uint64_t>(k) * 10000000;
      if (f.SetInfo(h, VEK_QID_CHAPTERS_CHAPTER_STARTTIME, &t, k, 0) != QUOR_OK) {
        state.SkipWithError("chapter refused");
        return;
      }
    }
    f.FinishTitle(h);
    f.CloseContainer(h);
  }
  // Reported as chapters per second, a rate that should stay about level between the two counts if
  // the time grows linearly.
  state.SetItemsProcessed(state.iterations() * count);
  std::remove(path.c_str());
}

BENCHMARK(AddChapters)->Arg(1000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
