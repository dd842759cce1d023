// The AVI writing core: chunk ids, the JUNK rule, stream names, the header converters and the
// idx1 list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "avi/avi_writer.h"
#include "framework/quor_mem.h"

namespace {

// Copies the four bytes as they lie in memory, so on a little-endian host the low byte becomes the
// first character: 0x63643030 reads "00dc", the order in which an id stands in a file.
std::string Id(uint32_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 4);
}

// Entries are reached by index, so an insertion or removal shifts what follows; the checks at both
// ends and on the count catch such a shift.
TEST(AviLayout, FourccTableOrder) {
  EXPECT_EQ(Id(AviFourccTable[0]), "HEVC");
  EXPECT_EQ(Id(AviFourccTable[2]), "H264");
  EXPECT_EQ(Id(AviFourccTable[AVI_FCC_REC]), "rec ");
  EXPECT_EQ(Id(AviFourccTable[AVI_FCC_MOVI]), "movi");
  EXPECT_EQ(Id(AviFourccTable[AVI_FCC_AVI]), "AVI ");
  EXPECT_EQ(Id(AviFourccTable[AVI_FCC_COUNT - 1]), "LIST");
  EXPECT_EQ(AVI_FCC_COUNT, 57);
}

// The alternate form puts the letters before the number. The id has room for four characters only,
// so stream 123 loses its last letter and becomes "123w".
TEST(AviLayout, ChunkIds) {
  struct Case {
    int type;
    uint32_t number;
    int alternate;
    const char* id;
  } cases[] = {{2, 0, 0, "00dc"}, {1, 3, 1, "wb03"},  {5, 0, 0, "00dd"},  {3, 2, 0, "02sb"},
               {2, 1, 1, "dc01"}, {1, 12, 0, "12wb"}, {1, 123, 0, "123w"}};
  for (const Case& c : cases) {
    uint32_t id = 0;
    ASSERT_EQ(AviChunkIdFormat(c.type, c.number, &id, c.alternate), QUOR_OK) << c.id;
    EXPECT_EQ(Id(id), c.id);
  }
  uint32_t id = 0;
  // Type 4 has no two-letter code and is refused; the idx1 test below relies on the same refusal.
  EXPECT_EQ(AviChunkIdFormat(4, 0, &id, 0), QUOR_ERR_GENERAL);
  EXPECT_EQ(Id(AviIxChunkId(0)), "ix00");
  EXPECT_EQ(Id(AviIxChunkId(9)), "ix09");
  EXPECT_EQ(Id(AviIxChunkId(16)), "ix16");
  // Number 17 does not become "ix17" but gives the same id as number 0.
  EXPECT_EQ(Id(AviIxChunkId(17)), "ix00");
}

// The movi list always starts on a 2048-byte boundary, also from the seven positions just
// before one (where the plain rule would give a negative size).
TEST(AviLayout, JunkReachesTheNextBoundary) {
  // The 8-byte chunk header ends 108 bytes past a boundary, which leaves 2048 - 108 = 1940 bytes
  // to fill.
  EXPECT_EQ(AviJunkSize(2048 * 3 + 100), 1940u);
  EXPECT_EQ(AviJunkSize(2040), 0u);
  // Three whole sectors cover each offset within a sector. At 2041 the header ends at 2049, past
  // the boundary, so the junk must run on to 4096 and takes 2047 bytes.
  for (uint64_t p = 0; p < 3 * 2048; ++p) {
    const uint64_t end = p + 8 + AviJunkSize(p);
    EXPECT_EQ(end % 2048, 0u) << p;
    EXPECT_GT(end, p);
    EXPECT_LE(end - p, 2048u + 8u) << p;
  }
}

// Codes are copied without a terminator; the zero fill beforehand is what ends a code shorter than
// four characters.
L1StreamNameProp Name(const char* lang, const char* second, const char* third) {
  L1StreamNameProp p;
  std::memset(&p, 0, sizeof p);
  std::memcpy(p.language, lang, std::min<size_t>(4, std::strlen(lang)));
  std::memcpy(p.second_code, second, std::min<size_t>(4, std::strlen(second)));
  std::memcpy(p.third_code, third, std::min<size_t>(4, std::strlen(third)));
  std::memset(p.name, 'x', sizeof p.name);  // never part of the strn text
  return p;
}

