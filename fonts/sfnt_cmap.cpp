// Character maps: finding, loading and looking up subtables of formats 0, 4, 6 and 12, and
// rewriting the output's cmap so that it names only kept glyphs.
#include <algorithm>
#include <cstring>
#include <new>
#include <set>

#include "fonts/sfnt.h"

namespace {

// Loads character map subtables from a font buffer, turns them into glyph lists or sorted (code,
// glyph) pairs, and writes smaller subtables back over the old ones. SfntCollectCmapGlyphs answers
// which glyphs a set of characters needs. SfntSubsetCmap then copies the table to the output, has
// RewriteSubtable filter the subtables it can handle through collect, build and write steps, and
// packs the results together. Glyph numbers are not renumbered: a dropped glyph only loses its
// codes. FreeCodes and Growable serve the collectors, and arrays handed out through pointer
// parameters belong to the caller, to be released with SfntFree.
const uint8_t kDescCmap4Header[] = {7, 2, 2, 2, 2, 2, 2, 2};
const uint8_t kDescCmap6Header[] = {5, 2, 2, 2, 2, 2};
const uint8_t kDescCmap12Header[] = {5, 2, 2, 4, 4, 4};
const uint8_t kDescCmap12Group[] = {3, 4, 4, 4};

// Finds the subtable of (platform, encoding) and checks its format word.
uint16_t FindFormat(const SfntBuffer* b, uint16_t platform, uint16_t encoding,
                    uint16_t* encodingFound, uint16_t format, uint32_t* off) {
  uint16_t enc = 0;
  // A zero offset means not found. A wrong format gives the same error as an absent subtable, so
  // callers cannot tell the two apart, and *off is written only on success.
  const uint32_t at = SfntFindCmapSubtable(b, platform, encoding, &enc);
  if (!at) return SFNT_ERR_TABLE_MISSING;
  uint16_t f = 0;
  if (SfntReadU16(b, &f, at) || f != format) return SFNT_ERR_TABLE_MISSING;
  if (encodingFound) *encodingFound = enc;
  *off = at;
  return 0;
}

// Smallest unassigned code at or above c, over a domain of codes 0..size-1 (index size is a
// sentinel that is never assigned). parent[c] == 0: c itself is free; else parent[c] - 1 is
// a code at or below the next free one. Zero-filled memory is "everything free".
struct FreeCodes {
  uint32_t* parent = nullptr;
  uint32_t size = 0;
  bool Init(uint32_t n) {
    size = n;
    // One extra slot holds the sentinel at index n. It stays zero, so every chain that Find
    // follows ends there at the latest.
    parent = static_cast<uint32_t*>(SfntAlloc(sizeof(uint32_t) * (static_cast<size_t>(n) + 1)));
    return parent != nullptr;
  }
  ~FreeCodes() { SfntFree(parent); }
  // Two passes: the first follows the links to the free code r, the second points every code
  // passed on the way straight at r. Later searches over a long taken range then need one step
  // instead of walking it again.
  uint32_t Find(uint32_t c) {
    if (c >= size) return size;
    uint32_t r = c;
    while (parent[r]) r = parent[r] - 1;
    while (parent[c]) {  // path compression
      const uint32_t next = parent[c] - 1;
      parent[c] = r + 1;
      c = next;
    }
    return r;
  }
  // The link is stored plus one, so c + 2 means "go on at c + 1". After Take(5), parent[5] is 7
  // and Find(5) moves to 6, or further if 6 is taken too. c must be below size.
  void Take(uint32_t c) { parent[c] = c + 2; }
};

// Growing array that frees its items when it goes out of scope, which is why the collectors can
// return early without cleaning it up. Items are moved by reallocation as raw bytes, so T must be
// a plain data type.
template <class T>
struct Growable {
  T* items = nullptr;
  uint32_t count = 0, capacity = 0;
  ~Growable() { SfntFree(items); }
  bool Push(const T& v) {
    // Capacity starts at 64 and doubles. If growing fails, items, count and capacity are left as
    // they were, and the destructor still frees the old block.
    if (count == capacity) {
      const uint32_t cap = capacity ? capacity * 2 : 64;
      T* p = static_cast<T*>(SfntReallocOrAlloc(items, sizeof(T) * capacity, sizeof(T) * cap));
      if (!p) return false;
      items = p;
      capacity = cap;
    }
    items[count++] = v;
    return true;
  }
  // Hands the block to the caller and empties the array, so the destructor no longer frees it. The
  // result is null when nothing was ever pushed.
  T* Release() {
    T* p = items;
    items = nullptr;
    count = capacity = 0;
    return p;
  }
};

// The range test comes first because glyph numbers read from a font can exceed the keep array,
// which has glyphCount entries.
bool Kept(const uint8_t* keep, uint16_t glyphCount, uint32_t g) {
  return g < glyphCount && keep[g] != 0;
}

}  // namespace

// ------------------------------------------------------------------------------ loading

uint32_t SfntFindCmapSubtable(const SfntBuffer* b, uint16_t platform, uint16_t encoding,
                              uint16_t* encodingFound) {
  // The first record that matches wins, and encoding 0xFFFF matches any encoding of the platform.
  // Zero can stand for "not found" because a subtable offset is counted from the nonzero start of
  // the table.
  const uint32_t cmap = SfntTableOffset(b, "cmap");
  if (!cmap) return 0;
  uint16_t numTables = 0;
  if (SfntReadU16(b, &numTables, cmap + 2)) return 0;
  // The count is taken as signed here, so 0x8000 records or more are treated as none.
  if (static_cast<int16_t>(numTables) < 1) return 0;
  for (uint32_t i = 0; i < numTables; ++i) {
    uint16_t p = 0, e = 0;
    uint32_t off = 0;
    const uint32_t rec = cmap + 4 + 8 * i;
    if (SfntReadU16(b, &p, rec) || SfntReadU16(b, &e, rec + 2) || SfntReadU32(b, &off, rec + 4))
      return 0;
    if (p == platform && (e == encoding || encoding == 0xFFFF)) {
      if (encodingFound) *encodingFound = e;
      // Added in 64 bits so that a huge offset is reported as not found instead of wrapping round
      // to an unrelated place in the buffer.
      const uint64_t at = static_cast<uint64_t>(cmap) + off;
      return at > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(at);
    }
  }
  return 0;
}

