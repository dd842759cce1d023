// The AVI reader's rules on their own (chunk ids, timing, queues, tables) and its answers to
// damaged and hostile files: truncated and byte-flipped files, sizes and counts beyond their
// enclosing chunk, zero rates, short subtitle chunks, failed opens and credentials.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "avi/avi1_write_module.h"
#include "avi/avi2_write_module.h"
#include "avi/avi_menu_reader.h"
#include "avi/avi_read_module.h"
#include "avi/avi_reader.h"
#include "framework/l2_api.h"
#include "framework/log_module.h"
#include "framework/query_ids.h"
#include "tests/avi/reader/avi_read_util.h"
#include "tests/support/fixtures.h"
#include "tests/tools/l2dump.h"

namespace {

using avireadtest::BuildAvi;
using avireadtest::HandMadeChunk;
using avireadtest::HandMadeStream;

using avireadtest::F;

std::string Save(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = vektest::ScratchDir() + "/" + name;
  vektest::WriteFile(path, bytes);
  return path;
}

struct Block {
  int type = 0, stream = 0;
  int64_t time = 0, duration = 0;
  uint32_t flags = 0;
  std::vector<uint8_t> data;
};

// Every block in file order (at most `limit` reads); `end` gets the status that ended them.
std::vector<Block> ReadAll(L1Handle h, QuorError* end, int limit = 100000) {
  std::vector<Block> out;
  std::vector<uint8_t> buffer(1 << 20);
  *end = QUOR_OK;
  for (int i = 0; i < limit; ++i) {
    L1Block b{};
    b.data = buffer.data();
    b.bufferSize = static_cast<uint32_t>(buffer.size());
    int type = 0, stream = 0;
    const QuorError rc = F().ReadNextBlock(h, &type, &stream, &b);
    if (rc != QUOR_OK) {
      *end = rc;
      break;
    }
    Block x;
    x.type = type;
    x.stream = stream;
    x.time = b.time;
    x.duration = b.duration;
    x.flags = b.flags;
    x.data.assign(b.data, b.data + b.size);
    out.push_back(std::move(x));
  }
  return out;
}

L1Handle Open(const std::string& path, QuorError* rc) {
  L1Handle h = nullptr;
  *rc = F().OpenContainer(&h, path.c_str(), nullptr);
  if (h && *rc >= 0) *rc = F().SetTitle(h, 0);
  if (h) {
    for (int t = 1; t <= 3; ++t)
      for (int n = 0; n < 8; ++n) F().SetTitleActiveStream(h, t, n, 1);
  }
  return h;
}

std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n, 0x55);
  if (n) v[0] = first;
  return v;
}

// A small valid file: 25 fps video with key frames every 5 frames, PCM-like byte-rate audio.
std::vector<uint8_t> SmallFile() {
  HandMadeStream v;
  HandMadeStream a;
  a.type = "auds";
  a.scale = 1;
  a.rate = 8000;
  a.sampleSize = 1;
  std::vector<HandMadeChunk> chunks;
  for (int i = 0; i < 20; ++i) {
    chunks.push_back({"00dc", Bytes(100 + i, static_cast<uint8_t>(i)), i % 5 == 0});
    chunks.push_back({"01wb", Bytes(320, static_cast<uint8_t>(0x80 + i)), true});
  }
  return BuildAvi({v, a}, chunks);
}

// ------------------------------------------------------------------ rules

TEST(AviReaderRules, ChunkIdsAndTypeMatching) {
  struct Case {
    const char* id;
    uint32_t number, type;
  } cases[] = {{"01wb", 1, 1}, {"wb01", 1, 1}, {"00dc", 0, 2}, {"03db", 3, 2}, {"00dd", 0, 5},
               {"02sb", 2, 3}, {"12xx", 12, 2}, {"ix00", 0, 0}, {"JUNK", 0, 0}, {"dc07", 7, 2},
               // Anything but two decimal digits names no stream.
               {"dc\r\0", 0, 0}, {"wbxy", 0, 0}, {"dc??", 0, 0}, {"x1dc", 0, 0}, {" 1wb", 0, 0},
               {"1 wb", 0, 0}, {"-1dc", 0, 0}, {"sb+1", 0, 0}, {"00tx", 0, 0}, {"01pc", 0, 0}};
  for (const Case& c : cases) {
    uint32_t n = 99, t = 99;
    AviDecodeChunkId(reinterpret_cast<const uint8_t*>(c.id), &n, &t);
    EXPECT_EQ(n, c.number) << c.id;
    EXPECT_EQ(t, c.type) << c.id;
  }
  EXPECT_TRUE(AviBlockTypeMatches(2, 5));
  EXPECT_TRUE(AviBlockTypeMatches(5, 2));
  EXPECT_TRUE(AviBlockTypeMatches(5, 5));
  EXPECT_FALSE(AviBlockTypeMatches(1, 5));
  EXPECT_FALSE(AviBlockTypeMatches(1, 2));
}

TEST(AviReaderRules, TimeCodeLoadersAndNames) {
  char code[] = "[01:02:03.004-01:02:05.000]";
  int64_t start = 0, end = 0;
  AviParseZsubTimeCode(code, &start, &end);
  EXPECT_EQ(start, 37230040000);
  EXPECT_EQ(end, 37250000000);
  const uint8_t le[8] = {1, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(LoadLE64(le), 8589934593ull);
  char a[4], b[4], c[4];
  AviParseStreamNameLanguage("Audio - en", 10, a, b, c);
  EXPECT_STREQ(a, "");
  EXPECT_STREQ(c, "");
  AviParseStreamNameLanguage("Audio - en-US-GB", 16, a, b, c);
  EXPECT_STREQ(a, "en");
  EXPECT_STREQ(b, "US");
  EXPECT_STREQ(c, "GB");
  EXPECT_EQ(AviIsHttpName("http:"), 0);
  EXPECT_EQ(AviIsHttpName("http://x"), 1);
  EXPECT_EQ(AviIsHttpName("HTTP://x"), 0);
}

TEST(AviReaderRules, QueuesTablesAndCapacities) {
  AviSyncQueue* q = AviSyncQueueCreate(1000, nullptr);
  ASSERT_NE(q, nullptr);
  for (uint32_t i = 0; i < 1001; ++i) {
    AviSyncQueueEntry e{1, 0, i, 0, i};
    EXPECT_EQ(AviSyncQueuePushDropOldest(q, &e), QUOR_OK);
  }
  uint32_t n = 0;
  AviSyncQueueCount(q, &n);
  EXPECT_EQ(n, 1000u);
  AviSyncQueueEntry first{};
  ASSERT_EQ(AviSyncQueuePop(q, &first), QUOR_OK);
  EXPECT_EQ(first.position, 1u);  // the oldest was dropped
  AviSyncQueueFree(q, nullptr);

  EXPECT_EQ(AviTitleTableCapacityFor(5000), 1000u);
  EXPECT_EQ(AviTitleTableCapacityFor(500000), 21600u);
  EXPECT_EQ(AviTitleTableCapacityFor(0), 21600u);
  EXPECT_EQ(AviTitleTableCapacityFor(50000), 5000u);

  AviReaderContext* ctx = nullptr;
  ASSERT_EQ(AviReaderCreate(&ctx, nullptr), QUOR_OK);
  AviSegment segments[3] = {};
  for (int i = 0; i < 3; ++i) segments[i] = {1000u * (i + 1), 1000u * (i + 1) + 12, 500};
  AviTitleTable* t = nullptr;
  ASSERT_EQ(AviTitleTableCreate(&t, ctx, &ctx->s.titles, segments, 3, 0, nullptr), QUOR_OK);
  ctx->s.titles.moviPosition = 100;
  uint64_t pos = 0;
  EXPECT_EQ(AviTitleTableGetSegment(t, 0, &pos, nullptr), QUOR_OK);
  EXPECT_EQ(pos, 100u);
  EXPECT_EQ(AviTitleTableGetSegment(t, 3, &pos, nullptr), QUOR_OK);
  EXPECT_EQ(pos, 3012u);
  EXPECT_EQ(AviTitleTableGetSegment(t, 4, &pos, nullptr), QUOR_ERR_OUT_OF_RANGE);
  t->priv->currentSegment = 3;
  EXPECT_EQ(t->nextSegment(t, &pos), QUOR_ERR_GENERAL);
  ASSERT_EQ(AviTitleTableAllocKeyFrames(t, 4), QUOR_OK);
  for (uint32_t k : {0u, 30u, 60u}) AviTitleTableAddKeyFrame(t, k);
  EXPECT_EQ(t->isKeyFrame(t, 30), 1);
  EXPECT_EQ(t->isKeyFrame(t, 45), 0);
  EXPECT_EQ(t->isKeyFrame(t, 90), 0);
  EXPECT_EQ(AviSyncIndexNextKeyFrame(t, 5), 0xFFFFFFFFu);  // no sync points yet
  EXPECT_EQ(AviSyncIndexPrevKeyFrame(t, 5), 0u);

  // Sync points come back as they went in, past the growth of their array, for the streams
  // the title has; the slots of streams it lacks read as 0, subtitle slots as all ones when
  // they went in so.
  ctx->s.titles.audioCount = 2;
  ctx->s.titles.subtitleCount = 1;
  ASSERT_EQ(AviTitleTableAllocRecords(t, 5000), QUOR_OK);
  auto point = [](uint32_t i) {
    AviSyncPoint p{};
    p.position = 0x100000000ull + i * 40;
    p.frame = i * 12;
    for (int s = 0; s < 2; ++s) {
      p.audioDelta[s] = 0xFFFFFF00u - i - s;
      p.audioPosition[s] = p.position + 16 + s;
    }
    p.subtitlePosition[0] = p.position - 8;
    for (int s = 1; s < AVI_READER_MAX_SUBTITLE; ++s) p.subtitlePosition[s] = i % 2 ? AVI_ALL_ONES : 0;
    p.segment = i / 100;
    p.carriedAudioPosition = i * 3;
    p.carriedAudioTime = 0x7000000000ull + i;
    p.carriedAudio = i % 3 == 0;
    return p;
  };
  for (uint32_t i = 0; i < 3000; ++i) {
    const AviSyncPoint p = point(i);
    ASSERT_EQ(t->append(t, &p), QUOR_OK) << i;
  }
  ASSERT_EQ(AviTitleTableCount(t), 3000u);
  for (uint32_t i = 0; i < 3000; ++i) {
    const AviSyncPoint want = point(i);
    AviSyncPoint got;
    std::memset(&got, 0xA5, sizeof got);
    ASSERT_EQ(AviTitleTableRecord(t, i, &got), &got);
    ASSERT_EQ(std::memcmp(&got.position, &want.position, 8), 0) << i;
    EXPECT_EQ(got.frame, want.frame);
    for (int s = 0; s < AVI_READER_MAX_AUDIO; ++s) {
      EXPECT_EQ(got.audioDelta[s], want.audioDelta[s]) << i << " " << s;
      EXPECT_EQ(got.audioPosition[s], want.audioPosition[s]) << i << " " << s;
    }
    for (int s = 0; s < AVI_READER_MAX_SUBTITLE; ++s)
      EXPECT_EQ(got.subtitlePosition[s], want.subtitlePosition[s]) << i << " " << s;
    EXPECT_EQ(got.segment, want.segment);
    EXPECT_EQ(got.carriedAudioPosition, want.carriedAudioPosition);
    EXPECT_EQ(got.carriedAudioTime, want.carriedAudioTime);
    EXPECT_EQ(got.carriedAudio, want.carriedAudio);
  }
  AviSyncPoint r;
  EXPECT_EQ(AviTitleTableRecord(t, 3000, &r), nullptr);
  EXPECT_EQ(AviSyncIndexNextKeyFrame(t, 12 * 1500), 12u * 1501);
  EXPECT_EQ(AviSyncIndexPrevKeyFrame(t, 12 * 1500), 12u * 1499);
  ASSERT_NE(AviSyncPointBeforeFrame(t, 12 * 2000 + 5, &r), nullptr);
  EXPECT_EQ(r.frame, 12u * 2000);
  ASSERT_NE(AviSyncPointAfterFrame(t, 12 * 2000, &r), nullptr);
  EXPECT_EQ(r.audioPosition[1], point(2001).audioPosition[1]);
  EXPECT_EQ(AviSyncPointAfterFrame(t, 12 * 2999, &r), nullptr);
  // A record replaced in place keeps its neighbours.
  AviSyncPoint changed = point(7);
  changed.audioPosition[1] = 77;
  AviTitleTableSetRecord(t, 7, &changed);
  ASSERT_NE(AviTitleTableRecord(t, 7, &r), nullptr);
  EXPECT_EQ(r.audioPosition[1], 77u);
  ASSERT_NE(AviTitleTableRecord(t, 8, &r), nullptr);
  EXPECT_EQ(r.audioPosition[1], point(8).audioPosition[1]);
  uint64_t at = 0;
  EXPECT_EQ(t->streamPosition(t, 8, L1_BLOCK_SUBTITLE, 0, &at), QUOR_OK);
  EXPECT_EQ(at, point(8).subtitlePosition[0]);
  AviTitleTableFree(t);
  AviReaderFree(ctx);
}

// ------------------------------------------------------------------ hand-made files

// idx1 with relative and with absolute offsets: the same key frames and seeks; a key-frame
// gap thins the sync points out.
TEST(AviReaderFiles, Idx1OffsetsAndKeyFrameGap) {
  for (bool relative : {true, false}) {
    SCOPED_TRACE(relative);
    HandMadeStream v;
    std::vector<HandMadeChunk> chunks;
    for (int i = 0; i < 120; ++i) chunks.push_back({"00dc", Bytes(50, 1), i % 12 == 0});
    const std::string path = Save(relative ? "rel.avi" : "abs.avi", BuildAvi({v}, chunks, true, relative));
    QuorError rc = 0;
    L1Handle h = Open(path, &rc);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(rc, QUOR_OK);
    QuorError end = 0;
    const auto blocks = ReadAll(h, &end);
    EXPECT_EQ(end, QUOR_ERR_OUT_OF_RANGE);
    ASSERT_EQ(blocks.size(), 120u);
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].time, static_cast<int64_t>(i) * 400000);
      EXPECT_EQ((blocks[i].flags & L1_BLOCK_FLAG_KEYFRAME) != 0, i % 12 == 0) << i;
    }
    F().CloseContainer(h);

    h = Open(path, &rc);
    L1QueryValue gap{};
    gap.value.u32 = 24;
    ASSERT_EQ(F().SetInfo(h, VEK_QID_SET_KEYFRAME_GAP, &gap, 0, 0), QUOR_OK);
    int64_t t = 40 * 400000;  // frame 40: the sync points are 0, 36, 72, 108
    ASSERT_EQ(F().SetPosition(h, L1_BLOCK_VIDEO, 0, &t), QUOR_OK);
    EXPECT_EQ(t, 36 * 400000);
    L1QueryValue q{};
    ASSERT_EQ(F().GetInfo(h, VEK_QID_GET_SUPER_INDEX_NUM_ENTRIES, &q, 0), QUOR_OK);
    EXPECT_EQ(q.value.u32, 24u);
    // The scan that goes on for a later seek counts the gap afresh: the first key frame after
    // where the last scan stopped (frame 72) is a sync point, frame 84.
    t = 100 * 400000;
    ASSERT_EQ(F().SetPosition(h, L1_BLOCK_VIDEO, 0, &t), QUOR_OK);
    EXPECT_EQ(t, 84 * 400000);
    F().CloseContainer(h);
  }
}

