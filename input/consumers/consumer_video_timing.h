// The base of every video event consumer: it turns the codec class's header bookkeeping
// into access-unit offsets and flags, and reorders. Coded pictures arrive in decode order;
// a group (an anchor picture, I or P, and the pictures after it in decode order) is held
// until the next anchor arrives, then its missing presentation times are filled and the
// decode times of its anchors estimated in presentation order, and the group is published
// in decode order.
//
// Presentation order inside a group comes from a key per picture that the codec class sets
// in FillAUInfo (orderKey): the temporal reference (signed 16-bit) by default, the full
// picture order count for H.264 and HEVC, so that counter wraps never reorder a group.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "input/event_consumer.h"

class CEventConsumerVideo : public CEventConsumerBase {
 public:
  CEventConsumerVideo(TimestampQueue* queue, uint8_t useTemporalRef, uint8_t sortDts)
      : CEventConsumerBase(queue), sortDts(sortDts), useTemporalRef(useTemporalRef) {}
  CEventConsumerVideo(uint8_t useTemporalRef, uint8_t sortDts)
      : sortDts(sortDts), useTemporalRef(useTemporalRef) {}
  ~CEventConsumerVideo() override = default;

  // End of stream: closes the pending access unit, then publishes what waits.
  uint8_t FlushTo(uint64_t position) override;
  uint8_t FillTimestamps(au_struct* au) override;
  uint8_t FlushFinal(uint64_t end) override;
  // Closes the pending access unit and queues it; publishes the group it completes.
  uint8_t EmitAU(uint64_t end) override;
  // Duration of one access unit in 27 MHz ticks.
  virtual double GetFrameDuration(const au_struct* au);

  uint32_t GetInitialCpbDelay() const { return initialCpbDelay; }

 protected:
  // One queued picture and its presentation-order key.
  struct Entry {
    au_struct au;
    int64_t key;
  };
  using Sequence = std::vector<Entry>;

  virtual uint8_t OutputFrames(Sequence& s);
  // The frame duration stretched by repeat_first_field: a progressive frame lasts two or (top
  // field first) three frame times, an interlaced frame one and a half.
  double RepeatFieldDuration(const au_struct* au) const;
  void EstimateDTS(au_struct* au);
  void ComputeLeadingOffset();
  int32_t FindFirstPresented(Sequence& s);
  // Index of the next picture in presentation order after `previous` (a key in key mode,
  // an index otherwise; walkStart for the first call), or -1.
  int32_t NextPresented(const Sequence& s, int64_t previous) const;
  // What NextPresented takes as `previous` after visiting index i.
  int64_t WalkValue(const Sequence& s, int32_t i) const {
    return useTemporalRef ? s[static_cast<size_t>(i)].key : i;
  }
  void Queue(const au_struct& au, int64_t key, bool limitLeading);

  uint32_t initialCpbDelay = 0;
  uint64_t pictureHeaderPos = 0;
  uint64_t seqHeaderPos = 0;
  uint64_t seqHeaderEnd = 0;
  int64_t lastAnchorPts = -1;
  double lastDuration = 0;
  double leadingOffset = -1.0;
  uint8_t seqHeaderSeen = 0;
  uint8_t gopSeen = 0;
  uint8_t closedGop = 0;
  uint8_t reorderStarted = 0;
  uint32_t headerClass = 100;
  uint64_t boundaryPos = UINT64_MAX;
  uint8_t sortDts;
  uint8_t useTemporalRef;
  // Set by FillAUInfo for the picture being emitted; the default is the temporal reference.
  int64_t orderKey = 0;
  bool orderKeySet = false;
  // The key before every key (key mode): -1 for temporal references, the lowest value for
  // picture order counts, which may be negative.
  int64_t walkStart = -1;
  Sequence group;
  Sequence leading;
};
