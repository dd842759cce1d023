// H.263 picture headers and detection: ffmpeg's H.263 and H.263+ streams give ffprobe's
// picture size, rate and first frame size; hand-made headers pin the fixed bits.
#include "spl/h263/h263.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

using SPL_H263::H263HdrPicture;
using SPL_H263::H263StreamDescriptor;
using Bytes = std::vector<uint8_t>;

// Writes H.263 picture headers bit by bit and checks sync recognition, picture size, picture type
// and frame duration, then compares detection on recorded streams with ffprobe. BitW collects the
// bits; Head adds the fixed start of a header and PlusHead extends it with the extended type
// fields, after which a test appends what its case needs. Bits must be appended in stream order,
// because a field has no position other than the number of bits before it. Refusals are checked
// together with NeedsMoreData, which tells a malformed header from a short one.
class BitW {
 public:
  BitW& u(int n, uint32_t v) {
    // Most significant bit first; returning the writer lets fields be chained in stream order.
    for (int i = n; i-- > 0;) bits.push_back((v >> i) & 1);
    return *this;
  }
  Bytes bytes() const {
    // Rounds up to whole bytes and adds eight zero bytes, so a parser reading past the last field
    // still finds data.
    Bytes out((bits.size() + 7) / 8 + 8, 0);
    for (size_t i = 0; i < bits.size(); ++i) {
      if (bits[i]) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    return out;
  }
  std::vector<int> bits;
};

// PSC, TR 1, PTYPE 1 0 0 0 0 FMT, then the rest as given.
BitW Head(uint32_t fmt) {
  BitW w;
  // Head(1) starts with the bytes 00 00 80 06: the 22-bit start code, TR 1 across the byte border,
  // then the first PTYPE bits 1 0.
  w.u(22, 0x20).u(8, 1).u(2, 2).u(3, 0).u(3, fmt);
  return w;
}

TEST(H263Header, SyncTest) {
  // The start code ends inside the third byte, whose low two bits already belong to TR: 0x83 still
  // matches, 0x84 changes a fixed bit.
  const uint8_t a[] = {0, 0, 0x80, 2}, b[] = {0, 0, 0x83, 0xFF}, c[] = {0, 0, 0x84, 0};
  EXPECT_TRUE(H263HdrPicture::IsSync(a));
  EXPECT_TRUE(H263HdrPicture::IsSync(b));
  EXPECT_FALSE(H263HdrPicture::IsSync(c));
}

TEST(H263Header, StandardFormats) {
  const uint32_t w[] = {0, 128, 176, 352, 704, 1408}, h[] = {0, 96, 144, 288, 576, 1152};
  for (uint32_t fmt = 1; fmt <= 5; ++fmt) {
    Bytes b = Head(fmt).u(5, 0).u(5, 8).u(1, 0).bytes();
    H263HdrPicture p;
    ASSERT_TRUE(p.Parse(b.data(), static_cast<uint32_t>(b.size()))) << fmt;
    EXPECT_EQ(p.GetWidth(), w[fmt]);
    EXPECT_EQ(p.GetHeight(), h[fmt]);
    EXPECT_EQ(p.pictureType, 1u);
    // In units of 100 ns, 10000000 * 1001 / 30000 is 333666.67, cut to a whole number.
    EXPECT_EQ(p.GetFrameDuration(), 333666u);
  }
  for (uint32_t fmt : {0u, 6u}) {
    Bytes b = Head(fmt).u(16, 0).bytes();
    H263HdrPicture p;
    EXPECT_FALSE(p.Parse(b.data(), static_cast<uint32_t>(b.size())));
    EXPECT_FALSE(p.NeedsMoreData());
  }
  BitW bad;
  bad.u(22, 0x20).u(8, 1).u(2, 3).u(16, 0);  // PTYPE bit 2 set
  Bytes b = bad.bytes();
  H263HdrPicture p;
  EXPECT_FALSE(p.Parse(b.data(), static_cast<uint32_t>(b.size())));
  EXPECT_FALSE(p.NeedsMoreData());
}

BitW PlusHead(uint32_t ufep, bool customPcf) {
  BitW w = Head(7);
  w.u(3, ufep);
  // The optional part is written only for ufep 1; its first field, 6, announces a custom picture
  // size, so the caller must then append CPFMT.
  if (ufep == 1) w.u(3, 6).u(1, customPcf).u(10, 0).u(1, 1).u(3, 0);
  w.u(3, 1).u(3, 0).u(3, 1);  // MPPTYPE: INTER, flags, 0 0 1
  w.u(1, 0);                  // CPM
  return w;
}

TEST(H263Header, PlusPtypeCustomFormatAndClock) {
  BitW w = PlusHead(1, true);
  // The width is coded as (159 + 1) * 4 = 640 and the height as 120 * 4 = 480.
  w.u(4, 1).u(9, 159).u(1, 1).u(9, 120);  // CPFMT 640x480
  w.u(1, 1).u(7, 60);                     // CPCFC
  Bytes b = w.bytes();
  H263HdrPicture p;
  ASSERT_TRUE(p.Parse(b.data(), static_cast<uint32_t>(b.size())));
  EXPECT_EQ(p.GetWidth(), 640u);
  EXPECT_EQ(p.GetHeight(), 480u);
  EXPECT_EQ(p.pictureType, 2u);
  // The division to 29 is done in whole numbers, and 10000000 / 29 is cut to 344827.
  EXPECT_EQ(p.GetFrameDuration(), 344827u);  // 1800000 / (1001 x 60) = 29 pictures a second
  // A clock divisor of 0 falls back to the default duration.
  p.clock_divisor = 0;
  EXPECT_EQ(p.GetFrameDuration(), 333666u);
  BitW u0 = PlusHead(0, false);
  b = u0.bytes();
  ASSERT_TRUE(p.Parse(b.data(), static_cast<uint32_t>(b.size())));
  // The same object held 640 before, so Parse has to clear the old size.
  EXPECT_EQ(p.GetWidth(), 0u);  // no OPPTYPE, no CPFMT
  // Cut inside the fixed fields; four bytes only.
  b = PlusHead(1, true).bytes();
  // Six bytes are 48 bits and end inside OPPTYPE, which starts at bit 41.
  EXPECT_FALSE(p.Parse(b.data(), 6));
  EXPECT_TRUE(p.NeedsMoreData());
  EXPECT_FALSE(p.Parse(b.data(), 4));
  EXPECT_TRUE(p.NeedsMoreData());
}

class H263Fixture : public ::testing::TestWithParam<const char*> {};

TEST_P(H263Fixture, MatchesFfprobe) {
  VEK_REQUIRE_FIXTURE(path, GetParam());
  Bytes f = vektest::ReadFile(path);
  nlohmann::json j = vektest::Ffprobe(path, {"-show_streams", "-show_packets"});
  const auto& s = j["streams"][0];
  H263StreamDescriptor d;
  d.Reset();
  ASSERT_TRUE(d.Detect(f.data(), static_cast<uint32_t>(f.size()), 1));
  EXPECT_EQ(d.picture.GetWidth(), s["width"].get<uint32_t>());
  EXPECT_EQ(d.picture.GetHeight(), s["height"].get<uint32_t>());
  std::string rate = s["r_frame_rate"];
  // ffprobe gives the rate as a fraction such as 25/1, so both halves are converted and divided.
  double fps =
      std::stod(rate.substr(0, rate.find('/'))) / std::stod(rate.substr(rate.find('/') + 1));
  // The duration is a whole number of 100 ns units, so the rate only comes back to within a small
  // tolerance.
  EXPECT_NEAR(1e7 / d.picture.GetFrameDuration(), fps, 0.01);
  // The private data is the first picture, hence the size of the first packet.
  EXPECT_EQ(d.privateSize, std::stoul(j["packets"][0]["size"].get<std::string>()));
  H263StreamDescriptor copy(d);
  EXPECT_TRUE(copy.IsDetected());
  EXPECT_EQ(copy.picture.GetWidth(), d.picture.GetWidth());
  // Detection at the end of the input needs the first picture at the start.
  EXPECT_FALSE(d.Detect(f.data() + 1, static_cast<uint32_t>(f.size() - 1), 0));
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, H263Fixture,
                         ::testing::Values("h263-qcif-176x144-15p.h263",
                                           "h263-cif-352x288-25p.h263", "h263p-320x240-25p.h263"));

TEST(H263Detect, OtherStreamsAreRefused) {
  for (const char* name :
       {"h264-high-320x240-25p.h264", "aac-lc-stereo-48k.aac", "mpeg4-sp-176x144-15p.m4v"}) {
    std::string path = vektest::FixturePath(name);
    // A missing fixture is passed over so that the other streams are still tried.
    if (!vektest::FileExists(path)) continue;
    Bytes f = vektest::ReadFile(path);
    f.resize(std::min<size_t>(f.size(), 65536));
    H263StreamDescriptor d;
    EXPECT_FALSE(d.Detect(f.data(), static_cast<uint32_t>(f.size()), 1)) << name;
  }
}

}  // namespace
