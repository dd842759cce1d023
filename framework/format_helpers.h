// Small helpers beside layer 2: block buffers, the AAC sampling-frequency table, an AAC
// AudioSpecificConfig with explicit SBR signalling, the bitmap info header of a video format,
// and the byte-order-mark probe of text files.
#ifndef FRAMEWORK_FORMAT_HELPERS_H
#define FRAMEWORK_FORMAT_HELPERS_H

#include <cstdint>

#include "framework/l1_module.h"
#include "framework/quor_error.h"

constexpr uint32_t L1_BLOCK_SIDE_BUFFER_SIZE = 5000;

// Zeroes the record and gives it a data buffer of size bytes and a side buffer of 5000 bytes
// from the C heap. Returns the side buffer, or null when an allocation failed (nothing is then
// held).
uint8_t* L1BlockAlloc(L1Block* block, uint32_t size);
// Frees both buffers when present and zeroes the record.
void L1BlockFree(L1Block* block);

// The MPEG-4 audio sampling frequency of an index (reserved indexes give 0): 0, -1 above 15.
QuorError AacSampleRateFromIndex(int32_t index, uint32_t* rate);
// The same table as a value: 0 for the reserved and escape indexes and above 15.
uint32_t AacIndexRate(uint32_t index);

// The description AacBuildSbrConfig takes (20 bytes).
struct AacSbrDescription {
  uint32_t codecCode;
  uint32_t channels;
  uint32_t coreRate;
  uint32_t outputRate;
  uint32_t spare;
};
static_assert(sizeof(AacSbrDescription) == 20, "AacSbrDescription");

// Writes a 5-byte AudioSpecificConfig with explicit backward-compatible SBR signalling and
// sets *size to 5. -2 for null pointers, a size below 5 or a description size other than 20;
// -1 when a rate is not in the table or the channel configuration does not fit its 4 bits.
// With skip set nothing is written (0).
QuorError AacBuildSbrConfig(uint8_t* out, uint32_t* size, int skip,
                            const AacSbrDescription* description, uint32_t descriptionSize);

// Fills the 40-byte bitmap info header of a video format: size 40, width and height, one plane,
// the bit depth, the given compression code, the image size, the display width and height in the
// two pixels-per-meter fields, no colour table.
void L1BitmapInfoFromVideoFormat(const L1VideoFormat* format, uint32_t compression,
                                 BITMAPINFOHEADER* out);

// The byte order mark of a text file: 0xFFFE or 0xFEFF with kind 2, 0xEFBBBF with kind 3, 0 with
// kind 0 for anything else. -1 when the file cannot be opened (kind untouched) or read (kind 0).
int32_t DetectTextBom(const char* fileName, uint32_t* kind);

#endif  // FRAMEWORK_FORMAT_HELPERS_H
