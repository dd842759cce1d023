// Trick tracks: a video track that names a master track, whose key frames carry a
// ReferenceFrame (ReferenceOffset, ReferenceTimeCode) naming the key frame before them, as our
// writer writes it. The previous-sync query answers from the ReferenceFrames (walking back
// along them for an earlier time), a seek to the time it answered goes straight to that
// frame's group and the Cluster's Timecode is rebased on it; reading then goes on at
// ffprobe's times. The next-sync step of a trick track without DefaultDuration leaves the
// answer to the seek index. A lace pending at a seek into its Cluster goes on where it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "framework/query_ids.h"
#include "matroska/reader/mkv_cluster_reader.h"
#include "matroska/reader/mkv_file_reader.h"
#include "matroska/writer/mkv_lace.h"
#include "reader_test_util.h"
#include "tests/matroska/reader/own_writer_util.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

using namespace mkvreadtest;

// ffprobe's video packets: time (100 ns) and key flag, in presentation order of the file.
struct Packet {
  int64_t time;
  bool key;
};
std::vector<Packet> VideoPackets(const std::string& path) {
  const auto r = vektest::Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "packet=pts_time,flags", "-of", "csv=p=0", path});
  std::vector<Packet> out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    out.push_back({std::llround(std::stod(line.substr(0, comma)) * 1e7),
                   line.find('K', comma) != std::string::npos});
  }
  return out;
}

// Our writer's trick file; with a TimecodeScale other than its 1,000,000 ns, the Segment's
// TimecodeScale is rewritten in place, so that every time of the file is in ticks of that scale.
std::string WriteTrickFile(uint32_t scale = 1000000) {
  const std::string video = vektest::FixturePath("h264-high-320x240-25p.h264");
  if (!vektest::FileExists(video)) return "";
  std::vector<mkvtest::Frame> vf;
  std::vector<uint8_t> avcc;
  std::string error;
  EXPECT_TRUE(mkvtest::LoadH264(video, 25, &vf, &avcc, &error)) << error;
  std::vector<mkvtest::Stream> streams(1);
  streams[0].kind = L1_BLOCK_VIDEO;
  streams[0].frames = vf;
  const std::string out = vektest::ScratchDir() + "/trick-" + std::to_string(scale) + ".mkv";
  EXPECT_EQ(WriteOwnMkv(out, &streams, avcc, 0, 0, 0, false, true), "");
  if (scale != 1000000) {
    std::vector<uint8_t> bytes = vektest::ReadFile(out);
    const uint8_t element[] = {0x2A, 0xD7, 0xB1, 0x83, 0x0F, 0x42, 0x40};
    const auto at = std::search(bytes.begin(), bytes.end(), element, element + sizeof element);
    EXPECT_NE(at, bytes.end()) << "a 3-byte TimecodeScale";
    if (at == bytes.end() || scale >= (1u << 24)) return "";
    at[4] = static_cast<uint8_t>(scale >> 16);
    at[5] = static_cast<uint8_t>(scale >> 8);
    at[6] = static_cast<uint8_t>(scale);
    vektest::WriteFile(out, bytes);
  }
  return out;
}

struct Reader {
  MkvFileReader* r = nullptr;
  explicit Reader(const std::string& path) {
    EXPECT_EQ(MkvFileReaderOpen(&r, path.c_str(), nullptr, 0, 0), QUOR_OK);
    EXPECT_EQ(MkvFileReaderSelectTitle(r, 0), QUOR_OK);
    EXPECT_EQ(MkvFileReaderSetStreamActive(r, L1_BLOCK_VIDEO, 0, 1), QUOR_OK);
  }
  ~Reader() { MkvFileReaderClose(r); }
  // The next block: its time and key flag.
  bool Next(int64_t* time, bool* key) {
    L1Block b{};
    b.data = buffer.data();
    b.bufferSize = static_cast<uint32_t>(buffer.size());
    int type = 0, stream = 0;
    if (MkvFileReaderReadNextBlock(r, &type, &stream, &b) != QUOR_OK) return false;
    *time = b.time;
    *key = (b.flags & L1_BLOCK_FLAG_KEYFRAME) != 0;
    return true;
  }
  std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 20);
};

