// Glyph selection and closure on small fontTools-built fonts: composites of composites,
// GSUB ligatures and single substitutions, the bullet rule, symbol fonts, code points
// beyond the BMP and glyph lists.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "fonts/sfnt_subset.h"
#include "tests/fonts/font_test_util.h"
#include "tests/support/fixtures.h"

namespace {

// Glyph order of the synthetic fonts.
enum : uint16_t { A = 4, B, C, D, F, I, FI, ASC, PERIODCENTERED, BULLETOP, SMILE };

std::map<uint16_t, uint8_t> Kept(const fonttest::SubsetResult& r) {
  std::map<uint16_t, uint8_t> m;
  for (uint16_t g = 3; g < r.keep.size(); ++g)
    if (r.keep[g]) m[g] = r.keep[g];
  return m;
}

class Synthetic : public ::testing::Test {
 protected:
  void SetUp() override {
    VEK_REQUIRE_FIXTURE(p, "font-synthetic-plain.ttf");
    path = p;
    font = vektest::ReadFile(path);
  }
  std::string path;
  std::vector<uint8_t> font;
};

TEST_F(Synthetic, ClosureKeepsNestedComponentsAndSubstitutesWithTheirRounds) {
  struct Case {
    std::u16string text;
    std::map<uint16_t, uint8_t> kept;
  } cases[] = {
      // C = B + f, B = A + i: the nested components come in with round 2; the ligature f_i
      // and the small capital of A follow in round 3, from round-2 glyphs.
      {u"C", {{A, 2}, {B, 2}, {C, 1}, {F, 2}, {I, 2}, {FI, 3}, {ASC, 3}}},
      {u"f", {{F, 1}}},
      {u"fi", {{F, 1}, {I, 1}, {FI, 2}}},
      {u"A", {{A, 1}, {ASC, 2}}},
      // U+00B7 brings in U+2219 in a Windows Unicode cmap.
      {u"\u00B7", {{PERIODCENTERED, 1}, {BULLETOP, 1}}},
      {u"\u00B7\u2219", {{PERIODCENTERED, 1}, {BULLETOP, 1}}},
      // The (3,1) subtable is format 4, but the (3,10) format-12 one maps the character
      // beyond the BMP: its glyph is kept.
      {u"\U0001F600", {{SMILE, 1}}},
  };
  for (const Case& c : cases) {
    const fonttest::SubsetResult r = fonttest::Subset(font, c.text);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(Kept(r), c.kept) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(r.keep[0] & r.keep[1] & r.keep[2], 1);
    if (c.kept.empty()) continue;  // fontTools cannot compile cmaps that map nothing
    for (const std::string& p : fonttest::FontToolsProblems(path, r, 0)) ADD_FAILURE() << p;
    for (const std::string& d : fonttest::RenderDifferences(font, r, 0, c.text)) ADD_FAILURE() << d;
  }
}

TEST_F(Synthetic, FormatTwelveSubtableReachesBeyondTheBmp) {
  const fonttest::SubsetResult r = fonttest::Subset(font, u"\U0001F600\u00B7", 0, 0, 10);
  ASSERT_EQ(r.code, 0);
  // The bullet rule belongs to the (3,1) subtable only.
  EXPECT_EQ(Kept(r), (std::map<uint16_t, uint8_t>{{PERIODCENTERED, 1}, {SMILE, 1}}));
  for (const std::string& p : fonttest::FontToolsProblems(path, r, 0)) ADD_FAILURE() << p;
}

TEST_F(Synthetic, GlyphListsNameGlyphsDirectly) {
  const fonttest::SubsetResult r = fonttest::SubsetGlyphs(font, {D, 500});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(Kept(r), (std::map<uint16_t, uint8_t>{
                         {A, 2}, {B, 2}, {C, 2}, {D, 1}, {F, 2}, {I, 2}, {FI, 3}, {ASC, 3}}));
  for (const std::string& p : fonttest::FontToolsProblems(path, r, 0)) ADD_FAILURE() << p;
  for (uint16_t format : {SFNT_SUBSET_COMPACT, SFNT_SUBSET_DELTA}) {
    const fonttest::SubsetResult d = fonttest::SubsetGlyphs(font, {D}, format);
    ASSERT_EQ(d.code, 0);
    for (const std::string& p : fonttest::FontToolsProblems(path, d, format)) ADD_FAILURE() << p;
  }
}

TEST(SymbolFont, CodesBelow256AreLookedUpInTheSymbolRange) {
  VEK_REQUIRE_FIXTURE(path, "font-synthetic-symbol.ttf");
  const std::vector<uint8_t> font = vektest::ReadFile(path);
  const fonttest::SubsetResult r = fonttest::Subset(font, u"A");
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(Kept(r), (std::map<uint16_t, uint8_t>{{A, 1}}));
  // OS/2 keeps the symbol font's first character; the last is the last one kept.
  const std::vector<uint8_t> os2 = fonttest::Tables(r.font).at("OS/2");
  EXPECT_EQ(fonttest::GetU16(os2, 64), 0xF020);
  EXPECT_EQ(fonttest::GetU16(os2, 66), 0xF041);
  for (const std::string& p : fonttest::FontToolsProblems(path, r, 0)) ADD_FAILURE() << p;
}

}  // namespace
