// The intake, the write loop and file mode seen from inside the library: message handling,
// the start-code conversion, progress, interruption and bad input.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "input/manager/parser_manager.h"
#include "mux/mux_pump.h"
#include "mux/mux_records.h"
#include "mux/mux_stages.h"
#include "mux/write_loop.h"
#include "tests/mux/e2e/checks.h"
#include "tests/mux/e2e/mux_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace vektest {
namespace {

using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------------ start codes to lengths

struct ConvertCase {
  const char* name;
  Bytes in;
  bool h264;
  bool keep;
  Bytes out;
};

TEST(StartCodes, ConvertToLengths) {
  const Bytes au = {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB, 0, 0, 1, 0x65, 0xCC};
  const std::vector<ConvertCase> cases = {
      {"parameter sets dropped", au, true, false, {0, 0, 0, 2, 0x65, 0xCC}},
      {"parameter sets kept",
       au,
       true,
       true,
       {0, 0, 0, 2, 0x67, 0xAA, 0, 0, 0, 2, 0x68, 0xBB, 0, 0, 0, 2, 0x65, 0xCC}},
      {"general form keeps every unit",
       au,
       false,
       false,
       {0, 0, 0, 2, 0x67, 0xAA, 0, 0, 0, 2, 0x68, 0xBB, 0, 0, 0, 2, 0x65, 0xCC}},
      {"empty input", {}, true, false, {}},
      {"no start code", {1, 2, 3, 4}, true, false, {}},
      {"bytes before the first start code are skipped",
       {9, 9, 0, 0, 1, 0x41, 7},
       true,
       false,
       {0, 0, 0, 2, 0x41, 7}},
      {"start code at the very end gives an empty entry",
       {0, 0, 1, 0x41, 0, 0, 1},
       false,
       false,
       {0, 0, 0, 1, 0x41, 0, 0, 0, 0}},
      {"three-byte code after a zero byte of the unit",
       {0, 0, 1, 0x41, 0, 0, 0, 1, 0x41},
       false,
       false,
       {0, 0, 0, 1, 0x41, 0, 0, 0, 1, 0x41}},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(mux_length_output_bound(static_cast<uint32_t>(c.in.size())));
    uint32_t n = 0;
    const bool ok = c.h264
                        ? mux_h264_annexb_to_length(c.in.data(), static_cast<uint32_t>(c.in.size()),
                                                    c.keep, out.data(), out.size(), &n)
                        : mux_annexb_to_length(c.in.data(), static_cast<uint32_t>(c.in.size()),
                                               out.data(), out.size(), &n);
    ASSERT_TRUE(ok);
    out.resize(n);
    EXPECT_EQ(out, c.out);
  }
}

TEST(StartCodes, ShortUnitsBehindThreeByteCodesFitTheBoundAndNeverOverrun) {
  // Every unit is one byte behind a three-byte start code: the output grows by a third.
  Bytes in;
  for (int i = 0; i < 3000; ++i) in.insert(in.end(), {0, 0, 1, 0x41});
  const uint32_t size = static_cast<uint32_t>(in.size());
  Bytes out(mux_length_output_bound(size));
  uint32_t n = 0;
  ASSERT_TRUE(mux_annexb_to_length(in.data(), size, out.data(), out.size(), &n));
  EXPECT_EQ(n, 3000u * 5);
  EXPECT_GT(n, size * 6 / 5);  // more than the 6/5 that a fixed ratio would give
  // A buffer one byte short is refused rather than overrun.
  Bytes small(n - 1);
  EXPECT_FALSE(mux_annexb_to_length(in.data(), size, small.data(), small.size(), &n));
}

// The units of `in` found position by position: each 00 00 01 ends the unit before it (with one
// zero byte before it taken as part of a four-byte code) and starts the next.
Bytes ConvertByPosition(const Bytes& in) {
  std::vector<size_t> codes;  // position of each 00 00 01
  for (size_t i = 0; i + 3 <= in.size(); ++i) {
    if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1) codes.push_back(i);
  }
  Bytes out;
  for (size_t k = 0; k < codes.size(); ++k) {
    const size_t begin = codes[k] + 3;
    size_t end = in.size();
    if (k + 1 < codes.size()) {
      end = codes[k + 1];
      if (end > begin && in[end - 1] == 0) --end;
    }
    const uint32_t n = static_cast<uint32_t>(end - begin);
    out.insert(out.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                           static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    out.insert(out.end(), in.begin() + static_cast<long>(begin),
               in.begin() + static_cast<long>(end));
  }
  return out;
}

TEST(StartCodes, LongUnitsWithZeroRunsConvertAsAPositionByPositionSearch) {
  // Units of many lengths (around and across the 64-byte steps of the search) whose bytes are
  // rich in zeros, 00 00 02 and 00 00 00 00 runs, behind three- and four-byte codes and codes
  // preceded by trailing zeros; every buffer size from the exact one down to one byte short.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    Bytes in;
    if (round % 3 == 1) in.insert(in.end(), {7, 0, 0});  // bytes before the first code
    const int units = 1 + static_cast<int>(next() % 6);
    for (int u = 0; u < units; ++u) {
      const uint32_t form = next() % 3;
      if (form == 0) in.insert(in.end(), {0, 0, 1});
      if (form == 1) in.insert(in.end(), {0, 0, 0, 1});
      if (form == 2) in.insert(in.end(), {0, 0, 0, 0, 0, 1});
      in.push_back(0x41);
      const uint32_t length = next() % 200;
      for (uint32_t i = 0; i < length; ++i) {
        const uint32_t r = next() % 16;
        in.push_back(r < 5 ? 0 : r == 5 ? 2 : r == 6 ? 3 : static_cast<uint8_t>(next()));
        // No 00 00 01 inside a unit: a third zero or a 02/03 always follows a 00 00.
        const size_t k = in.size();
        if (k >= 3 && in[k - 3] == 0 && in[k - 2] == 0 && in[k - 1] == 1) in[k - 1] = 3;
      }
    }
    if (round % 4 == 0) in.insert(in.end(), {0, 0, 1});  // a code at the very end
    const uint32_t size = static_cast<uint32_t>(in.size());
    const Bytes expected = ConvertByPosition(in);
    Bytes out(mux_length_output_bound(size) + 64, 0xEE);
    uint32_t n = 0;
    ASSERT_TRUE(
        mux_annexb_to_length(in.data(), size, out.data(), mux_length_output_bound(size), &n));
    ASSERT_EQ(Bytes(out.begin(), out.begin() + n), expected);
    // Nothing is written past the capacity given, and a capacity too small is refused.
    for (uint64_t capacity = expected.size(); capacity + 40 > expected.size() && capacity > 0;
         --capacity) {
      std::fill(out.begin(), out.end(), 0xEE);
      const bool fits = capacity >= expected.size();
      ASSERT_EQ(mux_annexb_to_length(in.data(), size, out.data(), capacity, &n), fits) << capacity;
      if (fits) {
        EXPECT_EQ(Bytes(out.begin(), out.begin() + n), expected);
      }
      for (size_t i = capacity; i < out.size(); ++i) {
        ASSERT_EQ(out[i], 0xEE) << capacity;
      }
    }
  }
}

