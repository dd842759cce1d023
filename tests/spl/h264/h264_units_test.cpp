// Hand-built H.264 units: NAL headers and the RBSP byte reader, parameter sets, SEI and
// slice headers, with the range checks that keep hostile values from sizing loops and
// tables, and the MVC units (prefix, subset sequence parameter set, type-20 slices).
#include <gtest/gtest.h>

#include <vector>

#include "spl/h264/h264_parser.h"
#include "tests/spl/h264/h264_builders.h"

namespace {

using namespace SPL_H264;
using h264test::Bits;
using h264test::MakePps;
using h264test::MakeSps;
using h264test::Nal;
using h264test::PpsOpts;
using h264test::SpsOpts;
using Bytes = std::vector<uint8_t>;

// Narrows the length to 32 bits. The largest buffer in these tests has a few thousand bytes, so
// nothing is lost.
uint32_t U(const Bytes& b) {
  return static_cast<uint32_t>(b.size());
}

// ------------------------------------------------------------------ NAL headers
TEST(H264Nal, AccessUnitDelimiterStartCodes) {
  struct Case {
    Bytes bytes;
    bool ok;
    uint8_t sc;
  };
  // 0x18 is type 24, which this record takes as well as type 9. 0x0A is type 10 and is refused in
  // spite of a good start code, and 0 0 2 is no start code at all.
  const Case cases[] = {{{0, 0, 0, 1, 9, 0xF0}, true, 4},
                        {{0, 0, 1, 9, 0xF0}, true, 3},
                        {{0, 0, 1, 0x18, 0}, true, 3},
                        {{0, 0, 2, 9, 0}, false, 0},
                        {{0, 0, 1, 0x0A, 0}, false, 0}};
  for (const auto& c : cases) {
    H264HdrAccessUD aud;
    EXPECT_EQ(aud.Parse(c.bytes.data(), U(c.bytes)), c.ok);
    // A refusal because of the content must not look like a short buffer, since no further bytes
    // could change the result.
    EXPECT_FALSE(aud.NeedsMoreData());
    if (c.ok) {
      EXPECT_EQ(aud.startCodeLength, c.sc);
    }
  }
}

TEST(H264Nal, GenericHeaderTypes) {
  for (int type = 0; type < 32; ++type) {
    // 0x60 sets nal_ref_idc to 3 and leaves the forbidden bit 0. The unit ends with its header
    // byte, which is all this record needs.
    Bytes b = {0, 0, 1, static_cast<uint8_t>(0x60 | type)};
    H264HdrNU nu;
    // Accepted are 1 to 15, 19 and 20; that leaves out 0, 16 to 18 and 21 to 31.
    bool want = type >= 1 && type <= 20 && type != 16 && type != 17 && type != 18;
    EXPECT_EQ(nu.Parse(b.data(), U(b)), want) << type;
    EXPECT_FALSE(nu.NeedsMoreData());
  }
  // Type 5 would be accepted, so the set forbidden_zero_bit is the only reason to refuse.
  Bytes forbidden = {0, 0, 1, 0x85};
  H264HdrNU nu;
  EXPECT_FALSE(nu.Parse(forbidden.data(), U(forbidden)));
  // A whole start code with no header byte behind it: nothing is wrong yet, so more data is asked
  // for. The next parse on the same object must clear that flag again.
  Bytes bare = {0, 0, 0, 1};
  EXPECT_FALSE(nu.Parse(bare.data(), U(bare)));
  EXPECT_TRUE(nu.NeedsMoreData());
  Bytes noCode = {0, 0, 2, 1, 0x65};
  EXPECT_FALSE(nu.Parse(noCode.data(), U(noCode)));
  EXPECT_FALSE(nu.NeedsMoreData());
}

TEST(H264Nal, ShortBuffersAreNotReadPast) {
  // Exactly the bytes given, on the heap, so that the sanitizer sees any overread.
  for (uint32_t n = 0; n <= 3; ++n) {
    std::vector<uint8_t> v(n, 0);
    // Three bytes make a full short start code, which leads the parser on towards the header byte
    // that is not there.
    if (n == 3) v[2] = 1;
    H264HdrNU nu;
    // Length 0 goes with a null pointer, so the length has to be tested before the first read.
    EXPECT_FALSE(nu.Parse(n ? v.data() : nullptr, n));
    H264HdrSeqParSet sps;
    EXPECT_FALSE(sps.Parse(n ? v.data() : nullptr, n));
    H264HdrPrefix pre;
    EXPECT_FALSE(pre.Parse(n ? v.data() : nullptr, n));
  }
}

TEST(H264Nal, PrefixUnit) {
  // svc_extension_flag 0, non_idr_flag 1, priority 0, view_id 5, the rest.
  Bits b;
  // The fields add up to 24 bits, the three extension bytes that follow the header byte of a type
  // 14 unit.
  b.u(1, 0).u(1, 1).u(6, 0).u(10, 5).u(3, 0).u(1, 1).u(1, 1).u(1, 1);
  Bytes unit = Nal(3, 14, b.bytes());
  H264HdrPrefix p;
  ASSERT_TRUE(p.Parse(unit.data(), U(unit)));
  EXPECT_EQ(p.view_id, 5);
  // The unit has 8 bytes: start code, header byte and three of extension. Seven cut off the last
  // one, which is a matter of missing data.
  EXPECT_FALSE(p.Parse(unit.data(), 7));
  EXPECT_TRUE(p.NeedsMoreData());
  Bits svc;
  // The first bit chooses the SVC form of the extension. It is refused as content, not as a short
  // unit.
  svc.u(1, 1).u(23, 0);
  Bytes s = Nal(3, 14, svc.bytes());
  EXPECT_FALSE(p.Parse(s.data(), U(s)));
  EXPECT_FALSE(p.NeedsMoreData());
}

TEST(H264Nal, RbspByteReader) {
  struct Case {
    Bytes in;
    Bytes out;
  };
  // The rows show a plain removal, the zero count starting again after a removal, an 03 kept after
  // a single zero, and 0 0 3 3, where only the first 03 goes.
  const Case cases[] = {{{0, 0, 3, 1}, {0, 0, 1}},
                        {{0, 0, 3, 0, 0, 3, 2}, {0, 0, 0, 0, 2}},
                        {{0, 3, 0}, {0, 3, 0}},
                        {{0, 0, 3, 3, 0, 0, 3}, {0, 0, 3, 0, 0}}};
  for (const auto& c : cases) {
    H264RbspByteReader r(c.in.data(), static_cast<int32_t>(c.in.size()));
    Bytes got;
    // NextByte() steps first and then leaves the byte in current. The remaining count still
    // includes a final 03, so the last row reads one byte more than it should yield.
    while (r.RemainingBytes() > 0) {
      r.NextByte();
      got.push_back(r.current);
    }
    if (got.size() > c.out.size()) got.resize(c.out.size());  // a trailing 03 reads as 0
    EXPECT_EQ(got, c.out);
    // The bit reader with emulation prevention on drops the same bytes.
    SPL::BitstreamReader br(true);
    br.Init(c.in.data(), static_cast<uint32_t>(c.in.size()));
    Bytes bits;
    while (br.BitsLeft() >= 8) bits.push_back(static_cast<uint8_t>(br.GetBits(8)));
    EXPECT_EQ(bits, c.out);
  }
  Bytes three = {7, 8, 9};
  H264RbspByteReader r(three.data(), 3);
  // Skipping 5 of 3 bytes stops at the end and does not make the count negative; a read from there
  // gives 0.
  r.Skip(5);
  EXPECT_EQ(r.RemainingBytes(), 0);
  r.NextByte();
  EXPECT_EQ(r.current, 0);
}

// ------------------------------------------------------------------ sequence parameter set
TEST(H264Sps, BaselineHasNoChromaFields) {
  Bytes u = MakeSps({});
  H264HdrSeqParSet s;
  ASSERT_TRUE(s.Parse(u.data(), U(u)));
  // This profile does not code the field, and H.264 infers 1, which is 4:2:0, when it is absent.
  EXPECT_EQ(s.chroma_format_idc, 1u);
  // 19 stands for 20 macroblocks, a width of 320 pixels.
  EXPECT_EQ(s.pic_width_in_mbs_minus1, 19u);
  // The order count field of a slice is therefore 2 + 4 = 6 bits wide, the width MakeSlice()
  // writes.
  EXPECT_EQ(s.log2_max_pic_order_cnt_lsb_minus4, 2u);
  // The two records share most of their syntax but not their unit type: 7 is read only by the
  // plain set and 15 only by the subset set. Each of them refuses the other one's unit as content.
  H264HdrSubSetSeqParSet sub;
  EXPECT_FALSE(sub.Parse(u.data(), U(u)));
  EXPECT_FALSE(sub.NeedsMoreData());
  SpsOpts o;
  o.type = 15;
  Bytes su = MakeSps(o);
  EXPECT_FALSE(s.Parse(su.data(), U(su)));
  EXPECT_FALSE(s.NeedsMoreData());
  EXPECT_TRUE(sub.Parse(su.data(), U(su)));
}

TEST(H264Sps, OutOfRangeValuesReject) {
  struct Case {
    const char* what;
    SpsOpts o;
  };
  std::vector<Case> cases;
  // Starts each case from the same valid options and lets the edit change only what the case is
  // about, so that a refusal can be tied to it.
  auto add = [&](const char* what, auto edit) {
    SpsOpts o;
    // High profile codes chroma_format_idc and the bit depths; with a baseline profile those cases
    // would have no field to spoil.
    o.profile = 100;
    edit(o);
    cases.push_back({what, o});
  };
  add("reserved_zero_2bits 1", [](SpsOpts& o) { o.reserved2 = 1; });
  add("seq_parameter_set_id 32", [](SpsOpts& o) { o.id = 32; });
  add("chroma_format_idc 4", [](SpsOpts& o) { o.chroma = 4; });
  // 5 + 8 = 13 bits for luma.
  add("13-bit luma", [](SpsOpts& o) { o.bitDepthLumaMinus8 = 5; });
  add("pic_order_cnt_type 3", [](SpsOpts& o) { o.pocType = 3; });
  // Wider frame numbers and order-count fields than H.264 allows (16 bits).
  add("log2_max_frame_num_minus4 13", [](SpsOpts& o) { o.log2FrameNumMinus4 = 13; });
  // 30 + 4 would be a 34-bit frame_num, wider than a 32-bit read.
  add("log2_max_frame_num_minus4 30", [](SpsOpts& o) { o.log2FrameNumMinus4 = 30; });
  add("log2_max_pic_order_cnt_lsb_minus4 13", [](SpsOpts& o) { o.log2LsbMinus4 = 13; });
  // A cycle longer than 255 would drive a read loop of up to 2^32 values.
  add("poc cycle 256", [](SpsOpts& o) {
    o.pocType = 1;
    o.cycleCount = 256;
  });
  add("poc cycle 2^31", [](SpsOpts& o) {
    o.pocType = 1;
    // This value turns negative in a signed 32-bit variable, where a check against the upper limit
    // alone would let it through.
    o.cycleCount = 0x80000000u;
  });
  add("cpb_cnt_minus1 32", [](SpsOpts& o) {
    o.vui = true;
    o.nalHrd = true;
    // 32 means 33 entries, one more than H.264 allows.
    o.cpbCntMinus1 = 32;
  });
  for (const auto& c : cases) {
    Bytes u = MakeSps(c.o);
    H264HdrSeqParSet s;
    EXPECT_FALSE(s.Parse(u.data(), U(u))) << c.what;
    // All the bytes were there, so none of these cases may ask for more.
    EXPECT_FALSE(s.NeedsMoreData()) << c.what;
  }
}

TEST(H264Sps, LongestPocCycleIsKept) {
  SpsOpts o;
  o.pocType = 1;
  // 255 entries, the greatest count allowed, with the values -100 to 154. Checking both ends shows
  // that the whole cycle was stored in order.
  for (int i = 0; i < 255; ++i) o.cycle.push_back(i - 100);
  Bytes u = MakeSps(o);
  H264HdrSeqParSet s;
  ASSERT_TRUE(s.Parse(u.data(), U(u)));
  EXPECT_EQ(s.num_ref_frames_in_pic_order_cnt_cycle, 255);
  EXPECT_EQ(s.offset_for_ref_frame[0], -100);
  EXPECT_EQ(s.offset_for_ref_frame[254], 154);
}

TEST(H264Sps, FourFourFourScalingListsAreAllStored) {
  SpsOpts o;
  // Twelve lists, six of each size, are coded only with chroma format 3, which needs a 4:4:4
  // profile such as 244.
  o.profile = 244;
  o.chroma = 3;
  o.scalingMatrix = true;
  Bytes u = MakeSps(o);
  H264HdrSeqParSet s;
  ASSERT_TRUE(s.Parse(u.data(), U(u)));
  EXPECT_EQ(s.pic_width_in_mbs_minus1, 19u);  // the lists kept the bit position
  for (int i = 0; i < 12; ++i) EXPECT_EQ(s.seq_scaling_list_present_flag[i], 1) << i;
  // Index 5 is the last list of each size and 15 or 63 its last entry, so a store that stopped
  // early would show here.
  EXPECT_EQ(s.ScalingList4x4[5][15], 16);
  EXPECT_EQ(s.ScalingList8x8[5][63], 16);
}

TEST(H264Sps, ScalingListUsesTheScanAndDefaultFlag) {
  Bits b;
  // The scan begins with lastScale 8, and (8 - 8 + 256) % 256 is 0. A zero at the very first
  // position selects the default list, which the return value reports.
  b.se(-8);  // first delta makes nextScale 0: use the default list
  Bytes bytes = b.u(8, 0xFF).bytes();
  SPL::BitstreamReader br(true);
  br.Init(bytes.data(), U(bytes));
  uint16_t list[16] = {};
  EXPECT_TRUE(ParseScalingList(br, list, 16));
  EXPECT_EQ(list[0], 8);  // the value stays lastScale
  // A list of no entries reads nothing and so cannot ask for the default.
  EXPECT_FALSE(ParseScalingList(br, list, 0));
}

TEST(H264Sps, CutInsideVuiNeedsMoreData) {
  SpsOpts o;
  o.vui = true;
  o.cutInVui = true;
  Bytes u = MakeSps(o);
  H264HdrSeqParSet s;
  EXPECT_FALSE(s.Parse(u.data(), U(u)));
  // The fields before the cut were fine, so this has to count as a short unit and not as a broken
  // one.
  EXPECT_TRUE(s.NeedsMoreData());
}

TEST(H264Sps, MultiviewBitAfterVui) {
  SpsOpts o;
  o.type = 15;
  // Profile 118 is Multiview High, whose subset set has the MVC extension after the ordinary
  // fields.
  o.profile = 118;
  o.numViewsMinus1 = 1;
  Bytes u = MakeSps(o);
  H264HdrSubSetSeqParSet s;
  ASSERT_TRUE(s.Parse(u.data(), U(u)));
  // Counted minus one: two views.
  EXPECT_EQ(s.num_views_minus1, 1u);
  // Only this bit differs from the unit accepted above, so the refusal comes from it.
  o.mvcBit = 0;
  u = MakeSps(o);
  EXPECT_FALSE(s.Parse(u.data(), U(u)));
}

TEST(H264Sps, CropRectangle) {
  SpsOpts o;
  o.widthMbs = 120;
  o.heightMapUnits = 68;
  o.crop = true;
  // 68 map units are 1088 lines. In 4:2:0 frames a vertical crop unit is 2 lines, so 4 units
  // remove 8 and leave 1080.
  o.crop_b = 4;
  Bytes u = MakeSps(o);
  H264HdrSeqParSet s;
  ASSERT_TRUE(s.Parse(u.data(), U(u)));
  H264Rect r = s.GetCropRect();
  EXPECT_EQ(r.top, 0u);
  EXPECT_EQ(r.left, 0u);
  EXPECT_EQ(r.bottom, 1080u);
  EXPECT_EQ(r.right, 1920u);
  s.frame_crop_left_offset = 5000;  // does not fit: skipped, the others still apply
  // A horizontal crop unit is 2 pixels: 8 units take 16 off 1920 and leave 1904. The left offset
  // of 5000 units would need 10000 pixels.
  s.frame_crop_right_offset = 8;
  r = s.GetCropRect();
  EXPECT_EQ(r.left, 0u);
  EXPECT_EQ(r.right, 1904u);
  EXPECT_EQ(r.bottom, 1080u);
}

TEST(H264Sps, FrameDuration) {
  H264HdrSeqParSet s;
  // Durations are in units of 100 ns. A record that was not parsed falls back to 333333, about 30
  // frames a second.
  EXPECT_EQ(s.GetFrameDuration(), 333333u);  // not valid
  s.valid = 1;
  s.frame_mbs_only_flag = 1;
  s.vui_parameters_present_flag = 1;
  s.timing_info_present_flag = 1;
  s.num_units_in_tick = 1001;
  s.time_scale = 60000;
  // A frame lasts two ticks: 10000000 * 2 * 1001 / 60000 = 333666.67, cut to a whole number.
  EXPECT_EQ(s.GetFrameDuration(), 333666u);
  // A time scale of 0 cannot be divided by, so the duration is guessed from the picture height.
  s.time_scale = 0;
  // 36 * 16 = 576 lines are taken as 25 frames a second, hence 400000.
  s.pic_height_in_map_units_minus1 = 35;  // 576
  EXPECT_EQ(s.GetFrameDuration(), 400000u);
  // 45 * 16 = 720 lines get the general fallback again.
  s.pic_height_in_map_units_minus1 = 44;  // 720
  EXPECT_EQ(s.GetFrameDuration(), 333333u);
}

TEST(H264Sps, DisplayAspect) {
  struct Case {
    uint32_t w, h, sw, sh, num, den, result;
  };
  // 720 * 12 / (576 * 11) is 1.364 and 720 * 16 / (576 * 11) is 1.818; they are expected as 4:3
  // and 16:9, so near ratios are drawn to the common ones. A zero in the sample ratio gives result
  // 1 and 0:0.
  const Case cases[] = {{720, 576, 12, 11, 4, 3, 0},
                        {720, 576, 16, 11, 16, 9, 0},
                        {1920, 1080, 1, 1, 16, 9, 0},
                        {1440, 1080, 4, 3, 16, 9, 0},
                        {720, 576, 0, 1, 0, 0, 1}};
  for (const auto& c : cases) {
    // The start value 99 shows that both outputs are written, also in the case that fails.
    uint32_t n = 99, d = 99;
    EXPECT_EQ(CalcDisplayAspect(c.w, c.h, c.sw, c.sh, &n, &d, 0, 0), c.result);
    EXPECT_EQ(n, c.num) << c.w << "x" << c.h << " " << c.sw << ":" << c.sh;
    EXPECT_EQ(d, c.den) << c.w << "x" << c.h << " " << c.sw << ":" << c.sh;
  }
  // Without places for the result the call reports failure and does not write through the null
  // pointers.
  EXPECT_EQ(CalcDisplayAspect(720, 576, 1, 1, nullptr, nullptr, 0, 0), 1u);
}

// ------------------------------------------------------------------ picture parameter set
TEST(H264Pps, KnownBytes) {
  // 0x68 is nal_ref_idc 3 with type 8. CE begins with bits 1 1, the two ids of 0, and in 3C the
  // sixth bit is the deblocking control flag.
  Bytes u = {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
  H264HdrPictParSet p;
  ASSERT_TRUE(p.Parse(u.data(), U(u)));
  EXPECT_EQ(p.pic_parameter_set_id, 0u);
  EXPECT_EQ(p.seq_parameter_set_id, 0u);
  EXPECT_EQ(p.deblocking_filter_control_present_flag, 1);
  // The same unit with only the forbidden bit set.
  Bytes forbidden = {0, 0, 0, 1, 0xE8, 0xCE, 0x3C, 0x80};
  EXPECT_FALSE(p.Parse(forbidden.data(), U(forbidden)));
  EXPECT_FALSE(p.NeedsMoreData());
  // Header byte 0x67 is type 7, a sequence parameter set.
  Bytes other = {0, 0, 0, 1, 0x67, 0xCE, 0x3C, 0x80};
  EXPECT_FALSE(p.Parse(other.data(), U(other)));
  EXPECT_FALSE(p.NeedsMoreData());
  // Five bytes end right after the NAL header, so not even the first id can be read.
  EXPECT_FALSE(p.Parse(u.data(), 5));
  EXPECT_TRUE(p.NeedsMoreData());
}

TEST(H264Pps, SliceGroupMaps) {
  PpsOpts o;
  o.groupsMinus1 = 2;  // 2 bits per map unit
  // 99 stands for 100 map units, so the map takes 200 bits here and 100 bits in the second unit.
  o.mapUnitsMinus1 = 99;
  o.l0 = 3;
  Bytes u = MakePps(o);
  H264HdrPictParSet p;
  ASSERT_TRUE(p.Parse(u.data(), U(u)));
  // This count is coded after the slice group data. Reading back 3 shows that the parser left the
  // map at the right bit.
  EXPECT_EQ(p.num_ref_idx_l0_default_active_minus1, 3u);
  o.groupsMinus1 = 1;  // 1 bit
  u = MakePps(o);
  ASSERT_TRUE(p.Parse(u.data(), U(u)));
  EXPECT_EQ(p.num_ref_idx_l0_default_active_minus1, 3u);
}

TEST(H264Pps, UnboundedCountsReject) {
  PpsOpts o;
  // H.264 allows at most eight slice groups, coded as 7.
  o.groupsMinus1 = 8;  // nine slice groups
  o.mapType = 1;
  Bytes u = MakePps(o);
  H264HdrPictParSet p;
  EXPECT_FALSE(p.Parse(u.data(), U(u)));
  EXPECT_FALSE(p.NeedsMoreData());
  o.groupsMinus1 = 1;
  o.mapType = 6;
  o.mapUnitsMinus1 = 139264;  // more map units than any frame has
  Bits b;
  // Written bit by bit so that only one byte of map follows the huge count. The count itself has
  // to be refused; a parser that went on to read the map would run short and ask for more instead.
  b.ue(0).ue(0).u(1, 0).u(1, 0).ue(1).ue(6).ue(139264).u(8, 0xFF);
  u = Nal(3, 8, b.bytes());
  EXPECT_FALSE(p.Parse(u.data(), U(u)));
  EXPECT_FALSE(p.NeedsMoreData());
}

TEST(H264Pps, CutInsideQpOffsetsNeedsMoreData) {
  PpsOpts o;
  o.cutInQp = true;
  Bytes u = MakePps(o);
  H264HdrPictParSet p;
  EXPECT_FALSE(p.Parse(u.data(), U(u)));
  // The cut has to surface as missing data, although all fields before the offsets were read.
  EXPECT_TRUE(p.NeedsMoreData());
}

// ------------------------------------------------------------------ SEI
H264HdrSeqParSet TimingSps(bool hrd, bool picStruct) {
  // SEI timing cannot be read without its SPS: the HRD structure gives the widths of the delay
  // fields and pic_struct_present_flag says whether pic_struct is coded. Tests choose the two
  // independently.
  SpsOpts o;
  o.vui = true;
  o.timing = true;
  o.nalHrd = hrd;
  o.picStruct = picStruct;
  Bytes u = MakeSps(o);
  H264HdrSeqParSet s;
  EXPECT_TRUE(s.Parse(u.data(), U(u)));
  return s;
}

// Writes each message as type, size and payload, closes with the stop bit and wraps it all as type
// 6. The type goes into a single byte, so it must be below 255.
Bytes Sei(std::initializer_list<std::pair<uint32_t, Bytes>> messages) {
  Bytes rbsp;
  for (const auto& [type, payload] : messages) {
    rbsp.push_back(static_cast<uint8_t>(type));
    size_t n = payload.size();
    // Each FF adds 255 and the first byte below that ends the size. The comparison includes 255
    // itself, which is coded FF 00.
    while (n >= 255) {
      rbsp.push_back(0xFF);
      n -= 255;
    }
    rbsp.push_back(static_cast<uint8_t>(n));
    rbsp.insert(rbsp.end(), payload.begin(), payload.end());
  }
  rbsp.push_back(0x80);
  return Nal(0, 6, rbsp, 3);
}

TEST(H264Sei, PayloadTypesAndSizes) {
  H264HdrSeqParSet none;
  H264HdrSEI sei;
  EXPECT_FALSE(sei.HasPayloadType(5));
  Bytes u = Sei({{5, Bytes(16, 0x11)}});
  // A message of type 5 needs nothing from the SPS, so an empty record is enough.
  ASSERT_TRUE(sei.ParseWithSps(u.data(), U(u), none));
  EXPECT_EQ(sei.payloadTypes, std::vector<uint32_t>{5});
  // A size written FF FF 02 is 512.
  u = Sei({{5, Bytes(512, 0x22)}, {4, Bytes(3, 1)}});
  ASSERT_TRUE(sei.ParseWithSps(u.data(), U(u), none));
  EXPECT_EQ(sei.payloadTypes, (std::vector<uint32_t>{5, 4}));
  // Larger than the bytes left; a run of FF at the very end.
  Bytes cut = {0, 0, 1, 6, 5, 40, 1, 2, 3};
  EXPECT_FALSE(sei.ParseWithSps(cut.data(), U(cut), none));
  EXPECT_TRUE(sei.NeedsMoreData());
  Bytes ffEnd = {0, 0, 1, 6, 5, 0xFF, 0xFF};
  EXPECT_FALSE(sei.ParseWithSps(ffEnd.data(), U(ffEnd), none));
  EXPECT_TRUE(sei.NeedsMoreData());
  // Emulation prevention inside a skipped payload does not count as payload.
  u = Sei({{5, Bytes{0, 0, 1, 0, 0, 2, 9, 9}}, {3, Bytes{7}}});
  ASSERT_TRUE(sei.ParseWithSps(u.data(), U(u), none));
  EXPECT_EQ(sei.payloadTypes, (std::vector<uint32_t>{5, 3}));
  sei.Reset();
  EXPECT_FALSE(sei.HasPayloadType(5));
  // The same unit that parsed with an SPS argument is refused through the call without one.
  EXPECT_FALSE(sei.Parse(u.data(), U(u)));
}

TEST(H264Sei, BufferingPeriodThenUnknownType) {
  H264HdrSeqParSet sps = TimingSps(true, false);
  Bits bp;  // id 0, delay and offset of 24 bits each
  // The widths of 24 bits have to agree with the delay length in the HRD structure that MakeSps()
  // writes.
  bp.ue(0).u(24, 90000).u(24, 1234).trailing();
  H264HdrSEI sei;
  Bytes u = Sei({{0, bp.bytes()}, {45, Bytes{1, 2}}});
  ASSERT_TRUE(sei.ParseWithSps(u.data(), U(u), sps));
  // The unknown type 45 is left out of the list and does not make the unit invalid.
  EXPECT_EQ(sei.payloadTypes, std::vector<uint32_t>{0});
  EXPECT_EQ(sei.bufferingPeriod.nal.initial_cpb_removal_delay[0], 90000u);
  EXPECT_EQ(sei.bufferingPeriod.nal.initial_cpb_removal_delay_offset[0], 1234u);
}

TEST(H264Sei, PictureTiming) {
  H264HdrSEI sei;
  {
    SpsOpts o;  // no timing information: the payload is passed over
    Bytes su = MakeSps(o);
    H264HdrSeqParSet s;
    ASSERT_TRUE(s.Parse(su.data(), U(su)));
    Bytes u = Sei({{1, Bytes{0x50}}});
    ASSERT_TRUE(sei.ParseWithSps(u.data(), U(u), s));
    // A message that could not be read for lack of timing is not listed either, although the unit
    // itself is valid.
    EXPECT_TRUE(sei.payloadTypes.empty());
    EXPECT_EQ(sei.picTiming.present, 0);
  }
  H264HdrSeqParSet sps = TimingSps(false, true);
  Bits p9;
  // H.264 defines pic_struct values 0 to 8. With 9 the message is dropped while the unit stays
  // valid.
  p9.u(4, 9).trailing();
  Bytes u = Sei({{1, p9.bytes()}});
  ASSERT_TRUE(sei.ParseWithSps(u.data(), U(u), sps));
  EXPECT_FALSE(sei.HasPayloadType(1));
  Bits p5;
  // pic_struct 5 shows top, bottom and top field again: three clock flags, all 0 here, and three
  // fields, which are 1.5 frames.
  p5.u(4, 5).u(1, 0).u(1, 0).u(1, 0).trailing();
  u = Sei({{1, p5.bytes()}});
  ASSERT_TRUE(sei.ParseWithSps(u.data(), U(u), sps));
  EXPECT_TRUE(sei.HasPayloadType(1));
  EXPECT_EQ(sei.picTiming.NumClockTS, 3);
  EXPECT_FLOAT_EQ(sei.picTiming.displayFactor, 1.5f);
  // With HRD delays and a full clock timestamp.
  H264HdrSeqParSet hrd = TimingSps(true, true);
  Bits full;
  full.u(10, 6).u(7, 2).u(4, 0);                 // delays (9+1, 6+1 bits), pic_struct 0
  full.u(1, 1).u(2, 0).u(1, 0).u(5, 0).u(1, 1);  // flag, ct_type, nuit, counting, full
  // With the full timestamp flag set, seconds, minutes and hours follow without flags of their
  // own. The values spell 1:02:03, frame 12.
  full.u(1, 0).u(1, 0).u(8, 12).u(6, 3).u(6, 2).u(5, 1).trailing();
  u = Sei({{1, full.bytes()}});
  ASSERT_TRUE(sei.ParseWithSps(u.data(), U(u), hrd));
  EXPECT_EQ(sei.picTiming.cpb_removal_delay, 6u);
  EXPECT_EQ(sei.picTiming.dpb_output_delay, 2u);
  EXPECT_EQ(sei.picTiming.clock[0].n_frames, 12);
  EXPECT_EQ(sei.picTiming.clock[0].seconds_value, 3);
  EXPECT_EQ(sei.picTiming.clock[0].minutes_value, 2);
  EXPECT_EQ(sei.picTiming.clock[0].hours_value, 1);
}

// A unit cut by the buffer end asks for more, wherever the cut falls (also right after its
// header byte, or between two messages); one that the next start code ends is complete, even
// without its stop bit or with a message running past its end.
TEST(H264Sei, CutByTheBufferEndAsksForMore) {
  H264HdrSeqParSet sps = TimingSps(false, true);
  Bits p5;
  p5.u(4, 5).u(1, 0).u(1, 0).u(1, 0).trailing();
  // Start code and header byte take 4 bytes, the first message 2 + 16, the second 3 and the stop
  // byte 1. The cuts below are counted from this.
  const Bytes unit = Sei({{5, Bytes(16, 0x11)}, {1, p5.bytes()}});
  const Bytes next = {0, 0, 1, 9, 0x10};
  auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Takes the first n bytes of the unit, so head(4) ends just after the NAL header.
  auto head = [&](size_t n) { return Bytes(unit.begin(), unit.begin() + static_cast<long>(n)); };
  struct Case {
    const char* what;
    Bytes bytes;
    bool valid, more, timing;
  };
  // Several rows come in pairs: the same cut asks for more at the buffer end but counts as
  // complete when a start code follows, because no byte can be added to that unit any more.
  const Case cases[] = {
      {"cut after the header byte", head(4), false, true, false},
      {"cut between the messages", head(4 + 2 + 16), false, true, false},
      {"cut before the stop bit", head(unit.size() - 1), false, true, true},
      {"whole unit at the buffer end", unit, true, false, true},
      {"whole unit before a start code", cat(unit, next), true, false, true},
      {"no stop bit before a start code", cat(head(unit.size() - 1), next), true, false, true},
      {"empty unit before a start code", cat(head(4), next), true, false, false},
      {"payload past a start code", cat(Bytes{0, 0, 1, 6, 5, 40, 1, 2, 3}, next), true, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    H264HdrSEI sei;
    EXPECT_EQ(sei.ParseWithSps(c.bytes.data(), U(c.bytes), sps), c.valid);
    EXPECT_EQ(sei.NeedsMoreData(), c.more);
    // The timing column is checked for valid rows only; in a row that fails it has no effect.
    if (!c.valid) continue;
    EXPECT_EQ(sei.picTiming.present, c.timing ? 1 : 0);
    EXPECT_EQ(sei.HasPayloadType(1), c.timing);
  }
}

// The record is reused unit after unit: what a unit did not carry is not left over from the
// one before.
TEST(H264Sei, ResetClearsTheTimingRecords) {
  H264HdrSeqParSet sps = TimingSps(true, true);
  Bits bp;
  bp.ue(0).u(24, 90000).u(24, 1234).trailing();
  Bits pt;
  // The widths 10 and 7 are those of the HRD delays, then come pic_struct 0 and its single clock
  // flag, left 0.
  pt.u(10, 6).u(7, 2).u(4, 0).u(1, 0).trailing();
  Bits rp;
  rp.ue(4).u(1, 1).u(1, 0).u(2, 0).trailing();
  H264HdrSEI sei;
  // One unit fills all three records, so each of them has something that could be left over.
  Bytes u = Sei({{0, bp.bytes()}, {1, pt.bytes()}, {6, rp.bytes()}});
  ASSERT_TRUE(sei.ParseWithSps(u.data(), U(u), sps));
  EXPECT_EQ(sei.picTiming.present, 1);
  EXPECT_EQ(sei.bufferingPeriod.present, 1);
  EXPECT_EQ(sei.recoveryPoint.present, 1);
  // No Reset() is called here: the next parse has to clear the records by itself.
  u = Sei({{5, Bytes(16, 0x11)}});
  ASSERT_TRUE(sei.ParseWithSps(u.data(), U(u), sps));
  EXPECT_EQ(sei.picTiming.present, 0);
  EXPECT_EQ(sei.picTiming.cpb_removal_delay, 0u);
  EXPECT_EQ(sei.bufferingPeriod.present, 0);
  EXPECT_EQ(sei.recoveryPoint.present, 0);
  // Fills the timing again so that the explicit Reset() below has something to clear.
  u = Sei({{1, pt.bytes()}});
  ASSERT_TRUE(sei.ParseWithSps(u.data(), U(u), sps));
  sei.Reset();
  EXPECT_EQ(sei.picTiming.present, 0);
  EXPECT_FALSE(sei.HasPayloadType(1));
}

TEST(H264Sei, RecoveryPoint) {
  H264HdrSeqParSet none;
  Bits rp;
  // Four frames to recovery, exact match 1, broken link 0 and the two bits of
  // changing_slice_group_idc. None of these widths depends on an SPS, so an empty one will do.
  rp.ue(4).u(1, 1).u(1, 0).u(2, 0).trailing();
  Bytes u = Sei({{6, rp.bytes()}});
  H264HdrSEI sei;
  ASSERT_TRUE(sei.ParseWithSps(u.data(), U(u), none));
  EXPECT_TRUE(sei.HasPayloadType(6));
  EXPECT_EQ(sei.recoveryPoint.recovery_frame_cnt, 4u);
  EXPECT_EQ(sei.recoveryPoint.exact_match_flag, 1);
}

// ------------------------------------------------------------------ slice header
struct SliceOpts {
  uint8_t type = 5, refIdc = 3;
  uint32_t sliceType = 7, pps = 0, frameNum = 0, idr = 0, lsb = 0;
  bool override_ = false;
  uint32_t l0 = 0;
  // Written as given, so the caller ends the list with 0 unless the unit is to be cut.
  std::vector<uint32_t> mmco;  // non-IDR reference slices: adaptive marking operations
  bool cutInMmco = false;
  Bytes ext;  // type 20: the three extension bytes
};

// Writes the header that the default parameter sets describe: frame_num in 4 bits, the order count
// in 6, no field flag. A test that changes those widths in the sets must change them here as well.
Bytes MakeSlice(const SliceOpts& o) {
  Bits b;
  for (uint8_t x : o.ext) b.u(8, x);
  b.ue(0).ue(o.sliceType).ue(o.pps).u(4, o.frameNum);
  // Type 20 has its own IDR mark: bit 0x40 of the first extension byte is non_idr_flag, so the
  // slice is IDR when that bit is 0.
  bool idr = o.type == 5 || (o.type == 20 && !o.ext.empty() && !(o.ext[0] & 0x40));
  if (idr) b.ue(o.idr);
  b.u(6, o.lsb);
  // Folds 5 to 9 onto 0 to 4. Only P slices add the reference count and list modification fields
  // here.
  uint32_t st = o.sliceType % 5;
  if (st == 0) {  // P
    b.u(1, o.override_ ? 1 : 0);
    if (o.override_) b.ue(o.l0);
    b.u(1, 0);  // no list modification
  }
  // The marking syntax is coded only for reference slices, and IDR slices have two plain flags in
  // place of the operation list.
  if (o.refIdc) {
    if (idr) {
      b.u(1, 0).u(1, 0);
    } else {
      b.u(1, o.mmco.empty() ? 0 : 1);
      for (uint32_t op : o.mmco) {
        b.ue(op);
        // Operations 1, 2, 4 and 6 have one operand and 3 has two; 5 and the closing 0 have none.
        if (op == 1 || op == 2 || op == 4 || op == 6) b.ue(1);
        if (op == 3) b.ue(1).ue(0);
      }
      // Ends the unit inside the list, with neither the closing operation nor trailing bits.
      if (o.cutInMmco) return Nal(o.refIdc, o.type, b.bytes());
    }
  }
  // The qp delta of 2 serves as a probe: tests that read it back know that every field before it
  // was taken at its right width. Two bytes stand in for slice data.
  b.se(2).ue(0).se(0).se(0).u(8, 0xA5).u(8, 0x5A).trailing();
  return Nal(o.refIdc, o.type, b.bytes());
}

// One valid sequence and one picture parameter set, both stored under id 0, the id that SliceOpts
// refers to by default.
struct Sets {
  SPSMap spsMap;
  PPSMap ppsMap;
  Sets() {
    Bytes s = MakeSps({});
    H264HdrSeqParSet sps;
    EXPECT_TRUE(sps.Parse(s.data(), U(s)));
    spsMap[0] = sps;
    PpsOpts po;
    // A default reference count other than 0 lets the tests tell a value taken from this set from
    // an unset field.
    po.l0 = 2;
    Bytes p = MakePps(po);
    H264HdrPictParSet pps;
    EXPECT_TRUE(pps.Parse(p.data(), U(p)));
    ppsMap[0] = pps;
  }
  // Parses the slice that `o` describes against these parameter sets.
  bool Parse(H264HdrSlice& s, const SliceOpts& o) const {
    Bytes u = MakeSlice(o);
    return s.ParseWithMaps(u.data(), U(u), spsMap, ppsMap);
  }
};

TEST(H264Slice, ParameterSetsMustBeThere) {
  Sets sets;
  H264HdrSlice s;
  SliceOpts o;
  ASSERT_TRUE(sets.Parse(s, o));
  // Only picture parameter set 0 is in the map. A missing set is a refusal and not a request for
  // data.
  o.pps = 1;  // not seen
  EXPECT_FALSE(sets.Parse(s, o));
  EXPECT_FALSE(s.NeedsMoreData());
  SPSMap noSps;
  // Now the picture parameter set is found but the sequence set it names is not.
  Bytes u = MakeSlice(SliceOpts{});
  EXPECT_FALSE(s.ParseWithMaps(u.data(), U(u), noSps, sets.ppsMap));
  // Without any parameter sets the widths of the slice fields are unknown, so the plain call
  // refuses.
  EXPECT_FALSE(s.Parse(u.data(), U(u)));
}

// With the two records themselves: the same slice header as through the maps; a record that
// is not valid gives false with both flags clear.
TEST(H264Slice, ParameterSetRecordsReadAsTheMaps) {
  Sets sets;
  struct Case {
    uint32_t idr, lsb, sliceType;
  } cases[] = {{3, 9, 7}, {0, 0, 5}, {65535, 15, 2}};
  for (const Case& c : cases) {
    SliceOpts o;
    o.idr = c.idr;
    o.lsb = c.lsb;
    o.sliceType = c.sliceType;
    const Bytes u = MakeSlice(o);
    H264HdrSlice viaMaps, viaRecords;
    ASSERT_TRUE(viaMaps.ParseWithMaps(u.data(), U(u), sets.spsMap, sets.ppsMap)) << c.idr;
    ASSERT_TRUE(viaRecords.ParseWithParameterSets(u.data(), U(u), sets.spsMap.at(0),
                                                  sets.ppsMap.at(0)))
        << c.idr;
    EXPECT_EQ(viaRecords.idr_pic_id, c.idr);
    EXPECT_EQ(viaRecords.pic_order_cnt_lsb, c.lsb);
    EXPECT_EQ(viaRecords.slice_type, viaMaps.slice_type);
    EXPECT_EQ(viaRecords.frame_num, viaMaps.frame_num);
    EXPECT_EQ(viaRecords.first_mb_in_slice, viaMaps.first_mb_in_slice);
    EXPECT_EQ(viaRecords.field_pic_flag, viaMaps.field_pic_flag);
  }
  const Bytes u = MakeSlice(SliceOpts{});
  // Default-constructed records were never parsed and so are not valid.
  const H264HdrSeqParSet noSps;
  const H264HdrPictParSet noPps;
  H264HdrSlice s;
  EXPECT_FALSE(s.ParseWithParameterSets(u.data(), U(u), noSps, sets.ppsMap.at(0)));
  EXPECT_FALSE(s.IsValid());
  EXPECT_FALSE(s.NeedsMoreData());
  EXPECT_FALSE(s.ParseWithParameterSets(u.data(), U(u), sets.spsMap.at(0), noPps));
  EXPECT_FALSE(s.IsValid());
  EXPECT_FALSE(s.NeedsMoreData());
}

TEST(H264Slice, SliceTypes) {
  Sets sets;
  H264HdrSlice s;
  SliceOpts o;
  // 10 is the highest type code that is taken; 11 is refused.
  o.sliceType = 10;
  EXPECT_TRUE(sets.Parse(s, o));
  o.sliceType = 11;
  EXPECT_FALSE(sets.Parse(s, o));
}

TEST(H264Slice, IdrAndNonIdrFields) {
  Sets sets;
  H264HdrSlice s;
  SliceOpts o;
  o.idr = 3;
  o.lsb = 9;
  ASSERT_TRUE(sets.Parse(s, o));
  EXPECT_EQ(s.idr_pic_id, 3u);
  EXPECT_EQ(s.pic_order_cnt_lsb, 9u);
  EXPECT_EQ(s.field_pic_flag, 0);
  // 0xFFFF marks a slice without an MVC extension, so it cannot be mistaken for view 0.
  EXPECT_EQ(s.view_id, 0xFFFF);
  EXPECT_EQ(s.slice_qp_delta, 2);
  EXPECT_TRUE(s.IsIDR());
  // The same object is used again: idr_pic_id has to go from 3 back to 0, since a non-IDR slice
  // does not code it.
  o.type = 1;
  o.refIdc = 2;
  o.sliceType = 5;
  o.frameNum = 1;
  ASSERT_TRUE(sets.Parse(s, o));
  EXPECT_EQ(s.idr_pic_id, 0u);
  EXPECT_FALSE(s.IsIDR());
  // Without the override flag the picture parameter set's counts apply.
  EXPECT_EQ(s.num_ref_idx_l0_active_minus1, 2u);
  EXPECT_EQ(s.num_ref_idx_l1_active_minus1, 0u);
  EXPECT_EQ(s.slice_qp_delta, 2);
}

TEST(H264Slice, ReferenceCountBeyondH264Rejects) {
  Sets sets;
  H264HdrSlice s;
  SliceOpts o;
  o.type = 1;
  o.sliceType = 5;
  o.override_ = true;
  // Coded minus one: 31 means 32 entries, the most H.264 allows, and the next value is refused.
  o.l0 = 31;
  EXPECT_TRUE(sets.Parse(s, o));
  o.l0 = 32;
  EXPECT_FALSE(sets.Parse(s, o));
  EXPECT_FALSE(s.NeedsMoreData());
  // This is 2^32 - 2, the largest value of an unsigned Exp-Golomb code. A limit check that first
  // adds to it in 32 bits could wrap around.
  o.l0 = 0xFFFFFFFE;
  EXPECT_FALSE(sets.Parse(s, o));
}

TEST(H264Slice, MarkingOperationFive) {
  Sets sets;
  H264HdrSlice s;
  SliceOpts o;
  o.type = 1;
  o.refIdc = 2;
  o.sliceType = 5;
  o.frameNum = 2;
  // Operation 1 with its operand, 5 without one, and the closing 0.
  o.mmco = {1, 5, 0};
  ASSERT_TRUE(sets.Parse(s, o));
  EXPECT_EQ(s.hasMmco5, 1);
  EXPECT_EQ(s.slice_qp_delta, 2);
  // An empty list writes the adaptive marking flag as 0. hasMmco5 has to drop back even though no
  // operation is read.
  o.mmco.clear();
  ASSERT_TRUE(sets.Parse(s, o));
  EXPECT_EQ(s.hasMmco5, 0);
  // There is no closing 0, so the parser is still inside the list when the data ends.
  o.mmco = {1, 3};
  o.cutInMmco = true;
  EXPECT_FALSE(sets.Parse(s, o));
  EXPECT_TRUE(s.NeedsMoreData());
}

TEST(H264Slice, Type20Extension) {
  Sets sets;
  H264HdrSlice s;
  SliceOpts o;
  o.type = 20;
  // svc 0, non_idr 0, priority 0, view_id 3 (10 bits), temporal 0, anchor 1, inter 1, 1
  Bits e;
  // non_idr_flag 0 makes this an IDR slice, so MakeSlice() also writes idr_pic_id.
  e.u(1, 0).u(1, 0).u(6, 0).u(10, 3).u(3, 0).u(1, 1).u(1, 1).u(1, 1);
  o.ext = e.bytes();
  ASSERT_TRUE(sets.Parse(s, o));
  EXPECT_TRUE(s.IsIDR());
  EXPECT_EQ(s.view_id, 3);
  EXPECT_EQ(s.slice_qp_delta, 2);
  Bits svc;
  svc.u(1, 1).u(23, 0);
  o.ext = svc.bytes();
  EXPECT_FALSE(sets.Parse(s, o));
  EXPECT_FALSE(s.NeedsMoreData());
}

// ------------------------------------------------------------------ the chain
TEST(H264Chain, MultiviewUnitsThroughTheChain) {
  SpsOpts base;
  base.profile = 100;
  SpsOpts sub;
  sub.type = 15;
  sub.profile = 128;
  // The second view has sets of its own: slice to picture set 1 to sequence set 1. A lookup that
  // mixed up the ids would use the base view's sets.
  sub.id = 1;
  PpsOpts p0;
  PpsOpts p1;
  p1.id = 1;
  p1.spsId = 1;
  Bits pre;
  pre.u(1, 0).u(1, 0).u(6, 0).u(10, 0).u(3, 0).u(1, 1).u(1, 1).u(1, 1);
  SliceOpts baseSlice;
  SliceOpts ext;
  ext.type = 20;
  ext.pps = 1;
  Bits e;
  e.u(1, 0).u(1, 0).u(6, 0).u(10, 1).u(3, 0).u(1, 1).u(1, 1).u(1, 1);
  ext.ext = e.bytes();
  Bytes stream = h264test::Cat({MakeSps(base), MakeSps(sub), MakePps(p0), MakePps(p1),
                                Nal(3, 14, pre.bytes()), MakeSlice(baseSlice), MakeSlice(ext)});
  // Pieces of 5 bytes: every unit is cut by a buffer end at least once.
  auto units = h264test::Scan(stream, 5);
  // All seven units come out, in the order in which they were put together.
  ASSERT_EQ(units.size(), 7u);
  EXPECT_EQ(units[0].state, H264StreamState_SPS);
  EXPECT_FALSE(units[0].subset);
  EXPECT_EQ(units[1].state, H264StreamState_SPS);
  EXPECT_TRUE(units[1].subset);
  EXPECT_EQ(units[1].sps->num_views_minus1, 1u);
  EXPECT_EQ(units[4].state, H264StreamState_Prefix);
  EXPECT_EQ(units[4].view_id, 0);
  EXPECT_EQ(units[5].state, H264StreamState_Slice);
  // The prefix unit before it does not give the base slice a view id.
  EXPECT_EQ(units[5].view_id, 0xFFFF);
  EXPECT_EQ(units[6].state, H264StreamState_Slice);
  EXPECT_EQ(units[6].nal_unit_type, 20);
  EXPECT_EQ(units[6].view_id, 1);
}

TEST(H264Chain, UnitsBeforeParameterSetsAreSkipped) {
  Bytes stream = h264test::Cat(
      {MakeSlice({}), Nal(0, 6, {5, 1, 0, 0x80}), MakeSps({}), MakePps({}), MakeSlice({})});
  auto units = h264test::Scan(stream);
  // The first slice and the SEI come before any parameter set and are dropped. The last slice has
  // the same bytes as the first but is published, since its sets are known by then.
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].state, H264StreamState_SPS);
  EXPECT_EQ(units[1].state, H264StreamState_PPS);
  EXPECT_EQ(units[2].state, H264StreamState_Slice);
}

TEST(H264Chain, ConsumerMapsAndReplacements) {
  H264ParserConsumer c;
  SpsOpts sub;
  // The subset set keeps the default id, the same as the plain one, so both compete for one entry
  // of the map.
  sub.type = 15;
  sub.profile = 118;
  sub.widthMbs = 40;
  Bytes a = MakeSps({}), b = MakeSps(sub);
  ASSERT_NE(c.OnSync(0, a.data(), U(a)), nullptr);
  ASSERT_NE(c.OnSync(0, b.data(), U(b)), nullptr);
  EXPECT_EQ(c.spsMap.at(0).pic_width_in_mbs_minus1, 39u);  // the subset set's data
  EXPECT_EQ(c.sps.pic_width_in_mbs_minus1, 19u);           // the plain set is kept
  PpsOpts p;
  Bytes pa = MakePps(p);
  // Sent again under the same id: the later picture parameter set replaces the earlier one in the
  // map.
  p.l0 = 5;
  Bytes pb = MakePps(p);
  ASSERT_NE(c.OnSync(0, pa.data(), U(pa)), nullptr);
  ASSERT_NE(c.OnSync(0, pb.data(), U(pb)), nullptr);
  EXPECT_EQ(c.ppsMap.size(), 1u);
  EXPECT_EQ(c.ppsMap.at(0).num_ref_idx_l0_default_active_minus1, 5u);
  SliceOpts so;
  so.type = 1;
  so.refIdc = 2;
  so.sliceType = 5;
  Bytes s = MakeSlice(so);
  SPL::BaseEvent* ev = c.OnSync(7, s.data(), U(s));
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->GetPosition(), 7u);
  // The slice has no override, so 5 shows that it was read against the replaced set.
  EXPECT_EQ(c.slice.num_ref_idx_l0_active_minus1, 5u);
  // A broken set leaves the current one; one cut short asks for more.
  SpsOpts bad;
  bad.reserved2 = 1;
  Bytes bs = MakeSps(bad);
  EXPECT_EQ(c.OnSync(0, bs.data(), U(bs)), nullptr);
  EXPECT_EQ(c.sps.pic_width_in_mbs_minus1, 19u);
  // Seven bytes break off inside the sequence parameter set, right after its first payload bytes.
  SPL::BaseEvent* more = c.OnSync(0, a.data(), 7);
  ASSERT_NE(more, nullptr);
  EXPECT_NE(dynamic_cast<SPL::NeedMoreDataEvent*>(more), nullptr);
  more = c.OnSync(0, s.data(), 4);  // a start code at the end of the buffer
  EXPECT_NE(dynamic_cast<SPL::NeedMoreDataEvent*>(more), nullptr);
}

