// The per-glyph metric tables (hmtx/hhea, vmtx/vhea) and the descriptive tables OS/2, post
// and name, each rewritten in place over a verbatim copy in the output.
#include <algorithm>
#include <cstring>

#include "fonts/sfnt.h"

namespace {

const uint8_t kDescNameRecord[] = {6, 2, 2, 2, 2, 2, 2};

// One full metric record as it is held in memory. A glyph at or past numberOfMetrics has only a
// bearing in the table, so its advance is filled in from the last full record.
struct Metric {
  uint16_t advance, bearing;
};

}  // namespace

// ------------------------------------------------------------------------------ metrics

uint16_t SfntSubsetMetrics(const SfntBuffer* src, SfntBuffer* out, const uint8_t* keep,
                           uint16_t glyphCount, uint16_t compactCount, uint16_t highest,
                           uint8_t horizontal, uint32_t* end) {
  // The header record is read first because its numberOfMetrics says where full four-byte records
  // end and bare two-byte bearings begin. The metrics table is then copied to the output and
  // rewritten inside that copy, either with the glyph numbering kept (compactCount 0) or packed to
  // compactCount glyphs. The header is written again at the end if the split moved.
  const char* tableTag = horizontal ? "hmtx" : "vmtx";
  const char* headTag = horizontal ? "hhea" : "vhea";
  const uint16_t headIndex = horizontal ? SFNT_STD_HHEA : SFNT_STD_VHEA;
  SfntHhea hh{};
  uint32_t hhOff = SfntReadStdRecord(out, &hh, headIndex);
  // The horizontal header is mandatory, so failing to copy or read it is an error. The vertical
  // one is optional: a source without vhea returns 0 here and adds nothing.
  if (horizontal) {
    if (!hhOff) {
      if (SfntCopyTable(out, src, headTag, end)) return SFNT_ERR_HHEA_COPY;
      hhOff = SfntReadStdRecord(out, &hh, headIndex);
      if (!hhOff) return SFNT_ERR_NO_HHEA;
    }
  } else {
    // A vhea without a vmtx would announce metrics that do not exist, so the header is dropped and
    // the font goes on without vertical metrics.
    if (SfntTableOffset(src, "vhea") && !SfntTableOffset(src, "vmtx")) {
      SfntDropTable(out, "vhea");
      return 0;
    }
    if (!hhOff) {
      const uint16_t e = SfntCopyTable(out, src, headTag, end);
      if (e == SFNT_ERR_TABLE_MISSING) return 0;
      if (e) return e;
      hhOff = SfntReadStdRecord(out, &hh, headIndex);
      if (!hhOff) return SFNT_ERR_NO_VHEA;
    }
  }
  if (uint16_t e = SfntCopyTable(out, src, tableTag, end)) return e;
  const uint32_t t = SfntTableOffset(out, tableTag);
  const uint16_t nm = hh.numberOfMetrics;
  // The range 1 to glyphCount is needed below: glyphCount - nm and nm - 1 are unsigned and would
  // wrap, and with no full record there would be no advance for the later glyphs to inherit.
  if (nm == 0 || nm > glyphCount) return SFNT_ERR_METRICS_COUNT;
  if (!t) return SFNT_ERR_NO_METRICS;
  uint32_t newLen = 0;
  uint16_t newFull = nm;
  if (compactCount == 0) {
    // Full records are needed up to the highest kept glyph plus one more, which is dropped and
    // zeroed, so the tail inherits advance 0. With glyphCount and nm both 100 and highest 40, n is
    // 42 and the table shrinks from 400 bytes to 4 * 42 + 2 * 58 = 284.
    const uint32_t m = highest + 2u;
    // If the source already has a bearing-only tail and the kept glyphs reach its last full record
    // or beyond, the split cannot move down. The verbatim copy is left untouched and the code
    // tells the caller so.
    if (glyphCount != nm && m > nm) return SFNT_ERR_NOT_SMALLER;
    const uint32_t n = std::min<uint32_t>(glyphCount, m);
    for (uint32_t i = 0; i < n; ++i) {
      if (keep[i]) continue;
      // One 32-bit zero clears both the advance and the bearing of a dropped glyph.
      if (uint16_t e = SfntWriteU32(out, 0, t + 4 * i)) return e;
    }
    // Glyphs from n on lie above the highest kept one, so their bearings are plain zeros. This
    // array starts earlier than in the source because n is at most nm, which also keeps the writes
    // inside the copy.
    for (uint32_t i = n; i < glyphCount; ++i)
      if (uint16_t e = SfntWriteU16(out, 0, t + 4 * n + 2 * (i - n))) return e;
    newLen = 4 * n + 2 * (glyphCount - n);
    newFull = static_cast<uint16_t>(n);
  } else {
    const uint32_t k = compactCount;
    // The kept metrics are collected before anything is written, because where the bearing array
    // starts depends on the final count of full records.
    Metric* recs = static_cast<Metric*>(SfntAlloc(sizeof(Metric) * k));
    if (!recs) return SFNT_ERR_NO_MEMORY;
    uint32_t got = 0, full = 0;
    uint16_t lastAdvance = 0;
    uint16_t err = 0;
    for (uint32_t i = 0; i < nm && got < k && !err; ++i) {
      Metric m{};
      err = SfntReadU16(out, &m.advance, t + 4 * i);
      if (!err) err = SfntReadU16(out, &m.bearing, t + 4 * i + 2);
      if (err) break;
      lastAdvance = m.advance;
      if (keep[i]) {
        recs[got++] = m;
        ++full;
      } else if (i == nm - 1u) {
        // Counting the dropped last record turns the first kept glyph after it into a full record
        // that carries the inherited advance. With nm 4 and glyphs 0, 1, 5 and 6 kept, full
        // becomes 3: glyph 5 is written with the advance of glyph 3, glyph 6 as a bearing only, 14
        // bytes in total.
        ++full;  // its advance is what the glyphs after it inherit
      }
    }
    // This loop runs only while glyphs are still owed, so the one above has then gone through all
    // nm records and lastAdvance belongs to the last of them.
    for (uint32_t i = nm; i < glyphCount && got < k && !err; ++i) {
      if (!keep[i]) continue;
      Metric m{lastAdvance, 0};
      err = SfntReadU16(out, &m.bearing, t + 4u * nm + 2 * (i - nm));
      if (!err) recs[got++] = m;
    }
    // The keep map yielded fewer glyphs than compactCount promised; writing on would put out
    // records that were never filled.
    if (!err && got != k) err = SFNT_ERR_GENERIC;
    if (full > k) full = k;
    for (uint32_t i = 0; i < k && !err; ++i) {
      if (i < full) {
        err = SfntWriteU16(out, recs[i].advance, t + 4 * i);
        if (!err) err = SfntWriteU16(out, recs[i].bearing, t + 4 * i + 2);
      } else {
        err = SfntWriteU16(out, recs[i].bearing, t + 4 * full + 2 * (i - full));
      }
    }
    SfntFree(recs);
    if (err) return err;
    newLen = 4 * full + 2 * (k - full);
    newFull = static_cast<uint16_t>(full);
  }
  if (uint16_t e = SfntFinishTable(out, tableTag, newLen)) return e;
  *end = t + newLen;
  // Readers locate the bearing array from numberOfMetrics, so the header has to follow whenever
  // the number of full records changes.
  if (newFull != nm) {
    hh.numberOfMetrics = newFull;
    return SfntWriteRecord(out, &hh, sizeof hh, kSfntStdRecords[headIndex].desc, hhOff, nullptr);
  }
  return 0;
}

