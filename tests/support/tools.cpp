/*
 * Runs media tools as child processes and turns what they print into values that tests can
 * compare: JSON, lists of problems, frame hashes. Every tool call ends in Run, which captures both
 * output streams and puts a failed start into its result. A small EBML reader walks Matroska files
 * without any tool, and its findings are added to those of mkvmerge and mkvinfo so that files cut
 * short are noticed.
 */
#include "tests/support/tools.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vektest {

RunResult Run(const std::vector<std::string>& argv) {
  RunResult r;
  if (argv.empty()) return r;
  int out_pipe[2], err_pipe[2];
  // Close-on-exec leaves the child only the copies made by dup2 on 1 and 2, so no stray write end
  // keeps a pipe open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return r;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // A tool that reads its input gets end of file at once instead of waiting on the terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  std::vector<char*> args;
  // The pointers refer to the strings of argv, which outlive the spawn call; the list must end in
  // a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // A pipe reports end of file only when all its write ends are closed, so the loop below would
  // never finish if the parent kept these.
  close(out_pipe[1]);
  close(err_pipe[1]);
  // posix_spawnp returns the error number itself, so rc and not errno is turned into text.
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    r.err = std::string("cannot start ") + argv[0] + ": " + strerror(rc);
    return r;
  }
  // Both pipes are drained together: reading one to its end first could deadlock once the child
  // fills the other and blocks.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // poll skips negative descriptors, so a closed pipe can stay in the array. A hang-up has to
      // be read as well, since end of file may come without POLLIN.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code and gives -1, which no normal exit can.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool HaveTool(const std::string& name) {
  // The name is passed as $0 and not pasted into the script, so spaces or quotes in it need no
  // escaping.
  RunResult r = Run({"sh", "-c", "command -v \"$0\" >/dev/null", name});
  return r.exit_code == 0;
}

nlohmann::json Ffprobe(const std::string& path, const std::vector<std::string>& sections,
                       const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error", "-of", "json"};
  argv.insert(argv.end(), sections.begin(), sections.end());
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(path);
  RunResult r = Run(argv);
  // Empty output counts as a failure too, as there would be nothing to parse.
  if (r.exit_code != 0 || r.out.empty())
    throw std::runtime_error("ffprobe failed on " + path + ": " + r.err);
  return nlohmann::json::parse(r.out);
}

MkvmergeReport MkvmergeIdentify(const std::string& path) {
  MkvmergeReport rep;
  RunResult r = Run({"mkvmerge", "-J", path});
  // The exit code is not looked at yet: a failed run can still print JSON that lists its own
  // errors, and those are collected below.
  if (r.out.empty()) {
    rep.errors.push_back("mkvmerge -J printed nothing: " + r.err);
    return rep;
  }
  // With exceptions switched off, bad JSON comes back as a discarded value and ends up as an entry
  // in the report.
  rep.json = nlohmann::json::parse(r.out, nullptr, false);
  if (rep.json.is_discarded()) {
    rep.errors.push_back("mkvmerge -J printed no JSON");
    return rep;
  }
  for (const auto& e : rep.json.value("errors", nlohmann::json::array()))
    rep.errors.push_back(e.get<std::string>());
  for (const auto& w : rep.json.value("warnings", nlohmann::json::array()))
    rep.warnings.push_back(w.get<std::string>());
  if (rep.json.contains("container")) {
    rep.recognized = rep.json["container"].value("recognized", false);
    rep.supported = rep.json["container"].value("supported", false);
  }
  if (r.exit_code == 2) rep.errors.push_back("mkvmerge exit code 2: " + r.err);
  // mkvmerge -J identifies from the headers and says nothing about a file cut short.
  if (rep.recognized) {
    for (auto& p : MatroskaStructureProblems(path)) rep.warnings.push_back(std::move(p));
  }
  return rep;
}

bool MkvinfoLineIsProblem(const std::string& line) {
  // Element lines start with the tree drawing ("|", spaces, "+"); what follows is the element
  // and its value, which may well contain words like "error" (a file name, a track name).
  // mkvinfo's own remarks are the lines below, inside the tree or outside it.
  size_t i = line.find_first_not_of("|+ ");
  if (i == std::string::npos) return false;
  static const char* const kMarkers[] = {"Error:", "Warning:", "(MKVInfo)", "(Unknown element:",
                                         "(Known element, but invalid at this position:"};
  for (const char* m : kMarkers) {
    // Compared only where the text after the tree drawing starts: "| + Title: Error: x" is no
    // problem, "| Error: x" is one.
    if (line.compare(i, std::strlen(m), m) == 0) return true;
  }
  return false;
}