// Units given from their NAL header byte: a slice is read once a sequence and a picture
// parameter set have been; each set is taken into the consumer's current records, never into
// its maps; anything else gives no event.
TEST(H264Chain, UnitsFromTheirHeaderByte) {
  H264ParserConsumer c;
  const Bytes sps = MakeSps({}), pps = MakePps({}), slice = MakeSlice({});
  // Drops the 4-byte start code. The pair points into the vector passed in, so that vector has to
  // outlive it.
  auto unit = [](const Bytes& b) { return std::make_pair(b.data() + 4, U(b) - 4); };
  auto [sliceData, sliceSize] = unit(slice);
  EXPECT_EQ(c.OnNALUnit(0, sliceData, sliceSize), nullptr) << "no parameter sets yet";
  auto [spsData, spsSize] = unit(sps);
  // The address is compared, which tells which of the consumer's own event objects came back.
  EXPECT_EQ(c.OnNALUnit(10, spsData, spsSize), &c.spsEvent);
  EXPECT_TRUE(c.sps.IsValid());
  auto [ppsData, ppsSize] = unit(pps);
  EXPECT_EQ(c.OnNALUnit(20, ppsData, ppsSize), &c.ppsEvent);
  EXPECT_TRUE(c.pps.IsValid());
  // The sets are valid in the current records, yet the maps are still empty.
  EXPECT_TRUE(c.spsMap.empty());
  EXPECT_TRUE(c.ppsMap.empty());
  SPL::BaseEvent* ev = c.OnNALUnit(30, sliceData, sliceSize);
  ASSERT_EQ(ev, &c.sliceEvent);
  EXPECT_EQ(ev->GetPosition(), 30u);
  EXPECT_TRUE(c.slice.IsValid());
  // With both sets in hand a set still reads as a set.
  EXPECT_EQ(c.OnNALUnit(40, spsData, spsSize), &c.spsEvent);
  const Bytes sei = Nal(0, 6, {5, 1, 0, 0x80});
  EXPECT_EQ(c.OnNALUnit(50, sei.data() + 4, U(sei) - 4), nullptr) << "no other kind is tried";
}

