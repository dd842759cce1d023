// Character-map subtables: building format 4 and 12 from code/glyph pairs, and looking
// codes up in loaded subtables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "fonts/sfnt.h"

namespace {

// Checks that code/glyph pairs packed into format 4 segments or format 12 groups come back out
// through the matching lookup, and that malformed cmaps are turned down. The build tests compare
// the produced segments, glyph array and header fields with hand-computed values, then release the
// builder's arrays with SfntFree. The finder and loader tests wrap raw subtable bytes in a minimal
// font made by CmapFont and read it through an SfntBuffer, which has to be initialised on those
// bytes first.
TEST(Cmap4Build, DeltaRunsAndGlyphArrayRuns) {
  struct Case {
    std::vector<SfntCodeGlyph16> pairs;
    std::vector<SfntCmap4Segment> segs;
    std::vector<uint16_t> array;
    uint16_t searchRange, entrySelector, rangeShift;
  } cases[] = {
      {{{0x41, 36}, {0x42, 37}, {0x43, 38}},
       {{0x43, 0x41, 0xFFE3, 0}, {0xFFFF, 0xFFFF, 1, 0}}, {}, 4, 1, 0},
      {{{0x41, 36}, {0x42, 40}}, {{0x42, 0x41, 0, 4}, {0xFFFF, 0xFFFF, 1, 0}}, {36, 40}, 4, 1, 0},
      {{{0x20, 3}, {0x41, 36}, {0x42, 40}, {0x50, 7}},
       {{0x20, 0x20, static_cast<uint16_t>(3 - 0x20), 0},
        {0x42, 0x41, 0, 6},
        {0x50, 0x50, static_cast<uint16_t>(7 - 0x50), 0},
        {0xFFFF, 0xFFFF, 1, 0}},
       {36, 40}, 8, 2, 0},
  };
  for (const Case& c : cases) {
    SfntCmap4Header h{};
    SfntCmap4Segment* segs = nullptr;
    uint16_t n = 0;
    uint16_t* array = nullptr;
    uint32_t arrayCount = 0;
    ASSERT_EQ(SfntBuildCmap4(&h, &segs, &n, &array, &arrayCount, c.pairs.data(),
                             static_cast<uint32_t>(c.pairs.size())), 0);
    // Must stop the test on a mismatch, because the loop below indexes the expected segments up to
    // n.
    ASSERT_EQ(n, c.segs.size());
    for (uint16_t i = 0; i < n; ++i) {
      EXPECT_EQ(segs[i].endCode, c.segs[i].endCode) << i;
      EXPECT_EQ(segs[i].startCode, c.segs[i].startCode) << i;
      // A run with consecutive glyphs needs only a delta: 36 - 0x41 is -29, stored modulo 65536 as
      // 0xFFE3.
      EXPECT_EQ(segs[i].idDelta, c.segs[i].idDelta) << i;
      // The offset counts bytes from the segment's own idRangeOffset word. In the third case
      // segment 1 of 4 has three words left to the end of that array, so 6 reaches the first glyph
      // array entry.
      EXPECT_EQ(segs[i].idRangeOffset, c.segs[i].idRangeOffset) << i;
    }
    EXPECT_EQ(std::vector<uint16_t>(array, array + arrayCount), c.array);
    EXPECT_EQ(h.searchRange, c.searchRange);
    EXPECT_EQ(h.entrySelector, c.entrySelector);
    EXPECT_EQ(h.rangeShift, c.rangeShift);
    // 16 is the 14-byte header plus the pad word between end and start codes; each segment adds
    // four 16-bit words.
    EXPECT_EQ(h.length, 16 + 8 * n + 2 * arrayCount);
    // Every pair comes back through the lookup, and nothing else does.
    for (const SfntCodeGlyph16& p : c.pairs)
      EXPECT_EQ(SfntLookupCmap4(p.code, segs, n, array, arrayCount), p.glyph);
    // 0xFFFF means unmapped. In the third case 0x30 lies in the gap between segments 0x20 and
    // 0x41..0x42.
    EXPECT_EQ(SfntLookupCmap4(0x30, segs, n, array, arrayCount), 0xFFFF);
    SfntFree(segs);
    SfntFree(array);
  }
}

TEST(Cmap4Lookup, RangeOffsetPastTheArrayMapsToNothing) {
  const SfntCmap4Segment segs[] = {{0x45, 0x41, 0, 4}, {0xFFFF, 0xFFFF, 1, 0}};
  const uint16_t array[] = {10, 0};
  EXPECT_EQ(SfntLookupCmap4(0x41, segs, 2, array, 2), 10);
  // The index is 4/2 - 2 + (0x42 - 0x41) = 1, a stored glyph 0, which is a different answer from
  // unmapped.
  EXPECT_EQ(SfntLookupCmap4(0x42, segs, 2, array, 2), 0);
  EXPECT_EQ(SfntLookupCmap4(0x43, segs, 2, array, 2), 0xFFFF);
}

TEST(Cmap12, LaterGroupWinsAndGroupsFollowConsecutiveGlyphs) {
  const SfntCmap12Group groups[] = {{0x100, 0x1FF, 10}, {0x180, 0x180, 500}};
  EXPECT_EQ(SfntLookupCmap12(0x180, groups, 2), 500u);
  // 0x181 is outside the one-code second group, so the first one answers: 10 + (0x181 - 0x100).
  EXPECT_EQ(SfntLookupCmap12(0x181, groups, 2), 10u + 0x81);
  EXPECT_EQ(SfntLookupCmap12(0x200, groups, 2), 0xFFFFFFFFu);
  const SfntCodeGlyph32 pairs[] = {{0x1F600, 20}, {0x1F601, 21}, {0x1F602, 22}, {0x1F604, 23}};
  SfntCmap12Header h{};
  SfntCmap12Group* g = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(SfntBuildCmap12(&h, &g, &n, pairs, 4), 0);
  // The missing code 0x1F603 splits the run although glyphs 22 and 23 are consecutive.
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(g[0].startCharCode, 0x1F600u);
  EXPECT_EQ(g[0].endCharCode, 0x1F602u);
  EXPECT_EQ(g[0].startGlyphID, 20u);
  EXPECT_EQ(h.length, 16u + 24u);
  SfntFree(g);
}

// A font holding only a cmap with the given encoding records and subtable bytes.
std::vector<uint8_t> CmapFont(const std::vector<std::pair<uint16_t, uint16_t>>& records,
                              const std::vector<uint8_t>& subtable, uint16_t numTables) {
  std::vector<uint8_t> f(12 + 16, 0);
  f[5] = 1;
  f[12] = 'c', f[13] = 'm', f[14] = 'a', f[15] = 'p';
  f[12 + 11] = 28;
  std::vector<uint8_t> cmap = {0, 0, static_cast<uint8_t>(numTables >> 8), static_cast<uint8_t>(numTables)};
  // Only the low byte of this offset is stored, which limits the helper to 31 records.
  const uint32_t sub = 4 + 8 * static_cast<uint32_t>(records.size());
  for (auto [p, e] : records)
    cmap.insert(cmap.end(), {0, static_cast<uint8_t>(p), 0, static_cast<uint8_t>(e), 0, 0, 0,
                             static_cast<uint8_t>(sub)});
  cmap.insert(cmap.end(), subtable.begin(), subtable.end());
  f[12 + 14] = static_cast<uint8_t>(cmap.size() >> 8);
  f[12 + 15] = static_cast<uint8_t>(cmap.size());
  f.insert(f.end(), cmap.begin(), cmap.end());
  return f;
}

TEST(CmapFind, EncodingWildcardTakesTheFirstRecordOfThePlatform) {
  const std::vector<uint8_t> f = CmapFont({{1, 0}, {3, 0}, {3, 1}}, {0, 6, 0, 10}, 3);
  SfntBuffer b;
  SfntBufferInitReader(&b, f.data(), static_cast<uint32_t>(f.size()));
  // A value no record uses, so the 0 expected below proves that enc was written.
  uint16_t enc = 99;
  EXPECT_NE(SfntFindCmapSubtable(&b, 3, 0xFFFF, &enc), 0u);
  EXPECT_EQ(enc, 0);
  EXPECT_NE(SfntFindCmapSubtable(&b, 3, 1, &enc), 0u);
  EXPECT_EQ(enc, 1);
  EXPECT_EQ(SfntFindCmapSubtable(&b, 0, 0xFFFF, &enc), 0u);
  const std::vector<uint8_t> g = CmapFont({{3, 1}}, {0, 6, 0, 10}, 0x8000);
  SfntBufferInitReader(&b, g.data(), static_cast<uint32_t>(g.size()));
  // The one real record matches, yet a declared count of 0x8000 runs past the table and nothing is
  // found.
  EXPECT_EQ(SfntFindCmapSubtable(&b, 3, 1, &enc), 0u);
}

TEST(CmapLoad, SegmentWithStartAboveEndIsRefused) {
  // One segment {end 0x41, start 0x42} and the closing one.
  const std::vector<uint8_t> sub = {0, 4, 0, 32, 0, 0, 0, 4, 0, 4, 0, 1, 0, 0,  // header
                                    0, 0x41, 0xFF, 0xFF, 0, 0,                 // ends, pad
                                    0, 0x42, 0xFF, 0xFF,                       // starts
                                    0, 0, 0, 1, 0, 0, 0, 0};                   // deltas, ranges
  const std::vector<uint8_t> f = CmapFont({{3, 1}}, sub, 1);
  SfntBuffer b;
  SfntBufferInitReader(&b, f.data(), static_cast<uint32_t>(f.size()));
  SfntCmap4Header h{};
  // A non-null marker that is never dereferenced: the null check below shows that a failed load
  // resets the pointer.
  SfntCmap4Segment* segs = reinterpret_cast<SfntCmap4Segment*>(1);
  uint16_t* array = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(SfntLoadCmap4(&b, 3, 1, nullptr, &h, &segs, &array, &len), SFNT_ERR_BAD_CMAP);
  EXPECT_EQ(segs, nullptr);
  EXPECT_EQ(SfntLoadCmap4(&b, 3, 0, nullptr, &h, &segs, &array, &len), SFNT_ERR_TABLE_MISSING);
}

}  // namespace
