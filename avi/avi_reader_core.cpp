// The reader context, stream timing and chunk identification, and the header walk.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "avi/avi_reader.h"
#include "framework/query_ids.h"
#include "framework/quor_string.h"

namespace {

// Keeps the reader context and turns a form's headers into the stream tables that block reading
// works from. AviReaderParseHeaders clears one title, walks its header list, notes where the movi
// list and any index lie, and may go on to later segments and a trailer. The walk fills headers,
// formats and track numbers; the chunk id functions map an id such as '01wb' to a type and slot
// through those numbers, and the timing functions derive times from the same headers. Times are in
// ticks of 1/10000000 second. Streams must be reset and headers parsed before slots or times mean
// anything, since both rest on the title's counts and on the counters in its streams.
constexpr int64_t kTicks = 10000000;

uint32_t Pad(uint32_t size) {
  return size & 1u;
}

// Clears the pointer and the length along with the memory, so the same name can pass through here
// again: KeepName, ClearTitleHeaders and FreeTitleStorage all call it on names that may already be
// empty.
void FreeName(AviName* n, QuorMemPool* pool) {
  if (n->text) QuorMemFree(n->text, pool);
  n->text = nullptr;
  n->length = 0;
}

// Releases what the title owns on the heap, and pool must be the one it was allocated from. The
// offset table is left alone because it points into the context itself, as AviReaderCreate sets it
// up.
void FreeTitleStorage(AviReaderTitle* t, QuorMemPool* pool) {
  if (t->table) AviTitleTableFree(t->table);
  t->table = nullptr;
  if (t->handlerData.data) QuorMemFree(t->handlerData.data, pool);
  t->handlerData.data = nullptr;
  if (t->trailer.data) QuorMemFree(t->trailer.data, pool);
  t->trailer.data = nullptr;
  FreeName(&t->videoName, pool);
  for (int i = 0; i < AVI_READER_MAX_AUDIO; ++i) FreeName(&t->audioName[i], pool);
  for (int i = 0; i < AVI_READER_MAX_SUBTITLE; ++i) FreeName(&t->subtitleName[i], pool);
  AviSyncIndexQueuesFree(t, t->audioQueues, t->subtitleQueues, pool);
}

}  // namespace

// ---------------------------------------------------------------------- context

void AviReaderStreamReset(AviReaderStream* s) {
  // The track number is what the header walk found; a reset before reading keeps it.
  const uint32_t track = s->trackNumber;
  // Zero is a real value for a position and an index, so after the wipe the cursor, chunk index
  // and seek position get all-ones to mean "not set yet". The readers turn that back into a start:
  // PositionSegment moves such a cursor to movi + 12, the first chunk of the segment, and
  // AviReaderReadStreamChunk counts from 0.
  std::memset(s, 0, sizeof *s);
  s->trackNumber = track;
  s->cursor = AVI_ALL_ONES;
  s->chunkIndex = 0xFFFFFFFFu;
  s->seekPosition = AVI_ALL_ONES;
}

void AviReaderTitleResetStreams(AviReaderTitle* t) {
  AviReaderStreamReset(&t->video);
  for (auto& s : t->audio) AviReaderStreamReset(&s);
  for (auto& s : t->subtitle) AviReaderStreamReset(&s);
}

// On failure *out is null, except when out itself is null. The pool is remembered in the context,
// because AviReaderFree and later allocations made for this reader take it from there.
QuorError AviReaderCreate(AviReaderContext** out, QuorMemPool* pool) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  *out = nullptr;
  AviReaderContext* c = static_cast<AviReaderContext*>(QuorMemAlloc(sizeof(AviReaderContext), pool));
  if (!c) return QUOR_ERR_NO_MEMORY;
  std::memset(c, 0, sizeof *c);
  c->s.menuFormPosition = AVI_NO_FORM;
  c->s.metadataFormPosition = AVI_NO_FORM;
  c->s.titles.currentTitle = AVI_NO_TITLE;
  c->s.menuMedia.currentTitle = AVI_NO_TITLE;
  // These pointers lead into the context's own arrays, so a context must stay at its address: a
  // byte copy of it would still use the offsets of the first one.
  c->s.titles.offsetTable = c->titleOffsets[0];
  c->s.menuMedia.offsetTable = c->titleOffsets[1];
  c->s.buildOnDemand = 1;
  // Incremental indexing is the starting mode, in which chunks are indexed as they are read.
  // AviReaderParseHeaders switches it off when it finds further segments, and AviReaderEnsureIndex
  // does nothing while it is on.
  c->s.incrementalIndex = 1;
  c->s.titles.lastSyncTime = -1;
  c->s.menuApi = &AviMenuReaderApiTable;
  c->s.pool = pool;
  AviReaderTitleResetStreams(&c->s.titles);
  AviReaderTitleResetStreams(&c->s.menuMedia);
  *out = c;
  return QUOR_OK;
}

// Takes the pool out of the context first, since the context is the last thing released and the
// earlier steps still need both. Everything held through the context has to go before that final
// free.
QuorError AviReaderFree(AviReaderContext* c) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  QuorMemPool* pool = c->s.pool;
  FreeTitleStorage(&c->s.titles, pool);
  FreeTitleStorage(&c->s.menuMedia, pool);
  for (uint8_t*& b : c->s.buffers) {
    if (b) QuorMemFree(b, pool);
    b = nullptr;
  }
  // The resync window and the retry record are allocated by the block reader on first need, so
  // either may still be null here.
  if (c->s.resyncWindow) QuorMemFree(c->s.resyncWindow, pool);
  if (c->s.retry) QuorMemFree(c->s.retry, pool);
  // Only the pointer is dropped; the source is not closed here and remains the concern of whoever
  // supplied it.
  c->s.source = nullptr;
  if (c->s.menuReader && c->s.menuApi && c->s.menuApi->Destroy)
    c->s.menuApi->Destroy(c->s.menuReader, pool);
  c->s.menuReader = nullptr;
  AviReaderWipeCredentials(c);
  if (c->s.fileName) QuorMemFree(c->s.fileName, pool);
  QuorMemFree(c, pool);
  return QUOR_OK;
}

// Needs at least one character after "http:", so "http:" alone gives 0. The comparison is
// case-sensitive, and "https:" fails it because the fifth character is 's' and not ':'.
int AviIsHttpName(const char* name) {
  return name && std::strlen(name) >= 6 && std::strncmp(name, "http:", 5) == 0 ? 1 : 0;
}

namespace {

char* DupSecret(const char* text, QuorMemPool* pool) {
  return text ? QuorStrDup(text, pool) : nullptr;
}

// Overwrites the text before its memory goes back to the pool. The writes go through a volatile
// pointer because a compiler may otherwise drop stores to memory that is about to be freed. The
// wipe stops at the terminator, so it covers the string and not any bytes behind it.
void WipeText(char*& text, QuorMemPool* pool) {
  if (!text) return;
  volatile char* p = text;
  while (*p) *p++ = 0;
  QuorMemFree(text, pool);
  text = nullptr;
}

}  // namespace

// The strings are wiped and freed one by one before the record is zeroed; zeroing first would lose
// the pointers and leave the texts in memory. The record is empty afterwards, so a second call
// finds nothing to do.
void AviReaderWipeCredentials(AviReaderContext* c) {
  AviHttpAuthRecord& r = c->s.credentials;
  for (char*& t : r.text) WipeText(t, c->s.pool);
  for (char*& t : r.moreText) WipeText(t, c->s.pool);
  std::memset(&r, 0, sizeof r);
}

