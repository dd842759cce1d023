// What the public header promises a stream-mode host, held through the exported functions of
// the shared library: when announced bytes are read, what the library takes over in the host's
// records and which of their functions it needs, what an output stream must answer, what an
// aborted run leaves behind, and how refusals and unopenable files are reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/mux/e2e/checks.h"
#include "tests/mux/e2e/mux_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace vektest {
namespace {

constexpr uint32_t kPiece = 65536;

// ---- the test host's file output, whose tell or seek answers can be made to fail
enum class OutputFault { kNone, kTellFails, kSeekFails };

// The file output keeps its object in driver; this wrapper keeps its own in user_data, which
// the library leaves alone on an output record.
struct FaultyOutput {
  FileOutput file;
  bufstream_tt& bs = file.bs;
  OutputFault fault = OutputFault::kNone;
  int tells = 0;
  int seeks = 0;
  uint32_t (*file_aux)(bufstream_tt*, uint32_t, uint32_t, void*, uint32_t) = nullptr;
  FaultyOutput(const std::string& path, OutputFault f);
};

uint32_t FaultyAux(bufstream_tt* bs, uint32_t offs, uint32_t id, void* data, uint32_t size) {
  FaultyOutput* o = static_cast<FaultyOutput*>(bs->user_data);
  if (id == AUXINFO_STREAM_TELL && ++o->tells > 0 && o->fault == OutputFault::kTellFails) {
    return AUXINFO_FAILED;
  }
  if (id == AUXINFO_STREAM_SEEK && ++o->seeks > 0 && o->fault == OutputFault::kSeekFails) {
    return AUXINFO_FAILED;
  }
  return o->file_aux(bs, offs, id, data, size);
}

FaultyOutput::FaultyOutput(const std::string& path, OutputFault f) : file(path), fault(f) {
  file_aux = bs.aux_info;
  bs.aux_info = FaultyAux;
  bs.user_data = this;
}

// A stream-mode instance on a (faulty) file output with a video and an audio input declared;
// freed, and its output closed, at the end of its scope.
struct OpenPair {
  HostLog log;
  vek_mux_instance* m = nullptr;
  FaultyOutput output;
  MemoryInput v, a;
  std::vector<uint8_t> vb, ab;
  bool ok = false;
  OpenPair(const std::string& out, OutputFault fault, const std::string& video,
           const std::string& audio)
      : m(NewInstance(&log)), output(out, fault), vb(ReadFile(video)), ab(ReadFile(audio)) {
    vek_stream_settings s;
    std::memset(&s, 0, sizeof s);
    ok = m != nullptr && vekMuxInitStream(m, nullptr, &output.bs) == 0 &&
         vekMuxAddStream(m, &s, &v.bs) == 0 && vekMuxAddStream(m, &s, &a.bs) == 0;
  }
  ~OpenPair() { vekMuxFree(m); }
};

// ---- one stream-mode run, with the host's view of each input after every announcement
struct Input {
  std::string path;
  int32_t stream_type = 0;
  uint32_t flags = 0;
  std::vector<uint8_t> bytes;
  size_t pushed = 0;
  MemoryInput stream;
};

enum class Order { kInTurn, kEachWhole };

struct Observed {
  int32_t init = -1;
  int32_t done = -1;
  bool every_answer_zero = true;
  bool read_before_return_always = true;  // every announcement's bytes were read before it returned
  bool some_left_queued = false;          // an announcement answered 0 with bytes left unread
  bool all_read = false;                  // every announced byte was read by the end
  HostLog log;
};

// Pushes every input in 64 KiB pieces (in turn, or each input whole before the next), with an
// end-of-stream message after each input's last piece unless `send_end` is false, and finishes
// with vekMuxDone(0).
Observed PushAll(const std::string& out, std::vector<Input>& inputs, Order order, bool send_end) {
  Observed r;
  vek_mux_instance* m = NewInstance(&r.log);
  if (m == nullptr) return r;
  FaultyOutput output(out, OutputFault::kNone);
  r.init = vekMuxInitStream(m, nullptr, &output.bs);
  for (Input& in : inputs) {
    in.bytes = ReadFile(in.path);
    vek_stream_settings s;
    std::memset(&s, 0, sizeof s);
    s.head.stream_type = in.stream_type;
    s.flags = in.flags;
    EXPECT_EQ(vekMuxAddStream(m, &s, &in.stream.bs), 0) << r.log.All();
  }
  auto push = [&](Input& in) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kPiece, in.bytes.size() - in.pushed));
    const uint32_t answer = in.stream.Announce(in.bytes.data() + in.pushed, n);
    in.pushed += n;
    if (answer != 0) r.every_answer_zero = false;
    if (in.stream.read != in.stream.data.size()) {
      r.read_before_return_always = false;
      if (answer == 0) r.some_left_queued = true;
    }
    if (in.pushed == in.bytes.size() && send_end && in.stream.End() != 0) {
      r.every_answer_zero = false;
    }
  };
  if (order == Order::kEachWhole) {
    for (Input& in : inputs) {
      while (in.pushed < in.bytes.size()) push(in);
    }
  } else {
    for (bool more = true; more;) {
      more = false;
      for (Input& in : inputs) {
        if (in.pushed < in.bytes.size()) {
          push(in);
          more = true;
        }
      }
    }
  }
  r.done = vekMuxDone(m, 0);
  r.all_read = true;
  for (const Input& in : inputs) r.all_read = r.all_read && in.stream.read == in.bytes.size();
  vekMuxFree(m);
  return r;
}

std::vector<MuxInput> AsMuxInputs(const std::vector<Input>& inputs) {
  std::vector<MuxInput> v;
  for (const Input& in : inputs) v.push_back({in.path, in.stream_type, in.flags});
  return v;
}

// An ADTS file of `copies` runs of a fixture: long enough to fill its stream's buffer.
std::string LongAac(const std::string& fixture, int copies) {
  const std::vector<uint8_t> one = ReadFile(fixture);
  std::vector<uint8_t> all;
  for (int i = 0; i < copies; ++i) all.insert(all.end(), one.begin(), one.end());
  const std::string path = ScratchDir() + "/long.aac";
  WriteFile(path, all);
  return path;
}

// ------------------------------------------------------------------ when bytes are read
TEST(HostContract, AnnouncedBytesAreReadBeforeTheAnnouncementReturnsWhileThereIsRoom) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(audio, "aac-lc-stereo-48k.aac");
  std::vector<Input> inputs(2);
  inputs[0].path = video;
  inputs[1].path = audio;
  const std::string out = ScratchDir() + "/in_turn.mkv";
  Observed r = PushAll(out, inputs, Order::kInTurn, true);
  EXPECT_EQ(r.init, 0);
  EXPECT_TRUE(r.every_answer_zero) << r.log.All();
  EXPECT_TRUE(r.read_before_return_always);
  EXPECT_EQ(r.done, 0) << r.log.All();
  CheckOutput(out, AsMuxInputs(inputs), {{"V_MPEG4/ISO/AVC", true}, {"A_AAC"}}, r.log);
}

