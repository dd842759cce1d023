// The subsetting entry: argument checks, glyph selection, the order in which the output
// font is built, the compact numbering with its 'dttf' table, and who owns which buffer.
#include <cstring>
#include <initializer_list>

#include "fonts/sfnt.h"

namespace {

// The tables of the reduced format, sorted by tag.
const char* const kDeltaTables[] = {"EBDT", "EBLC", "LTSH", "bdat", "bloc", "cmap", "dttf", "glyf",
                                    "hdmx", "head", "hhea", "hmtx", "loca", "maxp", "vhea", "vmtx"};

bool InDeltaSet(uint32_t tag) {
  char s[5];
  SfntTagToString(tag, s);
  for (const char* t : kDeltaTables)
    if (memcmp(t, s, 4) == 0) return true;
  return false;
}

// Packs the first four characters big-endian, as tags are stored: "dttf" becomes 0x64747466. The
// step through uint8_t keeps a char above 0x7F from being sign-extended over the higher bytes.
uint32_t TagOf(const char* s) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint8_t>(s[3]);
}

// A table's length as far as the source really holds it.
uint32_t HeldLength(const SfntBuffer* src, const char* tag) {
  SfntDirEntry e{};
  // The offset test comes first so that size - offset cannot wrap. With a source of 1000 bytes, a
  // table at 900 claiming 300 counts as 100.
  if (!SfntFindDirEntry(src, tag, &e) || e.offset >= src->size) return 0;
  return e.length < src->size - e.offset ? e.length : src->size - e.offset;
}

// The first allocation for the output: the source less the share of the per-glyph tables
// that the dropped glyphs take (the writer grows when the font needs more). A result
// larger than the source is refused, so the source size bounds it.
uint32_t EstimateSize(const SfntBuffer* src, uint32_t sourceSize, uint16_t format,
                      uint16_t glyphCount, uint16_t kept) {
  // Percentage dropped, less a margin of 10 points: keeping 200 of 1000 glyphs gives 80 - 10 = 70,
  // so 30 percent is counted as kept. Keeping 950 gives -5, which becomes 0. glyphCount must not
  // be zero; SfntSubsetFont returns before this for a font without glyphs.
  int64_t drop = static_cast<int64_t>(glyphCount - kept) * 100 / glyphCount - 10;
  uint64_t keepPercent = 100;
  if (drop < 0) drop = 0;
  else keepPercent = 100 - static_cast<uint64_t>(drop);
  const uint32_t ebdt = HeldLength(src, "EBDT"), bdat = HeldLength(src, "bdat");
  uint64_t bdatCounted = bdat;
  if (ebdt && ebdt == bdat && SfntTableOffset(src, "EBDT") != SfntTableOffset(src, "bdat"))
    bdatCounted = 0;
  uint64_t glyphBytes = static_cast<uint64_t>(ebdt) + bdatCounted + HeldLength(src, "glyf");
  if (format != SFNT_SUBSET_PLAIN)
    for (const char* t : {"LTSH", "hmtx", "vmtx", "hdmx", "loca"}) glyphBytes += HeldLength(src, t);
  uint64_t size;
  // The delta format carries few tables, so its size is added up from them; the other formats
  // start from the whole source and subtract the expected cut.
  if (format == SFNT_SUBSET_DELTA) {
    size = static_cast<uint64_t>(HeldLength(src, "head")) + HeldLength(src, "maxp") +
           HeldLength(src, "hhea") + HeldLength(src, "vhea") + HeldLength(src, "cmap");
    if (ebdt) size += HeldLength(src, "EBLC");
    if (bdatCounted) size += HeldLength(src, "bloc");
    size += glyphBytes * keepPercent / 100;
  } else {
    const uint64_t cut = glyphBytes * static_cast<uint64_t>(drop) / 100;
    size = sourceSize > cut ? sourceSize - cut : sourceSize;
  }
  if (size > sourceSize) size = sourceSize;
  if (size < 1024) size = 1024;
  return static_cast<uint32_t>(size);
}

