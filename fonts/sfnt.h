// The TrueType (sfnt) subsetter: bounds-checked big-endian buffers, record descriptors, the
// table directory, character maps, glyph selection and closure, and the table rewriters.
// Plain C style: every routine returns a 16-bit status (0 or one of the SFNT_ERR_ codes of
// sfnt_subset.h) and never throws. All offsets are byte offsets into a buffer's data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fonts/sfnt_subset.h"

// ------------------------------------------------------------------------------ buffers

struct SfntBuffer;
typedef uint16_t (*SfntReadU8Fn)(const SfntBuffer* b, uint8_t* dst, uint32_t off);
typedef uint16_t (*SfntReadU16Fn)(const SfntBuffer* b, uint16_t* dst, uint32_t off);
typedef uint16_t (*SfntReadU32Fn)(const SfntBuffer* b, uint32_t* dst, uint32_t off);
typedef uint16_t (*SfntReadBytesFn)(const SfntBuffer* b, void* dst, uint32_t off, uint32_t len);
typedef uint16_t (*SfntWriteU8Fn)(SfntBuffer* b, uint8_t v, uint32_t off);
typedef uint16_t (*SfntWriteU16Fn)(SfntBuffer* b, uint16_t v, uint32_t off);
typedef uint16_t (*SfntWriteU32Fn)(SfntBuffer* b, uint32_t v, uint32_t off);
typedef uint16_t (*SfntWriteBytesFn)(SfntBuffer* b, const void* src, uint32_t off, uint32_t len);

// Readers and writers share this one type. The source font is passed around as const SfntBuffer*,
// which the write functions do not accept, because data itself is not const even when it was set
// from const bytes. A write may grow and move the bytes, so keep offsets across writes, not
// pointers into data.
struct SfntBuffer {
  uint8_t* data;        // null makes every access fail
  uint32_t size;        // valid bytes (capacity of a writer)
  uint32_t base;        // offset of the font's offset table inside data
  SfntReallocFn realloc;  // growth of a writer; null: cannot grow
  SfntReadU8Fn readU8;
  SfntReadU16Fn readU16;
  SfntReadU32Fn readU32;
  SfntReadBytesFn readBytes;
  SfntWriteU8Fn writeU8;
  SfntWriteU16Fn writeU16;
  SfntWriteU32Fn writeU32;
  SfntWriteBytesFn writeBytes;
};

void SfntBufferInitReader(SfntBuffer* b, const uint8_t* data, uint32_t size);
void SfntBufferInitWriter(SfntBuffer* b, uint8_t* data, uint32_t size, SfntReallocFn realloc);

uint16_t SfntReadU8(const SfntBuffer* b, uint8_t* dst, uint32_t off);
uint16_t SfntReadU16(const SfntBuffer* b, uint16_t* dst, uint32_t off);
uint16_t SfntReadU32(const SfntBuffer* b, uint32_t* dst, uint32_t off);
uint16_t SfntReadBytes(const SfntBuffer* b, void* dst, uint32_t off, uint32_t len);
uint16_t SfntWriteU8(SfntBuffer* b, uint8_t v, uint32_t off);
uint16_t SfntWriteU16(SfntBuffer* b, uint16_t v, uint32_t off);
uint16_t SfntWriteU32(SfntBuffer* b, uint32_t v, uint32_t off);
uint16_t SfntWriteBytes(SfntBuffer* b, const void* src, uint32_t off, uint32_t len);

// ------------------------------------------------------------------------ descriptors
// Byte 0: field count N; bytes 1..N: field codes (width 1, 2 or 4 in the low 3 bits,
// SFNT_FIELD_PAD: host-only padding, SFNT_FIELD_RAW: bytes without byte-order conversion).
typedef const uint8_t* SfntRecordDescriptor;
// The flags sit above the width bits, so one code can carry both: 0x24 & 7 gives a width of 4 and
// the 0x20 bit marks the bytes as raw. A flag below 0x08 would be read as part of the width.
enum : uint8_t { SFNT_FIELD_PAD = 0x10, SFNT_FIELD_RAW = 0x20 };

