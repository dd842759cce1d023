// Buffers, record descriptors, helpers and the table directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fonts/sfnt.h"

namespace {

// Built on realloc, so a buffer that uses it must start from a malloc or calloc block and be
// released with free.
void* Grow(void* p, size_t n) { return realloc(p, n); }
void* Refuse(void*, size_t) { return nullptr; }

TEST(SfntBuffer, ReadsAreBoundsChecked) {
  std::vector<uint8_t> bytes(16, 0xAB);
  SfntBuffer b;
  SfntBufferInitReader(&b, bytes.data(), 16);
  uint32_t v = 0;
  // Four bytes at 13 would end at 17, past the 16; at 12 they end exactly at the limit and are
  // read.
  EXPECT_EQ(SfntReadU32(&b, &v, 13), SFNT_ERR_READ_BOUNDS);
  EXPECT_EQ(SfntReadU32(&b, &v, 12), 0);
  EXPECT_EQ(v, 0xABABABABu);
  // In 32 bits 0xFFFFFFFF + 4 wraps round to 3, which would pass a plain end-against-size
  // comparison. The check has to hold for offsets near the top of the range, as for the byte read
  // at 0xFFFFFFFE below.
  EXPECT_EQ(SfntReadU32(&b, &v, 0xFFFFFFFFu), SFNT_ERR_READ_BOUNDS);
  uint8_t out[4];
  EXPECT_EQ(SfntReadBytes(&b, out, 0xFFFFFFFEu, 4), SFNT_ERR_READ_BOUNDS);
  SfntBuffer none;
  // A reader over null refuses reads even though it is given a size of 100.
  SfntBufferInitReader(&none, nullptr, 100);
  EXPECT_EQ(SfntReadU32(&none, &v, 0), SFNT_ERR_READ_BOUNDS);
}

TEST(SfntBuffer, WritersGrowByATenthOrToTheWrite) {
  // Both start at 100 bytes. Writing 1 byte at 100 needs 101, less than a tenth more, so the size
  // becomes 110. Writing 4 bytes at 200 needs 204, more than 110, so the size becomes exactly 204.
  struct Case { uint32_t off, width, size; } cases[] = {{100, 1, 110}, {200, 4, 204}};
  for (const Case& c : cases) {
    SfntBuffer b;
    SfntBufferInitWriter(&b, static_cast<uint8_t*>(calloc(100, 1)), 100, Grow);
    const uint16_t e = c.width == 1 ? SfntWriteU8(&b, 7, c.off) : SfntWriteU32(&b, 0x01020304, c.off);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(b.size, c.size);
    free(b.data);
  }
  std::vector<uint8_t> fixed(100);
  SfntBuffer b;
  SfntBufferInitWriter(&b, fixed.data(), 100, nullptr);
  // Without a grow function the size is fixed: offset 100 is one past the end, while two bytes at
  // 98 just fit and land high byte first.
  EXPECT_EQ(SfntWriteU8(&b, 1, 100), SFNT_ERR_WRITE_BOUNDS);
  EXPECT_EQ(SfntWriteU16(&b, 0x1234, 98), 0);
  EXPECT_EQ(fixed[98], 0x12);
  EXPECT_EQ(fixed[99], 0x34);
  // A failed growth: size 0, the old block left with its owner.
  SfntBufferInitWriter(&b, fixed.data(), 100, Refuse);
  EXPECT_EQ(SfntWriteU8(&b, 1, 100), SFNT_ERR_NO_MEMORY);
  EXPECT_EQ(b.size, 0u);
  EXPECT_EQ(b.data, fixed.data());
}

TEST(SfntBuffer, DescriptorsCheckWidthsAndNativeSize) {
  std::vector<uint8_t> bytes = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0, 0};
  SfntBuffer b;
  SfntBufferInitReader(&b, bytes.data(), 8);
  uint8_t native[16];
  uint16_t used = 0;
  // A descriptor is a field count followed by one byte per field. Here that is one field of width
  // 3, which both directions refuse, each with its own error code.
  const uint8_t width3[] = {1, 3};
  EXPECT_EQ(SfntReadRecord(&b, native, 3, width3, 0, &used), SFNT_ERR_READ_RECORD);
  std::vector<uint8_t> w(8);
  SfntBuffer wb;
  SfntBufferInitWriter(&wb, w.data(), 8, nullptr);
  EXPECT_EQ(SfntWriteRecord(&wb, native, 3, width3, 0, &used), SFNT_ERR_WRITE_RECORD);
  // The fields add up to 4 + 2 = 6 bytes but the native size passed is 8. The mismatch is refused
  // although the buffer holds enough bytes.
  const uint8_t pair[] = {2, 4, 2};
  EXPECT_EQ(SfntReadRecord(&b, native, 8, pair, 0, &used), SFNT_ERR_READ_RECORD);
  // Padding: zero-filled, no file bytes; raw: byte order kept.
  const uint8_t padded[] = {3, 2, 0x12, 0x22};
  std::memset(native, 0xEE, sizeof native);
  ASSERT_EQ(SfntReadRecord(&b, native, 6, padded, 0, &used), 0);
  EXPECT_EQ(used, 4);
  uint16_t first;
  // Copied out rather than cast, since the byte array need not be aligned for a uint16_t. The
  // value compares as 0x1234 because plain fields are turned into host order.
  std::memcpy(&first, native, 2);
  EXPECT_EQ(first, 0x1234);
  EXPECT_EQ(native[2], 0);
  EXPECT_EQ(native[3], 0);
  EXPECT_EQ(native[4], 0x56);
  EXPECT_EQ(native[5], 0x78);
  EXPECT_EQ(SfntRecordFileSize(padded), 4);
}

