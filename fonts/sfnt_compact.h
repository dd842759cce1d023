// The glyph compactor: renumbers the kept glyphs of a font that the subsetter cut down in
// its plain format (dropped glyphs empty but still numbered) densely, in source order, and
// writes the font back into its buffer with a fresh table directory and checksums.
#pragma once

#include <cstdint>

#include "fonts/sfnt_handles.h"

enum : int16_t {
  SFNT_COMPACT_ERR_EBLC = 17702,
};

// keep: one byte per source glyph (glyphCount of them, non-zero kept), as SfntSubset returns
// it; glyphCount must equal the font's maxp numGlyphs. The result is written over font when
// it is no longer than *fontLength, which then becomes its length; on any failure the font
// and *fontLength are left as they were. Returns 0, MEM_ERR_HANDLE (a required table is
// missing, memory ran out), MEM_ERR_SIZE (a table is shorter than its counts say, the
// result would not fit, the format-4 map would need more than 8,191 segments).
int16_t SfntCompactGlyphs(uint8_t* font, uint32_t* fontLength, const uint8_t* keep,
                          uint16_t charCount, uint16_t glyphCount);
