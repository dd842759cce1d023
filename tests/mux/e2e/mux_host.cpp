/*
 * Runs the muxer as a host program would and gathers the outcome in a MuxRun: the answer of each
 * stage plus the messages logged on the way. MuxFiles passes paths to the library, MuxStreams
 * pushes bytes through in-memory inputs and writes to a FileOutput, and MuxCommandLine starts a
 * program and turns its error output into the same log. The library reaches the host through
 * callbacks resolved by HostLookup, whose context pointer is the run's HostLog. An instance goes
 * through creation, init, titles, inputs, data, done and free, in that order.
 */
#include "tests/mux/e2e/mux_host.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace vektest {

namespace {

// Text beyond 2047 characters is cut off, since vsnprintf keeps the last byte of the buffer for
// the terminator.
std::string Format(const char* format, va_list args) {
  char text[2048];
  std::vsnprintf(text, sizeof text, format, args);
  return text;
}

void Err(void* c, const char* format, ...) {
  va_list a;
  va_start(a, format);
  static_cast<HostLog*>(c)->errors.push_back(Format(format, a));
  va_end(a);
}

void Wrn(void* c, const char* format, ...) {
  va_list a;
  va_start(a, format);
  static_cast<HostLog*>(c)->warnings.push_back(Format(format, a));
  va_end(a);
}

void Inf(void* c, const char*, ...) {
  ++static_cast<HostLog*>(c)->info_calls;
}

void Prg(void* c, int32_t percent, const char* format, ...) {
  va_list a;
  va_start(a, format);
  HostLog* log = static_cast<HostLog*>(c);
  log->progress.push_back(percent);
  log->progress_texts.push_back(Format(format, a));
  va_end(a);
}

// A nonzero return asks the muxer to stop. Either limit is off while negative. With
// stop_after_progress at 3 the stop comes once three progress reports are logged; with
// stop_after_yields at 2 the first two calls return 0 and the third returns 1.
int32_t Yield(void* c) {
  HostLog* log = static_cast<HostLog*>(c);
  ++log->yield_calls;
  if (log->stop_after_progress >= 0 &&
      log->progress.size() >= static_cast<size_t>(log->stop_after_progress)) {
    return 1;
  }
  return log->stop_after_yields >= 0 && log->yield_calls > log->stop_after_yields ? 1 : 0;
}

// Zeroing first leaves every setting not named here at 0. The format pointer is handed on without
// a copy, so what it points to has to stay alive while the settings are in use.
vek_stream_settings Settings(const MuxInput& in) {
  vek_stream_settings s;
  std::memset(&s, 0, sizeof s);
  s.head.stream_type = in.stream_type;
  s.head.format = const_cast<void*>(in.format);
  s.head.input_format = in.input_format;
  s.flags = in.flags;
  s.language = in.language;
  s.track_name = in.name;
  s.title_index = in.title;
  return s;
}

// Adds as many titles as the inputs name when they name more than the first; false when one
// is refused.
bool AddTitles(vek_mux_instance* m, const std::vector<MuxInput>& inputs) {
  int32_t last = 0;
  for (const MuxInput& in : inputs) last = std::max(last, in.title);
  if (last == 0) return true;
  // Titles are numbered from 0, so a highest title of 2 means three calls, and each has to answer
  // with the number expected for it. Inputs that all use title 0 add none.
  for (int32_t t = 0; t <= last; ++t) {
    vek_title_settings title;
    std::memset(&title, 0, sizeof title);
    if (vekMuxAddTitle(m, &title) != t) return false;
  }
  return true;
}

// ---- memory input
MemoryInput* In(bufstream_tt* bs) {
  return static_cast<MemoryInput*>(bs->driver);
}
uint32_t InAvailable(bufstream_tt* bs) {
  MemoryInput* m = In(bs);
  return static_cast<uint32_t>(m->data.size() - m->read);
}
// All or nothing: the caller gets n contiguous bytes or null, and the read position stays put
// until InCommit moves it. The pointer leads into the vector, so a later Announce, which may
// reallocate it, can invalidate it.
uint8_t* InRequest(bufstream_tt* bs, uint32_t n) {
  MemoryInput* m = In(bs);
  return m->data.size() - m->read >= n ? m->data.data() + m->read : nullptr;
}
uint32_t InCommit(bufstream_tt* bs, uint32_t n) {
  MemoryInput* m = In(bs);
  n = std::min<uint32_t>(n, static_cast<uint32_t>(m->data.size() - m->read));
  m->read += n;
  return n;
}
// Unlike InRequest, this hands over what is there when fewer than n bytes remain, and it advances
// the read position itself.
uint32_t InCopy(bufstream_tt* bs, uint8_t* p, uint32_t n) {
  MemoryInput* m = In(bs);
  n = std::min<uint32_t>(n, static_cast<uint32_t>(m->data.size() - m->read));
  std::memcpy(p, m->data.data() + m->read, n);
  m->read += n;
  return n;
}
uint32_t InChunk(bufstream_tt* bs) {
  return In(bs)->chunk;
}
// Default handler. Announce and End call through the bs.aux_info pointer, so they reach this one
// only while nothing else has been installed there; its 0 counts as success in MuxStreams.
uint32_t InAux(bufstream_tt*, uint32_t, uint32_t, void*, uint32_t) {
  return 0;
}

// ---- file output
FileOutput* Out(bufstream_tt* bs) {
  return static_cast<FileOutput*>(bs->driver);
}
// A short write is remembered in write_failed as well as returned, so it can still be seen after
// the run.
uint32_t OutCopy(bufstream_tt* bs, uint8_t* p, uint32_t n) {
  FileOutput* o = Out(bs);
  const size_t w = std::fwrite(p, 1, n, o->file);
  if (w != n) o->write_failed = true;
  return static_cast<uint32_t>(w);
}
uint32_t OutAvailable(bufstream_tt*) {
  return 0x7FFFFFFF;
}
uint32_t OutChunk(bufstream_tt*) {
  return 0x10000;
}
// Tell and seek share one 8-byte signed value in data: the position comes back in it, and for a
// seek it first carries the offset. offs picks the origin: 0 start, 1 current position, anything
// else the end. Other ids, a null pointer or another size are answered with 0 and change nothing.
uint32_t OutAux(bufstream_tt* bs, uint32_t offs, uint32_t id, void* data, uint32_t size) {
  FileOutput* o = Out(bs);
  if (data == nullptr || size != 8) return 0;
  int64_t v = 0;
  std::memcpy(&v, data, 8);
  if (id == AUXINFO_STREAM_TELL) {
    v = ftello(o->file);
    std::memcpy(data, &v, 8);
    return 0;
  }
  if (id == AUXINFO_STREAM_SEEK) {
    const int whence = offs == 0 ? SEEK_SET : offs == 1 ? SEEK_CUR : SEEK_END;
    // A failed seek returns before data is written, so the caller's value stays as it was.
    if (fseeko(o->file, v, whence) != 0) return AUXINFO_FAILED;
    v = ftello(o->file);
    std::memcpy(data, &v, 8);
    return 0;
  }
  return 0;
}

}  // namespace

