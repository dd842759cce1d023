#include "tests/tools/l2dump.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "framework/l2_api.h"

namespace l2dump {

bool IsEndOfStream(int32_t status) {
  return status == QUOR_ERR_EOF || status == QUOR_WARN_END_OF_STREAM ||
         status == QUOR_ERR_OUT_OF_RANGE;
}

std::string Line(const Block& b) {
  static const char* const kTypes[] = {"none", "audio", "video", "subtitle", "menu", "side"};
  char buf[160];
  const std::string type =
      b.type >= 0 && b.type <= 5 ? kTypes[b.type] : std::to_string(b.type);
  std::snprintf(buf, sizeof buf, "%s %d %" PRId64 " %" PRId64 " %zu %s", type.c_str(), b.stream,
                b.time, b.duration, b.data.size(), (b.flags & L1_BLOCK_FLAG_KEYFRAME) ? "key" : "-");
  return buf;
}

Result Dump(const std::string& path, bool keepData, size_t maxBlocks) {
  Result r;
  L2Init(nullptr);
  L2Container* h = nullptr;
  r.open = L2OpenContainer(&h, path.c_str(), nullptr);
  if (r.open < 0 || h == nullptr) {
    r.error = true;
    return r;
  }
  r.title = L2SetTitleDirect(h, 0);
  r.error = r.title < 0;  // a refused title is a failure, never an empty success
  for (int type = L1_BLOCK_AUDIO; type <= L1_BLOCK_SUBTITLE; ++type) {
    for (int n = 0; n < 32; ++n) {
      if (L2SetTitleActiveStream(h, type, n, 1) != QUOR_OK) break;
    }
  }
  std::vector<uint8_t> buffer(1u << 20);
  while (!r.error && r.blocks.size() < maxBlocks) {
    L1Block block;
    std::memset(&block, 0, sizeof block);
    block.data = buffer.data();
    block.bufferSize = static_cast<uint32_t>(buffer.size());
    int type = 0;
    int stream = -1;
    const QuorError s = L2ReadNextBlock(h, &type, &stream, &block, 0);
    // The SRT read module answers a buffer too small for its cue with 0xC0000009 and keeps
    // the cue for the next read.
    const bool tooSmall =
        s == QUOR_ERR_BUFFER_SIZE || (s == QuorErrorFromBits(0xC0000009u) && type == L1_BLOCK_SUBTITLE);
    if (tooSmall && buffer.size() < (1u << 28)) {
      buffer.resize(buffer.size() * 2);  // the block comes again with the larger buffer
      continue;
    }
    if (s != QUOR_OK) {
      r.end = s;
      r.error = !IsEndOfStream(s);
      break;
    }
    Block b;
    b.type = type;
    b.stream = stream;
    b.time = block.time;
    b.duration = block.duration;
    b.flags = block.flags;
    if (keepData) {
      b.data.assign(block.data, block.data + block.size);
    } else {
      b.data.resize(block.size);
    }
    r.blocks.push_back(std::move(b));
  }
  L2CloseContainerDirect(h);
  return r;
}

}  // namespace l2dump
