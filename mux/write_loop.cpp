// Container start and write loop.
#include "mux/write_loop.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/l2_api.h"
#include "framework/query_ids.h"
#include "framework/quor_mem.h"
#include "framework/quor_string.h"
#include "input/manager/parser_front.h"
#include "mux/mux_records.h"
#include "mux/mux_stages.h"
#include "mux/parameter_sets.h"
#include "mux/ps_hooks.h"
#include "spl/base/spl_startcode.h"

namespace {

constexpr uint32_t kFourCCH264 = 0x34363248;  // "H264"
constexpr uint32_t kFourCCHEVC = 0x43564548;  // "HEVC"
constexpr uint32_t kKeyFrame = 0x10;

const char* KindName(int kind) {
  return kind == VEK_KIND_VIDEO ? "video" : kind == VEK_KIND_AUDIO ? "audio" : "subtitle";
}

bool TitleReady(const vek_title_instance* t) {
  // A program stream is no track; its elementary streams, once all are known, are.
  int tracks = t->stream_count;
  for (int i = 0; i < t->stream_count; ++i) {
    const vek_stream_instance* s = t->streams[i];
    if (s == nullptr || !s->program_stream) continue;
    if (!s->ps_settled) return false;
    --tracks;
  }
  if (t->video_count + t->audio_count + t->subtitle_count != tracks) return false;
  for (int i = 0; i < t->video_count; ++i) {
    if (!t->video_streams[i]->format_ready) return false;
  }
  for (int i = 0; i < t->audio_count; ++i) {
    if (!t->audio_streams[i]->format_ready) return false;
  }
  for (int i = 0; i < t->subtitle_count; ++i) {
    if (!t->subtitle_streams[i]->format_ready) return false;
  }
  return true;
}

uint8_t* KindCount(vek_mux_instance* m, int kind) {
  return kind == VEK_KIND_VIDEO   ? &m->video_count
         : kind == VEK_KIND_AUDIO ? &m->audio_count
                                  : &m->subtitle_count;
}

// Adds one table of a title's streams as tracks of the current title; with `partial`, only
// the streams whose track header is ready, the others being reported as left out. The title
// records where its tracks of the kind begin in the instance's table and how many it has.
int32_t AddTracks(vek_mux_instance* m, vek_title_instance* t, int kind, uint8_t count,
                  vek_stream_instance** table, bool partial) {
  t->track_base[kind] = *KindCount(m, kind);
  t->track_count[kind] = 0;
  int number = 0;
  for (int j = 0; j < count; ++j) {
    vek_stream_instance* s = table[j];
    if (partial && !s->format_ready) continue;
    if (mux_add_stream_to_container(m, s, kind, number) != 0) return 1;
    if (mux_add_kind_stream(m, kind, s) != 0) return 1;
    s->block_counter = 0;
    ++number;
    t->track_count[kind] = static_cast<uint8_t>(number);
  }
  return 0;
}

// The first title from index `from` on that has tracks; -1 when none.
int NextTitle(const vek_mux_instance* m, int from) {
  for (int i = from < 0 ? 0 : from; i < m->title_count; ++i) {
    const vek_title_instance* t = m->titles[i];
    if (t == nullptr) continue;
    const int tracks = t->track_count[VEK_KIND_VIDEO] + t->track_count[VEK_KIND_AUDIO] +
                       t->track_count[VEK_KIND_SUBTITLE];
    if (tracks > 0) return i;
  }
  return -1;
}

void SetToolVersion(vek_mux_instance* m) {
  char* text = static_cast<char*>(QuorMemAlloc(1024, m->mem_context));
  if (text == nullptr) return;
  QuorStrFormat(text, 1024, "QuorMKVMux %d.%d.%d.%04d", 4, 0, 10, 2513);
  L1QueryValue v{};
  v.valueType = 10;
  v.size = static_cast<uint32_t>(std::strlen(text));
  v.value.ptr = text;
  L2SetInfo(m->container, VEK_QID_SET_TOOL_VERSION, &v, 0, 0);
  QuorMemFree(text, m->mem_context);
}

// The stream of the title being written that the container names by kind and number, and its
// place in the instance's table of that kind.
vek_stream_instance* TableEntry(vek_mux_instance* m, int kind, int number, int* index) {
  if (kind != VEK_KIND_VIDEO && kind != VEK_KIND_AUDIO && kind != VEK_KIND_SUBTITLE) {
    return nullptr;
  }
  const int w = m->writing_title;
  if (w < 0 || w >= m->title_count || m->titles[w] == nullptr) return nullptr;
  const vek_title_instance* t = m->titles[w];
  if (number < 0 || number >= t->track_count[kind]) return nullptr;
  const int i = t->track_base[kind] + number;
  if (i >= *KindCount(m, kind)) return nullptr;
  *index = i;
  vek_stream_instance** table = kind == VEK_KIND_VIDEO   ? m->video_streams
                                : kind == VEK_KIND_AUDIO ? m->audio_streams
                                                         : m->subtitle_streams;
  return table[i];
}

// A block made of one or two access units of one stream: the unit at the front of the
// stream's list, read there and taken off it once written (`front`), or units copied off it.
struct Formed {
  au_struct aus[2];
  const au_struct* units = nullptr;
  int count = 0;
  bool front = false;
  L1Block block{};
};

// Forms the next block of the stream from its access-unit list; false when none can be formed
// now.
bool FormBlock(vek_stream_instance* s, int kind, Formed* f) {
  MuxAuList& list = *s->au_list;
  if (list.empty()) return false;
  L1Block& b = f->block;
  std::memset(&b, 0, sizeof b);
  if (kind != VEK_KIND_VIDEO || !s->avi_video) {
    const au_struct& au = list.front();
    f->units = &au;
    f->front = true;
    f->count = 1;
    double duration;
    if (kind == VEK_KIND_VIDEO) {
      b.flags = au.picture_type == 1 ? kKeyFrame : 0;
      duration = static_cast<double>(au.duration) > s->frame_duration / 2
                     ? static_cast<double>(au.duration)
                     : au.RepeatFieldDuration(s->frame_duration);
    } else {
      duration = au.duration > 0 ? static_cast<double>(au.duration) : s->frame_duration;
    }
    b.size = b.bufferSize = au.size;
    const int64_t time = mux_output_time(s, au.pts);
    b.time = mux_ticks_to_100ns(static_cast<double>(time));
    b.duration = mux_ticks_to_100ns(duration);
    s->last_time = time;
  } else {
    // AVI video: one access unit per chunk in decode order, timed by the video clock. A P
    // picture packed with the B picture after it would take one frame period for two
    // pictures: the decoders show one of them and the track comes out short.
    const au_struct first = list.front();
    const int take = 1;
    uint64_t size = 0;
    for (int i = 0; i < take; ++i) {
      f->aus[i] = list.front();
      list.pop_front();
      size += f->aus[i].size;
    }
    f->units = f->aus;
    f->front = false;
    f->count = take;
    b.size = b.bufferSize = static_cast<uint32_t>(size);
    b.flags = first.picture_type == 1 ? kKeyFrame : 0;
    // A picture shown after every one before it (not a B picture) is where a writer that must
    // stop early can end the file with nothing missing from what it shows.
    const bool shownAfter = first.pts >= 0 ? first.pts >= s->avi_shown_end
                                           : first.picture_type == 1 || first.picture_type == 2;
    if (shownAfter) b.flags |= L1_BLOCK_FLAG_CUT_BEFORE;
    if (first.pts >= s->avi_shown_end) s->avi_shown_end = first.pts + 1;
    b.time = mux_ticks_to_100ns(s->video_clock);
    b.duration = mux_ticks_to_100ns(s->frame_duration);
    s->last_time = static_cast<int64_t>(s->video_clock);
    s->video_clock += s->frame_duration;
  }
  b.extraKind = static_cast<uint32_t>(kind);
  return true;
}

// Writes `n` bytes in big-endian order.
inline void PutLength(uint8_t* p, uint32_t n) {
  p[0] = static_cast<uint8_t>(n >> 24);
  p[1] = static_cast<uint8_t>(n >> 16);
  p[2] = static_cast<uint8_t>(n >> 8);
  p[3] = static_cast<uint8_t>(n);
}

// The start code whose 00 00 01 lies `off` bytes after `from`: its position and length (4 when
// a zero byte at or after `from` precedes its 00 00 01).
inline void PlaceStartCode(const uint8_t* data, uint32_t from, uint32_t off, uint32_t* at,
                           uint32_t* length) {
  const uint32_t pos = from + off;
  const bool four = off > 0 && data[pos - 1] == 0;
  *at = four ? pos - 1 : pos;
  *length = four ? 4 : 3;
}

// The first start code at or after `from`: its position and length (4 when a zero byte at or
// after `from` precedes its 00 00 01); false when none.
bool FindStartCode(const uint8_t* data, uint32_t size, uint32_t from, uint32_t* at,
                   uint32_t* length) {
  if (from >= size) return false;
  const size_t off = SPL::FindStartCode(data + from, size - from);
  if (off >= size - from) return false;
  PlaceStartCode(data, from, static_cast<uint32_t>(off), at, length);
  return true;
}

// Copies p[0, n) to dst until the first 00 00 01 that lies wholly inside p[0, n), and returns
// its offset (n when there is none): at least the min(offset, room) bytes before it are copied,
// and nothing at or past dst + room is written. One pass reads each byte once for both the
// search and the copy, 64 bytes a step where a step and the two bytes after it lie inside.
size_t CopyToStartCode(const uint8_t* p, size_t n, uint8_t* dst, size_t room) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  while (i + 66 <= n && i + 64 <= room) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
    const __m128i za = _mm_cmpeq_epi8(a, zero);
    const __m128i zb = _mm_cmpeq_epi8(b, zero);
    const __m128i zc = _mm_cmpeq_epi8(c, zero);
    const __m128i zd = _mm_cmpeq_epi8(d, zero);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(za, zb), _mm_or_si128(zc, zd))) != 0) {
      uint64_t zeros = static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(za))) |
                       static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(zb))) << 16 |
                       static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(zc))) << 32 |
                       static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(zd))) << 48;
      // Each zero byte of the step, in order, may begin a code; its two successors are inside.
      while (zeros != 0) {
        const size_t at = i + static_cast<size_t>(__builtin_ctzll(zeros));
        if (p[at + 1] == 0 && p[at + 2] == 1) return at;
        zeros &= zeros - 1;
      }
    }
    i += 64;
  }
