/*
 * Creates a muxer instance over the host's callbacks, opens its output and words its failure
 * reports. Creation finds the callbacks by name, puts defaults where one is absent, zeroes the
 * instance and fills its slots before the module check, which already reports through them.
 * Opening, by file name or on a host stream, needs initialized at 0 and ends in MarkOpen; mux_done
 * brings the instance back to that state. In stream mode the container writes through a relay,
 * whose record of the first refused seek or tell later feeds mux_output_error. That function
 * latches output_failed, so one output gets one write report.
 */
#include "mux/mux_instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/l1_module.h"
#include "framework/l2_api.h"
#include "framework/query_ids.h"
#include "mux/mux_stages.h"

namespace {

// ------------------------------------------------------------------ defaults
void SilentPrintf(const char*, ...) {}
void SilentPrgPrintf(int32_t, const char*, ...) {}
int32_t NoYield() {
  return 0;
}
void SilentPrintfEx(void*, const char*, ...) {}
void SilentPrgPrintfEx(void*, int32_t, const char*, ...) {}
int32_t NoYieldEx(void*) {
  return 0;
}
// The C-library pair for vekMuxNewEx instances; the context is ignored. Always installed together
// with CFreeEx.
void* CMallocEx(void*, uint32_t size) {
  return std::malloc(size);
}
void CFreeEx(void*, void* p) {
  std::free(p);
}
void* CMalloc(uint32_t size) {
  return std::malloc(size);
}
void CFree(void* p) {
  std::free(p);
}

// ------------------------------------------------------------------ adapters of vekMuxNew
// Each takes the instance as its context and calls the instance's plain slot; printers format
// into 1,024 bytes and hand the plain printer the finished text as its only argument.
vek_mux_instance* Self(void* context) {
  // Holds because mux_instance_new stores the instance as its own host_context.
  return static_cast<vek_mux_instance*>(context);
}

// Taking the array by reference keeps its size, so sizeof gives 1,024 and not the size of a
// pointer. Longer text is cut to 1,023 characters plus the terminator, and a null format leaves an
// empty string.
void FormatInto(char (&text)[VEK_MUX_MESSAGE_SIZE], const char* format, va_list args) {
  text[0] = '\0';
  if (format != nullptr) std::vsnprintf(text, sizeof text, format, args);
}

void AdapterErr(void* context, const char* format, ...) {
  vek_mux_instance* m = Self(context);
  if (m == nullptr || m->err_printf == nullptr) return;
  char text[VEK_MUX_MESSAGE_SIZE];
  va_list args;
  va_start(args, format);
  FormatInto(text, format, args);
  va_end(args);
  m->err_printf(text);
}

void AdapterWrn(void* context, const char* format, ...) {
  vek_mux_instance* m = Self(context);
  if (m == nullptr || m->wrn_printf == nullptr) return;
  char text[VEK_MUX_MESSAGE_SIZE];
  va_list args;
  va_start(args, format);
  FormatInto(text, format, args);
  va_end(args);
  m->wrn_printf(text);
}

void AdapterInf(void* context, const char* format, ...) {
  vek_mux_instance* m = Self(context);
  if (m == nullptr || m->inf_printf == nullptr) return;
  char text[VEK_MUX_MESSAGE_SIZE];
  va_list args;
  va_start(args, format);
  FormatInto(text, format, args);
  va_end(args);
  m->inf_printf(text);
}

// The percentage bypasses the formatting and reaches the plain printer as a number; only the text
// is composed here.
void AdapterPrg(void* context, int32_t percent, const char* format, ...) {
  vek_mux_instance* m = Self(context);
  if (m == nullptr || m->prg_printf == nullptr) return;
  char text[VEK_MUX_MESSAGE_SIZE];
  va_list args;
  va_start(args, format);
  FormatInto(text, format, args);
  va_end(args);
  m->prg_printf(percent, text);
}

// Falls back to the C library on the same kind of test as AdapterFree, so a block goes back to the
// allocator it came from. Changing one fallback without the other would mix two heaps.
void* AdapterMalloc(void* context, uint32_t size) {
  vek_mux_instance* m = Self(context);
  if (m == nullptr || m->malloc == nullptr) return std::malloc(size);
  return m->malloc(size);
}

void AdapterFree(void* context, void* p) {
  vek_mux_instance* m = Self(context);
  if (m == nullptr || m->free == nullptr) {
    std::free(p);
    return;
  }
  // p may be the instance itself (mux_instance_free passes it as both context and block): the slot
  // is read before the call, and nothing may touch m after it.
  m->free(p);
}

int32_t AdapterYield(void* context) {
  vek_mux_instance* m = Self(context);
  if (m == nullptr || m->yield == nullptr) return 0;
  return m->yield();
}

// A null lookup function gives null for every name, so the callers' defaults take over. The cast
// cannot check the signature: the name asked for and Fn must be changed together.
template <typename Fn>
Fn Lookup(vek_get_callback_fn lookup, const char* name) {
  if (lookup == nullptr) return nullptr;
  return reinterpret_cast<Fn>(lookup(name));
}

template <typename Fn>
Fn LookupEx(vek_get_callback_ex_fn lookup, void* context, const char* name) {
  if (lookup == nullptr) return nullptr;
  return reinterpret_cast<Fn>(lookup(context, name));
}

// Reports through a plain printer with the finished text.
void PlainReport(vek_printf_fn printer, const char* format, ...) {
  // Serves the failures that come before an instance exists, when mux_error has no slots to call.
  char text[VEK_MUX_MESSAGE_SIZE];
  va_list args;
  va_start(args, format);
  FormatInto(text, format, args);
  va_end(args);
  printer(text);
}

// Module check, settings copy, container type, layer 2 and the mutex. 0 or 1.
int32_t InitInstance(vek_mux_instance* m, const vek_m_settings* settings) {
  // The mutex is initialized last, so each failure return leaves none to destroy and the caller
  // only has to free the block. The slots and host_context must be set before this runs, as
  // mux_error uses them.
  const uint32_t type = mux_container_type(settings->module);
  if (type == 0) {
    mux_error(m, "Invalid module id (%d)", static_cast<int>(settings->module));
    return 1;
  }
  std::memcpy(&m->settings, settings, sizeof(m->settings));
  m->container_type = type;
  if (L2Init(nullptr) != QUOR_OK) {
    mux_error(m, "Could not initialize container.");
    return 1;
  }
  MutexInit(&m->mutex);
  return 0;
}

// "what, error CODE." for a code of its own, "what." for none (0 or the general -1). The
// run-time codes of layers 1 and 2 are written as their hexadecimal patterns.
void WithCode(char* text, size_t size, const char* what, int code) {
  // The unsigned view lets a negative code be compared by its bit pattern: -1073741823 is
  // 0xC0000001, falls in the range and is written as "error 0xC0000001.", while a small code such
  // as 5 is written as "error 5."
  const uint32_t bits = static_cast<uint32_t>(code);
  if (bits >= 0xC0000000u && bits < 0xD0000000u) {
    std::snprintf(text, size, "%s, error 0x%08X.", what, bits);
  } else if (code != QUOR_OK && code != QUOR_ERR_GENERAL) {
    std::snprintf(text, size, "%s, error %d.", what, code);
  } else {
    std::snprintf(text, size, "%s.", what);
  }
}

}  // namespace

