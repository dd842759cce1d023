// VC-1 bytes through the scanning chain (the MPEG video scanner, the VC-1 parser consumer and
// stream) in pieces whose size comes from the first input byte, the header parsers on the
// input itself (cut at every length up to 96 bytes; entry points and frames against the
// sequence header parsed there and against the chain's last one), and the detector.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "spl/mpegvideo/ves_parser.h"
#include "spl/vc1/vc1_headers.h"
#include "spl/vc1/vc1_parser.h"
#include "tests/spl/base/scan_cycle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const size_t piece = 1 + data[0] * 7u;
  std::vector<uint8_t> buf(data + 1, data + size);
  const uint8_t* p = buf.empty() ? nullptr : buf.data();
  const uint32_t n = static_cast<uint32_t>(buf.size());

  SPL_VES::VESParser parser;
  SPL_VC1::VC1ParserConsumer consumer;
  SPL_VC1::VC1Stream stream;
  vektest::RunScanCycle(parser, consumer, stream, p, n, piece);
  consumer.sequence.GetFrameDuration();

  for (uint32_t len = 0; len <= n && len <= 96; ++len) {
    std::vector<uint8_t> unit(p, p + len);
    const uint8_t* u = unit.empty() ? nullptr : unit.data();
    SPL_VC1::VC1HdrSequenceLayer seq;
    seq.Parse(u, len);
    seq.GetFrameDuration();
    double fps = 0;
    SPL_VC1::StatedFrameRate(seq, &fps);
    for (const SPL_VC1::VC1HdrSequenceLayer* s : {&seq, &consumer.sequence}) {
      SPL_VC1::VC1HdrEntryPoint entry;
      entry.Parse(u, len, *s);
      SPL_VC1::VC1HdrPictureLayer picture;
      picture.Parse(u, len, *s);
    }
  }

  SPL_VC1::VC1StreamDescriptor d;
  d.Detect(p, n);
  SPL_VC1::VC1StreamDescriptor copy(d);
  return 0;
}
