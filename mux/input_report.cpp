// Messages about inputs.
#include "mux/input_report.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "input/container_sniff.h"
#include "input/manager/parser_front.h"
#include "input/stream_types.h"
#include "mux/mux_instance.h"
#include "mux/mux_records.h"
#include "mux/mux_stages.h"

namespace {

// Builds the sentences that name an input and say why it was not identified or not read. The
// parser's first bytes go to the container sniffer, and a container match takes precedence over
// the stated type, the PCM framing and the probe. The finished reason is joined to the input's
// label and sent through mux_error. Two fields of the stream carry state between calls:
// unidentified_reason holds a text worked out earlier, and unidentified_reported limits the report
// to one. The reason has to be kept while the parser still holds the bytes it is judged by.
struct TypeName {
  int32_t type;
  const char* name;
};

const TypeName kTypeNames[] = {
    {VEK_STREAM_TYPE_MPEG1_VIDEO, "MPEG-1 video"},
    {VEK_STREAM_TYPE_MPEG2_VIDEO, "MPEG-2 video"},
    {VEK_STREAM_TYPE_MPEG4_VIDEO, "MPEG-4 part 2 video"},
    {VEK_STREAM_TYPE_H264, "H.264 video"},
    {VEK_STREAM_TYPE_HEVC, "HEVC video"},
    {VEK_STREAM_TYPE_VC1, "VC-1 video"},
    {VEK_STREAM_TYPE_DV, "DV video"},
    {VEK_STREAM_TYPE_J2K, "JPEG 2000 video"},
    {VEK_STREAM_TYPE_VC3, "VC-3 video"},
    {VEK_STREAM_TYPE_MPEG1_AUDIO, "MPEG audio"},
    {VEK_STREAM_TYPE_MPEG2_AUDIO, "MPEG-2 audio"},
    {VEK_STREAM_TYPE_AAC, "AAC audio"},
    {VEK_STREAM_TYPE_AAC_RAW, "raw AAC audio"},
    {VEK_STREAM_TYPE_AAC_LATM, "AAC audio in LATM/LOAS"},
    {VEK_STREAM_TYPE_AAC_ADTS, "AAC audio in ADTS"},
    {VEK_STREAM_TYPE_AC3, "AC-3 audio"},
    {VEK_STREAM_TYPE_EAC3, "E-AC-3 audio"},
    {VEK_STREAM_TYPE_DTS, "DTS audio"},
    {VEK_STREAM_TYPE_PASSTHROUGH, "passed-through video"},
    {VEK_STREAM_TYPE_TEXT, "text data"},
    {VEK_STREAM_TYPE_KWSB, "KWSB subtitles"},
    {VEK_STREAM_TYPE_UTF8, "SRT text"},
    {VEK_STREAM_TYPE_SSA, "SSA text"},
    {VEK_STREAM_TYPE_ASS, "ASS text"},
    {VEK_STREAM_TYPE_KWSA, "KWSA subtitles"},
};

// The attribute makes the compiler check the arguments against the format. Results are cut at 511
// characters, so text of unknown length, such as a file name, is joined as std::string instead.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// The first bytes the stream's parser holds (nothing of an unidentified stream is released).
std::vector<uint8_t> Head(const vek_stream_instance* s) {
  std::vector<uint8_t> head;
  CParserFront* pm = s->parser_manager;
  if (pm == nullptr) return head;
  // GetUsed may exceed the sniffing limit; the smaller of the two is copied, starting at the
  // oldest byte held.
  const uint32_t n = pm->GetUsed() < kContainerSniffBytes ? pm->GetUsed()
                                                           : static_cast<uint32_t>(kContainerSniffBytes);
  head.resize(n);
  // A failed copy clears the vector, so callers get either all n bytes or none, not zero-filled
  // ones.
  if (n == 0 || pm->CopyAt(head.data(), static_cast<int32_t>(n), pm->GetBasePosition()) != 0) {
    head.clear();
  }
  return head;
}

const char* ContainerHint(ContainerKind kind) {
  return kind == ContainerKind::kWave
             ? "; give its samples as raw PCM instead (a PCM stream type with the rate, channels "
               "and sample size; on the command line --pcm RATE:CHANNELS:BITS)"
             : "; extract its streams first";
}

// The hint begins with its own semicolon, so nothing may be put between it and the list of
// formats.
std::string ContainerText(ContainerKind kind) {
  return std::string(ContainerKindName(kind)) +
         ": vekmux muxes elementary streams (H.264, HEVC, MPEG video, AAC, AC-3, MPEG audio, "
         "DTS, PCM, ...) and MPEG program streams" +
         ContainerHint(kind);
}

}  // namespace

