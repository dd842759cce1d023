// AVI files of ffmpeg and of our own writers read through the layer-2 read calls: every block
// against ffprobe's packets (in file order and stream by stream, across AVIX segments), seeks
// and sync times against ffprobe's key frames, and the stream descriptions of GetInfo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "avi/avi2_write_module.h"
#include "framework/l2_api.h"
#include "framework/query_ids.h"
#include "tests/avi/reader/avi_read_util.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"
#include "tests/tools/l2dump.h"

namespace {

using avireadtest::Compare;
using avireadtest::Read;

#define REQUIRE_FFPROBE() \
  if (!vektest::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe not installed"

const char* const kFfmpegFiles[] = {"avi-ffmpeg-mpeg4-mp3.avi", "avi-ffmpeg-h264-ac3-pcm.avi",
                                    "avi-ffmpeg-mpeg4-mp2-seek.avi",
                                    "avi-ffmpeg-mpeg4-ac3-mp3-gaps.avi"};

void ExpectLikeFfprobe(const std::string& path, bool audioDurations) {
  const auto packets = avireadtest::Probe(path);
  ASSERT_FALSE(packets.empty());
  int32_t end = 0;
  EXPECT_EQ(Compare(Read(path, false, &end), packets, audioDurations), "") << "file order";
  EXPECT_EQ(end, QUOR_ERR_OUT_OF_RANGE);
  EXPECT_EQ(Compare(Read(path, true, &end), packets, audioDurations), "") << "by stream";
  EXPECT_EQ(end, QUOR_ERR_OUT_OF_RANGE);
  // The dump tool's lines: one per block, in file order, ending cleanly.
  const l2dump::Result d = l2dump::Dump(path, false);
  EXPECT_FALSE(d.error) << d.end;
  EXPECT_EQ(d.title, QUOR_OK);
}

TEST(AviReadBlocks, FfmpegFilesLikeFfprobe) {
  REQUIRE_FFPROBE();
  for (const char* name : kFfmpegFiles) {
    SCOPED_TRACE(name);
    VEK_REQUIRE_FIXTURE(path, name);
    ExpectLikeFfprobe(path, true);
  }
}

std::string Cli(const std::vector<std::string>& args) {
#ifdef VEKMUX_CLI
  std::vector<std::string> argv = {VEKMUX_CLI, "-q"};
  argv.insert(argv.end(), args.begin(), args.end());
  const vektest::RunResult r = vektest::Run(argv);
  return r.exit_code == 0 ? "" : r.err + r.out;
#else
  (void)args;
  return "the command-line host is not built";
#endif
}

// Our writers: AVI 1.0 (idx1 only, read with the incremental index) and AVI 2.0 (OpenDML),
// H.264 with AAC and MPEG-4 with AC-3 (chunks that hold several AC-3 frames) and MP3.
TEST(AviReadBlocks, OwnWriterFilesLikeFfprobe) {
  REQUIRE_FFPROBE();
#ifndef VEKMUX_CLI
  GTEST_SKIP() << "the command-line host is not built";
#endif
  VEK_REQUIRE_FIXTURE(h264, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(aac, "aac-lc-stereo-48k.aac");
  VEK_REQUIRE_FIXTURE(m4v, "mpeg4-asp-bframes-320x240-25p.m4v");
  VEK_REQUIRE_FIXTURE(ac3, "ac3-stereo-48k-192k.ac3");
  VEK_REQUIRE_FIXTURE(mp3, "mp3-cbr-stereo-44k-128k.mp3");
  const std::string dir = vektest::ScratchDir();
  for (const char* format : {"avi1", "avi2"}) {
    SCOPED_TRACE(format);
    const std::string a = dir + "/own-h264-aac-" + format + ".avi";
    ASSERT_EQ(Cli({"--format", format, "-o", a, h264, aac}), "");
    // AAC is counted in frames: every packet's time and duration as ffprobe gives them.
    ExpectLikeFfprobe(a, true);
    const std::string b = dir + "/own-mpeg4-ac3-mp3-" + format + ".avi";
    ASSERT_EQ(Cli({"--format", format, "-o", b, m4v, ac3, mp3}), "");
    ExpectLikeFfprobe(b, false);
  }
}

// An AVI 2.0 file of our writer cut into AVIX segments by a small RIFF size and segment step,
// written from the real blocks of an ffmpeg file; "" when it could not be written.
std::string WriteAvix(const std::string& source, uint32_t indexType, uint32_t step = 200000,
                      uint32_t indexPosition = 2, uint32_t stdEntries = 16380) {
  const auto blocks = Read(source, false);
  if (blocks.empty()) return "";
  L2Init(nullptr);
  L2Container* in = nullptr;
  if (L2OpenContainer(&in, source.c_str(), nullptr) < 0) return "";
  L2SetTitleDirect(in, 0);
  L1VideoFormat v{};
  L1QueryValue q{};
  q.value.ptr = &v;
  q.size = sizeof v;
  const QuorError rv = L2GetInfoDirect(in, VEK_QID_VID_STREAM_FORMAT, &q, 0);
  L1AudioFormat a{};
  q.value.ptr = &a;
  q.size = sizeof a;
  const QuorError ra = L2GetInfoDirect(in, VEK_QID_AUD_STREAM_FORMAT, &q, 0);
  L2CloseContainerDirect(in);
  if (rv != QUOR_OK || ra != QUOR_OK) return "";
  a.blockAlign = 1152;  // one frame per chunk, as the writers store MPEG audio
  const std::string out = vektest::ScratchDir() + "/avix-" + std::to_string(indexType) + "-" +
                          std::to_string(step) + "-" + std::to_string(indexPosition) + "-" +
                          std::to_string(stdEntries) + ".avi";
  const L1ModuleFunctions& f = *Avi2WriteModule.entry.functions;
  L1Handle h = nullptr;
  if (f.CreateContainer(&h, out.c_str(), nullptr) != QUOR_OK) return "";
  auto set = [&](uint32_t qid, uint32_t n) {
    L1QueryValue s{};
    s.valueType = VekQidType(qid);
    s.value.u32 = n;
    return f.SetInfo(h, qid, &s, 0, 0);
  };
  bool ok = set(VEK_QID_SET_AVI_RIFF_SIZE, 200000) == QUOR_OK &&
            set(VEK_QID_SET_AVIX_STEP_SIZE, step) == QUOR_OK &&
            set(VEK_QID_SET_INDX_TYPE, indexType) == QUOR_OK &&
            set(VEK_QID_SET_INDEX_POS, indexPosition) == QUOR_OK &&
            set(VEK_QID_SET_STD_INDEX_NUM_ENTRIES, stdEntries) == QUOR_OK &&
            f.AddTitle(h, nullptr) == QUOR_OK &&
            f.AddStream(h, L1_BLOCK_VIDEO, &v, nullptr) == QUOR_OK &&
            f.AddStream(h, L1_BLOCK_AUDIO, &a, nullptr) == QUOR_OK;
  for (const auto& b : blocks) {
    if (!ok) break;
    if (b.data.empty()) continue;
    std::vector<uint8_t> data = b.data;
    L1Block w{};
    w.data = data.data();
    w.size = static_cast<uint32_t>(data.size());
    w.flags = b.key ? L1_BLOCK_FLAG_KEYFRAME : 0;
    w.time = b.time;
    w.duration = b.duration;
    ok = f.WriteNextBlock(h, b.type, b.stream, &w) == QUOR_OK;
  }
  ok = ok && f.FinishTitle(h) == QUOR_OK;
  ok = f.CloseContainer(h) == QUOR_OK && ok;
  return ok ? out : "";
}

int AvixCount(const std::string& path) {
  const std::vector<uint8_t> bytes = vektest::ReadFile(path);
  int avix = 0;
  for (size_t i = 0; i + 12 <= bytes.size(); ++i)
    if (std::memcmp(&bytes[i], "RIFF", 4) == 0 && std::memcmp(&bytes[i + 8], "AVIX", 4) == 0) ++avix;
  return avix;
}

// Read across every segment, in file order and by stream, equal to ffprobe.
TEST(AviReadBlocks, AvixSegmentsLikeFfprobe) {
  REQUIRE_FFPROBE();
  VEK_REQUIRE_FIXTURE(source, "avi-ffmpeg-mpeg4-mp2-seek.avi");
  for (uint32_t indexType : {1u, 2u, 4u}) {  // strl standard index; super indexes; both and idx1
    SCOPED_TRACE(indexType);
    const std::string out = WriteAvix(source, indexType);
    ASSERT_NE(out, "");
    EXPECT_GE(AvixCount(out), 2);
    ExpectLikeFfprobe(out, true);
  }
  // More segments than a fixed table of 100 would hold: every one is read.
  const std::string many = WriteAvix(source, 2, 6000);
  ASSERT_NE(many, "");
  EXPECT_GT(AvixCount(many), 100);
  ExpectLikeFfprobe(many, true);
}

// ------------------------------------------------------------------ seeking

// An empty block that reads into `buffer`.
L1Block Into(std::vector<uint8_t>& buffer) {
  L1Block b{};
  b.data = buffer.data();
  b.bufferSize = static_cast<uint32_t>(buffer.size());
  return b;
}

struct Opened {
  L2Container* h = nullptr;
  explicit Opened(const std::string& path, bool cacheless = false) {
    L2Init(nullptr);
    if (L2OpenContainer(&h, path.c_str(), nullptr) < 0) h = nullptr;
    if (!h) return;
    if (cacheless) {
      L1QueryValue v{};
      v.value.u8 = 1;
      L2SetInfoDirect(h, VEK_QID_USE_CACHELESS_INDEX, &v, 0, 0);
    }
    L2SetTitleDirect(h, 0);
    for (int t = 1; t <= 3; ++t)
      for (int n = 0; n < 8; ++n) L2SetTitleActiveStream(h, t, n, 1);
  }
  ~Opened() {
    if (h) L2CloseContainerDirect(h);
  }
};

struct Probe {
  std::vector<int64_t> keys;         // video key frame times, 100 ns
  std::vector<int64_t> audioTimes;   // audio stream 0 packet times
};

Probe ProbeTimes(const std::string& path) {
  Probe p;
  for (const auto& pk : avireadtest::Probe(path)) {
    const int64_t t = static_cast<int64_t>(std::llround(static_cast<double>(pk.pts) * pk.timeBase * 1e7));
    if (pk.type == 2 && pk.key) p.keys.push_back(t);
    if (pk.type == 1 && pk.stream == 0) p.audioTimes.push_back(t);
  }
  return p;
}

int64_t KeyAtOrBefore(const std::vector<int64_t>& keys, int64_t t) {
  int64_t best = keys.front();
  for (int64_t k : keys)
    if (k <= t) best = k;
  return best;
}

bool Near(int64_t a, int64_t b, int64_t slack = 1) {
  return a - b <= slack && b - a <= slack;
}

void ExpectSeeks(const std::string& path, bool cacheless) {
  const Probe probe = ProbeTimes(path);
  ASSERT_GE(probe.keys.size(), 3u);
  Opened o(path, cacheless);
  ASSERT_NE(o.h, nullptr);
  std::vector<uint8_t> buffer(1 << 20);
  const int64_t last = probe.keys.back();
  for (int64_t target : {int64_t{0}, int64_t{13000000}, int64_t{50000000}, int64_t{77700000},
                         last - 1, last + 4000000}) {
    SCOPED_TRACE(target);
    const int64_t want = KeyAtOrBefore(probe.keys, target);
    int64_t t = target;
    ASSERT_EQ(L2SetPosition(o.h, L1_BLOCK_VIDEO, 0, &t), QUOR_OK);
    EXPECT_TRUE(Near(t, want)) << t << " against " << want;
    L1Block b = Into(buffer);
    ASSERT_EQ(L2ReadNextBlockByStream(o.h, L1_BLOCK_VIDEO, 0, &b), QUOR_OK);
    EXPECT_TRUE(Near(b.time, want)) << b.time;
    EXPECT_TRUE(b.flags & L1_BLOCK_FLAG_KEYFRAME);

    // Audio resumes at one of its own chunks near the video's sync point.
    int64_t at = target;
    ASSERT_EQ(L2SetPosition(o.h, L1_BLOCK_AUDIO, 0, &at), QUOR_OK);
    EXPECT_LT(std::llabs(at - want), 30000001);
    L1Block ab = Into(buffer);
    ASSERT_EQ(L2ReadNextBlockByStream(o.h, L1_BLOCK_AUDIO, 0, &ab), QUOR_OK);
    EXPECT_TRUE(Near(ab.time, at, 400)) << ab.time << " against " << at;
    const bool known = std::any_of(probe.audioTimes.begin(), probe.audioTimes.end(),
                                   [&](int64_t x) { return Near(x, ab.time, 400); });
    EXPECT_TRUE(known) << ab.time;
  }
  // Sync times: the next key frame after, the previous one before.
  for (size_t i = 1; i + 1 < probe.keys.size(); ++i) {
    L1QueryValue v{};
    v.value.i64 = probe.keys[i];
    ASSERT_EQ(L2GetInfoDirect(o.h, VEK_QID_TITLEMEDIA_NEXT_SYNC_TIME, &v, 0), QUOR_OK);
    EXPECT_TRUE(Near(v.value.i64, probe.keys[i + 1])) << i;
    v.value.i64 = probe.keys[i];
    ASSERT_EQ(L2GetInfoDirect(o.h, VEK_QID_TITLEMEDIA_PREV_SYNC_TIME, &v, 0), QUOR_OK);
    EXPECT_TRUE(Near(v.value.i64, probe.keys[i - 1])) << i;
  }
  L1QueryValue v{};
  v.value.i64 = last;
  EXPECT_EQ(L2GetInfoDirect(o.h, VEK_QID_TITLEMEDIA_NEXT_SYNC_TIME, &v, 0), QUOR_ERR_OUT_OF_RANGE);
  // Reading in file order after a seek starts with the key frame the video was put on.
  int64_t t = 50000000;
  ASSERT_EQ(L2SetPosition(o.h, L1_BLOCK_VIDEO, 0, &t), QUOR_OK);
  int64_t at = 50000000;
  ASSERT_EQ(L2SetPosition(o.h, L1_BLOCK_AUDIO, 0, &at), QUOR_OK);
  bool sawVideo = false;
  for (int i = 0; i < 50 && !sawVideo; ++i) {
    L1Block b = Into(buffer);
    int type = 0, stream = 0;
    ASSERT_EQ(L2ReadNextBlock(o.h, &type, &stream, &b, 0), QUOR_OK);
    if (type == L1_BLOCK_AUDIO) {
      EXPECT_GE(b.time + 400, at);
    }
    if (type != L1_BLOCK_VIDEO) continue;
    sawVideo = true;
    EXPECT_TRUE(Near(b.time, t));
    EXPECT_TRUE(b.flags & L1_BLOCK_FLAG_KEYFRAME);
  }
  EXPECT_TRUE(sawVideo);
}

// Without the sync-point cache, through the OpenDML indexes alone: blocks read in file order
// carry ffprobe's key flags; a video seek to any time lands on the key frame at or before it
// that ffprobe flags, with that frame's bytes, also past the last frame; audio resumes at the
// packet that holds the time (or, past its end, at one of its own packets with its own time).
void ExpectCachelessSeeks(const std::string& path) {
  const std::vector<avireadtest::ProbePacket> packets = avireadtest::Probe(path);
  using avireadtest::ProbePacket;
  auto at100ns = [](const ProbePacket& p) {
    return static_cast<int64_t>(std::llround(static_cast<double>(p.pts) * p.timeBase * 1e7));
  };
  std::vector<const ProbePacket*> video, audio;
  for (const ProbePacket& p : packets) {
    if (p.type == L1_BLOCK_VIDEO && !p.data.empty()) video.push_back(&p);
    if (p.type == L1_BLOCK_AUDIO && p.stream == 0) audio.push_back(&p);
  }
  ASSERT_GE(video.size(), 3u);
  ASSERT_TRUE(video.front()->key);
  ASSERT_FALSE(audio.empty());
  std::vector<uint8_t> buffer(1 << 20);
  {
    Opened o(path, true);
    ASSERT_NE(o.h, nullptr);
    std::vector<avireadtest::ReadBlock> blocks;
    for (;;) {
      L1Block b = Into(buffer);
      int type = 0, stream = 0;
      if (L2ReadNextBlock(o.h, &type, &stream, &b, 0) != QUOR_OK) break;
      blocks.push_back(mkvreadtest::ToReadBlock(type, stream, b));
    }
    EXPECT_EQ(Compare(blocks, packets, true), "") << "file order without the cache";
  }
  Opened o(path, true);
  ASSERT_NE(o.h, nullptr);
  const int64_t frame = at100ns(*video[1]) - at100ns(*video[0]);
  const int64_t last = at100ns(*video.back());
  // Every key frame's time and the tick before it, times inside every third frame, and past
  // the end.
  std::vector<int64_t> targets;
  for (size_t i = 0; i < video.size(); ++i) {
    const int64_t t = at100ns(*video[i]);
    if (video[i]->key) {
      targets.push_back(t);
      if (t > 0) targets.push_back(t - 1);
    }
    if (i % 3 == 1) targets.push_back(t + frame / 2);
  }
  for (int64_t t : {last + frame, last + 4000000, 20 * last}) targets.push_back(t);
  const int64_t audioEnd =
      at100ns(*audio.back()) +
      std::llround(static_cast<double>(audio.back()->duration) * audio.back()->timeBase * 1e7);
  int failures = 0;
  for (const int64_t target : targets) {
    if (::testing::Test::HasFailure() && ++failures > 5) break;  // a few show the fault
    SCOPED_TRACE(target);
    const ProbePacket* key = video.front();
    for (const ProbePacket* p : video)
      if (p->key && at100ns(*p) <= target) key = p;
    int64_t t = target;
    ASSERT_EQ(L2SetPosition(o.h, L1_BLOCK_VIDEO, 0, &t), QUOR_OK);
    EXPECT_EQ(t, at100ns(*key));
    L1Block b = Into(buffer);
    ASSERT_EQ(L2ReadNextBlockByStream(o.h, L1_BLOCK_VIDEO, 0, &b), QUOR_OK);
    EXPECT_EQ(b.time, at100ns(*key));
    EXPECT_TRUE(b.flags & L1_BLOCK_FLAG_KEYFRAME);
    EXPECT_TRUE(std::vector<uint8_t>(b.data, b.data + b.size) == key->data)
        << "not the key frame's bytes";

    int64_t at = target;
    ASSERT_EQ(L2SetPosition(o.h, L1_BLOCK_AUDIO, 0, &at), QUOR_OK);
    L1Block ab = Into(buffer);
    ASSERT_EQ(L2ReadNextBlockByStream(o.h, L1_BLOCK_AUDIO, 0, &ab), QUOR_OK);
    const auto same = std::find_if(audio.begin(), audio.end(), [&](const ProbePacket* p) {
      return Near(at100ns(*p), ab.time, 1);
    });
    ASSERT_TRUE(same != audio.end()) << "audio block at " << ab.time << " is no packet's time";
    EXPECT_TRUE(std::vector<uint8_t>(ab.data, ab.data + ab.size) == (*same)->data)
        << "audio block at " << ab.time << " holds another packet's bytes";
    if (target < audioEnd) {
      EXPECT_LE(ab.time, target + 1);
      EXPECT_GT(ab.time + ab.duration + 1, target);
    }
  }
}

TEST(AviReadSeek, FfmpegOpenDmlFileLikeFfprobeKeyFrames) {
  REQUIRE_FFPROBE();
  VEK_REQUIRE_FIXTURE(path, "avi-ffmpeg-mpeg4-mp2-seek.avi");
  ExpectSeeks(path, false);
}

// Our AVI 2.0 writer's segmented file: the sync points come from its OpenDML indexes.
TEST(AviReadSeek, OpenDmlAvixFileLikeFfprobeKeyFrames) {
  REQUIRE_FFPROBE();
  VEK_REQUIRE_FIXTURE(source, "avi-ffmpeg-mpeg4-mp2-seek.avi");
  const std::string path = WriteAvix(source, 2);
  ASSERT_NE(path, "");
  ExpectSeeks(path, false);
  Opened o(path);
  int64_t t = 10000000;
  ASSERT_EQ(L2SetPosition(o.h, L1_BLOCK_VIDEO, 0, &t), QUOR_OK);
  L1QueryValue v{};
  ASSERT_EQ(L2GetInfoDirect(o.h, VEK_QID_GET_CONTAINER_TYPE, &v, 0), QUOR_OK);
  EXPECT_EQ(v.value.i32, 1);  // the seek-point table came from the OpenDML indexes
}

// The sync points of a file of more than 100 segments, from its OpenDML indexes, name the
// segments their chunks lie in, past the 50th too: seeks anywhere land on ffprobe's key
// frames and read on from there, with and without the sync-point cache.
TEST(AviReadSeek, SyncPointsInEverySegment) {
  REQUIRE_FFPROBE();
  VEK_REQUIRE_FIXTURE(source, "avi-ffmpeg-mpeg4-mp2-seek.avi");
  const std::string many = WriteAvix(source, 2, 6000);
  ASSERT_NE(many, "");
  ASSERT_GT(AvixCount(many), 100);
  ExpectSeeks(many, false);
  ExpectCachelessSeeks(many);
}

// Index position 1: the standard indexes are reserved in movi at full size and written again
// in place. Small standard indexes and AVIX segments give many of them; the file reads like
// ffprobe, decodes cleanly, seeks through its OpenDML indexes and holds the same blocks as
// the default layout.
TEST(AviReadSeek, ReservedStandardIndexesRewrittenInPlace) {
  REQUIRE_FFPROBE();
  VEK_REQUIRE_FIXTURE(source, "avi-ffmpeg-mpeg4-mp2-seek.avi");
  const std::string flushed = WriteAvix(source, 2, 200000, 2, 40);
  const std::string reserved = WriteAvix(source, 2, 200000, 1, 40);
  ASSERT_NE(flushed, "");
  ASSERT_NE(reserved, "");
  EXPECT_GE(AvixCount(reserved), 2);
  ExpectLikeFfprobe(reserved, true);
  EXPECT_EQ(vektest::DecodeErrors(reserved), "");
  const auto a = Read(flushed, false), b = Read(reserved, false);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].type, b[i].type) << i;
    EXPECT_EQ(a[i].data, b[i].data) << i;
    EXPECT_EQ(a[i].time, b[i].time) << i;
    EXPECT_EQ(a[i].key, b[i].key) << i;
  }
  ExpectSeeks(reserved, false);
  ExpectCachelessSeeks(reserved);
  ExpectCachelessSeeks(flushed);
  Opened o(reserved);
  int64_t t = 10000000;
  ASSERT_EQ(L2SetPosition(o.h, L1_BLOCK_VIDEO, 0, &t), QUOR_OK);
  L1QueryValue v{};
  ASSERT_EQ(L2GetInfoDirect(o.h, VEK_QID_GET_CONTAINER_TYPE, &v, 0), QUOR_OK);
  EXPECT_EQ(v.value.i32, 1);
  // Every 'ix00' chunk keeps its reserved size (40 entries).
  const std::vector<uint8_t> bytes = vektest::ReadFile(reserved);
  int ix = 0;
  for (size_t i = 0; i + 8 <= bytes.size(); ++i) {
    if (std::memcmp(&bytes[i], "ix00", 4) != 0) continue;
    const uint32_t size = bytes[i + 4] | bytes[i + 5] << 8 | bytes[i + 6] << 16 |
                          static_cast<uint32_t>(bytes[i + 7]) << 24;
    if (size == 24 + 8 * 40) ++ix;
  }
  EXPECT_GT(ix, 2);
}

