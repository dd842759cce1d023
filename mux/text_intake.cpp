#include "mux/text_intake.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "mux/mux_records.h"
#include "mux/mux_stages.h"
#include "mux/stream_fifo.h"
#include "subtitles/subtitle_text.h"

namespace {

// The longest cue text (or SSA/ASS line) taken: the text fifo holds it whole with room to
// spare. A longer one is skipped.
constexpr uint32_t kMaxCueText = VEK_FIFO_COUNT - VEK_FIFO_RESERVE;

// Queues the block record of one cue whose payload was just copied into the text fifo.
void QueueCueBlock(vek_stream_instance* s, int64_t pts, int64_t stop, uint32_t size) {
  vek_block_info b;
  std::memset(&b, 0, sizeof b);
  b.pts = pts;
  b.stop = stop;
  b.size = static_cast<int32_t>(size);
  b.flag = 1;
  b.pts_valid = 1;
  s->block_list->push_back(b);
  ++s->block_counter;
}

uint8_t Lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

// The first position >= from where the keyword starts (ASCII letters in any case), or size.
uint32_t Find(const uint8_t* t, uint32_t size, uint32_t from, const char* keyword) {
  const uint32_t n = static_cast<uint32_t>(std::strlen(keyword));
  for (uint32_t i = from; i + n <= size; ++i) {
    uint32_t k = 0;
    while (k < n && Lower(t[i + k]) == static_cast<uint8_t>(keyword[k])) ++k;
    if (k == n) return i;
  }
  return size;
}

// Whether t, shorter than the keyword, is how the keyword begins (ASCII letters in any case).
bool StartOfKeyword(const uint8_t* t, uint32_t size, const char* keyword) {
  const uint32_t n = static_cast<uint32_t>(std::strlen(keyword));
  if (size >= n) return false;
  for (uint32_t i = 0; i < size; ++i) {
    if (Lower(t[i]) != static_cast<uint8_t>(keyword[i])) return false;
  }
  return true;
}

bool IsLineEnd(uint8_t c) { return c == '\r' || c == '\n'; }

uint32_t LineEnd(const uint8_t* t, uint32_t size, uint32_t from) {
  while (from < size && !IsLineEnd(t[from])) ++from;
  return from;
}

// Past one line end (CR LF, LF or CR) at `at`.
uint32_t PastLineEnd(const uint8_t* t, uint32_t size, uint32_t at) {
  if (at < size && t[at] == '\r') {
    ++at;
    if (at < size && t[at] == '\n') ++at;
  } else if (at < size && t[at] == '\n') {
    ++at;
  }
  return at;
}

uint32_t SkipControl(const uint8_t* t, uint32_t size, uint32_t at) {
  while (at < size && t[at] < 32) ++at;
  return at;
}

bool BlankLine(const uint8_t* t, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i) {
    if (t[i] > 32) return false;
  }
  return true;
}

// A NUL-terminated copy of at most 2,047 bytes of a time text.
struct TimeText {
  char text[2048];
  TimeText(const uint8_t* t, uint32_t from, uint32_t to) {
    uint32_t n = to - from;
    if (n > sizeof text - 1) n = sizeof text - 1;
    std::memcpy(text, t + from, n);
    text[n] = 0;
  }
};

int64_t Ticks(int64_t h, int64_t m, int64_t s, int64_t fraction, int64_t unit100ns, bool* ok) {
  uint64_t t = 0;
  *ok = SubtitleTime100ns(h, m, s, fraction, unit100ns, &t) && t <= INT64_MAX / 27;
  return *ok ? static_cast<int64_t>(t * 27 / 10) : 0;
}

// What a timing text gave.
enum Timing { kNoTiming, kTimed, kOutOfRange };

Timing ScanSrtTime(const char** p, int64_t* ticks) {
  int64_t v[4];
  if (!SubtitleScanClock(p, ',', false, v)) return kNoTiming;
  bool ok;
  *ticks = Ticks(v[0], v[1], v[2], v[3], 10000, &ok);
  return ok ? kTimed : kOutOfRange;
}

Timing ParseSrtTiming(const char* line, int64_t* pts, int64_t* stop) {
  const char* p = line;
  const Timing start = ScanSrtTime(&p, pts);
  if (start == kNoTiming) return kNoTiming;
  while (SubtitleIsSpace(static_cast<uint8_t>(*p))) ++p;
  if (std::strncmp(p, "-->", 3) != 0) return kNoTiming;
  p += 3;
  const Timing end = ScanSrtTime(&p, stop);
  if (end == kNoTiming) return kNoTiming;
  return start == kTimed && end == kTimed ? kTimed : kOutOfRange;
}

// "h:m:s.cc": numbers that are missing count as 0, and a time that does not parse is 0; false
// for a time out of range (a negative part, or beyond what 27 MHz ticks hold).
bool ParseAssTime(const char* text, int64_t* ticks) {
  int64_t v[4];
  const char* p = text;
  SubtitleScanClock(&p, '.', true, v);
  bool ok;
  *ticks = Ticks(v[0], v[1], v[2], v[3], 100000, &ok);
  return ok;
}

