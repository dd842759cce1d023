// Arbitrary bytes as a Matroska file through the segment file reader: title selection, every
// stream enabled, blocks read across tracks and by stream with both lace modes, and the
// information queries. It must answer with statuses, never crash, overread, loop or allocate
// beyond what the input holds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/query_ids.h"
#include "framework/quor_stream.h"
#include "fuzz/mkvreader/memory_reader.h"
#include "matroska/reader/mkv_file_reader.h"

namespace {

// Reads up to 2000 times into one reused 64 KiB buffer. The cap ends the loop even if the same
// status comes back on every call.
void ReadBlocks(MkvFileReader* r, bool byStream) {
  std::vector<uint8_t> buffer(1 << 16);
  for (int i = 0; i < 2000; ++i) {
    L1Block b{};
    b.data = buffer.data();
    b.bufferSize = static_cast<uint32_t>(buffer.size());
    int type = 0, stream = 0;
    // By stream, the type cycles 1, 2, 3, 1 and so on as i grows, with stream 0 each time, so the
    // three types are read interleaved.
    const QuorError rc = byStream ? MkvFileReaderReadNextBlockByStream(r, 1 + i % 3, 0, &b)
                                  : MkvFileReaderReadNextBlock(r, &type, &stream, &b);
    // Any other failure, such as a block too large for the buffer, uses up one round and the loop
    // goes on.
    if (rc == QUOR_ERR_OUT_OF_RANGE || rc == QUOR_ERR_END_OF_DATA || rc == QUOR_ERR_GENERAL) break;
  }
}

// Asks each id with the indexes 0 to 2, whether or not the file has that many items; the statuses
// are ignored.
void Queries(MkvFileReader* r) {
  static const uint32_t ids[] = {VEK_QID_GET_CONTAINER_PROP,
                                 VEK_QID_GET_TITLE_PROP,
                                 VEK_QID_GET_TITLE_MEDIA_PROP,
                                 VEK_QID_VID_STREAM_FORMAT,
                                 VEK_QID_AUD_STREAM_FORMAT,
                                 VEK_QID_SUB_STREAM_FORMAT,
                                 VEK_QID_GET_AUDIO_MEDIA_PROP,
                                 VEK_QID_GET_SUBTITLE_MEDIA_PROP,
                                 VEK_QID_VIDEO_CODEC_PRIVATE_DATA,
                                 VEK_QID_AUDIO_CODEC_PRIVATE_DATA,
                                 VEK_QID_GET_ATTACHMENTINFO,
                                 VEK_QID_TAGS_GET_SIMPLETAG_STRING,
                                 VEK_QID_TAGS_GET_SIMPLETAG_BINARY,
                                 VEK_QID_GET_VID_ATTACHMENT_LINKS,
                                 VEK_QID_AUDIO_CONTENT_COMPRESSION_SETTING,
                                 VEK_QID_PLAYLISTS_GET_PROP};
  std::vector<uint8_t> record(4096);
  for (uint32_t id : ids)
    for (int index = 0; index < 3; ++index) {
      // Cleared before every query, so no answer is built on bytes left by the one before.
      std::fill(record.begin(), record.end(), 0);
      L1QueryValue v = MemoryReaderPtr(record.data(), static_cast<uint32_t>(record.size()));
      MkvFileReaderGetInfo(r, id, &v, index);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Byte 0 holds the switches and the file starts at byte 1. With a one-byte input the file is
  // empty, and the reserve below still gives it a non-null address.
  std::vector<uint8_t> bytes(data + 1, data + size);
  bytes.reserve(1);
  // Must be zeroed: CloseMemoryReader() runs even after a failed open and releases whichever
  // members are non-null.
  MkvFileReader r{};
  if (OpenMemoryReader(&r, &bytes)) {
    L1QueryValue delace{};
    delace.value.u32 = data[0] & 1;
    MkvFileReaderSetInfo(&r, VEK_QID_DELACE_BLOCKS, &delace, 0);
    if (MkvFileReaderSelectTitle(&r, 0) == QUOR_OK) {
      // Statuses are ignored, so a stream that is absent does not keep the later ones from being
      // enabled.
      for (int type = 1; type <= 3; ++type)
        for (int n = 0; n < 4; ++n) MkvFileReaderSetStreamActive(&r, type, n, 1);
      L1QueryValue combine{};
      combine.value.u32 = (data[0] >> 1) & 1;
      MkvFileReaderSetInfo(&r, VEK_QID_MKV_COMBINE_FIELDS, &combine, 0);
      // Bit 2 picks the first pass and the second takes the other way. With data[0] = 5, delacing
      // is on, field combining is off, and blocks are read by stream first, then across tracks.
      ReadBlocks(&r, (data[0] & 4) != 0);
      int64_t zero = 0;
      // Goes back to time 0, so that the second pass does not merely continue where the first one
      // stopped.
      MkvFileReaderSetPosition(&r, 2, 0, &zero);
      ReadBlocks(&r, (data[0] & 4) == 0);
      Queries(&r);
    }
  }
  CloseMemoryReader(&r);
  return 0;
}
