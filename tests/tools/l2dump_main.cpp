// l2dump FILE: prints the blocks of FILE as layer 2 reads them (see tests/tools/l2dump.h for
// the line format), each line as its block is read, keeping nothing of the blocks. Exit status 0
// when the stream ended, 1 on a failure (its code on stderr), 2 for a wrong command line. A test
// utility; it is not installed.
#include <cstdio>

#include "tests/tools/l2dump.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: l2dump FILE\n");
    return 2;
  }
  static char out[1 << 16];
  std::setvbuf(stdout, out, _IOFBF, sizeof out);
  const l2dump::Result r = l2dump::Each(argv[1], [](const l2dump::BlockView& b) {
    char line[l2dump::kLineMax + 1];
    const size_t n = l2dump::FormatLine(b, line);
    line[n] = '\n';
    std::fwrite(line, 1, n + 1, stdout);
  });
  std::fflush(stdout);
  if (r.error) {
    std::fprintf(stderr, "l2dump: open %d, title %d, read ended with %d (0x%08X)\n", r.open,
                 r.title, r.end, static_cast<unsigned>(r.end));
    return 1;
  }
  return 0;
}
