// HEVC header records over hand-built NAL units: the parse protocol (valid, rejected, needs
// more data), the ranges that reject a unit, the structures walked over to reach later
// fields, and the bounds that keep hostile counts from driving loops and allocations.
#include "spl/hevc/hevc_headers.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/spl/hevc/hevc_builder.h"

using namespace SPL_HEVC;
using hevctest::Append;
using hevctest::Bits;
using hevctest::Escape;

namespace {

std::vector<uint8_t> Nal(const std::vector<uint8_t>& rbsp, bool four = true) {
  return Escape(rbsp, four);
}

template <class H>
H ParseOne(const std::vector<uint8_t>& nal) {
  H h;
  h.Parse(nal.data(), static_cast<uint32_t>(nal.size()));
  return h;
}

enum Verdict { kValid, kRejected, kMoreData };

template <class H>
Verdict VerdictOf(const H& h) {
  if (h.IsValid()) return kValid;
  return h.NeedsMoreData() ? kMoreData : kRejected;
}

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) {
  return std::vector<uint8_t>(b);
}

}  // namespace

// ------------------------------------------------------------------ NAL unit header

TEST(HevcNalHeader, StartCodeAndHeaderLengths) {
  struct Case {
    std::vector<uint8_t> bytes;
    Verdict verdict;
    uint8_t startCodeLength;
  } cases[] = {
      {Bytes({0, 0, 1, 0x40}), kRejected, 0},        // fewer than five bytes
      {Bytes({0, 0, 0, 1, 0x40}), kMoreData, 4},     // header byte two missing
      {Bytes({0, 0, 1, 0x40, 0x01}), kValid, 3},     // three-byte start code
      {Bytes({0, 0, 0, 1, 0x40, 0x01}), kValid, 4},  // four-byte start code
      {Bytes({0, 1, 0, 0x40, 0x01}), kRejected, 0},  // no start code
      {Bytes({0, 0, 1, 0xC0, 0x01}), kRejected, 3},  // forbidden_zero_bit set
  };
  for (const auto& c : cases) {
    HEVCHdrNU h = ParseOne<HEVCHdrNU>(c.bytes);
    EXPECT_EQ(VerdictOf(h), c.verdict) << ::testing::PrintToString(c.bytes);
    if (c.verdict != kRejected) {
      EXPECT_EQ(h.startCodeLength, c.startCodeLength);
    }
  }
}

TEST(HevcNalHeader, FieldsAndTemporalSubLayers) {
  HEVCHdrNU h = ParseOne<HEVCHdrNU>(Bytes({0, 0, 1, 0x02, 0x2B}));  // type 1, layer 5, tid 3
  ASSERT_TRUE(h.IsValid());
  EXPECT_EQ(h.nal_unit_type, 1);
  EXPECT_EQ(h.nuh_layer_id, 5);
  EXPECT_EQ(h.nuh_temporal_id_plus1, 3);
  // Units of temporal sub-layers above 0 are accepted (streams with sub-layers are
  // common); nuh_temporal_id_plus1 0 is forbidden.
  EXPECT_TRUE(ParseOne<HEVCHdrNU>(Bytes({0, 0, 1, 0x02, 0x02})).IsValid());
  EXPECT_EQ(VerdictOf(ParseOne<HEVCHdrNU>(Bytes({0, 0, 1, 0x02, 0x00}))), kRejected);
}

TEST(HevcNalHeader, IsVclBelowType32) {
  for (uint32_t t = 0; t < 64; ++t) {
    Bits b;
    hevctest::NalHeader(b, t);
    HEVCHdrNU h = ParseOne<HEVCHdrNU>(Nal(b.bytes()));
    ASSERT_TRUE(h.IsValid());
    EXPECT_EQ(h.IsVCL(), t < 32) << t;
  }
}

TEST(HevcNalHeader, IsSyncLooksAtFourBytes) {
  HEVCHdrNU h;
  const uint8_t four[] = {0, 0, 0, 1}, three[] = {0, 0, 1, 0x40}, none[] = {0, 1, 0, 0};
  EXPECT_TRUE(h.IsSync(four));
  EXPECT_EQ(h.startCodeLength, 4);
  EXPECT_TRUE(h.IsSync(three));
  EXPECT_EQ(h.startCodeLength, 3);
  EXPECT_FALSE(h.IsSync(none));
}

// ------------------------------------------------------------------ profile, tier, level

