// The VC-1 event consumer: every frame header and every sequence header ends the access unit
// before it, so an access unit is one frame with the sequence header and entry point in
// front of it. Keeps the current sequence header and the pending frame's header, fills the
// picture fields and the pull-down flags of each access unit, reports bit-rate changes of
// the HRD parameters and gives each access unit its duration from the repeat flags.
#pragma once

#include <cstdint>

#include "input/consumers/consumer_video_timing.h"
#include "spl/vc1/vc1_headers.h"
#include "spl/vc1/vc1_parser.h"

class CEventConsumerVC1 : public CEventConsumerVideo {
 public:
  explicit CEventConsumerVC1(TimestampQueue* queue) : CEventConsumerVideo(queue, 0, 0) {}
  ~CEventConsumerVC1() override = default;

  void OnNotify(SPL::StreamStateHelper* source) override;
  uint8_t FillAUInfo(au_struct* au) override;
  double GetFrameDuration(const au_struct* au) override;

  // The detector's sequence header, before the first bytes are parsed.
  void SetHeaders(const SPL_VC1::VC1HdrSequenceLayer& seq);
  void SetFrameDuration(double ticks) { frameDuration = ticks; }
  const SPL_VC1::VC1HdrSequenceLayer& GetSequenceLayer() const { return seqLayer; }

  // (hrd_rate[0] + 1) << (bit_rate_exponent + 6), clamped to u32.
  static uint32_t BitRateOf(const SPL_VC1::VC1HdrSequenceLayer& s);

 protected:
  void ApplyFrameRate(const SPL_VC1::VC1HdrSequenceLayer& s);
  void OnSequenceLayer(SPL::BaseEvent* e, const SPL_VC1::VC1HdrSequenceLayer& h);
  void OnPictureLayer(SPL::BaseEvent* e, const SPL_VC1::VC1HdrPictureLayer& h);

  SPL_VC1::VC1HdrSequenceLayer seqLayer;
  SPL_VC1::VC1HdrPictureLayer pictureLayer;
  SPL_VC1::VC1HdrEntryPoint entryPoint;  // nothing fills it
};
