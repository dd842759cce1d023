// vekmux: muxes elementary-stream files into one output through the library's exported
// functions (file mode).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/output_summary.h"
#include "cli/sub_charset.h"
#include "vekmux/vekmux.h"

namespace {

// The signal that asked the run to stop (SIGINT, SIGTERM or SIGHUP), 0 while none came.
volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int signal_number) {
  g_interrupted = signal_number;
}

// The library's word that it stopped because the yield callback asked it to.
const char kStoppedAtRequest[] = "Multiplexing stopped at the host's request ";

struct Host {
  bool quiet = false;
  bool progress_is_tty = false;
  bool progress_line_open = false;  // an updating line waits for its newline
  int last_step = -1;               // off a terminal: the last tenth of the way reported
  int errors = 0;
  int left_out = 0;                 // errors that only say an input is left out of the output
  bool misused = false;             // the library found an option that cannot apply
  std::string first_error;          // for a use error found by the library
  std::string stopped;              // how far the run went when a signal stopped it
  // After the first error: what the library says about the output's contents (its warnings,
  // inputs not read because of that error). Said only when the output is kept.
  std::vector<std::string> held;
  // Subtitle files converted to UTF-8: the library names the converted file, the user's
  // messages the file the user gave.
  std::vector<std::pair<std::string, std::string>> converted;  // {converted, given}
};

// The library names an input it leaves out of the output (one it could not identify, or
// whose track header could not be built) in an error of this wording; the other tracks are
// written in full.
bool SaysLeftOut(const std::string& text) {
  return text.find(" left out of the output") != std::string::npos;
}

// An error that only follows from an earlier one.
bool FollowsAnEarlierError(const std::string& text) {
  return text.find(" at an earlier error") != std::string::npos;
}

void EndProgressLine(Host* h) {
  if (h->progress_line_open) {
    std::fputc('\n', stdout);
    std::fflush(stdout);
    h->progress_line_open = false;
  }
}

// The message of a printer call, without a line end, naming the files the user gave.
std::string MessageText(const Host* h, const char* format, va_list args) {
  char text[2048];
  std::vsnprintf(text, sizeof text, format, args);
  std::string s = text;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  for (const auto& c : h->converted) {
    for (size_t at = s.find(c.first); at != std::string::npos; at = s.find(c.first, at)) {
      s.replace(at, c.first.size(), c.second);
      at += c.second.size();
    }
  }
  return s;
}

// The library's word for subtitle bytes that are not UTF-8.
bool SaysNotUtf8(const std::string& text) {
  return text.find("bytes that are not UTF-8 are written as U+FFFD") != std::string::npos;
}

void Say(Host* h, const std::string& line) {
  EndProgressLine(h);
  std::fprintf(stderr, "%s\n", line.c_str());
}

void ErrPrintf(void* context, const char* format, ...) {
  Host* h = static_cast<Host*>(context);
  va_list args;
  va_start(args, format);
  const std::string text = MessageText(h, format, args);
  va_end(args);
  const std::string line = "vekmux: error: " + text;
  if (h->errors > 0 && FollowsAnEarlierError(text)) {
    h->held.push_back(line);
  } else {
    Say(h, line);
  }
  ++h->errors;
  if (SaysLeftOut(text)) ++h->left_out;
  // --lang N: or --name N: for a track a program stream turned out not to have.
  if (text.find("a language or name is given for its track") != std::string::npos) {
    h->misused = true;
  }
  if (h->first_error.empty()) h->first_error = text;
}

void WrnPrintf(void* context, const char* format, ...) {
  Host* h = static_cast<Host*>(context);
  va_list args;
  va_start(args, format);
  std::string text = MessageText(h, format, args);
  va_end(args);
  if (SaysNotUtf8(text)) {
    text += " If the file is in an 8-bit character set, give it with --sub-charset NAME before "
            "the file (e.g. --sub-charset CP1252).";
  }
  // A stop that a signal asked for is told once, in the closing line.
  if (g_interrupted != 0 && text.rfind(kStoppedAtRequest, 0) == 0) {
    h->stopped = text.substr(sizeof kStoppedAtRequest - 1);
    while (!h->stopped.empty() && h->stopped.back() == '.') h->stopped.pop_back();
    return;
  }
  const std::string line = "vekmux: warning: " + text;
  if (h->errors > 0) {
    h->held.push_back(line);
  } else {
    Say(h, line);
  }
}

