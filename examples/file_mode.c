/* file_mode.c: the shortest host of the vekmux library.
 *
 *   file_mode OUTPUT.mkv INPUT...
 *
 * Muxes elementary-stream files (H.264, HEVC, MPEG-4 part 2, AAC, AC-3, MPEG audio, DTS...)
 * into one Matroska file. The library opens and reads the inputs itself ("file mode"); the
 * codec of each input is detected from its bytes. SRT, SSA and ASS subtitles are taken when
 * their file name ends in .srt, .ssa or .ass. An input that cannot be identified fails the
 * run with the library's message (exit 1), and an output that would hold no track is removed.
 *
 * Build against an installed library:
 *   cc -std=c99 file_mode.c $(pkg-config --cflags --libs vekmux) -o file_mode
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <vekmux/vekmux.h>

/* The library reports through callbacks that the host hands in by name. vekMuxNew's printers
 * receive the finished text as their only argument. */
static int errors_reported = 0; /* every error fails the run, whatever a call returned */
static void print_error(const char* text, ...) {
  ++errors_reported;
  fprintf(stderr, "error: %s\n", text);
}
static void print_warning(const char* text, ...) { fprintf(stderr, "warning: %s\n", text); }

/* Answers a callback for a name, or NULL to keep the library's default (silence, or the C
 * library's malloc/free). vek_callback_pointer turns the function into the void* answer
 * without a cast that ISO C leaves undefined. */
static void* lookup(const char* name) {
  if (strcmp(name, "err_printf") == 0) return vek_callback_pointer((vek_any_fn)print_error);
  if (strcmp(name, "wrn_printf") == 0) return vek_callback_pointer((vek_any_fn)print_warning);
  return NULL;
}

/* True for a text subtitle file, by its name: the library detects audio and video from their
 * bytes, but takes text subtitles only from a stream marked as subtitles. */
static int is_subtitle_file(const char* name) {
  const char* dot = strrchr(name, '.');
  return dot != NULL && (strcasecmp(dot, ".srt") == 0 || strcasecmp(dot, ".ssa") == 0 ||
                         strcasecmp(dot, ".ass") == 0);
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
    if (is_subtitle_file(argv[i])) stream.flags = VEK_STREAM_FLAG_SUBTITLE;
    failed = vekMuxAddFile(mux, &stream, argv[i]);
  }
  if (!failed) failed = vekMuxFileMux(mux); /* reads every input and writes the blocks */

  /* Done finishes the file (cues, seek head, sizes) and closes it. After a failure, abort = 1
   * skips flushing the last units but still finishes the file: it holds what was written. */
  if (vekMuxDone(mux, failed) != 0) failed = 1;
  vekMuxFree(mux);
  if (errors_reported > 0) failed = 1;
  return failed ? 1 : 0;
}
