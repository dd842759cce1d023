// Input intake: the handler of the messages that announce and describe input bytes, the block
// queue and the pump into the parser managers.
#include "mux/intake.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "input/manager/parser_front.h"
#include "input/manager/pes_demux.h"
#include "input/stream_types.h"
#include "mux/event_subscriber.h"
#include "mux/mux_pump.h"
#include "mux/mux_records.h"
#include "mux/mux_stages.h"
#include "mux/ps_hooks.h"

namespace {

constexpr uint32_t kFailed = AUXINFO_FAILED;
// The room a file read asks its ring to make before it reads.
constexpr uint32_t kFileReadMinimum = 4096;
// A stream's ring starts small: file mode reads a stream only as the output takes it, and a
// host's pieces are taken only as its ring has room, so the pages a ring touches stay few and
// in cache, however many streams there are (with two dozen audio tracks, rings of a whole
// 256 KiB read each cost a tenth of the run in page faults and cache misses). It holds one
// 64 KiB read; while its codec is not identified it grows to its kind's size before detection
// gives up and before the output starts, a video ring grows as it would otherwise, and any
// ring grows for a unit larger than itself.
constexpr uint32_t kStartRingSize = (1u << 16) + (1u << 12);
// A program stream's ring holds the packets that wait for room in its elementary streams'.
constexpr uint32_t kStartProgramRingSize = 0x100000;
// Video reads whole pieces: once identified, its ring holds at least four of them.
constexpr uint32_t kFileVideoRingSize = 0x100000;

uint32_t FourCC(const char* t) {
  return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[3])) << 24;
}

bool InRange(int64_t t, int64_t limit) {
  return t >= -limit && t <= limit;
}

// Only for times within VEK_MUX_MAX_TIME_100NS.
int64_t To27MHz(int64_t t100ns) {
  return static_cast<int64_t>(static_cast<double>(t100ns) * 2.7);
}

int32_t StreamNumber(const vek_stream_instance* s) {
  return mux_input_number(s);
}

// Builds the block of a queueing message; false for a message that queues nothing.
void TakeOverrideStart(vek_stream_instance* s, vek_block_info* b) {
  if (s->override_start > 0) {
    b->pts = s->override_start;
    s->override_start = 0;
  }
}

bool TakeOverrideStop(vek_stream_instance* s, vek_block_info* b) {
  if (s->override_stop > 0) {
    b->stop = s->override_stop;
    s->override_stop = 0;
    return true;
  }
  return false;
}

// Whether a subtitle block goes the text path; the first such block decides for good.
bool TextPath(vek_stream_instance* s, const vek_block_info& b) {
  if (!s->text_path_decided) {
    s->text_path_decided = 1;
    s->text_path = (!b.pts_valid || s->settings.head.stream_type == 0) ? 1 : 0;
  }
  return s->text_path != 0;
}

// A time the container cannot represent ends the run with a message.
bool TimesInRange(vek_mux_instance* m, vek_stream_instance* s, const vek_block_info& b) {
  const int64_t times[3] = {b.pts_valid ? b.pts : 0, b.stop, b.dts_valid ? b.dts : 0};
  for (int64_t t : times) {
    if (InRange(t, VEK_MUX_MAX_TICKS)) continue;
    mux_error(m,
              "%s has a time out of range (%lld ticks of 27 MHz): the output takes "
              "times up to %lld (about 36 years).",
              mux_input_label(s).c_str(), static_cast<long long>(t),
              static_cast<long long>(VEK_MUX_MAX_TICKS));
    return false;
  }
  return true;
}

uint32_t Queue(vek_mux_instance* m, vek_stream_instance* s, const vek_block_info& b,
               bool subtitle_message) {
  if (!TimesInRange(m, s, b)) {
    m->failed = 1;
    return kFailed;
  }
  int32_t r;
  if ((subtitle_message || s->is_subtitle) && TextPath(s, b)) {
    r = mux_queue_subtitle_block(m, s, &b, mux_pump_inputs);
  } else {
    r = mux_queue_block(m, s, &b);
  }
  if (r != 0) {
    m->failed = 1;
    return kFailed;
  }
  return 0;
}

bool AllInputsEnded(const vek_mux_instance* m) {
  return !mux_any_stream(
      m, [](const vek_stream_instance* s) { return s->end_state == MuxEndState::kOpen; });
}

// After the last input has ended without every stream becoming ready, the output holds the
// streams that did (lock held).
void StartWhenAllEnded(vek_mux_instance* m) {
  if (!m->started && AllInputsEnded(m) && mux_start_available(m) != 0) m->failed = 1;
}

// The detection hint of a stream, from its flags.
uint32_t DetectHint(const vek_stream_instance* s);

int32_t RouteProgramStream(vek_mux_instance* m, vek_stream_instance* ps);

