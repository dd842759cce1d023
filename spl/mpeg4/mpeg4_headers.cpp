/*
 * Parses the headers of an MPEG-4 Visual elementary stream, each recognised by its start code and
 * then read bit by bit where it has fields. The headers build on each other: the visual object
 * supplies a fallback version to the layer, and the layer supplies field widths and presence flags
 * to the plane (VOP), so they must be parsed in that order. A parse that fails for lack of bytes
 * sets needMoreData, while damaged data gives a plain false. Many fields exist only when earlier
 * ones say so, so one wrong condition shifts everything read after it.
 */
#include "spl/mpeg4/mpeg4_headers.h"

#include "spl/base/spl_header_bits.h"

namespace SPL_MPEG4 {

// Indexed by video_object_layer_shape_extension: the number of auxiliary components, and so of
// optional matrix pairs, in a layer of shape 3.
const uint8_t kAuxComponentCount[16] = {1, 1, 2, 2, 3, 1, 2, 1, 1, 2, 3, 2, 3, 0, 0, 0};

namespace {

// The longest run of modulo_time_base 1 bits accepted (each is one second of the time base);
// a longer run is damaged data, and stopping early keeps a VOP parse from walking a whole
// buffer of 1 bits.
constexpr uint32_t kMaxModuloTimeBase = 255;

using SPL::U16;
using SPL::U8;

// Steps over one quantiser matrix: up to 64 eight-bit values, ended early by a 0.
void SkipQuantMatrix(SPL::BitstreamReader& br) {
  // The ending 0 is consumed with the matrix, while a full set of 64 values has no terminator. The
  // error test ends the loop once the reader has run out.
  for (int i = 0; i < 64 && !br.HasError(); ++i) {
    if (br.GetBits(8) == 0) break;
  }
}

// The opening every bit-read header shares: true when `data` starts with a start code in
// [lo, hi] and holds at least `min_size` bytes; a start code with fewer bytes behind it sets
// `need_more` (the header is cut short rather than absent).
bool HeaderStarts(const uint8_t* data, uint32_t size, uint8_t lo, uint8_t hi, uint32_t min_size,
                  uint8_t* need_more) {
  // The start code is judged first, so need_more is set only for data that really opens with the
  // wanted code.
  if (!HasStartCode(data, size, lo, hi)) return false;
  if (size < min_size) {
    *need_more = 1;
    return false;
  }
  return true;
}

}  // namespace

// Number of bits that can hold 0 to resolution - 1, at least one: 30 gives 29, binary 11101, so 5
// bits; 1 gives 0, raised to 1 bit. A resolution of 0 wraps around and gives 32.
uint32_t TimeIncrementBits(uint32_t resolution) {
  uint32_t v = resolution - 1u;
  uint32_t bits = 0;
  while (v) {
    ++bits;
    v >>= 1;
  }
  return bits < 1 ? 1 : bits;
}

bool MPEG4HdrVisObjSeqStart::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (!HeaderStarts(data, size, 0xB0, 0xB0, 5, &needMoreData)) return false;
  profile_and_level_indication = data[4];
  valid = 1;
  return true;
}

bool MPEG4HdrVisObjStart::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (!HeaderStarts(data, size, 0xB5, 0xB5, 5, &needMoreData)) return false;
  SPL::BitstreamReader br(false);
  br.Init(data, size);
  br.SkipBits(32);
  // Stands when no identifier is coded; the layer parser takes this version over when the layer
  // names none itself.
  visual_object_verid = 1;
  is_visual_object_identifier = U8(br, 1);
  if (is_visual_object_identifier) {
    visual_object_verid = U8(br, 4);
    visual_object_priority = U8(br, 3);
  }
  visual_object_type = U8(br, 4);
  if (visual_object_type == 1 || visual_object_type == 2) {
    video_signal_type = U8(br, 1);
    if (video_signal_type) {
      video_format = U8(br, 3);
      video_range = U8(br, 1);
      colour_description = U8(br, 1);
      if (colour_description) {
        colour_primaries = U8(br, 8);
        transfer_characteristics = U8(br, 8);
        matrix_coefficients = U8(br, 8);
      }
    }
  }
  return SPL::CloseHeader(br, &needMoreData, &valid);
}

