// Drives a video set-up, its processor and consumer as the parser manager does: the set-up on
// the first bytes, the description published, then every pushed piece offered from the
// parse point on, and the last access unit closed at the end of all bytes. Collects what
// the consumer publishes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "input/au_queue.h"
#include "input/consumers/consumer_video_timing.h"
#include "input/manager/setup_video.h"
#include "input/input_records.h"
#include "spl/base/spl_notify.h"
#include "tests/support/tools.h"

namespace vektest {

struct VideoCollector : SPL::BaseNotify {
  void OnNotify(SPL::StreamStateHelper* s) override {
    SPL::BaseEvent* e = s->GetEvent();
    if (auto* a = dynamic_cast<SPL::BaseEventParser<au_struct>*>(e)) {
      aus.push_back(*a->header);
    } else if (auto* i = dynamic_cast<SPL::BaseEventParser<init_struct>*>(e)) {
      inits.push_back(*i->header);
    } else if (auto* b = dynamic_cast<SPL::BaseEventParser<bitrate_change_struct>*>(e)) {
      bitrates.push_back(b->header->bitrate);
    } else {
      ++codecEvents;
    }
  }
  std::vector<au_struct> aus;
  std::vector<init_struct> inits;
  std::vector<uint32_t> bitrates;
  size_t codecEvents = 0;
};

enum class VideoCodec { kH264, kHEVC, kMPEG4, kMPEGVideo, kVC1 };

class VideoRun {
 public:
  VideoRun() : queue(QueueCreate<TimestampEntry>(1000)) {}
  ~VideoRun() {
    delete processor;
    delete consumer;
    QueueDestroy(queue);
  }

  VideoSetupTarget Target() {
    return {&processor, &consumer, &description, &headers, queue, &collector, hostFrameDuration, 0};
  }
  uint32_t SetUp(VideoCodec codec, const uint8_t* data, size_t size) {
    description.Clear();
    VideoSetupTarget t = Target();
    const int32_t n = static_cast<int32_t>(size);
    switch (codec) {
      case VideoCodec::kH264:
        return setups.CreateH264(t, data, n);
      case VideoCodec::kHEVC:
        return setups.CreateHEVC(t, data, n);
      case VideoCodec::kMPEG4:
        return setups.CreateMPEG4(t, data, n);
      case VideoCodec::kMPEGVideo:
        return setups.CreateMPEGVideo(t, data, n);
      case VideoCodec::kVC1:
        return setups.CreateVC1(t, data, n);
    }
    return 1;
  }
  // The whole run: set-up on the first `probe` bytes, then the bytes in pieces.
  bool Run(VideoCodec codec, const std::vector<uint8_t>& bytes, size_t piece = 1 << 16,
           size_t probe = 1 << 20) {
    if (SetUp(codec, bytes.data(), std::min(probe, bytes.size())) != 0) return false;
    init_struct copy = description;
    consumer->NotifyInit(&copy);
    for (size_t off = 0; off < bytes.size(); off += piece) {
      Push(bytes.data() + off, std::min(piece, bytes.size() - off));
    }
    End();
    return true;
  }
  void Push(const uint8_t* data, size_t n) {
    pendingBytes.insert(pendingBytes.end(), data, data + n);
    total += n;
    processor->Process(parsePos, pendingBytes.data(), static_cast<int32_t>(pendingBytes.size()),
                       first);
    first = 0;
    uint64_t consumed = processor->GetConsumedBytes();
    if (consumed > pendingBytes.size()) consumed = pendingBytes.size();
    pendingBytes.erase(pendingBytes.begin(), pendingBytes.begin() + static_cast<long>(consumed));
    parsePos += consumed;
  }
  void End() { consumer->FlushTo(total); }

