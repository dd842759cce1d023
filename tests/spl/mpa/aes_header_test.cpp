// MPEG audio header parsing: frame sizes and durations of every version and layer, and the
// rejections.
#include "spl/mpa/aes_header.h"

#include <gtest/gtest.h>

using SPL_AES::AESHdr;

namespace {

TEST(AESHeader, SizesAndDurations) {
  struct Case {
    uint8_t b1, b2;
    uint32_t version, layer, bitRate, sampleRate, frameSize;
    int64_t duration;
  } cases[] = {
      {0xFB, 0x90, 3, 1, 128000, 44100, 417, 261224},  // MPEG-1 layer III
      {0xFB, 0x92, 3, 1, 128000, 44100, 418, 261224},  // with padding
      {0xFD, 0xA4, 3, 2, 192000, 48000, 576, 240000},  // MPEG-1 layer II
      {0xFF, 0x10, 3, 3, 32000, 44100, 32, 87074},     // MPEG-1 layer I
      {0xFF, 0x12, 3, 3, 32000, 44100, 36, 87074},     // layer I with padding
      {0xF3, 0x84, 2, 1, 64000, 24000, 192, 240000},   // MPEG-2 layer III (576 samples)
      {0xF5, 0x84, 2, 2, 64000, 24000, 384, 480000},   // MPEG-2 layer II (1152 samples)
      {0xE3, 0x84, 0, 1, 64000, 12000, 384, 480000},   // MPEG-2.5 layer III
      {0xE3, 0x28, 0, 1, 16000, 8000, 144, 720000},    // MPEG-2.5 at 8 kHz
      {0xF7, 0x84, 2, 3, 128000, 24000, 256, 160000},  // MPEG-2 layer I
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int{c.b1} << " " << int{c.b2});
    uint8_t bytes[4] = {0xFF, c.b1, c.b2, 0xC4};
    AESHdr h;
    ASSERT_TRUE(h.Parse(bytes, 4));
    EXPECT_TRUE(h.IsValid());
    EXPECT_EQ(h.version, c.version);
    EXPECT_EQ(h.layer, c.layer);
    EXPECT_EQ(h.bitRate, c.bitRate);
    EXPECT_EQ(h.sampleRate, c.sampleRate);
    EXPECT_EQ(h.frameSize, c.frameSize);
    EXPECT_EQ(h.duration, c.duration);
    EXPECT_EQ(h.mode, 3u);
    EXPECT_EQ(h.copyright, 0);
    EXPECT_EQ(h.original, 1);
  }
}

TEST(AESHeader, Rejections) {
  struct Case {
    uint8_t b0, b1, b2;
    bool needMore;
    const char* what;
  } cases[] = {
      {0xFF, 0xFB, 0x00, false, "free format"},
      {0xFF, 0xFB, 0xF0, false, "bit-rate index 15"},
      {0xFF, 0xEA, 0x90, false, "reserved version"},
      {0xFF, 0xF9, 0x90, false, "reserved layer"},
      {0xFF, 0xFB, 0x9C, false, "reserved sample-rate index"},
      {0xFE, 0xFB, 0x90, false, "no sync"},
      {0xFF, 0xDB, 0x90, false, "only ten sync bits"},
  };
  for (const Case& c : cases) {
    uint8_t bytes[4] = {c.b0, c.b1, c.b2, 0};
    AESHdr h;
    EXPECT_FALSE(h.Parse(bytes, 4)) << c.what;
    EXPECT_FALSE(h.IsValid()) << c.what;
    EXPECT_EQ(h.NeedsMoreData(), c.needMore) << c.what;
  }
  uint8_t three[3] = {0xFF, 0xFB, 0x90};
  AESHdr h;
  EXPECT_FALSE(h.Parse(three, 3));
  EXPECT_TRUE(h.NeedsMoreData());
}

TEST(AESHeader, FormatDiffers) {
  uint8_t a[4] = {0xFF, 0xFB, 0x90, 0xC4};
  uint8_t b[4] = {0xFF, 0xFB, 0xA2, 0xC4};  // other rate and padding: same format
  uint8_t c[4] = {0xFF, 0xFD, 0xA4, 0xC4};  // layer II
  uint8_t d[4] = {0xFF, 0xFB, 0x90, 0xCC};  // copyright
  AESHdr x, y, z, w, invalid;
  ASSERT_TRUE(x.Parse(a, 4));
  ASSERT_TRUE(y.Parse(b, 4));
  ASSERT_TRUE(z.Parse(c, 4));
  ASSERT_TRUE(w.Parse(d, 4));
  EXPECT_FALSE(AESHdr::FormatDiffers(x, y));
  EXPECT_TRUE(AESHdr::FormatDiffers(x, z));
  EXPECT_TRUE(AESHdr::FormatDiffers(x, w));
  EXPECT_TRUE(AESHdr::FormatDiffers(x, invalid));
}

}  // namespace