TEST(Times, TicksTo100nsTruncates) {
  EXPECT_EQ(mux_ticks_to_100ns(27000000.0), 10000000);
  EXPECT_EQ(mux_ticks_to_100ns(1126125.0), 417083);
  EXPECT_EQ(mux_ticks_to_100ns(-5.0), -1);
}

// ------------------------------------------------------------------ input messages

// A stream-mode instance with one memory input, whose stream record the tests inspect.
class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    m_ = NewInstance(&log_);
    ASSERT_NE(m_, nullptr);
    out_ = std::make_unique<FileOutput>(ScratchDir() + "/out.mkv");
    ASSERT_EQ(vekMuxInitStream(m_, nullptr, &out_->bs), 0);
    vek_stream_settings s{};
    s.flags = VEK_STREAM_FLAG_AUDIO;
    ASSERT_EQ(vekMuxAddStream(m_, &s, &in_.bs), 0);
    stream_ = static_cast<vek_stream_instance*>(in_.bs.user_data);
  }
  void TearDown() override {
    if (m_ != nullptr) {
      vekMuxDone(m_, 0);
      vekMuxFree(m_);
    }
  }
  uint32_t Send(uint32_t id, const void* data, uint32_t size) {
    return in_.bs.aux_info(&in_.bs, 0, id, const_cast<void*>(data), size);
  }

  HostLog log_;
  vek_mux_instance* m_ = nullptr;
  std::unique_ptr<FileOutput> out_;
  MemoryInput in_;
  vek_stream_instance* stream_ = nullptr;
};

// An ADTS unit no longer than its header has no payload: it leaves the ring and is not handed
// to the container (whose title has not even started here, so a submission would fail).
TEST_F(Messages, AnAdtsUnitOfItsHeaderAloneIsReadButNotSubmitted) {
  class Quiet : public SPL::BaseNotify {
   public:
    void OnNotify(SPL::StreamStateHelper*) override {}
  } quiet;
  vek_stream_settings_head head{};
  CParserManager manager(1 << 16, 128, &quiet, head, 500);
  const uint8_t header[7] = {0xFF, 0xF1, 0x4C, 0x80, 0x00, 0xFF, 0xFC};  // frame length 7
  vek_block_info b{};
  b.size = 7;
  ASSERT_EQ(manager.PushInputData(&b, header), 7);
  ASSERT_EQ(stream_->parser_manager, nullptr);
  stream_->parser_manager = &manager;
  stream_->audio_format.formatTag = 0xFF;
  au_struct au;
  au.Clear();
  au.size = 7;
  au.frame_header_length = 7;  // as the AAC consumer marks it
  L1Block block{};
  block.size = block.bufferSize = 7;
  block.extraKind = VEK_KIND_AUDIO;
  EXPECT_EQ(mux_write_au(stream_, &block, 0, &au, 1), 0) << log_.All();
  stream_->parser_manager = nullptr;
  EXPECT_TRUE(log_.errors.empty()) << log_.All();
  EXPECT_EQ(stream_->block_counter, 0u);
  EXPECT_EQ(manager.GetUnparsedBytes(), 0);  // the unit's bytes have left the ring
}

TEST_F(Messages, WrongSizesAndUnknownIdsAreIgnored) {
  uint8_t payload[80] = {};
  vek_block_info* b = reinterpret_cast<vek_block_info*>(payload);
  b->size = 10;
  // A block record of the wrong size is ignored with answer 0, but said: its bytes are not read.
  for (uint32_t size : {67u, 69u, 0u}) {
    EXPECT_EQ(Send(AUXINFO_BLOCK_INFO, payload, size), 0u);
    ASSERT_FALSE(log_.errors.empty());
    EXPECT_EQ(log_.errors.back(), "AUXINFO_BLOCK_INFO of input stream 1 ignored: its payload is " +
                                      std::to_string(size) +
                                      " bytes, a vek_block_info is 68. The block's bytes are not "
                                      "read.");
  }
  log_.errors.clear();
  EXPECT_EQ(Send(AUXINFO_BLOCK_INFO, nullptr, 68), 0u);
  EXPECT_EQ(Send(AUXINFO_AUDIO_AU_INFO, payload, 13), 0u);
  EXPECT_EQ(Send(AUXINFO_VIDEO_AU_INFO, payload, 31), 0u);
  EXPECT_EQ(Send(AUXINFO_TIMESTAMP_OVERRIDE, payload, 23), 0u);
  EXPECT_EQ(Send(AUXINFO_VIDEO_FORMAT, payload, 42), 0u);
  EXPECT_EQ(Send(0x12345678u, payload, 4), 0u);
  EXPECT_EQ(stream_->input_position, 0u);
  EXPECT_EQ(stream_->parser_manager, nullptr);  // nothing was ever queued
  EXPECT_TRUE(log_.errors.empty()) << log_.All();
}

TEST_F(Messages, IdentifyFillsOnlyAWordSizedPayload) {
  uint32_t word = 0xDEADBEEF;
  EXPECT_EQ(Send(AUXINFO_IDENTIFY, &word, 2), 0u);
  EXPECT_EQ(word, 0xDEADBEEFu);
  EXPECT_EQ(Send(AUXINFO_IDENTIFY, &word, 4), 0u);
  EXPECT_EQ(word, static_cast<uint32_t>(VEK_IDENTIFY_VALUE));
  EXPECT_EQ(Send(AUXINFO_IDENTIFY, nullptr, 4), 0u);
}

TEST_F(Messages, TimestampOverrideWaitsForTheNextBlockOnly) {
  vek_aux_timestamp_override o{};
  o.start = 10000000;
  o.stop = 20000000;
  EXPECT_EQ(Send(AUXINFO_TIMESTAMP_OVERRIDE, &o, sizeof o), 0u);
  EXPECT_EQ(stream_->override_start, 27000000);
  EXPECT_EQ(stream_->override_stop, 54000000);
  // An audio access-unit message neither uses nor clears it.
  const uint8_t bytes[16] = {};
  in_.data.insert(in_.data.end(), bytes, bytes + 16);
  vek_aux_audio_au_info a{};
  a.count = 16;
  a.pts = 5;
  EXPECT_EQ(Send(AUXINFO_AUDIO_AU_INFO, &a, sizeof a), 0u);
  EXPECT_EQ(stream_->override_start, 27000000);
  EXPECT_EQ(stream_->override_stop, 54000000);
  EXPECT_EQ(in_.Announce(bytes, 16, true, 1), 0u);
  EXPECT_EQ(stream_->override_start, 0);
  EXPECT_EQ(stream_->override_stop, 0);
  EXPECT_EQ(stream_->input_position, 32u);
  // With the units flag the values are taken as they are.
  o.units = 1;
  EXPECT_EQ(Send(AUXINFO_TIMESTAMP_OVERRIDE, &o, sizeof o), 0u);
  EXPECT_EQ(stream_->override_start, 10000000);
  EXPECT_EQ(stream_->override_stop, 20000000);
}

