// The MPEG-4 part 2 event consumer: an access unit is one VOP with the headers in front of
// it (visual object sequence, video object, layer, group of VOP). Keeps the latest headers,
// fills the picture type and progressive flag, reports VBV bit-rate changes and takes the
// frame duration from the layer's fixed VOP rate or, without one, from the VOP time
// increments.
#pragma once

#include <cstdint>

#include "input/consumers/consumer_video_timing.h"
#include "spl/mpeg4/mpeg4_headers.h"
#include "spl/mpeg4/mpeg4_parser.h"

class CEventConsumerMPEG4 : public CEventConsumerVideo {
 public:
  explicit CEventConsumerMPEG4(TimestampQueue* queue) : CEventConsumerVideo(queue, 0, 0) {}
  ~CEventConsumerMPEG4() override = default;

  void OnNotify(SPL::StreamStateHelper* source) override;
  uint8_t FillAUInfo(au_struct* au) override;
  // A unit without a time of the host's is presented at its VOP's time.
  uint8_t FillTimestamps(au_struct* au) override;

  // The detector's headers, before the first bytes are parsed.
  void SetHeaders(const SPL_MPEG4::MPEG4HdrVisObjSeqStart& seq,
                  const SPL_MPEG4::MPEG4HdrVidObjLayer& layer);
  const SPL_MPEG4::MPEG4HdrVidObjLayer& GetVOL() const { return vol; }
  const SPL_MPEG4::MPEG4HdrVisObjSeqStart& GetVOS() const { return vos; }

  // (first_half << 15 | latter_half) x 400 bit/s.
  static uint32_t BitRateOf(const SPL_MPEG4::MPEG4HdrVidObjLayer& l);

 protected:
  void Flush(uint64_t position) {
    pending = 1;
    EmitAU(position);
  }
  void StartSequenceHeader(uint64_t position) {
    seqHeaderPos = position;
    seqHeaderEnd = 0;
    seqHeaderSeen = 1;
  }
  void ApplyLayerRate();
  void SetVopTime(au_struct* au);
  void OnVisObjSeqStart(SPL::BaseEvent* e, const SPL_MPEG4::MPEG4HdrVisObjSeqStart& h);
  void OnVidObjLayer(SPL::BaseEvent* e, const SPL_MPEG4::MPEG4HdrVidObjLayer& h);
  void OnVidObj(SPL::BaseEvent* e, const SPL_MPEG4::MPEG4HdrVidObj& h);
  void OnVidObjPlane(SPL::BaseEvent* e, const SPL_MPEG4::MPEG4HdrVidObjPlane& h);
  void OnGOV(SPL::BaseEvent* e, const SPL_MPEG4::MPEG4HdrGOV& h);

  SPL_MPEG4::MPEG4HdrVisObjSeqStart vos;
  SPL_MPEG4::MPEG4HdrVidObjLayer vol;
  SPL_MPEG4::MPEG4HdrVidObj vo;
  SPL_MPEG4::MPEG4HdrGOV gov;
  SPL_MPEG4::MPEG4HdrVidObjPlane vop;
  int32_t firstVopTimeIncrement = -1;
  // The last anchor VOP's time increment and whether the last VOP was a B-VOP: what tells a
  // packed bitstream's placeholder VOP.
  bool anchorSeen = false;
  bool lastWasB = false;
  uint32_t anchorIncrement = 0;
  // The VOP clock: seconds of the latest anchor and of the one before it, a pending group of
  // VOPs' time code, the resolution and count of the first VOP; vopTimes drops to false for
  // good when the times cannot be followed.
  bool vopTimes = true;
  bool govPending = false;
  uint64_t govSeconds = 0;
  uint64_t anchorSeconds = 0;
  uint64_t previousAnchorSeconds = 0;
  uint32_t timeResolution = 0;
  int64_t firstCount = 0;
};
