// The scanner (BaseParser/BaseParserSimple) that finds sync points in a buffer, and the
// parser consumer that turns a sync point into an event.
//
// The scan cycle that drives a parser P, its consumer C and a stream S over one buffer:
//  1. skip bytes still owed to a unit begun in an earlier buffer, P.SetBuffer(rest);
//  2. hit = P.FindNextSync(); null ends the cycle;
//  3. ev = C.OnSync(position + hit offset, hit, P.GetUnitSize());
//  4. null: back to 2; a NeedMoreDataEvent: P.SetBuffer(P.GetUnconsumed()), keep the bytes
//     from the hit for the next call and stop;
//  5. otherwise S.OnEvent(ev, &result) gives the unit length n; n 0: back to 2; else
//     P.Advance(min(P.GetUnitSize(), n)) and the rest of n is owed by the next buffer;
//  6. a call that produced no event offers the scanned bytes to S.OnSkippedData.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "spl/base/spl_alloc.h"
#include "spl/base/spl_event.h"

namespace SPL {

class BaseParser : public HookAllocated {
 public:
  virtual ~BaseParser() = default;
  virtual void SetBuffer(const uint8_t* data, uint32_t size) = 0;
  virtual void Reset() = 0;
  virtual const uint8_t* FindNextSync() = 0;
  virtual uint32_t GetUnitSize() const = 0;
  virtual uint32_t GetUnconsumedSize() const = 0;
  virtual uint32_t GetPosition() const = 0;
  virtual void Advance(uint32_t n) = 0;
  virtual std::pair<const uint8_t*, uint32_t> GetUnconsumed() const = 0;
};

// A scanner over one borrowed buffer; a codec supplies only its sync test (IsSyncAt) and
// its minimum header size. A codec should also override ScanForSync with a memchr-class
// search for its first sync byte, so that the search is not one virtual call per byte.
class BaseParserSimple : public BaseParser {
 public:
  explicit BaseParserSimple(uint32_t minHeaderSize) : minHeaderSize(minHeaderSize) {}

  void SetBuffer(const uint8_t* data, uint32_t size) override {
    this->data = data;
    this->size = size;
    pos = 0;
    syncFound = 0;
  }
  void Reset() override {
    data = nullptr;
    size = 0;
    pos = 0;
    syncFound = 0;
  }
  // After a hit, pos is the hit's offset plus minHeaderSize. Without a hit, pos is left at
  // size - minHeaderSize (the last minHeaderSize bytes stay for the next buffer); with
  // fewer than minHeaderSize bytes left nothing is tested and pos does not move.
  const uint8_t* FindNextSync() override {
    // A scanner of frames that may follow garbage leaves a sync point passed over without
    // Advance (the consumer refused it) by one byte only: a real sync word may begin inside
    // the bytes its header test read.
    if (syncFound && rescanRefused) {
      pos = pos - minHeaderSize + 1;
      syncFound = 0;
    }
    const int32_t remaining = GetRemaining();
    if (!data || remaining < static_cast<int32_t>(minHeaderSize)) return nullptr;
    const uint8_t* hit = ScanForSync(data + pos, data + size - minHeaderSize);
    if (hit) {
      pos = static_cast<uint32_t>(hit - data) + minHeaderSize;
      syncFound = 1;
      return hit;
    }
    pos = size - minHeaderSize;
    return nullptr;
  }
  uint32_t GetUnitSize() const override {
    return static_cast<uint32_t>(GetRemaining()) + (pos != 0 ? minHeaderSize : 0);
  }
  uint32_t GetUnconsumedSize() const override { return GetUnitSize(); }
  uint32_t GetPosition() const override { return pos; }
  void Advance(uint32_t n) override {
    if (syncFound && pos != 0) pos -= minHeaderSize;
    const int32_t remaining = GetRemaining();
    uint32_t step = 0;
    if (remaining > 0) {
      step = static_cast<int64_t>(n) < remaining ? n : static_cast<uint32_t>(remaining);
    }
    pos += step;
    syncFound = 0;
  }
  std::pair<const uint8_t*, uint32_t> GetUnconsumed() const override {
    uint32_t n = GetUnconsumedSize();
    return {data + size - n, n};
  }

  // True when a sync pattern starts at p; reads at most minHeaderSize bytes.
  virtual bool IsSyncAt(const uint8_t* p) const = 0;
  virtual int32_t GetRemaining() const {
    return static_cast<int32_t>(size) - static_cast<int32_t>(pos);
  }

