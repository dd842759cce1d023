// The glyph compactor. Every table it works on lives in a handle of the run's own handle
// layer; each table is checked against its counts when it is loaded, and the result is
// measured and built beside the source before it replaces it, so a damaged font is refused
// without being touched.
#include "fonts/sfnt_compact.h"

#include "fonts/sfnt.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

enum Slot {
  kHead, kHhea, kVhea, kMaxp, kLoca, kCmap, kHmtx, kVmtx, kGlyf, kKern, kPost, kOs2, kPclt,
  kEbdt, kEblc, kGsub, kGpos, kGdef, kJstf, kBase, kName, kCvt, kPrep, kFpgm, kSlotCount
};

struct TableSpec {
  Slot slot;
  const char* tag;
};
// Write order of the tables in the file.
const TableSpec kWriteOrder[] = {
    {kBase, "BASE"}, {kEbdt, "EBDT"}, {kEblc, "EBLC"}, {kGdef, "GDEF"}, {kGpos, "GPOS"},
    {kGsub, "GSUB"}, {kJstf, "JSTF"}, {kOs2, "OS/2"}, {kPclt, "PCLT"}, {kCmap, "cmap"},
    {kCvt, "cvt "}, {kFpgm, "fpgm"}, {kGlyf, "glyf"}, {kHead, "head"}, {kHmtx, "hmtx"},
    {kHhea, "hhea"}, {kKern, "kern"}, {kLoca, "loca"}, {kMaxp, "maxp"}, {kName, "name"},
    {kPost, "post"}, {kPrep, "prep"}, {kVmtx, "vmtx"}, {kVhea, "vhea"}};

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
uint32_t TagOf(const char* s) { return Get32(reinterpret_cast<const uint8_t*>(s)); }

// Bytes that are read with bounds: every access past the end fails the walk.
struct Reader {
  const uint8_t* data;
  uint32_t size;
  bool ok = true;
  bool Has(uint64_t off, uint64_t len) {
    if (off + len > size) ok = false;
    return ok;
  }
  uint16_t U16(uint64_t off) { return Has(off, 2) ? Get16(data + off) : 0; }
  uint32_t U32(uint64_t off) { return Has(off, 4) ? Get32(data + off) : 0; }
};

// One u16 per source glyph: the new index of a kept glyph, 0xFFFF for a dropped one.
using SfntGlyphMap = std::vector<uint16_t>;

struct SfntCompactFont {
  SfntHandleLayer mem;
  uint8_t* table[kSlotCount] = {};  // handles; null: absent
  uint32_t numGlyphs = 0;           // source glyph count
  uint32_t kept = 0;                // K
  SfntGlyphMap glyphMap;            // source glyph -> new index, 0xFFFF dropped
  std::vector<uint32_t> loca;       // working form: glyphCount + 1 offsets
  uint16_t numberOfVMetrics = 0;

  uint32_t Size(Slot s) { return table[s] ? mem.GetHandleSize(table[s]) : 0; }
  int16_t Set(Slot s, const uint8_t* bytes, uint32_t len) {
    if (table[s]) mem.DisposeHandle(table[s]);
    table[s] = mem.NewHandleClear(static_cast<int32_t>(len));
    if (!table[s]) return MEM_ERR_HANDLE;
    if (len) std::memcpy(table[s], bytes, len);
    return 0;
  }
  void Drop(Slot s) {
    if (table[s]) mem.DisposeHandle(table[s]);
    table[s] = nullptr;
  }
  uint16_t New(uint32_t g) const { return g < glyphMap.size() ? glyphMap[g] : 0xFFFF; }
};

// ------------------------------------------------------------------------------ loading

// The first directory entry with the tag: its offset and length, both 0 when it is absent
// (*found false). MEM_ERR_SIZE when the directory runs past the font.
int16_t SfntCompactFindTable(const uint8_t* font, uint32_t length, const char* tag,
                             uint32_t* offset, uint32_t* tableLength, bool* found) {
  *offset = *tableLength = 0;
  *found = false;
  Reader f{font, length};
  const uint16_t numTables = f.U16(4);
  if (!f.Has(12, 16ull * numTables)) return MEM_ERR_SIZE;
  const uint32_t want = TagOf(tag);
  for (uint32_t i = 0; i < numTables; ++i) {
    const uint8_t* e = font + 12 + 16 * i;
    if (Get32(e) != want) continue;
    *offset = Get32(e + 8);
    *tableLength = Get32(e + 12);
    *found = true;
    return 0;
  }
  return 0;
}

// Copies one table of the font into its slot; an absent table leaves the slot empty.
int16_t SfntCompactLoadTable(SfntCompactFont& r, const uint8_t* font, uint32_t length, Slot slot,
                             const char* tag) {
  uint32_t off = 0, len = 0;
  bool found = false;
  if (int16_t e = SfntCompactFindTable(font, length, tag, &off, &len, &found)) return e;
  if (!found) return 0;
  Reader f{font, length};
  if (!f.Has(off, len)) return MEM_ERR_SIZE;  // a table that runs past the font
  return r.Set(slot, font + off, len);
}

#define VEK_SFNT_COMPACT_LOADER(Name, slot, tag)                                  \
  int16_t SfntCompactLoad##Name(SfntCompactFont& r, const uint8_t* font, uint32_t length) { \
    return SfntCompactLoadTable(r, font, length, slot, tag);                      \
  }
VEK_SFNT_COMPACT_LOADER(Head, kHead, "head")
VEK_SFNT_COMPACT_LOADER(Maxp, kMaxp, "maxp")
VEK_SFNT_COMPACT_LOADER(Loca, kLoca, "loca")
VEK_SFNT_COMPACT_LOADER(Cmap, kCmap, "cmap")
VEK_SFNT_COMPACT_LOADER(Hhea, kHhea, "hhea")
VEK_SFNT_COMPACT_LOADER(Hmtx, kHmtx, "hmtx")
VEK_SFNT_COMPACT_LOADER(Vhea, kVhea, "vhea")
VEK_SFNT_COMPACT_LOADER(Vmtx, kVmtx, "vmtx")
VEK_SFNT_COMPACT_LOADER(Glyf, kGlyf, "glyf")
VEK_SFNT_COMPACT_LOADER(Name, kName, "name")
VEK_SFNT_COMPACT_LOADER(Post, kPost, "post")
VEK_SFNT_COMPACT_LOADER(OS2, kOs2, "OS/2")
VEK_SFNT_COMPACT_LOADER(Kern, kKern, "kern")
VEK_SFNT_COMPACT_LOADER(PCLT, kPclt, "PCLT")
VEK_SFNT_COMPACT_LOADER(EBDT, kEbdt, "EBDT")
VEK_SFNT_COMPACT_LOADER(EBLC, kEblc, "EBLC")
VEK_SFNT_COMPACT_LOADER(GSUB, kGsub, "GSUB")
VEK_SFNT_COMPACT_LOADER(GDEF, kGdef, "GDEF")
VEK_SFNT_COMPACT_LOADER(GPOS, kGpos, "GPOS")
VEK_SFNT_COMPACT_LOADER(JSTF, kJstf, "JSTF")
VEK_SFNT_COMPACT_LOADER(BASE, kBase, "BASE")
#undef VEK_SFNT_COMPACT_LOADER