constexpr uint32_t kNoPosition = 0xFFFFFFFFu;

// Appends t[from, to) to out with each byte that is not part of a UTF-8 character written as
// U+FFFD; *bad receives the position of the first such byte (it stays as it is without one).
void AppendUtf8(std::vector<uint8_t>* out, const uint8_t* t, uint32_t from, uint32_t to,
                uint32_t* bad) {
  static const uint8_t kReplacement[3] = {0xEF, 0xBF, 0xBD};
  uint32_t run = from;  // the start of the bytes not yet appended
  for (uint32_t i = from; i < to;) {
    if (t[i] < 0x80) {
      ++i;
      continue;
    }
    const size_t len = SubtitleUtf8Length(t + i, to - i);
    if (len != 0) {
      i += static_cast<uint32_t>(len);
      continue;
    }
    out->insert(out->end(), t + run, t + i);
    out->insert(out->end(), kReplacement, kReplacement + 3);
    if (*bad == kNoPosition) *bad = i;
    run = ++i;
  }
  out->insert(out->end(), t + run, t + to);
}

void Note(std::vector<MuxTextProblem>* problems, MuxTextProblem::Kind kind, uint32_t at) {
  if (problems != nullptr) problems->push_back({kind, at});
}

// One SRT cue at or after pos. 1: cut (cue filled, *next past it); 0: wait for more text
// (*next: where the wait starts); 2: no cue here, go on at *next.
int CutSrt(const uint8_t* t, uint32_t size, uint32_t pos, bool ended, MuxTextCue* cue,
           uint32_t* next, std::vector<MuxTextProblem>* problems) {
  uint32_t d = pos;
  while (d < size && !SubtitleIsDigit(t[d])) ++d;
  if (d >= size) {
    *next = size;
    return 2;
  }
  uint32_t le = LineEnd(t, size, d);
  if (le >= size && !ended) {
    *next = d;
    return 0;
  }
  uint32_t timing = d;
  if (Find(t, le, d, "-->") >= le) {
    // A counter line: the timing line follows it.
    timing = SkipControl(t, size, le);
    if (timing >= size) {
      *next = ended ? size : d;
      return ended ? 2 : 0;
    }
    le = LineEnd(t, size, timing);
    if (le >= size && !ended) {
      *next = d;
      return 0;
    }
    if (Find(t, le, timing, "-->") >= le) {
      *next = timing;  // not a timing line: look for the next cue from there
      return 2;
    }
  }
  const TimeText line(t, timing, le);
  const Timing timed = ParseSrtTiming(line.text, &cue->pts, &cue->stop);
  if (timed == kNoTiming) {
    *next = le;
    return 2;
  }
  // The text: lines up to a blank line.
  uint32_t at = PastLineEnd(t, size, le);
  cue->payload.clear();
  bool any = false;
  uint32_t bad = kNoPosition;
  for (;;) {
    if (at >= size) {
      if (!ended) {
        *next = d;
        return 0;
      }
      break;
    }
    const uint32_t end = LineEnd(t, size, at);
    if (end >= size && !ended) {
      *next = d;
      return 0;
    }
    if (BlankLine(t, at, end)) break;
    if (any) cue->payload.push_back('\n');
    AppendUtf8(&cue->payload, t, at, end, &bad);
    any = true;
    at = PastLineEnd(t, size, end);
  }
  // Trailing control bytes are not part of the cue.
  while (!cue->payload.empty() && cue->payload.back() < 32) cue->payload.pop_back();
  *next = SkipControl(t, size, at);
  if (timed == kOutOfRange) {
    // The whole cue, its text too, is skipped.
    Note(problems, MuxTextProblem::kTimeOutOfRange, timing);
    return 2;
  }
  if (cue->payload.size() > kMaxCueText) {
    Note(problems, MuxTextProblem::kTooLong, d);
    return 2;
  }
  if (any && bad != kNoPosition) Note(problems, MuxTextProblem::kNotUtf8, bad);
  return any ? 1 : 2;
}

// The start of the next "dialogue" line (at a line start, the keyword followed by ":"), or size.
uint32_t FindDialogue(const uint8_t* t, uint32_t size, uint32_t from) {
  for (uint32_t i = Find(t, size, from, "dialogue"); i < size; i = Find(t, size, i + 1, "dialogue")) {
    if (i != 0 && !IsLineEnd(t[i - 1]) && i != from) continue;
    uint32_t k = i + 8;
    while (k < size && (t[k] == ' ' || t[k] == '\t')) ++k;
    if (k < size && t[k] == ':') return i;
    if (k >= size) return i;  // the colon has not arrived yet
  }
  return size;
}

