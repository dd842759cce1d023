// The queued write path end to end into a module that drops what it gets: 1 GB of 40 KiB video
// frames (40 ms) and 4 KiB audio blocks (40 ms) through GetNextStream / WriteNextBlock /
// WriteQueuedBlock, as the muxer drives it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "framework/l2_api.h"
#include "framework/query_ids.h"

namespace {

constexpr uint64_t kTotalBytes = 1ull << 30;
constexpr uint32_t kVideoBlock = 40 * 1024;
constexpr uint32_t kAudioBlock = 4 * 1024;
// Times are in units of 100 ns.
constexpr int64_t kBlockDuration = 400000;  // 40 ms

// Only its address is used: it gives every container a non-null handle.
int g_instance = 0;
// Bytes that reached the module, compared with the bytes queued at the end of each iteration.
uint64_t g_written = 0;

constexpr L1ModuleInfo kInfo = {0, 1, 0, 0, 0, 0, ".null", "null write module."};

// Lambdas without captures convert to plain function pointers, so the table is built at compile
// time. Entries not assigned here stay null because f is value-initialised.
constexpr L1ModuleFunctions MakeFunctions() {
  L1ModuleFunctions f{};
  f.InitModule = [](const L2ModuleList*) -> QuorError { return 0; };
  f.GetModuleInfo = []() -> const L1ModuleInfo* { return &kInfo; };
  f.ProbeContainer = [](int* score, const char*, QuorMemPool*) -> QuorError {
    *score = 0;
    return 0;
  };
  f.CreateContainer = [](L1Handle* out, const char*, QuorMemPool*) -> QuorError {
    *out = &g_instance;
    return 0;
  };
  f.CloseContainer = [](L1Handle) -> QuorError { return 0; };
  f.WriteNextBlock = [](L1Handle, int, int, L1Block* b) -> QuorError {
    g_written += b->size;
    // Touches just the last byte, so the measured cost is that of the queue and not of a consumer.
    // It needs a block of at least one byte, which both block sizes here satisfy.
    benchmark::DoNotOptimize(b->data[b->size - 1]);
    return 0;
  };
  f.AddStream = [](L1Handle, int, void*, int*) -> QuorError { return 0; };
  f.SetInfo = [](L1Handle, uint32_t, L1QueryValue*, int, uintptr_t) -> QuorError { return 0; };
  f.AddTitle = [](L1Handle, int*) -> QuorError { return 0; };
  f.SetTitle = [](L1Handle, int) -> QuorError { return 0; };
  return f;
}

constexpr L1ModuleFunctions kFunctions = MakeFunctions();
const L1ModuleEntry kEntry = {L1_MODULE_MKV_WRITE, &kInfo, &kFunctions};

void PushGigabyte(benchmark::State& state) {
  const bool separateAudio = state.range(0) != 0;
  // Static, so the list and its entries outlive this call, in case the registry keeps pointers to
  // them. The cast is there because the list takes pointers to non-const entries.
  static L1ModuleEntry* entries[] = {const_cast<L1ModuleEntry*>(&kEntry)};
  static const L2ModuleList list = {0, entries, nullptr, 1, 0};
  if (L2RegisterModules(&list) != 0) state.SkipWithError("registration failed");
  std::vector<uint8_t> video(kVideoBlock, 0x11);
  std::vector<uint8_t> audio(kAudioBlock, 0x22);
  for (auto _ : state) {
    L2Container* h = nullptr;
    L2CreateContainer(&h, L1_MODULE_MKV_WRITE, "out.null", nullptr);
    L2AddTitle(h);
    L2SetTitle(h, 0);
    L1VideoFormat v{};
    v.recordType = L1_VIDEO_FORMAT_TYPE;
    v.width = 320;
    v.height = 240;
    L1AudioFormat a{};
    a.recordType = L1_AUDIO_FORMAT_TYPE;
    // 4096 bytes times 25 blocks a second is 102400, which agrees with the 40 ms duration given to
    // each audio block.
    a.avgBytesPerSec = kAudioBlock * 25;
    a.blockAlign = 1;
    L2AddStream(h, L1_BLOCK_VIDEO, &v);
    L2AddStream(h, L1_BLOCK_AUDIO, &a);
    // With the argument at 1 this setting is made before the container and title are initialised;
    // with 0 it is not sent at all.
    if (separateAudio) {
      L1QueryValue fixed{};
      fixed.value.u8 = 1;
      L2SetInfo(h, VEK_QID_INTERLEAVE_AUD_STREAM_FIXED, &fixed, 0, 0);
    }
    L2InitContainer(h);
    L2InitTitle(h);
    g_written = 0;
    uint64_t queued = 0;
    int64_t videoTime = 0;
    int64_t audioTime = 0;
    bool videoEnded = false;
    bool audioEnded = false;
    // Each pass queues at most one block, for the stream the layer asks for, and then writes from
    // the queue. When no stream is offered the write still runs, so the queue can drain.
    for (;;) {
      int kind = 0;
      int number = -1;
      if (L2GetNextStream(h, &kind, &number) == 0) {
        L1Block block{};
        block.duration = kBlockDuration;
        if (kind == L1_BLOCK_VIDEO && !videoEnded) {
          // The total is tested before a block is queued, so it is overshot by less than one
          // block. Each stream is ended on its own turn, and the flags keep it from being ended
          // twice.
          if (queued >= kTotalBytes) {
            L2EndStream(h, kind, number);
            videoEnded = true;
          } else {
            // The same buffer serves every video block. Its contents never change, so blocks still
            // waiting in the queue stay correct even if they only point at it.
            block.data = video.data();
            block.size = kVideoBlock;
            block.time = videoTime;
            // The clock advances only when a block is queued, which keeps the stream's times free
            // of gaps.
            videoTime += kBlockDuration;
            L2WriteNextBlock(h, kind, number, &block);
            queued += kVideoBlock;
          }
        } else if (kind == L1_BLOCK_AUDIO && !audioEnded) {
          if (queued >= kTotalBytes) {
            L2EndStream(h, kind, number);
            audioEnded = true;
          } else {
            block.data = audio.data();
            block.size = kAudioBlock;
            block.time = audioTime;
            audioTime += kBlockDuration;
            L2WriteNextBlock(h, kind, number, &block);
            queued += kAudioBlock;
          }
        }
      }
      const QuorError w = L2WriteQueuedBlock(h);
      // Tested before the error check, so the normal end is not reported as a failed write.
      if (w == QUOR_ERR_EOF) break;
      if (w < 0) {
        state.SkipWithError("write failed");
        break;
      }
    }
    L2FinishTitle(h);
    L2CloseContainer(h);
    if (g_written != queued) state.SkipWithError("bytes were lost");
    // SetBytesProcessed replaces the earlier value, so this iteration's bytes are added to the
    // running total.
    state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(queued));
  }
}

BENCHMARK(PushGigabyte)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("separateAudio")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
