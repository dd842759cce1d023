// A NAL unit stream through the H.264 scanning chain (parser, consumer, stream) in pieces
// whose size comes from the first input byte, with the picture tracker on every slice and
// the detector over the whole input.
#include <cstddef>
#include <cstdint>

#include "spl/h264/h264_detect.h"
#include "spl/h264/h264_parser.h"
#include "spl/h264/h264_slices_state.h"
#include "tests/spl/base/scan_cycle.h"

namespace {

class Tracker : public SPL::BaseNotify {
 public:
  explicit Tracker(SPL_H264::H264ParserConsumer& c) : consumer(c) {}
  void OnNotify(SPL::StreamStateHelper* src) override {
    auto* st = static_cast<SPL::StreamState<SPL_H264::E_H264StreamState>*>(src);
    if (st->GetState() != SPL_H264::H264StreamState_Slice) return;
    auto* e = static_cast<SPL::BaseEventParser<SPL_H264::H264HdrSlice>*>(st->GetEvent());
    auto pps = consumer.ppsMap.find(static_cast<uint16_t>(e->header->pic_parameter_set_id));
    if (pps == consumer.ppsMap.end()) return;
    auto sps = consumer.spsMap.find(static_cast<uint16_t>(pps->second.seq_parameter_set_id));
    if (sps == consumer.spsMap.end()) return;
    state.Update(*e->header, sps->second);
    sps->second.GetCropRect();
    sps->second.GetFrameDuration();
  }
  SPL_H264::H264ParserConsumer& consumer;
  SPL_H264::H264StateSlices state;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t piece = 1 + data[0] * 7;
  SPL_H264::H264Parser parser;
  SPL_H264::H264ParserConsumer consumer;
  SPL_H264::H264Stream stream;
  Tracker tracker(consumer);
  stream.Subscribe(&tracker);
  vektest::RunScanCycle(parser, consumer, stream, data + 1, size - 1, piece);
  stream.Unsubscribe(&tracker);
  SPL_H264::H264StreamDescriptor d;
  d.Detect(data + 1, static_cast<uint32_t>(size - 1), data[0] & 1);
  return 0;
}
