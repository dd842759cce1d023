// Program-stream input split into one stream per elementary stream.
#include "mux/program_stream.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <new>
#include <vector>

#include "input/manager/parser_front.h"
#include "mux/mux_records.h"
#include "mux/mux_stages.h"
#include "mux/stream_fifo.h"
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

std::string Hex(uint8_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", v);
  return text;
}

bool IsLpcm(uint8_t id, uint8_t sub) {
  return SPL::StreamKey(0, id, sub, 0, 0).IsLPCM();
}

// The sample depth, rate and channels that a DVD LPCM header's fifth byte states; a depth of
// 0 for the reserved code.
struct LpcmStated {
  uint32_t bits;
  uint32_t rate;
  uint16_t channels;
};
LpcmStated LpcmOf(uint8_t b) {
  static const uint32_t kBits[4] = {16, 20, 24, 0};
  static const uint32_t kRates[4] = {48000, 96000, 44100, 32000};
  return {kBits[b >> 6], kRates[(b >> 4) & 3], static_cast<uint16_t>((b & 7) + 1)};
}

// The PCM track a DVD LPCM stream becomes: big-endian samples (PCM type 202), 16-bit ones as
// they come, 20- and 24-bit ones unpacked into plain 24-bit samples.
vek_audio_format LpcmFormat(const LpcmStated& l) {
  vek_audio_format f;
  std::memset(&f, 0, sizeof f);
  f.bits_per_sample = l.bits == 16 ? 16 : 24;
  f.sample_rate = l.rate;
  f.channels = l.channels;
  f.byte_rate = f.sample_rate * f.channels * f.bits_per_sample / 8;
  return f;
}

// 20- and 24-bit DVD LPCM comes in units of four samples (two in mono) in their interleaved
// order: first the upper 16 bits of each (most significant byte first), then the low bits of
// each, a byte per sample for 24 bits, a nibble for 20 bits (the earlier sample's in the high
// nibble). The unit's samples in bytes and as plain 24-bit samples; 0 for 16 bits, which come
// plain.
uint32_t LpcmUnitSamples(const LpcmStated& l) {
  return l.bits == 16 ? 0 : l.channels == 1 ? 2 : 4;
}
uint32_t LpcmUnitBytes(uint32_t bits, uint32_t samples) {
  return samples * 2 + (bits == 24 ? samples : samples / 2);
}

// Unpacks `units` whole units of `samples` samples of `bits` bits from `in` into plain 24-bit
// big-endian samples at `out` (3 x samples bytes a unit).
void UnpackLpcm(const uint8_t* in, size_t units, uint32_t bits, uint32_t samples, uint8_t* out) {
  const uint32_t unit = LpcmUnitBytes(bits, samples);
  for (size_t u = 0; u < units; ++u, in += unit) {
    const uint8_t* low = in + 2 * samples;
    for (uint32_t k = 0; k < samples; ++k, out += 3) {
      out[0] = in[2 * k];
      out[1] = in[2 * k + 1];
      out[2] = bits == 24 ? low[k]
                          : static_cast<uint8_t>((k & 1) != 0 ? low[k / 2] << 4 : low[k / 2] & 0xF0);
    }
  }
}

// False for the packets that carry no elementary stream: padding, private stream 2 (DVD
// navigation), the stream map and the directory.
bool Carried(uint8_t id) {
  return id != 0xBE && id != 0xBF && id != 0xBC && id != 0xFF && id != 0xF0 && id != 0xF1 &&
         id != 0xF2 && id != 0xF8;
}

// Reports, once for each, an elementary stream of the program stream that no track holds;
// the run then fails (the output holds the other tracks).
void LeaveOut(vek_mux_instance* m, vek_stream_instance* ps, uint8_t id, uint8_t sub,
              const char* why) {
  const uint32_t key = id == 0xBD ? 256u + sub : id;
  uint64_t& word = ps->ps_left_out_ids[key / 64];
  const uint64_t bit = uint64_t{1} << (key % 64);
  if ((word & bit) != 0) return;
  word |= bit;
  ps->ps_left_out = 1;
  std::string stream = id == 0xBD ? Hex(id) + "/" + Hex(sub) : Hex(id);
  mux_error(m, "%s: its elementary stream %s is left out of the output: %s.",
            mux_input_label(ps).c_str(), stream.c_str(), why);
}
void LeaveOut(vek_mux_instance* m, vek_stream_instance* ps, const au_struct& au,
              const char* why) {
  LeaveOut(m, ps, au.pes_stream_id, au.pes_substream_id, why);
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
    LeaveOut(m, ps, id, sub,
             t->stream_count >= L2_TITLE_MAX_STREAMS
                 ? "the title holds no more streams"
                 : "it begins too late, after the output's tracks were set");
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
    const LpcmStated l = LpcmOf(lpcm_header[0]);
    c->host_audio_format = LpcmFormat(l);
    c->ps_lpcm_bits = static_cast<uint8_t>(l.bits);
    c->ps_lpcm_samples = static_cast<uint8_t>(LpcmUnitSamples(l));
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
    if (c != nullptr && c->ps_parent == ps && c->end_state == MuxEndState::kOpen) c->end_pending = 1;
  }
}

