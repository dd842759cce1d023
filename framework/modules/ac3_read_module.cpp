#include "framework/modules/ac3_read_module.h"

#include <cstring>

#include "framework/query_ids.h"
#include "framework/quor_mem.h"

namespace {

const L1ModuleInfo kInfo = {1, 0, 1, 0, 0, 1, ".ac3", "AC3 read module."};

constexpr L1ModuleFunctions MakeFunctions() {
  L1ModuleFunctions f{};
  f.InitModule = Ac3Read_InitModule;
  f.GetModuleInfo = Ac3Read_GetModuleInfo;
  f.ProbeContainer = Ac3Read_ProbeContainer;
  f.OpenContainer = Ac3Read_OpenContainer;
  f.CloseContainer = Ac3Read_CloseContainer;
  f.SetTitle = Ac3Read_SetTitle;
  f.GetInfo = Ac3Read_GetInfo;
  f.SetPosition = Ac3Read_SetPosition;
  f.SetTitleActiveStream = Ac3Read_SetTitleActiveStream;
  f.ReadNextBlock = Ac3Read_ReadNextBlock;
  f.ReadNextBlockByStream = Ac3Read_ReadNextBlockByStream;
  return f;
}

constexpr L1ModuleFunctions kFunctions = MakeFunctions();

// A/52 syncinfo tables.
constexpr uint32_t kSampleRate[3] = {48000, 44100, 32000};
constexpr uint16_t kBitRate[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                   192, 224, 256, 320, 384, 448, 512, 576, 640};
// Frame size in words at 44.1 kHz by frmsizecod (at 48 and 32 kHz it is 2 and 3 words per
// kbit/s).
constexpr uint16_t kWords44k[38] = {69,  70,  87,  88,  104, 105, 121, 122, 139,  140,
                                    174, 175, 208, 209, 243, 244, 278, 279, 348,  349,
                                    417, 418, 487, 488, 557, 558, 696, 697, 835,  836,
                                    975, 976, 1114, 1115, 1253, 1254, 1393, 1394};
constexpr uint8_t kFullBandwidth[8] = {2, 1, 2, 3, 3, 4, 4, 5};

// The bytes of one search window for a syncframe (positions 0 .. 1024).
constexpr size_t kSearchBytes = 1024;
constexpr int64_t kNotFoundStep = 1025;

Ac3ReadInstance* AsInstance(L1Handle h) {
  return static_cast<Ac3ReadInstance*>(h);
}

uint32_t FrameBytes(const Ac3SyncInfo& s) {
  return s.frameWords * 2;
}

int64_t FrameDuration(const Ac3SyncInfo& s) {
  return static_cast<int64_t>(AC3_SAMPLES_PER_FRAME) * 10000000 / s.sampleRate;
}

// True when a syncframe whose header parses starts at p of the bytes, and the one after it
// starts with the sync word too (or lies past the bytes at hand).
bool SyncframeAt(const uint8_t* bytes, size_t n, size_t p) {
  if (p + 7 > n) return false;
  Ac3SyncInfo s;
  if (Ac3ParseSyncInfo(bytes + p, &s) != QUOR_OK) return false;
  const size_t next = p + FrameBytes(s);
  if (next + 2 > n) return true;
  return bytes[next] == 0x0B && bytes[next + 1] == 0x77;
}

// Reads a window at position and returns the offset of the first syncframe in it, 1025 past
// the position when there is none; -1 when nothing could be read.
int64_t SearchFrom(QuorFile* file, int64_t position, bool checked) {
  static_assert(kSearchBytes + AC3_MAX_FRAME_BYTES + 2 < 8192, "window");
  uint8_t buf[kSearchBytes + AC3_MAX_FRAME_BYTES + 2];
  if (EsSeekTo(file, position) != QUOR_OK) return -1;
  const int64_t got = EsReadUpTo(file, buf, checked ? sizeof buf : kSearchBytes);
  if (got <= 0) return -1;
  const size_t n = static_cast<size_t>(got);
  for (size_t i = 0; i <= kSearchBytes && i + 1 < n; ++i) {
    if (buf[i] != 0x0B || buf[i + 1] != 0x77) continue;
    if (!checked || SyncframeAt(buf, n, i)) return position + static_cast<int64_t>(i);
  }
  return position + kNotFoundStep;
}

QuorError FindFirstFrame(Ac3ReadInstance* in) {
  if (in->firstOffset != -1) return QUOR_OK;
  const int64_t at = SearchFrom(in->file, 0, false);
  if (at < 0) return QUOR_ERR_GENERAL;
  in->firstOffset = at;
  return EsSeekTo(in->file, at);
}

// Reads the syncframe at the file position into the block, or steps over it without a block.
QuorError ReadFrame(Ac3ReadInstance* in, L1Block* block) {
  if (const QuorError e = FindFirstFrame(in)) return e;
  const int64_t start = EsTell(in->file);
  uint8_t header[7];
  if (EsReadUpTo(in->file, header, sizeof header) != static_cast<int64_t>(sizeof header)) {
    return QUOR_ERR_EOF;
  }
  Ac3SyncInfo s;
  if (Ac3ParseSyncInfo(header, &s) != QUOR_OK) return QUOR_ERR_GENERAL;
  const uint32_t bytes = FrameBytes(s);
  if (block != nullptr) {
    if (const QuorError e = EsCheckBlockRoom(block, bytes)) {
      // Nothing is taken: the same frame comes again with a larger buffer.
      EsSeekTo(in->file, start);
      return e;
    }
    std::memcpy(block->data, header, sizeof header);
    const int64_t want = bytes - sizeof header;
    if (EsReadUpTo(in->file, block->data + sizeof header, static_cast<size_t>(want)) != want) {
      return QUOR_ERR_EOF;
    }
    block->size = bytes;
    block->time = EsClockTime(&in->clock);
    block->duration = FrameDuration(s);
  } else if (QuorFileSeek(in->file, bytes - sizeof header, 1, nullptr) != QUOR_OK) {
    return QUOR_ERR_EOF;
  }
  EsClockAdvance(&in->clock, AC3_SAMPLES_PER_FRAME, s.sampleRate);
  std::memcpy(in->header, header, sizeof header);
  in->sync = s;
  in->haveSync = 1;
  in->nextFrame++;
  return QUOR_OK;
}

void Rewind(Ac3ReadInstance* in) {
  EsSeekTo(in->file, in->firstOffset);
  in->nextFrame = 0;
  EsClockSet(&in->clock, 0, AC3_SAMPLES_PER_FRAME, in->haveSync ? in->sync.sampleRate : 0);
}

// Counts frames and bytes to tell constant from varying bit rate; ends at time 0.
QuorError Scan(Ac3ReadInstance* in) {
  if (const QuorError e = FindFirstFrame(in)) return e;
  if (const QuorError e = EsSeekTo(in->file, in->firstOffset)) return e;
  in->sizeMode = AC3_SIZE_CONSTANT;
  in->scannedFrames = 0;
  in->scannedBytes = 0;
  uint32_t previousRate = 0;
  for (;;) {
    uint8_t header[7];
    if (EsReadUpTo(in->file, header, sizeof header) != static_cast<int64_t>(sizeof header)) break;
    Ac3SyncInfo s;
    if (Ac3ParseSyncInfo(header, &s) != QUOR_OK) break;
    in->sync = s;
    in->haveSync = 1;
    if (in->scannedFrames > 0 && s.bitRate != previousRate) {
      in->sizeMode = AC3_SIZE_VARYING;
      break;
    }
    if (QuorFileSeek(in->file, FrameBytes(s) - sizeof header, 1, nullptr) != QUOR_OK) break;
    previousRate = s.bitRate;
    in->scannedFrames++;
    in->scannedBytes += FrameBytes(s);
  }
  Rewind(in);
  return QUOR_OK;
}

QuorError EnsureScanned(Ac3ReadInstance* in) {
  return in->sizeMode == AC3_SIZE_UNSCANNED ? Scan(in) : QUOR_OK;
}

QuorError BuildFormat(const Ac3ReadInstance* in, L1AudioFormat* f) {
  // Without a counted frame there is no rate to answer.
  if (!in->haveSync || in->scannedFrames == 0) return QUOR_ERR_GENERAL;
  // The header of the last frame read or scanned (only headers that parse are kept).
  const Ac3SyncInfo& s = in->sync;
  std::memset(f, 0, sizeof *f);
  f->recordType = L1_AUDIO_FORMAT_TYPE;
  f->formatTag = WAVE_FORMAT_TAG_AC3;
  f->channels = static_cast<uint16_t>(s.fullBandwidthChannels + s.lfeon);
  f->sampleRate = s.sampleRate;
  f->avgBytesPerSec = static_cast<uint32_t>(
      static_cast<uint64_t>(s.sampleRate) * in->scannedBytes /
      (static_cast<uint64_t>(in->scannedFrames) * AC3_SAMPLES_PER_FRAME));
  f->blockAlign = AC3_SAMPLES_PER_FRAME;
  return QUOR_OK;
}

// The format the scan gives (the scan runs first when it has not).
QuorError ScannedFormat(void* instance, L1AudioFormat* format) {
  auto* in = static_cast<Ac3ReadInstance*>(instance);
  if (const QuorError e = EnsureScanned(in)) return e;
  return BuildFormat(in, format);
}

}  // namespace