// Side data before the first frame only: a later key frame's sync point starts at that key
// frame's own chunk, not at the side data of an earlier frame (a seek would read the earlier
// frame in its place).
TEST(AviReaderFiles, SideDataPositionBelongsToItsFrameOnly) {
  HandMadeStream v;
  std::vector<HandMadeChunk> chunks;
  chunks.push_back({"00dd", Bytes(8, 0xDD), true});
  for (int i = 0; i < 40; ++i) chunks.push_back({"00dc", Bytes(50, static_cast<uint8_t>(i)), i % 12 == 0});
  const std::string path = Save("side-once.avi", BuildAvi({v}, chunks));
  for (int64_t frame : {12, 24, 36}) {
    SCOPED_TRACE(frame);
    QuorError rc = 0;
    L1Handle h = Open(path, &rc);
    ASSERT_NE(h, nullptr);
    int64_t t = frame * 400000 + 1;
    ASSERT_EQ(F().SetPosition(h, L1_BLOCK_VIDEO, 0, &t), QUOR_OK);
    EXPECT_EQ(t, frame * 400000);
    std::vector<uint8_t> buffer(4096), side(16);
    L1Block b{};
    b.data = buffer.data();
    b.bufferSize = 4096;
    b.sideData = side.data();
    b.sideBufferSize = 16;
    ASSERT_EQ(F().ReadNextBlockByStream(h, L1_BLOCK_VIDEO, 0, &b), QUOR_OK);
    EXPECT_EQ(std::vector<uint8_t>(b.data, b.data + b.size), Bytes(50, static_cast<uint8_t>(frame)));
    EXPECT_EQ(b.time, frame * 400000);
    EXPECT_EQ(b.sideSize, 0u);
    F().CloseContainer(h);
  }
}

// Fault 19: a truncated file never shows stale bytes. Every cut gives an open error or blocks
// that equal the whole file's blocks, ending with an end or error status.
TEST(AviReaderFaults, TruncatedFilesEndCleanly) {
  const std::vector<uint8_t> whole = SmallFile();
  QuorError rc = 0;
  L1Handle h = Open(Save("whole.avi", whole), &rc);
  ASSERT_NE(h, nullptr);
  QuorError end = 0;
  const auto full = ReadAll(h, &end);
  ASSERT_EQ(full.size(), 40u);
  F().CloseContainer(h);
  for (size_t cut = 0; cut < whole.size(); cut += cut < 400 ? 7 : 131) {
    SCOPED_TRACE(cut);
    const std::string path = Save("cut.avi", std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
    h = Open(path, &rc);
    if (rc < 0) {  // the open or the title's header walk refused the file
      if (h) F().CloseContainer(h);
      continue;
    }
    ASSERT_NE(h, nullptr);
    const auto got = ReadAll(h, &end, 1000);
    EXPECT_NE(end, QUOR_OK);
    ASSERT_LE(got.size(), full.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].data, full[i].data) << i;
      EXPECT_EQ(got[i].time, full[i].time) << i;
    }
    F().CloseContainer(h);
  }
}

TEST(AviReaderFaults, ByteFlipsNeverHang) {
  const std::vector<uint8_t> whole = SmallFile();
  std::mt19937 rng(19);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> b = whole;
    for (int k = 0; k < 4; ++k) {
      const size_t at = rng() % (round % 2 ? b.size() : 400);
      b[at] = static_cast<uint8_t>(rng());
    }
    QuorError rc = 0;
    L1Handle h = Open(Save("flip.avi", b), &rc);
    if (!h) continue;
    QuorError end = 0;
    ReadAll(h, &end, 2000);
    int64_t t = 3000000;
    F().SetPosition(h, L1_BLOCK_VIDEO, 0, &t);
    F().SetPosition(h, L1_BLOCK_AUDIO, 0, &t);
    ReadAll(h, &end, 2000);
    F().CloseContainer(h);
  }
}

// Fault 20: a stream header with rate 0 gives times of 0, never a division by zero.
TEST(AviReaderFaults, ZeroRatesGiveNoTiming) {
  HandMadeStream v;
  v.rate = 0;
  HandMadeStream a;
  a.type = "auds";
  a.rate = 0;
  a.sampleSize = 0;
  std::vector<HandMadeChunk> chunks;
  for (int i = 0; i < 4; ++i) {
    chunks.push_back({"00dc", Bytes(10, 0), true});
    chunks.push_back({"01wb", Bytes(10, 0), true});
  }
  QuorError rc = 0;
  L1Handle h = Open(Save("rate0.avi", BuildAvi({v, a}, chunks)), &rc);
  ASSERT_NE(h, nullptr);
  QuorError end = 0;
  const auto blocks = ReadAll(h, &end);
  ASSERT_EQ(blocks.size(), 8u);
  for (const Block& b : blocks) {
    EXPECT_EQ(b.time, 0);
    EXPECT_EQ(b.duration, 0);
  }
  int64_t t = 50000000;
  F().SetPosition(h, L1_BLOCK_VIDEO, 0, &t);
  L1QueryValue q{};
  q.value.i64 = 20000000;
  EXPECT_EQ(F().GetInfo(h, VEK_QID_TITLEDATA_VIDEO_FRAME_FROM_TIME, &q, 0), QUOR_OK);
  EXPECT_EQ(q.value.u32, 0u);
  F().CloseContainer(h);
}

