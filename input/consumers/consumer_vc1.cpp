/*
 * Splits a VC-1 stream into frames by reacting to parsed sequence and picture headers. A picture
 * header emits the frame before it and makes its own frame pending; a sequence header emits the
 * pending frame and updates the rate and frame duration. The stored headers then supply the
 * picture type and repeat flags, from which the duration of each unit follows.
 */
#include "input/consumers/consumer_vc1.h"

using SPL_VC1::VC1HdrPictureLayer;
using SPL_VC1::VC1HdrSequenceLayer;

uint32_t CEventConsumerVC1::BitRateOf(const VC1HdrSequenceLayer& s) {
  return SPL_VC1::HrdScaled(s.hrd_rate[0], s.bit_rate_exponent + 6u);
}

void CEventConsumerVC1::ApplyFrameRate(const VC1HdrSequenceLayer& s) {
  double fps = 0;
  // A header that states no usable rate leaves the earlier duration in force, such as one set
  // through SetFrameDuration.
  if (SPL_VC1::StatedFrameRate(s, &fps) && fps > 0) frameDuration = 27000000.0 / fps;
}

void CEventConsumerVC1::SetHeaders(const VC1HdrSequenceLayer& seq) {
  seqLayer = seq;
  if (seqLayer.IsValid()) ApplyFrameRate(seqLayer);
}

void CEventConsumerVC1::OnNotify(SPL::StreamStateHelper* source) {
  SPL::BaseEvent* ev = source ? source->GetEvent() : nullptr;
  if (!ev) return;
  if (auto* e = dynamic_cast<SPL::BaseEventParser<VC1HdrSequenceLayer>*>(ev)) {
    if (e->header) OnSequenceLayer(e, *e->header);
  } else if (auto* e = dynamic_cast<SPL::BaseEventParser<VC1HdrPictureLayer>*>(ev)) {
    if (e->header) OnPictureLayer(e, *e->header);
  }
}

void CEventConsumerVC1::OnSequenceLayer(SPL::BaseEvent* e, const VC1HdrSequenceLayer& h) {
  // Emits only what a frame header made pending.
  EmitAU(e->GetPosition());
  if (seqLayer.IsValid() && h.hrd_param_flag) {
    const uint32_t newRate = BitRateOf(h);
    // Compared before seqLayer is overwritten. An old rate of 0 means none was known, so the first
    // rate to appear is not reported as a change.
    const uint32_t oldRate = seqLayer.hrd_param_flag ? BitRateOf(seqLayer) : 0;
    if (oldRate != 0 && oldRate != newRate) NotifyBitrateChange(newRate);
  }
  seqLayer = h;
  ApplyFrameRate(h);
  seqHeaderPos = e->GetPosition();
  // Zero marks the header's end as still open; the next picture header sets it.
  seqHeaderEnd = 0;
  seqHeaderSeen = 1;
}

void CEventConsumerVC1::OnPictureLayer(SPL::BaseEvent* e, const VC1HdrPictureLayer& h) {
  // Pictures ahead of the first valid sequence header are dropped and start no unit.
  if (!seqLayer.IsValid()) return;
  if (seqHeaderEnd == 0) seqHeaderEnd = e->GetPosition();
  EmitAU(e->GetPosition());
  // Stored after the emission, which fills the previous unit from the old picture header. Setting
  // pending then lets the next header emit this frame.
  pictureLayer = h;
  pending = 1;
  pictureHeaderPos = e->GetPosition();
}

uint8_t CEventConsumerVC1::FillAUInfo(au_struct* au) {
  if (!pictureLayer.IsValid()) return 1;
  switch (pictureLayer.picture_type) {
    case 1:
      au->picture_type = 1;
      break;
    case 2:
    case 5:  // a skipped frame repeats its reference, like a P frame
      au->picture_type = 2;
      break;
    case 3:
    case 4:
      au->picture_type = 3;
      break;
    default:
      break;
  }
  au->top_field_first = 1;
  if (!seqLayer.IsValid()) return 0;
  // Repeats count in two ways: interlaced content repeats one field, other content repeats whole
  // frames rptfrm times. Setting progressive_frame for the latter tells GetFrameDuration which it
  // is.
  if (seqLayer.pulldown) {
    if (seqLayer.interlace && !seqLayer.psf) {
      au->top_field_first = pictureLayer.tff;
      if (pictureLayer.rff) au->repeat_first_field = 1;
    } else if (pictureLayer.rptfrm != 0) {
      au->progressive_frame = 1;
      au->repeat_first_field = pictureLayer.rptfrm;
    }
  }
  if (seqLayer.tfcntrflag) au->temporal_reference = pictureLayer.tfcntr;
  return 0;
}

// With a 24 fps duration of 1125000 ticks, a repeated field gives 1687500, while a progressive
// frame repeated twice lasts three durations, 3375000.
double CEventConsumerVC1::GetFrameDuration(const au_struct* au) {
  const double fd = frameDuration;
  const uint8_t r = au->repeat_first_field;
  if (r == 0) return fd;
  return au->progressive_frame ? (r + 1) * fd : 1.5 * fd;
}