// Makes its own copies, so the caller keeps ownership of the record passed in. That record must
// not be the context's own, because the old credentials are wiped before the copying starts. If a
// copy fails, the strings copied so far stay in the context while flags and words are still zero;
// the next wipe releases them.
QuorError AviReaderStoreCredentials(AviReaderContext* c, const AviHttpAuthRecord* in) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  if (!in) return QUOR_ERR_INVALID_ARG;
  AviReaderWipeCredentials(c);
  AviHttpAuthRecord& r = c->s.credentials;
  for (int i = 0; i < 6; ++i) {
    r.text[i] = DupSecret(in->text[i], c->s.pool);
    if (in->text[i] && !r.text[i]) return QUOR_ERR_NO_MEMORY;
  }
  for (int i = 0; i < 4; ++i) {
    r.moreText[i] = DupSecret(in->moreText[i], c->s.pool);
    if (in->moreText[i] && !r.moreText[i]) return QUOR_ERR_NO_MEMORY;
  }
  std::memcpy(r.flags, in->flags, sizeof r.flags);
  std::memcpy(r.words, in->words, sizeof r.words);
  return QUOR_OK;
}

// Finds where file-order reading has to start so that no active stream misses a chunk: the lowest
// segment and the lowest position among the video stream and the active audio and subtitle
// streams. With video at 9000, one active audio stream at 8200 and an inactive one at 500, reading
// starts at 8200. AviReaderReadNextChunk then passes over chunks that lie before a stream's own
// cursor.
QuorError AviReaderMinStartPosition(AviReaderContext* c, AviReaderTitle* t) {
  uint32_t seg = t->video.segment;
  uint64_t pos = t->video.seekPosition == AVI_ALL_ONES ? 0 : t->video.seekPosition;
  auto take = [&](const AviReaderStream& s) {
    if (s.active != 1) return;
    if (s.segment < seg) seg = s.segment;
    // An unset position counts as 0 and so wins the minimum. PositionSegment takes 0 as the start
    // of the segment's first chunk.
    const uint64_t p = s.seekPosition == AVI_ALL_ONES ? 0 : s.seekPosition;
    if (p < pos) pos = p;
  };
  for (int i = 0; i < t->audioCount; ++i) take(t->audio[i]);
  for (int i = 0; i < t->subtitleCount; ++i) take(t->subtitle[i]);
  c->s.readPosition = pos;
  t->currentSegment = seg;
  return QUOR_OK;
}

// ---------------------------------------------------------------------- chunk ids

QuorError AviDecodeChunkId(const uint8_t id[4], uint32_t* number, uint32_t* blockType) {
  // The stream number is two decimal digits; an id with anything else there names no stream
  // (a damaged file's bytes must not read as chunks of stream 0).
  auto digits = [](uint8_t a, uint8_t b) {
    return a >= '0' && a <= '9' && b >= '0' && b <= '9';
  };
  auto two = [](uint8_t a, uint8_t b) { return static_cast<uint32_t>((a - '0') * 10 + (b - '0')); };
  auto kind = [](uint8_t a, uint8_t b) -> uint32_t {
    if (a == 'd' && (b == 'b' || b == 'c')) return L1_BLOCK_VIDEO;
    if (a == 'd' && b == 'd') return L1_BLOCK_SIDE_DATA;
    if (a == 'w' && b == 'b') return L1_BLOCK_AUDIO;
    if (a == 's' && b == 'b') return L1_BLOCK_SUBTITLE;
    return 0;
  };
  // The usual order, digits then letters, is tried first: '01wb' gives audio and number 1. The
  // result code is QUOR_OK even when the id names no stream; callers have to look at the type,
  // which is then 0.
  uint32_t type = kind(id[2], id[3]);
  // 'xx' counts as video only behind the digits. The second form below does not accept it.
  if (type == 0 && id[2] == 'x' && id[3] == 'x') type = L1_BLOCK_VIDEO;
  uint32_t n = 0;
  if (type) {
    if (digits(id[0], id[1])) {
      n = two(id[0], id[1]);
    } else {
      type = 0;
    }
  }
  // The reversed order, letters then digits, is tried when the first form failed: 'wb01' also
  // gives audio and number 1. The type is set back to 0 unless both halves fit, so that a number
  // is never paired with a half-matched id.
  if (type == 0) {
    type = kind(id[0], id[1]);
    if (type && digits(id[2], id[3])) {
      n = two(id[2], id[3]);
    } else {
      type = 0;
    }
  }
  if (number) *number = type ? n : 0;
  if (blockType) *blockType = type;
  return QUOR_OK;
}

// Side data belongs to the video stream, so a request for video also accepts a side-data chunk and
// the reverse. AviReaderReadBlockByStream depends on this: asked for video, it may get side data
// first and then reads on for the frame itself. Audio and subtitles match only their own type.
bool AviBlockTypeMatches(uint32_t wanted, uint32_t found) {
  if (wanted != L1_BLOCK_SIDE_DATA && found != L1_BLOCK_SIDE_DATA) return wanted == found;
  return wanted == L1_BLOCK_VIDEO || found == L1_BLOCK_VIDEO || wanted == found;
}

// Tests against the streams the header walk found. AviReaderStreamByType below tests only the
// array bounds, so it can return a reset stream that the title does not have; callers that take a
// slot from outside should ask here first.
int AviReaderStreamExists(const AviReaderTitle* t, int type, int slot) {
  if (!t || slot < 0) return 0;
  switch (type) {
    case L1_BLOCK_VIDEO:
    case L1_BLOCK_SIDE_DATA:
      return slot < t->videoCount;
    case L1_BLOCK_AUDIO:
      return slot < t->audioCount;
    case L1_BLOCK_SUBTITLE:
      return slot < t->subtitleCount;
    default:
      return 0;
  }
}

AviReaderStream* AviReaderStreamByType(AviReaderTitle* t, int type, int slot) {
  if (!t || slot < 0) return nullptr;
  switch (type) {
    case L1_BLOCK_VIDEO:
    case L1_BLOCK_SIDE_DATA:
      return slot == 0 ? &t->video : nullptr;
    case L1_BLOCK_AUDIO:
      return slot < AVI_READER_MAX_AUDIO ? &t->audio[slot] : nullptr;
    case L1_BLOCK_SUBTITLE:
      return slot < AVI_READER_MAX_SUBTITLE ? &t->subtitle[slot] : nullptr;
    default:
      return nullptr;
  }
}

// Chunk ids carry the track number from the header walk, not the slot. With video as track 0,
// audio as 1 and 2 and a subtitle as 3, '02wb' is audio slot 1 and '03sb' is subtitle slot 0.
// Streams that found no free slot give -1, and the block reader then passes over their chunks.
int AviReaderSlotOfChunkNumber(const AviReaderTitle* t, uint32_t number, uint32_t type) {
  switch (type) {
    case L1_BLOCK_VIDEO:
    case L1_BLOCK_SIDE_DATA:
      return t->videoCount && t->video.trackNumber == number ? 0 : -1;
    case L1_BLOCK_AUDIO:
      for (int i = 0; i < t->audioCount; ++i)
        if (t->audio[i].trackNumber == number) return i;
      return -1;
    case L1_BLOCK_SUBTITLE:
      for (int i = 0; i < t->subtitleCount; ++i)
        if (t->subtitle[i].trackNumber == number) return i;
      return -1;
    default:
      return -1;
  }
}

