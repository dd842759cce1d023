// The AVI writers' little-endian sink words, the idx1 list's byte count, the interleave record
// lookup, and the OpenDML index objects: entries as they are entered, their counts and their
// refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "avi/avi_layout.h"
#include "avi/avi_writer.h"
#include "avi/odml_index.h"
#include "framework/l1_module.h"
#include "framework/quor_mem.h"
#include "vekmux/vek_bufstream.h"

namespace {

// A caller's output stream that keeps what it is given, taking at most `room` bytes in all.
struct Collector {
  bufstream_tt bs{};
  std::vector<uint8_t> bytes;
  size_t room = SIZE_MAX;
  static uint32_t Copy(bufstream_tt* s, uint8_t* p, uint32_t n) {
    Collector* c = static_cast<Collector*>(s->user_data);
    // The inner min keeps the subtraction from wrapping below zero once the room is used up. With
    // room 5 and an eight-byte write into an empty collector, take is 5 - 0 = 5, and a further
    // write takes 0.
    const size_t take = std::min<size_t>(n, c->room - std::min(c->room, c->bytes.size()));
    c->bytes.insert(c->bytes.end(), p, p + take);
    // Returning fewer bytes than n is the stub's way to report a full stream; the writer has to
    // turn that into QUOR_ERR_WRITE.
    return static_cast<uint32_t>(take);
  }
  Collector() {
    bs.copy_bytes = &Copy;
    // The stream points back at this very object, so a Collector must stay where it was built; a
    // copy's stream would still fill the first one.
    bs.user_data = this;
  }
};

struct Sink {
  AviWriterContext c{};
  Collector out;
  Sink() {
    // The context is set to write to a caller's stream, so what the writers emit ends up in
    // out.bytes and no file is needed.
    c.external = 1;
    c.stream = &out.bs;
  }
};

TEST(AviSink, WordsAreLittleEndianInOneWrite) {
  Sink s;
  ASSERT_EQ(AviWriterWriteU16(&s.c, 0x1234), QUOR_OK);
  ASSERT_EQ(AviWriterWriteU64(&s.c, 0x0102030405060708ull), QUOR_OK);
  const uint32_t words[] = {0xAABBCCDDu, 1, 0x80000000u};
  ASSERT_EQ(AviWriterWriteU32Array(&s.c, words, 3), QUOR_OK);
  ASSERT_EQ(AviWriterWriteU32Array(&s.c, words, 0), QUOR_OK);  // nothing
  // Two bytes of the 16-bit word, eight of the 64-bit one, then three times four for the array: 22
  // bytes. The zero-length array call adds none, and outPos has to agree with this total.
  const std::vector<uint8_t> want = {0x34, 0x12, 8, 7, 6, 5, 4, 3, 2, 1, 0xDD, 0xCC, 0xBB, 0xAA,
                                     1,    0,    0, 0, 0, 0, 0, 0x80};
  EXPECT_EQ(s.out.bytes, want);
  EXPECT_EQ(s.c.outPos, want.size());
}

// Each case gives the stream less room than the write needs. The bytes that did fit stay in the
// stream, so its size ends equal to the room: the three-word case leaves word 1 whole and half of
// word 2.
TEST(AviSink, AShortWriteIsAWriteErrorAndStopsTheArray) {
  struct Case {
    const char* name;
    size_t room;
    QuorError (*write)(AviWriterContext*);
  } cases[] = {
      {"u16 into one byte", 1, [](AviWriterContext* c) { return AviWriterWriteU16(c, 0xFFFF); }},
      {"u64 into five bytes", 5, [](AviWriterContext* c) { return AviWriterWriteU64(c, ~0ull); }},
      {"three words into six bytes", 6,
       [](AviWriterContext* c) {
         const uint32_t words[] = {1, 2, 3};
         return AviWriterWriteU32Array(c, words, 3);
       }},
  };
  for (const Case& k : cases) {
    Sink s;
    s.out.room = k.room;
    EXPECT_EQ(k.write(&s.c), QUOR_ERR_WRITE) << k.name;
    EXPECT_EQ(s.out.bytes.size(), k.room) << k.name;
    EXPECT_EQ(s.c.outKnown, 0u) << k.name << ": the position is no longer known";
  }
  EXPECT_EQ(AviWriterWriteU16(nullptr, 1), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(AviWriterWriteU64(nullptr, 1), QUOR_ERR_INVALID_ARG);
}

TEST(AviIdx1, BytesAreSixteenPerEntry) {
  EXPECT_EQ(AviIdx1ListBytes(nullptr), 0u);
  AviIdx1List* list = nullptr;
  ASSERT_EQ(AviIdx1ListCreate(&list, QuorMemDefaultPool), QUOR_OK);
  EXPECT_EQ(AviIdx1ListBytes(list), 0u);
  for (uint32_t i = 1; i <= 5; ++i) {
    ASSERT_EQ(AviIdx1ListAdd(list, 1, 1, i * 100, 50, 0x10, 0, QuorMemDefaultPool), QUOR_OK);
    // The byte count follows the entry count at every step and covers the entries alone, with no
    // chunk header in it: after the third entry it is 48.
    EXPECT_EQ(AviIdx1ListBytes(list), 16 * i);
    EXPECT_EQ(AviIdx1ListBytes(list), 16 * AviIdx1ListCount(list));
  }
  AviIdx1ListFree(list, QuorMemDefaultPool);
}

// Each slot gets its own record, so comparing addresses shows that the block type is used as the
// index. Types 7 and -1 lie just outside the seven slots and must give null, not a neighbouring
// field.
TEST(AviWriterRecords, InterleaveRecordOfEachBlockType) {
  AviWriterContext c{};
  L1InterleaveRecord records[7] = {};
  for (int t = 0; t < 7; ++t) c.interleave[t] = &records[t];
  for (int t = 0; t < 7; ++t) EXPECT_EQ(AviWriterInterleaveRecord(&c, t), &records[t]) << t;
  EXPECT_EQ(AviWriterInterleaveRecord(&c, 7), nullptr);
  EXPECT_EQ(AviWriterInterleaveRecord(&c, -1), nullptr);
  EXPECT_EQ(AviWriterInterleaveRecord(nullptr, 0), nullptr);
}

TEST(OdmlIndex, CapacityOfAChunkSize) {
  for (uint32_t n : {0u, 1u, 2u, 1000u, 16384u}) {
    EXPECT_EQ(OdmlStdIndexCapacityOf(OdmlStdIndexChunkSize(n)), n) << n;
    // Seven bytes are one short of another eight-byte entry, so the capacity has to round down.
    EXPECT_EQ(OdmlStdIndexCapacityOf(OdmlStdIndexChunkSize(n) + 7), n) << n << " and 7 bytes";
  }
}

// Each chunk entered in a standard index: its data offset from the index base and its size,
// bit 31 set for a non-key chunk; the first entry after an emptying sets base and chunk id.
TEST(OdmlIndex, StandardIndexEntriesAsEntered) {
  AVISTDINDEX* x = nullptr;
  const uint32_t capacity = 4;
  ASSERT_EQ(OdmlStdIndexCreate(&x, capacity, 1000, QuorMemDefaultPool, 0), QUOR_OK);
  EXPECT_EQ(OdmlStdIndexCountOf(x), 0);
  // The first three positions follow each other as in a real file: 2000 + 8 header bytes + 100 =
  // 2108, then 2108 + 8 + 7 = 2123, padded to the even 2124. The last size is the largest that
  // leaves bit 31 free for the non-key mark.
  struct Chunk {
    uint64_t position;
    uint32_t size, flags;
  } chunks[] = {{2000, 100, L1_BLOCK_FLAG_KEYFRAME}, {2108, 7, 0}, {2124, 0, 0},
                {3000, 0x7FFFFFFFu, L1_BLOCK_FLAG_KEYFRAME}};
  for (const Chunk& k : chunks) {
    ASSERT_EQ(OdmlStdIndexAdd(x, L1_BLOCK_VIDEO, 0, 1500, k.position, k.size, k.flags, 0,
                              QuorMemDefaultPool, false),
              QUOR_OK);
  }
  EXPECT_EQ(OdmlStdIndexCountOf(x), 4);
  EXPECT_EQ(x->baseOffset, 1500u);
  uint32_t id = 0;
  ASSERT_EQ(AviChunkIdFormat(L1_BLOCK_VIDEO, 0, &id, 0), QUOR_OK);
  EXPECT_EQ(x->chunkId, id);
  for (uint32_t i = 0; i < 4; ++i) {
    AviStdIndexEntry e{};
    ASSERT_EQ(OdmlStdIndexGetEntry(x, i, &e), QUOR_OK) << i;
    // Offsets point at the chunk's data, past its eight-byte header, relative to the base: 2000 +
    // 8 - 1500 = 508.
    EXPECT_EQ(e.offset, chunks[i].position + 8 - 1500) << i;
    // The non-key chunk of 7 bytes is stored as 0x80000007, and the empty one as 0x80000000.
    EXPECT_EQ(e.size, chunks[i].size | (chunks[i].flags ? 0 : 0x80000000u)) << i;
  }
  // Preset values show whether a refused lookup writes to the caller's entry; index 4 is the first
  // one past the count.
  AviStdIndexEntry e{1, 1};
  EXPECT_EQ(OdmlStdIndexGetEntry(x, 4, &e), QUOR_ERR_GENERAL);
  EXPECT_EQ(e.offset, 1u);
  EXPECT_EQ(OdmlStdIndexGetEntry(x, 0, nullptr), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(OdmlStdIndexGetEntry(nullptr, 0, &e), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(OdmlStdIndexCountOf(nullptr), QUOR_ERR_INVALID_ARG);

  // Full, without growth: refused, nothing entered. With growth: it takes the entry.
  EXPECT_EQ(OdmlStdIndexAdd(x, L1_BLOCK_VIDEO, 0, 1500, 4000, 1, 0, 0, QuorMemDefaultPool, false), 1);
  // The refusal of a full index is the positive result 1, apart from the negative errors, so a
  // caller can tell the two.
  EXPECT_EQ(OdmlStdIndexCountOf(x), 4);
  ASSERT_EQ(OdmlStdIndexAdd(x, L1_BLOCK_VIDEO, 0, 1500, 4000, 1, 0, 0, QuorMemDefaultPool, true),
            QUOR_OK);
  EXPECT_EQ(OdmlStdIndexCountOf(x), 5);
  ASSERT_EQ(OdmlStdIndexGetEntry(x, 0, &e), QUOR_OK);
  EXPECT_EQ(e.offset, 2000u + 8 - 1500) << "growth keeps the entries";
  ASSERT_EQ(OdmlStdIndexGetEntry(x, 4, &e), QUOR_OK);
  EXPECT_EQ(e.offset, 4000u + 8 - 1500);

  // A block type without chunk id is refused; so is a null index.
  EXPECT_LT(OdmlStdIndexAdd(x, 9, 0, 1500, 5000, 1, 0, 0, QuorMemDefaultPool, true), 0);
  // The refused type leaves the count at 5 even though growth was allowed.
  EXPECT_EQ(OdmlStdIndexCountOf(x), 5);
  EXPECT_EQ(OdmlStdIndexAdd(nullptr, L1_BLOCK_VIDEO, 0, 0, 0, 1, 0, 0, QuorMemDefaultPool, true),
            QUOR_ERR_INVALID_ARG);

  // Emptied: the next entry takes the then index base.
  x->entriesInUse = 0;
  // With the count back at 0, this add replaces both the base 1500 and the video chunk id left
  // from before.
  ASSERT_EQ(OdmlStdIndexAdd(x, L1_BLOCK_AUDIO, 1, 9000, 9100, 4, 0, 0, QuorMemDefaultPool, false),
            QUOR_OK);
  EXPECT_EQ(x->baseOffset, 9000u);
  ASSERT_EQ(AviChunkIdFormat(L1_BLOCK_AUDIO, 1, &id, 0), QUOR_OK);
  EXPECT_EQ(x->chunkId, id);
  ASSERT_EQ(OdmlStdIndexGetEntry(x, 0, &e), QUOR_OK);
  // 9100 + 8 - 9000, measured from the new base.
  EXPECT_EQ(e.offset, 108u);
  OdmlStdIndexFree(x, QuorMemDefaultPool);
}

// A super index lists index chunks: position, total size and the duration accumulated before
// each was entered; it takes no entry past its capacity.
TEST(OdmlIndex, SuperIndexEntriesKeepTheirDurations) {
  AVISUPERINDEX* x = nullptr;
  const uint32_t capacity = 2;
  ASSERT_EQ(OdmlSuperIndexCreate(&x, capacity, QuorMemDefaultPool, 0), QUOR_OK);
  EXPECT_EQ(OdmlIndexEntriesInUse(x), 0);
  // The duration is gathered in the entry after the last one in use, before that entry is added.
  // The add then fills in offset and size and has to leave the duration alone.
  x->entries[0].duration = 25;
  ASSERT_EQ(OdmlSuperIndexAdd(x, L1_BLOCK_VIDEO, 0, 5000, 0, 232, capacity), QUOR_OK);
  x->entries[1].duration = 30;
  ASSERT_EQ(OdmlSuperIndexAdd(x, L1_BLOCK_VIDEO, 0, 90000, 0, 432, capacity), QUOR_OK);
  EXPECT_EQ(OdmlIndexEntriesInUse(x), 2);
  const AviSuperIndexEntry want[] = {{5000, 232, 25}, {90000, 432, 30}};
  for (uint32_t i = 0; i < 2; ++i) {
    AviSuperIndexEntry e{};
    ASSERT_EQ(OdmlSuperIndexGetEntry(x, i, &e), QUOR_OK) << i;
    EXPECT_EQ(e.offset, want[i].offset) << i;
    EXPECT_EQ(e.size, want[i].size) << i;
    EXPECT_EQ(e.duration, want[i].duration) << i;
  }
  // The capacity is 2, yet entry 2 is read here: the index needs room for one entry more than its
  // capacity, to hold the running duration.
  EXPECT_EQ(x->entries[2].duration, 0u) << "the next current entry starts from 0";
  // Unlike the standard index, a full super index answers with an error code and has no way to
  // grow.
  EXPECT_EQ(OdmlSuperIndexAdd(x, L1_BLOCK_VIDEO, 0, 100000, 0, 32, capacity), QUOR_ERR_GENERAL);
  EXPECT_EQ(OdmlIndexEntriesInUse(x), 2);
  // The sevens must survive the refused lookup of index 2, which equals the count.
  AviSuperIndexEntry e{7, 7, 7};
  EXPECT_EQ(OdmlSuperIndexGetEntry(x, 2, &e), QUOR_ERR_GENERAL);
  EXPECT_EQ(e.offset, 7u);
  EXPECT_EQ(OdmlSuperIndexGetEntry(x, 0, nullptr), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(OdmlSuperIndexGetEntry(nullptr, 0, &e), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(OdmlIndexEntriesInUse(nullptr), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(OdmlSuperIndexAdd(nullptr, L1_BLOCK_VIDEO, 0, 0, 0, 32, capacity), QUOR_ERR_INVALID_ARG);
  OdmlSuperIndexFree(x, QuorMemDefaultPool);
}

}  // namespace