// What was held back: said when the output is kept, dropped with a removed output.
void SayHeld(Host* h) {
  for (const std::string& line : h->held) Say(h, line);
  h->held.clear();
}

void InfPrintf(void*, const char*, ...) {}

void PrgPrintf(void* context, int32_t percent, const char*, ...) {
  Host* h = static_cast<Host*>(context);
  if (h->quiet) return;
  if (h->progress_is_tty) {
    std::fprintf(stdout, "\rProgress: %3d%%", static_cast<int>(percent));
    h->progress_line_open = true;
  } else {
    // A log or a pipe gets a line for each tenth of the way, not one per percent.
    const int step = percent < 0 ? 0 : percent > 100 ? 10 : static_cast<int>(percent) / 10;
    if (step <= h->last_step) return;
    h->last_step = step;
    std::fprintf(stdout, "Progress: %d%%\n", step * 10);
  }
  std::fflush(stdout);
}

int32_t Yield(void*) {
  return g_interrupted ? 1 : 0;
}

void* Lookup(void*, const char* name) {
  struct Entry {
    const char* name;
    vek_any_fn fn;
  } const table[] = {
      {"err_printf_ex", reinterpret_cast<vek_any_fn>(&ErrPrintf)},
      {"wrn_printf_ex", reinterpret_cast<vek_any_fn>(&WrnPrintf)},
      {"inf_printf_ex", reinterpret_cast<vek_any_fn>(&InfPrintf)},
      {"prg_printf_ex", reinterpret_cast<vek_any_fn>(&PrgPrintf)},
      {"yield_ex", reinterpret_cast<vek_any_fn>(&Yield)},
  };
  for (const Entry& e : table) {
    if (std::strcmp(e.name, name) == 0) return vek_callback_pointer(e.fn);
  }
  return nullptr;  // the library's own allocator
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "vekmux: %s\nTry 'vekmux --help' for more information.\n", message.c_str());
  return 2;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "vekmux: error: %s\n", message.c_str());
  return 1;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Every input (and font) must be a readable regular file before the output is created, and
// none of them may be the output (also through a symbolic or hard link).
bool CheckInputs(const vekcli::Options& o, std::string* error) {
  for (const vekcli::InputSpec& in : o.inputs) {
    for (const std::string* path : {&in.path, &in.font}) {
      if (path->empty()) continue;
      struct stat st;
      if (::stat(path->c_str(), &st) != 0) {
        *error = "cannot open '" + *path + "': " + std::strerror(errno);
        return false;
      }
      if (!S_ISREG(st.st_mode)) {
        *error = "'" + *path + "' is not a regular file";
        return false;
      }
      if (::access(path->c_str(), R_OK) != 0) {
        *error = "cannot read '" + *path + "': " + std::strerror(errno);
        return false;
      }
      if (SameFile(*path, o.output)) {
        *error = "the output '" + o.output + "' is the " +
                 (path == &in.font ? "font '" : "input '") + *path + "'";
        return false;
      }
    }
  }
  return true;
}

// True when the file starts with an MPEG-1 or MPEG-2 pack header (00 00 01 BA), also after
// leading zero bytes.
bool StartsWithPackHeader(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t head[4096];
  const ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
  if (got <= 0) return false;
  const size_t n = static_cast<size_t>(got);
  size_t i = 0;
  while (i < n && head[i] == 0) ++i;
  if (i < 2 || i + 12 > n || head[i] != 0x01 || head[i + 1] != 0xBA) return false;
  const uint8_t b = head[i + 2];
  // MPEG-2: '01' and marker bits; MPEG-1: '0010' and marker bits.
  if ((b & 0xC4) == 0x44) return (head[i + 4] & 0x04) && (head[i + 6] & 0x04);
  if ((b & 0xF1) == 0x21) return (head[i + 4] & 0x01) && (head[i + 6] & 0x01);
  return false;
}

// The file this run opened as its output, once the library has created or truncated it.
struct MadeOutput {
  bool made = false;
  dev_t device = 0;
  ino_t inode = 0;
};