// One SSA/ASS event at or after pos; results as CutSrt.
int CutAss(const uint8_t* t, uint32_t size, uint32_t pos, bool ended, uint32_t number,
           MuxTextCue* cue, uint32_t* next, std::vector<MuxTextProblem>* problems) {
  const uint32_t d = FindDialogue(t, size, pos);
  if (d >= size || d + 8 >= size) {
    if (ended) {
      *next = size;
      return 2;
    }
    // Lines of other kinds are consumed whole; a partial last line waits.
    uint32_t last = size;
    while (last > pos && !IsLineEnd(t[last - 1])) --last;
    if (d < size && d < last) last = d;
    *next = last;
    return last > pos ? 2 : 0;
  }
  const uint32_t le = LineEnd(t, size, d);
  if (le >= size && !ended) {
    *next = d;
    return 0;
  }
  uint32_t p = d + 8;
  while (p < le && t[p] != ':') ++p;
  ++p;
  const uint32_t layerStart = p;
  while (p < le && t[p] != ',') ++p;
  const uint32_t layerEnd = p;
  uint32_t fields[2][2];
  for (auto& f : fields) {
    while (p < le && t[p] == ',') ++p;
    f[0] = p;
    while (p < le && t[p] != ',') ++p;
    f[1] = p;
  }
  if (p >= le) {
    *next = le;  // a line without all its fields is not an event
    return 2;
  }
  const bool startOk = ParseAssTime(TimeText(t, fields[0][0], fields[0][1]).text, &cue->pts);
  const bool stopOk = ParseAssTime(TimeText(t, fields[1][0], fields[1][1]).text, &cue->stop);
  if (!startOk || !stopOk) {
    Note(problems, MuxTextProblem::kTimeOutOfRange, d);
    *next = SkipControl(t, size, le);
    return 2;
  }
  char head[16];
  const int n = std::snprintf(head, sizeof head, "%u,", static_cast<unsigned>(number));
  cue->payload.assign(head, head + n);
  // Matroska's SSA/ASS block: ReadOrder, Layer, Style, Name, MarginL, MarginR, MarginV, Effect,
  // Text. The layer is kept as the line gives it; an SSA (v4) line's first field is its Marked
  // field, "Marked=0", whose value takes the layer's place (readers give "Marked=" back).
  uint32_t ls = layerStart;
  while (ls < layerEnd && t[ls] == ' ') ++ls;
  if (layerEnd - ls >= 7 && Find(t, layerEnd, ls, "marked=") == ls) {
    ls += 7;
    while (ls < layerEnd && t[ls] == ' ') ++ls;
  }
  uint32_t bad = kNoPosition;
  AppendUtf8(&cue->payload, t, ls, layerEnd, &bad);
  AppendUtf8(&cue->payload, t, p, le, &bad);
  *next = SkipControl(t, size, le);
  if (cue->payload.size() > kMaxCueText) {
    Note(problems, MuxTextProblem::kTooLong, d);
    return 2;
  }
  if (bad != kNoPosition) Note(problems, MuxTextProblem::kNotUtf8, bad);
  return 1;
}

// A cue is written whole or not at all: a copy that stopped short would leave its start in the
// fifo without its block.
bool FitsText(vek_stream_instance* s, size_t n) {
  return fifo_ring_writable(s->text_fifo->ring) >= n;
}

// Line ends (LF, CR LF, a lone CR) in t[0, count); the window holds size bytes.
uint32_t CountLines(const uint8_t* t, uint32_t count, uint32_t size) {
  uint32_t lines = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (t[i] == '\n') {
      ++lines;
    } else if (t[i] == '\r' && !(i + 1 < size && t[i + 1] == '\n')) {
      ++lines;
    }
  }
  return lines;
}

// Consumes count bytes of the window w and counts the lines they held.
void ConsumeWindow(vek_stream_instance* s, const uint8_t* w, uint32_t count, uint32_t size) {
  s->text_line += CountLines(w, count, size);
  mux_text_consume(count, s);
}

// The input as the cutter's warnings name it: its file, or its place in the title.
std::string InputName(const vek_stream_instance* s) {
  if (s->file_name != nullptr) return s->file_name;
  return "subtitle input stream " + std::to_string(mux_input_number(s));
}

// Warns that the cue (SRT) or line (SSA/ASS) at the line given is too long to take.
void WarnTooLong(vek_mux_instance* m, const vek_stream_instance* s, unsigned line) {
  const bool srt = s->settings.head.stream_type == VEK_STREAM_TYPE_UTF8;
  mux_warning(m, "%s, line %u: %s longer than %u bytes is skipped.", InputName(s).c_str(), line,
              srt ? "a cue" : "a line", kMaxCueText);
}