// Fault 21: sizes and counts read from the file are held against the enclosing chunk.
TEST(AviReaderFaults, SizesBeyondTheirChunkAreRefused) {
  HandMadeStream v;
  v.name = "Video";
  v.strnSizeOverride = 0xFFFFFFFFu;  // a name larger than its list (and than memory)
  QuorError rc = 0;
  L1Handle h = Open(Save("strn.avi", BuildAvi({v}, {{"00dc", Bytes(10, 0), true}})), &rc);
  EXPECT_EQ(rc, QuorErrorFromBits(0xC0000014u));
  F().CloseContainer(h);

  // An idx1 that claims far more entries than the file holds: only the real ones count.
  std::vector<uint8_t> b = SmallFile();
  const size_t idx = b.size() - 40 * 16 - 8;
  ASSERT_EQ(std::memcmp(&b[idx], "idx1", 4), 0);
  b[idx + 4] = 0xF0;
  b[idx + 5] = 0xFF;
  b[idx + 6] = 0xFF;
  b[idx + 7] = 0x7F;
  h = Open(Save("idx1big.avi", b), &rc);
  ASSERT_NE(h, nullptr);
  int64_t t = 6800000;  // frame 17: the key frame before is 15
  EXPECT_EQ(F().SetPosition(h, L1_BLOCK_VIDEO, 0, &t), QUOR_OK);
  EXPECT_EQ(t, 6000000);
  F().CloseContainer(h);

  // A chunk whose size runs past the end of the file: the walk goes on at the next chunk
  // header behind it (every other block is read), and the step is counted.
  b = SmallFile();
  h = Open(Save("small.avi", b), &rc);
  ASSERT_NE(h, nullptr);
  QuorError end = 0;
  const auto whole = ReadAll(h, &end);
  F().CloseContainer(h);
  const size_t movi = 12 + 8 + (b[16] | b[17] << 8) + 12;  // first chunk after LIST movi
  ASSERT_EQ(std::memcmp(&b[movi], "00dc", 4), 0);
  b[movi + 7] = 0x7F;
  h = Open(Save("chunkbig.avi", b), &rc);
  ASSERT_NE(h, nullptr);
  const auto blocks = ReadAll(h, &end);
  EXPECT_EQ(end, QUOR_ERR_OUT_OF_RANGE);
  ASSERT_EQ(blocks.size() + 1, whole.size());
  for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].data, whole[i + 1].data) << i;
  const AviReaderContext* ctx = static_cast<AviReadInstance*>(h)->context;
  EXPECT_EQ(ctx->s.resyncCount, 1u);
  EXPECT_EQ(ctx->s.resyncBytes, 8u + 100u);
  F().CloseContainer(h);

  // Sizes that lie: the RIFF form short (it is taken to reach the end of the file), the movi
  // list short (it reaches the end of its form), the header list long (it ends where movi
  // starts) and short (the stream lists after it are its own). Every block is read.
  struct Lie {
    const char* list;  // "RIFF" for the form, else the LIST type
    uint32_t size;
  } lies[] = {{"RIFF", 100}, {"movi", 300}, {"hdrl", 0x7FFFFFF0u}, {"hdrl", 40}};
  for (const Lie& lie : lies) {
    SCOPED_TRACE(std::string(lie.list) + " " + std::to_string(lie.size));
    b = SmallFile();
    size_t at = 0;
    if (std::strcmp(lie.list, "RIFF") != 0) {
      for (at = 12; at + 12 <= b.size(); ++at)
        if (std::memcmp(&b[at], "LIST", 4) == 0 && std::memcmp(&b[at + 8], lie.list, 4) == 0) break;
    }
    std::memcpy(&b[at + 4], &lie.size, 4);
    h = Open(Save("short.avi", b), &rc);
    ASSERT_NE(h, nullptr);
    const auto got = ReadAll(h, &end);
    F().CloseContainer(h);
    ASSERT_EQ(got.size(), whole.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].data, whole[i].data) << i;
      EXPECT_EQ(got[i].time, whole[i].time) << i;
    }
  }
}

// Fault 22: the title offset without a selected title is an error, not entry 0xFFFF.
TEST(AviReaderFaults, TitleOffsetWithoutTitle) {
  AviReaderContext* c = nullptr;
  ASSERT_EQ(AviReaderCreate(&c, nullptr), QUOR_OK);
  uint64_t out = 7;
  EXPECT_EQ(AviReaderTitleOffset(c, &out), QuorErrorFromBits(0xC0000015u));
  EXPECT_EQ(out, 7u);
  uint16_t n = 0;
  EXPECT_EQ(AviReaderAudioCount(c, 0, &n), QUOR_ERR_GENERAL);
  AviReaderFree(c);
}

// Fault 26: a subtitle chunk shorter than its time code has time 0 and is not parsed past its
// end, also when the buffer still holds an earlier packet's time code behind it; a full one
// keeps its text and takes its time from the code.
TEST(AviReaderFaults, ShortSubtitleChunks) {
  HandMadeStream v;
  HandMadeStream s;
  s.compression = "KWSB";
  const std::string code = "[00:00:01.500-00:00:02.250]";
  std::vector<uint8_t> full(code.begin(), code.end());
  full.resize(40, 0x11);
  std::vector<HandMadeChunk> chunks = {{"00dc", Bytes(10, 0), true},
                                       {"01sb", Bytes(20, '['), true},
                                       {"01sb", full, true},
                                       {"01sb", Bytes(20, '['), true}};
  QuorError rc = 0;
  L1Handle h = Open(Save("subs.avi", BuildAvi({v, s}, chunks)), &rc);
  ASSERT_NE(h, nullptr);
  L1QueryValue q{};
  ASSERT_EQ(F().GetInfo(h, VEK_QID_NUM_TITLEMEDIA_SUBTITLEMEDIA, &q, 0), QUOR_OK);
  EXPECT_EQ(q.value.u16, 1);
  ASSERT_EQ(F().GetInfo(h, VEK_QID_NUM_TITLEMEDIA_VIDEOMEDIA, &q, 0), QUOR_OK);
  EXPECT_EQ(q.value.u16, 1);
  for (bool byStream : {false, true}) {
    std::vector<uint8_t> buffer(64, 0xEE);
    std::vector<Block> subs;
    for (int i = 0; i < 5; ++i) {
      L1Block b{};
      b.data = buffer.data();
      b.bufferSize = 64;
      int type = 0, stream = 0;
      const QuorError r = byStream ? F().ReadNextBlockByStream(h, L1_BLOCK_SUBTITLE, 0, &b)
                                   : F().ReadNextBlock(h, &type, &stream, &b);
      if (r != QUOR_OK) break;
      if (byStream) type = L1_BLOCK_SUBTITLE;
      if (type != L1_BLOCK_SUBTITLE) continue;
      Block x;
      x.time = b.time;
      x.duration = b.duration;
      x.data.assign(b.data, b.data + b.size);
      subs.push_back(x);
    }
    ASSERT_EQ(subs.size(), 3u) << byStream;
    EXPECT_EQ(subs[0].time, 0);
    EXPECT_EQ(subs[0].duration, 0);
    EXPECT_EQ(subs[1].time, 15000000);
    EXPECT_EQ(subs[1].duration, 7500000);
    EXPECT_EQ(subs[1].data, full);  // brackets and separators intact
    // Read into the buffer that still holds the full packet's code from byte 20 on.
    EXPECT_EQ(subs[2].time, 0) << byStream;
    EXPECT_EQ(subs[2].duration, 0) << byStream;
    EXPECT_EQ(subs[2].data, Bytes(20, '['));
    F().SetTitle(h, 0);
    for (int t = 1; t <= 3; ++t) F().SetTitleActiveStream(h, t, 0, 1);
  }
  F().CloseContainer(h);
}

// Fault 27 and the open's refusals: a failed open hands nothing out (nothing to close twice).
TEST(AviReaderFaults, FailedOpensHandNothingOut) {
  std::vector<uint8_t> b = SmallFile();
  std::memcpy(&b[8], "AVIX", 4);
  struct Case {
    std::string name;
    QuorError want;
  } cases[] = {{Save("avix-first.avi", b), QuorErrorFromBits(0xC000000Eu)},
               {vektest::ScratchDir() + "/missing.avi", QUOR_ERR_OPEN},
               {"http://host/file.avi", QUOR_ERR_UNSUPPORTED},
               {Save("empty.avi", {}), QuorErrorFromBits(0xC0000048u)}};
  for (const Case& c : cases) {
    L1Handle h = reinterpret_cast<L1Handle>(1);
    EXPECT_EQ(F().OpenContainer(&h, c.name.c_str(), nullptr), c.want) << c.name;
    EXPECT_EQ(h, nullptr);
  }
  EXPECT_EQ(F().CloseContainer(nullptr), QUOR_ERR_INVALID_ARG);
  // No idx1 and no indx: a usable title with a warning; seeking needs an index.
  HandMadeStream v;
  QuorError rc = 0;
  L1Handle h = Open(Save("noindex.avi", BuildAvi({v}, {{"00dc", Bytes(10, 0), true}}, false)), &rc);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(F().SetTitle(h, 0), QUOR_OK);  // the same title again: nothing is read
  QuorError end = 0;
  EXPECT_EQ(ReadAll(h, &end).size(), 1u);
  F().CloseContainer(h);
}

