// The layer-1 module interface: the operation table every container module fills, the
// descriptive and registration records around it, and the records that travel through it
// (blocks, query values, stream descriptions, interleave parameters).
//
// 64-bit layout: every record keeps its field order; pointers and pointer-carrying words are
// 8 bytes with natural alignment. Records without pointers keep their 32-bit sizes. The sizes
// and offsets are pinned below.
#ifndef FRAMEWORK_L1_MODULE_H
#define FRAMEWORK_L1_MODULE_H

#include <cstddef>
#include <cstdint>

#include "framework/quor_error.h"
#include "vekmux/vek_bufstream.h"

struct QuorMemPool;

// A module's own container instance, opaque to layer 2.
typedef void* L1Handle;

// ------------------------------------------------------------------------------- module ids

enum L1ModuleId : uint32_t {
  L1_MODULE_MP3_READ = 3,
  L1_MODULE_MP3_WRITE = 4,
  L1_MODULE_AC3_READ = 5,
  L1_MODULE_AC3_WRITE = 6,
  L1_MODULE_AVI1_WRITE = 8,
  L1_MODULE_AVI_READ = 10,
  L1_MODULE_AVI2_WRITE = 11,
  L1_MODULE_MKV_READ = 12,
  L1_MODULE_MKV_WRITE = 13,
  L1_MODULE_SRT_READ = 14,
  L1_MODULE_AVC_READ = 15,
  L1_MODULE_LOGGING = 16,
};

// Registration accepts ids 1..49; container handles carry ids 1..16.
constexpr uint32_t L1_MODULE_ID_REGISTRY_MAX = 49;
constexpr uint32_t L1_MODULE_ID_HANDLE_MAX = 16;

// ------------------------------------------------------------------------------ block types

enum L1BlockType : int32_t {
  L1_BLOCK_NONE = 0,
  L1_BLOCK_AUDIO = 1,
  L1_BLOCK_VIDEO = 2,
  L1_BLOCK_SUBTITLE = 3,
  L1_BLOCK_MENU = 4,       // streams layer 2 adds to the module only when the title starts
  L1_BLOCK_SIDE_DATA = 5,  // video side-data chunk; readers treat it like video
};

// L1Block.flags: key frame (the AVI index flag).
constexpr uint32_t L1_BLOCK_FLAG_KEYFRAME = 0x10;
// L1Block.flags, video written in decode order: every picture before this block is shown
// before every picture from it on, so a file that ends before it decodes to a start of the
// stream. A hint to writers that must stop early; no index flag (writers keep it out).
constexpr uint32_t L1_BLOCK_FLAG_CUT_BEFORE = 0x80000000u;
// L1Block.extraKind: side data present.
constexpr uint32_t L1_BLOCK_EXTRA_SIDE_DATA = 2;

// ------------------------------------------------------------------------- FourCC constants

// A FourCC is the u32 whose four bytes in memory are the four characters.
constexpr uint32_t VekFourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

constexpr uint32_t FOURCC_HEVC = 0x43564548u;  // "HEVC"
constexpr uint32_t FOURCC_AVC1 = 0x31435641u;  // "AVC1"
constexpr uint32_t FOURCC_H264 = 0x34363248u;  // "H264"
constexpr uint32_t FOURCC_KW50 = 0x3035574Bu;  // "KW50": MPEG-4 part 2 visual
constexpr uint32_t FOURCC_MPG1 = 0x3147504Du;  // "MPG1": MPEG-1 video
constexpr uint32_t FOURCC_MPG2 = 0x3247504Du;  // "MPG2": MPEG-2 video

// ---------------------------------------------------------------------------------- records

// A buffer a reader may ask the caller to enlarge: a block's data, size and bufferSize, or its
// sideData, sideSize and sideBufferSize.
struct L1BlockBuffer {
  uint8_t* data;
  uint32_t size;
  uint32_t capacity;
};
// The caller's grow callback: makes `buffer` hold at least `needed` bytes (keeping its bytes)
// and updates it; 0 on success, else a failure the reader returns.
typedef int32_t (*L1BlockGrowFn)(L1BlockBuffer* buffer, uint32_t needed, void* context);
// The caller's side-data hook: the number of bytes to keep free in front of the payload of a
// block whose side data (and that buffer's capacity) it is shown.
typedef uint32_t (*L1BlockSideDataHook)(const uint8_t* sideData, uint32_t sideBufferSize);

