// 100 MB of ADTS AAC and of AC-3 pushed through a parser manager in 4096-byte blocks, the
// way the muxer drives it: push, parse, copy every access unit's payload out.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "input/manager/parser_manager.h"

namespace {

// Packs values into bytes from the most significant bit down. bit_ is the next free position in
// the last byte, and 0 means that a new byte has to be started. Put(0xFFF, 12) leaves FF F0 with
// bit_ at 4, so the next Put fills the low half of the second byte.
class BitWriter {
 public:
  void Put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bit_ == 0) bytes_.push_back(0);
      if ((v >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> bit_);
      bit_ = (bit_ + 1) & 7;
    }
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int bit_ = 0;
};

// Fixed seed, so repeated runs with the same order of streams see the same payload. The state
// carries on from one stream to the next.
uint32_t g_seed = 12345;
uint8_t NextByte() {
  g_seed = g_seed * 1103515245u + 12345u;
  // Takes bits 16 to 23, because the low bits of this kind of generator repeat after very short
  // periods.
  return static_cast<uint8_t>(g_seed >> 16);
}

// The fields add up to 56 bits, exactly 7 header bytes, which is why the payload loop starts at 7.
// length counts the header too, so it must be at least 7 and fit in 13 bits.
void AppendAdts(std::vector<uint8_t>& out, uint32_t length) {
  BitWriter b;
  b.Put(0xFFF, 12);
  b.Put(0, 1);
  b.Put(0, 2);
  // Set to say that no checksum follows; otherwise the header would be 9 bytes long.
  b.Put(1, 1);
  b.Put(1, 2);
  b.Put(3, 4);  // 48 kHz
  b.Put(0, 1);
  b.Put(2, 3);
  b.Put(0, 4);
  b.Put(length, 13);
  b.Put(0x7FF, 11);
  b.Put(0, 2);
  out.insert(out.end(), b.bytes().begin(), b.bytes().end());
  for (uint32_t i = 7; i < length; ++i) out.push_back(NextByte());
}

void AppendAc3(std::vector<uint8_t>& out) {
  BitWriter b;
  b.Put(0x0B77, 16);
  b.Put(0x1234, 16);
  b.Put(0, 2);   // 48 kHz
  b.Put(28, 6);  // 384 kbit/s: 1536 bytes
  b.Put(8, 5);
  b.Put(0, 3);
  // Channel mode 2 is the one that is followed by a two-bit surround field, hence the next Put.
  b.Put(2, 3);
  b.Put(0, 2);
  b.Put(0, 1);
  b.Put(27, 5);
  b.Put(0, 2);
  out.insert(out.end(), b.bytes().begin(), b.bytes().end());
  // The fields above fill 61 bits, so 8 bytes. The frame's start is worked out from them, since
  // out already holds earlier frames and the padding to 1536 has to count from this one.
  const size_t start = out.size() - b.bytes().size();
  while (out.size() < start + 1536) out.push_back(NextByte());
}

// Builds the stream on first use and keeps it for the whole process. Run calls it before its timed
// loop, so making the data is not measured.
const std::vector<uint8_t>& Stream(bool ac3) {
  static std::vector<uint8_t> aac, ac3s;
  std::vector<uint8_t>& s = ac3 ? ac3s : aac;
  if (s.empty()) {
    // The last frame can pass 100 MiB by less than its own size, so 101 MiB avoids any
    // reallocation.
    s.reserve(101 << 20);
    uint32_t k = 0;
    while (s.size() < (100u << 20)) {
      if (ac3) {
        AppendAc3(s);
      } else {
        // Lengths run 300, 337 and so on up to 781, then wrap to 318. As 37 and 500 share no
        // factor, all 500 lengths from 300 to 799 occur before one repeats.
        AppendAdts(s, 300 + (k++ * 37) % 500);
      }
    }
  }
  return s;
}

class Sink : public SPL::BaseNotify {
 public:
  void OnNotify(SPL::StreamStateHelper* source) override {
    if (auto* a = dynamic_cast<SPL::BaseEventParser<au_struct>*>(source->GetEvent())) {
      sizes.push_back(a->header->size);
    } else if (dynamic_cast<SPL::BaseEventParser<init_struct>*>(source->GetEvent())) {
      described = true;
    }
  }
  std::vector<uint32_t> sizes;
  bool described = false;
};

void Run(benchmark::State& state, bool ac3) {
  const std::vector<uint8_t>& bytes = Stream(ac3);
  std::vector<uint8_t> out(1 << 16);
  size_t units = 0;
  for (auto _ : state) {
    Sink sink;
    CParserManager m(kRingSizeAudio, kRingReserve, &sink, vek_stream_settings_head{},
                     kAUQueueCapacity);
    size_t read = 0;
    for (size_t off = 0; off < bytes.size(); off += 4096) {
      vek_block_info b{};
      // The AC-3 stream is 68267 frames, 104858112 bytes, so its last block holds only 512.
      b.size = static_cast<int32_t>(std::min<size_t>(4096, bytes.size() - off));
      if (m.PushInputData(&b, bytes.data() + off) != b.size) {
        state.SkipWithError("push refused");
        return;
      }
      // Blocks go through Initialize until the sink has seen the stream description, and through
      // ProcessInput from then on.
      if (!sink.described) {
        m.Initialize(kDetectAudio);
      } else {
        m.ProcessInput(0);
      }
      // read persists across blocks, so each published unit is copied out once and in order.
      for (; read < sink.sizes.size(); ++read) m.ReadAUData(out.data(), sink.sizes[read], 0);
    }
    m.EndOfStream();
    // Ending the stream can publish units that were still pending, so the sink is drained once
    // more.
    for (; read < sink.sizes.size(); ++read) m.ReadAUData(out.data(), sink.sizes[read], 0);
    units = read;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["units"] = static_cast<double>(units);
}

void BM_ParserManagerAac(benchmark::State& state) {
  Run(state, false);
}
void BM_ParserManagerAc3(benchmark::State& state) {
  Run(state, true);
}
BENCHMARK(BM_ParserManagerAac)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParserManagerAc3)->Unit(benchmark::kMillisecond);

}  // namespace