// The three hinting tables.
int16_t SfntCompactLoadHinting(SfntCompactFont& r, const uint8_t* font, uint32_t length) {
  if (int16_t e = SfntCompactLoadTable(r, font, length, kCvt, "cvt ")) return e;
  if (int16_t e = SfntCompactLoadTable(r, font, length, kPrep, "prep")) return e;
  return SfntCompactLoadTable(r, font, length, kFpgm, "fpgm");
}

// Loads every table the compactor carries, in an order where head comes before loca, hhea and
// maxp before hmtx and vhea before vmtx, then turns loca and the metrics into their working
// forms. The first error ends the loading.
int16_t SfntCompactLoadTables(SfntCompactFont& r, const uint8_t* font, uint32_t length,
                              uint16_t glyphCount) {
  using Loader = int16_t (*)(SfntCompactFont&, const uint8_t*, uint32_t);
  static const Loader kLoaders[] = {
      SfntCompactLoadHead, SfntCompactLoadMaxp, SfntCompactLoadLoca, SfntCompactLoadCmap,
      SfntCompactLoadHhea, SfntCompactLoadHmtx, SfntCompactLoadVhea, SfntCompactLoadVmtx,
      SfntCompactLoadGlyf, SfntCompactLoadName, SfntCompactLoadPost, SfntCompactLoadOS2,
      SfntCompactLoadHinting, SfntCompactLoadKern, SfntCompactLoadPCLT, SfntCompactLoadEBDT,
      SfntCompactLoadEBLC, SfntCompactLoadGSUB, SfntCompactLoadGDEF, SfntCompactLoadGPOS,
      SfntCompactLoadJSTF, SfntCompactLoadBASE};
  for (Loader load : kLoaders) {
    if (int16_t e = load(r, font, length)) return e;
  }
  for (Slot s : {kHead, kMaxp, kHhea, kHmtx, kLoca, kGlyf, kCmap})
    if (!r.table[s]) return MEM_ERR_HANDLE;  // the subsetter always writes these
  if (r.Size(kHead) < 54 || r.Size(kMaxp) < 6 || r.Size(kHhea) < 36) return MEM_ERR_SIZE;
  r.numGlyphs = Get16(r.table[kMaxp] + 4);
  if (r.numGlyphs != glyphCount || glyphCount == 0) return MEM_ERR_SIZE;

  // loca as 32-bit offsets, each glyph inside glyf.
  const bool longLoca = Get16(r.table[kHead] + 50) != 0;
  const uint32_t n = r.numGlyphs, glyfLen = r.Size(kGlyf);
  if (r.Size(kLoca) < (longLoca ? 4u : 2u) * (n + 1)) return MEM_ERR_SIZE;
  r.loca.resize(n + 1);
  for (uint32_t i = 0; i <= n; ++i) {
    r.loca[i] = longLoca ? Get32(r.table[kLoca] + 4 * i) : 2u * Get16(r.table[kLoca] + 2 * i);
    if (r.loca[i] > glyfLen || (i && r.loca[i] < r.loca[i - 1])) return MEM_ERR_SIZE;
  }

  // Metrics widened to one {advance, side bearing} entry per glyph.
  auto widen = [&](Slot metrics, uint16_t longCount) -> int16_t {
    if (longCount == 0 || longCount > n) return MEM_ERR_SIZE;
    if (r.Size(metrics) < 4ull * longCount + 2ull * (n - longCount)) return MEM_ERR_SIZE;
    std::vector<uint8_t> wide(4ull * n);
    const uint8_t* m = r.table[metrics];
    std::memcpy(wide.data(), m, 4ull * longCount);
    for (uint32_t g = longCount; g < n; ++g) {
      std::memcpy(&wide[4 * g], m + 4 * (longCount - 1), 2);
      std::memcpy(&wide[4 * g + 2], m + 4 * longCount + 2 * (g - longCount), 2);
    }
    return r.Set(metrics, wide.data(), static_cast<uint32_t>(wide.size()));
  };
  if (int16_t e = widen(kHmtx, Get16(r.table[kHhea] + 34))) return e;
  if (r.table[kVmtx] && r.table[kVhea] && r.Size(kVhea) >= 36) {
    if (int16_t e = widen(kVmtx, Get16(r.table[kVhea] + 34))) return e;
  } else {
    r.Drop(kVmtx);
    r.Drop(kVhea);
  }
  return 0;
}

// ------------------------------------------------------------------------------ tables

int16_t CompactGlyf(SfntCompactFont& r) {
  const uint32_t n = r.numGlyphs;
  std::vector<uint8_t> glyf;
  std::vector<uint32_t> loca;
  loca.reserve(r.kept + 1);
  loca.push_back(0);
  const uint8_t* src = r.table[kGlyf];
  for (uint32_t g = 0; g < n; ++g) {
    if (r.glyphMap[g] == 0xFFFF) continue;
    uint32_t len = r.loca[g + 1] - r.loca[g];
    glyf.insert(glyf.end(), src + r.loca[g], src + r.loca[g] + len);
    if (glyf.size() & 1) glyf.push_back(0);  // short offsets need even lengths
    loca.push_back(static_cast<uint32_t>(glyf.size()));
  }
  if (glyf.size() > 0x7FFFFFF0u) return MEM_ERR_SIZE;
  r.loca.swap(loca);
  if (glyf.empty()) glyf.push_back(0), glyf.push_back(0);  // a table of its own, never absent
  return r.Set(kGlyf, glyf.data(), static_cast<uint32_t>(glyf.size()));
}