uint16_t SfntReadCmapSubtableHeader(const SfntBuffer* b, SfntCmapHeader* h, uint32_t off,
                                    uint16_t* headerSize) {
  uint16_t f = 0;
  if (uint16_t e = SfntReadU16(b, &f, off)) return e;
  h->format = f;
  // Formats below 8 keep a 16-bit length right after the format word. Format 12 has a reserved
  // word there, which moves its 32-bit length to offset 4.
  if (f < 8) {
    uint16_t len = 0;
    if (uint16_t e = SfntReadU16(b, &len, off + 2)) return e;
    h->length = len;
    if (headerSize) *headerSize = 6;
  } else {
    uint32_t len = 0;
    if (uint16_t e = SfntReadU32(b, &len, off + 4)) return e;
    h->length = len;
    if (headerSize) *headerSize = 8;
  }
  return 0;
}

uint16_t SfntLoadCmap0(const SfntBuffer* b, uint16_t platform, uint16_t encoding,
                       uint16_t* encodingFound, SfntCmap0* out) {
  uint32_t off = 0;
  if (uint16_t e = FindFormat(b, platform, encoding, encodingFound, 0, &off)) return e;
  if (uint16_t e = SfntReadU16(b, &out->format, off)) return e;
  if (uint16_t e = SfntReadU16(b, &out->length, off + 2)) return e;
  if (uint16_t e = SfntReadU16(b, &out->language, off + 4)) return e;
  // Format 0 is a flat array: the glyph of code c is byte c after the 6-byte header, for codes 0
  // to 255.
  return SfntReadBytes(b, out->glyphs, off + 6, 256);
}

uint16_t SfntLoadCmap4(const SfntBuffer* b, uint16_t platform, uint16_t encoding,
                       uint16_t* encodingFound, SfntCmap4Header* h, SfntCmap4Segment** segs,
                       uint16_t** glyphArray, uint32_t* glyphArrayLen) {
  *segs = nullptr;
  *glyphArray = nullptr;
  *glyphArrayLen = 0;
  uint32_t off = 0;
  if (uint16_t e = FindFormat(b, platform, encoding, encodingFound, 4, &off)) return e;
  if (uint16_t e = SfntReadRecord(b, h, sizeof *h, kDescCmap4Header, off, nullptr)) return e;
  const uint32_t segCount = h->segCountX2 / 2u;
  // One segment more than needed is allocated, so the request is not for zero bytes when segCount
  // is 0.
  SfntCmap4Segment* s =
      static_cast<SfntCmap4Segment*>(SfntAlloc(sizeof(SfntCmap4Segment) * (segCount + 1)));
  if (!s) return SFNT_ERR_NO_MEMORY;
  // Four parallel arrays of segCount words follow the 14-byte header. The extra 2 after the end
  // codes skips the padding word that the format puts before the start codes.
  const uint32_t ends = off + 14, starts = ends + 2 * segCount + 2, deltas = starts + 2 * segCount,
                 ranges = deltas + 2 * segCount, array = ranges + 2 * segCount;
  uint16_t err = 0;
  // The glyph array has no stored length, so it is derived from the highest index that a segment
  // can reach. It stays at -1, giving a length of 0 and a null array, when no segment uses it.
  int64_t maxIndex = -1;
  for (uint32_t i = 0; i < segCount && !err; ++i) {
    err = SfntReadU16(b, &s[i].endCode, ends + 2 * i);
    if (!err) err = SfntReadU16(b, &s[i].startCode, starts + 2 * i);
    if (!err) err = SfntReadU16(b, &s[i].idDelta, deltas + 2 * i);
    if (!err) err = SfntReadU16(b, &s[i].idRangeOffset, ranges + 2 * i);
    if (!err && s[i].startCode > s[i].endCode) err = SFNT_ERR_BAD_CMAP;
    // The segment ending at 0xFFFF does not count toward the array's size, so its range offset
    // cannot enlarge the array. Lookups through it are still held to the resulting length.
    if (!err && s[i].idRangeOffset != 0 && s[i].endCode < 0xFFFF) {
      // idRangeOffset is a byte distance from its own word, and segCount - i words lie between
      // that word and the glyph array. With 3 segments, i = 1, offset 4 and codes 0x41 to 0x43,
      // the last index is 2 + 2 - 2 = 2, so three entries are loaded.
      const int64_t idx = s[i].idRangeOffset / 2 + (s[i].endCode - s[i].startCode) -
                          static_cast<int64_t>(segCount - i);
      if (idx > maxIndex) maxIndex = idx;
    }
  }
  uint16_t* g = nullptr;
  const uint32_t len = static_cast<uint32_t>(maxIndex + 1);
  if (!err && len) {
    g = static_cast<uint16_t*>(SfntAlloc(sizeof(uint16_t) * len));
    if (!g) err = SFNT_ERR_NO_MEMORY;
    for (uint32_t i = 0; i < len && !err; ++i) err = SfntReadU16(b, &g[i], array + 2 * i);
  }
  // Nothing has been handed out yet, so both blocks are freed here and the caller keeps the null
  // results set at the start.
  if (err) {
    SfntFree(s);
    SfntFree(g);
    return err;
  }
  *segs = s;
  *glyphArray = g;
  *glyphArrayLen = len;
  return 0;
}

uint16_t SfntLoadCmap6(const SfntBuffer* b, uint16_t platform, uint16_t encoding,
                       uint16_t* encodingFound, SfntCmap6Header* h, uint16_t** glyphs) {
  *glyphs = nullptr;
  uint32_t off = 0;
  if (uint16_t e = FindFormat(b, platform, encoding, encodingFound, 6, &off)) return e;
  if (uint16_t e = SfntReadRecord(b, h, sizeof *h, kDescCmap6Header, off, nullptr)) return e;
  // entryCount + 1 keeps the size above zero for an empty subtable. The glyph of code c is g[c -
  // firstCode].
  uint16_t* g = static_cast<uint16_t*>(SfntAlloc(sizeof(uint16_t) * (h->entryCount + 1u)));
  if (!g) return SFNT_ERR_NO_MEMORY;
  for (uint32_t i = 0; i < h->entryCount; ++i) {
    if (uint16_t e = SfntReadU16(b, &g[i], off + 10 + 2 * i)) {
      SfntFree(g);
      return e;
    }
  }
  *glyphs = g;
  return 0;
}

