// Hand-made ADTS and LOAS frames for the AAC tests.
#pragma once

#include <cstdint>
#include <vector>

#include "spl/base/spl_bitstream.h"

namespace aactest {

struct Adts {
  uint32_t frame_length = 100;
  uint32_t sfi = 3;  // 48000
  uint32_t channel_configuration = 2;
  uint32_t raw_blocks_minus1 = 0;
  uint32_t protection_absent = 1;
  uint32_t layer = 0;
  uint8_t fill = 0x11;
};

inline std::vector<uint8_t> MakeAdts(const Adts& a) {
  std::vector<uint8_t> f(a.frame_length < 9 ? 9 : a.frame_length, a.fill);
  SPL::BitstreamWriter w;
  w.Init(f.data(), static_cast<uint32_t>(f.size()));
  w.PutBits(0xFFF, 12);
  w.PutBits(0, 1);  // ID
  w.PutBits(a.layer, 2);
  w.PutBits(a.protection_absent, 1);
  w.PutBits(1, 2);  // profile: LC
  w.PutBits(a.sfi, 4);
  w.PutBits(0, 1);
  w.PutBits(a.channel_configuration, 3);
  w.PutBits(0, 4);
  w.PutBits(a.frame_length, 13);
  w.PutBits(0x7FF, 11);
  w.PutBits(a.raw_blocks_minus1, 2);
  f.resize(a.frame_length < 7 ? 7 : a.frame_length);
  return f;
}

// One AudioSyncStream frame: StreamMuxConfig (audioMuxVersion 0, one program, one layer,
// frameLengthType 0) unless same_mux, then one PayloadLengthInfo and `payload` bytes.
struct Loas {
  bool same_mux = false;
  uint32_t aot = 2;
  uint32_t sfi = 3;  // 48000
  uint32_t channel_configuration = 2;
  uint32_t payload = 40;
  uint32_t audio_mux_version = 0;
  uint32_t audio_mux_version_a = 0;
  uint32_t frame_length_type = 0;
  bool sbr = false;          // object type 5 around aot
  int length_override = -1;  // audioMuxLengthBytes to write instead of the real one
  uint8_t fill = 0x33;
};

inline std::vector<uint8_t> MakeLoas(const Loas& l) {
  std::vector<uint8_t> f(64 + l.payload + 300, 0);
  SPL::BitstreamWriter w;
  w.Init(f.data(), static_cast<uint32_t>(f.size()));
  w.PutBits(0x2B7, 11);
  w.PutBits(0, 13);  // length, patched below
  w.PutBits(l.same_mux ? 1 : 0, 1);
  if (!l.same_mux) {
    w.PutBits(l.audio_mux_version, 1);
    if (l.audio_mux_version) {
      w.PutBits(l.audio_mux_version_a, 1);
      w.PutBits(0, 2);  // taraBufferFullness: one byte
      w.PutBits(0xFF, 8);
    }
    w.PutBits(1, 1);  // allStreamsSameTimeFraming
    w.PutBits(0, 6);  // numSubFrames
    w.PutBits(0, 4);  // numProgram
    w.PutBits(0, 3);  // numLayer
    // AudioSpecificConfig
    if (l.sbr) {
      w.PutBits(5, 5);
      w.PutBits(l.sfi, 4);
      w.PutBits(l.channel_configuration, 4);
      w.PutBits(l.sfi - 3, 4);  // extension rate: twice the core rate
      w.PutBits(l.aot, 5);
    } else {
      w.PutBits(l.aot, 5);
      w.PutBits(l.sfi, 4);
      w.PutBits(l.channel_configuration, 4);
    }
    w.PutBits(0, 3);  // GASpecificConfig: frameLengthFlag, dependsOnCoreCoder, extensionFlag
    w.PutBits(l.frame_length_type, 3);
    if (l.frame_length_type == 0) w.PutBits(0xFF, 8);  // latmBufferFullness
    if (l.frame_length_type == 1) w.PutBits(0, 9);
    w.PutBits(0, 1);  // otherDataPresent
    w.PutBits(0, 1);  // crcCheckPresent
  }
  // PayloadLengthInfo
  uint32_t n = l.payload;
  while (n >= 255) {
    w.PutBits(255, 8);
    n -= 255;
  }
  w.PutBits(n, 8);
  for (uint32_t i = 0; i < l.payload; ++i) w.PutBits(l.fill, 8);
  uint32_t bytes = w.GetBytePos() + (w.bitPos ? 1 : 0);
  f.resize(bytes);
  uint32_t len = l.length_override >= 0 ? static_cast<uint32_t>(l.length_override) : bytes - 3;
  f[1] = static_cast<uint8_t>(0xE0 | (len >> 8));
  f[2] = static_cast<uint8_t>(len);
  return f;
}

inline void Append(std::vector<uint8_t>& dst, const std::vector<uint8_t>& src) {
  dst.insert(dst.end(), src.begin(), src.end());
}

}  // namespace aactest
