// The sequence parameter set parse shared by the H.264 read module and the Matroska codec
// helpers, and the RBSP copy it reads from.
#include "framework/avc_sps.h"

#include <gtest/gtest.h>

#include <vector>

#include "framework/avc_bits.h"
#include "tests/framework/avc_bit_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

using Bits = avctest::BitWriter;

// The defaults make a set that parses in full. A test changes one field at a time, so a refusal
// can be put down to that field.
struct Spec {
  uint64_t refs = 1;
  uint64_t widthMbs = 20;
  uint64_t crop = 0;
  uint64_t cpbCount = 2;  // schedules of the NAL HRD
  bool cutInHrd = false;
};

// A Main-profile set with a VUI: timing, NAL HRD, pic_struct and the bitstream restriction.
Bytes Sps(const Spec& s, size_t* vuiBit = nullptr, size_t* timingEnd = nullptr) {
  Bits w;
  // Profile 77 is not one of the high profiles, so no chroma format or scaling fields follow the
  // set's id.
  w.U(77, 8).U(0x40, 8).U(30, 8).Ue(0);
  w.Ue(0).Ue(0).Ue(2);  // frame_num 4 bits, POC type 0, lsb 6 bits
  // Width and height are coded minus one: 20 macroblocks are written as 19, and 14 stands for 15
  // rows.
  w.Ue(s.refs).U(0, 1).Ue(s.widthMbs - 1).Ue(14);
  w.U(1, 1).U(1, 1).U(s.crop ? 1 : 0, 1);
  // Left, right and top stay 0; only the bottom offset takes the tested value.
  if (s.crop) w.Ue(0).Ue(0).Ue(0).Ue(s.crop);
  w.U(1, 1);  // VUI
  if (vuiBit) *vuiBit = w.size();
  w.U(1, 1).U(1, 8);  // aspect_ratio_idc 1
  w.U(0, 1).U(0, 1).U(0, 1);
  w.U(1, 1).U(1001, 32).U(60000, 32).U(1, 1);
  if (timingEnd) *timingEnd = w.size();
  w.U(1, 1).Ue(s.cpbCount - 1).U(3, 4).U(5, 4);
  // The count written above may be more than the parser accepts. The loop stops at 40 schedules
  // whatever the count, which still covers the 33 of the refused case.
  for (uint64_t i = 0; i < s.cpbCount && i < 40; ++i) {
    w.Ue(1000 + i).Ue(2000 + i).U(i & 1, 1);
    // Ends the unit after the first schedule although two are announced. The timing information
    // before it is complete.
    if (s.cutInHrd) return w.Nal(0x67);
  }
  // Three lengths coded minus one, then time_offset_length as it is, so all four mean 24.
  w.U(23, 5).U(23, 5).U(23, 5).U(24, 5);
  w.U(0, 1);  // no VCL HRD
  w.U(0, 1).U(1, 1);  // low_delay_hrd_flag, pic_struct_present_flag
  w.U(1, 1).U(1, 1).Ue(2).Ue(1).Ue(16).Ue(16).Ue(2).Ue(4);
  return w.Nal(0x67);
}

QuorError Parse(const Bytes& nal, AvcSpsExtent e, AvcSpsInfo* info, uint32_t* vui = nullptr) {
  return AvcParseSpsUnit(nal.data(), static_cast<uint32_t>(nal.size()), e, info, vui);
}

TEST(AvcSps, WholeParseReadsOnWhereTheReadModuleStops) {
  size_t vuiBit = 0;
  const Bytes nal = Sps({}, &vuiBit);
  // The same unit is parsed to both extents. Fields up to the timing must agree, and those after
  // it must be 0 in the shorter parse.
  AvcSpsInfo whole, timing;
  uint32_t vui = 0;
  ASSERT_EQ(Parse(nal, AvcSpsExtent::kWhole, &whole, &vui), QUOR_OK);
  ASSERT_EQ(Parse(nal, AvcSpsExtent::kThroughTiming, &timing), QUOR_OK);
  EXPECT_EQ(vui, vuiBit);
  for (const AvcSpsInfo* s : {&whole, &timing}) {
    EXPECT_EQ(s->profile_idc, 77);
    EXPECT_EQ(s->constraint_byte, 0x40);
    EXPECT_EQ(s->log2_max_pic_order_cnt_lsb_minus4, 2);
    EXPECT_EQ(s->pic_width_in_mbs_minus1, 19u);
    EXPECT_EQ(s->aspect_ratio_idc, 1);
    EXPECT_EQ(s->num_units_in_tick, 1001u);
    EXPECT_EQ(s->time_scale, 60000u);
    EXPECT_EQ(s->fixed_frame_rate_flag, 1);
  }
  EXPECT_EQ(whole.nal_hrd_parameters_present_flag, 1);
  EXPECT_EQ(whole.nal_hrd.cpb_cnt_minus1, 1u);
  EXPECT_EQ(whole.nal_hrd.bit_rate_scale, 3);
  // Schedule i was written with size 2000 + i and a flag of i & 1, so index 1 shows that the
  // parser steps through the list instead of repeating the first entry.
  EXPECT_EQ(whole.nal_hrd.cpb_size_value_minus1[1], 2001u);
  EXPECT_EQ(whole.nal_hrd.cbr_flag[1], 1);
  EXPECT_EQ(whole.nal_hrd.time_offset_length, 24);
  EXPECT_EQ(whole.pic_struct_present_flag, 1);  // read after low_delay_hrd_flag
  EXPECT_EQ(whole.max_num_reorder_frames, 2);
  EXPECT_EQ(whole.max_dec_frame_buffering, 4);
  EXPECT_EQ(timing.nal_hrd_parameters_present_flag, 0);
  EXPECT_EQ(timing.pic_struct_present_flag, 0);
}

