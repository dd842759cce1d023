// Inputs without a codec parser (PCM, binary blocks, pass-through records) and the
// intra-frame video codecs (DV, VC-3, JPEG 2000) through a parser manager as the muxer
// drives it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "input/consumers/consumer_pcm.h"
#include "tests/input/input_test_util.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

using namespace vektest;

namespace {

vek_audio_format Audio(uint16_t channels, uint32_t rate, uint32_t bits) {
  vek_audio_format f{};
  f.channels = channels;
  f.sample_rate = rate;
  f.bits_per_sample = bits;
  f.byte_rate = 1;  // replaced by the PCM byte rate
  return f;
}

// A fixture name as a test name.
std::string ParamName(std::string n) {
  for (char& ch : n) {
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return n;
}

std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return v;
}

// ------------------------------------------------------------------------- PCM framing

struct FramingCase {
  int32_t type;
  uint16_t channels;
  uint32_t rate;
  uint32_t bits;
  uint32_t rate_code;
  uint32_t group, samples, frame, byte_rate;
  int32_t period;
};

TEST(PcmFraming, SizesPeriodsAndByteRates) {
  const FramingCase cases[] = {
      {201, 2, 48000, 16, 0, 4, 80, 320, 192000, 16666},
      // Two 20-bit samples share 5 bytes: 160 samples of 6 channels are 2400 bytes, and the
      // byte rate is 2.5 bytes x 6 channels x 96000.
      {202, 6, 96000, 20, 0, 30, 160, 2400, 1440000, 16666},
      {201, 1, 48000, 24, 0, 3, 80, 240, 144000, 16666},
      {203, 2, 44100, 24, 0, 6, 960, 5764, 264600, 217687},
      {203, 2, 48000, 16, 0, 4, 240, 964, 192000, 50000},
      {212, 2, 48000, 16, 3, 4, 1920, 7680, 192000, 400000},
      {214, 6, 48000, 24, 1, 18, 2002, 36036, 864000, 417083},
      {213, 2, 48000, 16, 5, 32, 1600, 51204, 1536000, 333333},
      {210, 2, 48000, 16, 4, 5, 1602, 8014, 240000, 333750},
      {210, 6, 48000, 20, 6, 18, 960, 17284, 864000, 200000},
  };
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.type);
    vek_audio_format f = Audio(c.channels, c.rate, c.bits);
    PcmFraming p;
    ASSERT_TRUE(PcmComputeFraming(c.type, &f, c.rate_code, &p));
    EXPECT_EQ(p.groupBytes, c.group);
    EXPECT_EQ(p.samplesPerFrame, c.samples);
    EXPECT_EQ(p.frameBytes, c.frame);
    EXPECT_EQ(p.format.byte_rate, c.byte_rate);
    EXPECT_EQ(p.framePeriod, c.period);
    EXPECT_EQ(p.configured, 1);
  }
}

TEST(PcmFraming, RefusesWhatCannotBeFramed) {
  struct Refused {
    int32_t type;
    vek_audio_format f;
    uint32_t rate_code;
  } cases[] = {
      {212, Audio(2, 48000, 16), 0},   // video-locked without a rate
      {210, Audio(2, 48000, 16), 10},  // no such rate
      {201, Audio(0, 48000, 16), 0},   // no channels
      {203, Audio(2, 0, 16), 0},       // no sampling rate
      {204, Audio(2, 48000, 16), 0},   // no framing rules
      {201, Audio(2, 48000, 8), 0},    // 8-bit samples would be cut as 3-byte ones
      {212, Audio(2, 48000, 32), 3},   // and so would 32-bit ones
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.type);
    PcmFraming p;
    EXPECT_FALSE(PcmComputeFraming(c.type, &c.f, c.rate_code, &p));
    EXPECT_EQ(p.configured, 0);
    vek_stream_settings_head s = Settings(c.type);
    s.format = &c.f;
    Recorder rec;
    CParserManager m(kRingSizeAudio, kRingReserve, &rec, s, kAUQueueCapacity);
    EXPECT_EQ(m.SetPCMFormat(s, c.rate_code), 0u);
    std::vector<uint8_t> bytes(4000, 1);
    vek_block_info b = Block(4000);
    ASSERT_EQ(m.PushInputData(&b, bytes.data()), 4000);
    EXPECT_EQ(m.Initialize(0), 1u);
    EXPECT_EQ(m.CutPCMFrame(0), 1u);
    EXPECT_TRUE(rec.inits.empty());
    EXPECT_TRUE(rec.aus.empty());
  }
  // A missing format record.
  Recorder rec;
  CParserManager m(kRingSizeAudio, kRingReserve, &rec, Settings(201), kAUQueueCapacity);
  EXPECT_EQ(m.SetPCMFormat(Settings(201), 0), 0u);
  EXPECT_EQ(m.Initialize(0), 1u);
}

