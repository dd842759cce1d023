/*
 * Draws a text cue and reduces it to a packed 4-bit bitmap, and formats the cue's time code.
 * SubRenderCue checks its arguments and hands over to SubRenderCueToBitmap, which draws with the
 * text renderer held in the context; the first cue creates it on the font that SubRenderFontFile
 * chooses, and a change of font discards it. The Bmp functions reach the same pixel values by way
 * of in-memory BMP images, so the colour rule has to stay the same in both places.
 */
#include "subtitles/sub_render.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "subtitles/text_renderer.h"
#include "subtitles/zsub.h"

// Searched in order, so earlier entries win; the closing null ends the search loop and must stay
// last.
const char* const SUB_RENDER_FALLBACK_FONTS[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf",
    nullptr,
};

// The context owns its renderer. An empty fallback means "none found" only once resolved is set;
// before that the search has not run.
struct SubRenderContext {
  std::string fontFile;
  bool hasFontFile = false;
  std::string fallback;
  bool resolved = false;
  SubRenderWarning warning = nullptr;
  void* warningUser = nullptr;
  // The text renderer on the font, made with the first cue and kept for every other: the face
  // is opened once per context.
  TextRenderer* renderer = nullptr;
};

namespace {

// Entries are in BMP order: blue, green, red and a zero byte. Entry 1 is therefore blue, the
// outline colour, and entry 2 white, the text colour.
constexpr uint8_t kPalette4[16][4] = {
    {0, 0, 0, 0}, {255, 0, 0, 255}, {255, 255, 255, 255}, {0, 0, 0, 255},
    {0, 0, 0, 0}, {0, 0, 0, 0},     {0, 0, 0, 0},         {0, 0, 0, 0},
    {0, 0, 0, 0}, {0, 0, 0, 0},     {0, 0, 0, 0},         {0, 0, 0, 0},
    {0, 0, 0, 0}, {0, 0, 0, 0},     {0, 0, 0, 0},         {0, 0, 0, 0}};

// Only regular files count, so a directory of that name is passed over; stat follows symbolic
// links, so a link to a font is accepted.
bool FileExists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Writing byte by byte gives little-endian fields on every host and allows the unaligned offsets
// of a BMP header.
void PutU16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Fills the 14-byte file header and the 40-byte info header, 54 bytes together; fields not set
// here are 0, which for the compression field means uncompressed. The other Bmp functions read the
// data offset at 10, the width at 18, the height at 22 and the image size at 34 back from here.
void BmpHeader(uint8_t* h, uint32_t width, uint32_t height, uint32_t dataOffset, uint16_t bits,
               uint32_t imageSize) {
  std::memset(h, 0, 54);
  h[0] = 'B';
  h[1] = 'M';
  PutU32(h + 10, dataOffset);
  PutU32(h + 14, 40);
  PutU32(h + 18, width);
  PutU32(h + 22, height);
  PutU16(h + 26, 1);
  PutU16(h + 28, bits);
  PutU32(h + 34, imageSize);
}

}  // namespace

// The font name is only recorded. The file is first used when a cue is rendered, so a bad path is
// not reported here; 4 means a null slot or a failed allocation.
int32_t SubRenderCreate(SubRenderContext** slot, const char* fontFile) {
  if (slot == nullptr) return 4;
  try {
    SubRenderContext* c = new SubRenderContext();
    if (fontFile != nullptr) {
      c->fontFile = fontFile;
      c->hasFontFile = true;
    }
    *slot = c;
    return 0;
  } catch (...) {
    return 4;
  }
}

int32_t SubRenderSetFontFile(SubRenderContext** slot, const char* fontFile) {
  if (slot == nullptr || *slot == nullptr) return 4;
  // The kept renderer is tied to the old font. Clearing the pointer as well makes the next cue
  // create a renderer on the new one.
  TextRendererDestroy((*slot)->renderer);
  (*slot)->renderer = nullptr;
  try {
    (*slot)->fontFile = fontFile != nullptr ? fontFile : "";
    (*slot)->hasFontFile = true;
    return 0;
  } catch (...) {
    return 4;
  }
}

// Set this before the first cue: the fallback search runs once per context, and a receiver
// installed after it is not told about the result.
void SubRenderSetWarning(SubRenderContext* c, SubRenderWarning warning, void* user) {
  if (c == nullptr) return;
  c->warning = warning;
  c->warningUser = user;
}

int32_t SubRenderDestroy(SubRenderContext* c) {
  if (c != nullptr) TextRendererDestroy(c->renderer);
  delete c;
  return 0;
}