// Reports what the cutter found in the used part of window w (of size bytes): a cue with a
// time out of range or one too long to take (skipped) each time, bytes that are not UTF-8 once
// per stream.
void Report(vek_mux_instance* m, vek_stream_instance* s, const uint8_t* w, uint32_t used,
            uint32_t size, const std::vector<MuxTextProblem>& problems) {
  if (problems.empty()) return;  // most windows: the input's name is not made for nothing
  const std::string input = InputName(s);
  const char* name = input.c_str();
  for (const MuxTextProblem& p : problems) {
    if (p.at >= used) continue;  // cut again with the next window
    const unsigned line = s->text_line + CountLines(w, p.at, size) + 1;
    if (p.kind == MuxTextProblem::kTimeOutOfRange) {
      mux_warning(m, "%s, line %u: a cue time is out of range (the largest is about 36 years); "
                  "the cue is skipped.",
                  name, line);
    } else if (p.kind == MuxTextProblem::kTooLong) {
      WarnTooLong(m, s, line);
    } else if (!s->text_bad_reported) {
      s->text_bad_reported = 1;
      mux_warning(m, "%s, line %u: bytes that are not UTF-8 are written as U+FFFD (this is "
                  "the first; others are not reported).",
                  name, line);
    }
  }
}

}  // namespace

// What the cutter keeps of a text between windows: SSA/ASS events cut from the script, held
// until its end so that they go out in time order, and the start of a cue (or line) longer
// than the input's window, carried until its end arrives.
struct MuxTextHeld {
  std::vector<MuxTextCue> cues;
  size_t released = 0;  // cues written into the text fifo
  bool sorted = false;  // the cues from `released` on are in time order
  std::vector<uint8_t> carry;   // consumed from the input, not yet cut
  bool skipping = false;        // inside a cue too long to take, up to its end
  bool skip_line_start = true;  // skipping: the next byte starts a line
};

namespace {

// The text to look at: what was carried from earlier windows, then the window `w` of `n` bytes.
// It is `w` itself when nothing was carried, else the two joined in `joined`.
const uint8_t* JoinCarried(const MuxTextHeld* h, const uint8_t* w, uint32_t n,
                           std::vector<uint8_t>* joined, uint32_t* size) {
  *size = n;
  if (h->carry.empty()) return w;
  joined->assign(h->carry.begin(), h->carry.end());
  joined->insert(joined->end(), w, w + n);
  *size = static_cast<uint32_t>(joined->size());
  return joined->data();
}

// Skipping a cue too long to take: the bytes of the window that still belong to it, *done when
// its end is among them (an SSA/ASS line ends at its line end, an SRT cue at a blank line).
uint32_t SkipLongCue(MuxTextFormat format, MuxTextHeld* h, const uint8_t* t, uint32_t size,
                     bool ended, bool* done) {
  *done = false;
  uint32_t at = 0;
  while (at < size) {
    const uint32_t le = LineEnd(t, size, at);
    if (le >= size) {
      // A line that goes on in the next window; one that is blank so far may still be blank.
      if (!BlankLine(t, at, size)) h->skip_line_start = false;
      break;
    }
    const bool blank = h->skip_line_start && BlankLine(t, at, le);
    at = PastLineEnd(t, size, le);
    if (format == MuxTextFormat::kSsaAss || blank) {
      *done = true;
      return at;
    }
    h->skip_line_start = true;
  }
  *done = ended;
  return size;
}

// Writes the held events, in time order, into the text fifo once the script has ended and all
// of it has been cut, as far as the fifo takes them (with `room`, after it has made what room
// it can). True when it wrote any.
bool ReleaseHeld(vek_mux_instance* m, vek_stream_instance* s, MuxTextRoom room) {
  MuxTextHeld* h = s->text_held;
  if (h == nullptr || h->cues.empty() || s->end_state == MuxEndState::kOpen) return false;
  if (!h->sorted) {
    std::stable_sort(h->cues.begin() + static_cast<std::ptrdiff_t>(h->released), h->cues.end(),
                     [](const MuxTextCue& a, const MuxTextCue& b) { return a.pts < b.pts; });
    h->sorted = true;
  }
  const size_t before = h->released;
  while (h->released < h->cues.size()) {
    MuxTextCue& c = h->cues[h->released];
    const uint32_t size = static_cast<uint32_t>(c.payload.size());
    if (!FitsText(s, size)) {
      if (room == nullptr) break;
      // The pump's write step may release held events itself.
      const size_t at = h->released;
      room(m, s);
      if (h->released != at) continue;
      if (!FitsText(s, size)) break;
    }
    bufstream_tt* out = &s->text_fifo->writer;
    if (size != 0 && out->copy_bytes(out, c.payload.data(), size) != size) break;
    QueueCueBlock(s, c.pts, c.stop, size);
    std::vector<uint8_t>().swap(c.payload);
    ++h->released;
  }
  return h->released != before;
}

}  // namespace

