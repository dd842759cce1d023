// Arbitrary bytes as up to three Matroska files of one directory, read through layer 2 as
// l2dump reads them: the input is cut at each "VEKLINK!" into the files a.mkv, b.mkv and
// c.mkv (so that a chain of linked Segments can form), a.mkv is opened with L2OpenContainer
// (the probe and the read module), title 0 is selected, every stream is enabled and blocks
// are read until the title ends, with the buffer grown as l2dump grows it; then a few seeks
// and sync-time queries. It must answer with statuses, never crash, overread, loop or
// allocate beyond what the input holds.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/l2_api.h"
#include "framework/query_ids.h"

namespace {

const char* const kNames[3] = {"/a.mkv", "/b.mkv", "/c.mkv"};

// A directory of the process's own, removed with its files when the process ends.
char g_dir[] = "/tmp/vek-fuzz-l2-XXXXXX";

void RemoveDirectory() {
  for (const char* n : kNames) unlink((std::string(g_dir) + n).c_str());
  rmdir(g_dir);
}

const char* Directory() {
  static const bool made = [] {
    if (!mkdtemp(g_dir)) return false;
    std::atexit(RemoveDirectory);
    return true;
  }();
  return made ? g_dir : "/tmp";
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

void ReadAll(L2Container* h) {
  std::vector<uint8_t> buffer(1 << 16);
  for (int i = 0; i < 20000; ++i) {
    L1Block b{};
    b.data = buffer.data();
    b.bufferSize = static_cast<uint32_t>(buffer.size());
    int type = 0, stream = -1;
    const QuorError rc = L2ReadNextBlock(h, &type, &stream, &b, 0);
    if (rc == QUOR_ERR_BUFFER_SIZE && buffer.size() < (16u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != QUOR_OK) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char kCut[] = "VEKLINK!";
  const std::string dir = Directory();
  size_t start = 0;
  for (int part = 0; part < 3; ++part) {
    const std::string path = dir + kNames[part];
    if (start > size) {
      unlink(path.c_str());
      continue;
    }
    size_t end = size;
    if (part < 2) {
      for (size_t i = start; i + 8 <= size; ++i)
        if (std::memcmp(data + i, kCut, 8) == 0) {
          end = i;
          break;
        }
    }
    WriteFile(path, data + start, end - start);
    start = end == size ? size + 1 : end + 8;
  }
  if (L2Init(nullptr) != QUOR_OK) return 0;
  L2Container* h = nullptr;
  const std::string first = dir + kNames[0];
  if (L2OpenContainer(&h, first.c_str(), nullptr) != QUOR_OK || !h) {
    if (h) L2CloseContainerDirect(h);
    return 0;
  }
  if (L2SetTitleDirect(h, 0) == QUOR_OK) {
    for (int type = L1_BLOCK_AUDIO; type <= L1_BLOCK_SUBTITLE; ++type)
      for (int n = 0; n < 8; ++n)
        if (L2SetTitleActiveStream(h, type, n, 1) != QUOR_OK) break;
    ReadAll(h);
    for (int64_t target : {int64_t{0}, int64_t{12345678}, int64_t{-5}, INT64_MAX}) {
      int64_t t = target;
      L2SetPosition(h, L1_BLOCK_VIDEO, 0, &t);
      L1QueryValue v{};
      v.value.i64 = target;
      L2GetInfo(h, VEK_QID_TITLEMEDIA_PREV_SYNC_TIME, &v, 0);
      v.value.i64 = target;
      L2GetInfo(h, VEK_QID_TITLEMEDIA_NEXT_SYNC_TIME, &v, 0);
      L1QueryValue d{};
      L2GetInfo(h, VEK_QID_TITLE_DURATION, &d, 0);
    }
    ReadAll(h);
  }
  L2CloseContainerDirect(h);
  return 0;
}
