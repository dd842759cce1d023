// The time stamps of a PES packet header: the presentation and decode times as parsed.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "spl/ps/ps_pes_packet.h"

using SPL_PS::PSPesPacket;

namespace {

// The five bytes of a 33-bit time stamp under a prefix nibble, marker bits set.
void PutStamp(std::vector<uint8_t>* b, uint8_t prefix, uint64_t t) {
  b->push_back(static_cast<uint8_t>((prefix << 4) | ((t >> 29) & 0x0E) | 1));
  b->push_back(static_cast<uint8_t>(t >> 22));
  b->push_back(static_cast<uint8_t>(((t >> 14) & 0xFE) | 1));
  b->push_back(static_cast<uint8_t>(t >> 7));
  b->push_back(static_cast<uint8_t>(((t << 1) & 0xFE) | 1));
}

// A video PES header with a PTS and a DTS: both come back whole, over the 33 bits, each
// from its own five bytes.
TEST(PesPacket, PresentationAndDecodeTimesOverTheirThirtyThreeBits) {
  struct Case {
    uint64_t pts, dts;
  } cases[] = {{90000, 86400},
               {0, 0},
               {0x1FFFFFFFFull, 0x1FFFFFFFEull},
               {0x100000000ull, 0xFFFFFFFFull},
               {0x155555555ull, 0x0AAAAAAAAull},
               {3003, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pts);
    std::vector<uint8_t> b = {0, 0, 1, 0xE0, 0x00, 0x15, 0x80, 0xC0, 0x0A};
    PutStamp(&b, 3, c.pts);
    PutStamp(&b, 1, c.dts);
    b.insert(b.end(), 8, 0x55);
    PSPesPacket p;
    ASSERT_TRUE(p.Parse(b.data(), static_cast<uint32_t>(b.size()), 1));
    EXPECT_TRUE(p.AreTimestampsValid());
    EXPECT_EQ(p.GetPTS(), c.pts);
    EXPECT_EQ(p.GetDTS(), c.dts);
  }
  // Without a DTS the decode time reads as 0; after a reset both are 0.
  // An MPEG-2 video PES header with a PTS only (flags2 0x80, PES_header_data_length 5).
  const std::vector<uint8_t> ptsOnly = {0,    0,    1,    0xE0, 0x07, 0xD0, 0x80,
                                        0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01};
  PSPesPacket p;
  ASSERT_TRUE(p.Parse(ptsOnly.data(), static_cast<uint32_t>(ptsOnly.size()), 1));
  EXPECT_EQ(p.GetDTS(), 0u);
  p.Reset();
  EXPECT_EQ(p.GetPTS(), 0u);
  EXPECT_EQ(p.GetDTS(), 0u);
}

}  // namespace