// Writes a directory of source tags with offset and length zero. Zero in both is the sign of a
// table not yet written, which CopyUnwritten looks for at the end, so this has to run before any
// table is copied. On success end is the first byte after the directory: 15 tables give 12 + 240 =
// 252.
uint16_t BuildDirectory(const SfntBuffer* src, SfntBuffer* out, uint16_t format, bool srcHasDttf,
                        uint32_t* end) {
  SfntOffsetTable ot{};
  if (uint16_t e = SfntReadRecord(src, &ot, sizeof ot, kSfntDescOffsetTable, src->base, nullptr))
    return e;
  SfntDirEntry* entries = static_cast<SfntDirEntry*>(SfntAlloc(sizeof(SfntDirEntry) * (ot.numTables + 1u)));
  if (!entries) return SFNT_ERR_NO_MEMORY;
  uint16_t n = 0, err = 0;
  for (uint32_t i = 0; i < ot.numTables && !err; ++i) {
    SfntDirEntry e{};
    err = SfntReadRecord(src, &e, sizeof e, kSfntDescDirEntry, src->base + 12 + 16 * i, nullptr);
    if (err) break;
    if (format == SFNT_SUBSET_DELTA && !InDeltaSet(e.tag)) continue;
    entries[n++] = {e.tag, 0, 0, 0};
  }
  if (!err && format != SFNT_SUBSET_PLAIN && !srcHasDttf) entries[n++] = {TagOf("dttf"), 0, 0, 0};
  if (!err) {
    SfntSortEntriesByTag(entries, n);
    ot.numTables = n;
    err = SfntWriteRecord(out, &ot, sizeof ot, kSfntDescOffsetTable, 0, nullptr);
    for (uint16_t i = 0; i < n && !err; ++i)
      err = SfntWriteRecord(out, &entries[i], sizeof entries[i], kSfntDescDirEntry, 12 + 16u * i,
                            nullptr);
    if (!err) *end = 12 + 16u * n;
  }
  SfntFree(entries);
  return err;
}

