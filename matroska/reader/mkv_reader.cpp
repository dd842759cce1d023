// The linked-segment reader.
#include "matroska/reader/mkv_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "framework/query_ids.h"
#include "matroska/reader/mkv_parse.h"

namespace {

constexpr size_t kMaxPath = 4095;  // longer joined paths are not candidates
// At most this many names of a directory are opened in one look-up: a directory of very many
// files does not make the opening of one of them read them all.
constexpr uint32_t kMaxCandidates = 1024;

// Whether `path` names a regular file, judged from the file itself: opened without waiting
// (a pipe, a device or a socket is never read, and opening one never blocks).
bool IsRegularFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return regular;
}

MkvReader* Of(L1Handle h) {
  return static_cast<MkvReader*>(h);
}

bool IsZero(const uint8_t* uid) {
  for (int i = 0; i < 16; ++i)
    if (uid[i]) return false;
  return true;
}

MkvFileReader* Current(MkvReader* r) {
  return r->count ? r->files[r->current].reader : r->first;
}

bool ChainFull(const MkvReader* r) {
  return r->count >= MKV_MAX_LINKED_FILES;
}

bool AlreadyInChain(const MkvReader* r, const uint8_t* uid) {
  for (uint32_t i = 0; i < r->count; ++i)
    if (std::memcmp(r->files[i].segmentUid, uid, 16) == 0) return true;
  return false;
}

// The path of the first file of the directory whose Segment `title` carries the wanted UID;
// empty when none does. The directory is listed with the system's calls: its path may be of
// any length the system takes, and each candidate's path is joined in a string.
std::string FindSegment(const std::string& dir, QuorStream* probe, int title,
                        const uint8_t* wanted) {
  DIR* d = opendir(dir.c_str());
  if (!d) return std::string();
  std::string found;
  uint32_t tried = 0;
  while (const struct dirent* e = readdir(d)) {
    const size_t n = std::strlen(e->d_name);
    if (n <= 4 || std::strcmp(e->d_name + n - 3, "mkv") != 0) continue;
    if (dir.size() + n > kMaxPath) continue;
    if (tried++ >= kMaxCandidates) break;
    const std::string path = dir + e->d_name;
    if (!IsRegularFile(path)) continue;
    if (QuorInputStreamOpen(probe, path.c_str()) != QUOR_OK) continue;
    uint8_t uid[16] = {};
    const QuorError rc = MkvReadSegmentUid(probe, title, sizeof(uid), uid);
    QuorInputStreamClose(probe);
    if (rc == QUOR_OK && std::memcmp(uid, wanted, 16) == 0) {
      found = path;
      break;
    }
  }
  closedir(d);
  return found;
}

// Opens a file of the chain and selects the title; null when the reader cannot be allocated.
// A file that does not open or select still takes its place.
MkvFileReader* OpenLinked(MkvReader* r, const std::string& path, int title) {
  MkvFileReader* f = nullptr;
  const QuorError rc = MkvFileReaderOpen(&f, path.c_str(), r->pool, 0, 0);
  if (!f) return nullptr;
  if (rc == QUOR_OK) MkvFileReaderSelectTitle(f, title);
  return f;
}

// Follows the chain from the opened file backward (PrevUID, each file put in front) or
// forward (NextUID, each appended) until a UID names no file of the directory.
void SearchChain(MkvReader* r, const std::string& dir, QuorStream* probe, int title,
                 const uint8_t* first, bool backward) {
  uint8_t wanted[16];
  std::memcpy(wanted, first, 16);
  while (!IsZero(wanted) && !ChainFull(r) && !AlreadyInChain(r, wanted)) {
    const std::string path = FindSegment(dir, probe, title, wanted);
    if (path.empty()) return;
    MkvFileReader* f = OpenLinked(r, path, title);
    if (!f) return;
    MkvReaderAddLinkedFile(r, f, wanted);
    if (backward) {
      const MkvLinkedFile added = r->files[r->count - 1];
      std::memmove(&r->files[1], &r->files[0], sizeof(MkvLinkedFile) * (r->count - 1));
      r->files[0] = added;
      MkvFileReaderGetPrevUid(f, wanted);
    } else {
      MkvFileReaderGetNextUid(f, wanted);
    }
  }
}

