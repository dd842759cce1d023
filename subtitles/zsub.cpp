/*
 * Turns a 4-bit cue bitmap into a subtitle packet: a header with times, position and palette, then
 * the run-length codes of the pixels. ZsubEncodePacket unpacks and crops the drawn area, shrinks
 * it to a screen box if asked, codes it and, while the packet is too long, scales it down and
 * codes it again. Its working bitmaps hold one pixel a byte, while the exported scaling and coding
 * functions take two pixels a byte; the templates serve both through a Get/Set policy. Bmp4Read
 * loads a BMP file image into the packed form.
 */
#include "subtitles/zsub.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace {

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void PutU16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Clearing the lowest bit rounds down for negative values too: -3 gives -4, while CeilEven(-3)
// gives -2.
int32_t FloorEven(int32_t v) { return v & ~1; }
int32_t CeilEven(int32_t v) { return (v + 1) & ~1; }

size_t Bytes4(int32_t w, int32_t h) {
  return static_cast<size_t>((w + 1) / 2) * static_cast<size_t>(h);
}

// Pixels one to a byte (the encoder's working form) and 4-bit pixels two to a byte, numbered as
// the encoder pixel buffer: the scaling and coding steps below are written once for both.
struct BytePixels {
  static uint8_t Get(const uint8_t* b, size_t i) { return b[i]; }
  static void Set(uint8_t* b, size_t i, uint8_t v) { b[i] = v; }
};
struct NibblePixels {
  static uint8_t Get(const uint8_t* b, size_t i) { return Nibble4Get(b, i); }
  static void Set(uint8_t* b, size_t i, uint8_t v) { Nibble4Set(b, i, v); }
};

// The first i in [from, end) with (line[i] & mask) != value, or end (a byte a pixel), eight
// pixels at a time where they all match.
int32_t RunEnd(const uint8_t* line, int32_t from, int32_t end, uint8_t value, uint8_t mask) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  // The multiplication copies the byte into all eight lanes. value must have no bits outside mask,
  // or nothing would match.
  const uint64_t v8 = kOnes * value, m8 = kOnes * mask;
  int32_t i = from;
  while (end - i >= 8) {
    uint64_t w;
    std::memcpy(&w, line + i, 8);
    // The block holding the mismatch is left to the byte loop below, which finds the exact pixel,
    // so the result does not depend on byte order.
    if ((w & m8) != v8) break;
    i += 8;
  }
  while (i < end && (line[i] & mask) == value) ++i;
  return i;
}

// A bitmap of 4-bit values, one pixel a byte, its stride its width.
struct Bitmap4 {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> data;
  void Make(int32_t w, int32_t h) {
    width = w;
    height = h;
    data.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  }
  uint8_t* Line(int32_t r) { return data.data() + static_cast<size_t>(r) * width; }
};

// Pads `src` (w x h, a byte a pixel) with two zero columns on each side.
void Pad(const uint8_t* src, int32_t w, int32_t h, Bitmap4* out) {
  out->Make(w + 4, h);
  for (int32_t r = 0; r < h; ++r) {
    std::memcpy(out->Line(r) + 2, src + static_cast<size_t>(r) * w, static_cast<size_t>(w));
  }
}

