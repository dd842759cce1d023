// HEVC track header and decoder configuration record.
#include "mux/format_hevc.h"

#include <cstring>

#include "input/stream_private.h"

namespace {

// Builds the HEVC decoder configuration record and the track header around it.
// mux_setup_hevc_format checks the stream description and settles the frame rate, then
// mux_build_hvcc writes a 23-byte fixed part and calls mux_write_hvcc_array for the video,
// sequence and picture parameter sets in that order. A unit found in the first access unit wins
// over the stored one, which UnitOf passes as null when empty. A length of 0 means failure at both
// levels, so the format fields are written after the record succeeds.
const uint8_t* UnitOf(const std::vector<uint8_t>& unit) {
  return unit.empty() ? nullptr : unit.data();
}

}  // namespace

uint32_t mux_write_hvcc_array(uint8_t* out, uint32_t capacity, const uint8_t* data, uint32_t size,
                              bool complete, uint8_t nal_unit_type, const uint8_t* fallback,
                              uint32_t fallback_size) {
  const uint8_t* unit = nullptr;
  uint32_t length = 0;
  if (!mux_find_nal_unit(data, size, complete, MuxNalSyntax::kHevc, nal_unit_type, &unit,
                         &length)) {
    unit = fallback;
    // With neither a found nor a stored unit the array is still written, with length 0 and a size
    // of 5, so a return of 0 stays reserved for a unit that does not fit.
    length = fallback ? fallback_size : 0;
  }
  // The length field has 16 bits: 300 is stored as 0x01 0x2C, and a unit longer than 65535 bytes
  // cannot be expressed.
  if (length > 0xFFFF) return 0;
  if (!out || 5ull + length > capacity) return 0;
  out[0] = static_cast<uint8_t>(0xC0 | (nal_unit_type & 0x3F));
  out[1] = 0;
  out[2] = 1;
  out[3] = static_cast<uint8_t>(length >> 8);
  out[4] = static_cast<uint8_t>(length);
  if (length) std::memcpy(out + 5, unit, length);
  return 5 + length;
}

uint32_t mux_build_hvcc(const uint8_t* data, uint32_t size, bool complete,
                        const hevc_private& sets, uint8_t* out, uint32_t capacity) {
  // Room for the fixed part is checked once here, which also keeps capacity - at below from going
  // under zero.
  if (!out || capacity < 23) return 0;
  out[0] = 1;  // configurationVersion
  out[1] =
      static_cast<uint8_t>((sets.general_profile_space & 3) << 6 | (sets.general_tier_flag & 1) << 5 |
                           (sets.general_profile_idc & 0x1F));
  const uint32_t compat = sets.general_profile_compatibility_flags;
  out[2] = static_cast<uint8_t>(compat >> 24);
  out[3] = static_cast<uint8_t>(compat >> 16);
  out[4] = static_cast<uint8_t>(compat >> 8);
  out[5] = static_cast<uint8_t>(compat);
  out[6] = static_cast<uint8_t>((sets.general_progressive_source_flag ? 0x80 : 0) |
                                (sets.general_interlaced_source_flag ? 0x40 : 0) |
                                (sets.general_non_packed_constraint_flag ? 0x20 : 0) |
                                (sets.general_frame_only_constraint_flag ? 0x10 : 0));
  std::memset(out + 7, 0, 5);
  out[12] = sets.general_level_idc;
  // Twelve bits split over two bytes, under four set bits: 5 gives 0xF0 0x05.
  const uint32_t segmentation = sets.min_spatial_segmentation_idc & 0x0FFF;
  out[13] = static_cast<uint8_t>(0xF0 | segmentation >> 8);
  out[14] = static_cast<uint8_t>(segmentation);
  out[15] = 0xFC;  // parallelismType 0: unknown
  out[16] = static_cast<uint8_t>(0xFC | (sets.chroma_format_idc & 3));
  out[17] = static_cast<uint8_t>(0xF8 | (sets.bit_depth_luma_minus8 & 7));
  out[18] = static_cast<uint8_t>(0xF8 | (sets.bit_depth_chroma_minus8 & 7));
  out[19] = 0;  // avgFrameRate
  out[20] = 0;
  // One sub-layer with nesting set gives 0x0F; the low two bits, 3, announce 4-byte unit lengths.
  out[21] = static_cast<uint8_t>(((sets.sps_max_sub_layers_minus1 + 1) & 7) << 3 |
                                 (sets.sps_temporal_id_nesting_flag & 1) << 2 | 3);
  out[22] = 3;  // numOfArrays
  uint32_t at = 23;
  const struct {
    uint8_t type;
    const uint8_t* unit;
    uint32_t size;
  } arrays[3] = {
      {sets.vps_nal_unit_type, UnitOf(sets.vps_unit), static_cast<uint32_t>(sets.vps_unit.size())},
      {sets.sps_nal_unit_type, UnitOf(sets.sps_unit), static_cast<uint32_t>(sets.sps_unit.size())},
      {sets.pps_nal_unit_type, UnitOf(sets.pps_unit), static_cast<uint32_t>(sets.pps_unit.size())}};
  for (const auto& a : arrays) {
    uint32_t n =
        mux_write_hvcc_array(out + at, capacity - at, data, size, complete, a.type, a.unit, a.size);
    if (n == 0) return 0;
    at += n;
  }
  return at;
}

uint32_t mux_setup_hevc_format(const MuxVideoInput& in, MuxVideoOutput* out) {
  if (!in.init) return 1;
  if (!in.init->header || !in.init->header->hevc.valid) return 1;
  const hevc_private& sets = in.init->header->hevc;
  // Works on a copy, since the input is const and the rate rule also needs the stream's own frame
  // duration.
  MuxFrameRateSources sources = in.rate_sources;
  sources.stream_frame_duration = in.init->frame_duration;
  sources.stream_frame_duration_valid = in.init->frame_duration_valid;
  uint32_t rate = 0, scale = 0;
  if (!mux_frame_rate_rule(sources, &rate, &scale)) return 1;

  // The parameter sets with the lowest ids, and their units for the arrays that the first
  // access unit does not carry.
  uint32_t length = mux_build_hvcc(in.first_unit, in.first_unit_size, in.first_unit_complete,
                                   sets, out->decoder_config, out->decoder_config_capacity);
  if (length == 0) return 1;

  L1VideoFormat* f = out->format;
  mux_fill_video_format(rate, scale, *in.init, MUX_FOURCC_HEVC, f);
  // Must follow mux_fill_video_format, because the width is read back from the format just filled
  // in.
  f->displayWidth =
      mux_display_width(f->width, sets.aspect_ratio_info_present_flag != 0, sets.aspect_ratio_idc,
                        sets.sar_width, sets.sar_height);
  f->displayHeight = f->height;
  out->decoder_config_size = length;
  out->rewrite_payload = 1;
  return 0;
}