// A font of one OS/2 table of the given length, version 0 record first.
std::vector<uint8_t> Os2Font(uint32_t length) {
  // A 12-byte header, one 16-byte directory entry, then the table at 28. Only the low bytes of the
  // big-endian fields are set: the table count at 5, and the entry's offset at its byte 8 and
  // length at its byte 12. The entry's checksum stays 0.
  std::vector<uint8_t> f(12 + 16 + length, 0);
  f[5] = 1;
  std::memcpy(&f[12], "OS/2", 4);
  f[12 + 8 + 3] = 28;
  f[12 + 12 + 2] = static_cast<uint8_t>(length >> 8);
  f[12 + 12 + 3] = static_cast<uint8_t>(length);
  // Byte i holds i + 1, so a field's value tells where in the file it was read from.
  for (uint32_t i = 0; i < length; ++i) f[28 + i] = static_cast<uint8_t>(i + 1);
  return f;
}

TEST(SfntBuffer, Os2RecordFollowsTheTableLength) {
  std::vector<uint8_t> f = Os2Font(78);
  SfntBuffer b;
  SfntBufferInitReader(&b, f.data(), static_cast<uint32_t>(f.size()));
  SfntOS2 r;
  // Filled with a pattern first, so that the zero padding checked below must come from the read
  // itself.
  std::memset(&r, 0xEE, sizeof r);
  EXPECT_EQ(SfntReadOS2(&b, &r), 28u);
  EXPECT_EQ(r.panose[9], 42);  // file bytes 32..41
  EXPECT_EQ(r.pad[0], 0);
  EXPECT_EQ(r.pad[1], 0);
  // 0x2B is 43, the value of byte 42: the field follows panose directly in the file, with the two
  // native padding bytes taking nothing from it.
  EXPECT_EQ(r.ulUnicodeRange[0], 0x2B2C2D2Eu);
  // The last two of the 78 bytes, 76 and 77.
  EXPECT_EQ(r.usWinDescent, 0x4D4E);
  // With 90 bytes the first reader returns 0 although it accepted 78. The short reader takes the
  // table and reports through v1 that it is the longer kind.
  std::vector<uint8_t> g = Os2Font(90);
  SfntBufferInitReader(&b, g.data(), static_cast<uint32_t>(g.size()));
  EXPECT_EQ(SfntReadOS2(&b, &r), 0u);
  uint8_t v1 = 0;
  EXPECT_EQ(SfntReadOS2Short(&b, &r, &v1), 28u);
  EXPECT_EQ(v1, 1);
}