// The probe: by content, and by extension for a name that cannot be opened.
TEST(AviReaderModule, Probe) {
  const std::string real = Save("probe.bin", SmallFile());
  int score = -1;
  EXPECT_EQ(F().ProbeContainer(&score, real.c_str(), nullptr), QUOR_OK);
  EXPECT_EQ(score, 100);
  struct Case {
    const char* name;
    int score;
  } cases[] = {{"/nonexistent/MOVIE.AVI ", 100}, {"/nonexistent/a.zsub", 100},
               {"/nonexistent/movie", 0}, {".avi", 0}, {"/nonexistent/a.mkv", 0}};
  for (const Case& c : cases) {
    score = -1;
    EXPECT_EQ(F().ProbeContainer(&score, c.name, nullptr), QUOR_OK) << c.name;
    EXPECT_EQ(score, c.score) << c.name;
  }
  const L1ModuleInfo* info = F().GetModuleInfo();
  EXPECT_STREQ(info->extensions, ".avi, .quor");
  EXPECT_EQ(info->readsTitlesAndMenus, 1u);
  EXPECT_EQ(L2GetModuleFunctions(L1_MODULE_AVI_READ) != nullptr || L2Init(nullptr) == QUOR_OK, true);
  EXPECT_EQ(L2GetModuleFunctions(L1_MODULE_AVI_READ), &F());
}

// A too small buffer answers without losing the block: the next call with room returns it.
TEST(AviReaderModule, SmallBufferThenRetry) {
  QuorError rc = 0;
  L1Handle h = Open(Save("retry.avi", SmallFile()), &rc);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> buffer(4096);
  for (bool byStream : {false, true}) {
    L1Block b{};
    b.data = buffer.data();
    b.bufferSize = 10;
    int type = 0, stream = 0;
    auto read = [&] {
      return byStream ? F().ReadNextBlockByStream(h, L1_BLOCK_VIDEO, 0, &b)
                      : F().ReadNextBlock(h, &type, &stream, &b);
    };
    EXPECT_EQ(read(), QuorErrorFromBits(0xC000000Au));
    b.bufferSize = 4096;
    ASSERT_EQ(read(), QUOR_OK);
    EXPECT_EQ(b.size, 100u);
    EXPECT_EQ(b.time, 0);
    EXPECT_TRUE(b.flags & L1_BLOCK_FLAG_KEYFRAME);
    F().SetTitle(h, 0);
  }
  F().CloseContainer(h);
}

// Fault 41: credentials stay in memory, are never handed back in full and never logged.
TEST(AviReaderModule, CredentialsAreKeptAndMasked) {
  const std::string path = Save("auth.avi", SmallFile());
  const std::string log = vektest::ScratchDir() + "/auth-log.txt";
  L2Init(nullptr);
  ASSERT_EQ(L1LogEnable(log.c_str()), QUOR_OK);
  L2Container* c = nullptr;
  ASSERT_GE(L2OpenContainer(&c, path.c_str(), nullptr), 0);
  L1LogDisable();
  char user[] = "alice";
  char secret[] = "s3cr3t-password";
  AviHttpAuthRecord in{};
  in.text[0] = user;
  in.text[1] = secret;
  in.words[0] = 7;
  L1QueryValue v{};
  v.valueType = 0xb;
  v.size = sizeof in;
  v.value.ptr = &in;
  ASSERT_EQ(L2SetInfoDirect(c, VEK_QID_SET_HTTP_AUTH, &v, 0, 0), QUOR_OK);
  std::memset(secret, 'x', sizeof secret - 1);  // the reader keeps its own copy
  AviHttpAuthRecord out{};
  v.value.ptr = &out;
  v.size = sizeof out;
  ASSERT_EQ(L2GetInfoDirect(c, VEK_QID_GET_HTTP_AUTH, &v, 0), QUOR_OK);
  ASSERT_NE(out.text[1], nullptr);
  EXPECT_STREQ(out.text[1], "***");
  EXPECT_STREQ(out.text[0], "***");
  EXPECT_EQ(out.text[2], nullptr);
  EXPECT_EQ(out.words[0], 7u);
  for (char* t : out.text) QuorMemFree(t, nullptr);
  L2CloseContainerDirect(c);
  const std::vector<uint8_t> logged = vektest::ReadFile(log);
  const std::string text(logged.begin(), logged.end());
  EXPECT_NE(text.find("SetInfo"), std::string::npos);
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(text.find("alice"), std::string::npos);
}

}  // namespace

namespace {

// 64x48 MPEG-4 video at 25 frames per second and byte-rate AC-3 audio, for our writers.
L1VideoFormat SmallVideo() {
  L1VideoFormat v{};
  v.recordType = L1_VIDEO_FORMAT_TYPE;
  v.rate = 25;
  v.scale = 1;
  v.width = 64;
  v.height = 48;
  v.compressionFourCC = FOURCC_KW50;
  return v;
}

L1AudioFormat Ac3Audio() {
  L1AudioFormat a{};
  a.recordType = L1_AUDIO_FORMAT_TYPE;
  a.formatTag = WAVE_FORMAT_TAG_AC3;
  a.channels = 2;
  a.sampleRate = 48000;
  a.avgBytesPerSec = 24000;
  a.blockAlign = 1536;
  return a;
}

// An AVI 2.0 file of our writer with super indexes: video and byte-rate (AC-3) audio.
std::vector<uint8_t> OpenDmlFile() {
  const std::string out = vektest::ScratchDir() + "/odml-src.avi";
  const L1ModuleFunctions& f = *Avi2WriteModule.entry.functions;
  L1Handle h = nullptr;
  EXPECT_EQ(f.CreateContainer(&h, out.c_str(), nullptr), QUOR_OK);
  L1QueryValue type{};
  type.value.u32 = 2;
  f.SetInfo(h, VEK_QID_SET_INDX_TYPE, &type, 0, 0);
  L1VideoFormat v = SmallVideo();
  L1AudioFormat a = Ac3Audio();
  f.AddTitle(h, nullptr);
  f.AddStream(h, L1_BLOCK_VIDEO, &v, nullptr);
  f.AddStream(h, L1_BLOCK_AUDIO, &a, nullptr);
  for (int i = 0; i < 100; ++i) {
    std::vector<uint8_t> vd(200, 1), ad(960, 2);
    L1Block b{};
    b.data = vd.data();
    b.size = 200;
    b.flags = i % 10 == 0 ? L1_BLOCK_FLAG_KEYFRAME : 0;
    EXPECT_EQ(f.WriteNextBlock(h, L1_BLOCK_VIDEO, 0, &b), QUOR_OK);
    L1Block c{};
    c.data = ad.data();
    c.size = 960;
    c.flags = L1_BLOCK_FLAG_KEYFRAME;
    EXPECT_EQ(f.WriteNextBlock(h, L1_BLOCK_AUDIO, 0, &c), QUOR_OK);
  }
  EXPECT_EQ(f.FinishTitle(h), QUOR_OK);
  EXPECT_EQ(f.CloseContainer(h), QUOR_OK);
  return vektest::ReadFile(out);
}

// Positions of the chunks with the given id.
std::vector<size_t> FindAll(const std::vector<uint8_t>& b, const char* id) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 32 <= b.size(); ++i)
    if (std::memcmp(&b[i], id, 4) == 0) at.push_back(i);
  return at;
}

}  // namespace

// Fault 25: audio index entries that add no time, or super entries at position 0, end the
// sync-point build instead of walking the same index for ever.
TEST(AviReaderFaults, AudioIndexWithoutDurationsEnds) {
  const std::vector<uint8_t> good = OpenDmlFile();
  ASSERT_FALSE(FindAll(good, "indx").empty());
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant);
    std::vector<uint8_t> b = good;
    if (variant == 0) {
      for (size_t ix : FindAll(b, "ix01")) {
        uint32_t n = 0;
        std::memcpy(&n, &b[ix + 12], 4);
        for (uint32_t k = 0; k < n && ix + 32 + 8 * k + 8 <= b.size(); ++k)
          std::memset(&b[ix + 32 + 8 * k + 4], 0, 4);  // size 0: no time
      }
    } else {
      const std::vector<size_t> indx = FindAll(b, "indx");
      ASSERT_GE(indx.size(), 2u);
      uint32_t n = 0;
      std::memcpy(&n, &b[indx[1] + 12], 4);
      for (uint32_t k = 0; k < n; ++k) std::memset(&b[indx[1] + 32 + 16 * k], 0, 8);
    }
    QuorError rc = 0;
    L1Handle h = Open(Save("odml-bad.avi", b), &rc);
    ASSERT_NE(h, nullptr);
    for (int64_t target : {int64_t{0}, int64_t{20000000}, int64_t{39000000}}) {
      int64_t t = target;
      F().SetPosition(h, L1_BLOCK_AUDIO, 0, &t);
      t = target;
      EXPECT_EQ(F().SetPosition(h, L1_BLOCK_VIDEO, 0, &t), QUOR_OK);
      EXPECT_EQ(t, target / 4000000 * 4000000);
    }
    QuorError end = 0;
    EXPECT_EQ(ReadAll(h, &end).size(), 20u);  // both streams from the key frame at 3.6 s on
    EXPECT_EQ(end, QUOR_ERR_OUT_OF_RANGE);
    F().CloseContainer(h);
  }
}

