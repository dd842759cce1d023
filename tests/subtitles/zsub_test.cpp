// ZSUB packets: the run-length codes, crop, fit and placement in each box, the u16 length
// limit, and the BMP reader's checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "subtitles/zsub.h"
#include "tests/subtitles/subtitle_test_util.h"

namespace {

// A W x H encoder pixel buffer (stored line 0 at the bottom).
struct Pixels {
  int w, h;
  std::vector<uint8_t> data;
  Pixels(int w_, int h_) : w(w_), h(h_), data((static_cast<size_t>(w_) * h_ + 1) / 2 + 1, 0) {}
  // Picture coordinates: line 0 at the top.
  void Set(int x, int pictureLine, uint8_t v) {
    Nibble4Set(data.data(), static_cast<size_t>(h - 1 - pictureLine) * w + x, v);
  }
  void Rect(int x0, int y0, int rw, int rh, uint8_t v) {
    for (int y = y0; y < y0 + rh; ++y) {
      for (int x = x0; x < x0 + rw; ++x) Set(x, y, v);
    }
  }
};

std::vector<uint8_t> Cue(int w, int h) {
  std::vector<uint8_t> c(ZSUB_HEADER_SIZE, 0);
  const char tc[] = "[00:00:01.000-00:00:02.500]";
  std::memcpy(c.data(), tc, 27);
  c[27] = static_cast<uint8_t>(w);
  c[28] = static_cast<uint8_t>(w >> 8);
  c[29] = static_cast<uint8_t>(h);
  c[30] = static_cast<uint8_t>(h >> 8);
  for (int i = 6; i < 12; ++i) c[41 + i] = 0xFE;
  return c;
}

std::vector<uint8_t> Encode(const Pixels* p, const std::vector<uint8_t>& cue, const int32_t* box,
                            bool alpha) {
  static const uint8_t kAlpha[4] = {0, 255, 255, 255};
  uint16_t size = 0;
  uint8_t* packet = nullptr;
  ZsubEncodePacket(p != nullptr ? p->data.data() : nullptr, cue.data(), alpha ? kAlpha : nullptr,
                   &size, &packet, 1, box);
  if (packet == nullptr) return {};
  std::vector<uint8_t> out(packet, packet + size);
  std::free(packet);
  return out;
}

std::vector<uint8_t> Rle(const std::vector<std::pair<int, uint8_t>>& runs) {
  int w = 0;
  for (auto& r : runs) w += r.first;
  std::vector<uint8_t> px((w + 1) / 2 + 1, 0);
  int x = 0;
  for (auto& r : runs) {
    for (int k = 0; k < r.first; ++k) Nibble4Set(px.data(), x++, r.second);
  }
  std::vector<uint8_t> codes(64, 0);
  ZsubPacketHeader h{};
  h.data = codes.data();
  int32_t capacity = static_cast<int32_t>(codes.size());
  EXPECT_EQ(ZsubRunLengthEncode(px.data(), 0, w, 1, &capacity, &h), 0);
  codes.resize(static_cast<size_t>(capacity));
  return codes;
}

}  // namespace

TEST(Zsub, RunLengthCodes) {
  using V = std::vector<uint8_t>;
  // A run of n pixels of value 1, then one pixel of value 2 (code 0x6).
  EXPECT_EQ(Rle({{3, 1}, {1, 2}}), (V{0xD6}));              // 1 nibble
  EXPECT_EQ(Rle({{4, 1}, {1, 2}}), (V{0x11, 0x60}));        // 2 nibbles
  EXPECT_EQ(Rle({{15, 1}, {1, 2}}), (V{0x3D, 0x60}));       // 2 nibbles
  EXPECT_EQ(Rle({{16, 1}, {1, 2}}), (V{0x04, 0x16}));       // 3 nibbles
  EXPECT_EQ(Rle({{63, 1}, {1, 2}}), (V{0x0F, 0xD6}));       // 3 nibbles
  EXPECT_EQ(Rle({{64, 1}, {1, 2}}), (V{0x01, 0x01, 0x60}));  // 4 nibbles
  // To the end of the line: the end-of-line code only past 255 pixels.
  EXPECT_EQ(Rle({{300, 1}}), (V{0x00, 0x01}));
  EXPECT_EQ(Rle({{255, 1}}), (V{0x03, 0xFD}));
  EXPECT_EQ(Rle({{300, 1}, {1, 2}}), (V{0x03, 0xFD, 0x0B, 0x56}));
}