extern const L1ModuleDescriptor Ac3ReadModule = {
    {L1_MODULE_AC3_READ, nullptr}, {L1_MODULE_AC3_READ, &kInfo, &kFunctions}, {0, 0, 0}};

QuorError Ac3ParseSyncInfo(const uint8_t* b, Ac3SyncInfo* out) {
  if (b[0] != 0x0B || b[1] != 0x77) return QUOR_ERR_GENERAL;
  Ac3SyncInfo s{};
  s.crc1 = static_cast<uint16_t>(b[2] << 8 | b[3]);
  s.fscod = b[4] >> 6;
  s.frmsizecod = b[4] & 0x3F;
  // fscod 3 is reserved: no rate and no column of the frame-size table.
  if (s.fscod == 3 || s.frmsizecod > 37) return QUOR_ERR_GENERAL;
  s.bitRate = kBitRate[s.frmsizecod >> 1];
  s.sampleRate = kSampleRate[s.fscod];
  s.frameWords = s.fscod == 0   ? 2 * s.bitRate
                 : s.fscod == 2 ? 3 * s.bitRate
                                : kWords44k[s.frmsizecod];
  s.bsid = b[5] >> 3;
  s.bsmod = b[5] & 7;
  s.acmod = b[6] >> 5;
  s.fullBandwidthChannels = kFullBandwidth[s.acmod];
  uint32_t bit = 51;
  if ((s.acmod & 1) != 0 && s.acmod != 1) bit += 2;  // centre mix level
  if (s.acmod >= 4) bit += 2;                        // surround mix level
  if (s.acmod == 2) bit += 2;                        // Dolby surround mode
  s.lfeon = (b[bit >> 3] >> (7 - (bit & 7))) & 1;
  *out = s;
  return QUOR_OK;
}

