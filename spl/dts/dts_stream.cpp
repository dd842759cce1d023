/*
 * Passes parsed DTS and DTS-HD frames on to the listeners. OnEvent picks out the one event type
 * its stream handles and answers false to null or another type; the handler publishes the frame
 * and then reports its length. Payload bytes are accepted without being looked at.
 */
#include "spl/dts/dts_stream.h"

namespace SPL_DTS {

bool DTSStream::OnEvent(SPL::BaseEvent* event, PayloadResult* result) {
  if (!event) return false;
  if (auto* e = dynamic_cast<SPL::BaseEventParser<DTSHdr>*>(event)) return OnDTSHdr(e, result);
  return false;
}

bool DTSStream::OnPayload(uint64_t, const uint8_t*, uint32_t, PayloadResult*, uint8_t) {
  return true;
}

bool DTSStream::OnDTSHdr(SPL::BaseEventParser<DTSHdr>* event, PayloadResult* result) {
  Publish(event, DTSStreamState_Header);
  // The caller may pass no result; an event without a header counts as zero bytes.
  if (result) result->consumed = event->header ? event->header->GetFrameLength() : 0;
  return true;
}

bool DTSHDStream::OnEvent(SPL::BaseEvent* event, PayloadResult* result) {
  if (!event) return false;
  if (auto* e = dynamic_cast<SPL::BaseEventParser<DTSHDFrame>*>(event)) {
    return OnDTSHDFrame(e, result);
  }
  return false;
}

bool DTSHDStream::OnPayload(uint64_t, const uint8_t*, uint32_t, PayloadResult*, uint8_t) {
  return true;
}

bool DTSHDStream::OnDTSHDFrame(SPL::BaseEventParser<DTSHDFrame>* event, PayloadResult* result) {
  Publish(event, DTSHDStreamState_Frame);
  // Core and substreams are consumed together as one unit.
  if (result) result->consumed = event->header ? event->header->GetFrameSize() : 0;
  return true;
}

}  // namespace SPL_DTS
