#include "framework/modules/mp3_read_module.h"

#include <cmath>
#include <cstring>

#include "framework/query_ids.h"
#include "framework/quor_mem.h"

namespace {

const L1ModuleInfo kInfo = {1, 0, 1, 0, 0, 1, ".mp3, mp2", "MPEG Layer 1/2 Layer 2/3 read module."};

constexpr L1ModuleFunctions MakeFunctions() {
  L1ModuleFunctions f{};
  f.InitModule = Mp3Read_InitModule;
  f.GetModuleInfo = Mp3Read_GetModuleInfo;
  f.ProbeContainer = Mp3Read_ProbeContainer;
  f.OpenContainer = Mp3Read_OpenContainer;
  f.CloseContainer = Mp3Read_CloseContainer;
  f.SetTitle = Mp3Read_SetTitle;
  f.GetInfo = Mp3Read_GetInfo;
  f.SetPosition = Mp3Read_SetPosition;
  f.SetTitleActiveStream = Mp3Read_SetTitleActiveStream;
  f.ReadNextBlock = Mp3Read_ReadNextBlock;
  f.ReadNextBlockByStream = Mp3Read_ReadNextBlockByStream;
  return f;
}

constexpr L1ModuleFunctions kFunctions = MakeFunctions();

// ISO/IEC 11172-3 and 13818-3 tables. Bit rates by row and index; index 15 is invalid.
constexpr int16_t kBitRate[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, -1},  // MPEG-1 I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, -1},     // MPEG-1 II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1},      // MPEG-1 III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, -1},     // MPEG-2 I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},          // MPEG-2 II, III
};
// Sample rates by version * 4 + index (version 1 is reserved).
constexpr uint32_t kSampleRate[16] = {11025, 12000, 8000,  0, 0, 0, 0, 0,
                                      22050, 24000, 16000, 0, 44100, 48000, 32000, 0};
constexpr uint8_t kLayerFromBits[4] = {0, 3, 2, 1};

constexpr size_t kSearchBytes = 1024;
constexpr int64_t kNotFoundStep = 1025;
constexpr uint32_t kId3v1Size = 128;

Mp3ReadInstance* AsInstance(L1Handle h) {
  return static_cast<Mp3ReadInstance*>(h);
}

bool SyncAt(const uint8_t* b) {
  return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0;
}

int64_t FrameDuration(const Mp3FrameHeader& h) {
  return static_cast<int64_t>(static_cast<double>(Mp3SamplesPerFrame(h)) / h.sampleRate *
                              10000000.0);
}

// Seconds per frame in 100 ns, unrounded.
double FrameDurationExact(const Mp3FrameHeader& h) {
  return static_cast<double>(Mp3SamplesPerFrame(h)) / h.sampleRate * 10000000.0;
}

// True when a frame whose header parses starts at p of the bytes and the next one does too
// (or lies past the bytes at hand).
bool FrameAt(const uint8_t* bytes, size_t n, size_t p) {
  Mp3FrameHeader h;
  if (p + 4 > n || Mp3ParseFrameHeader(bytes + p, &h) != QUOR_OK) return false;
  const size_t next = p + Mp3FrameSize(h);
  if (next + 4 > n) return true;
  return Mp3ParseFrameHeader(bytes + next, &h) == QUOR_OK;
}

// The frame that starts at or after position p: a tag identifier "ID3" there is stepped over
// (the frame is taken to follow the tag), otherwise the first sync among the next 1025
// positions (p + 1025 when there is none). With `checked` a sync counts only when the frame
// there and the one after it have headers that parse. -1 when nothing could be read.
int64_t FindFrameFrom(QuorFile* file, int64_t p, bool checked) {
  uint8_t buf[kSearchBytes + 2 * MP3_MAX_FRAME_BYTES + 4];
  if (EsSeekTo(file, p) != QUOR_OK) return -1;
  const int64_t got = EsReadUpTo(file, buf, checked ? sizeof buf : kSearchBytes);
  if (got <= 0) return -1;
  const size_t n = static_cast<size_t>(got);
  if (n >= 3 && buf[0] == 'I' && buf[1] == 'D' && buf[2] == '3') {
    if (n < 10) return p + 10;  // a tag cut short: the stream ends with it
    const uint64_t size = ((static_cast<uint64_t>(buf[6]) << 7 | buf[7]) << 7 | buf[8]) << 7 | buf[9];
    return p + 10 + static_cast<int64_t>(size) + ((buf[5] & 0x10) != 0 ? 10 : 0);
  }
  for (size_t i = 0; i <= kSearchBytes && i + 1 < n; ++i) {
    if (!SyncAt(buf + i)) continue;
    if (!checked || FrameAt(buf, n, i)) return p + static_cast<int64_t>(i);
  }
  return p + kNotFoundStep;
}

