// DTS-HD frames: an optional core frame followed by extension substreams, each with a
// substream header that describes its audio assets (ETSI TS 102 114).
#pragma once

#include <cstdint>

#include "spl/base/spl_header.h"
#include "spl/base/spl_types.h"
#include "spl/dts/dts_header.h"

namespace SPL_DTS {

struct DTSHDAssetDescriptor {
  uint16_t nuAssetDescriptFsize = 0;  // bytes of the descriptor
  uint8_t nuAssetIndex = 0;
  uint8_t bAssetTypeDescrPresent = 0;
  uint8_t nuAssetTypeDescriptor = 0;
  uint8_t bLanguageDescrPresent = 0;
  uint32_t LanguageDescriptor = 0;
  uint8_t bInfoTextPresent = 0;
  uint16_t nuInfoTextByteSize = 0;
  uint8_t nuBitResolution = 0;
  uint32_t nuMaxSampleRate = 0;
  uint16_t nuTotalNumChs = 0;
  uint8_t bEmbeddedStereoFlag = 0;
  uint8_t bEmbeddedSixChFlag = 0;
  uint16_t nuSpkrActivityMask = 0;
  uint8_t nuRepresentationType = 4;
  uint8_t nuCodingMode = 0;
  uint16_t nuCoreExtensionMask = 0;
};

class DTSHDSubStreamHeader : public SPL::BaseHeaderSimple {
 public:
  // The substream sync, bytes 64 58 20 25.
  static bool IsSync(const uint8_t* p) {
    return p[0] == 0x64 && p[1] == 0x58 && p[2] == 0x20 && p[3] == 0x25;
  }
  // Channels of a speaker mask: the sum over its set bits of the channels each bit stands
  // for.
  static uint32_t MaskChannelCount(uint32_t mask);

  virtual bool Parse(const uint8_t* data, uint32_t size);

  uint8_t nExtSSIndex = 0;
  uint32_t nuExtSSHeaderSize = 0;
  uint32_t nuExtSSFsize = 0;
  uint16_t refClock = 0;  // Hz; 0 when the header carries no static fields
  uint8_t frameDurationCode = 0;
  uint8_t nuNumAudioPresnt = 0;
  uint8_t nuNumAssets = 0;
  uint8_t bStaticFieldsPresent = 0;
  uint8_t bMixMetadataEnbl = 0;
  uint32_t nuNumMixOutConfigs = 0;
  uint32_t nNumMixOutCh[4] = {};
  DTSHDAssetDescriptor assets[8];
};

class DTSHDFrame : public SPL::BaseHeaderSimple {
 public:
  void Reset() override;
  virtual bool Parse(const uint8_t* data, uint32_t size);

  // The core's rate, raised to the reference clock of any valid substream that is higher;
  // 48000 when neither gives one.
  uint32_t GetSampleRate() const;
  // Bytes of the valid core plus those of every valid substream.
  uint32_t GetFrameSize() const;
  // The core's duration, or that of the first valid substream.
  SPL::Time100ns GetDuration() const;

  DTSHdr core;
  DTSHDSubStreamHeader substreams[4];
};

}  // namespace SPL_DTS
