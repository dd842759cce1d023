// The embedded bitmap tables (EBLC/EBDT/EBSC and their older twins bloc/bdat/bsca): every
// size is narrowed to its kept glyphs, every index subtable rebuilt, the images of the kept
// glyphs gathered into a new data table, and the location table written anew over its copy.
// The glyph numbering is not changed here.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fonts/sfnt.h"

namespace {

// Keeps the low 16 bits and drops the rest without notice, so callers check larger values first,
// as with the running offsets that must stay within 0xFFFF.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x >> 16);
  Put16(v, x & 0xFFFF);
}
void Pad4(std::vector<uint8_t>& v) {
  while (v.size() % 4) v.push_back(0);
}

// A finished index subtable and the glyph range for its array entry. Its bytes contain offsets
// into the image data but none into the location table, so it can be placed once the sizes of its
// neighbours are known.
struct Element {
  uint16_t first, last;
  std::vector<uint8_t> subtable;
};

// The index subtables of one size behind its array of arraySize bytes: each element's array
// entry {first, last, offset from the array} and its subtable (built in the layout of its
// format, padded to 4) in order; *subtables' size is the bytes written. SFNT_ERR_BITMAP_INDEX
// for a subtable of a format above 5.
uint16_t SfntWriteBitmapIndexTables(const std::vector<Element>& elements, uint32_t arraySize,
                                    std::vector<uint8_t>* array,
                                    std::vector<uint8_t>* subtables) {
  for (const Element& el : elements) {
    // The format is the big-endian number in the first two bytes. Lengths that are multiples of 4
    // keep the following subtables aligned, as they are joined without gaps.
    if (el.subtable.size() < 2 || (el.subtable[0] << 8 | el.subtable[1]) > 5 ||
        el.subtable.size() % 4 != 0) {
      return SFNT_ERR_BITMAP_INDEX;
    }
    Put16(*array, el.first);
    Put16(*array, el.last);
    // Offsets count from the start of the array, so the first subtable lies right behind it. Two
    // elements make an array of 16 bytes; if the first subtable has 20, the offsets are 16 and 36.
    Put32(*array, arraySize + static_cast<uint32_t>(subtables->size()));
    subtables->insert(subtables->end(), el.subtable.begin(), el.subtable.end());
  }
  return 0;
}

// Remembers where the images of one source offset went, so that a second subtable naming the same
// offset points at them instead of storing them again.
struct CacheEntry {
  uint32_t sourceOffset, newOffset;
  uint16_t imageFormat;
};

struct Triple {
  const char* loc;
  const char* data;
  const char* scale;
};

// Handles one triple per call of Run. Size narrows a size record and walks its subtables, Subtable
// rebuilds one of them, and CopyImage gathers image bytes in data_. Index data is read from the
// copy in out_, images from src_. The object is reused for the second triple, so Run resets the
// state.
class Rebuild {
 public:
  Rebuild(const SfntBuffer* src, SfntBuffer* out, const uint8_t* keep, uint16_t glyphCount)
      : src_(src), out_(out), keep_(keep), glyphCount_(glyphCount) {}

