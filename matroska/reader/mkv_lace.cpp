// Lacing and content decoding of Matroska blocks.
#include "matroska/reader/mkv_lace.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "matroska/reader/mkv_ebml_read.h"
#include "matroska/reader/mkv_time.h"

namespace {

// Reads exactly n bytes; fewer (the data ends) is QUOR_ERR_END_OF_DATA.
QuorError ReadFrameBytes(QuorStream* s, uint8_t* buffer, uint32_t n) {
  // A lace may hold empty frames; they succeed without touching the stream, even at the end of the
  // data.
  if (n == 0) return QUOR_OK;
  uint32_t got = 0;
  const QuorError rc = QuorInputStreamRead(s, buffer, n, &got);
  // The end of the data can show up as an EOF code or as a short count; both become the same
  // error, while other stream errors pass through.
  if (rc == QUOR_ERR_EOF) return QUOR_ERR_END_OF_DATA;
  if (rc != QUOR_OK) return rc;
  return got == n ? QUOR_OK : QUOR_ERR_END_OF_DATA;
}

// One byte of the lace header; the data ending there is QUOR_ERR_END_OF_DATA.
QuorError ReadLaceByte(QuorStream* s, uint8_t* byte) {
  return ReadFrameBytes(s, byte, 1);
}

// Reads one EBML lace size and reports how many header bytes it took. Running out of data gets the
// same code as in ReadLaceByte, and a number longer than 8 bytes makes the block bad.
QuorError ReadLaceVint(QuorStream* s, uint64_t* value, uint32_t* length, bool signedValue) {
  uint32_t n = 0;
  const QuorError rc =
      signedValue ? EbmlReadSignedVint(s, value, &n, 0) : EbmlReadUnsignedVint(s, value, &n, 0);
  if (rc != QUOR_OK) return rc == QUOR_ERR_READ ? QUOR_ERR_END_OF_DATA : rc;
  if (n == 0) return QUOR_ERR_END_OF_DATA;  // no byte was there
  if (n > 8) return QUOR_ERR_MKV_BAD_BLOCK;
  *length = n;
  return QUOR_OK;
}

// The frame table of a lace, validated against the payload: the first frames - 1 sizes are in
// `sizes`, the header bytes after the count byte in `headerBytes`.
struct LaceTable {
  // The stored count byte plus one, so 1 to 256.
  uint32_t frames;
  // Excludes the count byte, which MkvParseBlockLacing subtracts by itself.
  uint64_t headerBytes;
  uint64_t sum;  // of the first frames - 1 sizes
};

// A size is the sum of its bytes up to and including the first one below 255: 255, 255, 10 is 520,
// and an exact 510 needs a closing 0. The last frame's size is not stored; the caller derives it
// from what is left.
QuorError ReadXiphSizes(QuorStream* s, uint64_t remaining, uint64_t* sizes, LaceTable* t) {
  for (uint32_t i = 0; i + 1 < t->frames; ++i) {
    uint64_t size = 0;
    uint8_t byte = 0xFF;
    while (byte == 0xFF) {
      // Every size byte is part of the payload: a header that outgrows it is refused before
      // it is read on.
      if (t->headerBytes + 1 >= remaining) return QUOR_ERR_MKV_BAD_BLOCK;
      if (QuorError rc = ReadLaceByte(s, &byte)) return rc;
      ++t->headerBytes;
      size += byte;
    }
    sizes[i] = size;
    t->sum += size;
  }
  return QUOR_OK;
}

// The first size is absolute and each later one is a signed difference from the size before: 800,
// -300, +500 gives 800, 500, 1000. The last frame is again left to the caller, so a lace of one
// frame has no sizes to read.
QuorError ReadEbmlSizes(QuorStream* s, uint64_t remaining, uint64_t* sizes, LaceTable* t) {
  if (t->frames < 2) return QUOR_OK;
  uint64_t first = 0;
  uint32_t n = 0;
  if (QuorError rc = ReadLaceVint(s, &first, &n, false)) return rc;
  t->headerBytes += n;
  int64_t size = static_cast<int64_t>(first);
  if (first > remaining) return QUOR_ERR_MKV_BAD_BLOCK;
  sizes[0] = first;
  t->sum = first;
  for (uint32_t i = 1; i + 1 < t->frames; ++i) {
    uint64_t diff = 0;
    if (t->headerBytes + 1 >= remaining) return QUOR_ERR_MKV_BAD_BLOCK;
    if (QuorError rc = ReadLaceVint(s, &diff, &n, true)) return rc;
    t->headerBytes += n;
    size += static_cast<int64_t>(diff);
    // A difference may push the running size below zero or past the payload; checking before the
    // cast keeps a negative size from turning into a huge unsigned one.
    if (size < 0 || static_cast<uint64_t>(size) > remaining) return QUOR_ERR_MKV_BAD_BLOCK;
    sizes[i] = static_cast<uint64_t>(size);
    t->sum += sizes[i];
    // Checked at every step, so the sum cannot build up over many frames and wrap.
    if (t->sum > remaining) return QUOR_ERR_MKV_BAD_BLOCK;
  }
  return QUOR_OK;
}

}  // namespace