TEST(SfntBuffer, Utf16KeepListBecomesCodePoints) {
  // A pair is joined: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate followed by
  // something else is dropped, but one at the very end is kept as it stands, and so is a low
  // surrogate without a high one.
  struct Case {
    std::vector<uint16_t> in;
    std::vector<uint32_t> out;
  } cases[] = {{{0xD83D, 0xDE00}, {0x1F600}},
               {{0xD83D, 0x0041}, {0x41}},
               {{0x41, 0xD83D}, {0x41, 0xD83D}},
               {{0xDC00, 0x42}, {0xDC00, 0x42}}};
  for (const Case& c : cases) {
    std::vector<uint32_t> out(c.in.size());
    uint16_t n = 0;
    EXPECT_EQ(SfntUtf16ToCodePoints(c.in.data(), static_cast<uint16_t>(c.in.size()), out.data(),
                                    static_cast<uint16_t>(out.size()), &n), 0);
    out.resize(n);
    EXPECT_EQ(out, c.out);
  }
  const uint16_t three[] = {1, 2, 3};
  uint32_t two[2];
  uint16_t n = 0;
  // Three units that each give a code point do not fit two places, so the call fails.
  EXPECT_EQ(SfntUtf16ToCodePoints(three, 3, two, 2, &n), SFNT_ERR_NO_MEMORY);
}

TEST(SfntBuffer, SmallHelpers) {
  // Zero has no logarithm; the helper defines the result as 0. For 40000 the answer is 15, as
  // 32768 is the largest power of two below it.
  EXPECT_EQ(SfntFloorLog2(0), 0);
  EXPECT_EQ(SfntFloorLog2(1), 0);
  EXPECT_EQ(SfntFloorLog2(6), 2);
  EXPECT_EQ(SfntFloorLog2(40000), 15);
  EXPECT_EQ(SfntAlign4(5), 8u);
  std::vector<uint8_t> d = {1, 2, 3, 4, 5, 6, 7, 8};
  SfntBuffer b;
  SfntBufferInitWriter(&b, d.data(), 8, nullptr);
  // The arguments are target, source and length. Source and target overlap, first moving up and
  // then moving down, so a simple copy in one fixed direction would spoil one of the two.
  EXPECT_EQ(SfntMoveBytes(&b, 2, 0, 5), 0);
  EXPECT_EQ(d, (std::vector<uint8_t>{1, 2, 1, 2, 3, 4, 5, 8}));
  EXPECT_EQ(SfntMoveBytes(&b, 0, 2, 5), 0);
  EXPECT_EQ(d, (std::vector<uint8_t>{1, 2, 3, 4, 5, 4, 5, 8}));
  // Both ranges are checked, each with its own error: source 4 + 5 ends at 9, past 8, and in the
  // next call the target does.
  EXPECT_EQ(SfntMoveBytes(&b, 0, 4, 5), SFNT_ERR_READ_BOUNDS);
  EXPECT_EQ(SfntMoveBytes(&b, 4, 0, 5), SFNT_ERR_WRITE_BOUNDS);
  const std::vector<uint8_t> tail = {0x01, 0x02, 0x03, 0x04, 0x05};
  SfntBuffer t;
  SfntBufferInitReader(&t, tail.data(), 5);
  // The last, partial word is filled up with zero bytes on the right, so 05 counts as 0x05000000.
  // A length past the buffer gives 0.
  EXPECT_EQ(SfntFontChecksum(&t, 5), 0x01020304u + 0x05000000u);
  EXPECT_EQ(SfntFontChecksum(&t, 6), 0u);
}

// A writer holding a directory of the given tags, each table written behind it with
// the given offset (0: as a later table's) and length.
struct Dir {
  const char* tag;
  uint32_t length;
  int shareWith;  // index of an earlier entry whose bytes this one shares, or -1
};