// Steps 1 and 2: the used area, cut out and padded. minX and maxY are those of the area.
Bitmap4 CropUsedArea(const uint8_t* pixels, int32_t w, int32_t h, int32_t* minXOut,
                     int32_t* maxYOut) {
  // The start values are inverted, so a bitmap with no drawn pixel keeps each max below its min
  // and both crop sizes become 0.
  int32_t minX = w, maxX = -1, minY = h, maxY = -1;
  std::vector<uint8_t> all;
  if (pixels != nullptr) {
    all.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    const size_t n = all.size();
    // The first pixel of a pair is the high nibble. Rows follow each other without padding, so the
    // whole bitmap unpacks as one run; an odd pixel count leaves one pixel for the line after the
    // loop.
    for (size_t i = 0; i + 1 < n; i += 2) {
      const uint8_t v = pixels[i >> 1];
      all[i] = v >> 4;
      all[i + 1] = v & 0x0F;
    }
    if (n & 1) all[n - 1] = Nibble4Get(pixels, n - 1);
    for (int32_t r = 0; r < h; ++r) {
      const uint8_t* line = all.data() + static_cast<size_t>(r) * w;
      int32_t first = 0;
      while (first < w && line[first] == 0) ++first;
      if (first == w) continue;
      int32_t last = w - 1;
      while (line[last] == 0) --last;
      if (first < minX) minX = first;
      if (last > maxX) maxX = last;
      if (r < minY) minY = r;
      maxY = r;
    }
  }
  // An odd width loses its rightmost column, an odd height its highest-numbered row. Rows 10 to 14
  // give cropH 5, which becomes 4 with maxY 13. A drawing one pixel wide or high therefore ends as
  // the placeholder.
  int32_t cropW = maxX >= minX ? FloorEven(maxX - minX + 1) : 0;
  int32_t cropH = maxY >= minY ? maxY - minY + 1 : 0;
  if (cropH & 1) {
    --maxY;
    --cropH;
  }
  Bitmap4 out;
  if (cropW <= 0 || cropH <= 0) {
    // Nothing (or too little to keep) was drawn: the transparent placeholder.
    out.Make(8, 4);
    *minXOut = 0;
    *maxYOut = 3;
    return out;
  }
  out.Make(cropW + 4, cropH);
  for (int32_t k = 0; k < cropH; ++k) {
    std::memcpy(out.Line(k) + 2, all.data() + static_cast<size_t>(minY + k) * w + minX,
                static_cast<size_t>(cropW));
  }
  *minXOut = minX;
  *maxYOut = maxY;
  return out;
}

template <typename P>
void ScaleAxis(const uint8_t* src, uint8_t* dst, int32_t lines, int32_t sn, int32_t dn,
               size_t srcLine, size_t dstLine, size_t srcStep, size_t dstStep);
template <typename P>
void Scale(int32_t sw, int32_t sh, const uint8_t* src, int32_t dw, int32_t dh, uint8_t* dst);
template <typename P>
int32_t RunLengthEncode(const uint8_t* pixels, int32_t width, int32_t height, int32_t* capacity,
                        ZsubPacketHeader* header);

// Scales a padded bitmap to inner x height pixels of content and pads it again.
bool ScaleTo(const Bitmap4& in, int32_t inner, int32_t height, Bitmap4* out) {
  // Refusing tiny targets also ends the shrinking loop in ZsubEncodePacket, which then yields no
  // packet.
  if (inner < 2 || height < 2) return false;
  std::vector<uint8_t> scaled(static_cast<size_t>(inner) * static_cast<size_t>(height), 0);
  Scale<BytePixels>(in.width, in.height, in.data.data(), inner, height, scaled.data());
  Pad(scaled.data(), inner, height, out);
  return true;
}

// Steps 3 to 5: fits the bitmap into the box.
bool FitInBox(Bitmap4* b, const int32_t* box) {
  const int32_t xmin = box[0], ymin = box[1], xmax = box[2], ymax = box[3];
  const int32_t x0 = CeilEven(xmin);
  const int32_t S = b->width, cropH = b->height;
  const bool tooWide = xmax < x0 + S;
  const bool tooTall = ymax < ymin + cropH;
  if (!tooWide && !tooTall) return true;
  float r;
  int32_t newH, newW;
  if (!tooTall) {
    r = static_cast<float>(xmax - x0) / static_cast<float>(S);
    newH = static_cast<int32_t>(static_cast<float>(cropH) * r);
    newW = static_cast<int32_t>(static_cast<float>(S) * r);
  } else {
    // The height ratio is tried first and gives way to the width ratio if the result is still too
    // wide. A 1440 x 600 bitmap in the box 0, 0, 720, 480 gets 0.8, which leaves 1152 columns, so
    // 0.5 is used and the result is 720 x 300.
    r = static_cast<float>(ymax - ymin) / static_cast<float>(cropH);
    newH = static_cast<int32_t>(static_cast<float>(cropH) * r);
    newW = static_cast<int32_t>(static_cast<float>(S) * r);
    if (x0 + newW > xmax) {
      r = static_cast<float>(xmax - x0) / static_cast<float>(S);
      newH = static_cast<int32_t>(static_cast<float>(cropH) * r);
      newW = static_cast<int32_t>(static_cast<float>(S) * r);
    }
  }
  newH = FloorEven(newH);
  // newW includes the padding that ScaleTo adds back, so 4 comes off first: 720 gives 716 content
  // columns and a padded width of 720.
  const int32_t inner = FloorEven(newW - 4);
  Bitmap4 out;
  if (!ScaleTo(*b, inner, newH, &out)) return false;
  *b = std::move(out);
  return true;
}

