// The per-title state, the header writers, the chunk writer, idx1 and the finish rewrite.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "avi/avi_writer.h"
#include "framework/quor_mem.h"

namespace {

// Little-endian record builder on a stack buffer.
struct Le {
  // A record must fit in these 128 bytes. The longest ones built here, the start of hdrl and the
  // start of a strl, take 76: 12 for the list header, 8 for the chunk header and 56 of fields.
  uint8_t b[128];
  uint32_t n = 0;
  void U16(uint32_t v) {
    b[n++] = static_cast<uint8_t>(v);
    b[n++] = static_cast<uint8_t>(v >> 8);
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b[n++] = static_cast<uint8_t>(v >> (8 * i));
  }
  void Fcc(uint32_t v) { U32(v); }  // a FourCC's memory bytes are its little-endian form
};

// hasName is one flag array for all three kinds: slot 0 is the video, the slots from 1 are audio,
// and those from 1 + AVI_MAX_AUDIO are subtitles. The setters below use the same layout. Null
// means that no name was set, and AviStreamNameFormat then gives the bare label.
const L1StreamNameProp* NameOf(const AviWriterTitleState* t, int blockType, int index) {
  if (blockType == L1_BLOCK_VIDEO) return t->hasName[0] ? &t->videoName : nullptr;
  if (blockType == L1_BLOCK_AUDIO) return t->hasName[1 + index] ? &t->audioName[index] : nullptr;
  return t->hasName[1 + AVI_MAX_AUDIO + index] ? &t->subtitleName[index] : nullptr;
}

// At most three characters of a 4-byte code field, whether or not it is terminated.
size_t CodeLength(const char (&code)[4]) {
  // The bound is tested before the character, so code[3] is never read: "en" gives 2, and "eng"
  // gives 3 with or without a terminator.
  size_t n = 0;
  while (n < 3 && code[n] != '\0') ++n;
  return n;
}

uint32_t Max(uint32_t a, uint32_t b) {
  return a > b ? a : b;
}

}  // namespace

// ------------------------------------------------------------------------ registration

QuorError AviWriterAddStream(AviWriterTitleState* t, uint32_t number, const AVISTREAMHEADER* strh,
                             const BITMAPINFOHEADER* bih) {
  // A title holds one video stream. A second registration is refused and leaves the first
  // untouched.
  if (t->videoCount != 0) return QUOR_ERR_GENERAL;
  t->videoNumber = number;
  t->videoStrh = *strh;
  t->videoBih = *bih;
  t->videoCount = 1;
  return QUOR_OK;
}

QuorError AviWriterAddAudioStream(AviWriterTitleState* t, uint32_t number,
                                  const AVISTREAMHEADER* strh, const AviWaveFormat* wfx) {
  // The count doubles as the next free slot, so the number, strh and wave format of one stream
  // share an index, and later calls name the stream by it. The limit is tested before anything is
  // stored, so a refused stream changes nothing.
  if (t->audioCount >= AVI_MAX_AUDIO) return QUOR_ERR_GENERAL;
  t->audioNumber[t->audioCount] = number;
  t->audioStrh[t->audioCount] = *strh;
  t->audioWfx[t->audioCount] = *wfx;
  t->audioCount++;
  return QUOR_OK;
}

QuorError AviWriterAddSubtitleStream(AviWriterTitleState* t, uint32_t number,
                                     const AVISTREAMHEADER* strh, const BITMAPINFOHEADER* bih) {
  if (t->subtitleCount >= AVI_MAX_SUBTITLE) return QUOR_ERR_GENERAL;
  t->subtitleNumber[t->subtitleCount] = number;
  t->subtitleStrh[t->subtitleCount] = *strh;
  t->subtitleBih[t->subtitleCount] = *bih;
  t->subtitleCount++;
  return QUOR_OK;
}

uint32_t AviWriterStreamCount(const AviWriterTitleState* t) {
  return static_cast<uint32_t>(t->audioCount) + t->videoCount + t->subtitleCount;
}

// Maps a block type and an index within that type to the number given at registration. Side data
// has no stream of its own and takes the video's number. A null state, an index outside the
// registered streams or an unknown type gives -1.
int32_t AviStreamNumber(const AviWriterTitleState* t, int blockType, int index) {
  if (t == nullptr || index < 0) return -1;
  switch (blockType) {
    case L1_BLOCK_VIDEO:
    case L1_BLOCK_SIDE_DATA:
      return index < t->videoCount ? static_cast<int32_t>(t->videoNumber) : -1;
    case L1_BLOCK_AUDIO:
      return index < t->audioCount ? static_cast<int32_t>(t->audioNumber[index]) : -1;
    case L1_BLOCK_SUBTITLE:
      return index < t->subtitleCount ? static_cast<int32_t>(t->subtitleNumber[index]) : -1;
    default:
      return -1;
  }
}

QuorError AviBlockChunkId(const AviWriterTitleState* t, int blockType, int index, int alternate,
                          int32_t* number, uint32_t* id) {
  *number = AviStreamNumber(t, blockType, index);
  // On this path *number has already been set to -1, while *id has not been touched.
  if (*number < 0) return QUOR_ERR_GENERAL;
  return AviChunkIdFormat(blockType, static_cast<uint32_t>(*number), id, alternate);
}