// An input far ahead of the others fills its buffer: its later blocks wait unread (the
// announcement still answers 0) and are read during later calls, at the latest in
// vekMuxDone, and nothing is lost, whether or not the host sends the end-of-stream messages.
struct QueuedCase {
  const char* name;
  int32_t audio_type;
  uint32_t audio_flags;
  bool send_end;
};

TEST(HostContract, BlocksQueuedBehindAFullBufferAreReadLaterAndNoneIsLost) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(aac, "aac-lc-stereo-48k-8s.aac");
  const std::string audio = LongAac(aac, 6);  // 48 s, about 780 KB
  const QueuedCase cases[] = {
      {"adts_type_with_end", VEK_STREAM_TYPE_AAC_ADTS, 0, true},
      {"audio_flag_without_end", 0, VEK_STREAM_FLAG_AUDIO, false},
      {"adts_type_without_end", VEK_STREAM_TYPE_AAC_ADTS, 0, false},
  };
  for (const QueuedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The audio goes first, whole: the video, which the output waits for, comes only after.
    std::vector<Input> inputs(2);
    inputs[0].path = audio;
    inputs[0].stream_type = c.audio_type;
    inputs[0].flags = c.audio_flags;
    inputs[1].path = video;
    const std::string out = ScratchDir() + "/" + c.name + ".mkv";
    Observed r = PushAll(out, inputs, Order::kEachWhole, c.send_end);
    EXPECT_TRUE(r.every_answer_zero) << r.log.All();
    EXPECT_TRUE(r.some_left_queued) << "the audio never filled its buffer";
    EXPECT_TRUE(r.all_read);
    EXPECT_EQ(r.done, 0) << r.log.All();
    // The output orders video first.
    const std::vector<MuxInput> tracks = {{video}, {audio, c.audio_type, c.audio_flags}};
    CheckOutput(out, tracks, {{"V_MPEG4/ISO/AVC", true}, {"A_AAC"}}, r.log);
  }
}

// ------------------------------------------------------------------ the input record
TEST(HostContract, AddStreamTakesOverAuxInfoAndUserDataButNotDriver) {
  HostLog log;
  vek_mux_instance* m = NewInstance(&log);
  ASSERT_NE(m, nullptr);
  FaultyOutput output(ScratchDir() + "/unused.mkv", OutputFault::kNone);
  ASSERT_EQ(vekMuxInitStream(m, nullptr, &output.bs), 0);
  int context = 0;
  MemoryInput in;
  auto host_aux = in.bs.aux_info;
  in.bs.user_data = &context;
  vek_stream_settings s{};
  // Refused (no title 3): the record stays the host's.
  s.title_index = 3;
  EXPECT_EQ(vekMuxAddStream(m, &s, &in.bs), 1);
  EXPECT_EQ(in.bs.aux_info, host_aux);
  EXPECT_EQ(in.bs.user_data, &context);
  // Added: aux_info and user_data are the library's, driver is still the host's.
  s.title_index = 0;
  ASSERT_EQ(vekMuxAddStream(m, &s, &in.bs), 0) << log.All();
  EXPECT_NE(in.bs.aux_info, host_aux);
  EXPECT_NE(in.bs.user_data, &context);
  EXPECT_EQ(in.bs.driver, &in);
  vekMuxFree(m);
}

uint8_t* NoRequest(bufstream_tt*, uint32_t) {
  return nullptr;
}
uint32_t NoCount(bufstream_tt*, uint32_t) {
  return 0;
}
uint32_t NoCopy(bufstream_tt*, uint8_t*, uint32_t) {
  return 0;
}
uint32_t Chunk(bufstream_tt*) {
  return kPiece;
}
uint32_t NoAux(bufstream_tt*, uint32_t, uint32_t, void*, uint32_t) {
  return 0;
}

struct RecordCase {
  const char* missing;  // the function left null; "all" for a zeroed record
  bool output;
  std::string message;
};

TEST(HostContract, ARefusedStreamRecordNamesTheMissingFunction) {
  const RecordCase cases[] = {
      {"all", false, "Invalid bufstream_tt parameter: its request function is null."},
      {"request", false, "Invalid bufstream_tt parameter: its request function is null."},
      {"commit", false, "Invalid bufstream_tt parameter: its commit function is null."},
      {"copy_bytes", false, "Invalid bufstream_tt parameter: its copy_bytes function is null."},
      {"chunk_size", false, "Invalid bufstream_tt parameter: its chunk_size function is null."},
      {"all", true, "Invalid output bufstream parameter: its copy_bytes function is null."},
      {"copy_bytes", true, "Invalid output bufstream parameter: its copy_bytes function is null."},
      {"aux_info", true, "Invalid output bufstream parameter: its aux_info function is null."},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(std::string(c.missing) + (c.output ? " of the output" : " of an input"));
    bufstream_tt bs{};
    const std::string missing = c.missing;
    if (missing != "all") {
      bs.request = NoRequest;
      bs.commit = NoCount;
      bs.copy_bytes = NoCopy;
      bs.chunk_size = Chunk;
      bs.aux_info = NoAux;
      if (missing == "request") bs.request = nullptr;
      if (missing == "commit") bs.commit = nullptr;
      if (missing == "copy_bytes") bs.copy_bytes = nullptr;
      if (missing == "chunk_size") bs.chunk_size = nullptr;
      if (missing == "aux_info") bs.aux_info = nullptr;
    }
    HostLog log;
    vek_mux_instance* m = NewInstance(&log);
    ASSERT_NE(m, nullptr);
    FaultyOutput output(ScratchDir() + "/refused.mkv", OutputFault::kNone);
    if (c.output) {
      EXPECT_EQ(vekMuxInitStream(m, nullptr, &bs), 1);
      // Refused, the instance is still unopened.
      EXPECT_EQ(vekMuxInitStream(m, nullptr, &output.bs), 0) << log.All();
    } else {
      ASSERT_EQ(vekMuxInitStream(m, nullptr, &output.bs), 0);
      vek_stream_settings s{};
      EXPECT_EQ(vekMuxAddStream(m, &s, &bs), 1);
    }
    EXPECT_EQ(log.errors, std::vector<std::string>{c.message});
    vekMuxFree(m);
  }
}

