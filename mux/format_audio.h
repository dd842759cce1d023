// Audio track headers: the L1AudioFormat of MPEG audio, AAC (ADTS), AC-3, E-AC-3, DTS and
// PCM tracks with their format tails, the AudioSpecificConfig of AAC tracks (with explicit SBR
// signalling when the first frame carries SBR data), and the duration of one audio frame.
#ifndef MUX_FORMAT_AUDIO_H
#define MUX_FORMAT_AUDIO_H

#include <cstdint>

#include "framework/l1_module.h"
#include "input/input_records.h"
#include "mux/format_video.h"

// The format tag of E-AC-3 tracks: the value the Matroska writer maps to "A_EAC3".
constexpr uint16_t WAVE_FORMAT_TAG_EAC3 = 0x27;
// At most this many bytes of the first access unit are examined for SBR data.
constexpr uint32_t MUX_AUDIO_PROBE_BYTES = 2048;

// Samples per MPEG audio frame by version code (0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1) and layer
// code (1 Layer III, 2 Layer II, 3 Layer I); 0 for the reserved codes.
uint32_t MuxMpegSamplesPerFrame(uint32_t version, uint32_t layer);

// The AudioSpecificConfig of an ADTS stream: 2 bytes (object type profile + 1, the sampling
// frequency index, the channel configuration), plus 3 bytes of explicit SBR signalling
// (sync extension 0x2B7, object type 5, SBR present, the index of twice the core rate, or the
// core index when twice the rate is not a table rate) when `sbr` is set. Returns 2 or 5;
// `out` must hold 5 bytes.
uint32_t mux_build_aac_config(uint32_t profile, uint32_t sampling_frequency_index,
                              uint32_t channel_configuration, bool sbr, uint8_t* out);

// The format tags of PCM tracks: the values the Matroska writer maps to "A_PCM/INT/BIG" and
// "A_PCM/INT/LIT".
constexpr uint16_t WAVE_FORMAT_TAG_PCM_BIG = 0x0000;
constexpr uint16_t WAVE_FORMAT_TAG_PCM = 0x0001;

// How the samples of a PCM input type are stored in a track: interleaved, one sample of
// every channel after the other, in the byte order of the tag.
struct MuxPcmLayout {
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint16_t bits = 0;         // the track's bits per sample (20-bit samples in 3 bytes: 24)
  uint32_t block_align = 0;  // bytes of one sample of every channel
  const char* refusal = nullptr;
};
// The layout of the samples of PCM input `type` with the stream's channel count and sample
// depth; false (with the reason in `refusal`) for a layout no track can hold.
bool mux_pcm_layout(int32_t type, uint32_t channels, uint32_t bits, MuxPcmLayout* out);

struct MuxAudioInput {
  const init_struct* init = nullptr;
  // False for AVI output, which holds no big-endian PCM.
  bool matroska = true;
  // The first access unit (or its first bytes): null while none is queued.
  const uint8_t* first_unit = nullptr;
  uint32_t first_unit_size = 0;
};

struct MuxAudioOutput {
  L1AudioFormat* format = nullptr;  // zeroed when the stream was made
  uint8_t* decoder_config = nullptr;
  uint32_t decoder_config_capacity = 0;
  uint32_t decoder_config_size = 0;  // in: the current size; out: the AudioSpecificConfig's
  uint8_t rewrite_payload = 0;       // set for AAC (the ADTS headers are removed)
  double frame_duration = 0;         // 27 MHz ticks
  const char* message = nullptr;
};

// The whole audio track header. kWait while no access unit is queued.
MuxFormatResult mux_build_audio_format(const MuxAudioInput& in, MuxAudioOutput* out);

#endif  // MUX_FORMAT_AUDIO_H
