/*
 * Publishes parsed LOAS frame headers to listeners and reports the frame's full length; other
 * events are declined with false.
 */
#include "spl/aac/aac_stream.h"

namespace SPL_AAC {

bool LOASStream::OnEvent(SPL::BaseEvent* event, PayloadResult* result) {
  if (!event) return false;
  if (auto* e = SPL::EventAs<SPL::BaseEventParser<LOASAudioSyncStreamHdr>>(event)) {
    return OnLOASAudioSyncStreamHdr(e, result);
  }
  return false;
}

bool LOASStream::OnLOASAudioSyncStreamHdr(SPL::BaseEventParser<LOASAudioSyncStreamHdr>* event,
                                          PayloadResult* result) {
  Publish(event, AACStreamState_LOASHeader);
  // An audioMuxLengthBytes of 100 gives 103; an event without a header gives 0.
  if (result) result->consumed = event->header ? event->header->audioMuxLengthBytes + 3u : 0;
  return true;
}

}  // namespace SPL_AAC
