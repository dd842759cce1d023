/*
 * Collects single audio frames and groups them into laced blocks. Each incoming block is measured
 * by its format's frame header; the frame's bytes go into a fifo and its size into a parallel
 * list. The first frame also sizes the fifo and sets the frame duration. A flush picks the lacing
 * with the smaller size header, moves the bytes and sizes into the block buffers and frees the
 * places for new frames. Mode and format tag must be set before the first frame, and a full lace
 * must be flushed before it takes another.
 */
#include "matroska/writer/mkv_lace.h"

#include <cstring>
#include <new>

#include "matroska/ebml/ebml_value.h"

namespace {

// Bit rates in kbit/s by [row][index]: MPEG-1 layers I, II, III, then MPEG-2/2.5 layer I and
// layers II/III.
const int32_t kMpegBitrates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, -1},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, -1},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, -1},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
};

// Sample rates by version * 4 + index (version 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1).
const uint32_t kMpegRates[16] = {11025, 12000, 8000,  0, 0,     0,     0,     0,
                                 22050, 24000, 16000, 0, 44100, 48000, 32000, 0};

// AC-3 frame sizes in 16-bit words, by [frmsizecod][fscod], the columns being 48, 44.1 and 32 kHz.
// Two neighbouring codes share a bit rate and differ just at 44.1 kHz, where frames of two lengths
// are needed to average the rate.
const uint16_t kAc3FrameWords[38][3] = {
    {64, 69, 96},       {64, 70, 96},       {80, 87, 120},      {80, 88, 120},
    {96, 104, 144},     {96, 105, 144},     {112, 121, 168},    {112, 122, 168},
    {128, 139, 192},    {128, 140, 192},    {160, 174, 240},    {160, 175, 240},
    {192, 208, 288},    {192, 209, 288},    {224, 243, 336},    {224, 244, 336},
    {256, 278, 384},    {256, 279, 384},    {320, 348, 480},    {320, 349, 480},
    {384, 417, 576},    {384, 418, 576},    {448, 487, 672},    {448, 488, 672},
    {512, 557, 768},    {512, 558, 768},    {640, 696, 960},    {640, 697, 960},
    {768, 835, 1152},   {768, 836, 1152},   {896, 975, 1344},   {896, 976, 1344},
    {1024, 1114, 1536}, {1024, 1115, 1536}, {1152, 1253, 1728}, {1152, 1254, 1728},
    {1280, 1393, 1920}, {1280, 1394, 1920},
};
// Indexed by frmsizecod / 2, as two codes share each rate; the highest code, 37, reaches the last
// entry, 640.
const uint16_t kAc3Bitrates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                   192, 224, 256, 320, 384, 448, 512, 576, 640};
// Full-range channels by acmod; the low-frequency channel is signalled separately and is not
// counted.
const uint8_t kAc3Channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
const int32_t kAc3Rates[4] = {48000, 44100, 32000, -1};

// Offset of the first 0B 77 pair, 0 when there is none.
uint32_t FindAc3Sync(const uint8_t* data, uint32_t size) {
  for (uint32_t i = 0; i + 2 < size; ++i) {
    if (data[i] == 0x0B && data[i + 1] == 0x77) return i;
  }
  // Offset 0 can stand for both "found at the start" and "not found" because MkvParseAc3Sync
  // checks the two sync bytes again at the offset it is given.
  return 0;
}