// nativeSize measures the host struct, while *consumed counts file bytes. The two differ where the
// descriptor has padding, so the next file offset has to come from *consumed and not from sizeof.
uint16_t SfntReadRecord(const SfntBuffer* b, void* native, uint16_t nativeSize,
                        SfntRecordDescriptor desc, uint32_t off, uint16_t* consumed);
uint16_t SfntWriteRecord(SfntBuffer* b, const void* native, uint16_t nativeSize,
                         SfntRecordDescriptor desc, uint32_t off, uint16_t* written);
uint16_t SfntRecordFileSize(SfntRecordDescriptor desc);
uint16_t SfntRecordNativeSize(SfntRecordDescriptor desc);

extern const uint8_t kSfntDescOffsetTable[];
extern const uint8_t kSfntDescDirEntry[];
extern const uint8_t kSfntDescDirEntryRaw[];
extern const uint8_t kSfntDescU32[];
extern const uint8_t kSfntDescU16[];
extern const uint8_t kSfntDescU8[];

#pragma pack(push, 1)
// The three search fields follow from numTables and must be recomputed with it. Ten tables give a
// searchRange of 8 * 16 = 128, an entrySelector of 3 and a rangeShift of 160 - 128 = 32.
struct SfntOffsetTable {
  uint32_t version;
  uint16_t numTables, searchRange, entrySelector, rangeShift;
};
struct SfntDirEntry {
  uint32_t tag, checksum, offset, length;
};
// Coordinates that are signed in the font are declared unsigned here, so a value has to be cast to
// int16_t before it is compared or calculated with: 0xFF38 in yMin is -200. The same goes for the
// signed metrics in the records below.
struct SfntHead {
  uint32_t version, fontRevision, checkSumAdjustment, magicNumber;
  uint16_t flags, unitsPerEm;
  uint32_t created[2], modified[2];
  uint16_t xMin, yMin, xMax, yMax, macStyle, lowestRecPPEM, fontDirectionHint,
      indexToLocFormat, glyphDataFormat;
};
// The metrics table that belongs to it has numberOfMetrics entries of 4 bytes, then a bare 2-byte
// bearing for each remaining glyph. With 100 glyphs and 60 metrics that is 240 + 80 = 320 bytes,
// so the count and that table must change together.
struct SfntHhea {  // also vhea; numberOfMetrics is numberOfHMetrics / numberOfVMetrics
  uint32_t version;
  uint16_t ascent, descent, lineGap, advanceMax, minLeadingBearing, minTrailingBearing,
      maxExtent, caretSlopeRise, caretSlopeRun, caretOffset, reserved[4], metricDataFormat,
      numberOfMetrics;
};
struct SfntMaxp {
  uint32_t version;
  uint16_t numGlyphs, maxPoints, maxContours, maxCompositePoints, maxCompositeContours,
      maxZones, maxTwilightPoints, maxStorage, maxFunctionDefs, maxInstructionDefs,
      maxStackElements, maxSizeOfInstructions, maxComponentElements, maxComponentDepth;
};
struct SfntPost {
  uint32_t version, italicAngle;
  uint16_t underlinePosition, underlineThickness;
  uint32_t isFixedPitch, minMemType42, maxMemType42, minMemType1, maxMemType1;
};
struct SfntOS2 {  // version 2 view; versions 0 and 1 fill the first 80 / 88 bytes
  uint16_t version, xAvgCharWidth, usWeightClass, usWidthClass, fsType, ySubscriptXSize,
      ySubscriptYSize, ySubscriptXOffset, ySubscriptYOffset, ySuperscriptXSize,
      ySuperscriptYSize, ySuperscriptXOffset, ySuperscriptYOffset, yStrikeoutSize,
      yStrikeoutPosition, sFamilyClass;
  uint8_t panose[10];
  // Exists in memory only. panose ends at byte 42 and these two bytes bring ulUnicodeRange to 44,
  // while in the file the ranges start at 42. From here on a field's offset in the struct is
  // therefore 2 more than its offset in the table.
  uint8_t pad[2];
  uint32_t ulUnicodeRange[4];
  uint8_t achVendID[4];
  uint16_t fsSelection, usFirstCharIndex, usLastCharIndex, sTypoAscender, sTypoDescender,
      sTypoLineGap, usWinAscent, usWinDescent;
  uint32_t ulCodePageRange1, ulCodePageRange2;
  uint16_t sxHeight, sCapHeight, usDefaultChar, usBreakChar, usMaxContext;
};
struct SfntHdmxHeader {
  uint16_t version, numRecords;
  uint32_t sizeDeviceRecord;
};
struct SfntLtshHeader {
  uint16_t version, numGlyphs;
};
#pragma pack(pop)
static_assert(sizeof(SfntOffsetTable) == 12 && sizeof(SfntDirEntry) == 16, "sfnt records");
static_assert(sizeof(SfntHead) == 54 && sizeof(SfntHhea) == 36 && sizeof(SfntMaxp) == 32,
              "sfnt records");