// The inverse of AviReaderSlotOfChunkNumber. The totals include streams that were ignored for want
// of a slot, hence the second test against the array size.
int AviReaderTrackNumberOfSlot(const AviReaderTitle* t, int slot, int type) {
  if (!t || slot < 0) return -1;
  if (type == L1_BLOCK_VIDEO) return slot == 0 && t->videoCount ? static_cast<int>(t->video.trackNumber) : -1;
  if (type == L1_BLOCK_AUDIO && slot < t->audioTotal && slot < AVI_READER_MAX_AUDIO)
    return static_cast<int>(t->audio[slot].trackNumber);
  if (type == L1_BLOCK_SUBTITLE && slot < t->subtitleTotal && slot < AVI_READER_MAX_SUBTITLE)
    return static_cast<int>(t->subtitle[slot].trackNumber);
  return -1;
}

// ---------------------------------------------------------------------- timing

QuorError AviIsMpegAudioVbr(const AviReaderTitle* t, int slot, int* flag) {
  *flag = 0;
  // The flag is only raised for the two MPEG audio tags, and only when block align and sample rate
  // pass the one-frame-per-chunk test.
  const AviWaveFormat& w = t->audioFormat[slot];
  if (w.formatTag == WAVE_FORMAT_TAG_MPEG || w.formatTag == WAVE_FORMAT_TAG_MPEGLAYER3) {
    *flag = AviAudioOneFramePerChunk(w.blockAlign, static_cast<int32_t>(w.samplesPerSec)) ? 1 : 0;
    return QUOR_OK;
  }
  // AC3 passes without a look at its byte rate. Other formats need an average byte rate of at
  // least 1 when read as a signed number, so values with the top bit set are refused as well.
  if (w.formatTag == WAVE_FORMAT_TAG_AC3) return QUOR_OK;
  return static_cast<int32_t>(w.avgBytesPerSec) < 1 ? AVI_ERR_AUDIO_RATE : QUOR_OK;
}

int AviIsMpegAudioVbrFormat(const AviReaderTitle* t, int slot) {
  int flag = 0;
  AviIsMpegAudioVbr(t, slot, &flag);
  return flag;
}

// Decides which counter gives an audio stream its time: true means chunks are counted, false means
// bytes are. Chunk counting applies to MPEG audio with one frame per chunk and to headers with
// sample size 0. AviReaderChunkTime takes either chunkCount or byteCount on this answer.
int AviAudioChunkTimed(const AviReaderTitle* t, int slot) {
  return AviIsMpegAudioVbrFormat(t, slot) || t->audioHeader[slot].sampleSize == 0;
}

namespace {

// Ticks that one unit of scale / rate lasts. The product is formed in 64 bits, where even the
// largest 32-bit scale fits; a rate of 0 gives 0 rather than a division by zero.
double UnitTicks(uint32_t scale, uint32_t rate) {
  return rate ? static_cast<double>(kTicks * static_cast<int64_t>(scale)) / rate : 0.0;
}
int64_t UnitTicksInt(uint32_t scale, uint32_t rate) {
  return rate ? kTicks * static_cast<int64_t>(scale) / rate : 0;
}
// Converting a double outside the int64_t range, or a NaN, is undefined in C++, so those give 0.
// The comparison v == v is false only for a NaN.
int64_t Trunc(double v) {
  if (!(v == v) || v >= 9.2e18 || v <= -9.2e18) return 0;
  return static_cast<int64_t>(v);
}

}  // namespace

int64_t AviVideoFrameDuration(const AviReaderTitle* t) {
  return UnitTicksInt(t->videoHeader.scale, t->videoHeader.rate);
}
int64_t AviVideoFrameDurationF(const AviReaderTitle* t) {
  return Trunc(UnitTicks(t->videoHeader.scale, t->videoHeader.rate));
}
// Multiplies before truncating, so that the lost fraction does not add up from frame to frame. At
// scale 1001 and rate 30000 a frame lasts 333666.67 ticks: frame 2 starts at 667333, while twice
// the truncated duration would give 667332.
int64_t AviFrameToTime(const AviReaderTitle* t, uint64_t frame) {
  return Trunc(UnitTicks(t->videoHeader.scale, t->videoHeader.rate) * static_cast<double>(frame));
}
// Divides by the truncated duration, which brings a start time from AviFrameToTime back to its
// frame: 667333 / 333666 is 2 at 30000/1001. A duration below one tick, or a rate of 0, gives
// frame 0.
uint64_t AviTimeToFrame(const AviReaderTitle* t, uint64_t time) {
  const uint64_t d = static_cast<uint64_t>(Trunc(UnitTicks(t->videoHeader.scale, t->videoHeader.rate)));
  return d ? time / d : 0;
}
uint32_t AviAudioScale(const AviReaderTitle* t, int slot) {
  return t->audioHeader[slot].scale;
}
// With scale 1152 and rate 48000 a chunk lasts 240000 ticks, or 24 ms, and AviAudioChunkToTime
// puts chunk 10 at 2400000.
int64_t AviAudioChunkDuration(const AviReaderTitle* t, int slot) {
  return UnitTicksInt(t->audioHeader[slot].scale, t->audioHeader[slot].rate);
}
int64_t AviAudioChunkToTime(const AviReaderTitle* t, uint64_t count, int slot) {
  return Trunc(UnitTicks(t->audioHeader[slot].scale, t->audioHeader[slot].rate) *
               static_cast<double>(count));
}
uint64_t AviAudioTimeToChunk(const AviReaderTitle* t, uint64_t time, int slot) {
  const uint64_t d = static_cast<uint64_t>(
      Trunc(UnitTicks(t->audioHeader[slot].scale, t->audioHeader[slot].rate)));
  return d ? time / d : 0;
}
// Works on the rate alone, without the scale: one second at rate 44100 is 44100 units. The 128-bit
// product keeps a 64-bit time multiplied by a 32-bit rate from overflowing.
uint64_t AviAudioTimeToRateUnits(const AviReaderTitle* t, uint64_t time, int slot) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(time) * t->audioHeader[slot].rate /
                               kTicks);
}
int64_t AviAudioRateUnitsToTime(const AviReaderTitle* t, uint64_t count, int slot) {
  const uint32_t rate = t->audioHeader[slot].rate;
  return rate ? static_cast<int64_t>(static_cast<unsigned __int128>(count) * kTicks / rate) : 0;
}

// Bytes of a stream with a sample size: bytes / sampleSize units of scale / rate.
int64_t AviAudioBytesToTime(const AviReaderTitle* t, uint64_t bytes, int slot) {
  // A sample size or scale of 0 is taken as 1, which keeps a sparse header usable; a rate of 0
  // gives time 0. With sample size 4, scale 1 and rate 44100, 176400 bytes come to 10000000 ticks,
  // one second. The product needs at most 64 + 32 + 24 bits, so 128 are enough.
  const AVISTREAMHEADER& h = t->audioHeader[slot];
  const uint32_t sampleSize = h.sampleSize ? h.sampleSize : 1;
  const uint32_t scale = h.scale ? h.scale : 1;
  const unsigned __int128 den = static_cast<unsigned __int128>(h.rate) * sampleSize;
  if (den == 0) return 0;
  return static_cast<int64_t>(static_cast<unsigned __int128>(bytes) * scale * kTicks / den);
}

