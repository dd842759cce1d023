/*
 * Drives the subsetter and checks what it produces by independent means. A source font goes
 * through SfntSubset, and optionally the glyph compactor, into a SubsetResult whose font bytes and
 * keep flags feed the later checks. One check hands both fonts to an external script, another
 * sends a font through ttx and back, and a third draws source and subset with FreeType and
 * compares the bitmaps. The checks report problems as text, with an empty result meaning success.
 * The big-endian accessors at the end read and patch font bytes directly and carry the table
 * directory lookups.
 */
#include "tests/fonts/font_test_util.h"

#include "fonts/sfnt_compact.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fonts/sfnt_subset.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace fonttest {

namespace {

// Shared path of Subset and SubsetGlyphs; listKind says how the entries of list are to be read.
// The font and keep flags are copied into vectors, so the result owns its data after the C buffers
// are released.
SubsetResult Run(const std::vector<uint8_t>& source, uint16_t listKind,
                 const std::vector<uint16_t>& list, uint16_t format, uint16_t layoutOption,
                 uint16_t encoding, uint16_t language) {
  SubsetResult r;
  uint8_t* out = nullptr;
  uint32_t outSize = 0, length = 0;
  uint8_t* keep = nullptr;
  uint16_t glyphCount = 0;
  r.code = SfntSubset(source.data(), static_cast<uint32_t>(source.size()), &out, &outSize, &length,
                      format, language, 3, encoding, listKind, list.data(),
                      static_cast<uint16_t>(list.size()), realloc, free, 0, 0, &keep, &glyphCount,
                      layoutOption);
  // On a nonzero code both vectors stay empty, so callers should test code before using them.
  if (r.code == 0) {
    r.font.assign(out, out + length);
    r.keep.assign(keep, keep + glyphCount);
  }
  // SfntSubset was given realloc and free, hence free here. Both pointers start as null, which
  // makes this valid even when nothing was allocated.
  free(out);
  free(keep);
  return r;
}

}  // namespace

// Each UTF-16 unit becomes one list entry, so a character above U+FFFF is passed as its two
// surrogates.
SubsetResult Subset(const std::vector<uint8_t>& source, const std::u16string& text, uint16_t format,
                    uint16_t layoutOption, uint16_t encoding, uint16_t language) {
  return Run(source, 0, std::vector<uint16_t>(text.begin(), text.end()), format, layoutOption,
             encoding, language);
}

SubsetResult SubsetGlyphs(const std::vector<uint8_t>& source, const std::vector<uint16_t>& glyphs,
                          uint16_t format) {
  return Run(source, SFNT_LIST_GLYPHS, glyphs, format, 0, 0xFFFF, 1033);
}

std::vector<std::string> FontToolsProblems(const std::string& sourcePath, const SubsetResult& subset,
                                           uint16_t format) {
  const std::string dir = vektest::ScratchDir();
  const std::string font = dir + "/subset.ttf", keep = dir + "/subset.keep";
  vektest::WriteFile(font, subset.font);
  vektest::WriteFile(keep, subset.keep);
  const vektest::RunResult r =
      vektest::Run({VEK_SFNT_CHECKER, sourcePath, font, keep, std::to_string(format)});
  // The output is parsed only after a zero exit code; a failed run yields its stderr as the single
  // problem.
  if (r.exit_code != 0) return {"check_subset.py failed: " + r.err};
  const nlohmann::json j = nlohmann::json::parse(r.out);
  std::vector<std::string> problems = j["problems"].get<std::vector<std::string>>();
  // A subset that maps nothing could otherwise pass with an empty problem list.
  if (j["mappings"].get<int>() == 0) problems.push_back("no character mapped at all");
  return problems;
}