TEST_F(Messages, VideoFormatLeavesTheCodeOfH264ToTheBuilder) {
  vek_aux_video_format f{};
  f.rate = 25;
  f.scale = 1;
  f.width = 720;
  f.compression = 0x34363248;  // "H264"
  EXPECT_EQ(Send(AUXINFO_VIDEO_FORMAT, &f, sizeof f), 0u);
  EXPECT_EQ(stream_->video_format.compressionFourCC, 0u);
  EXPECT_EQ(stream_->video_format.width, 720u);
  f.compression = 0x44495658;  // "XVID"
  EXPECT_EQ(Send(AUXINFO_VIDEO_FORMAT, &f, sizeof f), 0u);
  EXPECT_EQ(stream_->video_format.compressionFourCC, 0x44495658u);
  EXPECT_EQ(stream_->init.stream_type, VEK_STREAM_TYPE_MPEG4_VIDEO);
}

TEST_F(Messages, SequenceHeaderKeepsANonzeroFrameRateCode) {
  vek_aux_sequence_header h{};
  h.frame_rate_code = 3;
  EXPECT_EQ(Send(AUXINFO_SEQUENCE_HEADER, &h, sizeof h), 0u);
  h.frame_rate_code = 0;
  EXPECT_EQ(Send(AUXINFO_SEQUENCE_HEADER, &h, sizeof h), 0u);
  EXPECT_EQ(stream_->frame_rate_code, 3);
}

TEST_F(Messages, ALatmStreamIsRefusedAndTheInstanceStaysFailed) {
  VEK_REQUIRE_FIXTURE(path, "aac-lc-stereo-48k.latm");
  const Bytes bytes = ReadFile(path);
  uint32_t answer = 0;
  for (size_t off = 0; off < bytes.size() && answer == 0; off += 4096) {
    const size_t n = std::min<size_t>(4096, bytes.size() - off);
    answer = in_.Announce(bytes.data() + off, static_cast<uint32_t>(n));
  }
  if (answer == 0) answer = in_.End();
  EXPECT_EQ(answer, AUXINFO_FAILED);
  ASSERT_FALSE(log_.errors.empty());
  EXPECT_EQ(log_.errors.front(),
            "Input stream 1 of title 1 holds AAC audio in LATM/LOAS (type 142), which this library "
            "does not carry as a track.");
  EXPECT_EQ(in_.Announce(bytes.data(), 16), AUXINFO_FAILED);
  EXPECT_EQ(in_.End(), AUXINFO_FAILED);
  uint32_t word = 0;
  EXPECT_EQ(Send(AUXINFO_IDENTIFY, &word, 4), AUXINFO_FAILED);
}

TEST_F(Messages, AStreamThatNeverIdentifiesFailsWhenItsBufferIsFull) {
  Bytes noise(0x90000);
  uint32_t x = 12345;
  for (uint8_t& b : noise) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24) & 0xFE;  // no 0xFF byte: no audio sync word
  }
  uint32_t answer = 0;
  for (size_t off = 0; off < noise.size() && answer == 0; off += 0x8000) {
    answer = in_.Announce(noise.data() + off, 0x8000);
  }
  EXPECT_EQ(answer, AUXINFO_FAILED);
  ASSERT_FALSE(log_.errors.empty());
  EXPECT_NE(log_.errors.front().find("could not be identified"), std::string::npos) << log_.All();
}

// The bytes repeated until they are at least `size` long.
Bytes RepeatedTo(const Bytes& once, size_t size) {
  Bytes bytes = once;
  while (!once.empty() && bytes.size() < size) bytes.insert(bytes.end(), once.begin(), once.end());
  return bytes;
}

TEST_F(Messages, ABlockLargerThanTheWholeBufferOfAnIdentifiedStreamGrowsIt) {
  VEK_REQUIRE_FIXTURE(path, "aac-lc-stereo-48k.aac");
  const Bytes bytes = RepeatedTo(ReadFile(path), 0x100000);
  ASSERT_EQ(in_.Announce(bytes.data(), 4096), 0u) << log_.All();
  // One block of more than the audio ring's 512 KiB.
  ASSERT_EQ(in_.Announce(bytes.data() + 4096, static_cast<uint32_t>(bytes.size() - 4096)), 0u)
      << log_.All();
  EXPECT_TRUE(stream_->block_list->empty());
  EXPECT_EQ(stream_->input_position, bytes.size());
  EXPECT_EQ(in_.End(), 0u);
  EXPECT_TRUE(log_.errors.empty()) << log_.All();
}

// A host's stream starts with a small ring, and an identified audio stream's ring does not grow
// to take the host's pieces: they go in as the output takes the ring's units, and every byte is
// taken.
TEST_F(Messages, AHostsAudioStreamKeepsASmallRing) {
  VEK_REQUIRE_FIXTURE(path, "aac-lc-stereo-48k.aac");
  const Bytes bytes = RepeatedTo(ReadFile(path), 0x100000);
  for (size_t off = 0; off < bytes.size(); off += 0x10000) {
    const size_t n = std::min<size_t>(0x10000, bytes.size() - off);
    ASSERT_EQ(in_.Announce(bytes.data() + off, static_cast<uint32_t>(n)), 0u) << log_.All();
  }
  ASSERT_NE(stream_->parser_manager, nullptr);
  EXPECT_LT(stream_->parser_manager->GetSize(), 0x80000u);  // below the audio kind's 512 KiB
  EXPECT_TRUE(stream_->block_list->empty());
  EXPECT_EQ(stream_->input_position, bytes.size());
  EXPECT_TRUE(log_.errors.empty()) << log_.All();
}

// ------------------------------------------------------------------ file mode

// Audio, video and undeclared streams are read straight into their rings, at most 256 KiB and
// at most the room there in one piece at a time; subtitle text goes 4,096 bytes at a time
// through its fifo. A ring starts at one 64 KiB read (and a 4 KiB step): a stream that is not
// identified then grows it, and reads whole pieces from there on.
TEST(FileMode, ReadsIntoTheRingInLargePiecesAndSubtitlesInSmallOnes) {
  std::string srt;
  for (int i = 0; srt.size() < 10000; ++i) {
    char cue[96];
    std::snprintf(cue, sizeof cue, "%d\n00:00:%02d,000 --> 00:00:%02d,500\ncue %d\n\n", i + 1,
                  i % 60, i % 60, i);
    srt += cue;
  }
  srt.resize(10000);
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t flags;
    uint64_t first;  // what the first step reads
    uint64_t most;   // the most one step reads
    uint64_t least;  // the least one step after the first and before the last reads
  };
  const Case cases[] = {
      {"small", Bytes(10000, 0x55), 0, 10000, 10000, 10000},
      // Each read takes what lies in one piece before the ring's end, so a read can fall
      // short of 256 KiB by the ring's 128-byte wrap reserve: the first fills the ring it
      // starts with.
      {"three MiB", Bytes(3u << 20, 0x55), 0, (68u << 10) - 128, 256u << 10, (256u << 10) - 128},
      {"subtitle", Bytes(srt.begin(), srt.end()), VEK_STREAM_FLAG_SUBTITLE, 4096, 4096, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = ScratchDir();
    WriteFile(dir + "/in.bin", c.bytes);
    HostLog log;
    vek_mux_instance* m = NewInstance(&log);
    ASSERT_EQ(vekMuxInitFile(m, nullptr, (dir + "/out.mkv").c_str()), 0);
    vek_stream_settings s{};
    s.flags = c.flags;
    ASSERT_EQ(vekMuxAddFile(m, &s, (dir + "/in.bin").c_str()), 0);
    vek_stream_instance* st = m->titles[0]->streams[0];
    uint64_t left = c.bytes.size();
    int steps = 0;
    while (st->end_state == MuxEndState::kOpen) {
      ASSERT_LT(++steps, 64);
      ASSERT_EQ(mux_file_read_step(m, st), 0) << log.All();
      const uint64_t got = left - st->file_remaining;
      EXPECT_LE(got, c.most);
      if (steps == 1) {
        EXPECT_EQ(got, c.first);
      } else if (st->file_remaining != 0) {
        EXPECT_GE(got, c.least);
      }
      left = st->file_remaining;
    }
    EXPECT_EQ(left, 0u);
    if (c.flags == 0) {
      EXPECT_EQ(st->input_position, c.bytes.size());
    }
    EXPECT_EQ(mux_file_read_step(m, st), 0);  // later reads do nothing
    vekMuxDone(m, 0);
    vekMuxFree(m);
  }
}

