// DTS core and DTS-HD streams: publish every parsed frame to their listeners.
#pragma once

#include <cstdint>

#include "spl/base/spl_event.h"
#include "spl/base/spl_notify.h"
#include "spl/base/spl_stream.h"
#include "spl/dts/dts_header.h"
#include "spl/dts/dtshd_header.h"

namespace SPL_DTS {

enum E_DTSStreamState : uint32_t {
  DTSStreamState_Header = 0,
};

enum E_DTSHDStreamState : uint32_t {
  DTSHDStreamState_Frame = 0,
};

class DTSStream : public SPL::BaseStream,
                  public SPL::BaseEventConsumer,
                  public SPL::StreamState<E_DTSStreamState> {
 public:
  bool OnEvent(SPL::BaseEvent* event, PayloadResult* result) override;
  bool OnPayload(uint64_t position, const uint8_t* data, uint32_t size, PayloadResult* result,
                 uint8_t first) override;
  void Reset() override {}
  // Publishes the header; the unit length is the frame's length in the stream.
  virtual bool OnDTSHdr(SPL::BaseEventParser<DTSHdr>* event, PayloadResult* result);
};

class DTSHDStream : public SPL::BaseStream,
                    public SPL::BaseEventConsumer,
                    public SPL::StreamState<E_DTSHDStreamState> {
 public:
  bool OnEvent(SPL::BaseEvent* event, PayloadResult* result) override;
  bool OnPayload(uint64_t position, const uint8_t* data, uint32_t size, PayloadResult* result,
                 uint8_t first) override;
  void Reset() override {}
  // Publishes the frame; the unit length is its GetFrameSize.
  virtual bool OnDTSHDFrame(SPL::BaseEventParser<DTSHDFrame>* event, PayloadResult* result);
};

}  // namespace SPL_DTS
