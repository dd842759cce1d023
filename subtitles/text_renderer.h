// The text renderer: draws a short UTF-8 text with a coloured outline into a 32-bit image with
// FreeType, understanding the inline tags b, i, u, s and font color, wrapping lines, and
// reporting the bounding box of what it drew.
#ifndef SUBTITLES_TEXT_RENDERER_H
#define SUBTITLES_TEXT_RENDERER_H

#include <cstddef>
#include <cstdint>

struct TextRenderer;

struct TextRendererGlyph {
  uint8_t* pixels;  // 4 bytes per pixel: coverage, outline intensity, fill intensity, 0
  int32_t bytesPerLine;
  int32_t width;
  int32_t rows;
  int32_t left;
  int32_t top;
  int32_t advance;
};

// Exactly one font source: a font file, font data with a non-zero size, or a font directory
// with a face name (which does not open). Null when the face does not open.
TextRenderer* TextRendererCreateEx(const char* fontFile, const uint8_t* fontData,
                                   size_t fontDataSize, const char* fontDirectory,
                                   const char* faceName, uint32_t pixelSize, int bold, int italic,
                                   int underline, int strikeOut, uint32_t textColour,
                                   uint32_t outlineColour, int reserved);
TextRenderer* TextRendererCreate(const char* fontFile, const char* faceName, uint32_t pixelSize,
                                 int bold, int italic, int underline, int strikeOut,
                                 uint32_t textColour, uint32_t outlineColour, int reserved);
void TextRendererDestroy(TextRenderer* renderer);

// As TextRendererDrawText, on an image the renderer keeps: *image stays the renderer's and is
// valid until its next draw or its destruction. Only the rows the previous text wrote are
// cleared, not the whole image.
int32_t TextRendererDrawTextKept(TextRenderer* renderer, int mode, const char* text,
                                 int32_t frameWidth, int32_t frameHeight, const uint8_t** image,
                                 int32_t* width, int32_t* height, int32_t* x, int32_t* y,
                                 int32_t* stride);

// The steps, for tests.
int32_t TextRendererParseTags(TextRenderer* renderer, uint32_t* codePoint);
int32_t TextRendererRenderGlyph(TextRenderer* renderer, uint32_t codePoint,
                                TextRendererGlyph* glyph);
int32_t TextRendererBlendGlyph(TextRenderer* renderer, int mode, const TextRendererGlyph* glyph,
                               int32_t penX, int32_t baselineY, uint8_t* image,
                               int32_t imageWidth, int32_t imageHeight);
// The current style, for tests: pixel size, text colour, bold and italic of its face, and
// whether it is the base style.
struct TextRendererStyleInfo {
  uint32_t pixelSize;
  uint32_t textColour;
  uint32_t underline;
  uint32_t strikeOut;
  uint32_t bold;
  uint32_t italic;
  bool isBase;
};
TextRendererStyleInfo TextRendererCurrentStyle(const TextRenderer* renderer);
// Loads text for TextRendererParseTags without drawing.
int32_t TextRendererSetText(TextRenderer* renderer, const char* text);

// ---- Part of the interface that no product path calls
// Draws a NUL-terminated UTF-8 text (length is not used). 1 when drawn; 0 for a missing
// argument or a text without code points; -1 when the image cannot be allocated. On 1 the
// image is a zeroed (W + W/2) x (H + H/2) image of 4-byte pixels from the C heap (the caller
// frees it), top line first; x, y, width, height the bounding box of the drawn glyphs (all 0
// when no glyph was drawn).
int32_t TextRendererDrawText(TextRenderer* renderer, int mode, const char* text, size_t length,
                             int32_t frameWidth, int32_t frameHeight, uint8_t** image,
                             int32_t* width, int32_t* height, int32_t* x, int32_t* y,
                             int32_t* stride, size_t* imageBytes);

#endif  // SUBTITLES_TEXT_RENDERER_H
