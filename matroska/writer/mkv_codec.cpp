#include "matroska/writer/mkv_codec.h"

#include <cstring>
#include <vector>

#include "framework/avc_bits.h"

const MkvCodecInfo MkvCodecTable[MKV_CODEC_TABLE_ROWS] = {
    {0, MKV_NO_FORMAT_TAG, 0, "UNKNOWN"},
    {1, MKV_NO_FORMAT_TAG, 1, "V_MS/VFW/FOURCC"},
    {2, MKV_NO_FORMAT_TAG, 0, "V_UNCOMPRESSED"},
    {3, MKV_NO_FORMAT_TAG, 0, "V_MPEG4/ISO/SP"},
    {4, MKV_NO_FORMAT_TAG, 1, "V_MPEG4/ISO/ASP"},
    {5, MKV_NO_FORMAT_TAG, 0, "V_MPEG4/ISO/AP"},
    {6, MKV_NO_FORMAT_TAG, 1, "V_MPEG4/ISO/AVC"},
    {7, MKV_NO_FORMAT_TAG, 0, "V_MPEG4/MS/V3"},
    {8, MKV_NO_FORMAT_TAG, 1, "V_MPEG1"},
    {9, MKV_NO_FORMAT_TAG, 1, "V_MPEG2"},
    {10, MKV_NO_FORMAT_TAG, 0, "V_REAL/RV10"},
    {11, MKV_NO_FORMAT_TAG, 0, "V_REAL/RV20"},
    {12, MKV_NO_FORMAT_TAG, 0, "V_REAL/RV30"},
    {13, MKV_NO_FORMAT_TAG, 0, "V_REAL/RV40"},
    {14, MKV_NO_FORMAT_TAG, 0, "V_QUICKTIME"},
    {15, MKV_NO_FORMAT_TAG, 0, "V_THEORA"},
    {16, MKV_NO_FORMAT_TAG, 1, "V_MPEGH/ISO/HEVC"},
    {17, 0x55, 1, "A_MPEG/L3"},
    {18, 0x50, 0, "A_MPEG/L2"},
    {19, 0x50, 0, "A_MPEG/L1"},
    {20, 0x0000, 0, "A_PCM/INT/BIG"},
    {21, 0x0001, 0, "A_PCM/INT/LIT"},
    {22, 0x0003, 0, "A_PCM/FLOAT/IEEE"},
    {23, MKV_NO_FORMAT_TAG, 0, "A_MPC"},
    {24, 0x2000, 1, "A_AC3"},
    {25, 0x27, 1, "A_EAC3"},
    {26, 0x2000, 1, "A_AC3/BSID9"},
    {27, 0x2000, 1, "A_AC3/BSID10"},
    {28, 0x2001, 1, "A_DTS"},
    {29, 0x28, 1, "A_DTS/EXPRESS"},
    {30, 0x6771, 1, "A_VORBIS"},
    {31, MKV_NO_FORMAT_TAG, 0, "A_FLAC"},
    {32, MKV_NO_FORMAT_TAG, 0, "A_REAL/14_4"},
    {33, MKV_NO_FORMAT_TAG, 0, "A_REAL/28_8"},
    {34, MKV_NO_FORMAT_TAG, 0, "A_REAL/COOK"},
    {35, MKV_NO_FORMAT_TAG, 0, "A_REAL/SIPR"},
    {36, MKV_NO_FORMAT_TAG, 0, "A_REAL/RALF"},
    {37, MKV_NO_FORMAT_TAG, 0, "A_REAL/ATRC"},
    {38, 0x55, 1, "A_MS/ACM"},
    {39, 0xFF, 1, "A_AAC"},
    {40, 0xFF, 0, "A_AAC/MPEG2/MAIN"},
    {41, 0xFF, 0, "A_AAC/MPEG2/LC"},
    {42, 0xFF, 0, "A_AAC/MPEG2/LC/SBR"},
    {43, 0xFF, 0, "A_AAC/MPEG2/SSR"},
    {44, 0xFF, 0, "A_AAC/MPEG4/MAIN"},
    {45, 0xFF, 0, "A_AAC/MPEG4/LC"},
    {46, 0xFF, 0, "A_AAC/MPEG4/LC/SBR"},
    {47, 0xFF, 0, "A_AAC/MPEG4/SSR"},
    {48, 0xFF, 0, "A_AAC/MPEG4/LTP"},
    {49, MKV_NO_FORMAT_TAG, 0, "A_QUICKTIME/QDMC"},
    {50, MKV_NO_FORMAT_TAG, 0, "A_QUICKTIME/QDM2"},
    {51, 0x77A1, 0, "A_TTA1"},
    {52, MKV_NO_FORMAT_TAG, 0, "A_WAVPACK4"},
    {53, MKV_NO_FORMAT_TAG, 0, "S_TEXT/UTF8"},
    {54, MKV_NO_FORMAT_TAG, 0, "S_TEXT/SSA"},
    {54, MKV_NO_FORMAT_TAG, 0, "S_SSA"},
    {56, MKV_NO_FORMAT_TAG, 0, "S_TEXT/ASS"},
    {57, MKV_NO_FORMAT_TAG, 0, "S_TEXT/USF"},
    {58, MKV_NO_FORMAT_TAG, 0, "S_IMAGE/BMP"},
    {59, MKV_NO_FORMAT_TAG, 0, "S_VOBSUB"},
    {60, MKV_NO_FORMAT_TAG, 0, "B_VOBBTN"},
};

