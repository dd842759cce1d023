/* Counts the payload bytes a program copies in user space: an LD_PRELOAD shim over memcpy and
 * memmove that adds up every copy of at least 256 bytes (smaller ones are headers and records,
 * not payload) and writes the total to the file named by COPYCOUNT_OUT at exit. Copies made
 * inside the C library itself (stdio's buffer, for one) do not pass through it. Built and used
 * by bench/mux/run.sh; the copies are done byte by byte here, so time nothing under it. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static uint64_t copied;

enum { kPayload = 256 };

void* memcpy(void* dst, const void* src, size_t n) {
  unsigned char* d = dst;
  const unsigned char* s = src;
  if (n >= kPayload) copied += n;
  for (size_t i = 0; i < n; ++i) d[i] = s[i];
  return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
  unsigned char* d = dst;
  const unsigned char* s = src;
  if (n >= kPayload) copied += n;
  if (d < s) {
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
  } else {
    for (size_t i = n; i > 0; --i) d[i - 1] = s[i - 1];
  }
  return dst;
}

__attribute__((destructor)) static void report(void) {
  const char* path = getenv("COPYCOUNT_OUT");
  if (path == NULL) return;
  FILE* f = fopen(path, "w");
  if (f == NULL) return;
  fprintf(f, "%llu\n", (unsigned long long)copied);
  fclose(f);
}