QuorError AviWriterSetVideoName(AviWriterTitleState* t, int index, const L1StreamNameProp* p) {
  if (t == nullptr || p == nullptr) return QUOR_ERR_INVALID_ARG;
  if (index != 0) return QUOR_ERR_GENERAL;
  t->videoName = *p;
  t->hasName[0] = 1;
  return QUOR_OK;
}

QuorError AviWriterSetAudioName(AviWriterTitleState* t, int index, const L1StreamNameProp* p) {
  if (t == nullptr || p == nullptr) return QUOR_ERR_INVALID_ARG;
  // The index is checked against the array limit and not against audioCount, so a name may be set
  // before its stream is registered. The name's length is part of the strl size, so it must not
  // change between the first header write and AviWriterFinishFile.
  if (index < 0 || index >= AVI_MAX_AUDIO) return QUOR_ERR_GENERAL;
  t->audioName[index] = *p;
  t->hasName[1 + index] = 1;
  return QUOR_OK;
}

QuorError AviWriterSetSubtitleName(AviWriterTitleState* t, int index, const L1StreamNameProp* p) {
  if (t == nullptr || p == nullptr) return QUOR_ERR_INVALID_ARG;
  if (index < 0 || index >= AVI_MAX_SUBTITLE) return QUOR_ERR_GENERAL;
  t->subtitleName[index] = *p;
  t->hasName[1 + AVI_MAX_AUDIO + index] = 1;
  return QUOR_OK;
}

namespace {

constexpr uint32_t kStrdBlobSize = 2224;

// Replaces the blob in *slot with a private copy from the pool. The old blob is freed only after
// the new one is allocated and filled, so a failed allocation leaves slot and size as they were.
QuorError StoreBlob(uint8_t** slot, uint32_t* size, const void* bytes, uint32_t n,
                    QuorMemPool* pool) {
  // An empty blob still gets one byte, because a non-null pointer is what marks a blob as present
  // elsewhere: AviWriterFinishFile tests drmIcp itself and not its size.
  auto* copy = static_cast<uint8_t*>(QuorMemAlloc(n ? n : 1, pool));
  if (copy == nullptr) return QUOR_ERR_NO_MEMORY;
  if (n) std::memcpy(copy, bytes, n);
  if (*slot != nullptr) QuorMemFree(*slot, pool);
  *slot = copy;
  *size = n;
  return QUOR_OK;
}

}  // namespace

QuorError AviWriterStoreStrd(AviWriterTitleState* t, const void* bytes, uint32_t n,
                             QuorMemPool* pool) {
  // The strd chunk carries exactly kStrdBlobSize bytes: a blob of any other size would be cut
  // or read past its end, and the strl sizes would not match what is written.
  if (t == nullptr || bytes == nullptr || n != kStrdBlobSize) return QUOR_ERR_INVALID_ARG;
  // A stored blob lengthens the video strl by 16 + 2224 = 2240 bytes. It has to be in place before
  // the headers are first written, since the finish rewrite puts them back over the same bytes.
  return StoreBlob(&t->drm1, &t->drm1Size, bytes, n, pool);
}

QuorError AviWriterStoreDrmIcp(AviWriterTitleState* t, const void* bytes, uint32_t n,
                               QuorMemPool* pool) {
  // Null bytes are accepted with n == 0, which stores an empty blob.
  if (t == nullptr || (bytes == nullptr && n)) return QUOR_ERR_INVALID_ARG;
  return StoreBlob(&t->drmIcp, &t->drmIcpSize, bytes, n, pool);
}

// ------------------------------------------------------------------------ names and sizes

QuorError AviStreamNameFormat(const L1StreamNameProp* p, int blockType, char* buffer,
                              uint32_t capacity) {
  if (buffer == nullptr || capacity == 0) return QUOR_ERR_INVALID_ARG;
  // Clearing the whole buffer supplies the terminator, because the copy at the end never reaches
  // the last byte.
  std::memset(buffer, 0, capacity);
  std::string text = blockType == L1_BLOCK_VIDEO   ? "Video "
                     : blockType == L1_BLOCK_AUDIO ? "Audio "
                                                   : "Subtitle ";
  if (p != nullptr) {
    // Empty codes are left out along with their separators. Language "eng", second code "US" and
    // third code "5" on an audio stream give "Audio - eng-US;05".
    const size_t lang = CodeLength(p->language);
    const size_t second = CodeLength(p->second_code);
    const size_t third = CodeLength(p->third_code);
    if (lang) text += "- " + std::string(p->language, lang);
    if (second) text += "-" + std::string(p->second_code, second);
    if (third) {
      text += ";";
      if (blockType == L1_BLOCK_VIDEO) {
        text += std::string(p->third_code, third);
      } else {
        char digits[16];
        // Outside video the third code is read as a number and written with at least two digits:
        // "5" becomes "05", and text that is not a number becomes "00".
        std::snprintf(digits, sizeof digits, "%02d",
                      std::atoi(std::string(p->third_code, third).c_str()));
        text += std::string(digits).substr(0, 3);
      }
    }
  }
  // Text that does not fit is cut to capacity - 1: with a capacity of 8, "Audio - eng" becomes
  // "Audio -". The longest text, a subtitle with three full codes, has 22 characters, so the
  // 32-byte buffers used below never cut it.
  std::memcpy(buffer, text.data(), text.size() < capacity ? text.size() : capacity - 1);
  return QUOR_OK;
}

