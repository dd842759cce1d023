// The font-subset driver over SRT files written by the tests: the subset holds every
// character of the covered cues (fontTools says so), fits the budget, and the result codes,
// the shrink rounds, the start index, the times and the progress calls behave.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fonts/font_subset_driver.h"
#include "framework/quor_string.h"
#include "tests/fonts/font_test_util.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

// An SRT file of n cues, cue i at i seconds; the text of cue i uses letters of its own script
// block, so that later cues need more glyphs.
std::string MakeSrt(int n, std::vector<std::u32string>* texts = nullptr) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    std::u32string t = U"Cue ";
    t += static_cast<char32_t>(0x410 + (i % 64));   // Cyrillic
    t += static_cast<char32_t>(0x391 + (i % 17));   // Greek
    t += static_cast<char32_t>(0x100 + i % 128);    // Latin Extended-A
    std::string u8;
    for (char32_t c : t) {
      if (c < 0x80) u8 += static_cast<char>(c);
      else if (c < 0x800) u8 += static_cast<char>(0xC0 | (c >> 6)), u8 += static_cast<char>(0x80 | (c & 0x3F));
    }
    if (texts) texts->push_back(t);
    char head[64];
    std::snprintf(head, sizeof head, "%d\n00:%02d:%02d,000 --> 00:%02d:%02d,500\n", i + 1, i / 60,
                  i % 60, i / 60, i % 60);
    s += head + u8 + "\n\n";
  }
  return s;
}

struct Progress {
  int blocks = 0, finals = 0;
  uint32_t length = 0;
  static void Call(void* ctx, uint32_t, uint32_t done, uint32_t, uint32_t length, uint64_t, uint64_t) {
    auto* p = static_cast<Progress*>(ctx);
    if (done) ++p->finals, p->length = length;
    else ++p->blocks;
  }
};

// The code points the font's cmap maps, by fontTools: through its best Unicode subtable, or
// with everySubtable through any of its Unicode subtables.
std::set<uint32_t> Mapped(const std::string& fontPath, bool everySubtable = false) {
  const vektest::RunResult r = vektest::Run(
      {"/usr/bin/python3", "-c",
       std::string("import sys\nfrom fontTools.ttLib import TTFont\nf = TTFont(sys.argv[1])\n") +
           (everySubtable ? "print(' '.join(str(c) for t in f['cmap'].tables if t.isUnicode() "
                            "for c in t.cmap))\n"
                          : "print(' '.join(str(c) for c in f.getBestCmap()))\n"),
       fontPath});
  std::set<uint32_t> s;
  std::istringstream in(r.out);
  for (uint32_t c; in >> c;) s.insert(c);
  return s;
}

// The characters collected from a cue are those the framework's UTF-8 decoder reads from its
// text, broken sequences included (a byte that begins no whole sequence repeats the character
// before it), in the middle of a line and at its end.
TEST(FontSubsetDriver, CollectsWhatTheUtf8DecoderReads) {
  const char* const texts[] = {
      "plain ascii",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 end",
      "a\xC3",              // a lead byte cut off by the line's end
      "b\xE2\x82x",        // a three-byte sequence cut short inside the line
      "\x80\xBFc",         // continuation bytes without a lead, first in the cue
      "d\xF8\xFF\xC0\xAF",  // bytes that begin no sequence, and an overlong form
      "\xF4\x90\x80\x80z",  // beyond U+10FFFF
  };
  for (const char* text : texts) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    const std::string srt = vektest::ScratchDir() + "/utf8.srt";
    vektest::WriteFile(srt, std::string("1\n00:00:01,000 --> 00:00:02,000\n") + text + "\n\n");
    std::vector<uint32_t> points(1000);
    uint32_t count = 0, blocks = 0;
    uint64_t first = 0, last = 0;
    ASSERT_EQ(FontSubsetCollectChars(srt.c_str(), 0, points.data(), 1000, &count, 0, &blocks,
                                     &first, &last, nullptr, nullptr),
              0);
    points.resize(count);
    uint32_t decoded[100];
    const int32_t n = QuorUtf8ToCodePoints(text, decoded, 100);
    std::set<uint32_t> want;
    for (int32_t i = 0; i < n; ++i) {
      if (decoded[i] < 0x110000) want.insert(decoded[i]);
    }
    EXPECT_EQ(points, std::vector<uint32_t>(want.begin(), want.end()));
    EXPECT_EQ(blocks, 1u);
  }
}

