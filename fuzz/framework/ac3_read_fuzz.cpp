// The Ac3ReadModule over arbitrary file bytes (see es_read_fuzz.h).
#include "framework/modules/ac3_read_module.h"
#include "fuzz/framework/es_read_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzReadModule(Ac3ReadModule, 1, ".ac3", data, size);
}
