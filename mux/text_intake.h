// Text subtitle intake: SRT, SSA and ASS files arrive as plain text bytes without times. The
// muxer recognises the format from the start of the data, keeps an SSA/ASS script header as the
// track's codec private data, cuts the text into cues with the times written in it, writes each
// cue's payload into the stream's text fifo and queues one timed block per cue for the pump.
#ifndef MUX_TEXT_INTAKE_H
#define MUX_TEXT_INTAKE_H

#include <cstdint>
#include <vector>

#include "mux/mux_instance.h"
#include "mux/mux_stages.h"
#include "vekmux/vekmux.h"

struct vek_stream_instance;

// Recognises the text format (sets the stream type to 282, 283 or 284). 0, or 1 when the
// input gives no window or is a UTF-16 text (reported).
int32_t mux_text_detect_header(vek_mux_instance* m, vek_stream_instance* s);
// Cuts every complete cue of the window (lock held), asking `room` for room in the text fifo
// when a cue does not fit. 0, or 1 when nothing can be cut.
int32_t mux_text_cut_events(vek_mux_instance* m, vek_stream_instance* s, MuxTextRoom room);
// Consumes count bytes of the input.
void mux_text_consume(uint32_t count, vek_stream_instance* s);
// A text whose type was stated (282 to 284) and that turned out to be another: reported, the
// stream refused; true then.
bool mux_text_contradicts_stated_type(vek_mux_instance* m, vek_stream_instance* s);

// One cue as the cutter makes it (for tests and the fuzz target).
struct MuxTextCue {
  int64_t pts;   // 27 MHz
  int64_t stop;  // 27 MHz
  std::vector<uint8_t> payload;
  uint32_t end;  // bytes of the text used up to and including this cue
};
enum class MuxTextFormat { kSrt, kSsaAss };
// What the cutter found wrong at a position of the text: a cue with a time out of range or a
// cue longer than the muxer takes (192 KiB of text; the cue is skipped), or bytes that are not
// UTF-8 (written as U+FFFD).
struct MuxTextProblem {
  enum Kind { kTimeOutOfRange, kNotUtf8, kTooLong } kind;
  uint32_t at;
};
// Cuts complete cues from the front of text (ended: the input has ended, so a last cue runs to
// the end of the text); *consumed receives the bytes that the cues and what lies between them
// used. eventNumber counts SSA/ASS events (the read order of the next one). problems (may be
// null) receives what was found wrong, in text order.
void mux_text_cut(MuxTextFormat format, const uint8_t* text, uint32_t size, bool ended,
                  uint32_t eventNumber, std::vector<MuxTextCue>* cues, uint32_t* consumed,
                  std::vector<MuxTextProblem>* problems = nullptr);

#endif  // MUX_TEXT_INTAKE_H