// At the writer's TimecodeScale and at twice it (the Timecode rebase and every time of the
// file in ticks of 2 ms).
void CheckPreviousSyncAndSeek(const std::string& path) {
  ASSERT_NE(vektest::Run({"mkvinfo", "-v", path}).out.find("ReferenceFrame"), std::string::npos)
      << "the writer's trick track carries ReferenceFrames";
  std::vector<Packet> packets = VideoPackets(path);
  std::vector<int64_t> keys;
  for (const Packet& p : packets)
    if (p.key) keys.push_back(p.time);
  std::sort(keys.begin(), keys.end());
  ASSERT_GE(keys.size(), 3u);
  std::vector<int64_t> decodeOrder;
  for (const Packet& p : packets) decodeOrder.push_back(p.time);

  Reader rd(path);
  MkvClusterReader* c = rd.r->clusters;
  // Read up to the third key frame: its ReferenceFrame names the second.
  int64_t t = 0;
  bool key = false;
  size_t seen = 0;
  while (rd.Next(&t, &key) && !(key && t == keys[2])) ++seen;
  ASSERT_EQ(t, keys[2]);
  EXPECT_EQ(static_cast<int64_t>(c->referenceFrameTime), keys[1]);
  EXPECT_EQ(c->referenceOffsetSeen, 1u);

  struct Step {
    int64_t query;
    int64_t answer;
  };
  // Just before the key frame read, then just after the first one (the walk takes a step
  // back along the ReferenceFrames).
  for (const Step& s : {Step{keys[2] - 1, keys[1]}, Step{keys[0] + 1, keys[0]}}) {
    SCOPED_TRACE(s.query);
    L1QueryValue v{};
    v.value.i64 = s.query;
    ASSERT_EQ(MkvFileReaderPrevSyncTime(rd.r, &v), QUOR_OK);
    EXPECT_EQ(v.value.i64, s.answer);
    EXPECT_EQ(static_cast<int64_t>(c->referenceFrameTime), s.answer) << "the trick step ran";
    // The seek to that time goes to the key frame's group, with the Timecode rebased on it.
    int64_t at = s.answer;
    ASSERT_EQ(MkvFileReaderSetPosition(rd.r, L1_BLOCK_VIDEO, 0, &at), QUOR_OK);
    EXPECT_EQ(at, s.answer);
    EXPECT_EQ(c->timecodeRebasePending, 1u);
    ASSERT_TRUE(rd.Next(&t, &key));
    EXPECT_EQ(t, s.answer);
    EXPECT_TRUE(key);
    EXPECT_EQ(c->timecodeRebasePending, 0u);
    // The pictures behind it come at ffprobe's times, in the file's order.
    const auto from = std::find(decodeOrder.begin(), decodeOrder.end(), s.answer);
    ASSERT_NE(from, decodeOrder.end());
    for (auto it = from + 1; it != decodeOrder.end() && it != from + 12; ++it) {
      ASSERT_TRUE(rd.Next(&t, &key));
      EXPECT_EQ(t, *it);
    }
    // Read on to the third key frame again for the next step.
    while (!(key && t == keys[2]) && rd.Next(&t, &key)) {
    }
  }
  // Two previous-sync queries without a block read between them: the second is answered by
  // the seek index.
  L1QueryValue v{};
  v.value.i64 = keys[2] - 1;
  ASSERT_EQ(MkvFileReaderPrevSyncTime(rd.r, &v), QUOR_OK);
  const uint64_t walked = c->referenceFrameTime;
  v.value.i64 = keys[1] + 1;
  ASSERT_EQ(MkvFileReaderPrevSyncTime(rd.r, &v), QUOR_OK);
  EXPECT_EQ(v.value.i64, keys[1]);
  EXPECT_EQ(c->referenceFrameTime, walked) << "no trick step for the second query";
}

