// The records that the muxer's stages share: a title with its chapters and names, and a
// stream with its input, its parser's results and its place in the output. The stages file
// what they find here; mux/titles.cpp creates and destroys them.
#ifndef MUX_MUX_RECORDS_H
#define MUX_MUX_RECORDS_H

#include <cstdint>
#include <cstdio>

#include "framework/l1_module.h"
#include "input/input_records.h"
#include "mux/mux_instance.h"
#include "mux/mux_queue.h"
#include "mux/stream_fifo.h"
#include "vekmux/vekmux.h"

class CParserFront;
class CEventSubscriber;

// Queued host blocks and access units of one stream (from operator new).
using MuxBlockList = MuxQueue<vek_block_info>;
using MuxAuList = MuxQueue<au_struct>;

constexpr uint32_t VEK_DECODER_CONFIG_SIZE = 65536;
constexpr uint32_t VEK_PROBE_BUFFER_SIZE = 2048;
constexpr uint32_t VEK_FONT_SUBSET_DEFAULT = 4096000;
// The largest chapter time, in 100-ns units (2562047:47:16.854): its nanoseconds fit a signed
// 64-bit number. A chapter title is written with at most this many bytes.
constexpr uint64_t VEK_MUX_MAX_CHAPTER_TIME = INT64_MAX / 100;
constexpr size_t VEK_MUX_MAX_CHAPTER_TITLE = 1u << 16;
// Fonts above this size are refused before anything is allocated for them.
constexpr uint64_t VEK_FONT_FILE_MAX = 256u * 1024u * 1024u;

// One name text: length is twice the text's length in characters; the copy is length + 2
// zero-filled bytes holding the text and its terminator. Missing or empty: 0 and null.
struct vek_name_text {
  int32_t length;
  char* text;
};

// A word and four texts: for a stream {flags; language, second code, third code, track name},
// for a chapter {first word; language, second text, none, title}.
struct vek_names_record {
  uint32_t word;
  vek_name_text texts[4];
};

struct vek_chapter_record {
  vek_chapter_entry entry;
  vek_names_record names;
};

struct vek_title_instance {
  vek_title_settings settings;
  uint32_t title_number;
  vek_chapter_record* chapters;  // null when the title has no chapters
  uint32_t chapter_count;
  uint8_t stream_count;
  vek_stream_instance* streams[VEK_MUX_MAX_STREAMS];  // in order of addition
  // Filled by the input pump as streams are identified.
  uint8_t video_count;
  vek_stream_instance* video_streams[VEK_MUX_MAX_STREAMS];
  uint8_t audio_count;
  vek_stream_instance* audio_streams[VEK_MUX_MAX_STREAMS];
  uint8_t subtitle_count;
  vek_stream_instance* subtitle_streams[VEK_MUX_MAX_STREAMS];
  // Where the title's tracks of each kind (indexed by VEK_KIND_...) begin in the instance's
  // tables and how many there are: filled when the container starts.
  uint8_t track_base[4];
  uint8_t track_count[4];
};

struct MuxTextHeld;

// How far a stream has ended: its input still open, its input ended (units may still wait to be
// written), or ended on the container too.
enum class MuxEndState : uint8_t { kOpen = 0, kInputEnded = 1, kContainerEnded = 2 };

