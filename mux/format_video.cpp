// Video track headers: frame rate, display size, AVC decoder configuration record and the
// L1VideoFormat of H.264, HEVC and MPEG-4 part 2 tracks.
#include "mux/format_video.h"

#include <cmath>
#include <cstring>

#include "input/stream_private.h"
#include "mux/format_hevc.h"
#include "mux/format_intra.h"
#include "mux/format_mpeg_video.h"
#include "spl/base/spl_aspect.h"
#include "spl/base/spl_startcode.h"

const MuxRateScale MuxFrameRateTable[9] = {
    {0, 0},        {24000, 1001}, {24000, 1000}, {25000, 1000}, {30000, 1001},
    {30000, 1000}, {50000, 1000}, {60000, 1001}, {60000, 1000},
};

const MuxAspect MuxSampleAspectTable[17] = {
    {0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11},  {40, 33}, {24, 11}, {20, 11}, {32, 11},
    {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1},
};

namespace {

const char kUnknownVideo[] = "Unknown video input stream.";
const char kUnreadable[] = "Unable to read block from parser manager";
const char kAviRefused[] = "Invalid video stream type for AVI container.";
const char kNoParameterSets[] =
    "The H.264 stream has no sequence parameter set and picture parameter set before its "
    "first picture.";
const char kConfigTooLarge[] = "The decoder configuration of the video stream is too large.";

// The next start code at or after p (its position), or null.
const uint8_t* NextStartCode(const uint8_t* p, const uint8_t* end, uint32_t* length) {
  const size_t n = static_cast<size_t>(end - p);
  size_t i = SPL::FindStartCode(p, n);
  if (i >= n) return nullptr;
  if (i > 0 && p[i - 1] == 0) --i;  // 00 00 00 01
  mux_start_code_length(p + i, static_cast<uint32_t>(n - i), length);
  return p + i;
}

void SetDisplayAspectFromSar(uint32_t width, bool present, uint32_t idc, uint32_t sar_w,
                             uint32_t sar_h, L1VideoFormat* f) {
  f->displayWidth = mux_display_width(width, present, idc, sar_w, sar_h);
  f->displayHeight = f->height;
}

// The H.264 branch: true unless it failed (`message` set). Writes nothing when the stream
// description has no H.264 headers or no frame rate is known.
bool BuildH264(const MuxVideoInput& in, MuxVideoOutput* out) {
  if (!in.init->header || !in.init->header->avc.valid) return true;
  const stream_private& desc = *in.init->header;
  const uint8_t* header_bytes = desc.codec_private.empty() ? nullptr : desc.codec_private.data();
  const uint32_t header_size = static_cast<uint32_t>(desc.codec_private.size());
  MuxFrameRateSources sources = in.rate_sources;
  sources.stream_frame_duration = in.init->frame_duration;
  sources.stream_frame_duration_valid = in.init->frame_duration_valid;
  uint32_t rate = 0, scale = 0;
  if (!mux_frame_rate_rule(sources, &rate, &scale)) return true;

  // The parameter sets: from the first access unit, else from the bytes that identified the
  // stream, so that the record never goes out without them (the write loop drops them from
  // the blocks).
  const uint8_t* sps_unit = nullptr;
  const uint8_t* pps_unit = nullptr;
  uint32_t sps_size = 0, pps_size = 0;
  bool have_sps = mux_find_nal_unit(in.first_unit, in.first_unit_size, in.first_unit_complete,
                                    MuxNalSyntax::kH264, 7, &sps_unit, &sps_size);
  bool have_pps = mux_find_nal_unit(in.first_unit, in.first_unit_size, in.first_unit_complete,
                                    MuxNalSyntax::kH264, 8, &pps_unit, &pps_size);
  if (!have_sps) {
    have_sps = mux_find_nal_unit(header_bytes, header_size, true, MuxNalSyntax::kH264, 7, &sps_unit,
                                 &sps_size);
  }
  if (!have_pps) {
    have_pps = mux_find_nal_unit(header_bytes, header_size, true, MuxNalSyntax::kH264, 8, &pps_unit,
                                 &pps_size);
  }
  if (!have_sps || !have_pps) {
    out->message = kNoParameterSets;
    return false;
  }
  uint32_t length = mux_build_avcc(desc.avc, sps_unit, sps_size, pps_unit, pps_size,
                                   out->decoder_config, out->decoder_config_capacity);
  if (length == 0) {
    out->message = kConfigTooLarge;
    return false;
  }
  out->decoder_config_size = length;
  out->rewrite_payload = 1;

  L1VideoFormat* f = out->format;
  mux_fill_video_format(rate, scale, *in.init, MUX_FOURCC_H264, f);
  const avc_private& sps = desc.avc;
  f->interlaced = sps.frame_mbs_only_flag ? 0 : 1;
  SetDisplayAspectFromSar(f->width, sps.aspect_ratio_info_present_flag != 0, sps.aspect_ratio_idc,
                          sps.sar_width, sps.sar_height, f);
  return true;
}

// The MPEG-4 part 2 branch; the codec private data stays as the host gave it.
void BuildMpeg4(const MuxVideoInput& in, MuxVideoOutput* out) {
  if (!in.mpeg4_vol) return;
  MuxFrameRateSources sources = in.rate_sources;
  sources.stream_frame_duration = in.init->frame_duration;
  sources.stream_frame_duration_valid = in.init->frame_duration_valid;
  uint32_t rate = 0, scale = 0;
  if (!mux_frame_rate_rule(sources, &rate, &scale)) return;

  const MuxMpeg4VolInfo& vol = *in.mpeg4_vol;
  L1VideoFormat* f = out->format;
  mux_fill_video_format(rate, scale, *in.init, MUX_FOURCC_KW50, f);
  f->interlaced = vol.interlaced;

  uint32_t par_w = 1, par_h = 1;
  uint32_t info = vol.aspect_ratio_info & 0x0F;
  if (info >= 1 && info <= 14) {
    par_w = MuxSampleAspectTable[info].width;
    par_h = MuxSampleAspectTable[info].height;
  } else if (info == 15) {
    par_w = vol.par_width;
    par_h = vol.par_height;
  }
  uint32_t num = 0, den = 0;
  SPL::CalcDisplayAspect(f->width, f->height, par_w, par_h, &num, &den, 0, 0);
  f->displayWidth = num;
  f->displayHeight = den;
}

}  // namespace