void mux_text_cut(MuxTextFormat format, const uint8_t* text, uint32_t size, bool ended,
                  uint32_t eventNumber, std::vector<MuxTextCue>* cues, uint32_t* consumed,
                  std::vector<MuxTextProblem>* problems) {
  uint32_t pos = 0;
  *consumed = 0;
  while (pos < size) {
    MuxTextCue cue;
    uint32_t next = pos;
    const int r = format == MuxTextFormat::kSrt
                      ? CutSrt(text, size, pos, ended, &cue, &next, problems)
                      : CutAss(text, size, pos, ended, eventNumber + 1, &cue, &next, problems);
    if (r == 0) {
      *consumed = next > pos ? next : pos;
      return;
    }
    if (next <= pos) next = pos + 1;  // always move on
    pos = next > size ? size : next;
    if (r == 1) {
      cue.end = pos;
      cues->push_back(std::move(cue));
      ++eventNumber;
    }
    *consumed = pos;
  }
}

void mux_text_consume(uint32_t count, vek_stream_instance* s) {
  if (count == 0) return;
  s->input->commit(s->input, count);
  s->text_pending = count >= s->text_pending ? 0 : s->text_pending - count;
  uint32_t left = count;
  MuxBlockList& list = *s->text_block_list;
  while (!list.empty() && left > 0) {
    vek_block_info& b = list.front();
    const uint32_t size = b.size > 0 ? static_cast<uint32_t>(b.size) : 0;
    if (size <= left) {
      left -= size;
      list.pop_front();
    } else {
      b.size = static_cast<int32_t>(size - left);
      left = 0;
    }
  }
}

bool mux_text_recognise(const uint8_t* w, uint32_t n) {
  uint32_t at = 0;
  if (n >= 3 && w[0] == 0xEF && w[1] == 0xBB && w[2] == 0xBF) at = 3;
  while (at < n && w[at] <= 32) ++at;
  if (at < n && Find(w, n, at, "[script info]") == at) return true;
  // SRT: a cue number line (or none) and a timing line "h:m:s,ms --> h:m:s,ms".
  for (int line = 0; line < 2 && at < n; ++line) {
    if (!SubtitleIsDigit(w[at])) return false;
    const uint32_t le = LineEnd(w, n, at);
    const TimeText text(w, at, le);
    int64_t pts = 0, stop = 0;
    if (ParseSrtTiming(text.text, &pts, &stop) != kNoTiming) return true;
    for (uint32_t i = at; i < le; ++i) {
      if (!SubtitleIsDigit(w[i]) && !SubtitleIsSpace(w[i])) return false;
    }
    at = SkipControl(w, n, le);
  }
  return false;
}

bool mux_text_release(vek_mux_instance* m, vek_stream_instance* s) {
  if (!s->text_path || s->text_held == nullptr) return false;
  return ReleaseHeld(m, s, nullptr);
}

void mux_text_free(vek_stream_instance* s) {
  delete s->text_held;
  s->text_held = nullptr;
}

// The text window: the next bytes of the input, looked at without consuming them (null when
// the input does not give them, which is reported). At most the input's chunk size (64 KiB
// when it names none) and the bytes announced and not yet consumed.
static const uint8_t* TextWindow(vek_mux_instance* m, vek_stream_instance* s, uint32_t* n) {
  bufstream_tt* in = s->input;
  uint32_t chunk = in->chunk_size(in);
  if (chunk == 0) chunk = 0x10000;
  *n = chunk < s->text_pending ? chunk : s->text_pending;
  if (*n == 0) return nullptr;
  const uint8_t* w = in->request(in, *n);
  if (w == nullptr && !s->text_refused) {
    mux_error(m, "%s: its text is announced but not readable (request of %u bytes answered null).",
              mux_input_label(s).c_str(), static_cast<unsigned>(*n));
    s->text_refused = 1;
    s->unidentified_reported = 1;  // the refusal is its report
  }
  return w;
}

