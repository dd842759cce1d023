#include "spl/ac3/ac3_parser.h"

#include <cstring>

namespace SPL_AC3 {

const uint8_t* AC3Parser::ScanForSync(const uint8_t* p, const uint8_t* last) const {
  // A sync at q is 0B 77 (77 at q + 1) or 77 0B (77 at q). Every position up to last has
  // minHeaderSize readable bytes, so last + 1 may be read.
  const uint8_t* scan = p;
  const uint8_t* end = last + 2;  // one past the last byte that may hold the 77
  while (scan < end) {
    const void* hit = std::memchr(scan, 0x77, static_cast<size_t>(end - scan));
    if (!hit) return nullptr;
    const uint8_t* q = static_cast<const uint8_t*>(hit);
    if (q > p && q[-1] == 0x0B) return q - 1;
    if (q <= last && q[1] == 0x0B) return q;
    scan = q + 1;
  }
  return nullptr;
}

SPL::BaseEvent* AC3ParserConsumer::OnSync(uint64_t position, const uint8_t* data, uint32_t size) {
  bool parsed = header.Parse(data, size);
  return AnswerFrame(parsed, header, event, position, data, size, header.frameSize);
}

}  // namespace SPL_AC3
