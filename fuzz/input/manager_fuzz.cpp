// Arbitrary bytes pushed in arbitrary block sizes through a parser manager: detection, the
// audio consumers, the ring (small sizes wrap often) and the end of the stream. The access
// units must tile the bytes from the first unit to the end and be readable out of the ring.
//
// Input layout: byte 0 picks the ring size, byte 1 the detection hint, whether blocks carry
// times and the input kind (elementary, program stream, or PCM with a format taken from
// bytes 2-4), bytes 2-9 are the repeating block sizes; the rest is the stream.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "input/manager/parser_manager.h"

namespace {

class Sink : public SPL::BaseNotify {
 public:
  void OnNotify(SPL::StreamStateHelper* source) override {
    if (auto* a = dynamic_cast<SPL::BaseEventParser<au_struct>*>(source->GetEvent())) {
      aus.push_back(*a->header);
    } else if (dynamic_cast<SPL::BaseEventParser<init_struct>*>(source->GetEvent())) {
      ++inits;
    }
  }
  std::vector<au_struct> aus;
  int inits = 0;
};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  const uint32_t ring = 4096 + static_cast<uint32_t>(data[0]) * 509;
  const uint32_t hint = (data[1] & 3) == 0 ? 0 : (data[1] & 3) == 1 ? kDetectAudio : kDetectVideo;
  const bool timed = data[1] & 4;
  uint32_t pieces[8];
  for (int i = 0; i < 8; ++i) pieces[i] = 1 + data[2 + i] * 7u;
  const uint8_t* bytes = data + 10;
  const size_t n = size - 10;

  Sink sink;
  vek_stream_settings_head settings{};
  vek_audio_format pcm{};
  if (data[1] & 8) {
    settings.input_format = 1;
  } else if (data[1] & 16) {
    settings.stream_type = 201 + (data[1] >> 5) % 3;
    pcm.channels = static_cast<uint16_t>(data[2] % 9);
    pcm.sample_rate = (data[3] & 1) ? 48000 : (data[3] & 2) ? 96000 : data[3] * 100u;
    pcm.bits_per_sample = data[4] % 3 == 0 ? 16 : data[4] % 3 == 1 ? 20 : 24;
    settings.format = &pcm;
  }
  CParserManager m(ring, kRingReserve, &sink, settings, kAUQueueCapacity);
  std::vector<uint8_t> out;
  size_t read = 0;
  uint64_t next = 0;
  auto drain = [&] {
    for (; read < sink.aus.size(); ++read) {
      const au_struct& au = sink.aus[read];
      if (read == 0) next = au.position;
      Check(au.position == next);
      next += au.size;
      out.resize(au.size);
      Check(au.size == 0 || m.ReadAUData(out.data(), au.size, au.position) == 0);
    }
  };
  size_t off = 0;
  int i = 0;
  // As the muxer does, detection is tried again only once the bytes have grown by half, so that
  // it stays linear in the bytes however small the blocks are.
  size_t retry_at = 0;
  while (off < n) {
    size_t k = pieces[i++ % 8];
    if (k > n - off) k = n - off;
    const int32_t free = m.GetFreeBytes();
    if (free <= 0) break;  // a stream that is never described fills its ring
    if (k > static_cast<size_t>(free)) k = static_cast<size_t>(free);
    vek_block_info b{};
    b.size = static_cast<int32_t>(k);
    b.pts_valid = timed ? 1 : 0;
    b.pts = static_cast<int64_t>(off) * 3;
    b.stop = b.pts + 100;
    if (m.PushInputData(&b, bytes + off) != b.size) break;
    off += k;
    if (sink.inits == 0) {
      if (off >= retry_at) {
        retry_at = off + off / 2 + 1;
        m.Initialize(hint);
      }
    } else {
      Check(m.ProcessInput(static_cast<int32_t>(data[1] >> 4) * 64) == 0);
    }
    drain();
  }
  Check(m.EndOfStream() == 0);
  drain();
  Check(sink.inits <= 1);
  if (!sink.aus.empty() && off == n) Check(next == n);
  return 0;
}
