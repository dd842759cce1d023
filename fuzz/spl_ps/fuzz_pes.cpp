// PES headers and the PES stream detector over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "spl/ps/ps_pes_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SPL_PS::PSPesPacket p;
  p.Parse(data, static_cast<uint32_t>(size), 1);
  p.Parse(data, static_cast<uint32_t>(size), 0);
  SPL_PS::PESStreamDescriptor d;
  d.Detect(data, static_cast<uint32_t>(size));
  return 0;
}