// The video-locked cadence: frame sizes follow the five-frame cycle of the rate code, every
// byte lands in exactly one unit, each unit's time follows the previous one's samples, and
// its payload is its whole sample groups behind the frame header.
TEST(PcmIntake, CadenceFramesAndTimes) {
  vek_audio_format f = Audio(2, 48000, 16);
  vek_stream_settings_head s = Settings(210);
  s.format = &f;
  Recorder rec;
  CParserManager m(kRingSizeAudio, kRingReserve, &rec, s, kAUQueueCapacity);
  ASSERT_EQ(m.SetPCMFormat(s, 4), 1u);
  const uint32_t sizes[5] = {5 * 1602 + 4, 5 * 1601 + 4, 5 * 1602 + 4, 5 * 1601 + 4, 5 * 1602 + 4};
  size_t total = 0;
  for (int i = 0; i < 12; ++i) total += sizes[i % 5];
  total += 100;  // a partial last frame
  const auto bytes = Counting(total);
  size_t off = 0;
  while (off < bytes.size()) {
    const size_t n = std::min<size_t>(3000, bytes.size() - off);
    vek_block_info b = Block(static_cast<int32_t>(n));
    ASSERT_EQ(m.PushInputData(&b, bytes.data() + off), static_cast<int32_t>(n));
    off += n;
    if (rec.inits.empty()) {
      ASSERT_EQ(m.Initialize(0), 0u);
    } else {
      ASSERT_EQ(m.ProcessInput(0), 0u);
    }
  }
  ASSERT_EQ(m.EndOfStream(), 0u);
  ASSERT_EQ(rec.inits.size(), 1u);
  const init_struct& d = rec.inits[0];
  EXPECT_EQ(d.stream_type, 210);
  EXPECT_EQ(d.frame_size, 5u * 1602 + 4);
  EXPECT_EQ(d.byte_rate, 240000u);
  EXPECT_EQ(d.byte_rate_valid, 1);
  EXPECT_EQ(d.frame_duration, 333750);
  EXPECT_EQ(d.frame_duration_valid, 1);
  EXPECT_EQ(d.channels, 2);
  EXPECT_EQ(d.sample_rate, 48000u);
  EXPECT_EQ(d.bits_per_sample, 16);
  EXPECT_EQ(d.pcm_rate_code, 4);
  EXPECT_EQ(d.header, nullptr);
  ASSERT_EQ(rec.aus.size(), 13u);
  uint64_t pos = 0;
  double pts = 0;
  for (size_t i = 0; i < rec.aus.size(); ++i) {
    SCOPED_TRACE(i);
    const au_struct& au = rec.aus[i];
    const bool last = i == 12;
    EXPECT_EQ(au.position, pos);
    EXPECT_EQ(au.size, last ? 100u : sizes[i % 5]);
    // The 4-byte frame header is no sample; the partial last frame holds 19 whole groups.
    EXPECT_EQ(au.header_length, 4u);
    EXPECT_EQ(au.payload_size, last ? 95u : au.size - 4);
    EXPECT_EQ(au.duration, static_cast<int64_t>((au.size - 4) / 5 * 27000000.0 / 48000));
    EXPECT_EQ(au.picture_type, 4);
    EXPECT_EQ(au.valid, last ? 1 : 0);
    EXPECT_EQ(au.pts, static_cast<int64_t>(pts));
    EXPECT_EQ(au.dts, au.pts);
    pos += au.size;
    pts += (au.size - 4) / 5 * 27000000.0 / 48000;
  }
  EXPECT_EQ(pos, total);
}

// Whole frames are cut as the bytes arrive (the ring drains while the stream runs), with the
// host's times where a block carries them and frame steps in between.
TEST(PcmIntake, HostTimesAndPartialLastFrame) {
  vek_audio_format f = Audio(2, 48000, 16);
  vek_stream_settings_head s = Settings(201);
  s.format = &f;
  Recorder rec;
  CParserManager m(kRingSizeAudio, kRingReserve, &rec, s, kAUQueueCapacity);
  // Configured at construction (rate code 0 is enough for 201).
  EXPECT_EQ(m.GetPCMFraming().configured, 1);
  const auto bytes = Counting(700);
  vek_block_info b = TimedBlock(700, 0, 0);
  ASSERT_EQ(m.PushInputData(&b, bytes.data()), 700);
  ASSERT_EQ(m.Initialize(0), 0u);
  EXPECT_TRUE(rec.aus.empty());
  ASSERT_EQ(m.ProcessInput(0), 0u);
  ASSERT_EQ(rec.aus.size(), 2u);
  EXPECT_EQ(rec.aus[0].pts, 0);
  // No entry for the second frame: 80 samples at 48000 Hz later.
  EXPECT_EQ(rec.aus[1].pts, 45000);
  EXPECT_EQ(m.GetUnparsedBytes(), 60);
  const auto more = Counting(1000);
  vek_block_info timed = TimedBlock(1000, 900000, 0);
  ASSERT_EQ(m.PushInputData(&timed, more.data()), 1000);
  ASSERT_EQ(m.ProcessInput(0), 0u);
  // 1760 bytes: five frames; the third begins inside the old block, the fourth 260 bytes (65
  // samples) into the timed one and takes its time moved on by those samples.
  ASSERT_EQ(rec.aus.size(), 5u);
  EXPECT_EQ(rec.aus[2].pts, 90000);
  EXPECT_EQ(rec.aus[3].pts, 900000 + 65 * 27000000 / 48000);
  EXPECT_EQ(rec.aus[4].pts, 981562);
  ASSERT_EQ(m.EndOfStream(), 0u);
  ASSERT_EQ(rec.aus.size(), 6u);
  EXPECT_EQ(rec.aus[5].position, 1600u);
  EXPECT_EQ(rec.aus[5].size, 100u);
  EXPECT_EQ(rec.aus[5].valid, 1);
  EXPECT_EQ(rec.aus[5].pts, 1026562);
  EXPECT_EQ(rec.aus[5].payload_size, 100u);
  EXPECT_EQ(rec.aus[5].flags, 0u);
  EXPECT_EQ(rec.aus[5].duration, 25 * 27000000 / 48000);
  // Every byte is read out in order.
  std::vector<uint8_t> all(bytes);
  all.insert(all.end(), more.begin(), more.end());
  std::vector<uint8_t> out;
  for (const au_struct& au : rec.aus) {
    std::vector<uint8_t> buf(au.size);
    ASSERT_EQ(m.ReadAUData(buf.data(), au.size, au.position), 0u);
    out.insert(out.end(), buf.begin(), buf.end());
  }
  EXPECT_EQ(out, all);
}

