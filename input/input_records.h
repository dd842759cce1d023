// The two records through which the stream input front end describes a stream to the muxer:
// one access unit (au_struct) and the stream description (init_struct), plus the payload of a
// bit-rate change and the state values that the event consumers publish with them.
//
// Units: positions are absolute input byte positions (the first byte pushed is 0); times in
// au_struct are 27 MHz ticks; durations in init_struct are 100-ns units.
//
// Both records are plain values, copied by value wherever they travel (trivially copyable, so
// the queues may hold them in flat arrays). A published record lives only while the listeners
// run: a listener that keeps one copies it.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

struct stream_private;

// One access unit.
// au_struct.flags bit 3: a unit that holds no frame of its own (a packed bitstream's
// placeholder VOP): it takes no time, and its bytes are read out of the ring but not written.
constexpr uint32_t AU_FLAG_PLACEHOLDER = 8;
// au_struct.flags bit 4: an audio unit whose frame the end of the input cut short of the length
// its header states (stated_size); it is also a placeholder: read out of the ring, not written.
constexpr uint32_t AU_FLAG_CUT_FRAME = 16;
// au_struct.flags bit 5: an audio frame whose codec, sample rate or channel count differs
// from the stream's first frame's (and every frame after it).
constexpr uint32_t AU_FLAG_FORMAT_CHANGED = 32;

struct au_struct {
  // 1 in units queued by the two-view splitter and in a partial last PCM unit; 0 elsewhere.
  // CParserManager::ReadAUData stops taking queue entries at an entry whose valid is 0.
  uint8_t valid = 0;
  uint32_t size = 0;
  // 1 I, 2 P, 3 B, 4 not a picture or unknown, 0 when no producer set it.
  uint8_t picture_type = 4;
  uint64_t position = 0;
  uint32_t picture_offset = 0;
  uint32_t header_offset = 0;
  uint32_t header_size = 0;
  int64_t dts = 0;
  int64_t pts = 0;         // negative: none
  int64_t source_dts = 0;  // the host's decode time of the input block; -1 when none
  int64_t duration = 0;    // stop - start of the input block that gave the times, when positive
  uint16_t temporal_reference = 0;
  uint32_t pic_order_cnt = 0;
  // bit 0: sequence-level headers at header_offset; bit 1: group header; bit 2: closed group.
  uint32_t flags = 0;
  uint32_t vbv_delay = 0;
  uint32_t payload_size = 0;  // the frame's bytes from header_length on; 0: up to size
  uint32_t stated_size = 0;   // with AU_FLAG_CUT_FRAME: the frame's length as its header states
  uint8_t picture_structure = 0;
  uint8_t progressive_frame = 0;
  uint8_t top_field_first = 0;
  uint8_t repeat_first_field = 0;
  uint8_t nal_ref_idc = 0;
  uint8_t nal_unit_type = 0;
  uint8_t field_picture = 0;
  uint8_t reserved_1 = 0;
  uint32_t header_length = 0;  // bytes before the payload: container header, tag or junk
  uint8_t second_field = 0;
  uint8_t second_field_type = 4;
  uint64_t second_field_position = 0;
  uint64_t second_field_duration = 0;
  // Program-stream units: the stream id of the unit's PES packet and, for private stream 1,
  // its sub-stream id; 0 elsewhere.
  uint8_t pes_stream_id = 0;
  uint8_t pes_substream_id = 0;
  // Bytes of the frame's own header at the start of its payload that a container leaves out
  // (an ADTS header: 7, or 9 with its CRC); 0 elsewhere.
  uint8_t frame_header_length = 0;

  // Every field 0, picture_type and second_field_type included (the emission's start state).
  // One clearing of the plain record, instead of building a default one and copying it.
  void Clear() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

  // The coded frame within the unit's bytes: a unit also carries the bytes before its frame
  // (header_length: a leading tag or junk) and after it (size beyond payload_size: a trailing
  // tag or junk) so that the ring is read in one run, but only the frame is written.
  uint32_t PayloadOffset() const { return header_length < size ? header_length : size; }
  uint32_t PayloadSize() const {
    const uint32_t room = size - PayloadOffset();
    return payload_size != 0 && payload_size < room ? payload_size : room;
  }

