/* The stream object that the host and the library exchange, and the auxiliary messages of
 * output streams. Dependency-free C, included by the public header and by every part of the
 * library that reads or writes through a host stream.
 *
 * 64-bit layout: the record keeps its field order; every function pointer and owner word is
 * pointer-sized and naturally aligned (the 32-bit record was fourteen 32-bit words). */
#ifndef VEK_BUFSTREAM_H
#define VEK_BUFSTREAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct bufstream_tt bufstream_tt;

/* Every function receives the record itself first. What the library needs of a host's
 * records (the rest of the contract is in vekmux.h):
 *   input (vekMuxAddStream): request, commit, copy_bytes and chunk_size as a reader. The
 *     library reads the announced bytes with copy_bytes, never asking for more than
 *     chunk_size at once, and calls request and commit only for text subtitles. It replaces
 *     aux_info (its message handler, which the host then calls to announce bytes) and
 *     user_data (its stream record) and never touches driver.
 *   output (vekMuxInitStream): copy_bytes as a writer and aux_info answering
 *     AUXINFO_STREAM_TELL and AUXINFO_STREAM_SEEK below; the library changes nothing in it.
 * The library never calls available or hook of a host's record and never reads the reserved
 * words or writer_face. */
struct bufstream_tt {
  /* reader: bytes that can be read now; writer: free room */
  uint32_t (*available)(bufstream_tt* bs);
  /* reader: n contiguous readable bytes, not consumed; writer: n contiguous bytes to fill;
   * null when not possible now */
  uint8_t* (*request)(bufstream_tt* bs, uint32_t n);
  /* reader: consume n bytes; writer: publish n bytes filled after a request; answers the
   * count done */
  uint32_t (*commit)(bufstream_tt* bs, uint32_t n);
  /* reader: copy up to n bytes out and consume them; writer: copy up to n bytes in; answers
   * the count copied (0: nothing now, which for an output is a write failure) */
  uint32_t (*copy_bytes)(bufstream_tt* bs, uint8_t* ptr, uint32_t n);
  /* the largest n that one request or copy may ask for */
  uint32_t (*chunk_size)(bufstream_tt* bs);
  /* auxiliary message channel: 0 handled or ignored, AUXINFO_FAILED on failure */
  uint32_t (*aux_info)(bufstream_tt* bs, uint32_t offs, uint32_t info_id, void* info_ptr,
                       uint32_t info_size);
  uint32_t reserved_24;
  void (*hook)(bufstream_tt* bs);
  uint32_t reserved_32;
  void* user_data; /* the owner's word: on an input, the library's from vekMuxAddStream on */
  uint32_t reserved_40;
  uint32_t writer_face; /* 1 in a fifo's writer face, 0 in its reader face */
  uint32_t reserved_48;
  void* driver; /* the implementation object behind the record: the host's own context */
};

/* Messages the container side sends on a host's output stream; data points at a signed 64-bit
 * position, size 8.
 *   TELL (offs 0): write the current write position into *data, answer 0.
 *   SEEK (offs = origin: 0 start, 1 current, 2 end): move the write position by *data from the
 *     origin, write the resulting absolute position into *data (the library takes *data after
 *     the call as the new position) and answer 0.
 * Answer AUXINFO_FAILED when the position cannot be told or moved; the run then fails.
 * Answer 0 to any other id. */
#define AUXINFO_STREAM_TELL 0xf00008u
#define AUXINFO_STREAM_SEEK 0xf00010u
#define AUXINFO_FAILED ((uint32_t)-1)

#ifdef __cplusplus
}
#endif

#endif /* VEK_BUFSTREAM_H */
