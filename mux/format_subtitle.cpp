// The track description of a subtitle stream: from the host's format record alone.
#include <cstring>

#include "mux/mux_instance.h"
#include "mux/mux_records.h"
#include "mux/mux_stages.h"

// Fills a subtitle track's format record from the host's own record, after checking that the
// container can hold the type: text goes to Matroska, bitmaps to AVI. Refusals report an error and
// return 1 before the record is touched. format_ready is set last, once the fields are in place.
uint32_t mux_setup_subtitle_format(vek_stream_instance* s) {
  vek_mux_instance* m = s->mux;
  const int32_t type = s->settings.head.stream_type;
  const bool text = type == VEK_STREAM_TYPE_UTF8 || type == VEK_STREAM_TYPE_SSA ||
                    type == VEK_STREAM_TYPE_ASS;
  const bool bitmap = type == VEK_STREAM_TYPE_KWSB || type == VEK_STREAM_TYPE_KWSA;
  if (mux_is_matroska(m)) {
    if (bitmap) {
      mux_error(m, "KWSB and KWSA subtitles not supported in MKV container.");
      return 1;
    }
  } else if (text) {
    mux_error(m, "UTF8, SSA and ASS subtitles not supported in AVI container.");
    return 1;
  }
  if (!text && !bitmap) {
    mux_error(m, "Unknown subtitle input stream.");
    return 1;
  }
  uint32_t code = 0;
  switch (type) {
    case VEK_STREAM_TYPE_KWSB: code = VekFourCC('K', 'W', 'S', 'B'); break;
    case VEK_STREAM_TYPE_UTF8: code = VekFourCC('U', 'T', 'F', '8'); break;
    // Three-letter codes are filled up with a zero byte.
    case VEK_STREAM_TYPE_SSA: code = VekFourCC('S', 'S', 'A', 0); break;
    case VEK_STREAM_TYPE_ASS: code = VekFourCC('A', 'S', 'S', 0); break;
    // The checks above leave KWSA as the one type that can get here.
    default: code = VekFourCC('K', 'W', 'S', 'A'); break;
  }
  const vek_subtitle_format& h = s->host_subtitle_format;
  L1SubtitleFormat& f = s->subtitle_format;
  // Cleared first so that fields not set below read as 0.
  std::memset(&f, 0, sizeof f);
  f.recordType = L1_SUBTITLE_FORMAT_TYPE;
  f.rate = h.rate;
  f.scale = 10000000;
  f.width = h.width;
  f.height = h.height;
  f.bitsPerPixel = h.bit_depth;
  f.handlerFourCC = VekFourCC('q', 'u', 'o', 'r');
  f.compressionFourCC = code;
  f.imageSize = h.image_size;
  s->format_ready = 1;
  return 0;
}