TEST(HostContract, AnInputFileThatCannotBeOpenedIsNamedWithTheReason) {
  const std::string dir = ScratchDir();
  const std::string missing = dir + "/no such.h264";
  struct Case {
    std::string path;
    bool font;
    std::string message;
  } cases[] = {
      {missing, false, "Unable to open the input file '" + missing + "': No such file or directory"},
      {dir, false, "Unable to open the input file '" + dir + "': Is a directory"},
      {missing, true, "Unable to open the input file '" + missing + "': No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    HostLog log;
    vek_mux_instance* m = NewInstance(&log);
    ASSERT_NE(m, nullptr);
    vek_stream_settings s{};
    if (c.font) {
      // A subtitle stream's font is opened when the stream is added.
      FaultyOutput output(dir + "/font.mkv", OutputFault::kNone);
      ASSERT_EQ(vekMuxInitStream(m, nullptr, &output.bs), 0);
      MemoryInput in;
      s.head.stream_type = VEK_STREAM_TYPE_UTF8;
      s.font_file = c.path.c_str();
      EXPECT_EQ(vekMuxAddStream(m, &s, &in.bs), 1);
      EXPECT_EQ(log.errors, std::vector<std::string>{c.message});
      vekMuxFree(m);
    } else {
      ASSERT_EQ(vekMuxInitFile(m, nullptr, (dir + "/file.mkv").c_str()), 0);
      EXPECT_EQ(vekMuxAddFile(m, &s, c.path.c_str()), 1);
      EXPECT_EQ(log.errors, std::vector<std::string>{c.message});
      vekMuxFree(m);
    }
  }
}

// ------------------------------------------------------------------ the output record
// Matroska output needs the position (TELL) and seeks back to patch sizes: an output that
// cannot answer fails the run, reported, and vekMuxDone says so.
TEST(HostContract, AnOutputThatCannotTellOrSeekFailsTheRunAndSaysSo) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(audio, "aac-lc-stereo-48k.aac");
  for (OutputFault fault : {OutputFault::kTellFails, OutputFault::kSeekFails}) {
    SCOPED_TRACE(fault == OutputFault::kTellFails ? "tell fails" : "seek fails");
    OpenPair p(ScratchDir() + "/faulty.mkv", fault, video, audio);
    ASSERT_TRUE(p.ok) << p.log.All();
    const std::vector<uint8_t>& vb = p.vb;
    const std::vector<uint8_t>& ab = p.ab;
    uint32_t failed = 0;
    for (size_t at = 0; at < std::max(vb.size(), ab.size()) && failed == 0; at += kPiece) {
      if (at < vb.size()) {
        failed |= p.v.Announce(vb.data() + at, static_cast<uint32_t>(std::min<size_t>(kPiece, vb.size() - at)));
      }
      if (at < ab.size() && failed == 0) {
        failed |= p.a.Announce(ab.data() + at, static_cast<uint32_t>(std::min<size_t>(kPiece, ab.size() - at)));
      }
    }
    if (failed == 0) failed = p.v.End() | p.a.End();
    EXPECT_EQ(failed, AUXINFO_FAILED) << "no message answered the failure";
    EXPECT_FALSE(p.log.errors.empty());
    EXPECT_EQ(vekMuxDone(p.m, 0), 1);
    EXPECT_GT(fault == OutputFault::kTellFails ? p.output.tells : p.output.seeks, 0);
    // The message names what the host refused, and where.
    const std::string all = p.log.All();
    if (fault == OutputFault::kTellFails) {
      EXPECT_NE(all.find("The host's output stream refused to tell its position"),
                std::string::npos)
          << all;
    } else {
      EXPECT_NE(all.find("The host's output stream refused to seek to "), std::string::npos)
          << all;
      EXPECT_NE(all.find("from the start"), std::string::npos) << all;
    }
    EXPECT_NE(all.find(" bytes were written"), std::string::npos) << all;
  }
}

// A block announced with more bytes than the host's stream holds fails the run with a message
// naming both counts.
TEST(HostContract, AnnouncedBytesTheStreamDoesNotHoldFailTheRun) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(audio, "aac-lc-stereo-48k.aac");
  OpenPair p(ScratchDir() + "/short.mkv", OutputFault::kNone, video, audio);
  ASSERT_TRUE(p.ok) << p.log.All();
  p.v.data.insert(p.v.data.end(), p.vb.begin(), p.vb.begin() + 100);
  vek_block_info b;
  std::memset(&b, 0, sizeof b);
  b.size = 5000;
  EXPECT_EQ(p.v.bs.aux_info(&p.v.bs, 0, AUXINFO_BLOCK_INFO, &b, sizeof b), AUXINFO_FAILED);
  EXPECT_NE(p.log.All().find("Unable to take 5000 bytes of "), std::string::npos) << p.log.All();
  EXPECT_NE(p.log.All().find(" (100 taken)."), std::string::npos) << p.log.All();
  // Every later message answers the failure too.
  EXPECT_EQ(p.a.Announce(p.ab.data(), 1000), AUXINFO_FAILED);
}

// A block queued behind a full ring is read by vekMuxDone: when the host's stream holds fewer
// bytes than it announced, vekMuxDone fails and names both counts.
TEST(HostContract, QueuedBytesTheStreamDoesNotHoldFailDone) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(audio, "aac-lc-stereo-48k.aac");
  OpenPair p(ScratchDir() + "/short-queued.mkv", OutputFault::kNone, video, audio);
  ASSERT_TRUE(p.ok) << p.log.All();
  ASSERT_GT(p.vb.size(), kPiece);
  // A little video, then audio until the write loop, waiting for more video, leaves audio
  // announced but unread.
  ASSERT_EQ(p.v.Announce(p.vb.data(), kPiece), 0u) << p.log.All();
  for (int i = 0; i < 64 && p.a.read == p.a.data.size(); ++i) {
    ASSERT_EQ(p.a.Announce(p.ab.data(), static_cast<uint32_t>(p.ab.size())), 0u) << p.log.All();
  }
  ASSERT_LT(p.a.read, p.a.data.size()) << "no audio was left queued";
  p.a.data.insert(p.a.data.end(), p.ab.begin(), p.ab.begin() + 100);
  vek_block_info b;
  std::memset(&b, 0, sizeof b);
  b.size = 5000;
  EXPECT_EQ(p.a.bs.aux_info(&p.a.bs, 0, AUXINFO_BLOCK_INFO, &b, sizeof b), 0u) << p.log.All();
  EXPECT_EQ(vekMuxDone(p.m, 0), 1) << p.log.All();
  EXPECT_NE(p.log.All().find("Unable to take 5000 bytes of "), std::string::npos) << p.log.All();
  EXPECT_NE(p.log.All().find(" (100 taken)."), std::string::npos) << p.log.All();
}

// vekMuxDone on a stream-mode output that never received a stream says so.
TEST(HostContract, DoneWithoutAStreamSaysSo) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(audio, "aac-lc-stereo-48k.aac");
  OpenPair p(ScratchDir() + "/nothing.mkv", OutputFault::kNone, video, audio);
  ASSERT_TRUE(p.ok) << p.log.All();
  EXPECT_EQ(vekMuxDone(p.m, 0), 0);
  ASSERT_FALSE(p.log.errors.empty());
  EXPECT_NE(p.log.All().find("No stream was written: the output holds no track."),
            std::string::npos)
      << p.log.All();
}