  // How long the picture is shown when it repeats a field (soft telecine) or the whole frame,
  // for a frame period of `frame`: a frame with a repeated field lasts three fields, a
  // progressive frame shown twice or three times (top_field_first) two or three frame
  // periods. Without repetition, one frame period.
  double RepeatFieldDuration(double frame) const {
    if (!repeat_first_field) return frame;
    if (progressive_frame) return top_field_first ? frame * 3 : frame * 2;
    return frame * 1.5;
  }
};

// The description of one stream. Fields a codec does not name stay 0.
struct init_struct {
  int32_t stream_type = 0;    // vek_stream_type code
  uint32_t input_format = 0;  // 0 elementary stream, 1 MPEG program stream
  uint32_t reserved_0 = 0;
  uint32_t progressive = 0;
  uint32_t profile = 0;
  uint32_t level = 0;
  uint32_t profile_level_indication = 0;
  uint8_t constraint_flags[4] = {};
  uint32_t buffer_size = 0;  // bytes
  uint8_t buffer_size_valid = 0;
  uint32_t reserved_1 = 0;
  uint32_t initial_delay = 0;  // 27 MHz ticks
  uint32_t reserved_2 = 0;
  uint16_t frame_rate_code = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t constant_bitrate = 0;
  uint32_t bitrate = 0;  // bit/s
  uint32_t chroma_format = 0;
  uint32_t bit_depth = 0;
  uint32_t compression_id = 0;
  uint32_t byte_rate = 0;
  uint8_t byte_rate_valid = 0;
  int64_t frame_duration = 0;  // 100-ns units
  uint8_t frame_duration_valid = 0;
  uint8_t bits_per_sample = 0;
  uint8_t pcm_rate_code = 0;
  uint32_t sample_rate = 0;  // Hz
  uint16_t audio_layer = 0;
  uint32_t frame_size = 0;  // bytes of one audio frame
  uint8_t reserved_3 = 0;
  uint16_t channels = 0;
  uint32_t reserved_4 = 0;
  uint8_t reserved_5 = 0;
  int64_t first_pts = 0;  // program-stream input: 90 kHz PTS of the detected packet, or -1
  uint8_t pes_stream_id = 0;
  uint8_t pes_substream_id = 0;
  // Bytes of the frame's own header at the start of its payload that a container leaves out
  // (an ADTS header: 7, or 9 with its CRC); 0 elsewhere.
  uint8_t frame_header_length = 0;
  uint32_t aspect_ratio = 0;  // 0 unknown, 1 square pixels, 2 4:3, 3 16:9
  uint32_t dv_frame_size = 0;
  uint16_t j2k_rsiz = 0;
  uint32_t j2k_image_offset_x = 0;
  uint32_t j2k_image_offset_y = 0;
  uint32_t j2k_tile_width = 0;
  uint32_t j2k_tile_height = 0;
  uint32_t j2k_tile_offset_x = 0;
  uint32_t j2k_tile_offset_y = 0;
  uint16_t j2k_components = 0;
  uint8_t j2k_ssiz = 0;
  uint8_t j2k_xrsiz = 0;
  uint8_t j2k_yrsiz = 0;
  uint32_t dv_format = 0;
  uint32_t dv_drop_frame = 0;
  uint16_t vbv_delay = 0;
  uint16_t bit_rate_extension = 0;
  // The parsed headers of the detected codec as plain values (input/stream_private.h), which
  // the track-header builders read: the parser manager's record, valid as long as the manager
  // lives; null for pass-through, PCM and binary streams.
  const stream_private* header = nullptr;
  uint32_t reserved_6 = 0;
  uint16_t reserved_7 = 0;

  void Clear() { *this = init_struct(); }
};

// Payload of a bit-rate change.
struct bitrate_change_struct {
  uint32_t bitrate = 0;  // bit/s as the codec reports it
};

// State value published by an event consumer beside its current event. Listeners tell
// events apart by the event's dynamic type; the state value is informative.
enum E_GenericParserState : uint32_t {
  GenericParserState_AU = 0,
  GenericParserState_Init = 1,
  GenericParserState_BitrateChange = 2,
  GenericParserState_FinalAU = 3,
  GenericParserState_CodecEvent = 4,
};

static_assert(std::is_trivially_copyable<au_struct>::value, "au_struct is copied as a value");
static_assert(std::is_trivially_copyable<init_struct>::value, "init_struct is copied as a value");
