/*
 * Gathers independent helpers for block buffers, AAC configuration, bitmap headers and text byte
 * order marks. The AAC functions share one rate table, read by index in one direction and searched
 * by rate in the other.
 */
#include "framework/format_helpers.h"

#include <cstdlib>
#include <cstring>

#include "framework/quor_file.h"

uint8_t* L1BlockAlloc(L1Block* block, uint32_t size) {
  if (!block) return nullptr;
  std::memset(block, 0, sizeof(*block));
  // A zero size still requests one byte, because malloc(0) may return null and would look like a
  // failure.
  uint8_t* data = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  uint8_t* side = static_cast<uint8_t*>(std::malloc(L1_BLOCK_SIDE_BUFFER_SIZE));
  if (!data || !side) {
    std::free(data);
    std::free(side);
    return nullptr;
  }
  block->data = data;
  block->bufferSize = size;
  block->sideData = side;
  block->sideBufferSize = L1_BLOCK_SIDE_BUFFER_SIZE;
  return side;
}

void L1BlockFree(L1Block* block) {
  if (!block) return;
  std::free(block->data);
  std::free(block->sideData);
  // Clearing the pointers makes a second call harmless, since free ignores null.
  std::memset(block, 0, sizeof(*block));
}

namespace {

constexpr uint32_t kAacRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                    16000, 12000, 11025, 8000,  7350,  0,     0,     0};

int RateIndex(uint32_t rate) {
  // The reserved table entries are 0, so a zero rate would otherwise match index 13.
  if (rate == 0) return -1;
  for (int i = 0; i < 16; ++i) {
    if (kAacRates[i] == rate) return i;
  }
  return -1;
}

}  // namespace

uint32_t AacIndexRate(uint32_t index) {
  return index < 16 ? kAacRates[index] : 0;
}

QuorError AacSampleRateFromIndex(int32_t index, uint32_t* rate) {
  if (!rate) return QUOR_ERR_INVALID_ARG;
  if (index < 0 || index > 15) return QUOR_ERR_GENERAL;
  *rate = kAacRates[index];
  return QUOR_OK;
}

QuorError AacBuildSbrConfig(uint8_t* out, uint32_t* size, int skip,
                            const AacSbrDescription* description, uint32_t descriptionSize) {
  if (!out || !size || !description || *size < 5 || descriptionSize != sizeof(AacSbrDescription))
    return QUOR_ERR_INVALID_ARG;
  // Arguments are checked even when skipping, and *size keeps its value.
  if (skip) return QUOR_OK;
  const int core = RateIndex(description->coreRate);
  const int ext = RateIndex(description->outputRate);
  if (core < 0 || ext < 0 || description->channels > 15) return QUOR_ERR_GENERAL;
  uint32_t objectType;
  switch (description->codecCode) {
    case 41:
    case 42:
    case 45:
    case 46:
      objectType = 2;
      break;  // AAC LC
    case 43:
    case 47:
      objectType = 3;
      break;  // AAC SSR
    case 48:
      objectType = 4;
      break;  // AAC LTP
    default:
      objectType = 1;
      break;  // AAC Main
  }
  // Clears the caller's whole buffer as given by *size, not just the five bytes written.
  std::memset(out, 0, *size);
  // Packs 5 bits of object type, 4 of rate index and 4 of channels, leaving 3 zero bits. AAC LC
  // stereo at 24000 Hz with 48000 Hz output has indexes 6 and 3, giving 13 10 56 E5 98 in hex.
  out[0] = static_cast<uint8_t>(objectType << 3 | static_cast<uint32_t>(core) >> 1);
  out[1] =
      static_cast<uint8_t>((static_cast<uint32_t>(core) & 1) << 7 | description->channels << 3);
  out[2] = 0x56;  // sync extension type 0x2B7 ...
  out[3] = 0xE5;  // ... and extension object type 5 (SBR)
  out[4] = static_cast<uint8_t>(0x80 | static_cast<uint32_t>(ext) << 3);  // SBR present
  *size = 5;
  return QUOR_OK;
}

void L1BitmapInfoFromVideoFormat(const L1VideoFormat* format, uint32_t compression,
                                 BITMAPINFOHEADER* out) {
  std::memset(out, 0, sizeof(*out));
  out->biSize = 40;
  out->biWidth = static_cast<int32_t>(format->width);
  out->biHeight = static_cast<int32_t>(format->height);
  out->biPlanes = 1;
  out->biBitCount = format->bitsPerPixel;
  out->biCompression = compression;
  out->biSizeImage = format->imageSize;
  out->biXPelsPerMeter = static_cast<int32_t>(format->displayWidth);
  out->biYPelsPerMeter = static_cast<int32_t>(format->displayHeight);
}

int32_t DetectTextBom(const char* fileName, uint32_t* kind) {
  if (!kind) return QUOR_ERR_GENERAL;
  QuorFile* f = nullptr;
  if (QuorFileOpenDefault(fileName, QUOR_FILE_READ, &f) < 0) return QUOR_ERR_GENERAL;
  uint8_t b[4] = {};
  int64_t got = 0;
  const QuorError rc = QuorFileRead(f, b, sizeof(b), &got);
  // Closed before the result is examined, so the failure return below leaks no handle.
  QuorFileClose(f);
  *kind = 0;
  if (rc < 0) return QUOR_ERR_GENERAL;
  // The result spells the mark in file byte order, so 0xFFFE stands for little-endian UTF-16. The
  // test on got keeps files shorter than a mark from matching.
  if (got >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    *kind = 2;
    return 0xFFFE;
  }
  if (got >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
    *kind = 2;
    return 0xFEFF;
  }
  if (got >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    *kind = 3;
    return 0xEFBBBF;
  }
  return 0;
}
