// The bytes of an AVI file: the four-character codes every AVI component compares and writes,
// and the fixed-size records of the RIFF headers and indexes in their in-memory form (host
// byte order; the writers store them little-endian field by field).
#ifndef AVI_AVI_LAYOUT_H
#define AVI_AVI_LAYOUT_H

#include <cstddef>
#include <cstdint>

#include "framework/l1_module.h"

// Index into AviFourccTable, in table order.
enum AviFourccIndex : int {
  AVI_FCC_HEVC,
  AVI_FCC_AVC1,
  AVI_FCC_H264,
  AVI_FCC_REC,
  AVI_FCC_KWSA,
  AVI_FCC_KWSB,
  AVI_FCC_DMLH,
  AVI_FCC_ODML,
  AVI_FCC_IQPN,
  AVI_FCC_ISFT,
  AVI_FCC_IQFV,
  AVI_FCC_INFO,
  AVI_FCC_QPIC,
  AVI_FCC_KWRL,
  AVI_FCC_VKND,
  AVI_FCC_VKGR,
  AVI_FCC_VKTA,
  AVI_FCC_AUDS,
  AVI_FCC_VIDS,
  AVI_FCC_1IDX,
  AVI_FCC_IX00,
  AVI_FCC_INDX,
  AVI_FCC_IDX1,
  AVI_FCC_MOVI,
  AVI_FCC_AVIH,
  AVI_FCC_HDRL,
  AVI_FCC_STRD,
  AVI_FCC_STRH,
  AVI_FCC_STRN,
  AVI_FCC_STRF,
  AVI_FCC_STRL,
  AVI_FCC_META,
  AVI_FCC_AVIX,
  AVI_FCC_AVI,
  AVI_FCC_MRIF,
  AVI_FCC_RIFF,
  AVI_FCC_MREC,
  AVI_FCC_CHAP,
  AVI_FCC_TITL,
  AVI_FCC_MEDT,
  AVI_FCC_MEDS,
  AVI_FCC_MNTK,
  AVI_FCC_BNTX,
  AVI_FCC_MNTX,
  AVI_FCC_PLY0,
  AVI_FCC_ASAC,
  AVI_FCC_STAC,
  AVI_FCC_PLAY,
  AVI_FCC_BMEN,
  AVI_FCC_LGMN,
  AVI_FCC_WMEN,
  AVI_FCC_MDIA,
  AVI_FCC_TRTB,
  AVI_FCC_MENU,
  AVI_FCC_JUNK,
  AVI_FCC_VKNU,
  AVI_FCC_LIST,
  AVI_FCC_COUNT
};

// The 57 codes, each the u32 whose memory bytes are the four characters.
extern const uint32_t AviFourccTable[AVI_FCC_COUNT];

inline uint32_t AviFcc(AviFourccIndex i) {
  return AviFourccTable[i];
}

// AVIMAINHEADER ('avih' data, 56 bytes).
struct AVIMAINHEADER {
  uint32_t microSecPerFrame;
  uint32_t maxBytesPerSec;
  uint32_t paddingGranularity;
  uint32_t flags;
  uint32_t totalFrames;
  uint32_t initialFrames;
  uint32_t streams;
  uint32_t suggestedBufferSize;
  uint32_t width;
  uint32_t height;
  uint32_t reserved[4];
};
static_assert(sizeof(AVIMAINHEADER) == 56, "AVIMAINHEADER");

// AVISTREAMHEADER with its chunk header ('strh', 64 bytes).
struct AVISTREAMHEADER {
  uint32_t fcc;
  uint32_t cb;
  uint32_t fccType;
  uint32_t fccHandler;
  uint32_t flags;
  uint16_t priority;
  uint16_t language;
  uint32_t initialFrames;
  uint32_t scale;
  uint32_t rate;
  uint32_t start;
  uint32_t length;
  uint32_t suggestedBufferSize;
  uint32_t quality;
  uint32_t sampleSize;
  uint16_t frameLeft;
  uint16_t frameTop;
  uint16_t frameRight;
  uint16_t frameBottom;
};
static_assert(sizeof(AVISTREAMHEADER) == 64 && offsetof(AVISTREAMHEADER, scale) == 28 &&
                  offsetof(AVISTREAMHEADER, frameLeft) == 56,
              "AVISTREAMHEADER");

// The 40-byte wave format record: the 18 fixed bytes of WAVEFORMATEX and room for 22 extra.
constexpr uint16_t AVI_WAVE_EXTRA_MAX = 22;
struct AviWaveFormat {
  uint16_t formatTag;
  uint16_t channels;
  uint32_t samplesPerSec;
  uint32_t avgBytesPerSec;
  uint16_t blockAlign;
  uint16_t bitsPerSample;
  uint16_t extraSize;
  uint8_t extra[AVI_WAVE_EXTRA_MAX];
};
static_assert(sizeof(AviWaveFormat) == 40 && offsetof(AviWaveFormat, extra) == 18, "AviWaveFormat");

// AVIINDEXENTRY ('idx1' and '1idx' entries, 16 bytes).
struct AVIINDEXENTRY {
  uint32_t chunkId;
  uint32_t flags;
  uint32_t offset;
  uint32_t size;
};
static_assert(sizeof(AVIINDEXENTRY) == 16, "AVIINDEXENTRY");

// {id, size, type} of a 'RIFF', 'MRIF' or 'LIST' list.
struct RiffListHeader {
  uint32_t id;
  uint32_t size;
  uint32_t type;
};

// {id, size} of a chunk.
struct RiffChunkHeader {
  uint32_t id;
  uint32_t size;
};

// The size of the JUNK chunk written at position p so that the movi list that follows starts
// on the next multiple of 2048 bytes (never a negative size: 2041..2047 go one boundary on).
uint32_t AviJunkSize(uint64_t p);

// Data chunk id of a block type (2 'dc', 1 'wb', 3 'sb', 5 'dd') and stream number; the
// alternate form puts the letters first. -1 for any other block type.
QuorError AviChunkIdFormat(int blockType, uint32_t streamNumber, uint32_t* out, int alternate);

// 'ix' and two digits: 0..16 give 'ix00'..'ix16', larger numbers 'ix00'.
uint32_t AviIxChunkId(uint32_t streamNumber);

// MPEG audio stored one frame per chunk: basis 1152, 576 below 32000 Hz, 384 below 16000 Hz.
bool AviAudioOneFramePerChunk(uint16_t basis, int32_t sampleRate);

// Samples in each chunk of an audio stream written one frame per chunk (its strh counts
// frames: scale = samples per frame, rate = sample rate, sample size 0), or 0 for a stream
// timed by its bytes. Frames whose sizes vary (AAC, MPEG audio, which may be VBR) are always
// written this way: a byte rate taken from one frame mistimes every later one.
uint32_t AviAudioFrameSamples(uint16_t formatTag, uint16_t blockAlign, uint32_t sampleRate,
                              const uint8_t* extra, uint16_t extraSize);

#endif  // AVI_AVI_LAYOUT_H