// One block of one stream. Block type and stream number travel as operation arguments.
struct L1Block {
  uint8_t* data;            // payload
  uint32_t size;            // payload bytes
  uint32_t bufferSize;      // bytes available at data (readers fill up to it)
  uint32_t flags;           // L1_BLOCK_FLAG_KEYFRAME; other bits as the container's index flags
  int64_t time;             // start time in 100 ns
  int64_t duration;         // duration in 100 ns
  uint32_t extraKind;       // L1_BLOCK_EXTRA_SIDE_DATA when side data is present
  uint8_t* sideData;        // side data
  uint32_t sideSize;        // side data bytes
  uint32_t sideBufferSize;  // bytes available at sideData
  // What a reader may use beyond the fields above; all zero when the caller wants none of it.
  uint32_t appendOffset;             // bytes already in the data buffer in front of the next frame
  L1BlockGrowFn grow;                // optional: enlarges the data or side-data buffer
  L1BlockSideDataHook sideDataHook;  // optional: asks for free bytes in front of the payload
  uint32_t dataPrefix;               // bytes kept free at the start of data (the hook's answer)
  uint32_t reserved;
  void* callbackContext;  // handed to grow
};

// Calls the block's grow callback for its data (sideData false) or side-data buffer; 0 when
// the buffer now holds `needed` bytes, the callback's failure, or QUOR_ERR_BUFFER_SIZE when
// the callback left it smaller.
inline QuorError L1BlockGrow(L1Block* block, bool sideData, uint32_t needed) {
  L1BlockBuffer b = sideData ? L1BlockBuffer{block->sideData, block->sideSize, block->sideBufferSize}
                             : L1BlockBuffer{block->data, block->size, block->bufferSize};
  if (QuorError rc = block->grow(&b, needed, block->callbackContext)) return rc;
  if (sideData) {
    block->sideData = b.data;
    block->sideBufferSize = b.capacity;
  } else {
    block->data = b.data;
    block->bufferSize = b.capacity;
  }
  return b.data && b.capacity >= needed ? QUOR_OK : QUOR_ERR_BUFFER_SIZE;
}

// The value record of GetInfo and SetInfo. The value word holds a pointer to the caller's
// record, text or buffer, or the number itself.
struct L1QueryValue {
  uint32_t valueType;  // the type nibble of the query id; 0x0b for a record
  uint32_t size;       // bytes of the caller's buffer
  union {
    void* ptr;
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    int32_t i32;
    uint64_t u64;
    int64_t i64;
  } value;
};

// Video stream description (VEK_QID_VID_STREAM_FORMAT; AddStream for block type 2).
struct L1VideoFormat {
  uint8_t recordType;  // 0x01
  uint32_t rate;       // rate / scale frames per second
  uint32_t scale;
  uint32_t width;
  uint32_t height;
  uint16_t bitsPerPixel;
  uint16_t zero;
  uint32_t handlerFourCC;
  uint32_t compressionFourCC;
  uint32_t imageSize;
  uint32_t interlaced;  // 1 when the video may be interlaced
  uint32_t displayWidth;
  uint32_t displayHeight;
  uint32_t reserved[2];
};

constexpr uint8_t L1_VIDEO_FORMAT_TYPE = 0x01;
constexpr uint32_t L1_AUDIO_FORMAT_EXTRA_MAX = 264;

// Audio stream description (VEK_QID_AUD_STREAM_FORMAT; AddStream for block type 1).
struct L1AudioFormat {
  uint16_t recordType;  // 0x11
  uint16_t formatTag;   // 0x2000 AC-3, 0x2001 DTS, 0x50 and 0x55 MPEG audio, 0xFF AAC
  uint16_t channels;
  uint32_t sampleRate;
  uint32_t avgBytesPerSec;
  uint16_t blockAlign;  // samples per frame for the compressed formats
  uint16_t bitsPerSample;
  uint16_t zero;
  uint16_t extraSize;
  uint8_t extra[L1_AUDIO_FORMAT_EXTRA_MAX];
};

