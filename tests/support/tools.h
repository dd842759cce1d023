// The real tools as test oracles. Commands run without a shell (argument vectors), so file
// names never change what runs.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vektest {

struct RunResult {
  int exit_code = -1;  // -1: could not start or killed by a signal
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up on PATH) with the given arguments and collects its output.
RunResult Run(const std::vector<std::string>& argv);
bool HaveTool(const std::string& name);

// ffprobe -of json with the given sections, e.g. {"-show_streams", "-show_packets"}.
// Throws std::runtime_error when ffprobe fails or prints no JSON.
nlohmann::json Ffprobe(const std::string& path, const std::vector<std::string>& sections,
                       const std::vector<std::string>& extra = {});

struct MkvmergeReport {
  nlohmann::json json;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  bool recognized = false;
  bool supported = false;
};
// mkvmerge -J: identification with its errors and warnings. For a recognised Matroska file the
// warnings also get MatroskaStructureProblems, since mkvmerge -J does not see a file cut short.
MkvmergeReport MkvmergeIdentify(const std::string& path);

// mkvinfo --all --checksum: the full dump. `problems` receives mkvinfo's error and warning
// lines (MkvinfoLineIsProblem), a non-zero exit code, and MatroskaStructureProblems.
std::string Mkvinfo(const std::string& path, std::vector<std::string>* problems = nullptr);
// True for a line of mkvinfo's output in which mkvinfo reports a problem ("Warning: ...",
// "Error: ...", "(MKVInfo) ...", unknown or misplaced elements), false for element lines,
// whatever their values say.
bool MkvinfoLineIsProblem(const std::string& line);

// Walks the EBML header and the top-level elements of the first segment and reports each one
// that is cut off or runs past the end of the file or of its segment (neither mkvinfo nor
// mkvmerge -J reports a truncated file). Empty for a sound file and for a non-EBML file.
std::vector<std::string> MatroskaStructureProblems(const std::string& path);

// mkvextract tracks: {track id -> output file}. Returns mkvextract's result.
RunResult MkvextractTracks(const std::string& path, const std::map<int, std::string>& outputs);
// mkvextract attachments: {attachment id -> output file}.
RunResult MkvextractAttachments(const std::string& path, const std::map<int, std::string>& outputs);

// ffmpeg -v error -i PATH -f null -: what the decoders complain about (empty when clean).
// A failed run is reported in the text as well.
std::string DecodeErrors(const std::string& path);

// Runs ffmpeg with the given arguments (after -nostdin -hide_banner -v error -y).
RunResult Ffmpeg(const std::vector<std::string>& args);

struct DecodedFrame {
  int64_t pts = 0;       // in the time base
  int64_t duration = 0;  // in the time base
  std::string hash;      // of the decoded picture or samples
};
struct DecodedFrames {
  bool ok = false;  // ffmpeg ran to its end
  double time_base = 1;  // seconds per unit
  std::vector<DecodedFrame> frames;
};
// The frames ffmpeg's decoder outputs for a stream of the file (`map` as ffmpeg's -map, empty
// for its default choice), each frame as it comes (no rate conversion), from its framemd5.
DecodedFrames FrameMd5(const std::string& path, const std::string& map = "");
// The same for ffmpeg run with `args` (inputs, maps, filters) before "-f framemd5 -".
DecodedFrames FrameMd5Of(std::vector<std::string> args);

}  // namespace vektest
