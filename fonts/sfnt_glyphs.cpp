// Glyph selection and its closure over composite outlines, composite bitmaps and the
// substitution tables; the rebuilt glyf and loca and the maxp statistics.
#include <algorithm>
#include <cstring>

#include "fonts/sfnt.h"

namespace {

// keep holds 0 for a dropped glyph, otherwise the round in which it was first reached. A mark is
// never overwritten, so a glyph is expanded in one round. round must be below 255, or the sum
// would wrap to 0 and read as dropped.
void Mark(uint8_t* keep, uint16_t glyphCount, uint32_t g, uint8_t round) {
  if (g < glyphCount && keep[g] == 0) keep[g] = static_cast<uint8_t>(round + 1);
}

// Seeds a glyph for round 1. Numbers at or beyond glyphCount are ignored, so callers can pass raw
// list entries and lookup results.
void KeepFirst(uint8_t* keep, uint16_t glyphCount, uint32_t g) {
  if (g < glyphCount && keep[g] == 0) keep[g] = 1;
}

// Capacity goes 16, 32, 64 and so on. items and capacity change only after the allocation
// succeeds; on failure the function returns false and the list fields are as before.
bool ListPush(SfntGlyphList* l, uint16_t g) {
  if (l->count == l->capacity) {
    const uint32_t cap = l->capacity ? l->capacity * 2 : 16;
    uint16_t* p = static_cast<uint16_t*>(
        SfntReallocOrAlloc(l->items, sizeof(uint16_t) * l->capacity, sizeof(uint16_t) * cap));
    if (!p) return false;
    l->items = p;
    l->capacity = cap;
  }
  l->items[l->count++] = g;
  return true;
}

// Bytes of a component record after its flags and glyph index.
uint32_t ComponentTail(uint16_t flags) {
  // Arguments take 4 bytes as words or 2 as bytes, and at most one scale form is counted. Flags
  // 0x41 give 4 + 4 = 8, so that record is 12 bytes long with its flags and glyph index.
  uint32_t n = (flags & 0x01) ? 4 : 2;
  if (flags & 0x08) n += 2;
  else if (flags & 0x40) n += 4;
  else if (flags & 0x80) n += 8;
  return n;
}

// Where the outlines are and how loca is stored (format 0 for halved 16-bit entries, otherwise
// 32-bit), gathered once so the recursive walks need not look the tables up again.
struct Outlines {
  uint16_t format;
  uint32_t loca, glyf;
};

// Marks the components of g (and, for each one newly kept, its own components) with
// round + 1. Each glyph is descended into once, so cycles end and shared components cost
// nothing twice; a chain deeper than SFNT_MAX_COMPONENT_DEPTH is refused.
uint16_t MarkComponents(const SfntBuffer* b, const Outlines& o, uint16_t g, uint8_t* keep,
                        uint16_t glyphCount, uint8_t round, uint32_t level) {
  SfntGlyphHeader h{};
  uint32_t off = 0;
  uint16_t len = 0;
  if (uint16_t e = SfntGlyphLocation(b, g, o.format, o.loca, o.glyf, &h, &off, &len)) return e;
  // Only composites (-1) have components; other negative counts fail in the maxp rebuild.
  if (len == 0 || h.numberOfContours != -1) return 0;
  // Tested after the composite check, so a simple glyph at the deepest level still passes and only
  // a further composite is refused.
  if (level >= SFNT_MAX_COMPONENT_DEPTH) return SFNT_ERR_COMPONENTS;
  uint32_t p = off + 10;
  // Bit 0x20 says another record follows. Starting with it set makes the first record be read;
  // after that each record decides.
  uint16_t flags = 0x20;
  for (uint32_t n = 0; flags & 0x20; ++n) {
    // Ends a walk over damaged data in which the continuation bit never clears.
    if (n >= SFNT_MAX_COMPONENTS) return SFNT_ERR_COMPONENTS;
    uint16_t c = 0;
    if (uint16_t e = SfntReadU16(b, &flags, p)) return e;
    if (uint16_t e = SfntReadU16(b, &c, p + 2)) return e;
    p += 4 + ComponentTail(flags);
    // The mark is set before descending, which is what stops a glyph that leads back to itself. A
    // component already kept is not entered here: its own round expands it.
    if (c < glyphCount && keep[c] == 0) {
      keep[c] = static_cast<uint8_t>(round + 1);
      if (uint16_t e = MarkComponents(b, o, c, keep, glyphCount, round, level + 1)) return e;
    }
  }
  return 0;
}

// ------------------------------------------------------------------- embedded bitmaps

uint16_t BitmapClosure(const SfntBuffer* b, uint8_t* keep, uint16_t glyphCount, uint8_t round) {
  SfntDirEntry eblcE{}, ebdtE{};
  if (!SfntFindDirEntry(b, "EBLC", &eblcE) || !SfntFindDirEntry(b, "EBDT", &ebdtE)) return 0;
  // Nothing to close over without both the index and the image table, so such fonts pass through
  // unchanged.
  if (!eblcE.offset || !ebdtE.offset) return 0;
  const uint32_t eblc = eblcE.offset;
  const uint64_t eblcEnd = static_cast<uint64_t>(eblc) + eblcE.length;
  const uint32_t ebdt = ebdtE.offset;
  // The end of the image table is clipped to 32 bits, so an oversized length cannot wrap to a
  // small value.
  const uint32_t ebdtEnd = static_cast<uint32_t>(
      std::min<uint64_t>(static_cast<uint64_t>(ebdt) + ebdtE.length, 0xFFFFFFFFull));
  uint32_t numSizes = 0;
  if (SfntReadU32(b, &numSizes, eblc + 4)) return 0;
  for (uint32_t s = 0; s < numSizes; ++s) {
    const uint64_t st = static_cast<uint64_t>(eblc) + 8 + 48ull * s;
    // Size records are 48 bytes after an 8-byte header, so the third starts at 8 + 96 = 104. The
    // test also bounds numSizes: a count too large for the table fails at the first record outside
    // it.
    if (st + 48 > eblcEnd) return SFNT_ERR_BITMAP_INDEX;
    uint32_t arrayOff = 0, numSub = 0;
    if (uint16_t e = SfntReadU32(b, &arrayOff, static_cast<uint32_t>(st))) return e;
    if (uint16_t e = SfntReadU32(b, &numSub, static_cast<uint32_t>(st) + 8)) return e;
    for (uint32_t j = 0; j < numSub; ++j) {
      const uint64_t el = static_cast<uint64_t>(eblc) + arrayOff + 8ull * j;
      if (el + 8 > eblcEnd) return SFNT_ERR_BITMAP_INDEX;
      uint16_t first = 0, last = 0;
      uint32_t add = 0;
      if (uint16_t e = SfntReadU16(b, &first, static_cast<uint32_t>(el))) return e;
      if (uint16_t e = SfntReadU16(b, &last, static_cast<uint32_t>(el) + 2)) return e;
      if (uint16_t e = SfntReadU32(b, &add, static_cast<uint32_t>(el) + 4)) return e;
      // The offset of an index subtable counts from the start of its own array, not from the start
      // of EBLC. The sum is made in 64 bits and compared with the table's end before it is
      // narrowed.
      const uint64_t sub64 = static_cast<uint64_t>(eblc) + arrayOff + add;
      if (sub64 >= eblcEnd || first > last) return SFNT_ERR_BITMAP_INDEX;
      const uint32_t sub = static_cast<uint32_t>(sub64);
      uint16_t indexFormat = 0, imageFormat = 0;
      uint32_t dataOff = 0;
      if (uint16_t e = SfntReadU16(b, &indexFormat, sub)) return e;
      if (uint16_t e = SfntReadU16(b, &imageFormat, sub + 2)) return e;
      if (uint16_t e = SfntReadU32(b, &dataOff, sub + 4)) return e;
      // Image formats 8 and 9 are the ones that list component glyphs, so other subtables have
      // nothing to add. Index formats outside 1 to 5 are passed over.
      if ((imageFormat != 8 && imageFormat != 9) || indexFormat == 0 || indexFormat > 5) continue;
      auto visit = [&](uint32_t g, uint64_t image) -> uint16_t {
        // Expands just the glyphs first reached in this round: those from earlier rounds were done
        // then, and those marked round + 1 wait for the next one.
        if (g >= glyphCount || keep[g] != round) return 0;
        const uint64_t at = image + dataOff;
        if (at > 0xFFFFFFFFull) return SFNT_ERR_BITMAP_INDEX;
        return SfntBitmapComponents(b, static_cast<uint32_t>(at), imageFormat, ebdt, ebdtEnd, keep,
                                    glyphCount, round);
      };
      // These formats cover the whole range first to last. Format 1 stores 32-bit image offsets,
      // format 3 stores 16-bit ones, and format 2 has images of one size, so with imageSize 40 the
      // glyph at position 3 starts at 120.
      if (indexFormat == 1 || indexFormat == 2 || indexFormat == 3) {
        uint32_t imageSize = 0;
        if (indexFormat == 2)
          if (uint16_t e = SfntReadU32(b, &imageSize, sub + 8)) return e;
        // g is wider than last on purpose: with last = 0xFFFF a 16-bit counter would wrap and the
        // loop would not end.
        for (uint32_t g = first; g <= last; ++g) {
          // The same test as in visit, made earlier so that no offset is read for a glyph this
          // round does not need.
          if (g >= glyphCount || keep[g] != round) continue;
          const uint32_t pos = g - first;
          uint64_t image;
          if (indexFormat == 1) {
            uint32_t v = 0;
            if (uint16_t e = SfntReadU32(b, &v, sub + 8 + 4 * pos)) return e;
            image = v;
          } else if (indexFormat == 3) {
            uint16_t v = 0;
            if (uint16_t e = SfntReadU16(b, &v, sub + 8 + 2 * pos)) return e;
            image = v;
          } else {
            image = static_cast<uint64_t>(pos) * imageSize;
          }
          if (uint16_t e = visit(g, image)) return e;
        }
      } else {
        // Formats 4 and 5 list their glyphs instead of covering a range. Format 4 pairs each glyph
        // with a 16-bit offset; format 5 has one image size, and the image's place follows from
        // the position in the list, not from the glyph number.
        uint32_t count = 0, imageSize = 0, list = 0;
        if (indexFormat == 4) {
          if (uint16_t e = SfntReadU32(b, &count, sub + 8)) return e;
          list = sub + 12;
        } else {
          if (uint16_t e = SfntReadU32(b, &imageSize, sub + 8)) return e;
          if (uint16_t e = SfntReadU32(b, &count, sub + 20)) return e;
          list = sub + 24;
        }
        // The product is 64 bits wide, so a huge count cannot wrap past the check and send the
        // loop over unrelated data.
        if (static_cast<uint64_t>(list) + count * (indexFormat == 4 ? 4ull : 2ull) > eblcEnd)
          return SFNT_ERR_BITMAP_INDEX;
        for (uint32_t k = 0; k < count; ++k) {
          uint16_t g = 0, o16 = 0;
          if (indexFormat == 4) {
            if (uint16_t e = SfntReadU16(b, &g, list + 4 * k)) return e;
            if (uint16_t e = SfntReadU16(b, &o16, list + 4 * k + 2)) return e;
            if (uint16_t e = visit(g, o16)) return e;
          } else {
            if (uint16_t e = SfntReadU16(b, &g, list + 2 * k)) return e;
            if (uint16_t e = visit(g, static_cast<uint64_t>(k) * imageSize)) return e;
          }
        }
      }
    }
  }
  return 0;
}

}  // namespace

