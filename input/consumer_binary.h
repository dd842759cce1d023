// The binary consumer: every input block of a binary stream (types 260 to 512, subtitle and
// data streams carried as they come) becomes exactly one access unit.
#ifndef INPUT_CONSUMER_BINARY_H
#define INPUT_CONSUMER_BINARY_H

#include "input/event_consumer.h"
#include "vekmux/vekmux.h"

class CEventConsumerBinary : public CEventConsumerBase {
 public:
  explicit CEventConsumerBinary(TimestampQueue* queue) : CEventConsumerBase(queue) {}
  void OnNotify(SPL::StreamStateHelper*) override {}
  uint8_t FillAUInfo(au_struct*) override { return 0; }
  // Publishes one access unit for the block (its bytes are already in the ring); 0.
  uint32_t PushBlock(vek_block_info block, uint8_t pictureType);
};

#endif  // INPUT_CONSUMER_BINARY_H
