// An MPEG-2 program stream as events: the scanner finds start codes, the parser consumer
// parses the structure at each one (pack header, PES packet, system header, stream map),
// and the PES stream publishes each PES packet's header and then its payload bytes, and
// names the bytes the packet occupies, so that payload is never scanned for start codes.
#pragma once

#include <cstdint>

#include "spl/base/spl_event.h"
#include "spl/base/spl_notify.h"
#include "spl/base/spl_parser.h"
#include "spl/base/spl_startcode.h"
#include "spl/base/spl_stream.h"
#include "spl/mpeg4/mpeg4_sl.h"
#include "spl/ps/ps_headers.h"
#include "spl/ps/ps_pes_packet.h"

namespace SPL_PS {

enum E_PESStreamState { PESStreamState_Header = 0, PESStreamState_Payload = 1 };

// Start codes: 00 00 01 whatever the fourth byte.
class PSProgramStreamParser : public SPL::BaseParserSimple {
 public:
  explicit PSProgramStreamParser(uint32_t minHeaderSize = 4) : BaseParserSimple(minHeaderSize) {}
  bool IsSyncAt(const uint8_t* p) const override { return SPL::IsStartCode(p); }
  const uint8_t* ScanForSync(const uint8_t* p, const uint8_t* last) const override;
};

class PSProgramStreamParserConsumer : public SPL::BaseParserConsumer {
 public:
  // Tries the pack header, the PES packet (strict), the system header and the map, in this
  // order; the first that parses gives the event.
  SPL::BaseEvent* OnSync(uint64_t position, const uint8_t* data, uint32_t size) override;

  PSPackHeader packHeader;
  PSPesPacket pesPacket;
  PSHdrSysPack systemHeader;
  PSMap streamMap;
  SPL::BaseEventParser<PSPackHeader> packEvent;
  SPL::BaseEventParser<PSPesPacket> pesEvent;
  SPL::BaseEventParser<PSHdrSysPack> systemHeaderEvent;
  SPL::BaseEventParser<PSMap> mapEvent;
};

class PSPESStream : public SPL::BaseStream,
                    public SPL::BaseEventConsumer,
                    public SPL::StreamState<E_PESStreamState> {
 public:
  PSPESStream() = default;
  PSPESStream(const SPL::StreamKey& key, SPL::BaseRelation* owned) : SPL::BaseStream(key, owned) {}

  void Flush() override {}
  // PES packets: header and first payload; every other structure passes without a unit.
  bool OnEvent(SPL::BaseEvent* event, PayloadResult* result) override;
  // The next payload bytes of the current packet.
  bool OnPayload(uint64_t position, const uint8_t* data, uint32_t size, PayloadResult* result,
                 uint8_t first) override;
  void Reset() override {
    remaining = 0;
    deliveredEnd = 0;
  }
  virtual bool OnPSPesPacket(SPL::BaseEventParser<PSPesPacket>* e, PayloadResult* result);
  // The packet's extent in the offered bytes.
  virtual bool PreparePayload(SPL::BaseEventParser<PSPesPacket>* e, PayloadResult* result);
  // Publishes the header event, then the payload that lies in the same buffer.
  virtual bool NotifyPacket(SPL::BaseEventParser<PSPesPacket>* e, PayloadResult* result);

  // Offset of the first PES or pack start among the positions with 4 bytes behind them,
  // from `from` on; -1 when there is none.
  static int32_t FindPacketStart(const uint8_t* data, uint32_t size, uint32_t from = 0);

  static constexpr uint32_t kUnknown = 0xFFFFFFFFu;
  uint32_t remaining = 0;
  uint64_t deliveredEnd = 0;
  SPL::BaseEvent payloadEvent;
};

// The PES stream whose payloads begin with MPEG-4 sync-layer packet headers: the SL header
// is read with the stream's configuration, its composition time kept, and the payload event
// starts after it.
class PSPESStreamSL : public PSPESStream {
 public:
  PSPESStreamSL(const SPL::StreamKey& key, SPL::BaseRelation* owned) : PSPESStream(key, owned) {}
  void SetSLConfig(const SPL_MPEG4::MPEG4DescriptorSLConfig& config) { slConfig = config; }
  bool OnPSPesPacket(SPL::BaseEventParser<PSPesPacket>* e, PayloadResult* result) override;

  static constexpr int64_t kNoTime = INT64_MAX;
  SPL_MPEG4::MPEG4DescriptorSLConfig slConfig;
  int64_t lastCompositionTime = kNoTime;  // 100-ns units
};

}  // namespace SPL_PS