// A read that fails is reported and fails the run, whether the stream is read into its ring or
// as subtitle text: it is not taken for the end of the file, after which the rest would be
// lost without a word. The stream's file is swapped for a directory, whose reads fail.
TEST(FileMode, AFailedReadIsReportedNotTakenForTheEnd) {
  VEK_REQUIRE_FIXTURE(aac, "aac-lc-stereo-48k.aac");
  VEK_REQUIRE_FIXTURE(srt, "subs-utf8.srt");
  struct Case {
    const char* name;
    std::string path;
    uint32_t flags;
  };
  const Case cases[] = {
      {"audio", aac, 0},
      {"subtitle", srt, VEK_STREAM_FLAG_SUBTITLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = ScratchDir();
    HostLog log;
    vek_mux_instance* m = NewInstance(&log);
    ASSERT_EQ(vekMuxInitFile(m, nullptr, (dir + "/out.mkv").c_str()), 0);
    vek_stream_settings s{};
    s.flags = c.flags;
    ASSERT_EQ(vekMuxAddFile(m, &s, c.path.c_str()), 0);
    vek_stream_instance* st = m->titles[0]->streams[0];
    ASSERT_NE(st->file, nullptr);
    std::FILE* failing = std::fopen(dir.c_str(), "rb");
    ASSERT_NE(failing, nullptr);
    std::fclose(st->file);
    st->file = failing;
    EXPECT_EQ(mux_file_read_step(m, st), 1);
    EXPECT_EQ(st->end_state, MuxEndState::kOpen);
    ASSERT_FALSE(log.errors.empty());
    EXPECT_EQ(log.errors.front(),
              "Unable to read the input file '" + c.path + "': " + std::strerror(EISDIR))
        << log.All();
    vekMuxDone(m, 1);
    vekMuxFree(m);
  }
}

// The ADTS fixtures take at most a few of a ring's reads: an ADTS file of 1 MiB (a fixture
// repeated) goes through the ring many times over, in file mode and in 64 KiB pieces from a
// host, and its track holds every frame of the file.
TEST(FileMode, AnAdtsFileLargerThanItsRingComesOutWhole) {
  VEK_REQUIRE_FIXTURE(aac, "aac-lc-stereo-48k.aac");
  const std::string dir = ScratchDir();
  const std::string big = dir + "/big.aac";
  WriteFile(big, RepeatedTo(ReadFile(aac), 0x100000));
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "stream mode" : "file mode");
    const std::string out = dir + "/big.mkv";
    const MuxRun r = stream ? MuxStreams(out, {{big}}, 16) : MuxFiles(out, {{big}});
    ASSERT_EQ(r.mux, 0) << r.log.All();
    ASSERT_EQ(r.done, 0) << r.log.All();
    CheckOutput(out, {{big}}, {{"A_AAC"}}, r.log);
  }
}