static_assert(sizeof(SfntPost) == 32 && sizeof(SfntOS2) == 98, "sfnt records");

// The ten values match the ten entries of kSfntStdRecords, from 0 for head to 9 for LTSH, so a new
// record has to take the same place in both. OS/2 has three places because its one tag covers
// records of three lengths.
enum SfntStdIndex : uint16_t {
  SFNT_STD_HEAD = 0, SFNT_STD_HHEA, SFNT_STD_VHEA, SFNT_STD_MAXP, SFNT_STD_POST,
  SFNT_STD_OS2_V0, SFNT_STD_OS2_V1, SFNT_STD_OS2_V2, SFNT_STD_HDMX, SFNT_STD_LTSH
};
struct SfntStdRecord {
  const char* tag;
  uint16_t nativeSize;
  SfntRecordDescriptor desc;
};
extern const SfntStdRecord kSfntStdRecords[10];

// native comes without a size, so it must have room for the whole record that index selects: 54
// bytes for SFNT_STD_HEAD, 98 for SFNT_STD_OS2_V2.
uint32_t SfntReadStdRecord(const SfntBuffer* b, void* native, uint16_t index);
uint32_t SfntReadHead(const SfntBuffer* b, SfntHead* r);
uint32_t SfntReadMaxp(const SfntBuffer* b, SfntMaxp* r);
uint32_t SfntReadPost(const SfntBuffer* b, SfntPost* r);
uint32_t SfntReadHdmxHeader(const SfntBuffer* b, SfntHdmxHeader* r);
uint32_t SfntReadLtshHeader(const SfntBuffer* b, SfntLtshHeader* r);
uint16_t SfntGetNumGlyphs(const SfntBuffer* b);
uint32_t SfntReadOS2(const SfntBuffer* b, SfntOS2* r);
uint32_t SfntReadOS2Short(const SfntBuffer* b, SfntOS2* r, uint8_t* version1);

// ------------------------------------------------------------------------------ helpers
uint16_t SfntMoveBytes(SfntBuffer* b, uint32_t dst, uint32_t src, uint32_t len);
uint16_t SfntCopyBytes(SfntBuffer* dst, const SfntBuffer* src, uint32_t dstOff, uint32_t srcOff,
                       uint32_t len);
uint32_t SfntAlign4(uint32_t v);
uint32_t SfntPadAfter(SfntBuffer* b, uint32_t start, uint32_t len);
// Returns the number of padding bytes, not the new offset. The bitmap code adds it to the offset
// it passed: 1002 gets 2 and becomes 1004.
uint32_t SfntPadTo4(SfntBuffer* b, uint32_t off);
uint16_t SfntTableChecksum(const SfntBuffer* b, uint32_t off, uint32_t len, uint32_t* sum);
uint32_t SfntFontChecksum(const SfntBuffer* b, uint32_t len);
uint16_t SfntUtf16ToCodePoints(const uint16_t* units, uint16_t count, uint32_t* out,
                               uint16_t capacity, uint16_t* outCount);
uint16_t SfntWidenList(const uint16_t* in, uint16_t count, uint32_t* out);
uint16_t SfntFloorLog2(uint16_t v);
void* SfntAlloc(size_t size);
void SfntFree(void* p);
void* SfntReallocOrAlloc(void* p, size_t oldSize, size_t newSize);

// ---------------------------------------------------------------------- table directory
constexpr uint32_t SFNT_TAG_DROPPED = 0x01010101u;