int16_t CompactMetrics(SfntCompactFont& r, Slot metrics) {
  if (!r.table[metrics]) return 0;
  std::vector<uint8_t> out;
  out.reserve(4ull * r.kept);
  const uint8_t* m = r.table[metrics];
  for (uint32_t g = 0; g < r.numGlyphs; ++g)
    if (r.glyphMap[g] != 0xFFFF) out.insert(out.end(), m + 4 * g, m + 4 * g + 4);
  return r.Set(metrics, out.data(), static_cast<uint32_t>(out.size()));
}

// Component glyph numbers of the composite glyphs; a dropped component becomes 0.
void SfntCompactComposites(SfntCompactFont& r) {
  uint8_t* glyf = r.table[kGlyf];
  for (uint32_t j = 0; j < r.kept; ++j) {
    const uint32_t start = r.loca[j], end = r.loca[j + 1];
    if (end - start < 10 || static_cast<int16_t>(Get16(glyf + start)) != -1) continue;
    uint32_t p = start + 10;
    for (;;) {
      if (p + 4 > end) break;
      const uint16_t flags = Get16(glyf + p);
      Put16(glyf + p + 2, r.New(Get16(glyf + p + 2)) == 0xFFFF ? 0 : r.New(Get16(glyf + p + 2)));
      p += 4 + ((flags & 0x0001) ? 4 : 2);
      if (flags & 0x0008) p += 2;
      else if (flags & 0x0040) p += 4;
      else if (flags & 0x0080) p += 8;
      if (!(flags & 0x0020)) break;
    }
  }
}

// Every pair-list (format 0) subtable is renumbered and sorted; subtables of other formats
// list glyph classes in source numbers and go.
int16_t SfntCompactKern(SfntCompactFont& r) {
  if (!r.table[kKern]) return 0;
  Reader k{r.table[kKern], r.Size(kKern)};
  if (k.size < 4 || k.U16(0) != 0) {
    r.Drop(kKern);
    return 0;
  }
  const uint16_t nTables = k.U16(2);
  std::vector<uint8_t> out(4, 0);
  uint16_t written = 0;
  uint64_t p = 4;
  for (uint32_t t = 0; t < nTables && k.Has(p, 6); ++t) {
    const uint16_t coverage = k.U16(p + 4);
    const uint32_t len = SfntKernSubtableLength(k.data, k.size, static_cast<uint32_t>(p));
    if (len < 6 || !k.Has(p, len)) break;
    if ((coverage >> 8) == 0 && len >= 14) {
      const uint32_t nPairs = std::min<uint32_t>(k.U16(p + 6), (len - 14) / 6);
      struct Pair {
        uint16_t l, rt, v;
      };
      std::vector<Pair> pairs;
      for (uint32_t i = 0; i < nPairs; ++i) {
        const uint8_t* q = k.data + p + 14 + 6 * i;
        const uint16_t l = r.New(Get16(q)), rt = r.New(Get16(q + 2));
        if (l != 0xFFFF && rt != 0xFFFF) pairs.push_back({l, rt, Get16(q + 4)});
      }
      std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
        return a.l != b.l ? a.l < b.l : a.rt < b.rt;
      });
      const uint32_t n = static_cast<uint32_t>(pairs.size());
      if (n && 14 + 6 * n <= 0xFFFF) {
        uint32_t pw = 1, sel = 0;
        while (pw * 2 <= n) pw *= 2, ++sel;
        const size_t at = out.size();
        out.resize(at + 14 + 6 * n);
        uint8_t* s = out.data() + at;
        Put16(s, k.U16(p));
        Put16(s + 2, 14 + 6 * n);  // below 0x10000, checked above
        Put16(s + 4, coverage);
        Put16(s + 6, n);
        Put16(s + 8, 6 * pw);
        Put16(s + 10, sel);
        Put16(s + 12, 6 * (n - pw));
        for (uint32_t i = 0; i < n; ++i) {
          Put16(s + 14 + 6 * i, pairs[i].l);
          Put16(s + 16 + 6 * i, pairs[i].rt);
          Put16(s + 18 + 6 * i, pairs[i].v);
        }
        ++written;
      }
    }
    p += len;
  }
  if (!written) {
    r.Drop(kKern);
    return 0;
  }
  Put16(&out[2], written);
  return r.Set(kKern, out.data(), static_cast<uint32_t>(out.size()));
}

// -------------------------------------------------------------------------------- cmap

struct CodeGlyph {
  uint16_t code, glyph;
};

// The (code, new glyph) pairs of the format-4 subtable at `sub`, sorted by code.
int16_t SfntCompactCmap4Pairs(SfntCompactFont& r, Reader& c, uint32_t sub,
                              std::vector<CodeGlyph>& pairs) {
  const uint16_t segX2 = c.U16(sub + 6);
  const uint32_t segs = segX2 / 2u, len = c.U16(sub + 2);
  if (!c.ok || !c.Has(sub, 16ull + 8ull * segs) || len < 16 + 8 * segs) return MEM_ERR_SIZE;
  const uint64_t endAt = sub + 14, startAt = endAt + 2 + segX2, deltaAt = startAt + segX2,
                 rangeAt = deltaAt + segX2;
  const uint64_t subEnd = std::min<uint64_t>(sub + len, c.size);
  // Each code is taken once, from the first segment that covers it: overlapping segments
  // would otherwise give every code again, thousands of times over. next[x] leads to the
  // first code from x not yet taken.
  std::vector<uint32_t> next(0x10001);
  for (uint32_t x = 0; x <= 0x10000; ++x) next[x] = x;
  auto free = [&next](uint32_t x) {
    while (next[x] != x) x = next[x] = next[next[x]];
    return x;
  };
  for (uint32_t s = 0; s < segs; ++s) {
    const uint32_t endCode = c.U16(endAt + 2 * s), startCode = c.U16(startAt + 2 * s);
    const uint16_t delta = c.U16(deltaAt + 2 * s), range = c.U16(rangeAt + 2 * s);
    for (uint32_t code = free(startCode); code <= endCode && code < 0xFFFF;
         code = free(code + 1)) {
      next[code] = code + 1;
      uint32_t glyph;
      if (range == 0) {
        glyph = (code + delta) & 0xFFFF;
      } else {
        const uint64_t at = rangeAt + 2 * s + range + 2ull * (code - startCode);
        if (at + 2 > subEnd) continue;
        glyph = Get16(c.data + at);
        if (glyph) glyph = (glyph + delta) & 0xFFFF;
      }
      const uint16_t ng = glyph < r.numGlyphs ? r.glyphMap[glyph] : 0xFFFF;
      if (glyph && ng != 0xFFFF) pairs.push_back({static_cast<uint16_t>(code), ng});
    }
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const CodeGlyph& a, const CodeGlyph& b) { return a.code < b.code; });
  return 0;
}

