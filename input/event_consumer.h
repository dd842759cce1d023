// The event consumer base: listens to a codec stream of the parser library, cuts access
// units at byte positions, takes their times from the parser manager's timestamp queue,
// fills missing presentation times and publishes each access unit and the stream
// description to its own listeners (the muxer's subscriber).
//
// A consumer is a listener (SPL::BaseNotify, subscribed to the codec stream) and a subject
// (SPL::StreamState<E_GenericParserState>) at once. Everything runs synchronously inside the
// parser manager's processing call.
#pragma once

#include <cstdint>

#include "input/au_queue.h"
#include "input/input_records.h"
#include "spl/base/spl_event.h"
#include "spl/base/spl_notify.h"

class CEventConsumerBase : public SPL::BaseNotify, public SPL::StreamState<E_GenericParserState> {
 public:
  CEventConsumerBase() = default;
  explicit CEventConsumerBase(TimestampQueue* queue) : timestampQueue(queue) {}
  ~CEventConsumerBase() override = default;

  // Closes the pending access unit at position: 1 when position is auStart (nothing to
  // cut), else the result of EmitAU.
  virtual uint8_t FlushTo(uint64_t position);
  virtual void NotifyBitrateChange(uint32_t bitrate);
  // Fills the codec-specific fields: 0 = the access unit may be emitted.
  virtual uint8_t FillAUInfo(au_struct* au) = 0;
  // Gives an access unit without a presentation time one: 0, or 1 without a frame duration.
  virtual uint8_t FillTimestamps(au_struct* au);
  // Publishes an access unit built from the codec fields alone (FinalAU state).
  virtual uint8_t FlushFinal(uint64_t end);
  // Publishes the pending access unit from auStart to end (exclusive). 0 when published or
  // nothing was pending, 1 when FillAUInfo refused.
  virtual uint8_t EmitAU(uint64_t end);
  // The times of the input block that covers position: every queue entry at or before it is
  // consumed and the last one wins. 0 when at least one entry was taken.
  virtual uint8_t LookupTimestamps(uint64_t position, int64_t* pts, int64_t* duration,
                                   int64_t* dts);
  // The same lookup, also giving the position of the entry whose times were taken (its
  // block's first byte). Without a queue, or with an empty one (a stream without times),
  // there are none to take; asked once per unit, so that is answered here.
  uint8_t TakeTimestamps(uint64_t position, int64_t* pts, int64_t* duration, int64_t* dts,
                         uint64_t* entryPosition) {
    int64_t p = -1, d = -1, len = 0;
    uint64_t at = 0;
    const uint8_t result =
        QueueCount(timestampQueue) == 0 ? 1 : PopTimestamps(position, &p, &len, &d, &at);
    if (pts) *pts = p;
    if (duration) *duration = len;
    if (dts) *dts = d;
    if (entryPosition) *entryPosition = at;
    return result;
  }
  // Publishes the stream description (owned by the caller).
  void NotifyInit(init_struct* init);
  // Marks where the coded frame lies within a unit about to be emitted (header_length and
  // payload_size); by default the whole unit is the frame.
  virtual void SetPayload(au_struct* /*au*/) {}

  uint64_t GetAUStart() const { return auStart; }
  double GetFrameDuration() const { return frameDuration; }
  bool IsInitialised() const { return initialised != 0; }

 protected:
  template <class T>
  void PublishRecord(SPL::BaseEventParser<T>& e, E_GenericParserState s, T* record) {
    e.Set(0, nullptr, 0, 0, 0);
    e.header = record;
    Publish(&e, s);
  }

  // EmitAU's steps, the codec's own ones (FillAUInfo, SetPayload, LookupTimestamps,
  // FillTimestamps) called on `self`: a final consumer class that passes itself has them
  // called directly.
  template <class Self>
  uint8_t EmitWith(Self* self, uint64_t end) {
    if (!pending) return 0;
    au_struct au;
    au.Clear();
    if (self->FillAUInfo(&au) != 0) return 1;
    au.position = auStart;
    au.size = static_cast<uint32_t>(end - auStart);
    au.payload_size = au.size;
    self->SetPayload(&au);
    self->LookupTimestamps(auStart + au.header_length, &au.pts, &au.duration, &au.source_dts);
    self->FillTimestamps(&au);
    auStart = end;
    au.dts = au.pts;
    pending = 0;
    PublishRecord(auEvent, GenericParserState_AU, &au);
    return 0;
  }

  // TakeTimestamps' walk over a queue that holds entries: every entry at or before position is
  // taken and the last one gives the times. 0 when one was taken (the outputs are left alone
  // otherwise).
  uint8_t PopTimestamps(uint64_t position, int64_t* pts, int64_t* duration, int64_t* dts,
                        uint64_t* at);

  SPL::BaseEventParser<au_struct> auEvent;
  SPL::BaseEventParser<init_struct> initEvent;
  SPL::BaseEventParser<bitrate_change_struct> bitrateEvent;
  SPL::BaseEventParser<au_struct> finalAuEvent;
  TimestampQueue* timestampQueue = nullptr;  // not owned
  uint64_t auStart = 0;
  double lastPts = -1.0;  // 27 MHz ticks; negative: none yet
  uint8_t pending = 0;
  double frameDuration = 0;  // 27 MHz ticks; 0 unknown
  uint8_t initialised = 0;
};

// Base of the audio consumers.
class CEventConsumerAudio : public CEventConsumerBase {
 public:
  CEventConsumerAudio() = default;
  explicit CEventConsumerAudio(TimestampQueue* queue) : CEventConsumerBase(queue) {}

  // Bytes of the unit before the frame's header (a tag or junk in front of it) and after the
  // frame's end (a tag or junk behind it) are not part of the frame.
  void SetPayload(au_struct* au) override {
    const uint64_t end = au->position + au->size;
    if (frameStart < au->position || frameStart >= end) return;
    au->header_length = static_cast<uint32_t>(frameStart - au->position);
    au->payload_size = au->size - au->header_length;
    if (frameEnd > frameStart && frameEnd < end) {
      au->payload_size = static_cast<uint32_t>(frameEnd - frameStart);
    }
  }

 protected:
  uint64_t frameStart = 0;  // absolute position of the last frame's header
  uint64_t frameEnd = 0;    // absolute position just after the last frame
};
