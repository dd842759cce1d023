// Audio track headers.
#include "mux/format_audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/format_helpers.h"
#include "input/stream_private.h"
#include "input/stream_types.h"
#include "mux/sbr_probe.h"

namespace {

// Turns a parsed audio stream description into a track header. mux_build_audio_format picks one
// builder by stream type; the builder checks its input, then CommonFields writes the shared fields
// and the builder adds the format tail and frame duration. The builders return nothing: a record
// type still 0 at the end means the header was not built, so the caller must hand in a zeroed
// format. A builder that refuses may leave its own message, otherwise the unknown-stream text is
// used. Durations come out in 27 MHz ticks.
const char kUnknownAudio[] = "Unknown audio input stream.";
const char kUnreadable[] = "Unable to read block from parser manager";

// Stores the low 16 bits, least significant byte first, and drops the rest; PutLe32 relies on that
// when it passes v whole. Byte writes also work at the unaligned offsets of the tails.
void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
  PutLe16(p, v);
  PutLe16(p + 2, v >> 16);
}

// Writing recordType marks the header as built, so builders call this after their last check that
// can refuse. The blockAlign of 1 is a default: PCM, and AC-3 or DTS for Matroska, overwrite it
// afterwards.
void CommonFields(L1AudioFormat* f, uint16_t tag, uint32_t channels, uint32_t rate,
                  uint32_t bytes_per_second, uint16_t bits) {
  f->recordType = L1_AUDIO_FORMAT_TYPE;
  f->formatTag = tag;
  f->channels = static_cast<uint16_t>(channels);
  f->sampleRate = rate;
  f->avgBytesPerSec = bytes_per_second;
  f->blockAlign = 1;
  f->bitsPerSample = bits;
}

void BuildMpegAudio(const MuxAudioInput& in, MuxAudioOutput* out) {
  if (!in.init->header || !in.init->header->mpeg_audio.valid) return;
  const mpeg_audio_private& h = in.init->header->mpeg_audio;
  // Reserved version or layer codes give 0 samples and leave the header unbuilt. With 1152 samples
  // at 48000 Hz the duration below is 0.024 s, or 648000 ticks.
  const uint32_t samples = MuxMpegSamplesPerFrame(h.version, h.layer);
  if (samples == 0 || h.sample_rate == 0) return;
  L1AudioFormat* f = out->format;
  const bool layer3 = h.layer == 1;
  CommonFields(f, layer3 ? WAVE_FORMAT_TAG_MPEGLAYER3 : WAVE_FORMAT_TAG_MPEG, h.mode == 3 ? 1 : 2,
               h.sample_rate, h.bit_rate / 8, 16);
  out->frame_duration = static_cast<double>(samples) / h.sample_rate * 27000000.0;
  uint8_t* x = f->extra;
  if (layer3) {
    // MPEGLAYER3WAVEFORMAT tail: wID, fdwFlags, nBlockSize, nFramesPerBlock, nCodecDelay.
    f->extraSize = 12;
    PutLe16(x + 0, 1);
    PutLe32(x + 2, 0);
    PutLe16(x + 6, 1);
    PutLe16(x + 8, 1);
    PutLe16(x + 10, 0);
    return;
  }
  // MPEG1WAVEFORMAT tail: fwHeadLayer, dwHeadBitrate, fwHeadMode, fwHeadModeExt,
  // wHeadEmphasis, fwHeadFlags, dwPTSLow, dwPTSHigh.
  static const uint16_t kModes[4] = {1, 2, 4, 8};
  uint32_t flags = 0;
  if (h.copyright) flags |= 0x0002;
  if (h.original) flags |= 0x0004;
  if (h.protection) flags |= 0x0008;
  if (h.version == 3) flags |= 0x0010;
  f->extraSize = 22;
  PutLe16(x + 0, h.layer == 3 ? 1 : 2);
  PutLe32(x + 2, h.bit_rate);
  PutLe16(x + 6, kModes[h.mode & 3]);
  // The extension counts only in joint stereo, mode 1, and becomes a single bit: extension 2 gives
  // 4.
  PutLe16(x + 8, h.mode == 1 ? 1u << (h.mode_extension & 3) : 0);
  PutLe16(x + 10, h.emphasis + 1u);
  PutLe16(x + 12, flags);
  PutLe32(x + 14, 0);
  PutLe32(x + 18, 0);
}

