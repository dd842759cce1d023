// The reader's side of the block record: the host's grow callback enlarges a data buffer
// that is too small for a frame (a plain one or one that inflates) or a side-data buffer too
// small for a DrmInfo, and a side-data hook keeps bytes free in front of the payload.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/l1_module.h"
#include "framework/l2_api.h"
#include "framework/query_ids.h"
#include "reader_test_util.h"
#include "tests/matroska/reader/block_read_util.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

using namespace mkvreadtest;

// Buffers from the C heap that the grow callback enlarges; every call is counted.
struct Growth {
  int calls = 0;
  int sideCalls = 0;
  std::vector<void*> owned;
  ~Growth() {
    for (void* p : owned) std::free(p);
  }
};

int32_t Grow(L1BlockBuffer* b, uint32_t needed, void* context) {
  auto* g = static_cast<Growth*>(context);
  ++g->calls;
  EXPECT_LE(b->size, b->capacity);  // the bytes to keep lie in the old buffer
  void* p = std::malloc(needed);
  if (!p) return QUOR_ERR_NO_MEMORY;
  if (b->data && b->capacity) std::memcpy(p, b->data, b->capacity);
  g->owned.push_back(p);
  b->data = static_cast<uint8_t*>(p);
  b->capacity = needed;
  return 0;
}

int32_t RefuseGrowth(L1BlockBuffer*, uint32_t, void*) {
  return QUOR_ERR_NO_MEMORY;
}

uint32_t KeepEight(const uint8_t*, uint32_t) {
  return 8;
}

struct Opened {
  L2Container* h = nullptr;
  explicit Opened(const std::string& path) {
    L2Init(nullptr);
    EXPECT_EQ(L2OpenContainer(&h, path.c_str(), nullptr), QUOR_OK);
    EXPECT_EQ(L2SetTitleDirect(h, 0), QUOR_OK);
    for (int type = 1; type <= 3; ++type)
      for (int n = 0; n < 8; ++n)
        if (L2SetTitleActiveStream(h, type, n, 1) != QUOR_OK) break;
  }
  ~Opened() {
    if (h) L2CloseContainerDirect(h);
  }
};

// A file of mkvmerge with zlib-compressed tracks, read into a 16-byte buffer that only the
// grow callback enlarges: every block comes out as ffprobe reads it, none as a size failure.
TEST(BlockFields, GrowCallbackEnlargesTheDataBuffer) {
  if (!vektest::HaveTool("mkvmerge") || !vektest::HaveTool("ffprobe"))
    GTEST_SKIP() << "needs mkvmerge and ffprobe";
  const std::string out = vektest::ScratchDir() + "/zlib.mkv";
  std::vector<std::string> argv = {"mkvmerge", "-q", "-o", out};
  for (const char* f : {"h264-high-320x240-25p.h264", "ac3-stereo-48k-192k.ac3"}) {
    const std::string p = vektest::FixturePath(f);
    if (!vektest::FileExists(p)) GTEST_SKIP() << "fixtures not made";
    argv.insert(argv.end(), {"--compression", "0:zlib", p});
  }
  const vektest::RunResult r = vektest::Run(argv);
  ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.err;
  Opened o(out);
  Growth g;
  std::vector<ReadBlock> blocks;
  uint8_t small[16];
  for (;;) {
    L1Block b{};
    b.data = small;
    b.bufferSize = sizeof small;
    b.grow = Grow;
    b.callbackContext = &g;
    int type = 0, stream = 0;
    const QuorError rc = L2ReadNextBlock(o.h, &type, &stream, &b, 0);
    if (rc != QUOR_OK) {
      EXPECT_EQ(rc, QUOR_ERR_OUT_OF_RANGE);
      break;
    }
    blocks.push_back(ToReadBlock(type, stream, b));
  }
  EXPECT_GT(g.calls, 0);
  EXPECT_EQ(CompareWithProbe(blocks, ProbePackets(out)), "");
}

