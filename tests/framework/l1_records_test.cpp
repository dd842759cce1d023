// Layer-1 records: the layouts are pinned in the header; these cases check what a static check
// cannot (values of ids and FourCCs, the slot count and order of the operation table).
#include <gtest/gtest.h>

#include <cstring>

#include "framework/l1_module.h"

namespace {

// Compares the FourCC codes, module ids and block kinds that the layer-1 header defines with
// literals written out here, and looks at its plain records when zeroed or viewed as raw memory.
// Each case stands alone: no module is registered and no state is shared, so a failure points
// straight at a changed constant or layout.
TEST(L1Records, FourCCsAreTheirMemoryBytes) {
  const struct {
    uint32_t value;
    const char* bytes;
  } cases[] = {{FOURCC_HEVC, "HEVC"}, {FOURCC_AVC1, "AVC1"}, {FOURCC_H264, "H264"}};
  for (const auto& c : cases) {
    char mem[4];
    std::memcpy(mem, &c.value, 4);
    EXPECT_EQ(std::memcmp(mem, c.bytes, 4), 0) << c.bytes;
    EXPECT_EQ(VekFourCC(c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3]), c.value);
  }
}

TEST(L1Records, ModuleIdsAndBlockTypes) {
  const uint32_t ids[] = {L1_MODULE_MP3_READ,   L1_MODULE_MP3_WRITE,  L1_MODULE_AC3_READ,
                          L1_MODULE_AC3_WRITE,  L1_MODULE_AVI1_WRITE, L1_MODULE_AVI_READ,
                          L1_MODULE_AVI2_WRITE, L1_MODULE_MKV_READ,   L1_MODULE_MKV_WRITE,
                          L1_MODULE_SRT_READ,   L1_MODULE_AVC_READ,   L1_MODULE_LOGGING};
  // The two arrays pair up by position and only the length of ids bounds the loop, so a new id
  // needs its value at the same place here.
  const uint32_t values[] = {3, 4, 5, 6, 8, 10, 11, 12, 13, 14, 15, 16};
  for (size_t i = 0; i < sizeof(ids) / sizeof(ids[0]); ++i) {
    EXPECT_EQ(ids[i], values[i]);
    EXPECT_LE(ids[i], L1_MODULE_ID_HANDLE_MAX);
  }
  EXPECT_EQ(L1_BLOCK_AUDIO, 1);
  EXPECT_EQ(L1_BLOCK_VIDEO, 2);
  EXPECT_EQ(L1_BLOCK_SUBTITLE, 3);
  EXPECT_EQ(L1_BLOCK_MENU, 4);
  EXPECT_EQ(L1_BLOCK_SIDE_DATA, 5);
}

TEST(L1Records, ZeroedBlockHasNoSideData) {
  L1Block b{};
  EXPECT_EQ(b.sideData, nullptr);
  EXPECT_EQ(b.sideSize, 0u);
  EXPECT_EQ(b.extraKind, 0u);
}

TEST(L1Records, QueryValueCarriesPointersAndSixtyFourBitNumbers) {
  L1QueryValue v{};
  int target = 0;
  v.value.ptr = &target;
  EXPECT_EQ(v.value.ptr, &target);
  v.value.u64 = 0x1122334455667788ull;
  EXPECT_EQ(v.value.u32, 0x55667788u);  // low word first
  EXPECT_EQ(v.value.u8, 0x88u);
  v.value.i64 = -5;
  EXPECT_EQ(v.value.i64, -5);
}

QuorError FinishTitleStub(L1Handle) {
  return 0;
}

TEST(L1Records, FunctionTableSlotsSitInOrder) {
  L1ModuleFunctions f{};
  f.FinishTitle = FinishTitleStub;
  void* slots[L1_MODULE_FUNCTION_SLOTS];
  // Copying the table into an array of pointers lets its members be checked by index. Slot 32 must
  // hold FinishTitle, while the others stay null from the zeroed record; a member inserted ahead
  // of it would shift the stub to 33.
  std::memcpy(slots, &f, sizeof(slots));
  for (int i = 0; i < L1_MODULE_FUNCTION_SLOTS; ++i) {
    if (i == 32)
      EXPECT_NE(slots[i], nullptr);
    else
      EXPECT_EQ(slots[i], nullptr) << i;
  }
}

}  // namespace