#endif
  // No code begins before i: the rest is searched, then what lies before the code is copied.
  const size_t off = i + SPL::FindStartCode(p + i, n - i);
  const size_t end = off < room ? off : room;
  if (end > i) std::memcpy(dst + i, p + i, end - i);
  return off;
}

// Which parameter sets a conversion leaves out: with `config`, only those the decoder
// configuration record holds, until the first one it does not hold (counted in `changed`);
// without, every one.
struct SetFilter {
  bool drop = false;
  bool hevc = false;
  const uint8_t* config = nullptr;
  uint32_t config_size = 0;
  uint32_t changed = 0;
};

bool Convert(const uint8_t* data, uint32_t size, SetFilter* filter, uint8_t* out, uint64_t capacity,
             uint32_t* out_length) {
  *out_length = 0;
  uint64_t written = 0;
  uint32_t at = 0;
  uint32_t code = 0;
  if (size == 0 || !FindStartCode(data, size, 0, &at, &code)) return true;
  for (;;) {
    const uint32_t begin = at + code;
    uint32_t next = size;
    uint32_t next_code = 0;
    // The unit's bytes are copied to where they go while its end is searched for (a unit that
    // is then left out, or does not fit, is not counted).
    const uint64_t room = capacity > written + 4 ? capacity - written - 4 : 0;
    bool more = false;
    if (begin < size) {
      const uint32_t off = static_cast<uint32_t>(
          CopyToStartCode(data + begin, size - begin, room != 0 ? out + written + 4 : nullptr,
                          room > size ? size : room));
      if (off < size - begin) {
        PlaceStartCode(data, begin, off, &next, &next_code);
        more = true;
      }
    }
    const uint32_t n = next - begin;
    bool drop = false;
    if (filter != nullptr && mux_is_parameter_set(data + begin, n, filter->hevc)) {
      if (filter->config == nullptr ||
          mux_config_holds(filter->config, filter->config_size, filter->hevc, data + begin, n)) {
        drop = filter->drop;
      } else {
        ++filter->changed;
        filter->drop = false;  // from a change on, every parameter set stays in band
      }
    }
    if (!drop) {
      if (written + 4 + n > capacity) return false;
      PutLength(out + written, n);
      written += 4 + uint64_t{n};
    }
    if (!more) break;
    at = next;
    code = next_code;
  }
  *out_length = static_cast<uint32_t>(written);
  return true;
}

