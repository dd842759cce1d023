// The H.264 scanning chain: H264Parser finds Annex B start codes, H264ParserConsumer turns
// the NAL unit at each start code into a header event (or asks for more bytes), and
// H264Stream publishes each event to its listeners with a state value naming the header
// kind. The consumer owns the stream's parameter-set state: the last sets parsed and maps
// of all of them by id, against which slice headers are read.
#pragma once

#include <cstdint>

#include "spl/base/spl_event.h"
#include "spl/base/spl_notify.h"
#include "spl/base/spl_parser.h"
#include "spl/base/spl_startcode.h"
#include "spl/base/spl_stream.h"
#include "spl/h264/h264_nal.h"
#include "spl/h264/h264_pps.h"
#include "spl/h264/h264_sei.h"
#include "spl/h264/h264_slice.h"
#include "spl/h264/h264_sps.h"

namespace SPL_H264 {

class H264StreamDescriptor;

// Start codes 00 00 01 and 00 00 00 01 (four bytes are always in hand at a test).
class H264Parser : public SPL::BaseParserSimple {
 public:
  H264Parser() : BaseParserSimple(4) {}
  explicit H264Parser(uint32_t minHeaderSize) : BaseParserSimple(minHeaderSize) {}

  bool IsSyncAt(const uint8_t* p) const override { return SPL::IsNalStartCode(p); }
  // The shared memchr-based start-code search; a 00 before a 00 00 01 makes the hit the
  // four-byte code.
  const uint8_t* ScanForSync(const uint8_t* p, const uint8_t* last) const override;
};

enum E_H264StreamState {
  H264StreamState_SPS = 0,  // sequence or subset sequence parameter set
  H264StreamState_PPS = 1,
  H264StreamState_SEI = 2,
  H264StreamState_Slice = 3,
  H264StreamState_AUD = 4,
  H264StreamState_Filler = 5,
  H264StreamState_Prefix = 6,
};

class H264ParserConsumer : public SPL::BaseParserConsumer {
 public:
  H264ParserConsumer() { subsetSps.expectedNalUnitType = 15; }

  // `data` at a start code, `size` the bytes from there to the end of the buffer. The
  // returned event is one of this object's members, valid until the next call.
  SPL::BaseEvent* OnSync(uint64_t position, const uint8_t* data, uint32_t size) override;
  // The same for a unit that begins at its NAL header byte (no start code): slices,
  // sequence and picture parameter sets only; the maps are not touched.
  virtual SPL::BaseEvent* OnNALUnit(uint64_t position, const uint8_t* data, uint32_t size);
  // Takes the detector's sequence and picture parameter sets (and stores them by id).
  void SetParameterSets(const H264StreamDescriptor& detector);

  SPSMap spsMap;
  PPSMap ppsMap;
  H264HdrSeqParSet sps;
  H264HdrPictParSet pps;
  H264HdrSEI sei;
  H264HdrSlice slice;
  H264HdrAccessUD aud;
  H264HdrFiller filler;
  H264HdrPrefix prefix;
  H264HdrSubSetSeqParSet subsetSps;
  SPL::BaseEventParser<H264HdrSeqParSet> spsEvent;
  SPL::BaseEventParser<H264HdrPictParSet> ppsEvent;
  SPL::BaseEventParser<H264HdrSEI> seiEvent;
  SPL::BaseEventParser<H264HdrSlice> sliceEvent;
  SPL::BaseEventParser<H264HdrAccessUD> audEvent;
  SPL::BaseEventParser<H264HdrFiller> fillerEvent;
  SPL::BaseEventParser<H264HdrPrefix> prefixEvent;
  SPL::BaseEventParser<H264HdrSubSetSeqParSet> subsetSpsEvent;

 private:
  template <class H>
  SPL::BaseEvent* Emit(SPL::BaseEventParser<H>& ev, H& header, uint64_t position,
                       const uint8_t* data, uint32_t size) {
    ev.Set(position, data, size, 0, 0);
    ev.header = &header;
    return &ev;
  }
};

class H264Stream : public SPL::BaseStream,
                   public SPL::BaseEventConsumer,
                   public SPL::StreamState<E_H264StreamState> {
 public:
  H264Stream() = default;
  explicit H264Stream(const SPL::StreamKey& key) : SPL::BaseStream(key, nullptr) {}

  // Publishes a header event of this codec; the unit length is the start code's length,
  // so the driver steps past the start code and scans on for the next one.
  bool OnEvent(SPL::BaseEvent* event, PayloadResult* result) override;
  bool OnPayload(uint64_t, const uint8_t*, uint32_t, PayloadResult*, uint8_t) override {
    return true;
  }
  void Reset() override {}

  virtual bool OnH264HdrSeqParSet(SPL::BaseEventParser<H264HdrSeqParSet>* e, PayloadResult* r);
  virtual bool OnH264HdrSubSetSeqParSet(SPL::BaseEventParser<H264HdrSubSetSeqParSet>* e,
                                        PayloadResult* r);
  virtual bool OnH264HdrPictParSet(SPL::BaseEventParser<H264HdrPictParSet>* e, PayloadResult* r);
  virtual bool OnH264HdrSEI(SPL::BaseEventParser<H264HdrSEI>* e, PayloadResult* r);
  virtual bool OnH264HdrSlice(SPL::BaseEventParser<H264HdrSlice>* e, PayloadResult* r);
  virtual bool OnH264HdrAccessUD(SPL::BaseEventParser<H264HdrAccessUD>* e, PayloadResult* r);
  virtual bool OnH264HdrFiller(SPL::BaseEventParser<H264HdrFiller>* e, PayloadResult* r);
  virtual bool OnH264HdrPrefix(SPL::BaseEventParser<H264HdrPrefix>* e, PayloadResult* r);

 private:
  template <class H>
  bool Handle(SPL::BaseEventParser<H>* e, E_H264StreamState s, PayloadResult* r) {
    Publish(e, s);
    if (r) {
      r->consumed = e->header ? e->header->startCodeLength : 0;
      r->remaining = 0;
    }
    return true;
  }
};

}  // namespace SPL_H264
