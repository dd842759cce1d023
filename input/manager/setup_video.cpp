/*
 * Prepares the consumers of H.264, HEVC, MPEG-4 part 2, MPEG-1/2 video and VC-1 streams from one
 * block of stream data. A set-up resets its detector, runs it over the block, gets or creates the
 * codec's processor and consumer pair, and fills the target's description from the headers found.
 * HEVC alone describes the stream before it asks for the pair. The target lends pointers to the
 * pair, the description and the private headers, so results land directly in the caller's state.
 * The block is not fed to the processor here and the description is not published; both remain for
 * the caller. A return of 0 means the description is ready, 1 that the set-up did not succeed.
 */
#include "input/manager/setup_video.h"

#include <new>

#include "input/consumers/consumer_h264.h"
#include "input/consumers/consumer_hevc.h"
#include "input/consumers/consumer_mpeg4.h"
#include "input/consumers/consumer_vc1.h"
#include "input/consumers/consumer_ves.h"
#include "input/manager/setup_pair.h"
#include "input/stream_private.h"
#include "spl/base/spl_startcode.h"
#include "vekmux/vekmux.h"

namespace {

constexpr int64_t kDefaultFrameDuration = 400000;  // 100-ns units: 25 frames per second

uint32_t Size(int32_t size) {
  return size > 0 ? static_cast<uint32_t>(size) : 0;
}

// 10^7 / frames per second, truncated; 0 when the rate is not positive.
int64_t DurationOfRate(double fps) {
  // The negated comparison also rejects NaN, which a 0/0 rate would produce and which fails any
  // ordering test.
  if (!(fps > 0)) return 0;
  const double d = 10000000.0 / fps;
  // A tiny rate can give a duration beyond int64_t, or infinity, and casting that would be
  // undefined, so it counts as no rate. An ordinary case: 30000/1001 gives 333666.
  return d < 9.2e18 ? static_cast<int64_t>(d) : 0;
}

// The one-frame step of an MPEG-4 part 2 stream without a fixed VOP rate, in units of its
// vop_time_increment_resolution, from the time increments of the VOPs in data: the smallest of
// the first positive increment, the next one and their difference (in decode order B-VOPs run
// behind the anchors: I0 P3 B1 gives 1, I0 P1 P2 gives 1). 0 when the data do not show two.
uint32_t Mpeg4VopStep(const SPL_MPEG4::MPEG4HdrVidObjLayer& vol, const uint8_t* data,
                      uint32_t size) {
  // Zero can mark "none seen yet" because VOPs with a zero increment are skipped below.
  int64_t first = 0;
  const uint8_t* end = data + size;
  for (const uint8_t* p = data; p != nullptr && end - p >= 4;) {
    const size_t at = SPL::FindStartCode(p, static_cast<size_t>(end - p));
    // A search result equal to the remaining length means no start code was found. A start code
    // also needs its fourth byte, the one that names the type, to lie inside the block before p[3]
    // is read.
    if (at == static_cast<size_t>(end - p) || end - (p + at) < 4) break;
    p += at;
    // 0xB6 is the start code value of a VOP; other start codes are stepped over.
    if (p[3] == 0xB6) {
      SPL_MPEG4::MPEG4HdrVidObjPlane vop;
      if (vop.Parse(p, static_cast<uint32_t>(end - p), vol) && vop.vop_time_increment > 0) {
        const int64_t cur = vop.vop_time_increment;
        if (first == 0) {
          first = cur;
        } else {
          int64_t step = first < cur ? first : cur;
          const int64_t diff = cur > first ? cur - first : first - cur;
          // Increments 2 and 3 give a difference of 1, smaller than either, so the step is 1.
          // Equal increments give a difference of 0, which must not become the step because the
          // caller divides by it.
          if (diff > 0 && diff < step) step = diff;
          return static_cast<uint32_t>(step);
        }
      }
    }
    // Moves past the three prefix bytes so that the next search cannot find the same start code
    // again.
    p += 3;
  }
  return 0;
}

// (value + 1) << shift, clamped to u32.
uint32_t ShiftedClamped(uint32_t value, uint32_t shift) {
  // Widening first keeps value + 1 from wrapping at 0xFFFFFFFF. With the shift held to 31 the
  // largest result is 2^63, which still fits 64 bits, so the clamp sees the true value.
  const uint64_t v = (static_cast<uint64_t>(value) + 1) << (shift & 31);
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// The pair of a codec for a video set-up (see EnsureCodecPair).
template <class Processor, class Consumer>
bool EnsurePair(const VideoSetupTarget& t, Consumer** consumer, bool* created) {
  return EnsureCodecPair<Processor>(t.processor, t.consumer, t.timestampQueue, t.subscriber,
                                    consumer, created);
}

// Undoes a pair made in the same call. The processor goes first, so its stream does not outlive
// the consumer subscribed to it. Both pointers must become null: EnsureCodecPair takes a non-null
// processor for an existing pair, and CreateByType takes a non-null consumer for a finished
// set-up.
void DiscardPair(const VideoSetupTarget& t) {
  delete *t.processor;
  *t.processor = nullptr;
  delete *t.consumer;
  *t.consumer = nullptr;
  t.description->Clear();
}

}  // namespace

// Turns a sample aspect ratio code into the description's picture ratio code: 2 for 4:3, 3 for
// 16:9, 0 for none. The code gives the shape of a sample, not of the picture, so several cases
// also need the width: square samples (idc 1) give 3 at 1920 and 2 at 640. Where the width does
// not decide, or no ratio is present, the current value is kept.
uint32_t VideoAspectFromVui(uint8_t present, uint32_t idc, uint32_t sarWidth, uint32_t sarHeight,
                            uint32_t w, uint32_t current) {
  if (!present) return current;
  switch (idc) {
    case 0:
      return 0;
    case 1:
      return (w == 1280 || w == 1920) ? 3 : w == 640 ? 2 : current;
    case 2:
    case 3:
      return 2;
    case 4:
    case 5:
      return w == 720 ? 3 : w == 528 ? 2 : current;
    case 6:
    case 7:
      return w == 352 ? 2 : w == 480 ? 3 : current;
    case 8:
    case 9:
      return 3;
    case 10:
    case 11:
      return 2;
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
      return 3;
    case 255:
      if (sarWidth == 3 && sarHeight == 4) return 2;
      if (sarWidth == 9 && sarHeight == 16) return 3;
      return current;
    default:
      return 0;
  }
}

uint32_t CVideoSetups::CreateH264(const VideoSetupTarget& t, const uint8_t* data, int32_t size) {
  h264Detector.Reset();
  if (!h264Detector.Detect(data, Size(size), 1)) return 1;
  CEventConsumerH264* c = nullptr;
  bool created = false;
  // The low-delay consumer derives from the ordinary one, so the rest of the set-up works through
  // c for both. If an ordinary consumer is already in place, a low-delay request fails, because
  // the cast in EnsureCodecPair yields null.
  if (t.lowDelay) {
    CEventConsumerH264_LD* ld = nullptr;
    if (!EnsurePair<H264Processor, CEventConsumerH264_LD>(t, &ld, &created)) return 1;
    c = ld;
  } else if (!EnsurePair<H264Processor, CEventConsumerH264>(t, &c, &created)) {
    return 1;
  }
  // A new processor has parsed nothing, so its parser consumer is given the parameter sets the
  // detector found. An existing one keeps the sets it has.
  if (created) {
    static_cast<H264Processor*>(*t.processor)->parserConsumer.SetParameterSets(h264Detector);
  }
  c->InitFromDetector(h264Detector);
  const SPL_H264::H264HdrSeqParSet& s = c->GetSPS();
  // The pair is dropped only if this call made it; an existing pair may already be in use and
  // stays. The same rule holds in the MPEG-4, MPEG video and VC-1 set-ups.
  if (!s.IsValid()) {
    if (created) DiscardPair(t);
    return 1;
  }
  init_struct& d = *t.description;
  d.stream_type = 10;
  d.initial_delay = c->GetInitialCpbDelay();
  if (s.vui_parameters_present_flag && s.nal_hrd_parameters_present_flag) {
    const uint32_t rate = CEventConsumerH264::BitRateOf(s);
    if (rate > 1023) d.byte_rate = rate / 8;
    // The coded CPB size is (value + 1) * 2^(4 + scale) bits; taking 3 off the exponent gives
    // bytes, hence 1 + scale. A value of 9999 with scale 0 gives 20000 bytes.
    d.buffer_size = ShiftedClamped(s.nalHrd.cpb_size_value_minus1[0], 1 + s.nalHrd.cpb_size_scale);
    d.byte_rate_valid = 1;
    d.buffer_size_valid = 1;
  }
  // A zero time_scale or num_units_in_tick is no timing: the default applies.
  if (s.vui_parameters_present_flag && s.timing_info_present_flag && s.num_units_in_tick != 0) {
    // H.264 ticks count fields, two to a frame, hence the factor 0.5: a time_scale of 50 with one
    // unit per tick is 25 frames per second, or 400000. A zero time_scale yields 0 here and falls
    // through to the default.
    d.frame_duration = DurationOfRate(static_cast<double>(s.time_scale) /
                                      static_cast<double>(s.num_units_in_tick) * 0.5);
    d.frame_duration_valid = 1;
  }
  if (d.frame_duration == 0) {
    d.frame_duration = kDefaultFrameDuration;
    d.frame_duration_valid = 1;
  }
  d.profile = s.profile_idc;
  d.level = s.level_idc;
  d.progressive = s.frame_mbs_only_flag;
  d.chroma_format = s.chroma_format_idc;
  d.constraint_flags[0] = s.constraint_set0_flag;
  d.constraint_flags[1] = s.constraint_set1_flag;
  d.constraint_flags[2] = s.constraint_set2_flag;
  // Packs the remaining flags into one byte: set 3 in bit 4, set 4 in bit 3, set 5 in bit 2 and
  // the reserved bits in bits 1 and 0. Sets 3 and 5 together give 20.
  d.constraint_flags[3] =
      static_cast<uint8_t>((s.constraint_set3_flag << 4) | (s.constraint_set4_flag << 3) |
                           (s.constraint_set5_flag << 2) | s.reserved_zero_2bits);
  const SPL_H264::H264Rect r = s.GetCropRect();
  // An empty or inverted rectangle gives 0 instead of a wrapped difference. The width must be
  // stored before the aspect ratio is worked out, since that call reads it.
  d.width = r.right > r.left ? r.right - r.left : 0;
  d.height = r.bottom > r.top ? r.bottom - r.top : 0;
  d.aspect_ratio = VideoAspectFromVui(s.aspect_ratio_info_present_flag, s.aspect_ratio_idc,
                                      s.sar_width, s.sar_height, d.width, d.aspect_ratio);
  DescribeH264Private(h264Detector, t.headers);
  d.header = t.headers;
  return 0;
}

// The description is filled from the detector's stored parameter sets, not through the consumer as
// in CreateH264. The pair comes last, so a failure there has to clear the description again.
uint32_t CVideoSetups::CreateHEVC(const VideoSetupTarget& t, const uint8_t* data, int32_t size) {
  hevcDetector.Reset();
  if (!hevcDetector.Detect(data, Size(size))) return 1;
  if (hevcDetector.storedSps.empty()) return 1;
  init_struct& d = *t.description;
  d.stream_type = 13;
  // The parameter sets with the lowest ids describe the stream.
  const SPL_HEVC::HEVCHdrSPS& s = hevcDetector.storedSps.begin()->second.header;
  if (CEventConsumerHEVC::HasNalHrd(s)) {
    const uint32_t rate = CEventConsumerHEVC::BitRateOf(s);
    if (rate > 1023) d.byte_rate = rate / 8;
    const auto& hrd = s.hrdParameters;
    d.buffer_size =
        ShiftedClamped(hrd.subLayers[0].nalCpb[0].cpb_size_value_minus1, 1 + hrd.cpb_size_scale);
    d.byte_rate_valid = 1;
    d.buffer_size_valid = 1;
  }
  if (CEventConsumerHEVC::HasTiming(s) && s.vui_num_units_in_tick != 0) {
    // Per coded picture, as the access units are: one field of a field-coded stream.
    d.frame_duration = DurationOfRate(static_cast<double>(s.vui_time_scale) /
                                      static_cast<double>(s.vui_num_units_in_tick));
    d.frame_duration_valid = 1;
  }
  bool defaulted = false;
  if (d.frame_duration == 0) {
    // The host's duration takes precedence over the assumed 25 frames per second. The defaulted
    // flag remembers that the stream stated none, so that a new consumer can be told the same
    // value further down.
    d.frame_duration = t.hostFrameDuration > 0 ? t.hostFrameDuration : kDefaultFrameDuration;
    d.frame_duration_valid = 1;
    defaulted = true;
  }
  if (!hevcDetector.storedVps.empty()) {
    const SPL_HEVC::HEVCHdrVPS& v = hevcDetector.storedVps.begin()->second.header;
    // Profile and level come from the VPS; without a valid one they keep their earlier values.
    if (v.IsValid()) {
      d.profile = v.profileTierLevel.general_profile_idc;
      d.level = v.profileTierLevel.general_level_idc;
    }
  }
  d.chroma_format = s.chroma_format_idc;
  d.width = s.pic_width_in_luma_samples;
  d.height = s.pic_height_in_luma_samples;
  d.aspect_ratio =
      VideoAspectFromVui(s.vui_parameters_present_flag && s.aspect_ratio_info_present_flag,
                         s.aspect_ratio_idc, s.sar_width, s.sar_height, d.width, d.aspect_ratio);
  DescribeHEVCPrivate(hevcDetector, t.headers);
  d.header = t.headers;

  CEventConsumerHEVC* c = nullptr;
  bool created = false;
  if (!EnsurePair<HEVCProcessor, CEventConsumerHEVC>(t, &c, &created)) {
    d.Clear();
    return 1;
  }
  // An existing consumer is not initialised a second time. A new one gets its parameter sets first
  // and then any assumed duration, converted from 100-ns units to 27 MHz ticks.
  if (created) {
    c->InitFromDetector(hevcDetector);
    if (defaulted) c->SetFrameDuration(static_cast<double>(d.frame_duration) * 2.7);
  }
  return 0;
}

uint32_t CVideoSetups::CreateMPEG4(const VideoSetupTarget& t, const uint8_t* data, int32_t size) {
  mpeg4Detector.Reset();
  if (!mpeg4Detector.Detect(data, Size(size))) return 1;
  CEventConsumerMPEG4* c = nullptr;
  bool created = false;
  if (!EnsurePair<MPEG4Processor, CEventConsumerMPEG4>(t, &c, &created)) return 1;
  c->SetHeaders(mpeg4Detector.vos, mpeg4Detector.vol);
  const SPL_MPEG4::MPEG4HdrVidObjLayer& l = c->GetVOL();
  if (!l.IsValid()) {
    if (created) DiscardPair(t);
    return 1;
  }
  init_struct& d = *t.description;
  d.stream_type = 4;
  // Placeholders for streams without VBV parameters. Their valid flags are not raised here, only
  // where real values replace them below.
  d.byte_rate = 250000;
  d.buffer_size = 125000;
  if (l.fixed_vop_rate && l.fixed_vop_time_increment >= 1) {
    // The resolution counts ticks per second and the increment ticks per VOP, so 25 and 1 give 25
    // frames per second, or 400000.
    d.frame_duration = DurationOfRate(static_cast<double>(l.vop_time_increment_resolution) /
                                      static_cast<double>(l.fixed_vop_time_increment));
    d.frame_duration_valid = d.frame_duration != 0;
  }
  if (d.frame_duration == 0) {
    // No fixed rate: the step of the first VOPs' time increments, as the consumer takes it.
    const uint32_t step = Mpeg4VopStep(l, data, Size(size));
    // A step of 0 means the block did not show two VOPs with a positive increment. With a
    // resolution of 30000, a step of 1001 gives 333666.
    if (step != 0 && l.vop_time_increment_resolution != 0) {
      d.frame_duration =
          DurationOfRate(static_cast<double>(l.vop_time_increment_resolution) / step);
      d.frame_duration_valid = d.frame_duration != 0;
    }
  }
  // The last resort is an assumed value, so it is marked as not valid, whereas the H.264 and HEVC
  // set-ups mark their default as valid.
  if (d.frame_duration == 0) {
    d.frame_duration = kDefaultFrameDuration;
    d.frame_duration_valid = 0;
  }
  d.width = l.video_object_layer_width;
  d.height = l.video_object_layer_height;
  if (l.vol_control_parameters && l.vbv_parameters) {
    // The two halves join into one number in units of 400 bits per second, which is 50 bytes. The
    // first half holds the bits above the lower 15, so 1 and 0 mean 32768 units, or 1638400 bytes
    // per second.
    d.byte_rate = static_cast<uint32_t>(
        ((static_cast<uint64_t>(l.first_half_bit_rate) << 15) | l.latter_half_bit_rate) * 50u);
    // The lower part holds 3 bits, and a unit is 16384 bits, or 2048 bytes: halves of 5 and 0 make
    // 40 units, or 81920 bytes.
    d.buffer_size =
        static_cast<uint32_t>(((static_cast<uint32_t>(l.first_half_vbv_buffer_size) << 3) |
                               l.latter_half_vbv_buffer_size) *
                              2048u);
    d.byte_rate_valid = 1;
    d.buffer_size_valid = 1;
  }
  const SPL_MPEG4::MPEG4HdrVisObjSeqStart& v = c->GetVOS();
  if (v.IsValid()) {
    // The upper four bits become the profile and the lower four the level: 0xF5 splits into 15 and
    // 5.
    d.profile = v.profile_and_level_indication >> 4;
    d.level = v.profile_and_level_indication & 15;
    d.profile_level_indication = v.profile_and_level_indication;
  }
  DescribeMPEG4Private(mpeg4Detector, t.headers);
  d.header = t.headers;
  return 0;
}

uint32_t CVideoSetups::CreateMPEGVideo(const VideoSetupTarget& t, const uint8_t* data,
                                       int32_t size) {
  vesDetector.Reset();
  if (!vesDetector.Detect(data, Size(size), true)) return 1;
  CEventConsumerVES* c = nullptr;
  bool created = false;
  if (!EnsurePair<VESProcessor, CEventConsumerVES>(t, &c, &created)) return 1;
  c->SetHeaders(vesDetector.seqHdr, vesDetector.seqExt);
  const SPL_VES::VESSeqHdr& h = c->GetSeqHdr();
  if (!h.IsValid()) {
    if (created) DiscardPair(t);
    return 1;
  }
  const SPL_VES::VESSeqExt& x = c->GetSeqExt();
  init_struct& d = *t.description;
  d.bitrate = h.bit_rate;
  d.byte_rate = h.bit_rate >> 3;
  d.byte_rate_valid = 1;
  // The coded size counts units of 2048 bytes, so 112 means 229376. For MPEG-2 the value is worked
  // out again below with its extension bits.
  d.buffer_size = static_cast<uint32_t>(h.vbv_buffer_size_value) * 2048u;
  d.buffer_size_valid = 1;
  d.width = h.horizontal_size_value;
  d.height = h.vertical_size_value;
  d.frame_rate_code = h.frame_rate_code;
  // No bytes are parsed before the description is published, so the consumer holds no
  // picture header yet: the first I or P picture the detector found stands in for it.
  const SPL_VES::VESPictureHdr& p =
      c->GetPictureHdr().IsValid() ? c->GetPictureHdr() : vesDetector.pictureHdr;
  d.vbv_delay = p.IsValid() ? p.vbv_delay : 0;
  // A valid sequence extension is what tells MPEG-2 from MPEG-1 here. Its fields add high bits to
  // values already taken from the sequence header, so this step must follow those assignments.
  if (x.IsValid()) {
    d.stream_type = VEK_STREAM_TYPE_MPEG2_VIDEO;
    d.profile_level_indication = x.profile_and_level_indication;
    d.profile = x.profile;
    d.level = x.level;
    d.progressive = x.progressive_sequence;
    d.chroma_format = x.chroma_format;
    d.bit_rate_extension = x.bit_rate_extension;
    // The extension sits above the header's 10 bits: a base of 112 with extension 1 makes 1136
    // units, or 2326528 bytes.
    d.buffer_size = (static_cast<uint32_t>(h.vbv_buffer_size_value) |
                     static_cast<uint32_t>(x.vbv_buffer_size_extension) << 10) *
                    2048u;
    // The header carries the low 12 bits of each dimension, so an extension of 1 adds 4096.
    d.width |= static_cast<uint32_t>(x.horizontal_size_extension) << 12;
    d.height |= static_cast<uint32_t>(x.vertical_size_extension) << 12;
    // A vbv_delay of 0xFFFF signals a variable bit rate. Without a picture header the delay was
    // set to 0 above, so the stream then counts as constant.
    d.constant_bitrate = d.vbv_delay != 0xFFFF ? 1 : 0;
  } else {
    d.stream_type = VEK_STREAM_TYPE_MPEG1_VIDEO;
    d.constant_bitrate = 1;
    // bit_rate_value 0x3FFFF signals a variable bit rate.
    if (h.bit_rate_value == 0x3FFFF) {
      d.constant_bitrate = 0;
      // Takes back the flag raised above, since the coded rate is no real rate in this case.
      d.byte_rate_valid = 0;
    }
  }
  // Codes up to 3 pass unchanged; larger ones, such as 4, become 0.
  d.aspect_ratio = h.aspect_ratio_information <= 3 ? h.aspect_ratio_information : 0;
  d.frame_duration = static_cast<int64_t>(h.frame_duration);
  d.frame_duration_valid = 1;
  DescribeMPEGVideoPrivate(vesDetector, t.headers);
  d.header = t.headers;
  return 0;
}

namespace {

// Byte rate and buffer size of VC-1 streams without HRD parameters, by profile and level.
struct VC1Budget {
  uint8_t profile;
  uint8_t level;
  // In bytes per second, with the buffer size in bytes, as the description holds them.
  uint32_t byteRate;
  uint32_t bufferSize;
};
const VC1Budget kVC1Budgets[] = {
    {0, 0, 12000, 40960},       {0, 1, 48000, 157696},      {1, 0, 250000, 626688},
    {1, 1, 1250000, 1251328},   {1, 2, 2500000, 5001216},   {3, 0, 250000, 512000},
    {3, 1, 1250000, 2560000},   {3, 2, 2500000, 5120000},   {3, 3, 5625000, 11264000},
    {3, 4, 16875000, 33792000},
};

}  // namespace

uint32_t CVideoSetups::CreateVC1(const VideoSetupTarget& t, const uint8_t* data, int32_t size) {
  vc1Detector.Reset();
  if (!vc1Detector.Detect(data, Size(size))) return 1;
  CEventConsumerVC1* c = nullptr;
  bool created = false;
  if (!EnsurePair<VC1Processor, CEventConsumerVC1>(t, &c, &created)) return 1;
  c->SetHeaders(vc1Detector.sequence);
  const SPL_VC1::VC1HdrSequenceLayer& s = c->GetSequenceLayer();
  if (!s.IsValid()) {
    if (created) DiscardPair(t);
    return 1;
  }
  init_struct& d = *t.description;
  d.stream_type = VEK_STREAM_TYPE_VC1;
  // Frame-rate codes outside the tables state no rate.
  double fps = 0;
  // When no rate is stated, the duration already in the description is kept, and only a zero is
  // replaced by the default.
  if (SPL_VC1::StatedFrameRate(s, &fps)) d.frame_duration = DurationOfRate(fps);
  // Must be set before the default is filled in: that way an assumed 400000 stays marked as not
  // valid.
  d.frame_duration_valid = d.frame_duration != 0;
  if (d.frame_duration == 0) {
    d.frame_duration = kDefaultFrameDuration;
    // The access units are timed with the duration the description assumes.
    if (created) c->SetFrameDuration(static_cast<double>(d.frame_duration) * 2.7);
  }
  if (s.hrd_param_flag) {
    // The coded exponents are stored less a fixed offset, 4 for the buffer and 6 for the rate, and
    // the division by 8 turns bits into bytes.
    d.buffer_size = SPL_VC1::HrdScaled(s.hrd_buffer[0], s.buffer_size_exponent + 4u) / 8;
    d.byte_rate = SPL_VC1::HrdScaled(s.hrd_rate[0], s.bit_rate_exponent + 6u) / 8;
    d.byte_rate_valid = 1;
    d.buffer_size_valid = 1;
  } else {
    // These values remain when the table has no row for the profile and level, and their valid
    // flags are then not raised. No pair occurs twice in the table, so the loop needs no break:
    // profile 3, level 1 gives 1250000 and 2560000.
    d.byte_rate = 250000;
    d.buffer_size = 125000;
    for (const VC1Budget& b : kVC1Budgets) {
      if (b.profile == s.profile && b.level == s.level) {
        d.byte_rate = b.byteRate;
        d.buffer_size = b.bufferSize;
        d.byte_rate_valid = 1;
        d.buffer_size_valid = 1;
      }
    }
  }
  d.level = s.level;
  d.profile = s.profile;
  d.progressive = s.interlace == 0 ? 1 : 0;
  if (s.display_ext) {
    // The display size is stored less one, so 1919 means 1920.
    d.width = static_cast<uint32_t>(s.disp_horiz_size) + 1;
    d.height = static_cast<uint32_t>(s.disp_vert_size) + 1;
  } else {
    // The coded size is stored in pairs of samples less one: 959 gives 959 * 2 + 2 = 1920.
    d.width = static_cast<uint32_t>(s.max_coded_width) * 2 + 2;
    d.height = static_cast<uint32_t>(s.max_coded_height) * 2 + 2;
  }
  // No private headers are described for VC-1; the block is cleared so that it holds nothing from
  // an earlier set-up.
  t.headers->Clear();
  d.header = t.headers;
  return 0;
}
