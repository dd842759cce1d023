/*
 * Walks the messages of an SEI unit, decodes buffering period, picture timing and recovery point,
 * and notes other types up to 38 by number. One byte reader tracks the message boundaries while a
 * separate bit reader decodes each payload, so a decoder cannot shift the walk. The first two
 * kinds need the sequence parameter set for field widths and presence flags; a message that cannot
 * be decoded for lack of it is skipped and its type not recorded. Each decoder fills a local
 * record and stores it at the end.
 */
#include "spl/h264/h264_sei.h"

#include <algorithm>

#include "spl/base/spl_startcode.h"

namespace SPL_H264 {

// Both tables are indexed by pic_struct. Value 5, for example, is three fields: three clock
// timestamps and a display time of 1.5 frames. The zero counts from 9 on mark values that
// ReadPicTiming rejects.
const int32_t kPicStructNumClockTS[16] = {1, 1, 1, 2, 2, 3, 3, 2, 3, 0, 0, 0, 0, 0, 0, 0};
const float kPicStructDisplayFactor[16] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.5f, 1.5f, 2.0f,
                                           3.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

bool H264HdrSEI::HasPayloadType(uint32_t type) const {
  return std::find(payloadTypes.begin(), payloadTypes.end(), type) != payloadTypes.end();
}

bool H264HdrSEI::ParseWithSps(const uint8_t* data, uint32_t size, const H264HdrSeqParSet& sps) {
  Reset();
  uint8_t b = 0;
  const uint8_t sc = StartOfUnit(*this, data, size, &b);
  if (sc == 0) return false;
  if (NalUnitType(b) != 6) return false;
  startCodeLength = sc;
  nal_ref_idc = NalRefIdc(b);
  nal_unit_type = NalUnitType(b);
  if (ForbiddenBit(b)) return false;

  // The unit ends where the next start code begins. Without one in the buffer, bytes that
  // run out before the stop bit mean the unit goes on past the buffer: ask for more rather
  // than report the messages read so far (or none) as the whole unit. With one, the unit is
  // complete, and a message that runs past its end ends it.
  const uint8_t* body = data + sc + 1;
  const size_t bodySize = size - sc - 1;
  const size_t next = SPL::FindStartCode(body, bodySize);
  // FindStartCode's result counts as a hit only when it is below bodySize.
  const bool complete = next < bodySize;
  H264RbspByteReader rd(body, static_cast<int32_t>(complete ? next : bodySize));
  for (;;) {
    if (rd.RemainingBytes() <= 0) {
      if (complete) break;
      needMoreData = 1;
      return false;
    }
    rd.NextByte();
    // The type is taken from a single byte, so an FF that would begin an extended type is simply
    // above 38 and ends the walk below.
    uint32_t type = rd.current;
    if (type == 0x80) break;  // rbsp_stop_one_bit
    uint32_t payloadSize = 0;
    bool cut = false;
    for (;;) {
      if (rd.RemainingBytes() <= 0) {
        cut = true;
        break;
      }
      rd.NextByte();
      // The size is a sum of bytes that goes on while they are FF: FF FF 05 gives 255 + 255 + 5 =
      // 515.
      payloadSize += rd.current;
      if (rd.current != 0xFF) break;
    }
    // A message of size zero ends the walk without being recorded; the unit still counts as valid.
    if (!cut && payloadSize == 0) break;
    // RemainingBytes counts raw bytes, emulation prevention included, so this test is a lower
    // bound: a payload that fits it may still use up the reader, which the top of the loop then
    // handles.
    if (cut || payloadSize > static_cast<uint32_t>(rd.RemainingBytes())) {
      if (complete) break;
      needMoreData = 1;
      return false;
    }
    // The bit reader starts at the payload but may see everything up to the unit's end. It leaves
    // rd where it is, and Skip moves on by the declared size however many bits were read.
    SPL::BitstreamReader br(true);
    br.Init(rd.cursor, static_cast<uint32_t>(rd.RemainingBytes()));
    if (type == 0) {
      ReadBufferingPeriod(br, sps);
    } else if (type == 1) {
      ReadPicTiming(br, sps);
    } else if (type == 6) {
      ReadRecoveryPoint(br);
    } else if (type <= 38) {
      payloadTypes.push_back(type);
    } else {
      break;  // the types read so far stay recorded
    }
    rd.Skip(payloadSize);
  }
  valid = 1;
  return true;
}

void H264HdrSEI::ReadBufferingPeriod(SPL::BitstreamReader& br, const H264HdrSeqParSet& sps) {
  // Without a valid set the widths of the delay fields are unknown.
  if (!sps.IsValid()) return;
  H264SeiBufferingPeriod bp;
  // The id is stored but not looked up: the widths come from the set passed in.
  bp.seq_parameter_set_id = br.GetUE();
  if (sps.nal_hrd_parameters_present_flag) {
    const H264HrdParams& h = sps.nalHrd;
    uint32_t bits = h.initial_cpb_removal_delay_length_minus1 + 1;
    // A stored cpb_cnt_minus1 of 0 means one pair of delays. The cap keeps the index within
    // kMaxCpbCnt entries. The NAL values precede the VCL ones in the bitstream, so the two blocks
    // cannot be swapped.
    bp.nal.count = std::min(h.cpb_cnt_minus1 + 1, kMaxCpbCnt);
    for (uint32_t i = 0; i < bp.nal.count; ++i) {
      bp.nal.initial_cpb_removal_delay[i] = br.GetBits(bits);
      bp.nal.initial_cpb_removal_delay_offset[i] = br.GetBits(bits);
    }
  }
  if (sps.vcl_hrd_parameters_present_flag) {
    const H264HrdParams& h = sps.vclHrd;
    uint32_t bits = h.initial_cpb_removal_delay_length_minus1 + 1;
    bp.vcl.count = std::min(h.cpb_cnt_minus1 + 1, kMaxCpbCnt);
    for (uint32_t i = 0; i < bp.vcl.count; ++i) {
      bp.vcl.initial_cpb_removal_delay[i] = br.GetBits(bits);
      bp.vcl.initial_cpb_removal_delay_offset[i] = br.GetBits(bits);
    }
  }
  bp.present = 1;
  bufferingPeriod = bp;
  payloadTypes.push_back(0);
}

void H264HdrSEI::ReadPicTiming(SPL::BitstreamReader& br, const H264HdrSeqParSet& sps) {
  if (!sps.IsValid() || !sps.timing_info_present_flag) return;
  H264SeiPicTiming pt;
  pt.pic_struct = 0xFFFFFFFFu;
  const H264HrdParams* hrd = sps.nal_hrd_parameters_present_flag   ? &sps.nalHrd
                             : sps.vcl_hrd_parameters_present_flag ? &sps.vclHrd
                                                                   : nullptr;
  // The two delays are in the message only if the stream has HRD parameters; otherwise pic_struct
  // starts at the first bit.
  if (hrd) {
    pt.cpb_removal_delay = br.GetBits(hrd->cpb_removal_delay_length_minus1 + 1);
    pt.dpb_output_delay = br.GetBits(hrd->dpb_output_delay_length_minus1 + 1);
  }
  if (sps.pic_struct_present_flag) {
    pt.pic_struct = br.GetBits(4);
    pt.NumClockTS = kPicStructNumClockTS[pt.pic_struct & 15];
    pt.displayFactor = kPicStructDisplayFactor[pt.pic_struct & 15];
    // Returning here leaves picTiming as it was and type 1 unrecorded.
    if (pt.NumClockTS == 0) return;
    for (int32_t i = 0; i < pt.NumClockTS; ++i) {
      H264ClockTimestamp& c = pt.clock[i];
      c.clock_timestamp_flag = static_cast<uint8_t>(br.GetBit());
      if (!c.clock_timestamp_flag) continue;
      c.ct_type = static_cast<uint8_t>(br.GetBits(2));
      c.nuit_field_based_flag = static_cast<uint8_t>(br.GetBit());
      c.counting_type = static_cast<uint8_t>(br.GetBits(5));
      c.full_timestamp_flag = static_cast<uint8_t>(br.GetBit());
      c.discontinuity_flag = static_cast<uint8_t>(br.GetBit());
      c.cnt_dropped_flag = static_cast<uint8_t>(br.GetBit());
      c.n_frames = static_cast<uint8_t>(br.GetBits(8));
      // A full timestamp carries all three values without presence flags, so seconds_flag,
      // minutes_flag and hours_flag are not set on this path. Check full_timestamp_flag before
      // relying on them.
      if (c.full_timestamp_flag) {
        c.seconds_value = static_cast<uint8_t>(br.GetBits(6));
        c.minutes_value = static_cast<uint8_t>(br.GetBits(6));
        c.hours_value = static_cast<uint8_t>(br.GetBits(5));
      } else {
        c.seconds_flag = static_cast<uint8_t>(br.GetBit());
        if (c.seconds_flag) {
          c.seconds_value = static_cast<uint8_t>(br.GetBits(6));
          c.minutes_flag = static_cast<uint8_t>(br.GetBit());
          if (c.minutes_flag) {
            c.minutes_value = static_cast<uint8_t>(br.GetBits(6));
            c.hours_flag = static_cast<uint8_t>(br.GetBit());
            if (c.hours_flag) c.hours_value = static_cast<uint8_t>(br.GetBits(5));
          }
        }
      }
      uint32_t tol = hrd ? hrd->time_offset_length : 0;
      if (tol != 0) c.time_offset = br.GetBits(tol);
    }
  } else {
    // With no pic_struct in the stream the picture is reported as a plain frame shown once.
    pt.pic_struct = 0;
    pt.clock[0].clock_timestamp_flag = 0;
    pt.displayFactor = 1.0f;
  }
  pt.present = 1;
  picTiming = pt;
  payloadTypes.push_back(1);
}

// These fields have no widths that depend on the sequence parameter set, so this message is
// recorded even when none is valid. A later one in the same unit overwrites the record and adds
// type 6 again.
void H264HdrSEI::ReadRecoveryPoint(SPL::BitstreamReader& br) {
  H264SeiRecoveryPoint rp;
  rp.recovery_frame_cnt = br.GetUE();
  rp.exact_match_flag = static_cast<uint8_t>(br.GetBit());
  rp.broken_link_flag = static_cast<uint8_t>(br.GetBit());
  rp.changing_slice_group_idc = static_cast<uint8_t>(br.GetBits(2));
  rp.present = 1;
  recoveryPoint = rp;
  payloadTypes.push_back(6);
}

}  // namespace SPL_H264
