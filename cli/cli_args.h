// Command line of vekmux: the options and inputs it names, checked for use errors before
// anything is opened.
#ifndef CLI_CLI_ARGS_H
#define CLI_CLI_ARGS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vekcli {

struct InputSpec {
  std::string path;
  int32_t stream_type = 0;  // 0: detect
  uint32_t flags = 0;       // kind bits for types that need them (text subtitles)
  std::string language;     // empty: none
  std::string name;         // empty: none
  // --lang N:CODE and --name N:NAME: for the input's track N (from 1), in order given.
  std::vector<std::pair<uint32_t, std::string>> track_languages;
  std::vector<std::pair<uint32_t, std::string>> track_names;
  std::string font;         // empty: none
  std::string charset;      // a subtitle file's 8-bit character set (iconv's name); empty: UTF-8
  int32_t input_format = -1;  // -1: from the file's first bytes; 0 elementary, 1 program stream
  // Raw PCM (--pcm): rate in Hz, channels, bits per sample; 0 when not given.
  uint32_t pcm_rate = 0;
  uint32_t pcm_channels = 0;
  uint32_t pcm_bits = 0;
};

struct ChapterSpec {
  uint64_t start = 0;  // 100-ns units
  uint64_t end = 0;    // 0: none
  std::string title;
};

struct Options {
  bool help = false;
  bool version = false;
  bool quiet = false;
  std::string output;
  bool format_given = false;
  uint32_t module = 2;  // VEK_MODULE_MKV
  bool preset_given = false;
  int32_t preset = 0;
  std::vector<ChapterSpec> chapters;
  std::vector<InputSpec> inputs;
  std::vector<std::string> notes;  // what the run should say on standard error before it starts
};

// The language and name texts handed to the library for an input: for an elementary stream
// its one track's (the language "und" when none is given); for a program stream a list of
// lines separated by '\n', "N:TEXT" for its track N and a line without a number ("und" for
// the language) for the others. False with a message when a track number cannot apply to an
// elementary stream.
bool InputLabels(const InputSpec& in, bool program_stream, std::string* language,
                 std::string* name, std::string* error);

// Parses argv[1..argc). False with a message on a use error (the caller exits with 2).
bool ParseArgs(int argc, const char* const* argv, Options* out, std::string* error);

// The most inputs one output takes: the library refuses a title's 26th stream.
constexpr size_t kMaxInputs = 25;

// The largest time, in 100-ns units, that a chapter may have: its nanoseconds fit a signed
// 64-bit number (2562047:47:16.854).
constexpr uint64_t kMaxTime = INT64_MAX / 100;

// "hh:mm:ss.mmm" (hours of one or more digits, minutes and seconds of two, an optional
// fraction of up to nine digits) in 100-ns units. False when the text is not such a time or is
// later than kMaxTime.
bool ParseTime(const std::string& text, uint64_t* out);

// A stream-type name (see the help text) or a number from 0 to 511.
bool ParseStreamType(const std::string& text, int32_t* type, uint32_t* flags);

// "RATE:CHANNELS:BITS" (e.g. 48000:2:16): rate 1 to 768000 Hz, 1 to 255 channels, 8, 16, 20,
// 24 or 32 bits.
bool ParsePcmFormat(const std::string& text, uint32_t* rate, uint32_t* channels, uint32_t* bits);

// True for the stream types of raw PCM that need --pcm (200 to 259, except the types whose
// samples carry their own format).
bool IsPcmType(int32_t type);

// The module of an output name's extension: .mkv, .mka, .mks and .mk3d give Matroska, .avi
// gives AVI 2.0 (OpenDML); anything else Matroska.
uint32_t ModuleForOutput(const std::string& path);

// The help text.
const char* HelpText();

}  // namespace vekcli

#endif  // CLI_CLI_ARGS_H