// After routing: the children end when all was handed on, and the output may start once the
// set of children is complete. 0, or 1 after a reported failure.
int32_t FinishRoute(vek_mux_instance* m, vek_stream_instance* ps);

// Times, in 27 MHz ticks. A PES time has 33 bits of 90 kHz.
constexpr int64_t kTicksPerSecond = 27000000;
constexpr int64_t kWrap = (int64_t{1} << 33) * 300;
// A packet whose time lies more than this before the largest time of its stream so far, or
// this far after it, starts a new part: the reordering of pictures and the spacing of audio
// packets stay well within both.
constexpr int64_t kJumpBack = kTicksPerSecond;
constexpr int64_t kJumpForward = 5 * kTicksPerSecond;
// The step after a stream's last time while none between two of its packets is known.
constexpr int64_t kDefaultStep = kTicksPerSecond / 25;

// `raw` moved by whole 33-bit wraps to lie nearest `ref`.
int64_t Unwrap(int64_t raw, int64_t ref) {
  const int64_t d = ref - raw + kWrap / 2;
  const int64_t k = d >= 0 ? d / kWrap : -((-d + kWrap - 1) / kWrap);
  return raw + k * kWrap;
}

// Where the content a child was handed so far ends: audio by its payload bytes, at the byte
// rate its description states from the first packet of the part on (a part begins with a
// frame), or else at the rate of its last two timed packets from the latest on; video one step
// after its latest picture.
int64_t EndOf(const vek_stream_instance* c) {
  if (c->is_audio && c->init_received && c->init.byte_rate_valid && c->init.byte_rate > 0) {
    return c->ps_part_time +
           static_cast<int64_t>(static_cast<double>(c->ps_bytes - c->ps_part_bytes) *
                                static_cast<double>(kTicksPerSecond) /
                                static_cast<double>(c->init.byte_rate));
  }
  if (c->is_audio && c->ps_rate > 0) {
    return c->ps_last_time +
           static_cast<int64_t>(static_cast<double>(c->ps_bytes - c->ps_last_bytes) * c->ps_rate);
  }
  return c->ps_max_time + (c->ps_step > 0 ? c->ps_step : kDefaultStep);
}

// The end of everything the program stream's children were handed; INT64_MIN before any time.
int64_t PartEnd(vek_mux_instance* m, vek_stream_instance* ps) {
  int64_t end = INT64_MIN;
  vek_title_instance* t = TitleOf(m, ps);
  for (int i = 0; t != nullptr && i < t->stream_count; ++i) {
    const vek_stream_instance* c = t->streams[i];
    if (c != nullptr && c->ps_parent == ps && c->ps_timed) end = std::max(end, EndOf(c));
  }
  return end;
}

// The earliest time (wrap undone around `u`) that the packets waiting behind the front one
// give the other elementary streams, or `u` when it is earlier: where a new part begins.
int64_t PartStart(const vek_stream_instance* ps, int64_t u) {
  int64_t first = u;
  const au_struct& front = ps->au_list->front();
  uint16_t seen[32];
  size_t count = 0;
  size_t looked = 0;
  for (const au_struct& q : *ps->au_list) {
    if (++looked == 1) continue;
    if (looked > 1024 || count == 32) break;
    uint32_t flags = 0;
    uint32_t skip = 0;
    if (q.pts < 0 || (q.flags & AU_FLAG_PLACEHOLDER) != 0 ||
        !Classify(q.pes_stream_id, q.pes_substream_id, &flags, &skip)) {
      continue;
    }
    const uint16_t key = static_cast<uint16_t>(q.pes_stream_id << 8 | q.pes_substream_id);
    if (key == (front.pes_stream_id << 8 | front.pes_substream_id) ||
        std::find(seen, seen + count, key) != seen + count) {
      continue;
    }
    seen[count++] = key;
    first = std::min(first, Unwrap(q.pts, u));
  }
  return first;
}