// Takes an offset instead of a platform and encoding, and does not check the format word.
// GroupGlyphs relies on this to load format 13, whose groups have the same layout.
uint16_t SfntLoadCmap12(const SfntBuffer* b, uint32_t off, SfntCmap12Header* h,
                        SfntCmap12Group** groups) {
  *groups = nullptr;
  if (uint16_t e = SfntReadRecord(b, h, sizeof *h, kDescCmap12Header, off, nullptr)) return e;
  // The groups must be there before they are allocated for.
  if (static_cast<uint64_t>(off) + 16 + 12ull * h->nGroups > b->size) return SFNT_ERR_READ_BOUNDS;
  SfntCmap12Group* g =
      static_cast<SfntCmap12Group*>(SfntAlloc(sizeof(SfntCmap12Group) * (h->nGroups + 1ull)));
  if (!g) return SFNT_ERR_NO_MEMORY;
  for (uint32_t i = 0; i < h->nGroups; ++i) {
    if (uint16_t e = SfntReadRecord(b, &g[i], sizeof g[i], kDescCmap12Group, off + 16 + 12 * i,
                                    nullptr)) {
      SfntFree(g);
      return e;
    }
  }
  *groups = g;
  return 0;
}

// Needs segments sorted by end code. 0xFFFF means that no segment or array entry covers the code,
// while 0 means the font maps it to the missing glyph; callers have to handle both.
uint16_t SfntLookupCmap4(uint16_t code, const SfntCmap4Segment* segs, uint16_t segCount,
                         const uint16_t* glyphArray, uint32_t glyphArrayLen) {
  uint32_t lo = 0, hi = segCount;
  while (lo < hi) {  // first segment whose endCode >= code
    const uint32_t mid = (lo + hi) / 2;
    if (segs[mid].endCode < code) lo = mid + 1;
    else hi = mid;
  }
  if (lo >= segCount || segs[lo].startCode > code) return 0xFFFF;
  const SfntCmap4Segment& s = segs[lo];
  // The sum is meant to wrap at 16 bits: code 0x41 with delta 0xFFC4 gives 0x10005, which is cut
  // to glyph 5.
  if (s.idRangeOffset == 0) return static_cast<uint16_t>(code + s.idDelta);
  const int64_t idx = s.idRangeOffset / 2 + (code - s.startCode) - static_cast<int64_t>(segCount - lo);
  if (idx < 0 || idx >= glyphArrayLen) return 0xFFFF;
  const uint16_t e = glyphArray[idx];
  // A zero entry means no glyph, so the delta must not be added to it; that would turn it into
  // some unrelated glyph.
  return e == 0 ? 0 : static_cast<uint16_t>(e + s.idDelta);
}

// Every group is scanned, so they need not be sorted, and where groups overlap the last one
// decides. 0xFFFFFFFF means that no group covers the code.
uint32_t SfntLookupCmap12(uint32_t code, const SfntCmap12Group* groups, uint32_t nGroups) {
  uint32_t r = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < nGroups; ++i)
    if (groups[i].startCharCode <= code && code <= groups[i].endCharCode)
      r = code - groups[i].startCharCode + groups[i].startGlyphID;
  return r;
}

// ---------------------------------------------------------------------------- collecting

namespace {

// The glyphs of the listed codes (sorted, one of each) in the subtable at `at` of format 12 or
// 13: every code is resolved once, by the first group that covers it, however the groups
// overlap; the work is one search per group and one step per listed code.
uint16_t GroupGlyphs(const SfntBuffer* b, uint32_t at, uint16_t format, const uint32_t* codes,
                     uint32_t count, Growable<uint32_t>* out) {
  SfntCmap12Header h{};
  SfntCmap12Group* groups = nullptr;
  // A subtable that does not load adds no glyphs and is not an error, so the remaining subtables
  // are still collected.
  if (SfntLoadCmap12(b, at, &h, &groups)) return 0;
  FreeCodes free;
  // The domain is positions in the codes list, not character codes, so the memory needed depends
  // on how many codes were asked for.
  uint16_t err = free.Init(count) ? 0 : SFNT_ERR_NO_MEMORY;
  for (uint32_t i = 0; i < h.nGroups && !err; ++i) {
    const SfntCmap12Group& g = groups[i];
    if (g.startCharCode > g.endCharCode) continue;
    // Jumps to the first listed code inside the group. With codes {0x41, 0x42, 0x61} and a group
    // 0x42 to 0x60, from is 1; position 1 is taken, and the loop ends at position 2 because 0x61
    // is past the group.
    const uint32_t from = static_cast<uint32_t>(
        std::lower_bound(codes, codes + count, g.startCharCode) - codes);
    for (uint32_t k = free.Find(from); k < count && codes[k] <= g.endCharCode;
         k = free.Find(k + 1)) {
      free.Take(k);
      // A format 13 group gives all its codes the same glyph, while format 12 counts up from the
      // first. The 64-bit sum cannot wrap, so a result above 0xFFFF is dropped instead of turning
      // into a small valid number.
      const uint64_t glyph =
          format == 13 ? g.startGlyphID
                       : static_cast<uint64_t>(g.startGlyphID) + (codes[k] - g.startCharCode);
      if (glyph != 0 && glyph <= 0xFFFF && !out->Push(static_cast<uint32_t>(glyph)))
        err = SFNT_ERR_NO_MEMORY;
    }
  }
  SfntFree(groups);
  return err;
}

// The glyphs of the non-default variation sequences of a format-14 subtable whose base
// character and selector are both listed. (A default sequence shows the base character's own
// glyph, which the other subtables give.)
uint16_t VariationGlyphs(const SfntBuffer* b, uint32_t at, const uint32_t* codes, uint32_t count,
                         Growable<uint32_t>* out) {
  // Binary search works because SfntCollectCmapGlyphs passes the codes sorted.
  auto listed = [&](uint32_t c) { return std::binary_search(codes, codes + count, c); };
  auto u24 = [&](uint32_t off, uint32_t* v) {
    uint8_t x[3];
    if (SfntReadBytes(b, x, off, 3)) return false;
    *v = static_cast<uint32_t>(x[0]) << 16 | x[1] << 8 | x[2];
    return true;
  };
  uint32_t length = 0, records = 0;
  if (SfntReadU32(b, &length, at + 2) || SfntReadU32(b, &records, at + 6)) return 0;
  // Besides bounding the records, this proves that length is at least 10, so length - 4 below
  // cannot go under zero.
  if (10ull + 11ull * records > length) return 0;
  for (uint32_t i = 0; i < records; ++i) {
    // Each record takes 11 bytes: a 3-byte selector, a 4-byte offset to the default sequences and,
    // at byte 7, a 4-byte offset to the non-default ones.
    const uint32_t rec = at + 10 + 11 * i;
    uint32_t selector = 0, nonDefault = 0;
    if (!u24(rec, &selector) || SfntReadU32(b, &nonDefault, rec + 7)) return 0;
    if (nonDefault == 0 || !listed(selector)) continue;
    uint32_t n = 0;
    // Offsets count from the start of the subtable. A list that would run past its length is
    // skipped and the other records are still read.
    if (nonDefault > length - 4 || SfntReadU32(b, &n, at + nonDefault)) continue;
    if (static_cast<uint64_t>(nonDefault) + 4 + 5ull * n > length) continue;
    for (uint32_t k = 0; k < n; ++k) {
      // Each mapping takes 5 bytes, a 3-byte base character and a 2-byte glyph, and the list
      // starts after its 4-byte count.
      const uint32_t m = at + nonDefault + 4 + 5 * k;
      uint32_t base = 0;
      uint16_t glyph = 0;
      if (!u24(m, &base) || SfntReadU16(b, &glyph, m + 3)) break;
      if (glyph != 0 && listed(base) && !out->Push(glyph)) return SFNT_ERR_NO_MEMORY;
    }
  }
  return 0;
}

}  // namespace