QuorError Ac3Read_InitModule(const L2ModuleList*) {
  return QUOR_OK;
}

const L1ModuleInfo* Ac3Read_GetModuleInfo() {
  return &kInfo;
}

QuorError Ac3Read_ProbeContainer(int* score, const char* fileName, QuorMemPool*) {
  static const char* const kExtensions[] = {".ac3"};
  return EsProbeExtension(score, fileName, kExtensions, 1, false);
}

QuorError Ac3Read_OpenContainer(L1Handle* out, const char* fileName, QuorMemPool* memCtx) {
  if (out == nullptr || fileName == nullptr) return QUOR_ERR_INVALID_ARG;
  auto* in = static_cast<Ac3ReadInstance*>(QuorMemAlloc(sizeof(Ac3ReadInstance), memCtx));
  if (in == nullptr) return QUOR_ERR_NO_MEMORY;
  in->memCtx = memCtx;
  if (QuorFileOpen(fileName, QUOR_FILE_READ, &in->file, memCtx) != QUOR_OK) {
    QuorMemFree(in, memCtx);
    return QUOR_ERR_OPEN;
  }
  in->firstOffset = -1;
  in->sizeMode = AC3_SIZE_UNSCANNED;
  *out = in;
  return QUOR_OK;
}

QuorError Ac3Read_CloseContainer(L1Handle handle) {
  Ac3ReadInstance* in = AsInstance(handle);
  if (in == nullptr) return QUOR_ERR_INVALID_ARG;
  const QuorError closed = QuorFileClose(in->file);
  if (closed != QUOR_OK) return closed;  // the instance is kept
  QuorMemFree(in, in->memCtx);
  return QUOR_OK;
}

