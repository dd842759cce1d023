// How messages name an input, and what they say about one that could not be identified.
#ifndef MUX_INPUT_REPORT_H
#define MUX_INPUT_REPORT_H

#include <cstdint>
#include <string>

struct vek_mux_instance;
struct vek_stream_instance;

// The input as a message names it: "'a.mp3'" (file mode; an elementary stream of a program
// stream adds its stream id), or "input stream 1 of title 0" with its stated type (stream
// mode).
std::string mux_input_label(const vek_stream_instance* s);

// A stream-type code as a name ("H.264 video", "AAC audio", ...); "type N" for others.
std::string mux_stream_type_name(int32_t type);
// An input's number as messages give it: its place in its title counted from 1, as the
// command line's summary counts tracks.
int mux_input_number(const vek_stream_instance* s);
// The name with the number: "VC-1 video (type 15)", "text data (type 270)", "type 300".
std::string mux_stream_type_named(int32_t type);

// Why a stream that ended or filled its buffer without being identified was not: a container
// that the bytes belong to, a stated type they contradict (with what they look like), or no
// codec found in the bytes seen.
std::string mux_unidentified_reason(const vek_stream_instance* s);

// Keeps the reason while the stream's bytes are there (before its parser drops them at the end
// of its input).
void mux_keep_unidentified_reason(vek_stream_instance* s);

// True, after reporting it (error printer, once), when the bytes of a stream that is not
// identified yet are a container's (a host's stream in stream mode: files are refused when
// they are added); the stream is then refused. Program streams and binary types are not
// looked at.
bool mux_refuse_container(vek_mux_instance* m, vek_stream_instance* s);

// Why a stream that is not identified was never read, when multiplexing stopped before it (an
// earlier error) or never began (file mode without vekMuxFileMux): "was not read: ..."; empty
// when its input ended by itself or some of it was read.
std::string mux_not_read_reason(const vek_mux_instance* m, const vek_stream_instance* s);

// Reports (once) that the stream could not be identified, naming it and the reason (error
// printer): that it was never read (above), or what its bytes are.
void mux_report_unidentified(vek_mux_instance* m, vek_stream_instance* s);

// The message of a file input that is a container this library does not read; empty for any
// other file. head: its first bytes.
std::string mux_container_refusal(const char* file_name, const uint8_t* head, size_t size);

#endif  // MUX_INPUT_REPORT_H