constexpr uint16_t L1_AUDIO_FORMAT_TYPE = 0x11;
constexpr uint16_t WAVE_FORMAT_TAG_MPEG = 0x50;
constexpr uint16_t WAVE_FORMAT_TAG_MPEGLAYER3 = 0x55;
constexpr uint16_t WAVE_FORMAT_TAG_AAC = 0xFF;
constexpr uint16_t WAVE_FORMAT_TAG_AC3 = 0x2000;
constexpr uint16_t WAVE_FORMAT_TAG_DTS = 0x2001;

// Subtitle stream description (VEK_QID_SUB_STREAM_FORMAT; AddStream for block type 3).
struct L1SubtitleFormat {
  uint8_t recordType;  // 0x21 (the SRT reader leaves 0)
  uint32_t rate;
  uint32_t scale;
  uint32_t width;
  uint32_t height;
  uint16_t bitsPerPixel;
  uint16_t zero;
  uint32_t handlerFourCC;
  uint32_t compressionFourCC;  // "UTF8", "SSA", "ASS", ...
  uint32_t imageSize;
  uint32_t reserved[2];
};

constexpr uint8_t L1_SUBTITLE_FORMAT_TYPE = 0x21;

// Value of VEK_QID_SET_{VID,AUD,SUB}_STREAMNAME_PROP (524 bytes). Each field is zero-padded; a
// code of 4 or more characters fills its field without a terminator.
struct L1StreamNameProp {
  char language[4];
  char second_code[4];
  char third_code[4];
  char name[512];
};
static_assert(sizeof(L1StreamNameProp) == 524, "L1StreamNameProp");
static_assert(offsetof(L1StreamNameProp, second_code) == 4 &&
                  offsetof(L1StreamNameProp, third_code) == 8 &&
                  offsetof(L1StreamNameProp, name) == 12,
              "L1StreamNameProp offsets");

// Value of VEK_QID_SET_ATTACHMENT. The texts are zero-padded and need no terminator when they
// fill their field. Times in 100 ns; a start and end time both 0 mean none.
struct L1AttachmentInfo {
  uint64_t uid;  // used only when uid_given is 1; the container makes one otherwise
  char file_name[256];
  char mime_type[256];
  char description[1000];
  uint32_t size;  // bytes at data
  uint32_t words[2];  // not read by the containers
  uint8_t* data;
  int64_t start_time;
  int64_t end_time;
  uint32_t uid_given;
};
static_assert(offsetof(L1AttachmentInfo, file_name) == 8 &&
                  offsetof(L1AttachmentInfo, mime_type) == 264 &&
                  offsetof(L1AttachmentInfo, description) == 520 &&
                  offsetof(L1AttachmentInfo, size) == 1520 &&
                  offsetof(L1AttachmentInfo, data) == 1536 &&
                  offsetof(L1AttachmentInfo, start_time) == 1544 &&
                  offsetof(L1AttachmentInfo, end_time) == 1552 &&
                  offsetof(L1AttachmentInfo, uid_given) == 1560 && sizeof(L1AttachmentInfo) == 1568,
              "L1AttachmentInfo");

// Value of VEK_QID_CHAPTERS_CHAPTER_NAME: three texts, each null when absent.
struct L1ChapterName {
  const char* language;
  const char* country;
  const char* string;
};
static_assert(sizeof(L1ChapterName) == 24, "L1ChapterName");

// A container answers VEK_QID_SET_ATTACHMENT with the attachment's 64-bit identifier in the
// extra record's value word, at this offset of the record.
constexpr size_t VEK_ATTACHMENT_UID_OFFSET = offsetof(L1QueryValue, value);
static_assert(VEK_ATTACHMENT_UID_OFFSET == 8, "VEK_ATTACHMENT_UID_OFFSET");

