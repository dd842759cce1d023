// The block reads both AVI reader targets make: up to `limit` blocks in file order or stream by
// stream (streams 1..streams in turn), into fixed buffers, until a status other than success
// or a short buffer ends them (stream by stream, the first `graceReads` reads go on past one).
#pragma once

#include <cstdint>
#include <vector>

#include "avi/avi_read_module.h"

namespace vekfuzz {

inline void AviReadBlocks(L1Handle h, bool byStream, int limit, int streams, int graceReads) {
  const L1ModuleFunctions& f = *AviReadModule.entry.functions;
  std::vector<uint8_t> data(1 << 16), side(16);
  for (int i = 0; i < limit; ++i) {
    L1Block b{};
    b.data = data.data();
    b.bufferSize = static_cast<uint32_t>(data.size());
    b.sideData = side.data();
    b.sideBufferSize = static_cast<uint32_t>(side.size());
    int type = 0, stream = 0;
    const QuorError rc = byStream ? f.ReadNextBlockByStream(h, 1 + i % streams, 0, &b)
                                  : f.ReadNextBlock(h, &type, &stream, &b);
    if (rc != QUOR_OK && rc != QuorErrorFromBits(0xC000000Au) && (!byStream || i > graceReads))
      break;
  }
}

}  // namespace vekfuzz
