// Command line of vekmux.
#include "cli/cli_args.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/languages.h"
#include "cli/sub_charset.h"
#include "vekmux/vekmux.h"

namespace vekcli {

namespace {

// Turns the command line into an Options value. ParseArgs walks the arguments and looks each
// option up in kOptions, whose apply function checks the value and stores it either in the Options
// or, for a per-input option, in a pending InputSpec. An argument that is not an option becomes an
// input: it takes over the pending settings, which are then reset, so input options must stand
// before their input. Conditions between options are tested by CheckOptions once the whole line is
// read. The first failure ends the parse with false and a message in *error. The same option table
// also produces the help text.
struct TypeName {
  const char* name;
  int32_t type;
  uint32_t flags;
};

// Text subtitles are detected from the file (their own codes are for stream mode), so their
// names give type 0 with the subtitle kind.
const TypeName kTypeNames[] = {
    {"auto", VEK_STREAM_TYPE_AUTO, 0},
    {"mpeg1video", VEK_STREAM_TYPE_MPEG1_VIDEO, 0},
    {"mpeg2video", VEK_STREAM_TYPE_MPEG2_VIDEO, 0},
    {"mpeg4", VEK_STREAM_TYPE_MPEG4_VIDEO, 0},
    {"h264", VEK_STREAM_TYPE_H264, 0},
    {"avc", VEK_STREAM_TYPE_H264, 0},
    {"hevc", VEK_STREAM_TYPE_HEVC, 0},
    {"h265", VEK_STREAM_TYPE_HEVC, 0},
    {"vc1", VEK_STREAM_TYPE_VC1, 0},
    {"dv", VEK_STREAM_TYPE_DV, 0},
    {"j2k", VEK_STREAM_TYPE_J2K, 0},
    {"vc3", VEK_STREAM_TYPE_VC3, 0},
    {"mpa", VEK_STREAM_TYPE_MPEG1_AUDIO, 0},
    {"mp2", VEK_STREAM_TYPE_MPEG1_AUDIO, 0},
    {"mp3", VEK_STREAM_TYPE_MPEG1_AUDIO, 0},
    {"mpeg2audio", VEK_STREAM_TYPE_MPEG2_AUDIO, 0},
    {"aac", VEK_STREAM_TYPE_AAC_ADTS, 0},
    {"ac3", VEK_STREAM_TYPE_AC3, 0},
    {"eac3", VEK_STREAM_TYPE_EAC3, 0},
    {"dts", VEK_STREAM_TYPE_DTS, 0},
    {"pcm", 201, 0},     // raw PCM, least significant byte first
    {"pcm-be", 202, 0},  // raw PCM, most significant byte first
    {"srt", VEK_STREAM_TYPE_AUTO, VEK_STREAM_FLAG_SUBTITLE},
    {"ssa", VEK_STREAM_TYPE_AUTO, VEK_STREAM_FLAG_SUBTITLE},
    {"ass", VEK_STREAM_TYPE_AUTO, VEK_STREAM_FLAG_SUBTITLE},
};

// The preset numbers --preset takes: vekMuxDefaults gives Matroska for every number it does
// not know, so only these are taken.
struct PresetRange {
  int32_t first;
  int32_t last;
};
// Both ends of a range are included, so 0x8661 to 0x866B stands for eleven numbers. The help text
// of --preset repeats this list by hand, so a change here needs the same change there.
const PresetRange kPresets[] = {
    {VEK_PRESET_ID_MKV, VEK_PRESET_ID_MKV}, {0x8000, 0x8000}, {0x8010, 0x8010},
    {0x8020, 0x8020}, {0x8030, 0x8030},     {0x8040, 0x8040}, {0x8600, 0x8609},
    {0x8640, 0x8640}, {0x8661, 0x866B},     {0x8671, 0x8673}, {0x8680, 0x8681},
    {0x8690, 0x8690},
};

bool KnownPreset(long long n) {
  for (const PresetRange& r : kPresets) {
    if (n >= r.first && n <= r.last) return true;
  }
  return false;
}

// Has to agree with kMaxTime, the limit ParseTime enforces. The value is the largest count of
// nanoseconds that a signed 64-bit integer holds, cut to milliseconds. The leading space lets it
// follow the format in the error messages.
const char* const kMaxTimeText = " up to 2562047:47:16.854";

// There are two ways to be a subtitle input. The names srt, ssa and ass and a matching file
// extension set the flag but leave the type at 0, while a numeric --type sets a code without any
// flag, hence the range test.
bool IsSubtitleInput(const InputSpec& in) {
  return (in.flags & VEK_STREAM_FLAG_SUBTITLE) != 0 ||
         (in.stream_type >= 282 && in.stream_type <= 284);
}

bool Digits(const std::string& s, size_t from, size_t count) {
  // Tests the length first, so the loop cannot index past the end. A count of 0 gives true, which
  // is why ParseTime rules out empty fields itself.
  if (from + count > s.size()) return false;
  for (size_t i = from; i < from + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// Reads a whole number in base 0: 0x8600 is hexadecimal, and a leading zero means octal, so 010 is
// 8. *out is written only on success.
bool ParseInt(const std::string& text, long long min, long long max, long long* out) {
  if (text.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would make a
  // good number look out of range.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 0);
  // *end must be the terminator, so trailing text as in 12x is refused. Text without any digits
  // fails here too, because end then still points at its start.
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

// START[-END]=TITLE
bool ParseChapter(const std::string& text, ChapterSpec* out, std::string* error) {
  // The first '=' ends the times, so a title may contain more of them: 00:00:10.000=a=b has the
  // title a=b.
  const size_t eq = text.find('=');
  if (eq == std::string::npos) {
    *error = "--chapter needs START[-END]=TITLE, got '" + text + "'";
    return false;
  }
  const std::string times = text.substr(0, eq);
  out->title = text.substr(eq + 1);
  // Searches only the part before '=', so a dash in the title is not taken for a range. Without a
  // dash the substr below takes all of times.
  const size_t dash = times.find('-');
  const std::string start = times.substr(0, dash);
  if (!ParseTime(start, &out->start)) {
    *error = "--chapter: '" + start + "' is not a time (hh:mm:ss.mmm" + kMaxTimeText + ")";
    return false;
  }
  // 0 stands for no end given. A stated end cannot be confused with it, since it has to be greater
  // than the start.
  out->end = 0;
  if (dash != std::string::npos) {
    const std::string end = times.substr(dash + 1);
    if (!ParseTime(end, &out->end)) {
      *error = "--chapter: '" + end + "' is not a time (hh:mm:ss.mmm" + kMaxTimeText + ")";
      return false;
    }
    if (out->end <= out->start) {
      *error = "--chapter: the end " + end + " is not after the start " + start;
      return false;
    }
  }
  return true;
}

}  // namespace

// Reads H:MM:SS with an optional fraction into 100-ns units and writes *out only on success.
// 00:01:02.5 gives 62 * 10,000,000 + 5,000,000 = 625,000,000.
bool ParseTime(const std::string& text, uint64_t* out) {
  // hours: one or more digits, then ':'
  const size_t c1 = text.find(':');
  // The hours may have any width from one to nine digits. The upper limit keeps strtoull far from
  // overflow.
  if (c1 == std::string::npos || c1 == 0 || c1 > 9 || !Digits(text, 0, c1)) return false;
  // c1 + 6 is the length up to the end of the seconds: for 01:02:03, c1 is 2 and the length 8. The
  // size test stands before text[c1 + 3], so that index is in range.
  if (!Digits(text, c1 + 1, 2) || text.size() < c1 + 6 || text[c1 + 3] != ':' ||
      !Digits(text, c1 + 4, 2)) {
    return false;
  }
  const uint64_t hours = std::strtoull(text.substr(0, c1).c_str(), nullptr, 10);
  const uint64_t minutes = std::strtoull(text.substr(c1 + 1, 2).c_str(), nullptr, 10);
  const uint64_t seconds = std::strtoull(text.substr(c1 + 4, 2).c_str(), nullptr, 10);
  if (minutes > 59 || seconds > 59) return false;
  uint64_t fraction = 0;  // 100-ns units
  size_t at = c1 + 6;
  if (at < text.size()) {
    if (text[at] != '.') return false;
    const size_t digits = text.size() - at - 1;
    if (digits == 0 || digits > 9 || !Digits(text, at + 1, digits)) return false;
    std::string f = text.substr(at + 1);
    // Pads or cuts to seven digits, so that the number can be read directly as 100-ns units: 5
    // becomes 5000000 and 123456789 becomes 1234567.
    f.resize(7, '0');  // to 100-ns units; digits beyond the seventh are dropped
    fraction = std::strtoull(f.c_str(), nullptr, 10);
  }
  // An hour has 36,000,000,000 units of 100 ns. This bounds the hours alone. Minutes and seconds
  // can still carry a time in the last hour over the limit, so the total is tested again.
  if (hours > kMaxTime / 36000000000ull) return false;  // would overflow below
  const uint64_t total = ((hours * 60 + minutes) * 60 + seconds) * 10000000ull + fraction;
  if (total > kMaxTime) return false;
  *out = total;
  return true;
}

// Tries the names first, ignoring case, and then a number from 0 to 511. A number gives no flags,
// even if it is a subtitle code. TakeInput also calls this with a file extension.
bool ParseStreamType(const std::string& text, int32_t* type, uint32_t* flags) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const TypeName& t : kTypeNames) {
    if (lower == t.name) {
      *type = t.type;
      *flags = t.flags;
      return true;
    }
  }
  long long v = 0;
  if (!ParseInt(text, 0, 511, &v)) return false;
  *type = static_cast<int32_t>(v);
  *flags = 0;
  return true;
}

bool ParsePcmFormat(const std::string& text, uint32_t* rate, uint32_t* channels, uint32_t* bits) {
  const size_t c1 = text.find(':');
  // If the first colon is missing, the second search must not run: npos + 1 wraps to 0 and would
  // search from the start again.
  const size_t c2 = c1 == std::string::npos ? c1 : text.find(':', c1 + 1);
  if (c2 == std::string::npos || text.find(':', c2 + 1) != std::string::npos) return false;
  long long r = 0, c = 0, b = 0;
  if (!ParseInt(text.substr(0, c1), 1, 768000, &r) ||
      !ParseInt(text.substr(c1 + 1, c2 - c1 - 1), 1, 255, &c) ||
      !ParseInt(text.substr(c2 + 1), 8, 32, &b)) {
    return false;
  }
  // The range 8 to 32 above still lets sizes such as 12 through, so the five supported ones are
  // listed. The outputs are written only after this, and the rate is then at least 1, which lets
  // CheckOptions read a rate of 0 as no --pcm given.
  if (b != 8 && b != 16 && b != 20 && b != 24 && b != 32) return false;
  *rate = static_cast<uint32_t>(r);
  *channels = static_cast<uint32_t>(c);
  *bits = static_cast<uint32_t>(b);
  return true;
}

bool IsPcmType(int32_t type) {
  // 213 is a fixed layout (eight 32-bit channels); the others need their format.
  return type >= VEK_STREAM_TYPE_PCM_FIRST && type <= VEK_STREAM_TYPE_PCM_LAST && type != 213;
}

uint32_t ModuleForOutput(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a folder name: out.d/movie has no extension and gives
  // Matroska.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return VEK_MODULE_MKV;
  }
  std::string ext;
  for (char c : path.substr(dot + 1)) {
    ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (ext == "avi") return VEK_MODULE_AVI2;
  return VEK_MODULE_MKV;
}

namespace {

// What the parse has gathered so far: the options, and the input options that wait for the
// input they apply to.
struct ParseState {
  Options* out = nullptr;
  // Collects the options for the next input. TakeInput copies it into the list and replaces it
  // with a fresh InputSpec.
  InputSpec pending;
  bool pending_used = false;  // a per-input option waits for its input
  // The last per-input option as typed, kept so that CheckOptions can name it if no input follows.
  std::string pending_option;
  bool options_done = false;  // after "--": every argument is an input
  bool output_seen = false;
  bool stop = false;  // --help or --version: the rest of the line is not read
};

// One option: its names, the value it takes (null: none), whether it applies to the next
// input, its help text (lines after the first start in the help's second column), and what
// it does with its value. `option` is the name as it was typed.
struct OptionDef {
  const char* short_name;  // null: none
  const char* long_name;
  const char* value_name;
  bool per_input;
  const char* help;
  // Returns false after writing *error, which ends the parse. An option without a value_name gets
  // an empty value.
  bool (*apply)(ParseState* st, const std::string& option, const std::string& value,
                std::string* error);
};

bool OptHelp(ParseState* st, const std::string&, const std::string&, std::string*) {
  st->out->help = true;
  // Ends the loop in ParseArgs, which then returns true without CheckOptions. That is why --help
  // works without an output or an input.
  st->stop = true;
  return true;
}

bool OptVersion(ParseState* st, const std::string&, const std::string&, std::string*) {
  st->out->version = true;
  st->stop = true;
  return true;
}

bool OptQuiet(ParseState* st, const std::string&, const std::string&, std::string*) {
  st->out->quiet = true;
  return true;
}

bool OptOutput(ParseState* st, const std::string&, const std::string& v, std::string* error) {
  // A second -o is refused even if it repeats the same name.
  if (st->output_seen) {
    *error = "the output is named twice ('" + st->out->output + "' and '" + v + "')";
    return false;
  }
  if (v.empty()) {
    *error = "the output name is empty";
    return false;
  }
  if (v == "-") {
    *error = "the output cannot be standard output ('-'): sizes and the index are written "
             "back into the file at the end, so OUTPUT must be a regular file";
    return false;
  }
  st->out->output = v;
  st->output_seen = true;
  return true;
}

bool OptFormat(ParseState* st, const std::string&, const std::string& v, std::string* error) {
  if (v == "mkv") {
    st->out->module = VEK_MODULE_MKV;
  } else if (v == "avi1") {
    st->out->module = VEK_MODULE_AVI1;
  } else if (v == "avi2") {
    st->out->module = VEK_MODULE_AVI2;
  } else {
    *error = "--format must be mkv, avi1 or avi2, not '" + v + "'";
    return false;
  }
  // Lets CheckOptions refuse --format together with --preset, and keeps it from choosing the
  // module by the output's extension.
  st->out->format_given = true;
  return true;
}

bool OptPreset(ParseState* st, const std::string&, const std::string& v, std::string* error) {
  long long n = 0;
  // The bounds make the cast to int32_t below lossless. A number that is not in kPresets is
  // refused separately, with a different message.
  if (!ParseInt(v, INT32_MIN, INT32_MAX, &n)) {
    *error = "--preset needs a number, not '" + v + "'";
    return false;
  }
  if (!KnownPreset(n)) {
    *error = "--preset " + v + " is not a preset number ('vekmux --help' lists them)";
    return false;
  }
  st->out->preset = static_cast<int32_t>(n);
  st->out->preset_given = true;
  return true;
}

bool OptChapter(ParseState* st, const std::string&, const std::string& v, std::string* error) {
  ChapterSpec c;
  if (!ParseChapter(v, &c, error)) return false;
  st->out->chapters.push_back(c);
  return true;
}

bool OptType(ParseState* st, const std::string&, const std::string& v, std::string* error) {
  uint32_t kind_flags = 0;
  if (!ParseStreamType(v, &st->pending.stream_type, &kind_flags)) {
    *error = "--type: '" + v + "' is neither a stream-type name nor a code from 0 to 511";
    return false;
  }
  // Replaces the kind but keeps the parameter-set flag, so --keep-parameter-sets may stand before
  // or after --type. With --type srt followed by --type h264, the subtitle flag is cleared again.
  st->pending.flags = (st->pending.flags & VEK_STREAM_FLAG_KEEP_PARAMETER_SETS) | kind_flags;
  return true;
}

bool OptInputFormat(ParseState* st, const std::string&, const std::string& v,
                    std::string* error) {
  if (v == "ps") {
    st->pending.input_format = 1;
  } else if (v == "es") {
    st->pending.input_format = 0;
  } else {
    *error = "--input-format must be ps (an MPEG program stream) or es (an elementary "
             "stream), not '" + v + "'";
    return false;
  }
  return true;
}

bool OptPcm(ParseState* st, const std::string&, const std::string& v, std::string* error) {
  InputSpec& p = st->pending;
  if (!ParsePcmFormat(v, &p.pcm_rate, &p.pcm_channels, &p.pcm_bits)) {
    *error = "--pcm needs RATE:CHANNELS:BITS (e.g. 48000:2:16; 1 to 255 channels, 8, 16, "
             "20, 24 or 32 bits), not '" + v + "'";
    return false;
  }
  return true;
}

// A value "N:TEXT" for the input's track N: N (1 to 999999) and TEXT; false for any other value.
bool TrackNumbered(const std::string& v, uint32_t* number, std::string* text) {
  size_t digits = 0;
  while (digits < v.size() && v[digits] >= '0' && v[digits] <= '9') ++digits;
  // Six digits at most, so std::stoul cannot overflow. Values of another shape count as a plain
  // label: Part 2: End does not start with a digit. The number 0 passes here and is refused by
  // TakeLabel with its own message.
  if (digits == 0 || digits > 6 || digits >= v.size() || v[digits] != ':') return false;
  *number = static_cast<uint32_t>(std::stoul(v.substr(0, digits)));
  *text = v.substr(digits + 1);
  return true;
}

// Files a value for the whole input or, as N:TEXT, for its track N (once per track).
bool TakeLabel(const std::string& option, const std::string& v, std::string* whole,
               std::vector<std::pair<uint32_t, std::string>>* tracks, std::string* text,
               std::string* error) {
  uint32_t n = 0;
  if (!TrackNumbered(v, &n, text)) {
    *text = v;
    // Clears only the local pointer, as a mark for the end of the function that the value is for
    // the whole input. The caller's list stays as it is.
    tracks = nullptr;
  } else if (n == 0) {
    *error = option + " " + v + ": tracks are numbered from 1";
    return false;
  } else {
    // A track may have one label of each kind per input, so InputLabels need not choose between
    // two entries for the same track.
    for (const auto& t : *tracks) {
      if (t.first == n) {
        *error = option + " is given twice for track " + std::to_string(n) + " of one input";
        return false;
      }
    }
  }
  if (tracks != nullptr) {
    tracks->emplace_back(n, *text);
  } else {
    *whole = *text;
  }
  return true;
}

bool OptLang(ParseState* st, const std::string& option, const std::string& v,
             std::string* error) {
  InputSpec& p = st->pending;
  std::string text;
  std::string* whole = &p.language;
  // The size before the call shows afterwards where TakeLabel filed the value: a longer list means
  // a new entry at its back, otherwise it went into *whole.
  const size_t before = p.track_languages.size();
  if (!TakeLabel(option, v, whole, &p.track_languages, &text, error)) return false;
  // Points at the string just filed, so that LanguageCode replaces the typed text by the code. For
  // 3:de, the list first gets (3, de) and the entry then becomes ger. The pointer is taken after
  // the list has grown, since growth can move its entries.
  std::string* code = p.track_languages.size() > before ? &p.track_languages.back().second : whole;
  std::string note;
  if (!LanguageCode(text, code, &note, error)) return false;
  // Notes do not stop the parse. They are collected in the Options for the caller.
  if (!note.empty()) st->out->notes.push_back("--lang: " + note);
  return true;
}

bool OptName(ParseState* st, const std::string& option, const std::string& v,
             std::string* error) {
  std::string text;
  return TakeLabel(option, v, &st->pending.name, &st->pending.track_names, &text, error);
}

bool OptKeepParameterSets(ParseState* st, const std::string&, const std::string&,
                          std::string*) {
  st->pending.flags |= VEK_STREAM_FLAG_KEEP_PARAMETER_SETS;
  return true;
}

bool OptFont(ParseState* st, const std::string&, const std::string& v, std::string* error) {
  // A subtitle track links one font; a second one would silently replace the first.
  if (!st->pending.font.empty()) {
    *error = "--font is given twice for one input ('" + st->pending.font +
             "' first): a subtitle input takes one font";
    return false;
  }
  // An empty name has to be refused, because an empty font field means that no font was given.
  if (v.empty()) {
    *error = "--font needs a file name";
    return false;
  }
  st->pending.font = v;
  return true;
}

bool OptSubCharset(ParseState* st, const std::string&, const std::string& v, std::string* error) {
  // Tests the name while parsing, so a misspelt character set is reported as a command-line error.
  if (!KnownCharset(v)) {
    *error = "--sub-charset: '" + v + "' is not a character set this system converts (iconv's "
             "names, e.g. CP1252, ISO-8859-15; 'iconv -l' lists them)";
    return false;
  }
  st->pending.charset = v;
  return true;
}

bool OptEndOfOptions(ParseState* st, const std::string&, const std::string&, std::string*) {
  st->options_done = true;
  return true;
}

// Each row serves both the parser and the help, which lists the rows in this order, split into two
// groups by per_input. A newline in a help text starts a new line in the second column. FindOption
// returns the first match, so names must not repeat.
const OptionDef kOptions[] = {
    {"-o", "--output", "OUTPUT", false,
     "the file to write (required; a regular file, not '-')", &OptOutput},
    {nullptr, "--format", "FORMAT", false,
     "mkv, avi1 (AVI 1.0) or avi2 (AVI 2.0, OpenDML); by default\n"
     "from OUTPUT's extension: .avi gives avi2, anything else mkv",
     &OptFormat},
    {nullptr, "--preset", "N", false,
     "choose the container by one of the library's preset numbers\n"
     "(decimal or 0x hex) instead of --format:\n"
     "  Matroska: 0, 0x8600-0x8609, 0x8640, 0x8661-0x866B,\n"
     "            0x8671-0x8673, 0x8680, 0x8681, 0x8690\n"
     "  AVI 1.0:  0x8000, 0x8010, 0x8020, 0x8030\n"
     "  AVI 2.0 (OpenDML): 0x8040\n"
     "any other number is refused",
     &OptPreset},
    {nullptr, "--chapter", "START[-END]=TITLE", false,
     "add a chapter; times as hh:mm:ss.mmm (the end is optional and\n"
     "must be after the start; at most 2562047:47:16.854); repeat\n"
     "for more chapters",
     &OptChapter},
    {"-q", "--quiet", nullptr, false, "no progress display and no summary", &OptQuiet},
    {"-h", "--help", nullptr, false, "this text", &OptHelp},
    {nullptr, "--version", nullptr, false, "vekmux's version and the library's", &OptVersion},
    {nullptr, "--type", "TYPE", true,
     "the input's stream type, by name or number (0 to 511);\n"
     "default: detected from the data. Names: auto, h264 (avc),\n"
     "hevc (h265), mpeg4, mpeg1video, mpeg2video, vc1, dv, j2k, vc3,\n"
     "aac (ADTS), ac3, eac3, dts, mp2, mp3, mpa, mpeg2audio,\n"
     "pcm, pcm-be (raw PCM, with --pcm), srt, ssa, ass (text\n"
     "subtitles). A stated type is binding: an input whose bytes\n"
     "are not of that type is refused",
     &OptType},
    {nullptr, "--input-format", "FMT", true,
     "es (an elementary stream) or ps (an MPEG-1 or MPEG-2 program\n"
     "stream, such as a .vob or .mpg: each of its streams becomes a\n"
     "track); by default a file that starts with a pack header is\n"
     "a program stream",
     &OptInputFormat},
    {nullptr, "--pcm", "RATE:CHANNELS:BITS", true,
     "the format of a raw PCM input (e.g. 48000:2:16); required\n"
     "with --type pcm or pcm-be",
     &OptPcm},
    {nullptr, "--lang", "[N:]CODE", true,
     "the track's language: an ISO 639-2 code (eng, ger or deu), or\n"
     "an ISO 639-1 code or BCP 47 tag (de, de-DE, pt-BR), written\n"
     "as its ISO 639-2/B code (ger, por) with a note; without it a\n"
     "track is und. N: for the input's track N only (a program\n"
     "stream's tracks are numbered from 1 as the summary lists\n"
     "them: video first, then audio); without N: for each track of\n"
     "the input; repeat for more tracks (--lang 2:fre --lang 3:ger)",
     &OptLang},
    {nullptr, "--name", "[N:]NAME", true,
     "the track's name; N: as for --lang (--name 2:Commentary)", &OptName},
    {nullptr, "--font", "FILE", true,
     "a TrueType font to attach for a subtitle input (refused for\n"
     "other inputs)",
     &OptFont},
    {nullptr, "--sub-charset", "NAME", true,
     "the character set of an 8-bit subtitle input (iconv's names:\n"
     "CP1252, ISO-8859-15, KOI8-R, ...): its text is converted to\n"
     "UTF-8 (by default the text must be UTF-8; other bytes are\n"
     "written as U+FFFD with a warning)",
     &OptSubCharset},
    {nullptr, "--keep-parameter-sets", nullptr, true,
     "keep every H.264 sequence and picture parameter set in the\n"
     "blocks too (by default only those that differ from the\n"
     "track header's stay in band)",
     &OptKeepParameterSets},
    {nullptr, "--", nullptr, true, "every later argument is an input", &OptEndOfOptions},
};

const OptionDef* FindOption(const std::string& name) {
  for (const OptionDef& d : kOptions) {
    // Names must match in full: shortened long options and joined short ones such as -qh are not
    // found.
    if (name == d.long_name || (d.short_name != nullptr && name == d.short_name)) return &d;
  }
  return nullptr;
}

// A name that is not an option: the next input, which takes the input options before it.
void TakeInput(ParseState* st, const std::string& arg) {
  InputSpec& pending = st->pending;
  pending.path = arg;
  // A text subtitle file named without --type is known by its extension.
  const size_t dot = arg.rfind('.');
  // Looks at the extension only if nothing was stated. --type auto leaves type and flags at 0 as
  // well, so it counts as nothing stated.
  if (pending.stream_type == 0 && pending.flags == 0 && dot != std::string::npos) {
    const std::string ext = arg.substr(dot + 1);
    int32_t type = 0;
    uint32_t flags = 0;
    // Only the subtitle flag is taken from an extension. video.h264 also matches a type name, but
    // its type is dropped here and left to detection. A dot in a folder name does no harm, since
    // the text after it then contains a slash and matches no name.
    if (ParseStreamType(ext, &type, &flags) && (flags & VEK_STREAM_FLAG_SUBTITLE)) {
      pending.flags = flags;
    }
  }
  st->out->inputs.push_back(pending);
  // The reset keeps one input's options from reaching the next: in --lang eng a.aac b.aac only
  // a.aac gets the language.
  pending = InputSpec();
  st->pending_used = false;
}

// The checks that need the whole line.
bool CheckOptions(const ParseState& st, std::string* error) {
  Options* out = st.out;
  // Catches options behind the last input, as in video.h264 --lang eng, which would otherwise have
  // no effect.
  if (st.pending_used) {
    *error = st.pending_option + " applies to the next input, but no input follows it";
    return false;
  }
  if (!st.output_seen) {
    *error = "no output named (-o OUTPUT)";
    return false;
  }
  if (out->inputs.empty()) {
    *error = "no input named";
    return false;
  }
  if (out->format_given && out->preset_given) {
    *error = "--format and --preset both choose the container: give one of them";
    return false;
  }
  // Can only be decided here, because -o, --format and --preset may stand anywhere on the line.
  if (!out->format_given && !out->preset_given) out->module = ModuleForOutput(out->output);
  if (out->inputs.size() > kMaxInputs) {
    *error = "at most " + std::to_string(kMaxInputs) + " inputs can go into one output";
    return false;
  }
  for (const InputSpec& in : out->inputs) {
    // Compares the names as typed, so movie.mkv and ./movie.mkv count as different here. The
    // output is not empty at this point, so an input without a font cannot match by accident.
    if (in.path == out->output || in.font == out->output) {
      *error = "the output '" + out->output + "' is also named as an input";
      return false;
    }
    if (IsPcmType(in.stream_type) && in.pcm_rate == 0) {
      *error = "'" + in.path + "' is raw PCM (type " + std::to_string(in.stream_type) +
               "): give its format with --pcm RATE:CHANNELS:BITS before it";
      return false;
    }
    // A rate other than 0 shows that --pcm was given. Together with the check above, raw PCM types
    // that need a format and --pcm must occur together.
    if (in.pcm_rate != 0 && !IsPcmType(in.stream_type)) {
      *error = "--pcm applies to raw PCM inputs only ('" + in.path +
               "' is not one: give --type pcm or pcm-be before it)";
      return false;
    }
    // The subtitle test is needed beside the type test, because --type srt leaves stream_type at 0
    // and sets only the flag.
    if (in.input_format == 1 && (in.stream_type != 0 || IsSubtitleInput(in))) {
      *error = "'" + in.path + "' is given as a program stream and with a stream type: give one";
      return false;
    }
    if (!in.charset.empty() && !IsSubtitleInput(in)) {
      *error = "--sub-charset applies to subtitle inputs only ('" + in.path +
               "' is not one: give --type srt, ssa or ass before it)";
      return false;
    }
    // Only a subtitle track carries a font; on any other input it would be dropped unread.
    if (!in.font.empty() && !IsSubtitleInput(in)) {
      *error = "--font applies to subtitle inputs only ('" + in.path +
               "' is not one: give --type srt, ssa or ass before it)";
      return false;
    }
  }
  return true;
}

// The help's lines for the options of one group: names and value in the first column, the
// text from the 25th character on.
std::string OptionHelp(bool per_input) {
  constexpr size_t kColumn = 24;
  std::string text;
  for (const OptionDef& d : kOptions) {
    if (d.per_input != per_input) continue;
    std::string label = "  ";
    if (d.short_name != nullptr) label += std::string(d.short_name) + ", ";
    label += d.long_name;
    if (d.value_name != nullptr) label += std::string(" ") + d.value_name;
    text += label;
    // A label shorter than 24 characters is padded: "  -o, --output OUTPUT" has 21 and gets 3
    // spaces. A longer one, such as that of --chapter with 29, stands on a line of its own, with
    // its text starting below in the same column.
    if (label.size() < kColumn) {
      text += std::string(kColumn - label.size(), ' ');
    } else {
      text += "\n" + std::string(kColumn, ' ');
    }
    for (const char* c = d.help; *c != '\0'; ++c) {
      text += *c;
      if (*c == '\n') text += std::string(kColumn, ' ');
    }
    text += '\n';
  }
  return text;
}

}  // namespace

// Builds the language and name strings for one input. For a program stream, the first line is the
// label for the whole input, and each later line is N:TEXT for one track. eng with 2:fre and 3:ger
// gives three lines: eng, 2:fre and 3:ger.
bool InputLabels(const InputSpec& in, bool program_stream, std::string* language,
                 std::string* name, std::string* error) {
  *language = in.language.empty() ? "und" : in.language;
  *name = in.name;
  if (!program_stream) {
    // An elementary stream has one track: N: can only name it.
    for (const auto* list : {&in.track_languages, &in.track_names}) {
      for (const auto& t : *list) {
        if (t.first != 1) {
          *error = "'" + in.path + "' has one track: a language or name for its track " +
                   std::to_string(t.first) + " cannot apply (N: numbers a program stream's tracks)";
          return false;
        }
      }
    }
    // A label for track 1 wins over the one for the whole input. The list holds at most one entry
    // here, since other track numbers were refused above and TakeLabel refuses a repeated one.
    if (!in.track_languages.empty()) *language = in.track_languages.back().second;
    if (!in.track_names.empty()) *name = in.track_names.back().second;
    return true;
  }
  for (const auto& t : in.track_languages) {
    *language += "\n" + std::to_string(t.first) + ":" + t.second;
  }
  for (const auto& t : in.track_names) {
    *name += "\n" + std::to_string(t.first) + ":" + t.second;
  }
  return true;
}

// Starts from default Options, so nothing from an earlier call remains. After a failure *out may
// be partly filled, so it should be used only when the result is true.
bool ParseArgs(int argc, const char* const* argv, Options* out, std::string* error) {
  *out = Options();
  ParseState st;
  st.out = out;
  for (int i = 1; i < argc && !st.stop; ++i) {
    std::string arg = argv[i];
    // A lone dash and an empty argument count as input names, as does everything after --, even if
    // it starts with a dash.
    if (st.options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      TakeInput(&st, arg);
      continue;
    }
    // --name=value or --name value
    std::string value;
    bool has_inline = false;
    // Only long options are split at '=', and only at the first: --chapter=00:00:00=Intro has the
    // value 00:00:00=Intro. With a short option the text stays whole, so -o=x is an unknown
    // option.
    if (arg.compare(0, 2, "--") == 0) {
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        has_inline = true;
      }
    }
    const OptionDef* d = FindOption(arg);
    // --=x splits into the name --, which is in the table, so it needs its own test. The message
    // shows argv[i], the argument before it was split.
    if (d == nullptr || (has_inline && arg == "--")) {
      *error = "unknown option '" + std::string(argv[i]) + "'";
      return false;
    }
    if (d->value_name == nullptr && has_inline) {
      *error = arg + " takes no value";
      return false;
    }
    if (d->value_name != nullptr && !has_inline) {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      // Takes the next argument as the value whatever it looks like: --name -x gives the name -x.
      // Advancing i keeps the loop from reading it again as an option or an input.
      value = argv[++i];
    }
    if (!d->apply(&st, arg, value, error)) return false;
    // The -- row is marked per_input so that the help lists it with the input options. It leaves
    // nothing waiting for an input, and options_done, which its apply function has just set,
    // excludes it here.
    if (d->per_input && !st.options_done) {
      st.pending_used = true;
      st.pending_option = arg;
    }
  }
  if (st.stop) return true;
  return CheckOptions(st, error);
}

const char* HelpText() {
  // Built once, on the first call. The static string keeps the returned pointer valid for later
  // use.
  static const std::string text =
      "Usage: vekmux [global options] -o OUTPUT [[input options] INPUT ...]\n"
      "\n"
      "Muxes elementary streams (H.264, HEVC, MPEG-1/2 video, MPEG-4 part 2, DV, VC-3, JPEG\n"
      "2000, AAC in ADTS, AC-3, E-AC-3, MPEG audio, DTS, raw PCM), MPEG-1 and MPEG-2\n"
      "program streams (.vob, .mpg) and SRT, SSA and ASS text subtitles into one Matroska,\n"
      "AVI 1.0 or AVI 2.0 (OpenDML) file. Containers (AVI, WAV, Matroska, MP4, transport\n"
      "streams, Ogg, FLAC) are refused as inputs: extract their streams first.\n"
      "\n"
      "Global options (anywhere on the line, before, between or after the inputs):\n" +
      OptionHelp(false) +
      "\n"
      "Input options (each applies to the next INPUT only):\n" +
      OptionHelp(true) +
      "\n"
      "Progress is shown on standard output (one updating line on a terminal, else a line\n"
      "per 10%); at the end a summary lists each track written (number, kind, codec,\n"
      "language, name, frames or duration) and the output's size. Errors, warnings and\n"
      "notes go to standard error. Ctrl-C (or SIGTERM, SIGHUP) stops muxing and closes\n"
      "OUTPUT as a valid file holding what was written so far.\n"
      "\n"
      "A run that fails (a refused input, a full disk, a write error) removes\n"
      "OUTPUT and says so: a failed run leaves no partial file. An input that gives no\n"
      "stream is left out: the run fails (exit 1), naming it, and OUTPUT keeps the other\n"
      "inputs' tracks in full (when no input gives a stream, OUTPUT is removed). OUTPUT\n"
      "must be a regular file (new or to be replaced): a pipe or a device is refused\n"
      "before anything is read, since sizes and the index are written into the file at the\n"
      "end. OUTPUT may not be any file the run reads (an input or a font), also not\n"
      "through a link.\n"
      "\n"
      "Exit status: 0 success, 1 failure, 2 a usage error (an OUTPUT that is not a regular\n"
      "file is one); after Ctrl-C, SIGTERM or SIGHUP 128 + the signal's number (130, 143,\n"
      "129), as shells expect.\n"
      "\n"
      "Example:\n"
      "  vekmux -o movie.mkv --chapter 00:00:00.000=Start video.h264 --lang eng audio.aac\n";
  return text.c_str();
}

}  // namespace vekcli