QuorError Ac3Read_SetTitle(L1Handle handle, int titleIndex) {
  return EsSetSingleTitle(handle, titleIndex);
}

QuorError Ac3Read_SetTitleActiveStream(L1Handle handle, int blockType, int nStream, int active) {
  Ac3ReadInstance* in = AsInstance(handle);
  if (in == nullptr) return QUOR_ERR_INVALID_ARG;
  return EsSetActiveStream(&in->active, L1_BLOCK_AUDIO, blockType, nStream, active);
}

QuorError Ac3Read_ReadNextBlock(L1Handle handle, int* blockType, int* nStream, L1Block* block) {
  Ac3ReadInstance* in = AsInstance(handle);
  if (in == nullptr || blockType == nullptr || nStream == nullptr || block == nullptr) {
    return QUOR_ERR_INVALID_ARG;
  }
  if (!EsReportStream(in->active != 0, L1_BLOCK_AUDIO, blockType, nStream)) {
    return QUOR_WARN_END_OF_STREAM;
  }
  return ReadFrame(in, block);
}

QuorError Ac3Read_ReadNextBlockByStream(L1Handle handle, int blockType, int nStream,
                                        L1Block* block) {
  Ac3ReadInstance* in = AsInstance(handle);
  if (in == nullptr || block == nullptr) return QUOR_ERR_INVALID_ARG;
  if (blockType != L1_BLOCK_AUDIO || nStream != 0) return QUOR_ERR_GENERAL;
  return ReadFrame(in, block);
}

QuorError Ac3Read_SetPosition(L1Handle handle, int, int, int64_t* time) {
  Ac3ReadInstance* in = AsInstance(handle);
  if (in == nullptr || time == nullptr) return QUOR_ERR_INVALID_ARG;
  if (const QuorError e = EnsureScanned(in)) return e;
  L1AudioFormat format;
  if (const QuorError e = BuildFormat(in, &format)) return e;
  const Ac3SyncInfo s = in->sync;
  const int64_t target = *time > 0 ? *time : 0;
  uint64_t n = 0;
  // Frames of 1536 samples: the frame that holds the time.
  const double exact = AC3_SAMPLES_PER_FRAME * 10000000.0 / s.sampleRate;
  if (in->sizeMode == AC3_SIZE_VARYING) {
    n = static_cast<uint64_t>(static_cast<double>(target) / exact);
    if (n < in->nextFrame) Rewind(in);
    // Step over the frames before it; the end of the file stops the walk where it is.
    while (in->nextFrame < n && ReadFrame(in, nullptr) == QUOR_OK) {
    }
    n = in->nextFrame;
  } else {
    // Constant bit rate: the frame that holds the time, found by its byte position (frames of
    // one rate differ by at most a word in size, so the estimate is a few bytes off at most).
    n = static_cast<uint64_t>(static_cast<double>(target) / exact);
    const double average = static_cast<double>(in->scannedBytes) / in->scannedFrames;
    const int64_t estimate = in->firstOffset + static_cast<int64_t>(n * average + 0.5);
    const int64_t from = estimate - 8 > in->firstOffset ? estimate - 8 : in->firstOffset;
    const int64_t at = SearchFrom(in->file, from, true);
    if (at < 0) return QUOR_ERR_GENERAL;
    if (const QuorError e = EsSeekTo(in->file, at)) return e;
  }
  in->nextFrame = static_cast<uint32_t>(n);
  EsClockSet(&in->clock, n, AC3_SAMPLES_PER_FRAME, s.sampleRate);
  *time = EsClockTime(&in->clock);
  return QUOR_OK;
}

QuorError Ac3Read_GetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index) {
  Ac3ReadInstance* in = AsInstance(handle);
  if (in == nullptr || value == nullptr) return QUOR_ERR_INVALID_ARG;
  return EsAnswerAudioQuery(qid, value, index, in, ScannedFormat);
}