// Marks the components of one composite bitmap with round + 1. imageOff counts from the start of
// EBDT. Components are not followed further here; CloseOverRounds comes back to them in the next
// round.
uint16_t SfntBitmapComponents(const SfntBuffer* b, uint32_t imageOff, uint16_t imageFormat,
                              uint32_t ebdt, uint32_t ebdtEnd, uint8_t* keep, uint16_t glyphCount,
                              uint8_t round) {
  const uint64_t at = static_cast<uint64_t>(ebdt) + imageOff;
  if (at >= ebdtEnd) return SFNT_ERR_BITMAP_INDEX;
  // The component count follows the glyph metrics, 6 bytes in with format 8 and 8 bytes in with
  // format 9. Components are 4 bytes each, so in a format 8 image they start at 8, 12, 16.
  const uint32_t head = static_cast<uint32_t>(at) + (imageFormat == 8 ? 6 : 8);
  uint16_t n = 0;
  if (uint16_t e = SfntReadU16(b, &n, head)) return e;
  // A count as large as the font's glyph count is taken as damage, which also bounds the loop.
  if (n >= glyphCount) return SFNT_ERR_BITMAP_INDEX;
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t g = 0;
    if (uint16_t e = SfntReadU16(b, &g, head + 2 + 4 * i)) return e;
    Mark(keep, glyphCount, g, round);
  }
  return 0;
}

// ------------------------------------------------------------------------ glyph count

uint16_t SfntGlyphCount(const SfntBuffer* b) {
  uint16_t n = SfntGetNumGlyphs(b);
  const uint32_t eblc = SfntTableOffset(b, "EBLC");
  uint32_t numSizes = 0;
  if (eblc && !SfntReadU32(b, &numSizes, eblc + 4)) {
    for (uint32_t s = 0; s < numSizes; ++s) {
      uint16_t end = 0;
      // An unreadable record ends the scan and the count found so far stands, so an inflated
      // numSizes does no more than stop early.
      if (SfntReadU16(b, &end, eblc + 8 + 48 * s + 42)) break;
      if (end > n) n = end;
    }
  }
  return n;
}

