// The kerning and device-metric tables kern, hdmx, LTSH and VDMX: each is copied from the
// source and rewritten in place for the kept glyphs. Every count is bounded by the bytes the
// copied table really holds.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fonts/sfnt.h"

// Euclid's method, used to bring a ratio to lowest terms: 8 and 6 step to (6, 2), then (2, 0), and
// give 2. A zero term gives back the other one and two zeros give 0, so a caller must test the
// result before dividing by it.
uint16_t SfntGcd(uint16_t a, uint16_t b) {
  while (b) {
    const uint16_t t = static_cast<uint16_t>(a % b);
    a = b;
    b = t;
  }
  return a;
}

// Gives the length the subtable claims, or 0 when its six header bytes do not fit in size. The
// claim is not checked against the end of the table here; SfntSubsetKern does that before it moves
// anything.
uint32_t SfntKernSubtableLength(const uint8_t* table, uint32_t size, uint32_t at) {
  if (static_cast<uint64_t>(at) + 6 > size) return 0;
  const uint32_t len = static_cast<uint32_t>(table[at + 2] << 8 | table[at + 3]);
  const uint8_t format = table[at + 4];
  if (format != 0 || static_cast<uint64_t>(at) + 14 > size) return len;
  // A pair list longer than 64 KiB wraps its 16-bit length; nPairs says how long it is.
  const uint64_t pairs = 14ull + 6ull * (table[at + 6] << 8 | table[at + 7]);
  // 12,000 pairs take 14 + 72,000 = 72,014 bytes, which 16 bits store as 6,478. The pair count is
  // believed over the stored length only while the longer size still fits in the table.
  if (pairs > len && at + pairs <= size) return static_cast<uint32_t>(pairs);
  return len;
}

// ------------------------------------------------------------------------------ kern

uint16_t SfntSubsetKern(const SfntBuffer* src, SfntBuffer* out, const uint8_t* keep,
                        uint16_t glyphCount, uint16_t format, uint32_t* end) {
  if (format == SFNT_SUBSET_DELTA) {
    SfntDropTable(out, "kern");
    return 0;
  }
  // Kept so that a table left with no subtables can give back the space its copy took.
  const uint32_t start = *end;
  uint16_t e = SfntCopyTable(out, src, "kern", end);
  if (e == SFNT_ERR_TABLE_MISSING) return 0;
  if (e) return e;
  // The compact format takes the table as copied, pairs of dropped glyphs included.
  if (format == SFNT_SUBSET_COMPACT) return 0;
  const uint32_t t = SfntTableOffset(out, "kern"), len = SfntTableLength(out, "kern");
  uint16_t version = 0, nTables = 0;
  if (len < 4 || SfntReadU16(out, &version, t) || SfntReadU16(out, &nTables, t + 2) ||
      version != 0) {
    // Not a table of this layout (the 32-bit header of another dialect): left as copied.
    (void)start;
    return 0;
  }
  // r reads and w writes, both counted from the table's start, past its 4-byte header. A subtable
  // is kept at its size, shrunk or dropped, so w never passes r and no unread byte is overwritten.
  uint32_t r = 4, w = 4;
  uint16_t kept = 0;
  for (uint32_t i = 0; i < nTables && r + 6 <= len; ++i) {
    const uint32_t subLen = SfntKernSubtableLength(out->data + t, len, r);
    // A subtable that is too short or runs past the table ends the walk without an error: those
    // before it stay, the rest is cut off.
    if (subLen < 6 || static_cast<uint64_t>(r) + subLen > len) break;
    // The subtable is moved down whole and then filtered at its new place, so the reads below go
    // through w, while r steps on by the old length.
    if ((e = SfntMoveBytes(out, t + w, t + r, subLen))) return e;
    r += subLen;
    uint16_t coverage = 0, nPairs = 0;
    if ((e = SfntReadU16(out, &coverage, t + w + 4))) return e;
    // Only a pair list (format 0, the high byte of coverage) is filtered; the class tables of
    // other formats are kept as they are.
    if ((coverage >> 8) != 0 || subLen < 14) {
      w += subLen;
      ++kept;
      continue;
    }
    if ((e = SfntReadU16(out, &nPairs, t + w + 6))) return e;
    // nPairs may claim more than the subtable holds, so it is capped by the whole 6-byte pairs
    // that follow the 14-byte header.
    const uint32_t pairs = std::min<uint32_t>(nPairs, (subLen - 14) / 6);
    uint32_t n = 0;
    for (uint32_t p = 0; p < pairs; ++p) {
      uint16_t left = 0, right = 0, value = 0;
      const uint32_t at = t + w + 14 + 6 * p;
      if ((e = SfntReadU16(out, &left, at)) || (e = SfntReadU16(out, &right, at + 2)) ||
          (e = SfntReadU16(out, &value, at + 4)))
        return e;
      if (left >= glyphCount || right >= glyphCount || !keep[left] || !keep[right]) continue;
      const uint32_t to = t + w + 14 + 6 * n++;
      if ((e = SfntWriteU16(out, left, to)) || (e = SfntWriteU16(out, right, to + 2)) ||
          (e = SfntWriteU16(out, value, to + 4)))
        return e;
    }
    if (n == 0) continue;  // the subtable goes
    // The binary-search fields must match the new count: for n = 5, sel is 2, the search range 6
    // << 2 = 24 and the range shift 30 - 24 = 6.
    const uint16_t sel = SfntFloorLog2(static_cast<uint16_t>(n));
    const uint32_t newLen = 14 + 6 * n;
    // A length above 65,535 is stored as 0; SfntKernSubtableLength then takes the size from
    // nPairs, since any pair list is longer than 0.
    if ((e = SfntWriteU16(out, static_cast<uint16_t>(newLen > 0xFFFF ? 0 : newLen), t + w + 2)) ||
        (e = SfntWriteU16(out, static_cast<uint16_t>(n), t + w + 6)) ||
        (e = SfntWriteU16(out, static_cast<uint16_t>(6u << sel), t + w + 8)) ||
        (e = SfntWriteU16(out, sel, t + w + 10)) ||
        (e = SfntWriteU16(out, static_cast<uint16_t>(6 * n - (6u << sel)), t + w + 12)))
      return e;
    w += newLen;
    ++kept;
  }
  if (kept == 0) {
    SfntDropTable(out, "kern");
    *end = start;
    return 0;
  }
  if ((e = SfntWriteU16(out, kept, t + 2))) return e;
  if ((e = SfntFinishTable(out, "kern", w))) return e;
  *end = t + w;
  return 0;
}