// A stream that ends inside its first sample group holds no sample: it is never described
// (the muxer leaves it out) and gives no unit; one that ends inside a later group keeps only
// the whole groups as the last unit's payload.
TEST(PcmIntake, BrokenLastSampleGroup) {
  for (size_t n : {size_t(3), size_t(320 + 7)}) {
    SCOPED_TRACE(n);
    vek_audio_format f = Audio(2, 48000, 16);
    vek_stream_settings_head s = Settings(201);
    s.format = &f;
    Recorder rec;
    CParserManager m(kRingSizeAudio, kRingReserve, &rec, s, kAUQueueCapacity);
    const auto bytes = Counting(n);
    vek_block_info b = Block(static_cast<int32_t>(n));
    ASSERT_EQ(m.PushInputData(&b, bytes.data()), static_cast<int32_t>(n));
    ASSERT_EQ(m.Initialize(0), 0u);
    ASSERT_EQ(m.EndOfStream(), 0u);
    if (n < 4) {
      EXPECT_TRUE(rec.inits.empty());
      EXPECT_TRUE(rec.aus.empty());
      continue;
    }
    ASSERT_EQ(rec.inits.size(), 1u);
    ASSERT_FALSE(rec.aus.empty());
    const au_struct& last = rec.aus.back();
    EXPECT_EQ(last.size, n % 320);
    EXPECT_EQ(last.header_length, 0u);
    EXPECT_EQ(last.payload_size, n % 320 / 4 * 4);
    EXPECT_EQ((last.flags & AU_FLAG_PLACEHOLDER) != 0, n % 320 < 4);
  }
}

// A PCM stream longer than its ring goes through, as long as units are read out.
TEST(PcmIntake, StreamLongerThanTheRing) {
  vek_audio_format f = Audio(2, 48000, 24);
  PumpOptions opt;
  opt.declared_type = 202;
  opt.format = &f;
  opt.pieces = {4096, 1000, 333};
  const auto bytes = Counting(3 * kRingSizeAudio + 1234);
  auto r = Pump(bytes, opt);
  ASSERT_FALSE(r->stalled);
  EXPECT_EQ(r->copied, bytes);
  ASSERT_EQ(r->rec.aus.size(), bytes.size() / 480 + 1);
  EXPECT_EQ(r->rec.aus.back().size, bytes.size() % 480);
}

// Packed 20-bit samples: two to every 5 bytes of a channel, so a 2400-byte frame of 6
// channels at 96 kHz holds 160 samples and lasts 160 / 96000 s.
TEST(PcmIntake, TwentyBitFramesLastTheirSamples) {
  vek_audio_format f = Audio(6, 96000, 20);
  vek_stream_settings_head s = Settings(202);
  s.format = &f;
  Recorder rec;
  CParserManager m(kRingSizeAudio, kRingReserve, &rec, s, kAUQueueCapacity);
  const auto bytes = Counting(2400 * 4);
  vek_block_info b = Block(static_cast<int32_t>(bytes.size()));
  ASSERT_EQ(m.PushInputData(&b, bytes.data()), static_cast<int32_t>(bytes.size()));
  ASSERT_EQ(m.Initialize(0), 0u);
  ASSERT_EQ(m.ProcessInput(0), 0u);
  ASSERT_EQ(rec.aus.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(rec.aus[i].size, 2400u);
    EXPECT_EQ(rec.aus[i].pts, static_cast<int64_t>(i * 45000)) << i;
  }
  EXPECT_EQ(rec.inits[0].byte_rate, 1440000u);
  EXPECT_EQ(rec.inits[0].frame_duration, 16666);
}

// ------------------------------------------------------------------ binary and pass-through