// Interleave parameters a write module answers to VEK_QID_INTERLEAVE_{VID,AUD,SUB}_INFO.
struct L1InterleaveInfo {
  int64_t startDelay;       // 100 ns
  uint32_t separateBlocks;  // 1: every block stays its own queue entry
  uint32_t interleaveClass;
};
// The AVI writers' name for the same record.
using L1InterleaveRecord = L1InterleaveInfo;

// The 40-byte Windows bitmap info header (little-endian, as the host is).
struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};

// ---------------------------------------------------------------------- module table records

struct L1ModuleInfo;
struct L1ModuleFunctions;

// A module's registry entry.
struct L1ModuleEntry {
  uint32_t moduleId;
  const L1ModuleInfo* info;
  const L1ModuleFunctions* functions;
};

// A module's static state block (or extension record).
struct L1ModuleData {
  uint32_t moduleId;
  void* moduleData;
};

// The registration list handed to InitModule.
struct L2ModuleList {
  uint32_t flags;  // L2_MODULE_LIST_BUILTIN for the built-in lists
  L1ModuleEntry** entries;
  L1ModuleData** data;  // may be null
  int32_t count;
  uint32_t reserved;
};

constexpr uint32_t L2_MODULE_LIST_BUILTIN = 0x1;

// The static descriptive record GetModuleInfo returns.
struct L1ModuleInfo {
  uint32_t readsContainers;
  uint32_t writesContainers;
  uint32_t reads;  // equal to readsContainers in every module
  uint32_t writesMenus;
  uint32_t readsTitlesAndMenus;
  uint32_t elementaryStream;
  const char* extensions;  // ".ac3"; "logging" marks the logging module
  const char* name;        // "AC3 read module."
};

// The operation table: 40 entries; a null entry means the operation is not offered. Every
// operation returns a QuorError unless noted. No exception may leave an entry.
struct L1ModuleFunctions {
  QuorError (*InitModule)(const L2ModuleList* list);
  const L1ModuleInfo* (*GetModuleInfo)();
  QuorError (*ProbeContainer)(int* score, const char* fileName, QuorMemPool* memCtx);
  QuorError (*OpenContainer)(L1Handle* out, const char* fileName, QuorMemPool* memCtx);
  QuorError (*CreateContainer)(L1Handle* out, const char* fileName, QuorMemPool* memCtx);
  QuorError (*OpenContainerEx)(L1Handle* out, const char* fileName, QuorMemPool* memCtx,
                               uintptr_t source, uintptr_t extra);
  QuorError (*CreateContainerOnStream)(L1Handle* out, bufstream_tt* stream, QuorMemPool* memCtx);
  QuorError (*OpenContainerForWrite)(L1Handle* out, const char* fileName, QuorMemPool* memCtx);
  QuorError (*CloseContainer)(L1Handle handle);
  QuorError (*SetTitle)(L1Handle handle, int titleIndex);
  QuorError (*SetMenu)(L1Handle handle, int menuIndex);
  QuorError (*GetInfo)(L1Handle handle, uint32_t qid, L1QueryValue* value, int index);
  QuorError (*SetPosition)(L1Handle handle, int blockType, int nStream, int64_t* time);
  QuorError (*SetTitleActiveStream)(L1Handle handle, int blockType, int nStream, int active);
  QuorError (*ReadNextBlock)(L1Handle handle, int* blockType, int* nStream, L1Block* block);
  QuorError (*ReadNextBlockByStream)(L1Handle handle, int blockType, int nStream, L1Block* block);
  QuorError (*WriteNextBlock)(L1Handle handle, int blockType, int nStream, L1Block* block);
  QuorError (*AddStream)(L1Handle handle, int blockType, void* format, int* nStreamOfType);
  // extra is passed through from the caller unchanged; it may carry a record pointer.
  QuorError (*SetInfo)(L1Handle handle, uint32_t qid, L1QueryValue* value, int index,
                       uintptr_t extra);
  QuorError (*AddTitle)(L1Handle handle, int* titleId);
  QuorError (*AddMenu)(L1Handle handle, uint32_t size, const void* menuData);
  QuorError (*AddMenuMedia)(L1Handle handle);
  QuorError (*SetMenuMedia)(L1Handle handle, int index);
  QuorError (*SetMenuPosition)(L1Handle handle, int blockType, int nStream, int64_t* time);
  QuorError (*SetMenuActiveStream)(L1Handle handle, int blockType, int nStream, int active);
  QuorError (*ReadNextMenuBlock)(L1Handle handle, int* blockType, int* nStream, L1Block* block);
  QuorError (*ReadNextMenuBlockByStream)(L1Handle handle, int blockType, int nStream,
                                         L1Block* block);
  QuorError (*WriteNextMenuBlock)(L1Handle handle, int blockType, int nStream, L1Block* block);
  QuorError (*AddMenuStream)(L1Handle handle, int blockType, void* format, int* nStreamOfType);
  void (*reserved1[3])();
  QuorError (*FinishTitle)(L1Handle handle);
  QuorError (*FinishMenuMedia)(L1Handle handle);
  QuorError (*FinishMenu)(L1Handle handle);
  void (*reserved2[5])();
};