TEST(HevcProfileTierLevel, ProfilesAndSpaces) {
  struct Case {
    uint32_t space, idc, compat;
    bool ok;
  } cases[] = {
      {0, 1, 0x60000000, true},   // Main with flags 1 and 2
      {0, 2, 0x20000000, true},   // Main 10
      {0, 1, 0x20000000, true},   // flags are kept as read, not checked
      {0, 4, 0x08000000, true},   // range extensions are accepted
      {0, 9, 0x00400000, true},   // screen content coding
      {1, 1, 0x60000000, false},  // profile space 1
  };
  for (const auto& c : cases) {
    hevctest::Vps v;
    v.ptl.profile_space = c.space;
    v.ptl.profile_idc = c.idc;
    v.ptl.compat = c.compat;
    HEVCHdrVPS h = ParseOne<HEVCHdrVPS>(Nal(hevctest::WriteVps(v)));
    EXPECT_EQ(h.IsValid(), c.ok) << c.idc;
    if (c.ok) {
      EXPECT_EQ(h.profileTierLevel.general_profile_idc, c.idc);
      EXPECT_EQ(h.profileTierLevel.general_profile_compatibility_flags, c.compat);
      EXPECT_EQ(h.profileTierLevel.general_level_idc, 93);
      EXPECT_EQ(h.profileTierLevel.general_progressive_source_flag, 1);
      EXPECT_EQ(h.profileTierLevel.general_frame_only_constraint_flag, 1);
    } else {
      EXPECT_FALSE(h.NeedsMoreData());
    }
  }
}

TEST(HevcProfileTierLevel, SubLayerEntriesAreWalkedOver) {
  // With three sub-layers, a level flag skips 8 bits and a profile flag 88 bits; the fields
  // after the structure land right either way.
  for (int variant = 0; variant < 3; ++variant) {
    hevctest::Vps v;
    v.maxSubLayersMinus1 = 2;
    v.nesting = 0;
    v.maxLayerId = 3;
    if (variant == 1) v.ptl.subLevelPresent = {1, 0};
    if (variant == 2) v.ptl.subProfilePresent = {0, 1};
    HEVCHdrVPS h = ParseOne<HEVCHdrVPS>(Nal(hevctest::WriteVps(v)));
    ASSERT_TRUE(h.IsValid()) << variant;
    EXPECT_EQ(h.vps_max_sub_layers_minus1, 2);
    ASSERT_EQ(h.subLayerOrdering.size(), 3u);
    EXPECT_EQ(h.subLayerOrdering[2].max_dec_pic_buffering_minus1, 6u);
    EXPECT_EQ(h.vps_max_layer_id, 3);
  }
}

// ------------------------------------------------------------------ video parameter set

TEST(HevcVps, SubLayerOrderingEntries) {
  hevctest::Vps v;
  v.maxSubLayersMinus1 = 2;
  v.nesting = 0;
  v.orderingAll = false;
  HEVCHdrVPS h = ParseOne<HEVCHdrVPS>(Nal(hevctest::WriteVps(v)));
  ASSERT_TRUE(h.IsValid());
  ASSERT_EQ(h.subLayerOrdering.size(), 1u);
  EXPECT_EQ(h.subLayerOrdering[0].max_dec_pic_buffering_minus1, 6u);
  EXPECT_EQ(h.subLayerOrdering[0].max_num_reorder_pics, 4u);
  EXPECT_EQ(h.subLayerOrdering[0].max_latency_increase_plus1, 2u);

  v.orderingAll = true;
  std::vector<uint8_t> all = Nal(hevctest::WriteVps(v));
  ASSERT_TRUE(h.Parse(all.data(), static_cast<uint32_t>(all.size())));
  ASSERT_EQ(h.subLayerOrdering.size(), 3u);  // the second parse's entries only
  EXPECT_EQ(h.subLayerOrdering[0].max_dec_pic_buffering_minus1, 4u);
}

TEST(HevcVps, CountLimits) {
  struct Case {
    uint32_t layerSets, hrds;
    Verdict verdict;
  } cases[] = {
      {1023, 0, kValid},
      {1024, 0, kRejected},
      {0, 1024, kValid},
      {0, 1025, kRejected},
  };
  for (const auto& c : cases) {
    hevctest::Vps v;
    v.numLayerSetsMinus1 = c.layerSets;
    v.timing = true;
    v.numHrd = c.hrds;
    v.hrd.nal = false;  // keep 1024 entries small on the wire
    HEVCHdrVPS h = ParseOne<HEVCHdrVPS>(Nal(hevctest::WriteVps(v)));
    EXPECT_EQ(VerdictOf(h), c.verdict) << c.layerSets << " " << c.hrds;
    if (c.verdict == kValid) {
      EXPECT_EQ(h.hrdParameters.size(), c.hrds);
      EXPECT_EQ(h.vps_num_layer_sets_minus1, c.layerSets);
    }
  }
}

