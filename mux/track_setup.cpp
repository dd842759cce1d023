#include "mux/track_setup.h"

#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "input/manager/parser_front.h"
#include "input/stream_private.h"
#include "input/stream_types.h"
#include "mux/format_audio.h"
#include "mux/format_video.h"
#include "mux/mux_instance.h"
#include "mux/mux_records.h"
#include "mux/mux_stages.h"

namespace {

// Copies the coded frame of the stream's first access unit out of its ring without consuming
// it. False when the ring does not hold it.
bool CopyFirstUnit(vek_stream_instance* s, std::vector<uint8_t>* out) {
  const au_struct& au = s->au_list->front();
  if (au.size == 0 || au.size > 0x7FFFFFFFu) return false;
  out->resize(au.size);
  if (s->parser_manager->CopyAt(out->data(), static_cast<int32_t>(au.size), au.position) != 0) {
    return false;
  }
  out->erase(out->begin(), out->begin() + au.PayloadOffset());
  out->resize(au.PayloadSize());
  return true;
}

// The failure text of a track-header builder as the host gets it.
template <class Output>
std::string FailureText(const vek_stream_instance*, const Output& out, const char* unknown) {
  return out.message != nullptr ? out.message : unknown;
}

std::string FailureText(const vek_stream_instance* s, const MuxVideoOutput& out,
                        const char* unknown) {
  if (out.avi_refused == nullptr) return out.message != nullptr ? out.message : unknown;
  return mux_input_label(s) + " holds " + out.avi_refused +
         ", which AVI does not carry: write it into Matroska (.mkv) instead.";
}

// Runs a track-header builder over the stream's codec private buffer. When the header is ready
// the stream keeps the builder's outputs (`keep` takes the kind's own ones) and is marked
// ready. 0 when ready or waiting; 1 when it failed (the builder's message reported, or
// `unknown` when it gave none).
template <class Input, class Output, class Keep>
uint32_t RunFormatBuilder(vek_stream_instance* s, MuxFormatResult (*build)(const Input&, Output*),
                          const Input& in, Output* out, const char* unknown, Keep keep) {
  out->decoder_config = s->decoder_config;
  out->decoder_config_capacity = VEK_DECODER_CONFIG_SIZE;
  out->decoder_config_size = s->decoder_config_size;
  switch (build(in, out)) {
    case MuxFormatResult::kWait:
      return 0;
    case MuxFormatResult::kFailed:
      mux_error(s->mux, "%s", FailureText(s, *out, unknown).c_str());
      s->unidentified_reported = 1;  // that is why it is left out
      return 1;
    case MuxFormatResult::kReady:
      break;
  }
  s->decoder_config_size = out->decoder_config_size;
  s->rewrite_payload = out->rewrite_payload;
  s->frame_duration = out->frame_duration;
  keep(*out);
  s->format_ready = 1;
  return 0;
}

}  // namespace

int mux_kind_of_described(int32_t type) {
  if (StreamTypeDescribesVideo(type)) return VEK_KIND_VIDEO;
  if (StreamTypeDescribesAudio(type)) return VEK_KIND_AUDIO;
  return VEK_KIND_SUBTITLE;
}

uint32_t mux_setup_video_format(vek_stream_instance* s) {
  vek_mux_instance* m = s->mux;
  std::vector<uint8_t> unit;
  MuxMpeg4VolInfo vol;
  MuxVideoInput in;
  in.init = &s->init;
  in.rate_sources.frame_rate_code = s->frame_rate_code;
  in.rate_sources.host_frame_duration = s->host_video_format.frame_duration;
  // A stream that states no frame rate (an MPEG-4 part 2 layer without a fixed VOP rate) is
  // timed by the input front end with the duration it assumes; the track follows the same
  // clock when the host named none.
  if (in.rate_sources.host_frame_duration <= 0 && !s->init.frame_duration_valid &&
      s->init.frame_duration > 0) {
    in.rate_sources.host_frame_duration = s->init.frame_duration;
  }
  in.module_id = m->settings.module;
  if (mux_video_format_needs_unit(s->video_format)) {
    if (s->au_list->empty()) return 0;
    if (!CopyFirstUnit(s, &unit)) {
      mux_error(m, "Unable to read block from parser manager");
      return 1;
    }
    in.first_unit = unit.data();
    in.first_unit_size = static_cast<uint32_t>(unit.size());
    in.first_unit_complete = true;
  }
  if (s->init.stream_type == VEK_STREAM_TYPE_MPEG4_VIDEO) {
    if (s->init.header && s->init.header->mpeg4.valid) {
      const mpeg4_private& l = s->init.header->mpeg4;
      vol.aspect_ratio_info = l.aspect_ratio_info;
      vol.par_width = l.par_width;
      vol.par_height = l.par_height;
      vol.interlaced = l.interlaced;
      in.mpeg4_vol = &vol;
    }
  }
  MuxVideoOutput out;
  out.format = &s->video_format;
  const uint32_t r =
      RunFormatBuilder(s, mux_build_video_format, in, &out, "Unknown video input stream.",
                       [s](const MuxVideoOutput& o) { s->avi_video = o.avi_video; });
  // Containers hold picture sizes of 1 to 65,535 pixels; a stream header that states another
  // is damaged or misread.
  if (r == 0 && s->format_ready) {
    const L1VideoFormat& f = s->video_format;
    if (f.width == 0 || f.height == 0 || f.width > 65535 || f.height > 65535) {
      mux_error(m, "%s: a picture of %u x %u pixels cannot be stored (1 to 65535).",
                mux_input_label(s).c_str(), f.width, f.height);
      s->unidentified_reported = 1;  // that is why it is left out
      s->format_ready = 0;
      return 1;
    }
  }
  return r;
}