  // Returns the first position q in [p, last] (inclusive) where IsSyncAt(q) holds, or
  // null. At least minHeaderSize bytes are readable from last. The default tests every
  // position; codecs override it with a scan for their sync word.
  virtual const uint8_t* ScanForSync(const uint8_t* p, const uint8_t* last) const;

  const uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t pos = 0;
  uint32_t minHeaderSize;
  uint8_t syncFound = 0;
  // Set by the audio frame scanners (see FindNextSync).
  uint8_t rescanRefused = 0;

 protected:
  // Helper for ScanForSync overrides: candidates are the positions holding `first` (the
  // sync word's first byte), found with memchr; `test` is the codec's non-virtual test. A
  // candidate right at p (the next frame of a stream of frames) is tested without a search.
  template <class Test>
  static const uint8_t* ScanFirstByte(const uint8_t* p, const uint8_t* last, uint8_t first,
                                      Test test) {
    while (p <= last) {
      if (*p != first) {
        const void* q = std::memchr(p, first, static_cast<size_t>(last - p) + 1);
        if (!q) return nullptr;
        p = static_cast<const uint8_t*>(q);
      }
      if (test(p)) return p;
      ++p;
    }
    return nullptr;
  }
};

class BaseParserConsumer : public HookAllocated {
 public:
  virtual ~BaseParserConsumer() = default;
  // position: absolute input offset of the sync point; data: the sync point; size: bytes
  // from it to the end of the buffer. Returns the consumer's filled event, the embedded
  // NeedMoreDataEvent when the header is cut off, or null for a false sync.
  virtual BaseEvent* OnSync(uint64_t position, const uint8_t* data, uint32_t size) = 0;
  virtual void ReservedHookA() {}
  virtual void ReservedHookB() {}

 protected:
  // The common answer of a codec consumer after `header` was parsed from (data, size).
  template <class H>
  BaseEvent* Answer(bool parsed, H& header, BaseEventParser<H>& event, uint64_t position,
                    const uint8_t* data, uint32_t size) {
    if (parsed) {
      event.Set(position, data, size, 0, 0);
      event.header = &header;
      return &event;
    }
    if (header.NeedsMoreData()) return &needMoreData;
    return nullptr;
  }

  // Answer() for a frame of `length` bytes that a sync scan found. A frame found anywhere but
  // where the last published one ended follows bytes that were no frame: it is taken only when
  // the header of the frame after it follows (H parses there, or `alsoNext` holds), so that a
  // sync word inside garbage does not cost the real frame. A frame that ends where the bytes
  // end is taken; while the bytes end inside it or inside the next header, more are waited
  // for, and after the end of the input the frame is taken as it is.
  template <class H, class Next>
  BaseEvent* AnswerFrame(bool parsed, H& header, BaseEventParser<H>& event, uint64_t position,
                         const uint8_t* data, uint32_t size, uint32_t length, Next alsoNext) {
    if (parsed && position != frameEnd && length != 0 && length != size) {
      if (length > size) {
        if (!endOfInput) return &needMoreData;
      } else {
        H next;
        const uint8_t* at = data + length;
        const uint32_t rest = size - length;
        if (!next.Parse(at, rest)) {
          if (next.NeedsMoreData()) {
            if (!endOfInput) return &needMoreData;
          } else if (!alsoNext(at, rest)) {
            return nullptr;
          }
        }
      }
    }
    BaseEvent* answer = Answer(parsed, header, event, position, data, size);
    if (answer == &event) frameEnd = position + length;
    return answer;
  }
  template <class H>
  BaseEvent* AnswerFrame(bool parsed, H& header, BaseEventParser<H>& event, uint64_t position,
                         const uint8_t* data, uint32_t size, uint32_t length) {
    return AnswerFrame(parsed, header, event, position, data, size, length,
                       [](const uint8_t*, uint32_t) { return false; });
  }

  NeedMoreDataEvent needMoreData;
  // Where the last published frame ends (absolute); none yet at first.
  uint64_t frameEnd = UINT64_MAX;

 public:
  // No bytes follow the last buffer offered: nothing more is waited for.
  void SetEndOfInput() { endOfInput = true; }

 protected:
  bool endOfInput = false;
};

}  // namespace SPL