uint64_t AviAudioTimeToBytes(const AviReaderTitle* t, uint64_t time, int slot) {
  const AVISTREAMHEADER& h = t->audioHeader[slot];
  const uint32_t sampleSize = h.sampleSize ? h.sampleSize : 1;
  const uint32_t scale = h.scale ? h.scale : 1;
  // The inverse of the truncating byte-to-time rule: the first unit whose time is not before.
  const unsigned __int128 den = static_cast<unsigned __int128>(scale) * kTicks;
  const unsigned __int128 num = static_cast<unsigned __int128>(time) * h.rate;
  // Rounds up, because the opposite direction rounded down. At sample size 4, scale 1 and rate
  // 44100, 4 bytes give 226 ticks; 226 * 44100 / 10000000 is 0.9966, which rounds up to 1 unit and
  // so back to 4 bytes. Rounding down would give 0.
  const uint64_t units = static_cast<uint64_t>((num + den - 1) / den);
  return units * sampleSize;
}

QuorError AviParseZsubTimeCode(char* text, int64_t* start, int64_t* end) {
  // The text has the fixed layout [hh:mm:ss.mmm-hh:mm:ss.mmm], with separators at these offsets.
  // They are overwritten with terminators so that atoi stops at the end of each field, which means
  // the caller's text is changed and must have at least 27 writable bytes.
  // AviReaderReadBlockByStream passes a copy for that reason.
  static const int kSeparators[] = {3, 6, 9, 13, 16, 19, 22, 26};
  for (int i : kSeparators) text[i] = 0;
  auto field = [&](int at) { return static_cast<int64_t>(std::atoi(text + at)); };
  auto timeAt = [&](int at) {
    // Hours, minutes, seconds and milliseconds in ticks: 00:01:02.500 is 600000000 + 20000000 +
    // 5000000 = 625000000. A field without leading digits counts as 0, so malformed text yields a
    // time and not an error.
    return field(at) * 36000000000LL + field(at + 3) * 600000000LL + field(at + 6) * kTicks +
           field(at + 9) * 10000;
  };
  *start = timeAt(1);
  *end = timeAt(14);
  return QUOR_OK;
}

// Audio and video times come from what the stream has counted so far, so this must run before the
// chunk is added to chunkCount or byteCount; Count in the block reader keeps that order. Subtitles
// carry their own times in the payload, which costs a read from the source.
QuorError AviReaderChunkTime(AviReaderContext* c, AviReaderTitle* t, const AviChunkLocator* l,
                             int64_t* time, int64_t* duration) {
  if (!t) return QUOR_ERR_GENERAL;
  switch (l->blockType) {
    case L1_BLOCK_VIDEO:
      *duration = AviVideoFrameDurationF(t);
      *time = AviFrameToTime(t, t->video.chunkCount);
      return QUOR_OK;
    case L1_BLOCK_SUBTITLE: {
      *time = 0;
      *duration = 0;
      // A subtitle chunk too short for a time code keeps time and duration 0 and is not an error.
      if (l->size < 28) return QUOR_OK;
      // One byte more than the 27 that are read, zeroed, so the text is terminated whatever the
      // chunk holds.
      char scratch[28] = {};
      const QuorError rc =
          AviSourceReadAt(c->s.source, l->position + 8, 27, 27, scratch, 0, AVI_READ_TIMECODE);
      if (rc < 0) return rc;
      int64_t start = 0, end = 0;
      AviParseZsubTimeCode(scratch, &start, &end);
      *time = start;
      *duration = end - start;
      return QUOR_OK;
    }
    case L1_BLOCK_AUDIO: {
      // The slot indexes the audio arrays directly; it has to come from
      // AviReaderSlotOfChunkNumber, as it does in the block reader, and not be the value used for
      // "no slot".
      const int s = static_cast<int>(l->slot);
      if (AviAudioChunkTimed(t, s)) {
        // An empty chunk (a writer's filler) holds no frame and takes no time.
        *duration = l->size != 0 ? AviAudioChunkDuration(t, s) : 0;
        *time = AviAudioChunkToTime(t, t->audio[s].chunkCount, s);
      } else {
        *duration = AviAudioBytesToTime(t, l->size, s);
        *time = AviAudioBytesToTime(t, t->audio[s].byteCount, s);
      }
      return QUOR_OK;
    }
    default:
      return QUOR_ERR_GENERAL;
  }
}

// ---------------------------------------------------------------------- header walk

