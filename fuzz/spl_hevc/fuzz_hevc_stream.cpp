// A byte stream through HEVC detection and through the scan cycle of the parser chain
// (scanner, consumer, stream with a listener that reads every header), in pieces whose
// sizes come from the input.
#include <cstddef>
#include <cstdint>

#include "spl/hevc/hevc_detector.h"
#include "spl/hevc/hevc_parser.h"
#include "tests/spl/base/scan_cycle.h"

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
  vektest::RunScanCycle(parser, consumer, stream, data, size, piece);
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