// True when the layer III frame at the file position is an encoder's Xing, Info or VBRI
// frame, which carries no audio. The file position is kept.
bool IsEncoderInfoFrame(QuorFile* file, int64_t at, uint32_t* size) {
  uint8_t buf[4 + 32 + 8];
  if (EsSeekTo(file, at) != QUOR_OK) return false;
  const int64_t got = EsReadUpTo(file, buf, sizeof buf);
  EsSeekTo(file, at);
  Mp3FrameHeader h;
  if (got < static_cast<int64_t>(sizeof buf) || Mp3ParseFrameHeader(buf, &h) != QUOR_OK ||
      h.layer != 3) {
    return false;
  }
  const bool mono = h.channelMode == 3;
  const size_t sideInfo = h.version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  const uint8_t* tag = buf + 4 + sideInfo;
  const bool xing = std::memcmp(tag, "Xing", 4) == 0 || std::memcmp(tag, "Info", 4) == 0;
  const bool vbri = std::memcmp(buf + 36, "VBRI", 4) == 0;
  *size = Mp3FrameSize(h);
  return xing || vbri;
}

QuorError FindFirstFrame(Mp3ReadInstance* in) {
  if (in->firstOffset != -1) return QUOR_OK;
  int64_t at = FindFrameFrom(in->file, 0, false);
  if (at < 0) return QUOR_ERR_GENERAL;
  uint32_t infoSize = 0;
  if (IsEncoderInfoFrame(in->file, at, &infoSize)) at += infoSize;
  in->firstOffset = at;
  return EsSeekTo(in->file, at);
}

void Rewind(Mp3ReadInstance* in) {
  EsSeekTo(in->file, in->firstOffset);
  in->nextFrame = 0;
  EsClockSet(&in->clock, 0, 0, 0);
}

// True when the 4 bytes just read start an ID3v1 tag that ends the file.
bool Id3v1AtEnd(QuorFile* file, const uint8_t* header) {
  if (header[0] != 'T' || header[1] != 'A' || header[2] != 'G') return false;
  uint8_t rest[kId3v1Size - 4 + 1];
  return EsReadUpTo(file, rest, sizeof rest) == static_cast<int64_t>(kId3v1Size - 4);
}

// Reads the header at the file position (and the CRC of a protected frame).
QuorError ReadHeader(Mp3ReadInstance* in, uint8_t header[4], uint8_t crc[2], Mp3FrameHeader* h) {
  if (EsReadUpTo(in->file, header, 4) != 4) return QUOR_ERR_EOF;
  if (Mp3ParseFrameHeader(header, h) != QUOR_OK) {
    return Id3v1AtEnd(in->file, header) ? QUOR_ERR_EOF : QUOR_ERR_GENERAL;
  }
  if (h->protection == 0 && EsReadUpTo(in->file, crc, 2) != 2) return QUOR_ERR_EOF;
  return QUOR_OK;
}

QuorError ReadFrameBody(Mp3ReadInstance* in, L1Block* block) {
  if (const QuorError e = FindFirstFrame(in)) return e;
  const int64_t start = EsTell(in->file);
  uint8_t header[4];
  uint8_t crc[2] = {0, 0};
  Mp3FrameHeader h;
  if (const QuorError e = ReadHeader(in, header, crc, &h)) return e;
  const uint32_t size = Mp3FrameSize(h);
  const uint32_t lead = h.protection == 0 ? 6 : 4;
  if (block != nullptr) {
    if (const QuorError e = EsCheckBlockRoom(block, size)) {
      // Nothing is taken: the same frame comes again with a larger buffer.
      EsSeekTo(in->file, start);
      return e;
    }
    std::memcpy(block->data, header, 4);
    if (lead == 6) std::memcpy(block->data + 4, crc, 2);
    const int64_t want = size - lead;
    if (EsReadUpTo(in->file, block->data + lead, static_cast<size_t>(want)) != want) {
      return QUOR_ERR_EOF;
    }
    block->size = size;
    block->time = EsClockTime(&in->clock);
    block->duration = FrameDuration(h);
  } else if (QuorFileSeek(in->file, size - lead, 1, nullptr) != QUOR_OK) {
    return QUOR_ERR_EOF;
  }
  EsClockAdvance(&in->clock, Mp3SamplesPerFrame(h), h.sampleRate);
  std::memcpy(in->header, header, 4);
  std::memcpy(in->crc, crc, 2);
  in->fields = h;
  in->haveFields = 1;
  in->samplesPerFrame = Mp3SamplesPerFrame(h);
  in->nextFrame++;
  return QUOR_OK;
}

