// MPEG-1/2 video bytes through the scanning chain (scanner, parser consumer, stream) in pieces
// whose size comes from the first input byte, every header parser on the input itself (cut at
// every length up to its largest unit), and the detector, strict and lenient.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "spl/mpegvideo/ves_headers.h"
#include "spl/mpegvideo/ves_parser.h"
#include "tests/spl/base/scan_cycle.h"

namespace {

class Reader : public SPL::BaseNotify {
 public:
  void OnNotify(SPL::StreamStateHelper* src) override {
    if (auto* g = dynamic_cast<SPL::BaseEventParser<SPL_VES::VESGop>*>(src->GetEvent())) {
      sum += g->header->GetTimeCode(static_cast<uint32_t>(sum % 500000));
    }
  }
  uint64_t sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const size_t piece = 1 + data[0] * 7u;
  // Exactly the input bytes on the heap, so that any overread is seen.
  std::vector<uint8_t> buf(data + 1, data + size);
  const uint8_t* p = buf.empty() ? nullptr : buf.data();
  const uint32_t n = static_cast<uint32_t>(buf.size());

  SPL_VES::VESParser parser;
  SPL_VES::VESParserConsumer consumer;
  SPL_VES::VESStream stream;
  Reader reader;
  stream.Subscribe(&reader);
  vektest::RunScanCycle(parser, consumer, stream, p, n, piece);
  stream.Unsubscribe(&reader);

  for (uint32_t len = 0; len <= n && len <= 96; ++len) {
    std::vector<uint8_t> unit(p, p + len);
    const uint8_t* u = unit.empty() ? nullptr : unit.data();
    SPL_VES::VESSeqHdr seq;
    seq.Parse(u, len);
    SPL_VES::VESSeqExt ext;
    ext.Parse(u, len);
    SPL_VES::VESHdrSeqDisplayExt display;
    display.Parse(u, len, data[0] & 1);
    SPL_VES::VESGop gop;
    gop.Parse(u, len, data[0] & 2);
    SPL_VES::VESPictureHdr picture;
    picture.Parse(u, len);
    SPL_VES::VESPictureCodingExt coding;
    coding.Parse(u, len);
    SPL_VES::VESHdrUserData user;
    user.Parse(u, len);
    SPL_VES::VESSeqEnd end;
    end.Parse(u, len);
  }

  SPL_VES::VESStreamDetector d;
  d.Detect(p, n, true);
  d.Reset();
  d.Detect(p, n, false);
  SPL_VES::VESStreamDetector copy(d);
  return 0;
}
