// MPEG-4 visual (ISO/IEC 14496-2) start-code units: visual object sequence start (B0),
// visual object (B5), video object (00..1F), video object layer (20..2F), group of VOP (B3),
// video object plane (B6) and user data (B2).
//
// Every parse takes `data` at the first byte of the start code and `size` bytes from there
// (the unit may run on past them). Reads are MSB first without emulation-prevention removal.
// A start-code mismatch or a broken marker gives false with both flags clear; bytes that end
// too early give false with needMoreData set. Records hold no pointers and copy as values.
#pragma once

#include <cstdint>

#include "spl/base/spl_header.h"
#include "spl/base/spl_startcode.h"

namespace SPL_MPEG4 {

// True when the four bytes at p are 00 00 01 and a code in [lo, hi].
inline bool HasStartCode(const uint8_t* p, uint32_t size, uint8_t lo, uint8_t hi) {
  return p && size >= 4 && SPL::IsStartCode(p) && p[3] >= lo && p[3] <= hi;
}

class MPEG4HdrVisObjSeqStart : public SPL::BaseHeaderSimple {
 public:
  virtual bool Parse(const uint8_t* data, uint32_t size);

  uint8_t profile_and_level_indication = 0;
};

class MPEG4HdrVisObjStart : public SPL::BaseHeaderSimple {
 public:
  virtual bool Parse(const uint8_t* data, uint32_t size);

  uint8_t is_visual_object_identifier = 0;
  uint8_t visual_object_verid = 0;
  uint8_t visual_object_priority = 0;
  uint8_t visual_object_type = 0;
  uint8_t video_signal_type = 0;
  uint8_t video_format = 0;
  uint8_t video_range = 0;
  uint8_t colour_description = 0;
  uint8_t colour_primaries = 0;
  uint8_t transfer_characteristics = 0;
  uint8_t matrix_coefficients = 0;
};

// Video object start (00 00 01 00..1F); valid as soon as the start code matches.
class MPEG4HdrVidObj : public SPL::BaseHeaderSimple {
 public:
  virtual bool Parse(const uint8_t* data, uint32_t size);
};

// User data (00 00 01 B2); valid as soon as the start code matches.
class MPEG4HdrUD : public SPL::BaseHeaderSimple {
 public:
  virtual bool Parse(const uint8_t* data, uint32_t size);
};

class MPEG4HdrGOV : public SPL::BaseHeaderSimple {
 public:
  virtual bool Parse(const uint8_t* data, uint32_t size);

  uint8_t time_code_hours = 0;
  uint8_t time_code_minutes = 0;
  uint8_t time_code_seconds = 0;
  uint8_t closed_gov = 0;
  uint8_t broken_link = 0;
};

class MPEG4HdrVidObjLayer : public SPL::BaseHeaderSimple {
 public:
  MPEG4HdrVidObjLayer() = default;
  // Clears both flags and sets the default size 320x240 (kept by non-rectangular layers).
  void Reset() override;
  // visualObject (may be null) gives the verid of a layer without its own identifier.
  virtual bool Parse(const uint8_t* data, uint32_t size, const MPEG4HdrVisObjStart* visualObject);

