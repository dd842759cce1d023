// The name table writer: string sharing, the language filter and record order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/sfnt.h"

namespace {

// The text goes in byte for byte, without conversion to UTF-16, so length is the character count
// of the ASCII text. The bytes come from SfntAlloc and belong to the record until Write frees
// them.
SfntNameRecord Record(uint16_t platform, uint16_t language, uint16_t nameID, const std::string& text) {
  SfntNameRecord r{};
  r.platformID = platform;
  r.encodingID = platform == 3 ? 1 : 0;
  r.languageID = language;
  r.nameID = nameID;
  r.length = static_cast<uint16_t>(text.size());
  r.bytes = static_cast<uint8_t*>(SfntAlloc(text.size()));
  std::memcpy(r.bytes, text.data(), text.size());
  return r;
}

struct Written {
  uint16_t platform, language, nameID, length, offset;
};

// Writes the records into a fixed 512-byte table, then decodes the result by hand: the record
// count at byte 2, then 12-byte records from byte 6. The encoding at byte 2 of a record is
// skipped.
std::vector<Written> Write(std::vector<SfntNameRecord> recs, std::vector<uint8_t>* table,
                           uint32_t* length) {
  table->assign(512, 0);
  SfntBuffer w;
  SfntBufferInitWriter(&w, table->data(), 512, nullptr);
  EXPECT_EQ(SfntWriteNameTable(&w, recs.data(), static_cast<uint16_t>(recs.size()), 1, 1, length), 0);
  std::vector<Written> out;
  const uint16_t n = static_cast<uint16_t>((*table)[2] << 8 | (*table)[3]);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* p = table->data() + 6 + 12 * i;
    auto u16 = [&](int k) { return static_cast<uint16_t>(p[k] << 8 | p[k + 1]); };
    out.push_back({u16(0), u16(4), u16(6), u16(8), u16(10)});
  }
  // The vector was passed by value but its byte pointers are shared, so the caller's records
  // dangle from here on. Pass a set of records to Write only once.
  for (SfntNameRecord& r : recs) SfntFree(r.bytes);
  return out;
}

TEST(NameTable, AStringInsideAnotherIsStoredOnce) {
  std::vector<uint8_t> table;
  uint32_t length = 0;
  const std::vector<Written> w =
      Write({Record(3, 1033, 2, "Bold Oblique"), Record(3, 1033, 1, "Oblique")}, &table, &length);
  ASSERT_EQ(w.size(), 2u);
  // Sorted by nameID; the 7-byte string points 5 bytes into the 12-byte one.
  EXPECT_EQ(w[0].nameID, 1);
  EXPECT_EQ(w[1].nameID, 2);
  EXPECT_EQ(w[0].offset, w[1].offset + 5);
  // A 6-byte header, two 12-byte records and only the longer string: 42 bytes.
  EXPECT_EQ(length, 6u + 24u + 12u);
  const uint16_t strings = static_cast<uint16_t>(table[4] << 8 | table[5]);
  EXPECT_EQ(std::string(table.begin() + strings + w[0].offset, table.begin() + strings + w[0].offset + 7),
            "Oblique");
}

TEST(NameTable, DroppedRecordsAreLeftOut) {
  std::vector<SfntNameRecord> recs = {Record(3, 1041, 1, "Nihon"), Record(3, 1033, 1, "English"),
                                      Record(1, 0, 1, "Mac")};
  recs[0].drop = 1;
  std::vector<uint8_t> table;
  uint32_t length = 0;
  const std::vector<Written> w = Write(recs, &table, &length);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].platform, 1);
  EXPECT_EQ(w[1].language, 1033);
  // Only "Mac" (3) and "English" (7) add string bytes; the dropped record leaves neither its 12
  // bytes nor its text.
  EXPECT_EQ(length, 6u + 24u + 3u + 7u);
}

TEST(NameTable, NoRecordsIsAnError) {
  std::vector<uint8_t> table(64);
  SfntBuffer w;
  SfntBufferInitWriter(&w, table.data(), 64, nullptr);
  uint32_t length = 0;
  EXPECT_EQ(SfntWriteNameTable(&w, nullptr, 0, 1, 1, &length), SFNT_ERR_GENERIC);
}

}  // namespace
