// Event consumers of the intra-frame video codecs VC-3, DV and JPEG 2000: one header event
// per coded frame; each keeps a copy of the latest frame header, ends the pending access
// unit where the next frame header begins and marks every access unit an intra picture.
// VC-3 keeps the two fields of an interlaced frame together; DV in the 1280 x 720 format
// (format 4) cuts a header distance of two frames or more into two access units.
//
// The codecs carry no presentation times of their own: units take the input's times, and
// where the input gives none, times follow from the frame duration that the set-up hands
// in (DV: its frame rate; VC-3 and JPEG 2000: the host's, or 25 frames per second).
#pragma once

#include <cstdint>

#include "input/consumers/consumer_video_timing.h"
#include "spl/dv/dv.h"
#include "spl/j2k/j2k.h"
#include "spl/vc3/vc3.h"

// The frame handling common to the three consumers, over the codec's header type.
template <class Hdr>
class CEventConsumerIntra : public CEventConsumerVideo {
 public:
  explicit CEventConsumerIntra(TimestampQueue* queue) : CEventConsumerVideo(queue, 0, 0) {}

  using HeaderEvent = SPL::BaseEventParser<Hdr>;

  // Each class runs its header handler on its header events and ignores every other event.
  void OnNotify(SPL::StreamStateHelper* source) override = 0;
  uint8_t FillAUInfo(au_struct* au) override {
    if (!header.IsValid()) return 1;
    au->picture_type = 1;
    return 0;
  }

  // The duration of one frame, 27 MHz ticks (0: none).
  void SetFrameDuration(double ticks) { frameDuration = ticks; }
  const Hdr& GetHeader() const { return header; }

 protected:
  // The header event of the notification, or null for any other event.
  static HeaderEvent* HeaderEventOf(SPL::StreamStateHelper* source) {
    if (!source) return nullptr;
    auto* e = SPL::EventAs<HeaderEvent>(source->GetEvent());
    return e && e->header ? e : nullptr;
  }
  // The header handlers: the frame whose header the event carries begins.
  void OnHeaderEvent(HeaderEvent* e) {
    if (header.IsValid()) pending = 1;
    EndAt(e->GetPosition(), *e->header);
    header = *e->header;
  }
  // Ends the pending access unit for a new header at pos (the codec's boundary rule).
  virtual void EndAt(uint64_t pos, const Hdr& next) = 0;

  Hdr header;
};

class CEventConsumerJ2K : public CEventConsumerIntra<SPL_J2K::J2kHdrSIZ> {
 public:
  explicit CEventConsumerJ2K(TimestampQueue* queue) : CEventConsumerIntra(queue) {}

  void OnNotify(SPL::StreamStateHelper* source) override {
    if (HeaderEvent* e = HeaderEventOf(source)) OnJ2kHdrSIZ(e);
  }
  void OnJ2kHdrSIZ(HeaderEvent* e) { OnHeaderEvent(e); }

 protected:
  void EndAt(uint64_t pos, const SPL_J2K::J2kHdrSIZ&) override { EmitAU(pos); }
};

class CEventConsumerVC3 : public CEventConsumerIntra<SPL_VC3::VC3Hdr> {
 public:
  explicit CEventConsumerVC3(TimestampQueue* queue) : CEventConsumerIntra(queue) {}

  void OnNotify(SPL::StreamStateHelper* source) override {
    if (HeaderEvent* e = HeaderEventOf(source)) OnVC3Hdr(e);
  }
  void OnVC3Hdr(HeaderEvent* e) { OnHeaderEvent(e); }

 protected:
  // A header of the first header's field starts a frame; the other field joins it.
  void EndAt(uint64_t pos, const SPL_VC3::VC3Hdr& next) override;

  int32_t firstFieldId = -1;
};

class CEventConsumerDV : public CEventConsumerIntra<SPL_DV::DVInfo> {
 public:
  explicit CEventConsumerDV(TimestampQueue* queue) : CEventConsumerIntra(queue) {}

  void OnNotify(SPL::StreamStateHelper* source) override {
    if (HeaderEvent* e = HeaderEventOf(source)) OnDVInfo(e);
  }
  void OnDVInfo(HeaderEvent* e) { OnHeaderEvent(e); }

  uint8_t FlushTo(uint64_t position) override;

 protected:
  void EndAt(uint64_t pos, const SPL_DV::DVInfo& next) override;
  // The boundary at pos: in format 4 a distance of two frames or more gives the last frame
  // size of bytes a unit of its own.
  void Split(uint64_t pos);
};

// 27 MHz ticks of one frame at numerator / denominator frames per second; 0 without a rate.
double IntraFrameTicks(uint32_t numerator, uint32_t denominator);