std::string HostLog::All() const {
  std::string s;
  for (const std::string& e : errors) s += "error: " + e + "\n";
  for (const std::string& w : warnings) s += "warning: " + w + "\n";
  return s;
}

// The library asks for its callbacks by name; a name not listed gets null. The pointers lose their
// type here, so each function's signature has to match what the library calls under that name.
void* HostLookup(void*, const char* name) {
  const std::string n = name;
  if (n == "err_printf_ex") return reinterpret_cast<void*>(&Err);
  if (n == "wrn_printf_ex") return reinterpret_cast<void*>(&Wrn);
  if (n == "inf_printf_ex") return reinterpret_cast<void*>(&Inf);
  if (n == "prg_printf_ex") return reinterpret_cast<void*>(&Prg);
  if (n == "yield_ex") return reinterpret_cast<void*>(&Yield);
  return nullptr;
}

// The log becomes the context of every callback, so it has to outlive the instance.
vek_mux_instance* NewInstance(HostLog* log) {
  vek_m_settings settings;
  std::memset(&settings, 0, sizeof settings);
  settings.module = VEK_MODULE_MKV;
  return vekMuxNewEx(HostLookup, log, &settings);
}

// The driver pointer refers to this very object, so a copied or moved MemoryInput would still work
// on the old one's data. MuxStreams therefore creates its vector at full size and never grows it.
MemoryInput::MemoryInput() {
  bs.available = InAvailable;
  bs.request = InRequest;
  bs.commit = InCommit;
  bs.copy_bytes = InCopy;
  bs.chunk_size = InChunk;
  bs.aux_info = InAux;
  bs.driver = this;
}

// The bytes are appended before the block is announced, so a reader called from within aux_info
// already finds them. Bytes already read are not dropped; only the read position moves past them.
uint32_t MemoryInput::Announce(const uint8_t* p, uint32_t n, bool timed, int64_t pts) {
  data.insert(data.end(), p, p + n);
  vek_block_info b;
  std::memset(&b, 0, sizeof b);
  b.size = static_cast<int32_t>(n);
  b.pts_valid = timed ? 1 : 0;
  b.pts = pts;
  return bs.aux_info(&bs, 0, AUXINFO_BLOCK_INFO, &b, sizeof b);
}