// A file-mode ring starts small, but detection still looks through the first 4 MiB of an
// undeclared stream: a stream behind junk of more than the starting ring is found, and its
// every frame is kept; one whose junk fills the 4 MiB is refused. Tries wait for the bytes to
// grow by half, so the end of the input gives one more: in stream mode with 4 KiB blocks the
// last try before the end comes at about 1.2 MiB, in the junk.
TEST(FileMode, DetectionLooksThroughTheFirstFourMiBOfAnUndeclaredStream) {
  VEK_REQUIRE_FIXTURE(path, "aac-lc-stereo-48k.aac");
  const Bytes aac = ReadFile(path);
  struct Case {
    const char* name;
    size_t junk;
    bool found;
    bool stream_mode;
  };
  const Case cases[] = {
      {"1.5 MiB of junk", 3u << 19, true, false},
      {"3.9 MiB of junk", (4u << 20) - (100u << 10), true, false},
      {"4 MiB of junk", 4u << 20, false, false},
      {"1.5 MiB of junk, stream mode", 3u << 19, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = ScratchDir();
    Bytes in(c.junk, 0x55);
    in.insert(in.end(), aac.begin(), aac.end());
    WriteFile(dir + "/in.aac", in);
    MuxInput input;
    input.path = dir + "/in.aac";
    const MuxRun r = c.stream_mode ? MuxStreams(dir + "/out.mkv", {input})
                                   : MuxFiles(dir + "/out.mkv", {input});
    if (!c.found) {
      EXPECT_NE(r.mux, 0);
      EXPECT_NE(r.log.All().find("could not be identified within its first 4194176 bytes"),
                std::string::npos)
          << r.log.All();
      continue;
    }
    ASSERT_EQ(r.mux, 0) << r.log.All();
    // The same frames at the same times as the stream without its junk.
    MuxInput original;
    original.path = path;
    Expect aac;
    aac.codec_id = "A_AAC";
    CheckOutput(dir + "/out.mkv", {original}, {aac}, r.log);
  }
}

TEST(FileMode, ProgressIsReportedOnlyWhenThePercentageChanges) {
  VEK_REQUIRE_FIXTURE(path, "aac-lc-stereo-48k.aac");
  const std::string out = ScratchDir() + "/out.mkv";
  MuxInput in;
  in.path = path;
  MuxRun r = MuxFiles(out, {in});
  ASSERT_EQ(r.mux, 0) << r.log.All();
  ASSERT_FALSE(r.log.progress.empty());
  for (size_t i = 1; i < r.log.progress.size(); ++i) {
    EXPECT_GT(r.log.progress[i], r.log.progress[i - 1]);
  }
  EXPECT_EQ(r.log.progress.back(), 100);
  EXPECT_EQ(r.log.progress_texts.back(), "Multiplexing 100 complete");
}

TEST(FileMode, AYieldThatAsksToStopEndsTheRunAndTheFileIsStillValid) {
  VEK_REQUIRE_FIXTURE(path, "aac-lc-stereo-48k.aac");
  const std::string out = ScratchDir() + "/out.mkv";
  HostLog log;
  log.stop_after_yields = 0;  // the first yield, right after the track headers, asks to stop
  vek_mux_instance* m = NewInstance(&log);
  ASSERT_EQ(vekMuxInitFile(m, nullptr, out.c_str()), 0);
  vek_stream_settings s{};
  ASSERT_EQ(vekMuxAddFile(m, &s, path.c_str()), 0);
  EXPECT_EQ(vekMuxFileMux(m), 1);
  EXPECT_EQ(log.yield_calls, 1);
  EXPECT_EQ(vekMuxFileMux(m), 1);  // stays stopped
  EXPECT_EQ(log.yield_calls, 1);
  EXPECT_TRUE(log.errors.empty()) << log.All();
  // The unit that was being read when the run stopped is not flushed into the file.
  EXPECT_EQ(vekMuxDone(m, 0), 0) << log.All();
  vekMuxFree(m);
  if (!HaveTool("mkvmerge")) return;
  MkvmergeReport mk = MkvmergeIdentify(out);
  EXPECT_TRUE(mk.recognized);
  EXPECT_TRUE(mk.errors.empty()) << mk.json.dump();
  EXPECT_EQ(DecodeErrors(out), "");
}

// One elementary stream read to its end is the case where the loop waits for no other
// stream: progress still comes with every whole percent, and a host's stop comes at the next
// yield, told through the warning printer (not as a failure), with a valid file of the frames
// read so far.
TEST(FileMode, ProgressAndTheYieldComeWhileOneStreamIsReadToItsEnd) {
  // Without B-frames every copy starts afresh, so the copies one after the other decode as the
  // one does, again and again.
  VEK_REQUIRE_FIXTURE(video, "h264-baseline-aud-320x240-25p.h264");
  const std::string dir = ScratchDir();
  const std::string input = dir + "/long.h264";
  const Bytes once = ReadFile(video);
  constexpr int kCopies = 177;  // about 38 MB
  {
    Bytes bytes;
    for (int i = 0; i < kCopies; ++i) bytes.insert(bytes.end(), once.begin(), once.end());
    WriteFile(input, bytes);
  }
  const uint64_t total = once.size() * static_cast<uint64_t>(kCopies);
  MuxInput in;
  in.path = input;
  const MuxRun whole = MuxFiles(dir + "/whole.mkv", {in});
  ASSERT_EQ(whole.mux, 0) << whole.log.All();
  std::vector<int> every(101);
  for (int i = 0; i <= 100; ++i) every[i] = i;
  EXPECT_EQ(whole.log.progress, every);

  HostLog log;
  log.stop_after_progress = 2;
  const std::string out = dir + "/stopped.mkv";
  vek_mux_instance* m = NewInstance(&log);
  ASSERT_EQ(vekMuxInitFile(m, nullptr, out.c_str()), 0);
  vek_stream_settings s{};
  ASSERT_EQ(vekMuxAddFile(m, &s, input.c_str()), 0);
  EXPECT_EQ(vekMuxFileMux(m), 1);
  EXPECT_EQ(log.progress, (std::vector<int>{0, 1}));
  EXPECT_TRUE(log.errors.empty()) << log.All();
  ASSERT_EQ(log.warnings.size(), 1u) << log.All();
  const std::string& w = log.warnings[0];
  const std::string head = "Multiplexing stopped at the host's request after ";
  ASSERT_EQ(w.rfind(head, 0), 0u) << w;
  const unsigned long long read = std::stoull(w.substr(head.size()));
  EXPECT_NE(w.find(" of " + std::to_string(total) + " bytes."), std::string::npos) << w;
  // The stop came at the yield after the second percent, not at the end of the file.
  EXPECT_GE(read, total / 100);
  EXPECT_LT(read, total / 50);
  EXPECT_EQ(vekMuxDone(m, 0), 0) << log.All();
  vekMuxFree(m);
  if (!HaveTool("mkvmerge") || !HaveTool("ffmpeg")) return;
  MkvmergeReport mk = MkvmergeIdentify(out);
  EXPECT_TRUE(mk.recognized && mk.errors.empty() && mk.warnings.empty()) << mk.json.dump();
  EXPECT_EQ(DecodeErrors(out), "");
  // What was written is the input's first frames, each one whole.
  const DecodedFrames want = FrameMd5(video, "0:0");
  const DecodedFrames got = FrameMd5(out, "0:0");
  ASSERT_TRUE(want.ok && got.ok);
  ASSERT_FALSE(want.frames.empty());
  EXPECT_GT(got.frames.size(), want.frames.size());
  EXPECT_LT(got.frames.size(), want.frames.size() * 10);
  for (size_t f = 0; f < got.frames.size(); ++f) {
    EXPECT_EQ(got.frames[f].hash, want.frames[f % want.frames.size()].hash) << "frame " << f;
  }
}

// Bad input in file mode: a clear message, result 1, and the output closed as a valid file.
struct BadCase {
  const char* name;
  std::string fixture;  // made from this fixture by `make`
  std::function<Bytes(const Bytes&)> make;
  const char* message;  // part of the first error
  bool output_has_track;
};

TEST(BadInput, EachGetsAMessageAndTheOutputIsClosedValid) {
  const std::vector<BadCase> cases = {
      {"empty file", "", [](const Bytes&) { return Bytes(); }, "could not be identified", false},
      {"non-media bytes", "",
       [](const Bytes&) {
         Bytes b(20000);
         for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 % 251);
         return b;
       },
       "could not be identified", false},
      {"LATM audio the container does not take", "aac-lc-stereo-48k.latm",
       [](const Bytes& b) { return b; }, "holds AAC audio in LATM/LOAS (type 142), which this library does not carry", false},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = ScratchDir();
    Bytes source;
    if (!c.fixture.empty()) {
      const std::string p = FixturePath(c.fixture);
      if (!FileExists(p)) continue;
      source = ReadFile(p);
    }
    WriteFile(dir + "/in.bin", c.make(source));
    MuxInput in;
    in.path = dir + "/in.bin";
    MuxRun r = MuxFiles(dir + "/out.mkv", {in});
    EXPECT_EQ(r.mux, 1);
    ASSERT_FALSE(r.log.errors.empty());
    EXPECT_NE(r.log.errors.front().find(c.message), std::string::npos) << r.log.All();
    EXPECT_EQ(r.done, 0) << r.log.All();
    if (!c.output_has_track) {
      // An output that would hold no track is removed, and the host is told: as a fault of its
      // own when the run ended, as a consequence when a refusal stopped it.
      EXPECT_FALSE(FileExists(dir + "/out.mkv"));
      const bool refused = r.log.errors.front().find("does not carry") != std::string::npos;
      EXPECT_NE(r.log.All().find(refused ? "Nothing was written before the run stopped: '" + dir +
                                               "/out.mkv' is removed."
                                         : std::string("would hold no track and is removed")),
                std::string::npos)
          << r.log.All();
    } else if (HaveTool("mkvmerge")) {
      MkvmergeReport mk = MkvmergeIdentify(dir + "/out.mkv");
      EXPECT_TRUE(mk.recognized) << mk.json.dump();
      EXPECT_TRUE(mk.errors.empty()) << mk.json.dump();
    }
  }
}

