// Picture and frame boundaries and picture order counts: over x264 streams they give
// ffprobe's frame count and presentation order; hand-made slice sequences pin the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "spl/h264/h264_slices_state.h"
#include "tests/spl/h264/h264_test_util.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

using SPL_H264::H264HdrSeqParSet;
using SPL_H264::H264HdrSlice;
using SPL_H264::H264StateSlices;

// Feeds slices to H264StateSlices and checks where it starts pictures and frames and which order
// count it computes. Over recorded streams, one Frame is kept for each new frame; sorting by
// period and order count must give the presentation order ffprobe reports as decode indices. The
// hand-made cases skip parsing: Sps and Slice fill in just the fields the rules depend on. The
// state compares a slice with what came before it, so the order of Update calls is part of each
// case, and the flags and counts must be read before the next call.
struct Frame {
  size_t decodeIndex;
  int period;  // counts IDR pictures: order counts restart there
  int32_t poc;
};

class H264Pictures : public ::testing::TestWithParam<const char*> {};

TEST_P(H264Pictures, FrameCountAndPresentationOrderMatchFfprobe) {
  VEK_REQUIRE_FIXTURE(path, GetParam());
  if (!vektest::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
  std::vector<h264test::Unit> units = h264test::Scan(vektest::ReadFile(path));
  // Sets are stored by id as they arrive, so a later one with the same id replaces the earlier for
  // the slices after it.
  std::map<uint32_t, H264HdrSeqParSet> spsById;
  std::map<uint32_t, uint32_t> ppsToSps;
  H264StateSlices state;
  std::vector<Frame> frames;
  int period = -1;
  for (const auto& u : units) {
    if (u.sps) spsById[u.sps->seq_parameter_set_id] = *u.sps;
    if (u.pps) ppsToSps[u.pps->pic_parameter_set_id] = u.pps->seq_parameter_set_id;
    // Slices with any other view_id are left out, so they cannot start frames that are not counted
    // here.
    if (!u.slice || u.slice->view_id != 0xFFFF) continue;
    // A slice names its picture set, which names the sequence set; at() throws if either has not
    // been seen.
    const H264HdrSeqParSet& sps = spsById.at(ppsToSps.at(u.slice->pic_parameter_set_id));
    state.Update(*u.slice, sps);
    // Further slices and the second field of a frame still update the state but add no entry.
    if (!state.IsNewFrame()) continue;
    // Raised before the frame is stored, so the IDR picture opens the new period; the first one
    // gets period 0.
    if (u.slice->IsIDR()) ++period;
    frames.push_back({frames.size(), period, state.GetPOC()});
  }

  // Packets come in decode order, frames in presentation order; a frame names its packet
  // by byte position.
  nlohmann::json probe =
      vektest::Ffprobe(path, {"-show_packets", "-show_frames"}, {"-select_streams", "v"});
  std::map<int64_t, size_t> packetIndex;  // byte position -> decode index
  std::vector<size_t> want;
  for (const auto& x : probe["packets_and_frames"]) {
    if (x.value("type", "") == "packet") {
      int64_t pos = std::stoll(x.value("pos", "-1"));
      // The size before the insertion is the decode index, 0 for the first packet.
      size_t k = packetIndex.size();
      packetIndex[pos] = k;
    } else if (x.value("type", "") == "frame") {
      int64_t pos = std::stoll(x.value("pkt_pos", "-1"));
      // Without this check the lookup below would insert an unknown position with index 0 and hide
      // the mismatch.
      ASSERT_TRUE(packetIndex.count(pos)) << "frame at " << pos;
      want.push_back(packetIndex[pos]);
    }
  }
  ASSERT_EQ(frames.size(), packetIndex.size()) << "frame count";
  ASSERT_EQ(frames.size(), want.size()) << "frame count";

  std::vector<Frame> order = frames;
  std::stable_sort(order.begin(), order.end(), [](const Frame& a, const Frame& b) {
    // The period comes first because order counts restart: count 8 of period 0 is shown before
    // count 0 of period 1.
    return std::tie(a.period, a.poc) < std::tie(b.period, b.poc);
  });
  std::vector<size_t> got;
  for (const auto& f : order) got.push_back(f.decodeIndex);
  EXPECT_EQ(want, got);
}

INSTANTIATE_TEST_SUITE_P(
    X264, H264Pictures,
    ::testing::Values("h264-baseline-aud-320x240-25p.h264", "h264-high-320x240-25p.h264",
                      "h264-high10-320x240-25p.h264", "h264-mbaff-tff-720x576-25i.h264",
                      "h264-nalhrd-aud-720x576-25p.h264", "h264-pulldown32-720x480-23.976p.h264",
                      "h264-opengop-320x240-25p.h264", "h264-slices4-320x240-25p.h264"));

// ----------------------------------------------------------------------------------------
// Hand-made slice sequences.

H264HdrSeqParSet Sps(uint8_t pocType, uint32_t log2LsbMinus4 = 0, uint8_t frameMbsOnly = 1) {
  H264HdrSeqParSet s;
  // Nothing is parsed here, so the set is marked valid by hand; Update ignores an invalid one.
  s.valid = 1;
  s.pic_order_cnt_type = pocType;
  s.log2_max_pic_order_cnt_lsb_minus4 = log2LsbMinus4;
  // Zero means 4 bits, so frame numbers wrap at 16.
  s.log2_max_frame_num_minus4 = 0;
  s.frame_mbs_only_flag = frameMbsOnly;
  return s;
}

H264HdrSlice Slice(uint8_t type, uint8_t refIdc, uint32_t frameNum, uint32_t lsb = 0,
                   uint8_t field = 0, uint8_t bottom = 0) {
  // The other fields keep their defaults; cases that need first_mb_in_slice or idr_pic_id set them
  // afterwards.
  H264HdrSlice s;
  s.valid = 1;
  s.nal_unit_type = type;
  s.nal_ref_idc = refIdc;
  s.frame_num = frameNum;
  s.pic_order_cnt_lsb = lsb;
  s.field_pic_flag = field;
  s.bottom_field_flag = bottom;
  s.delta_pic_order_cnt_bottom = 0;
  return s;
}

TEST(H264StateSlices, FirstSliceAndSlicesOfOneFrame) {
  H264StateSlices st;
  auto sps = Sps(0);
  st.Update(Slice(5, 3, 0, 0), sps);
  EXPECT_EQ(st.IsNewPicture(), 1);
  EXPECT_EQ(st.IsNewFrame(), 1);
  H264HdrSlice second = Slice(5, 3, 0, 0);
  second.first_mb_in_slice = 40;
  st.Update(second, sps);
  EXPECT_EQ(st.IsNewPicture(), 0);
  EXPECT_EQ(st.IsNewFrame(), 0);
  EXPECT_EQ(st.GetPOC(), 0);
}

TEST(H264StateSlices, FieldPairsMakeOneFrame) {
  H264StateSlices st;
  auto sps = Sps(0, 0, 0);
  st.Update(Slice(1, 2, 3, 4, 1, 0), sps);  // top
  EXPECT_EQ(st.IsNewPicture(), 1);
  EXPECT_EQ(st.IsNewFrame(), 1);
  st.Update(Slice(1, 2, 3, 5, 1, 1), sps);  // bottom, same frame_num
  EXPECT_EQ(st.IsNewPicture(), 1);
  EXPECT_EQ(st.IsNewFrame(), 0);
  st.Update(Slice(1, 2, 3, 6, 1, 0), sps);  // a third field with that frame_num
  // The pair is already complete, so the same frame number cannot join a third field to it.
  EXPECT_EQ(st.IsNewFrame(), 1);
}

TEST(H264StateSlices, IdrFieldAfterNonIdrWithSameFrameNumStartsAFrame) {
  H264StateSlices st;
  auto sps = Sps(0, 0, 0);
  st.Update(Slice(1, 2, 0, 4, 1, 0), sps);
  // The parity and frame number would make a pair, but an IDR field cannot complete a frame begun
  // by a non-IDR one.
  st.Update(Slice(5, 3, 0, 0, 1, 1), sps);
  EXPECT_EQ(st.IsNewFrame(), 1);
}

TEST(H264StateSlices, PocType0WrapsAtMaxLsb) {
  H264StateSlices st;
  auto sps = Sps(0, 0);  // MaxPicOrderCntLsb 16
  const std::vector<std::tuple<uint8_t, uint32_t, uint32_t, int32_t, int32_t>> steps = {
      // nal type, frame_num, lsb, expected msb, expected count
      {5, 0, 0, 0, 0},
      {1, 1, 6, 0, 6},
      {1, 2, 12, 0, 12},
      {1, 3, 2, 16, 18},
      {1, 4, 14, 0, 14}};
  // From 12 to 2 the count drops by 10, at least half of 16, so the high part rises to 16 and the
  // result is 18. From 2 to 14 it rises by 12, more than half, so the high part falls back to 0.
  for (const auto& [type, fn, lsb, msb, count] : steps) {
    st.Update(Slice(type, 2, fn, lsb), sps);
    EXPECT_EQ(st.PicOrderCntMsb, msb) << "lsb " << lsb;
    EXPECT_EQ(st.GetPOC(), count) << "lsb " << lsb;
  }
}

TEST(H264StateSlices, PocType2CountsFrameNumbers) {
  H264StateSlices st;
  auto sps = Sps(2);  // MaxFrameNum 16
  st.Update(Slice(5, 3, 0), sps);
  EXPECT_EQ(st.GetPOC(), 0);
  st.Update(Slice(1, 2, 1), sps);
  EXPECT_EQ(st.GetPOC(), 2);
  st.Update(Slice(1, 0, 2), sps);
  // A reference picture counts 2 * frame_num; a non-reference one is one less, 2 * 2 - 1 = 3.
  EXPECT_EQ(st.GetPOC(), 3);
  // Walks up to 15 so that the next 0 is a wrap: the offset becomes 16 and the count 2 * (16 + 0)
  // = 32.
  for (uint32_t fn = 2; fn < 16; ++fn) st.Update(Slice(1, 2, fn), sps);
  st.Update(Slice(1, 2, 0), sps);  // frame_num wrapped
  EXPECT_EQ(st.FrameNumOffset, 16);
  EXPECT_EQ(st.GetPOC(), 32);
}

TEST(H264StateSlices, PocType1SumsTheCycle) {
  H264StateSlices st;
  auto sps = Sps(1);
  sps.num_ref_frames_in_pic_order_cnt_cycle = 2;
  sps.offset_for_ref_frame[0] = 2;
  sps.offset_for_ref_frame[1] = 4;
  sps.offset_for_non_ref_pic = -1;
  st.Update(Slice(5, 3, 0), sps);
  EXPECT_EQ(st.GetPOC(), 0);
  st.Update(Slice(1, 2, 1), sps);  // absFrameNum 1: cycle 0, entry 0
  EXPECT_EQ(st.GetPOC(), 2);
  st.Update(Slice(1, 2, 2), sps);  // absFrameNum 2: entries 0 and 1
  EXPECT_EQ(st.GetPOC(), 6);
  st.Update(Slice(1, 0, 3), sps);  // non-reference: absFrameNum 2, plus the offset
  // A non-reference picture uses the frame number less one, 3 - 1 = 2, so the sum is 2 + 4, and
  // the offset of -1 gives 5.
  EXPECT_EQ(st.GetPOC(), 5);
}

TEST(H264StateSlices, PocType1WithTheLongestCycleStaysInBounds) {
  H264StateSlices st;
  auto sps = Sps(1);
  sps.num_ref_frames_in_pic_order_cnt_cycle = 255;
  for (int i = 0; i < 255; ++i) sps.offset_for_ref_frame[i] = 0x7FFFFFFF;
  st.Update(Slice(5, 3, 0), sps);
  st.Update(Slice(1, 2, 15), sps);
  // Frame number 3 after 15 adds an offset of 16, so 19 entries of the largest 32-bit value are
  // summed. Only the picture flag is checked, since no particular count is expected.
  st.Update(Slice(1, 2, 3), sps);  // wrap; the sums wrap instead of overflowing
  EXPECT_EQ(st.IsNewPicture(), 1);
}

TEST(H264StateSlices, IdrPicturesAreTellApartByIdrPicId) {
  H264StateSlices st;
  auto sps = Sps(0);
  H264HdrSlice a = Slice(5, 3, 0, 0);
  a.idr_pic_id = 0;
  // The two slices differ in idr_pic_id alone, so nothing else can explain the new picture.
  H264HdrSlice b = a;
  b.idr_pic_id = 1;
  st.Update(a, sps);
  st.Update(b, sps);
  EXPECT_EQ(st.IsNewPicture(), 1);
  st.Update(b, sps);
  EXPECT_EQ(st.IsNewPicture(), 0);
}

TEST(H264StateSlices, InvalidSpsChangesNothing) {
  H264StateSlices st;
  auto sps = Sps(0);
  st.Update(Slice(5, 3, 0, 0), sps);
  // The repeated slice brings the flag down to 0; otherwise the check after the invalid set could
  // not tell an ignored call from a new picture.
  st.Update(Slice(5, 3, 0, 0), sps);
  ASSERT_EQ(st.IsNewPicture(), 0);
  H264HdrSeqParSet bad;
  // This slice has another type, frame number and order count, so it would start a picture if it
  // were processed.
  st.Update(Slice(1, 2, 1, 4), bad);
  EXPECT_EQ(st.IsNewPicture(), 0);
  EXPECT_EQ(st.GetPOC(), 0);
  st.Reset();
  // After Reset the state reports a new picture again and has forgotten the previous slice.
  EXPECT_EQ(st.IsNewPicture(), 1);
  EXPECT_FALSE(st.prevSlice.IsValid());
}

}  // namespace
