/*
 * Turns H.264 header events into access units. OnNotify sends each event to a handler by header
 * type. Headers that come before a slice collect in the newest entry of records, and headerClass,
 * the class of the last unit handled, tells whether a header starts a new entry. OnSlice fills
 * that entry from the first slice of a picture; when a slice starts a new frame, it copies the
 * oldest used entry into the emission fields and calls EmitAU. FillAUInfo then reads the entry at
 * emittedIndex, so that index must be set before emission. FlushTo makes the same selection for
 * the last picture.
 */
#include "input/consumers/consumer_h264.h"

#include <limits>

using SPL_H264::H264HdrAccessUD;
using SPL_H264::H264HdrPictParSet;
using SPL_H264::H264HdrPrefix;
using SPL_H264::H264HdrSEI;
using SPL_H264::H264HdrSeqParSet;
using SPL_H264::H264HdrSlice;

namespace {

// Header classes: a NAL unit opens a record when the class before it is lower than its own.
constexpr uint32_t kClassSlice = 10;
// Just above the slice class, so a prefix unit after a slice opens a record, while a slice after
// its prefix does not open another.
constexpr uint32_t kClassPrefix = 11;
constexpr uint32_t kClassSEI = 20;
constexpr uint32_t kClassPPS = 30;
constexpr uint32_t kClassSPS = 60;
constexpr uint32_t kClassAUD = 70;

bool HasTiming(const H264HdrSeqParSet& s) {
  return s.vui_parameters_present_flag && s.timing_info_present_flag;
}

}  // namespace

CEventConsumerH264::CEventConsumerH264(TimestampQueue* queue) : CEventConsumerVideo(queue, 1, 1) {
  headerClass = 0;
  // Pictures are presented in the order of their full picture order count, which may be
  // negative.
  walkStart = std::numeric_limits<int64_t>::min();
}

// The factor 0.5 is there because the H.264 clock tick normally lasts one field. With time_scale
// 50 and num_units_in_tick 1 the rate is 25 frames per second and the result 1,080,000 ticks. On
// false, ticks is left unwritten.
bool CEventConsumerH264::FrameDurationOf(const H264HdrSeqParSet& s, double* ticks) {
  if (s.time_scale == 0 || s.num_units_in_tick == 0) return false;
  *ticks = 27000000.0 /
           (static_cast<double>(s.time_scale) / static_cast<double>(s.num_units_in_tick) * 0.5);
  return true;
}