uint32_t MemoryInput::End() {
  return bs.aux_info(&bs, 0, AUXINFO_END_OF_STREAM, nullptr, 0);
}

// Mode w+b empties an existing file and allows reading as well as writing. If opening fails, file
// stays null, which the destructor checks for.
FileOutput::FileOutput(const std::string& path) {
  file = std::fopen(path.c_str(), "w+b");
  bs.copy_bytes = OutCopy;
  bs.available = OutAvailable;
  bs.chunk_size = OutChunk;
  bs.aux_info = OutAux;
  bs.driver = this;
}

FileOutput::~FileOutput() {
  if (file != nullptr) std::fclose(file);
}

// Later stages run even when init or an add was refused, so every answer is recorded for the test
// to judge. Only a failed creation returns early, with the result's initial values.
MuxRun MuxFiles(const std::string& out, const std::vector<MuxInput>& inputs, uint32_t module,
                int stop_after_yields) {
  MuxRun r;
  r.log.stop_after_yields = stop_after_yields;
  vek_m_settings settings;
  std::memset(&settings, 0, sizeof settings);
  settings.module = module;
  vek_mux_instance* m = vekMuxNewEx(HostLookup, &r.log, &settings);
  if (m == nullptr) return r;
  r.init = vekMuxInitFile(m, nullptr, out.c_str());
  if (!AddTitles(m, inputs)) r.init = 1;
  for (const MuxInput& in : inputs) {
    vek_stream_settings s = Settings(in);
    r.add.push_back(vekMuxAddFile(m, &s, in.path.c_str()));
  }
  r.mux = vekMuxFileMux(m);
  r.done = vekMuxDone(m, 0);
  // Freed before r is returned, because the instance holds the address of r.log.
  vekMuxFree(m);
  return r;
}

// The program gives a single exit code, which goes into mux; init and done are set to 0 and add
// stays empty. An input's options are placed directly before its path.
MuxRun MuxCommandLine(const std::string& program, const std::string& out,
                      const std::vector<MuxInput>& inputs) {
  MuxRun r;
  std::vector<std::string> argv = {program, "-q", "-o", out};
  for (const MuxInput& in : inputs) {
    // What the input states goes on as the options that state it.
    if (in.stream_type != 0) argv.insert(argv.end(), {"--type", std::to_string(in.stream_type)});
    if (in.input_format == 1) argv.insert(argv.end(), {"--input-format", "ps"});
    if (in.format != nullptr && in.stream_type >= 200 && in.stream_type <= 259) {
      const auto* f = static_cast<const vek_audio_format*>(in.format);
      // Rate, channels and bits joined by colons, for example 48000:2:16.
      argv.insert(argv.end(), {"--pcm", std::to_string(f->sample_rate) + ":" +
                                            std::to_string(f->channels) + ":" +
                                            std::to_string(f->bits_per_sample)});
    }
    argv.push_back(in.path);
  }
  RunResult run = Run(argv);
  r.init = r.done = 0;
  r.mux = run.exit_code;
  size_t p = 0;
  while (p < run.err.size()) {
    size_t e = run.err.find('\n', p);
    // A last line without a line break is taken up to the end of the text; p then lies past the
    // end and the loop stops.
    if (e == std::string::npos) e = run.err.size();
    const std::string line = run.err.substr(p, e - p);
    p = e + 1;
    const std::string error = "vekmux: error: ";
    const std::string warning = "vekmux: warning: ";
    if (line.rfind(error, 0) == 0) {
      r.log.errors.push_back(line.substr(error.size()));
    } else if (line.rfind(warning, 0) == 0) {
      r.log.warnings.push_back(line.substr(warning.size()));
    } else if (!line.empty()) {
      // Text without a known prefix counts as an error, so unexpected output cannot go unnoticed
      // by a test that wants an empty error list.
      r.log.errors.push_back(line);
    }
  }
  return r;
}