TEST(HevcVps, OnlyEntriesWithCommonInfoReadIt) {
  hevctest::Vps v;
  v.timing = true;
  v.numHrd = 3;  // entry 0 always, entry 1 flag 1, entry 2 flag 0
  HEVCHdrVPS h = ParseOne<HEVCHdrVPS>(Nal(hevctest::WriteVps(v)));
  ASSERT_TRUE(h.IsValid());
  ASSERT_EQ(h.hrdParameters.size(), 3u);
  EXPECT_EQ(h.vps_num_units_in_tick, 1u);
  EXPECT_EQ(h.vps_time_scale, 25u);
  EXPECT_EQ(h.hrdParameters[0].cprms_present_flag, 1);
  EXPECT_EQ(h.hrdParameters[0].nal_hrd_parameters_present_flag, 1);
  EXPECT_EQ(h.hrdParameters[0].bit_rate_scale, 3);
  EXPECT_EQ(h.hrdParameters[0].initial_cpb_removal_delay_length_minus1, 22);
  EXPECT_EQ(h.hrdParameters[0].subLayers[0].nalCpb[0].bit_rate_value_minus1, 1999u);
  EXPECT_EQ(h.hrdParameters[1].cprms_present_flag, 1);
  EXPECT_EQ(h.hrdParameters[1].nal_hrd_parameters_present_flag, 1);
  EXPECT_EQ(h.hrdParameters[2].cprms_present_flag, 0);
  EXPECT_EQ(h.hrdParameters[2].nal_hrd_parameters_present_flag, 0);
  EXPECT_EQ(h.hrdParameters[2].initial_cpb_removal_delay_length_minus1, 0);  // all zero
}

TEST(HevcVps, CutShortOrMalformed) {
  std::vector<uint8_t> full = Nal(hevctest::WriteVps(hevctest::Vps()));
  // Cut inside the profile, tier and level (it starts at byte 4 of the payload).
  std::vector<uint8_t> cut(full.begin(), full.begin() + 4 + 2 + 8);
  EXPECT_EQ(VerdictOf(ParseOne<HEVCHdrVPS>(cut)), kMoreData);
  // Cut right after the NAL unit header.
  std::vector<uint8_t> cut2(full.begin(), full.begin() + 4 + 2 + 1);
  EXPECT_EQ(VerdictOf(ParseOne<HEVCHdrVPS>(cut2)), kMoreData);

  hevctest::Vps bad;
  bad.reservedFfff = 0xFFFE;
  EXPECT_EQ(VerdictOf(ParseOne<HEVCHdrVPS>(Nal(hevctest::WriteVps(bad)))), kRejected);
  bad = hevctest::Vps();
  bad.reserved3 = 1;
  EXPECT_EQ(VerdictOf(ParseOne<HEVCHdrVPS>(Nal(hevctest::WriteVps(bad)))), kRejected);
  bad = hevctest::Vps();
  bad.nesting = 0;  // one sub-layer needs the nesting flag
  EXPECT_EQ(VerdictOf(ParseOne<HEVCHdrVPS>(Nal(hevctest::WriteVps(bad)))), kRejected);
  // Another unit type.
  EXPECT_EQ(VerdictOf(ParseOne<HEVCHdrVPS>(Nal(hevctest::WriteSps(hevctest::Sps())))), kRejected);
}

// ------------------------------------------------------------------ sequence parameter set

TEST(HevcSps, DefaultsOfAFreshRecord) {
  HEVCHdrSPS h = ParseOne<HEVCHdrSPS>(Nal(hevctest::WriteSps(hevctest::Sps())));
  ASSERT_TRUE(h.IsValid());
  EXPECT_EQ(h.pic_width_in_luma_samples, 320u);
  EXPECT_EQ(h.pic_height_in_luma_samples, 240u);
  EXPECT_EQ(h.colour_primaries, 2);
  EXPECT_EQ(h.transfer_characteristics, 2);
  EXPECT_EQ(h.matrix_coeffs, 2);
  EXPECT_EQ(h.log2_max_mv_length_horizontal, 15u);
  EXPECT_EQ(h.log2_max_mv_length_vertical, 15u);
  EXPECT_EQ(h.hrdParameters.au_cpb_removal_delay_length_minus1, 23);
}