// Measures the name by formatting it the way AviWriterWriteStrn does, with the same buffer size,
// so the strl size and the written strn agree.
uint32_t AviStreamNameLength(const AviWriterTitleState* t, int blockType, int index) {
  char text[32];
  AviStreamNameFormat(NameOf(t, blockType, index), blockType, text, sizeof text);
  return static_cast<uint32_t>(std::strlen(text));
}

// Gives the size field of a strl list, without its own 8-byte LIST header. It must match what
// AviWriterWriteStreamHeaders writes, so a chunk added there has to be counted here as well.
uint32_t AviWriterStrlSize(const AviWriterTitleState* t, int blockType, int index) {
  const uint32_t name = AviStreamNameLength(t, blockType, index);
  // Chunks are padded to an even length and the size of the enclosing list counts the pad byte. A
  // name of 11 characters, "Video - eng", therefore adds 12.
  const uint32_t p = name & 1;
  if (blockType == L1_BLOCK_VIDEO) {
    // 124 is 4 for the list type, 64 for strh with its header, 48 for strf with its header and 8
    // for the strn header. The strd part is 8 of chunk header, two 4-byte words and the blob.
    return 124 + name + p + (t->drm1 != nullptr ? 16 + t->drm1Size : 0);
  }
  if (blockType == L1_BLOCK_AUDIO) {
    const uint32_t extra = t->audioWfx[index].extraSize;
    // 102 differs from the picture case only in strf: 8 + 18 bytes in place of 8 + 40. The extra
    // bytes and their pad come on top.
    return 102 + extra + (extra & 1) + name + p;
  }
  return 124 + name + p;
}

uint32_t AviWriterHdrlSize(const AviWriterTitleState* t) {
  // 68 is the hdrl type plus avih with its header (4 + 8 + 56), and 268 is the whole odml list.
  // Each strl adds 8 for its LIST header, which AviWriterStrlSize leaves out.
  uint32_t size = 68 + 268;
  if (t->videoCount) size += 8 + AviWriterStrlSize(t, L1_BLOCK_VIDEO, 0);
  for (int i = 0; i < t->audioCount; ++i) size += 8 + AviWriterStrlSize(t, L1_BLOCK_AUDIO, i);
  for (int i = 0; i < t->subtitleCount; ++i) {
    size += 8 + AviWriterStrlSize(t, L1_BLOCK_SUBTITLE, i);
  }
  return size;
}

// ----------------------------------------------------------------------- header writers

QuorError AviWriterWriteRiffHeader(AviWriterContext* c, uint64_t* pos, uint32_t size, int mrif) {
  return AviWriterWriteListHeader(
      c, pos,
      RiffListHeader{AviFcc(mrif ? AVI_FCC_MRIF : AVI_FCC_RIFF), size, AviFcc(AVI_FCC_AVI)});
}

QuorError AviWriterWriteHdrl(AviWriterContext* c, uint64_t* pos, uint32_t hdrlSize,
                             const AVIMAINHEADER* h) {
  Le b;
  b.Fcc(AviFcc(AVI_FCC_LIST));
  b.U32(hdrlSize);
  b.Fcc(AviFcc(AVI_FCC_HDRL));
  b.Fcc(AviFcc(AVI_FCC_AVIH));
  // The ten fields take 40 of the 56 bytes and the reserved words fill the other 16.
  b.U32(56);
  const uint32_t fields[10] = {
      h->microSecPerFrame, h->maxBytesPerSec, h->paddingGranularity,  h->flags, h->totalFrames,
      h->initialFrames,    h->streams,        h->suggestedBufferSize, h->width, h->height};
  for (uint32_t v : fields) b.U32(v);
  for (uint32_t v : h->reserved) b.U32(v);
  return AviWriterWriteAt(c, pos, b.b, b.n);
}

// Writes the list header, strh and strf only; strd, strn and any tail are added by
// AviWriterWriteStreamHeaders, though strlSize already has to cover them. strf must point to an
// AviWaveFormat for audio and to a BITMAPINFOHEADER for every other type, because the cast goes by
// blockType alone.
QuorError AviWriterWriteStrl(AviWriterContext* c, uint64_t* pos, uint32_t strlSize,
                             const AVISTREAMHEADER* s, int blockType, const void* strf) {
  Le b;
  b.Fcc(AviFcc(AVI_FCC_LIST));
  b.U32(strlSize);
  b.Fcc(AviFcc(AVI_FCC_STRL));
  b.Fcc(s->fcc);
  b.U32(s->cb);
  b.Fcc(s->fccType);
  b.Fcc(s->fccHandler);
  b.U32(s->flags);
  b.U16(s->priority);
  b.U16(s->language);
  const uint32_t fields[8] = {s->initialFrames,       s->scale,   s->rate,      s->start, s->length,
                              s->suggestedBufferSize, s->quality, s->sampleSize};
  for (uint32_t v : fields) b.U32(v);
  b.U16(s->frameLeft);
  b.U16(s->frameTop);
  b.U16(s->frameRight);
  b.U16(s->frameBottom);
  if (const QuorError e = AviWriterWriteAt(c, pos, b.b, b.n)) return e;
  return blockType == L1_BLOCK_AUDIO
             ? AviWriterWriteWfxStrf(c, pos, static_cast<const AviWaveFormat*>(strf))
             : AviWriterWriteBihStrf(c, pos, static_cast<const BITMAPINFOHEADER*>(strf));
}