// A font file set by the caller is returned without a check that it exists. The result may point
// into the context, so it must not be used after the font is changed or the context destroyed.
const char* SubRenderFontFile(SubRenderContext* c) {
  if (c == nullptr) return nullptr;
  if (c->hasFontFile) return c->fontFile.c_str();
  // Tested on each call, ahead of the stored fallback, so a default font that appears later is
  // taken up the next time a font is chosen.
  if (FileExists(SUB_RENDER_DEFAULT_FONT)) return SUB_RENDER_DEFAULT_FONT;
  if (!c->resolved) {
    // Set before the search, so that a search without a result is not repeated either and the
    // warning comes at most once.
    c->resolved = true;
    for (int i = 0; SUB_RENDER_FALLBACK_FONTS[i] != nullptr; ++i) {
      if (FileExists(SUB_RENDER_FALLBACK_FONTS[i])) {
        c->fallback = SUB_RENDER_FALLBACK_FONTS[i];
        break;
      }
    }
    if (c->warning != nullptr) {
      const std::string text =
          c->fallback.empty()
              ? std::string("The subtitle font ") + SUB_RENDER_DEFAULT_FONT +
                    " does not exist and no fallback font was found."
              : std::string("The subtitle font ") + SUB_RENDER_DEFAULT_FONT +
                    " does not exist; rendering with " + c->fallback + ".";
      c->warning(c->warningUser, text.c_str());
    }
  }
  return c->fallback.empty() ? nullptr : c->fallback.c_str();
}

// Each field is the whole part of a division, and the remainder goes on to the next: 37234560000
// gives 1 hour, 2 minutes, 3 seconds and 456 ms, written 01:02:03.456. What is left below a
// millisecond is dropped.
void SubRenderTimeCode(uint64_t start, uint64_t end, char out[SUB_RENDER_TIME_CODE_SIZE]) {
  // This is 99:59:59.999 in 100-ns units. The cap keeps the hours to two digits, so the text is
  // exactly 27 characters and fits the 28-byte buffer with its terminator.
  const uint64_t kMax = 99ull * 36000000000ull + 59ull * 600000000ull + 59ull * 10000000ull +
                        999ull * 10000ull;
  uint64_t parts[2][4];
  const uint64_t times[2] = {start < kMax ? start : kMax, end < kMax ? end : kMax};
  for (int i = 0; i < 2; ++i) {
    uint64_t t = times[i];
    parts[i][0] = t / 36000000000ull;
    t %= 36000000000ull;
    parts[i][1] = t / 600000000ull;
    t %= 600000000ull;
    parts[i][2] = t / 10000000ull;
    t %= 10000000ull;
    parts[i][3] = t / 10000ull;
  }
  std::snprintf(out, SUB_RENDER_TIME_CODE_SIZE, "[%02u:%02u:%02u.%03u-%02u:%02u:%02u.%03u]",
                static_cast<unsigned>(parts[0][0]), static_cast<unsigned>(parts[0][1]),
                static_cast<unsigned>(parts[0][2]), static_cast<unsigned>(parts[0][3]),
                static_cast<unsigned>(parts[1][0]), static_cast<unsigned>(parts[1][1]),
                static_cast<unsigned>(parts[1][2]), static_cast<unsigned>(parts[1][3]));
}

// On failure *out is null and *outSize is left as it was, so callers have to test the pointer.
void Bmp32Create(int32_t width, int32_t height, int32_t x, int32_t y, const uint8_t* image,
                 int32_t imageWidth, int32_t imageHeight, int32_t stride, uint8_t** out,
                 uint32_t* outSize, QuorMemPool* pool) {
  if (out == nullptr) return;
  *out = nullptr;
  if (width <= 0 || height <= 0 || image == nullptr) return;
  // Computed in 64 bits, because the product of two large sides would wrap in 32 bits and pass the
  // limit below.
  const uint64_t size = 54 + static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
  if (size > 0xFFFFFFF0u) return;
  uint8_t* bmp = static_cast<uint8_t*>(QuorMemAlloc(static_cast<uint32_t>(size), pool));
  if (bmp == nullptr) return;
  BmpHeader(bmp, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 54, 32,
            static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 4);
  for (int32_t row = 0; row < height; ++row) {
    // With a height of 3, stored row 0 takes image line y + 2 and row 2 takes line y.
    const int32_t sy = y + (height - 1 - row);  // stored bottom-up
    uint8_t* dst = bmp + 54 + static_cast<size_t>(row) * width * 4;
    if (sy < 0 || sy >= imageHeight) continue;
    for (int32_t col = 0; col < width; ++col) {
      const int32_t sx = x + col;
      if (sx < 0 || sx >= imageWidth) continue;
      std::memcpy(dst + col * 4, image + (static_cast<size_t>(sy) * stride + sx) * 4, 4);
    }
  }
  *out = bmp;
  if (outSize != nullptr) *outSize = static_cast<uint32_t>(size);
}

