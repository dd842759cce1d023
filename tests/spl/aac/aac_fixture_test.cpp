// ADTS and LATM fixtures made by ffmpeg, run through the scan cycle in assorted piece sizes
// and checked frame by frame against ffprobe; the detectors against their own and the
// other codecs' fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "spl/aac/aac_detector.h"
#include "spl/aac/aac_parser.h"
#include "spl/aac/aac_stream.h"
#include "tests/spl/base/scan_driver.h"
#include "tests/support/fixtures.h"

namespace {

// Both listeners reduce their own header types to this form, so one Compare serves ADTS and LOAS
// alike.
struct Frame {
  uint64_t position;
  uint32_t size;
  double duration_s;
  uint32_t rate;
  uint32_t channels;
};

// Records a Frame for each notification. The values are copied out of the event's header, so the
// list does not depend on the event afterwards.
struct AdtsListener : SPL::BaseNotify {
  void OnNotify(SPL::StreamStateHelper* s) override {
    auto* e = dynamic_cast<SPL::BaseEventParser<SPL_AAC::AACHdr>*>(s->GetEvent());
    // An event of another type makes the cast null; the ASSERT then leaves OnNotify before the
    // header is touched.
    ASSERT_NE(e, nullptr);
    const SPL_AAC::AACHdr& h = *e->header;
    // The header's duration is in 100-ns units, so 1e-7 turns it into seconds: 1024 samples at
    // 48000 Hz are 213333 units, or 0.0213333 s.
    frames.push_back(
        {e->GetPosition(), h.aac_frame_length, h.duration * 1e-7, h.sampleRate, h.channels});
  }
  std::vector<Frame> frames;
};

// The LOAS counterpart of AdtsListener. Rate and channels come from the first audio config of the
// mux config, and the duration is computed here from the rate.
struct LoasListener : SPL::BaseNotify {
  void OnNotify(SPL::StreamStateHelper* s) override {
    auto* e = dynamic_cast<SPL::BaseEventParser<SPL_AAC::LOASAudioSyncStreamHdr>*>(s->GetEvent());
    ASSERT_NE(e, nullptr);
    const SPL_AAC::AACAudioSpecificConfig& asc = e->header->muxConfig.config[0];
    // One AAC frame of 1024 samples per AudioMuxElement.
    frames.push_back({e->GetPosition(), e->header->audioMuxLengthBytes + 3u,
                      1024.0 / asc.samplingFrequency, asc.samplingFrequency,
                      asc.channelConfiguration < 7 ? asc.channelConfiguration : 2u});
  }
  std::vector<Frame> frames;
};

// Each inner list is one run's piece sizes. Besides large pieces there are very small ones, so
// that headers get split: after a first piece of 1 byte, the rest of the first ADTS header is
// still to come.
const std::vector<std::vector<size_t>> kPiecings = {{4096}, {1, 7, 313, 2049, 97}, {1}};

void Compare(const std::vector<Frame>& got, const vektest::ProbedAudio& want,
             const std::string& what) {
  // Must come before the loop, which uses one index for both lists. A failed ASSERT leaves only
  // Compare, so the caller goes on with its next piecing.
  ASSERT_EQ(got.size(), want.packets.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    const auto& p = want.packets[i];
    ASSERT_EQ(got[i].position, static_cast<uint64_t>(p.pos)) << what << " frame " << i;
    ASSERT_EQ(got[i].size, p.size) << what << " frame " << i;
    // Durations are whole 100-ns units, rounded down.
    ASSERT_NEAR(got[i].duration_s, p.duration_s, 1e-7) << what << " frame " << i;
    // ffprobe's rate and channel count are stored once for the stream, yet every parsed frame is
    // held to them.
    ASSERT_EQ(got[i].rate, static_cast<uint32_t>(want.sample_rate)) << what;
    ASSERT_EQ(got[i].channels, static_cast<uint32_t>(want.channels)) << what;
  }
}

// Carries no state; the parameter is the fixture's file name.
class AdtsFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(AdtsFixture, ScanCycleMatchesFfprobe) {
  VEK_REQUIRE_FIXTURE(path, GetParam());
  std::vector<uint8_t> bytes = vektest::ReadFile(path);
  vektest::ProbedAudio want = vektest::ProbeAudio(path);
  // Without this, an empty probe would match a parser that found nothing.
  ASSERT_FALSE(want.packets.empty());
  for (const auto& pieces : kPiecings) {
    // A new driver and listener for each piecing, so no parser state or recorded frame carries
    // over.
    vektest::ScanDriver<SPL_AAC::AACParser, SPL_AAC::AACParserConsumer, SPL_AAC::AACStream> d;
    AdtsListener l;
    // Must precede the push, since frames are collected only through notifications.
    d.stream().Subscribe(&l);
    vektest::PushInPieces(d, bytes, pieces);
    Compare(l.frames, want, std::string(GetParam()) + " pieces " + std::to_string(pieces[0]));
  }
}

TEST_P(AdtsFixture, DetectedWithMoreInputAndAtTheEnd) {
  VEK_REQUIRE_FIXTURE(path, GetParam());
  std::vector<uint8_t> bytes = vektest::ReadFile(path);
  vektest::ProbedAudio want = vektest::ProbeAudio(path);
  SPL_AAC::AACStreamDescriptor d;
  d.Reset();
  // Only the first 16384 bytes are offered, with the flag saying that more will follow; the later
  // call offers the whole file as the end of input.
  ASSERT_TRUE(d.Detect(bytes.data(), 16384, true));
  EXPECT_EQ(d.adtsHeader.sampleRate, static_cast<uint32_t>(want.sample_rate));
  EXPECT_EQ(d.adtsHeader.channels, want.channels);
  EXPECT_EQ(d.privateSize, want.packets[6].size);  // the seventh frame
  // The descriptor is reused, so it is reset before each attempt to keep earlier results out of
  // the next one.
  d.Reset();
  EXPECT_TRUE(d.Detect(bytes.data(), static_cast<uint32_t>(bytes.size()), false));
  d.Reset();
  // The LOAS detector must refuse the same bytes, both with more input to come and at the end.
  EXPECT_FALSE(d.DetectLOAS(bytes.data(), 16384, true));
  d.Reset();
  EXPECT_FALSE(d.DetectLOAS(bytes.data(), static_cast<uint32_t>(bytes.size()), false));
}

// Each file runs through both tests above; together they vary the sample rate and the channel
// count.
INSTANTIATE_TEST_SUITE_P(Files, AdtsFixture,
                         ::testing::Values("aac-lc-stereo-48k.aac", "aac-lc-mono-44k.aac",
                                           "aac-lc-5.1-48k.aac"));

class LatmFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(LatmFixture, ScanCycleMatchesFfprobe) {
  VEK_REQUIRE_FIXTURE(path, GetParam());
  std::vector<uint8_t> bytes = vektest::ReadFile(path);
  vektest::ProbedAudio want = vektest::ProbeAudio(path);
  ASSERT_FALSE(want.packets.empty());
  for (const auto& pieces : kPiecings) {
    // Same procedure as for ADTS, with the LOAS parser, consumer and stream in the driver.
    vektest::ScanDriver<SPL_AAC::LOASParser, SPL_AAC::LOASParserConsumer, SPL_AAC::LOASStream> d;
    LoasListener l;
    d.stream().Subscribe(&l);
    vektest::PushInPieces(d, bytes, pieces);
    Compare(l.frames, want, std::string(GetParam()) + " pieces " + std::to_string(pieces[0]));
  }
}

TEST_P(LatmFixture, DetectedWithMoreInputAndAtTheEnd) {
  VEK_REQUIRE_FIXTURE(path, GetParam());
  std::vector<uint8_t> bytes = vektest::ReadFile(path);
  vektest::ProbedAudio want = vektest::ProbeAudio(path);
  SPL_AAC::AACStreamDescriptor d;
  d.Reset();
  ASSERT_TRUE(d.DetectLOAS(bytes.data(), 16384, true));
  EXPECT_TRUE(d.isLOAS);
  // DetectLOAS reports its rate and channels through adtsHeader as well, so both kinds are read
  // from the same fields.
  EXPECT_EQ(d.adtsHeader.sampleRate, static_cast<uint32_t>(want.sample_rate));
  EXPECT_EQ(d.adtsHeader.channels, want.channels);
  EXPECT_EQ(d.privateSize, want.packets[0].size);  // the first frame
  d.Reset();
  EXPECT_TRUE(d.DetectLOAS(bytes.data(), static_cast<uint32_t>(bytes.size()), false));
  d.Reset();
  // The reverse of the check in AdtsFixture: the ADTS detector must refuse a LOAS stream.
  EXPECT_FALSE(d.Detect(bytes.data(), 16384, true));
  d.Reset();
  EXPECT_FALSE(d.Detect(bytes.data(), static_cast<uint32_t>(bytes.size()), false));
}

INSTANTIATE_TEST_SUITE_P(Files, LatmFixture,
                         ::testing::Values("aac-lc-stereo-48k.latm", "aac-lc-mono-22k-smc1.latm"));

// Other codecs' streams are neither ADTS nor LOAS.
TEST(AacDetectors, RejectOtherCodecsFixtures) {
  const char* others[] = {"ac3-stereo-48k-192k.ac3",     "ac3-5.1-48k-448k.ac3",
                          "eac3-5.1-48k-640k.eac3",      "mp2-stereo-48k-192k.mp2",
                          "mp3-cbr-stereo-44k-128k.mp3", "mp3-vbr-xing-id3v2-stereo-48k.mp3",
                          "mp3-mpeg25-mono-8k-16k.mp3",  "mp1-layer1-silence-stereo-48k-384k.mp1",
                          "dts-5.1-48k-1509k.dts",       "h264-high-320x240-25p.h264",
                          "hevc-main-320x240-25p.hevc",  "mpeg2-320x240-25p.m2v"};
  int tested = 0;
  for (const char* name : others) {
    std::string path = vektest::FixturePath(name);
    // A missing fixture drops out on its own and the others are still tested.
    if (!vektest::FileExists(path)) continue;
    ++tested;
    std::vector<uint8_t> bytes = vektest::ReadFile(path);
    // The template argument is spelled out because size() and the literal have different types. A
    // file under 65536 bytes is offered whole in both passes, which then differ only in the flag.
    const uint32_t head = static_cast<uint32_t>(std::min<size_t>(bytes.size(), 65536));
    SPL_AAC::AACStreamDescriptor d;
    for (bool more : {true, false}) {
      const uint32_t n = more ? head : static_cast<uint32_t>(bytes.size());
      d.Reset();
      EXPECT_FALSE(d.Detect(bytes.data(), n, more)) << name << " more " << more;
      d.Reset();
      EXPECT_FALSE(d.DetectLOAS(bytes.data(), n, more)) << name << " more " << more;
    }
  }
  // Skips instead of passing when no file was there to check.
  if (tested == 0) GTEST_SKIP() << "no other codecs' fixtures were made";
}

}  // namespace