void BuildAac(const MuxAudioInput& in, MuxAudioOutput* out) {
  if (!in.init->header || !in.init->header->aac.valid) return;
  const aac_private& h = in.init->header->aac;
  // Indices from 13 up have no rate in the table, and a rate of 0 would be divided by below.
  if (h.sampling_frequency_index >= 13 || h.sample_rate == 0) return;
  uint8_t config[5];
  const uint32_t n = std::min(in.first_unit_size, MUX_AUDIO_PROBE_BYTES);
  const bool sbr = aac_sbr_probe(in.first_unit, n) != 0;
  const uint32_t length = mux_build_aac_config(h.profile, h.sampling_frequency_index,
                                               h.channel_configuration, sbr, config);
  // Checked before CommonFields so that a missing or short buffer leaves the record type 0 and the
  // call fails.
  if (!out->decoder_config || out->decoder_config_capacity < length) return;
  L1AudioFormat* f = out->format;
  // The frame's bytes spread over its 1024 samples: 512 bytes at 48000 Hz give 24000 bytes per
  // second. The product is taken in 64 bits so that it cannot overflow.
  const uint64_t bytes_per_second = static_cast<uint64_t>(h.frame_length) * h.sample_rate / 1024;
  CommonFields(f, WAVE_FORMAT_TAG_AAC, h.channels, h.sample_rate,
               static_cast<uint32_t>(bytes_per_second), 16);
  f->extraSize = static_cast<uint16_t>(12 + length);
  std::memset(f->extra, 0, 12 + length);
  std::memcpy(f->extra, config, length);
  std::memcpy(out->decoder_config, config, length);
  out->decoder_config_size = length;
  out->rewrite_payload = 1;
  out->frame_duration = 1024.0 / h.sample_rate * 27000000.0;
}

void BuildAc3(const MuxAudioInput& in, MuxAudioOutput* out, uint16_t tag) {
  const init_struct& s = *in.init;
  if (s.sample_rate == 0) return;
  L1AudioFormat* f = out->format;
  CommonFields(f, tag, s.channels, s.sample_rate, s.byte_rate, 16);
  f->extraSize = 12;
  std::memset(f->extra, 0, 12);
  // Both tags count 1536 samples a frame: at 48000 Hz that is 32 ms, or 864000 ticks.
  out->frame_duration = 1536.0 / s.sample_rate * 27000000.0;
  // Matroska's DefaultDuration follows the samples of a frame.
  if (in.matroska) f->blockAlign = 1536;
}

void BuildDts(const MuxAudioInput& in, MuxAudioOutput* out) {
  const init_struct& s = *in.init;
  L1AudioFormat* f = out->format;
  // No check comes before this, so a DTS stream always gets a header; the rate is tested only
  // where blockAlign needs it.
  CommonFields(f, WAVE_FORMAT_TAG_DTS, s.channels, s.sample_rate, s.byte_rate, s.bits_per_sample);
  f->extraSize = 12;
  std::memset(f->extra, 0, 12);
  out->frame_duration = static_cast<double>(s.frame_duration) * 2.7 + 0.5;
  // Matroska's DefaultDuration follows the samples of a frame: 256 to 4096 of them, the
  // frame's duration at the sample rate.
  if (in.matroska && s.sample_rate != 0 && s.frame_duration > 0) {
    // The duration is in 100 ns units, so 106667 at 48000 Hz gives 512.0016 and rounds to 512. A
    // count outside 1 to 32767 keeps the blockAlign of 1.
    const double samples =
        std::round(static_cast<double>(s.frame_duration) * s.sample_rate / 10000000.0);
    if (samples >= 1 && samples <= 32767) f->blockAlign = static_cast<uint16_t>(samples);
  }
}

void BuildPcm(const MuxAudioInput& in, MuxAudioOutput* out) {
  const init_struct& s = *in.init;
  MuxPcmLayout l;
  if (!mux_pcm_layout(s.stream_type, s.channels, s.bits_per_sample, &l)) {
    out->message = l.refusal;
    return;
  }
  if (l.tag == WAVE_FORMAT_TAG_PCM_BIG && !in.matroska) {
    out->message = "Big-endian PCM cannot be stored in AVI.";
    return;
  }
  if (s.sample_rate == 0) return;
  L1AudioFormat* f = out->format;
  const uint64_t bytes_per_second = uint64_t{l.block_align} * s.sample_rate;
  CommonFields(f, l.tag, l.channels, s.sample_rate,
               bytes_per_second > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes_per_second),
               l.bits);
  f->blockAlign = static_cast<uint16_t>(l.block_align);
  f->extraSize = 0;
  out->frame_duration = static_cast<double>(s.frame_duration) * 2.7;
}

}  // namespace

