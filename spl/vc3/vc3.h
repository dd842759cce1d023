// VC-3 coded pictures: the 640-byte frame header (prefix 00 00 02 80 01) with its fixed
// fields, compression id and time code; the scanning chain, whose stream declares each
// frame's whole length as the unit so that the compressed picture is never scanned; and the
// detector, which wants two consecutive headers of one compression id.
#pragma once

#include <cstdint>

#include "spl/base/spl_event.h"
#include "spl/base/spl_header.h"
#include "spl/base/spl_notify.h"
#include "spl/base/spl_parser.h"
#include "spl/base/spl_stream.h"

namespace SPL_VC3 {

constexpr uint32_t kHeaderBytes = 640;
// Bytes of a frame beyond frameSize: the header and the closing bytes.
constexpr uint32_t kFrameOverhead = 644;

class VC3Hdr : public SPL::BaseHeaderSimple {
 public:
  static bool IsSync(const uint8_t* p) {
    return p[0] == 0x00 && p[1] == 0x00 && p[2] == 0x02 && p[3] == 0x80 && p[4] == 0x01;
  }
  // data points at the prefix; size counts the bytes from there.
  virtual bool Parse(const uint8_t* data, int32_t size);
  // frameSize of a compression id, or 0 when the id is not one of the table.
  static uint32_t FrameSizeOf(uint32_t compressionId);

  uint8_t fieldId = 0;
  uint8_t flagByte6 = 0;
  uint16_t valueBytes24 = 0;
  uint16_t valueBytes26 = 0;
  uint16_t valueBytes29 = 0;
  uint8_t bitDepthCode = 0;
  uint8_t interlaced = 0;
  uint32_t compressionId = 0;
  uint8_t flagByte44 = 0;
  uint8_t valueByte48 = 0;
  uint8_t userBits1 = 0, frameUnits = 0;
  uint8_t userBits2 = 0, colorFrameFlag = 0, dropFrameFlag = 0, frameTens = 0;
  uint8_t userBits3 = 0, secondUnits = 0;
  uint8_t userBits4 = 0, timeCodeBit27 = 0, secondTens = 0;
  uint8_t userBits5 = 0, minuteUnits = 0;
  uint8_t userBits6 = 0, minuteTens = 0;
  uint8_t userBits7 = 0, hourUnits = 0;
  uint8_t userBits8 = 0, hourTens = 0;
  // Bytes of the compressed picture: set by ids of the table, kept from the last such header
  // otherwise (0 before any).
  uint32_t frameSize = 0;
};

enum E_VC3StreamState { VC3StreamState_Header = 0 };

class VC3Parser : public SPL::BaseParserSimple {
 public:
  explicit VC3Parser(uint32_t minHeaderSize = 4) : BaseParserSimple(minHeaderSize) {}
  // The prefix is five bytes: the fifth lies beyond the minimum header and is only tested
  // when it is there.
  bool IsSyncAt(const uint8_t* p) const override;
  const uint8_t* ScanForSync(const uint8_t* p, const uint8_t* last) const override;
};

class VC3ParserConsumer : public SPL::BaseParserConsumer {
 public:
  SPL::BaseEvent* OnSync(uint64_t position, const uint8_t* data, uint32_t size) override;

  VC3Hdr header;
  SPL::BaseEventParser<VC3Hdr> headerEvent;
};

class VC3Stream : public SPL::BaseStream,
                  public SPL::BaseEventConsumer,
                  public SPL::StreamState<E_VC3StreamState> {
 public:
  VC3Stream() = default;
  explicit VC3Stream(const SPL::StreamKey& key) : SPL::BaseStream(key, nullptr) {}

  bool OnEvent(SPL::BaseEvent* event, PayloadResult* result) override;
  bool OnPayload(uint64_t, const uint8_t*, uint32_t, PayloadResult*, uint8_t) override {
    return true;
  }
  void Reset() override {}
  // Publishes the header; the unit is the whole frame, frameSize + 644 bytes.
  virtual bool OnVC3Hdr(SPL::BaseEventParser<VC3Hdr>* e, PayloadResult* result);
};

class VC3StreamDescriptor : public SPL::BaseStreamDetector {
 public:
  VC3StreamDescriptor() = default;
  VC3StreamDescriptor(const VC3StreamDescriptor& o)
      : SPL::BaseStreamDetector(o), header(o.header) {}
  VC3StreamDescriptor& operator=(const VC3StreamDescriptor& o) {
    if (this != &o) {
      SPL::BaseStreamDetector::operator=(o);
      header = o.header;
      start = nullptr;
    }
    return *this;
  }
  // True when the buffer holds two consecutive frame headers of one compression id (or,
  // with needTwo 0, one header); the private data are then the first frame.
  bool Detect(const uint8_t* data, uint32_t size, int32_t needTwo);

  VC3Hdr header;
  const uint8_t* start = nullptr;
};

}  // namespace SPL_VC3
