/*
 * Cuts an HEVC stream into access units from its header events. OnNotify compares the class of
 * each header with headerClass, the class of the last unit that counted, and closes the pending
 * unit when a new one begins. Closing comes before the new header is stored, because FillAUInfo
 * describes the finished picture from the stored slice, slicePoc and the parameter set maps. The
 * first slice segment of a picture then replaces that state and gets its full picture order count
 * from PictureOrderCount.
 */
#include "input/consumers/consumer_hevc.h"

#include <limits>

using SPL_HEVC::HEVCHdrAUD;
using SPL_HEVC::HEVCHdrPPS;
using SPL_HEVC::HEVCHdrSEI;
using SPL_HEVC::HEVCHdrSlice;
using SPL_HEVC::HEVCHdrSPS;
using SPL_HEVC::HEVCHdrVPS;

namespace {

// A header closes the pending unit when the class before it is lower than its own. Video and
// sequence parameter sets share a class, so one following the other does not close again.
constexpr uint32_t kClassSlice = 10;
constexpr uint32_t kClassSEI = 20;
constexpr uint32_t kClassPPS = 30;
constexpr uint32_t kClassParamSet = 60;
constexpr uint32_t kClassAUD = 70;

}  // namespace

CEventConsumerHEVC::CEventConsumerHEVC(TimestampQueue* queue) : CEventConsumerVideo(queue, 1, 1) {
  headerClass = 0;
  slice.Reset();
  walkStart = std::numeric_limits<int64_t>::min();
}

uint32_t CEventConsumerHEVC::BitRateOf(const HEVCHdrSPS& s) {
  const auto& hrd = s.hrdParameters;
  // Widened to 64 bits so that a shift of up to 21 places cannot lose high bits before the clamp.
  const uint64_t v = (static_cast<uint64_t>(hrd.subLayers[0].nalCpb[0].bit_rate_value_minus1) + 1)
                     << (6 + (hrd.bit_rate_scale & 15));
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// A time scale of 60000 with 1001 units per tick gives 450,450 ticks. On false, ticks is left
// unwritten.
bool CEventConsumerHEVC::FrameDurationOf(const HEVCHdrSPS& s, double* ticks) {
  if (s.vui_time_scale == 0 || s.vui_num_units_in_tick == 0) return false;
  // One access unit is one coded picture, a field when field_seq_flag is set: it lasts one
  // clock tick of the VUI timing (halving the rate for fields would make every field last a
  // whole frame and the stream twice as long).
  *ticks = 27000000.0 /
           (static_cast<double>(s.vui_time_scale) / static_cast<double>(s.vui_num_units_in_tick));
  return true;
}

void CEventConsumerHEVC::InitFromDetector(const SPL_HEVC::HEVCStreamDescriptor& detector) {
  if (detector.storedSps.empty()) return;
  const HEVCHdrSPS& s = detector.storedSps.begin()->second.header;
  if (!s.IsValid()) return;
  // Remembering the rate keeps OnNotify from reporting it as a change when the same set arrives
  // in-band. The maps are not filled here, so lookups by id depend on in-band sets.
  if (HasNalHrd(s)) lastBitrate = BitRateOf(s);
  double d = 0;
  if (HasTiming(s) && FrameDurationOf(s, &d)) frameDuration = d;
}

void CEventConsumerHEVC::CloseAccessUnit(uint64_t position) {
  pending = 1;
  EmitAU(position);
  // Cleared for the next unit, where a sequence parameter set without a video parameter set before
  // it must start the header range itself.
  vpsSeen = 0;
}

// Call once per picture, in decoding order: it updates prevTid0Poc and firstPicture for the next
// call.
int32_t CEventConsumerHEVC::PictureOrderCount(const HEVCHdrSlice& h) {
  const uint8_t type = h.nal_unit_type;
  const bool irap = type >= 16 && type <= 23;
  const bool noRaslOutput = irap && (type <= 20 || firstPicture);  // BLA, IDR, or first
  // 16 bits is the largest lsb size HEVC allows and stands in while the parameter sets are
  // unknown.
  uint32_t log2MaxLsb = 16;
  auto pps = ppsMap.find(static_cast<uint16_t>(h.slice_pic_parameter_set_id));
  if (pps != ppsMap.end()) {
    auto sps = spsMap.find(static_cast<uint16_t>(pps->second.pps_seq_parameter_set_id));
    if (sps != spsMap.end() && sps->second.IsValid()) {
      log2MaxLsb = sps->second.log2_max_pic_order_cnt_lsb_minus4 + 4;
      if (log2MaxLsb > 16) log2MaxLsb = 16;
    }
  }
  const int64_t maxLsb = int64_t{1} << log2MaxLsb;
  const int64_t lsb = static_cast<int64_t>(h.slice_pic_order_cnt_lsb) & (maxLsb - 1);
  int64_t msb = 0;
  if (!noRaslOutput) {
    // The lsb wraps, so a jump of about half its range means the upper part changed. With maxLsb
    // 16, a previous count of 14 and lsb 2 give 18; a previous count of 18 and lsb 14 give 14.
    // Masking also works for negative counts: -2 splits into lsb 14 and upper part -16.
    const int64_t prevLsb = static_cast<int64_t>(prevTid0Poc) & (maxLsb - 1);
    const int64_t prevMsb = static_cast<int64_t>(prevTid0Poc) - prevLsb;
    if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2) {
      msb = prevMsb + maxLsb;
    } else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2) {
      msb = prevMsb - maxLsb;
    } else {
      msb = prevMsb;
    }
  }
  // A long or hostile stream wraps the count rather than overflowing it.
  const int32_t poc = static_cast<int32_t>(static_cast<uint32_t>(msb + lsb));
  // In types 0 to 14 the even numbers are sub-layer non-reference pictures; 6 to 9 are the RADL
  // and RASL leading pictures.
  const bool subLayerNonRef = type <= 14 && (type % 2) == 0;
  const bool leadingPicture = type >= 6 && type <= 9;
  if (h.nuh_temporal_id_plus1 == 1 && !subLayerNonRef && !leadingPicture) prevTid0Poc = poc;
  firstPicture = 0;
  return poc;
}