TEST(HevcSps, RejectedValues) {
  struct Case {
    const char* what;
    void (*set)(hevctest::Sps&);
    Verdict verdict;
  } cases[] = {
      {"nesting 0 with one sub-layer", [](hevctest::Sps& s) { s.nesting = 0; }, kRejected},
      {"profile space 2", [](hevctest::Sps& s) { s.ptl.profile_space = 2; }, kRejected},
      {"sps id 15", [](hevctest::Sps& s) { s.id = 15; }, kValid},
      {"sps id 16", [](hevctest::Sps& s) { s.id = 16; }, kRejected},
      {"chroma 4", [](hevctest::Sps& s) { s.chroma = 4; }, kRejected},
      {"width 0", [](hevctest::Sps& s) { s.width = 0; }, kRejected},
      {"height 0", [](hevctest::Sps& s) { s.height = 0; }, kRejected},
      {"luma depth 14", [](hevctest::Sps& s) { s.bitDepthLumaMinus8 = 6; }, kValid},
      {"luma depth 15", [](hevctest::Sps& s) { s.bitDepthLumaMinus8 = 7; }, kRejected},
      {"chroma depth 15", [](hevctest::Sps& s) { s.bitDepthChromaMinus8 = 7; }, kRejected},
      {"poc lsb 16 bits", [](hevctest::Sps& s) { s.log2PocMinus4 = 12; }, kValid},
      {"poc lsb 17 bits", [](hevctest::Sps& s) { s.log2PocMinus4 = 13; }, kRejected},
      // Coding tree blocks must be 16x16 to 64x64.
      {"ctb 64", [](hevctest::Sps& s) { s.log2DiffMaxMinCb = 3; }, kValid},
      {"ctb 8", [](hevctest::Sps& s) { s.log2DiffMaxMinCb = 0; }, kRejected},
      {"ctb 128", [](hevctest::Sps& s) { s.log2DiffMaxMinCb = 4; }, kRejected},
      {"min cb 2^33", [](hevctest::Sps& s) { s.log2MinCbMinus3 = 30; }, kRejected},
      // A picture whose slice segment address would need more than 32 bits.
      {"huge picture",
       [](hevctest::Sps& s) {
         s.width = 0xFFFFFFF0u;
         s.height = 0xFFFFFFF0u;
       },
       kRejected},
  };
  for (const auto& c : cases) {
    hevctest::Sps s;
    c.set(s);
    EXPECT_EQ(VerdictOf(ParseOne<HEVCHdrSPS>(Nal(hevctest::WriteSps(s)))), c.verdict) << c.what;
  }
}

TEST(HevcSps, SeparateColourPlaneOnlyFor444) {
  HEVCHdrSPS h;
  hevctest::Sps s;
  s.chroma = 3;
  s.separateColourPlane = 1;
  std::vector<uint8_t> a = Nal(hevctest::WriteSps(s));
  ASSERT_TRUE(h.Parse(a.data(), static_cast<uint32_t>(a.size())));
  EXPECT_EQ(h.separate_colour_plane_flag, 1);
  EXPECT_EQ(h.chroma_format_idc, 3u);
  s.chroma = 1;
  std::vector<uint8_t> b = Nal(hevctest::WriteSps(s));
  ASSERT_TRUE(h.Parse(b.data(), static_cast<uint32_t>(b.size())));
  EXPECT_EQ(h.separate_colour_plane_flag, 1);  // not read: keeps the previous value
}

TEST(HevcSps, WalksScalingListsPcmAndReferenceSetsToTheVui) {
  hevctest::Sps s;
  s.scalingEnabled = true;
  s.scalingData = true;
  s.pcm = true;
  s.stRps = {{false, {}, 1, 1},
             {true, {{1, 0}, {0, 1}, {0, 0}}, 0, 0},
             {true, {{1, 0}, {1, 0}, {0, 0}}, 0, 0}};
  s.longTerm = true;
  s.numLongTerm = 2;
  s.vui = true;
  s.aspect = true;
  s.vuiTiming = true;
  s.units = 1001;
  s.scale = 48000;
  HEVCHdrSPS h = ParseOne<HEVCHdrSPS>(Nal(hevctest::WriteSps(s)));
  ASSERT_TRUE(h.IsValid());
  EXPECT_EQ(h.sar_width, 16);
  EXPECT_EQ(h.sar_height, 11);
  EXPECT_EQ(h.vui_num_units_in_tick, 1001u);
  EXPECT_EQ(h.vui_time_scale, 48000u);
}

TEST(HevcSps, PredictedReferenceSetCountsUsedAndDeltaEntries) {
  // Set 0 has two pictures, so set 1 reads three flag pairs; its entry (0, 1) counts, so
  // set 1 has two pictures too and set 2 again reads three.
  hevctest::Sps s;
  s.stRps = {{false, {}, 2, 0},
             {true, {{0, 0}, {0, 1}, {1, 0}}, 0, 0},
             {true, {{1, 0}, {0, 0}, {0, 0}}, 0, 0}};
  s.vui = true;
  s.aspect = true;
  s.aspectIdc = 1;
  HEVCHdrSPS h = ParseOne<HEVCHdrSPS>(Nal(hevctest::WriteSps(s)));
  ASSERT_TRUE(h.IsValid());
  EXPECT_EQ(h.aspect_ratio_idc, 1);
}