QuorError AviWriterWriteBihStrf(AviWriterContext* c, uint64_t* pos, const BITMAPINFOHEADER* h) {
  Le b;
  b.Fcc(AviFcc(AVI_FCC_STRF));
  b.U32(40);
  b.U32(h->biSize);
  b.U32(static_cast<uint32_t>(h->biWidth));
  b.U32(static_cast<uint32_t>(h->biHeight));
  b.U16(h->biPlanes);
  b.U16(h->biBitCount);
  b.U32(h->biCompression);
  b.U32(h->biSizeImage);
  b.U32(static_cast<uint32_t>(h->biXPelsPerMeter));
  b.U32(static_cast<uint32_t>(h->biYPelsPerMeter));
  b.U32(h->biClrUsed);
  b.U32(h->biClrImportant);
  return AviWriterWriteAt(c, pos, b.b, b.n);
}

QuorError AviWriterWriteWfxStrf(AviWriterContext* c, uint64_t* pos, const AviWaveFormat* w) {
  Le b;
  // The chunk size counts the extra bytes but not the pad. With 1 extra byte the size is 19, and
  // 28 bytes go out: 8 of header, 19 of data and 1 zero.
  const uint32_t size = 18u + w->extraSize;
  b.Fcc(AviFcc(AVI_FCC_STRF));
  b.U32(size);
  b.U16(w->formatTag);
  b.U16(w->channels);
  b.U32(w->samplesPerSec);
  b.U32(w->avgBytesPerSec);
  b.U16(w->blockAlign);
  b.U16(w->bitsPerSample);
  b.U16(w->extraSize);
  std::memcpy(b.b + b.n, w->extra, w->extraSize);
  b.n += w->extraSize;
  if (size & 1) b.b[b.n++] = 0;
  return AviWriterWriteAt(c, pos, b.b, b.n);
}

QuorError AviWriterWriteStrd(AviWriterContext* c, uint64_t* pos, const uint8_t* blob) {
  Le b;
  b.Fcc(AviFcc(AVI_FCC_STRD));
  // The payload is two words and the blob, 8 + 2224 = 2232 bytes. With the chunk header this makes
  // the 2240 bytes that AviWriterStrlSize adds for drm1, and blob must hold all 2224.
  b.U32(8 + kStrdBlobSize);
  b.U32(2);
  b.U32(kStrdBlobSize);
  if (const QuorError e = AviWriterWriteAt(c, pos, b.b, b.n)) return e;
  return AviWriterWriteAt(c, pos, blob, kStrdBlobSize);
}

QuorError AviWriterWriteStrn(AviWriterContext* c, uint64_t* pos, const AviWriterTitleState* t,
                             int blockType, int index) {
  char text[32];
  AviStreamNameFormat(NameOf(t, blockType, index), blockType, text, sizeof text);
  const uint32_t n = static_cast<uint32_t>(std::strlen(text));
  if (const QuorError e = AviWriterWriteChunkHeader(c, pos, {AviFcc(AVI_FCC_STRN), n})) return e;
  return AviWriterWriteChunkBody(c, pos, n, text);
}

QuorError AviWriterWriteOdmlList(AviWriterContext* c, uint64_t* pos, uint32_t totalFrames) {
  // The list has a fixed length of 268 bytes. Only the first 24 are filled in, up to the frame
  // count, and the rest of the dmlh chunk stays zero. 260 is the list type (4), the dmlh header
  // (8) and its 248 bytes.
  uint8_t b[268] = {};
  Le h;
  h.Fcc(AviFcc(AVI_FCC_LIST));
  h.U32(260);
  h.Fcc(AviFcc(AVI_FCC_ODML));
  h.Fcc(AviFcc(AVI_FCC_DMLH));
  h.U32(248);
  h.U32(totalFrames);
  std::memcpy(b, h.b, h.n);
  return AviWriterWriteAt(c, pos, b, sizeof b);
}