TEST(FontSubsetDriver, FitsAtOnceAndHoldsEveryCharacter) {
  VEK_REQUIRE_FIXTURE(fontPath, "font-DejaVuSans.ttf");
  const std::vector<uint8_t> font = vektest::ReadFile(fontPath);
  std::vector<std::u32string> texts;
  const std::string srt = vektest::ScratchDir() + "/a.srt";
  vektest::WriteFile(srt, MakeSrt(40, &texts));
  for (uint32_t budget : {0u, 4096000u}) {
    std::vector<uint8_t> out(4096000);
    uint32_t size = static_cast<uint32_t>(out.size()), start = 0;
    uint64_t first = 7, last = 0;
    Progress p;
    ASSERT_EQ(FontSubsetForSubtitles(srt.c_str(), 0, budget, &start, font.data(),
                                     static_cast<uint32_t>(font.size()), out.data(), &size, &first,
                                     &last, &p, Progress::Call),
              0);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 39u * 10000000u);
    EXPECT_EQ(p.blocks, 40);
    EXPECT_EQ(p.finals, 1);
    EXPECT_EQ(p.length, size);
    ASSERT_GT(size, 0u);
    EXPECT_LT(size, font.size() / 5);
    out.resize(size);
    const std::string sub = vektest::ScratchDir() + "/a.ttf";
    vektest::WriteFile(sub, out);
    const std::set<uint32_t> mapped = Mapped(sub);
    for (const std::u32string& t : texts)
      for (char32_t c : t)
        if (c != U' ') { EXPECT_TRUE(mapped.count(c)) << "U+" << std::hex << static_cast<uint32_t>(c); }
  }
}