// The caller's list may be unsorted and hold duplicates, since a sorted copy without repeats is
// made first. The result can name a glyph more than once, when several codes or subtables lead to
// it. A missing table or an empty list succeeds with no glyphs.
uint16_t SfntCollectCmapGlyphs(const SfntBuffer* b, const uint32_t* listed, uint32_t count,
                               uint32_t** glyphs, uint32_t* glyphCount) {
  *glyphs = nullptr;
  *glyphCount = 0;
  const uint32_t cmap = SfntTableOffset(b, "cmap");
  uint16_t numTables = 0;
  if (!cmap || count == 0 || SfntReadU16(b, &numTables, cmap + 2)) return 0;
  Growable<uint32_t> codes, out;
  for (uint32_t i = 0; i < count; ++i)
    if (!codes.Push(listed[i])) return SFNT_ERR_NO_MEMORY;
  std::sort(codes.items, codes.items + codes.count);
  // unique only moves the distinct codes to the front, so from here on n is the valid length, not
  // codes.count.
  const uint32_t n =
      static_cast<uint32_t>(std::unique(codes.items, codes.items + codes.count) - codes.items);
  const uint32_t* c = codes.items;
  uint16_t err = 0;
  std::set<uint32_t> offsets;
  for (uint32_t i = 0; i < numTables && !err; ++i) {
    uint16_t platform = 0, encoding = 0, format = 0;
    uint32_t off = 0;
    const uint32_t rec = cmap + 4 + 8 * i;
    if (SfntReadU16(b, &platform, rec) || SfntReadU16(b, &encoding, rec + 2) ||
        SfntReadU32(b, &off, rec + 4))
      break;
    const uint64_t at64 = static_cast<uint64_t>(cmap) + off;
    if (at64 > 0xFFFFFFFFull) continue;
    const uint32_t at = static_cast<uint32_t>(at64);
    // An earlier record naming the same subtable has resolved it already. The offsets seen are
    // kept in a set: a table of many records would make a scan of the earlier ones quadratic.
    bool seen = false;
    try {
      seen = !offsets.insert(off).second;
    } catch (const std::bad_alloc&) {
      err = SFNT_ERR_NO_MEMORY;
      break;
    }
    // Only the Unicode subtables name the listed characters by their code.
    const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
    if (!unicode || seen || SfntReadU16(b, &format, at)) continue;
    // The loaders find a subtable by its platform and encoding: only the first record of the
    // pair is read through them.
    uint16_t found = 0;
    const bool first = SfntFindCmapSubtable(b, platform, encoding, &found) == at;
    switch (format) {
      case 0: {
        SfntCmap0 c0{};
        if (!first || SfntLoadCmap0(b, platform, encoding, nullptr, &c0)) break;
        // The codes are sorted, so the loop can stop at the first one a byte table cannot hold.
        // The format 4 loop below stops in the same way after 0xFFFF.
        for (uint32_t k = 0; k < n && c[k] < 256 && !err; ++k)
          if (c0.glyphs[c[k]] && !out.Push(c0.glyphs[c[k]])) err = SFNT_ERR_NO_MEMORY;
        break;
      }
      case 4: {
        SfntCmap4Header h{};
        SfntCmap4Segment* segs = nullptr;
        uint16_t* array = nullptr;
        uint32_t arrayLen = 0;
        if (!first || SfntLoadCmap4(b, platform, encoding, nullptr, &h, &segs, &array, &arrayLen))
          break;
        for (uint32_t k = 0; k < n && c[k] <= 0xFFFF && !err; ++k) {
          const uint16_t g = SfntLookupCmap4(static_cast<uint16_t>(c[k]), segs,
                                             static_cast<uint16_t>(h.segCountX2 / 2), array, arrayLen);
          if (g != 0 && g != 0xFFFF && !out.Push(g)) err = SFNT_ERR_NO_MEMORY;
        }
        SfntFree(segs);
        SfntFree(array);
        break;
      }
      case 6: {
        SfntCmap6Header h{};
        uint16_t* g = nullptr;
        if (!first || SfntLoadCmap6(b, platform, encoding, nullptr, &h, &g)) break;
        // The test against firstCode must come before the subtraction, which would wrap for
        // smaller codes.
        for (uint32_t k = 0; k < n && !err; ++k)
          if (c[k] >= h.firstCode && c[k] - h.firstCode < h.entryCount && g[c[k] - h.firstCode] &&
              !out.Push(g[c[k] - h.firstCode]))
            err = SFNT_ERR_NO_MEMORY;
        SfntFree(g);
        break;
      }
      // These formats are read straight from the offset, so they do not depend on being the first
      // record of their platform and encoding.
      case 12:
      case 13:
        err = GroupGlyphs(b, at, format, c, n, &out);
        break;
      case 14:
        err = VariationGlyphs(b, at, c, n, &out);
        break;
      default:
        break;
    }
  }
  if (err) return err;
  *glyphCount = out.count;
  *glyphs = out.Release();
  return 0;
}