// ------------------------------------------------------------------ abort
// vekMuxDone with abort set flushes nothing more but still finishes the file: what was
// written is a valid file, each track holding the first frames of its input.
TEST(HostContract, AnAbortedRunLeavesAValidFileOfWhatWasWritten) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(audio, "aac-lc-stereo-48k.aac");
  const std::string out = ScratchDir() + "/aborted.mkv";
  {
    OpenPair p(out, OutputFault::kNone, video, audio);
    ASSERT_TRUE(p.ok) << p.log.All();
    // Two pieces of video (of three) and one of audio (of two).
    ASSERT_GT(p.vb.size(), 2 * kPiece);
    ASSERT_GT(p.ab.size(), kPiece);
    EXPECT_EQ(p.v.Announce(p.vb.data(), kPiece), 0u);
    EXPECT_EQ(p.a.Announce(p.ab.data(), kPiece), 0u);
    EXPECT_EQ(p.v.Announce(p.vb.data() + kPiece, kPiece), 0u);
    EXPECT_EQ(vekMuxDone(p.m, 1), 0) << p.log.All();
    EXPECT_TRUE(p.log.errors.empty()) << p.log.All();
  }

  MkvmergeReport id = MkvmergeIdentify(out);
  ASSERT_TRUE(id.recognized);
  EXPECT_TRUE(id.errors.empty() && id.warnings.empty()) << id.json.dump(1);
  ASSERT_EQ(id.json["tracks"].size(), 2u) << id.json.dump(1);
  std::vector<std::string> problems;
  Mkvinfo(out, &problems);
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(DecodeErrors(out), "");
  for (const auto& [input, map] : {std::pair<std::string, std::string>{video, "0:v"}, {audio, "0:a"}}) {
    SCOPED_TRACE(map);
    const DecodedFrames want = FrameMd5(input);
    const DecodedFrames got = FrameMd5(out, map);
    ASSERT_TRUE(want.ok && got.ok);
    ASSERT_FALSE(got.frames.empty());
    ASSERT_LT(got.frames.size(), want.frames.size()) << "the abort came before the end";
    for (size_t i = 0; i < got.frames.size(); ++i) {
      EXPECT_EQ(got.frames[i].hash, want.frames[i].hash) << "frame " << i;
    }
  }
}

