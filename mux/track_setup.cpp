#include "mux/track_setup.h"

#include <exception>
#include <vector>

#include "input/manager/parser_manager.h"
#include "input/stream_private.h"
#include "mux/format_audio.h"
#include "mux/format_video.h"
#include "mux/mux_instance.h"
#include "mux/titles.h"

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
      mux_error(s->mux, out->message != nullptr ? out->message : unknown);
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
  return RunFormatBuilder(s, mux_build_video_format, in, &out, "Unknown video input stream.",
                          [s](const MuxVideoOutput& o) { s->avi_video = o.avi_video; });
}

uint32_t mux_setup_audio_format(vek_stream_instance* s) {
  vek_mux_instance* m = s->mux;
  std::vector<uint8_t> unit;
  MuxAudioInput in;
  in.init = &s->init;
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