// -------------------------------------------------------------------------- OS/2, post

uint16_t SfntSubsetOS2(const SfntBuffer* src, SfntBuffer* out, uint16_t firstCode,
                       uint16_t lastCode, uint16_t format, uint32_t* end) {
  // Apart from the delta format, which goes without OS/2, only the character range is changed. A
  // source without the table is no error.
  if (format == SFNT_SUBSET_DELTA) {
    SfntDropTable(out, "OS/2");
    return 0;
  }
  SfntOS2 r{};
  uint8_t v1 = 0;
  uint32_t off = SfntReadOS2Short(out, &r, &v1);
  if (!off) {
    const uint16_t e = SfntCopyTable(out, src, "OS/2", end);
    if (e == SFNT_ERR_TABLE_MISSING) return 0;
    if (e) return e;
    off = SfntReadOS2Short(out, &r, &v1);
    if (!off) return SFNT_ERR_GENERIC;
  }
  // Both codes 0 means there is no range to record, so the source's values stand.
  if (firstCode == 0 && lastCode == 0) return 0;
  r.usLastCharIndex = lastCode;
  // A source first index of 0xF000 or more is left as it is, while the last index is replaced in
  // either case. For codes 0x41 to 0x5A, a source first index of 0x20 becomes 0x41, but 0xF020
  // stays.
  if (r.usFirstCharIndex < 0xF000) r.usFirstCharIndex = firstCode;
  // The table is written back in the layout the read found, so that no more is written than that
  // version's record holds.
  const SfntStdRecord& rec = kSfntStdRecords[v1 ? SFNT_STD_OS2_V1 : SFNT_STD_OS2_V0];
  return SfntWriteRecord(out, &r, rec.nativeSize, rec.desc, off, nullptr);
}