TEST(HevcSps, VuiStopsButTheSetStaysValid) {
  HEVCHdrSPS h;
  hevctest::Sps s;
  s.vui = true;
  s.chromaLoc = true;
  s.chromaTop = 6;  // above 5: the VUI stops here
  s.vuiTiming = true;
  std::vector<uint8_t> a = Nal(hevctest::WriteSps(s));
  ASSERT_TRUE(h.Parse(a.data(), static_cast<uint32_t>(a.size())));
  EXPECT_EQ(h.chroma_sample_loc_type_top_field, 6u);
  EXPECT_EQ(h.vui_timing_info_present_flag, 0);

  // A zero time scale keeps both timing values but nothing after them.
  hevctest::Sps t;
  t.vui = true;
  t.vuiTiming = true;
  t.scale = 0;
  t.units = 7;
  t.vuiHrd = true;
  t.restriction = true;
  HEVCHdrSPS g = ParseOne<HEVCHdrSPS>(Nal(hevctest::WriteSps(t)));
  ASSERT_TRUE(g.IsValid());
  EXPECT_EQ(g.vui_num_units_in_tick, 7u);
  EXPECT_EQ(g.vui_time_scale, 0u);
  EXPECT_EQ(g.vui_hrd_parameters_present_flag, 0);
  EXPECT_EQ(g.hrdParameters.au_cpb_removal_delay_length_minus1, 23);
  EXPECT_EQ(g.bitstream_restriction_flag, 0);
}

TEST(HevcSps, VuiHrdAndRestriction) {
  hevctest::Sps s;
  s.vui = true;
  s.vuiTiming = true;
  s.vuiHrd = true;
  s.hrd.subPic = true;
  s.hrd.vcl = true;
  s.hrd.cpbCnt = 3;
  s.restriction = true;
  HEVCHdrSPS h = ParseOne<HEVCHdrSPS>(Nal(hevctest::WriteSps(s)));
  ASSERT_TRUE(h.IsValid());
  EXPECT_EQ(h.vui_hrd_parameters_present_flag, 1);
  EXPECT_EQ(h.hrdParameters.sub_pic_hrd_params_present_flag, 1);
  EXPECT_EQ(h.hrdParameters.tick_divisor_minus2, 23);
  EXPECT_EQ(h.hrdParameters.cpb_size_du_scale, 2);
  EXPECT_EQ(h.hrdParameters.subLayers[0].cpb_cnt_minus1, 2u);
  EXPECT_EQ(h.hrdParameters.subLayers[0].vclCpb[2].cpb_size_value_minus1, 3001u);
  EXPECT_EQ(h.hrdParameters.subLayers[0].nalCpb[1].cbr_flag, 1);
  EXPECT_EQ(h.min_spatial_segmentation_idc, 4u);
  EXPECT_EQ(h.log2_max_mv_length_vertical, 15u);
}

// Counts in the walked-over structures are bounded by H.265, so a hostile count neither
// overruns the working table nor spins a loop after the bits ran out.
TEST(HevcSps, HostileCountsAreRejected) {
  struct Case {
    const char* what;
    void (*set)(hevctest::Sps&);
    Verdict verdict;
  } cases[] = {
      {"64 short-term sets", [](hevctest::Sps& s) { s.stRps.assign(64, hevctest::StRps()); },
       kValid},
      {"65 short-term sets", [](hevctest::Sps& s) { s.stRps.assign(65, hevctest::StRps()); },
       kRejected},
      {"2^32-2 short-term sets", [](hevctest::Sps& s) { s.numStRpsOverride = 0xFFFFFFFEu; },
       kRejected},
      {"32 long-term pictures",
       [](hevctest::Sps& s) {
         s.longTerm = true;
         s.numLongTerm = 32;
       },
       kValid},
      {"33 long-term pictures",
       [](hevctest::Sps& s) {
         s.longTerm = true;
         s.numLongTerm = 33;
       },
       kRejected},
      {"4e9 negative pictures",
       [](hevctest::Sps& s) {
         s.stRps.assign(1, hevctest::StRps());
         s.numNegOverride = 4000000000u;
       },
       kRejected},
      {"17 negative pictures",
       [](hevctest::Sps& s) {
         s.stRps.assign(1, hevctest::StRps());
         s.stRps[0].neg = 17;
       },
       kRejected},
  };
  for (const auto& c : cases) {
    hevctest::Sps s;
    c.set(s);
    EXPECT_EQ(VerdictOf(ParseOne<HEVCHdrSPS>(Nal(hevctest::WriteSps(s)))), c.verdict) << c.what;
  }
}

TEST(HevcSps, CutShortAsksForMoreData) {
  hevctest::Sps s;
  s.vui = true;
  s.vuiTiming = true;
  std::vector<uint8_t> full = Nal(hevctest::WriteSps(s));
  // Cut right after the NAL unit header and inside the profile, tier and level. (Further
  // on, the bit reader delivers zero bits for the emulation-prevention bytes it dropped
  // before it runs dry, so the verdict of a late cut depends on those bits.)
  for (size_t n : {6, 7, 9, 12}) {
    std::vector<uint8_t> cut(full.begin(), full.begin() + n);
    EXPECT_EQ(VerdictOf(ParseOne<HEVCHdrSPS>(cut)), kMoreData) << n;
  }
}

// ------------------------------------------------------------------ picture parameter set

