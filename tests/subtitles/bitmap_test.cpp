// The 4-bit bitmap scalers of the ZSUB encoder and the in-memory BMP pixel helpers: runs
// stretched and shrunk along lines and columns, pixels read by index, colours mapped to the
// nearest palette entry, the palette read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/quor_mem.h"
#include "subtitles/sub_render.h"
#include "subtitles/zsub.h"

namespace {

// A packed 4-bit buffer of w x h pixels (line after line, no gap) from one digit per pixel.
std::vector<uint8_t> Pixels(int32_t w, int32_t h, const std::string& digits) {
  std::vector<uint8_t> b(static_cast<size_t>((w * h + 1) / 2) + 1, 0);
  for (size_t i = 0; i < digits.size(); ++i) Nibble4Set(b.data(), i, static_cast<uint8_t>(digits[i] - '0'));
  return b;
}

std::string Digits(const std::vector<uint8_t>& b, int32_t w, int32_t h) {
  std::string s;
  for (int32_t i = 0; i < w * h; ++i) s += static_cast<char>('0' + Nibble4Get(b.data(), i));
  return s;
}

using Scaler = void (*)(int32_t, int32_t, const uint8_t*, int32_t, int32_t, uint8_t*);

TEST(Bitmap4Scale, RunsStretchAndShrinkAlongLinesAndColumns) {
  struct Case {
    const char* name;
    Scaler fn;
    int32_t sw, sh;
    const char* src;
    int32_t dw, dh;
    const char* want;
  } cases[] = {
      // Along the lines: each run of v from x0 covers (x0 * dw) / sw on for (dw * n) / sw.
      {"x, doubled", Bitmap4ScaleX, 4, 1, "1120", 8, 1, "11112200"},
      {"x, halved: runs under a pixel vanish", Bitmap4ScaleX, 4, 1, "1223", 2, 1, "20"},
      {"x, two lines", Bitmap4ScaleX, 2, 2, "1002", 4, 2, "11000022"},
      {"x, zero pixels are never written", Bitmap4ScaleX, 3, 1, "000", 6, 1, "000000"},
      // Down the columns, the width kept.
      {"y, doubled", Bitmap4ScaleY, 1, 2, "30", 1, 4, "3300"},
      {"y, two columns", Bitmap4ScaleY, 2, 2, "1002", 2, 4, "10100202"},
      {"y, a third", Bitmap4ScaleY, 1, 3, "555", 1, 1, "5"},
      // Both: down the columns first, then along the lines.
      {"both, doubled", Bitmap4Scale, 2, 2, "1002", 4, 4, "1100110000220022"},
      {"both, same size is a copy", Bitmap4Scale, 3, 2, "123456", 3, 2, "123456"},
      {"both, width kept", Bitmap4Scale, 2, 1, "12", 2, 2, "1212"},
      {"both, height kept", Bitmap4Scale, 2, 1, "12", 4, 1, "1122"},
  };
  for (const Case& k : cases) {
    const std::vector<uint8_t> src = Pixels(k.sw, k.sh, k.src);
    std::vector<uint8_t> dst(static_cast<size_t>((k.dw * k.dh + 1) / 2) + 1, 0);
    k.fn(k.sw, k.sh, src.data(), k.dw, k.dh, dst.data());
    EXPECT_EQ(Digits(dst, k.dw, k.dh), k.want) << k.name;
  }
}

// A top-down 32-bit image of w x h pixels, each given as {b, g, r, a}.
std::vector<uint8_t> Image32(const std::vector<std::vector<uint8_t>>& px) {
  std::vector<uint8_t> img;
  for (const auto& p : px) img.insert(img.end(), p.begin(), p.end());
  return img;
}

TEST(BmpPixels, ReadByIndexWithinTheImageOnly) {
  const std::vector<uint8_t> img = Image32({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}});
  uint8_t* bmp = nullptr;
  uint32_t size = 0;
  Bmp32Create(3, 1, 0, 0, img.data(), 3, 1, 3, &bmp, &size, nullptr);
  ASSERT_NE(bmp, nullptr);
  const uint32_t want[] = {0x04030201u, 0x08070605u, 0x0C0B0A09u};
  for (uint32_t i = 0; i < 3; ++i) {
    uint32_t v = 0;
    EXPECT_EQ(Bmp32GetPixel(bmp, i, &v), 0) << i;
    EXPECT_EQ(v, want[i]) << i;
  }
  uint32_t v = 77;
  EXPECT_EQ(Bmp32GetPixel(bmp, 3, &v), -1);
  EXPECT_EQ(v, 77u);
  QuorMemFree(bmp, nullptr);
}

TEST(BmpPixels, NearestPaletteEntryBySumOfColourBytes) {
  // A 4 x 2 4-bit image made from an all-zero 32-bit one: its palette is the converter's.
  const std::vector<uint8_t> img(4 * 2 * 4, 0);
  uint8_t* bmp32 = nullptr;
  uint32_t size32 = 0;
  Bmp32Create(4, 2, 0, 0, img.data(), 4, 2, 4, &bmp32, &size32, nullptr);
  ASSERT_NE(bmp32, nullptr);
  uint8_t* bmp4 = nullptr;
  uint32_t total = 0, pixelBytes = 0;
  ASSERT_EQ(Bmp32ToBmp4(bmp32, &bmp4, &total, &pixelBytes), 0);
  QuorMemFree(bmp32, nullptr);

  uint8_t palette[64] = {};
  Bmp4ReadPalette(bmp4, palette);
  EXPECT_EQ(std::memcmp(palette, bmp4 + 54, 64), 0) << "the 16 colour-table entries";

  struct Case {
    uint8_t colour[3];
    uint8_t index;
  } cases[] = {{{0, 0, 0}, 0},     {{1, 0, 0}, 1},       {{0, 0, 255}, 1},   {{100, 100, 55}, 1},
               {{0, 1, 255}, 2},   {{255, 255, 255}, 2}, {{128, 128, 0}, 2}};
  const uint32_t lineBytes = 4;  // 4 pixels, padded to 4 bytes
  for (uint32_t i = 0; i < 7; ++i) {
    const uint32_t index = i % 8;
    Bmp4SetPixelNearest(bmp4, index, cases[i].colour);
    // Column index mod width, line index / width, two pixels a byte, high nibble first.
    const uint8_t byte = bmp4[118 + (index / 4) * lineBytes + (index % 4) / 2];
    const uint8_t got = (index % 2) ? (byte & 0x0F) : (byte >> 4);
    EXPECT_EQ(got, cases[i].index) << "colour " << int(cases[i].colour[0]) << ","
                                   << int(cases[i].colour[1]) << "," << int(cases[i].colour[2]);
  }
  std::free(bmp4);
}

}  // namespace