// The end of a stream's input for its parser: a stream not identified yet gets a last try
// with every byte it received (tries wait for the bytes to grow by half, so the last ones may
// have had none, and a video-locked PCM stream may have waited for its title's video rate
// beyond its last block); the parser publishes the rest.
void EndParser(vek_mux_instance* m, vek_stream_instance* s) {
  if (!s->init_received && !m->failed && s->settings.head.input_format != 1) {
    if (mux_pcm_prepare(s) != 0 || mux_refuse_container(m, s)) {
      m->failed = 1;
    } else {
      s->parser_manager->Initialize(DetectHint(s));
    }
  }
  if (!s->init_received && s->settings.head.input_format != 1) mux_keep_unidentified_reason(s);
  s->parser_manager->EndOfStream();
}

void EndOfInput(vek_mux_instance* m, vek_stream_instance* s) {
  s->end_state = MuxEndState::kInputEnded;
  if (s->text_path) mux_text_finish(m, s, mux_pump_inputs);
  if (s->parser_manager != nullptr) EndParser(m, s);
  MuxLock lock(m);
  if (m->failed) return;
  if (s->program_stream && RouteProgramStream(m, s) != 0) {
    m->failed = 1;
    return;
  }
  if (mux_settle_stream(m, s) != 0) {
    m->failed = 1;
    return;
  }
  StartWhenAllEnded(m);
  if (mux_pump_write(m) == 1) m->failed = 1;
}

void VideoFormat(vek_stream_instance* s, const uint8_t* p) {
  vek_aux_video_format f;
  std::memcpy(&f, p, sizeof f);
  L1VideoFormat& v = s->video_format;
  v.recordType = f.record_type;
  v.rate = f.rate;
  v.scale = f.scale;
  v.width = f.width;
  v.height = f.height;
  v.bitsPerPixel = f.bit_depth;
  v.handlerFourCC = f.handler;
  v.compressionFourCC = f.compression;
  v.imageSize = f.image_size;
  v.interlaced = f.interlaced;
  v.displayWidth = f.display_width;
  v.displayHeight = f.display_height;
  static const char* const kMpeg4[] = {"QUO4", "QUO3", "KW50", "XVID", "QUOR", "xvid"};
  for (const char* code : kMpeg4) {
    if (f.compression == FourCC(code)) s->init.stream_type = VEK_STREAM_TYPE_MPEG4_VIDEO;
  }
  // The track-header builder chooses the code for these.
  if (f.compression == FourCC("H264") || f.compression == FourCC("HEVC")) {
    v.compressionFourCC = 0;
  }
}

// An access-unit message (a byte count and a presentation time, negative when unknown) into
// `b`; false when the payload is not exactly one `Info`.
template <class Info>
bool TakeUnitInfo(const uint8_t* p, uint32_t size, vek_block_info* b) {
  if (size != sizeof(Info)) return false;
  Info a;
  std::memcpy(&a, p, sizeof a);
  b->size = static_cast<int32_t>(a.count);
  b->pts = a.pts < 0 ? -1 : a.pts;
  b->pts_valid = a.pts < 0 ? 0 : 1;
  return true;
}

