// The AvcReadModule over arbitrary file bytes (see es_read_fuzz.h).
#include "framework/modules/avc_read_module.h"
#include "fuzz/framework/es_read_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzReadModule(AvcReadModule, 2, ".264", data, size);
}
