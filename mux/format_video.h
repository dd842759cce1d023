// Video track headers: the frame rate and display size of a video track, the AVC decoder
// configuration record of an H.264 track, and the whole L1VideoFormat of H.264, HEVC, MPEG-1/2
// video and MPEG-4 part 2 tracks, built from the stream description that the input front end reported
// and the stream's first access unit.
//
// Every function here works on plain inputs and caller-owned output buffers; nothing is
// allocated and nothing is printed. The caller (the input pump) turns a failure into a message
// through the instance's error callback.
#ifndef MUX_FORMAT_VIDEO_H
#define MUX_FORMAT_VIDEO_H

#include <cstdint>

#include "framework/l1_module.h"
#include "input/input_records.h"

struct avc_private;

// FourCC codes as the L1 records carry them (first character in the low byte).
constexpr uint32_t MuxFourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
constexpr uint32_t MUX_FOURCC_H264 = MuxFourCC('H', '2', '6', '4');
constexpr uint32_t MUX_FOURCC_HEVC = MuxFourCC('H', 'E', 'V', 'C');
constexpr uint32_t MUX_FOURCC_KW50 = MuxFourCC('K', 'W', '5', '0');
constexpr uint32_t MUX_FOURCC_MPG1 = MuxFourCC('M', 'P', 'G', '1');
constexpr uint32_t MUX_FOURCC_MPG2 = MuxFourCC('M', 'P', 'G', '2');
constexpr uint32_t MUX_FOURCC_QUOR = MuxFourCC('q', 'u', 'o', 'r');

// Rate and scale of the MPEG frame_rate_code values 1 to 8 (entry 0 unused).
struct MuxRateScale {
  uint32_t rate;
  uint32_t scale;
};
extern const MuxRateScale MuxFrameRateTable[9];
// Sample aspect ratios of aspect_ratio_idc 1 to 16 (H.264 and H.265 Table E-1; entry 0 unused).
struct MuxAspect {
  uint32_t width;
  uint32_t height;
};
extern const MuxAspect MuxSampleAspectTable[17];

// Where a video track's frame rate may come from, in order of preference.
struct MuxFrameRateSources {
  int32_t frame_rate_code = 0;        // from the host's sequence header; 0 when none
  int64_t stream_frame_duration = 0;  // init_struct.frame_duration, 100-ns units
  uint8_t stream_frame_duration_valid = 0;
  int64_t host_frame_duration = 0;  // vek_video_format.frame_duration, 100-ns units
};

// The frame rate: a frame_rate_code of 1 to 8 first (a larger code names no rate and is passed
// over), then the stream's valid frame duration, then the host's (rate 10,000,000, scale the
// low 32 bits of the duration). False when no source names a rate (nothing written).
bool mux_frame_rate_rule(const MuxFrameRateSources& sources, uint32_t* rate, uint32_t* scale);

// The fields every video branch writes alike: record type, rate and scale, the stream's picture
// size, 24 bits per pixel, the 'quor' handler, `compression` and an image size of 0.
void mux_fill_video_format(uint32_t rate, uint32_t scale, const init_struct& init,
                           uint32_t compression, L1VideoFormat* f);

// Display width of a picture of the given width from its VUI aspect fields: aspect_ratio_idc
// 255 takes (sar_width, sar_height), 1 to 16 the table, any other value 1:1; a SAR with a zero
// component counts as 1:1. width x sar_width / sar_height, clamped to 32 bits and truncated.
uint32_t mux_display_width(uint32_t width, bool aspect_present, uint32_t aspect_ratio_idc,
                           uint32_t sar_width, uint32_t sar_height);

// 1 with *length 4 for 00 00 00 01 at p, 3 for 00 00 01, else 0. `avail` bytes are readable.
int mux_start_code_length(const uint8_t* p, uint32_t avail, uint32_t* length);

// Annex B NAL unit search over `data`: the first unit whose type (H.264: low five bits of the
// header byte; HEVC: (byte & 0x7E) >> 1) equals `type`. The unit runs from its header byte to
// the next start code. When no start code follows it, it is taken only if `complete` says the
// bytes are a whole access unit (a cut-off unit is not taken). False when none was found.
enum class MuxNalSyntax { kH264, kHevc };
bool mux_find_nal_unit(const uint8_t* data, uint32_t size, bool complete, MuxNalSyntax syntax,
                       uint8_t type, const uint8_t** unit, uint32_t* unit_size);

// The AVC decoder configuration record from an SPS and a PPS NAL unit (each from its header
// byte on) and the parsed SPS values: configurationVersion 1, profile, compatibility
// (constraint sets 0 to 3), level, lengthSizeMinusOne 3, one SPS and one PPS. Returns its
// length, 11 + S + P, or 0 when it does not fit `capacity` or a unit is longer than 65,535
// bytes.
uint32_t mux_build_avcc(const avc_private& sps, const uint8_t* sps_unit, uint32_t sps_size,
                        const uint8_t* pps_unit, uint32_t pps_size, uint8_t* out,
                        uint32_t capacity);

// Fields of an MPEG-4 part 2 video object layer that the track header needs.
struct MuxMpeg4VolInfo {
  uint8_t aspect_ratio_info = 0;  // 4 bits
  uint8_t par_width = 0;
  uint8_t par_height = 0;
  uint8_t interlaced = 0;
};

// What the video track-header builder reads.
struct MuxVideoInput {
  const init_struct* init = nullptr;  // the accepted stream description
  MuxFrameRateSources rate_sources;   // frame_rate_code and host duration; the stream's own
                                      // duration is taken from `init`
  // The first access unit: null while none is queued. Give the whole unit (complete = true):
  // the parameter sets are looked for in all of it.
  const uint8_t* first_unit = nullptr;
  uint32_t first_unit_size = 0;
  bool first_unit_complete = true;
  // The video object layer of an MPEG-4 part 2 stream, read from the stream description's
  // headers by the caller; null when the description carries none.
  const MuxMpeg4VolInfo* mpeg4_vol = nullptr;
  uint32_t module_id = 2;  // VEK_MODULE_*: 0 and 1 AVI, 2 and 3 Matroska
};

// What it writes. `format` is the stream's record, which may already hold the host's values.
struct MuxVideoOutput {
  L1VideoFormat* format = nullptr;
  uint8_t* decoder_config = nullptr;  // codec private data buffer
  uint32_t decoder_config_capacity = 0;
  uint32_t decoder_config_size = 0;  // in: the current size; out: replaced for H.264 / HEVC
  uint8_t rewrite_payload = 0;       // set for H.264 and HEVC (start codes become lengths)
  uint8_t avi_video = 0;             // set for a video track accepted for AVI
  double frame_duration = 0;         // 27 MHz ticks
  const char* message = nullptr;     // the failure text
  const char* avi_refused = nullptr; // the codec that AVI does not carry, when that is why
};

enum class MuxFormatResult {
  kReady,   // the track header is complete
  kWait,    // nothing to read yet: call again once the first access unit is queued
  kFailed,  // `message` says why
};

// True when the builder has to read the first access unit (the record has no compression code,
// or names H.264 or MPEG-4 part 2 without a display size); false when the host's record stands.
bool mux_video_format_needs_unit(const L1VideoFormat& format);

// The whole video track header: the entry rule on the record's compression code, the H.264,
// HEVC, MPEG-1/2 video or MPEG-4 part 2 branch, the frame duration and the container check.
MuxFormatResult mux_build_video_format(const MuxVideoInput& in, MuxVideoOutput* out);

#endif  // MUX_FORMAT_VIDEO_H
