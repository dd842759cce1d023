/*
 * Builds access-unit records from the positions the codec class collects, puts them in
 * presentation order to fill in their times, and publishes them in decode order. EmitAU and
 * FlushFinal hand records to Queue, which keeps pictures before the first group in leading and the
 * current one in group. OutputFrames walks a queue with NextPresented, calling FillTimestamps and
 * EstimateDTS. These carry lastPts, lastDuration and lastAnchorPts from one queue to the next, so
 * leading has to be output before group.
 */
#include "input/consumers/consumer_video_timing.h"

namespace {

constexpr size_t kLeadingLimit = 13;
constexpr int64_t kOneSecond = 27000000;
constexpr int64_t kFallbackLead = 3240000;   // 120 ms
constexpr int64_t kFallbackFrame = 1080000;  // 40 ms

bool IsAnchor(const au_struct& au) {
  return au.picture_type == 1 || au.picture_type == 2;
}
bool IsB(const au_struct& au) {
  return au.picture_type == 3;
}

}  // namespace

double CEventConsumerVideo::GetFrameDuration(const au_struct* /*au*/) {
  return frameDuration;
}

double CEventConsumerVideo::RepeatFieldDuration(const au_struct* au) const {
  return au->RepeatFieldDuration(frameDuration);
}

uint8_t CEventConsumerVideo::FlushTo(uint64_t position) {
  CEventConsumerBase::FlushTo(position);
  OutputFrames(leading);
  OutputFrames(group);
  return 0;
}

uint8_t CEventConsumerVideo::FillTimestamps(au_struct* au) {
  // A negative pts means none was supplied. It then follows from the previous picture presented:
  // lastPts 1080000 plus lastDuration 1080000 gives 2160000. The very first picture without a time
  // gets 0.
  if (au->pts >= 0) {
    lastPts = static_cast<double>(au->pts);
  } else {
    // Without a frame duration nothing can be extrapolated, so pts stays negative.
    if (frameDuration == 0) return 1;
    if (lastDuration == 0) lastDuration = frameDuration;
    lastPts = lastPts < 0 ? 0 : lastPts + lastDuration;
    au->pts = static_cast<int64_t>(lastPts);
  }
  lastDuration = GetFrameDuration(au);
  return 0;
}

void CEventConsumerVideo::Queue(const au_struct& au, int64_t key, bool limitLeading) {
  if (!reorderStarted) {
    if (au.picture_type == 1) {
      reorderStarted = 1;
      group.push_back({au, key});
    } else if (IsB(au) || !limitLeading || leading.size() < kLeadingLimit) {
      leading.push_back({au, key});
    } else {
      reorderStarted = 1;
      group.push_back({au, key});
    }
    return;
  }
  if (IsAnchor(au)) {
    // A negative offset means it has not been computed. This happens at the first anchor after the
    // start, when the first group is complete and leading has not been published.
    if (leadingOffset < 0) {
      ComputeLeadingOffset();
      OutputFrames(leading);
    }
    OutputFrames(group);
  }
  group.push_back({au, key});
}

uint8_t CEventConsumerVideo::EmitAU(uint64_t end) {
  if (!pending) return 0;
  au_struct au;
  au.Clear();
  // Cleared so that a key left by the preceding picture is not reused when FillAUInfo sets none.
  orderKeySet = false;
  // On failure pending and auStart stay as they are, and the bytes go into the next unit that
  // succeeds.
  if (FillAUInfo(&au) != 0) return 1;
  const int64_t key = orderKeySet ? orderKey : static_cast<int16_t>(au.temporal_reference);
  au.position = auStart;
  au.size = static_cast<uint32_t>(end - auStart);
  au.payload_size = au.size;
  // The offset is set only when the picture header lies strictly inside the unit: start 1000 and
  // header at 1150 give 150.
  if (auStart < pictureHeaderPos && pictureHeaderPos < end) {
    au.picture_offset = static_cast<uint32_t>(pictureHeaderPos - auStart);
  }
  if (seqHeaderSeen) {
    seqHeaderSeen = 0;
    au.flags |= 1;
    au.header_offset = static_cast<uint32_t>(seqHeaderPos - auStart);
    if (seqHeaderPos < seqHeaderEnd) {
      au.header_size = static_cast<uint32_t>(seqHeaderEnd - seqHeaderPos);
    }
  }
  if (gopSeen) {
    gopSeen = 0;
    // Bit 2 marks a GOP header and bit 4 a closed one, hence 6 for both.
    au.flags |= closedGop ? 6 : 2;
  }
  // Times are looked up at the picture header rather than at the first byte of the headers before
  // it.
  LookupTimestamps(auStart + au.picture_offset, &au.pts, &au.duration, &au.source_dts);
  auStart = end;
  Queue(au, key, true);
  // Moves a used position up to the next unit's start, where the strict comparison above ignores
  // it until a new picture header is seen.
  if (pictureHeaderPos < end) pictureHeaderPos = end;
  pending = 0;
  return 0;
}