// Cacheless: seeks through the super indexes without sync points.
TEST(AviReadSeek, CachelessSuperIndexSearch) {
  REQUIRE_FFPROBE();
  VEK_REQUIRE_FIXTURE(source, "avi-ffmpeg-mpeg4-mp2-seek.avi");
  const std::string path = WriteAvix(source, 2);
  ASSERT_NE(path, "");
  const Probe probe = ProbeTimes(path);
  Opened o(path, true);
  ASSERT_NE(o.h, nullptr);
  std::vector<uint8_t> buffer(1 << 20);
  for (int64_t target : {int64_t{0}, int64_t{13000000}, int64_t{77700000}, int64_t{190000000}}) {
    SCOPED_TRACE(target);
    int64_t t = target;
    ASSERT_EQ(L2SetPosition(o.h, L1_BLOCK_VIDEO, 0, &t), QUOR_OK);
    EXPECT_TRUE(Near(t, KeyAtOrBefore(probe.keys, target)));
    // Audio through its own super index: the chunk that holds the time.
    int64_t at = target;
    ASSERT_EQ(L2SetPosition(o.h, L1_BLOCK_AUDIO, 0, &at), QUOR_OK);
    L1Block b = Into(buffer);
    ASSERT_EQ(L2ReadNextBlockByStream(o.h, L1_BLOCK_AUDIO, 0, &b), QUOR_OK);
    EXPECT_TRUE(Near(b.time, at, 400)) << b.time << " against " << at;
    EXPECT_LE(b.time, target + 400);
    EXPECT_GT(b.time + b.duration + 400, target);
  }
  for (size_t i = 1; i + 1 < probe.keys.size(); i += 7) {
    L1QueryValue v{};
    v.value.i64 = probe.keys[i];
    ASSERT_EQ(L2GetInfoDirect(o.h, VEK_QID_TITLEMEDIA_NEXT_SYNC_TIME, &v, 0), QUOR_OK);
    EXPECT_TRUE(Near(v.value.i64, probe.keys[i + 1])) << i;
    v.value.i64 = probe.keys[i];
    ASSERT_EQ(L2GetInfoDirect(o.h, VEK_QID_TITLEMEDIA_PREV_SYNC_TIME, &v, 0), QUOR_OK);
    EXPECT_TRUE(Near(v.value.i64, probe.keys[i - 1])) << i;
  }
}