const MkvCodecInfo* MkvCodecForFormatTag(uint32_t tag) {
  for (const MkvCodecInfo& row : MkvCodecTable) {
    if (row.formatTag == (tag & 0xFFFFu)) return &row;
  }
  return nullptr;
}

void MkvBitmapInfoFromFormat(const L1VideoFormat* format, BITMAPINFOHEADER* out) {
  if (!format || !out) return;
  std::memset(out, 0, sizeof(*out));
  out->biSize = 40;
  out->biWidth = static_cast<int32_t>(format->width);
  out->biHeight = static_cast<int32_t>(format->height);
  out->biPlanes = 1;
  out->biBitCount = format->bitsPerPixel;
  out->biCompression = format->compressionFourCC;
  out->biSizeImage = format->imageSize;
  out->biXPelsPerMeter = static_cast<int32_t>(format->displayWidth);
  out->biYPelsPerMeter = static_cast<int32_t>(format->displayHeight);
}

namespace {

// A bounded reader over the unescaped payload: any read past the end marks it failed.
struct SpsBits {
  const uint8_t* data;
  uint32_t size;
  uint32_t pos = 0;
  bool failed = false;

  uint64_t U(uint32_t n) {
    if (failed || static_cast<uint64_t>(pos) + n > static_cast<uint64_t>(size) * 8) {
      failed = true;
      return 0;
    }
    const uint64_t v = AvcReadU(data, size, pos, n);
    pos += n;
    return v;
  }
  uint64_t Ue() {
    if (failed) return 0;
    uint32_t used = 0;
    const uint64_t v = AvcReadUe(data, size, pos, &used);
    if (v == UINT64_MAX || static_cast<uint64_t>(pos) + used > static_cast<uint64_t>(size) * 8) {
      failed = true;
      return 0;
    }
    pos += used;
    return v;
  }
  int64_t Se() {
    if (failed) return 0;
    uint32_t used = 0;
    const int64_t v = AvcReadSe(data, size, pos, &used);
    if (static_cast<uint64_t>(pos) + used > static_cast<uint64_t>(size) * 8) {
      failed = true;
      return 0;
    }
    pos += used;
    return v;
  }
};

bool ReadHrd(SpsBits* b, MkvH264HrdInfo* h) {
  const uint64_t count = b->Ue();
  if (count > 31) return false;
  h->cpb_cnt_minus1 = static_cast<uint32_t>(count);
  h->bit_rate_scale = static_cast<uint8_t>(b->U(4));
  h->cpb_size_scale = static_cast<uint8_t>(b->U(4));
  for (uint32_t i = 0; i <= h->cpb_cnt_minus1; ++i) {
    h->bit_rate_value_minus1[i] = static_cast<uint32_t>(b->Ue());
    h->cpb_size_value_minus1[i] = static_cast<uint32_t>(b->Ue());
    h->cbr_flag[i] = static_cast<uint8_t>(b->U(1));
  }
  h->initial_cpb_removal_delay_length_minus1 = static_cast<uint8_t>(b->U(5));
  h->cpb_removal_delay_length_minus1 = static_cast<uint8_t>(b->U(5));
  h->dpb_output_delay_length_minus1 = static_cast<uint8_t>(b->U(5));
  h->time_offset_length = static_cast<uint8_t>(b->U(5));
  return !b->failed;
}

bool IsHighProfile(uint8_t p) {
  return p == 100 || p == 110 || p == 122 || p == 244 || p == 44 || p == 83 || p == 86;
}

}  // namespace