TEST(AviNames, StrnTexts) {
  struct Case {
    int type;
    L1StreamNameProp name;
    bool has;
    const char* text;
  } cases[] = {
      {L1_BLOCK_VIDEO, Name("eng", "", ""), true, "Video - eng"},
      {L1_BLOCK_AUDIO, Name("", "", ""), false, "Audio "},
      {L1_BLOCK_SUBTITLE, Name("ger", "DE", "5"), true, "Subtitle - ger-DE;05"},
      {L1_BLOCK_VIDEO, Name("fre", "FR", "abc"), true, "Video - fre-FR;abc"},
      // Four characters fill a field without a terminator: three are taken.
      {L1_BLOCK_AUDIO, Name("engl", "USAX", "1234"), true, "Audio - eng-USA;123"},
  };
  for (const Case& c : cases) {
    char text[32];
    // A null name leaves just the type word and its trailing space. A one-digit third code is
    // padded, "5" to "05", while letters pass unchanged.
    ASSERT_EQ(AviStreamNameFormat(c.has ? &c.name : nullptr, c.type, text, sizeof text), QUOR_OK);
    EXPECT_STREQ(text, c.text);
  }
}

// Frames whose sizes vary are counted in frames (scale = samples per frame, rate = sample rate,
// sample size 0, block align = samples per frame); streams of one frame size stay in bytes.
TEST(AviHeaders, AudioStorageRule) {
  struct Case {
    uint16_t tag;
    // Becomes blockAlign. A basis of 1 says nothing about the frame length, so the expected count
    // then follows from the tag with the rate or layer: MP3 at 32000 gives 1152, at 22050 gives
    // 576.
    uint16_t basis;
    uint32_t rate;
    uint8_t layer;     // fwHeadLayer of an MPEG1WAVEFORMAT tail, 0 for none
    uint32_t samples;  // 0: counted in bytes
  } cases[] = {
      {WAVE_FORMAT_TAG_MPEGLAYER3, 1152, 44100, 0, 1152},
      {WAVE_FORMAT_TAG_MPEGLAYER3, 576, 24000, 0, 576},
      {WAVE_FORMAT_TAG_MPEGLAYER3, 1, 32000, 0, 1152},  // what the muxer hands over
      {WAVE_FORMAT_TAG_MPEGLAYER3, 1, 22050, 0, 576},
      {WAVE_FORMAT_TAG_MPEGLAYER3, 1, 8000, 0, 576},
      {WAVE_FORMAT_TAG_MPEG, 1, 48000, 2, 1152},
      {WAVE_FORMAT_TAG_MPEG, 1, 48000, 1, 384},
      {WAVE_FORMAT_TAG_MPEG, 384, 8000, 1, 384},
      {WAVE_FORMAT_TAG_AAC, 1, 48000, 0, 1024},
      {WAVE_FORMAT_TAG_AAC, 1, 44100, 0, 1024},
      {WAVE_FORMAT_TAG_AC3, 1536, 48000, 0, 0},
      {WAVE_FORMAT_TAG_AC3, 1, 44100, 0, 0},
      {WAVE_FORMAT_TAG_AAC, 1, 0, 0, 0},  // no rate: nothing to count frames by
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.tag) + " " + std::to_string(c.basis) + " " +
                 std::to_string(c.rate));
    L1AudioFormat f;
    std::memset(&f, 0, sizeof f);
    f.recordType = L1_AUDIO_FORMAT_TYPE;
    f.formatTag = c.tag;
    f.channels = 2;
    f.sampleRate = c.rate;
    f.avgBytesPerSec = 16000;
    f.blockAlign = c.basis;
    // The layer is the first byte of the 22-byte tail; without a tail extraSize stays 0.
    if (c.layer != 0) {
      f.extraSize = 22;
      f.extra[0] = c.layer;
    }
    AviWaveFormat w;
    AVISTREAMHEADER h;
    AviHeaderAudioFormatToWfx(&f, &w);
    AviHeaderAudioStrh(&f, &h);
    EXPECT_EQ(Id(h.fccType), "auds");
    EXPECT_EQ(h.initialFrames, 1u);
    if (c.samples != 0) {
      EXPECT_EQ(w.blockAlign, c.samples);
      EXPECT_EQ(h.scale, c.samples);
      EXPECT_EQ(h.rate, c.rate);
      EXPECT_EQ(h.sampleSize, 0u);
    } else {
      // Counted in bytes, the block align becomes 1 even where the format came in with 1536, and
      // scale and rate state bytes per second: 16000 / 1.
      EXPECT_EQ(w.blockAlign, 1);
      EXPECT_EQ(h.scale, 1u);
      EXPECT_EQ(h.rate, 16000u);
      EXPECT_EQ(h.sampleSize, 1u);
    }
  }
}