// A file-mode run that an input refused after the tracks were written: vekMuxDone, with or
// without abort, leaves either a file that the tools read without a complaint, whose tracks
// hold the first frames of their inputs, or no file at all, said through the warning printer
// (a run stopped before any block leaves a Segment without a Cluster, which the readers
// refuse).
TEST(HostContract, AFailedFileModeRunLeavesAReadableFileOrNone) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(hevc, "hevc-hrd-320x240-25p.hevc");
  const std::string dir = ScratchDir();
  const std::string utf16 = dir + "/utf16.srt", text = dir + "/a.srt";
  {
    std::string t = "\xFF\xFE";
    for (char c : std::string("1\n00:00:00,500 --> 00:00:01,000\nhello\n\n")) t += {c, '\0'};
    WriteFile(utf16, t);
  }
  WriteFile(text, "1\n00:00:00,500 --> 00:00:01,000\nhello\n\n");
  struct Case {
    const char* name;
    std::string first;  // the input whose track is written before the refusal
    uint32_t flags;
    bool chapters;
    int32_t abort;
    bool kept;  // a file is left
  };
  const std::vector<Case> cases = {
      {"video, abort", video, 0, false, 1, false},
      {"video, chapters, abort", video, 0, true, 1, false},
      {"video, finish", video, 0, true, 0, true},
      {"a video read whole, abort", hevc, 0, false, 1, false},
      {"a video read whole, finish", hevc, 0, true, 0, true},
      {"subtitles, abort", text, VEK_STREAM_FLAG_SUBTITLE, true, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir + "/out.mkv";
    std::remove(out.c_str());
    HostLog log;
    vek_mux_instance* m = NewInstance(&log);
    ASSERT_EQ(vekMuxInitFile(m, nullptr, out.c_str()), 0);
    vek_chapter_entry chapters[2] = {};
    chapters[0].end_time = 10000000;
    chapters[0].title = "One";
    chapters[1].start_time = 10000000;
    chapters[1].title = "Two";
    if (c.chapters) {
      vek_title_settings t{};
      t.chapter_count = 2;
      t.chapters = chapters;
      ASSERT_EQ(vekMuxAddTitle(m, &t), 0) << log.All();
    }
    vek_stream_settings s{};
    s.flags = c.flags;
    ASSERT_EQ(vekMuxAddFile(m, &s, c.first.c_str()), 0) << log.All();
    s.flags = VEK_STREAM_FLAG_SUBTITLE;
    ASSERT_EQ(vekMuxAddFile(m, &s, utf16.c_str()), 0) << log.All();
    EXPECT_EQ(vekMuxFileMux(m), 1);
    EXPECT_EQ(vekMuxDone(m, c.abort), 0) << log.All();
    vekMuxFree(m);
    ASSERT_FALSE(log.errors.empty());
    EXPECT_EQ(log.errors[0], "'" + utf16 + "' is UTF-16 text; convert it to UTF-8.");
    const std::string removed =
        "Nothing was written before the run stopped: '" + out + "' is removed.";
    const bool saidRemoved =
        std::find(log.warnings.begin(), log.warnings.end(), removed) != log.warnings.end();
    EXPECT_EQ(FileExists(out), c.kept) << log.All();
    EXPECT_EQ(saidRemoved, !c.kept) << log.All();
    if (!c.kept) continue;
    const RunResult probe = vektest::Run({"ffprobe", "-v", "error", "-show_streams", "-show_chapters", out});
    EXPECT_EQ(probe.exit_code, 0);
    EXPECT_EQ(probe.err, "");
    MkvmergeReport id = MkvmergeIdentify(out);
    EXPECT_TRUE(id.errors.empty() && id.warnings.empty()) << id.json.dump(1);
    ASSERT_EQ(id.json["tracks"].size(), 1u) << id.json.dump(1);
    std::vector<std::string> problems;
    Mkvinfo(out, &problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(DecodeErrors(out), "");
    const DecodedFrames want = FrameMd5(c.first);
    const DecodedFrames got = FrameMd5(out);
    ASSERT_TRUE(want.ok && got.ok);
    ASSERT_FALSE(got.frames.empty());
    ASSERT_LE(got.frames.size(), want.frames.size());
    for (size_t i = 0; i < got.frames.size(); ++i) {
      EXPECT_EQ(got.frames[i].hash, want.frames[i].hash) << "frame " << i;
      EXPECT_EQ(got.frames[i].pts, want.frames[i].pts) << "frame " << i;
    }
  }
}

// ------------------------------------------------------------------ what the library copies
// Texts and records a host passes, each made for one call and, as soon as the call returns,
// overwritten and freed: the library copies what it keeps (the header promises it), so a read
// of any of them later is a use after free (reported under the sanitizers) or reads the
// overwriting bytes.
class HostHeap {
 public:
  ~HostHeap() { Spoil(); }
  const char* Text(const std::string& text) {
    return static_cast<const char*>(Keep(text.c_str(), text.size() + 1));
  }
  template <class T>
  T* Record(const T& value) {
    return static_cast<T*>(Keep(&value, sizeof value));
  }
  template <class T>
  T* Records(const std::vector<T>& values) {
    return static_cast<T*>(Keep(values.data(), values.size() * sizeof(T)));
  }
  // Overwrites and frees everything handed out since the last time.
  void Spoil() {
    for (const auto& [p, n] : blocks_) {
      std::memset(p, 0x13, n);
      std::free(p);
    }
    blocks_.clear();
  }

 private:
  void* Keep(const void* bytes, size_t n) {
    void* p = std::malloc(n);
    std::memcpy(p, bytes, n);
    blocks_.push_back({p, n});
    return p;
  }
  std::vector<std::pair<void*, size_t>> blocks_;
};

struct CopiedInput {
  std::string path;
  int32_t stream_type;
  uint32_t flags;
  const char* language;
  const char* name;
  bool font;
};

class CopiedTexts : public ::testing::TestWithParam<bool> {};  // stream mode?

TEST_P(CopiedTexts, AHostThatFreesEveryTextAfterEachCallGetsWhatItPassed) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(audio, "aac-lc-stereo-48k.aac");
  VEK_REQUIRE_FIXTURE(font, "font-DejaVuSans.ttf");
  if (!HaveTool("mkvmerge") || !HaveTool("mkvextract") || !HaveTool("ffprobe")) {
    GTEST_SKIP() << "needs mkvmerge, mkvextract and ffprobe";
  }
  const bool stream_mode = GetParam();
  const std::string dir = ScratchDir();
  const std::string subs = dir + "/copied.srt";
  const std::string srt =
      "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:02,000 --> 00:00:03,000\nWorld\n";
  WriteFile(subs, srt);
  const std::string out = dir + "/copied.mkv";
  std::remove(out.c_str());
  const CopiedInput inputs[] = {
      {video, VEK_STREAM_TYPE_H264, 0, "ger", "Picture", false},
      {audio, 0, VEK_STREAM_FLAG_AUDIO, "eng", "Sound", false},
      {subs, VEK_STREAM_TYPE_UTF8, VEK_STREAM_FLAG_SUBTITLE, "fre", "Words", true},
  };

  HostHeap heap;
  HostLog log;
  vek_m_settings settings{};
  settings.module = VEK_MODULE_MKV;
  vek_mux_instance* m = vekMuxNewEx(HostLookup, &log, heap.Record(settings));
  heap.Spoil();
  ASSERT_NE(m, nullptr);
  FileOutput output(stream_mode ? out : dir + "/unused.mkv");
  const vek_output_settings output_settings{};
  const int32_t init = stream_mode
                           ? vekMuxInitStream(m, heap.Record(output_settings), &output.bs)
                           : vekMuxInitFile(m, heap.Record(output_settings), heap.Text(out));
  heap.Spoil();
  ASSERT_EQ(init, 0) << log.All();

  std::vector<vek_chapter_entry> chapters(2);
  std::memset(chapters.data(), 0, chapters.size() * sizeof chapters[0]);
  // 2.3456789 s: Matroska keeps chapter times in whole milliseconds, as the header says.
  chapters[0].start_time = 0;
  chapters[0].end_time = 23456789;
  chapters[0].language = heap.Text("eng");
  chapters[0].second_text = heap.Text("second");
  chapters[0].title = heap.Text("Opening");
  chapters[1].start_time = 23456789;
  chapters[1].language = heap.Text("ger");
  chapters[1].title = heap.Text("Zweites Kapitel");
  vek_title_settings title{};
  title.chapter_count = 2;
  title.chapters = heap.Records(chapters);
  ASSERT_EQ(vekMuxAddTitle(m, heap.Record(title)), 0) << log.All();
  heap.Spoil();

  MemoryInput streams[3];
  for (size_t i = 0; i < 3; ++i) {
    const CopiedInput& in = inputs[i];
    vek_stream_settings s{};
    s.head.stream_type = in.stream_type;
    s.flags = in.flags;
    vek_video_format format{};
    format.frame_duration = 400000;
    if (in.stream_type == VEK_STREAM_TYPE_H264) s.head.format = heap.Record(format);
    // A format record for a stream whose type the data decides: nothing may keep it.
    if (in.stream_type == 0) s.head.format = heap.Record(vek_audio_format{});
    s.language = heap.Text(in.language);
    s.second_code = heap.Text("two");
    s.third_code = heap.Text("thr");
    s.track_name = heap.Text(in.name);
    if (in.font) s.font_file = heap.Text(font);
    const int32_t added = stream_mode ? vekMuxAddStream(m, heap.Record(s), &streams[i].bs)
                                      : vekMuxAddFile(m, heap.Record(s), heap.Text(in.path));
    heap.Spoil();
    ASSERT_EQ(added, 0) << log.All();
  }
  if (stream_mode) {
    // Each input whole, in 64 KiB pieces, each announced with a block record of its own.
    for (size_t i = 0; i < 3; ++i) {
      const std::vector<uint8_t> bytes = ReadFile(inputs[i].path);
      MemoryInput& in = streams[i];
      for (size_t at = 0; at < bytes.size(); at += kPiece) {
        const size_t n = std::min<size_t>(kPiece, bytes.size() - at);
        in.data.insert(in.data.end(), bytes.begin() + static_cast<long>(at),
                       bytes.begin() + static_cast<long>(at + n));
        vek_block_info b{};
        b.size = static_cast<int32_t>(n);
        EXPECT_EQ(in.bs.aux_info(&in.bs, 0, AUXINFO_BLOCK_INFO, heap.Record(b), sizeof b), 0u)
            << log.All();
        heap.Spoil();
      }
      EXPECT_EQ(in.End(), 0u) << log.All();
    }
  } else {
    ASSERT_EQ(vekMuxFileMux(m), 0) << log.All();
  }
  ASSERT_EQ(vekMuxDone(m, 0), 0) << log.All();
  vekMuxFree(m);
  if (stream_mode) {
    std::fclose(output.file);
    output.file = nullptr;
  }
  EXPECT_TRUE(log.errors.empty()) << log.All();
  EXPECT_TRUE(log.warnings.empty()) << log.All();

  // Names, languages and the font's name, as passed.
  const MkvmergeReport id = MkvmergeIdentify(out);
  ASSERT_TRUE(id.recognized) << out;
  EXPECT_TRUE(id.errors.empty() && id.warnings.empty()) << id.json.dump(1);
  ASSERT_EQ(id.json["tracks"].size(), 3u) << id.json.dump(1);
  for (size_t i = 0; i < 3; ++i) {
    const nlohmann::json& p = id.json["tracks"][i]["properties"];
    EXPECT_EQ(p.value("language", ""), inputs[i].language) << i;
    EXPECT_EQ(p.value("track_name", ""), inputs[i].name) << i;
  }
  ASSERT_EQ(id.json["attachments"].size(), 1u) << id.json.dump(1);
  EXPECT_EQ(id.json["attachments"][0].value("file_name", ""), "font-DejaVuSans.ttf");
  // The chapters: texts, languages and times.
  const nlohmann::json j = Ffprobe(out, {"-show_chapters"});
  ASSERT_EQ(j["chapters"].size(), 2u) << j.dump();
  EXPECT_EQ(j["chapters"][0]["tags"]["title"], "Opening");
  EXPECT_EQ(j["chapters"][0]["end_time"], "2.345000");
  EXPECT_EQ(j["chapters"][1]["tags"]["title"], "Zweites Kapitel");
  EXPECT_EQ(j["chapters"][1]["start_time"], "2.345000");
  const std::string xml = dir + "/copied.xml";
  std::remove(xml.c_str());
  ASSERT_EQ(vektest::Run({"mkvextract", out, "chapters", xml}).exit_code, 0);
  const std::vector<uint8_t> x = ReadFile(xml);
  const std::string chapter_text(x.begin(), x.end());
  for (const char* want : {"<ChapterLanguage>eng</ChapterLanguage>",
                           "<ChapterLanguage>ger</ChapterLanguage>"}) {
    EXPECT_NE(chapter_text.find(want), std::string::npos) << want << "\n" << chapter_text;
  }
  EXPECT_EQ(chapter_text.find("second"), std::string::npos) << "second_text is not written";
  // The tracks' contents whole.
  EXPECT_EQ(DecodeErrors(out), "");
  for (const auto& [input, map] :
       {std::pair<std::string, std::string>{video, "0:v"}, {audio, "0:a"}}) {
    SCOPED_TRACE(map);
    const DecodedFrames want = FrameMd5(input);
    const DecodedFrames got = FrameMd5(out, map);
    ASSERT_TRUE(want.ok && got.ok);
    ASSERT_EQ(got.frames.size(), want.frames.size());
    for (size_t i = 0; i < got.frames.size(); ++i) {
      EXPECT_EQ(got.frames[i].hash, want.frames[i].hash) << "frame " << i;
    }
  }
  const std::string back = dir + "/copied-back.srt";
  ASSERT_EQ(MkvextractTracks(out, {{2, back}}).exit_code, 0);
  const std::vector<uint8_t> text = ReadFile(back);
  // mkvextract writes its SRT with a byte-order mark and a blank line after the last cue.
  EXPECT_EQ(std::string(text.begin(), text.end()), "\xEF\xBB\xBF" + srt + "\n");
}