// ------------------------------------------------------------------------------ hdmx

uint16_t SfntSubsetHdmx(const SfntBuffer* src, SfntBuffer* out, const uint8_t* keep,
                        uint16_t glyphCount, uint16_t compactCount, uint32_t* end) {
  uint16_t e = SfntCopyTable(out, src, "hdmx", end);
  if (e == SFNT_ERR_TABLE_MISSING) return 0;
  if (e) return e;
  SfntHdmxHeader h{};
  const uint32_t t = SfntReadHdmxHeader(out, &h);
  if (!t) return SFNT_ERR_GENERIC;
  const uint32_t len = SfntTableLength(out, "hdmx");
  const int32_t records = static_cast<int16_t>(h.numRecords);
  const uint32_t recSize = h.sizeDeviceRecord;
  if (records <= 0 || recSize < 2) return 0;
  if (static_cast<uint64_t>(recSize) * records > len - 8) return SFNT_ERR_READ_BOUNDS;
  // A record is two bytes, one width per glyph, then padding. recSize - 2 bounds the widths it can
  // hold, and glyphs beyond that are passed over.
  const uint32_t widths = std::min<uint32_t>(glyphCount, recSize - 2);
  // With no compact count the glyphs keep their numbers, so records keep their size: dropped
  // widths become 0 and the maximum is taken again from the kept ones.
  if (compactCount == 0) {
    for (int32_t i = 0; i < records; ++i) {
      const uint32_t rec = t + 8 + recSize * static_cast<uint32_t>(i);
      uint8_t maxWidth = 0, oldMax = 0, v = 0;
      if ((e = SfntReadU8(out, &oldMax, rec + 1))) return e;
      for (uint32_t g = 0; g < widths; ++g) {
        if (!keep[g]) {
          if ((e = SfntWriteU8(out, 0, rec + 2 + g))) return e;
          continue;
        }
        if ((e = SfntReadU8(out, &v, rec + 2 + g))) return e;
        maxWidth = std::max(maxWidth, v);
      }
      if (maxWidth != oldMax && (e = SfntWriteU8(out, maxWidth, rec + 1))) return e;
    }
    return 0;
  }
  // Records are padded to four bytes: 9 kept glyphs need 2 + 9 = 11 bytes, so a record takes 12
  // and the fill below leaves the spare byte zero.
  const uint32_t newSize = SfntAlign4(2u + compactCount);
  std::vector<uint8_t> rec(newSize);
  for (int32_t i = 0; i < records; ++i) {
    const uint32_t from = t + 8 + recSize * static_cast<uint32_t>(i);
    std::fill(rec.begin(), rec.end(), 0);
    if ((e = SfntReadU8(out, &rec[0], from))) return e;
    uint32_t n = 0;
    uint8_t maxWidth = 0;
    // The bound on n keeps the writes inside rec even when keep marks more glyphs than
    // compactCount.
    for (uint32_t g = 0; g < widths && n < compactCount; ++g) {
      if (!keep[g]) continue;
      if ((e = SfntReadU8(out, &rec[2 + n], from + 2 + g))) return e;
      maxWidth = std::max(maxWidth, rec[2 + n++]);
    }
    rec[1] = maxWidth;
    // New records are never larger than old ones, so writing never overtakes reading.
    if ((e = SfntWriteBytes(out, rec.data(), t + 8 + newSize * static_cast<uint32_t>(i), newSize)))
      return e;
  }
  h.sizeDeviceRecord = newSize;
  if ((e = SfntWriteU32(out, newSize, t + 4))) return e;
  const uint32_t newLen = 8 + newSize * static_cast<uint32_t>(records);
  if ((e = SfntFinishTable(out, "hdmx", newLen))) return e;
  *end = t + newLen;
  return 0;
}

