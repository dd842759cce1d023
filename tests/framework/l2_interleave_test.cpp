// The interleaver through the queued write path, with a recording write module: the order,
// sizes and times of the blocks that reach the module, scenario by scenario.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/l2_api.h"
#include "framework/l2_title.h"
#include "framework/query_ids.h"
#include "l2_test_modules.h"

namespace {

using l2test::Blocks;
using l2test::Drive;
using l2test::RecordingModule;
using l2test::Runs;
using l2test::Source;
using l2test::WriteRecord;

constexpr int A = L1_BLOCK_AUDIO;
constexpr int V = L1_BLOCK_VIDEO;
constexpr int S = L1_BLOCK_SUBTITLE;
constexpr int64_t kFrame = 400000;  // 40 ms

// A block of the one byte at `byte`, one frame long.
L1Block OneByteFrame(uint8_t* byte) {
  L1Block block;
  std::memset(&block, 0, sizeof(block));
  block.data = byte;
  block.size = 1;
  block.duration = kFrame;
  return block;
}

struct StreamSpec {
  int kind;
  L1AudioFormat audio;  // used for audio streams
};

// A container on the recording module with one title holding the streams, started.
class Title {
 public:
  Title(RecordingModule& module, const std::vector<int>& kinds,
        const std::vector<L1AudioFormat>& audio = {}, bool askModule = true) {
    EXPECT_EQ(module.Register(), 0);
    EXPECT_EQ(L2CreateContainer(&h, module.entry.moduleId, "out.rec", nullptr), 0);
    EXPECT_EQ(L2AddTitle(h), 0);
    EXPECT_EQ(L2SetTitle(h, 0), 0);
    size_t a = 0;
    for (int kind : kinds) {
      if (kind == V) {
        L1VideoFormat f = l2test::VideoFormat();
        EXPECT_EQ(L2AddStream(h, V, &f), 0);
      } else if (kind == A) {
        L1AudioFormat f = a < audio.size() ? audio[a] : l2test::AudioFormat(16000);
        ++a;
        EXPECT_EQ(L2AddStream(h, A, &f), 0);
      } else {
        L1SubtitleFormat f = l2test::SubtitleFormat();
        EXPECT_EQ(L2AddStream(h, kind, &f), 0);
      }
    }
    EXPECT_EQ(L2InitContainer(h), 0);
    if (askModule) {
      EXPECT_EQ(L2InitTitle(h), 0);
    }
  }
  ~Title() {
    if (h != nullptr) {
      L2FinishTitle(h);
      L2CloseContainer(h);
    }
  }
  L2Title* interleaver() const { return h->titles[h->currentTitle]; }
  L2Container* h = nullptr;
};

// Every byte layer 2 accepted reached the module, in order, stream by stream.
void ExpectNothingLost(const RecordingModule& module, const std::vector<Source>& sources) {
  for (const auto& s : sources) {
    EXPECT_EQ(module.Bytes(s.kind, s.number), s.accepted)
        << "stream kind " << s.kind << " number " << s.number;
  }
}

std::string Describe(const WriteRecord& w) {
  return std::string(w.kind == A   ? "A"
                     : w.kind == V ? "V"
                                   : "S") +
         std::to_string(w.data.size()) + "@" + std::to_string(w.time) + "+" +
         std::to_string(w.duration);
}

std::vector<std::string> Describe(const std::vector<WriteRecord>& writes) {
  std::vector<std::string> out;
  for (const auto& w : writes) out.push_back(Describe(w));
  return out;
}

std::string W(const char* kind, uint32_t size, int64_t time, int64_t duration) {
  return std::string(kind) + std::to_string(size) + "@" + std::to_string(time) + "+" +
         std::to_string(duration);
}

// One video stream of 40 ms frames and one merged 16,000 B/s audio stream, M = 1: the first
// audio write carries 500 ms (8,000 bytes) once that much is queued; then one video frame
// alternates with 640 bytes (40 ms) of audio. The audio that outlasts the video follows it
// block by block, as it is fed.
TEST(L2Interleave, VideoWithMergedAudioPreloadsHalfASecondThenAlternates) {
  RecordingModule module;
  Title t(module, {V, A});
  std::vector<Source> sources = {{V, 0, Blocks(10, 1000, kFrame)},
                                 {A, 0, Blocks(100, 320, 200000)}};
  const auto r = Drive(t.h, sources);
  EXPECT_TRUE(r.failures.empty()) << r.failures[0];
  EXPECT_EQ(r.end, QUOR_ERR_EOF);

  std::vector<std::string> expected = {W("A", 8000, 0, 5000000)};
  for (int i = 0; i < 10; ++i) {
    expected.push_back(W("V", 1000, i * kFrame, kFrame));
    if (i < 9) expected.push_back(W("A", 640, 5000000 + i * kFrame, kFrame));
  }
  // 32,000 bytes fed, 13,760 written beside the video: 57 blocks of 320 remain.
  for (int i = 0; i < 57; ++i) expected.push_back(W("A", 320, 8600000 + i * 200000, 200000));
  EXPECT_EQ(Describe(module.writes), expected);
  ExpectNothingLost(module, sources);
}

struct Scenario {
  const char* name;
  std::vector<int> kinds;
  std::vector<L1AudioFormat> audio;
  std::function<void(RecordingModule&)> configureModule;
  std::function<void(L2Container*)> configureTitle;
  std::function<std::vector<Source>()> sources;
  std::string runs;  // expected kinds of the writes, as runs
  std::function<void(const RecordingModule&)> check;
};

void PrintTo(const Scenario& s, std::ostream* os) {
  *os << s.name;
}

class L2InterleaveScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(L2InterleaveScenario, WritesInTheExpectedOrderAndLosesNothing) {
  const Scenario& sc = GetParam();
  RecordingModule module;
  if (sc.configureModule) sc.configureModule(module);
  Title t(module, sc.kinds, sc.audio);
  if (sc.configureTitle) sc.configureTitle(t.h);
  std::vector<Source> sources = sc.sources();
  const auto r = Drive(t.h, sources);
  ASSERT_TRUE(r.failures.empty()) << r.failures[0];
  EXPECT_EQ(r.end, QUOR_ERR_EOF);
  if (!sc.runs.empty()) { EXPECT_EQ(Runs(module.writes), sc.runs); }
  ExpectNothingLost(module, sources);
  if (sc.check) sc.check(module);
}

void SetInterval(L2Container* h, int32_t m) {
  L1QueryValue v;
  std::memset(&v, 0, sizeof(v));
  v.valueType = 5;
  v.value.i32 = m;
  ASSERT_EQ(L2SetInfo(h, VEK_QID_INTERLEAVE_INTERVAL, &v, 0, 0), 0);
}

void SetAudioFixed(L2Container* h, int index) {
  L1QueryValue v;
  std::memset(&v, 0, sizeof(v));
  v.valueType = 1;
  v.value.u8 = 1;
  ASSERT_EQ(L2SetInfo(h, VEK_QID_INTERLEAVE_AUD_STREAM_FIXED, &v, index, 0), 0);
}

// AC-3-like audio: 768-byte frames of 32 ms at 24,000 B/s (192 kbit/s).
L1AudioFormat Ac3Like() {
  return l2test::AudioFormat(24000, 1536, WAVE_FORMAT_TAG_AC3);
}

std::vector<size_t> AudioSizes(const RecordingModule& m) {
  std::vector<size_t> out;
  for (const auto& w : m.writes) {
    if (w.kind == A) out.push_back(w.data.size());
  }
  return out;
}

const Scenario kScenarios[] = {
    {"InterleavingOffWritesEachStreamWholeInVisitingOrder",
     {V, A},
     {},
     nullptr,
     [](L2Container* h) { SetInterval(h, 0); },
     [] {
       return std::vector<Source>{{V, 0, Blocks(5, 1000, kFrame)}, {A, 0, Blocks(4, 640, kFrame)}};
     },
     // Without interleaving the muxer is asked for audio (first in visiting order) until it
     // ends, and each queued block is written at the next call.
     "A4 V5",
     nullptr},
    {"SubtitlesAreWrittenHalfASecondAheadOfTheVideo",
     {V, S},
     {},
     nullptr,
     nullptr,
     [] {
       std::vector<Source> s = {{V, 0, Blocks(50, 1000, kFrame)}, {S, 0, {}}};
       s[1].blocks = {{20, 0, 5000000}, {30, 10000000, 5000000}, {40, 20000000, 5000000}};
       return s;
     },
     // A subtitle at time t is written once the video written reaches past t - 500 ms, right
     // after that video frame: 0 s after frame 0, 1 s after frame 12 (0.52 s > 0.5 s), 2 s
     // after frame 37 (1.52 s > 1.5 s).
     "V1 S1 V12 S1 V25 S1 V12",
     nullptr},
    {"SeparateAudioIsWrittenInWholeFramesAndCarriesTheRemainder",
     {V, A},
     {Ac3Like()},
     nullptr,
     [](L2Container* h) { SetAudioFixed(h, 0); },
     [] {
       return std::vector<Source>{{V, 0, Blocks(8, 1000, kFrame)}, {A, 0, Blocks(60, 768, 320000)}};
     },
     // 16 frames (5.12 s for the 5 s due) first; then whole frames until each step's due
     // span is covered, the overshoot carried into the next step: 1, 2, 1, 1, 1, 2, 1. The 35
     // frames beyond the video's end follow it.
     "A16 V1 A1 V1 A2 V1 A1 V1 A1 V1 A1 V1 A2 V1 A1 V1 A35",
     [](const RecordingModule& m) {
       for (size_t size : AudioSizes(m)) EXPECT_EQ(size, 768u);
     }},
    {"MergedAudioIsCutAtTheByteCountOfEachStep",
     {V, A},
     {Ac3Like()},
     nullptr,
     nullptr,
     [] {
       return std::vector<Source>{{V, 0, Blocks(8, 1000, kFrame)}, {A, 0, Blocks(60, 768, 320000)}};
     },
     // 500 ms (12,000 bytes) first, then 960 bytes per 40 ms frame; the 480 bytes still
     // queued when the video ends follow it, then the 35 frames fed after it, one by one.
     "A1 V1 A1 V1 A1 V1 A1 V1 A1 V1 A1 V1 A1 V1 A1 V1 A36",
     [](const RecordingModule& m) {
       std::vector<size_t> expected = {12000};
       for (int i = 0; i < 7; ++i) expected.push_back(960);
       expected.push_back(480);
       for (int i = 0; i < 35; ++i) expected.push_back(768);
       EXPECT_EQ(AudioSizes(m), expected);
     }},
    {"AStreamFarAheadIsHeldBackByTheCatchUpRule",
     {V, A},
     {l2test::AudioFormat(16000, 1152, WAVE_FORMAT_TAG_MPEGLAYER3)},
     nullptr,
     nullptr,
     [] {
       return std::vector<Source>{{V, 0, Blocks(100, 1000, kFrame)},
                                  {A, 0, Blocks(6, 16000, 10000000)}};
     },
     // One-second audio blocks against 40 ms frames: after each audio block the video is
     // written until the audio's credit has come back within two frame durations; the last
     // second of audio follows the video.
     "A1 V12 A1 V25 A1 V25 A1 V25 A1 V13 A1",
     nullptr},
    {"TheTailOfAudioAndSubtitlesIsWrittenAfterTheVideoEnds",
     {V, A, S},
     {},
     nullptr,
     nullptr,
     [] {
       std::vector<Source> s = {
           {V, 0, Blocks(10, 1000, kFrame)}, {A, 0, Blocks(2, 8000, 5000000)}, {S, 0, {}}};
       s[2].blocks = {{25, 30000000, 5000000}, {35, 40000000, 5000000}};
       return s;
     },
     // After the last frame the 2,240 bytes still queued for audio and both subtitles (due
     // only at 2.5 s and 3.5 s of video) are written before the title completes.
     "A1 V1 A1 V1 A1 V1 A1 V1 A1 V1 A1 V1 A1 V1 A1 V1 A1 V1 A1 V1 A1 S2",
     [](const RecordingModule& m) {
       const WriteRecord& tail = m.writes[m.writes.size() - 3];
       EXPECT_EQ(tail.kind, A);
       EXPECT_EQ(tail.data.size(), 2240u);
       EXPECT_EQ(tail.time, 5000000 + 9 * kFrame);
     }},
    {"MatroskaAnswersDelayTheVideoAndKeepAudioFramesWhole",
     {V, A},
     {},
     [](RecordingModule& m) {
       m.interleave[V] = {1000000, 1, 0};
       m.interleave[A] = {0, 1, 5};
     },
     nullptr,
     [] {
       return std::vector<Source>{{V, 0, Blocks(8, 1000, kFrame)}, {A, 0, Blocks(40, 320, 200000)}};
     },
     // The video waits until 100 ms of it is queued (three frames), then audio follows in
     // whole 20 ms frames, two per video frame; the 28 frames beyond the video follow it.
     "V3 A4 V1 A2 V1 A2 V1 A2 V1 A2 V1 A28",
     nullptr},
    {"TwoAudioStreamsOutlastingTheVideoAreWrittenWholeInTimeOrder",
     {V, A, A},
     {Ac3Like(), l2test::AudioFormat(16000)},
     nullptr,
     [](L2Container* h) { SetAudioFixed(h, 0); },
     [] {
       // 0.32 s of video; 3.2 s of 32 ms frames and 3 s of 40 ms frames of audio.
       return std::vector<Source>{{V, 0, Blocks(8, 1000, kFrame)},
                                  {A, 0, Blocks(100, 768, 320000)},
                                  {A, 1, Blocks(75, 640, kFrame)}};
     },
     "",
     [](const RecordingModule& m) {
       // After the last video frame the two streams' blocks come in the order of their times.
       size_t last_video = 0;
       for (size_t i = 0; i < m.writes.size(); ++i) {
         if (m.writes[i].kind == V) last_video = i;
       }
       for (size_t i = last_video + 2; i < m.writes.size(); ++i) {
         EXPECT_LE(m.writes[i - 1].time, m.writes[i].time) << "write " << i;
       }
       int64_t end[2] = {};
       for (const auto& w : m.writes) {
         if (w.kind == A) end[w.number] = std::max(end[w.number], w.time + w.duration);
       }
       EXPECT_EQ(end[0], 100 * 320000);
       EXPECT_EQ(end[1], 75 * kFrame);
     }},
    {"AudioOnlyTitleWritesEveryBlockAsItComes",
     {A},
     {},
     nullptr,
     nullptr,
     [] {
       return std::vector<Source>{{A, 0, Blocks(7, 640, kFrame)}};
     },
     "A7",
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, L2InterleaveScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           return std::string(info.param.name);
                         });

TEST(L2Interleave, TheSubtitleStreamIsAskedForFirstWhileItsQueueIsEmpty) {
  RecordingModule module;
  Title t(module, {V, S});
  int kind = 0;
  int number = -1;
  EXPECT_EQ(L2GetNextStream(t.h, &kind, &number), 0);
  EXPECT_EQ(kind, S);
  EXPECT_EQ(number, 0);
}

TEST(L2Interleave, WithInterleavingOffBlocksOfAnyStreamAreAccepted) {
  RecordingModule module;
  Title t(module, {V, A});
  SetInterval(t.h, 0);
  uint8_t byte = 7;
  L1Block block = OneByteFrame(&byte);
  // The muxer would be asked for audio first; video is accepted all the same.
  EXPECT_EQ(L2WriteNextBlock(t.h, V, 0, &block), 0);
  EXPECT_EQ(L2WriteNextBlock(t.h, A, 0, &block), 0);
}

TEST(L2Interleave, WithInterleavingOnOnlyTheStreamToFeedIsAccepted) {
  RecordingModule module;
  Title t(module, {V, A});
  uint8_t byte = 7;
  L1Block block = OneByteFrame(&byte);
  EXPECT_EQ(L2WriteNextBlock(t.h, A, 0, &block), QUOR_ERR_GENERAL);  // video is wanted
  EXPECT_EQ(L2WriteNextBlock(t.h, V, 0, &block), 0);
}

// The stream to feed is judged as the title stands when the block comes: a pick answered
// before the title changed does not decide it.
TEST(L2Interleave, TheStreamToFeedIsJudgedAfreshAfterAChange) {
  RecordingModule module;
  Title t(module, {V, A});
  uint8_t byte = 7;
  L1Block block = OneByteFrame(&byte);
  int kind = 0;
  int number = -1;
  ASSERT_EQ(L2GetNextStream(t.h, &kind, &number), 0);
  EXPECT_EQ(kind, V);
  ASSERT_EQ(L2EndStream(t.h, V, 0), 0);  // the video ends: the audio is wanted now
  EXPECT_EQ(L2WriteNextBlock(t.h, V, 0, &block), QUOR_ERR_GENERAL);
  ASSERT_EQ(L2GetNextStream(t.h, &kind, &number), 0);
  EXPECT_EQ(kind, A);
  EXPECT_EQ(L2WriteNextBlock(t.h, A, 0, &block), 0);
}

// A write of the module that fails while the timing stream is being ended leaves the stream
// ended with a frame still queued; that frame is written at the next step.
TEST(L2Interleave, FramesLeftQueuedOnAnEndedTimingStreamAreWrittenNextStep) {
  RecordingModule module;
  Title t(module, {V});
  SetInterval(t.h, 3);
  std::vector<uint8_t> bytes = l2test::Pattern(100, 1);
  L1Block block;
  std::memset(&block, 0, sizeof(block));
  block.data = bytes.data();
  block.size = 100;
  block.duration = kFrame;
  for (int i = 0; i < 3; ++i) {
    block.time = i * kFrame;
    int kind = 0;
    int number = -1;
    ASSERT_EQ(L2GetNextStream(t.h, &kind, &number), 0);
    ASSERT_EQ(L2WriteNextBlock(t.h, V, 0, &block), 0);
  }
  module.failWritesFrom = 0;
  module.failWrites = 1;
  EXPECT_EQ(L2EndStream(t.h, V, 0), -5);  // the first frame's write failed
  EXPECT_EQ(L2WriteQueuedBlock(t.h), 0);  // the frames still queued
  ASSERT_EQ(module.writes.size(), 2u);
  EXPECT_EQ(module.writes[0].time, 1 * kFrame);
  EXPECT_EQ(module.writes[1].time, 2 * kFrame);
  EXPECT_EQ(L2WriteQueuedBlock(t.h), QUOR_ERR_EOF);
}

// Spans beyond 429.5 s are computed on the full 64-bit value: a 500 s preload of 16,000 B/s
// audio is 8,000,000 bytes, not the 1,128,052 of a span cut to 32 bits.
TEST(L2Interleave, DueBytesUseTheFull64BitSpan) {
  RecordingModule module;
  module.interleave[A] = {5000000000LL, 0, 5};
  Title t(module, {V, A});
  std::vector<Source> sources = {{V, 0, Blocks(3, 100, kFrame)},
                                 {A, 0, Blocks(101, 80000, 50000000)}};
  const auto r = Drive(t.h, sources);
  ASSERT_TRUE(r.failures.empty()) << r.failures[0];
  ASSERT_FALSE(module.writes.empty());
  EXPECT_EQ(module.writes[0].kind, A);
  EXPECT_EQ(module.writes[0].data.size(), 8000000u);
  EXPECT_EQ(module.writes[0].duration, 5000000000LL);
  ExpectNothingLost(module, sources);
}

TEST(L2Interleave, BytesForASpan) {
  L2Title* title = nullptr;
  ASSERT_EQ(L2TitleCreate(&title), 0);
  L1AudioFormat f = l2test::AudioFormat(16000);
  ASSERT_EQ(L2TitleAddStream(title, A, &f), 0);
  const L2Stream* s = L2TitleFindStream(title, A, 0);
  ASSERT_NE(s, nullptr);
  struct Case {
    int64_t span;
    uint32_t bytes;
  };
  const Case cases[] = {
      {0, 0},
      {-5000000, 0},
      {5000000, 8000},
      {400000, 640},
      {625, 1},
      {624, 0},
      {(int64_t{1} << 32) + 10000000, 6887947},
      {INT64_MAX, 4294967295u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(L2StreamBytesFor(s, c.span), c.bytes) << c.span;
  }
  L2TitleFree(title);
}

// Side data travels with its block through the fifo.
TEST(L2Interleave, SideDataIsWrittenWithItsBlock) {
  RecordingModule module;
  Title t(module, {V});
  std::vector<Source> sources = {{V, 0, Blocks(3, 50, kFrame)}};
  sources[0].blocks[1].side = {1, 2, 3, 4, 5};
  const auto r = Drive(t.h, sources);
  ASSERT_TRUE(r.failures.empty()) << r.failures[0];
  ASSERT_EQ(module.writes.size(), 3u);
  EXPECT_TRUE(module.writes[0].side.empty());
  EXPECT_EQ(module.writes[1].side, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(module.writes[1].extraKind, L1_BLOCK_EXTRA_SIDE_DATA);
  EXPECT_TRUE(module.writes[2].side.empty());
  ExpectNothingLost(module, sources);
}

// A block larger than the stream's fifo grows it and arrives intact.
TEST(L2Interleave, ABlockLargerThanTheFifoArrivesIntact) {
  RecordingModule module;
  Title t(module, {V});  // 16 x 16 video: a fifo of a few KiB
  std::vector<Source> sources = {{V, 0, Blocks(2, 3u << 20, kFrame)}};
  const auto r = Drive(t.h, sources);
  ASSERT_TRUE(r.failures.empty()) << r.failures[0];
  ASSERT_EQ(module.writes.size(), 2u);
  ExpectNothingLost(module, sources);
}

// A block written into the room layer 2 offers is queued without a copy and reaches the
// module from that very room; one queued from elsewhere is copied in once and reaches the
// module from the fifo. Merged audio absorbed into the queued entry stays in one piece.
TEST(L2Interleave, ABlockWrittenIntoTheOfferedRoomIsHandedOverInPlace) {
  RecordingModule module;
  Title t(module, {V, A});
  SetInterval(t.h, 0);
  L2Title* title = t.interleaver();
  EXPECT_EQ(L2TitleBlockRoom(title, V, 1, 10), nullptr);  // no such stream
  EXPECT_EQ(L2TitleBlockRoom(title, V, 0, 0), nullptr);
  uint8_t* room = L2TitleBlockRoom(title, V, 0, 100);
  ASSERT_NE(room, nullptr);
  for (int i = 0; i < 60; ++i) room[i] = static_cast<uint8_t>(i);
  L1Block block;
  std::memset(&block, 0, sizeof(block));
  block.data = room;
  block.size = 60;
  block.duration = kFrame;
  ASSERT_EQ(L2WriteNextBlock(t.h, V, 0, &block), 0);
  const std::vector<uint8_t> other(30, 7);
  block.data = const_cast<uint8_t*>(other.data());
  block.size = 30;
  ASSERT_EQ(L2WriteNextBlock(t.h, V, 0, &block), 0);
  // Two audio frames, the second absorbed into the entry of the first.
  for (int i = 0; i < 2; ++i) {
    uint8_t* a = L2TitleBlockRoom(title, A, 0, 20);
    ASSERT_NE(a, nullptr);
    std::memset(a, 0x40 + i, 20);
    block.data = a;
    block.size = 20;
    ASSERT_EQ(L2WriteNextBlock(t.h, A, 0, &block), 0);
  }
  EXPECT_EQ(L2WriteQueuedBlock(t.h), 0);
  EXPECT_EQ(L2WriteQueuedBlock(t.h), 0);
  std::vector<WriteRecord> video;
  std::vector<WriteRecord> merged;
  for (const WriteRecord& w : module.writes) (w.kind == V ? video : merged).push_back(w);
  ASSERT_EQ(video.size(), 2u);
  EXPECT_EQ(video[0].where, room);
  EXPECT_EQ(video[0].data.size(), 60u);
  EXPECT_EQ(video[0].data[59], 59);
  EXPECT_EQ(video[1].where, room + 60);  // copied in right behind the first
  EXPECT_EQ(video[1].data, other);
  std::vector<uint8_t> audio(20, 0x40);
  audio.insert(audio.end(), 20, 0x41);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].data, audio);
}

TEST(L2Interleave, AHundredQueuedBlocksFillASeparateStream) {
  RecordingModule module;
  Title t(module, {V});
  SetInterval(t.h, 0);
  uint8_t byte = 1;
  L1Block block = OneByteFrame(&byte);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(L2WriteNextBlock(t.h, V, 0, &block), 0) << i;
  EXPECT_EQ(L2WriteNextBlock(t.h, V, 0, &block), QUOR_ERR_GENERAL);
  EXPECT_EQ(L2WriteQueuedBlock(t.h), 0);  // all hundred at once
  EXPECT_EQ(module.writes.size(), 100u);
  EXPECT_EQ(L2WriteNextBlock(t.h, V, 0, &block), 0);
}

TEST(L2Interleave, UnknownStreamsAndBadBlocksAreRefused) {
  RecordingModule module;
  Title t(module, {V, A});
  SetInterval(t.h, 0);
  L1Block block;
  std::memset(&block, 0, sizeof(block));
  block.size = 4;  // but no data
  EXPECT_EQ(L2WriteNextBlock(t.h, V, 0, &block), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(L2WriteNextBlock(t.h, V, 0, nullptr), QUOR_ERR_INVALID_ARG);
  uint8_t byte = 0;
  block.data = &byte;
  block.size = 1;
  EXPECT_EQ(L2WriteNextBlock(t.h, V, 1, &block), QUOR_ERR_GENERAL);
  EXPECT_EQ(L2WriteNextBlock(t.h, A, -1, &block), QUOR_ERR_GENERAL);
  EXPECT_EQ(L2WriteNextBlock(t.h, S, 0, &block), QUOR_ERR_GENERAL);
  EXPECT_EQ(L2WriteNextBlock(t.h, 9, 0, &block), QUOR_ERR_GENERAL);
  EXPECT_EQ(L2EndStream(t.h, A, 1), QUOR_ERR_GENERAL);
  EXPECT_EQ(L2EndStream(t.h, 0, 0), QUOR_ERR_GENERAL);
}

TEST(L2Interleave, TheTwentySixthStreamIsRefused) {
  L2Title* title = nullptr;
  ASSERT_EQ(L2TitleCreate(&title), 0);
  L1AudioFormat f = l2test::AudioFormat(16000);
  for (int i = 0; i < 25; ++i) ASSERT_EQ(L2TitleAddStream(title, A, &f), 0);
  EXPECT_EQ(L2TitleAddStream(title, A, &f), QUOR_ERR_GENERAL);
  EXPECT_EQ(title->streamCount, 25);
  EXPECT_EQ(L2TitleAddStream(title, 0, &f), QUOR_ERR_GENERAL);
  L2TitleFree(title);
}

TEST(L2Interleave, AnEmptyTitleIsCompleteAndCannotStart) {
  RecordingModule module;
  L2Title* title = nullptr;
  ASSERT_EQ(L2TitleCreate(&title), 0);
  EXPECT_EQ(L2TitleWriteNext(title), QUOR_ERR_EOF);
  int dummy = 0;
  EXPECT_EQ(L2TitleStart(title, &dummy, &module.entry, 0), QUOR_ERR_GENERAL);
  EXPECT_EQ(L2TitleStart(nullptr, &dummy, &module.entry, 0), QUOR_ERR_INVALID_ARG);
  int kind = 5;
  int number = 5;
  EXPECT_EQ(L2TitlePickStream(title, &kind, &number), QUOR_WARN_END_OF_STREAM);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(number, -1);
  EXPECT_EQ(L2TitleFree(title), 0);
  EXPECT_EQ(L2TitleFree(nullptr), QUOR_ERR_INVALID_ARG);
}

TEST(L2Interleave, VisitingOrderIsAudioThenSubtitlesThenVideo) {
  L2Title* title = nullptr;
  ASSERT_EQ(L2TitleCreate(&title), 0);
  L1VideoFormat v = l2test::VideoFormat();
  L1AudioFormat a = l2test::AudioFormat(16000);
  L1SubtitleFormat s = l2test::SubtitleFormat();
  ASSERT_EQ(L2TitleAddStream(title, V, &v), 0);
  ASSERT_EQ(L2TitleAddStream(title, S, &s), 0);
  ASSERT_EQ(L2TitleAddStream(title, A, &a), 0);
  ASSERT_EQ(L2TitleAddStream(title, A, &a), 0);
  EXPECT_EQ(L2TitleLookupStream(title, 0), L2TitleFindStream(title, A, 0));
  EXPECT_EQ(L2TitleLookupStream(title, 1), L2TitleFindStream(title, A, 1));
  EXPECT_EQ(L2TitleLookupStream(title, 2), L2TitleFindStream(title, S, 0));
  EXPECT_EQ(L2TitleLookupStream(title, 3), L2TitleFindStream(title, V, 0));
  EXPECT_EQ(L2TitleLookupStream(title, 4), nullptr);
  // A class outside 0..5 is never visited.
  ASSERT_EQ(L2TitleSetStreamClass(title, S, 0, 9), 0);
  EXPECT_EQ(L2TitleLookupStream(title, 2), L2TitleFindStream(title, V, 0));
  EXPECT_EQ(L2TitleSetStreamClass(title, S, 1, 0), QUOR_ERR_GENERAL);
  L2TitleFree(title);
}

}  // namespace

namespace {

// The time a write counts from in a title without a timing stream: a subtitle's lead before it.
int64_t OrderKey(const WriteRecord& w) {
  return w.kind == S ? w.time - L2_SUBTITLE_LEAD : w.time;
}

}  // namespace

// Without a timing stream the title goes in time order, whatever the streams: AC-3-like audio
// of 50 s with subtitle cues at 1 s and 40 s, and two audio streams of different frame lengths
// with a subtitle. Each block is written when it is the earliest of what every open stream
// holds; a subtitle 500 ms before its time.
TEST(L2Interleave, WithoutATimingStreamBlocksGoInTimeOrder) {
  struct Case {
    const char* name;
    std::vector<int> kinds;
    std::vector<L1AudioFormat> audio;
    std::vector<Source> sources;
  };
  auto subtitles = [](std::vector<l2test::SourceBlock> cues) {
    Source s(S, 0, {});
    s.blocks = std::move(cues);
    return s;
  };
  const int64_t second = 10000000;
  std::vector<Case> cases = {
      {"ac3 and two cues",
       {A, S},
       {Ac3Like()},
       {Source(A, 0, Blocks(1563, 768, 320000)),
        subtitles({{20, 1 * second, 2 * second}, {30, 40 * second, 2 * second}})}},
      {"two audio streams and a cue",
       {A, A, S},
       {Ac3Like(), l2test::AudioFormat(16000)},
       {Source(A, 0, Blocks(100, 768, 320000)), Source(A, 1, Blocks(80, 640, kFrame)),
        subtitles({{25, 2 * second, second}})}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingModule module;
    Title t(module, c.kinds, c.audio);
    const auto r = Drive(t.h, c.sources);
    ASSERT_TRUE(r.failures.empty()) << r.failures[0];
    EXPECT_EQ(r.end, QUOR_ERR_EOF);
    ExpectNothingLost(module, c.sources);
    size_t blocks = 0;
    for (const Source& s : c.sources) blocks += s.blocks.size();
    // One write per block fed: nothing merged or cut, and every block where its time puts it.
    ASSERT_EQ(module.writes.size(), blocks);
    for (size_t i = 1; i < module.writes.size(); ++i) {
      EXPECT_LE(OrderKey(module.writes[i - 1]), OrderKey(module.writes[i]))
          << "write " << i << ": " << Describe(module.writes[i - 1]) << " then "
          << Describe(module.writes[i]);
    }
  }
}

// A title of one stream and no timing stream has nothing to interleave: each block reaches the
// module while it is queued, from the caller's own bytes, with everything it carries. Merged
// audio still goes through the fifo. A write that fails there is answered by the next write
// step, with the errno the module left; the blocks after it are written as before.
TEST(L2Interleave, AStreamAloneIsWrittenAsItIsQueued) {
  struct Case {
    const char* name;
    int kind;
    L1AudioFormat audio;
    bool through;
  };
  const Case cases[] = {
      {"separate audio", A, l2test::AudioFormat(16000, 1152, WAVE_FORMAT_TAG_MPEGLAYER3), true},
      {"subtitles", S, {}, true},
      {"merged audio", A, l2test::AudioFormat(16000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingModule module;
    module.failWritesFrom = 3;
    module.failWrites = 1;
    module.writeFailure = QUOR_ERR_FILE_WRITE_NOSPACE;
    module.writeErrno = ENOSPC;
    Title t(module, {c.kind}, {c.audio});
    L2Title* title = t.interleaver();
    EXPECT_EQ(L2TitleBlockRoom(title, c.kind, 0, 100) == nullptr, c.through);
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 6; ++i) {
      int kind = 0;
      int number = -1;
      ASSERT_EQ(L2GetNextStream(t.h, &kind, &number), 0);
      ASSERT_EQ(kind, c.kind);
      std::vector<uint8_t> bytes(10 + i, static_cast<uint8_t>(0x30 + i));
      std::vector<uint8_t> side(i % 2 == 0 ? 3 : 0, static_cast<uint8_t>(0xA0 + i));
      L1Block block;
      std::memset(&block, 0, sizeof(block));
      block.data = bytes.data();
      block.size = static_cast<uint32_t>(bytes.size());
      block.time = i * kFrame;
      block.duration = kFrame;
      block.flags = static_cast<uint32_t>(i);
      if (!side.empty()) {
        block.extraKind = L1_BLOCK_EXTRA_SIDE_DATA;
        block.sideData = side.data();
        block.sideSize = static_cast<uint32_t>(side.size());
      }
      const size_t before = module.writes.size() + module.failed;
      ASSERT_EQ(L2WriteNextBlock(t.h, c.kind, 0, &block), 0);
      EXPECT_EQ(module.writes.size() + module.failed, before + (c.through ? 1 : 0));
      if (c.through && i != 3) {
        EXPECT_EQ(module.writes.back().where, bytes.data());
      }
      errno = 0;
      const QuorError w = L2WriteQueuedBlock(t.h);
      if (i == 3) {
        EXPECT_EQ(w, QUOR_ERR_FILE_WRITE_NOSPACE);
        EXPECT_EQ(errno, ENOSPC);
      } else {
        EXPECT_EQ(w, 0);
        sent.push_back(bytes);
        const WriteRecord& r = module.writes.back();
        EXPECT_EQ(r.data, bytes);
        EXPECT_EQ(r.time, i * kFrame);
        EXPECT_EQ(r.duration, kFrame);
        EXPECT_EQ(r.flags, static_cast<uint32_t>(i));
        if (!c.through) continue;  // merged audio carries no side data
        EXPECT_EQ(r.side, side);
        EXPECT_EQ(r.extraKind, side.empty() ? 0u : L1_BLOCK_EXTRA_SIDE_DATA);
      }
    }
    EXPECT_EQ(module.writes.size(), sent.size());
    EXPECT_EQ(L2EndStream(t.h, c.kind, 0), 0);
    EXPECT_EQ(L2WriteQueuedBlock(t.h), QUOR_ERR_EOF);
  }
}

// Twenty-four merged audio streams beside the video keep the pace of one: after the preload
// of each, every video frame is followed by 40 ms of every audio stream, in visiting order.
TEST(L2Interleave, TwentyFourAudioStreamsFollowTheVideoFrameByFrame) {
  RecordingModule module;
  std::vector<int> kinds = {V};
  std::vector<Source> sources = {{V, 0, Blocks(10, 1000, kFrame)}};
  for (int n = 0; n < 24; ++n) {
    kinds.push_back(A);
    sources.push_back({A, n, Blocks(45, 320, 200000)});
  }
  Title t(module, kinds);
  const auto r = Drive(t.h, sources);
  ASSERT_TRUE(r.failures.empty()) << r.failures[0];
  EXPECT_EQ(r.end, QUOR_ERR_EOF);
  ExpectNothingLost(module, sources);
  std::vector<std::string> expected;
  for (int n = 0; n < 24; ++n) expected.push_back("A" + std::to_string(n) + ":8000@0");
  for (int i = 0; i < 10; ++i) {
    expected.push_back("V0:1000@" + std::to_string(i * kFrame));
    if (i == 9) break;
    for (int n = 0; n < 24; ++n) {
      expected.push_back("A" + std::to_string(n) + ":640@" + std::to_string(5000000 + i * kFrame));
    }
  }
  std::vector<std::string> got;
  for (const WriteRecord& w : module.writes) {
    got.push_back(std::string(w.kind == V ? "V" : "A") + std::to_string(w.number) + ":" +
                  std::to_string(w.data.size()) + "@" + std::to_string(w.time));
  }
  ASSERT_GE(got.size(), expected.size());
  got.resize(expected.size());
  EXPECT_EQ(got, expected);
}

// The interleaver's steps by their own names, on a started title of video and merged audio.
TEST(L2Interleave, TheStepsAnswerDueTimesAndTakeWhatIsDue) {
  RecordingModule module;
  Title t(module, {V, A});
  L2Title* title = t.interleaver();
  L2Stream* video = L2TitleFindStream(title, V, 0);
  L2Stream* audio = L2TitleFindStream(title, A, 0);
  int64_t due = 0;
  // The audio's start delay is due first; the video is due only once a frame is queued.
  EXPECT_EQ(L2StreamDueTime(title, audio, &due), QUOR_OK);
  EXPECT_EQ(due, L2_AUDIO_START_DELAY);
  EXPECT_EQ(L2StreamDueTime(title, video, &due), QUOR_ERR_GENERAL);
  EXPECT_FALSE(L2StreamHasEnough(title, video));
  EXPECT_EQ(L2StreamDueTime(nullptr, video, &due), QUOR_ERR_INVALID_ARG);
  std::vector<uint8_t> bytes(8000, 5);
  L1Block frame = OneByteFrame(bytes.data());
  ASSERT_EQ(L2WriteNextBlock(t.h, V, 0, &frame), 0);
  EXPECT_EQ(L2StreamDueTime(title, video, &due), QUOR_OK);
  EXPECT_EQ(due, kFrame);
  EXPECT_TRUE(L2StreamHasEnough(title, video));
  // Half a second of audio (8,000 bytes) is due; 4,000 are not enough.
  L1Block half = OneByteFrame(bytes.data());
  half.size = 4000;
  half.duration = 2500000;
  ASSERT_EQ(L2WriteNextBlock(t.h, A, 0, &half), 0);
  EXPECT_FALSE(L2StreamHasEnough(title, audio));
  EXPECT_EQ(L2StreamTakeDueBytes(title, audio), QUOR_ERR_GENERAL);
  half.time = 2500000;
  ASSERT_EQ(L2WriteNextBlock(t.h, A, 0, &half), 0);
  EXPECT_TRUE(L2StreamHasEnough(title, audio));
  // The choice is the audio's preload, its 8,000 bytes moved to the ready list and written.
  L2Stream* chosen = nullptr;
  ASSERT_EQ(L2TitleChooseWrite(title, &chosen), QUOR_OK);
  EXPECT_EQ(chosen, audio);
  EXPECT_EQ(audio->ready.bytes, 8000u);
  EXPECT_EQ(L2StreamWriteReady(title, audio), QUOR_OK);
  ASSERT_EQ(module.writes.size(), 1u);
  EXPECT_EQ(module.writes[0].data.size(), 8000u);
  EXPECT_EQ(L2StreamWriteReady(title, audio), QUOR_ERR_GENERAL);  // nothing ready now
  // Then the video frame, taken as one due block.
  ASSERT_EQ(L2TitleChooseWrite(title, &chosen), QUOR_OK);
  EXPECT_EQ(chosen, video);
  EXPECT_EQ(video->ready.count, 1u);
  EXPECT_EQ(L2StreamTakeDueBlocks(title, video), QUOR_ERR_GENERAL);  // nothing left queued
  EXPECT_EQ(L2StreamWriteReady(title, video), QUOR_OK);
  EXPECT_EQ(L2TitleChooseWrite(nullptr, &chosen), QUOR_ERR_INVALID_ARG);
}