uint32_t mux_setup_audio_format(vek_stream_instance* s) {
  vek_mux_instance* m = s->mux;
  std::vector<uint8_t> unit;
  MuxAudioInput in;
  in.init = &s->init;
  in.matroska = mux_is_matroska(m);
  if (!s->au_list->empty()) {
    if (!CopyFirstUnit(s, &unit)) {
      mux_error(m, "Unable to read block from parser manager");
      return 1;
    }
    in.first_unit = unit.data();
    in.first_unit_size = static_cast<uint32_t>(unit.size());
  }
  MuxAudioOutput out;
  out.format = &s->audio_format;
  return RunFormatBuilder(s, mux_build_audio_format, in, &out, "Unknown audio input stream.",
                          [](const MuxAudioOutput&) {});
}

uint32_t mux_rate_code_of_duration(int64_t duration) {
  static const double kRates[10] = {0,  24000.0 / 1001, 24, 25, 30000.0 / 1001,
                                    30, 50,             60000.0 / 1001, 60, 48};
  if (duration <= 0) return 0;
  for (uint32_t code = 1; code <= 9; ++code) {
    const double period = 1e7 / kRates[code];
    if (std::fabs(static_cast<double>(duration) - period) <= period * 0.0005) return code;
  }
  return 0;
}

namespace {

// The frame-rate code a video stream states: its own code, else its frame duration (the
// host's, else the one it describes).
uint32_t VideoRateCode(const vek_stream_instance* v) {
  if (v->init.frame_rate_code >= 1 && v->init.frame_rate_code <= 8) return v->init.frame_rate_code;
  if (v->frame_rate_code >= 1 && v->frame_rate_code <= 8) {
    return static_cast<uint32_t>(v->frame_rate_code);
  }
  const int64_t host = v->host_video_format.frame_duration;
  return mux_rate_code_of_duration(host > 0 ? host : v->init.frame_duration);
}

}  // namespace

uint32_t mux_pcm_prepare(vek_stream_instance* s) {
  vek_mux_instance* m = s->mux;
  const vek_stream_settings_head& head = s->settings.head;
  const int32_t type = head.stream_type;
  CParserFront* pm = s->parser_manager;
  if (head.input_format == 1 || !StreamTypeIsPcm(type) || pm == nullptr ||
      pm->GetPCMFraming().configured) {
    return 0;
  }
  const int number = mux_input_number(s);
  if (!StreamTypeIsPcmFramed(type)) {
    mux_error(m, "Input stream %d: PCM stream type %d has no framing rules.", number, type);
    return 1;
  }
  const vek_audio_format& f = s->host_audio_format;
  auto unframed = [&] {
    mux_error(m,
              "Input stream %d: PCM of type %d with %u channels, %u Hz and %u bits per sample "
              "cannot be cut into frames.",
              number, type, static_cast<unsigned>(f.channels), static_cast<unsigned>(f.sample_rate),
              static_cast<unsigned>(f.bits_per_sample));
    return 1u;
  };
  if (!StreamTypeIsPcmVideoLocked(type) || head.format == nullptr) return unframed();
  uint32_t code = s->frame_rate_code >= 1 && s->frame_rate_code <= 9
                      ? static_cast<uint32_t>(s->frame_rate_code)
                      : 0;
  bool waiting = false;
  const int index = s->settings.title_index;
  const vek_title_instance* t = index < m->title_count ? m->titles[index] : nullptr;
  for (int i = 0; code == 0 && t != nullptr && i < t->stream_count; ++i) {
    const vek_stream_instance* v = t->streams[i];
    if (v == nullptr || v == s) continue;
    if (!v->init_received) {
      // A stream still to be identified may be the video; one whose input has ended is not.
      if (v->end_state == MuxEndState::kOpen) waiting = true;
      continue;
    }
    if (mux_kind_of_described(v->init.stream_type) == VEK_KIND_VIDEO) code = VideoRateCode(v);
  }
  if (code == 0) {
    if (waiting) return 0;
    mux_error(m,
              "Input stream %d: PCM of type %d lasts one video frame a frame, and no video "
              "stream of its title states a frame rate.",
              number, type);
    return 1;
  }
  return pm->SetPCMFormat(head, code) == 0 ? unframed() : 0;
}
