// The muxer instance: the handle of every exported call, its host callbacks and its life
// (creation, opening of the output container, finishing and freeing).
//
// All of the library's own code reports through the "_ex" slots with host_context as the first
// argument. An instance made by vekMuxNew fills the "_ex" slots with adapters over the plain
// slots (host_context is then the instance itself); one made by vekMuxNewEx fills them with the
// host's callbacks or the defaults and leaves the plain slots empty.
#ifndef MUX_MUX_INSTANCE_H
#define MUX_MUX_INSTANCE_H

#include <cstdint>

#include "framework/l2_registry.h"
#include "vekmux/vekmux.h"
#include "spl/base/spl_mutex.h"

struct vek_title_instance;
struct vek_stream_instance;

constexpr int VEK_MUX_MAX_TITLES = VEK_MAX_TITLES;
constexpr int VEK_MUX_MAX_STREAMS = VEK_MAX_STREAMS;  // per title, and per kind in all titles
constexpr uint32_t VEK_MUX_MESSAGE_SIZE = 1024;

// Stream kinds (also the layer-2 block types).
constexpr int VEK_KIND_NONE = 0;
constexpr int VEK_KIND_AUDIO = 1;
constexpr int VEK_KIND_VIDEO = 2;
constexpr int VEK_KIND_SUBTITLE = 3;

struct MuxProgramStreamHooks;

struct vek_mux_instance {
  vek_m_settings settings;
  // The program-stream splitter (set when a stream is added).
  const MuxProgramStreamHooks* ps_hooks;
  vek_output_settings output_settings;
  uint32_t container_type;      // layer-1 module id: 8, 11 or 13
  L2Container* container;       // null while no output is open
  // The current title's block queues, asked of the container once per title selection (null:
  // not asked yet); cleared wherever the container's current title may change.
  L2Title* queue_title;
  bufstream_tt* output_stream;  // stream mode
  int32_t title_count;
  vek_title_instance* titles[VEK_MUX_MAX_TITLES];
  uint8_t file_mode;     // 1 file mode, 0 stream mode
  uint8_t initialized;   // the output container exists
  uint8_t started;       // the container title has been started
  uint8_t failed;        // a failure inside the host's data calls stopped the muxer
  uint8_t aborted;       // the yield callback asked to stop (cleared when an output is opened)
  uint8_t draining;      // cleared when an output opens and never set: every unit is written
  int32_t last_percent;  // -1 after the output is opened
  uint32_t block_buffer_size;
  uint8_t* block_buffer;
  int32_t wanted_kind;  // VEK_KIND_...
  int32_t wanted_stream;     // its place in the instance's table of its kind
  int32_t writing_title;     // the title the write loop is writing (titles are written in order)
  QuorMemPool* mem_context;  // always null: the framework then uses the C library
  Mutex mutex;
  // Filled when the container starts, from all titles together.
  uint8_t video_count;
  vek_stream_instance* video_streams[VEK_MUX_MAX_STREAMS];
  uint8_t audio_count;
  vek_stream_instance* audio_streams[VEK_MUX_MAX_STREAMS];
  uint8_t subtitle_count;
  vek_stream_instance* subtitle_streams[VEK_MUX_MAX_STREAMS];
  // The text stream whose waiting cues the last write step asked the pump to take in.
  vek_stream_instance* text_ended;
  // Plain callbacks (vekMuxNew).
  vek_printf_fn err_printf;
  vek_prg_printf_fn prg_printf;
  vek_printf_fn wrn_printf;
  vek_printf_fn inf_printf;
  vek_malloc_fn malloc;
  vek_free_fn free;
  vek_yield_fn yield;
  // The slots every part of the library calls.
  vek_printf_ex_fn err_printf_ex;
  vek_prg_printf_ex_fn prg_printf_ex;
  vek_printf_ex_fn wrn_printf_ex;
  vek_printf_ex_fn inf_printf_ex;
  vek_malloc_ex_fn malloc_ex;
  vek_free_ex_fn free_ex;
  vek_yield_ex_fn yield_ex;
  void* host_context;
  // The output file's name (file mode; null in stream mode), for messages.
  char* output_name;
  uint8_t output_failed;  // a write to the output failed and was reported
  // File mode: a descriptor of the output plus one (0: none), to tell at the end whether the
  // file still has a name.
  int output_watch;
  uint8_t file_mux_run;   // vekMuxFileMux has run on this output (file mode)
  int32_t tracks_added;   // streams given to the container as tracks since the output opened
  uint64_t blocks_added;  // blocks the container took since the output opened
  // Stream mode: the record the container writes through. It hands every call on to the
  // host's output_stream and keeps what the host refused, so that the message can name it.
  bufstream_tt output_relay;
  uint64_t output_written;    // bytes the host's copy_bytes took
  uint32_t output_refused;    // AUXINFO_STREAM_SEEK or _TELL that answered AUXINFO_FAILED; 0
  uint32_t output_refused_origin;
  int64_t output_refused_position;
  // AVI 1.0: blocks written since the size was last looked at, and 1 once the warning that
  // many players stop at 2 GiB has been given.
  uint32_t avi_size_blocks;
  uint8_t avi_size_warned;
};

