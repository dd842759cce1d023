// The calls between the muxer's stages. Each stage (input intake and its pump, file mode, text
// intake, track setup, the write loop, titles and their output, input reports) includes this
// header instead of another stage's: the stages meet here, and the records they share are the
// instance (mux/mux_instance.h) and the title and stream records (mux/mux_records.h).
//
// The pump in the intake is the hub. It pushes the queued blocks into the parser managers,
// builds the track headers and starts the container once the set is complete, and then runs
// the write loop's step (mux_pump_write). A stage that needs another stage's work in the
// middle of its own returns what it found (MuxWriteStep) or asks through the function that it
// is handed (MuxTextRoom), instead of calling back into the stage that called it.
#ifndef MUX_MUX_STAGES_H
#define MUX_MUX_STAGES_H

#include <cstddef>
#include <cstdint>
#include <string>

struct vek_mux_instance;
struct vek_stream_instance;
struct vek_title_instance;
struct vek_names_record;
struct vek_block_info;

// ------------------------------------------------------------------ input intake and the pump

// The pump (lock held): creates the stream's parser manager on its first block, pushes queued
// blocks into the parser managers of all streams, registers identified streams, builds their
// track headers, starts the container when every stream is ready and runs one write step.
// 0, or 1 after a reported failure.
int32_t mux_pump_inputs(vek_mux_instance* m, vek_stream_instance* s);
// One write step and what the pump does for it (lock held): the step is run again after the
// cues of an ended text stream have been taken in. 0 the container waits for input, 1 failure
// (reported), 2 everything is written.
int32_t mux_pump_write(vek_mux_instance* m);
// File mode, for every stream but subtitles: reads up to `chunk` bytes of the stream's file
// straight into its parser manager's ring, takes them as one input block and runs a write step
// (lock taken). 1 when bytes were read, 0 at the end of the file, 2 when the ring has no room
// until the write loop drains it, -1 after a reported failure (the instance is then failed).
int mux_file_read_into_ring(vek_mux_instance* m, vek_stream_instance* s, uint32_t chunk);
// Ends the inputs whose end was announced while blocks were queued, once their queue is
// empty. Returns how many ended.
int mux_take_pending_ends(vek_mux_instance* m);
// Creates the stream's listener and parser manager, its ring sized by the stream's kind or at
// most ring_size bytes when that is not 0; 1 on failure (reported).
int32_t mux_create_parser(vek_mux_instance* m, vek_stream_instance* s, uint32_t ring_size = 0);
// vekMuxDone without abort: takes the blocks still queued (mux_take_queued_input), ends the
// input of every stream not yet ended on the container (warning of a file input not read to
// its end) and runs one write step that writes what is left. 0, or 1 when queued bytes could
// not be taken (reported).
int32_t mux_end_inputs_at_done(vek_mux_instance* m);

// A program stream's packets handed on to its elementary streams as far as their rings take
// them, each of those then parsing what it got (lock held); after the program stream's end,
// what waits in its ring. 0, or 1 after a reported failure.
int32_t mux_route_program_stream(vek_mux_instance* m, vek_stream_instance* ps);

// ------------------------------------------------------------------ file mode

// One read of one input file in file mode, or the end of the file. 0, or 1 after a failure.
int32_t mux_file_read_step(vek_mux_instance* m, vek_stream_instance* s);

// ------------------------------------------------------------------ text intake

// What the text intake asks of the pump when a cue does not fit the stream's text fifo, and
// after it has cut: the pump takes what the fifo holds on into the stream's parser and writes
// (lock held; mux_pump_inputs). 0, or 1 after a reported failure.
using MuxTextRoom = int32_t (*)(vek_mux_instance* m, vek_stream_instance* s);
// The text-subtitle path: queues the block's text and cuts the cues it completes, then has
// `room` take them on. 0, or 1 after a reported failure.
int32_t mux_queue_subtitle_block(vek_mux_instance* m, vek_stream_instance* s,
                                 const vek_block_info* b, MuxTextRoom room);
// At the end of the input (or at Done): cuts what is left, the last cue included, and has
// `room` take it on as long as that frees room for more.
void mux_text_finish(vek_mux_instance* m, vek_stream_instance* s, MuxTextRoom room);
// After the end of an SSA/ASS script: writes more of its held events into the text fifo as the
// fifo has room (lock held; no pumping). True when it wrote any.
bool mux_text_release(vek_mux_instance* m, vek_stream_instance* s);
// Releases the text path's held events.
void mux_text_free(vek_stream_instance* s);
// Whether the first bytes of a file are an SRT, SSA or ASS text (after a UTF-8 byte-order mark
// and blank lines): a "[Script Info]" header, or a timing line as the first or second line.
bool mux_text_recognise(const uint8_t* text, uint32_t size);

// ------------------------------------------------------------------ track setup

