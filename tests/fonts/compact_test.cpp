// The glyph compactor with its handle layer, and the device tables kern, hdmx, LTSH and VDMX:
// plain subsets of real and fontTools-built fonts are compacted, judged by fontTools with
// the glyph numbers followed through cmap, hmtx, loca, composites and kern, and drawn by
// FreeType exactly as from the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/sfnt_compact.h"
#include "fonts/sfnt_handles.h"
#include "fonts/sfnt_subset.h"
#include "tests/fonts/font_test_util.h"
#include "tests/support/fixtures.h"

namespace {

using fonttest::Compact;
using fonttest::GetU16;
using fonttest::GetU32;
using fonttest::Subset;
using fonttest::kCompacted;

const char16_t kText[] = u"Hello, world! Привет, мир. Γειά σου — «ёлка» fi ffl 1234 ÄÖÜßéçñ ÁĄ";

TEST(HandleLayer, SizesResizesAndBudget) {
  SfntHandleLayer m;
  m.HandleLayerInit();
  uint8_t* zero = m.NewHandleClear(0);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(m.GetHandleSize(zero), 0u);
  uint8_t x = 0;
  EXPECT_EQ(m.GetHandleSize(&x), 0u);
  EXPECT_EQ(m.MemError(), MEM_ERR_HANDLE);
  EXPECT_EQ(m.GetHandleSize(nullptr), 0u);
  EXPECT_EQ(m.MemError(), 0);
  uint8_t* h = m.NewHandleClear(10);
  std::memcpy(h, "0123456789", 10);
  EXPECT_EQ(m.ResizeHandle(h, 10), h);
  uint8_t* g = m.ResizeHandle(h, 20);
  ASSERT_EQ(m.MemError(), 0);
  EXPECT_EQ(std::memcmp(g, "0123456789", 10), 0);
  EXPECT_EQ(std::vector<uint8_t>(g + 10, g + 20), std::vector<uint8_t>(10, 0));
  EXPECT_EQ(m.GetHandleSize(g), 20u);
  // A write past the end grows the destination to a multiple of 4.
  EXPECT_EQ(m.HandleWrite(&zero, g, 3, 20), 0);
  EXPECT_EQ(m.GetHandleSize(zero), 24u);
  EXPECT_EQ(m.HandleWrite(&zero, g, 0, 21), MEM_ERR_SIZE);
  EXPECT_EQ(m.DisposeHandleChecked(&x), MEM_ERR_HANDLE);
  // The pool-1 budget bounds what the layer hands out; releasing restores it.
  uint8_t* big = m.NewHandleClear(39000000);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(m.NewHandleClear(2000000), nullptr);
  EXPECT_EQ(m.MemError(), MEM_ERR_HANDLE);
  m.DisposeHandle(big);
  uint8_t* again = m.NewHandleClear(2000000);
  EXPECT_NE(again, nullptr);
  // The 257th live handle is refused.
  std::vector<uint8_t*> many;
  while (uint8_t* p = m.NewHandleClear(1)) many.push_back(p);
  EXPECT_EQ(many.size() + 3, 256u);  // zero, g, again and the 253 here
  m.ReleaseAll();
}

class RealFontCompact : public ::testing::TestWithParam<const char*> {};

TEST_P(RealFontCompact, FontToolsAndFreeTypeFollowTheNewNumbers) {
  VEK_REQUIRE_FIXTURE(path, GetParam());
  const std::vector<uint8_t> source = vektest::ReadFile(path);
  const fonttest::SubsetResult plain = Subset(source, kText, SFNT_SUBSET_PLAIN, SFNT_LAYOUT_DROP);
  ASSERT_EQ(plain.code, 0);
  const fonttest::SubsetResult c = Compact(plain);
  ASSERT_EQ(c.code, 0);
  EXPECT_LT(c.font.size(), plain.font.size());
  for (const std::string& p : fonttest::FontToolsProblems(path, c, kCompacted)) ADD_FAILURE() << p;
  for (const std::string& d : fonttest::RenderDifferences(source, c, kCompacted, kText))
    ADD_FAILURE() << d;
}

INSTANTIATE_TEST_SUITE_P(Fonts, RealFontCompact,
                         ::testing::Values("font-DejaVuSans.ttf", "font-DejaVuSerif.ttf",
                                           "font-LiberationSans-Regular.ttf",
                                           "font-synthetic-plain.ttf", "font-device-tables.ttf"));

TEST(Compact, KeepingEveryGlyphKeepsTheNumbers) {
  VEK_REQUIRE_FIXTURE(path, "font-synthetic-plain.ttf");
  const std::vector<uint8_t> source = vektest::ReadFile(path);
  fonttest::SubsetResult plain = Subset(source, u"ABCDfi");
  ASSERT_EQ(plain.code, 0);
  std::fill(plain.keep.begin(), plain.keep.end(), 1);
  const fonttest::SubsetResult c = Compact(plain);
  ASSERT_EQ(c.code, 0);
  EXPECT_EQ(GetU16(fonttest::Tables(c.font)["maxp"], 4), plain.keep.size());
}

// The device tables of a plain subset: pairs and entries of dropped glyphs go, the class
// subtable stays, VDMX keeps 1:1 and 16:9; the compactor then renumbers the pair lists.
TEST(DeviceTables, PlainSubsetFiltersAndCompactorRenumbers) {
  VEK_REQUIRE_FIXTURE(path, "font-device-tables.ttf");
  const std::vector<uint8_t> source = vektest::ReadFile(path);
  const fonttest::SubsetResult plain = Subset(source, u"AVLTO");  // Q and R dropped
  ASSERT_EQ(plain.code, 0);
  auto t = fonttest::Tables(plain.font);
  const std::vector<uint8_t>& kern = t["kern"];
  ASSERT_GE(kern.size(), 4u);
  EXPECT_EQ(GetU16(kern, 2), 2);                 // the Q/R list is gone, the class table stays
  EXPECT_EQ(GetU16(kern, 4 + 6), 4);             // nPairs
  EXPECT_EQ(GetU16(kern, 4 + 8), 24);            // searchRange 6 * 4
  EXPECT_EQ(GetU16(kern, 4 + 10), 2);            // entrySelector
  EXPECT_EQ(GetU16(kern, 4 + 12), 0);            // rangeShift
  EXPECT_EQ(kern[4 + 14 + 6 * 4 + 4], 2);        // the next subtable is format 2
  const std::vector<uint8_t>& vdmx = t["VDMX"];
  ASSERT_GE(vdmx.size(), 6u);
  EXPECT_EQ(GetU16(vdmx, 4), 2);                 // numRatios: 1:1 and 16:9
  EXPECT_EQ(vdmx[6 + 1], 1);
  EXPECT_EQ(vdmx[10 + 1], 16);
  EXPECT_EQ(GetU16(vdmx, 2), 2);                 // both groups are still named
  const std::vector<uint8_t>& ltsh = t["LTSH"];
  auto sourceTables = fonttest::Tables(source);
  const std::vector<uint8_t>& src = sourceTables["LTSH"];
  for (size_t g = 0; g < plain.keep.size(); ++g)
    EXPECT_EQ(ltsh.at(4 + g), plain.keep[g] ? src.at(4 + g) : 0) << g;
  // The class subtable (format 2) is not a pair list: it is the source's, byte for byte.
  const std::vector<uint8_t>& sourceKern = sourceTables["kern"];
  const size_t sourceClass = 4 + (14 + 6 * 4) + (14 + 6 * 2), subsetClass = 4 + 14 + 6 * 4;
  ASSERT_GT(sourceKern.size(), sourceClass);
  ASSERT_GT(kern.size(), subsetClass);
  EXPECT_EQ(std::vector<uint8_t>(kern.begin() + subsetClass, kern.end()),
            std::vector<uint8_t>(sourceKern.begin() + sourceClass, sourceKern.end()));

  const fonttest::SubsetResult c = Compact(plain);
  ASSERT_EQ(c.code, 0);
  auto ct = fonttest::Tables(c.font);
  const std::vector<uint8_t>& ck = ct["kern"];
  ASSERT_GE(ck.size(), 4u);
  EXPECT_EQ(GetU16(ck, 2), 1);  // the class table names source glyphs: it goes
  EXPECT_EQ(ct.count("hdmx") + ct.count("LTSH") + ct.count("VDMX"), 0u);
  for (const std::string& p : fonttest::FontToolsProblems(path, c, kCompacted)) ADD_FAILURE() << p;
  for (const std::string& d : fonttest::RenderDifferences(source, c, kCompacted, u"AVLTO"))
    ADD_FAILURE() << d;
}

// Bitmap index subtables of formats 1 to 5 and composite images keep every kept glyph's image
// under its new number; FreeType draws the strike's glyphs as from the source.
TEST(Compact, BitmapStrikeFollowsTheNewNumbers) {
  VEK_REQUIRE_FIXTURE(path, "font-device-tables.ttf");
  const std::vector<uint8_t> source = vektest::ReadFile(path);
  for (const char16_t* text : {u"ACEGIKMQSW", u"\uE000", u"DHLQWZ", u"ABCDEFGHIJKLMNOPQRSTUVWXYZ"}) {
    const fonttest::SubsetResult plain = Subset(source, text);
    ASSERT_EQ(plain.code, 0);
    const fonttest::SubsetResult c = Compact(plain);
    ASSERT_EQ(c.code, 0);
    for (const std::string& p : fonttest::FontToolsProblems(path, c, kCompacted)) ADD_FAILURE() << p;
    for (const std::string& d : fonttest::RenderDifferences(source, c, kCompacted, text))
      ADD_FAILURE() << d;
  }
}

// The plain subset's bitmap tables: only kept glyphs' images in EBDT, a format-1 index
// becomes format 3, a format-2 one with dropped glyphs format 5; without a kept bitmap glyph
// the tables go.
TEST(Bitmaps, PlainSubsetKeepsOnlyTheKeptImages) {
  VEK_REQUIRE_FIXTURE(path, "font-device-tables.ttf");
  const std::vector<uint8_t> source = vektest::ReadFile(path);
  auto srcTables = fonttest::Tables(source);
  const fonttest::SubsetResult plain = Subset(source, u"ACEGIKMQSW");
  ASSERT_EQ(plain.code, 0);
  auto t = fonttest::Tables(plain.font);
  ASSERT_TRUE(t.count("EBLC") && t.count("EBDT"));
  // Ten images of 13 or 8 bytes instead of twenty.
  EXPECT_EQ(t["EBDT"].size(), 4u + 6 * 13 + 4 * 8);
  EXPECT_LT(t["EBDT"].size(), srcTables["EBDT"].size());
  const std::vector<uint8_t>& eblc = t["EBLC"];
  const uint32_t array = GetU32(eblc, 8), count = GetU32(eblc, 16);
  std::vector<uint16_t> formats;
  for (uint32_t i = 0; i < count; ++i)
    formats.push_back(GetU16(eblc, array + GetU32(eblc, array + 8 * i + 4)));
  EXPECT_EQ(formats, (std::vector<uint16_t>{3, 5, 3, 4, 5}));
  EXPECT_EQ(GetU16(eblc, 8 + 40), 4);   // startGlyphIndex: A
  EXPECT_EQ(GetU16(eblc, 8 + 42), 26);  // endGlyphIndex: W
  for (const std::string& p : fonttest::RenderDifferences(source, plain, 0, u"ACEGIKMQSW"))
    ADD_FAILURE() << p;

  const fonttest::SubsetResult none = Subset(source, u"XYZ");
  ASSERT_EQ(none.code, 0);
  auto n = fonttest::Tables(none.font);
  EXPECT_EQ(n.count("EBLC") + n.count("EBDT") + n.count("EBSC"), 0u);
}

TEST(DeviceTables, CompactFormatRenumbersHdmxAndLtsh) {
  VEK_REQUIRE_FIXTURE(path, "font-device-tables.ttf");
  const std::vector<uint8_t> source = vektest::ReadFile(path);
  const fonttest::SubsetResult r = Subset(source, u"AB", SFNT_SUBSET_COMPACT);
  ASSERT_EQ(r.code, 0);
  uint32_t kept = 0;
  for (uint8_t k : r.keep) kept += k != 0;
  auto t = fonttest::Tables(r.font);
  const std::vector<uint8_t>& hdmx = t["hdmx"];
  ASSERT_GE(hdmx.size(), 8u);
  const uint32_t recSize = GetU32(hdmx, 4);
  EXPECT_EQ(recSize, (2 + kept + 3) / 4 * 4);
  EXPECT_EQ(hdmx.size(), 8 + 3 * recSize);
  EXPECT_EQ(GetU16(t["LTSH"], 2), kept);
  EXPECT_EQ(t["LTSH"].size(), 4 + kept);
}

// Damaged fonts: the compactor refuses them with its code and leaves the bytes alone.
TEST(Compact, DamagedFontsAreRefusedUntouched) {
  VEK_REQUIRE_FIXTURE(path, "font-device-tables.ttf");
  const std::vector<uint8_t> source = vektest::ReadFile(path);
  const fonttest::SubsetResult plain = Subset(source, u"AVLTO");
  ASSERT_EQ(plain.code, 0);
  struct Case {
    const char* what;
    const char* tag;
    size_t at;        // offset inside the table (or the directory entry with tag null)
    uint32_t value;
    int width;
    int16_t code;
  };
  const auto glyf = fonttest::TableSpan(plain.font, "glyf");
  const Case cases[] = {
      {"glyf longer than the font", "glyf-entry", 12, 0x7FFFFFF0u, 4, MEM_ERR_SIZE},
      {"loca past glyf", "loca", 4, 0xFFFF, 2, MEM_ERR_SIZE},
      {"hhea long metrics above numGlyphs", "hhea", 34, 0xFFFF, 2, MEM_ERR_SIZE},
      {"no glyphs", "maxp", 4, 0, 2, MEM_ERR_SIZE},
      {"a huge kern pair count", "kern", 4 + 6, 0xFFFF, 2, 0},
      {"cmap records past the table", "cmap", 2, 0xFFFF, 2, MEM_ERR_SIZE},
  };
  (void)glyf;
  for (const Case& c : cases) {
    std::vector<uint8_t> font = plain.font;
    size_t at;
    if (std::string(c.tag) == "glyf-entry") {
      at = 0;
      for (uint32_t i = 0; i < GetU16(font, 4); ++i)
        if (std::memcmp(&font[12 + 16 * i], "glyf", 4) == 0) at = 12 + 16 * i + c.at;
    } else {
      at = fonttest::TableSpan(font, c.tag).first + c.at;
    }
    if (c.width == 2) fonttest::PutU16(font, at, static_cast<uint16_t>(c.value));
    else fonttest::PutU32(font, at, c.value);
    const std::vector<uint8_t> before = font;
    uint32_t length = static_cast<uint32_t>(font.size());
    const int16_t r = SfntCompactGlyphs(font.data(), &length, plain.keep.data(), 0,
                                        static_cast<uint16_t>(plain.keep.size()));
    EXPECT_EQ(r, c.code) << c.what;
    if (r != 0) {
      EXPECT_EQ(font, before) << c.what;
      EXPECT_EQ(length, before.size()) << c.what;
    }
  }
  // A keep map of another length than the font's glyph count.
  std::vector<uint8_t> font = plain.font;
  uint32_t length = static_cast<uint32_t>(font.size());
  EXPECT_EQ(SfntCompactGlyphs(font.data(), &length, plain.keep.data(), 0,
                              static_cast<uint16_t>(plain.keep.size() - 1)),
            MEM_ERR_SIZE);
  // A buffer too short for the result: the font is not written.
  length = 100;
  EXPECT_NE(SfntCompactGlyphs(font.data(), &length, plain.keep.data(), 0,
                              static_cast<uint16_t>(plain.keep.size())),
            0);
  EXPECT_EQ(font, plain.font);
}

// Huge counts in the device and bitmap tables: the subsetter reports a read past the table,
// or walks only what is there; the compactor drops a bitmap index it cannot read.
TEST(DeviceTables, HugeCountsAreBoundedByTheTable) {
  VEK_REQUIRE_FIXTURE(path, "font-device-tables.ttf");
  const std::vector<uint8_t> source = vektest::ReadFile(path);
  struct Case {
    const char* tag;
    size_t at;
    uint32_t value;
    int width;
    uint16_t subsetCode;
  };
  const Case cases[] = {
      {"hdmx", 2, 0x7FFF, 2, SFNT_ERR_READ_BOUNDS},   // numRecords
      {"hdmx", 4, 0xFFFFFFF0u, 4, SFNT_ERR_READ_BOUNDS},  // sizeDeviceRecord
      {"LTSH", 2, 0xFFFF, 2, 0},                      // numGlyphs
      {"kern", 2, 0xFFFF, 2, 0},                      // nTables
      {"kern", 4 + 6, 0xFFFF, 2, 0},                  // nPairs of the first list
      {"VDMX", 4, 0xFFFF, 2, SFNT_ERR_VDMX},          // numRatios
      {"EBLC", 4, 0xFFFFFFFFu, 4, SFNT_ERR_BITMAP_INDEX},      // numSizes
      {"EBLC", 8 + 8, 0xFFFFFFFFu, 4, SFNT_ERR_BITMAP_INDEX},  // index subtables of the size
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> font = source;
    const size_t at = fonttest::TableSpan(font, c.tag).first + c.at;
    if (c.width == 2) fonttest::PutU16(font, at, static_cast<uint16_t>(c.value));
    else fonttest::PutU32(font, at, c.value);
    const fonttest::SubsetResult plain = Subset(font, u"AVLTOEIMS");
    EXPECT_EQ(plain.code, c.subsetCode) << c.tag << " +" << c.at;
    if (plain.code != 0) continue;
    EXPECT_EQ(Compact(plain).code, 0) << c.tag << " +" << c.at;
  }
  // The same counts in a plain subset's bitmap index: the compactor drops the bitmaps it
  // cannot read, never the font.
  const fonttest::SubsetResult plain = Subset(source, u"AVLTOEIMS");
  ASSERT_EQ(plain.code, 0);
  for (size_t at : {size_t{4}, size_t{8 + 8}, size_t{8}}) {
    fonttest::SubsetResult damaged = plain;
    fonttest::PutU32(damaged.font, fonttest::TableSpan(damaged.font, "EBLC").first + at, 0xFFFFFFF0u);
    const fonttest::SubsetResult r = Compact(damaged);
    EXPECT_EQ(r.code, 0) << at;
    const auto t = fonttest::Tables(r.font);
    EXPECT_EQ(t.count("EBLC") + t.count("EBDT"), 0u) << at;
    EXPECT_EQ(t.count("glyf"), 1u) << at;
  }
}

// Composite glyphs that name each other (a loop) or a glyph beyond the font are renumbered
// without following them.
TEST(Compact, CompositeLoopsAreRenumberedNotFollowed) {
  VEK_REQUIRE_FIXTURE(path, "font-device-tables.ttf");
  const std::vector<uint8_t> source = vektest::ReadFile(path);
  const fonttest::SubsetResult plain = Subset(source, u"\u00C1\uE000");
  ASSERT_EQ(plain.code, 0);
  std::vector<uint8_t> font = plain.font;
  // Glyph Bcomp's first component becomes itself, Aacute's a glyph beyond the font.
  const auto loca = fonttest::TableSpan(font, "loca"), glyfSpan = fonttest::TableSpan(font, "glyf");
  const uint16_t n = static_cast<uint16_t>(plain.keep.size());
  auto glyphAt = [&](uint16_t g) { return glyfSpan.first + 2u * GetU16(font, loca.first + 2 * g); };
  fonttest::PutU16(font, glyphAt(n - 1) + 12, n - 1);
  fonttest::PutU16(font, glyphAt(n - 2) + 12, 0xFFF0);
  uint32_t length = static_cast<uint32_t>(font.size());
  ASSERT_EQ(SfntCompactGlyphs(font.data(), &length, plain.keep.data(), 0, n), 0);
  font.resize(length);
  const auto t = fonttest::Tables(font);
  EXPECT_EQ(GetU16(t.at("maxp"), 4), std::count_if(plain.keep.begin(), plain.keep.end(),
                                                    [](uint8_t k) { return k != 0; }));
}

// A cmap whose format-4 subtable is dozens of segments over the whole basic plane: each
// code is taken once, from the first segment that covers it (the one a reader's search
// finds), so the compactor neither repeats the codes once per segment nor maps them
// by a later segment.
TEST(Compact, OverlappingCmapSegmentsGiveEachCodeOnce) {
  VEK_REQUIRE_FIXTURE(path, "font-DejaVuSans.ttf");
  const std::vector<uint8_t> source = vektest::ReadFile(path);
  fonttest::SubsetResult plain = Subset(source, u"AVLTO");
  ASSERT_EQ(plain.code, 0);
  // The plain subset's cmap, written over in place: one (3, 1) record, then segments
  // 0..0xFFFE; the first maps each code onto the glyph of its own number, the later ones
  // onto other glyphs.
  const auto span = fonttest::TableSpan(plain.font, "cmap");
  const uint32_t segs = std::min<uint32_t>((span.second - 12 - 16) / 8, 8000);
  ASSERT_GT(segs, 50u);
  std::vector<uint8_t>& f = plain.font;
  const size_t c = span.first, sub = c + 12;
  std::fill(f.begin() + static_cast<long>(c), f.begin() + static_cast<long>(c + span.second), 0);
  fonttest::PutU16(f, c + 2, 1);
  fonttest::PutU16(f, c + 4, 3);
  fonttest::PutU16(f, c + 6, 1);
  fonttest::PutU32(f, c + 8, 12);
  fonttest::PutU16(f, sub, 4);
  fonttest::PutU16(f, sub + 2, static_cast<uint16_t>(std::min<uint32_t>(16 + 8 * segs, 0xFFFF)));
  fonttest::PutU16(f, sub + 6, static_cast<uint16_t>(2 * segs));
  const size_t ends = sub + 14, starts = ends + 2 + 2 * segs, deltas = starts + 2 * segs;
  for (uint32_t i = 0; i < segs; ++i) {
    const bool last = i + 1 == segs;
    fonttest::PutU16(f, ends + 2 * i, last ? 0xFFFF : 0xFFFE);
    fonttest::PutU16(f, starts + 2 * i, last ? 0xFFFF : 0);
    fonttest::PutU16(f, deltas + 2 * i, last ? 1 : static_cast<uint16_t>(i));
  }
  const fonttest::SubsetResult r = Compact(plain);
  ASSERT_EQ(r.code, 0);
  // Each kept glyph g (other than 0) is reached from code g, under its new number.
  const std::vector<uint8_t> cmap = fonttest::Tables(r.font)["cmap"];
  ASSERT_EQ(GetU16(cmap, 2), 1u);
  const size_t out = GetU32(cmap, 8);
  ASSERT_EQ(GetU16(cmap, out), 4u);
  const uint32_t n = GetU16(cmap, out + 6) / 2;
  const size_t e = out + 14, st = e + 2 + 2 * n, d = st + 2 * n;
  uint16_t next = 0;
  uint32_t checked = 0;
  for (uint32_t g = 0; g < plain.keep.size(); ++g) {
    if (!plain.keep[g]) continue;
    const uint16_t now = next++;
    if (g == 0) continue;
    uint32_t i = 0;
    while (i < n && GetU16(cmap, e + 2 * i) < g) ++i;
    ASSERT_LT(i, n) << g;
    ASSERT_LE(GetU16(cmap, st + 2 * i), g) << g;
    EXPECT_EQ(static_cast<uint16_t>(g + GetU16(cmap, d + 2 * i)), now) << "glyph " << g;
    ++checked;
  }
  EXPECT_GT(checked, 4u);
}

}  // namespace