// The pool is stored because MkvLaceStateFree hands the memory back to it. The stream is only
// borrowed; freeing the state does not close it.
QuorError MkvLaceStateCreate(MkvLaceState** out, QuorStream* stream, QuorMemPool* pool) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  auto* st = static_cast<MkvLaceState*>(QuorMemAlloc(sizeof(MkvLaceState), pool));
  if (!st) return QUOR_ERR_NO_MEMORY;
  st->stream = stream;
  st->pool = pool;
  *out = st;
  return QUOR_OK;
}

// Allocates a state only when *target is null, otherwise overwrites the one given. Both states
// then share one stream, and so one read position.
QuorError MkvLaceStateCopy(MkvLaceState** target, const MkvLaceState* source, QuorMemPool* pool) {
  if (!target || !source) return QUOR_ERR_INVALID_ARG;
  if (!*target) {
    auto* st = static_cast<MkvLaceState*>(QuorMemAlloc(sizeof(MkvLaceState), pool));
    if (!st) return QUOR_ERR_NO_MEMORY;
    *target = st;
  }
  MkvLaceState* t = *target;
  t->mode = source->mode;
  t->currentFrame = source->currentFrame;
  t->blockTime = source->blockTime;
  std::memcpy(t->frameSizes, source->frameSizes, sizeof(t->frameSizes));
  t->frameDuration = source->frameDuration;
  t->frameCount = source->frameCount;
  t->nextFramePosition = source->nextFramePosition;
  t->blockEndPosition = source->blockEndPosition;
  t->stream = source->stream;
  t->pool = source->pool;
  return QUOR_OK;
}

QuorError MkvLaceStateFree(MkvLaceState* state) {
  if (!state) return QUOR_ERR_INVALID_ARG;
  return QuorMemFree(state, state->pool);
}

// Accepts null, which MkvLaceStateFree reports as an error, and drops the result; meant for
// cleanup paths.
void MkvLaceStateRelease(MkvLaceState* state) {
  if (state) MkvLaceStateFree(state);
}

QuorError MkvLaceStateSetMode(MkvLaceState* state, uint32_t mode) {
  if (!state) return QUOR_ERR_INVALID_ARG;
  state->mode = mode;
  return QUOR_OK;
}

QuorError MkvLaceStateGetMode(const MkvLaceState* state, uint32_t* mode) {
  if (!state || !mode) return QUOR_ERR_INVALID_ARG;
  *mode = state->mode;
  return QUOR_OK;
}

QuorError MkvLaceStateSetBlockTime(MkvLaceState* state, int64_t time) {
  if (!state) return QUOR_ERR_INVALID_ARG;
  state->blockTime = time;
  return QUOR_OK;
}

