// Arbitrary bytes as an AVI file through the AVI read module: open (the walk over the top-level
// forms), title selection with its header walk, every stream enabled, blocks read in file order
// and stream by stream, seeks of each stream type with the index builds they start, the
// sync-time queries and the information queries. It must answer with statuses, never crash,
// overread, loop or allocate beyond what the input holds. The first byte picks the options.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "avi/avi_read_module.h"
#include "framework/query_ids.h"
#include "fuzz/avireader/block_walk.h"

namespace {

const L1ModuleFunctions& F() {
  return *AviReadModule.entry.functions;
}

// File order or stream by stream (streams 1..3).
void Blocks(L1Handle h, bool byStream, int limit) {
  vekfuzz::AviReadBlocks(h, byStream, limit, 3, 30);
}

void Queries(L1Handle h) {
  static const uint32_t ids[] = {
      VEK_QID_NUM_TITLE_STREAMS,      VEK_QID_VID_STREAM_FORMAT,      VEK_QID_AUD_STREAM_FORMAT,
      VEK_QID_SUB_STREAM_FORMAT,      VEK_QID_GET_AUDIO_MEDIA_PROP,   VEK_QID_GET_SUBTITLE_MEDIA_PROP,
      VEK_QID_GET_TITLE_PROP,         VEK_QID_GET_CONTAINER_PROP,     VEK_QID_GET_AUD_STREAMNAME_PROP,
      VEK_QID_TITLE_DURATION,         VEK_QID_METADATA_OFFSET,        VEK_QID_TITLEMEDIA_FILE_OFFSET,
      VEK_QID_GET_TITLE_DRM1,         VEK_QID_GET_TITLE_DRMICP,       VEK_QID_BYTES_AVAILABLE_AHEAD,
      VEK_QID_TITLEMEDIA_PREV_SYNC_POINT, VEK_QID_TITLEMEDIA_NEXT_SYNC_POINT,
      VEK_QID_GET_TOOL_VERSION,       VEK_QID_GET_HTTP_AUTH};
  std::vector<uint8_t> record(1024);
  for (uint32_t id : ids)
    for (int index = 0; index < 3; ++index) {
      L1QueryValue v{};
      v.value.ptr = record.data();
      v.size = static_cast<uint32_t>(record.size());
      F().GetInfo(h, id, &v, index);
      if (id == VEK_QID_GET_TOOL_VERSION && v.value.ptr != record.data() && v.value.ptr)
        QuorMemFree(v.value.ptr, nullptr);
    }
  for (int64_t t : {int64_t{0}, int64_t{12345678}, int64_t{900000000}}) {
    L1QueryValue v{};
    v.value.i64 = t;
    F().GetInfo(h, VEK_QID_TITLEMEDIA_NEXT_SYNC_TIME, &v, 0);
    v.value.i64 = t;
    F().GetInfo(h, VEK_QID_TITLEMEDIA_PREV_SYNC_TIME, &v, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string path = "/tmp/fuzz-avireader-" + std::to_string(getpid()) + ".avi";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  const uint8_t pick = data[0];
  L1Handle h = nullptr;
  if (F().OpenContainer(&h, path.c_str(), nullptr) >= 0 && h) {
    if (pick & 1) {
      L1QueryValue v{};
      v.value.u8 = 1;
      F().SetInfo(h, VEK_QID_USE_CACHELESS_INDEX, &v, 0, 0);
    }
    if (pick & 2) {
      L1QueryValue v{};
      v.value.u32 = pick >> 4;
      F().SetInfo(h, VEK_QID_SET_KEYFRAME_GAP, &v, 0, 0);
    }
    if (F().SetTitle(h, 0) >= 0) {
      for (int type = 1; type <= 3; ++type)
        for (int n = 0; n < 8; ++n) F().SetTitleActiveStream(h, type, n, 1);
      Blocks(h, (pick & 4) != 0, 3000);
      for (int type = 1; type <= 4; ++type) {
        int64_t t = (pick & 8) ? 0 : 30000000;
        F().SetPosition(h, type, 0, &t);
      }
      Blocks(h, (pick & 4) == 0, 3000);
      Queries(h);
    }
    F().CloseContainer(h);
  }
  return 0;
}