std::string TtxRoundTripProblems(const std::vector<uint8_t>& font) {
  const std::string dir = vektest::ScratchDir();
  vektest::WriteFile(dir + "/f.ttf", font);
  std::string problems;
  auto judge = [&](const vektest::RunResult& r) {
    // The exit code alone is not enough: ttx can log a complaint and still finish normally, so its
    // stderr is searched too.
    if (r.exit_code != 0 || r.err.find("ERROR") != std::string::npos ||
        r.err.find("WARNING") != std::string::npos || r.err.find("Traceback") != std::string::npos)
      problems += r.err + r.out;
  };
  judge(vektest::Run({"ttx", "-q", "-o", dir + "/f.ttx", dir + "/f.ttf"}));
  // The way back reads the XML written by the first run, so it is tried only if that run was
  // clean.
  if (problems.empty()) judge(vektest::Run({"ttx", "-q", "-o", dir + "/back.ttf", dir + "/f.ttx"}));
  return problems;
}

SubsetResult Compact(const SubsetResult& plain) {
  SubsetResult r = plain;
  uint32_t length = static_cast<uint32_t>(r.font.size());
  // Works on the copy's bytes, leaving plain untouched. The length goes in as the full size and is
  // read back afterwards to resize the vector.
  r.code = static_cast<uint16_t>(SfntCompactGlyphs(r.font.data(), &length, r.keep.data(), 0,
                                                   static_cast<uint16_t>(r.keep.size())));
  r.font.resize(length);
  return r;
}

std::vector<std::string> RenderDifferences(const std::vector<uint8_t>& source,
                                           const SubsetResult& subset, uint16_t format,
                                           const std::u16string& text) {
  std::vector<std::string> diffs;
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib)) return {"FT_Init_FreeType failed"};
  FT_Face a = nullptr, b = nullptr;
  if (FT_New_Memory_Face(lib, source.data(), static_cast<FT_Long>(source.size()), 0, &a) ||
      FT_New_Memory_Face(lib, subset.font.data(), static_cast<FT_Long>(subset.font.size()), 0, &b)) {
    FT_Done_FreeType(lib);
    return {"FreeType cannot open the font"};
  }
  // Source index -> subset index.
  std::map<uint32_t, uint32_t> glyphs;
  uint32_t dense = 0;
  // Any nonzero flag means kept. With keep = {1, 0, 0, 1, 1}, format 0 maps 3 to 3 and 4 to 4,
  // while the other formats number densely: 0 to 0, 3 to 1, 4 to 2. The expected glyph count is
  // then the source's own for format 0 and 3 for the others.
  for (uint32_t g = 0; g < subset.keep.size(); ++g)
    if (subset.keep[g]) glyphs[g] = format == 0 ? g : dense++;
  if (static_cast<uint32_t>(b->num_glyphs) != (format == 0 ? a->num_glyphs : dense))
    diffs.push_back("glyph count " + std::to_string(b->num_glyphs));
  if (format == 0 || format == kCompacted) {
    for (char16_t c : text) {
      const FT_UInt ga = FT_Get_Char_Index(a, c), gb = FT_Get_Char_Index(b, c);
      // Index 0 means the font has no glyph for the character. If the source has none, the subset
      // must have none either; otherwise the subset must give the mapped index.
      if (ga && !glyphs.count(ga)) diffs.push_back("U+" + std::to_string(c) + " not kept");
      else if (ga ? glyphs[ga] != gb : gb != 0)
        diffs.push_back("U+" + std::to_string(c) + " maps to another glyph");
    }
  }
  for (int px : {9, 16, 33}) {
    FT_Set_Pixel_Sizes(a, 0, px);
    FT_Set_Pixel_Sizes(b, 0, px);
    for (const auto& [ga, gb] : glyphs) {
      // The keep list may be longer than the source's glyph count; such entries have nothing to
      // draw.
      if (ga >= static_cast<uint32_t>(a->num_glyphs)) continue;
      const std::string what = "glyph " + std::to_string(ga) + " at " + std::to_string(px) + " px: ";
      // In the dense formats composite glyphs still name their components by source index
      // until the numbering is compacted: only simple glyphs can be drawn from them.
      if ((format == 1 || format == 2) &&
          (FT_Load_Glyph(a, ga, FT_LOAD_NO_RECURSE | FT_LOAD_NO_SCALE) ||
           a->glyph->format == FT_GLYPH_FORMAT_COMPOSITE))
        continue;
      // The bytecode hints are compared as they are; the auto-hinter is kept out, since it
      // measures the whole font. The reduced format carries no hinting programs: its
      // outlines are compared unhinted.
      const FT_Int32 load =
          FT_LOAD_RENDER | FT_LOAD_NO_AUTOHINT | (format == 2 ? FT_LOAD_NO_HINTING : 0);
      if (FT_Load_Glyph(a, ga, load)) continue;  // the source cannot draw it either
      const FT_GlyphSlot sa = a->glyph;
      // Pitch is signed, so its absolute value gives the row size. A blank glyph has zero rows and
      // an empty vector, leaving the offsets and advance to be compared.
      const std::vector<uint8_t> bitsA(sa->bitmap.buffer,
                                       sa->bitmap.buffer + sa->bitmap.rows * std::abs(sa->bitmap.pitch));
      const int leftA = sa->bitmap_left, topA = sa->bitmap_top;
      const FT_Pos advA = sa->advance.x;
      if (FT_Load_Glyph(b, gb, load)) {
        diffs.push_back(what + "the subset cannot load it");
        continue;
      }
      const FT_GlyphSlot sb = b->glyph;
      const std::vector<uint8_t> bitsB(sb->bitmap.buffer,
                                       sb->bitmap.buffer + sb->bitmap.rows * std::abs(sb->bitmap.pitch));
      if (bitsA != bitsB || leftA != sb->bitmap_left || topA != sb->bitmap_top || advA != sb->advance.x)
        diffs.push_back(what + "renders differently");
    }
  }
  // Faces go before the library, because FT_Done_FreeType destroys the faces still open. The early
  // return above relies on that when only the first face was opened.
  FT_Done_Face(a);
  FT_Done_Face(b);
  FT_Done_FreeType(lib);
  return diffs;
}