void CEventConsumerHEVC::OnNotify(SPL::StreamStateHelper* source) {
  SPL::BaseEvent* ev = source ? source->GetEvent() : nullptr;
  Publish(ev, GenericParserState_CodecEvent);
  if (!ev) return;
  const uint64_t pos = ev->GetPosition();
  if (dynamic_cast<SPL::BaseEventParser<HEVCHdrAUD>*>(ev)) {
    CloseAccessUnit(pos);
    headerClass = kClassAUD;
  } else if (auto* v = dynamic_cast<SPL::BaseEventParser<HEVCHdrVPS>*>(ev)) {
    if (headerClass < kClassParamSet) CloseAccessUnit(pos);
    if (v->header) vpsMap[v->header->vps_video_parameter_set_id] = *v->header;
    vpsSeen = 1;
    seqHeaderPos = pos;
    seqHeaderEnd = 0;
    headerClass = kClassParamSet;
  } else if (auto* s = dynamic_cast<SPL::BaseEventParser<HEVCHdrSPS>*>(ev)) {
    // The old unit is closed before the map, duration and bit rate change, since a set with the
    // same id may replace the one its picture refers to.
    if (headerClass < kClassParamSet) CloseAccessUnit(pos);
    if (s->header) {
      const HEVCHdrSPS& h = *s->header;
      if (HasNalHrd(h)) {
        const uint32_t rate = BitRateOf(h);
        // lastBitrate starts at 0, so without a rate from the detector the first in-band rate is
        // reported too.
        if (rate != lastBitrate) {
          NotifyBitrateChange(rate);
          lastBitrate = rate;
        }
      }
      double d = 0;
      if (HasTiming(h) && FrameDurationOf(h, &d) && d != frameDuration) frameDuration = d;
      spsMap[static_cast<uint16_t>(h.sps_seq_parameter_set_id)] = h;
    }
    seqHeaderSeen = 1;
    // With a video parameter set in this unit, the range already starts there and must not be
    // moved forward.
    if (!vpsSeen) {
      seqHeaderPos = pos;
      seqHeaderEnd = 0;
    }
    headerClass = kClassParamSet;
  } else if (auto* p = dynamic_cast<SPL::BaseEventParser<HEVCHdrPPS>*>(ev)) {
    // The first unit after the parameter sets ends the header range; later units find it nonzero
    // and leave it.
    if (seqHeaderEnd == 0) seqHeaderEnd = pos;
    if (headerClass < kClassPPS) CloseAccessUnit(pos);
    if (p->header) ppsMap[static_cast<uint16_t>(p->header->pps_pic_parameter_set_id)] = *p->header;
    headerClass = kClassPPS;
  } else if (auto* e = dynamic_cast<SPL::BaseEventParser<HEVCHdrSEI>*>(ev)) {
    if (!e->header || e->header->nal_unit_type != 39) return;  // suffix SEI stays put
    if (seqHeaderEnd == 0) seqHeaderEnd = pos;
    if (headerClass < kClassSEI) CloseAccessUnit(pos);
    headerClass = kClassSEI;
  } else if (auto* sl = dynamic_cast<SPL::BaseEventParser<HEVCHdrSlice>*>(ev)) {
    if (seqHeaderEnd == 0) seqHeaderEnd = pos;
    // Further segments belong to the pending picture, so they leave its slice and headerClass as
    // they are.
    if (!sl->header || !sl->header->first_slice_segment_in_pic_flag) return;
    // The added 1 lets a first segment directly after another slice close the unit, although both
    // have the same class.
    if (headerClass < kClassSlice + 1) CloseAccessUnit(pos);
    slice = *sl->header;
    slicePoc = PictureOrderCount(slice);
    pictureHeaderPos = pos;
    headerClass = kClassSlice;
  }
}

uint8_t CEventConsumerHEVC::FillAUInfo(au_struct* au) {
  // Before the first slice there is no picture to describe, and 1 is returned with the unit
  // untouched.
  if (!slice.IsValid()) return 1;
  switch (slice.slice_type) {
    case 2:
      au->picture_type = 1;
      break;
    case 1:
      au->picture_type = 2;
      break;
    case 0:
      au->picture_type = 3;
      break;
    default:
      break;
  }
  au->nal_unit_type = slice.nal_unit_type;
  au->temporal_reference = static_cast<uint16_t>(slice.slice_pic_order_cnt_lsb);
  // Lookups that do not insert: an unknown id leaves the flag clear.
  auto pps = ppsMap.find(static_cast<uint16_t>(slice.slice_pic_parameter_set_id));
  if (pps != ppsMap.end() && pps->second.IsValid()) {
    auto sps = spsMap.find(static_cast<uint16_t>(pps->second.pps_seq_parameter_set_id));
    if (sps != spsMap.end() && sps->second.IsValid() &&
        sps->second.profileTierLevel.general_frame_only_constraint_flag) {
      au->progressive_frame = 1;
    }
  }
  orderKey = slicePoc;
  orderKeySet = true;
  return 0;
}

double CEventConsumerHEVC::GetFrameDuration(const au_struct* au) {
  return RepeatFieldDuration(au);
}
