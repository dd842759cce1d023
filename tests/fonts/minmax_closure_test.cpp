// The BASE min/max closure on its own: the reference glyphs of format-2 coordinates, of the
// table's own and of each feature record, join the next round; nothing else is marked.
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

}  // namespace
