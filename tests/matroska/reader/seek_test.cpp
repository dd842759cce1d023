// Seeking: SetPosition by time lands on the key frame at or before the target (ffprobe's key
// frames are the reference) on files of ffmpeg and mkvmerge with Cues, without Cues and with
// times beyond 5 hours; the index paths (AdvancedIndex with its cue walk, Cues, the cluster
// table scan) agree on the same file; previous and next sync times answer the neighbouring
// key frames; damaged Cues fall back to a scan and still land right.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "framework/l2_api.h"
#include "framework/query_ids.h"
#include "matroska/reader/mkv_chapters.h"
#include "matroska/reader/mkv_ebml_read.h"
#include "matroska/reader/mkv_file_reader.h"
#include "matroska/reader/mkv_seek.h"
#include "reader_test_util.h"
#include "tests/matroska/reader/own_writer_util.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

using mkvreadtest::Bytes;

// Key-frame times of the first video stream, 100-ns units, from ffprobe.
std::vector<int64_t> ProbeKeyFrames(const std::string& path) {
  const auto r = vektest::Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "packet=pts,flags", "-of", "csv=p=0", path});
  std::vector<int64_t> keys;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos || line.find('K', comma) == std::string::npos) continue;
    keys.push_back(std::stoll(line.substr(0, comma)) * 10000);  // Matroska's 1 ms time base
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

struct Reader {
  MkvFileReader* r = nullptr;
  explicit Reader(const std::string& path, bool advancedIndex = true) {
    if (MkvFileReaderOpen(&r, path.c_str(), nullptr, 0, 0) != QUOR_OK) return;
    if (!advancedIndex) {
      L1QueryValue v{};
      v.value.u8 = 0;
      MkvFileReaderSetInfo(r, VEK_QID_USE_HIERARCHICAL_INDEX, &v, 0);
    }
    ok = MkvFileReaderSelectTitle(r, 0) == QUOR_OK;
    for (int type = 1; type <= 2; ++type) MkvFileReaderSetStreamActive(r, type, 0, 1);
  }
  ~Reader() {
    if (r) MkvFileReaderClose(r);
  }
  MkvTitle* title() { return MkvDocumentCurrentTitle(r->document); }
  // The first video block delivered after a seek, across tracks: its time, or -1.
  int64_t FirstVideoBlock(bool* key) {
    std::vector<uint8_t> buffer(1 << 20);
    for (int i = 0; i < 100000; ++i) {
      L1Block b{};
      b.data = buffer.data();
      b.bufferSize = static_cast<uint32_t>(buffer.size());
      int type = 0, stream = 0;
      if (MkvFileReaderReadNextBlock(r, &type, &stream, &b) != QUOR_OK) return -1;
      if (type == L1_BLOCK_VIDEO) {
        *key = (b.flags & L1_BLOCK_FLAG_KEYFRAME) != 0;
        return static_cast<int64_t>(b.time);
      }
    }
    return -1;
  }
  bool ok = false;
};

int64_t KeyAtOrBefore(const std::vector<int64_t>& keys, int64_t t) {
  auto it = std::upper_bound(keys.begin(), keys.end(), t);
  return it == keys.begin() ? keys.front() : *(it - 1);
}

// Targets around every key frame: on it, just after it, between it and the next.
std::vector<int64_t> Targets(const std::vector<int64_t>& keys) {
  std::vector<int64_t> t;
  for (size_t i = 0; i < keys.size(); ++i) {
    t.push_back(keys[i]);
    t.push_back(keys[i] + 1);
    if (i + 1 < keys.size()) t.push_back((keys[i] + keys[i + 1]) / 2);
    if (i + 1 < keys.size()) t.push_back(keys[i + 1] - 1);
  }
  t.push_back(keys.back() + 50000000);
  return t;
}