uint32_t Handle(vek_stream_instance* s, uint32_t id, void* data, uint32_t size) {
  vek_mux_instance* m = s->mux;
  if (m->failed) return kFailed;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (id == AUXINFO_END_OF_STREAM) {
    // Blocks still waiting for room go into the parser before its last unit is flushed.
    if (!s->block_list->empty()) {
      MuxLock lock(m);
      if (mux_pump_inputs(m, s) != 0) {
        m->failed = 1;
        return kFailed;
      }
    }
    if (!s->block_list->empty()) {
      s->end_pending = 1;
      return 0;
    }
    EndOfInput(m, s);
    return 0;
  }
  if (id == AUXINFO_IDENTIFY) {
    // Only a payload that can hold the 32-bit word is filled.
    if (data != nullptr && size >= sizeof(uint32_t)) {
      const uint32_t value = VEK_IDENTIFY_VALUE;
      std::memcpy(data, &value, sizeof value);
    }
    return 0;
  }
  if (p == nullptr) return 0;
  vek_block_info b;
  std::memset(&b, 0, sizeof b);
  switch (id) {
    case AUXINFO_SEQUENCE_HEADER: {
      if (size != sizeof(vek_aux_sequence_header)) return 0;
      vek_aux_sequence_header h;
      std::memcpy(&h, p, sizeof h);
      if (h.frame_rate_code != 0) s->frame_rate_code = static_cast<int32_t>(h.frame_rate_code);
      return 0;
    }
    case AUXINFO_VIDEO_AU_INFO: {
      if (!TakeUnitInfo<vek_aux_video_au_info>(p, size, &b)) return 0;
      TakeOverrideStart(s, &b);
      TakeOverrideStop(s, &b);
      return Queue(m, s, b, false);
    }
    case AUXINFO_AUDIO_AU_INFO:
    case AUXINFO_SUBTITLE_AU_INFO: {
      if (!TakeUnitInfo<vek_aux_audio_au_info>(p, size, &b)) return 0;
      if (id == AUXINFO_AUDIO_AU_INFO) return Queue(m, s, b, false);
      TakeOverrideStart(s, &b);
      TakeOverrideStop(s, &b);
      b.position = s->input_position;
      return Queue(m, s, b, true);
    }
    case AUXINFO_TIMESTAMP_OVERRIDE: {
      if (size != sizeof(vek_aux_timestamp_override)) return 0;
      vek_aux_timestamp_override o;
      std::memcpy(&o, p, sizeof o);
      const int64_t limit = o.units != 0 ? VEK_MUX_MAX_TICKS : VEK_MUX_MAX_TIME_100NS;
      if (!InRange(o.start, limit) || !InRange(o.stop, limit)) {
        mux_error(m, "%s has a time override out of range (%lld to %lld %s).",
                  mux_input_label(s).c_str(), static_cast<long long>(o.start),
                  static_cast<long long>(o.stop),
                  o.units != 0 ? "ticks of 27 MHz" : "x 100 ns");
        m->failed = 1;
        return kFailed;
      }
      s->override_start = o.units != 0 ? o.start : To27MHz(o.start);
      s->override_stop = o.units != 0 ? o.stop : To27MHz(o.stop);
      return 0;
    }
    case AUXINFO_BLOCK_INFO: {
      // The answer stays 0, but a host whose record is not the library's would otherwise
      // never learn why its bytes are not read.
      if (size != sizeof(vek_block_info)) {
        mux_error(m,
                  "AUXINFO_BLOCK_INFO of input stream %d ignored: its payload is %u bytes, a "
                  "vek_block_info is %u. The block's bytes are not read.",
                  StreamNumber(s), static_cast<unsigned>(size),
                  static_cast<unsigned>(sizeof(vek_block_info)));
        return 0;
      }
      vek_block_info h;
      std::memcpy(&h, p, sizeof h);
      b.pts = h.pts_valid ? h.pts : -1;
      b.pts_valid = h.pts_valid;
      b.stop = h.stop;
      b.flag = h.flag;
      b.size = h.size;
      TakeOverrideStart(s, &b);
      TakeOverrideStop(s, &b);
      return Queue(m, s, b, false);
    }
    case AUXINFO_VIDEO_FORMAT:
      if (size != sizeof(vek_aux_video_format)) return 0;
      VideoFormat(s, p);
      return 0;
    default:
      return 0;
  }
}

// The ring a stream's parser manager starts with, in file and in stream mode.
uint32_t StartRingSize(const vek_stream_instance* s) {
  return s->settings.head.input_format == 1 ? kStartProgramRingSize : kStartRingSize;
}

// The most a ring of the kind holds before its output starts (VEK_KIND_NONE: a stream whose
// kind is not known).
uint32_t RingSizeFor(int kind) {
  switch (kind) {
    case VEK_KIND_VIDEO:
      return kRingSizeVideo;
    case VEK_KIND_AUDIO:
      return kRingSizeAudio;
    case VEK_KIND_SUBTITLE:
      return kRingSizeSubtitle;
    default:
      return kRingSizeOther;
  }
}

// The ring a stream's parser manager is made with, by the stream's declared kind.
uint32_t RingSizeOfKind(const vek_stream_instance* s) {
  return RingSizeFor(s->is_video      ? VEK_KIND_VIDEO
                     : s->is_audio    ? VEK_KIND_AUDIO
                     : s->is_subtitle ? VEK_KIND_SUBTITLE
                                      : VEK_KIND_NONE);
}

}  // namespace

int32_t mux_create_parser(vek_mux_instance* m, vek_stream_instance* s, uint32_t ring_size) {
  vek_stream_settings_head head = s->settings.head;
  uint32_t ring = RingSizeOfKind(s);
  if (s->is_subtitle) head.stream_type = VEK_STREAM_TYPE_TEXT;  // passed through without parsing
  if (ring_size != 0 && ring_size < ring) ring = ring_size;
  s->subscriber = new (std::nothrow) CEventSubscriber(s);
  bool memory = s->subscriber == nullptr;
  if (s->subscriber != nullptr) {
    try {
      s->parser_manager =
          ParserManagerCreate(ring, kRingReserve, s->subscriber, head, kAUQueueCapacity);
      // A ring whose buffer could not be allocated holds nothing.
      if (s->parser_manager->GetSize() == 0) {
        delete s->parser_manager;
        s->parser_manager = nullptr;
        memory = true;
      }
    } catch (const std::bad_alloc&) {
      s->parser_manager = nullptr;
      memory = true;
    } catch (const std::exception&) {
      s->parser_manager = nullptr;
    }
  }
  if (s->parser_manager == nullptr) {
    mux_error(m, "Unable to create a parser manager for input stream %d.%s", StreamNumber(s),
              memory ? " Out of memory." : "");
    return 1;
  }
  return 0;
}

