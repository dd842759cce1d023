// AVI 2.0 output with small segment limits set through the writer's query ids: several AVIX
// segments with OpenDML super and standard indexes, read back whole and sought near the end.
// And the AVI writers under failures: inputs that never identify, a disk that fills up.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/l2_api.h"
#include "framework/query_ids.h"
#include "mux/mux_instance.h"
#include "tests/avi/riff_walk.h"
#include "tests/mux/e2e/avi_checks.h"
#include "tests/mux/e2e/mux_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace vektest {
namespace {

using avitest::Chunk;
using avitest::Find;
using avitest::Inside;
using avitest::Walk;

// A file that is one RIFF list filling it exactly, with a movi list: the list's contents and
// its movi list.
void OneRiffWithMovi(const std::vector<uint8_t>& b, std::vector<Chunk>* in, Chunk* movi) {
  const std::vector<Chunk> top = Walk(b, 0, b.size());
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].size + 8, b.size());
  *in = Inside(b, top[0]);
  const auto found = Find(*in, "LIST", "movi");
  ASSERT_NE(found, nullptr);
  *movi = *found;
}

// File mode with writer settings given after the output is opened.
MuxRun MuxWithSettings(const std::string& out, const std::vector<MuxInput>& inputs, uint32_t module,
                       const std::vector<std::pair<uint32_t, uint32_t>>& set) {
  MuxRun r;
  vek_m_settings settings;
  std::memset(&settings, 0, sizeof settings);
  settings.module = module;
  vek_mux_instance* m = vekMuxNewEx(HostLookup, &r.log, &settings);
  if (m == nullptr) return r;
  r.init = vekMuxInitFile(m, nullptr, out.c_str());
  for (const auto& [qid, n] : set) {
    L1QueryValue v{};
    v.valueType = VekQidType(qid);
    v.value.u32 = n;
    EXPECT_EQ(L2SetInfo(m->container, qid, &v, 0, 0), QUOR_OK);
  }
  for (const MuxInput& in : inputs) {
    vek_stream_settings s;
    std::memset(&s, 0, sizeof s);
    s.head.stream_type = in.stream_type;
    r.add.push_back(vekMuxAddFile(m, &s, in.path.c_str()));
  }
  r.mux = vekMuxFileMux(m);
  r.done = vekMuxDone(m, 0);
  vekMuxFree(m);
  return r;
}

TEST(AviSegments, SmallRiffLimitGivesAvixSegmentsThatReadBackWhole) {
  VEK_REQUIRE_FIXTURE(video, "mpeg4-asp-bframes-320x240-25p.m4v");
  VEK_REQUIRE_FIXTURE(audio, "ac3-stereo-48k-192k.ac3");
  const std::vector<MuxInput> inputs = {{video}, {audio}};
  const std::string out = ScratchDir() + "/segments.avi";
  const MuxRun r = MuxWithSettings(out, inputs, VEK_MODULE_AVI2,
                                   {{VEK_QID_SET_AVI_RIFF_SIZE, 128 * 1024},
                                    {VEK_QID_SET_AVIX_STEP_SIZE, 128 * 1024},
                                    {VEK_QID_SET_STD_INDEX_NUM_ENTRIES, 40}});
  ASSERT_EQ(r.mux, 0) << r.log.All();
  ASSERT_EQ(r.done, 0) << r.log.All();
  CheckAviOutput(out, inputs, {"mpeg4", "ac3"});

  const std::vector<uint8_t> b = ReadFile(out);
  const std::vector<Chunk> top = Walk(b, 0, b.size());
  ASSERT_GE(top.size(), 4u);
  EXPECT_EQ(top[0].type, "AVI ");
  uint64_t total = 0;
  for (size_t i = 0; i < top.size(); ++i) {
    if (i > 0) {
      EXPECT_EQ(top[i].type, "AVIX");
    }
    total += top[i].size + 8;
  }
  EXPECT_EQ(total, b.size());
  // Each strl ends with a super index listing several ix## chunks; they lie in movi lists.
  const std::vector<Chunk> hdrl = Inside(b, *Find(Inside(b, top[0]), "LIST", "hdrl"));
  int streams = 0;
  for (const Chunk& strl : hdrl) {
    if (strl.type != "strl") continue;
    const auto indx = Find(Inside(b, strl), "indx");
    ASSERT_NE(indx, nullptr);
    const uint32_t n = avitest::Le32(b, indx->pos + 12);
    EXPECT_GE(n, 3u);
    for (uint32_t e = 0; e < n; ++e) {
      const uint64_t at = avitest::Le64(b, indx->pos + 32 + 16 * e);
      EXPECT_EQ(avitest::Fcc(b, at).substr(0, 2), "ix");
    }
    ++streams;
  }
  EXPECT_EQ(streams, 2);
  // Seeking near the end decodes.
  RunResult seek = Ffmpeg({"-ss", "4.6", "-i", out, "-map", "0:0", "-f", "framemd5", "-"});
  EXPECT_EQ(seek.exit_code, 0) << seek.err;
  EXPECT_EQ(seek.err, "");
  EXPECT_NE(seek.out.find("0,"), std::string::npos);
  if (HaveTool("mediainfo")) {
    RunResult mi = vektest::Run({"mediainfo", out});
    EXPECT_NE(mi.out.find("OpenDML"), std::string::npos) << mi.out;
  }
}

