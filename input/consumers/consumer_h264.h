// The H.264 event consumer: decides from the NAL-unit events of SPL_H264::H264Stream where
// each access unit begins and ends, gathers per access unit the picture type, field and
// repeat flags, picture order values, the in-band sequence parameter set and frame-duration
// and bit-rate changes, and hands each access unit to the video timing base. Every codec
// event is passed on unchanged to its own listeners.
//
// An access unit can be closed only when the first slice of the next picture arrives, while
// the headers of the next access unit come before that slice, so up to three per-access-
// unit records are kept: the picture being finished and records opened by later headers.
#pragma once

#include <cstdint>

#include "input/consumers/consumer_video_timing.h"
#include "spl/h264/h264_detect.h"
#include "spl/h264/h264_parser.h"
#include "spl/h264/h264_slices_state.h"

struct H264AURecord {
  uint8_t used = 0;
  uint8_t pictureType = 0;
  uint8_t progressiveFrame = 0;
  uint8_t repeatFirstField = 0;
  uint8_t topFieldFirst = 0;
  uint8_t fieldCoded = 0;
  uint8_t nalRefIdc = 0;
  uint8_t nalUnitType = 0;
  uint32_t temporalReference = 0;
  uint32_t picOrderCnt = 0;     // the first slice's picture order count, halved
  int32_t fullPicOrderCnt = 0;  // the same, not halved: the presentation-order key
  uint8_t seqHeaderSeen = 0;
  uint64_t seqHeaderPos = 0;
  uint64_t seqHeaderEnd = 0;
  uint64_t firstSlicePos = 0;
  uint8_t bitrateChanged = 0;
  uint32_t bitrate = 0;
  uint8_t durationValid = 0;
  double duration = 0;
  uint8_t secondField = 0;
  uint8_t secondFieldType = 0;
  uint64_t secondFieldPos = 0;
  uint64_t secondFieldDuration = 0;
};

class CEventConsumerH264 : public CEventConsumerVideo {
 public:
  explicit CEventConsumerH264(TimestampQueue* queue);
  ~CEventConsumerH264() override = default;

  void OnNotify(SPL::StreamStateHelper* source) override;
  // End of stream: the last picture's record (not the one of the previous emission) gives
  // the last access unit its fields and sequence-header range.
  uint8_t FlushTo(uint64_t position) override;
  uint8_t FillAUInfo(au_struct* au) override;
  double GetFrameDuration(const au_struct* au) override;

  // Takes the detector's sequence parameter sets and the frame duration of their timing.
  void InitFromDetector(const SPL_H264::H264StreamDescriptor& detector);

  const SPL_H264::H264HdrSeqParSet& GetSPS() const { return sps; }

  // 27,000,000 / (time_scale / num_units_in_tick x 0.5) in 27 MHz ticks, in floating point;
  // false (no timing) when either field is 0.
  static bool FrameDurationOf(const SPL_H264::H264HdrSeqParSet& s, double* ticks);
  // (bit_rate_value_minus1[0] + 1) << (6 + bit_rate_scale) of the NAL HRD, clamped to u32.
  static uint32_t BitRateOf(const SPL_H264::H264HdrSeqParSet& s);
  static uint8_t SliceTypeToPictureType(uint32_t sliceType);

 protected:
  void OpenRecord(uint64_t position);
  // The record that headers write into; opens one at the position when none is open.
  H264AURecord& OpenOrCurrent(uint64_t position);
  void OnSPS(SPL::BaseEvent* e, const SPL_H264::H264HdrSeqParSet& h);
  void OnPPS(SPL::BaseEvent* e);
  void OnSEI(SPL::BaseEvent* e, const SPL_H264::H264HdrSEI& h);
  void OnSlice(SPL::BaseEvent* e, const SPL_H264::H264HdrSlice& h);
  void OnAccessUnitDelimiter(SPL::BaseEvent* e);
  void OnPrefix(SPL::BaseEvent* e);

  SPL_H264::H264HdrSEI sei;
  SPL_H264::H264HdrSlice slice;
  SPL_H264::H264HdrSeqParSet sps;
  SPL_H264::H264HdrSubSetSeqParSet subsetSps;
  SPL_H264::H264StateSlices sliceState;
  int32_t slicesInPicture = 0;
  uint32_t prevCpbRemovalDelay = 0xFFFFFFFF;
  uint32_t curCpbRemovalDelay = 0xFFFFFFFF;
  uint32_t lastTimeScale = 0;
  uint32_t lastNumUnitsInTick = 0;
  uint32_t emittedIndex = 0;
  uint8_t recordCount = 0;
  H264AURecord records[3];
  // Set by the low-delay form.
  uint8_t lowDelay = 0;
};

// The low-delay form: publishes each access unit as soon as it is closed, without
// reordering, as a final access unit with its codec fields and times only (no position or
// size); it passes no codec events on, ignores prefix units, counts every slice (no view
// filter, no second fields) and gives slice types 3 and 4 picture type 4.
class CEventConsumerH264_LD : public CEventConsumerH264 {
 public:
  explicit CEventConsumerH264_LD(TimestampQueue* queue) : CEventConsumerH264(queue) {
    lowDelay = 1;
  }
  uint8_t EmitAU(uint64_t end) override;
};