// A side-data chunk before its video chunk comes back with it, in the side buffer; chunks of
// a 'LIST rec ' group come back one by one; both readers agree.
TEST(AviReaderFiles, SideDataAndRecGroups) {
  HandMadeStream v;
  HandMadeStream a;
  a.type = "auds";
  a.rate = 8000;
  a.sampleSize = 1;
  std::vector<uint8_t> file = BuildAvi(
      {v, a}, {{"00dc", Bytes(30, 1), true}, {"00dd", Bytes(10, 0xDD), true},
               {"00dc", Bytes(31, 2), false}, {"01wb", Bytes(80, 3), true}},
      false);
  // Wrap the last two chunks of movi into a 'LIST rec ' group: rebuild movi by hand.
  const size_t movi = [&] {
    for (size_t i = 0; i + 12 <= file.size(); ++i)
      if (std::memcmp(&file[i], "LIST", 4) == 0 && std::memcmp(&file[i + 8], "movi", 4) == 0) return i;
    return size_t{0};
  }();
  ASSERT_NE(movi, 0u);
  std::vector<uint8_t> chunks(file.begin() + movi + 12, file.end());
  const size_t tail = 8 + 30 + 8 + 10 + 8 + 32;  // 00dc, 00dd, 00dc (31 + pad)
  avireadtest::Riff r;
  r.b.assign(file.begin(), file.begin() + movi);
  const size_t list = r.Open("LIST", "movi");
  r.b.insert(r.b.end(), chunks.begin(), chunks.begin() + tail);
  const size_t rec = r.Open("LIST", "rec ");
  r.b.insert(r.b.end(), chunks.begin() + tail, chunks.end());
  r.Close(rec);
  r.Close(list);
  const uint32_t riffSize = static_cast<uint32_t>(r.b.size() - 8);
  std::memcpy(&r.b[4], &riffSize, 4);
  QuorError rc = 0;
  L1Handle h = Open(Save("side.avi", r.b), &rc);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> data(256), side(16);
  for (bool byStream : {false, true}) {
    SCOPED_TRACE(byStream);
    std::vector<std::pair<int, uint32_t>> seen;  // type, size
    uint32_t sideSize = 0;
    for (int i = 0; i < 10; ++i) {
      L1Block b{};
      b.data = data.data();
      b.bufferSize = 256;
      b.sideData = side.data();
      b.sideBufferSize = 16;
      int type = 0, stream = 0;
      const QuorError r2 = byStream ? F().ReadNextBlockByStream(h, i < 2 ? 2 : 1, 0, &b)
                                    : F().ReadNextBlock(h, &type, &stream, &b);
      if (r2 != QUOR_OK) continue;
      if (byStream) type = i < 2 ? 2 : 1;
      seen.push_back({type, b.size});
      if (b.sideSize) {
        sideSize = b.sideSize;
        EXPECT_EQ(b.time, 400000);
        EXPECT_EQ(b.size, 31u);
        EXPECT_EQ(side[0], 0xDD);
      }
    }
    const std::vector<std::pair<int, uint32_t>> want = {{2, 30}, {2, 31}, {1, 80}};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(sideSize, 10u);
    F().SetTitle(h, 0);
    for (int t = 1; t <= 3; ++t) F().SetTitleActiveStream(h, t, 0, 1);
  }
  // Without a side buffer the video block behind side data is refused, and comes again.
  L1Block b{};
  b.data = data.data();
  b.bufferSize = 256;
  ASSERT_EQ(F().ReadNextBlockByStream(h, 2, 0, &b), QUOR_OK);
  EXPECT_EQ(F().ReadNextBlockByStream(h, 2, 0, &b), QuorErrorFromBits(0xC000003Au));
  b.sideData = side.data();
  b.sideBufferSize = 16;
  ASSERT_EQ(F().ReadNextBlockByStream(h, 2, 0, &b), QUOR_OK);
  EXPECT_EQ(b.sideSize, 10u);
  F().CloseContainer(h);
}

// 'LIST rec ' groups nested 100,000 deep around a chunk (a hostile file): the walk goes through
// them without a level of recursion each, and every block is there in order.
TEST(AviReaderFaults, DeeplyNestedRecGroups) {
  HandMadeStream v;
  std::vector<uint8_t> file =
      BuildAvi({v}, {{"00dc", Bytes(30, 1), true}, {"00dc", Bytes(40, 2), false}}, false);
  const size_t movi = [&] {
    for (size_t i = 0; i + 12 <= file.size(); ++i)
      if (std::memcmp(&file[i], "LIST", 4) == 0 && std::memcmp(&file[i + 8], "movi", 4) == 0) return i;
    return size_t{0};
  }();
  ASSERT_NE(movi, 0u);
  const std::vector<uint8_t> chunks(file.begin() + movi + 12, file.end());
  const size_t first = 8 + 30;
  constexpr int kDepth = 100000;
  avireadtest::Riff r;
  r.b.assign(file.begin(), file.begin() + movi);
  const size_t list = r.Open("LIST", "movi");
  r.b.insert(r.b.end(), chunks.begin(), chunks.begin() + first);
  std::vector<size_t> open;
  open.reserve(kDepth);
  for (int i = 0; i < kDepth; ++i) open.push_back(r.Open("LIST", "rec "));
  r.b.insert(r.b.end(), chunks.begin() + first, chunks.end());
  for (size_t i = open.size(); i > 0; --i) r.Close(open[i - 1]);
  r.Close(list);
  const uint32_t riffSize = static_cast<uint32_t>(r.b.size() - 8);
  std::memcpy(&r.b[4], &riffSize, 4);
  QuorError rc = 0;
  L1Handle h = Open(Save("nested.avi", r.b), &rc);
  ASSERT_NE(h, nullptr);
  QuorError end = 0;
  const std::vector<Block> blocks = ReadAll(h, &end);
  F().CloseContainer(h);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].data, Bytes(30, 1));
  EXPECT_EQ(blocks[1].data, Bytes(40, 2));
  EXPECT_EQ(blocks[1].time, 400000);
  EXPECT_NE(end, QUOR_OK);
}

// An AVI 1.0 file without idx1 whose 10th chunk's size runs past the end of the file: the walk
// goes on at the next real chunk header. The bytes of that chunk, which look like a chunk header
// of stream 0 but for the digits ("dc\r\0", "wbxy", "dc??" with sizes that fit), make up no
// chunk: the blocks are exactly the other 39 chunks.
TEST(AviReaderFaults, LyingSizeResyncsOnRealChunksOnly) {
  HandMadeStream v;
  std::vector<HandMadeChunk> chunks;
  const char* fakes[] = {"dc\r", "wbxy", "dc??", "00tz"};
  for (int i = 0; i < 40; ++i) {
    std::vector<uint8_t> data = Bytes(100 + i, static_cast<uint8_t>(i));
    if (i == 9) {
      data.clear();
      for (const char* f : fakes) {
        data.insert(data.end(), f, f + 4);
        const uint8_t size[] = {4, 0, 0, 0};
        data.insert(data.end(), size, size + 4);
        data.insert(data.end(), 4, 0x33);
      }
    }
    chunks.push_back({"00dc", data, i % 5 == 0});
  }
  std::vector<uint8_t> file = BuildAvi({v}, chunks, false);
  const uint8_t first[] = {'d', 'c', '\r', 4};
  size_t at = 0;
  while (at + 4 <= file.size() && std::memcmp(&file[at], first, 3) != 0) ++at;
  ASSERT_LT(at + 4, file.size());
  ASSERT_EQ(std::memcmp(&file[at - 8], "00dc", 4), 0);
  const uint32_t lie = 0x7FFFFFF0u;
  std::memcpy(&file[at - 4], &lie, 4);
  QuorError rc = 0;
  L1Handle h = Open(Save("lying-ids.avi", file), &rc);
  ASSERT_NE(h, nullptr);
  QuorError end = 0;
  const std::vector<Block> blocks = ReadAll(h, &end);
  F().CloseContainer(h);
  ASSERT_EQ(blocks.size(), 39u);
  for (size_t i = 0, k = 0; i < 40; ++i) {
    if (i == 9) continue;
    EXPECT_EQ(blocks[k].data, chunks[i].data) << i;
    ++k;
  }
}

// An OpenDML file of the first RIFF and 65,535 AVIX segments, the most there may be, one video
// chunk each: all 65,536 frames are read, in order, and the walk ends. A file with more
// segments is refused.
TEST(AviReaderFaults, AllSixtyFiveThousandSegmentsAreRead) {
  HandMadeStream v;
  auto build = [&](uint32_t avix) {
    std::vector<uint8_t> file = BuildAvi({v}, {{"00dc", {0, 0, 0, 0}, true}}, false);
    avireadtest::Riff r;
    r.b.swap(file);
    for (uint32_t i = 1; i <= avix; ++i) {
      const size_t riff = r.Open("RIFF", "AVIX");
      const size_t movi = r.Open("LIST", "movi");
      const uint8_t frame[] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                               static_cast<uint8_t>(i >> 16), 0};
      r.Chunk("00dc", std::vector<uint8_t>(frame, frame + 4));
      r.Close(movi);
      r.Close(riff);
    }
    return r.b;
  };
  QuorError rc = 0;
  L1Handle h = Open(Save("segments.avi", build(65535)), &rc);
  ASSERT_NE(h, nullptr) << rc;
  QuorError end = 0;
  const std::vector<Block> blocks = ReadAll(h, &end, 70000);
  F().CloseContainer(h);
  ASSERT_EQ(blocks.size(), 65536u);
  for (uint32_t i = 0; i < 65536; ++i) {
    const std::vector<uint8_t> want = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                                       static_cast<uint8_t>(i >> 16), 0};
    if (blocks[i].data != want) {
      ADD_FAILURE() << "frame " << i;
      break;
    }
  }
  EXPECT_NE(end, QUOR_OK);
  h = reinterpret_cast<L1Handle>(1);
  EXPECT_NE(F().OpenContainer(&h, Save("too-many.avi", build(70000)).c_str(), nullptr) >= 0 &&
                h != nullptr && F().SetTitle(h, 0) >= 0,
            true);
  if (h) F().CloseContainer(h);
}

