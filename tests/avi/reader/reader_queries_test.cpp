// The AVI reader's answers about a parsed file: stream counts and totals (also beyond the
// kept slots), the handler data and trailer flags, the seek-point table's records, and the
// audio rate-unit conversions.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "avi/avi_read_module.h"
#include "avi/avi_reader.h"
#include "framework/l1_module.h"
#include "tests/avi/reader/avi_read_util.h"
#include "tests/support/fixtures.h"

namespace {

using avireadtest::BuildAvi;
using avireadtest::HandMadeChunk;
using avireadtest::HandMadeStream;

using avireadtest::F;

// A hand-made file opened through the read module, its first title selected.
struct OpenedAvi {
  L1Handle h = nullptr;
  AviReaderContext* c = nullptr;
  explicit OpenedAvi(const std::vector<uint8_t>& bytes, const std::string& name) {
    const std::string path = vektest::ScratchDir() + "/" + name;
    vektest::WriteFile(path, bytes);
    QuorError rc = F().OpenContainer(&h, path.c_str(), nullptr);
    if (h && rc >= 0) rc = F().SetTitle(h, 0);
    EXPECT_GE(rc, 0) << name;
    if (h) c = static_cast<AviReadInstance*>(h)->context;
  }
  ~OpenedAvi() {
    if (h) F().CloseContainer(h);
  }
};

HandMadeStream Audio() {
  HandMadeStream a;
  a.type = "auds";
  a.rate = 8000;
  a.sampleSize = 1;
  return a;
}

HandMadeStream Subtitle() {
  HandMadeStream s;
  s.compression = "KWSB";
  return s;
}

std::vector<HandMadeChunk> SomeChunks() {
  std::vector<HandMadeChunk> chunks;
  for (int i = 0; i < 10; ++i) {
    chunks.push_back({"00dc", std::vector<uint8_t>(50 + i, static_cast<uint8_t>(i)), i % 5 == 0});
    chunks.push_back({"01wb", std::vector<uint8_t>(320, 0x80), true});
  }
  return chunks;
}

using Count = QuorError (*)(AviReaderContext*, uint32_t, uint16_t*);

// Two video streams (one kept), ten audio streams (eight kept) and nine subtitle streams
// (eight kept): the counts are of the kept slots, the totals of every stream header met.
TEST(AviReaderQueries, CountsAreOfKeptSlotsTotalsOfEveryStream) {
  std::vector<HandMadeStream> streams = {HandMadeStream{}};
  for (int i = 0; i < 10; ++i) streams.push_back(Audio());
  streams.push_back(HandMadeStream{});
  for (int i = 0; i < 9; ++i) streams.push_back(Subtitle());
  OpenedAvi f(BuildAvi(streams, SomeChunks()), "queries-many.avi");
  ASSERT_NE(f.c, nullptr);

  uint32_t titles = 0;
  EXPECT_EQ(AviReaderTitleCount(f.c, &titles), QUOR_OK);
  EXPECT_EQ(titles, 1u);

  const struct {
    const char* name;
    Count fn;
    uint16_t want;
  } cases[] = {
      {"video count", AviReaderVideoCount, 1},       {"audio count", AviReaderAudioCount, 8},
      {"subtitle count", AviReaderSubtitleCount, 8}, {"video total", AviReaderVideoTotal, 2},
      {"audio total", AviReaderAudioTotal, 10},      {"subtitle total", AviReaderSubtitleTotal, 9},
      {"handler data", AviReaderHasHandlerData, 0},  {"trailer blob", AviReaderHasTrailerBlob, 0},
  };
  for (const auto& k : cases) {
    uint16_t n = 0xBEEF;
    EXPECT_EQ(k.fn(f.c, 0, &n), QUOR_OK) << k.name;
    EXPECT_EQ(n, k.want) << k.name;
    // A null context, a null out and no selected title are refused, the out left alone.
    n = 0xBEEF;
    EXPECT_EQ(k.fn(nullptr, 0, &n), QUOR_ERR_NULL_HANDLE) << k.name;
    EXPECT_EQ(k.fn(f.c, 0, nullptr), QUOR_ERR_INVALID_ARG) << k.name;
    EXPECT_EQ(n, 0xBEEF) << k.name;
  }
  EXPECT_EQ(AviReaderTitleCount(nullptr, &titles), QUOR_ERR_NULL_HANDLE);
  EXPECT_EQ(AviReaderTitleCount(f.c, nullptr), QUOR_ERR_INVALID_ARG);

  AviReaderContext* fresh = nullptr;
  ASSERT_EQ(AviReaderCreate(&fresh, nullptr), QUOR_OK);
  for (const auto& k : cases) {
    uint16_t n = 0xBEEF;
    EXPECT_EQ(k.fn(fresh, 0, &n), QUOR_ERR_GENERAL) << k.name << " without a title";
    EXPECT_EQ(n, 0xBEEF) << k.name;
  }
  AviReaderFree(fresh);
}

// The video stream's handler data (a strd of 2232 bytes: version, size, data) is loaded and
// flagged; a strd of another size, or on an audio stream, is not.
TEST(AviReaderQueries, HandlerDataIsLoadedFromTheVideoStrdOnly) {
  std::vector<uint8_t> strd(2232, 0);
  const uint32_t version = 3, size = 16;
  for (int i = 0; i < 4; ++i) {
    strd[i] = static_cast<uint8_t>(version >> (8 * i));
    strd[4 + i] = static_cast<uint8_t>(size >> (8 * i));
  }
  for (uint32_t i = 0; i < size; ++i) strd[8 + i] = static_cast<uint8_t>(0xA0 + i);

  struct Case {
    const char* name;
    bool onVideo;
    size_t length;
    uint16_t flag;
  } cases[] = {{"video, 2232 bytes", true, 2232, 1},
               {"video, other size", true, 2000, 0},
               {"audio, 2232 bytes", false, 2232, 0}};
  for (const Case& k : cases) {
    HandMadeStream v;
    HandMadeStream a = Audio();
    std::vector<uint8_t> chunk(strd.begin(), strd.begin() + static_cast<long>(k.length));
    (k.onVideo ? v : a).strd = chunk;
    OpenedAvi f(BuildAvi({v, a}, SomeChunks()), "queries-strd.avi");
    ASSERT_NE(f.c, nullptr) << k.name;
    uint16_t flag = 9;
    EXPECT_EQ(AviReaderHasHandlerData(f.c, 0, &flag), QUOR_OK) << k.name;
    EXPECT_EQ(flag, k.flag) << k.name;
    uint32_t got = 0;
    uint8_t buffer[64] = {};
    const QuorError rc = AviReaderCopyHandlerData(f.c, buffer, sizeof buffer, &got);
    if (k.flag) {
      EXPECT_EQ(rc, QUOR_OK) << k.name;
      ASSERT_EQ(got, size) << k.name;
      EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + size),
                std::vector<uint8_t>(strd.begin() + 8, strd.begin() + 8 + size))
          << k.name;
      EXPECT_EQ(f.c->s.titles.handlerData.version, version) << k.name;
    } else {
      EXPECT_LT(rc, 0) << k.name;
    }
  }

  // A stated size past the chunk is refused, not read past it.
  std::vector<uint8_t> lying = strd;
  lying[4] = 0xFF;
  lying[5] = 0x10;
  HandMadeStream v;
  v.strd = lying;
  const std::string path = vektest::ScratchDir() + "/queries-strd-lying.avi";
  vektest::WriteFile(path, BuildAvi({v, Audio()}, SomeChunks()));
  L1Handle h = nullptr;
  QuorError rc = F().OpenContainer(&h, path.c_str(), nullptr);
  if (h && rc >= 0) rc = F().SetTitle(h, 0);
  EXPECT_LT(rc, 0);
  if (h) F().CloseContainer(h);
}