namespace {

// What one stream list has shown so far. A fresh one is made for each list, and its flags decide
// which stream a later name, index or handler chunk belongs to. A slot number holds only while the
// matching list flag is set. The header waits in scratchHeader until the format tells video from
// subtitles.
struct StreamListState {
  bool haveStrh = false;
  bool haveStrf = false;
  bool videoCandidate = false;
  bool audioList = false;
  bool audioIgnored = false;
  bool subtitleList = false;
  bool subtitleIgnored = false;
  bool videoIgnored = false;
  int audioSlot = -1;
  int subtitleSlot = -1;
  AVISTREAMHEADER scratchHeader{};
};

// On success the caller owns the text. The size is widened before the 1 is added, so the largest
// 32-bit size does not wrap to an empty allocation where size_t has 64 bits.
QuorError ReadText(AviSource* src, uint64_t pos, uint32_t size, QuorMemPool* pool, char** out) {
  *out = nullptr;
  char* text = static_cast<char*>(QuorMemAlloc(static_cast<size_t>(size) + 1, pool));
  if (!text) return QUOR_ERR_NO_MEMORY;
  const QuorError rc = RiffReadText(src, pos, text, size, AVI_READ_HEADER);
  if (rc < 0) {
    QuorMemFree(text, pool);
    return rc;
  }
  *out = text;
  return QUOR_OK;
}

// Takes over the text and frees the name it replaces. The stored length is size + 1, which fits 16
// bits because ReadStreamListName passes over sizes from 0xFFFF up: 0xFFFE gives 0xFFFF.
void KeepName(AviName* name, char* text, uint32_t size, QuorMemPool* pool) {
  FreeName(name, pool);
  name->text = text;
  name->length = static_cast<uint16_t>(size + 1);
}

// The names and counts a new walk starts from.
void ClearTitleHeaders(AviReaderTitle* t, QuorMemPool* pool) {
  FreeName(&t->videoName, pool);
  for (auto& n : t->audioName) FreeName(&n, pool);
  for (auto& n : t->subtitleName) FreeName(&n, pool);
  t->audioCount = t->videoCount = t->subtitleCount = 0;
  t->audioTotal = t->videoTotal = t->subtitleTotal = 0;
  t->moviPosition = 0;
  t->moviSize = 0;
  t->legacyIndex = 0;
  t->legacyIndexPosition = 0;
  t->odmlIndex = 0;
  t->relativeOffsets = 0;
  t->videoChunkCounter = 0;
  t->indexedUpTo = 0;
  t->entriesIndexed = 0;
  t->lastSyncTime = -1;
  t->targetTime = 0;
  std::memset(&t->sideData, 0, sizeof t->sideData);
  std::memset(t->audioChunkCounter, 0, sizeof t->audioChunkCounter);
  std::memset(t->audioRunningTime, 0, sizeof t->audioRunningTime);
  std::memset(&t->mainHeader, 0, sizeof t->mainHeader);
  std::memset(&t->videoHeader, 0, sizeof t->videoHeader);
  std::memset(&t->videoFormat, 0, sizeof t->videoFormat);
}

// A stream header (strh): a video header waits for its format to tell a video stream from
// a subtitle stream; an audio header takes the next audio slot, or is counted and ignored
// when every slot is taken.
QuorError ReadStreamListHeader(AviReaderTitle* t, AviSource* src, uint64_t pos, uint32_t size,
                               StreamListState* st, uint32_t* trackCounter) {
  if (st->haveStrh) return AVI_ERR_TWO_STRH;
  AVISTREAMHEADER hdr;
  if (RiffReadStreamHeader(src, pos, size, &hdr) < 0) return AVI_ERR_HEADER_READ;
  if (hdr.fccType == AviFcc(AVI_FCC_VIDS)) {
    st->haveStrh = true;
    st->videoCandidate = true;
    st->scratchHeader = hdr;
  } else if (hdr.fccType == AviFcc(AVI_FCC_AUDS)) {
    st->haveStrh = true;
    ++t->audioTotal;
    if (t->audioCount < AVI_READER_MAX_AUDIO) {
      st->audioSlot = t->audioCount++;
      t->audioHeader[st->audioSlot] = hdr;
      st->audioList = true;
    } else {
      st->audioIgnored = true;
    }
    // The counter moves on for an ignored audio stream too. Chunk ids in the file number that
    // stream as well, and without this the tracks behind it would be matched to the wrong chunks.
    ++*trackCounter;
  }
  return QUOR_OK;
}

// The format of a video-type stream: a KWSB or KWSA compression makes it a subtitle stream
// (in the next subtitle slot, or ignored when every slot is taken); otherwise it is the
// title's video stream, or ignored when the title has one.
void KeepVideoTypeFormat(AviReaderTitle* t, const BITMAPINFOHEADER& bih, StreamListState* st,
                         uint32_t* trackCounter) {
  // Subtitle streams announce themselves as video in their header, so this compression code is the
  // only thing that sets them apart.
  if (bih.biCompression == AviFcc(AVI_FCC_KWSB) || bih.biCompression == AviFcc(AVI_FCC_KWSA)) {
    ++t->subtitleTotal;
    if (t->subtitleCount < AVI_READER_MAX_SUBTITLE) {
      st->subtitleSlot = t->subtitleCount++;
      t->subtitleHeader[st->subtitleSlot] = st->scratchHeader;
      t->subtitleFormat[st->subtitleSlot] = bih;
      t->subtitle[st->subtitleSlot].trackNumber = *trackCounter;
      st->subtitleList = true;
    } else {
      st->subtitleIgnored = true;
    }
    ++*trackCounter;
    // From here on the list is no longer a video candidate, so a name or index that follows goes
    // to the subtitle stream and not to the title's video.
    st->videoCandidate = false;
    return;
  }
  ++t->videoTotal;
  if (t->videoCount == 0) {
    t->videoHeader = st->scratchHeader;
    t->videoFormat = bih;
    t->video.trackNumber = *trackCounter;
    t->videoCount = 1;
    ++*trackCounter;
  } else {
    st->videoIgnored = true;
  }
}

// A stream format (strf), which must follow the stream's header, once.
QuorError ReadStreamListFormat(AviReaderTitle* t, AviSource* src, uint64_t data, uint32_t size,
                               StreamListState* st, uint32_t* trackCounter,
                               const AviWalkExtras* extras) {
  // The same faults are reported in more detail when the caller passed extras; without them they
  // collapse into AVI_ERR_BAD_STRL.
  if (!st->haveStrh) return extras ? AVI_ERR_STRL_STRH : AVI_ERR_BAD_STRL;
  if (st->haveStrf) return extras ? AVI_ERR_TWO_STRF : AVI_ERR_BAD_STRL;
  st->haveStrf = true;
  if (st->videoCandidate) {
    BITMAPINFOHEADER bih;
    if (RiffReadBitmapInfoHeader(src, data, size, &bih) < 0) return AVI_ERR_HEADER_READ;
    KeepVideoTypeFormat(t, bih, st, trackCounter);
  } else if (st->audioList) {
    RiffReadWaveFormat(src, data, size, &t->audioFormat[st->audioSlot]);
    // The header step has already advanced the counter for this stream, hence the - 1. With video
    // as track 0, the first audio header raises the counter from 1 to 2 and the format stores
    // track 1.
    t->audio[st->audioSlot].trackNumber = *trackCounter - 1;
  }
  return QUOR_OK;
}

// The video stream's handler data (a strd of 2232 bytes: version, size, then the data),
// replacing any kept before.
QuorError ReadStreamListHandlerData(AviReaderTitle* t, AviSource* src, uint64_t data,
                                    uint32_t chunkSize, QuorMemPool* pool) {
  uint8_t b[8];
  if (AviSourceReadAt(src, data, 8, 8, b, 0, AVI_READ_HEADER) < 0) return AVI_ERR_HEADER_READ;
  const uint32_t version = LoadLE32(b);
  const uint32_t size = LoadLE32(b + 4);
  if (t->handlerData.data) QuorMemFree(t->handlerData.data, pool);
  t->handlerData.data = nullptr;
  t->handlerData.size = 0;
  t->handlerData.version = version;
  if (size == 0) return QUOR_OK;
  // The first test keeps chunkSize - 8 from wrapping. For a chunk of 2232 bytes the data may be at
  // most 2224 long, so a stated size cannot lead to a read beyond the chunk.
  if (chunkSize < 8 || size > chunkSize - 8) return AVI_ERR_BAD_STRL;
  t->handlerData.data = static_cast<uint8_t*>(QuorMemAlloc(size, pool));
  if (!t->handlerData.data) return QUOR_ERR_NO_MEMORY;
  if (AviSourceReadAt(src, data + 8, size, size, t->handlerData.data, 0, AVI_READ_HEADER) < 0) {
    return AVI_ERR_HEADER_READ;
  }
  // The size is set only after the data has been read. After a failed read the buffer stays
  // attached with size 0, and the next handler data or FreeTitleStorage releases it.
  t->handlerData.size = size;
  t->handlerData.position = data + 8;
  return QUOR_OK;
}

// A stream name (strn), kept for the stream the list describes. The name's size was checked
// against the list; names are short texts, and a longer one or one that cannot be read is
// passed over.
QuorError ReadStreamListName(AviReaderTitle* t, AviSource* src, uint64_t data, uint32_t size,
                             const StreamListState& st, QuorMemPool* pool) {
  if (size >= 0xFFFF) return QUOR_OK;
  char* text = nullptr;
  const QuorError rc = ReadText(src, data, size, pool, &text);
  // Running out of memory stops the walk, whereas a name that cannot be read costs only the name.
  // From here on the text must either be handed to KeepName or be freed.
  if (rc == QUOR_ERR_NO_MEMORY) return rc;
  if (rc < 0) return QUOR_OK;
  if (st.videoCandidate && !st.videoIgnored && st.haveStrf) {
    KeepName(&t->videoName, text, size, pool);
  } else if (st.audioList) {
    KeepName(&t->audioName[st.audioSlot], text, size, pool);
  } else if (st.subtitleList) {
    KeepName(&t->subtitleName[st.subtitleSlot], text, size, pool);
  } else {
    QuorMemFree(text, pool);
  }
  return QUOR_OK;
}

// An OpenDML index (indx) at pos: its header is kept for the stream the list describes, and
// the title is marked as indexed the OpenDML way.
QuorError ReadStreamListIndex(AviReaderTitle* t, AviSource* src, uint64_t pos,
                              const StreamListState& st) {
  AviTitleTablePrivate* p = t->table ? t->table->priv : nullptr;
  if (!p) return QUOR_ERR_GENERAL;
  AviIndexHeader* slotHeader = nullptr;
  // The first video index wins: once its position is set, a further one in the same list matches
  // no branch, leaves slotHeader null and is passed over. Lists of ignored streams end the same
  // way.
  if (st.videoCandidate && !st.videoIgnored && t->videoCount == 1 && p->videoIndexPosition == 0) {
    p->videoIndexPosition = static_cast<uint32_t>(pos);
    slotHeader = &p->videoHeader;
  } else if (st.audioList) {
    p->audioIndexPosition[st.audioSlot] = static_cast<uint32_t>(pos);
    slotHeader = &p->audioHeader[st.audioSlot];
  } else if (st.subtitleList) {
    p->subtitleIndexPosition[st.subtitleSlot] = static_cast<uint32_t>(pos);
    slotHeader = &p->subtitleHeader[st.subtitleSlot];
  } else if (!st.videoIgnored && !st.audioIgnored && !st.subtitleIgnored && !st.videoCandidate) {
    return QUOR_ERR_GENERAL;
  }
  if (!slotHeader) return QUOR_OK;
  if (RiffReadIndexHeader(src, static_cast<uint32_t>(pos), slotHeader) < 0) {
    return AVI_ERR_HEADER_READ;
  }
  t->odmlIndex = 1;
  p->odml = 1;
  // Also set for an OpenDML index, since this flag is what tells AviReaderParseHeaders that the
  // title has an index; otherwise it would return AVI_WARN_NO_INDEX. odmlIndex tells the two kinds
  // apart.
  t->legacyIndex = 1;
  p->indexKind = slotHeader->indexType;
  return QUOR_OK;
}

QuorError WalkStreamList(AviReaderContext* c, AviReaderTitle* t, AviSource* src, uint64_t listPos,
                         uint32_t listSize, uint32_t* trackCounter, const AviWalkExtras* extras) {
  QuorMemPool* pool = c->s.pool;
  // A size of 4 covers just the list type, so the list has no members.
  if (listSize == 4) return AVI_ERR_STRL_STRH;
  StreamListState st;
  const uint64_t end = listPos + 8 + listSize;
  for (uint64_t pos = listPos + 12; pos + 8 <= end;) {
    RiffChunkHeader h;
    QuorError rc = RiffReadChunkHeader(src, pos, &h, AVI_READ_HEADER);
    if (rc < 0) return AVI_ERR_HEADER_READ;
    // Every member lies inside its list.
    if (h.size > end - pos - 8) return AVI_ERR_BAD_STRL;
    const uint64_t data = pos + 8;
    rc = QUOR_OK;
    if (h.id == AviFcc(AVI_FCC_STRH)) {
      rc = ReadStreamListHeader(t, src, pos, h.size, &st, trackCounter);
    } else if (h.id == AviFcc(AVI_FCC_STRF)) {
      rc = ReadStreamListFormat(t, src, data, h.size, &st, trackCounter, extras);
    } else if (h.id == AviFcc(AVI_FCC_STRD)) {
      if (st.videoCandidate && !st.videoIgnored && h.size == 2232) {
        rc = ReadStreamListHandlerData(t, src, data, h.size, pool);
      }
    } else if (h.id == AviFcc(AVI_FCC_STRN)) {
      rc = ReadStreamListName(t, src, data, h.size, st, pool);
    } else if (h.id == AviFcc(AVI_FCC_INDX) && extras) {
      // Without extras, index chunks are skipped and the title is not marked as OpenDML.
      rc = ReadStreamListIndex(t, src, pos, st);
    }
    if (rc < 0) return rc;
    // RIFF chunks start at even offsets, so an odd size is followed by one byte that the size does
    // not count: a member of 5 bytes moves the position by 8 + 6.
    pos = data + h.size + Pad(h.size);
  }
  if (!st.haveStrh) return extras ? AVI_ERR_STRL_STRH : AVI_ERR_BAD_STRL;
  if (!st.haveStrf) return extras ? AVI_ERR_STRL_STRF : AVI_ERR_BAD_STRL;
  return QUOR_OK;
}

// The header list at listPos; *listEnd gets where it really ends. A size that lies long (past
// the file, or over the movi list) ends the list where the movi list starts; one that lies
// short (its last element crossing the end, or stream lists following it) is walked on over
// the stream lists that follow.
QuorError WalkHeaderList(AviReaderContext* c, AviReaderTitle* t, AviSource* src, uint64_t listPos,
                         uint32_t listSize, const AviWalkExtras* extras, uint64_t* listEnd) {
  uint64_t end = listPos + 8 + static_cast<uint64_t>(listSize);
  *listEnd = end + Pad(listSize);
  if (listSize == 4) return QUOR_OK;
  const uint64_t fileSize = AviSourceSize(src);
  // Only the walking limit is cut to the file; a file size of 0 means it is not known, and then
  // the stated size stands.
  if (fileSize != 0 && end > fileSize) end = fileSize;
  uint32_t trackCounter = 0;
  bool completed = false;
  uint64_t pos = listPos + 12;
  for (;;) {
    if (pos + 8 > end) {
      // Past the stated end: go on only over stream lists that follow it.
      RiffListHeader next;
      // Going past the stated end needs a known file size and a complete 'strl' list that fits in
      // the file. Anything else there, or a header that cannot be read, is the normal end of the
      // list and no error.
      if (fileSize == 0 || pos + 12 > fileSize ||
          RiffReadListHeader(src, pos, &next, AVI_READ_HEADER) < 0 ||
          next.id != AviFcc(AVI_FCC_LIST) || next.type != AviFcc(AVI_FCC_STRL) ||
          pos + 8 + static_cast<uint64_t>(next.size) > fileSize) {
        break;
      }
      // The limit moves to the end of the accepted list, so its own members pass the size check
      // below. The next turn may extend it again.
      end = pos + 8 + static_cast<uint64_t>(next.size) + Pad(next.size);
      *listEnd = end;
    }
    RiffListHeader h;
    QuorError rc = RiffReadListHeader(src, pos, &h, AVI_READ_HEADER);
    if (rc < 0) return AVI_ERR_HEADER_READ;
    if (h.id == AviFcc(AVI_FCC_LIST) && h.type == AviFcc(AVI_FCC_MOVI)) {
      *listEnd = pos;
      break;
    }
    if (h.id == AviFcc(AVI_FCC_AVIH)) {
      rc = RiffReadMainHeader(src, pos + 8, h.size, &t->mainHeader);
      if (rc < 0) return AVI_ERR_HEADER_READ;
    } else if (h.id == AviFcc(AVI_FCC_LIST) && h.type == AviFcc(AVI_FCC_STRL)) {
      if (h.size > end - pos - 8) return extras ? AVI_ERR_STRL_STRH : AVI_ERR_BAD_STRL;
      rc = WalkStreamList(c, t, src, pos, h.size, &trackCounter, extras);
      if (rc < 0) return rc;
      completed = true;
    }
    pos += 8 + static_cast<uint64_t>(h.size) + Pad(h.size);
    // Covers a last element that crosses the stated end: the caller must resume behind that
    // element and not in the middle of it.
    if (pos > *listEnd) *listEnd = pos;
  }
  if (extras && !completed) return AVI_ERR_NO_STRL;
  return QUOR_OK;
}

// Reads the optional picture behind the last form. Expected are a RIFF 'META' header at pos, a
// 'LIST' header at pos + 12, a 'QPIC' chunk header at pos + 24 and its data at pos + 32. If one of
// the three is something else, the title simply has no trailer and the result is QUOR_OK.
QuorError ReadTrailer(AviReaderContext* c, AviReaderTitle* t, AviSource* src, uint64_t pos) {
  RiffListHeader h;
  if (RiffReadListHeader(src, pos, &h, AVI_READ_HEADER) < 0) return QUOR_OK;
  if (h.id != AviFcc(AVI_FCC_RIFF) || h.type != AviFcc(AVI_FCC_META)) return QUOR_OK;
  RiffListHeader l;
  QuorError rc = RiffReadListHeader(src, pos + 12, &l, AVI_READ_HEADER);
  if (rc < 0) return rc;
  if (l.id != AviFcc(AVI_FCC_LIST) || l.type != AviFcc(AVI_FCC_KWRL)) return QUOR_OK;
  RiffChunkHeader q;
  rc = RiffReadChunkHeader(src, pos + 24, &q, AVI_READ_HEADER);
  if (rc < 0) return rc;
  if (q.id != AviFcc(AVI_FCC_QPIC)) return QUOR_OK;
  const uint64_t fileSize = AviSourceSize(src);
  // Compares the size with what the file has left before allocating. The minimum keeps the
  // subtraction from wrapping when pos + 32 is already beyond the end. In a file of 1000 bytes
  // with pos at 900, at most 68 bytes remain.
  if (q.size == 0 || (fileSize && q.size > fileSize - std::min<uint64_t>(fileSize, pos + 32)))
    return q.size == 0 ? QUOR_ERR_NO_MEMORY : QUOR_ERR_END_OF_DATA;
  if (t->trailer.data) QuorMemFree(t->trailer.data, c->s.pool);
  t->trailer.size = 0;
  t->trailer.data = static_cast<uint8_t*>(QuorMemAlloc(q.size, c->s.pool));
  if (!t->trailer.data) return QUOR_ERR_NO_MEMORY;
  rc = AviSourceReadAt(src, pos + 32, q.size, q.size, t->trailer.data, 0, AVI_READ_HEADER);
  if (rc < 0) {
    QuorMemFree(t->trailer.data, c->s.pool);
    // Cleared because FreeTitleStorage would otherwise free the same memory again.
    t->trailer.data = nullptr;
    return rc;
  }
  t->trailer.size = q.size;
  return QUOR_OK;
}

void ReadInfoList(AviSource* src, uint64_t listPos, uint32_t listSize, const AviWalkExtras* x) {
  const uint64_t end = listPos + 8 + static_cast<uint64_t>(listSize);
  for (uint64_t pos = listPos + 12; pos + 8 <= end;) {
    RiffChunkHeader h;
    if (RiffReadChunkHeader(src, pos, &h, AVI_READ_HEADER) < 0) return;
    char* into = nullptr;
    if (h.id == AviFcc(AVI_FCC_ISFT)) into = x->software;
    if (h.id == AviFcc(AVI_FCC_IQFV)) into = x->formatVersion;
    if (h.id == AviFcc(AVI_FCC_IQPN)) into = x->profileName;
    // Each destination must hold 256 bytes. A text of up to 255 bytes leaves room for its
    // terminator at into[size]; longer ones are skipped and leave the destination as it was.
    if (into && h.size < 256) {
      if (AviSourceReadAt(src, pos + 8, h.size, 256, into, 0, AVI_READ_HEADER) >= 0) {
        into[h.size] = 0;
      } else {
        into[0] = 0;
      }
    }
    pos += 8 + static_cast<uint64_t>(h.size);
  }
}

bool IsAvix(const RiffListHeader& h) {
  return (h.id == AviFcc(AVI_FCC_RIFF) || h.id == AviFcc(AVI_FCC_MRIF)) &&
         h.type == AviFcc(AVI_FCC_AVIX);
}

}  // namespace