// A chunk larger than the caller's buffer, found behind 100,000 nested 'LIST rec ' groups and a
// chunk whose size lies: each short-buffer answer leaves everything as it was, retries with the
// same small buffer keep answering so, and the retry with room gets the chunk and the ones
// after it, in file order and stream by stream (with a read of another stream in between).
TEST(AviReaderFaults, ShortBufferRetriesBehindDeepNesting) {
  HandMadeStream v, a;
  a.type = "auds";
  a.scale = 1;
  a.rate = 8000;
  a.sampleSize = 1;
  std::vector<uint8_t> file = BuildAvi(
      {v, a}, {{"00dc", Bytes(30, 1), true}, {"01wb", Bytes(16, 9), true}}, false);
  const size_t movi = [&] {
    for (size_t i = 0; i + 12 <= file.size(); ++i)
      if (std::memcmp(&file[i], "LIST", 4) == 0 && std::memcmp(&file[i + 8], "movi", 4) == 0) return i;
    return size_t{0};
  }();
  ASSERT_NE(movi, 0u);
  const std::vector<uint8_t> before(file.begin() + movi + 12, file.end());
  constexpr int kDepth = 100000;
  avireadtest::Riff r;
  r.b.assign(file.begin(), file.begin() + movi);
  const size_t list = r.Open("LIST", "movi");
  r.b.insert(r.b.end(), before.begin(), before.end());
  // A chunk whose size runs past the end of the file: the walk resyncs behind it.
  r.Fcc("01wb");
  r.U32(0x7FFFFFF0u);
  std::vector<size_t> open;
  for (int i = 0; i < kDepth; ++i) open.push_back(r.Open("LIST", "rec "));
  const std::vector<uint8_t> big = Bytes(100000, 7);
  r.Chunk("00dc", big);
  r.Chunk("01wb", Bytes(16, 10));
  for (size_t i = open.size(); i > 0; --i) r.Close(open[i - 1]);
  r.Chunk("00dc", Bytes(40, 2));
  r.Close(list);
  const uint32_t riffSize = static_cast<uint32_t>(r.b.size() - 8);
  std::memcpy(&r.b[4], &riffSize, 4);
  const std::string path = Save("retry-deep.avi", r.b);
  for (bool byStream : {false, true}) {
    SCOPED_TRACE(byStream ? "stream by stream" : "file order");
    QuorError rc = 0;
    L1Handle h = Open(path, &rc);
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> small(64 * 1024), large(1 << 20);
    struct Got {
      QuorError rc;
      int type;
      int64_t time;
      std::vector<uint8_t> data;
    };
    auto read = [&](std::vector<uint8_t>& buffer, int want) {
      L1Block b{};
      b.data = buffer.data();
      b.bufferSize = static_cast<uint32_t>(buffer.size());
      int type = want, stream = 0;
      Got g;
      g.rc = byStream ? F().ReadNextBlockByStream(h, want, 0, &b)
                      : F().ReadNextBlock(h, &type, &stream, &b);
      g.type = type;
      g.time = b.time;
      if (g.rc == QUOR_OK) g.data.assign(b.data, b.data + b.size);
      return g;
    };
    const int kVideo = L1_BLOCK_VIDEO, kAudio = L1_BLOCK_AUDIO;
    Got g = read(small, kVideo);
    ASSERT_EQ(g.rc, QUOR_OK);
    EXPECT_EQ(g.data, Bytes(30, 1));
    if (!byStream) {
      g = read(small, kAudio);
      ASSERT_EQ(g.rc, QUOR_OK);
      EXPECT_EQ(g.data, Bytes(16, 9));
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read(small, kVideo).rc, AVI_ERR_BUFFER) << i;
    if (byStream) {
      // Another stream read in between: the video retry must not take its place.
      g = read(small, kAudio);
      ASSERT_EQ(g.rc, QUOR_OK);
      EXPECT_EQ(g.data, Bytes(16, 9));
      EXPECT_EQ(read(small, kVideo).rc, AVI_ERR_BUFFER);
      g = read(small, kAudio);
      ASSERT_EQ(g.rc, QUOR_OK);
      EXPECT_EQ(g.data, Bytes(16, 10));
    }
    g = read(large, kVideo);
    ASSERT_EQ(g.rc, QUOR_OK);
    EXPECT_EQ(g.type, kVideo);
    EXPECT_EQ(g.data, big);
    EXPECT_EQ(g.time, 400000);
    if (!byStream) {
      g = read(small, kAudio);
      ASSERT_EQ(g.rc, QUOR_OK);
      EXPECT_EQ(g.data, Bytes(16, 10));
      EXPECT_EQ(g.time, 20000);  // 16 bytes at 8,000 bytes a second
    }
    g = read(small, kVideo);
    ASSERT_EQ(g.rc, QUOR_OK);
    EXPECT_EQ(g.data, Bytes(40, 2));
    EXPECT_EQ(g.time, 800000);
    EXPECT_NE(read(small, kVideo).rc, QUOR_OK);
    F().CloseContainer(h);
  }
}

// A file that opens but whose title is refused (no header list): the dump tool reports the
// refusal as a failure with its code, not as a file without blocks.
TEST(AviReaderFaults, RefusedTitleIsAFailureOfTheDump) {
  avireadtest::Riff r;
  const size_t riff = r.Open("RIFF", "AVI ");
  const size_t movi = r.Open("LIST", "movi");
  r.Chunk("00dc", Bytes(30, 1));
  r.Close(movi);
  r.Close(riff);
  const l2dump::Result d = l2dump::Dump(Save("no-hdrl.avi", r.b), false);
  EXPECT_GE(d.open, 0);
  EXPECT_LT(d.title, 0);
  EXPECT_TRUE(d.error);
  EXPECT_TRUE(d.blocks.empty());
}

// A menu part that does not parse (garbage, cut short, or lists whose sizes lie) leaves the
// movie before it readable: the open succeeds, every block is there, and the menu queries say
// there is no menu.
TEST(AviReaderFaults, BrokenMenuPartLeavesTheMovieReadable) {
  const std::vector<uint8_t> movie = SmallFile();
  QuorError rc = 0;
  L1Handle whole = Open(Save("movie.avi", movie), &rc);
  ASSERT_NE(whole, nullptr);
  QuorError end = 0;
  const std::vector<Block> want = ReadAll(whole, &end);
  F().CloseContainer(whole);
  ASSERT_EQ(want.size(), 40u);
  const std::vector<std::vector<uint8_t>> menus = {
      {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'M', 'E', 'N', 'U', 0xFF, 0xFF, 0xFF, 0xFF},
      {'R', 'I', 'F', 'F', 0xF0, 0xFF, 0xFF, 0xFF, 'M', 'E', 'N', 'U', 'L', 'I', 'S', 'T',
       0xF0, 0xFF, 0xFF, 0x7F, 'M', 'E', 'N', 'U'},
      {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'M', 'E', 'N', 'U'}};
  for (size_t i = 0; i < menus.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<uint8_t> file = movie;
    file.insert(file.end(), menus[i].begin(), menus[i].end());
    L1Handle h = Open(Save("broken-menu.avi", file), &rc);
    ASSERT_NE(h, nullptr);
    EXPECT_GE(rc, 0);
    const std::vector<Block> got = ReadAll(h, &end);
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].data, want[k].data) << k;
      EXPECT_EQ(got[k].time, want[k].time) << k;
    }
    uint8_t p[32] = {};
    L1QueryValue q{};
    q.value.ptr = p;
    q.size = sizeof p;
    EXPECT_LT(F().GetInfo(h, VEK_QID_MENU_GET_MENU_PROP, &q, 0), 0);
    F().CloseContainer(h);
  }
}

// What our writers store besides the blocks comes back through GetInfo: the trailing metadata
// blob (qpic) and the stream name's language codes (AVI 1.0), the INFO texts (AVI 2.0) and
// the DRM1 blob of the video stream's strd chunk (both).
TEST(AviReaderModule, WriterPropertiesRoundTrip) {
  for (bool avi2 : {false, true}) {
    SCOPED_TRACE(avi2);
    const std::string out = vektest::ScratchDir() + (avi2 ? "/props2.avi" : "/props1.avi");
    const L1ModuleFunctions& f =
        avi2 ? *Avi2WriteModule.entry.functions : *Avi1WriteModule.entry.functions;
    L1Handle w = nullptr;
    ASSERT_EQ(f.CreateContainer(&w, out.c_str(), nullptr), QUOR_OK);
    L1QueryValue s{};
    if (avi2) {
      s.value.ptr = const_cast<char*>("vekmux test");
      s.size = 11;
      ASSERT_EQ(f.SetInfo(w, VEK_QID_SET_TOOL_VERSION, &s, 0, 0), QUOR_OK);
      s.value.ptr = const_cast<char*>("Lounge");
      s.size = 6;
      ASSERT_EQ(f.SetInfo(w, VEK_QID_PROFILE_NAME, &s, 0, 0), QUOR_OK);
    }
    L1VideoFormat v = SmallVideo();
    L1AudioFormat a = Ac3Audio();
    ASSERT_EQ(f.AddTitle(w, nullptr), QUOR_OK);
    ASSERT_EQ(f.AddStream(w, L1_BLOCK_VIDEO, &v, nullptr), QUOR_OK);
    ASSERT_EQ(f.AddStream(w, L1_BLOCK_AUDIO, &a, nullptr), QUOR_OK);
    L1StreamNameProp name{};
    std::memcpy(name.language, "en", 2);
    std::memcpy(name.second_code, "US", 2);
    std::memcpy(name.third_code, "7", 1);
    std::vector<uint8_t> icp(60, 0xC3);
    std::vector<uint8_t> drm1(2224);
    for (size_t i = 0; i < drm1.size(); ++i) drm1[i] = static_cast<uint8_t>(i * 7);
    s.value.ptr = drm1.data();
    s.size = 100;  // the strd chunk holds exactly 2224 bytes
    EXPECT_EQ(f.SetInfo(w, VEK_QID_SET_TITLE_DRM1, &s, 0, 0), QUOR_ERR_INVALID_ARG);
    s.size = 2224;
    ASSERT_EQ(f.SetInfo(w, VEK_QID_SET_TITLE_DRM1, &s, 0, 0), QUOR_OK);
    if (!avi2) {
      s.value.ptr = &name;
      s.size = sizeof name;
      ASSERT_EQ(f.SetInfo(w, VEK_QID_SET_AUD_STREAMNAME_PROP, &s, 0, 0), QUOR_OK);
      s.value.ptr = icp.data();
      s.size = 60;
      ASSERT_EQ(f.SetInfo(w, VEK_QID_SET_TITLE_DRMICP, &s, 0, 0), QUOR_OK);
    }
    for (int i = 0; i < 10; ++i) {
      std::vector<uint8_t> vd(200, 1), ad(960, 2);
      L1Block b{};
      b.data = vd.data();
      b.size = 200;
      b.flags = L1_BLOCK_FLAG_KEYFRAME;
      ASSERT_EQ(f.WriteNextBlock(w, L1_BLOCK_VIDEO, 0, &b), QUOR_OK);
      b.data = ad.data();
      b.size = 960;
      ASSERT_EQ(f.WriteNextBlock(w, L1_BLOCK_AUDIO, 0, &b), QUOR_OK);
    }
    ASSERT_EQ(f.FinishTitle(w), QUOR_OK);
    ASSERT_EQ(f.CloseContainer(w), QUOR_OK);

    QuorError rc = 0;
    L1Handle h = Open(out, &rc);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(rc, QUOR_OK);
    auto text = [&](uint32_t qid) {
      L1QueryValue q{};
      EXPECT_EQ(F().GetInfo(h, qid, &q, 0), QUOR_OK);
      std::string t = q.value.ptr ? static_cast<const char*>(q.value.ptr) : "(null)";
      if (q.value.ptr) QuorMemFree(q.value.ptr, nullptr);
      return t;
    };
    L1QueryValue q{};
    if (avi2) {
      EXPECT_EQ(text(VEK_QID_GET_TOOL_VERSION), "vekmux test");
      EXPECT_EQ(text(VEK_QID_GET_FORMAT_VERSION), "VEK 2.0.0");
      EXPECT_EQ(text(VEK_QID_PROFILE_NAME), "Lounge");
    }
    ASSERT_EQ(F().GetInfo(h, VEK_QID_HAS_TITLE_DRM1, &q, 0), QUOR_OK);
    EXPECT_EQ(q.value.u16, 1);
    {
      std::vector<uint8_t> got(4096);
      q = {};
      q.value.ptr = got.data();
      q.size = 4096;
      ASSERT_EQ(F().GetInfo(h, VEK_QID_GET_TITLE_DRM1, &q, 0), QUOR_OK);
      EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + q.size), drm1);
    }
    if (avi2) {
      F().CloseContainer(h);
      continue;
    }
    EXPECT_EQ(text(VEK_QID_GET_TOOL_VERSION), "(null)");
    ASSERT_EQ(F().GetInfo(h, VEK_QID_HAS_TITLE_DRMICP, &q, 0), QUOR_OK);
    EXPECT_EQ(q.value.u16, 1);
    q = {};
    ASSERT_EQ(F().GetInfo(h, VEK_QID_GET_TITLE_DRMICP_DATA_SIZE, &q, 0), QUOR_OK);
    EXPECT_EQ(q.value.u32, 60u);
    std::vector<uint8_t> got(128);
    q = {};
    q.value.ptr = got.data();
    q.size = 10;
    EXPECT_EQ(F().GetInfo(h, VEK_QID_GET_TITLE_DRMICP, &q, 0), QUOR_ERR_BUFFER_SIZE);
    q.size = 128;
    ASSERT_EQ(F().GetInfo(h, VEK_QID_GET_TITLE_DRMICP, &q, 0), QUOR_OK);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + q.size), icp);
    uint8_t codes[12] = {};
    q = {};
    q.value.ptr = codes;
    q.size = sizeof codes;
    ASSERT_EQ(F().GetInfo(h, VEK_QID_GET_AUD_STREAMNAME_PROP, &q, 0), QUOR_OK);
    EXPECT_STREQ(reinterpret_cast<const char*>(codes), "en");
    EXPECT_STREQ(reinterpret_cast<const char*>(codes + 4), "US");
    EXPECT_STREQ(reinterpret_cast<const char*>(codes + 8), "07");
    q = {};
    ASSERT_EQ(F().GetInfo(h, VEK_QID_METADATA_OFFSET, &q, 0), QUOR_OK);
    const std::vector<uint8_t> bytes = vektest::ReadFile(out);
    ASSERT_LT(q.value.u64 + 12, bytes.size());
    EXPECT_EQ(std::memcmp(&bytes[q.value.u64 + 8], "META", 4), 0);
    F().CloseContainer(h);
  }
}