// Each: 0 when nothing failed (the header is ready, format_ready set, or there is nothing to
// read yet), 1 after a reported failure.
uint32_t mux_setup_video_format(vek_stream_instance* s);
uint32_t mux_setup_audio_format(vek_stream_instance* s);
uint32_t mux_setup_subtitle_format(vek_stream_instance* s);
// Before a PCM stream of a video-locked type (frames of one video frame each) is identified:
// gives its parser manager the video frame-rate code, the host's (a sequence-header message
// on the stream) or else that of the first video stream of its title that states one. 0 when
// the stream can be identified or has to wait for its title's video streams; 1 after a
// reported failure (a PCM type without framing rules, a format that cannot be framed, a
// title whose identified streams state no video rate).
uint32_t mux_pcm_prepare(vek_stream_instance* s);
// The stream kind of a described stream type: video 1..128, audio 130..259, else subtitle.
int mux_kind_of_described(int32_t stream_type);

// ------------------------------------------------------------------ write loop

// Starts the container once every declared stream is identified and has its track header.
// 0 (also when it is not yet time), or 1 after a reported failure.
int32_t mux_start_container(vek_mux_instance* m);
// Starts the container with the streams that are ready, when the others can no longer become
// ready (their input failed or ended first): the output is then a valid file of what could be
// read. Each stream left out is named in a warning. 0, or 1 after a reported failure.
int32_t mux_start_available(vek_mux_instance* m);
// What one write step found.
enum class MuxWriteStep : int32_t {
  kWaiting = 0,    // the container waits for input (named in wanted_kind and wanted_stream) or
                   // has nothing to do now
  kFailed = 1,     // reported
  kDone = 2,       // everything is written
  kTextEnded = 3,  // the container asks for a text stream (text_ended) whose input has ended
                   // and which has no access unit ready: its cues that waited for room are to
                   // be taken in (text_taken_in set) before the step goes on
};
// One write step (lock held).
MuxWriteStep mux_write_step(vek_mux_instance* m);

// ------------------------------------------------------------------ titles and their output

// Registers the stream as track `number` of its kind on the container's current title: the
// track, its codec private data, its names and its font attachment.
int32_t mux_add_stream_to_container(vek_mux_instance* m, vek_stream_instance* s, int kind,
                                    int number);
// Sends a title's chapters to the container (after its tracks and the container's start):
// selects the title, opens the chapter list and gives each chapter its start, its end (only
// when later than the start) and its names. 0, or 1 when the title cannot be selected.
// The chapters go out in order of their start times (chapters that start together keep the
// order they were given in), as the readers list them.
int32_t mux_send_chapters(vek_mux_instance* m, int title_index);
// Warns of every chapter of the title that starts at or after the end of its streams' last
// blocks: such a chapter has nothing to show. Called when the title is finished.
void mux_warn_chapters_past_end(vek_mux_instance* m, int title_index);
// source: {word, text 1 .. text 4}. 0, or 1 with a message.
int32_t mux_copy_names(vek_mux_instance* m, uint32_t word, const char* const texts[4],
                       vek_names_record* out);
void mux_free_names(vek_mux_instance* m, vek_names_record* names);
void mux_stream_destroy(vek_mux_instance* m, vek_stream_instance* s);
void mux_title_destroy(vek_mux_instance* m, vek_title_instance* t);
// Destroys every title and its streams, and empties the instance's tables of them.
void mux_destroy_titles(vek_mux_instance* m);

// ------------------------------------------------------------------ input reports

// The input as a message names it: "'a.mp3'" (file mode; an elementary stream of a program
// stream adds its stream id), or "input stream 1 of title 0" with its stated type (stream
// mode).
std::string mux_input_label(const vek_stream_instance* s);
// An input's number as messages give it: its place in its title counted from 1, as the
// command line's summary counts tracks.
int mux_input_number(const vek_stream_instance* s);
// The name with the number: "VC-1 video (type 15)", "text data (type 270)", "type 300".
std::string mux_stream_type_named(int32_t type);
// Keeps the reason while the stream's bytes are there (before its parser drops them at the end
// of its input).
void mux_keep_unidentified_reason(vek_stream_instance* s);
// True, after reporting it (error printer, once), when the bytes of a stream that is not
// identified yet are a container's (a host's stream in stream mode: files are refused when
// they are added); the stream is then refused. Program streams and binary types are not
// looked at.
bool mux_refuse_container(vek_mux_instance* m, vek_stream_instance* s);
// Reports (once) that the stream could not be identified, naming it and the reason (error
// printer): that it was never read, or what its bytes are.
void mux_report_unidentified(vek_mux_instance* m, vek_stream_instance* s);
// The message of a file input that is a container this library does not read; empty for any
// other file. head: its first bytes.
std::string mux_container_refusal(const char* file_name, const uint8_t* head, size_t size);

#endif  // MUX_MUX_STAGES_H