// Nonzero means found, the reverse of the status convention in which 0 is success. An entry can be
// found and still have offset 0, which the bitmap code treats like a missing table.
uint32_t SfntFindDirEntry(const SfntBuffer* b, const char* tag, SfntDirEntry* out);
uint32_t SfntTableOffset(const SfntBuffer* b, const char* tag);
uint32_t SfntTableLength(const SfntBuffer* b, const char* tag);
void SfntTagToString(uint32_t tag, char out[5]);
uint16_t SfntFinishTable(SfntBuffer* b, const char* tag, uint32_t len);
uint16_t SfntFinishTableAt(SfntBuffer* b, const char* tag, uint32_t len, uint32_t start);
// *end is the running end of the output and moves past the copy, so that tables are appended one
// after another. A caller that gives the copy up again has to save *end first and put it back.
uint16_t SfntCopyTable(SfntBuffer* out, const SfntBuffer* src, const char* tag, uint32_t* end);
uint32_t SfntDropTable(SfntBuffer* b, const char* tag);
void SfntSortEntriesByTag(SfntDirEntry* e, uint16_t n);
void SfntSortEntriesByOffset(SfntDirEntry* e, uint16_t n);
uint16_t SfntCompactDirectory(SfntBuffer* out, uint32_t* end);
// Has to follow the last change to any byte of the font: the adjustment is a constant minus the
// sum over the whole file with this field taken as 0, so a later write makes it stale.
void SfntSetChecksumAdjustment(SfntBuffer* b, uint32_t len);

// ----------------------------------------------------------------------- character maps
struct SfntCmapHeader {
  uint16_t format;
  uint32_t length;
};
// The file stores these as four parallel arrays; here the values of one segment are gathered. With
// idRangeOffset 0 the glyph is (code + idDelta) modulo 65536: an idDelta of 0xFFE2 (-30) maps code
// 65 to glyph 35. The last segment of a valid table ends at 0xFFFF.
struct SfntCmap4Segment {
  uint16_t endCode, startCode, idDelta, idRangeOffset;
};
struct SfntCmap12Group {
  uint32_t startCharCode, endCharCode, startGlyphID;
};
#pragma pack(push, 1)
// segCountX2 is twice the segment count and the search fields derive from it: 5 segments give 10,
// a searchRange of 8, an entrySelector of 2 and a rangeShift of 10 - 8 = 2.
struct SfntCmap4Header {
  uint16_t format, length, language, segCountX2, searchRange, entrySelector, rangeShift;
};
struct SfntCmap0 {
  uint16_t format, length, language;
  uint8_t glyphs[256];
};
struct SfntCmap6Header {
  uint16_t format, length, language, firstCode, entryCount;
};
struct SfntCmap12Header {
  uint16_t format, reserved;
  uint32_t length, language, nGroups;
};
#pragma pack(pop)

uint32_t SfntFindCmapSubtable(const SfntBuffer* b, uint16_t platform, uint16_t encoding,
                              uint16_t* encodingFound);
uint16_t SfntReadCmapSubtableHeader(const SfntBuffer* b, SfntCmapHeader* h, uint32_t off,
                                    uint16_t* headerSize);
uint16_t SfntLoadCmap0(const SfntBuffer* b, uint16_t platform, uint16_t encoding,
                       uint16_t* encodingFound, SfntCmap0* out);
uint16_t SfntLoadCmap4(const SfntBuffer* b, uint16_t platform, uint16_t encoding,
                       uint16_t* encodingFound, SfntCmap4Header* h, SfntCmap4Segment** segs,
                       uint16_t** glyphArray, uint32_t* glyphArrayLen);
uint16_t SfntLoadCmap6(const SfntBuffer* b, uint16_t platform, uint16_t encoding,
                       uint16_t* encodingFound, SfntCmap6Header* h, uint16_t** glyphs);
uint16_t SfntLoadCmap12(const SfntBuffer* b, uint32_t off, SfntCmap12Header* h,
                        SfntCmap12Group** groups);
