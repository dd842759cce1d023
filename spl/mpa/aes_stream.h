// MPEG audio stream: publishes every frame header to its listeners.
#pragma once

#include <cstdint>

#include "spl/base/spl_event.h"
#include "spl/base/spl_notify.h"
#include "spl/base/spl_stream.h"
#include "spl/mpa/aes_header.h"

namespace SPL_AES {

enum E_AESStreamState : uint32_t {
  AESStreamState_Header = 0,
};

class AESStream : public SPL::BaseStream,
                  public SPL::BaseEventConsumer,
                  public SPL::StreamState<E_AESStreamState> {
 public:
  bool OnEvent(SPL::BaseEvent* event, PayloadResult* result) override;
  bool OnPayload(uint64_t position, const uint8_t* data, uint32_t size, PayloadResult* result,
                 uint8_t first) override;
  void Reset() override {}
  // Publishes the header and gives the frame size as the unit length.
  virtual bool OnAESHdr(SPL::BaseEventParser<AESHdr>* event, PayloadResult* result);
};

}  // namespace SPL_AES