QuorError ReadFrame(Mp3ReadInstance* in, L1Block* block) {
  const QuorError r = ReadFrameBody(in, block);
  if (r != QUOR_OK && r != QUOR_ERR_BUFFER_SIZE && in->firstOffset >= 0) {
    // A failed read leaves the stream at its start: reading again starts over at time 0.
    Rewind(in);
  }
  return r;
}

QuorError Scan(Mp3ReadInstance* in) {
  if (const QuorError e = FindFirstFrame(in)) return e;
  if (const QuorError e = EsSeekTo(in->file, in->firstOffset)) return e;
  in->nextFrame = 0;
  in->rateMode = MP3_RATE_CONSTANT;
  double average = 0;
  uint32_t count = 0;
  uint32_t previousRate = 0;
  for (;;) {
    uint8_t header[4];
    uint8_t crc[2];
    Mp3FrameHeader h;
    if (ReadHeader(in, header, crc, &h) != QUOR_OK) break;
    const uint32_t size = Mp3FrameSize(h);
    average = (size + count * average) / (count + 1);
    in->fields = h;
    in->haveFields = 1;
    in->samplesPerFrame = Mp3SamplesPerFrame(h);
    if (count > 0 && h.bitRate != previousRate) {
      in->rateMode = MP3_RATE_VARYING;
      break;
    }
    if (QuorFileSeek(in->file, size - (h.protection == 0 ? 6 : 4), 1, nullptr) != QUOR_OK) break;
    ++count;
    previousRate = h.bitRate;
  }
  in->averageFrameSize = average;
  // The first frame's header is the current one again.
  if (const QuorError e = EsSeekTo(in->file, in->firstOffset)) return e;
  uint8_t header[4];
  uint8_t crc[2];
  Mp3FrameHeader h;
  if (ReadHeader(in, header, crc, &h) == QUOR_OK) {
    in->fields = h;
    in->haveFields = 1;
    in->samplesPerFrame = Mp3SamplesPerFrame(h);
  }
  Rewind(in);
  return QUOR_OK;
}

QuorError EnsureScanned(Mp3ReadInstance* in) {
  return in->rateMode == MP3_RATE_UNSCANNED ? Scan(in) : QUOR_OK;
}

void PutU16(uint8_t* p, uint16_t v) {
  std::memcpy(p, &v, sizeof v);
}

void PutU32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, sizeof v);
}

QuorError BuildFormat(Mp3ReadInstance* in, L1AudioFormat* f) {
  if (!in->haveFields || in->averageFrameSize <= 0) return QUOR_ERR_GENERAL;
  const Mp3FrameHeader& h = in->fields;
  const uint32_t samples = Mp3SamplesPerFrame(h);
  in->frameSize = Mp3FrameSize(h);
  std::memset(f, 0, sizeof *f);
  f->recordType = L1_AUDIO_FORMAT_TYPE;
  f->formatTag = h.layer == 3 ? WAVE_FORMAT_TAG_MPEGLAYER3 : WAVE_FORMAT_TAG_MPEG;
  f->channels = h.channelMode == 3 ? 1 : 2;
  f->sampleRate = h.sampleRate;
  f->avgBytesPerSec =
      static_cast<uint32_t>(std::lround(h.sampleRate * (in->averageFrameSize / samples)));
  f->blockAlign = static_cast<uint16_t>(in->rateMode == MP3_RATE_VARYING ? samples : 1);
  uint8_t* x = f->extra;
  if (h.layer == 3) {
    f->extraSize = 12;
    PutU16(x, 1);                                           // id
    PutU32(x + 2, 0);                                       // flags
    PutU16(x + 6, static_cast<uint16_t>(in->frameSize));    // block size
    PutU16(x + 8, 1);                                       // frames per block
    PutU16(x + 10, 0);                                      // codec delay
  } else {
    f->extraSize = 22;
    PutU16(x, h.layer);                                     // head layer
    PutU32(x + 4, h.bitRate * 1000);                        // head bit rate, bit/s
    PutU16(x + 8, h.channelMode);                           // head mode
    PutU16(x + 10, h.modeExtension);                        // head mode extension
    PutU16(x + 12, h.emphasis);                             // head emphasis
    PutU16(x + 14, 0x10);                                   // head flags
    PutU32(x + 16, 0);                                      // PTS low
    PutU16(x + 20, 0);                                      // PTS high
  }
  return QUOR_OK;
}

