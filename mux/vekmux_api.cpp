// The exported functions. Each one tests its arguments in a fixed order, reports a refusal
// once through the error printer and hands the rest to the instance and title code. No
// exception leaves an exported function.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "mux/mux_instance.h"
#include "mux/mux_pump.h"
#include "mux/program_stream.h"
#include "mux/titles.h"
#include "vekmux/vekmux.h"

namespace {

// Runs body; an exception becomes the failure result (out of memory is reported when an
// instance can report it).
template <typename Result, typename Body>
Result Guarded(const vek_mux_instance* m, Result failure, Body&& body) noexcept {
  // The function is noexcept, so an exception that got past these handlers would end the process
  // through std::terminate; they turn it into the failure value the caller chose.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // mux_error may throw in its turn, so the report has its own try block; a report that fails is
    // dropped and the failure value is still returned.
    try {
      // The functions that run without an instance pass null for m, so for them running out of
      // memory shows only in the returned value.
      if (m != nullptr && m->err_printf_ex != nullptr) mux_error(m, "Out of memory.");
    } catch (...) {
    }
  } catch (...) {
  }
  // Reached only after an exception. A refusal that body decides on returns from the try block
  // with body's own value.
  return failure;
}

bool InRange(int32_t v, int32_t lo, int32_t hi) {
  return v >= lo && v <= hi;
}

// The module a preset selects.
uint32_t PresetModule(int32_t preset) {
  switch (preset) {
    case 0x8000:
    case 0x8010:
    case 0x8020:
    case 0x8030:
      return VEK_MODULE_AVI1;
    case 0x8040:
      return VEK_MODULE_AVI2;
    default:
      break;
  }
  // Both ends of a range belong to it: 0x8609 and 0x866B select the alternate MKV module, while
  // 0x860A and 0x8670 lie in no range and fall through.
  if (InRange(preset, 0x8600, 0x8609) || preset == 0x8640 || InRange(preset, 0x8661, 0x866B) ||
      InRange(preset, 0x8671, 0x8673) || preset == 0x8680 || preset == 0x8681 || preset == 0x8690) {
    return VEK_MODULE_MKV_ALT;
  }
  // A preset that matches nothing above, an unknown value included, is not refused but gets the
  // plain MKV module.
  return VEK_MODULE_MKV;
}

const char* PresetName(uint32_t module) {
  switch (module) {
    case VEK_MODULE_AVI1:
      return VEK_PRESET_AVI1;
    case VEK_MODULE_AVI2:
      return VEK_PRESET_AVI2;
    case VEK_MODULE_MKV:
      return VEK_PRESET_MKV;
    // PresetModule yields just four modules, so the default stands for VEK_MODULE_MKV_ALT.
    default:
      return VEK_PRESET_MKV_ALT;
  }
}

// The extended query that vekMuxGetAPIExt hands out for VEK_APIEXT_QUERY.
int32_t vekMuxAPIExtQuery(int32_t id, void* out) {
  // The result is 0 when out was filled and 1 when it was not; in the second case nothing is
  // written.
  if (out == nullptr) return 1;
  switch (id) {
    case VEK_APIEXT_CAPS: {
      const uint32_t one = 1;
      // The copy writes four bytes and puts no alignment demand on out.
      std::memcpy(out, &one, sizeof one);
      return 0;
    }
    case VEK_APIEXT_VERSION:
      // Exactly the 11 characters are copied, without a terminating zero, so the caller must know
      // the length. The platform name below is copied in the same way, with 15 characters.
      std::memcpy(out, "4.0.10.2513", 11);
      return 0;
    case VEK_APIEXT_PLATFORM:
      std::memcpy(out, "TZPLATFORM_IA32", 15);
      return 0;
    default:
      return 1;
  }
}

// The settings check: the message goes to the printer as finished text.
int32_t CheckSettings(const vek_m_settings* settings, char (&text)[VEK_MUX_MESSAGE_SIZE]) {
  // The text stays empty when the settings pass, so callers decide by the result whether there is
  // something to print.
  text[0] = '\0';
  if (settings == nullptr) {
    std::snprintf(text, sizeof text, "Invalid vek_m_settings parameter");
    return VEK_SETTINGS_NULL;
  }
  // Ids below 4 pass; an id of 4 gives the text "Invalid module id (4)".
  if (settings->module >= 4) {
    std::snprintf(text, sizeof text, "Invalid module id (%d)", static_cast<int>(settings->module));
    return VEK_SETTINGS_BAD_MODULE;
  }
  return VEK_SETTINGS_OK;
}

