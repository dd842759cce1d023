// A test host of the exported API: callbacks that record what the muxer reports, file mode
// over a list of inputs, and stream mode over memory input streams that announce their bytes
// with block-info and end-of-stream messages and an output stream on a file that answers
// seek and tell.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vekmux/vekmux.h"

namespace vektest {

struct HostLog {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::vector<int> progress;
  std::vector<std::string> progress_texts;
  int yield_calls = 0;
  int info_calls = 0;
  int stop_after_yields = -1;  // the yield callback answers 1 from this call on (-1: never)
  int stop_after_progress = -1;  // ... or once progress was reported this often (-1: never)
  std::string All() const;
};

struct MuxInput {
  std::string path;
  int32_t stream_type = 0;  // 0: detect
  uint32_t flags = 0;       // VEK_STREAM_FLAG_...
  const char* language = nullptr;
  const char* name = nullptr;
  int32_t title = 0;  // the title it goes into; titles beyond 0 are added with vekMuxAddTitle
  const void* format = nullptr;  // the host's format record (vek_audio_format for PCM)
  uint32_t input_format = 0;     // 1: an MPEG program stream
  uint32_t chunk_size = 0;       // stream mode: its input stream's chunk size (0: 64 KiB)
};

struct MuxRun {
  int32_t init = -1;
  std::vector<int32_t> add;
  int32_t mux = -1;  // vekMuxFileMux (file mode) or 0 when every input message answered 0
  int32_t done = -1;
  HostLog log;
  // Stream mode: the first nonzero answer of an input message and its id.
  uint32_t failed_answer = 0;
  uint32_t failed_id = 0;
};

// Every callback of the host, through vekMuxNewEx.
void* HostLookup(void* context, const char* name);

// A new instance reporting into `log`, writing Matroska.
vek_mux_instance* NewInstance(HostLog* log);

// File mode: InitFile, AddFile per input, FileMux, Done(abort when FileMux failed? no: 0).
MuxRun MuxFiles(const std::string& out, const std::vector<MuxInput>& inputs,
                uint32_t module = VEK_MODULE_MKV, int stop_after_yields = -1);

// The command-line host: `vekmux -q -o OUT INPUT...` (the path of the program is given; an
// input's stated type, program-stream format and PCM format go as --type, --input-format ps
// and --pcm before it); its
// "vekmux: error: " and "vekmux: warning: " lines become the log's errors and warnings, and
// mux holds its exit status.
MuxRun MuxCommandLine(const std::string& program, const std::string& out,
                      const std::vector<MuxInput>& inputs);

// Stream mode: InitStream on a file output stream, AddStream per input over a memory stream;
// the inputs' bytes are fed in blocks of about `block` bytes (in proportion to their sizes,
// the input least far through its bytes first) with AUXINFO_BLOCK_INFO, each input ending
// with AUXINFO_END_OF_STREAM, then Done(0). With `host_times` the audio inputs go frame by
// frame instead, each block carrying its frame's presentation time.
MuxRun MuxStreams(const std::string& out, const std::vector<MuxInput>& inputs,
                  uint32_t block = 4096, bool host_times = false,
                  uint32_t module = VEK_MODULE_MKV);

// A memory input stream: the host appends bytes, the muxer reads them.
struct MemoryInput {
  bufstream_tt bs{};
  std::vector<uint8_t> data;
  size_t read = 0;
  uint32_t chunk = 0x10000;  // what chunk_size answers: the most one request asks for
  MemoryInput();
  // Appends bytes and announces them with a block-info message; returns the answer.
  uint32_t Announce(const uint8_t* p, uint32_t n, bool timed = false, int64_t pts = 0);
  uint32_t End();
};

// An output stream writing a file, answering AUXINFO_STREAM_TELL and AUXINFO_STREAM_SEEK.
struct FileOutput {
  bufstream_tt bs{};
  std::FILE* file = nullptr;
  bool write_failed = false;
  explicit FileOutput(const std::string& path);
  ~FileOutput();
};

}  // namespace vektest