QuorError AviWriterWriteStreamHeaders(AviWriterTitleState* t, AviWriterContext* c, uint64_t* pos,
                                      const AviStrlTail* tail) {
  // A tail lets the caller append its own bytes to each strl after strn. Its write callback must
  // produce exactly tail->bytes bytes per stream. AviWriterHdrlSize does not count them, so a
  // caller that passes a tail has to add them to the hdrl size itself.
  const uint32_t extra = tail ? tail->bytes : 0;
  auto one = [&](int type, int i, const AVISTREAMHEADER* strh) -> QuorError {
    const void* strf = type == L1_BLOCK_AUDIO   ? static_cast<const void*>(&t->audioWfx[i])
                       : type == L1_BLOCK_VIDEO ? static_cast<const void*>(&t->videoBih)
                                                : static_cast<const void*>(&t->subtitleBih[i]);
    if (const QuorError e =
            AviWriterWriteStrl(c, pos, AviWriterStrlSize(t, type, i) + extra, strh, type, strf)) {
      return e;
    }
    if (type == L1_BLOCK_VIDEO && t->drm1 != nullptr) {
      if (const QuorError e = AviWriterWriteStrd(c, pos, t->drm1)) return e;
    }
    if (const QuorError e = AviWriterWriteStrn(c, pos, t, type, i)) return e;
    return tail ? tail->write(tail->context, pos, type, i) : QUOR_OK;
  };
  // AVI readers number streams by the order of their strl lists, so the numbers given at
  // registration must follow this order: video, then audio, then subtitles.
  if (t->videoCount) {
    if (const QuorError e = one(L1_BLOCK_VIDEO, 0, &t->videoStrh)) return e;
  }
  for (int i = 0; i < t->audioCount; ++i) {
    if (const QuorError e = one(L1_BLOCK_AUDIO, i, &t->audioStrh[i])) return e;
  }
  for (int i = 0; i < t->subtitleCount; ++i) {
    if (const QuorError e = one(L1_BLOCK_SUBTITLE, i, &t->subtitleStrh[i])) return e;
  }
  return QUOR_OK;
}

// Fills the fields that follow from the streams and leaves the others alone. suggestedBufferSize,
// for one, is raised by AviWriterCountChunk and must survive the rewrite at the end.
void AviWriterFillMainHeader(AVIMAINHEADER* h, uint32_t totalFrames, uint32_t streams,
                             const AVISTREAMHEADER* videoStrh, const BITMAPINFOHEADER* videoBih) {
  h->paddingGranularity = 0;
  h->flags = 0x110;
  h->initialFrames = 0;
  h->totalFrames = totalFrames;
  h->streams = streams;
  // A zero rate or scale keeps the earlier value and avoids dividing by zero. The result is
  // rounded to the nearest microsecond: rate 30000 and scale 1001 give 33367. The 64-bit product
  // is needed because a scale above 4294 would overflow 32 bits.
  if (videoStrh->scale != 0 && videoStrh->rate != 0) {
    h->microSecPerFrame = static_cast<uint32_t>(
        (static_cast<uint64_t>(videoStrh->scale) * 1000000u + videoStrh->rate / 2) /
        videoStrh->rate);
  }
  h->width = static_cast<uint32_t>(videoBih->biWidth);
  h->height = static_cast<uint32_t>(videoBih->biHeight);
}

// Runs once when the title starts and again from AviWriterFinishFile over the same place. Both
// runs must yield the same number of bytes, so streams, names and the strd blob have to stay fixed
// in between; only field values may change.
QuorError AviWriterWriteHeaders(AviWriterTitleState* t, AviWriterContext* c, uint64_t* pos,
                                int mrif) {
  if (const QuorError e =
          AviWriterWriteRiffHeader(c, pos, static_cast<uint32_t>(t->riffSize), mrif)) {
    return e;
  }
  return AviWriterWriteHeaderLists(t, c, pos);
}

QuorError AviWriterWriteHeaderLists(AviWriterTitleState* t, AviWriterContext* c, uint64_t* pos) {
  // totalFrames is passed back into its own field: the function sets every stream-derived value,
  // and the count kept by AviWriterCountChunk has to pass through unchanged.
  AviWriterFillMainHeader(&t->mainHeader, t->mainHeader.totalFrames, AviWriterStreamCount(t),
                          &t->videoStrh, &t->videoBih);
  if (const QuorError e = AviWriterWriteHdrl(c, pos, AviWriterHdrlSize(t), &t->mainHeader)) {
    return e;
  }
  if (const QuorError e = AviWriterWriteStreamHeaders(t, c, pos, nullptr)) return e;
  return AviWriterWriteOdmlList(c, pos, t->mainHeader.totalFrames);
}

QuorError AviWriterWriteJunkPad(AviWriterContext* c, uint64_t* pos) {
  // The size is worked out from the position where the JUNK header itself will stand, so it has to
  // be taken before the header moves *pos.
  const uint32_t size = AviJunkSize(*pos);
  if (const QuorError e = AviWriterWriteChunkHeader(c, pos, {AviFcc(AVI_FCC_JUNK), size})) {
    return e;
  }
  return AviWriterWriteZeros(c, pos, size);
}

QuorError AviWriterWriteMoviList(AviWriterContext* c, uint64_t* pos, uint64_t* moviPosition) {
  // This is the position of the LIST header, not of the first chunk. The size is written as 0 and
  // AviWriterFinishFile comes back to this position to fill it in.
  if (moviPosition) *moviPosition = *pos;
  return AviWriterWriteListHeader(c, pos,
                                  RiffListHeader{AviFcc(AVI_FCC_LIST), 0, AviFcc(AVI_FCC_MOVI)});
}

// ----------------------------------------------------------------------- the chunk writer

