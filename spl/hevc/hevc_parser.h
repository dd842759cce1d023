// The HEVC scanning chain: the start-code scanner, the parser consumer that turns the NAL
// unit at each start code into a header event, and the stream that publishes the events.
#pragma once

#include <cstdint>

#include "spl/base/spl_event.h"
#include "spl/base/spl_parser.h"
#include "spl/base/spl_stream.h"
#include "spl/hevc/hevc_headers.h"

namespace SPL_HEVC {

// Annex B start-code scanner: a sync point is 00 00 00 01 or 00 00 01 (reported at its
// first byte). The search runs the library's shared memchr-class start-code scan.
class HEVCParser : public SPL::BaseParserSimple {
 public:
  HEVCParser() : SPL::BaseParserSimple(4) {}
  explicit HEVCParser(uint32_t minHeaderSize) : SPL::BaseParserSimple(minHeaderSize) {}

  bool IsSyncAt(const uint8_t* p) const override;
  const uint8_t* ScanForSync(const uint8_t* p, const uint8_t* last) const override;
};

using VPSEvent = SPL::BaseEventParser<HEVCHdrVPS>;
using SPSEvent = SPL::BaseEventParser<HEVCHdrSPS>;
using PPSEvent = SPL::BaseEventParser<HEVCHdrPPS>;
using SEIEvent = SPL::BaseEventParser<HEVCHdrSEI>;
using SliceEvent = SPL::BaseEventParser<HEVCHdrSlice>;
using AUDEvent = SPL::BaseEventParser<HEVCHdrAUD>;

// Turns the NAL unit at a start code into a header event. Owns the parameter sets parsed so
// far; a published parameter-set event points into a map entry, which stays valid for the
// consumer's lifetime (a later set with the same id changes what it shows).
class HEVCParserConsumer : public SPL::BaseParserConsumer {
 public:
  HEVCParserConsumer() = default;
  HEVCParserConsumer(const HEVCParserConsumer&) = delete;
  HEVCParserConsumer& operator=(const HEVCParserConsumer&) = delete;
  ~HEVCParserConsumer() override = default;

  // data at a start code, size the bytes from there to the end of the buffer. Answers the
  // need-more-data event only for a unit that runs to the end of the buffer.
  SPL::BaseEvent* OnSync(uint64_t position, const uint8_t* data, uint32_t size) override;
  // A reduced OnSync over the range that begins 6 bytes before data and is 6 bytes longer:
  // tries the slice (with all three maps filled) and the parameter sets only, and returns
  // null instead of the need-more-data event. The caller guarantees the 6 bytes before data.
  virtual SPL::BaseEvent* OnSyncShifted(uint64_t position, const uint8_t* data, uint32_t size);
  void ClearMaps();

  HEVCHdrSEI sei;
  HEVCHdrSlice slice;
  HEVCHdrAUD aud;
  VPSMap vpsMap;
  SPSMap spsMap;
  PPSMap ppsMap;
  SPSEvent spsEvent;
  PPSEvent ppsEvent;
  SEIEvent seiEvent;
  SliceEvent sliceEvent;
  AUDEvent audEvent;
  VPSEvent vpsEvent;

 private:
  // OnSync without the check that a unit asking for more bytes really runs past the buffer.
  SPL::BaseEvent* ParseUnit(uint64_t position, const uint8_t* data, uint32_t size);
  bool MapsFilled() const { return !vpsMap.empty() && !spsMap.empty() && !ppsMap.empty(); }
  // Parses a parameter set of the given NAL unit type into a fresh record and stores it;
  // returns its event, or null with *needMore telling whether the bytes ended too early.
  SPL::BaseEvent* ParseParameterSet(uint8_t type, uint64_t position, const uint8_t* data,
                                    uint32_t size, bool* needMore);
  template <class E>
  E* Fill(E& event, uint64_t position, const uint8_t* data, uint32_t size) {
    event.Set(position, data, size, 0, 0);
    return &event;
  }

  // The NAL unit header of the unit at hand, read first to choose the record.
  HEVCHdrNU nu;
};

enum _tagEventHEVCStreamState {
  HEVCStreamState_VPS = 0,
  HEVCStreamState_SPS = 1,
  HEVCStreamState_PPS = 2,
  HEVCStreamState_SEI = 3,
  HEVCStreamState_AUD = 4,
  HEVCStreamState_Slice = 5,
};

// Publishes each header event to its listeners with the state naming the header kind, and
// answers the start-code length as the unit length (the driver steps past the start code
// and scans on).
class HEVCStream : public SPL::BaseStream,
                   public SPL::BaseEventConsumer,
                   public SPL::StreamState<_tagEventHEVCStreamState> {
 public:
  HEVCStream() = default;
  explicit HEVCStream(const SPL::StreamKey& key) : SPL::BaseStream(key, nullptr) {}
  ~HEVCStream() override = default;

  bool OnEvent(SPL::BaseEvent* event, PayloadResult* result) override;
  bool OnPayload(uint64_t position, const uint8_t* data, uint32_t size, PayloadResult* result,
                 uint8_t first) override;
  void Reset() override {}

  virtual bool OnTHEVCHdrVPS(VPSEvent* event, PayloadResult* result);
  virtual bool OnTHEVCHdrSPS(SPSEvent* event, PayloadResult* result);
  virtual bool OnTHEVCHdrPPS(PPSEvent* event, PayloadResult* result);
  virtual bool OnTHEVCHdrSEI(SEIEvent* event, PayloadResult* result);
  virtual bool OnTHEVCHdrSlice(SliceEvent* event, PayloadResult* result);
  virtual bool OnTHEVCHdrAUD(AUDEvent* event, PayloadResult* result);

 private:
  bool Publish(SPL::BaseEvent* event, _tagEventHEVCStreamState state, uint8_t startCodeLength,
               PayloadResult* result);
};

}  // namespace SPL_HEVC