namespace {

// One block the host announces: its bytes in the input and its time (-1: none).
struct HostBlock {
  size_t offset;
  size_t size;
  int64_t pts;
};

// The blocks of one input: with host times, audio goes frame by frame, each frame with its
// presentation time as ffprobe reads it (27 MHz ticks), and the bytes around the frames
// (tags) untimed; otherwise, and for video, blocks of `block` bytes without times.
std::vector<HostBlock> HostBlocks(const MuxInput& in, size_t total, size_t block,
                                  bool host_times) {
  std::vector<HostBlock> out;
  if (host_times && (in.flags & VEK_STREAM_FLAG_AUDIO) != 0) {
    nlohmann::json j = Ffprobe(in.path, {"-show_packets"},
                               {"-select_streams", "0", "-show_entries", "packet=pos,size,pts_time"});
    size_t at = 0;
    for (const auto& p : j["packets"]) {
      if (!p.contains("pos") || !p.contains("size") || !p.contains("pts_time")) continue;
      const size_t pos = std::stoull(p["pos"].get<std::string>());
      const size_t size = std::stoull(p["size"].get<std::string>());
      // Packets that overlap the previous one or run past the input are left out; their uncovered
      // bytes fall into the next untimed block. The blocks thus cover each byte once and in order.
      if (pos < at || pos + size > total) continue;
      // A first frame at offset 45 yields an untimed block of 45 bytes, then the frame. A time of
      // 0.024 s becomes 648000 ticks.
      if (pos > at) out.push_back({at, pos - at, -1});
      const double t = std::stod(p["pts_time"].get<std::string>());
      out.push_back({pos, size, static_cast<int64_t>(std::llround(t * 27000000.0))});
      at = pos + size;
    }
    if (at < total) out.push_back({at, total - at, -1});
    return out;
  }
  // 2500 bytes in blocks of 1000 give 1000, 1000 and 500; an empty input gives none. A block size
  // of 0 would never end, which the caller prevents.
  for (size_t at = 0; at < total; at += block) out.push_back({at, std::min(block, total - at), -1});
  return out;
}

}  // namespace

MuxRun MuxStreams(const std::string& out, const std::vector<MuxInput>& inputs, uint32_t block,
                  bool host_times, uint32_t module) {
  MuxRun r;
  vek_m_settings settings;
  std::memset(&settings, 0, sizeof settings);
  settings.module = module;
  vek_mux_instance* m = vekMuxNewEx(HostLookup, &r.log, &settings);
  if (m == nullptr) return r;
  FileOutput output(out);
  r.init = vekMuxInitStream(m, nullptr, &output.bs);
  if (!AddTitles(m, inputs)) r.init = 1;
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<std::vector<HostBlock>> blocks;
  std::vector<MemoryInput> streams(inputs.size());
  // Starting at 1 keeps the division below valid when every input is empty.
  size_t largest = 1;
  for (const MuxInput& in : inputs) {
    bytes.push_back(ReadFile(in.path));
    largest = std::max(largest, bytes.back().size());
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    // Blocks in proportion to the input's size, so that the inputs end together.
    const size_t n = std::max<size_t>(1, block * bytes[i].size() / largest);
    blocks.push_back(HostBlocks(inputs[i], bytes[i].size(), n, host_times));
    vek_stream_settings s = Settings(inputs[i]);
    if (inputs[i].chunk_size != 0) streams[i].chunk = inputs[i].chunk_size;
    r.add.push_back(vekMuxAddStream(m, &s, &streams[i].bs));
  }
  // Keeps the first nonzero answer and the call it came from; feeding goes on regardless.
  auto note = [&](uint32_t answer, uint32_t id) {
    if (answer != 0 && r.failed_answer == 0) {
      r.failed_answer = answer;
      r.failed_id = id;
    }
  };
  // The input that is least far through its bytes goes next.
  std::vector<size_t> next(inputs.size(), 0);
  std::vector<size_t> fed(inputs.size(), 0);
  for (;;) {
    size_t pick = inputs.size();
    // Above any possible share, as shares go no higher than 1. On a tie the input listed first
    // wins.
    double least = 2;
    for (size_t i = 0; i < inputs.size(); ++i) {
      // Finished inputs are passed over, and so are empty ones, which also keeps the division
      // below from having a zero divisor.
      if (next[i] >= blocks[i].size()) continue;
      const double done = static_cast<double>(fed[i]) / static_cast<double>(bytes[i].size());
      if (done < least) {
        least = done;
        pick = i;
      }
    }
    if (pick == inputs.size()) break;
    const HostBlock& b = blocks[pick][next[pick]++];
    note(streams[pick].Announce(bytes[pick].data() + b.offset, static_cast<uint32_t>(b.size),
                                b.pts >= 0, b.pts),
         AUXINFO_BLOCK_INFO);
    fed[pick] += b.size;
    // The end is announced right after an input's last block, while other inputs may still have
    // data to come.
    if (next[pick] == blocks[pick].size()) note(streams[pick].End(), AUXINFO_END_OF_STREAM);
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    // Inputs without blocks are never picked above, so their end is announced here.
    if (blocks[i].empty()) note(streams[i].End(), AUXINFO_END_OF_STREAM);
  }
  // Streaming has no single mux call, so the result is derived from the answers to the
  // announcements. The output file is closed only on return, after done and free.
  r.mux = r.failed_answer == 0 ? 0 : 1;
  r.done = vekMuxDone(m, 0);
  vekMuxFree(m);
  return r;
}

}  // namespace vektest