namespace {

// The frame rate that a duration of whole 100-ns units was rounded from: n or n x 1000/1001
// frames a second (n up to 240) when the duration is that rate's rounded, else (and when the
// duration is exact) 10,000,000 / duration.
// A stream states its rate exactly (time_scale / num_units_in_tick); its duration in 100-ns
// units does not (1001/24000 s is 417,083.3 units), and the track's frame duration must not
// carry the rounding.
void ExactRateOfDuration(int64_t duration, uint32_t* rate, uint32_t* scale) {
  *rate = 10000000;
  *scale = static_cast<uint32_t>(duration);
  for (uint32_t n = 1; n <= 240; ++n) {
    for (uint32_t ntsc = 0; ntsc < 2; ++ntsc) {
      const uint32_t r = ntsc ? n * 1000 : n;
      const uint32_t d = ntsc ? 1001 : 1;
      const double exact = 10000000.0 * d / r;
      // A duration that is the rate's exactly is kept as it is.
      if (exact == static_cast<double>(duration)) return;
      if (std::fabs(exact - static_cast<double>(duration)) < 1.0) {
        *rate = r;
        *scale = d;
        return;
      }
    }
  }
}

}  // namespace

bool mux_frame_rate_rule(const MuxFrameRateSources& sources, uint32_t* rate, uint32_t* scale) {
  if (sources.frame_rate_code >= 1 && sources.frame_rate_code <= 8) {
    *rate = MuxFrameRateTable[sources.frame_rate_code].rate;
    *scale = MuxFrameRateTable[sources.frame_rate_code].scale;
    return true;
  }
  if (sources.stream_frame_duration > 0 && sources.stream_frame_duration_valid) {
    ExactRateOfDuration(sources.stream_frame_duration, rate, scale);
    return true;
  }
  if (sources.host_frame_duration > 0) {
    *rate = 10000000;
    *scale = static_cast<uint32_t>(sources.host_frame_duration);
    return true;
  }
  return false;
}