// Returns pairs in ascending code order with no code twice, as SfntBuildCmap4 needs to find its
// runs. Codes without a glyph, or whose glyph is not kept, are left out.
uint16_t SfntCollectCmap4Pairs(const SfntBuffer* b, uint16_t platform, uint16_t encoding,
                               const uint8_t* keep, uint16_t glyphCount, SfntCodeGlyph16** pairs,
                               uint32_t* count) {
  *pairs = nullptr;
  *count = 0;
  SfntCmap4Header h{};
  SfntCmap4Segment* segs = nullptr;
  uint16_t* array = nullptr;
  uint32_t arrayLen = 0;
  if (uint16_t e = SfntLoadCmap4(b, platform, encoding, nullptr, &h, &segs, &array, &arrayLen))
    return e;
  const uint16_t segCount = h.segCountX2 / 2;
  // Each code is resolved once, by the first segment that covers it, however the segments
  // overlap.
  FreeCodes free;
  Growable<SfntCodeGlyph16> out;
  uint16_t err = free.Init(0x10000) ? 0 : SFNT_ERR_NO_MEMORY;
  for (uint32_t i = 0; i < segCount && !err; ++i) {
    const SfntCmap4Segment& s = segs[i];
    // A segment ending at 0xFFFF yields no pairs; SfntBuildCmap4 adds its own closing segment.
    if (s.endCode == 0xFFFF || s.startCode > s.endCode) continue;
    for (uint32_t c = free.Find(s.startCode); c <= s.endCode; c = free.Find(c + 1)) {
      // The code is claimed before its glyph is known, so one that maps to nothing here is not
      // picked up by a later segment. Because of this, at most 65536 codes are resolved even if
      // thousands of segments span the same range.
      free.Take(c);
      uint32_t g;
      if (s.idRangeOffset == 0) {
        g = (c + s.idDelta) & 0xFFFF;
      } else {
        const int64_t idx = s.idRangeOffset / 2 + (c - s.startCode) - static_cast<int64_t>(segCount - i);
        if (idx < 0 || idx >= arrayLen) continue;
        g = array[idx] == 0 ? 0 : (array[idx] + s.idDelta) & 0xFFFF;
      }
      if (g == 0 || g == 0xFFFF || !Kept(keep, glyphCount, g)) continue;
      if (!out.Push({static_cast<uint16_t>(c), static_cast<uint16_t>(g)})) {
        err = SFNT_ERR_NO_MEMORY;
        break;
      }
    }
  }
  SfntFree(segs);
  SfntFree(array);
  if (err) return err;
  // Segments are visited in file order, which need not be code order. Each code was taken once, so
  // the sort meets no equal keys.
  std::sort(out.items, out.items + out.count,
            [](const SfntCodeGlyph16& a, const SfntCodeGlyph16& b) { return a.code < b.code; });
  *count = out.count;
  *pairs = out.Release();
  return 0;
}

uint16_t SfntCollectCmap12Pairs(const SfntBuffer* b, uint32_t off, const uint8_t* keep,
                                uint16_t glyphCount, SfntCodeGlyph32** pairs, uint32_t* count) {
  *pairs = nullptr;
  *count = 0;
  SfntCmap12Header h{};
  SfntCmap12Group* groups = nullptr;
  if (uint16_t e = SfntLoadCmap12(b, off, &h, &groups)) return e;
  FreeCodes free;
  Growable<SfntCodeGlyph32> out;
  // One slot for each code up to 0x10FFFF plus the sentinel, about 4.25 MiB while this function
  // runs.
  uint16_t err = free.Init(0x110000) ? 0 : SFNT_ERR_NO_MEMORY;
  for (uint32_t i = 0; i < h.nGroups && !err; ++i) {
    const SfntCmap12Group& g = groups[i];
    if (g.startCharCode > g.endCharCode || g.startCharCode > 0x10FFFF) continue;
    // Besides skipping groups with no valid glyph, this keeps glyphRoom below from wrapping, as
    // startGlyphID is now at most glyphCount - 1.
    if (g.startGlyphID >= glyphCount) continue;
    // Codes stop at the last Unicode value and at the last glyph of the font.
    uint32_t last = std::min<uint32_t>(g.endCharCode, 0x10FFFF);
    // With 100 glyphs and a group 0x100 to 0x1FF starting at glyph 90, the room is 9, so last
    // becomes 0x109, which is glyph 99. Codes past that point are not taken and stay open to later
    // groups.
    const uint32_t glyphRoom = glyphCount - 1u - g.startGlyphID;
    if (last - g.startCharCode > glyphRoom) last = g.startCharCode + glyphRoom;
    for (uint32_t c = free.Find(g.startCharCode); c <= last; c = free.Find(c + 1)) {
      free.Take(c);
      const uint32_t glyph = c - g.startCharCode + g.startGlyphID;
      if ((glyph & 0xFFFF) == 0 || !Kept(keep, glyphCount, glyph)) continue;
      if (!out.Push({c, glyph})) {
        err = SFNT_ERR_NO_MEMORY;
        break;
      }
    }
  }
  SfntFree(groups);
  if (err) return err;
  std::sort(out.items, out.items + out.count,
            [](const SfntCodeGlyph32& a, const SfntCodeGlyph32& b) { return a.code < b.code; });
  *count = out.count;
  *pairs = out.Release();
  return 0;
}

// ------------------------------------------------------------------------------ building

