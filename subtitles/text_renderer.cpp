/*
 * Turns tagged UTF-8 text into outlined glyphs on an oversized 32-bit image. A draw loads the code
 * points and unwinds the style stack to its base; then a loop takes the next character, with tags
 * on the way pushing or popping styles, renders it with the current face and blends it at the pen.
 * Parsing can change the style that rendering and blending read, so a character must be finished
 * before the next is parsed. Styles share faces, and faces share font bytes, by plain reference
 * counts. The renderer keeps its state without locks, so calls on one renderer must not overlap.
 */
#include "subtitles/text_renderer.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/quor_string.h"

namespace {

// Font bytes held in memory for faces opened from data. Styled faces made by a tag share the
// block, and the last face freed deletes it.
struct FontData {
  std::vector<uint8_t> bytes;
  uint32_t references;
};

struct TextRendererFace {
  std::string name;  // empty: unset
  std::string file;  // empty: none
  FontData* data = nullptr;
  uint32_t bold = 0;
  uint32_t italic = 0;
  FT_Face ft = nullptr;
  // Counts the styles that point here; a style that only changes colour or lines shares the face
  // of the one below it.
  uint32_t references = 1;
};

// One level of the style stack. The base style has no previous one and stays until the renderer is
// destroyed; the others come from tags.
struct TextRendererStyle {
  TextRendererFace* face = nullptr;
  uint32_t pixelSize = 0;
  uint32_t underline = 0;
  uint32_t strikeOut = 0;
  // Both colours hold red in the low byte, then green, then blue: 0x000080FF is red 255, green
  // 128, blue 0.
  uint32_t textColour = 0;
  uint32_t outlineColour = 0;
  TextRendererStyle* previous = nullptr;
  TextRendererStyle* next = nullptr;
};

void TextRendererFreeFace(TextRendererFace* f) {
  if (f == nullptr) return;
  // FreeType reads a memory face straight from the caller's buffer without copying it, so the face
  // has to be closed before the bytes can go.
  if (f->ft != nullptr) FT_Done_Face(f->ft);
  f->ft = nullptr;
  if (f->data != nullptr && --f->data->references == 0) delete f->data;
  delete f;
}

void DropFace(TextRendererFace* f) {
  if (f != nullptr && --f->references == 0) TextRendererFreeFace(f);
}

}  // namespace

// A glyph drawn once on the base face, kept for the cues that follow.
struct TextRendererCachedGlyph {
  TextRendererGlyph glyph;  // pixels: null here, the bytes are in `pixels`
  std::vector<uint8_t> pixels;
};

struct TextRenderer {
  // Glyphs of the base face by pixel size and code point (a bounded number of them).
  std::unordered_map<uint64_t, TextRendererCachedGlyph> glyphCache;
  FT_Library library = nullptr;
  FT_Stroker stroker = nullptr;
  TextRendererStyle* base = nullptr;
  TextRendererStyle* current = nullptr;
  // The loaded text, tags included; count is how many entries are valid and position is the next
  // one to parse.
  std::vector<uint32_t> codePoints;
  size_t count = 0;
  size_t position = 0;
  std::string fontDirectory;
  // The image TextRendererDrawTextKept draws on, kept from text to text, and the rows its last
  // text wrote (all else is zero).
  uint8_t* keptImage = nullptr;
  int32_t keptWidth = 0;
  int32_t keptHeight = 0;
  // Half-open row range [from, to); equal values mean that the image holds nothing to clear.
  int32_t keptDirtyFrom = 0;
  int32_t keptDirtyTo = 0;
  // Per channel k, a * colour_k / 255 for every coverage a, of the outline and the text colour
  // the tables were made for.
  bool blendTables = false;
  // The colours the tables below were built for; a glyph in another colour makes
  // TextRendererBlendGlyph rebuild them.
  uint32_t blendOutline = 0;
  uint32_t blendText = 0;
  uint8_t outlineShare[3][256];
  uint8_t textShare[3][256];
};