void mux_fill_video_format(uint32_t rate, uint32_t scale, const init_struct& init,
                           uint32_t compression, L1VideoFormat* f) {
  f->recordType = L1_VIDEO_FORMAT_TYPE;
  f->rate = rate;
  f->scale = scale;
  f->width = init.width;
  f->height = init.height;
  f->bitsPerPixel = 24;
  f->handlerFourCC = MUX_FOURCC_QUOR;
  f->compressionFourCC = compression;
  f->imageSize = 0;
}

uint32_t mux_display_width(uint32_t width, bool aspect_present, uint32_t aspect_ratio_idc,
                           uint32_t sar_width, uint32_t sar_height) {
  if (!aspect_present) return width;
  uint32_t w = 1, h = 1;
  if (aspect_ratio_idc == 255) {
    w = sar_width;
    h = sar_height;
  } else if (aspect_ratio_idc >= 1 && aspect_ratio_idc <= 16) {
    w = MuxSampleAspectTable[aspect_ratio_idc].width;
    h = MuxSampleAspectTable[aspect_ratio_idc].height;
  }
  // An unspecified sample aspect ratio (a zero component) is taken as square pixels.
  if (w == 0 || h == 0) return width;
  double d = static_cast<double>(width) * w / h;
  if (d <= 0) return 0;
  if (d >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(d);
}

int mux_start_code_length(const uint8_t* p, uint32_t avail, uint32_t* length) {
  const uint8_t n = SPL::StartCodeLength(p, avail);
  if (n == 0) return 0;
  *length = n;
  return 1;
}

bool mux_find_nal_unit(const uint8_t* data, uint32_t size, bool complete, MuxNalSyntax syntax,
                       uint8_t type, const uint8_t** unit, uint32_t* unit_size) {
  *unit = nullptr;
  *unit_size = 0;
  if (!data || size == 0) return false;
  const uint8_t* end = data + size;
  const uint32_t header_bytes = syntax == MuxNalSyntax::kHevc ? 2 : 1;
  uint32_t code = 0;
  const uint8_t* at = NextStartCode(data, end, &code);
  while (at) {
    const uint8_t* start = at + code;
    uint32_t next_code = 0;
    const uint8_t* next = NextStartCode(start, end, &next_code);
    if (static_cast<uint32_t>(end - start) >= header_bytes) {
      uint8_t t = syntax == MuxNalSyntax::kHevc ? static_cast<uint8_t>((start[0] & 0x7E) >> 1)
                                                : static_cast<uint8_t>(start[0] & 0x1F);
      if (t == type) {
        if (!next && !complete) return false;  // cut off by the end of the bytes
        const uint8_t* stop = next ? next : end;
        if (static_cast<uint32_t>(stop - start) < header_bytes) return false;
        *unit = start;
        *unit_size = static_cast<uint32_t>(stop - start);
        return true;
      }
    }
    at = next;
    code = next_code;
  }
  return false;
}

uint32_t mux_build_avcc(const avc_private& sps, const uint8_t* sps_unit, uint32_t sps_size,
                        const uint8_t* pps_unit, uint32_t pps_size, uint8_t* out,
                        uint32_t capacity) {
  if (sps_size > 0xFFFF || pps_size > 0xFFFF) return 0;
  uint64_t length = 11ull + sps_size + pps_size;
  if (!out || length > capacity) return 0;
  out[0] = 1;
  out[1] = sps.profile_idc;
  out[2] = sps.compatibility;
  out[3] = sps.level_idc;
  out[4] = 0xFF;
  out[5] = 0xE1;
  out[6] = static_cast<uint8_t>(sps_size >> 8);
  out[7] = static_cast<uint8_t>(sps_size);
  if (sps_size) std::memcpy(out + 8, sps_unit, sps_size);
  uint8_t* p = out + 8 + sps_size;
  p[0] = 0x01;
  p[1] = static_cast<uint8_t>(pps_size >> 8);
  p[2] = static_cast<uint8_t>(pps_size);
  if (pps_size) std::memcpy(p + 3, pps_unit, pps_size);
  return static_cast<uint32_t>(length);
}

bool mux_video_format_needs_unit(const L1VideoFormat& format) {
  if (format.compressionFourCC == 0) return true;
  if (format.compressionFourCC == MUX_FOURCC_H264 || format.compressionFourCC == MUX_FOURCC_KW50) {
    return format.displayWidth == 0 || format.displayHeight == 0;
  }
  return false;
}

MuxFormatResult mux_build_video_format(const MuxVideoInput& in, MuxVideoOutput* out) {
  L1VideoFormat* f = out->format;
  const int32_t type = in.init ? in.init->stream_type : 0;
  bool built = false;
  if (mux_video_format_needs_unit(*f)) {
    if (f->compressionFourCC == 0 && type != 2 && type != 3 && type != 4 && type != 10 &&
        type != 13 && !mux_is_intra_video(type)) {
      out->message = kUnknownVideo;
      return MuxFormatResult::kFailed;
    }
    if (!in.first_unit) return MuxFormatResult::kWait;
    if (in.first_unit_size == 0) {
      out->message = kUnreadable;
      return MuxFormatResult::kFailed;
    }
    built = true;
    if (in.init) {
      if (type == 10) {
        if (!BuildH264(in, out)) return MuxFormatResult::kFailed;
      } else if (type == 13) {
        mux_setup_hevc_format(in, out);
      } else if (type == 4) {
        BuildMpeg4(in, out);
      } else if (type == 2 || type == 3) {
        mux_setup_mpeg_video_format(in, out);
      } else if (mux_is_intra_video(type)) {
        mux_setup_intra_format(in, out);
      }
    }
  }
  if (built && f->compressionFourCC == 0) {
    out->message = kUnknownVideo;
    return MuxFormatResult::kFailed;
  }
  // A host record that stands with a rate of 0 names no frame rate at all.
  if (f->rate == 0) {
    out->message = kUnknownVideo;
    return MuxFormatResult::kFailed;
  }
  out->frame_duration = static_cast<double>(f->scale) / f->rate * 27000000.0;
  if (in.module_id <= 1) {
    // AVI carries neither decoder configuration records nor length-prefixed NAL units: H.264
    // goes in its Annex B form with the parameter sets in band; HEVC has no AVI form that
    // readers take, and MPEG-1/2 video in AVI is not what AVI readers expect.
    if (f->compressionFourCC == MUX_FOURCC_HEVC || f->compressionFourCC == MUX_FOURCC_MPG1 ||
        f->compressionFourCC == MUX_FOURCC_MPG2) {
      out->message = kAviRefused;
      out->avi_refused = f->compressionFourCC == MUX_FOURCC_HEVC   ? "HEVC video"
                         : f->compressionFourCC == MUX_FOURCC_MPG1 ? "MPEG-1 video"
                                                                   : "MPEG-2 video";
      return MuxFormatResult::kFailed;
    }
    if (f->compressionFourCC == MUX_FOURCC_H264) {
      out->rewrite_payload = 0;
      out->decoder_config_size = 0;
    }
    out->avi_video = 1;
  }
  return MuxFormatResult::kReady;
}
