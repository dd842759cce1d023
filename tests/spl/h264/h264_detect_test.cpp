// Stream detection: x264 streams are recognised with exactly their parameter-set units as
// private data; audio, HEVC and random bytes are not; the hand-made cases pin the phases.
#include "spl/h264/h264_detect.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/spl/h264/h264_builders.h"
#include "tests/support/fixtures.h"

namespace {

using namespace SPL_H264;
using h264test::Cat;
using h264test::MakePps;
using h264test::MakeSps;
using h264test::Nal;
using Bytes = std::vector<uint8_t>;

// The sequence and picture parameter set units at the start of the file, start codes
// included, found by a plain byte walk.
Bytes ParameterSetBytes(const Bytes& f) {
  std::vector<size_t> starts;  // first byte of each start code
  for (size_t i = 0; i + 3 < f.size(); ++i) {
    if (f[i] == 0 && f[i + 1] == 0 && f[i + 2] == 1) {
      starts.push_back(i > 0 && f[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  }
  size_t from = SIZE_MAX, to = SIZE_MAX;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t h = starts[k] + (f[starts[k] + 2] == 1 ? 3 : 4);
    uint8_t type = f[h] & 0x1F;
    if (from == SIZE_MAX && type == 7) from = starts[k];
    if (from != SIZE_MAX && type != 7 && type != 8) {
      to = starts[k];
      break;
    }
  }
  if (from == SIZE_MAX || to == SIZE_MAX) return {};
  return Bytes(f.begin() + static_cast<long>(from), f.begin() + static_cast<long>(to));
}

class H264DetectFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(H264DetectFixture, DetectedWithParameterSetsAsPrivateData) {
  VEK_REQUIRE_FIXTURE(path, GetParam());
  Bytes f = vektest::ReadFile(path);
  f.resize(std::min<size_t>(f.size(), 64 * 1024));
  H264StreamDescriptor d;
  d.Reset();
  ASSERT_TRUE(d.Detect(f.data(), static_cast<uint32_t>(f.size()), 1));
  EXPECT_TRUE(d.IsDetected());
  Bytes want = ParameterSetBytes(f);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(Bytes(d.privateData, d.privateData + d.privateSize), want);
  EXPECT_TRUE(d.sps.IsValid());
  EXPECT_TRUE(d.pps.IsValid());
  EXPECT_TRUE(d.slice.IsValid());
  EXPECT_EQ(d.ppsMap.size(), 1u);
  // A copy carries everything the front end reads.
  H264StreamDescriptor copy(d);
  EXPECT_TRUE(copy.IsDetected());
  EXPECT_EQ(copy.privateSize, d.privateSize);
  EXPECT_EQ(copy.sps.pic_width_in_mbs_minus1, d.sps.pic_width_in_mbs_minus1);
  H264ParserConsumer c;
  c.SetParameterSets(d);
  EXPECT_TRUE(c.sps.IsValid());
  EXPECT_EQ(c.spsMap.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    X264, H264DetectFixture,
    ::testing::Values("h264-baseline-aud-320x240-25p.h264", "h264-high-320x240-25p.h264",
                      "h264-high10-320x240-25p.h264", "h264-mbaff-tff-720x576-25i.h264",
                      "h264-nalhrd-aud-720x576-25p.h264", "h264-pulldown32-720x480-23.976p.h264",
                      "h264-opengop-320x240-25p.h264", "h264-slices4-320x240-25p.h264"));

class H264DetectOther : public ::testing::TestWithParam<const char*> {};

TEST_P(H264DetectOther, NotDetected) {
  VEK_REQUIRE_FIXTURE(path, GetParam());
  Bytes f = vektest::ReadFile(path);
  f.resize(std::min<size_t>(f.size(), 64 * 1024));
  H264StreamDescriptor d;
  EXPECT_FALSE(d.Detect(f.data(), static_cast<uint32_t>(f.size()), 1));
  EXPECT_FALSE(d.Detect(f.data(), static_cast<uint32_t>(f.size()), 0));
  EXPECT_FALSE(d.IsDetected());
}

INSTANTIATE_TEST_SUITE_P(Others, H264DetectOther,
                         ::testing::Values("aac-lc-stereo-48k.aac", "ac3-5.1-48k-448k.ac3",
                                           "mp3-cbr-stereo-44k-128k.mp3", "dts-5.1-48k-1509k.dts",
                                           "hevc-main-320x240-25p.hevc",
                                           "hevc-main10-aud-closedgop-320x240-25p.hevc",
                                           "hevc-fields-tff-720x576-25i.hevc",
                                           "mpeg2-320x240-25p.m2v"));

TEST(H264Detect, RandomBytesAreNotDetected) {
  std::mt19937 gen(7);
  for (int round = 0; round < 20; ++round) {
    Bytes b(20000);
    for (auto& x : b) x = static_cast<uint8_t>(gen() % 4 == 0 ? 0 : gen());
    H264StreamDescriptor d;
    EXPECT_FALSE(d.Detect(b.data(), static_cast<uint32_t>(b.size()), 0)) << round;
  }
  H264StreamDescriptor d;
  EXPECT_FALSE(d.Detect(nullptr, 0, 0));
}

Bytes Slice(uint32_t pps = 0) {
  h264test::Bits b;
  b.ue(0).ue(7).ue(pps).u(4, 0).ue(0).u(6, 0).u(1, 0).u(1, 0).se(0).ue(0).se(0).se(0);
  b.u(32, 0xA5A5A5A5).trailing();
  return Nal(3, 5, b.bytes());
}

const Bytes kTail(16, 0x55);  // room for the scanner's look-ahead after the last unit

TEST(H264Detect, PhasesOverHandMadeUnits) {
  Bytes sps = MakeSps({}), pps = MakePps({});
  h264test::PpsOpts p1o;
  p1o.id = 1;
  Bytes pps1 = MakePps(p1o);
  Bytes sei = Nal(0, 6, {5, 2, 9, 9, 0x80});
  {
    Bytes s = Cat({sps, pps, Slice(), kTail});
    H264StreamDescriptor d;
    ASSERT_TRUE(d.Detect(s.data(), static_cast<uint32_t>(s.size()), 1));
    EXPECT_EQ(Bytes(d.privateData, d.privateData + d.privateSize), Cat({sps, pps}));
    EXPECT_EQ(d.ppsMap.size(), 1u);
  }
  {
    Bytes s = Cat({sps, pps, pps1, sei, Slice(1), kTail});
    H264StreamDescriptor d;
    ASSERT_TRUE(d.Detect(s.data(), static_cast<uint32_t>(s.size()), 1));
    EXPECT_EQ(d.ppsMap.size(), 2u);
    EXPECT_EQ(Bytes(d.privateData, d.privateData + d.privateSize), Cat({sps, pps, pps1}));
    EXPECT_EQ(d.slice.pic_parameter_set_id, 1u);
  }
  {
    // Parameter sets only: more input may bring the slice; at the end it is enough.
    Bytes s = Cat({sps, pps, Nal(0, 12, {0xFF, 0xFF, 0x80}), kTail});
    H264StreamDescriptor d;
    EXPECT_FALSE(d.Detect(s.data(), static_cast<uint32_t>(s.size()), 1));
    EXPECT_TRUE(d.Detect(s.data(), static_cast<uint32_t>(s.size()), 0));
  }
  {
    // A slice naming a picture parameter set not yet seen is passed over.
    Bytes s = Cat({sps, pps, Slice(3), Slice(0), kTail});
    H264StreamDescriptor d;
    EXPECT_TRUE(d.Detect(s.data(), static_cast<uint32_t>(s.size()), 1));
  }
  {
    // A multiview SEI before the sequence parameter set starts the private data.
    Bytes mvcSei = Nal(0, 6, {24, 2, 0x12, 0x34, 0x80});
    Bytes s = Cat({mvcSei, sps, pps, Slice(), kTail});
    H264StreamDescriptor d;
    ASSERT_TRUE(d.Detect(s.data(), static_cast<uint32_t>(s.size()), 1));
    EXPECT_EQ(Bytes(d.privateData, d.privateData + d.privateSize), Cat({mvcSei, sps, pps}));
  }
  {
    // A stream that begins with a subset sequence parameter set takes it as its own.
    h264test::SpsOpts so;
    so.type = 15;
    so.profile = 118;
    Bytes s = Cat({MakeSps(so), pps, Slice(), kTail});
    H264StreamDescriptor d;
    ASSERT_TRUE(d.Detect(s.data(), static_cast<uint32_t>(s.size()), 1));
    EXPECT_EQ(d.sps.profile_idc, 118);
  }
  {
    // After the picture parameter sets, a unit with a bad NAL header ends detection.
    Bytes s = Cat({sps, pps, Bytes{0, 0, 1, 0x80, 1, 2, 3}, Slice(), kTail});
    H264StreamDescriptor d;
    EXPECT_FALSE(d.Detect(s.data(), static_cast<uint32_t>(s.size()), 0));
  }
}

}  // namespace
