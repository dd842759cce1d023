#include "tests/tools/l2dump.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "framework/l2_api.h"

namespace l2dump {

bool IsEndOfStream(int32_t status) {
  return status == QUOR_ERR_EOF || status == QUOR_WARN_END_OF_STREAM ||
         status == QUOR_ERR_OUT_OF_RANGE;
}

size_t FormatLine(const BlockView& b, char* out) {
  static const char* const kTypes[] = {"none", "audio", "video", "subtitle", "menu", "side"};
  char number[16];
  const char* type = kTypes[0];
  if (b.type >= 0 && b.type <= 5) {
    type = kTypes[b.type];
  } else {
    std::snprintf(number, sizeof number, "%d", b.type);
    type = number;
  }
  const int n = std::snprintf(out, kLineMax, "%s %d %" PRId64 " %" PRId64 " %u %s", type, b.stream,
                              b.time, b.duration, static_cast<unsigned>(b.size),
                              (b.flags & L1_BLOCK_FLAG_KEYFRAME) ? "key" : "-");
  return n < 0 ? 0 : std::min(static_cast<size_t>(n), kLineMax - 1);
}

std::string Line(const Block& b) {
  BlockView v;
  v.type = b.type;
  v.stream = b.stream;
  v.time = b.time;
  v.duration = b.duration;
  v.flags = b.flags;
  v.size = b.size;
  char buf[kLineMax];
  const size_t n = FormatLine(v, buf);
  return std::string(buf, n);
}

Result Each(const std::string& path, const std::function<void(const BlockView&)>& each,
            size_t maxBlocks) {
  Result r;
  L2Init(nullptr);
  L2Container* h = nullptr;
  r.open = L2OpenContainer(&h, path.c_str(), nullptr);
  if (r.open < 0 || h == nullptr) {
    r.error = true;
    return r;
  }
  r.title = L2SetTitleDirect(h, 0);
  // A refused title makes the dump a failure, never an empty success; the blocks the module
  // still gives are read all the same.
  const bool titleRefused = r.title < 0;
  for (int type = L1_BLOCK_AUDIO; type <= L1_BLOCK_SUBTITLE; ++type) {
    for (int n = 0; n < 32; ++n) {
      if (L2SetTitleActiveStream(h, type, n, 1) != QUOR_OK) break;
    }
  }
  // One buffer for every block, grown only when a block needs more; never filled by hand.
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[1u << 20]);
  uint32_t capacity = 1u << 20;
  for (size_t count = 0; count < maxBlocks;) {
    L1Block block;
    std::memset(&block, 0, sizeof block);
    block.data = buffer.get();
    block.bufferSize = capacity;
    int type = 0;
    int stream = -1;
    const QuorError s = L2ReadNextBlock(h, &type, &stream, &block, 0);
    // The SRT read module answers a buffer too small for its cue with 0xC0000009 and keeps
    // the cue for the next read.
    const bool tooSmall =
        s == QUOR_ERR_BUFFER_SIZE || (s == QuorErrorFromBits(0xC0000009u) && type == L1_BLOCK_SUBTITLE);
    if (tooSmall && capacity < (1u << 28)) {
      capacity *= 2;  // the block comes again with the larger buffer
      buffer.reset(new uint8_t[capacity]);
      continue;
    }
    if (s != QUOR_OK) {
      r.end = s;
      r.error = !IsEndOfStream(s);
      break;
    }
    BlockView v;
    v.type = type;
    v.stream = stream;
    v.time = block.time;
    v.duration = block.duration;
    v.flags = block.flags;
    v.size = block.size;
    v.data = block.data;
    each(v);
    ++count;
  }
  r.error = r.error || titleRefused;
  L2CloseContainerDirect(h);
  return r;
}

Result Dump(const std::string& path, bool keepData, size_t maxBlocks) {
  std::vector<Block> blocks;
  Result r = Each(
      path,
      [&](const BlockView& v) {
        Block b;
        b.type = v.type;
        b.stream = v.stream;
        b.time = v.time;
        b.duration = v.duration;
        b.flags = v.flags;
        b.size = v.size;
        if (keepData) b.data.assign(v.data, v.data + v.size);
        blocks.push_back(std::move(b));
      },
      maxBlocks);
  r.blocks = std::move(blocks);
  return r;
}

}  // namespace l2dump