// Renumbers the output so that the kept glyphs become 0, 1, 2 and so on, then lists their old ids
// in 'dttf'. It needs the finished loca, still with glyphCount + 1 entries, and changes numGlyphs,
// so it comes after the steps that work with the old numbering.
uint16_t CompactNumbering(const SfntBuffer* src, SfntBuffer* out, const uint8_t* keep,
                          uint16_t glyphCount, uint16_t kept, uint16_t highest, uint16_t format,
                          uint32_t srcChecksum, uint32_t* end) {
  (void)src;
  SfntHead head{};
  const uint32_t loca = SfntTableOffset(out, "loca");
  if (!SfntReadHead(out, &head) || !loca) return SFNT_ERR_NO_LOCA;
  const bool longLoca = head.indexToLocFormat != 0;
  if (SfntTableLength(out, "loca") < (longLoca ? 4u : 2u) * (glyphCount + 1u)) return SFNT_ERR_NO_LOCA;
  uint32_t written = 0;
  // Moves entries down within the same table; written never exceeds i, so no entry is overwritten
  // before it is read. Once the kept starts are stored, the very next entry is taken as the end of
  // the last glyph, which relies on dropped glyphs having no bytes. Keeping glyphs 0 and 3 of
  // five, {0, 40, 40, 40, 90, 90} becomes {0, 40, 90}.
  for (uint32_t i = 0; i <= glyphCount && written < kept + 1u; ++i) {
    if (!(i < glyphCount && keep[i]) && written != kept) continue;
    uint32_t v = 0;
    uint16_t e;
    if (longLoca) {
      e = SfntReadU32(out, &v, loca + 4 * i);
      if (!e) e = SfntWriteU32(out, v, loca + 4 * written);
    } else {
      uint16_t s = 0;
      e = SfntReadU16(out, &s, loca + 2 * i);
      if (!e) e = SfntWriteU16(out, s, loca + 2 * written);
    }
    if (e) return e;
    ++written;
  }
  if (written != kept + 1u) return SFNT_ERR_GENERIC;
  if (uint16_t e = SfntFinishTable(out, "loca", (longLoca ? 4u : 2u) * (kept + 1u))) return e;
  SfntMaxp maxp{};
  const uint32_t maxpOff = SfntReadMaxp(out, &maxp);
  if (!maxpOff) return SFNT_ERR_NO_MAXP;
  maxp.numGlyphs = kept;
  if (uint16_t e = SfntWriteRecord(out, &maxp, sizeof maxp, kSfntStdRecords[SFNT_STD_MAXP].desc,
                                   maxpOff, nullptr))
    return e;
  SfntDirEntry de{};
  const uint32_t pos = SfntFindDirEntry(out, "dttf", &de);
  if (!pos) return SFNT_ERR_GENERIC;
  *end += SfntPadTo4(out, *end);
  de.offset = *end;
  // An 18-byte header and one 16-bit id for each kept glyph: 3 glyphs make 24 bytes.
  de.length = 18 + 2u * kept;
  if (uint16_t e = SfntWriteRecord(out, &de, sizeof de, kSfntDescDirEntry, pos, nullptr)) return e;
  uint32_t p = de.offset;
  uint16_t e = SfntWriteU32(out, 0x00010000u, p);
  if (!e) e = SfntWriteU32(out, srcChecksum, p + 4);
  if (!e) e = SfntWriteU16(out, glyphCount, p + 8);
  if (!e) e = SfntWriteU16(out, highest, p + 10);
  if (!e) e = SfntWriteU16(out, format, p + 12);
  if (!e) e = SfntWriteU16(out, 0, p + 14);
  if (!e) e = SfntWriteU16(out, kept, p + 16);
  p += 18;
  // Ids go out in ascending order, so the position in the list is the new number: for kept glyphs
  // 0, 3 and 7, new glyph 2 is old glyph 7.
  for (uint32_t g = 0; g < glyphCount && !e; ++g)
    if (keep[g]) e = SfntWriteU16(out, static_cast<uint16_t>(g), p), p += 2;
  if (e) return e;
  SfntPadAfter(out, de.offset, de.length);
  *end = de.offset + de.length;
  return 0;
}

uint16_t CopyUnwritten(const SfntBuffer* src, SfntBuffer* out, uint32_t* end) {
  SfntOffsetTable ot{};
  if (SfntReadRecord(out, &ot, sizeof ot, kSfntDescOffsetTable, 0, nullptr)) return SFNT_ERR_NO_MEMORY;
  SfntDirEntry* e = static_cast<SfntDirEntry*>(SfntAlloc(sizeof(SfntDirEntry) * (ot.numTables + 1u)));
  if (!e) return SFNT_ERR_NO_MEMORY;
  uint16_t err = 0;
  for (uint32_t i = 0; i < ot.numTables && !err; ++i)
    err = SfntReadRecord(out, &e[i], sizeof e[i], kSfntDescDirEntry, 12 + 16 * i, nullptr);
  if (!err) {
    // Entries with offset zero sort to the front, which is why the loop below can stop at the
    // first one that has been written.
    SfntSortEntriesByOffset(e, ot.numTables);
    for (uint32_t i = 0; i < ot.numTables && !err; ++i) {
      if (e[i].offset != 0 || e[i].length != 0) break;
      // Without this test a dropped table would be looked up in the source by its marker tag.
      if (e[i].tag == SFNT_TAG_DROPPED) continue;
      char tag[5];
      SfntTagToString(e[i].tag, tag);
      err = SfntCopyTable(out, src, tag, end);
    }
  }
  SfntFree(e);
  return err;
}

}  // namespace