TEST(TrickTrack, PreviousSyncAndSeekFollowTheReferenceFrames) {
  if (!vektest::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
  for (uint32_t scale : {1000000u, 2000000u}) {
    SCOPED_TRACE(scale);
    const std::string path = WriteTrickFile(scale);
    if (path.empty()) GTEST_SKIP() << "fixture not made";
    CheckPreviousSyncAndSeek(path);
    if (HasFatalFailure()) return;
  }
}

// A ReferenceFrame group that cannot be read (the position names no BlockGroup, lies inside
// one, or past the end of the file): the previous-sync step leaves the answer to the seek
// index, and the seek to that answer reads on from its key frame.
TEST(TrickTrack, AnUnreadableReferenceFrameGroupLeavesTheAnswerToTheIndex) {
  if (!vektest::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
  const std::string path = WriteTrickFile();
  if (path.empty()) GTEST_SKIP() << "fixture not made";
  std::vector<int64_t> keys;
  for (const Packet& p : VideoPackets(path))
    if (p.key) keys.push_back(p.time);
  std::sort(keys.begin(), keys.end());
  ASSERT_GE(keys.size(), 3u);
  const uint64_t size = vektest::ReadFile(path).size();
  for (int where = 0; where < 3; ++where) {
    SCOPED_TRACE(where);
    Reader rd(path);
    MkvClusterReader* c = rd.r->clusters;
    int64_t t = 0;
    bool key = false;
    while (rd.Next(&t, &key) && !(key && t == keys[2])) {
    }
    ASSERT_EQ(t, keys[2]);
    ASSERT_EQ(static_cast<int64_t>(c->referenceFrameTime), keys[1]);
    const uint64_t group = c->referenceFramePosition;
    ASSERT_NE(group, 0u);
    const uint64_t bad[] = {4, group + 1, size + 100};  // in the EBML header, inside, past the end
    c->referenceFramePosition = bad[where];
    // Before the key frame the ReferenceFrame named: the walk would read that group.
    L1QueryValue v{};
    v.value.i64 = keys[0] + 1;
    ASSERT_EQ(MkvFileReaderPrevSyncTime(rd.r, &v), QUOR_OK);
    EXPECT_EQ(v.value.i64, keys[0]) << "the index's answer";
    EXPECT_EQ(static_cast<int64_t>(c->referenceFrameTime), keys[1]) << "no trick step taken";
    int64_t at = v.value.i64;
    ASSERT_EQ(MkvFileReaderSetPosition(rd.r, L1_BLOCK_VIDEO, 0, &at), QUOR_OK);
    EXPECT_EQ(at, keys[0]);
    ASSERT_TRUE(rd.Next(&t, &key));
    EXPECT_EQ(t, keys[0]);
    EXPECT_TRUE(key);
  }
}

// A trick track without DefaultDuration: the next-sync step has no frame length to count
// with and leaves the query to the seek index (not a division by zero).
TEST(TrickTrack, NextSyncWithoutDefaultDurationAsksTheIndex) {
  const Bytes video = TrackEntry(1, 9, 1, "V_MS/VFW/FOURCC",
                                 Cat({UInt(0xC7, 4242), El(0xE0, Cat({UInt(0xB0, 16),
                                                                      UInt(0xBA, 16)}))}));
  Bytes clusters;
  for (uint64_t tc = 0; tc < 4000; tc += 1000) {
    const Bytes group = El(0xA0, El(0xA1, Bytes{0x81, 0, 0, 0x00, 1, 2, 3}));
    clusters = Cat({clusters, El(0x1F43B675, Cat({UInt(0xE7, tc), group}))});
  }
  const Bytes file = Cat({EbmlHeader(), El(0x18538067, Cat({Info(), El(0x1654AE6B, video),
                                                            clusters}))});
  const std::string path = vektest::ScratchDir() + "/trick-no-duration.mkv";
  vektest::WriteFile(path, file);
  Reader rd(path);
  MkvTrack* track = MkvTitleTrackOfType(rd.r->document, L1_BLOCK_VIDEO, 0);
  ASSERT_NE(track, nullptr);
  ASSERT_EQ(track->linkRole, 1u);
  ASSERT_EQ(track->defaultDuration, 0u);
  int64_t at = 10000000;
  ASSERT_EQ(MkvFileReaderSetPosition(rd.r, L1_BLOCK_VIDEO, 0, &at), QUOR_OK);
  EXPECT_EQ(at, 10000000);
  ASSERT_NE(track->read.savedPosition, 0u);
  L1QueryValue v{};
  v.value.i64 = 15000000;
  ASSERT_EQ(MkvFileReaderNextSyncTime(rd.r, &v), QUOR_OK);
  EXPECT_EQ(v.value.i64, 20000000) << "the next Cluster's key frame, found by the scan";
}

}  // namespace

namespace {

// A seek while the frames of a laced audio block are pending, to a time whose Cluster holds
// that block: the lace is kept (its track's state saved) and reading goes on with its
// remaining frames, after the track's blocks up to it are passed over; no frame comes twice
// and none is left out.
TEST(PendingLace, KeptAcrossASeekIntoItsCluster) {
  if (!vektest::HaveTool("ffprobe") || !vektest::HaveTool("mkvmerge"))
    GTEST_SKIP() << "ffprobe or mkvmerge not installed";
  const std::string video = vektest::FixturePath("h264-high-320x240-25p.h264");
  const std::string audio = vektest::FixturePath("ac3-stereo-48k-192k.ac3");
  if (!vektest::FileExists(video) || !vektest::FileExists(audio)) GTEST_SKIP() << "no fixtures";
  const std::string path = vektest::ScratchDir() + "/laced.mkv";
  const vektest::RunResult made = vektest::Run({"mkvmerge", "-q", "-o", path, video, audio});
  ASSERT_TRUE(made.exit_code == 0 || made.exit_code == 1) << made.err;
  // ffprobe's audio packet times, in order.
  const auto r = vektest::Run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                               "packet=pts", "-of", "csv=p=0", path});
  std::vector<int64_t> want;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) want.push_back(std::stoll(line) * 10000);
  ASSERT_GT(want.size(), 40u);

  MkvFileReader* f = nullptr;
  ASSERT_EQ(MkvFileReaderOpen(&f, path.c_str(), nullptr, 0, 0), QUOR_OK);
  L1QueryValue delace{};
  delace.value.u32 = 1;
  ASSERT_EQ(MkvFileReaderSetInfo(f, VEK_QID_DELACE_BLOCKS, &delace, 0), QUOR_OK);
  ASSERT_EQ(MkvFileReaderSelectTitle(f, 0), QUOR_OK);
  ASSERT_EQ(MkvFileReaderSetStreamActive(f, L1_BLOCK_VIDEO, 0, 1), QUOR_OK);
  ASSERT_EQ(MkvFileReaderSetStreamActive(f, L1_BLOCK_AUDIO, 0, 1), QUOR_OK);
  MkvClusterReader* c = f->clusters;
  std::vector<uint8_t> buffer(1 << 20);
  std::vector<int64_t> got;
  auto next = [&](int* type) {
    L1Block b{};
    b.data = buffer.data();
    b.bufferSize = static_cast<uint32_t>(buffer.size());
    int stream = 0;
    const QuorError rc = MkvFileReaderReadNextBlock(f, type, &stream, &b);
    if (rc == QUOR_OK && *type == L1_BLOCK_AUDIO) got.push_back(b.time);
    return rc;
  };
  // Into the file, up to an audio frame with more of its lace pending.
  int type = 0;
  while (next(&type) == QUOR_OK)
    if (type == L1_BLOCK_AUDIO && got.size() > 20 && c->laceMode == MKV_LACE_PENDING) break;
  ASSERT_EQ(c->laceMode, MKV_LACE_PENDING);
  int64_t at = got.back();
  ASSERT_EQ(MkvFileReaderSetPosition(f, L1_BLOCK_AUDIO, 0, &at), QUOR_OK);
  ASSERT_NE(c->savedLaceState, nullptr) << "the seek lands in the Cluster of the pending lace";
  while (next(&type) == QUOR_OK) {
  }
  EXPECT_EQ(got, want) << "every audio frame once, in order";
  MkvFileReaderClose(f);
}

}  // namespace

