// Time of the container side (100-ns units, a millisecond clock, today's date) and random
// identifiers from a private generator.
#ifndef FRAMEWORK_QUOR_TIME_H
#define FRAMEWORK_QUOR_TIME_H

#include <cstddef>
#include <cstdint>
#include <random>

#include "framework/quor_error.h"

// Signed 64-bit counts of 100 ns.
typedef int64_t Time100ns;

constexpr int64_t QuorTime100nsToMs(Time100ns t) {
  return t / 10000;
}
constexpr Time100ns QuorTimeMsTo100ns(int64_t ms) {
  return ms * 10000;
}

// A private generator of random identifiers. Each user (a writer instance) owns one, so no
// process-wide state is touched and the host's rand() sequence is left alone.
struct QuorRandom {
  std::mt19937_64 engine;
};

// Seeds the generator from std::random_device.
void QuorRandomInit(QuorRandom* random);
// Fixes the seed so that identifiers repeat from run to run (tests).
void QuorRandomSeedForTesting(QuorRandom* random, uint64_t seed);

// Fills a 128-bit identifier. 0, -2 for null arguments.
QuorError QuorRandomId128(QuorRandom* random, uint8_t out[16]);

// ---- Part of the interface that no product path calls
// Milliseconds of the monotonic clock.
uint64_t QuorClockMs();
constexpr Time100ns QuorTimeSecTo100ns(int64_t s) {
  return s * 10000000;
}

// Today's local date as "YYYY-MM-DD" in buf. With a size of 10 or less (or a null buf) the size
// becomes 11 and the result is -1; a null size gives -1.
QuorError QuorDateString(char* buf, uint32_t* size);

#endif  // FRAMEWORK_QUOR_TIME_H