// The seek-point table after a seek to the last frame: its records are key frames in file
// order, each at its chunk; there is no record at or past the count.
TEST(AviReaderQueries, TitleTableRecordsAreKeyFramesInOrder) {
  HandMadeStream v;
  const std::vector<uint8_t> bytes = BuildAvi({v, Audio()}, SomeChunks());
  OpenedAvi f(bytes, "queries-table.avi");
  ASSERT_NE(f.c, nullptr);
  int64_t time = 9 * 400000;
  ASSERT_EQ(F().SetPosition(f.h, L1_BLOCK_VIDEO, 0, &time), QUOR_OK);
  EXPECT_EQ(time, 5 * 400000);
  const AviReaderTitle* t = &f.c->s.titles;
  ASSERT_NE(t->table, nullptr);
  const uint32_t n = AviTitleTableCount(t->table);
  ASSERT_EQ(n, 2u);
  for (uint32_t i = 0; i < n; ++i) {
    AviSyncPoint record, before;
    const AviSyncPoint* p = AviTitleTableRecord(t->table, i, &record);
    ASSERT_NE(p, nullptr) << i;
    EXPECT_EQ(p->frame, i * 5) << i;
    ASSERT_LE(p->position + 8, bytes.size()) << i;
    EXPECT_EQ(std::string(bytes.begin() + static_cast<long>(p->position),
                          bytes.begin() + static_cast<long>(p->position) + 4),
              "00dc")
        << i;
    if (i > 0) {
      ASSERT_NE(AviTitleTableRecord(t->table, i - 1, &before), nullptr);
      EXPECT_GT(p->position, before.position);
    }
  }
  AviSyncPoint none;
  EXPECT_EQ(AviTitleTableRecord(t->table, n, &none), nullptr);
  EXPECT_EQ(AviTitleTableRecord(t->table, 0xFFFFFFFFu, &none), nullptr);
}

// Rate units: (time x rate) / 10,000,000 unsigned, and back count x 10,000,000 / rate signed;
// the scale is the slot's strh scale.
TEST(AviReaderQueries, AudioRateUnitConversions) {
  AviReaderTitle t{};
  struct Case {
    uint32_t scale, rate;
    uint64_t time, units;       // time -> units
    uint64_t count;
    int64_t countTime;          // units -> time
  } cases[] = {
      {1, 48000, 10000000, 48000, 48000, 10000000},
      {1, 44100, 5000000, 22050, 1, 226},
      {4, 176400, 3, 0, 176400, 10000000},
      {1152, 48000, 36000000000ull, 172800000ull, 7, 1458},
      // 64-bit products: an hour of 96 kHz in 100-ns ticks.
      {1, 96000, 36000000000ull, 345600000ull, 345600000ull, 36000000000ll},
  };
  for (const Case& k : cases) {
    for (int slot : {0, 7}) {
      t.audioHeader[slot].scale = k.scale;
      t.audioHeader[slot].rate = k.rate;
      EXPECT_EQ(AviAudioScale(&t, slot), k.scale) << k.rate;
      EXPECT_EQ(AviAudioTimeToRateUnits(&t, k.time, slot), k.units) << k.rate << " " << k.time;
      EXPECT_EQ(AviAudioRateUnitsToTime(&t, k.count, slot), k.countTime)
          << k.rate << " " << k.count;
    }
  }
}

}  // namespace