TEST(Zsub, PlacementInTheBoxes) {
  // A used area of 200 x 40 in the 960 x 720 box: 204 x 40 at (376, 630).
  Pixels p(400, 100);
  p.Rect(50, 30, 200, 40, 2);
  const std::vector<uint8_t> packet = Encode(&p, Cue(400, 100), ZSUB_BOX_720, true);
  const subtest::DecodedZsub d = subtest::DecodeZsub(packet, true);
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(d.timeCode, "[00:00:01.000-00:00:02.500]");
  EXPECT_EQ(d.width, 204);
  EXPECT_EQ(d.height, 40);
  EXPECT_EQ(d.x1, 376);
  EXPECT_EQ(d.y1, 630);
  EXPECT_EQ(d.x2, 579);
  EXPECT_EQ(d.y2, 669);
  EXPECT_EQ(d.alpha[0], 0);
  EXPECT_EQ(d.alpha[3], 255);
  EXPECT_EQ(d.palette[6], 0xFE);
  for (int y = 0; y < d.height; ++y) {
    for (int x = 0; x < d.width; ++x) {
      EXPECT_EQ(d.pixels[y * d.width + x], (x >= 2 && x < 202) ? 2 : 0) << x << "," << y;
    }
  }
  // Odd sizes: the top line and the right-most column go.
  Pixels odd(400, 100);
  odd.Rect(10, 10, 201, 41, 1);
  const subtest::DecodedZsub o =
      subtest::DecodeZsub(Encode(&odd, Cue(400, 100), ZSUB_BOX_480, false), false);
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.width, 204);
  EXPECT_EQ(o.height, 40);
  EXPECT_EQ(o.y2, 453);  // bottom-aligned: ymax 455 rounded down to even, minus one
  // A 640 x 480 packet is plain ZSUB: 57 + code bytes, ending in four zero bytes (checked by the
  // decoder).
  EXPECT_FALSE(o.hasAlpha);
}

TEST(Zsub, EmptyAndTooLarge) {
  // Nothing drawn, or no pixels at all: the 8 x 4 transparent placeholder.
  Pixels zero(100, 50);
  for (const Pixels* p : {static_cast<const Pixels*>(&zero), static_cast<const Pixels*>(nullptr)}) {
    const subtest::DecodedZsub d =
        subtest::DecodeZsub(Encode(p, Cue(p ? 100 : 0, p ? 50 : 0), ZSUB_BOX_480, false), false);
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.width, 8);
    EXPECT_EQ(d.height, 4);
    for (uint8_t v : d.pixels) EXPECT_EQ(v, 0);
  }
  // Taller than the box: scaled down keeping the proportions, bottom line at ymax - 2.
  Pixels tall(200, 1000);
  tall.Rect(20, 0, 100, 1000, 2);
  const subtest::DecodedZsub t =
      subtest::DecodeZsub(Encode(&tall, Cue(200, 1000), ZSUB_BOX_480, false), false);
  ASSERT_EQ(t.error, "");
  EXPECT_LE(t.height, 455 - 24);
  EXPECT_EQ(t.height % 2, 0);
  EXPECT_EQ(t.y2, 453);
  EXPECT_NEAR(static_cast<double>(t.width - 4) / t.height, 100.0 / 1000.0, 0.02);
  // Noise that would code far beyond 65,535 bytes is scaled until its packet fits.
  Pixels noise(1400, 900);
  std::mt19937 rng(7);
  for (int y = 0; y < 900; ++y) {
    for (int x = 0; x < 1400; ++x) noise.Set(x, y, static_cast<uint8_t>(rng() % 4));
  }
  const std::vector<uint8_t> big = Encode(&noise, Cue(1400, 900), ZSUB_BOX_1080, true);
  ASSERT_FALSE(big.empty());
  EXPECT_LE(big.size(), 65535u);
  const subtest::DecodedZsub b = subtest::DecodeZsub(big, true);
  EXPECT_EQ(b.error, "");
  EXPECT_GE(b.x1, 0);
  EXPECT_LE(b.x2, 1439);
  EXPECT_LE(b.y2, 1023);
}