TEST(HevcPps, Ranges) {
  struct Case {
    const char* what;
    void (*set)(hevctest::Pps&);
    Verdict verdict;
  } cases[] = {
      {"id 63", [](hevctest::Pps& p) { p.id = 63; }, kValid},
      {"id 64", [](hevctest::Pps& p) { p.id = 64; }, kRejected},
      {"sps id 16", [](hevctest::Pps& p) { p.spsId = 16; }, kRejected},
      {"l0 14", [](hevctest::Pps& p) { p.refL0 = 14; }, kValid},
      {"l1 15", [](hevctest::Pps& p) { p.refL1 = 15; }, kRejected},
      {"qp -62", [](hevctest::Pps& p) { p.initQp = -62; }, kValid},
      {"qp -63", [](hevctest::Pps& p) { p.initQp = -63; }, kRejected},
      {"qp 25", [](hevctest::Pps& p) { p.initQp = 25; }, kValid},
      {"qp 26", [](hevctest::Pps& p) { p.initQp = 26; }, kRejected},
      {"cb 12", [](hevctest::Pps& p) { p.cb = 12; }, kValid},
      {"cb 13", [](hevctest::Pps& p) { p.cb = 13; }, kRejected},
      {"cr -13", [](hevctest::Pps& p) { p.cr = -13; }, kRejected},
  };
  for (const auto& c : cases) {
    hevctest::Pps p;
    c.set(p);
    EXPECT_EQ(VerdictOf(ParseOne<HEVCHdrPPS>(Nal(hevctest::WritePps(p)))), c.verdict) << c.what;
  }
}