// ------------------------------------------------------------------------------ LTSH

uint16_t SfntSubsetLtsh(const SfntBuffer* src, SfntBuffer* out, const uint8_t* keep,
                        uint16_t glyphCount, uint16_t compactCount, uint32_t* end) {
  uint16_t e = SfntCopyTable(out, src, "LTSH", end);
  if (e == SFNT_ERR_TABLE_MISSING) return 0;
  if (e) return e;
  SfntLtshHeader h{};
  const uint32_t t = SfntReadLtshHeader(out, &h);
  if (!t) return SFNT_ERR_GENERIC;
  const uint32_t len = SfntTableLength(out, "LTSH");
  // Three limits apply: the count in the table, the length of keep, and the bytes present after
  // the 4-byte header.
  const uint32_t n = std::min<uint32_t>({h.numGlyphs, glyphCount, len >= 4 ? len - 4 : 0});
  if (compactCount == 0) {
    for (uint32_t g = 0; g < n; ++g)
      if (!keep[g] && (e = SfntWriteU8(out, 0, t + 4 + g))) return e;
    return 0;
  }
  // w counts the kept glyphs met so far and cannot pass g, so a byte is read before its place is
  // written over.
  uint32_t w = 0;
  for (uint32_t g = 0; g < n && w < compactCount; ++g) {
    if (!keep[g]) continue;
    uint8_t v = 0;
    if ((e = SfntReadU8(out, &v, t + 4 + g)) || (e = SfntWriteU8(out, v, t + 4 + w))) return e;
    ++w;
  }
  if ((e = SfntWriteU16(out, compactCount, t + 2))) return e;
  if ((e = SfntFinishTable(out, "LTSH", 4 + w))) return e;
  *end = t + 4 + w;
  return 0;
}

// ------------------------------------------------------------------------------ VDMX