// A nonzero idRangeOffset counts bytes from its own place in the file, so the array index is
// idRangeOffset / 2 + (code - startCode) - (segCount - segment). In segment 1 of 3, an offset of 4
// gives index 0 for the segment's first code. A font can make this index run past the array, hence
// glyphArrayLen.
uint16_t SfntLookupCmap4(uint16_t code, const SfntCmap4Segment* segs, uint16_t segCount,
                         const uint16_t* glyphArray, uint32_t glyphArrayLen);
uint32_t SfntLookupCmap12(uint32_t code, const SfntCmap12Group* groups, uint32_t nGroups);
// The glyphs that any Unicode subtable of the cmap (formats 0, 4, 6, 12, 13, and 14's variation
// sequences whose base character and selector are both listed) gives one of the listed codes;
// a subtable that cannot be read gives none. *glyphs is released with SfntFree.
uint16_t SfntCollectCmapGlyphs(const SfntBuffer* b, const uint32_t* codes, uint32_t count,
                               uint32_t** glyphs, uint32_t* glyphCount);

struct SfntCodeGlyph16 {
  uint16_t code, glyph;
};
struct SfntCodeGlyph32 {
  uint32_t code, glyph;
};
uint16_t SfntSubsetCmap(const SfntBuffer* src, SfntBuffer* out, const uint8_t* keep,
                        uint16_t glyphCount, uint16_t* firstCode, uint16_t* lastCode,
                        uint32_t* end);
uint16_t SfntCollectCmap4Pairs(const SfntBuffer* b, uint16_t platform, uint16_t encoding,
                               const uint8_t* keep, uint16_t glyphCount, SfntCodeGlyph16** pairs,
                               uint32_t* count);
uint16_t SfntBuildCmap4(SfntCmap4Header* h, SfntCmap4Segment** segs, uint16_t* segCount,
                        uint16_t** glyphArray, uint32_t* glyphArrayCount,
                        const SfntCodeGlyph16* pairs, uint32_t count);
// The length field of format 4 has 16 bits, which limits what can be written: the subtable takes
// 16 + 8 * segCount + 2 * glyphArrayCount bytes, so 100 segments with 500 array entries make 1816.
uint16_t SfntWriteCmap4(SfntBuffer* b, const SfntCmap4Header* h, const SfntCmap4Segment* segs,
                        const uint16_t* glyphArray, uint16_t segCount, uint32_t glyphArrayCount,
                        uint32_t off, uint32_t* length);
uint16_t SfntCollectCmap12Pairs(const SfntBuffer* b, uint32_t off, const uint8_t* keep,
                                uint16_t glyphCount, SfntCodeGlyph32** pairs, uint32_t* count);
uint16_t SfntBuildCmap12(SfntCmap12Header* h, SfntCmap12Group** groups, uint32_t* groupCount,
                         const SfntCodeGlyph32* pairs, uint32_t count);
uint16_t SfntWriteCmap12(SfntBuffer* b, const SfntCmap12Header* h, const SfntCmap12Group* groups,
                         uint32_t groupCount, uint32_t off, uint32_t* length);

// ---------------------------------------------------------------- glyph selection, outlines
struct SfntGlyphHeader {
  int16_t numberOfContours;
  int16_t xMin, yMin, xMax, yMax;
};
// A growable list of glyph indices (the component list).
struct SfntGlyphList {
  uint16_t* items;
  uint32_t count, capacity;
};
constexpr uint32_t SFNT_MAX_COMPONENT_DEPTH = 16;
constexpr uint32_t SFNT_MAX_COMPONENTS = 65535;

uint16_t SfntGlyphCount(const SfntBuffer* b);
// keep has one byte per glyph of the source, glyphCount in all, and the table rewriters take the
// same array. Glyphs needed indirectly, such as the parts of composites, must be marked before the
// first rewriter runs, or tables would disagree about which glyphs exist.
uint16_t SfntSelectGlyphs(const SfntBuffer* src, uint16_t listKind, uint16_t platform,
                          uint16_t encoding, const uint32_t* codes, uint32_t count, uint8_t* keep,
                          uint16_t glyphCount, uint16_t* highest, uint16_t* kept);