QuorError MkvParseH264Sps(MkvH264SpsInfo* info, const uint8_t* sps, uint32_t length,
                          uint32_t* aspectFlag, uint32_t* vuiBitPosition) {
  if (!info || (!sps && length > 0)) return QUOR_ERR_INVALID_ARG;
  std::memset(info, 0, sizeof(*info));
  if (aspectFlag) *aspectFlag = 0;
  if (length < 2) return QUOR_ERR_SPS_UNSUPPORTED;
  std::vector<uint8_t> rbsp;
  rbsp.reserve(length);
  uint32_t zeros = 0;
  for (uint32_t i = 1; i < length; ++i) {
    const uint8_t c = sps[i];
    if (zeros >= 2 && c == 0x03 && i + 2 < length) {
      zeros = 0;
      continue;
    }
    zeros = c == 0 ? zeros + 1 : 0;
    rbsp.push_back(c);
  }
  SpsBits b{rbsp.data(), static_cast<uint32_t>(rbsp.size())};
  auto fail = [&]() { return QUOR_ERR_SPS_UNSUPPORTED; };
  info->profile_idc = static_cast<uint8_t>(b.U(8));
  info->constraint_flags = static_cast<uint8_t>(b.U(8));
  info->level_idc = static_cast<uint8_t>(b.U(8));
  const uint64_t id = b.Ue();
  if (id > 31) return fail();
  info->seq_parameter_set_id = static_cast<uint8_t>(id);
  if (IsHighProfile(info->profile_idc)) {
    const uint64_t chroma = b.Ue();
    if (chroma > 3) return fail();
    info->chroma_format_idc = static_cast<uint8_t>(chroma);
    if (chroma == 3) info->separate_colour_plane_flag = static_cast<uint8_t>(b.U(1));
    const uint64_t luma = b.Ue();
    const uint64_t chr = b.Ue();
    if (luma > 6 || chr > 6) return fail();
    info->bit_depth_luma_minus8 = static_cast<uint8_t>(luma);
    info->bit_depth_chroma_minus8 = static_cast<uint8_t>(chr);
    info->qpprime_y_zero_transform_bypass_flag = static_cast<uint8_t>(b.U(1));
    info->seq_scaling_matrix_present_flag = static_cast<uint8_t>(b.U(1));
    if (info->seq_scaling_matrix_present_flag) return fail();
  }
  const uint64_t frameNum = b.Ue();
  if (frameNum > 12) return fail();
  info->log2_max_frame_num_minus4 = static_cast<uint8_t>(frameNum);
  const uint64_t pocType = b.Ue();
  if (pocType > 2) return fail();
  info->pic_order_cnt_type = static_cast<uint8_t>(pocType);
  if (pocType == 0) {
    const uint64_t lsb = b.Ue();
    if (lsb > 12) return fail();
    info->log2_max_pic_order_cnt_lsb_minus4 = static_cast<uint8_t>(lsb);
  } else if (pocType == 1) {
    info->delta_pic_order_always_zero_flag = static_cast<uint8_t>(b.U(1));
    info->offset_for_non_ref_pic = static_cast<int32_t>(b.Se());
    info->offset_for_top_to_bottom_field = static_cast<int32_t>(b.Se());
    const uint64_t cycle = b.Ue();
    if (cycle > 255) return fail();
    info->num_ref_frames_in_pic_order_cnt_cycle = static_cast<uint8_t>(cycle);
    for (uint64_t i = 0; i < cycle && !b.failed; ++i) {
      info->offset_for_ref_frame[i] = static_cast<int32_t>(b.Se());
    }
  }
  const uint64_t refs = b.Ue();
  if (refs > 16) return fail();
  info->max_num_ref_frames = static_cast<uint8_t>(refs);
  info->gaps_in_frame_num_value_allowed_flag = static_cast<uint8_t>(b.U(1));
  info->pic_width_in_mbs_minus1 = static_cast<uint32_t>(b.Ue());
  info->pic_height_in_map_units_minus1 = static_cast<uint32_t>(b.Ue());
  info->frame_mbs_only_flag = static_cast<uint8_t>(b.U(1));
  if (!info->frame_mbs_only_flag) info->mb_adaptive_frame_field_flag = static_cast<uint8_t>(b.U(1));
  info->direct_8x8_inference_flag = static_cast<uint8_t>(b.U(1));
  info->frame_cropping_flag = static_cast<uint8_t>(b.U(1));
  if (info->frame_cropping_flag) {
    info->frame_crop_left_offset = static_cast<uint16_t>(b.Ue());
    info->frame_crop_right_offset = static_cast<uint16_t>(b.Ue());
    info->frame_crop_top_offset = static_cast<uint16_t>(b.Ue());
    info->frame_crop_bottom_offset = static_cast<uint16_t>(b.Ue());
  }
  info->vui_parameters_present_flag = static_cast<uint8_t>(b.U(1));
  if (b.failed) return fail();
  if (!info->vui_parameters_present_flag) return QUOR_OK;
  if (vuiBitPosition) *vuiBitPosition = b.pos;
  info->aspect_ratio_info_present_flag = static_cast<uint8_t>(b.U(1));
  if (aspectFlag) *aspectFlag = info->aspect_ratio_info_present_flag;
  if (info->aspect_ratio_info_present_flag) {
    info->aspect_ratio_idc = static_cast<uint8_t>(b.U(8));
    if (info->aspect_ratio_idc == 255) {
      info->sar_width = static_cast<uint16_t>(b.U(16));
      info->sar_height = static_cast<uint16_t>(b.U(16));
    }
  }
  info->overscan_info_present_flag = static_cast<uint8_t>(b.U(1));
  if (info->overscan_info_present_flag) {
    info->overscan_appropriate_flag = static_cast<uint8_t>(b.U(1));
  }
  info->video_signal_type_present_flag = static_cast<uint8_t>(b.U(1));
  if (info->video_signal_type_present_flag) {
    info->video_format = static_cast<uint8_t>(b.U(3));
    info->video_full_range_flag = static_cast<uint8_t>(b.U(1));
    info->colour_description_present_flag = static_cast<uint8_t>(b.U(1));
    if (info->colour_description_present_flag) {
      info->colour_primaries = static_cast<uint8_t>(b.U(8));
      info->transfer_characteristics = static_cast<uint8_t>(b.U(8));
      info->matrix_coefficients = static_cast<uint8_t>(b.U(8));
    }
  }
  info->chroma_loc_info_present_flag = static_cast<uint8_t>(b.U(1));
  if (info->chroma_loc_info_present_flag) {
    info->chroma_sample_loc_type_top_field = static_cast<uint8_t>(b.Ue());
    info->chroma_sample_loc_type_bottom_field = static_cast<uint8_t>(b.Ue());
  }
  info->timing_info_present_flag = static_cast<uint8_t>(b.U(1));
  if (info->timing_info_present_flag) {
    info->num_units_in_tick = static_cast<uint32_t>(b.U(32));
    info->time_scale = static_cast<uint32_t>(b.U(32));
    info->fixed_frame_rate_flag = static_cast<uint8_t>(b.U(1));
  }
  info->nal_hrd_parameters_present_flag = static_cast<uint8_t>(b.U(1));
  if (info->nal_hrd_parameters_present_flag && !ReadHrd(&b, &info->nal_hrd)) return fail();
  info->vcl_hrd_parameters_present_flag = static_cast<uint8_t>(b.U(1));
  if (info->vcl_hrd_parameters_present_flag && !ReadHrd(&b, &info->vcl_hrd)) return fail();
  if (info->nal_hrd_parameters_present_flag || info->vcl_hrd_parameters_present_flag) {
    b.U(1);  // low_delay_hrd_flag
  }
  info->pic_struct_present_flag = static_cast<uint8_t>(b.U(1));
  info->bitstream_restriction_flag = static_cast<uint8_t>(b.U(1));
  if (info->bitstream_restriction_flag) {
    info->motion_vectors_over_pic_boundaries_flag = static_cast<uint8_t>(b.U(1));
    info->max_bytes_per_pic_denom = static_cast<uint8_t>(b.Ue());
    info->max_bits_per_mb_denom = static_cast<uint8_t>(b.Ue());
    info->log2_max_mv_length_horizontal = static_cast<uint8_t>(b.Ue());
    info->log2_max_mv_length_vertical = static_cast<uint8_t>(b.Ue());
    info->max_num_reorder_frames = static_cast<uint8_t>(b.Ue());
    info->max_dec_frame_buffering = static_cast<uint8_t>(b.Ue());
  }
  return b.failed ? fail() : QUOR_OK;
}
