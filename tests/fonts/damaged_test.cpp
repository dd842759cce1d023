// Damaged fonts give the subsetter's error codes; composites that loop or lie about their
// counts, character-map groups that span everything, and buffers that belong to the caller.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "fonts/sfnt.h"
#include "tests/fonts/font_test_util.h"
#include "tests/support/fixtures.h"

namespace {

using fonttest::GetU16;
using fonttest::GetU32;
using fonttest::PutU16;
using fonttest::PutU32;
using fonttest::Subset;

// An absent font gives an empty vector rather than a failure, so each caller checks empty() and
// skips its test.
std::vector<uint8_t> Fixture(const std::string& name) {
  const std::string path = vektest::FixturePath(name);
  if (!vektest::FileExists(path)) return {};
  return vektest::ReadFile(path);
}

// Offset of glyph g in the file (short or long loca).
uint32_t GlyphOffset(const std::vector<uint8_t>& f, uint16_t g) {
  // The first of TableSpan is the table's offset in the file, so the entries read below are file
  // positions.
  const uint32_t head = fonttest::TableSpan(f, "head").first, loca = fonttest::TableSpan(f, "loca").first;
  const uint32_t glyf = fonttest::TableSpan(f, "glyf").first;
  // The field at head + 50 is zero for a short loca, whose 16-bit entries hold half the byte
  // offset: an entry of 30 means byte 60 of glyf. A long loca holds the byte offset itself in 32
  // bits.
  return glyf + (GetU16(f, head + 50) ? GetU32(f, loca + 4 * g) : 2u * GetU16(f, loca + 2 * g));
}

// Entry g of loca (a byte offset into glyf), and setting it.
uint32_t Loca(const std::vector<uint8_t>& f, uint16_t g) {
  const uint32_t head = fonttest::TableSpan(f, "head").first, loca = fonttest::TableSpan(f, "loca").first;
  return GetU16(f, head + 50) ? GetU32(f, loca + 4 * g) : 2u * GetU16(f, loca + 2 * g);
}
// Entry g is both the start of glyph g and the end of glyph g - 1, so one write changes the length
// of two neighbours.
void SetLoca(std::vector<uint8_t>& f, uint16_t g, uint32_t offset) {
  const uint32_t head = fonttest::TableSpan(f, "head").first, loca = fonttest::TableSpan(f, "loca").first;
  if (GetU16(f, head + 50)) {
    PutU32(f, loca + 4 * g, offset);
  } else {
    // A short entry stores offset / 2, so the offset must be even and below 0x20000. That is why
    // the short-loca case below moves an entry by 2.
    PutU16(f, loca + 2 * g, static_cast<uint16_t>(offset / 2));
  }
}

// The first subtable of GSUB lookup `index`.
uint32_t GsubSubtable(const std::vector<uint8_t>& f, uint16_t index) {
  // Each offset in GSUB is relative to the structure that holds it: the lookup list to the table,
  // a lookup to the list, a subtable to its lookup. Adding them in any other way lands in
  // unrelated bytes.
  const uint32_t gsub = fonttest::TableSpan(f, "GSUB").first;
  const uint32_t list = gsub + GetU16(f, gsub + 8);
  const uint32_t lookup = list + GetU16(f, list + 2 + 2 * index);
  return lookup + GetU16(f, lookup + 6);
}

// Offset of the subtable of (platform, encoding) in the cmap.
uint32_t CmapSubtable(const std::vector<uint8_t>& f, uint16_t platform, uint16_t encoding) {
  const uint32_t cmap = fonttest::TableSpan(f, "cmap").first;
  for (uint32_t i = 0; i < GetU16(f, cmap + 2); ++i) {
    // Records are 8 bytes after a 4-byte header: platform, encoding, then a 32-bit offset counted
    // from the start of cmap.
    const uint32_t rec = cmap + 4 + 8 * i;
    if (GetU16(f, rec) == platform && GetU16(f, rec + 2) == encoding) return cmap + GetU32(f, rec + 4);
  }
  // 0 can stand for "not found" because the file's own header lies there, never a subtable.
  return 0;
}

// Every row copies a sound font, breaks one structure in the copy and names the code expected from
// the subsetter. The composite rows write at glyph + 12: 10 bytes of glyph header, 2 of component
// flags, then the component's glyph index.
TEST(DamagedFont, BrokenStructuresGiveTheirCodes) {
  const std::vector<uint8_t> plain = Fixture("font-synthetic-plain.ttf");
  const std::vector<uint8_t> dejavu = Fixture("font-DejaVuSans.ttf");
  if (plain.empty() || dejavu.empty()) GTEST_SKIP() << "font fixtures not made";
  struct Case {
    const char* what;
    const std::vector<uint8_t>* font;
    void (*damage)(std::vector<uint8_t>&);
    uint16_t code;
  } cases[] = {
      {"format-4 segment with startCode above endCode", &dejavu,
       [](std::vector<uint8_t>& f) {
         const uint32_t sub = CmapSubtable(f, 3, 1);
         const uint16_t segX2 = GetU16(f, sub + 6);
         // In format 4 the end codes start at 14 and the start codes at 16 + segX2, past a 2-byte
         // pad. The first segment's start becomes its end plus one, so the segment is inverted by
         // a single code.
         PutU16(f, sub + 16 + segX2, GetU16(f, sub + 14) + 1);
       },
       SFNT_ERR_BAD_CMAP},
      {"coverage table of format 3", &plain,
       [](std::vector<uint8_t>& f) {
         const uint32_t st = GsubSubtable(f, 0);
         // The coverage offset is the second field of the subtable and counts from the subtable.
         // Only coverage formats 1 and 2 exist, so 3 has to be refused.
         PutU16(f, st + GetU16(f, st + 2), 3);
       },
       SFNT_ERR_COVERAGE_FORMAT},
      {"single substitution of format 3", &plain,
       [](std::vector<uint8_t>& f) {
         for (uint16_t i = 0; i < 2; ++i) {
           const uint32_t gsub = fonttest::TableSpan(f, "GSUB").first;
           const uint32_t list = gsub + GetU16(f, gsub + 8);
           const uint32_t lookup = list + GetU16(f, list + 2 + 2 * i);
           // Lookup type 1 is single substitution. Lookups of another type stay as they are, so
           // the error can only come from the substitution format.
           if (GetU16(f, lookup) == 1) PutU16(f, lookup + GetU16(f, lookup + 6), 3);
         }
       },
       SFNT_ERR_SUBST_FORMAT},
      {"glyph with -2 contours", &plain,
       [](std::vector<uint8_t>& f) { PutU16(f, GlyphOffset(f, 4), 0xFFFE); }, SFNT_ERR_BAD_GLYPH},
      {"composite that contains itself", &plain,
       [](std::vector<uint8_t>& f) { PutU16(f, GlyphOffset(f, 5) + 12, 5); }, SFNT_ERR_COMPONENTS},
      {"composite loop through two glyphs", &plain,
       [](std::vector<uint8_t>& f) { PutU16(f, GlyphOffset(f, 5) + 12, 6); }, SFNT_ERR_COMPONENTS},
      {"component beyond the last glyph (not there: drawn without it)", &plain,
       [](std::vector<uint8_t>& f) { PutU16(f, GlyphOffset(f, 5) + 12, 40000); }, 0},
      {"no Windows character map", &plain,
       [](std::vector<uint8_t>& f) {
         const uint32_t cmap = fonttest::TableSpan(f, "cmap").first;
         // Every record of platform 3 is renumbered, since one left over would still serve as a
         // Windows map. The subtables themselves stay intact.
         for (uint32_t i = 0; i < GetU16(f, cmap + 2); ++i)
           if (GetU16(f, cmap + 4 + 8 * i) == 3) PutU16(f, cmap + 4 + 8 * i, 2);
       },
       SFNT_ERR_TABLE_MISSING},
      {"no glyphs", &plain,
       [](std::vector<uint8_t>& f) { PutU16(f, fonttest::TableSpan(f, "maxp").first + 4, 0); },
       SFNT_ERR_NO_GLYPHS},
      {"no head", &plain,
       [](std::vector<uint8_t>& f) {
         const uint32_t n = GetU16(f, 4);
         // Renaming the tag in the 16-byte directory record hides the table without moving any
         // other offset.
         for (uint32_t i = 0; i < n; ++i)
           if (std::memcmp(&f[12 + 16 * i], "head", 4) == 0) std::memcpy(&f[12 + 16 * i], "hexd", 4);
       },
       SFNT_ERR_NO_HEAD},
      {"glyf table reaching past the end of the file", &dejavu,
       [](std::vector<uint8_t>& f) {
         // The last field of a directory record, at + 12, is the table's length. It is raised to
         // 0x7FFFFFFF so that the glyph end written below, 0x7FFFFFF0, still lies inside the
         // length glyf claims and only the file's real end is overrun.
         const uint32_t n = GetU16(f, 4);
         for (uint32_t i = 0; i < n; ++i)
           if (std::memcmp(&f[12 + 16 * i], "glyf", 4) == 0) PutU32(f, 12 + 16 * i + 12, 0x7FFFFFFF);
         const uint32_t loca = fonttest::TableSpan(f, "loca").first;
         PutU32(f, loca + 4 * 36 + 4, 0x7FFFFFF0);  // glyph 'A' now ends far beyond
       },
       SFNT_ERR_READ_BOUNDS},
      // A cut of these would hold a loca without the outlines it points at.
      {"loca running backwards", &dejavu,
       [](std::vector<uint8_t>& f) { SetLoca(f, 3, Loca(f, 4) + 4); }, SFNT_ERR_LOCA_READ},
      {"loca running backwards (short loca)", &plain,
       [](std::vector<uint8_t>& f) { SetLoca(f, 3, Loca(f, 4) + 2); }, SFNT_ERR_LOCA_READ},
      {"loca ending past glyf", &dejavu,
       [](std::vector<uint8_t>& f) {
         // loca has one entry more than there are glyphs. Entry n closes the last glyph, so moving
         // it 4 bytes past the length of glyf leaves all other glyphs alone.
         const uint16_t n = GetU16(f, fonttest::TableSpan(f, "maxp").first + 4);
         SetLoca(f, n, fonttest::TableSpan(f, "glyf").second + 4);
       },
       SFNT_ERR_LOCA_READ},
      {"a table past the end of the file", &plain,
       [](std::vector<uint8_t>& f) {
         // No outline depends on post, yet its false length must still fail the whole subset.
         for (uint32_t i = 0; i < GetU16(f, 4); ++i)
           if (std::memcmp(&f[12 + 16 * i], "post", 4) == 0) PutU32(f, 12 + 16 * i + 12, 0x10000000);
       },
       SFNT_ERR_READ_BOUNDS},
      {"an outline shorter than its header", &dejavu,
       [](std::vector<uint8_t>& f) { SetLoca(f, 4, Loca(f, 3) + 4); }, SFNT_ERR_BAD_GLYPH},
  };
  for (const Case& c : cases) {
    // The damage goes into a fresh copy, because the rows share the two source fonts.
    std::vector<uint8_t> f = *c.font;
    c.damage(f);
    EXPECT_EQ(Subset(f, u"ABCDfi", 0, 0).code, c.code) << c.what;
    // The check the muxer makes before it attaches a font whole agrees.
    if (c.code == SFNT_ERR_LOCA_READ || c.code == SFNT_ERR_READ_BOUNDS ||
        c.code == SFNT_ERR_COMPONENTS) {
      // Only these three codes are compared. The other rows, among them the one that expects 0,
      // say nothing about what the structure check returns.
      EXPECT_EQ(SfntCheckFont(f.data(), static_cast<uint32_t>(f.size())), c.code) << c.what;
    }
  }
}

// Sound fonts pass the structure check whole.
TEST(DamagedFont, SoundFontsHoldTogether) {
  for (const char* name : {"font-synthetic-plain.ttf", "font-DejaVuSans.ttf",
                           "font-LiberationSans-Regular.ttf", "font-DejaVuSerif.ttf"}) {
    const std::vector<uint8_t> f = Fixture(name);
    if (f.empty()) GTEST_SKIP() << "font fixtures not made";
    EXPECT_EQ(SfntCheckFont(f.data(), static_cast<uint32_t>(f.size())), 0) << name;
  }
  // 3000 bytes of value 5 form no valid header. Any nonzero code will do.
  const std::vector<uint8_t> junk(3000, 5);
  EXPECT_NE(SfntCheckFont(junk.data(), static_cast<uint32_t>(junk.size())), 0);
}

TEST(DamagedFont, TruncatedFontsFailCleanly) {
  for (const char* name : {"font-synthetic-plain.ttf", "font-LiberationSans-Regular.ttf"}) {
    const std::vector<uint8_t> font = Fixture(name);
    if (font.empty()) GTEST_SKIP() << "font fixtures not made";
    // Cut in the middle of every table in turn.
    for (const auto& [tag, bytes] : fonttest::Tables(font)) {
      const uint32_t off = fonttest::TableSpan(font, tag).first;
      // Half of a table shorter than 2 bytes is nothing, so the cut would fall on its edge and not
      // inside it.
      if (bytes.size() < 2) continue;
      // The cut also drops every table stored after this one, while the directory at the front
      // still lists them. Which table is missed first depends on the file's layout, hence the set
      // of accepted codes below; success is not among them.
      std::vector<uint8_t> cut(font.begin(), font.begin() + off + bytes.size() / 2);
      const uint16_t code = Subset(cut, u"ABCDfi\u00C4", 0, 0).code;
      // Tables read in full (the rest are only copied when they are whole).
      EXPECT_TRUE(code == SFNT_ERR_READ_BOUNDS || code == SFNT_ERR_TABLE_MISSING ||
                  code == SFNT_ERR_LOCA_READ || code == SFNT_ERR_NO_MAXP || code == SFNT_ERR_NO_HEAD ||
                  code == SFNT_ERR_NO_GLYPHS || code == SFNT_ERR_BAD_CMAP)
          << name << " cut in " << tag << ": " << code;
    }
  }
}

TEST(DamagedFont, ComponentsSurviveMaxpThatCountsNone) {
  // maxComponentElements and maxComponentDepth 0: the component list must not be sized by
  // them, or the accents of composite glyphs would be lost.
  const std::string path = vektest::FixturePath("font-synthetic-plain.ttf");
  if (!vektest::FileExists(path)) GTEST_SKIP();
  std::vector<uint8_t> f = vektest::ReadFile(path);
  const uint32_t maxp = fonttest::TableSpan(f, "maxp").first;
  // These are the maxComponentElements and maxComponentDepth fields of maxp, in that order.
  PutU16(f, maxp + 28, 0);
  PutU16(f, maxp + 30, 0);
  const fonttest::SubsetResult r = Subset(f, u"D", 0, 0);
  ASSERT_EQ(r.code, 0);
  // The text asks for D alone; the other glyphs must be reached by following references, with no
  // help from the zeroed limits.
  for (uint16_t g : {4, 5, 6, 7, 8, 9}) EXPECT_NE(r.keep[g], 0) << g;
  // The output's maxp has to be counted afresh from the kept glyphs: copying the source would give
  // 0 in both fields.
  const std::vector<uint8_t> out = fonttest::Tables(r.font).at("maxp");
  EXPECT_EQ(GetU16(out, 28), 3);  // D: C, A, A
  EXPECT_EQ(GetU16(out, 30), 3);  // D > C > B > A
  for (const std::string& d : fonttest::RenderDifferences(f, r, 0, u"D")) ADD_FAILURE() << d;
}

TEST(DamagedFont, CmapGroupSpanningEveryCodeIsClamped) {
  const std::vector<uint8_t> plain = Fixture("font-synthetic-plain.ttf");
  if (plain.empty()) GTEST_SKIP();
  std::vector<uint8_t> f = plain;
  const uint32_t sub = CmapSubtable(f, 3, 10);
  // Stop here if the subtable is missing: with sub at 0 the writes below would hit the file
  // header.
  ASSERT_NE(sub, 0u);
  const uint32_t groups = GetU32(f, sub + 12);
  // The smile's group (the last one) now claims every code up to 0xFFFFFFFF, and a first
  // group claims everything from 0.
  PutU32(f, sub + 16 + 12 * (groups - 1) + 4, 0xFFFFFFFFu);
  // Only the start code of the first group changes; its end code stays, so it now runs from 0 to
  // its old end.
  PutU32(f, sub + 16, 0);
  const fonttest::SubsetResult r = Subset(f, u"\U0001F600A", 0, 0, 10);
  ASSERT_EQ(r.code, 0);
  // The rebuilt (3,10) subtable holds only kept glyphs, each once.
  const uint32_t out = CmapSubtable(r.font, 3, 10);
  ASSERT_NE(out, 0u);
  std::set<uint32_t> glyphs;
  for (uint32_t i = 0; i < GetU32(r.font, out + 12); ++i) {
    const uint32_t at = out + 16 + 12 * i;
    const uint32_t first = GetU32(r.font, at), last = GetU32(r.font, at + 4), glyph = GetU32(r.font, at + 8);
    // The subtraction is unsigned, so a reversed group wraps to a huge number and fails too. The
    // limit also keeps the loop below to 17 steps per group.
    ASSERT_LE(last - first, 16u);
    for (uint32_t c = first; c <= last; ++c) {
      // A group maps its codes onto consecutive glyphs: code first + 2 gives glyph + 2. at()
      // throws on an index outside keep instead of reading past it.
      EXPECT_NE(r.keep.at(glyph + c - first), 0);
      // The set holds character codes, so the insert fails when two groups of the output cover the
      // same code.
      EXPECT_TRUE(glyphs.insert(c).second);
    }
  }
  EXPECT_TRUE(glyphs.count(0x1F600));
}

TEST(DamagedFont, OverlappingCmapSegmentsAreWalkedOnce) {
  std::vector<uint8_t> f = Fixture("font-DejaVuSans.ttf");
  if (f.empty()) GTEST_SKIP();
  // Every segment of the (3,1) subtable but the last now covers 0..0xFFFE: walking them
  // code by code would take billions of steps.
  const uint32_t sub = CmapSubtable(f, 3, 1);
  const uint32_t segs = GetU16(f, sub + 6) / 2;
  // The last segment is left alone, since format 4 must end with the one that closes the table at
  // 0xFFFF.
  for (uint32_t i = 0; i + 1 < segs; ++i) {
    PutU16(f, sub + 14 + 2 * i, 0xFFFE);
    PutU16(f, sub + 16 + 2 * segs + 2 * i, 0);
  }
  const fonttest::SubsetResult r = Subset(f, u"Abc", 0, 0);
  ASSERT_EQ(r.code, 0);
  // Each code is mapped once in the rebuilt subtable: the first segment decides.
  const uint32_t out = CmapSubtable(r.font, 3, 1);
  ASSERT_NE(out, 0u);
  // The field at + 2 is the subtable's length. Mapping codes again for each overlapping segment
  // would swell it beyond the source's.
  EXPECT_LE(GetU16(r.font, out + 2), GetU16(f, sub + 2));
}

TEST(SubsetResult, LargerThanTheSourceFails) {
  std::vector<uint8_t> f = Fixture("font-synthetic-plain.ttf");
  if (f.empty()) GTEST_SKIP();
  // Glyph names already gone (post 3.0) and every glyph kept: the compact format only adds
  // its 'dttf' table.
  PutU32(f, fonttest::TableSpan(f, "post").first, 0x00030000);
  std::vector<uint16_t> all;
  for (uint16_t g = 0; g < 17; ++g) all.push_back(g);
  // The same glyphs in the plain format succeed, which shows that the failure below comes from the
  // compact format alone.
  EXPECT_EQ(fonttest::SubsetGlyphs(f, all, SFNT_SUBSET_PLAIN).code, 0);
  EXPECT_EQ(fonttest::SubsetGlyphs(f, all, SFNT_SUBSET_COMPACT).code, SFNT_ERR_NOT_SMALLER);
}

// An allocator that knows every block it handed out.
struct Tracker {
  // The callbacks are static functions, so their state is shared by all tests that use them; each
  // case clears it before it calls the subsetter.
  static std::set<void*>& Live() {
    static std::set<void*> live;
    return live;
  }
  static int& Foreign() {
    static int n = 0;
    return n;
  }
  static void* Realloc(void* p, size_t n) {
    // A null pointer is a plain allocation and is not counted. Any other pointer must leave the
    // set before the call, because the block may move and its old address may be handed out again.
    if (p && !Live().erase(p)) ++Foreign();
    void* q = realloc(p, n);
    Live().insert(q);
    return q;
  }
  static void Free(void* p) {
    // Null is never a live block here, so freeing null counts as foreign as well.
    if (!Live().erase(p)) ++Foreign();
    free(p);
  }
};

TEST(SubsetBuffers, CallerMemoryIsNeverReallocatedOrFreed) {
  const std::vector<uint8_t> font = Fixture("font-DejaVuSans.ttf");
  if (font.empty()) GTEST_SKIP();
  const std::u16string text = u"Буфер buffer";
  const std::vector<uint16_t> list(text.begin(), text.end());
  // This run gives the exact output length, from which the cases take their sizes: if it were 5000
  // bytes, a buffer of 5000 must work and one of 4999 must fail.
  const fonttest::SubsetResult ref = Subset(font, text, 0, 0);
  ASSERT_EQ(ref.code, 0);
  struct Case {
    uint32_t callerSize;  // 0: no caller buffer
    bool withFree;
    uint16_t code;
  } cases[] = {{0, true, 0},
               {static_cast<uint32_t>(ref.font.size()), true, 0},
               {static_cast<uint32_t>(ref.font.size()) - 1, true, SFNT_ERR_WRITE_BOUNDS},
               {static_cast<uint32_t>(ref.font.size()) * 2, false, 0},
               {1000, false, SFNT_ERR_WRITE_BOUNDS}};
  for (const Case& c : cases) {
    Tracker::Live().clear();
    Tracker::Foreign() = 0;
    // One byte more than the subsetter is told about serves as a guard: it must still be 0xEE
    // afterwards.
    std::vector<uint8_t> mine(c.callerSize + 1, 0xEE);
    uint8_t* buf = c.callerSize ? mine.data() : nullptr;
    // length starts at 99 so that the 0 expected after a failure proves the call wrote it.
    uint32_t size = c.callerSize, length = 99;
    uint8_t* keep = nullptr;
    uint16_t count = 0;
    const uint16_t code =
        SfntSubset(font.data(), static_cast<uint32_t>(font.size()), &buf, &size, &length, 0, 1033, 3,
                   0xFFFF, 0, list.data(), static_cast<uint16_t>(list.size()), Tracker::Realloc,
                   c.withFree ? Tracker::Free : nullptr, 0, 0, &keep, &count, 0);
    EXPECT_EQ(code, c.code) << c.callerSize;
    EXPECT_EQ(Tracker::Foreign(), 0) << "a block the subsetter does not own reached its callbacks";
    if (c.callerSize) {
      EXPECT_EQ(buf, mine.data());
      EXPECT_EQ(size, c.callerSize);
      EXPECT_EQ(mine.back(), 0xEE);
      // With a caller's buffer, no block from the callbacks may remain after the call, even when
      // no free callback was given.
      EXPECT_TRUE(Tracker::Live().empty());
    }
    if (code == 0) {
      ASSERT_EQ(length, ref.font.size());
      EXPECT_EQ(std::vector<uint8_t>(buf, buf + length), ref.font);
      EXPECT_EQ(std::vector<uint8_t>(keep, keep + count), ref.keep);
      // A buffer the subsetter allocated belongs to the caller on success. It goes back through
      // the tracker, or the check for live blocks below would fail.
      if (!c.callerSize) Tracker::Free(buf);
    } else {
      EXPECT_EQ(length, 0u);
      EXPECT_EQ(keep, nullptr);
    }
    EXPECT_TRUE(Tracker::Live().empty());
    // keep does not come from the tracked callbacks, as the empty set above shows while it is
    // still held, so plain free releases it. After a failure it is null, which free accepts.
    free(keep);
  }
}

TEST(SubsetBuffers, AFailureReleasesOrHandsBackTheWorkingBuffer) {
  std::vector<uint8_t> f = Fixture("font-synthetic-plain.ttf");
  if (f.empty()) GTEST_SKIP();
  // 0xFFFE reads as -2 contours; -1 would mark a composite.
  PutU16(f, GlyphOffset(f, 4), 0xFFFE);  // fails in the maxp rebuild, after allocation
  const uint16_t list[] = {'A'};
  for (bool withFree : {true, false}) {
    Tracker::Live().clear();
    uint8_t* buf = nullptr;
    uint32_t size = 0, length = 0;
    uint8_t* keep = nullptr;
    uint16_t count = 0;
    EXPECT_EQ(SfntSubset(f.data(), static_cast<uint32_t>(f.size()), &buf, &size, &length, 0, 0, 3,
                         0xFFFF, 0, list, 1, Tracker::Realloc, withFree ? Tracker::Free : nullptr, 0,
                         0, &keep, &count, 0),
              SFNT_ERR_BAD_GLYPH);
    if (withFree) {
      EXPECT_EQ(buf, nullptr);
      EXPECT_TRUE(Tracker::Live().empty());
    } else {
      // Without a free callback the subsetter cannot release its block, so it hands it back
      // through buf and size. It must be the only live block, and the caller frees it.
      ASSERT_NE(buf, nullptr);
      EXPECT_EQ(Tracker::Live(), std::set<void*>{buf});
      EXPECT_GT(size, 0u);
      Tracker::Free(buf);
    }
  }
}

TEST(SubsetArguments, EachMissingArgumentHasItsCode) {
  const uint8_t font[16] = {0, 1};
  uint8_t* buf = nullptr;
  uint32_t size = 0, length = 0;
  // All arguments but the six under test are fixed, and the glyph list is null with count 0.
  auto run = [&](const uint8_t* src, uint32_t n, uint8_t** b, uint32_t* s, uint32_t* l, uint16_t format) {
    return SfntSubset(src, n, b, s, l, format, 0, 3, 0xFFFF, 0, nullptr, 0, realloc, free, 0, 0,
                      nullptr, nullptr, 0);
  };
  EXPECT_EQ(run(nullptr, 16, &buf, &size, &length, 0), SFNT_ERR_NO_SOURCE);
  EXPECT_EQ(run(font, 0, &buf, &size, &length, 0), SFNT_ERR_NO_SOURCE_SIZE);
  EXPECT_EQ(run(font, 16, nullptr, &size, &length, 0), SFNT_ERR_NO_OUT_BUFFER);
  EXPECT_EQ(run(font, 16, &buf, nullptr, &length, 0), SFNT_ERR_NO_OUT_SIZE);
  EXPECT_EQ(run(font, 16, &buf, &size, nullptr, 0), SFNT_ERR_NO_OUT_LENGTH);
  EXPECT_EQ(run(font, 16, &buf, &size, &length, 3), SFNT_ERR_BAD_FORMAT);
  // Nothing is missing here, so the argument checks pass and the request for no glyphs is what
  // gets reported.
  EXPECT_EQ(run(font, 16, &buf, &size, &length, 0), SFNT_ERR_NO_GLYPHS);
}

}  // namespace
