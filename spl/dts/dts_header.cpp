/*
 * Parses the DTS core frame header and derives channel count, duration and stream length from its
 * fields. Parse first brings the 14-bit packing into the plain 16-bit form, so that a single
 * sequence of field reads serves both. It sets valid only after the last field, and a failure with
 * needMoreData set means too few bytes rather than a bad header. The CRC at the end is used by the
 * substream header parser.
 */
#include "spl/dts/dts_header.h"

#include "spl/base/spl_bitstream.h"

namespace SPL_DTS {

namespace {

uint16_t SampleRateOf(uint32_t SFREQ) {
  static const uint16_t kRate[16] = {0,     8000, 16000, 32000, 0,     0,     11025, 22050,
                                     44100, 0,    0,     12000, 24000, 48000, 0,     0};
  // Codes without a rate give 0, which Parse takes as a reason to refuse the header.
  return kRate[SFREQ & 15];
}

const uint32_t kBitRate[29] = {
    32000,   56000,   64000,   96000,   112000,  128000,  192000,  224000,  256000,  320000,
    384000,  448000,  512000,  576000,  640000,  768000,  960000,  1024000, 1152000, 1280000,
    1344000, 1408000, 1411200, 1472000, 1536000, 1920000, 2048000, 3072000, 3840000};

const uint8_t kAmodeChannels[16] = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6, 6, 6, 7, 8, 8};

// Enough 16-bit-form bytes for the longest core header.
constexpr uint32_t kUnpackedHeader = 24;

// Rewrites the 14-bit packing (14 payload bits in the low bits of every big-endian 16-bit
// word) into the plain bit string; returns the bytes written.
uint32_t Unpack14(const uint8_t* in, uint32_t size, uint8_t* out, uint32_t cap) {
  // The 14-bit sync 1F FF E8 00 07 F0 comes out as 7F FE 80 01 and the first header bits after it.
  // An odd last byte is ignored, and up to 7 bits wait in acc for the next word.
  uint32_t acc = 0;
  uint32_t bits = 0;
  uint32_t n = 0;
  for (uint32_t i = 0; i + 1 < size && n < cap; i += 2) {
    acc = (acc << 14) | (((static_cast<uint32_t>(in[i]) << 8) | in[i + 1]) & 0x3FFF);
    bits += 14;
    while (bits >= 8 && n < cap) {
      bits -= 8;
      out[n++] = static_cast<uint8_t>(acc >> bits);
    }
    acc &= (1u << bits) - 1;
  }
  return n;
}

}  // namespace

bool DTSHdr::IsSync(const uint8_t* p, uint32_t available) {
  if (available < 4) return false;
  if (Is16BitSync(p)) return true;
  return available >= 6 && Is14BitSync(p);
}

bool DTSHdr::FormatDiffers(const DTSHdr& a, const DTSHdr& b) {
  return !a.IsValid() || !b.IsValid() || a.sampleRate != b.sampleRate || a.FSIZE != b.FSIZE;
}

uint32_t DTSHdr::GetChannelCount() const {
  return AMODE < 16 ? kAmodeChannels[AMODE] : 1;
}

SPL::Time100ns DTSHdr::GetDuration() const {
  if (sampleRate == 0) return 0;
  // NBLKS 15 at 48000 Hz is 512 samples, which gives 106667 units of 100 ns.
  uint64_t num = (static_cast<uint64_t>(NBLKS) + 1) * 32 * 10000000;
  return static_cast<SPL::Time100ns>((num + sampleRate / 2) / sampleRate);
}

uint32_t DTSHdr::GetFrameLength() const {
  uint32_t bytes = static_cast<uint32_t>(FSIZE) + 1;
  if (!is14Bit) return bytes;
  // Rounds up to whole 14-bit words of two bytes each: 1006 frame bytes are 8048 bits, so 575
  // words or 1150 bytes.
  return (bytes * 8 + 13) / 14 * 2;
}