uint16_t SfntSubsetPost(const SfntBuffer* src, SfntBuffer* out, uint16_t format, uint32_t* end) {
  if (format == SFNT_SUBSET_DELTA) {
    SfntDropTable(out, "post");
    return 0;
  }
  const uint16_t e = SfntCopyTable(out, src, "post", end);
  if (e == SFNT_ERR_TABLE_MISSING) return 0;
  if (e) return e;
  SfntPost p{};
  const uint32_t off = SfntReadPost(out, &p);
  if (!off) return SFNT_ERR_GENERIC;
  // Version 3.0 of 'post' has no glyph names, so a table that already has it needs no change. Any
  // other version is relabelled and cut to the 32-byte header, which discards the names along with
  // the glyph order they relied on.
  if (p.version == 0x00030000u) return 0;
  p.version = 0x00030000u;
  if (uint16_t r = SfntWriteRecord(out, &p, sizeof p, kSfntStdRecords[SFNT_STD_POST].desc, off, nullptr))
    return r;
  if (uint16_t r = SfntFinishTable(out, "post", 32)) return r;
  *end = off + 32;
  return 0;
}

// ------------------------------------------------------------------------------ names

void SfntFreeNameRecords(SfntNameRecord* records, uint16_t count) {
  // Releases the strings as well as the array, so each record must hold either null or a block of
  // its own in bytes and replacement.
  if (!records) return;
  for (uint32_t i = 0; i < count; ++i) {
    SfntFree(records[i].bytes);
    SfntFree(records[i].replacement);
  }
  SfntFree(records);
}

uint16_t SfntReadNameRecords(const SfntBuffer* b, SfntNameRecord** records, uint16_t* count) {
  *records = nullptr;
  *count = 0;
  // On success the caller owns the array and releases it with SfntFreeNameRecords; on failure it
  // gets null and a count of 0.
  SfntDirEntry e{};
  if (!SfntFindDirEntry(b, "name", &e) || e.offset == 0) return SFNT_ERR_NO_NAME;
  if (e.length == 0) return SFNT_ERR_EMPTY_NAME;
  uint16_t n = 0, stringOffset = 0;
  if (uint16_t r = SfntReadU16(b, &n, e.offset + 2)) return r;
  if (uint16_t r = SfntReadU16(b, &stringOffset, e.offset + 4)) return r;
  // The header takes 6 bytes and each record 12, so ten records need 126 bytes before any string.
  if (6ull + 12ull * n > e.length) return SFNT_ERR_READ_BOUNDS;
  // The extra element keeps the request above zero bytes for a table without records. The error
  // path frees all n records, including ones not yet read, so the block has to arrive zeroed.
  SfntNameRecord* recs = static_cast<SfntNameRecord*>(SfntAlloc(sizeof(SfntNameRecord) * (n + 1u)));
  if (!recs) return SFNT_ERR_NO_MEMORY;
  uint16_t err = 0;
  for (uint32_t i = 0; i < n && !err; ++i) {
    SfntNameRecord& r = recs[i];
    err = SfntReadRecord(b, &r, 12, kDescNameRecord, e.offset + 6 + 12 * i, nullptr);
    if (err || r.length == 0) continue;
    // Summed in 64 bits so that large offsets cannot wrap past the check below.
    const uint64_t at = static_cast<uint64_t>(e.offset) + stringOffset + r.offset;
    if (at + r.length > static_cast<uint64_t>(e.offset) + e.length) {
      err = SFNT_ERR_READ_BOUNDS;  // a string outside its table
      break;
    }
    // Each string gets its own copy, which is what lets SfntSubsetName write the new table over
    // the bytes these were read from. An empty string keeps a null pointer.
    r.bytes = static_cast<uint8_t*>(SfntAlloc(r.length));
    if (!r.bytes) err = SFNT_ERR_NO_MEMORY;
    else err = SfntReadBytes(b, r.bytes, static_cast<uint32_t>(at), r.length);
  }
  if (err) {
    SfntFreeNameRecords(recs, n);
    return err;
  }
  *records = recs;
  *count = n;
  return 0;
}