// Resets the result first, so refusal is null on success and set whenever this returns false. The
// tag may already be set on a refusal, so callers must look at the return value.
bool mux_pcm_layout(int32_t type, uint32_t channels, uint32_t bits, MuxPcmLayout* out) {
  *out = MuxPcmLayout();
  uint16_t tag;
  switch (type) {
    case 201:  // plain packets of 80 or 160 samples
    case 212:  // plain samples, one frame per video frame
    case 213:  // 32-byte groups behind a 4-byte header, one frame per video frame
      tag = WAVE_FORMAT_TAG_PCM;
      break;
    case 202:  // packets of 80 or 160 samples, most significant byte first
    case 203:  // packets behind a 4-byte header, most significant byte first
    case 214:  // plain samples, most significant byte first, one frame per video frame
      tag = WAVE_FORMAT_TAG_PCM_BIG;
      break;
    case 210:
      out->refusal =
          "PCM of type 210 packs each sample pair with its channel status bits into 5, 6 or 7 "
          "bytes, which no Matroska PCM track holds.";
      return false;
    default:
      out->refusal = "This PCM stream type has no framing rules.";
      return false;
  }
  out->tag = tag;
  // The group layout is fixed, so the caller's channel count and depth are ignored here.
  if (type == kStreamTypePcm213) {
    // Each group is one 32-bit sample of each of eight channels.
    out->channels = 8;
    out->bits = 32;
    out->block_align = 32;
    return true;
  }
  if (channels == 0 || channels > 255) {
    out->refusal = "PCM input with no channels or more than 255.";
    return false;
  }
  if (bits == 20 && (type == kStreamTypePcm201 || type == kStreamTypePcm202)) {
    out->refusal =
        "PCM of types 201 and 202 with 20 bits packs two samples into 5 bytes, which no "
        "Matroska PCM track holds.";
    return false;
  }
  if (bits != 16 && bits != 20 && bits != 24) {
    out->refusal = "PCM input with a sample depth other than 16, 20 or 24 bits.";
    return false;
  }
  out->channels = static_cast<uint16_t>(channels);
  // 20-bit samples take 3 bytes like 24-bit ones: two channels of 20 bits give bits 24 and
  // block_align 6.
  out->bits = bits == 16 ? 16 : 24;
  out->block_align = (bits == 16 ? 2u : 3u) * channels;
  return true;
}

uint32_t MuxMpegSamplesPerFrame(uint32_t version, uint32_t layer) {
  if (version == 1 || version > 3 || layer == 0 || layer > 3) return 0;
  if (layer == 3) return 384;
  if (layer == 2) return 1152;
  return version == 3 ? 1152 : 576;
}

uint32_t mux_build_aac_config(uint32_t profile, uint32_t sampling_frequency_index,
                              uint32_t channel_configuration, bool sbr, uint8_t* out) {
  // Profile 1, index 3 and 2 channels give object type 2 and the bytes 0x11 0x90; the index
  // straddles both bytes, its low bit on top of the second.
  const uint32_t object_type = (profile & 3) + 1;
  const uint32_t index = sampling_frequency_index & 0x0F;
  out[0] = static_cast<uint8_t>(object_type << 3 | index >> 1);
  out[1] = static_cast<uint8_t>((index & 1) << 7 | (channel_configuration & 0x0F) << 3);
  if (!sbr) return 2;
  uint32_t ext = index;
  if (index < 13) {
    // For index 6, 24000 Hz, the search finds 48000 Hz at index 3, and the last byte becomes 0x98.
    const uint32_t twice = AacIndexRate(index) * 2;
    for (uint32_t i = 0; i < 13; ++i) {
      if (AacIndexRate(i) == twice) {
        ext = i;
        break;
      }
    }
  }
  out[2] = 0x56;
  out[3] = 0xE5;
  out[4] = static_cast<uint8_t>(0x80 | ext << 3);
  return 5;
}

MuxFormatResult mux_build_audio_format(const MuxAudioInput& in, MuxAudioOutput* out) {
  // A null unit means waiting, while a unit of size 0 is a read failure. Past both checks the
  // builders can count on at least one byte.
  if (!in.first_unit) return MuxFormatResult::kWait;
  if (in.first_unit_size == 0) {
    out->message = kUnreadable;
    return MuxFormatResult::kFailed;
  }
  if (in.init) {
    switch (in.init->stream_type) {
      case 131:  // MPEG-1 audio
      case 132:  // MPEG-2 audio
        BuildMpegAudio(in, out);
        break;
      case 143:  // AAC in ADTS
        BuildAac(in, out);
        break;
      case 150:  // AC-3
        BuildAc3(in, out, WAVE_FORMAT_TAG_AC3);
        break;
      case 151:  // E-AC-3
        BuildAc3(in, out, WAVE_FORMAT_TAG_EAC3);
        break;
      case 172:  // DTS
        BuildDts(in, out);
        break;
      default:
        if (StreamTypeIsPcm(in.init->stream_type)) BuildPcm(in, out);
        break;
    }
  }
  // Big-endian PCM has format tag 0: a built header is told by its record type.
  if (out->format->recordType == 0) {
    if (out->message == nullptr) out->message = kUnknownAudio;
    return MuxFormatResult::kFailed;
  }
  return MuxFormatResult::kReady;
}