namespace {

bool IsRegistered(const vek_title_instance* t, const vek_stream_instance* s) {
  for (int i = 0; i < t->video_count; ++i) {
    if (t->video_streams[i] == s) return true;
  }
  for (int i = 0; i < t->audio_count; ++i) {
    if (t->audio_streams[i] == s) return true;
  }
  for (int i = 0; i < t->subtitle_count; ++i) {
    if (t->subtitle_streams[i] == s) return true;
  }
  return false;
}

// Files an identified stream in its title's table of its kind. 0 or 1 (reported).
int32_t Register(vek_mux_instance* m, vek_stream_instance* s) {
  const int index = s->settings.title_index;
  if (index >= m->title_count || m->titles[index] == nullptr) {
    mux_error(m, "Invalid title number %d.", index);
    return 1;
  }
  vek_title_instance* t = m->titles[index];
  // A program stream is no track: its elementary streams are.
  if (s->program_stream || IsRegistered(t, s)) return 0;
  uint8_t* count = &t->subtitle_count;
  vek_stream_instance** table = t->subtitle_streams;
  switch (mux_kind_of_described(s->init.stream_type)) {
    case VEK_KIND_VIDEO:
      count = &t->video_count;
      table = t->video_streams;
      break;
    case VEK_KIND_AUDIO:
      count = &t->audio_count;
      table = t->audio_streams;
      break;
    default:
      break;
  }
  if (*count >= VEK_MUX_MAX_STREAMS) {
    mux_error(m, "Maximum number of streams (%d) reached.", VEK_MUX_MAX_STREAMS);
    return 1;
  }
  table[(*count)++] = s;
  return 0;
}

// Builds the stream's track header once it is identified; starts the container when that
// completes the set. 0 or 1 (reported).
int32_t BuildHeader(vek_mux_instance* m, vek_stream_instance* s) {
  if (s->format_ready || s->program_stream) return 0;
  uint32_t r;
  switch (mux_kind_of_described(s->init.stream_type)) {
    case VEK_KIND_VIDEO:
      r = mux_setup_video_format(s);
      break;
    case VEK_KIND_AUDIO:
      r = mux_setup_audio_format(s);
      break;
    default:
      r = mux_setup_subtitle_format(s);
      break;
  }
  if (r != 0) return 1;
  if (!s->format_ready) return 0;
  return mux_start_container(m) != 0 ? 1 : 0;
}

// The detectors a stream's flags allow.
uint32_t DetectHint(const vek_stream_instance* s) {
  const uint32_t flags = s->settings.flags;
  return (flags & VEK_STREAM_FLAG_VIDEO)   ? kDetectVideo
         : (flags & VEK_STREAM_FLAG_AUDIO) ? kDetectAudio
                                           : 0;
}

// Packets cut from a program stream and not handed on yet.
uint32_t WaitingPackets(const vek_stream_instance* s) {
  const PesDemux* d =
      s->program_stream && s->parser_manager != nullptr ? s->parser_manager->GetDemux() : nullptr;
  return d != nullptr ? d->WaitingPackets() : 0;
}

// Makes room in the stream's ring for a block of `size` bytes. 1 when it fits now, 0 when the
// block has to wait for the write loop to drain the ring, -1 on failure (reported).
int RoomFor(vek_mux_instance* m, vek_stream_instance* s, uint32_t size) {
  CParserFront* pm = s->parser_manager;
  while (pm->GetFreeBytes() < 0 || static_cast<uint32_t>(pm->GetFreeBytes()) < size) {
    if (!s->init_received) {
      // A ring that started smaller than its kind's grows to that size before detection gives
      // up, so that detection sees as many bytes as it would otherwise.
      const uint32_t full = RingSizeOfKind(s);
      if (pm->GetSize() < full && pm->Grow(full - pm->GetSize(), full) == 1) continue;
      // Detection waits for its bytes to grow by half between tries; a full buffer gets a
      // last try.
      if (mux_pcm_prepare(s) != 0 || mux_refuse_container(m, s)) return -1;
      pm->Initialize(DetectHint(s));
      if (m->failed) return -1;
      if (!s->init_received) {
        mux_report_unidentified(m, s);
        return -1;
      }
      if (Register(m, s) != 0) return -1;
      continue;
    }
    // Before the output starts nothing drains the ring: it waits for another stream, and holds
    // up to its kind's size meanwhile, as it would have had it started at that size.
    const uint32_t full = RingSizeFor(mux_kind_of_described(s->init.stream_type));
    if (!m->started && pm->GetSize() < full && pm->Grow(full - pm->GetSize(), full) == 1) continue;
    // A video ring grows while it is short; any ring grows when the block is larger than the
    // whole ring, or when the ring holds no complete unit: draining could never make room.
    const bool larger = size + kRingReserve > pm->GetSize();
    const bool oversize = larger || (s->au_list->empty() && WaitingPackets(s) == 0);
    // A stream of detected type is video once it has been identified as such. A program
    // stream grows like video: its packets wait for its elementary streams' rooms.
    const bool video = s->is_video || mux_kind_of_described(s->init.stream_type) == VEK_KIND_VIDEO;
    if (!video && !s->program_stream && !oversize) return 0;
    if (pm->Grow(kRingGrowStep, kRingGrowLimit) == 0) {
      if (!oversize) return 0;
      if (larger) {
        mux_error(m, "A block of %u bytes does not fit the buffer of %s.",
                  static_cast<unsigned>(size), mux_input_label(s).c_str());
      } else {
        mux_error(m, "%s holds an access unit larger than its %u-byte buffer.",
                  mux_input_label(s).c_str(), static_cast<unsigned>(pm->GetSize()));
      }
      return -1;
    }
  }
  return 1;
}

// What follows a block pushed into the stream's ring: detection, parsing, the track header.
// 1 when the next block can follow, 0 when the stream waits (not identified yet, or its
// header not built yet), -1 on failure (reported).
int AfterPush(vek_mux_instance* m, vek_stream_instance* s, const vek_block_info& b) {
  CParserFront* pm = s->parser_manager;
  if (!s->init_received) {
    // A try that found nothing is repeated only once the bytes have grown by half, so that
    // detection stays linear in the bytes however small the blocks are.
    if (s->input_position < s->detect_retry_at) return 0;
    s->detect_retry_at = s->input_position + s->input_position / 2 + 1;
    if (mux_pcm_prepare(s) != 0 || mux_refuse_container(m, s)) return -1;
    pm->Initialize(DetectHint(s));
    if (m->failed) return -1;
    if (!s->init_received) return 0;
    if (Register(m, s) != 0) return -1;
  }
  if (s->init.stream_type > VEK_STREAM_TYPE_PCM_LAST) {
    pm->PushBinaryBlock(b, 4);
  } else {
    pm->ProcessInput(0);
  }
  if (m->failed) return -1;
  if (s->program_stream) return RouteProgramStream(m, s) != 0 ? -1 : 1;
  if (s->format_ready) return 1;
  if (BuildHeader(m, s) != 0) return -1;
  return s->format_ready ? 1 : 0;
}

// Each elementary stream of the program stream that was handed bytes since it last parsed
// goes on as any stream does after a push. 0, or 1 after a reported failure.
int32_t FeedChildren(vek_mux_instance* m, vek_stream_instance* ps) {
  const PesDemux* d = ps->parser_manager != nullptr ? ps->parser_manager->GetDemux() : nullptr;
  if (d == nullptr) return 0;
  const int index = ps->settings.title_index;
  vek_title_instance* t = index < m->title_count ? m->titles[index] : nullptr;
  for (int i = 0; t != nullptr && i < t->stream_count; ++i) {
    vek_stream_instance* c = t->streams[i];
    if (c == nullptr || c->ps_parent != ps || c->parser_manager == nullptr) continue;
    const uint64_t handed = d->BytesHanded(c->ps_stream_id, c->ps_substream_id);
    if (handed <= c->input_position || c->end_state != MuxEndState::kOpen) continue;
    vek_block_info b;
    std::memset(&b, 0, sizeof b);
    b.size = static_cast<int32_t>(handed - c->input_position);
    b.pts = -1;
    b.position = c->input_position;
    c->input_position = handed;
    if (AfterPush(m, c, b) < 0) return 1;
  }
  return 0;
}

// The program stream's packets handed on to its elementary streams, which then parse them;
// once its set of elementary streams is complete, the output may start. 0, or 1 after a
// reported failure.
int32_t RouteProgramStream(vek_mux_instance* m, vek_stream_instance* ps) {
  const bool settled = ps->ps_settled != 0;
  const PesDemux* d = ps->parser_manager != nullptr ? ps->parser_manager->GetDemux() : nullptr;
  for (;;) {
    const uint32_t waiting = d != nullptr ? d->WaitingPackets() : 0;
    if (m->ps_hooks->route(m, ps) != 0) return 1;
    // A packet that waits for room in its stream's ring: the ring makes room as any stream's
    // does for a block (it grows, or the stream is identified), and the packets go on.
    void* owner = nullptr;
    uint32_t need = 0;
    if (d == nullptr || !d->Blocked(&owner, &need) || need == 0) break;
    auto* c = static_cast<vek_stream_instance*>(owner);
    const int room = RoomFor(m, c, need);
    if (room < 0) return 1;
    if (room == 1) continue;
    // Otherwise the write loop drains the ring. After the program stream's end nothing else
    // makes room, and a stream that the write loop wants may lie behind this packet: when the
    // packets did not move at all, the ring grows.
    if (ps->end_state == MuxEndState::kOpen || d->WaitingPackets() != waiting ||
        c->parser_manager->Grow(kRingGrowStep, kRingGrowLimit) != 1) {
      break;
    }
  }
  if (FeedChildren(m, ps) != 0) return 1;
  if (!settled && ps->ps_settled) return mux_start_container(m) != 0 ? 1 : 0;
  return 0;
}

// File mode: reads the next bytes of the stream's file straight into its ring, as many as lie
// in one piece there (at most `chunk`), and takes them as one input block. 1 when bytes were
// read, 0 at the end of the file, 2 when the ring has no room until the write loop drains it,
// -1 on failure (reported).
int ReadFileIntoRing(vek_mux_instance* m, vek_stream_instance* s, uint32_t chunk) {
  if (s->subscriber == nullptr && mux_create_parser(m, s, StartRingSize(s)) != 0) return -1;
  CParserFront* pm = s->parser_manager;
  if (s->init_received && pm->GetSize() < kFileVideoRingSize &&
      mux_kind_of_described(s->init.stream_type) == VEK_KIND_VIDEO) {
    pm->Grow(kFileVideoRingSize - pm->GetSize(), kFileVideoRingSize);
  }
  const int room = RoomFor(m, s, kFileReadMinimum);
  if (room < 0) return -1;
  if (room == 0) return 2;
  RingBlock w;
  pm->GetWriteBlock(&w);
  uint32_t want = chunk;
  if (s->file_remaining < want) want = static_cast<uint32_t>(s->file_remaining);
  if (static_cast<uint32_t>(w.length) < want) want = static_cast<uint32_t>(w.length);
  const int32_t free_bytes = pm->GetFreeBytes();
  if (free_bytes < 0) return 2;
  if (static_cast<uint32_t>(free_bytes) < want) want = static_cast<uint32_t>(free_bytes);
  if (want == 0) return s->file_remaining == 0 ? 0 : 2;
  ssize_t got;
  do {
    got = ::read(fileno(s->file), w.data, want);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    mux_error(m, "Unable to read the input file '%s': %s", s->file_name, std::strerror(errno));
    return -1;
  }
  if (got == 0) return 0;
  const uint32_t n = static_cast<uint32_t>(got);
  if (pm->CommitWrite(static_cast<int32_t>(n)) != 0) {
    mux_error(m, "Unable to take %u bytes of input stream %d (0 taken).", static_cast<unsigned>(n),
              StreamNumber(s));
    return -1;
  }
  s->file_remaining -= n;
  vek_block_info b;
  std::memset(&b, 0, sizeof b);
  b.size = static_cast<int32_t>(n);
  b.pts = -1;
  b.position = s->input_position;
  s->input_position += n;
  if (AfterPush(m, s, b) < 0) return -1;
  return 1;
}

// Every stream's queued blocks into its parser, as far as there is room. 0, or 1 after a
// reported failure.
int32_t PushAllQueued(vek_mux_instance* m) {
  return mux_any_stream(m, [m](vek_stream_instance* s) { return mux_push_queued(m, s) != 0; })
             ? 1
             : 0;
}

// A track whose input file was not read to its end because multiplexing stopped at an error
// ends where the reading stopped: the host is told how far that is. (After the host asked to
// stop, it knows.)
void WarnCutShort(vek_mux_instance* m, const vek_stream_instance* s) {
  const vek_stream_instance* f = mux_input_owner(s);
  if (m->aborted || !s->format_ready || f->file == nullptr || f->file_remaining == 0) return;
  const std::string label = mux_input_label(s);
  mux_warning(m, "%s: only its first %llu of %llu bytes were read before multiplexing stopped "
              "at an earlier error; its track ends there.",
              label.c_str(), static_cast<unsigned long long>(f->file_size - f->file_remaining),
              static_cast<unsigned long long>(f->file_size));
}

size_t QueuedBlocks(vek_mux_instance* m) {
  size_t n = 0;
  mux_for_each_stream(m, [&](vek_stream_instance* s) {
    n += s->block_list->size() + WaitingPackets(s);
  });
  return n;
}

}  // namespace