namespace {
// One record to be written. While strings are being shared, owner is a position in the length
// order; afterwards it is a record index. offset is where this string starts inside the owner's
// string.
struct NameEntry {
  uint16_t record, length, owner, offset;
};
}  // namespace

uint16_t SfntWriteNameTable(SfntBuffer* w, SfntNameRecord* records, uint16_t count, uint8_t drop,
                            uint8_t share, uint32_t* length) {
  if (count == 0 || !records) return SFNT_ERR_GENERIC;
  // The name table format wants its records in this order. The caller's array itself is reordered,
  // so indices taken before the call no longer hold.
  std::stable_sort(records, records + count, [](const SfntNameRecord& a, const SfntNameRecord& b) {
    if (a.platformID != b.platformID) return a.platformID < b.platformID;
    if (a.encodingID != b.encodingID) return a.encodingID < b.encodingID;
    if (a.languageID != b.languageID) return a.languageID < b.languageID;
    return a.nameID < b.nameID;
  });
  NameEntry* entries = static_cast<NameEntry*>(SfntAlloc(sizeof(NameEntry) * count));
  uint8_t* placed = static_cast<uint8_t*>(SfntAlloc(count));
  if (!entries || !placed) {
    SfntFree(entries);
    SfntFree(placed);
    return SFNT_ERR_NO_MEMORY;
  }
  uint16_t n = 0;
  for (uint16_t i = 0; i < count; ++i) {
    records[i].offset = 0;
    records[i].written = 0;
    // A dropped record stays in the array with written 0, and its strings are still released with
    // the rest.
    if (drop && records[i].drop) continue;
    entries[n] = {i, records[i].bytes ? records[i].length : static_cast<uint16_t>(0), n, 0};
    ++n;
  }
  auto bytesOf = [&](const NameEntry& e) { return records[e.record].bytes; };
  if (share && n > 1) {
    // Longest strings first; a string that appears inside an earlier one is stored once.
    std::stable_sort(entries, entries + n,
                     [](const NameEntry& a, const NameEntry& b) { return a.length > b.length; });
    for (uint16_t i = 0; i < n; ++i) entries[i].owner = i;
    for (uint16_t i = 1; i < n; ++i) {
      NameEntry& e = entries[i];
      if (e.length == 0) continue;
      const NameEntry& prev = entries[i - 1];
      // An equal string sits right behind its twin or behind others of the same length. Taking
      // over prev's owner and offset also works when prev lies inside a longer string: if prev is
      // at byte 18 of a 30-byte string, so is e.
      if (prev.length == e.length && memcmp(bytesOf(prev), bytesOf(e), e.length) == 0) {
        e.owner = prev.owner;
        e.offset = prev.offset;
        continue;
      }
      bool found = false;
      for (uint16_t j = 0; j < i && !found; ++j) {
        const NameEntry& o = entries[j];
        if (o.length < e.length) continue;
        // The first place where e occurs inside o.
        const void* at = memmem(bytesOf(o), o.length, bytesOf(e), e.length);
        if (at != nullptr) {
          const size_t pos = static_cast<const uint8_t*>(at) - bytesOf(o);
          e.owner = o.owner;
          e.offset = static_cast<uint16_t>(o.offset + pos);
          found = true;
        }
      }
    }
    // Owners are positions in the length order; turn them into record indices.
    uint16_t* ownerRecord = static_cast<uint16_t*>(SfntAlloc(sizeof(uint16_t) * n));
    if (!ownerRecord) {
      SfntFree(entries);
      SfntFree(placed);
      return SFNT_ERR_NO_MEMORY;
    }
    for (uint16_t i = 0; i < n; ++i) ownerRecord[i] = entries[entries[i].owner].record;
    for (uint16_t i = 0; i < n; ++i) entries[i].owner = ownerRecord[i];
    SfntFree(ownerRecord);
    // Back to record order, since the records must go out in the sorted order set up above.
    std::stable_sort(entries, entries + n,
                     [](const NameEntry& a, const NameEntry& b) { return a.record < b.record; });
  } else {
    for (uint16_t i = 0; i < n; ++i) entries[i].owner = entries[i].record;
  }
  const uint32_t strings = 6 + 12u * n;
  uint32_t pos = 0;
  uint16_t err = 0;
  uint32_t* stringAt = static_cast<uint32_t*>(SfntAlloc(sizeof(uint32_t) * count));
  if (!stringAt) err = SFNT_ERR_NO_MEMORY;
  // Writes an owner's string the first time a record refers to it and remembers its position. Two
  // records whose 12-byte string lies within the other's 30-byte one thus take 6 + 24 + 30 = 60
  // bytes instead of 72.
  auto place = [&](uint16_t rec) -> uint16_t {
    if (placed[rec]) return 0;
    const SfntNameRecord& r = records[rec];
    stringAt[rec] = pos;
    placed[rec] = 1;
    if (r.length && r.bytes) {
      if (uint16_t e = SfntWriteBytes(w, r.bytes, strings + pos, r.length)) return e;
      pos += r.length;
    }
    return 0;
  };
  for (uint16_t i = 0; i < n && !err; ++i) {
    const NameEntry& e = entries[i];
    err = place(e.owner);
    if (err) break;
    const uint32_t off = stringAt[e.owner] + e.offset;
    // Offsets in the file are 16 bits wide, so a string storage that grows too far fails here
    // instead of wrapping.
    if (off > 0xFFFF) {
      err = SFNT_ERR_GENERIC;
      break;
    }
    SfntNameRecord& r = records[e.record];
    r.offset = static_cast<uint16_t>(off);
    r.length = e.length;
    r.written = 1;
    err = SfntWriteRecord(w, &r, 12, kDescNameRecord, 6 + 12u * i, nullptr);
  }
  // The header goes in last, and *length is set only once every write has succeeded.
  if (!err) err = SfntWriteU16(w, 0, 0);
  if (!err) err = SfntWriteU16(w, n, 2);
  if (!err) err = SfntWriteU16(w, static_cast<uint16_t>(strings), 4);
  if (!err) *length = strings + pos;
  SfntFree(stringAt);
  SfntFree(entries);
  SfntFree(placed);
  return err;
}