// Both Matroska ids share one writer. 0 is the mark of an invalid id, which InitInstance turns
// into a failed creation.
uint32_t mux_container_type(uint32_t module) {
  switch (module) {
    case VEK_MODULE_AVI1:
      return L1_MODULE_AVI1_WRITE;
    case VEK_MODULE_AVI2:
      return L1_MODULE_AVI2_WRITE;
    case VEK_MODULE_MKV:
    case VEK_MODULE_MKV_ALT:
      return L1_MODULE_MKV_WRITE;
    default:
      return 0;
  }
}

bool mux_is_matroska(const vek_mux_instance* m) {
  return m->settings.module == VEK_MODULE_MKV || m->settings.module == VEK_MODULE_MKV_ALT;
}

// Returns null after a report if the settings are null, the allocation fails or InitInstance
// refuses; otherwise the caller owns the instance until mux_instance_free.
vek_mux_instance* mux_instance_new(vek_get_callback_fn lookup, const vek_m_settings* settings) {
  vek_malloc_fn host_malloc = Lookup<vek_malloc_fn>(lookup, "malloc");
  vek_free_fn host_free = Lookup<vek_free_fn>(lookup, "free");
  // The two are taken as a pair: a host that offers only one of them gets both from the C library,
  // so memory is never allocated by one side and freed by the other.
  if (host_malloc == nullptr || host_free == nullptr) {
    host_malloc = CMalloc;
    host_free = CFree;
  }
  // Looked up before the settings are tested, so that even a null settings pointer can be
  // reported.
  vek_printf_fn err = Lookup<vek_printf_fn>(lookup, "err_printf");
  if (err == nullptr) err = SilentPrintf;

  if (settings == nullptr) {
    PlainReport(err, "Invalid vek_m_settings parameter");
    return nullptr;
  }
  const uint32_t size = static_cast<uint32_t>(sizeof(vek_mux_instance));
  vek_mux_instance* m = static_cast<vek_mux_instance*>(host_malloc(size));
  if (m == nullptr) {
    PlainReport(err, "Unable to allocate %d bytes for a muxer instance", static_cast<int>(size));
    return nullptr;
  }
  // The zeroes are the starting state that later code relies on: no container, not initialized,
  // and output_watch at 0 for no descriptor. It has to come before the slots are filled.
  std::memset(static_cast<void*>(m), 0, sizeof(*m));
  m->malloc = host_malloc;
  m->free = host_free;
  m->err_printf = err;
  m->prg_printf = Lookup<vek_prg_printf_fn>(lookup, "prg_printf");
  m->wrn_printf = Lookup<vek_printf_fn>(lookup, "wrn_printf");
  m->inf_printf = Lookup<vek_printf_fn>(lookup, "inf_printf");
  m->yield = Lookup<vek_yield_fn>(lookup, "yield");
  if (m->prg_printf == nullptr) m->prg_printf = SilentPrgPrintf;
  if (m->wrn_printf == nullptr) m->wrn_printf = SilentPrintf;
  if (m->inf_printf == nullptr) m->inf_printf = SilentPrintf;
  if (m->yield == nullptr) m->yield = NoYield;

  m->err_printf_ex = AdapterErr;
  m->prg_printf_ex = AdapterPrg;
  m->wrn_printf_ex = AdapterWrn;
  m->inf_printf_ex = AdapterInf;
  m->malloc_ex = AdapterMalloc;
  m->free_ex = AdapterFree;
  m->yield_ex = AdapterYield;
  // The adapters get this back as their context and find the plain slots through it. It must be
  // set before InitInstance, whose errors already pass through AdapterErr.
  m->host_context = m;

  if (InitInstance(m, settings) != 0) {
    // Freed directly, without MutexDestroy, because InitInstance fails only before the mutex is
    // made.
    host_free(m);
    return nullptr;
  }
  return m;
}

