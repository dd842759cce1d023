// Round trip: access units written by our Matroska write module through layer 2 come back from
// our reader exactly (payload, time, key flag), with and without lacing of the audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/l2_api.h"
#include "framework/query_ids.h"
#include "matroska/writer/mkv_lace.h"
#include "tests/matroska/reader/block_read_util.h"
#include "tests/matroska/writer/mkv_test_util.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

using mkvtest::Frame;
using mkvtest::Stream;

std::string Write(const std::string& out, std::vector<Stream>* streams,
                  const std::vector<uint8_t>& avcc, uint32_t rate, uint32_t channels,
                  uint32_t laceMode) {
  if (L2Init(nullptr) != QUOR_OK) return "L2Init";
  L2Container* h = nullptr;
  QuorError r = L2CreateContainer(&h, L1_MODULE_MKV_WRITE, out.c_str(), nullptr);
  if (r != QUOR_OK) return "create " + std::to_string(r);
  if (L2AddTitle(h) != QUOR_OK || L2SetTitle(h, 0) != QUOR_OK) return "title";
  L1VideoFormat v{};
  v.recordType = L1_VIDEO_FORMAT_TYPE;
  v.rate = 25;
  v.scale = 1;
  v.width = 320;
  v.height = 240;
  v.bitsPerPixel = 24;
  v.compressionFourCC = FOURCC_H264;
  if ((r = L2AddStream(h, L1_BLOCK_VIDEO, &v)) != QUOR_OK) return "video " + std::to_string(r);
  L1QueryValue p{VEK_QID_TYPE_RECORD, static_cast<uint32_t>(avcc.size()), {}};
  p.value.ptr = const_cast<uint8_t*>(avcc.data());
  if (L2SetInfo(h, VEK_QID_VIDEO_CODEC_PRIVATE_DATA, &p, 0, 0) != QUOR_OK) return "avcC";
  L1AudioFormat a{};
  a.recordType = L1_AUDIO_FORMAT_TYPE;
  a.formatTag = WAVE_FORMAT_TAG_AC3;
  a.channels = static_cast<uint16_t>(channels);
  a.sampleRate = rate;
  a.blockAlign = 1536;
  if ((r = L2AddStream(h, L1_BLOCK_AUDIO, &a)) != QUOR_OK) return "audio " + std::to_string(r);
  if (laceMode) {
    MkvLaceInfo lace{laceMode, 6};
    L1QueryValue q{VEK_QID_TYPE_RECORD, sizeof(lace), {}};
    q.value.ptr = &lace;
    if (L2SetInfo(h, VEK_QID_LACEINFO, &q, 0, 0) != QUOR_OK) return "lace";
  }
  if (L2InitContainer(h) != QUOR_OK || L2InitTitle(h) != QUOR_OK) return "init";
  const std::string loop = mkvtest::RunWriteLoop(h, streams);
  if (!loop.empty()) return loop;
  if (L2FinishTitle(h) != QUOR_OK || L2CloseContainer(h) != QUOR_OK) return "finish";
  return "";
}

TEST(RoundTrip, OwnWriterAccessUnitsComeBack) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(audio, "ac3-stereo-48k-192k.ac3");
  std::vector<Frame> vf, af;
  std::vector<uint8_t> avcc;
  uint32_t rate = 0, channels = 0;
  std::string error;
  ASSERT_TRUE(mkvtest::LoadH264(video, 25, &vf, &avcc, &error)) << error;
  ASSERT_TRUE(mkvtest::LoadAc3(audio, &af, &rate, &channels, &error)) << error;
  // Audio inside the video's span, so that layer 2 takes all of it.
  int64_t videoEnd = 0;
  for (const Frame& f : vf) videoEnd = std::max(videoEnd, f.time + f.duration);
  while (!af.empty() && af.back().time + af.back().duration > videoEnd - 3000000) af.pop_back();
  for (uint32_t lace : {uint32_t{MKV_LACING_NONE}, uint32_t{MKV_LACING_XIPH},
                        uint32_t{MKV_LACING_EBML}, uint32_t{MKV_LACING_FIXED}}) {
    SCOPED_TRACE("lacing " + std::to_string(lace));
    std::vector<Stream> streams(2);
    streams[0].kind = L1_BLOCK_VIDEO;
    streams[0].frames = vf;
    streams[1].kind = L1_BLOCK_AUDIO;
    streams[1].frames = af;
    const std::string out = vektest::ScratchDir() + "/own.mkv";
    ASSERT_EQ(Write(out, &streams, avcc, rate, channels, lace), "");
    int32_t end = 0;
    const auto blocks = mkvreadtest::ReadAllBlocks(out, {}, &end, &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(end, QUOR_ERR_OUT_OF_RANGE);
    std::vector<const mkvreadtest::ReadBlock*> got[3];
    for (const auto& b : blocks) got[b.type].push_back(&b);
    const std::vector<Frame>* want[3] = {nullptr, &af, &vf};
    for (int type = 1; type <= 2; ++type) {
      SCOPED_TRACE(type == 2 ? "video" : "audio");
      ASSERT_EQ(got[type].size(), want[type]->size());
      for (size_t i = 0; i < got[type].size(); ++i) {
        const Frame& f = (*want[type])[i];
        const mkvreadtest::ReadBlock& b = *got[type][i];
        ASSERT_EQ(b.data, f.data) << i;
        // The file keeps milliseconds.
        EXPECT_EQ(b.time, f.time / 10000 * 10000) << i;
        if (type == 2) EXPECT_EQ(b.key, f.key) << i;
      }
    }
  }
}

}  // namespace