// Sets up b as a writer that owns a calloc block; the caller releases b->data with free. Tables
// are written in list order, so shareWith must name an earlier index, whose offset is known by
// then.
std::vector<uint8_t> BuildOutput(const std::vector<Dir>& dirs, SfntBuffer* b) {
  const uint32_t n = static_cast<uint32_t>(dirs.size());
  SfntBufferInitWriter(b, static_cast<uint8_t*>(calloc(64, 1)), 64, Grow);
  // The search fields are left 0, so the values the tests find later can only come from the
  // compaction.
  SfntOffsetTable ot{0x00010000, static_cast<uint16_t>(n), 0, 0, 0};
  EXPECT_EQ(SfntWriteRecord(b, &ot, sizeof ot, kSfntDescOffsetTable, 0, nullptr), 0);
  uint32_t end = 12 + 16 * n + 40;  // leave a gap the compaction closes
  std::vector<uint32_t> offsets;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t off = end;
    if (dirs[i].shareWith >= 0) {
      off = offsets[dirs[i].shareWith];
    } else {
      // Table i starts with the byte i * 16 + 1, which lets a test recognise a table after it has
      // moved. The 64-byte buffer grows during these writes.
      for (uint32_t k = 0; k < dirs[i].length; ++k) SfntWriteU8(b, static_cast<uint8_t>(i * 16 + k + 1), end + k);
      end += dirs[i].length + 3;  // unaligned on purpose
    }
    offsets.push_back(off);
    // The checksum is a wrong value on purpose, to show that the compaction computes it anew. An
    // empty table gets offset 0 as well as length 0.
    SfntDirEntry e{0, 0xDEAD, dirs[i].length ? off : 0, dirs[i].length};
    std::memcpy(&e.tag, dirs[i].tag, 4);
    // memcpy leaves the letters in memory order, but the record writer expects a host-order number
    // and stores it big-endian. On a little-endian machine the swap makes the tag come out in its
    // letter order.
    e.tag = __builtin_bswap32(e.tag);
    EXPECT_EQ(SfntWriteRecord(b, &e, sizeof e, kSfntDescDirEntry, 12 + 16 * i, nullptr), 0);
  }
  return {};
}

// The search fields follow from the count: 16 times the largest power of two not above it, that
// power's exponent, and 16 times the count less the first. For 4 tables this gives 64, 2 and 0. A
// failed ASSERT here leaves only this helper, not the calling test.
void ExpectOffsetTable(const SfntBuffer* b, uint16_t numTables, uint16_t searchRange,
                       uint16_t entrySelector, uint16_t rangeShift) {
  SfntOffsetTable ot{};
  ASSERT_EQ(SfntReadRecord(b, &ot, sizeof ot, kSfntDescOffsetTable, 0, nullptr), 0);
  EXPECT_EQ(ot.numTables, numTables);
  EXPECT_EQ(ot.searchRange, searchRange);
  EXPECT_EQ(ot.entrySelector, entrySelector);
  EXPECT_EQ(ot.rangeShift, rangeShift);
}

