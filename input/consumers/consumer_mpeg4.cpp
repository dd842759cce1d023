#include "input/consumers/consumer_mpeg4.h"

#include <cstdint>
#include <cstdlib>

using SPL_MPEG4::MPEG4HdrGOV;
using SPL_MPEG4::MPEG4HdrVidObj;
using SPL_MPEG4::MPEG4HdrVidObjLayer;
using SPL_MPEG4::MPEG4HdrVidObjPlane;
using SPL_MPEG4::MPEG4HdrVisObjSeqStart;

namespace {

constexpr uint32_t kClassSequence = 60;
constexpr uint32_t kClassGOV = 50;
constexpr uint32_t kClassVOP = 30;

}  // namespace

uint32_t CEventConsumerMPEG4::BitRateOf(const MPEG4HdrVidObjLayer& l) {
  const uint64_t v =
      ((static_cast<uint64_t>(l.first_half_bit_rate) << 15) | l.latter_half_bit_rate) * 400u;
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

void CEventConsumerMPEG4::ApplyLayerRate() {
  if (vol.fixed_vop_rate && vol.fixed_vop_time_increment >= 1 &&
      vol.vop_time_increment_resolution > 0) {
    frameDuration = 27000000.0 / (static_cast<double>(vol.vop_time_increment_resolution) /
                                  static_cast<double>(vol.fixed_vop_time_increment));
  }
}

void CEventConsumerMPEG4::SetHeaders(const MPEG4HdrVisObjSeqStart& seq,
                                     const MPEG4HdrVidObjLayer& layer) {
  vos = seq;
  vol = layer;
  if (vol.IsValid()) ApplyLayerRate();
}

void CEventConsumerMPEG4::OnNotify(SPL::StreamStateHelper* source) {
  SPL::BaseEvent* ev = source ? source->GetEvent() : nullptr;
  if (!ev) return;
  if (auto* e = dynamic_cast<SPL::BaseEventParser<MPEG4HdrVisObjSeqStart>*>(ev)) {
    if (e->header) OnVisObjSeqStart(e, *e->header);
  } else if (auto* e = dynamic_cast<SPL::BaseEventParser<MPEG4HdrVidObjLayer>*>(ev)) {
    if (e->header) OnVidObjLayer(e, *e->header);
  } else if (auto* e = dynamic_cast<SPL::BaseEventParser<MPEG4HdrVidObj>*>(ev)) {
    if (e->header) OnVidObj(e, *e->header);
  } else if (auto* e = dynamic_cast<SPL::BaseEventParser<MPEG4HdrVidObjPlane>*>(ev)) {
    if (e->header) OnVidObjPlane(e, *e->header);
  } else if (auto* e = dynamic_cast<SPL::BaseEventParser<MPEG4HdrGOV>*>(ev)) {
    if (e->header) OnGOV(e, *e->header);
  }
}

void CEventConsumerMPEG4::OnVisObjSeqStart(SPL::BaseEvent* e, const MPEG4HdrVisObjSeqStart& h) {
  if (headerClass < kClassSequence) Flush(e->GetPosition());
  vos = h;
  StartSequenceHeader(e->GetPosition());
  headerClass = kClassSequence;
}

void CEventConsumerMPEG4::OnVidObj(SPL::BaseEvent* e, const MPEG4HdrVidObj& h) {
  if (headerClass < kClassGOV) {
    Flush(e->GetPosition());
    StartSequenceHeader(e->GetPosition());
  }
  vo = h;
  headerClass = kClassSequence;
}

void CEventConsumerMPEG4::OnVidObjLayer(SPL::BaseEvent* e, const MPEG4HdrVidObjLayer& h) {
  if (headerClass < kClassGOV) {
    Flush(e->GetPosition());
    StartSequenceHeader(e->GetPosition());
  }
  if (vol.IsValid() && h.vol_control_parameters && h.vbv_parameters) {
    const uint32_t newRate = BitRateOf(h);
    const uint32_t oldRate =
        (vol.vol_control_parameters && vol.vbv_parameters) ? BitRateOf(vol) : 0;
    if (oldRate != 0 && oldRate != newRate) NotifyBitrateChange(newRate);
  }
  vol = h;
  headerClass = kClassSequence;
  ApplyLayerRate();
}

// The VOP's time from its modulo_time_base and vop_time_increment: an anchor counts its
// seconds from the previous anchor's (or from the time code of a group of VOPs in front of
// it), a B-VOP from the base the latest anchor counted from, that of the anchor before it in
// display order. The
// unit carries the time relative to the first VOP (plus one, 0 meaning none) in
// pic_order_cnt, for FillTimestamps once the presentation order is known.
void CEventConsumerMPEG4::SetVopTime(au_struct* au) {
  const uint32_t resolution = vol.IsValid() ? vol.vop_time_increment_resolution : 0;
  if (resolution == 0 || vop.modulo_time_base > 3600 ||
      (timeResolution != 0 && resolution != timeResolution)) {
    vopTimes = false;  // the times cannot be followed: frames are counted instead
    return;
  }
  uint64_t seconds;
  if (govPending) {
    // A group of VOPs restarts the count at its time code (never backwards).
    if (govSeconds >= anchorSeconds) anchorSeconds = govSeconds;
    govPending = false;
  }
  if (vop.coding_type != 2) {
    previousAnchorSeconds = anchorSeconds;
    anchorSeconds += vop.modulo_time_base;
    seconds = anchorSeconds;
  } else {
    seconds = previousAnchorSeconds + vop.modulo_time_base;
  }
  const int64_t count = static_cast<int64_t>(seconds * resolution + vop.vop_time_increment);
  if (timeResolution == 0) {
    timeResolution = resolution;
    firstCount = count;
  }
  const int64_t relative = count - firstCount;
  if (vopTimes && relative >= 0 && relative < INT32_MAX) {
    au->pic_order_cnt = static_cast<uint32_t>(relative) + 1;
  }
}

uint8_t CEventConsumerMPEG4::FillTimestamps(au_struct* au) {
  if (au->pts < 0 && vopTimes && au->pic_order_cnt != 0 && timeResolution != 0) {
    au->pts = static_cast<int64_t>(static_cast<double>(au->pic_order_cnt - 1) * 27000000.0 /
                                   timeResolution);
  }
  return CEventConsumerVideo::FillTimestamps(au);
}

void CEventConsumerMPEG4::OnGOV(SPL::BaseEvent* e, const MPEG4HdrGOV& h) {
  if (!vos.IsValid() && !vol.IsValid()) return;
  govPending = true;
  govSeconds = uint64_t{h.time_code_hours} * 3600 + uint64_t{h.time_code_minutes} * 60 +
               h.time_code_seconds;
  if (seqHeaderEnd == 0) seqHeaderEnd = e->GetPosition();
  if (headerClass < kClassGOV) Flush(e->GetPosition());
  gopSeen = 1;
  gov = h;
  headerClass = kClassGOV;
}

void CEventConsumerMPEG4::OnVidObjPlane(SPL::BaseEvent* e, const MPEG4HdrVidObjPlane& h) {
  if (!vos.IsValid() && !vol.IsValid()) return;
  if (seqHeaderEnd == 0) seqHeaderEnd = e->GetPosition();
  if (headerClass <= kClassVOP) Flush(e->GetPosition());
  vop = h;
  // Without a fixed rate: the duration of one frame from the increments of the first VOPs,
  // set once. In decode order the increments of B-VOPs run behind those of the anchors, so
  // the smallest step among the first increment, the current one and their difference is
  // the one-frame step (I0 P3 B1: 1; I0 P1 P2: 1).
  if (frameDuration == 0 && vol.IsValid() && vol.vop_time_increment_resolution != 0 &&
      h.vop_time_increment > 0) {
    const int64_t cur = h.vop_time_increment;
    if (firstVopTimeIncrement < 1) {
      firstVopTimeIncrement = static_cast<int32_t>(cur);
    } else {
      int64_t step = firstVopTimeIncrement < cur ? firstVopTimeIncrement : cur;
      const int64_t diff = std::llabs(cur - firstVopTimeIncrement);
      if (diff > 0 && diff < step) step = diff;
      frameDuration = 27000000.0 * static_cast<double>(step) / vol.vop_time_increment_resolution;
    }
  }
  headerClass = kClassVOP;
  pictureHeaderPos = e->GetPosition();
}

uint8_t CEventConsumerMPEG4::FillAUInfo(au_struct* au) {
  if (!vop.IsValid()) return 1;
  // A packed bitstream carries an anchor with the B-VOP that follows it in one frame and keeps
  // the frame count with a not-coded VOP behind the B-VOPs, a copy of the anchor's time. Such
  // a placeholder holds no picture of its own: it takes no time and is not written (the B-VOPs
  // come as frames of their own, which is how an unpacked stream carries them). Its seconds
  // count from the anchor's, so the same time is no modulo step and the same increment.
  const bool placeholder = vop.vop_coded == 0 && lastWasB && anchorSeen &&
                           vop.modulo_time_base == 0 && vop.vop_time_increment == anchorIncrement;
  lastWasB = vop.coding_type == 2;
  if (placeholder) {
    au->picture_type = 4;
    au->flags |= AU_FLAG_PLACEHOLDER;
    return 0;
  }
  if (vop.coding_type != 2) {
    anchorSeen = true;
    anchorIncrement = vop.vop_time_increment;
  }
  SetVopTime(au);
  switch (vop.coding_type) {
    case 0:
      au->picture_type = 1;
      break;
    case 1:
    // An S-VOP of global motion compensation is predicted from the previous anchor and
    // referenced like a P-VOP: as type 0 the reordering would never present it (no time).
    case 3:
      au->picture_type = 2;
      break;
    case 2:
      au->picture_type = 3;
      break;
    default:
      break;
  }
  if (vol.IsValid() && vol.interlaced == 0) au->progressive_frame = 1;
  return 0;
}
