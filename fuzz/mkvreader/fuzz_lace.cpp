// Arbitrary bytes as one block payload through the lace and content decoding: the first byte
// picks the flag byte's lacing, the lace mode and the content decoding; the rest is the
// payload. Every frame of the lace is read; nothing may overread the payload or the block
// buffer, or inflate without bound.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/query_ids.h"
#include "framework/quor_stream.h"
#include "matroska/reader/mkv_lace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t pick = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  QuorStream* s = nullptr;
  if (QuorInputStreamCreate(&s, QUOR_STREAM_MEMORY, nullptr, 0, 0) != QUOR_OK) return 0;
  QuorInputStreamOpen(s, "mem");
  L1QueryValue p{};
  p.value.ptr = bytes.data();
  QuorStreamSetInfo(s, VEK_QID_STREAM_SET_BUFFER_MEM, p);
  L1QueryValue n{};
  n.value.u64 = bytes.size();
  QuorStreamSetInfo(s, VEK_QID_STREAM_SET_BUFFER_MEM_SIZE, n);
  QuorStreamSetInfo(s, VEK_QID_STREAM_SET_FILESIZE, n);
  MkvLaceState* st = nullptr;
  if (MkvLaceStateCreate(&st, s, nullptr) == QUOR_OK) {
    st->mode = (pick & 0x08) ? MKV_LACE_WHOLE_BLOCK : MKV_LACE_SPLIT;
    static const uint8_t header[3] = {0x0B, 0x77, 0x00};
    MkvSetContentDecoding(st, (pick >> 4) % 5, header, (pick >> 7) ? 3 : 2);
    std::vector<uint8_t> buffer(1 << 15);
    L1Block b{};
    b.data = buffer.data();
    b.bufferSize = static_cast<uint32_t>(buffer.size());
    b.duration = 1000;
    const uint32_t appendOffset = (pick & 1) ? 7 : 0;
    uint32_t more = 0;
    if (MkvParseBlockLacing(st, pick & 0x06, bytes.size(), &b, appendOffset, &more) == QUOR_OK) {
      for (int i = 0; i < 300 && more; ++i) {
        uint64_t behind = 0;
        if (MkvLaceStateReadNextFrame(st, &b, appendOffset, &behind, &more) < 0) break;
        MkvLaceStateFrameTime(st, &b, appendOffset);
      }
    }
    uint64_t rest = 0;
    MkvLaceStateSkipRest(st, &rest);
    MkvLaceStateFree(st);
  }
  QuorInputStreamClose(s);
  QuorInputStreamFree(s);
  return 0;
}