namespace {

// An audio packet of the file as ffmpeg reads it: time (100 ns), the position of its block,
// its bytes.
struct AudioPacket {
  int64_t time;
  uint64_t pos;
  std::vector<uint8_t> data;
  bool operator==(const AudioPacket& o) const { return time == o.time && data == o.data; }
};
std::vector<AudioPacket> AudioPackets(const std::string& path) {
  const auto r = vektest::Run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                               "packet=pts,size,pos", "-of", "csv=p=0", path});
  const std::string raw = vektest::ScratchDir() + "/audio.raw";
  const auto x = vektest::Ffmpeg({"-i", path, "-map", "0:a:0", "-c", "copy", "-f", "data", raw});
  EXPECT_EQ(x.exit_code, 0) << x.err;
  const std::vector<uint8_t> bytes = vektest::ReadFile(raw);
  std::vector<AudioPacket> out;
  std::istringstream in(r.out);
  std::string line;
  size_t at = 0;
  while (std::getline(in, line)) {
    int64_t pts = 0;
    size_t size = 0;
    unsigned long long pos = 0;
    if (std::sscanf(line.c_str(), "%lld,%zu,%llu", reinterpret_cast<long long*>(&pts), &size,
                    &pos) != 3 || at + size > bytes.size())
      break;
    out.push_back({pts * 10000, pos, {bytes.begin() + at, bytes.begin() + at + size}});
    at += size;
  }
  EXPECT_EQ(at, bytes.size());
  return out;
}