INSTANTIATE_TEST_SUITE_P(Modes, CopiedTexts, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "stream" : "file");
                         });

// ------------------------------------------------------------------ a cut last frame
// An input that ends inside an audio frame, whose header states more bytes than are there:
// the cut frame is left out with a warning naming the input and the bytes, and the track ends
// with the last whole frame, decoding clean. A video unit cut the same way is kept: its end is
// not stated anywhere.
enum class Framing { kAdts, kAc3, kEac3, kMpegAudio, kDts };

// The length of the frame whose header is at p, as the header states it.
size_t StatedLength(Framing f, const uint8_t* p) {
  switch (f) {
    case Framing::kAdts:
      return static_cast<size_t>((p[3] & 3) << 11 | p[4] << 3 | p[5] >> 5);
    case Framing::kAc3:
      return 768;  // the fixture's: 192 kbit/s at 48 kHz
    case Framing::kEac3:
      return static_cast<size_t>(((p[2] & 7) << 8 | p[3]) + 1) * 2;
    case Framing::kMpegAudio:
      return 576;  // the fixture's: layer II, 192 kbit/s at 48 kHz, no padding
    case Framing::kDts:
      return static_cast<size_t>((p[5] & 3) << 12 | p[6] << 4 | p[7] >> 4) + 1;
  }
  return 0;
}

struct CutCase {
  const char* name;
  const char* fixture;
  Framing framing;
  size_t first_frame;  // the cut frame is the first from this one on that is longer than cut
  size_t cut;          // bytes of the cut frame that are there
};

class CutLastFrame : public ::testing::TestWithParam<bool> {};  // stream mode?

TEST_P(CutLastFrame, AnAudioFrameCutByTheEndIsLeftOutWithAWarning) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "needs ffmpeg";
  const CutCase cases[] = {
      {"aac", "aac-lc-stereo-48k.aac", Framing::kAdts, 100, 193},
      {"ac3", "ac3-stereo-48k-192k.ac3", Framing::kAc3, 10, 384},
      {"eac3", "eac3-stereo-48k-192k.eac3", Framing::kEac3, 10, 500},
      {"mp2", "mp2-stereo-48k-192k.mp2", Framing::kMpegAudio, 10, 100},
      {"dts", "dts-stereo-48k-768k.dts", Framing::kDts, 10, 1000},
  };
  const bool stream_mode = GetParam();
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fixture = FixturePath(c.fixture);
    if (!FileExists(fixture)) GTEST_SKIP() << "fixture not made: " << fixture;
    const std::vector<uint8_t> bytes = ReadFile(fixture);
    // Walk the frames to the one that is cut.
    size_t at = 0;
    size_t length = 0;
    for (size_t k = 0;; ++k) {
      ASSERT_LT(at + 8, bytes.size());
      length = StatedLength(c.framing, bytes.data() + at);
      ASSERT_GT(length, 7u);
      if (k >= c.first_frame && length > c.cut) break;
      at += length;
    }
    const std::string dir = ScratchDir();
    const std::string whole = dir + "/whole-" + c.name;
    const std::string cut = dir + "/cut-" + c.name;
    WriteFile(whole, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(at)));
    WriteFile(cut,
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(at + c.cut)));
    const std::string out = dir + "/cut-" + c.name + ".mkv";
    const std::vector<MuxInput> inputs = {{cut, 0, VEK_STREAM_FLAG_AUDIO}};
    const MuxRun r = stream_mode ? MuxStreams(out, inputs) : MuxFiles(out, inputs);
    ASSERT_EQ(r.mux, 0) << r.log.All();
    ASSERT_EQ(r.done, 0) << r.log.All();
    EXPECT_TRUE(r.log.errors.empty()) << r.log.All();
    ASSERT_EQ(r.log.warnings.size(), 1u) << r.log.All();
    const std::string said = " ends inside its last audio frame: " + std::to_string(c.cut) +
                             " of the " + std::to_string(length) +
                             " bytes its header states are there; that frame is left out.";
    EXPECT_NE(r.log.warnings[0].find(said), std::string::npos) << r.log.warnings[0];
    EXPECT_NE(r.log.warnings[0].find(stream_mode ? "nput stream 1 of title 1" : cut),
              std::string::npos)
        << r.log.warnings[0];
    EXPECT_EQ(DecodeErrors(out), "");
    const DecodedFrames want = FrameMd5(whole);
    const DecodedFrames got = FrameMd5(out);
    ASSERT_TRUE(want.ok && got.ok);
    ASSERT_EQ(got.frames.size(), want.frames.size());
    for (size_t i = 0; i < want.frames.size(); ++i) {
      EXPECT_EQ(got.frames[i].hash, want.frames[i].hash) << "frame " << i;
    }
  }
}

