// SfntSubset on Debian's DejaVu and Liberation fonts: fontTools checks every table of the
// result against the source, ttx takes it apart and back, and FreeType draws every kept
// glyph exactly as from the source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fonts/sfnt_subset.h"
#include "tests/fonts/font_test_util.h"
#include "tests/support/fixtures.h"

namespace {

using fonttest::Subset;

// A font fixture's file name and the UTF-16 text whose characters the subset must keep.
struct Case {
  const char* font;
  const char16_t* text;
};

// Three scripts, digits, punctuation, accented letters and the sequences fi and ffl in one text,
// so that a single run reaches many separate parts of the character map.
const char16_t kMixed[] = u"Hello, world! Привет, мир. Γειά σου κόσμε — «ёлка» fi ffl 1234 ÄÖÜßéçñ";
const char16_t kCyrillicGreek[] = u"Съешь же ещё этих мягких французских булок. Ξεσκεπάζω τὴν ψυχοφθόρα βδελυγμία.";
// Includes single characters that stand for two letters, fractions and curly quotes next to the
// accented letters.
const char16_t kLatinAccents[] = u"Ça n'a été qu'une œuvre d'« Ĳsselmeer » — Łódź, Škoda, Ærø; ǅ ǈ ǋ “quoted” ½ ¼";

// The parameter pairs a font and text with a subset format, so every format sees the same inputs.
class RealFontSubset : public ::testing::TestWithParam<std::tuple<Case, uint16_t>> {};

TEST_P(RealFontSubset, FontToolsAndFreeTypeAgreeWithTheSource) {
  const auto& [c, format] = GetParam();
  VEK_REQUIRE_FIXTURE(path, c.font);
  const std::vector<uint8_t> source = vektest::ReadFile(path);
  // The plain format keeps the layout tables; the dense ones drop them, as the subtitle
  // path does.
  const uint16_t layout = format == SFNT_SUBSET_PLAIN ? 0 : SFNT_LAYOUT_DROP;
  const fonttest::SubsetResult r = Subset(source, c.text, format, layout);
  ASSERT_EQ(r.code, 0);
  EXPECT_LT(r.font.size(), source.size());
  // Each problem is reported as its own failure and the loop goes on, so one run shows everything
  // the two checkers found.
  for (const std::string& p : fonttest::FontToolsProblems(path, r, format)) ADD_FAILURE() << p;
  for (const std::string& d : fonttest::RenderDifferences(source, r, format, c.text))
    ADD_FAILURE() << d;
}

// Six font and text pairs times three formats: 18 runs.
INSTANTIATE_TEST_SUITE_P(
    Fonts, RealFontSubset,
    ::testing::Combine(::testing::Values(Case{"font-DejaVuSans.ttf", kMixed},
                                         Case{"font-DejaVuSans.ttf", kCyrillicGreek},
                                         Case{"font-DejaVuSerif.ttf", kMixed},
                                         Case{"font-DejaVuSerif.ttf", kLatinAccents},
                                         Case{"font-LiberationSans-Regular.ttf", kMixed},
                                         Case{"font-LiberationSans-Regular.ttf", kCyrillicGreek}),
                       ::testing::Values(SFNT_SUBSET_PLAIN, SFNT_SUBSET_COMPACT, SFNT_SUBSET_DELTA)));

TEST(RealFontSubset, TtxTakesThePlainSubsetApartAndBack) {
  for (const char* name : {"font-DejaVuSans.ttf", "font-DejaVuSerif.ttf", "font-LiberationSans-Regular.ttf"}) {
    VEK_REQUIRE_FIXTURE(path, name);
    // Format 0 with layout option 0, so the layout tables go through the round trip too.
    const fonttest::SubsetResult r = Subset(vektest::ReadFile(path), kMixed, 0, 0);
    ASSERT_EQ(r.code, 0) << name;
    EXPECT_EQ(fonttest::TtxRoundTripProblems(r.font), "") << name;
  }
}

TEST(RealFontSubset, EmptyListKeepsGlyphsZeroToTwoOnly) {
  VEK_REQUIRE_FIXTURE(path, "font-DejaVuSans.ttf");
  const std::vector<uint8_t> source = vektest::ReadFile(path);
  const fonttest::SubsetResult r = Subset(source, u"");
  ASSERT_EQ(r.code, 0);
  // The whole list is compared, not just the first three entries: a glyph pulled in from
  // elsewhere, or one marked with a value other than 1, would fail the test.
  std::vector<uint8_t> expected(r.keep.size(), 0);
  expected[0] = expected[1] = expected[2] = 1;
  EXPECT_EQ(r.keep, expected);
  EXPECT_LT(r.font.size(), source.size() / 2);
  // fontTools cannot compile a format-12 subtable without groups, which is what the
  // (3,10) subtable becomes: only its XML round trip is left out here.
  for (const std::string& p : fonttest::FontToolsProblems(path, r, 0))
    if (p.rfind("XML round trip", 0) != 0) ADD_FAILURE() << p;
}

TEST(RealFontSubset, FormatsDifferInTablesAndGlyphCount) {
  VEK_REQUIRE_FIXTURE(path, "font-LiberationSans-Regular.ttf");
  const std::vector<uint8_t> source = vektest::ReadFile(path);
  const auto srcTables = fonttest::Tables(source);
  // The same source and text in two formats, so the differences below come from the format alone.
  // Both use layout option 0, yet GSUB is absent from the delta result.
  const fonttest::SubsetResult plain = Subset(source, u"Abc", 0, 0);
  const fonttest::SubsetResult delta = Subset(source, u"Abc", SFNT_SUBSET_DELTA, 0);
  ASSERT_EQ(plain.code, 0);
  ASSERT_EQ(delta.code, 0);
  const auto p = fonttest::Tables(plain.font), d = fonttest::Tables(delta.font);
  // The plain subset holds every source table but kern, none of whose pairs join two of
  // these glyphs; GSUB is untouched.
  for (const auto& [tag, bytes] : srcTables) EXPECT_EQ(p.count(tag), tag != "kern") << tag;
  EXPECT_EQ(p.at("GSUB"), srcTables.at("GSUB"));
  // The glyph count at byte 4 of maxp stays that of the source: the plain format does not renumber
  // glyphs, it only leaves out the data of those dropped.
  EXPECT_EQ(fonttest::GetU16(p.at("maxp"), 4), fonttest::GetU16(srcTables.at("maxp"), 4));
  for (const char* tag : {"name", "post", "OS/2", "kern", "VDMX", "fpgm", "prep", "cvt ", "GSUB"})
    EXPECT_FALSE(d.count(tag)) << tag;
  ASSERT_TRUE(d.count("dttf"));
  // The delta format does shrink the count. Its maxp holds the number of kept glyphs, which dttf
  // repeats at byte 16, while byte 8 of dttf preserves the glyph count of the source.
  const uint16_t kept = fonttest::GetU16(d.at("dttf"), 16);
  EXPECT_EQ(fonttest::GetU16(d.at("maxp"), 4), kept);
  EXPECT_EQ(fonttest::GetU16(d.at("dttf"), 8), fonttest::GetU16(srcTables.at("maxp"), 4));
  // Byte 4 of dttf carries the source's checksum adjustment, from byte 8 of head, which ties the
  // delta font to the font it was made from.
  EXPECT_EQ(fonttest::GetU32(d.at("dttf"), 4), fonttest::GetU32(srcTables.at("head"), 8));
}

TEST(RealFontSubset, LayoutOptionThreeDropsTheLayoutTables) {
  VEK_REQUIRE_FIXTURE(path, "font-DejaVuSans.ttf");
  const fonttest::SubsetResult r = Subset(vektest::ReadFile(path), u"Abc", 0, SFNT_LAYOUT_DROP);
  ASSERT_EQ(r.code, 0);
  const auto t = fonttest::Tables(r.font);
  for (const char* tag : {"GPOS", "GSUB", "GDEF"}) EXPECT_FALSE(t.count(tag)) << tag;
  // MATH is not among the tables this option drops, so it must still be there.
  EXPECT_TRUE(t.count("MATH"));
}

TEST(RealFontSubset, NameKeepsOnlyTheAskedLanguageOnWindowsRecords) {
  VEK_REQUIRE_FIXTURE(path, "font-DejaVuSans.ttf");
  const fonttest::SubsetResult r = Subset(vektest::ReadFile(path), u"Abc", 0, 0);
  ASSERT_EQ(r.code, 0);
  const std::vector<uint8_t> name = fonttest::Tables(r.font).at("name");
  const uint16_t n = fonttest::GetU16(name, 2);
  // Without this an empty table would pass, since the loop would check nothing.
  ASSERT_GT(n, 0);
  for (uint32_t i = 0; i < n; ++i) {
    // Records are 12 bytes long after a 6-byte header, with the platform first and the language at
    // byte 4. Only platform 3 is held to 1033 (US English); records of other platforms may carry
    // any language.
    if (fonttest::GetU16(name, 6 + 12 * i) == 3) {
      EXPECT_EQ(fonttest::GetU16(name, 6 + 12 * i + 4), 1033);
    }
  }
}

}  // namespace
