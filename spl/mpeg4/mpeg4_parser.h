// The MPEG-4 visual scanning chain: MPEG4Parser finds 00 00 01 start codes,
// MPEG4ParserConsumer parses the unit at each one into a header event, MPEG4Stream publishes
// the events, and MPEG4StreamDescriptor recognises a stream from its first bytes (a layer
// followed by an I-VOP) and keeps the layer and its sequence header as private data.
#pragma once

#include <cstdint>

#include "spl/base/spl_event.h"
#include "spl/base/spl_notify.h"
#include "spl/base/spl_parser.h"
#include "spl/base/spl_startcode.h"
#include "spl/base/spl_stream.h"
#include "spl/mpeg4/mpeg4_headers.h"

namespace SPL_MPEG4 {

class MPEG4Parser : public SPL::BaseParserSimple {
 public:
  // The processor's scanner: four bytes in hand at each test.
  MPEG4Parser() : BaseParserSimple(4) {}
  // Only the minimum header size is used; the second value is accepted for symmetry with
  // the other start-code scanners.
  MPEG4Parser(uint32_t minHeaderSize, uint32_t /*unused*/) : BaseParserSimple(minHeaderSize) {}

  bool IsSyncAt(const uint8_t* p) const override { return SPL::IsStartCode(p); }
  const uint8_t* ScanForSync(const uint8_t* p, const uint8_t* last) const override;
};

class MPEG4ParserConsumer : public SPL::BaseParserConsumer {
 public:
  SPL::BaseEvent* OnSync(uint64_t position, const uint8_t* data, uint32_t size) override;

  MPEG4HdrUD ud;
  MPEG4HdrGOV gov;
  MPEG4HdrVidObj vo;
  MPEG4HdrVidObjLayer vol;  // the last layer that parsed; VOPs are read against it
  MPEG4HdrVidObjPlane vop;
  MPEG4HdrVisObjStart visObj;
  MPEG4HdrVisObjSeqStart vos;
  SPL::BaseEventParser<MPEG4HdrUD> udEvent;
  SPL::BaseEventParser<MPEG4HdrGOV> govEvent;
  SPL::BaseEventParser<MPEG4HdrVidObj> voEvent;
  SPL::BaseEventParser<MPEG4HdrVidObjLayer> volEvent;
  SPL::BaseEventParser<MPEG4HdrVidObjPlane> vopEvent;
  SPL::BaseEventParser<MPEG4HdrVisObjStart> visObjEvent;
  SPL::BaseEventParser<MPEG4HdrVisObjSeqStart> vosEvent;
};

enum E_MPEG4StreamState {
  MPEG4StreamState_UserData = 0,
  MPEG4StreamState_GOV = 1,
  MPEG4StreamState_VO = 2,
  MPEG4StreamState_VOL = 3,
  MPEG4StreamState_VOP = 4,
  MPEG4StreamState_VisualObject = 5,
  MPEG4StreamState_VisualObjectSequence = 6,
};

class MPEG4Stream : public SPL::BaseStream,
                    public SPL::BaseEventConsumer,
                    public SPL::StreamState<E_MPEG4StreamState> {
 public:
  MPEG4Stream() = default;
  explicit MPEG4Stream(const SPL::StreamKey& key) : SPL::BaseStream(key, nullptr) {}

  // Publishes a header event; the unit length is 1, so the driver scans on from the byte
  // after the start code's first.
  bool OnEvent(SPL::BaseEvent* event, PayloadResult* result) override;
  bool OnPayload(uint64_t, const uint8_t*, uint32_t, PayloadResult*, uint8_t) override {
    return true;
  }
  void Reset() override {}

  virtual bool OnMPEG4HdrUD(SPL::BaseEventParser<MPEG4HdrUD>* e, PayloadResult* r);
  virtual bool OnMPEG4HdrGOV(SPL::BaseEventParser<MPEG4HdrGOV>* e, PayloadResult* r);
  virtual bool OnMPEG4HdrVidObj(SPL::BaseEventParser<MPEG4HdrVidObj>* e, PayloadResult* r);
  virtual bool OnMPEG4HdrVidObjLayer(SPL::BaseEventParser<MPEG4HdrVidObjLayer>* e,
                                     PayloadResult* r);
  virtual bool OnMPEG4HdrVidObjPlane(SPL::BaseEventParser<MPEG4HdrVidObjPlane>* e,
                                     PayloadResult* r);
  virtual bool OnMPEG4HdrVisObjStart(SPL::BaseEventParser<MPEG4HdrVisObjStart>* e,
                                     PayloadResult* r);
  virtual bool OnMPEG4HdrVisObjSeqStart(SPL::BaseEventParser<MPEG4HdrVisObjSeqStart>* e,
                                        PayloadResult* r);

 private:
  bool Handle(SPL::BaseEvent* e, E_MPEG4StreamState s, PayloadResult* r) {
    Publish(e, s);
    if (r) r->consumed = 1;
    return true;
  }
};

class MPEG4StreamDescriptor : public SPL::BaseStreamDetector {
 public:
  MPEG4StreamDescriptor() = default;
  MPEG4StreamDescriptor(const MPEG4StreamDescriptor& other) : SPL::BaseStreamDetector() {
    *this = other;
  }
  MPEG4StreamDescriptor& operator=(const MPEG4StreamDescriptor& other) {
    if (this != &other) {
      SPL::BaseStreamDetector::operator=(other);
      vol = other.vol;
      vos = other.vos;
    }
    return *this;
  }

  // True when a video object layer is followed (past user data and GOV headers) by an
  // I-VOP. The private data are the bytes from the visual object sequence start (or from
  // the layer when there is none) to the start code after the layer.
  bool Detect(const uint8_t* data, uint32_t size);

  MPEG4HdrVidObjLayer vol;
  MPEG4HdrVisObjSeqStart vos;
};

}  // namespace SPL_MPEG4