// A video stream cut inside its last picture keeps that picture: every unit the input holds
// becomes a block.
TEST_P(CutLastFrame, AVideoUnitCutByTheEndIsKept) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  if (!HaveTool("ffprobe")) GTEST_SKIP() << "needs ffprobe";
  std::vector<uint8_t> bytes = ReadFile(video);
  // Half of the last NAL unit goes.
  size_t last = 0;
  for (size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) last = i;
  }
  ASSERT_GT(last, 0u);
  bytes.resize(last + (bytes.size() - last) / 2);
  const std::string cut = ScratchDir() + "/cut.h264";
  WriteFile(cut, bytes);
  const std::string out = ScratchDir() + "/cut-video.mkv";
  const std::vector<MuxInput> inputs = {{cut, 0, VEK_STREAM_FLAG_VIDEO}};
  const MuxRun r = GetParam() ? MuxStreams(out, inputs) : MuxFiles(out, inputs);
  ASSERT_EQ(r.done, 0) << r.log.All();
  EXPECT_TRUE(r.log.errors.empty() && r.log.warnings.empty()) << r.log.All();
  auto packets = [](const std::string& path) {
    return Ffprobe(path, {"-show_packets"}, {"-show_entries", "packet=size"})["packets"].size();
  };
  EXPECT_EQ(packets(out), packets(cut));
}

INSTANTIATE_TEST_SUITE_P(Modes, CutLastFrame, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "stream" : "file");
                         });

// ------------------------------------------------------------------ timed subtitle blocks
// A subtitle stream whose blocks carry times takes each block as one cue's payload, shown from
// its pts to its stop: the text comes out byte for byte, SRT syntax in it included.
TEST(HostContract, ATimedSubtitleBlockIsOneCuesPayload) {
  if (!HaveTool("mkvextract") || !HaveTool("ffprobe")) GTEST_SKIP() << "needs mkvextract";
  const std::string out = ScratchDir() + "/timed-cues.mkv";
  HostLog log;
  vek_mux_instance* m = NewInstance(&log);
  ASSERT_NE(m, nullptr);
  FileOutput output(out);
  ASSERT_EQ(vekMuxInitStream(m, nullptr, &output.bs), 0) << log.All();
  MemoryInput in;
  vek_stream_settings s{};
  s.head.stream_type = VEK_STREAM_TYPE_UTF8;
  s.flags = VEK_STREAM_FLAG_SUBTITLE;
  ASSERT_EQ(vekMuxAddStream(m, &s, &in.bs), 0) << log.All();
  struct Cue {
    const char* text;
    int64_t start, stop;  // 27 MHz
  };
  const Cue cues[] = {
      {"Hello", 27000000, 54000000},
      {"two\nlines", 81000000, 108000000},
      // SRT syntax in a timed block is text, not a cue of its own.
      {"3\n00:00:09,000 --> 00:00:10,000\nshown as it is", 135000000, 162000000},
  };
  for (const Cue& c : cues) {
    const size_t n = std::strlen(c.text);
    in.data.insert(in.data.end(), c.text, c.text + n);
    vek_block_info b{};
    b.size = static_cast<int32_t>(n);
    b.pts_valid = 1;
    b.pts = c.start;
    b.stop = c.stop;
    EXPECT_EQ(in.bs.aux_info(&in.bs, 0, AUXINFO_BLOCK_INFO, &b, sizeof b), 0u) << log.All();
  }
  EXPECT_EQ(in.End(), 0u);
  ASSERT_EQ(vekMuxDone(m, 0), 0) << log.All();
  vekMuxFree(m);
  std::fclose(output.file);
  output.file = nullptr;
  EXPECT_TRUE(log.errors.empty()) << log.All();

  const nlohmann::json j = Ffprobe(out, {"-show_packets"},
                                   {"-show_entries", "packet=pts_time,duration_time,size"});
  ASSERT_EQ(j["packets"].size(), 3u) << j.dump();
  for (size_t i = 0; i < 3; ++i) {
    const nlohmann::json& p = j["packets"][i];
    EXPECT_EQ(std::stod(p["pts_time"].get<std::string>()), cues[i].start / 27e6) << i;
    EXPECT_EQ(std::stod(p["duration_time"].get<std::string>()),
              (cues[i].stop - cues[i].start) / 27e6)
        << i;
    EXPECT_EQ(std::stoul(p["size"].get<std::string>()), std::strlen(cues[i].text)) << i;
  }
  const std::string back = ScratchDir() + "/timed-cues.srt";
  ASSERT_EQ(MkvextractTracks(out, {{0, back}}).exit_code, 0);
  const std::vector<uint8_t> text = ReadFile(back);
  EXPECT_EQ(std::string(text.begin(), text.end()),
            "\xEF\xBB\xBF"
            "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n"
            "2\n00:00:03,000 --> 00:00:04,000\ntwo\nlines\n\n"
            "3\n00:00:05,000 --> 00:00:06,000\n3\n00:00:09,000 --> 00:00:10,000\nshown as it is\n"
            "\n");
}

// ---- what the header's top comments state about printers, progress, stops, names and text
// inputs, one test each

// Every printer text is one message without a line end; inf_printf is never called; progress
// comes once for each whole percent from 0 to 100 with its text.
TEST(HostContract, PrinterTextsProgressAndTheInformationPrinter) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(audio, "aac-lc-stereo-48k.aac");
  const std::string dir = ScratchDir();
  const std::string empty = dir + "/empty.aac";
  WriteFile(empty, std::string());
  const std::string bad = dir + "/bad.srt";  // warns: bytes that are not UTF-8
  WriteFile(bad, std::string("1\n00:00:00,500 --> 00:00:01,000\nCaf\xE9\n\n"));
  const MuxRun r = MuxFiles(dir + "/out.mkv", {{video}, {audio}, {empty}, {bad, 0, VEK_STREAM_FLAG_SUBTITLE}});
  EXPECT_EQ(r.mux, 1);  // the empty input is left out
  ASSERT_FALSE(r.log.errors.empty());
  ASSERT_FALSE(r.log.warnings.empty());
  for (const auto* texts : {&r.log.errors, &r.log.warnings, &r.log.progress_texts}) {
    for (const std::string& t : *texts) {
      EXPECT_FALSE(t.empty());
      EXPECT_EQ(t.find_first_of("\r\n"), std::string::npos) << t;
    }
  }
  EXPECT_EQ(r.log.info_calls, 0);
  ASSERT_EQ(r.log.progress.size(), 101u);
  for (int i = 0; i <= 100; ++i) {
    EXPECT_EQ(r.log.progress[i], i);
    EXPECT_EQ(r.log.progress_texts[i], "Multiplexing " + std::to_string(i) + " complete");
  }
}