bool MPEG4HdrVidObj::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  // Only the start code is examined, with no fields read behind it, so the five-byte minimum of
  // the other headers does not apply.
  if (!HasStartCode(data, size, 0x00, 0x1F)) return false;
  valid = 1;
  return true;
}

bool MPEG4HdrUD::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (!HasStartCode(data, size, 0xB2, 0xB2)) return false;
  valid = 1;
  return true;
}

bool MPEG4HdrGOV::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  // 32 start code bits and 20 field bits make 52, which need 7 bytes.
  if (!HeaderStarts(data, size, 0xB3, 0xB3, 7, &needMoreData)) return false;
  SPL::BitstreamReader br(false);
  br.Init(data, size);
  br.SkipBits(32);
  time_code_hours = U8(br, 5);
  time_code_minutes = U8(br, 6);
  if (br.GetBit() == 0) return false;  // marker
  time_code_seconds = U8(br, 6);
  closed_gov = U8(br, 1);
  broken_link = U8(br, 1);
  return SPL::CloseHeader(br, &needMoreData, &valid);
}

// Of the layer's own fields only the size is set here; Parse clears the others by assigning a
// fresh object beforehand. The 320x240 default remains for layers outside the type 18 branch whose
// shape is not 0, as those code no size.
void MPEG4HdrVidObjLayer::Reset() {
  SPL::BaseHeaderSimple::Reset();
  video_object_layer_width = 320;
  video_object_layer_height = 240;
}

