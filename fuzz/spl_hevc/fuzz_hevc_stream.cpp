// A byte stream through HEVC detection and through the scan cycle of the parser chain
// (scanner, consumer, stream with a listener that reads every header), in pieces whose
// sizes come from the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "spl/hevc/hevc_detector.h"
#include "spl/hevc/hevc_parser.h"

namespace {

struct Reader : SPL::BaseNotify {
  uint64_t sum = 0;
  void OnNotify(SPL::StreamStateHelper* source) override {
    SPL::BaseEvent* ev = source->GetEvent();
    if (auto* e = dynamic_cast<SPL_HEVC::SliceEvent*>(ev))
      sum += e->header->slice_pic_order_cnt_lsb;
    if (auto* e = dynamic_cast<SPL_HEVC::SPSEvent*>(ev))
      sum += e->header->pic_width_in_luma_samples;
    if (auto* e = dynamic_cast<SPL_HEVC::VPSEvent*>(ev)) sum += e->header->hrdParameters.size();
    if (auto* e = dynamic_cast<SPL_HEVC::PPSEvent*>(ev))
      sum += e->header->column_width_minus1.size();
  }
};

void RunChain(const uint8_t* data, size_t size, size_t piece) {
  SPL_HEVC::HEVCParser parser;
  SPL_HEVC::HEVCParserConsumer consumer;
  SPL_HEVC::HEVCStream stream;
  Reader reader;
  stream.Subscribe(&reader);
  std::vector<uint8_t> pending;
  uint64_t pendingPos = 0, owed = 0;
  for (size_t off = 0; off < size; off += piece) {
    size_t n = std::min(piece, size - off);
    pending.insert(pending.end(), data + off, data + off + n);
    uint32_t total = static_cast<uint32_t>(pending.size());
    uint32_t skip = static_cast<uint32_t>(std::min<uint64_t>(owed, total));
    owed -= skip;
    const uint8_t* base = pending.data() + skip;
    parser.SetBuffer(base, total - skip);
    while (const uint8_t* hit = parser.FindNextSync()) {
      SPL::BaseEvent* ev =
          consumer.OnSync(pendingPos + (hit - pending.data()), hit, parser.GetUnitSize());
      if (!ev) continue;
      if (dynamic_cast<SPL::NeedMoreDataEvent*>(ev)) {
        auto rest = parser.GetUnconsumed();
        base = rest.first;
        parser.SetBuffer(rest.first, rest.second);
        break;
      }
      PayloadResult r;
      if (!stream.OnEvent(ev, &r) || r.consumed == 0) continue;
      uint32_t step = std::min(parser.GetUnitSize(), r.consumed);
      parser.Advance(step);
      owed = r.consumed - step;
    }
    uint32_t keep = static_cast<uint32_t>(base - pending.data()) + parser.GetPosition();
    keep = std::min(keep, total);
    pending.erase(pending.begin(), pending.begin() + keep);
    pendingPos += keep;
  }
  stream.Unsubscribe(&reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t piece = 1 + data[0] * 37u;
  ++data;
  --size;
  SPL_HEVC::HEVCStreamDescriptor d;
  d.Detect(data, static_cast<uint32_t>(size));
  RunChain(data, size, piece);
  return 0;
}
