/*
 * Routes parser events by their dynamic type and reports through result->consumed how many bytes
 * the unit covers: frame headers are published to listeners first, tags are only measured, and
 * other events are refused with false.
 */
#include "spl/mpa/aes_stream.h"

#include "spl/base/spl_tags.h"

namespace SPL_AES {

bool AESStream::OnEvent(SPL::BaseEvent* event, PayloadResult* result) {
  if (!event) return false;
  if (auto* e = dynamic_cast<SPL::BaseEventParser<AESHdr>*>(event)) return OnAESHdr(e, result);
  if (auto* e = dynamic_cast<SPL::BaseEventParser<SPL::MetadataTag>*>(event)) {
    // A tag is stepped over whole and published to no one: it is not audio.
    if (result && e->header) {
      // A size beyond 32 bits is capped, since a plain cast would wrap to a small length.
      result->consumed = e->header->size < UINT32_MAX ? static_cast<uint32_t>(e->header->size)
                                                      : UINT32_MAX;
    }
    return true;
  }
  return false;
}

bool AESStream::OnPayload(uint64_t, const uint8_t*, uint32_t, PayloadResult*, uint8_t) {
  return true;
}

bool AESStream::OnAESHdr(SPL::BaseEventParser<AESHdr>* event, PayloadResult* result) {
  Publish(event, AESStreamState_Header);
  if (result) result->consumed = event->header ? event->header->frameSize : 0;
  return true;
}

}  // namespace SPL_AES
