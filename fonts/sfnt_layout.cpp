// The glyphs that GSUB, JSTF, BASE and 'mort' can produce from the glyphs of one closure
// round: they are kept with the next round number.
#include "fonts/sfnt.h"

namespace {

// Offsets in these tables can point many records at one shared list, so one round's walk
// is bounded by a number of visited entries far above what a real font needs.
constexpr uint32_t kRoundBudget = 1u << 22;

// State shared by the walkers of one closure call. In keep, 0 means not kept, and a glyph marked
// here gets round + 1, so the same walk does not expand it; a chain from A to B to C therefore
// needs one call per link. The round must stay below 255, because 255 + 1 cast to uint8_t is 0,
// the value of a glyph not kept.
struct Walk {
  const SfntBuffer* b;
  uint8_t* keep;
  uint16_t glyphCount;
  uint8_t round;
  uint32_t steps;
  bool Step(uint32_t n = 1) {
    steps += n;
    return steps <= kRoundBudget;
  }
  void Mark(uint32_t g) {
    if (g < glyphCount && keep[g] == 0) keep[g] = static_cast<uint8_t>(round + 1);
  }
};

uint32_t At(uint32_t base, uint32_t off) {
  // Saturates instead of wrapping: 0xFFFFFFF0 + 0x20 would wrap to 0x10, a plausible offset near
  // the start, and gives 0xFFFFFFFF here.
  const uint64_t v = static_cast<uint64_t>(base) + off;
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// Reads a u16 count followed by that many u16 values into a fresh array.
uint16_t ReadU16List(const SfntBuffer* b, uint32_t off, uint16_t* count, uint16_t** values) {
  *values = nullptr;
  if (uint16_t e = SfntReadU16(b, count, off)) return e;
  // Checks the whole list before allocating, so a count of 65535 must be backed by 131072 bytes,
  // the count itself included.
  if (static_cast<uint64_t>(off) + 2 + 2ull * *count > b->size) return SFNT_ERR_READ_BOUNDS;
  // The extra element keeps the request above zero bytes for an empty list. The caller owns the
  // array and frees it with SfntFree; on an error values stays null, though count may already be
  // set.
  uint16_t* v = static_cast<uint16_t*>(SfntAlloc(sizeof(uint16_t) * (*count + 1u)));
  if (!v) return SFNT_ERR_NO_MEMORY;
  for (uint32_t i = 0; i < *count; ++i) {
    if (uint16_t e = SfntReadU16(b, &v[i], off + 2 + 2 * i)) {
      SfntFree(v);
      return e;
    }
  }
  *values = v;
  return 0;
}

// Marks every glyph of a {count, glyphs[]} list.
uint16_t MarkList(Walk& w, uint32_t off) {
  uint16_t n = 0;
  if (uint16_t e = SfntReadU16(w.b, &n, off)) return e;
  if (!w.Step(n)) return SFNT_ERR_GENERIC;
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t g = 0;
    if (uint16_t e = SfntReadU16(w.b, &g, off + 2 + 2 * i)) return e;
    w.Mark(g);
  }
  return 0;
}

// Visits the glyphs of one coverage table and marks what this round's glyphs turn into. What
// values holds depends on the type: the delta for type 1 format 1, glyph ids for type 1 format 2,
// and offsets from subtable for types 2 to 4.
uint16_t Subst(Walk& w, uint32_t subtable, uint16_t coverage, const uint16_t* values,
               uint16_t valueCount, uint16_t type, uint16_t format) {
  if (coverage == 0 || !values) return 0;
  const SfntBuffer* b = w.b;
  const uint32_t cov = At(subtable, coverage);
  uint16_t covFormat = 0, n = 0;
  if (uint16_t e = SfntReadU16(b, &covFormat, cov)) return e;
  if (covFormat != 1 && covFormat != 2) return SFNT_ERR_COVERAGE_FORMAT;
  if (uint16_t e = SfntReadU16(b, &n, cov + 2)) return e;
  uint32_t k = 0;
  auto visit = [&](uint32_t g) -> uint16_t {
    // The index advances for glyphs that are not kept too, because it is the position in the
    // coverage: with coverage {5, 9} and only 9 kept, glyph 9 still takes values[1].
    const uint32_t index = k++;
    if (g >= w.glyphCount || w.keep[g] != w.round) return 0;
    if (type == 1 && format == 1) {
      // The delta is added modulo 65536, so negative shifts work: glyph 10 with 0xFFFD gives
      // 65543, which masks to 7.
      w.Mark((g + values[0]) & 0xFFFF);
      return 0;
    }
    if (index >= valueCount) return 0;
    const uint16_t v = values[index];
    if (type == 1) {
      w.Mark(v);
      return 0;
    }
    // Zero is an absent table here, whereas for type 1 above it is a real glyph id, so this test
    // has to come after.
    if (v == 0) return 0;
    if (type == 2 || type == 3) return MarkList(w, At(subtable, v));
    // Ligature sets: a ligature is kept once every one of its components is kept.
    const uint32_t set = At(subtable, v);
    uint16_t ligCount = 0;
    if (uint16_t e = SfntReadU16(b, &ligCount, set)) return e;
    if (!w.Step(ligCount)) return SFNT_ERR_GENERIC;
    for (uint32_t i = 0; i < ligCount; ++i) {
      uint16_t lo = 0;
      if (uint16_t e = SfntReadU16(b, &lo, set + 2 + 2 * i)) return e;
      if (lo == 0) continue;
      const uint32_t lig = At(set, lo);
      uint16_t ligGlyph = 0, comps = 0;
      if (uint16_t e = SfntReadU16(b, &ligGlyph, lig)) return e;
      if (uint16_t e = SfntReadU16(b, &comps, lig + 2)) return e;
      if (ligGlyph >= w.glyphCount || w.keep[ligGlyph] != 0) continue;
      if (!w.Step(comps)) return SFNT_ERR_GENERIC;
      bool all = true;
      // The component count includes the covered glyph, which is kept already, so reading starts
      // with the second: for a count of 3 the reads are at lig + 4 and lig + 6.
      for (uint32_t c = 1; c < comps && all; ++c) {
        uint16_t g2 = 0;
        if (uint16_t e = SfntReadU16(b, &g2, lig + 2 + 2 * c)) return e;
        all = g2 < w.glyphCount && w.keep[g2] != 0;
      }
      if (all) w.Mark(ligGlyph);
    }
    return 0;
  };
  if (covFormat == 1) {
    if (!w.Step(n)) return SFNT_ERR_GENERIC;
    for (uint32_t i = 0; i < n; ++i) {
      uint16_t g = 0;
      if (uint16_t e = SfntReadU16(b, &g, cov + 4 + 2 * i)) return e;
      if (uint16_t e = visit(g)) return e;
    }
    return 0;
  }
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t start = 0, stop = 0;
    if (uint16_t e = SfntReadU16(b, &start, cov + 4 + 6 * i)) return e;
    if (uint16_t e = SfntReadU16(b, &stop, cov + 6 + 6 * i)) return e;
    if (start > stop) continue;
    if (!w.Step(stop - start + 1u)) return SFNT_ERR_GENERIC;
    // The 32-bit g can pass a stop of 65535, where a 16-bit one would wrap and loop for ever. The
    // coverage index simply runs on across ranges: after 10 to 12, a range starting at 20 gives
    // glyph 20 index 3.
    for (uint32_t g = start; g <= stop; ++g)
      if (uint16_t e = visit(g)) return e;
  }
  return 0;
}

