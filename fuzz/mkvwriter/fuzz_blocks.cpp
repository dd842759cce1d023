// Input: a header of 4 bytes (audio format, frames per block, lacing mode, flags) and then
// records of {kind byte, 16-bit time step, 16-bit size, payload}. Each record becomes one block
// of a title with a video, an audio and a subtitle track; the title is finished at the end.
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/query_ids.h"
#include "matroska/writer/mkv_writer.h"

namespace {

// The writer's output file. bs.user_data points back at this struct so that the callbacks can find
// it, which means it must not move while the writer is open.
struct Memory {
  bufstream_tt bs{};
  std::vector<uint8_t> bytes;
  uint64_t position = 0;
};

// Writes at position, overwriting first and growing as needed: with 100 bytes held and position
// 90, n = 20 replaces 10 bytes and appends 10.
uint32_t Copy(bufstream_tt* bs, uint8_t* p, uint32_t n) {
  Memory* m = static_cast<Memory*>(bs->user_data);
  // Past 64 MiB nothing is stored and position stays put; the 0 returned tells the writer that no
  // byte was taken.
  if (m->position + n > (64u << 20)) return 0;  // a full disk
  if (m->position + n > m->bytes.size()) m->bytes.resize(m->position + n);
  std::memcpy(m->bytes.data() + m->position, p, n);
  m->position += n;
  return n;
}

// Answers tell and seek through one signed 64-bit value, read from data and written back to it.
// Other ids return 0 and leave data untouched.
uint32_t Aux(bufstream_tt* bs, uint32_t origin, uint32_t id, void* data, uint32_t size) {
  Memory* m = static_cast<Memory*>(bs->user_data);
  if (size != 8 || !data) return AUXINFO_FAILED;
  int64_t v = 0;
  std::memcpy(&v, data, 8);
  if (id == AUXINFO_STREAM_TELL) {
    v = static_cast<int64_t>(m->position);
  } else if (id == AUXINFO_STREAM_SEEK) {
    // Any origin other than 0 or 1 counts from the end.
    const int64_t base = origin == 0   ? 0
                         : origin == 1 ? static_cast<int64_t>(m->position)
                                       : static_cast<int64_t>(m->bytes.size());
    // Keeps position within the bytes held, so a later Copy() can't leave a gap. With 100 bytes,
    // -10 from the end gives 90, while +1 fails.
    if (base + v < 0 || base + v > static_cast<int64_t>(m->bytes.size())) return AUXINFO_FAILED;
    m->position = static_cast<uint64_t>(base + v);
    v = static_cast<int64_t>(m->position);
  } else {
    return 0;
  }
  std::memcpy(data, &v, 8);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static const uint16_t kTags[4] = {WAVE_FORMAT_TAG_AC3, WAVE_FORMAT_TAG_MPEGLAYER3,
                                    WAVE_FORMAT_TAG_MPEG, WAVE_FORMAT_TAG_AAC};
  Memory m;
  m.bs.copy_bytes = Copy;
  m.bs.aux_info = Aux;
  m.bs.user_data = &m;
  MkvWriter* w = nullptr;
  if (MkvWriterCreateOnStream(&w, &m.bs, nullptr) != QUOR_OK) return 0;
  MkvWriterSeedForTesting(w, 1);
  int titles = 0;
  MkvWriterAddTitle(w, &titles);
  MkvWriterSetTitle(w, 0);
  L1VideoFormat v{};
  v.rate = 25;
  v.scale = 1;
  v.width = 64;
  v.height = 64;
  v.compressionFourCC = FOURCC_AVC1;
  L1AudioFormat a{};
  a.formatTag = kTags[data[0] & 3];
  a.channels = 2;
  a.sampleRate = 48000;
  a.blockAlign = a.formatTag == WAVE_FORMAT_TAG_AC3 ? 1536 : 1;
  L1SubtitleFormat s{};
  std::memcpy(&s.compressionFourCC, "UTF8", 4);
  const bool withVideo = (data[3] & 1) != 0;
  if (withVideo) MkvWriterAddStream(w, L1_BLOCK_VIDEO, &v);
  MkvWriterAddStream(w, L1_BLOCK_AUDIO, &a);
  if (data[3] & 2) MkvWriterAddStream(w, L1_BLOCK_SUBTITLE, &s);
  // The mode is reduced to 0 to 5, but the frame count is passed on as any value from 0 to 255.
  MkvLaceInfo lace{static_cast<uint32_t>(data[2] % 6), data[1]};
  L1QueryValue q{VEK_QID_TYPE_RECORD, sizeof(lace), {}};
  q.value.ptr = &lace;
  MkvWriterSetInfo(w, VEK_QID_LACEINFO, &q, 0, nullptr);
  size_t at = 4;
  int64_t time = 0;
  while (at + 5 <= size) {
    const uint8_t kind = data[at];
    // Big-endian and signed, so time can run backwards: FF FE is -2 and takes 2000 off the time.
    const int64_t step = static_cast<int16_t>((data[at + 1] << 8) | data[at + 2]);
    const uint32_t n = (uint32_t{data[at + 3]} << 8) | data[at + 4];
    at += 5;
    // A size larger than what is left is cut to the rest of the input, so the last record may be
    // short.
    const uint32_t len = static_cast<uint32_t>(n <= size - at ? n : size - at);
    std::vector<uint8_t> payload(data + at, data + at + len);
    at += len;
    time += step * 1000;
    L1Block b{};
    b.data = payload.empty() ? nullptr : payload.data();
    b.size = len;
    b.time = time;
    // Bit 4 of kind serves twice, as the lowest duration bit and as the flag. Kind 0x35 gives
    // duration 300000, flag 0x10, type 2 and stream 1.
    b.duration = (kind >> 4) * 100000;
    b.flags = kind & 0x10;
    // The low two bits wrap, so 3 gives type 1 like 0. The type and stream are not checked against
    // the streams added above, and a refused block does not stop the loop.
    MkvWriterWriteNextBlock(w, 1 + (kind & 3) % 3, (kind >> 2) & 1, &b);
  }
  MkvWriterFinishTitle(w);
  MkvWriterClose(w);
  return 0;
}