int32_t mux_route_program_stream(vek_mux_instance* m, vek_stream_instance* ps) {
  return RouteProgramStream(m, ps);
}

int mux_take_pending_ends(vek_mux_instance* m) {
  int ended = 0;
  mux_for_each_stream(m, [&](vek_stream_instance* s) {
    if (!s->end_pending || !s->block_list->empty() || m->failed) return;
    s->end_pending = 0;
    EndOfInput(m, s);
    ++ended;
  });
  return ended;
}

uint32_t mux_input_aux_info(bufstream_tt* bs, uint32_t /*offs*/, uint32_t id, void* data,
                            uint32_t size) {
  if (bs == nullptr || bs->user_data == nullptr) return kFailed;
  vek_stream_instance* s = static_cast<vek_stream_instance*>(bs->user_data);
  vek_mux_instance* m = s->mux;
  try {
    const bool was_failed = m->failed != 0;
    const uint32_t answer = Handle(s, id, data, size);
    // This message may have made room for the queued blocks of an input that has ended.
    if (!m->failed) mux_take_pending_ends(m);
    if (!was_failed && m->failed && !m->started) {
      // The output keeps what could be read before the failure.
      MuxLock lock(m);
      mux_start_available(m);
    }
    return answer;
  } catch (const std::bad_alloc&) {
    mux_error(s->mux, "Unable to take the input of stream %d. Out of memory.", StreamNumber(s));
  } catch (const std::exception&) {
    mux_error(s->mux, "Unable to take the input of stream %d.", StreamNumber(s));
  } catch (...) {
    mux_error(s->mux, "Unable to take the input of stream %d.", StreamNumber(s));
  }
  s->mux->failed = 1;
  return kFailed;
}

