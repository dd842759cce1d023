// JPEG 2000 SIZ segments, the scanning chain and the detector.
#include "spl/j2k/j2k.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/spl/base/scan_cycle.h"

namespace {

// High byte first, as JPEG 2000 marker segments store their numbers. The casts keep only the low
// 16 bits of x.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x >> 16);
  Put16(v, x & 0xFFFF);
}

// One component as the three bytes it takes up in the segment, pushed in this order. The tests
// read s back as Ssiz and x as XRsiz.
struct Comp {
  uint8_t s, x, y;
};

// SOC, SIZ with the given components, then `body` bytes of picture data and EOC.
std::vector<uint8_t> Codestream(const std::vector<Comp>& comps, size_t body = 100,
                                uint32_t lsiz = 0, uint32_t rsiz = 0, uint32_t xsiz = 320) {
  std::vector<uint8_t> v = {0xFF, 0x4F, 0xFF, 0x51};
  // The segment length counts itself but not the marker before it: 38 fixed bytes plus 3 per
  // component, so 47 for three. A nonzero lsiz replaces it to forge a length that disagrees with
  // the component count.
  Put16(v, lsiz ? lsiz : 38 + 3 * static_cast<uint32_t>(comps.size()));
  Put16(v, rsiz);
  Put32(v, xsiz);
  Put32(v, 240);
  Put32(v, 0);
  Put32(v, 0);
  Put32(v, 320);
  Put32(v, 240);
  Put32(v, 0);
  Put32(v, 0);
  Put16(v, static_cast<uint32_t>(comps.size()));
  for (const Comp& c : comps) {
    v.push_back(c.s);
    v.push_back(c.x);
    v.push_back(c.y);
  }
  // The modulus keeps body bytes at 0x8E or below, so no 0xFF in the body can pass for the start
  // of a marker.
  for (size_t i = 0; i < body; ++i) v.push_back(static_cast<uint8_t>(i % 0x8F));
  v.push_back(0xFF);
  v.push_back(0xD9);
  return v;
}

const std::vector<Comp> k444 = {{7, 1, 1}, {7, 1, 1}, {7, 1, 1}};
const std::vector<Comp> k420 = {{7, 1, 1}, {7, 2, 2}, {7, 2, 2}};

TEST(J2kSiz, FieldsAndLimits) {
  SPL_J2K::J2kHdrSIZ h;
  auto c = Codestream(k444);
  // The fixed part, from SOC through the component count, takes 42 bytes, so 41 is one short and
  // asks for more data rather than rejecting the header.
  EXPECT_FALSE(h.Parse(c.data(), 41));
  EXPECT_TRUE(h.NeedsMoreData());
  ASSERT_TRUE(h.Parse(c.data(), static_cast<int32_t>(c.size())));
  EXPECT_EQ(h.Xsiz, 320u);
  EXPECT_EQ(h.Ysiz, 240u);
  EXPECT_EQ(h.Csiz, 3);
  EXPECT_EQ(h.Ssiz, 7);
  EXPECT_EQ(h.fullResolution, 1);
  auto s = Codestream(k420);
  ASSERT_TRUE(h.Parse(s.data(), static_cast<int32_t>(s.size())));
  EXPECT_EQ(h.fullResolution, 0);
  EXPECT_EQ(h.components[1].XRsiz, 2);
  // One component: the shortest segment there is.
  auto gray = Codestream({{7, 1, 1}});
  EXPECT_TRUE(h.Parse(gray.data(), static_cast<int32_t>(gray.size())));
  // Components past the end of the buffer do not make the header short.
  std::vector<Comp> many(20, {7, 2, 1});
  auto big = Codestream(many, 0);
  // 48 bytes are the 42 fixed ones plus two of the twenty components, so components[1] is the last
  // entry that can be read.
  ASSERT_TRUE(h.Parse(big.data(), 48));
  EXPECT_EQ(h.Csiz, 20);
  EXPECT_EQ(h.components[1].XRsiz, 2);
  EXPECT_EQ(h.fullResolution, 0);
  // In order: a length below the 41 of one component, a length above the 49190 of 16384
  // components, an Rsiz of 5, zero width, no components, and a zero in either sampling step. More
  // data could not mend these, so NeedsMoreData must stay false.
  struct Bad {
    std::vector<uint8_t> bytes;
  } bad[] = {{Codestream(k444, 10, 40)},   {Codestream(k444, 10, 49192)},
             {Codestream(k444, 10, 0, 5)}, {Codestream(k444, 10, 0, 0, 0)},
             {Codestream({}, 10)},         {Codestream({{7, 0, 1}}, 10)},
             {Codestream({{7, 1, 0}}, 10)}};
  for (auto& b : bad) {
    EXPECT_FALSE(h.Parse(b.bytes.data(), static_cast<int32_t>(b.bytes.size())));
    EXPECT_FALSE(h.NeedsMoreData());
  }
  std::vector<Comp> too_many(16385, {7, 1, 1});
  // The length is forced to 41, the value that passes for one component, because the computed
  // 49193 would itself be out of range and hide the check on the count.
  auto t = Codestream(too_many, 0, 41);
  EXPECT_FALSE(h.Parse(t.data(), static_cast<int32_t>(t.size())));
}

