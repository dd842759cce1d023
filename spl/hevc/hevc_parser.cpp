#include "spl/hevc/hevc_parser.h"

#include <new>
#include <utility>

#include "spl/base/spl_startcode.h"

namespace SPL_HEVC {

// ---------------------------------------------------------------------------------------
// Scanner.

bool HEVCParser::IsSyncAt(const uint8_t* p) const {
  return SPL::IsNalStartCode(p);
}

const uint8_t* HEVCParser::ScanForSync(const uint8_t* p, const uint8_t* last) const {
  return SPL::ScanNalStartCode(p, last);
}

// ---------------------------------------------------------------------------------------
// Parser consumer.

namespace {

// True when another start code follows the one at data within the buffer: the unit is
// complete, so a record that still wants more bytes is broken rather than cut short (an SEI
// that declares a payload of 4 GB must not hold the driver's buffer forever).
bool UnitEndsInBuffer(const uint8_t* data, uint32_t size) {
  if (size <= 3) return false;
  return SPL::FindStartCode(data + 3, size - 3) < size - 3;
}

}  // namespace
//
// Each record's parse rejects NAL unit types other than its own, so reading the NAL unit
// header first and trying only the record of that type gives the same answer as trying the
// kinds one after another.

SPL::BaseEvent* HEVCParserConsumer::ParseParameterSet(uint8_t type, uint64_t position,
                                                      const uint8_t* data, uint32_t size,
                                                      bool* needMore) {
  *needMore = false;
  switch (type) {
    case 32: {
      HEVCHdrVPS fresh;
      if (!fresh.Parse(data, size)) {
        *needMore = fresh.NeedsMoreData();
        return nullptr;
      }
      HEVCHdrVPS& entry = vpsMap[fresh.vps_video_parameter_set_id];
      entry = std::move(fresh);
      vpsEvent.header = &entry;
      return Fill(vpsEvent, position, data, size);
    }
    case 33: {
      HEVCHdrSPS fresh;
      if (!fresh.Parse(data, size)) {
        *needMore = fresh.NeedsMoreData();
        return nullptr;
      }
      HEVCHdrSPS& entry = spsMap[static_cast<uint16_t>(fresh.sps_seq_parameter_set_id)];
      entry = fresh;
      spsEvent.header = &entry;
      return Fill(spsEvent, position, data, size);
    }
    case 34: {
      HEVCHdrPPS fresh;
      if (!fresh.Parse(data, size)) {
        *needMore = fresh.NeedsMoreData();
        return nullptr;
      }
      HEVCHdrPPS& entry = ppsMap[static_cast<uint16_t>(fresh.pps_pic_parameter_set_id)];
      entry = std::move(fresh);
      ppsEvent.header = &entry;
      return Fill(ppsEvent, position, data, size);
    }
    default:
      return nullptr;
  }
}

SPL::BaseEvent* HEVCParserConsumer::OnSync(uint64_t position, const uint8_t* data, uint32_t size) {
  SPL::BaseEvent* ev = ParseUnit(position, data, size);
  if (ev == &needMoreData && UnitEndsInBuffer(data, size)) return nullptr;
  return ev;
}

SPL::BaseEvent* HEVCParserConsumer::ParseUnit(uint64_t position, const uint8_t* data,
                                              uint32_t size) {
  // A start code whose two header bytes lie past the end of the buffer: the unit goes on in
  // the next buffer (the record parse would reject so few bytes as a short unit).
  const uint8_t startCode = SPL::StartCodeLength(data, size);
  if (startCode != 0 && size < startCode + 2u) return &needMoreData;
  try {
    nu.Parse(data, size);
    if (!nu.IsValid()) return nu.NeedsMoreData() ? &needMoreData : nullptr;
    const uint8_t type = nu.nal_unit_type;
    if (type < 23) {
      if (!MapsFilled()) return nullptr;
      if (slice.Parse(data, size, spsMap, ppsMap)) {
        sliceEvent.header = &slice;
        return Fill(sliceEvent, position, data, size);
      }
      return slice.NeedsMoreData() ? &needMoreData : nullptr;
    }
    if (type == 39 || type == 40) {
      if (!MapsFilled()) return nullptr;
      if (sei.Parse(data, size)) {
        seiEvent.header = &sei;
        return Fill(seiEvent, position, data, size);
      }
      return sei.NeedsMoreData() ? &needMoreData : nullptr;
    }
    if (type == 35) {
      if (aud.Parse(data, size)) {
        audEvent.header = &aud;
        return Fill(audEvent, position, data, size);
      }
      return aud.NeedsMoreData() ? &needMoreData : nullptr;
    }
    bool needMore = false;
    SPL::BaseEvent* ev = ParseParameterSet(type, position, data, size, &needMore);
    if (ev) return ev;
    return needMore ? &needMoreData : nullptr;
  } catch (const std::bad_alloc&) {
    // A unit whose records cannot be stored is skipped like one that does not parse.
    return nullptr;
  }
}

SPL::BaseEvent* HEVCParserConsumer::OnSyncShifted(uint64_t position, const uint8_t* data,
                                                  uint32_t size) {
  const uint8_t* from = data - 6;
  const uint32_t len = size + 6;
  try {
    if (MapsFilled() && slice.Parse(from, len, spsMap, ppsMap)) {
      sliceEvent.header = &slice;
      return Fill(sliceEvent, position, from, len);
    }
    nu.Parse(from, len);
    if (!nu.IsValid()) return nullptr;
    bool needMore = false;
    return ParseParameterSet(nu.nal_unit_type, position, from, len, &needMore);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void HEVCParserConsumer::ClearMaps() {
  vpsMap.clear();
  spsMap.clear();
  ppsMap.clear();
}

// ---------------------------------------------------------------------------------------
// Stream.

bool HEVCStream::OnEvent(SPL::BaseEvent* event, PayloadResult* result) {
  if (!event) return false;
  // An event has one of the six types, so the order of the tests changes no answer; slices,
  // by far the most frequent, are tested first.
  if (auto* e = dynamic_cast<SliceEvent*>(event)) return OnTHEVCHdrSlice(e, result);
  if (auto* e = dynamic_cast<SPSEvent*>(event)) return OnTHEVCHdrSPS(e, result);
  if (auto* e = dynamic_cast<PPSEvent*>(event)) return OnTHEVCHdrPPS(e, result);
  if (auto* e = dynamic_cast<SEIEvent*>(event)) return OnTHEVCHdrSEI(e, result);
  if (auto* e = dynamic_cast<AUDEvent*>(event)) return OnTHEVCHdrAUD(e, result);
  if (auto* e = dynamic_cast<VPSEvent*>(event)) return OnTHEVCHdrVPS(e, result);
  return false;
}

bool HEVCStream::OnPayload(uint64_t, const uint8_t*, uint32_t, PayloadResult*, uint8_t) {
  return false;
}

bool HEVCStream::Publish(SPL::BaseEvent* event, _tagEventHEVCStreamState value,
                         uint8_t startCodeLength, PayloadResult* result) {
  this->event = event;
  this->state = value;
  Notify();
  if (result) result->consumed = startCodeLength;
  return true;
}

bool HEVCStream::OnTHEVCHdrVPS(VPSEvent* e, PayloadResult* result) {
  return Publish(e, HEVCStreamState_VPS, e->header ? e->header->startCodeLength : 0, result);
}
bool HEVCStream::OnTHEVCHdrSPS(SPSEvent* e, PayloadResult* result) {
  return Publish(e, HEVCStreamState_SPS, e->header ? e->header->startCodeLength : 0, result);
}
bool HEVCStream::OnTHEVCHdrPPS(PPSEvent* e, PayloadResult* result) {
  return Publish(e, HEVCStreamState_PPS, e->header ? e->header->startCodeLength : 0, result);
}
bool HEVCStream::OnTHEVCHdrSEI(SEIEvent* e, PayloadResult* result) {
  return Publish(e, HEVCStreamState_SEI, e->header ? e->header->startCodeLength : 0, result);
}
bool HEVCStream::OnTHEVCHdrSlice(SliceEvent* e, PayloadResult* result) {
  return Publish(e, HEVCStreamState_Slice, e->header ? e->header->startCodeLength : 0, result);
}
bool HEVCStream::OnTHEVCHdrAUD(AUDEvent* e, PayloadResult* result) {
  return Publish(e, HEVCStreamState_AUD, e->header ? e->header->startCodeLength : 0, result);
}

}  // namespace SPL_HEVC
