// The seek-point index: the list built from Cues and the array built from AdvancedIndex.
#include "matroska/reader/mkv_seek_index.h"

#include <cmath>
#include <new>

#include "matroska/reader/mkv_time.h"

namespace {

// trunc(time x rate) x scale (ns per tick) in 100-ns units, as the block reader times blocks.
int64_t ScaledTime(uint64_t time, uint64_t scale, double rate) {
  return MkvTrackTicksToTime(MkvTicks(time), scale, rate);
}

// One candidate of a lookup: a point holding the track, its scaled time and cluster position.
struct Candidate {
  int64_t time;
  uint64_t position;
};

// The walk over candidates of mode 0, 1 and 2; next(c) yields the following candidate.
template <typename Next>
QuorError LookupWalk(int64_t* target, uint64_t* position, uint32_t mode, Next next) {
  Candidate p{}, q{};
  if (!next(&p)) return QUOR_ERR_GENERAL;
  const int64_t t = *target;
  auto answer = [&](const Candidate& a) {
    if (position) *position = a.position;
    *target = a.time;
    return QUOR_OK;
  };
  switch (mode) {
    case MKV_SEEK_AT_OR_BEFORE:
      if (p.time > t) return answer(p);
      for (;;) {
        if (!next(&q)) return answer(p);
        if (p.time <= t && t <= q.time) return answer(q.time == t ? q : p);
        p = q;
      }
    case MKV_SEEK_BEFORE:
      if (p.time > t) return QUOR_ERR_GENERAL;
      for (;;) {
        if (!next(&q)) return p.time < t ? answer(p) : QUOR_ERR_GENERAL;
        if (p.time < t && t <= q.time) return answer(p);
        p = q;
      }
    case MKV_SEEK_AFTER:
      if (p.time > t) return answer(p);
      for (;;) {
        if (!next(&q)) return QUOR_ERR_GENERAL;
        if (p.time <= t && t < q.time) return answer(q);
        p = q;
      }
    default:
      return QUOR_ERR_GENERAL;
  }
}

QuorError Zero() {
  return QUOR_OK;
}

// ---- array ------------------------------------------------------------------------------------

MkvSeekIndexArrayState* ArrayOf(MkvSeekIndex* index) {
  return index ? static_cast<MkvSeekIndexArrayState*>(index->priv) : nullptr;
}

QuorError MkvSeekIndexArrayDestroy(MkvSeekIndex* index) {
  MkvSeekIndexArrayState* a = ArrayOf(index);
  if (!a) return QUOR_ERR_INVALID_ARG;
  delete[] a->points;
  delete a;
  delete index;
  return QUOR_OK;
}

QuorError MkvSeekIndexArrayBeginPoint(MkvSeekIndex* index, uint64_t) {
  MkvSeekIndexArrayState* a = ArrayOf(index);
  if (!a) return QUOR_ERR_INVALID_ARG;
  if (a->count >= MKV_SEEK_ARRAY_POINTS) return QUOR_ERR_CODE_RANGE;
  ++a->count;
  a->overflow = 0;
  return QUOR_OK;
}

QuorError MkvSeekIndexArraySetTime(MkvSeekIndex* index, uint64_t time) {
  MkvSeekIndexArrayState* a = ArrayOf(index);
  if (!a) return QUOR_ERR_INVALID_ARG;
  if (a->count == 0) return QUOR_ERR_GENERAL;
  a->points[a->count - 1].time = static_cast<int64_t>(time);
  return QUOR_OK;
}

QuorError MkvSeekIndexArrayAddTrackPosition(MkvSeekIndex* index) {
  MkvSeekIndexArrayState* a = ArrayOf(index);
  if (!a) return QUOR_ERR_INVALID_ARG;
  if (a->count == 0) return QUOR_ERR_GENERAL;
  MkvSeekIndexArrayPoint& p = a->points[a->count - 1];
  if (p.count >= MKV_SEEK_ARRAY_TRACKS) {
    a->overflow = 1;
    return QUOR_ERR_CODE_RANGE;
  }
  ++p.count;
  a->overflow = 0;
  return QUOR_OK;
}

// The pair the setters address, or null (no point, no track position yet, or refused 25th).
decltype(&MkvSeekIndexArrayPoint::pairs[0]) ArrayPair(MkvSeekIndexArrayState* a, QuorError* rc) {
  *rc = QUOR_OK;
  if (a->count == 0) {
    *rc = QUOR_ERR_GENERAL;
    return nullptr;
  }
  MkvSeekIndexArrayPoint& p = a->points[a->count - 1];
  if (p.count == 0) {
    *rc = QUOR_ERR_GENERAL;
    return nullptr;
  }
  if (a->overflow) return nullptr;  // the refused track position: its values are dropped
  return &p.pairs[p.count - 1];
}

QuorError MkvSeekIndexArraySetTrack(MkvSeekIndex* index, uint64_t track) {
  MkvSeekIndexArrayState* a = ArrayOf(index);
  if (!a) return QUOR_ERR_INVALID_ARG;
  QuorError rc;
  if (auto* pair = ArrayPair(a, &rc)) pair->track = static_cast<uint32_t>(track);
  return rc;
}

QuorError MkvSeekIndexArraySetClusterPosition(MkvSeekIndex* index, uint64_t position) {
  MkvSeekIndexArrayState* a = ArrayOf(index);
  if (!a) return QUOR_ERR_INVALID_ARG;
  QuorError rc;
  if (auto* pair = ArrayPair(a, &rc)) pair->clusterPosition = static_cast<uint32_t>(position);
  return rc;
}

QuorError MkvSeekIndexArraySetBlockNumber(MkvSeekIndex* index, uint64_t) {
  MkvSeekIndexArrayState* a = ArrayOf(index);
  if (!a) return QUOR_ERR_INVALID_ARG;
  return a->count ? QUOR_OK : QUOR_ERR_GENERAL;
}

QuorError MkvSeekIndexArrayLookup(MkvSeekIndex* index, int64_t* time, uint32_t track, uint64_t* position,
                      uint64_t scale, double rate, uint32_t) {
  MkvSeekIndexArrayState* a = ArrayOf(index);
  if (!a || !time) return QUOR_ERR_INVALID_ARG;
  uint32_t i = 0;
  auto next = [&](Candidate* c) {
    for (; i < a->count; ++i) {
      const MkvSeekIndexArrayPoint& p = a->points[i];
      for (uint32_t k = 0; k < p.count; ++k) {
        if (p.pairs[k].track == track) {
          c->time = ScaledTime(static_cast<uint64_t>(p.time), scale, rate);
          c->position = p.pairs[k].clusterPosition;
          ++i;
          return true;
        }
      }
    }
    return false;
  };
  return LookupWalk(time, position, MKV_SEEK_AT_OR_BEFORE, next);
}

void FillTable(MkvSeekIndex* index) {
  index->Reserved9 = Zero;
  index->Reserved10 = Zero;
}

// ---- list -------------------------------------------------------------------------------------

MkvSeekIndexListState* ListOf(MkvSeekIndex* index) {
  return index ? static_cast<MkvSeekIndexListState*>(index->priv) : nullptr;
}

// The list's steps: an empty point list, a zeroed point (the current one) and a zeroed track
// position of it appended, every point released, and the walk over the points.
QuorError MkvSeekIndexListInit(MkvSeekIndexListState* l) {
  l->points.clear();
  l->keptCount = 0;
  return QUOR_OK;
}

QuorError MkvSeekIndexListNewPoint(MkvSeekIndexListState* l, uint64_t elementPosition) {
  try {
    l->points.emplace_back();
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  }
  l->points.back().time = 0;
  l->points.back().elementPosition = elementPosition;
  return QUOR_OK;
}

QuorError MkvSeekIndexListNewTrackPosition(MkvSeekIndexListState* l) {
  if (l->points.empty()) return QUOR_ERR_GENERAL;
  try {
    l->points.back().positions.push_back(MkvSeekIndexTrackPosition{});
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  }
  return QUOR_OK;
}

void MkvSeekIndexListFree(MkvSeekIndexListState* l) {
  std::vector<MkvSeekIndexListPoint>().swap(l->points);
}

// first: the iterator goes to the first point, else to the next one. QUOR_ERR_EOF behind the
// last point.
QuorError MkvSeekIndexListIterate(const MkvSeekIndexListState* l, size_t* iterator, bool first,
                                  const MkvSeekIndexListPoint** point) {
  if (first)
    *iterator = 0;
  else
    ++*iterator;
  if (*iterator >= l->points.size()) return QUOR_ERR_EOF;
  *point = &l->points[*iterator];
  return QUOR_OK;
}

QuorError MkvSeekIndexListDestroy(MkvSeekIndex* index) {
  MkvSeekIndexListState* l = ListOf(index);
  if (!l) return QUOR_ERR_INVALID_ARG;
  MkvSeekIndexListFree(l);
  delete l;
  delete index;
  return QUOR_OK;
}

QuorError MkvSeekIndexListBeginPoint(MkvSeekIndex* index, uint64_t elementPosition) {
  MkvSeekIndexListState* l = ListOf(index);
  if (!l) return QUOR_ERR_INVALID_ARG;
  l->keepCurrent = l->keepNext == 1;
  if (!l->keepCurrent) return QUOR_OK;
  if (MkvSeekIndexListNewPoint(l, elementPosition) != QUOR_OK) {
    l->keepCurrent = 0;
    return QUOR_OK;
  }
  ++l->keptCount;
  return QUOR_OK;
}

QuorError MkvSeekIndexListSetTime(MkvSeekIndex* index, uint64_t time) {
  MkvSeekIndexListState* l = ListOf(index);
  if (!l) return QUOR_ERR_INVALID_ARG;
  l->keepNext = (time - l->lastKeptTime >= l->minimumGap) || time == 0;
  if (l->keepCurrent && !l->points.empty()) {
    l->points.back().time = time;
    l->lastKeptTime = time;
  }
  return QUOR_OK;
}

QuorError MkvSeekIndexListAddTrackPosition(MkvSeekIndex* index) {
  MkvSeekIndexListState* l = ListOf(index);
  if (!l) return QUOR_ERR_INVALID_ARG;
  if (!l->keepCurrent) return QUOR_OK;
  if (l->points.empty()) return QUOR_ERR_GENERAL;
  MkvSeekIndexListNewTrackPosition(l);  // a position that cannot be kept is left out
  return QUOR_OK;
}

MkvSeekIndexTrackPosition* ListCurrentPosition(MkvSeekIndexListState* l) {
  if (!l->keepCurrent || l->points.empty() || l->points.back().positions.empty()) return nullptr;
  return &l->points.back().positions.back();
}

QuorError MkvSeekIndexListSetTrack(MkvSeekIndex* index, uint64_t track) {
  MkvSeekIndexListState* l = ListOf(index);
  if (!l) return QUOR_ERR_INVALID_ARG;
  if (auto* tp = ListCurrentPosition(l)) tp->track = track;
  return QUOR_OK;
}

QuorError MkvSeekIndexListSetClusterPosition(MkvSeekIndex* index, uint64_t position) {
  MkvSeekIndexListState* l = ListOf(index);
  if (!l) return QUOR_ERR_INVALID_ARG;
  if (auto* tp = ListCurrentPosition(l)) tp->clusterPosition = position;
  return QUOR_OK;
}

QuorError MkvSeekIndexListSetBlockNumber(MkvSeekIndex* index, uint64_t value) {
  MkvSeekIndexListState* l = ListOf(index);
  if (!l) return QUOR_ERR_INVALID_ARG;
  if (l->keepCurrent && l->points.empty()) return QUOR_ERR_GENERAL;
  if (auto* tp = ListCurrentPosition(l)) tp->blockNumber = value;
  return QUOR_OK;
}

QuorError MkvSeekIndexListLookup(MkvSeekIndex* index, int64_t* time, uint32_t track, uint64_t* position,
                     uint64_t scale, double rate, uint32_t mode) {
  MkvSeekIndexListState* l = ListOf(index);
  if (!l || !time) return QUOR_ERR_INVALID_ARG;
  if (mode > MKV_SEEK_AFTER) return QUOR_ERR_GENERAL;
  size_t i = 0;
  bool first = true;
  auto next = [&](Candidate* c) {
    const MkvSeekIndexListPoint* p = nullptr;
    while (MkvSeekIndexListIterate(l, &i, first, &p) == QUOR_OK) {
      first = false;
      for (const MkvSeekIndexTrackPosition& tp : p->positions) {
        if (tp.track == track) {
          c->time = ScaledTime(p->time, scale, rate);
          c->position = tp.clusterPosition;
          return true;
        }
      }
    }
    first = false;
    return false;
  };
  return LookupWalk(time, position, mode, next);
}

}  // namespace