// --------------------------------------------------------------------- glyph location

uint16_t SfntGlyphLocation(const SfntBuffer* b, uint16_t glyph, uint16_t indexToLocFormat,
                           uint32_t loca, uint32_t glyf, SfntGlyphHeader* h, uint32_t* glyphOff,
                           uint16_t* length) {
  uint32_t first = 0, second = 0;
  // A glyph's extent is the gap between its loca entry and the next one, so loca must hold one
  // entry more than there are glyphs. The short form stores halves: 50 and 62 mean bytes 100 to
  // 124, a length of 24.
  if (indexToLocFormat) {
    if (uint16_t e = SfntReadU32(b, &first, loca + 4u * glyph)) return e;
    if (uint16_t e = SfntReadU32(b, &second, loca + 4u * glyph + 4)) return e;
  } else {
    uint16_t a = 0, c = 0;
    if (uint16_t e = SfntReadU16(b, &a, loca + 2u * glyph)) return e;
    if (uint16_t e = SfntReadU16(b, &c, loca + 2u * glyph + 2)) return e;
    first = 2u * a;
    second = 2u * c;
  }
  *length = static_cast<uint16_t>(second - first);
  // Cleared first, so an empty glyph reports zero contours and a zero box. Its offset is still
  // set, and no outline byte is read for it.
  memset(h, 0, sizeof *h);
  const uint64_t at = static_cast<uint64_t>(glyf) + first;
  if (at > 0xFFFFFFFFull) return SFNT_ERR_READ_BOUNDS;
  *glyphOff = static_cast<uint32_t>(at);
  if (*length == 0) return 0;
  uint16_t v[5];
  for (int i = 0; i < 5; ++i)
    if (uint16_t e = SfntReadU16(b, &v[i], static_cast<uint32_t>(at) + 2 * i)) return e;
  h->numberOfContours = static_cast<int16_t>(v[0]);
  h->xMin = static_cast<int16_t>(v[1]);
  h->yMin = static_cast<int16_t>(v[2]);
  h->xMax = static_cast<int16_t>(v[3]);
  h->yMax = static_cast<int16_t>(v[4]);
  return 0;
}

// Appends the components of glyph to list in the order met, nested ones right after their parent
// and repeats included. If A uses B and C, and B uses D, the list gains B, D, C; from level 0,
// *topLevel becomes 2 and *depth 2. The caller sets *depth and the list beforehand, since both are
// added to rather than reset.
uint16_t SfntGetComponents(const SfntBuffer* b, uint16_t glyph, SfntGlyphList* list,
                           uint16_t* depth, uint16_t level, uint16_t indexToLocFormat,
                           uint32_t loca, uint32_t glyf, uint32_t* topLevel) {
  if (topLevel) *topLevel = 0;
  SfntGlyphHeader h{};
  uint32_t off = 0;
  uint16_t len = 0;
  if (uint16_t e = SfntGlyphLocation(b, glyph, indexToLocFormat, loca, glyf, &h, &off, &len))
    return e;
  if (*depth < level) *depth = level;
  if (len == 0 || h.numberOfContours >= 0) return 0;
  // Levels are the guard against a cycle here: nothing remembers visited glyphs, so a loop runs
  // until this limit or the list limit below.
  if (level >= SFNT_MAX_COMPONENT_DEPTH) return SFNT_ERR_COMPONENTS;
  uint32_t p = off + 10;
  uint16_t flags = 0x20;
  while (flags & 0x20) {
    // The limit is on the whole list, so it covers the components of nested glyphs together with
    // those of the first one.
    if (list->count >= SFNT_MAX_COMPONENTS) return SFNT_ERR_COMPONENTS;
    uint16_t c = 0;
    if (uint16_t e = SfntReadU16(b, &flags, p)) return e;
    if (uint16_t e = SfntReadU16(b, &c, p + 2)) return e;
    if (!ListPush(list, c)) return SFNT_ERR_NO_MEMORY;
    if (topLevel) ++*topLevel;
    p += 4 + ComponentTail(flags);
    // The null topLevel keeps nested components out of the caller's count of direct ones.
    if (uint16_t e = SfntGetComponents(b, c, list, depth, static_cast<uint16_t>(level + 1),
                                       indexToLocFormat, loca, glyf, nullptr))
      return e;
  }
  return 0;
}

// -------------------------------------------------------------------------- selection

namespace {

// U+00B7 also keeps the bullet operator U+2219 in Windows Unicode fonts, when the middle dot is
// asked for and mapped and U+2219 is not itself asked for.
struct BulletRule {
  // The fields gather facts while the codes are looked up, and the decision waits until the whole
  // list has been seen, so the order of the codes does not matter. operatorGlyph comes from the
  // font itself, whether or not U+2219 was listed.
  bool bulletAsked = false;
  bool bulletKept = false;
  bool operatorAsked = false;
  uint32_t operatorGlyph = 0xFFFFFFFFu;

