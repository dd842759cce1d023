/*
 * Decodes one AC-3 or E-AC-3 frame header into fields, then derives duration, channel count and
 * bit rate. Parse finds the byte order from the sync word, swaps a short copy if needed, and lets
 * bsid choose ParseAc3 or ParseEac3. Both read bits strictly in syntax order, so an optional field
 * skipped wrongly would shift everything after it. On failure needMoreData separates a header cut
 * short from certain rejections, and valid is set only at the very end.
 */
#include "spl/ac3/ac3_header.h"

#include <cmath>
#include <cstring>

#include "spl/base/spl_bitstream.h"

namespace SPL_AC3 {

const uint8_t kAcmodChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

const uint16_t kFrameSizeTable[38][4] = {
    {32, 64, 69, 96},        {32, 64, 70, 96},        {40, 80, 87, 120},
    {40, 80, 88, 120},       {48, 96, 104, 144},      {48, 96, 105, 144},
    {56, 112, 121, 168},     {56, 112, 122, 168},     {64, 128, 139, 192},
    {64, 128, 140, 192},     {80, 160, 174, 240},     {80, 160, 175, 240},
    {96, 192, 208, 288},     {96, 192, 209, 288},     {112, 224, 243, 336},
    {112, 224, 244, 336},    {128, 256, 278, 384},    {128, 256, 279, 384},
    {160, 320, 348, 480},    {160, 320, 349, 480},    {192, 384, 417, 576},
    {192, 384, 418, 576},    {224, 448, 487, 672},    {224, 448, 488, 672},
    {256, 512, 557, 768},    {256, 512, 558, 768},    {320, 640, 696, 960},
    {320, 640, 697, 960},    {384, 768, 835, 1152},   {384, 768, 836, 1152},
    {448, 896, 975, 1344},   {448, 896, 976, 1344},   {512, 1024, 1114, 1536},
    {512, 1024, 1115, 1536}, {576, 1152, 1253, 1728}, {576, 1152, 1254, 1728},
    {640, 1280, 1393, 1920}, {640, 1280, 1394, 1920},
};

namespace {

// Indexed by fscod or fscod2, 0 to 2. Code 3 has no entry, so it must be rejected before the
// lookup.
const uint16_t kSampleRate[3] = {48000, 44100, 32000};
const uint16_t kSampleRate2[3] = {24000, 22050, 16000};

// The longest E-AC-3 bit-stream information up to bsmod (mixing metadata with the
// longest mixdef included) ends within 60 bytes of the sync word.
constexpr uint32_t kSwapCopy = 64;

void Skip(SPL::BitstreamReader& r, uint32_t n) {
  while (n > 32) {
    r.SkipBits(32);
    n -= 32;
  }
  if (n) r.SkipBits(n);
}

uint32_t ClampToU32(float v) {
  // The negated test also sends NaN to 0. Both bounds matter because converting an out-of-range
  // float to an integer is undefined.
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967296.0f) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

}  // namespace

bool AC3Hdr::FormatMatches(const AC3Hdr& a, const AC3Hdr& b) {
  // Frame size and channel count may differ between matching headers.
  return a.IsValid() && b.IsValid() && a.sampleRate == b.sampleRate &&
         a.standardOrder == b.standardOrder;
}

bool AC3Hdr::ParseEac3(const uint8_t* d, uint32_t n, uint32_t* blocks) {
  SPL::BitstreamReader r(false);
  // Starts after the sync word; Parse guarantees at least 6 bytes here.
  r.Init(d + 2, n - 2);
  strmtyp = static_cast<uint8_t>(r.GetBits(2));
  substreamid = static_cast<uint8_t>(r.GetBits(3));
  uint32_t frmsiz = r.GetBits(11);
  // frmsiz counts 16-bit words minus one: 767 gives 1536 bytes, and the 11-bit maximum 2047 gives
  // 4096.
  frameSize = static_cast<uint16_t>((frmsiz + 1) * 2);
  fscod = static_cast<uint8_t>(r.GetBits(2));
  // With fscod 3 these two bits hold fscod2 instead of a block count, so the frame has six blocks.
  if (fscod == 3) {
    fscod2 = static_cast<uint8_t>(r.GetBits(2));
    *blocks = 6;
  } else {
    // Codes 0, 1, 2 and 3 mean 1, 2, 3 and 6 blocks.
    numblkscod = static_cast<uint8_t>(r.GetBits(2));
    *blocks = numblkscod == 3 ? 6 : numblkscod + 1u;
  }
  acmod = static_cast<uint8_t>(r.GetBits(3));
  lfeon = static_cast<uint8_t>(r.GetBits(1));
  r.SkipBits(5);  // bsid again
  dialnorm = static_cast<uint8_t>(r.GetBits(5));
  compre = static_cast<uint8_t>(r.GetBits(1));
  if (compre) compr = static_cast<uint8_t>(r.GetBits(8));
  if (acmod == 0) {
    dialnorm2 = static_cast<uint8_t>(r.GetBits(5));
    compr2e = static_cast<uint8_t>(r.GetBits(1));
    if (compr2e) compr2 = static_cast<uint8_t>(r.GetBits(8));
  }
  if (strmtyp == 1) {
    chanmape = static_cast<uint8_t>(r.GetBits(1));
    if (chanmape) chanmap = static_cast<uint16_t>(r.GetBits(16));
  }
  if (r.GetBits(1)) {                             // mixmdate
    if (acmod > 2) r.SkipBits(2);                 // dmixmod
    if ((acmod & 1) && acmod > 2) r.SkipBits(6);  // ltrtcmixlev, lorocmixlev
    if (acmod & 4) r.SkipBits(6);                 // ltrtsurmixlev, lorosurmixlev
    // The short circuit matters: the flag bit exists only when lfeon is set, so it must not be
    // read otherwise.
    if (lfeon && r.GetBits(1)) r.SkipBits(5);     // lfemixlevcode, lfemixlevcod
    if (strmtyp == 0) {
      if (r.GetBits(1)) r.SkipBits(6);                // pgmscle, pgmscl
      if (acmod == 0 && r.GetBits(1)) r.SkipBits(6);  // pgmscl2e, pgmscl2
      if (r.GetBits(1)) r.SkipBits(6);                // extpgmscle, extpgmscl
      uint32_t mixdef = r.GetBits(2);
      if (mixdef == 1) {
        r.SkipBits(5);
      } else if (mixdef == 2) {
        r.SkipBits(12);
      } else if (mixdef == 3) {
        uint32_t mixdeflen = r.GetBits(5);
        // The length code counts bytes less two: 31 skips 33 bytes, or 264 bits.
        Skip(r, (mixdeflen + 2) * 8);
      }
      if (acmod < 2) {
        if (r.GetBits(1)) r.SkipBits(14);                // paninfoe
        if (acmod == 0 && r.GetBits(1)) r.SkipBits(14);  // paninfo2e
      }
      if (r.GetBits(1)) {  // frmmixcfginfoe
        // A frame at fscod 3 has six blocks although numblkscod is not coded.
        if (*blocks == 1) {
          r.SkipBits(5);
        } else {
          for (uint32_t b = 0; b < *blocks; ++b) {
            if (r.GetBits(1)) r.SkipBits(5);
          }
        }
      }
    }
  }
  if (r.GetBits(1)) bsmod = static_cast<uint8_t>(r.GetBits(3));  // infomdate
  // The reader's error is sticky, so one check covers all reads above. Fields may already hold
  // filler values by then.
  if (r.HasError()) {
    needMoreData = 1;
    return false;
  }
  if (fscod == 3) {
    if (fscod2 == 3) {
      // More bytes cannot cure a reserved rate, so this clears the flag that Parse sets for short
      // input.
      needMoreData = 0;
      return false;
    }
    sampleRate = kSampleRate2[fscod2];
  } else {
    sampleRate = kSampleRate[fscod];
  }
  return true;
}

bool AC3Hdr::ParseAc3(const uint8_t* d, uint32_t n) {
  if (n < 10) return false;  // needMoreData is already set
  SPL::BitstreamReader r(false);
  r.Init(d + 2, n - 2);
  crc1 = static_cast<uint16_t>(r.GetBits(16));
  fscod = static_cast<uint8_t>(r.GetBits(2));
  frmsizecod = static_cast<uint8_t>(r.GetBits(6));
  r.SkipBits(5);  // bsid
  bsmod = static_cast<uint8_t>(r.GetBits(3));
  acmod = static_cast<uint8_t>(r.GetBits(3));
  if ((acmod & 1) && acmod != 1) cmixlev = static_cast<uint8_t>(r.GetBits(2));
  if (acmod & 4) surmixlev = static_cast<uint8_t>(r.GetBits(2));
  if (acmod == 2) dsurmod = static_cast<uint8_t>(r.GetBits(2));
  lfeon = static_cast<uint8_t>(r.GetBits(1));
  dialnorm = static_cast<uint8_t>(r.GetBits(5));
  compre = static_cast<uint8_t>(r.GetBits(1));
  if (compre) compr = static_cast<uint8_t>(r.GetBits(8));
  langcode = static_cast<uint8_t>(r.GetBits(1));
  if (langcode) langcod = static_cast<uint8_t>(r.GetBits(8));
  if (r.HasError()) {
    needMoreData = 1;
    return false;
  }
  // The reserved sample-rate code has no column in the frame-size table: reject it before
  // the lookup.
  if (frmsizecod > 37 || fscod == 3) return false;
  // Column 0 is the nominal bit rate, hence the 1 +. For frmsizecod 0 at 48 kHz, 64 words become
  // 128 bytes.
  frameSize = static_cast<uint16_t>(kFrameSizeTable[frmsizecod][1 + fscod] * 2);
  sampleRate = kSampleRate[fscod];
  return true;
}

bool AC3Hdr::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  // Cleared by hand because not every frame codes these two, and an old value would look current.
  numblkscod = 0;
  bsmod = 0;
  if (!data || size < 2) {
    needMoreData = 1;
    return false;
  }
  const uint8_t* d = data;
  uint32_t n = size;
  uint8_t swapped[kSwapCopy];
  if (data[0] == 0x0B && data[1] == 0x77) {
    standardOrder = 1;
  } else if (data[0] == 0x77 && data[1] == 0x0B) {
    standardOrder = 0;
    // Rounded down to even so each swap has both bytes: size 7 copies 6.
    n = (size < kSwapCopy ? size : kSwapCopy) & ~1u;
    for (uint32_t i = 0; i < n; i += 2) {
      swapped[i] = data[i + 1];
      swapped[i + 1] = data[i];
    }
    d = swapped;
  } else {
    return false;
  }
  // Only provisional: an E-AC-3 header can be complete in fewer than 10 bytes, and success clears
  // the flag.
  if (n < 10) needMoreData = 1;
  if (n < 6) return false;
  // bsid sits in the top five bits of byte 5 in both syntaxes, so it can be read before choosing a
  // parser.
  bsid = static_cast<uint8_t>(d[5] >> 3);
  if (bsid > 16) {
    needMoreData = 0;
    return false;
  }
  uint32_t blocks = 6;
  bool ok = bsid >= 11 ? ParseEac3(d, n, &blocks) : ParseAc3(d, n);
  if (!ok) return false;
  if (frameSize == 0) {
    needMoreData = 0;
    return false;
  }
  // Six blocks at 48 kHz give 320000 units, or 32 ms. The product exceeds 32 bits, hence the
  // 64-bit cast.
  duration =
      static_cast<SPL::Time100ns>(static_cast<int64_t>(blocks) * 256 * 10000000 / sampleRate);
  channels = static_cast<uint8_t>(kAcmodChannels[acmod] + lfeon);
  // Frames per second times bytes times 8: six blocks at 48 kHz give 31.25, so 128 bytes make
  // 32000 bit/s.
  float rate = static_cast<float>(sampleRate) / static_cast<float>(blocks * 256);
  rate = rate * static_cast<float>(frameSize);
  rate = rate * 8.0f;
  bitRate = ClampToU32(rate);
  needMoreData = 0;
  valid = 1;
  return true;
}

}  // namespace SPL_AC3
