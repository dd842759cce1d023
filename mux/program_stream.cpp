// Program-stream input split into one stream per elementary stream.
#include "mux/program_stream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "framework/l2_title.h"
#include "input/manager/parser_manager.h"
#include "mux/input_report.h"
#include "mux/intake.h"
#include "mux/stream_fifo.h"
#include "mux/titles.h"
#include "mux/write_loop.h"
#include "spl/base/spl_types.h"

namespace {

// The stream kind flags of the elementary stream a packet belongs to, and the bytes of the
// sub-stream header that private stream 1 puts before the frames (sub-stream id, frame count,
// first access unit pointer); false for a packet the muxer does not carry.
bool Classify(uint8_t id, uint8_t sub, uint32_t* flags, uint32_t* skip) {
  const SPL::StreamKey key(0, id, sub, 0, 0);
  *skip = 0;
  if (key.IsVideo()) {
    *flags = VEK_STREAM_FLAG_VIDEO;
    return true;
  }
  if (key.IsMPEGAudio()) {
    *flags = VEK_STREAM_FLAG_AUDIO;
    return true;
  }
  if (key.IsAC3() || key.IsDTS()) {
    *flags = VEK_STREAM_FLAG_AUDIO;
    *skip = 4;
    return true;
  }
  // DVD LPCM: three more header bytes (emphasis and frame number; sample depth, rate and
  // channels; dynamic range).
  if (key.IsLPCM()) {
    *flags = VEK_STREAM_FLAG_AUDIO;
    *skip = 7;
    return true;
  }
  return false;
}

bool IsLpcm(uint8_t id, uint8_t sub) {
  return SPL::StreamKey(0, id, sub, 0, 0).IsLPCM();
}

// The audio format that a DVD LPCM header's fifth byte states: depth (16, 20, 24), rate
// (48 or 96 kHz) and channels. 16-bit samples are plain big-endian ones (PCM type 202); the
// 20- and 24-bit layouts group the samples.
vek_audio_format LpcmFormat(uint8_t b) {
  vek_audio_format f;
  std::memset(&f, 0, sizeof f);
  static const uint32_t kBits[4] = {16, 20, 24, 0};
  static const uint32_t kRates[4] = {48000, 96000, 44100, 32000};
  f.bits_per_sample = kBits[b >> 6];
  f.sample_rate = kRates[(b >> 4) & 3];
  f.channels = static_cast<uint16_t>((b & 7) + 1);
  f.byte_rate = f.sample_rate * f.channels * f.bits_per_sample / 8;
  return f;
}

// False for the packets that carry no elementary stream: padding, private stream 2 (DVD
// navigation), the stream map and the directory.
bool Carried(uint8_t id) {
  return id != 0xBE && id != 0xBF && id != 0xBC && id != 0xFF && id != 0xF0 && id != 0xF1 &&
         id != 0xF2 && id != 0xF8;
}

vek_title_instance* TitleOf(vek_mux_instance* m, const vek_stream_instance* s) {
  const int i = s->settings.title_index;
  return i < m->title_count ? m->titles[i] : nullptr;
}

vek_stream_instance* FindChild(vek_mux_instance* m, vek_stream_instance* ps, uint8_t id,
                               uint8_t sub) {
  vek_title_instance* t = TitleOf(m, ps);
  for (int i = 0; t != nullptr && i < t->stream_count; ++i) {
    vek_stream_instance* c = t->streams[i];
    if (c != nullptr && c->ps_parent == ps && c->ps_stream_id == id && c->ps_substream_id == sub) {
      return c;
    }
  }
  return nullptr;
}

// A new stream of the program stream's title for one of its elementary streams, probed from
// its bytes with the kind hint `flags`. Null when the title is full or the output has started
// (reported once as a warning), or after a failure (reported, *failed set).
vek_stream_instance* NewChild(vek_mux_instance* m, vek_stream_instance* ps, uint8_t id,
                              uint8_t sub, uint32_t flags, const uint8_t* lpcm_header,
                              bool* failed) {
  vek_title_instance* t = TitleOf(m, ps);
  if (t == nullptr) return nullptr;
  if (m->started || ps->ps_settled || t->stream_count >= L2_TITLE_MAX_STREAMS) {
    if (!ps->ps_late_reported) {
      ps->ps_late_reported = 1;
      mux_warning(m,
                  "%s: the elementary stream 0x%02X/0x%02X of the program stream "
                  "comes too late for the output and is left out.",
                  mux_input_label(ps).c_str(), id, sub);
    }
    return nullptr;
  }
  auto* c = static_cast<vek_stream_instance*>(mux_alloc(m, sizeof(vek_stream_instance)));
  if (c == nullptr) {
    mux_error(m, "Could not allocate %d bytes for a stream instance.",
              static_cast<int>(sizeof(vek_stream_instance)));
    *failed = true;
    return nullptr;
  }
  std::memset(static_cast<void*>(c), 0, sizeof(*c));
  c->init.Clear();
  c->mux = m;
  c->settings = ps->settings;
  c->settings.head.input_format = 0;
  c->settings.head.stream_type = 0;
  c->settings.head.format = nullptr;
  c->settings.head.decoder_config = nullptr;
  c->settings.head.decoder_config_size = 0;
  c->settings.flags = flags;
  c->settings.language = c->settings.second_code = c->settings.third_code = nullptr;
  c->settings.track_name = c->settings.font_file = nullptr;
  if (lpcm_header != nullptr) {
    c->host_audio_format = LpcmFormat(lpcm_header[0]);
    c->settings.head.stream_type = 202;
    c->settings.head.format = &c->host_audio_format;
  }
  c->is_video = flags == VEK_STREAM_FLAG_VIDEO;
  c->is_audio = flags == VEK_STREAM_FLAG_AUDIO;
  c->ps_parent = ps;
  c->ps_stream_id = id;
  c->ps_substream_id = sub;
  c->file_fifo = stream_fifo_create(VEK_FIFO_COUNT, VEK_FIFO_RESERVE);
  c->block_list = new (std::nothrow) MuxBlockList();
  c->au_list = new (std::nothrow) MuxAuList();
  if (c->file_fifo == nullptr || c->block_list == nullptr || c->au_list == nullptr) {
    mux_error(m, "Unable to create an access unit list for input stream.");
    mux_stream_destroy(m, c);
    *failed = true;
    return nullptr;
  }
  c->input = &c->file_fifo->reader;
  c->input_chunk_size = c->input->chunk_size(c->input);
  if (mux_create_parser(m, c) != 0) {
    mux_stream_destroy(m, c);
    *failed = true;
    return nullptr;
  }
  c->title_number = t->title_number;
  c->index_in_title = t->stream_count;
  t->streams[t->stream_count++] = c;
  return c;
}

// Every child whose program stream has handed on all its packets ends once its queued blocks
// are in its parser.
void EndChildren(vek_mux_instance* m, vek_stream_instance* ps) {
  vek_title_instance* t = TitleOf(m, ps);
  for (int i = 0; t != nullptr && i < t->stream_count; ++i) {
    vek_stream_instance* c = t->streams[i];
    if (c != nullptr && c->ps_parent == ps && c->end_state == 0) c->end_pending = 1;
  }
}

// After routing: the children end when all was handed on, and the output may start once the
// set of children is complete. 0, or 1 after a reported failure.
int32_t FinishRoute(vek_mux_instance* m, vek_stream_instance* ps);

}  // namespace