constexpr int L1_MODULE_FUNCTION_SLOTS = 40;

// The static record placed before a module's function table.
struct L1ModuleDescriptor {
  L1ModuleData data;
  L1ModuleEntry entry;
  uintptr_t zero[3];
};

// ------------------------------------------------------------------------------ layout pins

static_assert(sizeof(void*) == 8, "the pinned layouts are those of a 64-bit build");

static_assert(sizeof(L1Block) == 104, "L1Block");
static_assert(offsetof(L1Block, appendOffset) == 64 && offsetof(L1Block, grow) == 72 &&
                  offsetof(L1Block, sideDataHook) == 80 && offsetof(L1Block, dataPrefix) == 88 &&
                  offsetof(L1Block, reserved) == 92 && offsetof(L1Block, callbackContext) == 96,
              "L1Block reader fields");
static_assert(offsetof(L1Block, data) == 0 && offsetof(L1Block, size) == 8 &&
                  offsetof(L1Block, bufferSize) == 12 && offsetof(L1Block, flags) == 16 &&
                  offsetof(L1Block, time) == 24 && offsetof(L1Block, duration) == 32 &&
                  offsetof(L1Block, extraKind) == 40 && offsetof(L1Block, sideData) == 48 &&
                  offsetof(L1Block, sideSize) == 56 && offsetof(L1Block, sideBufferSize) == 60,
              "L1Block offsets");

static_assert(sizeof(L1QueryValue) == 16 && offsetof(L1QueryValue, valueType) == 0 &&
                  offsetof(L1QueryValue, size) == 4 && offsetof(L1QueryValue, value) == 8,
              "L1QueryValue");

static_assert(sizeof(L1VideoFormat) == 56, "L1VideoFormat");
static_assert(offsetof(L1VideoFormat, rate) == 4 && offsetof(L1VideoFormat, scale) == 8 &&
                  offsetof(L1VideoFormat, width) == 12 && offsetof(L1VideoFormat, height) == 16 &&
                  offsetof(L1VideoFormat, bitsPerPixel) == 20 &&
                  offsetof(L1VideoFormat, zero) == 22 &&
                  offsetof(L1VideoFormat, handlerFourCC) == 24 &&
                  offsetof(L1VideoFormat, compressionFourCC) == 28 &&
                  offsetof(L1VideoFormat, imageSize) == 32 &&
                  offsetof(L1VideoFormat, interlaced) == 36 &&
                  offsetof(L1VideoFormat, displayWidth) == 40 &&
                  offsetof(L1VideoFormat, displayHeight) == 44 &&
                  offsetof(L1VideoFormat, reserved) == 48,
              "L1VideoFormat offsets");

static_assert(sizeof(L1AudioFormat) == 288, "L1AudioFormat");
static_assert(offsetof(L1AudioFormat, formatTag) == 2 && offsetof(L1AudioFormat, channels) == 4 &&
                  offsetof(L1AudioFormat, sampleRate) == 8 &&
                  offsetof(L1AudioFormat, avgBytesPerSec) == 12 &&
                  offsetof(L1AudioFormat, blockAlign) == 16 &&
                  offsetof(L1AudioFormat, bitsPerSample) == 18 &&
                  offsetof(L1AudioFormat, zero) == 20 && offsetof(L1AudioFormat, extraSize) == 22 &&
                  offsetof(L1AudioFormat, extra) == 24,
              "L1AudioFormat offsets");