TEST(BadInput, ATruncatedInputGivesAValidShorterFile) {
  VEK_REQUIRE_FIXTURE(path, "ac3-stereo-48k-192k.ac3");
  const std::string dir = ScratchDir();
  Bytes b = ReadFile(path);
  b.resize(b.size() / 2 + 123);  // cut inside a frame
  WriteFile(dir + "/in.ac3", b);
  MuxInput in;
  in.path = dir + "/in.ac3";
  MuxRun r = MuxFiles(dir + "/out.mkv", {in});
  EXPECT_EQ(r.mux, 0) << r.log.All();
  EXPECT_EQ(r.done, 0) << r.log.All();
  if (!HaveTool("mkvmerge")) return;
  MkvmergeReport mk = MkvmergeIdentify(dir + "/out.mkv");
  EXPECT_TRUE(mk.errors.empty()) << mk.json.dump();
  EXPECT_EQ(mk.json["tracks"].size(), 1u);
  // The frame cut in half is the only one a decoder can complain about.
  const std::string decode = DecodeErrors(dir + "/out.mkv");
  EXPECT_TRUE(decode.empty() || decode.find("incomplete frame") != std::string::npos) << decode;
  nlohmann::json o = Ffprobe(dir + "/out.mkv", {"-show_streams"}, {"-count_packets"});
  nlohmann::json i = Ffprobe(path, {"-show_streams"}, {"-count_packets"});
  const int whole = std::stoi(i["streams"][0]["nb_read_packets"].get<std::string>());
  const int got = std::stoi(o["streams"][0]["nb_read_packets"].get<std::string>());
  EXPECT_GE(got, whole / 2);
  EXPECT_LE(got, whole / 2 + 1);
}

// Tags where frames should be: a file that is one ID3v2 tag (with padding) and an ID3v1 tag, a
// tag whose size points past the end of the file, and an MPEG-4 part 2 stream of nothing but
// not-coded VOPs. None hangs; each ends with a clear message or a track, and the file closes
// valid.
Bytes Id3v2(uint32_t body, uint8_t flags = 0) {
  Bytes b = {'I', 'D', '3', 4, 0, flags};
  for (int shift = 21; shift >= 0; shift -= 7) b.push_back(static_cast<uint8_t>(body >> shift & 0x7F));
  return b;
}

TEST(BadInput, TagsAndPlaceholdersInsteadOfFrames) {
  struct Case {
    const char* name;
    const char* fixture;  // made from this fixture
    std::function<Bytes(const Bytes&)> make;
    uint32_t flags;
    const char* message;  // part of the first error; null: no error, a track
  };
  const std::vector<Case> cases = {
      {"tags fill the file", "mp3-cbr-stereo-44k-128k.mp3",
       [](const Bytes&) {
         Bytes b = Id3v2(30000);
         b.resize(b.size() + 30000, 0);
         Bytes v1(128, ' ');
         v1[0] = 'T', v1[1] = 'A', v1[2] = 'G';
         b.insert(b.end(), v1.begin(), v1.end());
         return b;
       },
       VEK_STREAM_FLAG_AUDIO, "could not be identified"},
      {"a tag size past the end", "mp3-cbr-stereo-44k-128k.mp3",
       [](const Bytes& mp3) {
         Bytes b = Id3v2(0x0FFFFFFF, 0x10);
         b.insert(b.end(), mp3.begin(), mp3.end());
         return b;
       },
       VEK_STREAM_FLAG_AUDIO, "could not be identified"},
      {"only not-coded VOPs", "mpeg4-xvid-320x240-25p.m4v",
       [](const Bytes& m4v) {
         // The headers up to the first VOP, then the stream's not-coded VOPs (six bytes each).
         Bytes b;
         size_t first = 0;
         for (size_t i = 0; i + 4 <= m4v.size(); ++i) {
           if (m4v[i] == 0 && m4v[i + 1] == 0 && m4v[i + 2] == 1 && m4v[i + 3] == 0xB6) {
             if (first == 0) {
               first = i;
               b.assign(m4v.begin(), m4v.begin() + static_cast<long>(i));
             }
             if (i + 10 <= m4v.size() && m4v[i + 6] == 0 && m4v[i + 7] == 0 && m4v[i + 8] == 1) {
               b.insert(b.end(), m4v.begin() + static_cast<long>(i), m4v.begin() + static_cast<long>(i + 6));
             }
           }
         }
         return b;
       },
       VEK_STREAM_FLAG_VIDEO, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = FixturePath(c.fixture);
    if (!FileExists(p)) continue;
    const std::string dir = ScratchDir();
    WriteFile(dir + "/in.bin", c.make(ReadFile(p)));
    MuxInput in;
    in.path = dir + "/in.bin";
    in.flags = c.flags;
    MuxRun r = MuxFiles(dir + "/out.mkv", {in});
    EXPECT_EQ(r.done, 0) << r.log.All();
    if (c.message != nullptr) {
      EXPECT_EQ(r.mux, 1);
      ASSERT_FALSE(r.log.errors.empty());
      EXPECT_NE(r.log.errors.front().find(c.message), std::string::npos) << r.log.All();
    } else {
      EXPECT_EQ(r.mux, 0) << r.log.All();
    }
    if (!FileExists(dir + "/out.mkv")) {
      // Removed only when it would hold no track, and the host is told.
      EXPECT_NE(c.message, nullptr);
      EXPECT_NE(r.log.All().find("would hold no track and is removed"), std::string::npos)
          << r.log.All();
    } else if (HaveTool("mkvmerge")) {
      MkvmergeReport mk = MkvmergeIdentify(dir + "/out.mkv");
      EXPECT_TRUE(mk.recognized) << mk.json.dump();
      EXPECT_TRUE(mk.errors.empty()) << mk.json.dump();
      if (c.message == nullptr) { EXPECT_EQ(mk.json["tracks"].size(), 1u) << mk.json.dump(); }
    }
  }
}

TEST(BadInput, NoInputStreamsEndsAtOnce) {
  const std::string dir = ScratchDir();
  HostLog log;
  vek_mux_instance* m = NewInstance(&log);
  ASSERT_EQ(vekMuxInitFile(m, nullptr, (dir + "/out.mkv").c_str()), 0);
  EXPECT_EQ(vekMuxFileMux(m), 1);
  EXPECT_FALSE(log.errors.empty());
  EXPECT_TRUE(log.progress.empty());  // 0 of 0 bytes is not reported as a percentage
  EXPECT_EQ(vekMuxDone(m, 0), 0) << log.All();
  vekMuxFree(m);
}

}  // namespace
}  // namespace vektest