// Runs the coder and assembles the packet; false when there is none.
bool Assemble(const Bitmap4& b, const uint8_t* cue, const uint8_t* alpha, int32_t x, int32_t y,
              std::vector<uint8_t>* packet) {
  const int32_t S = b.width, Hf = b.height;
  // The coder checks this limit in nibbles. A pixel costs at most one nibble and a line at most
  // one more for alignment, so the worst case is S * Hf + Hf. On return capacity holds the coded
  // size in bytes.
  int32_t capacity = 8 * S * Hf + 16;
  // Every byte the coder reports is written by it (each line ends on a whole byte).
  std::unique_ptr<uint8_t[]> codes(new uint8_t[static_cast<size_t>(capacity)]);
  ZsubPacketHeader h;
  std::memset(&h, 0, sizeof h);
  h.data = codes.get();
  if (RunLengthEncode<BytePixels>(b.data.data(), S, Hf, &capacity, &h) != 0) return false;
  h.x1 = static_cast<uint16_t>(x);
  h.y1 = static_cast<uint16_t>(y);
  // The far corner is inclusive: x 260 with S 200 gives x2 459.
  h.x2 = static_cast<uint16_t>(x + S - 1);
  h.y2 = static_cast<uint16_t>(y + Hf - 1);
  std::memcpy(h.palette, cue + ZSUB_OFF_PALETTE, sizeof h.palette);
  packet->assign(static_cast<size_t>(capacity) + ZSUB_PACKET_OVERHEAD, 0);
  ZsubWriteHeader(&h, alpha, static_cast<uint32_t>(capacity), packet->data());
  uint8_t* p = packet->data();
  // This must follow ZsubWriteHeader, which has just copied the zeroed time code of h. The two
  // 12-byte times come from the cue; the brackets and the dash are written fresh.
  p[0] = '[';
  std::memcpy(p + 1, cue + 1, 12);
  p[13] = '-';
  std::memcpy(p + 14, cue + 14, 12);
  p[26] = ']';
  return true;
}

// Centres the bitmap across the box and rests it on the bottom edge, at even coordinates. In the
// box 0, 0, 720, 480 a 200 x 48 bitmap lands at x 260, y 432.
void Place(const Bitmap4& b, const int32_t* box, int32_t* xOut, int32_t* yOut) {
  const int32_t xmin = box[0], xmax = box[2], ymax = box[3];
  const int32_t x0 = CeilEven(xmin);
  const int32_t S = b.width, Hf = b.height;
  int32_t x = FloorEven((xmin + xmax - S) / 2);
  // These two corrections pull the bitmap back inside an edge it crosses, but only where the box
  // has room for it.
  if (x < x0 && x0 + S < xmax) x = x0;
  if (x + S > xmax && x0 < xmax - S) x = FloorEven(xmax - S);
  *xOut = x < 0 ? 0 : x;
  *yOut = Hf > ymax ? 0 : FloorEven(ymax - Hf);
}

}  // namespace