TEST(FontSubsetDriver, ShrinksToALeadingRangeOfCues) {
  VEK_REQUIRE_FIXTURE(fontPath, "font-DejaVuSans.ttf");
  const std::vector<uint8_t> font = vektest::ReadFile(fontPath);
  const std::string srt = vektest::ScratchDir() + "/b.srt";
  std::vector<std::u32string> texts;
  vektest::WriteFile(srt, MakeSrt(120, &texts));
  std::vector<uint8_t> out(4096000);
  uint32_t full = static_cast<uint32_t>(out.size()), start = 0;
  uint64_t first = 0, last = 0;
  ASSERT_EQ(FontSubsetForSubtitles(srt.c_str(), 0, 0, &start, font.data(),
                                   static_cast<uint32_t>(font.size()), out.data(), &full, &first,
                                   &last, nullptr, nullptr),
            0);
  // A budget just below the whole subset: fewer cues, within the budget, and the next range
  // starts where this one ends.
  const uint32_t budget = full - full / 20;
  uint32_t size = static_cast<uint32_t>(out.size());
  start = 0;
  ASSERT_EQ(FontSubsetForSubtitles(srt.c_str(), 0, budget, &start, font.data(),
                                   static_cast<uint32_t>(font.size()), out.data(), &size, &first,
                                   &last, nullptr, nullptr),
            1);
  EXPECT_LE(size, budget);
  EXPECT_GT(start, 0u);
  EXPECT_LT(start, 120u);
  // Near the budget most cues stay; the subset is that of the leading cues: it maps every
  // character they use, and none that only the cues after them use (each cue has a Latin
  // Extended-A letter of its own).
  EXPECT_GE(start, 60u);
  EXPECT_EQ(last, (start - 1) * 10000000ull);
  {
    const std::string sub = vektest::ScratchDir() + "/b.ttf";
    vektest::WriteFile(sub, std::vector<uint8_t>(out.begin(), out.begin() + size));
    const std::set<uint32_t> mapped = Mapped(sub);
    for (uint32_t i = 0; i < 120; ++i) {
      for (char32_t c : texts[i]) {
        if (c == U' ' || c < 0x100 || c >= 0x180) {
          if (i < start && c != U' ') EXPECT_TRUE(mapped.count(c)) << i;
          continue;
        }
        EXPECT_EQ(mapped.count(c) != 0, i < start)
            << "cue " << i << " U+" << std::hex << static_cast<uint32_t>(c);
      }
    }
  }
  // The next range from there.
  uint32_t next = start;
  size = static_cast<uint32_t>(out.size());
  const int32_t r = FontSubsetForSubtitles(srt.c_str(), 0, budget, &next, font.data(),
                                           static_cast<uint32_t>(font.size()), out.data(), &size,
                                           &first, &last, nullptr, nullptr);
  EXPECT_GE(r, 0);
  EXPECT_EQ(first, start * 10000000ull);
  // A budget no subset can meet: -3 with size 0, and nothing printed.
  size = static_cast<uint32_t>(out.size());
  start = 0;
  EXPECT_EQ(FontSubsetForSubtitles(srt.c_str(), 0, 1000, &start, font.data(),
                                   static_cast<uint32_t>(font.size()), out.data(), &size, &first,
                                   &last, nullptr, nullptr),
            -3);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(start, 0u);
}

TEST(FontSubsetDriver, ResultCodes) {
  VEK_REQUIRE_FIXTURE(fontPath, "font-DejaVuSans.ttf");
  const std::vector<uint8_t> font = vektest::ReadFile(fontPath);
  const std::string dir = vektest::ScratchDir();
  const std::string srt = dir + "/c.srt", empty = dir + "/empty.srt", mkv = dir + "/x.mkv";
  vektest::WriteFile(srt, MakeSrt(3));
  vektest::WriteFile(empty, std::string());
  vektest::WriteFile(mkv, std::string("\x1A\x45\xDF\xA3 not really", 15));
  std::vector<uint8_t> out(4096000);
  const uint32_t n = static_cast<uint32_t>(font.size());
  uint32_t size = 0, start = 0;
  uint64_t t0 = 0, t1 = 0;
  auto run = [&](const char* file, const uint8_t* f, uint32_t fsize, uint8_t* o, uint32_t* s) {
    size = static_cast<uint32_t>(out.size());
    start = 0;
    return FontSubsetForSubtitles(file, 0, 0, &start, f, fsize, o, s, &t0, &t1, nullptr, nullptr);
  };
  EXPECT_EQ(run(nullptr, font.data(), n, out.data(), &size), -2);
  EXPECT_EQ(run(srt.c_str(), nullptr, n, out.data(), &size), -2);
  EXPECT_EQ(run(srt.c_str(), font.data(), n, nullptr, &size), -2);
  EXPECT_EQ(run(srt.c_str(), font.data(), n, out.data(), nullptr), -2);
  EXPECT_EQ(run(mkv.c_str(), font.data(), n, out.data(), &size), -1);
  EXPECT_EQ(run((dir + "/missing.srt").c_str(), font.data(), n, out.data(), &size), -1);
  // Not a font: the subset cannot be built.
  std::vector<uint8_t> junk(5000, 0x41);
  EXPECT_EQ(run(srt.c_str(), junk.data(), 5000, out.data(), &size), -1);
  EXPECT_EQ(size, 0u);
  // A file without cues: the glyphs the subsetter always keeps.
  EXPECT_EQ(run(empty.c_str(), font.data(), n, out.data(), &size), 0);
  EXPECT_GT(size, 0u);
  EXPECT_LT(size, n / 10);
  // A buffer smaller than the subset: refused as over budget, never overrun.
  std::vector<uint8_t> small(2000, 0xEE);
  uint32_t smallSize = static_cast<uint32_t>(small.size() - 100);
  start = 0;
  EXPECT_EQ(FontSubsetForSubtitles(srt.c_str(), 0, 0, &start, font.data(), n, small.data(),
                                   &smallSize, &t0, &t1, nullptr, nullptr),
            -3);
  EXPECT_EQ(std::vector<uint8_t>(small.end() - 100, small.end()), std::vector<uint8_t>(100, 0xEE));
}

