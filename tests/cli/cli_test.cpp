// vekmux's command line: times, stream-type names and container defaults as units; every use
// error of the built program exits with 2 and says what is wrong; help, version and refused
// inputs; nothing is created for an input that cannot be read.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/languages.h"
#include "cli/output_summary.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"
#include "vekmux/vekmux.h"

namespace {

// Covers the command line at two levels: the vekcli parsing, language and summary functions are
// called in-process with values compared exactly, while the built program is started as a child
// process through the helper below and judged by its exit status, its two output streams and the
// files it leaves. Most tests are tables of cases walked by one loop, with the case text attached
// to each failure. Exit status 2 stands for a command line that is wrong in itself, 1 for a run
// that failed on its files, and 0 for success, help and version.
vektest::RunResult Vekmux(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VEKMUX_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  return vektest::Run(argv);
}

// ParseTime counts in units of 100 ns, so one second is 10000000. "1:02:03.5" is 3600 + 120 + 3 =
// 3723 seconds plus 5000000 units, 37235000000 in total. Hours may have one to three digits here
// and are not capped at a day, but minutes and seconds need two digits and must stay below 60. A
// fraction may have up to nine digits, those past the seventh being cut and not rounded; a tenth
// digit is refused, as are a bare point and a decimal comma.
TEST(CliTime, HoursMinutesSecondsFraction) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"00:00:00.000", true, 0},
      {"00:00:01", true, 10000000},
      {"1:02:03.5", true, (3723ull * 10000000) + 5000000},
      {"00:00:00.1234567", true, 1234567},
      {"00:00:00.123456789", true, 1234567},  // below 100 ns is dropped
      {"100:00:00.000", true, 360000ull * 10000000},
      {"00:59:59.999", true, 3599ull * 10000000 + 9990000},
      {"00:60:00.000", false, 0},
      {"00:00:60.000", false, 0},
      {"0:0:0", false, 0},
      {"00:00:00.", false, 0},
      {"00:00:00.1234567890", false, 0},
      {"-1:00:00.000", false, 0},
      {"00:00", false, 0},
      {"", false, 0},
      {"aa:bb:cc.ddd", false, 0},
      {"00:00:00,000", false, 0},
      {"00:00:00.000x", false, 0},
  };
  for (const Case& c : cases) {
    uint64_t v = 0;
    EXPECT_EQ(vekcli::ParseTime(c.text, &v), c.ok) << c.text;
    // The value is compared for accepted texts only; what a refused text leaves in v is not part
    // of the contract tested here.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// A type may be a name in either case, a decimal code or a hexadecimal one: "0x96" is 9 * 16 + 6 =
// 150. Codes end at 511, so 512 is the first one refused. Subtitles have no code of their own in
// this table: "srt" yields type 0, the same as "auto", and only the flag tells the two apart, so
// callers must carry both results along.
TEST(CliStreamType, NamesAndCodes) {
  struct Case {
    const char* text;
    bool ok;
    int32_t type;
    uint32_t flags;
  } cases[] = {
      {"h264", true, VEK_STREAM_TYPE_H264, 0},
      {"AVC", true, VEK_STREAM_TYPE_H264, 0},
      {"hevc", true, VEK_STREAM_TYPE_HEVC, 0},
      {"aac", true, VEK_STREAM_TYPE_AAC_ADTS, 0},
      {"eac3", true, VEK_STREAM_TYPE_EAC3, 0},
      {"srt", true, 0, VEK_STREAM_FLAG_SUBTITLE},
      {"auto", true, 0, 0},
      {"143", true, 143, 0},
      {"0x96", true, 150, 0},
      {"511", true, 511, 0},
      {"512", false, 0, 0},
      {"-1", false, 0, 0},
      {"mp4", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    // Start values that no accepted case expects: a parser that returned true without setting both
    // results would fail here, whereas zeros would hide it for "auto".
    int32_t type = -5;
    uint32_t flags = 99;
    EXPECT_EQ(vekcli::ParseStreamType(c.text, &type, &flags), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(type, c.type) << c.text;
      EXPECT_EQ(flags, c.flags) << c.text;
    }
  }
}

// The extension decides the container without regard to case, and a missing one means Matroska. In
// "dir.avi/out" the dot belongs to the directory, so it must not count as an extension. An
// explicit --format beats the extension whether it stands before or after -o, which means the
// choice can be made only once all arguments are read.
TEST(CliFormat, ContainerFromOptionsAndExtension) {
  struct Case {
    std::vector<const char*> args;
    uint32_t module;
  } cases[] = {
      {{"-o", "a.mkv", "in"}, VEK_MODULE_MKV},
      {{"-o", "a.MKA", "in"}, VEK_MODULE_MKV},
      {{"-o", "a.avi", "in"}, VEK_MODULE_AVI2},
      {{"-o", "dir.avi/out", "in"}, VEK_MODULE_MKV},
      {{"-o", "noext", "in"}, VEK_MODULE_MKV},
      {{"--format", "avi1", "-o", "a.mkv", "in"}, VEK_MODULE_AVI1},
      {{"-o", "a.mkv", "--format=avi2", "in"}, VEK_MODULE_AVI2},
  };
  for (const Case& c : cases) {
    // ParseArgs expects a main-style array whose first entry is the program name, so the case's
    // own arguments start at index 1.
    std::vector<const char*> argv = {"vekmux"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    vekcli::Options o;
    std::string error;
    ASSERT_TRUE(vekcli::ParseArgs(static_cast<int>(argv.size()), argv.data(), &o, &error)) << error;
    EXPECT_EQ(o.module, c.module) << c.args[1];
  }
}

// One command line mixes options of the whole run with options that wait for the next input and
// are then used up. It also covers the --font=VALUE spelling and "--", after which a name starting
// with a dash is an input.
TEST(CliArgs, PerInputOptionsApplyToTheNextInputOnly) {
  const char* argv[] = {"vekmux",       "-q",
                        "-o",           "out.mkv",
                        "--chapter",    "00:00:00.000=One",
                        "--chapter",    "00:01:00.000-00:02:00.500=Two",
                        "--type",       "h264",
                        "v.264",        "--lang",
                        "eng",          "--name",
                        "Main",         "a.aac",
                        "--font=f.ttf", "--type",
                        "srt",          "s.srt",
                        "--",           "-odd-name"};
  vekcli::Options o;
  std::string error;
  // The array has no closing null pointer, so the count passed here is what bounds the parsing.
  ASSERT_TRUE(vekcli::ParseArgs(sizeof argv / sizeof *argv, argv, &o, &error)) << error;
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.output, "out.mkv");
  ASSERT_EQ(o.chapters.size(), 2u);
  EXPECT_EQ(o.chapters[0].title, "One");
  // An end of 0 marks a chapter given without one. The second chapter starts at 60 s, 600000000
  // units, and ends at 120.5 s, 1205000000 units.
  EXPECT_EQ(o.chapters[0].end, 0u);
  EXPECT_EQ(o.chapters[1].start, 600000000u);
  EXPECT_EQ(o.chapters[1].end, 1205000000u);
  ASSERT_EQ(o.inputs.size(), 4u);
  EXPECT_EQ(o.inputs[0].stream_type, VEK_STREAM_TYPE_H264);
  EXPECT_EQ(o.inputs[0].language, "");
  // Type 0 shows that "h264" was spent on the first input and did not carry over; the empty name
  // two inputs later shows the same for --name.
  EXPECT_EQ(o.inputs[1].stream_type, 0);
  EXPECT_EQ(o.inputs[1].language, "eng");
  EXPECT_EQ(o.inputs[1].name, "Main");
  EXPECT_EQ(o.inputs[2].font, "f.ttf");
  EXPECT_EQ(o.inputs[2].flags, VEK_STREAM_FLAG_SUBTITLE);
  EXPECT_EQ(o.inputs[2].name, "");
  EXPECT_EQ(o.inputs[3].path, "-odd-name");
}

// Every use error: exit status 2, a message naming the problem, and the pointer to --help.
TEST(CliProgram, UseErrorsExitWithTwo) {
  // 26 inputs are one more than the limit of 25. The list is built before the table because the
  // last case copies it.
  std::vector<std::string> many = {"-o", "out.mkv"};
  for (int i = 0; i < 26; ++i) many.push_back("in" + std::to_string(i));
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "no output named"},
      {{"-o"}, "-o needs a value"},
      {{"-o", "out.mkv"}, "no input named"},
      {{"-o", "-", "in"}, "cannot be standard output ('-')"},
      {{"--preset", "99", "-o", "a.mkv", "in"}, "--preset 99 is not a preset number"},
      {{"--preset", "0x8041", "-o", "a.mkv", "in"}, "is not a preset number"},
      {{"-o", "a.mkv", "--lang", "english", "in"}, "--lang: 'english' is not a language code"},
      {{"-o", "a.mkv", "--lang", "xx", "in"}, "ISO 639-1 code (en, de) or a BCP 47 tag"},
      {{"-o", "a.mkv", "--lang", "de-", "in"}, "'de-' is not a language code"},
      {{"-o", "a.mkv", "--lang", "xyz", "in"}, "'xyz' is not a language code"},
      {{"-o", "a.mkv", "--title-name", "T", "in"}, "unknown option '--title-name'"},
      {{"-o", "a.mkv", "-o", "b.mkv", "in"}, "named twice"},
      {{"-o", "", "in"}, "output name is empty"},
      {{"--format", "mp4", "-o", "a.mkv", "in"}, "--format must be mkv, avi1 or avi2"},
      {{"--format"}, "--format needs a value"},
      {{"--preset", "abc", "-o", "a.mkv", "in"}, "--preset needs a number"},
      {{"--format", "mkv", "--preset", "0x8000", "-o", "a.mkv", "in"}, "both choose"},
      {{"--chapter", "00:00:10.000", "-o", "a.mkv", "in"}, "START[-END]=TITLE"},
      {{"--chapter", "0:61:00.000=A", "-o", "a.mkv", "in"}, "is not a time"},
      {{"--chapter", "00:00:10.000-00:00:05.000=A", "-o", "a.mkv", "in"}, "is not after"},
      {{"--chapter", "00:00:10.000-00:00:10.000=A", "-o", "a.mkv", "in"}, "is not after"},
      {{"--chapter", "00:00:01.000-x=A", "-o", "a.mkv", "in"}, "'x' is not a time"},
      {{"-o", "a.mkv", "in", "--lang"}, "--lang needs a value"},
      {{"-o", "a.mkv", "in", "--lang", "eng"}, "--lang applies to the next input"},
      {{"-o", "a.mkv", "in", "--font", "f.ttf"}, "--font applies to the next input"},
      {{"-o", "a.mkv", "--type", "foo", "in"}, "--type: 'foo'"},
      {{"-o", "a.mkv", "--type", "512", "in"}, "code from 0 to 511"},
      {{"-o", "a.mkv", "--lang", "", "in"}, "--lang: '' is not a language code"},
      {{"-o", "a.mkv", "--font", "", "in"}, "--font needs a file name"},
      {{"-o", "a.mkv", "--type", "srt", "--font", "a.ttf", "--font", "b.ttf", "in.srt"},
       "--font is given twice for one input ('a.ttf' first)"},
      {{"--bogus", "-o", "a.mkv", "in"}, "unknown option '--bogus'"},
      {{"-x", "-o", "a.mkv", "in"}, "unknown option '-x'"},
      {{"--quiet=yes", "-o", "a.mkv", "in"}, "--quiet takes no value"},
      {{"-o", "a.mkv", "a.mkv"}, "also named as an input"},
      {many, "at most 25 inputs"},
  };
  // The input names need not exist: an unreadable file would give status 1, so status 2 shows that
  // the arguments are judged before the files. The message is searched for as a part of standard
  // error, which leaves room for the text around it, and standard output must stay empty so that a
  // script reading it never picks up an error.
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += " '" + a + "'";
    vektest::RunResult r = Vekmux(c.args);
    EXPECT_EQ(r.exit_code, 2) << line << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << line << "\n" << r.err;
    EXPECT_NE(r.err.find("Try 'vekmux --help'"), std::string::npos) << line;
    EXPECT_EQ(r.out, "") << line;
  }
}