  // A listed code and whether the subtable gave it a glyph.
  void Note(uint32_t code, bool valid) {
    if (code == 0x00B7) bulletAsked = true, bulletKept = bulletKept || valid;
    // U+2219 counts as asked for when the subtable also mapped it, so a listed but unmapped one
    // does not block the rule.
    if (code == 0x2219 && valid) operatorAsked = true;
  }
  bool Applies() const {
    return bulletAsked && bulletKept && !operatorAsked && operatorGlyph != 0xFFFFFFFFu;
  }
};

// The codes of the characters as the font maps them: a symbol font maps its characters at
// 0xF000 and above, so codes below 256 move to its first character's page. *remapped holds
// the moved list (freed by the caller); the codes themselves when there is nothing to move.
const uint32_t* SymbolCodes(const SfntBuffer* src, const uint32_t* codes, uint32_t count,
                            uint32_t** remapped) {
  *remapped = nullptr;
  const uint32_t os2Off = SfntTableOffset(src, "OS/2");
  uint16_t firstChar = 0;
  // Offset 64 of OS/2 is the font's first character code. A missing table, a short one or a first
  // character below 0xF000 means the codes are used as given.
  if (!os2Off || SfntReadU16(src, &firstChar, os2Off + 64) || firstChar < 0xF000 || !count) {
    return codes;
  }
  *remapped = static_cast<uint32_t*>(SfntAlloc(sizeof(uint32_t) * count));
  if (!*remapped) return codes;
  // With a first character of 0xF020 the page is 0xF000, so code 0x41 becomes 0xF041. Codes of 256
  // and above are taken to be full codes already.
  for (uint32_t i = 0; i < count; ++i)
    (*remapped)[i] = codes[i] < 256 ? codes[i] + (firstChar & 0xFF00u) : codes[i];
  return *remapped;
}

uint16_t KeepByCmap0(const SfntBuffer* src, uint16_t platform, uint16_t encoding,
                     const uint32_t* codes, uint32_t count, uint8_t* keep, uint16_t glyphCount) {
  SfntCmap0 c0{};
  const uint16_t err = SfntLoadCmap0(src, platform, encoding, nullptr, &c0);
  for (uint32_t i = 0; i < count && !err; ++i)
    if (codes[i] < 256) KeepFirst(keep, glyphCount, c0.glyphs[codes[i]]);
  return err;
}

uint16_t KeepByCmap4(const SfntBuffer* src, uint16_t platform, uint16_t encoding,
                     const uint32_t* codes, uint32_t count, uint8_t* keep, uint16_t glyphCount,
                     BulletRule* bullet) {
  SfntCmap4Header h4{};
  SfntCmap4Segment* segs = nullptr;
  uint16_t* array = nullptr;
  uint32_t arrayLen = 0;
  const uint16_t err =
      SfntLoadCmap4(src, platform, encoding, nullptr, &h4, &segs, &array, &arrayLen);
  if (!err) {
    const uint16_t segCount = h4.segCountX2 / 2;
    auto lookup = [&](uint32_t c) -> uint32_t {
      // Format 4 covers 16-bit codes. A higher one gets 0xFFFF, which the range test below
      // rejects, instead of being cut down to some other character.
      if (c > 0xFFFF) return 0xFFFF;
      return SfntLookupCmap4(static_cast<uint16_t>(c), segs, segCount, array, arrayLen);
    };
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t g = lookup(codes[i]);
      // Glyph 0 is the missing glyph, so a lookup that gives 0 does not count as mapped.
      const bool valid = g >= 1 && g <= 65534 && g < glyphCount;
      if (valid) KeepFirst(keep, glyphCount, g);
      bullet->Note(codes[i], valid);
    }
    // Looked up even if not listed, since the bullet rule needs the glyph that U+2219 would have.
    const uint32_t g = lookup(0x2219);
    if (g >= 1 && g <= 65534 && g < glyphCount) bullet->operatorGlyph = g;
  }
  SfntFree(segs);
  SfntFree(array);
  return err;
}

uint16_t KeepByCmap6(const SfntBuffer* src, uint16_t platform, uint16_t encoding,
                     const uint32_t* codes, uint32_t count, uint8_t* keep, uint16_t glyphCount) {
  SfntCmap6Header h6{};
  uint16_t* glyphs = nullptr;
  const uint16_t err = SfntLoadCmap6(src, platform, encoding, nullptr, &h6, &glyphs);
  for (uint32_t i = 0; i < count && !err; ++i) {
    const uint32_t c = codes[i];
    // The code is compared with firstCode before the subtraction, which would otherwise wrap. With
    // firstCode 32 and entryCount 95, code 65 reads entry 33, while code 127 gives 95 and is
    // skipped.
    if (c <= 0xFFFF && c >= h6.firstCode && c - h6.firstCode < h6.entryCount)
      KeepFirst(keep, glyphCount, glyphs[c - h6.firstCode]);
  }
  SfntFree(glyphs);
  return err;
}

uint16_t KeepByCmap12(const SfntBuffer* src, uint32_t sub, const uint32_t* codes, uint32_t count,
                      uint8_t* keep, uint16_t glyphCount, BulletRule* bullet) {
  SfntCmap12Header h12{};
  SfntCmap12Group* groups = nullptr;
  const uint16_t err = SfntLoadCmap12(src, sub, &h12, &groups);
  if (!err) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t g = SfntLookupCmap12(codes[i], groups, h12.nGroups);
      // Both 0 and 0xFFFFFFFF count as no glyph, and the glyph must also exist in the font before
      // the bullet rule hears that the code is mapped.
      const bool valid = g != 0 && g != 0xFFFFFFFFu && g < glyphCount;
      if (valid) KeepFirst(keep, glyphCount, g);
      bullet->Note(codes[i], valid);
    }
    const uint32_t g = SfntLookupCmap12(0x2219, groups, h12.nGroups);
    if (g != 0 && g != 0xFFFFFFFFu && g < glyphCount) bullet->operatorGlyph = g;
  }
  SfntFree(groups);
  return err;
}

// Keeps the glyphs the chosen cmap subtable (platform, encoding) gives the codes, by its format
// (0, 4, 6 or 12; another format keeps nothing), with the bullet rule.
uint16_t KeepByChosenSubtable(const SfntBuffer* src, uint16_t platform, uint16_t encoding,
                              const uint32_t* codes, uint32_t count, uint8_t* keep,
                              uint16_t glyphCount) {
  uint16_t encFound = 0;
  const uint32_t sub = SfntFindCmapSubtable(src, platform, encoding, &encFound);
  if (!sub) return SFNT_ERR_TABLE_MISSING;
  SfntCmapHeader sh{};
  uint16_t err = SfntReadCmapSubtableHeader(src, &sh, sub, nullptr);
  if (err) return err;
  BulletRule bullet;
  if (sh.format == 0) {
    err = KeepByCmap0(src, platform, encoding, codes, count, keep, glyphCount);
  } else if (sh.format == 4) {
    err = KeepByCmap4(src, platform, encoding, codes, count, keep, glyphCount, &bullet);
  } else if (sh.format == 6) {
    err = KeepByCmap6(src, platform, encoding, codes, count, keep, glyphCount);
  } else if (sh.format == 12) {
    err = KeepByCmap12(src, sub, codes, count, keep, glyphCount, &bullet);
  }
  // Tests the encoding that was found, not the one asked for. Subtables of format 0 and 6 never
  // feed the rule, so for them Applies stays false.
  if (!err && platform == 3 && encFound == 1 && bullet.Applies())
    KeepFirst(keep, glyphCount, bullet.operatorGlyph);
  return err;
}

// Keeps the glyphs of the listed characters: those the chosen subtable maps, then those any
// other subtable maps (a character above U+FFFF by the format-12 subtable beside a format-4
// one): every subtable that maps a listed code keeps its glyph.
uint16_t KeepCharacters(const SfntBuffer* src, uint16_t platform, uint16_t encoding,
                        const uint32_t* listed, uint32_t count, uint8_t* keep,
                        uint16_t glyphCount) {
  uint32_t* remapped = nullptr;
  const uint32_t* codes = SymbolCodes(src, listed, count, &remapped);
  // The chosen subtable has to exist and load: if it fails, the other subtables are not tried and
  // its error is returned.
  uint16_t err = KeepByChosenSubtable(src, platform, encoding, codes, count, keep, glyphCount);
  if (!err) {
    uint32_t* more = nullptr;
    uint32_t moreCount = 0;
    err = SfntCollectCmapGlyphs(src, codes, count, &more, &moreCount);
    // Glyphs kept by the chosen subtable are already marked, so repeats in this list change
    // nothing.
    for (uint32_t i = 0; i < moreCount; ++i) KeepFirst(keep, glyphCount, more[i]);
    SfntFree(more);
  }
  SfntFree(remapped);
  return err;
}