// Goes through the lookup list directly, without asking which script or feature uses a lookup.
// Errors inside the loops are carried in err rather than returned, so that the subs, values and
// lookups arrays are released on the way out.
uint16_t Gsub(Walk& w) {
  const SfntBuffer* b = w.b;
  const uint32_t gsub = SfntTableOffset(b, "GSUB");
  if (!gsub) return 0;
  uint16_t lookupList = 0;
  if (uint16_t e = SfntReadU16(b, &lookupList, gsub + 8)) return e;
  if (lookupList == 0) return 0;
  const uint32_t ll = At(gsub, lookupList);
  uint16_t lookupCount = 0;
  uint16_t* lookups = nullptr;
  if (uint16_t e = ReadU16List(b, ll, &lookupCount, &lookups)) return e;
  uint16_t err = 0;
  for (uint32_t i = 0; i < lookupCount && !err; ++i) {
    if (lookups[i] == 0) continue;
    const uint32_t lk = At(ll, lookups[i]);
    uint16_t type = 0, subCount = 0;
    uint16_t* subs = nullptr;
    err = SfntReadU16(b, &type, lk);
    // A type 5 lookup only applies other lookups of this same list, and those are visited in their
    // own turn.
    if (err || type == 5) continue;
    err = ReadU16List(b, lk + 4, &subCount, &subs);
    if (!err && !w.Step(subCount)) err = SFNT_ERR_GENERIC;
    for (uint32_t j = 0; j < subCount && !err; ++j) {
      if (subs[j] == 0) continue;
      const uint32_t st = At(lk, subs[j]);
      uint16_t format = 0, coverage = 0;
      err = SfntReadU16(b, &format, st);
      if (!err) err = SfntReadU16(b, &coverage, st + 2);
      if (err) break;
      if (type == 1 && format == 1) {
        uint16_t delta = 0;
        err = SfntReadU16(b, &delta, st + 4);
        if (!err) err = Subst(w, st, coverage, &delta, 1, type, format);
      } else if (type == 1 && format != 2) {
        err = SFNT_ERR_SUBST_FORMAT;
      } else if ((type == 1 && format == 2) || ((type >= 2 && type <= 4) && format == 1)) {
        uint16_t count = 0;
        uint16_t* values = nullptr;
        err = ReadU16List(b, st + 4, &count, &values);
        if (!err) err = Subst(w, st, coverage, values, count, type, format);
        SfntFree(values);
      }
    }
    SfntFree(subs);
  }
  SfntFree(lookups);
  return err;
}

