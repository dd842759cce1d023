/*
 * Reads the four header bytes of an MPEG audio frame and derives the figures that playback needs
 * from them. Parse clears the record, checks the sync bits and cuts the word into fields, then has
 * GetFrameSize look up the rates and work out the frame length; valid is set last, so a rejected
 * header stays invalid. IsInformationFrame builds on such a parsed header to look for a VBR tag
 * inside the frame.
 */
#include "spl/mpa/aes_header.h"

namespace SPL_AES {

namespace {

// By version * 4 + sampleRateIndex; the reserved entries are never reached.
const uint32_t kSampleRate[16] = {11025, 12000, 8000,  1, 1,     1,     1,     1,
                                  22050, 24000, 16000, 1, 44100, 48000, 32000, 1};

// kbit/s by bitrateIndex; index 0 (free format) and 15 give 0.
const uint16_t kRateV1L1[16] = {0,   32,  64,  96,  128, 160, 192, 224,
                                256, 288, 320, 352, 384, 416, 448, 0};
const uint16_t kRateV1L2[16] = {0,   32,  48,  56,  64,  80,  96,  112,
                                128, 160, 192, 224, 256, 320, 384, 0};
const uint16_t kRateV1L3[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                112, 128, 160, 192, 224, 256, 320, 0};
const uint16_t kRateV2L1[16] = {0,   32,  48,  56,  64,  80,  96,  112,
                                128, 144, 160, 176, 192, 224, 256, 0};
const uint16_t kRateV2L23[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};

}  // namespace

// Bit rate, sample rate and padding are not compared, so a stream whose bit rate changes from
// frame to frame keeps one format.
bool AESHdr::FormatDiffers(const AESHdr& a, const AESHdr& b) {
  return !a.IsValid() || !b.IsValid() || a.version != b.version || a.layer != b.layer ||
         a.copyright != b.copyright || a.original != b.original;
}

uint32_t AESHdr::SamplesPerFrame() const {
  if (layer == 3) return 384;
  if (layer == 1 && version != 3) return 576;
  return 1152;
}

void AESHdr::GetFrameSize() {
  // Version 3 with index 0 gives entry 12, 44100 Hz; version 2 with index 1 gives entry 9, 24000
  // Hz.
  sampleRate = kSampleRate[(version & 3) * 4 + (sampleRateIndex & 3)];
  const uint16_t* table;
  if (version == 3) {
    table = layer == 3 ? kRateV1L1 : layer == 2 ? kRateV1L2 : kRateV1L3;
  } else {
    table = layer == 3 ? kRateV2L1 : kRateV2L23;
  }
  bitRate = static_cast<uint32_t>(table[bitrateIndex & 15]) * 1000;
  if (sampleRate == 0) {
    frameSize = 0;
    return;
  }
  if (layer == 3) {
    uint32_t q = bitRate * 12 / sampleRate;
    frameSize = q ? (q + padding) * 4 : 0;
  } else {
    uint32_t q = bitRate * 144 / sampleRate;
    // These frames hold 576 samples instead of 1152, hence half the bytes: 64 kbit/s at 22050 Hz
    // gives 417, then 208 before padding.
    if (layer == 1 && version != 3) q >>= 1;
    frameSize = q ? q + padding : 0;
  }
}

bool AESHdr::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (!data || size < 4) {
    needMoreData = 1;
    return false;
  }
  if (!IsSync(data)) return false;
  // The whole header is one big-endian 32-bit word, read MSB first.
  const uint32_t w =
      (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3];
  version = (w >> 19) & 3;
  layer = (w >> 17) & 3;
  protection = static_cast<uint8_t>((w >> 16) & 1);
  if (version == 1 || layer == 0) return false;
  bitrateIndex = static_cast<uint8_t>((w >> 12) & 15);
  sampleRateIndex = static_cast<uint8_t>((w >> 10) & 3);
  if (sampleRateIndex == 3) return false;
  padding = static_cast<uint8_t>((w >> 9) & 1);
  // bit 8: private bit
  mode = (w >> 6) & 3;
  modeExtension = static_cast<uint8_t>((w >> 4) & 3);
  copyright = static_cast<uint8_t>((w >> 3) & 1);
  original = static_cast<uint8_t>((w >> 2) & 1);
  emphasis = static_cast<uint8_t>(w & 3);
  GetFrameSize();
  if (bitRate == 0 || sampleRate == 0 || frameSize == 0) return false;
  // In 100 ns units, rounded down: 1152 samples at 44100 Hz give 261224. The product exceeds 32
  // bits, hence the 64-bit constant.
  duration = static_cast<SPL::Time100ns>(int64_t{10000000} * SamplesPerFrame() / sampleRate);
  valid = 1;
  return true;
}

SPL::TagScan IsInformationFrame(const AESHdr& h, const uint8_t* data, uint32_t size) {
  if (h.layer != 1) return SPL::TagScan::kNone;
  const bool mono = h.mode == 3;
  // Side information: MPEG-1 32 bytes (17 mono), MPEG-2 and 2.5 17 bytes (9 mono).
  const uint32_t side = h.version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  const uint32_t xing = 4 + (h.protection == 0 ? 2 : 0) + side;
  const uint32_t vbri = 4 + 32;
  // Covers whichever tag place lies further back: MPEG-1 stereo with a CRC puts "Xing" at 38, so
  // 42 bytes are needed; mono puts it at 21, and "VBRI" at 36 decides with 40.
  const uint32_t need = (xing > vbri ? xing : vbri) + 4;
  // Tested before size, so a frame too short to hold a tag never asks for more bytes.
  if (h.frameSize < need) return SPL::TagScan::kNone;
  if (size < need) return SPL::TagScan::kNeedMore;
  auto at = [&](uint32_t offset, const char* tag) {
    return data[offset] == tag[0] && data[offset + 1] == tag[1] && data[offset + 2] == tag[2] &&
           data[offset + 3] == tag[3];
  };
  if (at(xing, "Xing") || at(xing, "Info") || at(vbri, "VBRI")) return SPL::TagScan::kTag;
  return SPL::TagScan::kNone;
}

}  // namespace SPL_AES