std::string mux_stream_type_name(int32_t type) {
  for (const TypeName& t : kTypeNames) {
    if (t.type == type) return t.name;
  }
  // PCM types have no row in the table; the number is printed because the name alone would not
  // tell one PCM layout from another.
  if (StreamTypeIsPcm(type)) {
    return Format("PCM audio (type %d)", static_cast<int>(type));
  }
  return Format("type %d", static_cast<int>(type));
}

int mux_input_number(const vek_stream_instance* s) {
  // The index counts from 0 within a title, so two titles can each have an input 1; the label
  // therefore adds the title.
  return static_cast<int>(s->index_in_title) + 1;
}

std::string mux_stream_type_named(int32_t type) {
  const std::string name = mux_stream_type_name(type);
  // The fallback names, such as "type 77" and "PCM audio (type N)", already show the code and are
  // returned as they are. A table name containing "type " would lose its number here.
  if (name.find("type ") != std::string::npos) return name;
  return name + Format(" (type %d)", static_cast<int>(type));
}

std::string mux_input_label(const vek_stream_instance* s) {
  // An elementary stream is labelled by the input that carries it, since that is what the host
  // supplied; its own ids follow in parentheses.
  const vek_stream_instance* file = mux_input_owner(s);
  std::string label;
  if (file->file_name != nullptr) {
    label = std::string("'") + file->file_name + "'";
  } else {
    label = Format("Input stream %d of title %u", mux_input_number(file),
                   static_cast<unsigned>(file->settings.title_index) + 1);
    if (file->settings.head.input_format == 1) {
      label += " (a program stream)";
    } else if (file->settings.head.stream_type != 0) {
      label += " (stated as " + mux_stream_type_name(file->settings.head.stream_type) + ")";
    }
  }
  if (s->ps_parent != nullptr) {
    label += Format(" (its elementary stream 0x%02X", s->ps_stream_id);
    // Substream 0 means none: ids 0xBD and 0x80 give "0xBD/0x80", while 0xE0 and 0 give "0xE0".
    if (s->ps_substream_id != 0) label += Format("/0x%02X", s->ps_substream_id);
    label += ")";
  }
  return label;
}

std::string mux_container_refusal(const char* file_name, const uint8_t* head, size_t size) {
  const ContainerKind kind = SniffContainer(head, size);
  // An empty result means that the bytes match no known container.
  if (kind == ContainerKind::kNone) return std::string();
  return std::string("'") + (file_name != nullptr ? file_name : "") + "' is " +
         ContainerText(kind);
}

// True means the stream was refused and its report made, which callers treat as a failure. They
// call this before the parser's Initialize, so container bytes do not reach codec detection.
bool mux_refuse_container(vek_mux_instance* m, vek_stream_instance* s) {
  // A stated stream type binds: only a stream of unstated type is judged by its first bytes.
  if (s->init_received || s->settings.head.input_format != 0 || s->is_subtitle ||
      s->settings.head.stream_type != 0) {
    return false;
  }
  const std::vector<uint8_t> head = Head(s);
  if (SniffContainer(head.data(), head.size()) == ContainerKind::kNone) return false;
  mux_report_unidentified(m, s);
  return true;
}