// The format the scan gives (the scan runs first when it has not).
QuorError ScannedFormat(void* instance, L1AudioFormat* format) {
  auto* in = static_cast<Mp3ReadInstance*>(instance);
  if (const QuorError e = EnsureScanned(in)) return e;
  return BuildFormat(in, format);
}

}  // namespace

extern const L1ModuleDescriptor Mp3ReadModule = {
    {L1_MODULE_MP3_READ, nullptr}, {L1_MODULE_MP3_READ, &kInfo, &kFunctions}, {0, 0, 0}};

QuorError Mp3ParseFrameHeader(const uint8_t* b, Mp3FrameHeader* out) {
  if (!SyncAt(b)) return QUOR_ERR_GENERAL;
  Mp3FrameHeader h{};
  h.version = (b[1] >> 3) & 3;
  h.layer = kLayerFromBits[(b[1] >> 1) & 3];
  h.protection = b[1] & 1;
  h.bitRateIndex = b[2] >> 4;
  h.sampleRateIndex = (b[2] >> 2) & 3;
  h.padding = (b[2] >> 1) & 1;
  h.privateBit = b[2] & 1;
  h.channelMode = b[3] >> 6;
  h.modeExtension = (b[3] >> 4) & 3;
  h.copyright = (b[3] >> 3) & 1;
  h.original = (b[3] >> 2) & 1;
  h.emphasis = b[3] & 3;
  // No frame size follows from these: refuse them rather than read a nonsense length.
  if (h.version == 1 || h.layer == 0 || h.bitRateIndex == 0 || h.bitRateIndex == 15 ||
      h.sampleRateIndex == 3) {
    return QUOR_ERR_GENERAL;
  }
  const int row = h.version == 3 ? h.layer - 1 : (h.layer == 1 ? 3 : 4);
  h.bitRate = static_cast<uint32_t>(kBitRate[row][h.bitRateIndex]);
  h.sampleRate = kSampleRate[h.version * 4 + h.sampleRateIndex];
  *out = h;
  return QUOR_OK;
}

uint32_t Mp3SamplesPerFrame(const Mp3FrameHeader& h) {
  if (h.layer == 1) return 384;
  if (h.layer == 2) return 1152;
  return h.version == 3 ? 1152 : 576;
}

uint32_t Mp3FrameSize(const Mp3FrameHeader& h) {
  const float coefficient = h.layer == 1 ? 12.0f : (h.layer == 3 && h.version != 3 ? 72.0f : 144.0f);
  const float slot = h.layer == 1 ? 4.0f : 1.0f;
  const float size =
      ((coefficient * (static_cast<float>(h.bitRate) * 1000.0f)) / static_cast<float>(h.sampleRate) +
       static_cast<float>(h.padding)) *
      slot;
  return static_cast<uint32_t>(size);
}

QuorError Mp3Read_InitModule(const L2ModuleList*) {
  return QUOR_OK;
}

const L1ModuleInfo* Mp3Read_GetModuleInfo() {
  return &kInfo;
}

QuorError Mp3Read_ProbeContainer(int* score, const char* fileName, QuorMemPool*) {
  static const char* const kExtensions[] = {".mp3", ".mp2"};
  return EsProbeExtension(score, fileName, kExtensions, 2, false);
}