double Seconds(int64_t ticks) {
  return static_cast<double>(ticks) / static_cast<double>(kTicksPerSecond);
}

// The time of the program stream's packet at the front of its list (a time of its own) in
// the continuous time of the program stream: the 33-bit wrap undone, and, where the times
// jump (a joined file, a new cell), the new part placed right after the end of what came
// before on every track, the tracks keeping their offsets. The first such jump is reported.
int64_t ContinuousTime(vek_mux_instance* m, vek_stream_instance* ps, vek_stream_instance* c,
                       const au_struct& au) {
  const bool first = !ps->ps_ref_set;
  const int64_t u = ps->ps_ref_set ? Unwrap(au.pts, ps->ps_ref) : au.pts;
  ps->ps_ref = u;
  ps->ps_ref_set = 1;
  int64_t t = u + ps->ps_shift;
  bool same_part = c->ps_timed && c->ps_breaks_seen == ps->ps_breaks;
  if (same_part && (t < c->ps_max_time - kJumpBack || t > c->ps_max_time + kJumpForward)) {
    const int64_t end = PartEnd(m, ps);
    ps->ps_shift = end - PartStart(ps, u);
    ++ps->ps_breaks;
    if (ps->ps_breaks == 1) {
      mux_warning(m,
                  "%s: the time stamps jump %s at byte %llu (from %.3f s to %.3f s), as where "
                  "files are joined: the part from there on is placed right after the part "
                  "before it.",
                  mux_input_label(ps).c_str(), t < c->ps_max_time ? "back" : "forward",
                  static_cast<unsigned long long>(au.position), Seconds(c->ps_max_time),
                  Seconds(t));
    }
    t = u + ps->ps_shift;
    same_part = false;
  }
  if (same_part) {
    const int64_t d = t - c->ps_last_time;
    if (d > 0 && (c->ps_step == 0 || d < c->ps_step)) c->ps_step = d;
    if (d > 0 && c->ps_bytes > c->ps_last_bytes) {
      c->ps_rate = static_cast<double>(d) / static_cast<double>(c->ps_bytes - c->ps_last_bytes);
    }
    c->ps_max_time = std::max(c->ps_max_time, t);
  } else {
    c->ps_max_time = t;
    c->ps_part_time = t;
    c->ps_part_bytes = c->ps_bytes;
  }
  ps->ps_earliest = first ? t : std::min(ps->ps_earliest, t);
  c->ps_breaks_seen = ps->ps_breaks;
  c->ps_last_time = t;
  c->ps_last_bytes = c->ps_bytes;
  c->ps_timed = 1;
  return t;
}

// Hands on the payload of the front packet, n bytes from `skip` on, to a child of 20- or
// 24-bit DVD LPCM as plain 24-bit samples, as far as the child's buffer has room; a unit that
// runs into the next packet waits in the child. 0, or 1 after a reported failure.
int32_t HandOnLpcm(vek_mux_instance* m, vek_stream_instance* ps, vek_stream_instance* c,
                   const au_struct& au, uint32_t skip, uint32_t n, std::vector<uint8_t>* piece) {
  CParserFront* pm = ps->parser_manager;
  bufstream_tt* w = &c->file_fifo->writer;
  const uint32_t samples = c->ps_lpcm_samples;
  const uint32_t in_unit = LpcmUnitBytes(c->ps_lpcm_bits, samples);
  const uint32_t out_unit = 3 * samples;
  std::vector<uint8_t> out;
  while (ps->ps_unit_done < n) {
    const uint32_t room = fifo_ring_writable(c->file_fifo->ring);
    if (room < out_unit) return 0;
    const uint32_t carry = c->ps_lpcm_carry_size;
    const uint32_t k = std::min(n - ps->ps_unit_done, room / out_unit * in_unit - carry);
    piece->resize(carry + k);
    std::memcpy(piece->data(), c->ps_lpcm_carry, carry);
    const uint64_t at = au.position + au.PayloadOffset() + skip + ps->ps_unit_done;
    if (pm->CopyAt(piece->data() + carry, static_cast<int32_t>(k), at) != 0) {
      mux_error(m, "Read block request failed");
      return 1;
    }
    const size_t units = piece->size() / in_unit;
    c->ps_lpcm_carry_size = static_cast<uint8_t>(piece->size() - units * in_unit);
    std::memcpy(c->ps_lpcm_carry, piece->data() + units * in_unit, c->ps_lpcm_carry_size);
    out.resize(units * out_unit);
    UnpackLpcm(piece->data(), units, c->ps_lpcm_bits, samples, out.data());
    const bool timed = au.pts >= 0 && ps->ps_unit_done == 0;
    const int64_t time = timed ? ContinuousTime(m, ps, c, au) : -1;
    ps->ps_unit_done += k;
    if (out.empty()) continue;
    const uint32_t size = static_cast<uint32_t>(out.size());
    if (w->copy_bytes(w, out.data(), size) != size) {
      mux_error(m, "Unable to place %d bytes into stream fifo", static_cast<int>(size));
      return 1;
    }
    vek_block_info b;
    std::memset(&b, 0, sizeof b);
    b.size = static_cast<int32_t>(size);
    b.pts = time;
    b.pts_valid = timed ? 1 : 0;
    c->block_list->push_back(b);
    c->ps_bytes += size;
  }
  return 0;
}

}  // namespace

