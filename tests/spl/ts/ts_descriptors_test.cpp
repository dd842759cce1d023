// Transport-stream descriptors: stream-kind classification by tag and registration
// identifier, raw bytes kept by copy or by reference, and descriptor loops.
#include "spl/ts/ts_descriptors.h"

#include <gtest/gtest.h>

#include <vector>

using namespace SPL;

// Checks how descriptors classify, own and write their bytes, singly and in lists. The constructor
// takes raw bytes and a flag that selects a private copy or a reference, and derives the stream
// kind from them at once. Parsing is a separate step that fills the tag and length from a bit
// reader. The list tests then build on this: loop descriptors are measured, searched and written
// in order, while those handed over by pointer are held in a second container. Copying a list
// duplicates private bytes and handed-over objects but still shares referenced bytes.
TEST(TsDescriptor, Classification) {
  struct Case {
    std::vector<uint8_t> raw;
    TSStreamKind kind;
  } cases[] = {
      {{0x05, 0x04, 'A', 'C', '-', '3'}, TSStreamKindAC3},
      {{0x05, 0x04, 'B', 'S', 'S', 'D'}, TSStreamKindBSSD},
      {{0x05, 0x04, 'V', 'C', '-', '1'}, TSStreamKindVC1},
      {{0x05, 0x06, 'H', 'E', 'V', 'C', 0, 0}, TSStreamKindNone},
      {{0x05, 0x02, 'A', 'C'}, TSStreamKindNone},
      {{0x05, 0x02, 'A', 'C', '-', '3'}, TSStreamKindNone},  // length below 4
      {{0x05, 0x04, 'A', 'C', '-'}, TSStreamKindNone},       // raw bytes end early
      {{0x6A, 0x01, 0x00}, TSStreamKindAC3},
      {{0x7A, 0x01, 0x00}, TSStreamKindAC3},
      {{0x1C, 0x01, 0x00}, TSStreamKindMPEG4Audio},
      {{0x83, 0x00}, TSStreamKindTag83},
      {{0x40, 0x00}, TSStreamKindTag40},
      {{0x59, 0x08, 'e', 'n', 'g', 0x10, 0, 1, 0, 1}, TSStreamKindDVBSubtitle},
      {{0x0A, 0x04, 'e', 'n', 'g', 0}, TSStreamKindNone},
      {{}, TSStreamKindNone},
  };
  for (const auto& c : cases) {
    // The empty case passes size 0, possibly with a null pointer, and must still give no kind and
    // raw tag 0.
    TSDescriptorBase d(c.raw.data(), static_cast<uint32_t>(c.raw.size()), true);
    EXPECT_EQ(d.kind, c.kind) << ::testing::PrintToString(c.raw);
    EXPECT_EQ(d.rawTag, c.raw.empty() ? 0u : c.raw[0]);
    // Construction sets only the raw tag and the kind; the parsed tag and length stay 0 until
    // Parse runs.
    EXPECT_EQ(d.tag, 0);
    EXPECT_EQ(d.length, 0);
  }
}

TEST(TsDescriptor, CopyKeepsTheBufferKind) {
  std::vector<uint8_t> mem = {0x6A, 0x01, 0x00};
  TSDescriptorBase ext(mem.data(), 3, false);
  TSDescriptorBase extCopy(ext);
  EXPECT_EQ(extCopy.RawData(), mem.data());  // another reference to the caller's bytes
  EXPECT_FALSE(extCopy.raw->IsInternal());

  TSDescriptorBase own(mem.data(), 3, true);
  // The target starts as a one-byte reference, so the assignment has to change both the buffer
  // kind and the size.
  TSDescriptorBase ownCopy(mem.data(), 1, false);
  ownCopy = own;
  EXPECT_TRUE(ownCopy.raw->IsInternal());
  EXPECT_NE(ownCopy.RawData(), own.RawData());  // a new private copy
  EXPECT_NE(ownCopy.RawData(), mem.data());
  // Changing the source tells the two modes apart: the private copy still reads 0x00, the
  // reference reads 0x55.
  mem[2] = 0x55;
  EXPECT_EQ(ownCopy.RawData()[2], 0x00);
  EXPECT_EQ(extCopy.RawData()[2], 0x55);
  EXPECT_EQ(ownCopy.kind, TSStreamKindAC3);
  ownCopy = ownCopy;  // self-assignment keeps the bytes
  EXPECT_EQ(ownCopy.RawSize(), 3u);
}

