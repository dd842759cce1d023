// The SSA/ASS reader on arbitrary bytes.
#include "fuzz/subtitles/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = FuzzFile(".ass", data, size);
  if (path.empty()) return 0;
  CASSReader r;
  Exercise(&r, path);
  return 0;
}
