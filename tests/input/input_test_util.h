// Shared helpers of the stream input tests: a subscriber that records what a parser manager
// publishes, and a pump that drives a manager the way the muxer does (push, initialise or
// process, copy every published access unit out of the ring).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "input/input_records.h"
#include "input/manager/parser_manager.h"
#include "spl/base/spl_notify.h"

namespace vektest {

class Recorder : public SPL::BaseNotify {
 public:
  void OnNotify(SPL::StreamStateHelper* source) override {
    SPL::BaseEvent* e = source->GetEvent();
    if (auto* a = dynamic_cast<SPL::BaseEventParser<au_struct>*>(e)) {
      aus.push_back(*a->header);
    } else if (auto* i = dynamic_cast<SPL::BaseEventParser<init_struct>*>(e)) {
      inits.push_back(*i->header);
      init_after_aus.push_back(aus.size());
    } else {
      ++others;
    }
  }
  std::vector<au_struct> aus;
  std::vector<init_struct> inits;
  std::vector<size_t> init_after_aus;
  int others = 0;
};

inline vek_stream_settings_head Settings(int32_t stream_type = 0, uint32_t input_format = 0) {
  vek_stream_settings_head s{};
  s.stream_type = stream_type;
  s.input_format = input_format;
  return s;
}

inline vek_block_info Block(int32_t size) {
  vek_block_info b{};
  b.size = size;
  return b;
}

inline vek_block_info TimedBlock(int32_t size, int64_t pts, int64_t stop = 0) {
  vek_block_info b{};
  b.size = size;
  b.pts = pts;
  b.stop = stop;
  b.pts_valid = 1;
  return b;
}

struct PumpOptions {
  uint32_t hint = 0;
  std::vector<size_t> pieces = {4096};
  uint32_t ring_size = kRingSizeAudio;
  int32_t declared_type = 0;
  // The host's format record handed in with the settings (null: none).
  void* format = nullptr;
  uint32_t input_format = 0;
  // Called for each piece: fills the block's times (default: none).
  std::function<vek_block_info(size_t offset, size_t size)> block;
  // When set, the last `last_piece` bytes are pushed in one piece and the stream is ended
  // right away, without a ProcessInput call in between.
  size_t last_piece = 0;
  // Access units whose index is a multiple of this are dropped with ReleaseBytes instead
  // of being copied out (0: none).
  size_t drop_every = 0;
  // Called with the manager once the stream has ended and every unit was copied out.
  std::function<void(CParserManager&)> at_end;
};

struct PumpResult {
  Recorder rec;
  // Every access unit's payload as copied out of the ring, in order.
  std::vector<uint8_t> copied;
  uint32_t last_init_result = 0;
  bool stalled = false;
  bool last_piece_wrapped = false;
};

// Feeds `bytes` to a fresh manager in the given piece sizes (repeated), calling Initialize
// until the description arrives and ProcessInput afterwards, then EndOfStream; after every
// call the newly published access units are copied out with ReadAUData.
inline std::unique_ptr<PumpResult> Pump(const std::vector<uint8_t>& bytes, const PumpOptions& opt) {
  auto r = std::make_unique<PumpResult>();
  vek_stream_settings_head settings = Settings(opt.declared_type, opt.input_format);
  settings.format = opt.format;
  CParserManager m(opt.ring_size, kRingReserve, &r->rec, settings, kAUQueueCapacity);
  size_t read = 0;
  auto drain = [&] {
    for (; read < r->rec.aus.size(); ++read) {
      const au_struct& au = r->rec.aus[read];
      if (opt.drop_every && read % opt.drop_every == 0) {
        EXPECT_EQ(m.ReleaseBytes(au.size), au.size);
        continue;
      }
      std::vector<uint8_t> buf(au.size);
      if (m.ReadAUData(buf.data(), au.size, au.position) != 0) {
        ADD_FAILURE() << "ReadAUData failed for unit " << read;
        return;
      }
      r->copied.insert(r->copied.end(), buf.begin(), buf.end());
    }
  };
  size_t off = 0, i = 0;
  const size_t body = bytes.size() - std::min(opt.last_piece, bytes.size());
  while (off < body) {
    size_t n = std::min(opt.pieces[i++ % opt.pieces.size()], body - off);
    const int32_t free = m.GetFreeBytes();
    if (free <= 0) {
      r->stalled = true;
      break;
    }
    n = std::min(n, static_cast<size_t>(free));
    vek_block_info b = opt.block ? opt.block(off, n) : Block(static_cast<int32_t>(n));
    b.size = static_cast<int32_t>(n);
    if (m.PushInputData(&b, bytes.data() + off) != static_cast<int32_t>(n)) {
      ADD_FAILURE() << "push refused at " << off;
      return r;
    }
    off += n;
    if (r->rec.inits.empty()) {
      r->last_init_result = m.Initialize(opt.hint);
    } else {
      EXPECT_EQ(m.ProcessInput(0), 0u);
    }
    drain();
  }
  if (opt.last_piece && off < bytes.size()) {
    const size_t n = bytes.size() - off;
    RingBlock w;
    m.GetWriteBlock(&w);
    r->last_piece_wrapped = static_cast<size_t>(w.length) < n;
    vek_block_info b = Block(static_cast<int32_t>(n));
    EXPECT_EQ(m.PushInputData(&b, bytes.data() + off), static_cast<int32_t>(n));
  }
  EXPECT_EQ(m.EndOfStream(), 0u);
  drain();
  if (opt.at_end) opt.at_end(m);
  return r;
}

}  // namespace vektest
