// The layout closures on their own. BASE min/max: the reference glyphs of format-2
// coordinates, of the table's own and of each feature record, join the next round. GSUB
// substitutions: what a covered glyph of this round becomes joins the next round.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fonts/sfnt.h"
#include "fonts/sfnt_subset.h"

namespace {

void U16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// A base coordinate of format 1 (no glyph) or 2 (with a reference glyph).
void Coord(std::vector<uint8_t>& b, uint16_t format, uint16_t glyph) {
  U16(b, format);
  U16(b, 100);  // coordinate
  if (format == 2) {
    U16(b, glyph);
    U16(b, 0);  // contour point
  }
}

// At offset 4: minCoord (format 2, glyph 5), maxCoord (format 1), and two feature records:
// min (format 2, glyph 9) without max; min (format 2, glyph 300, past the glyph count) and
// max (format 2, glyph 3, kept already).
std::vector<uint8_t> MinMaxTable() {
  std::vector<uint8_t> b(4, 0xEE);
  U16(b, 22);
  U16(b, 30);
  U16(b, 2);
  b.insert(b.end(), {'k', 'e', 'r', 'n'});
  U16(b, 34);
  U16(b, 0);
  b.insert(b.end(), {'l', 'i', 'g', 'a'});
  U16(b, 42);
  U16(b, 50);
  Coord(b, 2, 5);
  Coord(b, 1, 0);
  Coord(b, 2, 9);
  Coord(b, 2, 300);
  Coord(b, 2, 3);
  return b;
}

TEST(SfntMinMaxClosure, ReferenceGlyphsOfFormatTwoCoordinatesJoinTheNextRound) {
  const std::vector<uint8_t> table = MinMaxTable();
  SfntBuffer b;
  SfntBufferInitReader(&b, table.data(), static_cast<uint32_t>(table.size()));
  std::vector<uint8_t> keep(20, 0);
  keep[3] = 1;
  const uint8_t round = 2;
  ASSERT_EQ(SfntMinMaxClosure(&b, 4, keep.data(), 20, round), 0);
  std::vector<uint8_t> want(20, 0);
  want[3] = 1;  // kept before: its round stays
  want[5] = round + 1;
  want[9] = round + 1;
  EXPECT_EQ(keep, want);
}

TEST(SfntMinMaxClosure, ACutTableIsAReadError) {
  std::vector<uint8_t> table = MinMaxTable();
  for (size_t cut : {size_t{6}, size_t{12}, size_t{20}, size_t{40}}) {
    SfntBuffer b;
    SfntBufferInitReader(&b, table.data(), static_cast<uint32_t>(cut));
    std::vector<uint8_t> keep(20, 0);
    EXPECT_EQ(SfntMinMaxClosure(&b, 4, keep.data(), 20, 0), SFNT_ERR_READ_BOUNDS) << cut;
  }
}

// A substitution subtable at offset 2 (bytes 0-1 unused), its coverage at subtable + 8: format
// 1 glyphs 4 and 6, or format 2 the range 4..6; then, for sequences, glyph lists at subtable +
// 20 ({2 glyphs: 11, 12}) and subtable + 26 ({1 glyph: 13}).
std::vector<uint8_t> SubstTable(uint16_t coverageFormat) {
  std::vector<uint8_t> b(10, 0);
  if (coverageFormat == 1) {
    U16(b, 1);
    U16(b, 2);
    U16(b, 4);
    U16(b, 6);
  } else {
    U16(b, coverageFormat);
    U16(b, 1);
    U16(b, 4);
    U16(b, 6);
    U16(b, 0);
  }
  b.resize(22, 0);
  U16(b, 2);
  U16(b, 11);
  U16(b, 12);
  U16(b, 1);
  U16(b, 13);
  return b;
}

TEST(SfntSubstClosure, CoveredGlyphsOfThisRoundMarkWhatTheyBecome) {
  const uint8_t round = 1;
  struct Case {
    const char* name;
    uint16_t coverageFormat, lookupType, format;
    std::vector<uint16_t> values;
    std::vector<uint16_t> marked;  // glyphs of round + 1 afterwards
  } cases[] = {
      // Glyphs 4 and 6 are of this round, 5 is not (format 2 covers it as well).
      {"single, delta", 1, 1, 1, {3}, {7, 9}},
      {"single, delta over a range", 2, 1, 1, {3}, {7, 9}},
      {"single, delta wrapping past 65535", 1, 1, 1, {65534}, {2}},
      {"single, by coverage index", 1, 1, 2, {15, 16}, {15, 16}},
      {"single, by coverage index over a range", 2, 1, 2, {15, 17, 16}, {15, 16}},
      {"sequences", 1, 2, 1, {20, 26}, {11, 12, 13}},
      {"alternates, one set empty", 1, 3, 1, {0, 26}, {13}},
  };
  for (const Case& k : cases) {
    const std::vector<uint8_t> table = SubstTable(k.coverageFormat);
    SfntBuffer b;
    SfntBufferInitReader(&b, table.data(), static_cast<uint32_t>(table.size()));
    std::vector<uint8_t> keep(20, 0);
    keep[4] = keep[6] = round;
    keep[5] = round - 1;
    ASSERT_EQ(SfntSubstClosure(&b, keep.data(), 20, round, 2, 8, k.values.data(),
                               static_cast<uint16_t>(k.values.size()), k.lookupType, k.format),
              0)
        << k.name;
    std::vector<uint8_t> want(20, 0);
    want[4] = want[6] = round;
    want[5] = round - 1;
    for (uint16_t g : k.marked) want[g] = round + 1;
    EXPECT_EQ(keep, want) << k.name;
  }
}

TEST(SfntSubstClosure, NoCoverageNothingAndAnUnknownCoverageFormatAnError) {
  const std::vector<uint8_t> table = SubstTable(3);
  SfntBuffer b;
  SfntBufferInitReader(&b, table.data(), static_cast<uint32_t>(table.size()));
  std::vector<uint8_t> keep(20, 1);
  const std::vector<uint8_t> before = keep;
  const uint16_t delta = 3;
  EXPECT_EQ(SfntSubstClosure(&b, keep.data(), 20, 1, 2, 8, &delta, 1, 1, 1), SFNT_ERR_COVERAGE_FORMAT);
  EXPECT_EQ(SfntSubstClosure(&b, keep.data(), 20, 1, 2, 0, &delta, 1, 1, 1), 0);
  EXPECT_EQ(SfntSubstClosure(&b, keep.data(), 20, 1, 2, 8, nullptr, 0, 1, 1), 0);
  EXPECT_EQ(keep, before);
}

}  // namespace