static_assert(sizeof(L1SubtitleFormat) == 44, "L1SubtitleFormat");
static_assert(offsetof(L1SubtitleFormat, rate) == 4 && offsetof(L1SubtitleFormat, scale) == 8 &&
                  offsetof(L1SubtitleFormat, width) == 12 &&
                  offsetof(L1SubtitleFormat, height) == 16 &&
                  offsetof(L1SubtitleFormat, bitsPerPixel) == 20 &&
                  offsetof(L1SubtitleFormat, zero) == 22 &&
                  offsetof(L1SubtitleFormat, handlerFourCC) == 24 &&
                  offsetof(L1SubtitleFormat, compressionFourCC) == 28 &&
                  offsetof(L1SubtitleFormat, imageSize) == 32 &&
                  offsetof(L1SubtitleFormat, reserved) == 36,
              "L1SubtitleFormat offsets");

static_assert(sizeof(L1InterleaveInfo) == 16 &&
                  offsetof(L1InterleaveInfo, separateBlocks) == 8 &&
                  offsetof(L1InterleaveInfo, interleaveClass) == 12,
              "L1InterleaveInfo");

static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER");
static_assert(offsetof(BITMAPINFOHEADER, biWidth) == 4 &&
                  offsetof(BITMAPINFOHEADER, biHeight) == 8 &&
                  offsetof(BITMAPINFOHEADER, biPlanes) == 12 &&
                  offsetof(BITMAPINFOHEADER, biBitCount) == 14 &&
                  offsetof(BITMAPINFOHEADER, biCompression) == 16 &&
                  offsetof(BITMAPINFOHEADER, biSizeImage) == 20 &&
                  offsetof(BITMAPINFOHEADER, biXPelsPerMeter) == 24 &&
                  offsetof(BITMAPINFOHEADER, biYPelsPerMeter) == 28 &&
                  offsetof(BITMAPINFOHEADER, biClrUsed) == 32 &&
                  offsetof(BITMAPINFOHEADER, biClrImportant) == 36,
              "BITMAPINFOHEADER offsets");

static_assert(sizeof(L1ModuleEntry) == 24 && offsetof(L1ModuleEntry, info) == 8 &&
                  offsetof(L1ModuleEntry, functions) == 16,
              "L1ModuleEntry");
static_assert(sizeof(L1ModuleData) == 16 && offsetof(L1ModuleData, moduleData) == 8,
              "L1ModuleData");
static_assert(sizeof(L2ModuleList) == 32 && offsetof(L2ModuleList, entries) == 8 &&
                  offsetof(L2ModuleList, data) == 16 && offsetof(L2ModuleList, count) == 24 &&
                  offsetof(L2ModuleList, reserved) == 28,
              "L2ModuleList");
static_assert(sizeof(L1ModuleInfo) == 40 && offsetof(L1ModuleInfo, elementaryStream) == 20 &&
                  offsetof(L1ModuleInfo, extensions) == 24 && offsetof(L1ModuleInfo, name) == 32,
              "L1ModuleInfo");
static_assert(sizeof(L1ModuleFunctions) == L1_MODULE_FUNCTION_SLOTS * sizeof(void*),
              "L1ModuleFunctions has 40 slots");
static_assert(offsetof(L1ModuleFunctions, SetInfo) == 18 * sizeof(void*) &&
                  offsetof(L1ModuleFunctions, AddMenuStream) == 28 * sizeof(void*) &&
                  offsetof(L1ModuleFunctions, FinishTitle) == 32 * sizeof(void*) &&
                  offsetof(L1ModuleFunctions, FinishMenu) == 34 * sizeof(void*),
              "L1ModuleFunctions slot order");
static_assert(sizeof(L1ModuleDescriptor) == 64 && offsetof(L1ModuleDescriptor, entry) == 16,
              "L1ModuleDescriptor");

#endif  // FRAMEWORK_L1_MODULE_H