// A DrmInfo of 16 bytes in the group of a Block: the side data holds them (the grow callback
// makes room when the side buffer is too small), the hook's 8 bytes stay free in front of the
// frame, and a refusing callback passes the DrmInfo over and reads the frame all the same.
TEST(BlockFields, DrmInfoSideDataAndThePayloadPrefix) {
  const Bytes drm(16, 0xD5);
  const Bytes group = El(0xA0, Cat({El(0xDD, drm), El(0xA1, Bytes{0x81, 0, 0, 0x00, 1, 2, 3})}));
  const Bytes track = TrackEntry(1, 5, 2, "A_AC3", El(0xE1, Cat({Float8(0xB5, 48000.0)})));
  const Bytes file = Cat({EbmlHeader(), El(0x18538067, Cat({Info(), El(0x1654AE6B, track),
                                                            El(0x1F43B675, Cat({UInt(0xE7, 0),
                                                                                group}))}))});
  const std::string path = vektest::ScratchDir() + "/drm.mkv";
  vektest::WriteFile(path, file);
  struct Case {
    const char* what;
    uint32_t sideCapacity;
    L1BlockGrowFn grow;
    bool sideData;  // the side data is delivered
  };
  for (const Case& c : {Case{"side buffer large enough", 64, nullptr, true},
                        Case{"grown side buffer", 4, Grow, true},
                        Case{"refused growth", 4, RefuseGrowth, false}}) {
    SCOPED_TRACE(c.what);
    Opened o(path);
    Growth g;
    uint8_t data[64], side[64];
    std::memset(data, 0xEE, sizeof data);
    L1Block b{};
    b.data = data;
    b.bufferSize = sizeof data;
    b.sideData = side;
    b.sideBufferSize = c.sideCapacity;
    b.grow = c.grow;
    b.callbackContext = &g;
    b.sideDataHook = KeepEight;
    int type = 0, stream = 0;
    ASSERT_EQ(L2ReadNextBlock(o.h, &type, &stream, &b, 0), QUOR_OK);
    if (c.sideData) {
      ASSERT_EQ(b.sideSize, 16u);
      EXPECT_EQ(Bytes(b.sideData, b.sideData + 16), drm);
      EXPECT_EQ(b.extraKind, L1_BLOCK_EXTRA_SIDE_DATA);
      EXPECT_EQ(b.dataPrefix, 8u);
      ASSERT_EQ(b.size, 11u) << "the prefix and the frame";
      EXPECT_EQ(Bytes(b.data, b.data + 8), Bytes(8, 0xEE)) << "the prefix is left to the host";
      EXPECT_EQ(Bytes(b.data + 8, b.data + 11), (Bytes{1, 2, 3}));
    } else {
      EXPECT_EQ(b.sideSize, 0u);
      EXPECT_EQ(b.dataPrefix, 0u);
      EXPECT_EQ(Bytes(b.data, b.data + b.size), (Bytes{1, 2, 3}));
    }
    EXPECT_EQ(L2ReadNextBlock(o.h, &type, &stream, &b, 0), QUOR_ERR_OUT_OF_RANGE);
  }
}

// Without a grow callback a frame larger than the buffer is refused with the size it needs,
// and the same block comes again with a larger buffer.
TEST(BlockFields, WithoutGrowthTheSizeIsAskedFor) {
  const Bytes track = TrackEntry(1, 5, 2, "A_AC3", El(0xE1, Cat({Float8(0xB5, 48000.0)})));
  Bytes frame(100, 0x42);
  const Bytes block = El(0xA3, Cat({Bytes{0x81, 0, 0, 0x80}, frame}));
  const Bytes file =
      Cat({EbmlHeader(), El(0x18538067, Cat({Info(), El(0x1654AE6B, track),
                                             El(0x1F43B675, Cat({UInt(0xE7, 0), block}))}))});
  const std::string path = vektest::ScratchDir() + "/big.mkv";
  vektest::WriteFile(path, file);
  Opened o(path);
  uint8_t small[16], large[128];
  L1Block b{};
  b.data = small;
  b.bufferSize = sizeof small;
  int type = 0, stream = 0;
  ASSERT_EQ(L2ReadNextBlock(o.h, &type, &stream, &b, 0), QUOR_ERR_BUFFER_SIZE);
  EXPECT_EQ(b.size, 100u);
  b = L1Block{};
  b.data = large;
  b.bufferSize = sizeof large;
  ASSERT_EQ(L2ReadNextBlock(o.h, &type, &stream, &b, 0), QUOR_OK);
  EXPECT_EQ(Bytes(b.data, b.data + b.size), frame);
}

}  // namespace
