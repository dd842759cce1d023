// The ADTS and LOAS codec streams: publish each frame header to the listeners and name the
// frame length as the unit length.
#pragma once

#include <cstdint>

#include "spl/aac/aac_headers.h"
#include "spl/base/spl_event.h"
#include "spl/base/spl_notify.h"
#include "spl/base/spl_stream.h"

namespace SPL_AAC {

enum E_AACStreamState {
  AACStreamState_ADTSHeader = 0,
  AACStreamState_LOASHeader = 1,
};

class AACStream final : public SPL::BaseStream,
                        public SPL::BaseEventConsumer,
                        public SPL::StreamState<E_AACStreamState> {
 public:
  // Inline: the processor calls it once per frame.
  bool OnEvent(SPL::BaseEvent* event, PayloadResult* result) override {
    if (!event) return false;
    if (auto* e = SPL::EventAs<SPL::BaseEventParser<AACHdr>>(event)) return OnAACHdr(e, result);
    return false;
  }
  bool OnPayload(uint64_t, const uint8_t*, uint32_t, PayloadResult*, uint8_t) override {
    return true;
  }
  void Reset() override {}
  // Unit length: aac_frame_length.
  bool OnAACHdr(SPL::BaseEventParser<AACHdr>* event, PayloadResult* result) {
    Publish(event, AACStreamState_ADTSHeader);
    if (result) result->consumed = event->header ? event->header->aac_frame_length : 0;
    return true;
  }
};

class LOASStream : public SPL::BaseStream,
                   public SPL::BaseEventConsumer,
                   public SPL::StreamState<E_AACStreamState> {
 public:
  bool OnEvent(SPL::BaseEvent* event, PayloadResult* result) override;
  bool OnPayload(uint64_t, const uint8_t*, uint32_t, PayloadResult*, uint8_t) override {
    return true;
  }
  void Reset() override {}
  // Unit length: audioMuxLengthBytes plus the 3-byte frame header.
  virtual bool OnLOASAudioSyncStreamHdr(SPL::BaseEventParser<LOASAudioSyncStreamHdr>* event,
                                        PayloadResult* result);
};

}  // namespace SPL_AAC
