// Audio track headers: MPEG audio format tails, the AudioSpecificConfig (checked against
// ffmpeg's for the AAC fixtures, with explicit SBR signalling for the hand-made HE-AAC
// streams), AC-3, E-AC-3 and DTS records, frame durations and the refusals.
#include "mux/format_audio.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "input/stream_private.h"
#include "spl/aac/aac_detector.h"
#include "spl/mpa/aes_detector.h"
#include "tests/mux/formats/format_test_util.h"
#include "tests/support/fixtures.h"

namespace {

// Feeds mux_build_audio_format with stream descriptions and checks the format record, decoder
// config, frame duration and messages it gives back. Descriptions are either filled in by hand or
// taken from real bytes: DetectStream runs a detector, Describe copies its headers, and init
// points at that copy. Build then joins a description and a first unit with the buffers of a
// Built, which has to stay alive and in place while its results are read.
uint32_t Le16(const uint8_t* p) {
  return p[0] | p[1] << 8;
}
// Shifts bind tighter than the or: bytes 00 EE 02 00 give 0xEE00 | 2 << 16, which is 192000.
// Reading bytewise also allows the unaligned offsets used below.
uint32_t Le32(const uint8_t* p) {
  return Le16(p) | Le16(p + 2) << 16;
}

struct Built {
  L1AudioFormat format = {};
  std::vector<uint8_t> config = std::vector<uint8_t>(65536);
  MuxAudioOutput out;
  // Starts as failed, so a Built that never went through Build cannot pass for a ready one.
  MuxFormatResult result = MuxFormatResult::kFailed;
  // Shows only the bytes reported as written, not the whole buffer.
  std::string Config() const { return muxtest::Hex(config.data(), out.decoder_config_size); }
};

void Build(const init_struct& init, const uint8_t* unit, uint32_t size, Built* b) {
  MuxAudioInput in;
  in.init = &init;
  in.first_unit = unit;
  in.first_unit_size = size;
  // out keeps the addresses of b's own members, so copying or moving b afterwards would leave them
  // pointing at the old object.
  b->out.format = &b->format;
  b->out.decoder_config = b->config.data();
  b->out.decoder_config_capacity = static_cast<uint32_t>(b->config.size());
  b->result = mux_build_audio_format(in, &b->out);
}

// A stream's bytes, its detector and the stream description that names it.
template <class Descriptor>
struct DetectedStream {
  std::vector<uint8_t> bytes;
  Descriptor desc;
  stream_private headers;
  init_struct init;
};

// The set-up's copy of the detector's headers.
void Describe(const SPL_AES::AESStreamDescriptor& d, stream_private* out) {
  // The overloads let the DetectStream template pick the right copy by descriptor type.
  DescribeMPEGAudioPrivate(d, out);
}
void Describe(const SPL_AAC::AACStreamDescriptor& d, stream_private* out) {
  DescribeAACPrivate(d, out);
}

// Detects the stream in `bytes` and describes it as `stream_type`; false when the detector
// finds none.
template <class Descriptor>
bool DetectStream(std::vector<uint8_t> bytes, int32_t stream_type, DetectedStream<Descriptor>* s) {
  // Moved in before detection, so the detector reads the storage that stays with s, and the tests
  // can take their first unit from it.
  s->bytes = std::move(bytes);
  if (!s->desc.Detect(s->bytes.data(), static_cast<uint32_t>(s->bytes.size()), true)) {
    return false;
  }
  s->init.stream_type = stream_type;
  Describe(s->desc, &s->headers);
  // Points into the same object, so s must not be copied or moved once this is set.
  s->init.header = &s->headers;
  return true;
}

const uint8_t kAnyUnit[] = {0xFF, 0xF1, 0x50, 0x80, 0x01, 0x7F, 0xFC, 0x00};

TEST(MpegAudioFormat, TailsFromTheFrameHeader) {
  struct Case {
    const char* what;
    // These are the codes of the MPEG frame header, not plain numbers: version 3 is MPEG-1, 2 is
    // MPEG-2 and 0 is MPEG-2.5; layer 3 is layer I, 2 is layer II and 1 is layer III; mode 3 is
    // mono, hence one channel.
    uint32_t version, layer, mode, mode_ext, bit_rate, rate;
    uint8_t copyright, original, protection, emphasis;
    uint16_t tag;
    uint16_t channels;
    uint16_t extra_size;
    // Samples per frame divided by the rate, in units of 1/27,000,000 second. Layer III has 1152
    // samples in MPEG-1 and 576 in the lower versions, layer II has 1152 and layer I 384: 384 /
    // 16000 * 27000000 is 648000.
    double duration;
  } cases[] = {
      {"MPEG-1 layer III joint stereo", 3, 1, 1, 2, 128000, 44100, 0, 0, 1, 0, 0x55, 2, 12,
       1152.0 / 44100 * 27000000},
      {"MPEG-2 layer III", 2, 1, 3, 0, 32000, 22050, 0, 0, 1, 0, 0x55, 1, 12,
       576.0 / 22050 * 27000000},
      {"MPEG-2.5 layer III", 0, 1, 3, 0, 16000, 8000, 0, 0, 1, 0, 0x55, 1, 12,
       576.0 / 8000 * 27000000},
      {"MPEG-2 layer II", 2, 2, 0, 0, 64000, 24000, 0, 0, 1, 0, 0x50, 2, 22, 1296000.0},
      {"MPEG-2 layer I", 2, 3, 0, 0, 64000, 16000, 0, 0, 1, 0, 0x50, 2, 22, 648000.0},
      {"MPEG-1 layer II stereo", 3, 2, 0, 0, 192000, 48000, 0, 1, 1, 0, 0x50, 2, 22,
       1152.0 / 48000 * 27000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stream_private desc;
    desc.mpeg_audio.valid = 1;
    desc.mpeg_audio.version = c.version;
    desc.mpeg_audio.layer = c.layer;
    desc.mpeg_audio.mode = c.mode;
    desc.mpeg_audio.mode_extension = c.mode_ext;
    desc.mpeg_audio.bit_rate = c.bit_rate;
    desc.mpeg_audio.sample_rate = c.rate;
    desc.mpeg_audio.copyright = c.copyright;
    desc.mpeg_audio.original = c.original;
    desc.mpeg_audio.protection = c.protection;
    desc.mpeg_audio.emphasis = c.emphasis;
    init_struct init;
    init.stream_type = 131;
    init.header = &desc;
    Built b;
    Build(init, kAnyUnit, sizeof kAnyUnit, &b);
    ASSERT_EQ(b.result, MuxFormatResult::kReady);
    EXPECT_EQ(b.format.recordType, 0x11);
    EXPECT_EQ(b.format.formatTag, c.tag);
    EXPECT_EQ(b.format.channels, c.channels);
    EXPECT_EQ(b.format.sampleRate, c.rate);
    // The header's rate is in bits: 128000 becomes 16000 bytes per second.
    EXPECT_EQ(b.format.avgBytesPerSec, c.bit_rate / 8);
    EXPECT_EQ(b.format.blockAlign, 1);
    EXPECT_EQ(b.format.bitsPerSample, 16);
    EXPECT_EQ(b.format.extraSize, c.extra_size);
    EXPECT_DOUBLE_EQ(b.out.frame_duration, c.duration);
    EXPECT_EQ(b.out.decoder_config_size, 0u);
    EXPECT_EQ(b.out.rewrite_payload, 0);
  }
}

TEST(MpegAudioFormat, Layer3AndLayer2TailBytes) {
  // One description is changed step by step for three builds, so fields not set again keep their
  // earlier values. Each build has its own Built.
  stream_private desc;
  desc.mpeg_audio.valid = 1;
  desc.mpeg_audio.version = 3;
  desc.mpeg_audio.layer = 1;
  desc.mpeg_audio.mode = 1;
  desc.mpeg_audio.bit_rate = 128000;
  desc.mpeg_audio.sample_rate = 44100;
  init_struct init;
  init.stream_type = 132;
  init.header = &desc;
  Built l3;
  Build(init, kAnyUnit, sizeof kAnyUnit, &l3);
  ASSERT_EQ(l3.result, MuxFormatResult::kReady);
  EXPECT_EQ(muxtest::Hex(l3.format.extra, 12), "010000000000010001000000");

  // MPEG-1 layer II, 192 kbit/s, stereo, no emphasis, original, no CRC.
  desc.mpeg_audio.layer = 2;
  desc.mpeg_audio.mode = 0;
  desc.mpeg_audio.bit_rate = 192000;
  desc.mpeg_audio.sample_rate = 48000;
  desc.mpeg_audio.original = 1;
  desc.mpeg_audio.protection = 1;
  Built l2;
  Build(init, kAnyUnit, sizeof kAnyUnit, &l2);
  ASSERT_EQ(l2.result, MuxFormatResult::kReady);
  const uint8_t* x = l2.format.extra;
  EXPECT_EQ(Le16(x), 2u);
  EXPECT_EQ(Le32(x + 2), 192000u);
  EXPECT_EQ(Le16(x + 6), 1u);
  EXPECT_EQ(Le16(x + 8), 0u);
  EXPECT_EQ(Le16(x + 10), 1u);
  // Flags added up: 0x04 for original, 0x08 for the protection bit and 0x10 for MPEG-1.
  EXPECT_EQ(Le16(x + 12), 0x001Cu);
  EXPECT_EQ(Le32(x + 14), 0u);
  EXPECT_EQ(Le32(x + 18), 0u);

  // Joint stereo with mode extension 3 and a copyright bit; layer I; emphasis 1.
  desc.mpeg_audio.layer = 3;
  desc.mpeg_audio.mode = 1;
  desc.mpeg_audio.mode_extension = 3;
  desc.mpeg_audio.copyright = 1;
  desc.mpeg_audio.original = 0;
  desc.mpeg_audio.protection = 0;
  desc.mpeg_audio.emphasis = 1;
  desc.mpeg_audio.version = 2;
  Built l1;
  Build(init, kAnyUnit, sizeof kAnyUnit, &l1);
  ASSERT_EQ(l1.result, MuxFormatResult::kReady);
  x = l1.format.extra;
  // Header code 3 means layer I, which the tail writes as 1.
  EXPECT_EQ(Le16(x), 1u);
  EXPECT_EQ(Le16(x + 6), 2u);
  // The mode extension is stored as a single bit, 1 << 3 for extension 3.
  EXPECT_EQ(Le16(x + 8), 8u);
  EXPECT_EQ(Le16(x + 10), 2u);
  EXPECT_EQ(Le16(x + 12), 0x0002u);
}

TEST(MpegAudioFormat, FixturesAsFfprobeSeesThem) {
  struct Case {
    const char* name;
    uint16_t tag, channels;
    uint32_t rate, bytes_per_second;
  } cases[] = {
      {"mp3-cbr-stereo-44k-128k.mp3", 0x55, 2, 44100, 16000},
      {"mp3-mpeg2-mono-22k-32k.mp3", 0x55, 1, 22050, 4000},
      {"mp3-mpeg25-mono-8k-16k.mp3", 0x55, 1, 8000, 2000},
      {"mp2-stereo-48k-192k.mp2", 0x50, 2, 48000, 24000},
      {"mp2-mpeg2-mono-24k-64k.mp2", 0x50, 1, 24000, 8000},
      {"mp1-layer1-silence-stereo-48k-384k.mp1", 0x50, 2, 48000, 48000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = vektest::FixturePath(c.name);
    // Fixtures that are not on disk are passed over without a failure.
    if (!vektest::FileExists(path)) continue;
    DetectedStream<SPL_AES::AESStreamDescriptor> s;
    ASSERT_TRUE(DetectStream(vektest::ReadFile(path), 131, &s));
    Built b;
    // The unit is a fixed 2048 bytes instead of one measured frame, so a fixture must be at least
    // that long.
    Build(s.init, s.bytes.data(), 2048, &b);
    ASSERT_EQ(b.result, MuxFormatResult::kReady);
    EXPECT_EQ(b.format.formatTag, c.tag);
    EXPECT_EQ(b.format.channels, c.channels);
    EXPECT_EQ(b.format.sampleRate, c.rate);
    EXPECT_EQ(b.format.avgBytesPerSec, c.bytes_per_second);
  }
}

TEST(AacFormat, AudioSpecificConfigMatchesFfmpeg) {
  struct Case {
    const char* name;
    uint16_t channels;
    uint32_t rate;
  } cases[] = {
      {"aac-lc-stereo-48k.aac", 2, 48000},
      {"aac-lc-mono-44k.aac", 1, 44100},
      {"aac-lc-5.1-48k.aac", 6, 48000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = vektest::FixturePath(c.name);
    if (!vektest::FileExists(path)) continue;
    DetectedStream<SPL_AAC::AACStreamDescriptor> s;
    ASSERT_TRUE(DetectStream(vektest::ReadFile(path), 143, &s));
    Built b;
    Build(s.init, s.bytes.data(), 2048, &b);
    ASSERT_EQ(b.result, MuxFormatResult::kReady);
    EXPECT_EQ(b.format.formatTag, 0xFF);
    EXPECT_EQ(b.format.channels, c.channels);
    EXPECT_EQ(b.format.sampleRate, c.rate);
    // An ADTS frame here stands for 1024 samples, so one frame's length gives the rate: 512 bytes
    // at 48,000 Hz would be 24000 bytes per second. The fraction is dropped.
    EXPECT_EQ(b.format.avgBytesPerSec,
              static_cast<uint32_t>(uint64_t{s.desc.adtsHeader.aac_frame_length} * c.rate / 1024));
    EXPECT_EQ(b.format.extraSize, 14);
    EXPECT_EQ(b.out.rewrite_payload, 1);
    EXPECT_DOUBLE_EQ(b.out.frame_duration, 1024.0 / c.rate * 27000000);
    EXPECT_EQ(b.Config(), muxtest::Hex(muxtest::FfmpegExtradata(path, vektest::ScratchDir())));
    // The two config bytes come first and 12 zero bytes follow, which makes up the extraSize of
    // 14.
    EXPECT_EQ(muxtest::Hex(b.format.extra, 14), b.Config() + "000000000000000000000000");
  }
}

// The hand-made streams of tests/data/mux: silent channel elements with an SBR fill element.
TEST(AacFormat, SbrInTheFirstFrameGivesTheFiveByteConfig) {
  struct Case {
    const char* name;
    const char* config;
    uint16_t channels;
    uint32_t rate;
  } cases[] = {
      {"mux/he-aac-stereo-22k.aac", "139056e5a0", 2, 22050},
      {"mux/he-aac-mono-24k.aac", "130856e598", 1, 24000},
      {"mux/lc-aac-stereo-22k.aac", "1390", 2, 22050},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = vektest::ReadFile(muxtest::TestDataPath(c.name));
    // Unlike the fixtures above, these files must be present.
    ASSERT_FALSE(bytes.empty());
    DetectedStream<SPL_AAC::AACStreamDescriptor> s;
    ASSERT_TRUE(DetectStream(std::move(bytes), 143, &s));
    const uint32_t frame = s.desc.adtsHeader.aac_frame_length;
    Built b;
    // The unit is exactly the first frame, so SBR has to be found there, without help from later
    // frames.
    Build(s.init, s.bytes.data(), frame, &b);
    ASSERT_EQ(b.result, MuxFormatResult::kReady);
    EXPECT_EQ(b.Config(), c.config);
    // 17 for the five-byte config with SBR, 14 for the plain two-byte one.
    EXPECT_EQ(b.format.extraSize, 12 + b.out.decoder_config_size);
    EXPECT_EQ(muxtest::Hex(b.format.extra, b.out.decoder_config_size), c.config);
    EXPECT_EQ(b.format.channels, c.channels);
    EXPECT_EQ(b.format.sampleRate, c.rate);  // the core rate
    // A frame is 1024 samples at the core rate; SBR doubles samples and rate alike, so the
    // duration does not change.
    EXPECT_DOUBLE_EQ(b.out.frame_duration, 1024.0 / c.rate * 27000000);
  }
}

TEST(AacFormat, ConfigBytes) {
  struct Case {
    // The first two bytes pack the object type (profile plus one) in 5 bits, then index and
    // channels in 4 bits each: profile 1, index 4 and 2 channels give 00010 0100 0010 000, or
    // 1210. With SBR three bytes follow, and the last holds a set bit and the 4-bit output index:
    // index 4 for 44,100 Hz gives 1 0100 000, or a0.
    uint32_t profile, index, channels;
    bool sbr;
    const char* bytes;
  } cases[] = {
      {1, 4, 2, false, "1210"},
      {1, 7, 2, true, "139056e5a0"},   // 22,050 Hz core, 44,100 Hz output
      {1, 11, 1, true, "158856e5c0"},  // 8,000 Hz core, 16,000 Hz output
      {1, 3, 2, true, "119056e580"},   // 48,000 Hz core, 96,000 Hz output
      {1, 0, 2, true, "101056e580"},   // 192,000 Hz is no table rate: the core index
      {0, 3, 6, false, "09b0"},        // AAC Main
      {1, 12, 1, true, "160856e5e0"},  // 7,350 Hz: 14,700 Hz is no table rate
  };
  for (const Case& c : cases) {
    // Five bytes hold the longest config; the returned length says how many of them count.
    uint8_t out[5] = {};
    const uint32_t n = mux_build_aac_config(c.profile, c.index, c.channels, c.sbr, out);
    EXPECT_EQ(muxtest::Hex(out, n), c.bytes) << c.index;
  }
}

TEST(OtherAudioFormats, Ac3Eac3AndDts) {
  init_struct ac3;
  ac3.stream_type = 150;
  ac3.sample_rate = 48000;
  ac3.channels = 6;
  // Already in bytes, so it reaches avgBytesPerSec undivided, unlike the bit rate of MPEG audio.
  ac3.byte_rate = 56000;
  Built b;
  Build(ac3, kAnyUnit, sizeof kAnyUnit, &b);
  ASSERT_EQ(b.result, MuxFormatResult::kReady);
  EXPECT_EQ(b.format.formatTag, 0x2000);
  EXPECT_EQ(b.format.channels, 6);
  EXPECT_EQ(b.format.sampleRate, 48000u);
  EXPECT_EQ(b.format.avgBytesPerSec, 56000u);
  EXPECT_EQ(b.format.extraSize, 12);
  // 1536 samples per frame: 1536 / 48000 * 27000000.
  EXPECT_DOUBLE_EQ(b.out.frame_duration, 864000.0);
  EXPECT_EQ(b.out.rewrite_payload, 0);

  // Copied from the AC-3 description, so the stream type alone accounts for the different tag.
  init_struct eac3 = ac3;
  eac3.stream_type = 151;
  Built e;
  Build(eac3, kAnyUnit, sizeof kAnyUnit, &e);
  ASSERT_EQ(e.result, MuxFormatResult::kReady);
  EXPECT_EQ(e.format.formatTag, 0x27);

  init_struct dts;
  dts.stream_type = 172;
  dts.sample_rate = 48000;
  dts.channels = 6;
  dts.byte_rate = 188625;
  // Passed through to the record, where the MPEG audio cases expect 16.
  dts.bits_per_sample = 24;
  dts.frame_duration = 106667;
  Built d;
  Build(dts, kAnyUnit, sizeof kAnyUnit, &d);
  ASSERT_EQ(d.result, MuxFormatResult::kReady);
  EXPECT_EQ(d.format.formatTag, 0x2001);
  EXPECT_EQ(d.format.bitsPerSample, 24);
  EXPECT_EQ(d.format.extraSize, 12);
  EXPECT_NEAR(d.out.frame_duration, 288001.4, 1e-6);
}

TEST(OtherAudioFormats, WaitsAndRefusals) {
  init_struct aac;
  aac.stream_type = 143;
  {  // Nothing queued: wait.
    // Filled in by hand because Build would always set a first unit. The return value is checked
    // directly, as b.result is not written here.
    MuxAudioInput in;
    in.init = &aac;
    Built b;
    b.out.format = &b.format;
    EXPECT_EQ(mux_build_audio_format(in, &b.out), MuxFormatResult::kWait);
  }
  {  // A unit of size 0 cannot be read.
    Built b;
    // The pointer is valid and only the size is 0, which separates a failed read from the wait
    // above.
    Build(aac, kAnyUnit, 0, &b);
    EXPECT_EQ(b.result, MuxFormatResult::kFailed);
    EXPECT_STREQ(b.out.message, "Unable to read block from parser manager");
  }
  struct Case {
    const char* what;
    int32_t stream_type;
    bool with_reserved_mpeg_header;
  } cases[] = {
      {"AAC without a detector", 143, false},
      {"LATM", 142, false},
      {"AAC of unstated framing", 140, false},
      {"MPEG audio with the reserved version", 131, true},
      {"AC-3 without a sample rate", 150, false},
  };
  for (const Case& c : cases) {
    stream_private desc;
    desc.mpeg_audio.valid = 1;
    // Version code 1 is the reserved one in the MPEG header; layer and sample rate hold ordinary
    // values, so they give no reason for a refusal.
    desc.mpeg_audio.version = 1;
    desc.mpeg_audio.layer = 1;
    desc.mpeg_audio.sample_rate = 44100;
    init_struct init;
    init.stream_type = c.stream_type;
    // The other rows run without a header, which is what the AAC row relies on.
    if (c.with_reserved_mpeg_header) init.header = &desc;
    Built b;
    Build(init, kAnyUnit, sizeof kAnyUnit, &b);
    EXPECT_EQ(b.result, MuxFormatResult::kFailed) << c.what;
    // All five refusals share this text, so c.what is needed to tell which row failed.
    EXPECT_STREQ(b.out.message, "Unknown audio input stream.") << c.what;
  }
}

}  // namespace
