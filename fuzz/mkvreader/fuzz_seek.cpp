// Arbitrary bytes as a Matroska file through the seek paths of the segment file reader: the
// first bytes of the input choose the index wanted (AdvancedIndex or Cues), the seek targets
// and the sync-time queries; after each seek a few blocks are read. Cues, index points and
// Clusters may say anything: every seek must answer with a status, never crash, overread,
// loop or allocate beyond what the input holds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/mkvreader/memory_reader.h"
#include "matroska/reader/mkv_file_reader.h"

namespace {

void ReadSome(MkvFileReader* r, std::vector<uint8_t>* buffer, bool byStream) {
  for (int i = 0; i < 8; ++i) {
    L1Block b{};
    b.data = buffer->data();
    b.bufferSize = static_cast<uint32_t>(buffer->size());
    int type = 0, stream = 0;
    const QuorError rc = byStream ? MkvFileReaderReadNextBlockByStream(r, 2, 0, &b)
                                  : MkvFileReaderReadNextBlock(r, &type, &stream, &b);
    if (rc != QUOR_OK) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kControl = 33;  // one flag byte and four 64-bit targets
  if (size <= kControl) return 0;
  const uint8_t flags = data[0];
  int64_t targets[4];
  std::memcpy(targets, data + 1, sizeof targets);
  std::vector<uint8_t> bytes(data + kControl, data + size);
  MkvFileReader r{};
  if (OpenMemoryReader(&r, &bytes)) {
    L1QueryValue advanced{};
    advanced.value.u8 = flags & 1;
    MkvFileReaderSetInfo(&r, VEK_QID_USE_HIERARCHICAL_INDEX, &advanced, 0);
    if (MkvFileReaderSelectTitle(&r, 0) == QUOR_OK) {
      for (int type = 1; type <= 3; ++type) MkvFileReaderSetStreamActive(&r, type, 0, 1);
      if (flags & 2) MkvFileReaderSetInfo(&r, VEK_QID_PLAYLISTS_SET_PLAYLIST_IDX, &advanced, 0);
      std::vector<uint8_t> buffer(1 << 16);
      for (int i = 0; i < 4; ++i) {
        // Times within a day, so that a few seeds reach real cue times.
        int64_t t = (flags & 4) ? targets[i] : (targets[i] & 0x7FFFFFFF) % 864000000000;
        MkvFileReaderSetPosition(&r, (flags & 8) ? 1 : 2, 0, &t);
        ReadSome(&r, &buffer, (flags >> 4) & 1);
        L1QueryValue v{};
        v.value.i64 = t;
        if (flags & 0x20)
          MkvFileReaderPrevSyncTime(&r, &v);
        else
          MkvFileReaderNextSyncTime(&r, &v);
      }
    }
  }
  CloseMemoryReader(&r);
  return 0;
}