uint16_t SfntBuildCmap4(SfntCmap4Header* h, SfntCmap4Segment** segsOut, uint16_t* segCountOut,
                        uint16_t** arrayOut, uint32_t* arrayCountOut,
                        const SfntCodeGlyph16* pairs, uint32_t count) {
  *segsOut = nullptr;
  *arrayOut = nullptr;
  *segCountOut = 0;
  *arrayCountOut = 0;
  // Runs of consecutive codes; a run whose glyphs are consecutive too is a delta segment.
  uint32_t runs = 0;
  for (uint32_t i = 0; i < count; ++runs) {
    uint32_t j = i;
    while (j + 1 < count && pairs[j + 1].code == pairs[j].code + 1) ++j;
    i = j + 1;
  }
  // segCountX2 is a 16-bit field: 0x7FFF segments give 0xFFFE, and one more would not fit.
  if (runs + 1 > 0x7FFF) return SFNT_ERR_NOT_SMALLER;
  const uint32_t segCount = runs + 1;
  SfntCmap4Segment* segs = static_cast<SfntCmap4Segment*>(SfntAlloc(sizeof(SfntCmap4Segment) * segCount));
  uint16_t* array = static_cast<uint16_t*>(SfntAlloc(sizeof(uint16_t) * (count + 1)));
  if (!segs || !array) {
    SfntFree(segs);
    SfntFree(array);
    return SFNT_ERR_NO_MEMORY;
  }
  uint32_t n = 0, arrayCount = 0;
  for (uint32_t i = 0; i < count; ++n) {
    uint32_t j = i;
    bool delta = true;
    while (j + 1 < count && pairs[j + 1].code == pairs[j].code + 1) {
      if (pairs[j + 1].glyph != static_cast<uint16_t>(pairs[j].glyph + 1)) delta = false;
      ++j;
    }
    SfntCmap4Segment& s = segs[n];
    s.endCode = pairs[j].code;
    s.startCode = pairs[i].code;
    if (delta) {
      // For codes 0x41 to 0x43 with glyphs 5 to 7, the delta is 5 - 0x41 = -60, stored as 0xFFC4.
      // A single code is a delta segment too and needs no array entries.
      s.idDelta = static_cast<uint16_t>(pairs[i].glyph - pairs[i].code);
      s.idRangeOffset = 0;
    } else {
      s.idDelta = 0;
      // The inverse of the index formula in SfntLookupCmap4. With 3 segments, n = 1 and an empty
      // array, the offset is 4; reading it back gives 4 / 2 + 0 - (3 - 1) = 0, the first entry.
      s.idRangeOffset = static_cast<uint16_t>(2 * (segCount - n + arrayCount));
      for (uint32_t k = i; k <= j; ++k) array[arrayCount++] = pairs[k].glyph;
    }
    i = j + 1;
  }
  // The format requires a last segment for 0xFFFF. A delta of 1 makes it wrap to glyph 0, so the
  // code shows as missing.
  segs[n] = {0xFFFF, 0xFFFF, 1, 0};
  const uint16_t log = SfntFloorLog2(static_cast<uint16_t>(segCount));
  h->format = 4;
  h->language = 0;
  // The 16-bit casts here and in idRangeOffset can lose high bits for a big map. RewriteSubtable
  // works out the full size in 64 bits and writes only if it fits the old 16-bit length, and
  // within that limit both values are exact.
  h->length = static_cast<uint16_t>(14 + 2 + 8 * segCount + 2 * arrayCount);
  h->segCountX2 = static_cast<uint16_t>(2 * segCount);
  // Binary search hints that readers may use. For 5 segments log is 2, so searchRange is 8,
  // entrySelector 2 and rangeShift 10 - 8 = 2.
  h->searchRange = static_cast<uint16_t>(2u << log);
  h->entrySelector = SfntFloorLog2(static_cast<uint16_t>(h->searchRange / 2));
  h->rangeShift = static_cast<uint16_t>(2 * segCount - h->searchRange);
  *segsOut = segs;
  *segCountOut = static_cast<uint16_t>(segCount);
  *arrayOut = array;
  *arrayCountOut = arrayCount;
  return 0;
}

uint16_t SfntWriteCmap4(SfntBuffer* b, const SfntCmap4Header* h, const SfntCmap4Segment* segs,
                        const uint16_t* array, uint16_t segCount, uint32_t arrayCount,
                        uint32_t off, uint32_t* length) {
  // The write order is fixed by the format: header, end codes, a zero padding word, start codes,
  // deltas, range offsets, glyph array. Range offsets depend on the array following directly. An
  // error stops the remaining writes, leaves *length unset and may leave a partly written
  // subtable.
  if (uint16_t e = SfntWriteRecord(b, h, sizeof *h, kDescCmap4Header, off, nullptr)) return e;
  uint32_t p = off + 14;
  uint16_t e = 0;
  for (uint32_t i = 0; i < segCount && !e; ++i, p += 2) e = SfntWriteU16(b, segs[i].endCode, p);
  if (!e) e = SfntWriteU16(b, 0, p), p += 2;
  for (uint32_t i = 0; i < segCount && !e; ++i, p += 2) e = SfntWriteU16(b, segs[i].startCode, p);
  for (uint32_t i = 0; i < segCount && !e; ++i, p += 2) e = SfntWriteU16(b, segs[i].idDelta, p);
  for (uint32_t i = 0; i < segCount && !e; ++i, p += 2)
    e = SfntWriteU16(b, segs[i].idRangeOffset, p);
  for (uint32_t i = 0; i < arrayCount && !e; ++i, p += 2) e = SfntWriteU16(b, array[i], p);
  if (e) return e;
  *length = p - off;
  return 0;
}

uint16_t SfntBuildCmap12(SfntCmap12Header* h, SfntCmap12Group** groupsOut, uint32_t* countOut,
                         const SfntCodeGlyph32* pairs, uint32_t count) {
  *groupsOut = nullptr;
  *countOut = 0;
  // No group holds less than one pair, so count groups are enough; the extra one keeps the size
  // above zero.
  SfntCmap12Group* g = static_cast<SfntCmap12Group*>(SfntAlloc(sizeof(SfntCmap12Group) * (count + 1ull)));
  if (!g) return SFNT_ERR_NO_MEMORY;
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++n) {
    uint32_t j = i;
    // A group goes on only while code and glyph both rise by one. Pairs (0x41, 5), (0x42, 6),
    // (0x43, 9) become the groups 0x41 to 0x42 from glyph 5 and 0x43 alone from glyph 9.
    while (j + 1 < count && pairs[j + 1].code == pairs[j].code + 1 &&
           pairs[j + 1].glyph == pairs[j].glyph + 1)
      ++j;
    g[n] = {pairs[i].code, pairs[j].code, pairs[i].glyph};
    i = j + 1;
  }
  h->format = 12;
  h->reserved = 0;
  h->language = 0;
  h->length = 16 + 12 * n;
  h->nGroups = n;
  *groupsOut = g;
  *countOut = n;
  return 0;
}

