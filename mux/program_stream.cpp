// Program-stream input split into one stream per elementary stream.
#include "mux/program_stream.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "input/manager/parser_front.h"
#include "input/manager/pes_demux.h"
#include "mux/event_subscriber.h"
#include "mux/mux_records.h"
#include "mux/mux_stages.h"

namespace {

std::string Hex(uint8_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", v);
  return text;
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

vek_title_instance* TitleOf(vek_mux_instance* m, const vek_stream_instance* s) {
  const int i = s->settings.title_index;
  return i < m->title_count ? m->titles[i] : nullptr;
}

// Every child whose program stream has handed on all its packets ends (its input has ended).
void EndChildren(vek_mux_instance* m, vek_stream_instance* ps) {
  vek_title_instance* t = TitleOf(m, ps);
  for (int i = 0; t != nullptr && i < t->stream_count; ++i) {
    vek_stream_instance* c = t->streams[i];
    if (c != nullptr && c->ps_parent == ps && c->end_state == MuxEndState::kOpen) c->end_pending = 1;
  }
}

// The rings an elementary stream of a program stream starts with: audio as a file does; video
// holds what the program stream's first MiB gives it before the output starts (a ring that
// is full then would grow to its kind's whole size). They grow as the stream needs
// (mux_make_room).
constexpr uint32_t kChildVideoRingSize = 0x200000;
constexpr uint32_t kChildAudioRingSize = (1u << 16) + (1u << 12);

double Seconds(int64_t ticks) { return static_cast<double>(ticks) / 27e6; }

// The muxer's side of a program stream's demultiplexer while it routes: each elementary stream
// it opens becomes a stream of the program stream's title (a child), fed by the demultiplexer
// and detected, parsed and written like any other stream.
class ChildStreams final : public PesDemuxListener {
 public:
  ChildStreams(vek_mux_instance* m, vek_stream_instance* ps, const PesDemux* d)
      : m_(m), ps_(ps), d_(d) {}
  ~ChildStreams() = default;
  ChildStreams(const ChildStreams&) = delete;
  ChildStreams& operator=(const ChildStreams&) = delete;

  bool failed() const { return failed_; }

  // A new stream of the program stream's title for one of its elementary streams, probed from
  // its bytes with the kind hint of `info`. Left out when the title is full or the output's
  // tracks are set.
  int OpenChild(const PesChildInfo& info, PesChildSetup* setup, void** owner) override {
    vek_title_instance* t = TitleOf(m_, ps_);
    if (t == nullptr) return 0;
    if (m_->started || ps_->ps_settled || t->stream_count >= L2_TITLE_MAX_STREAMS) {
      LeaveOut(m_, ps_, info.stream_id, info.substream_id,
               t->stream_count >= L2_TITLE_MAX_STREAMS
                   ? "the title holds no more streams"
                   : "it begins too late, after the output's tracks were set");
      return 0;
    }
    auto* c = static_cast<vek_stream_instance*>(mux_alloc(m_, sizeof(vek_stream_instance)));
    if (c == nullptr) {
      mux_error(m_, "Could not allocate %d bytes for a stream instance.",
                static_cast<int>(sizeof(vek_stream_instance)));
      failed_ = true;
      return -1;
    }
    std::memset(static_cast<void*>(c), 0, sizeof(*c));
    c->init.Clear();
    c->mux = m_;
    c->settings = ps_->settings;
    c->settings.head.input_format = 0;
    c->settings.head.stream_type = 0;
    c->settings.head.format = nullptr;
    c->settings.head.decoder_config = nullptr;
    c->settings.head.decoder_config_size = 0;
    c->settings.flags = info.flags;
    c->settings.language = c->settings.second_code = c->settings.third_code = nullptr;
    c->settings.track_name = c->settings.font_file = nullptr;
    if (info.lpcm != nullptr) {
      // DVD LPCM: big-endian samples (PCM type 202) of the format the demultiplexer gives.
      c->host_audio_format = *info.lpcm;
      c->settings.head.stream_type = 202;
      c->settings.head.format = &c->host_audio_format;
    }
    c->is_video = info.flags == VEK_STREAM_FLAG_VIDEO;
    c->is_audio = info.flags == VEK_STREAM_FLAG_AUDIO;
    c->ps_parent = ps_;
    c->ps_stream_id = info.stream_id;
    c->ps_substream_id = info.substream_id;
    c->block_list = new (std::nothrow) MuxBlockList();
    c->au_list = new (std::nothrow) MuxAuList();
    c->subscriber = new (std::nothrow) CEventSubscriber(c);
    if (c->block_list == nullptr || c->au_list == nullptr || c->subscriber == nullptr) {
      mux_error(m_, "Unable to create an access unit list for input stream.");
      mux_stream_destroy(m_, c);
      failed_ = true;
      return -1;
    }
    setup->subscriber = c->subscriber;
    setup->settings = c->settings.head;
    setup->ring_size = c->is_video ? kChildVideoRingSize : kChildAudioRingSize;
    c->title_number = t->title_number;
    c->index_in_title = t->stream_count;
    t->streams[t->stream_count++] = c;
    *owner = c;
    return 1;
  }

  void ChildManager(void* owner, CParserFront* manager) override {
    auto* c = static_cast<vek_stream_instance*>(owner);
    c->parser_manager = manager;
    if (manager != nullptr) return;
    mux_error(m_, "Unable to create a parser manager for an elementary stream of %s.",
              mux_input_label(ps_).c_str());
    failed_ = true;
    // The stream is the title's newest: it goes again.
    vek_title_instance* t = TitleOf(m_, ps_);
    if (t != nullptr && t->stream_count > 0 && t->streams[t->stream_count - 1] == c) {
      t->streams[--t->stream_count] = nullptr;
      mux_stream_destroy(m_, c);
    }
  }

  void LeftOut(uint8_t id, uint8_t sub, const char* why) override {
    LeaveOut(m_, ps_, id, sub, why);
  }

  void TimeJump(uint64_t position, bool back, int64_t from, int64_t to) override {
    mux_warning(m_,
                "%s: the time stamps jump %s at byte %llu (from %.3f s to %.3f s), as where "
                "files are joined: the part from there on is placed right after the part "
                "before it.",
                mux_input_label(ps_).c_str(), back ? "back" : "forward",
                static_cast<unsigned long long>(position), Seconds(from), Seconds(to));
  }

  void FormatChanged(void* owner, int64_t time) override {
    if (d_->Earliest() != INT64_MAX) ps_->ps_earliest = d_->Earliest();
    mux_report_format_change(m_, static_cast<vek_stream_instance*>(owner), time);
  }

  void Failed(const char* what) override {
    mux_error(m_, "%s", what);
    failed_ = true;
  }

 private:
  vek_mux_instance* m_;
  vek_stream_instance* ps_;
  const PesDemux* d_;
  bool failed_ = false;
};

PesDemux* DemuxOf(const vek_stream_instance* ps) {
  return ps->parser_manager != nullptr ? ps->parser_manager->GetDemux() : nullptr;
}

}  // namespace

bool mux_ps_settled(const vek_stream_instance* ps) {
  return ps->ps_settled != 0;
}

int32_t mux_ps_route(vek_mux_instance* m, vek_stream_instance* ps) {
  PesDemux* d = DemuxOf(ps);
  if (d == nullptr) return 0;
  ChildStreams children(m, ps, d);
  d->SetListener(&children);
  const uint32_t r = d->Route();
  d->SetListener(nullptr);
  if (d->Earliest() != INT64_MAX) ps->ps_earliest = d->Earliest();
  if (r != 0 || children.failed()) return 1;
  if (ps->end_state != MuxEndState::kOpen && d->WaitingPackets() == 0) EndChildren(m, ps);
  if (!ps->ps_settled &&
      (ps->input_position >= kProgramStreamSettleBytes || ps->end_state != MuxEndState::kOpen)) {
    ps->ps_settled = 1;
  }
  return 0;
}

void mux_ps_take_zero(vek_mux_instance* m) {
  mux_for_each_stream(m, [&](vek_stream_instance* c) {
    vek_stream_instance* ps = c->ps_parent;
    if (ps == nullptr || !c->format_ready) return;
    const PesDemux* d = DemuxOf(ps);
    int64_t first = INT64_MAX;
    if (d != nullptr && !d->LatestTime(c->ps_stream_id, c->ps_substream_id, &first)) {
      first = INT64_MAX;
    }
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

const MuxProgramStreamHooks kMuxProgramStreamHooks = {
    &mux_ps_route, &mux_ps_take_zero, &mux_ps_label_tracks};
