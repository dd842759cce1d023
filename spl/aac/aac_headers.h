// AAC header records: the ADTS frame header, and the LATM configuration records with the
// LOAS AudioSyncStream header (ISO/IEC 13818-7 and 14496-3 syntax element names).
#pragma once

#include <cstdint>
#include <map>

#include "spl/base/spl_bitstream.h"
#include "spl/base/spl_header.h"
#include "spl/base/spl_types.h"

namespace SPL_AAC {

// Sample rate of an ADTS sampling_frequency_index (the 13-rate table, 96,000 to 7,350 Hz); 0
// for 13 and above.
uint32_t AdtsSampleRate(uint32_t index);

class AACHdr final : public SPL::BaseHeaderSimple {
 public:
  // The first 12 bits at p are all ones (reads two bytes).
  static bool IsSync(const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xF0) == 0xF0; }
  // True when either header is not valid or their sample rate or channel count differ.
  static bool FormatDiffers(const AACHdr& a, const AACHdr& b);

  virtual bool Parse(const uint8_t* data, uint32_t size);

  uint32_t ID = 0;
  uint8_t layer = 0;
  uint8_t protection_absent = 0;
  uint32_t profile = 0;
  uint8_t sampling_frequency_index = 0;
  uint8_t private_bit = 0;
  uint8_t channel_configuration = 0;
  uint8_t original_copy = 0;
  uint8_t home = 0;
  uint8_t copyright_identification_bit = 0;
  uint8_t copyright_identification_start = 0;
  uint16_t aac_frame_length = 0;
  uint16_t adts_buffer_fullness = 0;
  uint8_t number_of_raw_data_blocks_in_frame = 0;
  uint32_t sampleRate = 0;
  uint8_t channels = 0;
  SPL::Time100ns duration = 0;
};

class AACGASpecificConfig : public SPL::BaseHeaderSimple {
 public:
  virtual bool Parse(const uint8_t* data, uint32_t size, uint8_t channelConfiguration,
                     uint8_t audioObjectType);
  virtual bool Parse(SPL::BitstreamReader& r, uint8_t channelConfiguration,
                     uint8_t audioObjectType);
};

class AACAudioSpecificConfig : public SPL::BaseHeaderSimple {
 public:
  virtual bool Parse(const uint8_t* data, uint32_t size);
  virtual bool Parse(SPL::BitstreamReader& r);

  uint8_t audioObjectType = 0;
  uint32_t samplingFrequency = 0;
  uint8_t channelConfiguration = 0;
};

class AACLATMStreamMuxConfig : public SPL::BaseHeaderSimple {
 public:
  virtual bool Parse(const uint8_t* data, uint32_t size);
  virtual bool Parse(SPL::BitstreamReader& r);

  uint8_t audioMuxVersionA = 0;
  uint8_t numSubFrames = 0;
  uint8_t numProgram = 0;
  uint8_t allStreamsSameTimeFraming = 0;
  uint8_t numLayer[16] = {};
  uint8_t streamID[16][16] = {};
  uint8_t frameLengthType[256] = {};
  uint8_t progSIndx[256] = {};
  uint8_t laySIndx[256] = {};
  AACAudioSpecificConfig config[256];
};

class AACPayloadLengthInfo : public SPL::BaseHeaderSimple {
 public:
  virtual bool Parse(const uint8_t* data, uint32_t size, const AACLATMStreamMuxConfig& mux);
  virtual bool Parse(SPL::BitstreamReader& r, const AACLATMStreamMuxConfig& mux);

  uint16_t MuxSlotLengthBytes[256] = {};
  uint8_t MuxSlotLengthCoded[256] = {};
  uint8_t AuEndFlag[256] = {};
  uint8_t progCIndx[256] = {};
  uint8_t layCIndx[256] = {};
};

class LOASAudioSyncStreamHdr : public SPL::BaseHeaderSimple {
 public:
  // The first 11 bits at p are 0x2B7 (reads two bytes).
  static bool IsSync(const uint8_t* p) { return p[0] == 0x56 && (p[1] & 0xE0) == 0xE0; }
  // True when either header or either configuration is not valid, or the sampling
  // frequency or channel configuration of the first stream differ.
  static bool FormatDiffers(const LOASAudioSyncStreamHdr& a, const LOASAudioSyncStreamHdr& b);

  // Reset clears only the flags: the configuration and the length map carry over to the
  // next frame, which may reuse the configuration.
  virtual bool Parse(const uint8_t* data, uint32_t size);

  uint16_t audioMuxLengthBytes = 0;
  AACLATMStreamMuxConfig muxConfig;
  std::map<uint8_t, AACPayloadLengthInfo> payloadLengths;
};

}  // namespace SPL_AAC
