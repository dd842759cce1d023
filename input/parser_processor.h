// The parser processor: runs one codec's scanner, parser consumer and stream of the parser
// library over the bytes of one input stream, and reports after each call how many bytes of
// the offered buffer it is finished with and how many bytes beyond it still belong to the
// last unit. It keeps no copy of the bytes: events point into the offered buffer and are
// published while Process runs.
#pragma once

#include <cstdint>

#include "spl/base/spl_alloc.h"
#include "spl/base/spl_event.h"
#include "spl/base/spl_parser.h"
#include "spl/base/spl_stream.h"

namespace SPL {

// The interface through which a parser manager drives its processor.
class ParserProcessorBase : public HookAllocated {
 public:
  virtual ~ParserProcessorBase() = default;
  // Parses size bytes at data, whose first byte lies at the absolute input position. With
  // first set, the first event of the call carries the first flag. Always true.
  virtual bool Process(uint64_t position, const uint8_t* data, int32_t size, uint8_t first) = 0;
  virtual void Reset() = 0;
  virtual void Flush() = 0;
  // Bytes of the last offered buffer, from its start, that the processor is finished with.
  virtual uint64_t GetConsumedBytes() const = 0;
  // Always 0.
  virtual uint64_t GetReservedCount() const = 0;
  // Bytes beyond the end of the last buffer that belong to the last dispatched unit.
  virtual int64_t GetPendingBytes() const = 0;
  // No bytes follow the last buffer offered: a unit that waited for the bytes after it is
  // judged from what is there.
  virtual void EndOfInput() {}
};

template <class Parser, class ParserConsumer, class Stream>
class ParserProcessor : public ParserProcessorBase {
 public:
  ParserProcessor() = default;
  ~ParserProcessor() override { stream.BaseRelation::Release(); }
  ParserProcessor(const ParserProcessor&) = delete;
  ParserProcessor& operator=(const ParserProcessor&) = delete;

  bool Process(uint64_t position, const uint8_t* data, int32_t size, uint8_t first) override;

  void Reset() override {
    ClearCounters();
    parser.Reset();
    stream.Reset();
  }
  void Flush() override { stream.Flush(); }
  void EndOfInput() override { parserConsumer.SetEndOfInput(); }
  // As Reset, but the stream keeps its state and its listeners.
  void SoftReset() {
    ClearCounters();
    parser.Reset();
  }
  // A new processor of the same codec, with nothing of this one's state.
  ParserProcessorBase* Clone() const { return new ParserProcessor(); }
  uint64_t GetConsumedBytes() const override { return consumedBytes; }
  uint64_t GetReservedCount() const override { return reservedCount; }
  int64_t GetPendingBytes() const override { return pendingBytes; }

  Parser parser;
  ParserConsumer parserConsumer;
  Stream stream;
  uint64_t consumedBytes = 0;
  uint64_t reservedCount = 0;
  int64_t pendingBytes = 0;
  uint64_t unitEnd = 0;  // absolute position one past the last dispatched unit
  PayloadResult payloadResult;
  // Where the last call's scan stopped without finding a sync (absolute), and where the
  // bytes it left begin: a call that goes on from there resumes the scan at that point, so
  // that the payload after a unit's header (for start-code codecs, everything up to the
  // next start code) is scanned once, not once per call until the next sync arrives.
  uint64_t resumeFrom = 0;
  uint64_t resumeAt = 0;

 private:
  void ClearCounters() {
    consumedBytes = 0;
    reservedCount = 0;
    pendingBytes = 0;
    unitEnd = 0;
    payloadResult = PayloadResult();
    resumeFrom = 0;
    resumeAt = 0;
  }
};

template <class Parser, class ParserConsumer, class Stream>
bool ParserProcessor<Parser, ParserConsumer, Stream>::Process(uint64_t position,
                                                              const uint8_t* data, int32_t size,
                                                              uint8_t first) {
  if (size < 0 || !data) size = 0;
  const uint32_t usize = static_cast<uint32_t>(size);
  // A leftover of the last unit that the caller has passed over itself.
  if (pendingBytes != 0 && position >= unitEnd) {
    pendingBytes = 0;
    unitEnd = 0;
    payloadResult.consumed = 0;
  }
  // A payload that runs on from an earlier buffer.
  if (payloadResult.remaining != 0 && payloadResult.consumer) {
    payloadResult.consumer->OnPayload(position, data, usize, &payloadResult, first);
  }
  // Pass over the rest of the last unit.
  uint32_t skip = payloadResult.consumed;
  uint32_t leftover = 0;
  if (skip > usize) {
    leftover = skip - usize;
    skip = usize;
  }
  payloadResult.consumed = leftover;
  pendingBytes = leftover;
  reservedCount = 0;
  consumedBytes = skip;
  if (skip == usize) return true;

  pendingBytes = 0;
  const uint8_t* base = data + skip;
  parser.SetBuffer(base, usize - skip);
  // Bytes between the point this call starts at and the last call's scan stop were scanned
  // already and hold no sync: pass over them.
  const uint64_t start = position + skip;
  if (resumeAt > start && start == resumeFrom && resumeAt < position + usize) {
    parser.Advance(static_cast<uint32_t>(resumeAt - start));
  }
  resumeAt = 0;
  bool dispatched = false;
  bool lastDispatched = false;
  for (;;) {
    const uint8_t* hit = parser.FindNextSync();
    if (!hit) break;
    consumedBytes = static_cast<uint64_t>(hit - base) + skip;
    lastDispatched = false;
    BaseEvent* event = parserConsumer.OnSync(position + consumedBytes, hit, parser.GetUnitSize());
    if (!event) continue;
    if (EventAs<NeedMoreDataEvent>(event)) {
      // The unit at the hit is offered again from its sync point by the next call.
      if (!dispatched) {
        stream.OnSkippedData(position + skip, base, parser.GetPosition());
        pendingBytes = 0;
      }
      return true;
    }
    if (first) {
      event->Set(event->GetPosition(), event->GetData(), event->GetSize(), 1, 0);
      first = 0;
    }
    dispatched = true;
    lastDispatched = true;
    stream.OnEvent(event, &payloadResult);
    if (payloadResult.consumed == 0) continue;
    const uint32_t unit = parser.GetUnitSize();
    const uint32_t n = payloadResult.consumed < unit ? payloadResult.consumed : unit;
    consumedBytes += n;
    parser.Advance(n);
    payloadResult.consumed -= n;
    pendingBytes = static_cast<int64_t>(payloadResult.consumed);
    unitEnd = position + consumedBytes + payloadResult.consumed;
  }
  if (dispatched) {
    // The bytes from consumedBytes on come back with the next call. After a dispatched unit
    // they hold no sync up to where the scan stopped (after a refused sync they begin with
    // it, and it is tried again from the start).
    const uint64_t stop = start + parser.GetPosition();
    if (lastDispatched && pendingBytes == 0 && stop > position + consumedBytes) {
      resumeFrom = position + consumedBytes;
      resumeAt = stop;
    }
    return true;
  }
  stream.OnSkippedData(position + skip, base, parser.GetPosition());
  consumedBytes = skip + static_cast<uint64_t>(parser.GetPosition());
  pendingBytes = 0;
  return true;
}

}  // namespace SPL
