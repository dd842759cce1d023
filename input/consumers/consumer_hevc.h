// The HEVC event consumer: closes an access unit as soon as the first NAL unit of the next
// one arrives, and takes the picture's fields, at emission, from its copy of the pending
// picture's first slice segment header and the parameter sets it refers to. Every
// parameter set seen is kept by id; bit-rate and frame-duration changes in new sequence
// parameter sets are reported; every codec event is passed on unchanged.
//
// Pictures are presented in the order of their full picture order count (the most
// significant part derived as the decoding process does, reset at each IRAP picture that
// starts a coded video sequence), never of the bare lsb, which wraps.
#pragma once

#include <cstdint>

#include "input/consumers/consumer_video_timing.h"
#include "spl/hevc/hevc_detector.h"
#include "spl/hevc/hevc_headers.h"
#include "spl/hevc/hevc_parser.h"

class CEventConsumerHEVC : public CEventConsumerVideo {
 public:
  explicit CEventConsumerHEVC(TimestampQueue* queue);
  ~CEventConsumerHEVC() override = default;

  void OnNotify(SPL::StreamStateHelper* source) override;
  uint8_t FillAUInfo(au_struct* au) override;
  double GetFrameDuration(const au_struct* au) override;

  // Bit rate and frame duration of the detector's sequence parameter set with the lowest id.
  void InitFromDetector(const SPL_HEVC::HEVCStreamDescriptor& detector);
  void SetFrameDuration(double ticks) { frameDuration = ticks; }

  // (bit_rate_value_minus1 + 1) << (6 + bit_rate_scale) of sub-layer 0's first NAL CPB,
  // clamped to u32.
  static uint32_t BitRateOf(const SPL_HEVC::HEVCHdrSPS& s);
  // 27,000,000 / (time_scale / num_units_in_tick): the duration of one coded picture (a
  // field of a field-coded stream); false when either timing field is 0.
  static bool FrameDurationOf(const SPL_HEVC::HEVCHdrSPS& s, double* ticks);
  static bool HasNalHrd(const SPL_HEVC::HEVCHdrSPS& s) {
    return s.vui_parameters_present_flag && s.vui_hrd_parameters_present_flag &&
           s.hrdParameters.nal_hrd_parameters_present_flag;
  }
  static bool HasTiming(const SPL_HEVC::HEVCHdrSPS& s) {
    return s.vui_parameters_present_flag && s.vui_timing_info_present_flag;
  }

 protected:
  void CloseAccessUnit(uint64_t position);
  // The full picture order count of a first slice segment.
  int32_t PictureOrderCount(const SPL_HEVC::HEVCHdrSlice& h);

  SPL_HEVC::VPSMap vpsMap;
  SPL_HEVC::SPSMap spsMap;
  SPL_HEVC::PPSMap ppsMap;
  SPL_HEVC::HEVCHdrSlice slice;
  uint8_t vpsSeen = 0;
  uint32_t lastBitrate = 0;
  int32_t slicePoc = 0;
  // Picture order count state of the decoding process: the previous picture of temporal
  // sub-layer 0 that is no RASL, RADL or sub-layer non-reference picture.
  int32_t prevTid0Poc = 0;
  uint8_t firstPicture = 1;
};
