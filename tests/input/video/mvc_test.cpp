// Two-view H.264 (MVC): the view splitter's position map and runs, and two-view input
// through a parser manager, which carries the stream as its base view without stalling.
#include <gtest/gtest.h>

#include <vector>

#include "input/manager/mvc_splitter.h"
#include "tests/input/input_test_util.h"
#include "tests/spl/h264/h264_builders.h"

using namespace vektest;
using h264test::Bits;
using h264test::Cat;
using h264test::Nal;
using Bytes = std::vector<uint8_t>;

namespace {

template <class H>
void Send(MVCViewSplitter& s, uint64_t pos, H* header) {
  SPL::StreamState<uint32_t> src;
  SPL::BaseEventParser<H> e;
  e.Set(pos, nullptr, 0, 0, 0);
  e.header = header;
  src.Subscribe(&s);
  src.Publish(&e, 0);
}

TEST(MVCViewSplitter, ParameterSetsTakeTheViewOfTheirSlices) {
  Recorder rec;
  CParserManager owner(kRingSizeVideo, kRingReserve, nullptr, Settings(10), kAUQueueCapacity);
  Bytes bytes(900);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13);
  vek_block_info b = Block(900);
  ASSERT_EQ(owner.PushInputData(&b, bytes.data()), 900);
  ASSERT_EQ(owner.ReleaseBytes(100), 100u);
  MVCViewSplitter s(&owner);
  s.Subscribe(&rec);
  SPL_H264::H264HdrPrefix prefix;
  prefix.view_id = 0;
  Send(s, 100, &prefix);
  SPL_H264::H264HdrSlice base;
  base.view_id = 0xFFFF;
  base.pic_parameter_set_id = 0;
  Send(s, 110, &base);
  SPL_H264::H264HdrSubSetSeqParSet subset;
  subset.seq_parameter_set_id = 1;
  Send(s, 500, &subset);
  SPL_H264::H264HdrPictParSet pps;
  pps.pic_parameter_set_id = 1;
  pps.seq_parameter_set_id = 1;
  Send(s, 520, &pps);
  SPL_H264::H264HdrSlice second;
  second.view_id = 1;
  second.pic_parameter_set_id = 1;
  Send(s, 540, &second);
  ASSERT_EQ(s.GetPositions().size(), 4u);
  init_struct init;
  init.stream_type = 10;
  Send(s, 0, &init);
  // The description goes on unchanged.
  ASSERT_EQ(rec.inits.size(), 1u);
  EXPECT_EQ(rec.inits[0].stream_type, 10);
  ASSERT_EQ(s.GetViews().size(), 2u);
  au_struct au;
  au.position = 100;
  au.size = 700;
  au.payload_size = 700;
  au.pts = 900;
  Send(s, 0, &au);
  EXPECT_TRUE(s.GetPositions().empty());
  EXPECT_TRUE(rec.aus.empty());
  const auto& views = s.GetViews();
  EXPECT_EQ(views.at(0).bytes, 400u);
  EXPECT_EQ(views.at(1).bytes, 300u);
  Bytes v0(400), v1(300);
  ASSERT_EQ(views.at(0).manager->CopyAt(v0.data(), 400, 0), 0u);
  ASSERT_EQ(views.at(1).manager->CopyAt(v1.data(), 300, 0), 0u);
  EXPECT_EQ(v0, Bytes(bytes.begin() + 100, bytes.begin() + 500));
  EXPECT_EQ(v1, Bytes(bytes.begin() + 500, bytes.begin() + 800));
  // The owner's bytes and its queued unit are used up.
  EXPECT_EQ(owner.Count(), 0);
}

// NAL unit header extension of MVC (prefix units and coded slice extensions).
Bytes MvcNal(uint8_t type, uint32_t view, bool idr, const Bytes& rbsp) {
  Bits ext;
  ext.u(1, 0).u(1, idr ? 0 : 1).u(6, 0).u(10, view).u(3, 0).u(1, idr).u(1, 1).u(1, 1);
  Bytes body = ext.bytes();
  body.insert(body.end(), rbsp.begin(), rbsp.end());
  return Nal(3, type, body);
}

Bytes IdrSlice(uint32_t pps, uint32_t idr, uint32_t lsb, size_t payload) {
  Bits b;
  b.ue(0).ue(7).ue(pps).u(4, 0).ue(idr).u(6, lsb).u(1, 0).u(1, 0).se(0).ue(0).se(0).se(0);
  for (size_t i = 0; i < payload; ++i) b.u(8, 0xA5);
  b.trailing();
  return b.bytes();
}

// A two-view stream larger than a view ring goes through as the base view: one description,
// one access unit per picture, every byte copied out once and in order.
TEST(MVCInput, TwoViewStreamIsCarriedAsItsBaseView) {
  h264test::SpsOpts so;
  so.profile = 100;
  h264test::SpsOpts sub;
  sub.type = 15;
  sub.profile = 118;
  sub.id = 1;
  h264test::PpsOpts p1;
  p1.id = 1;
  p1.spsId = 1;
  Bytes bytes = Cat({h264test::MakeSps(so), h264test::MakeSps(sub), h264test::MakePps({}),
                     h264test::MakePps(p1)});
  const int pictures = 160;
  std::vector<size_t> starts;
  for (int i = 0; i < pictures; ++i) {
    starts.push_back(bytes.size());
    const Bytes base = Nal(3, 5, IdrSlice(0, i % 2, (i * 2) % 64, 40000));
    const Bytes second = MvcNal(20, 1, true, IdrSlice(1, i % 2, (i * 2) % 64, 30000));
    bytes = Cat({bytes, MvcNal(14, 0, true, {}), base, second});
  }
  bytes.insert(bytes.end(), 16, 0);
  PumpOptions opt;
  opt.hint = kDetectVideo;
  opt.ring_size = kRingSizeVideo;
  opt.pieces = {65536, 4096};
  opt.at_end = [](CParserManager& m) { EXPECT_EQ(m.IsMVC(), 1u); };
  auto r = Pump(bytes, opt);
  ASSERT_FALSE(r->stalled);
  ASSERT_EQ(r->rec.inits.size(), 1u);
  EXPECT_EQ(r->rec.inits[0].stream_type, 10);
  ASSERT_EQ(r->rec.aus.size(), static_cast<size_t>(pictures));
  for (int i = 1; i < pictures; ++i) {
    // Each unit starts with its picture's prefix unit (start code included).
    EXPECT_EQ(r->rec.aus[static_cast<size_t>(i)].position, starts[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(r->rec.aus[static_cast<size_t>(i)].picture_type, 1) << i;
  }
  EXPECT_EQ(r->copied, bytes);
}

}  // namespace