// Seeks to every target in shuffled order and checks the time answered and the first video
// block delivered against ffprobe's key frames.
// `indexKept`: the index answers were all used (no fallback to the cluster scan).
void CheckLandings(const std::string& path, const std::vector<int64_t>& keys, bool advanced = true,
                   bool forceScan = false, bool indexKept = false) {
  Reader rd(path, advanced);
  ASSERT_TRUE(rd.ok);
  if (forceScan) {
    ASSERT_EQ(MkvFileReaderBuildIndex(rd.r), QUOR_OK);
    ASSERT_EQ(MkvClusterReaderEnsureClusterTable(rd.r->clusters), QUOR_OK);
    rd.title()->directScan = 0;
  }
  std::vector<int64_t> targets = Targets(keys);
  // Backwards and forwards jumps alike.
  for (size_t i = 0; i < targets.size(); i += 3) std::swap(targets[i], targets[targets.size() - 1 - i]);
  for (int64_t target : targets) {
    SCOPED_TRACE("target " + std::to_string(target));
    int64_t t = target;
    ASSERT_EQ(MkvFileReaderSetPosition(rd.r, L1_BLOCK_VIDEO, 0, &t), QUOR_OK);
    const int64_t want = KeyAtOrBefore(keys, target);
    EXPECT_EQ(t, want);
    bool key = false;
    EXPECT_EQ(rd.FirstVideoBlock(&key), want);
    EXPECT_TRUE(key);
  }
  if (indexKept) { EXPECT_EQ(rd.title()->directScan, 1u); }
}

struct SeekFile {
  const char* name;
  bool hasCues;
};

class SeekFiles : public ::testing::TestWithParam<SeekFile> {};

TEST_P(SeekFiles, SetPositionLandsOnTheKeyFrameAtOrBefore) {
  VEK_REQUIRE_FIXTURE(path, GetParam().name);
  const auto keys = ProbeKeyFrames(path);
  ASSERT_GT(keys.size(), 10u);
  CheckLandings(path, keys, true, false, GetParam().hasCues);
  Reader rd(path);
  ASSERT_TRUE(rd.ok);
  int64_t t = keys[3];
  ASSERT_EQ(MkvFileReaderSetPosition(rd.r, L1_BLOCK_VIDEO, 0, &t), QUOR_OK);
  EXPECT_EQ(MkvDocumentHasSeekIndex(rd.r->document), GetParam().hasCues ? 1u : 0u);
  EXPECT_EQ(rd.title()->directScan, GetParam().hasCues ? 1u : 0u);
}