uint8_t CEventConsumerVideo::FlushFinal(uint64_t end) {
  au_struct au;
  au.Clear();
  orderKeySet = false;
  if (FillAUInfo(&au) != 0) return 1;
  const int64_t key = orderKeySet ? orderKey : static_cast<int16_t>(au.temporal_reference);
  LookupTimestamps(au.position + au.picture_offset, &au.pts, &au.duration, &au.source_dts);
  Queue(au, key, false);
  if (pictureHeaderPos < end) pictureHeaderPos = end;
  return 0;
}

int32_t CEventConsumerVideo::NextPresented(const Sequence& s, int64_t previous) const {
  const int32_t n = static_cast<int32_t>(s.size());
  // Key mode picks the smallest key above previous: keys 4, 2, 3 are visited as 2, 3, 4, which is
  // index 1, 2, 0. The strict comparison guarantees that the walk ends.
  if (useTemporalRef) {
    int32_t best = -1;
    for (int32_t i = 0; i < n; ++i) {
      const int64_t k = s[static_cast<size_t>(i)].key;
      if (k > previous && (best < 0 || k < s[static_cast<size_t>(best)].key)) best = i;
    }
    return best;
  }
  // Index mode presents the B pictures in stored order and the anchor at index 0 last, so I B B is
  // visited as 1, 2, 0. Having visited 0 therefore ends the walk.
  if (previous == 0) return -1;
  for (int32_t i = previous < 0 ? 0 : static_cast<int32_t>(previous) + 1; i < n; ++i) {
    if (IsB(s[static_cast<size_t>(i)].au)) return i;
  }
  return (n > 0 && IsB(s[0].au)) ? -1 : 0;
}

uint8_t CEventConsumerVideo::OutputFrames(Sequence& s) {
  // Before initialisation the queue is left untouched, not cleared.
  if (!initialised || s.empty()) return 0;
  if (s.size() == 1) {
    au_struct& p = s[0].au;
    FillTimestamps(&p);
    if (IsAnchor(p)) {
      EstimateDTS(&p);
    } else {
      p.dts = p.pts;
    }
  } else {
    int64_t previous = useTemporalRef ? walkStart : -1;
    for (int32_t i = NextPresented(s, previous); i >= 0; i = NextPresented(s, previous)) {
      au_struct& p = s[static_cast<size_t>(i)].au;
      FillTimestamps(&p);
      if (IsAnchor(p)) {
        EstimateDTS(&p);
      } else {
        p.dts = p.pts;
      }
      previous = WalkValue(s, i);
    }
    // Sorts only the dts values, from the first B picture on; the records keep their decode order.
    // With B pictures used as references, 30, 10, 20 becomes 10, 20, 30, so decode times rise
    // along the queue.
    if (sortDts && useTemporalRef) {
      size_t f = 0;
      while (f < s.size() && !IsB(s[f].au)) ++f;
      for (size_t i = f; i < s.size(); ++i) {
        size_t m = i;
        for (size_t j = i + 1; j < s.size(); ++j) {
          if (s[j].au.dts < s[m].au.dts) m = j;
        }
        if (m != i) std::swap(s[i].au.dts, s[m].au.dts);
      }
    }
  }
  for (Entry& e : s) {
    au_struct copy = e.au;
    PublishRecord(auEvent, GenericParserState_AU, &copy);
  }
  s.clear();
  return 0;
}