QuorError Mp3Read_OpenContainer(L1Handle* out, const char* fileName, QuorMemPool*) {
  if (out == nullptr || fileName == nullptr) return QUOR_ERR_INVALID_ARG;
  auto* in = static_cast<Mp3ReadInstance*>(QuorMemAllocDefault(sizeof(Mp3ReadInstance)));
  if (in == nullptr) return QUOR_ERR_NO_MEMORY;
  if (QuorFileOpenDefault(fileName, QUOR_FILE_READ, &in->file) != QUOR_OK) {
    QuorMemFreeDefault(in);
    return QUOR_ERR_GENERAL;
  }
  in->firstOffset = -1;
  in->rateMode = MP3_RATE_UNSCANNED;
  *out = in;
  return QUOR_OK;
}

QuorError Mp3Read_CloseContainer(L1Handle handle) {
  Mp3ReadInstance* in = AsInstance(handle);
  if (in == nullptr) return QUOR_ERR_INVALID_ARG;
  const QuorError closed = QuorFileClose(in->file);
  QuorMemFreeDefault(in);
  return closed;
}

QuorError Mp3Read_SetTitle(L1Handle handle, int titleIndex) {
  return EsSetSingleTitle(handle, titleIndex);
}

QuorError Mp3Read_SetTitleActiveStream(L1Handle handle, int blockType, int nStream, int active) {
  Mp3ReadInstance* in = AsInstance(handle);
  if (in == nullptr) return QUOR_ERR_INVALID_ARG;
  return EsSetActiveStream(&in->active, L1_BLOCK_AUDIO, blockType, nStream, active);
}

QuorError Mp3Read_ReadNextBlock(L1Handle handle, int* blockType, int* nStream, L1Block* block) {
  Mp3ReadInstance* in = AsInstance(handle);
  if (in == nullptr || blockType == nullptr || nStream == nullptr || block == nullptr) {
    return QUOR_ERR_INVALID_ARG;
  }
  if (!EsReportStream(in->active != 0, L1_BLOCK_AUDIO, blockType, nStream)) {
    return QUOR_WARN_END_OF_STREAM;
  }
  return ReadFrame(in, block);
}

QuorError Mp3Read_ReadNextBlockByStream(L1Handle handle, int, int, L1Block* block) {
  Mp3ReadInstance* in = AsInstance(handle);
  if (in == nullptr || block == nullptr) return QUOR_ERR_INVALID_ARG;
  return ReadFrame(in, block);
}

QuorError Mp3Read_SetPosition(L1Handle handle, int, int, int64_t* time) {
  Mp3ReadInstance* in = AsInstance(handle);
  if (in == nullptr || time == nullptr) return QUOR_ERR_INVALID_ARG;
  if (const QuorError e = EnsureScanned(in)) return e;
  L1AudioFormat format;
  if (const QuorError e = BuildFormat(in, &format)) return e;
  const Mp3FrameHeader h = in->fields;
  const uint32_t samples = Mp3SamplesPerFrame(h);
  const int64_t target = *time > 0 ? *time : 0;
  uint64_t n = 0;
  if (in->rateMode == MP3_RATE_VARYING) {
    n = static_cast<uint64_t>(target / FrameDurationExact(h));
    if (n < in->nextFrame) Rewind(in);
    // Step over the frames before it; the end of the file stops the walk where it is.
    while (in->nextFrame < n && ReadFrameBody(in, nullptr) == QUOR_OK) {
    }
    n = in->nextFrame;
  } else {
    // Constant bit rate: the frame that holds the time, found by its byte position (padding
    // moves a frame's start by a byte from the average, so the estimate is a few bytes off).
    n = static_cast<uint64_t>(target / FrameDurationExact(h));
    const int64_t estimate =
        in->firstOffset + static_cast<int64_t>(static_cast<double>(n) * in->averageFrameSize + 0.5);
    const int64_t from = estimate - 8 > in->firstOffset ? estimate - 8 : in->firstOffset;
    const int64_t at = FindFrameFrom(in->file, from, true);
    if (at < 0) return QUOR_ERR_GENERAL;
    if (const QuorError e = EsSeekTo(in->file, at)) return e;
  }
  in->nextFrame = static_cast<uint32_t>(n);
  EsClockSet(&in->clock, n, samples, h.sampleRate);
  *time = EsClockTime(&in->clock);
  return QUOR_OK;
}

QuorError Mp3Read_GetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index) {
  Mp3ReadInstance* in = AsInstance(handle);
  if (in == nullptr || value == nullptr) return QUOR_ERR_INVALID_ARG;
  return EsAnswerAudioQuery(qid, value, index, in, ScannedFormat);
}
