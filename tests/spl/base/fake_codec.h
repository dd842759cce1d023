// A tiny codec for the scanner and driver tests: a unit is AB CD LEN 00 followed by
// LEN - 4 payload bytes (LEN at least 4). A fourth byte other than 00 is a false sync.
#pragma once

#include <cstdint>

#include "spl/base/spl_header.h"
#include "spl/base/spl_parser.h"
#include "spl/base/spl_stream.h"

namespace fakecodec {

inline bool IsSync(const uint8_t* p) {
  return p[0] == 0xAB && p[1] == 0xCD;
}

// Tests every position through the virtual test (the default ScanForSync).
class SlowParser : public SPL::BaseParserSimple {
 public:
  SlowParser() : BaseParserSimple(4) {}
  bool IsSyncAt(const uint8_t* p) const override {
    ++tests;
    return IsSync(p);
  }
  mutable int tests = 0;
};

// Same sync test, scanned with memchr.
class FastParser : public SlowParser {
 public:
  const uint8_t* ScanForSync(const uint8_t* p, const uint8_t* last) const override {
    return ScanFirstByte(p, last, 0xAB, IsSync);
  }
};

struct Hdr : SPL::BaseHeaderSimple {
  virtual bool Parse(const uint8_t* d, uint32_t n) {
    Reset();
    if (n < 2 || !IsSync(d)) return false;
    if (n < 4) {
      needMoreData = 1;
      return false;
    }
    if (d[3] != 0 || d[2] < 4) return false;
    length = d[2];
    valid = 1;
    return true;
  }
  uint32_t length = 0;
};

class Consumer : public SPL::BaseParserConsumer {
 public:
  SPL::BaseEvent* OnSync(uint64_t position, const uint8_t* data, uint32_t size) override {
    bool ok = hdr.Parse(data, size);
    return Answer(ok, hdr, event, position, data, size);
  }
  Hdr hdr;
  SPL::BaseEventParser<Hdr> event;
};

enum E_FakeState { FakeState_Unit = 3 };

class Stream : public SPL::BaseStream,
               public SPL::BaseEventConsumer,
               public SPL::StreamState<E_FakeState> {
 public:
  bool OnEvent(SPL::BaseEvent* e, PayloadResult* r) override {
    if (!e) return false;
    if (auto* h = dynamic_cast<SPL::BaseEventParser<Hdr>*>(e)) return OnHdr(h, r);
    return false;
  }
  bool OnPayload(uint64_t, const uint8_t*, uint32_t, PayloadResult*, uint8_t) override {
    return true;
  }
  bool OnSkippedData(uint64_t, const uint8_t*, uint32_t size) override {
    skipped += size;
    return true;
  }
  void Reset() override {}
  virtual bool OnHdr(SPL::BaseEventParser<Hdr>* e, PayloadResult* r) {
    Publish(e, FakeState_Unit);
    r->consumed = e->header->length;
    return true;
  }
  uint64_t skipped = 0;
};

}  // namespace fakecodec
