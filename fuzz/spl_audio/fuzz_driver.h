// Runs a codec's scan cycle over fuzzer input cut into pieces, the way the stream input
// front end does, and its detector with and without more input to come.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "spl/base/spl_event.h"
#include "spl/base/spl_stream.h"

namespace vekfuzz {

template <class Parser, class Consumer, class Stream>
void ScanInPieces(const uint8_t* data, size_t size, size_t piece) {
  Parser parser;
  Consumer consumer;
  Stream stream;
  std::vector<uint8_t> pending;
  uint64_t pendingPos = 0, owed = 0;
  size_t off = 0;
  while (off < size) {
    size_t n = std::min(piece, size - off);
    pending.insert(pending.end(), data + off, data + off + n);
    off += n;
    const uint8_t* buf = pending.data();
    uint32_t len = static_cast<uint32_t>(pending.size());
    uint32_t skip = static_cast<uint32_t>(std::min<uint64_t>(owed, len));
    owed -= skip;
    const uint8_t* base = buf + skip;
    uint64_t basePos = pendingPos + skip;
    parser.SetBuffer(base, len - skip);
    for (;;) {
      const uint8_t* hit = parser.FindNextSync();
      if (!hit) break;
      SPL::BaseEvent* ev = consumer.OnSync(basePos + (hit - base), hit, parser.GetUnitSize());
      if (!ev) continue;
      if (dynamic_cast<SPL::NeedMoreDataEvent*>(ev)) {
        auto rest = parser.GetUnconsumed();
        basePos += static_cast<uint64_t>(rest.first - base);
        base = rest.first;
        parser.SetBuffer(rest.first, rest.second);
        break;
      }
      PayloadResult r;
      if (!stream.OnEvent(ev, &r) || r.consumed == 0) continue;
      uint32_t step = std::min(parser.GetUnitSize(), r.consumed);
      parser.Advance(step);
      owed = r.consumed - step;
    }
    uint32_t keep =
        std::min<uint32_t>(static_cast<uint32_t>(base - buf) + parser.GetPosition(), len);
    pending.erase(pending.begin(), pending.begin() + keep);
    pendingPos += keep;
  }
}

template <class Detector>
void DetectBoth(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any read past the end is seen.
  std::vector<uint8_t> copy(data, data + size);
  for (bool more : {true, false}) {
    Detector d;
    d.Reset();
    d.Detect(copy.data(), static_cast<uint32_t>(copy.size()), more);
    Detector e(d);
    (void)e.IsDetected();
  }
}

}  // namespace vekfuzz
