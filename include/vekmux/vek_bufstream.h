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

struct bufstream_tt {
  /* reader: bytes that can be read now; writer: free room */
  uint32_t (*available)(bufstream_tt* bs);
  /* reader: n contiguous readable bytes, not consumed; writer: n contiguous bytes to fill;
   * null when not possible now */
  uint8_t* (*request)(bufstream_tt* bs, uint32_t n);
  /* reader: consume n bytes; writer: publish n bytes filled after a request */
  uint32_t (*commit)(bufstream_tt* bs, uint32_t n);
  /* reader: copy up to n bytes out and consume them; writer: copy up to n bytes in */
  uint32_t (*copy_bytes)(bufstream_tt* bs, uint8_t* ptr, uint32_t n);
  /* the largest n that one request or copy may ask for */
  uint32_t (*chunk_size)(bufstream_tt* bs);
  /* auxiliary message channel: 0 handled or ignored, (uint32_t)-1 on failure */
  uint32_t (*aux_info)(bufstream_tt* bs, uint32_t offs, uint32_t info_id, void* info_ptr,
                       uint32_t info_size);
  uint32_t reserved_24;
  void (*hook)(bufstream_tt* bs);
  uint32_t reserved_32;
  void* user_data; /* the owner's word */
  uint32_t reserved_40;
  uint32_t writer_face; /* 1 in a fifo's writer face, 0 in its reader face */
  uint32_t reserved_48;
  void* driver; /* the implementation object behind the record */
};

/* Messages the container side sends on a host's output stream; data is a signed 64-bit
 * position, size 8. SEEK's offset argument is the origin: 0 start, 1 current, 2 end. */
#define AUXINFO_STREAM_TELL 0xf00008u
#define AUXINFO_STREAM_SEEK 0xf00010u
#define AUXINFO_FAILED ((uint32_t)-1)

#ifdef __cplusplus
}
#endif

#endif /* VEK_BUFSTREAM_H */