namespace {

std::vector<uint8_t> Bmp(int32_t w, int32_t h, uint16_t bits, uint32_t extra = 0) {
  const uint32_t stride = (static_cast<uint32_t>(w) + 7) / 8 * 4;
  std::vector<uint8_t> b(118 + stride * static_cast<uint32_t>(h > 0 ? h : 0) + extra, 0);
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put(10, 118, 4);
  put(14, 40, 4);
  put(18, static_cast<uint32_t>(w), 4);
  put(22, static_cast<uint32_t>(h), 4);
  put(26, 1, 2);
  put(28, bits, 2);
  b[54 + 4] = 0xAA;  // colour 1, blue
  return b;
}

}  // namespace

TEST(Zsub, Bmp4Read) {
  std::vector<uint8_t> img = Bmp(5, 3, 4);
  img[118] = 0x12;  // first line: pixels 1, 2
  uint32_t w = 0, h = 0, need = 16;
  uint8_t pal[16];
  std::vector<uint8_t> px(16, 0xFF);
  EXPECT_EQ(Bmp4Read(img.data(), static_cast<uint32_t>(img.size()), &w, &h, pal, &need,
                     px.data()),
            0);
  EXPECT_EQ(w, 5u);
  EXPECT_EQ(h, 3u);
  EXPECT_EQ(need, 8u);  // 15 pixels: 7 bytes and a half
  EXPECT_EQ(pal[4], 0xAA);
  EXPECT_EQ(Nibble4Get(px.data(), 0), 1);
  EXPECT_EQ(Nibble4Get(px.data(), 1), 2);
  EXPECT_EQ(Nibble4Get(px.data(), 5), 0);  // the next line starts without a gap
  need = 7;  // one byte short
  EXPECT_EQ(Bmp4Read(img.data(), static_cast<uint32_t>(img.size()), &w, &h, pal, &need,
                     px.data()),
            -1);
  EXPECT_EQ(need, 8u);
  std::vector<uint8_t> eight = Bmp(5, 3, 8);
  need = 100;
  EXPECT_EQ(Bmp4Read(eight.data(), static_cast<uint32_t>(eight.size()), &w, &h, pal, &need,
                     px.data()),
            -2);
  // Sizes that the image's bytes do not hold, or absurd ones, are refused.
  need = 100;
  EXPECT_EQ(Bmp4Read(img.data(), static_cast<uint32_t>(img.size() - 1), &w, &h, pal, &need,
                     px.data()),
            -2);
  std::vector<uint8_t> huge = Bmp(5, 3, 4);
  huge[22] = 0xFF;
  huge[23] = 0xFF;
  huge[24] = 0xFF;
  huge[25] = 0x7F;
  EXPECT_EQ(Bmp4Read(huge.data(), static_cast<uint32_t>(huge.size()), &w, &h, pal, &need,
                     px.data()),
            -2);
  EXPECT_EQ(Bmp4Read(nullptr, 0, &w, &h, pal, &need, px.data()), -3);
  need = 100;
  EXPECT_EQ(Bmp4Read(img.data(), static_cast<uint32_t>(img.size()), &w, &h, pal, &need, nullptr),
            -3);
  EXPECT_EQ(need, 8u);
}
