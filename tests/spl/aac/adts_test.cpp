// ADTS frame header, consumer, stream and detector.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "spl/aac/aac_detector.h"
#include "spl/aac/aac_parser.h"
#include "spl/aac/aac_stream.h"
#include "tests/spl/aac/aac_test_util.h"

namespace {

using aactest::Adts;
using aactest::MakeAdts;

struct HdrCase {
  const char* name;
  Adts a;
  bool valid;
};

TEST(AACHdr, AcceptsAndRejects) {
  auto with = [](auto f) {
    Adts a;
    f(a);
    return a;
  };
  const std::vector<HdrCase> cases = {
      {"plain", Adts{}, true},
      {"frame length 0", with([](Adts& a) { a.frame_length = 0; }), false},
      // A frame shorter than its own header is refused (7 bytes, 9 with a CRC).
      {"frame length 6", with([](Adts& a) { a.frame_length = 6; }), false},
      {"frame length 7", with([](Adts& a) { a.frame_length = 7; }), true},
      {"frame length 8 with CRC", with([](Adts& a) {
         a.frame_length = 8;
         a.protection_absent = 0;
       }),
       false},
      {"frame length 9 with CRC", with([](Adts& a) {
         a.frame_length = 9;
         a.protection_absent = 0;
       }),
       true},
      {"layer 1", with([](Adts& a) { a.layer = 1; }), false},
      // Index 12 is 7,350 Hz, the last rate of the table; 13 and 14 are reserved.
      {"index 12", with([](Adts& a) { a.sfi = 12; }), true},
      {"index 13", with([](Adts& a) { a.sfi = 13; }), false},
      {"index 15", with([](Adts& a) { a.sfi = 15; }), false},
      {"stereo 1536", with([](Adts& a) { a.frame_length = 1536; }), true},
      {"stereo 1537", with([](Adts& a) { a.frame_length = 1537; }), false},
      {"config 0 has no limit", with([](Adts& a) {
         // 8000 still fits the 13-bit length field, whose maximum is 8191. Configuration 0 gives
         // no channel count, so there is nothing to multiply the limit of 768 bytes per channel
         // by.
         a.frame_length = 8000;
         a.channel_configuration = 0;
       }),
       true},
      {"config 7 is 8 channels", with([](Adts& a) {
         // The limit is 768 bytes per channel, so 8 channels allow exactly 6144. Taking the
         // configuration as a plain count of 7 would lower the limit to 5376 and refuse this
         // frame.
         a.frame_length = 6144;
         a.channel_configuration = 7;
       }),
       true},
  };
  for (const auto& c : cases) {
    // MakeAdts returns at least 7 bytes even for frame length 0 or 6. Parse therefore has a whole
    // header to read, and those cases are refused for the value of the length field, not for a
    // short buffer.
    std::vector<uint8_t> f = MakeAdts(c.a);
    SPL_AAC::AACHdr h;
    EXPECT_EQ(h.Parse(f.data(), static_cast<uint32_t>(f.size())), c.valid) << c.name;
    EXPECT_EQ(h.IsValid(), c.valid) << c.name;
    // A refusal must stay distinct from a lack of input: were NeedsMoreData true for a bad header,
    // a caller would wait for bytes that cannot repair it.
    EXPECT_FALSE(h.NeedsMoreData()) << c.name;
  }
}

TEST(AACHdr, FieldsRateChannelsAndDuration) {
  Adts a;
  a.frame_length = 300;
  std::vector<uint8_t> f = MakeAdts(a);
  SPL_AAC::AACHdr h;
  ASSERT_TRUE(h.Parse(f.data(), static_cast<uint32_t>(f.size())));
  EXPECT_EQ(h.sampleRate, 48000u);
  EXPECT_EQ(h.channels, 2);
  EXPECT_EQ(h.aac_frame_length, 300);
  EXPECT_EQ(h.profile, 1u);
  EXPECT_EQ(h.adts_buffer_fullness, 0x7FF);
  // Durations are in units of 100 ns, rounded down: 1024 samples at 48000 Hz last 1024 *
  // 10,000,000 / 48000 = 213333.3.
  EXPECT_EQ(h.duration, 213333);

  a.sfi = 4;  // 44100
  a.raw_blocks_minus1 = 3;
  a.channel_configuration = 7;
  f = MakeAdts(a);
  ASSERT_TRUE(h.Parse(f.data(), static_cast<uint32_t>(f.size())));
  // The field holds the number of raw blocks minus one, so 3 means four blocks. One block at 44100
  // Hz is 232199.5, cut to 232199 before the multiplication. Dividing 4096 samples in one go would
  // give 928798, so the order of the two steps matters here.
  EXPECT_EQ(h.duration, 4 * 232199);
  EXPECT_EQ(h.duration, 928796);
  EXPECT_EQ(h.channels, 8);
}

// Every field of the seven header bytes, over random headers, against the same fields read
// one after another from a bit reader; the verdict (valid or not) follows from them alone.
TEST(AACHdr, EveryFieldMatchesABitReaderOverRandomHeaders) {
  // The fixed seed makes each run test the same headers, so the index printed on a failure leads
  // back to the same bytes.
  std::mt19937 rng(7);
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    uint8_t b[8];
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    b[0] = 0xFF;
    // The low four bits stay random: they hold ID, the two layer bits and protection_absent. The
    // high four complete the 12-bit sync word begun by 0xFF.
    b[1] = static_cast<uint8_t>(0xF0 | (b[1] & 0x0F));
    if (i % 2) b[1] &= 0xF9;  // layer 0 in half of them
    SPL_AAC::AACHdr h;
    // Parse gets 8 bytes while the random length field can claim up to 8191. The verdict expected
    // below ignores this, so a header is accepted before its whole frame is in the buffer.
    const bool ok = h.Parse(b, sizeof b);
    SPL::BitstreamReader r(false);
    r.Init(b, sizeof b);
    r.SkipBits(12);
    // GetBits moves the reader forward, so these checks must keep the order of the header fields.
    // Leaving one out would shift each later comparison.
    EXPECT_EQ(h.ID, r.GetBits(1));
    const uint32_t layer = r.GetBits(2);
    EXPECT_EQ(h.layer, layer);
    // A wrong layer settles the verdict, and the remaining fields are not compared for such a
    // header.
    if (layer != 0) {
      EXPECT_FALSE(ok);
      continue;
    }
    EXPECT_EQ(h.protection_absent, r.GetBits(1));
    EXPECT_EQ(h.profile, r.GetBits(2));
    EXPECT_EQ(h.sampling_frequency_index, r.GetBits(4));
    EXPECT_EQ(h.private_bit, r.GetBits(1));
    EXPECT_EQ(h.channel_configuration, r.GetBits(3));
    EXPECT_EQ(h.original_copy, r.GetBits(1));
    EXPECT_EQ(h.home, r.GetBits(1));
    EXPECT_EQ(h.copyright_identification_bit, r.GetBits(1));
    EXPECT_EQ(h.copyright_identification_start, r.GetBits(1));
    EXPECT_EQ(h.aac_frame_length, r.GetBits(13));
    EXPECT_EQ(h.adts_buffer_fullness, r.GetBits(11));
    EXPECT_EQ(h.number_of_raw_data_blocks_in_frame, r.GetBits(2));
    const uint32_t channels = h.channel_configuration == 7 ? 8 : h.channel_configuration;
    const bool want = h.aac_frame_length >= (h.protection_absent ? 7 : 9) &&
                      h.sampling_frequency_index < 13 &&
                      (channels == 0 || h.aac_frame_length <= 768u * channels);
    EXPECT_EQ(ok, want) << i;
    accepted += ok;
  }
  // Guards against a run that hardly reaches the accepting path. About 4,700 acceptances are
  // expected: 62.5% of the headers have layer 0, 13 of 16 rate indexes are valid, and a little
  // under half of the lengths fit their channel limit.
  EXPECT_GT(accepted, 1000);
}

