/* stream_mode.c: a host that hands the library its bytes itself ("stream mode").
 *
 *   stream_mode OUTPUT.mkv INPUT...
 *
 * The host announces each input file in 64 KiB pieces through an input stream object of its
 * own; the library reads them through that object's copy_bytes, which reads the file straight
 * into the library's buffer, so that every byte is copied once, as file mode copies it. Only
 * bytes the library peeks at before it takes them (through request) are read ahead into the
 * object. The output goes through a second stream object of the host's, written over a FILE*,
 * which also answers the tell and seek messages the library uses to patch sizes and indexes.
 *
 * Each input holds at most one piece the library has not read: a new piece is announced only
 * once the library has taken the last one (of a text subtitle input it may leave the start of a
 * cue unread, which waits for the next piece). When the library's buffer for an input is full
 * (that input is ahead of the others) it answers 0 and reads the piece later, so the host goes
 * on with the inputs whose pieces were taken, the one furthest behind first. Memory stays
 * flat however long the inputs are.
 *
 * Elementary streams (H.264, HEVC, MPEG video, AAC, AC-3, MPEG audio, DTS...) are detected
 * from their bytes. SRT, SSA and ASS subtitles are taken when their file name ends in .srt,
 * .ssa or .ass. An input the library cannot identify is left out of the output, and the
 * library's error about it fails the run (exit 1), as does any other error it reports.
 *
 * Build against an installed library:
 *   cc -std=c99 stream_mode.c $(pkg-config --cflags --libs vekmux) -o stream_mode
 */
#define _FILE_OFFSET_BITS 64
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <vekmux/vekmux.h>

#define PIECE 65536
#define MAX_INPUTS 16

/* Every error the library reports fails the run, whatever a call returned. */
static int errors_reported = 0;
static void print_error(const char* text, ...) {
  ++errors_reported;
  fprintf(stderr, "error: %s\n", text);
}
static void print_warning(const char* text, ...) { fprintf(stderr, "warning: %s\n", text); }
static void* lookup(const char* name) {
  if (strcmp(name, "err_printf") == 0) return vek_callback_pointer((vek_any_fn)print_error);
  if (strcmp(name, "wrn_printf") == 0) return vek_callback_pointer((vek_any_fn)print_warning);
  return NULL;
}

/* True for a text subtitle file, by its name. */
static int is_subtitle_file(const char* name) {
  const char* dot = strrchr(name, '.');
  return dot != NULL && (strcasecmp(dot, ".srt") == 0 || strcasecmp(dot, ".ssa") == 0 ||
                         strcasecmp(dot, ".ass") == 0);
}

/* ---- input: the pieces the host has announced, and how much of them the library has taken */
typedef struct input_stream {
  bufstream_tt bs;
  FILE* file;
  uint8_t ahead[2 * PIECE]; /* bytes read ahead (for request, or of a pipe), not yet taken */
  size_t ahead_size, ahead_taken;
  uint64_t announced, taken; /* bytes announced so far, bytes the library has taken */
  uint64_t length;           /* the file's size; 0 when it has none (a pipe) */
  int sized, ended;
  int read_failed; /* a read failed, or a file of known size ended early (reported) */
  const char* name;
} input_stream;

/* The library takes over the input record's aux_info and user_data when the stream is added
 * (it installs its own message handler there), so the host keeps its context in `driver`,
 * which the library leaves alone. The record must stay where it is until vekMuxDone. */
static input_stream* in_of(bufstream_tt* bs) { return (input_stream*)bs->driver; }

/* Announced bytes the library has not taken. */
static uint32_t unread(const input_stream* in) { return (uint32_t)(in->announced - in->taken); }

/* A read that gave less than it was asked for where the bytes should be there: a failed read,
 * or a file that is shorter than it was. Reported once; the run then fails, so that a short
 * input never makes an output that looks whole. */