// out must hold ZSUB_HEADER_SIZE bytes, 4 more when alpha is given, and pixelBytes of codes. The
// 16-bit fields are stored low byte first. Without alpha the codes start right after the header,
// so whoever reads the packet has to know which layout it has.
int32_t ZsubWriteHeader(const ZsubPacketHeader* header, const uint8_t* alpha,
                        uint32_t pixelBytes, uint8_t* out) {
  if (out == nullptr || header == nullptr) return -3;
  std::memcpy(out, header->timeCode, ZSUB_TIME_CODE_SIZE);
  PutU16(out + ZSUB_OFF_WIDTH, header->width);
  PutU16(out + ZSUB_OFF_HEIGHT, header->height);
  PutU16(out + ZSUB_OFF_X1, header->x1);
  PutU16(out + ZSUB_OFF_Y1, header->y1);
  PutU16(out + ZSUB_OFF_X2, header->x2);
  PutU16(out + ZSUB_OFF_Y2, header->y2);
  PutU16(out + ZSUB_OFF_ODD, header->oddFieldOffset);
  std::memcpy(out + ZSUB_OFF_PALETTE, header->palette, sizeof header->palette);
  size_t at = ZSUB_HEADER_SIZE;
  if (alpha != nullptr) {
    std::memcpy(out + at, alpha, 4);
    at += 4;
  }
  if (pixelBytes != 0 && header->data != nullptr) std::memcpy(out + at, header->data, pixelBytes);
  return 0;
}

namespace {

template <typename P>
int32_t RunLengthEncode(const uint8_t* pixels, int32_t width, int32_t height, int32_t* capacity,
                        ZsubPacketHeader* header) {
  uint8_t* out = header->data;
  const int64_t cap = *capacity;
  int64_t p = 0;  // nibble position
  auto put = [&](uint32_t value, int nibbles) {
    // The highest nibble goes first, so a small value in a long code gets the leading zeros that
    // tell its length.
    for (int i = nibbles - 1; i >= 0; --i) {
      const uint8_t v = static_cast<uint8_t>((value >> (4 * i)) & 0x0F);
      Nibble4Set(out, static_cast<size_t>(p), v);
      ++p;
    }
  };
  uint16_t odd = 0;
  // Pass 0 takes every other row from the last one upwards, pass 1 the rows between: for height 4
  // the order is 3, 1, 2, 0.
  for (int pass = 0; pass < 2; ++pass) {
    // Each line is padded to a whole byte, so p is even here and p / 2 is the byte offset of the
    // second pass. An offset above 65535 does not fit the 16-bit field and is stored as 0.
    if (pass == 1) odd = p / 2 > 65535 ? 0 : static_cast<uint16_t>(p / 2);
    for (int32_t r = height - 1 - pass; r >= 0; r -= 2) {
      const size_t base = static_cast<size_t>(r) * width;
      int32_t x = 0;
      while (x < width) {
        // One step writes at most a four-nibble code and one alignment nibble. On failure capacity
        // and the header fields keep their values, though header->data may be partly written.
        if (cap < p + 5) return -1;
        const uint8_t c = P::Get(pixels, base + x) & 3;
        int32_t n = 1;
        if (std::is_same<P, BytePixels>::value) {
          n = RunEnd(pixels + base, x + 1, width, c, 3) - x;
        } else {
          while (x + n < width && (P::Get(pixels, base + x + n) & 3) == c) ++n;
        }
        // The code 000c means "c to the end of the line". It cannot be taken for a run, because a
        // four-nibble run code is at least 64 << 2 = 0x100.
        if (n > 255 && x + n == width) {
          put(c, 4);  // to the end of the line
        } else {
          // A longer run inside a line is split: 300 pixels become 255 and then 45, as the rest is
          // counted anew on the next turn.
          if (n > 255) n = 255;
          const uint32_t code = static_cast<uint32_t>(n) << 2 | c;
          // The code gains a nibble when n reaches 4, 16 and 64. n 5 with c 2 gives 0x16, two
          // nibbles; n 20 with c 1 gives 0x51, written as 0, 5, 1. The leading zeros and the size
          // of the first other nibble show where a code ends.
          put(code, n < 4 ? 1 : n < 16 ? 2 : n < 64 ? 3 : 4);
        }
        x += n;
      }
      if (p & 1) put(0, 1);
    }
  }
  header->width = static_cast<uint16_t>(width);
  header->height = static_cast<uint16_t>(height);
  header->oddFieldOffset = odd;
  *capacity = static_cast<int32_t>((p + 1) / 2);
  return 0;
}

}  // namespace