namespace {

// The answer of one look at the text when it is not the detection's: what the window held
// was consumed or carried over, and the next window is looked at.
constexpr int32_t kLookAgain = -1;
// The lead-in before the text is passed: the window is looked at for what the text is.
constexpr int32_t kTextStarts = -2;

// One window of text as the header detection looks at it: the window itself, and the text
// it continues (what earlier windows carried over, joined with it).
struct TextLook {
  const uint8_t* w;
  uint32_t n;
  const uint8_t* t;
  uint32_t size;
  uint32_t carried;  // bytes of t carried over from earlier windows
  // A full window while more text waits may hold too little to tell: it is carried over (as
  // far as a script header can reach) and the next window is looked at with it.
  bool can_carry;
};

// Marks the stream's text refused; its refusal, said by the caller, is its report.
int32_t RefuseText(vek_stream_instance* s) {
  s->text_refused = 1;
  s->unidentified_reported = 1;
  return 1;
}

int32_t RefuseLongHeader(vek_mux_instance* m, vek_stream_instance* s) {
  // The host record that carries the header as the track's codec private data counts
  // its bytes in 16 bits.
  mux_error(m,
            "%s: its script header is longer than %u bytes, the most a subtitle track's "
            "codec private data holds here.",
            mux_input_label(s).c_str(), 0xFFFFu);
  return RefuseText(s);
}

void CarryWindow(vek_stream_instance* s, const TextLook& look) {
  s->text_held->carry.insert(s->text_held->carry.end(), look.w, look.w + look.n);
  mux_text_consume(look.n, s);  // its lines are counted when they are consumed
}

// Waiting for more of a script header: the window is carried over, or the text refused when
// no window is coming that could end the header within its limit.
int32_t WaitForMoreHeader(vek_mux_instance* m, vek_stream_instance* s, const TextLook& look) {
  if (look.can_carry) {
    CarryWindow(s, look);
    return kLookAgain;
  }
  return look.n < s->text_pending ? RefuseLongHeader(m, s) : 0;
}

// The script's type from its script type line or, without one, from its styles section;
// 0 while neither has arrived.
int32_t ScriptTypeOf(const uint8_t* t, uint32_t size) {
  if (Find(t, size, 1, "scripttype: v4.00+") < size ||
      Find(t, size, 1, "scripttype:v4.00+") < size) {
    return VEK_STREAM_TYPE_ASS;
  }
  if (Find(t, size, 1, "scripttype: v4.00") < size ||
      Find(t, size, 1, "scripttype:v4.00") < size) {
    return VEK_STREAM_TYPE_SSA;
  }
  if (Find(t, size, 1, "[v4+ styles]") < size) return VEK_STREAM_TYPE_ASS;
  if (Find(t, size, 1, "[v4 styles]") < size) return VEK_STREAM_TYPE_SSA;
  return 0;
}

// Where the script header ends: it runs through the "[Events]" line and the "Format:" line
// that names the events' fields, each with its line end. False while that line has not fully
// arrived.
bool ScriptHeaderEnd(const uint8_t* t, uint32_t size, uint32_t events, uint32_t dialogue,
                     uint32_t* header) {
  *header = PastLineEnd(t, size, LineEnd(t, size, events));
  uint32_t next = *header;
  while (next < dialogue && t[next] <= 32) ++next;
  if (Find(t, size, next, "format") != next) return true;
  uint32_t k = next + 6;
  while (k < size && (t[k] == ' ' || t[k] == '\t')) ++k;
  if (k >= size || t[k] != ':') return true;
  const uint32_t le = LineEnd(t, size, next);
  if (le >= size) return false;
  *header = PastLineEnd(t, size, le);
  return true;
}

void SetTextType(vek_stream_instance* s, int32_t type) {
  s->settings.head.format = &s->host_subtitle_format;
  s->settings.head.stream_type = type;
  s->init.stream_type = type;
}

// Keeps the script header as the stream's decoder configuration and consumes it; what was
// carried beyond it is where the cutter begins.
void TakeScriptHeader(vek_stream_instance* s, const TextLook& look, uint32_t header,
                      int32_t type) {
  std::memcpy(s->decoder_config, look.t, header);
  s->decoder_config_size = header;
  s->settings.head.decoder_config = s->decoder_config;
  s->settings.head.decoder_config_size = static_cast<uint16_t>(header);
  SetTextType(s, type);
  s->text_line += CountLines(look.t, header, look.size);
  std::vector<uint8_t>& carry = s->text_held->carry;
  if (header <= look.carried) {
    carry.erase(carry.begin(), carry.begin() + header);
  } else {
    std::vector<uint8_t>().swap(carry);
    mux_text_consume(header - look.carried, s);
  }
}

// An SSA/ASS script (its text starts with "[Script Info]"): known once its type and its
// header through the events' format line have arrived.
int32_t DetectScriptHeader(vek_mux_instance* m, vek_stream_instance* s, const TextLook& look) {
  const uint8_t* t = look.t;
  const uint32_t size = look.size;
  const int32_t type = ScriptTypeOf(t, size);
  const uint32_t events = Find(t, size, 1, "[events]");
  const uint32_t dialogue = Find(t, size, 1, "dialogue");
  if (type == 0 || events >= size || dialogue >= size || events > dialogue) {
    return WaitForMoreHeader(m, s, look);
  }
  uint32_t header = 0;
  if (!ScriptHeaderEnd(t, size, events, dialogue, &header)) return WaitForMoreHeader(m, s, look);
  if (header > VEK_DECODER_CONFIG_SIZE || header > 0xFFFF) return RefuseLongHeader(m, s);
  TakeScriptHeader(s, look, header, type);
  return 0;
}

// Before any text is carried over: a UTF-16 text is refused; a UTF-8 byte-order mark and
// blank lines before the text are not part of it and are consumed. kLookAgain when bytes
// were consumed, 0 for a mark that has not fully arrived, 1 when refused, kTextStarts when
// the text starts here.
int32_t SkipLeadIn(vek_mux_instance* m, vek_stream_instance* s, const uint8_t* w, uint32_t n) {
  if (n >= 2 && ((w[0] == 0xFF && w[1] == 0xFE) || (w[0] == 0xFE && w[1] == 0xFF))) {
    mux_error(m, "%s is UTF-16 text; convert it to UTF-8.", mux_input_label(s).c_str());
    return RefuseText(s);
  }
  uint32_t skip = 0;
  if (n >= 3 && w[0] == 0xEF && w[1] == 0xBB && w[2] == 0xBF) skip = 3;
  while (skip < n && w[skip] <= 32) ++skip;
  if (skip > 0) {
    ConsumeWindow(s, w, skip, n);
    return kLookAgain;
  }
  if (n < 3 && w[0] == 0xEF) return 0;
  return kTextStarts;
}

// Looks at the stream's next window of text, with what earlier windows carried over.
int32_t DetectInWindow(vek_mux_instance* m, vek_stream_instance* s,
                       std::vector<uint8_t>* joined) {
  TextLook look{};
  look.w = TextWindow(m, s, &look.n);
  if (look.w == nullptr) return 1;
  look.carried = static_cast<uint32_t>(s->text_held->carry.size());
  if (look.carried == 0) {
    const int32_t r = SkipLeadIn(m, s, look.w, look.n);
    if (r != kTextStarts) return r;
  }
  look.t = JoinCarried(s->text_held, look.w, look.n, joined, &look.size);
  look.can_carry = look.n < s->text_pending && look.carried <= 0xFFFF;
  const uint8_t* t = look.t;
  if (Find(t, look.size, 0, "[script info]") == 0) return DetectScriptHeader(m, s, look);
  if (SubtitleIsDigit(t[0])) {
    if (Find(t, look.size, 1, "-->") < look.size) {
      SetTextType(s, VEK_STREAM_TYPE_UTF8);
      return 0;
    }
  } else if (!StartOfKeyword(t, look.size, "[script info]")) {
    return 0;  // neither an SRT nor the start of an SSA/ASS script
  }
  if (!look.can_carry) return 0;
  CarryWindow(s, look);
  return kLookAgain;
}

}  // namespace

