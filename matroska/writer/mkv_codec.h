// Matroska codec helpers shared by the writer and the reader: the CodecID table, the bitmap
// info header of Video-for-Windows tracks, the H.264 sequence parameter set parse and the
// element-info records.
#ifndef MATROSKA_WRITER_MKV_CODEC_H
#define MATROSKA_WRITER_MKV_CODEC_H

#include <cstdint>

#include "framework/l1_module.h"
#include "framework/quor_error.h"

// Codec kinds: the row index of the CodecID table (row 55, "S_SSA", has kind 54).
enum MkvCodecKind : uint32_t {
  MKV_CODEC_UNKNOWN = 0,
  MKV_CODEC_V_MS_VFW_FOURCC = 1,
  MKV_CODEC_V_MPEG4_ISO_AVC = 6,
  MKV_CODEC_V_MPEG1 = 8,
  MKV_CODEC_V_MPEG2 = 9,
  MKV_CODEC_V_MPEGH_ISO_HEVC = 16,
  MKV_CODEC_A_MPEG_L3 = 17,
  MKV_CODEC_A_MPEG_L2 = 18,
  MKV_CODEC_A_MPEG_L1 = 19,
  MKV_CODEC_A_AC3 = 24,
  MKV_CODEC_A_AAC = 39,
  MKV_CODEC_S_TEXT_UTF8 = 53,
  MKV_CODEC_S_TEXT_SSA = 54,
  MKV_CODEC_S_TEXT_ASS = 56,
  MKV_CODEC_S_IMAGE_BMP = 58,
  MKV_CODEC_S_VOBSUB = 59,
};

constexpr uint32_t MKV_NO_FORMAT_TAG = 0xFFFF;

struct MkvCodecInfo {
  uint32_t kind;       // MkvCodecKind
  uint32_t formatTag;  // WAVE format tag, MKV_NO_FORMAT_TAG for none
  uint32_t writable;   // 1: the writer may emit this CodecID
  const char* codecId;
};

constexpr int MKV_CODEC_TABLE_ROWS = 61;
extern const MkvCodecInfo MkvCodecTable[MKV_CODEC_TABLE_ROWS];

// The first row whose format tag equals the low 16 bits of tag; null when none does.
const MkvCodecInfo* MkvCodecForFormatTag(uint32_t tag);

// Fills the 40-byte bitmap info header from a video format (display size in the two
// pixels-per-meter fields).
void MkvBitmapInfoFromFormat(const L1VideoFormat* format, BITMAPINFOHEADER* out);

struct MkvH264HrdInfo {
  uint32_t cpb_cnt_minus1;
  uint8_t bit_rate_scale;
  uint8_t cpb_size_scale;
  uint32_t bit_rate_value_minus1[32];
  uint32_t cpb_size_value_minus1[32];
  uint8_t cbr_flag[32];
  uint8_t initial_cpb_removal_delay_length_minus1;
  uint8_t cpb_removal_delay_length_minus1;
  uint8_t dpb_output_delay_length_minus1;
  uint8_t time_offset_length;
};

struct MkvH264SpsInfo {
  uint8_t profile_idc;
  uint8_t constraint_flags;
  uint8_t level_idc;
  uint8_t seq_parameter_set_id;
  uint8_t chroma_format_idc;
  uint8_t separate_colour_plane_flag;
  uint8_t bit_depth_luma_minus8;
  uint8_t bit_depth_chroma_minus8;
  uint8_t qpprime_y_zero_transform_bypass_flag;
  uint8_t seq_scaling_matrix_present_flag;
  uint8_t log2_max_frame_num_minus4;
  uint8_t pic_order_cnt_type;
  uint8_t log2_max_pic_order_cnt_lsb_minus4;
  uint8_t delta_pic_order_always_zero_flag;
  int32_t offset_for_non_ref_pic;
  int32_t offset_for_top_to_bottom_field;
  uint8_t num_ref_frames_in_pic_order_cnt_cycle;
  int32_t offset_for_ref_frame[255];
  uint8_t max_num_ref_frames;
  uint8_t gaps_in_frame_num_value_allowed_flag;
  uint32_t pic_width_in_mbs_minus1;
  uint32_t pic_height_in_map_units_minus1;
  uint8_t frame_mbs_only_flag;
  uint8_t mb_adaptive_frame_field_flag;
  uint8_t direct_8x8_inference_flag;
  uint8_t frame_cropping_flag;
  uint16_t frame_crop_left_offset;
  uint16_t frame_crop_right_offset;
  uint16_t frame_crop_top_offset;
  uint16_t frame_crop_bottom_offset;
  uint8_t vui_parameters_present_flag;
  uint8_t aspect_ratio_info_present_flag;
  uint8_t aspect_ratio_idc;
  uint16_t sar_width;
  uint16_t sar_height;
  uint8_t overscan_info_present_flag;
  uint8_t overscan_appropriate_flag;
  uint8_t video_signal_type_present_flag;
  uint8_t video_format;
  uint8_t video_full_range_flag;
  uint8_t colour_description_present_flag;
  uint8_t colour_primaries;
  uint8_t transfer_characteristics;
  uint8_t matrix_coefficients;
  uint8_t chroma_loc_info_present_flag;
  uint8_t chroma_sample_loc_type_top_field;
  uint8_t chroma_sample_loc_type_bottom_field;
  uint8_t timing_info_present_flag;
  uint32_t num_units_in_tick;
  uint32_t time_scale;
  uint8_t fixed_frame_rate_flag;
  uint8_t nal_hrd_parameters_present_flag;
  MkvH264HrdInfo nal_hrd;
  uint8_t vcl_hrd_parameters_present_flag;
  MkvH264HrdInfo vcl_hrd;
  uint8_t pic_struct_present_flag;
  uint8_t bitstream_restriction_flag;
  uint8_t motion_vectors_over_pic_boundaries_flag;
  uint8_t max_bytes_per_pic_denom;
  uint8_t max_bits_per_mb_denom;
  uint8_t log2_max_mv_length_horizontal;
  uint8_t log2_max_mv_length_vertical;
  uint8_t max_num_reorder_frames;
  uint8_t max_dec_frame_buffering;
};

// Parses an SPS NAL unit (its first byte is the NAL unit header) into *info. 0, or
// QUOR_ERR_SPS_UNSUPPORTED for a scaling matrix, a value outside the standard's range or an SPS
// that ends before its syntax does (the fields read so far stay); -2 for null arguments. The
// aspect flag, when given, becomes aspect_ratio_info_present_flag; the VUI bit position, when
// given, the bit offset of that flag in the unescaped payload.
QuorError MkvParseH264Sps(MkvH264SpsInfo* info, const uint8_t* sps, uint32_t length,
                          uint32_t* aspectFlag, uint32_t* vuiBitPosition);

// Constant {id, type, name} records of the elements the Matroska reader handles.
struct MkvElementInfo {
  uint32_t id;
  uint32_t type;  // EbmlType
  const char* name;
};

constexpr int MKV_ELEMENT_INFO_COUNT = 147;
extern const MkvElementInfo MkvElementInfoTable[MKV_ELEMENT_INFO_COUNT];

#endif  // MATROSKA_WRITER_MKV_CODEC_H
