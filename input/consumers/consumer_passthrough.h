// The pass-through consumer: publishes access-unit records made elsewhere, unchanged. It
// listens to no codec stream.
#pragma once

#include <cstdint>

#include "input/event_consumer.h"

class CEventConsumerPassThrough : public CEventConsumerBase {
 public:
  CEventConsumerPassThrough() = default;

  void OnNotify(SPL::StreamStateHelper*) override {}
  uint8_t FillAUInfo(au_struct*) override { return 0; }

  // Publishes the record unchanged (the caller keeps it). Always 0.
  uint32_t PushAU(au_struct* au);
};