TEST(AviHeaders, BothDirections) {
  L1AudioFormat f;
  std::memset(&f, 0, sizeof f);
  // One byte more than the 22 that survive below: the tail is dropped whole, not cut short.
  f.extraSize = 23;
  AviWaveFormat w;
  AviHeaderAudioFormatToWfx(&f, &w);
  EXPECT_EQ(w.extraSize, 0);
  f.extraSize = 22;
  for (int i = 0; i < 22; ++i) f.extra[i] = static_cast<uint8_t>(i + 1);
  AviHeaderAudioFormatToWfx(&f, &w);
  L1AudioFormat back;
  AVISTREAMHEADER strh{};
  AviHeaderWfxToAudioFormat(&strh, &w, &back);
  EXPECT_EQ(back.extraSize, 22);
  EXPECT_EQ(std::memcmp(back.extra, f.extra, 22), 0);

  L1VideoFormat v;
  std::memset(&v, 0, sizeof v);
  v.width = 720;
  v.height = 576;
  v.displayWidth = 1024;
  v.displayHeight = 576;
  v.rate = 25;
  v.scale = 1;
  v.compressionFourCC = FOURCC_H264;
  BITMAPINFOHEADER bih;
  AviHeaderVideoFormatToBih(&v, &bih);
  AviHeaderVideoStrh(&v, &strh);
  // The display width travels in the pixels-per-metre field while the frame rectangle keeps the
  // coded 720, so 720x576 shown at 1024x576 survives the round trip.
  EXPECT_EQ(bih.biXPelsPerMeter, 1024);
  EXPECT_EQ(strh.frameRight, 720);
  L1VideoFormat vb;
  // Both headers are needed: a BITMAPINFOHEADER has no field for the frame rate, which comes back
  // from the stream header.
  AviHeaderBihToVideoFormat(&strh, &bih, &vb);
  EXPECT_EQ(vb.displayWidth, 1024u);
  EXPECT_EQ(vb.displayHeight, 576u);
  EXPECT_EQ(vb.rate, 25u);
  // MPEG-4 part 2 gets the tag AVI readers know it by.
  v.compressionFourCC = FOURCC_KW50;
  AviHeaderVideoFormatToBih(&v, &bih);
  EXPECT_EQ(Id(bih.biCompression), "FMP4");
}

TEST(AviIdx1, GrowsInStepsKeepingEntries) {
  AviIdx1List* list = nullptr;
  ASSERT_EQ(AviIdx1ListCreate(&list, QuorMemDefaultPool), QUOR_OK);
  // One entry more than a step, so the list has to grow while it already holds entries.
  for (uint32_t i = 0; i < AVI_IDX1_STEP + 1; ++i) {
    ASSERT_EQ(AviIdx1ListAdd(list, 2, 0, i * 16, i, i % 7 == 0 ? 0x10 : 0, 0, QuorMemDefaultPool),
              QUOR_OK);
  }
  EXPECT_EQ(AviIdx1ListCount(list), AVI_IDX1_STEP + 1);
  EXPECT_EQ(list->capacity, 6400000u);
  AVIINDEXENTRY e;
  ASSERT_EQ(AviIdx1ListGet(list, 199999, &e), QUOR_OK);
  EXPECT_EQ(e.offset, 199999u * 16);
  EXPECT_EQ(Id(e.chunkId), "00dc");
  // The index equals the count, the first position past the end.
  EXPECT_EQ(AviIdx1ListGet(list, AVI_IDX1_STEP + 1, &e), QUOR_ERR_GENERAL);
  // A type without a chunk id is refused before it counts, so the list keeps its length.
  EXPECT_EQ(AviIdx1ListAdd(list, 4, 0, 0, 0, 0, 0, QuorMemDefaultPool), QUOR_ERR_GENERAL);
  EXPECT_EQ(AviIdx1ListCount(list), AVI_IDX1_STEP + 1);
  // The list is freed with the pool it was created and grown with.
  AviIdx1ListFree(list, QuorMemDefaultPool);
}

}  // namespace
