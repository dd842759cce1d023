// Files of our own Matroska write module for the reader tests.
#include "tests/matroska/reader/own_writer_util.h"

#include <algorithm>
#include <cstring>

#include "framework/l2_api.h"
#include "framework/query_ids.h"
#include "matroska/writer/mkv_lace.h"
#include "matroska/writer/mkv_writer.h"

namespace mkvreadtest {

// Loads H.264 and AC-3 elementary streams into frame lists, then writes such frames to a Matroska
// file through layer 2. LoadOwnFrames yields the avcC, sample rate and channel count that
// WriteOwnMkv needs to describe the tracks. The writer adds streams, sets the optional properties,
// initialises container and title, runs the write loop and closes.
bool LoadOwnFrames(const std::string& video, const std::string& audio,
                   std::vector<mkvtest::Frame>* vf, std::vector<mkvtest::Frame>* af,
                   std::vector<uint8_t>* avcc, uint32_t* rate, uint32_t* channels,
                   std::string* error) {
  if (!mkvtest::LoadH264(video, 25, vf, avcc, error)) return false;
  if (!mkvtest::LoadAc3(audio, af, rate, channels, error)) return false;
  int64_t videoEnd = 0;
  // The latest end is taken over all frames, because the last frame in the list need not be the
  // one that ends last.
  for (const mkvtest::Frame& f : *vf) videoEnd = std::max(videoEnd, f.time + f.duration);
  // Audio must end at least 3000000 time units before the video. With a video end of 10000000, a
  // frame ending at 7000000 stays and one ending at 7000001 goes. Audio may end up empty.
  while (!af->empty() && af->back().time + af->back().duration > videoEnd - 3000000)
    af->pop_back();
  return true;
}

std::string WriteOwnMkv(const std::string& out, std::vector<mkvtest::Stream>* streams,
                        const std::vector<uint8_t>& avcc, uint32_t rate, uint32_t channels,
                        uint32_t laceMode, bool advancedIndex, bool trickTrack) {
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
  // Records travel by pointer with their size; the cast only drops const for the untyped field.
  p.value.ptr = const_cast<uint8_t*>(avcc.data());
  if (L2SetInfo(h, VEK_QID_VIDEO_CODEC_PRIVATE_DATA, &p, 0, 0) != QUOR_OK) return "avcC";
  if (trickTrack) {
    MkvTrackVitals master{};
    std::memset(master.segmentUid, 0x5A, sizeof master.segmentUid);
    master.trackUid = 4242;
    L1QueryValue q{VEK_QID_TYPE_RECORD, sizeof(master), {}};
    q.value.ptr = &master;
    if (L2SetInfo(h, VEK_QID_MASTERTRACK, &q, 0, 0) != QUOR_OK) return "master track";
  }
  // The audio format follows from a second stream being present, not from rate or channels.
  if (streams->size() > 1) {
    L1AudioFormat a{};
    a.recordType = L1_AUDIO_FORMAT_TYPE;
    a.formatTag = WAVE_FORMAT_TAG_AC3;
    a.channels = static_cast<uint16_t>(channels);
    a.sampleRate = rate;
    a.blockAlign = 1536;
    if ((r = L2AddStream(h, L1_BLOCK_AUDIO, &a)) != QUOR_OK) return "audio " + std::to_string(r);
  }
  if (laceMode) {
    MkvLaceInfo lace{laceMode, 6};
    L1QueryValue q{VEK_QID_TYPE_RECORD, sizeof(lace), {}};
    q.value.ptr = &lace;
    if (L2SetInfo(h, VEK_QID_LACEINFO, &q, 0, 0) != QUOR_OK) return "lace";
  }
  if (advancedIndex) {
    L1QueryValue q{};
    // This flag sits in the value itself, unlike the records above, which are passed by pointer.
    q.value.u8 = 1;
    if (L2SetInfo(h, VEK_QID_MKV_SET_WRITE_HIERARCHICAL_INDEX, &q, 0, 0) != QUOR_OK)
      return "hierarchical index";
  }
  if (L2InitContainer(h) != QUOR_OK || L2InitTitle(h) != QUOR_OK) return "init";
  // The loop reports failure as text, so an empty string means success.
  const std::string loop = mkvtest::RunWriteLoop(h, streams);
  if (!loop.empty()) return loop;
  if (L2FinishTitle(h) != QUOR_OK || L2CloseContainer(h) != QUOR_OK) return "finish";
  return "";
}

}  // namespace mkvreadtest