// Follows the same steps as mux_instance_new, but the host's functions go straight into the "_ex"
// slots and receive the host's own context, so no adapter stands between. The plain slots stay
// null from the memset.
vek_mux_instance* mux_instance_new_ex(vek_get_callback_ex_fn lookup, void* context,
                                      const vek_m_settings* settings) {
  vek_malloc_ex_fn host_malloc = LookupEx<vek_malloc_ex_fn>(lookup, context, "malloc_ex");
  vek_free_ex_fn host_free = LookupEx<vek_free_ex_fn>(lookup, context, "free_ex");
  // As in mux_instance_new, one missing half replaces both.
  if (host_malloc == nullptr || host_free == nullptr) {
    host_malloc = CMallocEx;
    host_free = CFreeEx;
  }
  vek_printf_ex_fn err = LookupEx<vek_printf_ex_fn>(lookup, context, "err_printf_ex");
  if (err == nullptr) err = SilentPrintfEx;

  if (settings == nullptr) {
    err(context, "Invalid vek_m_settings parameter");
    return nullptr;
  }
  const uint32_t size = static_cast<uint32_t>(sizeof(vek_mux_instance));
  vek_mux_instance* m = static_cast<vek_mux_instance*>(host_malloc(context, size));
  if (m == nullptr) {
    // The host's printer gets the format and the number separately here; only the plain printers
    // need finished text.
    err(context, "Unable to allocate %d bytes for a muxer instance", static_cast<int>(size));
    return nullptr;
  }
  std::memset(static_cast<void*>(m), 0, sizeof(*m));
  m->malloc_ex = host_malloc;
  m->free_ex = host_free;
  m->err_printf_ex = err;
  m->prg_printf_ex = LookupEx<vek_prg_printf_ex_fn>(lookup, context, "prg_printf_ex");
  m->wrn_printf_ex = LookupEx<vek_printf_ex_fn>(lookup, context, "wrn_printf_ex");
  m->inf_printf_ex = LookupEx<vek_printf_ex_fn>(lookup, context, "inf_printf_ex");
  m->yield_ex = LookupEx<vek_yield_ex_fn>(lookup, context, "yield_ex");
  if (m->prg_printf_ex == nullptr) m->prg_printf_ex = SilentPrgPrintfEx;
  if (m->wrn_printf_ex == nullptr) m->wrn_printf_ex = SilentPrintfEx;
  if (m->inf_printf_ex == nullptr) m->inf_printf_ex = SilentPrintfEx;
  if (m->yield_ex == nullptr) m->yield_ex = NoYieldEx;
  // From here on mux_error, mux_alloc and mux_free pass this context. InitInstance reports with
  // it, so the assignment cannot move below that call.
  m->host_context = context;

  if (InitInstance(m, settings) != 0) {
    host_free(context, m);
    return nullptr;
  }
  return m;
}