// True when the stream's AVC decoder configuration carries both a sequence and a picture
// parameter set; the blocks then go without theirs. Otherwise they keep them in band, or no
// decoder could read the track.
bool ConfigHasParameterSets(const vek_stream_instance* s) {
  const uint8_t* c = s->decoder_config;
  const uint32_t n = s->decoder_config_size;
  if (n < 11 || c[0] != 1) return false;
  const uint32_t sps = uint32_t{c[6]} << 8 | c[7];
  if (sps == 0 || 8 + sps + 3 > n) return false;
  const uint32_t pps = uint32_t{c[9 + sps]} << 8 | c[10 + sps];
  return pps != 0 && 11 + sps + pps <= n;
}

// Makes the instance's block buffer hold at least `size` bytes. 0, or 1 (reported).
int32_t EnsureBuffer(vek_mux_instance* m, uint64_t size) {
  if (m->block_buffer != nullptr && m->block_buffer_size >= size) return 0;
  mux_free(m, m->block_buffer);
  m->block_buffer = nullptr;
  m->block_buffer_size = 0;
  if (size > UINT32_MAX) {
    mux_error(m, "Unable to allocate %d bytes for a block buffer.", -1);
    return 1;
  }
  m->block_buffer = static_cast<uint8_t*>(mux_alloc(m, static_cast<uint32_t>(size)));
  if (m->block_buffer == nullptr) {
    mux_error(m, "Unable to allocate %d bytes for a block buffer.", static_cast<int>(size));
    return 1;
  }
  m->block_buffer_size = static_cast<uint32_t>(size);
  return 0;
}

}  // namespace