// A format-4 subtable of the pairs (sorted by code, the first of equal codes taken),
// appended to `out`.
int16_t SfntCompactCmap4(const std::vector<CodeGlyph>& pairs, std::vector<uint8_t>& out) {
  // One segment per run of codes rising by one onto glyphs rising by one.
  struct Seg {
    uint16_t start, end, delta;
  };
  std::vector<Seg> list;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const CodeGlyph& q = pairs[i];
    if (i && q.code == pairs[i - 1].code) continue;
    if (!list.empty() && list.back().end + 1u == q.code &&
        static_cast<uint16_t>(q.glyph - q.code) == list.back().delta) {
      list.back().end = q.code;
      continue;
    }
    list.push_back({q.code, q.code, static_cast<uint16_t>(q.glyph - q.code)});
  }
  list.push_back({0xFFFF, 0xFFFF, 1});
  if (list.size() > 8191) return MEM_ERR_SIZE;
  const uint32_t n = static_cast<uint32_t>(list.size());
  uint32_t pw = 1, sel = 0;
  while (pw * 2 <= n) pw *= 2, ++sel;
  const size_t at = out.size();
  out.resize(at + 16 + 8 * n);
  uint8_t* t = out.data() + at;
  Put16(t, 4);
  Put16(t + 2, 16 + 8 * n);
  Put16(t + 4, 0);
  Put16(t + 6, 2 * n);
  Put16(t + 8, 2 * pw);
  Put16(t + 10, sel);
  Put16(t + 12, 2 * n - 2 * pw);
  for (uint32_t i = 0; i < n; ++i) {
    Put16(t + 14 + 2 * i, list[i].end);
    Put16(t + 16 + 2 * n + 2 * i, list[i].start);
    Put16(t + 16 + 4 * n + 2 * i, list[i].delta);
    Put16(t + 16 + 6 * n + 2 * i, 0);
  }
  return 0;
}

// A format-12 or format-13 subtable of the groups, appended to `out`.
int16_t SfntCompactCmapGroups(uint16_t format, const SfntCmap12Group* groups, uint32_t n,
                              std::vector<uint8_t>& out) {
  const SfntCmap12Header h{format, 0, 16 + 12 * n, 0, n};
  const size_t at = out.size();
  out.resize(at + 16 + 12ull * n);
  SfntBuffer w;
  SfntBufferInitWriter(&w, out.data(), static_cast<uint32_t>(out.size()), nullptr);
  uint32_t len = 0;
  return SfntWriteCmap12(&w, &h, groups, n, static_cast<uint32_t>(at), &len) ? MEM_ERR_SIZE : 0;
}

// The Unicode subtables read at the most: a font has a handful; a hostile table of many
// distinct ones must not multiply the work.
constexpr uint32_t kCmapUnicodeSubtables = 64;

// What the Unicode subtables of the cut font map onto kept glyphs, in the new numbering:
// `pairs`, sorted by code, one of each, from the subtables of formats 4, 6 and 12 (where they
// disagree, the first platform-3 format-4 subtable wins, then the others in record order),
// and `many`, sorted by code and not overlapping, the groups of the format-13 subtables, whose
// every code maps onto one glyph. A subtable other than the first platform-3 format-4 one
// that cannot be read adds nothing.
int16_t SfntCompactUnicodeMaps(SfntCompactFont& r, Reader& c, uint32_t numTables, int64_t f4,
                               std::vector<SfntCodeGlyph32>& pairs,
                               std::vector<SfntCmap12Group>& many) {
  SfntBuffer b;
  SfntBufferInitReader(&b, c.data, static_cast<uint32_t>(c.size));
  std::vector<uint8_t> keep(r.numGlyphs);
  for (uint32_t g = 0; g < r.numGlyphs; ++g) keep[g] = r.glyphMap[g] != 0xFFFF;
  std::vector<uint32_t> subtables;
  if (f4 >= 0) subtables.push_back(static_cast<uint32_t>(f4));
  for (uint32_t i = 0; i < numTables && subtables.size() < kCmapUnicodeSubtables; ++i) {
    const uint16_t platform = c.U16(4 + 8 * i), encoding = c.U16(6 + 8 * i);
    const uint32_t off = c.U32(8 + 8 * i);
    const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
    if (unicode && off + 2ull <= c.size &&
        std::find(subtables.begin(), subtables.end(), off) == subtables.end())
      subtables.push_back(off);
  }
  c.ok = true;
  for (size_t i = 0; i < subtables.size(); ++i) {
    const uint32_t off = subtables[i];
    switch (c.U16(off)) {
      case 4: {
        std::vector<CodeGlyph> bmp;
        const int16_t e = SfntCompactCmap4Pairs(r, c, off, bmp);
        c.ok = true;
        if (e && i == 0 && f4 >= 0) return e;
        if (e) break;
        // Of a code's several pairs, the first segment's wins.
        for (size_t k = 0; k < bmp.size(); ++k)
          if (!k || bmp[k].code != bmp[k - 1].code) pairs.push_back({bmp[k].code, bmp[k].glyph});
        break;
      }
      case 6: {
        const uint32_t first = c.U16(off + 6), count = c.U16(off + 8);
        if (!c.Has(off + 10, 2ull * count)) {
          c.ok = true;
          break;
        }
        for (uint32_t k = 0; k < count && first + k <= 0xFFFF; ++k) {
          const uint16_t g = r.New(c.U16(off + 10 + 2 * k));
          if (c.U16(off + 10 + 2 * k) && g != 0xFFFF) pairs.push_back({first + k, g});
        }
        break;
      }
      case 12: {
        SfntCodeGlyph32* got = nullptr;
        uint32_t count = 0;
        if (SfntCollectCmap12Pairs(&b, off, keep.data(), static_cast<uint16_t>(r.numGlyphs), &got,
                                   &count))
          break;
        for (uint32_t k = 0; k < count; ++k) pairs.push_back({got[k].code, r.New(got[k].glyph)});
        SfntFree(got);
        break;
      }
      case 13: {
        SfntCmap12Header h{};
        SfntCmap12Group* groups = nullptr;
        if (SfntLoadCmap12(&b, off, &h, &groups)) break;
        for (uint32_t k = 0; k < h.nGroups; ++k) {
          const SfntCmap12Group& g = groups[k];
          const uint16_t ng = r.New(g.startGlyphID);
          if (g.startGlyphID == 0 || g.startGlyphID > 0xFFFF || ng == 0xFFFF ||
              g.startCharCode > g.endCharCode || g.startCharCode > 0x10FFFF)
            continue;
          many.push_back({g.startCharCode, std::min<uint32_t>(g.endCharCode, 0x10FFFF), ng});
        }
        SfntFree(groups);
        break;
      }
      default:
        break;
    }
    c.ok = true;
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const SfntCodeGlyph32& x, const SfntCodeGlyph32& y) { return x.code < y.code; });
  pairs.erase(std::unique(pairs.begin(), pairs.end(),
                          [](const SfntCodeGlyph32& x, const SfntCodeGlyph32& y) {
                            return x.code == y.code;
                          }),
              pairs.end());
  // Of overlapping groups the one that starts first keeps the codes they share.
  std::stable_sort(many.begin(), many.end(), [](const SfntCmap12Group& x, const SfntCmap12Group& y) {
    return x.startCharCode < y.startCharCode;
  });
  size_t n = 0;
  for (const SfntCmap12Group& g : many) {
    SfntCmap12Group q = g;
    if (n && q.startCharCode <= many[n - 1].endCharCode) {
      if (q.endCharCode <= many[n - 1].endCharCode) continue;
      q.startCharCode = many[n - 1].endCharCode + 1;
    }
    many[n++] = q;
  }
  many.resize(n);
  return 0;
}

