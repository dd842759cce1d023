// The writing core that both AVI write modules share: the output sink (a file of the
// framework's file layer or the host's output stream), the legacy index list, the stream
// header converters, the per-title state and the header, chunk and index writers.
//
// Every record writer takes a pointer to a 64-bit position, writes there and advances it by
// what it wrote. The sink remembers where the output stands, so writing on at the end is one
// buffered pass; only header and size patches move the output.
#ifndef AVI_AVI_WRITER_H
#define AVI_AVI_WRITER_H

#include <cstdint>

#include "avi/avi_layout.h"
#include "framework/l1_module.h"
#include "framework/quor_file.h"

struct QuorMemPool;

// ------------------------------------------------------------------------------ idx1 list

struct AviIdx1List {
  uint32_t count;     // entries held
  uint32_t capacity;  // bytes allocated for entries
  AVIINDEXENTRY* entries;
};

constexpr uint32_t AVI_IDX1_STEP = 200000;  // entries per growth step

QuorError AviIdx1ListCreate(AviIdx1List** out, QuorMemPool* pool);
void AviIdx1ListFree(AviIdx1List* list, QuorMemPool* pool);
QuorError AviIdx1ListAdd(AviIdx1List* list, int blockType, uint32_t streamNumber, uint32_t offset,
                         uint32_t size, uint32_t flags, int alternate, QuorMemPool* pool);
uint32_t AviIdx1ListCount(const AviIdx1List* list);

// ---------------------------------------------------------------------------- title state

constexpr int AVI_MAX_AUDIO = 8;
constexpr int AVI_MAX_SUBTITLE = 8;

struct AviWriterTitleState {
  uint16_t audioCount;
  uint16_t videoCount;
  uint16_t subtitleCount;
  AVIMAINHEADER mainHeader;
  AVISTREAMHEADER videoStrh;
  BITMAPINFOHEADER videoBih;
  uint32_t drm1Size;
  uint8_t* drm1;
  uint32_t drmIcpSize;
  uint8_t* drmIcp;
  uint32_t videoNumber;
  L1StreamNameProp videoName;
  AVISTREAMHEADER audioStrh[AVI_MAX_AUDIO];
  AviWaveFormat audioWfx[AVI_MAX_AUDIO];
  uint64_t audioBytes[AVI_MAX_AUDIO];  // payload bytes of each audio stream's chunks
  uint32_t audioNumber[AVI_MAX_AUDIO];
  L1StreamNameProp audioName[AVI_MAX_AUDIO];
  AVISTREAMHEADER subtitleStrh[AVI_MAX_SUBTITLE];
  BITMAPINFOHEADER subtitleBih[AVI_MAX_SUBTITLE];
  uint32_t subtitleNumber[AVI_MAX_SUBTITLE];
  L1StreamNameProp subtitleName[AVI_MAX_SUBTITLE];
  uint8_t hasName[1 + AVI_MAX_AUDIO + AVI_MAX_SUBTITLE];  // video, audio slots, subtitle slots
  uint64_t moviPosition;
  uint64_t moviDataBytes;
  uint64_t riffSize;
  uint64_t riffStart;
  AviIdx1List* idx1;
};

// ---------------------------------------------------------------------------- the context

struct AviWriterContext {
  // The output.
  QuorFile* file;
  bufstream_tt* stream;
  uint32_t external;  // 1 when the output is the caller's stream
  QuorMemPool* pool;
  uint64_t position;
  // Menu part and titles.
  uint64_t menuStart;
  uint64_t menuTotal;
  uint32_t titlesAdded;
  uint32_t menuSections;
  uint32_t menuMode;
  uint32_t headersWritten;
  AviWriterTitleState title;
  uint64_t menuDataPosition;
  L1InterleaveRecord* interleave[7];
  // Where the output stands (the sink's own bookkeeping, so that a write at the place the
  // output already is needs no seek); outKnown 0 after a seek whose result is unknown.
  uint64_t outPos;
  uint32_t outKnown;
  // The first failure of a data chunk write on a file; later blocks are refused with it, and
  // finishing first cuts the file back so that headers and index fit in what the disk holds.
  QuorError failed;
  // AVI 1.0 states its RIFF size, movi size and idx1 offsets in 32 bits: the largest RIFF
  // size a title may reach (with its idx1; 4 GiB - 1 unless SetInfo lowered it), and 1 once a
  // block was refused for it.
  uint64_t riffLimit;
  uint32_t riffLimitReached;
  // Where the title can end whole: the position and idx1 entry count before the last video
  // block shown after every picture before it. At the limit the title is cut back to there.
  uint64_t cutPosition;
  uint64_t cutEntries;
};