TEST(J2kDetector, TwoCodestreamsOfOneSegmentLength) {
  auto a = Codestream(k444, 300);
  auto two = a;
  auto b = Codestream(k444, 50);
  two.insert(two.end(), b.begin(), b.end());
  SPL_J2K::J2kStreamDescriptor d;
  ASSERT_TRUE(d.Detect(two.data(), static_cast<uint32_t>(two.size()), true));
  // The detected size is that of the first codestream alone: 51 header bytes, 300 of body and 2 of
  // EOC make 353.
  EXPECT_EQ(d.privateSize, a.size());
  d.Reset();
  // While more input may follow, a single codestream is not enough; the same bytes pass below once
  // the input is said to have ended.
  EXPECT_FALSE(d.Detect(a.data(), static_cast<uint32_t>(a.size()), true));
  d.Reset();
  EXPECT_TRUE(d.Detect(a.data(), static_cast<uint32_t>(a.size()), false));
  auto mixed = a;
  // One component gives a segment length of 41 against 47 in the first codestream, so the two do
  // not confirm each other.
  auto g = Codestream({{7, 1, 1}}, 40);
  mixed.insert(mixed.end(), g.begin(), g.end());
  d.Reset();
  EXPECT_FALSE(d.Detect(mixed.data(), static_cast<uint32_t>(mixed.size()), true));
}

TEST(J2kChain, OneEventPerCodestream) {
  // Eight bytes that belong to no codestream, so the first expected position is 8 and not 0.
  std::vector<uint8_t> bytes = {0, 0, 0, 12, 'j', 'P', ' ', ' '};
  std::vector<size_t> starts;
  for (size_t body : {500u, 20u, 3000u, 7u}) {
    starts.push_back(bytes.size());
    auto c = Codestream(k420, body);
    bytes.insert(bytes.end(), c.begin(), c.end());
  }
  for (const std::vector<size_t>& pieces :
       std::vector<std::vector<size_t>>{{4096}, {1, 7, 313}, {45}}) {
    vektest::ScanDriver<SPL_J2K::J2kParser, SPL_J2K::J2kParserConsumer, SPL_J2K::J2kStream> d;
    vektest::PushInPieces(d, bytes, pieces);
    ASSERT_EQ(d.units().size(), starts.size());
    for (size_t i = 0; i < starts.size(); ++i) {
      EXPECT_EQ(d.units()[i].position, starts[i]);
      // The unit covers one byte whatever the size of the codestream, so positions and not lengths
      // tell the pictures apart.
      EXPECT_EQ(d.units()[i].length, 1u);
    }
  }
}

}  // namespace