struct vek_stream_instance {
  uint32_t title_number;
  uint32_t index_in_title;
  // State bytes.
  uint8_t init_received;    // the stream description was accepted
  uint8_t format_ready;     // the track header is built
  MuxEndState end_state;
  uint8_t rewrite_payload;  // access units are rewritten before submission
  uint8_t avi_video;        // AVI video timing
  uint8_t final_video;
  uint8_t is_video;
  uint8_t is_audio;
  uint8_t is_subtitle;
  uint32_t block_counter;
  uint8_t pair_packed;
  uint64_t input_position;  // bytes pushed into the parser manager so far
  int32_t frame_rate_code;
  int64_t override_start;  // 27 MHz
  int64_t override_stop;   // 27 MHz
  double video_clock;      // 27 MHz
  // AVI video: one past the latest presentation time of the pictures formed so far (27 MHz;
  // 0 before the first).
  int64_t avi_shown_end;
  vek_stream_settings settings;
  vek_names_record names;
  // Font attachment.
  char* font_file_name;
  uint32_t font_size;
  uint8_t* font_data;
  uint64_t font_first_time;
  uint64_t font_last_time;
  vek_mux_instance* mux;
  uint64_t detect_retry_at;             // input bytes from which detection is tried again
  uint8_t new_parameter_sets_reported;  // a block brought parameter sets of its own
  // Why the stream was not identified, kept when its input ended (its bytes are gone then),
  // and whether that was reported.
  char unidentified_reason[400];
  uint8_t unidentified_reported;
  uint8_t ended_by_done;  // its input had not ended when vekMuxDone ended it
  uint32_t decoder_config_size;
  uint8_t decoder_config[VEK_DECODER_CONFIG_SIZE];
  // Input.
  bufstream_tt* input;
  uint32_t input_chunk_size;
  uint64_t file_size;
  uint64_t file_remaining;
  std::FILE* file;
  char* file_read_buffer;  // the stdio buffer of file (C library allocation)
  char* file_name;
  vek_stream_fifo* file_fifo;
  int64_t last_time;  // 27 MHz
  MuxBlockList* block_list;
  MuxAuList* au_list;
  // Track descriptions.
  L1AudioFormat audio_format;
  L1VideoFormat video_format;
  L1SubtitleFormat subtitle_format;
  double frame_duration;  // 27 MHz
  init_struct init;
  CParserFront* parser_manager;
  CEventSubscriber* subscriber;
  // Copies of the host's format record.
  vek_audio_format host_audio_format;
  vek_video_format host_video_format;
  vek_subtitle_format host_subtitle_format;
  vek_data_format host_data_format;
  // Text subtitles.
  MuxBlockList* text_block_list;
  vek_stream_fifo* text_fifo;
  uint8_t text_path_decided;
  uint8_t text_path;
  uint32_t text_pending;
  uint8_t text_taken_in;       // after the end of its input: the write step had its waiting
                               // cues taken in since it last wrote one of its blocks
  uint32_t text_event_count;  // SSA/ASS events cut so far (their read order)
  MuxTextHeld* text_held;      // SSA/ASS events waiting for the script's end to go out in time order
  uint32_t text_line;          // line ends in the text consumed so far
  uint8_t text_refused;        // the text was refused (reported once)
  uint8_t text_bad_reported;   // bytes that are not UTF-8 were reported
  int32_t text_stated_type;    // the text type (282 to 284) the host stated; 0 when it left it open
  uint8_t probe_buffer[VEK_PROBE_BUFFER_SIZE];
  // The host input's own handler and owner word, given back when the stream is refused.
  uint32_t (*saved_aux_info)(bufstream_tt*, uint32_t, uint32_t, void*, uint32_t);
  void* saved_user_data;
  uint8_t input_hooked;
  // The host ended the input while announced blocks still waited in block_list: the end takes
  // effect once the last of them has been pushed.
  uint8_t end_pending;
  // Program-stream input: the stream is no track; each elementary stream it carries becomes a
  // stream of its own (a child), fed by the program stream's demultiplexer.
  uint8_t program_stream;
  uint8_t ps_settled;        // its children are all known (enough bytes read, or its end)
  uint8_t ps_left_out;       // an elementary stream of it is left out (reported)
  uint8_t ps_labels_refused;  // its languages or names named a track it does not have
  uint64_t ps_left_out_ids[8];  // which, by stream id (private stream 1: 256 + sub-stream id)
  vek_stream_instance* ps_parent;  // a child: the program stream it comes from
  uint8_t ps_stream_id;            // a child: its PES stream id and sub-stream id
  uint8_t ps_substream_id;
  uint8_t ps_change_reported;  // its format changed (reported; the later frames are left out)
  // Program-stream times, 27 MHz, on the program stream's continuous time: its earliest
  // presentation time over all its tracks (taken when the output starts), which the output's
  // time 0 is, and the earliest time its demultiplexer handed on so far.
  int64_t ps_zero;
  int64_t ps_earliest;
  uint8_t ps_zero_set;
};

// The stream whose input (file or host stream) a stream's bytes come from: for an elementary
// stream of a program stream, the program stream; else the stream itself.
inline const vek_stream_instance* mux_input_owner(const vek_stream_instance* s) {
  return s->ps_parent != nullptr ? s->ps_parent : s;
}

// The output time of a presentation time (27 MHz) of an access unit of the stream: an
// elementary stream of a program stream counts from its program stream's earliest time.
inline int64_t mux_output_time(const vek_stream_instance* s, int64_t pts) {
  if (s->ps_parent == nullptr || pts < 0) return pts;
  // Before the output starts, from the earliest time handed on so far.
  const vek_stream_instance* ps = s->ps_parent;
  const int64_t t = pts - (ps->ps_zero_set ? ps->ps_zero : ps->ps_earliest);
  return t > 0 ? t : 0;
}

// Calls f(stream) for the streams of every title, in order, until f returns true: true then,
// false when it returned false for every stream (m may be const).
template <typename Instance, typename F>
bool mux_any_stream(Instance* m, F f) {
  for (int t = 0; t < m->title_count; ++t) {
    vek_title_instance* title = m->titles[t];
    if (title == nullptr) continue;
    for (int i = 0; i < title->stream_count; ++i) {
      if (title->streams[i] != nullptr && f(title->streams[i])) return true;
    }
  }
  return false;
}

// Calls f(stream) for every stream of every title, in order.
template <typename Instance, typename F>
void mux_for_each_stream(Instance* m, F f) {
  mux_any_stream(m, [&f](vek_stream_instance* s) {
    f(s);
    return false;
  });
}

#endif  // MUX_MUX_RECORDS_H
