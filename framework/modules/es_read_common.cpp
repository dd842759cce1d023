/*
 * Gives single-stream readers their common answers: probing a name, checking caller buffers,
 * filling property records, keeping time and wrapping file calls. The functions hold no state of
 * their own; the active flag, sample clock and file belong to the caller. Audio queries pass
 * through EsAnswerAudioQuery, which handles the stream format itself and hands the other ids to
 * EsAnswerTitleQuery. A clock has to be set before it is advanced or read, since advancing
 * compares against its stored rate.
 */
#include "framework/modules/es_read_common.h"

#include <cstring>
#include <strings.h>

#include "framework/query_ids.h"
#include "framework/quor_file.h"

namespace {

constexpr uint32_t kRecordType = 0x0b;

// Writes in the machine's own byte order; memcpy lets p be unaligned within a record.
void PutU16(uint8_t* p, uint16_t v) {
  std::memcpy(p, &v, sizeof v);
}

void PutU32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace

QuorError EsProbeExtension(int* score, const char* fileName, const char* const* extensions,
                           size_t count, bool caseless) {
  if (score == nullptr) return QUOR_ERR_GENERAL;
  *score = 0;
  if (fileName == nullptr) return QUOR_ERR_GENERAL;
  const char* dot = std::strrchr(fileName, '.');
  if (dot == nullptr || dot == fileName) return QUOR_OK;
  // The length counts the dot, so entries in extensions must begin with one: "a.264" followed by
  // two blanks gives 6, trimmed to 4, and matches ".264".
  size_t len = std::strlen(dot);
  while (len > 0 && dot[len - 1] == ' ') --len;
  for (size_t i = 0; i < count; ++i) {
    const char* ext = extensions[i];
    // The comparison below looks at len characters only, so without this test a longer entry
    // sharing that prefix would match too.
    if (std::strlen(ext) != len) continue;
    const bool same = caseless ? strncasecmp(dot, ext, len) == 0 : std::strncmp(dot, ext, len) == 0;
    if (same) {
      *score = 100;
      break;
    }
  }
  return QUOR_OK;
}

QuorError EsCheckRecord(const L1QueryValue* value, uint32_t size) {
  if (value->size < size || value->value.ptr == nullptr) return QUOR_ERR_BUFFER_SIZE;
  return QUOR_OK;
}

QuorError EsCheckBlockRoom(const L1Block* block, uint32_t size) {
  if (block->data == nullptr || block->bufferSize < size) return QUOR_ERR_BUFFER_SIZE;
  return QUOR_OK;
}

QuorError EsSetSingleTitle(L1Handle handle, int titleIndex) {
  if (handle == nullptr) return QUOR_ERR_INVALID_ARG;
  return titleIndex < 1 ? QUOR_OK : QUOR_ERR_GENERAL;
}

QuorError EsSetActiveStream(uint32_t* active, int streamType, int blockType, int nStream,
                            int flag) {
  // A refused stream leaves the stored flag as it was.
  if (blockType != streamType || nStream != 0) return QUOR_ERR_GENERAL;
  *active = static_cast<uint32_t>(flag);
  return QUOR_OK;
}

bool EsReportStream(bool readable, int streamType, int* blockType, int* nStream) {
  *blockType = readable ? streamType : L1_BLOCK_NONE;
  *nStream = readable ? 0 : -1;
  return readable;
}

QuorError EsAnswerAudioQuery(uint32_t qid, L1QueryValue* value, int index, void* instance,
                             QuorError (*buildFormat)(void* instance, L1AudioFormat* format)) {
  if (qid != VEK_QID_AUD_STREAM_FORMAT) {
    bool handled = false;
    // The handled flag can be dropped because an unknown id also comes back as
    // QUOR_ERR_QUERY_INVALID.
    return EsAnswerTitleQuery(qid, value, index, ES_MEDIA_AUDIO, &handled);
  }
  if (index != 0) return QUOR_ERR_QUERY_INDEX;
  if (const QuorError e = EsCheckRecord(value, sizeof(L1AudioFormat))) return e;
  // The format is built in a local record, so a failing builder leaves the caller's buffer and
  // value type untouched.
  L1AudioFormat format;
  if (const QuorError e = buildFormat(instance, &format)) return e;
  value->valueType = kRecordType;
  std::memcpy(value->value.ptr, &format, sizeof format);
  return QUOR_OK;
}

QuorError EsAnswerTitleQuery(uint32_t qid, L1QueryValue* value, int index, EsMediaKind kind,
                             bool* handled) {
  *handled = true;
  const bool audio = kind == ES_MEDIA_AUDIO;
  const uint32_t mediaCount =
      audio ? VEK_QID_NUM_TITLEMEDIA_AUDIOMEDIA : VEK_QID_NUM_TITLEMEDIA_VIDEOMEDIA;
  const uint32_t mediaProp = audio ? VEK_QID_GET_AUDIO_MEDIA_PROP : VEK_QID_GET_VIDEO_MEDIA_PROP;
  const uint32_t mediaPropSize = audio ? 536 : 8;
  if (qid == VEK_QID_NUM_CONTAINER_TITLE || qid == VEK_QID_NUM_TITLE_STREAMS ||
      qid == mediaCount) {
    if (index != 0) return QUOR_ERR_QUERY_INDEX;
    // Plain counts set only the 16-bit member; valueType is not changed, unlike for the records
    // below.
    value->value.u16 = 1;
    return QUOR_OK;
  }
  if (qid == VEK_QID_CONTAINER_TITLE_ID) {
    if (index != 0) return QUOR_ERR_QUERY_INDEX;
    value->value.u64 = 0;
    return QUOR_OK;
  }
  // The record size is settled first, so an unknown id returns before the index or buffer is
  // looked at, and no record is written until both checks pass.
  uint32_t need = 0;
  if (qid == VEK_QID_GET_TITLE_PROP) {
    need = 24;
  } else if (qid == VEK_QID_GET_TITLE_MEDIA_PROP) {
    need = 8;
  } else if (qid == VEK_QID_GET_CONTAINER_PROP) {
    need = 12;
  } else if (qid == mediaProp) {
    need = mediaPropSize;
  } else {
    *handled = false;
    return QUOR_ERR_QUERY_INVALID;
  }
  if (index != 0) return QUOR_ERR_QUERY_INDEX;
  if (const QuorError e = EsCheckRecord(value, need)) return e;
  value->valueType = kRecordType;
  auto* p = static_cast<uint8_t*>(value->value.ptr);
  if (qid == VEK_QID_GET_TITLE_PROP) {
    // The leading word stays the caller's; one stream, nothing else.
    PutU32(p + 4, 0);
    PutU32(p + 8, 0);
    PutU32(p + 12, 1);
    std::memset(p + 16, 0, 8);
  } else if (qid == VEK_QID_GET_TITLE_MEDIA_PROP) {
    // The first field stays the caller's; then video, audio and subtitle counts.
    PutU16(p + 2, audio ? 0 : 1);
    PutU16(p + 4, audio ? 1 : 0);
    PutU16(p + 6, 0);
  } else if (qid == VEK_QID_GET_CONTAINER_PROP) {
    // Bytes 1 to 3 are not written and keep whatever the caller had there.
    p[0] = 16;
    PutU32(p + 4, 1);
    PutU32(p + 8, 0);
  } else if (audio) {
    std::memset(p, 0, mediaPropSize);
  } else {
    p[0] = 16;
    p[1] = 0;
    PutU16(p + 2, 0);
    PutU32(p + 4, 2);
  }
  return QUOR_OK;
}

void EsClockSet(EsSampleClock* clock, uint64_t frames, uint32_t samplesPerFrame, uint32_t rate) {
  // The product is formed in 64 bits because frames is 64-bit: 100 frames of 1536 samples give
  // 153600, which at 48000 Hz reads as 32000000, or 3.2 seconds.
  clock->samples = frames * samplesPerFrame;
  clock->rate = rate;
  clock->base = 0;
}

int64_t EsClockTime(const EsSampleClock* clock) {
  // A zero rate would divide by zero below, so such a clock stands still at its base.
  if (clock->rate == 0) return clock->base;
  // samples * 10^7 stays far inside 64 bits for any real file (2^64 / 10^7 samples is over
  // 58 million years at 48 kHz); split anyway so that nothing wraps.
  const uint64_t whole = clock->samples / clock->rate;
  // The remainder is below the 32-bit rate, so its product with 10^7 fits in 64 bits. Three frames
  // of 1152 samples at 44100 Hz give 783673, while adding the truncated 261224 three times would
  // give 783672.
  const uint64_t rest = clock->samples % clock->rate;
  return clock->base + static_cast<int64_t>(whole * 10000000 + rest * 10000000 / clock->rate);
}

void EsClockAdvance(EsSampleClock* clock, uint32_t samplesPerFrame, uint32_t rate) {
  if (rate != clock->rate) {
    // The time reached must be taken before samples and rate are replaced, as it is computed from
    // both. It is truncated here, so each rate change can lose less than 100 ns.
    clock->base = EsClockTime(clock);
    clock->samples = 0;
    clock->rate = rate;
  }
  clock->samples += samplesPerFrame;
}

int64_t EsReadUpTo(QuorFile* file, void* buffer, size_t n) {
  int64_t count = 0;
  // A short read is not an error: the caller sees it only as a count below n.
  if (QuorFileRead(file, buffer, n, &count) != QUOR_OK) return -1;
  return count;
}

int64_t EsTell(QuorFile* file) {
  int64_t position = -1;
  if (QuorFileTell(file, &position) != QUOR_OK) return -1;
  return position;
}

QuorError EsSeekTo(QuorFile* file, int64_t position) {
  // This also stops a -1 from a failed EsTell from being passed on as a seek target.
  if (position < 0) return QUOR_ERR_GENERAL;
  return QuorFileSeek(file, position, 0, nullptr);
}
