// The scan cycle of the parser library over one contiguous input, in pieces: bytes owed to
// a unit are skipped, each sync point goes to the consumer, each event to the stream, and
// the unscanned tail (or a cut-off header) starts the next piece. Shared by the fuzz
// targets and the benchmark of the H.264 chain.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "spl/base/spl_event.h"
#include "spl/base/spl_stream.h"

namespace splfuzz {

// Returns the number of events the stream took.
template <class Parser, class Consumer, class Stream>
uint64_t RunScanCycle(Parser& parser, Consumer& consumer, Stream& stream, const uint8_t* data,
                      size_t size, size_t piece) {
  uint64_t events = 0;
  size_t begin = 0;  // first byte kept from the last window
  size_t end = 0;    // bytes received so far
  uint64_t owed = 0;
  while (end < size) {
    end = std::min(size, end + piece);
    size_t skip = static_cast<size_t>(std::min<uint64_t>(owed, end - begin));
    owed -= skip;
    const uint8_t* base = data + begin + skip;
    parser.SetBuffer(base, static_cast<uint32_t>(end - begin - skip));
    for (;;) {
      const uint8_t* hit = parser.FindNextSync();
      if (!hit) break;
      SPL::BaseEvent* ev =
          consumer.OnSync(static_cast<uint64_t>(hit - data), hit, parser.GetUnitSize());
      if (!ev) continue;
      if (dynamic_cast<SPL::NeedMoreDataEvent*>(ev)) {
        auto rest = parser.GetUnconsumed();
        parser.SetBuffer(rest.first, rest.second);
        base = rest.first;
        break;
      }
      PayloadResult r;
      if (!stream.OnEvent(ev, &r)) continue;
      ++events;
      if (r.consumed == 0) continue;
      uint32_t step = std::min(parser.GetUnitSize(), r.consumed);
      parser.Advance(step);
      owed = r.consumed - step;
    }
    begin = static_cast<size_t>(base - data) + parser.GetPosition();
  }
  return events;
}

}  // namespace splfuzz