  // 0 with *written set when the triple survived; an error ends the whole call.
  uint16_t Run(const Triple& t, uint32_t* end, bool* written) {
    *written = false;
    SfntDirEntry locEntry{}, dataEntry{};
    if (!SfntFindDirEntry(src_, t.loc, &locEntry) || !SfntFindDirEntry(src_, t.data, &dataEntry) ||
        locEntry.offset == 0 || dataEntry.offset == 0) {
      DropTriple(t);
      return 0;
    }
    dataStart_ = dataEntry.offset;
    dataLength_ = dataEntry.length;
    const uint32_t before = *end;
    uint16_t e = SfntCopyTable(out_, src_, t.loc, end);
    if (e == SFNT_ERR_TABLE_MISSING) return 0;
    if (e) return e;
    loc_ = SfntTableOffset(out_, t.loc);
    locLength_ = SfntTableLength(out_, t.loc);
    data_.clear();
    cache_.clear();
    uint8_t version[4] = {0, 2, 0, 0};
    if ((e = SfntReadBytes(src_, version, dataStart_, 4))) return e;
    // The new data table opens with the source's version, so the first image lands at offset 4 and
    // the offsets noted from data_.size() are already relative to the table.
    data_.assign(version, version + 4);
    uint32_t locVersion = 0, numSizes = 0;
    if ((e = SfntReadU32(out_, &locVersion, loc_)) || (e = SfntReadU32(out_, &numSizes, loc_ + 4)))
      return e;
    // Dividing avoids the overflow that 48 * numSizes could cause. A table of 104 bytes has room
    // for (104 - 8) / 48 = 2 size records.
    if (locLength_ < 8 || numSizes > (locLength_ - 8) / 48) return SFNT_ERR_BITMAP_INDEX;

    std::vector<std::vector<uint8_t>> records;
    std::vector<std::vector<Element>> sizes;
    for (uint32_t s = 0; s < numSizes; ++s) {
      std::vector<uint8_t> record(48);
      if ((e = SfntReadBytes(out_, record.data(), loc_ + 8 + 48 * s, 48))) return e;
      std::vector<Element> elements;
      if ((e = Size(record, &elements))) return e;
      if (elements.empty()) continue;  // the size is emptied
      records.push_back(std::move(record));
      sizes.push_back(std::move(elements));
    }
    if (sizes.empty()) {
      // No size has a kept bitmap left. The location table was already copied, so setting *end
      // back releases its space for the next table.
      DropTriple(t);
      *end = before;
      return 0;
    }

    // The new location table: header, size records, then per size its array and subtables.
    std::vector<uint8_t> loc;
    Put32(loc, locVersion);
    Put32(loc, static_cast<uint32_t>(sizes.size()));
    // Makes room for the size records now, because their offsets are known only after the arrays
    // and subtables behind them have been appended. Each is copied into its place at the end of
    // its turn.
    loc.resize(8 + 48 * sizes.size());
    for (size_t s = 0; s < sizes.size(); ++s) {
      const uint32_t arrayAt = static_cast<uint32_t>(loc.size());
      std::vector<uint8_t> array, subtables;
      const uint32_t arraySize = static_cast<uint32_t>(8 * sizes[s].size());
      if ((e = SfntWriteBitmapIndexTables(sizes[s], arraySize, &array, &subtables))) return e;
      loc.insert(loc.end(), array.begin(), array.end());
      loc.insert(loc.end(), subtables.begin(), subtables.end());
      std::vector<uint8_t>& r = records[s];
      auto set32 = [&](size_t at, uint32_t v) {
        r[at] = static_cast<uint8_t>(v >> 24);
        r[at + 1] = static_cast<uint8_t>(v >> 16);
        r[at + 2] = static_cast<uint8_t>(v >> 8);
        r[at + 3] = static_cast<uint8_t>(v);
      };
      // Bytes 0, 4 and 8 of the record hold the array's offset in the table, the size of array and
      // subtables together, and the number of subtables. They are the fields that the new layout
      // changes here.
      set32(0, arrayAt);
      set32(4, arraySize + static_cast<uint32_t>(subtables.size()));
      set32(8, static_cast<uint32_t>(sizes[s].size()));
      std::memcpy(&loc[8 + 48 * s], r.data(), 48);
    }
    // The sums are compared by subtraction so that they cannot wrap, with a few bytes left over
    // for the padding between the two tables.
    if (loc.size() > 0xFFFFFFF0u - loc_ || data_.size() > 0xFFFFFFF0u - loc_ - loc.size())
      return SFNT_ERR_WRITE_BOUNDS;
    const uint32_t locLen = static_cast<uint32_t>(loc.size());
    // Overwrites the copy that Size and Subtable read from, so it has to wait until the last size
    // is done.
    if ((e = SfntWriteBytes(out_, loc.data(), loc_, locLen))) return e;
    if ((e = SfntFinishTable(out_, t.loc, locLen))) return e;
    uint32_t dataAt = loc_ + locLen;
    dataAt += SfntPadTo4(out_, dataAt);
    const uint32_t dataLen = static_cast<uint32_t>(data_.size());
    if ((e = SfntWriteBytes(out_, data_.data(), dataAt, dataLen))) return e;
    if ((e = SfntFinishTableAt(out_, t.data, dataLen, dataAt))) return e;
    *end = dataAt + dataLen;
    newLoc_ = {loc_, locLen};
    newData_ = {dataAt, dataLen};
    *written = true;
    return 0;
  }

  // Where the last written triple's tables lie (offset, length).
  std::pair<uint32_t, uint32_t> newLoc_{}, newData_{};

  void DropTriple(const Triple& t) {
    SfntDropTable(out_, t.loc);
    SfntDropTable(out_, t.data);
    SfntDropTable(out_, t.scale);
  }

 private:
  bool Kept(uint32_t g) const { return g < glyphCount_ && keep_[g]; }