// Reports through the instance's error and warning printers. The format and its arguments go
// to the "_ex" slot unchanged; the adapters of a vekMuxNew instance hand the plain printer the
// finished text.
template <typename... Args>
void mux_error(const vek_mux_instance* m, const char* format, Args... args) {
  m->err_printf_ex(m->host_context, format, args...);
}
template <typename... Args>
void mux_warning(const vek_mux_instance* m, const char* format, Args... args) {
  m->wrn_printf_ex(m->host_context, format, args...);
}
inline void* mux_alloc(const vek_mux_instance* m, uint32_t size) {
  return m->malloc_ex(m->host_context, size);
}
inline void mux_free(const vek_mux_instance* m, void* p) {
  if (p != nullptr) m->free_ex(m->host_context, p);
}

// What a failure code of layer 2 or a module says of its cause, as a sentence: "Out of
// memory." for running out of memory, a sentence for a time or size out of the output's range;
// null for the others.
const char* mux_failure_cause(int code);
// Reports a failed layer-2 call: "what, error CODE." (the code left out when it is 0 or the
// general -1) followed by its cause when the code names one.
void mux_code_error(const vek_mux_instance* m, const char* what, int code);
// Reports a failure to write the output: `what` and the code as mux_code_error gives them, then
// the cause the code names or else, in file mode, the output's name and the system's reason
// (errno as the failing call left it; a full disk also without it). Later failures of the same
// output (finishing, closing) are not reported again.
void mux_output_error(vek_mux_instance* m, const char* what, int code);
// AVI 1.0 output: warns once when the output passes half the size an AVI 1.0 file can state
// (2 GiB, where many players stop reading); looks at the size every 16 blocks.
void mux_avi1_size_check(vek_mux_instance* m);

// The layer-1 module id of a muxer module id; 0 for an invalid id (4 and above).
uint32_t mux_container_type(uint32_t module);
// True for the Matroska modules (2 and 3).
bool mux_is_matroska(const vek_mux_instance* m);

// Bodies of the exported functions, after the null-instance test.
vek_mux_instance* mux_instance_new(vek_get_callback_fn lookup, const vek_m_settings* settings);
vek_mux_instance* mux_instance_new_ex(vek_get_callback_ex_fn lookup, void* context,
                                      const vek_m_settings* settings);
int32_t mux_open_stream(vek_mux_instance* m, const vek_output_settings* o, bufstream_tt* out);
int32_t mux_open_file(vek_mux_instance* m, const vek_output_settings* o, const char* name);
int32_t mux_done(vek_mux_instance* m, int32_t abort);
void mux_instance_free(vek_mux_instance* m);

// Holds the instance lock (which guards the queues and the pump) for its scope.
class MuxLock {
 public:
  explicit MuxLock(vek_mux_instance* m) : m_(m) { MutexLock(&m_->mutex); }
  ~MuxLock() { MutexUnlock(&m_->mutex); }
  MuxLock(const MuxLock&) = delete;
  MuxLock& operator=(const MuxLock&) = delete;

 private:
  vek_mux_instance* m_;
};

// Appends a stream to the instance's table of its kind (called by the container start);
// "Maximum number of streams (%d) reached." and 1 when that table already holds 32.
int32_t mux_add_kind_stream(vek_mux_instance* m, int kind, vek_stream_instance* s);

#endif  // MUX_MUX_INSTANCE_H