namespace {

// Font bytes take precedence over a file name. The buffer must outlive the face that is opened on
// it, which the reference held by f ensures.
FT_Error OpenIndex(TextRenderer* r, TextRendererFace* f, FT_Long index, FT_Face* out) {
  if (f->data != nullptr) {
    return FT_New_Memory_Face(r->library, f->data->bytes.data(),
                              static_cast<FT_Long>(f->data->bytes.size()), index, out);
  }
  return FT_New_Face(r->library, f->file.c_str(), index, out);
}

// An empty name accepts any family. Weight and slant must agree both ways, so a request for a
// regular face also rejects a bold one.
bool Matches(const TextRendererFace* f, FT_Face ft) {
  if (!f->name.empty() && (ft->family_name == nullptr || f->name != ft->family_name)) {
    return false;
  }
  const bool bold = (ft->style_flags & FT_STYLE_FLAG_BOLD) != 0;
  const bool italic = (ft->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  return (f->bold == 1) == bold && (f->italic == 1) == italic;
}

// A width of 0 makes FreeType use the height for both directions.
void SetSize(TextRendererFace* f, uint32_t size) {
  if (f != nullptr && f->ft != nullptr) FT_Set_Pixel_Sizes(f->ft, 0, size);
}

// Opens the current style's face; 1 when an open face is in place.
int32_t TextRendererOpenFace(TextRenderer* r) {
  TextRendererStyle* s = r->current;
  TextRendererFace* f = s->face;
  if (f == nullptr) return 0;
  if (f->ft != nullptr) return 1;
  bool ok = false;
  if (f->data != nullptr || !f->file.empty()) {
    FT_Face probe = nullptr;
    // Index 0 is opened first just to learn how many faces the file holds; a collection can have
    // several.
    if (OpenIndex(r, f, 0, &probe) == 0) {
      const FT_Long faces = probe->num_faces;
      FT_Done_Face(probe);
      for (FT_Long i = 0; i < faces && i < 1024; ++i) {
        // The candidate that did not match is closed before the next is opened, so no more than
        // one handle is held by f.
        if (f->ft != nullptr) {
          FT_Done_Face(f->ft);
          f->ft = nullptr;
        }
        if (OpenIndex(r, f, i, &f->ft) != 0) {
          f->ft = nullptr;
          continue;
        }
        if (Matches(f, f->ft)) return 1;
      }
      ok = f->ft != nullptr;  // no index matched: the last face that opened
    }
  }
  if (ok) return 1;
  if (f->ft != nullptr) FT_Done_Face(f->ft);
  f->ft = nullptr;
  // The face could not be opened, so the style falls back to the face of the style below and takes
  // a reference to it. The result is still 0. The base style has nothing below it and ends with a
  // null face, which makes creation fail.
  DropFace(f);
  s->face = nullptr;
  if (s->previous != nullptr) {
    s->face = s->previous->face;
    if (s->face != nullptr) ++s->face->references;
  }
  return 0;
}

// Copies the top style and puts the copy above it. Without newFace the copy shares the face and
// adds a reference. With newFace it gets an unopened face with the same name, file and bytes but
// bold and italic at 0, so an i inside a b asks for italic alone.
void TextRendererPushStyle(TextRenderer* r, bool newFace) {
  TextRendererStyle* top = r->current;
  TextRendererStyle* s = new TextRendererStyle(*top);
  s->previous = top;
  s->next = nullptr;
  if (!newFace) {
    if (s->face != nullptr) ++s->face->references;
  } else {
    TextRendererFace* f = new TextRendererFace();
    if (top->face != nullptr) {
      f->name = top->face->name;
      f->file = top->face->file;
      f->data = top->face->data;
      if (f->data != nullptr) ++f->data->references;
    }
    s->face = f;
  }
  top->next = s;
  r->current = s;
}

void PopStyle(TextRenderer* r) {
  TextRendererStyle* s = r->current;
  // The base style stays in place, so surplus closing tags do nothing.
  if (s == r->base || s->previous == nullptr) return;
  TextRendererStyle* below = s->previous;
  // The pixel size is a setting of the FT_Face itself, so when both styles share one face the size
  // of the lower style has to be put back.
  if (s->pixelSize != below->pixelSize && s->face == below->face) {
    SetSize(below->face, below->pixelSize);
  }
  // Dropping the last reference closes the face here, so no pointer to a tag's face may be kept
  // past its pop.
  DropFace(s->face);
  below->next = nullptr;
  r->current = below;
  delete s;
}

int HexValue(uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// The attributes of a font tag (the text between "<" and ">").
void FontTag(TextRenderer* r, const std::vector<uint32_t>& tag) {
  size_t i = 0;
  const size_t n = tag.size();
  while (i < n && tag[i] != ' ') ++i;  // the tag name
  bool haveColour = false;
  uint32_t colour = 0;
  bool endsAfterValue = false;
  while (i < n) {
    endsAfterValue = false;
    while (i < n && tag[i] == ' ') ++i;
    if (i >= n) break;
    std::u32string name;
    while (i < n && tag[i] != '=' && tag[i] != ' ') name.push_back(tag[i++]);
    while (i < n && tag[i] == ' ') ++i;
    if (i >= n) break;
    ++i;  // the character after the name (normally "="), then the opening quote
    if (i >= n) break;
    ++i;
    std::u32string value;
    while (i < n && tag[i] != '"') value.push_back(tag[i++]);
    if (i >= n) break;  // the tag ends inside the value
    ++i;                // the closing quote
    endsAfterValue = i == n;
    // The value must be "#" and six hexadecimal digits: "#FF8000" gives 255 | 128 << 8 | 0 << 16 =
    // 0x000080FF.
    if (name == U"color" && value.size() == 7 && value[0] == '#') {
      int d[6];
      bool valid = true;
      for (int k = 0; k < 6; ++k) {
        d[k] = HexValue(value[1 + k]);
        if (d[k] < 0) valid = false;
      }
      if (valid) {
        haveColour = true;
        colour = static_cast<uint32_t>(d[0] * 16 + d[1]) |
                 static_cast<uint32_t>(d[2] * 16 + d[3]) << 8 |
                 static_cast<uint32_t>(d[4] * 16 + d[5]) << 16;
      }
    }
  }
  if (haveColour && endsAfterValue) {
    TextRendererPushStyle(r, false);
    r->current->textColour = colour;
  }
}

// Compares exactly and with regard to case, so "B" is not taken for "b".
bool TagIs(const std::vector<uint32_t>& tag, const char* text) {
  const size_t n = std::strlen(text);
  if (tag.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (tag[i] != static_cast<uint8_t>(text[i])) return false;
  }
  return true;
}

// Accepts "font " with whatever follows, and also a shorter beginning of it such as "fo" or
// "font". Those short forms reach FontTag, which finds no attribute in them and pushes nothing.
bool IsFontTag(const std::vector<uint32_t>& tag) {
  static const char kFont[] = "font ";
  if (tag.empty()) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    if (i >= 5) return true;  // begins with "font "
    if (tag[i] != static_cast<uint8_t>(kFont[i])) return false;
  }
  return true;  // a beginning of "font "
}

void StyledFace(TextRenderer* r, bool bold) {
  TextRendererPushStyle(r, true);
  if (bold) {
    r->current->face->bold = 1;
  } else {
    r->current->face->italic = 1;
  }
  // If no face opens, the current style now holds the face of the style below, so the size is set
  // on whichever face is in place. A newly opened face has no pixel size of its own yet.
  TextRendererOpenFace(r);
  SetSize(r->current->face, r->current->pixelSize);
}

void ApplyTag(TextRenderer* r, const std::vector<uint32_t>& tag) {
  // A slash at either end pops one style whatever the name is: "/b" also closes an i, and "br/"
  // pops as well. Other tags that are not known are dropped from the text without effect.
  if ((!tag.empty() && tag.front() == '/') || (!tag.empty() && tag.back() == '/')) {
    PopStyle(r);
    return;
  }
  if (TagIs(tag, "i")) {
    StyledFace(r, false);
  } else if (TagIs(tag, "b")) {
    StyledFace(r, true);
  } else if (TagIs(tag, "u")) {
    TextRendererPushStyle(r, false);
    r->current->underline = 1;
  } else if (TagIs(tag, "s")) {
    TextRendererPushStyle(r, false);
    r->current->strikeOut = 1;
  } else if (IsFontTag(tag)) {
    FontTag(r, tag);
  }
}

void FreeStyles(TextRenderer* r) {
  while (r->current != nullptr && r->current != r->base) PopStyle(r);
}

}  // namespace

TextRenderer* TextRendererCreateEx(const char* fontFile, const uint8_t* fontData,
                                   size_t fontDataSize, const char* fontDirectory,
                                   const char* faceName, uint32_t pixelSize, int bold, int italic,
                                   int underline, int strikeOut, uint32_t textColour,
                                   uint32_t outlineColour, int /*reserved*/) {
  const int sources = (fontFile != nullptr ? 1 : 0) +
                      (fontData != nullptr && fontDataSize != 0 ? 1 : 0) +
                      (fontDirectory != nullptr && faceName != nullptr ? 1 : 0);
  // A face name beside a font file is not a second source; it narrows the choice of face within
  // that file.
  if (sources != 1) return nullptr;
  TextRenderer* r = new (std::nothrow) TextRenderer();
  if (r == nullptr) return nullptr;
  try {
    TextRendererFace* f = new TextRendererFace();
    if (faceName != nullptr) f->name = faceName;
    if (fontFile != nullptr) f->file = fontFile;
    if (fontData != nullptr && fontDataSize != 0) {
      f->data = new FontData{std::vector<uint8_t>(fontData, fontData + fontDataSize), 1};
    }
    if (fontDirectory != nullptr) r->fontDirectory = fontDirectory;
    f->bold = bold ? 1 : 0;
    f->italic = italic ? 1 : 0;
    TextRendererStyle* s = new TextRendererStyle();
    s->face = f;
    s->pixelSize = pixelSize;
    s->underline = underline ? 1 : 0;
    s->strikeOut = strikeOut ? 1 : 0;
    s->textColour = textColour;
    s->outlineColour = outlineColour;
    // The style is attached before FreeType is started, so that TextRendererDestroy can release it
    // on the failures below.
    r->base = r->current = s;
    if (FT_Init_FreeType(&r->library) != 0) {
      r->library = nullptr;
      TextRendererDestroy(r);
      return nullptr;
    }
    if (TextRendererOpenFace(r) == 0 || FT_Stroker_New(r->library, &r->stroker) != 0) {
      TextRendererDestroy(r);
      return nullptr;
    }
    SetSize(r->base->face, pixelSize);
    return r;
  } catch (...) {
    TextRendererDestroy(r);
    return nullptr;
  }
}

TextRenderer* TextRendererCreate(const char* fontFile, const char* faceName, uint32_t pixelSize,
                                 int bold, int italic, int underline, int strikeOut,
                                 uint32_t textColour, uint32_t outlineColour, int reserved) {
  return TextRendererCreateEx(fontFile, nullptr, 0, nullptr, faceName, pixelSize, bold, italic,
                              underline, strikeOut, textColour, outlineColour, reserved);
}

void TextRendererDestroy(TextRenderer* r) {
  if (r == nullptr) return;
  // Faces and the stroker go before the library, because FT_Done_FreeType closes the faces it
  // still owns and a later FT_Done_Face would touch freed memory.
  FreeStyles(r);
  if (r->base != nullptr) {
    DropFace(r->base->face);
    delete r->base;
  }
  if (r->stroker != nullptr) FT_Stroker_Done(r->stroker);
  if (r->library != nullptr) FT_Done_FreeType(r->library);
  std::free(r->keptImage);
  delete r;
}

int32_t TextRendererSetText(TextRenderer* r, const char* text) {
  if (r == nullptr || text == nullptr) return 0;
  // Tags left open by the previous text must not style this one.
  FreeStyles(r);
  // One code point per input byte at most.
  const size_t n = std::strlen(text);
  // The extra entry leaves room for a terminator. The count returned includes the characters of
  // the tags, so a text of tags alone still gives a positive number.
  r->codePoints.assign(n + 1, 0);
  const int32_t count = QuorUtf8ToCodePoints(text, r->codePoints.data(), n + 1);
  r->count = count > 0 ? static_cast<size_t>(count) : 0;
  r->position = 0;
  return static_cast<int32_t>(r->count);
}

// Gives the next visible character and applies the tags before it: for "a<b>c" the first call
// gives a, and the second pushes the bold style and gives c. Returns 0 at the end of the text, and
// also when memory runs out.
int32_t TextRendererParseTags(TextRenderer* r, uint32_t* codePoint) {
  try {
    while (r->position < r->count) {
      const uint32_t c = r->codePoints[r->position++];
      if (c != '<') {
        *codePoint = c;
        return 1;
      }
      std::vector<uint32_t> tag;
      bool quoted = false;
      bool closed = false;
      while (r->position < r->count) {
        const uint32_t t = r->codePoints[r->position++];
        // A ">" between double quotes belongs to the attribute value and does not close the tag.
        if (t == '"') quoted = !quoted;
        if (t == '>' && !quoted) {
          closed = true;
          break;
        }
        tag.push_back(t);
      }
      if (!closed) return 0;  // an unterminated tag ends the text
      ApplyTag(r, tag);
    }
  } catch (const std::bad_alloc&) {
  }
  return 0;
}

namespace {

constexpr size_t kGlyphCacheLimit = 4096;

// Builds the glyph in two passes: the stroked outline sets the bitmap size and the first two bytes
// of each pixel, then the plain glyph is centred on it. On 1 the caller owns g->pixels; on 0 it is
// null and there is nothing to free.
int32_t RenderGlyphWithFreeType(TextRenderer* r, uint32_t codePoint, TextRendererGlyph* g) {
  std::memset(g, 0, sizeof *g);
  TextRendererStyle* s = r->current;
  if (s->face == nullptr || s->face->ft == nullptr) return 0;
  FT_Face face = s->face->ft;
  // The radius is in 1/64 pixel: at size 40 it is 140/64, about 2.2 pixels.
  FT_Stroker_Set(r->stroker, static_cast<FT_Fixed>(s->pixelSize + 100), FT_STROKER_LINECAP_ROUND,
                 FT_STROKER_LINEJOIN_ROUND, 0);
  if (FT_Load_Char(face, codePoint, FT_LOAD_DEFAULT) != 0) return 0;
  // The bearings are those of the plain glyph, in 1/64 pixel, and are cut to whole pixels.
  g->left = static_cast<int32_t>(face->glyph->metrics.horiBearingX / 64);
  g->top = static_cast<int32_t>(face->glyph->metrics.horiBearingY / 64);
  FT_Glyph glyph = nullptr, stroked = nullptr;
  if (FT_Get_Glyph(face->glyph, &glyph) != 0) return 0;
  if (FT_Glyph_Copy(glyph, &stroked) != 0) {
    FT_Done_Glyph(glyph);
    return 0;
  }
  FT_Done_Glyph(glyph);
  // Both calls replace the glyph and free the old one, so after a failure stroked is still the one
  // handle to release. FT_Glyph_Stroke refuses glyphs that are not outlines.
  if (FT_Glyph_Stroke(&stroked, r->stroker, 1) != 0 ||
      FT_Glyph_To_Bitmap(&stroked, FT_RENDER_MODE_NORMAL, nullptr, 1) != 0 ||
      stroked->format != FT_GLYPH_FORMAT_BITMAP) {
    FT_Done_Glyph(stroked);
    return 0;
  }
  const FT_Bitmap& bm = reinterpret_cast<FT_BitmapGlyph>(stroked)->bitmap;
  const int32_t pitch = bm.pitch < 0 ? -bm.pitch : bm.pitch;
  g->width = static_cast<int32_t>(bm.width);
  g->rows = static_cast<int32_t>(bm.rows);
  // Four bytes for each source byte of a row, padding included; readers must step by this and not
  // by width.
  g->bytesPerLine = 4 * pitch;
  const size_t bytes = static_cast<size_t>(g->bytesPerLine) * static_cast<size_t>(g->rows);
  // A blank glyph such as a space can have no pixels; it still gets one byte, so that null means
  // failure alone.
  g->pixels = static_cast<uint8_t*>(std::calloc(bytes > 0 ? bytes : 1, 1));
  if (g->pixels == nullptr) {
    FT_Done_Glyph(stroked);
    return 0;
  }
  for (int32_t y = 0; y < g->rows; ++y) {
    for (int32_t x = 0; x < pitch; ++x) {
      const uint32_t v = bm.buffer[y * pitch + x];
      uint8_t* p = g->pixels + (static_cast<size_t>(y) * pitch + x) * 4;
      p[0] = static_cast<uint8_t>(v);
      // Squaring weakens partly covered edges: 128 becomes 128 * 128 / 255 = 64, while 255 stays
      // 255.
      p[1] = static_cast<uint8_t>(v * v / 255);
      p[2] = 0;
    }
  }
  FT_Done_Glyph(stroked);
  // This reuses the face's glyph slot, so the fill bitmap is valid only until the next load on the
  // face.
  if (FT_Load_Char(face, codePoint, FT_LOAD_RENDER) != 0) {
    std::free(g->pixels);
    g->pixels = nullptr;
    return 0;
  }
  const FT_Bitmap& fill = face->glyph->bitmap;
  const int32_t fpitch = fill.pitch < 0 ? -fill.pitch : fill.pitch;
  const int32_t fw = static_cast<int32_t>(fill.width), fr = static_cast<int32_t>(fill.rows);
  // An outline bitmap 24 wide and a fill 20 wide give an offset of 2. Pixels that fall outside the
  // outline bitmap are skipped below.
  const int32_t ox = (g->width - fw) / 2, oy = (g->rows - fr) / 2;
  for (int32_t y = 0; y < fr; ++y) {
    const int32_t ty = oy + y;
    if (ty < 0 || ty >= g->rows) continue;
    for (int32_t x = 0; x < fw; ++x) {
      const int32_t tx = ox + x;
      if (tx < 0 || tx >= g->width) continue;
      const uint32_t v = fill.buffer[y * fpitch + x];
      uint8_t* p = g->pixels + (static_cast<size_t>(ty) * pitch + tx) * 4;
      p[0] = static_cast<uint8_t>(std::max<uint32_t>(p[0], v));
      // The fill displaces the outline in proportion to its coverage: at 255 the outline becomes
      // 0, and at 128 an outline of 200 becomes 127 * 200 / 255 = 99.
      p[1] = static_cast<uint8_t>((255 - v) * p[1] / 255);
      p[2] = static_cast<uint8_t>(v * v / 255);
    }
  }
  // Whole pixels plus one: an advance of 640 units gives 10 + 1 = 11.
  g->advance = static_cast<int32_t>(face->glyph->advance.x / 64 + 1);
  return 1;
}

}  // namespace

// Hands out pixels the caller must free, whether they come from the cache or were just drawn.
// Colour-only styles share the base face and hit the same entries, which works because the pixels
// hold intensities and no colour.
int32_t TextRendererRenderGlyph(TextRenderer* r, uint32_t codePoint, TextRendererGlyph* g) {
  TextRendererStyle* s = r->current;
  // Only the base face lives as long as the renderer: its glyphs are kept, by the pixel size
  // the face is set to for this style and the code point.
  const bool cacheable = s->face != nullptr && s->face == r->base->face && s->face->ft != nullptr;
  // The size fills the upper 32 bits and the code point the lower ones. The face is not in the
  // key, so glyphs of another face must stay out of the cache.
  const uint64_t key = static_cast<uint64_t>(s->pixelSize) << 32 | codePoint;
  if (cacheable) {
    const auto hit = r->glyphCache.find(key);
    if (hit != r->glyphCache.end()) {
      *g = hit->second.glyph;
      const std::vector<uint8_t>& bytes = hit->second.pixels;
      g->pixels = static_cast<uint8_t*>(std::malloc(bytes.size()));
      if (g->pixels == nullptr) return 0;
      std::memcpy(g->pixels, bytes.data(), bytes.size());
      return 1;
    }
  }
  const int32_t drawn = RenderGlyphWithFreeType(r, codePoint, g);
  // Nothing is evicted: once the cache is full, new glyphs are drawn afresh each time.
  if (drawn == 1 && cacheable && r->glyphCache.size() < kGlyphCacheLimit) {
    try {
      // At least one byte is stored, so the malloc on a later hit does not ask for zero bytes, for
      // which it may return null.
      const size_t bytes = std::max<size_t>(
          1, static_cast<size_t>(g->bytesPerLine) * static_cast<size_t>(g->rows));
      TextRendererCachedGlyph c{*g, std::vector<uint8_t>(g->pixels, g->pixels + bytes)};
      c.glyph.pixels = nullptr;
      r->glyphCache.emplace(key, std::move(c));
    } catch (const std::bad_alloc&) {
      // Not kept: drawn again next time.
    }
  }
  return drawn;
}

namespace {

// Byte positions of red, green, blue and alpha per mode; false for another mode.
bool Positions(int mode, int* red, int* green, int* blue, int* alpha) {
  switch (mode) {
    case 0: *red = 0; *green = 1; *blue = 2; *alpha = 3; return true;
    case 1: *alpha = 0; *red = 1; *green = 2; *blue = 3; return true;
    case 2: *blue = 0; *green = 1; *red = 2; *alpha = 3; return true;
    case 3: *alpha = 0; *blue = 1; *green = 2; *red = 3; return true;
    default: return false;
  }
}

// Overwrites a run of pixels on one line, clipped to the image. Each channel is scaled by 7/8, so
// 255 becomes 223. The byte order is blue first, which matches mode 2.
void FillLine(uint8_t* image, int32_t iw, int32_t ih, int32_t line, int32_t x0, int32_t count,
              uint32_t colour) {
  if (line < 0 || line >= ih) return;
  for (int32_t x = x0; x < x0 + count; ++x) {
    if (x < 0 || x >= iw) continue;
    uint8_t* p = image + (static_cast<size_t>(line) * iw + x) * 4;
    p[0] = static_cast<uint8_t>(((colour >> 16) & 0xFF) * 7 / 8);  // blue
    p[1] = static_cast<uint8_t>(((colour >> 8) & 0xFF) * 7 / 8);
    p[2] = static_cast<uint8_t>((colour & 0xFF) * 7 / 8);
    p[3] = 255;
  }
}

// Blends one line of glyph pixels (coverage, outline, fill) onto `width` image pixels whose
// red, green, blue and alpha bytes are at R, G, B and A: each channel keeps the larger of its
// value and the glyph's.
template <int R, int G, int B, int A>
void BlendLine(const uint8_t* gp, uint8_t* p, int32_t width, const uint8_t (*outline)[256],
               const uint8_t (*fill)[256]) {
  for (int32_t x = 0; x < width; ++x, gp += 4, p += 4) {
    // A pixel of no coverage, outline or fill changes nothing.
    if ((gp[0] | gp[1] | gp[2]) == 0) continue;
    // Two table values can add up to 510, hence the cap. Taking the larger value also keeps a
    // neighbour's dark outline from erasing a fill already drawn.
    const uint32_t v0 =
        std::min<uint32_t>(255, static_cast<uint32_t>(outline[0][gp[1]]) + fill[0][gp[2]]);
    const uint32_t v1 =
        std::min<uint32_t>(255, static_cast<uint32_t>(outline[1][gp[1]]) + fill[1][gp[2]]);
    const uint32_t v2 =
        std::min<uint32_t>(255, static_cast<uint32_t>(outline[2][gp[1]]) + fill[2][gp[2]]);
    if (v0 > p[R]) p[R] = static_cast<uint8_t>(v0);
    if (v1 > p[G]) p[G] = static_cast<uint8_t>(v1);
    if (v2 > p[B]) p[B] = static_cast<uint8_t>(v2);
    if (gp[0] > p[A]) p[A] = gp[0];
  }
}

// The font's underline position in whole pixels, negative below the baseline: -100 in a font of
// 1000 units per em at size 40 gives -4. Without an open face it is 0.
int32_t LineOffset(const TextRendererStyle* s) {
  const FT_Face f = s->face != nullptr ? s->face->ft : nullptr;
  if (f == nullptr || f->size == nullptr) return 0;
  return static_cast<int32_t>(FT_MulFix(f->underline_position, f->size->metrics.y_scale) / 64);
}

}  // namespace

int32_t TextRendererBlendGlyph(TextRenderer* r, int mode, const TextRendererGlyph* g,
                               int32_t penX, int32_t baselineY, uint8_t* image,
                               int32_t imageWidth, int32_t imageHeight) {
  const int32_t x0 = penX + g->left, y0 = baselineY - g->top;
  // A glyph that does not fit completely is refused before anything is written, so BlendLine needs
  // no clipping. The 64-bit sums cannot overflow.
  if (x0 < 0 || y0 < 0 || static_cast<int64_t>(x0) + g->width > imageWidth ||
      static_cast<int64_t>(y0) + g->rows > imageHeight) {
    return 0;
  }
  const TextRendererStyle* s = r->current;
  if (mode == 2 && s->underline) {
    const int32_t u = LineOffset(s);
    for (int k = 0; k < 3; ++k) {
      FillLine(image, imageWidth, imageHeight, baselineY - u + k, penX, g->advance, s->textColour);
    }
  }
  int red, green, blue, alpha;
  if (Positions(mode, &red, &green, &blue, &alpha)) {
    const int pitch = g->bytesPerLine / 4;
    if (!r->blendTables || r->blendOutline != s->outlineColour || r->blendText != s->textColour) {
      for (int k = 0; k < 3; ++k) {
        const uint32_t oc = (s->outlineColour >> (8 * k)) & 0xFF;
        const uint32_t tc = (s->textColour >> (8 * k)) & 0xFF;
        for (uint32_t a = 0; a < 256; ++a) {
          r->outlineShare[k][a] = static_cast<uint8_t>(a * oc / 255);
          r->textShare[k][a] = static_cast<uint8_t>(a * tc / 255);
        }
      }
      r->blendTables = true;
      r->blendOutline = s->outlineColour;
      r->blendText = s->textColour;
    }
    const uint8_t(*outline)[256] = r->outlineShare;
    const uint8_t(*fill)[256] = r->textShare;
    for (int32_t y = 0; y < g->rows; ++y) {
      const uint8_t* gp = g->pixels + static_cast<size_t>(y) * pitch * 4;
      uint8_t* p = image + (static_cast<size_t>(y0 + y) * imageWidth + x0) * 4;
      switch (mode) {
        case 0: BlendLine<0, 1, 2, 3>(gp, p, g->width, outline, fill); break;
        case 1: BlendLine<1, 2, 3, 0>(gp, p, g->width, outline, fill); break;
        case 2: BlendLine<2, 1, 0, 3>(gp, p, g->width, outline, fill); break;
        default: BlendLine<3, 2, 1, 0>(gp, p, g->width, outline, fill); break;
      }
    }
  }
  if (mode == 2 && s->strikeOut) {
    const int32_t u = LineOffset(s);
    FillLine(image, imageWidth, imageHeight, baselineY + u - 2, penX, g->advance, s->textColour);
    FillLine(image, imageWidth, imageHeight, baselineY + u - 1, penX, g->advance, s->textColour);
  }
  return 1;
}

namespace {

// Lays the text out on img (an IW x IH image, (W + W/2) x (H + H/2), zeroed) and gives the box of
// the drawn glyphs; the rows [*dirtyFrom, *dirtyTo) hold every pixel it wrote.
void DrawOnImage(TextRenderer* r, int mode, int32_t W, int32_t H, uint8_t* img, int32_t* width,
                 int32_t* height, int32_t* x, int32_t* y, int32_t* dirtyFrom, int32_t* dirtyTo) {
  const int32_t IW = W + W / 2, IH = H + H / 2;
  // The text area is the frame centred in the image, with a quarter of the frame as margin on each
  // side. For 640 x 480 the image is 960 x 720, and the pen runs from 160 to 800 and down to 600.
  const int32_t L = W / 4, right = IW - W / 4, bottom = IH - H / 4;
  const int32_t base = static_cast<int32_t>(r->base->pixelSize);
  // At size 40 the lines are 48 apart; on a 480 high frame the first baseline is at 120 + 40 =
  // 160.
  const int32_t step = base + base / 5;
  int32_t px = L, py = H / 4 + base;
  int32_t minX = IW, minY = IH, maxX = 0, maxY = 0;
  int32_t rowFrom = IH, rowTo = 0;
  auto touch = [&](int32_t from, int32_t to) {
    from = std::max<int32_t>(from, 0);
    to = std::min<int32_t>(to, IH);
    if (from >= to) return;
    rowFrom = std::min(rowFrom, from);
    rowTo = std::max(rowTo, to);
  };
  bool drawn = false;
  uint32_t cp = 0;
  while (py < bottom && TextRendererParseTags(r, &cp)) {
    if (cp == 10) {
      py += step;
      px = L;
      continue;
    }
    // Skipping CR makes a CR LF pair count as one line break.
    if (cp == 13) continue;
    TextRendererGlyph g;
    // A glyph that cannot be rendered takes no space and leaves no pixels to free.
    if (!TextRendererRenderGlyph(r, cp, &g)) continue;
    // Wraps at the character that would reach the right edge, so a word can be split. Once no line
    // is left, the rest of the text is dropped.
    if (px + g.advance >= right) {
      py += step;
      if (py >= bottom) {
        std::free(g.pixels);
        break;
      }
      px = L;
    }
    if (TextRendererBlendGlyph(r, mode, &g, px, py, img, IW, IH)) {
      // The rows the glyph and its under- and strike-out lines may have written.
      touch(py - g.top, py - g.top + g.rows);
      const TextRendererStyle* s = r->current;
      if (mode == 2 && (s->underline || s->strikeOut)) {
        const int32_t u = LineOffset(s);
        if (s->underline) touch(py - u, py - u + 3);
        if (s->strikeOut) touch(py + u - 2, py + u);
      }
      drawn = true;
      minX = std::min(minX, px + g.left);
      minY = std::min(minY, py - g.top);
      maxX = std::max(maxX, px + g.left + g.width);
      maxY = std::max(maxY, py - g.top + g.rows);
      px += g.advance;
    }
    std::free(g.pixels);
  }
  *dirtyFrom = rowFrom < rowTo ? rowFrom : 0;
  *dirtyTo = rowFrom < rowTo ? rowTo : 0;
  // maxX and maxY lie one past the last glyph pixel, and the size adds one more: a glyph from 160
  // to 180 gives a width of 21. Under- and strike-out lines count for the dirty rows but not for
  // this box.
  if (drawn && maxX > minX && maxY > minY) {
    *x = minX;
    *y = minY;
    *width = maxX - minX + 1;
    *height = maxY - minY + 1;
  } else {
    // Nothing was drawn (only tags, line breaks or characters the font lacks): an empty box.
    *x = *y = *width = *height = 0;
  }
}

// Sets the text to draw on a W x H frame and gives the size of the image it is drawn on (half
// as large again each way, four bytes a pixel): 1, 0 for nothing to draw, -1 out of memory.
int32_t SetTextForImage(TextRenderer* r, const char* text, int32_t W, int32_t H, int32_t* IW,
                        int32_t* IH, size_t* bytes) {
  // The outputs are written only when 1 is returned. A 640 x 480 frame gives 960 x 720 x 4 =
  // 2764800 bytes.
  if (W <= 0 || H <= 0) return 0;
  try {
    if (TextRendererSetText(r, text) <= 0) return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
  *IW = W + W / 2;
  *IH = H + H / 2;
  *bytes = static_cast<size_t>(*IW) * static_cast<size_t>(*IH) * 4;
  return 1;
}

}  // namespace

int32_t TextRendererDrawText(TextRenderer* r, int mode, const char* text, size_t /*length*/,
                             int32_t W, int32_t H, uint8_t** image, int32_t* width,
                             int32_t* height, int32_t* x, int32_t* y, int32_t* stride,
                             size_t* imageBytes) {
  if (r == nullptr || text == nullptr || image == nullptr || width == nullptr ||
      height == nullptr || x == nullptr || y == nullptr || stride == nullptr ||
      imageBytes == nullptr) {
    return 0;
  }
  int32_t IW = 0, IH = 0;
  size_t bytes = 0;
  const int32_t set = SetTextForImage(r, text, W, H, &IW, &IH, &bytes);
  if (set <= 0) return set;
  // The image must start at zero, because blending keeps the larger value of each channel.
  uint8_t* img = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (img == nullptr) return -1;
  int32_t from = 0, to = 0;
  // The stride set after this is in pixels, not bytes.
  DrawOnImage(r, mode, W, H, img, width, height, x, y, &from, &to);
  *image = img;
  *stride = IW;
  *imageBytes = bytes;
  return 1;
}

int32_t TextRendererDrawTextKept(TextRenderer* r, int mode, const char* text, int32_t W,
                                 int32_t H, const uint8_t** image, int32_t* width,
                                 int32_t* height, int32_t* x, int32_t* y, int32_t* stride) {
  if (r == nullptr || text == nullptr || image == nullptr || width == nullptr ||
      height == nullptr || x == nullptr || y == nullptr || stride == nullptr) {
    return 0;
  }
  int32_t IW = 0, IH = 0;
  size_t bytes = 0;
  const int32_t set = SetTextForImage(r, text, W, H, &IW, &IH, &bytes);
  if (set <= 0) return set;
  // A change of frame size replaces the buffer, which ends the life of the pointer given out
  // before. If the allocation fails, the size is set to 0 and the next call tries again.
  if (r->keptImage == nullptr || r->keptWidth != IW || r->keptHeight != IH) {
    std::free(r->keptImage);
    r->keptImage = static_cast<uint8_t*>(std::calloc(bytes, 1));
    r->keptWidth = r->keptImage != nullptr ? IW : 0;
    r->keptHeight = r->keptImage != nullptr ? IH : 0;
    r->keptDirtyFrom = r->keptDirtyTo = 0;
    if (r->keptImage == nullptr) return -1;
  } else if (r->keptDirtyFrom < r->keptDirtyTo) {
    // Only the rows the previous text wrote hold anything.
    const size_t line = static_cast<size_t>(IW) * 4;
    // Clearing has to come before the draw, since old pixels would survive the blend. If the last
    // text wrote rows 120 to 170 of an image 960 wide, this clears 50 * 3840 = 192000 bytes.
    std::memset(r->keptImage + static_cast<size_t>(r->keptDirtyFrom) * line, 0,
                static_cast<size_t>(r->keptDirtyTo - r->keptDirtyFrom) * line);
    r->keptDirtyFrom = r->keptDirtyTo = 0;
  }
  DrawOnImage(r, mode, W, H, r->keptImage, width, height, x, y, &r->keptDirtyFrom,
              &r->keptDirtyTo);
  *image = r->keptImage;
  *stride = IW;
  return 1;
}

// Bold and italic are what was asked of the face in use, not what the font file reports. After a b
// tag whose face did not open, they are those of the style below.
TextRendererStyleInfo TextRendererCurrentStyle(const TextRenderer* r) {
  TextRendererStyleInfo info{};
  const TextRendererStyle* s = r->current;
  info.pixelSize = s->pixelSize;
  info.textColour = s->textColour;
  info.underline = s->underline;
  info.strikeOut = s->strikeOut;
  if (s->face != nullptr) {
    info.bold = s->face->bold;
    info.italic = s->face->italic;
  }
  info.isBase = s == r->base;
  return info;
}