int32_t mux_queue_block(vek_mux_instance* m, vek_stream_instance* s, const vek_block_info* b) {
  MuxLock lock(m);
  if (b->size < 0) {
    mux_error(m, "Invalid block size %d for %s.", b->size, mux_input_label(s).c_str());
    return 1;
  }
  s->block_list->push_back(*b);
  return mux_pump_inputs(m, s);
}

int32_t mux_push_queued(vek_mux_instance* m, vek_stream_instance* s) {
  if (s->parser_manager == nullptr) return 0;
  CParserFront* pm = s->parser_manager;
  // Packets that waited for room in their elementary streams go on first.
  if (s->program_stream && RouteProgramStream(m, s) != 0) return 1;
  while (!s->block_list->empty()) {
    vek_block_info b = s->block_list->front();
    const uint32_t size = static_cast<uint32_t>(b.size);
    const int room = RoomFor(m, s, size);
    if (room < 0) return 1;
    if (room == 0) break;
    s->block_list->pop_front();
    b.position = s->input_position;
    bufstream_tt* source =
        s->text_path && s->text_fifo != nullptr ? &s->text_fifo->reader : s->input;
    const uint32_t taken = size == 0 ? 0 : pm->PushInputBlock(&b, source);
    if (taken < size) {
      mux_error(m, "Unable to take %u bytes of %s (%u taken).", static_cast<unsigned>(size),
                mux_input_label(s).c_str(), static_cast<unsigned>(taken));
      return 1;
    }
    s->input_position += taken;
    const int next = AfterPush(m, s, b);
    if (next < 0) return 1;
    if (next == 0) break;
  }
  return 0;
}