int32_t ZsubRunLengthEncode(const uint8_t* pixels, uint32_t /*bufferBytes*/, int32_t width,
                            int32_t height, int32_t* capacity, ZsubPacketHeader* header) {
  // header->data must already point at the output buffer. capacity goes in as a limit compared
  // with nibble positions and comes back as the number of bytes written.
  if (header == nullptr) return -3;
  if (capacity == nullptr || pixels == nullptr || width < 0 || height < 0) return -1;
  return RunLengthEncode<NibblePixels>(pixels, width, height, capacity, header);
}

namespace {

// Resamples runs of equal non-zero values along one axis: `lines` lines of sn pixels into lines
// of dn pixels; pixel k of line l is pixel l * lineStep + k * step (source and destination).
template <typename P>
void ScaleAxis(const uint8_t* src, uint8_t* dst, int32_t lines, int32_t sn, int32_t dn,
               size_t srcLine, size_t dstLine, size_t srcStep, size_t dstStep) {
  if (sn <= 0 || dn <= 0) return;
  for (int32_t l = 0; l < lines; ++l) {
    const size_t srcBase = l * srcLine, dstBase = l * dstLine;
    auto at = [&](int32_t k) { return P::Get(src, srcBase + k * srcStep); };
    // Only byte pixels that lie next to each other suit the eight-at-a-time compare in RunEnd;
    // nibbles and columns are stepped one by one.
    const bool contiguous = std::is_same<P, BytePixels>::value && srcStep == 1;
    const uint8_t* line = contiguous ? src + srcBase : src;
    int32_t x = 0;
    while (x < sn) {
      const uint8_t v = at(x);
      // Zero runs are skipped, not written, so dst has to arrive zero-filled.
      if (v == 0) {
        x = contiguous ? RunEnd(line, x + 1, sn, 0, 0xFF) : x + 1;
        continue;
      }
      int32_t n = 1;
      if (contiguous) {
        n = RunEnd(line, x + 1, sn, v, 0xFF) - x;
      } else {
        while (x + n < sn && at(x + n) == v) ++n;
      }
      // Start and length are each rounded down, in 64 bits so that the products cannot overflow.
      // From 10 pixels to 5, a run of 3 at x 4 fills pixel 2 alone; from 4 to 10, a run of 2 at x
      // 1 fills pixels 2 to 6. A single pixel at half size gets count 0 and vanishes.
      const int64_t start = static_cast<int64_t>(x) * dn / sn;
      const int64_t count = static_cast<int64_t>(dn) * n / sn;
      const int64_t stop = std::min<int64_t>(start + count, dn);
      for (int64_t k = start; k < stop; ++k) {
        P::Set(dst, dstBase + static_cast<size_t>(k) * dstStep, v);
      }
      x += n;
    }
  }
}

template <typename P>
void ScaleX(int32_t sw, int32_t sh, const uint8_t* src, int32_t dw, uint8_t* dst) {
  ScaleAxis<P>(src, dst, sh, sw, dw, static_cast<size_t>(sw), static_cast<size_t>(dw), 1, 1);
}

template <typename P>
void ScaleY(int32_t sw, int32_t sh, const uint8_t* src, int32_t dh, uint8_t* dst) {
  // Here a "line" is a column: neighbouring columns lie one pixel apart, and a step down is sw
  // pixels in both bitmaps, since the width does not change.
  ScaleAxis<P>(src, dst, sw, sh, dh, 1, 1, static_cast<size_t>(sw), static_cast<size_t>(sw));
}

template <typename P>
void Scale(int32_t sw, int32_t sh, const uint8_t* src, int32_t dw, int32_t dh, uint8_t* dst) {
  if (sw == dw && sh == dh) {
    if (std::is_same<P, NibblePixels>::value) {
      std::memcpy(dst, src, Bytes4(sw, sh));
    } else {
      std::memcpy(dst, src, static_cast<size_t>(sw) * static_cast<size_t>(sh));
    }
  } else if (sw == dw) {
    ScaleY<P>(sw, sh, src, dh, dst);
  } else if (sh == dh) {
    ScaleX<P>(sw, sh, src, dw, dst);
  } else {
    // The temporary is source width x destination height, numbered as the destination.
    std::vector<uint8_t> tmp(static_cast<size_t>(sw) * static_cast<size_t>(dh) + 1, 0);
    // tmp starts zeroed, as ScaleAxis needs, and with a byte for each pixel it is large enough for
    // nibble pixels too.
    ScaleY<P>(sw, sh, src, dh, tmp.data());
    ScaleX<P>(sw, dh, tmp.data(), dw, dst);
  }
}

}  // namespace