uint16_t SfntSubsetVdmx(const SfntBuffer* src, SfntBuffer* out, uint16_t format, uint32_t* end) {
  if (format == SFNT_SUBSET_DELTA) {
    SfntDropTable(out, "VDMX");
    return 0;
  }
  // This table is read from src and built in memory, because dropping ratios shifts the group
  // offsets that follow them.
  SfntDirEntry se{};
  if (!SfntFindDirEntry(src, "VDMX", &se) || se.offset == 0) return 0;
  const uint32_t s = se.offset;
  uint16_t version = 0, numRecs = 0, numRatios = 0, e = 0;
  if (se.length >= 6 && ((e = SfntReadU16(src, &version, s)) || (e = SfntReadU16(src, &numRecs, s + 2)) ||
                         (e = SfntReadU16(src, &numRatios, s + 4))))
    return e;
  if (se.length < 6 || numRatios == 0) {
    SfntDropTable(out, "VDMX");
    return 0;
  }
  if (6ull + 6ull * numRatios > se.length) return SFNT_ERR_VDMX;
  std::vector<uint8_t> ratios(4ull * numRatios);
  if ((e = SfntReadBytes(src, ratios.data(), s + 6, 4u * numRatios))) return e;
  // Indices of the ratios that stay: the first 1:1, anything that is not 4:3, and the closing 0:0
  // if no 1:1 came before it. From 1:1, 4:3, 5:4, 0:0 the indices 0 and 2 are kept.
  std::vector<uint32_t> keptRatios;
  bool haveOne = false;
  for (uint32_t i = 0; i < numRatios; ++i) {
    const uint8_t x = ratios[4 * i + 1], y = ratios[4 * i + 2];
    // Ratios are compared in lowest terms, so 8:6 counts as 4:3 and 2:2 as 1:1. For 0:0 the
    // divisor is 0, hence the test before dividing.
    const uint16_t g = SfntGcd(x, y);
    const uint16_t rx = g ? static_cast<uint16_t>(x / g) : x, ry = g ? static_cast<uint16_t>(y / g) : y;
    if (rx == ry && x == 0) {  // the ratio that matches every device ends the list
      if (!haveOne) keptRatios.push_back(i);
      break;
    }
    if (rx == ry) {
      if (!haveOne) keptRatios.push_back(i), haveOne = true;
      continue;
    }
    if (rx == 4 && ry == 3) continue;
    keptRatios.push_back(i);
  }
  // If no ratio would go, or none would be left, the source table is copied whole.
  if (keptRatios.empty() || keptRatios.size() == numRatios) {
    e = SfntCopyTable(out, src, "VDMX", end);
    return e == SFNT_ERR_TABLE_MISSING ? 0 : e;
  }
  // The rebuilt table: header, ratios, group offsets, then the groups they name.
  const uint32_t k = static_cast<uint32_t>(keptRatios.size());
  // Two kept ratios need 6 + 8 + 4 = 18 bytes before the groups, so the first group lands at
  // offset 18.
  std::vector<uint8_t> t(6 + 6 * k);
  std::vector<std::pair<uint16_t, uint16_t>> copied;  // old offset -> new offset
  const uint32_t groupsFrom = 6 + 6u * numRatios;
  for (uint32_t j = 0; j < k; ++j) {
    const uint32_t i = keptRatios[j];
    std::memcpy(&t[6 + 4 * j], &ratios[4 * i], 4);
    uint16_t oldOff = 0;
    if ((e = SfntReadU16(src, &oldOff, s + 6 + 4u * numRatios + 2 * i))) return e;
    uint16_t newOff = 0;
    // Ratios may share a group. Looking up the old offset keeps them sharing one copy, and the
    // header's group count is the number of distinct groups.
    auto it = std::find_if(copied.begin(), copied.end(),
                           [&](const std::pair<uint16_t, uint16_t>& c) { return c.first == oldOff; });
    if (it != copied.end()) {
      newOff = it->second;
    } else {
      if (copied.size() >= k) return SFNT_ERR_TABLE_MISSING;
      // Offsets are 16 bits wide, so a group has to start below 65,536, though it may end beyond
      // that.
      if (t.size() >= 0x10000) return SFNT_ERR_VDMX;
      newOff = static_cast<uint16_t>(t.size());
      uint16_t recs = 0;
      // A group must start after the source's header, ratios and offsets and have room for its own
      // 4-byte header. Its full size, 4 + 60 = 64 bytes for 10 records, is checked once the count
      // is read.
      if (oldOff < groupsFrom || oldOff + 4ull > se.length) return SFNT_ERR_VDMX;
      if ((e = SfntReadU16(src, &recs, s + oldOff))) return e;
      const uint32_t bytes = 4 + 6u * recs;
      if (oldOff + static_cast<uint64_t>(bytes) > se.length) return SFNT_ERR_VDMX;
      const size_t at = t.size();
      t.resize(at + bytes);
      if ((e = SfntReadBytes(src, &t[at], s + oldOff, bytes))) return e;
      copied.emplace_back(oldOff, newOff);
    }
    t[6 + 4 * k + 2 * j] = static_cast<uint8_t>(newOff >> 8);
    t[6 + 4 * k + 2 * j + 1] = static_cast<uint8_t>(newOff);
  }
  t[0] = static_cast<uint8_t>(version >> 8);
  t[1] = static_cast<uint8_t>(version);
  t[2] = static_cast<uint8_t>(copied.size() >> 8);
  t[3] = static_cast<uint8_t>(copied.size());
  t[4] = static_cast<uint8_t>(k >> 8);
  t[5] = static_cast<uint8_t>(k);
  const uint32_t start = *end + SfntPadTo4(out, *end);
  if ((e = SfntWriteBytes(out, t.data(), start, static_cast<uint32_t>(t.size())))) return e;
  if ((e = SfntFinishTableAt(out, "VDMX", static_cast<uint32_t>(t.size()), start))) {
    // Without a directory entry to fill, *end stays put, so the next table is written over these
    // bytes.
    if (e == SFNT_ERR_TABLE_MISSING) return 0;
    return e;
  }
  *end = start + static_cast<uint32_t>(t.size());
  return 0;
}
