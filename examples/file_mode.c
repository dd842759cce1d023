/* file_mode.c: the shortest host of the vekmux library.
 *
 *   file_mode OUTPUT.mkv INPUT...
 *
 * Muxes elementary-stream files (H.264, HEVC, MPEG-4 part 2, AAC, AC-3, MPEG audio, DTS...)
 * into one Matroska file. The library opens and reads the inputs itself ("file mode"); the
 * codec of each input is detected from its bytes.
 *
 * Build against an installed library:
 *   cc -std=c99 file_mode.c $(pkg-config --cflags --libs vekmux) -o file_mode
 */
#include <stdio.h>
#include <string.h>

#include <vekmux/vekmux.h>

/* The library reports through callbacks that the host hands in by name. vekMuxNew's printers
 * receive the finished text as their only argument. */
static void print_error(const char* text, ...) { fprintf(stderr, "error: %s\n", text); }
static void print_warning(const char* text, ...) { fprintf(stderr, "warning: %s\n", text); }

/* Answers a callback for a name, or NULL to keep the library's default (silence, or the C
 * library's malloc/free). */
static void* lookup(const char* name) {
  if (strcmp(name, "err_printf") == 0) return (void*)print_error;
  if (strcmp(name, "wrn_printf") == 0) return (void*)print_warning;
  return NULL;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s OUTPUT.mkv INPUT...\n", argv[0]);
    return 2;
  }

  /* The settings record chooses the container; only its first word is read. */
  vek_m_settings settings;
  memset(&settings, 0, sizeof settings);
  settings.module = VEK_MODULE_MKV;

  vek_mux_instance* mux = vekMuxNew(lookup, &settings);
  if (mux == NULL) return 1;

  int failed = vekMuxInitFile(mux, NULL, argv[1]);
  for (int i = 2; i < argc && !failed; ++i) {
    /* A zeroed record: stream type 0 asks the library to detect the codec, and every stream
     * goes into title 0, which the first stream creates. */
    vek_stream_settings stream;
    memset(&stream, 0, sizeof stream);
    failed = vekMuxAddFile(mux, &stream, argv[i]);
  }
  if (!failed) failed = vekMuxFileMux(mux); /* reads every input and writes the blocks */

  /* Done finishes the file (cues, seek head, sizes) and closes it. After a failure, abort = 1
   * skips flushing the last units but still finishes the file: it holds what was written. */
  if (vekMuxDone(mux, failed) != 0) failed = 1;
  vekMuxFree(mux);
  return failed ? 1 : 0;
}
