// File mode: the library reads the input files itself. Audio and video are read in large
// pieces straight into each stream's parser ring; subtitle text goes 4,096 bytes at a time
// through the stream's fifo and the same message handler that a host's messages reach in
// stream mode.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>

#include "input/manager/parser_front.h"
#include "input/manager/pes_demux.h"
#include "mux/mux_pump.h"
#include "mux/mux_records.h"
#include "mux/mux_stages.h"
#include "mux/program_stream.h"

namespace {

constexpr uint32_t kReadSize = 4096;
// The most one read takes into a parser ring (less when the room there in one piece is less).
constexpr uint32_t kRingReadSize = 1u << 18;

uint32_t SendEnd(vek_stream_instance* s) {
  bufstream_tt* w = &s->file_fifo->writer;
  return w->aux_info(w, 0, AUXINFO_END_OF_STREAM, nullptr, 0);
}

// The bytes of all inputs, and how many of them have been read.
void InputBytes(vek_mux_instance* m, uint64_t* done, uint64_t* total) {
  *total = 0;
  *done = 0;
  mux_for_each_stream(m, [&](vek_stream_instance* s) {
    *total += s->file_size;
    *done += s->file_size - s->file_remaining;
  });
}

// The whole percent of the input read so far (0 when there is no input).
int32_t Percent(uint64_t done, uint64_t total) {
  return total == 0
             ? 0
             : static_cast<int32_t>(static_cast<double>(done) / static_cast<double>(total) * 100.0);
}

// Progress goes to the host with every whole percent the run passes, so that a host that
// shows steps (every tenth, say) sees each of them, however large the last read was.
void ReportProgress(vek_mux_instance* m) {
  uint64_t total = 0;
  uint64_t done = 0;
  InputBytes(m, &done, &total);
  const int32_t percent = Percent(done, total);
  if (percent == m->last_percent) return;
  // The first report of a run starts at 0, however much the start of the run has read.
  int32_t next = m->last_percent < 0 ? 0 : m->last_percent > percent ? percent : m->last_percent + 1;
  for (; next <= percent; ++next) {
    m->last_percent = next;
    m->prg_printf_ex(m->host_context, next, "Multiplexing %d complete", next);
  }
}

// Progress and the host's yield come with every whole percent, and at the latest after 64
// MiB of input or a quarter of a second, however long one stream is read on.
constexpr uint64_t kCheckBytes = 64ull << 20;
constexpr int64_t kCheckNanoseconds = 250000000;

int64_t Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// When progress and the yield were last asked, in time and in bytes read.
struct Checkpoint {
  int64_t at = 0;
  uint64_t done = 0;
};

// Reports progress and asks the host whether to go on; true when the run is to stop (the
// host is told how far it went).
bool Stop(vek_mux_instance* m, Checkpoint* c) {
  ReportProgress(m);
  uint64_t total = 0;
  InputBytes(m, &c->done, &total);
  c->at = Now();
  if (m->yield_ex(m->host_context) != 0) m->aborted = 1;
  if (!m->aborted) return false;
  mux_warning(m, "Multiplexing stopped at the host's request after %llu of %llu bytes.",
              static_cast<unsigned long long>(c->done), static_cast<unsigned long long>(total));
  return true;
}

// Stop() when the run has passed a whole percent, read 64 MiB or spent a quarter of a second
// since it was last asked.
bool StopWhenDue(vek_mux_instance* m, Checkpoint* c) {
  uint64_t done = 0;
  uint64_t total = 0;
  InputBytes(m, &done, &total);
  if (Percent(done, total) == m->last_percent && done - c->done < kCheckBytes &&
      Now() - c->at < kCheckNanoseconds) {
    return false;
  }
  return Stop(m, c);
}

vek_stream_instance* Wanted(vek_mux_instance* m) {
  const int n = m->wanted_stream;
  switch (m->wanted_kind) {
    case VEK_KIND_AUDIO:
      return n >= 0 && n < m->audio_count ? m->audio_streams[n] : nullptr;
    case VEK_KIND_VIDEO:
      return n >= 0 && n < m->video_count ? m->video_streams[n] : nullptr;
    case VEK_KIND_SUBTITLE:
      return n >= 0 && n < m->subtitle_count ? m->subtitle_streams[n] : nullptr;
    default:
      return nullptr;
  }
}

int32_t Prime(vek_mux_instance* m) {
  bool left_out = false;
  for (int t = 0; t < m->title_count; ++t) {
    vek_title_instance* title = m->titles[t];
    if (title == nullptr) continue;
    for (int i = 0; i < title->stream_count; ++i) {
      vek_stream_instance* s = title->streams[i];
      while (s != nullptr && !s->format_ready) {
        // A program stream is read until its elementary streams are all known; they follow in
        // the table, each read (through it) until its track header is built.
        if (s->program_stream && (mux_ps_settled(s) || s->end_state != MuxEndState::kOpen)) break;
        if (s->end_state != MuxEndState::kOpen) {
          // Its data ended before the stream was identified or its track header was built:
          // it is left out, and the other streams are muxed without it.
          mux_report_unidentified(m, s);
          left_out = true;
          break;
        }
        if (mux_file_read_step(m, s) != 0 || m->failed) return 1;
      }
    }
  }
  if (!m->started && left_out) {
    MuxLock lock(m);
    mux_start_available(m);
    if (m->failed || (m->started && m->tracks_added == 0)) return 1;
  }
  if (!m->started) {
    mux_error(m, "There is no input stream to multiplex.");
    return 1;
  }
  return 0;
}

// Whether an input was reported as left out of the output (it never gave a track).
bool AnyLeftOut(const vek_mux_instance* m) {
  return mux_any_stream(m, [](const vek_stream_instance* s) {
    if (s->unidentified_reported && !s->format_ready) return true;
    if (s->ps_left_out) return true;
    return false;
  });
}

int32_t Loop(vek_mux_instance* m) {
  if (!m->started && Prime(m) != 0) return 1;
  int stalls = 0;
  Checkpoint checkpoint;
  for (;;) {
    if (Stop(m, &checkpoint)) return 1;
    vek_stream_instance* s = Wanted(m);
    if (s != nullptr && s->end_state == MuxEndState::kOpen && s->ps_parent != nullptr &&
        s->ps_parent->end_state != MuxEndState::kOpen) {
      // An elementary stream of a program stream whose input has ended: the packets that wait
      // for it are handed on, and the write step below takes what they give.
      if (mux_file_read_step(m, s) != 0 || m->failed) return 1;
    } else if (s != nullptr && s->end_state == MuxEndState::kOpen) {
      const int kind = m->wanted_kind;
      const int number = m->wanted_stream;
      // One stream may be wanted to its end (the only one, or the last one left): progress
      // and the yield come between its reads too.
      do {
        if (mux_file_read_step(m, s) != 0 || m->failed) return 1;
        if (StopWhenDue(m, &checkpoint)) return 1;
      } while (m->wanted_kind == kind && m->wanted_stream == number && s->end_state == MuxEndState::kOpen);
      stalls = 0;
      continue;
    }
    const int32_t r = mux_write_step_locked(m);
    // Everything was written; an input that was left out still makes the run a failure.
    if (r == 2) {
      ReportProgress(m);
      return AnyLeftOut(m) ? 1 : 0;
    }
    if (r == 1) return 1;
    if (m->failed) return 1;
    // A step that neither wrote everything nor asked for input cannot be followed by one that
    // does: nothing else changes in between.
    if (Wanted(m) == nullptr && ++stalls > 1) {
      mux_error(m, "Could not write a block, the container asks for no stream.");
      return 1;
    }
  }
}

}  // namespace