static void read_short(input_stream* in) {
  if (in->read_failed) return;
  in->read_failed = 1;
  if (ferror(in->file)) {
    fprintf(stderr, "error: reading %s: %s\n", in->name, strerror(errno));
  } else {
    fprintf(stderr, "error: %s ended before its %llu bytes\n", in->name,
            (unsigned long long)in->length);
  }
}

/* Moves the bytes read ahead and not taken to the front of the buffer and reads up to `want`
 * more behind them; returns the count read. */
static size_t read_ahead(input_stream* in, size_t want) {
  size_t held = in->ahead_size - in->ahead_taken;
  memmove(in->ahead, in->ahead + in->ahead_taken, held);
  in->ahead_taken = 0;
  size_t got = fread(in->ahead + held, 1, want, in->file);
  in->ahead_size = held + got;
  return got;
}

/* Takes up to n of the bytes read ahead, copying them to dst unless it is null; returns the
 * count taken. */
static size_t take_ahead(input_stream* in, uint8_t* dst, size_t n) {
  size_t held = in->ahead_size - in->ahead_taken;
  size_t k = n < held ? n : held;
  if (dst != NULL) memcpy(dst, in->ahead + in->ahead_taken, k);
  in->ahead_taken += k;
  return k;
}

static uint32_t in_available(bufstream_tt* bs) { return unread(in_of(bs)); }
/* The next n announced bytes in memory: those read ahead, and the rest read from the file
 * behind them. */
static uint8_t* in_request(bufstream_tt* bs, uint32_t n) {
  input_stream* in = in_of(bs);
  if (n > unread(in) || n > sizeof in->ahead) return NULL;
  size_t held = in->ahead_size - in->ahead_taken;
  if (held < n && read_ahead(in, n - held) < n - held) {
    read_short(in);
    return NULL;
  }
  return in->ahead + in->ahead_taken;
}
/* Takes n announced bytes: those read ahead first, then the file's, skipped. */
static uint32_t in_commit(bufstream_tt* bs, uint32_t n) {
  input_stream* in = in_of(bs);
  if (n > unread(in)) n = unread(in);
  size_t from_ahead = take_ahead(in, NULL, n);
  if (n > from_ahead && fseeko(in->file, (off_t)(n - from_ahead), SEEK_CUR) != 0) {
    n = (uint32_t)from_ahead;
  }
  in->taken += n;
  return n;
}
/* Copies announced bytes to ptr: those read ahead, then the file's, read straight there. May
 * hand over fewer bytes than asked: the library asks again for the rest. */
static uint32_t in_copy_bytes(bufstream_tt* bs, uint8_t* ptr, uint32_t n) {
  input_stream* in = in_of(bs);
  if (n > unread(in)) n = unread(in);
  size_t from_ahead = take_ahead(in, ptr, n);
  size_t got = from_ahead + fread(ptr + from_ahead, 1, n - from_ahead, in->file);
  if (got < n) {
    /* Nothing more comes of the announced bytes: the run fails. */
    read_short(in);
    in->announced = in->taken + got;
  }
  in->taken += got;
  return (uint32_t)got;
}
/* The most bytes the library asks of one copy_bytes call. */
static uint32_t in_chunk_size(bufstream_tt* bs) {
  (void)bs;
  return PIECE;
}

/* Whether the library has taken the last piece (all of it, or all but a cue's start), so that
 * the next one may be announced. */
static int piece_taken(const input_stream* in) { return unread(in) < PIECE; }

/* Announces the next piece of the file behind what the library has not taken yet. Returns 1
 * when a piece was announced, 0 at the end of the file (the end was announced), -1 on
 * failure. */