// An input that ends before its codec is identified: the muxer fails with a message, and
// nothing half-written remains as a broken AVI.
TEST(AviFailures, InputThatNeverIdentifies) {
  VEK_REQUIRE_FIXTURE(audio, "ac3-stereo-48k-192k.ac3");
  const std::string junk = ScratchDir() + "/junk.m4v";
  WriteFile(junk, std::vector<uint8_t>{0x00, 0x00, 0x01, 0xB0, 0x01});
  for (uint32_t module : {uint32_t{VEK_MODULE_AVI1}, uint32_t{VEK_MODULE_AVI2}}) {
    const std::string out = ScratchDir() + "/never.avi";
    const MuxRun r = MuxFiles(out, {{junk, 4}, {audio}}, module);
    EXPECT_NE(r.mux, 0) << r.log.All();
    EXPECT_FALSE(r.log.errors.empty());
    // What was written is a closed RIFF: sizes patched, a movi list and an index.
    const std::vector<uint8_t> b = FileExists(out) ? ReadFile(out) : std::vector<uint8_t>{};
    if (!b.empty()) {
      const std::vector<Chunk> top = Walk(b, 0, b.size());
      ASSERT_EQ(top.size(), 1u);
      EXPECT_EQ(top[0].size + 8, b.size());
      const std::vector<Chunk> in = Inside(b, top[0]);
      EXPECT_NE(Find(in, "LIST", "hdrl"), nullptr);
      EXPECT_NE(Find(in, "LIST", "movi"), nullptr);
      if (module == VEK_MODULE_AVI1) {
        EXPECT_NE(Find(in, "idx1"), nullptr);
      }
    }
  }
}

