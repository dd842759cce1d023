#include "tests/support/tools.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vektest {

RunResult Run(const std::vector<std::string>& argv) {
  RunResult r;
  if (argv.empty()) return r;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return r;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    r.err = std::string("cannot start ") + argv[0] + ": " + strerror(rc);
    return r;
  }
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
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool HaveTool(const std::string& name) {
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
  if (r.exit_code != 0 || r.out.empty())
    throw std::runtime_error("ffprobe failed on " + path + ": " + r.err);
  return nlohmann::json::parse(r.out);
}

MkvmergeReport MkvmergeIdentify(const std::string& path) {
  MkvmergeReport rep;
  RunResult r = Run({"mkvmerge", "-J", path});
  if (r.out.empty()) {
    rep.errors.push_back("mkvmerge -J printed nothing: " + r.err);
    return rep;
  }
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
  return rep;
}

std::string Mkvinfo(const std::string& path, std::vector<std::string>* problems) {
  RunResult r = Run({"mkvinfo", "--all", "--checksums", path});
  if (problems) {
    std::istringstream lines(r.out + "\n" + r.err);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find("Error") != std::string::npos || line.find("error") != std::string::npos ||
          line.find("Warning") != std::string::npos || line.find("warning") != std::string::npos)
        problems->push_back(line);
    }
    if (r.exit_code != 0) problems->push_back("mkvinfo exit code " + std::to_string(r.exit_code));
  }
  return r.out;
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

std::string DecodeErrors(const std::string& path) {
  RunResult r = Run({"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-i", path, "-f", "null", "-"});
  std::string text = r.err;
  if (r.exit_code != 0) text += "\nffmpeg exit code " + std::to_string(r.exit_code);
  return text;
}

RunResult Ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv);
}

}  // namespace vektest
