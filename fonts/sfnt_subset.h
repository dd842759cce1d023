// Cutting a TrueType font down to the glyphs that a list of characters or glyph indices
// needs: the entry point, its subset formats, the keep map and the subsetter's error codes.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint16_t {
  SFNT_OK = 0,
  SFNT_ERR_GENERIC = 1000,
  SFNT_ERR_READ_BOUNDS = 1001,
  SFNT_ERR_WRITE_BOUNDS = 1002,
  SFNT_ERR_READ_RECORD = 1003,
  SFNT_ERR_WRITE_RECORD = 1004,
  SFNT_ERR_NO_MEMORY = 1005,
  SFNT_ERR_TABLE_MISSING = 1006,
  SFNT_ERR_NOT_SMALLER = 1007,
  SFNT_ERR_NO_GLYPHS = 1009,
  SFNT_ERR_DTTF_FORMAT = 1013,
  SFNT_ERR_NO_GLYF = 1031,
  SFNT_ERR_NO_HEAD = 1032,
  SFNT_ERR_NO_HHEA = 1033,
  SFNT_ERR_NO_LOCA = 1035,
  SFNT_ERR_NO_MAXP = 1036,
  SFNT_ERR_NO_NAME = 1037,
  SFNT_ERR_NO_VHEA = 1040,
  SFNT_ERR_NO_METRICS = 1043,
  SFNT_ERR_BAD_CMAP = 1060,
  SFNT_ERR_BAD_GLYPH = 1061,
  SFNT_ERR_HHEA_COPY = 1063,
  SFNT_ERR_LOCA_READ = 1065,
  SFNT_ERR_COMPONENTS = 1066,
  SFNT_ERR_EMPTY_NAME = 1067,
  SFNT_ERR_METRICS_COUNT = 1072,
  SFNT_ERR_COVERAGE_FORMAT = 1080,
  SFNT_ERR_SUBST_FORMAT = 1081,
  SFNT_ERR_BITMAP_INDEX = 1086,
  SFNT_ERR_VDMX = 1088,
  SFNT_ERR_NO_SOURCE = 1100,
  SFNT_ERR_NO_SOURCE_SIZE = 1101,
  SFNT_ERR_NO_OUT_BUFFER = 1102,
  SFNT_ERR_NO_OUT_SIZE = 1103,
  SFNT_ERR_NO_OUT_LENGTH = 1104,
  SFNT_ERR_BAD_FORMAT = 1105,
};

// Subset formats: 0 keeps the glyph numbering (dropped glyphs become empty); 1 numbers the
// kept glyphs densely in glyf, loca, hmtx, vmtx, hdmx, LTSH and maxp and lists their source
// indices in a 'dttf' table; 2 is format 1 with only the tables a rasteriser needs.
enum : uint16_t { SFNT_SUBSET_PLAIN = 0, SFNT_SUBSET_COMPACT = 1, SFNT_SUBSET_DELTA = 2 };
// keepList holds glyph indices with this listKind, UTF-16 code units with any other.
enum : uint16_t { SFNT_LIST_GLYPHS = 1 };
// layoutOption: the result carries no GPOS, GSUB, GDEF or JSTF table.
enum : uint16_t { SFNT_LAYOUT_DROP = 3 };

// The keep map: one byte per glyph of the source font, 0 for a dropped glyph, otherwise the
// closure round in which the glyph was reached (see SfntSubset).
typedef uint8_t* SfntKeepMap;

// Called with a null pointer to allocate, and with the current block to grow it.
typedef void* (*SfntReallocFn)(void* ptr, size_t newSize);
typedef void (*SfntFreeFn)(void* ptr);

// The keep map (one byte per glyph of the source, *outGlyphCount entries): 0 dropped,
// otherwise the closure round in which the glyph was reached (1: named directly, and glyphs
// 0, 1 and 2). It is allocated with the C heap (release it with free) and belongs to the
// caller after success.
//
// The output buffer. With *outBuffer null (or *outBufferSize 0) the subsetter allocates the
// result with reallocCallback(null, size), grows it through reallocCallback, and hands it
// back through *outBuffer / *outBufferSize; the caller owns it then. A buffer the caller
// passes in is never grown, moved or released: the font is built in a working buffer of the
// subsetter's own and copied into the caller's buffer when it fits (SFNT_ERR_WRITE_BOUNDS
// when it does not); without both callbacks it is built in the caller's buffer directly,
// without growth. On failure the subsetter releases its working buffer through
// freeCallback; without a freeCallback a working buffer it allocated is handed back through
// *outBuffer / *outBufferSize (with *outLength 0) for the caller to release.
uint16_t SfntSubset(const uint8_t* source, uint32_t sourceSize, uint8_t** outBuffer,
                    uint32_t* outBufferSize, uint32_t* outLength, uint16_t format,
                    uint16_t language, uint16_t platform, uint16_t encoding, uint16_t listKind,
                    const uint16_t* keepList, uint16_t keepCount, SfntReallocFn reallocCallback,
                    SfntFreeFn freeCallback, uint32_t sourceBase, uint32_t reserved,
                    SfntKeepMap* outKeepMap, uint16_t* outGlyphCount, uint16_t layoutOption);

// Whether a font's tables hold together as a TrueType font with outlines (see
// SfntCheckOutlines): 0, or the SFNT_ERR_ code of the first fault.
uint16_t SfntCheckFont(const uint8_t* source, uint32_t sourceSize);
// A short English text for an SFNT_ERR_ code, for messages.
const char* SfntErrorText(uint16_t code);