// The closure, in rounds: every glyph reached in round R brings in what it needs (composite
// components, then the bitmap, layout and 'mort' closures) with R + 1, up to round 255. The
// glyphs kept and the highest kept.
uint16_t CloseOverRounds(const SfntBuffer* src, const Outlines& o, uint8_t* keep,
                         uint16_t glyphCount, uint32_t* total, uint32_t* top) {
  *total = 0;
  *top = 0;
  // Seeds have round 1. If glyph 10 is a seed built from 20, and layout rules lead from 20 to 30,
  // then 20 gets round 2 and 30 gets round 3; round 4 finds nothing and ends the loop.
  for (uint32_t r = 1; r <= 255; ++r) {
    const uint8_t round = static_cast<uint8_t>(r);
    uint32_t n = 0, last = 0;
    for (uint32_t g = 0; g < glyphCount; ++g) {
      // A glyph carries one round number for good, so adding up the rounds counts it once.
      if (keep[g] != round) continue;
      ++n;
      last = g;
      // Round 255 is counted but not expanded, because the next mark would not fit in a byte.
      if (r < 255)
        if (uint16_t e = MarkComponents(src, o, static_cast<uint16_t>(g), keep, glyphCount, round, 0))
          return e;
    }
    *total += n;
    if (n && last > *top) *top = last;
    // A round with no glyphs cannot lead to another, so the closure is complete here.
    if (n == 0 || r == 255) break;
    if (uint16_t e = BitmapClosure(src, keep, glyphCount, round)) return e;
    if (uint16_t e = SfntLayoutClosure(src, keep, glyphCount, round)) return e;
    if (uint16_t e = SfntMortClosure(src, keep, glyphCount, round)) return e;
  }
  return 0;
}

}  // namespace

// Fills keep with round numbers, starting from a glyph or character list. keep needs glyphCount
// bytes and should arrive zeroed: a byte already set counts as a glyph kept in that round and
// blocks a new mark. *highest and *kept stay 0 on failure, though keep may be partly filled.
uint16_t SfntSelectGlyphs(const SfntBuffer* src, uint16_t listKind, uint16_t platform,
                          uint16_t encoding, const uint32_t* codes, uint32_t count, uint8_t* keep,
                          uint16_t glyphCount, uint16_t* highest, uint16_t* kept) {
  *highest = 0;
  *kept = 0;
  SfntHead head{};
  if (!SfntReadHead(src, &head)) return SFNT_ERR_NO_HEAD;
  SfntMaxp maxp{};
  if (!SfntReadMaxp(src, &maxp)) return SFNT_ERR_NO_MAXP;
  Outlines o{head.indexToLocFormat, SfntTableOffset(src, "loca"), SfntTableOffset(src, "glyf")};
  if (!o.loca) return SFNT_ERR_NO_LOCA;
  if (!o.glyf) return SFNT_ERR_NO_GLYF;
  // Glyphs 0, 1 and 2 always stay.
  for (uint32_t g = 0; g < 3; ++g) KeepFirst(keep, glyphCount, g);
  if (listKind == SFNT_LIST_GLYPHS) {
    // Here codes are glyph numbers; any other listKind treats them as characters to look up
    // through cmap.
    for (uint32_t i = 0; i < count; ++i) KeepFirst(keep, glyphCount, codes[i]);
  } else if (uint16_t e = KeepCharacters(src, platform, encoding, codes, count, keep, glyphCount)) {
    return e;
  }
  uint32_t total = 0, top = 0;
  if (uint16_t e = CloseOverRounds(src, o, keep, glyphCount, &total, &top)) return e;
  *kept = static_cast<uint16_t>(total);
  *highest = static_cast<uint16_t>(top);
  return 0;
}

// ---------------------------------------------------------------------- glyf and loca

uint32_t SfntReadLoca(const SfntBuffer* b, uint32_t* offsets, uint32_t capacity) {
  SfntHead head{};
  SfntMaxp maxp{};
  if (!SfntReadHead(b, &head) || !SfntReadMaxp(b, &maxp)) return 0;
  if (capacity < maxp.numGlyphs + 1u) return 0;
  const uint32_t loca = SfntTableOffset(b, "loca");
  if (!loca) return 0;
  for (uint32_t i = 0; i <= maxp.numGlyphs; ++i) {
    if (head.indexToLocFormat) {
      if (SfntReadU32(b, &offsets[i], loca + 4 * i)) return 0;
    } else {
      uint16_t v = 0;
      if (SfntReadU16(b, &v, loca + 2 * i)) return 0;
      offsets[i] = 2u * v;
    }
  }
  return loca;
}