  // Narrows [first, last] to its kept glyphs; false when none is kept.
  bool Narrow(uint32_t* first, uint32_t* last) const {
    // Cutting the end to glyphCount_ - 1 keeps the scan inside keep_. With glyphs 10 to 20 and
    // only 12 and 15 kept, the range becomes 12 to 15. Both ends are then kept glyphs, while those
    // between may be dropped.
    uint32_t a = *first, b = std::min<uint32_t>(*last, glyphCount_ - 1u);
    while (a <= b && !Kept(a)) ++a;
    while (b > a && !Kept(b)) --b;
    if (a > b || !Kept(a)) return false;
    *first = a;
    *last = b;
    return true;
  }

  // Appends len bytes of the source data table at off (relative to it) to the new data.
  uint16_t CopyImage(uint64_t off, uint32_t len) {
    if (len == 0) return 0;
    // off is 64 bits wide, so an offset and length near the 32-bit limit are caught here instead
    // of wrapping to a small sum.
    if (off + len > dataLength_) return SFNT_ERR_READ_BOUNDS;
    // More than the source holds can only come from overlapping subtables.
    if (data_.size() + len > static_cast<uint64_t>(dataLength_) + 4) return SFNT_ERR_BITMAP_INDEX;
    const size_t at = data_.size();
    data_.resize(at + len);
    return SfntReadBytes(src_, &data_[at], dataStart_ + static_cast<uint32_t>(off), len);
  }