TEST(AvcSps, RefusesValuesOutsideTheStandardAndSetsCutShort) {
  struct Case {
    const char* what;
    Spec spec;
    QuorError whole;
    QuorError timing;
  };
  // The cut lies after the timing information, so only the whole parse meets it; the parse that
  // stops at the timing still succeeds. The same goes for the 33 schedules below.
  Spec cut;
  cut.cutInHrd = true;
  Spec refs;
  // One more than the 16 reference frames H.264 allows.
  refs.refs = 17;
  Spec wide;
  // Coded minus one, so the value the parser reads is 8192.
  wide.widthMbs = 8193;
  Spec crop;
  // The smallest value that no longer fits 16 bits.
  crop.crop = 0x10000;
  Spec cpb;
  // One more than the 32 schedules H.264 allows.
  cpb.cpbCount = 33;
  const Case cases[] = {
      {"whole", {}, QUOR_OK, QUOR_OK},
      {"cut inside the HRD", cut, QUOR_ERR_GENERAL, QUOR_OK},
      {"17 reference frames", refs, QUOR_ERR_GENERAL, QUOR_ERR_GENERAL},
      {"8192 macroblocks wide", wide, QUOR_ERR_GENERAL, QUOR_ERR_GENERAL},
      {"crop past 16 bits", crop, QUOR_ERR_GENERAL, QUOR_ERR_GENERAL},
      {"33 schedules", cpb, QUOR_ERR_GENERAL, QUOR_OK},
  };
  for (const Case& c : cases) {
    const Bytes nal = Sps(c.spec);
    AvcSpsInfo info;
    EXPECT_EQ(Parse(nal, AvcSpsExtent::kWhole, &info), c.whole) << c.what;
    EXPECT_EQ(Parse(nal, AvcSpsExtent::kThroughTiming, &info), c.timing) << c.what;
  }
  // Every cut of a set before its timing information ends is refused, never read past.
  size_t timingEnd = 0;
  const Bytes nal = Sps({}, nullptr, &timingEnd);
  AvcSpsInfo info;
  // n includes the header byte, so a part holds at most (n - 1) * 8 bits of the set, which is less
  // than timingEnd. That makes each of these cuts fall before the timing ends.
  for (size_t n = 0; n * 8 < timingEnd; ++n) {
    const Bytes part(nal.begin(), nal.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(Parse(part, AvcSpsExtent::kThroughTiming, &info), QUOR_ERR_GENERAL) << n;
  }
  EXPECT_EQ(AvcParseSpsUnit(nullptr, 4, AvcSpsExtent::kWhole, &info, nullptr),
            QUOR_ERR_INVALID_ARG);
}

TEST(AvcBits, RbspCopyDropsEmulationPrevention) {
  struct Case {
    Bytes in;
    Bytes out;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
      {{0x00, 0x00, 0x03}, {0x00, 0x00}},  // the 03 may be the unit's last byte
      {{0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x02}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x02}},
      {{0x00, 0x00, 0x03, 0x03}, {0x00, 0x00, 0x03}},  // the scan resumes after the 03
      {{0x00, 0x03, 0x00, 0x03}, {0x00, 0x03, 0x00, 0x03}},
      {{0x00, 0x00}, {0x00, 0x00}},
  };
  for (const Case& c : cases) {
    uint8_t out[16];
    // The result is the number of bytes written, which is how the comparison knows where the copy
    // ends.
    const uint32_t n = AvcRbspCopy(c.in.data(), static_cast<uint32_t>(c.in.size()), out, sizeof out);
    EXPECT_EQ(Bytes(out, out + n), c.out);
  }
  const uint8_t in[] = {0x00, 0x00, 0x03, 0x07, 0x08};
  uint8_t out[3] = {};
  EXPECT_EQ(AvcRbspCopy(in, sizeof in, out, 1), 1u);  // never past the capacity
  // The capacity counts bytes written, not bytes read: the dropped 03 takes no room, so three
  // places hold 00 00 07.
  EXPECT_EQ(AvcRbspCopy(in, sizeof in, out, 3), 3u);
  EXPECT_EQ(out[2], 0x07);
}

}  // namespace