void CloseLinked(MkvReader* r) {
  for (uint32_t i = 0; i < r->count; ++i) {
    if (r->files[i].reader && r->files[i].reader != r->first)
      MkvFileReaderClose(r->files[i].reader);
    r->files[i].reader = nullptr;
    std::memset(r->files[i].segmentUid, 0, 16);
  }
  r->count = 0;
  r->current = 0;
}

}  // namespace

QuorError MkvReaderOpen(L1Handle* out, const char* fileName, QuorMemPool* pool, uintptr_t word1,
                        uintptr_t word2) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  auto* r = static_cast<MkvReader*>(QuorMemAlloc(sizeof(MkvReader), pool));
  *out = r;
  if (!r) return QUOR_ERR_NO_MEMORY;
  r->pool = pool;
  return MkvFileReaderOpen(&r->first, fileName, pool, word1, word2);
}

QuorError MkvReaderClose(L1Handle handle) {
  MkvReader* r = Of(handle);
  if (!r) return QUOR_ERR_INVALID_ARG;
  CloseLinked(r);
  const QuorError rc = MkvFileReaderClose(r->first);
  QuorMemFree(r, r->pool);
  return rc;
}

QuorError MkvReaderAddLinkedFile(MkvReader* r, MkvFileReader* file, const uint8_t* uid) {
  if (!r || !file || !uid || ChainFull(r)) return QUOR_OK;
  MkvLinkedFile& e = r->files[r->count];
  e.reader = file;
  uint32_t edition = 0;
  MkvFileReaderCurrentEditionIndex(file, &edition);
  if (edition < MKV_MAX_EDITIONS) e.editionDurations[edition] = MkvFileReaderGetDurationTime(file);
  std::memcpy(e.segmentUid, uid, 16);
  ++r->count;
  return QUOR_OK;
}

QuorError MkvReaderSetTitle(L1Handle handle, int index) {
  MkvReader* r = Of(handle);
  if (!r) return QUOR_ERR_INVALID_ARG;
  CloseLinked(r);
  if (QuorError rc = MkvFileReaderSelectTitle(r->first, index)) return rc;
  uint8_t uid[16];
  MkvFileReaderGetSegmentUid(r->first, uid);
  MkvReaderAddLinkedFile(r, r->first, uid);

  uint8_t prev[16], next[16];
  MkvFileReaderGetPrevUid(r->first, prev);
  MkvFileReaderGetNextUid(r->first, next);
  if (IsZero(prev) && IsZero(next)) return QUOR_OK;  // a file of its own: no directory is read

  std::string dir;
  try {
    char name[4096] = {};
    MkvFileReaderGetFileName(r->first, name, sizeof(name));
    const std::string path(name);
    const size_t cut = path.find_last_of("/\\");
    dir = cut == std::string::npos ? std::string("./") : path.substr(0, cut + 1);
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  }
  QuorStream* probe = nullptr;
  if (QuorError rc = QuorInputStreamCreate(&probe, QUOR_STREAM_FILE, r->pool, 0, 0)) return rc;
  try {
    // Backward: the files before the opened one, each put in front; then the files after it.
    SearchChain(r, dir, probe, index, prev, true);
    SearchChain(r, dir, probe, index, next, false);
  } catch (const std::bad_alloc&) {
    QuorInputStreamFree(probe);
    return QUOR_ERR_NO_MEMORY;
  }
  r->current = 0;
  return QuorInputStreamFree(probe);
}

QuorError MkvReaderSetTitleActiveStream(L1Handle handle, int blockType, int stream, int active) {
  MkvReader* r = Of(handle);
  if (!r) return QUOR_ERR_INVALID_ARG;
  for (uint32_t i = 0; i < r->count; ++i)
    if (QuorError rc = MkvFileReaderSetStreamActive(r->files[i].reader, blockType, stream, active))
      return rc;
  return QUOR_OK;
}

QuorError MkvReaderReadNextBlock(L1Handle handle, int* blockType, int* stream, L1Block* block) {
  MkvReader* r = Of(handle);
  if (!r) return QUOR_ERR_INVALID_ARG;
  QuorError rc = MkvFileReaderReadNextBlock(Current(r), blockType, stream, block);
  while (rc == QUOR_ERR_OUT_OF_RANGE && r->count && r->current + 1 < r->count) {
    ++r->current;
    int64_t t = 0;
    MkvFileReaderSetPosition(Current(r), L1_BLOCK_VIDEO, 0, &t);
    rc = MkvFileReaderReadNextBlock(Current(r), blockType, stream, block);
  }
  return rc;
}