TEST(BinaryIntake, EachBlockIsOneUnit) {
  Recorder rec;
  CParserManager m(kRingSizeOther, kRingReserve, &rec, Settings(291), kAUQueueCapacity);
  EXPECT_EQ(m.PushBinaryBlock(Block(10), 4), 1u);  // no consumer yet
  struct Case {
    int32_t size;
    int64_t pts, stop;
    uint8_t valid;
    int64_t duration;
  } cases[] = {{100, 900, 1000, 1, 100},
               {50, 900, 900, 1, 0},
               {0, 2000, 3000, 1, 1000},
               {70, 5000, 100, 0, 0}};
  uint64_t pos = 0;
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(static_cast<size_t>(c.size), 0x5A);
    vek_block_info b = TimedBlock(c.size, c.pts, c.stop);
    b.pts_valid = c.valid;
    b.position = pos;
    if (c.size > 0) { ASSERT_EQ(m.PushInputData(&b, bytes.data()), c.size); }
    if (rec.inits.empty()) {
      ASSERT_EQ(m.Initialize(0), 0u);
      ASSERT_EQ(rec.inits.size(), 1u);
      EXPECT_EQ(rec.inits[0].stream_type, 291);
    }
    ASSERT_EQ(m.PushBinaryBlock(b, 4), 0u);
    // The block's own time entry does not pile up.
    EXPECT_EQ(QueueCount(m.GetTimestampQueue()), 0u);
    pos += static_cast<uint64_t>(c.size);
  }
  ASSERT_EQ(rec.aus.size(), 4u);
  pos = 0;
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const au_struct& au = rec.aus[i];
    EXPECT_EQ(au.position, pos);
    EXPECT_EQ(au.size, static_cast<uint32_t>(cases[i].size));
    EXPECT_EQ(au.payload_size, au.size);
    EXPECT_EQ(au.pts, cases[i].pts);
    EXPECT_EQ(au.dts, cases[i].pts);
    EXPECT_EQ(au.duration, cases[i].duration);
    EXPECT_EQ(au.picture_type, 4);
    EXPECT_EQ(au.source_dts, 0);
    pos += au.size;
  }
  EXPECT_EQ(m.EndOfStream(), 0u);
  EXPECT_EQ(rec.aus.size(), 4u);
}

TEST(PassThrough, RepublishesRecordsUnchanged) {
  {
    // Without a listener nothing is set up.
    CParserManager m(kRingSizeVideo, kRingReserve, nullptr, Settings(11), kAUQueueCapacity);
    EXPECT_EQ(m.Initialize(0), 1u);
    EXPECT_EQ(m.GetConsumer(), nullptr);
    au_struct au;
    EXPECT_EQ(m.PushAU(&au), 1u);
  }
  Recorder rec;
  CParserManager m(kRingSizeVideo, kRingReserve, &rec, Settings(11), kAUQueueCapacity);
  ASSERT_EQ(m.Initialize(0), 0u);
  ASSERT_EQ(rec.inits.size(), 1u);
  EXPECT_EQ(rec.inits[0].stream_type, 11);
  au_struct au;
  au.position = 12345;
  au.size = 678;
  au.payload_size = 678;
  au.picture_type = 2;
  au.pts = 3600;
  au.dts = 1800;
  au.duration = 900;
  au.flags = 5;
  au.pic_order_cnt = 7;
  ASSERT_EQ(m.PushAU(&au), 0u);
  ASSERT_EQ(rec.aus.size(), 1u);
  EXPECT_EQ(std::memcmp(&rec.aus[0], &au, sizeof au), 0);
  // Another consumer kind refuses the other path.
  EXPECT_EQ(m.PushBinaryBlock(Block(1), 4), 1u);
}

// ------------------------------------------------------------------ intra-frame video

struct IntraCase {
  const char* file;
  int32_t type;
  uint32_t width, height;
  double fps;            // 0: the default of 25
  uint32_t frame_bytes;  // 0: vary
};

const IntraCase kIntra[] = {
    {"dv25-pal-420-audio-10frames.dv", 20, 720, 576, 25, 144000},
    {"dv25-ntsc-411-10frames.dv", 20, 720, 480, 30000.0 / 1001, 120000},
    {"dv50-pal-422-6frames.dv", 20, 720, 576, 25, 288000},
    {"vc3-dnxhd-1080p-36M-8frames.dnxhd", 30, 1920, 1080, 0, 188416},
    {"vc3-dnxhd-1080i-120M-2frames.dnxhd", 30, 1920, 540, 0, 606208},
    {"j2k-yuv420p-320x240-25p.j2k", 25, 320, 240, 0, 0},
    {"j2k-openjpeg-rgb24-320x240-25p.j2k", 25, 320, 240, 0, 0},
    {"j2k-openjpeg-yuv422p10-cinema-like-320x240.j2k", 25, 320, 240, 0, 0},
    {"j2k-codestream-yuv444p-320x240-25p.j2k", 25, 320, 240, 0, 0},
    {"j2k-openjpeg-codestream-gray-320x240-25p.j2k", 25, 320, 240, 0, 0},
};