namespace vektest {
namespace {

// A host that sends every input message with sizes around the right one, null payloads,
// hostile counts and times, interleaved with real data: every answer is 0 or -1, nothing
// hangs or crashes, and the file is closed valid.
TEST(BadInput, MalformedMessagesFromTheHostAreSurvived) {
  VEK_REQUIRE_FIXTURE(path, "ac3-stereo-48k-192k.ac3");
  const Bytes audio = ReadFile(path);
  const uint32_t ids[] = {
      AUXINFO_SEQUENCE_HEADER,  AUXINFO_VIDEO_AU_INFO, AUXINFO_AUDIO_AU_INFO,
      AUXINFO_SUBTITLE_AU_INFO, AUXINFO_END_OF_STREAM, AUXINFO_TIMESTAMP_OVERRIDE,
      AUXINFO_BLOCK_INFO,       AUXINFO_VIDEO_FORMAT,  AUXINFO_IDENTIFY,
      AUXINFO_STREAM_TELL,      AUXINFO_STREAM_SEEK,   0xFFFFFFFFu};
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    HostLog log;
    vek_mux_instance* m = NewInstance(&log);
    const std::string out = ScratchDir() + "/out.mkv";
    FileOutput output(out);
    ASSERT_EQ(vekMuxInitStream(m, nullptr, &output.bs), 0);
    MemoryInput in;
    vek_stream_settings s{};
    s.flags = VEK_STREAM_FLAG_AUDIO;
    ASSERT_EQ(vekMuxAddStream(m, &s, &in.bs), 0);
    uint32_t x = seed * 2654435761u;
    auto next = [&x] {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      return x;
    };
    size_t fed = 0;
    for (int round = 0; round < 200; ++round) {
      uint8_t payload[128];
      for (uint8_t& b : payload) b = static_cast<uint8_t>(next());
      const uint32_t id = ids[next() % (sizeof ids / sizeof ids[0])];
      const uint32_t sizes[] = {0, 4, 11, 12, 13, 23, 24, 31, 32, 42, 43, 67, 68, 69, 128};
      const uint32_t size = sizes[next() % (sizeof sizes / sizeof sizes[0])];
      void* data = next() % 8 == 0 ? nullptr : payload;
      if (id == AUXINFO_BLOCK_INFO && data != nullptr && size == sizeof(vek_block_info)) {
        // Announce real bytes; sometimes a count larger than what is there.
        const uint32_t n = next() % 6000;
        const size_t take = std::min<size_t>(n, audio.size() - fed);
        in.data.insert(in.data.end(), audio.begin() + fed, audio.begin() + fed + take);
        fed += take;
        vek_block_info b{};
        b.size = next() % 16 == 0 ? static_cast<int32_t>(next()) : static_cast<int32_t>(take);
        b.pts_valid = next() % 2;
        b.pts = static_cast<int64_t>(next());
        std::memcpy(payload, &b, sizeof b);
      }
      const uint32_t answer = in.bs.aux_info(&in.bs, next() % 3, id, data, size);
      EXPECT_TRUE(answer == 0 || answer == AUXINFO_FAILED) << answer;
      if (id == AUXINFO_END_OF_STREAM) break;
    }
    EXPECT_EQ(vekMuxDone(m, 0), 0) << log.All();
    vekMuxFree(m);
    std::fflush(output.file);
    if (HaveTool("mkvmerge")) {
      MkvmergeReport mk = MkvmergeIdentify(out);
      EXPECT_TRUE(mk.recognized) << mk.json.dump();
      EXPECT_TRUE(mk.errors.empty()) << mk.json.dump();
    }
  }
}

}  // namespace
}  // namespace vektest

