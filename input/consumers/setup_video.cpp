/*
 * Prepares H.264, HEVC and MPEG-4 video input: each Create method runs its detector over the first
 * bytes, gets a processor and consumer from EnsurePair, and fills the stream description,
 * returning 0 on success and 1 on failure. H.264 and MPEG-4 make the pair first and read the
 * headers back from the consumer. HEVC fills the description from the detector first and clears it
 * if no pair can be had. The description's header field points at a detector owned by the
 * CVideoSetups object, so it depends on that object's lifetime and changes with the next
 * detection.
 */
#include "input/consumers/setup_video.h"

#include <new>

#include "input/consumers/consumer_h264.h"
#include "input/consumers/consumer_hevc.h"
#include "input/consumers/consumer_mpeg4.h"

namespace {

constexpr int64_t kDefaultFrameDuration = 400000;  // 100-ns units: 25 frames per second

uint32_t Size(int32_t size) {
  // A negative size becomes 0 instead of wrapping to a huge unsigned length.
  return size > 0 ? static_cast<uint32_t>(size) : 0;
}

// 10^7 / frames per second, truncated; 0 when the rate is not positive.
int64_t DurationOfRate(double fps) {
  // Written as a negation so that NaN is rejected too.
  if (!(fps > 0)) return 0;
  const double d = 10000000.0 / fps;
  // Guards the conversion, which is undefined for a double beyond the int64_t range, as a tiny
  // rate would give. 30000/1001 frames per second gives 333666.
  return d < 9.2e18 ? static_cast<int64_t>(d) : 0;
}

// (value + 1) << shift, clamped to u32.
uint32_t ShiftedClamped(uint32_t value, uint32_t shift) {
  // Widened before the addition so that 0xFFFFFFFF does not wrap to 0. With the shift masked to 31
  // the largest result is 2^63, which still fits.
  const uint64_t v = (static_cast<uint64_t>(value) + 1) << (shift & 31);
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// Creates the processor and consumer of a codec unless a pair exists; `consumer` is the
// pair's consumer of this codec, or null when the existing pair is of another codec.
// `created` tells whether the pair is new. False when the pair cannot be made.
template <class Processor, class Consumer>
bool EnsurePair(const VideoSetupTarget& t, Consumer** consumer, bool* created) {
  *consumer = nullptr;
  *created = false;
  // An existing pair is reused if its consumer has the wanted type; otherwise the call fails and
  // leaves the pair alone.
  if (*t.processor) {
    *consumer = dynamic_cast<Consumer*>(*t.consumer);
    return *consumer != nullptr;
  }
  // Declared outside the try block so that the handler can delete whatever was made; deleting null
  // does nothing. The target's pointers are written only after the last step that can throw
  // bad_alloc here.
  Processor* p = nullptr;
  Consumer* c = nullptr;
  try {
    p = new Processor();
    c = new Consumer(t.timestampQueue);
    if (t.subscriber) c->Subscribe(t.subscriber);
    p->stream.Subscribe(c);
  } catch (const std::bad_alloc&) {
    delete p;
    delete c;
    return false;
  }
  *t.processor = p;
  *t.consumer = c;
  *consumer = c;
  *created = true;
  return true;
}

void DiscardPair(const VideoSetupTarget& t) {
  // The processor goes first, since its stream was subscribed to the consumer.
  delete *t.processor;
  *t.processor = nullptr;
  delete *t.consumer;
  *t.consumer = nullptr;
  t.description->Clear();
}

}  // namespace

uint32_t VideoAspectFromVui(uint8_t present, uint32_t idc, uint32_t sarWidth, uint32_t sarHeight,
                            uint32_t w, uint32_t current) {
  // Without aspect information the description keeps its value.
  if (!present) return current;
  switch (idc) {
    case 0:
      return 0;
    case 1:
      // Square samples do not fix the picture's shape, so the width decides: 1920 gives 3 and 640
      // gives 2. A width not listed keeps the current value, as in the other cases that test w.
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
      // The explicit sample ratio is compared as written, not reduced: 6 and 8 do not match 3 and
      // 4.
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
  if (!EnsurePair<H264Processor, CEventConsumerH264>(t, &c, &created)) return 1;
  // Only a new processor is given the detector's parameter sets, whereas InitFromDetector below
  // runs for a reused consumer as well.
  if (created) {
    static_cast<H264Processor*>(*t.processor)->parserConsumer.SetParameterSets(h264Detector);
  }
  c->InitFromDetector(h264Detector);
  const SPL_H264::H264HdrSeqParSet& s = c->GetSPS();
  if (!s.IsValid()) {
    // A pair that existed before this call belongs to earlier setup and is kept.
    if (created) DiscardPair(t);
    return 1;
  }
  init_struct& d = *t.description;
  d.stream_type = 10;
  d.initial_delay = c->GetInitialCpbDelay();
  if (s.vui_parameters_present_flag && s.nal_hrd_parameters_present_flag) {
    const uint32_t rate = CEventConsumerH264::BitRateOf(s);
    if (rate > 1023) d.byte_rate = rate / 8;
    // The standard gives the size in bits with a shift of 4 + scale; 1 + scale yields bytes. A
    // value of 62499 with scale 0 gives 62500 << 1 = 125000 bytes.
    d.buffer_size = ShiftedClamped(s.nalHrd.cpb_size_value_minus1[0], 1 + s.nalHrd.cpb_size_scale);
    d.byte_rate_valid = 1;
    d.buffer_size_valid = 1;
  }
  // A zero time_scale or num_units_in_tick is no timing: the default applies.
  if (s.vui_parameters_present_flag && s.timing_info_present_flag && s.num_units_in_tick != 0) {
    // H.264 ticks count fields, two to a frame, hence the 0.5: time_scale 50 with one unit per
    // tick is 25 frames per second, or 400000.
    d.frame_duration = DurationOfRate(static_cast<double>(s.time_scale) /
                                      static_cast<double>(s.num_units_in_tick) * 0.5);
    d.frame_duration_valid = 1;
  }
  // Also reached when DurationOfRate returned 0. A nonzero duration already in the description is
  // kept.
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
  // Packs three flags above the two reserved bits: set3 and set4 alone give 16 + 8 = 24.
  d.constraint_flags[3] =
      static_cast<uint8_t>((s.constraint_set3_flag << 4) | (s.constraint_set4_flag << 3) |
                           (s.constraint_set5_flag << 2) | s.reserved_zero_2bits);
  const SPL_H264::H264Rect r = s.GetCropRect();
  d.width = r.right > r.left ? r.right - r.left : 0;
  d.height = r.bottom > r.top ? r.bottom - r.top : 0;
  // Needs d.width from just above, because several ratios are resolved by width.
  d.aspect_ratio = VideoAspectFromVui(s.aspect_ratio_info_present_flag, s.aspect_ratio_idc,
                                      s.sar_width, s.sar_height, d.width, d.aspect_ratio);
  d.header = &h264Detector;
  return 0;
}

uint32_t CVideoSetups::CreateHEVC(const VideoSetupTarget& t, const uint8_t* data, int32_t size) {
  hevcDetector.Reset();
  if (!hevcDetector.Detect(data, Size(size))) return 1;
  // The code below dereferences begin(), so an empty map has to stop here.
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
    // The host's duration, when positive, comes before the built-in default.
    d.frame_duration = t.hostFrameDuration > 0 ? t.hostFrameDuration : kDefaultFrameDuration;
    d.frame_duration_valid = 1;
    defaulted = true;
  }
  if (!hevcDetector.storedVps.empty()) {
    // Profile and level come from the video parameter set and are left unchanged when there is no
    // valid one.
    const SPL_HEVC::HEVCHdrVPS& v = hevcDetector.storedVps.begin()->second.header;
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
  d.header = &hevcDetector;

  CEventConsumerHEVC* c = nullptr;
  bool created = false;
  if (!EnsurePair<HEVCProcessor, CEventConsumerHEVC>(t, &c, &created)) {
    d.Clear();
    return 1;
  }
  // A reused consumer keeps its state; only the description is refreshed for it.
  if (created) {
    c->InitFromDetector(hevcDetector);
    // Passes the assumed duration on in 27 MHz ticks, so consumer and description agree: 400000
    // becomes 1080000.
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
  // Runs for a reused consumer too, so the layer header checked next comes from the consumer after
  // this update.
  c->SetHeaders(mpeg4Detector.vos, mpeg4Detector.vol);
  const SPL_MPEG4::MPEG4HdrVidObjLayer& l = c->GetVOL();
  if (!l.IsValid()) {
    if (created) DiscardPair(t);
    return 1;
  }
  init_struct& d = *t.description;
  d.stream_type = 4;
  // Starting figures, replaced below when the stream carries VBV parameters; the valid flags are
  // set only there.
  d.byte_rate = 250000;
  d.buffer_size = 125000;
  // Requiring an increment of at least 1 avoids a division by zero. A resolution of 30000 and an
  // increment of 1001 give 333666.
  if (l.fixed_vop_rate && l.fixed_vop_time_increment >= 1) {
    d.frame_duration = DurationOfRate(static_cast<double>(l.vop_time_increment_resolution) /
                                      static_cast<double>(l.fixed_vop_time_increment));
    d.frame_duration_valid = d.frame_duration != 0;
  }
  if (d.frame_duration == 0) {
    d.frame_duration = kDefaultFrameDuration;
    // The default is marked as not valid here, unlike in the H.264 and HEVC setups.
    d.frame_duration_valid = 0;
  }
  d.width = l.video_object_layer_width;
  d.height = l.video_object_layer_height;
  if (l.vol_control_parameters && l.vbv_parameters) {
    // The joined rate counts units of 400 bits per second, which is 50 bytes: a first half of 0
    // and a latter half of 5000 give 250000 bytes per second.
    d.byte_rate = static_cast<uint32_t>(
        ((static_cast<uint64_t>(l.first_half_bit_rate) << 15) | l.latter_half_bit_rate) * 50u);
    // The latter part holds the low three bits, and the unit is 2048 bytes: 7 and 5 join to 61,
    // which gives 124928.
    d.buffer_size =
        static_cast<uint32_t>(((static_cast<uint32_t>(l.first_half_vbv_buffer_size) << 3) |
                               l.latter_half_vbv_buffer_size) *
                              2048u);
    d.byte_rate_valid = 1;
    d.buffer_size_valid = 1;
  }
  const SPL_MPEG4::MPEG4HdrVisObjSeqStart& v = c->GetVOS();
  if (v.IsValid()) {
    // High four bits are the profile, low four the level: 0xF5 splits into 15 and 5.
    d.profile = v.profile_and_level_indication >> 4;
    d.level = v.profile_and_level_indication & 15;
    d.profile_level_indication = v.profile_and_level_indication;
  }
  d.header = &mpeg4Detector;
  return 0;
}