QuorError AviWriterWriteDataChunk(AviWriterTitleState* t, AviWriterContext* c, uint64_t* pos,
                                  uint32_t id, const uint8_t* data, uint32_t size) {
  if (const QuorError e = AviWriterWriteChunkHeader(c, pos, {id, size})) return e;
  if (const QuorError e = AviWriterWriteChunkBody(c, pos, size, data)) return e;
  // Tracks the bytes in the movi list: header, data and pad, so a chunk of 5 bytes adds 14. It
  // grows only after both writes succeed. The 4 bytes of the list type are added at the finish.
  t->moviDataBytes += 8u + size + (size & 1);
  return QUOR_OK;
}

// Updates the running totals that the finish rewrite puts into the headers. The index must belong
// to a registered stream; AviWriterWriteBlock makes sure of that by resolving the chunk id first.
void AviWriterCountChunk(AviWriterTitleState* t, int blockType, int index, uint32_t size,
                         bool sideDataIsVideo) {
  if (blockType == L1_BLOCK_VIDEO || (blockType == L1_BLOCK_SIDE_DATA && sideDataIsVideo)) {
    t->mainHeader.totalFrames++;
    t->videoStrh.suggestedBufferSize = Max(t->videoStrh.suggestedBufferSize, size);
  } else if (blockType == L1_BLOCK_AUDIO) {
    AVISTREAMHEADER& h = t->audioStrh[index];
    // The unit of length must match the strh's rate and scale: one per chunk for a stream counted
    // in frames, otherwise one per byte. audioBytes sums the bytes in both cases, for
    // AviWriterSetAudioByteRates.
    h.length += AviWriterAudioCountsFrames(t, index) ? 1 : size;
    h.suggestedBufferSize = Max(h.suggestedBufferSize, size);
    t->audioBytes[index] += size;
  } else if (blockType == L1_BLOCK_SUBTITLE) {
    AVISTREAMHEADER& h = t->subtitleStrh[index];
    h.length++;
    h.suggestedBufferSize = Max(h.suggestedBufferSize, size);
  }
  // The main header's buffer size is the largest chunk of any stream, side data included.
  t->mainHeader.suggestedBufferSize = Max(t->mainHeader.suggestedBufferSize, size);
}

QuorError AviWriterWriteBlock(AviWriterTitleState* t, AviWriterContext* c, int blockType, int index,
                              uint64_t* pos, const uint8_t* data, uint32_t size, uint32_t flags,
                              int alternate, QuorMemPool* pool) {
  int32_t number = -1;
  uint32_t id = 0;
  if (const QuorError e = AviBlockChunkId(t, blockType, index, alternate, &number, &id)) return e;
  // The index list is made on the first block. AviWriterWriteIdx1 frees it and sets it to null, so
  // a later block starts a new one.
  if (t->idx1 == nullptr) {
    if (const QuorError e = AviIdx1ListCreate(&t->idx1, pool)) return e;
  }
  // Index offsets count from the movi FourCC, which lies 8 bytes after the LIST header. The first
  // chunk starts at moviPosition + 12 and so gets offset 4. *pos must still be the start of the
  // chunk here.
  const uint32_t offset = static_cast<uint32_t>(*pos - t->moviPosition - 8);
  if (const QuorError e = AviIdx1ListAdd(t->idx1, blockType, static_cast<uint32_t>(number), offset,
                                         size, flags, alternate, pool)) {
    return e;
  }
  // Counted with its index entry, so that the counters always describe the indexed chunks
  // (a cut after a failed write takes both back together).
  AviWriterCountChunk(t, blockType, index, size, false);
  return AviWriterWriteDataChunk(t, c, pos, id, data, size);
}

// -------------------------------------------------------------------- index and finishing