  // Returning 0 with elements empty tells Run to leave the size out, which covers a size without
  // kept glyphs and one whose array does not fit the table. A nonzero result ends the whole
  // rebuild.
  uint16_t Size(std::vector<uint8_t>& record, std::vector<Element>* elements) {
    auto get16 = [&](size_t at) { return static_cast<uint32_t>(record[at] << 8 | record[at + 1]); };
    auto get32 = [&](size_t at) { return get16(at) << 16 | get16(at + 2); };
    uint32_t start = get16(40), endGlyph = get16(42);
    if (start >= glyphCount_ || !Narrow(&start, &endGlyph)) return 0;
    record[40] = static_cast<uint8_t>(start >> 8);
    record[41] = static_cast<uint8_t>(start);
    record[42] = static_cast<uint8_t>(endGlyph >> 8);
    record[43] = static_cast<uint8_t>(endGlyph);
    const uint32_t arrayOff = get32(0), count = get32(8);
    if (arrayOff >= locLength_ || count > (locLength_ - arrayOff) / 8) return 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t el = loc_ + arrayOff + 8 * i;
      uint16_t f16 = 0, l16 = 0;
      uint32_t add = 0;
      uint16_t e;
      if ((e = SfntReadU16(out_, &f16, el)) || (e = SfntReadU16(out_, &l16, el + 2)) ||
          (e = SfntReadU32(out_, &add, el + 4)))
        return e;
      // Two offsets from the font are added, so the sum is formed in 64 bits before it is
      // compared. The 8 bytes are the header that the reads below need.
      const uint64_t at = static_cast<uint64_t>(arrayOff) + add;
      if (at + 8 > locLength_) {
        elements->clear();  // a subtable outside the table empties the size
        return 0;
      }
      uint32_t first = f16, last = l16;
      if (last < first || !Narrow(&first, &last)) continue;
      const uint32_t sub = loc_ + static_cast<uint32_t>(at);
      uint16_t indexFormat = 0, imageFormat = 0;
      uint32_t imageOffset = 0;
      if ((e = SfntReadU16(out_, &indexFormat, sub)) || (e = SfntReadU16(out_, &imageFormat, sub + 2)) ||
          (e = SfntReadU32(out_, &imageOffset, sub + 4)))
        return e;
      if (indexFormat < 1 || indexFormat > 5) continue;
      bool copy = true;
      uint32_t base = static_cast<uint32_t>(data_.size());
      // Images are recognised by their source offset alone. On a match the subtable takes the
      // earlier base and copies nothing; with a different image format the shared bytes cannot
      // serve it, so it is skipped.
      auto hit = std::find_if(cache_.begin(), cache_.end(),
                              [&](const CacheEntry& c) { return c.sourceOffset == imageOffset; });
      if (hit != cache_.end()) {
        if (hit->imageFormat != imageFormat) continue;
        base = hit->newOffset;
        copy = false;
      } else {
        cache_.push_back({imageOffset, base, imageFormat});
      }
      const size_t before = data_.size();
      std::vector<Element> built;
      if ((e = Subtable(sub, indexFormat, imageFormat, imageOffset, f16, l16, first, last, base,
                        copy, &built)))
        return e;
      if (built.empty()) {
        // Nothing was built, so images copied on the way are cut off again and the cache entry,
        // still the last one, is removed. Otherwise a later subtable could point at bytes that are
        // gone.
        if (copy) {
          data_.resize(before);
          cache_.pop_back();
        }
        continue;
      }
      elements->insert(elements->end(), built.begin(), built.end());
    }
    return 0;
  }

  // One index subtable rebuilt for [first, last] (narrowed from [srcFirst, srcLast]); base is
  // where its images begin in the new data table.
  uint16_t Subtable(uint32_t sub, uint16_t indexFormat, uint16_t imageFormat, uint32_t imageOffset,
                    uint32_t srcFirst, uint32_t srcLast, uint32_t first, uint32_t last,
                    uint32_t base, bool copy, std::vector<Element>* built) {
    uint16_t e;
    auto header = [&](std::vector<uint8_t>& v, uint16_t format, uint32_t at) {
      Put16(v, format);
      Put16(v, imageFormat);
      Put32(v, at);
    };
    if (indexFormat == 1 || indexFormat == 3) {
      const uint32_t w = indexFormat == 1 ? 4 : 2;
      // Has an entry for dropped glyphs too, since a glyph's place is its distance from first. If
      // 10 to 12 have images of 20, 30 and 25 bytes and 11 is dropped, the offsets are 0, 20, 20,
      // 45: equal neighbours mean no image.
      std::vector<uint32_t> offsets;  // running offsets over [first, last + 1]
      uint32_t running = 0;
      bool any = false;
      for (uint32_t g = srcFirst; g <= std::min(last, srcLast); ++g) {
        uint32_t a = 0, b = 0;
        const uint32_t at = sub + 8 + w * (g - srcFirst);
        if (w == 4) {
          if ((e = SfntReadU32(out_, &a, at)) || (e = SfntReadU32(out_, &b, at + 4))) return e;
        } else {
          uint16_t a16 = 0, b16 = 0;
          if ((e = SfntReadU16(out_, &a16, at)) || (e = SfntReadU16(out_, &b16, at + 2))) return e;
          a = a16;
          b = b16;
        }
        if (g < first) continue;
        offsets.push_back(running);
        if (!Kept(g) || b <= a) continue;
        if (copy && (e = CopyImage(static_cast<uint64_t>(imageOffset) + a, b - a))) return e;
        running += b - a;
        any = true;
      }
      offsets.push_back(running);
      if (!any) return 0;
      // 16-bit offsets when the data allows, else 32-bit ones.
      Element el{static_cast<uint16_t>(first), static_cast<uint16_t>(last), {}};
      // The choice depends on the new total, not on the source format, so a format 1 subtable can
      // shrink to format 3.
      const bool shortOffsets = running <= 0xFFFF;
      header(el.subtable, shortOffsets ? 3 : 1, base);
      for (uint32_t o : offsets) {
        if (shortOffsets) Put16(el.subtable, o);
        else Put32(el.subtable, o);
      }
      Pad4(el.subtable);
      built->push_back(std::move(el));
      return 0;
    }
    if (indexFormat == 2 || indexFormat == 5) {
      uint32_t imageSize = 0;
      uint8_t metrics[8];
      if ((e = SfntReadU32(out_, &imageSize, sub + 8)) || (e = SfntReadBytes(out_, metrics, sub + 12, 8)))
        return e;
      std::vector<uint16_t> ids;
      if (indexFormat == 2) {
        for (uint32_t g = first; g <= last; ++g) {
          if (!Kept(g)) continue;
          if (copy && (e = CopyImage(imageOffset + static_cast<uint64_t>(g - srcFirst) * imageSize,
                                     imageSize)))
            return e;
          ids.push_back(static_cast<uint16_t>(g));
        }
      } else {
        uint32_t n = 0;
        if ((e = SfntReadU32(out_, &n, sub + 20))) return e;
        // A range cannot hold more distinct glyphs than its width, so a larger count from the font
        // is cut down and the loop stays short.
        n = std::min<uint32_t>(n, srcLast - srcFirst + 1);
        for (uint32_t i = 0; i < n; ++i) {
          uint16_t g = 0;
          if ((e = SfntReadU16(out_, &g, sub + 24 + 2 * i))) return e;
          // The glyph list is taken to be ascending, so the first one past the range ends the
          // search.
          if (g > last) break;
          if (g < first || !Kept(g)) continue;
          if (copy && (e = CopyImage(imageOffset + static_cast<uint64_t>(i) * imageSize, imageSize)))
            return e;
          ids.push_back(g);
        }
      }
      if (ids.empty()) return 0;
      Element el{ids.front(), ids.back(), {}};
      // Format 2 has no glyph list and needs an unbroken range. If 11 to 13 are left of it and 12
      // is dropped, the images of 11 and 13 are stored side by side and format 5 names the two
      // glyphs.
      const bool all = indexFormat == 2 && ids.size() == last - first + 1;
      header(el.subtable, all ? 2 : 5, base);
      Put32(el.subtable, imageSize);
      el.subtable.insert(el.subtable.end(), metrics, metrics + 8);
      if (!all) {
        Put32(el.subtable, static_cast<uint32_t>(ids.size()));
        for (uint16_t g : ids) Put16(el.subtable, g);
        Pad4(el.subtable);
      }
      built->push_back(std::move(el));
      return 0;
    }
    // Format 4: the pairs of kept glyphs within the range, each image to the next pair's.
    uint32_t n = 0;
    if ((e = SfntReadU32(out_, &n, sub + 8))) return e;
    n = std::min<uint32_t>(n, srcLast - srcFirst + 1);
    std::vector<std::pair<uint16_t, uint32_t>> pairs;
    uint32_t running = 0;
    for (uint32_t i = 0; i < n; ++i) {
      uint16_t g = 0, a = 0, b = 0;
      const uint32_t at = sub + 12 + 4 * i;
      // b is the offset in the following pair, which marks the end of this image. The last glyph
      // relies on the extra pair that closes the source's list.
      if ((e = SfntReadU16(out_, &g, at)) || (e = SfntReadU16(out_, &a, at + 2)) ||
          (e = SfntReadU16(out_, &b, at + 6)))
        return e;
      if (g < first || g > last || !Kept(g) || b < a) continue;
      if (copy && (e = CopyImage(static_cast<uint64_t>(imageOffset) + a, b - a))) return e;
      pairs.emplace_back(g, running);
      running += b - a;
    }
    if (pairs.empty() || running > 0xFFFF) return 0;
    Element el{pairs.front().first, pairs.back().first, {}};
    header(el.subtable, 4, base);
    Put32(el.subtable, static_cast<uint32_t>(pairs.size()));
    for (const auto& p : pairs) Put16(el.subtable, p.first), Put16(el.subtable, p.second);
    // The closing pair gives the last image its end. With it the subtable takes 12 + 4 * (n + 1)
    // bytes, a multiple of 4, so no padding is needed.
    Put16(el.subtable, 0);
    Put16(el.subtable, running);
    built->push_back(std::move(el));
    return 0;
  }

  const SfntBuffer* src_;
  SfntBuffer* out_;
  const uint8_t* keep_;
  uint16_t glyphCount_;
  uint32_t loc_ = 0, locLength_ = 0, dataStart_ = 0, dataLength_ = 0;
  std::vector<uint8_t> data_;
  std::vector<CacheEntry> cache_;
};

}  // namespace