TEST(CliProgram, HelpDescribesEveryOption) {
  vektest::RunResult r = Vekmux({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  for (const char* option :
       {"-o, --output", "--format", "mkv", "avi1", "avi2", "--preset",
        "--chapter START[-END]=TITLE", "hh:mm:ss.mmm", "0x8040", "AVI 2.0 (OpenDML)", "-q, --quiet", "-h, --help",
        "--version", "--type", "--lang", "--name", "--font", "Exit status", "Ctrl-C"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  // Help wins over the other checks: this line names no output, which would otherwise be a use
  // error.
  EXPECT_EQ(Vekmux({"-h", "whatever"}).exit_code, 0);
}

// The help is made from the option table: every option it lists is one the parser knows.
TEST(CliArgs, EveryOptionTheHelpListsIsKnown) {
  // Taken in-process, since each listed name is then passed straight to ParseArgs.
  const std::string help = vekcli::HelpText();
  size_t listed = 0;
  // An option line is recognised by a newline, two spaces and a dash, so the name starts at at +
  // 3. A change to the help's indentation would make this search find nothing. If the last line
  // has no newline, the length becomes very large and substr stops at the end of the text.
  for (size_t at = help.find("\n  -"); at != std::string::npos; at = help.find("\n  -", at + 1)) {
    const std::string line = help.substr(at + 3, help.find('\n', at + 1) - at - 3);
    // "-o, --output OUTPUT  text": every name before the value or the text.
    size_t from = 0;
    // Walks the names of one line. For "-o, --output OUTPUT" the first stop is the comma at 2,
    // giving "-o"; the comma and space move from to 4, and the next stop at 12 gives "--output".
    // What follows there is no comma and space, so the loop ends before the value name.
    while (from < line.size() && line[from] == '-') {
      const size_t stop = line.find_first_of(", ", from);
      const std::string name = line.substr(from, stop - from);
      // The "x" serves as the value for options that need one and is an ordinary argument for the
      // others. The parse may well fail for another reason, for example -o being named twice, so
      // its result is ignored and only "unknown option" counts as a failure.
      const char* argv[] = {"vekmux", name.c_str(), "x", "-o", "a.mkv", "in"};
      vekcli::Options o;
      std::string error;
      vekcli::ParseArgs(6, argv, &o, &error);
      EXPECT_EQ(error.find("unknown option"), std::string::npos) << name << ": " << error;
      ++listed;
      if (stop == std::string::npos || line.compare(stop, 2, ", ") != 0) break;
      from = stop + 2;
    }
  }
  // Guards against a search that matches nothing and so passes without testing. It counts names,
  // not lines: "-o, --output" adds two. Removing options may require lowering the figure.
  EXPECT_GE(listed, 17u);
}

TEST(CliProgram, VersionFromTheLibrary) {
  vektest::RunResult r = Vekmux({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "vekmux " + std::to_string(VEKMUX_VERSION_MAJOR) + "." +
                       std::to_string(VEKMUX_VERSION_MINOR) + "." +
                       std::to_string(VEKMUX_VERSION_PATCH) +
                       " (library interface version 4.0.10.2513)\n");
  // Pins the version text as a literal, while the check above builds its text from the three
  // numeric macros; a version change has to touch this line too.
  EXPECT_EQ(std::string(VEKMUX_VERSION_TEXT), "0.1.0");
}

TEST(CliProgram, UnreadableInputsFailBeforeTheOutputIsMade) {
  const std::string dir = vektest::ScratchDir();
  const std::string out = dir + "/out.mkv";
  const std::string input = dir + "/in.aac";
  // This file opens and reads normally, so in the --font case the only thing that cannot be opened
  // is the font.
  vektest::WriteFile(input, std::string("not really audio"));
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-o", out, dir + "/missing.h264"}, "cannot open"},
      {{"-o", out, dir}, "is not a regular file"},
      {{"-o", out, "--type", "srt", "--font", dir + "/missing.ttf", input}, "cannot open"},
      {{"-o", out, "/dev/null"}, "is not a regular file"},
  };
  // All cases name the same output path, and its absence is checked after each one, so a file
  // created too early is blamed on the case that made it. A directory and a device are refused for
  // not being regular files, even though both exist.
  for (const Case& c : cases) {
    vektest::RunResult r = Vekmux(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(vektest::FileExists(out)) << c.message;
  }
}

TEST(CliProgram, AnOutputThatCannotBeCreatedFails) {
  VEK_REQUIRE_FIXTURE(input, "aac-lc-stereo-48k.aac");
  // The parent directories do not exist and the input is a real AAC stream, so the failure has to
  // come from creating the output.
  const std::string out = vektest::ScratchDir() + "/no/such/dir/out.mkv";
  vektest::RunResult r = Vekmux({"-q", "-o", out, input});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("vekmux: error: "), std::string::npos) << r.err;
}

}  // namespace

namespace {

// A known three-letter code is kept, only lowercased, and gives no note: "deu" stays "deu".
// Two-letter codes and longer tags are mapped by their first part to the bibliographic code and do
// give a note, so "de", "de-DE" and "deu-AT" all become "ger". The range qaa to qtz is accepted,
// while "qua" lies outside it and is refused. Empty parts, underscores, digits in the language
// part and an overlong subtag are refused as well.
TEST(CliLanguage, CodesTagsAndRefusals) {
  struct Case {
    const char* text;
    bool ok;
    const char* code;
    bool noted;
  } cases[] = {
      {"eng", true, "eng", false},   {"ger", true, "ger", false},   {"deu", true, "deu", false},
      {"GER", true, "ger", false},   {"und", true, "und", false},   {"zxx", true, "zxx", false},
      {"qaa", true, "qaa", false},   {"qtz", true, "qtz", false},   {"de", true, "ger", true},
      {"DE", true, "ger", true},     {"de-DE", true, "ger", true},  {"pt-BR", true, "por", true},
      {"zh-Hant-TW", true, "chi", true}, {"cs", true, "cze", true}, {"gsw-CH", true, "gsw", true},
      {"deu-AT", true, "ger", true}, {"en", true, "eng", true},    {"english", false, "", false},
      {"xx", false, "", false},      {"xyz", false, "", false},    {"qua", false, "", false},
      {"", false, "", false},        {"de-", false, "", false},    {"-DE", false, "", false},
      {"de--DE", false, "", false},  {"de_DE", false, "", false},  {"de-DE-toolongtag", false, "", false},
      {"e1", false, "", false},
  };
  for (const Case& c : cases) {
    std::string code, note, error;
    EXPECT_EQ(vekcli::LanguageCode(c.text, &code, &note, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(code, c.code) << c.text;
      EXPECT_EQ(!note.empty(), c.noted) << c.text << ": " << note;
    } else {
      EXPECT_NE(error.find("BCP 47"), std::string::npos) << c.text;
    }
  }
}

// A run that is not quiet ends with one line per track and the output's size; a mapped
// language is noted on standard error and written as its ISO 639-2/B code, without a
// warning; off a terminal the progress takes at most eleven lines; -o may follow the inputs.
TEST(CliProgram, TheSummaryListsEveryTrack) {
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(audio, "aac-lc-stereo-48k.aac");
  const std::string dir = vektest::ScratchDir();
  for (const char* ext : {".mkv", ".avi"}) {
    const std::string out = dir + "/out" + ext;
    vektest::RunResult r =
        Vekmux({"--lang", "de", "--name", "Film", video, "--lang", "pt-BR", "--name", "Kommentar",
                audio, "-o", out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // AVI keeps no track names: said once, whatever the number of names.
    const std::string unnamed = "note: --name: an AVI file keeps no track names";
    // Two names are given, yet the note must appear exactly once for AVI and not at all for
    // Matroska; the second search starts one past the first hit to find a repeat.
    const size_t said = r.err.find(unnamed);
    EXPECT_EQ(said != std::string::npos, std::string(ext) == ".avi") << r.err;
    if (said != std::string::npos) EXPECT_EQ(r.err.find(unnamed, said + 1), std::string::npos);
    EXPECT_NE(r.err.find("note: --lang: 'de' is written as the ISO 639-2 code 'ger'"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Track 1: video, H.264, language ger"), std::string::npos) << r.out;
    // 125 frames at 25 frames per second make exactly five seconds.
    EXPECT_NE(r.out.find("125 frames (0:00:05.000)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Track 2: audio, AAC, language por"), std::string::npos) << r.out;
    // The size in the summary is compared with the bytes on disk, so it has to be taken after the
    // file is complete.
    EXPECT_NE(r.out.find("Output: '" + out + "', 2 tracks, " +
                         std::to_string(vektest::ReadFile(out).size()) + " bytes"),
              std::string::npos)
        << r.out;
    size_t progress = 0;
    for (size_t at = r.out.find("Progress:"); at != std::string::npos;
         at = r.out.find("Progress:", at + 1)) {
      ++progress;
    }
    EXPECT_GE(progress, 1u);
    EXPECT_LE(progress, 11u);
    if (std::string(ext) == ".mkv") {
      EXPECT_NE(r.out.find("name \"Kommentar\""), std::string::npos) << r.out;
      // The summary could repeat what the user asked for, so a second program reads the languages
      // from the file itself. This is done for Matroska only.
      const vektest::RunResult j = vektest::Run({"mkvmerge", "-J", out});
      EXPECT_NE(j.out.find("\"language\": \"ger\""), std::string::npos) << j.out;
      EXPECT_NE(j.out.find("\"language\": \"por\""), std::string::npos) << j.out;
    }
  }
  // Quiet: nothing on standard output.
  vektest::RunResult q = Vekmux({"-q", "-o", dir + "/quiet.mkv", video});
  EXPECT_EQ(q.exit_code, 0) << q.err;
  EXPECT_EQ(q.out, "");
}

// The summary reader must cope with files that end anywhere. A file cut short after its container
// was recognised still gives a summary; one that is empty, of another kind or without a Segment is
// refused with a reason. The byte strings are built with an explicit length because some contain
// zero bytes, at which a plain literal would end; when editing one, adjust its length too.
TEST(CliSummary, DamagedOrForeignFilesGiveNoFault) {
  const std::string dir = vektest::ScratchDir();
  const std::string path = dir + "/damaged";
  // A file that gives no summary is named in the error with the reason.
  struct Case {
    std::string bytes;
    bool ok;
    const char* why;
  } cases[] = {
      {"", false, "' is empty"},
      {"not a container", false, "' is neither a Matroska nor an AVI file"},
      {std::string("\x1A\x45\xDF\xA3\x80", 5), false,
       "' holds no Matroska Segment"},  // an EBML header, no Segment
      {std::string("\x1A\x45\xDF\xA3\x80\x18\x53\x80\x67\xFF", 10), true, ""},  // a Segment, cut
      {std::string("\x1A\x45\xDF\xA3\x80\x18\x53\x80\x67\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
                   "\x16\x54\xAE\x6B\x88\xAE\x86\xD7\x81\x01\x83\x81\x01",
                   30),
       true, ""},  // a track entry, then the file ends
      {std::string("RIFF\xFF\xFF\xFF\x7F"
                   "AVI LIST\x04\x00\x00\x00hdrl",
                   24),
       true, ""},
      {std::string("RIFF\x04\x00\x00\x00WAVE", 12), false,
       "' is neither a Matroska nor an AVI file"},
  };
  for (const Case& c : cases) {
    vektest::WriteFile(path, c.bytes);
    vekcli::OutputSummary s;
    std::string error;
    EXPECT_EQ(vekcli::ReadOutputSummary(path, &s, &error), c.ok) << c.bytes.size();
    // The size is filled in even when the file is refused.
    EXPECT_EQ(s.size, c.bytes.size());
    if (c.ok) {
      EXPECT_FALSE(vekcli::FormatSummary(path, s).empty());
    } else {
      // Each reason starts with the closing quote of the path, so the whole message is compared
      // exactly, not just a part of it.
      EXPECT_EQ(error, "'" + path + c.why) << c.bytes.size();
    }
  }
  // A path that cannot be read back: the system's reason, or that it is no regular file.
  vekcli::OutputSummary s;
  std::string error;
  EXPECT_FALSE(vekcli::ReadOutputSummary(dir + "/missing", &s, &error));
  EXPECT_EQ(error, "cannot read '" + dir + "/missing' back: " + std::strerror(ENOENT));
  // The same error string is used again, so this also shows that a new failure replaces the old
  // text instead of adding to it.
  EXPECT_FALSE(vekcli::ReadOutputSummary(dir, &s, &error));
  EXPECT_EQ(error, "cannot read '" + dir + "' back: it is not a regular file");
}

}  // namespace

namespace {

// The preset numbers the library knows are taken (each a container the help names); the
// others are use errors, tested with the program above.
TEST(CliArgs, KnownPresetsAreTaken) {
  // The accepted numbers are separate values, not ranges: 0x8609 is taken but 0x860A is not, and
  // likewise 0x8673 and 0x8674. A simple bounds check in the parser would therefore fail the
  // second loop.
  for (const char* preset : {"0", "0x8000", "0x8030", "0x8040", "0x8600", "0x8609", "0x8640",
                             "0x8661", "0x866B", "0x8673", "0x8681", "0x8690"}) {
    const char* argv[] = {"vekmux", "--preset", preset, "-o", "a.mkv", "in"};
    vekcli::Options o;
    std::string error;
    EXPECT_TRUE(vekcli::ParseArgs(6, argv, &o, &error)) << preset << ": " << error;
    // Since 0 is itself a valid preset, a separate flag has to record that the option was given.
    EXPECT_TRUE(o.preset_given);
  }
  for (const char* preset : {"1", "4", "99", "0x8001", "0x8041", "0x860A", "0x8660", "0x8674",
                             "-1"}) {
    const char* argv[] = {"vekmux", "--preset", preset, "-o", "a.mkv", "in"};
    vekcli::Options o;
    std::string error;
    EXPECT_FALSE(vekcli::ParseArgs(6, argv, &o, &error)) << preset;
    // "-1" gets this message too, so the word after --preset is read as its value even when it
    // starts with a dash, and a number that is unknown is reported differently from text that is
    // no number.
    EXPECT_NE(error.find("is not a preset number"), std::string::npos) << error;
  }
}

}  // namespace