int32_t mux_file_read_step(vek_mux_instance* m, vek_stream_instance* s) {
  if (s->end_state != MuxEndState::kOpen) return 0;
  if (s->ps_parent != nullptr) {
    // An elementary stream of a program stream: its bytes come from reading the program
    // stream; after its end, from what waits in the program stream's buffers.
    vek_stream_instance* ps = s->ps_parent;
    if (ps->end_state == MuxEndState::kOpen) return mux_file_read_step(m, ps);
    // Progress is bytes taken into the stream's parser or packets handed on to the streams.
    const PesDemux* d = ps->parser_manager != nullptr ? ps->parser_manager->GetDemux() : nullptr;
    const uint64_t taken = s->input_position;
    const uint32_t packets = d != nullptr ? d->WaitingPackets() : 0;
    {
      MuxLock lock(m);
      if (mux_route_program_stream(m, ps) != 0) return 1;
    }
    mux_take_pending_ends(m);
    if (s->end_state == MuxEndState::kOpen && s->input_position == taken &&
        (d != nullptr ? d->WaitingPackets() : 0) == packets) {
      mux_error(m, "%s can take none of its waiting data.", mux_input_label(s).c_str());
      return 1;
    }
    return 0;
  }
  if (!s->is_subtitle) {
    const int r = mux_file_read_into_ring(m, s, kRingReadSize);
    if (r < 0) return 1;
    if (r == 0) SendEnd(s);
    if (r == 2) {
      // Nothing can drain the ring before more bytes come: it holds no complete unit the
      // output takes now, and it cannot grow.
      mux_error(m, "%s holds an access unit larger than its %u-byte buffer.",
                mux_input_label(s).c_str(),
                static_cast<unsigned>(s->parser_manager->GetSize()));
      return 1;
    }
    return 0;
  }
  const uint32_t n =
      s->file_remaining < kReadSize ? static_cast<uint32_t>(s->file_remaining) : kReadSize;
  if (n == 0) {
    SendEnd(s);
    return 0;
  }
  bufstream_tt* w = &s->file_fifo->writer;
  uint8_t* p = w->request(w, n);
  if (p == nullptr) {
    // The fifo is full only when the stream's parser takes nothing more: its buffer, grown
    // as far as it goes, holds no complete access unit.
    const unsigned held = s->parser_manager != nullptr ? s->parser_manager->GetSize() : 0;
    mux_error(m,
              "Unable to get a buffer for %d bytes in stream fifo: %s holds an access unit "
              "larger than its %u-byte buffer.",
              static_cast<int>(n), mux_input_label(s).c_str(), held);
    return 1;
  }
  const size_t got = std::fread(p, 1, n, s->file);
  if (got == 0) {
    if (std::ferror(s->file)) {
      // A failed read is not the end of the file: what follows it would be lost unreported.
      mux_error(m, "Unable to read the input file '%s': %s", s->file_name, std::strerror(errno));
      return 1;
    }
    SendEnd(s);
    return 0;
  }
  s->file_remaining -= got;
  const uint32_t count = static_cast<uint32_t>(got);
  if (w->commit(w, count) < count) {
    mux_error(m, "Unable to place %d bytes into stream fifo", static_cast<int>(count));
    return 1;
  }
  vek_block_info b;
  std::memset(&b, 0, sizeof b);
  b.size = static_cast<int32_t>(count);
  return w->aux_info(w, 0, AUXINFO_BLOCK_INFO, &b, sizeof b) != 0 ? 1 : 0;
}

int32_t mux_file_mux(vek_mux_instance* m) {
  if (m->aborted) return 1;
  m->file_mux_run = 1;
  int32_t r = 1;
  try {
    r = Loop(m);
  } catch (const std::bad_alloc&) {
    mux_error(m, "Unable to multiplex the input files. Out of memory.");
  } catch (...) {
    mux_error(m, "Unable to multiplex the input files.");
  }
  if (r != 0 && !m->started) {
    // The output keeps the streams that could be read.
    MuxLock lock(m);
    mux_start_available(m);
  }
  return r;
}