// Without any index, key frames are found in the MPEG-4 payloads while reading (a VOP whose
// coding type is intra); what was read can be sought, what lies beyond needs an index.
TEST(AviReaderFiles, KeyFramesFromPayloadsWithoutIndex) {
  HandMadeStream v;
  v.compression = "XVID";
  std::vector<HandMadeChunk> chunks;
  for (int i = 0; i < 30; ++i) {
    std::vector<uint8_t> vop = {0x00, 0x00, 0x01, 0xB6, static_cast<uint8_t>(i % 10 == 0 ? 0x10 : 0x50)};
    vop.resize(40 + i, 0x77);
    chunks.push_back({"00dc", vop, false});
  }
  QuorError rc = 0;
  L1Handle h = Open(Save("noidx-mpeg4.avi", BuildAvi({v}, chunks, false)), &rc);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(rc, QuorErrorFromBits(0x40000002u));  // no index: a warning
  int64_t t = 50000000;
  EXPECT_EQ(F().SetPosition(h, L1_BLOCK_VIDEO, 0, &t), QuorErrorFromBits(0xC000005Cu));
  QuorError end = 0;
  const auto blocks = ReadAll(h, &end);
  ASSERT_EQ(blocks.size(), 30u);
  for (size_t i = 0; i < blocks.size(); ++i)
    EXPECT_EQ((blocks[i].flags & L1_BLOCK_FLAG_KEYFRAME) != 0, i % 10 == 0) << i;
  t = 25 * 400000;
  ASSERT_EQ(F().SetPosition(h, L1_BLOCK_VIDEO, 0, &t), QUOR_OK);
  EXPECT_EQ(t, 20 * 400000);
  L1QueryValue q{};
  q.value.i64 = 12 * 400000;
  ASSERT_EQ(F().GetInfo(h, VEK_QID_TITLEMEDIA_PREV_SYNC_TIME, &q, 0), QUOR_OK);
  EXPECT_EQ(q.value.i64, 10 * 400000);
  F().CloseContainer(h);
}

// The record readers and the standard-index lookups on a file built byte by byte: a list
// header with its type word, one legacy index entry, and standard indexes whose entry counts
// are larger than their chunk or the file holds.
TEST(AviReaderRecords, ChunkWordsIndexEntriesAndStandardIndexes) {
  avireadtest::Riff r;
  r.Fcc("LIST");
  r.U32(1234);
  r.Fcc("movi");
  r.Fcc("01wb");  // legacy index entry at 12
  r.U32(0x10);
  r.U32(0x1234);
  r.U32(77);
  while (r.b.size() < 64) r.U8(0);
  // 'ix01' at 64: four entries in use, base 1000; sizes 100, 200 (not a key), 50, 10.
  const uint32_t sizes[] = {100, 200 | 0x80000000u, 50, 10};
  const uint32_t offsets[] = {8, 116, 324, 382};
  auto stdIndex = [&](uint32_t inUse, uint32_t written) {
    r.Fcc("ix01");
    r.U32(24 + 8 * 4);
    r.U16(2);
    r.U8(0);
    r.U8(1);
    r.U32(inUse);
    r.Fcc("01wb");
    r.U64(1000);
    r.U32(0);
    for (uint32_t i = 0; i < written; ++i) {
      r.U32(offsets[i]);
      r.U32(sizes[i]);
    }
  };
  stdIndex(4, 4);     // at 64
  stdIndex(1000, 4);  // at 128: more in use than its chunk holds
  stdIndex(4, 2);     // at 192: the file ends after two entries
  const std::string path = Save("records.avi", r.b);

  AviReaderContext* c = nullptr;
  ASSERT_EQ(AviReaderCreate(&c, nullptr), QUOR_OK);
  AviSource* src = nullptr;
  ASSERT_EQ(AviSourceOpen(&src, AVI_SOURCE_FILE, path.c_str(), nullptr, nullptr, 0, 0), QUOR_OK);
  c->s.source = src;

  RiffChunkHeaderWord w{};
  ASSERT_EQ(RiffReadChunkHeaderWord(src, 0, &w, AVI_READ_HEADER), QUOR_OK);
  EXPECT_EQ(w.id, AviFcc(AVI_FCC_LIST));
  EXPECT_EQ(w.size, 1234u);
  EXPECT_EQ(w.value, AviFcc(AVI_FCC_MOVI));
  EXPECT_EQ(RiffReadChunkHeaderWord(src, r.b.size() - 8, &w, AVI_READ_HEADER),
            QUOR_ERR_END_OF_DATA);
  EXPECT_EQ(w.id, 0u);

  AVIINDEXENTRY e{};
  ASSERT_EQ(RiffReadIndexEntry(src, 12, &e, AVI_READ_INDEX), QUOR_OK);
  EXPECT_EQ(std::memcmp(&e.chunkId, "01wb", 4), 0);
  EXPECT_EQ(e.flags, 0x10u);
  EXPECT_EQ(e.offset, 0x1234u);
  EXPECT_EQ(e.size, 77u);
  EXPECT_EQ(RiffReadIndexEntry(src, r.b.size() - 8, &e, AVI_READ_INDEX), QUOR_ERR_END_OF_DATA);

  // The OpenDML records at their byte positions: the header of 'ix01', its first two entries,
  // and the same 16 bytes read as a super index entry (a 64-bit position, then two words).
  AviIndexHeader ih{};
  ASSERT_EQ(RiffReadIndexHeader(src, 64, &ih), QUOR_OK);
  EXPECT_EQ(std::memcmp(&ih.chunkId, "ix01", 4), 0);
  EXPECT_EQ(ih.chunkSize, 56u);
  EXPECT_EQ(ih.longsPerEntry, 2u);
  EXPECT_EQ(ih.indexSubType, 0u);
  EXPECT_EQ(ih.indexType, 1u);
  EXPECT_EQ(ih.entriesInUse, 4u);
  EXPECT_EQ(std::memcmp(&ih.streamChunkId, "01wb", 4), 0);
  EXPECT_EQ(ih.baseOffset, 1000u);
  AviStdEntry se{};
  ASSERT_EQ(RiffReadStdIndexEntry(src, 96, &se), QUOR_OK);
  EXPECT_EQ(se.offset, offsets[0]);
  EXPECT_EQ(se.size, sizes[0]);
  ASSERT_EQ(RiffReadStdIndexEntry(src, 104, &se), QUOR_OK);
  EXPECT_EQ(se.offset, offsets[1]);
  EXPECT_EQ(se.size, sizes[1]);
  AviSuperEntry sup{};
  ASSERT_EQ(RiffReadSuperIndexEntry(src, 96, &sup), QUOR_OK);
  EXPECT_EQ(sup.position, uint64_t{sizes[0]} << 32 | offsets[0]);
  EXPECT_EQ(sup.size, offsets[1]);
  EXPECT_EQ(sup.duration, sizes[1]);
  EXPECT_EQ(RiffReadStdIndexEntry(src, r.b.size() - 4, &se), QUOR_ERR_END_OF_DATA);
  EXPECT_EQ(se.offset, 0u);
  EXPECT_EQ(RiffReadSuperIndexEntry(src, r.b.size() - 8, &sup), QUOR_ERR_END_OF_DATA);
  EXPECT_EQ(sup.position, 0u);
  EXPECT_EQ(RiffReadIndexHeader(src, r.b.size() - 16, &ih), QUOR_ERR_END_OF_DATA);
  EXPECT_EQ(ih.baseOffset, 0u);

  struct HeaderCase {
    uint64_t at;
    uint32_t entries;
  } headers[] = {{64, 4}, {128, 4}, {192, 2}};
  for (const HeaderCase& hc : headers) {
    SCOPED_TRACE(hc.at);
    uint32_t n = 9, bytes = 9;
    uint64_t entries = 0, base = 0;
    ASSERT_EQ(AviOdmlReadIndexHeader(c, hc.at, &n, &bytes, &entries, &base), QUOR_OK);
    EXPECT_EQ(n, hc.entries);
    EXPECT_EQ(bytes, hc.entries * 8);
    EXPECT_EQ(entries, hc.at + 32);
    EXPECT_EQ(base, 1000u);
  }
  uint32_t n = 0, bytes = 0;
  uint64_t entries = 0, base = 0;
  EXPECT_EQ(AviOdmlReadIndexHeader(c, r.b.size() - 16, &n, &bytes, &entries, &base),
            QUOR_ERR_END_OF_DATA);
  EXPECT_EQ(n, 0u);

  // Byte targets: the entry that holds the byte (sizes without the key bit) and the bytes of
  // the target before it; past the end -1 with the bytes the index covers.
  struct ByteCase {
    uint64_t index, target;
    QuorError rc;
    uint64_t chunk, remainder;
  } cases[] = {
      {64, 0, QUOR_OK, 1000, 0},     {64, 99, QUOR_OK, 1000, 99},  {64, 100, QUOR_OK, 1108, 0},
      {64, 299, QUOR_OK, 1108, 199}, {64, 300, QUOR_OK, 1316, 0},  {64, 359, QUOR_OK, 1374, 9},
      {64, 360, -1, AVI_ALL_ONES, 360}, {128, 359, QUOR_OK, 1374, 9}, {128, 360, -1, AVI_ALL_ONES, 360},
      {192, 299, QUOR_OK, 1108, 199}, {192, 300, -1, AVI_ALL_ONES, 300},
  };
  for (const ByteCase& bc : cases) {
    SCOPED_TRACE(std::to_string(bc.index) + " " + std::to_string(bc.target));
    uint64_t chunk = 0, remainder = 0;
    EXPECT_EQ(AviOdmlEntryAtByte(c, nullptr, bc.index, bc.target, &chunk, &remainder), bc.rc);
    EXPECT_EQ(chunk, bc.chunk);
    EXPECT_EQ(remainder, bc.remainder);
  }

  c->s.source = nullptr;
  AviSourceClose(src);
  AviReaderFree(c);
}