int32_t mux_text_detect_header(vek_mux_instance* m, vek_stream_instance* s) {
  if (s->text_refused) return 1;
  if (s->text_held == nullptr) s->text_held = new MuxTextHeld();
  std::vector<uint8_t> joined;
  for (;;) {
    if (s->text_pending == 0) return 0;
    const int32_t r = DetectInWindow(m, s, &joined);
    if (r != kLookAgain) return r;
  }
}

int32_t mux_text_cut_events(vek_mux_instance* m, vek_stream_instance* s, MuxTextRoom room) {
  const int32_t type = s->settings.head.stream_type;
  if (type < VEK_STREAM_TYPE_UTF8 || type > VEK_STREAM_TYPE_ASS) return 1;
  const MuxTextFormat format = type == VEK_STREAM_TYPE_UTF8 ? MuxTextFormat::kSrt
                                                            : MuxTextFormat::kSsaAss;
  if (s->text_held == nullptr) s->text_held = new MuxTextHeld();
  MuxTextHeld* h = s->text_held;
  bool all_cut = s->text_pending == 0;  // nothing more can be cut from what has arrived
  std::vector<uint8_t> joined;
  while (s->text_pending != 0) {
    uint32_t n = 0;
    const uint8_t* w = TextWindow(m, s, &n);
    if (w == nullptr) return 1;
    const bool ended = s->end_state != MuxEndState::kOpen && n == s->text_pending;
    if (h->skipping) {
      bool done = false;
      const uint32_t skip = SkipLongCue(format, h, w, n, ended, &done);
      h->skipping = !done;
      ConsumeWindow(s, w, skip, n);
      all_cut = s->text_pending == 0;
      continue;
    }
    const uint32_t carried = static_cast<uint32_t>(h->carry.size());
    uint32_t size = 0;
    const uint8_t* t = JoinCarried(h, w, n, &joined, &size);
    std::vector<MuxTextCue> cues;
    std::vector<MuxTextProblem> problems;
    uint32_t consumed = 0;
    mux_text_cut(format, t, size, ended, s->text_event_count, &cues, &consumed, &problems);
    uint32_t used = consumed;
    if (format == MuxTextFormat::kSsaAss) {
      // Events go out in time order: they wait for the end of the script.
      for (MuxTextCue& c : cues) h->cues.push_back(std::move(c));
      h->sorted = h->sorted && cues.empty();
      s->text_event_count += static_cast<uint32_t>(cues.size());
    } else {
      for (size_t i = 0; i < cues.size(); ++i) {
        const MuxTextCue& c = cues[i];
        const uint32_t bytes = static_cast<uint32_t>(c.payload.size());
        if (!FitsText(s, bytes)) room(m, s);
        if (!FitsText(s, bytes)) {
          used = i == 0 ? 0 : cues[i - 1].end;  // the rest waits for room
          break;
        }
        bufstream_tt* out = &s->text_fifo->writer;
        if (bytes != 0 &&
            out->copy_bytes(out, const_cast<uint8_t*>(c.payload.data()), bytes) != bytes) {
          used = i == 0 ? 0 : cues[i - 1].end;
          break;
        }
        QueueCueBlock(s, c.pts, c.stop, bytes);
        ++s->text_event_count;
      }
    }
    Report(m, s, t, used, size, problems);
    if (used == 0) {
      // A full window that holds no whole cue while more text waits behind it: its cue is
      // longer than the window, and the window is carried until the cue's end comes.
      if (cues.empty() && !ended && s->text_pending > n) {
        if (carried + n > kMaxCueText) {
          WarnTooLong(m, s, s->text_line + 1);
          s->text_line += CountLines(h->carry.data(), carried, carried);
          h->skip_line_start = carried == 0 || IsLineEnd(h->carry.back());
          std::vector<uint8_t>().swap(h->carry);
          h->skipping = true;
          continue;  // the window is skipped from its start
        }
        h->carry.insert(h->carry.end(), w, w + n);
        mux_text_consume(n, s);  // its lines are counted when they are cut
        continue;
      }
      all_cut = cues.empty();
      break;
    }
    // The lines of the carried text and the window's up to `used`.
    s->text_line += CountLines(t, used, size);
    if (used < carried) {
      h->carry.erase(h->carry.begin(), h->carry.begin() + used);
    } else {
      std::vector<uint8_t>().swap(h->carry);
      mux_text_consume(used - carried, s);
    }
    all_cut = s->text_pending == 0;
  }
  if (all_cut) ReleaseHeld(m, s, room);
  return 0;
}