static int push_piece(input_stream* in) {
  uint32_t size;
  if (in->sized) {
    uint64_t left = in->length > in->announced ? in->length - in->announced : 0;
    size = left < PIECE ? (uint32_t)left : PIECE;
  } else {
    /* Without a size, a piece is announced only once it is read: it waits behind the unread
     * rest of the last one. */
    size = (uint32_t)read_ahead(in, PIECE);
    if (size == 0 && ferror(in->file)) read_short(in);
  }
  if (in->read_failed) return -1;
  if (size == 0) {
    /* No more bytes: end of stream, after which the library flushes the stream's last unit
     * (vekMuxDone would end it too, but until then the output would wait for this stream). */
    in->ended = 1;
    return in->bs.aux_info(&in->bs, 0, AUXINFO_END_OF_STREAM, NULL, 0) == 0 ? 0 : -1;
  }
  in->announced += size;
  /* Announce the piece through the record's aux_info, which is now the library's handler:
   * size is required; no time stamps here (pts_valid 0), so the library times the units from
   * the stream itself. A nonzero answer is a failure the library has already reported. */
  vek_block_info block;
  memset(&block, 0, sizeof block);
  block.size = (int32_t)size;
  return in->bs.aux_info(&in->bs, 0, AUXINFO_BLOCK_INFO, &block, sizeof block) == 0 ? 1 : -1;
}

/* Announces no bytes: the library reads what it has queued, as far as its buffers have room.
 * Returns 0, or -1 on failure. */
static int poke(input_stream* in) {
  vek_block_info block;
  memset(&block, 0, sizeof block);
  return in->bs.aux_info(&in->bs, 0, AUXINFO_BLOCK_INFO, &block, sizeof block) == 0 ? 0 : -1;
}

/* ---- output: a FILE* that also answers tell and seek */
static FILE* out_of(bufstream_tt* bs) { return (FILE*)bs->driver; }

static uint32_t out_available(bufstream_tt* bs) {
  (void)bs;
  return 0x7FFFFFFF;
}
static uint32_t out_copy_bytes(bufstream_tt* bs, uint8_t* ptr, uint32_t n) {
  return (uint32_t)fwrite(ptr, 1, n, out_of(bs)); /* a short count reports a write failure */
}
static uint32_t out_chunk_size(bufstream_tt* bs) {
  (void)bs;
  return PIECE;
}
/* The library writes through copy_bytes and patches sizes and the index by seeking back, so
 * an output must answer both messages: TELL fills the 64-bit position; SEEK moves to it,
 * `offs` naming the origin (0 start, 1 current, 2 end), and fills in the new position.
 * AUXINFO_FAILED fails the run. */
static uint32_t out_aux_info(bufstream_tt* bs, uint32_t offs, uint32_t id, void* data,
                             uint32_t size) {
  FILE* f = out_of(bs);
  int64_t pos;
  if (data == NULL || size != sizeof pos) return 0;
  memcpy(&pos, data, sizeof pos);
  if (id == AUXINFO_STREAM_SEEK) {
    int whence = offs == 0 ? SEEK_SET : offs == 1 ? SEEK_CUR : SEEK_END;
    if (fseeko(f, (off_t)pos, whence) != 0) return AUXINFO_FAILED;
  } else if (id != AUXINFO_STREAM_TELL) {
    return 0; /* other messages are not for a plain file */
  }
  pos = (int64_t)ftello(f);
  memcpy(data, &pos, sizeof pos);
  return 0;
}

/* The input to push next: of those whose last piece was taken, the one with the smallest
 * share of its file announced (the one furthest behind); -1 when every open input still holds
 * an untaken piece. */
static int next_input(input_stream* inputs, int count) {
  int best = -1;
  double best_share = 2.0;
  for (int i = 0; i < count; ++i) {
    input_stream* in = &inputs[i];
    if (in->ended || !piece_taken(in)) continue;
    double share = in->length > 0 ? (double)in->announced / (double)in->length : 1.0;
    if (share < best_share) {
      best = i;
      best_share = share;
    }
  }
  return best;
}