// Packs the kept outlines into a new glyf and writes loca and head to match. Steps run while err
// is 0, so failures come together at the end, where loc is freed. The head record goes last, as
// the loca format is known only after the outlines are placed.
uint16_t SfntSubsetGlyf(const SfntBuffer* src, SfntBuffer* out, const uint8_t* keep,
                        uint16_t glyphCount, uint32_t* srcChecksumAdjustment, uint32_t* end,
                        uint8_t bitmapOnly) {
  uint32_t* loc = static_cast<uint32_t*>(SfntAlloc(sizeof(uint32_t) * (glyphCount + 1u)));
  if (!loc) return SFNT_ERR_NO_MEMORY;
  uint16_t err = 0;
  if (!SfntReadLoca(src, loc, glyphCount + 1u)) err = SFNT_ERR_LOCA_READ;
  SfntHead head{};
  uint32_t headOff = 0;
  if (!err) {
    // head must be in out before the new loca format can be stored, so it is copied now if no
    // earlier step did.
    headOff = SfntReadHead(out, &head);
    if (!headOff) {
      err = SfntCopyTable(out, src, "head", end);
      if (!err) headOff = SfntReadHead(out, &head);
      if (!err && !headOff) err = SFNT_ERR_NO_HEAD;
    }
  }
  const uint32_t srcGlyf = SfntTableOffset(src, "glyf");
  SfntDirEntry ge{};
  const uint32_t gePos = err ? 0 : SfntFindDirEntry(out, "glyf", &ge);
  if (!err && (!srcGlyf || !gePos)) err = SFNT_ERR_NO_GLYF;
  // Offset 0 means glyf has no place yet and goes at the end of the output; otherwise the place
  // already given is used.
  if (!err && ge.offset == 0) {
    *end += SfntPadTo4(out, *end);
    ge.offset = *end;
  }
  uint32_t p = 0;
  for (uint32_t i = 0; i < glyphCount && !err; ++i) {
    // Glyph 0 keeps its outline even in a bitmap-only font, and whatever keep says.
    const bool drop = i != 0 && (bitmapOnly || keep[i] == 0);
    // Source offsets are replaced by new ones in the same array. loc[i] must be read before it is
    // overwritten, and loc[i + 1] is still the source value at this point.
    const uint32_t start = loc[i], stop = loc[i + 1];
    loc[i] = p;
    // A dropped or empty glyph keeps its loca entry but takes no bytes: the next entry gets the
    // same p.
    if (drop || start >= stop) continue;
    const uint32_t n = stop - start;
    const uint64_t from = static_cast<uint64_t>(srcGlyf) + start;
    // The extra 1 leaves room for the padding byte that an odd outline needs.
    if (from > 0xFFFFFFFFull || static_cast<uint64_t>(ge.offset) + p + n + 1 > 0xFFFFFFFFull) {
      err = SFNT_ERR_READ_BOUNDS;
      break;
    }
    err = SfntCopyBytes(out, src, ge.offset + p, static_cast<uint32_t>(from), n);
    p += n;
    // Outlines must start at even offsets, because short loca entries hold half the offset. A
    // 25-byte outline is padded to 26.
    if (!err && (p & 1)) err = SfntWriteU8(out, 0, ge.offset + p++);
  }
  if (!err) {
    loc[glyphCount] = p;
    *end = ge.offset + p;
    ge.length = p;
    err = SfntWriteRecord(out, &ge, sizeof ge, kSfntDescDirEntry, gePos, nullptr);
  }
  SfntDirEntry le{};
  const uint32_t lePos = err ? 0 : SfntFindDirEntry(out, "loca", &le);
  if (!err && !lePos) err = SFNT_ERR_NO_LOCA;
  if (!err) {
    *end += SfntPadTo4(out, *end);
    le.offset = *end;
    // p is even, so the largest total that passes is 0x1FFFC; its half, 0xFFFE, fits a 16-bit
    // entry. Larger fonts get 32-bit entries.
    const bool shortLoca = p < 0x1FFFD;
    for (uint32_t i = 0; i <= glyphCount && !err; ++i)
      err = shortLoca ? SfntWriteU16(out, static_cast<uint16_t>(loc[i] / 2), le.offset + 2 * i)
                      : SfntWriteU32(out, loc[i], le.offset + 4 * i);
    le.length = (shortLoca ? 2u : 4u) * (glyphCount + 1u);
    head.indexToLocFormat = shortLoca ? 0 : 1;
    if (!err) {
      *end += le.length;
      err = SfntWriteRecord(out, &le, sizeof le, kSfntDescDirEntry, lePos, nullptr);
    }
  }
  if (!err) {
    *srcChecksumAdjustment = head.checkSumAdjustment;
    // The old adjustment goes to the caller and the field is cleared, since the checksum of the
    // whole font is computed with it at zero.
    head.checkSumAdjustment = 0;
    err = SfntWriteRecord(out, &head, sizeof head, kSfntStdRecords[SFNT_STD_HEAD].desc, headOff,
                          nullptr);
  }
  SfntFree(loc);
  return err;
}

// ----------------------------------------------------------------------------- maxp

uint16_t SfntGlyphStats(const SfntBuffer* b, uint16_t glyph, int16_t* contours, uint16_t* points,
                        uint16_t* instructionLength, uint16_t indexToLocFormat, uint32_t loca,
                        uint32_t glyf, uint8_t* present) {
  SfntGlyphHeader h{};
  uint32_t off = 0;
  uint16_t len = 0;
  *contours = 0;
  *points = 0;
  *instructionLength = 0;
  *present = 0;
  if (uint16_t e = SfntGlyphLocation(b, glyph, indexToLocFormat, loca, glyf, &h, &off, &len))
    return e;
  if (len == 0) return 0;
  *present = 1;
  *contours = h.numberOfContours;
  if (h.numberOfContours > 0) {
    uint16_t lastPt = 0;
    const uint32_t endPts = off + 10;
    // The last contour's end point is the highest point number, so contours ending at 3 and 7 mean
    // 8 points. The instruction length follows the array, here at 10 + 4 = 14 bytes into the
    // glyph. Composites leave both values at 0.
    if (uint16_t e = SfntReadU16(b, &lastPt, endPts + 2u * (h.numberOfContours - 1))) return e;
    *points = static_cast<uint16_t>(lastPt + 1);
    if (uint16_t e = SfntReadU16(b, instructionLength, endPts + 2u * h.numberOfContours)) return e;
  }
  return 0;
}

namespace {

// Statistics of one composite glyph, computed once per glyph from its direct components.
struct CompositeStats {
  // The arrays have count entries each and belong to SfntMaxpStats. The totals of a glyph may be
  // read once its state is 2.
  uint32_t count;   // glyphs of the font; components at or beyond it are not there
  uint8_t* state;   // 0 not yet, 1 in progress, 2 done
  uint32_t* points;
  uint32_t* contours;
  uint16_t* depth;
};

// Totals are summed in 32 bits but maxp holds 16, so 70,000 points are reported as 65,535 rather
// than wrapping to 4,464.
uint16_t Saturate(uint32_t v) { return v > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(v); }

uint16_t CompositeOf(const SfntBuffer* b, const Outlines& o, uint16_t g, uint32_t offset,
                     CompositeStats& s, uint32_t level, uint32_t* topLevel) {
  // Returns without touching topLevel, which is how SfntMaxpStats learns that the direct
  // components still have to be counted.
  if (s.state[g] == 2) return 0;
  // State 1 means the glyph is still being worked out further up the call chain, so it contains
  // itself.
  if (s.state[g] == 1 || level >= SFNT_MAX_COMPONENT_DEPTH) return SFNT_ERR_COMPONENTS;
  s.state[g] = 1;
  uint32_t p = offset + 10, pts = 0, cts = 0, n = 0;
  uint16_t deepest = 0, flags = 0x20;
  while (flags & 0x20) {
    if (n >= SFNT_MAX_COMPONENTS) return SFNT_ERR_COMPONENTS;
    uint16_t c = 0;
    if (uint16_t e = SfntReadU16(b, &flags, p)) return e;
    if (uint16_t e = SfntReadU16(b, &c, p + 2)) return e;
    ++n;
    p += 4 + ComponentTail(flags);
    // A component that does not exist, or is empty, counts as an element but adds no points or
    // contours.
    if (c >= s.count) continue;
    int16_t ct = 0;
    uint16_t pt = 0, instr = 0;
    uint8_t present = 0;
    if (SfntGlyphStats(b, c, &ct, &pt, &instr, o.format, o.loca, o.glyf, &present)) break;
    if (!present) continue;
    if (ct > 0) {
      pts += pt;
      cts += static_cast<uint32_t>(ct);
    } else if (ct == -1) {
      SfntGlyphHeader h{};
      uint32_t off = 0;
      uint16_t len = 0;
      if (uint16_t e = SfntGlyphLocation(b, c, o.format, o.loca, o.glyf, &h, &off, &len)) return e;
      if (uint16_t e = CompositeOf(b, o, c, off, s, level + 1, nullptr)) return e;
      // Adds the finished totals of a nested composite. If C uses an 8-point glyph twice it has 16
      // points and depth 1; a glyph made of that simple one and C has 24 points and depth 2.
      pts += s.points[c];
      cts += s.contours[c];
      if (s.depth[c] > deepest) deepest = s.depth[c];
    } else if (ct < -1) {
      return SFNT_ERR_BAD_GLYPH;
    }
  }
  s.points[g] = pts;
  s.contours[g] = cts;
  s.depth[g] = static_cast<uint16_t>(deepest + 1);
  s.state[g] = 2;
  if (topLevel) *topLevel = n;
  return 0;
}

}  // namespace

