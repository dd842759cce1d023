// DTS core and DTS-HD scanners and parser consumers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "spl/base/spl_event.h"
#include "spl/base/spl_parser.h"
#include "spl/dts/dts_header.h"
#include "spl/dts/dtshd_header.h"

namespace SPL_DTS {

// First position q in [p, last] whose byte is one of `firsts` and where test(q) holds, or
// null. Each candidate byte is searched with memchr; the nearest candidate is tested.
template <size_t N, class Test>
const uint8_t* ScanAnyFirstByte(const uint8_t* p, const uint8_t* last, const uint8_t (&firsts)[N],
                                Test test) {
  if (p > last) return nullptr;
  const uint8_t* next[N];
  for (size_t i = 0; i < N; ++i) {
    next[i] =
        static_cast<const uint8_t*>(std::memchr(p, firsts[i], static_cast<size_t>(last - p) + 1));
  }
  for (;;) {
    size_t best = N;
    for (size_t i = 0; i < N; ++i) {
      if (next[i] && (best == N || next[i] < next[best])) best = i;
    }
    if (best == N) return nullptr;
    const uint8_t* q = next[best];
    if (test(q)) return q;
    next[best] = q < last ? static_cast<const uint8_t*>(
                                std::memchr(q + 1, firsts[best], static_cast<size_t>(last - q)))
                          : nullptr;
  }
}

class DTSParser : public SPL::BaseParserSimple {
 public:
  DTSParser() : SPL::BaseParserSimple(4) { rescanRefused = 1; }
  bool IsSyncAt(const uint8_t* p) const override {
    return DTSHdr::IsSync(p, static_cast<uint32_t>(data + size - p));
  }
  const uint8_t* ScanForSync(const uint8_t* p, const uint8_t* last) const override;
};

class DTSParserConsumer : public SPL::BaseParserConsumer {
 public:
  SPL::BaseEvent* OnSync(uint64_t position, const uint8_t* data, uint32_t size) override {
    bool parsed = header.Parse(data, size);
    // A core frame may be followed by an extension substream.
    return AnswerFrame(parsed, header, event, position, data, size, header.GetFrameLength(),
                       [](const uint8_t* p, uint32_t n) {
                         return n >= 4 && DTSHDSubStreamHeader::IsSync(p);
                       });
  }

  DTSHdr header;
  SPL::BaseEventParser<DTSHdr> event;
};

// Sync points are DTS core syncs and extension substream syncs.
class DTSHDParser : public SPL::BaseParserSimple {
 public:
  DTSHDParser() : SPL::BaseParserSimple(4) { rescanRefused = 1; }
  bool IsSyncAt(const uint8_t* p) const override {
    return DTSHdr::IsSync(p, static_cast<uint32_t>(data + size - p)) ||
           DTSHDSubStreamHeader::IsSync(p);
  }
  const uint8_t* ScanForSync(const uint8_t* p, const uint8_t* last) const override;
};

class DTSHDParserConsumer : public SPL::BaseParserConsumer {
 public:
  SPL::BaseEvent* OnSync(uint64_t position, const uint8_t* data, uint32_t size) override {
    bool parsed = frame.Parse(data, size);
    return Answer(parsed, frame, event, position, data, size);
  }

  DTSHDFrame frame;
  SPL::BaseEventParser<DTSHDFrame> event;
};

}  // namespace SPL_DTS