QuorError AviWriterWriteIdx1(AviWriterTitleState* t, AviWriterContext* c, uint64_t* pos,
                             int alternate, QuorMemPool* pool) {
  const uint32_t count = AviIdx1ListCount(t->idx1);
  if (const QuorError e = AviWriterWriteChunkHeader(
          c, pos, {AviFcc(alternate ? AVI_FCC_1IDX : AVI_FCC_IDX1), count * 16})) {
    return e;
  }
  // The entries go out in runs through a block buffer: one write per run, not per field.
  uint8_t run[16 * 256];
  for (uint32_t i = 0; i < count;) {
    uint32_t k = 0;
    // i runs over the whole list and k over one run, so 600 entries go out as 256, 256 and 88.
    for (; k < 256 && i < count; ++k, ++i) {
      const AVIINDEXENTRY& e = t->idx1->entries[i];
      uint8_t* p = run + 16 * k;
      std::memcpy(p, &e.chunkId, 4);
      const uint32_t words[3] = {e.flags, e.offset, e.size};
      for (int w = 0; w < 3; ++w) {
        for (int b = 0; b < 4; ++b) p[4 + 4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
      }
    }
    if (const QuorError e = AviWriterWriteAt(c, pos, run, 16 * k)) return e;
  }
  // idx1 ends the RIFF, so its size is fixed here, without the 8 bytes of the RIFF header. The
  // finish rewrite and AviWriterStartSegment both read riffSize, so this call has to come before
  // them. If a write fails above, riffSize and the list are left as they were.
  t->riffSize = *pos - t->riffStart - 8;
  AviIdx1ListFree(t->idx1, pool);
  t->idx1 = nullptr;
  return QUOR_OK;
}

QuorError AviWriterClearStreamCounts(AviWriterTitleState* t) {
  if (t == nullptr) return QUOR_ERR_INVALID_ARG;
  // Only the counts go. Headers and names stay in their slots, and new registrations overwrite the
  // headers from slot 0.
  t->audioCount = t->videoCount = t->subtitleCount = 0;
  return QUOR_OK;
}

QuorError AviWriterWriteDrmIcpMeta(AviWriterContext* c, uint64_t* pos,
                                   const AviWriterTitleState* t) {
  const uint32_t n = t->drmIcpSize;
  // Sizes nest from the inside: the LIST holds its type (4), the chunk header (8) and n bytes, and
  // the RIFF adds its own type (4) and the LIST header (8). For n = 100 they are 112 and 124.
  if (const QuorError e = AviWriterWriteListHeader(
          c, pos, RiffListHeader{AviFcc(AVI_FCC_RIFF), n + 24, AviFcc(AVI_FCC_META)})) {
    return e;
  }
  if (const QuorError e = AviWriterWriteListHeader(
          c, pos, RiffListHeader{AviFcc(AVI_FCC_LIST), n + 12, AviFcc(AVI_FCC_KWRL)})) {
    return e;
  }
  if (const QuorError e = AviWriterWriteChunkHeader(c, pos, {AviFcc(AVI_FCC_QPIC), n})) return e;
  return AviWriterWriteChunkBody(c, pos, n, t->drmIcp);
}

// Replaces the nominal byte rate of frame-counted audio with the measured one, so it must run
// after the last chunk is counted and before the headers are rewritten.
void AviWriterSetAudioByteRates(AviWriterTitleState* t) {
  for (int i = 0; i < t->audioCount && i < AVI_MAX_AUDIO; ++i) {
    const AVISTREAMHEADER& h = t->audioStrh[i];
    // Streams counted in bytes are skipped because their length is not a number of frames. The
    // zero tests keep the divisor below from being 0.
    if (!AviWriterAudioCountsFrames(t, i) || h.length == 0 || h.scale == 0 || h.rate == 0) continue;
    // bytes / (length x scale / rate seconds), rounded.
    const unsigned __int128 den = static_cast<unsigned __int128>(h.length) * h.scale;
    // 1000 chunks with scale 1152 and rate 48000 last 24 seconds, so 384000 bytes give 16000 bytes
    // per second. The wide type keeps the product of byte total and rate from overflowing.
    const unsigned __int128 rate =
        (static_cast<unsigned __int128>(t->audioBytes[i]) * h.rate + den / 2) / den;
    if (rate > 0)
      t->audioWfx[i].avgBytesPerSec = rate > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rate);
    // A reader that counts a chunk as ceil(bytes / block align) frames must see one frame in
    // every chunk: the block align becomes the largest frame written when that exceeds the
    // samples per frame that the headers started with.
    AviWaveFormat& w = t->audioWfx[i];
    if (h.suggestedBufferSize > w.blockAlign)
      w.blockAlign = static_cast<uint16_t>(
          h.suggestedBufferSize > UINT16_MAX ? UINT16_MAX : h.suggestedBufferSize);
  }
}

// Goes back over the file and fills in the sizes and counts that were unknown when the headers
// were first written. riffSize must already be set by AviWriterWriteIdx1.
QuorError AviWriterFinishFile(AviWriterContext* c) {
  AviWriterTitleState* t = &c->title;
  // These two steps change only field values, and they come first because the header rewrite below
  // writes the updated stream headers.
  t->videoStrh.length = t->mainHeader.totalFrames;
  AviWriterSetAudioByteRates(t);
  uint64_t pos = t->riffStart;
  if (const QuorError e = AviWriterWriteHeaders(t, c, &pos, c->menuMode ? 1 : 0)) return e;
  // A position of 0 means that no movi list was started, since it can never lie at the start of
  // the file.
  if (t->moviPosition != 0) {
    pos = t->moviPosition;
    if (const QuorError e = AviWriterWriteListHeader(
            c, &pos,
            RiffListHeader{AviFcc(AVI_FCC_LIST), static_cast<uint32_t>(t->moviDataBytes + 4),
                           AviFcc(AVI_FCC_MOVI)})) {
      return e;
    }
  }
  if (c->menuStart != 0) {
    pos = c->menuStart;
    if (const QuorError e = AviWriterWriteListHeader(
            c, &pos,
            RiffListHeader{AviFcc(AVI_FCC_RIFF), static_cast<uint32_t>(c->menuTotal - 8),
                           AviFcc(AVI_FCC_MENU)})) {
      return e;
    }
    if (const QuorError e = AviWriterWriteListHeader(
            c, &pos,
            RiffListHeader{AviFcc(AVI_FCC_LIST), static_cast<uint32_t>(c->menuTotal - 20),
                           AviFcc(AVI_FCC_VKNU)})) {
      return e;
    }
  }
  if (t->drmIcp != nullptr) {
    // The extra RIFF goes directly behind the title's RIFF, whose end is its start, 8 bytes of
    // header and riffSize.
    pos = t->riffStart + t->riffSize + 8;
    if (const QuorError e = AviWriterWriteDrmIcpMeta(c, &pos, t)) return e;
  }
  return QUOR_OK;
}