// Spreads a block duration over the frames of the lace with integer division: 100 over 8 frames
// gives 12. The frame count comes from MkvParseBlockLacing, which also overwrites frameDuration
// when it splits a lace, so call this after it.
QuorError MkvLaceStateSetBlockDuration(MkvLaceState* state, int64_t duration) {
  if (!state) return QUOR_ERR_INVALID_ARG;
  state->frameDuration =
      state->frameCount ? duration / static_cast<int64_t>(state->frameCount) : duration;
  return QUOR_OK;
}

int64_t MkvLaceStateFrameDuration(const MkvLaceState* state) {
  return state ? state->frameDuration : 0;
}

// currentFrame has already moved past the frame just read, hence the minus one: block time 1000,
// duration 20 and currentFrame 3 give 1040. Appended data keeps the time its block already has.
// The 128-bit sum is saturated so that extreme times do not overflow.
QuorError MkvLaceStateFrameTime(const MkvLaceState* state, L1Block* block, uint32_t appendOffset) {
  if (state && block && appendOffset == 0 && state->mode == MKV_LACE_PENDING &&
      state->currentFrame > 0)
    block->time = MkvSaturate(__int128{state->blockTime} +
                              __int128{state->currentFrame - 1} * state->frameDuration);
  return QUOR_OK;
}

// Keeps the header pointer without copying the bytes, so they must outlive the decoding done with
// this state.
QuorError MkvSetContentDecoding(MkvLaceState* state, uint32_t decoding, const uint8_t* header,
                                uint32_t headerSize) {
  if (!state) return QUOR_ERR_INVALID_ARG;
  if (decoding == MKV_CONTENT_HEADER_STRIP && !header && headerSize) return QUOR_ERR_INVALID_ARG;
  state->contentDecoding = decoding;
  state->strippedHeader = header;
  state->strippedHeaderSize = header ? headerSize : 0;
  return QUOR_OK;
}

// On entry block->size is the stored size of the frame; on success it is the number of bytes used
// in the buffer, including earlier data and prefix. With no append, a prefix of 16, a stripped
// header of 4 and a frame of 100, the header goes to 16, the frame to 20, and the size becomes
// 120.
QuorError MkvDecodeFrame(MkvLaceState* state, L1Block* block, uint32_t appendOffset) {
  if (!state || !block) return QUOR_ERR_INVALID_ARG;
  const uint32_t strip =
      state->contentDecoding == MKV_CONTENT_HEADER_STRIP ? state->strippedHeaderSize : 0;
  const uint64_t frame = block->size;
  // The buffer: the bytes already there (a first field), the bytes the host keeps free in
  // front of a payload (only in front of its first frame), the stripped header, the frame.
  const uint32_t prefix = appendOffset == 0 ? block->dataPrefix : 0;
  const uint64_t start = uint64_t{appendOffset} + prefix;
  const uint64_t offset = start + strip;
  const uint64_t needed = frame + offset;
  if (needed > block->bufferSize) {
    // Without a way to grow, block->size reports the size needed, capped to 32 bits. Nothing of
    // the frame has been read yet, so the stream still stands at its start.
    if (!block->grow || needed > UINT32_MAX) {
      block->size = needed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(needed);
      return block->data ? QUOR_ERR_BUFFER_SIZE : QUOR_ERR_NO_BLOCK;
    }
    // The callback keeps the bytes the buffer holds (a first field), not the frame still to
    // come: block->size counts the frame here and may exceed the old buffer.
    block->size = appendOffset;
    const QuorError rc = L1BlockGrow(block, false, static_cast<uint32_t>(needed));
    block->size = static_cast<uint32_t>(frame);
    if (rc) return rc;
  }
  // An empty frame can need 0 bytes and pass the size check without any buffer.
  if (!block->data) return QUOR_ERR_NO_BLOCK;
  if (strip) std::memcpy(block->data + start, state->strippedHeader, strip);
  if (QuorError rc =
          ReadFrameBytes(state->stream, block->data + offset, static_cast<uint32_t>(frame))) {
    block->size = static_cast<uint32_t>(frame);
    return rc;
  }
  // Set before the decoding step because MkvInflateFrame replaces it on success and otherwise
  // leaves the compressed size in place, except when it reports a larger size needed.
  block->size = static_cast<uint32_t>(needed);
  switch (state->contentDecoding) {
    case MKV_CONTENT_ZLIB:
      return MkvInflateFrame(block, static_cast<uint32_t>(start), static_cast<uint32_t>(frame));
    // These two methods are not decoded here: the stored bytes remain in the block and the call
    // returns an error.
    case MKV_CONTENT_BZLIB:
    case MKV_CONTENT_LZO1X:
      return block->size ? QUOR_ERR_INVALID_REQUEST : QUOR_ERR_INVALID_ARG;
    // A stripped header is already back in front of the frame, so nothing remains to be done.
    default:
      return QUOR_OK;
  }
}