// AVI 1.0 states its sizes in 32 bits. With the writer's limit lowered, the muxer warns from
// half of it, stops before it with an error naming the file and AVI 2.0, and the file written
// so far is whole: its sizes are right, and every frame in it decodes as the input's frame.
// The limits fall at different places of the video's picture groups: the file ends before a
// picture that is shown after all before it, never between a picture and the B pictures that
// come after it in the file and are shown before it.
TEST(AviFailures, Avi1StopsBeforeItsSizeLimit) {
  VEK_REQUIRE_FIXTURE(video, "mpeg4-interlaced-720x576-25i.m4v");
  // Audio of one frame per chunk, so that the file ends on a whole frame of each stream.
  VEK_REQUIRE_FIXTURE(audio, "aac-lc-stereo-48k.aac");
  for (const uint32_t limit : {300000u, 333000u, 366000u, 400000u, 433000u, 466000u}) {
    SCOPED_TRACE(limit);
    const std::string out = ScratchDir() + "/limit.avi";
    const MuxRun r = MuxWithSettings(out, {{video}, {audio}}, VEK_MODULE_AVI1,
                                     {{VEK_QID_SET_AVI_RIFF_SIZE, limit}});
    EXPECT_NE(r.mux, 0) << r.log.All();
    ASSERT_EQ(r.log.errors.size(), 1u) << r.log.All();
    EXPECT_NE(r.log.errors[0].find("'" + out + "'"), std::string::npos) << r.log.errors[0];
    EXPECT_NE(r.log.errors[0].find("--format avi2"), std::string::npos) << r.log.errors[0];
    ASSERT_EQ(r.log.warnings.size(), 1u) << r.log.All();
    EXPECT_NE(r.log.warnings[0].find("many players"), std::string::npos) << r.log.warnings[0];
    const std::vector<uint8_t> b = ReadFile(out);
    EXPECT_LE(b.size(), limit + 8u);
    // It stops at the limit, not long before: at the last picture the file can end before, at
    // most one picture group (a picture and the B pictures shown before it, here up to an I
    // picture's) short of it.
    EXPECT_GT(b.size(), limit - 100000u);
    std::vector<Chunk> in;
    Chunk movi;
    ASSERT_NO_FATAL_FAILURE(OneRiffWithMovi(b, &in, &movi));
    const auto idx1 = Find(in, "idx1");
    ASSERT_NE(idx1, nullptr);
    EXPECT_EQ(idx1->size / 16, Inside(b, movi).size());
    EXPECT_EQ(DecodeErrors(out), "");
    const std::vector<std::string> want = FrameHashes(video, "0:0");
    const std::vector<std::string> got = FrameHashes(out, "0:0");
    ASSERT_GT(got.size(), 0u);
    ASSERT_LT(got.size(), want.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
    const std::vector<std::string> want_audio = FrameHashes(audio, "0:0");
    const std::vector<std::string> got_audio = FrameHashes(out, "0:1");
    ASSERT_GT(got_audio.size(), 0u);
    ASSERT_LT(got_audio.size(), want_audio.size());
    EXPECT_TRUE(std::equal(got_audio.begin(), got_audio.end(), want_audio.begin()));
  }
}

// AVI 2.0 with room for 8 index chunks of 10 entries per stream: the writer stops before
// a stream's super index is used up, with an error naming the limit, and the file is whole:
// every segment closed, every chunk indexed, every frame decoding as the input's.
TEST(AviFailures, Avi2StopsBeforeItsIndexIsFull) {
  VEK_REQUIRE_FIXTURE(video, "mpeg4-interlaced-720x576-25i.m4v");
  VEK_REQUIRE_FIXTURE(audio, "aac-lc-stereo-48k.aac");
  const std::string out = ScratchDir() + "/index-full.avi";
  const MuxRun r = MuxWithSettings(out, {{video}, {audio}}, VEK_MODULE_AVI2,
                                   {{VEK_QID_SET_SUPER_INDEX_NUM_ENTRIES, 8},
                                    {VEK_QID_SET_STD_INDEX_NUM_ENTRIES, 10},
                                    {VEK_QID_SET_AVI_RIFF_SIZE, 60000},
                                    {VEK_QID_SET_AVIX_STEP_SIZE, 60000}});
  EXPECT_NE(r.mux, 0) << r.log.All();
  ASSERT_EQ(r.log.errors.size(), 1u) << r.log.All();
  EXPECT_NE(r.log.errors[0].find("at most 8 index chunks"), std::string::npos) << r.log.errors[0];
  const std::vector<uint8_t> b = ReadFile(out);
  const std::vector<Chunk> top = Walk(b, 0, b.size());
  ASSERT_GE(top.size(), 2u);
  uint64_t end = 0;
  for (const Chunk& f : top) end = std::max<uint64_t>(end, f.pos + 8 + f.size);
  EXPECT_EQ(end, b.size());
  EXPECT_EQ(DecodeErrors(out), "");
  // What is written is an exact start of the input: the decoded pictures are the input's first
  // N, and they span as long as those N do.
  const DecodedFrames want = FrameMd5(video, "0:0");
  const DecodedFrames got = FrameMd5(out, "0:0");
  ASSERT_TRUE(want.ok && got.ok);
  const size_t n = got.frames.size();
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, want.frames.size());
  for (size_t i = 0; i < n; ++i)
    EXPECT_EQ(got.frames[i].hash, want.frames[i].hash) << "picture " << i << " of " << n;
  auto span = [](const DecodedFrames& d, size_t count) {
    int64_t end = d.frames[0].pts;
    for (size_t i = 0; i < count; ++i) end = std::max(end, d.frames[i].pts + d.frames[i].duration);
    return static_cast<double>(end - d.frames[0].pts) * d.time_base;
  };
  EXPECT_NEAR(span(got, n), span(want, n), 0.001);
  // The audio too is an exact start of the input's.
  const std::vector<std::string> want_audio = FrameHashes(audio, "0:0");
  const std::vector<std::string> got_audio = FrameHashes(out, "0:1");
  ASSERT_GT(got_audio.size(), 0u);
  ASSERT_LT(got_audio.size(), want_audio.size());
  for (size_t i = 0; i < got_audio.size(); ++i)
    EXPECT_EQ(got_audio[i], want_audio[i]) << "audio frame " << i << " of " << got_audio.size();
}