uint16_t SfntMaxpStats(const SfntBuffer* b, SfntMaxpStatsResult* r, SfntGlyphList* work) {
  (void)work;
  memset(r, 0, sizeof *r);
  SfntMaxp maxp{};
  if (!SfntReadMaxp(b, &maxp) || maxp.numGlyphs == 0) return SFNT_ERR_NO_GLYPHS;
  SfntHead head{};
  Outlines o{0, SfntTableOffset(b, "loca"), SfntTableOffset(b, "glyf")};
  if (!o.loca) return SFNT_ERR_NO_LOCA;
  if (!o.glyf) return SFNT_ERR_NO_GLYF;
  if (!SfntReadHead(b, &head)) return SFNT_ERR_NO_HEAD;
  o.format = head.indexToLocFormat;
  const uint32_t n = maxp.numGlyphs;
  CompositeStats s{};
  s.count = n;
  s.state = static_cast<uint8_t*>(SfntAlloc(n));
  s.points = static_cast<uint32_t*>(SfntAlloc(sizeof(uint32_t) * n));
  s.contours = static_cast<uint32_t*>(SfntAlloc(sizeof(uint32_t) * n));
  s.depth = static_cast<uint16_t*>(SfntAlloc(sizeof(uint16_t) * n));
  uint16_t err = (s.state && s.points && s.contours && s.depth) ? 0 : SFNT_ERR_NO_MEMORY;
  for (uint32_t g = 0; g < n && !err; ++g) {
    int16_t ct = 0;
    uint16_t pt = 0, instr = 0;
    uint8_t present = 0;
    err = SfntGlyphStats(b, static_cast<uint16_t>(g), &ct, &pt, &instr, o.format, o.loca, o.glyf,
                         &present);
    // An error ends the loop through its condition; an empty glyph adds nothing to the maxima.
    if (err || !present) continue;
    if (ct >= 0) {
      if (static_cast<uint16_t>(ct) > r->maxContours) r->maxContours = static_cast<uint16_t>(ct);
      if (pt > r->maxPoints) r->maxPoints = pt;
      if (instr > r->maxSizeOfInstructions) r->maxSizeOfInstructions = instr;
    } else if (ct != -1) {
      err = SFNT_ERR_BAD_GLYPH;
    } else {
      SfntGlyphHeader h{};
      uint32_t off = 0;
      uint16_t len = 0;
      err = SfntGlyphLocation(b, static_cast<uint16_t>(g), o.format, o.loca, o.glyf, &h, &off, &len);
      uint32_t top = 0;
      // Glyphs come in number order, so a composite may have been finished earlier as part of
      // another one. Its totals are then reused.
      if (!err && s.state[g] != 2) err = CompositeOf(b, o, static_cast<uint16_t>(g), off, s, 0, &top);
      if (err) break;
      if (top == 0) {  // already computed as a component: count its records again
        uint32_t p = off + 10;
        uint16_t flags = 0x20;
        // SFNT_MAX_COMPONENTS bounds the recount as it bounds the walk in CompositeOf.
        while ((flags & 0x20) && top < SFNT_MAX_COMPONENTS) {
          if ((err = SfntReadU16(b, &flags, p))) break;
          ++top;
          p += 4 + ComponentTail(flags);
        }
        if (err) break;
      }
      const uint16_t pts = Saturate(s.points[g]), cts = Saturate(s.contours[g]);
      if (cts > r->maxCompositeContours) r->maxCompositeContours = cts;
      if (pts > r->maxCompositePoints) r->maxCompositePoints = pts;
      if (top > r->maxComponentElements) r->maxComponentElements = Saturate(top);
      if (s.depth[g] > r->maxComponentDepth) r->maxComponentDepth = s.depth[g];
    }
  }
  SfntFree(s.state);
  SfntFree(s.points);
  SfntFree(s.contours);
  SfntFree(s.depth);
  if (err) return err;
  const uint32_t prep = SfntTableLength(b, "prep"), fpgm = SfntTableLength(b, "fpgm");
  // The larger of the two font programs also competes for the instruction maximum, so a font whose
  // glyphs have few instructions still reports enough for prep and fpgm.
  const uint16_t prog = static_cast<uint16_t>(prep > fpgm ? prep : fpgm);
  if (prog > r->maxSizeOfInstructions) r->maxSizeOfInstructions = prog;
  return 0;
}

// The statistics are measured on out, so this has to run after SfntSubsetGlyf has written glyf,
// loca and head there. numGlyphs and the remaining maxp fields keep the values they had.
uint16_t SfntUpdateMaxp(const SfntBuffer* src, SfntBuffer* out, uint32_t* end) {
  SfntMaxp maxp{};
  uint32_t off = SfntReadMaxp(out, &maxp);
  if (!off) {
    if (SfntCopyTable(out, src, "maxp", end)) return SFNT_ERR_NO_MAXP;
    off = SfntReadMaxp(out, &maxp);
    if (!off) return SFNT_ERR_GENERIC;
  }
  SfntMaxpStatsResult r{};
  if (uint16_t e = SfntMaxpStats(out, &r, nullptr)) return e;
  maxp.maxPoints = r.maxPoints;
  maxp.maxContours = r.maxContours;
  maxp.maxCompositePoints = r.maxCompositePoints;
  maxp.maxCompositeContours = r.maxCompositeContours;
  maxp.maxSizeOfInstructions = r.maxSizeOfInstructions;
  maxp.maxComponentElements = r.maxComponentElements;
  maxp.maxComponentDepth = r.maxComponentDepth;
  return SfntWriteRecord(out, &maxp, sizeof maxp, kSfntStdRecords[SFNT_STD_MAXP].desc, off, nullptr);
}