// Keeps the (1, 0) format-0 subtable, renumbered, and of the Unicode subtables a format-4 one
// (under the first platform-3 format-4 subtable's encoding, else (3, 1)) with the characters
// of the basic plane, beside it a (3, 10) format-12 one with every character when one lies
// above U+FFFF, and a (0, 6) format-13 one when the font maps ranges through one; every other
// subtable goes. A platform-3 format-4 subtable of another encoding (a symbol font's) keeps
// its own codes only.
int16_t SfntCompactCmap(SfntCompactFont& r) {
  Reader c{r.table[kCmap], r.Size(kCmap)};
  const uint16_t version = c.U16(0), numTables = c.U16(2);
  if (!c.ok || !c.Has(4, 8ull * numTables)) return MEM_ERR_SIZE;
  int64_t f0 = -1, f4 = -1;
  uint16_t f4Encoding = 1;
  for (uint32_t i = 0; i < numTables; ++i) {
    const uint16_t platform = c.U16(4 + 8 * i), encoding = c.U16(6 + 8 * i);
    const uint32_t off = c.U32(8 + 8 * i);
    if (off + 2ull > c.size) continue;
    const uint16_t format = c.U16(off);
    if (f0 < 0 && platform == 1 && encoding == 0 && format == 0 && c.Has(off, 262)) f0 = off;
    if (f4 < 0 && platform == 3 && format == 4) f4 = off, f4Encoding = encoding;
  }
  c.ok = true;
  std::vector<SfntCodeGlyph32> all;
  std::vector<SfntCmap12Group> many;
  std::vector<CodeGlyph> bmp;
  const bool ownCodes = f4 >= 0 && f4Encoding != 1 && f4Encoding != 10;
  if (ownCodes) {
    if (int16_t e = SfntCompactCmap4Pairs(r, c, static_cast<uint32_t>(f4), bmp)) return e;
  } else {
    if (int16_t e = SfntCompactUnicodeMaps(r, c, numTables, f4, all, many)) return e;
    for (const SfntCodeGlyph32& q : all)
      if (q.code <= 0xFFFF) bmp.push_back({static_cast<uint16_t>(q.code), static_cast<uint16_t>(q.glyph)});
  }
  const bool hasBmp = f4 >= 0 || !bmp.empty();
  const bool hasWide = !all.empty() && all.back().code > 0xFFFF;
  const uint16_t count = static_cast<uint16_t>(!many.empty() + (f0 >= 0) + hasBmp + hasWide);
  std::vector<uint8_t> out(4 + 8 * count, 0);
  Put16(&out[0], version);
  Put16(&out[2], count);
  size_t rec = 4;
  // Subtables follow their records, in the order (platform, encoding) sorts them.
  auto record = [&](uint16_t platform, uint16_t encoding) {
    out.resize(out.size() + (out.size() & 1));
    Put16(&out[rec], platform);
    Put16(&out[rec + 2], encoding);
    Put32(&out[rec + 4], static_cast<uint32_t>(out.size()));
    rec += 8;
  };
  if (!many.empty()) {
    record(0, 6);
    if (int16_t e = SfntCompactCmapGroups(13, many.data(), static_cast<uint32_t>(many.size()), out))
      return e;
  }
  if (f0 >= 0) {
    record(1, 0);
    const size_t at = out.size();
    out.insert(out.end(), c.data + f0, c.data + f0 + 262);
    for (int i = 0; i < 256; ++i) {
      const uint16_t g = r.New(out[at + 6 + i]);
      out[at + 6 + i] = g == 0xFFFF || g > 255 ? 0 : static_cast<uint8_t>(g);
    }
  }
  if (hasBmp) {
    record(3, ownCodes ? f4Encoding : 1);
    if (int16_t e = SfntCompactCmap4(bmp, out)) return e;
  }
  if (hasWide) {
    SfntCmap12Header h{};
    SfntCmap12Group* groups = nullptr;
    uint32_t n = 0;
    if (SfntBuildCmap12(&h, &groups, &n, all.data(), static_cast<uint32_t>(all.size())))
      return MEM_ERR_HANDLE;
    record(3, 10);
    const int16_t e = SfntCompactCmapGroups(12, groups, n, out);
    SfntFree(groups);
    if (e) return e;
  }
  return r.Set(kCmap, out.data(), static_cast<uint32_t>(out.size()));
}

// ----------------------------------------------------------------- embedded bitmaps
// Each index subtable is read into a list of glyphs with their image spans; the kept glyphs
// are numbered anew and written as subtables over runs whose images lie back to back, so the
// image data stays where it is. Images of composite formats (8, 9) get their component
// numbers rewritten once each.

struct BitmapGlyph {
  uint16_t glyph;  // new index
  uint32_t start, end;  // image span, absolute in EBDT
};

struct BitmapRun {
  uint16_t indexFormat, imageFormat;
  uint32_t imageSize;
  uint8_t bigMetrics[8];
  std::vector<BitmapGlyph> glyphs;
};