// An AVI file holds one title: a second one is refused when it is added, before anything is
// written, and no file is left behind.
TEST(AviFailures, SecondTitleIsRefusedUpFront) {
  for (uint32_t module : {uint32_t{VEK_MODULE_AVI1}, uint32_t{VEK_MODULE_AVI2}}) {
    SCOPED_TRACE(module);
    const std::string out = ScratchDir() + "/titles.avi";
    HostLog log;
    vek_m_settings settings;
    std::memset(&settings, 0, sizeof settings);
    settings.module = module;
    vek_mux_instance* m = vekMuxNewEx(HostLookup, &log, &settings);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(vekMuxInitFile(m, nullptr, out.c_str()), 0);
    EXPECT_EQ(vekMuxAddTitle(m, nullptr), 0) << log.All();
    EXPECT_EQ(vekMuxAddTitle(m, nullptr), -1);
    ASSERT_EQ(log.errors.size(), 1u) << log.All();
    EXPECT_NE(log.errors[0].find("An AVI file holds one title"), std::string::npos)
        << log.errors[0];
    EXPECT_EQ(vekMuxDone(m, 1), 0) << log.All();
    vekMuxFree(m);
    EXPECT_FALSE(FileExists(out));
  }
}

// A disk that fills up while the file is written (a small tmpfs): the muxer fails with the
// write error, and the file left behind is cut back to whole chunks and closed with patched
// headers and an index that lists exactly what stayed.
TEST(AviFailures, FullDiskLeavesAClosedFile) {
  VEK_REQUIRE_FIXTURE(video, "mpeg4-interlaced-720x576-25i.m4v");
  VEK_REQUIRE_FIXTURE(audio, "ac3-stereo-48k-192k.ac3");
  // Twice the video, so that the output outgrows the file layer's buffer while blocks are
  // still coming (the failure shows in a block write), and a smaller video-only-sized disk
  // where it shows when the title is finished.
  const std::string twice = ScratchDir() + "/twice.m4v";
  std::vector<uint8_t> v = ReadFile(video);
  std::vector<uint8_t> two = v;
  two.insert(two.end(), v.begin(), v.end());
  WriteFile(twice, two);
  struct Case {
    std::string video;
    const char* size;
  } cases[] = {{twice, "size=600k"}, {video, "size=400k"}};
  for (const Case& c : cases) {
    for (uint32_t module : {uint32_t{VEK_MODULE_AVI1}, uint32_t{VEK_MODULE_AVI2}}) {
      SCOPED_TRACE(std::string(c.size) + (module == VEK_MODULE_AVI1 ? " avi1" : " avi2"));
      const std::string disk = ScratchDir();
      if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, c.size) != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
      }
      const std::string out = disk + "/full.avi";
      const MuxRun r = MuxFiles(out, {{c.video}, {audio}}, module);
      EXPECT_EQ(r.mux == 0 && r.done == 0, false) << "a full disk reported as success";
      EXPECT_FALSE(r.log.errors.empty());
      const std::vector<uint8_t> b = ReadFile(out);
      ::umount(disk.c_str());
      ASSERT_GT(b.size(), 100000u);
      std::vector<Chunk> in;
      Chunk movi;
      ASSERT_NO_FATAL_FAILURE(OneRiffWithMovi(b, &in, &movi));
      const std::vector<Chunk> chunks = Inside(b, movi);
      size_t video_chunks = 0, indexed = 0;
      for (const Chunk& ch : chunks) {
        if (ch.id == "00dc") ++video_chunks;
        if (ch.id == "ix00") indexed += avitest::Le32(b, ch.pos + 12);
      }
      if (module == VEK_MODULE_AVI1) {
        const auto idx1 = Find(in, "idx1");
        ASSERT_NE(idx1, nullptr);
        EXPECT_EQ(idx1->size / 16, chunks.size());
      } else {
        EXPECT_EQ(indexed, video_chunks);
      }
      // The headers count what stayed; ffprobe reads every chunk that stayed.
      const std::vector<Chunk> hdrl = Inside(b, *Find(in, "LIST", "hdrl"));
      EXPECT_EQ(avitest::Le32(b, hdrl[0].pos + 8 + 16), video_chunks);
      const std::string kept = ScratchDir() + "/kept.avi";
      WriteFile(kept, b);
      EXPECT_EQ(Packets(kept, "v:0").count, video_chunks);
      nlohmann::json probe = Ffprobe(kept, {"-show_streams"});
      EXPECT_EQ(probe["streams"].size(), 2u);
    }
  }
}

}  // namespace
}  // namespace vektest