// Where the access units of a JPEG 2000 file begin: at every codestream start (SOC and SIZ
// markers), the first at 0, so that boxes before a codestream (JP2 files) go with the unit
// before.
std::vector<uint32_t> CodestreamSizes(const std::vector<uint8_t>& b) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 <= b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0x4F && b[i + 2] == 0xFF && b[i + 3] == 0x51) {
      starts.push_back(i);
    }
  }
  std::vector<uint32_t> sizes;
  if (starts.empty()) return sizes;
  starts[0] = 0;
  starts.push_back(b.size());
  for (size_t i = 0; i + 1 < starts.size(); ++i) {
    sizes.push_back(static_cast<uint32_t>(starts[i + 1] - starts[i]));
  }
  return sizes;
}

class IntraFixture : public testing::TestWithParam<IntraCase> {};

// One access unit per frame (per field pair for interlaced VC-3), each an I picture, sizes
// as ffprobe's packets, every byte read out in order, and times a frame apart.
TEST_P(IntraFixture, OneUnitPerFrame) {
  const IntraCase& c = GetParam();
  const std::string path = FixturePath(c.file);
  if (!FileExists(path)) GTEST_SKIP() << "no fixture " << c.file;
  const auto bytes = ReadFile(path);
  const auto probe = Ffprobe(path, {"-show_packets", "-select_streams", "v"});
  std::vector<uint32_t> sizes;
  for (const auto& p : probe["packets"]) sizes.push_back(std::stoul(p["size"].get<std::string>()));
  ASSERT_FALSE(sizes.empty());
  if (c.type == 25) {
    // ffprobe cuts JP2 files after each codestream's end; the codestream starts cut here.
    const auto starts = CodestreamSizes(bytes);
    ASSERT_EQ(starts.size(), sizes.size());
    if (bytes[0] == 0xFF) { EXPECT_EQ(starts, sizes); }
    sizes = starts;
  }
  for (size_t piece : {size_t(4096), size_t(65536), size_t(333333)}) {
    SCOPED_TRACE(piece);
    PumpOptions opt;
    opt.pieces = {piece};
    opt.ring_size = kRingSizeVideo;
    opt.hint = kDetectVideo;
    auto r = Pump(bytes, opt);
    ASSERT_FALSE(r->stalled);
    ASSERT_EQ(r->rec.inits.size(), 1u);
    const init_struct& d = r->rec.inits[0];
    EXPECT_EQ(d.stream_type, c.type);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_NE(d.header, nullptr);
    EXPECT_EQ(r->rec.init_after_aus[0], 0u);
    const double fps = c.fps > 0 ? c.fps : 25;
    EXPECT_EQ(d.frame_duration, static_cast<int64_t>(1e7 / fps));
    ASSERT_EQ(r->rec.aus.size(), sizes.size());
    uint64_t pos = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      SCOPED_TRACE(i);
      const au_struct& au = r->rec.aus[i];
      EXPECT_EQ(au.position, pos);
      EXPECT_EQ(au.size, sizes[i]);
      if (c.frame_bytes) { EXPECT_EQ(au.size, c.frame_bytes); }
      EXPECT_EQ(au.picture_type, 1);
      EXPECT_NEAR(static_cast<double>(au.pts), i * 27000000.0 / fps, 1.0);
      pos += au.size;
    }
    EXPECT_EQ(pos, bytes.size());
    EXPECT_EQ(r->copied, bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Video, IntraFixture, testing::ValuesIn(kIntra),
                         [](const testing::TestParamInfo<IntraCase>& i) {
                           return ParamName(i.param.file);
                         });

// A VC-3 frame of compression id 1253 with the given field id (byte 5).
std::vector<uint8_t> Vc3Frame(uint8_t field, uint8_t fill) {
  std::vector<uint8_t> f(188416, fill);
  const uint8_t head[8] = {0x00, 0x00, 0x02, 0x80, 0x01, field, 0x80, 0xA0};
  std::copy(head, head + 8, f.begin());
  std::fill(f.begin() + 8, f.begin() + 640, 0);
  f[33] = 0x38;
  f[34] = field >= 2 ? 0x8C : 0x88;  // interlaced when a field id names a field
  f[42] = 0x04;
  f[43] = 0xE5;  // 1253
  return f;
}

// Interlaced VC-3: a unit per field pair, cut before every header with the first header's
// field id, also when the stream begins with a second field.
TEST(IntraConsumers, Vc3FieldPairs) {
  struct Case {
    std::vector<uint8_t> fields;
    std::vector<uint32_t> frames;  // fields per unit
  } cases[] = {
      {{1, 1, 1}, {1, 1, 1}},
      {{2, 3, 2, 3, 2, 3}, {2, 2, 2}},
      {{3, 2, 3, 2, 3}, {2, 2, 1}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < c.fields.size(); ++i) {
      const auto f = Vc3Frame(c.fields[i], static_cast<uint8_t>(0x10 + i));
      bytes.insert(bytes.end(), f.begin(), f.end());
    }
    PumpOptions opt;
    opt.ring_size = kRingSizeVideo;
    opt.pieces = {100000};
    auto r = Pump(bytes, opt);
    ASSERT_EQ(r->rec.inits.size(), 1u);
    EXPECT_EQ(r->rec.inits[0].stream_type, 30);
    EXPECT_EQ(r->rec.inits[0].progressive, c.fields[0] == 1 ? 1u : 0u);
    ASSERT_EQ(r->rec.aus.size(), c.frames.size());
    for (size_t i = 0; i < c.frames.size(); ++i) {
      EXPECT_EQ(r->rec.aus[i].size, c.frames[i] * 188416u) << i;
      EXPECT_EQ(r->rec.aus[i].picture_type, 1);
    }
    EXPECT_EQ(r->copied, bytes);
  }
}

// DNxHR pictures open with another header prefix (00 00 02 80 03): no VC-3 stream.
TEST(IntraDetection, ResolutionIndependentProfilesAreNotVC3) {
  for (const char* file :
       {"vc3-dnxhr-lb-320x240-25p.dnxhd", "vc3-dnxhr-hqx-10bit-320x240-25p.dnxhd"}) {
    SCOPED_TRACE(file);
    const std::string path = FixturePath(file);
    if (!FileExists(path)) GTEST_SKIP() << "no fixture " << file;
    PumpOptions opt;
    opt.ring_size = kRingSizeVideo;
    opt.hint = kDetectVideo;
    auto r = Pump(ReadFile(path), opt);
    EXPECT_TRUE(r->rec.inits.empty());
    EXPECT_TRUE(r->rec.aus.empty());
  }
}

// ------------------------------------------------------------------ manager operations

class LowDelayManager : public CParserManager {
 public:
  using CParserManager::CParserManager;
  void SetLowDelay() { lowDelay = 1; }
};

TEST(ManagerOperations, SetUpByTypeWithoutProbing) {
  const std::string path = FixturePath("dv25-ntsc-411-10frames.dv");
  if (!FileExists(path)) GTEST_SKIP() << "no fixture";
  const auto bytes = ReadFile(path);
  Recorder rec;
  CParserManager m(kRingSizeVideo, kRingReserve, &rec, Settings(), kAUQueueCapacity);
  EXPECT_EQ(m.CreateByType(20), 0u);  // nothing readable yet
  vek_block_info b = Block(300000);
  ASSERT_EQ(m.PushInputData(&b, bytes.data()), 300000);
  EXPECT_EQ(m.CreateByType(999), 1u);
  EXPECT_EQ(m.CreateByType(150), 1u);  // not AC-3
  ASSERT_EQ(m.CreateByType(20), 0u);
  ASSERT_EQ(rec.inits.size(), 1u);
  EXPECT_EQ(rec.inits[0].stream_type, 20);
  EXPECT_EQ(rec.inits[0].width, 720u);
  EXPECT_EQ(m.CreateByType(20), 0u);
  EXPECT_EQ(rec.inits.size(), 1u);
  // Reset gives the stream up; the next initialisation finds it again.
  m.Reset();
  EXPECT_EQ(m.GetConsumer(), nullptr);
  EXPECT_EQ(m.GetProcessor(), nullptr);
  ASSERT_EQ(m.Initialize(kDetectVideo), 0u);
  EXPECT_EQ(rec.inits.size(), 2u);
}

TEST(ManagerOperations, LastUnitEndAndLowDelaySkip) {
  Recorder rec;
  LowDelayManager m(kRingSizeVideo, kRingReserve, &rec, Settings(11), kAUQueueCapacity);
  EXPECT_EQ(m.GetLastAUEnd(), 0u);
  ASSERT_EQ(m.Initialize(0), 0u);
  std::vector<uint8_t> bytes(300, 1);
  vek_block_info b = Block(300);
  ASSERT_EQ(m.PushInputData(&b, bytes.data()), 300);
  EXPECT_EQ(m.GetLastAUEnd(), 0u);  // no queued unit
  au_struct au;
  au.position = 100;
  au.payload_size = 50;
  au.size = 50;
  ASSERT_EQ(m.Push(au), 1u);
  EXPECT_EQ(m.GetLastAUEnd(), 150u);
  EXPECT_EQ(m.ReleaseBytes(20), 20u);
  EXPECT_EQ(m.GetLastAUEnd(), 130u);
  // The ring's lock hands out the parse point and holds the mutex until Unlock.
  EXPECT_EQ(m.Lock(), static_cast<int32_t>(kRingReserve) + 20);
  m.Unlock();
  // Only a low-delay manager moves on.
  m.SkipTo(200);
  EXPECT_EQ(m.GetProcessedPosition(), 20u);
  EXPECT_EQ(m.GetUnparsedBytes(), 280);
  m.SetLowDelay();
  m.SkipTo(200);
  EXPECT_EQ(m.GetProcessedPosition(), 200u);
  EXPECT_EQ(m.GetUnparsedBytes(), 100);
  EXPECT_EQ(m.IsMVC(), 0u);
}

TEST(ManagerOperations, ProcessorSoftResetAndClone) {
  using Proc =
      SPL::ParserProcessor<SPL_J2K::J2kParser, SPL_J2K::J2kParserConsumer, SPL_J2K::J2kStream>;
  Proc p;
  Recorder rec;
  struct Count : SPL::BaseNotify {
    void OnNotify(SPL::StreamStateHelper*) override { ++n; }
    int n = 0;
  } count;
  p.stream.Subscribe(&count);
  std::vector<uint8_t> cs = {0xFF, 0x4F, 0xFF, 0x51, 0, 41, 0, 0, 0, 0, 1, 0x40, 0,    0, 0,
                             0xF0, 0,    0,    0,    0, 0,  0, 0, 0, 0, 0, 1,    0x40, 0, 0,
                             0,    0xF0, 0,    0,    0, 0,  0, 0, 0, 0, 0, 1,    7,    1, 1};
  cs.resize(200, 0x11);
  p.Process(0, cs.data(), static_cast<int32_t>(cs.size()), 0);
  EXPECT_EQ(count.n, 1);
  p.SoftReset();
  EXPECT_EQ(p.GetConsumedBytes(), 0u);
  // The stream keeps its listener.
  p.Process(0, cs.data(), static_cast<int32_t>(cs.size()), 0);
  EXPECT_EQ(count.n, 2);
  std::unique_ptr<SPL::ParserProcessorBase> copy(p.Clone());
  ASSERT_NE(dynamic_cast<Proc*>(copy.get()), nullptr);
  EXPECT_EQ(copy->GetConsumedBytes(), 0u);
  copy->Process(0, cs.data(), static_cast<int32_t>(cs.size()), 0);
  EXPECT_EQ(count.n, 2);  // a clone has no listeners
}

// ------------------------------------------------------------------ program streams

// The PES packets of a program stream, found by walking its structures (an oracle
// independent of the parser): start, stream key (the sub-stream id for private stream 1)
// and PTS (-1 without one).
struct PesPacket {
  size_t pos;
  uint32_t key;
  int64_t pts;
  uint32_t header_length;
};

// An MPEG-1 packet header after the length field: stuffing, STD buffer, time stamps.
uint32_t Mpeg1HeaderLength(const uint8_t* h, int64_t* pts) {
  uint32_t i = 6;
  while (h[i] == 0xFF) ++i;
  if ((h[i] & 0xC0) == 0x40) i += 2;
  if ((h[i] >> 4) == 2 || (h[i] >> 4) == 3) {
    const uint8_t* t = h + i;
    *pts = static_cast<int64_t>((t[0] >> 1) & 7) << 30 | t[1] << 22 | (t[2] >> 1) << 15 |
           t[3] << 7 | t[4] >> 1;
    return i + ((h[i] >> 4) == 2 ? 5 : 10);
  }
  return i + 1;  // 0x0F
}

std::vector<PesPacket> WalkProgramStream(const std::vector<uint8_t>& b) {
  std::vector<PesPacket> out;
  size_t p = 0;
  while (p + 6 <= b.size()) {
    if (!(b[p] == 0 && b[p + 1] == 0 && b[p + 2] == 1)) {
      ++p;
      continue;
    }
    const uint8_t id = b[p + 3];
    if (id == 0xBA) {
      p += (b[p + 4] & 0xF0) == 0x20 ? 12 : 14 + (b[p + 13] & 7);
      continue;
    }
    if (id == 0xB9) break;
    const size_t len = static_cast<size_t>(b[p + 4] << 8 | b[p + 5]);
    if (id >= 0xBC) {
      // ffprobe's stream ids: 0x100 + stream_id, or the sub-stream id of private stream 1.
      PesPacket k{p, 0x100u | id, -1, 6};
      if (id != 0xBE && id != 0xBF && id != 0xBC && (b[p + 6] & 0xC0) != 0x80) {
        k.header_length = Mpeg1HeaderLength(&b[p], &k.pts);
      } else if (id != 0xBE && id != 0xBF && id != 0xBC) {
        const uint8_t* h = &b[p];
        k.header_length = 9 + h[8];
        if ((h[7] & 0x80) && (h[9] & 1)) {
          k.pts = static_cast<int64_t>((h[9] >> 1) & 7) << 30 | h[10] << 22 | (h[11] >> 1) << 15 |
                  h[12] << 7 | h[13] >> 1;
        }
        if (id == 0xBD) k.key = h[9 + h[8]];
      }
      if (id != 0xBC) out.push_back(k);
    }
    p += 6 + len;
  }
  return out;
}

class ProgramStreamFixture : public testing::TestWithParam<const char*> {};

// MPEG-2 program streams (ffmpeg -f vob, -f dvd) and MPEG-1 system streams (-f mpeg) alike:
// one access unit per PES packet, header included: the first from 0 (pack and system
// headers), each later one from its start code to the next; every PES time x 300, and each
// one among ffprobe's times of that stream.
TEST_P(ProgramStreamFixture, OneUnitPerPesPacket) {
  const std::string path = FixturePath(GetParam());
  if (!FileExists(path)) GTEST_SKIP() << "no fixture";
  const auto bytes = ReadFile(path);
  const auto packets = WalkProgramStream(bytes);
  ASSERT_GT(packets.size(), 10u);
  std::map<uint32_t, std::set<int64_t>> probed;
  const auto probe = Ffprobe(path, {"-show_packets", "-show_streams"});
  std::map<int, uint32_t> keyOf;
  for (const auto& st : probe["streams"]) {
    keyOf[st["index"].get<int>()] = std::stoul(st["id"].get<std::string>(), nullptr, 16);
  }
  for (const auto& pk : probe["packets"]) {
    if (!pk.contains("pts")) continue;
    probed[keyOf[pk["stream_index"].get<int>()]].insert(pk["pts"].get<int64_t>());
  }
  for (size_t piece : {size_t(4096), size_t(777), size_t(100000)}) {
    SCOPED_TRACE(piece);
    PumpOptions opt;
    opt.pieces = {piece};
    opt.input_format = 1;
    opt.ring_size = kRingSizeOther;
    auto r = Pump(bytes, opt);
    ASSERT_EQ(r->rec.inits.size(), 1u);
    const init_struct& d = r->rec.inits[0];
    EXPECT_EQ(d.input_format, 1u);
    EXPECT_EQ(d.pes_stream_id, bytes[packets[0].pos + 3]);
    EXPECT_EQ(d.first_pts, packets[0].pts);
    EXPECT_EQ(r->rec.init_after_aus[0], 0u);
    ASSERT_EQ(r->rec.aus.size(), packets.size());
    size_t timed = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
      SCOPED_TRACE(i);
      const au_struct& au = r->rec.aus[i];
      EXPECT_EQ(au.position, i == 0 ? 0 : packets[i].pos);
      const size_t end = i + 1 < packets.size() ? packets[i + 1].pos : bytes.size();
      EXPECT_EQ(au.position + au.size, end);
      EXPECT_EQ(au.pts, packets[i].pts < 0 ? -1 : packets[i].pts * 300);
      EXPECT_EQ(au.dts, au.pts);
      EXPECT_EQ(au.source_dts, -1);
      // The unit's payload is the packet's: behind its header (in the first unit also behind
      // what precedes the packet), up to the packet's length.
      const size_t lead = packets[i].pos - au.position;
      EXPECT_EQ(au.header_length, lead + packets[i].header_length);
      const uint32_t length = bytes[packets[i].pos + 4] << 8 | bytes[packets[i].pos + 5];
      EXPECT_EQ(au.PayloadSize(), 6 + length - packets[i].header_length);
      EXPECT_EQ(au.pes_stream_id, bytes[packets[i].pos + 3]);
      if (packets[i].pts >= 0 && probed.count(packets[i].key)) {
        ++timed;
        EXPECT_EQ(probed[packets[i].key].count(packets[i].pts), 1u) << packets[i].key;
      }
    }
    EXPECT_GE(timed, 10u);
    EXPECT_EQ(r->copied, bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ProgramStreamFixture,
                         testing::Values("ps-mpeg2-ac3-720x576.vob",
                                         "ps-dvd-mpeg2-lpcm-720x576.vob",
                                         "ps-mpeg2-dts-mp2-720x576.vob", "ps-h264-mp2-320x240.vob",
                                         "ps-mpeg1-mp2-352x288.mpg"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           return ParamName(i.param);
                         });

// A PES length past the end of the data and padding between packets: units still end at
// the next start code, and the end of the stream closes the last one.
TEST(ProgramStream, LengthPastTheEndAndPadding) {
  std::vector<uint8_t> bytes;
  const std::vector<uint8_t> pes = {0, 0, 1, 0xE0, 0, 20, 0x80, 0x80, 5, 0x21, 0, 1, 0, 1};
  for (int i = 0; i < 5; ++i) {
    bytes.insert(bytes.end(), pes.begin(), pes.end());
    bytes.insert(bytes.end(), 12, static_cast<uint8_t>(i));
    const std::vector<uint8_t> pad = {0, 0, 1, 0xBE, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF};
    bytes.insert(bytes.end(), pad.begin(), pad.end());
  }
  // The last packet claims 4000 bytes but the stream ends after 30.
  const std::vector<uint8_t> big = {0, 0, 1, 0xC0, 0x0F, 0xA0, 0x80, 0x00, 0};
  bytes.insert(bytes.end(), big.begin(), big.end());
  bytes.insert(bytes.end(), 21, 0x77);
  PumpOptions opt;
  opt.pieces = {7};
  opt.input_format = 1;
  auto r = Pump(bytes, opt);
  ASSERT_EQ(r->rec.inits.size(), 1u);
  ASSERT_EQ(r->rec.aus.size(), 11u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(r->rec.aus[i].size, i % 2 ? 10u : 26u) << i;
    EXPECT_EQ(r->rec.aus[i].header_length, i % 2 ? 6u : 14u) << i;
    EXPECT_EQ(r->rec.aus[i].pts, i % 2 ? -1 : 0) << i;
  }
  EXPECT_EQ(r->rec.aus[10].size, 30u);
  EXPECT_EQ(r->copied, bytes);
}

}  // namespace
