// MPEG audio frame header (ISO/IEC 11172-3 and 13818-3, plus MPEG-2.5).
#pragma once

#include <cstdint>

#include "spl/base/spl_header.h"
#include "spl/base/spl_tags.h"
#include "spl/base/spl_types.h"

namespace SPL_AES {

class AESHdr : public SPL::BaseHeaderSimple {
 public:
  // Byte 0 is FF and the top three bits of byte 1 are set (11 sync bits).
  static bool IsSync(const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0; }
  // Either header invalid, or version, layer, copyright or original differ.
  static bool FormatDiffers(const AESHdr& a, const AESHdr& b);

  virtual bool Parse(const uint8_t* data, uint32_t size);
  // Fills sampleRate, bitRate and frameSize from the coded fields.
  void GetFrameSize();
  uint32_t SamplesPerFrame() const;

  uint32_t version = 0;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  uint32_t layer = 0;    // as coded: 3 layer I, 2 layer II, 1 layer III
  uint32_t mode = 0;     // channel mode, 3 single channel
  uint8_t modeExtension = 0;
  uint8_t protection = 0;  // 0: a CRC follows the header
  uint8_t padding = 0;
  uint8_t copyright = 0;
  uint8_t original = 0;
  uint8_t emphasis = 0;
  uint8_t bitrateIndex = 0;
  uint8_t sampleRateIndex = 0;
  uint32_t bitRate = 0;
  uint32_t sampleRate = 0;
  uint32_t frameSize = 0;  // bytes of the whole frame, header included
  SPL::Time100ns duration = 0;
};

// Whether the layer III frame at data (its header parsed into h, `size` bytes readable) is a
// VBR information frame: "Xing" or "Info" behind the side information, or "VBRI" 32 bytes
// behind the header. kNeedMore when the bytes end before the place of the tag.
SPL::TagScan IsInformationFrame(const AESHdr& h, const uint8_t* data, uint32_t size);

}  // namespace SPL_AES
