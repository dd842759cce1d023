// The memory input stream over arbitrary bytes, driven by a script taken from the input's
// first bytes: seeks with every origin and reads of any size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/query_ids.h"
#include "framework/quor_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t scriptLen = data[0] % 64 < size ? data[0] % 64 : size - 1;
  const uint8_t* script = data + 1;
  std::vector<uint8_t> body(data + 1 + scriptLen, data + size);
  QuorStream* s = nullptr;
  if (QuorInputStreamCreate(&s, QUOR_STREAM_MEMORY, nullptr, 0, 0) != 0) return 0;
  QuorInputStreamOpen(s, "mem");
  L1QueryValue v{};
  v.value.ptr = body.data();
  QuorStreamSetInfo(s, VEK_QID_STREAM_SET_BUFFER_MEM, v);
  v.value.u64 = body.size();
  QuorStreamSetInfo(s, VEK_QID_STREAM_SET_BUFFER_MEM_SIZE, v);
  // The data size may claim more than the buffer holds.
  v.value.u64 = body.size() + (script[0] & 0x80 ? script[0] : 0);
  QuorStreamSetInfo(s, VEK_QID_STREAM_SET_FILESIZE, v);
  std::vector<uint8_t> out(512);
  for (size_t i = 0; i + 1 < scriptLen; i += 2) {
    const uint8_t op = script[i], arg = script[i + 1];
    uint64_t pos = 0;
    uint32_t count = 0;
    switch (op % 4) {
      case 0:
        QuorInputStreamSeek(s, static_cast<int8_t>(arg) * 7, op / 4 % 4, &pos);
        break;
      case 1:
        if (QuorInputStreamRead(s, out.data(), arg * 2u, &count) == 0 && count > arg * 2u)
          __builtin_trap();
        break;
      case 2:
        QuorInputStreamTell(s, &pos);
        break;
      default: {
        L1QueryValue q{};
        QuorStreamGetInfo(s, VEK_QID_GET_FILE_SIZE, &q);
        QuorStreamGetInfo(s, VEK_QID_BYTES_AVAILABLE_AHEAD, &q);
      }
    }
  }
  QuorInputStreamClose(s);
  QuorInputStreamFree(s);
  return 0;
}
