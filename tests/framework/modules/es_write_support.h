// What the write-module tests share: a host output stream kept in memory, and the muxer's
// calls through layer 2's queued write path for one audio title.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/l2_api.h"

namespace estest {

// One frame of a file: where it starts and how long it is.
struct FrameSpan {
  size_t offset;
  size_t size;
};

// A host output stream kept in memory, with the position messages the framework sends.
struct HostStream {
  bufstream_tt bs{};
  std::vector<uint8_t> data;
  uint64_t pos = 0;
  uint32_t maxTake = UINT32_MAX;

  HostStream() {
    bs.copy_bytes = [](bufstream_tt* b, uint8_t* p, uint32_t n) -> uint32_t {
      HostStream* h = static_cast<HostStream*>(b->user_data);
      const uint32_t take = n < h->maxTake ? n : h->maxTake;
      if (take == 0) return 0;
      if (h->pos + take > h->data.size()) h->data.resize(h->pos + take);
      std::memcpy(h->data.data() + h->pos, p, take);
      h->pos += take;
      return take;
    };
    bs.aux_info = [](bufstream_tt* b, uint32_t origin, uint32_t id, void* ptr,
                     uint32_t size) -> uint32_t {
      HostStream* h = static_cast<HostStream*>(b->user_data);
      if (size != 8 || ptr == nullptr) return AUXINFO_FAILED;
      auto* v = static_cast<uint64_t*>(ptr);
      if (id == AUXINFO_STREAM_TELL) {
        *v = h->pos;
      } else if (id == AUXINFO_STREAM_SEEK) {
        const uint64_t base = origin == 0 ? 0 : origin == 1 ? h->pos : h->data.size();
        h->pos = base + *v;
        *v = h->pos;
      }
      return 0;
    };
    bs.user_data = this;
  }
};

// The muxer's calls for one audio title of the given frames of bytes, ending with the
// container closed.
inline void MuxAudioThroughLayer2(L2Container* h, const std::vector<uint8_t>& bytes,
                                  const std::vector<FrameSpan>& frames, L1AudioFormat* format,
                                  int64_t frameDuration) {
  ASSERT_EQ(L2AddTitle(h), 0);
  ASSERT_EQ(L2AddStream(h, L1_BLOCK_AUDIO, format), 0);
  ASSERT_EQ(L2InitContainer(h), 0);
  ASSERT_EQ(L2InitTitle(h), 0);
  size_t next = 0;
  std::vector<uint8_t> frame;
  for (int steps = 0; steps < 1000000; ++steps) {
    int kind = 0;
    int number = -1;
    const QuorError pick = L2GetNextStream(h, &kind, &number);
    ASSERT_GE(pick, 0);
    if (pick == 0) {
      ASSERT_EQ(kind, L1_BLOCK_AUDIO);
      ASSERT_EQ(number, 0);
      if (next < frames.size()) {
        // The block is a copy the caller reuses, as the muxer's is.
        frame.assign(bytes.begin() + frames[next].offset,
                     bytes.begin() + frames[next].offset + frames[next].size);
        L1Block block;
        std::memset(&block, 0, sizeof(block));
        block.data = frame.data();
        block.size = static_cast<uint32_t>(frame.size());
        block.bufferSize = block.size;
        block.time = static_cast<int64_t>(next) * frameDuration;
        block.duration = frameDuration;
        block.flags = L1_BLOCK_FLAG_KEYFRAME;
        const QuorError q = L2WriteNextBlock(h, kind, number, &block);
        ASSERT_TRUE(q == 0 || q == 1) << q;
        ++next;
      } else {
        ASSERT_EQ(L2EndStream(h, kind, number), 0);
      }
    }
    const QuorError w = L2WriteQueuedBlock(h);
    if (w == QUOR_ERR_EOF) break;
    ASSERT_EQ(w, 0);
  }
  EXPECT_EQ(next, frames.size());
  ASSERT_EQ(L2FinishTitle(h), 0);
  ASSERT_EQ(L2CloseContainer(h), 0);
}

}  // namespace estest