TEST(HevcPps, TilesAndDeblocking) {
  HEVCHdrPPS plain = ParseOne<HEVCHdrPPS>(Nal(hevctest::WritePps(hevctest::Pps())));
  ASSERT_TRUE(plain.IsValid());
  EXPECT_EQ(plain.loop_filter_across_tiles_enabled_flag, 1);

  hevctest::Pps p;
  p.tiles = true;
  p.cols = 3;
  p.rows = 2;
  p.uniform = false;
  p.colWidthsMinus1 = {3, 5, 4};
  p.rowHeightsMinus1 = {3, 4};
  p.loopAcrossTiles = 0;
  p.deblockingControl = true;
  p.beta = -3;
  p.tc = 2;
  HEVCHdrPPS h = ParseOne<HEVCHdrPPS>(Nal(hevctest::WritePps(p)));
  ASSERT_TRUE(h.IsValid());
  EXPECT_EQ(h.num_tile_columns_minus1, 3u);
  EXPECT_EQ(h.num_tile_rows_minus1, 2u);
  EXPECT_EQ(h.column_width_minus1, (std::vector<uint32_t>{3, 5, 4}));
  EXPECT_EQ(h.row_height_minus1, (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(h.loop_filter_across_tiles_enabled_flag, 0);
  EXPECT_EQ(h.pps_beta_offset_halved, -3);
  EXPECT_EQ(h.pps_tc_offset_halved, 2);
}

// A tile grid larger than any picture can hold is refused before it sizes the arrays.
TEST(HevcPps, HostileTileCountsAreRejected) {
  for (uint32_t cols : {1055u, 1056u, 0xFFFFFFF0u}) {
    hevctest::Pps p;
    p.tiles = true;
    p.cols = cols;
    p.uniform = true;
    Verdict v = VerdictOf(ParseOne<HEVCHdrPPS>(Nal(hevctest::WritePps(p))));
    EXPECT_EQ(v, cols < kMaxCtbsPerDimension ? kValid : kRejected) << cols;
  }
  hevctest::Pps rows;
  rows.tiles = true;
  rows.rows = 5000;
  EXPECT_EQ(VerdictOf(ParseOne<HEVCHdrPPS>(Nal(hevctest::WritePps(rows)))), kRejected);
  // Many non-uniform columns whose widths the bits do not hold: more data, bounded work.
  Bits b;
  hevctest::NalHeader(b, 34);
  b.ue(0);
  b.ue(0);
  b.u(7, 0);
  b.ue(0);
  b.ue(0);
  b.se(0);
  b.u(3, 0);
  b.se(0);
  b.se(0);
  b.u(4, 0);
  b.u(1, 1);  // tiles
  b.u(1, 0);
  b.ue(1000);
  b.ue(1000);
  b.u(1, 0);
  EXPECT_EQ(VerdictOf(ParseOne<HEVCHdrPPS>(Nal(b.bytes()))), kMoreData);
}

// ------------------------------------------------------------------ slice segment header

namespace {

struct SliceFixture {
  SPSMap sps;
  PPSMap pps;
  void Add(const hevctest::Sps& s, const hevctest::Pps& p) {
    HEVCHdrSPS hs = ParseOne<HEVCHdrSPS>(Nal(hevctest::WriteSps(s)));
    HEVCHdrPPS hp = ParseOne<HEVCHdrPPS>(Nal(hevctest::WritePps(p)));
    ASSERT_TRUE(hs.IsValid());
    ASSERT_TRUE(hp.IsValid());
    sps[static_cast<uint16_t>(hs.sps_seq_parameter_set_id)] = hs;
    pps[static_cast<uint16_t>(hp.pps_pic_parameter_set_id)] = hp;
  }
  bool Parse(HEVCHdrSlice& h, const hevctest::Slice& s) {
    std::vector<uint8_t> n = Nal(hevctest::WriteSlice(s));
    return h.Parse(n.data(), static_cast<uint32_t>(n.size()), sps, pps);
  }
};

}  // namespace

TEST(HevcSlice, AddressWidth) {
  struct Case {
    uint32_t w, h, log2DiffMaxMin;
    uint32_t bits;
  } cases[] = {
      {1920, 1080, 3, 9},                   // 30 x 17 = 510 blocks of 64x64
      {512, 256, 3, 5},                     // 32 blocks
      {4096, 1024, 3, 10}, {64, 64, 3, 0},  // one block: no address bits
      {320, 240, 1, 9},                     // 20 x 15 = 300 blocks of 16x16
  };
  for (const auto& c : cases) {
    hevctest::Sps s;
    s.width = c.w;
    s.height = c.h;
    s.log2DiffMaxMinCb = c.log2DiffMaxMin;
    HEVCHdrSPS h = ParseOne<HEVCHdrSPS>(Nal(hevctest::WriteSps(s)));
    ASSERT_TRUE(h.IsValid());
    EXPECT_EQ(SliceAddressBits(h.PicSizeInCtbsY()), c.bits) << c.w << "x" << c.h;
  }
  EXPECT_EQ(SliceAddressBits(4096), 12u);
  EXPECT_EQ(SliceAddressBits(4097), 13u);
  EXPECT_EQ(SliceAddressBits(1), 0u);

  SliceFixture f;
  hevctest::Sps s;
  s.width = 1920;
  s.height = 1080;
  s.log2DiffMaxMinCb = 3;
  f.Add(s, hevctest::Pps());
  hevctest::Slice sl;
  sl.first = 0;
  sl.address = 509;
  sl.addressBits = 9;
  HEVCHdrSlice h;
  ASSERT_TRUE(f.Parse(h, sl));
  EXPECT_EQ(h.slice_segment_address, 509u);
  EXPECT_EQ(h.slice_type, 2);
}

TEST(HevcSlice, ParameterSetsMustBeKnownAndMatch) {
  SliceFixture f;
  f.Add(hevctest::Sps(), hevctest::Pps());
  HEVCHdrSlice h;
  hevctest::Slice s;
  EXPECT_TRUE(f.Parse(h, s));
  s.ppsId = 1;  // not in the map
  EXPECT_FALSE(f.Parse(h, s));
  EXPECT_FALSE(h.NeedsMoreData());
  // A picture parameter set whose sequence parameter set is missing.
  hevctest::Pps p;
  p.id = 2;
  p.spsId = 3;
  f.pps[2] = ParseOne<HEVCHdrPPS>(Nal(hevctest::WritePps(p)));
  s.ppsId = 2;
  EXPECT_FALSE(f.Parse(h, s));
  // A map entry stored under another id than its own.
  f.pps[5] = f.pps[0];
  s.ppsId = 5;
  EXPECT_FALSE(f.Parse(h, s));
  // Not a slice type.
  hevctest::Slice t;
  t.type = 23;
  EXPECT_FALSE(f.Parse(h, t));
}

TEST(HevcSlice, PictureOrderCountAndDependentSegments) {
  SliceFixture f;
  hevctest::Sps s;
  s.stRps.assign(1, hevctest::StRps());
  hevctest::Pps p;
  p.dependentSlices = 1;
  p.extraBits = 2;
  f.Add(s, p);
  HEVCHdrSlice h;
  hevctest::Slice idr;
  idr.extraBits = 2;
  idr.poc = 77;
  EXPECT_EQ(h.codedSliceType, 2u);  // fresh record
  ASSERT_TRUE(f.Parse(h, idr));
  EXPECT_EQ(h.slice_pic_order_cnt_lsb, 0u);  // IDR pictures carry none

  hevctest::Slice cra = idr;
  cra.type = 21;
  cra.sliceType = 2;
  ASSERT_TRUE(f.Parse(h, cra));
  EXPECT_EQ(h.slice_pic_order_cnt_lsb, 77u);

  hevctest::Slice trail;
  trail.type = 1;
  trail.sliceType = 1;
  trail.poc = 200;
  trail.extraBits = 2;
  ASSERT_TRUE(f.Parse(h, trail));
  EXPECT_EQ(h.slice_type, 1);
  EXPECT_EQ(h.slice_pic_order_cnt_lsb, 200u);

  hevctest::Slice dep;
  dep.type = 1;
  dep.first = 0;
  dep.dependentEnabled = 1;
  dep.dependent = 1;
  dep.address = 150;
  dep.addressBits = 9;
  ASSERT_TRUE(f.Parse(h, dep));
  EXPECT_EQ(h.dependent_slice_segment_flag, 1);
  EXPECT_EQ(h.slice_segment_address, 150u);
  EXPECT_EQ(h.slice_type, 1);                  // kept from the segment before
  EXPECT_EQ(h.slice_pic_order_cnt_lsb, 200u);  // likewise

  hevctest::Slice next = trail;
  next.first = 0;
  next.dependentEnabled = 1;
  next.addressBits = 9;
  next.address = 3;
  next.sliceType = 0;
  next.poc = 201;
  ASSERT_TRUE(f.Parse(h, next));
  EXPECT_EQ(h.dependent_slice_segment_flag, 0);
  EXPECT_EQ(h.slice_type, 0);
  EXPECT_EQ(h.codedSliceType, 0u);
}

TEST(HevcSlice, CutAfterTheHeaderAsksForMoreData) {
  SliceFixture f;
  f.Add(hevctest::Sps(), hevctest::Pps());
  std::vector<uint8_t> n = Nal(hevctest::WriteSlice(hevctest::Slice()));
  HEVCHdrSlice h;
  EXPECT_FALSE(h.Parse(n.data(), 6, f.sps, f.pps));
  EXPECT_TRUE(h.NeedsMoreData());
  // The NAL unit header itself cut short: rejected like any other non-slice.
  EXPECT_FALSE(h.Parse(n.data(), 5, f.sps, f.pps));
  EXPECT_FALSE(h.NeedsMoreData());
}

// ------------------------------------------------------------------ SEI, access unit delimiter

TEST(HevcSei, FirstMessageTypeAndSize) {
  HEVCHdrSEI h = ParseOne<HEVCHdrSEI>(Bytes({0, 0, 1, 0x4E, 0x01, 0xFF, 0x05, 0x02, 0xAA, 0xBB}));
  ASSERT_TRUE(h.IsValid());
  EXPECT_EQ(h.payloadType, 260u);
  EXPECT_EQ(h.payloadSize, 2u);
  HEVCHdrSEI suffix = ParseOne<HEVCHdrSEI>(Bytes({0, 0, 1, 0x50, 0x01, 0x05, 0x01, 0xAA}));
  ASSERT_TRUE(suffix.IsValid());
  EXPECT_EQ(suffix.nal_unit_type, 40);
  // A payload larger than the bytes left.
  EXPECT_EQ(VerdictOf(ParseOne<HEVCHdrSEI>(Bytes({0, 0, 1, 0x4E, 0x01, 0x05, 0x03, 0xAA}))),
            kMoreData);
  EXPECT_EQ(VerdictOf(ParseOne<HEVCHdrSEI>(Bytes({0, 0, 1, 0x46, 0x01, 0x05, 0x01, 0xAA}))),
            kRejected);
}

TEST(HevcAud, PictureType) {
  HEVCHdrAUD h = ParseOne<HEVCHdrAUD>(Bytes({0, 0, 0, 1, 0x46, 0x01, 0x50}));
  ASSERT_TRUE(h.IsValid());
  EXPECT_EQ(h.pic_type, 2);
  EXPECT_EQ(VerdictOf(ParseOne<HEVCHdrAUD>(Bytes({0, 0, 0, 1, 0x46, 0x01}))), kMoreData);
}

// The bit reader hands out zero bits for the emulation-prevention bytes it dropped once it
// has loaded the last byte; a sequence parameter set cut off by the end of the buffer must
// still ask for more data instead of parsing from those zeros.
TEST(HevcSps, CutAtAnyByteNeverParsesFromZeroFill) {
  hevctest::Sps s;
  s.scalingEnabled = true;
  s.scalingData = true;
  s.vui = true;
  s.aspect = true;
  s.colour = true;
  s.vuiTiming = true;
  s.restriction = true;
  std::vector<uint8_t> full = Nal(hevctest::WriteSps(s));
  HEVCHdrSPS whole = ParseOne<HEVCHdrSPS>(full);
  ASSERT_TRUE(whole.IsValid());
  int dropped = 0;
  for (size_t i = 2; i < full.size(); ++i)
    dropped += full[i] == 3 && full[i - 1] == 0 && full[i - 2] == 0;
  ASSERT_GT(dropped, 0);  // the case needs emulation-prevention bytes
  for (size_t n = 6; n < full.size(); ++n) {
    HEVCHdrSPS h = ParseOne<HEVCHdrSPS>(std::vector<uint8_t>(full.begin(), full.begin() + n));
    if (!h.IsValid()) {
      EXPECT_TRUE(h.NeedsMoreData()) << n;
      continue;
    }
    EXPECT_EQ(h.video_format, whole.video_format) << n;
    EXPECT_EQ(h.matrix_coeffs, whole.matrix_coeffs) << n;
    EXPECT_EQ(h.log2_max_mv_length_vertical, whole.log2_max_mv_length_vertical) << n;
  }
}