namespace {

// What a successful open sets. A new output also clears the stop request of the last one, so
// that a reopened instance can run file mode again.
void MarkOpen(vek_mux_instance* m) {
  // Called last by both open functions, so a failed open leaves initialized at 0 and may be tried
  // again. The started, failed and output_failed flags are not reset here: mux_done clears them at
  // the end of each run.
  m->initialized = 1;
  m->tracks_added = 0;
  m->blocks_added = 0;
  m->last_percent = -1;
  m->draining = 0;
  m->aborted = 0;
  m->file_mux_run = 0;
  m->avi_size_blocks = 0;
  m->avi_size_warned = 0;
}

// The largest RIFF size the AVI 1.0 writer lets a title reach.
uint64_t Avi1RiffLimit(vek_mux_instance* m) {
  // The container must not be null; both callers test it first. If the query fails, the largest
  // 32-bit value stands in, so the messages and the halfway mark still have a figure.
  L1QueryValue v{};
  if (L2GetInfo(m->container, VEK_QID_GET_AVI_RIFF_SIZE, &v, 0) != QUOR_OK) return 0xFFFFFFFFull;
  return v.value.u64;
}

// The driver field is set to the instance by mux_open_stream.
vek_mux_instance* RelayOwner(bufstream_tt* relay) {
  return static_cast<vek_mux_instance*>(relay->driver);
}

uint32_t RelayCopyBytes(bufstream_tt* relay, uint8_t* ptr, uint32_t n) {
  vek_mux_instance* m = RelayOwner(relay);
  bufstream_tt* out = m->output_stream;
  const uint32_t took = out->copy_bytes(out, ptr, n);
  // An answer above n cannot be a count of bytes taken from this call, so it is passed back to the
  // container but left out of the total.
  if (took <= n) m->output_written += took;
  return took;
}

uint32_t RelayAuxInfo(bufstream_tt* relay, uint32_t offs, uint32_t id, void* data,
                      uint32_t size) {
  vek_mux_instance* m = RelayOwner(relay);
  bufstream_tt* out = m->output_stream;
  int64_t asked = 0;
  // The requested position is saved before the host is called, since the host may write its answer
  // into the same memory. Data of another size than 8 bytes is not read, and the position then
  // stays 0.
  if (data != nullptr && size == sizeof asked) std::memcpy(&asked, data, sizeof asked);
  const uint32_t answer = out->aux_info(out, offs, id, data, size);
  // Only the first refusal is kept, because the ones after it may merely follow from it. Queries
  // other than seek and tell may fail without being recorded.
  if (answer == AUXINFO_FAILED && (id == AUXINFO_STREAM_SEEK || id == AUXINFO_STREAM_TELL) &&
      m->output_refused == 0) {
    m->output_refused = id;
    m->output_refused_origin = offs;
    m->output_refused_position = asked;
  }
  return answer;
}

}  // namespace

