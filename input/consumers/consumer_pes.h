// The program-stream consumer: listens to the PES stream of the program-stream parser and
// cuts the byte stream at every PES header, so that each access unit is one PES packet,
// header included (the first one also holds what precedes the first packet), with the
// presentation time of its own PES header.
#pragma once

#include <cstdint>

#include "input/event_consumer.h"
#include "spl/ps/ps_pes_packet.h"
#include "spl/ps/ps_stream.h"

class CEventConsumerPES final : public CEventConsumerBase {
 public:
  explicit CEventConsumerPES(TimestampQueue* queue) : CEventConsumerBase(queue) {}

  // Header events end the running unit; payload events are not looked at.
  void OnNotify(SPL::StreamStateHelper* source) override;
  // The base's emission, with this consumer's steps below called directly (it runs once per
  // packet).
  uint8_t EmitAU(uint64_t end) override;
  // The PES header length of the unit's packet. Always 0.
  uint8_t FillAUInfo(au_struct* au) override;
  // The unit's payload is its PES packet's payload: header_length reaches past the PES header
  // (and, in the first unit, past what precedes the packet), payload_size is the packet's
  // payload within the unit (to the unit's end for a packet without a length; a packet of a
  // header alone is a placeholder); the packet's stream ids.
  void SetPayload(au_struct* au) override;
  // A unit without a PES time keeps none. Always 0.
  uint8_t FillTimestamps(au_struct*) override { return 0; }
  // The time of the unit's own PES header (90 kHz x 300), not the queue's: 0 with a time,
  // 1 without.
  uint8_t LookupTimestamps(uint64_t position, int64_t* pts, int64_t* duration,
                           int64_t* dts) override;

  const SPL_PS::PSPesPacket& GetHeader() const { return header; }

 private:
  void OnPESHeader(SPL::BaseEventParser<SPL_PS::PSPesPacket>* e);

  SPL_PS::PSPesPacket header;
  uint64_t headerPosition = 0;  // where the packet of `header` begins
};
