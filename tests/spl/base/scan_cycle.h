// The scan cycle of the parser library as a test driver, without other dependencies (the
// fuzz targets use it too). Most tests include "tests/spl/base/scan_driver.h", which adds
// the ffprobe reference.
//
// ScanDriver<Parser, Consumer, Stream> feeds pushed bytes through one parser, its consumer
// and its stream exactly as the stream input front end does: bytes still owed to a unit
// that began earlier are skipped, every sync point is offered to the consumer, every event
// goes to the stream, which names the unit length, and the unscanned tail (or the bytes
// from a cut-off header on) is kept for the next push. A listener can subscribe to
// stream() to read each published header; units() records position and length of each.
// PushInPieces pushes a whole file in fixed or in changing piece sizes.
//
// RunScanCycle runs the same cycle over one contiguous input in windows, without copying
// (the unscanned tail of a window is simply the start of the next): for the fuzz targets
// and the benchmarks. CountUnits runs it over a whole buffer at once, as the codec benchmarks
// do.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "spl/base/spl_event.h"
#include "spl/base/spl_parser.h"
#include "spl/base/spl_stream.h"

namespace vektest {

struct ScannedUnit {
  uint64_t position;
  uint32_t length;
  bool first;
};

template <class Parser, class Consumer, class Stream>
class ScanDriver {
 public:
  Parser& parser() { return parser_; }
  Consumer& consumer() { return consumer_; }
  Stream& stream() { return stream_; }
  const std::vector<ScannedUnit>& units() const { return units_; }
  // Calls that produced no event and the bytes they offered to OnSkippedData.
  uint64_t skipped_calls() const { return skipped_calls_; }
  uint64_t need_more_data() const { return need_more_data_; }

  // Appends bytes and runs one scan cycle over what is kept plus the new bytes.
  void Push(const uint8_t* data, size_t size, bool first = false) {
    pending_.insert(pending_.end(), data, data + size);
    Cycle(first);
  }

 private:
  void Cycle(bool first) {
    const uint8_t* buf = pending_.data();
    uint32_t size = static_cast<uint32_t>(pending_.size());
    uint32_t skip = static_cast<uint32_t>(std::min<uint64_t>(owed_, size));
    owed_ -= skip;
    const uint8_t* base = buf + skip;
    uint64_t base_pos = pending_pos_ + skip;
    parser_.SetBuffer(base, size - skip);
    bool any_event = false;
    for (;;) {
      const uint8_t* hit = parser_.FindNextSync();
      if (!hit) break;
      uint64_t hit_pos = base_pos + static_cast<uint64_t>(hit - base);
      SPL::BaseEvent* ev = consumer_.OnSync(hit_pos, hit, parser_.GetUnitSize());
      if (!ev) continue;
      if (dynamic_cast<SPL::NeedMoreDataEvent*>(ev)) {
        ++need_more_data_;
        auto rest = parser_.GetUnconsumed();
        base_pos += static_cast<uint64_t>(rest.first - base);
        base = rest.first;
        parser_.SetBuffer(rest.first, rest.second);
        break;
      }
      if (first) {
        ev->Set(ev->GetPosition(), ev->GetData(), ev->GetSize(), 1, 0);
        first = false;
      }
      PayloadResult result;
      bool ok = stream_.OnEvent(ev, &result);
      if (!ok) continue;
      any_event = true;
      uint32_t n = result.consumed;
      units_.push_back({hit_pos, n, ev->IsFirst()});
      if (n == 0) continue;
      uint32_t step = std::min(parser_.GetUnitSize(), n);
      parser_.Advance(step);
      owed_ = n - step;
    }
    if (!any_event) {
      ++skipped_calls_;
      stream_.OnSkippedData(base_pos + parser_.GetPosition(), base + parser_.GetPosition(),
                            parser_.GetPosition());
    }
    // Keep the bytes from the parser's position on for the next push.
    uint32_t keep_from = static_cast<uint32_t>(base - buf) + parser_.GetPosition();
    keep_from = std::min<uint32_t>(keep_from, size);
    pending_.erase(pending_.begin(), pending_.begin() + keep_from);
    pending_pos_ += keep_from;
  }

  Parser parser_;
  Consumer consumer_;
  Stream stream_;
  std::vector<uint8_t> pending_;
  uint64_t pending_pos_ = 0;  // absolute position of pending_[0]
  uint64_t owed_ = 0;
  std::vector<ScannedUnit> units_;
  uint64_t skipped_calls_ = 0;
  uint64_t need_more_data_ = 0;
};

// Pushes `bytes` in pieces: all of `sizes` in turn, repeated (e.g. {4096} or {1, 7, 313}).
template <class Driver>
void PushInPieces(Driver& d, const std::vector<uint8_t>& bytes, const std::vector<size_t>& sizes) {
  size_t off = 0, i = 0;
  bool first = true;
  while (off < bytes.size()) {
    size_t n = std::min(sizes[i++ % sizes.size()], bytes.size() - off);
    d.Push(bytes.data() + off, n, first);
    first = false;
    off += n;
  }
}

// The scan cycle over data[0, size) in windows that grow by `piece` bytes: bytes owed to a
// unit are skipped, each sync point goes to the consumer, each event to the stream, and the
// unscanned tail (or a cut-off header) starts the next window. Returns the number of events
// the stream took.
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

// The scan cycle over the whole of data at once with a fresh parser, consumer and stream:
// cut-off headers are stepped over. Returns the number of units the stream gave a length.
template <class Parser, class Consumer, class Stream>
size_t CountUnits(const std::vector<uint8_t>& data) {
  Parser p;
  Consumer c;
  Stream s;
  size_t units = 0;
  p.SetBuffer(data.data(), static_cast<uint32_t>(data.size()));
  while (const uint8_t* hit = p.FindNextSync()) {
    SPL::BaseEvent* ev = c.OnSync(static_cast<uint64_t>(hit - data.data()), hit, p.GetUnitSize());
    if (!ev || dynamic_cast<SPL::NeedMoreDataEvent*>(ev)) continue;
    PayloadResult r;
    if (!s.OnEvent(ev, &r) || r.consumed == 0) continue;
    ++units;
    p.Advance(std::min(p.GetUnitSize(), r.consumed));
  }
  return units;
}

}  // namespace vektest
