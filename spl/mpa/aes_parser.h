// MPEG audio scanner and parser consumer.
#pragma once

#include <cstdint>

#include "spl/base/spl_event.h"
#include "spl/base/spl_parser.h"
#include "spl/mpa/aes_header.h"

namespace SPL_AES {

class AESParser : public SPL::BaseParserSimple {
 public:
  AESParser() : SPL::BaseParserSimple(2) {}
  bool IsSyncAt(const uint8_t* p) const override { return AESHdr::IsSync(p); }
  // Candidates are the FF bytes, found with memchr.
  const uint8_t* ScanForSync(const uint8_t* p, const uint8_t* last) const override {
    return ScanFirstByte(p, last, 0xFF, [](const uint8_t* q) { return AESHdr::IsSync(q); });
  }
};

class AESParserConsumer : public SPL::BaseParserConsumer {
 public:
  SPL::BaseEvent* OnSync(uint64_t position, const uint8_t* data, uint32_t size) override {
    bool parsed = header.Parse(data, size);
    return Answer(parsed, header, event, position, data, size);
  }

  AESHdr header;
  SPL::BaseEventParser<AESHdr> event;
};

}  // namespace SPL_AES
