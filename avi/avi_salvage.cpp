// What the writers need to close a file after a write failed (a full disk): the size the file
// really has and a cut back to a chunk boundary, so that headers and index can be written into
// room the disk already holds.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "avi/avi_writer.h"

QuorError AviWriterDurableSize(AviWriterContext* c, uint64_t* size) {
  if (c == nullptr || c->external || c->file == nullptr || c->file->stream == nullptr) {
    return QUOR_ERR_INVALID_REQUEST;
  }
  std::FILE* f = c->file->stream;
  // Whatever still fits goes out, the file layer's held bytes first; a failure here is the one
  // already known.
  QuorFileSeek(c->file, 0, 1, nullptr);
  std::fflush(f);
  std::clearerr(f);
  struct stat st {};
  if (::fstat(::fileno(f), &st) != 0) return QUOR_ERR_WRITE;
  *size = static_cast<uint64_t>(st.st_size);
  return QUOR_OK;
}

QuorError AviWriterTruncate(AviWriterContext* c, uint64_t length) {
  if (c == nullptr || c->external || c->file == nullptr) return QUOR_ERR_INVALID_REQUEST;
  std::FILE* f = c->file->stream;
  // The file layer's held bytes go out before the cut, or they would land after it.
  if (const QuorError e = QuorFileSeek(c->file, 0, 1, nullptr)) return e;
  std::fflush(f);
  std::clearerr(f);
  if (::ftruncate(::fileno(f), static_cast<off_t>(length)) != 0) return QUOR_ERR_WRITE;
  c->outKnown = 0;
  return AviWriterSeek(c, length, 0, nullptr);
}

void AviWriterUncountChunk(AviWriterTitleState* t, int blockType, int index, uint32_t size) {
  if (blockType == L1_BLOCK_VIDEO) {
    if (t->mainHeader.totalFrames) t->mainHeader.totalFrames--;
  } else if (blockType == L1_BLOCK_AUDIO && index < t->audioCount) {
    AVISTREAMHEADER& h = t->audioStrh[index];
    const uint32_t n = AviWriterAudioCountsFrames(t, index) ? 1 : size;
    h.length = h.length > n ? h.length - n : 0;
    t->audioBytes[index] = t->audioBytes[index] > size ? t->audioBytes[index] - size : 0;
  } else if (blockType == L1_BLOCK_SUBTITLE && index < t->subtitleCount) {
    if (t->subtitleStrh[index].length) t->subtitleStrh[index].length--;
  }
}

bool AviWriterChunkKind(const AviWriterTitleState* t, uint32_t id, int* blockType, int* index) {
  const int kinds[] = {L1_BLOCK_VIDEO, L1_BLOCK_SIDE_DATA, L1_BLOCK_AUDIO, L1_BLOCK_SUBTITLE};
  for (int kind : kinds) {
    const int count = kind == L1_BLOCK_AUDIO      ? t->audioCount
                      : kind == L1_BLOCK_SUBTITLE ? t->subtitleCount
                                                  : t->videoCount;
    for (int i = 0; i < count; ++i) {
      const int32_t number = AviStreamNumber(t, kind, i);
      for (int alternate = 0; alternate < 2; ++alternate) {
        uint32_t candidate = 0;
        if (number >= 0 &&
            AviChunkIdFormat(kind, static_cast<uint32_t>(number), &candidate, alternate) == 0 &&
            candidate == id) {
          *blockType = kind;
          *index = i;
          return true;
        }
      }
    }
  }
  return false;
}

QuorError AviWriterSync(AviWriterContext* c, uint64_t position) {
  if (c == nullptr || c->external) return QUOR_OK;
  c->outKnown = 0;  // a real seek, which sends what the file layer holds
  return AviWriterSeek(c, position, 0, nullptr);
}