TEST(SfntDirectory, CompactionPacksAlignsAndSortsTheTables) {
  SfntBuffer b;
  // Of six entries four survive: "gone" is empty and "drop" is removed before the compaction.
  BuildOutput({{"zzzz", 5, -1}, {"bloc", 9, -1}, {"EBLC", 9, 1}, {"gone", 0, -1}, {"aaaa", 7, -1},
               {"drop", 6, -1}},
              &b);
  ASSERT_NE(SfntDropTable(&b, "drop"), 0u);
  uint32_t end = 0;
  ASSERT_EQ(SfntCompactDirectory(&b, &end), 0);
  ExpectOffsetTable(&b, 4, 64, 2, 0);
  // Tags sort by byte value, so capitals come before small letters.
  const char* order[] = {"EBLC", "aaaa", "bloc", "zzzz"};
  // Adds up the expected end: 76 bytes of header and directory, then 8 for aaaa, 12 for bloc and 8
  // for zzzz, 104 in all. EBLC is not added because it shares the bytes of bloc.
  uint32_t covered = 12 + 16 * 4;
  for (int i = 0; i < 4; ++i) {
    SfntDirEntry e{};
    ASSERT_EQ(SfntReadRecord(&b, &e, sizeof e, kSfntDescDirEntry, 12 + 16 * i, nullptr), 0);
    char tag[5];
    SfntTagToString(e.tag, tag);
    EXPECT_STREQ(tag, order[i]);
    EXPECT_EQ(e.offset % 4, 0u);
    uint32_t sum = 0;
    SfntTableChecksum(&b, e.offset, e.length, &sum);
    EXPECT_EQ(e.checksum, sum);
    // The gap between a table's length and the next multiple of 4 must be zero bytes.
    for (uint32_t k = e.length; k < SfntAlign4(e.length); ++k) EXPECT_EQ(b.data[e.offset + k], 0);
    if (std::strcmp(tag, "EBLC") != 0) covered += SfntAlign4(e.length);
  }
  EXPECT_EQ(SfntTableOffset(&b, "EBLC"), SfntTableOffset(&b, "bloc"));
  EXPECT_EQ(SfntTableLength(&b, "EBLC"), 9u);
  // bloc was entry 1, so its first byte is 17 wherever the table ended up.
  EXPECT_EQ(b.data[SfntTableOffset(&b, "bloc")], 1 * 16 + 1);
  EXPECT_EQ(end, covered);
  EXPECT_EQ(SfntTableOffset(&b, "gone"), 0u);
  free(b.data);
}

TEST(SfntDirectory, SixteenTablesAndTheChecksumAdjustment) {
  std::vector<Dir> dirs;
  // The Dir entries keep pointers into this array, so it must outlive them; renaming tags[5] below
  // therefore renames entry 5 too.
  static char tags[16][5];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(tags[i], 5, "t%03d", i);
    dirs.push_back({tags[i], static_cast<uint32_t>(i + 1), -1});
  }
  std::memcpy(tags[5], "head", 5);
  // Long enough to contain the checksum adjustment at bytes 8 to 11 of head. The fill pattern
  // leaves those bytes nonzero beforehand.
  dirs[5].length = 54;
  SfntBuffer b;
  BuildOutput(dirs, &b);
  uint32_t end = 0;
  ASSERT_EQ(SfntCompactDirectory(&b, &end), 0);
  ExpectOffsetTable(&b, 16, 256, 4, 0);
  // Comes after the compaction because the adjustment depends on the final bytes. With it stored,
  // the sum over the whole font is the fixed value that the font format prescribes.
  SfntSetChecksumAdjustment(&b, end);
  EXPECT_EQ(SfntFontChecksum(&b, end), 0xB1B0AFBAu);
  free(b.data);
}