// The steps run in a fixed order because they pass results on: first and last go from cmap to
// OS/2, checksum goes from glyf to 'dttf', and end tracks where the next table may start. Once the
// working buffer is set up, errors are collected in err instead of returned, so that each failure
// reaches the one cleanup block near the end.
uint16_t SfntSubsetFont(const uint8_t* source, uint32_t sourceSize, uint8_t** outBuffer,
                        uint32_t* outBufferSize, uint32_t* outLength, uint16_t format,
                        uint16_t language, uint16_t platform, uint16_t encoding,
                        uint16_t listKind, const uint32_t* keepList, uint32_t keepCount,
                        SfntReallocFn reallocCallback, SfntFreeFn freeCallback,
                        uint32_t sourceBase, uint32_t reserved, SfntKeepMap* outKeepMap,
                        uint16_t* outGlyphCount, uint16_t layoutOption) {
  (void)reserved;
  if (!source) return SFNT_ERR_NO_SOURCE;
  if (sourceSize == 0) return SFNT_ERR_NO_SOURCE_SIZE;
  if (!outBuffer) return SFNT_ERR_NO_OUT_BUFFER;
  if (!outBufferSize) return SFNT_ERR_NO_OUT_SIZE;
  if (!outLength) return SFNT_ERR_NO_OUT_LENGTH;
  if (format > SFNT_SUBSET_DELTA) return SFNT_ERR_BAD_FORMAT;

  SfntBuffer src;
  SfntBufferInitReader(&src, source, sourceSize);
  src.base = sourceBase;
  *outLength = 0;
  if (outKeepMap) *outKeepMap = nullptr;

  const uint16_t glyphCount = SfntGlyphCount(&src);
  if (outGlyphCount) *outGlyphCount = glyphCount;
  if (glyphCount == 0) return SFNT_ERR_NO_GLYPHS;
  // A font whose tables do not hold together is not cut: the cut would lose outlines.
  if (uint16_t e = SfntCheckOutlines(&src)) return e;
  uint8_t* keep = static_cast<uint8_t*>(SfntAlloc(glyphCount));
  if (!keep) return SFNT_ERR_NO_MEMORY;
  uint16_t highest = 0, kept = 0;
  if (uint16_t e = SfntSelectGlyphs(&src, listKind, platform, encoding, keepList, keepCount, keep,
                                    glyphCount, &highest, &kept)) {
    SfntFree(keep);
    return e;
  }

  // The working buffer: the caller's is never grown or released (see sfnt_subset.h).
  uint8_t* const callerBuffer = (*outBuffer && *outBufferSize) ? *outBuffer : nullptr;
  // A separate working buffer needs both callbacks, one to get it and one to release it. With
  // either missing, the font is built straight into the caller's buffer, which may then hold
  // partial data after an error.
  const bool inPlace = callerBuffer && !(reallocCallback && freeCallback);
  SfntBuffer out;
  if (inPlace) {
    SfntBufferInitWriter(&out, callerBuffer, *outBufferSize, nullptr);
  } else {
    const uint32_t size = EstimateSize(&src, sourceSize, format, glyphCount, kept);
    uint8_t* mem = reallocCallback ? static_cast<uint8_t*>(reallocCallback(nullptr, size)) : nullptr;
    if (!mem) {
      SfntFree(keep);
      return SFNT_ERR_NO_MEMORY;
    }
    SfntBufferInitWriter(&out, mem, size, reallocCallback);
  }

  // Zero tells the later steps that glyphs keep their old numbers, and it also switches
  // CompactNumbering off.
  const uint16_t compactCount = format == SFNT_SUBSET_PLAIN ? 0 : kept;
  SfntOS2 os2{};
  const bool bitmapOnly = SfntReadOS2(&src, &os2) && (os2.fsType & 0x0200);
  uint32_t end = 0, checksum = 0, length = 0;
  uint16_t first = 0, last = 0, err = 0;

  SfntDirEntry dttf{};
  const bool srcHasDttf = SfntFindDirEntry(&src, "dttf", &dttf) != 0;
  if (srcHasDttf) {
    uint8_t header[18];
    err = SfntReadBytes(&src, header, dttf.offset, sizeof header);
    // Bytes 12 and 13 are the big-endian format field that CompactNumbering writes; any source
    // value but 3 is refused.
    if (!err && (header[12] << 8 | header[13]) != 3) err = SFNT_ERR_DTTF_FORMAT;
  }
  if (!err) err = BuildDirectory(&src, &out, format, srcHasDttf, &end);
  if (!err) err = SfntCopyTable(&out, &src, "head", &end);
  if (!err) err = SfntCopyTable(&out, &src, "hhea", &end);
  if (!err) err = SfntCopyTable(&out, &src, "maxp", &end);
  if (!err && format != SFNT_SUBSET_DELTA) SfntCopyTable(&out, &src, "OS/2", &end);
  bool metricsRewritten = true;
  if (!err) {
    err = SfntSubsetMetrics(&src, &out, keep, glyphCount, compactCount, highest, 1, &end);
    // This code is not treated as a failure; it only makes hdmx go over whole further down instead
    // of being cut.
    if (err == SFNT_ERR_NOT_SMALLER) err = 0, metricsRewritten = false;
  }
  if (!err) err = SfntSubsetLtsh(&src, &out, keep, glyphCount, compactCount, &end);
  if (!err) err = SfntSubsetVdmx(&src, &out, format, &end);
  if (!err) {
    if (metricsRewritten) err = SfntSubsetHdmx(&src, &out, keep, glyphCount, compactCount, &end);
    else SfntCopyTable(&out, &src, "hdmx", &end);
  }
  if (!err) err = SfntSubsetCmap(&src, &out, keep, glyphCount, &first, &last, &end);
  if (!err && format != SFNT_SUBSET_DELTA)
    for (const char* t : {"fpgm", "prep", "cvt "}) SfntCopyTable(&out, &src, t, &end);
  if (!err) err = SfntSubsetGlyf(&src, &out, keep, glyphCount, &checksum, &end, bitmapOnly);
  if (!err) err = SfntUpdateMaxp(&src, &out, &end);
  if (!err) err = SfntSubsetOS2(&src, &out, first, last, format, &end);
  if (!err) err = SfntSubsetKern(&src, &out, keep, glyphCount, format, &end);
  if (!err) err = SfntSubsetName(&src, &out, language, format, &end);
  if (!err) err = SfntSubsetPost(&src, &out, format, &end);
  if (!err)
    for (const char* t : {"gasp", "PCLT", "vhea"}) SfntCopyTable(&out, &src, t, &end);
  if (!err) {
    err = SfntSubsetMetrics(&src, &out, keep, glyphCount, compactCount, highest, 0, &end);
    if (err == SFNT_ERR_NOT_SMALLER) err = 0;
  }
  if (!err) err = SfntSubsetBitmaps(&src, &out, keep, glyphCount, format, &end);
  // Dropping has to precede CopyUnwritten, which would otherwise bring these still unwritten
  // tables over whole.
  if (!err && layoutOption == SFNT_LAYOUT_DROP)
    for (const char* t : {"GPOS", "GSUB", "GDEF", "JSTF"}) SfntDropTable(&out, t);
  if (!err && compactCount)
    err = CompactNumbering(&src, &out, keep, glyphCount, kept, highest, format, checksum, &end);
  if (!err) err = CopyUnwritten(&src, &out, &end);
  if (!err) err = SfntCompactDirectory(&out, &length);
  // The adjustment in head depends on the sum of the whole file, so it comes after the last step
  // that moves or changes other bytes.
  if (!err) SfntSetChecksumAdjustment(&out, length);
  if (!err && length > sourceSize) err = SFNT_ERR_NOT_SMALLER;

  // The result reaches the caller's buffer only if it fits. The working buffer is released either
  // way, and the null pointer keeps the error branch below from releasing it a second time.
  if (!err && callerBuffer && !inPlace) {
    if (length <= *outBufferSize) memcpy(callerBuffer, out.data, length);
    else err = SFNT_ERR_WRITE_BOUNDS;
    freeCallback(out.data);
    out.data = nullptr;
  }
  if (err) {
    SfntFree(keep);
    if (!inPlace) {
      // Without a free callback the block cannot be released here, so it is handed to the caller
      // along with the error; outLength stays 0.
      if (callerBuffer || freeCallback) {
        if (out.data) freeCallback(out.data);
      } else {
        *outBuffer = out.data;
        *outBufferSize = out.size;
      }
    }
    return err;
  }
  // The caller now owns the block; outBufferSize is its capacity and may exceed outLength, the
  // bytes used.
  if (!callerBuffer) {
    *outBuffer = out.data;
    *outBufferSize = out.size;
  }
  *outLength = length;
  if (outKeepMap) *outKeepMap = keep;
  else SfntFree(keep);
  return 0;
}