// A reader of the file with both tracks active and laces delivered frame by frame.
struct TwoTracks {
  MkvFileReader* f = nullptr;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 20);
  explicit TwoTracks(const std::string& path) {
    EXPECT_EQ(MkvFileReaderOpen(&f, path.c_str(), nullptr, 0, 0), QUOR_OK);
    L1QueryValue delace{};
    delace.value.u32 = 1;
    EXPECT_EQ(MkvFileReaderSetInfo(f, VEK_QID_DELACE_BLOCKS, &delace, 0), QUOR_OK);
    EXPECT_EQ(MkvFileReaderSelectTitle(f, 0), QUOR_OK);
    EXPECT_EQ(MkvFileReaderSetStreamActive(f, L1_BLOCK_VIDEO, 0, 1), QUOR_OK);
    EXPECT_EQ(MkvFileReaderSetStreamActive(f, L1_BLOCK_AUDIO, 0, 1), QUOR_OK);
  }
  ~TwoTracks() { MkvFileReaderClose(f); }
  // The next block; an audio frame is added to `audio`.
  bool Next(int* type, int64_t* time, bool* key, std::vector<AudioPacket>* audio) {
    L1Block b{};
    b.data = buffer.data();
    b.bufferSize = static_cast<uint32_t>(buffer.size());
    int stream = 0;
    if (MkvFileReaderReadNextBlock(f, type, &stream, &b) != QUOR_OK) return false;
    *time = b.time;
    *key = (b.flags & L1_BLOCK_FLAG_KEYFRAME) != 0;
    if (*type == L1_BLOCK_AUDIO) audio->push_back({b.time, 0, {b.data, b.data + b.size}});
    return true;
  }
};

// The packets of blocks from `pos` on, in file order.
std::vector<AudioPacket> From(const std::vector<AudioPacket>& all, uint64_t pos) {
  std::vector<AudioPacket> out;
  for (const AudioPacket& p : all)
    if (p.pos >= pos) out.push_back(p);
  return out;
}