// The character's rendering at 24 px through the font's Unicode map (with anyMap, through
// the first Unicode subtable that maps it); empty when the font does not map it.
std::vector<uint8_t> Draw(FT_Library lib, const std::vector<uint8_t>& font, uint32_t c,
                          bool anyMap = false) {
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(lib, font.data(), static_cast<FT_Long>(font.size()), 0, &face)) return {};
  std::vector<uint8_t> bits;
  FT_UInt g = FT_Select_Charmap(face, FT_ENCODING_UNICODE) ? 0 : FT_Get_Char_Index(face, c);
  for (FT_Int i = 0; anyMap && g == 0 && i < face->num_charmaps; ++i)
    if (face->charmaps[i]->encoding == FT_ENCODING_UNICODE && !FT_Set_Charmap(face, face->charmaps[i]))
      g = FT_Get_Char_Index(face, c);
  if (g != 0 && !FT_Set_Pixel_Sizes(face, 0, 24) &&
      !FT_Load_Glyph(face, g, FT_LOAD_RENDER | FT_LOAD_NO_AUTOHINT)) {
    const FT_Bitmap& b = face->glyph->bitmap;
    bits.assign(b.buffer, b.buffer + b.rows * std::abs(b.pitch));
    bits.push_back(static_cast<uint8_t>(face->glyph->advance.x >> 6));
    bits.push_back(static_cast<uint8_t>(b.width));
  }
  FT_Done_Face(face);
  return bits;
}

// The font cut for one cue of the characters (UTF-8 encoded) through the real driver.
std::vector<uint8_t> CutForOneCue(const std::vector<uint8_t>& font,
                                  const std::vector<uint32_t>& chars) {
  std::string text;
  for (uint32_t c : chars) {
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x10000) {
      text += static_cast<char>(0xE0 | (c >> 12));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (c >> 18));
      text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  const std::string srt = vektest::ScratchDir() + "/one.srt";
  vektest::WriteFile(srt, "1\n00:00:01,000 --> 00:00:02,000\n" + text + "\n\n");
  std::vector<uint8_t> out(4096000);
  uint32_t size = static_cast<uint32_t>(out.size()), start = 0;
  uint64_t first = 0, last = 0;
  const int32_t r = FontSubsetForSubtitles(srt.c_str(), 0, 0, &start, font.data(),
                                           static_cast<uint32_t>(font.size()), out.data(), &size,
                                           &first, &last, nullptr, nullptr);
  EXPECT_EQ(r, 0);
  out.resize(r == 0 ? size : 0);
  return out;
}