// Seeks without the cache on our AVI 2.0 writer's files, over the layouts that move the
// standard indexes around: index position 2 (the default) and 1 (reserved, rewritten in
// place), standard indexes of several capacities (ones that start inside a group of pictures,
// ones that end in another segment) and AVIX segments of several sizes. MP2 at 48 kHz puts
// every key frame on an audio chunk boundary, MP3 at 44.1 kHz does not.
TEST(AviReadSeek, CachelessSeeksOverIndexLayouts) {
  REQUIRE_FFPROBE();
  struct Layout {
    const char* source;
    uint32_t position, entries, step;
  };
  const char* const mp2 = "avi-ffmpeg-mpeg4-mp2-seek.avi";
  const char* const mp3 = "avi-ffmpeg-mpeg4-mp3.avi";
  for (const Layout l :
       {Layout{mp2, 2, 16380, 200000}, Layout{mp2, 1, 16380, 200000}, Layout{mp2, 2, 40, 200000},
        Layout{mp2, 2, 7, 200000}, Layout{mp2, 1, 7, 200000}, Layout{mp2, 2, 25, 50000},
        Layout{mp2, 1, 25, 50000}, Layout{mp2, 2, 100, 6000}, Layout{mp2, 1, 13, 6000},
        Layout{mp3, 2, 30, 20000}, Layout{mp3, 1, 11, 20000}}) {
    SCOPED_TRACE(std::string(l.source) + ", index position " + std::to_string(l.position) + ", " +
                 std::to_string(l.entries) + " entries, step " + std::to_string(l.step));
    VEK_REQUIRE_FIXTURE(source, l.source);
    const std::string path = WriteAvix(source, 2, l.step, l.position, l.entries);
    ASSERT_NE(path, "");
    EXPECT_GE(AvixCount(path), 2);
    ExpectCachelessSeeks(path);
  }
}