// Extender glyphs are marked whether or not a glyph of the script is kept. Script records are 6
// bytes, a 4-byte tag and then an offset from the table's start, hence the + 4.
uint16_t Jstf(Walk& w) {
  const SfntBuffer* b = w.b;
  const uint32_t jstf = SfntTableOffset(b, "JSTF");
  if (!jstf) return 0;
  uint16_t scripts = 0;
  if (uint16_t e = SfntReadU16(b, &scripts, jstf + 4)) return e;
  if (!w.Step(scripts)) return SFNT_ERR_GENERIC;
  for (uint32_t i = 0; i < scripts; ++i) {
    uint16_t off = 0;
    if (uint16_t e = SfntReadU16(b, &off, jstf + 6 + 6 * i + 4)) return e;
    if (off == 0) continue;
    const uint32_t script = At(jstf, off);
    uint16_t ext = 0;
    if (uint16_t e = SfntReadU16(b, &ext, script)) return e;
    if (ext)
      if (uint16_t e = MarkList(w, At(script, ext))) return e;
  }
  return 0;
}

// Marks the reference glyph of a format-2 base coordinate.
uint16_t Coord(Walk& w, uint32_t at) {
  uint16_t format = 0, glyph = 0;
  if (uint16_t e = SfntReadU16(w.b, &format, at)) return e;
  // Only format 2 names a glyph, which follows the coordinate at byte 4.
  if (format != 2) return 0;
  if (uint16_t e = SfntReadU16(w.b, &glyph, at + 4)) return e;
  w.Mark(glyph);
  return 0;
}

uint16_t MinMax(Walk& w, uint32_t mm) {
  const SfntBuffer* b = w.b;
  uint16_t minC = 0, maxC = 0, feats = 0;
  if (uint16_t e = SfntReadU16(b, &minC, mm)) return e;
  if (uint16_t e = SfntReadU16(b, &maxC, mm + 2)) return e;
  if (uint16_t e = SfntReadU16(b, &feats, mm + 4)) return e;
  if (minC)
    if (uint16_t e = Coord(w, At(mm, minC))) return e;
  if (maxC)
    if (uint16_t e = Coord(w, At(mm, maxC))) return e;
  if (!w.Step(feats)) return SFNT_ERR_GENERIC;
  for (uint32_t i = 0; i < feats; ++i) {
    // Feature records are 8 bytes (tag, min, max), yet their offsets count from mm, not from the
    // record.
    const uint32_t rec = mm + 6 + 8 * i;
    if (uint16_t e = SfntReadU16(b, &minC, rec + 4)) return e;
    if (uint16_t e = SfntReadU16(b, &maxC, rec + 6)) return e;
    if (minC)
      if (uint16_t e = Coord(w, At(mm, minC))) return e;
    if (maxC)
      if (uint16_t e = Coord(w, At(mm, maxC))) return e;
  }
  return 0;
}

