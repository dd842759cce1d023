/*
 * Reads the system clocks for a millisecond count and a local date, and produces 128-bit
 * identifiers from a caller-owned generator. Seed the generator before drawing identifiers, as a
 * default-constructed engine repeats one fixed sequence.
 */
#include "framework/quor_time.h"

#include <time.h>

#include <cstdio>
#include <cstring>

uint64_t QuorClockMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void QuorRandomInit(QuorRandom* random) {
  if (!random) return;
  uint64_t seed;
  try {
    std::random_device device;
    // One 32-bit draw fills the upper half of the seed and another the lower.
    seed = static_cast<uint64_t>(device()) << 32 ^ device();
  } catch (...) {
    // No entropy source: mix the clock with the object's address.
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    seed = static_cast<uint64_t>(ts.tv_nsec) ^ static_cast<uint64_t>(ts.tv_sec) << 20 ^
           reinterpret_cast<uintptr_t>(random);
  }
  random->engine.seed(seed);
}

void QuorRandomSeedForTesting(QuorRandom* random, uint64_t seed) {
  if (random) random->engine.seed(seed);
}

QuorError QuorRandomId128(QuorRandom* random, uint8_t out[16]) {
  if (!random || !out) return QUOR_ERR_INVALID_ARG;
  const uint64_t a = random->engine();
  const uint64_t b = random->engine();
  for (int i = 0; i < 8; ++i) {
    // Bytes are stored lowest first, so the same seed yields identical identifiers whatever the
    // host's byte order.
    out[i] = static_cast<uint8_t>(a >> (8 * i));
    out[8 + i] = static_cast<uint8_t>(b >> (8 * i));
  }
  return QUOR_OK;
}

QuorError QuorDateString(char* buf, uint32_t* size) {
  if (!size) return QUOR_ERR_GENERAL;
  // Ten characters and a terminator need 11 bytes; on success size is left as passed.
  if (!buf || *size <= 10) {
    *size = 11;
    return QUOR_ERR_GENERAL;
  }
  const time_t now = time(nullptr);
  struct tm local;
  if (!localtime_r(&now, &local)) return QUOR_ERR_GENERAL;
  char text[32];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  std::memcpy(buf, text, 11);
  buf[10] = '\0';
  return QUOR_OK;
}