// The host keeps ownership of out, which must stay valid until mux_done has closed the container,
// as the relay calls it for each write.
int32_t mux_open_stream(vek_mux_instance* m, const vek_output_settings* o, bufstream_tt* out) {
  if (m->initialized) {
    mux_error(m, "Muxer already initialized.");
    return 1;
  }
  if (out == nullptr) {
    mux_error(m, "Invalid output bufstream parameter.");
    return 1;
  }
  // Null settings leave the stored ones in place: zeroes on a new instance, or those of an earlier
  // output, since mux_done does not clear them.
  if (o != nullptr) std::memcpy(&m->output_settings, o, sizeof(m->output_settings));
  m->file_mode = 0;
  // Set before the container is created, because the relay reads this pointer whenever the
  // container calls it, which may be during creation.
  m->output_stream = out;
  std::memset(&m->output_relay, 0, sizeof m->output_relay);
  m->output_relay.copy_bytes = RelayCopyBytes;
  m->output_relay.aux_info = RelayAuxInfo;
  m->output_relay.driver = m;
  m->output_written = 0;
  m->output_refused = 0;
  L2Container* container = nullptr;
  if (L2CreateContainerOnStream(&container, m->container_type, &m->output_relay,
                                m->mem_context) != QUOR_OK ||
      container == nullptr) {
    // Undone so that the failed instance holds no pointer to the host's stream; initialized is
    // still 0, so another open can follow.
    m->output_stream = nullptr;
    mux_error(m, "Could not create container.");
    return 1;
  }
  m->container = container;
  m->queue_title = nullptr;
  MarkOpen(m);
  return 0;
}

// The checks run from the cheapest to the one that touches the disk, and each failure leaves the
// instance closed with no name held.
int32_t mux_open_file(vek_mux_instance* m, const vek_output_settings* o, const char* name) {
  if (m->initialized) {
    mux_error(m, "Muxer already initialized.");
    return 1;
  }
  if (name == nullptr) {
    mux_error(m, "Invalid output filename.");
    return 1;
  }
  if (o != nullptr && o->name_kind < 0) {
    mux_error(m,
              "Unicode not support on non-windows platforms (a negative "
              "vek_output_settings.name_kind marks a wide-character file name).");
    return 1;
  }
  if (o != nullptr) std::memcpy(&m->output_settings, o, sizeof(m->output_settings));
  // The container goes back to fill in sizes and the index: an output that cannot seek would
  // fail part way, so it is refused before anything is written.
  struct stat st;
  // A failing stat is no error here: the file usually does not exist yet, and any other trouble
  // shows when the container is created. stat follows links, so a link to a regular file passes.
  if (::stat(name, &st) == 0 && !S_ISREG(st.st_mode)) {
    mux_error(m, "Could not create container. '%s' is not a regular file%s.", name,
              S_ISDIR(st.st_mode) ? " but a folder" : " (a pipe or a device cannot be written)");
    return 1;
  }
  const size_t length = std::strlen(name);
  // The limit keeps length + 1 within the allocator's 32-bit size; a longer name takes the same
  // path as a failed allocation.
  m->output_name = static_cast<char*>(
      length < INT32_MAX ? mux_alloc(m, static_cast<uint32_t>(length + 1)) : nullptr);
  if (m->output_name == nullptr) {
    mux_error(m, "Could not create container.");
    return 1;
  }
  std::memcpy(m->output_name, name, length + 1);
  L2Container* container = nullptr;
  // Cleared so that a value left by an earlier call cannot be reported as the cause of this
  // failure.
  errno = 0;
  // The container gets the instance's copy of the name, which mux_done frees only after closing
  // the container.
  if (L2CreateContainer(&container, m->container_type, m->output_name, m->mem_context) != QUOR_OK ||
      container == nullptr) {
    // Read at once, before the printer or the free can change errno.
    const int reason = errno;
    mux_error(m, "Could not create container. Unable to create '%s': %s.", name,
              reason != 0 ? std::strerror(reason) : "no reason given");
    mux_free(m, m->output_name);
    m->output_name = nullptr;
    return 1;
  }
  m->file_mode = 1;
  m->container = container;
  m->queue_title = nullptr;
  // A second descriptor keeps the file's inode reachable after its name is gone, so that mux_done
  // can see a link count of 0. O_NONBLOCK avoids waiting should the name now lead to a pipe, and
  // O_CLOEXEC keeps the descriptor out of programs the process starts.
  const int watch = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Stored plus one so that 0 can mean none: descriptor 3 is kept as 4. A failed open only drops
  // the final check and does not fail the run.
  m->output_watch = watch >= 0 ? watch + 1 : 0;
  MarkOpen(m);
  return 0;
}

