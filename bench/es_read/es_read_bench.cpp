// Read throughput of the elementary-stream read modules: a 100 MB file of each kind, in the
// page cache, read block by block from open to the end through the module's table (scan and
// format answer included for the audio readers). MB/s = file bytes per second.
//  - Ac3Read: 448 kbit/s syncframes (1792 bytes);
//  - Mp3Read: MPEG-1 layer III frames of varying bit rate (417 to 835 bytes);
//  - Mp3ReadConstant: the same at 128 kbit/s throughout (the scan walks the whole file);
//  - AvcRead: 25-picture groups of one IDR picture (20 KB) and 24 P pictures (5 KB).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "framework/modules/ac3_read_module.h"
#include "framework/modules/avc_read_module.h"
#include "framework/modules/mp3_read_module.h"
#include "framework/query_ids.h"

namespace {

// Generates synthetic AC-3, MP3 and H.264 files and times reading them through the modules'
// function tables. Each file is built in memory up to at least this size, written once under /tmp
// on first use and kept in a function-local static, so later calls reuse it. The benchmark
// functions obtain the path before ReadAll starts its timed loop, which keeps generation out of
// the figures. Seeds are fixed, so every run reads the same bytes.
constexpr size_t kSize = 100u * 1000 * 1000;

using Bytes = std::vector<uint8_t>;

// With noZero set, a zero byte becomes 1. H.264 start codes need consecutive zero bytes, so none
// can arise inside the filler.
void AppendRandom(Bytes& b, size_t n, std::mt19937& gen, bool noZero) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = static_cast<uint8_t>(gen());
    if (noZero && c == 0) c = 1;
    b.push_back(c);
  }
}

std::vector<std::string>& Files() {
  static std::vector<std::string> files;
  return files;
}

void RemoveFiles() {
  for (const std::string& f : Files()) std::remove(f.c_str());
}

// Writes the bytes to a file that is removed at exit.
std::string WriteFile(const char* ext, const Bytes& b) {
  // The call to Files() constructs the static vector before atexit registers RemoveFiles. Exit
  // work runs in reverse order, so the removal happens while the vector still exists.
  if (Files().empty()) std::atexit(RemoveFiles);
  // The process id separates concurrent runs and the running count separates files of one run, as
  // in vek-bench-1234-0.ac3 followed by vek-bench-1234-1.mp3.
  const std::string path =
      "/tmp/vek-bench-" + std::to_string(getpid()) + "-" + std::to_string(Files().size()) + ext;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return path;
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
  Files().push_back(path);
  return path;
}

const std::string& Ac3File() {
  static const std::string path = [] {
    Bytes b;
    b.reserve(kSize + 4096);
    std::mt19937 gen(1);
    // Whole frames are appended until the limit is reached, so the file ends on a frame boundary:
    // 55804 frames of 1792 bytes make 100000768 bytes, within the spare 4096 reserved.
    while (b.size() < kSize) {
      const uint8_t header[7] = {0x0B, 0x77, 0x12, 0x34, 30, 0x40, 0xF9};
      b.insert(b.end(), header, header + 7);
      AppendRandom(b, 1792 - 7, gen, false);
    }
    return WriteFile(".ac3", b);
  }();
  return path;
}

std::string Mp3Stream(bool varying);

// Both files are made on the first call, whichever one is asked for.
const std::string& Mp3File(bool varying) {
  static const std::string constant = Mp3Stream(false);
  static const std::string varied = Mp3Stream(true);
  return varying ? varied : constant;
}

std::string Mp3Stream(bool varying) {
  {
    Bytes b;
    b.reserve(kSize + 4096);
    std::mt19937 gen(2);
    uint8_t index = 9;
    while (b.size() < kSize) {
      const uint8_t header[4] = {0xFF, 0xFB, static_cast<uint8_t>(index << 4), 0x00};
      Mp3FrameHeader h;
      Mp3ParseFrameHeader(header, &h);
      b.insert(b.end(), header, header + 4);
      // The filler length comes from the parsed header, so the next header lands exactly where
      // this frame ends: a 417-byte frame gets 413 random bytes after its 4 header bytes.
      AppendRandom(b, Mp3FrameSize(h) - 4, gen, false);
      // Cycles 9, 10, 11, 12, 13 and back to 9, giving a different bit rate in each successive
      // frame. Without varying it stays at 9, the 128 kbit/s case.
      if (varying) index = index == 13 ? 9 : index + 1;
    }
    return WriteFile(".mp3", b);
  }
}