// Pixel k of row r is nibble r * width + k with no padding between rows, so an odd width starts
// every second row in the middle of a byte. The caller must zero-fill dst. The row count comes
// from sh.
void Bitmap4ScaleX(int32_t sw, int32_t sh, const uint8_t* src, int32_t dw, int32_t /*dh*/,
                   uint8_t* dst) {
  ScaleX<NibblePixels>(sw, sh, src, dw, dst);
}

void Bitmap4ScaleY(int32_t sw, int32_t sh, const uint8_t* src, int32_t /*dw*/, int32_t dh,
                   uint8_t* dst) {
  ScaleY<NibblePixels>(sw, sh, src, dh, dst);
}

void Bitmap4Scale(int32_t sw, int32_t sh, const uint8_t* src, int32_t dw, int32_t dh,
                  uint8_t* dst) {
  Scale<NibblePixels>(sw, sh, src, dw, dh, dst);
}

// On success *packet receives a malloc block, to be released with free, and *size its length.
// Every failure returns silently with both untouched, so set them beforehand to tell the cases
// apart. Null pixels, or a width or height of 0 in cue, give a packet with the transparent
// placeholder.
void ZsubEncodePacket(const uint8_t* pixels, const uint8_t* cue, const uint8_t* alpha,
                      uint16_t* size, uint8_t** packet, int fit, const int32_t* box) {
  if (cue == nullptr || size == nullptr || packet == nullptr || box == nullptr) return;
  const int32_t W = GetU16(cue + ZSUB_OFF_WIDTH), H = GetU16(cue + ZSUB_OFF_HEIGHT);
  try {
    int32_t minX = 0, maxY = 0;
    Bitmap4 b = CropUsedArea(W > 0 && H > 0 ? pixels : nullptr, W, H, &minX, &maxY);
    int32_t x, y;
    if (fit) {
      if (!FitInBox(&b, box)) return;
      Place(b, box, &x, &y);
    } else {
      x = CeilEven(minX);
      // The coder emits the highest-numbered row first, so the top edge is measured from maxY: H
      // 480 and maxY 99 give 381, rounded up to 382.
      y = CeilEven(H - maxY);
    }
    std::vector<uint8_t> out;
    // A packet's length travels as a u16: a bitmap that codes longer is scaled down until its
    // packet fits.
    for (int attempt = 0;; ++attempt) {
      if (!Assemble(b, cue, alpha, x, y, &out)) return;
      if (out.size() <= ZSUB_PACKET_MAX) break;
      // After twelve reductions the cue is given up and no packet is returned.
      if (attempt >= 12) return;
      // The coded length grows roughly with the area, so each side shrinks by the square root of
      // the ratio, with a tenth to spare: a packet four times the limit gives 0.5 * 0.9 = 0.45.
      const double f = std::sqrt(static_cast<double>(ZSUB_PACKET_MAX) / out.size()) * 0.9;
      Bitmap4 smaller;
      const int32_t inner = FloorEven(static_cast<int32_t>((b.width - 4) * f));
      const int32_t height = FloorEven(static_cast<int32_t>(b.height * f));
      if (!ScaleTo(b, inner, height, &smaller)) return;
      b = std::move(smaller);
      // A smaller bitmap needs a new centre and bottom line in the box; without fit, x and y stay
      // those of the cropped area.
      if (fit) {
        Place(b, box, &x, &y);
      }
    }
    uint8_t* result = static_cast<uint8_t*>(std::malloc(out.size()));
    if (result == nullptr) return;
    std::memcpy(result, out.data(), out.size());
    *size = static_cast<uint16_t>(out.size());
    *packet = result;
  } catch (...) {
    // Out of memory: no packet.
  }
}