uint16_t SfntWriteCmap12(SfntBuffer* b, const SfntCmap12Header* h, const SfntCmap12Group* groups,
                         uint32_t groupCount, uint32_t off, uint32_t* length) {
  if (uint16_t e = SfntWriteRecord(b, h, sizeof *h, kDescCmap12Header, off, nullptr)) return e;
  for (uint32_t i = 0; i < groupCount; ++i)
    if (uint16_t e = SfntWriteRecord(b, &groups[i], sizeof groups[i], kDescCmap12Group,
                                     off + 16 + 12 * i, nullptr))
      return e;
  *length = 16 + 12 * groupCount;
  return 0;
}

// ----------------------------------------------------------------------------- rewriting

namespace {

// One record of the table's directory. index remembers its place in the file while a copy is
// sorted by offset, and newOffset is where its subtable ends up after packing.
struct EncodingRecord {
  uint16_t platform, encoding;
  uint32_t offset, newOffset;
  uint32_t index;
};

// Rewrites the subtable at cmap + rec.offset in place.
uint16_t RewriteSubtable(SfntBuffer* out, uint32_t cmap, uint32_t cmapLen,
                         const EncodingRecord& rec, const uint8_t* keep, uint16_t glyphCount,
                         uint16_t* firstCode, uint16_t* lastCode) {
  const uint64_t at64 = static_cast<uint64_t>(cmap) + rec.offset;
  if (at64 > 0xFFFFFFFFull) return SFNT_ERR_BAD_CMAP;
  const uint32_t at = static_cast<uint32_t>(at64);
  SfntCmapHeader sh{};
  if (uint16_t e = SfntReadCmapSubtableHeader(out, &sh, at, nullptr)) return e;
  // Every subtable rewritten here lies inside the table it belongs to.
  if (static_cast<uint64_t>(rec.offset) + sh.length > cmapLen) return SFNT_ERR_BAD_CMAP;
  switch (sh.format) {
    case 0: {
      // 262 is the 6-byte header plus 256 glyph bytes. The size never changes, so dropped glyphs
      // are just set to zero.
      if (sh.length < 262) return SFNT_ERR_BAD_CMAP;
      uint8_t glyphs[256];
      if (uint16_t e = SfntReadBytes(out, glyphs, at + 6, 256)) return e;
      for (uint8_t& g : glyphs)
        if (!Kept(keep, glyphCount, g)) g = 0;
      return SfntWriteBytes(out, glyphs, at + 6, 256);
    }
    case 6: {
      SfntCmap6Header h{};
      if (uint16_t e = SfntReadRecord(out, &h, sizeof h, kDescCmap6Header, at, nullptr)) return e;
      if (10u + 2u * h.entryCount > sh.length) return SFNT_ERR_BAD_CMAP;
      // Finds the first and last kept entries so that both ends can be trimmed. Entries between
      // them have to stay, because a code's position gives its meaning.
      int32_t first = -1, last = -1;
      for (uint32_t i = 0; i < h.entryCount; ++i) {
        uint16_t g = 0;
        if (uint16_t e = SfntReadU16(out, &g, at + 10 + 2 * i)) return e;
        if (Kept(keep, glyphCount, g)) {
          if (first < 0) first = static_cast<int32_t>(i);
          last = static_cast<int32_t>(i);
        }
      }
      if (first < 0) {
        h.firstCode = 0;
        h.entryCount = 0;
      } else {
        // Moves the kept span to the front. Reading at i and writing at i - first in ascending
        // order means no entry is overwritten before it is read. With firstCode 0x20, glyphs {3,
        // 7, 0, 9, 4} and only 7 and 9 kept, the result is {7, 0, 9} with firstCode 0x21 and
        // length 16.
        for (int32_t i = first; i <= last; ++i) {
          uint16_t g = 0;
          if (uint16_t e = SfntReadU16(out, &g, at + 10 + 2 * i)) return e;
          if (!Kept(keep, glyphCount, g)) g = 0;
          if (uint16_t e = SfntWriteU16(out, g, at + 10 + 2 * (i - first))) return e;
        }
        h.firstCode = static_cast<uint16_t>(h.firstCode + first);
        h.entryCount = static_cast<uint16_t>(last - first + 1);
      }
      h.length = static_cast<uint16_t>(10 + 2 * h.entryCount);
      return SfntWriteRecord(out, &h, sizeof h, kDescCmap6Header, at, nullptr);
    }
    case 4: {
      SfntCodeGlyph16* pairs = nullptr;
      uint32_t count = 0;
      if (uint16_t e = SfntCollectCmap4Pairs(out, rec.platform, rec.encoding, keep, glyphCount,
                                             &pairs, &count))
        return e;
      SfntCmap4Header h{};
      SfntCmap4Segment* segs = nullptr;
      uint16_t segCount = 0;
      uint16_t* array = nullptr;
      uint32_t arrayCount = 0;
      uint16_t e = SfntBuildCmap4(&h, &segs, &segCount, &array, &arrayCount, pairs, count);
      if (e == SFNT_ERR_NOT_SMALLER) e = 0;  // too many segments: the old subtable stays
      // Written only if it fits in the space of the old subtable, because what follows in the
      // table has not been moved yet. Otherwise the old subtable is left as it is. segs is null
      // when the builder gave up on too many segments.
      if (!e && segs && 16ull + 8ull * segCount + 2ull * arrayCount <= sh.length) {
        uint32_t len = 0;
        e = SfntWriteCmap4(out, &h, segs, array, segCount, arrayCount, at, &len);
        if (!e && rec.platform == 3 && count) {
          *firstCode = pairs[0].code;
          *lastCode = pairs[count - 1].code;
        }
      }
      SfntFree(pairs);
      SfntFree(segs);
      SfntFree(array);
      return e;
    }
    case 12: {
      SfntCodeGlyph32* pairs = nullptr;
      uint32_t count = 0;
      if (uint16_t e = SfntCollectCmap12Pairs(out, at, keep, glyphCount, &pairs, &count)) return e;
      SfntCmap12Header h{};
      SfntCmap12Group* groups = nullptr;
      uint32_t n = 0;
      uint16_t e = SfntBuildCmap12(&h, &groups, &n, pairs, count);
      // As with format 4, a result longer than the old subtable is not written. Splitting a group
      // around dropped glyphs can cause that, since each piece costs 12 bytes.
      if (!e && 16ull + 12ull * n <= sh.length) {
        uint32_t len = 0;
        e = SfntWriteCmap12(out, &h, groups, n, at, &len);
        if (!e && rec.platform == 3 && count) {
          *firstCode = static_cast<uint16_t>(std::min<uint32_t>(pairs[0].code, 0xFFFF));
          *lastCode = static_cast<uint16_t>(std::min<uint32_t>(pairs[count - 1].code, 0xFFFF));
        }
      }
      SfntFree(pairs);
      SfntFree(groups);
      return e;
    }
    // Other formats are left unchanged, so they may still name dropped glyphs.
    default:
      return 0;
  }
}

}  // namespace