// problems may be null when only the text is wanted; otherwise entries are appended to what it
// already holds.
std::string Mkvinfo(const std::string& path, std::vector<std::string>* problems) {
  RunResult r = Run({"mkvinfo", "--all", "--checksum", path});
  if (problems) {
    // The line break between the streams keeps the last line of one from running into the first of
    // the other.
    std::istringstream lines(r.out + "\n" + r.err);
    std::string line;
    while (std::getline(lines, line)) {
      if (MkvinfoLineIsProblem(line)) problems->push_back(line);
    }
    if (r.exit_code != 0) problems->push_back("mkvinfo exit code " + std::to_string(r.exit_code));
    for (auto& p : MatroskaStructureProblems(path)) problems->push_back(std::move(p));
  }
  return r.out;
}

namespace {

constexpr uint32_t kEbmlHeaderId = 0x1A45DFA3;
constexpr uint32_t kSegmentId = 0x18538067;

struct ElementHead {
  uint32_t id = 0;
  uint64_t data_start = 0;
  uint64_t data_size = 0;
  bool unknown_size = false;
};

// The length is one more than the number of leading zero bits: 0x80 gives 1, 0x1A gives 4.
int VintLength(uint8_t first) {
  int len = 1;
  for (uint8_t mask = 0x80; mask && !(first & mask); mask >>= 1) ++len;
  return len;  // 9 when first is 0: invalid
}

// Reads the id and size of the element at pos; false when they are cut off or invalid.
bool ReadHead(std::ifstream& f, uint64_t file_size, uint64_t pos, ElementHead* h) {
  if (pos >= file_size) return false;
  uint8_t b[12];
  // Twelve bytes hold the longest head accepted here, a 4-byte id and an 8-byte size; near the end
  // of the file fewer are read.
  const uint64_t n = std::min<uint64_t>(sizeof b, file_size - pos);
  // A stream left in a failed state by an earlier read would not seek.
  f.clear();
  f.seekg(static_cast<std::streamoff>(pos));
  f.read(reinterpret_cast<char*>(b), static_cast<std::streamsize>(n));
  if (static_cast<uint64_t>(f.gcount()) != n) return false;
  const int id_len = VintLength(b[0]);
  if (id_len > 4 || static_cast<uint64_t>(id_len) >= n) return false;
  uint32_t id = 0;
  // The id keeps its length marker bit, as the constants above do, while the size below drops it:
  // 0x41 0x00 is 256.
  for (int i = 0; i < id_len; ++i) id = (id << 8) | b[i];
  const int size_len = VintLength(b[id_len]);
  if (size_len > 8 || static_cast<uint64_t>(id_len + size_len) > n) return false;
  const uint8_t first_mask = static_cast<uint8_t>(0xFF >> size_len);
  uint64_t size = b[id_len] & first_mask;
  // A size whose value bits are all ones means unknown, such as a lone 0xFF. For eight bytes the
  // mask is 0, so this starts out true and the other seven bytes decide.
  bool all_ones = size == first_mask;
  for (int i = 1; i < size_len; ++i) {
    size = (size << 8) | b[id_len + i];
    all_ones = all_ones && b[id_len + i] == 0xFF;
  }
  h->id = id;
  h->data_start = pos + static_cast<uint64_t>(id_len + size_len);
  h->data_size = size;
  h->unknown_size = all_ones;
  return true;
}

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

}  // namespace

