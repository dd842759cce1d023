// A descriptor loop over arbitrary bytes: each descriptor is cut by its length byte (bounded
// by what is there), kept by copy or by reference, classified, copied and written back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "spl/ts/ts_descriptors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SPL::TSDescriptorsList list;
  size_t off = 0;
  bool copy = true;
  while (off < size) {
    size_t n = off + 1 < size ? 2u + data[off + 1] : 1u;
    if (n > size - off) n = size - off;
    SPL::TSDescriptorBase d(data + off, static_cast<uint32_t>(n), copy);
    SPL::BitstreamReader r;
    r.Init(data + off, static_cast<uint32_t>(n));
    SPL::TSDescriptorBase parsed(d);
    parsed.Parse(r);
    list.descriptors.push_back(d);
    copy = !copy;
    off += n;
  }
  SPL::TSDescriptorsList other;
  other = list;
  std::vector<uint8_t> out(other.GetTotalLength() + 1);
  SPL::BitstreamWriter w;
  w.Init(out.data(), static_cast<uint32_t>(out.size()));
  other.WriteAll(w);
  other.GetFirstStreamKind();
  SPL::TSDescriptorBase got;
  if (size > 0) other.GetByTag(data[0], &got);
  return 0;
}