uint16_t Base(Walk& w) {
  const SfntBuffer* b = w.b;
  const uint32_t base = SfntTableOffset(b, "BASE");
  if (!base) return 0;
  // Takes the horizontal axis at 4 and the vertical one at 6. Offsets below are relative to the
  // table that holds them, so axis, list, script and bv each serve as the base for the next level.
  for (uint32_t axisField = 4; axisField <= 6; axisField += 2) {
    uint16_t axisOff = 0;
    if (uint16_t e = SfntReadU16(b, &axisOff, base + axisField)) return e;
    if (axisOff == 0) continue;
    const uint32_t axis = At(base, axisOff);
    uint16_t listOff = 0;
    if (uint16_t e = SfntReadU16(b, &listOff, axis + 2)) return e;
    if (listOff == 0) continue;
    const uint32_t list = At(axis, listOff);
    uint16_t count = 0;
    if (uint16_t e = SfntReadU16(b, &count, list)) return e;
    if (!w.Step(count)) return SFNT_ERR_GENERIC;
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t so = 0;
      if (uint16_t e = SfntReadU16(b, &so, list + 2 + 6 * i + 4)) return e;
      if (so == 0) continue;
      const uint32_t script = At(list, so);
      uint16_t values = 0, defMinMax = 0, langs = 0;
      if (uint16_t e = SfntReadU16(b, &values, script)) return e;
      if (uint16_t e = SfntReadU16(b, &defMinMax, script + 2)) return e;
      if (uint16_t e = SfntReadU16(b, &langs, script + 4)) return e;
      if (values) {
        const uint32_t bv = At(script, values);
        uint16_t coords = 0;
        if (uint16_t e = SfntReadU16(b, &coords, bv + 2)) return e;
        if (!w.Step(coords)) return SFNT_ERR_GENERIC;
        for (uint32_t c = 0; c < coords; ++c) {
          uint16_t co = 0;
          if (uint16_t e = SfntReadU16(b, &co, bv + 4 + 2 * c)) return e;
          if (co)
            if (uint16_t e = Coord(w, At(bv, co))) return e;
        }
      }
      if (defMinMax)
        if (uint16_t e = MinMax(w, At(script, defMinMax))) return e;
      if (!w.Step(langs)) return SFNT_ERR_GENERIC;
      for (uint32_t l = 0; l < langs; ++l) {
        uint16_t mo = 0;
        if (uint16_t e = SfntReadU16(b, &mo, script + 6 + 6 * l + 4)) return e;
        if (mo)
          if (uint16_t e = MinMax(w, At(script, mo))) return e;
      }
    }
  }
  return 0;
}

}  // namespace

uint16_t SfntSubstClosure(const SfntBuffer* b, uint8_t* keep, uint16_t glyphCount, uint8_t round,
                          uint32_t subtable, uint16_t coverage, const uint16_t* values,
                          uint16_t valueCount, uint16_t lookupType, uint16_t format) {
  Walk w{b, keep, glyphCount, round, 0};
  return Subst(w, subtable, coverage, values, valueCount, lookupType, format);
}

uint16_t SfntMinMaxClosure(const SfntBuffer* b, uint32_t minMax, uint8_t* keep,
                           uint16_t glyphCount, uint8_t round) {
  Walk w{b, keep, glyphCount, round, 0};
  return MinMax(w, minMax);
}

uint16_t SfntLayoutClosure(const SfntBuffer* b, uint8_t* keep, uint16_t glyphCount, uint8_t round) {
  // One Walk serves all three tables, so they share a single step budget. An error stops the pass,
  // but marks already made stay in keep.
  Walk w{b, keep, glyphCount, round, 0};
  if (uint16_t e = Gsub(w)) return e;
  if (uint16_t e = Jstf(w)) return e;
  return Base(w);
}

uint16_t SfntMortClosure(const SfntBuffer* b, uint8_t* keep, uint16_t glyphCount, uint8_t round) {
  SfntDirEntry e{};
  if (!SfntFindDirEntry(b, "mort", &e) || e.offset == 0 || e.length == 0) return 0;
  const uint64_t end = static_cast<uint64_t>(e.offset) + e.length;
  const uint32_t search = e.offset + 66;
  uint16_t nUnits = 0;
  if (uint16_t r = SfntReadU16(b, &nUnits, search + 2)) return r;
  // Units are 4 bytes, a glyph and its substitute. The test against end stops a unit count that
  // claims more than the table holds.
  uint64_t p = static_cast<uint64_t>(search) + 10;
  for (uint32_t i = 0; i < nUnits && p < end; ++i, p += 4) {
    uint16_t g = 0, s = 0;
    if (uint16_t r = SfntReadU16(b, &g, static_cast<uint32_t>(p))) return r;
    if (uint16_t r = SfntReadU16(b, &s, static_cast<uint32_t>(p) + 2)) return r;
    // Follows the rule of Walk::Mark, so a substitute found now is expanded in the next round. A
    // glyph id of 0xFFFF never passes, as glyphCount is at most 65535.
    if (g < glyphCount && keep[g] == round && s < glyphCount && keep[s] == 0)
      keep[s] = static_cast<uint8_t>(round + 1);
  }
  return 0;
}
