// DTS core frame header (ETSI TS 102 114).
#pragma once

#include <cstdint>

#include "spl/base/spl_header.h"
#include "spl/base/spl_types.h"

namespace SPL_DTS {

class DTSHdr : public SPL::BaseHeaderSimple {
 public:
  // The 16-bit big-endian sync 7F FE 80 01, or the 14-bit big-endian sync 1F FF E8 00 07
  // followed by a byte whose top six bits are 111100. The 14-bit form spans six bytes: with
  // fewer than six available it is not taken as a sync.
  static bool IsSync(const uint8_t* p, uint32_t available);
  static bool Is16BitSync(const uint8_t* p) {
    return p[0] == 0x7F && p[1] == 0xFE && p[2] == 0x80 && p[3] == 0x01;
  }
  static bool Is14BitSync(const uint8_t* p) {
    return p[0] == 0x1F && p[1] == 0xFF && p[2] == 0xE8 && p[3] == 0x00 && p[4] == 0x07 &&
           (p[5] & 0xFC) == 0xF0;
  }
  // Either header invalid, or sample rate or FSIZE differ.
  static bool FormatDiffers(const DTSHdr& a, const DTSHdr& b);

  virtual bool Parse(const uint8_t* data, uint32_t size);

  // Channels of AMODE, without the low-frequency channel.
  uint32_t GetChannelCount() const;
  // (NBLKS + 1) * 32 samples, in 100 ns, rounded half up.
  SPL::Time100ns GetDuration() const;
  // Bytes the frame occupies in the stream: FSIZE + 1, or for the 14-bit packing, where
  // every 16-bit word carries 14 bits of the frame, the words that hold FSIZE + 1 bytes.
  uint32_t GetFrameLength() const;

  uint8_t FTYPE = 0;
  uint8_t SHORT = 0;
  uint8_t CPF = 0;
  uint8_t NBLKS = 0;
  uint16_t FSIZE = 0;
  uint8_t AMODE = 0;
  uint16_t sampleRate = 0;
  uint32_t bitRate = 0;
  uint8_t DYNF = 0;
  uint8_t TIMEF = 0;
  uint8_t AUXF = 0;
  uint8_t HDCD = 0;
  uint8_t EXT_AUDIO_ID = 0;
  uint8_t EXT_AUDIO = 0;
  uint8_t ASPF = 0;
  uint8_t LFF = 0;
  uint8_t HFLAG = 0;
  uint8_t FILTS = 0;
  uint8_t VERNUM = 0;
  uint8_t CHIST = 0;
  uint8_t PCMR = 0;
  uint8_t is14Bit = 0;
};

// Substream sync test and header CRC, shared with the DTS-HD frame.
uint16_t Crc16Ccitt(const uint8_t* data, uint32_t size);

}  // namespace SPL_DTS
