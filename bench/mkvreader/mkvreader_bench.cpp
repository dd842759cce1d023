// Reading a 1 GB Matroska file block by block through layer 2 (the Matroska read module), and
// the same file through ffprobe -show_packets and mkvextract for comparison. The file is made
// when the benchmark starts (in TMPDIR) and removed at exit: 40 KiB video frames at 25 per
// second and EBML-laced audio blocks of 8 frames, one Cluster per second.
//
// Seeking: a two-hour file with Cues (one Cluster per second, a key frame every 12 frames,
// one CuePoint per key frame) is made the same way; seeks to random times count the bytes the
// reader reads through its stream layer, for the first seek (which parses the Cues) and for
// every later one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/l2_api.h"
#include "framework/query_ids.h"
#include "matroska/reader/mkv_file_reader.h"

namespace {

constexpr uint64_t kTotalBytes = 1ull << 30;
constexpr uint32_t kVideoFrame = 40 * 1024;
// Eight of these go into one laced block, 6144 bytes of audio.
constexpr uint32_t kAudioFrame = 768;

using Bytes = std::vector<uint8_t>;

// Element IDs already contain their own length marker, so they are written as they stand without
// leading zero bytes: 0xA3 takes one byte, 0x1A45DFA3 four.
void PutId(Bytes* b, uint32_t id) {
  int shift = 24;
  while (shift > 0 && (id >> shift) == 0) shift -= 8;
  for (; shift >= 0; shift -= 8) b->push_back(static_cast<uint8_t>(id >> shift));
}
// Writes a size in the 8-byte form: the marker 01, then 56 bits of value, high byte first. 768
// becomes 01 00 00 00 00 00 03 00. The fixed width keeps every offset easy to work out.
void PutSize8(Bytes* b, uint64_t size) {
  b->push_back(0x01);
  for (int shift = 48; shift >= 0; shift -= 8) b->push_back(static_cast<uint8_t>(size >> shift));
}
// Wraps a finished payload, so nested elements are built from the inside out and each size is
// known when its header is written.
Bytes El(uint32_t id, const Bytes& payload) {
  Bytes b;
  PutId(&b, id);
  PutSize8(&b, payload.size());
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
// Always stores 8 bytes, leading zeros included, which EBML permits. SeekFile relies on this width
// when it overwrites a position in place.
Bytes UInt(uint32_t id, uint64_t v) {
  Bytes p;
  for (int shift = 56; shift >= 0; shift -= 8) p.push_back(static_cast<uint8_t>(v >> shift));
  return El(id, p);
}
Bytes Str(uint32_t id, const std::string& s) {
  return El(id, Bytes(s.begin(), s.end()));
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Also serves as the mark that the file has been made: once it is set, File returns it without
// writing again.
std::string g_path;

void RemoveFile() {
  if (!g_path.empty()) std::remove(g_path.c_str());
}

const std::string& File() {
  if (!g_path.empty()) return g_path;
  const char* tmp = std::getenv("TMPDIR");
  g_path = std::string(tmp ? tmp : "/tmp") + "/vekmux-mkvreader-bench.mkv";
  // Registered before anything is written, so a partly written file is removed as well. g_path was
  // constructed earlier, so it is still alive when the handler runs.
  std::atexit(RemoveFile);
  FILE* f = std::fopen(g_path.c_str(), "wb");
  if (!f) return g_path;
  const Bytes ebml =
      El(0x1A45DFA3,
         Cat({UInt(0x4286, 1), Str(0x4282, "matroska"), UInt(0x4287, 4), UInt(0x4285, 2)}));
  // The timestamp scale of 1000000 ns makes Cluster and block times count in milliseconds.
  const Bytes info = El(0x1549A966, Cat({UInt(0x2AD7B1, 1000000), Str(0x4D80, "bench")}));
  const Bytes tracks =
      El(0x1654AE6B, Cat({El(0xAE, Cat({UInt(0xD7, 1), UInt(0x73C5, 1), UInt(0x83, 1),
                                        Str(0x86, "V_MPEG2"), UInt(0x23E383, 40000000),
                                        El(0xE0, Cat({UInt(0xB0, 1920), UInt(0xBA, 1080)}))})),
                          El(0xAE, Cat({UInt(0xD7, 2), UInt(0x73C5, 2), UInt(0x83, 2),
                                        Str(0x86, "A_AC3"), UInt(0x23E383, 32000000)}))}));
  std::fwrite(ebml.data(), 1, ebml.size(), f);
  // Segment ID, then 01 and seven FF bytes, the reserved form for an unknown size. The header
  // therefore needs no patching once the Clusters are written.
  Bytes segmentHead = {0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::fwrite(segmentHead.data(), 1, segmentHead.size(), f);
  std::fwrite(info.data(), 1, info.size(), f);
  std::fwrite(tracks.data(), 1, tracks.size(), f);
  Bytes video(kVideoFrame, 0x11), audio(kAudioFrame * 8, 0x22);
  uint64_t written = 0;
  // The total is tested between Clusters, so the last one is always whole. A Cluster comes to
  // 1055184 bytes, so 1018 of them are needed to pass 1 GiB, about 17 minutes of material.
  for (uint64_t second = 0; written < kTotalBytes; ++second) {
    Bytes cluster = UInt(0xE7, second * 1000);
    for (int i = 0; i < 25; ++i) {
      // Block times are relative to their Cluster and stored as signed 16-bit values; the largest
      // here is 960.
      const uint16_t tc = static_cast<uint16_t>(i * 40);
      Bytes block = Cat({{0x81, static_cast<uint8_t>(tc >> 8), static_cast<uint8_t>(tc),
                          static_cast<uint8_t>(i == 0 ? 0x80 : 0x00)},
                         video});
      cluster = Cat({cluster, El(0xA3, block)});
      // True for frames 0, 6, 12, 18 and 24, which gives five audio blocks per Cluster.
      if (i % 6 == 0) {
        // In the block header below, 86 is the key frame bit plus EBML lacing, and 07 is the frame
        // count less one. 43 00 is a two-byte size, 0x4000 as marker plus 768. Each BF is a
        // one-byte signed difference, stored with 63 added, so 63 means zero. The eighth size is
        // not written: it is whatever remains of the block.
        const uint16_t at = static_cast<uint16_t>(i * 40);
        // EBML lacing: first size, then six differences of zero.
        Bytes lace = Cat({{0x82, static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at), 0x86, 0x07,
                           0x43, 0x00, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF},
                          audio});
        cluster = Cat({cluster, El(0xA3, lace)});
      }
    }
    const Bytes c = El(0x1F43B675, cluster);
    std::fwrite(c.data(), 1, c.size(), f);
    written += c.size();
  }
  std::fclose(f);
  return g_path;
}

// The file is made before the timed loop, while opening, reading to the end and closing are all
// inside it.
void ReadThroughLayer2(benchmark::State& state) {
  const std::string& path = File();
  // Far larger than the biggest frame, 40 KiB, or a whole laced block.
  std::vector<uint8_t> buffer(1 << 20);
  uint64_t bytes = 0, blocks = 0;
  for (auto _ : state) {
    if (L2Init(nullptr) != QUOR_OK) state.SkipWithError("L2Init");
    L2Container* h = nullptr;
    if (L2OpenContainer(&h, path.c_str(), nullptr) != QUOR_OK || L2SetTitleDirect(h, 0) != 0) {
      state.SkipWithError("open");
      break;
    }
    // Both tracks are activated before the first read. Type 2 is the video one: the seek benchmark
    // uses it on a file that has no other track.
    L2SetTitleActiveStream(h, 1, 0, 1);
    L2SetTitleActiveStream(h, 2, 0, 1);
    for (;;) {
      L1Block b{};
      b.data = buffer.data();
      b.bufferSize = static_cast<uint32_t>(buffer.size());
      int type = 0, stream = 0;
      // Any result but QUOR_OK ends the pass, the end of the file included.
      if (L2ReadNextBlock(h, &type, &stream, &b, 0) != QUOR_OK) break;
      bytes += b.size;
      ++blocks;
      benchmark::DoNotOptimize(b.data[0]);
    }
    L2CloseContainerDirect(h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  // bytes and blocks add up over all iterations, so the count is divided to give blocks per pass.
  state.counters["blocks"] = static_cast<double>(blocks) / state.iterations();
}

// A command over the file, timed by the clock around it.
void Tool(benchmark::State& state, const std::string& command) {
  const std::string& path = File();
  // Looks up just the first word of the command, so a missing tool skips the benchmark instead of
  // failing in the timed loop.
  if (std::system(("command -v " + command.substr(0, command.find(' ')) + " >/dev/null").c_str()) !=
      0) {
    state.SkipWithError("tool not installed");
    return;
  }
  std::string cmd = command;
  // Replaces every FILE, also where it is the start of a longer name: FILE.video becomes the path
  // with .video added.
  for (size_t at = cmd.find("FILE"); at != std::string::npos; at = cmd.find("FILE", at))
    cmd.replace(at, 4, path);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = std::system(cmd.c_str());
    const auto t1 = std::chrono::steady_clock::now();
    if (rc != 0) state.SkipWithError("tool failed");
    // Takes effect because the two tool benchmarks are registered with UseManualTime. The measured
    // span includes starting the shell and the tool.
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(kTotalBytes) * state.iterations());
}

void Ffprobe(benchmark::State& state) {
  Tool(state, "ffprobe -v error -show_packets -of compact FILE >/dev/null");
}
void Mkvextract(benchmark::State& state) {
  Tool(
      state,
      "mkvextract FILE tracks 0:FILE.video 1:FILE.audio >/dev/null && rm -f FILE.video FILE.audio");
}

// ---- seeking ------------------------------------------------------------------------------

constexpr uint64_t kSeekSeconds = 2 * 3600;
// Small frames keep two hours of video manageable: 180000 blocks of 513 bytes with their headers,
// about 92 MB.
constexpr uint32_t kSeekFrame = 500;
std::string g_seekPath;

void RemoveSeekFile() {
  if (!g_seekPath.empty()) std::remove(g_seekPath.c_str());
}

// Writes the file front to back and remembers each Cluster's position for the Cues, which come
// last. The SeekHead at the front is then patched to point at them, so a reader can find the Cues
// without scanning the Clusters.
const std::string& SeekFile() {
  if (!g_seekPath.empty()) return g_seekPath;
  const char* tmp = std::getenv("TMPDIR");
  g_seekPath = std::string(tmp ? tmp : "/tmp") + "/vekmux-mkvreader-seek-bench.mkv";
  std::atexit(RemoveSeekFile);
  FILE* f = std::fopen(g_seekPath.c_str(), "wb");
  if (!f) return g_seekPath;
  const Bytes ebml =
      El(0x1A45DFA3,
         Cat({UInt(0x4286, 1), Str(0x4282, "matroska"), UInt(0x4287, 4), UInt(0x4285, 2)}));
  std::fwrite(ebml.data(), 1, ebml.size(), f);
  const Bytes segmentHead = {0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xFF, 0xFF};
  std::fwrite(segmentHead.data(), 1, segmentHead.size(), f);
  // Positions in the SeekHead and the Cues count from the first byte after the Segment header, so
  // this offset is subtracted from file positions below.
  const long segmentData = std::ftell(f);
  // SeekHead first, its Cues position patched at the end.
  const Bytes seekHead =
      El(0x114D9B74, El(0x4DBB, Cat({El(0x53AB, {0x1C, 0x53, 0xBB, 0x6B}), UInt(0x53AC, 0)})));
  std::fwrite(seekHead.data(), 1, seekHead.size(), f);
  // The position is the last element of the SeekHead and its payload is 8 bytes, so it begins 8
  // bytes before the current end. Anything added after it in the SeekHead would break this.
  const long cuesPositionAt = std::ftell(f) - 8;
  const Bytes info = El(0x1549A966, Cat({UInt(0x2AD7B1, 1000000), Str(0x4D80, "bench")}));
  const Bytes tracks = El(
      0x1654AE6B, El(0xAE, Cat({UInt(0xD7, 1), UInt(0x73C5, 1), UInt(0x83, 1), Str(0x86, "V_MPEG2"),
                                UInt(0x23E383, 40000000),
                                El(0xE0, Cat({UInt(0xB0, 320), UInt(0xBA, 240)}))})));
  std::fwrite(info.data(), 1, info.size(), f);
  std::fwrite(tracks.data(), 1, tracks.size(), f);
  Bytes cues;
  const Bytes video(kSeekFrame, 0x33);
  for (uint64_t second = 0; second < kSeekSeconds; ++second) {
    // Has to be taken before the Cluster is written, since a cue points at the Cluster's first
    // byte.
    const uint64_t clusterAt = static_cast<uint64_t>(std::ftell(f) - segmentData);
    Bytes cluster = UInt(0xE7, second * 1000);
    for (int i = 0; i < 25; ++i) {
      const uint16_t tc = static_cast<uint16_t>(i * 40);
      // Counts frames over the whole file. As 25 is no multiple of 12, key frames drift within the
      // Clusters: frames 0, 12 and 24 in the first, 11 and 23 in the second. A Cluster so gets two
      // or three cues, and the file 15000.
      const bool key = (second * 25 + i) % 12 == 0;
      Bytes block = {0x81, static_cast<uint8_t>(tc >> 8), static_cast<uint8_t>(tc),
                     static_cast<uint8_t>(key ? 0x80 : 0x00)};
      block.insert(block.end(), video.begin(), video.end());
      cluster = Cat({cluster, El(0xA3, block)});
      if (key)
        cues = Cat({cues, El(0xBB, Cat({UInt(0xB3, second * 1000 + tc),
                                        El(0xB7, Cat({UInt(0xF7, 1), UInt(0xF1, clusterAt)}))}))});
    }
    const Bytes c = El(0x1F43B675, cluster);
    std::fwrite(c.data(), 1, c.size(), f);
  }
  const uint64_t cuesAt = static_cast<uint64_t>(std::ftell(f) - segmentData);
  const Bytes cuesElement = El(0x1C53BB6B, cues);
  std::fwrite(cuesElement.data(), 1, cuesElement.size(), f);
  std::fseek(f, cuesPositionAt, SEEK_SET);
  uint8_t be[8];
  // Big-endian, the byte order of EBML integers; i = 0 takes the top byte with a shift of 56.
  for (int i = 0; i < 8; ++i) be[i] = static_cast<uint8_t>(cuesAt >> (56 - 8 * i));
  std::fwrite(be, 1, 8, f);
  std::fclose(f);
  return g_seekPath;
}

// The bytes the reader's stream layer hands out.
uint64_t g_bytesRead = 0;
// The stream's own transfer function, saved before CountingTransfer takes its place. It must be
// set first, because the wrapper calls through it.
QuorError (*g_transfer)(QuorStream*, void*, uint32_t, uint32_t*) = nullptr;
QuorError CountingTransfer(QuorStream* s, void* buffer, uint32_t size, uint32_t* count) {
  // A local count is passed on, so bytes are added up even when the caller gives no count pointer.
  uint32_t n = 0;
  const QuorError rc = g_transfer(s, buffer, size, &n);
  g_bytesRead += n;
  if (count) *count = n;
  return rc;
}

void SeekWithCues(benchmark::State& state) {
  const std::string& path = SeekFile();
  MkvFileReader* r = nullptr;
  if (MkvFileReaderOpen(&r, path.c_str(), nullptr, 0, 0) != QUOR_OK ||
      MkvFileReaderSelectTitle(r, 0) != QUOR_OK ||
      MkvFileReaderSetStreamActive(r, 2, 0, 1) != QUOR_OK) {
    state.SkipWithError("open");
    if (r) MkvFileReaderClose(r);
    return;
  }
  // Swapped in once the reader is open and its stream active, so only transfers from here on are
  // counted.
  g_transfer = r->input->transfer;
  r->input->transfer = CountingTransfer;
  std::vector<uint8_t> buffer(1 << 16);
  // The fixed seed gives the same series of seek targets in every run, which makes the byte counts
  // comparable.
  uint64_t seed = 12345, seeks = 0, seekBytes = 0, blockBytes = 0, maxSeek = 0, first = 0;
  bool firstDone = false;
  for (auto _ : state) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // Drops the weak low bits of the generator, then reduces to the two hours in 100 ns units: 0
    // up to, but not including, 72000000000.
    int64_t t = static_cast<int64_t>((seed >> 11) % (kSeekSeconds * 10000000));
    g_bytesRead = 0;
    if (MkvFileReaderSetPosition(r, 2, 0, &t) != QUOR_OK) state.SkipWithError("seek");
    // Taken between the seek and the read, so the cost of finding the place and that of fetching
    // the first block are reported apart.
    const uint64_t s = g_bytesRead;
    L1Block b{};
    b.data = buffer.data();
    b.bufferSize = static_cast<uint32_t>(buffer.size());
    int type = 0, stream = 0;
    // The first block after a seek must carry flag 0x10; without it the seek counts as failed even
    // when the read succeeded.
    if (MkvFileReaderReadNextBlock(r, &type, &stream, &b) != QUOR_OK || !(b.flags & 0x10))
      state.SkipWithError("read");
    // Kept out of the averages and the maximum, which one large first value would distort.
    if (!firstDone) {
      first = s;
      firstDone = true;
      continue;
    }
    ++seeks;
    seekBytes += s;
    blockBytes += g_bytesRead - s;
    maxSeek = std::max(maxSeek, s);
  }
  MkvFileReaderClose(r);
  state.counters["first_seek_bytes"] = static_cast<double>(first);
  // The guard avoids dividing by zero when no seek beyond the first was made.
  state.counters["seek_bytes"] = seeks ? static_cast<double>(seekBytes) / seeks : 0;
  state.counters["max_seek_bytes"] = static_cast<double>(maxSeek);
  state.counters["first_block_bytes"] = seeks ? static_cast<double>(blockBytes) / seeks : 0;
}

// One first seek plus 2000 that enter the averages.
BENCHMARK(SeekWithCues)->Unit(benchmark::kMicrosecond)->Iterations(2001);
BENCHMARK(ReadThroughLayer2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Ffprobe)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(Mkvextract)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