// Our AVI 1.0 writer's file has only idx1: seeks build the sync points from it step by step.
TEST(AviReadSeek, OwnAvi1FileThroughIdx1) {
  REQUIRE_FFPROBE();
#ifndef VEKMUX_CLI
  GTEST_SKIP() << "the command-line host is not built";
#endif
  VEK_REQUIRE_FIXTURE(h264, "mpeg4-asp-bframes-320x240-25p.m4v");
  VEK_REQUIRE_FIXTURE(aac, "aac-lc-stereo-44k-10s.aac");
  const std::string out = vektest::ScratchDir() + "/own-seek-avi1.avi";
  ASSERT_EQ(Cli({"--format", "avi1", "-o", out, h264, aac}), "");
  ExpectSeeks(out, false);
}

// ------------------------------------------------------------------ GetInfo

TEST(AviReadInfo, FormatsCountsAndDurationsLikeFfprobe) {
  REQUIRE_FFPROBE();
  VEK_REQUIRE_FIXTURE(path, "avi-ffmpeg-h264-ac3-pcm.avi");
  const nlohmann::json j = vektest::Ffprobe(path, {"-show_streams"});
  Opened o(path);
  ASSERT_NE(o.h, nullptr);
  auto count = [&](uint32_t qid) {
    L1QueryValue v{};
    EXPECT_EQ(L2GetInfoDirect(o.h, qid, &v, 0), QUOR_OK);
    EXPECT_EQ(v.valueType, 3u);
    return v.value.u16;
  };
  EXPECT_EQ(count(VEK_QID_NUM_CONTAINER_TITLE), 1);
  EXPECT_EQ(count(VEK_QID_NUM_TITLE_STREAMS), 3);
  EXPECT_EQ(count(VEK_QID_NUM_TITLEMEDIA_VIDEOMEDIA), 1);
  EXPECT_EQ(count(VEK_QID_NUM_TITLEMEDIA_AUDIOMEDIA), 2);
  EXPECT_EQ(count(VEK_QID_MAX_SUPPORTED_AUD_STREAMS), 8);
  int audio = 0;
  for (const auto& s : j["streams"]) {
    const std::string kind = s["codec_type"];
    const std::string tag = s["codec_tag_string"];
    if (kind == "video") {
      L1VideoFormat v{};
      L1QueryValue q{};
      q.value.ptr = &v;
      q.size = sizeof v;
      ASSERT_EQ(L2GetInfoDirect(o.h, VEK_QID_VID_STREAM_FORMAT, &q, 0), QUOR_OK);
      EXPECT_EQ(q.size, 56u);
      EXPECT_EQ(v.width, s["width"].get<uint32_t>());
      EXPECT_EQ(v.height, s["height"].get<uint32_t>());
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&v.compressionFourCC), 4), tag);
      EXPECT_EQ(std::to_string(v.rate / std::max(1u, v.scale)), "25");
      L1QueryValue d{};
      ASSERT_EQ(L2GetInfoDirect(o.h, VEK_QID_TITLE_DURATION, &d, 0), QUOR_OK);
      EXPECT_EQ(d.value.i64, std::llround(std::stod(s["duration"].get<std::string>()) * 1e7));
      L1QueryValue n{};
      ASSERT_EQ(L2GetInfoDirect(o.h, VEK_QID_TITLEDATA_VIDEOFRAMECOUNT, &n, 0), QUOR_OK);
      EXPECT_EQ(std::to_string(n.value.i32), s["nb_frames"].get<std::string>());
    } else if (kind == "audio") {
      L1AudioFormat a{};
      L1QueryValue q{};
      q.value.ptr = &a;
      q.size = sizeof a;
      ASSERT_EQ(L2GetInfoDirect(o.h, VEK_QID_AUD_STREAM_FORMAT, &q, audio), QUOR_OK);
      EXPECT_EQ(q.size, 288u);
      EXPECT_EQ(a.sampleRate, std::stoul(s["sample_rate"].get<std::string>()));
      EXPECT_EQ(a.channels, s["channels"].get<uint16_t>());
      EXPECT_EQ(a.formatTag, std::stoul(s["codec_tag"].get<std::string>(), nullptr, 16));
      ++audio;
    }
  }
  EXPECT_EQ(audio, 2);
  L1QueryValue v{};
  ASSERT_EQ(L2GetInfoDirect(o.h, VEK_QID_GET_WAIT_TIME, &v, 0), QUOR_OK);
  EXPECT_EQ(v.valueType, 7u);
  EXPECT_EQ(v.value.i64, 50000000);
  v = {};
  v.value.i64 = 20000000;
  ASSERT_EQ(L2GetInfoDirect(o.h, VEK_QID_TITLEDATA_VIDEO_FRAME_FROM_TIME, &v, 0), QUOR_OK);
  EXPECT_EQ(v.value.u32, 50u);
  v = {};
  ASSERT_EQ(L2GetInfoDirect(o.h, VEK_QID_GET_SUPER_INDEX_NUM_ENTRIES, &v, 0), QUOR_OK);
  EXPECT_EQ(v.value.u32, 0u);
  uint8_t rec[16] = {};
  v = {};
  v.value.ptr = rec;
  v.size = sizeof rec;
  ASSERT_EQ(L2GetInfoDirect(o.h, VEK_QID_GET_CONTAINER_PROP, &v, 0), QUOR_OK);
  uint32_t word = 0;
  std::memcpy(&word, rec + 4, 4);
  EXPECT_EQ(word, 1u);
  std::memcpy(&word, rec + 8, 4);
  EXPECT_EQ(word, 0u);
  v = {};
  v.value.ptr = rec;
  v.size = 4;  // too small for the record
  EXPECT_EQ(L2GetInfoDirect(o.h, VEK_QID_GET_CONTAINER_PROP, &v, 0), QUOR_ERR_BUFFER_SIZE);
  v = {};
  ASSERT_EQ(L2GetInfoDirect(o.h, VEK_QID_GET_CONTAINER_TYPE, &v, 0), QUOR_OK);
  EXPECT_EQ(v.value.i32, 0);  // ffmpeg's small files carry idx1 only
  v = {};
  EXPECT_EQ(L2GetInfoDirect(o.h, 0x7f0001u, &v, 0), QUOR_ERR_QUERY_NOT_HANDLED);
}

}  // namespace