// Inflates the bytes at `offset` and puts the result back at the same place. The output goes
// through a scratch buffer because input and result share the block, and writing directly would
// overwrite input still to be read.
QuorError MkvInflateFrame(L1Block* block, uint32_t offset, uint32_t size) {
  if (!block || !block->data || size == 0) return QUOR_ERR_INVALID_ARG;
  const uint8_t* in = block->data + offset;
  if (size < 2) return QUOR_ERR_INVALID_REQUEST;
  const uint32_t magic = static_cast<uint32_t>(in[0]) << 8 | in[1];
  // Only these three zlib headers are accepted, all with a 32 KB window; a stream starting with
  // 0x7801, for instance, is refused.
  if (magic != 0x78DA && magic != 0x789C && magic != 0x785E) return QUOR_ERR_INVALID_REQUEST;
  // A first guess that the loop may enlarge: 1600 compressed bytes start with 1600 + 100 + 33280 =
  // 34980.
  uint64_t capacity = uint64_t{size} + size / 16 + 33280;
  if (capacity > MKV_INFLATE_LIMIT) capacity = MKV_INFLATE_LIMIT;
  auto* scratch = static_cast<uint8_t*>(std::malloc(capacity));
  if (!scratch) return QUOR_ERR_NO_MEMORY;
  z_stream z;
  std::memset(&z, 0, sizeof(z));
  if (inflateInit(&z) != Z_OK) {
    std::free(scratch);
    return QUOR_ERR_NO_MEMORY;
  }
  QuorError result = QUOR_OK;
  uint64_t consumed = 0;
  int zr = Z_OK;
  while (zr == Z_OK) {
    // Has to come before the next inflate call: with no output room zlib returns Z_BUF_ERROR,
    // which would end the loop and cut the frame short.
    if (z.total_out == capacity) {
      // The output fills the scratch: grow it, up to the limit a frame may inflate to.
      if (capacity >= MKV_INFLATE_LIMIT) {
        result = QUOR_ERR_INVALID_REQUEST;
        break;
      }
      uint64_t grown = capacity * 2;
      if (grown > MKV_INFLATE_LIMIT) grown = MKV_INFLATE_LIMIT;
      auto* bigger = static_cast<uint8_t*>(std::realloc(scratch, grown));
      // A failed realloc leaves the old scratch valid, and the cleanup at the end frees it.
      if (!bigger) {
        result = QUOR_ERR_NO_MEMORY;
        break;
      }
      scratch = bigger;
      capacity = grown;
    }
    const uint64_t inLeft = size - consumed;
    const uint64_t outLeft = capacity - z.total_out;
    // The pointers are rebuilt from offsets on each pass because realloc may have moved the
    // scratch. Input and output are offered in pieces of at most 32768 bytes.
    z.next_in = const_cast<Bytef*>(in + consumed);
    z.avail_in = static_cast<uInt>(inLeft < 32768 ? inLeft : 32768);
    z.next_out = scratch + z.total_out;
    z.avail_out = static_cast<uInt>(outLeft < 32768 ? outLeft : 32768);
    const uInt before = z.avail_in;
    zr = inflate(&z, Z_SYNC_FLUSH);
    // zlib may leave part of the input unused: if 768 of 32768 bytes remain, only 32000 count and
    // the rest is offered again.
    consumed += before - z.avail_in;
  }
  // The end of the stream, a data error or a lack of input all end the frame: the bytes
  // produced so far are the frame.
  if (result == QUOR_OK) {
    const uint64_t needed = uint64_t{offset} + z.total_out;
    if (needed > block->bufferSize && block->grow && needed <= UINT32_MAX)
      result = L1BlockGrow(block, false, static_cast<uint32_t>(needed));
    if (result != QUOR_OK) {
      // The callback's failure: the block keeps its compressed bytes.
    } else if (needed > block->bufferSize) {
      block->size = needed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(needed);
      result = QUOR_ERR_BUFFER_SIZE;
    } else {
      // block->data is read afresh here, since growing may have moved the buffer and left `in`
      // stale.
      std::memcpy(block->data + offset, scratch, z.total_out);
      block->size = static_cast<uint32_t>(needed);
    }
  }
  inflateEnd(&z);
  std::free(scratch);
  return result;
}