namespace vektest {
namespace {

// A stream-mode instance writing `out` from two memory inputs, an audio stream and a stream
// of the `second` flags: `feed` is given the instance and both inputs and ends with vekMuxDone;
// then the output file is closed and the instance freed.
void WithTwoStreams(
    const std::string& out, uint32_t second, HostLog* log,
    const std::function<void(vek_mux_instance*, MemoryInput*, MemoryInput*)>& feed) {
  vek_mux_instance* m = NewInstance(log);
  {
    FileOutput output(out);
    ASSERT_EQ(vekMuxInitStream(m, nullptr, &output.bs), 0);
    MemoryInput first, other;
    vek_stream_settings s{};
    s.flags = VEK_STREAM_FLAG_AUDIO;
    ASSERT_EQ(vekMuxAddStream(m, &s, &first.bs), 0);
    s.flags = second;
    ASSERT_EQ(vekMuxAddStream(m, &s, &other.bs), 0);
    feed(m, &first, &other);
    if (::testing::Test::HasFatalFailure()) return;  // as an assertion inside the test would
  }
  vekMuxFree(m);
}

// Two declared streams of which only one ever gets data: the container waits for the other
// while data flows, and at the end the file holds the stream that could be read.
TEST(Start, TheContainerWaitsForEveryStreamAndAtTheEndKeepsWhatWasRead) {
  VEK_REQUIRE_FIXTURE(path, "ac3-stereo-48k-192k.ac3");
  const Bytes audio = ReadFile(path);
  HostLog log;
  const std::string out = ScratchDir() + "/out.mkv";
  const auto feed = [&](vek_mux_instance* m, MemoryInput* fed, MemoryInput* /*silent*/) {
    for (size_t off = 0; off < 64 * 1024; off += 4096) {
      ASSERT_EQ(fed->Announce(audio.data() + off, 4096), 0u) << log.All();
    }
    EXPECT_EQ(m->started, 0);
    EXPECT_TRUE(m->titles[0]->streams[0]->format_ready);
    ASSERT_EQ(
        fed->Announce(audio.data() + 64 * 1024, static_cast<uint32_t>(audio.size() - 64 * 1024)),
        0u);
    EXPECT_EQ(fed->End(), 0u);
    EXPECT_EQ(m->started, 0);
    EXPECT_EQ(vekMuxDone(m, 0), 0) << log.All();
  };
  ASSERT_NO_FATAL_FAILURE(WithTwoStreams(out, VEK_STREAM_FLAG_AUDIO, &log, feed));
  // The left-out stream is reported as an error, naming it and why.
  EXPECT_TRUE(log.warnings.empty()) << log.All();
  ASSERT_EQ(log.errors.size(), 1u) << log.All();
  EXPECT_EQ(log.errors[0],
            "Input stream 2 of title 1 could not be identified: it holds no data; it is left out "
            "of the output.");
  if (!HaveTool("mkvmerge")) return;
  MkvmergeReport mk = MkvmergeIdentify(out);
  EXPECT_TRUE(mk.errors.empty()) << mk.json.dump();
  ASSERT_EQ(mk.json["tracks"].size(), 1u);
  EXPECT_EQ(mk.json["tracks"][0]["properties"]["codec_id"], "A_AC3");
  EXPECT_EQ(DecodeErrors(out), "");
  nlohmann::json o = Ffprobe(out, {"-show_streams"}, {"-count_packets"});
  nlohmann::json i = Ffprobe(path, {"-show_streams"}, {"-count_packets"});
  EXPECT_EQ(o["streams"][0]["nb_read_packets"], i["streams"][0]["nb_read_packets"]);
  // Every frame the host pushed while the output waited, whole, at its time.
  CheckOutput(out, {{path}}, {{"A_AC3"}}, log);
}

// Inputs that multiplexing never reached are named as not read, never as holding no data: in
// file mode after a refused vekMuxAddFile with no vekMuxFileMux, or after a refusal that stops
// the run; in stream mode after a refusal that fails the instance. The inputs that are muxed
// hold every frame of their files; a track whose file was not read to its end is reported with
// how far it goes, and holds exactly the frames of that part.
TEST(Start, InputsNeverReadAreNamedSoAndMuxedOnesAreWhole) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(shortVideo, "hevc-hrd-320x240-25p.hevc");  // read whole while priming
  VEK_REQUIRE_FIXTURE(longVideo, "h264-high-320x240-23.976p-10s.h264");  // more than one read
  VEK_REQUIRE_FIXTURE(audio, "aac-lc-stereo-48k.aac");
  VEK_REQUIRE_FIXTURE(avi, "avi-ffmpeg-mpeg4-mp3.avi");
  const std::string dir = ScratchDir();
  const std::string utf16 = dir + "/utf16.srt";
  {
    std::string text = "\xFF\xFE";
    for (char c : std::string("1\n00:00:00,500 --> 00:00:01,000\nhello\n\n")) text += {c, '\0'};
    WriteFile(utf16, text);
  }
  const std::string aviRefusal =
      "'" + avi + "' is an AVI file: vekmux muxes elementary streams (H.264, HEVC, MPEG video, "
      "AAC, AC-3, MPEG audio, DTS, PCM, ...) and MPEG program streams; extract its streams first.";
  const std::string notCalled = "was not read: vekMuxFileMux was not called; it is left out of "
                                "the output.";
  const std::string stopped = "was not read: multiplexing stopped at an earlier error; it is "
                              "left out of the output.";
  struct Case {
    const char* name;
    std::vector<MuxInput> inputs;
    bool fileMux;
    std::vector<int32_t> add;
    int32_t mux;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::vector<MuxInput> whole;  // inputs whose tracks hold every frame, in track order
    std::vector<Expect> expect;   // of their tracks
    std::string cut;              // an input whose track holds only its first frames
  };
  const MuxInput subtitle{utf16, 0, VEK_STREAM_FLAG_SUBTITLE};
  const std::string removed = "No stream was written: '" + dir + "/out.mkv' would hold no track "
                              "and is removed.";
  const std::vector<Case> cases = {
      {"a refused file, then Done without FileMux", {{video}, {avi}, {audio}}, false, {0, 1, 0},
       -1, {aviRefusal, "'" + video + "' " + notCalled, "'" + audio + "' " + notCalled, removed},
       {}, {}, {}, ""},
      {"a refused file, then FileMux", {{video}, {avi}, {audio}}, true, {0, 1, 0}, 0,
       {aviRefusal}, {}, {{video}, {audio}}, {{"V_MPEG4/ISO/AVC", true}, {"A_AAC"}}, ""},
      {"a UTF-16 subtitle first", {subtitle, {video}, {audio}}, true, {0, 0, 0}, 1,
       {"'" + utf16 + "' is UTF-16 text; convert it to UTF-8.", "'" + video + "' " + stopped,
        "'" + audio + "' " + stopped},
       {"Nothing was written before the run stopped: '" + dir + "/out.mkv' is removed."}, {}, {},
       ""},
      {"a UTF-16 subtitle after the video", {{shortVideo}, subtitle, {audio}}, true, {0, 0, 0},
       1,
       {"'" + utf16 + "' is UTF-16 text; convert it to UTF-8.",
        "'" + audio + "' " + stopped},
       {}, {{shortVideo}}, {{"V_MPEGH/ISO/HEVC", true}}, ""},
      {"a UTF-16 subtitle after a video read in part", {{longVideo}, subtitle, {audio}}, true,
       {0, 0, 0}, 1,
       {"'" + utf16 + "' is UTF-16 text; convert it to UTF-8.",
        "'" + audio + "' " + stopped},
       {"'" + longVideo + "': only its first 69504 of " +
        std::to_string(ReadFile(longVideo).size()) +
        " bytes were read before multiplexing stopped at an earlier error; its track ends there."},
       {}, {}, longVideo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir + "/out.mkv";
    std::remove(out.c_str());
    HostLog log;
    vek_mux_instance* m = NewInstance(&log);
    ASSERT_EQ(vekMuxInitFile(m, nullptr, out.c_str()), 0);
    std::vector<int32_t> add;
    for (const MuxInput& in : c.inputs) {
      vek_stream_settings s{};
      s.flags = in.flags;
      add.push_back(vekMuxAddFile(m, &s, in.path.c_str()));
    }
    EXPECT_EQ(add, c.add);
    if (c.fileMux) {
      EXPECT_EQ(vekMuxFileMux(m), c.mux) << log.All();
    }
    vekMuxDone(m, 0);
    vekMuxFree(m);
    EXPECT_EQ(log.errors, c.errors) << log.All();
    EXPECT_EQ(log.warnings, c.warnings) << log.All();
    if (c.whole.empty() && c.cut.empty()) {
      EXPECT_FALSE(FileExists(out));
      continue;
    }
    if (!c.whole.empty()) {
      HostLog clean;  // the warnings are checked above
      CheckOutput(out, c.whole, c.expect, clean);
      continue;
    }
    // The track cut short holds the input's first frames, each as the input has it.
    MkvmergeReport mk = MkvmergeIdentify(out);
    EXPECT_TRUE(mk.errors.empty() && mk.warnings.empty()) << mk.json.dump();
    ASSERT_EQ(mk.json["tracks"].size(), 1u) << mk.json.dump();
    EXPECT_EQ(DecodeErrors(out), "");
    const DecodedFrames want = FrameMd5(c.cut);
    const DecodedFrames got = FrameMd5(out);
    ASSERT_TRUE(want.ok && got.ok);
    ASSERT_GT(got.frames.size(), 10u);
    ASSERT_LT(got.frames.size(), want.frames.size());
    for (size_t f = 0; f < got.frames.size(); ++f) {
      EXPECT_EQ(got.frames[f].hash, want.frames[f].hash) << "frame " << f;
      EXPECT_EQ(got.frames[f].pts, want.frames[f].pts) << "frame " << f;
    }
  }
}

// Stream mode: a refusal fails the instance, and a stream whose data was then refused is named
// as not read, not as holding no data.
TEST(Start, AStreamRefusedAfterAFailureIsNamedAsNotRead) {
  VEK_REQUIRE_FIXTURE(path, "aac-lc-stereo-48k.aac");
  const Bytes audio = ReadFile(path);
  HostLog log;
  const auto feed = [&](vek_mux_instance* m, MemoryInput* sound, MemoryInput* text) {
    const uint8_t utf16[] = {0xFF, 0xFE, '1', 0, '\n', 0};
    EXPECT_EQ(text->Announce(utf16, sizeof utf16), AUXINFO_FAILED);
    EXPECT_EQ(sound->Announce(audio.data(), static_cast<uint32_t>(audio.size())), AUXINFO_FAILED);
    vekMuxDone(m, 0);
  };
  ASSERT_NO_FATAL_FAILURE(
      WithTwoStreams(ScratchDir() + "/out.mkv", VEK_STREAM_FLAG_SUBTITLE, &log, feed));
  EXPECT_EQ(log.errors,
            (std::vector<std::string>{
                "Input stream 2 of title 1 is UTF-16 text; convert it to UTF-8.",
                "Input stream 1 of title 1 was not read: multiplexing stopped at an earlier "
                "error; it is left out of the output."}))
      << log.All();
}

}  // namespace
}  // namespace vektest