QuorError MkvSeekIndexArray(MkvSeekIndex** out, uint32_t, uint32_t, QuorMemPool* pool) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  *out = nullptr;
  auto* index = new (std::nothrow) MkvSeekIndex{};
  auto* a = new (std::nothrow) MkvSeekIndexArrayState{};
  auto* points = new (std::nothrow) MkvSeekIndexArrayPoint[MKV_SEEK_ARRAY_POINTS]();
  if (!index || !a || !points) {
    delete index;
    delete a;
    delete[] points;
    return QUOR_ERR_NO_MEMORY;
  }
  a->magic = MKV_SEEK_INDEX_MAGIC;
  a->pool = pool;
  a->points = points;
  index->Create = MkvSeekIndexArray;
  index->Destroy = MkvSeekIndexArrayDestroy;
  index->BeginPoint = MkvSeekIndexArrayBeginPoint;
  index->SetBlockNumber = MkvSeekIndexArraySetBlockNumber;
  index->SetTrack = MkvSeekIndexArraySetTrack;
  index->SetClusterPosition = MkvSeekIndexArraySetClusterPosition;
  index->Lookup = MkvSeekIndexArrayLookup;
  index->SetTime = MkvSeekIndexArraySetTime;
  index->AddTrackPosition = MkvSeekIndexArrayAddTrackPosition;
  FillTable(index);
  index->priv = a;
  *out = index;
  return QUOR_OK;
}