bool mux_ps_settled(const vek_stream_instance* ps) {
  return ps->ps_settled != 0;
}

int32_t mux_ps_route(vek_mux_instance* m, vek_stream_instance* ps) {
  CParserFront* pm = ps->parser_manager;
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
        if (lpcm_stream && LpcmOf(lpcm[5]).bits == 0) {
          LeaveOut(m, ps, au, "its DVD LPCM header states a reserved sample depth");
        } else {
          c = NewChild(m, ps, au.pes_stream_id, au.pes_substream_id, flags,
                       lpcm_stream ? lpcm + 5 : nullptr, &failed);
        }
      }
      if (failed) return 1;
    } else if (Carried(au.pes_stream_id)) {
      LeaveOut(m, ps, au, "it is of a kind the muxer does not carry");
    }
    const uint32_t payload = au.PayloadSize();
    const uint32_t n = payload > skip ? payload - skip : 0;
    // The payload goes into the child's buffer as far as it has room (a packet larger than the
    // room goes in pieces); the packet leaves the ring once all of it is in.
    if (c != nullptr && c->end_state == MuxEndState::kOpen && c->ps_lpcm_samples != 0) {
      if (HandOnLpcm(m, ps, c, au, skip, n, &piece) != 0) return 1;
      if (ps->ps_unit_done < n) return FinishRoute(m, ps);  // the child's buffer is full: wait
    } else if (c != nullptr && c->end_state == MuxEndState::kOpen) {
      bufstream_tt* w = &c->file_fifo->writer;
      while (ps->ps_unit_done < n) {
        const uint32_t room = fifo_ring_writable(c->file_fifo->ring);
        if (room == 0) return FinishRoute(m, ps);  // the child's buffer is full: wait
        // Straight from the program stream's ring into the room the child's buffer offers.
        const uint32_t k = std::min({n - ps->ps_unit_done, room, w->chunk_size(w)});
        const uint64_t at = au.position + au.PayloadOffset() + skip + ps->ps_unit_done;
        uint8_t* to = w->request(w, k);
        if (to == nullptr || pm->CopyAt(to, static_cast<int32_t>(k), at) != 0 ||
            w->commit(w, k) != k) {
          mux_error(m, "Unable to place %d bytes into stream fifo", static_cast<int>(k));
          return 1;
        }
        vek_block_info b;
        std::memset(&b, 0, sizeof b);
        b.size = static_cast<int32_t>(k);
        // The packet's time belongs to its first byte.
        const bool timed = au.pts >= 0 && ps->ps_unit_done == 0;
        b.pts = timed ? ContinuousTime(m, ps, c, au) : -1;
        b.pts_valid = timed ? 1 : 0;
        c->block_list->push_back(b);
        ps->ps_unit_done += k;
        c->ps_bytes += k;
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
  if (ps->end_state != MuxEndState::kOpen && ps->au_list->empty()) EndChildren(m, ps);
  if (!ps->ps_settled && (ps->input_position >= kProgramStreamSettleBytes || ps->end_state != MuxEndState::kOpen)) {
    ps->ps_settled = 1;
    // The track headers may all be ready already.
    return mux_start_container(m) != 0 ? 1 : 0;
  }
  return 0;
}

}  // namespace

