// How messages name an input, and what they say about one that could not be identified.
#ifndef MUX_INPUT_REPORT_H
#define MUX_INPUT_REPORT_H

#include <cstdint>
#include <string>

struct vek_mux_instance;
struct vek_stream_instance;

// A stream-type code as a name ("H.264 video", "AAC audio", ...); "type N" for others.
std::string mux_stream_type_name(int32_t type);

// Why a stream that ended or filled its buffer without being identified was not: a container
// that the bytes belong to, a stated type they contradict (with what they look like), or no
// codec found in the bytes seen.
std::string mux_unidentified_reason(const vek_stream_instance* s);

// Why a stream that is not identified was never read, when multiplexing stopped before it (an
// earlier error) or never began (file mode without vekMuxFileMux): "was not read: ..."; empty
// when its input ended by itself or some of it was read.
std::string mux_not_read_reason(const vek_mux_instance* m, const vek_stream_instance* s);

#endif  // MUX_INPUT_REPORT_H