void PutRun(std::vector<uint8_t>& sub, const BitmapRun& run) {
  const uint32_t base = run.glyphs.front().start;
  const size_t n = run.glyphs.size();
  auto header = [&](uint16_t indexFormat) {
    sub.resize(8);
    Put16(&sub[0], indexFormat);
    Put16(&sub[2], run.imageFormat);
    Put32(&sub[4], base);
  };
  if (run.indexFormat == 2 || run.indexFormat == 5) {
    header(run.indexFormat);
    sub.resize(20);
    Put32(&sub[8], run.imageSize);
    std::memcpy(&sub[12], run.bigMetrics, 8);
    if (run.indexFormat == 5) {
      sub.resize(24 + 2 * n);
      Put32(&sub[20], static_cast<uint32_t>(n));
      for (size_t i = 0; i < n; ++i) Put16(&sub[24 + 2 * i], run.glyphs[i].glyph);
    }
  } else if (run.indexFormat == 4) {
    header(4);
    sub.resize(12 + 4 * (n + 1));
    Put32(&sub[8], static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
      Put16(&sub[12 + 4 * i], run.glyphs[i].glyph);
      Put16(&sub[14 + 4 * i], run.glyphs[i].start - base);
    }
    Put16(&sub[12 + 4 * n], 0);
    Put16(&sub[14 + 4 * n], run.glyphs.back().end - base);
  } else {
    const bool shortOffsets = run.glyphs.back().end - base <= 0xFFFF;
    header(shortOffsets ? 3 : 1);
    const uint32_t w = shortOffsets ? 2 : 4;
    sub.resize(8 + w * (n + 1));
    for (size_t i = 0; i <= n; ++i) {
      const uint32_t v = (i < n ? run.glyphs[i].start : run.glyphs.back().end) - base;
      if (shortOffsets) Put16(&sub[8 + 2 * i], v);
      else Put32(&sub[8 + 4 * i], v);
    }
  }
  while (sub.size() % 4) sub.push_back(0);
}

// Reads one index subtable; false when it does not hold together.
bool ReadIndexSubtable(SfntCompactFont& r, Reader& l, uint32_t ebdtLen, uint32_t at, uint32_t first,
                       uint32_t last, std::vector<BitmapRun>& runs) {
  const uint16_t indexFormat = l.U16(at), imageFormat = l.U16(at + 2);
  const uint32_t dataOff = l.U32(at + 4);
  if (!l.ok || last < first || last >= r.numGlyphs) return false;
  const uint32_t count = last - first + 1;
  struct Entry {
    uint64_t glyph, start, end;
  };
  std::vector<Entry> entries;
  BitmapRun proto{indexFormat, imageFormat, 0, {}, {}};
  switch (indexFormat) {
    case 1:
    case 3: {
      const uint32_t w = indexFormat == 1 ? 4 : 2;
      if (!l.Has(at + 8, static_cast<uint64_t>(w) * (count + 1))) return false;
      for (uint32_t i = 0; i < count; ++i) {
        const uint64_t o = at + 8 + static_cast<uint64_t>(w) * i;
        const uint32_t a = w == 4 ? l.U32(o) : l.U16(o), b = w == 4 ? l.U32(o + 4) : l.U16(o + 2);
        entries.push_back({first + i, uint64_t{dataOff} + a, uint64_t{dataOff} + b});
      }
      proto.indexFormat = 1;
      break;
    }
    case 2:
    case 5: {
      proto.imageSize = l.U32(at + 8);
      if (!l.Has(at + 12, 8)) return false;
      const uint32_t images = indexFormat == 2 ? count : l.U32(at + 20);
      if (dataOff > ebdtLen || static_cast<uint64_t>(proto.imageSize) * images > ebdtLen - dataOff)
        return false;
      std::memcpy(proto.bigMetrics, l.data + at + 12, 8);
      if (indexFormat == 2) {
        for (uint32_t i = 0; i < count; ++i)
          entries.push_back({first + i, dataOff + uint64_t{i} * proto.imageSize,
                             dataOff + (i + 1ull) * proto.imageSize});
      } else {
        const uint32_t n = l.U32(at + 20);
        if (!l.Has(at + 24, 2ull * n) || n > count) return false;
        for (uint32_t i = 0; i < n; ++i)
          entries.push_back({l.U16(at + 24 + 2 * i), dataOff + uint64_t{i} * proto.imageSize,
                             dataOff + (i + 1ull) * proto.imageSize});
      }
      break;
    }
    case 4: {
      const uint32_t n = l.U32(at + 8);
      if (!l.Has(at + 12, 4ull * (n + 1)) || n > count) return false;
      for (uint32_t i = 0; i < n; ++i)
        entries.push_back({l.U16(at + 12 + 4 * i), uint64_t{dataOff} + l.U16(at + 14 + 4 * i),
                           uint64_t{dataOff} + l.U16(at + 18 + 4 * i)});
      break;
    }
    default:
      return false;
  }
  BitmapRun run = proto;
  uint64_t prevGlyph = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.glyph < first || e.glyph > last || e.end < e.start || e.end > ebdtLen) return false;
    if (i && e.glyph <= prevGlyph) return false;
    prevGlyph = e.glyph;
    const uint16_t g = r.New(static_cast<uint32_t>(e.glyph));
    const bool keepIt = g != 0xFFFF && e.end > e.start;
    if (keepIt && !run.glyphs.empty() && run.glyphs.back().end != e.start) {
      runs.push_back(run);
      run.glyphs.clear();
    }
    if (keepIt) {
      run.glyphs.push_back({g, static_cast<uint32_t>(e.start), static_cast<uint32_t>(e.end)});
    } else if (e.end > e.start && !run.glyphs.empty()) {
      runs.push_back(run);  // a dropped image splits the run
      run.glyphs.clear();
    }
  }
  if (!run.glyphs.empty()) runs.push_back(run);
  return true;
}

void RenumberBitmapComponents(SfntCompactFont& r, uint8_t* ebdt, uint32_t ebdtLen,
                              const std::vector<BitmapRun>& runs, std::vector<uint32_t>& done) {
  for (const BitmapRun& run : runs) {
    if (run.imageFormat != 8 && run.imageFormat != 9) continue;
    for (const BitmapGlyph& g : run.glyphs) {
      if (std::find(done.begin(), done.end(), g.start) != done.end()) continue;
      done.push_back(g.start);
      const uint32_t countAt = g.start + (run.imageFormat == 8 ? 6 : 8);
      if (countAt + 2 > g.end) continue;
      const uint32_t n = Get16(ebdt + countAt);
      for (uint32_t i = 0; i < n && countAt + 2 + 4 * i + 4 <= std::min(g.end, ebdtLen); ++i) {
        uint8_t* c = ebdt + countAt + 2 + 4 * i;
        const uint16_t ng = r.New(Get16(c));
        Put16(c, ng == 0xFFFF ? 0 : ng);
      }
    }
  }
}