int32_t mux_add_kind_stream(vek_mux_instance* m, int kind, vek_stream_instance* s) {
  uint8_t* count = nullptr;
  vek_stream_instance** table = nullptr;
  switch (kind) {
    case VEK_KIND_VIDEO:
      count = &m->video_count;
      table = m->video_streams;
      break;
    case VEK_KIND_AUDIO:
      count = &m->audio_count;
      table = m->audio_streams;
      break;
    case VEK_KIND_SUBTITLE:
      count = &m->subtitle_count;
      table = m->subtitle_streams;
      break;
    default:
      // An unknown kind is refused without a message, unlike a full table.
      return 1;
  }
  // Tested before the store, as the table has exactly this many places: with 32 streams the last
  // index used is 31.
  if (*count >= VEK_MUX_MAX_STREAMS) {
    mux_error(m, "Maximum number of streams (%d) reached.", VEK_MUX_MAX_STREAMS);
    return 1;
  }
  // The stream lands at the old count, which becomes its place in the table for wanted_stream.
  table[(*count)++] = s;
  return 0;
}

// The sentences are string literals, so callers must not free them. Null tells the caller to find
// a reason elsewhere, as mux_output_error does with errno.
const char* mux_failure_cause(int code) {
  switch (code) {
    case QUOR_ERR_NO_MEMORY:
    case QUOR_ERR_L1_NO_MEMORY:
      return "Out of memory.";
    case QUOR_ERR_OUT_OF_RANGE:
      return "A time or a size is out of the range the output can hold.";
    default:
      return nullptr;
  }
}

void mux_code_error(const vek_mux_instance* m, const char* what, int code) {
  char text[VEK_MUX_MESSAGE_SIZE];
  WithCode(text, sizeof text, what, code);
  const char* cause = mux_failure_cause(code);
  if (cause != nullptr) {
    mux_error(m, "%s %s", text, cause);
  } else {
    mux_error(m, "%s", text);
  }
}

// Cheap to call for each block: other containers, a closed output and an output already warned
// about return at once.
void mux_avi1_size_check(vek_mux_instance* m) {
  if (m->avi_size_warned || m->container_type != L1_MODULE_AVI1_WRITE || m->container == nullptr) {
    return;
  }
  // Calls 1 to 15 return here; the 16th resets the counter and asks for the size. If that query
  // fails, the next attempt comes 16 blocks later.
  if (++m->avi_size_blocks < 16) return;
  m->avi_size_blocks = 0;
  L1QueryValue v{};
  if (L2GetInfo(m->container, VEK_QID_CONTAINER_TITLE_RIFF_OFFSET, &v, 0) != QUOR_OK) return;
  // The added 1 makes the mark a round one: a limit of 4,294,967,295 gives 2,147,483,648, exactly
  // 2 GiB, where plain halving would give one byte less.
  const uint64_t half = (Avi1RiffLimit(m) + 1) / 2;
  if (v.value.u64 < half) return;
  // Stays set until MarkOpen clears it for the next output.
  m->avi_size_warned = 1;
  const char* name = m->output_name != nullptr ? m->output_name : "the output stream";
  mux_warning(m,
              "'%s' has passed %llu bytes: many players read AVI 1.0 files only up to that "
              "size. Write AVI 2.0 (--format avi2) for files this large.",
              name, static_cast<unsigned long long>(half));
}