// After the library has opened the output: the file at the path is the run's own from now on.
MadeOutput NoteMadeOutput(const std::string& output) {
  MadeOutput made;
  struct stat st;
  if (::stat(output.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    made.made = true;
    made.device = st.st_dev;
    made.inode = st.st_ino;
  }
  return made;
}

// After a failed run the output is removed, so that no partial file is left behind. Only the
// file this run created or truncated goes: a path the run never opened, or one that names
// another file by now, keeps what it holds.
void RemoveOutput(const std::string& output, const MadeOutput& made) {
  struct stat st;
  if (!made.made) return;
  if (::lstat(output.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (st.st_dev != made.device || st.st_ino != made.inode) return;
  if (::unlink(output.c_str()) == 0) {
    std::fprintf(stderr, "vekmux: removed '%s': the run failed\n", output.c_str());
  } else {
    std::fprintf(stderr, "vekmux: warning: could not remove '%s': %s\n", output.c_str(),
                 std::strerror(errno));
  }
}

// Whether the input goes to the library as a program stream: as stated, or else a file that
// starts with a pack header and has no stated type.
bool IsProgramStream(const vekcli::InputSpec& in) {
  if (in.input_format >= 0) return in.input_format == 1;
  return in.stream_type == 0 && in.flags == 0 && StartsWithPackHeader(in.path);
}

// The files this run made for converted subtitle text, removed when the run ends.
struct ConvertedFiles {
  std::vector<std::string> names;
  ~ConvertedFiles() {
    for (const std::string& n : names) ::unlink(n.c_str());
  }
};

// What the library reads of each input into *paths: the file given, or its text converted to
// UTF-8 (a file of the run's own, in *files). False with *error when a conversion fails.
bool InputPaths(const vekcli::Options& o, Host* host, ConvertedFiles* files,
                std::vector<std::string>* paths, std::string* error) {
  for (const vekcli::InputSpec& in : o.inputs) {
    paths->push_back(in.path);
    if (in.charset.empty()) continue;
    if (!vekcli::ConvertToUtf8(in.path, in.charset, &paths->back(), error)) return false;
    files->names.push_back(paths->back());
    host->converted.emplace_back(paths->back(), in.path);
  }
  return true;
}

// A muxer for the container the options choose, or null with *error.
vek_mux_instance* NewMuxer(const vekcli::Options& o, Host* host, std::string* error) {
  vek_m_settings settings;
  std::memset(&settings, 0, sizeof settings);
  if (o.preset_given) {
    vekMuxDefaults(&settings, o.preset);
  } else {
    settings.module = o.module;
  }
  if (vekMuxChkSettingsEx(&Lookup, host, &settings) != VEK_SETTINGS_OK) {
    *error = "the container settings were refused";
    return nullptr;
  }
  vek_mux_instance* m = vekMuxNewEx(&Lookup, host, &settings);
  if (!m) *error = "cannot create a muxer instance";
  return m;
}

// Ctrl-C, SIGTERM and SIGHUP ask the yield callback to stop; a second one ends the program
// at once.
void CatchStopSignals() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = &OnInterrupt;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

// The options' chapters as the title of the output; false when the library refuses them.
bool AddChapters(vek_mux_instance* m, const vekcli::Options& o) {
  if (o.chapters.empty()) return true;
  std::vector<vek_chapter_entry> chapters(o.chapters.size());
  for (size_t i = 0; i < o.chapters.size(); ++i) {
    std::memset(&chapters[i], 0, sizeof chapters[i]);
    chapters[i].start_time = o.chapters[i].start;
    chapters[i].end_time = o.chapters[i].end;
    chapters[i].title = o.chapters[i].title.c_str();
  }
  vek_title_settings title;
  std::memset(&title, 0, sizeof title);
  title.chapter_count = static_cast<int32_t>(chapters.size());
  title.chapters = chapters.data();
  return vekMuxAddTitle(m, &title) >= 0;
}

// What the stream settings of the inputs point to, kept for the whole run.
struct InputRecords {
  std::vector<vek_audio_format> pcm;
  std::vector<std::pair<std::string, std::string>> labels;  // {language, name}
};

// The stream settings of input i, filling in its records.
vek_stream_settings StreamSettingsOf(const vekcli::InputSpec& in, size_t i,
                                     InputRecords* records) {
  vek_stream_settings s;
  std::memset(&s, 0, sizeof s);
  s.head.stream_type = in.stream_type;
  s.head.input_format = IsProgramStream(in) ? 1 : 0;
  if (in.pcm_rate != 0) {
    vek_audio_format& f = records->pcm[i];
    std::memset(&f, 0, sizeof f);
    f.sample_rate = in.pcm_rate;
    f.channels = static_cast<uint16_t>(in.pcm_channels);
    f.bits_per_sample = in.pcm_bits;
    f.byte_rate = in.pcm_rate * in.pcm_channels * ((in.pcm_bits + 7) / 8);
    s.head.format = &f;
  }
  s.flags = in.flags;
  s.title_index = 0;
  std::string language;
  std::string name;
  std::string error;
  // Checked before the run (main).
  vekcli::InputLabels(in, s.head.input_format == 1, &language, &name, &error);
  records->labels[i] = {language, name};
  s.language = records->labels[i].first.c_str();
  s.track_name = records->labels[i].second.empty() ? nullptr : records->labels[i].second.c_str();
  s.font_file = in.font.empty() ? nullptr : in.font.c_str();
  return s;
}

// Adds every input, in order, until one is refused; false then, with *failed_input naming it
// (the library said why; the closing line names it).
bool AddInputs(vek_mux_instance* m, const vekcli::Options& o,
               const std::vector<std::string>& paths, InputRecords* records,
               std::string* failed_input) {
  records->pcm.resize(o.inputs.size());
  records->labels.resize(o.inputs.size());
  for (size_t i = 0; i < o.inputs.size(); ++i) {
    const vekcli::InputSpec& in = o.inputs[i];
    const vek_stream_settings s = StreamSettingsOf(in, i, records);
    if (vekMuxAddFile(m, &s, paths[i].c_str()) != 0) {
      *failed_input = in.path;
      return false;
    }
  }
  return true;
}

// How the run went, for its closing words.
struct RunEnd {
  int result = 0;
  bool added = false;         // every input was added and muxing began
  bool done = false;          // the output was finished
  bool interrupted = false;
  std::string failed_input;   // the input the library refused
};

// The closing line of a run a signal stopped; returns what shells expect of a program that a
// signal stopped: 128 + the signal's number.
int SayInterrupted(Host* host, const std::string& output) {
  SayHeld(host);
  const int signal_number = g_interrupted;
  const char* name = signal_number == SIGINT    ? "SIGINT"
                     : signal_number == SIGTERM ? "SIGTERM"
                                                : "SIGHUP";
  const std::string how_far = host->stopped.empty() ? "" : " " + host->stopped + " of input";
  std::fprintf(stderr, "vekmux: interrupted by %s%s; '%s' holds what was muxed so far\n", name,
               how_far.c_str(), output.c_str());
  return 128 + signal_number;
}

// A failed run: its output is removed. The reasons have been said, each once; what the
// removed output would have held is not.
void SayFailed(const Host& host, const std::string& output, const MadeOutput& made,
               const std::string& failed_input) {
  struct stat st;
  const bool written = ::lstat(output.c_str(), &st) == 0;
  RemoveOutput(output, made);
  const char* nothing = written ? "" : "; nothing was written";
  if (!failed_input.empty()) {
    std::fprintf(stderr, "vekmux: failed: the input '%s' was refused%s.\n", failed_input.c_str(),
                 nothing);
  } else if (host.errors == 0) {
    std::fprintf(stderr, "vekmux: failed: no reason was given%s.\n", nothing);
  } else {
    std::fprintf(stderr, "vekmux: failed%s.\n", nothing);
  }
}

void SaySummary(const std::string& output) {
  vekcli::OutputSummary summary;
  std::string why;
  if (vekcli::ReadOutputSummary(output, &summary, &why)) {
    std::fputs(vekcli::FormatSummary(output, summary).c_str(), stdout);
  } else {
    std::fprintf(stderr, "vekmux: warning: no summary: %s\n", why.c_str());
  }
}

// The run's closing words and its exit code.
int Conclude(const vekcli::Options& o, Host* host, const MadeOutput& made, const RunEnd& end) {
  int result = end.result;
  // An input left out of the output fails the run (vekMuxFileMux answers 1), but the file
  // holds every other track in full and is kept, when nothing else went wrong.
  const bool only_left_out =
      end.added && end.done && host->errors > 0 && host->errors == host->left_out;
  // A reported error is a failure, whatever a call returned.
  if (host->errors > 0) result = 1;
  if (host->misused && !end.interrupted) {
    RemoveOutput(o.output, made);
    return UsageError(host->first_error);
  }
  if (end.interrupted) return SayInterrupted(host, o.output);
  if (only_left_out) {
    SayHeld(host);
    std::fprintf(stderr, "vekmux: failed: %d input%s left out; '%s' holds the other inputs' "
                 "tracks.\n",
                 host->left_out, host->left_out == 1 ? " is" : "s are", o.output.c_str());
  } else if (result != 0) {
    SayFailed(*host, o.output, made, end.failed_input);
  } else if (!o.quiet) {
    SaySummary(o.output);
  }
  return result;
}

int Run(const vekcli::Options& o) {
  std::string error;
  if (!CheckInputs(o, &error)) return Fail(error);

  Host host;
  host.quiet = o.quiet;
  host.progress_is_tty = ::isatty(STDOUT_FILENO) == 1;

  ConvertedFiles converted_files;
  std::vector<std::string> paths;
  if (!InputPaths(o, &host, &converted_files, &paths, &error)) return Fail(error);

  vek_mux_instance* m = NewMuxer(o, &host, &error);
  if (!m) return Fail(error);
  CatchStopSignals();

  // A failed create leaves whatever is at the path as it was: this run has not opened it.
  if (vekMuxInitFile(m, nullptr, o.output.c_str()) != 0) {
    vekMuxFree(m);
    return 1;
  }
  const MadeOutput made = NoteMadeOutput(o.output);

  RunEnd end;
  InputRecords records;
  if (!AddChapters(m, o)) end.result = 1;
  if (end.result == 0 && !AddInputs(m, o, paths, &records, &end.failed_input)) end.result = 1;

  end.added = end.result == 0;
  if (end.added && vekMuxFileMux(m) != 0) end.result = 1;
  EndProgressLine(&host);
  end.interrupted = g_interrupted != 0;
  // The output is finished as far as it goes, also after a failure or an interruption. After a
  // refused input nothing was muxed: the output is closed without a word about the inputs that
  // were added but never read (the closing line names the refused one).
  end.done = vekMuxDone(m, end.added ? 0 : 1) == 0;
  if (!end.done) end.result = 1;
  vekMuxFree(m);
  return Conclude(o, &host, made, end);
}

// The output is written in place and patched at the end (sizes, the index), so it must be a
// regular file or a name still free. A use error: nothing has been read yet.
bool CheckOutput(const std::string& output, std::string* error) {
  struct stat st;
  if (::stat(output.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
  *error = "the output '" + output + "' is not a regular file" +
           (S_ISDIR(st.st_mode) ? std::string(" but a folder")
                                : std::string(" (a pipe or a device cannot be written: sizes and "
                                              "the index are written back into the file at the "
                                              "end)"));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  vekcli::Options options;
  std::string error;
  if (!vekcli::ParseArgs(argc, argv, &options, &error)) return UsageError(error);
  if (options.help) {
    std::fputs(vekcli::HelpText(), stdout);
    return 0;
  }
  if (options.version) {
    char version[32] = {};
    vek_api_ext_query_fn query = vekMuxGetAPIExt(VEK_APIEXT_QUERY);
    if (!query || query(VEK_APIEXT_VERSION, version) != 0) return Fail("no version known");
    std::printf("vekmux %d.%d.%d (library interface version %s)\n", VEKMUX_VERSION_MAJOR,
                VEKMUX_VERSION_MINOR, VEKMUX_VERSION_PATCH, version);
    return 0;
  }
  if (!CheckOutput(options.output, &error)) return UsageError(error);
  for (const vekcli::InputSpec& in : options.inputs) {
    std::string language;
    std::string name;
    if (!vekcli::InputLabels(in, IsProgramStream(in), &language, &name, &error)) {
      return UsageError(error);
    }
  }
  // An AVI stream name is made of the kind and language only: say once that names go unused.
  if (options.module == VEK_MODULE_AVI1 || options.module == VEK_MODULE_AVI2) {
    for (const vekcli::InputSpec& in : options.inputs) {
      if (in.name.empty()) continue;
      options.notes.push_back("--name: an AVI file keeps no track names; they are not written");
      break;
    }
  }
  for (const std::string& note : options.notes) {
    std::fprintf(stderr, "vekmux: note: %s\n", note.c_str());
  }
  return Run(options);
}