// The largest RIFF size of an AVI 1.0 title: 4 GiB - 1.
constexpr uint64_t AVI1_RIFF_LIMIT = 0xFFFFFFFFull;

// ------------------------------------------------------------------------------- the sink

QuorError AviWriterWrite(AviWriterContext* c, const void* bytes, uint32_t n);
QuorError AviWriterWriteU32(AviWriterContext* c, uint32_t v);
QuorError AviWriterSeek(AviWriterContext* c, uint64_t offset, int origin, uint64_t* position);
QuorError AviWriterReadListHeaderAt(AviWriterContext* c, uint8_t out[12], uint64_t position);
// The output's size; a negative value is a seek error.
int64_t AviWriterFileSize(AviWriterContext* c);
// Position of the first top-level 'META' list (0 when none, always 0 on a caller stream); a
// negative value is a seek error.
int64_t AviWriterFindMetaRiff(AviWriterContext* c);

QuorError AviWriterWriteListHeader(AviWriterContext* c, uint64_t* pos, const RiffListHeader& h);
QuorError AviWriterWriteChunkHeader(AviWriterContext* c, uint64_t* pos, const RiffChunkHeader& h);
QuorError AviWriterWriteChunkBody(AviWriterContext* c, uint64_t* pos, uint32_t n,
                                  const void* bytes);
QuorError AviWriterWritePadByte(AviWriterContext* c, uint64_t* pos, uint32_t n);
QuorError AviWriterWriteZeros(AviWriterContext* c, uint64_t* pos, uint32_t n);
// Writes n bytes at the position and advances it (no pad byte).
QuorError AviWriterWriteAt(AviWriterContext* c, uint64_t* pos, const void* bytes, uint32_t n);

// ------------------------------------------------------------------------- the converters

void AviHeaderVideoFormatToBih(const L1VideoFormat* f, BITMAPINFOHEADER* out);
void AviHeaderVideoStrh(const L1VideoFormat* f, AVISTREAMHEADER* out);
void AviHeaderAudioFormatToWfx(const L1AudioFormat* f, AviWaveFormat* out);
void AviHeaderAudioStrh(const L1AudioFormat* f, AVISTREAMHEADER* out);
void AviHeaderSubtitleFormatToBih(const L1SubtitleFormat* f, BITMAPINFOHEADER* out);
void AviHeaderSubtitleStrh(const L1SubtitleFormat* f, AVISTREAMHEADER* out);
void AviHeaderBihToVideoFormat(const AVISTREAMHEADER* strh, const BITMAPINFOHEADER* bih,
                               L1VideoFormat* out);
void AviHeaderWfxToAudioFormat(const AVISTREAMHEADER* strh, AviWaveFormat* wfx, L1AudioFormat* out);
void AviHeaderBihToSubtitleFormat(const AVISTREAMHEADER* strh, const BITMAPINFOHEADER* bih,
                                  L1SubtitleFormat* out);

// ---------------------------------------------------------------- stream registration

QuorError AviWriterAddStream(AviWriterTitleState* t, uint32_t number, const AVISTREAMHEADER* strh,
                             const BITMAPINFOHEADER* bih);
QuorError AviWriterAddAudioStream(AviWriterTitleState* t, uint32_t number,
                                  const AVISTREAMHEADER* strh, const AviWaveFormat* wfx);
QuorError AviWriterAddSubtitleStream(AviWriterTitleState* t, uint32_t number,
                                     const AVISTREAMHEADER* strh, const BITMAPINFOHEADER* bih);