int32_t mux_pump_inputs(vek_mux_instance* m, vek_stream_instance* given) {
  if (given != nullptr && given->subscriber == nullptr) {
    if (mux_create_parser(m, given, StartRingSize(given)) != 0) return 1;
  }
  if (PushAllQueued(m) != 0) return 1;
  if (m->started) return mux_pump_write(m) == 1 ? 1 : 0;
  return 0;
}

int32_t mux_pump_write(vek_mux_instance* m) {
  for (;;) {
    const MuxWriteStep r = mux_write_step(m);
    if (r != MuxWriteStep::kTextEnded) return static_cast<int32_t>(r);
    // The text stream's held SSA/ASS events and cue blocks queued for its buffer go in now that
    // its blocks are written; the step goes on with what they gave.
    vek_stream_instance* s = m->text_ended;
    mux_text_release(m, s);
    if (mux_push_queued(m, s) != 0) return 1;
    s->text_taken_in = 1;
  }
}

int32_t mux_write_step_locked(vek_mux_instance* m) {
  if (!m->started) return 0;
  MuxLock lock(m);
  try {
    return mux_pump_write(m);
  } catch (const std::bad_alloc&) {
    mux_error(m, "Unable to write a block. Out of memory.");
    return 1;
  } catch (...) {
    mux_error(m, "Unable to write a block.");
    return 1;
  }
}

int mux_file_read_into_ring(vek_mux_instance* m, vek_stream_instance* s, uint32_t chunk) {
  try {
    MuxLock lock(m);
    const int r = ReadFileIntoRing(m, s, chunk);
    if (r < 0) {
      m->failed = 1;
      return -1;
    }
    if (m->started && mux_pump_write(m) == 1) {
      m->failed = 1;
      return -1;
    }
    return r;
  } catch (const std::bad_alloc&) {
    mux_error(m, "Unable to take the input of stream %d. Out of memory.", StreamNumber(s));
  } catch (...) {
    mux_error(m, "Unable to take the input of stream %d.", StreamNumber(s));
  }
  m->failed = 1;
  return -1;
}

int32_t mux_settle_stream(vek_mux_instance* m, vek_stream_instance* s) {
  if (!s->init_received) return 0;
  if (Register(m, s) != 0) return 1;
  return BuildHeader(m, s);
}

