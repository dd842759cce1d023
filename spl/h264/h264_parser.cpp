/*
 * Turns the NAL unit at a start code into a header event and routes the event to the handler for
 * its header type. The consumer picks one parse by NAL unit type, and its stored parameter sets
 * decide what can be read: SEI waits for a valid sequence or subset sequence set, slices for a
 * picture set as well. Parameter sets therefore have to be parsed, or handed over from a detector,
 * before the units that depend on them. The stream publishes the event and reports the start
 * code's length as consumed.
 */
#include "spl/h264/h264_parser.h"

#include "spl/h264/h264_detect.h"

namespace SPL_H264 {

const uint8_t* H264Parser::ScanForSync(const uint8_t* p, const uint8_t* last) const {
  return SPL::ScanNalStartCode(p, last);
}

SPL::BaseEvent* H264ParserConsumer::OnSync(uint64_t position, const uint8_t* data, uint32_t size) {
  const bool haveSps = sps.IsValid() || subsetSps.IsValid();
  const bool trySlice = haveSps && pps.IsValid();
  const uint8_t sc = StartCodeLength(data, size);
  // The header byte must be in reach: a four-byte start code needs size 5, since with size 4 the
  // test 4 + 1 > 4 holds and data[4] lies outside.
  if (sc == 0 || static_cast<uint32_t>(sc) + 1 > size) {
    // No start code: every kind refuses. A start code with nothing after it: every kind
    // that reads a payload asks for more.
    if (trySlice) slice.Reset();
    if (haveSps) sei.Reset();
    aud.Reset();
    return sc == 0 ? nullptr : &needMoreData;
  }
  // Each kind tests the NAL unit type first, so only the kind of this type can match;
  // the members that the fixed order of attempts would have reset are reset all the same.
  const uint8_t type = NalUnitType(data[sc]);
  if (trySlice) {
    if (type == 1 || type == 5 || type == 20) {
      if (slice.ParseWithMaps(data, size, spsMap, ppsMap)) {
        return Emit(sliceEvent, slice, position, data, size);
      }
      sei.Reset();
      aud.Reset();
      return slice.NeedsMoreData() ? &needMoreData : nullptr;
    }
    slice.Reset();
  }
  if (haveSps) {
    if (type == 6) {
      // When just a subset set has been parsed, sps is still invalid here; the unit is walked, but
      // its buffering period and picture timing messages are passed over.
      if (sei.ParseWithSps(data, size, sps)) return Emit(seiEvent, sei, position, data, size);
      aud.Reset();
      return sei.NeedsMoreData() ? &needMoreData : nullptr;
    }
    sei.Reset();
  }
  if (type == 9 || type == 24) {
    // Parse repeats the start code, size and type tests already passed above, so it has no reason
    // to ask for more bytes; the filler case below is alike.
    if (aud.Parse(data, size)) return Emit(audEvent, aud, position, data, size);
    return nullptr;
  }
  aud.Reset();
  switch (type) {
    case 7: {
      // Parsing into a temporary keeps the current set and the map intact when the unit is cut or
      // malformed. A set that repeats an id replaces that map entry.
      H264HdrSeqParSet tmp;
      if (!tmp.Parse(data, size)) return tmp.NeedsMoreData() ? &needMoreData : nullptr;
      sps = tmp;
      spsMap[static_cast<uint16_t>(sps.seq_parameter_set_id)] = sps;
      return Emit(spsEvent, sps, position, data, size);
    }
    case 15: {
      H264HdrSubSetSeqParSet tmp;
      if (!tmp.Parse(data, size)) return tmp.NeedsMoreData() ? &needMoreData : nullptr;
      subsetSps = tmp;
      // Subset sets share the id space of plain ones, and the map keeps just their base part.
      // After a plain set 0 and then a subset set 0, spsMap[0] holds the latter while sps still
      // holds the former.
      spsMap[static_cast<uint16_t>(subsetSps.seq_parameter_set_id)] =
          static_cast<const H264HdrSeqParSet&>(subsetSps);
      return Emit(subsetSpsEvent, subsetSps, position, data, size);
    }
    case 8: {
      H264HdrPictParSet tmp;
      if (!tmp.Parse(data, size)) return tmp.NeedsMoreData() ? &needMoreData : nullptr;
      pps = tmp;
      ppsMap[static_cast<uint16_t>(pps.pic_parameter_set_id)] = pps;
      return Emit(ppsEvent, pps, position, data, size);
    }
    case 12: {
      H264HdrFiller tmp;
      if (!tmp.Parse(data, size)) return nullptr;
      filler = tmp;
      return Emit(fillerEvent, filler, position, data, size);
    }
    case 14: {
      // A prefix unit cut by the buffer end asks for more too: passing over it would lose
      // the view of the slice that follows, depending on where the buffer happened to end.
      H264HdrPrefix tmp;
      if (!tmp.Parse(data, size)) return tmp.NeedsMoreData() ? &needMoreData : nullptr;
      prefix = tmp;
      return Emit(prefixEvent, prefix, position, data, size);
    }
    default:
      // Slices that arrive before their parameter sets also end here and are passed over without
      // an event.
      return nullptr;
  }
}

SPL::BaseEvent* H264ParserConsumer::OnNALUnit(uint64_t position, const uint8_t* data,
                                              uint32_t size) {
  // Works by trial in a fixed order, with the current pair of sets instead of a lookup in the
  // maps. A cut unit gives null, not a request for more bytes.
  if (sps.IsValid() && pps.IsValid() && slice.ParseRbspWithParameterSets(data, size, sps, pps)) {
    return Emit(sliceEvent, slice, position, data, size);
  }
  {
    H264HdrSeqParSet tmp;
    if (tmp.ParseRbsp(data, size)) {
      sps = tmp;
      return Emit(spsEvent, sps, position, data, size);
    }
  }
  H264HdrPictParSet tmp;
  if (tmp.ParseRbsp(data, size)) {
    pps = tmp;
    return Emit(ppsEvent, pps, position, data, size);
  }
  return nullptr;
}

// Call after a successful detection, as both records are filed under their own ids. Map entries
// with other ids stay.
void H264ParserConsumer::SetParameterSets(const H264StreamDescriptor& detector) {
  sps = detector.sps;
  pps = detector.pps;
  spsMap[static_cast<uint16_t>(sps.seq_parameter_set_id)] = sps;
  ppsMap[static_cast<uint16_t>(pps.pic_parameter_set_id)] = pps;
}

bool H264Stream::OnEvent(SPL::BaseEvent* event, PayloadResult* result) {
  if (!event) return false;
  using SPL::BaseEventParser;
  // Each header type has its own event template instance, so a subset set does not match this cast
  // although its header derives from the plain one. The request for more bytes matches no cast and
  // yields false, with result untouched.
  if (auto* e = dynamic_cast<BaseEventParser<H264HdrSeqParSet>*>(event)) {
    return OnH264HdrSeqParSet(e, result);
  }
  if (auto* e = dynamic_cast<BaseEventParser<H264HdrSubSetSeqParSet>*>(event)) {
    return OnH264HdrSubSetSeqParSet(e, result);
  }
  if (auto* e = dynamic_cast<BaseEventParser<H264HdrPictParSet>*>(event)) {
    return OnH264HdrPictParSet(e, result);
  }
  if (auto* e = dynamic_cast<BaseEventParser<H264HdrSEI>*>(event)) return OnH264HdrSEI(e, result);
  if (auto* e = dynamic_cast<BaseEventParser<H264HdrSlice>*>(event)) {
    return OnH264HdrSlice(e, result);
  }
  if (auto* e = dynamic_cast<BaseEventParser<H264HdrAccessUD>*>(event)) {
    return OnH264HdrAccessUD(e, result);
  }
  if (auto* e = dynamic_cast<BaseEventParser<H264HdrFiller>*>(event)) {
    return OnH264HdrFiller(e, result);
  }
  if (auto* e = dynamic_cast<BaseEventParser<H264HdrPrefix>*>(event)) {
    return OnH264HdrPrefix(e, result);
  }
  return false;
}

bool H264Stream::OnH264HdrSeqParSet(SPL::BaseEventParser<H264HdrSeqParSet>* e, PayloadResult* r) {
  return Handle(e, H264StreamState_SPS, r);
}
bool H264Stream::OnH264HdrSubSetSeqParSet(SPL::BaseEventParser<H264HdrSubSetSeqParSet>* e,
                                          PayloadResult* r) {
  // Subset sets are published under the same state as plain ones; listeners tell them apart by
  // event type.
  return Handle(e, H264StreamState_SPS, r);
}
bool H264Stream::OnH264HdrPictParSet(SPL::BaseEventParser<H264HdrPictParSet>* e, PayloadResult* r) {
  return Handle(e, H264StreamState_PPS, r);
}
bool H264Stream::OnH264HdrSEI(SPL::BaseEventParser<H264HdrSEI>* e, PayloadResult* r) {
  return Handle(e, H264StreamState_SEI, r);
}
bool H264Stream::OnH264HdrSlice(SPL::BaseEventParser<H264HdrSlice>* e, PayloadResult* r) {
  return Handle(e, H264StreamState_Slice, r);
}
bool H264Stream::OnH264HdrAccessUD(SPL::BaseEventParser<H264HdrAccessUD>* e, PayloadResult* r) {
  return Handle(e, H264StreamState_AUD, r);
}
bool H264Stream::OnH264HdrFiller(SPL::BaseEventParser<H264HdrFiller>* e, PayloadResult* r) {
  return Handle(e, H264StreamState_Filler, r);
}
bool H264Stream::OnH264HdrPrefix(SPL::BaseEventParser<H264HdrPrefix>* e, PayloadResult* r) {
  return Handle(e, H264StreamState_Prefix, r);
}

}  // namespace SPL_H264
