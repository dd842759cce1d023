// The set-ups' copies of their detectors' parsed headers.
#include "input/stream_private.h"

#include "spl/aac/aac_detector.h"
#include "spl/base/spl_startcode.h"
#include "spl/h264/h264_detect.h"
#include "spl/hevc/hevc_detector.h"
#include "spl/mpa/aes_detector.h"
#include "spl/mpeg4/mpeg4_parser.h"
#include "spl/mpegvideo/ves_headers.h"
#include "spl/mpegvideo/ves_parser.h"

namespace {

// Without private bytes codec_private is left as it is, so the callers clear the record first.
void CopyPrivateData(const SPL::BaseStreamDetector& d, stream_private* out) {
  if (d.privateData && d.privateSize) {
    out->codec_private.assign(d.privateData, d.privateData + d.privateSize);
  }
}

// A stored parameter set begins with its start code: the unit is what follows it, when that
// holds at least the two-byte NAL unit header.
void StoredUnit(const uint8_t* raw, uint32_t raw_size, std::vector<uint8_t>* unit) {
  unit->clear();
  if (!raw) return;
  const uint32_t skip = SPL::StartCodeLength(raw, raw_size);
  // A unit too short for its header stays empty: after a 4-byte start code, 5 stored bytes leave 1
  // and are dropped, while 6 leave 2 and are kept.
  if (raw_size - skip < 2) return;
  unit->assign(raw + skip, raw + raw_size);
}

}  // namespace

// Fills the avc part from the detector's SPS. valid is set without a check of that SPS, so the
// call belongs after a successful detection.
void DescribeH264Private(const SPL_H264::H264StreamDescriptor& d, stream_private* out) {
  out->Clear();
  CopyPrivateData(d, out);
  const SPL_H264::H264HdrSeqParSet& s = d.sps;
  avc_private& a = out->avc;
  a.valid = 1;
  a.profile_idc = s.profile_idc;
  // The flags fill the top four bits, set0 at bit 7 down to set3 at bit 4, as in the byte after
  // profile_idc in an SPS; the low four bits stay 0. Set0 and set1 alone give 0xC0.
  a.compatibility =
      static_cast<uint8_t>((s.constraint_set0_flag ? 0x80 : 0) | (s.constraint_set1_flag ? 0x40 : 0) |
                           (s.constraint_set2_flag ? 0x20 : 0) | (s.constraint_set3_flag ? 0x10 : 0));
  a.level_idc = s.level_idc;
  a.frame_mbs_only_flag = s.frame_mbs_only_flag;
  a.aspect_ratio_info_present_flag = s.aspect_ratio_info_present_flag;
  a.aspect_ratio_idc = s.aspect_ratio_idc;
  // In H.264 the explicit width and height count only with aspect_ratio_idc 255, so a reader needs
  // the code beside them.
  a.sar_width = s.sar_width;
  a.sar_height = s.sar_height;
}