  CVideoSetups setups;
  SPL::ParserProcessorBase* processor = nullptr;
  CEventConsumerBase* consumer = nullptr;
  init_struct description;
  stream_private headers;
  TimestampQueue* queue;
  VideoCollector collector;
  int64_t hostFrameDuration = 0;
  std::vector<uint8_t> pendingBytes;
  uint64_t parsePos = 0;
  uint64_t total = 0;
  uint8_t first = 1;
};

// What a whole run of a hand-made stream published.
struct TiledRun {
  std::vector<au_struct> aus;
  std::vector<uint32_t> bitrates;
  init_struct init;
  double fd = 0;  // the consumer's frame duration at the end, ticks
};

// Runs `bytes` through the codec's set-up, processor and consumer in pieces of `piece` bytes
// and checks that one description is published and that the access units tile the stream
// from its first byte to its last.
inline TiledRun RunTiled(VideoCodec codec, const std::vector<uint8_t>& bytes, size_t piece) {
  TiledRun r;
  VideoRun run;
  EXPECT_TRUE(run.Run(codec, bytes, piece));
  if (run.collector.inits.size() != 1) {
    ADD_FAILURE() << "no description";
    return r;
  }
  r.init = run.collector.inits[0];
  r.aus = run.collector.aus;
  r.bitrates = run.collector.bitrates;
  r.fd = run.consumer->GetFrameDuration();
  uint64_t at = 0;
  for (const au_struct& a : r.aus) {
    EXPECT_EQ(a.position, at);
    at = a.position + a.size;
  }
  EXPECT_EQ(at, bytes.size());
  return r;
}

struct ProbedVideoPacket {
  uint64_t pos;
  uint32_t size;
  bool key;
};
struct ProbedVideoFrame {
  uint64_t pos;
  int repeatPict;
  std::string type;
  int topFieldFirst;
};
struct ProbedVideo {
  std::vector<ProbedVideoPacket> packets;
  std::vector<ProbedVideoFrame> frames;  // presentation order
  nlohmann::json stream;
};

inline ProbedVideo ProbeVideoUncached(const std::string& path) {
  ProbedVideo v;
  const nlohmann::json p = Ffprobe(path, {"-show_streams", "-show_packets"});
  v.stream = p["streams"][0];
  for (const auto& k : p["packets"]) {
    v.packets.push_back({std::stoull(k.value("pos", "0")),
                         static_cast<uint32_t>(std::stoul(k.value("size", "0"))),
                         k.value("flags", "").find('K') != std::string::npos});
  }
  const nlohmann::json f = Ffprobe(path, {"-show_frames"});
  for (const auto& k : f["frames"]) {
    v.frames.push_back({std::stoull(k.value("pkt_pos", "0")), k.value("repeat_pict", 0),
                        k.value("pict_type", "?"), k.value("top_field_first", 0)});
  }
  return v;
}

// The same, run once per file.
inline const ProbedVideo& ProbeVideo(const std::string& path) {
  static std::map<std::string, ProbedVideo> cache;
  auto it = cache.find(path);
  if (it == cache.end()) it = cache.emplace(path, ProbeVideoUncached(path)).first;
  return it->second;
}

// H.264 access units against ffprobe: count, positions, sizes and key flags equal its
// packets; presentation times follow the order in which ffprobe's decoder outputs the
// pictures, each picture lasting `fd` ticks (one and a half for three-field pictures, whose
// repeat flag is set); decode times only grow. With `fieldOrder` the top-field-first flags
// equal ffprobe's too (streams whose picture timing gives the field order).
inline void ExpectH264LikeFfprobe(const std::string& path, const std::vector<au_struct>& aus,
                                  double fd, bool fieldOrder = false) {
  const ProbedVideo& probe = ProbeVideo(path);
  ASSERT_EQ(aus.size(), probe.packets.size());
  for (size_t i = 0; i < aus.size(); ++i) {
    EXPECT_EQ(aus[i].position, probe.packets[i].pos) << i;
    EXPECT_EQ(aus[i].size, probe.packets[i].size) << i;
    EXPECT_EQ(aus[i].picture_type == 1, probe.packets[i].key) << i;
  }
  std::map<uint64_t, const au_struct*> byPos;
  for (const auto& a : aus) byPos[a.position] = &a;
  double expected = 0;
  size_t checked = 0;
  for (const auto& f : probe.frames) {
    auto it = byPos.find(f.pos);
    if (it == byPos.end()) continue;
    EXPECT_NEAR(static_cast<double>(it->second->pts), expected, 1.0) << "frame at " << f.pos;
    EXPECT_EQ(it->second->repeat_first_field != 0, f.repeatPict > 0) << "frame at " << f.pos;
    if (fieldOrder) {
      EXPECT_EQ(it->second->top_field_first, f.topFieldFirst) << "frame at " << f.pos;
    }
    expected += fd * (1.0 + 0.5 * f.repeatPict);
    ++checked;
  }
  EXPECT_EQ(checked, aus.size());
  // Decode times grow in decode order. (They are estimated from the anchors' presentation
  // times, one anchor back; under a B-pyramid a non-reference B can get a decode time after
  // its presentation time.)
  for (size_t i = 1; i < aus.size(); ++i) EXPECT_LT(aus[i - 1].dts, aus[i].dts) << i;
}

// Count, positions, sizes, key flags and presentation order against ffprobe. Frames that
// ffprobe does not output (not-coded planes) are passed over in the order check.
// `slack`: ffprobe's HEVC packets begin after the zero byte of a four-byte start code, ours
// at it (the access unit owns its whole start code).
inline void ExpectLikeFfprobe(const std::string& path, const std::vector<au_struct>& aus,
                              bool checkKeys, uint64_t slack = 0) {
  const ProbedVideo& probe = ProbeVideo(path);
  ASSERT_EQ(aus.size(), probe.packets.size());
  for (size_t i = 0; i < aus.size(); ++i) {
    EXPECT_LE(aus[i].position, probe.packets[i].pos) << i;
    EXPECT_LE(probe.packets[i].pos, aus[i].position + slack) << i;
    EXPECT_NEAR(aus[i].size, probe.packets[i].size, static_cast<double>(slack)) << i;
    // A placeholder VOP copies its anchor's header, key flag included, but holds no picture.
    if (checkKeys && (aus[i].flags & AU_FLAG_PLACEHOLDER) == 0) {
      EXPECT_EQ(aus[i].picture_type == 1, probe.packets[i].key) << i;
    }
  }
  std::map<uint64_t, const au_struct*> byPos;
  for (const auto& a : aus) byPos[a.position] = &a;
  int64_t last = -1;
  size_t found = 0;
  for (const auto& f : probe.frames) {
    auto it = byPos.find(f.pos);
    if (it == byPos.end() && slack) it = byPos.find(f.pos - 1);
    if (it == byPos.end()) continue;
    ++found;
    EXPECT_GT(it->second->pts, last) << "frame at " << f.pos;
    last = it->second->pts;
  }
  EXPECT_EQ(found, probe.frames.size());
  // Decode times grow over the frames; a packed bitstream's placeholders have none.
  const au_struct* previous = nullptr;
  for (size_t i = 0; i < aus.size(); ++i) {
    if ((aus[i].flags & AU_FLAG_PLACEHOLDER) != 0) continue;
    if (previous != nullptr) { EXPECT_LE(previous->dts, aus[i].dts) << i; }
    previous = &aus[i];
  }
}

}  // namespace vektest
