// The SRT reader on arbitrary bytes (any encoding mark, line ends, times).
#include "fuzz/subtitles/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = FuzzFile(".srt", data, size);
  if (path.empty()) return 0;
  CSRTReader r;
  Exercise(&r, path);
  return 0;
}
