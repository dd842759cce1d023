// H.263 picture headers and detection over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "spl/h263/h263.h"

// Parses one picture at the input's first byte, then runs detection on the same bytes, reading
// picture values only after success.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> buf(data, data + size);
  const uint8_t* p = buf.empty() ? nullptr : buf.data();
  const uint32_t n = static_cast<uint32_t>(size);
  SPL_H263::H263HdrPicture pic;
  if (pic.Parse(p, n)) {
    pic.GetWidth();
    pic.GetHeight();
    pic.GetFrameDuration();
  }
  SPL_H263::H263StreamDescriptor d;
  d.Detect(p, n, 1);
  // No Reset comes between, so this call meets the state the first one left.
  d.Detect(p, n, 0);
  if (d.IsDetected()) d.picture.GetFrameDuration();
  return 0;
}
