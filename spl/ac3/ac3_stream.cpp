/*
 * Publishes each AC-3 header event and returns its frame size as the unit length; payload is
 * accepted unread.
 */
#include "spl/ac3/ac3_stream.h"

namespace SPL_AC3 {

bool AC3Stream::OnEvent(SPL::BaseEvent* event, PayloadResult* result) {
  if (!event) return false;
  // Events of another type fail the cast and return false.
  if (auto* e = dynamic_cast<SPL::BaseEventParser<AC3Hdr>*>(event)) return OnAC3Hdr(e, result);
  return false;
}

bool AC3Stream::OnPayload(uint64_t, const uint8_t*, uint32_t, PayloadResult*, uint8_t) {
  return true;
}

bool AC3Stream::OnAC3Hdr(SPL::BaseEventParser<AC3Hdr>* event, PayloadResult* result) {
  Publish(event, AC3StreamState_Header);
  // Without a header, consumed is 0.
  if (result) result->consumed = event->header ? event->header->frameSize : 0;
  return true;
}

}  // namespace SPL_AC3