// Resets the capacity with the pointer, so the list can be used for another scan, which then
// allocates afresh.
void AviSegmentListFree(AviSegmentList* list, QuorMemPool* pool) {
  QuorMemFree(list->items, pool);
  *list = AviSegmentList{};
}

// Collects the run of AVIX forms that starts at *position. When the run ends, *position is moved
// to the first place that is not such a form, which is where AviReaderParseHeaders looks for the
// trailer. When memory or segment numbers run out, *position is left as it was.
QuorError AviReadScanSegments(AviSource* src, uint64_t* position, AviSegmentList* segments,
                              QuorMemPool* pool) {
  // Only the count goes back to 0; the array of an earlier scan is reused with its capacity.
  segments->count = 0;
  uint64_t pos = *position;
  RiffListHeader h;
  if (RiffReadListHeader(src, pos, &h, AVI_READ_HEADER) < 0) return QUOR_OK;
  for (;;) {
    if (!IsAvix(h)) {
      *position = pos;
      return QUOR_OK;
    }
    // Segments are numbered in 16 bits, the first RIFF being segment 0.
    if (segments->count >= AVI_READER_MAX_AVIX) return QUOR_ERR_OUT_OF_RANGE;
    if (segments->count == segments->capacity) {
      // Each segment takes at least its 24 header bytes of the file, so the file bounds this.
      const uint32_t grown = segments->capacity ? 2 * segments->capacity : 16;
      auto* items =
          static_cast<AviSegment*>(QuorMemAlloc(sizeof(AviSegment) * size_t{grown}, pool));
      if (items == nullptr) return QUOR_ERR_NO_MEMORY;
      if (segments->count)
        std::memcpy(items, segments->items, sizeof(AviSegment) * segments->count);
      QuorMemFree(segments->items, pool);
      // The old array is freed only after its entries were copied, and a failed allocation above
      // leaves the list intact. Capacity goes 16, 32, 64 and so on.
      segments->items = items;
      segments->capacity = grown;
    }
    AviSegment& s = segments->items[segments->count++];
    // Zeroed first because an entry whose movi header cannot be read is still counted and then
    // keeps position and size 0.
    std::memset(&s, 0, sizeof s);
    RiffListHeader m;
    if (RiffReadListHeader(src, pos + 12, &m, AVI_READ_HEADER) >= 0) {
      if (m.id != AviFcc(AVI_FCC_LIST) || m.type != AviFcc(AVI_FCC_MOVI)) {
        *position = pos;
        return QUOR_ERR_GENERAL;
      }
      s.riffPosition = pos;
      s.moviPosition = pos + 12;
      // A movi list never reaches beyond its segment, nor beyond the file.
      const uint32_t room = h.size >= 4 ? h.size - 4 : 0;
      s.moviSize = m.size > room ? room : m.size;
      const uint64_t fileSize = AviSourceSize(src);
      // Cuts the list to a file that ends early: with 1000 bytes of file, a movi list at 800 and a
      // stated size of 500, 192 bytes remain. A list that starts at or behind the end gets size 0.
      if (fileSize != 0 && s.moviPosition + 8 + s.moviSize > fileSize) {
        s.moviSize = fileSize > s.moviPosition + 8
                         ? static_cast<uint32_t>(fileSize - s.moviPosition - 8)
                         : 0;
      }
    }
    pos += 8 + static_cast<uint64_t>(h.size) + Pad(h.size);
    RiffListHeader next;
    if (RiffReadListHeader(src, pos, &next, AVI_READ_HEADER) < 0) {
      *position = pos;
      return QUOR_OK;
    }
    // The header read to test for another form serves the next turn, so no form header is read
    // twice.
    h = next;
  }
}