TEST_P(SeekFiles, SyncTimesAnswerTheNeighbouringKeyFrames) {
  VEK_REQUIRE_FIXTURE(path, GetParam().name);
  const auto keys = ProbeKeyFrames(path);
  Reader rd(path);
  ASSERT_TRUE(rd.ok);
  for (size_t i = 1; i + 1 < keys.size(); ++i) {
    for (int64_t q : {keys[i], keys[i] + 1}) {
      SCOPED_TRACE("query " + std::to_string(q));
      L1QueryValue v{};
      v.value.i64 = q;
      ASSERT_EQ(MkvFileReaderPrevSyncTime(rd.r, &v), QUOR_OK);
      EXPECT_EQ(v.value.i64, q == keys[i] ? keys[i - 1] : keys[i]);
      v.value.i64 = q;
      ASSERT_EQ(MkvFileReaderNextSyncTime(rd.r, &v), QUOR_OK);
      EXPECT_EQ(v.value.i64, keys[i + 1]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SeekFiles,
                         ::testing::Values(SeekFile{"mkv-ffmpeg-h264-aac-seek.mkv", true},
                                           SeekFile{"mkv-mkvmerge-seek-cues.mkv", true},
                                           SeekFile{"mkv-mkvmerge-seek-nocues.mkv", false},
                                           SeekFile{"mkv-mkvmerge-seek-long.mkv", true}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           n = n.substr(4, n.size() - 8);
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

TEST(Seek, LongFileTimesBeyondFiveHoursAreExact) {
  VEK_REQUIRE_FIXTURE(path, "mkv-mkvmerge-seek-long.mkv");
  const auto keys = ProbeKeyFrames(path);
  ASSERT_FALSE(keys.empty());
  EXPECT_GT(keys.front(), int64_t{5} * 3600 * 10000000);
  // Every key frame time keeps its last millisecond (2^24 ms is 4 h 39 min).
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_NE(keys[i] % 10000000, 0) << i;
  CheckLandings(path, keys, true, true);  // the cluster table scan as well
}

TEST(Seek, CuesAndClusterScanAgreeOnTheSameFile) {
  VEK_REQUIRE_FIXTURE(path, "mkv-mkvmerge-seek-cues.mkv");
  const auto keys = ProbeKeyFrames(path);
  CheckLandings(path, keys, true, true);
}

// Our own writer's file carries Cues and the AdvancedIndex: the AdvancedIndex path (array
// lookup, then the walk over CuePoints), the Cues list and the cluster table scan give the
// same landings, and the direct scan from the first Cluster takes time 0.
TEST(Seek, OwnWriterIndexPathsAgree) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(audio, "ac3-stereo-48k-192k.ac3");
  std::vector<mkvtest::Frame> vf, af;
  std::vector<uint8_t> avcc;
  uint32_t rate = 0, channels = 0;
  std::string error;
  ASSERT_TRUE(mkvreadtest::LoadOwnFrames(video, audio, &vf, &af, &avcc, &rate, &channels, &error))
      << error;
  std::vector<mkvtest::Stream> streams(2);
  streams[0].kind = L1_BLOCK_VIDEO;
  streams[0].frames = vf;
  streams[1].kind = L1_BLOCK_AUDIO;
  streams[1].frames = af;
  const std::string out = vektest::ScratchDir() + "/own-seek.mkv";
  ASSERT_EQ(mkvreadtest::WriteOwnMkv(out, &streams, avcc, rate, channels, 0, true), "");
  const auto keys = ProbeKeyFrames(out);
  ASSERT_GE(keys.size(), 2u);
  {
    Reader rd(out);
    ASSERT_TRUE(rd.ok);
    EXPECT_EQ(MkvTitleHasAdvancedIndex(rd.r->document), 1u);
    int64_t zero = 0;
    ASSERT_EQ(MkvFileReaderSetPosition(rd.r, L1_BLOCK_VIDEO, 0, &zero), QUOR_OK);
    EXPECT_EQ(zero, keys.front());
    EXPECT_EQ(MkvDocumentHasSeekIndex(rd.r->document), 0u);  // time 0 needs no index
  }
  CheckLandings(out, keys, true, false, true);
  CheckLandings(out, keys, false, false, true);
  CheckLandings(out, keys, true, true);
}

// Through layer 2 and the read module (the linked-segment reader over a chain of one file),
// with the sync-time queries.
TEST(Seek, ThroughTheReadModule) {
  for (const char* name : {"mkv-mkvmerge-seek-cues.mkv", "mkv-mkvmerge-seek-long.mkv"}) {
    SCOPED_TRACE(name);
    VEK_REQUIRE_FIXTURE(path, name);
    const auto keys = ProbeKeyFrames(path);
    ASSERT_EQ(L2Init(nullptr), QUOR_OK);
    L2Container* h = nullptr;
    ASSERT_EQ(L2OpenContainer(&h, path.c_str(), nullptr), QUOR_OK);
    ASSERT_EQ(L2SetTitleDirect(h, 0), 0);
    L2SetTitleActiveStream(h, L1_BLOCK_VIDEO, 0, 1);
    std::vector<uint8_t> buffer(1 << 20);
    for (size_t i = 1; i < keys.size(); i += 5) {
      int64_t t = keys[i] + 3000000;
      ASSERT_EQ(L2SetPosition(h, L1_BLOCK_VIDEO, 0, &t), QUOR_OK) << i;
      EXPECT_EQ(t, keys[i]);
      L1Block b{};
      b.data = buffer.data();
      b.bufferSize = static_cast<uint32_t>(buffer.size());
      int type = 0, stream = 0;
      ASSERT_EQ(L2ReadNextBlock(h, &type, &stream, &b, 0), QUOR_OK);
      EXPECT_EQ(static_cast<int64_t>(b.time), keys[i]);
      L1QueryValue v{};
      v.value.i64 = keys[i];
      const QuorError next = L2GetInfo(h, VEK_QID_TITLEMEDIA_NEXT_SYNC_TIME, &v, 0);
      if (i + 1 < keys.size()) {
        ASSERT_EQ(next, QUOR_OK);
        EXPECT_EQ(v.value.i64, keys[i + 1]);
      } else {
        EXPECT_EQ(next, QUOR_ERR_OUT_OF_RANGE);  // no key frame after the last one
      }
      v.value.i64 = keys[i];
      ASSERT_EQ(L2GetInfo(h, VEK_QID_TITLEMEDIA_PREV_SYNC_TIME, &v, 0), QUOR_OK);
      EXPECT_EQ(v.value.i64, keys[i - 1]);
    }
    L2CloseContainerDirect(h);
  }
}

// ---- ordered chapters ------------------------------------------------------------------------

// The fixture's ordered edition plays [3 s, 4 s) and then [0, 1.5 s) of the file (key frames
// at 0, 2 and 4 s): on the edition's timeline the first chapter lies at [0, 1 s) and the
// second at [1 s, 2.5 s). Reading starts each chapter at the key frame at or before its start.
TEST(Seek, OrderedChaptersPlayInEditionOrder) {
  VEK_REQUIRE_FIXTURE(path, "mkv-mkvmerge-chapters-tags-attachments.mkv");
  const auto keys = ProbeKeyFrames(path);
  ASSERT_EQ(keys, (std::vector<int64_t>{0, 20000000, 40000000}));
  Reader rd(path);
  ASSERT_TRUE(rd.ok);
  L1QueryValue none{};
  ASSERT_EQ(MkvFileReaderSetInfo(rd.r, VEK_QID_PLAYLISTS_SET_PLAYLIST_IDX, &none, 0), QUOR_OK);
  ASSERT_EQ(MkvChaptersOrderedActive(rd.r->document), 1);
  std::vector<int64_t> times;
  std::vector<bool> keyFlags;
  std::vector<uint8_t> buffer(1 << 20);
  QuorError end = QUOR_OK;
  for (int i = 0; i < 1000; ++i) {
    L1Block b{};
    b.data = buffer.data();
    b.bufferSize = static_cast<uint32_t>(buffer.size());
    int type = 0, stream = 0;
    end = MkvFileReaderReadNextBlock(rd.r, &type, &stream, &b);
    if (end != QUOR_OK) break;
    if (type != L1_BLOCK_VIDEO) continue;
    times.push_back(static_cast<int64_t>(b.time));
    keyFlags.push_back((b.flags & L1_BLOCK_FLAG_KEYFRAME) != 0);
  }
  EXPECT_EQ(end, QUOR_ERR_OUT_OF_RANGE);
  ASSERT_FALSE(times.empty());
  // The first chapter from the key frame at 2 s (file) = -1 s (edition) up to 4 s = 1 s.
  EXPECT_EQ(times.front(), -10000000);
  EXPECT_TRUE(keyFlags.front());
  // The second chapter from the key frame at 0 s (file) = 1 s (edition) up to 1.5 s = 2.5 s.
  const auto second = std::find(times.begin(), times.end(), 10000000);
  ASSERT_NE(second, times.end());
  EXPECT_TRUE(keyFlags[second - times.begin()]);
  for (auto it = times.begin(); it != times.end(); ++it) {
    if (it < second)
      EXPECT_LT(*it, 10000000);
    else
      EXPECT_GE(*it, 10000000);
    EXPECT_LT(*it, 25000000 + 800000);  // at most a few B-frames beyond the chapter's end
  }
  const size_t firstCount = static_cast<size_t>(second - times.begin());
  EXPECT_NEAR(static_cast<double>(firstCount), 50.0, 3.0);                   // 2 s of 25 fps
  EXPECT_NEAR(static_cast<double>(times.size() - firstCount), 37.0, 3.0);  // 1.5 s

  // Seeks on the edition's timeline land on the file's key frames, mapped back.
  struct Case {
    int64_t target, want;
  } cases[] = {{12000000, 10000000}, {5000000, -10000000}, {20000000, 10000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE("target " + std::to_string(c.target));
    int64_t t = c.target;
    ASSERT_EQ(MkvFileReaderSetPosition(rd.r, L1_BLOCK_VIDEO, 0, &t), QUOR_OK);
    EXPECT_EQ(t, c.want);
    bool key = false;
    EXPECT_EQ(rd.FirstVideoBlock(&key), c.want);
    EXPECT_TRUE(key);
  }
}

// ---- damaged Cues -------------------------------------------------------------------------

// The CuePoints of a file: for each, the offsets of its CueTime and CueClusterPosition
// payloads and their sizes.
struct CueBytes {
  uint64_t pointStart, pointSize;
  uint64_t timeAt, timeSize;
  uint64_t posAt, posSize;
};

uint64_t Vint(const Bytes& b, uint64_t* at, bool keepMarker) {
  const uint8_t first = b.at(*at);
  int n = 1;
  while (n <= 8 && !(first & (0x80 >> (n - 1)))) ++n;
  uint64_t v = keepMarker ? first : (first & (0xFF >> n));
  for (int i = 1; i < n; ++i) v = (v << 8) | b.at(*at + i);
  *at += n;
  return v;
}

std::vector<CueBytes> FindCues(const Bytes& file, uint64_t cues, uint64_t size) {
  std::vector<CueBytes> out;
  uint64_t at = cues;
  while (at < cues + size) {
    const uint64_t start = at;
    const uint64_t id = Vint(file, &at, true);
    const uint64_t len = Vint(file, &at, false);
    CueBytes c{start, at + len - start, 0, 0, 0, 0};
    uint64_t k = at;
    while (id == 0xBB && k < at + len) {
      const uint64_t cid = Vint(file, &k, true);
      const uint64_t clen = Vint(file, &k, false);
      if (cid == 0xB3) c.timeAt = k, c.timeSize = clen;
      if (cid == 0xB7) {
        uint64_t j = k;
        while (j < k + clen) {
          const uint64_t tid = Vint(file, &j, true);
          const uint64_t tlen = Vint(file, &j, false);
          if (tid == 0xF1) c.posAt = j, c.posSize = tlen;
          j += tlen;
        }
      }
      k += clen;
    }
    if (id == 0xBB) out.push_back(c);
    at += len;
  }
  return out;
}

TEST(Seek, DamagedCuesFallBackToAScanAndLandRight) {
  VEK_REQUIRE_FIXTURE(path, "mkv-mkvmerge-seek-cues.mkv");
  const auto keys = ProbeKeyFrames(path);
  const Bytes original = vektest::ReadFile(path);
  uint64_t cuesAt = 0, cuesSize = 0;
  {
    Reader rd(path);
    ASSERT_TRUE(rd.ok);
    cuesAt = rd.title()->cuesPosition;
    cuesSize = rd.title()->cuesSize;
  }
  const auto cues = FindCues(original, cuesAt, cuesSize);
  ASSERT_EQ(cues.size(), keys.size());
  struct Damage {
    const char* what;
    void (*apply)(Bytes*, const std::vector<CueBytes>&);
  };
  const Damage damages[] = {
      {"positions outside the file",
       [](Bytes* f, const std::vector<CueBytes>& c) {
         for (size_t i = 1; i < c.size(); i += 2)
           for (uint64_t k = 0; k < c[i].posSize; ++k) (*f)[c[i].posAt + k] = 0x7F;
       }},
      {"positions at something other than a Cluster",
       [](Bytes* f, const std::vector<CueBytes>& c) {
         for (size_t i = 1; i < c.size(); i += 2)
           for (uint64_t k = 0; k < c[i].posSize; ++k) (*f)[c[i].posAt + k] = k + 1 == c[i].posSize ? 5 : 0;
       }},
      {"CuePoints out of order",
       [](Bytes* f, const std::vector<CueBytes>& c) {
         // Equal-sized neighbours swap places: the points stay right but their order breaks.
         for (size_t i = 0; i + 1 < c.size(); i += 2) {
           if (c[i].pointSize != c[i + 1].pointSize) continue;
           std::swap_ranges(f->begin() + c[i].pointStart, f->begin() + c[i].pointStart + c[i].pointSize,
                            f->begin() + c[i + 1].pointStart);
         }
       }},
      {"cue times that disagree with the Clusters",
       [](Bytes* f, const std::vector<CueBytes>& c) {
         for (size_t i = 2; i < c.size(); i += 3) {
           const CueBytes& a = c[i];
           const CueBytes& b = c[i - 2];
           if (a.posSize != b.posSize) continue;
           std::copy(f->begin() + b.posAt, f->begin() + b.posAt + b.posSize, f->begin() + a.posAt);
         }
       }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    Bytes damaged = original;
    d.apply(&damaged, cues);
    const std::string out = vektest::ScratchDir() + "/damaged-cues.mkv";
    vektest::WriteFile(out, damaged);
    CheckLandings(out, keys);
  }
}

}  // namespace