int64_t mux_ticks_to_100ns(double t) {
  const double v = t / 2.7;
  // Not a number, or beyond 64 bits (never from times in range): a time the container refuses.
  if (!(v > -9.2e18 && v < 9.2e18)) return INT64_MAX;
  return static_cast<int64_t>(v);
}

uint64_t mux_length_output_bound(uint32_t size) {
  return uint64_t{size} + size / 3 + 8;
}

bool mux_h264_annexb_to_length(const uint8_t* data, uint32_t size, bool keep_parameter_sets,
                               uint8_t* out, uint64_t capacity, uint32_t* out_length) {
  SetFilter all;
  all.drop = !keep_parameter_sets;
  return Convert(data, size, &all, out, capacity, out_length);
}

bool mux_annexb_to_length(const uint8_t* data, uint32_t size, uint8_t* out, uint64_t capacity,
                          uint32_t* out_length) {
  return Convert(data, size, nullptr, out, capacity, out_length);
}

namespace {

// Makes the title at index i of the instance the container's current title.
int32_t SelectTitle(vek_mux_instance* m, int i) {
  m->queue_title = nullptr;
  const QuorError e = L2SetTitle(m->container, static_cast<int>(m->titles[i]->title_number));
  if (e != QUOR_OK) {
    mux_error(m, "Could not select title %d, error %d.", i, static_cast<int>(e));
    return 1;
  }
  return 0;
}

int32_t Start(vek_mux_instance* m, bool partial) {
  if (m->started || m->container == nullptr) return 0;
  if (!partial) {
    for (int t = 0; t < m->title_count; ++t) {
      if (m->titles[t] != nullptr && !TitleReady(m->titles[t])) return 0;
    }
  } else {
    mux_for_each_stream(m, [m](vek_stream_instance* s) {
      if (s->format_ready || s->program_stream || s->unidentified_reported) return;
      if (!s->init_received) {
        mux_report_unidentified(m, s);
      } else {
        const std::string text =
            mux_input_label(s) + " is left out of the output: its track header could not be built.";
        mux_error(m, "%s", text.c_str());
      }
    });
  }
  if (m->ps_hooks != nullptr && m->ps_hooks->label_tracks(m, partial) != 0) return 1;
  m->video_count = m->audio_count = m->subtitle_count = 0;
  SetToolVersion(m);
  for (int i = 0; i < m->title_count; ++i) {
    vek_title_instance* t = m->titles[i];
    if (t == nullptr) continue;
    QuorError e = L2AddTitle(m->container);
    if (e != QUOR_OK) {
      mux_error(m, "Could not add title %d, error %d.", i, static_cast<int>(e));
      return 1;
    }
    e = L2SetTitle(m->container, static_cast<int>(t->title_number));
    if (e != QUOR_OK) {
      mux_error(m, "Could not select title %d, error %d.", i, static_cast<int>(e));
      return 1;
    }
    if (AddTracks(m, t, VEK_KIND_VIDEO, t->video_count, t->video_streams, partial) != 0 ||
        AddTracks(m, t, VEK_KIND_AUDIO, t->audio_count, t->audio_streams, partial) != 0 ||
        AddTracks(m, t, VEK_KIND_SUBTITLE, t->subtitle_count, t->subtitle_streams, partial) != 0) {
      return 1;
    }
  }
  if (m->video_count > 0) m->video_streams[m->video_count - 1]->final_video = 1;
  if (m->ps_hooks != nullptr) m->ps_hooks->take_zero(m);
  if (m->video_count + m->audio_count + m->subtitle_count == 0) {
    // Nothing to interleave: the title is finished as it stands.
    m->started = 1;
    return 0;
  }
  // The titles are written one after the other, each to its end: the first with tracks first.
  m->writing_title = NextTitle(m, 0);
  if (SelectTitle(m, m->writing_title) != 0) return 1;
  QuorError e = L2InitContainer(m->container);
  if (e != QUOR_OK) {
    mux_code_error(m, "Could not initialize the container", e);
    return 1;
  }
  e = L2InitTitle(m->container);
  m->queue_title = nullptr;
  if (e != QUOR_OK) {
    mux_code_error(m, "Could not initialize the title", e);
    return 1;
  }
  for (int i = 0; i < m->title_count; ++i) {
    if (mux_send_chapters(m, i) != 0) return 1;
  }
  // Sending chapters selects their titles.
  if (SelectTitle(m, m->writing_title) != 0) return 1;
  m->started = 1;
  return 0;
}

// Finishes the title written so far and starts the next title with tracks.
int32_t NextTitleStart(vek_mux_instance* m, int next) {
  mux_warn_chapters_past_end(m, m->writing_title);
  errno = 0;
  const QuorError finished = L2FinishTitle(m->container);
  m->queue_title = nullptr;
  if (finished != QUOR_OK) {
    mux_output_error(m, "Could not finish title", finished);
    return 1;
  }
  m->writing_title = next;
  if (SelectTitle(m, next) != 0) return 1;
  const QuorError e = L2InitTitle(m->container);
  m->queue_title = nullptr;
  if (e != QUOR_OK) {
    mux_code_error(m, "Could not initialize the title", e);
    return 1;
  }
  return 0;
}

// Room for a block's bytes at the end of the container's queue for the stream, so that they are
// written there once instead of being copied in later; null when the queue offers none.
inline uint8_t* QueueRoom(vek_mux_instance* m, int kind, int number, uint64_t capacity) {
  if (capacity == 0 || capacity > UINT32_MAX) return nullptr;
  if (m->queue_title == nullptr) {
    L1QueryValue v{};
    if (L2GetInfo(m->container, VEK_QID_INTERLEAVER_HANDLE, &v, 0) != QUOR_OK) return nullptr;
    m->queue_title = static_cast<L2Title*>(v.value.ptr);
    if (m->queue_title == nullptr) return nullptr;
  }
  return L2InterleaverBlockRoom(m->queue_title, kind, number, static_cast<uint32_t>(capacity));
}

// Rewrites the unit at `unit` (in the ring, or copied into the block buffer behind `out_room`
// bytes) into the form the container carries and submits it: the bytes land in the container's
// queue, or in the block buffer when the queue offers no room. 0, or 1 after a reported failure.
int32_t WriteUnit(vek_stream_instance* s, L1Block* block, int number, const au_struct* aus,
                  int count, const uint8_t* unit, bool copied, uint64_t out_room) {
  vek_mux_instance* m = s->mux;
  // A placeholder that holds no frame leaves the ring but is not written.
  if (count == 1 && (aus[0].flags & AU_FLAG_PLACEHOLDER) != 0) return 0;
  const uint8_t* in = unit;
  uint32_t size = block->size;
  if (count == 1 && (aus[0].header_length != 0 || aus[0].payload_size != 0)) {
    // Only the coded frame is written, not the tag or junk read with it.
    in += aus[0].PayloadOffset();
    size = aus[0].PayloadSize();
    if (size == 0) return 0;
  }
  const int kind = static_cast<int>(block->extraKind);
  const bool h264 = s->rewrite_payload && s->video_format.compressionFourCC == kFourCCH264;
  const bool hevc = s->rewrite_payload && s->video_format.compressionFourCC == kFourCCHEVC;
  if (h264 || hevc) {
    uint8_t* out = QueueRoom(m, kind, number, out_room);
    if (out == nullptr) {
      if (!copied && EnsureBuffer(m, out_room) != 0) return 1;
      out = m->block_buffer;
    }
    // Parameter sets that the track header holds go out of the H.264 blocks; any other stays
    // in band (a joined stream changes them), and the first such is reported.
    SetFilter sets;
    sets.drop = h264 && (s->settings.flags & VEK_STREAM_FLAG_KEEP_PARAMETER_SETS) == 0 &&
                ConfigHasParameterSets(s) && !s->new_parameter_sets_reported;
    sets.hevc = hevc;
    sets.config = s->decoder_config;
    sets.config_size = s->decoder_config_size;
    uint32_t length = 0;
    const bool ok = Convert(in, size, &sets, out, out_room, &length);
    if (sets.changed != 0 && !s->new_parameter_sets_reported) {
      s->new_parameter_sets_reported = 1;
      mux_warning(m,
                  "Video stream %d changes its parameter sets at block %u: they differ from the "
                  "track header's and stay in the blocks from there on.",
                  number, static_cast<unsigned>(s->block_counter));
    }
    if (!ok) {
      mux_error(m, "Unable to allocate %d bytes for a block buffer.", static_cast<int>(out_room));
      return 1;
    }
    block->data = out;
    block->size = length;
    block->bufferSize = static_cast<uint32_t>(out_room);
  } else {
    // A frame goes without the header its consumer marked (ADTS).
    const uint32_t header = count == 1 ? aus[0].frame_header_length : 0;
    if (header != 0) {
      if (size <= header) return 0;  // a frame with no payload is not written
      in += header;
      size -= header;
    }
    // Without room in the queue the unit goes from where it lies: the container copies what it
    // keeps before the ring lets the bytes go.
    uint8_t* out = QueueRoom(m, kind, number, size);
    if (out != nullptr) {
      std::memcpy(out, in, size);
      in = out;
    }
    block->data = const_cast<uint8_t*>(in);
    block->size = block->bufferSize = size;
  }
  const QuorError e = L2WriteNextBlock(m->container, kind, number, block);
  if (e != 0 && e != 1) {
    mux_code_error(m, "Could not submit a block", e);
    return 1;
  }
  ++s->block_counter;
  ++m->blocks_added;
  return 0;
}

}  // namespace