  // identification
  uint8_t random_accessible_vol = 0;
  uint8_t video_object_type_indication = 0;
  uint8_t is_object_layer_identifier = 0;
  uint8_t video_object_layer_verid = 0;
  uint8_t video_object_layer_priority = 0;
  // aspect
  uint8_t aspect_ratio_info = 0;
  uint8_t par_width = 0;
  uint8_t par_height = 0;
  // control
  uint8_t vol_control_parameters = 0;
  uint8_t chroma_format = 0;
  uint8_t low_delay = 0;
  uint8_t vbv_parameters = 0;
  // shape: 0 rectangular, 1 binary, 2 binary only (mask), 3 grayscale
  uint8_t video_object_layer_shape = 0;
  // timing
  uint16_t vop_time_increment_resolution = 0;
  uint8_t fixed_vop_rate = 0;
  uint32_t vop_time_increment_bits = 0;
  uint32_t fixed_vop_time_increment = 0;
  // size
  uint32_t video_object_layer_width = 0;
  uint32_t video_object_layer_height = 0;
  // coding tools
  uint8_t interlaced = 0;
  uint8_t obmc_disable = 0;
  uint8_t sprite_enable = 0;  // 0 off, 1 static, 2 GMC
  uint8_t sadct_disable = 0;
  uint8_t not_8_bit = 0;
  uint8_t quant_precision = 0;
  uint8_t bits_per_pixel = 0;
  uint8_t no_gray_quant_update = 0;
  uint8_t composition_method = 0;
  uint8_t linear_composition = 0;
  uint8_t quant_type = 0;
  uint8_t quarter_sample = 0;
  uint8_t complexity_estimation_disable = 0;
  uint8_t resync_marker_disable = 0;
  uint8_t data_partitioned = 0;
  uint8_t reversible_vlc = 0;
  uint8_t newpred_enable = 0;
  uint8_t scalability = 0;
  // fine granularity scalability
  uint8_t fgs_layer_type = 0;
  uint8_t fgs_priority = 0;
  uint8_t fgs_ref_layer = 0;
  uint8_t fgs_flag_1a = 0;
  uint8_t fgs_flag_1b = 0;
  uint8_t fgs_flag_2a = 0;
  uint8_t fgs_flag_2b = 0;
  uint8_t fgs_last_flag = 0;
  // VBV
  uint16_t first_half_bit_rate = 0;
  uint16_t latter_half_bit_rate = 0;
  uint16_t first_half_vbv_buffer_size = 0;
  uint8_t latter_half_vbv_buffer_size = 0;
  uint16_t first_half_vbv_occupancy = 0;
  uint16_t latter_half_vbv_occupancy = 0;
  // shape extension
  uint8_t video_object_layer_shape_extension = 0;
  // sprite
  uint16_t sprite_width = 0;
  uint16_t sprite_height = 0;
  uint16_t sprite_left_coordinate = 0;
  uint16_t sprite_top_coordinate = 0;
  uint8_t no_of_sprite_warping_points = 0;
  uint8_t sprite_warping_accuracy = 0;
  uint8_t sprite_brightness_change = 0;
  uint8_t low_latency_sprite_enable = 0;
  // quantiser matrices (the matrices themselves are stepped over)
  uint8_t load_intra_quant_mat = 0;
  uint8_t load_nonintra_quant_mat = 0;
  // new prediction
  uint8_t requested_upstream_message_type = 0;
  uint8_t newpred_segment_type = 0;
  uint8_t reduced_resolution_vop_enable = 0;
  // complexity estimation
  uint8_t estimation_method = 0;
  uint8_t shape_complexity_estimation_disable = 0;
  uint8_t opaque = 0;
  uint8_t transparent = 0;
  uint8_t intra_cae = 0;
  uint8_t inter_cae = 0;
  uint8_t no_update = 0;
  uint8_t upsampling = 0;
  uint8_t texture_complexity_estimation_set_1_disable = 0;
  uint8_t intra_blocks = 0;
  uint8_t inter_blocks = 0;
  uint8_t inter4v_blocks = 0;
  uint8_t not_coded_blocks = 0;
  uint8_t texture_complexity_estimation_set_2_disable = 0;
  uint8_t dct_coefs = 0;
  uint8_t dct_lines = 0;
  uint8_t vlc_symbols = 0;
  uint8_t vlc_bits = 0;
  uint8_t motion_compensation_complexity_disable = 0;
  uint8_t apm = 0;
  uint8_t npm = 0;
  uint8_t interpolate_motion_q = 0;
  uint8_t forw_back_motion_q = 0;
  uint8_t halfpel2 = 0;
  uint8_t halfpel4 = 0;
  uint8_t version2_complexity_estimation_disable = 0;
  uint8_t sadct = 0;
  uint8_t quarterpel = 0;
  // scalability
  uint8_t hierarchy_type = 0;
  uint8_t ref_layer_id = 0;
  uint8_t ref_layer_sampling_direc = 0;
  uint8_t hor_sampling_factor_n = 0;
  uint8_t hor_sampling_factor_m = 0;
  uint8_t vert_sampling_factor_n = 0;
  uint8_t vert_sampling_factor_m = 0;
  uint8_t enhancement_type = 0;
  uint8_t use_ref_shape = 0;
  uint8_t use_ref_texture = 0;
  uint8_t shape_hor_sampling_factor_n = 0;
  uint8_t shape_hor_sampling_factor_m = 0;
  uint8_t shape_vert_sampling_factor_n = 0;
  uint8_t shape_vert_sampling_factor_m = 0;
};

// Auxiliary components of a grayscale layer by video_object_layer_shape_extension.
extern const uint8_t kAuxComponentCount[16];

// Bits of vop_time_increment for a resolution: those needed to write resolution - 1, at
// least 1 (a resolution of 0 gives 32).
uint32_t TimeIncrementBits(uint32_t resolution);

class MPEG4HdrVidObjPlane : public SPL::BaseHeaderSimple {
 public:
  // A VOP cannot be read without its layer: always refuses.
  virtual bool Parse(const uint8_t* /*data*/, uint32_t /*size*/) {
    Reset();
    return false;
  }
  virtual bool Parse(const uint8_t* data, uint32_t size, const MPEG4HdrVidObjLayer& vol);
  // Only the coding type.
  virtual bool ParseCodingType(const uint8_t* data, uint32_t size);

  uint8_t vop_coding_type = 0;  // 0 I, 1 P, 2 B, 3 S
  uint32_t coding_type = 0;
  uint32_t vop_time_increment = 0;
  uint32_t modulo_time_base = 0;
  uint8_t vop_coded = 0;
  uint8_t vop_rounding_type = 0;
  uint8_t intra_dc_vlc_thr = 0;
  uint16_t vop_id = 0;
  uint8_t vop_id_for_prediction_indication = 0;
  uint16_t vop_id_for_prediction = 0;
  uint8_t vop_reduced_resolution = 0;
  uint16_t vop_width = 0;
  uint16_t vop_height = 0;
  uint16_t vop_horizontal_motion_spatial_ref = 0;
  uint16_t vop_vertical_motion_spatial_ref = 0;
  uint8_t background_composition = 0;
  uint8_t change_conv_ratio_disable = 0;
  uint8_t vop_constant_alpha = 0;
  uint8_t vop_constant_alpha_value = 0;
  uint8_t top_field_first = 0;
  uint8_t alternate_vertical_scan_flag = 0;
};

}  // namespace SPL_MPEG4
