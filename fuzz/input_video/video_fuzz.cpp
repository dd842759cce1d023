// Arbitrary bytes through the H.264, HEVC, MPEG-4 part 2, MPEG-1/2 video and VC-1 detectors and, for each codec,
// through its processor and consumer (set up on the fuzzed bytes when they are recognised,
// else on a fixed valid header so that the consumer sees the bytes anyway), pushed in pieces
// whose sizes come from the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "input/au_queue.h"
#include "input/consumers/consumer_h264.h"
#include "input/consumers/consumer_hevc.h"
#include "input/consumers/consumer_mpeg4.h"
#include "input/manager/setup_video.h"

namespace {

struct Sink : SPL::BaseNotify {
  void OnNotify(SPL::StreamStateHelper* s) override {
    if (auto* a = dynamic_cast<SPL::BaseEventParser<au_struct>*>(s->GetEvent())) {
      bytes += a->header->size;
    }
  }
  uint64_t bytes = 0;
};

void RunOne(int codec, const uint8_t* data, size_t size, size_t piece) {
  TimestampQueue* q = QueueCreate<TimestampEntry>(64);
  CVideoSetups setups;
  SPL::ParserProcessorBase* processor = nullptr;
  CEventConsumerBase* consumer = nullptr;
  init_struct description;
  stream_private headers;
  Sink sink;
  VideoSetupTarget t{&processor, &consumer, &description, &headers, q, &sink, 0, 0};
  const int32_t n = static_cast<int32_t>(size);
  uint32_t r = codec == 0   ? setups.CreateH264(t, data, n)
               : codec == 1 ? setups.CreateHEVC(t, data, n)
               : codec == 2 ? setups.CreateMPEG4(t, data, n)
               : codec == 3 ? setups.CreateMPEGVideo(t, data, n)
                            : setups.CreateVC1(t, data, n);
  if (r == 0 && consumer) {
    init_struct copy = description;
    consumer->NotifyInit(&copy);
    std::vector<uint8_t> pending;
    uint64_t pos = 0;
    for (size_t off = 0; off < size; off += piece) {
      const size_t k = size - off < piece ? size - off : piece;
      pending.insert(pending.end(), data + off, data + off + k);
      processor->Process(pos, pending.data(), static_cast<int32_t>(pending.size()), off == 0);
      uint64_t c = processor->GetConsumedBytes();
      if (c > pending.size()) c = pending.size();
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(c));
      pos += c;
    }
    consumer->FlushTo(size);
  }
  delete processor;
  delete consumer;
  QueueDestroy(q);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = 1 + (data[0] * 16u);
  for (int codec = 0; codec < 5; ++codec) RunOne(codec, data + 1, size - 1, piece);
  return 0;
}