bool mux_text_contradicts_stated_type(vek_mux_instance* m, vek_stream_instance* s) {
  const int32_t found = s->settings.head.stream_type;
  if (s->text_stated_type == 0 || found == 0 || found == s->text_stated_type) return false;
  mux_error(m, "%s is stated as %s but holds %s.", mux_input_label(s).c_str(),
            mux_stream_type_named(s->text_stated_type).c_str(),
            mux_stream_type_named(found).c_str());
  s->text_refused = 1;
  s->unidentified_reported = 1;  // the refusal is its report
  return true;
}

void mux_text_finish(vek_mux_instance* m, vek_stream_instance* s, MuxTextRoom room) {
  if (!s->text_path || s->text_block_list == nullptr) return;
  if (s->settings.head.stream_type == 0 && s->text_pending != 0 &&
      (mux_text_detect_header(m, s) != 0 || mux_text_contradicts_stated_type(m, s))) {
    m->failed = 1;
    return;
  }
  MuxLock lock(m);
  // Cues that did not fit the text fifo wait for the pump to drain it: go on while that frees
  // room.
  for (;;) {
    const uint32_t before = s->text_pending;
    const size_t released = s->text_held != nullptr ? s->text_held->released : 0;
    mux_text_cut_events(m, s, room);
    if (room(m, s) != 0) {
      m->failed = 1;
      return;
    }
    const bool heldDone =
        s->text_held == nullptr || s->text_held->released == s->text_held->cues.size() ||
        s->text_held->released == released;
    if (heldDone && (s->text_pending == 0 || s->text_pending == before)) return;
  }
}

int32_t mux_queue_subtitle_block(vek_mux_instance* m, vek_stream_instance* s,
                                 const vek_block_info* b, MuxTextRoom room) {
  if (s->text_block_list == nullptr) {
    s->text_block_list = new (std::nothrow) MuxBlockList();
    if (s->text_block_list == nullptr) {
      mux_error(m, "Unable to create a subtitle access unit list for input stream.");
      return 1;
    }
    // A stated text type is checked against the text as an open one is found from it: an
    // SSA/ASS script's header becomes the track's codec private data either way.
    const int32_t stated = s->settings.head.stream_type;
    if (stated >= VEK_STREAM_TYPE_UTF8 && stated <= VEK_STREAM_TYPE_ASS) {
      s->text_stated_type = stated;
      s->settings.head.stream_type = 0;
    }
  }
  if (s->text_fifo == nullptr) {
    s->text_fifo = stream_fifo_create(VEK_FIFO_COUNT, VEK_FIFO_RESERVE);
    if (s->text_fifo == nullptr) {
      mux_error(m, "Unable to create a subtitle fifo");
      return 1;
    }
  }
  if (b->size < 0) {
    mux_error(m, "Invalid block size %d for input stream %d.", b->size, mux_input_number(s));
    return 1;
  }
  s->text_block_list->push_back(*b);
  s->text_pending += static_cast<uint32_t>(b->size);
  if (s->settings.head.stream_type == 0) {
    const int32_t r = mux_text_detect_header(m, s);
    if (r != 0) return r;
    if (mux_text_contradicts_stated_type(m, s)) return 1;
  }
  MuxLock lock(m);
  if (!s->text_block_list->empty()) mux_text_cut_events(m, s, room);
  return room(m, s);
}