uint16_t SfntSubset(const uint8_t* source, uint32_t sourceSize, uint8_t** outBuffer,
                    uint32_t* outBufferSize, uint32_t* outLength, uint16_t format,
                    uint16_t language, uint16_t platform, uint16_t encoding, uint16_t listKind,
                    const uint16_t* keepList, uint16_t keepCount, SfntReallocFn reallocCallback,
                    SfntFreeFn freeCallback, uint32_t sourceBase, uint32_t reserved,
                    SfntKeepMap* outKeepMap, uint16_t* outGlyphCount, uint16_t layoutOption) {
  // A null list counts as empty whatever length is given.
  if (!keepList) keepCount = 0;
  uint32_t* list = static_cast<uint32_t*>(SfntAlloc(sizeof(uint32_t) * (keepCount + 1u)));
  if (!list) return SFNT_ERR_NO_MEMORY;
  uint16_t count = keepCount;
  uint16_t err = 0;
  // Glyph ids are widened one for one, while UTF-16 may shrink: a surrogate pair turns two units
  // into one code point, so three units can leave count at 2. It cannot grow, so keepCount entries
  // are enough.
  if (listKind == SFNT_LIST_GLYPHS) err = SfntWidenList(keepList, keepCount, list);
  else err = SfntUtf16ToCodePoints(keepList, keepCount, list, keepCount, &count);
  if (!err)
    err = SfntSubsetFont(source, sourceSize, outBuffer, outBufferSize, outLength, format, language,
                         platform, encoding, listKind, list, count, reallocCallback, freeCallback,
                         sourceBase, reserved, outKeepMap, outGlyphCount, layoutOption);
  SfntFree(list);
  return err;
}

