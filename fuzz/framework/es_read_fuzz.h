// The elementary-stream read modules over arbitrary file bytes: the bytes become a file, the
// module opens it, selects the title, answers its queries, reads every block (into a buffer
// that is sometimes too small), seeks and reads on. Any crash, overread, hang or unbounded
// growth is a finding.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/l1_module.h"
#include "framework/query_ids.h"

inline int FuzzReadModule(const L1ModuleDescriptor& module, int blockType, const char* ext,
                          const uint8_t* data, size_t size) {
  static const std::string path =
      "/tmp/vek-fuzz-" + std::to_string(getpid()) + std::string(ext);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size != 0) std::fwrite(data, 1, size, f);
  std::fclose(f);

  const L1ModuleFunctions& m = *module.entry.functions;
  L1Handle h = nullptr;
  if (m.OpenContainer(&h, path.c_str(), nullptr) != 0) return 0;
  m.SetTitle(h, 0);
  m.SetTitleActiveStream(h, blockType, 0, 1);
  std::vector<uint8_t> format(1024);
  for (uint32_t qid : {VEK_QID_AUD_STREAM_FORMAT, VEK_QID_VID_STREAM_FORMAT,
                       VEK_QID_VIDEO_CODEC_PRIVATE_DATA}) {
    L1QueryValue v{0, static_cast<uint32_t>(format.size()), {format.data()}};
    m.GetInfo(h, qid, &v, 0);
  }
  // An exact-size buffer for each block, so that a write past the frame is caught. A block
  // can be longer than the file: the H.264 module writes a 4-byte length for each NAL unit,
  // where the file may have a 3-byte start code. A buffer too small for every block would
  // have each read parse a whole access unit and give up, once per byte of the file.
  std::vector<uint8_t> buffer(2 * size + 64);
  const size_t limit = size + 16;  // every block takes at least one byte of the file
  for (int round = 0; round < 2; ++round) {
    for (size_t n = 0; n <= limit; ++n) {
      L1Block block{};
      std::vector<uint8_t> exact(n % 7 == 3 ? 16 : buffer.size());
      block.data = exact.data();
      block.bufferSize = static_cast<uint32_t>(exact.size());
      int type = 0;
      int stream = 0;
      const QuorError r = m.ReadNextBlock(h, &type, &stream, &block);
      if (r == QUOR_ERR_BUFFER_SIZE) continue;
      if (r != 0) break;
      if (block.size > block.bufferSize) __builtin_trap();
    }
    int64_t t = round == 0 ? (size > 0 ? data[0] : 0) * 1000000 : 0;
    m.SetPosition(h, blockType, 0, &t);
  }
  m.CloseContainer(h);
  return 0;
}