// ------------------------------------------------------------------- structure check

uint16_t SfntCheckOutlines(const SfntBuffer* b) {
  SfntOffsetTable ot{};
  if (SfntReadRecord(b, &ot, sizeof ot, kSfntDescOffsetTable, b->base, nullptr))
    return SFNT_ERR_READ_BOUNDS;
  if (ot.numTables == 0) return SFNT_ERR_TABLE_MISSING;
  for (uint32_t i = 0; i < ot.numTables; ++i) {
    SfntDirEntry e{};
    const uint64_t pos = static_cast<uint64_t>(b->base) + 12 + 16ull * i;
    if (pos > 0xFFFFFFFFull ||
        SfntReadRecord(b, &e, sizeof e, kSfntDescDirEntry, static_cast<uint32_t>(pos), nullptr))
      return SFNT_ERR_READ_BOUNDS;
    // Checked for every table in the directory, so the tables used below are known to lie within
    // the buffer.
    if (static_cast<uint64_t>(e.offset) + e.length > b->size) return SFNT_ERR_READ_BOUNDS;
  }
  SfntHead head{};
  if (!SfntReadHead(b, &head)) return SFNT_ERR_NO_HEAD;
  SfntMaxp maxp{};
  if (!SfntReadMaxp(b, &maxp)) return SFNT_ERR_NO_MAXP;
  SfntDirEntry loca{}, glyf{};
  if (!SfntFindDirEntry(b, "loca", &loca)) return SFNT_ERR_NO_LOCA;
  if (!SfntFindDirEntry(b, "glyf", &glyf)) return SFNT_ERR_NO_GLYF;
  const uint32_t n = maxp.numGlyphs;
  if (n == 0) return SFNT_ERR_NO_GLYPHS;
  if (head.indexToLocFormat > 1) return SFNT_ERR_LOCA_READ;
  const uint32_t entry = head.indexToLocFormat ? 4 : 2;
  // One entry more than there are glyphs: 100 glyphs need 202 bytes in the short form and 404 in
  // the long one.
  if (static_cast<uint64_t>(entry) * (n + 1) > loca.length) return SFNT_ERR_LOCA_READ;
  // Every glyph's outline lies inside glyf, each after the one before.
  uint32_t* at = static_cast<uint32_t*>(SfntAlloc(sizeof(uint32_t) * (n + 1)));
  if (!at) return SFNT_ERR_NO_MEMORY;
  uint16_t err = 0;
  for (uint32_t i = 0; i <= n && !err; ++i) {
    if (entry == 4) {
      err = SfntReadU32(b, &at[i], loca.offset + 4 * i);
    } else {
      uint16_t v = 0;
      err = SfntReadU16(b, &v, loca.offset + 2 * i);
      at[i] = 2u * v;
    }
    // The offsets must not decrease, or the subtractions below would wrap. With this order,
    // comparing the last entry with the length of glyf covers all the others.
    if (!err && i > 0 && at[i] < at[i - 1]) err = SFNT_ERR_LOCA_READ;
  }
  if (!err && at[n] > glyf.length) err = SFNT_ERR_LOCA_READ;
  for (uint32_t g = 0; g < n && !err; ++g) {
    const uint32_t len = at[g + 1] - at[g];
    // An outline begins with a 10-byte header, so anything from 1 to 9 bytes cannot be one. Length
    // 0 is an empty glyph and is allowed.
    if (len != 0 && len < 10) err = SFNT_ERR_BAD_GLYPH;
  }
  // No chain of composites leads back to where it started: a
  // depth-first walk that colours each glyph (0 unseen, 1 on the path, 2 done).
  uint8_t* colour = err ? nullptr : static_cast<uint8_t*>(SfntAlloc(n));
  struct Step {
    uint32_t glyph, next;  // the glyph and the byte offset of its next component record
  };
  // A chain can be as long as the font has glyphs, so the path is held in allocated memory instead
  // of on the call stack. A glyph is coloured when pushed and so is pushed once, which means the
  // entries cannot run out.
  Step* stack = err ? nullptr : static_cast<Step*>(SfntAlloc(sizeof(Step) * (n + 1)));
  if (!err && (!colour || !stack)) err = SFNT_ERR_NO_MEMORY;
  if (colour) memset(colour, 0, n);
  // The offset of g's first component record, or 0 when g is not a composite.
  auto firstComponent = [&](uint32_t g) -> uint32_t {
    // Returning 0 also serves as the mark for a glyph with nothing left to read, so simple and
    // empty glyphs are popped at once by the walk.
    if (at[g + 1] == at[g]) return 0;
    uint16_t contours = 0;
    if (SfntReadU16(b, &contours, glyf.offset + at[g])) return 0;
    return static_cast<int16_t>(contours) < 0 ? glyf.offset + at[g] + 10 : 0;
  };
  for (uint32_t root = 0; root < n && !err; ++root) {
    if (colour[root] != 0) continue;
    uint32_t depth = 0;
    stack[depth++] = {root, firstComponent(root)};
    colour[root] = 1;
    while (depth > 0 && !err) {
      Step& top = stack[depth - 1];
      // All components have been followed without returning to the path, so the glyph is done and
      // later parents need not walk it again.
      if (top.next == 0) {
        colour[top.glyph] = 2;
        --depth;
        continue;
      }
      const uint32_t end = glyf.offset + at[top.glyph + 1];
      uint16_t flags = 0, child = 0;
      // A record has to lie inside its own glyph, not merely inside glyf, or the walk would read
      // the next outline as components.
      if (top.next + 4 > end || SfntReadU16(b, &flags, top.next) ||
          SfntReadU16(b, &child, top.next + 2)) {
        err = SFNT_ERR_COMPONENTS;
        break;
      }
      const uint32_t after = top.next + 4 + ComponentTail(flags);
      if (after > end) {
        err = SFNT_ERR_COMPONENTS;
        break;
      }
      // The place to resume is stored before a child is pushed, because the child is walked to its
      // end before this glyph comes back to the top.
      top.next = (flags & 0x20) ? after : 0;
      if (child >= n) continue;  // a glyph that does not exist is drawn as nothing
      if (colour[child] == 1) {
        // For 5 using 7 and 7 using 5, both have colour 1 when 7's record names 5 again, and the
        // font is refused.
        err = SFNT_ERR_COMPONENTS;  // a cycle
        break;
      }
      // A finished glyph may be shared by many composites and is not a cycle.
      if (colour[child] == 2) continue;
      colour[child] = 1;
      stack[depth++] = {child, firstComponent(child)};
    }
  }
  SfntFree(stack);
  SfntFree(colour);
  SfntFree(at);
  return err;
}