// Arrays of records: read one after another from the file offset into native records a stride
// apart, the total the file size of one record times the count; the first error ends the read.
// Writing is the mirror.
TEST(SfntBuffer, RecordArraysReadAndWriteInTurn) {
  // The descriptor covers only a and b, 4 bytes, while the array steps by 8.
  struct Pair {
    uint16_t a, b;
    uint32_t spare;  // a stride wider than the native record
  };
  const uint8_t desc[] = {2, 2, 2};
  const std::vector<uint8_t> file = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6};
  SfntBuffer b;
  SfntBufferInitReader(&b, file.data(), static_cast<uint32_t>(file.size()));
  Pair pairs[4];
  std::memset(pairs, 0xEE, sizeof pairs);
  uint32_t total = 0;
  ASSERT_EQ(SfntReadRecordArray(&b, pairs, desc, 0, &total, 3, sizeof(Pair)), 0);
  EXPECT_EQ(total, 12u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pairs[i].a, 2 * i + 1) << i;
    EXPECT_EQ(pairs[i].b, 2 * i + 2) << i;
    EXPECT_EQ(pairs[i].spare, 0xEEEEEEEEu) << i << ": past the native record, untouched";
  }
  // From an offset, and one record too many: the error of the record that does not fit.
  std::memset(pairs, 0, sizeof pairs);
  total = 99;
  // The records start at 4, 8 and 12, and the file ends at 12, so the third fails. The first two
  // are already stored by then, but total keeps its old value.
  EXPECT_EQ(SfntReadRecordArray(&b, pairs, desc, 4, &total, 3, sizeof(Pair)), SFNT_ERR_READ_BOUNDS);
  EXPECT_EQ(total, 99u);
  EXPECT_EQ(pairs[0].a, 3);
  EXPECT_EQ(pairs[1].b, 6);

  std::vector<uint8_t> out(12, 0);
  SfntBuffer w;
  SfntBufferInitWriter(&w, out.data(), 12, nullptr);
  const Pair put[3] = {{1, 2, 0}, {3, 4, 0}, {5, 6, 0}};
  ASSERT_EQ(SfntWriteRecordArray(&w, put, desc, 0, &total, 3, sizeof(Pair)), 0);
  EXPECT_EQ(total, 12u);
  EXPECT_EQ(out, file);
  // The same offsets when writing: the third record would end at 16, past the 12 bytes.
  EXPECT_EQ(SfntWriteRecordArray(&w, put, desc, 4, &total, 3, sizeof(Pair)),
            SFNT_ERR_WRITE_BOUNDS);
}

// A font whose only table has the given tag and bytes.
std::vector<uint8_t> OneTableFont(const char* tag, const std::vector<uint8_t>& table) {
  std::vector<uint8_t> f(12 + 16 + table.size(), 0);
  f[5] = 1;
  std::memcpy(&f[12], tag, 4);
  f[12 + 8 + 3] = 28;
  f[12 + 12 + 2] = static_cast<uint8_t>(table.size() >> 8);
  f[12 + 12 + 3] = static_cast<uint8_t>(table.size());
  std::copy(table.begin(), table.end(), f.begin() + 28);
  return f;
}

// hhea and vhea: the same 36-byte record, each found by its own tag; 0 without the table.
TEST(SfntBuffer, HorizontalAndVerticalHeadersByTheirTags) {
  std::vector<uint8_t> table(36);
  // Again byte i holds i + 1: caretOffset 0x1718 comes from bytes 22 and 23, and numberOfMetrics
  // 0x2324 from the last two of the 36.
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i + 1);
  struct Case {
    const char* tag;
    uint32_t (*read)(const SfntBuffer*, SfntHhea*);
    uint32_t want;
  } cases[] = {{"hhea", SfntReadHhea, 28}, {"vhea", SfntReadVhea, 28},
               {"hhea", SfntReadVhea, 0},  {"vhea", SfntReadHhea, 0}};
  for (const Case& k : cases) {
    const std::vector<uint8_t> font = OneTableFont(k.tag, table);
    SfntBuffer b;
    SfntBufferInitReader(&b, font.data(), static_cast<uint32_t>(font.size()));
    SfntHhea h{};
    EXPECT_EQ(k.read(&b, &h), k.want) << k.tag;
    // When the tag does not match, only the returned 0 is checked, not the record.
    if (k.want == 0) continue;
    EXPECT_EQ(h.version, 0x01020304u) << k.tag;
    EXPECT_EQ(h.ascent, 0x0506) << k.tag;
    EXPECT_EQ(h.caretOffset, 0x1718) << k.tag;
    EXPECT_EQ(h.metricDataFormat, 0x2122) << k.tag;
    EXPECT_EQ(h.numberOfMetrics, 0x2324) << k.tag;
  }
  // A table shorter than the record is not read.
  const std::vector<uint8_t> shortFont = OneTableFont("hhea", std::vector<uint8_t>(20, 1));
  SfntBuffer b;
  SfntBufferInitReader(&b, shortFont.data(), static_cast<uint32_t>(shortFont.size()));
  SfntHhea h{};
  EXPECT_EQ(SfntReadHhea(&b, &h), 0u);
}

}  // namespace
