/* stream_mode.c: a host that hands the library its bytes itself ("stream mode").
 *
 *   stream_mode OUTPUT.mkv INPUT...
 *
 * The host reads each input file in 64 KiB pieces and pushes them into an input stream object
 * of its own; the library reads them back through that object's copy_bytes. The output goes
 * through a second stream object of the host's, written over a FILE*, which also answers the
 * tell and seek messages the library uses to patch sizes and indexes.
 *
 * Build against an installed library:
 *   cc -std=c99 stream_mode.c $(pkg-config --cflags --libs vekmux) -o stream_mode
 */
#define _FILE_OFFSET_BITS 64
#define _POSIX_C_SOURCE 200809L
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vekmux/vekmux.h>

#define PIECE 65536
#define MAX_INPUTS 16

static void print_error(const char* text, ...) { fprintf(stderr, "error: %s\n", text); }
static void print_warning(const char* text, ...) { fprintf(stderr, "warning: %s\n", text); }
static void* lookup(const char* name) {
  if (strcmp(name, "err_printf") == 0) return (void*)print_error;
  if (strcmp(name, "wrn_printf") == 0) return (void*)print_warning;
  return NULL;
}

/* ---- input: bytes the host has pushed and the library has not read yet */
typedef struct input_stream {
  bufstream_tt bs;
  FILE* file;
  uint8_t* data;
  size_t size, read, capacity;
} input_stream;

/* The library takes over the input record's aux_info and user_data when the stream is added
 * (it installs its own message handler there), so the host keeps its context in `driver`,
 * which the library leaves alone. The record must stay where it is until vekMuxDone. */
static input_stream* in_of(bufstream_tt* bs) { return (input_stream*)bs->driver; }

static uint32_t in_available(bufstream_tt* bs) {
  input_stream* in = in_of(bs);
  return (uint32_t)(in->size - in->read);
}
static uint8_t* in_request(bufstream_tt* bs, uint32_t n) {
  input_stream* in = in_of(bs);
  return in->size - in->read >= n ? in->data + in->read : NULL;
}
static uint32_t in_commit(bufstream_tt* bs, uint32_t n) {
  input_stream* in = in_of(bs);
  if (n > in->size - in->read) n = (uint32_t)(in->size - in->read);
  in->read += n;
  return n;
}
static uint32_t in_copy_bytes(bufstream_tt* bs, uint8_t* ptr, uint32_t n) {
  input_stream* in = in_of(bs);
  if (n > in->size - in->read) n = (uint32_t)(in->size - in->read);
  memcpy(ptr, in->data + in->read, n);
  in->read += n;
  return n;
}
static uint32_t in_chunk_size(bufstream_tt* bs) {
  (void)bs;
  return PIECE;
}

/* Reads the next piece of the file into the stream's buffer and announces it. Returns 1 while
 * there is more to read, 0 at the end of the file, -1 on failure. */
static int push_piece(input_stream* in) {
  /* Keep what the library has not read yet, then make room for one more piece. The library
   * usually reads a piece while it is being announced, but when this stream's buffer in the
   * library is full it answers 0 and reads the piece later, so announced bytes stay here until
   * in_copy_bytes has handed them over. */
  if (in->read > 0) {
    memmove(in->data, in->data + in->read, in->size - in->read);
    in->size -= in->read;
    in->read = 0;
  }
  if (in->capacity - in->size < PIECE) {
    uint8_t* grown = realloc(in->data, in->size + PIECE);
    if (grown == NULL) return -1;
    in->data = grown;
    in->capacity = in->size + PIECE;
  }
  size_t got = fread(in->data + in->size, 1, PIECE, in->file);
  if (got == 0) {
    /* No more bytes: end of stream, after which the library flushes the stream's last unit
     * (vekMuxDone would end it too, but until then the output would wait for this stream). */
    return in->bs.aux_info(&in->bs, 0, AUXINFO_END_OF_STREAM, NULL, 0) == 0 ? 0 : -1;
  }
  in->size += got;
  /* Announce the piece through the record's aux_info, which is now the library's handler:
   * size is required; no time stamps here (pts_valid 0), so the library times the units from
   * the stream itself. A nonzero answer is a failure the library has already reported. */
  vek_block_info block;
  memset(&block, 0, sizeof block);
  block.pts = -1;
  block.size = (int32_t)got;
  return in->bs.aux_info(&in->bs, 0, AUXINFO_BLOCK_INFO, &block, sizeof block) == 0 ? 1 : -1;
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

int main(int argc, char** argv) {
  if (argc < 3 || argc - 2 > MAX_INPUTS) {
    fprintf(stderr, "usage: %s OUTPUT.mkv INPUT... (at most %d inputs)\n", argv[0], MAX_INPUTS);
    return 2;
  }
  int failed = 0;
  int count = argc - 2;
  input_stream inputs[MAX_INPUTS];
  memset(inputs, 0, sizeof inputs);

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
    in->bs.available = in_available;
    in->bs.request = in_request;
    in->bs.commit = in_commit;
    in->bs.copy_bytes = in_copy_bytes;
    in->bs.chunk_size = in_chunk_size;
    in->bs.driver = in;
    vek_stream_settings stream;
    memset(&stream, 0, sizeof stream); /* stream type 0: detect the codec */
    failed = vekMuxAddStream(mux, &stream, &in->bs);
  }

  /* Push the inputs in turn, one piece each, until every one has ended. The library parses
   * and writes as the pieces arrive. */
  int open = failed ? 0 : count;
  int more[MAX_INPUTS];
  for (int i = 0; i < count; ++i) more[i] = 1;
  while (open > 0 && !failed) {
    for (int i = 0; i < count && !failed; ++i) {
      if (!more[i]) continue;
      int r = push_piece(&inputs[i]);
      if (r < 0) failed = 1;
      if (r <= 0) {
        more[i] = 0;
        --open;
      }
    }
  }

  /* Done reads whatever it still holds unread, ends every input and finishes the file; after a
   * failure, abort = 1 skips the flush but still leaves a valid file of what was written. */
  if (vekMuxDone(mux, failed) != 0) failed = 1;
  vekMuxFree(mux);
  for (int i = 0; i < count; ++i) {
    if (inputs[i].file != NULL) fclose(inputs[i].file);
    free(inputs[i].data);
  }
  if (fclose(out) != 0) failed = 1;
  return failed ? 1 : 0;
}