// Characters above U+FFFF, which the font maps through its format-12 subtable only, keep their
// glyphs: the cut font maps them (through a format-12 subtable of its own) onto the same
// drawing, beside the characters of the basic plane.
TEST(FontSubsetDriver, CharactersAboveTheBasicPlaneKeepTheirGlyphs) {
  VEK_REQUIRE_FIXTURE(fontPath, "font-DejaVuSans.ttf");
  const std::vector<uint8_t> font = vektest::ReadFile(fontPath);
  // U+10300 and U+10301 (Old Italic), U+1D300 (Tai Xuan Jing) and U+1F600 (an emoji)
  // beside Latin letters.
  const std::vector<uint32_t> chars = {'A', 'z', 0x10300, 0x10301, 0x1D300, 0x1F600};
  const std::vector<uint8_t> out = CutForOneCue(font, chars);
  ASSERT_FALSE(out.empty());
  ASSERT_LT(out.size(), font.size() / 10);
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  for (uint32_t c : chars) {
    const std::vector<uint8_t> want = Draw(lib, font, c);
    ASSERT_FALSE(want.empty()) << std::hex << c;
    EXPECT_EQ(Draw(lib, out, c), want) << "U+" << std::hex << c;
  }
  FT_Done_FreeType(lib);
  // The cut font's cmap holds a (3, 10) format-12 subtable.
  const std::vector<uint8_t> cmap = fonttest::Tables(out)["cmap"];
  ASSERT_GE(cmap.size(), 4u);
  bool wide = false;
  for (uint32_t i = 0; i < fonttest::GetU16(cmap, 2); ++i) {
    const size_t rec = 4 + 8 * i;
    if (fonttest::GetU16(cmap, rec) == 3 && fonttest::GetU16(cmap, rec + 2) == 10)
      wide = fonttest::GetU16(cmap, fonttest::GetU32(cmap, rec + 4)) == 12;
  }
  EXPECT_TRUE(wide);
  // fontTools reads the same map.
  const std::string sub = vektest::ScratchDir() + "/wide.ttf";
  vektest::WriteFile(sub, out);
  const std::set<uint32_t> mapped = Mapped(sub);
  for (uint32_t c : chars) EXPECT_TRUE(mapped.count(c)) << "U+" << std::hex << c;
  EXPECT_EQ(fonttest::TtxRoundTripProblems(out), "");
}

// Characters that the font maps only through a format-13 subtable (ranges onto one glyph,
// above U+FFFF too) or a format-6 one keep their glyphs: the cut font maps each of them,
// through some Unicode subtable, onto the same drawing.
TEST(FontSubsetDriver, CharactersOfEveryUnicodeSubtableKeepTheirGlyphs) {
  VEK_REQUIRE_FIXTURE(fontPath, "font-DejaVuSans.ttf");
  // The font with a (0, 6) format-13 subtable (U+E000..U+E00F onto the snowman, U+F0000..U+F0003
  // onto the smiling face) and a (0, 1) format-6 one (U+E100 and U+E101 onto the heart and the
  // spade), none of whose characters any other subtable maps.
  const std::string dir = vektest::ScratchDir(), built = dir + "/more-maps.ttf";
  const vektest::RunResult made = vektest::Run(
      {"/usr/bin/python3", "-c",
       "import sys\n"
       "from fontTools.ttLib import TTFont\n"
       "from fontTools.ttLib.tables._c_m_a_p import CmapSubtable\n"
       "f = TTFont(sys.argv[1])\n"
       "best = f.getBestCmap()\n"
       "many = CmapSubtable.newSubtable(13)\n"
       "many.platformID, many.platEncID, many.language = 0, 6, 0\n"
       "many.cmap = {c: best[0x2603] for c in range(0xE000, 0xE010)}\n"
       "many.cmap.update({c: best[0x263A] for c in range(0xF0000, 0xF0004)})\n"
       "trimmed = CmapSubtable.newSubtable(6)\n"
       "trimmed.platformID, trimmed.platEncID, trimmed.language = 0, 1, 0\n"
       "trimmed.cmap = {0xE100: best[0x2665], 0xE101: best[0x2660]}\n"
       "f['cmap'].tables += [many, trimmed]\n"
       "f['cmap'].tables.sort(key=lambda t: (t.platformID, t.platEncID))\n"
       "f.save(sys.argv[2])\n",
       fontPath, built});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::vector<uint8_t> font = vektest::ReadFile(built);
  const std::vector<uint32_t> chars = {'A', 0xE000, 0xE00F, 0xF0000, 0xF0003, 0xE100, 0xE101};
  const std::vector<uint8_t> out = CutForOneCue(font, chars);
  ASSERT_FALSE(out.empty());
  ASSERT_LT(out.size(), font.size() / 10);
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  for (uint32_t c : chars) {
    const std::vector<uint8_t> want = Draw(lib, font, c, true);
    ASSERT_FALSE(want.empty()) << std::hex << c;
    EXPECT_EQ(Draw(lib, out, c, true), want) << "U+" << std::hex << c;
  }
  // A character of no cue keeps no glyph of its own.
  EXPECT_TRUE(Draw(lib, out, 'B', true).empty());
  FT_Done_FreeType(lib);
  // fontTools reads every map of the cut font.
  const std::string sub = dir + "/more-maps-cut.ttf";
  vektest::WriteFile(sub, out);
  const std::set<uint32_t> mapped = Mapped(sub, true);
  for (uint32_t c : chars) EXPECT_TRUE(mapped.count(c)) << "U+" << std::hex << c;
  EXPECT_EQ(fonttest::TtxRoundTripProblems(out), "");
}