bool DTSHdr::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (!data || size < 4) {
    needMoreData = 1;
    return false;
  }
  if (!IsSync(data, size)) return false;
  // The sync form also decides how GetFrameLength counts, so is14Bit has to be set before any
  // caller asks for the length.
  is14Bit = Is16BitSync(data) ? 0 : 1;
  const uint8_t* d = data;
  uint32_t n = size;
  uint8_t unpacked[kUnpackedHeader];
  if (is14Bit) {
    n = Unpack14(data, size, unpacked, kUnpackedHeader);
    d = unpacked;
  }
  SPL::BitstreamReader r(false);
  // The sync is skipped. A 14-bit sync is accepted only with six input bytes, which unpack to
  // five, so n - 4 cannot wrap.
  r.Init(d + 4, n - 4);
  FTYPE = static_cast<uint8_t>(r.GetBits(1));
  SHORT = static_cast<uint8_t>(r.GetBits(5));
  // Each range test applies only while the reader has no error. A field read past the end is not
  // judged, and a short header reaches the final check as "needs more data" instead of being
  // refused.
  if (!r.HasError() && FTYPE == 1 && SHORT != 31) return false;
  CPF = static_cast<uint8_t>(r.GetBits(1));
  NBLKS = static_cast<uint8_t>(r.GetBits(7));
  if (!r.HasError() && NBLKS < 5) return false;
  FSIZE = static_cast<uint16_t>(r.GetBits(14));
  if (!r.HasError() && FSIZE < 95) return false;
  AMODE = static_cast<uint8_t>(r.GetBits(6));
  const uint32_t SFREQ = r.GetBits(4);
  sampleRate = SampleRateOf(SFREQ);
  if (!r.HasError() && sampleRate == 0) return false;
  const uint32_t RATE = r.GetBits(5);
  if (!r.HasError()) {
    if (RATE < 29) {
      bitRate = kBitRate[RATE];
    } else {
      // Codes 29 and above have no table entry, so the rate comes from frame size and duration,
      // which needs NBLKS, FSIZE and sampleRate already read. 1024 bytes in 106667 units give
      // 767998 bit/s, slightly off 768000 because the duration is rounded.
      uint64_t d100 = static_cast<uint64_t>(GetDuration());
      uint64_t num = (static_cast<uint64_t>(FSIZE) + 1) * 8 * 10000000;
      bitRate = d100 ? static_cast<uint32_t>((num + d100 / 2) / d100) : 0;
    }
  }
  uint32_t fixed = r.GetBits(1);
  if (!r.HasError() && fixed != 0) return false;
  DYNF = static_cast<uint8_t>(r.GetBits(1));
  TIMEF = static_cast<uint8_t>(r.GetBits(1));
  AUXF = static_cast<uint8_t>(r.GetBits(1));
  HDCD = static_cast<uint8_t>(r.GetBits(1));
  EXT_AUDIO_ID = static_cast<uint8_t>(r.GetBits(3));
  EXT_AUDIO = static_cast<uint8_t>(r.GetBits(1));
  if (!r.HasError() && EXT_AUDIO && EXT_AUDIO_ID != 0 && EXT_AUDIO_ID != 2 && EXT_AUDIO_ID != 6) {
    return false;
  }
  ASPF = static_cast<uint8_t>(r.GetBits(1));
  LFF = static_cast<uint8_t>(r.GetBits(2));
  HFLAG = static_cast<uint8_t>(r.GetBits(1));
  // These 16 bits exist only when CPF is set; without the skip, FILTS and the fields after it
  // would be read from the wrong place.
  if (CPF) r.SkipBits(16);
  FILTS = static_cast<uint8_t>(r.GetBits(1));
  VERNUM = static_cast<uint8_t>(r.GetBits(4));
  CHIST = static_cast<uint8_t>(r.GetBits(2));
  PCMR = static_cast<uint8_t>(r.GetBits(3));
  if (r.HasError()) {
    needMoreData = 1;
    return false;
  }
  valid = 1;
  return true;
}

uint16_t Crc16Ccitt(const uint8_t* data, uint32_t size) {
  // Runs high bit first from 0xFFFF without a final inversion. A block followed by its own
  // big-endian CRC therefore yields 0, which is the test DTSHDSubStreamHeader::Parse makes.
  uint32_t crc = 0xFFFF;
  for (uint32_t i = 0; i < size; ++i) {
    crc ^= static_cast<uint32_t>(data[i]) << 8;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
    crc &= 0xFFFF;
  }
  return static_cast<uint16_t>(crc);
}

}  // namespace SPL_DTS