// A stop the yield asks for returns 1 like a failure, but is told only through the warning
// printer, with how far the run went; later calls return 1 at once, without a word.
TEST(HostContract, AStopTheHostAskedForIsToldApartFromAFailure) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  const std::string out = ScratchDir() + "/stopped.mkv";
  HostLog log;
  log.stop_after_progress = 1;
  vek_mux_instance* m = NewInstance(&log);
  ASSERT_EQ(vekMuxInitFile(m, nullptr, out.c_str()), 0);
  vek_stream_settings s{};
  ASSERT_EQ(vekMuxAddFile(m, &s, video.c_str()), 0);
  EXPECT_EQ(vekMuxFileMux(m), 1);
  EXPECT_TRUE(log.errors.empty()) << log.All();
  ASSERT_EQ(log.warnings.size(), 1u) << log.All();
  const std::string head = "Multiplexing stopped at the host's request after ";
  EXPECT_EQ(log.warnings[0].rfind(head, 0), 0u) << log.warnings[0];
  EXPECT_NE(log.warnings[0].find(" of " + std::to_string(ReadFile(video).size()) + " bytes."),
            std::string::npos)
      << log.warnings[0];
  const int yields = log.yield_calls;
  EXPECT_EQ(vekMuxFileMux(m), 1);
  EXPECT_EQ(log.yield_calls, yields);
  EXPECT_EQ(log.warnings.size(), 1u) << log.All();
  EXPECT_EQ(vekMuxDone(m, 0), 0) << log.All();
  vekMuxFree(m);
  EXPECT_TRUE(log.errors.empty()) << log.All();
  if (!HaveTool("mkvmerge")) return;
  const MkvmergeReport mk = MkvmergeIdentify(out);
  EXPECT_TRUE(mk.recognized && mk.errors.empty()) << mk.json.dump();
}

// A null language writes none: readers take Matroska's default, English. word0 and
// second_text of a chapter are copied and written nowhere.
TEST(HostContract, ANullLanguageAndTheChaptersUnreadFields) {
  VEK_REQUIRE_FIXTURE(audio, "aac-lc-stereo-48k.aac");
  if (!HaveTool("mkvmerge") || !HaveTool("ffprobe")) GTEST_SKIP() << "needs mkvmerge";
  const std::string out = ScratchDir() + "/names.mkv";
  HostLog log;
  vek_mux_instance* m = NewInstance(&log);
  ASSERT_EQ(vekMuxInitFile(m, nullptr, out.c_str()), 0);
  vek_chapter_entry chapter{};
  chapter.word0 = 0xDEADBEEF;
  chapter.start_time = 0;
  chapter.language = "ger";
  chapter.second_text = "never written";
  chapter.title = "Anfang";
  vek_title_settings title{};
  title.chapter_count = 1;
  title.chapters = &chapter;
  ASSERT_EQ(vekMuxAddTitle(m, &title), 0) << log.All();
  vek_stream_settings s{};
  ASSERT_EQ(vekMuxAddFile(m, &s, audio.c_str()), 0);
  ASSERT_EQ(vekMuxFileMux(m), 0) << log.All();
  ASSERT_EQ(vekMuxDone(m, 0), 0) << log.All();
  vekMuxFree(m);
  const MkvmergeReport mk = MkvmergeIdentify(out);
  ASSERT_EQ(mk.json["tracks"].size(), 1u) << mk.json.dump();
  EXPECT_EQ(mk.json["tracks"][0]["properties"]["language"], "eng") << mk.json.dump();
  const std::string dump = Mkvinfo(out);
  EXPECT_EQ(dump.find("never written"), std::string::npos);
  EXPECT_NE(dump.find("Anfang"), std::string::npos);
}

// A text subtitle input in stream mode is looked at with request(n): n is at most its
// chunk size (64 KiB when it answers 0) and the bytes announced and not consumed; a null
// answer fails the message with an error naming the input.
struct WatchedText {
  MemoryInput in;
  uint32_t largest = 0;
  bool over_pending = false;
  bool refuse = false;
};

uint8_t* WatchedRequest(bufstream_tt* bs, uint32_t n) {
  MemoryInput* mi = static_cast<MemoryInput*>(bs->driver);
  WatchedText* w = reinterpret_cast<WatchedText*>(reinterpret_cast<char*>(mi) - offsetof(WatchedText, in));
  w->largest = std::max(w->largest, n);
  if (n > mi->data.size() - mi->read) w->over_pending = true;
  if (w->refuse || mi->data.size() - mi->read < n) return nullptr;
  return mi->data.data() + mi->read;
}

TEST(HostContract, ATextInputIsLookedAtWithRequestsOfAtMostItsChunk) {
  std::string srt;
  for (int i = 0; i < 3000; ++i) {
    srt += std::to_string(i + 1) + "\n00:00:" + (i / 50 < 10 ? "0" : "") + std::to_string(i / 50) +
           "," + std::to_string(100 + i % 50 * 10) + " --> 00:00:" + (i / 50 < 10 ? "0" : "") +
           std::to_string(i / 50) + "," + std::to_string(105 + i % 50 * 10) + "\ncue " +
           std::to_string(i) + "\n\n";
  }
  struct Case {
    uint32_t chunk;
    bool refuse;
    uint32_t most;
  } cases[] = {{100, false, 100}, {0, false, 65536}, {4096, true, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "chunk " << c.chunk << (c.refuse ? ", null answers" : ""));
    HostLog log;
    vek_mux_instance* m = NewInstance(&log);
    FileOutput output(ScratchDir() + "/text.mkv");
    ASSERT_EQ(vekMuxInitStream(m, nullptr, &output.bs), 0);
    WatchedText w;
    w.in.chunk = c.chunk;
    w.in.bs.request = WatchedRequest;
    w.refuse = c.refuse;
    vek_stream_settings s{};
    s.flags = VEK_STREAM_FLAG_SUBTITLE;
    ASSERT_EQ(vekMuxAddStream(m, &s, &w.in.bs), 0) << log.All();
    uint32_t answer = 0;
    for (size_t at = 0; at < srt.size() && answer == 0; at += 20000) {
      const size_t n = std::min<size_t>(20000, srt.size() - at);
      answer = w.in.Announce(reinterpret_cast<const uint8_t*>(srt.data()) + at,
                             static_cast<uint32_t>(n));
    }
    if (answer == 0) answer = w.in.End();
    vekMuxDone(m, 0);
    vekMuxFree(m);
    EXPECT_GT(w.largest, 0u);
    EXPECT_LE(w.largest, c.most);
    EXPECT_FALSE(w.over_pending);
    if (c.refuse) {
      EXPECT_EQ(answer, AUXINFO_FAILED);
      ASSERT_FALSE(log.errors.empty());
      EXPECT_EQ(log.errors[0],
                "Input stream 1 of title 1: its text is announced but not readable (request of "
                "4096 bytes answered null).")
          << log.All();
    } else {
      EXPECT_EQ(answer, 0u) << log.All();
      EXPECT_TRUE(log.errors.empty()) << log.All();
    }
  }
}

}  // namespace
}  // namespace vektest
