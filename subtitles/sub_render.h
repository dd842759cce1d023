// The subtitle renderer: one text cue into the 4-bit bitmap (values 0 background, 1 outline,
// 2 text) from which the ZSUB encoder makes a packet, and the cue's time code.
#ifndef SUBTITLES_SUB_RENDER_H
#define SUBTITLES_SUB_RENDER_H

#include <cstddef>
#include <cstdint>

#include "framework/quor_mem.h"

// The font a context without a font file renders with. When this file does not exist, the
// first existing font of SUB_RENDER_FALLBACK_FONTS is used instead, with a warning.
constexpr const char* SUB_RENDER_DEFAULT_FONT = "/System/Library/Fonts/Apple Braille.ttf";
extern const char* const SUB_RENDER_FALLBACK_FONTS[];
constexpr uint32_t SUB_RENDER_PIXEL_SIZE = 32;
constexpr uint32_t SUB_RENDER_TEXT_COLOUR = 0xFFFFFF;
constexpr uint32_t SUB_RENDER_OUTLINE_COLOUR = 0xFF0000;  // blue (red is in bits 0-7)
constexpr size_t SUB_RENDER_TIME_CODE_SIZE = 28;

struct SubRenderContext;

// Receives the renderer's warnings (the font fallback); may be null.
typedef void (*SubRenderWarning)(void* context, const char* text);
// The SRT read module's own query (it is not one of the framework's query ids): SetInfo with a
// SubRenderWarningPrinter record names where the module's renderer says its warnings (the font
// fallback, once per instance); by default they are not said.
constexpr uint32_t SRT_QID_SET_WARNING_PRINTER = 0x52010bu;
struct SubRenderWarningPrinter {
  SubRenderWarning printer;
  void* context;
};

int32_t SubRenderCreate(SubRenderContext** slot, const char* fontFile);
int32_t SubRenderSetFontFile(SubRenderContext** slot, const char* fontFile);
void SubRenderSetWarning(SubRenderContext* context, SubRenderWarning warning, void* user);
int32_t SubRenderDestroy(SubRenderContext* context);
// The font file the context renders with: its own, the default, or the fallback (null when
// none exists). Warns once per context when it falls back.
const char* SubRenderFontFile(SubRenderContext* context);

// Renders one cue. width and height receive the bitmap's size; *pixels the encoder pixel buffer
// (QuorMemAlloc, owned by the caller; null for a cue that draws nothing); palette must be
// non-null and receives nothing; timeCode (28 bytes or null) receives
// "[hh:mm:ss.mmm-hh:mm:ss.mmm]". 3 for a null context, pixels or palette; -1 when no text
// renderer can be created on the font; 0 otherwise.
int32_t SubRenderCue(SubRenderContext* context, int32_t frameWidth, int32_t frameHeight,
                     uint32_t* width, uint32_t* height, uint8_t** pixels, void* palette,
                     char* timeCode, const char* text, uint64_t start, uint64_t end);

// The body of SubRenderCue behind its argument check (context and pixels not null): the text
// renderer on the context's font, made with the first cue and kept for the others, draws the
// cue, and its drawn area becomes the encoder pixel buffer.
int32_t SubRenderCueToBitmap(SubRenderContext* context, int32_t frameWidth, int32_t frameHeight,
                             uint32_t* width, uint32_t* height, uint8_t** pixels, char* timeCode,
                             const char* text, uint64_t start, uint64_t end);

// The time code of two 100-ns times; times of 100 hours or more are written as 99:59:59.999.
void SubRenderTimeCode(uint64_t start, uint64_t end, char out[SUB_RENDER_TIME_CODE_SIZE]);

// ---- Part of the interface that no product path calls
// In-memory BMP images. Bmp32Create cuts (x, y, width, height) out of a top-down 32-bit image
// whose lines are stride pixels long (pixels outside it count as 0) into a bottom-up 32-bit
// BMP from the pool.
void Bmp32Create(int32_t width, int32_t height, int32_t x, int32_t y, const uint8_t* image,
                 int32_t imageWidth, int32_t imageHeight, int32_t stride, uint8_t** out,
                 uint32_t* outSize, QuorMemPool* pool);
// The 16-colour 4-bit BMP (C heap) of a 32-bit BMP; *pixelBytes its pixel data size. 0 or -1.
int32_t Bmp32ToBmp4(const uint8_t* image32, uint8_t** out, uint32_t* outBytes,
                    uint32_t* pixelBytes);
int32_t Bmp32GetPixel(const uint8_t* image, uint32_t index, uint32_t* value);
void Bmp4SetPixelNearest(uint8_t* image, uint32_t index, const uint8_t colour[3]);
void Bmp4ReadPalette(const uint8_t* image, uint8_t out[64]);

#endif  // SUBTITLES_SUB_RENDER_H