void mux_output_error(vek_mux_instance* m, const char* what, int code) {
  // Must stay the first statement: the formatting and the container queries below may overwrite
  // errno. Callers such as mux_done clear errno before the failing call, so that 0 here means no
  // system reason.
  int reason = errno;
  if (m->output_failed) return;
  // Also steers mux_done, which then skips writing the inputs' last data and returns 1.
  m->output_failed = 1;
  char text[VEK_MUX_MESSAGE_SIZE];
  WithCode(text, sizeof text, what, code);
  // The two AVI cases come before mux_failure_cause, which has a general sentence for the same
  // code and would otherwise hide the advice about the format. Both need an open container to ask
  // for its limits.
  if (code == QUOR_ERR_OUT_OF_RANGE && m->container_type == L1_MODULE_AVI1_WRITE &&
      m->container != nullptr) {
    // The writer refused the block that would have taken the file past its 32-bit sizes.
    const unsigned long long limit = Avi1RiffLimit(m);
    const char* name = m->output_name != nullptr ? m->output_name : "the output stream";
    mux_error(m,
              "%s Writing '%s' stopped before %llu bytes, the most an AVI 1.0 file can hold "
              "(its RIFF size is a 32-bit field). Write AVI 2.0 (--format avi2) for larger "
              "outputs.",
              text, name, limit);
    return;
  }
  // In AVI 2.0 the same code is explained by the index and not by a file size, so the message
  // names the number of index chunks, or 0 if the container cannot tell it.
  if (code == QUOR_ERR_OUT_OF_RANGE && m->container_type == L1_MODULE_AVI2_WRITE &&
      m->container != nullptr) {
    // The OpenDML index of a stream is used up.
    L1QueryValue v{};
    const unsigned long long chunks =
        L2GetInfo(m->container, VEK_QID_GET_SUPER_INDEX_NUM_ENTRIES, &v, 0) == QUOR_OK
            ? v.value.u64
            : 0;
    const char* name = m->output_name != nullptr ? m->output_name : "the output stream";
    mux_error(m,
              "%s Writing '%s' stopped: the AVI 2.0 index of a stream holds at most %llu index "
              "chunks, and they are used up.",
              text, name, chunks);
    return;
  }
  // A cause named by the code itself goes ahead of errno, which may be unset or unrelated in such
  // a case.
  const char* cause = mux_failure_cause(code);
  if (cause != nullptr) {
    mux_error(m, "%s %s", text, cause);
    return;
  }
  // A full disk is named even when the call that saw it left no errno behind.
  if (reason == 0 && (code == QUOR_ERR_FILE_WRITE_NOSPACE || code == QUOR_ERR_L1_DISK_FULL)) {
    reason = ENOSPC;
  }
  // A name is held only in file mode, so this test also separates the modes: errno is used for
  // files, and the relay's record for the host's stream.
  if (m->output_name != nullptr) {
    const char* because = reason != 0 ? std::strerror(reason) : "no reason given";
    mux_error(m, "%s Writing '%s' failed: %s.", text, m->output_name, because);
  } else if (m->output_refused == AUXINFO_STREAM_SEEK) {
    // The order follows the origin values 0, 1 and 2 that the relay saved from the seek call. A
    // larger value is caught below before it can index past the table.
    static const char* const kOrigins[] = {"from the start", "from the current position",
                                           "from the end"};
    mux_error(m,
              "%s The host's output stream refused to seek to %lld %s (AUXINFO_STREAM_SEEK "
              "answered AUXINFO_FAILED after %llu bytes were written): the output must be "
              "seekable, as sizes and the index are written back.",
              text, static_cast<long long>(m->output_refused_position),
              m->output_refused_origin <= 2 ? kOrigins[m->output_refused_origin]
                                            : "from an unknown origin",
              static_cast<unsigned long long>(m->output_written));
  } else if (m->output_refused == AUXINFO_STREAM_TELL) {
    mux_error(m,
              "%s The host's output stream refused to tell its position (AUXINFO_STREAM_TELL "
              "answered AUXINFO_FAILED after %llu bytes were written).",
              text, static_cast<unsigned long long>(m->output_written));
  } else {
    // The host's output stream has no system reason to give.
    mux_error(m, "%s Writing the output stream failed.", text);
  }
}