// Locates the block's one frame: its offset, size and duration (100 ns).
QuorError MeasureFrame(const MkvLace* lace, const L1Block* block, uint32_t* offset, uint32_t* size,
                       int64_t* duration) {
  const uint8_t* d = block->data;
  const uint32_t n = block->size;
  switch (lace->formatTag) {
    case WAVE_FORMAT_TAG_MPEG:
    case WAVE_FORMAT_TAG_MPEGLAYER3: {
      uint32_t at = 0;
      MkvMpegAudioHeader h;
      // The order of these tests matters: the four header bytes must lie inside the block before
      // the parser reads them. This also keeps n - at below from wrapping.
      if (!d || MkvFindMpegAudioSync(d, n, &at) != QUOR_OK || at + 4 > n ||
          MkvParseMpegAudioHeader(d + at, &h) != QUOR_OK) {
        return QUOR_ERR_GENERAL;
      }
      uint32_t samples = 0;
      const uint32_t frame = MkvMpegAudioFrameSize(&h, &samples);
      // A size of 0 means that the header gives no usable length, as with free format or reserved
      // fields. A frame running past the block's end is refused rather than stored in part.
      if (frame == 0 || frame > n - at) return QUOR_ERR_GENERAL;
      *offset = at;
      *size = frame;
      *duration = static_cast<int64_t>(uint64_t{samples} * 10000000u / h.sampleRate);
      return QUOR_OK;
    }
    case WAVE_FORMAT_TAG_AC3: {
      if (!d) return QUOR_ERR_GENERAL;
      const uint32_t at = FindAc3Sync(d, n);
      MkvAc3Sync s;
      // The parser reads bytes 0 to 6 from the sync, hence the seven.
      if (at + 7 > n || MkvParseAc3Sync(d + at, &s) != QUOR_OK) return QUOR_ERR_GENERAL;
      const uint32_t frame = s.frameWords * 2;
      if (frame == 0 || frame > n - at) return QUOR_ERR_GENERAL;
      *offset = at;
      *size = frame;
      // One syncframe carries 1536 samples whatever its bit rate.
      *duration = static_cast<int64_t>(uint64_t{1536} * 10000000u / s.sampleRate);
      return QUOR_OK;
    }
    case WAVE_FORMAT_TAG_AAC:
      // No header is searched for in AAC: the whole block counts as one frame, and its duration is
      // taken from the block.
      if (!d || n == 0) return QUOR_ERR_GENERAL;
      *offset = 0;
      *size = n;
      *duration = block->duration;
      return QUOR_OK;
    default:
      return QUOR_ERR_MKV_LACE_FORMAT;
  }
}

// Gives the byte width of a size or size difference as an EBML integer. A value that cannot be
// encoded counts as 65536 bytes, which weighs the comparison in MkvLaceFlush against EBML lacing.
uint32_t EbmlWidthOrLarge(bool isSigned, int64_t v) {
  EbmlValue e;
  const QuorError r =
      isSigned ? EbmlEncodeSignedVint(v, &e, 0) : EbmlEncodeVint(static_cast<uint64_t>(v), &e, 0);
  return r == QUOR_OK ? e.width : 0x10000u;
}

}  // namespace

QuorError MkvFindMpegAudioSync(const uint8_t* data, uint32_t size, uint32_t* offset) {
  if (!data || !offset) return QUOR_ERR_GENERAL;
  for (uint32_t i = 0; i + 1 < size; ++i) {
    // The sync is eleven set bits: FF FB matches, FF 1F does not. Nothing else is tested, so the
    // first match may still turn out to have an unusable header.
    if (data[i] == 0xFF && (data[i + 1] & 0xE0) == 0xE0) {
      *offset = i;
      return QUOR_OK;
    }
  }
  return QUOR_ERR_GENERAL;
}

