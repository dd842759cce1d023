// Stream identities: construction, comparison, the stream-id classification and the text form.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "spl/base/spl_types.h"

namespace {

using SPL::StreamKey;

// Checks StreamKey, a value type that names one elementary stream by program, stream id,
// sub-stream id, PID and a transport flag. The flag isTS decides which fields count:
// program-stream keys compare and print by their stream ids, transport-stream keys by PID, and
// program counts in both. The classification tests then cover the id ranges twice, first through
// whole keys and then through the static byte tests over all 256 values. The tests share no state,
// and the table-driven ones put one case in each row.
TEST(StreamKey, ConstructSetAndInit) {
  const StreamKey zero;
  EXPECT_EQ(zero.program, 0u);
  EXPECT_EQ(zero.streamId, 0);
  EXPECT_EQ(zero.subStreamId, 0);
  EXPECT_EQ(zero.pid, 0u);
  EXPECT_EQ(zero.isTS, 0);

  // Arguments run program, stream id, sub-stream id, PID, transport flag. All five values differ,
  // so two swapped arguments would show up as a mismatch.
  StreamKey k(7, 0xBD, 0x81, 0x1011, 1);
  EXPECT_EQ(k.program, 7u);
  EXPECT_EQ(k.streamId, 0xBD);
  EXPECT_EQ(k.subStreamId, 0x81);
  EXPECT_EQ(k.pid, 0x1011u);
  EXPECT_EQ(k.isTS, 1);

  // Set must replace what the constructor stored, including the flag going from 1 back to 0 and
  // the sub-stream id from 0x81 to 0.
  k.Set(2, 0xE0, 0, 33, 0);
  EXPECT_EQ(k.program, 2u);
  EXPECT_EQ(k.streamId, 0xE0);
  EXPECT_EQ(k.subStreamId, 0);
  EXPECT_EQ(k.pid, 33u);
  EXPECT_EQ(k.isTS, 0);

  // Set left a nonzero program, stream id and PID, so the zeros read back below can only come from
  // Init.
  k.Init();
  EXPECT_EQ(k.program, 0u);
  EXPECT_EQ(k.streamId, 0);
  EXPECT_EQ(k.pid, 0u);
  EXPECT_EQ(k.isTS, 0);
}

TEST(StreamKey, EqualityFollowsTheKindOfTheLeftKey) {
  struct Case {
    StreamKey a, b;
    bool equal;
  };
  // Both keys of a pair carry the same isTS value. In the first transport row the stream ids
  // differ (0xE0 against 0xC0, 0 against 3), yet the keys are equal because PID 256 and program 1
  // match.
  const Case cases[] = {
      // Program-stream keys: program, stream id and sub-stream id; the PID does not count.
      {{1, 0xBD, 0x80, 5, 0}, {1, 0xBD, 0x80, 9, 0}, true},
      {{1, 0xBD, 0x80, 5, 0}, {1, 0xBD, 0x81, 5, 0}, false},
      {{1, 0xE0, 0, 0, 0}, {1, 0xE1, 0, 0, 0}, false},
      {{1, 0xE0, 0, 0, 0}, {2, 0xE0, 0, 0, 0}, false},
      // Transport-stream keys: PID and program; the stream ids do not count.
      {{1, 0xE0, 0, 256, 1}, {1, 0xC0, 3, 256, 1}, true},
      {{1, 0xE0, 0, 256, 1}, {1, 0xE0, 0, 257, 1}, false},
      {{1, 0xE0, 0, 256, 1}, {2, 0xE0, 0, 256, 1}, false},
  };
  for (const Case& c : cases) {
    // The cast to int prints the stream id as a number; a byte-sized value would be streamed as a
    // character.
    EXPECT_EQ(c.a == c.b, c.equal) << int(c.a.streamId) << " " << c.a.pid;
    EXPECT_EQ(c.a != c.b, !c.equal);
  }
}

TEST(StreamKey, OrderingIsLexicographic) {
  // Program first: (2, 0xC0) is not less than (1, 0xE0).
  const StreamKey a(1, 0xE0, 0, 0, 0), b(2, 0xC0, 0, 0, 0);
  // These three checks are what an ordered container relies on: the order holds one way, not the
  // other way, and a key is never less than itself.
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_FALSE(a < a);
  EXPECT_TRUE(StreamKey(1, 0xBD, 0x80, 0, 0) < StreamKey(1, 0xBD, 0x81, 0, 0));
  // The sub-stream id breaks ties only. Here 0xFF is far above 0, but the stream ids 0xBD and 0xC0
  // already settle the order.
  EXPECT_TRUE(StreamKey(1, 0xBD, 0xFF, 0, 0) < StreamKey(1, 0xC0, 0, 0, 0));
  // Transport-stream keys: PID first, then program.
  EXPECT_TRUE(StreamKey(9, 0, 0, 100, 1) < StreamKey(1, 0, 0, 101, 1));
  // With the PIDs tied at 100 the program decides, in both directions. In the check before,
  // program 9 still came first because its PID was lower.
  EXPECT_TRUE(StreamKey(1, 0, 0, 100, 1) < StreamKey(2, 0, 0, 100, 1));
  EXPECT_FALSE(StreamKey(2, 0, 0, 100, 1) < StreamKey(1, 0, 0, 100, 1));

  // Usable as the key of an ordered set: equal keys collapse.
  std::set<StreamKey> keys = {b, a, StreamKey(1, 0xE0, 0, 77, 0)};
  // The third key differs from a only in its PID, 77 against 0, which program-stream ordering
  // ignores. Neither is less than the other, so the set keeps one of them. Although b is listed
  // first, a leads because program 1 sorts before 2.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_TRUE(*keys.begin() == a);
}

TEST(StreamKey, KeyTestsAtTheirRangeEdges) {
  struct Case {
    uint8_t sid, sub;
    bool video, mpegAudio, ps1, ps2, padding, ac3, dts, lpcm, subpicture, audio;
  };
  // Rows sit on both sides of a boundary: sub-stream 0x87 is the last AC-3 id and 0x88 the first
  // DTS id. IsAudio holds for MPEG audio, AC-3 and LPCM rows; the DTS rows expect it to be false,
  // so IsDTS has to be asked separately.
  const Case cases[] = {
      {0xDF, 0, false, true, false, false, false, false, false, false, false, true},
      {0xE0, 0, true, false, false, false, false, false, false, false, false, false},
      {0xEF, 0, true, false, false, false, false, false, false, false, false, false},
      {0xF0, 0, false, false, false, false, false, false, false, false, false, false},
      {0xBF, 0, false, false, false, true, false, false, false, false, false, false},
      {0xC0, 0, false, true, false, false, false, false, false, false, false, true},
      {0xBE, 0, false, false, false, false, true, false, false, false, false, false},
      {0xBD, 0x7F, false, false, true, false, false, false, false, false, false, false},
      {0xBD, 0x80, false, false, true, false, false, true, false, false, false, true},
      {0xBD, 0x87, false, false, true, false, false, true, false, false, false, true},
      {0xBD, 0x88, false, false, true, false, false, false, true, false, false, false},
      {0xBD, 0x8F, false, false, true, false, false, false, true, false, false, false},
      {0xBD, 0xA0, false, false, true, false, false, false, false, true, false, true},
      {0xBD, 0xAF, false, false, true, false, false, false, false, true, false, true},
      {0xBD, 0xB0, false, false, true, false, false, false, false, false, false, false},
      {0xBD, 0x20, false, false, true, false, false, false, false, false, true, false},
      {0xBD, 0x3F, false, false, true, false, false, false, false, false, true, false},
      {0xBD, 0x1F, false, false, true, false, false, false, false, false, false, false},
      // A sub-stream id counts only inside private_stream_1.
      {0xBF, 0x80, false, false, false, true, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    // The flag is 0, making this a program-stream key, the kind whose identity rests on the two
    // ids under test.
    const StreamKey k(0, c.sid, c.sub, 0, 0);
    SCOPED_TRACE(std::to_string(c.sid) + "/" + std::to_string(c.sub));
    EXPECT_EQ(k.IsVideo(), c.video);
    EXPECT_EQ(k.IsMPEGAudio(), c.mpegAudio);
    EXPECT_EQ(k.IsPrivateStream1(), c.ps1);
    EXPECT_EQ(k.IsPrivateStream2(), c.ps2);
    EXPECT_EQ(k.IsPadding(), c.padding);
    EXPECT_EQ(k.IsAC3(), c.ac3);
    EXPECT_EQ(k.IsDTS(), c.dts);
    EXPECT_EQ(k.IsLPCM(), c.lpcm);
    EXPECT_EQ(k.IsSubpicture(), c.subpicture);
    EXPECT_EQ(k.IsAudio(), c.audio);
  }
}

TEST(StreamKey, ByteTestsOverEveryValue) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int v = 0; v < 256; ++v) {
    const uint8_t b = static_cast<uint8_t>(v);
    SCOPED_TRACE(v);
    EXPECT_EQ(StreamKey::IsPrivateStream2Id(b), v == 0xBF);
    EXPECT_EQ(StreamKey::IsPaddingId(b), v == 0xBE);
    EXPECT_EQ(StreamKey::IsAC3SubStreamId(b), v >= 0x80 && v <= 0x87);
    EXPECT_EQ(StreamKey::IsDTSSubStreamId(b), v >= 0x88 && v <= 0x8F);
    EXPECT_EQ(StreamKey::IsLPCMSubStreamId(b), v >= 0xA0 && v <= 0xAF);
    EXPECT_EQ(StreamKey::IsSubpictureSubStreamId(b), v >= 0x20 && v <= 0x3F);
    // The known set is wider than the four classes above: 0x60 to 0x7F and 0xB0 to 0xC7 are known
    // without being AC-3, DTS, LPCM or subpicture.
    const bool known =
        (v >= 0x20 && v <= 0x3F) || (v >= 0x60 && v <= 0x8F) || (v >= 0xA0 && v <= 0xC7);
    EXPECT_EQ(StreamKey::IsKnownSubStreamId(b), known);
  }
}

TEST(StreamKey, ToStringByKind) {
  struct Case {
    StreamKey key;
    const char* text;
  };
  // Ids print in decimal, so 0xBD reads 189. A zero sub-stream id is left out, a transport key
  // shows its PID in place of the stream id 0xE0 it also holds, and the program prints as signed,
  // turning 0xFFFFFFFF into -1.
  const Case cases[] = {
      {{1, 0xBD, 0x80, 0, 0}, "Prog 1, SID 189, SubSID 128"},
      {{3, 0xE0, 0, 0, 0}, "Prog 3, SID 224"},
      {{4, 0xE0, 0, 481, 1}, "Prog 4, PID 481"},
      {{0xFFFFFFFFu, 0xFF, 0xFF, 0, 0}, "Prog -1, SID 255, SubSID 255"},
  };
  for (const Case& c : cases) {
    char text[StreamKey::kTextSize];
    // Prefilling with 'x' exposes a missing terminator: the comparison would run on into the
    // filler instead of stopping at a stray zero.
    std::memset(text, 'x', sizeof(text));
    c.key.ToString(text);
    EXPECT_STREQ(text, c.text);
  }

  StreamKey().ToString(nullptr);  // no output buffer: nothing is written
}

}  // namespace
