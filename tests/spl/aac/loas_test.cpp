// LATM configuration records, the LOAS AudioSyncStream header and LOAS detection.
#include <gtest/gtest.h>

#include <vector>

#include "spl/aac/aac_detector.h"
#include "spl/aac/aac_parser.h"
#include "spl/aac/aac_stream.h"
#include "tests/spl/aac/aac_test_util.h"

namespace {

using aactest::Loas;
using aactest::MakeLoas;

TEST(LOASAudioSyncStreamHdr, ParsesAConfiguredFrame) {
  std::vector<uint8_t> f = MakeLoas(Loas{});
  SPL_AAC::LOASAudioSyncStreamHdr h;
  ASSERT_TRUE(h.Parse(f.data(), static_cast<uint32_t>(f.size())));
  // audioMuxLengthBytes does not count the three bytes that hold the sync word and the length
  // itself. This frame has 397 bits, rounded up to 50 bytes, so the field is 47.
  EXPECT_EQ(h.audioMuxLengthBytes + 3u, f.size());
  EXPECT_TRUE(h.muxConfig.IsValid());
  EXPECT_EQ(h.muxConfig.config[0].audioObjectType, 2);
  EXPECT_EQ(h.muxConfig.config[0].samplingFrequency, 48000u);
  EXPECT_EQ(h.muxConfig.config[0].channelConfiguration, 2);
  EXPECT_EQ(h.muxConfig.numSubFrames, 0);
  // numSubFrames is one less than the number of subframes, so 0 still means one entry, stored
  // under key 0.
  ASSERT_EQ(h.payloadLengths.count(0), 1u);
  EXPECT_EQ(h.payloadLengths[0].MuxSlotLengthBytes[0], 40);
}

TEST(LOASAudioSyncStreamHdr, ReusesTheConfigurationOfAnEarlierFrame) {
  Loas same;
  same.same_mux = true;
  std::vector<uint8_t> reuse = MakeLoas(same);
  SPL_AAC::LOASAudioSyncStreamHdr h;
  // The frame is complete but refers to a configuration this header has not seen. More bytes of
  // the same frame would not help, so it is refused without asking for data.
  EXPECT_FALSE(h.Parse(reuse.data(), static_cast<uint32_t>(reuse.size())));  // none yet
  EXPECT_FALSE(h.NeedsMoreData());
  std::vector<uint8_t> first = MakeLoas(Loas{});
  ASSERT_TRUE(h.Parse(first.data(), static_cast<uint32_t>(first.size())));
  // This works because the same header object parsed the configured frame just before: muxConfig
  // survives from one Parse to the next. A new object per frame would lose it.
  ASSERT_TRUE(h.Parse(reuse.data(), static_cast<uint32_t>(reuse.size())));
  EXPECT_EQ(h.muxConfig.config[0].samplingFrequency, 48000u);
}

TEST(LOASAudioSyncStreamHdr, Rejections) {
  auto with = [](auto f) {
    Loas l;
    f(l);
    return l;
  };
  struct Case {
    const char* name;
    Loas l;
  };
  const std::vector<Case> cases = {
      {"length 0", with([](Loas& l) { l.length_override = 0; })},
      {"length 1", with([](Loas& l) { l.length_override = 1; })},
      {"audioMuxVersionA 1", with([](Loas& l) {
         // Both fields are needed, since MakeLoas writes audioMuxVersionA only when the version is
         // 1. The check after the loop shows that version 1 with an A of 0 is accepted.
         l.audio_mux_version = 1;
         l.audio_mux_version_a = 1;
       })},
      {"CELP object type", with([](Loas& l) { l.aot = 8; })},
      {"channel configuration 0", with([](Loas& l) { l.channel_configuration = 0; })},
      {"frameLengthType 2", with([](Loas& l) { l.frame_length_type = 2; })},
      {"reserved rate index 13", with([](Loas& l) { l.sfi = 13; })},
  };
  for (const auto& c : cases) {
    // length_override changes the length field alone and leaves the frame's bytes in place, so the
    // length cases fail on the field and not on a short buffer.
    std::vector<uint8_t> f = MakeLoas(c.l);
    SPL_AAC::LOASAudioSyncStreamHdr h;
    EXPECT_FALSE(h.Parse(f.data(), static_cast<uint32_t>(f.size()))) << c.name;
    EXPECT_FALSE(h.NeedsMoreData()) << c.name;
  }
  Loas v1;
  v1.audio_mux_version = 1;
  std::vector<uint8_t> f = MakeLoas(v1);
  SPL_AAC::LOASAudioSyncStreamHdr h;
  EXPECT_TRUE(h.Parse(f.data(), static_cast<uint32_t>(f.size())));
}

TEST(LOASAudioSyncStreamHdr, FifteenBytesNeedMoreData) {
  std::vector<uint8_t> f = MakeLoas(Loas{});
  SPL_AAC::LOASAudioSyncStreamHdr h;
  EXPECT_FALSE(h.Parse(f.data(), 15));
  EXPECT_TRUE(h.NeedsMoreData());
  SPL_AAC::LOASParserConsumer c;
  EXPECT_NE(dynamic_cast<SPL::NeedMoreDataEvent*>(c.OnSync(0, f.data(), 15)), nullptr);
}

// A whole frame shorter than 16 bytes parses (the last frame of a stream often is), and
// the end-of-input detection accepts a stream that ends with one.
TEST(LOASAudioSyncStreamHdr, ShortWholeFrameParses) {
  Loas tiny;
  // Two payload bytes give 93 bits, so the frame takes 12 bytes. The assertion below keeps this
  // premise true if MakeLoas changes.
  tiny.payload = 2;
  std::vector<uint8_t> f = MakeLoas(tiny);
  ASSERT_LT(f.size(), 16u);
  SPL_AAC::LOASAudioSyncStreamHdr h;
  EXPECT_TRUE(h.Parse(f.data(), static_cast<uint32_t>(f.size())));
  // One byte less than the length field promises means an incomplete frame, not a bad one.
  EXPECT_FALSE(h.Parse(f.data(), static_cast<uint32_t>(f.size()) - 1));
  EXPECT_TRUE(h.NeedsMoreData());

  std::vector<uint8_t> s;
  for (int i = 0; i < 3; ++i) aactest::Append(s, MakeLoas(Loas{}));
  // Without a configuration the last frame shrinks to 7 bytes and depends on the one read from the
  // frames before it.
  tiny.same_mux = true;
  aactest::Append(s, MakeLoas(tiny));
  SPL_AAC::AACStreamDescriptor d;
  EXPECT_TRUE(d.DetectLOAS(s.data(), static_cast<uint32_t>(s.size()), false));
}

TEST(AACAudioSpecificConfig, SbrKeepsTheCoreRateAndObjectType) {
  // aot 5, index 6 (24000), 2 channels, extension index 3 (48000), aot 2, GA bits 000.
  Loas l;
  l.sbr = true;
  // MakeLoas writes sfi - 3 as the extension index, so sfi must be at least 3 when sbr is set.
  l.sfi = 6;
  std::vector<uint8_t> f = MakeLoas(l);
  SPL_AAC::LOASAudioSyncStreamHdr h;
  ASSERT_TRUE(h.Parse(f.data(), static_cast<uint32_t>(f.size())));
  EXPECT_EQ(h.muxConfig.config[0].audioObjectType, 2);
  EXPECT_EQ(h.muxConfig.config[0].samplingFrequency, 24000u);

  SPL_AAC::AACAudioSpecificConfig asc;
  // aot 2, index 15 with an explicit 24-bit rate of 44100, 1 channel, GA bits 000.
  const uint8_t explicit_rate[] = {0x17, 0x80, 0x56, 0x22, 0x08, 0x00};
  // The fields take 5 + 4 + 24 + 4 + 3 = 40 bits, so the explicit rate pushes the channel
  // configuration into the fifth byte.
  ASSERT_TRUE(asc.Parse(explicit_rate, sizeof explicit_rate));
  EXPECT_EQ(asc.samplingFrequency, 44100u);
  EXPECT_EQ(asc.channelConfiguration, 1);
  const uint8_t cut[] = {0x12};
  // One byte holds the five bits of the object type and three of the four bits of the rate index,
  // so the read runs out in the middle of a field.
  EXPECT_FALSE(asc.Parse(cut, 1));
  EXPECT_TRUE(asc.NeedsMoreData());
  const uint8_t lc_48k_stereo[] = {0x11, 0x90};
  // 5 + 4 + 4 + 3 bits fill the two bytes exactly. Ending on the last bit must not count as
  // running out of data.
  ASSERT_TRUE(asc.Parse(lc_48k_stereo, 2));
  EXPECT_EQ(asc.samplingFrequency, 48000u);
  EXPECT_EQ(asc.channelConfiguration, 2);
}

std::vector<uint8_t> Stream(int n, Loas l = Loas{}) {
  std::vector<uint8_t> s;
  for (int i = 0; i < n; ++i) {
    l.same_mux = (i % 4) != 0;  // the configuration every fourth frame
    l.fill = static_cast<uint8_t>(i);
    aactest::Append(s, MakeLoas(l));
  }
  return s;
}

TEST(AACStreamDescriptor, DetectLoasAfterSixMatches) {
  SPL_AAC::AACStreamDescriptor d;
  std::vector<uint8_t> s = Stream(20);
  ASSERT_TRUE(d.DetectLOAS(s.data(), static_cast<uint32_t>(s.size()), true));
  EXPECT_TRUE(d.isLOAS);
  EXPECT_TRUE(d.IsDetected());
  // A LOAS stream reports its rate and channels through adtsHeader too, so callers read one header
  // for both formats and tell them apart by isLOAS.
  EXPECT_EQ(d.adtsHeader.sampleRate, 48000u);
  EXPECT_EQ(d.adtsHeader.channels, 2);
  EXPECT_EQ(d.firstFrame, s.data());
  EXPECT_GT(d.privateSize, 0u);
  // The 11-bit sync word 0x2B7 starts the frame, and its upper eight bits are 0x56.
  EXPECT_EQ(d.privateData[0], 0x56);

  // Channel configuration 7 is reported as 2 channels.
  Loas seven;
  seven.channel_configuration = 7;
  s = Stream(20, seven);
  d.Reset();
  ASSERT_TRUE(d.DetectLOAS(s.data(), static_cast<uint32_t>(s.size()), true));
  EXPECT_EQ(d.adtsHeader.channels, 2);

  // A gap breaks detection while more input may come; at the end one frame is enough.
  s = Stream(20);
  // Frames take 50 bytes with a configuration and 45 without, so the fifth covers offsets 185 to
  // 234. The extra byte lands in its payload and moves the next frame from 235 to 236, after four
  // matches instead of six.
  s.insert(s.begin() + 200, 0x00);
  d.Reset();
  EXPECT_FALSE(d.DetectLOAS(s.data(), static_cast<uint32_t>(s.size()), true));
  s = Stream(1);
  d.Reset();
  EXPECT_TRUE(d.DetectLOAS(s.data(), static_cast<uint32_t>(s.size()), false));
  EXPECT_FALSE(d.Detect(s.data(), static_cast<uint32_t>(s.size()), false));
}

TEST(AACStreamDescriptor, ResetForgetsAnEarlierConfiguration) {
  SPL_AAC::AACStreamDescriptor d;
  std::vector<uint8_t> s = Stream(20);
  ASSERT_TRUE(d.DetectLOAS(s.data(), static_cast<uint32_t>(s.size()), true));
  d.Reset();
  EXPECT_FALSE(d.isLOAS);
  // Starting at a frame that reuses the configuration: nothing to reuse after Reset, so
  // detection waits for the next frame that carries one.
  size_t second = MakeLoas(Loas{}).size();
  EXPECT_TRUE(d.DetectLOAS(s.data() + second, static_cast<uint32_t>(s.size() - second), true));
  Loas same;
  same.same_mux = true;
  // The search starts at offset 50 and passes three 45-byte frames, which puts the first usable
  // one at 185. Had Reset kept the old configuration, the frame at 50 would have been accepted.
  EXPECT_EQ(d.firstFrame, s.data() + second + 3 * MakeLoas(same).size());
}

TEST(LOASStream, UnitLengthIsTheWholeFrame) {
  std::vector<uint8_t> f = MakeLoas(Loas{});
  SPL_AAC::LOASParserConsumer c;
  SPL_AAC::LOASStream s;
  PayloadResult r;
  ASSERT_TRUE(s.OnEvent(c.OnSync(0, f.data(), static_cast<uint32_t>(f.size())), &r));
  // The unit includes the three header bytes: 47 from the length field plus 3 gives the 50 bytes
  // of the frame.
  EXPECT_EQ(r.consumed, f.size());
  EXPECT_EQ(s.state, SPL_AAC::AACStreamState_LOASHeader);
  SPL::BaseEventParser<SPL_AAC::AACHdr> foreign;
  EXPECT_FALSE(s.OnEvent(&foreign, &r));
}

}  // namespace