// The index counts pixels in stored order, so 0 is the left end of the bottom line. It is checked
// against the image size in the header.
int32_t Bmp32GetPixel(const uint8_t* image, uint32_t index, uint32_t* value) {
  if (image == nullptr || value == nullptr) return -1;
  if (static_cast<uint64_t>(index) * 4 >= GetU32(image + 34)) return -1;
  *value = GetU32(image + 54 + static_cast<size_t>(index) * 4);
  return 0;
}

void Bmp4SetPixelNearest(uint8_t* image, uint32_t index, const uint8_t colour[3]) {
  uint32_t best = 0, bestD = 0xFFFFFFFFu;
  for (uint32_t e = 0; e < 4; ++e) {
    const uint8_t* entry = image + 54 + e * 4;
    // The distance is a signed sum read as unsigned, so an entry darker in total than the colour
    // turns into a huge number and loses to a brighter one. For a colour sum of 300, entry 1 gives
    // 255 - 300, which wraps, and entry 2 gives 465 and wins. On a tie the first entry stays,
    // which is why black takes 0 and not 3.
    const int32_t d = (entry[2] - colour[2]) + (entry[1] - colour[1]) + (entry[0] - colour[0]);
    if (static_cast<uint32_t>(d) < bestD) {
      bestD = static_cast<uint32_t>(d);
      best = e;
    }
  }
  const uint32_t width = GetU32(image + 18);
  if (width == 0) return;
  // BMP lines fill whole 4-byte units, which is 8 pixels at 4 bits: a width of 10 is stored as 16.
  const uint32_t w8 = (width + 7) / 8 * 8;
  const uint32_t line = index / width, col = index % width;
  Nibble4Set(image + GetU32(image + 10), static_cast<size_t>(line) * w8 + col,
             static_cast<uint8_t>(best));
}

void Bmp4ReadPalette(const uint8_t* image, uint8_t out[64]) { std::memcpy(out, image + 54, 64); }

int32_t Bmp32ToBmp4(const uint8_t* image32, uint8_t** out, uint32_t* outBytes,
                    uint32_t* pixelBytes) {
  if (image32 == nullptr || out == nullptr || pixelBytes == nullptr) return -1;
  const uint32_t width = GetU32(image32 + 18), height = GetU32(image32 + 22);
  const uint64_t w8 = (static_cast<uint64_t>(width) + 7) / 8 * 8;
  const uint64_t data = w8 * height / 2;
  if (data > 0x7FFFFFFF) return -1;
  // 118 is the 54 header bytes plus the 64 bytes of the colour table.
  const size_t total = 118 + static_cast<size_t>(data);
  // The memory has to be zeroed: pixels of value 0 and the padding at the line ends are not
  // written below.
  uint8_t* bmp = static_cast<uint8_t*>(std::calloc(total, 1));
  if (bmp == nullptr) return -1;
  BmpHeader(bmp, width, height, 118, 4, static_cast<uint32_t>(data));
  std::memcpy(bmp + 54, kPalette4, sizeof kPalette4);
  // Each pixel of the 32-bit image in stored order gets the nearest colour of the table, as
  // Bmp4SetPixelNearest finds it; with this table that is the sum s of the pixel's three
  // colour bytes: 0 for s = 0, 1 for s up to 255, 2 above (3 is never the nearest).
  if (width != 0) {
    const uint64_t pixels = std::min<uint64_t>(GetU32(image32 + 34) / 4,
                                               static_cast<uint64_t>(width) * height);
    uint8_t* nibbles = bmp + 118;
    const uint8_t* p = image32 + 54;
    for (uint64_t i = 0; i < pixels; ++i, p += 4) {
      const uint32_t sum = static_cast<uint32_t>(p[0]) + p[1] + p[2];
      const uint8_t best = sum == 0 ? 0 : sum <= 255 ? 1 : 2;
      // The 32-bit lines have no padding but the 4-bit lines do, so the position is worked out
      // anew: at width 10, pixel 10 goes to nibble 16.
      const uint64_t line = i / width, col = i % width;
      if (best != 0) Nibble4Set(nibbles, static_cast<size_t>(line * w8 + col), best);
    }
  }
  *out = bmp;
  *pixelBytes = static_cast<uint32_t>(data);
  if (outBytes != nullptr) *outBytes = static_cast<uint32_t>(total);
  return 0;
}

int32_t SubRenderCue(SubRenderContext* c, int32_t frameWidth, int32_t frameHeight,
                     uint32_t* width, uint32_t* height, uint8_t** pixels, void* palette,
                     char* timeCode, const char* text, uint64_t start, uint64_t end) {
  if (c == nullptr || pixels == nullptr || palette == nullptr) return 3;
  return SubRenderCueToBitmap(c, frameWidth, frameHeight, width, height, pixels, timeCode, text,
                              start, end);
}