// The caller's-buffer form: the subset of the code points into the buffer, *size its length;
// the same bytes as the allocating form; a buffer too small is left untouched with *size the
// length it would need.
TEST(FontSubsetDriver, SizedBuildIntoTheCallersBuffer) {
  VEK_REQUIRE_FIXTURE(fontPath, "font-DejaVuSans.ttf");
  const std::vector<uint8_t> font = vektest::ReadFile(fontPath);
  const uint32_t n = static_cast<uint32_t>(font.size());
  const std::vector<uint32_t> chars = {'H', 'e', 'l', 'o', 0xE9, 0x20AC};

  uint8_t* allocated = nullptr;
  uint32_t capacity = 0, length = 0;
  ASSERT_EQ(FontSubsetBuild(font.data(), n, &allocated, &capacity, &length, chars.data(),
                            static_cast<uint32_t>(chars.size())),
            0);
  const std::vector<uint8_t> want(allocated, allocated + length);
  std::free(allocated);
  ASSERT_GT(want.size(), 0u);

  std::vector<uint8_t> out(want.size() + 64, 0xEE);
  uint32_t size = static_cast<uint32_t>(out.size());
  ASSERT_EQ(FontSubsetBuildSized(font.data(), n, out.data(), &size, chars.data(),
                                 static_cast<uint32_t>(chars.size())),
            0);
  ASSERT_EQ(size, want.size());
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + size), want);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + size, out.end()), std::vector<uint8_t>(64, 0xEE));
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  out.resize(size);
  for (uint32_t c : chars) EXPECT_EQ(Draw(lib, out, c), Draw(lib, font, c)) << std::hex << c;
  FT_Done_FreeType(lib);

  std::vector<uint8_t> small(want.size() - 1, 0xEE);
  size = static_cast<uint32_t>(small.size());
  EXPECT_EQ(FontSubsetBuildSized(font.data(), n, small.data(), &size, chars.data(),
                                 static_cast<uint32_t>(chars.size())),
            0);
  EXPECT_EQ(size, want.size()) << "the length the subset needs";
  EXPECT_EQ(small, std::vector<uint8_t>(want.size() - 1, 0xEE)) << "nothing written";

  std::vector<uint8_t> junk(5000, 0x41);
  size = static_cast<uint32_t>(out.size());
  EXPECT_EQ(FontSubsetBuildSized(junk.data(), 5000, out.data(), &size, chars.data(), 1), -1);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(FontSubsetBuildSized(font.data(), n, nullptr, &size, chars.data(), 1), -2);
  EXPECT_EQ(FontSubsetBuildSized(font.data(), n, out.data(), nullptr, chars.data(), 1), -2);
}

}  // namespace
