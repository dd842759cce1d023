// A stream of JPEG 2000 codestreams, one per picture: the SIZ marker segment that follows
// each codestream's SOC marker (image and tile geometry, components), the scanning chain
// that publishes one event per codestream start, and the detector, which wants two
// consecutive codestreams with SIZ segments of one length.
#pragma once

#include <cstdint>

#include "spl/base/spl_event.h"
#include "spl/base/spl_header.h"
#include "spl/base/spl_notify.h"
#include "spl/base/spl_parser.h"
#include "spl/base/spl_stream.h"

namespace SPL_J2K {

// SOC, SIZ marker, Lsiz up to Csiz and the first component.
constexpr uint32_t kSizMinBytes = 42;

struct J2kComponent {
  uint8_t Ssiz = 0;
  uint8_t XRsiz = 0;
  uint8_t YRsiz = 0;
};

class J2kHdrSIZ : public SPL::BaseHeaderSimple {
 public:
  // data points at the SOC marker; size counts the bytes from there.
  virtual bool Parse(const uint8_t* data, int32_t size);

  uint16_t Lsiz = 0;
  uint16_t Rsiz = 0;
  uint32_t Xsiz = 0, Ysiz = 0;
  uint32_t XOsiz = 0, YOsiz = 0;
  uint32_t XTsiz = 0, YTsiz = 0;
  uint32_t XTOsiz = 0, YTOsiz = 0;
  uint16_t Csiz = 0;
  uint8_t Ssiz = 0, XRsiz = 0, YRsiz = 0;  // the first component
  J2kComponent components[4];              // the first four components
  uint8_t fullResolution = 0;              // every component without sub-sampling
};

enum E_J2kStreamState { J2kStreamState_SIZ = 0 };

class J2kParser : public SPL::BaseParserSimple {
 public:
  explicit J2kParser(uint32_t minHeaderSize = 4, uint32_t /*sizMinBytes*/ = kSizMinBytes)
      : BaseParserSimple(minHeaderSize) {}
  static bool IsSync(const uint8_t* p) {
    return p[0] == 0xFF && p[1] == 0x4F && p[2] == 0xFF && p[3] == 0x51;
  }
  bool IsSyncAt(const uint8_t* p) const override { return IsSync(p); }
  const uint8_t* ScanForSync(const uint8_t* p, const uint8_t* last) const override {
    return ScanFirstByte(p, last, 0xFF, IsSync);
  }
};

class J2kParserConsumer : public SPL::BaseParserConsumer {
 public:
  SPL::BaseEvent* OnSync(uint64_t position, const uint8_t* data, uint32_t size) override;

  J2kHdrSIZ siz;
  SPL::BaseEventParser<J2kHdrSIZ> sizEvent;
};

class J2kStream : public SPL::BaseStream,
                  public SPL::BaseEventConsumer,
                  public SPL::StreamState<E_J2kStreamState> {
 public:
  J2kStream() = default;
  explicit J2kStream(const SPL::StreamKey& key) : SPL::BaseStream(key, nullptr) {}

  bool OnEvent(SPL::BaseEvent* event, PayloadResult* result) override;
  bool OnPayload(uint64_t, const uint8_t*, uint32_t, PayloadResult*, uint8_t) override {
    return true;
  }
  void Reset() override {}
  // Publishes the codestream start; the unit length is 1, so the next codestream is found
  // by its own SOC and SIZ markers.
  virtual bool OnJ2kHdrSIZ(SPL::BaseEventParser<J2kHdrSIZ>* e, PayloadResult* result);
};

class J2kStreamDescriptor : public SPL::BaseStreamDetector {
 public:
  J2kStreamDescriptor() = default;
  J2kStreamDescriptor(const J2kStreamDescriptor& o) : SPL::BaseStreamDetector(o), siz(o.siz) {}
  J2kStreamDescriptor& operator=(const J2kStreamDescriptor& o) {
    if (this != &o) {
      SPL::BaseStreamDetector::operator=(o);
      siz = o.siz;
    }
    return *this;
  }
  // True when two consecutive codestreams with SIZ segments of one length begin in the
  // buffer (or, with needNextFrame false, one); the private data are then the first.
  bool Detect(const uint8_t* data, uint32_t size, bool needNextFrame);

  J2kHdrSIZ siz;
};

}  // namespace SPL_J2K
