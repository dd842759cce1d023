// Input: a header of 6 bytes (module, index type, RIFF limit in KiB, AVIX step in KiB,
// standard-index capacity, super-index capacity), then records of {kind byte, 16-bit size,
// flags byte, side-data size byte}. Kinds pick video, one of two audio streams or a subtitle
// stream (or a kind no stream has); the title is finished at the end and the output walked.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "avi/avi1_write_module.h"
#include "avi/avi2_write_module.h"
#include "framework/query_ids.h"

namespace {

// An in-memory output file. Copy and Aux get back to it through the stream's user_data, and it
// keeps position apart from the length of bytes so that earlier output can be overwritten.
struct Memory {
  bufstream_tt bs{};
  std::vector<uint8_t> bytes;
  uint64_t position = 0;
};

// Writes at the current position, over old bytes or past the end, growing the vector first. Beyond
// 16 MiB it returns 0 and changes nothing.
uint32_t Copy(bufstream_tt* bs, uint8_t* p, uint32_t n) {
  Memory* m = static_cast<Memory*>(bs->user_data);
  if (m->position + n > (16u << 20)) return 0;  // a full disk
  if (m->position + n > m->bytes.size()) m->bytes.resize(m->position + n);
  std::memcpy(m->bytes.data() + m->position, p, n);
  m->position += n;
  return n;
}

// Seeks from the start (origin 0), the position (1) or the end (any other value): with 100 bytes
// held, origin 2 and -20 give 80. The new absolute position goes back through data. A target
// outside the bytes is refused, so position never passes the end and Copy leaves no gap.
uint32_t Aux(bufstream_tt* bs, uint32_t origin, uint32_t id, void* data, uint32_t size) {
  Memory* m = static_cast<Memory*>(bs->user_data);
  if (id != AUXINFO_STREAM_SEEK || size != 8 || !data) return 0;
  int64_t v = 0;
  std::memcpy(&v, data, 8);
  const int64_t base = origin == 0   ? 0
                       : origin == 1 ? static_cast<int64_t>(m->position)
                                     : static_cast<int64_t>(m->bytes.size());
  if (base + v < 0 || base + v > static_cast<int64_t>(m->bytes.size())) return 0xFFFFFFFFu;
  m->position = static_cast<uint64_t>(base + v);
  v = static_cast<int64_t>(m->position);
  std::memcpy(data, &v, 8);
  return 0;
}

// Does no bounds check: the caller must make sure that p + 4 is within b.
uint32_t Le32(const std::vector<uint8_t>& b, uint64_t p) {
  return uint32_t{b[p]} | uint32_t{b[p + 1]} << 8 | uint32_t{b[p + 2]} << 16 |
         uint32_t{b[p + 3]} << 24;
}

void Set(const L1ModuleFunctions& f, L1Handle h, uint32_t qid, uint32_t n) {
  L1QueryValue v{};
  v.value.u32 = n;
  f.SetInfo(h, qid, &v, 0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const bool two = data[0] & 1;
  const L1ModuleFunctions& f = *(two ? Avi2WriteModule : Avi1WriteModule).entry.functions;
  Memory m;
  m.bs.copy_bytes = Copy;
  m.bs.aux_info = Aux;
  m.bs.user_data = &m;
  L1Handle h = nullptr;
  if (f.CreateContainerOnStream(&h, &m.bs, nullptr) != QUOR_OK) return 0;
  if (two) {
    Set(f, h, VEK_QID_SET_INDX_TYPE, data[1] % 6);
    // Adding 1 keeps the limit above zero: byte 0 gives 1024, byte 255 gives 262144.
    Set(f, h, VEK_QID_SET_AVI_RIFF_SIZE, (data[2] + 1u) * 1024);
    Set(f, h, VEK_QID_SET_AVIX_STEP_SIZE, (data[3] + 1u) * 1024);
    Set(f, h, VEK_QID_SET_STD_INDEX_NUM_ENTRIES, data[4] % 64);
    Set(f, h, VEK_QID_SET_SUPER_INDEX_NUM_ENTRIES, data[5] % 8);
  }
  f.AddTitle(h, nullptr);
  L1VideoFormat v{};
  v.recordType = L1_VIDEO_FORMAT_TYPE;
  v.rate = 25;
  v.scale = 1;
  v.compressionFourCC = FOURCC_KW50;
  L1AudioFormat a{};
  a.recordType = L1_AUDIO_FORMAT_TYPE;
  a.sampleRate = 48000;
  a.blockAlign = data[1] & 0x80 ? 1152 : 1536;
  a.avgBytesPerSec = 24000;
  L1SubtitleFormat s{};
  s.recordType = L1_SUBTITLE_FORMAT_TYPE;
  f.AddStream(h, L1_BLOCK_VIDEO, &v, nullptr);
  f.AddStream(h, L1_BLOCK_AUDIO, &a, nullptr);
  f.AddStream(h, L1_BLOCK_AUDIO, &a, nullptr);
  f.AddStream(h, L1_BLOCK_SUBTITLE, &s, nullptr);
  // Longer than the largest 16-bit block size, 65535, so b.size never runs past it.
  std::vector<uint8_t> payload(65536 + 256, 0xA5);
  bool failed = false;
  for (size_t p = 6; p + 5 <= size && !failed; p += 5) {
    // Pairs of block type and stream number; the last three match none of the streams added above.
    static const int kinds[][2] = {{2, 0}, {1, 0}, {1, 1}, {3, 0}, {1, 2}, {4, 0}, {5, 0}};
    const int* k = kinds[data[p] % 7];
    L1Block b{};
    b.data = payload.data();
    b.size = uint32_t{data[p + 1]} | uint32_t{data[p + 2]} << 8;
    b.flags = data[p + 3];
    b.sideSize = data[p + 4] & 0x0F;
    b.sideData = b.sideSize ? payload.data() : nullptr;
    const QuorError e = f.WriteNextBlock(h, k[0], k[1], &b);
    // Other errors only refuse the block, and the next record is still tried.
    failed = e == QUOR_ERR_WRITE || e == QUOR_ERR_CODE_RANGE;
  }
  // Finished and closed even after a failed write, but only a fully successful run has its output
  // checked.
  const QuorError finished = f.FinishTitle(h);
  f.CloseContainer(h);
  if (failed || finished != QUOR_OK) return 0;
  // The top-level lists cover the output exactly.
  uint64_t at = 0;
  while (at + 8 <= m.bytes.size()) at += 8 + uint64_t{Le32(m.bytes, at + 4)};
  if (at != m.bytes.size()) std::abort();
  return 0;
}
