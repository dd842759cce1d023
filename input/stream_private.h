// The parsed headers of a stream as plain values: what a codec set-up of the input front end
// copies out of its detector beside the stream description, and what the muxer's track-header
// builders read beyond the description's own fields (codec private data, profile and level
// bytes, sample aspect, the audio frame header fields). init_struct.header points to the
// parser manager's record, which lives as long as the manager; a later set-up of the same
// manager refills it.
//
// Each codec's part carries `valid` = 1 when its set-up filled it; every other part stays
// zero. Parameter-set units are held from their NAL unit header on (start code removed).
#pragma once

#include <cstdint>
#include <vector>

namespace SPL_AAC {
class AACStreamDescriptor;
}
namespace SPL_AES {
class AESStreamDescriptor;
}
namespace SPL_H264 {
class H264StreamDescriptor;
}
namespace SPL_HEVC {
class HEVCStreamDescriptor;
}
namespace SPL_MPEG4 {
class MPEG4StreamDescriptor;
}
namespace SPL_VES {
class VESStreamDetector;
}

// H.264: the sequence parameter set the detector parsed.
struct avc_private {
  uint8_t valid = 0;
  uint8_t profile_idc = 0;
  // constraint_set0_flag to constraint_set3_flag in bits 7 to 4 (the avcC compatibility byte).
  uint8_t compatibility = 0;
  uint8_t level_idc = 0;
  uint8_t frame_mbs_only_flag = 0;
  uint8_t aspect_ratio_info_present_flag = 0;
  uint32_t aspect_ratio_idc = 0;
  uint32_t sar_width = 0;
  uint32_t sar_height = 0;
};

// HEVC: the video, sequence and picture parameter sets with the lowest ids.
struct hevc_private {
  uint8_t valid = 0;  // all three sets were found
  // The profile_tier_level of the video parameter set.
  uint8_t general_profile_space = 0;
  uint8_t general_tier_flag = 0;
  uint8_t general_profile_idc = 0;
  uint32_t general_profile_compatibility_flags = 0;
  uint8_t general_progressive_source_flag = 0;
  uint8_t general_interlaced_source_flag = 0;
  uint8_t general_non_packed_constraint_flag = 0;
  uint8_t general_frame_only_constraint_flag = 0;
  uint8_t general_level_idc = 0;
  // The sequence parameter set.
  uint32_t min_spatial_segmentation_idc = 0;
  uint32_t chroma_format_idc = 0;
  uint32_t bit_depth_luma_minus8 = 0;
  uint32_t bit_depth_chroma_minus8 = 0;
  uint8_t sps_max_sub_layers_minus1 = 0;
  uint8_t sps_temporal_id_nesting_flag = 0;
  uint8_t aspect_ratio_info_present_flag = 0;
  uint8_t aspect_ratio_idc = 0;
  uint16_t sar_width = 0;
  uint16_t sar_height = 0;
  // The NAL unit types the three sets were parsed with, and their units.
  uint8_t vps_nal_unit_type = 0;
  uint8_t sps_nal_unit_type = 0;
  uint8_t pps_nal_unit_type = 0;
  std::vector<uint8_t> vps_unit;
  std::vector<uint8_t> sps_unit;
  std::vector<uint8_t> pps_unit;
};

// MPEG-1/2 video: the sequence header and its extension.
struct mpeg_video_private {
  uint8_t valid = 0;  // a sequence header was parsed
  uint32_t aspect_ratio_information = 0;
  double pel_aspect_ratio = 0;  // MPEG-1: height of a pixel over its width
  uint8_t extension_valid = 0;
  uint8_t progressive_sequence = 0;
};

// MPEG-4 part 2: the video object layer.
struct mpeg4_private {
  uint8_t valid = 0;
  uint8_t aspect_ratio_info = 0;  // 4 bits
  uint8_t par_width = 0;
  uint8_t par_height = 0;
  uint8_t interlaced = 0;
};

// MPEG audio: the frame header the detector parsed, its fields as coded.
struct mpeg_audio_private {
  uint8_t valid = 0;
  uint32_t version = 0;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  uint32_t layer = 0;    // 3 layer I, 2 layer II, 1 layer III
  uint32_t mode = 0;     // channel mode, 3 single channel
  uint8_t mode_extension = 0;
  uint8_t protection = 0;
  uint8_t copyright = 0;
  uint8_t original = 0;
  uint8_t emphasis = 0;
  uint32_t bit_rate = 0;     // bit/s
  uint32_t sample_rate = 0;  // Hz
};

// AAC in ADTS: the frame header the detector parsed.
struct aac_private {
  uint8_t valid = 0;
  uint32_t profile = 0;  // the ADTS profile: the object type - 1
  uint8_t sampling_frequency_index = 0;
  uint8_t channel_configuration = 0;
  uint16_t frame_length = 0;  // aac_frame_length, header included
  uint32_t sample_rate = 0;   // Hz
  uint8_t channels = 0;
};

struct stream_private {
  // The bytes the detector kept of the stream's first headers, start codes included: H.264
  // the parameter-set header (SPS, PPS and the SEI before them), MPEG-1/2 video the sequence
  // header with its extension, as the track's codec private data wants them.
  std::vector<uint8_t> codec_private;
  avc_private avc;
  hevc_private hevc;
  mpeg_video_private mpeg_video;
  mpeg4_private mpeg4;
  mpeg_audio_private mpeg_audio;
  aac_private aac;

  void Clear() { *this = stream_private(); }
};

// The set-ups' copies out of their detectors: each clears `out` and fills the codec's part
// (and the codec private data where the codec has it).
void DescribeH264Private(const SPL_H264::H264StreamDescriptor& d, stream_private* out);
void DescribeHEVCPrivate(const SPL_HEVC::HEVCStreamDescriptor& d, stream_private* out);
void DescribeMPEGVideoPrivate(const SPL_VES::VESStreamDetector& d, stream_private* out);
void DescribeMPEG4Private(const SPL_MPEG4::MPEG4StreamDescriptor& d, stream_private* out);
void DescribeMPEGAudioPrivate(const SPL_AES::AESStreamDescriptor& d, stream_private* out);
void DescribeAACPrivate(const SPL_AAC::AACStreamDescriptor& d, stream_private* out);