TEST(AACHdr, ShortOrForeignBytes) {
  std::vector<uint8_t> f = MakeAdts(Adts{});
  SPL_AAC::AACHdr h;
  EXPECT_FALSE(h.Parse(f.data(), 6));
  EXPECT_TRUE(h.NeedsMoreData());
  // The second byte starts with 0xE, so just eleven of the twelve sync bits are set. This is a
  // final refusal, and Parse must also clear the need for more data left by the 6-byte call before
  // it.
  const uint8_t not_sync[8] = {0xFF, 0xE1, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(h.Parse(not_sync, 8));
  EXPECT_FALSE(h.NeedsMoreData());
  SPL_AAC::AACHdr a, b;
  EXPECT_TRUE(SPL_AAC::AACHdr::FormatDiffers(a, b));  // neither is valid
}

TEST(AACParserConsumer, SixByteBufferNeedsMoreData) {
  std::vector<uint8_t> f = MakeAdts(Adts{});
  SPL_AAC::AACParserConsumer c;
  SPL::BaseEvent* e = c.OnSync(0, f.data(), 6);
  EXPECT_NE(dynamic_cast<SPL::NeedMoreDataEvent*>(e), nullptr);
  e = c.OnSync(10, f.data(), static_cast<uint32_t>(f.size()));
  auto* ev = dynamic_cast<SPL::BaseEventParser<SPL_AAC::AACHdr>*>(e);
  ASSERT_NE(ev, nullptr);
  // The event points to the consumer's own header instead of a copy, so it must not be used after
  // the consumer is gone.
  EXPECT_EQ(ev->header, &c.header);
  EXPECT_EQ(ev->GetPosition(), 10u);
}

TEST(AACStream, PublishesAndNamesTheFrameLength) {
  struct L : SPL::BaseNotify {
    void OnNotify(SPL::StreamStateHelper* s) override {
      auto* st = static_cast<SPL::StreamState<SPL_AAC::E_AACStreamState>*>(s);
      state = st->state;
      ++calls;
    }
    int calls = 0;
    // Starts with the state that is not expected, so that finding the ADTS state later proves the
    // notification delivered it.
    SPL_AAC::E_AACStreamState state = SPL_AAC::AACStreamState_LOASHeader;
  } l;
  SPL_AAC::AACStream s;
  s.Subscribe(&l);
  std::vector<uint8_t> f = MakeAdts(Adts{});
  SPL_AAC::AACParserConsumer c;
  PayloadResult r;
  ASSERT_TRUE(s.OnEvent(c.OnSync(0, f.data(), 100), &r));
  EXPECT_EQ(r.consumed, 100u);
  EXPECT_EQ(l.calls, 1);
  EXPECT_EQ(l.state, SPL_AAC::AACStreamState_ADTSHeader);
  SPL::BaseEventParser<SPL_AAC::LOASAudioSyncStreamHdr> foreign;
  // An event of another parser and a null event are both refused without a notification, which is
  // why the call count below is still 1.
  EXPECT_FALSE(s.OnEvent(&foreign, &r));
  EXPECT_FALSE(s.OnEvent(nullptr, &r));
  EXPECT_EQ(l.calls, 1);
}

// n frames of 100 bytes, each filled with its own index.
std::vector<uint8_t> Frames(int n, int stray_after = -1) {
  std::vector<uint8_t> s;
  for (int i = 0; i < n; ++i) {
    Adts a;
    a.fill = static_cast<uint8_t>(i);
    aactest::Append(s, MakeAdts(a));
    // The default of -1 matches no index, so no stray byte is added unless a caller asks for one.
    if (i == stray_after) s.push_back(0x00);
  }
  return s;
}

TEST(AACStreamDescriptor, MoreInputNeedsSixMatchesOrTheEndOfTheBuffer) {
  SPL_AAC::AACStreamDescriptor d;
  std::vector<uint8_t> s = Frames(20);
  ASSERT_TRUE(d.Detect(s.data(), static_cast<uint32_t>(s.size()), true));
  EXPECT_TRUE(d.IsDetected());
  EXPECT_EQ(d.firstFrame, s.data());
  ASSERT_EQ(d.privateSize, 100u);
  // Byte 50 lies behind the header, so it holds the fill value, which is the index of the frame
  // that was kept.
  EXPECT_EQ(d.privateData[50], 6);  // the seventh frame: the sixth match
  EXPECT_EQ(d.adtsHeader.sampleRate, 48000u);
  EXPECT_EQ(d.adtsHeader.channels, 2);

  d.Reset();
  s = Frames(7);
  ASSERT_TRUE(d.Detect(s.data(), static_cast<uint32_t>(s.size()), true));
  EXPECT_EQ(d.privateData[50], 5);  // fewer than two frames remain after the sixth

  d.Reset();
  // The third frame ends at offset 300 but the next one starts at 301. The chain breaks after two
  // matches with about 1,700 bytes left, so neither the six matches nor the end of the buffer can
  // save it.
  s = Frames(20, 2);  // a stray byte between the third and the fourth frame
  EXPECT_FALSE(d.Detect(s.data(), static_cast<uint32_t>(s.size()), true));
  EXPECT_FALSE(d.IsDetected());

  d.Reset();
  s = Frames(3);  // the buffer ends within two frames after the first match
  EXPECT_TRUE(d.Detect(s.data(), static_cast<uint32_t>(s.size()), true));
  d.Reset();
  s = Frames(1);  // no second frame while more input may come
  EXPECT_FALSE(d.Detect(s.data(), static_cast<uint32_t>(s.size()), true));
}

TEST(AACStreamDescriptor, EndOfInput) {
  SPL_AAC::AACStreamDescriptor d;
  std::vector<uint8_t> s = Frames(1);
  EXPECT_TRUE(d.Detect(s.data(), static_cast<uint32_t>(s.size()), false));

  std::vector<uint8_t> junk = {0x00};
  aactest::Append(junk, Frames(5));
  d.Reset();
  // With no more input to come, a leading stray byte is refused. The same bytes are accepted
  // below, where the search may step over it to the first frame.
  EXPECT_FALSE(d.Detect(junk.data(), static_cast<uint32_t>(junk.size()), false));
  d.Reset();
  EXPECT_TRUE(d.Detect(junk.data(), static_cast<uint32_t>(junk.size()), true));

  // A change of format is followed at the end of the input, refused while more may come.
  std::vector<uint8_t> mixed = Frames(3);
  Adts mono;
  mono.channel_configuration = 1;
  // Eight mono frames leave 800 bytes after the change, too many for the end-of-buffer rule to
  // accept the three stereo frames by themselves.
  for (int i = 0; i < 8; ++i) aactest::Append(mixed, MakeAdts(mono));
  d.Reset();
  EXPECT_FALSE(d.Detect(mixed.data(), static_cast<uint32_t>(mixed.size()), true));
  d.Reset();
  EXPECT_TRUE(d.Detect(mixed.data(), static_cast<uint32_t>(mixed.size()), false));
  EXPECT_EQ(d.adtsHeader.channels, 1);
}

TEST(AACStreamDescriptor, CopyTakesBasePartHeaderAndFlag) {
  SPL_AAC::AACStreamDescriptor d;
  std::vector<uint8_t> s = Frames(20);
  ASSERT_TRUE(d.Detect(s.data(), static_cast<uint32_t>(s.size()), true));
  SPL_AAC::AACStreamDescriptor c(d);
  EXPECT_TRUE(c.IsDetected());
  EXPECT_EQ(c.privateSize, 100u);
  EXPECT_EQ(c.adtsHeader.aac_frame_length, 100);
  EXPECT_EQ(c.isLOAS, 0);
}

TEST(AACStreamDescriptor, RandomBytesAreNotAdts) {
  std::mt19937 rng(5);
  SPL_AAC::AACStreamDescriptor d;
  for (int round = 0; round < 50; ++round) {
    std::vector<uint8_t> b(4096);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    // Both searches use one descriptor, so each needs a Reset to start without anything the
    // previous one left behind.
    d.Reset();
    EXPECT_FALSE(d.Detect(b.data(), 4096, true));
    d.Reset();
    EXPECT_FALSE(d.DetectLOAS(b.data(), 4096, true));
  }
}

}  // namespace