// Works on the output's own copy of the table in three steps: rewrite each distinct subtable in
// place, move them together, then write the records with their new offsets. The order matters,
// since rewriting needs the old offsets and packing needs the new lengths. On an error the output
// table may be left half changed.
uint16_t SfntSubsetCmap(const SfntBuffer* src, SfntBuffer* out, const uint8_t* keep,
                        uint16_t glyphCount, uint16_t* firstCode, uint16_t* lastCode,
                        uint32_t* end) {
  if (uint16_t e = SfntCopyTable(out, src, "cmap", end)) return e;
  const uint32_t cmap = SfntTableOffset(out, "cmap"), cmapLen = SfntTableLength(out, "cmap");
  if (!cmap || !cmapLen) return SFNT_ERR_BAD_CMAP;
  *firstCode = 0;
  *lastCode = 0;
  uint16_t numTables = 0;
  if (SfntReadU16(out, &numTables, cmap + 2)) numTables = 0;
  // The whole directory must lie inside the table, because it is rewritten in full at the end.
  if (4ull + 8ull * numTables > cmapLen) return SFNT_ERR_BAD_CMAP;
  EncodingRecord* recs = static_cast<EncodingRecord*>(SfntAlloc(sizeof(EncodingRecord) * (numTables + 1u)));
  uint32_t* done = static_cast<uint32_t*>(SfntAlloc(sizeof(uint32_t) * (numTables + 1u)));
  uint16_t err = (recs && done) ? 0 : SFNT_ERR_NO_MEMORY;
  uint32_t doneCount = 0;
  for (uint32_t i = 0; i < numTables && !err; ++i) {
    EncodingRecord& r = recs[i];
    const uint32_t at = cmap + 4 + 8 * i;
    err = SfntReadU16(out, &r.platform, at);
    if (!err) err = SfntReadU16(out, &r.encoding, at + 2);
    if (!err) err = SfntReadU32(out, &r.offset, at + 4);
    // Set before the checks below, since records that share a subtable skip the rewrite but still
    // need their index for packing.
    r.index = i;
    if (err) break;
    bool seen = false;
    // Several records may point to one subtable, which is rewritten once, for the first of them.
    for (uint32_t k = 0; k < doneCount && !seen; ++k) seen = done[k] == r.offset;
    if (seen) continue;
    err = RewriteSubtable(out, cmap, cmapLen, r, keep, glyphCount, firstCode, lastCode);
    done[doneCount++] = r.offset;
  }
  // Pack the subtables in offset order right behind the encoding records.
  uint32_t used = 4 + 8u * numTables;
  if (!err) {
    EncodingRecord* order = static_cast<EncodingRecord*>(SfntAlloc(sizeof(EncodingRecord) * (numTables + 1u)));
    if (!order) err = SFNT_ERR_NO_MEMORY;
    if (!err) {
      memcpy(order, recs, sizeof(EncodingRecord) * numTables);
      // Moving from the lowest offset up closes the gaps toward the directory; moving a later
      // subtable first could overwrite one still waiting. Sorting also puts records with equal
      // offsets side by side, so the test against the previous entry finds all shared subtables.
      std::stable_sort(order, order + numTables, [](const EncodingRecord& a, const EncodingRecord& b) {
        return a.offset < b.offset;
      });
      uint32_t w = cmap + used;
      for (uint32_t i = 0; i < numTables && !err; ++i) {
        if (i > 0 && order[i].offset == order[i - 1].offset) {
          order[i].newOffset = order[i - 1].newOffset;
          continue;
        }
        SfntCmapHeader sh{};
        // The length is read again because the rewrite may have shortened the subtable and updated
        // its header.
        err = SfntReadCmapSubtableHeader(out, &sh, cmap + order[i].offset, nullptr);
        if (err) break;
        const uint32_t pad = w & 1;
        // Packing must not run past the space of the copied table. The difference and the padding
        // byte are counted in 64 bits, so a huge length cannot wrap and pass.
        if (static_cast<uint64_t>(w - cmap) + pad + sh.length > cmapLen) {
          err = SFNT_ERR_NOT_SMALLER;
          break;
        }
        // A zero byte keeps the next subtable on an even offset after one of odd length.
        if (pad) err = SfntWriteU8(out, 0, w++);
        if (!err) err = SfntMoveBytes(out, w, cmap + order[i].offset, sh.length);
        order[i].newOffset = w - cmap;
        w += sh.length;
        used = w - cmap;
      }
      // Carries the new offsets back to file order, so the directory keeps its original sequence
      // of platforms and encodings.
      for (uint32_t i = 0; i < numTables; ++i) recs[order[i].index].newOffset = order[i].newOffset;
      SfntFree(order);
    }
    for (uint32_t i = 0; i < numTables && !err; ++i) {
      const uint32_t at = cmap + 4 + 8 * i;
      err = SfntWriteU16(out, recs[i].platform, at);
      if (!err) err = SfntWriteU16(out, recs[i].encoding, at + 2);
      if (!err) err = SfntWriteU32(out, recs[i].newOffset, at + 4);
    }
    // used is the packed size: the directory plus all moved subtables and padding, or just the
    // directory when there are none. *end then moves back to the first byte after it, so the next
    // table can reuse the space saved.
    if (!err) err = SfntFinishTable(out, "cmap", used);
    if (!err) *end = cmap + used;
  }
  SfntFree(recs);
  SfntFree(done);
  return err;
}
