// Times of the reader: blocks, cues, seek targets and durations are counted in 100-ns units;
// a file counts in ticks of its TimecodeScale (nanoseconds per tick, any value), optionally
// stretched by a track's TrackTimecodeScale. Every product of ticks and scales is formed in
// 128 bits and saturated to the signed 64-bit range, so no scale loses precision to a unit of
// 100 ns before the multiply and no value of a file can overflow.
#ifndef MATROSKA_READER_MKV_TIME_H
#define MATROSKA_READER_MKV_TIME_H

#include <cmath>
#include <cstdint>

inline int64_t MkvSaturate(__int128 v) {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// A tick count of the file (an unsigned value, a Cluster Timecode plus a relative timecode)
// as a signed tick count.
inline int64_t MkvTicks(uint64_t ticks) {
  return ticks > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(ticks);
}
inline int64_t MkvTicks(uint64_t clusterTicks, int64_t relative) {
  return MkvSaturate(static_cast<__int128>(MkvTicks(clusterTicks)) + relative);
}

// ticks x scaleNs in 100-ns units, truncated toward zero.
inline int64_t MkvTicksToTime(int64_t ticks, uint64_t scaleNs) {
  return MkvSaturate(static_cast<__int128>(ticks) * static_cast<__int128>(scaleNs) / 100);
}

// trunc(ticks x rate): exact when the rate is 1.0, double precision otherwise.
inline int64_t MkvRateTicks(int64_t ticks, double rate) {
  if (rate == 1.0) return ticks;
  const double v = std::trunc(static_cast<double>(ticks) * rate);
  if (!(v > -9.2e18)) return v < 0 ? INT64_MIN : 0;  // NaN counts as 0
  if (!(v < 9.2e18)) return INT64_MAX;
  return static_cast<int64_t>(v);
}

// The time of a tick count on a track: trunc(ticks x track scale) x TimecodeScale.
inline int64_t MkvTrackTicksToTime(int64_t ticks, uint64_t scaleNs, double trackScale) {
  return MkvTicksToTime(MkvRateTicks(ticks, trackScale > 0 ? trackScale : 1.0), scaleNs);
}

// A time in 100-ns units as ticks of scaleNs (truncated toward zero); 0 for a scale of 0.
inline int64_t MkvTimeToTicks(int64_t time, uint64_t scaleNs) {
  if (scaleNs == 0) return 0;
  return MkvSaturate(static_cast<__int128>(time) * 100 / static_cast<__int128>(scaleNs));
}

// The Segment's Duration (a float count of ticks) in 100-ns units, truncated. A Duration that
// is not a finite number, is negative or does not fit counts as unknown: 0.
inline int64_t MkvDurationToTime(double ticks, uint64_t scaleNs) {
  if (!std::isfinite(ticks) || ticks <= 0) return 0;
  const long double v =
      std::trunc(static_cast<long double>(ticks) * static_cast<long double>(scaleNs) / 100.0L);
  if (!(v < 9.2e18L)) return 0;
  return static_cast<int64_t>(v);
}

#endif  // MATROSKA_READER_MKV_TIME_H