void CEventConsumerVideo::EstimateDTS(au_struct* au) {
  const double fd = frameDuration;
  auto lead = [&](double frames, int64_t fallback) {
    return fd > 0 ? au->pts - static_cast<int64_t>(frames * fd) : au->pts - fallback;
  };
  // An anchor is decoded when the previous anchor is presented. A gap of more than one second
  // either way is taken as a break in the times, and a lead of three frames is used instead.
  if (lastAnchorPts != -1) {
    au->dts = lastAnchorPts;
    const int64_t diff = au->pts - lastAnchorPts;
    // At 25 frames per second the lead is 3 * 1080000 = 3240000 ticks, the same as the fallback
    // for an unknown rate.
    if (diff > kOneSecond || diff < -kOneSecond) au->dts = lead(3, kFallbackLead);
  } else if (leadingOffset > 0) {
    au->dts = au->pts - static_cast<int64_t>(leadingOffset);
  } else if (au->pts <= 0) {
    au->dts =
        fd > 0 ? au->pts - static_cast<int64_t>(GetFrameDuration(au)) : au->pts - kFallbackFrame;
  } else {
    au->dts = lead(3, kFallbackLead);
  }
  lastAnchorPts = au->pts;
}

// Returns the index of the first picture presented, or -1. If it has no pts, one is worked back
// from the next picture that has: a third picture at 5400000 after two of 1080000 puts the first
// at 3240000. A negative result is dropped and pts stays unset.
int32_t CEventConsumerVideo::FindFirstPresented(Sequence& s) {
  const int64_t start = useTemporalRef ? walkStart : -1;
  const int32_t i = NextPresented(s, start);
  if (i < 0) return i;
  au_struct& first = s[static_cast<size_t>(i)].au;
  if (first.pts >= 0) return i;
  double sum = GetFrameDuration(&first);
  int64_t t = -1;
  int64_t previous = WalkValue(s, i);
  for (int32_t k = NextPresented(s, previous); k >= 0; k = NextPresented(s, previous)) {
    au_struct& p = s[static_cast<size_t>(k)].au;
    if (p.pts >= 0) {
      t = p.pts;
      break;
    }
    sum += GetFrameDuration(&p);
    previous = WalkValue(s, k);
  }
  if (t >= 0 && static_cast<double>(t) - sum >= 0) {
    first.pts = static_cast<int64_t>(static_cast<double>(t) - sum);
  }
  return i;
}

void CEventConsumerVideo::ComputeLeadingOffset() {
  if (leading.empty()) {
    const int32_t i = FindFirstPresented(group);
    if (i >= 0 && group[static_cast<size_t>(i)].au.pts < 0)
      group[static_cast<size_t>(i)].au.pts = 0;
  } else {
    const int32_t i = FindFirstPresented(leading);
    if (i >= 0 && leading[static_cast<size_t>(i)].au.pts < 0) {
      au_struct& first = leading[static_cast<size_t>(i)].au;
      const int32_t j = FindFirstPresented(group);
      if (j < 0 || group[static_cast<size_t>(j)].au.pts < 0) {
        first.pts = 0;
      } else {
        // The leading pictures end where the group begins: two of 1080000 before a group at
        // 5400000 start at 3240000.
        int64_t sum = 0;
        for (Entry& e : leading) sum += static_cast<int64_t>(GetFrameDuration(&e.au));
        first.pts = group[static_cast<size_t>(j)].au.pts - sum;
      }
    }
    // Adds durations up to the second picture that is not B, so P B B P counts three frames. A
    // zero sum leaves the offset negative, and the group's total is used below.
    double sum = 0;
    int nonB = 0;
    for (Entry& e : leading) {
      if (!IsB(e.au) && ++nonB == 2) break;
      sum += GetFrameDuration(&e.au);
    }
    if (sum > 0) leadingOffset = sum;
  }
  if (leadingOffset < 0) {
    double sum = 0;
    for (Entry& e : group) sum += GetFrameDuration(&e.au);
    leadingOffset = sum;
  }
}
