// AC-3 and E-AC-3 sync-frame header (ATSC A/52 and its Annex E).
#pragma once

#include <cstdint>

#include "spl/base/spl_header.h"
#include "spl/base/spl_types.h"

namespace SPL_AC3 {

class AC3Hdr : public SPL::BaseHeaderSimple {
 public:
  // True when the two bytes at p are 0B 77 or, in a byte-swapped stream, 77 0B.
  static bool IsSync(const uint8_t* p) {
    return (p[0] == 0x0B && p[1] == 0x77) || (p[0] == 0x77 && p[1] == 0x0B);
  }
  // Both headers valid, same sample rate and same byte order.
  static bool FormatMatches(const AC3Hdr& a, const AC3Hdr& b);

  // Parses the header of the sync frame at data (size bytes available). Fields that the
  // frame's syntax does not carry keep the values of an earlier parse.
  virtual bool Parse(const uint8_t* data, uint32_t size);

  // E-AC-3 fields.
  uint8_t substreamid = 0;
  uint8_t strmtyp = 0;
  uint8_t fscod2 = 0;
  uint8_t numblkscod = 0;
  uint8_t dialnorm2 = 0;
  uint8_t compr2e = 0;
  uint8_t compr2 = 0;
  uint8_t chanmape = 0;
  uint16_t chanmap = 0;
  // 1 when the sync word arrives as 0B 77, 0 when every 16-bit word is byte-swapped.
  uint8_t standardOrder = 1;
  // AC-3 only.
  uint16_t crc1 = 0;
  uint8_t fscod = 0;
  uint8_t frmsizecod = 0;
  // Derived values.
  uint16_t sampleRate = 0;
  uint8_t channels = 0;    // full-bandwidth channels plus the LFE channel
  uint16_t frameSize = 0;  // bytes of the whole sync frame
  uint32_t bitRate = 0;    // bits per second of this frame's actual size
  SPL::Time100ns duration = 0;
  // Common bit-stream information.
  uint8_t bsid = 0;
  uint8_t bsmod = 0;
  uint8_t acmod = 0;
  uint8_t cmixlev = 0;
  uint8_t surmixlev = 0;
  uint8_t dsurmod = 0;
  uint8_t lfeon = 0;
  uint8_t dialnorm = 0;
  uint8_t compre = 0;
  uint8_t compr = 0;
  uint8_t langcode = 0;
  uint8_t langcod = 0;

 private:
  bool ParseEac3(const uint8_t* d, uint32_t n, uint32_t* blocks);
  bool ParseAc3(const uint8_t* d, uint32_t n);
};

// Channels coded by acmod 0..7 (without the LFE channel).
extern const uint8_t kAcmodChannels[8];
// A/52 frame-size table by frmsizecod: nominal kbit/s, then 16-bit words at 48, 44.1 and
// 32 kHz.
extern const uint16_t kFrameSizeTable[38][4];

}  // namespace SPL_AC3