bool mux_ps_settled(const vek_stream_instance* ps) {
  return ps->ps_settled != 0;
}

int32_t mux_ps_route(vek_mux_instance* m, vek_stream_instance* ps) {
  CParserManager* pm = ps->parser_manager;
  if (pm == nullptr) return 0;
  std::vector<uint8_t> piece;
  while (!ps->au_list->empty()) {
    const au_struct au = ps->au_list->front();
    uint32_t flags = 0;
    uint32_t skip = 0;
    vek_stream_instance* c = nullptr;
    if ((au.flags & AU_FLAG_PLACEHOLDER) == 0 &&
        Classify(au.pes_stream_id, au.pes_substream_id, &flags, &skip)) {
      c = FindChild(m, ps, au.pes_stream_id, au.pes_substream_id);
      bool failed = false;
      if (c == nullptr) {
        // An LPCM stream is described by its first packet's header.
        uint8_t lpcm[6];
        const bool lpcm_stream = IsLpcm(au.pes_stream_id, au.pes_substream_id);
        if (lpcm_stream && (au.PayloadSize() < 7 ||
                            pm->CopyAt(lpcm, 6, au.position + au.PayloadOffset()) != 0)) {
          mux_error(m, "Read block request failed");
          return 1;
        }
        if (lpcm_stream && LpcmFormat(lpcm[5]).bits_per_sample != 16) {
          // 20- and 24-bit DVD LPCM groups its samples: no PCM track holds that layout.
          if (!ps->ps_kind_reported) {
            ps->ps_kind_reported = 1;
            mux_warning(m,
                        "%s: the DVD LPCM stream 0x%02X of the program stream has "
                        "%u-bit samples in groups, which no PCM track holds; it is left out.",
                        mux_input_label(ps).c_str(), au.pes_substream_id,
                        static_cast<unsigned>(LpcmFormat(lpcm[5]).bits_per_sample));
          }
        } else {
          c = NewChild(m, ps, au.pes_stream_id, au.pes_substream_id, flags,
                       lpcm_stream ? lpcm + 5 : nullptr, &failed);
        }
      }
      if (failed) return 1;
    } else if (Carried(au.pes_stream_id) && !ps->ps_kind_reported) {
      ps->ps_kind_reported = 1;
      mux_warning(m,
                  "%s: the elementary stream 0x%02X/0x%02X of the program stream is "
                  "of a kind the muxer does not carry and is left out.",
                  mux_input_label(ps).c_str(), au.pes_stream_id, au.pes_substream_id);
    }
    const uint32_t payload = au.PayloadSize();
    const uint32_t n = payload > skip ? payload - skip : 0;
    // The payload goes into the child's buffer as far as it has room (a packet larger than the
    // room goes in pieces); the packet leaves the ring once all of it is in.
    if (c != nullptr && c->end_state == 0) {
      bufstream_tt* w = &c->file_fifo->writer;
      while (ps->ps_unit_done < n) {
        const uint32_t room = fifo_ring_writable(c->file_fifo->ring);
        if (room == 0) return FinishRoute(m, ps);  // the child's buffer is full: wait
        const uint32_t k = std::min(n - ps->ps_unit_done, room);
        piece.resize(k);
        const uint64_t at = au.position + au.PayloadOffset() + skip + ps->ps_unit_done;
        if (pm->CopyAt(piece.data(), static_cast<int32_t>(k), at) != 0 ||
            w->copy_bytes(w, piece.data(), k) != k) {
          mux_error(m, "Unable to place %d bytes into stream fifo", static_cast<int>(k));
          return 1;
        }
        vek_block_info b;
        std::memset(&b, 0, sizeof b);
        b.size = static_cast<int32_t>(k);
        // The packet's time belongs to its first byte.
        const bool timed = au.pts >= 0 && ps->ps_unit_done == 0;
        b.pts = timed ? au.pts : -1;
        b.pts_valid = timed ? 1 : 0;
        c->block_list->push_back(b);
        ps->ps_unit_done += k;
      }
    }
    ps->ps_unit_done = 0;
    if (pm->ReleaseBytes(au.size) != au.size) {
      mux_error(m, "Read block request failed");
      return 1;
    }
    ps->au_list->pop_front();
  }
  return FinishRoute(m, ps);
}

namespace {

int32_t FinishRoute(vek_mux_instance* m, vek_stream_instance* ps) {
  if (ps->end_state != 0 && ps->au_list->empty()) EndChildren(m, ps);
  if (!ps->ps_settled && (ps->input_position >= kProgramStreamSettleBytes || ps->end_state != 0)) {
    ps->ps_settled = 1;
    // The track headers may all be ready already.
    return mux_start_container(m) != 0 ? 1 : 0;
  }
  return 0;
}

}  // namespace

int32_t mux_ps_end(vek_mux_instance* m, vek_stream_instance* ps) {
  if (mux_ps_route(m, ps) != 0) return 1;
  return mux_pump_inputs(m, nullptr);
}