int16_t SfntCompactEblc(SfntCompactFont& r) {
  if (!r.table[kEblc]) return 0;
  if (!r.table[kEbdt]) return SFNT_COMPACT_ERR_EBLC;
  Reader l{r.table[kEblc], r.Size(kEblc)};
  const uint32_t numSizes = l.U32(4);
  if (!l.ok || numSizes > (l.size - 8) / 48) return SFNT_COMPACT_ERR_EBLC;
  if (numSizes == 0) return 0;
  const uint32_t ebdtLen = r.Size(kEbdt);
  std::vector<uint8_t> sizes, arrays;
  std::vector<uint32_t> doneImages;
  uint32_t written = 0;
  struct SizeOut {
    std::vector<uint8_t> record, array, subtables;
  };
  std::vector<SizeOut> outs;
  for (uint32_t s = 0; s < numSizes; ++s) {
    const uint32_t rec = 8 + 48 * s;
    const uint32_t arrayOff = l.U32(rec), nSub = l.U32(rec + 8);
    if (!l.ok || arrayOff > l.size || nSub > (l.size - arrayOff) / 8) return SFNT_COMPACT_ERR_EBLC;
    std::vector<BitmapRun> runs;
    for (uint32_t i = 0; i < nSub; ++i) {
      const uint32_t e = arrayOff + 8 * i;
      const uint32_t first = l.U16(e), last = l.U16(e + 2);
      const uint64_t at = static_cast<uint64_t>(arrayOff) + l.U32(e + 4);
      if (at + 8 > l.size) return SFNT_COMPACT_ERR_EBLC;
      if (!ReadIndexSubtable(r, l, ebdtLen, static_cast<uint32_t>(at), first, last, runs))
        return SFNT_COMPACT_ERR_EBLC;
    }
    if (runs.empty()) continue;
    RenumberBitmapComponents(r, r.table[kEbdt], ebdtLen, runs, doneImages);
    SizeOut o;
    o.record.assign(l.data + rec, l.data + rec + 48);
    o.array.resize(8 * runs.size());
    uint16_t lo = 0xFFFF, hi = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
      std::vector<uint8_t> sub;
      PutRun(sub, runs[i]);
      const uint16_t a = runs[i].glyphs.front().glyph, b = runs[i].glyphs.back().glyph;
      lo = std::min(lo, a);
      hi = std::max(hi, b);
      Put16(&o.array[8 * i], a);
      Put16(&o.array[8 * i + 2], b);
      Put32(&o.array[8 * i + 4], static_cast<uint32_t>(o.array.size() + o.subtables.size()));
      o.subtables.insert(o.subtables.end(), sub.begin(), sub.end());
    }
    Put32(&o.record[8], static_cast<uint32_t>(runs.size()));
    Put32(&o.record[4], static_cast<uint32_t>(o.array.size() + o.subtables.size()));
    Put16(&o.record[40], lo);
    Put16(&o.record[42], hi);
    outs.push_back(std::move(o));
    ++written;
  }
  if (!written) {
    r.Drop(kEblc);
    r.Drop(kEbdt);
    return 0;
  }
  std::vector<uint8_t> out(8 + 48 * written);
  std::memcpy(out.data(), l.data, 4);
  Put32(&out[4], written);
  for (uint32_t s = 0; s < written; ++s) {
    SizeOut& o = outs[s];
    Put32(&o.record[0], static_cast<uint32_t>(out.size()));
    std::memcpy(&out[8 + 48 * s], o.record.data(), 48);
    out.insert(out.end(), o.array.begin(), o.array.end());
    out.insert(out.end(), o.subtables.begin(), o.subtables.end());
  }
  return r.Set(kEblc, out.data(), static_cast<uint32_t>(out.size()));
}

// -------------------------------------------------------------------------- renumbering

int16_t SfntCompactRenumber(SfntCompactFont& r, const uint8_t* keep) {
  r.glyphMap.assign(r.numGlyphs, 0xFFFF);
  for (uint32_t g = 0; g < r.numGlyphs; ++g)
    if (keep[g]) r.glyphMap[g] = static_cast<uint16_t>(r.kept++);
  if (r.kept == 0) return MEM_ERR_SIZE;
  const int16_t eblc = SfntCompactEblc(r);
  if (eblc == SFNT_COMPACT_ERR_EBLC) {
    r.Drop(kEblc);
    r.Drop(kEbdt);
  } else if (eblc) {
    return eblc;
  }
  if (int16_t e = SfntCompactCmap(r)) return e;
  Put16(r.table[kMaxp] + 4, r.kept);
  if (int16_t e = CompactGlyf(r)) return e;
  if (int16_t e = CompactMetrics(r, kHmtx)) return e;
  if (int16_t e = CompactMetrics(r, kVmtx)) return e;
  SfntCompactComposites(r);
  return SfntCompactKern(r);
}

// ------------------------------------------------------------------------------ writing

uint32_t Checksum(const uint8_t* p, uint32_t len) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < len; i += 4) {
    uint8_t w[4] = {0, 0, 0, 0};
    std::memcpy(w, p + i, std::min<uint32_t>(4, len - i));
    sum += Get32(w);
  }
  return sum;
}

// Trailing entries that repeat the advance before them keep only their side bearings.
std::vector<uint8_t> TrimMetrics(const uint8_t* m, uint32_t k, uint16_t* longCount) {
  uint32_t rep = 0;
  while (rep + 1 < k && Get16(m + 4 * (k - 1 - rep)) == Get16(m + 4 * (k - 2 - rep))) ++rep;
  const uint32_t full = rep >= 2 ? k - rep : k;
  std::vector<uint8_t> out(m, m + 4 * full);
  for (uint32_t g = full; g < k; ++g) out.insert(out.end(), m + 4 * g + 2, m + 4 * g + 4);
  *longCount = static_cast<uint16_t>(full);
  return out;
}