namespace {

// A file of our writer (AVI 1.0 with idx1, or AVI 2.0 with super indexes) of `frames` video
// frames at 25 per second with a key frame every `gop`, and an AC-3 chunk after each frame.
std::string LongFile(const std::string& name, bool avi2, uint32_t frames, uint32_t gop) {
  const std::string out = vektest::ScratchDir() + "/" + name;
  const L1ModuleFunctions& f =
      avi2 ? *Avi2WriteModule.entry.functions : *Avi1WriteModule.entry.functions;
  L1Handle h = nullptr;
  EXPECT_EQ(f.CreateContainer(&h, out.c_str(), nullptr), QUOR_OK);
  L1VideoFormat v = SmallVideo();
  L1AudioFormat a = Ac3Audio();
  f.AddTitle(h, nullptr);
  f.AddStream(h, L1_BLOCK_VIDEO, &v, nullptr);
  f.AddStream(h, L1_BLOCK_AUDIO, &a, nullptr);
  uint8_t vd[8] = {1, 2, 3, 4, 5, 6, 7, 8}, ad[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  for (uint32_t i = 0; i < frames; ++i) {
    L1Block b{};
    b.data = vd;
    b.size = sizeof vd;
    b.flags = i % gop == 0 ? L1_BLOCK_FLAG_KEYFRAME : 0;
    EXPECT_EQ(f.WriteNextBlock(h, L1_BLOCK_VIDEO, 0, &b), QUOR_OK);
    L1Block c{};
    c.data = ad;
    c.size = sizeof ad;
    c.flags = L1_BLOCK_FLAG_KEYFRAME;
    EXPECT_EQ(f.WriteNextBlock(h, L1_BLOCK_AUDIO, 0, &c), QUOR_OK);
  }
  EXPECT_EQ(f.FinishTitle(h), QUOR_OK);
  EXPECT_EQ(f.CloseContainer(h), QUOR_OK);
  return out;
}

// A pool over a region aligned for the reader's 64-bit fields.
struct AlignedPool {
  std::vector<uint64_t> region;
  QuorMemPool* pool = nullptr;
  explicit AlignedPool(uint32_t bytes) : region(bytes / 8) {
    const QuorMemRegion r{region.data(), static_cast<uint32_t>(region.size() * 8), 8};
    pool = QuorMemPoolInit(&r);
  }
};

// Whether the reader, all its memory from a pool of `bytes`, opens the file, seeks to frame
// `target` (landing on key frame `key`) and reads the rest of the video.
bool ReadsInPool(const std::string& path, uint32_t bytes, uint32_t target, uint32_t key,
                 uint32_t frames) {
  AlignedPool region(bytes);
  QuorMemPool* pool = region.pool;
  if (!pool) return false;
  L1Handle h = nullptr;
  bool ok = F().OpenContainer(&h, path.c_str(), pool) >= 0 && h && F().SetTitle(h, 0) >= 0;
  int64_t t = static_cast<int64_t>(target) * 400000;
  ok = ok && F().SetPosition(h, L1_BLOCK_VIDEO, 0, &t) == QUOR_OK;
  uint32_t read = 0;
  bool first = true;
  while (ok) {
    uint8_t buffer[64];
    L1Block b{};
    b.data = buffer;
    b.bufferSize = sizeof buffer;
    if (F().ReadNextBlockByStream(h, L1_BLOCK_VIDEO, 0, &b) != QUOR_OK) break;
    if (first) ok = b.time == static_cast<int64_t>(key) * 400000 && (b.flags & L1_BLOCK_FLAG_KEYFRAME);
    first = false;
    ++read;
  }
  ok = ok && read == frames - key;
  if (h) F().CloseContainer(h);
  return ok;
}

// The smallest pool, to 16 KiB, in which ReadsInPool succeeds (0: none up to `most`).
uint32_t PoolNeed(const std::string& path, uint32_t target, uint32_t key, uint32_t frames,
                  uint32_t most) {
  if (!ReadsInPool(path, most, target, key, frames)) return 0;
  uint32_t lo = 0, hi = most;
  while (hi - lo > 16384) {
    const uint32_t mid = lo + (hi - lo) / 2;
    (ReadsInPool(path, mid, target, key, frames) ? hi : lo) = mid;
  }
  return hi;
}

}  // namespace

// The sync points of a file with a key frame every 12 frames take a few dozen bytes each: the
// memory the reader needs for a 60-minute file is at most 1 MiB more than for a 2-minute one,
// in both AVI forms.
TEST(AviReaderMemory, SyncPointsHardlyGrowWithTheFileLength) {
  for (bool avi2 : {false, true}) {
    SCOPED_TRACE(avi2 ? "AVI 2.0" : "AVI 1.0");
    const uint32_t shortFrames = 2 * 60 * 25, longFrames = 60 * 60 * 25;
    const std::string shortFile = LongFile(avi2 ? "mem2-short.avi" : "mem1-short.avi", avi2, shortFrames, 12);
    const std::string longFile = LongFile(avi2 ? "mem2-long.avi" : "mem1-long.avi", avi2, longFrames, 12);
    // Seek to the last frame but one: its key frame is the last multiple of 12 before it.
    const uint32_t shortNeed = PoolNeed(shortFile, shortFrames - 2, (shortFrames - 2) / 12 * 12,
                                        shortFrames, 64u << 20);
    ASSERT_GT(shortNeed, 0u);
    EXPECT_TRUE(ReadsInPool(longFile, shortNeed + (1u << 20), longFrames - 2,
                            (longFrames - 2) / 12 * 12, longFrames))
        << "2-minute file: " << shortNeed << " bytes; the 60-minute one needs "
        << PoolNeed(longFile, longFrames - 2, (longFrames - 2) / 12 * 12, longFrames, 64u << 20);
  }
}

// Without an index the reader tests each video chunk's payload for a key frame in a buffer of
// the chunk's size: a file of small chunks reads in a small pool, every frame and key flag
// kept, and a seek lands on the key frame before.
TEST(AviReaderMemory, PayloadTestsTakeTheChunksSizeOnly) {
  HandMadeStream v;
  std::vector<HandMadeChunk> chunks;
  for (int i = 0; i < 200; ++i) {
    const bool key = i % 10 == 0;
    chunks.push_back({"00dc", {0, 0, 1, 0xB6, static_cast<uint8_t>(key ? 0x00 : 0x40), 0, 0, 0,
                               static_cast<uint8_t>(i), 0},
                      key});
  }
  const std::string path = Save("small-chunks.avi", BuildAvi({v}, chunks, false));
  AlignedPool region(512 * 1024);
  ASSERT_NE(region.pool, nullptr);
  L1Handle h = nullptr;
  ASSERT_GE(F().OpenContainer(&h, path.c_str(), region.pool), 0);
  ASSERT_GE(F().SetTitle(h, 0), 0);
  F().SetTitleActiveStream(h, L1_BLOCK_VIDEO, 0, 1);
  QuorError end = QUOR_OK;
  const std::vector<Block> blocks = ReadAll(h, &end);
  EXPECT_EQ(end, QUOR_ERR_OUT_OF_RANGE);
  ASSERT_EQ(blocks.size(), 200u);
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].data, chunks[i].data) << i;
    EXPECT_EQ(blocks[i].time, static_cast<int64_t>(i) * 400000) << i;
    EXPECT_EQ((blocks[i].flags & L1_BLOCK_FLAG_KEYFRAME) != 0, i % 10 == 0) << i;
  }
  int64_t t = 155 * 400000;
  ASSERT_EQ(F().SetPosition(h, L1_BLOCK_VIDEO, 0, &t), QUOR_OK);
  const std::vector<Block> after = ReadAll(h, &end, 1);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].time, 150 * 400000);
  F().CloseContainer(h);
}