// Runs the same outline check that SfntSubsetFont makes before it cuts, without needing an output
// buffer.
uint16_t SfntCheckFont(const uint8_t* source, uint32_t sourceSize) {
  if (!source) return SFNT_ERR_NO_SOURCE;
  if (sourceSize == 0) return SFNT_ERR_NO_SOURCE_SIZE;
  SfntBuffer src;
  SfntBufferInitReader(&src, source, sourceSize);
  return SfntCheckOutlines(&src);
}

// Returns string literals, so the caller must not free them, and never null: codes without a text
// of their own, argument errors among them, get the default.
const char* SfntErrorText(uint16_t code) {
  switch (code) {
    case SFNT_OK: return "no fault";
    case SFNT_ERR_READ_BOUNDS: return "a table or offset lies past the end of the file";
    case SFNT_ERR_NO_MEMORY: return "out of memory";
    case SFNT_ERR_TABLE_MISSING: return "a table it needs is missing";
    case SFNT_ERR_NO_GLYPHS: return "it has no glyphs";
    case SFNT_ERR_NO_GLYF: return "it has no glyf table";
    case SFNT_ERR_NO_HEAD: return "it has no head table";
    case SFNT_ERR_NO_LOCA: return "it has no loca table";
    case SFNT_ERR_NO_MAXP: return "it has no maxp table";
    case SFNT_ERR_BAD_CMAP: return "its cmap table is damaged";
    case SFNT_ERR_BAD_GLYPH: return "a glyph outline is damaged";
    case SFNT_ERR_LOCA_READ:
      return "its loca table is too short, runs backwards or points past glyf";
    case SFNT_ERR_COMPONENTS:
      return "a composite glyph is made of itself (its components lead back to it)";
    default: return "its tables do not hold together";
  }
}