// indexToLocFormat decides how loca is read: 0 means 16-bit entries holding half the offset, so
// 150 stands for byte 300, and 1 means 32-bit entries holding the offset itself. Two equal
// neighbouring entries mean a glyph without an outline.
uint16_t SfntGlyphLocation(const SfntBuffer* b, uint16_t glyph, uint16_t indexToLocFormat,
                           uint32_t loca, uint32_t glyf, SfntGlyphHeader* h, uint32_t* glyphOff,
                           uint16_t* length);
// Composites can name further composites, so the walk nests. level is passed by value and belongs
// to one call, while list and depth are shared by pointer. A bound on the nesting is needed
// because glyph 5 using 7 and 7 using 5 would otherwise never end.
uint16_t SfntGetComponents(const SfntBuffer* b, uint16_t glyph, SfntGlyphList* list,
                           uint16_t* depth, uint16_t level, uint16_t indexToLocFormat,
                           uint32_t loca, uint32_t glyf, uint32_t* topLevel);
uint16_t SfntBitmapComponents(const SfntBuffer* b, uint32_t imageOff, uint16_t imageFormat,
                              uint32_t ebdt, uint32_t ebdtEnd, uint8_t* keep, uint16_t glyphCount,
                              uint8_t round);

// Glyphs reachable by substitution have no character of their own, like the fi ligature that
// replaces a kept f and i. A glyph added in one round can lead to more, so one pass may not be
// enough.
uint16_t SfntLayoutClosure(const SfntBuffer* b, uint8_t* keep, uint16_t glyphCount, uint8_t round);
uint16_t SfntMortClosure(const SfntBuffer* b, uint8_t* keep, uint16_t glyphCount, uint8_t round);

// Whether the tables of a font hold together: every table inside the file, head, maxp, loca and
// glyf present, loca long enough, running forwards and inside glyf, every outline either empty
// or at least a glyph header long, and composites whose components lead to no cycle.
// 0, or the SFNT_ERR_ code of the first fault.
uint16_t SfntCheckOutlines(const SfntBuffer* b);
// loca has one entry more than there are glyphs, since the last entry marks the end of the last
// outline: 100 glyphs need a capacity of 101.
uint32_t SfntReadLoca(const SfntBuffer* b, uint32_t* offsets, uint32_t capacity);
uint16_t SfntSubsetGlyf(const SfntBuffer* src, SfntBuffer* out, const uint8_t* keep,
                        uint16_t glyphCount, uint32_t* srcChecksumAdjustment, uint32_t* end,
                        uint8_t bitmapOnly);
uint16_t SfntUpdateMaxp(const SfntBuffer* src, SfntBuffer* out, uint32_t* end);
struct SfntMaxpStatsResult {
  // The seven maxp values that depend on which glyphs are left. Others, such as maxStorage or
  // maxFunctionDefs, depend on the font's programs and cannot be derived from the outlines.
  uint16_t maxContours, maxPoints, maxCompositeContours, maxCompositePoints,
      maxSizeOfInstructions, maxComponentElements, maxComponentDepth;
};
uint16_t SfntMaxpStats(const SfntBuffer* b, SfntMaxpStatsResult* r, SfntGlyphList* work);
uint16_t SfntGlyphStats(const SfntBuffer* b, uint16_t glyph, int16_t* contours, uint16_t* points,
                        uint16_t* instructionLength, uint16_t indexToLocFormat, uint32_t loca,
                        uint32_t glyf, uint8_t* present);

// --------------------------------------------------------- metrics, OS/2, post and name
uint16_t SfntSubsetMetrics(const SfntBuffer* src, SfntBuffer* out, const uint8_t* keep,
                           uint16_t glyphCount, uint16_t compactCount, uint16_t highest,
                           uint8_t horizontal, uint32_t* end);
uint16_t SfntSubsetOS2(const SfntBuffer* src, SfntBuffer* out, uint16_t firstCode,
                       uint16_t lastCode, uint16_t format, uint32_t* end);
uint16_t SfntSubsetPost(const SfntBuffer* src, SfntBuffer* out, uint16_t format, uint32_t* end);
uint16_t SfntSubsetName(const SfntBuffer* src, SfntBuffer* out, uint16_t language,
                        uint16_t format, uint32_t* end);
