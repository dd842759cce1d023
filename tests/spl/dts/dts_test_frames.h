// Hand-made DTS core frames and DTS-HD extension substreams for the DTS tests.
#pragma once

#include <cstdint>
#include <vector>

#include "spl/dts/dts_header.h"
#include "tests/spl/ac3/audio_test_util.h"

namespace dtstest {

struct CoreFields {
  uint32_t FTYPE = 1, SHORT = 31, CPF = 0, NBLKS = 15, FSIZE = 2011, AMODE = 9, SFREQ = 13,
           RATE = 24, fixed = 0, EXT_AUDIO_ID = 0, EXT_AUDIO = 0, LFF = 1, PCMR = 6;
};

// The core header in the 16-bit packing, padded with zeros to FSIZE + 1 bytes.
inline std::vector<uint8_t> Core(const CoreFields& f, bool pad = true) {
  vektest::Bits b;
  b.Bytes({0x7F, 0xFE, 0x80, 0x01});
  b.Put(f.FTYPE, 1).Put(f.SHORT, 5).Put(f.CPF, 1).Put(f.NBLKS, 7).Put(f.FSIZE, 14);
  b.Put(f.AMODE, 6).Put(f.SFREQ, 4).Put(f.RATE, 5).Put(f.fixed, 1);
  b.Put(0, 4).Put(f.EXT_AUDIO_ID, 3).Put(f.EXT_AUDIO, 1);
  b.Put(0, 1).Put(f.LFF, 2).Put(0, 1);
  if (f.CPF) b.Put(0xBEEF, 16);
  b.Put(0, 1).Put(7, 4).Put(0, 2).Put(f.PCMR, 3);
  return pad ? b.PadTo(f.FSIZE + 1).bytes() : b.Align().bytes();
}

// Rewrites a 16-bit-packed stream into the 14-bit packing: 14 bits per big-endian word.
inline std::vector<uint8_t> To14Bit(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out;
  uint64_t acc = 0;
  uint32_t bits = 0;
  for (uint8_t v : in) {
    acc = (acc << 8) | v;
    bits += 8;
    while (bits >= 14) {
      bits -= 14;
      uint32_t w = static_cast<uint32_t>(acc >> bits) & 0x3FFF;
      if (w & 0x2000) w |= 0xC000;  // sign extension of the 14-bit word
      out.push_back(static_cast<uint8_t>(w >> 8));
      out.push_back(static_cast<uint8_t>(w));
    }
  }
  if (bits) {
    uint32_t w = static_cast<uint32_t>(acc << (14 - bits)) & 0x3FFF;
    out.push_back(static_cast<uint8_t>(w >> 8));
    out.push_back(static_cast<uint8_t>(w));
  }
  return out;
}

struct SubstreamFields {
  uint32_t index = 0;
  uint32_t fsize = 600;  // bytes of the whole substream
  bool staticFields = true;
  uint32_t clockCode = 2;      // 48000 Hz
  uint32_t durationCode = 0;   // 512 periods
  uint32_t totalChannels = 6;  // of the one asset
  uint32_t bitResolution = 24;
  bool mixMetadata = false;
  bool breakCrc = false;
  bool assetRunsPastHeader = false;
};

// A substream: header (with its CRC), then zero payload up to fsize bytes.
inline std::vector<uint8_t> Substream(const SubstreamFields& f) {
  const uint32_t headerSize = 32;
  vektest::Bits b;
  b.Bytes({0x64, 0x58, 0x20, 0x25}).Put(0, 8);
  b.Put(f.index, 2).Put(0, 1).Put(headerSize - 1, 8).Put(f.fsize - 1, 16);
  b.Put(f.staticFields ? 1 : 0, 1);
  if (f.staticFields) {
    b.Put(f.clockCode, 2).Put(f.durationCode, 3).Put(0, 1);  // no time stamp
    b.Put(0, 3).Put(0, 3);                                   // one presentation, one asset
    b.Put(1, f.index + 1);                                   // active substream mask
    for (uint32_t s = 0; s <= f.index; ++s) {
      if (s == 0) b.Put(0, 8);
    }
    b.Put(f.mixMetadata ? 1 : 0, 1);
    if (f.mixMetadata) b.Put(0, 2).Put(1, 2).Put(0, 2).Put(0x3F, 8);  // one 8-bit mask
  }
  b.Put(f.fsize - headerSize - 1, 16);  // asset size
  // Asset descriptor.
  size_t assetStart = b.BitCount();
  uint32_t assetBytes = f.assetRunsPastHeader ? 40 : 12;
  b.Put(assetBytes - 1, 9).Put(0, 3);
  if (f.staticFields) {
    b.Put(0, 1).Put(0, 1).Put(0, 1);  // no type, language or info text
    b.Put(f.bitResolution - 1, 5).Put(12, 4).Put(f.totalChannels - 1, 8);
    b.Put(1, 1);  // one-to-one
    if (f.totalChannels > 2) b.Put(0, 1);
    if (f.totalChannels > 6) b.Put(0, 1);
    b.Put(1, 1).Put(3, 2).Put(0x000F, 16);  // speaker mask of 16 bits
    b.Put(0, 3);                            // no remap sets
  }
  b.Put(0, 1).Put(0, 1);  // no DRC, no dialogue normalisation
  if (f.mixMetadata) b.Put(0, 1);
  b.Put(1, 2);  // nuCodingMode 1
  (void)assetStart;
  std::vector<uint8_t> h = b.PadTo(headerSize - 2).bytes();
  uint16_t crc = SPL_DTS::Crc16Ccitt(h.data() + 5, headerSize - 2 - 5);
  if (f.breakCrc) crc ^= 1;
  h.push_back(static_cast<uint8_t>(crc >> 8));
  h.push_back(static_cast<uint8_t>(crc));
  h.resize(f.fsize, 0);
  return h;
}

inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace dtstest