// The audio frames read are the file's from the block at `pos` on, each at its time.
void ExpectAudioFrom(const std::vector<AudioPacket>& got, const std::vector<AudioPacket>& all,
                     uint64_t pos) {
  const std::vector<AudioPacket> want = From(all, pos);
  ASSERT_FALSE(want.empty());
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].time, want[i].time) << "frame " << i;
    EXPECT_TRUE(got[i].data == want[i].data) << "frame " << i;
  }
}

// mkvmerge's file of the H.264 and AC-3 fixtures (it laces the audio) and its audio packets;
// false when a tool or a fixture is missing.
bool MkvmergePair(std::string* path, std::vector<AudioPacket>* all) {
  if (!vektest::HaveTool("ffprobe") || !vektest::HaveTool("mkvmerge")) return false;
  const std::string video = vektest::FixturePath("h264-high-320x240-25p.h264");
  const std::string audio = vektest::FixturePath("ac3-stereo-48k-192k.ac3");
  if (!vektest::FileExists(video) || !vektest::FileExists(audio)) return false;
  *path = vektest::ScratchDir() + "/pair.mkv";
  const vektest::RunResult made = vektest::Run({"mkvmerge", "-q", "-o", *path, video, audio});
  EXPECT_TRUE(made.exit_code == 0 || made.exit_code == 1) << made.err;
  *all = AudioPackets(*path);
  EXPECT_GT(all->size(), 100u);
  return true;
}

