/*
 * Cuts access units at byte positions and publishes them with times. FlushTo arms the pending unit
 * and EmitAU passes it to EmitWith, which fills, times and publishes it. lastPts carries over from
 * unit to unit, so units have to be timed in stream order.
 */
#include "input/event_consumer.h"

uint8_t CEventConsumerBase::FlushTo(uint64_t position) {
  if (position == auStart) return 1;
  // EmitWith publishes nothing while this is 0. If FillAUInfo refuses, it stays set and auStart
  // does not move, so the next cut also covers the refused bytes.
  pending = 1;
  return EmitAU(position);
}

void CEventConsumerBase::NotifyBitrateChange(uint32_t bitrate) {
  bitrate_change_struct change;
  change.bitrate = bitrate;
  PublishRecord(bitrateEvent, GenericParserState_BitrateChange, &change);
}

uint8_t CEventConsumerBase::FillTimestamps(au_struct* au) {
  if (au->pts >= 0) {
    lastPts = static_cast<double>(au->pts);
    return 0;
  }
  if (frameDuration == 0) return 1;
  // With a duration of 900900 and no time yet, untimed units get 0, 900900, 1801800. The sum stays
  // a double, so the cast below does not accumulate lost fractions.
  lastPts = lastPts < 0 ? 0 : lastPts + frameDuration;
  au->pts = static_cast<int64_t>(lastPts);
  return 0;
}

uint8_t CEventConsumerBase::FlushFinal(uint64_t /*end*/) {
  au_struct au;
  au.Clear();
  if (FillAUInfo(&au) != 0) return 1;
  LookupTimestamps(au.position, &au.pts, &au.duration, &au.source_dts);
  FillTimestamps(&au);
  au.dts = au.pts;
  pending = 0;
  PublishRecord(finalAuEvent, GenericParserState_FinalAU, &au);
  return 0;
}

uint8_t CEventConsumerBase::EmitAU(uint64_t end) { return EmitWith(this, end); }

uint8_t CEventConsumerBase::LookupTimestamps(uint64_t position, int64_t* pts, int64_t* duration,
                                             int64_t* dts) {
  // A stream without times (nothing queued) is answered without TakeTimestamps' bookkeeping:
  // this runs once per unit.
  if (QueueCount(timestampQueue) == 0) {
    if (pts) *pts = -1;
    if (duration) *duration = 0;
    if (dts) *dts = -1;
    return 1;
  }
  return TakeTimestamps(position, pts, duration, dts, nullptr);
}

uint8_t CEventConsumerBase::PopTimestamps(uint64_t position, int64_t* pts, int64_t* duration,
                                          int64_t* dts, uint64_t* at) {
  uint8_t result = 1;
  while (QueueCount(timestampQueue) > 0) {
    TimestampEntry e;
    if (!QueuePeek(timestampQueue, 0, &e)) break;
    // Later blocks stay queued for later units: with entries at 0, 4000 and 9000, position 5000
    // takes the first two.
    if (e.position > position) break;
    *pts = e.start;
    *at = e.position;
    if (e.start < e.stop) *duration = e.stop - e.start;
    if (e.hasDts) *dts = e.dts;
    QueuePopFront(timestampQueue);
    result = 0;
  }
  return result;
}

void CEventConsumerBase::NotifyInit(init_struct* init) {
  PublishRecord(initEvent, GenericParserState_Init, init);
  initialised = 1;
}