// Expects the stream right behind the block's flags byte, with `remaining` counting the payload
// from there. Delivers the first frame, or the whole lace, and sets *moreFrames to 1 when
// MkvLaceStateReadNextFrame should be called next.
QuorError MkvParseBlockLacing(MkvLaceState* state, uint8_t flags, uint64_t remaining,
                              L1Block* block, uint32_t appendOffset, uint32_t* moreFrames) {
  if (!state || !moreFrames || !block) return QUOR_ERR_INVALID_ARG;
  *moreFrames = 0;
  // Two flag bits select the lacing: 0x02 is Xiph, 0x04 fixed size, 0x06 EBML, and 0 means a
  // single frame that fills the payload.
  const uint32_t lacing = flags & 0x06;
  if (lacing == 0) {
    if (remaining > UINT32_MAX) return QUOR_ERR_MKV_BAD_BLOCK;
    block->size = static_cast<uint32_t>(remaining);
    return MkvDecodeFrame(state, block, appendOffset);
  }
  if (remaining < 1) return QUOR_ERR_MKV_BAD_BLOCK;
  uint64_t start = 0;
  if (QuorError e = QuorInputStreamTell(state->stream, &start)) return e;
  uint8_t count = 0;
  if (QuorError rc = ReadLaceByte(state->stream, &count)) return rc;
  LaceTable t{static_cast<uint32_t>(count) + 1, 0, 0};
  uint64_t sizes[MKV_LACE_MAX_FRAMES];
  QuorError rc = QUOR_OK;
  if (lacing == 0x02)
    rc = ReadXiphSizes(state->stream, remaining, sizes, &t);
  else if (lacing == 0x06)
    rc = ReadEbmlSizes(state->stream, remaining, sizes, &t);
  if (rc != QUOR_OK) return rc;
  // The payload behind the lace header; the frames must fit it.
  const uint64_t body = remaining - 1;
  if (t.headerBytes > body) return QUOR_ERR_MKV_BAD_BLOCK;
  // With 1000 bytes remaining and 3 header bytes, 996 are frame data; if the stored sizes add up
  // to 600, the last frame gets 396.
  const uint64_t data = body - t.headerBytes;
  if (lacing == 0x04) {
    // A remainder belongs to no frame: 100 bytes in 3 frames give 33 each, and the odd byte is
    // skipped through blockEndPosition.
    const uint64_t each = data / t.frames;
    for (uint32_t i = 0; i + 1 < t.frames; ++i) sizes[i] = each;
    t.sum = each * (t.frames - 1);
    sizes[t.frames - 1] = each;
  } else {
    if (t.sum > data) return QUOR_ERR_MKV_BAD_BLOCK;
    sizes[t.frames - 1] = data - t.sum;
  }
  for (uint32_t i = 0; i < t.frames; ++i)
    if (sizes[i] > UINT32_MAX) return QUOR_ERR_MKV_BAD_BLOCK;

  // In this mode the frames are delivered as one run of bytes, so the duration is multiplied by
  // their number.
  if (state->mode == MKV_LACE_WHOLE_BLOCK) {
    const uint64_t whole = lacing == 0x04 ? uint64_t{sizes[0]} * t.frames : data;
    block->size = static_cast<uint32_t>(whole);
    block->duration *= t.frames;
    rc = MkvDecodeFrame(state, block, appendOffset);
  } else {
    std::memcpy(state->frameSizes, sizes, sizeof(uint64_t) * t.frames);
    state->frameCount = t.frames;
    state->currentFrame = 0;
    state->frameDuration = block->duration;
    block->size = static_cast<uint32_t>(sizes[0]);
    rc = MkvDecodeFrame(state, block, appendOffset);
    // A negative code is a failure and leaves currentFrame at 0, as no frame was delivered.
    if (rc >= 0) state->currentFrame = 1;
  }
  if (rc != QUOR_OK) return rc;
  // Arms MkvLaceStateReadNextFrame. *moreFrames becomes 1 even for a lace of one frame; the next
  // call then finds nothing left and closes the lace.
  if (state->mode == MKV_LACE_SPLIT) state->mode = MKV_LACE_PENDING;
  if (state->mode == MKV_LACE_PENDING) *moreFrames = 1;
  uint64_t pos = 0;
  if (QuorError e = QuorInputStreamTell(state->stream, &pos)) return e;
  state->nextFramePosition = pos;
  // Counted from the count byte, where `start` was taken: 5000 plus 1000 remaining ends at 6000.
  state->blockEndPosition = start + remaining;
  return QUOR_OK;
}

