// What the codec and intake benchmarks share: a stream made once with ffmpeg and cached in
// $VEK_BENCH_DIR (default: the system's temporary folder), repeated in memory up to a size;
// and the pushed-bytes loop through a video set-up, its processor and consumer, fed in pieces
// as the parser manager offers them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "input/au_queue.h"
#include "input/manager/setup_video.h"

namespace vekbench {

// $VEK_BENCH_DIR/name, made with `ffmpeg -nostdin -v error -y ARGS -f format` when missing
// (ARGS names the input and the encoder), then repeated to at most `limit` bytes. Empty when
// ffmpeg fails.
inline std::vector<uint8_t> CachedStream(const std::string& name, const std::string& args,
                                         const std::string& format, size_t limit) {
  const char* dir = std::getenv("VEK_BENCH_DIR");
  if (!dir || !*dir) dir = std::getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  const std::string path = std::string(dir) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const std::string cmd = "ffmpeg -nostdin -v error -y " + args + " -f " + format + " '" +
                            path + ".tmp' && mv '" + path + ".tmp' '" + path + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    in.open(path, std::ios::binary);
  }
  const std::vector<uint8_t> one((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  std::vector<uint8_t> all;
  if (one.empty()) return all;
  all.reserve(limit);
  while (all.size() + one.size() <= limit) all.insert(all.end(), one.begin(), one.end());
  return all;
}

struct UnitCounter : SPL::BaseNotify {
  void OnNotify(SPL::StreamStateHelper* s) override {
    if (dynamic_cast<SPL::BaseEventParser<au_struct>*>(s->GetEvent())) ++units;
  }
  uint64_t units = 0;
};

// Sets up the codec with `setUp` (a CVideoSetups member) on the first MiB, publishes the
// description and pushes the whole stream in `piece`-byte steps from the parse point; returns
// the access units published, or -1 when the set-up fails.
inline int64_t PushThroughVideoSetup(
    uint32_t (CVideoSetups::*setUp)(const VideoSetupTarget&, const uint8_t*, int32_t),
    const std::vector<uint8_t>& bytes, size_t piece) {
  TimestampQueue* q = QueueCreate<TimestampEntry>(1000);
  CVideoSetups setups;
  SPL::ParserProcessorBase* processor = nullptr;
  CEventConsumerBase* consumer = nullptr;
  init_struct description;
  stream_private headers;
  UnitCounter sink;
  VideoSetupTarget t{&processor, &consumer, &description, &headers, q, &sink, 0, 0};
  const int32_t probe = static_cast<int32_t>(bytes.size() < (1u << 20) ? bytes.size() : 1u << 20);
  if ((setups.*setUp)(t, bytes.data(), probe) != 0 || !consumer) {
    QueueDestroy(q);
    return -1;
  }
  init_struct copy = description;
  consumer->NotifyInit(&copy);
  // What the processor has not finished is offered again with the next piece, without a copy
  // of the rest.
  uint64_t parsed = 0;
  for (uint64_t end = piece; parsed < bytes.size(); end += piece) {
    if (end > bytes.size()) end = bytes.size();
    processor->Process(parsed, bytes.data() + parsed, static_cast<int32_t>(end - parsed),
                       parsed == 0);
    parsed += processor->GetConsumedBytes();
    if (end == bytes.size()) break;
  }
  consumer->FlushTo(bytes.size());
  delete processor;
  delete consumer;
  QueueDestroy(q);
  return static_cast<int64_t>(sink.units);
}

}  // namespace vekbench