// The first six fields are the 12-byte record of the file; the rest is bookkeeping in memory, so
// the struct cannot be read from or written to the table as it stands.
struct SfntNameRecord {
  uint16_t platformID, encodingID, languageID, nameID, length, offset;
  uint16_t written;
  uint8_t* bytes;
  uint8_t* replacement;
  uint32_t drop;
};
uint16_t SfntReadNameRecords(const SfntBuffer* b, SfntNameRecord** records, uint16_t* count);
uint16_t SfntWriteNameTable(SfntBuffer* w, SfntNameRecord* records, uint16_t count, uint8_t drop,
                            uint8_t share, uint32_t* length);
// Takes the count because each record carries pointers of its own.
void SfntFreeNameRecords(SfntNameRecord* records, uint16_t count);

// ----------------------------------------------- kerning, device-metric and bitmap tables
uint16_t SfntSubsetKern(const SfntBuffer* src, SfntBuffer* out, const uint8_t* keep,
                        uint16_t glyphCount, uint16_t format, uint32_t* end);
uint16_t SfntSubsetHdmx(const SfntBuffer* src, SfntBuffer* out, const uint8_t* keep,
                        uint16_t glyphCount, uint16_t compactCount, uint32_t* end);
uint16_t SfntSubsetLtsh(const SfntBuffer* src, SfntBuffer* out, const uint8_t* keep,
                        uint16_t glyphCount, uint16_t compactCount, uint32_t* end);
// Takes no keep list: the table gives heights per pixel size for the font as a whole, so dropping
// glyphs does not select entries in it.
uint16_t SfntSubsetVdmx(const SfntBuffer* src, SfntBuffer* out, uint16_t format, uint32_t* end);
uint16_t SfntGcd(uint16_t a, uint16_t b);
// The bytes a kern subtable at `at` of a table of `size` bytes takes: its length field, or,
// for a pair list whose 16-bit length wrapped, what its pair count says.
uint32_t SfntKernSubtableLength(const uint8_t* table, uint32_t size, uint32_t at);
// Marks no glyphs itself, so components of composite bitmaps must already be in keep when it is
// called. *end moves on when a new pair of tables has been written.
uint16_t SfntSubsetBitmaps(const SfntBuffer* src, SfntBuffer* out, const uint8_t* keep,
                           uint16_t glyphCount, uint16_t format, uint32_t* end);

// ------------------------------------------------------------------------------ driver
uint16_t SfntSubsetFont(const uint8_t* source, uint32_t sourceSize, uint8_t** outBuffer,
                        uint32_t* outBufferSize, uint32_t* outLength, uint16_t format,
                        uint16_t language, uint16_t platform, uint16_t encoding,
                        uint16_t listKind, const uint32_t* keepList, uint32_t keepCount,
                        SfntReallocFn reallocCallback, SfntFreeFn freeCallback,
                        uint32_t sourceBase, uint32_t reserved, SfntKeepMap* outKeepMap,
                        uint16_t* outGlyphCount, uint16_t layoutOption);

// ---- Part of the interface that no product path calls
uint16_t SfntReadRecordArray(const SfntBuffer* b, void* first, SfntRecordDescriptor desc,
                             uint32_t off, uint32_t* total, uint16_t count, uint16_t stride);
// stride is the distance between records in memory, which may differ from their size in the file.
uint16_t SfntWriteRecordArray(SfntBuffer* b, const void* first, SfntRecordDescriptor desc,
                              uint32_t off, uint32_t* total, uint16_t count, uint16_t stride);
uint32_t SfntReadHhea(const SfntBuffer* b, SfntHhea* r);
uint32_t SfntReadVhea(const SfntBuffer* b, SfntHhea* r);
uint16_t SfntSubstClosure(const SfntBuffer* b, uint8_t* keep, uint16_t glyphCount, uint8_t round,
                          uint32_t subtable, uint16_t coverage, const uint16_t* values,
                          uint16_t valueCount, uint16_t lookupType, uint16_t format);
uint16_t SfntMinMaxClosure(const SfntBuffer* b, uint32_t minMax, uint8_t* keep,
                           uint16_t glyphCount, uint8_t round);