QuorError MkvSeekIndexList(MkvSeekIndex** out, uint32_t gapLow, uint32_t gapHigh,
                           QuorMemPool* pool) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  *out = nullptr;
  auto* index = new (std::nothrow) MkvSeekIndex{};
  auto* l = new (std::nothrow) MkvSeekIndexListState{};
  if (!index || !l) {
    delete index;
    delete l;
    return QUOR_ERR_NO_MEMORY;
  }
  l->magic = MKV_SEEK_INDEX_MAGIC;
  l->pool = pool;
  l->minimumGap = (uint64_t{gapHigh} << 32) | gapLow;
  MkvSeekIndexListInit(l);
  l->keepCurrent = 1;
  l->keepNext = 1;
  index->Create = MkvSeekIndexList;
  index->Destroy = MkvSeekIndexListDestroy;
  index->BeginPoint = MkvSeekIndexListBeginPoint;
  index->SetBlockNumber = MkvSeekIndexListSetBlockNumber;
  index->SetTrack = MkvSeekIndexListSetTrack;
  index->SetClusterPosition = MkvSeekIndexListSetClusterPosition;
  index->Lookup = MkvSeekIndexListLookup;
  index->SetTime = MkvSeekIndexListSetTime;
  index->AddTrackPosition = MkvSeekIndexListAddTrackPosition;
  FillTable(index);
  index->priv = l;
  *out = index;
  return QUOR_OK;
}
