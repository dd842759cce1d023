// AC-3 scanner and parser consumer.
#pragma once

#include <cstdint>

#include "spl/ac3/ac3_header.h"
#include "spl/base/spl_event.h"
#include "spl/base/spl_parser.h"

namespace SPL_AC3 {

class AC3Parser : public SPL::BaseParserSimple {
 public:
  AC3Parser() : SPL::BaseParserSimple(4) { rescanRefused = 1; }
  bool IsSyncAt(const uint8_t* p) const override { return AC3Hdr::IsSync(p); }
  // Both sync forms hold the byte 77: candidates are found with memchr for it.
  const uint8_t* ScanForSync(const uint8_t* p, const uint8_t* last) const override;
};

class AC3ParserConsumer : public SPL::BaseParserConsumer {
 public:
  SPL::BaseEvent* OnSync(uint64_t position, const uint8_t* data, uint32_t size) override;

  AC3Hdr header;
  SPL::BaseEventParser<AC3Hdr> event;
};

}  // namespace SPL_AC3