TEST(TsDescriptor, ParseResetAndWrite) {
  std::vector<uint8_t> raw = {0x0A, 0x04, 'd', 'e', 'u', 0};
  TSDescriptorBase d(raw.data(), 6, true);
  BitstreamReader r;
  r.Init(raw.data(), 6);
  EXPECT_TRUE(d.Parse(r));
  EXPECT_EQ(d.tag, 0x0A);
  EXPECT_EQ(d.length, 4);
  EXPECT_EQ(d.rawTag, 0u);  // Parse starts with Reset
  // Two bytes more than the descriptor needs (2 header + 4 payload = 6), so the later write of an
  // empty descriptor has room to move the position if it wrote anything.
  uint8_t out[8] = {};
  BitstreamWriter w;
  w.Init(out, sizeof(out));
  d.Write(w);
  EXPECT_EQ(w.GetBytePos(), 6u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), raw);
  TSDescriptorBase empty;
  empty.Write(w);
  EXPECT_EQ(w.GetBytePos(), 6u);
}

TEST(TsDescriptorsList, Loop) {
  TSDescriptorsList list;
  EXPECT_EQ(list.GetTotalLength(), 0u);
  EXPECT_EQ(list.GetFirstStreamKind(), TSStreamKindNone);
  EXPECT_FALSE(list.HasTag(0x0A));

  const uint8_t lang[] = {0x0A, 0x04, 'e', 'n', 'g', 0};
  const uint8_t ac3[] = {0x6A, 0x01, 0x00};
  const uint8_t other[] = {0x52, 0x00};
  list.descriptors.emplace_back(lang, 6, true);
  list.descriptors.emplace_back(ac3, 3, true);
  list.descriptors.emplace_back(other, 2, false);
  // 6 + 3 + 2 bytes, headers included; the referenced descriptor counts like the copied ones.
  EXPECT_EQ(list.GetTotalLength(), 11u);
  // The language descriptor has no kind and is passed over, so the second descriptor decides.
  EXPECT_EQ(list.GetFirstStreamKind(), TSStreamKindAC3);
  EXPECT_TRUE(list.HasTag(0x52));
  EXPECT_FALSE(list.HasTag(0x59));

  uint8_t out[11] = {};
  BitstreamWriter w;
  w.Init(out, sizeof(out));
  list.WriteAll(w);
  std::vector<uint8_t> want = {0x0A, 0x04, 'e', 'n', 'g', 0, 0x6A, 0x01, 0x00, 0x52, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(out, out + 11), want);

  TSDescriptorBase got;
  EXPECT_TRUE(list.GetByTag(0x6A, &got));
  EXPECT_EQ(got.RawSize(), 3u);
  EXPECT_EQ(got.kind, TSStreamKindAC3);
  // The tag is present, but without a destination the lookup still reports false.
  EXPECT_FALSE(list.GetByTag(0x6A, nullptr));
  EXPECT_FALSE(list.GetByTag(0x99, &got));

  TSDescriptorsList copy;
  copy = list;
  EXPECT_EQ(copy.GetTotalLength(), 11u);
  EXPECT_NE(copy.descriptors[0].RawData(), list.descriptors[0].RawData());
  // The third descriptor was added by reference, so the copied list points at the same array.
  EXPECT_EQ(copy.descriptors[2].RawData(), other);
  copy.Clear();
  EXPECT_EQ(copy.GetTotalLength(), 0u);
}

TEST(TsDescriptorsList, HandedOverDescriptorsAreOwned) {
  const uint8_t lang[] = {0x0A, 0x04, 'e', 'n', 'g', 0};
  const uint8_t ac3[] = {0x6A, 0x01, 0x00};
  TSDescriptorsList list;
  list.descriptors.emplace_back(lang, 6, true);
  list.Add(new TSDescriptorBase(ac3, 3, true));
  // A null pointer is ignored and takes no slot, hence the count of 1 below.
  list.Add(nullptr);
  ASSERT_EQ(list.owned.size(), 1u);
  // Writing and measuring cover the loop's copies; the handed-over ones are kept apart.
  EXPECT_EQ(list.GetTotalLength(), 6u);

  // Copies are deep: each list deletes its own.
  TSDescriptorsList copy(list);
  ASSERT_EQ(copy.owned.size(), 1u);
  EXPECT_NE(copy.owned[0], list.owned[0]);
  EXPECT_NE(copy.owned[0]->RawData(), list.owned[0]->RawData());
  EXPECT_EQ(copy.owned[0]->kind, TSStreamKindAC3);
  TSDescriptorsList assigned;
  // Gives the target a six-byte descriptor of its own; finding one of three bytes afterwards shows
  // that assignment replaces the old content instead of appending.
  assigned.Add(new TSDescriptorBase(lang, 6, true));
  assigned = list;
  ASSERT_EQ(assigned.owned.size(), 1u);
  EXPECT_EQ(assigned.owned[0]->RawSize(), 3u);
  // The reference names the same object, so an assignment that deleted the target's descriptors
  // before copying would lose them here.
  const TSDescriptorsList& self = assigned;
  assigned = self;
  EXPECT_EQ(assigned.owned.size(), 1u);

  list.Clear();
  EXPECT_TRUE(list.owned.empty());
  EXPECT_TRUE(list.descriptors.empty());
  // Clearing the source leaves the copy's descriptor in place, because the two lists hold
  // different objects.
  EXPECT_EQ(copy.owned.size(), 1u);
}