uint32_t AviWriterStreamCount(const AviWriterTitleState* t);
int32_t AviStreamNumber(const AviWriterTitleState* t, int blockType, int index);
// The stream number and chunk id of a block of the stream (`alternate` as AviChunkIdFormat):
// QUOR_ERR_GENERAL for a stream that is not there, else what AviChunkIdFormat answers.
QuorError AviBlockChunkId(const AviWriterTitleState* t, int blockType, int index, int alternate,
                          int32_t* number, uint32_t* id);

QuorError AviWriterSetVideoName(AviWriterTitleState* t, int index, const L1StreamNameProp* p);
QuorError AviWriterSetAudioName(AviWriterTitleState* t, int index, const L1StreamNameProp* p);
QuorError AviWriterSetSubtitleName(AviWriterTitleState* t, int index, const L1StreamNameProp* p);
QuorError AviWriterStoreStrd(AviWriterTitleState* t, const void* bytes, uint32_t n,
                             QuorMemPool* pool);
QuorError AviWriterStoreDrmIcp(AviWriterTitleState* t, const void* bytes, uint32_t n,
                               QuorMemPool* pool);

// ------------------------------------------------------------------------- names and sizes

// Builds the strn text of a stream; null record: only the kind word. -2 for a null buffer.
QuorError AviStreamNameFormat(const L1StreamNameProp* p, int blockType, char* buffer,
                              uint32_t capacity);
uint32_t AviStreamNameLength(const AviWriterTitleState* t, int blockType, int index);
uint32_t AviWriterStrlSize(const AviWriterTitleState* t, int blockType, int index);
uint32_t AviWriterHdrlSize(const AviWriterTitleState* t);

// ------------------------------------------------------------------------ header writers

QuorError AviWriterWriteRiffHeader(AviWriterContext* c, uint64_t* pos, uint32_t size, int mrif);
QuorError AviWriterWriteHdrl(AviWriterContext* c, uint64_t* pos, uint32_t hdrlSize,
                             const AVIMAINHEADER* h);
QuorError AviWriterWriteBihStrf(AviWriterContext* c, uint64_t* pos, const BITMAPINFOHEADER* b);
QuorError AviWriterWriteWfxStrf(AviWriterContext* c, uint64_t* pos, const AviWaveFormat* w);
// 'LIST' strlSize 'strl', the strh as stored, then the strf of the stream's kind: the wave
// format of an audio stream (`strf` an AviWaveFormat), else the BITMAPINFOHEADER.
QuorError AviWriterWriteStrl(AviWriterContext* c, uint64_t* pos, uint32_t strlSize,
                             const AVISTREAMHEADER* strh, int blockType, const void* strf);
QuorError AviWriterWriteStrd(AviWriterContext* c, uint64_t* pos, const uint8_t* blob);
QuorError AviWriterWriteStrn(AviWriterContext* c, uint64_t* pos, const AviWriterTitleState* t,
                             int blockType, int index);
QuorError AviWriterWriteOdmlList(AviWriterContext* c, uint64_t* pos, uint32_t totalFrames);
// What the AVI 2.0 writer appends to every strl list (its index chunk): the bytes it adds to
// each strl size and the writer of those bytes.
struct AviStrlTail {
  uint32_t bytes;
  void* context;
  QuorError (*write)(void* context, uint64_t* pos, int blockType, int index);
};
// The strl lists of every stream: video, then the audio slots, then the subtitle slots; each
// strh, strf, strd (video with a DRM1 blob), strn, and the tail when one is given.
QuorError AviWriterWriteStreamHeaders(AviWriterTitleState* t, AviWriterContext* c, uint64_t* pos,
                                      const AviStrlTail* tail);
QuorError AviWriterWriteHeaders(AviWriterTitleState* t, AviWriterContext* c, uint64_t* pos,
                                int mrif);
// The hdrl, strl lists and odml list of AviWriterWriteHeaders, without the RIFF header.
QuorError AviWriterWriteHeaderLists(AviWriterTitleState* t, AviWriterContext* c, uint64_t* pos);
void AviWriterFillMainHeader(AVIMAINHEADER* h, uint32_t totalFrames, uint32_t streams,
                             const AVISTREAMHEADER* videoStrh, const BITMAPINFOHEADER* videoBih);