QuorError AviReaderParseHeaders(AviReaderContext* c, AviReaderTitle* t, uint32_t number,
                                AviSource* src, uint32_t, const AviWalkExtras* extras) {
  QuorMemPool* pool = c->s.pool;
  const bool titles = t == &c->s.titles;
  uint64_t formPos = 0;
  if (titles) {
    // A title that is already current is not walked again, and its streams keep their positions.
    // Menu media have no such shortcut and are parsed on every call.
    if (number == t->currentTitle) return QUOR_OK;
    if (number >= t->titleCount || number >= static_cast<uint32_t>(AVI_READER_MAX_TITLES))
      return extras ? QUOR_ERR_GENERAL : AVI_ERR_TITLE_INDEX;
    formPos = t->offsetTable[number];
  } else {
    const AviMenuReaderApi* api = c->s.menuApi;
    if (!api || !api->GetInfo) {
      if (extras) return AVI_ERR_HEADER_READ;
    } else {
      L1QueryValue v{};
      if (api->GetInfo(c, VEK_QID_MENUMEDIA_OFFSET, &v, static_cast<int>(number), 0) != QUOR_OK)
        return QUOR_ERR_GENERAL;
      formPos = v.value.u64;
    }
  }
  // Cleared before anything is changed, and set again only once the header list was walked. If
  // that walk fails, no title is current, so the next call for the same number parses again.
  t->currentTitle = AVI_NO_TITLE;
  t->handlerData.position = 0;
  t->indexComplete = 0;
  // Reading starts in the form's first segment (an earlier title or section may have had more).
  t->currentSegment = 0;
  ClearTitleHeaders(t, pool);
  AviReaderTitleResetStreams(t);
  // The table itself is kept and only emptied. This has to happen before the walk, because
  // ReadStreamListIndex writes new index positions into it and treats a video position of 0 as
  // free.
  if (t->table && t->table->priv) {
    AviTitleTablePrivate* p = t->table->priv;
    p->odml = 0;
    p->indexKind = 0;
    p->videoIndexPosition = 0;
    std::memset(p->audioIndexPosition, 0, sizeof p->audioIndexPosition);
    std::memset(p->subtitleIndexPosition, 0, sizeof p->subtitleIndexPosition);
    p->runningFrame = 0;
    t->table->count = 0;
    t->table->keyCount = 0;
  }

  RiffListHeader form;
  QuorError rc = RiffReadListHeader(src, formPos, &form, AVI_READ_HEADER);
  if (rc < 0) return extras ? AVI_ERR_HEADER_READ : rc;
  uint32_t continueFlag = 1;
  // The hook may clear the flag. The walk then stops at the movi list, and neither further
  // segments nor the trailer are looked for.
  if (c->s.sourceNotOwned == 1 && c->s.reservedHook) c->s.reservedHook(src, &continueFlag);

  bool hdrl = false, movi = false;
  uint64_t formEnd = formPos + 8 + static_cast<uint64_t>(form.size);
  const uint64_t fileSize = AviSourceSize(src);
  if (fileSize != 0 && formEnd + Pad(form.size) + 12 <= fileSize) {
    // Whatever follows a form is another form: when it is not, the form's size lies, and the
    // form is taken to reach the end of the file.
    RiffListHeader after;
    if (RiffReadListHeader(src, formEnd + Pad(form.size), &after, AVI_READ_HEADER) >= 0 &&
        after.id != AviFcc(AVI_FCC_RIFF) && after.id != AviFcc(AVI_FCC_MRIF)) {
      formEnd = fileSize;
    }
  }
  for (uint64_t pos = formPos + 12; pos < formEnd;) {
    RiffListHeader h;
    rc = RiffReadListHeader(src, pos, &h, AVI_READ_HEADER);
    if (rc < 0) break;  // a truncated file: the headers found so far decide
    const bool isList = h.id == AviFcc(AVI_FCC_LIST);
    if (isList && h.type == AviFcc(AVI_FCC_HDRL)) {
      uint64_t listEnd = 0;
      rc = WalkHeaderList(c, t, src, pos, h.size, extras, &listEnd);
      if (rc < 0) return rc;
      hdrl = true;
      // Resumes where the walk found the header list to end, which differs from pos plus h.size
      // when the stated size is wrong.
      pos = listEnd;
      continue;
    } else if (isList && h.type == AviFcc(AVI_FCC_MOVI)) {
      t->moviPosition = pos;
      t->moviSize = h.size;
      movi = true;
      if (!continueFlag) break;
    } else if (h.id == AviFcc(AVI_FCC_IDX1) || h.id == AviFcc(AVI_FCC_1IDX)) {
      t->legacyIndex = 1;
      t->legacyIndexPosition = static_cast<uint32_t>(pos);
      // The legacy index is taken as the last element of interest, so what lies behind it in the
      // form is not visited.
      break;
    } else if (isList && h.type == AviFcc(AVI_FCC_KWRL)) {
      RiffChunkHeader first;
      if (RiffReadChunkHeader(src, pos + 12, &first, AVI_READ_HEADER) < 0) return AVI_ERR_HEADER_READ;
    } else if (isList && h.type == AviFcc(AVI_FCC_INFO) && extras) {
      ReadInfoList(src, pos, h.size, extras);
    }
    pos += 8 + static_cast<uint64_t>(h.size) + Pad(h.size);
  }
  if (movi && fileSize != 0) {
    // What follows the movi list inside its form is an index, 'JUNK' or another list;
    // anything else (a data chunk, or bytes in the middle of one) means the list's size lies
    // short, and the list is taken to reach the form's end.
    const uint64_t end = t->moviPosition + 8 + static_cast<uint64_t>(t->moviSize);
    const uint64_t limit = std::min(formEnd, fileSize);
    RiffChunkHeader next;
    // The test against the limit makes sure that a whole chunk header can follow the list before
    // one is read.
    if (end + 8 <= limit && RiffReadChunkHeader(src, end + Pad(t->moviSize), &next,
                                                AVI_READ_HEADER) >= 0) {
      const bool listed = next.id == AviFcc(AVI_FCC_IDX1) || next.id == AviFcc(AVI_FCC_1IDX) ||
                          next.id == AviFcc(AVI_FCC_LIST) || next.id == AviFcc(AVI_FCC_JUNK);
      // The size field has 32 bits, so a longer span leaves the stated size alone. Example: a movi
      // list at 2000 with size 1000 ends at 3008; if '01wb' stands there and the limit is 50000,
      // the size becomes 50000 - 2008 = 47992.
      if (!listed && limit - t->moviPosition - 8 <= UINT32_MAX) {
        t->moviSize = static_cast<uint32_t>(limit - t->moviPosition - 8);
      }
    }
  }
  if (hdrl) t->currentTitle = static_cast<uint16_t>(number);

  uint64_t after = formEnd + Pad(form.size);
  if (continueFlag) {
    if (extras) {
      RiffListHeader next;
      extras->segments->count = 0;
      if (RiffReadListHeader(src, after, &next, AVI_READ_HEADER) >= 0 && IsAvix(next)) {
        const QuorError scan = AviReadScanSegments(src, &after, extras->segments, pool);
        // Only these two results end the parse. After another failure the title is still used with
        // its first form.
        if (scan == QUOR_ERR_NO_MEMORY || scan == QUOR_ERR_OUT_OF_RANGE) return scan;
        // With further segments, reading no longer indexes chunk by chunk; NextChunk skips that
        // step, and AviReaderEnsureIndex may build the index from the title's table instead.
        c->s.incrementalIndex = 0;
      }
    }
    rc = ReadTrailer(c, t, src, after);
    if (rc < 0) return rc;
  }
  if (!hdrl) {
    // A form without a header list or without a movi list cannot be read from, so the title is
    // taken back and a later call walks it again.
    t->currentTitle = AVI_NO_TITLE;
    return AVI_ERR_NO_HDRL_MOVI;
  }
  if (!movi) {
    t->currentTitle = AVI_NO_TITLE;
    return extras ? AVI_ERR_NO_MOVI : AVI_ERR_NO_HDRL_MOVI;
  }
  // The title stays current with this result: its headers are complete and only an index of either
  // kind is absent.
  if (!t->legacyIndex) return AVI_WARN_NO_INDEX;
  return QUOR_OK;
}