const std::string& AvcFile() {
  static const std::string path = [] {
    // The parameter sets and slice-header starts of a libx264 320x240 stream.
    const Bytes sps = {0x67, 0x64, 0x00, 0x0d, 0xac, 0xd9, 0x41, 0x41, 0xfb, 0x01, 0x10, 0x00,
                       0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xf1, 0x42, 0x99,
                       0x60};
    const Bytes pps = {0x68, 0xea, 0xe3, 0xcb, 0x22, 0xc0};
    const Bytes idr = {0x65, 0x88, 0x84, 0x01, 0x7f, 0xd4, 0x57, 0x6d, 0x7d, 0xda, 0x78, 0x15};
    const Bytes p = {0x41, 0x9a, 0x24, 0x6c, 0x57, 0xb6, 0x66, 0xb7, 0xbf, 0xcb, 0x49, 0xa2};
    const uint8_t start[4] = {0, 0, 0, 1};
    Bytes b;
    b.reserve(kSize + 65536);
    std::mt19937 gen(3);
    for (int picture = 0; b.size() < kSize; ++picture) {
      // A group opens with both parameter sets and the IDR slice, each behind its own start code.
      // The filler then extends the IDR slice, the last unit added: 55 bytes of start codes and
      // headers plus 20000 make 20055. The size is tested before every picture, so the last group
      // may be cut short.
      if (picture % 25 == 0) {
        for (const Bytes* n : {&sps, &pps, &idr}) {
          b.insert(b.end(), start, start + 4);
          b.insert(b.end(), n->begin(), n->end());
        }
        AppendRandom(b, 20000, gen, true);
      } else {
        b.insert(b.end(), start, start + 4);
        b.insert(b.end(), p.begin(), p.end());
        AppendRandom(b, 5000, gen, true);
      }
    }
    return WriteFile(".264", b);
  }();
  return path;
}

// The calls follow the order open, select title, activate stream, read to the end, close, and the
// whole sequence is timed in each iteration. The 1 MiB buffer is shared by all reads, so a block's
// data lasts only until the next one.
void ReadAll(benchmark::State& state, const L1ModuleDescriptor& module, int blockType,
             const std::string& path) {
  const L1ModuleFunctions& m = *module.entry.functions;
  Bytes buffer(1u << 20);
  int64_t blocks = 0;
  for (auto _ : state) {
    L1Handle h = nullptr;
    if (m.OpenContainer(&h, path.c_str(), nullptr) != 0) {
      state.SkipWithError("open failed");
      return;
    }
    m.SetTitle(h, 0);
    m.SetTitleActiveStream(h, blockType, 0, 1);
    if (blockType == L1_BLOCK_AUDIO) {
      L1AudioFormat f{};
      L1QueryValue v{0, sizeof f, {&f}};
      // Asking for the format is part of the measured work for audio; the answer itself is not
      // used.
      m.GetInfo(h, VEK_QID_AUD_STREAM_FORMAT, &v, 0);
    }
    for (;;) {
      // A fresh block is set up for every read, so no field left from the previous block is passed
      // back in.
      L1Block block{};
      block.data = buffer.data();
      block.bufferSize = static_cast<uint32_t>(buffer.size());
      int type = 0;
      int stream = 0;
      // Any non-zero result ends the pass, an error as much as the end of the file. The blocks
      // counter is what shows a pass that stopped early.
      if (m.ReadNextBlock(h, &type, &stream, &block) != 0) break;
      ++blocks;
      benchmark::DoNotOptimize(block.size);
    }
    m.CloseContainer(h);
  }
  // Counts the nominal size for each pass; the files exceed it by less than one frame or picture.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
  state.counters["blocks"] = static_cast<double>(blocks) / static_cast<double>(state.iterations());
}

void Ac3Read(benchmark::State& state) {
  ReadAll(state, Ac3ReadModule, L1_BLOCK_AUDIO, Ac3File());
}
void Mp3Read(benchmark::State& state) {
  ReadAll(state, Mp3ReadModule, L1_BLOCK_AUDIO, Mp3File(true));
}
void Mp3ReadConstant(benchmark::State& state) {
  ReadAll(state, Mp3ReadModule, L1_BLOCK_AUDIO, Mp3File(false));
}
void AvcRead(benchmark::State& state) {
  ReadAll(state, AvcReadModule, L1_BLOCK_VIDEO, AvcFile());
}

// The iteration count is fixed at three, so each benchmark makes three full passes over its file
// regardless of speed.
BENCHMARK(Ac3Read)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Mp3Read)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Mp3ReadConstant)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(AvcRead)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