QuorError AviWriterWriteJunkPad(AviWriterContext* c, uint64_t* pos);
QuorError AviWriterWriteMoviList(AviWriterContext* c, uint64_t* pos, uint64_t* moviPosition);

// ------------------------------------------------------------------- chunks and finishing

// The chunk header, data and pad byte of one chunk at the position; movi data bytes counted.
QuorError AviWriterWriteDataChunk(AviWriterTitleState* t, AviWriterContext* c, uint64_t* pos,
                                  uint32_t id, const uint8_t* data, uint32_t size);
// The avih and strh counters of one chunk; side data counts as video when asked.
void AviWriterCountChunk(AviWriterTitleState* t, int blockType, int index, uint32_t size,
                         bool sideDataIsVideo);
QuorError AviWriterWriteBlock(AviWriterTitleState* t, AviWriterContext* c, int blockType, int index,
                              uint64_t* pos, const uint8_t* data, uint32_t size, uint32_t flags,
                              int alternate, QuorMemPool* pool);
QuorError AviWriterWriteIdx1(AviWriterTitleState* t, AviWriterContext* c, uint64_t* pos,
                             int alternate, QuorMemPool* pool);
QuorError AviWriterClearStreamCounts(AviWriterTitleState* t);
QuorError AviWriterFinishFile(AviWriterContext* c);
void AviWriterClearTitleState(AviWriterTitleState* t, QuorMemPool* pool);
QuorError AviWriterStartSegment(AviWriterTitleState* t, QuorMemPool* pool, uint64_t* outPosition);
QuorError AviWriterStartMenuMediaState(AviWriterTitleState* t, QuorMemPool* pool,
                                       uint64_t position);

QuorError AviWriterWriteMenuRiff(AviWriterContext* c, uint64_t* pos, const void* data, uint32_t n);
QuorError AviWriterRewriteMenuData(AviWriterContext* c, uint64_t menuStart, const void* data,
                                   uint32_t n);
QuorError AviWriterWriteDrmIcpMeta(AviWriterContext* c, uint64_t* pos,
                                   const AviWriterTitleState* t);
QuorError AviWriterWriteMetadataRiff(AviWriterContext* c, uint64_t* pos, const void* first,
                                     uint32_t firstSize, const void* second, uint32_t secondSize);
// After a failed write on a file: the bytes the file really holds (the stream's error state is
// cleared), and cutting it back to a length. Both fail on a caller stream.
QuorError AviWriterDurableSize(AviWriterContext* c, uint64_t* size);
QuorError AviWriterTruncate(AviWriterContext* c, uint64_t length);
// Sends every byte written so far to the file (nothing on a caller stream): a full disk shows
// here, before the index is written.
QuorError AviWriterSync(AviWriterContext* c, uint64_t position);
// Takes back the counters of one chunk that a cut removed.
// Whether audio stream `index` counts frames (one per chunk) rather than bytes.
inline bool AviWriterAudioCountsFrames(const AviWriterTitleState* t, int index) {
  return t->audioStrh[index].sampleSize == 0;
}

void AviWriterUncountChunk(AviWriterTitleState* t, int blockType, int index, uint32_t size);
// At the title's end: each audio stream counted in frames states the data rate its chunks
// really have (the rate of its first frame, which the format started with, says little about
// frames of varying size), and a block align that no chunk of it exceeds.
void AviWriterSetAudioByteRates(AviWriterTitleState* t);
// The block type and index within its kind of a data chunk id of this title (false for none).
bool AviWriterChunkKind(const AviWriterTitleState* t, uint32_t id, int* blockType, int* index);

// ---- Part of the interface that no product path calls
QuorError AviIdx1ListGet(const AviIdx1List* list, uint32_t index, AVIINDEXENTRY* out);
uint32_t AviIdx1ListBytes(const AviIdx1List* list);
QuorError AviWriterWriteU16(AviWriterContext* c, uint16_t v);
QuorError AviWriterWriteU64(AviWriterContext* c, uint64_t v);
QuorError AviWriterWriteU32Array(AviWriterContext* c, const uint32_t* values, uint32_t count);
const L1InterleaveRecord* AviWriterInterleaveRecord(const AviWriterContext* c, int blockType);

#endif  // AVI_AVI_WRITER_H
