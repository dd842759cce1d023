// The seek-point index of a title: the points of its Cues (a list that can be thinned by a
// minimum time gap and answers three kinds of lookup) or of its AdvancedIndex (a fixed array of
// 256 points). Both sit behind one table of operations.
#ifndef MATROSKA_READER_MKV_SEEK_INDEX_H
#define MATROSKA_READER_MKV_SEEK_INDEX_H

#include <cstdint>
#include <vector>

#include "framework/quor_error.h"
#include "framework/quor_mem.h"

constexpr uint32_t MKV_SEEK_INDEX_MAGIC = 257;
constexpr uint32_t MKV_SEEK_ARRAY_POINTS = 256;
constexpr uint32_t MKV_SEEK_ARRAY_TRACKS = 24;

enum MkvSeekLookupMode : uint32_t {
  MKV_SEEK_AT_OR_BEFORE = 0,
  MKV_SEEK_BEFORE = 1,  // strictly before (list only)
  MKV_SEEK_AFTER = 2,   // strictly after (list only)
};

struct MkvSeekIndex {
  QuorError (*Create)(MkvSeekIndex** out, uint32_t gapLow, uint32_t gapHigh, QuorMemPool* pool);
  QuorError (*Destroy)(MkvSeekIndex* index);
  QuorError (*BeginPoint)(MkvSeekIndex* index, uint64_t elementPosition);
  QuorError (*SetBlockNumber)(MkvSeekIndex* index, uint64_t value);
  QuorError (*SetTrack)(MkvSeekIndex* index, uint64_t track);
  QuorError (*SetClusterPosition)(MkvSeekIndex* index, uint64_t position);
  // time: the target on entry, the found point's scaled time on success. The scaled time of a
  // point, in 100-ns units, is trunc(time x rate) x scale with scale the TimecodeScale in ns
  // (128-bit integer arithmetic, exact when rate is 1.0), so long files keep every tick.
  QuorError (*Lookup)(MkvSeekIndex* index, int64_t* time, uint32_t track, uint64_t* position,
                      uint64_t scale, double rate, uint32_t mode);
  QuorError (*Reserved9)();
  QuorError (*Reserved10)();
  QuorError (*SetTime)(MkvSeekIndex* index, uint64_t time);
  QuorError (*AddTrackPosition)(MkvSeekIndex* index);
  void* priv;  // the implementation's state; its first u32 is MKV_SEEK_INDEX_MAGIC
};

// ---- array implementation (AdvancedIndex) -------------------------------------------------
struct MkvSeekIndexArrayPoint {
  int64_t time;
  uint8_t count;
  struct {
    uint32_t track;
    uint32_t clusterPosition;
  } pairs[MKV_SEEK_ARRAY_TRACKS];
};

struct MkvSeekIndexArrayState {
  uint32_t magic;
  QuorMemPool* pool;
  uint32_t count;
  MkvSeekIndexArrayPoint* points;  // MKV_SEEK_ARRAY_POINTS records
  // 1 after a refused 25th AddTrackPosition of the last point: its setters then store nothing,
  // so the 24th pair keeps its values.
  uint32_t overflow;
};

QuorError MkvSeekIndexArray(MkvSeekIndex** out, uint32_t gapLow, uint32_t gapHigh,
                            QuorMemPool* pool);

// ---- list implementation (Cues) -------------------------------------------------------------
struct MkvSeekIndexTrackPosition {
  uint64_t track;
  uint64_t clusterPosition;
  uint64_t blockNumber;
};

struct MkvSeekIndexListPoint {
  uint64_t time;
  std::vector<MkvSeekIndexTrackPosition> positions;
  uint64_t elementPosition;
};

struct MkvSeekIndexListState {
  uint32_t magic;
  QuorMemPool* pool;
  uint64_t minimumGap;
  uint64_t lastKeptTime;
  uint32_t keptCount;
  uint32_t keepCurrent;
  uint32_t keepNext;
  std::vector<MkvSeekIndexListPoint> points;
};

QuorError MkvSeekIndexList(MkvSeekIndex** out, uint32_t gapLow, uint32_t gapHigh,
                           QuorMemPool* pool);

#endif  // MATROSKA_READER_MKV_SEEK_INDEX_H
