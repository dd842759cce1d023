// The summary at the end of a run: what the output file holds, read back from it.
#ifndef CLI_OUTPUT_SUMMARY_H
#define CLI_OUTPUT_SUMMARY_H

#include <cstdint>
#include <string>
#include <vector>

namespace vekcli {

struct TrackSummary {
  int title = 0;        // 0 for the first Segment (Matroska) or RIFF file (AVI)
  int number = 0;       // the track's number in its title, from 1
  std::string kind;     // "video", "audio", "subtitles" or the container's own word
  std::string codec;    // "H.264", "AAC", ..., or the container's code when it is not known
  std::string language; // empty: none written
  std::string name;     // empty: none written
  uint64_t frames = 0;  // blocks (Matroska: frames of laced blocks counted one by one) or chunks
  double seconds = -1;  // the track's span, or -1 when the file does not say
  double start = -1;    // the time of its first block, or -1 when the file does not say
};

struct OutputSummary {
  uint64_t size = 0;  // bytes
  int titles = 0;
  std::vector<TrackSummary> tracks;
};

// Reads the tracks of a Matroska or AVI file that this program wrote. False with a reason
// when the file cannot be read or is neither.
bool ReadOutputSummary(const std::string& path, OutputSummary* out, std::string* error);

// The summary's lines, each ending in a newline: one per track, then the output's size.
std::string FormatSummary(const std::string& path, const OutputSummary& s);

}  // namespace vekcli

#endif  // CLI_OUTPUT_SUMMARY_H
