/*
 * Holds the shared table of four-character codes and works out values of the AVI layout that
 * depend only on the arguments: padding sizes, chunk ids and samples per audio frame. Nothing here
 * changes state, so the functions can be called in any order. For audio, AviAudioFrameSamples
 * first asks AviAudioOneFramePerChunk and looks at the format tag only when the answer is no.
 */
#include "avi/avi_layout.h"

#include <cstdio>
#include <cstring>

namespace {

// The parameter is a five-element array, so a literal that is not four characters plus NUL fails
// to compile.
constexpr uint32_t F(const char (&s)[5]) {
  return VekFourCC(s[0], s[1], s[2], s[3]);
}

}  // namespace

// Entries must stay in the order of AviFourccIndex, because AviFcc indexes by that enum without a
// check.
const uint32_t AviFourccTable[AVI_FCC_COUNT] = {
    F("HEVC"), F("AVC1"), F("H264"), F("rec "), F("KWSA"), F("KWSB"), F("dmlh"), F("odml"),
    F("IQPN"), F("ISFT"), F("IQFV"), F("INFO"), F("qpic"), F("KWRL"), F("VKND"), F("VKGR"),
    F("VKTA"), F("auds"), F("vids"), F("1idx"), F("ix00"), F("indx"), F("idx1"), F("movi"),
    F("avih"), F("hdrl"), F("strd"), F("strh"), F("strn"), F("strf"), F("strl"), F("META"),
    F("AVIX"), F("AVI "), F("MRIF"), F("RIFF"), F("MREC"), F("CHAP"), F("TITL"), F("MEDT"),
    F("MEDS"), F("MNTK"), F("BNTX"), F("MNTX"), F("PLY0"), F("ASAC"), F("STAC"), F("PLAY"),
    F("BMEN"), F("LGMN"), F("WMEN"), F("MDIA"), F("TRTB"), F("MENU"), F("JUNK"), F("VKNU"),
    F("LIST"),
};

uint32_t AviJunkSize(uint64_t p) {
  const uint32_t m = static_cast<uint32_t>(p % 2048);
  // 2040 is 2048 less the 8-byte chunk header. At p = 100 the size is 1940, and 100 + 8 + 1940 =
  // 2048; at p = 2045 it is 2043, and 2045 + 8 + 2043 = 4096.
  return m <= 2040 ? 2040 - m : 2040 - m + 2048;
}

QuorError AviChunkIdFormat(int blockType, uint32_t streamNumber, uint32_t* out, int alternate) {
  const char* letters;
  switch (blockType) {
    case L1_BLOCK_VIDEO:
      letters = "dc";
      break;
    case L1_BLOCK_AUDIO:
      letters = "wb";
      break;
    case L1_BLOCK_SUBTITLE:
      letters = "sb";
      break;
    case L1_BLOCK_SIDE_DATA:
      letters = "dd";
      break;
    default:
      return QUOR_ERR_GENERAL;
  }
  char text[16];
  if (alternate) {
    std::snprintf(text, sizeof text, "%s%02u", letters, streamNumber);
  } else {
    std::snprintf(text, sizeof text, "%02u%s", streamNumber, letters);
  }
  // Copies the four characters without the NUL: video stream 7 gives "07dc", or "dc07" in the
  // alternate form.
  std::memcpy(out, text, 4);
  return QUOR_OK;
}

uint32_t AviIxChunkId(uint32_t streamNumber) {
  const uint32_t n = streamNumber <= 16 ? streamNumber : 0;
  return VekFourCC('i', 'x', static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10));
}

bool AviAudioOneFramePerChunk(uint16_t basis, int32_t sampleRate) {
  return basis == 1152 || (basis == 576 && sampleRate < 32000) ||
         (basis == 384 && sampleRate < 16000);
}

uint32_t AviAudioFrameSamples(uint16_t formatTag, uint16_t blockAlign, uint32_t sampleRate,
                              const uint8_t* extra, uint16_t extraSize) {
  // Must come first: a rate of 0 would pass the "below" limits of the next test.
  if (sampleRate == 0) return 0;
  // A block align that holds a frame's sample count wins over the format tag.
  if (AviAudioOneFramePerChunk(blockAlign, static_cast<int32_t>(sampleRate))) return blockAlign;
  switch (formatTag) {
    case WAVE_FORMAT_TAG_AAC:
      return 1024;
    case WAVE_FORMAT_TAG_MPEGLAYER3:
      return sampleRate >= 32000 ? 1152 : 576;
    case WAVE_FORMAT_TAG_MPEG:
      // fwHeadLayer of the MPEG1WAVEFORMAT tail: 1 layer I, 2 layer II.
      if (extra != nullptr && extraSize >= 2 && extra[0] == 1 && extra[1] == 0) return 384;
      return 1152;
    default:
      return 0;
  }
}
