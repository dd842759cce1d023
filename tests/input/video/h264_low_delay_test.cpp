// The low-delay H.264 consumer: each access unit published at once, in decode order, as a
// final unit with its codec fields and no position or size; codec events kept to itself.
#include <gtest/gtest.h>

#include <vector>

#include "input/consumers/consumer_h264.h"
#include "input/manager/setup_video.h"
#include "tests/input/input_test_util.h"
#include "tests/spl/h264/h264_builders.h"

using namespace vektest;
using Bytes = std::vector<uint8_t>;

namespace {

struct States : SPL::BaseNotify {
  void OnNotify(SPL::StreamStateHelper* s) override {
    auto* st = dynamic_cast<SPL::StreamState<E_GenericParserState>*>(s);
    states.push_back(st->GetState());
    if (auto* a = dynamic_cast<SPL::BaseEventParser<au_struct>*>(st->GetEvent())) {
      aus.push_back(*a->header);
    }
  }
  std::vector<uint32_t> states;
  std::vector<au_struct> aus;
};

Bytes Slice(uint32_t sliceType, uint32_t frameNum, uint32_t lsb, uint8_t nalType) {
  h264test::Bits b;
  b.ue(0).ue(sliceType).ue(0).u(4, frameNum);
  if (nalType == 5) b.ue(frameNum);
  b.u(6, lsb);
  if (sliceType % 5 == 1) b.u(1, 1);  // direct_spatial_mv_pred_flag
  if (sliceType % 5 != 2) b.u(1, 0);  // num_ref_idx_active_override_flag
  if (sliceType % 5 != 2) b.u(1, 0);  // ref_pic_list_modification_flag_l0
  if (sliceType % 5 == 1) b.u(1, 0);  // ref_pic_list_modification_flag_l1
  if (nalType == 5) {
    b.u(1, 0).u(1, 0);
  } else {
    b.u(1, 0);  // adaptive_ref_pic_marking_mode_flag
  }
  b.se(0).ue(0).se(0).se(0);
  for (int i = 0; i < 200; ++i) b.u(8, 0x5A);
  b.trailing();
  return h264test::Nal(nalType == 5 ? 3 : 2, nalType, b.bytes());
}

TEST(H264LowDelay, EachUnitAtOnceWithoutPositionOrSize) {
  Bytes bytes = h264test::Cat({h264test::MakeSps({}), h264test::MakePps({})});
  bytes = h264test::Cat(
      {bytes, Slice(7, 0, 0, 5), Slice(5, 1, 2, 1), Slice(5, 2, 4, 1), Slice(3, 3, 6, 1)});
  bytes.insert(bytes.end(), 16, 0);
  Recorder rec;
  struct LowDelay : CParserManager {
    using CParserManager::CParserManager;
    void Set() { lowDelay = 1; }
  } m(kRingSizeVideo, kRingReserve, &rec, Settings(), kAUQueueCapacity);
  m.Set();
  vek_block_info b = Block(static_cast<int32_t>(bytes.size()));
  ASSERT_EQ(m.PushInputData(&b, bytes.data()), static_cast<int32_t>(bytes.size()));
  ASSERT_EQ(m.Initialize(kDetectVideo), 0u);
  auto* c = dynamic_cast<CEventConsumerH264_LD*>(m.GetConsumer());
  ASSERT_NE(c, nullptr);
  States st;
  c->Subscribe(&st);
  ASSERT_EQ(m.ProcessInput(0), 0u);
  // Published as each next picture begins, in decode order, with nothing reordered.
  ASSERT_EQ(st.aus.size(), 3u);
  for (uint32_t s : st.states) EXPECT_EQ(s, GenericParserState_FinalAU);
  EXPECT_EQ(st.aus[0].picture_type, 1);
  EXPECT_EQ(st.aus[1].picture_type, 2);
  EXPECT_EQ(st.aus[2].picture_type, 2);
  for (const au_struct& au : st.aus) {
    EXPECT_EQ(au.size, 0u);
    EXPECT_EQ(au.position, 0u);
    EXPECT_EQ(au.dts, au.pts);
  }
  // The parse point stays where it was: low-delay callers move it themselves.
  EXPECT_EQ(m.GetProcessedPosition(), 0u);
}

}  // namespace
