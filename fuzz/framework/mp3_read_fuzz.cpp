// The Mp3ReadModule over arbitrary file bytes (see es_read_fuzz.h).
#include "framework/modules/mp3_read_module.h"
#include "fuzz/framework/es_read_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzReadModule(Mp3ReadModule, 1, ".mp3", data, size);
}