int32_t mux_start_container(vek_mux_instance* m) {
  return Start(m, false);
}

int32_t mux_start_available(vek_mux_instance* m) {
  return Start(m, true);
}

int32_t mux_write_au(vek_stream_instance* s, L1Block* block, int number, const au_struct* aus,
                     int count) {
  vek_mux_instance* m = s->mux;
  CParserFront* pm = s->parser_manager;
  const uint32_t size = block->size;
  // A unit's size and position, whoever announced them, must be bytes really held for the
  // stream, in order from where its held bytes begin, before anything is allocated or read.
  const uint64_t base = pm->GetBasePosition();
  uint64_t held = 0;
  for (int i = 0; i < count; ++i) {
    if (aus[i].position != base + held) {
      mux_error(m, "Access unit at byte %llu of stream %d is not where its bytes are held (%llu).",
                static_cast<unsigned long long>(aus[i].position), number,
                static_cast<unsigned long long>(base + held));
      return 1;
    }
    held += aus[i].size;
  }
  if (held != size || held > pm->GetUsed()) {
    mux_error(m, "Access unit of %llu bytes of stream %d does not fit the %u bytes held for it.",
              static_cast<unsigned long long>(held), number, static_cast<unsigned>(pm->GetUsed()));
    return 1;
  }
  if (size == 0) {
    mux_error(m, "Read block request failed");
    return 1;
  }
  const bool h264 = s->rewrite_payload && s->video_format.compressionFourCC == kFourCCH264;
  const bool hevc = s->rewrite_payload && s->video_format.compressionFourCC == kFourCCHEVC;
  // A rewritten block may grow by this much; a unit copied out of the ring goes behind it.
  const uint64_t out_room = (h264 || hevc) ? mux_length_output_bound(size) : 0;
  // The unit is read where it lies in the ring, and released from it, under one hold of the
  // ring's lock. Only one that runs across the ring's end is first copied out in one piece,
  // into the block buffer.
  int32_t r = 0;
  if (pm->ConsumeAUDataWith(size, [&](const uint8_t* unit) {
        r = WriteUnit(s, block, number, aus, count, unit, false, out_room);
      }) == 0) {
    return r;
  }
  if (EnsureBuffer(m, out_room + size) != 0) return 1;
  uint8_t* in = m->block_buffer + out_room;
  uint64_t offset = 0;
  for (int i = 0; i < count; ++i) {
    if (pm->ReadAUData(in + offset, aus[i].size, aus[i].position) != 0) {
      mux_error(m, i == 0 ? "Read block request failed" : "Second block request failed");
      return 1;
    }
    offset += aus[i].size;
  }
  return WriteUnit(s, block, number, aus, count, in, true, out_room);
}