// The blobs and the index are freed before the memset, which wipes the only pointers to them. The
// pool must be the one they were allocated from. Everything else goes too, so streams and names
// have to be set again afterwards.
void AviWriterClearTitleState(AviWriterTitleState* t, QuorMemPool* pool) {
  AviIdx1ListFree(t->idx1, pool);
  if (t->drm1 != nullptr) QuorMemFree(t->drm1, pool);
  if (t->drmIcp != nullptr) QuorMemFree(t->drmIcp, pool);
  std::memset(t, 0, sizeof *t);
}

QuorError AviWriterStartSegment(AviWriterTitleState* t, QuorMemPool* pool, uint64_t* outPosition) {
  // The end of the current RIFF has to be worked out before the clear, which resets both riffStart
  // and riffSize.
  const uint64_t start = t->riffStart + 8 + t->riffSize;
  AviWriterClearTitleState(t, pool);
  t->riffStart = start;
  if (outPosition) *outPosition = start;
  return QUOR_OK;
}

QuorError AviWriterStartMenuMediaState(AviWriterTitleState* t, QuorMemPool* pool,
                                       uint64_t position) {
  AviWriterClearTitleState(t, pool);
  // Set after the clear, which would otherwise reset it to 0.
  t->riffStart = position;
  return QUOR_OK;
}

// ---------------------------------------------------------------- menu and metadata

QuorError AviWriterWriteMenuRiff(AviWriterContext* c, uint64_t* pos, const void* data, uint32_t n) {
  // The RIFF size stays 0 until AviWriterFinishFile rewrites both list headers from menuTotal. The
  // LIST size covers its type and the n data bytes.
  if (const QuorError e = AviWriterWriteListHeader(
          c, pos, RiffListHeader{AviFcc(AVI_FCC_RIFF), 0, AviFcc(AVI_FCC_MENU)})) {
    return e;
  }
  if (const QuorError e = AviWriterWriteListHeader(
          c, pos, RiffListHeader{AviFcc(AVI_FCC_LIST), n + 4, AviFcc(AVI_FCC_VKNU)})) {
    return e;
  }
  return AviWriterWriteChunkBody(c, pos, n, data);
}

QuorError AviWriterRewriteMenuData(AviWriterContext* c, uint64_t menuStart, const void* data,
                                   uint32_t n) {
  // The data follows two 12-byte list headers, hence 24. It is overwritten in place, so it must
  // not be longer than what was first written there.
  uint64_t pos = menuStart + 24;
  return AviWriterWriteChunkBody(c, &pos, n, data);
}

QuorError AviWriterWriteMetadataRiff(AviWriterContext* c, uint64_t* pos, const void* first,
                                     uint32_t x, const void* second, uint32_t y) {
  // q is the pad byte after the first block, which the list sizes must count while the chunk's own
  // size does not. For x = 5 and y = 10 the LIST size is 36 and the RIFF size 48.
  const uint32_t q = x & 1;
  if (const QuorError e = AviWriterWriteListHeader(
          c, pos, RiffListHeader{AviFcc(AVI_FCC_RIFF), x + q + y + 32, AviFcc(AVI_FCC_META)})) {
    return e;
  }
  if (const QuorError e = AviWriterWriteListHeader(
          c, pos, RiffListHeader{AviFcc(AVI_FCC_LIST), x + q + y + 20, AviFcc(AVI_FCC_VKTA)})) {
    return e;
  }
  if (const QuorError e = AviWriterWriteChunkHeader(c, pos, {AviFcc(AVI_FCC_VKGR), x})) return e;
  if (const QuorError e = AviWriterWriteChunkBody(c, pos, x, first)) return e;
  if (const QuorError e = AviWriterWriteChunkHeader(c, pos, {AviFcc(AVI_FCC_VKND), y})) return e;
  if (const QuorError e = AviWriterWriteChunkBody(c, pos, y, second)) return e;
  // When the file reaches past the new metadata, for instance after a longer block was written
  // there before, the remainder is overwritten with zeros. A negative file size is an error code
  // and is passed on.
  const int64_t end = AviWriterFileSize(c);
  if (end < 0) return static_cast<QuorError>(end);
  if (static_cast<uint64_t>(end) > *pos) {
    // The zeros advance a copy, so *pos still marks the end of the metadata for the caller.
    uint64_t p = *pos;
    if (const QuorError e = AviWriterSeek(c, p, 0, nullptr)) return e;
    if (const QuorError e = AviWriterWriteZeros(c, &p, static_cast<uint32_t>(end - *pos))) return e;
  }
  return QUOR_OK;
}

const L1InterleaveRecord* AviWriterInterleaveRecord(const AviWriterContext* c, int blockType) {
  // Types 0 to 6 index the table; any other type, or a null context, gives null.
  if (c == nullptr || blockType < 0 || blockType > 6) return nullptr;
  return c->interleave[blockType];
}
