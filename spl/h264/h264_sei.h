// H.264 SEI NAL unit (type 6): the payload types it carries and the contents of the three
// timing payloads (buffering period, picture timing, recovery point), which are read
// against a sequence parameter set.
#pragma once

#include <cstdint>
#include <vector>

#include "spl/base/spl_header.h"
#include "spl/h264/h264_nal.h"
#include "spl/h264/h264_sps.h"

namespace SPL_H264 {

struct H264ClockTimestamp {
  uint8_t clock_timestamp_flag = 0;
  uint8_t ct_type = 0;
  uint8_t nuit_field_based_flag = 0;
  uint8_t counting_type = 0;
  uint8_t full_timestamp_flag = 0;
  uint8_t discontinuity_flag = 0;
  uint8_t cnt_dropped_flag = 0;
  uint8_t n_frames = 0;
  uint8_t seconds_flag = 0;
  uint8_t seconds_value = 0;
  uint8_t minutes_flag = 0;
  uint8_t minutes_value = 0;
  uint8_t hours_flag = 0;
  uint8_t hours_value = 0;
  uint32_t time_offset = 0;
};

struct H264SeiPicTiming {
  uint8_t present = 0;
  uint32_t cpb_removal_delay = 0;
  uint32_t dpb_output_delay = 0;
  uint32_t pic_struct = 0;
  int32_t NumClockTS = 0;
  float displayFactor = 0;
  H264ClockTimestamp clock[3];
};

// The initial removal delays of one set of HRD parameters, one pair per schedule.
struct H264SeiCpbDelays {
  uint32_t count = 0;
  uint32_t initial_cpb_removal_delay[kMaxCpbCnt] = {};
  uint32_t initial_cpb_removal_delay_offset[kMaxCpbCnt] = {};
};

struct H264SeiBufferingPeriod {
  uint8_t present = 0;
  uint32_t seq_parameter_set_id = 0;
  H264SeiCpbDelays nal;  // of the NAL HRD parameters
  H264SeiCpbDelays vcl;  // of the VCL HRD parameters
};

struct H264SeiRecoveryPoint {
  uint8_t present = 0;
  uint32_t recovery_frame_cnt = 0;
  uint8_t exact_match_flag = 0;
  uint8_t broken_link_flag = 0;
  uint8_t changing_slice_group_idc = 0;
};

// NumClockTS and the display factor by pic_struct.
extern const int32_t kPicStructNumClockTS[16];
extern const float kPicStructDisplayFactor[16];

class H264HdrSEI : public SPL::BaseHeaderSimple {
 public:
  // Empties payloadTypes, clears the three timing records (so that their `present` flags
  // tell what the unit parsed last carried), then clears both flags.
  void Reset() override {
    payloadTypes.clear();
    picTiming = H264SeiPicTiming();
    bufferingPeriod = H264SeiBufferingPeriod();
    recoveryPoint = H264SeiRecoveryPoint();
    SPL::BaseHeaderSimple::Reset();
  }
  // Always refuses: an SEI unit is read only against a sequence parameter set.
  virtual bool Parse(const uint8_t* /*data*/, uint32_t /*size*/) {
    Reset();
    return false;
  }
  // `data` at the start code; `sps` gives the field widths of the timing payloads (it may
  // be not valid, and then they are skipped).
  bool ParseWithSps(const uint8_t* data, uint32_t size, const H264HdrSeqParSet& sps);
  bool HasPayloadType(uint32_t type) const;

  uint8_t startCodeLength = 0;
  uint8_t nal_ref_idc = 0;
  uint8_t nal_unit_type = 0;
  H264SeiPicTiming picTiming;
  H264SeiBufferingPeriod bufferingPeriod;
  H264SeiRecoveryPoint recoveryPoint;
  std::vector<uint32_t> payloadTypes;

 private:
  void ReadBufferingPeriod(SPL::BitstreamReader& br, const H264HdrSeqParSet& sps);
  void ReadPicTiming(SPL::BitstreamReader& br, const H264HdrSeqParSet& sps);
  void ReadRecoveryPoint(SPL::BitstreamReader& br);
};

}  // namespace SPL_H264