int main(int argc, char** argv) {
  if (argc < 3 || argc - 2 > MAX_INPUTS) {
    fprintf(stderr, "usage: %s OUTPUT.mkv INPUT... (at most %d inputs)\n", argv[0], MAX_INPUTS);
    return 2;
  }
  int failed = 0;
  int count = argc - 2;
  static input_stream inputs[MAX_INPUTS];

  FILE* out = fopen(argv[1], "w+b");
  if (out == NULL) {
    perror(argv[1]);
    return 1;
  }
  bufstream_tt output;
  memset(&output, 0, sizeof output);
  output.available = out_available;
  output.copy_bytes = out_copy_bytes;
  output.chunk_size = out_chunk_size;
  output.aux_info = out_aux_info;
  output.driver = out;

  vek_m_settings settings;
  memset(&settings, 0, sizeof settings);
  settings.module = VEK_MODULE_MKV;
  vek_mux_instance* mux = vekMuxNew(lookup, &settings);
  if (mux == NULL) return 1;
  failed = vekMuxInitStream(mux, NULL, &output);

  for (int i = 0; i < count && !failed; ++i) {
    input_stream* in = &inputs[i];
    in->file = fopen(argv[i + 2], "rb");
    if (in->file == NULL) {
      perror(argv[i + 2]);
      failed = 1;
      break;
    }
    if (fseeko(in->file, 0, SEEK_END) == 0) {
      in->length = (uint64_t)ftello(in->file);
      in->sized = 1;
      rewind(in->file);
    }
    in->bs.available = in_available;
    in->bs.request = in_request;
    in->bs.commit = in_commit;
    in->bs.copy_bytes = in_copy_bytes;
    in->bs.chunk_size = in_chunk_size;
    in->bs.driver = in;
    in->name = argv[i + 2];
    vek_stream_settings stream;
    memset(&stream, 0, sizeof stream); /* stream type 0: detect the codec */
    if (is_subtitle_file(argv[i + 2])) stream.flags = VEK_STREAM_FLAG_SUBTITLE;
    failed = vekMuxAddStream(mux, &stream, &in->bs);
  }

  /* Push until every input has ended. The library parses and writes as the pieces arrive. */
  int open = failed ? 0 : count;
  while (open > 0 && !failed) {
    int i = next_input(inputs, count);
    if (i < 0) {
      /* Every open input holds a piece the library has not taken yet: let it read what it
       * queued (the output has moved on since). If that takes nothing either, no input can
       * go on, and the run stops rather than spin. */
      uint64_t before = 0, after = 0;
      for (int k = 0; k < count; ++k) before += inputs[k].ended ? 0 : inputs[k].taken;
      for (int k = 0; k < count && !failed; ++k) {
        if (!inputs[k].ended && poke(&inputs[k]) != 0) failed = 1;
      }
      for (int k = 0; k < count; ++k) {
        after += inputs[k].ended ? 0 : inputs[k].taken;
        if (inputs[k].read_failed) failed = 1;
      }
      if (failed || after != before) continue;
      fprintf(stderr, "error: the library takes no more input\n");
      failed = 1;
      break;
    }
    int r = push_piece(&inputs[i]);
    if (r < 0 || inputs[i].read_failed) failed = 1;
    if (r == 0) --open;
  }

  /* Done reads whatever it still holds unread, ends every input and finishes the file; after a
   * failure, abort = 1 skips the flush but still leaves a valid file of what was written. */
  if (vekMuxDone(mux, failed) != 0) failed = 1;
  vekMuxFree(mux);
  for (int i = 0; i < count; ++i) {
    if (inputs[i].read_failed) failed = 1; /* also one found while vekMuxDone read */
  }
  for (int i = 0; i < count; ++i) {
    if (inputs[i].file != NULL) fclose(inputs[i].file);
  }
  if (fclose(out) != 0) failed = 1;
  if (errors_reported > 0) failed = 1;
  return failed ? 1 : 0;
}