MuxWriteStep mux_write_step(vek_mux_instance* m) {
  if (!m->started) return MuxWriteStep::kWaiting;
  m->wanted_kind = VEK_KIND_NONE;
  // Rounds in which nothing was submitted or ended: a container that keeps naming a stream it
  // can take nothing from, and writes nothing either, is left to wait for the next call.
  int idle = 0;
  Formed f;  // filled afresh for each block
  for (;; ++idle) {
    if (idle > 100000) return MuxWriteStep::kWaiting;
    int kind = 0;
    int number = -1;
    const QuorError next = L2GetNextStream(m->container, &kind, &number);
    if (next < 0) return MuxWriteStep::kWaiting;
    if (kind == VEK_KIND_VIDEO || kind == VEK_KIND_AUDIO || kind == VEK_KIND_SUBTITLE) {
      int index = 0;
      vek_stream_instance* s = TableEntry(m, kind, number, &index);
      if (s == nullptr) {
        mux_error(m, "Invalid %s stream number %d.", KindName(kind), number);
        return MuxWriteStep::kFailed;
      }
      if (s->end_state != MuxEndState::kContainerEnded && FormBlock(s, kind, &f)) {
        s->text_taken_in = 0;
        const int32_t written = mux_write_au(s, &f.block, number, f.units, f.count);
        if (f.front) s->au_list->pop_front();
        if (written != 0) return MuxWriteStep::kFailed;
        idle = 0;
      } else if (s->end_state == MuxEndState::kOpen) {
        m->wanted_kind = kind;
        m->wanted_stream = index;
        return MuxWriteStep::kWaiting;
      } else if (s->end_state == MuxEndState::kInputEnded) {
        // A text stream's cues that waited for room (SSA/ASS events held in time order, cue
        // blocks queued for its buffer) go in now that its blocks are written; the stream ends
        // on the container once taking them in gave no access unit.
        if (s->text_path && !s->text_taken_in) {
          m->text_ended = s;
          return MuxWriteStep::kTextEnded;
        }
        s->text_taken_in = 0;
        errno = 0;  // ending a stream writes what it still holds
        const QuorError e = L2EndStream(m->container, kind, number);
        if (e != QUOR_OK) {
          char what[64];
          std::snprintf(what, sizeof what, "Could not end %s stream", KindName(kind));
          mux_output_error(m, what, e);
          return MuxWriteStep::kFailed;
        }
        s->end_state = MuxEndState::kContainerEnded;
        idle = 0;
        continue;
      }
    }
    errno = 0;  // a failed write reports the reason it leaves here
    const QuorError w = L2WriteQueuedBlock(m->container);
    // The title is complete: every stream has ended on the container and all it was given is
    // written. The next title follows; after the last, everything is written.
    if (w == QUOR_ERR_EOF) {
      const int next = NextTitle(m, m->writing_title + 1);
      if (next < 0) return MuxWriteStep::kDone;
      if (NextTitleStart(m, next) != 0) return MuxWriteStep::kFailed;
      idle = 0;
      continue;
    }
    if (w < 0) {
      mux_output_error(m, "Could not write a block", static_cast<int>(w));
      return MuxWriteStep::kFailed;
    }
    // Only an AVI 1.0 output has a size to watch (asked once per block).
    if (m->container_type == L1_MODULE_AVI1_WRITE) mux_avi1_size_check(m);
  }
}
