// The VC-1 scanning chain, on the MPEG-1/2 video start-code scanner: VC1ParserConsumer
// parses the unit at each start code into a header event (frames and entry points against
// the last sequence header that parsed), VC1Stream publishes the events, and
// VC1StreamDescriptor recognises a stream from its first bytes (a sequence header, an entry
// point, then a frame) and keeps the sequence header and entry point as private data.
#pragma once

#include <cstdint>

#include "spl/base/spl_event.h"
#include "spl/base/spl_notify.h"
#include "spl/base/spl_parser.h"
#include "spl/base/spl_stream.h"
#include "spl/vc1/vc1_headers.h"

namespace SPL_VC1 {

class VC1ParserConsumer : public SPL::BaseParserConsumer {
 public:
  // With a valid sequence header kept: a frame header or an entry point read against it.
  // Otherwise, or when neither parses, a sequence header, which replaces the kept one.
  // Until the first sequence header, frames and entry points are skipped (null).
  SPL::BaseEvent* OnSync(uint64_t position, const uint8_t* data, uint32_t size) override;

  VC1HdrSequenceLayer sequence;
  VC1HdrEntryPoint entryPoint;
  VC1HdrPictureLayer picture;
  SPL::BaseEventParser<VC1HdrSequenceLayer> sequenceEvent;
  SPL::BaseEventParser<VC1HdrEntryPoint> entryPointEvent;
  SPL::BaseEventParser<VC1HdrPictureLayer> pictureEvent;
};

enum E_VC1StreamState {
  VC1StreamState_EntryPoint = 0,
  VC1StreamState_Picture = 1,
  VC1StreamState_Sequence = 2,
};

class VC1Stream : public SPL::BaseStream,
                  public SPL::BaseEventConsumer,
                  public SPL::StreamState<E_VC1StreamState> {
 public:
  VC1Stream() = default;
  explicit VC1Stream(const SPL::StreamKey& key) : SPL::BaseStream(key, nullptr) {}

  // Publishes a header event; the unit length is 1, so the driver scans on from the byte
  // after the start code's first.
  bool OnEvent(SPL::BaseEvent* event, PayloadResult* result) override;
  bool OnPayload(uint64_t, const uint8_t*, uint32_t, PayloadResult*, uint8_t) override {
    return true;
  }
  void Reset() override {}

  virtual bool OnVC1HdrEntryPoint(SPL::BaseEventParser<VC1HdrEntryPoint>* e, PayloadResult* r);
  virtual bool OnVC1HdrPictureLayer(SPL::BaseEventParser<VC1HdrPictureLayer>* e,
                                    PayloadResult* r);
  virtual bool OnVC1HdrSequenceLayer(SPL::BaseEventParser<VC1HdrSequenceLayer>* e,
                                     PayloadResult* r);

 private:
  bool Handle(SPL::BaseEvent* e, E_VC1StreamState s, PayloadResult* r) {
    Publish(e, s);
    if (r) r->consumed = 1;
    return true;
  }
};

class VC1StreamDescriptor : public SPL::BaseStreamDetector {
 public:
  VC1StreamDescriptor() = default;
  VC1StreamDescriptor(const VC1StreamDescriptor& other) : SPL::BaseStreamDetector() {
    *this = other;
  }
  VC1StreamDescriptor& operator=(const VC1StreamDescriptor& other) {
    if (this != &other) {
      SPL::BaseStreamDetector::operator=(other);
      sequence = other.sequence;
      entryPoint = other.entryPoint;
      picture = other.picture;
    }
    return *this;
  }

  // True when a sequence header is followed by an entry point and then a frame header (any
  // type). The private data are the bytes from the sequence header to the start code after
  // the entry point. Each header is given the bytes after its start code (four fewer than
  // the buffer holds from it), as the scanner counts them.
  bool Detect(const uint8_t* data, uint32_t size);

  VC1HdrSequenceLayer sequence;
  VC1HdrEntryPoint entryPoint;
  VC1HdrPictureLayer picture;
};

}  // namespace SPL_VC1