// A seek to the key frame that a trick track's ReferenceFrame named, made while an audio
// lace is pending: reading goes on at that key frame's group, and the audio frames that follow
// are those of the file from there on, as ffmpeg reads them: no frame of the pending lace
// comes first.
TEST(PendingLace, DroppedByASeekAlongTheReferenceFrames) {
  if (!vektest::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(audio, "ac3-stereo-48k-192k.ac3");
  std::vector<mkvtest::Frame> vf, af;
  std::vector<uint8_t> avcc;
  uint32_t rate = 0, channels = 0;
  std::string error;
  ASSERT_TRUE(LoadOwnFrames(video, audio, &vf, &af, &avcc, &rate, &channels, &error)) << error;
  std::vector<mkvtest::Stream> streams(2);
  streams[0].kind = L1_BLOCK_VIDEO;
  streams[0].frames = vf;
  streams[1].kind = L1_BLOCK_AUDIO;
  streams[1].frames = af;
  const std::string path = vektest::ScratchDir() + "/trick-laced.mkv";
  ASSERT_EQ(WriteOwnMkv(path, &streams, avcc, rate, channels, MKV_LACING_XIPH, false, true), "");
  const std::vector<AudioPacket> all = AudioPackets(path);
  ASSERT_GT(all.size(), 100u);
  std::vector<int64_t> keys;
  for (const Packet& p : VideoPackets(path))
    if (p.key) keys.push_back(p.time);
  std::sort(keys.begin(), keys.end());
  ASSERT_GE(keys.size(), 3u);

  TwoTracks rd(path);
  MkvClusterReader* c = rd.f->clusters;
  std::vector<AudioPacket> got;
  int type = 0;
  int64_t t = 0;
  bool key = false;
  // Up to the third key frame (its ReferenceFrame names the second), then on to an audio
  // frame with more of its lace pending.
  while (rd.Next(&type, &t, &key, &got) && !(type == L1_BLOCK_VIDEO && key && t == keys[2])) {
  }
  ASSERT_EQ(t, keys[2]);
  while (rd.Next(&type, &t, &key, &got) &&
         !(type == L1_BLOCK_AUDIO && c->laceMode == MKV_LACE_PENDING)) {
  }
  ASSERT_EQ(c->laceMode, MKV_LACE_PENDING);
  ASSERT_EQ(static_cast<int64_t>(c->referenceFrameTime), keys[1]);
  const uint64_t group = c->referenceFramePosition;
  int64_t at = keys[1];
  ASSERT_EQ(MkvFileReaderSetPosition(rd.f, L1_BLOCK_VIDEO, 0, &at), QUOR_OK);
  EXPECT_EQ(at, keys[1]);
  got.clear();
  ASSERT_TRUE(rd.Next(&type, &t, &key, &got));
  EXPECT_EQ(type, L1_BLOCK_VIDEO);
  EXPECT_EQ(t, keys[1]);
  EXPECT_TRUE(key);
  while (rd.Next(&type, &t, &key, &got)) {
  }
  ExpectAudioFrom(got, all, group);
}

// A seek while an audio lace is pending, to a time whose Cluster does not hold that block
// (later or earlier in the file): the lace is dropped, and the audio frames read are those of
// the file from the seek's position on, as ffmpeg reads them.
TEST(PendingLace, DroppedByASeekOutsideItsCluster) {
  std::string path;
  std::vector<AudioPacket> all;
  if (!MkvmergePair(&path, &all)) GTEST_SKIP() << "ffprobe, mkvmerge or a fixture missing";
  ASSERT_FALSE(HasFailure());
  for (int64_t target : {int64_t{60000000}, int64_t{0}}) {
    SCOPED_TRACE(target);
    TwoTracks rd(path);
    MkvClusterReader* c = rd.f->clusters;
    std::vector<AudioPacket> got;
    int type = 0;
    int64_t t = 0;
    bool key = false;
    // Into the file (past its first Cluster), up to an audio frame with more of its lace
    // pending.
    while (rd.Next(&type, &t, &key, &got) &&
           !(type == L1_BLOCK_AUDIO && t > 30000000 && c->laceMode == MKV_LACE_PENDING)) {
    }
    ASSERT_EQ(c->laceMode, MKV_LACE_PENDING);
    const int64_t pending = t;
    int64_t at = target;
    ASSERT_EQ(MkvFileReaderSetPosition(rd.f, L1_BLOCK_AUDIO, 0, &at), QUOR_OK);
    EXPECT_EQ(c->savedLaceState, nullptr) << "the lace is dropped";
    const uint64_t from = c->readPosition;
    got.clear();
    while (rd.Next(&type, &t, &key, &got)) {
    }
    ASSERT_FALSE(got.empty());
    EXPECT_NE(got.front().time, pending);
    ExpectAudioFrom(got, all, from);
  }
}

// A seek by one track resets where every track reads: after a seek by the audio track, a
// seek back by the video track gives every audio frame of the file from its position on, as
// ffmpeg reads them, none passed over as if delivered before.
TEST(SetPosition, ASeekByOneTrackMovesEveryTrack) {
  std::string path;
  std::vector<AudioPacket> all;
  if (!MkvmergePair(&path, &all)) GTEST_SKIP() << "ffprobe, mkvmerge or a fixture missing";
  ASSERT_FALSE(HasFailure());

  TwoTracks rd(path);
  MkvClusterReader* c = rd.f->clusters;
  std::vector<AudioPacket> got;
  int type = 0;
  int64_t t = 0;
  bool key = false;
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(rd.Next(&type, &t, &key, &got));
  int64_t later = 60000000;  // 6 s
  ASSERT_EQ(MkvFileReaderSetPosition(rd.f, L1_BLOCK_AUDIO, 0, &later), QUOR_OK);
  const uint64_t first = c->readPosition;
  int64_t earlier = 10000000;  // 1 s
  ASSERT_EQ(MkvFileReaderSetPosition(rd.f, L1_BLOCK_VIDEO, 0, &earlier), QUOR_OK);
  const uint64_t second = c->readPosition;
  ASSERT_LT(second, first) << "the second seek goes back";
  ASSERT_GT(From(all, second).size(), From(all, first).size() + 20) << "audio lies between";
  got.clear();
  while (rd.Next(&type, &t, &key, &got)) {
  }
  ExpectAudioFrom(got, all, second);
}

}  // namespace