// Walks the top level up to the first segment, then that segment's direct children, without going
// deeper. Each walk stops at its first bad element, because the next position is worked out from
// the size of the one before.
std::vector<std::string> MatroskaStructureProblems(const std::string& path) {
  std::vector<std::string> problems;
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return {"cannot open " + path};
  const uint64_t file_size = static_cast<uint64_t>(f.tellg());
  ElementHead h;
  // Not an EBML file at all: the tools themselves say so.
  if (!ReadHead(f, file_size, 0, &h) || h.id != kEbmlHeaderId) return problems;
  const std::string of_file =
      ", past the end of the file (" + std::to_string(file_size) + " bytes)";
  uint64_t pos = 0;
  while (pos < file_size) {
    if (!ReadHead(f, file_size, pos, &h)) {
      problems.push_back("top-level element at " + std::to_string(pos) + " is cut off or invalid");
      break;
    }
    if (h.id != kSegmentId) {
      if (h.unknown_size) {
        problems.push_back("top-level element " + Hex(h.id) + " has an unknown size");
        break;
      }
      const uint64_t end = h.data_start + h.data_size;
      if (end > file_size) {
        problems.push_back("element " + Hex(h.id) + " at " + std::to_string(pos) + " ends at " +
                           std::to_string(end) + of_file);
        break;
      }
      pos = end;
      continue;
    }
    // The first segment: its declared end, then each of its children in turn.
    uint64_t limit = file_size;
    if (!h.unknown_size) {
      const uint64_t end = h.data_start + h.data_size;
      // A segment that runs past the file is noted, but limit stays at the file size, so its
      // children are still walked and the one cut short is named too.
      if (end > file_size) {
        problems.push_back("segment at " + std::to_string(pos) + " ends at " + std::to_string(end) +
                           of_file);
      } else {
        limit = end;
      }
    }
    ElementHead c;
    for (uint64_t p = h.data_start; p < limit;) {
      // The head is read against the file size, so it may reach over the segment's end; the second
      // test catches that.
      if (!ReadHead(f, file_size, p, &c) || c.data_start > limit) {
        problems.push_back("segment child at " + std::to_string(p) + " is cut off or invalid");
        break;
      }
      if (c.unknown_size) break;  // e.g. a cluster written live: its end is not declared
      const uint64_t end = c.data_start + c.data_size;
      if (end > limit) {
        problems.push_back("segment child " + Hex(c.id) + " at " + std::to_string(p) + " ends at " +
                           std::to_string(end) + ", past the end of " +
                           (limit == file_size ? "the file" : "its segment"));
        break;
      }
      p = end;
    }
    break;
  }
  return problems;
}

static RunResult Extract(const char* mode, const std::string& path,
                         const std::map<int, std::string>& outputs) {
  std::vector<std::string> argv = {"mkvextract", path, mode};
  for (const auto& [id, out] : outputs) argv.push_back(std::to_string(id) + ":" + out);
  return Run(argv);
}

RunResult MkvextractTracks(const std::string& path, const std::map<int, std::string>& outputs) {
  return Extract("tracks", path, outputs);
}

RunResult MkvextractAttachments(const std::string& path,
                                const std::map<int, std::string>& outputs) {
  return Extract("attachments", path, outputs);
}

// Decodes the whole file and throws the result away; an empty string means that ffmpeg printed no
// error and exited with 0.
std::string DecodeErrors(const std::string& path) {
  RunResult r =
      Run({"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-i", path, "-f", "null", "-"});
  std::string text = r.err;
  if (r.exit_code != 0) text += "\nffmpeg exit code " + std::to_string(r.exit_code);
  return text;
}

RunResult Ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv);
}

DecodedFrames FrameMd5(const std::string& path, const std::string& map) {
  std::vector<std::string> args = {"-i", path};
  if (!map.empty()) args.insert(args.end(), {"-map", map});
  // Keeps ffmpeg from repeating or dropping frames to even out the rate, which would change the
  // list of hashes.
  args.insert(args.end(), {"-fps_mode", "passthrough"});
  return FrameMd5Of(args);
}

// The caller gives input and mapping; the frame list is added as output to stdout, so it arrives
// in r.out.
DecodedFrames FrameMd5Of(std::vector<std::string> args) {
  args.insert(args.end(), {"-f", "framemd5", "-"});
  const RunResult r = Ffmpeg(args);
  DecodedFrames d;
  d.ok = r.exit_code == 0;
  unsigned num = 1, den = 1;
  size_t p = 0;
  while (p < r.out.size()) {
    size_t e = r.out.find('\n', p);
    // The last line may lack its line break.
    if (e == std::string::npos) e = r.out.size();
    const std::string line = r.out.substr(p, e - p);
    p = e + 1;
    // Has to come before the skip of '#' lines, as the time base stands in one: "#tb 0: 1/1000"
    // gives 0.001. Only stream 0 is looked at.
    if (line.rfind("#tb 0:", 0) == 0 && std::sscanf(line.c_str(), "#tb 0: %u/%u", &num, &den) == 2 &&
        den != 0) {
      d.time_base = static_cast<double>(num) / den;
    }
    if (line.empty() || line[0] == '#') continue;
    DecodedFrame f;
    long long stream = 0, dts = 0, pts = 0, duration = 0;
    if (std::sscanf(line.c_str(), "%lld, %lld, %lld, %lld", &stream, &dts, &pts, &duration) != 4) {
      continue;
    }
    f.pts = pts;
    f.duration = duration;
    // Everything after the last comma, including any space before the hash.
    f.hash = line.substr(line.rfind(',') + 1);
    d.frames.push_back(f);
  }
  return d;
}

}  // namespace vektest