QuorError MkvReaderReadNextBlockByStream(L1Handle handle, int blockType, int stream,
                                         L1Block* block) {
  MkvReader* r = Of(handle);
  if (!r) return QUOR_ERR_INVALID_ARG;
  QuorError rc = MkvFileReaderReadNextBlockByStream(Current(r), blockType, stream, block);
  while (rc == QUOR_ERR_OUT_OF_RANGE && r->count && r->current + 1 < r->count) {
    ++r->current;
    int64_t t = 0;
    MkvFileReaderSetPosition(Current(r), blockType, stream, &t);
    rc = MkvFileReaderReadNextBlockByStream(Current(r), blockType, stream, block);
  }
  return rc;
}

// Times of the chain are the block times its files hold: a file covers the span from its
// first block time to the next file's first block time; the last file covers its edition's
// duration (all later times when its duration is not known).
QuorError MkvReaderSetPosition(L1Handle handle, int blockType, int stream, int64_t* time) {
  MkvReader* r = Of(handle);
  if (!r || !time) return QUOR_ERR_INVALID_ARG;
  if (r->count == 0) return QUOR_ERR_OUT_OF_RANGE;
  int64_t start = 0;
  MkvFileReaderSetPosition(r->files[0].reader, blockType, stream, &start);
  if (*time == 0) {
    r->current = 0;
    *time = start;
    return QUOR_OK;
  }
  uint32_t edition = 0;
  MkvFileReaderCurrentEditionIndex(r->first, &edition);
  L1QueryValue total{};
  MkvReaderGetInfo(handle, VEK_QID_TITLE_DURATION, &total, 0);
  for (uint32_t i = 0; i < r->count; ++i) {
    const bool last = i + 1 == r->count;
    int64_t span = 0;
    if (!last) {
      int64_t next = 0;
      MkvFileReaderSetPosition(r->files[i + 1].reader, blockType, stream, &next);
      span = next - start;
    } else {
      span = edition < MKV_MAX_EDITIONS ? r->files[i].editionDurations[edition] : 0;
    }
    const bool inside = start <= *time && (*time - start < span || (last && span <= 0));
    if (inside || (last && *time == total.value.i64)) {
      r->current = i;
      return MkvFileReaderSetPosition(r->files[i].reader, blockType, stream, time);
    }
    start += span;
  }
  return QUOR_ERR_OUT_OF_RANGE;
}

QuorError MkvReaderSetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index) {
  MkvReader* r = Of(handle);
  if (!r) return QUOR_ERR_INVALID_ARG;
  return MkvFileReaderSetInfo(r->first, qid, value, index);
}

QuorError MkvReaderGetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index) {
  MkvReader* r = Of(handle);
  if (!r || !value) return QUOR_ERR_INVALID_ARG;
  switch (qid) {
    case VEK_QID_TITLEMEDIA_NEXT_SYNC_TIME:
    case VEK_QID_TITLEMEDIA_PREV_SYNC_TIME: {
      const bool next = qid == VEK_QID_TITLEMEDIA_NEXT_SYNC_TIME;
      QuorError rc = next ? MkvFileReaderNextSyncTime(Current(r), value)
                          : MkvFileReaderPrevSyncTime(Current(r), value);
      if (rc == QUOR_OK) return QUOR_OK;
      while (r->count) {
        if (next ? r->current + 1 >= r->count : r->current == 0) return QUOR_ERR_OUT_OF_RANGE;
        r->current = next ? r->current + 1 : r->current - 1;
        rc = next ? MkvFileReaderNextSyncTime(Current(r), value)
                  : MkvFileReaderPrevSyncTime(Current(r), value);
        if (rc == QUOR_OK) return QUOR_OK;
      }
      return QUOR_ERR_OUT_OF_RANGE;
    }
    case VEK_QID_TITLE_DURATION: {
      // The sum of the files' durations, each in its own TimecodeScale.
      uint64_t sum = 0;
      for (uint32_t i = 0; i < r->count; ++i) {
        const uint64_t d = static_cast<uint64_t>(MkvFileReaderGetDurationTime(r->files[i].reader));
        sum = d > UINT64_MAX - sum ? UINT64_MAX : sum + d;
      }
      value->value.u64 = sum;
      return QUOR_OK;
    }
    default:
      return MkvFileReaderGetInfo(r->first, qid, value, index);
  }
}