uint16_t SfntSubsetBitmaps(const SfntBuffer* src, SfntBuffer* out, const uint8_t* keep,
                           uint16_t glyphCount, uint16_t format, uint32_t* end) {
  (void)format;
  if (glyphCount == 0) return 0;
  const Triple first{"EBLC", "EBDT", "EBSC"}, second{"bloc", "bdat", "bsca"};
  Rebuild r(src, out, keep, glyphCount);
  bool firstWritten = false, secondWritten = false;
  if (uint16_t e = r.Run(first, end, &firstWritten)) return e;
  // The offsets come from the source, since the output's entries for the first triple may have
  // been changed or dropped by now.
  const uint32_t eblc = SfntTableOffset(src, "EBLC"), ebdt = SfntTableOffset(src, "EBDT");
  const uint32_t bloc = SfntTableOffset(src, "bloc"), bdat = SfntTableOffset(src, "bdat");
  if (bloc && bdat && ((eblc && bloc == eblc) || (ebdt && bdat == ebdt))) {
    // The twins share the first triple's bytes: they point at its new tables.
    if (!firstWritten) {
      r.DropTriple(second);
      return 0;
    }
    // Only the directory entries are set, so no bytes are written twice. A directory without the
    // twin's entry has nothing to redirect, which counts as success.
    if (uint16_t e = SfntFinishTableAt(out, "bloc", r.newLoc_.second, r.newLoc_.first))
      return e == SFNT_ERR_TABLE_MISSING ? 0 : e;
    const uint16_t e = SfntFinishTableAt(out, "bdat", r.newData_.second, r.newData_.first);
    return e == SFNT_ERR_TABLE_MISSING ? 0 : e;
  }
  return r.Run(second, end, &secondWritten);
}