bool MPEG4HdrVidObjLayer::Parse(const uint8_t* data, uint32_t size,
                                const MPEG4HdrVisObjStart* visualObject) {
  // Every field from scratch, so that a layer that failed part-way leaves nothing behind.
  *this = MPEG4HdrVidObjLayer();
  Reset();
  if (!HeaderStarts(data, size, 0x20, 0x2F, 5, &needMoreData)) return false;
  SPL::BitstreamReader br(false);
  br.Init(data, size);
  br.SkipBits(32);
  // A marker that reads 0 rejects the layer, unless the reader had run out (then it is a
  // short read).
  auto marker = [&]() { return br.GetBit() == 1 || br.HasError(); };
  auto finish = [&]() { return SPL::CloseHeader(br, &needMoreData, &valid); };
  // A failed marker was a real 0, so it ends in a plain false; after a short read the same exit
  // asks for more data.
  auto broken = [&]() {
    if (br.HasError()) needMoreData = 1;
    return false;
  };

  random_accessible_vol = U8(br, 1);
  video_object_type_indication = U8(br, 8);

  // This layer type has its own field order and returns from inside the branch; none of the reads
  // below apply to it.
  if (video_object_type_indication == 18) {  // fine granularity scalability layer
    fgs_layer_type = U8(br, 2);
    fgs_priority = U8(br, 3);
    aspect_ratio_info = U8(br, 4);
    if (aspect_ratio_info == 15) {
      par_width = U8(br, 8);
      par_height = U8(br, 8);
    }
    vol_control_parameters = U8(br, 1);
    if (vol_control_parameters) {
      chroma_format = U8(br, 2);
      low_delay = U8(br, 1);
    }
    if (!marker()) return broken();
    vop_time_increment_resolution = U16(br, 16);
    if (!marker()) return broken();
    fixed_vop_rate = U8(br, 1);
    // Must come before the zero test: whatever value a short read left in the resolution would
    // otherwise reject the layer for good instead of asking for more data.
    if (br.HasError()) return broken();
    if (vop_time_increment_resolution == 0) return false;
    vop_time_increment_bits = TimeIncrementBits(vop_time_increment_resolution);
    if (fixed_vop_rate) fixed_vop_time_increment = br.GetBits(vop_time_increment_bits);
    if (!marker()) return broken();
    video_object_layer_width = br.GetBits(13);
    if (!marker()) return broken();
    video_object_layer_height = br.GetBits(13);
    if (!marker()) return broken();
    interlaced = U8(br, 1);
    // Layer tail: the reference layer, then up to two flag pairs. A pair with both flags
    // set is followed by extension data whose layout is not read here: the fields after it
    // stay 0.
    if (fgs_layer_type == 2 || fgs_layer_type == 3) fgs_ref_layer = U8(br, 4);
    bool extension = false;
    if (fgs_layer_type == 1 || fgs_layer_type == 3) {
      fgs_flag_1a = U8(br, 1);
      fgs_flag_1b = U8(br, 1);
      extension = fgs_flag_1a && fgs_flag_1b;
    }
    // With type 3 the second pair is read only if the first did not announce an extension, because
    // the bits behind an extension can't be located.
    if (!extension && (fgs_layer_type == 2 || fgs_layer_type == 3)) {
      fgs_flag_2a = U8(br, 1);
      fgs_flag_2b = U8(br, 1);
      extension = fgs_flag_2a && fgs_flag_2b;
    }
    if (!extension) {
      quarter_sample = U8(br, 1);
      fgs_last_flag = U8(br, 1);
    }
    return finish();
  }

  is_object_layer_identifier = U8(br, 1);
  video_object_layer_verid = 1;
  if (is_object_layer_identifier) {
    video_object_layer_verid = U8(br, 4);
    video_object_layer_priority = U8(br, 3);
  } else if (visualObject) {
    // The version is settled in order of preference: the layer's own, the visual object's, then 1.
    video_object_layer_verid = visualObject->visual_object_verid;
  }
  // Decides the syntax of the rest: version 1 has a one-bit sprite_enable and lacks, among others,
  // the shape extension, quarter_sample and newpred_enable. A wrong version misplaces all later
  // fields.
  const bool v1 = video_object_layer_verid == 1;

  aspect_ratio_info = U8(br, 4);
  if (aspect_ratio_info == 15) {
    par_width = U8(br, 8);
    par_height = U8(br, 8);
  }

  vol_control_parameters = U8(br, 1);
  if (vol_control_parameters) {
    chroma_format = U8(br, 2);
    low_delay = U8(br, 1);
    vbv_parameters = U8(br, 1);
    // The block is 79 bits long, with marker bits between the values. They are skipped unchecked,
    // unlike those that go through marker(), but must still be counted.
    if (vbv_parameters) {
      first_half_bit_rate = U16(br, 15);
      br.SkipBits(1);
      latter_half_bit_rate = U16(br, 15);
      br.SkipBits(1);
      first_half_vbv_buffer_size = U16(br, 15);
      br.SkipBits(1);
      latter_half_vbv_buffer_size = U8(br, 3);
      first_half_vbv_occupancy = U16(br, 11);
      br.SkipBits(1);
      latter_half_vbv_occupancy = U16(br, 15);
      br.SkipBits(1);
    }
  }

  video_object_layer_shape = U8(br, 2);
  if (video_object_layer_shape == 3 && !v1) video_object_layer_shape_extension = U8(br, 4);

  if (!marker()) return broken();
  vop_time_increment_resolution = U16(br, 16);
  if (!marker()) return broken();
  // Kept in the record because the plane parser reads vop_time_increment with this width; a
  // resolution of 30 makes both that field and the fixed increment 5 bits wide.
  vop_time_increment_bits = TimeIncrementBits(vop_time_increment_resolution);
  fixed_vop_rate = U8(br, 1);
  if (fixed_vop_rate) fixed_vop_time_increment = br.GetBits(vop_time_increment_bits);

  const uint8_t shape = video_object_layer_shape;
  // A mask-only layer has no size, sprite, quantiser or texture fields, so it ends here after its
  // short tail.
  if (shape == 2) {  // binary only: the mask, no texture
    if (!v1) {
      scalability = U8(br, 1);
      if (scalability) {
        ref_layer_id = U8(br, 4);
        shape_hor_sampling_factor_n = U8(br, 5);
        shape_hor_sampling_factor_m = U8(br, 5);
        shape_vert_sampling_factor_n = U8(br, 5);
        shape_vert_sampling_factor_m = U8(br, 5);
      }
    }
    resync_marker_disable = U8(br, 1);
    return finish();
  }

  // Only rectangular layers state a size; for other shapes the planes carry their own.
  if (shape == 0) {
    if (!marker()) return broken();
    video_object_layer_width = br.GetBits(13);
    if (!marker()) return broken();
    video_object_layer_height = br.GetBits(13);
    if (!marker()) return broken();
  }

  interlaced = U8(br, 1);
  obmc_disable = U8(br, 1);
  // With one bit the value can't exceed 1, so the cases for 2, here and in the plane parser, arise
  // only in later versions.
  sprite_enable = U8(br, v1 ? 1 : 2);
  if (sprite_enable == 1) {
    sprite_width = U16(br, 13);
    br.SkipBits(1);
    sprite_height = U16(br, 13);
    br.SkipBits(1);
    sprite_left_coordinate = U16(br, 13);
    br.SkipBits(1);
    sprite_top_coordinate = U16(br, 13);
    br.SkipBits(1);
  }
  // Both sprite kinds have warping parameters, but only kind 1 is preceded by the sprite's size
  // and position and followed by the low-latency flag.
  if (sprite_enable == 1 || sprite_enable == 2) {
    no_of_sprite_warping_points = U8(br, 6);
    sprite_warping_accuracy = U8(br, 2);
    sprite_brightness_change = U8(br, 1);
    if (sprite_enable == 1) low_latency_sprite_enable = U8(br, 1);
  }

  if (!v1 && shape != 0) sadct_disable = U8(br, 1);
  not_8_bit = U8(br, 1);
  if (not_8_bit) {
    quant_precision = U8(br, 4);
    bits_per_pixel = U8(br, 4);
  }
  if (shape == 3) {
    no_gray_quant_update = U8(br, 1);
    composition_method = U8(br, 1);
    linear_composition = U8(br, 1);
  }

  quant_type = U8(br, 1);
  if (quant_type) {
    load_intra_quant_mat = U8(br, 1);
    if (load_intra_quant_mat) SkipQuantMatrix(br);
    load_nonintra_quant_mat = U8(br, 1);
    if (load_nonintra_quant_mat) SkipQuantMatrix(br);
    if (shape == 3) {
      // Each component has two flags, each followed by a matrix if set: extension 4 gives 3
      // components and up to six matrices. The mask keeps the index inside the 16 entries.
      const uint8_t count = kAuxComponentCount[video_object_layer_shape_extension & 15];
      for (uint8_t i = 0; i < count && !br.HasError(); ++i) {
        if (br.GetBit()) SkipQuantMatrix(br);
        if (br.GetBit()) SkipQuantMatrix(br);
      }
    }
  }

  if (!v1) quarter_sample = U8(br, 1);
  complexity_estimation_disable = U8(br, 1);
  // The disable flags here work in reverse: 0 means that the fields follow. The same holds for the
  // nested groups, and other estimation methods than 0 and 1 have no fields read.
  if (!complexity_estimation_disable) {
    estimation_method = U8(br, 2);
    if (estimation_method == 0 || estimation_method == 1) {
      shape_complexity_estimation_disable = U8(br, 1);
      if (!shape_complexity_estimation_disable) {
        opaque = U8(br, 1);
        transparent = U8(br, 1);
        intra_cae = U8(br, 1);
        inter_cae = U8(br, 1);
        no_update = U8(br, 1);
        upsampling = U8(br, 1);
      }
      texture_complexity_estimation_set_1_disable = U8(br, 1);
      if (!texture_complexity_estimation_set_1_disable) {
        intra_blocks = U8(br, 1);
        inter_blocks = U8(br, 1);
        inter4v_blocks = U8(br, 1);
        not_coded_blocks = U8(br, 1);
      }
      br.SkipBits(1);
      texture_complexity_estimation_set_2_disable = U8(br, 1);
      if (!texture_complexity_estimation_set_2_disable) {
        dct_coefs = U8(br, 1);
        dct_lines = U8(br, 1);
        vlc_symbols = U8(br, 1);
        vlc_bits = U8(br, 1);
      }
      motion_compensation_complexity_disable = U8(br, 1);
      if (!motion_compensation_complexity_disable) {
        apm = U8(br, 1);
        npm = U8(br, 1);
        interpolate_motion_q = U8(br, 1);
        forw_back_motion_q = U8(br, 1);
        halfpel2 = U8(br, 1);
        halfpel4 = U8(br, 1);
      }
      br.SkipBits(1);
      if (estimation_method == 1) {
        version2_complexity_estimation_disable = U8(br, 1);
        if (!version2_complexity_estimation_disable) {
          sadct = U8(br, 1);
          quarterpel = U8(br, 1);
        }
      }
    }
  }

  resync_marker_disable = U8(br, 1);
  data_partitioned = U8(br, 1);
  if (data_partitioned) reversible_vlc = U8(br, 1);
  newpred_enable = 0;
  if (!v1) {
    // This flag and the one for reduced resolution make the plane parser expect extra fields, so
    // they shape later headers as well.
    newpred_enable = U8(br, 1);
    if (newpred_enable) {
      requested_upstream_message_type = U8(br, 2);
      newpred_segment_type = U8(br, 1);
    }
    reduced_resolution_vop_enable = U8(br, 1);
  }
  scalability = U8(br, 1);
  if (scalability) {
    hierarchy_type = U8(br, 1);
    ref_layer_id = U8(br, 4);
    ref_layer_sampling_direc = U8(br, 1);
    hor_sampling_factor_n = U8(br, 5);
    hor_sampling_factor_m = U8(br, 5);
    vert_sampling_factor_n = U8(br, 5);
    vert_sampling_factor_m = U8(br, 5);
    enhancement_type = U8(br, 1);
    // Shape sampling of an enhancement layer: binary-shaped layers only.
    if (shape == 1 && hierarchy_type == 0) {
      use_ref_shape = U8(br, 1);
      use_ref_texture = U8(br, 1);
      shape_hor_sampling_factor_n = U8(br, 5);
      shape_hor_sampling_factor_m = U8(br, 5);
      shape_vert_sampling_factor_n = U8(br, 5);
      shape_vert_sampling_factor_m = U8(br, 5);
    }
  }
  return finish();
}