uint16_t SfntSubsetName(const SfntBuffer* src, SfntBuffer* out, uint16_t language,
                        uint16_t format, uint32_t* end) {
  if (format == SFNT_SUBSET_DELTA) {
    SfntDropTable(out, "name");
    return 0;
  }
  // Remembered for the fallback at the end: a failed rewrite may have overwritten part of the
  // copy, so the table is then copied afresh from this position.
  const uint32_t start = *end;
  if (uint16_t e = SfntCopyTable(out, src, "name", end)) return e;
  SfntNameRecord* recs = nullptr;
  uint16_t n = 0;
  uint16_t err = SfntReadNameRecords(out, &recs, &n);
  if (!err && language != 0) {
    bool any = false;
    // The filter applies only if some platform 3 record has the wanted language; otherwise the
    // font would lose all its platform 3 names. Records of other platforms stay in either case.
    for (uint16_t i = 0; i < n; ++i) any = any || (recs[i].platformID == 3 && recs[i].languageID == language);
    if (any)
      for (uint16_t i = 0; i < n; ++i)
        recs[i].drop = recs[i].platformID == 3 && recs[i].languageID != language;
  }
  const uint32_t nameOff = SfntTableOffset(out, "name"), nameLen = SfntTableLength(out, "name");
  uint32_t newLen = 0;
  if (!err) {
    SfntBuffer w;
    // The writer covers just the bytes of the copied table, so the new table has to fit in the
    // space of the old one.
    SfntBufferInitWriter(&w, out->data + nameOff, nameLen, nullptr);
    err = SfntWriteNameTable(&w, recs, n, 1, 1, &newLen);
  }
  SfntFreeNameRecords(recs, n);
  if (!err) {
    if (uint16_t e = SfntFinishTable(out, "name", newLen)) return e;
    *end = nameOff + newLen;
    return 0;
  }
  // The table could not be rewritten: it goes out as the source has it.
  *end = start;
  return SfntCopyTable(out, src, "name", end);
}