void mux_ps_take_zero(vek_mux_instance* m) {
  mux_for_each_stream(m, [&](vek_stream_instance* c) {
    vek_stream_instance* ps = c->ps_parent;
    if (ps == nullptr || !c->format_ready) return;
    int64_t first = c->ps_timed ? c->ps_last_time : INT64_MAX;
    for (const au_struct& au : *c->au_list) {
      if (au.pts >= 0) first = std::min(first, au.pts);
    }
    if (first == INT64_MAX) return;
    if (!ps->ps_zero_set || first < ps->ps_zero) ps->ps_zero = first;
    ps->ps_zero_set = 1;
  });
}

namespace {

// The line of a label list for track `number`, or else its line without a number (empty
// when neither); the highest track number a line names.
std::string LabelFor(const char* list, uint32_t number, uint32_t* highest) {
  std::string numbered;
  std::string plain;
  bool have_numbered = false;
  const char* p = list;
  while (p != nullptr && *p != '\0') {
    const char* end = std::strchr(p, '\n');
    const std::string line(p, end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p));
    p = end != nullptr ? end + 1 : nullptr;
    size_t digits = 0;
    while (digits < line.size() && digits < 6 && line[digits] >= '0' && line[digits] <= '9') {
      ++digits;
    }
    if (digits > 0 && digits < line.size() && line[digits] == ':') {
      const uint32_t n = static_cast<uint32_t>(std::stoul(line.substr(0, digits)));
      *highest = std::max(*highest, n);
      if (n == number) {
        numbered = line.substr(digits + 1);
        have_numbered = true;
      }
    } else {
      plain = line;
    }
  }
  return have_numbered ? numbered : plain;
}

}  // namespace

int32_t mux_ps_label_tracks(vek_mux_instance* m, bool partial) {
  for (int ti = 0; ti < m->title_count; ++ti) {
    vek_title_instance* t = m->titles[ti];
    if (t == nullptr) continue;
    for (int i = 0; i < t->stream_count; ++i) {
      vek_stream_instance* ps = t->streams[i];
      if (ps == nullptr || !ps->program_stream) continue;
      // Once refused, the lists are reported and the tracks go unlabelled.
      const char* languages = ps->ps_labels_refused ? nullptr : ps->names.texts[0].text;
      const char* names = ps->ps_labels_refused ? nullptr : ps->names.texts[3].text;
      uint32_t number = 0;
      uint32_t highest = 0;
      const struct {
        uint8_t count;
        vek_stream_instance** table;
      } kinds[3] = {{t->video_count, t->video_streams},
                    {t->audio_count, t->audio_streams},
                    {t->subtitle_count, t->subtitle_streams}};
      for (const auto& kind : kinds) {
        for (int j = 0; j < kind.count; ++j) {
          vek_stream_instance* c = kind.table[j];
          if (c->ps_parent != ps || (partial && !c->format_ready)) continue;
          ++number;
          const std::string language = LabelFor(languages, number, &highest);
          const std::string name = LabelFor(names, number, &highest);
          const char* texts[4] = {language.empty() ? nullptr : language.c_str(), nullptr, nullptr,
                                  name.empty() ? nullptr : name.c_str()};
          mux_free_names(m, &c->names);
          if (mux_copy_names(m, c->settings.flags, texts, &c->names) != 0) return 1;
          c->settings.language = c->names.texts[0].text;
          c->settings.track_name = c->names.texts[3].text;
        }
      }
      LabelFor(languages, 0, &highest);
      LabelFor(names, 0, &highest);
      if (highest > number) {
        ps->ps_labels_refused = 1;
        mux_error(m,
                  "%s: a language or name is given for its track %u, but it has %u track%s.",
                  mux_input_label(ps).c_str(), static_cast<unsigned>(highest),
                  static_cast<unsigned>(number), number == 1 ? "" : "s");
        return 1;
      }
    }
  }
  return 0;
}

int32_t mux_ps_end(vek_mux_instance* m, vek_stream_instance* ps) {
  if (mux_ps_route(m, ps) != 0) return 1;
  return mux_pump_inputs(m, nullptr);
}

const MuxProgramStreamHooks kMuxProgramStreamHooks = {&mux_ps_route, &mux_ps_end,
                                                      &mux_ps_take_zero, &mux_ps_label_tracks};