TEST(H264Chain, StreamPublishesStartCodeLength) {
  H264ParserConsumer c;
  H264Stream st;
  Bytes a = MakeSps({});
  PayloadResult r;
  ASSERT_TRUE(st.OnEvent(c.OnSync(0, a.data(), U(a)), &r));
  // Only the start code counts as consumed, 4 bytes here and 3 for the delimiter below, not the
  // whole unit.
  EXPECT_EQ(r.consumed, 4u);
  EXPECT_EQ(st.GetState(), H264StreamState_SPS);
  Bytes aud = {0, 0, 1, 9, 0xF0};
  ASSERT_TRUE(st.OnEvent(c.OnSync(0, aud.data(), U(aud)), &r));
  EXPECT_EQ(r.consumed, 3u);
  EXPECT_EQ(st.GetState(), H264StreamState_AUD);
  EXPECT_FALSE(st.OnEvent(nullptr, &r));
  // An event of the generic header kind is not among those the stream publishes, so it is refused
  // like the null event above.
  SPL::BaseEventParser<H264HdrNU> foreign;
  EXPECT_FALSE(st.OnEvent(&foreign, &r));
}

TEST(H264Chain, SyncTest) {
  H264Parser p;
  // The four probes are a 3-byte code with a header byte, a 4-byte code, a wrong third byte, and
  // zeros that come after the 1.
  const uint8_t a[] = {0, 0, 1, 0x65}, b[] = {0, 0, 0, 1}, c[] = {0, 0, 2, 1}, d[] = {1, 0, 0, 0};
  EXPECT_TRUE(p.IsSyncAt(a));
  EXPECT_TRUE(p.IsSyncAt(b));
  EXPECT_FALSE(p.IsSyncAt(c));
  EXPECT_FALSE(p.IsSyncAt(d));
  // The fast scan finds the same positions as a test at every byte.
  std::vector<uint8_t> buf(4000);
  uint32_t x = 12345;
  // A fixed seed gives the same buffer in every run. Five bytes in eight are 0 and one in eight is
  // 1, so start codes of both lengths come up often and close together.
  for (auto& v : buf) {
    x = x * 1103515245u + 12345u;
    uint32_t r = (x >> 16) % 8;
    v = r < 5 ? 0 : (r == 5 ? 1 : static_cast<uint8_t>(x >> 8));
  }
  p.SetBuffer(buf.data(), U(buf));
  std::vector<size_t> fast, slow;
  while (const uint8_t* h = p.FindNextSync()) fast.push_back(static_cast<size_t>(h - buf.data()));
  // The reference scan stops where fewer than 4 bytes are left, as the test for a start code may
  // look at four.
  for (size_t i = 0; i + 4 <= buf.size(); ++i) {
    if (SPL::IsNalStartCode(&buf[i])) {
      slow.push_back(i);
      // With the loop's own step this moves on by 4 bytes, so codes that begin inside those bytes
      // are passed over, as they are in the fast scan.
      i += 3;  // the scanner resumes past the minimum header
    }
  }
  EXPECT_EQ(fast, slow);
}

}  // namespace