// The layer must be the one the plane belongs to, as its widths and flags steer the reads. An
// invalid layer gives a plain false without asking for more data, since more bytes would not help.
bool MPEG4HdrVidObjPlane::Parse(const uint8_t* data, uint32_t size,
                                const MPEG4HdrVidObjLayer& vol) {
  // Every field from scratch: nothing of an earlier VOP survives in a reused record.
  *this = MPEG4HdrVidObjPlane();
  if (!vol.IsValid() || !HeaderStarts(data, size, 0xB6, 0xB6, 5, &needMoreData)) return false;
  SPL::BitstreamReader br(false);
  br.Init(data, size);
  br.SkipBits(32);
  vop_coding_type = U8(br, 2);
  coding_type = vop_coding_type;
  modulo_time_base = 0;
  // The count is unary and the loop consumes the closing 0: bits 1110 give 3. Because a short read
  // also yields 1, the error test inside is what stops the loop at the end of the data.
  while (br.GetBit() == 1) {
    if (br.HasError()) {
      needMoreData = 1;
      return false;
    }
    // 255 one bits pass and the 256th rejects the plane.
    if (++modulo_time_base > kMaxModuloTimeBase) return false;
  }
  if (br.HasError()) {
    needMoreData = 1;
    return false;
  }
  if (br.GetBit() == 0) return false;  // marker (a short read gives 1, caught below)
  vop_time_increment = vol.vop_time_increment_bits ? br.GetBits(vol.vop_time_increment_bits) : 0;
  if (br.GetBit() == 0) return false;  // marker
  vop_coded = U8(br, 1);
  // Checked before vop_coded is acted on, since a short read does not deliver a real flag.
  if (br.HasError()) {
    needMoreData = 1;
    return false;
  }
  // A plane that is not coded ends here and is still valid; the fields below keep the values of a
  // fresh record.
  if (vop_coded) {
    const uint8_t type = vop_coding_type;
    const uint8_t shape = vol.video_object_layer_shape;
    if (vol.newpred_enable) {
      // Three bits more than the time increment, capped at 15: 5 gives 8 bits, 16 gives 15.
      uint32_t bits = vol.vop_time_increment_bits + 3;
      if (bits > 15) bits = 15;
      vop_id = U16(br, bits);
      vop_id_for_prediction_indication = U8(br, 1);
      if (vop_id_for_prediction_indication) {
        vop_id_for_prediction = U16(br, bits);
        br.SkipBits(1);
      }
    }
    // 0xFF marks a coded plane without this field, as a value read from the stream can only be 0
    // or 1.
    vop_rounding_type = 0xFF;
    // The bit is present for type 1, and for type 3 only when sprite_enable is 2; mask-only layers
    // never have it.
    if (shape != 2 && (type == 1 || (type == 3 && vol.sprite_enable == 2))) {
      vop_rounding_type = U8(br, 1);
    }
    if (vol.reduced_resolution_vop_enable && shape == 0 && (type == 0 || type == 1)) {
      vop_reduced_resolution = U8(br, 1);
    }
    if (shape != 0) {
      // A type 0 plane of a sprite_enable 1 layer carries no box of its own; the sprite's size and
      // position were read with the layer.
      if (!(vol.sprite_enable == 1 && type == 0)) {
        vop_width = U16(br, 13);
        br.SkipBits(1);
        vop_height = U16(br, 13);
        br.SkipBits(1);
        vop_horizontal_motion_spatial_ref = U16(br, 13);
        br.SkipBits(1);
        vop_vertical_motion_spatial_ref = U16(br, 13);
        br.SkipBits(1);
      }
      if (shape != 2 && vol.scalability && vol.enhancement_type) {
        background_composition = U8(br, 1);
      }
      change_conv_ratio_disable = U8(br, 1);
      vop_constant_alpha = U8(br, 1);
      if (vop_constant_alpha) vop_constant_alpha_value = U8(br, 8);
    }
    // Again a mark for absence: the coded value has three bits and stays within 0 to 7.
    intra_dc_vlc_thr = 0xFF;
    if (shape != 2) {
      intra_dc_vlc_thr = U8(br, 3);
      if (vol.interlaced) {
        top_field_first = U8(br, 1);
        alternate_vertical_scan_flag = U8(br, 1);
      }
    }
    // One test covers every read in this block, so it has to stay behind the last of them and
    // before valid is set.
    if (br.HasError()) {
      needMoreData = 1;
      return false;
    }
  }
  valid = 1;
  return true;
}

// Quick look at the coding type that needs no layer. It sets valid with the time and size fields
// still unread, so valid here does not mean a full parse.
bool MPEG4HdrVidObjPlane::ParseCodingType(const uint8_t* data, uint32_t size) {
  *this = MPEG4HdrVidObjPlane();
  // Length comes before the start code here, so any buffer under five bytes asks for more data,
  // whatever it holds.
  if (!data || size < 5) {
    needMoreData = 1;
    return false;
  }
  if (!HasStartCode(data, size, 0xB6, 0xB6)) return false;
  // The type is the top two bits behind the start code: 0x50 gives 1.
  vop_coding_type = static_cast<uint8_t>(data[4] >> 6);
  coding_type = vop_coding_type;
  valid = 1;
  return true;
}

}  // namespace SPL_MPEG4