// The sum and shift are done in 64 bits, because a large value shifted by up to 21 places does not
// fit 32. A stored value of 15624 with scale 0 gives 15625 << 6, or 1,000,000 bits per second.
uint32_t CEventConsumerH264::BitRateOf(const H264HdrSeqParSet& s) {
  const uint64_t v = (static_cast<uint64_t>(s.nalHrd.bit_rate_value_minus1[0]) + 1)
                     << (6 + (s.nalHrd.bit_rate_scale & 15));
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// Gives 1 for I, 2 for P and 3 for B slices. Values without a case give 0, which OnSlice turns
// into 4 in the low-delay form.
uint8_t CEventConsumerH264::SliceTypeToPictureType(uint32_t t) {
  switch (t) {
    case 0:
    case 5:
    case 8:
      return 2;
    case 2:
    case 7:
    case 9:
      return 1;
    case 1:
    case 6:
      return 3;
    default:
      return 0;
  }
}

// The set stored here lets OnSlice accept slices before an in-band set arrives, and OnSPS compares
// the first in-band set against it. Without usable timing, frameDuration keeps its value.
void CEventConsumerH264::InitFromDetector(const SPL_H264::H264StreamDescriptor& detector) {
  sps = detector.sps;
  subsetSps = detector.subsetSps;
  double d = 0;
  if (sps.IsValid() && HasTiming(sps) && FrameDurationOf(sps, &d)) frameDuration = d;
}

// The position becomes boundaryPos, where OnSlice ends the finished picture once the next frame is
// confirmed.
void CEventConsumerH264::OpenRecord(uint64_t position) {
  boundaryPos = position;
  ++recordCount;
  if (recordCount == 4) {
    // Three slots are full. When the last is in use, an unused middle record is dropped in
    // preference to a used first one, which may hold the picture still to be emitted; otherwise
    // the first is dropped. When the last is unused, it alone is cleared for the new headers.
    if (records[2].used) {
      const int k0 = (records[0].used && !records[1].used) ? 1 : 0;
      for (int k = k0; k <= 1; ++k) records[k] = records[k + 1];
    }
    recordCount = 3;
    records[2] = H264AURecord();
  }
}

H264AURecord& CEventConsumerH264::OpenOrCurrent(uint64_t position) {
  // A stream that begins with a picture parameter set, an SEI or a slice (any cut stream)
  // has no open record yet: open one there first.
  if (recordCount == 0) OpenRecord(position);
  return records[recordCount - 1];
}

// An event is published before its handler runs, thus ahead of any access unit the handler closes.
// The handlers for sets, SEI and slices are skipped when the event carries no header.
void CEventConsumerH264::OnNotify(SPL::StreamStateHelper* source) {
  SPL::BaseEvent* ev = source ? source->GetEvent() : nullptr;
  // The low-delay form keeps the codec events to itself.
  if (!lowDelay) Publish(ev, GenericParserState_CodecEvent);
  if (!ev) return;
  if (auto* e = dynamic_cast<SPL::BaseEventParser<H264HdrSeqParSet>*>(ev)) {
    if (e->header) OnSPS(e, *e->header);
  } else if (dynamic_cast<SPL::BaseEventParser<H264HdrPictParSet>*>(ev)) {
    OnPPS(ev);
  } else if (auto* e = dynamic_cast<SPL::BaseEventParser<H264HdrSEI>*>(ev)) {
    if (e->header) OnSEI(e, *e->header);
  } else if (auto* e = dynamic_cast<SPL::BaseEventParser<H264HdrSlice>*>(ev)) {
    if (e->header) OnSlice(e, *e->header);
  } else if (dynamic_cast<SPL::BaseEventParser<H264HdrAccessUD>*>(ev)) {
    OnAccessUnitDelimiter(ev);
  } else if (!lowDelay && dynamic_cast<SPL::BaseEventParser<H264HdrPrefix>*>(ev)) {
    OnPrefix(ev);
  }
}

void CEventConsumerH264::OnSPS(SPL::BaseEvent* e, const H264HdrSeqParSet& h) {
  // A subset sequence parameter set (two-view streams) is an event of the same record type
  // but does not replace the base view's set.
  if (h.nal_unit_type == 15) return;
  const uint64_t pos = e->GetPosition();
  if (headerClass < kClassSPS) OpenRecord(pos);
  H264AURecord& r = OpenOrCurrent(pos);
  double d = 0;
  // Changes are measured against the previous set, so sps may be overwritten only after these
  // comparisons. They are stored in the record, not applied at once, because the picture before
  // this set may still be waiting for emission with the old duration.
  if (sps.IsValid()) {
    if (h.nal_hrd_parameters_present_flag) {
      const uint32_t newRate = BitRateOf(h);
      const uint32_t oldRate = sps.nal_hrd_parameters_present_flag ? BitRateOf(sps) : 0;
      // The low-delay form also reports the first rate after a set without one.
      const bool changed = lowDelay ? (oldRate == 0 ? newRate != 0 : oldRate != newRate)
                                    : (oldRate != 0 && oldRate != newRate);
      if (changed) {
        r.bitrateChanged = 1;
        r.bitrate = newRate;
      }
    }
    if (HasTiming(h) && HasTiming(sps) &&
        (h.time_scale != sps.time_scale || h.num_units_in_tick != sps.num_units_in_tick) &&
        FrameDurationOf(h, &d)) {
      r.duration = d;
      r.durationValid = 1;
    }
  } else if (HasTiming(h) && FrameDurationOf(h, &d)) {
    r.duration = d;
    r.durationValid = 1;
  }
  sps = h;
  r.seqHeaderPos = pos;
  // Zero marks the range as open; the next picture parameter set, SEI or accepted slice writes its
  // position here.
  r.seqHeaderEnd = 0;
  r.seqHeaderSeen = 1;
  headerClass = kClassSPS;
}

void CEventConsumerH264::OnPPS(SPL::BaseEvent* e) {
  const uint64_t pos = e->GetPosition();
  H264AURecord& r = OpenOrCurrent(pos);
  // The end is stamped before a new record may open, so that it lands in the record that was
  // current when this unit arrived.
  if (r.seqHeaderEnd == 0) r.seqHeaderEnd = pos;
  if (headerClass < kClassPPS) OpenRecord(pos);
  headerClass = kClassPPS;
}

void CEventConsumerH264::OnSEI(SPL::BaseEvent* e, const H264HdrSEI& h) {
  const uint64_t pos = e->GetPosition();
  {
    H264AURecord& r = OpenOrCurrent(pos);
    if (r.seqHeaderEnd == 0) r.seqHeaderEnd = pos;
  }
  if (headerClass < kClassSEI) OpenRecord(pos);
  // Fetched again, because OpenRecord may have added a record or shifted the array.
  H264AURecord& r = records[recordCount - 1];
  sei = h;
  if (h.bufferingPeriod.present && h.bufferingPeriod.nal.count > 0) {
    // Converts the 90 kHz units of the buffering period message to 27 MHz ticks.
    initialCpbDelay = h.bufferingPeriod.nal.initial_cpb_removal_delay[0] * 300u;
  }
  if (h.picTiming.present) {
    prevCpbRemovalDelay = curCpbRemovalDelay;
    curCpbRemovalDelay = h.picTiming.cpb_removal_delay;
    if (sps.IsValid()) {
      // The distance between two removal delays, in clock ticks, measures how long a picture
      // lasts. With time_scale 50, num_units_in_tick 1 and delays 2 then 4, delta is 2 and the
      // value 1,080,000. A delay that restarts lower gives a negative delta and is ignored, as is
      // the first delay, which has no predecessor.
      const int32_t delta = static_cast<int32_t>(curCpbRemovalDelay - prevCpbRemovalDelay);
      if (!sps.fixed_frame_rate_flag && prevCpbRemovalDelay != 0xFFFFFFFF &&
          curCpbRemovalDelay != 0xFFFFFFFF && delta > 0 && sps.time_scale != 0 &&
          sps.num_units_in_tick != 0) {
        const double value =
            27000000.0 /
            ((static_cast<double>(sps.time_scale) / static_cast<double>(sps.num_units_in_tick)) /
             delta);
        // The first measurement takes effect at once. Later ones count only when the timing fields
        // have changed, and then wait in the record until its picture is emitted.
        if (static_cast<int32_t>(lastTimeScale) <= 0 ||
            static_cast<int32_t>(lastNumUnitsInTick) <= 0) {
          frameDuration = value;
          lastTimeScale = sps.time_scale;
          lastNumUnitsInTick = sps.num_units_in_tick;
        } else if (lastTimeScale != sps.time_scale || lastNumUnitsInTick != sps.num_units_in_tick) {
          r.duration = value;
          r.durationValid = 1;
          lastTimeScale = sps.time_scale;
          lastNumUnitsInTick = sps.num_units_in_tick;
        }
      }
      if (sps.pic_struct_present_flag) {
        // Cleared first, because structures such as single fields (1, 2) and bottom field first
        // (4) set none or not all of the flags.
        r.progressiveFrame = r.repeatFirstField = r.topFieldFirst = 0;
        switch (h.picTiming.pic_struct) {
          case 0:
            r.progressiveFrame = 1;
            break;
          case 3:
            r.topFieldFirst = 1;
            break;
          case 5:
            r.topFieldFirst = 1;
            r.repeatFirstField = 1;
            break;
          case 6:
            r.repeatFirstField = 1;
            break;
          case 7:
            r.repeatFirstField = 1;
            r.progressiveFrame = 1;
            break;
          case 8:
            r.progressiveFrame = r.repeatFirstField = r.topFieldFirst = 1;
            break;
          default:
            break;
        }
      }
    }
  }
  headerClass = kClassSEI;
}

void CEventConsumerH264::OnAccessUnitDelimiter(SPL::BaseEvent* e) {
  // A delimiter opens a record whatever came before it, with no class comparison.
  OpenRecord(e->GetPosition());
  headerClass = kClassAUD;
}

void CEventConsumerH264::OnPrefix(SPL::BaseEvent* e) {
  if (headerClass < kClassPrefix) OpenRecord(e->GetPosition());
  headerClass = kClassPrefix;
}

void CEventConsumerH264::OnSlice(SPL::BaseEvent* e, const H264HdrSlice& h) {
  // Slices need a sequence parameter set to be interpreted. A slice turned away here leaves
  // headerClass and the records untouched, so it moves no boundary.
  if (!sps.IsValid() || (!lowDelay && h.view_id != 0xFFFF)) return;
  const uint64_t pos = e->GetPosition();
  if (recordCount == 0) {
    // The first slice seen opens the record of its picture.
    OpenRecord(pos);
    slicesInPicture = 0;
  }
  if (records[recordCount - 1].seqHeaderEnd == 0) records[recordCount - 1].seqHeaderEnd = pos;
  // Must precede the IsNewFrame, IsNewPicture and GetPOC calls below, which ask about this slice.
  sliceState.Update(h, sps);
  if (slicesInPicture >= 1) {
    if (!sliceState.IsNewFrame()) {
      // A new picture within the same frame is the second field; its data goes into the record
      // before the newest one, which the headers of this field opened.
      if (!lowDelay && sliceState.IsNewPicture() && recordCount >= 2) {
        H264AURecord& p = records[recordCount - 2];
        p.secondField = 1;
        p.secondFieldType = h.slice_type <= 9 ? SliceTypeToPictureType(h.slice_type) : 0;
        p.secondFieldPos = headerClass < kClassPrefix ? pos : boundaryPos;
        // A field lasts half a frame, or a whole one when the first field repeats: 540,000 or
        // 1,080,000 ticks for a frame of 1,080,000.
        double d = frameDuration * 0.5;
        if (p.repeatFirstField) d *= 2;
        p.secondFieldDuration = static_cast<uint64_t>(d);
      }
    } else {
      // Without headers in between, the slice itself is the boundary. Otherwise a header has
      // already opened the record and set boundaryPos.
      if (headerClass < kClassPrefix) OpenRecord(pos);
      int k = 0;
      while (k < 3 && !records[k].used) ++k;
      if (k < 3) {
        H264AURecord& r = records[k];
        emittedIndex = static_cast<uint32_t>(k);
        pending = 1;
        if (r.bitrateChanged) NotifyBitrateChange(r.bitrate);
        // Applied before EmitAU, so that a new duration starts with the picture whose headers
        // announced it.
        if (r.durationValid) frameDuration = r.duration;
        seqHeaderSeen = r.seqHeaderSeen;
        seqHeaderPos = r.seqHeaderPos;
        seqHeaderEnd = r.seqHeaderEnd;
        pictureHeaderPos = r.firstSlicePos;
        EmitAU(boundaryPos);
      }
      // The new picture's record moves to the front only after EmitAU, since FillAUInfo needs the
      // emitted record in place. Resetting slicesInPicture makes the code below treat this slice
      // as a first slice.
      records[0] = records[recordCount - 1];
      records[1] = H264AURecord();
      records[2] = H264AURecord();
      recordCount = 1;
      slicesInPicture = 0;
    }
  }
  slice = h;
  H264AURecord& r = records[recordCount - 1];
  // Picture fields come from the first slice alone; further slices just mark the record used and
  // are counted.
  if (slicesInPicture != 0) {
    r.used = 1;
    ++slicesInPicture;
    headerClass = kClassSlice;
    return;
  }
  r.pictureType = h.slice_type <= 9 ? SliceTypeToPictureType(h.slice_type) : 0;
  if (lowDelay && r.pictureType == 0) r.pictureType = 4;
  r.nalRefIdc = h.nal_ref_idc;
  r.nalUnitType = h.nal_unit_type;
  r.fieldCoded = h.field_pic_flag;
  // Without pic_struct the field order must be inferred: a field picture leads with its own
  // parity, a frame counts as top field first.
  if (!sps.pic_struct_present_flag) {
    if (h.field_pic_flag) {
      r.topFieldFirst = h.bottom_field_flag ? 0 : 1;
    } else {
      r.topFieldFirst = 1;
      if (sps.frame_mbs_only_flag) r.progressiveFrame = 1;
    }
  }
  // With order count type 2, output follows decoding order, so frame_num serves. Otherwise the lsb
  // is halved, as it normally advances by 2 per frame: 6 gives 3.
  r.temporalReference = sps.pic_order_cnt_type == 2 ? h.frame_num : h.pic_order_cnt_lsb / 2;
  r.fullPicOrderCnt = sliceState.GetPOC();
  r.picOrderCnt = static_cast<uint32_t>(sliceState.GetPOC() / 2);
  r.firstSlicePos = pos;
  r.used = 1;
  slicesInPicture = 1;
  headerClass = kClassSlice;
}

uint8_t CEventConsumerH264::FlushTo(uint64_t position) {
  int k = 0;
  while (k < recordCount && !records[k].used) ++k;
  // If no record is in use, the values of the previous emission stay.
  if (k < recordCount) {
    const H264AURecord& r = records[k];
    emittedIndex = static_cast<uint32_t>(k);
    if (r.durationValid) frameDuration = r.duration;
    seqHeaderSeen = r.seqHeaderSeen;
    seqHeaderPos = r.seqHeaderPos;
    seqHeaderEnd = r.seqHeaderEnd;
    pictureHeaderPos = r.firstSlicePos;
  }
  return CEventConsumerVideo::FlushTo(position);
}

uint8_t CEventConsumerH264::FillAUInfo(au_struct* au) {
  const H264AURecord& r = records[emittedIndex < 3 ? emittedIndex : 0];
  au->picture_type = r.pictureType;
  au->progressive_frame = r.progressiveFrame;
  au->top_field_first = r.topFieldFirst;
  au->repeat_first_field = r.repeatFirstField;
  au->field_picture = r.fieldCoded;
  au->nal_ref_idc = r.nalRefIdc;
  au->nal_unit_type = r.nalUnitType;
  au->temporal_reference = static_cast<uint16_t>(r.temporalReference);
  au->pic_order_cnt = r.picOrderCnt;
  au->second_field = r.secondField;
  au->second_field_type = r.secondFieldType;
  au->second_field_position = r.secondFieldPos;
  au->second_field_duration = r.secondFieldDuration;
  // The unhalved count keeps neighbours apart that halving would merge: 4 and 5 both give 2.
  orderKey = r.fullPicOrderCnt;
  orderKeySet = true;
  return 0;
}

double CEventConsumerH264::GetFrameDuration(const au_struct* au) {
  return RepeatFieldDuration(au);
}

uint8_t CEventConsumerH264_LD::EmitAU(uint64_t end) {
  // Clearing pending first means a repeated call without a new picture emits nothing.
  if (!pending) return 0;
  pending = 0;
  return CEventConsumerBase::FlushFinal(end);
}