// Call repeatedly after MkvParseBlockLacing until *moreFrames is 0. The call that sets it to 0
// delivers no frame; it returns the mode to MKV_LACE_SPLIT and reports where the block ends.
QuorError MkvLaceStateReadNextFrame(MkvLaceState* state, L1Block* block, uint32_t appendOffset,
                                    uint64_t* position, uint32_t* moreFrames) {
  if (!state || !block || !moreFrames) return QUOR_ERR_INVALID_ARG;
  if (state->mode != MKV_LACE_PENDING) {
    *moreFrames = 0;
    return QUOR_OK;
  }
  if (state->currentFrame < state->frameCount) {
    // Other reads may have moved the stream since the last frame, so the position is restored each
    // time.
    if (QuorError rc = QuorInputStreamSeek(
            state->stream, static_cast<int64_t>(state->nextFramePosition), 0, nullptr))
      return rc;
    block->size = static_cast<uint32_t>(state->frameSizes[state->currentFrame]);
    const QuorError rc = MkvDecodeFrame(state, block, appendOffset);
    // Position and frame index advance only after success, so a frame that failed for lack of
    // buffer space can be requested again.
    if (rc < 0) return rc;
    uint64_t pos = 0;
    if (QuorError e = QuorInputStreamTell(state->stream, &pos)) return e;
    state->nextFramePosition = pos;
    ++state->currentFrame;
    *moreFrames = 1;
    return rc;
  }
  state->mode = MKV_LACE_SPLIT;
  state->currentFrame = 0;
  state->frameCount = 0;
  *moreFrames = 0;
  // The frames of a fixed-size lace can stop short of the block's end; the larger position steps
  // over the leftover bytes.
  if (position) *position = std::max(state->nextFramePosition, state->blockEndPosition);
  return QUOR_OK;
}

// Drops the frames not yet read and reports the position behind the block without touching the
// stream; the caller does the seek.
QuorError MkvLaceStateSkipRest(MkvLaceState* state, uint64_t* position) {
  if (!state) return QUOR_ERR_INVALID_ARG;
  if (state->mode == MKV_LACE_PENDING) state->mode = MKV_LACE_SPLIT;
  uint64_t pos = state->nextFramePosition;
  for (uint64_t i = state->currentFrame; i < state->frameCount && i < MKV_LACE_MAX_FRAMES; ++i)
    pos += state->frameSizes[i];
  pos = std::max(pos, state->blockEndPosition);
  // Stored so that a second call, with no frames left to add, reports the same position.
  state->nextFramePosition = pos;
  state->currentFrame = 0;
  state->blockTime = 0;
  state->frameCount = 0;
  if (position) *position = pos;
  return QUOR_OK;
}