// The final loca: short offsets (halved) while glyf is below 0x1FFFF bytes, long ones beyond;
// head's index format follows.
int16_t SfntCompactWriteLoca(SfntCompactFont& r) {
  const uint32_t glyfLen = r.Size(kGlyf);
  const bool longLoca = glyfLen >= 0x1FFFF;
  std::vector<uint8_t> loca((longLoca ? 4 : 2) * (r.kept + 1));
  for (uint32_t i = 0; i <= r.kept; ++i) {
    if (longLoca) Put32(&loca[4 * i], r.loca[i]);
    else Put16(&loca[2 * i], r.loca[i] / 2);
  }
  if (int16_t e = r.Set(kLoca, loca.data(), static_cast<uint32_t>(loca.size()))) return e;
  Put16(r.table[kHead] + 50, longLoca ? 1 : 0);
  return 0;
}

// The number of non-empty tables and their total size, each rounded up to 4.
void SfntCompactMeasure(SfntCompactFont& r, uint32_t* count, uint64_t* total) {
  *count = 0;
  *total = 0;
  for (const TableSpec& t : kWriteOrder)
    if (r.Size(t.slot)) ++*count, *total += (r.Size(t.slot) + 3ull) & ~3ull;
}

struct SfntCompactDirEntry {
  uint32_t tag, sum, off, len;
};

// One table at pos of the output: its bytes, zero padding to 4 (the output is zeroed), its
// checksum and its directory entry. The next position is returned.
uint32_t SfntCompactWriteTable(SfntCompactFont& r, uint8_t* out, uint32_t pos,
                               const TableSpec& t, std::vector<SfntCompactDirEntry>* dir) {
  const uint32_t len = r.Size(t.slot);
  std::memcpy(out + pos, r.table[t.slot], len);
  dir->push_back({TagOf(t.tag), Checksum(out + pos, len), pos, len});
  return pos + ((len + 3) & ~3u);
}

// The offset table and the entries, sorted by tag; the offset of head is returned.
uint32_t SfntCompactWriteDirectory(uint8_t* out, std::vector<SfntCompactDirEntry>* dir) {
  const uint32_t n = static_cast<uint32_t>(dir->size());
  std::sort(dir->begin(), dir->end(),
            [](const SfntCompactDirEntry& a, const SfntCompactDirEntry& b) { return a.tag < b.tag; });
  uint32_t p2 = 1, sel = 0;
  while (p2 * 2 <= n) p2 *= 2, ++sel;
  Put32(out, 0x00010000u);
  Put16(out + 4, n);
  Put16(out + 6, 16 * p2);
  Put16(out + 8, sel);
  Put16(out + 10, 16 * n - 16 * p2);
  uint32_t headAt = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const SfntCompactDirEntry& d = (*dir)[i];
    Put32(out + 12 + 16 * i, d.tag);
    Put32(out + 16 + 16 * i, d.sum);
    Put32(out + 20 + 16 * i, d.off);
    Put32(out + 24 + 16 * i, d.len);
    if (d.tag == TagOf("head")) headAt = d.off;
  }
  return headAt;
}

// Copies the first n bytes of a handle into the buffer at offset; MEM_ERR_SIZE when the handle
// is smaller than n.
int16_t SfntCompactWriteBytes(SfntCompactFont& r, uint8_t* buffer, uint32_t offset,
                              uint8_t* handle, uint32_t n) {
  if (r.mem.GetHandleSize(handle) < n) return MEM_ERR_SIZE;
  std::memcpy(buffer + offset, handle, n);
  return 0;
}

int16_t SfntCompactWriteFont(SfntCompactFont& r, uint8_t* font, uint32_t* fontLength) {
  // Final forms of head, loca and the metrics.
  if (int16_t e = SfntCompactWriteLoca(r)) return e;
  Put32(r.table[kHead] + 8, 0);
  for (Slot m : {kHmtx, kVmtx}) {
    if (!r.table[m]) continue;
    uint16_t longCount = 0;
    std::vector<uint8_t> t = TrimMetrics(r.table[m], r.kept, &longCount);
    if (int16_t e = r.Set(m, t.data(), static_cast<uint32_t>(t.size()))) return e;
    Slot head = m == kHmtx ? kHhea : kVhea;
    if (r.table[head]) Put16(r.table[head] + 34, longCount);
  }

  uint32_t n = 0;
  uint64_t total = 0;
  SfntCompactMeasure(r, &n, &total);
  const uint64_t length = 12 + 16ull * n + total;
  if (length > *fontLength) return MEM_ERR_SIZE;  // the font's buffer cannot hold it
  uint8_t* out = r.mem.NewHandleClear(static_cast<int32_t>(length));
  if (!out) return MEM_ERR_HANDLE;
  std::vector<SfntCompactDirEntry> dir;
  uint32_t pos = 12 + 16 * n;
  for (const TableSpec& t : kWriteOrder) {
    if (r.Size(t.slot)) pos = SfntCompactWriteTable(r, out, pos, t, &dir);
  }
  const uint32_t headAt = SfntCompactWriteDirectory(out, &dir);
  Put32(out + headAt + 8, 0xB1B0AFBAu - Checksum(out, pos));
  const int16_t e = SfntCompactWriteBytes(r, font, 0, out, pos);
  if (!e) *fontLength = pos;
  r.mem.DisposeHandle(out);
  return e;
}

// Releases every table handle; the first failure is returned (the others are released still).
int16_t SfntCompactFreeTables(SfntCompactFont& r) {
  int16_t err = 0;
  for (uint8_t*& t : r.table) {
    if (t) {
      const int16_t e = r.mem.DisposeHandleChecked(t);
      if (!err) err = e;
      t = nullptr;
    }
  }
  return err;
}

}  // namespace

int16_t SfntCompactGlyphs(uint8_t* font, uint32_t* fontLength, const uint8_t* keep,
                          uint16_t charCount, uint16_t glyphCount) {
  (void)charCount;
  if (!font || !fontLength || !keep) return MEM_ERR_HANDLE;
  SfntCompactFont* r = new (std::nothrow) SfntCompactFont;
  if (!r) return MEM_ERR_HANDLE;
  r->mem.HandleLayerInit();
  int16_t err;
  try {
    err = SfntCompactLoadTables(*r, font, *fontLength, glyphCount);
    if (!err) err = SfntCompactRenumber(*r, keep);
    if (!err) err = SfntCompactWriteFont(*r, font, fontLength);
  } catch (const std::bad_alloc&) {
    err = MEM_ERR_HANDLE;
  }
  const int16_t freed = SfntCompactFreeTables(*r);
  if (!err) err = freed;
  r->mem.ReleaseAll();
  delete r;
  return err;
}
