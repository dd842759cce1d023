// AC-3 stream: publishes every sync-frame header to its listeners.
#pragma once

#include <cstdint>

#include "spl/ac3/ac3_header.h"
#include "spl/base/spl_event.h"
#include "spl/base/spl_notify.h"
#include "spl/base/spl_stream.h"

namespace SPL_AC3 {

enum E_AC3StreamState : uint32_t {
  AC3StreamState_Header = 0,
};

class AC3Stream : public SPL::BaseStream,
                  public SPL::BaseEventConsumer,
                  public SPL::StreamState<E_AC3StreamState> {
 public:
  bool OnEvent(SPL::BaseEvent* event, PayloadResult* result) override;
  bool OnPayload(uint64_t position, const uint8_t* data, uint32_t size, PayloadResult* result,
                 uint8_t first) override;
  void Reset() override {}
  // Publishes the header and gives the frame size as the unit length.
  virtual bool OnAC3Hdr(SPL::BaseEventParser<AC3Hdr>* event, PayloadResult* result);
};

}  // namespace SPL_AC3
