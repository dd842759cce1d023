// MPEG-4 Systems sync layer (ISO/IEC 14496-1): the SLConfigDescriptor that lays out the
// packet headers of an elementary stream, and one SL packet header read or written under
// such a configuration.
#pragma once

#include <cstdint>

#include "spl/base/spl_bitstream.h"
#include "spl/base/spl_header.h"

namespace SPL_MPEG4 {

class MPEG4DescriptorSLConfig {
 public:
  MPEG4DescriptorSLConfig() = default;
  virtual ~MPEG4DescriptorSLConfig() = default;

  // Every field 0: a configuration of an empty SL header.
  virtual void Reset();
  virtual bool IsValid() const { return valid != 0; }
  // Reads the descriptor (tag 6) at data; *consumed = its length byte + 2. False, with
  // nothing changed, for fewer than 4 bytes or another tag.
  bool Parse(const uint8_t* data, int32_t size, uint32_t* consumed);
  // Writes the descriptor with its length; false when the writer's buffer lacks the room.
  bool Write(SPL::BitstreamWriter& w) const;

  uint8_t predefined = 0;
  uint8_t useAccessUnitStartFlag = 0;
  uint8_t useAccessUnitEndFlag = 0;
  uint8_t useRandomAccessPointFlag = 0;
  uint8_t hasRandomAccessUnitsOnlyFlag = 0;
  uint8_t usePaddingFlag = 0;
  uint8_t useTimeStampsFlag = 0;
  uint8_t useIdleFlag = 0;
  uint8_t durationFlag = 0;
  uint32_t timeStampResolution = 0;
  uint32_t OCRResolution = 0;
  uint8_t timeStampLength = 0;
  uint8_t OCRLength = 0;
  uint8_t AU_Length = 0;
  uint8_t instantBitrateLength = 0;
  uint8_t degradationPriorityLength = 0;
  uint8_t AU_seqNumLength = 0;
  uint8_t packetSeqNumLength = 0;
  uint32_t timeScale = 0;
  uint16_t accessUnitDuration = 0;
  uint16_t compositionUnitDuration = 0;
  uint64_t startDecodingTimeStamp = 0;
  uint64_t startCompositionTimeStamp = 0;
  uint8_t valid = 0;
};

class MPEG4HdrSyncLayer : public SPL::BaseHeaderSimple {
 public:
  void Reset() override;
  // Without a configuration there is nothing to parse.
  virtual bool Parse(const uint8_t* data, int32_t size);
  // Reads an SL packet header at data (no start code); headerLength gives its bytes.
  virtual bool Parse(const uint8_t* data, int32_t size, const MPEG4DescriptorSLConfig& cfg,
                     bool defaultAccessUnitStart);
  // Writes the header; false when the writer's buffer lacks the room.
  virtual bool Write(SPL::BitstreamWriter& w, const MPEG4DescriptorSLConfig& cfg);

  uint8_t accessUnitStartFlag = 0;
  uint8_t accessUnitEndFlag = 0;
  uint8_t OCRflag = 0;
  uint8_t idleFlag = 0;
  uint8_t paddingFlag = 0;
  uint8_t paddingBits = 0;
  uint16_t packetSequenceNumber = 0;
  uint8_t DegPrioflag = 0;
  uint16_t degradationPriority = 0;
  uint64_t objectClockReference = 0;
  uint8_t randomAccessPointFlag = 0;
  uint16_t AU_sequenceNumber = 0;
  uint8_t decodingTimeStampFlag = 0;
  uint8_t compositionTimeStampFlag = 0;
  uint8_t instantBitrateFlag = 0;
  uint64_t decodingTimeStamp = 0;
  uint64_t compositionTimeStamp = 0;
  uint32_t accessUnitLength = 0;
  uint32_t instantBitrate = 0;
  uint32_t headerLength = 0;  // bytes
};

}  // namespace SPL_MPEG4