// A result of 0 does not promise a bitmap: *pixels stays null when nothing was drawn, the box is
// over the limits or memory ran out, and the time code is still written. With -1 the time code is
// not written.
int32_t SubRenderCueToBitmap(SubRenderContext* c, int32_t frameWidth, int32_t frameHeight,
                             uint32_t* width, uint32_t* height, uint8_t** pixels, char* timeCode,
                             const char* text, uint64_t start, uint64_t end) {
  *pixels = nullptr;
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
  // A failed creation leaves the pointer null, so the next cue tries again.
  if (c->renderer == nullptr) {
    const char* font = SubRenderFontFile(c);
    if (font == nullptr) return -1;
    c->renderer = TextRendererCreate(font, nullptr, SUB_RENDER_PIXEL_SIZE, 1, 0, 0, 0,
                                     SUB_RENDER_TEXT_COLOUR, SUB_RENDER_OUTLINE_COLOUR, 0);
    if (c->renderer == nullptr) return -1;
  }
  TextRenderer* r = c->renderer;
  const uint8_t* image = nullptr;
  int32_t bw = 0, bh = 0, bx = 0, by = 0, stride = 0;
  const int32_t drawn = TextRendererDrawTextKept(r, 2, text != nullptr ? text : "", frameWidth,
                                                 frameHeight, &image, &bw, &bh, &bx, &by,
                                                 &stride);
  if (drawn == 1 && bw > 0 && bh > 0) {
    // The box in 4-bit pixels, as the 32-bit BMP cut out of the image (Bmp32Create), turned into
    // a 4-bit BMP (Bmp32ToBmp4) and read back (Bmp4Read) give them, in one pass: line r is the
    // stored line r of those BMPs, image line by + bh - 1 - r; a pixel whose three colour bytes
    // sum to 0 is 0, to at most 255 is 1, above is 2; pixels outside the image are 0.
    const int32_t IW = frameWidth + frameWidth / 2, IH = frameHeight + frameHeight / 2;
    const uint64_t w = static_cast<uint64_t>(bw), h = static_cast<uint64_t>(bh);
    const uint64_t w8 = (w + 7) / 8 * 8;
    const uint64_t product = w * h;
    // Lines are packed without padding, and an odd pixel count needs one more byte: a 3 by 3 box
    // has 9 pixels and takes 5 bytes.
    const uint64_t needed = product / 2 + (product & 1);
    constexpr uint64_t kMaxSide = 1 << 15;
    // The limits of those three steps: beyond them there is no bitmap.
    const bool fits = 54 + product * 4 <= 0xFFFFFFF0u && w8 * h / 2 <= 0x7FFFFFFF &&
                      w <= kMaxSide && h <= kMaxSide && needed != 0;
    uint8_t* buffer =
        fits ? static_cast<uint8_t*>(QuorMemAlloc(static_cast<size_t>(needed), nullptr))
             : nullptr;
    if (buffer != nullptr) {
      // Clips the columns to the image, taken as one and a half frames each way, so 640x480 gives
      // 960x720; this must agree with what the renderer draws into. A box at bx = -4 starts at
      // column 4.
      const int32_t colFrom = std::max<int32_t>(0, -bx);
      const int32_t colTo = static_cast<int32_t>(
          std::min<int64_t>(bw, static_cast<int64_t>(IW) - bx));
      for (int32_t row = 0; row < bh; ++row) {
        const int32_t sy = by + (bh - 1 - row);
        if (sy < 0 || sy >= IH) continue;
        const uint8_t* p = image + (static_cast<size_t>(sy) * stride + bx + colFrom) * 4;
        // Counts pixels through the whole box, so at odd widths a row can begin inside a byte: at
        // width 3, row 1 starts at pixel 3, which shares byte 1 with pixel 2.
        size_t at = static_cast<size_t>(row) * static_cast<size_t>(bw) + colFrom;
        for (int32_t col = colFrom; col < colTo; ++col, p += 4, ++at) {
          const uint32_t sum = static_cast<uint32_t>(p[0]) + p[1] + p[2];
          // Zero pixels are skipped, so the background depends on the buffer being cleared when it
          // is allocated.
          if (sum != 0) Nibble4Set(buffer, at, sum <= 255 ? 1 : 2);
        }
      }
      *pixels = buffer;
      if (width != nullptr) *width = static_cast<uint32_t>(bw);
      if (height != nullptr) *height = static_cast<uint32_t>(bh);
    }
  }
  if (timeCode != nullptr) SubRenderTimeCode(start, end, timeCode);
  return 0;
}