// EndParser calls this before EndOfStream, while the bytes can still be examined. Repeating it is
// harmless: a kept reason is returned unchanged and stored again. Text longer than the field is
// cut.
void mux_keep_unidentified_reason(vek_stream_instance* s) {
  const std::string why = mux_unidentified_reason(s);
  std::snprintf(s->unidentified_reason, sizeof s->unidentified_reason, "%s", why.c_str());
}

std::string mux_unidentified_reason(const vek_stream_instance* s) {
  if (s->unidentified_reason[0] != '\0') return s->unidentified_reason;
  const std::vector<uint8_t> head = Head(s);
  const ContainerKind kind = SniffContainer(head.data(), head.size());
  // This also covers a stream of stated type, which mux_refuse_container lets through: the
  // container explains the failure better than the mismatch would.
  if (kind != ContainerKind::kNone) return "could not be identified: it is " + ContainerText(kind);
  CParserFront* pm = s->parser_manager;
  // This counts everything the parser holds, which can be more than the bytes copied for sniffing.
  const unsigned seen = pm != nullptr ? pm->GetUsed() : 0;
  // Without a parser the head is empty too, so beyond this line pm is not null.
  if (head.empty()) return "could not be identified: it holds no data";
  if (pm != nullptr && pm->GetPCMFraming().configured && s->settings.head.input_format == 0) {
    const PcmFraming& f = pm->GetPCMFraming();
    // The size needed includes the header: a 4-byte header and 6-byte sample groups are reported
    // as 10 bytes.
    return Format("holds %u bytes, not one whole sample of its %u channels (%u bytes)", seen,
                  static_cast<unsigned>(f.format.channels),
                  static_cast<unsigned>(f.groupBytes + f.headerBytes));
  }
  // A probe result of 0 means nothing was recognised; it is used only to contrast with a stated
  // type.
  const int32_t probed = pm != nullptr ? pm->ProbeStreamType() : 0;
  const int32_t stated = s->settings.head.stream_type;
  std::string text = Format("could not be identified within its first %u bytes", seen);
  if (stated != 0) {
    text += Format(": it is stated as %s (type %d), but they hold none",
                   mux_stream_type_name(stated).c_str(), static_cast<int>(stated));
    text += probed != 0 ? "; they look like " + mux_stream_type_name(probed)
                        : "; they look like no stream this library reads";
  } else if (s->settings.head.input_format == 1) {
    text += ": they hold no MPEG program stream pack";
  } else {
    text += ": they hold no stream this library reads";
  }
  return text;
}

std::string mux_not_read_reason(const vek_mux_instance* m, const vek_stream_instance* s) {
  const vek_stream_instance* f = mux_input_owner(s);
  // An input that ended by itself (its file read to the end, or ended by its host) was read.
  if (f->end_state != MuxEndState::kOpen && !f->ended_by_done) return std::string();
  const bool file = f->file != nullptr;
  // A host's stream that Done ended without a failure before it had given all it gives. One read
  // in part is the one being read when multiplexing stopped: what its bytes are tells why.
  if (!file && !m->failed) return std::string();
  // For a file, 1,000 bytes in size with 1,000 remaining gives 0, so it was not read; with 400
  // remaining, 600 were taken and the reason must come from the bytes.
  const uint64_t taken = file ? f->file_size - f->file_remaining : f->input_position;
  if (taken != 0) return std::string();
  return file && !m->file_mux_run ? "was not read: vekMuxFileMux was not called"
                                  : "was not read: multiplexing stopped at an earlier error";
}

void mux_report_unidentified(vek_mux_instance* m, vek_stream_instance* s) {
  if (s->unidentified_reported) return;
  // Set before the text is built, so later calls for this stream return at once.
  s->unidentified_reported = 1;
  // Not having been read takes precedence, because an unread input has no bytes to judge.
  const std::string not_read = mux_not_read_reason(m, s);
  const std::string text = mux_input_label(s) + " " +
                           (not_read.empty() ? mux_unidentified_reason(s) : not_read) +
                           "; it is left out of the output.";
  // The text goes through "%s" because a file name in it may contain percent signs.
  mux_error(m, "%s", text.c_str());
}