// Big-endian: bytes 0x12, 0x34 give 0x1234. Access through at() throws std::out_of_range past the
// end.
uint16_t GetU16(const std::vector<uint8_t>& b, size_t o) { return static_cast<uint16_t>(b.at(o) << 8 | b.at(o + 1)); }
uint32_t GetU32(const std::vector<uint8_t>& b, size_t o) {
  // Widened before the shift, since a uint16_t promotes to int and a high half of 0x8000 or more
  // would not fit.
  return static_cast<uint32_t>(GetU16(b, o)) << 16 | GetU16(b, o + 2);
}
// Overwrites existing bytes and never grows the vector.
void PutU16(std::vector<uint8_t>& b, size_t o, uint16_t v) {
  b.at(o) = static_cast<uint8_t>(v >> 8);
  b.at(o + 1) = static_cast<uint8_t>(v);
}
void PutU32(std::vector<uint8_t>& b, size_t o, uint32_t v) {
  PutU16(b, o, static_cast<uint16_t>(v >> 16));
  PutU16(b, o + 2, static_cast<uint16_t>(v));
}

// The tag needs all four characters, padding spaces included, because four bytes are compared. The
// first matching record wins.
std::pair<uint32_t, uint32_t> TableSpan(const std::vector<uint8_t>& font, const std::string& tag) {
  const uint16_t n = GetU16(font, 4);
  for (uint32_t i = 0; i < n; ++i) {
    // The directory starts after a 12-byte header and has 16-byte records: record 2 begins at 44,
    // with its offset field at 52 and its length at 56.
    const size_t e = 12 + 16 * i;
    if (std::memcmp(&font.at(e), tag.data(), 4) == 0) return {GetU32(font, e + 8), GetU32(font, e + 12)};
  }
  return {0, 0};
}

std::map<std::string, std::vector<uint8_t>> Tables(const std::vector<uint8_t>& font) {
  std::map<std::string, std::vector<uint8_t>> t;
  const uint16_t n = GetU16(font, 4);
  for (uint32_t i = 0; i < n; ++i) {
    const size_t e = 12 + 16 * i;
    const uint32_t off = GetU32(font, e + 8), len = GetU32(font, e + 12);
    // Keys keep all four tag bytes, trailing spaces included. Should a tag occur twice, the later
    // record replaces the earlier one, unlike in TableSpan.
    t[std::string(reinterpret_cast<const char*>(&font.at(e)), 4)] =
        std::vector<uint8_t>(font.begin() + off, font.begin() + off + len);
  }
  return t;
}

}  // namespace fonttest