// The name of the first function that a host stream record lacks among those the library
// calls on it, or null when none is missing. An input is read through copy_bytes in
// chunk_size steps, and text subtitles through request and commit; an output is written
// through copy_bytes and answers the tell and seek messages through aux_info.
const char* MissingFunction(const bufstream_tt* bs, bool output) {
  // bs must not be null here; the callers test that first. Only the first gap is named: an input
  // without commit and chunk_size is reported for commit alone.
  if (output) {
    if (bs->copy_bytes == nullptr) return "copy_bytes";
    if (bs->aux_info == nullptr) return "aux_info";
    return nullptr;
  }
  if (bs->request == nullptr) return "request";
  if (bs->commit == nullptr) return "commit";
  if (bs->copy_bytes == nullptr) return "copy_bytes";
  if (bs->chunk_size == nullptr) return "chunk_size";
  return nullptr;
}

}  // namespace

extern "C" {

// Only the module is written to the settings. The returned name is a constant, and null means that
// settings was null.
VEKMUX_API const char* vekMuxDefaults(vek_m_settings* settings, int32_t preset) {
  if (settings == nullptr) return nullptr;
  const uint32_t module = PresetModule(preset);
  settings->module = module;
  return PresetName(module);
}

VEKMUX_API vek_mux_instance* vekMuxNew(vek_get_callback_fn get_callback,
                                       const vek_m_settings* settings) {
  // No instance exists yet, so none is given to Guarded; an exception during creation gives a null
  // instance.
  return Guarded<vek_mux_instance*>(nullptr, nullptr,
                                    [&] { return mux_instance_new(get_callback, settings); });
}

VEKMUX_API vek_mux_instance* vekMuxNewEx(vek_get_callback_ex_fn get_callback_ex, void* context,
                                         const vek_m_settings* settings) {
  return Guarded<vek_mux_instance*>(
      nullptr, nullptr, [&] { return mux_instance_new_ex(get_callback_ex, context, settings); });
}

VEKMUX_API void vekMuxFree(vek_mux_instance* instance) {
  if (instance == nullptr) return;
  // Guarded has to return a value, so the body supplies a dummy 0 that is then ignored.
  Guarded<int>(instance, 0, [&] {
    mux_instance_free(instance);
    return 0;
  });
}

VEKMUX_API int32_t vekMuxInitStream(vek_mux_instance* instance, const vek_output_settings* settings,
                                    bufstream_tt* output) {
  if (instance == nullptr) return 1;
  return Guarded<int32_t>(instance, 1, [&] {
    // The functions are looked at only for a first initialization with an output present. A
    // repeated call or a null output goes on to mux_open_stream unexamined.
    if (!instance->initialized && output != nullptr) {
      if (const char* missing = MissingFunction(output, true)) {
        mux_error(instance, "Invalid output bufstream parameter: its %s function is null.",
                  missing);
        return 1;
      }
    }
    return mux_open_stream(instance, settings, output);
  });
}

VEKMUX_API int32_t vekMuxInitFile(vek_mux_instance* instance, const vek_output_settings* settings,
                                  const char* file_name) {
  if (instance == nullptr) return 1;
  return Guarded<int32_t>(instance, 1,
                          [&] { return mux_open_file(instance, settings, file_name); });
}

VEKMUX_API int32_t vekMuxAddTitle(vek_mux_instance* instance, const vek_title_settings* settings) {
  if (instance == nullptr) return -1;
  // Failure is -1 here, not 1 as in the other calls on an instance; any other result comes
  // straight from mux_add_title.
  return Guarded<int32_t>(instance, -1, [&] { return mux_add_title(instance, settings); });
}

VEKMUX_API int32_t vekMuxAddStream(vek_mux_instance* instance, const vek_stream_settings* settings,
                                   bufstream_tt* input) {
  if (instance == nullptr) return 1;
  return Guarded<int32_t>(instance, 1, [&] {
    // The state of the muxer is tested before the arguments, so a call in the wrong state gets the
    // state message even when its arguments are null too.
    if (!instance->initialized) {
      mux_error(instance, "Muxer has not been initialized.");
      return 1;
    }
    if (instance->file_mode) {
      mux_error(instance, "Muxer is in file mode.");
      return 1;
    }
    if (settings == nullptr) {
      mux_error(instance, "Invalid vek_stream_settings parameter.");
      return 1;
    }
    // This has to come before MissingFunction, which reads through the pointer.
    if (input == nullptr) {
      mux_error(instance, "Invalid bufstream_tt parameter.");
      return 1;
    }
    if (const char* missing = MissingFunction(input, false)) {
      mux_error(instance, "Invalid bufstream_tt parameter: its %s function is null.", missing);
      return 1;
    }
    // Set before the stream is added. The container start calls label_tracks and take_zero through
    // this pointer and skips both while it is null. Each add stores the same table, so repeating
    // it changes nothing.
    instance->ps_hooks = &kMuxProgramStreamHooks;
    return mux_add_stream(instance, settings, input, nullptr);
  });
}

VEKMUX_API int32_t vekMuxAddFile(vek_mux_instance* instance, const vek_stream_settings* settings,
                                 const char* file_name) {
  if (instance == nullptr) return 1;
  return Guarded<int32_t>(instance, 1, [&] {
    if (!instance->initialized) {
      mux_error(instance, "Muxer has not been initialized.");
      return 1;
    }
    if (!instance->file_mode) {
      mux_error(instance, "Muxer is in stream mode.");
      return 1;
    }
    // The file name is tested before the settings, so when both are null the message is about the
    // name; vekMuxAddStream tests its settings first.
    if (file_name == nullptr) {
      mux_error(instance, "Invalid input filename");
      return 1;
    }
    if (settings == nullptr) {
      mux_error(instance, "Invalid settings parameter");
      return 1;
    }
    instance->ps_hooks = &kMuxProgramStreamHooks;
    return mux_add_stream(instance, settings, nullptr, file_name);
  });
}

VEKMUX_API int32_t vekMuxFileMux(vek_mux_instance* instance) {
  if (instance == nullptr) return 1;
  return Guarded<int32_t>(instance, 1, [&] { return mux_file_mux(instance); });
}

VEKMUX_API int32_t vekMuxDone(vek_mux_instance* instance, int32_t abort) {
  if (instance == nullptr) return 1;
  return Guarded<int32_t>(instance, 1, [&] { return mux_done(instance, abort); });
}

VEKMUX_API vek_api_ext_query_fn vekMuxGetAPIExt(int32_t id) {
  // An id other than VEK_APIEXT_QUERY gets null, so the caller must test the pointer before
  // calling it.
  return id == VEK_APIEXT_QUERY ? vekMuxAPIExtQuery : nullptr;
}

VEKMUX_API int32_t vekMuxChkSettings(vek_get_callback_fn get_callback,
                                     const vek_m_settings* settings) {
  // An exception, for instance one thrown by the host's callback, gives the same result as null
  // settings.
  return Guarded<int32_t>(nullptr, VEK_SETTINGS_NULL, [&] {
    // The printer is optional: without a callback, or when it returns null, the check still runs
    // and only the message is lost.
    vek_printf_fn err = get_callback != nullptr
                            ? reinterpret_cast<vek_printf_fn>(get_callback("err_printf"))
                            : nullptr;
    char text[VEK_MUX_MESSAGE_SIZE];
    const int32_t result = CheckSettings(settings, text);
    // The text goes in as the first argument itself. It is built from fixed words and one integer,
    // so it contains no percent sign that a printf-style function would interpret.
    if (result != VEK_SETTINGS_OK && err != nullptr) err(text);
    return result;
  });
}

VEKMUX_API int32_t vekMuxChkSettingsEx(vek_get_callback_ex_fn get_callback_ex, void* context,
                                       const vek_m_settings* settings) {
  return Guarded<int32_t>(nullptr, VEK_SETTINGS_NULL, [&] {
    vek_printf_ex_fn err =
        get_callback_ex != nullptr
            ? reinterpret_cast<vek_printf_ex_fn>(get_callback_ex(context, "err_printf_ex"))
            : nullptr;
    char text[VEK_MUX_MESSAGE_SIZE];
    const int32_t result = CheckSettings(settings, text);
    // This printer takes the host's context first, and the text is passed as an argument to "%s",
    // not as the format.
    if (result != VEK_SETTINGS_OK && err != nullptr) err(context, "%s", text);
    return result;
  });
}

}  // extern "C"
