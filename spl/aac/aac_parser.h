// Scanners and parser consumers of ADTS and LOAS.
#pragma once

#include <cstdint>

#include "spl/aac/aac_headers.h"
#include "spl/base/spl_event.h"
#include "spl/base/spl_parser.h"

namespace SPL_AAC {

// ADTS sync: twelve one bits.
class AACParser : public SPL::BaseParserSimple {
 public:
  // Both scanners hand the base class 4, which covers the two bytes that IsSync reads.
  AACParser() : BaseParserSimple(4) { rescanRefused = 1; }
  bool IsSyncAt(const uint8_t* p) const override { return AACHdr::IsSync(p); }
  const uint8_t* ScanForSync(const uint8_t* p, const uint8_t* last) const override {
    // The first sync byte is fixed, so 0xFF picks the candidates and IsSync checks the four bits
    // in the second byte.
    return ScanFirstByte(p, last, 0xFF, &AACHdr::IsSync);
  }
};

class AACParserConsumer : public SPL::BaseParserConsumer {
 public:
  SPL::BaseEvent* OnSync(uint64_t position, const uint8_t* data, uint32_t size) override {
    const bool ok = header.Parse(data, size);
    // Parse must run first, because the length argument is read from the header it fills.
    return AnswerFrame(ok, header, event, position, data, size, header.aac_frame_length);
  }

  AACHdr header;
  SPL::BaseEventParser<AACHdr> event;
};

// LOAS sync: the 11 bits 0x2B7.
class LOASParser : public SPL::BaseParserSimple {
 public:
  LOASParser() : BaseParserSimple(4) { rescanRefused = 1; }
  bool IsSyncAt(const uint8_t* p) const override { return LOASAudioSyncStreamHdr::IsSync(p); }
  const uint8_t* ScanForSync(const uint8_t* p, const uint8_t* last) const override {
    // 0x56 holds the first eight sync bits; IsSync tests the other three.
    return ScanFirstByte(p, last, 0x56, &LOASAudioSyncStreamHdr::IsSync);
  }
};

class LOASParserConsumer : public SPL::BaseParserConsumer {
 public:
  SPL::BaseEvent* OnSync(uint64_t position, const uint8_t* data, uint32_t size) override {
    const bool ok = header.Parse(data, size);
    // Unlike the ADTS consumer, this passes no frame length along.
    return Answer(ok, header, event, position, data, size);
  }

  // Must outlive each call: a frame may reuse the mux configuration parsed from an earlier one.
  LOASAudioSyncStreamHdr header;
  SPL::BaseEventParser<LOASAudioSyncStreamHdr> event;
};

}  // namespace SPL_AAC