void ZsubEncodeFor480(const uint8_t* pixels, const uint8_t* cue, uint16_t* size,
                      uint8_t** packet, int fit) {
  // With a null alpha the codes follow the header directly.
  ZsubEncodePacket(pixels, cue, nullptr, size, packet, fit, ZSUB_BOX_480);
}

void ZsubEncodeFor720(const uint8_t* pixels, const uint8_t* cue, const uint8_t* alpha,
                      uint16_t* size, uint8_t** packet, int fit) {
  // A non-null alpha puts its four bytes between header and codes; null gives the same layout as
  // the 480 form.
  ZsubEncodePacket(pixels, cue, alpha, size, packet, fit, ZSUB_BOX_720);
}

void ZsubEncodeFor1080(const uint8_t* pixels, const uint8_t* cue, const uint8_t* alpha,
                       uint16_t* size, uint8_t** packet, int fit) {
  ZsubEncodePacket(pixels, cue, alpha, size, packet, fit, ZSUB_BOX_1080);
}

// Can be called twice: with *pixelBytes 0 a valid image returns -1 and stores its width, height
// and needed size, and a second call with a buffer that large fills it. Malformed or unsupported
// images give -2, null arguments -3; palette alone may be null.
int32_t Bmp4Read(const uint8_t* image, uint32_t imageBytes, uint32_t* width, uint32_t* height,
                 uint8_t* palette, uint32_t* pixelBytes, uint8_t* pixels) {
  if (image == nullptr) return -3;
  if (imageBytes < 54 + 16 || image[0] != 'B' || image[1] != 'M') return -2;
  // Only one plane, 4 bits a pixel and no compression are accepted.
  if (GetU16(image + 26) != 1 || GetU16(image + 28) != 4 || GetU32(image + 30) != 0) return -2;
  const int32_t w = static_cast<int32_t>(GetU32(image + 18));
  const int32_t h = static_cast<int32_t>(GetU32(image + 22));
  constexpr int32_t kMaxSide = 1 << 15;
  // A negative height marks a top-down BMP and is refused, so the first stored row is the bottom
  // of the picture. The side limit keeps the pixel count within 2^30, so the needed size fits 32
  // bits.
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return -2;
  // File rows are padded to 4 bytes: 9 pixels fill 5 bytes, and (9 + 7) / 8 * 4 gives 8.
  const uint64_t stride = (static_cast<uint64_t>(w) + 7) / 8 * 4;
  const uint64_t offset = GetU32(image + 10);
  if (offset < 54 || offset + stride * static_cast<uint64_t>(h) > imageBytes) return -2;
  if (width == nullptr || height == nullptr || pixelBytes == nullptr) return -3;
  *width = static_cast<uint32_t>(w);
  *height = static_cast<uint32_t>(h);
  const uint64_t product = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  // Half the pixel count, rounded up: 3 x 3 pixels need 5 bytes.
  const uint32_t needed = static_cast<uint32_t>(product / 2 + (product & 1));
  if (needed > *pixelBytes) {
    *pixelBytes = needed;
    return -1;
  }
  *pixelBytes = needed;
  if (pixels == nullptr) return -3;
  // Four entries of 4 bytes are enough for the coder, which uses only the low two bits of a pixel.
  if (palette != nullptr) std::memcpy(palette, image + 54, 16);
  std::memset(pixels, 0, needed);
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* line = image + offset + stride * static_cast<uint64_t>(r);
    for (int32_t x = 0; x < w; ++x) {
      // The output drops the row padding, so with an odd width a row can start in the middle of a
      // byte; that is why pixels are moved singly and not as whole rows.
      Nibble4Set(pixels, static_cast<size_t>(r) * w + x, Nibble4Get(line, static_cast<size_t>(x)));
    }
  }
  return 0;
}