// Splits the four header bytes into fields and looks up the rates. FF FB 90 00 gives version 3,
// layer 3, bit rate index 9 and sample rate index 0, that is 128 kbit/s at 44100 Hz. Reserved
// values still return QUOR_OK; they show up as a layer, bit rate or sample rate of 0, for which
// MkvMpegAudioFrameSize returns 0.
QuorError MkvParseMpegAudioHeader(const uint8_t* b, MkvMpegAudioHeader* h) {
  if (!b || !h || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return QUOR_ERR_GENERAL;
  // The two layer bits count downwards: 3 is layer I, 1 is layer III, and 0 is reserved.
  static const uint32_t kLayer[4] = {0, 3, 2, 1};
  h->version = (b[1] >> 3) & 3;
  h->layer = kLayer[(b[1] >> 1) & 3];
  h->protection = b[1] & 1;
  h->bitrateIndex = b[2] >> 4;
  h->sampleRateIndex = (b[2] >> 2) & 3;
  h->padding = (b[2] >> 1) & 1;
  h->privateBit = b[2] & 1;
  h->channelMode = b[3] >> 6;
  h->modeExtension = (b[3] >> 4) & 3;
  h->copyright = (b[3] >> 3) & 1;
  h->original = (b[3] >> 2) & 1;
  h->emphasis = b[3] & 3;
  h->bitrate = 0;
  if (h->layer != 0 && h->version != 1) {
    const int row = h->version == 3 ? static_cast<int>(h->layer) - 1 : (h->layer == 1 ? 3 : 4);
    h->bitrate = kMpegBitrates[row][h->bitrateIndex];
  } else if (h->bitrateIndex == 15) {
    h->bitrate = -1;
  }
  h->sampleRate = kMpegRates[h->version * 4 + h->sampleRateIndex];
  return QUOR_OK;
}

// Computes coefficient * bit rate / sample rate plus padding, in slots, and returns bytes. Layer
// III of MPEG-1 at 128 kbit/s and 44100 Hz gives 144 * 128000 / 44100 = 417.96, so 417 bytes, or
// 418 with the padding bit. When it returns 0, *samplesPerFrame is left untouched.
uint32_t MkvMpegAudioFrameSize(const MkvMpegAudioHeader* h, uint32_t* samplesPerFrame) {
  if (!h || h->layer == 0 || h->bitrate <= 0 || h->sampleRate == 0) return 0;
  const bool mpeg1 = h->version == 3;
  // Each coefficient is the samples per frame divided by 8 bits and by the slot size: 1152 / 8 =
  // 144, 576 / 8 = 72, 384 / 8 / 4 = 12. It must stay in step with kSamples.
  static const float kCoeff[2][3] = {{12.0f, 144.0f, 72.0f}, {12.0f, 144.0f, 144.0f}};
  static const uint32_t kSamples[2][3] = {{384, 1152, 576}, {384, 1152, 1152}};
  const uint32_t slot = h->layer == 1 ? 4 : 1;
  const float coeff = kCoeff[mpeg1 ? 1 : 0][h->layer - 1];
  const float size =
      ((coeff * (static_cast<float>(h->bitrate) * 1000.0f)) / static_cast<float>(h->sampleRate) +
       static_cast<float>(h->padding)) *
      static_cast<float>(slot);
  if (samplesPerFrame) *samplesPerFrame = kSamples[mpeg1 ? 1 : 0][h->layer - 1];
  return static_cast<uint32_t>(size);
}

QuorError MkvParseAc3Sync(const uint8_t* b, MkvAc3Sync* s) {
  if (!b || !s || b[0] != 0x0B || b[1] != 0x77) return QUOR_ERR_GENERAL;
  s->crc1 = (uint32_t{b[2]} << 8) | b[3];
  s->fscod = b[4] >> 6;
  s->frmsizecod = b[4] & 0x3F;
  s->bsid = b[5] >> 3;
  s->bsmod = b[5] & 7;
  s->acmod = b[6] >> 5;
  // A reserved sample rate or frame-size code has no frame size.
  if (s->fscod > 2 || s->frmsizecod > 37 || s->bsid > 10) return QUOR_ERR_GENERAL;
  // The range check above keeps these lookups inside their tables. For example, frmsizecod 28 with
  // fscod 0 gives 384 kbit/s and 768 words, a frame of 1536 bytes.
  s->channels = kAc3Channels[s->acmod];
  s->sampleRate = kAc3Rates[s->fscod];
  s->bitrate = kAc3Bitrates[s->frmsizecod / 2];
  s->frameWords = kAc3FrameWords[s->frmsizecod][s->fscod];
  return QUOR_OK;
}

MkvLace* MkvLaceCreate(uint32_t maxFrames, QuorMemPool* pool) {
  // Zero frames per block would leave no room for the first frame.
  if (maxFrames == 0 || maxFrames > 255) return nullptr;
  MkvLace* lace = new (std::nothrow) MkvLace();
  if (!lace) return nullptr;
  try {
    // Both lists get their full length now, because appending and flushing write by index and do
    // not grow them.
    lace->frameSizes.assign(maxFrames, 0);
    lace->blockFrameSizes.assign(maxFrames, 0);
  } catch (const std::bad_alloc&) {
    delete lace;
    return nullptr;
  }
  lace->maxFrames = maxFrames;
  lace->pool = pool;
  return lace;
}

void MkvLaceDestroy(MkvLace* lace) {
  if (!lace) return;
  ByteFifoFree(lace->fifo);
  delete lace;
}

// Sets the lacing bits of the block flags for the configured mode; both EBML modes share 0x06. An
// unknown mode is kept with flags of 0, and MkvLacePutFrame refuses it later.
void MkvLaceSetMode(MkvLace* lace, uint32_t mode) {
  if (!lace) return;
  static const uint32_t kFlags[5] = {0x00, 0x04, 0x02, 0x06, 0x06};
  lace->mode = mode;
  lace->laceFlags = mode < 5 ? kFlags[mode] : 0;
}

void MkvLaceSetFormatTag(MkvLace* lace, uint16_t formatTag) {
  if (lace) lace->formatTag = formatTag;
}

QuorError MkvLaceSizeFromFirstFrame(MkvLace* lace, const L1Block* block) {
  if (!lace || !block) return QUOR_ERR_INVALID_ARG;
  if (lace->sized) return QUOR_OK;
  uint32_t offset = 0;
  uint32_t size = 0;
  int64_t duration = 0;
  const QuorError r = MeasureFrame(lace, block, &offset, &size, &duration);
  if (r != QUOR_OK) return r;
  // Room for ten full blocks, counting a frame below 1000 bytes as 10000 because later frames may
  // be larger. With 8 frames per block, a first frame of 417 bytes gives 800000 and one of 1536
  // gives 122880. The 64-bit product cannot wrap before it is capped.
  uint64_t capacity = uint64_t{lace->maxFrames} * (size < 1000 ? 10000 : size) * 10;
  if (capacity > 0x7FFFFFFFu) capacity = 0x7FFFFFFFu;
  lace->fifo = ByteFifoCreate(static_cast<uint32_t>(capacity), lace->pool);
  if (!lace->fifo) return QUOR_ERR_NO_MEMORY;
  lace->fifoCapacity = static_cast<uint32_t>(capacity);
  lace->frameDuration = duration;
  // Set last, so a call that failed above can be repeated with the next block.
  lace->sized = 1;
  return QUOR_OK;
}

QuorError MkvLaceAppendFrame(MkvLace* lace, const L1Block* block) {
  if (!lace || !block) return QUOR_ERR_INVALID_ARG;
  if (!lace->sized || lace->pending >= lace->maxFrames) return QUOR_ERR_GENERAL;
  uint32_t offset = 0;
  uint32_t size = 0;
  int64_t duration = 0;
  QuorError r = MeasureFrame(lace, block, &offset, &size, &duration);
  if (r != QUOR_OK) return r;
  if (!lace->startSeeded) {
    // The laced blocks start where the stream's first frame starts.
    lace->startTime = block->time;
    lace->startSeeded = 1;
  }
  // The write comes before the bookkeeping: if it fails, pending and frameSizes still describe the
  // frames waiting in the fifo. Starting at offset drops any bytes ahead of the sync.
  r = ByteFifoWrite(lace->fifo, block->data + offset, size);
  if (r != QUOR_OK) return r;
  lace->frameSize = size;
  lace->frameSizes[lace->pending] = size;
  ++lace->pending;
  return QUOR_OK;
}

QuorError MkvLacePutFrame(MkvLace* lace, const L1Block* block) {
  if (!lace || !block) return QUOR_ERR_INVALID_ARG;
  // With lacing off the block is accepted but nothing is stored, so pending stays 0 and a flush
  // has nothing to deliver.
  if (lace->mode == MKV_LACING_NONE) return QUOR_OK;
  if (lace->mode > MKV_LACING_EBML_ALT) return QUOR_ERR_GENERAL;
  if (lace->pending >= lace->maxFrames) return QUOR_ERR_GENERAL;  // flush first
  const QuorError r = MkvLaceSizeFromFirstFrame(lace, block);
  if (r != QUOR_OK) return r;
  return MkvLaceAppendFrame(lace, block);
}

// A block is made when the lace is full or, with final set, from whatever is waiting. Returning
// QUOR_OK with *ready at 0 means that there is no block yet, so callers must test both.
QuorError MkvLaceFlush(MkvLace* lace, int final, int* ready) {
  if (!lace || !ready) return QUOR_ERR_INVALID_ARG;
  *ready = 0;
  lace->chosen = MKV_LACE_CHOSEN_NONE;
  if (lace->pending < lace->maxFrames && !final) return QUOR_OK;
  if (lace->pending == 0) return QUOR_OK;
  const uint32_t n = lace->pending < lace->maxFrames ? lace->pending : lace->maxFrames;
  bool same = true;
  for (uint32_t i = 1; i < n; ++i) same = same && lace->frameSizes[i] == lace->frameSizes[0];
  // Equal sizes, or a single frame, need no size list, as the frame size follows from the block's
  // length and the frame count.
  if (n < 2 || same) {
    lace->chosen = MKV_LACE_CHOSEN_FIXED;
  } else {
    uint64_t xiph = 0;
    uint64_t ebml = EbmlWidthOrLarge(false, lace->frameSizes[0]);
    // The last frame's size is not coded in either lacing, so the loop stops before it. Sizes 400,
    // 410, 405 cost 2 + 2 = 4 bytes in Xiph form; in EBML form 400 takes 2 bytes and the
    // difference +10 takes 1, so EBML wins with 3. A tie goes to Xiph.
    for (uint32_t i = 0; i + 1 < n; ++i) {
      xiph += lace->frameSizes[i] / 255 + 1;
      if (i > 0) {
        ebml += EbmlWidthOrLarge(true, int64_t{lace->frameSizes[i]} - lace->frameSizes[i - 1]);
      }
    }
    lace->chosen = ebml < xiph ? MKV_LACE_CHOSEN_EBML : MKV_LACE_CHOSEN_XIPH;
  }
  uint64_t total = 0;
  for (uint32_t i = 0; i < n; ++i) total += lace->frameSizes[i];
  // dataSize and the fifo read take 32-bit lengths, so a larger total must not be narrowed.
  if (total > 0xFFFFFFFFu) return QUOR_ERR_OUT_OF_RANGE;
  try {
    // Frames larger than the first one grow the buffer instead of running past it.
    if (lace->blockData.size() < total) lace->blockData.resize(total);
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  }
  if (ByteFifoRead(lace->fifo, lace->blockData.data(), static_cast<uint32_t>(total)) != QUOR_OK) {
    lace->chosen = MKV_LACE_CHOSEN_NONE;
    return QUOR_ERR_GENERAL;
  }
  // The block gets its own copy of the sizes, since new frames may overwrite frameSizes while the
  // block is still being written.
  for (uint32_t i = 0; i < n; ++i) lace->blockFrameSizes[i] = lace->frameSizes[i];
  for (uint32_t i = n; i < lace->pending; ++i) lace->frameSizes[i - n] = lace->frameSizes[i];
  lace->pending -= n;
  lace->frameCount = static_cast<uint16_t>(n);
  // blockData is not shrunk for a smaller block, so dataSize, not the vector's size, tells how
  // many bytes are valid.
  lace->dataSize = static_cast<uint32_t>(total);
  *ready = 1;
  return QUOR_OK;
}

uint32_t MkvLaceXiphHeaderSize(const MkvLace* lace) {
  if (!lace) return 0xFFFFFFFFu;
  uint32_t total = 0;
  // Counts one byte per full 255 plus a closing byte below 255, so a size of 254 takes 1 byte and
  // 255 takes 2. The frame-count byte is not included, and zero or one frame gives 0.
  for (uint32_t i = 0; i + 1 < lace->frameCount; ++i) total += lace->blockFrameSizes[i] / 255 + 1;
  return total;
}

uint32_t MkvLaceEbmlHeaderBound(const MkvLace* lace) {
  if (!lace) return 0xFFFFFFFFu;
  // An upper bound rather than the exact length: an EBML integer takes at most 8 bytes and the
  // last size is not coded, so 3 frames give 16.
  return lace->frameCount > 1 ? 8u * (lace->frameCount - 1u) : 0u;
}