void DescribeHEVCPrivate(const SPL_HEVC::HEVCStreamDescriptor& d, stream_private* out) {
  out->Clear();
  // Unless all three kinds of parameter set are stored, the record stays as Clear left it and
  // valid is not set here.
  if (d.storedVps.empty() || d.storedSps.empty() || d.storedPps.empty()) return;
  const SPL_HEVC::HEVCStoredVPS& vps = d.storedVps.begin()->second;
  const SPL_HEVC::HEVCStoredSPS& sps = d.storedSps.begin()->second;
  const SPL_HEVC::HEVCStoredPPS& pps = d.storedPps.begin()->second;
  hevc_private& h = out->hevc;
  h.valid = 1;
  // The general profile, tier and level are taken from the VPS, while the picture format fields
  // further down come from the SPS.
  const SPL_HEVC::HEVCProfileTierLevel& ptl = vps.header.profileTierLevel;
  h.general_profile_space = ptl.general_profile_space;
  h.general_tier_flag = ptl.general_tier_flag;
  h.general_profile_idc = ptl.general_profile_idc;
  h.general_profile_compatibility_flags = ptl.general_profile_compatibility_flags;
  h.general_progressive_source_flag = ptl.general_progressive_source_flag;
  h.general_interlaced_source_flag = ptl.general_interlaced_source_flag;
  h.general_non_packed_constraint_flag = ptl.general_non_packed_constraint_flag;
  h.general_frame_only_constraint_flag = ptl.general_frame_only_constraint_flag;
  h.general_level_idc = ptl.general_level_idc;
  const SPL_HEVC::HEVCHdrSPS& s = sps.header;
  h.min_spatial_segmentation_idc = s.min_spatial_segmentation_idc;
  h.chroma_format_idc = s.chroma_format_idc;
  // Bit depths stay in coded form: a value of 2 means 10 bits.
  h.bit_depth_luma_minus8 = s.bit_depth_luma_minus8;
  h.bit_depth_chroma_minus8 = s.bit_depth_chroma_minus8;
  h.sps_max_sub_layers_minus1 = s.sps_max_sub_layers_minus1;
  h.sps_temporal_id_nesting_flag = s.sps_temporal_id_nesting_flag;
  h.aspect_ratio_info_present_flag = s.aspect_ratio_info_present_flag;
  h.aspect_ratio_idc = s.aspect_ratio_idc;
  h.sar_width = s.sar_width;
  h.sar_height = s.sar_height;
  h.vps_nal_unit_type = vps.header.nal_unit_type;
  h.sps_nal_unit_type = s.nal_unit_type;
  h.pps_nal_unit_type = pps.header.nal_unit_type;
  // The units are copied without their start codes. One may come out empty although valid is 1, so
  // a reader has to look at each unit's size.
  StoredUnit(vps.rawBytes.get(), vps.rawSize, &h.vps_unit);
  StoredUnit(sps.rawBytes.get(), sps.rawSize, &h.sps_unit);
  StoredUnit(pps.rawBytes.get(), pps.rawSize, &h.pps_unit);
}

void DescribeMPEGVideoPrivate(const SPL_VES::VESStreamDetector& d, stream_private* out) {
  out->Clear();
  if (!d.seqHdr.IsValid()) return;
  CopyPrivateData(d, out);
  mpeg_video_private& v = out->mpeg_video;
  v.valid = 1;
  const uint32_t code = d.seqHdr.aspect_ratio_information;
  v.aspect_ratio_information = code;
  // Codes outside 1 to 14 give 0 and never index the table. The field is a pel aspect ratio in
  // MPEG-1 but codes a display aspect ratio in MPEG-2, so extension_valid has to be read along
  // with it.
  v.pel_aspect_ratio = code >= 1 && code <= 14 ? SPL_VES::kPelAspectTable[code] : 0;
  v.extension_valid = d.seqExt.IsValid() ? 1 : 0;
  v.progressive_sequence = d.seqExt.progressive_sequence;
}

void DescribeMPEG4Private(const SPL_MPEG4::MPEG4StreamDescriptor& d, stream_private* out) {
  out->Clear();
  mpeg4_private& m = out->mpeg4;
  m.valid = 1;
  m.aspect_ratio_info = d.vol.aspect_ratio_info;
  // In MPEG-4 part 2 the stream codes this pair only when aspect_ratio_info is 15, the extended
  // form.
  m.par_width = d.vol.par_width;
  m.par_height = d.vol.par_height;
  m.interlaced = d.vol.interlaced;
}

void DescribeMPEGAudioPrivate(const SPL_AES::AESStreamDescriptor& d, stream_private* out) {
  out->Clear();
  const SPL_AES::AESHdr& h = d.header;
  mpeg_audio_private& a = out->mpeg_audio;
  a.valid = 1;
  a.version = h.version;
  a.layer = h.layer;
  a.mode = h.mode;
  a.mode_extension = h.modeExtension;
  a.protection = h.protection;
  a.copyright = h.copyright;
  a.original = h.original;
  a.emphasis = h.emphasis;
  a.bit_rate = h.bitRate;
  a.sample_rate = h.sampleRate;
}

void DescribeAACPrivate(const SPL_AAC::AACStreamDescriptor& d, stream_private* out) {
  out->Clear();
  const SPL_AAC::AACHdr& h = d.adtsHeader;
  aac_private& a = out->aac;
  a.valid = 1;
  a.profile = h.profile;
  a.sampling_frequency_index = h.sampling_frequency_index;
  // This is a code and not a count: in AAC, 7 stands for eight channels. The channel count is
  // carried separately in channels.
  a.channel_configuration = h.channel_configuration;
  // The length belongs to the one ADTS frame whose header was kept, and it can differ from frame
  // to frame.
  a.frame_length = h.aac_frame_length;
  a.sample_rate = h.sampleRate;
  a.channels = h.channels;
}