void mux_stream_end_input(vek_stream_instance* s) {
  if (s == nullptr) return;
  try {
    s->end_state = MuxEndState::kInputEnded;
    vek_mux_instance* m = s->mux;
    // After the host asked to stop, or when vekMuxDone ends a file that multiplexing stopped
    // reading, the input was cut wherever the last read ended: the unit being parsed there is
    // incomplete and is not flushed.
    const vek_stream_instance* f = mux_input_owner(s);
    const bool cut =
        m->aborted || (f->ended_by_done && f->file != nullptr && f->file_remaining != 0);
    if (s->text_path && !cut) mux_text_finish(m, s, mux_pump_inputs);
    if (s->parser_manager != nullptr && !cut) EndParser(m, s);
    MuxLock lock(m);
    if (s->program_stream && !m->failed && RouteProgramStream(m, s) != 0) m->failed = 1;
    if (!m->failed && mux_settle_stream(m, s) != 0) m->failed = 1;
    if (!m->started && AllInputsEnded(m)) mux_start_available(m);
  } catch (const std::bad_alloc&) {
    mux_error(s->mux, "Unable to end the input of stream %d. Out of memory.", StreamNumber(s));
    s->mux->failed = 1;
  } catch (...) {
    mux_error(s->mux, "Unable to end the input of stream %d.", StreamNumber(s));
    s->mux->failed = 1;
  }
}

int32_t mux_take_queued_input(vek_mux_instance* m) {
  const bool failed_before = m->failed != 0;
  try {
    // Rounds without progress: the write step at the end of one round may make the room that
    // only the next round's pushes use.
    int idle = 0;
    while (!m->failed && QueuedBlocks(m) != 0 && idle < 2) {
      const size_t before = QueuedBlocks(m);
      int ended = 0;
      // Everything the host announced has arrived: a stream with nothing queued ends now, so
      // that the write loop stops waiting for it and drains the rings the others wait for.
      mux_for_each_stream(m, [&](vek_stream_instance* s) {
        // The streams of a program stream end with it.
        if (s->end_state != MuxEndState::kOpen || !s->block_list->empty() || s->ps_parent != nullptr) return;
        s->end_pending = 0;
        mux_stream_end_input(s);
        ++ended;
      });
      {
        MuxLock lock(m);
        if (mux_pump_inputs(m, nullptr) != 0) m->failed = 1;
      }
      ended += mux_take_pending_ends(m);
      idle = ended > 0 || QueuedBlocks(m) < before ? 0 : idle + 1;
    }
  } catch (const std::bad_alloc&) {
    mux_error(m, "Unable to take the queued input. Out of memory.");
    m->failed = 1;
    return 1;
  } catch (...) {
    mux_error(m, "Unable to take the queued input.");
    m->failed = 1;
    return 1;
  }
  // Reported when it failed; what is queued stays unread. A failure of this call (a block
  // whose bytes the host's stream does not hold) is one of vekMuxDone's too.
  if (m->failed) return failed_before ? 0 : 1;
  int32_t result = 0;
  mux_for_each_stream(m, [&](vek_stream_instance* s) {
    if (const uint32_t waiting = WaitingPackets(s)) {
      mux_error(m, "%u packets of %s could not be handed on to its elementary streams.",
                static_cast<unsigned>(waiting), mux_input_label(s).c_str());
      result = 1;
    }
    if (s->block_list->empty()) return;
    uint64_t bytes = 0;
    for (const vek_block_info& b : *s->block_list) bytes += static_cast<uint32_t>(b.size);
    mux_error(m, "%llu announced bytes of %s could not be taken.",
              static_cast<unsigned long long>(bytes), mux_input_label(s).c_str());
    result = 1;
  });
  return result;
}

int32_t mux_end_inputs_at_done(vek_mux_instance* m) {
  const int32_t result = mux_take_queued_input(m);
  // Every stream not yet ended on the container ends its input now; one write step then
  // writes what is left and ends the streams on the container.
  int flushed = 0;
  mux_for_each_stream(m, [&](vek_stream_instance* s) {
    if (s->end_state == MuxEndState::kContainerEnded) return;
    // A stream whose input already ended has been flushed by its end-of-stream message.
    if (s->end_state == MuxEndState::kOpen) {
      s->ended_by_done = 1;
      WarnCutShort(m, s);
      mux_stream_end_input(s);
    }
    s->end_state = MuxEndState::kInputEnded;
    ++flushed;
  });
  if (flushed > 0) mux_write_step_locked(m);
  return result;
}

void mux_stream_release_parser(vek_stream_instance* s) {
  // An elementary stream of a program stream uses a manager that the program stream's manager owns.
  if (s->ps_parent == nullptr) delete s->parser_manager;
  s->parser_manager = nullptr;
  delete s->subscriber;
  s->subscriber = nullptr;
}
